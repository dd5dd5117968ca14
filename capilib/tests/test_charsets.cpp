// Conversions with a named character set, converters, display names and font
// character sets. The byte sequences and their characters are fixed by the encodings'
// standards; the expected values were prepared with Python 3's codecs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "charp/charsets_internal.h"
#include "capiruntime/report.h"
#include "report_capture.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"

namespace {

using tbtest::g_records;
// Exercises the functions that take a character set by name: display names, converters, font
// values and the text conversions themselves. Most checks run through both the narrow and the wide
// form of a call, with wide_of widening the name so that one table serves both. The helpers
// bytes_to_wide and wide_to_bytes make a conversion, copy the result and free the library's
// buffer. Errors are judged through g_records, which a test expects to hold nothing but the
// reports of its own calls, in call order, so counts and indexes start from zero in every test.
class CharSets : public tbtest::ReportCapture {};

// Copies each byte into one UTF-16 unit without decoding, which is right only for ASCII names such
// as those in the tables. The cast to unsigned char stops a byte above 0x7F from being
// sign-extended to 0xFFxx where char is signed.
std::u16string wide_of(const char *name) {
    std::u16string w;
    for (const char *p = name; *p; ++p) w.push_back(static_cast<unsigned char>(*p));
    return w;
}

// Passes the length explicitly, so the input may hold zero bytes, but reads the result only up to
// its first zero unit. A null result becomes "<null>", so it cannot pass for an empty string. The
// status is checked with EXPECT because gtest's ASSERT macros work only in functions that return
// void.
std::u16string bytes_to_wide(const std::string &bytes, const char *set) {
    TBWChar *w = nullptr;
    EXPECT_EQ(cp_convertAToWWithCharSetEx(bytes.data(), static_cast<int32_t>(bytes.size()), set, &w), 0) << set;
    std::u16string r = w ? std::u16string(w) : std::u16string(u"<null>");
    cp_freeW(w);
    return r;
}

// The reverse of bytes_to_wide, but the text is passed zero-terminated, so it must hold no zero
// unit. The set name has to be widened because this function takes it as wide text.
std::string wide_to_bytes(const std::u16string &text, const char *set) {
    char *a = nullptr;
    EXPECT_EQ(cp_convertWToAWithCharSet(text.c_str(), wide_of(set).c_str(), &a), 0) << set;
    std::string r = a ? std::string(a) : std::string("<null>");
    cp_freeA(a);
    return r;
}

// ---- names ----

TEST_F(CharSets, NamesAreFoundInAnyCase) {
    struct Case {
        const char *name, *display;
    };
    // A display name is accepted as a lookup name too, as "Western European (windows)" shows. Case
    // is ignored but punctuation is not: folding '-' and '_' together would merge the two Hebrew
    // entries.
    const Case cases[] = {
        {"utf-8", "Unicode (UTF-8)"},
        {"Iso-8859-1", "Western European (ISO)"},
        {"us-ascii", "US ASCII"},
        {"Western European (windows)", "Western European (Windows)"},
        {"ansi", "Western European (Windows)"},
        {"iso-8859-8-i", "Hebrew (ISO-Logical)"},     // these two differ only in '-'/'_'
        {"ISO_8859-8-I", "Hebrew (Windows)"},
        {"_iso-2022-jp$sio", "Japanese (JIS-Allow 1 byte Kana - SO/SI)"},
        {"_ISO-2022-JP", "Japanese (JIS-Allow 1 byte Kana)"},
        {"x-x-big5", "Chinese Traditional (Big5)"},
        {"Arabic (ASMO 708)", "Arabic (ASMO 708)"},    // first name of the table
        {"symbol", "Symbol"},
        {"Ks_c_5601_1987", "Korean"},
    };
    for (const auto &c : cases) {
        char *a = nullptr;
        ASSERT_EQ(cp_getDisplayCharSetA(c.name, &a), 0);
        ASSERT_NE(a, nullptr) << c.name;
        EXPECT_STREQ(a, c.display);
        cp_freeA(a);

        // The wide form must find the same entry, and its result is a separate allocation released
        // with cp_freeW.
        TBWChar *w = nullptr;
        ASSERT_EQ(cp_getDisplayCharSetW(wide_of(c.name).c_str(), &w), 0);
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_EQ(std::u16string(w), wide_of(c.display));
        cp_freeW(w);
    }
    EXPECT_TRUE(g_records.empty());
}

TEST_F(CharSets, UnknownNamesHaveNoDisplayName) {
    // Near misses: a name with one character too many, one cut short, one with the wrong
    // separator. "0" sorts before the letters in ASCII and "~" after them, so a search by order is
    // also tried outside the range of letters.
    for (const char *name : {"klingon", "", "UTF-88", "UTF-", "utf_8", "0", "~", "Z"}) {
        // The output starts as a non-null dummy that is never dereferenced. Finding null
        // afterwards proves that the call wrote it, since an unknown name counts as success and
        // the return value tells nothing.
        char *a = reinterpret_cast<char *>(1);
        EXPECT_EQ(cp_getDisplayCharSetA(name, &a), 0);
        EXPECT_EQ(a, nullptr) << name;
        TBWChar *w = reinterpret_cast<TBWChar *>(1);
        EXPECT_EQ(cp_getDisplayCharSetW(wide_of(name).c_str(), &w), 0);
        EXPECT_EQ(w, nullptr) << name;
    }
    // A wide name with a unit whose low byte looks like ASCII is not that name.
    TBWChar *w = reinterpret_cast<TBWChar *>(1);
    // U+0155 has the low byte 0x55, which is 'U'. A lookup that cut each unit down to a byte would
    // read this as "UTF-8" and wrongly find it.
    EXPECT_EQ(cp_getDisplayCharSetW(u"\u0155TF-8", &w), 0);
    EXPECT_EQ(w, nullptr);
    EXPECT_TRUE(g_records.empty());
}

TEST_F(CharSets, LookupOfAMissingNameMeansWesternWindows) {
    // Starts at -2 because -1 is itself a result, the one for an unknown name.
    int32_t record = -2;
    // The cast selects the narrow overload; a bare nullptr would fit the wide one equally well. A
    // null name gives record 44, whereas an unknown name gives -1, and both return 0, so a caller
    // has to look at the record.
    EXPECT_EQ(tb::capi::cp_findCharSetOffset(static_cast<const char *>(nullptr), &record), 0);
    EXPECT_EQ(record, 44);
    EXPECT_EQ(tb::capi::cp_findCharSetOffset(u"unicode", &record), 0);
    EXPECT_EQ(record, 37);
    EXPECT_EQ(tb::capi::cp_findCharSetOffset("nope", &record), 0);
    EXPECT_EQ(record, -1);
    // A missing output address is the one failure here, and it accounts for the single report
    // checked below.
    EXPECT_EQ(tb::capi::cp_findCharSetOffset("UTF-8", nullptr), -1);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].location, 3532);
    EXPECT_EQ(g_records[0].message, 107);
}

TEST_F(CharSets, DisplayListIsAnsiAndSymbol) {
    char **list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(cp_getDisplayCharSetListA(&list, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[0], "ANSI");
    EXPECT_STREQ(list[1], "Symbol");
    // The strings and the array are separate allocations. The strings go first because they are
    // reached through the array, which is then released with zt_free rather than cp_freeA.
    cp_freeA(list[0]);
    cp_freeA(list[1]);
    zt_free(list);

    TBWChar **wlist = nullptr;
    ASSERT_EQ(cp_getDisplayCharSetListW(&wlist, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::u16string(wlist[0]), u"ANSI");
    EXPECT_EQ(std::u16string(wlist[1]), u"Symbol");
    cp_freeW(wlist[0]);
    cp_freeW(wlist[1]);
    zt_free(wlist);

    // Either missing output makes the call fail. The narrow and wide forms report under different
    // locations, 3534 and 3533.
    EXPECT_EQ(cp_getDisplayCharSetList(nullptr, &count), -1);
    EXPECT_EQ(cp_getDisplayCharSetListW(&wlist, nullptr), -1);
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(g_records[0].location, 3534);
    EXPECT_EQ(g_records[1].location, 3533);
}

// ---- converters ----

TEST_F(CharSets, ConverterIsTheCodePageOfTheNamedSet) {
    struct Case {
        const char *first, *second;
        // Compared as a plain number, since the converter is the code page itself. Zero is
        // therefore a valid result and no sign of failure.
        CPCharSetConverter converter;
    };
    // The second set decides unless it is UTF-16, in which case the first one does. So "KOI8-R"
    // with "Latin1" gives 28591 and not 20866, while "UTF-8" with "Unicode" falls back to the
    // first set's 65001.
    const Case cases[] = {
        {"Unicode", "ISO-8859-1", 28591},
        {"Unicode", "UTF-16", 0},        // both sides Unicode: no conversion
        {"utf-16", "UNICODE", 0},
        {"UTF-8", "Unicode", 65001},     // the first set's code page when the second is Unicode
        {"Unicode", "UTF-8", 65001},
        {"Unicode", "Shift_JIS", 932},
        {"Unicode", "koi8-r", 20866},
        {"Unicode", "UnicodeFFFE", 1201},
        {"Unicode", "Symbol", 42},
        {"Unicode", "Europa", 1252},     // not available here: its fallback
        {"KOI8-R", "Latin1", 28591},     // neither Unicode: the second set's
    };
    for (const auto &c : cases) {
        // No row expects 7, so a call that returned 0 without writing its output would be noticed.
        CPCharSetConverter a = 7, w = 7;
        EXPECT_EQ(cp_openCharSetConverter(c.first, c.second, &a), 0);
        EXPECT_EQ(a, c.converter) << c.first << " / " << c.second;
        EXPECT_EQ(cp_openCharSetConverterW(wide_of(c.first).c_str(), wide_of(c.second).c_str(), &w), 0);
        EXPECT_EQ(w, c.converter) << c.first << " / " << c.second;
        // Closing must also succeed for converter 0, which the rows with Unicode on both sides
        // produce.
        EXPECT_EQ(cp_closeCharSetConverter(a), 0);
    }
    EXPECT_TRUE(g_records.empty());
}

TEST_F(CharSets, UnknownSetIsReportedWithItsName) {
    CPCharSetConverter converter = 7;
    EXPECT_EQ(cp_openCharSetConverterA("Unicode", "bogus", &converter), -1);
    // The unknown name is in first place here, and the report has to name that one rather than the
    // valid second set.
    EXPECT_EQ(cp_openCharSetConverterA("bogus-first", "UTF-8", &converter), -1);
    EXPECT_EQ(cp_openCharSetConverterW(u"Unicode", u"bogus", &converter), -1);
    // A failed open leaves the caller's variable as it was.
    EXPECT_EQ(converter, 7u);
    ASSERT_EQ(g_records.size(), 3u);
    for (const auto &r : g_records) {
        EXPECT_EQ(r.kind, 8);
        EXPECT_EQ(r.cause, 0);
        EXPECT_EQ(r.message, 3543);
    }
    EXPECT_EQ(g_records[0].location, 3530);
    EXPECT_EQ(g_records[0].extra, "bogus");
    EXPECT_EQ(g_records[1].extra, "bogus-first");
    // The wide form reports from its own location and does not attach the name, so there is no
    // extra text to compare.
    EXPECT_EQ(g_records[2].location, 3535);
    EXPECT_FALSE(g_records[2].hasExtra);
}

TEST_F(CharSets, OpeningNeedsAllArguments) {
    CPCharSetConverter converter = 0;
    // A null name is an error here, although cp_findCharSetOffset resolves one to a record. The
    // report carries message 107, not the 3543 of an unknown name.
    EXPECT_EQ(cp_openCharSetConverterA(nullptr, "UTF-8", &converter), -1);
    EXPECT_EQ(cp_openCharSetConverterA("Unicode", nullptr, &converter), -1);
    EXPECT_EQ(cp_openCharSetConverterW(u"Unicode", u"UTF-8", nullptr), -1);
    ASSERT_EQ(g_records.size(), 3u);
    EXPECT_EQ(g_records[0].message, 107);
    EXPECT_EQ(g_records[1].location, 3530);
    EXPECT_EQ(g_records[2].location, 3535);
}

// ---- font character sets ----

TEST_F(CharSets, FontCharSetFollowsTheScript) {
    struct Case {
        const char *name;
        int32_t font;
    };
    // Sets of one script share a value: Shift_JIS and EUC-JP both give 128. UTF-8 and UTF-16 give
    // 0, as the Western sets do, so 0 must not be read as "not found".
    const Case cases[] = {
        {"Symbol", 2}, {"sYmBoL", 2},       {"ISO-8859-1", 0},  {"windows-1252", 0},
        {"UTF-16", 0}, {"UTF-8", 0},        {"Europa", 0},      {"Shift_JIS", 128},
        {"EUC-JP", 128}, {"KS_C_5601", 129}, {"GB2312", 134},   {"Big5", 136},
        {"Greek", 161}, {"Windows-1254", 162}, {"Windows-1258", 163}, {"Hebrew", 177},
        {"arabic", 178}, {"Latin4", 186},   {"KOI8-R", 204},    {"TIS-620", 222},
        {"Latin2", 238},
    };
    for (const auto &c : cases) {
        // No row expects -5, so an output left unwritten shows up as a mismatch.
        int32_t a = -5, w = -5;
        EXPECT_EQ(cp_getCreateFontCharSet(c.name, &a), 0);
        EXPECT_EQ(a, c.font) << c.name;
        EXPECT_EQ(cp_getCreateFontCharSetW(wide_of(c.name).c_str(), &w), 0);
        EXPECT_EQ(w, c.font) << c.name;
    }
    EXPECT_TRUE(g_records.empty());
}

TEST_F(CharSets, FontCharSetOfAnUnknownNameReportsBothFailures) {
    int32_t font = 99;
    EXPECT_EQ(cp_getCreateFontCharSetA("bogus", &font), -1);
    // The output keeps its earlier value on failure, so callers must test the return value.
    EXPECT_EQ(font, 99);
    // One failed call leaves two reports, the inner one first: the name lookup's own error, then
    // the outer function's report of kind 32, whose cause is the -1 it got back.
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(g_records[0].message, 3543);
    EXPECT_EQ(g_records[1].kind, 32);
    EXPECT_EQ(g_records[1].message, 118);
    EXPECT_EQ(g_records[1].cause, -1);
    EXPECT_EQ(g_records[1].location, 3536);

    // Emptied so that the wide call's reports are again numbered from 0.
    g_records.clear();
    EXPECT_EQ(cp_getCreateFontCharSetW(u"bogus", &font), -1);
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(g_records[1].location, 3537);
}

// ---- conversions ----

struct Sample {
    // Rows are used in both directions, so bytes and text must be exact inverses, with no
    // replacement characters. Neither may hold a zero, because both are built from literals and
    // read back as zero-terminated strings.
    const char *set;
    std::string bytes;
    std::u16string text;
};

// Each pair converts both ways.
const Sample kSamples[] = {
    {"windows-1252", "\x80", u"\u20AC"},
    {"ISO-8859-1", "caf\xE9", u"caf\u00E9"},
    {"Latin9", "\xA4", u"\u20AC"},
    {"KOI8-R", "\xD2\xD5", u"\u0440\u0443"},
    {"KOI8-U", "\xA4", u"\u0454"},
    {"Windows-1251", "\xC0", u"\u0410"},
    {"CP866", "\x80", u"\u0410"},
    {"CP852", "\xA5", u"\u0105"},
    {"ISO-8859-2", "\xB1", u"\u0105"},
    {"ISO-8859-7", "\xE1", u"\u03B1"},
    {"ISO-8859-8", "\xE0", u"\u05D0"},
    {"Windows-1258", "\xC3", u"\u0102"},
    {"Windows-874", "\xA1", u"\u0E01"},
    {"Shift_JIS", "\x82\xA0", u"\u3042"},
    {"EUC-JP", "\xA4\xA2", u"\u3042"},
    {"ISO-2022-JP", "\x1B$B$\"\x1B(BA", u"\u3042A"},  // shifts back before the end
    {"Big5", "\xA4\xA4", u"\u4E2D"},
    {"GB2312", "\xD6\xD0", u"\u4E2D"},
    {"EUC-KR", "\xB0\xA1", u"\uAC00"},
    {"KS_C_5601-1987", "\xB0\xA1", u"\uAC00"},
    {"UTF-8", "\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u20AC\xD83D\xDE00"},
    {"UTF-7", "+AKM-", u"\u00A3"},
    {"us-ascii", "plain", u"plain"},
};

TEST_F(CharSets, BytesOfANamedSetToWide) {
    for (const auto &s : kSamples) EXPECT_EQ(bytes_to_wide(s.bytes, s.set), s.text) << s.set;
    EXPECT_TRUE(g_records.empty());
}

TEST_F(CharSets, WideToBytesOfANamedSet) {
    // Stricter than decoding: where a character could be written in several ways, the encoder must
    // choose exactly the bytes in the table, including the final shift back in ISO-2022-JP.
    for (const auto &s : kSamples) EXPECT_EQ(wide_to_bytes(s.text, s.set), s.bytes) << s.set;
    EXPECT_TRUE(g_records.empty());
}

TEST_F(CharSets, UnconvertibleTextIsReplacedNotLost) {
    // Only the bad byte is replaced, and the text after it still converts.
    EXPECT_EQ(bytes_to_wide("a\x80z", "US-ASCII"), u"a\uFFFDz");
    EXPECT_EQ(bytes_to_wide("a\x82", "Shift_JIS"), u"a\uFFFD");       // cut-off double byte
    // 0xC0 can never start a valid UTF-8 sequence, so it is replaced alone, and the 0x80 left over
    // is replaced as well.
    EXPECT_EQ(bytes_to_wide("\xC0\x80z", "UTF-8"), u"\uFFFD\uFFFDz");
    EXPECT_EQ(wide_to_bytes(u"x\u3042y", "ISO-8859-1"), "x?y");
    EXPECT_EQ(wide_to_bytes(u"\xD83D\xDE00!", "windows-1252"), "?!"); // one '?' per character
    EXPECT_EQ(wide_to_bytes(u"a\xD800", "windows-1252"), "a?");       // lone surrogate
    // U+00E9 does not exist in this set and becomes '?' while the output is still in ASCII. U+4E00
    // then needs the escape into the double-byte set, its two bytes "0l", and the escape back.
    EXPECT_EQ(wide_to_bytes(u"\u00E9\u4E00", "ISO-2022-JP"), "?\x1B$B0l\x1B(B");
    // Replacing characters is not an error: the calls return 0, which the helpers check, and
    // nothing is reported.
    EXPECT_TRUE(g_records.empty());
}

// Texts of many times the converter's steps, whose bytes give fewer units (UTF-8 of 2, 3
// and 4 bytes a character, one byte no character) or more bytes than units (a shifting
// set): every unit and byte, in order, and nothing more.
TEST_F(CharSets, LongTextsConvertWhole) {
    std::string utf8, ascii;
    std::u16string wide, wideValid;
    for (int i = 0; i < 40000; ++i) {
        // Each piece has 1+2+3+4+1 = 11 bytes and gives 1+1+1+2+1 = 6 units, hence the 440000
        // bytes and 240000 units expected for 40000 pieces.
        utf8 += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80";
        wide += u"a\u00E9\u20AC\xD83D\xDE00\uFFFD";
        wideValid += u"b\u3042";
    }
    for (int i = 0; i < 300000; ++i) ascii += static_cast<char>('a' + i % 26);
    const std::u16string decoded = bytes_to_wide(utf8, "UTF-8");
    // Sizes are compared before contents so that a lost or repeated part shows up as a plain
    // number.
    EXPECT_EQ(decoded.size(), size_t{240000});
    EXPECT_EQ(decoded, wide);
    const std::u16string plain = bytes_to_wide(ascii, "us-ascii");
    EXPECT_EQ(plain.size(), ascii.size());
    EXPECT_EQ(plain, std::u16string(ascii.begin(), ascii.end()));
    // U+FFFD is a character of its own and would encode as three bytes, not as the stray 0x80 it
    // came from. Putting 'z' on both sides keeps the text comparable and each piece at 11 bytes.
    std::u16string back = wide;
    for (char16_t &c : back)
        if (c == 0xFFFD) c = u'z';
    std::string expected = utf8;
    // Within a piece the 0x80 bytes lie at offsets 9 and 10. The one at 9 is followed by another
    // 0x80 and stays; the one at 10 is followed by the next piece's 'a' or by the end and becomes
    // 'z'.
    for (size_t at = expected.find('\x80'); at != std::string::npos; at = expected.find('\x80', at)) {
        // The lone 0x80 of each piece, the piece's last byte; the 4-byte character's
        // own 0x80 is its last but one.
        if (at + 1 == expected.size() || expected[at + 1] == 'a') expected[at] = 'z';
        // Steps past the byte just examined. Without it, a 0x80 that is kept would be found again
        // forever.
        ++at;
    }
    const std::string encoded = wide_to_bytes(back, "UTF-8");
    EXPECT_EQ(encoded.size(), size_t{440000});
    EXPECT_EQ(encoded, expected);
    std::string shifted;
    // Every kana is followed by an ASCII 'b' or the end, so the encoder shifts in and out each
    // time: 1+3+2+3 = 9 bytes for 2 units, 360000 in all.
    for (int i = 0; i < 40000; ++i) shifted += "b\x1B$B$\"\x1B(B";
    const std::string jis = wide_to_bytes(wideValid, "ISO-2022-JP");
    EXPECT_EQ(jis.size(), size_t{360000});
    EXPECT_EQ(jis, shifted);
    EXPECT_EQ(bytes_to_wide(shifted, "ISO-2022-JP"), wideValid);
    EXPECT_TRUE(g_records.empty());
}

TEST_F(CharSets, ExplicitLengthMayHoldAnyByte) {
    TBWChar *w = nullptr;
    ASSERT_EQ(cp_convertAToWWithCharSetEx("a\0b\xE9", 4, "latin1", &w), 0);
    // Five units are compared: the four converted ones and the terminator. The expected string
    // needs its explicit count because it would otherwise end at the embedded zero.
    EXPECT_EQ(std::u16string(w, w + 5), std::u16string(u"a\0b\u00E9\0", 5));
    cp_freeW(w);
    // Zero-terminated: the text ends at the first zero byte.
    ASSERT_EQ(cp_convertAToWWithCharSet("a\0b", "latin1", &w), 0);
    EXPECT_EQ(std::u16string(w), u"a");
    cp_freeW(w);
}

TEST_F(CharSets, SymbolMapsBytesToPrivateUseCharacters) {
    TBWChar *w = nullptr;
    // Each byte is added to 0xF000, so 'A' (0x41) becomes U+F041 and 0xB7 becomes U+F0B7.
    ASSERT_EQ(cp_convertAToWWithCharSet("A\xB7", "SYMBOL", &w), 0);
    EXPECT_EQ(std::u16string(w), u"\uF041\uF0B7");
    cp_freeW(w);
    // The way back keeps the low byte of any unit, even outside the private-use range: U+263A
    // gives 0x3A, a colon, and not the '?' that other sets use.
    EXPECT_EQ(wide_to_bytes(u"\uF041\uF0B7\u263A", "symbol"), "A\xB7:"); // low bytes only
}

TEST_F(CharSets, UnicodeSetCopiesUtf16Bytes) {
    // Wide text as bytes, deliberately placed at an odd address. Its units hold no zero
    // byte, so the narrow string ends with the text.
    alignas(2) char buffer[16] = {};
    // The last unit is U+DE0A on purpose: U+DE00 would contain a zero byte and end the narrow
    // string early. With its terminator the text takes 10 bytes, which fit behind the one-byte
    // offset.
    const char16_t text[] = u"\u4E2D\u20AC\xD83D\xDE0A";
    // Copied bytewise because a char16_t must not be stored through an odd address.
    std::memcpy(buffer + 1, text, sizeof text);

    TBWChar *w = nullptr;
    ASSERT_EQ(cp_convertAToWWithCharSet(buffer + 1, "UTF-16", &w), 0);
    EXPECT_EQ(std::u16string(w), text);
    cp_freeW(w);
    // With an explicit length the leftover byte is dropped silently; zero-terminated input turns
    // it into U+FFFD instead.
    ASSERT_EQ(cp_convertAToWWithCharSetEx(buffer + 1, 5, "unicode", &w), 0); // two units; odd byte dropped
    EXPECT_EQ(std::u16string(w), u"\u4E2D\u20AC");
    cp_freeW(w);
    // With a length the bytes may hold zero bytes (the 'A' here).
    const char16_t withZeroByte[] = u"A\u20AC";
    // In little-endian order the bytes are 41 00 AC 20. Read as zero-terminated text they would
    // end after the first one, so the length of 4 is essential.
    ASSERT_EQ(cp_convertAToWWithCharSetEx(reinterpret_cast<const char *>(withZeroByte), 4, "UTF-16", &w), 0);
    EXPECT_EQ(std::u16string(w), withZeroByte);
    cp_freeW(w);

    char *bytes = nullptr;
    ASSERT_EQ(cp_convertWToAWithCharSet(text, u"UTF-16", &bytes), 0);
    EXPECT_EQ(std::memcmp(bytes, text, sizeof text), 0);  // zero unit included
    cp_freeA(bytes);

    // Big-endian UTF-16 is converted, not copied.
    EXPECT_EQ(bytes_to_wide(std::string("\0A\x20\xAC", 4), "UnicodeFFFE"), u"A\u20AC");
}

// Zero-terminated text of the Unicode set ends at its first zero byte: the conversion
// never reads past the narrow string's terminator (each input lies in a block of exactly
// its length and terminator, so AddressSanitizer sees any read beyond), and an odd last
// byte becomes U+FFFD.
TEST_F(CharSets, UnicodeSetStopsAtTheNarrowTerminator) {
    struct Case {
        const char *bytes;
        // The values assume little-endian units: 'a' (0x61) and 'b' (0x62) combine to 0x6261.
        std::u16string wide;
    } cases[] = {
        {"", u""},
        {"a", u"\uFFFD"},
        {"ab", u"\u6261"},
        {"abc", u"\u6261\uFFFD"},
        {"abcd", u"\u6261\u6463"},
        {"\xAC\x20\x3D\xD8\x0A\xDE", u"\u20AC\xD83D\xDE0A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        const size_t n = std::strlen(c.bytes);
        // A fresh block per case, with no spare room after the terminator. Passing the literal
        // itself would not show a read just beyond it.
        char *exact = static_cast<char *>(std::malloc(n + 1));
        ASSERT_NE(exact, nullptr);
        std::memcpy(exact, c.bytes, n + 1);
        for (const char *set : {"UTF-16", "unicode"}) {
            TBWChar *w = nullptr;
            ASSERT_EQ(cp_convertAToWWithCharSet(exact, set, &w), 0);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(std::u16string(w), c.wide);
            cp_freeW(w);
            // A length of -1 means zero-terminated and must give the same result as the function
            // without a length.
            ASSERT_EQ(cp_convertAToWWithCharSetEx(exact, -1, set, &w), 0);
            EXPECT_EQ(std::u16string(w), c.wide);
            cp_freeW(w);
        }
        std::free(exact);
    }
    EXPECT_TRUE(g_records.empty());
}

TEST_F(CharSets, EmptyAndNullText) {
    // Empty text gives a new empty string; had the call returned null, the helper would answer
    // "<null>".
    EXPECT_EQ(bytes_to_wide("", "KOI8-R"), u"");
    EXPECT_EQ(wide_to_bytes(u"", "KOI8-R"), "");
    // No escape sequences may be written when there is no text to shift for.
    EXPECT_EQ(wide_to_bytes(u"", "ISO-2022-JP"), "");
    TBWChar *w = reinterpret_cast<TBWChar *>(1);
    char *a = reinterpret_cast<char *>(1);
    // Null text is no error: the output is set to null and the call succeeds, unlike the empty
    // string above.
    EXPECT_EQ(cp_convertAToWWithCharSet(nullptr, "UTF-8", &w), 0);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(cp_convertWToAWithCharSet(nullptr, u"UTF-8", &a), 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_TRUE(g_records.empty());
}

TEST_F(CharSets, ConversionWithAnUnknownSetFailsAsACall) {
    TBWChar *w = reinterpret_cast<TBWChar *>(1);
    EXPECT_EQ(cp_convertAToWWithCharSet("x", "bogus", &w), -1);
    // The output is cleared on failure, whereas a failed cp_openCharSetConverterA leaves its
    // output untouched.
    EXPECT_EQ(w, nullptr);
    char *a = reinterpret_cast<char *>(1);
    EXPECT_EQ(cp_convertWToAWithCharSet(u"x", u"bogus", &a), -1);
    EXPECT_EQ(a, nullptr);
    // Two reports per call: the converter could not be opened, then the conversion failed because
    // of it. The third comes from 3535, the wide opener's location, since this conversion takes
    // its set name as wide text.
    ASSERT_EQ(g_records.size(), 4u);
    EXPECT_EQ(g_records[0].message, 3543);
    EXPECT_EQ(g_records[0].extra, "bogus");
    EXPECT_EQ(g_records[1].kind, 32);
    EXPECT_EQ(g_records[1].location, 3529);
    EXPECT_EQ(g_records[2].location, 3535);
    EXPECT_EQ(g_records[3].kind, 32);
    EXPECT_EQ(g_records[3].location, 3531);
}

TEST_F(CharSets, BadLengthOrOutputIsInvalid) {
    TBWChar *w = nullptr;
    // The value -1 is accepted as "zero-terminated", which makes -2 the first length to be
    // refused.
    EXPECT_EQ(cp_convertAToWWithCharSetEx("x", -2, "UTF-8", &w), -1);
    EXPECT_EQ(cp_convertAToWWithCharSet("x", "UTF-8", nullptr), -1);
    EXPECT_EQ(cp_convertWToAWithCharSet(u"x", u"UTF-8", nullptr), -1);
    ASSERT_EQ(g_records.size(), 3u);
    EXPECT_EQ(g_records[0].location, 3529);
    EXPECT_EQ(g_records[2].location, 3531);
    for (const auto &r : g_records) EXPECT_EQ(r.message, 107);
}

} // namespace
