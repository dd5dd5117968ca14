// Adapters between the object system's functions and the 32-bit results their flat
// (procedure-table) forms answer.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::core::flat {

// The slot-kind setter with a 32-bit result (the object system's own answers 16 bits).
int32_t VQSObject_SetFunctionMultibyte(VQSObject object, int32_t level, int32_t slot, int32_t kind);

} // namespace tb::core::flat
