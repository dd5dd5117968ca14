// The binding's record and the constants of its class, which the binding and its value
// conversions share (binding.h adds what the binding offers the other units).
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::bindmodel::bindings {

inline constexpr uint32_t kVersion = 0x01000300u;
// The XFDL namespaces whose `bind` and `bindings` elements this class serves.
inline constexpr uint32_t kFirstVersion = 0x06000300u;
inline constexpr uint32_t kLastVersion = 0x06050300u;
// Yes/no words of the system: 0 yes, -1 no.
inline constexpr int32_t kYes = 0;
inline constexpr int32_t kNo = -1;
// A node of a form that propagates nothing: its read flags carry this bit.
inline constexpr uint32_t kReadFlagNoBindings = 0x200u;
// Writes in progress through one binding at which it stops propagating.
inline constexpr int32_t kMaxDepth = 50;

// A binding's private record. The four strings and both trackers are owned.
struct BindingRecord {
    TBWChar *instanceID;  // id of the instance of the bound node (null: the first instance)
    TBWChar *ref;         // reference of the instance node
    TBWChar *boundOption; // reference of the bound form option
    TBWChar *associated;  // reference of an associated form node
    int32_t autoFormat;   // 0 (on): values pass through the item's format; -1: copied unchanged
    int32_t depth;        // value writes in progress through this binding
    int32_t suppressed;   // nonzero while propagation is cut off (loop guard)
    VQSObject boundTracker;
    VQSObject instanceTracker;
    intptr_t indexedKey; // the key of the option the binding is recorded as bound to (bound_index.h), or 0
};

// The record of a binding object; null (with an error record at `location`) for another
// object.
BindingRecord *binding_record(VQSObject binding, int32_t location);

} // namespace tb::bindmodel::bindings
