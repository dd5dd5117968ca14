// Calls of a few methods without the API library's call frame (direct_calls.h says when).
#include "formnode/direct_calls.h"

#include "formNodeP.h"
#include "formNodeP_impl.h"
#include "modulekit/direct_calls.h"
#include "tamberly/formnode_functions.h"

namespace tb::nodecompat::direct {
namespace {

using modulekit::FrameMethod;
using modulekit::failed_as_frame;
using modulekit::plain_slot;

// The methods' descriptors, as the interfaces' definitions give them.
constexpr FrameMethod kInfoEx = TB_FRAME_METHOD(formNodeP, ZFLGetInfoEx);
constexpr FrameMethod kLiteralEx = TB_FRAME_METHOD(formNodeP, ZFLGetLiteralEx);

// A 16-bit status of a hand-written form-node function: only the low 16 bits count.
int16_t low_bits(const FrameMethod &m, int32_t status) {
    const auto cause = static_cast<int16_t>(status);
    return cause == 0 ? 0 : static_cast<int16_t>(failed_as_frame(m, cause));
}

} // namespace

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
