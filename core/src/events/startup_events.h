// The events the start-up raises on the global registry while the system starts, and the
// listener maker with which a manager follows them. Kept by the start-up
// (startup/startup.cpp) and declared here, below it, so that a manager the start-up
// starts (the dictionaries, the lint classes) can listen without including the start-up.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr int32_t kEventSystemInitialised = 24003;
inline constexpr int32_t kEventPhase1Complete = 24004;

// A new event listener ("com.vexo.vqx.VQXListener") whose VQXHandleEvent is `proc`; one
// reference for the caller, or null after a record.
using EventHandlerProc = TBStatus (*)(VQSObject listener, VQSObject event);
VQSObject new_event_listener(EventHandlerProc proc);

} // namespace tb::core
