// The error form with the system started and no builder: the form is read from the
// bundles' resource through the form library, and the program name, the most severe
// error and the error stack are written into its items.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "LocalizationManager.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_util_system.h"

using namespace nctest;

namespace {

constexpr uint32_t kResourceGlobal = 1062;
constexpr uint32_t kItemReference = 0x20000;

// The value of an item found by a reference such as "*.ERROR_LABEL" ("(none)" without it).
std::string item_value(VQSObject form, const char *item) {
    VQSObject node = ZFLDereference(form, item, 0, kItemReference);
    if (!node) return "(none)";
    char *text = nullptr; // kept by the node
    if (ZFLGetLiteralByRef(node, "value", 0, &text) != 0) return "(unreadable)";
    return text ? text : "";
}

class ErrorFormFromBundles : public ::testing::Test {
  protected:
    int32_t system = 0;
    uint32_t me = 0;
    void SetUp() override {
        ASSERT_EQ(ZUGetCurrentThreadID(&me), 0);
        ASSERT_EQ(ZECreateSystem(&system), 0);
        ASSERT_EQ(ZEAttachThreadToSystem(system, me), 0);
    }
    void TearDown() override {
        ZEDetachThreadFromSystem(system, me);
        ZEDestroySystem(system);
    }
};

TEST_F(ErrorFormFromBundles, TheDefaultFormCarriesTheProgramTheErrorAndTheStack) {
    ZERegisterStrErrorEx(nullptr, "src/a", "now", 1, 8, 0, 52601, 107, "the serious one");
    ZERegisterStrErrorEx(nullptr, "src/b", "now", 2, 32, 5, 52602, 118, "newer but milder");
    intptr_t handle = 0;
    ASSERT_EQ(FEGetErrorFormBySystem(0, system, &handle), 0);
    auto form = reinterpret_cast<VQSObject>(handle);
    ASSERT_NE(form, nullptr);
    EXPECT_NE(item_value(form, "*.ERROR_LABEL").find("the serious one"), std::string::npos);
    char *size = nullptr; // kept by the node
    VQSObject label = ZFLDereference(form, "*.ERROR_LABEL", 0, kItemReference);
    ASSERT_NE(label, nullptr);
    ASSERT_EQ(ZFLGetLiteralByRef(label, "size[0]", 0, &size), 0);
    EXPECT_STREQ(size, "50");
    std::string history = item_value(form, "*.ERROR_HISTORY_FIELD");
    EXPECT_NE(history.find("the serious one"), std::string::npos);
    EXPECT_NE(history.find("newer but milder"), std::string::npos);
    EXPECT_EQ(ZFLDestroy(form), 0);
}

// The Details page shows the message as the first page does: all of its lines, in English
// and in Canadian French.
TEST_F(ErrorFormFromBundles, TheDetailsPageShowsEveryLineOfTheMessage) {
    auto lines = [](VQSObject form, const char *item) {
        VQSObject label = ZFLDereference(form, item, 0, kItemReference);
        char *size = nullptr; // kept by the node
        if (!label || ZFLGetLiteralByRef(label, "size[1]", 0, &size) != 0 || !size) return std::string("(none)");
        return std::string(size);
    };
    for (const char *locale : {"en_US", "fr_CA"}) {
        SCOPED_TRACE(locale);
        ASSERT_EQ(LocalizationManager_SetDefaultLocale(locale), 0);
        ZEClearError(0);
        ZERegisterStrErrorEx(nullptr, "src/a", "now", 1, 8, 0, 52601, 1001,
                             "forms/a-rather-long-name.xfdl: Unable to open file. (No such file or directory)");
        intptr_t handle = 0;
        ASSERT_EQ(FEGetErrorFormBySystem(0, system, &handle), 0);
        auto form = reinterpret_cast<VQSObject>(handle);
        ASSERT_NE(form, nullptr);
        const std::string first = lines(form, "page1.ERROR_LABEL");
        EXPECT_EQ(first, "2");
        EXPECT_EQ(lines(form, "page2.ERROR_LABEL"), first);
        EXPECT_EQ(ZFLDestroy(form), 0);
    }
    ZEClearError(0);
    ASSERT_EQ(LocalizationManager_SetDefaultLocale("en_US"), 0);
}

TEST_F(ErrorFormFromBundles, AResourceTheBundlesDoNotHoldIsReportedAs212) {
    ASSERT_EQ(ZGRegisterGlobal(nullptr, kResourceGlobal, 99999), 0);
    intptr_t form = 1;
    EXPECT_EQ(FEGetErrorFormBySystem(0, system, &form), 212);
    EXPECT_EQ(form, 0);
    ZGDeRegisterGlobal(nullptr, kResourceGlobal);
}

// A folder of its own for each test, removed afterwards.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder() {
        char tmpl[] = "/tmp/tb_error_form.XXXXXX";
        const char *made = mkdtemp(tmpl);
        if (made) path = made;
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// What xmllint reads from a file: its exit status and its output.
struct Lint {
    int status = -1;
    std::string out;
};
Lint xmllint(const std::string &args) {
    Lint r;
    FILE *p = popen(("xmllint " + args + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.status = pclose(p);
    return r;
}
// The value of the item with this sid, as xmllint's XPath reads it from the written form.
std::string written_value(const std::string &file, const char *sid) {
    const std::string xpath = std::string("string(//*[@sid='") + sid + "']/*[local-name()='value'])";
    std::string out = xmllint("--xpath \"" + xpath + "\" " + file).out;
    if (!out.empty() && out.back() == '\n') out.pop_back(); // xmllint ends its answer with a line feed
    return out;
}

// The error form written to a file and read back by xmllint, in English and in Canadian
// French: the form's own labels come from that locale's bundle resource, the error's
// text from that locale's messages, and what the bundles lack is named by the bundle's
// own location texts.
TEST(ErrorFormWritten, TheWrittenFormCarriesTheLocalesLabelsAndXmllintReadsIt) {
    struct Error {
        int32_t kind, code, message;
        const char *string;
        const char *label_en, *label_fr;
    } errors[] = {
        {8, 0, 107, "the serious one", "Invalid Parameters. the serious one", "Paramètres non valides. the serious one"},
        {8, 0, 99999, "boom", "Location=99999 boom", "Emplacement=99999 boom"},
        {8, 0, 99999, "", "Location=99999", "Emplacement=99999"},
        {8, 0, 1001, "", "Unknown error", "Erreur inconnue"},
        {64, 99999, 1001, "", "Unrecognized Operating System error", "Erreur du système d’exploitation non reconnue"},
    };
    struct Locale {
        const char *name, *heading;
        bool french;
    } locales[] = {{"en_US", "An Error Has Occurred...", false}, {"fr_CA", "Une erreur s’est produite...", true}};
    ScratchFolder dir;
    ASSERT_FALSE(dir.path.empty());
    int n = 0;
    for (const Locale &locale : locales) {
        ASSERT_EQ(LocalizationManager_SetDefaultLocale(locale.name), 0);
        for (const Error &e : errors) {
            SCOPED_TRACE(std::string(locale.name) + " " + std::to_string(e.message));
            ZEClearError(0);
            ZERegisterStrErrorEx(nullptr, "src/a", "now", 1, e.kind, e.code, 52601, e.message, e.string);
            intptr_t handle = 0;
            ASSERT_EQ(FEGetErrorForm(0, &handle), 0);
            auto form = reinterpret_cast<VQSObject>(handle);
            ASSERT_NE(form, nullptr);

            const std::string file = (dir.path / ("error" + std::to_string(n++) + ".xfdl")).string();
            ASSERT_EQ(ZFLWriteForm(form, file.c_str(), nullptr, 0), 0);
            EXPECT_EQ(ZFLDestroy(form), 0);
            const Lint lint = xmllint("--noout " + file);
            ASSERT_EQ(lint.status, 0) << lint.out;
            EXPECT_EQ(written_value(file, "ERROR_MSG"), locale.heading);
            EXPECT_EQ(written_value(file, "ERROR_LABEL"), locale.french ? e.label_fr : e.label_en);
            EXPECT_NE(written_value(file, "ERROR_HISTORY_FIELD").find(e.string), std::string::npos);
        }
    }
    ZEClearError(0);
    ASSERT_EQ(LocalizationManager_SetDefaultLocale("en_US"), 0);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
