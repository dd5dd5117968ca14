// Calls between this module's own objects without the API library's call frame.
//
// The compute system asks each compute for its references, each compute asks each of its
// references, and evaluation resolves references: all through the generated C functions,
// whose frame checks the object, asks the pre-function hook and records a failure, and
// whose node lists are objects made, filled and read through further frames for every
// call. When the object still answers with this module's own implementation and carries
// no pre-function hook, the frame does nothing but call that implementation, so the
// module calls the implementation's internal form directly and hands nodes over in plain
// vectors. A failure is recorded as the frame records it (its source, kind, cause and
// location), so the caller's error chain reads the same.
#pragma once

#include <atomic>
#include <cstdint>

#include "modulekit/report.h"
#include "tamberly/tb_messages.h"
#include "tamberly/vqs_object.h"

namespace tb::compute {

// Whether calling method `slot` of level `level` on `object` would run `own` with nothing
// before it: no pre-function hook on the object's root table, and the slot holding `own`.
template <class F> bool RunsOwnMethod(VQSObject object, int32_t level, int32_t slot, F own) {
    if (!object || !object->vepv) return false;
    VEPV *set = object->vepv;
    if (set->levelCount <= 0 || level >= set->levelCount) return false;
    // Slots are read as the frame reads them: a method installed on another thread is seen
    // whole or not at all.
    auto load = [](EPV *table, int32_t at) {
        return std::atomic_ref<VQSProc>(table->slots[at]).load(std::memory_order_acquire);
    };
    if (EPV *root = set->levels[0]; root && root->slotCount > VQS_ROOT_PRE_FUNCTION &&
                                    load(root, VQS_ROOT_PRE_FUNCTION) != nullptr)
        return false;
    EPV *table = set->levels[level];
    return table && table->slotCount > slot && load(table, slot) == reinterpret_cast<VQSProc>(own);
}

// The record the generated function's frame makes when the implementation fails.
inline void ReportAsFrame(const char16_t *stub, int32_t location, int32_t cause) {
    ::tb::modulekit::report(stub, __LINE__, TB_ERRKIND_CALL, cause, location, TB_MSG_CALL_FAILED);
}

// The frames' sources and locations of the methods called directly.
inline constexpr const char16_t *kReferenceStub = u"gen_c/stubs/Reference_stub";
inline constexpr const char16_t *kComputeStub = u"gen_c/stubs/Compute_stub";
inline constexpr int32_t kFrameReferenceResolve = 117129;
inline constexpr int32_t kFrameReferenceBuildReferences = 117135;
inline constexpr int32_t kFrameComputeBuildReferences = 117541;
inline constexpr int32_t kFrameComputeGetComputeSystem = 117511;
inline constexpr int32_t kFrameComputeSetComputeSystem = 117514;
inline constexpr int32_t kFrameComputeGetContextNode = 117517;
inline constexpr int32_t kFrameComputeGetResultNode = 117523;
inline constexpr int32_t kFrameComputeGetNotifier = 117529;

} // namespace tb::compute
