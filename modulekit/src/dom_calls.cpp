// The DOM module's methods without the API library's call frame (dom_calls.h). The
// methods' descriptors are all here, in one place.
#include "modulekit/dom_calls.h"

#include <atomic>

#include "Document.h"
#include "Element.h"
#include "Element_impl.h"
#include "Node.h"
#include "Node_impl.h"
#include "VQSUserData.h"
#include "modulekit/classes.h"
#include "modulekit/direct_calls.h"
#include "internal/document_work_once.h"
#include "tamberly/form_node_step.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/reference_walk.h"

namespace tb::modulekit::dom {
namespace {

// The methods' descriptors, as the interfaces' definitions give them.
constexpr FrameMethod kAncestorByType = TB_FRAME_METHOD(Element, GetAncestorByType);
constexpr FrameMethod kElementBySID = TB_FRAME_METHOD(Element, GetElementBySID);
constexpr FrameMethod kSingleElementByQualifiedName = TB_FRAME_METHOD(Element, GetSingleElementByQualifiedName);
constexpr FrameMethod kAttributeByQualifiedName = TB_FRAME_METHOD(Element, GetAttributeNodeByQualifiedName);
constexpr FrameMethod kFirstChildByType = TB_FRAME_METHOD(Node, GetFirstChildByType);
constexpr FrameMethod kNextSiblingByType = TB_FRAME_METHOD(Node, GetNextSiblingByType);
constexpr FrameMethod kParentNode = TB_FRAME_METHOD(Node, GetParentNode);
constexpr FrameMethod kXFDLType = TB_FRAME_METHOD(Element, GetXFDLType);
constexpr FrameMethod kXFDLValue = TB_FRAME_METHOD(Element, GetXFDLValue);
constexpr FrameMethod kSetXFDLValue = TB_FRAME_METHOD(Element, SetXFDLValue);
constexpr FrameMethod kLocalName = TB_FRAME_METHOD(Node, GetLocalName);
constexpr FrameMethod kPrefix = TB_FRAME_METHOD(Node, GetPrefix);
constexpr FrameMethod kCheckLocalName = TB_FRAME_METHOD(Node, CheckLocalName);
constexpr FrameMethod kInXFDLNamespace = TB_FRAME_METHOD(Node, IsInXFDLNamespace);

} // namespace

int32_t ancestor_by_type(VQSObject element, uint32_t type, VQSObject *out) {
    return call_one_out<Element_GetAncestorByType_SlotW>(kAncestorByType, element, Element_GetAncestorByType, out, type);
}

int32_t element_by_sid(VQSObject element, const char16_t *sid, VQSObject *out) {
    return call_one_out<Element_GetElementBySID_SlotW>(kElementBySID, element, Element_GetElementBySIDW, out, sid);
}

int32_t single_element_by_qualified_name(VQSObject element, const char16_t *qname, VQSObject nsNode, int32_t unique,
                                         VQSObject *out) {
    return call_one_out<Element_GetSingleElementByQualifiedName_SlotW>(
        kSingleElementByQualifiedName, element, Element_GetSingleElementByQualifiedNameW, out, qname, nsNode, unique);
}

int32_t single_element_by_qualified_name_failed(int32_t cause) {
    return failed_as_frame(kSingleElementByQualifiedName, cause);
}

VQSProc reference_walk_slot(VQSObject object, int32_t method) {
    switch (method) {
    case TB_REFERENCE_WALK_ANCESTOR_BY_TYPE:
        return reinterpret_cast<VQSProc>(plain_slot<Element_GetAncestorByType_SlotW>(object, kAncestorByType));
    case TB_REFERENCE_WALK_ELEMENT_BY_SID:
        return reinterpret_cast<VQSProc>(plain_slot<Element_GetElementBySID_SlotW>(object, kElementBySID));
    case TB_REFERENCE_WALK_SINGLE_ELEMENT_BY_QUALIFIED_NAME:
        return reinterpret_cast<VQSProc>(
            plain_slot<Element_GetSingleElementByQualifiedName_SlotW>(object, kSingleElementByQualifiedName));
    default: return nullptr;
    }
}

VQSProc form_node_step_slot(VQSObject object, int32_t step) {
    switch (step) {
    case TB_FORM_NODE_STEP_FIRST_CHILD:
        return reinterpret_cast<VQSProc>(plain_slot<Node_GetFirstChildByType_SlotW>(object, kFirstChildByType));
    case TB_FORM_NODE_STEP_NEXT_SIBLING:
        return reinterpret_cast<VQSProc>(plain_slot<Node_GetNextSiblingByType_SlotW>(object, kNextSiblingByType));
    default: return nullptr;
    }
}

namespace {
DocumentWorkOnce g_formNodeStep{u"FormNodeStep"};
} // namespace

TBFormNodeStepProc form_node_step() { return reinterpret_cast<TBFormNodeStepProc>(g_formNodeStep.known()); }

void learn_form_node_step(VQSObject element) { g_formNodeStep.answer(element); }

int32_t form_node_step_failed(int32_t step, int32_t cause) {
    return failed_as_frame(step == TB_FORM_NODE_STEP_FIRST_CHILD ? kFirstChildByType : kNextSiblingByType, cause);
}

int32_t attribute_by_qualified_name(VQSObject element, const char16_t *qname, VQSObject nsNode, VQSObject *out) {
    return call_one_out<Element_GetAttributeNodeByQualifiedName_SlotW>(
        kAttributeByQualifiedName, element, Element_GetAttributeNodeByQualifiedNameW, out, qname, nsNode);
}

int32_t first_child_by_type(VQSObject node, int16_t type, VQSObject *out) {
    return call_one_out<Node_GetFirstChildByType_SlotW>(kFirstChildByType, node, Node_GetFirstChildByType, out, type);
}

int32_t next_sibling_by_type(VQSObject node, int16_t type, VQSObject *out) {
    return call_one_out<Node_GetNextSiblingByType_SlotW>(kNextSiblingByType, node, Node_GetNextSiblingByType, out, type);
}

int32_t parent_node(VQSObject node, VQSObject *out) {
    return call_one_out<Node_GetParentNode_SlotW>(kParentNode, node, Node_GetParentNode, out);
}

int32_t xfdl_type(VQSObject element, uint32_t *out) {
    return call_one_out<Element_GetXFDLType_SlotW>(kXFDLType, element, Element_GetXFDLType, out);
}

int32_t xfdl_value(VQSObject element, char16_t **out) {
    return call_one_out<Element_GetXFDLValue_SlotW>(kXFDLValue, element, Element_GetXFDLValueW, out);
}

int32_t set_xfdl_value(VQSObject element, const char16_t *value) {
    auto slot = plain_slot<Element_SetXFDLValue_SlotW>(element, kSetXFDLValue);
    if (!slot) return Element_SetXFDLValueW(element, value);
    int32_t st = slot(element, value);
    return st == 0 ? 0 : failed_as_frame(kSetXFDLValue, st);
}

int32_t local_name(VQSObject node, char16_t **out) {
    return call_one_out<Node_GetLocalName_SlotW>(kLocalName, node, Node_GetLocalNameW, out);
}

int32_t prefix(VQSObject node, char16_t **out) {
    return call_one_out<Node_GetPrefix_SlotW>(kPrefix, node, Node_GetPrefixW, out);
}

int32_t check_local_name(VQSObject node, const char16_t *localName, int32_t *out) {
    return call_one_out<Node_CheckLocalName_SlotW>(kCheckLocalName, node, Node_CheckLocalNameW, out, localName);
}

int32_t in_xfdl_namespace(VQSObject node, int32_t *out) {
    return call_one_out<Node_IsInXFDLNamespace_SlotW>(kInXFDLNamespace, node, Node_IsInXFDLNamespace, out);
}

} // namespace tb::modulekit::dom
