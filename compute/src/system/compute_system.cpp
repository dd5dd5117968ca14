// Placeholder: the compute-system class is not registered yet.
#include "system/compute_system.h"

namespace tb::compute {

int32_t VQS_ComputeSystem_RegisterClass() { return 0; }

} // namespace tb::compute
