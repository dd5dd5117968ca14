// Events ("com.vexo.vqx.VQXEvent": source, data, type) and the one-method callback
// classes: event listener, interface listener, property free handler and property lock.
// Also the flat functions that build and send events, and the helpers through which the
// core calls a callback object's installed method.
#pragma once

#include <cstdint>

#include "containers/lists.h"
#include "generic/callback_calls.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr const char16_t *kEventClass = u"com.vexo.vqx.VQXEvent";
inline constexpr const char16_t *kListenerClass = u"com.vexo.vqx.VQXListener";
inline constexpr const char16_t *kInterfaceListenerClass = u"com.vexo.vqx.VQXInterfaceListener";
inline constexpr const char16_t *kPropertyFreeHandlerClass = u"com.vexo.vqx.VQXPropertyFreeHandler";
inline constexpr const char16_t *kPropertyLockClass = u"com.vexo.vqx.VQXPropertyLock";
inline constexpr uint32_t kCallbackVersion = 0x01000300u; // all five classes
// The callback classes' own methods lie in level 2 (root, generic interface, own).
inline constexpr int32_t kCallbackLevel = 2;

// The slots, their prototypes and the method-name maps of these classes come from their
// generated implementation headers.

// Registers the event class and the four callback classes (each once per process).
TBStatus register_event_classes();
void reset_event_classes();

// ---- event methods ----
TBStatus VQXGetEventSource(VQSObject event, VQSObject *out);
TBStatus VQXSetEventSource(VQSObject event, VQSObject source);
TBStatus VQXGetEventData(VQSObject event, VQSObject *out);
TBStatus VQXSetEventData(VQSObject event, VQSObject data);
TBStatus VQXGetEventType(VQSObject event, uint32_t *type);
TBStatus VQXSetEventType(VQSObject event, uint32_t type);

// ---- default implementations of the callback slots ----
TBStatus VQS_VQXListener_VQXHandleEvent(VQSObject listener, VQSObject event);
// The placeholders of classes whose slots take narrow strings (the class does not
// declare them wide), so they have the narrow prototype.
TBStatus VQS_VQXInterfaceListener_VQXAskForInterface(VQSObject listener, const char *name, uint32_t version,
                                                     uint32_t reserved, const char *const *criteria, int32_t count,
                                                     VQSObject *object, uint32_t *objectVersion, uint32_t *score,
                                                     int16_t *match);
TBStatus VQS_VQXPropertyFreeHandler_VQXFreeProperty(VQSObject handler, int16_t code, VQSObject value);
TBStatus VQXReleaseProperty(VQSObject lock);

// ---- flat functions ----
// A new event (one reference for the caller), or null after a record.
VQSObject VQSCreateEvent(VQSObject source, VQSObject data, uint32_t type);
TBStatus VQSNotifyListenersOfObject(VQSObject object, VQSObject data, uint32_t type);
TBStatus VQSNotifyListenersOfRaw(VQSObject object, void *raw, uint32_t type);
TBStatus VQSNotifyListenersOfString(VQSObject object, const char *text, uint32_t type);
// A property lock that keeps `entryLock` of the list until VQXReleaseProperty.
VQSObject VQXPropertyLockCreateObjectWithLock(ZULList *list, int32_t listId, ZULEntryLock entryLock);

} // namespace tb::core
