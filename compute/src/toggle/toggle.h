// The toggle notifier (com.Tamberly.compute.XFDLToggleComputeNotifier): the nested compute
// of toggle(x [, from, to]) hands it each new value of x; it decides whether that change is
// a toggle and keeps the answer in its record for the toggle node to read.
#pragma once

#include <cstdint>

#include "language/tree.h"
#include "tamberly/vqs_object.h"

namespace tb::compute {

// Bits of ToggleRecord::flags.
inline constexpr uint32_t kToggled = 0x1;
inline constexpr uint32_t kFromIsTree = 0x2;
inline constexpr uint32_t kToIsTree = 0x4;

union ToggleOperand {
    char16_t *text;    // a literal (owned)
    ComputeNode *tree; // an expression (owned)
};

// The notifier's private record, stored on the object under the class name.
struct ToggleRecord {
    uint32_t flags;
    ComputeNode *watched; // the watched expression (owned by the nested compute), for printing
    ToggleOperand from;   // null when absent
    ToggleOperand to;
    char16_t *last;       // the value of the previous notification (owned)
    ComputeNode *innerToggles; // toggles inside the from and to trees (not owned)
};

int32_t VQS_XFDLToggleComputeNotifier_RegisterClass();
// A new notifier object and its record (the parser fills the record); 0 or -1 (118 at 3702).
int32_t XCUNewToggleNotifier(VQSObject *notifier, ToggleRecord **record);

} // namespace tb::compute
