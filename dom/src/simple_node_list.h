// The simple node list (com.Tamberly.dom.SimpleNodeList): an ordered set of nodes without
// duplicates that its owner fills, holding one reference per node (the counting state,
// in which every list starts) or none. It answers NodeList and adds AddNode and
// AddNodeList; its objects are passivated on their last release and reused.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

extern "C" {

// NodeList level: the node at `index` with a new reference (null and 0 past the end or
// below 0), the count, and the switch between holding references (0) and not.
int32_t VQS_SIMPLENODELIST_ITEM(VQSObject list, int32_t index, VQSObject *node);
int32_t VQS_SIMPLENODELIST_GETLENGTH(VQSObject list, int32_t *count);
int32_t VQS_SimpleNodeList_SetRefCountingState(VQSObject list, int32_t state);
// SimpleNodeList level: appends a node unless it is there already; appends every node of
// another NodeList (null: nothing).
int32_t VQS_SimpleNodeList_AddNode(VQSObject list, VQSObject node);
int32_t VQS_SimpleNodeList_AddNodeList(VQSObject list, VQSObject source);
TBStatus VQS_SIMPLENODELIST_ONCREATION(VQSObject list);
TBStatus VQS_SIMPLENODELIST_ONDESTRUCTION(VQSObject list);
int32_t VQS_SIMPLENODELIST_ONPASSIVATE(VQSObject list, uintptr_t unused);
int32_t VQS_SimpleNodeList_RegisterClass(void);

} // extern "C"
