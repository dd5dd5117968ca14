// Calls of the DOM module's methods without the API library's call frame (direct_calls.h
// says when). The methods' descriptors are all here, in one place.
#include "reference/direct_calls.h"

#include "Element.h"
#include "Element_impl.h"
#include "Node.h"
#include "Node_impl.h"
#include "modulekit/direct_calls.h"

namespace tb::compute::direct {
namespace {

using modulekit::FrameMethod;
using modulekit::failed_as_frame;
using modulekit::plain_slot;

// Pairs a descriptor of a DOM method with its generated C function and lets one_out choose between
// them on every call. When plain_slot yields the object's slot, the slot is called directly and a
// failure is recorded through failed_as_frame; otherwise the generated function does the whole
// call. The wrappers at the end only supply the descriptor, the slot type and the arguments, and
// keep no state between calls. A descriptor, slot type and generated function must therefore name
// the same method, since the two routes have to be interchangeable for the caller.
constexpr const char16_t *kNodeStub = u"gen_c/stubs/Node_stub";
constexpr const char16_t *kElementStub = u"gen_c/stubs/Element_stub";
// The lowest table versions of the methods: the node's walks by type and its local-name
// check came with its 1.1 table, the others are of the first.
constexpr uint32_t kFirstVersion = 0x01000300u;
// Compared as numbers, a first table at 0x01000300 lies below 0x01010300, so it does not promise
// these slots. A descriptor that gave kFirstVersion for one of them would claim a slot that such a
// table may lack.
constexpr uint32_t kByTypeVersion = 0x01010300u;

// The last field is false here because the generated function has no wide-string form; it is true
// for the methods whose generated function ends in W.
constexpr FrameMethod kAncestorByType{kElementStub, Element_LEVEL, Element_Slot_GetAncestorByType, kFirstVersion,
                                      Element_ID_GetAncestorByType, false};
constexpr FrameMethod kElementBySID{kElementStub, Element_LEVEL, Element_Slot_GetElementBySID, kFirstVersion,
                                    Element_ID_GetElementBySID, true};
constexpr FrameMethod kSingleElementByQualifiedName{kElementStub,
                                                    Element_LEVEL,
                                                    Element_Slot_GetSingleElementByQualifiedName,
                                                    kFirstVersion,
                                                    Element_ID_GetSingleElementByQualifiedName,
                                                    true};
constexpr FrameMethod kAttributeByQualifiedName{kElementStub,
                                                Element_LEVEL,
                                                Element_Slot_GetAttributeNodeByQualifiedName,
                                                kFirstVersion,
                                                Element_ID_GetAttributeNodeByQualifiedName,
                                                true};
// The level picks which of the object's method tables the slot number indexes, so a Node slot must
// go with Node_LEVEL even when the object is an element.
constexpr FrameMethod kFirstChildByType{kNodeStub, Node_LEVEL, Node_Slot_GetFirstChildByType, kByTypeVersion,
                                        Node_ID_GetFirstChildByType, false};
constexpr FrameMethod kNextSiblingByType{kNodeStub, Node_LEVEL, Node_Slot_GetNextSiblingByType, kByTypeVersion,
                                         Node_ID_GetNextSiblingByType, false};
constexpr FrameMethod kXFDLType{kElementStub, Element_LEVEL, Element_Slot_GetXFDLType, kFirstVersion,
                                Element_ID_GetXFDLType, false};
constexpr FrameMethod kXFDLValue{kElementStub, Element_LEVEL, Element_Slot_GetXFDLValue, kFirstVersion,
                                 Element_ID_GetXFDLValue, true};
constexpr FrameMethod kCheckLocalName{kNodeStub, Node_LEVEL, Node_Slot_CheckLocalName, kByTypeVersion,
                                      Node_ID_CheckLocalName, true};
constexpr FrameMethod kInXFDLNamespace{kNodeStub,     Node_LEVEL, Node_Slot_IsInXFDLNamespace, kFirstVersion,
                                       Node_ID_IsInXFDLNamespace, false};
constexpr FrameMethod kParentNode{kNodeStub, Node_LEVEL, Node_Slot_GetParentNode, kFirstVersion, Node_ID_GetParentNode,
                                  false};

// A 32-bit status method whose last argument is its one output.
template <class Slot, class Out, class Generated, class... In>
int32_t one_out(const FrameMethod &m, VQSObject object, Generated generated, Out *out, In... in) {
    // A null out is never written through here: it leaves slot null, and the generated function
    // receives the null and answers for it.
    Slot slot = out ? plain_slot<Slot>(object, m) : nullptr;
    // The output is the method's last argument, yet it stands before the pack in one_out's own
    // parameters, because a pack can be deduced only at the end. For first_child_by_type(node, 3,
    // &child) both routes are called as (node, 3, &child).
    if (!slot) return generated(object, in..., out);
    *out = Out{};
    // The output was cleared just before, so a slot that fails without writing leaves null or 0. A
    // value set by the caller does not last either: XFDLReference_VerifyReference starts its level
    // at 6, and on this route the slot is entered with 0.
    int32_t st = slot(object, in..., out);
    // Only a nonzero status is recorded; the caller then adds its own location to the error chain,
    // as it would after the generated function.
    return st == 0 ? 0 : failed_as_frame(m, st);
}

} // namespace

int32_t ancestor_by_type(VQSObject element, uint32_t type, VQSObject *out) {
    return one_out<Element_GetAncestorByType_SlotW>(kAncestorByType, element, Element_GetAncestorByType, out, type);
}

int32_t element_by_sid(VQSObject element, const char16_t *sid, VQSObject *out) {
    return one_out<Element_GetElementBySID_SlotW>(kElementBySID, element, Element_GetElementBySIDW, out, sid);
}

// The order of qname, nsNode and unique matters, as the pack is forwarded unchanged to the slot
// and to the generated function.
int32_t single_element_by_qualified_name(VQSObject element, const char16_t *qname, VQSObject nsNode, int32_t unique,
                                         VQSObject *out) {
    return one_out<Element_GetSingleElementByQualifiedName_SlotW>(
        kSingleElementByQualifiedName, element, Element_GetSingleElementByQualifiedNameW, out, qname, nsNode, unique);
}

int32_t attribute_by_qualified_name(VQSObject element, const char16_t *qname, VQSObject nsNode, VQSObject *out) {
    return one_out<Element_GetAttributeNodeByQualifiedName_SlotW>(
        kAttributeByQualifiedName, element, Element_GetAttributeNodeByQualifiedNameW, out, qname, nsNode);
}

// The type is 16 bits wide here but 32 bits in ancestor_by_type; the pack keeps the width declared
// in the wrapper, which has to fit the slot's signature.
int32_t first_child_by_type(VQSObject node, int16_t type, VQSObject *out) {
    return one_out<Node_GetFirstChildByType_SlotW>(kFirstChildByType, node, Node_GetFirstChildByType, out, type);
}

int32_t next_sibling_by_type(VQSObject node, int16_t type, VQSObject *out) {
    return one_out<Node_GetNextSiblingByType_SlotW>(kNextSiblingByType, node, Node_GetNextSiblingByType, out, type);
}

int32_t parent_node(VQSObject node, VQSObject *out) {
    return one_out<Node_GetParentNode_SlotW>(kParentNode, node, Node_GetParentNode, out);
}

int32_t xfdl_type(VQSObject element, uint32_t *out) {
    return one_out<Element_GetXFDLType_SlotW>(kXFDLType, element, Element_GetXFDLType, out);
}

int32_t xfdl_value(VQSObject element, char16_t **out) {
    return one_out<Element_GetXFDLValue_SlotW>(kXFDLValue, element, Element_GetXFDLValueW, out);
}

// The return value is the status and the answer lies in *out, so a 0 there means "no" only when
// the status is 0 too.
int32_t check_local_name(VQSObject node, const char16_t *localName, int32_t *out) {
    return one_out<Node_CheckLocalName_SlotW>(kCheckLocalName, node, Node_CheckLocalNameW, out, localName);
}

int32_t in_xfdl_namespace(VQSObject node, int32_t *out) {
    return one_out<Node_IsInXFDLNamespace_SlotW>(kInXFDLNamespace, node, Node_IsInXFDLNamespace, out);
}

} // namespace tb::compute::direct
