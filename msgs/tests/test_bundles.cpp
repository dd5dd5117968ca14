// The API message bundles as a program sees them: the staged installation starts, the
// core's module scan loads msgs_en.vqx and msgs_fr_CA.vqx from the system folder's
// "locales" folder, and their bundles answer through the localization manager and
// through their own methods.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "Calendar.h"
#include "Formatter.h"
#include "LocaleBundle.h"
#include "LocalizationManager.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_messages.h"
#include "tamberly/vqs_startup.h"

#include "bundle_support.h"

namespace {

// The tests run in one process against an installation started before the first of them, so the
// default locale, the error stack and the string tables registered at run time are shared state.
// Each test that changes the locale sets en_US again on its way out, and the error stack is
// cleared before a call whose records are read. Bundles are reached in two ways: as objects
// allocated by these class names, which answer for themselves alone, and through the manager by
// locale, where a French miss goes on to English.
constexpr const char16_t *kEnglish = u"com.vexo.i18n.en.LocaleBundle_en";
constexpr const char16_t *kFrench = u"com.vexo.i18n.fr.CA.LocaleBundle_fr_CA";

using namespace bundletest;

// Registered while statics are initialized, so SetUp runs before the first test; gtest owns and
// deletes the object. The program name given here is the one ErrorStackReadsAsText looks for in
// the records.
const auto *g_system = ::testing::AddGlobalTestEnvironment(new System("msgs_bundles"));

TEST(MsgBundles, BothModulesAreLoadedFromTheLocalesFolderAndExportTheirEntryAlone) {
    for (const char *path : {TB_MSGS_EN_PATH, TB_MSGS_FR_CA_PATH}) {
        SCOPED_TRACE(path);
        // The helper opens the module with RTLD_NOLOAD, which gives a handle only if the start-up
        // has already loaded it. Its ASSERT leaves the helper alone, so the second path is checked
        // even when the first fails.
        expect_loaded_from_locales(path, "msgs_table");
    }
}

TEST(MsgBundles, GetStringAnswersByIdAndFallsBackPerId) {
    // A string table registered with the API at run time answers through msgs_en.
    static const ZGStaticEntry runtime[] = {{900001u, "a text of the program"}};
    // Must come before the rows are read, as the 900001 row needs the entry. The array is static,
    // so it outlives this test, and nothing here takes the registration back.
    ASSERT_EQ(ZGRegisterStaticTable(nullptr, runtime, 1), 0);
    struct Row {
        const char *what;
        const char16_t *bundle; // null: through the manager with `locale`
        const char *locale;
        uint32_t id;
        std::string want;
    };
    // A miss is status 0 with a null text, shown as "<null>", and so differs both from a failed
    // call ("<status N>") and from an empty text that was found (1001 gives ""). The fallback goes
    // id by id: for 110 the French bundle gives "<null>", while the manager asked for fr_CA gives
    // "No such string.", yet 118 stays French.
    const std::vector<Row> rows = {
        {"first id of the English table", kEnglish, nullptr, 99, "main"},
        {"a message", kEnglish, nullptr, 107, "Invalid Parameters."},
        {"a location of the bundle", kEnglish, nullptr, 11614, "VQS_LocaleBundle_en_IsWhitespace"},
        {"an empty text", kEnglish, nullptr, 1001, ""},
        {"below the table", kEnglish, nullptr, 1, "<null>"},
        {"above the table", kEnglish, nullptr, 0xFFFFFFFEu, "<null>"},
        {"0x80000000 compares unsigned", kEnglish, nullptr, 0x80000000u, "<null>"},
        {"absent id", kEnglish, nullptr, 11599, "<null>"},
        {"run-time string table", kEnglish, nullptr, 900001, "a text of the program"},
        {"French text", kFrench, nullptr, 107, "Paramètres non valides."},
        {"French bundle leaves an untranslated id", kFrench, nullptr, 110, "<null>"},
        {"French bundle leaves location names", kFrench, nullptr, 507, "<null>"},
        {"French bundle knows no run-time table", kFrench, nullptr, 900001, "<null>"},
        {"French id 0 is a plain miss", kFrench, nullptr, 0, "<null>"},
        {"manager, French", nullptr, "fr_CA", 118, "Échec d’appel d’une fonction interne."},
        {"manager, French miss falls to English", nullptr, "fr_CA", 110, "No such string."},
        {"manager, French location name", nullptr, "fr_CA", 507, "ExtensionInit"},
        {"manager, French friendly name", nullptr, "fr_CA", 3893, "Français (Canada)"},
        {"manager, en_US through en", nullptr, "en_US", 3893, "French (Canada)"},
        {"manager, default locale", nullptr, nullptr, 107, "Invalid Parameters."},
        // Names of settings and event numbers.
        {"a setting", kEnglish, nullptr, 1068, "FE_SARVEK_DEFAULT_FORM_ID"},
        {"an event number", kEnglish, nullptr, 24110, "VQS_EVENT_ERROR_OCCURRED"},
        // A data-model routine and a document work: each id names one reporting function.
        {"a data-model location", kEnglish, nullptr, 3481, "VQS_XFDL60Binding_GetInstance"},
        {"a data-model location of the instance", kEnglish, nullptr, 3493, "VQS_XFDL60Instance_RegisterClass"},
        {"a document work's location", kEnglish, nullptr, 3550, "Xerces_AddNamespaces"},
        {"manager, French name of a setting", nullptr, "fr_CA", 12051, "App Version ID"},
        // Locations of the generated functions, named by the generator's rule.
        {"singleton lookup", kEnglish, nullptr, 105402, "LocalizationManager_GetSingleton"},
        {"singleton destruction", kEnglish, nullptr, 105403, "LocalizationManager_OnSingletonDestruction"},
        {"implementation of a method", kEnglish, nullptr, 105410, "VQS_LocalizationManager_RegisterLocale"},
        {"C function of a method", kEnglish, nullptr, 105411, "LocalizationManager_RegisterLocale"},
        {"by-object function", kEnglish, nullptr, 105412, "LocalizationManager_RegisterLocaleByObject"},
        {"older family: the method's own name", kEnglish, nullptr, 101211, "ZFLWriteForm"},
        {"gap of an interface block", kEnglish, nullptr, 105407, "<null>"},
        {"French bundle has no location names", kFrench, nullptr, 105412, "<null>"},
        {"manager, French location of a generated function", nullptr, "fr_CA", 101211, "ZFLWriteForm"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // A row with a class name asks that bundle directly and sees its misses; a row without one
        // goes through the manager and sees the result after the fallback.
        EXPECT_EQ(r.bundle ? bundle_text(r.bundle, r.id) : manager_text(r.locale, r.id), r.want);
    }
}

TEST(MsgBundles, GetStringRefusals) {
    // Id 0 is refused by the string tables: the bundle passes their status (107) on as a
    // failed call (118), and the C function answers -1.
    ZEClearError(0);
    EXPECT_EQ(bundle_text(kEnglish, 0), "<status -1>");
    const std::string stack = error_stack();
    EXPECT_NE(stack.find(":32 -> 107"), std::string::npos) << stack;
    for (const char16_t *cls : {kEnglish, kFrench}) {
        VQSObject b = bundle_of(cls);
        ASSERT_NE(b, nullptr);
        // Cleared for each bundle: otherwise the record left by the English one would satisfy the
        // search made for the French one.
        ZEClearError(0);
        EXPECT_EQ(LocaleBundle_GetString(b, 107, nullptr), -1);
        // A null text address is refused by the function, naming it, before the bundle is asked.
        EXPECT_NE(error_stack().find("LocaleBundle_GetString: the text (its third argument) is null"),
                  std::string::npos)
            << error_stack();
        VQSObject_ReleaseRef(b);
    }
    ZEClearError(0);
}

TEST(MsgBundles, SymbolListsAndStrings) {
    struct Row {
        const char16_t *bundle;
        uint32_t kind;
        int32_t count;
        std::string first, last;
    };
    // The count includes blank entries. Month lists have 13, the twelve names and then an empty
    // text, so the last is "" and not December. Day lists have 8 with the blank in front, which
    // puts Saturday at index 7. A kind that has no list, such as 6, 15 or 0xFFFFFFFF, is no error:
    // status 0, count 0 and a null list.
    const Row rows[] = {
        {kEnglish, 0, 2, "AM", "PM"},          {kEnglish, 1, 2, "BC", "AD"},
        {kEnglish, 2, 13, "January", ""},      {kEnglish, 3, 13, "Jan", ""},
        {kEnglish, 4, 8, "", "Sat"},           {kEnglish, 5, 8, "", "Saturday"},
        {kEnglish, 6, 0, "", ""},              {kEnglish, 15, 0, "", ""},
        {kFrench, 1, 2, "BC", "ap. J.-C."},    {kFrench, 2, 13, "janvier", ""},
        {kFrench, 3, 13, "janv.", ""},         {kFrench, 5, 8, "", "samedi"},
        {kFrench, 0xFFFFFFFFu, 0, "", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind);
        VQSObject b = bundle_of(r.bundle);
        ASSERT_NE(b, nullptr);
        char **list = nullptr;
        // Starts at -1 so that a call which leaves the count unwritten can't pass for an empty
        // list.
        int32_t n = -1;
        ASSERT_EQ(LocaleBundle_GetSymbolList(b, r.kind, &list, &n), 0);
        // Has to stop the test on a mismatch, because n is used below as an index and as the
        // number of texts to free.
        ASSERT_EQ(n, r.count);
        if (n) {
            EXPECT_EQ(list[0], r.first);
            EXPECT_EQ(list[n - 1], r.last);
            cp_freelistA(&list, n);
        } else {
            EXPECT_EQ(list, nullptr);
        }
        VQSObject_ReleaseRef(b);
    }
    struct Sym {
        const char16_t *bundle;
        uint32_t kind;
        const char *want; // null: no text
    };
    // Kinds 6 and 15 have no text in the bundles asked here and must answer null with status 0.
    // The French text of kind 9 is the no-break space U+00A0, written as its two UTF-8 bytes.
    const Sym syms[] = {{kEnglish, 7, "$"}, {kEnglish, 8, "."}, {kEnglish, 9, ","}, {kEnglish, 14, "%"},
                        {kFrench, 8, ","},  {kFrench, 9, "\xC2\xA0"}, {kFrench, 12, ","}, {kEnglish, 6, nullptr},
                        {kFrench, 15, nullptr}};
    for (const Sym &s : syms) {
        SCOPED_TRACE(s.kind);
        VQSObject b = bundle_of(s.bundle);
        // Starts as a non-null dummy, so the rows that want no text pass only if the call itself
        // stores null. The pointer is freed below, which is why the status is asserted first.
        char *text = reinterpret_cast<char *>(1);
        ASSERT_EQ(LocaleBundle_GetSymbolString(b, s.kind, &text), 0);
        if (s.want)
            EXPECT_STREQ(text, s.want);
        else
            EXPECT_EQ(text, nullptr);
        cp_freeA(text);
        VQSObject_ReleaseRef(b);
    }
}

TEST(MsgBundles, FormattersCarryTheLocaleAndCharacterClassesAreNotAnswered) {
    VQSObject fr = bundle_of(kFrench), en = bundle_of(kEnglish);
    ASSERT_TRUE(fr && en);
    VQSObject formatter = nullptr;
    ASSERT_EQ(LocaleBundle_GetDateFormatter(fr, &formatter), 0);
    ASSERT_NE(formatter, nullptr);
    char *locale = nullptr;
    ASSERT_EQ(Formatter_GetLocale(formatter, &locale), 0);
    EXPECT_STREQ(locale, "fr_CA");
    cp_freeA(locale);
    VQSObject_ReleaseRef(formatter);

    // Both start at 0, so a -1 found afterwards was written by the call.
    int32_t handled = 0, result = 0;
    ZEClearError(0);
    // The two bundles differ here: the English one fails the call and leaves an "unimplemented"
    // record, while the French one returns 0 and sets both outputs to -1.
    EXPECT_EQ(LocaleBundle_IsDigit(en, '1', &handled, &result), -1);
    EXPECT_EQ(result, -1);
    EXPECT_NE(error_stack().find("The function is currently unimplemented."), std::string::npos) << error_stack();
    // Reset, or the -1 left by the English call would pass for the French answer.
    handled = result = 0;
    EXPECT_EQ(LocaleBundle_IsDigit(fr, '1', &handled, &result), 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(handled, -1);
    ZEClearError(0);
    VQSObject_ReleaseRef(fr);
    VQSObject_ReleaseRef(en);
}

// A bundle's calendar, asked of the bundle or of the manager, carries the bundle's locale.
TEST(MsgBundles, CalendarsCarryTheLocale) {
    struct Case {
        const char16_t *cls;
        const char *locale;
    };
    for (const Case &c : {Case{kEnglish, "en"}, Case{kFrench, "fr_CA"}}) {
        VQSObject bundle = bundle_of(c.cls);
        ASSERT_NE(bundle, nullptr);
        VQSObject calendar = nullptr;
        ASSERT_EQ(LocaleBundle_GetCalendar(bundle, &calendar), 0) << error_stack();
        ASSERT_NE(calendar, nullptr);
        char *locale = nullptr;
        ASSERT_EQ(Calendar_GetLocale(calendar, &locale), 0);
        EXPECT_STREQ(locale, c.locale);
        cp_freeA(locale);
        VQSObject_ReleaseRef(calendar);
        VQSObject_ReleaseRef(bundle);

        // Cleared so that the null check below tests what the manager hands out and not the
        // pointer just released.
        calendar = nullptr;
        ASSERT_EQ(LocalizationManager_GetCalendar(c.locale, 0, &calendar), 0) << error_stack();
        ASSERT_NE(calendar, nullptr);
        ASSERT_EQ(Calendar_GetLocale(calendar, &locale), 0);
        EXPECT_STREQ(locale, c.locale);
        cp_freeA(locale);
        VQSObject_ReleaseRef(calendar);
    }
}

// Records read as texts: message and location in the default locale's texts, the
// location names from the English table in every locale.
TEST(MsgBundles, ErrorStackReadsAsText) {
    struct Row {
        const char *locale;
        const char *message;
    };
    const Row rows[] = {{"en_US", "Invalid Parameters."}, {"fr_CA", "Paramètres non valides."}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.locale);
        // Set before the record is made and read, since the message text follows the default
        // locale: 107 reads "Invalid Parameters." under en_US and "Paramètres non valides." under
        // fr_CA.
        ASSERT_EQ(LocalizationManager_SetDefaultLocale(r.locale), 0);
        ZEClearError(0);
        // Here 507 is the id of the location and 107 that of the message. The French bundle has no
        // text for 507, so "ExtensionInit" is expected in both rows.
        ZERegisterStrError(nullptr, 12, TB_ERRKIND_NEW, 0, 507, 107, "");
        const std::string stack = error_stack();
        EXPECT_NE(stack.find(std::string(" msgs_bundles : ") + r.message), std::string::npos) << stack;
        EXPECT_NE(stack.find("\tat ExtensionInit("), std::string::npos) << stack;
        ZEClearError(0);
    }
    // The default locale belongs to the whole process. Left at fr_CA, it would break tests that
    // expect English, such as the "manager, default locale" row, when tests are shuffled or
    // repeated.
    ASSERT_EQ(LocalizationManager_SetDefaultLocale("en_US"), 0);
}

TEST(MsgBundles, MessageIdFormatsPrintTheirTexts) {
    // Copies the text before freeing it, so each result can be compared without a leak; a null
    // result becomes "<null>" instead of reaching std::string.
    auto take = [](char *s) {
        std::string r = s ? s : "<null>";
        cp_freeA(s);
        return r;
    };
    // With the # flag, %s takes a message id in place of a string and prints that message's text.
    EXPECT_EQ(take(cp_smprintfA("[%#s]", 108)), "[Out of memory.]");
    // Takes the format itself by message id: 182 is the format and "boom" its argument.
    EXPECT_EQ(take(cp_csmprintfA(182, "boom")), "Error: boom\n");
    ASSERT_EQ(LocalizationManager_SetDefaultLocale("fr_CA"), 0);
    EXPECT_EQ(take(cp_smprintfA("[%#s]", 108)), "[Mémoire insuffisante.]");
    EXPECT_EQ(take(cp_smprintfA("[%#s]", 110)), "[No such string.]"); // no French text: English
    // Puts back the locale the other tests count on.
    ASSERT_EQ(LocalizationManager_SetDefaultLocale("en_US"), 0);
}

} // namespace
