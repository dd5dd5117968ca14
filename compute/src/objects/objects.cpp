// Placeholder compute objects.
#include "objects/objects.h"

namespace tb::compute {

int32_t VQS_ComputeParameter_RegisterClass() { return 0; }
int32_t VQS_FormCompute_RegisterClass() { return 0; }
int32_t XCUNewCompute(ComputeNode *, VQSObject, VQSObject, VQSObject, const char16_t *, VQSObject *compute) {
    *compute = nullptr;
    return -1;
}

} // namespace tb::compute
