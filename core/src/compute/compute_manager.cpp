// The compute manager: engines by name (each filed with one reference), reference
// schemes by name, and the making of computes and references through them.
#define TB_SOURCE "src/compute/ComputeManager"

#include "compute/compute_manager.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "ComputeEngine.h"
#include "ComputeManager_impl.h"
#include "Reference.h"
#include "interfaces/support.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "generic/generic_interface.h"
#include "tamberly/cp_string.h"

namespace tb::core {
namespace {

using W = char16_t;

// The level is fixed at 2 because registration passes this class's method table as the third of
// its list; the level also picks the word of the object that holds ComputeManagerData.
static_assert(same_name(kComputeManagerClass, ComputeManager_CLASS_NAME) && ComputeManager_LEVEL == 2);

// The error location of the method in the given slot; ml(0) to ml(8) follow the order of the
// methods below.
constexpr int32_t ml(int32_t slot) { return impl_location(ComputeManager_BASE_ID, slot); }
constexpr int32_t kLocClass = ComputeManager_BASE_ID + 1;
constexpr int32_t kLocCreation = 3245;
constexpr int32_t kLocDestruction = 3246;
// Stands in when CreateReference gets a null scheme. It must still be registered like any other
// scheme to be found.
constexpr const char16_t *kDefaultScheme = u"XFDL";

// The compute system's level and slot that add a compute (AddCompute(system, compute, value)).
constexpr int32_t kComputeSystemLevel = 1;
// Used with method_slot in NewCompute, which casts the procedure to AddComputeProc; level, slot
// and that signature must change together.
constexpr int32_t kComputeSystemAddCompute = 0;
using AddComputeProc = int32_t (*)(VQSObject system, VQSObject compute, int32_t value);

// Scheme names need not be unique in the list: the lookups take the first entry of a name.
struct ReferenceScheme {
    std::u16string scheme;
    std::u16string className;
    uint32_t classVersion;
};

// Guarded by the manager's object lock; the stamp is also read without it.
struct ComputeManagerData {
    std::vector<ReferenceScheme> schemes; // registration order, but for removals
    std::map<std::u16string, VQSObject> engines; // each with one reference
    // Names this state of `schemes`: a new manager and every change of its schemes take
    // the next value of g_nextSchemeStamp (under the write lock), so a stamp is never 0
    // and never names two states, of one manager or of two, in the process.
    std::atomic<uint64_t> schemeStamp{0};
};

// Starts at 1 so that 0 stays free to mean "no stamp" in VQSObject_ComputeManagerSchemeStampImpl.
std::atomic<uint64_t> g_nextSchemeStamp{1};

void renew_scheme_stamp(ComputeManagerData *d) {
    // Call under the write lock after a change of schemes, or before the manager's data is
    // published, as on_creation does. The counter only has to give distinct values, so relaxed
    // order is enough for it; the release store pairs with the acquire loads of readers without
    // the lock.
    d->schemeStamp.store(g_nextSchemeStamp.fetch_add(1, std::memory_order_relaxed), std::memory_order_release);
}

// The slot the class installs for CreateReference (wide strings).
VQSProc own_create_reference() {
    return reinterpret_cast<VQSProc>(&VQS_ComputeManager_CreateReference);
}

// Whether ComputeManager_CreateReferenceW called on `manager` would run the manager's own
// CreateReference with nothing before it: no pre-function hook on the object's root table,
// its table of the manager's level new enough and holding the class's own procedure in
// the slot, which takes wide strings. Slots are read as the generated function reads them.
bool runs_own_create_reference(VQSObject manager) {
    // Each test guards the next read: the level must exist before its table is fetched, and the
    // slot count must cover a slot before the slot is read. A doubtful case answers false.
    VEPV *set = manager->vepv;
    if (!set || ComputeManager_LEVEL >= set->levelCount) return false;
    EPV *root = set->levels[0];
    if (!root) return false;
    // A filled pre-function slot means other code would run ahead of the method, so the call would
    // not be the plain one.
    if (root->slotCount > VQS_ROOT_PRE_FUNCTION &&
        std::atomic_ref<VQSProc>(root->slots[VQS_ROOT_PRE_FUNCTION]).load(std::memory_order_acquire))
        return false;
    constexpr int32_t slot = ComputeManager_Slot_CreateReference;
    EPV *table = set->levels[ComputeManager_LEVEL];
    if (!table || table->version < ComputeManager_SINCE_CreateReference || table->slotCount <= slot) return false;
    // Slots can be changed while threads run, hence the atomic read; a replaced procedure makes
    // the answer false.
    if (std::atomic_ref<VQSProc>(table->slots[slot]).load(std::memory_order_acquire) != own_create_reference())
        return false;
    // The right procedure is not enough; its slot must also be marked as taking wide strings.
    // Either the whole object is wide or, with per-slot kinds, the entry for this slot must be 0.
    if (manager->flags & VQS_OBJ_ALL_WIDE) return true;
    if (!(manager->flags & VQS_OBJ_PER_SLOT_KINDS) || !table->kindHolder) return false;
    int32_t *kinds = std::atomic_ref<int32_t *>(*table->kindHolder).load(std::memory_order_acquire);
    return kinds && std::atomic_ref<int32_t>(kinds[slot]).load(std::memory_order_acquire) == 0;
}

// Null before on_creation has stored the data and again once on_destruction has cleared it, so
// callers must test the result.
ComputeManagerData *data_of(VQSObject manager) {
    return reinterpret_cast<ComputeManagerData *>(manager->levelWords[ComputeManager_LEVEL]);
}

ComputeManagerData *data_checked(VQSObject manager, int32_t location) {
    ComputeManagerData *d = data_of(manager);
    if (!d) TB_CORE_CALL(location, -1);
    return d;
}

TBStatus on_creation(VQSObject manager) {
    auto *d = new (std::nothrow) ComputeManagerData();
    if (!d) {
        TB_CORE_NO_MEMORY(kLocCreation);
        return -1;
    }
    // The stamp is set before the pointer is stored in the object, so no reader of the data can
    // see a stamp of 0.
    renew_scheme_stamp(d);
    manager->levelWords[ComputeManager_LEVEL] = reinterpret_cast<uintptr_t>(d);
    return 0;
}

TBStatus on_destruction(VQSObject manager) {
    ComputeManagerData *d = data_of(manager);
    if (!d) return 0;
    // Cleared before the engines are released, so a call that comes back to this manager meanwhile
    // finds no data instead of data being torn down.
    manager->levelWords[ComputeManager_LEVEL] = 0;
    TBStatus result = 0;
    // Gives back the one reference filed with each engine. A failure does not stop the loop; the
    // first failing status is kept and returned after all have been tried.
    for (auto &[name, engine] : d->engines) {
        TBStatus st = release_or_delete(engine);
        if (st != 0 && result == 0) result = st;
    }
    delete d;
    if (result != 0) TB_CORE_CALL(kLocDestruction, result);
    return result;
}

// The engine's name (a new string from the engine).
TBStatus engine_name(VQSObject engine, std::u16string *name, int32_t location) {
    // The engine hands over a string that is freed here on each path, also when the call failed. A
    // null text with status 0 becomes the empty name, which is a valid key in the map.
    W *text = nullptr;
    TBStatus st = ComputeEngine_GetNameW(engine, &text);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        cp_freeW(text);
        return st;
    }
    // Copying the text can throw; caught here so that the engine's string is freed before the
    // error is returned.
    try {
        *name = text ? std::u16string(text) : std::u16string();
    } catch (const std::bad_alloc &) {
        cp_freeW(text);
        TB_CORE_NO_MEMORY(location);
        return -1;
    }
    cp_freeW(text);
    return 0;
}

// Null and uncounted objects succeed without a reference being taken. Callers undo a reference
// with release_or_delete.
TBStatus add_ref_if_counted(VQSObject o) { return o && is_counted(o) ? VQS_VQSObject_AddRef(o) : 0; }

void report_with_text(int32_t kind, int32_t cause, int32_t location, int32_t message, const W *text) {
    std::string extra;
    // A text that cannot be converted must not cost the error report itself, so it then goes out
    // with an empty text.
    try {
        extra = text ? platform::utf16_to_utf8(std::u16string_view(text)) : std::string();
    } catch (const std::exception &) {
        extra.clear();
    }
    TB_CORE_ERROR(kind, cause, location, message, text ? extra.c_str() : nullptr);
}

} // namespace

int32_t VQS_ComputeManager_AddComputeEngine(VQSObject manager, VQSObject engine) try {
    if (!manager || !engine) {
        TB_CORE_INVALID(ml(0));
        return -1;
    }
    ComputeManagerData *d = data_checked(manager, ml(0));
    if (!d) return -1;
    // Held from the duplicate test to the insertion, so two threads cannot both file an engine
    // under one name.
    WriteLock lock(manager, ml(0));
    if (lock.status() != 0) return lock.status();
    std::u16string name;
    TBStatus st = engine_name(engine, &name, ml(0));
    if (st != 0) return st;
    if (d->engines.count(name)) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, ml(0), TB_MSG_ENGINE_REGISTERED, nullptr);
        return -1;
    }
    // Taken before the engine is filed, so the map never holds an engine without its reference.
    st = add_ref_if_counted(engine);
    if (st != 0) {
        TB_CORE_CALL(ml(0), st);
        return st;
    }
    try {
        d->engines.emplace(std::move(name), engine);
    } catch (const std::bad_alloc &) {
        // The insertion failed, so the reference just taken is given back; the rethrow leaves the
        // reporting to the boundary at the method's end.
        release_or_delete(engine);
        throw;
    }
    return lock.release();
} TB_CORE_C_BOUNDARY(ml(0), -1)

int32_t VQS_ComputeManager_RemoveComputeEngine(VQSObject manager, VQSObject engine) try {
    if (!manager || !engine) {
        TB_CORE_INVALID(ml(1));
        return -1;
    }
    ComputeManagerData *d = data_checked(manager, ml(1));
    if (!d) return -1;
    WriteLock lock(manager, ml(1));
    if (lock.status() != 0) return lock.status();
    std::u16string name;
    TBStatus st = engine_name(engine, &name, ml(1));
    if (st != 0) return st;
    // Found by name, not by address: the engine filed may be another object than the one passed
    // in, and it is the filed one that is released.
    auto it = d->engines.find(name);
    // Removing an engine that is not filed is a success and changes nothing.
    if (it == d->engines.end()) return lock.release();
    // Copied out because erasing makes the iterator invalid. The entry goes first, so a failing
    // release leaves no released engine in the map.
    VQSObject filed = it->second;
    d->engines.erase(it);
    st = release_or_delete(filed);
    if (st != 0) {
        TB_CORE_CALL(ml(1), st);
        return st;
    }
    return lock.release();
} TB_CORE_C_BOUNDARY(ml(1), -1)

int32_t VQS_ComputeManager_GetComputeEngine(VQSObject manager, const W *name, VQSObject *engine) try {
    if (!manager || !engine) {
        TB_CORE_INVALID(ml(2));
        return -1;
    }
    *engine = nullptr;
    ComputeManagerData *d = data_checked(manager, ml(2));
    if (!d) return -1;
    ReadLock lock(manager, ml(2));
    if (lock.status() != 0) return lock.status();
    // A null or unknown name is no error: the call returns 0 and the output stays null, so callers
    // must test the engine as well as the status.
    auto it = name ? d->engines.find(name) : d->engines.end();
    if (it == d->engines.end()) return lock.release();
    // Taken while the lock is held; otherwise another thread could remove the engine and drop its
    // last reference before the caller has its own.
    TBStatus st = add_ref_if_counted(it->second);
    if (st != 0) {
        TB_CORE_CALL(ml(2), st);
        return st;
    }
    // Once the lock is open the iterator may be invalidated by a removal, so the pointer is saved
    // first.
    VQSObject found = it->second;
    st = lock.release();
    if (st != 0) {
        // The caller gets no engine when unlocking fails, so the reference taken for it goes back.
        release_or_delete(found);
        return st;
    }
    *engine = found;
    return 0;
} TB_CORE_C_BOUNDARY(ml(2), -1)

int32_t VQS_ComputeManager_GetComputeEngineList(VQSObject manager, VQSObject **engines, int32_t *count) try {
    if (!manager || !engines || !count) {
        TB_CORE_INVALID(ml(3));
        return -1;
    }
    *engines = nullptr;
    *count = 0;
    ComputeManagerData *d = data_checked(manager, ml(3));
    if (!d) return -1;
    ReadLock lock(manager, ml(3));
    if (lock.status() != 0) return lock.status();
    const size_t n = d->engines.size();
    // No engines is a success with a null list and a count of 0.
    if (n == 0) return lock.release();
    auto *list = static_cast<VQSObject *>(std::calloc(n, sizeof(VQSObject)));
    if (!list) {
        TB_CORE_NO_MEMORY(ml(3));
        return -1;
    }
    // Counts the references taken so far, so that a failure halfway gives back exactly those. The
    // list follows the map's order by name, and on success the caller owns both the list and one
    // reference per engine.
    int32_t taken = 0;
    for (auto &[name, engine] : d->engines) {
        TBStatus st = add_ref_if_counted(engine);
        if (st != 0) {
            TB_CORE_CALL(ml(3), st);
            for (int32_t i = 0; i < taken; ++i) release_or_delete(list[i]);
            std::free(list);
            return st;
        }
        list[taken++] = engine;
    }
    TBStatus st = lock.release();
    if (st != 0) {
        for (int32_t i = 0; i < taken; ++i) release_or_delete(list[i]);
        std::free(list);
        return st;
    }
    *engines = list;
    *count = taken;
    return 0;
} TB_CORE_C_BOUNDARY(ml(3), -1)

int32_t VQS_ComputeManager_RegisterReference(VQSObject manager, const W *scheme, const W *className,
                                             uint32_t classVersion) try {
    if (!manager || !scheme || !className) {
        TB_CORE_INVALID(ml(4));
        return -1;
    }
    ComputeManagerData *d = data_checked(manager, ml(4));
    if (!d) return -1;
    WriteLock lock(manager, ml(4));
    if (lock.status() != 0) return lock.status();
    // Neither duplicates nor the class are checked here. A second entry for a scheme stays hidden
    // behind the first, and a class that cannot be made shows up only in CreateReference.
    d->schemes.push_back(ReferenceScheme{scheme, className, classVersion});
    // Renewed even when the new entry is hidden by an earlier one; holders of the old stamp then
    // just go through the full check again.
    renew_scheme_stamp(d);
    return lock.release();
} TB_CORE_C_BOUNDARY(ml(4), -1)

// The first entry of the scheme goes; the last entry takes its place.
int32_t VQS_ComputeManager_DeregisterReference(VQSObject manager, const W *scheme) try {
    if (!manager || !scheme) {
        TB_CORE_INVALID(ml(5));
        return -1;
    }
    ComputeManagerData *d = data_checked(manager, ml(5));
    if (!d) return -1;
    WriteLock lock(manager, ml(5));
    if (lock.status() != 0) return lock.status();
    for (size_t i = 0; i < d->schemes.size(); ++i) {
        // Only the first match goes, so a scheme registered twice is still there after one call.
        // An unknown scheme is a success and keeps the stamp.
        if (d->schemes[i].scheme != scheme) continue;
        // The test avoids moving the last entry onto itself. Filling the gap from the end can
        // change which duplicate is found first: from A1, B, A2, A3 the removal of A leaves A3, B,
        // A2.
        if (i + 1 != d->schemes.size()) d->schemes[i] = std::move(d->schemes.back());
        d->schemes.pop_back();
        renew_scheme_stamp(d);
        break;
    }
    return lock.release();
} TB_CORE_C_BOUNDARY(ml(5), -1)

int32_t VQS_ComputeManager_GetReferenceList(VQSObject manager, W ***schemes, int32_t *count) try {
    if (!manager || !schemes || !count) {
        TB_CORE_INVALID(ml(6));
        return -1;
    }
    *schemes = nullptr;
    *count = 0;
    ComputeManagerData *d = data_checked(manager, ml(6));
    if (!d) return -1;
    ReadLock lock(manager, ml(6));
    if (lock.status() != 0) return lock.status();
    const size_t n = d->schemes.size();
    if (n == 0) return lock.release();
    // Zeroed, so that if a copy fails the slots not yet filled are null when the list is given
    // back with its full length n.
    auto *list = static_cast<W **>(std::calloc(n, sizeof(W *)));
    if (!list) {
        TB_CORE_NO_MEMORY(ml(6));
        return -1;
    }
    for (size_t i = 0; i < n; ++i) {
        // The copies are made under the read lock and belong to the caller. A scheme registered
        // twice appears twice.
        list[i] = dup_wide(d->schemes[i].scheme);
        if (!list[i]) {
            cp_freelistW(&list, static_cast<int32_t>(n));
            TB_CORE_NO_MEMORY(ml(6));
            return -1;
        }
    }
    TBStatus st = lock.release();
    if (st != 0) {
        cp_freelistW(&list, static_cast<int32_t>(n));
        return st;
    }
    *schemes = list;
    *count = static_cast<int32_t>(n);
    return 0;
} TB_CORE_C_BOUNDARY(ml(6), -1)

int32_t VQS_ComputeManager_CreateReference(VQSObject manager, const W *scheme, const W *referenceString,
                                           VQSObject contextNode, VQSObject nsNode, VQSObject *reference) try {
    if (!manager || !reference) {
        TB_CORE_INVALID(ml(7));
        return -1;
    }
    *reference = nullptr;
    ComputeManagerData *d = data_checked(manager, ml(7));
    if (!d) return -1;
    ReadLock lock(manager, ml(7));
    if (lock.status() != 0) return lock.status();
    // The comparison is exact, letter case included.
    const W *wanted = scheme ? scheme : kDefaultScheme;
    const ReferenceScheme *entry = nullptr;
    for (const ReferenceScheme &s : d->schemes)
        if (s.scheme == wanted) {
            // Points into the vector, so it holds only while the read lock keeps registrations and
            // removals out; the lock therefore stays until the reference is made and set up.
            entry = &s;
            break;
        }
    if (!entry) {
        // Passes the caller's scheme, so a failed search for the default scheme is reported
        // without a text.
        report_with_text(TB_ERRKIND_NEW, 0, ml(7), TB_MSG_SCHEME_UNSUPPORTED, scheme);
        return -1;
    }
    VQSObject ref = VQSObject_AllocateObjectImpl(entry->className.c_str(), entry->classVersion, 0, 0);
    if (!ref) {
        TB_CORE_ERROR(TB_ERRKIND_CALL, 0, ml(7), TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    TBStatus st = Reference_SetReferenceStringW(ref, referenceString);
    if (st == 0) st = Reference_SetContextNode(ref, contextNode);
    // Without a node of its own for namespaces the reference uses the context node for both.
    if (st == 0) st = Reference_SetNSNode(ref, nsNode ? nsNode : contextNode);
    // Each setter runs only if those before it succeeded. A setter's failure is recorded here, an
    // unlocking failure is only returned, and both end in the clean-up below.
    if (st == 0) st = lock.release();
    else TB_CORE_CALL(ml(7), st);
    if (st != 0) {
        release_or_delete(ref);
        return st;
    }
    *reference = ref;
    return 0;
} TB_CORE_C_BOUNDARY(ml(7), -1)

uint64_t VQSObject_ComputeManagerSchemeStampImpl(VQSObject manager, const W *scheme, const W *className,
                                                 uint32_t classVersion, uint64_t known) try {
    // Tells whether CreateReference for this scheme would make exactly this class and version; a
    // stamp other than 0 means yes. Hooks or a replaced method rule that out, so they are checked
    // on each call, also when the caller brings a known stamp.
    if (!manager || !runs_own_create_reference(manager)) return 0;
    ComputeManagerData *d = data_of(manager);
    if (!d) return 0;
    // The short way, without the lock. If an earlier call returned 5 and the schemes are
    // unchanged, 5 comes back at once; after a registration the stamp differs and the list is
    // searched again. A known value of 0 asks for the full check.
    if (known != 0 && d->schemeStamp.load(std::memory_order_acquire) == known) return known;
    if (!scheme || !className) return 0;
    ReadLock lock(manager, ml(7));
    if (lock.status() != 0) return 0;
    // Read again under the lock: stamps change only under the write lock, so this one belongs to
    // the list searched below.
    uint64_t stamp = d->schemeStamp.load(std::memory_order_acquire);
    for (const ReferenceScheme &s : d->schemes)
        if (s.scheme == scheme) {
            // The first entry of the scheme decides, as in CreateReference; a later duplicate with
            // the right class does not count.
            if (s.className != className || s.classVersion != classVersion) stamp = 0;
            return lock.release() == 0 ? stamp : 0;
        }
    // The scheme is not registered, so the answer is 0 whatever the unlocking returns.
    lock.release();
    return 0;
} TB_CORE_C_BOUNDARY(ml(7), 0)

int32_t VQS_ComputeManager_NewCompute(VQSObject manager, const W *engineName, const W *computeText,
                                      VQSObject computeSystem, int32_t addValue, VQSObject contextNode,
                                      VQSObject resultNode, VQSObject notifier, VQSObject *out) try {
    // The compute system, result node, notifier and out may be null; the other pointers are
    // required.
    if (!manager || !engineName || !computeText || !contextNode) {
        TB_CORE_INVALID(ml(8));
        return -1;
    }
    if (out) *out = nullptr;
    ComputeManagerData *d = data_checked(manager, ml(8));
    if (!d) return -1;
    ReadLock lock(manager, ml(8));
    if (lock.status() != 0) return lock.status();
    auto it = d->engines.find(engineName);
    if (it == d->engines.end()) {
        report_with_text(TB_ERRKIND_NEW, 0, ml(8), TB_MSG_ENGINE_NOT_FOUND, engineName);
        return -1;
    }
    VQSObject compute = nullptr;
    // The engine is used under the read lock without a reference of its own: the manager's
    // reference cannot be dropped while removals are kept out.
    TBStatus st = ComputeEngine_ParseW(it->second, computeText, contextNode, resultNode, notifier, &compute);
    if (st != 0) {
        report_with_text(TB_ERRKIND_CALL, st, ml(8), TB_MSG_CALL_FAILED, computeText);
        release_or_delete(compute);
        return st;
    }
    // Unlocked before the compute system is called, so its code does not run under the manager's
    // lock.
    st = lock.release();
    if (st != 0) {
        release_or_delete(compute);
        return st;
    }
    if (computeSystem) {
        // A system without the procedure is treated like one that fails: status -1, the compute is
        // released and out stays null.
        VQSProc proc = method_slot(computeSystem, kComputeSystemLevel, kComputeSystemAddCompute, 0);
        st = proc ? reinterpret_cast<AddComputeProc>(proc)(computeSystem, compute, addValue) : -1;
        if (st != 0) {
            TB_CORE_CALL(ml(8), st);
            release_or_delete(compute);
            return st;
        }
    }
    // With out the caller receives this function's reference. Without it the reference is dropped,
    // and with no compute system either the new compute is not kept at all.
    if (out) *out = compute;
    else release_or_delete(compute); // only the compute system keeps it
    return 0;
} TB_CORE_C_BOUNDARY(ml(8), -1)

TBStatus VQS_ComputeManager_RegisterClass() {
    // Makes a repeated call harmless: the class and its listeners are registered once.
    if (class_registered(kComputeManagerClass, kIfaceVersion)) return 0;
    ComputeManager_EPV t{};
    ComputeManager_InitTable(as_epv(t), ComputeManager_VERSION);
// Methods with string parameters have a narrow and a wide slot type, and this stores their wide
// procedure in the slot. The methods that take only objects are assigned directly.
#define TB_CM_SLOT(m) wide_slot<ComputeManager_##m##_SlotA, ComputeManager_##m##_SlotW>(&VQS_ComputeManager_##m)
    t.AddComputeEngine = &VQS_ComputeManager_AddComputeEngine;
    t.RemoveComputeEngine = &VQS_ComputeManager_RemoveComputeEngine;
    t.GetComputeEngine = TB_CM_SLOT(GetComputeEngine);
    t.GetComputeEngineList = &VQS_ComputeManager_GetComputeEngineList;
    t.RegisterReference = TB_CM_SLOT(RegisterReference);
    t.DeregisterReference = TB_CM_SLOT(DeregisterReference);
    t.GetReferenceList = TB_CM_SLOT(GetReferenceList);
    t.CreateReference = TB_CM_SLOT(CreateReference);
    t.NewCompute = TB_CM_SLOT(NewCompute);
#undef TB_CM_SLOT
    // The list runs by level: null for the two inherited levels 0 and 1, then this class's own
    // table at level 2.
    TBStatus st = register_interface_class(kComputeManagerClass, kGenericInterfaceClass, kGenericInterfaceVersion,
                                           {nullptr, nullptr, as_epv(t)}, ComputeManager_MethodNames,
                                           static_cast<int32_t>(std::size(ComputeManager_MethodNames)), kLocClass);
    if (st != 0) return st;
    // The listeners make and free ComputeManagerData. Without the first, each method that goes
    // through data_checked would fail; without the second, the data and its engine references
    // would stay behind.
    st = VQSObject_RegisterClassStartupListener(kComputeManagerClass, kIfaceVersion, &on_creation, 0);
    if (st == 0) st = VQSObject_RegisterClassDeleteListener(kComputeManagerClass, kIfaceVersion, &on_destruction, 0);
    if (st != 0) TB_CORE_CALL(kLocClass, st);
    return st;
}

TBStatus start_compute_manager(VQSObject vqx) { return start_service_singleton(vqx, kComputeManagerClass, kLocClass); }

} // namespace tb::core
