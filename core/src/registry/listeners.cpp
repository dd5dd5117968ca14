// The listeners of the interface registry: interface listeners (of a name, or global)
// that answer look-ups beside the registrations, the registry's own event listeners
// (start-up and shutdown, lowest order first), and registration listeners, told of every
// registration under a name or a name it derives from (event 24007).
#define TB_SOURCE "src/vqx/vqx"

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
#include "events/event.h"
#include "generic/generic_interface.h"
#include "objects/object_system.h"
#include "registry/registry.h"
#include "registry/registry_internal.h"
#include "values/typed_value.h"

namespace tb::core {

using namespace registry_detail;

namespace {
const ListenerListKind kRegistryListenerList = {
    u"VQXListenerList", false, slot_loc(VQX_Slot_VQXRegisterListener), slot_loc(VQX_Slot_VQXDeregisterListener),
    slot_loc(VQX_Slot_VQXNotifyListeners), slot_loc(VQX_Slot_VQXIsListener), kLocNotifyWorker, 683};
} // namespace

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
