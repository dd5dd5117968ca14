// What the message bundle modules share: the class record of a bundle over the
// locale-bundle base, and the start-up that registers the module's resource table, the
// class and one instance with the localization manager.
#pragma once

#include <cerrno>
#include <cstdint>

#include "LocaleBundle.h"
#include "LocalizationManager.h"
#include "modulekit/classes.h"
#include "modulekit/report.h"
#include "tamberly/locale_resources.h"
#include "tamberly/vqs_object.h"

namespace tb::msgs {

// The cause an out-of-memory record carries: the C library's error number, else -1.
inline int32_t error_number() { return errno ? errno : -1; }

struct BundleModule {
    const char16_t *source;    // the unit error records name
    const char16_t *className; // the bundle's class
    uint32_t version;
    const char *locale;
    int32_t locRegisterClass;
    int32_t locInit;
    const TBResourceTable *resources;
};

// The class: two levels below the root (the locale bundle's slots, the bundle's own empty
// level), reference counted, with the module's creation and destruction listeners.
inline int32_t register_bundle_class(const BundleModule &m, EPV *bundleLevel, EPV *ownLevel,
                                     VQSDeleteListenerProc onCreation, VQSDeleteListenerProc onDestruction,
                                     modulekit::ClassGuard &guard) {
    modulekit::ClassDefinition def{};
    def.name = m.className;
    def.version = m.version;
    def.base = u"com.vexo.i18n.LocaleBundle";
    def.baseVersion = LocaleBundle_VERSION;
    def.flags = VQS_CLASS_COUNTED;
    def.location = m.locRegisterClass;
    def.source = m.source;
    def.levelCount = 3;
    def.levels[1] = {bundleLevel, nullptr};
    def.levels[2] = {ownLevel, nullptr};
    def.onCreation = onCreation;
    def.onDestruction = onDestruction;
    return modulekit::register_class(def, guard);
}

// The module's resources get their token (kept in `*moduleHandle`, which the instances
// hand their base), the class is registered and one instance is given to the localization
// manager for the module's locale, which keeps its own reference.
inline int32_t start_bundle(VQSObject vqx, const BundleModule &m, uint32_t *moduleHandle,
                            int32_t (*registerClass)()) {
    if (!vqx) {
        VK_INVALID(m.source, m.locInit);
        return -1;
    }
    if (!*moduleHandle && !(*moduleHandle = VQSRegisterResourceTable(m.resources))) {
        VK_NO_MEMORY(m.source, m.locInit);
        return -1;
    }
    if (int32_t st = registerClass(); st != 0) {
        VK_CALL(m.source, m.locInit, st);
        return -1;
    }
    VQSObject bundle = VQSObject_AllocateObjectW(m.className, m.version, 0, 0);
    if (!bundle) {
        VK_CALL(m.source, m.locInit, 0);
        return -1;
    }
    if (int32_t st = LocalizationManager_RegisterLocale(m.locale, bundle); st != 0) {
        VK_CALL(m.source, m.locInit, st);
        VQSObject_ReleaseRef(bundle);
        return st;
    }
    if (int32_t st = VQSObject_ReleaseRef(bundle); st != 0) {
        VK_CALL(m.source, m.locInit, st);
        return st;
    }
    return 0;
}

} // namespace tb::msgs
