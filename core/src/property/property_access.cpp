// Standard property access: reads and writes an object's properties by path. Every
// object answers a query for "com.Tamberly.PropertyAccess" with one access object, a
// delegate of it, which ends when the object ends.
#define TB_SOURCE "src/vqx/StandardPropertyAccess"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "PropertyAccess.h"
#include "PropertyAccess_impl.h"
#include "core_report.h"
#include "interfaces/support.h"
#include "objects/object_record.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "property/property.h"
#include "generic/generic_interface.h"
#include "tamberly/cp_string.h"
#include "tamberly/tb_messages.h"
#include "values/typed_value.h"

namespace tb::core {

namespace {

constexpr int32_t kAccessBase = 123800;
constexpr int32_t kLocCreate = 4214;
constexpr int32_t kLocDestroy = 4215;
constexpr int32_t kLocConvert = 4216;
constexpr int32_t kLocGetString = 4217;
constexpr int32_t kLocGetData = 4218;
constexpr int32_t kLocSetString = 4219;
constexpr int32_t kLocSetData = 4220;
constexpr int32_t kLocRegister = 4221;
constexpr int32_t kLocGetRecursive = 4222;
constexpr int32_t kLocSetRecursive = 4223;
// Access-function modes.
constexpr int32_t kModeRead = -1;
constexpr int32_t kModeWrite = 0;

static_assert(same_name(kPropertyAccessInterface, PropertyAccess_CLASS_NAME) &&
              kPropertyInterfaceVersion == PropertyAccess_VERSION && kAccessBase == PropertyAccess_BASE_ID);
static_assert(std::is_same_v<PropertyAccess_GetStringDataByPath_SlotW,
                             decltype(&VQS_StandardPropertyAccess_GetStringDataByPath)>);
static_assert(
    std::is_same_v<PropertyAccess_GetDataByPath_SlotW, decltype(&VQS_StandardPropertyAccess_GetDataByPath)>);
static_assert(std::is_same_v<PropertyAccess_SetStringDataByPath_SlotW,
                             decltype(&VQS_StandardPropertyAccess_SetStringDataByPath)>);
static_assert(
    std::is_same_v<PropertyAccess_SetDataByPath_SlotW, decltype(&VQS_StandardPropertyAccess_SetDataByPath)>);

// The access object's own data: the target class's descriptors by name, each with one
// reference. Filled once by the converter, then only read.
struct AccessData {
    std::unordered_map<std::u16string, VQSObject> byName;
};

// Serialises the converter so that two threads asking for one object's access object
// at once make one, not two.
std::mutex g_convert;

VQSObject target_of(VQSObject access) { return reinterpret_cast<VQSObject>(access->levelWords[0]); }

AccessData *access_data(VQSObject access) { return object_record<AccessData>(access, kStandardPropertyAccessClass); }

TBStatus access_created(VQSObject object) {
    return TB_ATTACH_RECORD(AccessData, object, kStandardPropertyAccessClass, kLocCreate);
}

TBStatus access_destroyed(VQSObject object) {
    // A target that outlives its access object must not keep pointing at it.
    VQSObject target = target_of(object);
    if (target) {
        void *held = nullptr;
        if (VQSObject_GetData(target, kStandardPropertyAccessClass, &held) == 0 && held == object)
            VQSObject_SetData(target, kStandardPropertyAccessClass, nullptr);
    }
    AccessData *d = access_data(object);
    if (!d) return 0;
    for (auto &[name, p] : d->byName) VQSObject_ReleaseRef(p);
    delete d;
    return TB_DETACH_RECORD(object, kStandardPropertyAccessClass, kLocDestroy);
}

// Delete listener of a target: its access object ends with it. The access object holds
// a reference on its target while it is referenced itself, so when the target ends by
// its last reference nobody holds the access object any more.
TBStatus target_ending(VQSObject target) {
    void *held = nullptr;
    if (VQSObject_GetData(target, kStandardPropertyAccessClass, &held) != 0 || !held) return 0;
    VQSObject_SetData(target, kStandardPropertyAccessClass, nullptr);
    auto access = static_cast<VQSObject>(held);
    access->levelWords[0] = 0;
    TBStatus st = VQSObject_DeleteObject(access);
    if (st != 0) TB_CORE_CALL(kLocDestroy, st);
    return st;
}

// The target goes into its class's pool: its use ends as its end would, and so does its
// access object (the pool drops the entry that held it, and the next use gets its own).
int32_t target_pooled(VQSObject target, uintptr_t) { return target_ending(target); }

TBStatus fill_properties(VQSObject access, VQSObject target) {
    AccessData *d = access_data(access);
    if (!d) {
        TB_CORE_CALL(kLocConvert, -1);
        return -1;
    }
    char16_t *className = nullptr;
    uint32_t classVersion = 0;
    TBStatus st = VQSObject_GetClassAndVersionImpl(target, &className, &classVersion);
    if (st != 0) {
        TB_CORE_CALL(kLocConvert, st);
        return st;
    }
    VQSObject manager = property_manager();
    if (!manager) {
        std::free(className);
        TB_CORE_CALL(kLocConvert, -1);
        return -1;
    }
    VQSObject *list = nullptr;
    int32_t count = 0;
    st = VQS_PropertyManager_GetPropertyList(manager, className, classVersion, &list, &count);
    std::free(className);
    VQSObject_ReleaseRef(manager);
    if (st != 0) {
        TB_CORE_CALL(kLocConvert, st);
        return st;
    }
    // A later descriptor of one name replaces an earlier one: a class's own property
    // wins over an ancestor's.
    int32_t i = 0;
    try {
        for (; i < count; ++i) {
            PropertyData *pd = property_data(list[i]);
            std::u16string name = pd && pd->name ? std::u16string(pd->name) : std::u16string();
            auto [it, inserted] = d->byName.try_emplace(name, list[i]);
            if (!inserted) {
                VQSObject_ReleaseRef(it->second);
                it->second = list[i];
            }
        }
    } catch (const std::bad_alloc &) {
        for (; i < count; ++i) VQSObject_ReleaseRef(list[i]);
        std::free(list);
        TB_CORE_NO_MEMORY(kLocConvert);
        return -1;
    }
    std::free(list);
    return 0;
}

TBStatus convert(VQSObject object, const void *className, VQSObject *out, const void *interfaceName) {
    if (!object || !className || !out || !interfaceName) {
        TB_CORE_INVALID(kLocConvert);
        return -1;
    }
    *out = nullptr;
    if (std::u16string_view(static_cast<const char16_t *>(className)) != kRootClassName) {
        TB_CORE_CALL(kLocConvert, 0);
        return -1;
    }
    std::lock_guard<std::mutex> g(g_convert);
    void *held = nullptr;
    TBStatus st = VQSObject_GetData(object, kStandardPropertyAccessClass, &held);
    if (st == 0 && held) {
        auto access = static_cast<VQSObject>(held);
        st = VQSObject_AddRef(access);
        if (st != 0) {
            TB_CORE_CALL(kLocConvert, st);
            return st;
        }
        *out = access;
        return 0;
    }
    if (st != 0 && st != kStatusNoEntry) {
        TB_CORE_CALL(kLocConvert, st);
        return st;
    }
    VQSObject access =
        VQSObject_AllocateObjectImpl(kStandardPropertyAccessClass, kPropertyInterfaceVersion, 0, 0);
    if (!access) {
        TB_CORE_CALL(kLocConvert, kStatusNoEntry);
        return kStatusNoEntry;
    }
    st = VQSObject_AddRef(object);
    if (st != 0) {
        TB_CORE_CALL(kLocConvert, st);
        VQSObject_DeleteObject(access);
        return st;
    }
    access->levelWords[0] = reinterpret_cast<intptr_t>(object);
    st = fill_properties(access, object);
    if (st == 0) st = VQSObject_RegisterDeleteListener(object, &target_ending, 0, 0);
    if (st == 0) st = VQSObject_RegisterPassivateListenerImpl(object, &target_pooled, 0, 0);
    if (st == 0) st = VQSObject_SetData(object, kStandardPropertyAccessClass, access);
    if (st != 0) {
        TB_CORE_CALL(kLocConvert, st);
        // The access object was never handed out: it goes at once, with its hold on the
        // target.
        access->levelWords[0] = 0;
        VQSObject_DeleteObject(access);
        VQSObject_ReleaseRef(object);
        return st;
    }
    *out = access;
    return 0;
}

// The path without blanks, tabs, carriage returns and line feeds.
std::u16string without_blanks(const TBWChar *path) {
    std::u16string out;
    for (const TBWChar *c = path; *c; ++c)
        if (*c != u' ' && *c != u'\t' && *c != u'\r' && *c != u'\n') out.push_back(*c);
    return out;
}

// Calls a property's access function with the name in the function's string kind.
int32_t call_access(const PropertyData *pd, VQSObject object, const std::u16string &name, int32_t index,
                    VQSObject property, int32_t mode, VQSObject value, TBWChar **context) {
    if (pd->accessNarrow == VQS_KIND_NARROW) {
        std::string narrow = platform::utf16_to_utf8(name);
        return reinterpret_cast<PropertyAccessProc>(pd->accessFunction)(object, narrow.c_str(), index, property,
                                                                           mode, value, context);
    }
    return reinterpret_cast<PropertyAccessProcW>(pd->accessFunction)(object, name.c_str(), index, property, mode,
                                                                        value, context);
}

// The data record of a variable-bound property on an object, or null.
unsigned char *variable_record(VQSObject object, const PropertyData *pd) {
    void *record = nullptr;
    if (!pd->propertyClassName || VQSObject_GetData(object, pd->propertyClassName, &record) != 0) return nullptr;
    return static_cast<unsigned char *>(record);
}

TBWChar **variable_slot(unsigned char *record, const PropertyData *pd) {
    return reinterpret_cast<TBWChar **>(record + pd->variableOffset);
}

// One step of a path: the step's descriptor (no reference) or null for an unknown name.
struct Step {
    std::u16string name;
    int32_t index;
    std::u16string rest;
    VQSObject property;
};

TBStatus next_step(AccessData *d, const std::u16string &path, Step &step, int32_t location) {
    PathStep s = split_property_path(path.c_str(), path.size());
    if (s.status != 0) {
        TB_CORE_INVALID(location);
        return s.status;
    }
    step.name.assign(path, 0, s.nameLength);
    step.index = s.hasIndex ? s.index : -1;
    step.rest.assign(path, s.restOffset, std::u16string::npos);
    auto it = d->byName.find(step.name);
    step.property = it == d->byName.end() ? nullptr : it->second;
    return 0;
}

TBStatus get_data(VQSObject access, const TBWChar *path, VQSObject value, TBWChar **context) {
    AccessData *d = access_data(access);
    if (!d) {
        TB_CORE_CALL(kLocGetRecursive, -1);
        return -1;
    }
    std::u16string current = without_blanks(path);
    for (;;) {
        Step step;
        TBStatus st = next_step(d, current, step, kLocGetRecursive);
        if (st != 0) return st;
        VQSObject object = nullptr;
        if (step.property) {
            st = VQUDGetInterface(value, &object);
            if (st != 0) {
                TB_CORE_CALL(kLocGetRecursive, st);
                return st;
            }
        }
        if (!object) return VQUDClear(value);
        const PropertyData *pd = property_data(step.property);
        switch (pd->bindingKind) {
        case kBindingVariable: {
            if (pd->contentType != kContentString) {
                TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocGetRecursive, TB_MSG_UNIMPLEMENTED, nullptr);
                st = -1;
                break;
            }
            unsigned char *record = variable_record(object, pd);
            st = record ? VQUDSetString(value, *variable_slot(record, pd)) : -1;
            break;
        }
        case kBindingFunction:
            st = pd->accessFunction ? call_access(pd, object, step.name, step.index, step.property, kModeRead, value,
                                                  context)
                                    : -1;
            break;
        default:
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocGetRecursive, TB_MSG_UNIMPLEMENTED, nullptr);
            st = -1;
            break;
        }
        release_or_delete(object);
        if (st != 0) {
            TB_CORE_CALL(kLocGetRecursive, st);
            return st;
        }
        if (step.rest.empty()) return 0;
        current.swap(step.rest);
    }
}

TBStatus set_data(VQSObject access, const TBWChar *path, VQSObject holder, VQSObject data, TBWChar **context) {
    AccessData *d = access_data(access);
    if (!d) {
        TB_CORE_CALL(kLocSetRecursive, -1);
        return -1;
    }
    std::u16string current = without_blanks(path);
    for (;;) {
        Step step;
        TBStatus st = next_step(d, current, step, kLocSetRecursive);
        if (st != 0) return st;
        if (!step.property) return 0;
        VQSObject object = nullptr;
        st = VQUDGetInterface(holder, &object);
        if (st != 0) {
            TB_CORE_CALL(kLocSetRecursive, st);
            return st;
        }
        if (!object) return 0;
        const PropertyData *pd = property_data(step.property);
        bool ends = step.rest.empty();
        switch (pd->bindingKind) {
        case kBindingVariable: {
            ends = true; // a variable holds text, never a further object
            if (pd->contentType != kContentString) {
                TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocSetRecursive, TB_MSG_UNIMPLEMENTED, nullptr);
                st = -1;
                break;
            }
            unsigned char *record = variable_record(object, pd);
            TBWChar *text = nullptr;
            st = !record ? -1 : data ? VQUDGetString(data, &text) : 0;
            if (st == 0) {
                TBWChar **slot = variable_slot(record, pd);
                cp_freeW(*slot);
                *slot = text;
            }
            break;
        }
        case kBindingFunction:
            if (!pd->accessFunction) st = -1;
            else if (ends)
                st = call_access(pd, object, step.name, step.index, step.property, kModeWrite, data, context);
            else
                st = call_access(pd, object, step.name, step.index, step.property, kModeRead, holder, context);
            break;
        default:
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocSetRecursive, TB_MSG_UNIMPLEMENTED, nullptr);
            st = -1;
            break;
        }
        release_or_delete(object);
        if (st != 0) {
            TB_CORE_CALL(kLocSetRecursive, st);
            return st;
        }
        if (ends) return 0;
        current.swap(step.rest);
    }
}

// A typed value holding the access object's target (one reference for the caller).
VQSObject holder_of(VQSObject access, int32_t location) {
    VQSObject value = new_typed_value();
    if (!value) {
        TB_CORE_CALL(location, -1);
        return nullptr;
    }
    TBStatus st = VQUDSetInterface(value, target_of(access));
    if (st != 0) {
        TB_CORE_CALL(location, st);
        VQSObject_ReleaseRef(value);
        return nullptr;
    }
    return value;
}

// The text of a typed value: a copy of a string, numbers in decimal, booleans "yes"
// (0) and "no"; no text for the other kinds.
TBStatus value_text(VQSObject value, TBWChar **out) {
    int32_t kind = 0;
    TBStatus st = VQUDGetType(value, &kind);
    if (st != 0) return st;
    char buffer[32];
    buffer[0] = 0;
    switch (kind) {
    case kUDString:
        return VQUDGetString(value, out);
    case kUDShort: {
        int16_t v = 0;
        if ((st = VQUDGetShort(value, &v)) == 0) std::snprintf(buffer, sizeof buffer, "%hd", v);
        break;
    }
    case kUDUnsignedShort: {
        uint16_t v = 0;
        if ((st = VQUDGetUnsignedShort(value, &v)) == 0) std::snprintf(buffer, sizeof buffer, "%hu", v);
        break;
    }
    case kUDLong: {
        int32_t v = 0;
        if ((st = VQUDGetLong(value, &v)) == 0) std::snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(v));
        break;
    }
    case kUDUnsignedLong: {
        uint32_t v = 0;
        if ((st = VQUDGetUnsignedLong(value, &v)) == 0)
            std::snprintf(buffer, sizeof buffer, "%lu", static_cast<unsigned long>(v));
        break;
    }
    case kUDBoolean: {
        int16_t v = 0;
        if ((st = VQUDGetBoolean(value, &v)) == 0) std::snprintf(buffer, sizeof buffer, "%s", v == 0 ? "yes" : "no");
        break;
    }
    case kUDEmpty:
    case kUDInterface:
    case kUDRaw:
    case kUDObjectList:
    case kUDOctetList:
        return 0;
    default:
        TB_CORE_ERROR(TB_ERRKIND_CALL, 0, kLocGetString, TB_MSG_UNIMPLEMENTED, nullptr);
        return -1;
    }
    if (st != 0) return st;
    std::u16string wide(buffer, buffer + std::char_traits<char>::length(buffer));
    if (!(*out = cp_strdupW(wide.c_str()))) {
        TB_CORE_NO_MEMORY(kLocGetString);
        return -1;
    }
    return 0;
}

} // namespace

PathStep split_property_path(const char16_t *path, size_t length) {
    PathStep s{0, false, -1, length, length};
    std::u16string_view p(path, length);
    size_t first = p.find(u':');
    if (first == std::u16string_view::npos) return s;
    s.nameLength = first;
    size_t second = p.find(u':', first + 1);
    size_t secondEnd = second == std::u16string_view::npos ? length : second;
    std::u16string_view seg = p.substr(first + 1, secondEnd - first - 1);
    bool digits = !seg.empty();
    for (char16_t c : seg) digits = digits && c >= u'0' && c <= u'9';
    if (digits) {
        // Accumulated wide enough to see an index that a 32-bit value cannot hold: such
        // an index is refused instead of wrapping round to a small one.
        int64_t v = 0;
        for (char16_t c : seg) {
            v = v * 10 + (c - u'0');
            if (v > INT32_MAX) {
                s.status = TB_MSG_INVALID_PARAMETERS;
                return s;
            }
        }
        s.hasIndex = true;
        s.index = static_cast<int32_t>(v);
        s.restOffset = second == std::u16string_view::npos ? length : second + 1;
    } else if (!seg.empty()) {
        s.restOffset = first + 1; // the second segment begins the rest, its colon kept
    } else {
        s.restOffset = second == std::u16string_view::npos ? length : second + 1;
    }
    return s;
}

int32_t VQS_StandardPropertyAccess_GetDataByPath(VQSObject access, const TBWChar *path, VQSObject *out) try {
    if (out) *out = nullptr;
    if (!access || !path || !out) {
        TB_CORE_INVALID(kLocGetData);
        return -1;
    }
    VQSObject value = holder_of(access, kLocGetData);
    if (!value) return -1;
    TBWChar *context = nullptr;
    TBStatus st = get_data(access, path, value, &context);
    cp_freeW(context);
    if (st != 0) {
        TB_CORE_CALL(kLocGetData, st);
        VQSObject_ReleaseRef(value);
        return st;
    }
    *out = value;
    return 0;
} TB_CORE_C_BOUNDARY(kLocGetData, -1)

int32_t VQS_StandardPropertyAccess_SetDataByPath(VQSObject access, const TBWChar *path, VQSObject data) try {
    if (!access || !path) {
        TB_CORE_INVALID(kLocSetData);
        return -1;
    }
    VQSObject holder = holder_of(access, kLocSetData);
    if (!holder) return -1;
    TBWChar *context = nullptr;
    TBStatus st = set_data(access, path, holder, data, &context);
    cp_freeW(context);
    VQSObject_ReleaseRef(holder);
    if (st != 0) TB_CORE_CALL(kLocSetData, st);
    return st;
} TB_CORE_C_BOUNDARY(kLocSetData, -1)

int32_t VQS_StandardPropertyAccess_GetStringDataByPath(VQSObject access, const TBWChar *path, TBWChar **out) try {
    if (out) *out = nullptr;
    if (!access || !out) {
        TB_CORE_INVALID(kLocGetString);
        return -1;
    }
    VQSObject value = nullptr;
    int32_t st = PropertyAccess_GetDataByPathW(access, path, &value);
    if (st != 0) {
        TB_CORE_CALL(kLocGetString, st);
        return st;
    }
    if (!value) return 0;
    st = value_text(value, out);
    if (st != 0) TB_CORE_CALL(kLocGetString, st);
    TBStatus rs = VQSObject_ReleaseRef(value);
    if (st == 0 && rs != 0) {
        TB_CORE_CALL(kLocGetString, rs);
        cp_freeW(*out);
        *out = nullptr;
        st = rs;
    }
    return st;
} TB_CORE_C_BOUNDARY(kLocGetString, -1)

int32_t VQS_StandardPropertyAccess_SetStringDataByPath(VQSObject access, const TBWChar *path,
                                                       const TBWChar *text) try {
    if (!access) {
        TB_CORE_INVALID(kLocSetString);
        return -1;
    }
    VQSObject value = new_typed_value();
    if (!value) {
        TB_CORE_CALL(kLocSetString, -1);
        return -1;
    }
    int32_t st = VQUDSetString(value, text);
    if (st == 0) st = PropertyAccess_SetDataByPathW(access, path, value);
    if (st != 0) TB_CORE_CALL(kLocSetString, st);
    VQSObject_ReleaseRef(value);
    return st;
} TB_CORE_C_BOUNDARY(kLocSetString, -1)

TBStatus register_property_access_class() {
    int16_t known = -1;
    VQSObject_IsClassRegistered(kStandardPropertyAccessClass, kPropertyInterfaceVersion, &known);
    if (known == 0) return 0;
    PropertyAccess_EPV own{};
    PropertyAccess_InitTable(as_epv(own), PropertyAccess_VERSION);
    own.GetStringDataByPath =
        wide_slot<PropertyAccess_GetStringDataByPath_SlotA>(&VQS_StandardPropertyAccess_GetStringDataByPath);
    own.GetDataByPath = wide_slot<PropertyAccess_GetDataByPath_SlotA>(&VQS_StandardPropertyAccess_GetDataByPath);
    own.SetStringDataByPath =
        wide_slot<PropertyAccess_SetStringDataByPath_SlotA>(&VQS_StandardPropertyAccess_SetStringDataByPath);
    own.SetDataByPath = wide_slot<PropertyAccess_SetDataByPath_SlotA>(&VQS_StandardPropertyAccess_SetDataByPath);
    // Registered once, as an implementation that extends the delegate class.
    if (class_registered(kStandardPropertyAccessClass, kPropertyInterfaceVersion)) return 0;
    TBStatus st = register_implementation_class(kStandardPropertyAccessClass, kPropertyAccessInterface, as_epv(own),
                                                kLocRegister, kDelegateClassName, kDelegateVersion);
    if (st != 0) return st; // registered by the helper
    st = VQSObject_RegisterClassStartupListener(kStandardPropertyAccessClass, kPropertyInterfaceVersion,
                                                &access_created, 0);
    if (st == 0)
        st = VQSObject_RegisterClassDeleteListener(kStandardPropertyAccessClass, kPropertyInterfaceVersion,
                                                   &access_destroyed, 0);
    if (st == 0) st = VQSObject_RegisterQueryableInterfaceW(kRootClassName, kPropertyAccessInterface, &convert);
    if (st != 0) TB_CORE_CALL(kLocRegister, st);
    return st;
}

} // namespace tb::core
