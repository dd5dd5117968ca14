// The locale classes' registration, and the localization and strings managers' start-up
// and shutdown.
#define TB_SOURCE "src/locale/startup"

#include <new>
#include <string>

#include "LocalizationManager.h"
#include "core_report.h"
#include "locale/locale.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "registry/registry.h"

namespace tb::core {

void reset_localization_manager_class();
void reset_locale_bundle_class();
void reset_formatter_classes();
void reset_strings_classes();
void strings_release_callbacks();

namespace {

constexpr int32_t kLocStart = 105401;
constexpr const char16_t *kStringsManagerClass = u"com.vexo.StringsManager";
constexpr uint32_t kStringsVersion = 0x01000300u;

VQSObject registered(VQSObject registry, const char16_t *name, uint32_t version) {
    int16_t match = 0;
    VQSObject found = nullptr;
    if (!registry || VQXLookupInterface(registry, name, version, 0, nullptr, 0, &match, &found) != 0) return nullptr;
    return found;
}

// Allocates one object of the class, registers it under the class name and drops the
// allocation's reference: the registry holds the only one.
TBStatus start_singleton(VQSObject registry, const char16_t *name, uint32_t version) {
    if (VQSObject existing = registered(registry, name, version)) {
        VQS_VQSObject_ReleaseRef(existing);
        return 0;
    }
    VQSObject object = VQSObject_AllocateObjectImpl(name, version, 0, 0);
    if (!object) return -1;
    TBStatus st = VQXRegisterInterface(registry, object, name, version, version, version, 0, nullptr, 0, nullptr);
    VQS_VQSObject_ReleaseRef(object);
    return st;
}

void stop_singleton(VQSObject registry, const char16_t *name, uint32_t version) {
    VQSObject object = registered(registry, name, version);
    if (!object) return;
    VQXDeregisterInterface(registry, object);
    VQS_VQSObject_ReleaseRef(object);
}

} // namespace

int16_t register_locale_classes() {
    using Fn = int16_t (*)();
    // Bases before the classes derived from them.
    for (Fn f : {&VQS_Calendar_RegisterClass, &VQS_Formatter_RegisterClass, &VQS_DateFormatter_RegisterClass,
                 &VQS_NumberFormatter_RegisterClass, &VQS_MessageFormatter_RegisterClass,
                 &VQS_LocaleBundle_RegisterClass, &VQS_LocalizationManager_RegisterClass,
                 &VQS_VQSStringsCallback_RegisterClass, &VQS_VQSStringsManager_RegisterClass}) {
        int16_t st = f();
        if (st != 0) return st;
    }
    return 0;
}

TBStatus locale_start(VQSObject registry) {
    TBStatus st = start_singleton(registry, kLocalizationManagerClass, kLocaleVersion);
    if (st == 0) st = start_singleton(registry, kStringsManagerClass, kStringsVersion);
    if (st != 0) TB_CORE_CALL(kLocStart, st);
    return st;
}

TBStatus locale_set_initial_default(const char16_t *locale) {
    if (!locale || !*locale) return 0;
    std::string name;
    try {
        name = platform::utf16_to_utf8(locale);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocStart);
        return -1;
    }
    VQSObject manager = localization_manager();
    TBStatus st = manager ? LocalizationManager_SetDefaultLocaleByObject(manager, name.c_str()) : -1;
    if (manager) VQS_VQSObject_ReleaseRef(manager);
    if (st != 0) TB_CORE_CALL(kLocStart, st);
    return st;
}

void locale_shutdown(VQSObject registry) {
    strings_release_callbacks();
    stop_singleton(registry, kStringsManagerClass, kStringsVersion);
    stop_singleton(registry, kLocalizationManagerClass, kLocaleVersion);
    reset_locale_classes();
}

void reset_locale_classes() {
    reset_localization_manager_class();
    reset_locale_bundle_class();
    reset_formatter_classes();
    reset_strings_classes();
}

} // namespace tb::core
