// The marshaller and marshal types. The marshaller keeps its language bindings in a map
// under its own mutex (any thread may look up, install or remove a binding); a marshal
// type takes one type id in its life and uses only the fields of that id.
#define TB_SOURCE "src/marshal/marshaller"

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "MarshalRequest_impl.h"
#include "MarshalType_impl.h"
#include "Marshaller_impl.h"
#include "core_report.h"
#include "marshal/marshal.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "objects/class_tables.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"

namespace tb::core {
namespace {

constexpr const char16_t *kMarshallerClass = u"" Marshaller_CLASS_NAME;
constexpr const char16_t *kTypeClass = u"" MarshalType_CLASS_NAME;
static_assert(same_name(kMarshallerClass, Marshaller_CLASS_NAME) && same_name(kTypeClass, MarshalType_CLASS_NAME));
constexpr uint32_t kRequestVersion = 0x01000300u;
constexpr int32_t kCountedClass = 2; // objects counted, slots take narrow strings
constexpr int32_t kStatusNoEntry = 150;

constexpr int32_t kLocMarshallerRegister = 102151;
constexpr int32_t kLocMarshallerCreated = 14041;
constexpr int32_t kLocTypeRegister = 102901;
constexpr int32_t kLocTypeCreated = 14059;
constexpr int32_t kLocTypeDeleted = 14060;
constexpr int32_t mloc(int32_t slot) { return impl_location(Marshaller_BASE_ID, slot); }
constexpr int32_t tloc(int32_t slot) { return impl_location(MarshalType_BASE_ID, slot); }

constexpr uint32_t kTypeInterface = 6;
constexpr uint32_t kTypeSequence = 12;

struct Binding {
    std::string className;
    uint32_t version = 0;
};

struct MarshallerRecord {
    std::mutex lock;
    std::map<std::string, Binding> bindings;
};

struct TypeRecord {
    uint32_t id = 0;
    char *interfaceName = nullptr;
    VQSObject elementType = nullptr;
};

template <class R> R *record(VQSObject o, int32_t level) {
    return o ? reinterpret_cast<R *>(o->levelWords[level]) : nullptr;
}
MarshallerRecord *marshaller_of(VQSObject o) { return record<MarshallerRecord>(o, Marshaller_LEVEL); }
TypeRecord *type_of(VQSObject o) { return record<TypeRecord>(o, MarshalType_LEVEL); }

// The binding key of a pair of 32-bit language ids.
std::string key_of(uint32_t caller, uint32_t target) {
    char key[32];
    std::snprintf(key, sizeof key, "%lu-%lu", static_cast<unsigned long>(caller), static_cast<unsigned long>(target));
    return key;
}

int32_t create_request_by_id(VQSObject m, uint32_t caller, uint32_t target, VQSObject *request) try {
    MarshallerRecord *r = marshaller_of(m);
    if (!r || !request) {
        TB_CORE_INVALID(mloc(0));
        return -1;
    }
    *request = nullptr;
    Binding found;
    {
        std::lock_guard<std::mutex> g(r->lock);
        auto at = r->bindings.find(key_of(caller, target));
        if (at == r->bindings.end()) at = r->bindings.find(key_of(kLanguageAny, target));
        if (at == r->bindings.end()) {
            TB_CORE_CALL(mloc(0), kStatusNoEntry);
            return kStatusNoEntry;
        }
        found = at->second;
    }
    std::u16string name = platform::utf8_to_utf16(found.className);
    VQSObject made = VQSObject_AllocateObjectImpl(name.c_str(), found.version, 0, 0);
    if (!made) {
        TB_CORE_CALL(mloc(0), 0);
        return -1;
    }
    *request = made;
    return 0;
}
TB_CORE_C_BOUNDARY(mloc(0), -1)

int32_t create_request(VQSObject m, VQSObject target, const char *className, const char *operation,
                       VQSObject *request) {
    if (!m || !request) {
        TB_CORE_INVALID(mloc(1));
        return -1;
    }
    *request = nullptr;
    VQSObject made = nullptr;
    int32_t st = create_request_by_id(m, kLanguageC, kLanguageC, &made);
    if (st == 0) st = MarshalRequest_SetClassName(made, className);
    if (st == 0) st = MarshalRequest_SetOperation(made, operation);
    if (st == 0) st = MarshalRequest_SetTarget(made, target);
    if (st != 0) {
        TB_CORE_CALL(mloc(1), st);
        release_or_delete(made);
        return st;
    }
    *request = made;
    return 0;
}

int32_t set_language_binding(VQSObject m, uint32_t caller, uint32_t target, const char *className,
                             uint32_t version) try {
    MarshallerRecord *r = marshaller_of(m);
    if (!r) {
        TB_CORE_INVALID(mloc(2));
        return -1;
    }
    std::string key = key_of(caller, target);
    std::lock_guard<std::mutex> g(r->lock);
    if (!className) {
        if (r->bindings.erase(key) == 0) {
            TB_CORE_CALL(mloc(2), kStatusNoEntry);
            return -1;
        }
        return 0;
    }
    r->bindings[key] = Binding{className, version};
    return 0;
}
TB_CORE_C_BOUNDARY(mloc(2), -1)

int32_t create_type(VQSObject m, VQSObject *type) {
    if (!m || !type) {
        TB_CORE_INVALID(mloc(3));
        return -1;
    }
    *type = VQSObject_AllocateObjectImpl(kTypeClass, MarshalType_VERSION, 0, 0);
    if (!*type) {
        TB_CORE_CALL(mloc(3), 0);
        return -1;
    }
    return 0;
}

TBStatus marshaller_created(VQSObject o) try {
    if (!o) {
        TB_CORE_INVALID(kLocMarshallerCreated);
        return -1;
    }
    auto *r = new MarshallerRecord;
    o->levelWords[Marshaller_LEVEL] = reinterpret_cast<uintptr_t>(r);
    const char *requestClass = MarshalRequest_CLASS_NAME;
    if (set_language_binding(o, kLanguageC, kLanguageC, requestClass, kRequestVersion) != 0 ||
        set_language_binding(o, kLanguageAny, kLanguageC, requestClass, kRequestVersion) != 0) {
        o->levelWords[Marshaller_LEVEL] = 0;
        delete r;
        TB_CORE_CALL(kLocMarshallerCreated, -1);
        return -1;
    }
    return 0;
}
TB_CORE_C_BOUNDARY(kLocMarshallerCreated, -1)

TBStatus marshaller_deleted(VQSObject o) {
    if (!o) return 0;
    delete marshaller_of(o);
    o->levelWords[Marshaller_LEVEL] = 0;
    return 0;
}

int32_t get_type_id(VQSObject t, uint32_t *id) {
    TypeRecord *r = type_of(t);
    if (!r || !id) {
        TB_CORE_INVALID(tloc(0));
        return -1;
    }
    *id = r->id;
    return 0;
}

int32_t set_type_id(VQSObject t, uint32_t id) {
    TypeRecord *r = type_of(t);
    if (!r) {
        TB_CORE_INVALID(tloc(1));
        return -1;
    }
    if (r->id != 0) { // a type takes one id in its life
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, tloc(1), TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    r->id = id;
    return 0;
}

int32_t set_interface_name(VQSObject t, const char *name) {
    TypeRecord *r = type_of(t);
    if (!r || !name) {
        TB_CORE_INVALID(tloc(2));
        return -1;
    }
    if (r->id != kTypeInterface) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, tloc(2), TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    char *copy = cp_strdupA(name);
    if (!copy) {
        TB_CORE_NO_MEMORY(tloc(2));
        return -1;
    }
    cp_freeA(r->interfaceName);
    r->interfaceName = copy;
    return 0;
}

int32_t get_interface_name(VQSObject t, char **name) {
    TypeRecord *r = type_of(t);
    if (!r || !name) {
        TB_CORE_INVALID(tloc(3));
        return -1;
    }
    *name = nullptr;
    if (r->id != kTypeInterface) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, tloc(3), TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    if (!r->interfaceName) return 0;
    *name = cp_strdupA(r->interfaceName);
    if (!*name) {
        TB_CORE_NO_MEMORY(tloc(3));
        return -1;
    }
    return 0;
}

int32_t set_sequence_type(VQSObject t, VQSObject element) {
    TypeRecord *r = type_of(t);
    if (!r || !element) {
        TB_CORE_INVALID(tloc(4));
        return -1;
    }
    if (r->id != kTypeSequence) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, tloc(4), TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    // The new element type is referenced before the old one goes, so setting the same
    // type again never drops its last reference.
    TBStatus st = VQS_VQSObject_AddRef(element);
    if (st != 0) {
        TB_CORE_CALL(tloc(4), st);
        return st;
    }
    VQSObject old = r->elementType;
    r->elementType = element;
    if (old) {
        st = release_or_delete(old);
        if (st != 0) {
            TB_CORE_CALL(tloc(4), st);
            return st;
        }
    }
    return 0;
}

int32_t get_sequence_type(VQSObject t, VQSObject *element) {
    TypeRecord *r = type_of(t);
    if (!r || !element) {
        TB_CORE_INVALID(tloc(5));
        return -1;
    }
    *element = nullptr;
    if (r->id != kTypeSequence) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, tloc(5), TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    if (!r->elementType) return 0;
    TBStatus st = VQS_VQSObject_AddRef(r->elementType);
    if (st != 0) {
        TB_CORE_CALL(tloc(5), st);
        return st;
    }
    *element = r->elementType;
    return 0;
}

TBStatus type_created(VQSObject o) {
    if (!o) {
        TB_CORE_INVALID(kLocTypeCreated);
        return -1;
    }
    auto *r = new (std::nothrow) TypeRecord;
    if (!r) {
        TB_CORE_NO_MEMORY(kLocTypeCreated);
        return -1;
    }
    o->levelWords[MarshalType_LEVEL] = reinterpret_cast<uintptr_t>(r);
    return 0;
}

TBStatus type_deleted(VQSObject o) {
    TypeRecord *r = type_of(o);
    if (!r) return 0;
    o->levelWords[MarshalType_LEVEL] = 0;
    cp_freeA(r->interfaceName);
    TBStatus st = r->elementType ? release_or_delete(r->elementType) : 0;
    delete r;
    if (st != 0) TB_CORE_CALL(kLocTypeDeleted, st);
    return st;
}

// Registers a class with its creation and delete listeners; a failing step is reported
// at `location` and returned, and a later call tries again.
TBStatus register_with_listeners(const char16_t *name, uint32_t version, uint32_t minVersion,
                                 const char16_t *baseName, uint32_t baseVersion, std::initializer_list<EPV *> levels,
                                 const ::TBMethodName *map, int32_t mapCount, StartupListener created,
                                 StartupListener deleted, int32_t location) {
    int16_t known = -1;
    if (VQSObject_IsClassRegistered(name, version, &known) == 0 && known == 0) return 0;
    TBStatus st = register_generated_class(name, version, minVersion, baseName, baseVersion, kCountedClass, levels,
                                           map, mapCount);
    if (st == 0) st = VQSObject_RegisterClassStartupListener(name, version, created, 0);
    if (st == 0) st = VQSObject_RegisterClassDeleteListener(name, version, deleted, 0);
    if (st != 0) TB_CORE_CALL(location, st);
    return st;
}

} // namespace

TBStatus VQS_Marshaller_RegisterClass() try {
    Marshaller_EPV own{};
    Marshaller_InitTable(as_epv(own), Marshaller_VERSION);
    own.CreateRequestByID = &create_request_by_id;
    own.CreateRequest = &create_request;
    own.SetLanguageBinding = &set_language_binding;
    own.CreateType = &create_type;
    return register_with_listeners(kMarshallerClass, Marshaller_VERSION, Marshaller_MIN_VERSION,
                                   kGenericInterfaceClass, kGenericInterfaceVersion, {nullptr, nullptr, as_epv(own)},
                                   Marshaller_MethodNames, static_cast<int32_t>(std::size(Marshaller_MethodNames)),
                                   &marshaller_created, &marshaller_deleted, kLocMarshallerRegister);
}
TB_CORE_C_BOUNDARY(kLocMarshallerRegister, -1)

TBStatus VQS_MarshalType_RegisterClass() try {
    MarshalType_EPV own{};
    MarshalType_InitTable(as_epv(own), MarshalType_VERSION);
    own.GetTypeID = &get_type_id;
    own.SetTypeID = &set_type_id;
    own.SetInterfaceName = &set_interface_name;
    own.GetInterfaceName = &get_interface_name;
    own.SetSequenceType = &set_sequence_type;
    own.GetSequenceType = &get_sequence_type;
    return register_with_listeners(kTypeClass, MarshalType_VERSION, MarshalType_MIN_VERSION, kRootClassName,
                                   kRootVersion, {nullptr, as_epv(own)}, MarshalType_MethodNames,
                                   static_cast<int32_t>(std::size(MarshalType_MethodNames)), &type_created,
                                   &type_deleted, kLocTypeRegister);
}
TB_CORE_C_BOUNDARY(kLocTypeRegister, -1)

TBStatus marshaller_start(VQSObject registry) {
    VQSObject m = VQSObject_AllocateObjectImpl(kMarshallerClass, Marshaller_VERSION, 0, 0);
    if (!m) {
        TB_CORE_CALL(kLocMarshallerRegister, -1);
        return -1;
    }
    TBStatus st = VQXRegisterInterface(registry, m, kMarshallerClass, Marshaller_VERSION, Marshaller_VERSION,
                                       Marshaller_VERSION, 0, nullptr, 0, nullptr);
    release_or_delete(m); // the registry keeps its own reference
    if (st != 0) TB_CORE_CALL(kLocMarshallerRegister, st);
    return st;
}

} // namespace tb::core
