// Calls of the compute system's methods, through the interface's C functions.
#include "compute/compute_system_calls.h"

#include "ComputeSystem.h"

namespace tb::formmodel::compute_system {

// The status goes back unchanged. FormModel_HandleSingleCompute calls this with key 0 before
// making a modified compute anew, so the old one does not stay registered.
int32_t remove_all_computes(VQSObject system, VQSObject node, int32_t key) {
    return ComputeSystem_RemoveAllComputes(system, node, key);
}

// Nothing is filtered here: node_event checks the document's compute state first.
int32_t event(VQSObject system, int32_t type, VQSObject node) { return ComputeSystem_Event(system, type, node); }

int32_t execute_compute(VQSObject system, VQSObject compute) { return ComputeSystem_ExecuteCompute(system, compute); }

int32_t set_option(VQSObject system, const TBWChar *name, const TBWChar *value) {
    return ComputeSystem_SetOptionW(system, name, value);
}

} // namespace tb::formmodel::compute_system
