// The object-model utilities' conversion without the API library's call frame
// (form_calls.h).
#include "modulekit/form_calls.h"

#include <atomic>
#include <mutex>

#include "OMUtils.h"
#include "OMUtils_impl.h"
#include "modulekit/classes.h"
#include "modulekit/direct_calls.h"

namespace tb::modulekit::forms {
namespace {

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
    on_object_system_end(&forget_utils);
    {
        std::lock_guard<std::mutex> hold(g_utilsLock);
        if (!g_utils.load(std::memory_order_relaxed) &&
            VQSObject_RegisterDeleteListenerW(utils, &utils_deleted, 0, 0) == 0)
            g_utils.store(utils, std::memory_order_release);
    }
    // This call still uses it, under the reference the look-up gave until here.
    release(utils);
    return utils;
}

} // namespace

int32_t convert_to_form_node(VQSObject node, VQSObject *formNode) {
    if (!formNode) return OMUtils_ConvertToFormNodeP(node, formNode);
    VQSObject utils = utils_singleton();
    if (!utils) {
        *formNode = nullptr;
        return -1;
    }
    auto slot = plain_slot<OMUtils_ConvertToFormNodeP_SlotW>(utils, kConvertToFormNode);
    if (!slot) return OMUtils_ConvertToFormNodeP(node, formNode);
    *formNode = nullptr;
    int32_t st = slot(utils, node, formNode);
    return st == 0 ? 0 : failed_as_frame(kConvertToFormNode, st);
}

} // namespace tb::modulekit::forms
