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
using modulekit::call_one_out;

// The methods' descriptors, as the interfaces' definitions give them.
constexpr FrameMethod kLocalName = TB_FRAME_METHOD(Node, GetLocalName);
constexpr FrameMethod kPrefix = TB_FRAME_METHOD(Node, GetPrefix);
constexpr FrameMethod kInXFDLNamespace = TB_FRAME_METHOD(Node, IsInXFDLNamespace);
constexpr FrameMethod kNextSiblingByType = TB_FRAME_METHOD(Node, GetNextSiblingByType);
constexpr FrameMethod kFirstChildByType = TB_FRAME_METHOD(Node, GetFirstChildByType);
constexpr FrameMethod kXFDLType = TB_FRAME_METHOD(Element, GetXFDLType);
constexpr FrameMethod kXFDLValue = TB_FRAME_METHOD(Element, GetXFDLValue);
constexpr FrameMethod kInfoEx = TB_FRAME_METHOD(formNodeP, ZFLGetInfoEx);
constexpr FrameMethod kLiteralEx = TB_FRAME_METHOD(formNodeP, ZFLGetLiteralEx);

// A 16-bit status of a hand-written form-node function: only the low 16 bits count.
int16_t low_bits(const FrameMethod &m, int32_t status) {
    const auto cause = static_cast<int16_t>(status);
    return cause == 0 ? 0 : static_cast<int16_t>(failed_as_frame(m, cause));
}

} // namespace

int32_t local_name(VQSObject node, char16_t **out) {
    return call_one_out<Node_GetLocalName_SlotW>(kLocalName, node, Node_GetLocalNameW, out);
}

int32_t prefix(VQSObject node, char16_t **out) {
    return call_one_out<Node_GetPrefix_SlotW>(kPrefix, node, Node_GetPrefixW, out);
}

int32_t in_xfdl_namespace(VQSObject node, int32_t *out) {
    return call_one_out<Node_IsInXFDLNamespace_SlotW>(kInXFDLNamespace, node, Node_IsInXFDLNamespace, out);
}

int32_t next_sibling_by_type(VQSObject node, int16_t type, VQSObject *out) {
    return call_one_out<Node_GetNextSiblingByType_SlotW>(kNextSiblingByType, node, Node_GetNextSiblingByType, out, type);
}

int32_t first_child_by_type(VQSObject node, int16_t type, VQSObject *out) {
    return call_one_out<Node_GetFirstChildByType_SlotW>(kFirstChildByType, node, Node_GetFirstChildByType, out, type);
}

int32_t xfdl_type(VQSObject element, uint32_t *out) {
    return call_one_out<Element_GetXFDLType_SlotW>(kXFDLType, element, Element_GetXFDLType, out);
}

int32_t xfdl_value(VQSObject element, char16_t **out) {
    return call_one_out<Element_GetXFDLValue_SlotW>(kXFDLValue, element, Element_GetXFDLValueW, out);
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
