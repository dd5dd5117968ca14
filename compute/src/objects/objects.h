// Compute objects (com.Tamberly.compute.FormCompute), the engine "XFDL"
// (com.Tamberly.compute.FormComputeEngine) and the parameter objects that carry values into
// and out of form functions (com.Tamberly.compute.ComputeParameter).
#pragma once

#include <cstdint>

#include "language/tree.h"
#include "tamberly/vqs_object.h"

namespace tb::compute {

int32_t VQS_FormComputeEngine_RegisterClass();
int32_t VQS_ComputeParameter_RegisterClass();
int32_t VQS_FormCompute_RegisterClass();

// A new compute over `tree` (which it owns on success; on failure the tree stays the
// caller's). A null text is stored as the empty string.
int32_t XCUNewCompute(ComputeNode *tree, VQSObject contextNode, VQSObject resultNode, VQSObject notifier,
                      const char16_t *computeText, VQSObject *compute);

} // namespace tb::compute
