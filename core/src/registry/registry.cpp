// The global interface registry: registrations by name, version range and criteria,
// interface listeners that answer lookups, registration listeners (event 24007) and the
// registry's own event listeners.
//
// Every operation works on the module's global state under the entry lock of the name
// or object it touches; there is no registry-wide lock. Two small mutexes guard what the
// lists cannot: the making of a name's entry (so that two first users of a name never
// both store one, the second freeing the first while in use) and the set of registered
// objects (so that an object holds at most one registration).
#define TB_SOURCE "src/vqx/vqx"

#include "registry/registry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "VQXCriteriaMatchingHandler_impl.h"
#include "VQX_impl.h"
#include "core_report.h"
#include "events/event.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "platform/wildcard.h"
#include "generic/generic_interface.h"
#include "tamberly/cp_string.h"
#include "values/typed_value.h"

namespace tb::core {

namespace {

static_assert(same_name(kRegistryClass, VQX_CLASS_NAME));
static_assert(kRegistryVersion == VQX_VERSION && kRegistryMinVersion == VQX_MIN_VERSION);
static_assert(kVQXLevel == VQX_LEVEL && kVQXSlotScanForExtensions == VQX_Slot_VQXScanForExtensions);
static_assert(same_name(kCriteriaHandlerClass, VQXCriteriaMatchingHandler_CLASS_NAME));
static_assert(kCriteriaHandlerVersion == VQXCriteriaMatchingHandler_VERSION);

constexpr int32_t slot_loc(int32_t slot) {
    return slot == VQX_Slot_VQXGetInterfaceNameList                   ? 514
           : slot == VQX_Slot_VQXGetInterfaceImplementationVersion    ? 100689
           : slot == VQX_Slot_VQXSetInterfaceImplementationVersion    ? 100692
                                                                  : impl_location(VQX_BASE_ID, slot);
}
enum : int32_t {
    kLocRegisterClass = VQX_BASE_ID + 1,
    kLocCreateInterface = 421,
    kLocFreeInterfaceEntry = 434,
    kLocFreeInstanceEntry = 435,
    kLocFreeProperty = 437,
    kLocShutdown = 401,
    kLocHandlerRegister = VQXCriteriaMatchingHandler_BASE_ID + 1,
    kLocHandlerMethod =
        impl_location(VQXCriteriaMatchingHandler_BASE_ID, VQXCriteriaMatchingHandler_Slot_VQXInterfaceMatchCriteria),
    kLocMatchCriteria = VQXCriteriaMatchingHandler_ID_VQXInterfaceMatchCriteria,
    kLocNotifyWorker = 655,
};

struct InterfaceEntry {
    char16_t *name;
    ZULList *registrations; // object address → Registration (not owned here)
    ZULList *regListeners;  // listener address → EventListenerEntry, lowest order first
    ZULList *ifListeners;   // interface listeners for this name, in registration order
};

struct Registration {
    VQSObject object;
    char16_t *name;
    uint32_t version;
    uint32_t minVersion;
    uint32_t flags;
    char16_t **criteria;
    int32_t count;
    uint32_t implVersion;
    VQSObject handler;
    ZULList *properties;
    ZULList *spare;
    // Set when the registration was ended while a look-up on its thread was walking the
    // registrations (a criteria handler deregistered it from inside its call): it is no
    // longer found, and the look-up removes it once it returns.
    bool ending;
};

bool is_ending(const Registration *r) { return __atomic_load_n(&r->ending, __ATOMIC_ACQUIRE); }

const ListenerListKind kRegistryListenerList = {
    u"VQXListenerList", false, slot_loc(VQX_Slot_VQXRegisterListener), slot_loc(VQX_Slot_VQXDeregisterListener),
    slot_loc(VQX_Slot_VQXNotifyListeners), slot_loc(VQX_Slot_VQXIsListener), kLocNotifyWorker, 683};

// Records that outlive deregistration until shutdown (see free_instance_entry).
const char16_t *const kSetAside[] = {u"com.vexo.VOD", u"com.vexo.VQSProcessManager", u"com.vexo.VQS_API",
                                     u"com.vexo.vqx.VQX"};

VQSObject g_vqx = nullptr;
ZULList *g_names = nullptr;
ZULList *g_objects = nullptr;
ZULList *g_global_listeners = nullptr;
std::atomic<uint32_t> g_change{0};
int16_t g_class_registered = -1;
int16_t g_handler_registered = -1;

std::mutex g_names_mutex; // the known names, in the order their entries were made
std::vector<std::u16string> g_name_order;
std::unordered_set<std::u16string> g_name_set;
std::mutex g_objects_mutex; // the registered objects
std::unordered_set<VQSObject> g_registered;
std::mutex g_kept_mutex;
std::vector<Registration *> g_kept;

void free_strings(char16_t **strings, int32_t count) {
    if (!strings) return;
    for (int32_t i = 0; i < count; ++i) std::free(strings[i]);
    std::free(strings);
}

// Copies `count` strings (null ones stay null unless `refuseNull`); *out null for count ≤ 0.
TBStatus copy_strings(const char16_t *const *src, int32_t count, bool refuseNull, int32_t loc, char16_t ***out) {
    *out = nullptr;
    if (count <= 0) return 0;
    auto **copy = static_cast<char16_t **>(std::calloc(static_cast<size_t>(count), sizeof(char16_t *)));
    if (!copy) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!src[i]) {
            if (refuseNull) {
                TB_CORE_ERROR(8, 0, loc, kMsgNullCriterion, std::to_string(i).c_str());
                free_strings(copy, count);
                return -1;
            }
            continue;
        }
        if (!(copy[i] = cp_strdupW(src[i]))) {
            TB_CORE_NO_MEMORY(loc);
            free_strings(copy, count);
            return -1;
        }
    }
    *out = copy;
    return 0;
}

bool is_set_aside(const char16_t *name) {
    for (const char16_t *n : kSetAside)
        if (name && cp_strcmpW(name, n) == 0) return true;
    return false;
}

// The one rule of ownership for what the registry keeps (a registration's object, its
// criteria handler and property values, interface listeners and registration listeners):
// the registry holds a reference of its own from the moment it keeps the object, counted
// or not (the first reference makes an uncounted object counted, its creator's reference
// staying its creator's), and gives back that reference, never deleting, when it lets the
// object go. So whoever made the object releases it with VQSObject_ReleaseRef before or
// after the registry is done with it, and the last of the two ends it.
TBStatus hold(VQSObject o, int32_t loc) {
    if (!o) return 0;
    TBStatus st = VQS_VQSObject_AddRef(o);
    if (st != 0) TB_CORE_CALL(loc, st);
    return st;
}
TBStatus let_go(VQSObject o) { return o ? VQS_VQSObject_ReleaseRef(o) : TBStatus(0); }

void free_property_entry(ZULList *, const TBWChar *, intptr_t, intptr_t value) {
    TBStatus st = let_go(reinterpret_cast<VQSObject>(value));
    if (st != 0) TB_CORE_CALL(kLocFreeProperty, st);
}

// The list's free callback of interface listeners: gives back the list's reference.
void free_interface_listener(ZULList *, const TBWChar *, intptr_t, intptr_t value) {
    TBStatus st = let_go(reinterpret_cast<VQSObject>(value));
    if (st != 0) TB_CORE_CALL(slot_loc(VQX_Slot_VQXDeregisterInterfaceListener), st);
}

// Frees a registration entirely: its lists, criteria, name, and its references to its
// object and handler.
void free_registration(Registration *r) {
    if (r->properties) ZULDestroyList(r->properties, 0);
    if (r->spare) ZULDestroyList(r->spare, 0);
    free_strings(r->criteria, r->count);
    TBStatus st = let_go(r->object);
    if (st != 0) TB_CORE_CALL(kLocFreeInstanceEntry, st);
    std::free(r->name);
    st = let_go(r->handler);
    if (st != 0) TB_CORE_CALL(kLocFreeInstanceEntry, st);
    std::free(r);
}

// Free callback of the object index. The records of the registry itself and of the few
// objects shutdown needs last are kept (and their objects alive) until shutdown.
void free_instance_entry(ZULList *, const TBWChar *, intptr_t, intptr_t value) {
    auto *r = reinterpret_cast<Registration *>(value);
    if (!r) return;
    if (g_names && is_set_aside(r->name)) {
        std::lock_guard<std::mutex> g(g_kept_mutex);
        try {
            g_kept.push_back(r);
            return;
        } catch (const std::bad_alloc &) {
            // Cannot keep it: free it now.
        }
    }
    free_registration(r);
}

void free_interface_entry(ZULList *, const TBWChar *, intptr_t, intptr_t value) {
    auto *e = reinterpret_cast<InterfaceEntry *>(value);
    if (!e) return;
    if (e->registrations) ZULDestroyList(e->registrations, 0);
    if (e->regListeners) ZULDestroyList(e->regListeners, 0);
    if (e->ifListeners) ZULDestroyList(e->ifListeners, 0);
    std::free(e->name);
    std::free(e);
}

// The name's entry with its entry lock; made when missing and `create`. With no entry
// and no `create`, *entry is null and the status 0.
TBStatus find_entry(const char16_t *name, bool create, int32_t loc, InterfaceEntry **entry, ZULEntryLock *lock) {
    *entry = nullptr;
    *lock = nullptr;
    if (!g_names) {
        TB_CORE_ERROR(8, 0, loc, 107, nullptr);
        return -1;
    }
    std::unique_lock<std::mutex> guard(g_names_mutex);
    bool known = false;
    std::u16string alias;
    try {
        known = g_name_set.count(name) != 0;
        // A lookup also finds the entry of the name under the other company prefix;
        // a registration keeps the name as given.
        if (!known && !create) {
            alias = aliased_class_name(name);
            if (!alias.empty() && g_name_set.count(alias) != 0) {
                known = true;
                name = alias.c_str();
            }
        }
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    if (known) {
        guard.unlock();
        intptr_t value = 0;
        int16_t st = ZULGetByKey(g_names, 0, name, 0, &value, lock);
        if (st != 0) {
            TB_CORE_CALL(loc, st);
            return st;
        }
        *entry = reinterpret_cast<InterfaceEntry *>(value);
        return 0;
    }
    if (!create) return 0;
    auto *e = static_cast<InterfaceEntry *>(std::calloc(1, sizeof(InterfaceEntry)));
    if (!e || !(e->name = cp_strdupW(name))) {
        TB_CORE_NO_MEMORY(kLocCreateInterface);
        std::free(e);
        return -1;
    }
    e->registrations = ZULCreateHashW(0, nullptr, &ZULStringKeyHashW);
    e->regListeners = create_listener_list(false);
    e->ifListeners = ZULCreateW(0, &free_interface_listener);
    int16_t st = (e->registrations && e->regListeners && e->ifListeners) ? 0 : -1;
    if (st == 0) {
        try {
            g_name_order.emplace_back(name);
            g_name_set.emplace(name);
        } catch (const std::bad_alloc &) {
            TB_CORE_NO_MEMORY(kLocCreateInterface);
            st = -1;
        }
    }
    if (st == 0) st = ZULSetByKey(g_names, 0, name, 0, reinterpret_cast<intptr_t>(e), lock);
    if (st != 0) {
        TB_CORE_CALL(kLocCreateInterface, st);
        if (!g_name_order.empty() && g_name_order.back() == name) g_name_order.pop_back();
        g_name_set.erase(name);
        free_interface_entry(nullptr, nullptr, 0, reinterpret_cast<intptr_t>(e));
        return st;
    }
    *entry = e;
    return 0;
}

// The name of the method in a slot, for the texts of its records.
const char *method_name(int32_t slot) {
    for (const TBMethodName &m : VQX_MethodNames)
        if (m.slot == slot) return m.name;
    return "VQX";
}

// The object's registration with its object-index entry lock. A missing one registers
// message 500, naming the method of `slot` and its object argument, (or, with `answer150`,
// type 32 code 150) and gives -1 (or 150).
TBStatus find_record(VQSObject obj, int32_t slot, bool answer150, Registration **rec, ZULEntryLock *lock) {
    const int32_t loc = slot_loc(slot);
    *rec = nullptr;
    *lock = nullptr;
    int16_t st = g_objects ? ZULGetByKey(g_objects, 0, nullptr, reinterpret_cast<intptr_t>(obj),
                                         reinterpret_cast<intptr_t *>(rec), lock)
                           : ZUL_NO_ENTRY;
    if (st == 0 && is_ending(*rec)) {
        // Ended from inside a look-up's call: gone for everyone, removed when it returns.
        ZULReleaseEntryLock(g_objects, 0, lock);
        *rec = nullptr;
        st = ZUL_NO_ENTRY;
    }
    if (st == 0) return 0;
    if (st == ZUL_NO_ENTRY) {
        if (answer150) {
            TB_CORE_CALL(loc, ZUL_NO_ENTRY);
            return ZUL_NO_ENTRY;
        }
        const std::string why = std::string(method_name(slot)) +
                                ": the object (its second argument) is not registered: it was never registered, "
                                "or its registration has ended (deregistered already)";
        TB_CORE_ERROR(8, 0, loc, kMsgInvalidRef, why.c_str());
        return -1;
    }
    TB_CORE_CALL(loc, st);
    return st;
}

// The look-ups in progress on this thread, and the registrations ended from inside their
// calls, which the outermost look-up removes when it returns (a criteria handler or an
// interface listener may deregister its candidate, or any registration, while the look-up
// still walks the registrations and holds their records).
thread_local int t_lookups = 0;
// The registry's calls on this thread that run a program's code (see RegistryCall).
thread_local int t_registry_calls = 0;
thread_local std::vector<VQSObject> *t_deferred = nullptr;

TBStatus add_ref_if_counted(VQSObject o, int32_t loc) {
    if (!o || !is_counted(o)) return 0;
    TBStatus st = VQS_VQSObject_AddRef(o);
    if (st != 0) TB_CORE_CALL(loc, st);
    return st;
}

// Calls a criteria handler's installed method (wide, or narrow copies for a narrow one).
TBStatus call_match_criteria(VQSObject handler, VQSObject candidate, uint32_t version,
                             const char16_t *const *criteria, int32_t count, uint32_t *score, int16_t *match,
                             int32_t loc) {
    *match = -1;
    *score = 0;
    constexpr int32_t level = VQXCriteriaMatchingHandler_LEVEL;
    constexpr int32_t slot = VQXCriteriaMatchingHandler_Slot_VQXInterfaceMatchCriteria;
    VQSProc proc = method_slot(handler, level, slot, kCriteriaHandlerVersion);
    if (!proc) {
        TB_CORE_ERROR(8, 0, loc, 749, nullptr);
        return -1;
    }
    TBStatus st;
    if (VQSObject_IsMultibyte(handler, level, slot) == 0) {
        st = reinterpret_cast<VQXCriteriaMatchingHandler_VQXInterfaceMatchCriteria_SlotW>(proc)(handler, candidate, version, 0, criteria, count,
                                                                    score, match);
    } else {
        std::vector<std::string> copies;
        std::vector<const char *> ptrs;
        try {
            for (int32_t i = 0; i < count; ++i)
                copies.push_back(criteria[i] ? platform::utf16_to_utf8(criteria[i]) : std::string());
            for (int32_t i = 0; i < count; ++i) ptrs.push_back(criteria[i] ? copies[i].c_str() : nullptr);
        } catch (const std::bad_alloc &) {
            TB_CORE_NO_MEMORY(loc);
            return -1;
        }
        st = reinterpret_cast<VQXCriteriaMatchingHandler_VQXInterfaceMatchCriteria_SlotA>(proc)(handler, candidate, version, 0,
                                                                    count > 0 ? ptrs.data() : nullptr, count, score,
                                                                    match);
    }
    if (st != 0) {
        TB_CORE_CALL(kLocMatchCriteria, st);
        return -1;
    }
    return 0;
}

// The best answer of a lookup so far. It holds a reference on a counted object from the
// moment it is offered, taken while the registration (or the listener's answer) still
// keeps the object, so that a deregistration and release by another thread cannot end
// the object before the caller gets it.
struct Candidate {
    uint32_t version = 0;
    uint32_t score = 0;
    VQSObject object = nullptr;
    bool fromRegistration = false; // offered by a registration, not by an interface listener
    Candidate() = default;
    Candidate(const Candidate &) = delete;
    Candidate &operator=(const Candidate &) = delete;
    ~Candidate() { release_or_delete_counted(object); }
    // 0, or the failure of the reference (then the offer does not count).
    TBStatus offer(uint32_t v, uint32_t s, VQSObject o, int32_t loc, bool registration = false) {
        if (!(v > version || (v == version && s > score))) return 0;
        if (o && is_counted(o)) {
            TBStatus st = VQS_VQSObject_AddRef(o);
            if (st != 0) {
                TB_CORE_CALL(loc, st);
                return st;
            }
        }
        release_or_delete_counted(object);
        version = v;
        score = s;
        object = o;
        fromRegistration = registration;
        return 0;
    }
    // Hands the object and its reference to the caller.
    VQSObject take() {
        VQSObject o = object;
        object = nullptr;
        return o;
    }

private:
    static void release_or_delete_counted(VQSObject o) {
        if (o && is_counted(o)) VQS_VQSObject_ReleaseRef(o);
    }
};

// Removals from the interface listener lists so far: a look-up that asks a list's listeners
// looks for one again only when a removal was made since it read the list.
std::atomic<uint32_t> g_listener_removals{0};

// The interface listeners of a list as they stand, each with a reference of the look-up's
// own: a listener's call may remove it or any other listener (the list then gives its own
// reference back at once), and the look-up still holds those it has yet to ask or is asking.
// A few are kept in place, more on the heap.
class ListedListeners {
public:
    ListedListeners() = default;
    ListedListeners(const ListedListeners &) = delete;
    ListedListeners &operator=(const ListedListeners &) = delete;
    ~ListedListeners() {
        for (size_t i = 0; i < size_; ++i) VQS_VQSObject_ReleaseRef(at(i));
    }
    size_t size() const { return size_; }
    VQSObject at(size_t i) const { return i < kFew ? few_[i] : more_[i - kFew]; }
    // Takes a reference of its own to the listener (false without room).
    bool add(VQSObject listener) {
        try {
            if (size_ >= kFew) more_.push_back(listener);
        } catch (const std::bad_alloc &) {
            return false;
        }
        if (size_ < kFew) few_[size_] = listener;
        if (!VQSObject_AddRefIfLive(listener)) {
            // Its end has begun (its last reference is being given back by another thread).
            if (size_ >= kFew) more_.pop_back();
            return true;
        }
        ++size_;
        return true;
    }

private:
    static constexpr size_t kFew = 8; // most names have a listener or two, none many
    VQSObject few_[kFew] = {};
    std::vector<VQSObject> more_;
    size_t size_ = 0;
};

TBStatus list_listeners(ZULList *list, int32_t loc, ListedListeners &out) {
    int16_t st = ZULLockOrder(list, 0);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        return st;
    }
    int32_t size = 0;
    TBStatus result = ZULGetSize(list, 0, &size);
    for (int32_t i = 0; result == 0 && i < size; ++i) {
        intptr_t value = 0;
        ZULEntryLock lock = nullptr;
        if ((result = ZULGet(list, 0, i, &value, &lock)) != 0) break;
        // Referenced while the entry is locked, so that its removal cannot end it first.
        if (!out.add(reinterpret_cast<VQSObject>(value))) {
            TB_CORE_NO_MEMORY(loc);
            result = -1;
        }
        ZULReleaseEntryLock(list, 0, &lock);
    }
    ZULUnlockOrder(list, 0);
    if (result != 0) TB_CORE_CALL(loc, result);
    return result;
}

// Whether the listener is still in the list (a call of this look-up may have removed it).
bool still_listed(ZULList *list, VQSObject listener) {
    if (ZULLockOrder(list, 0) != 0) return false;
    int32_t size = 0;
    bool found = false;
    if (ZULGetSize(list, 0, &size) == 0) {
        for (int32_t i = 0; !found && i < size; ++i) {
            intptr_t value = 0;
            ZULEntryLock lock = nullptr;
            if (ZULGet(list, 0, i, &value, &lock) != 0) break;
            found = reinterpret_cast<VQSObject>(value) == listener;
            ZULReleaseEntryLock(list, 0, &lock);
        }
    }
    ZULUnlockOrder(list, 0);
    return found;
}

// Asks every interface listener of a list, in list order, and lets the answers compete.
// The list is read once, before the first is asked, and no lock of it is held while a
// listener runs: a listener removed by an earlier one's call (or by its own) is not asked
// again, and the others are all asked, so a removal inside the look-up never ends it.
TBStatus ask_listeners(ZULList *list, const char16_t *name, uint32_t version, const char16_t *const *criteria,
                       int32_t count, Candidate &full, Candidate &partial, int32_t loc) {
    ListedListeners listeners;
    const uint32_t removals = g_listener_removals.load(std::memory_order_acquire);
    TBStatus result = list_listeners(list, loc, listeners);
    for (size_t i = 0; result == 0 && i < listeners.size(); ++i) {
        VQSObject listener = listeners.at(i);
        if (g_listener_removals.load(std::memory_order_acquire) != removals && !still_listed(list, listener)) continue;
        VQSObject obj = nullptr;
        uint32_t objVersion = 0, score = 0;
        int16_t match = -1;
        result = call_ask_for_interface(listener, name, version, criteria, count, &obj, &objVersion, &score, &match,
                                        loc);
        // An answer that cannot serve the requested version does not compete.
        if (result == 0 && obj && objVersion >= version) {
            if (match == kMatchFull) result = full.offer(objVersion, score, obj, loc);
            else if (match == kMatchPartial) result = partial.offer(objVersion, score, obj, loc);
        }
    }
    if (result != 0) TB_CORE_CALL(loc, result);
    return result;
}

bool valid_array(const void *array, int32_t count) { return array ? count != 0 : count <= 0; }

// Walks an interface's registrations in list order; `visit` sees each record while the
// name entry's lock (held by the caller) and the record's own entry lock keep it filed.
// A non-zero status from `visit` ends the walk and is returned. A failed step is
// reported and returned; running out of memory in `visit` is reported and returns -1.
template <class Visit>
TBStatus each_registration(ZULList *registrations, int32_t loc, Visit visit) {
    bool stepFailed = false;
    TBStatus st;
    try {
        st = ZULForEach(registrations, ZULWalk::Forward, &stepFailed, [&](const TBWChar *, intptr_t, intptr_t value) {
            return visit(reinterpret_cast<Registration *>(value));
        });
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    if (stepFailed) TB_CORE_CALL(loc, st);
    return st;
}

} // namespace

bool registry_call_in_progress() { return t_registry_calls > 0; }
RegistryCall::RegistryCall() { ++t_registry_calls; }
RegistryCall::~RegistryCall() { --t_registry_calls; }

bool match_wildcards(const char16_t *pattern, const char16_t *text) {
    if (!pattern || !text) return pattern == text;
    return tb::platform::wildcard_match(pattern, text, tb::platform::WildcardRules(), tb::platform::SameCharacter()) !=
           tb::platform::kNoWildcardMatch;
}

// ---- criteria handler class ----

TBStatus VQS_VQXCriteriaMatchingHandler_VQXInterfaceMatchCriteria(VQSObject handler, VQSObject, uint32_t, uint32_t,
                                                                  const char *const *, int32_t, uint32_t *score,
                                                                  int16_t *match) {
    if (score) *score = 0;
    if (match) *match = 0;
    if (!handler || !match) {
        TB_CORE_INVALID(kLocHandlerMethod);
        return -1;
    }
    TB_CORE_ERROR(8, 0, kLocHandlerMethod, kMsgUnimplemented, nullptr);
    return -1;
}

namespace {
TBStatus register_handler_class() {
    if (g_handler_registered == 0) return 0;
    VQXCriteriaMatchingHandler_EPV own{};
    VQXCriteriaMatchingHandler_InitTable(as_epv(own), VQXCriteriaMatchingHandler_VERSION);
    own.VQXInterfaceMatchCriteria = &tb::core::VQS_VQXCriteriaMatchingHandler_VQXInterfaceMatchCriteria;
    TBStatus st = register_generated_class(
        kCriteriaHandlerClass, VQXCriteriaMatchingHandler_VERSION, VQXCriteriaMatchingHandler_MIN_VERSION,
        kGenericInterfaceClass, kGenericInterfaceVersion, 0, {nullptr, nullptr, as_epv(own)},
        VQXCriteriaMatchingHandler_MethodNames,
        static_cast<int32_t>(std::size(VQXCriteriaMatchingHandler_MethodNames)));
    if (st != 0) {
        TB_CORE_CALL(kLocHandlerRegister, st);
        return st;
    }
    g_handler_registered = 0;
    return 0;
}
} // namespace

TBStatus register_registry_classes() {
    TBStatus st = VQS_GenericInterface_RegisterClass();
    if (st == 0) st = VQS_VQSUserData_RegisterClass();
    if (st == 0) st = register_event_classes();
    if (st == 0) st = register_handler_class();
    return st;
}

void reset_registry_classes() {
    g_class_registered = g_handler_registered = -1;
    reset_generic_class();
    reset_typedvalue_class();
    reset_event_classes();
}

VQSObject VQS_VQX_RegisterClass() {
    if (g_class_registered != 0) {
#define TB_VQX_SLOT(m) wide_slot<VQX_##m##_SlotA, VQX_##m##_SlotW>(&tb::core::m)
        // The registry takes wide strings in every slot (the class declares its slots wide).
        // The folder scan stays empty here: the extension loader installs it.
        VQX_EPV own{};
        VQX_InitTable(as_epv(own), VQX_VERSION);
        own.VQXRegisterInterface = TB_VQX_SLOT(VQXRegisterInterface);
        own.VQXDeregisterInterface = TB_VQX_SLOT(VQXDeregisterInterface);
        own.VQXRegisterInterfaceListener = TB_VQX_SLOT(VQXRegisterInterfaceListener);
        own.VQXDeregisterInterfaceListener = TB_VQX_SLOT(VQXDeregisterInterfaceListener);
        own.VQXLookupInterface = TB_VQX_SLOT(VQXLookupInterface);
        own.VQXGetInterfaceNameList = TB_VQX_SLOT(VQXGetInterfaceNameList);
        own.VQXGetInterfaceInstances = TB_VQX_SLOT(VQXGetInterfaceInstances);
        own.VQXSetInterfaceProperty = TB_VQX_SLOT(VQXSetInterfaceProperty);
        own.VQXGetInterfaceProperty = TB_VQX_SLOT(VQXGetInterfaceProperty);
        own.VQXGetInterfaceName = TB_VQX_SLOT(VQXGetInterfaceName);
        own.VQXGetInterfaceVersion = TB_VQX_SLOT(VQXGetInterfaceVersion);
        own.VQXGetMinInterfaceVersion = TB_VQX_SLOT(VQXGetMinInterfaceVersion);
        own.VQXGetInterfaceFlags = TB_VQX_SLOT(VQXGetInterfaceFlags);
        own.VQXGetInterfaceCriteriaList = TB_VQX_SLOT(VQXGetInterfaceCriteriaList);
        own.VQXGetInterfaceCriteriaHandler = TB_VQX_SLOT(VQXGetInterfaceCriteriaHandler);
        own.VQXSetInterfaceName = TB_VQX_SLOT(VQXSetInterfaceName);
        own.VQXSetInterfaceVersion = TB_VQX_SLOT(VQXSetInterfaceVersion);
        own.VQXSetMinInterfaceVersion = TB_VQX_SLOT(VQXSetMinInterfaceVersion);
        own.VQXSetInterfaceFlags = TB_VQX_SLOT(VQXSetInterfaceFlags);
        own.VQXSetInterfaceCriteriaList = TB_VQX_SLOT(VQXSetInterfaceCriteriaList);
        own.VQXSetInterfaceCriteriaHandler = TB_VQX_SLOT(VQXSetInterfaceCriteriaHandler);
        own.VQXGetInterfaceListeners = TB_VQX_SLOT(VQXGetInterfaceListeners);
        own.VQXRegisterListener = TB_VQX_SLOT(VQXRegisterListener);
        own.VQXDeregisterListener = TB_VQX_SLOT(VQXDeregisterListener);
        own.VQXNotifyListeners = TB_VQX_SLOT(VQXNotifyListeners);
        own.VQXGetInterfaceImplementationVersion = TB_VQX_SLOT(VQXGetInterfaceImplementationVersion);
        own.VQXSetInterfaceImplementationVersion = TB_VQX_SLOT(VQXSetInterfaceImplementationVersion);
        own.VQXIsListener = TB_VQX_SLOT(VQXIsListener);
        own.VQXGetRegisteredInterfaceInstanceChangeSeed = TB_VQX_SLOT(VQXGetRegisteredInterfaceInstanceChangeSeed);
        own.VQXRegisterListenerForRegistration = TB_VQX_SLOT(VQXRegisterListenerForRegistration);
        own.VQXDeregisterListenerForRegistration = TB_VQX_SLOT(VQXDeregisterListenerForRegistration);
        own.VQXNotifyListenersOfRegistration = TB_VQX_SLOT(VQXNotifyListenersOfRegistration);
        own.VQXIsListenerForRegistration = TB_VQX_SLOT(VQXIsListenerForRegistration);
#undef TB_VQX_SLOT
        TBStatus st = register_generated_class(kRegistryClass, VQX_VERSION, VQX_MIN_VERSION, kRootClassName,
                                               kRootVersion, VQS_CLASS_OWN_WIDE, {nullptr, as_epv(own)},
                                               VQX_MethodNames, static_cast<int32_t>(std::size(VQX_MethodNames)));
        if (st != 0) {
            TB_CORE_CALL(kLocRegisterClass, st);
            return nullptr;
        }
        g_class_registered = 0;
    }
    VQSObject vqx = VQSObject_AllocateObjectImpl(kRegistryClass, kRegistryVersion, 0, 0);
    if (!vqx) TB_CORE_CALL(kLocRegisterClass, 0);
    return vqx;
}

VQSObject VQXGetGlobalVQX() { return g_vqx; }

TBStatus VQXInitialize() {
    if (g_vqx) return 0;
    g_names = ZULCreateHashW(0, &free_interface_entry, &ZULStringKeyHashW);
    g_objects = ZULCreateHashW(0, &free_instance_entry, &ZULStringKeyHashW);
    g_global_listeners = ZULCreateW(0, &free_interface_listener);
    VQSObject vqx = (g_names && g_objects && g_global_listeners) ? VQS_VQX_RegisterClass() : nullptr;
    if (!vqx) {
        TB_CORE_CALL(kLocShutdown, -1);
        VQXShutdown();
        return -1;
    }
    g_vqx = vqx;
    TBStatus st = VQXRegisterInterface(vqx, vqx, kRegistryClass, kRegistryVersion, kRegistryMinVersion,
                                       kRegistryMinVersion, 0, nullptr, 0, nullptr);
    // From here the registry object lives by its registration's reference alone.
    VQS_VQSObject_ReleaseRef(vqx);
    if (st != 0) {
        TB_CORE_CALL(kLocShutdown, st);
        g_vqx = nullptr;
    }
    return st;
}

TBStatus VQXShutdown() {
    TBStatus result = 0;
    if (g_objects) {
        // Free every registration's properties and object first, newest first, keeping the
        // ones shutdown needs last.
        bool stepFailed = false;
        int16_t st = ZULForEach(g_objects, ZULWalk::Backward, &stepFailed, [](const TBWChar *, intptr_t, intptr_t value) {
            ++g_change;
            auto *r = reinterpret_cast<Registration *>(value);
            if (r && !is_set_aside(r->name)) {
                if (r->properties) ZULDestroyList(r->properties, 0);
                r->properties = nullptr;
                TBStatus rs = let_go(r->object);
                if (rs != 0) TB_CORE_CALL(kLocShutdown, rs);
                r->object = nullptr;
            }
            return int16_t(0);
        });
        if (stepFailed) {
            TB_CORE_CALL(kLocShutdown, st);
            result = st;
        }
        ZULDestroyList(g_objects, 0); // set-aside records move to g_kept
        g_objects = nullptr;
    }
    if (g_names) ZULDestroyList(g_names, 0);
    g_names = nullptr;
    if (g_global_listeners) ZULDestroyList(g_global_listeners, 0);
    g_global_listeners = nullptr;
    {
        std::lock_guard<std::mutex> g(g_names_mutex);
        g_name_order.clear();
        g_name_set.clear();
    }
    {
        std::lock_guard<std::mutex> g(g_objects_mutex);
        g_registered.clear();
    }
    std::vector<Registration *> kept;
    {
        std::lock_guard<std::mutex> g(g_kept_mutex);
        kept.swap(g_kept);
    }
    // The process manager and the like before the registry itself, which goes last.
    for (const char16_t *name : kSetAside)
        for (Registration *&r : kept)
            if (r && cp_strcmpW(r->name, name) == 0) {
                if (r->object == g_vqx) g_vqx = nullptr;
                free_registration(r);
                r = nullptr;
            }
    for (Registration *r : kept)
        if (r) free_registration(r);
    g_vqx = nullptr;
    TBStatus st = VQSObject_Shutdown();
    reset_registry_classes();
    return result != 0 ? result : st;
}

// ---- registrations ----

namespace {
TBStatus withdraw(VQSObject obj, int32_t loc);

// Whether obj holds a registration that has not ended.
bool registration_stands(VQSObject obj) {
    Registration *r = nullptr;
    ZULEntryLock lock = nullptr;
    if (!g_objects || ZULGetByKey(g_objects, 0, nullptr, reinterpret_cast<intptr_t>(obj),
                                  reinterpret_cast<intptr_t *>(&r), &lock) != 0)
        return false;
    const bool stands = r && !is_ending(r);
    ZULReleaseEntryLock(g_objects, 0, &lock);
    return stands;
}
} // namespace

TBStatus VQXRegisterInterface(VQSObject vqx, VQSObject obj, const char16_t *name, uint32_t version,
                              uint32_t minVersion, uint32_t implVersion, uint32_t flags,
                              const char16_t *const *criteria, int32_t count, VQSObject handler) {
    const int32_t loc = slot_loc(VQX_Slot_VQXRegisterInterface);
    if (!vqx || !obj || !name || !version || !minVersion || (!criteria && count > 0) || !g_objects) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, TB_MSG_INVALID_PARAMETERS,
                      !vqx       ? "VQXRegisterInterface: the registry (its first argument) is null"
                      : !obj     ? "VQXRegisterInterface: the object (its second argument) is null"
                      : !name    ? "VQXRegisterInterface: the interface name (its third argument) is null"
                      : !version ? "VQXRegisterInterface: the version (its fourth argument) is 0"
                      : !minVersion
                          ? "VQXRegisterInterface: the lowest version (its fifth argument) is 0"
                      : !g_objects ? "VQXRegisterInterface: the registry is not started"
                                   : "VQXRegisterInterface: the criteria (its eighth argument) are null, "
                                     "but their count (its ninth argument) is above 0");
        return -1;
    }
    // An object holds one registration: a second one would replace the record that the
    // name's entry still refers to.
    {
        std::lock_guard<std::mutex> g(g_objects_mutex);
        try {
            if (!g_registered.insert(obj).second) {
                const bool ending = t_deferred && std::find(t_deferred->begin(), t_deferred->end(), obj) !=
                                                      t_deferred->end(); // ended inside a look-up's call
                TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, TB_MSG_INVALID_PARAMETERS,
                              ending ? "VQXRegisterInterface: the object (its second argument) was deregistered "
                                       "inside a look-up that has not returned yet; its registration ends when "
                                       "the look-up returns (register it again after that)"
                                     : "VQXRegisterInterface: the object (its second argument) is registered "
                                       "already; an object holds one registration (deregister it first)");
                return -1;
            }
        } catch (const std::bad_alloc &) {
            TB_CORE_NO_MEMORY(loc);
            return -1;
        }
    }
    auto unregister = [&] {
        std::lock_guard<std::mutex> g(g_objects_mutex);
        g_registered.erase(obj);
    };
    auto *r = static_cast<Registration *>(std::calloc(1, sizeof(Registration)));
    if (!r || !(r->name = cp_strdupW(name))) {
        TB_CORE_NO_MEMORY(loc);
        std::free(r);
        unregister();
        return -1;
    }
    ++g_change;
    r->version = version;
    r->minVersion = minVersion;
    r->flags = flags;
    r->implVersion = implVersion;
    // The registration holds its own reference to the object and the handler, counted or
    // not (see hold); the caller's stay the caller's, before and after the registration.
    auto undo = [&](TBStatus status) {
        // An abandoned registration gives back the references it took.
        free_registration(r);
        unregister();
        return status;
    };
    TBStatus st = hold(obj, loc);
    if (st != 0) return undo(st);
    r->object = obj;
    if ((st = hold(handler, loc)) != 0) return undo(st);
    r->handler = handler;
    if ((st = copy_strings(criteria, count, true, loc, &r->criteria)) != 0) return undo(st);
    r->count = count > 0 ? count : 0;
    r->properties = ZULCreateHashW(0, &free_property_entry, &ZULStringKeyHashW);
    r->spare = ZULCreateW(0, nullptr);
    if (!r->properties || !r->spare) {
        TB_CORE_CALL(loc, -1);
        return undo(-1);
    }
    InterfaceEntry *entry = nullptr;
    ZULEntryLock lock = nullptr;
    if ((st = find_entry(name, true, loc, &entry, &lock)) != 0) return undo(st);
    const intptr_t key = reinterpret_cast<intptr_t>(obj);
    st = ZULSetByKey(entry->registrations, 0, nullptr, key, reinterpret_cast<intptr_t>(r), nullptr);
    if (st == 0) {
        st = ZULSetByKey(g_objects, 0, nullptr, key, reinterpret_cast<intptr_t>(r), nullptr);
        if (st != 0) ZULDestroyWithNoFreeByKey(entry->registrations, 0, nullptr, key);
    }
    ZULReleaseEntryLock(g_names, 0, &lock);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        return undo(st);
    }
    // A registration stands when it answers 0 and is undone when it answers -1: a
    // registration listener that fails withdraws it again (the caller, told -1, treats its
    // objects as not registered).
    if ((st = VQXNotifyListenersOfRegistration(vqx, obj, name)) == 0) {
        // A listener told of the registration may have ended it inside its call: then it does
        // not stand, and the caller is told so (one ended and made again stands).
        if (registration_stands(obj)) return 0;
        const std::string ended = "VQXRegisterInterface: a listener of registrations under \"" +
                                  platform::utf16_to_utf8(name) +
                                  "\" deregistered the object (its second argument) inside its call; the "
                                  "registration does not stand";
        TB_CORE_ERROR(TB_ERRKIND_CALL, 0, loc, TB_MSG_CALL_FAILED, ended.c_str());
        return -1;
    }
    const std::string why = "VQXRegisterInterface: a listener of registrations under \"" +
                            platform::utf16_to_utf8(name) + "\" failed (status " + std::to_string(st) +
                            "); the registration is withdrawn";
    TB_CORE_ERROR(TB_ERRKIND_CALL, st, loc, TB_MSG_CALL_FAILED, why.c_str());
    if (withdraw(obj, loc) != 0) TB_CORE_CALL(loc, -1);
    return -1;
}

namespace {
// Finds obj's registration and holds its lock in the object index. With `missingIsError` a
// registration that is not there is refused as the deregistration's own; without it, one that
// is no longer there (a listener ended it), or with `endingIsGone` one already ending, answers
// 0 with `*r` null and no lock held.
TBStatus locked_record(VQSObject obj, int32_t loc, bool missingIsError, bool endingIsGone, Registration **r,
                       ZULEntryLock *olock) {
    *r = nullptr;
    if (missingIsError) return find_record(obj, VQX_Slot_VQXDeregisterInterface, false, r, olock);
    const TBStatus st = g_objects ? ZULGetByKey(g_objects, 0, nullptr, reinterpret_cast<intptr_t>(obj),
                                                reinterpret_cast<intptr_t *>(r), olock)
                                  : ZUL_NO_ENTRY;
    if (st != 0) {
        *r = nullptr;
        if (st == ZUL_NO_ENTRY) return 0;
        TB_CORE_CALL(loc, st);
        return st;
    }
    if (endingIsGone && is_ending(*r)) {
        ZULReleaseEntryLock(g_objects, 0, olock);
        *r = nullptr;
    }
    return 0;
}

// Ends obj's registration now: takes it out of its name's entry and the object index,
// which frees it. A registration that is no longer there (a listener ended it) is 0.
TBStatus remove_registration(VQSObject obj, int32_t loc, bool missingIsError) {
    Registration *r = nullptr;
    ZULEntryLock olock = nullptr;
    TBStatus st = locked_record(obj, loc, missingIsError, false, &r, &olock);
    if (st != 0 || !r) return st;
    InterfaceEntry *entry = nullptr;
    ZULEntryLock nlock = nullptr;
    st = find_entry(r->name, false, loc, &entry, &nlock);
    if (st == 0 && !entry) st = ZUL_NO_ENTRY;
    if (st != 0) {
        // Renamed to a name without an entry: the registration stays.
        ZULReleaseEntryLock(g_objects, 0, &olock);
        TB_CORE_CALL(loc, st);
        return st;
    }
    // A registration renamed to a name whose entry does not file it stays, as one whose
    // new name has no entry: freeing it would leave its old entry pointing at freed memory.
    st = ZULDestroyWithNoFreeByKey(entry->registrations, 0, nullptr, reinterpret_cast<intptr_t>(obj));
    ZULReleaseEntryLock(g_names, 0, &nlock);
    ZULReleaseEntryLock(g_objects, 0, &olock);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        return st;
    }
    {
        std::lock_guard<std::mutex> g(g_objects_mutex);
        g_registered.erase(obj);
    }
    st = ZULDestroyByKey(g_objects, 0, nullptr, reinterpret_cast<intptr_t>(obj));
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        return st;
    }
    return 0;
}


// The removals asked for inside this thread's look-ups, once the outermost has returned.
void end_deferred(int32_t loc) {
    if (t_lookups != 0 || !t_deferred) return;
    std::vector<VQSObject> *deferred = t_deferred;
    t_deferred = nullptr;
    for (VQSObject obj : *deferred) {
        // The record is found by itself here (find_record no longer answers for it).
        Registration *r = nullptr;
        ZULEntryLock olock = nullptr;
        if (g_objects && ZULGetByKey(g_objects, 0, nullptr, reinterpret_cast<intptr_t>(obj),
                                     reinterpret_cast<intptr_t *>(&r), &olock) == 0) {
            __atomic_store_n(&r->ending, false, __ATOMIC_RELEASE);
            ZULReleaseEntryLock(g_objects, 0, &olock);
            if (remove_registration(obj, loc, false) != 0) TB_CORE_CALL(loc, -1);
        }
    }
    delete deferred;
}

// Counts a look-up in progress on this thread for as long as it lives.
struct LookupInProgress {
    int32_t loc;
    explicit LookupInProgress(int32_t l) : loc(l) { ++t_lookups; }
    ~LookupInProgress() {
        --t_lookups;
        end_deferred(loc);
    }
    LookupInProgress(const LookupInProgress &) = delete;
    LookupInProgress &operator=(const LookupInProgress &) = delete;
};
} // namespace

namespace {
// Ends obj's registration. Inside a look-up's call (a criteria handler's or an interface
// listener's) the look-up may still hold the record, so the registration ends for everyone
// now and is removed when the look-up returns, as an idle callback that removes itself.
// Without `missingIsError` a registration that is no longer there is 0.
TBStatus end_registration(VQSObject obj, int32_t loc, bool missingIsError) {
    ++g_change;
    if (t_lookups == 0) return remove_registration(obj, loc, missingIsError);
    Registration *r = nullptr;
    ZULEntryLock olock = nullptr;
    const TBStatus st = locked_record(obj, loc, missingIsError, true, &r, &olock);
    if (st != 0 || !r) return st;
    try {
        if (!t_deferred) t_deferred = new std::vector<VQSObject>;
        t_deferred->push_back(obj);
    } catch (const std::bad_alloc &) {
        ZULReleaseEntryLock(g_objects, 0, &olock);
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    __atomic_store_n(&r->ending, true, __ATOMIC_RELEASE);
    ZULReleaseEntryLock(g_objects, 0, &olock);
    return 0;
}

TBStatus withdraw(VQSObject obj, int32_t loc) { return end_registration(obj, loc, false); }
} // namespace

TBStatus VQXDeregisterInterface(VQSObject vqx, VQSObject obj) {
    const int32_t loc = slot_loc(VQX_Slot_VQXDeregisterInterface);
    if (!vqx || !obj) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    return end_registration(obj, loc, true);
}

namespace {
// One pass of a look-up: the registrations of the name, its interface listeners, then the
// global ones, each answer competing for the full or the partial candidate.
TBStatus lookup_pass(const char16_t *name, uint32_t version, const char16_t *const *criteria, int32_t count,
                     Candidate &full, Candidate &partial, int32_t loc) {
    InterfaceEntry *entry = nullptr;
    ZULEntryLock nlock = nullptr;
    TBStatus st = find_entry(name, false, loc, &entry, &nlock);
    if (st != 0) return st;
    if (entry) {
        st = each_registration(entry->registrations, loc, [&](Registration *r) -> TBStatus {
            if (is_ending(r)) return 0;
            if (r->minVersion > version || version > r->version) return 0;
            if (!(r->version > full.version || r->version > partial.version)) return 0;
            if (count <= 0) return full.offer(r->version, r->implVersion, r->object, loc, true);
            if (r->count > 0) {
                if (r->count != count) return 0;
                bool all = true;
                for (int32_t i = 0; all && i < count; ++i) all = match_wildcards(criteria[i], r->criteria[i]);
                return all ? full.offer(r->version, r->implVersion, r->object, loc, true) : TBStatus(0);
            }
            if (r->handler) {
                uint32_t score = 0;
                int16_t kind = -1;
                TBStatus ms = call_match_criteria(r->handler, r->object, version, criteria, count, &score, &kind, loc);
                if (ms != 0) {
                    TB_CORE_CALL(loc, ms);
                    return ms;
                }
                // A handler that ended the registration it was asked about does not offer it.
                if (is_ending(r)) return 0;
                if (kind == kMatchFull) return full.offer(r->version, score, r->object, loc, true);
                if (kind == kMatchPartial) return partial.offer(r->version, score, r->object, loc, true);
            }
            return 0;
        });
        if (st == 0) st = ask_listeners(entry->ifListeners, name, version, criteria, count, full, partial, loc);
        ZULReleaseEntryLock(g_names, 0, &nlock);
        if (st != 0) return st;
    }
    return ask_listeners(g_global_listeners, name, version, criteria, count, full, partial, loc);
}

// Whether a call of this thread's look-ups ended obj's registration.
bool ended_here(VQSObject obj) {
    return t_deferred && std::find(t_deferred->begin(), t_deferred->end(), obj) != t_deferred->end();
}
} // namespace

TBStatus VQXLookupInterface(VQSObject vqx, const char16_t *name, uint32_t version, uint32_t,
                            const char16_t *const *criteria, int32_t count, int16_t *match, VQSObject *out) {
    const int32_t loc = slot_loc(VQX_Slot_VQXLookupInterface);
    // The match out is optional: the object found is the answer, and whether it matched in
    // full or in part goes only to a caller who asks.
    if (!vqx || !name || !version || !valid_array(criteria, count) || !out) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    int16_t ignored = kMatchNone;
    if (!match) match = &ignored;
    *match = kMatchNone;
    *out = nullptr;
    RegistryCall call;                // no shutdown from inside the handlers' and listeners' calls
    LookupInProgress inProgress(loc); // ends, after the candidates, what its calls deregistered
    for (;;) {
        Candidate full, partial;
        TBStatus st = lookup_pass(name, version, criteria, count, full, partial, loc);
        if (st != 0) return st;
        Candidate &winner = full.object ? full : partial;
        if (!winner.object) return 0;
        // A registration ended by a later call of this look-up, after it had been offered, is
        // no answer: the pass is made again without it (and without every other one ended so
        // far), so the answer is the one the registrations that stand give.
        if (winner.fromRegistration && ended_here(winner.object)) continue;
        // The winner already carries the caller's reference; the other candidate's goes with it.
        *match = full.object ? kMatchFull : kMatchPartial;
        *out = winner.take();
        return 0;
    }
}

TBStatus VQXGetInterfaceNameList(VQSObject vqx, char16_t ***names, int32_t *count) {
    const int32_t loc = slot_loc(VQX_Slot_VQXGetInterfaceNameList);
    if (!vqx || !names || !count) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *names = nullptr;
    *count = 0;
    std::lock_guard<std::mutex> g(g_names_mutex);
    const size_t n = g_name_order.size();
    if (n == 0) return 0;
    auto **out = static_cast<char16_t **>(std::calloc(n, sizeof(char16_t *)));
    if (!out) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    for (size_t i = 0; i < n; ++i) {
        if (!(out[i] = cp_strdupW(g_name_order[i].c_str()))) {
            TB_CORE_NO_MEMORY(loc);
            free_strings(out, static_cast<int32_t>(i));
            return -1;
        }
    }
    *names = out;
    *count = static_cast<int32_t>(n);
    return 0;
}

TBStatus VQXGetInterfaceInstances(VQSObject vqx, const char16_t *name, uint32_t version, VQSObject **objects,
                                  int32_t *count) {
    const int32_t loc = slot_loc(VQX_Slot_VQXGetInterfaceInstances);
    if (!vqx || !name || !objects || !count) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *objects = nullptr;
    *count = 0;
    InterfaceEntry *entry = nullptr;
    ZULEntryLock nlock = nullptr;
    TBStatus st = find_entry(name, false, loc, &entry, &nlock);
    if (st != 0 || !entry) return st;
    std::vector<VQSObject> found;
    st = each_registration(entry->registrations, loc, [&](Registration *r) -> TBStatus {
        if (is_ending(r) || (version != 0 && (r->minVersion > version || version > r->version))) return 0;
        found.push_back(r->object);
        TBStatus rs = add_ref_if_counted(r->object, loc);
        if (rs != 0) found.pop_back();
        return rs;
    });
    ZULReleaseEntryLock(g_names, 0, &nlock);
    VQSObject *out = nullptr;
    if (st == 0 && !found.empty()) {
        out = static_cast<VQSObject *>(std::calloc(found.size(), sizeof(VQSObject)));
        if (!out) {
            TB_CORE_NO_MEMORY(loc);
            st = -1;
        }
    }
    if (st != 0) {
        for (VQSObject o : found)
            if (is_counted(o)) VQS_VQSObject_ReleaseRef(o);
        return st;
    }
    for (size_t i = 0; i < found.size(); ++i) out[i] = found[i];
    *objects = out;
    *count = static_cast<int32_t>(found.size());
    return 0;
}

// ---- properties ----

namespace {
TBStatus hand_out_lock(ZULList *props, ZULEntryLock *plock, VQSObject *lockOut, int32_t loc, bool *failed) {
    *failed = false;
    if (!lockOut) {
        ZULReleaseEntryLock(props, 0, plock);
        return 0;
    }
    VQSObject lock = VQXPropertyLockCreateObjectWithLock(props, 0, *plock);
    if (!lock) {
        TB_CORE_CALL(loc, 0);
        ZULReleaseEntryLock(props, 0, plock);
        *failed = true;
        return 0;
    }
    *lockOut = lock;
    return 0;
}
} // namespace

namespace {
// A property's key is a text or a number, exactly one of the two: a refusal that names the
// function and says which was wrong (false when the key is sound).
bool property_key_refused(const char *function, const char16_t *key, uint32_t numKey, int32_t loc) {
    if ((key == nullptr) != (numKey == 0)) return false;
    char text[160];
    std::snprintf(text, sizeof text,
                  key ? "%s: the name (its third argument) and the key (its fourth argument) are both given"
                      : "%s: the name (its third argument) is null, and the key (its fourth argument) is 0",
                  function);
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, TB_MSG_INVALID_PARAMETERS, text);
    return true;
}
} // namespace

TBStatus VQXSetInterfaceProperty(VQSObject vqx, VQSObject obj, const char16_t *key, uint32_t numKey,
                                 VQSObject value, VQSObject *lockOut) {
    const int32_t loc = slot_loc(VQX_Slot_VQXSetInterfaceProperty);
    if (lockOut) *lockOut = nullptr;
    if (!vqx || !obj) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    if (property_key_refused("VQXSetInterfaceProperty", key, numKey, loc)) return -1;
    Registration *r = nullptr;
    ZULEntryLock olock = nullptr;
    TBStatus st = find_record(obj, VQX_Slot_VQXSetInterfaceProperty, true, &r, &olock);
    if (st != 0) return st;
    intptr_t old = 0;
    ZULEntryLock plock = nullptr;
    int16_t gs = ZULGetByKey(r->properties, 0, key, key ? 0 : static_cast<intptr_t>(numKey), &old, &plock);
    if (gs == 0) ZULReleaseEntryLock(r->properties, 0, &plock);
    // The new value is referenced before the old one goes, so that storing the value
    // already held never frees it; an uncounted value stored again stays as it is.
    const bool same = gs == 0 && old == reinterpret_cast<intptr_t>(value);
    if (!same && (st = hold(value, loc)) != 0) {
        ZULReleaseEntryLock(g_objects, 0, &olock);
        return st;
    }
    if (same) {
        st = ZULGetByKey(r->properties, 0, key, key ? 0 : static_cast<intptr_t>(numKey), &old, &plock);
    } else {
        st = ZULSetByKey(r->properties, 0, key, key ? 0 : static_cast<intptr_t>(numKey), reinterpret_cast<intptr_t>(value), &plock);
        if (st != 0) let_go(value);
    }
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        ZULReleaseEntryLock(g_objects, 0, &olock);
        return st;
    }
    bool failed = false;
    hand_out_lock(r->properties, &plock, lockOut, loc, &failed);
    ZULReleaseEntryLock(g_objects, 0, &olock);
    return 0;
}

TBStatus VQXGetInterfaceProperty(VQSObject vqx, VQSObject obj, const char16_t *key, uint32_t numKey,
                                 VQSObject *value, VQSObject *lockOut) {
    const int32_t loc = slot_loc(VQX_Slot_VQXGetInterfaceProperty);
    if (lockOut) *lockOut = nullptr;
    if (value) *value = nullptr;
    if (!vqx || !obj || !value) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    if (property_key_refused("VQXGetInterfaceProperty", key, numKey, loc)) return -1;
    Registration *r = nullptr;
    ZULEntryLock olock = nullptr;
    TBStatus st = find_record(obj, VQX_Slot_VQXGetInterfaceProperty, true, &r, &olock);
    if (st != 0) return st;
    intptr_t found = 0;
    ZULEntryLock plock = nullptr;
    st = ZULGetByKey(r->properties, 0, key, key ? 0 : static_cast<intptr_t>(numKey), &found, &plock);
    if (st != 0) {
        if (st != ZUL_NO_ENTRY) TB_CORE_CALL(loc, st);
        ZULReleaseEntryLock(g_objects, 0, &olock);
        return st;
    }
    auto v = reinterpret_cast<VQSObject>(found);
    if ((st = add_ref_if_counted(v, loc)) != 0) {
        ZULReleaseEntryLock(r->properties, 0, &plock);
        ZULReleaseEntryLock(g_objects, 0, &olock);
        return st;
    }
    bool failed = false;
    hand_out_lock(r->properties, &plock, lockOut, loc, &failed);
    if (failed) {
        if (is_counted(v)) VQS_VQSObject_ReleaseRef(v);
        v = nullptr;
    }
    *value = v;
    ZULReleaseEntryLock(g_objects, 0, &olock);
    return 0;
}

// ---- fields ----

namespace {
// Runs `use` on obj's registration under its entry lock.
template <class Use>
TBStatus with_record(VQSObject vqx, VQSObject obj, const void *out, bool needOut, int32_t slot, Use use) {
    const int32_t loc = slot_loc(slot);
    if (!vqx || !obj || (needOut && !out)) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    Registration *r = nullptr;
    ZULEntryLock lock = nullptr;
    TBStatus st = find_record(obj, slot, false, &r, &lock);
    if (st != 0) return st;
    st = use(r, loc);
    ZULReleaseEntryLock(g_objects, 0, &lock);
    return st;
}
} // namespace

TBStatus VQXGetInterfaceName(VQSObject vqx, VQSObject obj, char16_t **name) {
    if (name) *name = nullptr;
    return with_record(vqx, obj, name, true, VQX_Slot_VQXGetInterfaceName, [&](Registration *r, int32_t loc) {
        if (!(*name = cp_strdupW(r->name))) {
            TB_CORE_NO_MEMORY(loc);
            return TBStatus(-1);
        }
        return TBStatus(0);
    });
}

#define TB_VQX_FIELD(Getter, Setter, field, getSlot, setSlot)                                               \
    TBStatus Getter(VQSObject vqx, VQSObject obj, uint32_t *value) {                                        \
        if (value) *value = 0;                                                                              \
        return with_record(vqx, obj, value, true, getSlot, [&](Registration *r, int32_t) {                  \
            *value = r->field;                                                                              \
            return TBStatus(0);                                                                             \
        });                                                                                                 \
    }                                                                                                       \
    TBStatus Setter(VQSObject vqx, VQSObject obj, uint32_t value) {                                         \
        return with_record(vqx, obj, nullptr, false, setSlot, [&](Registration *r, int32_t) {               \
            r->field = value;                                                                               \
            return TBStatus(0);                                                                             \
        });                                                                                                 \
    }

TB_VQX_FIELD(VQXGetInterfaceVersion, VQXSetInterfaceVersion, version, VQX_Slot_VQXGetInterfaceVersion,
             VQX_Slot_VQXSetInterfaceVersion)
TB_VQX_FIELD(VQXGetMinInterfaceVersion, VQXSetMinInterfaceVersion, minVersion, VQX_Slot_VQXGetMinInterfaceVersion,
             VQX_Slot_VQXSetMinInterfaceVersion)
TB_VQX_FIELD(VQXGetInterfaceFlags, VQXSetInterfaceFlags, flags, VQX_Slot_VQXGetInterfaceFlags, VQX_Slot_VQXSetInterfaceFlags)
TB_VQX_FIELD(VQXGetInterfaceImplementationVersion, VQXSetInterfaceImplementationVersion, implVersion,
             VQX_Slot_VQXGetInterfaceImplementationVersion, VQX_Slot_VQXSetInterfaceImplementationVersion)
#undef TB_VQX_FIELD

TBStatus VQXGetInterfaceCriteriaList(VQSObject vqx, VQSObject obj, char16_t ***criteria, int32_t *count) {
    if (criteria) *criteria = nullptr;
    if (count) *count = 0;
    return with_record(vqx, obj, (criteria && count) ? criteria : nullptr, true, VQX_Slot_VQXGetInterfaceCriteriaList,
                       [&](Registration *r, int32_t loc) {
                           TBStatus st = copy_strings(r->criteria, r->count, false, loc, criteria);
                           if (st == 0) *count = r->criteria ? r->count : 0;
                           return st;
                       });
}

TBStatus VQXGetInterfaceCriteriaHandler(VQSObject vqx, VQSObject obj, VQSObject *handler) {
    if (handler) *handler = nullptr;
    return with_record(vqx, obj, handler, true, VQX_Slot_VQXGetInterfaceCriteriaHandler,
                       [&](Registration *r, int32_t loc) {
                           TBStatus st = add_ref_if_counted(r->handler, loc);
                           if (st == 0) *handler = r->handler;
                           return st;
                       });
}

TBStatus VQXSetInterfaceName(VQSObject vqx, VQSObject obj, const char16_t *name) {
    return with_record(vqx, obj, name, true, VQX_Slot_VQXSetInterfaceName, [&](Registration *r, int32_t loc) {
        char16_t *copy = cp_strdupW(name);
        if (!copy) {
            TB_CORE_NO_MEMORY(loc);
            return TBStatus(-1);
        }
        std::free(r->name);
        r->name = copy;
        return TBStatus(0);
    });
}

TBStatus VQXSetInterfaceCriteriaList(VQSObject vqx, VQSObject obj, const char16_t *const *criteria, int32_t count) {
    if (!criteria && count > 0) {
        TB_CORE_INVALID(slot_loc(VQX_Slot_VQXSetInterfaceCriteriaList));
        return -1;
    }
    return with_record(vqx, obj, nullptr, false, VQX_Slot_VQXSetInterfaceCriteriaList, [&](Registration *r, int32_t loc) {
        char16_t **copy = nullptr;
        TBStatus st = copy_strings(criteria, count, false, loc, &copy);
        if (st != 0) return st;
        free_strings(r->criteria, r->count);
        r->criteria = copy;
        r->count = count > 0 ? count : 0;
        return TBStatus(0);
    });
}

TBStatus VQXSetInterfaceCriteriaHandler(VQSObject vqx, VQSObject obj, VQSObject handler) {
    return with_record(vqx, obj, nullptr, false, VQX_Slot_VQXSetInterfaceCriteriaHandler,
                       [&](Registration *r, int32_t loc) {
                           if (handler == r->handler) return TBStatus(0);
                           // The registration holds the new handler before it lets the old one go.
                           TBStatus st = hold(handler, loc);
                           if (st != 0) return st;
                           VQSObject old = r->handler;
                           r->handler = handler;
                           st = let_go(old);
                           if (st != 0) TB_CORE_CALL(loc, st);
                           return st;
                       });
}

// ---- interface listeners ----

TBStatus VQXRegisterInterfaceListener(VQSObject vqx, const char16_t *name, uint32_t, VQSObject listener) {
    const int32_t loc = slot_loc(VQX_Slot_VQXRegisterInterfaceListener);
    if (!vqx || !listener || !g_global_listeners) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    TBStatus st = hold(listener, loc);
    if (st != 0) return st;
    ZULList *list = g_global_listeners;
    InterfaceEntry *entry = nullptr;
    ZULEntryLock nlock = nullptr;
    if (name) {
        if ((st = find_entry(name, true, loc, &entry, &nlock)) != 0) {
            let_go(listener);
            return st;
        }
        list = entry->ifListeners;
    }
    ZULEntryLock lock = nullptr;
    st = ZULAppend(list, 0, reinterpret_cast<intptr_t>(listener), &lock);
    if (st == 0) ZULReleaseEntryLock(list, 0, &lock);
    if (entry) ZULReleaseEntryLock(g_names, 0, &nlock);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        let_go(listener);
    }
    return st;
}

TBStatus VQXDeregisterInterfaceListener(VQSObject vqx, const char16_t *name, VQSObject listener) {
    const int32_t loc = slot_loc(VQX_Slot_VQXDeregisterInterfaceListener);
    if (!vqx || !listener || !g_global_listeners) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    ZULList *list = g_global_listeners;
    InterfaceEntry *entry = nullptr;
    ZULEntryLock nlock = nullptr;
    TBStatus st = 0;
    if (name) {
        if ((st = find_entry(name, false, loc, &entry, &nlock)) != 0 || !entry) return st;
        list = entry->ifListeners;
    }
    if ((st = ZULLockOrder(list, 0)) == 0) {
        int32_t size = 0;
        st = ZULGetSize(list, 0, &size);
        for (int32_t i = 0; st == 0 && i < size; ++i) {
            intptr_t value = 0;
            ZULEntryLock lock = nullptr;
            if ((st = ZULGet(list, 0, i, &value, &lock)) != 0) break;
            int32_t eq = -1;
            st = VQS_VQSObject_Equals(listener, reinterpret_cast<VQSObject>(value), &eq);
            ZULReleaseEntryLock(list, 0, &lock);
            if (st != 0) break;
            if (eq == 0) {
                st = ZULDestroy(list, 0, i);
                // A look-up asking this list's listeners (inside this call, or on another
                // thread) looks for the rest again before it asks each.
                g_listener_removals.fetch_add(1, std::memory_order_acq_rel);
                break;
            }
        }
        ZULUnlockOrder(list, 0);
    }
    if (entry) ZULReleaseEntryLock(g_names, 0, &nlock);
    if (st != 0) TB_CORE_CALL(loc, st);
    return st;
}

TBStatus VQXGetInterfaceListeners(VQSObject vqx, const char16_t *name, VQSObject **listeners, int32_t *count) {
    const int32_t loc = slot_loc(VQX_Slot_VQXGetInterfaceListeners);
    if (!vqx || !listeners || !count || !g_global_listeners) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *listeners = nullptr;
    *count = 0;
    ZULList *list = g_global_listeners;
    InterfaceEntry *entry = nullptr;
    ZULEntryLock nlock = nullptr;
    TBStatus st = 0;
    if (name) {
        if ((st = find_entry(name, false, loc, &entry, &nlock)) != 0 || !entry) return st;
        list = entry->ifListeners;
    }
    VQSObject *out = nullptr;
    int32_t size = 0, got = 0;
    if ((st = ZULLockOrder(list, 0)) == 0) {
        st = ZULGetSize(list, 0, &size);
        if (st == 0 && size > 0 && !(out = static_cast<VQSObject *>(std::calloc(size_t(size), sizeof(VQSObject))))) {
            TB_CORE_NO_MEMORY(loc);
            st = -1;
        }
        for (; st == 0 && got < size; ++got) {
            intptr_t value = 0;
            ZULEntryLock lock = nullptr;
            if ((st = ZULGet(list, 0, got, &value, &lock)) != 0) break;
            // Referenced while the entry is locked, so that its removal cannot end it first.
            st = add_ref_if_counted(reinterpret_cast<VQSObject>(value), loc);
            ZULReleaseEntryLock(list, 0, &lock);
            if (st != 0) break;
            out[got] = reinterpret_cast<VQSObject>(value);
        }
        ZULUnlockOrder(list, 0);
    }
    if (entry) ZULReleaseEntryLock(g_names, 0, &nlock);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        VQSObject_ReleaseRefList(out, got);
        return st;
    }
    *listeners = out;
    *count = size;
    return 0;
}

// ---- event listeners ----

TBStatus VQXRegisterListener(VQSObject vqx, VQSObject listener, uint32_t type, int32_t order) {
    // As for a registration listener: a reference held for the time of the call makes an
    // uncounted listener counted, so that the list gives its own reference back when the
    // entry goes instead of deleting the listener (see hold).
    TBStatus st = vqx ? hold(listener, slot_loc(VQX_Slot_VQXRegisterListener)) : TBStatus(0);
    if (st != 0) return st;
    st = listeners_register(vqx, kRegistryListenerList, listener, static_cast<int32_t>(type), order);
    if (vqx) let_go(listener);
    return st;
}

TBStatus VQXDeregisterListener(VQSObject vqx, VQSObject listener, uint32_t type) {
    return listeners_deregister(vqx, kRegistryListenerList, listener, static_cast<int32_t>(type));
}

TBStatus VQXNotifyListeners(VQSObject vqx, VQSObject event) {
    RegistryCall call;
    return listeners_notify(vqx, kRegistryListenerList, event);
}

TBStatus VQXIsListener(VQSObject vqx, uint32_t type, int16_t *answer) {
    return listeners_is_listener(vqx, kRegistryListenerList, static_cast<int32_t>(type), answer);
}

TBStatus VQXGetRegisteredInterfaceInstanceChangeSeed(VQSObject vqx, int32_t *seed) {
    if (!vqx || !seed) {
        TB_CORE_INVALID(slot_loc(VQX_Slot_VQXGetRegisteredInterfaceInstanceChangeSeed));
        return -1;
    }
    *seed = -1;
    return 0;
}

// ---- registration listeners ----

TBStatus VQXRegisterListenerForRegistration(VQSObject vqx, VQSObject listener, const char16_t *name, int32_t order) {
    const int32_t loc = slot_loc(VQX_Slot_VQXRegisterListenerForRegistration);
    if (!vqx || !listener || !name) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    InterfaceEntry *entry = nullptr;
    ZULEntryLock nlock = nullptr;
    // The list holds a reference of its own to a counted listener; one held for the time
    // of the call makes an uncounted listener counted, so that the list's reference is
    // given back, never a deletion, when its entry goes (see hold).
    TBStatus st = hold(listener, loc);
    if (st != 0) return st;
    if ((st = find_entry(name, true, loc, &entry, &nlock)) == 0) {
        st = listener_list_put(entry->regListeners, false, listener, order, loc);
        ZULReleaseEntryLock(g_names, 0, &nlock);
    }
    let_go(listener);
    return st;
}

TBStatus VQXDeregisterListenerForRegistration(VQSObject vqx, VQSObject listener, const char16_t *name) {
    const int32_t loc = slot_loc(VQX_Slot_VQXDeregisterListenerForRegistration);
    if (!vqx || !listener || !name) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    InterfaceEntry *entry = nullptr;
    ZULEntryLock nlock = nullptr;
    TBStatus st = find_entry(name, true, loc, &entry, &nlock);
    if (st != 0) return st;
    st = ZULDestroyByKey(entry->regListeners, 0, nullptr, reinterpret_cast<intptr_t>(listener));
    ZULReleaseEntryLock(g_names, 0, &nlock);
    if (st == ZUL_NO_ENTRY) return 0;
    if (st != 0) TB_CORE_CALL(loc, st);
    return st;
}

namespace {
// The base class of `name`; an empty string at the root, and for a name that is no
// registered class (a program may register a service of its own under any name: such a
// name has no base interfaces to tell). -1 after a record when the question fails.
TBStatus base_class(const char16_t *name, int32_t loc, std::u16string *base) {
    base->clear();
    int16_t isClass = -1;
    if (VQSObject_IsClassRegistered(name, 0, &isClass) != 0) {
        TB_CORE_CALL(loc, 0);
        return -1;
    }
    if (isClass != 0) return 0;
    char16_t *b = nullptr;
    uint32_t bv = 0;
    TBStatus st = VQSObject_GetSuperClass(name, 0, &b, &bv);
    if (st != 0) {
        TB_CORE_CALL(loc, 0);
        return -1;
    }
    try {
        base->assign(b ? b : u"");
    } catch (const std::bad_alloc &) {
        std::free(b);
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    std::free(b);
    return 0;
}
} // namespace

TBStatus VQXNotifyListenersOfRegistration(VQSObject vqx, VQSObject obj, const char16_t *name) {
    const int32_t loc = slot_loc(VQX_Slot_VQXNotifyListenersOfRegistration);
    if (!vqx || !obj || !name) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    RegistryCall call;
    InterfaceEntry *entry = nullptr;
    ZULEntryLock nlock = nullptr;
    TBStatus st = find_entry(name, true, loc, &entry, &nlock);
    if (st != 0) return st;
    int32_t size = 0;
    st = ZULGetSize(entry->regListeners, 0, &size);
    if (st == 0 && size > 0) {
        VQSObject ud = new_typed_value();
        VQSObject event = nullptr;
        if (!ud) {
            st = -1;
        } else {
            // The typed value must leave an uncounted object alone; a counted one it
            // holds by its own reference, which it drops when it goes.
            if (!is_counted(obj)) st = VQUDSetFreeValueFlag(ud, -1);
            if (st == 0) st = VQUDSetInterface(ud, obj);
            if (st == 0 && !(event = VQSCreateEvent(vqx, ud, kEventRegistered))) st = -1;
            VQS_VQSObject_ReleaseRef(ud);
        }
        if (st == 0) st = listener_list_dispatch(entry->regListeners, event, loc);
        if (event) VQS_VQSObject_ReleaseRef(event);
    }
    ZULReleaseEntryLock(g_names, 0, &nlock);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        return st;
    }
    std::u16string base;
    if ((st = base_class(name, loc, &base)) != 0) return st;
    return base.empty() ? TBStatus(0) : VQXNotifyListenersOfRegistration(vqx, obj, base.c_str());
}

TBStatus VQXIsListenerForRegistration(VQSObject vqx, const char16_t *name, int16_t *answer) {
    const int32_t loc = slot_loc(VQX_Slot_VQXIsListenerForRegistration);
    if (!vqx || !name || !answer) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    *answer = -1;
    std::u16string current;
    try {
        current = name;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    while (!current.empty()) {
        InterfaceEntry *entry = nullptr;
        ZULEntryLock nlock = nullptr;
        TBStatus st = find_entry(current.c_str(), true, loc, &entry, &nlock);
        if (st != 0) return st;
        int32_t size = 0;
        st = ZULGetSize(entry->regListeners, 0, &size);
        ZULReleaseEntryLock(g_names, 0, &nlock);
        if (st != 0) {
            TB_CORE_CALL(loc, st);
            return st;
        }
        if (size > 0) {
            *answer = 0;
            return 0;
        }
        std::u16string base;
        if ((st = base_class(current.c_str(), loc, &base)) != 0) return st;
        current.swap(base);
    }
    return 0;
}

} // namespace tb::core
