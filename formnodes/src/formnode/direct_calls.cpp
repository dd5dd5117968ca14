// Calls of a few methods without the API library's call frame (direct_calls.h says when).
#include "formnode/direct_calls.h"

#include "Element.h"
#include "Element_impl.h"
#include "Node.h"
#include "Node_impl.h"
#include "formNodeP.h"
#include "formNodeP_impl.h"
#include "modulekit/direct_calls.h"
#include "tamberly/formnode_functions.h"

namespace tb::nodecompat::direct {
namespace {

using modulekit::FrameMethod;
using modulekit::failed_as_frame;
using modulekit::plain_slot;

constexpr const char16_t *kNodeStub = u"gen_c/stubs/Node_stub";
constexpr const char16_t *kElementStub = u"gen_c/stubs/Element_stub";
constexpr const char16_t *kFormNodeStub = u"gen_c/stubs/formNodeP_stub";
// The lowest table versions of the methods: the node's walks by type came with its 1.1
// table, the form node's extended methods with its 1.3 table, the others are of the first.
constexpr uint32_t kFirstVersion = 0x01000300u;
constexpr uint32_t kByTypeVersion = 0x01010300u;
constexpr uint32_t kExVersion = 0x01030300u;

constexpr FrameMethod kLocalName{kNodeStub, Node_LEVEL, Node_Slot_GetLocalName, kFirstVersion, Node_ID_GetLocalName,
                                 true};
constexpr FrameMethod kPrefix{kNodeStub, Node_LEVEL, Node_Slot_GetPrefix, kFirstVersion, Node_ID_GetPrefix, true};
constexpr FrameMethod kInXFDLNamespace{kNodeStub,     Node_LEVEL, Node_Slot_IsInXFDLNamespace, kFirstVersion,
                                       Node_ID_IsInXFDLNamespace, false};
constexpr FrameMethod kNextSiblingByType{kNodeStub, Node_LEVEL, Node_Slot_GetNextSiblingByType, kByTypeVersion,
                                         Node_ID_GetNextSiblingByType, false};
constexpr FrameMethod kFirstChildByType{kNodeStub, Node_LEVEL, Node_Slot_GetFirstChildByType, kByTypeVersion,
                                        Node_ID_GetFirstChildByType, false};
constexpr FrameMethod kXFDLType{kElementStub, Element_LEVEL, Element_Slot_GetXFDLType, kFirstVersion,
                                Element_ID_GetXFDLType, false};
constexpr FrameMethod kXFDLValue{kElementStub, Element_LEVEL, Element_Slot_GetXFDLValue, kFirstVersion,
                                 Element_ID_GetXFDLValue, true};
constexpr FrameMethod kInfoEx{kFormNodeStub, formNodeP_LEVEL, formNodeP_Slot_ZFLGetInfoEx, kExVersion,
                              formNodeP_ID_ZFLGetInfoEx, true};
constexpr FrameMethod kLiteralEx{kFormNodeStub, formNodeP_LEVEL, formNodeP_Slot_ZFLGetLiteralEx, kExVersion,
                                 formNodeP_ID_ZFLGetLiteralEx, true};

// A 32-bit status method whose last argument is its one output.
template <class Slot, class Out, class Generated, class... In>
int32_t one_out(const FrameMethod &m, VQSObject object, Generated generated, Out *out, In... in) {
    Slot slot = out ? plain_slot<Slot>(object, m) : nullptr;
    if (!slot) return generated(object, in..., out);
    *out = Out{};
    int32_t st = slot(object, in..., out);
    return st == 0 ? 0 : failed_as_frame(m, st);
}

// A 16-bit status of a hand-written form-node function: only the low 16 bits count.
int16_t low_bits(const FrameMethod &m, int32_t status) {
    const auto cause = static_cast<int16_t>(status);
    return cause == 0 ? 0 : static_cast<int16_t>(failed_as_frame(m, cause));
}

} // namespace

int32_t local_name(VQSObject node, char16_t **out) {
    return one_out<Node_GetLocalName_SlotW>(kLocalName, node, Node_GetLocalNameW, out);
}

int32_t prefix(VQSObject node, char16_t **out) {
    return one_out<Node_GetPrefix_SlotW>(kPrefix, node, Node_GetPrefixW, out);
}

int32_t in_xfdl_namespace(VQSObject node, int32_t *out) {
    return one_out<Node_IsInXFDLNamespace_SlotW>(kInXFDLNamespace, node, Node_IsInXFDLNamespace, out);
}

int32_t next_sibling_by_type(VQSObject node, int16_t type, VQSObject *out) {
    return one_out<Node_GetNextSiblingByType_SlotW>(kNextSiblingByType, node, Node_GetNextSiblingByType, out, type);
}

int32_t first_child_by_type(VQSObject node, int16_t type, VQSObject *out) {
    return one_out<Node_GetFirstChildByType_SlotW>(kFirstChildByType, node, Node_GetFirstChildByType, out, type);
}

int32_t xfdl_type(VQSObject element, uint32_t *out) {
    return one_out<Element_GetXFDLType_SlotW>(kXFDLType, element, Element_GetXFDLType, out);
}

int32_t xfdl_value(VQSObject element, char16_t **out) {
    return one_out<Element_GetXFDLValue_SlotW>(kXFDLValue, element, Element_GetXFDLValueW, out);
}

int16_t info_ex(VQSObject node, char16_t **type, char16_t **literal, char16_t **compute, char16_t **identifier,
                const char16_t *charSet) {
    auto slot = plain_slot<formNodeP_ZFLGetInfoEx_SlotW>(node, kInfoEx);
    if (!slot) return ZFLGetInfoExW(node, type, literal, compute, identifier, charSet);
    for (char16_t **out : {type, literal, compute, identifier})
        if (out) *out = nullptr;
    return low_bits(kInfoEx, slot(node, type, literal, compute, identifier, charSet));
}

VQSProc info_ex_slot(VQSObject node) {
    return reinterpret_cast<VQSProc>(plain_slot<formNodeP_ZFLGetInfoEx_SlotW>(node, kInfoEx));
}

int16_t info_ex_answer(int32_t status) { return low_bits(kInfoEx, status); }

int16_t literal_ex(VQSObject node, const char16_t *charSet, char16_t **literal) {
    auto slot = plain_slot<formNodeP_ZFLGetLiteralEx_SlotW>(node, kLiteralEx);
    if (!slot) return ZFLGetLiteralExW(node, charSet, literal);
    if (literal) *literal = nullptr;
    return low_bits(kLiteralEx, slot(node, charSet, literal));
}

} // namespace tb::nodecompat::direct
