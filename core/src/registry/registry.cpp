// The global interface registry: what it keeps and how it starts and ends. The records of
// names and registrations, the one rule of ownership of what it keeps, the finding of a
// name's entry and of an object's registration, the registry's classes, its start-up and
// its shutdown. Registrations and their fields are in registrations.cpp, look-ups in
// lookups.cpp, the listeners of every kind in listeners.cpp.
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
#include "generic/generic_interface.h"
#include "objects/object_system.h"
#include "platform/wildcard.h"
#include "registry/registry_internal.h"
#include "tamberly/cp_string.h"
#include "values/typed_value.h"

namespace tb::core {

namespace registry_detail {

static_assert(same_name(kRegistryClass, VQX_CLASS_NAME));
static_assert(kRegistryVersion == VQX_VERSION && kRegistryMinVersion == VQX_MIN_VERSION);
static_assert(kVQXLevel == VQX_LEVEL && kVQXSlotScanForExtensions == VQX_Slot_VQXScanForExtensions);
static_assert(same_name(kCriteriaHandlerClass, VQXCriteriaMatchingHandler_CLASS_NAME));
static_assert(kCriteriaHandlerVersion == VQXCriteriaMatchingHandler_VERSION);

// Records that outlive deregistration until shutdown (see free_instance_entry).
const char16_t *const kSetAside[] = {u"com.vexo.VOD", u"com.vexo.VQSProcessManager", u"com.vexo.VQS_API",
                                     u"com.vexo.vqx.VQX"};

ZULList *g_names = nullptr;
ZULList *g_objects = nullptr;
ZULList *g_global_listeners = nullptr;
std::atomic<uint32_t> g_change{0};
std::atomic<uint32_t> g_listener_removals{0};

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

namespace {
bool is_set_aside(const char16_t *name) {
    for (const char16_t *n : kSetAside)
        if (name && cp_strcmpW(name, n) == 0) return true;
    return false;
}
} // namespace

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

namespace {
// The list's free callback of interface listeners: gives back the list's reference.
void free_interface_listener(ZULList *, const TBWChar *, intptr_t, intptr_t value) {
    TBStatus st = let_go(reinterpret_cast<VQSObject>(value));
    if (st != 0) TB_CORE_CALL(slot_loc(VQX_Slot_VQXDeregisterInterfaceListener), st);
}
} // namespace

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

namespace {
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
} // namespace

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

namespace {
// The name of the method in a slot, for the texts of its records.
const char *method_name(int32_t slot) {
    for (const TBMethodName &m : VQX_MethodNames)
        if (m.slot == slot) return m.name;
    return "VQX";
}
} // namespace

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

TBStatus add_ref_if_counted(VQSObject o, int32_t loc) {
    if (!o || !is_counted(o)) return 0;
    TBStatus st = VQS_VQSObject_AddRef(o);
    if (st != 0) TB_CORE_CALL(loc, st);
    return st;
}

} // namespace registry_detail

using namespace registry_detail;

namespace {
VQSObject g_vqx = nullptr;
int16_t g_class_registered = -1;
int16_t g_handler_registered = -1;
// The registry's calls on this thread that run a program's code (see RegistryCall).
thread_local int t_registry_calls = 0;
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

} // namespace tb::core
