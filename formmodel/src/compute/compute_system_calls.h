// The methods of a document's compute system that the form model calls, by the
// interface's C functions (ComputeSystem_RemoveAllComputes, _Event, _ExecuteCompute,
// _SetOptionW):
// a missing object is refused with message 107, a table too old or an empty slot with
// message 749, both at the C function's location; a failing method is recorded there.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::formmodel::compute_system {

// Location ids of the C functions (ComputeSystem_RemoveAllComputes, _Event, _ExecuteCompute).
inline constexpr int32_t kLocRemoveAllComputes = 117620;
inline constexpr int32_t kLocEvent = 117623;
inline constexpr int32_t kLocExecuteCompute = 117632;

// Compute-system events: a value changed, a node was inserted, a node was removed.
inline constexpr int32_t kEventValueChanged = 1;
inline constexpr int32_t kEventInserted = 2;
inline constexpr int32_t kEventRemoved = 3;

// RemoveAllComputes(node, key): key 0 removes every compute registered for the node.
int32_t remove_all_computes(VQSObject system, VQSObject node, int32_t key);
// Event(type, node).
int32_t event(VQSObject system, int32_t type, VQSObject node);
// ExecuteCompute(compute): runs the compute now.
int32_t execute_compute(VQSObject system, VQSObject compute);
// SetOption(name, value): "active", "enabled" or "in_startup", "on" or "off".
int32_t set_option(VQSObject system, const TBWChar *name, const TBWChar *value);

} // namespace tb::formmodel::compute_system
