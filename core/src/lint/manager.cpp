// The lint manager ("com.vexo.zidad.ZidadManager"): the singleton that keeps the named
// rule sets, lets modules add checks to them and adds problems to a run's error list. It
// publishes itself in the global interface registry when the system's initialisation is
// complete (event 24003).
#define TB_SOURCE "src/lint/manager"

#include <cstdlib>
#include <iterator>
#include <new>

#include "ZidadError.h"
#include "ZidadManager_impl.h"
#include "ZidadRule.h"
#include "ZidadSet.h"
#include "events/event.h"
#include "lint/common.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "events/startup_events.h"
#include "tamberly/cp_string.h"

namespace tb::core {
namespace lint {
namespace {

// The level must agree with kOwnLevel because the shared helpers store and fetch the private
// record in that level's word. A mismatch with the generated header stops the build here.
static_assert(same_name(kZidadManagerClass, ZidadManager_CLASS_NAME) && ZidadManager_LEVEL == kOwnLevel);

constexpr int32_t kBase = ZidadManager_BASE_ID;
constexpr int32_t kLocCreate = 6409;
constexpr int32_t kLocStartup = 6411;
// Slots are numbered from AddHandler at 0 to AddErrorToList at 6, so a reported location tells
// which method failed.
constexpr int32_t loc(int32_t slot) { return impl_location(kBase, slot); }

// The list is read under the manager object's read lock and changed under its write lock;
// destruction alone touches it without one.
struct ManagerRecord {
    RefList sets;
};

// Gives null for an object that is not a manager, so the methods below test the result before they
// use it.
ManagerRecord *manager_of(VQSObject o) {
    return static_cast<ManagerRecord *>(record_of(o, kZidadManagerClass, kOwnLevel));
}

TBStatus VQS_ZidadManager_OnCreation(VQSObject o) {
    return attach_record(o, new (std::nothrow) ManagerRecord, kLocCreate);
}

TBStatus VQS_ZidadManager_OnDestruction(VQSObject o) {
    // The returned pointer is discarded, which frees the record at once; the list's destructor
    // then drops its reference on each set.
    detach_record<ManagerRecord>(o);
    return 0;
}

// The list takes its own reference and the caller keeps theirs. Neither the object nor its name is
// checked for duplicates: a set added twice has two entries, and remove_set takes out one per
// call.
int16_t add_set(VQSObject o, VQSObject set) try {
    ManagerRecord *r = manager_of(o);
    if (!r || !set) {
        TB_CORE_INVALID(loc(1));
        return -1;
    }
    Lock lock(o, Lock::Write, loc(1));
    if (lock.status() != 0) return lock.status();
    r->sets.append(set);
    return 0;
}
// Supplies the handlers for the function-level try, for example when append runs out of memory.
// The lock guard has already been destroyed when a handler runs.
TB_CORE_C_BOUNDARY(loc(1), -1)

int16_t remove_set(VQSObject o, VQSObject set) {
    ManagerRecord *r = manager_of(o);
    if (!r || !set) {
        TB_CORE_INVALID(loc(2));
        return -1;
    }
    // Equality is decided by the given set's own Equals, and a set that is not in the list still
    // gives 0.
    return remove_equal(o, r->sets, set, loc(2));
}

int16_t get_set_list(VQSObject o, VQSObject **out, int32_t *count) {
    // The outputs are cleared before any check, so a failing call leaves null and 0 rather than
    // stale values.
    if (out) *out = nullptr;
    if (count) *count = 0;
    ManagerRecord *r = manager_of(o);
    if (!r || !out || !count) {
        TB_CORE_INVALID(loc(3));
        return -1;
    }
    return copy_list_locked(o, r->sets, out, count, loc(3));
}

// Finds a set by exact name or creates it. The first match in order of addition wins, and in both
// cases the caller receives a reference to drop.
int16_t get_set(VQSObject o, const W *name, VQSObject *out) try {
    constexpr int32_t location = loc(4);
    if (out) *out = nullptr;
    ManagerRecord *r = manager_of(o);
    if (!r || !name || !out) {
        TB_CORE_INVALID(location);
        return -1;
    }
    {
        Lock lock(o, Lock::Read, location);
        if (lock.status() != 0) return lock.status();
        for (VQSObject set : r->sets.items()) {
            W *have = nullptr;
            if (int16_t st = ZidadSet_GetNameW(set, &have); st != 0) {
                // The name is freed on the failing path too; one set that cannot give its name
                // ends the whole search.
                cp_freeW(have);
                return call_failed(location, st);
            }
            const bool same = std::u16string_view(have ? have : u"") == std::u16string_view(name);
            cp_freeW(have);
            if (same) {
                // The reference is taken while the read lock is still held. After the lock is
                // gone, remove_set on another thread could drop the list's reference and end the
                // set.
                hold(set);
                *out = set;
                return 0;
            }
        }
    }
    VQSObject set = new_lint_object(kZidadSetClass, location);
    if (!set) return -1;
    // The name goes in before the set joins the list, so a concurrent search does not meet it
    // unnamed.
    int16_t st = ZidadSet_SetNameW(set, name);
    // AddSet takes the manager's write lock, which is why the block holding the read lock has to
    // end first. The list adds its own reference; the creation reference goes to the caller.
    if (st == 0) st = ZidadManager_AddSet(o, set);
    if (st != 0) {
        drop(set);
        return call_failed(location, st);
    }
    *out = set;
    return 0;
}
TB_CORE_C_BOUNDARY(loc(4), -1)

int16_t add_handler(VQSObject o, VQSObject handler, uint32_t runType, uint32_t constraintType, const W *constraint,
                    const W *setName) {
    constexpr int32_t location = loc(0);
    if (!manager_of(o) || !handler || !setName) {
        TB_CORE_INVALID(location);
        return -1;
    }
    VQSObject set = nullptr, rule = nullptr;
    // An unknown set name is no error, since GetSet creates that set. After the first failing step
    // the later ones are skipped.
    int16_t st = ZidadManager_GetSetW(o, setName, &set);
    if (st == 0) st = ZidadSet_GetRuleW(set, runType, constraintType, constraint, &rule);
    if (st == 0) st = ZidadRule_AddHandler(rule, handler);
    // Both drops run on success and failure alike; drop ignores a pointer that is still null.
    drop(rule);
    drop(set);
    return st == 0 ? 0 : call_failed(location, st);
}

int16_t get_suggested_set_list(VQSObject o, VQSObject form, VQSObject **out, int32_t *count) try {
    constexpr int32_t location = loc(5);
    if (out) *out = nullptr;
    if (count) *count = 0;
    ManagerRecord *r = manager_of(o);
    if (!r || !out || !count) {
        TB_CORE_INVALID(location);
        return -1;
    }
    std::vector<VQSObject> suggested;
    {
        Lock lock(o, Lock::Read, location);
        if (lock.status() != 0) return lock.status();
        // Reserving for the full list means push_back does not have to allocate inside the loop.
        suggested.reserve(r->sets.items().size());
        for (VQSObject set : r->sets.items()) {
            int32_t answer = -1;
            if (int16_t st = ZidadSet_TestIfSuggestedSet(set, form, &answer); st != 0)
                return call_failed(location, st);
            // Only an answer of 0 counts as suggested; the initial -1 and other values leave the
            // set out.
            if (answer == 0) suggested.push_back(set);
        }
    }
    // The sets stay in the manager's list (it holds them); the copies take their own.
    return copy_list_out(suggested, out, count, location) ? 0 : -1;
}
TB_CORE_C_BOUNDARY(loc(5), -1)

int16_t add_error_to_list(VQSObject o, const W *description, VQSObject node, uint32_t severity, int32_t start,
                          int32_t end, VQSObject **errors, int32_t *count) {
    constexpr int32_t location = loc(6);
    // The list is the caller's: the array and its count are needed, and a missing array must come
    // with a count of 0.
    if (!manager_of(o) || !errors || !count || *count < 0 || (!*errors && *count != 0)) {
        TB_CORE_INVALID(location);
        return -1;
    }
    VQSObject error = new_lint_object(kZidadErrorClass, location);
    if (!error) return -1;
    // Without a description or node the new error keeps its empty defaults. The list is not
    // touched until every setter has succeeded.
    int16_t st = description ? ZidadError_SetDescriptionW(error, description) : 0;
    if (st == 0 && node) st = ZidadError_SetNode(error, node);
    if (st == 0) st = ZidadError_SetSeverity(error, severity);
    if (st == 0) st = ZidadError_SetStartOffset(error, start);
    if (st == 0) st = ZidadError_SetEndOffset(error, end);
    if (st != 0) {
        drop(error);
        return call_failed(location, st);
    }
    // One slot more, exactly: the error's creation reference passes to the list.
    const size_t n = static_cast<size_t>(*count);
    // The array must come from the malloc family and may move, so older copies of its pointer
    // become invalid. With a count of 2, three slots are requested, the error goes into index 2
    // and the count becomes 3. A null array with count 0 starts a new one.
    auto *grown = static_cast<VQSObject *>(std::realloc(*errors, (n + 1) * sizeof(VQSObject)));
    // A failed realloc leaves the old block valid, and the caller's pointer and count are still
    // unchanged.
    if (!grown) {
        TB_CORE_NO_MEMORY(location);
        drop(error);
        return -1;
    }
    grown[n] = error;
    *errors = grown;
    *count = static_cast<int32_t>(n + 1);
    return 0;
}

// A failed type query is reported and then treated as some other event, so the listener returns 0
// for it.
bool is_startup_event(VQSObject event) {
    uint32_t type = 0;
    if (VQXGetEventType(event, &type) != 0) {
        TB_CORE_CALL(kLocStartup, -1);
        return false;
    }
    return type == static_cast<uint32_t>(kEventSystemInitialised);
}

} // namespace
} // namespace lint

TBStatus VQS_ZidadManager_RegisterClass() {
    using namespace lint;
    ZidadManager_EPV t{};
    ZidadManager_InitTable(as_epv(t), ZidadManager_VERSION);
    // Methods with text parameters go through wide_slot with their A and W slot types; the rest
    // are assigned directly.
    t.AddHandler = wide_slot<ZidadManager_AddHandler_SlotA, ZidadManager_AddHandler_SlotW>(&add_handler);
    t.AddSet = &add_set;
    t.RemoveSet = &remove_set;
    t.GetSetList = &get_set_list;
    t.GetSet = wide_slot<ZidadManager_GetSet_SlotA, ZidadManager_GetSet_SlotW>(&get_set);
    t.GetSuggestedSetList = &get_suggested_set_list;
    t.AddErrorToList = wide_slot<ZidadManager_AddErrorToList_SlotA, ZidadManager_AddErrorToList_SlotW>(
        &add_error_to_list);
    return register_lint_class(kZidadManagerClass, as_epv(t), ZidadManager_MethodNames,
                               static_cast<int32_t>(std::size(ZidadManager_MethodNames)), &VQS_ZidadManager_OnCreation,
                               &VQS_ZidadManager_OnDestruction, kBase + 1);
}

TBStatus VQS_ZidadManager_ListenerOnStartup(VQSObject listener, VQSObject event) {
    using namespace lint;
    if (!listener || !event) {
        TB_CORE_INVALID(kLocStartup);
        return -1;
    }
    if (!is_startup_event(event)) return 0;
    VQSObject manager = VQSObject_AllocateObjectImpl(kZidadManagerClass, kZidadVersion, 0, 0);
    // A failed allocation becomes -1 here, so it shares the reporting path with a failed
    // registration.
    TBStatus st = manager ? VQXRegisterInterface(VQXGetGlobalVQX(), manager, kZidadManagerClass, kZidadVersion,
                                                 kZidadVersion, kZidadVersion, 0, nullptr, 0, nullptr)
                          : -1;
    // Runs after registration, whatever its outcome; dropping earlier could end the manager before
    // the registry holds it.
    drop(manager); // the registry keeps its own
    if (st != 0) {
        TB_CORE_CALL(kLocStartup, st);
        return -1;
    }
    return 0;
}

TBStatus register_zidad_manager_listener(VQSObject registry) {
    VQSObject listener = new_event_listener(&VQS_ZidadManager_ListenerOnStartup);
    if (!listener) return -1;
    TBStatus st = VQXRegisterListener(registry, listener, static_cast<uint32_t>(kEventSystemInitialised),
                                      kZidadManagerListenerOrder);
    // The creation reference is given back on success and failure alike, before the status is
    // examined.
    VQS_VQSObject_ReleaseRef(listener);
    if (st != 0) TB_CORE_CALL(6411, st);
    return st;
}

// A missing registry and a failed lookup both give null without a report here, so callers must
// test the result.
VQSObject zidad_manager() {
    VQSObject vqx = VQXGetGlobalVQX();
    if (!vqx) return nullptr;
    int16_t match = kMatchNone;
    VQSObject found = nullptr;
    if (VQXLookupInterface(vqx, kZidadManagerClass, kZidadVersion, 0, nullptr, 0, &match, &found) != 0) return nullptr;
    return found;
}

} // namespace tb::core
