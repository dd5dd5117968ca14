// Placeholder: the reference class is not registered yet.
#include "reference/reference.h"

namespace tb::compute {

int32_t VQS_XFDLReference_RegisterClass() { return 0; }

} // namespace tb::compute
