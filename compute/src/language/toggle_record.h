// The record of a toggle node: what the parser fills, the tree owns and frees, the walks
// read and the toggle notifier (toggle/toggle.h) keeps up to date. Kept below both the
// language and the notifier, so that the tree and its walks need not know the notifier.
#pragma once

#include <cstdint>

namespace tb::compute {

struct ComputeNode;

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

} // namespace tb::compute
