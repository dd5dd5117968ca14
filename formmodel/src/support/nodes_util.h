// What the other areas of the forms object model use of the nodes' area: the form-node
// view of a DOM node and the form-node functions that stand in for the form-node layer
// until it exists, and the lookup of a registered form function.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::formmodel {

// The class of the DOM-based form nodes and the start of their private record (kept as
// the object's named data under the class name): the address of the DOM node the form node
// stands for, held without a reference (null once the DOM node is gone).
inline constexpr const char16_t *kFormNodeClass = u"com.vexo.xfdl.DOMformNodeP";
inline constexpr uint32_t kFormNodeVersion = 0x01000300u;
struct FormNodeRecord {
    VQSObject domNode;
    uint16_t keywordCode; // cached keyword of the element, 0 when not known
};

// The form node of a DOM node, made on first use and kept as the node's user data
// "formNodeP". The DOM node owns it (its one reference): the caller does not release it,
// and adds a reference of its own to keep it beyond the DOM node's life. Null node: 0 and
// no form node.
int32_t convert_to_form_node(VQSObject node, VQSObject *formNode);
// The DOM node a form node stands for, with a reference for the caller; none once the
// DOM node is gone.
int32_t convert_to_node(VQSObject formNode, VQSObject *node);

// The top form node of the form that `formNode` belongs to: the form node of its
// document's root element (owned by the root; the caller does not release it), or null.
VQSObject ZFLGetTopNode(VQSObject formNode);

// Verifies every signature of the form and applies their locks. Until the form-node layer
// brings signature verification, no signature verifies: each one listed in the document's
// record gets status 32 (not valid) and no lock is applied. `result` (may be null): 0 when
// no signature is listed, else -1. Status 0, or the failing callee's status.
int32_t ZFLVerifyAllSignaturesAndLock(VQSObject formNode, int32_t mode, int32_t flags, int32_t *result);

} // namespace tb::formmodel
