// The API message bundles msgs_en and msgs_fr_CA: one source built twice. Each module
// registers one locale-bundle class and one instance of it with the localization manager
// for its locale, with the locale's friendly name. The instance answers the API's message
// and location texts from the module's message table (generated from the text data of
// msgs/data), hands out calendars and formatters set to its locale, and gives the
// locale's symbol lists and symbol strings. Texts are UTF-8.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "Calendar.h"
#include "Formatter.h"
#include "LocaleBundle.h"
#include "LocaleBundle_impl.h"
#include "LocalizationManager.h"
#include "bundle_kit.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "modulekit/classes.h"
#include "modulekit/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/locale_resources.h"
#include "tamberly/message_table.h"
#include "tamberly/vqs_object.h"

#if !defined(MSGS_FR_CA)
#include "dom_locations.h"
#include "om_locations.h"
#include "security_locations.h"
#include "vqs_locations.h"
#include "wsdl_locations.h"
#include "xfdl_locations.h"
#include "ctransl_transl_locations.h"
#include "jni_locations.h"
#include "legacy_locations.h"
#endif

extern const TBMessageEntry msgs_table[];
extern const uint32_t msgs_table_count;
// The module's resources, generated from resources/msgs_<locale>.res.
extern const TBResourceTable msgs_resources;

namespace {

using tb::modulekit::ClassGuard;

#if defined(MSGS_FR_CA)
#define MSGS_SOURCE u"src/i18n/locales/fr/Ca/msgs_fr_CA"
constexpr const char *kLocale = "fr_CA";
constexpr const char16_t *kClassName = u"com.vexo.i18n.fr.CA.LocaleBundle_fr_CA";
constexpr const char *kVersionLine = "msgs_fr_CA.vqx version %s";
constexpr uint32_t kFriendlyName = 3893;
constexpr int32_t kLocBase = 11505;
constexpr bool kEnglish = false;
#else
#define MSGS_SOURCE u"src/i18n/locales/en/msgs_en"
constexpr const char *kLocale = "en";
constexpr const char16_t *kClassName = u"com.vexo.i18n.en.LocaleBundle_en";
constexpr const char *kVersionLine = "msgs_en.vqx version %s";
constexpr uint32_t kFriendlyName = 3891;
constexpr int32_t kLocBase = 11600;
constexpr bool kEnglish = true;
#endif

constexpr uint32_t kVersion = 0x01000300u;
constexpr const char *kBuildText = "6.5.0 Build 38";
constexpr int32_t kLocExtensionInit = 507;
constexpr int32_t kLocInit = kLocBase;
constexpr int32_t kLocGetString = kLocBase + 1;
constexpr int32_t kLocGetCalendar = kLocBase + 2;
constexpr int32_t kLocGetSymbolList = kLocBase + 6;
constexpr int32_t kLocGetSymbolString = kLocBase + 7;
constexpr int32_t kLocRegisterClass = kLocBase + 8;
constexpr int32_t kLocOnCreation = kLocBase + 9;
constexpr int32_t kLocOnDestruction = kLocBase + 10;
constexpr int32_t kLocIsDigit = kLocBase + 11;
[[maybe_unused]] constexpr int32_t kMsgNoSuchString = 110; // not asked by the French bundle
// The class's own level (root, LocaleBundle, own): its word holds the private record.
constexpr int32_t kOwnLevel = 2;

#define REPORT_INVALID(loc) VK_INVALID(MSGS_SOURCE, loc)
#define REPORT_NO_MEMORY(loc, cause) \
    VK_REPORT(MSGS_SOURCE, TB_ERRKIND_NEW, cause, loc, TB_MSG_OUT_OF_MEMORY, nullptr)
#define REPORT_CALL(loc, cause) VK_CALL(MSGS_SOURCE, loc, cause)

// The private record of an instance: text fields that this bundle never fills (kept so
// that a later version can without changing the record's life).
struct Private {
    char *texts[kEnglish ? 2 : 1];
};

// ---- the locale's symbols ----
struct SymbolList {
    const char *const *items;
    int32_t count;
};

#if defined(MSGS_FR_CA)
const char *const kAmPm[] = {"AM", "PM"};
const char *const kEras[] = {"BC", "ap. J.-C."};
const char *const kMonths[] = {"janvier", "février", "mars",    "avril",    "mai",      "juin",    "juillet",
                               "août",    "septembre", "octobre", "novembre", "décembre", ""};
const char *const kShortMonths[] = {"janv.", "févr.", "mars", "avr.", "mai",  "juin", "juil.",
                                    "août",  "sept.", "oct.", "nov.", "déc.", ""};
const char *const kShortDays[] = {"", "dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."};
const char *const kDays[] = {"", "dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"};
// Kinds 7 to 14; kind 9 (the digit-group separator) is a no-break space.
const char *const kSymbolStrings[] = {"$", ",", "\xC2\xA0", "?", "-", ",", "?", "%"};
#else
const char *const kAmPm[] = {"AM", "PM"};
const char *const kEras[] = {"BC", "AD"};
const char *const kMonths[] = {"January", "February", "March",    "April",   "May",      "June",     "July",
                               "August",  "September", "October", "November", "December", ""};
const char *const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul",
                                    "Aug", "Sep", "Oct", "Nov", "Dec", ""};
const char *const kShortDays[] = {"", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kDays[] = {"", "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char *const kSymbolStrings[] = {"$", ".", ",", "?", "-", ".", "?", "%"};
#endif

const SymbolList kSymbolLists[] = {{kAmPm, 2}, {kEras, 2}, {kMonths, 13}, {kShortMonths, 13}, {kShortDays, 8},
                                   {kDays, 8}};
constexpr uint32_t kFirstSymbolString = 7, kLastSymbolString = 14;

// ---- module state ----
uint32_t g_moduleHandle = 0;
ClassGuard g_guard;
const tb::msgs::BundleModule kModule = {MSGS_SOURCE, kClassName, kVersion, kLocale, kLocRegisterClass, kLocInit, &msgs_resources};

// ---- the methods ----

// The text of an id in the module's table.
const char *table_text(uint32_t id) { return tb_message_find(msgs_table, msgs_table_count, id); }

#if !defined(MSGS_FR_CA)
// The name of a generated function's location, from the generator's location tables of
// the interface families.
const char *generated_location_name(uint32_t id) {
    if (id > INT32_MAX) return nullptr;
    for (const char *(*name_of)(int32_t) : {&tb::gen::vqs::location_name, &tb::gen::dom::location_name,
                                            &tb::gen::om::location_name, &tb::gen::xfdl::location_name,
                                            &tb::gen::security::location_name, &tb::gen::wsdl::location_name,
                                            &tb::gen::ctransl::location_name, &tb::gen::jni::location_name,
                                            &tb::gen::legacy::location_name})
        if (const char *name = name_of(static_cast<int32_t>(id))) return name;
    return nullptr;
}
#endif

int32_t get_string(VQSObject bundle, uint32_t id, char **text) {
    if (!bundle || !text) {
        REPORT_INVALID(kLocGetString);
        return -1;
    }
    *text = nullptr;
    if (const char *found = table_text(id)) {
        if (!(*text = cp_strdupA(found))) {
            REPORT_NO_MEMORY(kLocGetString, tb::msgs::error_number());
            return -1;
        }
        return 0;
    }
#if defined(MSGS_FR_CA)
    return 0; // the manager asks the next bundle, in the end the English one
#else
    if (const char *name = generated_location_name(id)) {
        if (!(*text = cp_strdupA(name))) {
            REPORT_NO_MEMORY(kLocGetString, tb::msgs::error_number());
            return -1;
        }
        return 0;
    }
    {
        // The string tables registered with the API at run time.
        int16_t st = ZGLookUpString(nullptr, id, text);
        if (st == 0) return 0;
        if (*text) cp_clearA(text);
        *text = nullptr;
        if (st == kMsgNoSuchString) return 0;
        REPORT_CALL(kLocGetString, st);
        return st;
    }
#endif
}

const char *locale_name() { return kLocale; }

template <int Slot> int32_t get_object(VQSObject bundle, VQSObject *out) {
    static constexpr const char16_t *kClasses[] = {u"com.vexo.i18n.Calendar", u"com.vexo.i18n.DateFormatter",
                                                   u"com.vexo.i18n.NumberFormatter",
                                                   u"com.vexo.i18n.MessageFormatter"};
    constexpr int32_t loc = kLocGetCalendar + Slot - 1;
    if (!bundle || !out) {
        REPORT_INVALID(loc);
        return -1;
    }
    *out = nullptr;
    VQSObject object = VQSObject_AllocateObjectW(kClasses[Slot - 1], kVersion, 0, 0);
    if (!object) {
        REPORT_CALL(loc, 0);
        return -1;
    }
    int32_t st = Slot == 1 ? Calendar_SetLocale(object, locale_name()) : Formatter_SetLocale(object, locale_name());
    if (st != 0) {
        REPORT_CALL(loc, st);
        VQSObject_ReleaseRef(object);
        return st;
    }
    *out = object;
    return 0;
}

int32_t get_symbol_list(VQSObject bundle, uint32_t kind, char ***list, int32_t *count) {
    if (!bundle || !list || !count) {
        REPORT_INVALID(kLocGetSymbolList);
        return -1;
    }
    *list = nullptr;
    *count = 0;
    if (kind >= sizeof kSymbolLists / sizeof kSymbolLists[0]) return 0;
    const SymbolList &s = kSymbolLists[kind];
    int32_t st = cp_strduplistA(const_cast<char **>(s.items), s.count, list, count);
    if (st != 0) {
        REPORT_CALL(kLocGetSymbolList, st);
        return st;
    }
    return 0;
}

int32_t get_symbol_string(VQSObject bundle, uint32_t kind, char **text) {
    if (!bundle || !text) {
        REPORT_INVALID(kLocGetSymbolString);
        return -1;
    }
    *text = nullptr;
    if (kind < kFirstSymbolString || kind > kLastSymbolString) return 0;
    if (!(*text = cp_strdupA(kSymbolStrings[kind - kFirstSymbolString]))) {
        REPORT_NO_MEMORY(kLocGetSymbolString, tb::msgs::error_number());
        return -1;
    }
    return 0;
}

// The character classes are not answered by the English bundle: they fail as
// unimplemented without looking at the character.
template <int Which> int32_t char_class(VQSObject bundle, char, int32_t *handled, int32_t *result) {
    if (!bundle || !handled || !result) {
        REPORT_INVALID(kLocIsDigit + Which);
        return -1;
    }
    *result = -1;
    VK_UNIMPLEMENTED(MSGS_SOURCE, kLocIsDigit + Which);
    return -1;
}

Private *private_of(VQSObject bundle) { return reinterpret_cast<Private *>(bundle->levelWords[kOwnLevel]); }

TBStatus on_creation(VQSObject bundle) {
    if (!bundle) {
        REPORT_INVALID(kLocOnCreation);
        return -1;
    }
    auto *record = static_cast<Private *>(zt_cmalloc(sizeof(Private)));
    if (!record) {
        REPORT_NO_MEMORY(kLocOnCreation, tb::msgs::error_number());
        return -1;
    }
    if (int32_t st = LocaleBundle_SetResourceModuleHandle(bundle, g_moduleHandle); st != 0) {
        REPORT_CALL(kLocOnCreation, st);
        zt_free(record);
        return -1;
    }
    bundle->levelWords[kOwnLevel] = reinterpret_cast<uintptr_t>(record);
    return 0;
}

TBStatus on_destruction(VQSObject bundle) {
    if (!bundle) {
        REPORT_INVALID(kLocOnDestruction);
        return -1;
    }
    if (Private *record = private_of(bundle)) {
        for (char *&t : record->texts) zt_clear(reinterpret_cast<void **>(&t));
        zt_free(record);
        bundle->levelWords[kOwnLevel] = 0;
    }
    return 0;
}

int32_t register_class() {
    static tb::modulekit::Table<LocaleBundle_SlotCount> bundleLevel;
    static tb::modulekit::Table<0> ownLevel;
    bundleLevel.version = LocaleBundle_VERSION;
    bundleLevel.set(LocaleBundle_Slot_GetString, &get_string);
    bundleLevel.set(LocaleBundle_Slot_GetCalendar, &get_object<1>);
    bundleLevel.set(LocaleBundle_Slot_GetDateFormatter, &get_object<2>);
    bundleLevel.set(LocaleBundle_Slot_GetNumberFormatter, &get_object<3>);
    bundleLevel.set(LocaleBundle_Slot_GetMessageFormatter, &get_object<4>);
    bundleLevel.set(LocaleBundle_Slot_GetSymbolList, &get_symbol_list);
    bundleLevel.set(LocaleBundle_Slot_GetSymbolString, &get_symbol_string);
    if constexpr (kEnglish) {
        bundleLevel.set(LocaleBundle_Slot_IsDigit, &char_class<0>);
        bundleLevel.set(LocaleBundle_Slot_IsLetter, &char_class<1>);
        bundleLevel.set(LocaleBundle_Slot_IsLetterOrDigit, &char_class<2>);
        bundleLevel.set(LocaleBundle_Slot_IsWhitespace, &char_class<3>);
    }
    ownLevel.version = kVersion;
    return tb::msgs::register_bundle_class(kModule, bundleLevel.epv(), ownLevel.epv(), &on_creation, &on_destruction,
                                           g_guard);
}

int32_t initialise(VQSObject vqx) {
    if (int32_t st = tb::msgs::start_bundle(vqx, kModule, &g_moduleHandle, &register_class); st != 0) return st;
    if (int32_t st = LocalizationManager_RegisterLocaleData(kLocale, "FriendlyName", kFriendlyName); st != 0) {
        REPORT_CALL(kLocInit, st);
        return st;
    }
    return 0;
}

} // namespace

extern "C" TB_API TBStatus C_ExtensionInit(VQSObject, VQSObject vqx) {
    VQSSetGlobalVQX(vqx);
    ActualOnDebugStringf(kVersionLine, kBuildText);
    if (initialise(vqx) != 0) {
        REPORT_CALL(kLocExtensionInit, -1);
        return -1;
    }
    return 0;
}
