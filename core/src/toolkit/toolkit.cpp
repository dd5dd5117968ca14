// The toolkit interface VOD over the core's services, and the APIUtils escape service.
#define TB_SOURCE "src/toolkit/toolkit"

#include "toolkit/toolkit.h"

#include <iterator>
#include <type_traits>

#include "APIUtils_impl.h"
#include "StringsManager.h"
#include "VOD_impl.h"

#include "colour/colour.h"
#include "core_report.h"
#include "util/process_values.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "util/util_escape.h"

namespace tb::core {
namespace {

constexpr const char16_t *kVODClass = u"com.vexo.VOD";
constexpr const char16_t *kAPIUtilsClass = u"com.vexo.APIUtils";
constexpr int32_t kVODBase = 102200;
constexpr int32_t kAPIUtilsBase = 104100;
// Failure location of one VOD slot. Being constexpr, it can also initialise the constexpr
// `location` of the methods that report from several places.
constexpr int32_t loc(int32_t slot) { return impl_location(kVODBase, slot); }
constexpr int32_t kLocAddEscapes = impl_location(kAPIUtilsBase, APIUtils_Slot_AddEscapes);
constexpr int32_t kLocRemoveEscapes = impl_location(kAPIUtilsBase, APIUtils_Slot_RemoveEscapes);
// The attribution notices of the libraries the system contains, as the strings manager
// gives them.
constexpr int32_t kMsgAttributions = 6204;

// Ties the constants written by hand here and in toolkit.h to the generated interface headers: a
// changed name, version or base id stops the build instead of registering the class under stale
// values.
static_assert(same_name(kVODClass, VOD_CLASS_NAME) && kVODVersion == VOD_VERSION &&
              kVODMinVersion == VOD_MIN_VERSION && kVODBase == VOD_BASE_ID);
static_assert(same_name(kAPIUtilsClass, APIUtils_CLASS_NAME) && kAPIUtilsVersion == APIUtils_VERSION &&
              kAPIUtilsBase == APIUtils_BASE_ID);
// VOD's class declares its slots wide; APIUtils' narrow.
static_assert(std::is_same_v<VOD_AllocateObject_SlotW, decltype(&VQS_VOD_AllocateObject)>);
static_assert(std::is_same_v<VOD_GetGlobalVQX_SlotW, decltype(&VQS_VOD_GetGlobalVQX)>);
static_assert(std::is_same_v<VOD_DebugString_SlotW, decltype(&VQS_VOD_DebugString)>);
static_assert(std::is_same_v<VOD_InstallSecurityManager_SlotW, decltype(&VQS_VOD_InstallSecurityManager)>);
static_assert(std::is_same_v<VOD_GetProgramName_SlotW, decltype(&VQS_VOD_GetProgramName)>);
static_assert(std::is_same_v<VOD_GetProgramVersion_SlotW, decltype(&VQS_VOD_GetProgramVersion)>);
static_assert(std::is_same_v<VOD_GetMinimumAPIVersion_SlotW, decltype(&VQS_VOD_GetMinimumAPIVersion)>);
static_assert(std::is_same_v<VOD_VQSInitialize_SlotW, decltype(&VQS_VOD_VQSInitialize)>);
static_assert(std::is_same_v<VOD_VQSInitializeWithLocale_SlotW, decltype(&VQS_VOD_VQSInitializeWithLocale)>);
static_assert(std::is_same_v<VOD_OnDebugString_SlotW, decltype(&VQS_VOD_OnDebugString)>);
static_assert(std::is_same_v<VOD_GetLicenseAttributions_SlotW, decltype(&VQS_VOD_GetLicenseAttributions)>);
static_assert(std::is_same_v<VOD_FindRGB_SlotW, decltype(&VQS_VOD_FindRGB)>);
static_assert(std::is_same_v<APIUtils_AddEscapes_SlotA, decltype(&VQS_APIUtils_AddEscapes)>);
static_assert(std::is_same_v<APIUtils_RemoveEscapes_SlotA, decltype(&VQS_APIUtils_RemoveEscapes)>);

// Registers the bad argument and gives -1, so that a method can report and leave in a single
// return statement.
int32_t invalid(int32_t location) {
    TB_CORE_INVALID(location);
    return -1;
}

// Shared body of the three program-value getters. `get` writes straight into the caller's pointer,
// which is nulled first. The caller sees only 0 or -1; the status of `get` itself goes into the
// registered failure.
int32_t copy_value(VQSObject vod, TBWChar **out, TBStatus (*get)(TBWChar **), int32_t location) {
    if (!vod || !out) return invalid(location);
    *out = nullptr;
    TBStatus st = get(out);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return -1;
    }
    return 0;
}

} // namespace

int32_t VQS_VOD_AllocateObject(VQSObject vod, const TBWChar *className, uint32_t version, int32_t ownTables,
                               uint32_t extraBytes, VQSObject *object) {
    if (!vod || !className || !object) return invalid(loc(VOD_Slot_AllocateObject));
    *object = nullptr;
    // `ownTables` is a truth value with 0 for yes, so anything else is folded to -1 before it is
    // passed on: 0 stays 0, while 1 and -1 both become -1.
    VQSObject made = VQSObject_AllocateObjectImpl(className, version, ownTables == 0 ? 0 : -1,
                                                  static_cast<int32_t>(extraBytes));
    if (!made) {
        TB_CORE_CALL(loc(VOD_Slot_AllocateObject), -1);
        return -1;
    }
    *object = made;
    return 0;
}

int32_t VQS_VOD_GetGlobalVQX(VQSObject vod, VQSObject *registry) {
    // The status only says that the arguments were usable. The registry pointer is passed on as it
    // comes, so a caller has to test it for null separately.
    if (!vod || !registry) return invalid(loc(VOD_Slot_GetGlobalVQX));
    *registry = VQXGetGlobalVQX();
    return 0;
}

int32_t VQS_VOD_DebugString(VQSObject vod, const TBWChar *text) {
    if (!vod || !text) return invalid(loc(VOD_Slot_DebugString));
    // The text goes in as an argument of "%s", never as the format itself; otherwise a percent
    // sign in the caller's text would be taken for a conversion and read arguments that do not
    // exist.
    ActualDebugStringfW(u"%s", text);
    return 0;
}

int32_t VQS_VOD_OnDebugString(VQSObject vod, const TBWChar *text) {
    if (!vod || !text) return invalid(loc(VOD_Slot_OnDebugString));
    ActualOnDebugStringfW(u"%s", text);
    return 0;
}

int32_t VQS_VOD_InstallSecurityManager(VQSObject vod) {
    if (!vod) return invalid(loc(VOD_Slot_InstallSecurityManager));
    TBStatus st = ZUInstallSecurityManager();
    if (st != 0) {
        TB_CORE_CALL(loc(VOD_Slot_InstallSecurityManager), st);
        return -1;
    }
    return 0;
}

// Each getter passes the location of its own slot, so a failure inside the shared helper is still
// reported against the method that was called.
int32_t VQS_VOD_GetProgramName(VQSObject vod, TBWChar **text) {
    return copy_value(vod, text, &ZUGetProgramName, loc(VOD_Slot_GetProgramName));
}
int32_t VQS_VOD_GetProgramVersion(VQSObject vod, TBWChar **text) {
    return copy_value(vod, text, &ZUGetProgramVersion, loc(VOD_Slot_GetProgramVersion));
}
int32_t VQS_VOD_GetMinimumAPIVersion(VQSObject vod, TBWChar **text) {
    return copy_value(vod, text, &ZUGetMinimumAPIVersion, loc(VOD_Slot_GetMinimumAPIVersion));
}

// Unlike the other methods, these two do not check the object either: a null `vod` also gives 0.
int32_t VQS_VOD_VQSInitialize(VQSObject, const TBWChar *, const TBWChar *, const TBWChar *) { return 0; }
int32_t VQS_VOD_VQSInitializeWithLocale(VQSObject, const TBWChar *, const TBWChar *, const TBWChar *,
                                        const TBWChar *) {
    return 0;
}

int32_t VQS_VOD_GetLicenseAttributions(VQSObject vod, TBWChar **text) try {
    constexpr int32_t location = loc(VOD_Slot_GetLicenseAttributions);
    if (!vod || !text) return invalid(location);
    *text = nullptr;
    VQSObject strings = nullptr;
    // Getting the singleton and looking up the message share one status, so a failure of either
    // ends in the same report below. The lookup runs only when there is a singleton, and only then
    // is there a reference to release.
    int32_t st = StringsManager_GetSingleton(&strings);
    char *narrow = nullptr;
    if (st == 0) {
        st = StringsManager_VQSLookupString(strings, kMsgAttributions, &narrow);
        VQS_VQSObject_ReleaseRef(strings);
    }
    // `narrow` is still null here when the singleton could not be had, so cp_freeA has to accept
    // null.
    if (st != 0) {
        cp_freeA(narrow);
        TB_CORE_CALL(location, st);
        return -1;
    }
    if (!narrow) return 0; // no bundle holds the notices yet
    // The strings manager gives UTF-8, but VOD hands out wide strings. The caller receives a
    // separate cp_strdupW copy, because `wide` ends with this function.
    std::u16string wide = platform::utf8_to_utf16(narrow);
    cp_freeA(narrow);
    *text = cp_strdupW(wide.c_str());
    if (!*text) {
        TB_CORE_NO_MEMORY(location);
        return -1;
    }
    return 0;
} TB_CORE_C_BOUNDARY(loc(VOD_Slot_GetLicenseAttributions), -1)

int32_t VQS_VOD_FindRGB(VQSObject vod, const TBWChar *name, uint32_t *colour) try {
    constexpr int32_t location = loc(VOD_Slot_FindRGB);
    // A null colour pointer is refused here: nothing is written through it.
    if (!vod || !name || !colour) return invalid(location);
    *colour = 0;
    // Eight-bit channels cannot overlap when packed below: r 255, g 128, b 0 gives 0xFF0000 |
    // 0x8000 | 0 = 0xFF8000, and the top byte stays 0.
    uint8_t r = 0, g = 0, b = 0;
    // The temporary UTF-8 string lives until the end of this statement, so its c_str() is valid
    // throughout the call but must not be kept beyond it.
    int16_t st = find_colour(platform::utf16_to_utf8(name).c_str(), &r, &g, &b, ColourRange::refuse);
    if (st != 0) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, st, location, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    *colour = static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
    return 0;
} TB_CORE_C_BOUNDARY(loc(VOD_Slot_FindRGB), -1)

int32_t VQS_APIUtils_AddEscapes(VQSObject utils, const char *text, int32_t kind, char **out) {
    if (out) *out = nullptr;
    // Only the object is checked here. `text`, `kind` and a null `out` go on to
    // APIUtilsAddEscapes, whose status is returned unchanged rather than reduced to -1 as in VOD's
    // methods.
    if (!utils) return invalid(kLocAddEscapes);
    return APIUtilsAddEscapes(text, kind, out);
}

int32_t VQS_APIUtils_RemoveEscapes(VQSObject utils, const char *text, int32_t kind, char **out) {
    if (out) *out = nullptr;
    if (!utils) return invalid(kLocRemoveEscapes);
    return APIUtilsRemoveEscapes(text, kind, out);
}

TBStatus register_toolkit_classes() try {
    int16_t known = -1;
    // `known` is a truth value with 0 for yes. A failed query counts as not registered, so
    // registration is then attempted and reports its own failure.
    if (VQSObject_IsClassRegistered(kVODClass, kVODVersion, &known) != 0 || known != 0) {
        VOD_EPV own{};
        VOD_InitTable(as_epv(own), VOD_VERSION);
        // The table's fields have the narrow prototypes, so methods with strings are stored
        // through wide_slot; the SlotW assertions above check their real signatures. GetGlobalVQX
        // and InstallSecurityManager take no strings and are assigned directly.
        own.AllocateObject = wide_slot<VOD_AllocateObject_SlotA>(&VQS_VOD_AllocateObject);
        own.GetGlobalVQX = &VQS_VOD_GetGlobalVQX;
        own.DebugString = wide_slot<VOD_DebugString_SlotA>(&VQS_VOD_DebugString);
        own.InstallSecurityManager = &VQS_VOD_InstallSecurityManager;
        own.GetProgramName = wide_slot<VOD_GetProgramName_SlotA>(&VQS_VOD_GetProgramName);
        own.GetProgramVersion = wide_slot<VOD_GetProgramVersion_SlotA>(&VQS_VOD_GetProgramVersion);
        own.GetMinimumAPIVersion = wide_slot<VOD_GetMinimumAPIVersion_SlotA>(&VQS_VOD_GetMinimumAPIVersion);
        own.VQSInitialize = wide_slot<VOD_VQSInitialize_SlotA>(&VQS_VOD_VQSInitialize);
        own.VQSInitializeWithLocale = wide_slot<VOD_VQSInitializeWithLocale_SlotA>(&VQS_VOD_VQSInitializeWithLocale);
        own.OnDebugString = wide_slot<VOD_OnDebugString_SlotA>(&VQS_VOD_OnDebugString);
        own.GetLicenseAttributions = wide_slot<VOD_GetLicenseAttributions_SlotA>(&VQS_VOD_GetLicenseAttributions);
        own.FindRGB = wide_slot<VOD_FindRGB_SlotA>(&VQS_VOD_FindRGB);
        // The class's own table is the third entry, level 2, below VQSObject and GenericInterface,
        // whose entries stay null. VQS_CLASS_OWN_WIDE goes with the wide methods stored above;
        // APIUtils is registered without it.
        TBStatus st = register_generated_class(kVODClass, VOD_VERSION, VOD_MIN_VERSION, kGenericInterfaceClass,
                                               kGenericInterfaceVersion, VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED,
                                               {nullptr, nullptr, as_epv(own)}, VOD_MethodNames,
                                               static_cast<int32_t>(std::size(VOD_MethodNames)));
        // Reported at base + 1, here 102201, as no slot is involved. Returning now leaves APIUtils
        // unregistered too.
        if (st != 0) {
            TB_CORE_CALL(kVODBase + 1, st);
            return st;
        }
    }
    // The first query may have left 0 here, which would read as yes for APIUtils if the next query
    // succeeded without writing.
    known = -1;
    if (VQSObject_IsClassRegistered(kAPIUtilsClass, kAPIUtilsVersion, &known) == 0 && known == 0) return 0;
    APIUtils_EPV utils{};
    APIUtils_InitTable(as_epv(utils), APIUtils_VERSION);
    utils.AddEscapes = &VQS_APIUtils_AddEscapes;
    utils.RemoveEscapes = &VQS_APIUtils_RemoveEscapes;
    TBStatus st = register_generated_class(kAPIUtilsClass, APIUtils_VERSION, APIUtils_MIN_VERSION,
                                           kGenericInterfaceClass, kGenericInterfaceVersion, VQS_CLASS_COUNTED,
                                           {nullptr, nullptr, as_epv(utils)}, APIUtils_MethodNames,
                                           static_cast<int32_t>(std::size(APIUtils_MethodNames)));
    if (st != 0) {
        TB_CORE_CALL(kAPIUtilsBase + 1, st);
        return st;
    }
    return 0;
} TB_CORE_C_BOUNDARY(kVODBase + 1, -1)

namespace {
// Creates the object by class name, so register_toolkit_classes must have run before. A failed
// allocation gives -1 with nothing registered at this point.
TBStatus start_singleton(VQSObject registry, const char16_t *name, uint32_t version, uint32_t minVersion) {
    VQSObject obj = VQSObject_AllocateObjectImpl(name, version, 0, 0);
    if (!obj) return -1;
    TBStatus st = VQXRegisterInterface(registry, obj, name, version, minVersion, 0x01000300u, 0, nullptr, 0, nullptr);
    // Gives up the creating reference whether or not the registration succeeded; from here on the
    // object lives only through references held elsewhere.
    VQS_VQSObject_ReleaseRef(obj);
    return st;
}
} // namespace

TBStatus vod_start(VQSObject registry) { return start_singleton(registry, kVODClass, kVODVersion, kVODMinVersion); }
// Version and minimum version are the same for APIUtils, whereas VOD is registered with 0x01040300
// and the lower minimum 0x01000300.
TBStatus api_utils_start(VQSObject registry) {
    return start_singleton(registry, kAPIUtilsClass, kAPIUtilsVersion, kAPIUtilsVersion);
}

} // namespace tb::core
