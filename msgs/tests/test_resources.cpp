// The bundles' resources as a program reads them: through the localization manager of a
// started staged installation, by locale, with the French bundle taking what it lacks
// from the English one. The bytes are checked by an independent script
// (check_resources.py, Python's struct, xml.etree and the xmllint and file tools).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "LocalizationManager.h"
#include "XFDL.h"
#include "tamberly/vqs_startup.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

namespace {

class System : public ::testing::Environment {
  public:
    void SetUp() override {
        setenv("TAMBERLY_INI", TB_STAGED_INI, 1);
        ASSERT_EQ(VQSInitialize("msgs_resources", "6.5.0", "6.5"), 0);
    }
    void TearDown() override { EXPECT_EQ(ShutdownVQS(), 0); }
};
const auto *g_system = ::testing::AddGlobalTestEnvironment(new System);

constexpr uint32_t kData = 0, kBitmap = 2, kMenu = 4, kDialog = 5;

// A resource's bytes as GetResource copies them ("" with ok false when none is found).
std::string resource(const char *locale, uint32_t id, uint32_t type, bool *ok = nullptr) {
    uint8_t *data = nullptr;
    int32_t size = 0;
    int32_t st = LocalizationManager_GetResource(locale, id, type, &data, &size);
    if (ok) *ok = st == 0 && data;
    std::string out = data ? std::string(reinterpret_cast<char *>(data), static_cast<size_t>(size)) : "";
    zt_free(data);
    return out;
}

uint32_t module_of(const char *locale, uint32_t id, uint32_t type) {
    uint32_t handle = 0;
    EXPECT_EQ(LocalizationManager_GetResourceHandle(locale, id, type, &handle), 0);
    return handle;
}

// Runs the checking script on the bytes; its output when it refuses them.
std::string check(const std::string &mode, const std::string &bytes, const std::string &args = "") {
    char path[] = "/tmp/tb_resource_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "cannot make a scratch file";
    close(fd);
    std::ofstream(path, std::ios::binary) << bytes;
    std::string cmd = "python3 " TB_CHECK_SCRIPT " " + mode + " " + path + " " + args + " 2>&1";
    std::string out;
    int rc = -1;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        rc = pclose(p);
    }
    unlink(path);
    return rc == 0 ? "" : "check failed (" + std::to_string(rc) + "): " + out;
}

TEST(BundleResources, ColourTableMatchesTheX11ListAndIsReadFromTheEnglishBundle) {
    const char *rgb = "/etc/X11/rgb.txt";
    // x11-common is installed with the build's packages (scripts/install-deps.sh).
    ASSERT_EQ(access(rgb, R_OK), 0) << "the reference list " << rgb << " (x11-common) is missing";
    bool ok = false;
    std::string en = resource("en", 1110, kData, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(check("colours", en, rgb), "");
    // Both X11 spellings of light goldenrod; no distribution's own colour names.
    EXPECT_NE(en.find(std::string("light goldenrod\0", 16)), std::string::npos);
    EXPECT_NE(en.find(std::string("lightgoldenrod\0", 15)), std::string::npos);
    EXPECT_EQ(en.find("debianred"), std::string::npos);
    // The French bundle holds no colour table: the English one answers for fr_CA.
    EXPECT_EQ(resource("fr_CA", 1110, kData), en);
    EXPECT_NE(module_of("en", 1110, kData), 0u);
    EXPECT_EQ(module_of("fr_CA", 1110, kData), module_of("en", 1110, kData));
    // Raw data only as type 0; no other type holds id 1110.
    EXPECT_EQ(module_of("en", 1110, kBitmap), 0u);
    resource("en", 1110, kBitmap, &ok);
    EXPECT_FALSE(ok);
}

TEST(BundleResources, ErrorFormsAreWellFormedWithTheirItemsInBothLanguages) {
    bool ok = false;
    std::string en = resource("en", 1068, kData, &ok);
    ASSERT_TRUE(ok);
    std::string fr = resource("fr_CA", 1068, kData, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(check("errorform", en, "en"), "");
    EXPECT_EQ(check("errorform", fr, "fr_CA"), "");
    // Exactly the counted payload: the stored pad byte after it is not handed out.
    for (const std::string *form : {&en, &fr}) {
        ASSERT_GE(form->size(), 8u);
        EXPECT_EQ(form->substr(form->size() - 8), "</XFDL>\n");
    }
    // Each language from its own bundle.
    EXPECT_NE(module_of("fr_CA", 1068, kData), 0u);
    EXPECT_NE(module_of("fr_CA", 1068, kData), module_of("en", 1068, kData));
}

// The form library reads the French error form (XFDL 6.1). The English one is an XFDL 5.0
// form, which the library reads once it upgrades older forms.
TEST(BundleResources, TheFormLibraryReadsTheFrenchErrorForm) {
    std::string fr = resource("fr_CA", 1068, kData);
    VQSObject form = ZFLReadFormFromString(fr.c_str(), 0);
    ASSERT_NE(form, nullptr);
    VQSObject_ReleaseRef(form);
}

// The viewer's built-in forms (XFDL 6.0), as their lists carry them, are read by the form
// library as well.
TEST(BundleResources, TheFormLibraryReadsTheViewerForms) {
    for (const char *name : {"mail", "archive", "archive_question", "archive_message", "prefs"}) {
        for (const char *locale : {"en", "fr_CA"}) {
            std::string path = std::string(TB_SOURCE_DIR "/viewmsgs/resources/forms/") + name + "_" + locale + ".xfdl";
            SCOPED_TRACE(path);
            std::ifstream in(path, std::ios::binary);
            ASSERT_TRUE(in);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            VQSObject form = ZFLReadFormFromString(text.c_str(), 0);
            ASSERT_NE(form, nullptr);
            VQSObject_ReleaseRef(form);
        }
    }
}

TEST(BundleResources, SignaturePicturesAreBitmapsOfTheirSizeFromTheEnglishBundle) {
    for (uint32_t id : {2044u, 2045u}) {
        SCOPED_TRACE(id);
        bool ok = false;
        std::string file = resource("en", id, kBitmap, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(check("bitmap", file, "40 41 4"), "");
        // The French bundle has no pictures of its own: the English ones answer.
        EXPECT_EQ(resource("fr_CA", id, kBitmap), file);
        EXPECT_EQ(module_of("fr_CA", id, kBitmap), module_of("en", id, kBitmap));
        // A picture is no raw data.
        resource("en", id, kData, &ok);
        EXPECT_FALSE(ok);
    }
}

TEST(BundleResources, DialogsComeFromTheBundleOfTheLocale) {
    for (uint32_t id : {2000u, 2015u, 2020u, 13500u}) {
        SCOPED_TRACE(id);
        const uint32_t en = module_of("en", id, kDialog), fr = module_of("fr_CA", id, kDialog);
        EXPECT_NE(en, 0u);
        EXPECT_NE(fr, 0u);
        EXPECT_NE(en, fr);
        // GetResource hands out raw data and bitmaps only.
        bool ok = true;
        resource("en", id, kDialog, &ok);
        EXPECT_FALSE(ok);
    }
    // No bundle holds a dialog it does not describe; menu 101 is the viewer bundle's, in
    // each locale its own.
    EXPECT_EQ(module_of("fr_CA", 2001, kDialog), 0u);
    const uint32_t enMenu = module_of("en", 101, kMenu), frMenu = module_of("fr_CA", 101, kMenu);
    EXPECT_NE(enMenu, 0u);
    EXPECT_NE(frMenu, 0u);
    EXPECT_NE(enMenu, frMenu);
}

// The viewer bundles hold the viewer's built-in forms in both locales and its pictures in
// English only (the French bundle falls back to them).
TEST(BundleResources, ViewerFormsAndPicturesComeFromTheViewerBundles) {
    for (uint32_t id : {10001u, 18661u, 18662u, 18663u, 10005u}) {
        SCOPED_TRACE(id);
        const uint32_t en = module_of("en", id, kData), fr = module_of("fr_CA", id, kData);
        EXPECT_NE(en, 0u);
        EXPECT_NE(fr, 0u);
        EXPECT_NE(en, fr);
    }
    EXPECT_NE(module_of("en", 17, kBitmap), 0u);
    EXPECT_EQ(module_of("fr_CA", 17, kBitmap), module_of("en", 17, kBitmap));
}

} // namespace
