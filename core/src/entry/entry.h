// The core module's entry points; the process-wide values they keep are declared in
// util/process_values.h.
//
// The API library loads core.vqx and starts it through VQSQuickInit3 (or the older
// VQSQuickInit2 / VQSQuickInit). These and the global-data accessors are the only
// symbols the module exports. Shutdown runs on request (ShutdownVQS: state 400, event
// 400) or when the module is unloaded or the process ends (state 401, event 401, from
// the module's destructor). A thread that used the core is followed to its end through a
// thread-local object, whose destructor stands in for the thread-detach notification.
#pragma once

#include <cstdint>

#include "util/process_values.h"
#include "tamberly/tb_version.h"
#include "tamberly/vqs_object.h"

TB_BEGIN_DECLS

TB_API TBStatus VQSQuickInit3(const TBWChar *firstFolder, const TBWChar *secondFolder,
                              const TBWChar *javaCriteria, const TBWChar *programName,
                              const TBWChar *programVersion, const TBWChar *minimumApiVersion,
                              const TBWChar *locale, intptr_t startArgument);
TB_API TBStatus VQSQuickInit2(const char *firstFolder, const char *secondFolder, const char *javaCriteria,
                              const char *programName, const char *programVersion,
                              const char *minimumApiVersion, const char *locale);
TB_API TBStatus VQSQuickInit(const char *firstFolder, const char *secondFolder, const char *javaCriteria);
TB_API VQSObject VQSGetGlobalVQXImpl(void);
TB_API void *VQSGetGlobalData(void);
TB_API void VQSSetGlobalData(void *block);

TB_END_DECLS

namespace tb::core {

inline constexpr const char *kCoreVersionText = TB_VERSION_TEXT;

// Shutdown: `explicitRequest` gives state and event 400, otherwise 401. *status (may be
// null) gets 0 or the failing step's status.
void sarvekShutdown(intptr_t reserved, TBStatus *status, bool explicitRequest);
TBStatus ShutdownVQS();

// Makes the calling thread followed: when it ends, the thread-detach step runs for it.
void follow_current_thread();

// Arms the automatic shutdown at process end (state and event 401) so that it runs before
// the static objects of the core are destroyed. The globals table arms it when it starts,
// since a live table is what makes that shutdown do its work, however the core was
// started (VQSQuickInit3, or piece by piece as tests and benchmarks do); without it the
// module's destructor would shut the core down after those objects were gone.
void arm_exit_shutdown();

} // namespace tb::core
