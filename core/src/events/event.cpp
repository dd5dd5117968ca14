// Events and the one-method callback classes (listener, interface listener, property
// free handler, property lock), the flat functions that build and send events, and the
// helpers through which the core calls a callback object's installed method.
#define TB_SOURCE "src/vqx/vqxevent"

#include "events/event.h"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "VQXEvent_impl.h"
#include "VQXInterfaceListener_impl.h"
#include "VQXListener_impl.h"
#include "VQXPropertyFreeHandler_impl.h"
#include "VQXPropertyLock_impl.h"
#include "core_report.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "generic/generic_interface.h"
#include "values/typed_value.h"

namespace tb::core {

namespace {

// Registers five small classes with the object system and supplies their methods, then builds
// events and delivers them to listeners. Each event and property lock keeps a private record in
// its level-2 word, which a creation callback allocates and a delete callback frees. A
// notification asks whether anybody listens, wraps the data in a typed value, puts that into an
// event, hands the event to the listeners and drops its own references. Calls into callback
// objects look up the installed slot first, so a replaced method is the one that runs.
// register_event_classes must have succeeded before an event or lock is created.
static_assert(same_name(kEventClass, VQXEvent_CLASS_NAME));
static_assert(same_name(kListenerClass, VQXListener_CLASS_NAME));
static_assert(same_name(kInterfaceListenerClass, VQXInterfaceListener_CLASS_NAME));
static_assert(same_name(kPropertyFreeHandlerClass, VQXPropertyFreeHandler_CLASS_NAME));
static_assert(same_name(kPropertyLockClass, VQXPropertyLock_CLASS_NAME));
// The five classes share one version and one level constant, so the build stops if any generated
// header moves away from them. The record lookups index levelWords with kCallbackLevel and depend
// on this.
static_assert(kCallbackVersion == VQXEvent_VERSION && kCallbackVersion == VQXListener_VERSION &&
              kCallbackVersion == VQXInterfaceListener_VERSION && kCallbackVersion == VQXPropertyFreeHandler_VERSION &&
              kCallbackVersion == VQXPropertyLock_VERSION);
static_assert(kCallbackLevel == VQXEvent_LEVEL && kCallbackLevel == VQXListener_LEVEL &&
              kCallbackLevel == VQXInterfaceListener_LEVEL && kCallbackLevel == VQXPropertyFreeHandler_LEVEL &&
              kCallbackLevel == VQXPropertyLock_LEVEL);
static_assert(same_name(kGenericInterfaceClass, VQXEvent_BASE_CLASS_NAME));

// Locations given to the error records. Values built from the generated BASE_ID, ID and Slot
// constants follow the headers; the plain numbers are fixed here.
enum : int32_t {
    kLocEventRegister = VQXEvent_BASE_ID + 1,
    kLocEventCreation = 770,
    kLocEventDestruction = 771,
    kLocListenerRegister = VQXListener_BASE_ID + 1,
    kLocListenerMethod = impl_location(VQXListener_BASE_ID, VQXListener_Slot_VQXHandleEvent),
    kLocInterfaceListenerRegister = VQXInterfaceListener_BASE_ID + 1,
    kLocInterfaceListenerMethod = impl_location(VQXInterfaceListener_BASE_ID, VQXInterfaceListener_Slot_VQXAskForInterface),
    kLocFreeHandlerRegister = VQXPropertyFreeHandler_BASE_ID + 1,
    kLocFreeHandlerMethod = impl_location(VQXPropertyFreeHandler_BASE_ID, VQXPropertyFreeHandler_Slot_VQXFreeProperty),
    kLocLockRegister = VQXPropertyLock_BASE_ID + 1,
    kLocLockMethod = impl_location(VQXPropertyLock_BASE_ID, VQXPropertyLock_Slot_VQXReleaseProperty),
    kLocLockCreation = 531,
    kLocCreateEvent = 686,
    kLocNotifyObject = 690,
    kLocNotifyRaw = 689,
    kLocNotifyString = 688,
    kLocCreateLock = 692,
    kLocHandleEvent = VQXListener_ID_VQXHandleEvent,
    kLocAskForInterface = VQXInterfaceListener_ID_VQXAskForInterface,
};
constexpr int32_t event_location(int32_t slot) { return impl_location(VQXEvent_BASE_ID, slot); }
constexpr int32_t kMsgTooOld = 749;
constexpr int32_t kMsgUnimplemented = 144;

// The record behind an event. source and data each own one reference when the object is counted;
// an uncounted object is only pointed to, so it has to outlive its use through the event.
struct VQXEventData {
    VQSObject source;
    VQSObject data;
    uint32_t type;
};

// The record behind a property lock. A null entryLock means there is nothing to give back, and
// both release paths test it before they call the list.
struct VQXPropertyLockData {
    ZULList *list;
    int32_t listId;
    ZULEntryLock entryLock;
};

// Registration state for each class: -1 means still to do, 0 means done. register_level2_class
// skips a class whose flag is 0.
int16_t g_event_registered = -1;
int16_t g_listener_registered = -1;
int16_t g_interface_listener_registered = -1;
int16_t g_free_handler_registered = -1;
int16_t g_lock_registered = -1;

VQXEventData *event_data(VQSObject event) {
    return reinterpret_cast<VQXEventData *>(event->levelWords[kCallbackLevel]);
}

// The record starts zeroed, so the first replace_held on source or data finds no old object to
// release.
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
    // Each field is cleared as soon as its reference is gone. If releasing data fails after source
    // succeeded, the record stays attached with source already null, so another pass cannot
    // release source twice.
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
    // Clearing the word makes a repeated call stop at the null test above instead of freeing the
    // record again.
    event->levelWords[kCallbackLevel] = 0;
    return 0;
}

// Attaches a zeroed record, whose null entryLock makes the lock harmless to delete until
// VQXPropertyLockCreateObjectWithLock fills it in.
TBStatus lock_created(VQSObject lock) {
    auto *d = static_cast<VQXPropertyLockData *>(std::calloc(1, sizeof(VQXPropertyLockData)));
    if (!d) {
        TB_CORE_NO_MEMORY(kLocLockCreation);
        return -1;
    }
    lock->levelWords[kCallbackLevel] = reinterpret_cast<uintptr_t>(d);
    return 0;
}

// A lock object deleted without VQXReleaseProperty still gives its entry back and frees
// its record, so neither the property entry stays locked nor the record is lost.
TBStatus lock_destroyed(VQSObject lock) {
    auto *d = reinterpret_cast<VQXPropertyLockData *>(lock->levelWords[kCallbackLevel]);
    if (!d) return 0;
    TBStatus result = 0;
    if (d->entryLock) {
        // A failed release is recorded and returned, but the record is still freed because the
        // object is going away. VQXReleaseProperty differs: it keeps the record on failure.
        result = ZULReleaseEntryLock(d->list, d->listId, &d->entryLock);
        if (result != 0) TB_CORE_CALL(kLocLockMethod, result);
    }
    std::free(d);
    lock->levelWords[kCallbackLevel] = 0;
    return result;
}

// Registers a class derived from the generic interface with its own table (level 2),
// filled from the generated layout, and its generated method-name map.
TBStatus register_level2_class(int16_t &flag, const char16_t *name, int32_t flags, EPV *own,
                               const ::TBMethodName *names, int32_t nameCount, int32_t location,
                               StartupListener onCreate, StartupListener onDelete) {
    if (flag == 0) return 0;
    // The braces are indexed by level: null for the root (0) and the generic interface (1), and
    // the class's own table at level 2.
    TBStatus st = register_generated_class(name, own->version, kCallbackVersion, kGenericInterfaceClass,
                                           kGenericInterfaceVersion, flags, {nullptr, nullptr, own}, names, nameCount);
    // The callbacks are attached only after the class itself is registered, under the same name
    // and version. Classes without a private record pass null and skip both steps.
    if (st == 0 && onCreate) st = VQSObject_RegisterClassStartupListener(name, own->version, onCreate, 0);
    if (st == 0 && onDelete) st = VQSObject_RegisterClassDeleteListener(name, own->version, onDelete, 0);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return st;
    }
    // The flag changes only when every step has succeeded, so after a failure the next call tries
    // this class again.
    flag = 0;
    return 0;
}

// Takes the array by reference, so the length comes from its type at compile time and a plain
// pointer is rejected.
template <size_t N> constexpr int32_t count_of(const ::TBMethodName (&)[N]) { return static_cast<int32_t>(N); }

// Stores a new source or data object. The new object is referenced before the old one
// is released, so storing the object already held never frees it.
TBStatus replace_held(VQSObject *slot, VQSObject value, int32_t location) {
    // Null and uncounted values skip the reference and are stored as they are. Storing null is
    // therefore the way to clear a slot.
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
            // The slot still holds the old object here, so the reference just taken on the new one
            // is given back and the event is left as it was.
            if (value && is_counted(value)) VQS_VQSObject_ReleaseRef(value);
            return st;
        }
    }
    *slot = value;
    return 0;
}

// The member pointer lets one body serve both the source and the data getter. A counted object
// comes back with a reference that the caller must release; an uncounted one comes back without.
TBStatus read_held(VQSObject event, VQSObject VQXEventData::*field, VQSObject *out, int32_t location) {
    if (!event || !out) {
        TB_CORE_INVALID(location);
        return -1;
    }
    *out = nullptr;
    VQSObject held = event_data(event)->*field;
    // The reference is taken before the object is handed out, so a failed AddRef leaves the caller
    // with null and nothing to release.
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
    // An answer of 0 means somebody listens. Starting from -1 makes "nobody" the result unless
    // GIIsListener says otherwise.
    int16_t answer = -1;
    TBStatus st = GIIsListener(object, type, &answer);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return st;
    }
    // Having no listeners counts as success: 0 is returned before fill runs, so no value or event
    // is built.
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
    // VQSCreateEvent stores the value through replace_held, which takes the event's own reference
    // to a counted object. The builder's reference can therefore go now, before the null test,
    // which also covers a failed creation.
    VQS_VQSObject_ReleaseRef(ud);
    if (!event) {
        TB_CORE_CALL(location, -1);
        return -1;
    }
    st = GINotifyListeners(object, event);
    if (st != 0) TB_CORE_CALL(location, st);
    // The sender's reference is dropped whether or not delivery succeeded, and the delivery status
    // is what the caller gets.
    VQS_VQSObject_ReleaseRef(event);
    return st;
}

} // namespace

// Registers the classes in a fixed order and stops at the first failure. Since finished classes
// keep flag 0, a repeated call passes over them and resumes at the one that failed.
TBStatus register_event_classes() {
    VQXEvent_EPV event{};
    // InitTable runs before the slot assignments, so the methods set below replace whatever it put
    // in those slots. The other four tables follow the same order.
    VQXEvent_InitTable(as_epv(event), VQXEvent_VERSION);
    event.VQXGetEventSource = &tb::core::VQXGetEventSource;
    event.VQXSetEventSource = &tb::core::VQXSetEventSource;
    event.VQXGetEventData = &tb::core::VQXGetEventData;
    event.VQXSetEventData = &tb::core::VQXSetEventData;
    event.VQXGetEventType = &tb::core::VQXGetEventType;
    event.VQXSetEventType = &tb::core::VQXSetEventType;
    TBStatus st = register_level2_class(g_event_registered, kEventClass, VQS_CLASS_COUNTED, as_epv(event),
                                        VQXEvent_MethodNames, count_of(VQXEvent_MethodNames), kLocEventRegister,
                                        &event_created, &event_destroyed);
    if (st != 0) return st;

    VQXListener_EPV listener{};
    VQXListener_InitTable(as_epv(listener), VQXListener_VERSION);
    listener.VQXHandleEvent = &tb::core::VQS_VQXListener_VQXHandleEvent;
    st = register_level2_class(g_listener_registered, kListenerClass, VQS_CLASS_COUNTED, as_epv(listener),
                               VQXListener_MethodNames, count_of(VQXListener_MethodNames), kLocListenerRegister,
                               nullptr, nullptr);
    if (st != 0) return st;

    VQXInterfaceListener_EPV asker{};
    VQXInterfaceListener_InitTable(as_epv(asker), VQXInterfaceListener_VERSION);
    asker.VQXAskForInterface = &tb::core::VQS_VQXInterfaceListener_VQXAskForInterface;
    // Registered without VQS_CLASS_COUNTED, unlike events and listeners; the same holds for the
    // free handler and the lock. A lock is accordingly ended by VQSObject_DeleteObject, not by
    // releasing a reference.
    st = register_level2_class(g_interface_listener_registered, kInterfaceListenerClass, 0, as_epv(asker),
                               VQXInterfaceListener_MethodNames, count_of(VQXInterfaceListener_MethodNames),
                               kLocInterfaceListenerRegister, nullptr, nullptr);
    if (st != 0) return st;

    VQXPropertyFreeHandler_EPV freer{};
    VQXPropertyFreeHandler_InitTable(as_epv(freer), VQXPropertyFreeHandler_VERSION);
    freer.VQXFreeProperty = &tb::core::VQS_VQXPropertyFreeHandler_VQXFreeProperty;
    st = register_level2_class(g_free_handler_registered, kPropertyFreeHandlerClass, 0, as_epv(freer),
                               VQXPropertyFreeHandler_MethodNames, count_of(VQXPropertyFreeHandler_MethodNames),
                               kLocFreeHandlerRegister, nullptr, nullptr);
    if (st != 0) return st;

    VQXPropertyLock_EPV lock{};
    VQXPropertyLock_InitTable(as_epv(lock), VQXPropertyLock_VERSION);
    lock.VQXReleaseProperty = &tb::core::VQXReleaseProperty;
    // The two callbacks are required here: lock_created supplies the record that the lock maker
    // writes into, and lock_destroyed returns an entry that is still held.
    return register_level2_class(g_lock_registered, kPropertyLockClass, 0, as_epv(lock), VQXPropertyLock_MethodNames,
                                 count_of(VQXPropertyLock_MethodNames), kLocLockRegister, &lock_created, &lock_destroyed);
}

// Only marks the classes as not registered, so that the next register_event_classes runs through
// all five again. It does not remove them from the object system.
void reset_event_classes() {
    g_event_registered = g_listener_registered = g_interface_listener_registered = -1;
    g_free_handler_registered = g_lock_registered = -1;
}

// ---- event methods ----

TBStatus VQXGetEventSource(VQSObject event, VQSObject *out) {
    return read_held(event, &VQXEventData::source, out, event_location(VQXEvent_Slot_VQXGetEventSource));
}

// A null source is accepted and clears the field; only a null event is an error.
TBStatus VQXSetEventSource(VQSObject event, VQSObject source) {
    if (!event) {
        TB_CORE_INVALID(event_location(VQXEvent_Slot_VQXSetEventSource));
        return -1;
    }
    return replace_held(&event_data(event)->source, source, event_location(VQXEvent_Slot_VQXSetEventSource));
}

TBStatus VQXGetEventData(VQSObject event, VQSObject *out) {
    return read_held(event, &VQXEventData::data, out, event_location(VQXEvent_Slot_VQXGetEventData));
}

// Follows the same ownership rule as the source: a counted object gains a reference owned by the
// event, and the previous data loses its own.
TBStatus VQXSetEventData(VQSObject event, VQSObject data) {
    if (!event) {
        TB_CORE_INVALID(event_location(VQXEvent_Slot_VQXSetEventData));
        return -1;
    }
    return replace_held(&event_data(event)->data, data, event_location(VQXEvent_Slot_VQXSetEventData));
}

// On a null argument *type is left untouched, whereas call_get_event_type sets it to 0 before
// calling.
TBStatus VQXGetEventType(VQSObject event, uint32_t *type) {
    if (!event || !type) {
        TB_CORE_INVALID(event_location(VQXEvent_Slot_VQXGetEventType));
        return -1;
    }
    *type = event_data(event)->type;
    return 0;
}

TBStatus VQXSetEventType(VQSObject event, uint32_t type) {
    if (!event) {
        TB_CORE_INVALID(event_location(VQXEvent_Slot_VQXSetEventType));
        return -1;
    }
    event_data(event)->type = type;
    return 0;
}

// ---- default callback methods ----

TBStatus VQS_VQXListener_VQXHandleEvent(VQSObject listener, VQSObject) {
    // This default always fails: a null listener is recorded as an invalid argument, any other as
    // an unimplemented method. A useful listener needs its own handler in this slot.
    if (!listener) {
        TB_CORE_INVALID(kLocListenerMethod);
        return -1;
    }
    TB_CORE_ERROR(8, 0, kLocListenerMethod, kMsgUnimplemented, nullptr);
    return -1;
}

TBStatus VQS_VQXInterfaceListener_VQXAskForInterface(VQSObject listener, const char *, uint32_t, uint32_t,
                                                     const char *const *, int32_t, VQSObject *object,
                                                     uint32_t *objectVersion, uint32_t *score, int16_t *match) {
    // The outputs are cleared before the arguments are checked, so a caller that passes them never
    // reads stale values after the failure. Only listener and match are required.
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
        // If the list refuses the release, the function returns with the record and object intact,
        // so the entry stays held and the call can be repeated.
        int16_t st = ZULReleaseEntryLock(d->list, d->listId, &d->entryLock);
        if (st != 0) {
            TB_CORE_CALL(kLocLockMethod, st);
            return st;
        }
    }
    // The record is freed and its word cleared before the object is deleted. Deletion runs
    // lock_destroyed, which then finds null and neither releases the entry nor frees the record a
    // second time.
    std::free(d);
    lock->levelWords[kCallbackLevel] = 0;
    // Success ends the lock object itself, so the caller's handle must not be used afterwards.
    TBStatus st = VQSObject_DeleteObject(lock);
    if (st != 0) {
        TB_CORE_CALL(kLocLockMethod, st);
        return st;
    }
    return 0;
}

// ---- flat functions ----

VQSObject VQSCreateEvent(VQSObject source, VQSObject data, uint32_t type) {
    // Creating the object runs event_created, so the setters below have a record to write into.
    VQSObject event = VQSObject_AllocateObjectImpl(kEventClass, kCallbackVersion, 0, 0);
    if (!event) {
        TB_CORE_CALL(kLocCreateEvent, 0);
        return nullptr;
    }
    TBStatus st = tb::core::VQXSetEventSource(event, source);
    // Each setter runs only if the one before it succeeded, and st keeps the first failure for the
    // record.
    if (st == 0) st = tb::core::VQXSetEventData(event, data);
    if (st == 0) st = tb::core::VQXSetEventType(event, type);
    if (st != 0) {
        TB_CORE_CALL(kLocCreateEvent, st);
        // Deleting the half-built event runs event_destroyed, which releases whatever references
        // the setters had already taken.
        VQSObject_DeleteObject(event);
        return nullptr;
    }
    return event;
}

TBStatus VQSNotifyListenersOfObject(VQSObject object, VQSObject data, uint32_t type) {
    return notify_with(object, type, kLocNotifyObject, [&](VQSObject ud) {
        // Null data skips the flag and is passed to VQUDSetInterface as null, so an event can be
        // sent without an object.
        TBStatus st = 0;
        // An uncounted data object stays the caller's: the typed value must not delete it.
        if (data && !is_counted(data)) st = VQUDSetFreeValueFlag(ud, -1);
        if (st == 0) st = VQUDSetInterface(ud, data);
        return st;
    });
}

TBStatus VQSNotifyListenersOfRaw(VQSObject object, void *raw, uint32_t type) {
    // Only the address travels, as an integer. The memory it points to has to stay valid for as
    // long as a handler may use it.
    return notify_with(object, type, kLocNotifyRaw, [&](VQSObject ud) { return VQUDSetRaw(ud, reinterpret_cast<intptr_t>(raw)); });
}

TBStatus VQSNotifyListenersOfString(VQSObject object, const char *text, uint32_t type) {
    // Narrow text goes in through the A setter. The lambda runs only when somebody listens, so
    // otherwise the text is not touched.
    return notify_with(object, type, kLocNotifyString, [&](VQSObject ud) { return VQUDSetStringA(ud, text); });
}

// On success the lock object takes over entryLock and gives it back through VQXReleaseProperty or
// on deletion. On a null return nothing was taken over, so the caller still has to release it.
VQSObject VQXPropertyLockCreateObjectWithLock(ZULList *list, int32_t listId, ZULEntryLock entryLock) {
    VQSObject lock = VQSObject_AllocateObjectImpl(kPropertyLockClass, kCallbackVersion, 0, 0);
    if (!lock) {
        TB_CORE_CALL(kLocCreateLock, 0);
        return nullptr;
    }
    // lock_created attached this record during allocation. list and listId are kept because
    // ZULReleaseEntryLock needs them together with the entry lock.
    auto *d = reinterpret_cast<VQXPropertyLockData *>(lock->levelWords[kCallbackLevel]);
    d->list = list;
    d->listId = listId;
    d->entryLock = entryLock;
    return lock;
}

// ---- calls through installed methods ----

TBStatus call_get_event_type(VQSObject event, uint32_t *type, int32_t location) {
    *type = 0;
    // Goes through the event's method table instead of calling VQXGetEventType directly, so an
    // event with its own method in this slot answers for itself.
    auto proc = reinterpret_cast<VQXEvent_VQXGetEventType_SlotA>(
        method_slot(event, VQXEvent_LEVEL, VQXEvent_Slot_VQXGetEventType, kCallbackVersion));
    // An empty slot is reported as too old a version, and *type stays 0.
    if (!proc) {
        TB_CORE_ERROR(8, 0, location, kMsgTooOld, nullptr);
        return -1;
    }
    // The method's status is passed on unchanged and without a further record, unlike in the two
    // helpers below.
    return proc(event, type);
}

TBStatus call_handle_event(VQSObject listener, VQSObject event, int32_t) {
    auto proc = reinterpret_cast<VQXListener_VQXHandleEvent_SlotA>(
        method_slot(listener, VQXListener_LEVEL, VQXListener_Slot_VQXHandleEvent, kCallbackVersion));
    if (!proc) {
        TB_CORE_ERROR(8, 0, kLocHandleEvent, kMsgTooOld, nullptr);
        return -1;
    }
    TBStatus st = proc(listener, event);
    // Any failure becomes -1 after its own status has been recorded: a handler returning 5 leaves
    // 5 in the record and -1 for the caller.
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
    constexpr int32_t level = VQXInterfaceListener_LEVEL, slot = VQXInterfaceListener_Slot_VQXAskForInterface;
    // The slot is kept as an untyped VQSProc because its real prototype, wide or narrow, is known
    // only after the string test below.
    VQSProc proc = method_slot(listener, level, slot, kCallbackVersion);
    if (!proc) {
        TB_CORE_ERROR(8, 0, location, kMsgTooOld, nullptr);
        return -1;
    }
    TBStatus st;
    // A result of 0 selects the wide prototype, which takes the UTF-16 strings as they are.
    // Otherwise the slot expects narrow strings and everything is converted first; the wrong cast
    // would make the method misread the text.
    if (VQSObject_IsMultibyte(listener, level, slot) == 0) {
        st = reinterpret_cast<VQXInterfaceListener_VQXAskForInterface_SlotW>(proc)(listener, name, version, 0, criteria, count, object,
                                                             objectVersion, score, match);
    } else {
        std::string narrowName;
        std::vector<std::string> copies;
        std::vector<const char *> ptrs;
        // Conversion and the vectors can run out of memory. The exception is turned into a record
        // and -1 here, so it does not reach callers that expect a status.
        try {
            narrowName = platform::utf16_to_utf8(name ? name : u"");
            for (int32_t i = 0; i < count; ++i)
                copies.push_back(criteria[i] ? platform::utf16_to_utf8(criteria[i]) : std::string());
            // The pointers are collected in a second pass because growing copies can move its
            // strings and invalidate earlier c_str() results. A null criterion keeps its place:
            // "a", null, "c" gives copies "a", "", "c" and pointers to "a", null and "c".
            for (int32_t i = 0; i < count; ++i) ptrs.push_back(criteria[i] ? copies[i].c_str() : nullptr);
        } catch (const std::bad_alloc &) {
            TB_CORE_NO_MEMORY(location);
            return -1;
        }
        // A null name stays null although narrowName is then an empty string, and a count of 0
        // passes a null criteria array. The converted strings die when this branch ends, so the
        // method must copy any text it wants to keep.
        st = reinterpret_cast<VQXInterfaceListener_VQXAskForInterface_SlotA>(proc)(listener, name ? narrowName.c_str() : nullptr, version,
                                                             0, count > 0 ? ptrs.data() : nullptr, count, object,
                                                             objectVersion, score, match);
    }
    // The outputs may already have been written by the method when it fails, so callers should
    // rely on them only after a return of 0.
    if (st != 0) {
        TB_CORE_CALL(kLocAskForInterface, st);
        return -1;
    }
    return 0;
}

} // namespace tb::core
