// The converters that the generated C functions use, as the library exports them:
// ConvertAToW, ConvertWToA and their array forms. The expected texts come from Python's
// codecs (UTF-8, the system code page, and UTF-16), run from the test; a lone surrogate
// becomes U+FFFD as Python's "replace" handler gives it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capiruntime/legacy/legacy_rt.h"
#include "python_codecs.h"
#include "report_capture.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"

namespace {

using tbtest::g_records;
class ExportedConvert : public tbtest::ReportCapture {
protected:
    void TearDown() override {
        tb::legacy::set_conversion_fault(-1);
        tbtest::ReportCapture::TearDown();
    }
};

using pycodecs::hex;

// Python decodes the hex bytes with one codec ("replace" for what it cannot decode) and
// answers the hex of the text encoded with the other.
std::string python(const std::string &from, const std::string &to, const std::string &bytes) {
    return pycodecs::recode_hex(bytes, from, to, "replace");
}

std::string utf16_hex(const TBWChar *w) {
    return hex(w, std::char_traits<char16_t>::length(w) * sizeof(TBWChar));
}

TEST_F(ExportedConvert, NarrowToWideAgreesWithPython) {
    for (const char *text : {"Grüße €𝄞", "", "plain", "\xff\xfe broken \xe2\x82"}) {
        SCOPED_TRACE(text);
        TBWChar *w = nullptr;
        ASSERT_EQ(ConvertAToW(text, &w), 0);
        ASSERT_NE(w, nullptr); // an empty text gives a new empty string
        EXPECT_EQ(utf16_hex(w), python("utf-8", "utf-16-le", hex(text, std::strlen(text))));
        cp_freeW(w);
    }
}

TEST_F(ExportedConvert, WideToNarrowAgreesWithPython) {
    const std::u16string texts[] = {u"Grüße €𝄞", u"", std::u16string(u"x\xD800y"), std::u16string(u"\xDD1E")};
    for (const std::u16string &text : texts) {
        char *a = nullptr;
        ASSERT_EQ(ConvertWToA(text.c_str(), &a), 0);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(hex(a, std::strlen(a)),
                  python("utf-16-le", "utf-8", hex(text.data(), text.size() * sizeof(char16_t))));
        cp_freeA(a);
    }
    EXPECT_TRUE(g_records.empty());
}

TEST_F(ExportedConvert, NullTextNullAddressAndArrays) {
    TBWChar *w = reinterpret_cast<TBWChar *>(&w);
    char *a = reinterpret_cast<char *>(&a);
    EXPECT_EQ(ConvertAToW(nullptr, &w), 0);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(ConvertWToA(nullptr, &a), 0);
    EXPECT_EQ(a, nullptr);

    const char *list[] = {"Grüße", nullptr, "€𝄞"};
    const std::u16string wide[] = {u"Grüße", u"€𝄞"};
    const TBWChar *wlist[] = {wide[0].c_str(), nullptr, wide[1].c_str()};
    TBWChar **wout = nullptr;
    char **aout = nullptr;
    EXPECT_EQ(ConvertAToW("x", nullptr), -1);
    EXPECT_EQ(ConvertWToA(u"x", nullptr), -1);
    EXPECT_EQ(ConvertArrayAToW(list, 3, nullptr), -1);
    EXPECT_EQ(ConvertArrayWToA(wlist, 3, nullptr), -1);
    ASSERT_EQ(g_records.size(), 4u);
    const int32_t locations[] = {1677, 1679, 1681, 1682};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(g_records[i].location, locations[i]);
        EXPECT_EQ(g_records[i].message, 107);
    }
    // No array, or no entries: null and success.
    wout = reinterpret_cast<TBWChar **>(&wout);
    EXPECT_EQ(ConvertArrayAToW(nullptr, 3, &wout), 0);
    EXPECT_EQ(wout, nullptr);
    EXPECT_EQ(ConvertArrayWToA(wlist, 0, &aout), 0);
    EXPECT_EQ(aout, nullptr);
    EXPECT_EQ(ConvertArrayWToA(wlist, -2, &aout), 0);
    EXPECT_EQ(aout, nullptr);
    // Entries convert one by one; a null entry stays null.
    ASSERT_EQ(ConvertArrayAToW(list, 3, &wout), 0);
    EXPECT_EQ(utf16_hex(wout[0]), python("utf-8", "utf-16-le", hex("Grüße", std::strlen("Grüße"))));
    EXPECT_EQ(wout[1], nullptr);
    EXPECT_EQ(std::u16string(wout[2]), u"€𝄞");
    cp_freelistW(&wout, 3);
    ASSERT_EQ(ConvertArrayWToA(wlist, 3, &aout), 0);
    EXPECT_STREQ(aout[0], "Grüße");
    EXPECT_EQ(aout[1], nullptr);
    EXPECT_STREQ(aout[2], "€𝄞");
    cp_freelistA(&aout, 3);
}

TEST_F(ExportedConvert, AFailingEntryFreesEverythingAndLeavesNull) {
    const char *list[] = {"a", "b", "c"};
    const TBWChar *wlist[] = {u"a", u"b", u"c"};
    for (bool toWide : {true, false}) {
        SCOPED_TRACE(toWide ? "narrow to wide" : "wide to narrow");
        g_records.clear();
        tb::legacy::set_conversion_fault(1); // the second entry fails
        TBWChar **wout = reinterpret_cast<TBWChar **>(&wout);
        char **aout = reinterpret_cast<char **>(&aout);
        int32_t r = toWide ? ConvertArrayAToW(list, 3, &wout) : ConvertArrayWToA(wlist, 3, &aout);
        tb::legacy::set_conversion_fault(-1);
        EXPECT_EQ(r, -1);
        if (toWide) {
            EXPECT_EQ(wout, nullptr);
        } else {
            EXPECT_EQ(aout, nullptr);
        }
        ASSERT_FALSE(g_records.empty());
        EXPECT_EQ(g_records.back().kind, 32);
        EXPECT_EQ(g_records.back().message, 118);
        EXPECT_EQ(g_records.back().location, toWide ? 1681 : 1682);
    }
}

} // namespace
