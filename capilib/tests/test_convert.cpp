// Plain conversions between UTF-8, UTF-16 and UTF-32 text. Expected values of the
// UTF-8 cases come from Python 3 (bytes.decode("utf-8", "replace")), which substitutes
// U+FFFD for each maximal subpart of an ill-formed sequence as Unicode recommends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capiruntime/report.h"
#include "report_capture.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"

namespace {

using tbtest::g_records;
// Checks the conversions between UTF-8, UTF-16 and UTF-32 that take no character set, in both
// directions. Ill-formed UTF-8 and UTF-32 input must become U+FFFD instead of failing, while
// surrogate units pass between UTF-16 and UTF-32 unchanged. The helpers to_wide and to_narrow
// convert, copy and free, so the table tests compare ordinary strings. Null input succeeds with a
// null result, and a missing output address fails with a report in g_records.
class Convert : public tbtest::ReportCapture {};

// A null result comes back as an empty string, so this helper cannot tell the two apart. Tests
// that care about the difference call the function directly.
std::u16string to_wide(const char *utf8) {
    TBWChar *w = nullptr;
    EXPECT_EQ(cp_convertAToW(utf8, &w), 0);
    std::u16string r = w ? std::u16string(w) : std::u16string();
    cp_freeW(w);
    return r;
}

// Hides the difference between null and empty just as to_wide does.
std::string to_narrow(const std::u16string &wide) {
    char *a = nullptr;
    EXPECT_EQ(cp_convertWToA(wide.c_str(), &a), 0);
    std::string r = a ? std::string(a) : std::string();
    cp_freeA(a);
    return r;
}

// Used in both directions, but by separate tables: once a bad sequence has become U+FFFD, the
// original bytes cannot be recovered.
struct Utf8Case {
    const char *bytes;
    std::u16string wide;
};

TEST_F(Convert, Utf8ToWideMatchesUnicodeSubstitutionPractice) {
    // The number of U+FFFD depends on how far a sequence was valid. E3 81 is a proper beginning
    // and gives one; in E0 80 80 the second byte may not follow E0, so each of the three bytes is
    // replaced separately.
    const Utf8Case cases[] = {
        {"", u""},
        {"A", u"A"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},         // outside the BMP: a surrogate pair
        {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},          // U+10FFFF, the last code point
        {"\xC0\x80", u"\uFFFD\uFFFD"},                  // overlong NUL
        {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},        // overlong three-byte form
        {"\xE0\x9F\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},        // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xE3\x81" "A", u"\uFFFD" "A"},                 // truncated, then text goes on
        {"\xF0\x9F\x98", u"\uFFFD"},                    // truncated at the end
        {"a\xC3", u"a\uFFFD"},
        {"\x80", u"\uFFFD"},
        {"\xFF", u"\uFFFD"},
    };
    for (const auto &c : cases) EXPECT_EQ(to_wide(c.bytes), c.wide) << '"' << c.bytes << '"';
    EXPECT_TRUE(g_records.empty());
}

TEST_F(Convert, WideToUtf8) {
    // A surrogate without its partner becomes EF BF BD, the UTF-8 form of U+FFFD. Two in the wrong
    // order are two separate errors.
    const Utf8Case cases[] = {
        {"", u""},
        {"A\xC3\xA9\xE2\x82\xAC", u"A\u00E9\u20AC"},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"\xEF\xBF\xBD" "A", u"\xD800" "A"},             // lone high surrogate
        {"\xEF\xBF\xBD", u"\xDC00"},                     // lone low surrogate
        {"\xEF\xBF\xBD\xEF\xBF\xBD", u"\xDE00\xD83D"},   // a pair in the wrong order
    };
    for (const auto &c : cases) EXPECT_EQ(to_narrow(c.wide), c.bytes);
}

TEST_F(Convert, EmptyWideGivesANewEmptyString) {
    char *a = nullptr;
    ASSERT_EQ(cp_convertWToA(u"", &a), 0);
    // Checked directly because to_narrow would also return an empty string for null.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a[0], '\0');
    cp_freeA(a);
}

TEST_F(Convert, Utf8RoundTripsThroughWideAndUtf32) {
    // The literal is split before 'e' because that letter is a hex digit and would otherwise be
    // read as part of the escape \x9F.
    const char *text = "Gr\xC3\xBC\xC3\x9F" "e \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \xF0\x90\x8D\x88!";
    const std::u16string wide = to_wide(text);
    EXPECT_EQ(to_narrow(wide), text);

    TBDWChar *dw = nullptr;
    ASSERT_EQ(cp_convertWToDW(wide.c_str(), &dw), 0);
    TBWChar *back = nullptr;
    ASSERT_EQ(cp_convertDWToW(dw, &back), 0);
    EXPECT_EQ(std::u16string(back), wide);
    // UTF-32 buffers are released with zt_free, wide ones with cp_freeW.
    zt_free(dw);
    cp_freeW(back);
}

TEST_F(Convert, WideToUtf32KeepsEachUnitAndTheTerminator) {
    const std::u16string wide = u"A\xD83D\xDE00\xFFFF";
    TBDWChar *dw = nullptr;
    ASSERT_EQ(cp_convertWToDW(wide.c_str(), &dw), 0);
    // Surrogates are widened one by one and not joined into 0x1F600, so four units give four
    // values plus the terminator, which the comparison includes.
    const std::u32string expected = {0x41, 0xD83D, 0xDE00, 0xFFFF, 0};
    EXPECT_EQ(std::u32string(dw, dw + expected.size()), expected);
    zt_free(dw);
}

TEST_F(Convert, Utf32ToWide) {
    struct Case {
        std::u32string in;
        std::u16string out;
    };
    // Values above 0xFFFF are split into a pair: 0x1F600 less 0x10000 is 0xF600, whose upper ten
    // bits 0x3D give D83D and whose lower ten 0x200 give DE00.
    const Case cases[] = {
        {{0x41, 0x1F600}, u"A\xD83D\xDE00"},
        {{0x10000}, u"\xD800\xDC00"},
        {{0x10FFFF}, u"\xDBFF\xDFFF"},
        {{0xFFFF}, u"\xFFFF"},
        {{0x110000, 0x42}, u"\uFFFD" "B"},           // beyond Unicode
        {{0x80000041}, u"\uFFFD"},                   // negative as a signed value
        {{0xFFFFFFFF}, u"\uFFFD"},
        {{0xD83D, 0xDE00}, u"\xD83D\xDE00"},         // units of a pair pass unchanged
        {{}, u""},
    };
    for (const auto &c : cases) {
        TBWChar *w = nullptr;
        ASSERT_EQ(cp_convertDWToW(c.in.c_str(), &w), 0);
        EXPECT_EQ(std::u16string(w), c.out);
        cp_freeW(w);
    }
}

TEST_F(Convert, NullInputGivesNullAndSuccess) {
    // Non-null dummies show that each call really stores null.
    TBWChar *w = reinterpret_cast<TBWChar *>(1);
    char *a = reinterpret_cast<char *>(1);
    TBDWChar *dw = reinterpret_cast<TBDWChar *>(1);
    EXPECT_EQ(cp_convertAToW(nullptr, &w), 0);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(cp_convertWToA(nullptr, &a), 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(cp_convertWToDW(nullptr, &dw), 0);
    EXPECT_EQ(dw, nullptr);
    // Set again because the first call already made it null.
    w = reinterpret_cast<TBWChar *>(1);
    EXPECT_EQ(cp_convertDWToW(nullptr, &w), 0);
    EXPECT_EQ(w, nullptr);
    EXPECT_TRUE(g_records.empty());
}

TEST_F(Convert, MissingOutputIsReportedAtEachFunctionsLocation) {
    EXPECT_EQ(cp_convertAToW("x", nullptr), -1);
    EXPECT_EQ(cp_convertWToA(u"x", nullptr), -1);
    EXPECT_EQ(cp_convertWToDW(u"x", nullptr), -1);
    EXPECT_EQ(cp_convertDWToW(U"x", nullptr), -1);
    ASSERT_EQ(g_records.size(), 4u);
    // In the order of the calls above; each function reports under a location of its own.
    const int32_t locations[] = {1677, 1679, 5978, 5977};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(g_records[i].kind, 8);
        EXPECT_EQ(g_records[i].message, 107);
        EXPECT_EQ(g_records[i].location, locations[i]);
    }
}

} // namespace
