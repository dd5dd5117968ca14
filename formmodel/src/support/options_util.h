// Upkeep helpers of the options area that other areas of the forms object model use.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

// Ties a node held (without a reference) in a change list of a document to that list: when
// the node's wrapper goes, the node is taken out of the list, so the list never names a
// freed node. A node watched already for the list is left as it is. Status.
int32_t FormModel_WatchListedNode(VQSObject node, VQSObject list);
