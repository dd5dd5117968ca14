// Transmit filters evaluated node by node through the form-node interface: which nodes of
// a form the transmit, save or signature filter options of a triggering item let through,
// and the bit of the nodes' XFDL flags (0x1) that leaves a node out. The transmit marking
// methods do not use these (they run the document work "MarkTransmitFlags"); they are the
// module's own evaluation, kept for the writers that decide node by node.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::nodecompat {

// Filter kinds: the write flags of the three filtered writes.
enum FilterKind : uint32_t {
    kFilterTransmit = 0x2,
    kFilterSave = 0x4,
    kFilterSignature = 0x20,
};

// Positions of a filter option set.
enum FilterPosition : int32_t {
    kFilterItemRefs = 0,
    kFilterGroups = 1,
    kFilterDataGroups = 2,
    kFilterItems = 3,
    kFilterOptionRefs = 4,
    kFilterOptions = 5,
    kFilterFormat = 6,
    kFilterPageRefs = 7,
    kFilterPositions = 8,
};

// Answers of the filter operations.
inline constexpr int16_t kPermitted = 0;
inline constexpr int16_t kLeftOut = -1;
inline constexpr int16_t kUndecided = -10; // the decision failed; an error record is registered

// The transmit mark of a node's XFDL flags.
inline constexpr uint32_t kTransmitMark = 0x1;

// The filter option set of `trigger` (ZFLGetFilterOptions): a new array of `count` (at
// most 8) form nodes, none where the trigger has no such option, that the caller frees
// with zt_free. Kind 0 takes the option codes (or, without a code, the names) given.
int32_t get_filter_options(VQSObject formNode, uint32_t kind, const int16_t *codes, const char16_t *const *names,
                           int32_t count, VQSObject trigger, VQSObject **set);

int16_t filter_permits_page(uint32_t kind, VQSObject trigger, const VQSObject *set, VQSObject page);
// 0 with `answer` 0 when the cell or data item is in a group that the group filter option
// lists, `answer` -1 otherwise; -1 for arguments that do not fit.
int32_t group_filter_check(VQSObject item, VQSObject filterOption, int16_t *answer);
int16_t filter_permits_item(uint32_t kind, VQSObject trigger, const VQSObject *set, VQSObject item);
int16_t filter_permits_option(uint32_t kind, VQSObject trigger, const VQSObject *set, VQSObject option,
                              int16_t itemResult);
// Any node of the form for a writer (ZFLWriteFilterPermitsNode).
int16_t write_filter_permits_node(uint32_t kind, VQSObject trigger, const VQSObject *set, VQSObject node,
                                  int16_t itemResult, uint32_t version);

// Sets the element's XFDL flags, and those of the white space before it (_DOMSetFlags);
// the same for a form node's element (_ZFLSetFlags).
int32_t dom_set_flags(VQSObject element, uint32_t flags);
int32_t set_node_flags(VQSObject formNode, uint32_t flags);
// Resets the transmit marks of the node, its following siblings and all their descendants
// (_DOMClearAllTransmitFlags); from a form node's element (_ZFLClearAllTransmitFlags).
int32_t dom_clear_all_transmit_flags(VQSObject node, uint32_t flags);
int32_t clear_all_transmit_flags(VQSObject formNode, uint32_t flags);
// Marks every descendant of the node as left out; the node itself is unchanged.
void omit_subtree(VQSObject formNode);

} // namespace tb::nodecompat
