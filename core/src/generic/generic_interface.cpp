// The generic interface class and the per-type listener lists it keeps for its objects
// (also used, with the opposite order, by the global registry's event listeners).
//
// Layout: the object's property (a raw typed value whose delete listener destroys the
// list) holds an outer hash list keyed by event type + 1; each of its values is an inner
// hash list keyed by listener address whose values are EventListenerEntry records,
// kept sorted by order.
#define TB_SOURCE "src/vqx/genericinterface"

#include "generic/generic_interface.h"

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "GenericInterface_impl.h"
#include "core_report.h"
#include "generic/callback_calls.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "generic/global_vqx.h"
#include "values/typed_value.h"

namespace tb::core {

namespace {

static_assert(same_name(kGenericInterfaceClass, GenericInterface_CLASS_NAME));
static_assert(kGenericInterfaceVersion == GenericInterface_VERSION);
static_assert(kGenericInterfaceMinVersion == GenericInterface_MIN_VERSION);
static_assert(kGILevel == GenericInterface_LEVEL);

constexpr int32_t gi_location(int32_t slot) { return impl_location(GenericInterface_BASE_ID, slot); }
enum : int32_t {
    kLocRegisterClass = GenericInterface_BASE_ID + 1,
    kLocGetVQX = gi_location(GenericInterface_Slot_GIGetVQX),
    kLocRegister = gi_location(GenericInterface_Slot_GIRegisterListener),
    kLocDeregister = gi_location(GenericInterface_Slot_GIDeregisterListener),
    kLocNotify = gi_location(GenericInterface_Slot_GINotifyListeners),
    kLocIsListener = gi_location(GenericInterface_Slot_GIIsListener),
    kLocWorker = 654,
    kLocDestroy = 656,
};

int16_t g_registered = -1;

// First registrations on one object must not both create the holder; the creation is
// rare, so one lock serves every object.
std::mutex g_holder_mutex;

intptr_t type_key(int32_t type) { return static_cast<intptr_t>(static_cast<uint32_t>(type)) + 1; }

int32_t compare_order(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Higher orders first: a new entry goes before an existing one of lower order.
int32_t compare_highest_first(ZULList *, const TBWChar *, intptr_t, intptr_t a, const TBWChar *, intptr_t,
                              intptr_t b) {
    return compare_order(reinterpret_cast<EventListenerEntry *>(b)->order,
                         reinterpret_cast<EventListenerEntry *>(a)->order);
}
int32_t compare_lowest_first(ZULList *, const TBWChar *, intptr_t, intptr_t a, const TBWChar *, intptr_t,
                             intptr_t b) {
    return compare_order(reinterpret_cast<EventListenerEntry *>(a)->order,
                         reinterpret_cast<EventListenerEntry *>(b)->order);
}

void inner_free(ZULList *, const TBWChar *, intptr_t, intptr_t value) {
    free_listener_entry(reinterpret_cast<EventListenerEntry *>(value));
}

void outer_free_generic(ZULList *, const TBWChar *, intptr_t, intptr_t value) {
    if (!value) return;
    int16_t st = ZULDestroyList(reinterpret_cast<ZULList *>(value), 0);
    if (st != 0) TB_CORE_CALL(kLocDestroy, st);
}
void outer_free_registry(ZULList *, const TBWChar *, intptr_t, intptr_t value) {
    if (!value) return;
    int16_t st = ZULDestroyList(reinterpret_cast<ZULList *>(value), 0);
    if (st != 0) TB_CORE_CALL(683, st);
}

// The object's outer list; with `create`, made on first use. *outer stays null (status 0)
// when the object has none and `create` is false.
TBStatus outer_list(VQSObject object, const ListenerListKind &kind, bool create, int32_t loc, ZULList **outer) {
    *outer = nullptr;
    std::unique_lock<std::mutex> guard(g_holder_mutex, std::defer_lock);
    if (create) guard.lock();
    VQSObject holder = nullptr;
    TBStatus st = VQSObject_GetProperty(object, kind.property, &holder);
    if (st == 0 && holder) {
        intptr_t raw = 0;
        st = VQUDGetRaw(holder, &raw);
        VQS_VQSObject_ReleaseRef(holder);
        if (st != 0) {
            TB_CORE_CALL(loc, st);
            return st;
        }
        *outer = reinterpret_cast<ZULList *>(raw);
        return 0;
    }
    if (st != 0 && st != kStatusNoEntry) {
        TB_CORE_CALL(loc, st);
        return st;
    }
    if (!create) return 0;
    holder = new_typed_value();
    if (!holder) {
        TB_CORE_CALL(loc, 0);
        return -1;
    }
    ZULList *list = ZULCreateHashW(0, &kind == &kGenericListenerList ? &outer_free_generic : &outer_free_registry,
                                   &ZULStringKeyHashW);
    if (!list) {
        TB_CORE_CALL(loc, 0);
        VQS_VQSObject_ReleaseRef(holder);
        return -1;
    }
    st = VQUDSetRaw(holder, reinterpret_cast<intptr_t>(list));
    if (st == 0) st = VQSObject_RegisterDeleteListener(holder, &VQUDDeleteList, 0, 0);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        ZULDestroyList(list, 0);
        VQUDSetRaw(holder, 0);
        VQS_VQSObject_ReleaseRef(holder);
        return st;
    }
    // From here the holder's delete listener owns the list.
    st = VQSObject_SetProperty(object, kind.property, holder);
    VQS_VQSObject_ReleaseRef(holder);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        return st;
    }
    *outer = list;
    return 0;
}

// The inner list of a type with its outer entry locked; with `create`, made when missing.
// *inner null (status 0) when there is none and `create` is false.
TBStatus inner_list(ZULList *outer, const ListenerListKind &kind, int32_t type, bool create, int32_t loc,
                    ZULList **inner, ZULEntryLock *lock) {
    *inner = nullptr;
    intptr_t value = 0;
    int16_t st = ZULGetByKey(outer, 0, nullptr, type_key(type), &value, lock);
    if (st == 0) {
        *inner = reinterpret_cast<ZULList *>(value);
        return 0;
    }
    if (st != ZUL_NO_ENTRY) {
        TB_CORE_CALL(loc, st);
        return st;
    }
    if (!create) return 0;
    ZULList *list = create_listener_list(kind.highestFirst);
    if (!list) {
        TB_CORE_CALL(loc, 0);
        return -1;
    }
    st = ZULSetByKey(outer, 0, nullptr, type_key(type), reinterpret_cast<intptr_t>(list), lock);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        ZULDestroyList(list, 0);
        return st;
    }
    *inner = list;
    return 0;
}

} // namespace

const ListenerListKind kGenericListenerList = {u"GIListenerList", true,      kLocRegister, kLocDeregister,
                                               kLocNotify,        kLocIsListener, kLocWorker, kLocDestroy};

void free_listener_entry(EventListenerEntry *entry) {
    if (!entry) return;
    if (entry->listener) {
        TBStatus st = release_or_delete(entry->listener);
        if (st != 0) TB_CORE_CALL(kLocDestroy, st);
    }
    std::free(entry);
}

ZULList *create_listener_list(bool highestFirst) {
    ZULList *list = ZULCreateHashW(0, &inner_free, &ZULPointerKeyHashW);
    if (!list) return nullptr;
    if (ZULSetCompareFunctionW(list, 0, highestFirst ? &compare_highest_first : &compare_lowest_first) != 0 ||
        ZULSetOption(list, 0, u"autosort", 1) != 0) {
        ZULDestroyList(list, 0);
        return nullptr;
    }
    return list;
}

TBStatus listener_list_put(ZULList *inner, bool, VQSObject listener, int32_t order, int32_t location) {
    const intptr_t key = reinterpret_cast<intptr_t>(listener);
    intptr_t value = 0;
    ZULEntryLock lock = nullptr;
    int16_t st = ZULGetByKey(inner, 0, nullptr, key, &value, &lock);
    if (st == 0) {
        // Registered already: the entry and the list's hold on the listener stay; only
        // the order changes, and the entry moves to its new sorted place.
        auto *entry = reinterpret_cast<EventListenerEntry *>(value);
        ZULReleaseEntryLock(inner, 0, &lock);
        if (entry->order == order) return 0;
        st = ZULDestroyWithNoFreeByKey(inner, 0, nullptr, key);
        if (st != 0) {
            TB_CORE_CALL(location, st);
            return st;
        }
        entry->order = order;
        st = ZULSetByKey(inner, 0, nullptr, key, value, nullptr);
        if (st != 0) {
            TB_CORE_CALL(location, st);
            free_listener_entry(entry);
            return st;
        }
        return 0;
    }
    if (st != ZUL_NO_ENTRY) {
        TB_CORE_CALL(location, st);
        return st;
    }
    auto *entry = static_cast<EventListenerEntry *>(std::malloc(sizeof(EventListenerEntry)));
    if (!entry) {
        TB_CORE_NO_MEMORY(location);
        return -1;
    }
    entry->listener = listener;
    entry->order = order;
    const bool counted = is_counted(listener);
    if (counted) {
        TBStatus rs = VQS_VQSObject_AddRef(listener);
        if (rs != 0) {
            TB_CORE_CALL(location, rs);
            std::free(entry);
            return rs;
        }
    }
    st = ZULSetByKey(inner, 0, nullptr, key, reinterpret_cast<intptr_t>(entry), nullptr);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        if (counted) VQS_VQSObject_ReleaseRef(listener);
        std::free(entry);
        return st;
    }
    return 0;
}

TBStatus listener_list_dispatch(ZULList *inner, VQSObject event, int32_t location) {
    struct Item {
        VQSObject listener;
        bool held;
    };
    std::vector<Item> snapshot;
    TBStatus result = 0;
    try {
        bool stepFailed = false;
        result = ZULForEach(inner, ZULWalk::Forward, &stepFailed, [&](const TBWChar *, intptr_t, intptr_t value) {
            auto *entry = reinterpret_cast<EventListenerEntry *>(value);
            if (entry && entry->listener) {
                snapshot.reserve(snapshot.size() + 1);
                const bool held = is_counted(entry->listener) && VQS_VQSObject_AddRef(entry->listener) == 0;
                snapshot.push_back(Item{entry->listener, held});
            }
            return int16_t(0);
        });
        if (stepFailed) TB_CORE_CALL(location, result);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(location);
        result = -1;
    }
    for (const Item &it : snapshot) {
        if (result != 0) break;
        // A handler may have deregistered a later listener: skip it (an uncounted one is
        // gone by now).
        intptr_t value = 0;
        ZULEntryLock lock = nullptr;
        int16_t st = ZULGetByKey(inner, 0, nullptr, reinterpret_cast<intptr_t>(it.listener), &value, &lock);
        if (st == ZUL_NO_ENTRY) continue;
        if (st != 0) {
            TB_CORE_CALL(location, st);
            result = st;
            break;
        }
        ZULReleaseEntryLock(inner, 0, &lock);
        st = call_handle_event(it.listener, event, location);
        if (st != 0) {
            TB_CORE_CALL(location, st);
            result = st;
        }
    }
    for (const Item &it : snapshot)
        if (it.held) VQS_VQSObject_ReleaseRef(it.listener);
    return result;
}

TBStatus listeners_register(VQSObject object, const ListenerListKind &kind, VQSObject listener, int32_t type,
                            int32_t order) {
    if (!object || !listener) {
        TB_CORE_INVALID(kind.locRegister);
        return -1;
    }
    ZULList *outer = nullptr;
    TBStatus st = outer_list(object, kind, true, kind.locRegister, &outer);
    if (st != 0) return st;
    ZULList *inner = nullptr;
    ZULEntryLock lock = nullptr;
    st = inner_list(outer, kind, type, true, kind.locRegister, &inner, &lock);
    if (st != 0) return st;
    st = listener_list_put(inner, kind.highestFirst, listener, order, kind.locRegister);
    ZULReleaseEntryLock(outer, 0, &lock);
    return st;
}

TBStatus listeners_deregister(VQSObject object, const ListenerListKind &kind, VQSObject listener, int32_t type) {
    if (!object) {
        TB_CORE_INVALID(kind.locDeregister);
        return -1;
    }
    ZULList *outer = nullptr;
    TBStatus st = outer_list(object, kind, false, kind.locDeregister, &outer);
    if (st != 0 || !outer) return st;
    ZULList *inner = nullptr;
    ZULEntryLock lock = nullptr;
    st = inner_list(outer, kind, type, false, kind.locDeregister, &inner, &lock);
    if (st != 0 || !inner) return st;
    int16_t ds = ZULDestroyByKey(inner, 0, nullptr, reinterpret_cast<intptr_t>(listener));
    ZULReleaseEntryLock(outer, 0, &lock);
    if (ds != 0 && ds != ZUL_NO_ENTRY) {
        TB_CORE_CALL(kind.locDeregister, ds);
        return ds;
    }
    return 0;
}

namespace {
TBStatus notify_type(VQSObject object, const ListenerListKind &kind, VQSObject event, int32_t type) {
    ZULList *outer = nullptr;
    TBStatus st = outer_list(object, kind, false, kind.locWorker, &outer);
    if (st != 0) return st;
    if (outer) {
        ZULList *inner = nullptr;
        ZULEntryLock lock = nullptr;
        st = inner_list(outer, kind, type, false, kind.locWorker, &inner, &lock);
        if (st != 0) return st;
        if (inner) {
            st = listener_list_dispatch(inner, event, kind.locWorker);
            ZULReleaseEntryLock(outer, 0, &lock);
            if (st != 0) return st;
        }
    }
    return type != 0 ? notify_type(object, kind, event, 0) : TBStatus(0);
}
} // namespace

TBStatus listeners_notify(VQSObject object, const ListenerListKind &kind, VQSObject event) {
    if (!object || !event) {
        TB_CORE_INVALID(kind.locNotify);
        return -1;
    }
    uint32_t type = 0;
    TBStatus st = call_get_event_type(event, &type, kind.locNotify);
    if (st != 0) {
        TB_CORE_CALL(kind.locNotify, st);
        return st;
    }
    return notify_type(object, kind, event, static_cast<int32_t>(type));
}

TBStatus listeners_is_listener(VQSObject object, const ListenerListKind &kind, int32_t type, int16_t *answer) {
    if (!object || !answer) {
        TB_CORE_INVALID(kind.locIsListener);
        return -1;
    }
    *answer = -1;
    ZULList *outer = nullptr;
    TBStatus st = outer_list(object, kind, false, kind.locIsListener, &outer);
    if (st != 0 || !outer) return st;
    const int32_t types[2] = {type, 0};
    for (int32_t i = 0; i < (type != 0 ? 2 : 1); ++i) {
        ZULList *inner = nullptr;
        ZULEntryLock lock = nullptr;
        st = inner_list(outer, kind, types[i], false, kind.locIsListener, &inner, &lock);
        if (st != 0) return st;
        if (!inner) continue;
        int32_t size = 0;
        int16_t gs = ZULGetSize(inner, 0, &size);
        ZULReleaseEntryLock(outer, 0, &lock);
        if (gs != 0) {
            TB_CORE_CALL(kind.locIsListener, gs);
            return gs;
        }
        if (size > 0) {
            *answer = 0;
            return 0;
        }
    }
    return 0;
}

// ---- the class ----

TBStatus GIGetVQX(VQSObject object, VQSObject *registry) {
    if (!object || !registry) {
        TB_CORE_INVALID(kLocGetVQX);
        return -1;
    }
    *registry = VQXGetGlobalVQX();
    return 0;
}

TBStatus GIRegisterListener(VQSObject object, VQSObject listener, uint32_t type, int32_t order) {
    return listeners_register(object, kGenericListenerList, listener, static_cast<int32_t>(type), order);
}

TBStatus GIDeregisterListener(VQSObject object, VQSObject listener, uint32_t type) {
    return listeners_deregister(object, kGenericListenerList, listener, static_cast<int32_t>(type));
}

TBStatus GINotifyListeners(VQSObject object, VQSObject event) {
    return listeners_notify(object, kGenericListenerList, event);
}

TBStatus GIIsListener(VQSObject object, uint32_t type, int16_t *answer) {
    return listeners_is_listener(object, kGenericListenerList, static_cast<int32_t>(type), answer);
}

TBStatus VQS_GenericInterface_RegisterClass() {
    if (g_registered == 0) return 0;
    GenericInterface_EPV own{};
    GenericInterface_InitTable(as_epv(own), GenericInterface_VERSION);
    own.GIGetVQX = &tb::core::GIGetVQX;
    own.GIRegisterListener = &tb::core::GIRegisterListener;
    own.GIDeregisterListener = &tb::core::GIDeregisterListener;
    own.GINotifyListeners = &tb::core::GINotifyListeners;
    own.GIIsListener = &tb::core::GIIsListener;
    TBStatus st = register_generated_class(kGenericInterfaceClass, GenericInterface_VERSION,
                                           GenericInterface_MIN_VERSION, kRootClassName, kRootVersion,
                                           VQS_CLASS_OWN_WIDE, {nullptr, as_epv(own)}, GenericInterface_MethodNames,
                                           static_cast<int32_t>(std::size(GenericInterface_MethodNames)));
    if (st != 0) {
        TB_CORE_CALL(kLocRegisterClass, st);
        return st;
    }
    g_registered = 0;
    return 0;
}

void reset_generic_class() { g_registered = -1; }

} // namespace tb::core
