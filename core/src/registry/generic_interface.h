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
#include "tamberly/vqs_object.h"

struct TBMethodName; // one entry of a generated method-name map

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

// ---- small helpers shared by the classes of this folder ----

// A method table with `count` slots at `version`, built in place.
class TableBuffer {
  public:
    TableBuffer(int32_t count, uint32_t version);
    EPV *epv() { return reinterpret_cast<EPV *>(storage_.data()); }
    TableBuffer &set(int32_t slot, VQSProc proc) {
        epv()->slots[slot] = proc;
        return *this;
    }

  private:
    std::vector<unsigned char> storage_;
};

// Registers a class with one table per level (null for a level taken over from the
// base) and its method-name map for the last level, given as names in slot order.
TBStatus register_class_tables(const char16_t *name, uint32_t version, uint32_t minVersion,
                               const char16_t *baseName, uint32_t baseVersion, int32_t flags,
                               std::initializer_list<EPV *> levels, const char16_t *const *names,
                               int32_t nameCount);

// The same with the generated method-name map of the last level (name → slot, sorted by
// name): the names are laid out in slot order for the object system.
TBStatus register_generated_class(const char16_t *name, uint32_t version, uint32_t minVersion,
                                  const char16_t *baseName, uint32_t baseVersion, int32_t flags,
                                  std::initializer_list<EPV *> levels, const ::TBMethodName *map,
                                  int32_t mapCount);

// A generated method-table struct (an EPV header followed by one typed field per slot)
// seen as the EPV it is laid out as.
template <class Table> EPV *as_epv(Table &table) { return reinterpret_cast<EPV *>(&table); }

// The table fields are typed with the narrow prototype of their slot. An implementation
// that takes wide strings (its class declares its slots wide) is checked against the
// slot's wide prototype `SlotW` and stored in the narrow-typed field.
template <class SlotA, class SlotW> SlotA wide_slot(SlotW proc) { return reinterpret_cast<SlotA>(proc); }

// Location id of the core implementation of the method in `slot` of an interface whose
// method ids start at `baseId`.
constexpr int32_t impl_location(int32_t baseId, int32_t slot) { return baseId + 10 + 3 * slot; }

// Compile-time check that a wide class-name constant spells the generated narrow name.
constexpr bool same_name(const char16_t *wide, const char *narrow) {
    for (; *wide || *narrow; ++wide, ++narrow)
        if (*wide != static_cast<unsigned char>(*narrow)) return false;
    return true;
}

// True when the object carries the reference-counted flag.
bool is_counted(VQSObject object);
// Releases a counted object, deletes an uncounted one; null does nothing.
TBStatus release_or_delete(VQSObject object);
// The slot `slot` of the object's table at `level`, or null when the object has no such
// table, the table is older than `minVersion` or the slot is empty.
VQSProc method_slot(VQSObject object, int32_t level, int32_t slot, uint32_t minVersion);

} // namespace tb::core
