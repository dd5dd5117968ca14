// The localization manager through its C functions on the registered singleton: message
// texts for %#s, the message-id printf entry points and error texts, wide forms, the
// cached singleton across a shutdown, and the strings manager's callback ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "StringsCallback.h"
#include "StringsManager.h"
#include "eventchannel/event_channel.h"
#include "locale_fixture.h"
#include "tamberly/cp_printf.h"
#include "util/globals.h"

using namespace localetest;

namespace {

std::string take(char *s) {
    std::string r = s ? s : "<null>";
    cp_freeA(s);
    return r;
}
std::string take(TBWChar *s) {
    std::string r;
    if (!s) return "<null>";
    for (const TBWChar *p = s; *p; ++p) r += static_cast<char>(*p < 0x80 ? *p : '?');
    cp_freeW(s);
    return r;
}
TBWChar *heap_copy(const char16_t *s) {
    size_t n = std::char_traits<char16_t>::length(s);
    auto *r = static_cast<TBWChar *>(zt_malloc(static_cast<ptrdiff_t>((n + 1) * sizeof(TBWChar))));
    std::memcpy(r, s, (n + 1) * sizeof(TBWChar));
    return r;
}
char *heap_copy(const char *s) { return cp_strdupA(s); }

class LocaleFunctions : public LocaleTest {
  protected:
    void SetUp() override {
        LocaleTest::SetUp();
        ASSERT_EQ(LocalizationManager_RegisterLocale(
                      "en", make_bundle({{{500, "%s has %d items"}, {968, "Text Files"}, {244, "sarvekGlobal library v%lu"}, {179, "externalCode library v%lu"}},
                                         "en",
                                         false,
                                         1})),
                  0);
    }
};

TEST_F(LocaleFunctions, MessageTextsFormat) {
    char n[64];
    TBWChar w[64];
    EXPECT_EQ(take(cp_smprintfA("%#s (*.txt)", 968)), "Text Files (*.txt)");
    EXPECT_EQ(take(cp_smprintfW(u"[%-#12s]", 968)), "[Text Files  ]");
    EXPECT_EQ(take(cp_smprintfA("%2$#s %1$d", 4, 968)), "Text Files 4");
    EXPECT_EQ(take(cp_csmprintfA(500, "box", 3)), "box has 3 items");
    EXPECT_EQ(take(cp_csmprintf(500, "box", 3)), "box has 3 items");
    EXPECT_EQ(take(cp_csmprintfW(500, u"box", 3)), "box has 3 items");
    EXPECT_EQ(cp_csprintfA(n, 500, "b\xC3\xA9", 2), 15);
    EXPECT_STREQ(n, "b\xC3\xA9 has 2 items");
    EXPECT_EQ(cp_csprintfW(w, 500, u"b", 2), 13);
    EXPECT_EQ(cp_csnprintfA(n, 5, 500, "box", 3), 5);
    EXPECT_STREQ(n, "box ");
    EXPECT_EQ(take(cp_csaprintfA(heap_copy("> "), 500, "box", 3)), "> box has 3 items");
    EXPECT_EQ(take(cp_csaprintfW(heap_copy(u"> "), 500, u"box", 3)), "> box has 3 items");
}

// A text of the default locale's bundle that reads other arguments than the English text
// is not used as a format: the message-id entry points use the English text instead.
TEST_F(LocaleFunctions, MessageFormatsOfAnotherLocaleMustReadTheEnglishArguments) {
    ASSERT_EQ(LocalizationManager_RegisterLocale(
                  "fr_CA", make_bundle({{{500, "%d articles dans %s"},
                                         {244, "biblioth\xC3\xA8que sarvekGlobal v%lu"},
                                         {179, "externalCode v%n"},
                                         {968, "Fichiers texte"}},
                                        "fr_CA"})),
              0);
    ASSERT_EQ(LocalizationManager_SetDefaultLocale("fr_CA"), 0);
    char *text = nullptr;
    text = cp_csmprintfA(500, "box", 3); // reads an int first where English reads a string
    EXPECT_EQ(take(text), "box has 3 items");
    text = cp_csmprintfA(244, 23UL); // the same argument: the translation is used
    EXPECT_EQ(take(text), "biblioth\xC3\xA8que sarvekGlobal v23");
    text = cp_csmprintfA(179, 16UL); // %n would write through the value as an address
    EXPECT_EQ(take(text), "externalCode library v16");
    text = cp_csmprintfA(968); // no arguments either way
    EXPECT_EQ(take(text), "Fichiers texte");
    // %#s inserts a text and reads none of its conversions: the translation stands.
    EXPECT_EQ(take(cp_smprintfA("%#s", 500)), "%d articles dans %s");
    ASSERT_EQ(LocalizationManager_SetDefaultLocale("en_US"), 0);
}

TEST_F(LocaleFunctions, MessageThatCannotBeFetched) {
    for (uint32_t id : {1u, 42u}) { // the lookup fails; no bundle has the text
        char n[8] = "keep";
        TBWChar w[8] = u"keep";
        EXPECT_EQ(cp_csprintfA(n, id), 0);
        EXPECT_STREQ(n, "");
        EXPECT_EQ(cp_csprintfW(w, id), -1);
        EXPECT_EQ(take(cp_csmprintfA(id)), "<null>");
        EXPECT_EQ(take(cp_csmprintfW(id)), "<null>");
        // %#s fails the engine; what was written stays terminated in a caller's buffer.
        EXPECT_EQ(take(cp_smprintfA("a%#s", id)), "<null>");
        EXPECT_EQ(cp_sprintfW(w, u"ab%#s", id), -1);
        EXPECT_EQ(take(heap_copy(w)), "ab");
    }
}

TEST_F(LocaleFunctions, LibraryVersionComesFromItsMessage) {
    EXPECT_EQ(take(tb::core::ZGGetLibVersion()), "sarvekGlobal library v23");
    EXPECT_EQ(take(tb::core::ZECGetLibVersion()), "externalCode library v16");
}

TEST_F(LocaleFunctions, WideFormsAndTheCachedSingletonAcrossAShutdown) {
    TBWChar *text = nullptr;
    ASSERT_EQ(LocalizationManager_GetStringW(u"en_GB", 968, &text), 0);
    EXPECT_EQ(take(text), "Text Files");
    TBWChar **list = nullptr;
    int32_t n = 0;
    ASSERT_EQ(LocalizationManager_GetLocaleListW(&list, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(std::u16string(list[0]), u"en_US");
    cp_freelistW(&list, n);

    // The plain functions cached the singleton without keeping a reference: a shutdown
    // deletes it, its listener empties the caches, and after a new start-up the same
    // functions reach the new manager.
    VQSObject before = nullptr;
    ASSERT_EQ(LocalizationManager_GetSingleton(&before), 0);
    int32_t refs = 0;
    tb::core::VQS_VQSObject_GetRefCount(before, &refs);
    EXPECT_EQ(refs, 2); // the registry's and this test's
    VQSObject_ReleaseRef(before);
    for (VQSObject b : made_) VQSObject_ReleaseRef(b);
    made_.clear();
    tb::legacy::remove_routes();
    LegacyLink::TearDown();
    LegacyLink::SetUp();
    ASSERT_TRUE(tb::legacy::install_routes());
    char *narrow = reinterpret_cast<char *>(1);
    EXPECT_EQ(LocalizationManager_GetString(nullptr, 968, &narrow), 0);
    EXPECT_EQ(narrow, nullptr); // a new manager without bundles
    char *name = nullptr;
    ASSERT_EQ(LocalizationManager_GetDefaultLocale(&name), 0);
    EXPECT_EQ(take(name), "en_US");
}

// ---- the strings manager's ranges ----

int32_t answer_a(VQSObject, int32_t id, char **text) {
    *text = cp_strdupA(("a" + std::to_string(static_cast<uint32_t>(id))).c_str());
    return 0;
}
int32_t answer_b(VQSObject, int32_t id, char **text) {
    *text = cp_strdupA(("b" + std::to_string(static_cast<uint32_t>(id))).c_str());
    return 0;
}
int32_t answer_fail(VQSObject, int32_t, char **text) {
    *text = nullptr;
    return 5;
}

class StringsRanges : public LocaleTest {
  protected:
    VQSObject callback(int32_t (*proc)(VQSObject, int32_t, char **)) {
        VQSObject c = tb::core::VQSObject_AllocateObjectImpl(u"com.vexo.StringsCallback", 0x01000300u, 0, 0);
        EXPECT_NE(c, nullptr);
        EXPECT_EQ(tb::core::make_vepv_private(c), 0);
        EXPECT_EQ(VQSStringsCallback_SetObjectProc(c, reinterpret_cast<VQSProc>(proc), 103611), 0);
        made_.push_back(c);
        return c;
    }
    static std::string lookup(uint32_t id) {
        char *text = nullptr;
        int16_t st = tb::core::ZGLookUpString(nullptr, id, &text);
        if (st != 0) return "<" + std::to_string(st) + ">";
        return take(text);
    }
};

TEST_F(StringsRanges, EarliestRangeAnswersAndMissesGoOn) {
    VQSObject m = nullptr;
    ASSERT_EQ(StringsManager_GetSingleton(&m), 0);
    ASSERT_EQ(StringsManager_VQSRegisterStringCallback(m, 100, 200, callback(&answer_a)), 0);
    ASSERT_EQ(StringsManager_VQSRegisterStringCallback(m, 150, 300, callback(&answer_b)), 0);
    ASSERT_EQ(StringsManager_VQSRegisterStringCallback(m, 400, 500, callback(&answer_fail)), 0);
    ASSERT_EQ(StringsManager_VQSRegisterStringCallback(m, 700, 600, callback(&answer_b)), 0); // low above high
    // Ids above 2^31 keep their value.
    ASSERT_EQ(StringsManager_VQSRegisterStringCallback(m, static_cast<int32_t>(3000000000u),
                                                       static_cast<int32_t>(3000000010u), callback(&answer_a)),
              0);
    static const tb::core::ZGStaticEntry kStatic[] = {{650, "static 650"}, {450, "static 450"}};
    ASSERT_EQ(tb::core::ZGRegisterStaticTable(nullptr, kStatic, 2), 0);
    struct {
        uint32_t id;
        const char *expected;
    } cases[] = {{100, "a100"},         {200, "a200"},         {201, "b201"}, {300, "b300"},
                 {301, "<110>"},        {99, "<110>"},         {650, "static 650"},
                 {450, "static 450"},   {3000000005u, "a3000000005"}, {3000000011u, "<110>"}};
    for (const auto &c : cases) EXPECT_EQ(lookup(c.id), c.expected) << c.id;
    VQSObject_ReleaseRef(m);
}

TEST_F(StringsRanges, TheSkeletonRefusesAndLookupGoesThroughTheManager) {
    VQSObject c = tb::core::VQSObject_AllocateObjectImpl(u"com.vexo.StringsCallback", 0x01000300u, 0, 0);
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(StringsCallback_VQSCallbackLookupString(c, 5, &text), -1);
    EXPECT_EQ(text, nullptr);
    VQSObject_ReleaseRef(c);
    VQSObject m = nullptr;
    ASSERT_EQ(StringsManager_GetSingleton(&m), 0);
    ASSERT_EQ(LocalizationManager_RegisterLocale("en", make_bundle({{{77, "seventy-seven"}}, "en", false})), 0);
    EXPECT_EQ(StringsManager_VQSLookupString(m, 77, &text), 0);
    EXPECT_EQ(take(text), "seventy-seven");
    EXPECT_EQ(StringsManager_VQSLookupString(m, 78, &text), 0);
    EXPECT_EQ(text, nullptr);
    VQSObject_ReleaseRef(m);
}

} // namespace
