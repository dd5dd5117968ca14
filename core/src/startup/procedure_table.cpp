// The "com.vexo.VQS_API" class: the legacy procedure table and its three methods.
#define TB_SOURCE "src/vqx/procedure_table"

#include "startup/procedure_table.h"

#include <atomic>
#include <mutex>

#include "core_report.h"
#include "capiruntime/frame/proc_pair.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"

namespace tb::core {
namespace {

// Hands out core functions by procedure id from one process-wide table, reached through two
// interface objects of the same class. Registration fills the table once, registers the class,
// then makes and registers both objects; unregistering takes back the objects and the class mark
// but leaves the table filled. The methods check the object they are called on only for null, so a
// function set through one object is what later lookups return.
constexpr int32_t kLocRegisterClass = 100251;
constexpr int32_t kLocGetProcedure = 100260;
constexpr int32_t kLocGetKind = 100263;
constexpr int32_t kLocSetProcedure = 100266;
constexpr int32_t kLocOldGetProcedure = 848;
constexpr int32_t kMsgOldModule = 849;
constexpr int32_t kClassFlags = 0x400;
constexpr int32_t kOwnLevel = 1;
constexpr int32_t kSlotGetProcedure = 0;

// Each entry's function and kind are written and read as one pair, so a reader never
// finds a new function with the old kind.
frame::ProcPair g_table[kProcedureCount];
// Stays set across a shutdown, so a second start-up in the same process keeps the entries set at
// run time.
std::once_flag g_filled;
// 0 while the class is registered, -1 otherwise.
std::atomic<int16_t> g_registered{-1};
std::atomic<VQSObject> g_current{nullptr};
std::atomic<VQSObject> g_old{nullptr};

// Overwrites whatever an entry holds, so outside the tests it runs only under g_filled. Ids
// outside 0 to 817 are skipped, and of two entries with one id the later wins.
void fill_table() {
    for (int32_t i = 0; i < kLegacyProcedureCount; ++i) {
        const LegacyProcedure &e = kLegacyProcedures[i];
        if (e.id >= 0 && e.id < kProcedureCount) g_table[e.id].store(e.proc, e.kind);
    }
}

bool in_range(int32_t id) { return id >= 0 && id < kProcedureCount; }

TBStatus register_class() {
    if (g_registered.load(std::memory_order_acquire) == 0) return 0;
    // The slot order must match the names below, and make_object relies on the lookup being slot
    // 0.
    TableBuffer own(3, kProcedureTableVersion);
    own.set(0, reinterpret_cast<VQSProc>(&VQSCoreGetProcedure))
        .set(1, reinterpret_cast<VQSProc>(&VQSCoreGetProcedureMultibyte))
        .set(2, reinterpret_cast<VQSProc>(&VQSCoreSetProcedure));
    static const char16_t *const names[] = {u"VQSCoreGetProcedure", u"VQSCoreGetProcedureMultibyte",
                                            u"VQSCoreSetProcedure"};
    TBStatus st = register_class_tables(kProcedureTableClass, kProcedureTableVersion, kProcedureTableMinVersion,
                                        kRootClassName, kRootVersion, kClassFlags, {nullptr, own.epv()}, names, 3);
    if (st != 0) {
        TB_CORE_CALL(kLocRegisterClass, st);
        return st;
    }
    g_registered.store(0, std::memory_order_release);
    return 0;
}

// A new object of the class; for the old modules' object its procedure slot refuses.
VQSObject make_object(bool old) {
    VQSObject api = VQSObject_AllocateObjectImpl(kProcedureTableClass, kProcedureTableVersion, 0, 0);
    if (!api || !old) return api;
    // The object needs its own method tables before a slot is replaced; otherwise the refusal
    // would also reach the current object, which shares the class's tables.
    TBStatus st = make_vepv_private(api);
    if (st == 0) {
        __atomic_store_n(&api->vepv->levels[kOwnLevel]->slots[kSlotGetProcedure],
                         reinterpret_cast<VQSProc>(&VQS_VQS_API_OldCoreGetProcedure), __ATOMIC_RELEASE);
    } else {
        TB_CORE_CALL(kLocRegisterClass, st);
        VQS_VQSObject_ReleaseRef(api);
        return nullptr;
    }
    return api;
}

} // namespace

int16_t VQSCoreGetProcedure(VQSObject api, int32_t procId, intptr_t *procedure) {
    if (!api || !procedure) {
        TB_CORE_INVALID(kLocGetProcedure);
        return -1;
    }
    *procedure = 0;
    if (!in_range(procId)) return -1;
    VQSProc p = g_table[procId].load().proc;
    *procedure = reinterpret_cast<intptr_t>(p);
    // An id in range that has no function fails too, with the output left at 0.
    return p ? 0 : -1;
}

int32_t VQSCoreGetProcedureMultibyte(VQSObject api, int32_t procId, int32_t *kind) {
    if (!api || !kind) {
        TB_CORE_INVALID(kLocGetKind);
        return -1;
    }
    *kind = -1;
    if (!in_range(procId)) return -1;
    *kind = g_table[procId].load().kind;
    // Succeeds even for an id without a function, unlike VQSCoreGetProcedure.
    return 0;
}

int32_t VQSCoreSetProcedure(VQSObject api, int32_t procId, intptr_t procedure, int32_t kind) {
    // A zero procedure is refused, so an entry can be replaced here but not emptied.
    if (!api || !procedure) {
        TB_CORE_INVALID(kLocSetProcedure);
        return -1;
    }
    if (!in_range(procId)) return -1;
    // Filling first keeps a later first fill from overwriting the entry set here.
    std::call_once(g_filled, fill_table);
    // Kinds are reduced to two values: 0 stays 0, while 1 or 7 is stored as -1.
    g_table[procId].store(reinterpret_cast<VQSProc>(procedure), kind == 0 ? 0 : -1);
    return 0;
}

int16_t VQS_VQS_API_OldCoreGetProcedure(VQSObject, int32_t, intptr_t *procedure) {
    if (procedure) *procedure = 0;
    // The host process is not ended: the old module's call fails like any other.
    TB_CORE_ERROR(8, 0, kLocOldGetProcedure, kMsgOldModule, nullptr);
    return -1;
}

TBStatus register_procedure_table() {
    // The table is filled before either object is published, so a caller that finds one sees the
    // built entries.
    std::call_once(g_filled, fill_table);
    TBStatus st = register_class();
    if (st != 0) return st;
    VQSObject vqx = VQXGetGlobalVQX();
    if (!vqx) {
        TB_CORE_INVALID(kLocRegisterClass);
        return -1;
    }
    VQSObject current = make_object(false);
    VQSObject old = current ? make_object(true) : nullptr;
    st = current && old ? 0 : -1;
    if (st == 0)
        st = VQXRegisterInterface(vqx, current, kProcedureTableClass, kProcedureTableVersion,
                                  kProcedureTableMinVersion, kProcedureTableOldVersion, 0, nullptr, 0, nullptr);
    if (st == 0)
        st = VQXRegisterInterface(vqx, old, kProcedureTableClass, kProcedureTableOldVersion,
                                  kProcedureTableOldVersion, kProcedureTableOldVersion, 0, nullptr, 0, nullptr);
    if (st != 0) {
        TB_CORE_CALL(kLocRegisterClass, st);
        // When the second registration fails, the first is already in the registry and must be
        // withdrawn before the references are dropped.
        if (current) VQXDeregisterInterface(vqx, current);
        if (current) VQS_VQSObject_ReleaseRef(current);
        if (old) VQS_VQSObject_ReleaseRef(old);
        return st;
    }
    // The registry holds its own references; these keep the objects for unregistering.
    if (VQSObject prev = g_current.exchange(current)) VQS_VQSObject_ReleaseRef(prev);
    if (VQSObject prev = g_old.exchange(old)) VQS_VQSObject_ReleaseRef(prev);
    return 0;
}

void unregister_procedure_table() {
    VQSObject vqx = VQXGetGlobalVQX();
    for (auto *cell : {&g_current, &g_old}) {
        // Emptying the cell first makes a repeated call harmless. Without a registry only the
        // reference is released.
        VQSObject o = cell->exchange(nullptr);
        if (!o) continue;
        if (vqx) VQXDeregisterInterface(vqx, o);
        VQS_VQSObject_ReleaseRef(o);
    }
    g_registered.store(-1, std::memory_order_release);
}

void refill_procedure_table_for_tests() {
    std::call_once(g_filled, fill_table);
    // Clearing first removes run-time entries whose ids the built list lacks; refilling alone
    // would leave them.
    for (frame::ProcPair &entry : g_table) entry.store(nullptr, -1);
    fill_table();
}

} // namespace tb::core
