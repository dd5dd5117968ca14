// The viewer message bundles as a program sees them: the staged installation starts, the
// core's module scan loads viewmsgs_en.vqx and viewmsgs_fr_CA.vqx from the system folder's
// "locales" folder, and their bundles answer by id, alone and through the localization
// manager's per-id fallback from French to English.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "LocaleBundle.h"
#include "LocalizationManager.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/message_table.h"
#include "tamberly/vqs_startup.h"

#include "bundle_support.h"

extern const TBMessageEntry viewmsgs_en_test_table[];
extern const uint32_t viewmsgs_en_test_table_count;
extern const TBMessageEntry viewmsgs_fr_CA_test_table[];
extern const uint32_t viewmsgs_fr_CA_test_table_count;

namespace {

constexpr const char16_t *kEnglish = u"com.vexo.i18n.en.LocaleBundle_viewer_en";
constexpr const char16_t *kFrench = u"com.vexo.i18n.en.LocaleBundle_viewer_fr_CA";

using namespace bundletest;

const auto *g_system = ::testing::AddGlobalTestEnvironment(new System("viewmsgs_bundles"));

TEST(ViewerBundles, BothModulesAreLoadedFromTheLocalesFolderAndExportTheirEntryAlone) {
    for (const char *path : {TB_VIEWMSGS_EN_PATH, TB_VIEWMSGS_FR_CA_PATH}) {
        SCOPED_TRACE(path);
        expect_loaded_from_locales(path, "viewmsgs_table");
    }
}

TEST(ViewerBundles, GetStringEdgeCases) {
    struct Row {
        const char *what;
        const char16_t *bundle; // null: through the manager with `locale`
        const char *locale;
        uint32_t id;
        std::string want;
    };
    const std::vector<Row> rows = {
        {"first entry", kEnglish, nullptr, 7000, "Tamberly Viewer"},
        {"last entry", kEnglish, nullptr, 25220,
         "The mail message could not be sent as your login to the MAPI subsystem failed."},
        {"below the table", kEnglish, nullptr, 6999, "<null>"},
        {"above the table", kEnglish, nullptr, 25221, "<null>"},
        {"0x80000000 compares unsigned", kEnglish, nullptr, 0x80000000u, "<null>"},
        {"largest id", kEnglish, nullptr, 0xFFFFFFFFu, "<null>"},
        {"absent id inside the range", kEnglish, nullptr, 7002, "<null>"},
        {"id 0", kEnglish, nullptr, 0, "<null>"},
        {"own location name", kEnglish, nullptr, 7180, "VQS_LocaleBundle_viewer_xx_XX_GetString"},
        {"French-only id absent in English", kEnglish, nullptr, 7669, "<null>"},
        {"French text", kFrench, nullptr, 7020, "Erreur"},
        {"French-only 7669", kFrench, nullptr, 7669, "enclform.xfd"},
        {"French bundle leaves a MIME type", kFrench, nullptr, 7190, "<null>"},
        {"French bundle leaves its location names", kFrench, nullptr, 7179, "<null>"},
        {"French bundle leaves an action word", kFrench, nullptr, 7975, "<null>"},
        {"French id 0", kFrench, nullptr, 0, "<null>"},
        {"manager, English", nullptr, "en", 7021, "WARNING"},
        {"manager, French", nullptr, "fr_CA", 7022, "Remarque"},
        {"manager, French miss falls to English", nullptr, "fr_CA", 7190, "application:urlagent"},
        {"manager, French-only 7669", nullptr, "fr_CA", 7669, "enclform.xfd"},
        {"manager, French keyword stays English", nullptr, "fr_CA", 7994, "on"},
        {"manager, en_US through en", nullptr, "en_US", 14401, "Signature Is Valid"},
        {"manager, API text next to viewer text", nullptr, "fr_CA", 107, "Paramètres non valides."},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.bundle ? bundle_text(r.bundle, r.id) : manager_text(r.locale, r.id), r.want);
    }
}

// Every entry of the data files is answered by its bundle, byte for byte (the tables
// generated again from the same files for the test).
TEST(ViewerBundles, EveryTextIsAnsweredByItsBundle) {
    struct Table {
        const char16_t *bundle;
        const TBMessageEntry *entries;
        uint32_t count;
    };
    for (const Table &t : {Table{kEnglish, viewmsgs_en_test_table, viewmsgs_en_test_table_count},
                           Table{kFrench, viewmsgs_fr_CA_test_table, viewmsgs_fr_CA_test_table_count}}) {
        ASSERT_GT(t.count, 0u);
        for (uint32_t i = 0; i < t.count; ++i) {
            SCOPED_TRACE(t.entries[i].id);
            if (i) {
                EXPECT_LT(t.entries[i - 1].id, t.entries[i].id);
            }
            EXPECT_EQ(bundle_text(t.bundle, t.entries[i].id), t.entries[i].text);
        }
    }
}

TEST(ViewerBundles, EachLookupGivesItsOwnCopy) {
    VQSObject b = VQSObject_AllocateObjectW(kEnglish, kV, 0, 0);
    ASSERT_NE(b, nullptr);
    char *one = nullptr, *two = nullptr;
    ASSERT_EQ(LocaleBundle_GetString(b, 7020, &one), 0);
    ASSERT_EQ(LocaleBundle_GetString(b, 7020, &two), 0);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_NE(one, two);
    EXPECT_STREQ(one, two);
    cp_freeA(one);
    EXPECT_STREQ(two, "Error");
    cp_freeA(two);
    VQSObject_ReleaseRef(b);
}

// A null text pointer is refused with an error record and -1, and nothing else happens
// (the lookup may run on any thread; it shows no window).
TEST(ViewerBundles, NullTextPointerIsRefused) {
    for (const char16_t *cls : {kEnglish, kFrench}) {
        VQSObject b = VQSObject_AllocateObjectW(cls, kV, 0, 0);
        ASSERT_NE(b, nullptr);
        ZEClearError(0);
        EXPECT_EQ(LocaleBundle_GetString(b, 7020, nullptr), -1);
        // Refused by the function, naming the argument, before the bundle is asked.
        const std::string stack = error_stack();
        EXPECT_NE(stack.find("LocaleBundle_GetString: the text (its third argument) is null"), std::string::npos)
            << stack;
        EXPECT_EQ(stack.find("VQS_LocaleBundle_viewer_xx_XX_GetString"), std::string::npos) << stack;
        VQSObject_ReleaseRef(b);
    }
    ZEClearError(0);
}

} // namespace
