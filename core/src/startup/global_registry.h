// The global interface registry that the start-up makes (startup.cpp) and every core
// class that registers or looks up an interface reads. Declared apart from the start-up,
// so that a unit the start-up itself starts (the identifier factory, for one) can reach
// the registry without including the start-up.
#pragma once

#include "tamberly/vqs_object.h"

namespace tb::core {

// The global interface registry (no reference added); null before start-up.
VQSObject global_registry();

} // namespace tb::core
