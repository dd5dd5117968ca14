// The delegate classes: implementations of Node, Element, Document and Attr that hand
// every call on to a wrapped node kept in the data word of their interface's level
// (Node: level 1; Element, Document, Attr: level 2). A class that presents existing DOM
// nodes under a class of its own names them as sources of its level tables.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

extern "C" {

// Each registers its class once per process: 0 now or earlier, else the failing status.
int32_t VQS_DelegateNode_RegisterClass(void);
int32_t VQS_DelegateElement_RegisterClass(void);
int32_t VQS_DelegateDocument_RegisterClass(void);
int32_t VQS_DelegateAttr_RegisterClass(void);
// Class delete listeners: they release nothing (the wrapped node is its owner's).
TBStatus VQS_DelegateNode_OnDestruction(VQSObject object);
TBStatus VQS_DelegateElement_OnDestruction(VQSObject object);
TBStatus VQS_DelegateDocument_OnDestruction(VQSObject object);
TBStatus VQS_DelegateAttr_OnDestruction(VQSObject object);

} // extern "C"
