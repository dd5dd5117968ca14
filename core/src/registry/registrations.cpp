// The registrations of the interface registry: registering an object under an interface
// name, a version range and criteria; ending a registration (at once, or when the look-ups
// of this thread that hold its record have returned); a registration's properties and
// fields.
#define TB_SOURCE "src/vqx/vqx"

#include "registry/registrations.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "VQX_impl.h"
#include "core_report.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "registry/registry.h"
#include "registry/registry_internal.h"
#include "tamberly/cp_string.h"

namespace tb::core {

using namespace registry_detail;

namespace {
// The look-ups in progress on this thread, and the registrations ended from inside their
// calls, which the outermost look-up removes when it returns (a criteria handler or an
// interface listener may deregister its candidate, or any registration, while the look-up
// still walks the registrations and holds their records).
thread_local int t_lookups = 0;
thread_local std::vector<VQSObject> *t_deferred = nullptr;
} // namespace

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

LookupInProgress::LookupInProgress(int32_t loc) : loc_(loc) { ++t_lookups; }
LookupInProgress::~LookupInProgress() {
    --t_lookups;
    end_deferred(loc_);
}

bool ended_inside_lookup(VQSObject obj) {
    return t_deferred && std::find(t_deferred->begin(), t_deferred->end(), obj) != t_deferred->end();
}

TBStatus VQXDeregisterInterface(VQSObject vqx, VQSObject obj) {
    const int32_t loc = slot_loc(VQX_Slot_VQXDeregisterInterface);
    if (!vqx || !obj) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    return end_registration(obj, loc, true);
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

} // namespace tb::core
