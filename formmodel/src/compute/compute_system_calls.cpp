// Calls of the compute system's methods through its level-1 method table.
#include "compute/compute_system_calls.h"

#include "support/report.h"

#define FM_SOURCE u"src/formmodel/compute/compute_system_calls"

namespace tb::formmodel::compute_system {
namespace {

constexpr int32_t kLevel = 1;
constexpr uint32_t kRequiredVersion = 0x01000300u;
constexpr int32_t kSlotRemoveAllComputes = 3;
constexpr int32_t kSlotEvent = 4;
constexpr int32_t kSlotExecuteCompute = 7;

using RemoveAllComputesProc = int32_t (*)(VQSObject system, VQSObject node, int32_t key);
using EventProc = int32_t (*)(VQSObject system, int32_t type, VQSObject node);
using ExecuteComputeProc = int32_t (*)(VQSObject system, VQSObject compute);

// The method of `slot`, or null after the record that the C function would register.
VQSProc method(VQSObject system, int32_t slot, int32_t location) {
    if (!system) {
        FM_INVALID(location);
        return nullptr;
    }
    const VEPV *set = system->vepv;
    const EPV *table = set && set->levelCount > kLevel ? set->levels[kLevel] : nullptr;
    VQSProc proc = table && table->version >= kRequiredVersion && table->slotCount > slot ? table->slots[slot]
                                                                                          : nullptr;
    if (!proc) FM_REPORT(TB_ERRKIND_NEW, 0, location, TB_MSG_NOT_IMPLEMENTED, nullptr);
    return proc;
}

int32_t passed_on(int32_t status, int32_t location) {
    if (status == 0) return 0;
    FM_CALL(location, status);
    return -1;
}

} // namespace

int32_t remove_all_computes(VQSObject system, VQSObject node, int32_t key) {
    VQSProc proc = method(system, kSlotRemoveAllComputes, kLocRemoveAllComputes);
    if (!proc) return -1;
    return passed_on(reinterpret_cast<RemoveAllComputesProc>(proc)(system, node, key), kLocRemoveAllComputes);
}

int32_t event(VQSObject system, int32_t type, VQSObject node) {
    VQSProc proc = method(system, kSlotEvent, kLocEvent);
    if (!proc) return -1;
    return passed_on(reinterpret_cast<EventProc>(proc)(system, type, node), kLocEvent);
}

int32_t execute_compute(VQSObject system, VQSObject compute) {
    VQSProc proc = method(system, kSlotExecuteCompute, kLocExecuteCompute);
    if (!proc) return -1;
    return passed_on(reinterpret_cast<ExecuteComputeProc>(proc)(system, compute), kLocExecuteCompute);
}

} // namespace tb::formmodel::compute_system
