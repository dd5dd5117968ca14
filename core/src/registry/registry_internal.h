// What the registry's files share: the records it keeps (a name's entry, a registration),
// the module's global state, and the one rule of ownership and look-up of those records.
// The registry's state is defined in registry.cpp; registrations.cpp, lookups.cpp and
// listeners.cpp work on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "VQXCriteriaMatchingHandler_impl.h"
#include "VQX_impl.h"
#include "objects/class_tables.h"
#include "registry/registry.h"
#include "events/event.h"

namespace tb::core::registry_detail {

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

inline bool is_ending(const Registration *r) { return __atomic_load_n(&r->ending, __ATOMIC_ACQUIRE); }

// The registry's lists: names → InterfaceEntry, object addresses → Registration, and the
// interface listeners of every name.
extern ZULList *g_names;
extern ZULList *g_objects;
extern ZULList *g_global_listeners;
// Counts changes of the registrations.
extern std::atomic<uint32_t> g_change;
extern std::mutex g_names_mutex; // the known names, in the order their entries were made
extern std::vector<std::u16string> g_name_order;
extern std::mutex g_objects_mutex; // the registered objects
extern std::unordered_set<VQSObject> g_registered;
// Removals from the interface listener lists so far: a look-up that asks a list's listeners
// looks for one again only when a removal was made since it read the list.
extern std::atomic<uint32_t> g_listener_removals;

void free_strings(char16_t **strings, int32_t count);
// Copies `count` strings (null ones stay null unless `refuseNull`); *out null for count ≤ 0.
TBStatus copy_strings(const char16_t *const *src, int32_t count, bool refuseNull, int32_t loc, char16_t ***out);

// The one rule of ownership for what the registry keeps (a registration's object, its
// criteria handler and property values, interface listeners and registration listeners):
// the registry holds a reference of its own from the moment it keeps the object, counted
// or not (the first reference makes an uncounted object counted, its creator's reference
// staying its creator's), and gives back that reference, never deleting, when it lets the
// object go. So whoever made the object releases it with VQSObject_ReleaseRef before or
// after the registry is done with it, and the last of the two ends it.
TBStatus hold(VQSObject o, int32_t loc);
TBStatus let_go(VQSObject o);
// A reference for a caller who is handed a counted object; an uncounted one is left alone.
TBStatus add_ref_if_counted(VQSObject o, int32_t loc);
// The free callback of a registration's property list: gives back the list's reference.
void free_property_entry(ZULList *, const TBWChar *, intptr_t, intptr_t value);
// Frees a registration entirely: its lists, criteria, name, and its references to its
// object and handler.
void free_registration(Registration *r);

// The name's entry with its entry lock; made when missing and `create`. With no entry
// and no `create`, *entry is null and the status 0.
TBStatus find_entry(const char16_t *name, bool create, int32_t loc, InterfaceEntry **entry, ZULEntryLock *lock);
// The object's registration with its object-index entry lock. A missing one registers
// message 500, naming the method of `slot` and its object argument, (or, with `answer150`,
// type 32 code 150) and gives -1 (or 150).
TBStatus find_record(VQSObject obj, int32_t slot, bool answer150, Registration **rec, ZULEntryLock *lock);

} // namespace tb::core::registry_detail
