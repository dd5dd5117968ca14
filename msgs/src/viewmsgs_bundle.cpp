// The viewer message bundles viewmsgs_en and viewmsgs_fr_CA: one source built twice, each
// with the viewer's message table of its language (generated from msgs/data/viewer_*.txt).
// Each module registers one locale-bundle class whose only own method is GetString, and
// one instance of it for its locale with the localization manager. Calendars, formatters,
// symbols and resources are those of the base class; the bundle hands its base the
// module's resource token so that resource lookups by id reach this module. Texts are
// UTF-8.
#include <cerrno>
#include <cstdint>

#include "LocaleBundle.h"
#include "LocaleBundle_impl.h"
#include "LocalizationManager.h"
#include "bundle_kit.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "modulekit/classes.h"
#include "modulekit/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/locale_resources.h"
#include "tamberly/message_table.h"
#include "tamberly/vqs_object.h"

extern const TBMessageEntry viewmsgs_table[];
extern const uint32_t viewmsgs_table_count;
// The module's resources, generated from viewmsgs/resources/viewmsgs_<locale>.res; their
// token is the module handle the bundle hands its base.
extern const TBResourceTable viewmsgs_resources;

namespace {

using tb::modulekit::ClassGuard;

#if defined(VIEWMSGS_FR_CA)
#define VIEWMSGS_SOURCE u"src/i18n/locales/viewer/viewmsgs_fr_CA"
constexpr const char *kLocale = "fr_CA";
// The package path keeps "en" in both builds.
constexpr const char16_t *kClassName = u"com.vexo.i18n.en.LocaleBundle_viewer_fr_CA";
#else
#define VIEWMSGS_SOURCE u"src/i18n/locales/viewer/viewmsgs_en"
constexpr const char *kLocale = "en";
constexpr const char16_t *kClassName = u"com.vexo.i18n.en.LocaleBundle_viewer_en";
#endif

constexpr uint32_t kVersion = 0x01000300u;
constexpr int32_t kLocExtensionInit = 507;
constexpr int32_t kLocInit = 7179;
constexpr int32_t kLocGetString = 7180;
constexpr int32_t kLocRegisterClass = 7181;
constexpr int32_t kLocOnCreation = 7182;
constexpr int32_t kLocOnDestruction = 7183;
// The class's own level (root, LocaleBundle, own): its word holds the private block.
constexpr int32_t kOwnLevel = 2;

#define REPORT_INVALID(loc) VK_INVALID(VIEWMSGS_SOURCE, loc)
#define REPORT_NO_MEMORY(loc, cause) \
    VK_REPORT(VIEWMSGS_SOURCE, TB_ERRKIND_NEW, cause, loc, TB_MSG_OUT_OF_MEMORY, nullptr)
#define REPORT_CALL(loc, cause) VK_CALL(VIEWMSGS_SOURCE, loc, cause)

// ---- module state ----
uint32_t g_moduleHandle = 0;
ClassGuard g_guard;
const tb::msgs::BundleModule kModule = {VIEWMSGS_SOURCE,   kClassName, kVersion, kLocale,
                                         kLocRegisterClass, kLocInit,   &viewmsgs_resources};

// Slot 0 of the LocaleBundle level. A miss answers 0 with a null text, on which the
// manager asks the next bundle of the locale chain. Null arguments are refused with an
// error record only: the lookup runs on any thread, so it never opens a window.
int32_t get_string(VQSObject bundle, uint32_t id, char **text) {
    if (!bundle || !text) {
        REPORT_INVALID(kLocGetString);
        return -1;
    }
    *text = nullptr;
    const char *found = tb_message_find(viewmsgs_table, viewmsgs_table_count, id);
    if (!found) return 0;
    if (!(*text = cp_strdupA(found))) {
        REPORT_NO_MEMORY(kLocGetString, tb::msgs::error_number());
        return -1;
    }
    return 0;
}

TBStatus on_creation(VQSObject bundle) {
    if (!bundle) {
        REPORT_INVALID(kLocOnCreation);
        return -1;
    }
    if (LocaleBundle_SetResourceModuleHandle(bundle, g_moduleHandle) != 0) {
        REPORT_CALL(kLocOnCreation, 0);
        return -1;
    }
    // One zeroed word of private data per instance; nothing reads it.
    void *block = zt_cmalloc(sizeof(uint32_t));
    if (!block) {
        REPORT_NO_MEMORY(kLocOnCreation, tb::msgs::error_number());
        return -1;
    }
    bundle->levelWords[kOwnLevel] = reinterpret_cast<uintptr_t>(block);
    return 0;
}

TBStatus on_destruction(VQSObject bundle) {
    if (!bundle) {
        REPORT_INVALID(kLocOnDestruction);
        return -1;
    }
    if (void *block = reinterpret_cast<void *>(bundle->levelWords[kOwnLevel])) {
        zt_free(block);
        bundle->levelWords[kOwnLevel] = 0;
    }
    return 0;
}

int32_t register_class() {
    static tb::modulekit::Table<LocaleBundle_SlotCount> bundleLevel;
    static tb::modulekit::Table<0> ownLevel;
    bundleLevel.version = LocaleBundle_VERSION;
    bundleLevel.set(LocaleBundle_Slot_GetString, &get_string);
    ownLevel.version = kVersion;
    return tb::msgs::register_bundle_class(kModule, bundleLevel.epv(), ownLevel.epv(), &on_creation, &on_destruction,
                                           g_guard);
}

int32_t initialise(VQSObject vqx) {
    return tb::msgs::start_bundle(vqx, kModule, &g_moduleHandle, &register_class);
}

} // namespace

extern "C" TB_API TBStatus C_ExtensionInit(VQSObject, VQSObject vqx) {
    VQSSetGlobalVQX(vqx);
    if (int32_t st = initialise(vqx); st != 0) {
        REPORT_CALL(kLocExtensionInit, st);
        return -1;
    }
    return 0;
}
