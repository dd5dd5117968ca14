// Calls of a few methods without the API library's call frame (direct_calls.h says when).
#include "formnode/direct_calls.h"

#include <atomic>
#include <mutex>

#include "OMUtils.h"
#include "OMUtils_impl.h"
#include "formNodeP.h"
#include "formNodeP_impl.h"
#include "modulekit/classes.h"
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
constexpr FrameMethod kConvertToFormNode = TB_FRAME_METHOD(OMUtils, ConvertToFormNodeP);

// The object-model utilities' singleton, kept as the generated function keeps it: without a
// reference (the registry keeps it alive), from its first look-up until its deletion (its
// delete listener empties the cell) or the object system's end.
std::atomic<VQSObject> g_utils{nullptr};
std::mutex g_utilsLock;

TBStatus utils_deleted(VQSObject utils) {
    std::lock_guard<std::mutex> hold(g_utilsLock);
    if (g_utils.load(std::memory_order_relaxed) == utils) g_utils.store(nullptr, std::memory_order_release);
    return 0;
}

void forget_utils() {
    std::lock_guard<std::mutex> hold(g_utilsLock);
    g_utils.store(nullptr, std::memory_order_release);
}

// The singleton as the generated function finds it on its first call (a reference taken
// and given back once the pointer is kept); null after a failed look-up, recorded as that
// function records it.
VQSObject utils_singleton() {
    if (VQSObject utils = g_utils.load(std::memory_order_acquire)) return utils;
    VQSObject utils = nullptr;
    if (OMUtils_GetSingleton(&utils) != 0 || !utils) {
        failed_as_frame(kConvertToFormNode, 0);
        return nullptr;
    }
    modulekit::on_object_system_end(&forget_utils);
    {
        std::lock_guard<std::mutex> hold(g_utilsLock);
        if (!g_utils.load(std::memory_order_relaxed) &&
            VQSObject_RegisterDeleteListenerW(utils, &utils_deleted, 0, 0) == 0)
            g_utils.store(utils, std::memory_order_release);
    }
    // This call still uses it, under the reference the look-up gave until here.
    modulekit::release(utils);
    return utils;
}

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

int32_t convert_to_form_node(VQSObject element, VQSObject *formNode) {
    if (!formNode) return OMUtils_ConvertToFormNodeP(element, formNode);
    VQSObject utils = utils_singleton();
    if (!utils) {
        *formNode = nullptr;
        return -1;
    }
    auto slot = plain_slot<OMUtils_ConvertToFormNodeP_SlotW>(utils, kConvertToFormNode);
    if (!slot) return OMUtils_ConvertToFormNodeP(element, formNode);
    *formNode = nullptr;
    int32_t st = slot(utils, element, formNode);
    return st == 0 ? 0 : failed_as_frame(kConvertToFormNode, st);
}

} // namespace tb::nodecompat::direct
