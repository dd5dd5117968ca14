// Width adapters between the object system's flat functions, as the API library calls
// them through the procedure table, and the core functions behind them.
#include "vqx/vqs_flat.h"
#include "vqx/vqs_object_core.h"

namespace tb::core::flat {

// The flat setter answers a 32-bit status; the core's own answers 16 bits. The status
// is widened with its sign, so -1 stays -1.
int32_t VQSObject_SetFunctionMultibyte(VQSObject object, int32_t level, int32_t slot, int32_t kind) {
    return static_cast<int32_t>(::tb::core::VQSObject_SetFunctionMultibyte(object, level, slot, kind));
}

} // namespace tb::core::flat
