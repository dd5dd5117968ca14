// The formatted-output engine and its entry points, the URL coders and message texts.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "charp/sprintf_callbacks.h"
#include "platform/utf.h"
#include "capiruntime/report.h"
#include "report_capture.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/localization.h"
#include "tamberly/zu_url.h"

namespace {

using tb::platform::utf16_to_utf8;

// Wide results are turned into UTF-8 so that they can share expected strings with the narrow ones
// and print readably.
std::string u8(const std::u16string &w) { return utf16_to_utf8(w); }

// Takes a new narrow string over.
std::string take(char *s) {
    // A null result becomes a marker text, so a formatter that fails shows as a plain mismatch;
    // building a std::string from a null pointer is undefined.
    if (!s) return "<NULL>";
    // The text must be copied before the heap string is released in the next step.
    std::string r(s);
    cp_freeA(s);
    return r;
}

// Takes a new wide string over, as UTF-8 for readable failures.
std::string take(TBWChar *s) {
    if (!s) return "<NULL>";
    std::string r = utf16_to_utf8(s);
    cp_freeW(s);
    return r;
}

// The copy comes from cp_mallocA because the append tests hand it to functions that take the
// string over. The length passed includes the terminator, which memcpy then brings along.
char *heap_copy(const char *s) {
    char *r = cp_mallocA(static_cast<int32_t>(std::strlen(s) + 1));
    std::memcpy(r, s, std::strlen(s) + 1);
    return r;
}

// cp_mallocW is given a number of UTF-16 units while memcpy wants bytes, hence the factor
// sizeof(TBWChar) in the copy only.
TBWChar *heap_copy(const char16_t *s) {
    size_t n = std::char_traits<char16_t>::length(s);
    TBWChar *r = cp_mallocW(static_cast<int32_t>(n + 1));
    std::memcpy(r, s, (n + 1) * sizeof(TBWChar));
    return r;
}

// Gives the reference answer as text and returned count. The attribute makes the compiler check
// the arguments against the format. The buffer must stay longer than the longest case, now the 402
// characters of "[%400.2f]", since vsnprintf cuts the text but still returns the full length.
__attribute__((format(printf, 1, 2))) std::pair<std::string, int> libc(const char *format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return {buf, n};
}

using tbtest::g_records;
using Registered = tbtest::ReportCapture;

// ---------------------------------------------------------------------------------
// The C subset: the answer is glibc's.

struct CCase {
    // Only a label for failure messages; each closure carries its own copy of the format.
    const char *format;
    // Each closure returns text and count together, so one comparison checks both. The wide one is
    // empty for narrow-only cases and has to be tested before it is called.
    std::function<std::pair<std::string, int>()> narrow, wide, expected;
};

// The lambda captures nothing and formats when it is called. cp_sprintfA gets no size, so a case
// must stay under 1024 characters. At least one argument is required, because the comma before
// __VA_ARGS__ is not optional here.
#define NARROW(fmt, ...) [] { \
        char buf[1024]; \
        int n = cp_sprintfA(buf, fmt, __VA_ARGS__); \
        return std::pair<std::string, int>(buf, n); }
// The empty u"" literal joins with the format and makes it UTF-16, which works for string literals
// only. The count is in UTF-16 units and equals the C library's byte count just because these
// cases print ASCII.
#define WIDE(fmt, ...) [] { \
        TBWChar buf[1024]; \
        int n = cp_sprintfW(buf, u"" fmt, __VA_ARGS__); \
        return std::pair<std::string, int>(u8(buf), n); }
// A case for both kinds of call, and one with narrow string arguments (narrow only).
#define BOTH(fmt, ...) CCase{fmt, NARROW(fmt, __VA_ARGS__), WIDE(fmt, __VA_ARGS__), [] { return libc(fmt, __VA_ARGS__); }}
// %s reads a wide string in a wide call but a narrow one in the C library, so one argument list
// cannot serve both; the wide closure is left null.
#define NARROW_ONLY(fmt, ...) CCase{fmt, NARROW(fmt, __VA_ARGS__), nullptr, [] { return libc(fmt, __VA_ARGS__); }}

// Some cases pass values wider than their conversion on purpose: the formatter must cut
// them down as the C library does.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat"
#endif
TEST(PrintfC, MatchesTheCLibrary) {
    // Expected texts are not written out but come from the C library at run time. For example %hu
    // of 70000 gives 70000 - 65536 = 4464, and %*d with -4 and 7 takes the negative width as left
    // alignment, "7   ". Rows belong here only if the engine agrees with C: %hd of 70000 does not,
    // and stands in the rules table further down.
    const CCase cases[] = {
        BOTH("%d|%i", 42, -42),
        BOTH("[%5d][%-5d][%05d][%+d][% d]", -42, 42, -42, 42, 42),
        BOTH("[%+05d][% 05d][%-+6d]", 42, 42, 42),
        BOTH("[%.3d][%8.3d][%-8.3d]", 5, -5, 5),
        BOTH("%d %d", INT_MIN, INT_MAX),
        BOTH("[%*d][%-*d][%*d]", 6, 42, 6, 42, -4, 7),
        BOTH("[%.*d][%*.*d]", 4, 7, 8, 3, 9),
        BOTH("%u %u", 0u, 4000000000u),
        BOTH("%hu %hx", 70000, 0x12345),
        BOTH("[%o][%#o][%#5o][%#.3o]", 8u, 8u, 8u, 8u),
        BOTH("[%x][%X][%#x][%08x][%-8X|][%#10x]", 255u, 255u, 255u, 255u, 255u, 0xbeefu),
        BOTH("%lld %lld %llu", -1LL, LLONG_MIN, ULLONG_MAX),
        BOTH("%ld %lu %lx %lo", LONG_MIN, ULONG_MAX, 0xdeadbeefcafeUL, 077777777777777UL),
        BOTH("%llx %llX", 0x0123456789abcdefULL, 0xfedcba9876543210ULL),
        BOTH("%e|%E|%.2e|%+.3e", 1234.5, -0.000123, 6.02e23, 1.0),
        BOTH("%f|%.2f|%.0f|%#.0f|%10.3f|%-10.2f|", 3.14159, 2.675, 2.5, 3.0, -1.5, 1.25),
        BOTH("%g|%G|%g|%#g|%+g|% g", 0.0001, 1e-10, 123456789.0, 1.0, 2.5, 2.5),
        BOTH("[%010.2f][%+08.1e][% 012g]", -3.5, 12.25, 0.5),
        BOTH("[%8f][%08f][%-8f][%e]", INFINITY, -INFINITY, INFINITY, NAN),
        BOTH("[%400.2f]", 1.5),
        BOTH("[%lf][%5.1lf]", 2.0, 9.96),
        BOTH("[%c][%3c][%-3c]", 'A', 'x', 'y'),
        BOTH("100%% done %d%%", 7),
        NARROW_ONLY("[%s][%10s][%-10s][%.2s][%10.2s][%-*s]", "hello", "hi", "hi", "hello", "hello", 4, "ab"),
        NARROW_ONLY("%s=%d (%s)", "key", 12, "note"),
        NARROW_ONLY("%.*s|%.*s", 3, "abcdef", 0, "abc"),
    };
    for (const CCase &c : cases) {
        auto want = c.expected();
        EXPECT_EQ(c.narrow(), want) << "narrow " << c.format;
        if (c.wide) {
            EXPECT_EQ(c.wide(), want) << "wide " << c.format;
        }
    }
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// %f and %e give the C library's digits: ties, negative zero, tiny and large values,
// signs and precisions, in the narrow and the wide form.
TEST(PrintfC, FloatingMatchesTheCLibrary) {
    // Chosen for rounding. 0.5, 1.5 and 2.5 are exact ties for %.0f and go to the even digit: 0,
    // 2, 2. 0.125 and 0.375 do the same for %.2f: 0.12 and 0.38. 2.675 and 1.005 only look like
    // ties; their binary values lie just below, giving 2.67 and 1.00. -0.0 must keep its sign, and
    // 5e-324 is the smallest positive double.
    const double values[] = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.375, 2.675, 1.005, 1e-7, -1e-7, 5e-324,
                             1e-300, 123456.789, 9999999.9999995, 1e15, 9.999999999999998e15, 1e16,
                             0.1, 1.0 / 3.0, -2.0 / 3.0, 1048575.9999999999, 4503599627370495.5};
    const char *formats[] = {"%f", "%.0f", "%.1f", "%.2f", "%.3f", "%.10f", "%.17f", "%.40f", "%e", "%.0e",
                             "%.2e", "%.16e", "%+.2f", "% .3e", "%+e", "%12.4f", "%-14.3e", "%012.2f"};
    for (double v : values) {
        for (const char *f : formats) {
            char want[512], narrow[512];
            // The wide format buffer holds 32 units, so a new entry in the format list must stay
            // shorter than that.
            TBWChar wide[512], wideFormat[32];
            std::snprintf(want, sizeof want, f, v);
            cp_snprintfA(narrow, sizeof narrow, f, v);
            size_t k = 0;
            // Widening unit by unit is correct only because the formats are pure ASCII.
            for (; f[k]; ++k) wideFormat[k] = static_cast<TBWChar>(f[k]);
            wideFormat[k] = 0;
            cp_snprintfW(wide, 512, wideFormat, v);
            EXPECT_EQ(std::string(narrow), want) << f << " of " << v;
            EXPECT_EQ(u8(wide), want) << f << " of " << v;
        }
    }
}

// C leaves the look of %p to the implementation, so the expected text is built with 0x%lX instead
// of the library's own %p. The largest address checks that no high bits are lost on the way.
TEST(PrintfC, PointerIsUpperCaseHexWithPrefix) {
    int object = 0;
    const void *pointers[] = {&object, reinterpret_cast<void *>(6699), reinterpret_cast<void *>(UINTPTR_MAX)};
    for (const void *p : pointers) {
        auto want = libc("0x%lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
        EXPECT_EQ(take(cp_smprintfA("%p", p)), want.first);
        EXPECT_EQ(take(cp_smprintfW(u"%p", p)), want.first);
    }
    // The width covers the prefix too: 6699 is 0x1A2B, six characters, so 14 spaces fill the field
    // of 20.
    EXPECT_EQ(take(cp_smprintfA("[%20p]", reinterpret_cast<void *>(6699))), "[              0x1A2B]");
}

// ---------------------------------------------------------------------------------
// Where the engine's rules differ from C's, and its own conversions.

struct Case {
    // A label for the failure message, sometimes with a remark added; the format really used sits
    // in the closure.
    const char *format;
    std::function<std::string()> run;
    // UTF-8 for both kinds of call, since take() converts wide results.
    const char *want;
};

// __VA_OPT__ drops the comma when a case has no arguments, as with "abc%". The result is a heap
// string that take() releases, and only its text is compared, not a count.
#define SM(fmt, ...) [] { return take(cp_smprintfA(fmt __VA_OPT__(, ) __VA_ARGS__)); }
#define SMW(fmt, ...) [] { return take(cp_smprintfW(u"" fmt __VA_OPT__(, ) __VA_ARGS__)); }
// The cast makes sure a char pointer travels through the variadic call, where a bare NULL could be
// passed as an integer.
#define NULLSTR static_cast<const char *>(nullptr)

// The first conversion decides between sequential and positional reading, and conversions of the
// other style then stay literal: "%1$s %d" gives "a %d", "%d %1$d" gives "5 %1$d". The two styles
// also treat flags differently: %-05d gives "42   " but %1$-05d gives "00042", and a width of -4
// taken from an argument aligns left in the first style, while -5 in the second pads nothing. A
// number left out, as in "[%2$s]", ends the output after the leading "[", as a va_list cannot step
// over an argument of unknown type.
TEST(PrintfRules, DifferFromCWhereTheEngineSaysSo) {
    // Several rows depend on arguments being consumed or counted in a certain way. %*y is no
    // conversion, yet its star uses up the 3, so the following %d prints 9. String precision
    // counts UTF-16 units even in narrow text: %.2s of three two-byte characters keeps two
    // characters, four bytes. %c prints 0x4E2D as a whole character, while %1$c keeps just the low
    // byte 0x2D, a minus sign.
    const Case cases[] = {
        // A precision of exactly 0 writes nothing for a string or a zero value.
        {"%5.0s", SM("[%5.0s]", "abc"), "[]"},
        {"%5.0d of 0", SM("[%5.0d]", 0), "[]"},
        {"%.0d of 0", SM("[%.0d]", 0), "[]"},
        {"%+.0d of 0", SM("[%+.0d][%#.0o]", 0, 0u), "[][]"},
        {"%05.0d zero-pads", SM("[%05.0d]", 42), "[00042]"},
        {"%08.3d", SM("[%08.3d]", 5), "[     005]"},
        {"%-010.2f", SM("[%-010.2f]", 3.5), "[3.50      ]"},
        {"sign flags on unsigned", SM("[%+u][% u][%+ d][% +d]", 5u, 5u, 5, 5), "[5][5][+5][+5]"},
        // Alternate forms.
        {"%#x of 0", SM("%#x", 0u), "0x0"},
        {"%#X", SM("%#X", 255u), "0xFF"},
        {"%#o of 0", SM("%#o", 0u), "00"},
        {"%p", SM("%p", reinterpret_cast<void *>(6699)), "0x1A2B"},
        // Flags and sizes.
        {"%-05d", SM("[%-05d]", 42), "[42   ]"},
        {"%hd", SM("%hd", 70000), "70000"},
        {"%hu", SM("%hu", 70000), "4464"},
        {"%05c", SM("[%05c]", 'x'), "[    x]"},
        {"%05s", SM("[%05s]", "ab"), "[   ab]"},
        // Strings.
        {"(null)", SM("[%s][%.3s][%5s][%-8s]", NULLSTR, NULLSTR, NULLSTR, NULLSTR), "[(null)][(nu][(null)][(null)  ]"},
        {"%.*s negative", SM("[%5.*s]", -2, "abc"), "[ab   ]"},
        {"%*d negative", SM("[%*d]", -4, 7), "[7   ]"},
        // Not conversions.
        {"%y", SM("%y|%5y|%F", 1.0), "%y|%5y|%F"},
        {"%*y takes its width", SM("%*y %d", 3, 9), "%*y 9"},
        {"trailing %", SM("abc%"), "abc%"},
        {"%%", SM("100%%"), "100%"},
        {"%hhd", SM("%hhd", 5), "%hhd"},
        // Wide characters.
        {"%c wide", SM("%c", 0x4E2D), "\xE4\xB8\xAD"},
        {"%c wide, wide call", SMW("%c", 0x4E2D), "\xE4\xB8\xAD"},
        // String arguments: h narrow, l wide, whatever the call.
        {"%ls narrow call", SM("%ls|%hs|%s", u"w\u00e9", "n\xC3\xA9", "p"), "w\xC3\xA9|n\xC3\xA9|p"},
        {"%hs wide call", SMW("%hs|%ls|%s", "n\xC3\xA9", u"w", u"p"), "n\xC3\xA9|w|p"},
        {"narrow precision counts units", SM("[%.2s][%4.1s]", "\xC3\xA9\xC3\xA9\xC3\xA9", "\xE2\x82\xAC!"),
         "[\xC3\xA9\xC3\xA9][   \xE2\x82\xAC]"},
        {"astral narrow", SM("[%s]", "\xF0\x9F\x98\x80"), "[\xF0\x9F\x98\x80]"},
        // A precision that ends inside a pair keeps its high half, a lone surrogate.
        {"precision splits a pair", SM("[%.1s|%.3s]", "\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80"),
         "[\xEF\xBF\xBD|a\xF0\x9F\x98\x80]"},
        {"invalid UTF-8 arg", SM("[%s]", "a\xFFz"), "[a\xEF\xBF\xBDz]"},
        // URL coding.
        {"%U narrow", SM("%U", "a b&\xC3\xBC/x"), "a+b%26%C3%BC%2Fx"},
        {"%U wide", SMW("%U", u"a b&\u00fc/x"), "a+b%26%C3%BC%2Fx"},
        {"%lU narrow", SM("%lU", u"a b&\u00fc"), "a+b%26%C3%BC"},
        {"%hU wide", SMW("%hU", "a b"), "a+b"},
        {"%D", SM("%D|%lD", "a+b%26%C3%BC", u"%41%42"), "a b&\xC3\xBC|AB"},
        {"%D of lower-case escapes", SM("%D|%lD", "a%2fb%c3%bc", u"%4a"), "a/b\xC3\xBC|J"},
        {"%D wide", SMW("%D", u"a%2fb"), "a/b"},
        {"%U of NULL", SM("[%U][%8D]", NULLSTR, "x+y"), "[][     x y]"},
        // Positional arguments.
        {"%2$s %1$s", SM("%2$s %1$s", "a", "b"), "b a"},
        {"%1$s %1$s", SM("%1$s %1$s", "a"), "a a"},
        {"%1$*2$d", SM("[%1$*2$d]", 7, 5), "[    7]"},
        {"%1$.*2$s", SM("[%1$.*2$s]", "abcdef", 3), "[abc]"},
        {"%1$-05d", SM("[%1$-05d]", 42), "[00042]"},
        {"negative width from argument pads nothing", SM("[%1$*2$d]", 7, -5), "[7]"},
        {"negative precision from argument is none", SM("[%1$.*2$s]", "abc", -1), "[abc]"},
        {"%1$s %d", SM("%1$s %d", "a"), "a %d"},
        {"%d %1$d", SM("%d %1$d", 5), "5 %1$d"},
        {"leading text", SM("x%%y %2$d-%1$s", "a", 3), "x%y 3-a"},
        {"literal and percent records", SM("%1$d%% %y %1$q%", 5), "5% %y %1$q%"},
        {"%0$d is literal", SM("%0$d"), "%0$d"},
        {"mixed types", SM("%3$s|%1$lld|%2$f|%4$hu|%5$x|%6$ld|%7$c", -1LL, 0.5, "s", 70000, 255u, LONG_MIN, 'z'),
         "s|-1|0.500000|4464|ff|-9223372036854775808|z"},
        {"%1$c keeps the low byte", SM("%1$c", 0x4E2D), "-"},
        {"%1$c of 0xE9", SM("%1$c", 0xE9), "\xC3\xA9"},
        {"a string is no width", SM("[%1$s|%2$*1$d]", "ab", 7), "[ab|7]"},
        {"%1$p", SM("%1$p %1$p", reinterpret_cast<void *>(0xAB)), "0xAB 0xAB"},
        {"positional wide call", SMW("%2$s%1$hs%3$ls", "n", u"w", u"l"), "wnl"},
        {"%4$s alone", SM("%4$s", "a"), ""},
        {"%2$s alone", SM("[%2$s]", "a", "b"), "["},
        {"twelve arguments", SM("%12$d%11$d%10$d%9$d%8$d%7$d%6$d%5$d%4$d%3$d%2$d%1$d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                11, 12),
         "121110987654321"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.run(), c.want) << c.format;
}

// Narrow text made of wide pieces: surrogates of %c and %ls join into one character or
// become U+FFFD, as in the wide text; a %c of 0 ends the text.
TEST(PrintfRules, NarrowTextOfWidePieces) {
    // Joining works across conversions: 0xD83D and 0xDE00 from two %c make U+1F600, and a pair cut
    // by %.1s is completed by the %c after it. Converting each piece to UTF-8 on its own would
    // give two U+FFFD instead. In the last row the unfinished sequence E2 82 becomes a single
    // U+FFFD and does not swallow the % that follows.
    const Case cases[] = {
        {"%c pair", SM("[%c%c]", 0xD83D, 0xDE00), "[\xF0\x9F\x98\x80]"},
        {"%c lone high", SM("[%c]", 0xD83D), "[\xEF\xBF\xBD]"},
        {"%c lone low", SM("[%c]", 0xDE00), "[\xEF\xBF\xBD]"},
        {"%ls halves", SM("[%ls%ls]", u"a\xD83D", u"\xDE00" u"b"), "[a\xF0\x9F\x98\x80" "b]"},
        {"cut pair then low", SM("[%.1s%c]", "\xF0\x9F\x98\x80", 0xDE00), "[\xF0\x9F\x98\x80]"},
        {"high before terminator", SM("ab%c", 0xD800), "ab\xEF\xBF\xBD"},
        {"%c of 0 ends the text", SM("ab%ccd%s", 0, "ef"), "ab"},
        {"malformed format", SM("a\xE2\x82%d\xFF", 5), "a\xEF\xBF\xBD" "5\xEF\xBF\xBD"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.run(), c.want) << c.format;
}

// The result counts units without the terminator; the positional form left empty
// counts only the leading text.
TEST(PrintfRules, ResultCountsUnitsWritten) {
    TBWChar w[64];
    char n[64];
    // The calls run in order while the array is initialized and only their counts are kept, so the
    // rows can share two buffers. The same text "%s!" with U+4E2D counts 2 in wide units and 3 + 1
    // = 4 in bytes. "ab%2$s" lacks argument 1 and therefore stops at 2.
    struct {
        int got, want;
    } cases[] = {
        {cp_sprintfW(w, u"abc"), 3},
        {cp_sprintfW(w, u""), 0},
        {cp_sprintfW(w, u"%s!", u"\u4E2D"), 2},
        {cp_sprintfA(n, "%s!", "\xE4\xB8\xAD"), 4}, // narrow: bytes
        {cp_sprintfW(w, u"%4$s", u"a"), 0},
        {cp_sprintfW(w, u"ab%2$s", u"a", u"b"), 2},
        {cp_sprintfW(w, u"%y"), 2},
    };
    for (auto &c : cases) EXPECT_EQ(c.got, c.want);
}

// The counts are taken in the engine's UTF-16 units even for a narrow call: after "abc" comes one
// unit for the accented letter, so b is 4 although the text has five bytes.
TEST(PrintfRules, CountConversionStoresUnitsSoFar) {
    int a = -1, b = -1, c = -1;
    EXPECT_EQ(take(cp_smprintfA("abc%n\xC3\xA9%n", &a, &b)), "abc\xC3\xA9");
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 4); // wide units, not bytes
    // In the positional form the count includes the leading text as well: "xy" and "abc" make 5.
    EXPECT_EQ(take(cp_smprintfA("xy%1$s%2$n", "abc", &c)), "xyabc");
    EXPECT_EQ(c, 5);
    // A null address is skipped and the output goes on after it.
    EXPECT_EQ(take(cp_smprintfA("ab%nc", static_cast<int *>(nullptr))), "abc");
}

// ---------------------------------------------------------------------------------
// Entry points

TEST(PrintfEntry, BoundedForms) {
    TBWChar w[8];
    char n[8];
    // Initializers in braces run from left to right, and each row copies its text into a
    // std::string right after its call, so later rows may overwrite the shared buffers. The two
    // forms count differently: wide returns the units stored without the terminator, narrow counts
    // the terminator and is capped at the size. "ab7" in 8 thus gives 3 and 4, and "abcdef" in 4
    // gives 3 and 4. The cap holds even if a character did not fit: size 4 returns 4 though the
    // two-byte letter and its terminator fill only three bytes.
    struct {
        const char *name;
        int got, want;
        std::string text, wantText;
    } cases[] = {
        {"W abcdef/4", cp_snprintfW(w, 4, u"abcdef"), 3, u8(w), "abc"},
        {"A abcdef/4", cp_snprintfA(n, 4, "abcdef"), 4, n, "abc"},
        {"W %s/4", cp_snprintfW(w, 4, u"%s", u"abcdef"), 3, u8(w), "abc"},
        {"W fits", cp_snprintfW(w, 8, u"ab%d", 7), 3, u8(w), "ab7"},
        {"A fits", cp_snprintfA(n, 8, "ab%d", 7), 4, n, "ab7"},
        {"W exact", cp_snprintfW(w, 4, u"abc"), 3, u8(w), "abc"},
        {"W size 1", cp_snprintfW(w, 1, u"abc"), 0, u8(w), ""},
        {"A size 1", cp_snprintfA(n, 1, "abc"), 1, n, ""},
        {"W padding cut", cp_snprintfW(w, 5, u"%8d", 1), 4, u8(w), "    "},
        // The narrow form never cuts a character in two.
        {"A cut at a character", cp_snprintfA(n, 4, "\xC3\xA9\xE2\x82\xAC"), 4, n, "\xC3\xA9"},
        {"A cut after a character", cp_snprintfA(n, 6, "\xC3\xA9\xE2\x82\xAC"), 6, n, "\xC3\xA9\xE2\x82\xAC"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(c.got, c.want) << c.name;
        EXPECT_EQ(c.text, c.wantText) << c.name;
    }
    // The filler shows a write past the given size of 3: the fourth byte must still be 'Z'. The
    // comparison uses explicit lengths because the terminator lies inside the compared bytes.
    char guard[8];
    std::memset(guard, 'Z', sizeof guard);
    EXPECT_EQ(cp_snprintfA(guard, 3, "%s", "abcdef"), 3);
    EXPECT_EQ(std::string(guard, 4), std::string("ab\0Z", 4)); // nothing past the size
}

TEST(PrintfEntry, AppendConsumesItsString) {
    // ASan's leak check shows a given string that is not consumed.
    EXPECT_EQ(take(cp_saprintfA(nullptr, "x")), "x");
    // The heap copy belongs to the callee from here on, so only the returned string may be used
    // and released.
    EXPECT_EQ(take(cp_saprintfA(heap_copy("ab"), "x%d", 1)), "abx1");
    EXPECT_EQ(take(cp_saprintfA(heap_copy("\xC3\xA9"), "%s", "\xE2\x82\xAC")), "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(take(cp_saprintfW(nullptr, u"x")), "x");
    EXPECT_EQ(take(cp_saprintfW(heap_copy(u"ab"), u"%s%d", u"x", 1)), "abx1");

    // Many appends grow one string.
    TBWChar *w = nullptr;
    char *n = nullptr;
    std::string want;
    // Each round must store the returned pointer, since the one passed in is given up. The final
    // text has 10*2 + 90*3 + 400*4 = 1890 units.
    for (int i = 0; i < 500; ++i) {
        w = cp_saprintfW(w, u"%d,", i);
        n = cp_saprintfA(n, "%d,", i);
        want += std::to_string(i) + ",";
    }
    EXPECT_EQ(take(w), want);
    EXPECT_EQ(take(n), want);
}

TEST(PrintfEntry, LongTextsLeaveTheStackBuffer) {
    std::string big(10000, 'q');
    // One different character in the middle makes lost, doubled or shifted pieces visible, which a
    // run of equal letters would hide.
    big[5000] = 'X';
    std::u16string wbig(big.begin(), big.end());
    EXPECT_EQ(take(cp_smprintfA("<%s>", big.c_str())), "<" + big + ">");
    EXPECT_EQ(take(cp_smprintfW(u"<%s>", wbig.c_str())), "<" + big + ">");
    std::string fmt = std::string(300, 'f') + "%d"; // a format longer than the stack buffer
    EXPECT_EQ(take(cp_smprintfA(fmt.c_str(), 7)), std::string(300, 'f') + "7");
    // cp_sprintfA has no size argument, so the buffer has to hold the whole text and its
    // terminator.
    std::vector<char> buf(big.size() + 8);
    EXPECT_EQ(cp_sprintfA(buf.data(), "%s", big.c_str()), static_cast<int32_t>(big.size()));
    EXPECT_EQ(std::string(buf.data()), big);
}

TEST(PrintfEntry, FloatingTextNeverPassesItsBuffer) {
    // Uncut, this would be 402 characters. The limit applies to the converted digits and not to
    // padding, as "[%400.2f]" in the C table still reaches its full width.
    std::string s = take(cp_smprintfA("%.400f", 1.0));
    EXPECT_EQ(s.size(), 299u);
    EXPECT_EQ(s.substr(0, 4), "1.00");
    s = take(cp_smprintfA("%f", 1e308)); // 309 digits: cut
    EXPECT_EQ(s.size(), 299u);
    EXPECT_EQ(s.substr(0, 3), "100");
}

TEST_F(Registered, InvalidArgumentsFailWithoutCrashing) {
    TBWChar w[4];
    // Filled beforehand so that the check of n[0] proves the failing narrow call wrote an empty
    // string.
    char n[4] = "zz";
    EXPECT_EQ(cp_sprintfW(nullptr, u"x"), -1);
    EXPECT_EQ(cp_sprintfW(w, nullptr), -1);
    // A size of 0 leaves no room even for a terminator: the wide form answers -1, the narrow one
    // 0.
    EXPECT_EQ(cp_snprintfW(w, 0, u"x"), -1);
    EXPECT_EQ(cp_sprintfA(n, nullptr), 0);
    EXPECT_EQ(n[0], 0);
    EXPECT_EQ(cp_snprintfA(n, 0, "x"), 0);
    EXPECT_EQ(cp_smprintfA(nullptr), nullptr);
    EXPECT_EQ(cp_smprintfW(nullptr), nullptr);
    // The given string is consumed even when the call fails; otherwise these two copies would
    // leak.
    EXPECT_EQ(cp_saprintfA(heap_copy("consumed"), nullptr), nullptr);
    EXPECT_EQ(cp_saprintfW(heap_copy(u"consumed"), nullptr), nullptr);
    // Checked first because the loop below would pass on an empty list.
    ASSERT_FALSE(g_records.empty());
    for (const auto &r : g_records) EXPECT_EQ(r.message, 107);
}

// ---------------------------------------------------------------------------------
// The engine and its callbacks

struct Call {
    // One piece of output as the engine hands it over: data holds a single copy, unitSize is its
    // length in UTF-16 units and count says how often it is repeated.
    std::u16string data;
    int32_t unitSize, count;
};

struct Recorder {
    std::vector<Call> calls;
    int32_t failAfter = INT32_MAX; // fails the call that would pass this many units
    int64_t units = 0;
};

// Follows the callback contract used here: return the units taken, or -1 to stop. The limit is
// tested before anything is recorded, with the product in 64 bits so that the test itself cannot
// overflow.
int32_t record_callback(void *context, const TBWChar *data, int32_t unitSize, int32_t count) {
    auto *r = static_cast<Recorder *>(context);
    if (r->units + static_cast<int64_t>(unitSize) * count > r->failAfter) return -1;
    // The units are copied, so the record does not depend on the engine's pointer staying valid
    // after the call.
    r->calls.push_back({std::u16string(data, data + unitSize), unitSize, count});
    r->units += static_cast<int64_t>(unitSize) * count;
    return unitSize * count;
}

// Turns a variadic call into the va_list the engine takes. The callers below pass 0 for narrow, so
// their %s arguments are wide strings.
int32_t run(CPOutputCallback cb, void *ctx, int32_t narrow, const TBWChar *format, ...) {
    va_list ap;
    va_start(ap, format);
    int32_t r = cp_vsprintfWorker(cb, ctx, narrow, format, ap);
    va_end(ap);
    return r;
}

TEST(PrintfEngine, WritesRunsAsOneCallAndEndsWithTheTerminator) {
    Recorder r;
    // 21 is 2 for "ab", 10 for the first field, 1 for the bar and 8 for the last; the terminator
    // is delivered but not counted.
    EXPECT_EQ(run(record_callback, &r, 0, u"ab%-10d|%08x", 5, 0xFFu), 21);
    ASSERT_FALSE(r.calls.empty());
    bool sawSpaces = false, sawZeros = false;
    for (const Call &c : r.calls) {
        // 5 in a field of ten leaves 9 spaces, and ff in a field of eight leaves 6 zeros; each run
        // must arrive as one call with that count.
        if (c.data == u" ") sawSpaces = sawSpaces || c.count == 9;
        if (c.data == u"0") sawZeros = sawZeros || c.count == 6;
        // A piece is either repeated or longer than one unit, not both.
        EXPECT_TRUE(c.count == 1 || c.unitSize == 1);
    }
    EXPECT_TRUE(sawSpaces);
    EXPECT_TRUE(sawZeros);
    EXPECT_EQ(r.calls.back().data.back(), u'\0');
}

TEST(PrintfEngine, CallbackFailureStopsTheEngine) {
    // The full text is 2 + 5 + 2 + 3 = 12 units, so each limit falls short of it at a different
    // place: 0 refuses the first piece, 5 stops within the padded number, and 9 lets "ab    1cd"
    // through and refuses "xyz".
    for (int32_t limit : {0, 2, 5, 9}) {
        Recorder r;
        r.failAfter = limit;
        EXPECT_EQ(run(record_callback, &r, 0, u"ab%5dcd%s", 1, u"xyz"), -1) << limit;
        EXPECT_LE(r.units, limit);
    }
}

// A count that would no longer fit the result fails instead of wrapping.
TEST(PrintfEngine, CountOverflowFails) {
    // Only a counting callback: nothing of this size is stored anywhere.
    auto count_only = [](void *ctx, const TBWChar *, int32_t unitSize, int32_t count) -> int32_t {
        *static_cast<int64_t *>(ctx) += static_cast<int64_t>(unitSize) * count;
        return unitSize * count;
    };
    int64_t total = 0;
    // The first field alone brings the count to exactly INT32_MAX, so the second cannot be added.
    // The next check does the same with widths written in the format.
    EXPECT_EQ(run(count_only, &total, 0, u"%*d%*d", INT32_MAX, 1, INT32_MAX, 2), -1);
    EXPECT_EQ(run(count_only, &total, 0, u"%2147483647d%2147483647d", 1, 2), -1);
}

TEST_F(Registered, MallocCallbackReportsWhenItCannotGrow) {
    // Starts without a buffer, so the first call has to allocate one.
    CPOutputContext c{nullptr, 0, 0};
    const TBWChar unit[] = u"x";
    EXPECT_EQ(tb::capi::sprintfMallocCallback(&c, unit, 1, 3), 3);
    // 65536 * 65536 is 2^32, which a 32-bit product would wrap to 0 and take for success. The
    // refusal must also come before the data is read, because unit holds only two units.
    EXPECT_EQ(tb::capi::sprintfMallocCallback(&c, unit, 65536, 65536), -1);
    EXPECT_EQ(c.position, 3);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].message, 108);
    EXPECT_EQ(g_records[0].location, 2031);
    EXPECT_EQ(g_records[0].kind, 8);
    // The failed call leaves the buffer and its three units in place, and the caller still has to
    // release it.
    cp_freeW(c.buffer);
}

TEST(PrintfEngine, BufferCallbackStoresWhatFits) {
    TBWChar buf[6] = {};
    CPOutputContext c{buf, 5, 0};
    EXPECT_EQ(tb::capi::sprintfBufferCallback(&c, u"ab", 2, 2), 4);
    // Three copies of "cd" need 6 units but only one is left, so a single 'c' is stored and 1
    // returned. A full buffer then gives 0, not the -1 that would stop the engine.
    EXPECT_EQ(tb::capi::sprintfBufferCallback(&c, u"cd", 2, 3), 1);
    EXPECT_EQ(tb::capi::sprintfBufferCallback(&c, u"e", 1, 1), 0);
    EXPECT_EQ(std::u16string(buf, 5), u"ababc");
    // The last element lies outside the stated size of 5 and must keep its zero.
    EXPECT_EQ(buf[5], 0);
}

TEST(PrintfEngine, ThreadsShareNothing) {
    std::vector<std::thread> threads;
    // One counter per thread, so the increments need no lock; they are read only after the joins.
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while threads run; bad by reference,
        // as it outlives the joined threads.
        threads.emplace_back([t, &bad] {
            for (int i = 0; i < 2000; ++i) {
                char buf[64];
                cp_snprintfA(buf, sizeof buf, "%2$d:%1$s", t % 2 ? "odd" : "even", i * t);
                std::string want = std::to_string(i * t) + ":" + (t % 2 ? "odd" : "even");
                if (want != buf) ++bad[t];
            }
        });
    }
    for (auto &th : threads) th.join();
    for (int b : bad) EXPECT_EQ(b, 0);
}

// ---------------------------------------------------------------------------------
// Message texts (%#s and the message-id entry points) come from the localization manager:
// their tests run against the core's manager with a bundle (core/tests/test_locale_c.cpp).

// ---------------------------------------------------------------------------------
// URL coding

TEST(Url, EncodeAndDecode) {
    using tb::platform::utf8_to_utf16;
    // Each row is checked in both directions, narrow and wide, so only reversible pairs fit here.
    // A space becomes '+', which is why a real plus sign must be written %2B.
    struct {
        const char *in, *out;
    } encoded[] = {
        {"", ""},
        {"AZaz09$-_.!*'(),", "AZaz09$-_.!*'(),"},
        {"a b", "a+b"},
        {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"},
        {"~%+\"", "%7E%25%2B%22"},
        {"\xC3\xA9\xF0\x9F\x98\x80", "%C3%A9%F0%9F%98%80"},
    };
    for (auto &c : encoded) {
        EXPECT_EQ(take(ZUURLEncode(c.in)), c.out) << c.in;
        EXPECT_EQ(take(ZUURLEncodeW(utf8_to_utf16(c.in).c_str())), c.out) << c.in;
        EXPECT_EQ(take(ZUURLDecode(c.out)), c.in) << c.out;
        EXPECT_EQ(take(ZUURLDecodeW(utf8_to_utf16(c.out).c_str())), c.in) << c.out;
    }
    // Kept out of the table because 0xFF is not valid UTF-8 and would not survive the conversion
    // for the wide form; the narrow form encodes plain bytes.
    EXPECT_EQ(take(ZUURLEncode("\x01\x7F\xFF")), "%01%7F%FF");
    // One-way rows whose input the encoder would not produce. In "%%41" the second '%' is no digit
    // and goes with the first, which leaves "41" as ordinary text. An escape cut off by the end of
    // the text is dropped.
    struct {
        const char *in, *out;
    } decoded[] = {
        {"%41%2F", "A/"},
        {"a%2fb", "a/b"}, // digits of either case
        {"x%4ay%c3%A9", "xJy\xC3\xA9"},
        {"x%G1y", "x1y"}, // a first character that is no digit is dropped with the '%'
        {"x%4Gy", "xy"},  // a second one: both are dropped
        {"%%41", "41"},
        {"x%4", "x"},
        {"x%", "x"},
        {"a+%2B", "a +"},
    };
    for (auto &c : decoded) {
        EXPECT_EQ(take(ZUURLDecode(c.in)), c.out) << c.in;
        EXPECT_EQ(take(ZUURLDecodeW(utf8_to_utf16(c.in).c_str())),
                  take(ZUURLDecode(c.in)))
            << c.in;
    }
    // Null counts as empty text and gives a new empty string; a null result would appear as
    // "<NULL>".
    EXPECT_EQ(take(ZUURLEncode(nullptr)), "");
    EXPECT_EQ(take(ZUURLEncodeW(nullptr)), "");
    EXPECT_EQ(take(ZUURLDecode(nullptr)), "");
    EXPECT_EQ(take(ZUURLDecodeW(nullptr)), "");

    // Every byte survives the round trip.
    std::string all;
    // Starts at 1 because a zero byte would end the C string.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    // The inner take() returns a temporary that lives until the whole expression ends, so its
    // c_str() stays valid during the decoding.
    EXPECT_EQ(take(ZUURLDecode(take(ZUURLEncode(all.c_str())).c_str())), all);
}

} // namespace
