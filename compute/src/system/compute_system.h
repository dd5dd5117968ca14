// The compute system of one form document (com.Tamberly.compute.ComputeSystem): its
// computes, the nodes they read and write, the dependency graph between them, and the run
// stack that re-evaluates exactly what a change affects, each compute before those that
// read its result.
#pragma once

#include <cstdint>

namespace tb::compute {

int32_t VQS_ComputeSystem_RegisterClass();

} // namespace tb::compute
