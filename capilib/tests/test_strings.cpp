// String and memory functions: NULL handling, signed/unsigned comparison, the C-library
// agreement where the two agree, string variables, lists, line ends and reports.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/utf.h"
#include "capiruntime/report.h"
#include "report_capture.h"
#include "tamberly/cp_string.h"

namespace {

// Widens through UTF-8, so a two-byte sequence such as \xC3\xA9 becomes one unit. It takes a C
// string, so a text holding a 0 character is cut there.
std::u16string W(const char *s) { return tb::platform::utf8_to_utf16(s); }

// Reduces a result to -1, 0 or 1, because std::strcmp, std::strncmp and std::memcmp promise only
// the sign of what they return.
int sign(long v) { return (v > 0) - (v < 0); }

using tbtest::g_records;

// Captures the registered reports of each test.
class Reports : public tbtest::ReportCapture {
protected:
    // Checks the single report left by the call just made, then empties the list so that the next
    // failing call in the same test again starts from none. If the count is wrong, the ASSERT
    // leaves only this helper, before the clear, so the leftover records make later checks in that
    // test fail too.
    static void expect_report(int32_t location, int32_t message) {
        ASSERT_EQ(g_records.size(), 1u);
        EXPECT_EQ(g_records[0].location, location);
        EXPECT_EQ(g_records[0].message, message);
        EXPECT_EQ(g_records[0].kind, 8);
        g_records.clear();
    }
};

// ---------------------------------------------------------------- comparison

struct CompareCase {
    const char *a, *b;
    // Used only by the counted forms. Zero or a negative count compares nothing, so two non-NULL
    // strings come out equal.
    int32_t n;
    // cmp and icmp are exact differences between units, while ncmp and nicmp are only -1, 0 or 1.
    // When the first string ends early, icmp subtracts the second string's unit without
    // upper-casing it: "ab" against "ABc" gives 0 - 'c' = -99, not -67. The other way round the
    // unit is upper-cased: "a" against "" gives 'A' = 65.
    int32_t cmp, ncmp, icmp, nicmp;
};

// Exact expectations; every case is ASCII or NULL, so the wide forms must agree.
const CompareCase kCompare[] = {
    {nullptr, nullptr, 5, 0, 0, 0, 0},
    {nullptr, "", 5, 0, 0, 0, 0},
    {"", nullptr, 5, 0, 0, 0, 0},
    {nullptr, "x", 5, -1, -1, -1, -1},
    {"x", nullptr, 5, 1, 1, 1, 1},
    {nullptr, "x", 0, -1, -1, -1, -1},  // NULL settled before the count
    {"abc", "abc", 5, 0, 0, 0, 0},
    {"abc", "abd", 5, -1, -1, -1, -1},
    {"abd", "abc", 2, 1, 0, 1, 0},
    {"a", "", 5, 'a', 1, 'A', 1},
    {"", "a", 5, -'a', -1, -'a', -1},
    {"ab", "ABc", 5, 'a' - 'A', 1, -'c', -1},
    {"ABC", "abc", 3, 'A' - 'a', -1, 0, 0},
    {"abc", "abcd", 3, -'d', 0, -'d', 0},
    {"_", "a", 1, '_' - 'a', -1, '_' - 'A', 1},  // upper-cased, not lower-cased
    {"x", "y", 0, -1, 0, -1, 0},
    {"x", "y", -3, -1, 0, -1, 0},
};

TEST(StringCompare, NarrowAndWideFollowTheRules) {
    for (const auto &c : kCompare) {
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)") +
                     " n=" + std::to_string(c.n));
        EXPECT_EQ(cp_strcmpA(c.a, c.b), c.cmp);
        EXPECT_EQ(cp_strncmpA(c.a, c.b, c.n), c.ncmp);
        EXPECT_EQ(cp_stricmpA(c.a, c.b), c.icmp);
        EXPECT_EQ(cp_strnicmpA(c.a, c.b, c.n), c.nicmp);
        // The names without a suffix take narrow text and must give the same results as the A
        // forms.
        EXPECT_EQ(cp_strcmp(c.a, c.b), c.cmp);
        EXPECT_EQ(cp_stricmp(c.a, c.b), c.icmp);

        std::u16string wa = c.a ? W(c.a) : u"", wb = c.b ? W(c.b) : u"";
        const TBWChar *pa = c.a ? wa.c_str() : nullptr, *pb = c.b ? wb.c_str() : nullptr;
        EXPECT_EQ(cp_strcmpW(pa, pb), c.cmp);
        EXPECT_EQ(cp_strncmpW(pa, pb, c.n), c.ncmp);
        EXPECT_EQ(cp_stricmpW(pa, pb), c.icmp);
        EXPECT_EQ(cp_strnicmpW(pa, pb, c.n), c.nicmp);

        // Where both strings exist and are ASCII, the sign agrees with the C library.
        if (c.a && c.b) {
            EXPECT_EQ(sign(cp_strcmpA(c.a, c.b)), sign(std::strcmp(c.a, c.b)));
            // A negative count cannot go to std::strncmp: -3 cast to size_t is a huge count, and
            // "x" against "y" would then differ where the table expects 0.
            if (c.n >= 0) {
                EXPECT_EQ(cp_strncmpA(c.a, c.b, c.n),
                          sign(std::strncmp(c.a, c.b, static_cast<size_t>(c.n))));
            }
        }
    }
}

TEST(StringCompare, NarrowIsSignedWideIsUnsigned) {
    // 0xE9 is negative as a signed byte, so it sorts before 'a' narrowly, after it widely.
    EXPECT_EQ(cp_strcmpA("\xE9", "a"), -23 - 'a');
    EXPECT_EQ(cp_strncmpA("\xE9", "a", 1), -1);
    EXPECT_EQ(cp_strnicmpA("\xE9", "A", 1), -1);
    EXPECT_EQ(cp_strcmpW(u"\u00E9", u"a"), 0xE9 - 'a');
    EXPECT_EQ(cp_strncmpW(u"\u00E9", u"a", 1), 1);
    // The extremes of each range give exact differences without wrapping.
    EXPECT_EQ(cp_strcmpA("\x7F", "\x80"), 127 + 128);
    EXPECT_EQ(cp_strcmpA("\x80", "\x7F"), -128 - 127);
    EXPECT_EQ(cp_strcmpW(u"\uFFFF", u"\u0001"), 0xFFFE);
    EXPECT_EQ(cp_strcmpW(u"\u0001", u"\uFFFF"), -0xFFFE);
    EXPECT_EQ(cp_stricmpW(u"", u"\uFFFF"), -0xFFFF);
    // Case folding is ASCII-only: Latin-1 and other letters stay distinct.
    EXPECT_NE(cp_stricmpW(u"\u00E9", u"\u00C9"), 0);
    // The UTF-8 forms of the two letters differ in their second byte, 0xA9 against 0x89, and
    // neither byte is an ASCII letter to be folded.
    EXPECT_NE(cp_stricmpA("\xC3\xA9", "\xC3\x89"), 0);
}

// ---------------------------------------------------------------- search

TEST(StringSearch, AgreesWithTheCLibrary) {
    struct Case {
        // arg serves as the whole search string and, through arg[0], as the single character. With
        // "" the character is 0, so both sides must find the terminator.
        const char *s, *arg;
    } cases[] = {{"hello world", "o"}, {"hello world", "wor"}, {"hello", "xyz"}, {"aaab", "aab"},
                 {"abc", "c"},         {"abc", ""},            {"", "a"},        {"abcabc", "ca"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.s) + " / " + c.arg);
        // These compare addresses, not text: the match has to be at the same position the library
        // finds, and a miss has to be NULL.
        EXPECT_EQ(cp_strchrA(c.s, c.arg[0]), std::strchr(c.s, c.arg[0]));
        EXPECT_EQ(cp_strrchrA(c.s, c.arg[0]), std::strrchr(c.s, c.arg[0]));
        EXPECT_EQ(cp_strstrA(c.s, c.arg), std::strstr(c.s, c.arg));
        EXPECT_EQ(cp_strpbrkA(c.s, c.arg), std::strpbrk(c.s, c.arg));

        std::u16string ws = W(c.s), wa = W(c.arg);
        // The wide and narrow matches lie in different buffers, so both are turned into offsets,
        // with -1 for NULL. The texts are ASCII, so units and bytes count alike: "wor" in "hello
        // world" is at 6 on both sides.
        auto offset = [&](const TBWChar *p) { return p ? p - ws.c_str() : -1; };
        auto expect = [&](const char *p) { return p ? p - c.s : -1; };
        EXPECT_EQ(offset(cp_strchrW(ws.c_str(), wa[0])), expect(std::strchr(c.s, c.arg[0])));
        EXPECT_EQ(offset(cp_strrchrW(ws.c_str(), wa[0])), expect(std::strrchr(c.s, c.arg[0])));
        EXPECT_EQ(offset(cp_strstrW(ws.c_str(), wa.c_str())), expect(std::strstr(c.s, c.arg)));
        EXPECT_EQ(offset(cp_strpbrkW(ws.c_str(), wa.c_str())), expect(std::strpbrk(c.s, c.arg)));
    }
}

TEST(StringSearch, NullAndCaseRules) {
    const char *s = "Hello World";
    EXPECT_EQ(cp_strchrA(nullptr, 'a'), nullptr);
    EXPECT_EQ(cp_strrchrA(nullptr, 0), nullptr);
    EXPECT_EQ(cp_strstrA(nullptr, ""), nullptr);
    EXPECT_EQ(cp_strstrA(s, nullptr), nullptr);
    EXPECT_EQ(cp_strpbrkA(s, nullptr), nullptr);
    EXPECT_EQ(cp_strpbrkA(nullptr, "a"), nullptr);
    // The terminator counts as part of the searched text, so looking for 0 finds it after the 11
    // characters.
    EXPECT_EQ(cp_strchrA(s, 0), s + 11);
    EXPECT_EQ(cp_strrchrA(s, 0), s + 11);
    EXPECT_EQ(cp_strrchrA(s, 'H'), s);
    EXPECT_EQ(cp_stristrA(s, "WORLD"), s + 6);
    EXPECT_EQ(cp_stristrA(s, "o w"), s + 4);
    EXPECT_EQ(cp_stristrA(s, "worlds"), nullptr);
    EXPECT_EQ(cp_stristrA(s, ""), s);
    // A narrow character argument is taken as a byte.
    const char *hi = "a\xE9z";
    EXPECT_EQ(cp_strchrA(hi, 0xE9), hi + 1);
    // 233 and -23 are the same byte, so a caller may pass the character either as unsigned or as a
    // sign-extended char.
    EXPECT_EQ(cp_strchrA(hi, -23), hi + 1);

    std::u16string w = u"Stra\u00DFe STRASSE";
    EXPECT_EQ(cp_stristrW(w.c_str(), u"strasse"), w.c_str() + 7);
    EXPECT_EQ(cp_strrchrW(w.c_str(), u'\u00DF'), w.c_str() + 4);
    EXPECT_EQ(cp_stristrW(nullptr, u"a"), nullptr);
}

// ---------------------------------------------------------------- copy and fill

TEST(StringCopy, TerminatesWithoutFilling) {
    char buf[8];
    // The X filling makes every byte the copy leaves alone visible to the memcmp below.
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(cp_strncpyA(buf, "hello", 3), buf);
    EXPECT_EQ(std::memcmp(buf, "hel\0XXXX", 8), 0);  // four bytes written, no fill

    std::memset(buf, 'X', sizeof buf);
    // The source ends before the count does. Three bytes are written and the rest stay X, where
    // std::strncpy would have put zeros up to the fifth.
    cp_strncpyA(buf, "hi", 5);
    EXPECT_EQ(std::memcmp(buf, "hi\0XXXXX", 8), 0);

    std::memset(buf, 'X', sizeof buf);
    // A NULL source is copied as an empty string: only the terminator is written.
    cp_strncpyA(buf, nullptr, 5);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'X');
    EXPECT_EQ(cp_strncpyA(nullptr, "x", 1), nullptr);

    TBWChar wbuf[8];
    std::fill(wbuf, wbuf + 8, u'X');
    cp_strncpyW(wbuf, u"hello", 3);
    EXPECT_EQ(std::u16string(wbuf, 5), std::u16string(u"hel\0X", 5));

    // strcpy and strcat agree with the C library, and take NULL sources.
    char mine[32], theirs[32];
    cp_strcpyA(mine, "abc");
    std::strcpy(theirs, "abc");
    cp_strcatA(mine, "def");
    std::strcat(theirs, "def");
    EXPECT_STREQ(mine, theirs);
    // The count limits the characters taken from the source, not the size of the result: "abcdef"
    // gains "gh" and is terminated again.
    cp_strncatA(mine, "ghijk", 2);
    EXPECT_EQ(cp_strcatA(mine, nullptr), mine);
    EXPECT_STREQ(mine, "abcdefgh");
    EXPECT_EQ(cp_strcatA(nullptr, "x"), nullptr);
    cp_strcpyA(mine, nullptr);
    EXPECT_STREQ(mine, "");

    TBWChar w[16];
    cp_strcpyW(w, u"ab");
    cp_strcatW(w, u"cd");
    cp_strncatW(w, u"efg", 1);
    EXPECT_EQ(std::u16string(w), u"abcde");
    EXPECT_EQ(cp_strlenW(w), 5);
    EXPECT_EQ(cp_strlenA(nullptr), 0);
    EXPECT_EQ(cp_strlenW(nullptr), 0);
}

TEST(StringCopy, DuplicateOfNullIsANewEmptyString) {
    // A NULL source still yields a block of its own, which the caller has to free like any other
    // duplicate.
    char *a = cp_strdupA(nullptr);
    TBWChar *w = cp_strdupW(nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(a[0], '\0');
    EXPECT_EQ(w[0], 0);
    char *b = cp_strdup("text");
    EXPECT_STREQ(b, "text");
    cp_freeA(a);
    cp_freeW(w);
    zt_free(b);  // any free function frees any block
}

TEST(Memory, CopyIsForwardAndFillCountsBytes) {
    char a[] = "abcdef", b[] = "abcdef";
    // Each byte written is the next one read: a[1] takes a[0], a[2] takes the new a[1], and so on.
    // A memmove would have given "aabcdf".
    cp_memcpyA(a + 1, a, 4);  // forward copy repeats the head
    EXPECT_STREQ(a, "aaaaaf");
    cp_memcpyA(b, b + 2, 4);  // overlapping the other way: as memmove
    EXPECT_STREQ(b, "cdefef");
    EXPECT_EQ(cp_memcpyA(nullptr, "x", 1), nullptr);
    // A NULL source copies nothing and still returns the destination, whatever the count.
    EXPECT_EQ(cp_memcpyA(a, nullptr, 3), a);
    EXPECT_STREQ(a, "aaaaaf");

    TBWChar w[] = u"abcdef";
    // The count is in units here, unlike in cp_memsetW below. Units 2 and 3 take 'a' and 'b', and
    // unit 4 takes the 'a' just written to unit 2, which gives "ababaf".
    cp_memcpyW(w + 2, w, 3);
    EXPECT_EQ(std::u16string(w), u"ababaf");

    TBWChar fill[4] = {1, 2, 3, 4};
    EXPECT_EQ(cp_memsetW(fill, 0x41, 4), fill);  // four bytes, two units
    EXPECT_EQ(fill[0], 0x4141);
    EXPECT_EQ(fill[1], 0x4141);
    EXPECT_EQ(fill[2], 3);

    char z[4] = {1, 2, 3, 4};
    zt_memcpy(z, "xy", 2);
    EXPECT_EQ(std::memcmp(z, "xy\3\4", 4), 0);
    char block[6] = "abcde";
    // zt_memcpy has the same forward order, so an overlap one byte ahead spreads the first byte
    // over the block.
    zt_memcpy(block + 1, block, 4);
    EXPECT_STREQ(block, "aaaaa");
    // Only the low byte of the value is stored: 0x1FF fills with 0xFF.
    zt_memset(z, 0x1FF, 2);
    EXPECT_EQ(std::memcmp(z, "\xFF\xFF\3\4", 4), 0);
    zt_memclear(z, 4);
    EXPECT_EQ(std::memcmp(z, "\0\0\0\0", 4), 0);
}

TEST(Memory, CompareSettlesNullThenAgreesWithMemcmp) {
    const char x[] = "abcd", y[] = "abce";
    // A count of 0 makes even NULL equal to a block, whereas the counted string compares settle
    // NULL first and give -1 for it. With a positive count, NULL sorts before any block and equals
    // another NULL.
    struct Case {
        const void *a, *b;
        ptrdiff_t n;
        int expected;
    } cases[] = {{nullptr, x, 0, 0}, {nullptr, x, 4, -1}, {nullptr, nullptr, 4, 0},
                 {x, nullptr, 4, 1}, {x, x, -5, 0}};
    for (const auto &c : cases) EXPECT_EQ(zt_memcmp(c.a, c.b, c.n), c.expected) << c.n;
    EXPECT_EQ(sign(zt_memcmp(x, y, 4)), sign(std::memcmp(x, y, 4)));
    EXPECT_EQ(zt_memcmp(x, y, 3), 0);
}

// ---------------------------------------------------------------- case and numbers

TEST(StringCase, OnlyAsciiLettersChange) {
    char a[] = "abc XYZ 09_\xC3\xA9";
    EXPECT_EQ(cp_struprA(a), a);
    EXPECT_STREQ(a, "ABC XYZ 09_\xC3\xA9");
    cp_strlwr(a);
    EXPECT_STREQ(a, "abc xyz 09_\xC3\xA9");
    // Wide letters beyond ASCII have case pairs too, but they must pass through both directions
    // unchanged; only the plain letters around them move.
    TBWChar w[] = u"abc \u00E9\u0101\u03B1 Z";
    cp_struprW(w);
    EXPECT_EQ(std::u16string(w), u"ABC \u00E9\u0101\u03B1 Z");
    cp_strlwrW(w);
    EXPECT_EQ(std::u16string(w), u"abc \u00E9\u0101\u03B1 z");
    EXPECT_EQ(cp_struprA(nullptr), nullptr);
    EXPECT_EQ(cp_strlwrW(nullptr), nullptr);
}

TEST(StringNumbers, DecimalRuleWrapsAndSkipsOnlySpacesAndTabs) {
    struct Case {
        const char *s;
        // The value is reduced modulo 2^32 and read as signed, not clamped: 4294967297 is 2^32 + 1
        // and gives 1, and 2147483648 is 2^31 and gives INT32_MIN.
        int32_t l;
        // The same rule at 64 bits: 4294967297 fits unchanged, while 18446744073709551617 is 2^64
        // + 1 and gives 1. In both widths a newline is not skipped and a second sign ends the
        // parse, so "\n5" and "--1" give 0.
        int64_t ll;
    } cases[] = {
        {"  \t-12x", -12, -12},
        {"\n5", 0, 0},
        {"4294967297", 1, 4294967297LL},
        {"18446744073709551617", 1, 1},
        {"2147483648", INT32_MIN, 2147483648LL},
        {"-2147483648", INT32_MIN, -2147483648LL},
        {"+7", 7, 7},
        {"-", 0, 0},
        {"", 0, 0},
        {"--1", 0, 0},
        {"12 34", 12, 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.s);
        std::u16string w = W(c.s);
        EXPECT_EQ(cp_toLongA(c.s), c.l);
        EXPECT_EQ(cp_toLongW(w.c_str()), c.l);
        EXPECT_EQ(cp_toLongLongA(c.s), c.ll);
        EXPECT_EQ(cp_toLongLongW(w.c_str()), c.ll);
    }
    EXPECT_EQ(cp_toLongA(nullptr), 0);
    EXPECT_EQ(cp_toLongLongW(nullptr), 0);
}

TEST(StringNumbers, StrtolAndToDoubleAgreeWithTheCLibrary) {
    struct Case {
        const char *s;
        int base;
    } cases[] = {{"  123abc", 10}, {"-0x1F!", 16}, {"0x1F", 0},  {"077", 0},
                 {"zz", 36},       {"", 10},       {"   ", 10}, {"99999999999999999999", 10},
                 {"+5", 10},       {"1e3", 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.s);
        char *end_c = nullptr, *end_mine = nullptr;
        errno = 0;
        long expected = std::strtol(c.s, &end_c, c.base);
        EXPECT_EQ(cp_strtolA(c.s, &end_mine, c.base), expected);
        // The end pointer must match by address. With no digits, as in "   ", it is the start of
        // the text and not the place after the spaces.
        EXPECT_EQ(end_mine, end_c);

        std::u16string w = W(c.s);
        TBWChar *wend = nullptr;
        EXPECT_EQ(cp_strtolW(w.c_str(), &wend, c.base), expected);
        // The wide text is a separate buffer, so the ends are compared as offsets from their own
        // starts.
        EXPECT_EQ(wend - w.c_str(), end_c - c.s);

        // The double parse goes by its own rule and ignores the base: "1e3" is 1000 here, while
        // the integer parse above stops at the 'e' with 1.
        EXPECT_EQ(cp_toDoubleA(c.s), std::atof(c.s));
        EXPECT_EQ(cp_toDoubleW(w.c_str()), std::atof(c.s));
    }
    // A non-ASCII unit stops the wide parse where it stands.
    const TBWChar *w = u"42\u0661";
    TBWChar *end = nullptr;
    EXPECT_EQ(cp_strtolW(w, &end, 10), 42);
    EXPECT_EQ(end, w + 2);
    EXPECT_DOUBLE_EQ(cp_toDoubleW(u" -2.5e2\u00B2"), -250.0);
    // NULL gives 0 rather than a crash.
    char *nend = reinterpret_cast<char *>(1);
    EXPECT_EQ(cp_strtolA(nullptr, &nend, 10), 0);
    EXPECT_EQ(nend, nullptr);
    EXPECT_EQ(cp_toDoubleA(nullptr), 0.0);
}

// A base the C library refuses gives 0 and leaves the end at the start of the text in
// both forms (the wide end was once computed from a pointer that was never set).
TEST(StringNumbers, StrtolWithABaseOutsideTheRangeEndsAtTheStart) {
    const char *narrow = "123";
    const TBWChar *wide = u"123";
    // 1 and 37 sit just outside the accepted bases, which are 0 and 2 to 36.
    for (int base : {1, -1, 37, 100}) {
        SCOPED_TRACE(base);
        // Seeded with a junk address, so the check fails if the call returns early without setting
        // the end.
        char *end = reinterpret_cast<char *>(1);
        EXPECT_EQ(cp_strtolA(narrow, &end, base), 0);
        EXPECT_EQ(end, narrow);
        TBWChar *wend = reinterpret_cast<TBWChar *>(1);
        EXPECT_EQ(cp_strtolW(wide, &wend, base), 0);
        EXPECT_EQ(wend, wide);
        EXPECT_EQ(cp_strtolW(wide, nullptr, base), 0);
    }
}

TEST(StringTime, StrftimeAgreesWithTheCLibraryInBothForms) {
    // 29 February 2024, a Thursday. Years count from 1900, months and days of the year from 0, so
    // yday is 31 + 29 - 1 = 59. strftime prints the weekday and the day of the year as given and
    // does not work them out, so they have to agree with the date.
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 1;
    t.tm_mday = 29;
    t.tm_hour = 13;
    t.tm_min = 5;
    t.tm_sec = 9;
    t.tm_wday = 4;
    t.tm_yday = 59;
    // The last format holds a two-byte UTF-8 letter, so its narrow result is one longer in bytes
    // than the wide result is in units.
    const char *formats[] = {"%Y-%m-%d %H:%M:%S", "%a %b %e %j", "%%|%y|%I%p", "caf\xC3\xA9 %A"};
    for (const char *f : formats) {
        SCOPED_TRACE(f);
        char expected[128], mine[128];
        size_t n = std::strftime(expected, sizeof expected, f, &t);
        // A result of 0 means the text did not fit and the buffer contents are unspecified, so
        // nothing below could be compared with it.
        ASSERT_GT(n, 0u);
        EXPECT_EQ(cp_strftimeA(mine, sizeof mine, f, &t), n);
        EXPECT_STREQ(mine, expected);

        std::u16string wexp = W(expected);
        TBWChar wbuf[128];
        EXPECT_EQ(cp_strftimeW(wbuf, 128, W(f).c_str(), &t), wexp.size());
        EXPECT_EQ(std::u16string(wbuf), wexp);
        // One unit short of room for the terminator: the result does not fit.
        EXPECT_EQ(cp_strftimeW(wbuf, wexp.size(), W(f).c_str(), &t), 0u);
        EXPECT_EQ(cp_strftimeW(wbuf, wexp.size() + 1, W(f).c_str(), &t), wexp.size());
    }
    TBWChar wbuf[4];
    EXPECT_EQ(cp_strftimeW(wbuf, 4, nullptr, &t), 0u);
}

TEST(StringTests, IsEmpty) {
    // The result is 0 for NULL or empty text and -1 for text with content, so used as a condition
    // it is true when the string is not empty.
    EXPECT_EQ(cp_isEmptyA(nullptr), 0);
    EXPECT_EQ(cp_isEmptyA(""), 0);
    EXPECT_EQ(cp_isEmpty("a"), -1);
    EXPECT_EQ(cp_isEmptyW(nullptr), 0);
    EXPECT_EQ(cp_isEmptyW(u""), 0);
    EXPECT_EQ(cp_isEmptyW(u"a"), -1);
}

// ---------------------------------------------------------------- line ends

TEST(LineEnds, DosToUnixRemovesEveryCr) {
    // Lone CRs go as well as those before a newline. The text is shortened in place, so the
    // argument must be a writable array.
    char a[] = "a\rb\r\n\r";
    EXPECT_EQ(cp_DosToUnixA(a), 0);
    EXPECT_STREQ(a, "ab\n");
    TBWChar w[] = u"\r\nx\r";
    EXPECT_EQ(cp_DosToUnixW(w), 0);
    EXPECT_EQ(std::u16string(w), u"\nx");
    EXPECT_EQ(cp_DosToUnixA(nullptr), 0);
}

// A fixture of its own, because googletest does not let TEST and TEST_F share one suite name and
// LineEnds is already used with TEST.
class LineEndsReports : public Reports {};

TEST_F(LineEndsReports, UnixToDosInsertsMissingCrs) {
    struct Case {
        std::string in;
        // On input, 0 or a negative value means up to the terminator, and a positive one counts
        // characters, passing through any 0 among them. On return it holds the new length:
        // "a\nb\r\nc\n" has 7 characters and gains two CRs, giving 9, as the pair already complete
        // is left alone.
        int32_t len;
        std::string out;
        int32_t out_len;
    } cases[] = {
        {"a\nb\r\nc\n", 0, "a\r\nb\r\nc\r\n", 9},
        {"\nx", 0, "\r\nx", 3},
        {"\r\n\r\n", 0, "\r\n\r\n", 4},
        {"\n\n", -1, "\r\n\r\n", 4},
        {"a\nb\nc", 3, "a\r\nb", 4},                       // only the first len characters
        {std::string("\n\0\n", 3), 3, std::string("\r\n\0\r\n", 5), 5},  // through a 0
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        char *s = cp_mallocA(static_cast<int32_t>(c.in.size() + 1));
        // Copied by size and not as a C string, so that the case with a 0 inside arrives whole,
        // together with its terminator.
        std::memcpy(s, c.in.c_str(), c.in.size() + 1);
        int32_t len = c.len;
        EXPECT_EQ(cp_UnixToDosA(&s, &len), 0);
        EXPECT_EQ(len, c.out_len);
        // One character more than the length is compared, which checks the terminator as well.
        // Building the string by size also keeps an embedded 0 from hiding what follows it.
        EXPECT_EQ(std::string(s, static_cast<size_t>(len) + 1), c.out + '\0');
        cp_freeA(s);

        std::u16string win = W(c.in.c_str()), wout = W(c.out.c_str());
        // W stops at the first 0, so a text containing one cannot be carried over to the wide
        // form.
        if (c.in.find('\0') == std::string::npos) {
            TBWChar *w = cp_strdupW(win.c_str());
            int32_t wlen = c.len;
            EXPECT_EQ(cp_UnixToDosW(&w, &wlen), 0);
            EXPECT_EQ(wlen, c.out_len);
            EXPECT_EQ(std::u16string(w), wout);
            cp_freeW(w);
        }
    }
    // Nothing to do: the variable holds NULL, or the text is empty.
    char *none = nullptr;
    int32_t len = 0;
    EXPECT_EQ(cp_UnixToDosA(&none, &len), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(g_records.empty());

    EXPECT_EQ(cp_UnixToDosA(nullptr, &len), -1);
    expect_report(1808, 107);
    char *s = cp_strdupA("x");
    EXPECT_EQ(cp_UnixToDosW(nullptr, nullptr), -1);
    expect_report(1808, 107);
    // A missing length is refused in the same way as a missing variable, even though the variable
    // here holds text.
    EXPECT_EQ(cp_UnixToDos(&s, nullptr), -1);
    expect_report(1808, 107);
    cp_freeA(s);
}

// ---------------------------------------------------------------- string variables

class StringVariables : public Reports {};

TEST_F(StringVariables, ReplaceAndClear) {
    char *v = nullptr;
    EXPECT_EQ(cp_replaceA(&v, "one"), 0);
    EXPECT_STREQ(v, "one");
    // The source points into the block being replaced, so the copy has to be made before the old
    // block is freed.
    EXPECT_EQ(cp_replaceA(&v, v + 1), 0);  // the source may be the variable's own text
    EXPECT_STREQ(v, "ne");
    EXPECT_EQ(cp_replace(&v, nullptr), 0);
    EXPECT_EQ(v, nullptr);
    EXPECT_TRUE(g_records.empty());
    EXPECT_EQ(cp_replaceA(nullptr, "x"), -1);
    expect_report(1991, 107);

    TBWChar *w = nullptr;
    EXPECT_EQ(cp_replaceW(&w, u"wide"), 0);
    EXPECT_EQ(std::u16string(w), u"wide");
    cp_clearW(&w);
    EXPECT_EQ(w, nullptr);
    // Clearing a variable that already holds NULL, or passing no variable at all, does nothing and
    // reports nothing.
    cp_clearW(&w);
    cp_clearA(nullptr);
    EXPECT_EQ(cp_replaceW(nullptr, u"x"), -1);
    expect_report(1991, 107);
}

TEST_F(StringVariables, ResizeGrowsWithZerosAndShrinksToATerminatedString) {
    struct Case {
        const char *start;  // NULL: the variable holds NULL
        // Counted in characters, without the terminator that follows them: shrinking "abc" to 2
        // leaves "ab" and a 0, three units in all. A count of 0 gives no empty string but frees
        // the text and leaves the variable NULL.
        int32_t n;
        std::string block;  // the first n units expected, plus what follows them
        bool null_after;
    } cases[] = {
        {"abc", 8, std::string("abc\0\0\0\0\0", 8), false},
        {"abc", 2, std::string("ab\0", 3), false},  // kept and terminated
        {"abc", 3, std::string("abc\0", 4), false},
        {"abc", 4, std::string("abc\0", 4), false},
        {nullptr, 5, std::string(5, '\0'), false},
        {nullptr, 0, "", true},
        {"abc", 0, "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.start ? c.start : "(null)") + " -> " + std::to_string(c.n));
        char *v = c.start ? cp_strdupA(c.start) : nullptr;
        EXPECT_EQ(cp_resizeA(&v, c.n), 0);
        if (c.null_after) {
            EXPECT_EQ(v, nullptr);
        } else {
            ASSERT_NE(v, nullptr);
            // Compared by size, because the zeros added by growing would end an ordinary string
            // comparison at the first one.
            EXPECT_EQ(std::string(v, c.block.size()), c.block);
        }
        cp_freeA(v);

        std::u16string ws = c.start ? W(c.start) : u"";
        TBWChar *w = c.start ? cp_strdupW(ws.c_str()) : nullptr;
        EXPECT_EQ(cp_resizeW(&w, c.n), 0);
        if (c.null_after) {
            EXPECT_EQ(w, nullptr);
        } else {
            ASSERT_NE(w, nullptr);
            // Widens each byte by itself. W would stop at the first 0 and lose the filling that is
            // being checked.
            std::u16string expected(c.block.begin(), c.block.end());
            EXPECT_EQ(std::u16string(w, expected.size()), expected);
        }
        cp_freeW(w);
    }
    EXPECT_TRUE(g_records.empty());

    char *v = cp_strdupA("keep");
    // A refused size must leave the variable and its text as they were, so the caller still owns
    // the block.
    EXPECT_EQ(cp_resizeA(&v, -1), -1);
    expect_report(1992, 107);
    EXPECT_STREQ(v, "keep");
    cp_freeA(v);
    EXPECT_EQ(cp_resizeW(nullptr, 3), -1);
    expect_report(1992, 107);
}

TEST_F(StringVariables, AppendBuildsOldTextStringAndCharacter) {
    char *v = nullptr;
    EXPECT_EQ(cp_appendA(&v, "ab", ';'), 0);
    EXPECT_STREQ(v, "ab;");
    // The variable's own text is also the string to add, so it has to be read before the old block
    // goes: "ab;" twice, then the character.
    EXPECT_EQ(cp_appendA(&v, v, '\xE9'), 0);  // the string may be the old text itself
    EXPECT_STREQ(v, "ab;ab;\xE9");
    // Unlike cp_replaceA, a NULL argument here fails with -1 alone. No report is made, as the
    // check at the end of the test confirms, and the old text stays.
    EXPECT_EQ(cp_appendA(&v, nullptr, 'x'), -1);
    EXPECT_EQ(cp_appendA(nullptr, "x", 'x'), -1);
    EXPECT_STREQ(v, "ab;ab;\xE9");
    cp_freeA(v);

    TBWChar *w = cp_strdupW(u"x");
    EXPECT_EQ(cp_appendW(&w, u"\u00E9", u'\uFF0C'), 0);
    EXPECT_EQ(std::u16string(w), u"x\u00E9\uFF0C");
    cp_freeW(w);
    EXPECT_TRUE(g_records.empty());
}

// ---------------------------------------------------------------- string lists

TEST_F(StringVariables, ListsDuplicateDeeplyAndFree) {
    char a[] = "a", c[] = "c";
    char *list[] = {a, nullptr, c};
    // Both results start from junk values, so the checks below show that the call itself wrote
    // them.
    char **copy = reinterpret_cast<char **>(1);
    int32_t count = -7;
    EXPECT_EQ(cp_strduplistA(list, 3, &copy, &count), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(copy[0], "a");
    EXPECT_EQ(copy[1], nullptr);
    EXPECT_STREQ(copy[2], "c");
    EXPECT_NE(copy[0], a);
    // A list has no end mark and may hold NULL entries, so freeing it needs the count it was
    // duplicated with.
    cp_freelistA(&copy, count);
    EXPECT_EQ(copy, nullptr);
    cp_freelistA(&copy, 3);  // holds NULL: left alone
    cp_freelist(nullptr, 3);

    // A NULL list gives a NULL copy, yet the count is still handed back as passed in: 2.
    EXPECT_EQ(cp_strduplistA(nullptr, 2, &copy, &count), 0);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(cp_strduplistA(list, 0, &copy, nullptr), 0);
    EXPECT_EQ(copy, nullptr);

    TBWChar x[] = u"x";
    TBWChar *wlist[] = {nullptr, x};
    TBWChar **wcopy = nullptr;
    EXPECT_EQ(cp_strduplistW(wlist, 2, &wcopy, nullptr), 0);
    ASSERT_NE(wcopy, nullptr);
    EXPECT_EQ(wcopy[0], nullptr);
    EXPECT_EQ(std::u16string(wcopy[1]), u"x");
    cp_freelistW(&wcopy, 2);
    EXPECT_EQ(wcopy, nullptr);
    EXPECT_TRUE(g_records.empty());

    EXPECT_EQ(cp_strduplistA(list, 3, nullptr, &count), -1);
    expect_report(1876, 107);
}

// ---------------------------------------------------------------- memory

class MemoryReports : public Reports {};

TEST_F(MemoryReports, InvalidSizesAreRefusedAndReported) {
    // An array on the stack, not an allocated block. The zt_realloc cases pass it in, so the size
    // has to be refused before anything tries to free or move it.
    char block[4] = "abc";
    void *var = nullptr;
    struct Case {
        const char *what;
        // The lambdas capture nothing, so they convert to plain function pointers, and whatever a
        // case needs comes in as arguments.
        void (*call)(char *block, void **var);
        int32_t location;
    } cases[] = {
        {"zt_malloc", [](char *, void **) { EXPECT_EQ(zt_malloc(-1), nullptr); }, 1993},
        {"zt_cmalloc", [](char *, void **) { EXPECT_EQ(zt_cmalloc(-1), nullptr); }, 1994},
        {"zt_realloc new", [](char *b, void **) { EXPECT_EQ(zt_realloc(b, -1, 3), nullptr); }, 1995},
        {"zt_realloc old", [](char *b, void **) { EXPECT_EQ(zt_realloc(b, 3, -1), nullptr); }, 1995},
        {"zt_memset", [](char *b, void **) { zt_memset(b, 'x', -1); }, 1996},
        {"zt_memclear", [](char *b, void **) { zt_memclear(b, -1); }, 1997},
        {"zt_memcpy count", [](char *b, void **) { zt_memcpy(b, "x", -1); }, 1998},
        {"zt_memcpy dst", [](char *, void **) { zt_memcpy(nullptr, "x", 0); }, 1998},
        {"zt_memcpy src", [](char *b, void **) { zt_memcpy(b, nullptr, 1); }, 1998},
        {"zt_resize var", [](char *, void **) { EXPECT_EQ(zt_resize(nullptr, 4, 0), -1); }, 1999},
        {"zt_resize new", [](char *, void **v) { EXPECT_EQ(zt_resize(v, -4, 0), -1); }, 1999},
        {"zt_resize old", [](char *, void **v) { EXPECT_EQ(zt_resize(v, 4, -4), -1); }, 1999},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.call(block, &var);
        expect_report(c.location, 107);
        EXPECT_STREQ(block, "abc");
        EXPECT_EQ(var, nullptr);
    }
    // Nothing to do is not a failure.
    zt_memcpy(block, nullptr, 0);
    zt_memset(nullptr, 0, 4);
    zt_memclear(nullptr, 0);
    EXPECT_TRUE(g_records.empty());
}

TEST_F(MemoryReports, UnboundFailuresGoToTheDefaultReporterNotTheRegistrar) {
    tb::capi::set_stub_unbound(-1);
    // The refusal does not depend on the binding: the result is still NULL, and only the
    // destination of the report changes.
    EXPECT_EQ(zt_malloc(-1), nullptr);
    EXPECT_TRUE(g_records.empty());
}

TEST_F(MemoryReports, ResizeAndReallocKeepContentsAndZeroFillFromOldSize) {
    void *var = nullptr;
    EXPECT_EQ(zt_resize(&var, 4, 0), 0);
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(std::memcmp(var, "\0\0\0\0", 4), 0);
    std::memcpy(var, "wxyz", 4);
    // The old size is taken on trust and not looked up: the block holds "wxyz", but a stated 2
    // keeps "wx" and clears the rest.
    EXPECT_EQ(zt_resize(&var, 8, 2), 0);  // zero-fill starts at the given old size
    EXPECT_EQ(std::memcmp(var, "wx\0\0\0\0\0\0", 8), 0);
    EXPECT_EQ(zt_resize(&var, 1, 8), 0);
    EXPECT_EQ(static_cast<char *>(var)[0], 'w');
    // A new size of 0 frees the block and sets the variable to NULL, and it counts as success.
    EXPECT_EQ(zt_resize(&var, 0, 1), 0);
    EXPECT_EQ(var, nullptr);
    EXPECT_EQ(zt_resize(&var, 0, 0), 0);
    EXPECT_EQ(var, nullptr);
    zt_clear(&var);
    zt_clear(nullptr);

    void *b = zt_realloc(nullptr, 3, 0);
    ASSERT_NE(b, nullptr);
    std::memcpy(b, "ab", 3);
    b = zt_realloc(b, 100, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(static_cast<char *>(b), "ab");
    // NULL here means the block is gone, not that the call failed, so b must not be used or freed
    // after this.
    EXPECT_EQ(zt_realloc(b, 0, 100), nullptr);  // freed

    void *z = zt_cmalloc(16);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(std::memcmp(z, std::string(16, '\0').data(), 16), 0);
    zt_clear(&z);
    EXPECT_EQ(z, nullptr);
    EXPECT_TRUE(g_records.empty());
}

TEST(Memory, CpReallocKeepsTheBlockOnFailureAndFreesOnZero) {
    char *b = cp_reallocA(nullptr, 4, 0);
    ASSERT_NE(b, nullptr);
    std::memcpy(b, "abc", 4);
    // A refused count leaves the block with the caller, contents intact.
    EXPECT_EQ(cp_reallocA(b, -1, 4), nullptr);
    EXPECT_STREQ(b, "abc");
    b = cp_realloc(b, 64, 4);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b, "abc");
    EXPECT_EQ(cp_reallocA(b, 0, 64), nullptr);

    TBWChar *w = cp_mallocW(3);
    ASSERT_NE(w, nullptr);
    // The allocation counts in units but memcpy counts in bytes, hence the factor. The 3 units are
    // 'h', 'i' and the terminator.
    std::memcpy(w, u"hi", 3 * sizeof(TBWChar));
    EXPECT_EQ(cp_reallocW(w, -2, 3), nullptr);
    w = cp_reallocW(w, 1000, 3);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::u16string(w), u"hi");
    EXPECT_EQ(cp_reallocW(w, 0, 1000), nullptr);
    EXPECT_EQ(cp_mallocA(-1), nullptr);
    EXPECT_EQ(cp_mallocW(-1), nullptr);
}

}  // namespace
