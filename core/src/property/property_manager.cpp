// Property descriptors, the property manager and the flat functions that bind and
// register descriptors.
#define TB_SOURCE "src/vqx/PropertyManager"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "PropertyManager_impl.h"
#include "Property_impl.h"
#include "core_report.h"
#include "objects/object_record.h"
#include "objects/object_system.h"
#include "property/property.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_messages.h"

namespace tb::core {

namespace {

constexpr int32_t kPropertyBase = 121400;
constexpr int32_t kManagerBase = 121500;
constexpr int32_t kLocPropertyCreate = 4202;
constexpr int32_t kLocPropertyDestroy = 4203;
constexpr int32_t kLocSetVariable = 4204;
constexpr int32_t kLocSetFunction = 4205;
constexpr int32_t kLocSetFunctionW = 4206;
constexpr int32_t kLocBulk = 4207;
constexpr int32_t kLocSetUpdate = 4208;
constexpr int32_t kLocSetUpdateW = 4209;
constexpr int32_t kLocManagerDestroy = 4210;
constexpr int32_t kLocRunOnStartup = 4211;
constexpr int32_t kLocManagerCreate = 4212;
constexpr int32_t kLocContainerIdRef = 6427;
constexpr int32_t kLocCompleteList = 6428;
constexpr int32_t kLocGetPropertyList = impl_location(kManagerBase, 0);
constexpr int32_t kLocRegisterProperty = impl_location(kManagerBase, 1);
constexpr int32_t kLocGetProperty = impl_location(kManagerBase, 2);

static_assert(same_name(kPropertyClass, Property_CLASS_NAME) && kPropertyVersion == Property_VERSION &&
              kPropertyBase == Property_BASE_ID);
static_assert(same_name(kPropertyManagerClass, PropertyManager_CLASS_NAME) &&
              kPropertyManagerVersion == PropertyManager_VERSION &&
              kPropertyManagerMinVersion == PropertyManager_MIN_VERSION && kManagerBase == PropertyManager_BASE_ID);
static_assert(std::is_same_v<PropertyManager_GetPropertyList_SlotW, decltype(&VQS_PropertyManager_GetPropertyList)>);
static_assert(
    std::is_same_v<PropertyManager_RegisterProperty_SlotW, decltype(&VQS_PropertyManager_RegisterProperty)>);
static_assert(std::is_same_v<PropertyManager_GetProperty_SlotW, decltype(&VQS_PropertyManager_GetProperty)>);

// A list of descriptors; each element holds one reference.
using PropertyList = std::vector<VQSObject>;

// The manager's data: the descriptors of each class filed by "class:version", and the
// complete lists built from them, by the same key. Both are guarded by the manager's
// object lock.
struct ManagerData {
    std::unordered_map<std::u16string, PropertyList> table;
    std::unordered_map<std::u16string, PropertyList> cache;
};

void release_list(PropertyList &list) {
    for (VQSObject p : list) VQSObject_ReleaseRef(p);
    list.clear();
}

// The key of a class and version: the name, a colon, the version as eight lower-case
// hexadecimal digits.
std::u16string list_key(const TBWChar *className, uint32_t version) {
    char hex[16];
    std::snprintf(hex, sizeof hex, ":%08lx", static_cast<unsigned long>(version));
    std::u16string key(className);
    for (const char *c = hex; *c; ++c) key.push_back(static_cast<char16_t>(*c));
    return key;
}

// ---- the descriptor ----

TBStatus property_created(VQSObject object) {
    auto *d = static_cast<PropertyData *>(std::calloc(1, sizeof(PropertyData)));
    if (!d) {
        TB_CORE_NO_MEMORY(kLocPropertyCreate);
        return -1;
    }
    TBStatus st = VQSObject_SetData(object, kPropertyClass, d);
    if (st != 0) {
        std::free(d);
        TB_CORE_CALL(kLocPropertyCreate, st);
        return st;
    }
    return 0;
}

TBStatus property_destroyed(VQSObject object) {
    PropertyData *d = property_data(object);
    if (!d) return 0;
    for (TBWChar *s : {d->name, d->className, d->propertyClassName, d->localNodeName, d->namespaceURI,
                       d->defaultValue, d->containerIdRef})
        cp_freeW(s);
    std::free(d);
    return TB_DETACH_RECORD(object, kPropertyClass, kLocPropertyDestroy);
}

// The common steps of a descriptor getter: both arguments present, the data found.
PropertyData *getter_data(VQSObject property, const void *out, int32_t slot) {
    if (!property || !out) {
        TB_CORE_INVALID(impl_location(kPropertyBase, slot));
        return nullptr;
    }
    PropertyData *d = property_data(property);
    if (!d) TB_CORE_INVALID(impl_location(kPropertyBase, slot));
    return d;
}

template <int32_t Slot, TBWChar *PropertyData::*Field> int32_t get_string(VQSObject property, TBWChar **out) {
    if (out) *out = nullptr;
    PropertyData *d = getter_data(property, out, Slot);
    if (!d) return -1;
    const TBWChar *value = d->*Field;
    if (!value) return 0;
    if (!(*out = cp_strdupW(value))) {
        TB_CORE_ERROR(TB_ERRKIND_CALL, errno, impl_location(kPropertyBase, Slot), TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    return 0;
}

template <int32_t Slot, class T, T PropertyData::*Field> int32_t get_number(VQSObject property, T *out) {
    PropertyData *d = getter_data(property, out, Slot);
    if (!d) return -1;
    *out = d->*Field;
    return 0;
}

TBStatus register_property_class() {
    int16_t known = -1;
    VQSObject_IsClassRegistered(kPropertyClass, kPropertyVersion, &known);
    if (known == 0) return 0;
    Property_EPV own{};
    Property_InitTable(as_epv(own), Property_VERSION);
    own.GetName = wide_slot<Property_GetName_SlotA>(&get_string<0, &PropertyData::name>);
    own.GetClassName = wide_slot<Property_GetClassName_SlotA>(&get_string<1, &PropertyData::className>);
    own.GetClassVersion = &get_number<2, uint32_t, &PropertyData::classVersion>;
    own.GetPropertyClassName =
        wide_slot<Property_GetPropertyClassName_SlotA>(&get_string<3, &PropertyData::propertyClassName>);
    own.GetPropertyClassVersion = &get_number<4, uint32_t, &PropertyData::propertyClassVersion>;
    own.GetNodeType = &get_number<5, int16_t, &PropertyData::nodeType>;
    own.GetLocalNodeName = wide_slot<Property_GetLocalNodeName_SlotA>(&get_string<6, &PropertyData::localNodeName>);
    own.GetNamespaceURI = wide_slot<Property_GetNamespaceURI_SlotA>(&get_string<7, &PropertyData::namespaceURI>);
    own.GetStartVersion = &get_number<8, uint32_t, &PropertyData::startVersion>;
    own.GetEndVersion = &get_number<9, uint32_t, &PropertyData::endVersion>;
    own.GetContentType = &get_number<10, int32_t, &PropertyData::contentType>;
    own.GetDefaultStringValue =
        wide_slot<Property_GetDefaultStringValue_SlotA>(&get_string<11, &PropertyData::defaultValue>);
    own.GetFlags = &get_number<12, uint32_t, &PropertyData::flags>;
    TBStatus st = register_generated_class(kPropertyClass, Property_VERSION, Property_MIN_VERSION, kRootClassName,
                                           kRootVersion, VQS_CLASS_COUNTED | VQS_CLASS_OWN_WIDE,
                                           {nullptr, as_epv(own)}, Property_MethodNames,
                                           static_cast<int32_t>(std::size(Property_MethodNames)));
    if (st == 0)
        st = VQSObject_RegisterClassStartupListener(kPropertyClass, kPropertyVersion, &property_created, 0);
    if (st == 0)
        st = VQSObject_RegisterClassDeleteListener(kPropertyClass, kPropertyVersion, &property_destroyed, 0);
    if (st != 0) TB_CORE_CALL(kPropertyBase + 1, st);
    return st;
}

// ---- the manager ----

ManagerData *manager_data(VQSObject manager) { return object_record<ManagerData>(manager, kPropertyManagerClass); }

TBStatus manager_created(VQSObject object) {
    return TB_ATTACH_RECORD(ManagerData, object, kPropertyManagerClass, kLocManagerCreate);
}

TBStatus manager_destroyed(VQSObject object) {
    ManagerData *d = manager_data(object);
    if (!d) return 0;
    for (auto &[key, list] : d->table) release_list(list);
    for (auto &[key, list] : d->cache) release_list(list);
    delete d;
    return TB_DETACH_RECORD(object, kPropertyManagerClass, kLocManagerDestroy);
}

// The manager's lock, released when the guard goes.
class ManagerLock {
  public:
    ManagerLock(VQSObject manager, bool write, int32_t location) : manager_(manager), write_(write) {
        status_ = write ? VQSObject_LockForWrite(manager, VQS_TIMEOUT_DEFAULT)
                        : VQSObject_LockForRead(manager, VQS_TIMEOUT_DEFAULT);
        if (status_ != 0) TB_CORE_CALL(location, status_);
    }
    ~ManagerLock() { unlock(); }
    void unlock() {
        if (status_ != 0) return;
        if (write_) VQSObject_ReleaseWriteLock(manager_);
        else VQSObject_ReleaseReadLock(manager_);
        status_ = -1;
    }
    TBStatus status() const { return status_; }
    ManagerLock(const ManagerLock &) = delete;
    ManagerLock &operator=(const ManagerLock &) = delete;

  private:
    VQSObject manager_;
    bool write_;
    TBStatus status_;
};

// The cached complete list of a class; the caller holds the manager's lock (read or write).
const PropertyList *cached_list_locked(ManagerData *d, const std::u16string &key) {
    auto it = d->cache.find(key);
    return it == d->cache.end() ? nullptr : &it->second;
}

// Builds and caches the complete list of a class: the descriptors of each class of its
// hierarchy, root first. The caller holds the manager's write lock.
TBStatus build_list_wlocked(ManagerData *d, const std::u16string &key, const TBWChar *className,
                            uint32_t classVersion, const PropertyList **out) {
    char16_t **names = nullptr;
    uint32_t *versions = nullptr;
    int32_t count = 0;
    TBStatus st = VQSObject_GetClassHierarchyImpl(className, classVersion, &names, &versions, &count);
    if (st != 0) {
        TB_CORE_CALL(kLocCompleteList, st);
        return st;
    }
    PropertyList list;
    try {
        for (int32_t i = 0; i < count; ++i) {
            auto it = d->table.find(list_key(names[i], versions[i]));
            if (it == d->table.end()) continue;
            for (VQSObject p : it->second) {
                list.push_back(p);
                VQSObject_AddRef(p);
            }
        }
        auto [pos, inserted] = d->cache.emplace(key, std::move(list));
        (void)inserted;
        *out = &pos->second;
    } catch (const std::bad_alloc &) {
        release_list(list);
        st = -1;
        TB_CORE_NO_MEMORY(kLocCompleteList);
    }
    for (int32_t i = 0; i < count; ++i) std::free(names[i]);
    std::free(names);
    std::free(versions);
    return st;
}

// Runs `use` on the complete list of a class under the manager's lock. A cached list is
// read under the read lock. On a miss the read lock is given up before the write lock
// is taken (two readers that each waited for the other to leave would never get it),
// and the cache is looked at again, since another thread may have built the list
// meanwhile.
template <class Use>
TBStatus with_complete_list(VQSObject manager, ManagerData *d, const TBWChar *className, uint32_t classVersion,
                            int32_t location, Use use) {
    std::u16string key = list_key(className, classVersion);
    {
        ManagerLock lock(manager, false, location);
        if (lock.status() != 0) return lock.status();
        if (const PropertyList *list = cached_list_locked(d, key)) return use(*list);
    }
    ManagerLock lock(manager, true, location);
    if (lock.status() != 0) return lock.status();
    const PropertyList *list = cached_list_locked(d, key);
    if (!list) {
        TBStatus st = build_list_wlocked(d, key, className, classVersion, &list);
        if (st != 0) {
            TB_CORE_CALL(location, st);
            return st;
        }
    }
    return use(*list);
}

TBStatus register_manager_class() {
    int16_t known = -1;
    VQSObject_IsClassRegistered(kPropertyManagerClass, kPropertyManagerVersion, &known);
    if (known == 0) return 0;
    PropertyManager_EPV own{};
    PropertyManager_InitTable(as_epv(own), PropertyManager_VERSION);
    own.GetPropertyList = wide_slot<PropertyManager_GetPropertyList_SlotA>(&VQS_PropertyManager_GetPropertyList);
    own.RegisterProperty = wide_slot<PropertyManager_RegisterProperty_SlotA>(&VQS_PropertyManager_RegisterProperty);
    own.GetProperty = wide_slot<PropertyManager_GetProperty_SlotA>(&VQS_PropertyManager_GetProperty);
    TBStatus st = register_generated_class(
        kPropertyManagerClass, PropertyManager_VERSION, PropertyManager_MIN_VERSION, kGenericInterfaceClass,
        kGenericInterfaceVersion, VQS_CLASS_COUNTED | VQS_CLASS_OWN_WIDE, {nullptr, nullptr, as_epv(own)},
        PropertyManager_MethodNames, static_cast<int32_t>(std::size(PropertyManager_MethodNames)));
    if (st == 0)
        st = VQSObject_RegisterClassStartupListener(kPropertyManagerClass, kPropertyManagerVersion,
                                                    &manager_created, 0);
    if (st == 0)
        st = VQSObject_RegisterClassDeleteListener(kPropertyManagerClass, kPropertyManagerVersion,
                                                   &manager_destroyed, 0);
    if (st != 0) TB_CORE_CALL(kManagerBase + 1, st);
    return st;
}

TBWChar *copy_or_null(const TBWChar *s, bool *failed) {
    if (!s) return nullptr;
    TBWChar *c = cp_strdupW(s);
    if (!c) *failed = true;
    return c;
}

} // namespace

PropertyData *property_data(VQSObject property) {
    if (!property) return nullptr;
    void *d = nullptr;
    if (VQSObject_GetData(property, kPropertyClass, &d) != 0) return nullptr;
    return static_cast<PropertyData *>(d);
}

TBStatus register_property_classes() {
    TBStatus st = register_property_class();
    if (st == 0) st = register_manager_class();
    return st;
}

TBStatus VQS_PropertyManager_RunOnStartup() {
    VQSObject manager = VQSObject_AllocateObjectImpl(kPropertyManagerClass, kPropertyManagerVersion, 0, 0);
    if (!manager) {
        TB_CORE_CALL(kLocRunOnStartup, -1);
        return -1;
    }
    TBStatus st = VQXRegisterInterface(VQXGetGlobalVQX(), manager, kPropertyManagerClass, kPropertyManagerVersion,
                                       kPropertyManagerMinVersion, 0x01000300u, 0, nullptr, 0, nullptr);
    if (st != 0) TB_CORE_CALL(kLocRunOnStartup, st);
    VQSObject_ReleaseRef(manager);
    return st;
}

VQSObject property_manager() {
    VQSObject vqx = VQXGetGlobalVQX();
    if (!vqx) return nullptr;
    int16_t match = 0;
    VQSObject found = nullptr;
    if (VQXLookupInterface(vqx, kPropertyManagerClass, kPropertyManagerVersion, 0, nullptr, 0, &match, &found) != 0)
        return nullptr;
    return found;
}

int32_t VQS_PropertyManager_RegisterProperty(VQSObject manager, const TBWChar *name, const TBWChar *className,
                                             uint32_t classVersion, const TBWChar *propertyClassName,
                                             uint32_t propertyClassVersion, int16_t nodeType,
                                             const TBWChar *localNodeName, const TBWChar *namespaceURI,
                                             uint32_t startVersion, uint32_t endVersion, int32_t contentType,
                                             const TBWChar *defaultStringValue, uint32_t flags,
                                             VQSObject *property) try {
    if (property) *property = nullptr;
    ManagerData *md = manager ? manager_data(manager) : nullptr;
    // The class name makes the key: a descriptor without one could never be found.
    if (!manager || !property || !md || !className) {
        TB_CORE_INVALID(kLocRegisterProperty);
        return -1;
    }
    VQSObject p = VQSObject_AllocateObjectImpl(kPropertyClass, kPropertyVersion, 0, 0);
    PropertyData *d = property_data(p);
    if (!p || !d) {
        TB_CORE_CALL(kLocRegisterProperty, 0);
        if (p) VQSObject_ReleaseRef(p);
        return -1;
    }
    bool failed = false;
    d->name = copy_or_null(name, &failed);
    d->className = copy_or_null(className, &failed);
    d->classVersion = classVersion;
    d->propertyClassName = copy_or_null(propertyClassName, &failed);
    d->propertyClassVersion = propertyClassVersion;
    d->nodeType = nodeType;
    d->localNodeName = copy_or_null(localNodeName, &failed);
    d->namespaceURI = copy_or_null(namespaceURI, &failed);
    d->startVersion = startVersion;
    d->endVersion = endVersion;
    d->contentType = contentType;
    d->defaultValue = copy_or_null(defaultStringValue, &failed);
    d->flags = flags;
    if (failed) {
        TB_CORE_ERROR(TB_ERRKIND_CALL, errno, kLocRegisterProperty, TB_MSG_CALL_FAILED, nullptr);
        VQSObject_ReleaseRef(p);
        return -1;
    }
    std::u16string key = list_key(className, classVersion);
    {
        ManagerLock lock(manager, true, kLocRegisterProperty);
        if (lock.status() != 0) {
            VQSObject_ReleaseRef(p);
            return lock.status();
        }
        md->table[key].push_back(p);
        VQSObject_AddRef(p);
        // Every cached complete list may contain this class's descriptors (its own and
        // those of each subclass), so all of them are dropped, not only the class's own.
        for (auto &[k, list] : md->cache) release_list(list);
        md->cache.clear();
    }
    *property = p;
    return 0;
} TB_CORE_C_BOUNDARY(kLocRegisterProperty, -1)

int32_t VQS_PropertyManager_GetPropertyList(VQSObject manager, const TBWChar *className, uint32_t classVersion,
                                            VQSObject **properties, int32_t *count) try {
    if (properties) *properties = nullptr;
    if (count) *count = 0;
    ManagerData *md = manager ? manager_data(manager) : nullptr;
    if (!manager || !className || !properties || !count || !md) {
        TB_CORE_INVALID(kLocGetPropertyList);
        return -1;
    }
    return with_complete_list(manager, md, className, classVersion, kLocGetPropertyList,
                              [&](const PropertyList &list) -> TBStatus {
                                  if (list.empty()) return 0;
                                  auto *array =
                                      static_cast<VQSObject *>(std::malloc(list.size() * sizeof(VQSObject)));
                                  if (!array) {
                                      TB_CORE_NO_MEMORY(kLocGetPropertyList);
                                      return -1;
                                  }
                                  for (size_t i = 0; i < list.size(); ++i) {
                                      array[i] = list[i];
                                      VQSObject_AddRef(list[i]);
                                  }
                                  *properties = array;
                                  *count = static_cast<int32_t>(list.size());
                                  return 0;
                              });
} TB_CORE_C_BOUNDARY(kLocGetPropertyList, -1)

int32_t VQS_PropertyManager_GetProperty(VQSObject manager, const TBWChar *className, uint32_t classVersion,
                                        const TBWChar *propertyName, VQSObject *property) try {
    if (property) *property = nullptr;
    ManagerData *md = manager ? manager_data(manager) : nullptr;
    if (!manager || !className || !propertyName || !property || !md) {
        TB_CORE_INVALID(kLocGetProperty);
        return -1;
    }
    std::u16string_view wanted(propertyName);
    return with_complete_list(manager, md, className, classVersion, kLocGetProperty,
                              [&](const PropertyList &list) -> TBStatus {
                                  for (VQSObject p : list) {
                                      PropertyData *d = property_data(p);
                                      if (d && d->name && wanted == d->name) {
                                          VQSObject_AddRef(p);
                                          *property = p;
                                          return 0;
                                      }
                                  }
                                  return 0;
                              });
} TB_CORE_C_BOUNDARY(kLocGetProperty, -1)

// ---- flat functions ----

namespace {
// The property a flat function works on: a null object or an object that is no property
// is refused (107) with a text that names the function and says which.
PropertyData *flat_property(VQSObject property, int32_t location, const char *function) {
    if (PropertyData *d = property_data(property)) return d;
    char text[256];
    if (!property) {
        std::snprintf(text, sizeof text, "%s: the property (its first argument) is null", function);
    } else {
        const char16_t *cls = property->instance && property->instance->cls ? property->instance->cls->name.c_str()
                                                                          : u"(no class)";
        std::string name;
        for (const char16_t *c = cls; *c; ++c) name.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
        std::snprintf(text, sizeof text,
                      "%s: the property (its first argument) is no property of PropertyManager_RegisterProperty, "
                      "but an object of the class %s",
                      function, name.c_str());
    }
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, TB_MSG_INVALID_PARAMETERS, text);
    return nullptr;
}
} // namespace

int32_t Property_SetVariable(VQSObject property, int32_t kind, int32_t offset) {
    PropertyData *d = flat_property(property, kLocSetVariable, "Property_SetVariable");
    if (!d) return -1;
    d->bindingKind = kind;
    d->variableOffset = offset;
    return 0;
}

namespace {
int32_t set_access(VQSObject property, VQSProc function, int32_t narrow, int32_t location, const char *name) {
    PropertyData *d = flat_property(property, location, name);
    if (!d) return -1;
    d->bindingKind = kBindingFunction;
    d->accessFunction = function;
    d->accessNarrow = narrow;
    return 0;
}
int32_t set_update(VQSObject property, VQSProc function, int32_t narrow, int32_t location, const char *name) {
    PropertyData *d = flat_property(property, location, name);
    if (!d) return -1;
    d->updateFunction = function;
    d->updateNarrow = narrow;
    return 0;
}
} // namespace

int32_t Property_SetFunction(VQSObject property, PropertyAccessProc function) {
    return set_access(property, reinterpret_cast<VQSProc>(function), VQS_KIND_NARROW, kLocSetFunction, "Property_SetFunction");
}
int32_t Property_SetFunctionW(VQSObject property, PropertyAccessProcW function) {
    return set_access(property, reinterpret_cast<VQSProc>(function), VQS_KIND_WIDE, kLocSetFunctionW, "Property_SetFunction");
}
int32_t Property_SetUpdateFunction(VQSObject property, PropertyUpdateProc function) {
    return set_update(property, reinterpret_cast<VQSProc>(function), VQS_KIND_NARROW, kLocSetUpdate, "Property_SetUpdateFunction");
}
int32_t Property_SetUpdateFunctionW(VQSObject property, PropertyUpdateProcW function) {
    return set_update(property, reinterpret_cast<VQSProc>(function), VQS_KIND_WIDE, kLocSetUpdateW, "Property_SetUpdateFunction");
}

int32_t Property_SetContainerIDRefW(VQSObject property, const TBWChar *reference) {
    PropertyData *d = flat_property(property, kLocContainerIdRef, "Property_SetContainerIDRef");
    if (!d) return -1;
    TBWChar *copy = nullptr;
    if (reference && !(copy = cp_strdupW(reference))) {
        TB_CORE_ERROR(TB_ERRKIND_CALL, errno, kLocContainerIdRef, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    cp_freeW(d->containerIdRef);
    d->containerIdRef = copy;
    return 0;
}

int32_t PropertyManager_BulkRegisterProperties(uint32_t formatVersion, const VQSPropertyTableEntry *entries,
                                               int32_t count) {
    if (formatVersion != kPropertyTableFormat || !entries) {
        TB_CORE_INVALID(kLocBulk);
        return -1;
    }
    VQSObject manager = property_manager();
    if (!manager) {
        TB_CORE_CALL(kLocBulk, -1);
        return -1;
    }
    int32_t result = 0;
    for (int32_t i = 0; i < count && result == 0; ++i) {
        const VQSPropertyTableEntry &e = entries[i];
        // A record whose binding is unknown is refused before its descriptor is filed:
        // a descriptor left without a binding would be found by every lookup and fail
        // every access.
        if (e.bindingKind != kBindingVariable && e.bindingKind != kBindingFunction &&
            e.bindingKind != kBindingNoStorage) {
            TB_CORE_ERROR(TB_ERRKIND_CALL, 0, kLocBulk, TB_MSG_UNIMPLEMENTED, nullptr);
            result = -1;
            break;
        }
        VQSObject p = nullptr;
        int32_t st = VQS_PropertyManager_RegisterProperty(
            manager, e.name, e.className, e.classVersion, e.propertyClassName, e.propertyClassVersion, e.nodeType,
            e.localNodeName, e.namespaceURI, e.startVersion, e.endVersion, e.contentType, e.defaultValue,
            static_cast<uint32_t>(e.flags), &p);
        if (st == 0) {
            switch (e.bindingKind) {
            case kBindingVariable:
                st = tb::core::Property_SetVariable(p, kBindingVariable, e.variableOffset);
                break;
            case kBindingFunction:
                st = tb::core::Property_SetFunctionW(p, e.accessFunction);
                break;
            case kBindingNoStorage:
                property_data(p)->bindingKind = kBindingNoStorage;
                break;
            default:
                TB_CORE_ERROR(TB_ERRKIND_CALL, 0, kLocBulk, TB_MSG_UNIMPLEMENTED, nullptr);
                result = -1;
                break;
            }
            if (result == 0 && st == 0 && e.updateFunction) st = tb::core::Property_SetUpdateFunctionW(p, e.updateFunction);
        }
        if (result == 0 && st != 0) {
            TB_CORE_CALL(kLocBulk, st);
            result = st;
        }
        if (p) VQSObject_ReleaseRef(p);
    }
    VQSObject_ReleaseRef(manager);
    return result;
}

} // namespace tb::core
