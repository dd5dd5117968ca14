// The registry object, which the registry (registry/registry.cpp) makes and keeps.
// Declared apart from the registry, so that the generic interface below it can answer
// GIGetVQX and every unit that the start-up starts can reach the registry.
#pragma once

#include "tamberly/vqs_object.h"

namespace tb::core {

// The registry object (no reference added), null before VQXInitialize / after shutdown.
VQSObject VQXGetGlobalVQX();

// The global interface registry, as the core's classes name it: the registry object.
inline VQSObject global_registry() { return VQXGetGlobalVQX(); }

} // namespace tb::core
