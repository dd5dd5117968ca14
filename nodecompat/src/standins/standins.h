// The stand-in that the module registers at start-up while the system has no
// canonicalizer for XFDL forms: a plain XML canonicalizer.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::nodecompat {

// Registers the plain XML canonicalizer with the object model manager unless a
// canonicalizer already answers for XFDL forms. 0 or a status.
int32_t register_canonicalizer_stand_in();

} // namespace tb::nodecompat
