// The toolkit interface VOD over the core's services, and the APIUtils escape service.
#define TB_SOURCE "src/toolkit/toolkit"

#include "toolkit/toolkit.h"

#include "colour/colour.h"
#include "core_report.h"
#include "entry/entry.h"
#include "platform/utf.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "vqx/generic.h"
#include "vqx/registry.h"
#include "vqx/vqs_object_core.h"
#include "zelkutil/util_escape.h"

namespace tb::core {
namespace {

constexpr const char16_t *kVODClass = u"com.vexo.VOD";
constexpr const char16_t *kAPIUtilsClass = u"com.vexo.APIUtils";
constexpr int32_t kVODBase = 102200;
constexpr int32_t kAPIUtilsBase = 104100;
constexpr int32_t kVODSlotCount = 12;
constexpr int32_t loc(int32_t slot) { return impl_location(kVODBase, slot); }
enum VODSlot : int32_t {
    kAllocateObject, kGetGlobalVQX, kDebugString, kInstallSecurityManager, kGetProgramName, kGetProgramVersion,
    kGetMinimumAPIVersion, kVQSInitialize, kVQSInitializeWithLocale, kOnDebugString, kGetLicenseAttributions,
    kFindRGB
};
static_assert(kFindRGB + 1 == kVODSlotCount);
constexpr int32_t kLocAddEscapes = impl_location(kAPIUtilsBase, 0);
constexpr int32_t kLocRemoveEscapes = impl_location(kAPIUtilsBase, 1);

// The libraries the core is built with, and their authors.
constexpr const char16_t *kAttributions =
    u"zlib general purpose compression library (C) Jean-loup Gailly and Mark Adler.\n"
    u"X11 colour names (C) The X Consortium.";

int16_t invalid(int32_t location) {
    TB_CORE_INVALID(location);
    return -1;
}

int16_t copy_value(VQSObject vod, TBWChar **out, TBStatus (*get)(TBWChar **), int32_t location) {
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

int16_t VQS_VOD_AllocateObject(VQSObject vod, const TBWChar *className, uint32_t version, int32_t flag,
                               int32_t argument, VQSObject *object) {
    if (!vod || !className || !object) return invalid(loc(kAllocateObject));
    *object = nullptr;
    VQSObject made = VQSObject_AllocateObjectImpl(className, version, flag == 0 ? 0 : -1, argument);
    if (!made) {
        TB_CORE_CALL(loc(kAllocateObject), -1);
        return -1;
    }
    *object = made;
    return 0;
}

int16_t VQS_VOD_GetGlobalVQX(VQSObject vod, VQSObject *registry) {
    if (!vod || !registry) return invalid(loc(kGetGlobalVQX));
    *registry = VQXGetGlobalVQX();
    return 0;
}

int16_t VQS_VOD_DebugString(VQSObject vod, const TBWChar *text) {
    if (!vod || !text) return invalid(loc(kDebugString));
    ActualDebugStringfW(u"%s", text);
    return 0;
}

int16_t VQS_VOD_OnDebugString(VQSObject vod, const TBWChar *text) {
    if (!vod || !text) return invalid(loc(kOnDebugString));
    ActualOnDebugStringfW(u"%s", text);
    return 0;
}

int16_t VQS_VOD_InstallSecurityManager(VQSObject vod) {
    if (!vod) return invalid(loc(kInstallSecurityManager));
    TBStatus st = ZUInstallSecurityManager();
    if (st != 0) {
        TB_CORE_CALL(loc(kInstallSecurityManager), st);
        return -1;
    }
    return 0;
}

int16_t VQS_VOD_GetProgramName(VQSObject vod, TBWChar **text) {
    return copy_value(vod, text, &ZUGetProgramName, loc(kGetProgramName));
}
int16_t VQS_VOD_GetProgramVersion(VQSObject vod, TBWChar **text) {
    return copy_value(vod, text, &ZUGetProgramVersion, loc(kGetProgramVersion));
}
int16_t VQS_VOD_GetMinimumAPIVersion(VQSObject vod, TBWChar **text) {
    return copy_value(vod, text, &ZUGetMinimumAPIVersion, loc(kGetMinimumAPIVersion));
}

int16_t VQS_VOD_VQSInitialize(VQSObject) { return 0; }
int16_t VQS_VOD_VQSInitializeWithLocale(VQSObject) { return 0; }

int16_t VQS_VOD_GetLicenseAttributions(VQSObject vod, TBWChar **text) {
    if (!vod || !text) return invalid(loc(kGetLicenseAttributions));
    *text = cp_strdupW(kAttributions);
    if (!*text) {
        TB_CORE_NO_MEMORY(loc(kGetLicenseAttributions));
        return -1;
    }
    return 0;
}

int16_t VQS_VOD_FindRGB(VQSObject vod, const TBWChar *name, uint32_t *colour) try {
    if (!vod || !name || !colour) return invalid(loc(kFindRGB));
    *colour = 0;
    uint8_t r = 0, g = 0, b = 0;
    int16_t st = ZURGBFind(platform::utf16_to_utf8(name).c_str(), &r, &g, &b);
    if (st != 0) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, st, loc(kFindRGB), TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    *colour = static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
    return 0;
} TB_CORE_C_BOUNDARY(loc(kFindRGB), -1)

int16_t VQS_APIUtils_AddEscapes(VQSObject utils, const char *text, int32_t kind, char **out) {
    if (out) *out = nullptr;
    if (!utils) return invalid(kLocAddEscapes);
    return APIUtilsAddEscapes(text, kind, out);
}

int16_t VQS_APIUtils_RemoveEscapes(VQSObject utils, const char *text, int32_t kind, char **out) {
    if (out) *out = nullptr;
    if (!utils) return invalid(kLocRemoveEscapes);
    return APIUtilsRemoveEscapes(text, kind, out);
}

TBStatus register_toolkit_classes() try {
    int16_t known = -1;
    if (VQSObject_IsClassRegistered(kVODClass, kVODVersion, &known) != 0 || known != 0) {
        TableBuffer own(kVODSlotCount, kVODVersion);
        own.set(kAllocateObject, reinterpret_cast<VQSProc>(&VQS_VOD_AllocateObject))
            .set(kGetGlobalVQX, reinterpret_cast<VQSProc>(&VQS_VOD_GetGlobalVQX))
            .set(kDebugString, reinterpret_cast<VQSProc>(&VQS_VOD_DebugString))
            .set(kInstallSecurityManager, reinterpret_cast<VQSProc>(&VQS_VOD_InstallSecurityManager))
            .set(kGetProgramName, reinterpret_cast<VQSProc>(&VQS_VOD_GetProgramName))
            .set(kGetProgramVersion, reinterpret_cast<VQSProc>(&VQS_VOD_GetProgramVersion))
            .set(kGetMinimumAPIVersion, reinterpret_cast<VQSProc>(&VQS_VOD_GetMinimumAPIVersion))
            .set(kVQSInitialize, reinterpret_cast<VQSProc>(&VQS_VOD_VQSInitialize))
            .set(kVQSInitializeWithLocale, reinterpret_cast<VQSProc>(&VQS_VOD_VQSInitializeWithLocale))
            .set(kOnDebugString, reinterpret_cast<VQSProc>(&VQS_VOD_OnDebugString))
            .set(kGetLicenseAttributions, reinterpret_cast<VQSProc>(&VQS_VOD_GetLicenseAttributions))
            .set(kFindRGB, reinterpret_cast<VQSProc>(&VQS_VOD_FindRGB));
        static const char16_t *const names[] = {
            u"AllocateObject",        u"GetGlobalVQX",          u"DebugString",     u"InstallSecurityManager",
            u"GetProgramName",        u"GetProgramVersion",     u"GetMinimumAPIVersion", u"VQSInitialize",
            u"VQSInitializeWithLocale", u"OnDebugString",       u"GetLicenseAttributions", u"FindRGB"};
        TBStatus st = register_class_tables(kVODClass, kVODVersion, kVODMinVersion, kGenericInterfaceClass,
                                            kGenericInterfaceVersion, VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED,
                                            {nullptr, nullptr, own.epv()}, names, kVODSlotCount);
        if (st != 0) {
            TB_CORE_CALL(kVODBase + 1, st);
            return st;
        }
    }
    known = -1;
    if (VQSObject_IsClassRegistered(kAPIUtilsClass, kAPIUtilsVersion, &known) == 0 && known == 0) return 0;
    TableBuffer utils(2, kAPIUtilsVersion);
    utils.set(0, reinterpret_cast<VQSProc>(&VQS_APIUtils_AddEscapes))
        .set(1, reinterpret_cast<VQSProc>(&VQS_APIUtils_RemoveEscapes));
    static const char16_t *const utilNames[] = {u"AddEscapes", u"RemoveEscapes"};
    TBStatus st = register_class_tables(kAPIUtilsClass, kAPIUtilsVersion, kAPIUtilsVersion, kGenericInterfaceClass,
                                        kGenericInterfaceVersion, VQS_CLASS_COUNTED, {nullptr, nullptr, utils.epv()},
                                        utilNames, 2);
    if (st != 0) {
        TB_CORE_CALL(kAPIUtilsBase + 1, st);
        return st;
    }
    return 0;
} TB_CORE_C_BOUNDARY(kVODBase + 1, -1)

namespace {
TBStatus start_singleton(VQSObject registry, const char16_t *name, uint32_t version, uint32_t minVersion) {
    VQSObject obj = VQSObject_AllocateObjectImpl(name, version, 0, 0);
    if (!obj) return -1;
    TBStatus st = VQXRegisterInterface(registry, obj, name, version, minVersion, 0x01000300u, 0, nullptr, 0, nullptr);
    VQS_VQSObject_ReleaseRef(obj);
    return st;
}
} // namespace

TBStatus vod_start(VQSObject registry) { return start_singleton(registry, kVODClass, kVODVersion, kVODMinVersion); }
TBStatus api_utils_start(VQSObject registry) {
    return start_singleton(registry, kAPIUtilsClass, kAPIUtilsVersion, kAPIUtilsVersion);
}

} // namespace tb::core
