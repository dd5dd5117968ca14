// Events and the one-method callback classes (listener, interface listener, property
// free handler, property lock), the flat functions that build and send events, and the
// helpers through which the core calls a callback object's installed method.
#define TB_SOURCE "src/vqx/vqxevent"

#include "vqx/event.h"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core_report.h"
#include "platform/utf.h"
#include "vqx/generic.h"
#include "vqx/typedvalue.h"
#include "vqx/vqs_object_core.h"

namespace tb::core {

namespace {

enum : int32_t {
    kLocEventRegister = 100521,
    kLocEventCreation = 770,
    kLocEventDestruction = 771,
    kLocListenerRegister = 100551,
    kLocListenerMethod = 100560,
    kLocInterfaceListenerRegister = 100461,
    kLocInterfaceListenerMethod = 100470,
    kLocFreeHandlerRegister = 100481,
    kLocFreeHandlerMethod = 100490,
    kLocLockRegister = 100501,
    kLocLockMethod = 100510,
    kLocLockCreation = 531,
    kLocCreateEvent = 686,
    kLocNotifyObject = 690,
    kLocNotifyRaw = 689,
    kLocNotifyString = 688,
    kLocCreateLock = 692,
    kLocHandleEvent = 658,
};
constexpr int32_t event_location(int32_t slot) { return 100530 + 3 * slot; }
constexpr int32_t kMsgTooOld = 749;
constexpr int32_t kMsgUnimplemented = 144;

struct VQXEventData {
    VQSObject source;
    VQSObject data;
    uint32_t type;
};

struct VQXPropertyLockData {
    ZULList *list;
    int32_t listId;
    ZULEntryLock entryLock;
};

int16_t g_event_registered = -1;
int16_t g_listener_registered = -1;
int16_t g_interface_listener_registered = -1;
int16_t g_free_handler_registered = -1;
int16_t g_lock_registered = -1;

VQXEventData *event_data(VQSObject event) {
    return reinterpret_cast<VQXEventData *>(event->levelWords[kCallbackLevel]);
}

TBStatus event_created(VQSObject event) {
    auto *d = static_cast<VQXEventData *>(std::calloc(1, sizeof(VQXEventData)));
    if (!d) {
        TB_CORE_NO_MEMORY(kLocEventCreation);
        return -1;
    }
    event->levelWords[kCallbackLevel] = reinterpret_cast<uintptr_t>(d);
    return 0;
}

TBStatus event_destroyed(VQSObject event) {
    VQXEventData *d = event_data(event);
    if (!d) return 0;
    for (VQSObject *held : {&d->source, &d->data}) {
        if (*held && is_counted(*held)) {
            TBStatus st = VQS_VQSObject_ReleaseRef(*held);
            if (st != 0) {
                TB_CORE_CALL(kLocEventDestruction, st);
                return st;
            }
        }
        *held = nullptr;
    }
    std::free(d);
    event->levelWords[kCallbackLevel] = 0;
    return 0;
}

TBStatus lock_created(VQSObject lock) {
    auto *d = static_cast<VQXPropertyLockData *>(std::calloc(1, sizeof(VQXPropertyLockData)));
    if (!d) {
        TB_CORE_NO_MEMORY(kLocLockCreation);
        return -1;
    }
    lock->levelWords[kCallbackLevel] = reinterpret_cast<uintptr_t>(d);
    return 0;
}

// Registers a class derived from the generic interface whose own level (level 2) holds
// `count` slots.
TBStatus register_level2_class(int16_t &flag, const char16_t *name, int32_t flags, const VQSProc *procs,
                               const char16_t *const *names, int32_t count, int32_t location,
                               StartupListener onCreate, StartupListener onDelete) {
    if (flag == 0) return 0;
    TableBuffer own(count, kCallbackVersion);
    for (int32_t i = 0; i < count; ++i) own.set(i, procs[i]);
    TBStatus st = register_class_tables(name, kCallbackVersion, kCallbackVersion, kGenericInterfaceClass,
                                        kGenericInterfaceVersion, flags, {nullptr, nullptr, own.epv()}, names, count);
    if (st == 0 && onCreate) st = VQSObject_RegisterClassStartupListener(name, kCallbackVersion, onCreate, 0);
    if (st == 0 && onDelete) st = VQSObject_RegisterClassDeleteListener(name, kCallbackVersion, onDelete, 0);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return st;
    }
    flag = 0;
    return 0;
}

// Stores a new source or data object. The new object is referenced before the old one
// is released, so storing the object already held never frees it.
TBStatus replace_held(VQSObject *slot, VQSObject value, int32_t location) {
    if (value && is_counted(value)) {
        TBStatus st = VQS_VQSObject_AddRef(value);
        if (st != 0) {
            TB_CORE_CALL(location, st);
            return st;
        }
    }
    VQSObject old = *slot;
    if (old && is_counted(old)) {
        TBStatus st = VQS_VQSObject_ReleaseRef(old);
        if (st != 0) {
            TB_CORE_CALL(location, st);
            if (value && is_counted(value)) VQS_VQSObject_ReleaseRef(value);
            return st;
        }
    }
    *slot = value;
    return 0;
}

TBStatus read_held(VQSObject event, VQSObject VQXEventData::*field, VQSObject *out, int32_t location) {
    if (!event || !out) {
        TB_CORE_INVALID(location);
        return -1;
    }
    *out = nullptr;
    VQSObject held = event_data(event)->*field;
    if (held && is_counted(held)) {
        TBStatus st = VQS_VQSObject_AddRef(held);
        if (st != 0) {
            TB_CORE_CALL(location, st);
            return st;
        }
    }
    *out = held;
    return 0;
}

// Builds a typed value with `fill`, sends it as the data of an event of `type` through
// `object`'s listeners (only when somebody listens), and releases what it built.
template <class Fill>
TBStatus notify_with(VQSObject object, uint32_t type, int32_t location, Fill fill) {
    if (!object) {
        TB_CORE_INVALID(location);
        return -1;
    }
    int16_t answer = -1;
    TBStatus st = GIIsListener(object, type, &answer);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return st;
    }
    if (answer != 0) return 0;
    VQSObject ud = new_typed_value();
    if (!ud) {
        TB_CORE_CALL(location, -1);
        return -1;
    }
    st = fill(ud);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        VQS_VQSObject_ReleaseRef(ud);
        return st;
    }
    VQSObject event = VQSCreateEvent(object, ud, type);
    VQS_VQSObject_ReleaseRef(ud);
    if (!event) {
        TB_CORE_CALL(location, -1);
        return -1;
    }
    st = GINotifyListeners(object, event);
    if (st != 0) TB_CORE_CALL(location, st);
    VQS_VQSObject_ReleaseRef(event);
    return st;
}

} // namespace

TBStatus register_event_classes() {
    static const VQSProc eventProcs[kEvSlotCount] = {
        reinterpret_cast<VQSProc>(&VQXGetEventSource), reinterpret_cast<VQSProc>(&VQXSetEventSource),
        reinterpret_cast<VQSProc>(&VQXGetEventData),   reinterpret_cast<VQSProc>(&VQXSetEventData),
        reinterpret_cast<VQSProc>(&VQXGetEventType),   reinterpret_cast<VQSProc>(&VQXSetEventType)};
    static const char16_t *const eventNames[kEvSlotCount] = {u"VQXGetEventSource", u"VQXSetEventSource",
                                                             u"VQXGetEventData",   u"VQXSetEventData",
                                                             u"VQXGetEventType",   u"VQXSetEventType"};
    TBStatus st = register_level2_class(g_event_registered, kEventClass, 2, eventProcs, eventNames, kEvSlotCount,
                                        kLocEventRegister, &event_created, &event_destroyed);
    if (st != 0) return st;

    static const VQSProc listenerProc[1] = {reinterpret_cast<VQSProc>(&VQS_VQXListener_VQXHandleEvent)};
    static const char16_t *const listenerName[1] = {u"VQXHandleEvent"};
    st = register_level2_class(g_listener_registered, kListenerClass, 2, listenerProc, listenerName, 1,
                               kLocListenerRegister, nullptr, nullptr);
    if (st != 0) return st;

    static const VQSProc askProc[1] = {reinterpret_cast<VQSProc>(&VQS_VQXInterfaceListener_VQXAskForInterface)};
    static const char16_t *const askName[1] = {u"VQXAskForInterface"};
    st = register_level2_class(g_interface_listener_registered, kInterfaceListenerClass, 0, askProc, askName, 1,
                               kLocInterfaceListenerRegister, nullptr, nullptr);
    if (st != 0) return st;

    static const VQSProc freeProc[1] = {reinterpret_cast<VQSProc>(&VQS_VQXPropertyFreeHandler_VQXFreeProperty)};
    static const char16_t *const freeName[1] = {u"VQXFreeProperty"};
    st = register_level2_class(g_free_handler_registered, kPropertyFreeHandlerClass, 0, freeProc, freeName, 1,
                               kLocFreeHandlerRegister, nullptr, nullptr);
    if (st != 0) return st;

    static const VQSProc lockProc[1] = {reinterpret_cast<VQSProc>(&VQXReleaseProperty)};
    static const char16_t *const lockName[1] = {u"VQXReleaseProperty"};
    return register_level2_class(g_lock_registered, kPropertyLockClass, 0, lockProc, lockName, 1, kLocLockRegister,
                                 &lock_created, nullptr);
}

void reset_event_classes() {
    g_event_registered = g_listener_registered = g_interface_listener_registered = -1;
    g_free_handler_registered = g_lock_registered = -1;
}

// ---- event methods ----

TBStatus VQXGetEventSource(VQSObject event, VQSObject *out) {
    return read_held(event, &VQXEventData::source, out, event_location(kEvSlotGetSource));
}

TBStatus VQXSetEventSource(VQSObject event, VQSObject source) {
    if (!event) {
        TB_CORE_INVALID(event_location(kEvSlotSetSource));
        return -1;
    }
    return replace_held(&event_data(event)->source, source, event_location(kEvSlotSetSource));
}

TBStatus VQXGetEventData(VQSObject event, VQSObject *out) {
    return read_held(event, &VQXEventData::data, out, event_location(kEvSlotGetData));
}

TBStatus VQXSetEventData(VQSObject event, VQSObject data) {
    if (!event) {
        TB_CORE_INVALID(event_location(kEvSlotSetData));
        return -1;
    }
    return replace_held(&event_data(event)->data, data, event_location(kEvSlotSetData));
}

TBStatus VQXGetEventType(VQSObject event, uint32_t *type) {
    if (!event || !type) {
        TB_CORE_INVALID(event_location(kEvSlotGetType));
        return -1;
    }
    *type = event_data(event)->type;
    return 0;
}

TBStatus VQXSetEventType(VQSObject event, uint32_t type) {
    if (!event) {
        TB_CORE_INVALID(event_location(kEvSlotSetType));
        return -1;
    }
    event_data(event)->type = type;
    return 0;
}

// ---- default callback methods ----

TBStatus VQS_VQXListener_VQXHandleEvent(VQSObject listener, VQSObject) {
    if (!listener) {
        TB_CORE_INVALID(kLocListenerMethod);
        return -1;
    }
    TB_CORE_ERROR(8, 0, kLocListenerMethod, kMsgUnimplemented, nullptr);
    return -1;
}

TBStatus VQS_VQXInterfaceListener_VQXAskForInterface(VQSObject listener, const char16_t *, uint32_t, uint32_t,
                                                     const char16_t *const *, int32_t, VQSObject *object,
                                                     uint32_t *objectVersion, uint32_t *score, int16_t *match) {
    if (match) *match = 0;
    if (object) *object = nullptr;
    if (objectVersion) *objectVersion = 0;
    if (score) *score = 0;
    if (!listener || !match) {
        TB_CORE_INVALID(kLocInterfaceListenerMethod);
        return -1;
    }
    TB_CORE_ERROR(8, 0, kLocInterfaceListenerMethod, kMsgUnimplemented, nullptr);
    return -1;
}

TBStatus VQS_VQXPropertyFreeHandler_VQXFreeProperty(VQSObject handler, int16_t, VQSObject) {
    if (!handler) {
        TB_CORE_INVALID(kLocFreeHandlerMethod);
        return -1;
    }
    TB_CORE_ERROR(8, 0, kLocFreeHandlerMethod, kMsgUnimplemented, nullptr);
    return -1;
}

TBStatus VQXReleaseProperty(VQSObject lock) {
    if (!lock) {
        TB_CORE_INVALID(kLocLockMethod);
        return -1;
    }
    auto *d = reinterpret_cast<VQXPropertyLockData *>(lock->levelWords[kCallbackLevel]);
    if (d && d->entryLock) {
        int16_t st = ZULReleaseEntryLock(d->list, d->listId, &d->entryLock);
        if (st != 0) {
            TB_CORE_CALL(kLocLockMethod, st);
            return st;
        }
    }
    std::free(d);
    lock->levelWords[kCallbackLevel] = 0;
    TBStatus st = VQSObject_DeleteObject(lock);
    if (st != 0) {
        TB_CORE_CALL(kLocLockMethod, st);
        return st;
    }
    return 0;
}

// ---- flat functions ----

VQSObject VQSCreateEvent(VQSObject source, VQSObject data, uint32_t type) {
    VQSObject event = VQSObject_AllocateObjectImpl(kEventClass, kCallbackVersion, 0, 0);
    if (!event) {
        TB_CORE_CALL(kLocCreateEvent, 0);
        return nullptr;
    }
    TBStatus st = VQXSetEventSource(event, source);
    if (st == 0) st = VQXSetEventData(event, data);
    if (st == 0) st = VQXSetEventType(event, type);
    if (st != 0) {
        TB_CORE_CALL(kLocCreateEvent, st);
        VQSObject_DeleteObject(event);
        return nullptr;
    }
    return event;
}

TBStatus VQSNotifyListenersOfObject(VQSObject object, VQSObject data, uint32_t type) {
    return notify_with(object, type, kLocNotifyObject, [&](VQSObject ud) {
        TBStatus st = 0;
        // An uncounted data object stays the caller's: the typed value must not delete it.
        if (data && !is_counted(data)) st = VQUDSetFreeValueFlag(ud, -1);
        if (st == 0) st = VQUDSetInterface(ud, data);
        return st;
    });
}

TBStatus VQSNotifyListenersOfRaw(VQSObject object, void *raw, uint32_t type) {
    return notify_with(object, type, kLocNotifyRaw, [&](VQSObject ud) { return VQUDSetRaw(ud, raw); });
}

TBStatus VQSNotifyListenersOfString(VQSObject object, const char *text, uint32_t type) {
    return notify_with(object, type, kLocNotifyString, [&](VQSObject ud) { return VQUDSetStringA(ud, text); });
}

VQSObject VQXPropertyLockCreateObjectWithLock(ZULList *list, int32_t listId, ZULEntryLock entryLock) {
    VQSObject lock = VQSObject_AllocateObjectImpl(kPropertyLockClass, kCallbackVersion, 0, 0);
    if (!lock) {
        TB_CORE_CALL(kLocCreateLock, 0);
        return nullptr;
    }
    auto *d = reinterpret_cast<VQXPropertyLockData *>(lock->levelWords[kCallbackLevel]);
    d->list = list;
    d->listId = listId;
    d->entryLock = entryLock;
    return lock;
}

// ---- calls through installed methods ----

TBStatus call_get_event_type(VQSObject event, uint32_t *type, int32_t location) {
    *type = 0;
    auto proc = reinterpret_cast<TBStatus (*)(VQSObject, uint32_t *)>(
        method_slot(event, kCallbackLevel, kEvSlotGetType, kCallbackVersion));
    if (!proc) {
        TB_CORE_ERROR(8, 0, location, kMsgTooOld, nullptr);
        return -1;
    }
    return proc(event, type);
}

TBStatus call_handle_event(VQSObject listener, VQSObject event, int32_t) {
    auto proc = reinterpret_cast<VQXHandleEventProc>(method_slot(listener, kCallbackLevel, 0, kCallbackVersion));
    if (!proc) {
        TB_CORE_ERROR(8, 0, kLocHandleEvent, kMsgTooOld, nullptr);
        return -1;
    }
    TBStatus st = proc(listener, event);
    if (st != 0) {
        TB_CORE_CALL(kLocHandleEvent, st);
        return -1;
    }
    return 0;
}

TBStatus call_ask_for_interface(VQSObject listener, const char16_t *name, uint32_t version,
                                const char16_t *const *criteria, int32_t count, VQSObject *object,
                                uint32_t *objectVersion, uint32_t *score, int16_t *match, int32_t location) {
    *match = -1;
    *object = nullptr;
    *objectVersion = 0;
    *score = 0;
    VQSProc proc = method_slot(listener, kCallbackLevel, 0, kCallbackVersion);
    if (!proc) {
        TB_CORE_ERROR(8, 0, location, kMsgTooOld, nullptr);
        return -1;
    }
    TBStatus st;
    if (VQSObject_IsMultibyte(listener, kCallbackLevel, 0) == 0) {
        st = reinterpret_cast<VQXAskForInterfaceProcW>(proc)(listener, name, version, 0, criteria, count, object,
                                                             objectVersion, score, match);
    } else {
        std::string narrowName;
        std::vector<std::string> copies;
        std::vector<const char *> ptrs;
        try {
            narrowName = platform::utf16_to_utf8(name ? name : u"");
            for (int32_t i = 0; i < count; ++i)
                copies.push_back(criteria[i] ? platform::utf16_to_utf8(criteria[i]) : std::string());
            for (int32_t i = 0; i < count; ++i) ptrs.push_back(criteria[i] ? copies[i].c_str() : nullptr);
        } catch (const std::bad_alloc &) {
            TB_CORE_NO_MEMORY(location);
            return -1;
        }
        st = reinterpret_cast<VQXAskForInterfaceProcA>(proc)(listener, name ? narrowName.c_str() : nullptr, version,
                                                             0, count > 0 ? ptrs.data() : nullptr, count, object,
                                                             objectVersion, score, match);
    }
    if (st != 0) {
        TB_CORE_CALL(100471, st);
        return -1;
    }
    return 0;
}

} // namespace tb::core
