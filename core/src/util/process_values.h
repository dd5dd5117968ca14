// The core's process-wide values, kept by the entry points (entry/entry.cpp): the running
// state, the values given at start-up, the request for a security manager and the module
// handles. Declared apart from the entry points, so that the units that read these values
// (the colour table, the toolkit, the start-up) need not know the entry points that start
// and stop the core.
#pragma once

#include <cstdint>

#include "tamberly/formnode_constants.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

// Running states (tamberly/formnode_constants.h names them for programs).
inline constexpr int32_t kStateLoaded = VQS_STATE_LOADED;
inline constexpr int32_t kStateStarting = VQS_STATE_STARTING;
inline constexpr int32_t kStateStarted = VQS_STATE_RUNNING;
inline constexpr int32_t kStateStopping = VQS_STATE_STOPPING;
inline constexpr int32_t kStateUnloading = VQS_STATE_UNLOADING;
inline constexpr int32_t kStateStopped = VQS_STATE_STOPPED;

int32_t VQSGetRunningState();
TBStatus VQSSetRunningState(int32_t state);

// New copies (cp_freeW) of the values given at start-up; an absent value is empty.
TBStatus ZUGetProgramName(TBWChar **out);
TBStatus ZUGetProgramVersion(TBWChar **out);
TBStatus ZUGetMinimumAPIVersion(TBWChar **out);
// Either out may be null. On a failed copy the first copy is freed again.
TBStatus ZUGetVQSSystemDirs(TBWChar **first, TBWChar **second);
// The core's own copy of the Java engine criteria (null when none was given); valid until
// shutdown.
const TBWChar *java_engine_criteria();

// The request to install a security manager: *answer 0 once requested, -1 before;
// ZUInstallSecurityManager records the request and tells the registry's listeners.
TBStatus ZUShouldInstallSecurityManager(int16_t *answer);
TBStatus ZUInstallSecurityManager();

// The module handles of the API library and of the toolkit (the API library's when none).
void ZUSetHInstance(intptr_t handle);
void ZUSetDTKHInstance(intptr_t handle);
intptr_t ZUGetHInstance();
intptr_t ZUGetDTKHInstance();

} // namespace tb::core
