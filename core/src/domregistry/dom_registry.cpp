// The DOM implementation registry: sources added by DOM modules (each held with one
// reference until the registry ends), asked in turn for an implementation with features.
#define TB_SOURCE "src/dom/DOMImplementationRegistry"

#include "domregistry/dom_registry.h"

#include <new>
#include <vector>

#include "DOMImplementationRegistry_impl.h"
#include "DOMImplementationSource.h"
#include "domregistry/dom_registry.h"
#include "interfaces/support.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"

namespace tb::core {
namespace {

static_assert(same_name(kDOMRegistryClass, DOMImplementationRegistry_CLASS_NAME) &&
              DOMImplementationRegistry_LEVEL == 2);

constexpr int32_t kLocGet = impl_location(DOMImplementationRegistry_BASE_ID, 0);
constexpr int32_t kLocAdd = impl_location(DOMImplementationRegistry_BASE_ID, 2);
constexpr int32_t kLocClass = DOMImplementationRegistry_BASE_ID + 1;
constexpr int32_t kLocCreation = 2546;
constexpr int32_t kLocDestruction = 2547;

// Guarded by the registry's object lock.
struct DOMImplementationRegistryData {
    std::vector<VQSObject> sources; // in the order added, each with one reference
};

DOMImplementationRegistryData *data_of(VQSObject registry) {
    return reinterpret_cast<DOMImplementationRegistryData *>(registry->levelWords[DOMImplementationRegistry_LEVEL]);
}

TBStatus on_creation(VQSObject registry) {
    auto *d = new (std::nothrow) DOMImplementationRegistryData();
    if (!d) {
        TB_CORE_NO_MEMORY(kLocCreation);
        return -1;
    }
    registry->levelWords[DOMImplementationRegistry_LEVEL] = reinterpret_cast<uintptr_t>(d);
    return 0;
}

TBStatus on_destruction(VQSObject registry) {
    DOMImplementationRegistryData *d = data_of(registry);
    if (!d) return 0;
    registry->levelWords[DOMImplementationRegistry_LEVEL] = 0;
    TBStatus st = 0;
    for (VQSObject source : d->sources) {
        TBStatus r = release_or_delete(source);
        if (r != 0 && st == 0) st = r;
    }
    delete d;
    if (st != 0) {
        TB_CORE_CALL(kLocDestruction, st);
        return -1;
    }
    return 0;
}

} // namespace

int32_t VQS_DOMImplementationRegistry_getDOMImplementation(VQSObject registry, const char16_t *features,
                                                           VQSObject *implementation) {
    if (!registry || !implementation) {
        TB_CORE_INVALID(kLocGet);
        return -1;
    }
    *implementation = nullptr;
    DOMImplementationRegistryData *d = data_of(registry);
    if (!d) {
        TB_CORE_CALL(kLocGet, -1);
        return -1;
    }
    ReadLock lock(registry, kLocGet);
    if (lock.status() != 0) return lock.status();
    VQSObject found = nullptr;
    for (VQSObject source : d->sources) {
        TBStatus st = DOMImplementationSource_GetDOMImplementationW(source, features, &found);
        if (st != 0) {
            TB_CORE_CALL(kLocGet, st);
            release_or_delete(found);
            return st;
        }
        if (found) break;
    }
    TBStatus st = lock.release();
    if (st != 0) {
        release_or_delete(found);
        return st;
    }
    *implementation = found;
    return 0;
}

int32_t VQS_DOMImplementationRegistry_addSource(VQSObject registry, VQSObject source) {
    if (!registry || !source) {
        TB_CORE_INVALID(kLocAdd);
        return -1;
    }
    DOMImplementationRegistryData *d = data_of(registry);
    if (!d) {
        TB_CORE_CALL(kLocAdd, -1);
        return -1;
    }
    WriteLock lock(registry, kLocAdd);
    if (lock.status() != 0) return lock.status();
    TBStatus st = is_counted(source) ? VQS_VQSObject_AddRef(source) : 0;
    if (st != 0) {
        TB_CORE_CALL(kLocAdd, st);
        return st;
    }
    try {
        d->sources.push_back(source);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocAdd);
        if (is_counted(source)) VQS_VQSObject_ReleaseRef(source);
        return -1;
    }
    return lock.release();
}

TBStatus VQS_DOMImplementationRegistry_RegisterClass() {
    if (class_registered(kDOMRegistryClass, kIfaceVersion)) return 0;
    DOMImplementationRegistry_EPV t{};
    DOMImplementationRegistry_InitTable(as_epv(t), DOMImplementationRegistry_VERSION);
    t.GetDOMImplementation = wide_slot<DOMImplementationRegistry_GetDOMImplementation_SlotA,
                                       DOMImplementationRegistry_GetDOMImplementation_SlotW>(
        &VQS_DOMImplementationRegistry_getDOMImplementation);
    t.GetDOMImplementations = nullptr; // declared, left empty: the C functions answer 749
    t.AddSource = &VQS_DOMImplementationRegistry_addSource;
    // The object system knows the methods by their W3C names; the empty slot is unnamed.
    const ::TBMethodName names[] = {{"getDOMImplementation", DOMImplementationRegistry_Slot_GetDOMImplementation},
                                    {"addSource", DOMImplementationRegistry_Slot_AddSource}};
    TBStatus st = register_interface_class(kDOMRegistryClass, kGenericInterfaceClass, kGenericInterfaceVersion,
                                           {nullptr, nullptr, as_epv(t)}, names, 2, kLocClass);
    if (st != 0) return st;
    st = VQSObject_RegisterClassStartupListener(kDOMRegistryClass, kIfaceVersion, &on_creation, 0);
    if (st == 0) st = VQSObject_RegisterClassDeleteListener(kDOMRegistryClass, kIfaceVersion, &on_destruction, 0);
    if (st != 0) TB_CORE_CALL(kLocClass, st);
    return st;
}

TBStatus start_dom_registry(VQSObject vqx) { return start_service_singleton(vqx, kDOMRegistryClass, kLocClass); }

} // namespace tb::core
