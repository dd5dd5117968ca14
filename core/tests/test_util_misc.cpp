// Version numbers, URL coding (against Python's urllib.parse), form types, byte order,
// time of day, option scanning, the eight escape kinds and base64 (against Python's
// base64 module).
#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core_report.h"
#include "tamberly/cp_string.h"
#include "util/util_escape.h"
#include "util/util_misc.h"

using namespace tb::core;

namespace {

// One reported error, held by value: extra is a std::string, so it can be compared after the
// reporting call has returned.
struct Rec {
    int32_t message;
    std::string extra;
};
std::vector<Rec> g_records;
// A null extra is stored as "", because building a std::string from a null pointer is undefined.
void sink(const ErrorRecordArgs &r) { g_records.push_back({r.message, r.extra ? r.extra : ""}); }

class UtilMisc : public ::testing::Test {
protected:
    void SetUp() override {
        // Records outlive a test because g_records is global. Tests that expect exactly one record
        // depend on this clearing.
        g_records.clear();
        set_error_sink(sink);
    }
    void TearDown() override { set_error_sink(nullptr); }
};

// Takes ownership of s: the text is copied, then s is released with cp_freeA, so the caller's
// pointer must not be used afterwards. Null turns into "<null>", which makes a missing result show
// up as a readable mismatch.
std::string take(char *s) {
    std::string r = s ? s : "<null>";
    cp_freeA(s);
    return r;
}

// The cases show the layout of the number: one byte each for the first two parts, one hex digit
// for the third, one for the stage letter, and the low byte for the two figures after the letter.
// In 0x06051223 that reads 6, 5, 1, then 2 for B, then 2 and 3, hence "6.5.1B2.3". Stage digit 0
// prints D, 1 prints A, and 3 prints no suffix at all, so "6.5.10" gives A for ten followed by 3.
TEST_F(UtilMisc, VersionTextsBecomeNumbersAndBack) {
    struct {
        const char *text;
        uint32_t number;
        const char *printed;
    } cases[] = {{"6.5.0", 0x06050300, "6.5.0"},
                 {"6.5", 0x06050000, "6.5.0D0.0"},
                 {"6.5.10", 0x0605A300, "6.5.10"},
                 {"6.5.1B2.3", 0x06051223, "6.5.1B2.3"},
                 {"6.5.10B1", 0x0605A210, "6.5.10B1.0"},
                 {"2.0.3A1", 0x02003110, "2.0.3A1.0"},
                 {"6.5.0 Build 38", 0x06050026, nullptr},
                 {"1.x", 0x01000000, nullptr}};
    for (const auto &c : cases) {
        uint32_t n = 0;
        ASSERT_EQ(ZUConvertVersionStringToNumber(c.text, &n), 0) << c.text;
        EXPECT_EQ(n, c.number) << c.text;
        // A null printed text marks a one-way case. "Build 38" ends up as 0x26 in the low byte,
        // the place the stage figures use, so the number does not lead back to the input text.
        if (!c.printed) continue;
        char *text = nullptr;
        ASSERT_EQ(ZUConvertVersionNumberToString(n, &text), 0);
        EXPECT_EQ(take(text), c.printed);
    }
    char *text = nullptr;
    // Stage digit 5 prints U, and the zero third part is still written out.
    ASSERT_EQ(ZUConvertVersionNumberToString(0x01020500, &text), 0);
    EXPECT_EQ(take(text), "1.2.0U0.0");
    // Zero is rejected as a version number. The variable still holds the address that take() has
    // freed, so the null check below proves that the failing call resets its output.
    EXPECT_EQ(ZUConvertVersionNumberToString(0, &text), 107);
    EXPECT_EQ(text, nullptr);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].message, 107);
}

// Expected encodings from urllib.parse.quote_plus(text, safe="$!*'(),", encoding=
// "latin-1"), with '~' (which Python keeps) written as %7E.
TEST_F(UtilMisc, UrlEncodingMatchesFormEncoding) {
    // The narrow functions work byte by byte: the single byte \xe9 becomes %E9, with no conversion
    // to UTF-8. Literal plus signs have to become %2B, since a bare '+' already stands for a
    // space.
    struct {
        const char *text, *encoded;
    } cases[] = {{"a b&c~d", "a+b%26c%7Ed"},
                 {"Hello, World!", "Hello,+World!"},
                 {"x=1;y=2/3?z", "x%3D1%3By%3D2%2F3%3Fz"},
                 {"caf\xe9 100%", "caf%E9+100%25"},
                 {"$-_.!*'(),", "$-_.!*'(),"},
                 {"tab\there", "tab%09here"},
                 {"+plus+", "%2Bplus%2B"}};
    for (const auto &c : cases) {
        EXPECT_EQ(take(ZUURLEncode(c.text)), c.encoded) << c.text;
        EXPECT_EQ(take(ZUURLDecode(c.encoded)), c.text) << c.encoded;
    }
    // Null input yields an allocated or empty text rather than null; take() would otherwise return
    // "<null>" here.
    EXPECT_EQ(take(ZUURLEncode(nullptr)), "");
    EXPECT_EQ(take(ZUURLDecode(nullptr)), "");
}

// A broken escape disappears together with the characters already examined. In "a%zzb" the first z
// is no hex digit, so "%z" goes and "azb" remains; in "a%4zb" the second digit is wrong, so "%4z"
// goes and "ab" remains. By the same rule "%%41" loses "%%" and the "41" stays as plain text.
TEST_F(UtilMisc, UrlDecodingAcceptsBothCasesAndDropsMalformedEscapes) {
    struct {
        const char *in, *out;
    } cases[] = {{"%2f%2F", "//"},  {"%e9", "\xe9"}, {"a%", "a"},      {"a%4", "a"},
                 {"a%zzb", "azb"},  {"a%4zb", "ab"}, {"%%41", "41"},    {"x+y", "x y"}};
    for (const auto &c : cases) EXPECT_EQ(take(ZUURLDecode(c.in)), c.out) << c.in;
    // Unlike the narrow call, which writes é as %E9, the wide one gives two escapes for it. Both
    // wide results are released with cp_freeW, as take() handles narrow text only.
    TBWChar *w = ZUURLEncodeW(u"\u00e9 \u4e2d");
    EXPECT_EQ(std::u16string(w), u"%C3%A9+%E4%B8%AD"); // the UTF-8 bytes, as quote_plus does
    TBWChar *back = ZUURLDecodeW(w);
    EXPECT_EQ(std::u16string(back), u"\u00e9 \u4e2d");
    cp_freeW(w);
    cp_freeW(back);
}

// These predicates return 0 for yes and -1 for no, so their results must not be used as booleans.
TEST_F(UtilMisc, FormTypesAndExtensions) {
    // Parameters after the semicolon do not take part in the comparison.
    EXPECT_EQ(ZUIsXFDLMIMEType("application/vnd.xfdl; content-encoding=\"base64-gzip\""), 0);
    EXPECT_EQ(ZUIsXFDLMIMEType("application/x-xfdl"), 0);
    EXPECT_EQ(ZUIsXFDLMIMEType("application/vnd.ufdl"), -1);
    EXPECT_EQ(ZUIsUFDLMIMEType("application/vnd.ufdl"), 0);
    EXPECT_EQ(ZUIsFormMIMEType("application/vexo_form"), 0);
    EXPECT_EQ(ZUIsFormMIMEType("text/xml"), -1);
    EXPECT_EQ(ZUIsFormMIMEType(nullptr), -1);
    // Case is ignored, and a text without a point is taken as the extension itself.
    EXPECT_EQ(ZUIsFormExtension("XFD"), 0);
    EXPECT_EQ(ZUIsFormExtension("form.frm"), 0);
    EXPECT_EQ(ZUIsFormExtension("form.v2.xfdl"), -1); // the text after the first point counts
    char **list = nullptr;
    int32_t n = 0;
    ASSERT_EQ(ZUGetFormExtensions(&list, &n), 0);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(list[0], "xfdl");
    // The list is released with the count it came with, before list and n are filled again by the
    // next call.
    cp_freelistA(&list, n);
    ASSERT_EQ(ZUGetFormMIMETypes(&list, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(list[1], "application/x-xfdl");
    cp_freelistA(&list, n);
    char *one = nullptr;
    ASSERT_EQ(ZUGetDefaultFormMIMEType(&one), 0);
    EXPECT_EQ(take(one), "application/vnd.xfdl");
    ASSERT_EQ(ZUGetDefaultFormExtension(&one), 0);
    EXPECT_EQ(take(one), "xfdl");
}

TEST_F(UtilMisc, ByteOrderAndSwaps) {
    // The expectation is worked out on the running machine: the byte at the lowest address of the
    // value 1 is 1 only on a little-endian processor, and there ZUIntelByteOrder must return 0.
    uint32_t probe = 1;
    unsigned char low;
    std::memcpy(&low, &probe, 1);
    EXPECT_EQ(ZUIntelByteOrder(), low == 1 ? 0 : -1);
    EXPECT_EQ(ZUSwapLongByteOrder(0x01020304u), 0x04030201u);
    EXPECT_EQ(ZUSwapShortByteOrder(0x1234), 0x3412);
}

TEST_F(UtilMisc, TimeOfDayHasMicroseconds) {
    ZUTimeval a{}, b{};
    struct timeval ref {};
    // Sub-second values differ between readings taken apart in time; seconds agree with
    // the system clock.
    ASSERT_EQ(ZUGettimeofday(&a), 0);
    // The reference clock is read after a, so the second may have turned over in between; that is
    // why the comparison below allows a difference of 1.
    gettimeofday(&ref, nullptr);
    usleep(1500);
    ASSERT_EQ(ZUGettimeofday(&b), 0);
    EXPECT_LE(a.microseconds, 999999u);
    EXPECT_NEAR(static_cast<double>(a.seconds), static_cast<double>(ref.tv_sec), 1.0);
    // Seconds are widened to 64 bits before the multiplication, since a present-day count of
    // seconds times 1000000 does not fit in 32 bits.
    uint64_t ta = uint64_t(a.seconds) * 1000000 + a.microseconds, tb = uint64_t(b.seconds) * 1000000 + b.microseconds;
    EXPECT_GE(tb - ta, 1500u);
    // A null target is accepted and reported as success.
    EXPECT_EQ(ZUGettimeofday(nullptr), 0);
}

TEST_F(UtilMisc, GetoptScansOptionsAndValues) {
    // ZUGetopt takes a char **, so the arguments are writable arrays rather than string literals.
    char prog[] = "prog", a[] = "-a", file[] = "file", b[] = "-b", x[] = "-x", c[] = "-c", dd[] = "--";
    {
        // The scan position is kept between calls to ZUGetopt, so each new argument vector needs a
        // reset first, or the scan would go on from where the last one stopped.
        ZUResetGetopt();
        char *argv[] = {prog, a, file, b};
        // "file" is no option and does not end the scan: the second call steps over it and still
        // finds -b. Only the third call returns -1.
        EXPECT_EQ(ZUGetopt(4, argv, "ab"), 'a');
        EXPECT_EQ(ZUGetopt(4, argv, "ab"), 'b');
        EXPECT_EQ(ZUGetopt(4, argv, "ab"), -1);
    }
    {
        ZUResetGetopt();
        char *argv[] = {prog, x, c, dd, a};
        EXPECT_EQ(ZUGetopt(5, argv, "ac:"), '?'); // unknown letter
        EXPECT_EQ(ZUGetopt(5, argv, "ac:"), '?'); // value missing: next looks like an option
        EXPECT_EQ(ZUGetopt(5, argv, "ac:"), -1);  // "--" ends the options
    }
    // Leaves no scan position behind for later users of ZUGetopt in this process.
    ZUResetGetopt();
}

TEST_F(UtilMisc, AddEscapesPerKind) {
    // The kinds differ mainly in which characters they touch. Kind 5 leaves '/', '?' and '@' alone
    // while kind 6 codes them; kind 8 codes ';' but keeps ':' and '@'. Kind 1 writes a space as
    // '+', kind 7 as %20. Kind 4 writes a high byte as "\x" with three hex digits, so 0xE9 becomes
    // \x0E9.
    struct {
        int32_t kind;
        const char *in, *out;
    } cases[] = {{3, "<a&'b'>", "&lt;a&amp;&apos;b&apos;&gt;"},
                 {3, "\"\t\xc3\xa9", "&quot;&#x09;&#xE9;"}, // one reference per UTF-8 character
                 {4, "\t?", "\\t\\?"},
                 {4, "\xe9\"\\'\n\r", "\\x0E9\\\"\\\\\\'\\n\\r"},
                 {2, "a?", "a\\?"},
                 {7, "; x", ";%20x"},
                 {1, "; x", "%3B+x"},
                 {5, "a/b?c@d~", "a/b?c@d~"},
                 {6, "a/b?c@d", "a%2Fb%3Fc%40d"},
                 {8, ";:@", "%3B:@"}};
    for (const auto &c : cases) {
        char *out = nullptr;
        ASSERT_EQ(APIUtilsAddEscapes(c.in, c.kind, &out), 0) << c.kind;
        EXPECT_EQ(take(out), c.out) << c.kind << " " << c.in;
        // Kinds 1 and 7 are checked in the forward direction only; removal for kind 1 has a case
        // in the next test.
        if (c.kind == 1 || c.kind == 7) continue;
        // What is escaped comes back through the matching removal.
        char *esc = nullptr, *back = nullptr;
        // The text is escaped a second time because take() has already released the first result.
        ASSERT_EQ(APIUtilsAddEscapes(c.in, c.kind, &esc), 0);
        ASSERT_EQ(APIUtilsRemoveEscapes(esc, c.kind, &back), 0) << esc;
        EXPECT_EQ(take(back), c.in) << c.kind;
        cp_freeA(esc);
    }
    // The value 1 is a marker that is never dereferenced. It shows that an unknown kind still sets
    // the output to null.
    char *out = reinterpret_cast<char *>(1);
    EXPECT_EQ(APIUtilsAddEscapes("x", 9, &out), -1);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].message, 1851);
}

TEST_F(UtilMisc, RemoveEscapesPerKindAndItsFaults) {
    // A null out marks a failing case, and message then holds the expected error number. For
    // references the upper bound is 0x10FFFF, or 1114111 in decimal: one more fails with 1860, as
    // does the surrogate 0xD800, which has no UTF-8 form. Kind 4 reads exactly three hex digits:
    // "\x041" is 0x41, or 'A', while "\x141" exceeds one byte and fails with 1800. A backslash
    // before another character is dropped, but a single one at the end stays.
    struct {
        int32_t kind;
        const char *in, *out;
        int32_t message;
    } cases[] = {{3, "&#65;&#x42;", "AB", 0},
                 // References name code points; the result is their UTF-8.
                 {3, "&#321;", "\xC5\x81", 0},
                 {3, "&#x4a;&#x4A;", "JJ", 0},
                 {3, "&#x10FFFF;", "\xF4\x8F\xBF\xBF", 0},
                 {3, "&#1114111;", "\xF4\x8F\xBF\xBF", 0},
                 {3, "x&lt;&gt;&amp;&apos;&quot;", "x<>&'\"", 0},
                 {3, "&#x4G;", nullptr, 1856},
                 {3, "&nbsp;", nullptr, 1856},
                 {3, "&#x4", nullptr, 1856},
                 {3, "&#x110000;", nullptr, 1860},
                 {3, "&#1114112;", nullptr, 1860},
                 {3, "&#xD800;", nullptr, 1860},
                 {3, "&#x0000041;", nullptr, 1860},
                 {3, "&#12345678;", nullptr, 1860},
                 {3, "&#x41", nullptr, 1860},
                 {4, "\\x041", "A", 0},
                 {4, "\\x04a", "J", 0},
                 {4, "\\x0a1", "\xA1", 0},
                 {4, "\\x141", nullptr, 1800},
                 {4, "\\x0g1", nullptr, 1800},
                 {4, "\\x", nullptr, 1800},
                 {4, "\\q\\\\end\\", "q\\end\\", 0},
                 {1, "a+b%3b", "a b;", 0},
                 {6, "%41", "A", 0},
                 {5, "a+b%2b%2B", "a+b++", 0}, // the URI kinds decode "%HH" only
                 {8, "100%", "100%", 0},
                 {0, "x", nullptr, 1851}};
    for (const auto &c : cases) {
        // The sink only appends, so without clearing here the check for one record would also
        // count those of earlier cases.
        g_records.clear();
        char *out = nullptr;
        int16_t st = APIUtilsRemoveEscapes(c.in, c.kind, &out);
        if (c.out) {
            ASSERT_EQ(st, 0) << c.in;
            EXPECT_EQ(take(out), c.out) << c.in;
            continue;
        }
        EXPECT_EQ(st, -1) << c.in;
        EXPECT_EQ(out, nullptr);
        ASSERT_EQ(g_records.size(), 1u) << c.in;
        EXPECT_EQ(g_records[0].message, c.message) << c.in;
        // For malformed text the record carries the whole input as its extra; the unknown-kind
        // message is left out of that check.
        if (c.message != 1851) {
            EXPECT_EQ(g_records[0].extra, c.in);
        }
    }
}

// Gives repeatable bytes for the table below. The first three are 11, 48 and 85 (0x0B, 0x30,
// 0x55), which code to "CzBV". As 37 is odd, all 256 byte values occur before the pattern repeats.
std::vector<unsigned char> sample(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 37 + 11) & 255);
    return v;
}

// Expected texts from base64.b64encode of the same bytes ((i * 37 + 11) & 255).
const struct {
    // The sizes cover empty input and both kinds of padding. 45 bytes give 60 characters and stay
    // on one line, while 46 give 64 and need a break. Texts are stored without line feeds. The
    // file test picks the 100-byte entry by index 8, so new rows belong after it.
    size_t n;
    const char *b64;
} kBase64[] = {
    {0, ""},
    {1, "Cw=="},
    {2, "CzA="},
    {3, "CzBV"},
    {5, "CzBVep8="},
    {45, "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJn"},
    {46, "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjA=="},
    {47, "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLE="},
    {100, "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02f4jSG2St9wBJktwlbrfBClOc5i94gcsUXabwOUKL1R5nsPoDTJXfKHG6xA1Wg=="},
};

// Puts a line feed before characters 61, 122 and so on. The test for a nonzero i prevents one at
// the start, and none is added at the end, even when the last line is full.
std::string broken_every_61(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i && i % 61 == 0) out += '\n';
        out += s[i];
    }
    return out;
}

TEST_F(UtilMisc, Base64InMemoryMatchesTheStandardCoding) {
    for (const auto &c : kBase64) {
        std::vector<unsigned char> data = sample(c.n);
        char *text = nullptr;
        int32_t len = -1;
        // The reported length counts the line feeds but no terminator. With n = 0 the call must
        // succeed although data() of an empty vector may be null.
        ASSERT_EQ(B64EncodeFromMemory(data.data(), static_cast<int32_t>(c.n), &text, &len), 0);
        std::string expected = broken_every_61(c.b64);
        EXPECT_EQ(len, static_cast<int32_t>(expected.size()));
        EXPECT_EQ(take(text), expected) << c.n;
        unsigned char *bytes = nullptr;
        int32_t got = -1;
        // A length of -1 makes the decoder read to the end of the string. The line feeds in the
        // input must not reach the output.
        ASSERT_EQ(B64DecodeFromMemory(expected.c_str(), -1, &bytes, &got), 0);
        EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + got), data) << c.n;
        // Decoded bytes are released with zt_free, whereas the encoded text goes through cp_freeA
        // in take().
        zt_free(bytes);
    }
    // 46 bytes: a line of 61 characters, a line feed and 3 more.
    char *text = nullptr;
    std::vector<unsigned char> d = sample(46);
    // The length output is optional and may be null.
    ASSERT_EQ(B64EncodeFromMemory(d.data(), 46, &text, nullptr), 0);
    std::string s = take(text);
    EXPECT_EQ(s.find('\n'), 61u);
    EXPECT_EQ(s.size(), 65u);
}

TEST_F(UtilMisc, Base64DecodingEdges) {
    // Padding ends a group, not the input: "QQ==QUI=" gives "A" and then "AB". An unfinished group
    // such as "QU" adds nothing and is no error. With a length of 4 only the first "QUJD" is read.
    // '=' as the first or second character of a group fails.
    struct {
        const char *text;
        int32_t length;
        const char *bytes;
        int16_t status;
    } cases[] = {{"QUJD", -1, "ABC", 0},      {"QUI=", -1, "AB", 0},       {"QQ==QUI=", -1, "AAB", 0},
                 {"QU", -1, "", 0},           {" Q U\nJ D\t", -1, "ABC", 0}, {"QUJDQUJD", 4, "ABC", 0},
                 {"=UJD", -1, nullptr, -1},   {"Q=JD", -1, nullptr, -1}};
    for (const auto &c : cases) {
        g_records.clear();
        unsigned char *buf = nullptr;
        int32_t len = -1;
        EXPECT_EQ(B64DecodeFromMemory(c.text, c.length, &buf, &len), c.status) << c.text;
        if (c.status == 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), static_cast<size_t>(len)), c.bytes) << c.text;
            zt_free(buf);
        } else {
            EXPECT_EQ(buf, nullptr);
            ASSERT_EQ(g_records.size(), 1u);
            EXPECT_EQ(g_records[0].message, 13021);
        }
    }
}

TEST_F(UtilMisc, Base64FileToFileRoundTrip) {
    namespace fs = std::filesystem;
    // The process id keeps test processes that run at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("tb_b64_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<unsigned char> data = sample(100);
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the encoder opens the file.
        std::ofstream(dir / "in.bin", std::ios::binary).write(reinterpret_cast<const char *>(data.data()), 100);
    }
    ASSERT_EQ(B64EncodeFromFile((dir / "in.bin").c_str(), (dir / "out.txt").c_str()), 0);
    std::ifstream t(dir / "out.txt", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(t)), {});
    // Unlike the in-memory form, the file ends with a line feed: 136 characters, two breaks and
    // the final one make 139.
    EXPECT_EQ(text, broken_every_61(kBase64[8].b64) + "\n");
    ASSERT_EQ(B64DecodeFromFile((dir / "out.txt").c_str(), (dir / "back.bin").c_str()), 0);
    std::ifstream b(dir / "back.bin", std::ios::binary);
    std::string back((std::istreambuf_iterator<char>(b)), {});
    EXPECT_EQ(std::vector<unsigned char>(back.begin(), back.end()), data);
    EXPECT_EQ(B64EncodeFromFile((dir / "missing").c_str(), (dir / "x").c_str()), -1);
    ASSERT_FALSE(g_records.empty());
    // Only the last record is compared, so the test does not fix how many are reported.
    EXPECT_EQ(g_records.back().message, 13020);
    fs::remove_all(dir);
}

} // namespace
