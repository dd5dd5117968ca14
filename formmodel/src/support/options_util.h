// Upkeep helpers of the options area that other areas of the forms object model use.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

// Ties a node held (without a reference) in a change list of a document to that list: when
// the node's wrapper goes, the node is taken out of the list, so the list never names a
// freed node. A node watched already for the list is left as it is. Status.
// This watch is an object of the node's own, stored as its user data under a key of the
// list's; watch_listed_node keeps it without one where it can.
int32_t FormModel_WatchListedNode(VQSObject node, VQSObject list);

struct TBFormatValueCalls;

namespace tb::formmodel {
// The DOM module's calls of format values and wrappers' ends (tamberly/format_tree.h),
// null where its documents give none: asked of the node's document the first time, and
// `known_format_value_calls` answers only what was asked already.
const TBFormatValueCalls *format_value_calls(VQSObject node);
const TBFormatValueCalls *known_format_value_calls();
// The same tie, kept by the DOM module in the node's record where the node is one of its
// nodes and has no other such watch, else by FormModel_WatchListedNode. Status.
int32_t watch_listed_node(VQSObject node, VQSObject list);
} // namespace tb::formmodel
