// The registry object, which the registry (registry.cpp) makes and keeps. Declared apart
// from the registry, so that the generic interface below it can answer GIGetVQX.
#pragma once

#include "tamberly/vqs_object.h"

namespace tb::core {

// The registry object (no reference added), null before VQXInitialize / after shutdown.
VQSObject VQXGetGlobalVQX();

} // namespace tb::core
