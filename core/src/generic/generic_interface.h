// The generic interface: the base level of the core's service classes. Every object of
// such a class reaches the global interface registry and keeps its own event listeners,
// one list per event type, ordered by the order value each registrant gives.
//
// The listener-list machinery here also serves the global registry's own event listener
// list, which differs only in its property name, its sort direction and its locations.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "containers/lists.h"
#include "objects/class_tables.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr const char16_t *kGenericInterfaceClass = u"com.vexo.GenericInterface";
inline constexpr uint32_t kGenericInterfaceVersion = 0x01010300u;
inline constexpr uint32_t kGenericInterfaceMinVersion = 0x01000300u;

// The generic interface's own level (level 1 of every derived class). Its slots, like
// those of every class of this folder, come from the generated implementation header.
inline constexpr int32_t kGILevel = 1;

// Registers "com.vexo.GenericInterface" once per process (until reset_generic_class).
TBStatus VQS_GenericInterface_RegisterClass();
void reset_generic_class();

// The five methods (the implementations behind the slots).
TBStatus GIGetVQX(VQSObject object, VQSObject *registry);
TBStatus GIRegisterListener(VQSObject object, VQSObject listener, uint32_t type, int32_t order);
TBStatus GIDeregisterListener(VQSObject object, VQSObject listener, uint32_t type);
TBStatus GINotifyListeners(VQSObject object, VQSObject event);
TBStatus GIIsListener(VQSObject object, uint32_t type, int16_t *answer);

// ---- listener lists shared with the registry ----

// One registered listener: the list holds a reference on a counted listener and owns an
// uncounted one.
struct EventListenerEntry {
    VQSObject listener;
    int32_t order;
};

// What distinguishes one kind of listener list from another.
struct ListenerListKind {
    const char16_t *property; // object property holding the list
    bool highestFirst;        // generic lists: highest order first; the registry's: lowest
    int32_t locRegister, locDeregister, locNotify, locIsListener;
    int32_t locWorker;  // the notification worker
    int32_t locDestroy; // the outer list's free callback
};
extern const ListenerListKind kGenericListenerList;

TBStatus listeners_register(VQSObject object, const ListenerListKind &kind, VQSObject listener,
                            int32_t type, int32_t order);
TBStatus listeners_deregister(VQSObject object, const ListenerListKind &kind, VQSObject listener,
                              int32_t type);
// Sends the event to the listeners of `type` in list order, then (type ≠ 0) to those of
// type 0. The first failing listener ends it; its status is returned.
TBStatus listeners_notify(VQSObject object, const ListenerListKind &kind, VQSObject event);
TBStatus listeners_is_listener(VQSObject object, const ListenerListKind &kind, int32_t type,
                               int16_t *answer);

// An inner list keyed by listener address, sorted by order in the given direction.
ZULList *create_listener_list(bool highestFirst);
// Adds or updates the listener's entry in an inner list. A listener already present
// keeps its entry (and the list's one hold on it) and only takes the new order.
TBStatus listener_list_put(ZULList *inner, bool highestFirst, VQSObject listener, int32_t order,
                           int32_t location);
// Calls every listener of an inner list in list order with the event. The entries are
// taken as a snapshot first, so a handler that registers or deregisters listeners of
// the same list neither runs under an entry lock nor upsets the list's order; a listener
// deregistered meanwhile is skipped. The first failure is registered at `location` and
// returned.
TBStatus listener_list_dispatch(ZULList *inner, VQSObject event, int32_t location);
// Frees one EventListenerEntry, releasing (counted) or deleting (uncounted) its listener.
void free_listener_entry(EventListenerEntry *entry);

} // namespace tb::core
