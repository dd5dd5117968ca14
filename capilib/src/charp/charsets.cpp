// Conversion between wide text and the byte text of a named character set, and the
// answers the viewer needs about character sets: the names it offers for display, the
// display name of a set and the font character set to ask for when creating a font.
//
// Character sets are known through a constant table of 46 records and 218 accepted
// names. A converter is a code page number: 0 when both sides are Unicode (UTF-16), 42
// for Symbol (each byte b stands for the private-use character U+F000 + b), otherwise a
// code page that iconv converts. Every table is constant, so every function may run in
// any number of threads at once.
#define TB_SOURCE "src/charp/charp_convert"

#include <iconv.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "charp/charsets_internal.h"
#include "platform/utf.h"
#include "capiruntime/report.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/tb_messages.h"

namespace {

// ---- the character-set table ----

struct CharSetRecord {
    const char16_t *display; // display name
    uint32_t codePage;
    uint32_t fallback;       // code page used when the platform lacks codePage
};

constexpr CharSetRecord kCharSets[] = {
    {u"Arabic (ASMO 708)", 708, 1256},
    {u"Arabic (DOS)", 720, 1256},
    {u"Arabic (ISO)", 28596, 1256},
    {u"Arabic (Windows)", 1256, 1256},
    {u"Baltic (ISO)", 28594, 1257},
    {u"Baltic (Windows)", 1257, 1257},
    {u"Central European (DOS)", 852, 1250},
    {u"Central European (ISO)", 28592, 1250},
    {u"Central European (Windows)", 1250, 1250},
    {u"Chinese Simplified (GB2312)", 936, 936},
    {u"Chinese Simplified (HZ)", 52936, 936},
    {u"Chinese Traditional (Big5)", 950, 950},
    {u"Cyrillic (DOS)", 866, 1251},
    {u"Cyrillic (ISO)", 28595, 1251},
    {u"Cyrillic (KOI8-R)", 20866, 1251},
    {u"Cyrillic (KOI8-U)", 21866, 1251},
    {u"Cyrillic (Windows)", 1251, 1251},
    {u"Europa", 29001, 1252},
    {u"Greek (ISO)", 28597, 1253},
    {u"Greek (Windows)", 1253, 1253},
    {u"Hebrew (DOS)", 862, 1255},
    {u"Hebrew (ISO-Logical)", 38598, 1255},
    {u"Hebrew (ISO-Visual)", 28598, 1255},
    {u"Hebrew (Windows)", 1255, 1255},
    {u"Japanese (EUC)", 51932, 932},
    {u"Japanese (JIS)", 50220, 932},
    {u"Japanese (JIS-Allow 1 byte Kana - SO/SI)", 50222, 932},
    {u"Japanese (JIS-Allow 1 byte Kana)", 50221, 932},
    {u"Japanese (Shift-JIS)", 932, 932},
    {u"Korean", 949, 949},
    {u"Korean (EUC)", 51949, 949},
    {u"Korean (ISO)", 50225, 949},
    {u"Latin 3 (ISO)", 28593, 1254},
    {u"Latin 9 (ISO)", 28605, 1252},
    {u"Thai (Windows)", 874, 874},
    {u"Turkish (ISO)", 28599, 1254},
    {u"Turkish (Windows)", 1254, 1254},
    {u"Unicode", 1200, 1200},
    {u"Unicode (Big-Endian)", 1201, 1200},
    {u"Unicode (UTF-7)", 65000, 1200},
    {u"Unicode (UTF-8)", 65001, 1200},
    {u"US ASCII", 20127, 1252},
    {u"Vietnamese (Windows)", 1258, 1258},
    {u"Western European (ISO)", 28591, 1252},
    {u"Western European (Windows)", 1252, 1252},
    {u"Symbol", 42, 42},
};
static_assert(std::size(kCharSets) == 46);

// A record is "the Unicode record" by its code page 1200 exactly: UTF-8, UTF-7 and
// big-endian UTF-16 need a conversion and are not.
constexpr uint32_t kUnicodeCodePage = 1200;
constexpr uint32_t kSymbolCodePage = 42;
constexpr int32_t kWesternWindowsRecord = 44; // what a missing name stands for

// Accepted names in upper case, each with its record. They are sorted by first-letter
// group (A to Z, then every other first character) and within a group by their bytes,
// so each group is one stretch of the table.
struct AcceptedName {
    const char *name;
    int16_t record;
};

constexpr AcceptedName kNames[] = {
    {"ANSI", 44},
    {"ANSI_X3.4-1968", 41},
    {"ANSI_X3.4-1986", 41},
    {"ARABIC", 2},
    {"ARABIC (ASMO 708)", 0},
    {"ARABIC (DOS)", 1},
    {"ARABIC (ISO)", 2},
    {"ARABIC (WINDOWS)", 3},
    {"ASCII", 41},
    {"ASMO-708", 0},
    {"BALTIC (ISO)", 4},
    {"BALTIC (WINDOWS)", 5},
    {"BIG5", 11},
    {"CENTRAL EUROPEAN (DOS)", 6},
    {"CENTRAL EUROPEAN (ISO)", 7},
    {"CENTRAL EUROPEAN (WINDOWS)", 8},
    {"CHINESE", 9},
    {"CHINESE SIMPLIFIED (GB2312)", 9},
    {"CHINESE SIMPLIFIED (HZ)", 10},
    {"CHINESE TRADITIONAL (BIG5)", 11},
    {"CN-BIG5", 11},
    {"CN-GB", 9},
    {"CP1256", 3},
    {"CP367", 41},
    {"CP819", 43},
    {"CP852", 6},
    {"CP866", 12},
    {"CSASCII", 41},
    {"CSBIG5", 11},
    {"CSEUCKR", 30},
    {"CSEUCPKDFMTJAPANESE", 24},
    {"CSGB2312", 9},
    {"CSGB231280", 9},
    {"CSISO2022JP", 27},
    {"CSISO2022KR", 31},
    {"CSISO58GB231280", 9},
    {"CSISOLATIN2", 7},
    {"CSISOLATIN4", 4},
    {"CSISOLATIN5", 35},
    {"CSISOLATINARABIC", 2},
    {"CSISOLATINCYRILLIC", 13},
    {"CSISOLATINGREEK", 18},
    {"CSISOLATINHEBREW", 22},
    {"CSKOI8R", 14},
    {"CSKSC56011987", 29},
    {"CSSHIFTJIS", 28},
    {"CSUNICODE11UTF7", 39},
    {"CSWINDOWS31J", 28},
    {"CYRILLIC", 13},
    {"CYRILLIC (DOS)", 12},
    {"CYRILLIC (ISO)", 13},
    {"CYRILLIC (KOI8-R)", 14},
    {"CYRILLIC (KOI8-U)", 15},
    {"CYRILLIC (WINDOWS)", 16},
    {"DOS-720", 1},
    {"DOS-862", 20},
    {"DOS-874", 34},
    {"ECMA-114", 2},
    {"ECMA-118", 18},
    {"ELOT_928", 18},
    {"EUC-JP", 24},
    {"EUC-KR", 30},
    {"EUROPA", 17},
    {"EXTENDED_UNIX_CODE_PACKED_FORMAT_FOR_JAPANESE", 24},
    {"GB2312", 9},
    {"GB2312-80", 9},
    {"GB231280", 9},
    {"GBK", 9},
    {"GB_2312-80", 9},
    {"GREEK", 18},
    {"GREEK (ISO)", 18},
    {"GREEK (WINDOWS)", 19},
    {"GREEK8", 18},
    {"HEBREW", 22},
    {"HEBREW (DOS)", 20},
    {"HEBREW (ISO-LOGICAL)", 21},
    {"HEBREW (ISO-VISUAL)", 22},
    {"HEBREW (WINDOWS)", 23},
    {"HZ-GB-2312", 10},
    {"IBM367", 41},
    {"IBM819", 43},
    {"IBM852", 6},
    {"IBM866", 12},
    {"ISO-2022-JP", 25},
    {"ISO-2022-KR", 31},
    {"ISO-8859-1", 43},
    {"ISO-8859-11", 34},
    {"ISO-8859-15", 33},
    {"ISO-8859-2", 7},
    {"ISO-8859-3", 32},
    {"ISO-8859-4", 4},
    {"ISO-8859-5", 13},
    {"ISO-8859-6", 2},
    {"ISO-8859-7", 18},
    {"ISO-8859-8", 22},
    {"ISO-8859-8-I", 21},
    {"ISO-8859-9", 35},
    {"ISO-IR-100", 43},
    {"ISO-IR-101", 7},
    {"ISO-IR-109", 32},
    {"ISO-IR-110", 4},
    {"ISO-IR-126", 18},
    {"ISO-IR-127", 2},
    {"ISO-IR-138", 22},
    {"ISO-IR-144", 13},
    {"ISO-IR-148", 35},
    {"ISO-IR-149", 29},
    {"ISO-IR-58", 9},
    {"ISO-IR-6", 44},
    {"ISO-IR-6US", 41},
    {"ISO646-US", 41},
    {"ISO8859-1", 43},
    {"ISO8859-2", 7},
    {"ISO_646.IRV:1991", 41},
    {"ISO_8859-1", 43},
    {"ISO_8859-15", 33},
    {"ISO_8859-1:1987", 43},
    {"ISO_8859-2", 7},
    {"ISO_8859-2:1987", 7},
    {"ISO_8859-3", 32},
    {"ISO_8859-3:1988", 32},
    {"ISO_8859-4", 4},
    {"ISO_8859-4:1988", 4},
    {"ISO_8859-5", 13},
    {"ISO_8859-5:1988", 13},
    {"ISO_8859-6", 2},
    {"ISO_8859-6:1987", 2},
    {"ISO_8859-7", 18},
    {"ISO_8859-7:1987", 18},
    {"ISO_8859-8", 22},
    {"ISO_8859-8-I", 23},
    {"ISO_8859-8:1988", 22},
    {"ISO_8859-9", 35},
    {"ISO_8859-9:1989", 35},
    {"JAPANESE (EUC)", 24},
    {"JAPANESE (JIS)", 25},
    {"JAPANESE (JIS-ALLOW 1 BYTE KANA - SO/SI)", 26},
    {"JAPANESE (JIS-ALLOW 1 BYTE KANA)", 27},
    {"JAPANESE (SHIFT-JIS)", 28},
    {"KOI", 14},
    {"KOI8", 14},
    {"KOI8-R", 14},
    {"KOI8-RU", 15},
    {"KOI8-U", 15},
    {"KOI8R", 14},
    {"KOREAN", 29},
    {"KOREAN (EUC)", 30},
    {"KOREAN (ISO)", 31},
    {"KSC5601", 29},
    {"KSC_5601", 29},
    {"KS_C_5601", 29},
    {"KS_C_5601-1987", 29},
    {"KS_C_5601-1989", 29},
    {"KS_C_5601_1987", 29},
    {"L1", 43},
    {"L2", 7},
    {"L3", 32},
    {"L4", 4},
    {"L5", 35},
    {"L9", 33},
    {"LATIN 3 (ISO)", 32},
    {"LATIN 9 (ISO)", 33},
    {"LATIN1", 43},
    {"LATIN2", 7},
    {"LATIN3", 32},
    {"LATIN4", 4},
    {"LATIN5", 35},
    {"LATIN9", 33},
    {"LOGICAL", 21},
    {"MS_KANJI", 28},
    {"SHIFT-JIS", 28},
    {"SHIFT_JIS", 28},
    {"SYMBOL", 45},
    {"THAI (WINDOWS)", 34},
    {"TIS-620", 34},
    {"TURKISH (ISO)", 35},
    {"TURKISH (WINDOWS)", 36},
    {"UNICODE", 37},
    {"UNICODE (BIG-ENDIAN)", 38},
    {"UNICODE (UTF-7)", 39},
    {"UNICODE (UTF-8)", 40},
    {"UNICODE-1-1-UTF-7", 39},
    {"UNICODE-1-1-UTF-8", 40},
    {"UNICODE-2-0-UTF-8", 40},
    {"UNICODEFFFE", 38},
    {"US", 44},
    {"US ASCII", 41},
    {"US-ASCII", 41},
    {"UTF-16", 37},
    {"UTF-7", 39},
    {"UTF-8", 40},
    {"VIETNAMESE (WINDOWS)", 42},
    {"VISUAL", 22},
    {"WESTERN EUROPEAN (ISO)", 43},
    {"WESTERN EUROPEAN (WINDOWS)", 44},
    {"WINDOWS-1250", 8},
    {"WINDOWS-1251", 16},
    {"WINDOWS-1252", 44},
    {"WINDOWS-1253", 19},
    {"WINDOWS-1254", 36},
    {"WINDOWS-1255", 23},
    {"WINDOWS-1256", 3},
    {"WINDOWS-1257", 5},
    {"WINDOWS-1258", 42},
    {"WINDOWS-874", 34},
    {"X-ANSI", 44},
    {"X-CP1250", 8},
    {"X-CP1251", 16},
    {"X-EUC", 24},
    {"X-EUC-JP", 24},
    {"X-EUROPA", 17},
    {"X-MS-CP932", 28},
    {"X-SJIS", 28},
    {"X-UNICODE-2-0-UTF-7", 39},
    {"X-UNICODE-2-0-UTF-8", 40},
    {"X-X-BIG5", 11},
    {"_ISO-2022-JP", 27},
    {"_ISO-2022-JP$SIO", 26},
};
static_assert(std::size(kNames) == 218);

constexpr uint32_t ascii_upper(uint32_t c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

// Letter group of a first character: 0-25 for A-Z in any case, 26 for anything else.
constexpr int kGroups = 27;
constexpr int group_of(uint32_t c) {
    c = ascii_upper(c);
    return (c >= 'A' && c <= 'Z') ? static_cast<int>(c - 'A') : 26;
}

// Compares a name, ignoring ASCII case, with an accepted (upper-case) name, in the
// order of the table. Units outside ASCII never match (no accepted name has any).
template <class C>
constexpr int compare_name(const C *name, const char *accepted) {
    for (size_t i = 0;; ++i) {
        uint32_t a = ascii_upper(static_cast<std::make_unsigned_t<C>>(name[i]));
        uint32_t b = static_cast<unsigned char>(accepted[i]);
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
}

constexpr bool names_in_order() {
    for (size_t i = 1; i < std::size(kNames); ++i) {
        int ga = group_of(static_cast<unsigned char>(kNames[i - 1].name[0]));
        int gb = group_of(static_cast<unsigned char>(kNames[i].name[0]));
        if (ga > gb || (ga == gb && compare_name(kNames[i - 1].name, kNames[i].name) >= 0)) return false;
    }
    return true;
}
static_assert(names_in_order(), "accepted names must be sorted by group, then by bytes");

// The first-letter index: the stretch [begin, end) of kNames for each group.
struct Stretch {
    uint16_t begin, end;
};

constexpr std::array<Stretch, kGroups> make_index() {
    std::array<Stretch, kGroups> index{};
    for (int g = 0; g < kGroups; ++g) {
        uint16_t b = 0;
        while (b < std::size(kNames) && group_of(static_cast<unsigned char>(kNames[b].name[0])) < g) ++b;
        uint16_t e = b;
        while (e < std::size(kNames) && group_of(static_cast<unsigned char>(kNames[e].name[0])) == g) ++e;
        index[g] = {b, e};
    }
    return index;
}
constexpr auto kIndex = make_index();

// The record of a name, or -1. Only the stretch of the name's first letter is searched.
template <class C>
int32_t lookup(const C *name) {
    const Stretch s = kIndex[group_of(static_cast<std::make_unsigned_t<C>>(name[0]))];
    size_t lo = s.begin, hi = s.end;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const int c = compare_name(name, kNames[mid].name);
        if (c == 0) return kNames[mid].record;
        if (c < 0) hi = mid;
        else lo = mid + 1;
    }
    return -1;
}

template <class C>
bool is_symbol_name(const C *name) {
    return name && compare_name(name, "SYMBOL") == 0;
}

// ---- the platform: code pages through iconv ----

// Each code page of the table with the iconv name that converts it and the font
// character set of its script (ANSI 0, SYMBOL 2, SHIFTJIS 128, HANGUL 129, GB2312 134,
// CHINESEBIG5 136, GREEK 161, TURKISH 162, VIETNAMESE 163, HEBREW 177, ARABIC 178,
// BALTIC 186, RUSSIAN 204, THAI 222, EASTEUROPE 238). A code page can be used when it
// is listed here and iconv can open it; the ones this C library lacks (DOS Arabic, HZ,
// Europa) fall back to their record's fallback code page. The Unicode encodings are
// given the ANSI font character set, as is converter 0 (both sides Unicode).
struct CodePage {
    uint32_t codePage;
    const char *iconvName; // null: converted here (Symbol)
    int32_t fontCharSet;
};

constexpr CodePage kCodePages[] = {
    {42, nullptr, 2},
    {708, "ASMO-708", 178},
    {720, "CP720", 178},
    {852, "CP852", 238},
    {862, "CP862", 177},
    {866, "CP866", 204},
    {874, "CP874", 222},
    {932, "CP932", 128},
    {936, "CP936", 134},
    {949, "CP949", 129},
    {950, "CP950", 136},
    {1200, "UTF-16LE", 0},
    {1201, "UTF-16BE", 0},
    {1250, "CP1250", 238},
    {1251, "CP1251", 204},
    {1252, "CP1252", 0},
    {1253, "CP1253", 161},
    {1254, "CP1254", 162},
    {1255, "CP1255", 177},
    {1256, "CP1256", 178},
    {1257, "CP1257", 186},
    {1258, "CP1258", 163},
    {20127, "ASCII", 0},
    {20866, "KOI8-R", 204},
    {21866, "KOI8-U", 204},
    {28591, "ISO-8859-1", 0},
    {28592, "ISO-8859-2", 238},
    {28593, "ISO-8859-3", 162},
    {28594, "ISO-8859-4", 186},
    {28595, "ISO-8859-5", 204},
    {28596, "ISO-8859-6", 178},
    {28597, "ISO-8859-7", 161},
    {28598, "ISO-8859-8", 177},
    {28599, "ISO-8859-9", 162},
    {28605, "ISO-8859-15", 0},
    {29001, "EUROPA", 0},
    {38598, "ISO-8859-8", 177}, // logical order: the same bytes as visual ISO-8859-8
    {50220, "ISO-2022-JP", 128},
    // Both JIS forms that allow one-byte kana: ISO-2022-JP-3 reads and writes the
    // JIS X 0201 kana set that plain ISO-2022-JP lacks.
    {50221, "ISO-2022-JP-3", 128},
    {50222, "ISO-2022-JP-3", 128},
    {50225, "ISO-2022-KR", 129},
    {51932, "EUC-JP", 128},
    {51949, "EUC-KR", 129},
    {52936, "HZ-GB-2312", 134},
    {65000, "UTF-7", 0},
    {65001, "UTF-8", 0},
};

const CodePage *find_code_page(uint32_t codePage) {
    for (const CodePage &c : kCodePages)
        if (c.codePage == codePage) return &c;
    return nullptr;
}

// Whether iconv opens each code page, learnt once: 0 not yet known, 1 yes, 2 no.
std::atomic<int8_t> g_opens[std::size(kCodePages)];

bool iconv_opens(const CodePage &c) {
    if (!c.iconvName) return true; // Symbol
    std::atomic<int8_t> &known = g_opens[&c - kCodePages];
    int8_t v = known.load(std::memory_order_relaxed);
    if (v == 0) {
        iconv_t cd = iconv_open("UTF-8", c.iconvName);
        v = cd == reinterpret_cast<iconv_t>(-1) ? 2 : 1;
        if (v == 1) iconv_close(cd);
        known.store(v, std::memory_order_relaxed);
    }
    return v == 1;
}

// Translates a code page to its font character set when the platform can convert it.
bool translate_charset_info(uint32_t codePage, int32_t *fontCharSet) {
    if (codePage == 0) { // both sides Unicode
        *fontCharSet = 0;
        return true;
    }
    const CodePage *c = find_code_page(codePage);
    if (!c || !iconv_opens(*c)) return false;
    *fontCharSet = c->fontCharSet;
    return true;
}

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr const char *kWideName = "UTF-16LE";
#else
constexpr const char *kWideName = "UTF-16BE";
#endif

class Iconv {
public:
    Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv &) = delete;
    Iconv &operator=(const Iconv &) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    size_t operator()(char **in, size_t *inLeft, char **out, size_t *outLeft) {
        return iconv(cd_, in, inLeft, out, outLeft);
    }

private:
    iconv_t cd_;
};

// Byte text of a code page to UTF-16. Bytes that are no character of the code page
// become U+FFFD (one per byte), as does a sequence cut off by the end of the text.
// Returns 0, or the error code of a conversion the platform cannot do. May throw
// std::bad_alloc.
int bytes_to_wide(uint32_t codePage, const char *in, size_t n, std::u16string &out) {
    out.clear();
    if (codePage == kSymbolCodePage) {
        for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char16_t>(0xF000 + static_cast<unsigned char>(in[i])));
        return 0;
    }
    const CodePage *c = find_code_page(codePage);
    if (!c || !c->iconvName) return EINVAL;
    Iconv cd(kWideName, c->iconvName);
    if (!cd.ok()) return errno ? errno : EINVAL;
    // A byte gives at most one unit of nearly every code page's text: room for that many
    // up front, so that a large text is decoded into one block, not a chain of doubled ones.
    out.reserve(n);
    char buf[4096];
    char *src = const_cast<char *>(in);
    size_t left = n;
    for (bool flushed = false; !flushed;) {
        char *dst = buf;
        size_t room = sizeof buf;
        size_t r;
        if (left) {
            r = cd(&src, &left, &dst, &room);
        } else {
            r = cd(nullptr, nullptr, &dst, &room); // end of text: return to the initial state
            flushed = r != static_cast<size_t>(-1);
        }
        const int err = errno;
        const size_t produced = static_cast<size_t>(dst - buf) / sizeof(char16_t);
        const size_t at = out.size();
        out.resize(at + produced);
        std::memcpy(out.data() + at, buf, produced * sizeof(char16_t));
        if (r != static_cast<size_t>(-1) || err == E2BIG) continue;
        if (!left) return err; // the shift back failed
        if (err == EILSEQ) {
            out.push_back(static_cast<char16_t>(tb::platform::kReplacement));
            ++src;
            --left;
        } else if (err == EINVAL) { // the text ends inside a character
            out.push_back(static_cast<char16_t>(tb::platform::kReplacement));
            left = 0;
        } else {
            return err;
        }
    }
    return 0;
}

// UTF-16 text to the byte text of a code page. A character the code page lacks, or a
// lone surrogate, becomes the code page's '?'. Returns 0 or an error code as above.
// May throw std::bad_alloc.
int wide_to_bytes(uint32_t codePage, const char16_t *in, size_t n, std::string &out) {
    out.clear();
    if (codePage == kSymbolCodePage) {
        for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(in[i] & 0xFF));
        return 0;
    }
    const CodePage *c = find_code_page(codePage);
    if (!c || !c->iconvName) return EINVAL;
    Iconv cd(c->iconvName, kWideName);
    if (!cd.ok()) return errno ? errno : EINVAL;
    // A unit gives at least one byte of most text: room for that many up front, as above.
    out.reserve(n);
    auto put = [&](const char *from, const char *to) { out.append(from, static_cast<size_t>(to - from)); };
    char buf[4096];
    char *src = reinterpret_cast<char *>(const_cast<char16_t *>(in));
    size_t left = n * sizeof(char16_t);
    for (bool flushed = false; !flushed;) {
        char *dst = buf;
        size_t room = sizeof buf;
        size_t r;
        if (left) {
            r = cd(&src, &left, &dst, &room);
        } else {
            r = cd(nullptr, nullptr, &dst, &room); // end of text: write the shift back
            flushed = r != static_cast<size_t>(-1);
        }
        const int err = errno;
        put(buf, dst);
        if (r != static_cast<size_t>(-1) || err == E2BIG) continue;
        if (!left || (err != EILSEQ && err != EINVAL)) return err;
        // Skip the character that cannot be written (a whole surrogate pair, else one
        // unit) and write '?' in its place, through the same converter so that a
        // stateful encoding shifts as it must.
        size_t skip = sizeof(char16_t);
        if (left >= 2 * sizeof(char16_t)) {
            char16_t u[2];
            std::memcpy(u, src, sizeof u);
            if (u[0] >= 0xD800 && u[0] <= 0xDBFF && u[1] >= 0xDC00 && u[1] <= 0xDFFF) skip = sizeof u;
        }
        src += skip;
        left -= skip;
        char16_t question = u'?';
        char *q = reinterpret_cast<char *>(&question);
        size_t qLeft = sizeof question;
        char small[32];
        char *qDst = small;
        size_t qRoom = sizeof small;
        if (cd(&q, &qLeft, &qDst, &qRoom) != static_cast<size_t>(-1)) put(small, qDst);
    }
    return 0;
}

// The largest count of units a block of the library's heap can hold with its terminator.
constexpr size_t kMaxUnits = static_cast<size_t>(INT32_MAX) - 1;

TBWChar *new_wide(const char16_t *text, size_t n) {
    TBWChar *r = n <= kMaxUnits ? cp_mallocW(static_cast<int32_t>(n + 1)) : nullptr;
    if (!r) return nullptr;
    if (n) std::memcpy(r, text, n * sizeof(TBWChar));
    r[n] = 0;
    return r;
}

char *new_bytes(const char *text, size_t n) {
    char *r = n <= kMaxUnits ? cp_mallocA(static_cast<int32_t>(n + 1)) : nullptr;
    if (!r) return nullptr;
    if (n) std::memcpy(r, text, n);
    r[n] = 0;
    return r;
}

size_t wide_length(const TBWChar *s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// ---- opening a converter ----

// Looks both names up (the second first) and chooses the code page; narrow and wide
// forms differ only in their location ids and in the extra text of message 3543.
template <class C>
int32_t open_converter(const C *first, const C *second, CPCharSetConverter *out, int32_t location);

} // namespace

namespace tb::capi {

int32_t cp_findCharSetOffset(const char *name, int32_t *record) {
    if (!record) {
        TB_REPORT_INVALID(3532);
        return -1;
    }
    *record = name ? lookup(name) : kWesternWindowsRecord;
    return 0;
}

int32_t cp_findCharSetOffset(const TBWChar *name, int32_t *record) {
    if (!record) {
        TB_REPORT_INVALID(3532);
        return -1;
    }
    *record = name ? lookup(name) : kWesternWindowsRecord;
    return 0;
}

} // namespace tb::capi

namespace {

template <class C>
int32_t open_converter(const C *first, const C *second, CPCharSetConverter *out, int32_t location) {
    if (!first || !second || !out) {
        TB_REPORT_INVALID(location);
        return -1;
    }
    int32_t secondRecord = -1, firstRecord = -1;
    for (auto [name, record] : {std::pair{second, &secondRecord}, std::pair{first, &firstRecord}}) {
        tb::capi::cp_findCharSetOffset(name, record);
        if (*record < 0) {
            const char *extra = nullptr;
            if constexpr (std::is_same_v<C, char>) extra = name;
            TB_REPORT_MESSAGE(location, TB_MSG_CHARSET_UNKNOWN, extra);
            return -1;
        }
    }
    const bool firstUnicode = kCharSets[firstRecord].codePage == kUnicodeCodePage;
    const bool secondUnicode = kCharSets[secondRecord].codePage == kUnicodeCodePage;
    if (firstUnicode && secondUnicode) {
        *out = 0;
        return 0;
    }
    const CharSetRecord &rec = kCharSets[secondUnicode ? firstRecord : secondRecord];
    int32_t fontCharSet;
    for (uint32_t codePage : {rec.codePage, rec.fallback}) {
        if (translate_charset_info(codePage, &fontCharSet)) {
            *out = codePage;
            return 0;
        }
    }
    TB_REPORT_MESSAGE(location, TB_MSG_CHARSET_MISSING, nullptr);
    return -1;
}

// Font character set of a named set; Symbol is answered without the table.
template <class C>
int32_t create_font_charset(const C *name, int32_t *out, int32_t location) {
    if (!out) {
        TB_REPORT_INVALID(location);
        return -1;
    }
    if (is_symbol_name(name)) {
        *out = 2;
        return 0;
    }
    static constexpr C kUnicode[] = {'U', 'n', 'i', 'c', 'o', 'd', 'e', 0};
    CPCharSetConverter converter = 0;
    const int32_t status = open_converter<C>(kUnicode, name, &converter,
                                             std::is_same_v<C, char> ? 3530 : 3535);
    if (status != 0) {
        TB_REPORT_CALL(location, status);
        return status;
    }
    if (!translate_charset_info(converter, out)) {
        TB_REPORT_OS(location, EINVAL);
        return -1;
    }
    return 0;
}

} // namespace

extern "C" {

int32_t cp_openCharSetConverterA(const char *first, const char *second, CPCharSetConverter *out) {
    return open_converter(first, second, out, 3530);
}

int32_t cp_openCharSetConverterW(const TBWChar *first, const TBWChar *second, CPCharSetConverter *out) {
    return open_converter(first, second, out, 3535);
}

int32_t cp_closeCharSetConverter(CPCharSetConverter /*converter*/) { return 0; }

int32_t cp_getDisplayCharSetListA(char ***out, int32_t *count) {
    if (!out || !count) {
        TB_REPORT_INVALID(3534);
        return -1;
    }
    *out = nullptr;
    *count = 0;
    auto **list = static_cast<char **>(zt_cmalloc(2 * sizeof(char *)));
    if (list) {
        list[0] = new_bytes("ANSI", 4);
        list[1] = new_bytes("Symbol", 6);
    }
    if (!list || !list[0] || !list[1]) {
        const int cause = errno;
        if (list) {
            cp_freeA(list[0]);
            cp_freeA(list[1]);
        }
        zt_free(list);
        TB_REPORT_NO_MEMORY(3534, cause);
        return -1;
    }
    *out = list;
    *count = 2;
    return 0;
}

int32_t cp_getDisplayCharSetListW(TBWChar ***out, int32_t *count) {
    if (!out || !count) {
        TB_REPORT_INVALID(3533);
        return -1;
    }
    *out = nullptr;
    *count = 0;
    auto **list = static_cast<TBWChar **>(zt_cmalloc(2 * sizeof(TBWChar *)));
    if (list) {
        list[0] = new_wide(u"ANSI", 4);
        list[1] = new_wide(u"Symbol", 6);
    }
    if (!list || !list[0] || !list[1]) {
        const int cause = errno;
        if (list) {
            cp_freeW(list[0]);
            cp_freeW(list[1]);
        }
        zt_free(list);
        TB_REPORT_NO_MEMORY(3533, cause);
        return -1;
    }
    *out = list;
    *count = 2;
    return 0;
}

int32_t cp_getDisplayCharSetA(const char *name, char **out) {
    if (!name || !out) {
        TB_REPORT_INVALID(3538);
        return -1;
    }
    *out = nullptr;
    const int32_t record = lookup(name);
    if (record < 0) return 0;
    const int32_t status = cp_convertWToA(kCharSets[record].display, out);
    if (status != 0) {
        TB_REPORT_CALL(3538, status);
        return status;
    }
    return 0;
}

int32_t cp_getDisplayCharSetW(const TBWChar *name, TBWChar **out) {
    if (!name || !out) {
        TB_REPORT_INVALID(3539);
        return -1;
    }
    *out = nullptr;
    const int32_t record = lookup(name);
    if (record < 0) return 0;
    const char16_t *display = kCharSets[record].display;
    *out = new_wide(display, wide_length(display));
    if (!*out) {
        TB_REPORT_NO_MEMORY(3539, errno);
        return -1;
    }
    return 0;
}

int32_t cp_getCreateFontCharSetA(const char *name, int32_t *out) {
    return create_font_charset(name, out, 3536);
}

int32_t cp_getCreateFontCharSetW(const TBWChar *name, int32_t *out) {
    return create_font_charset(name, out, 3537);
}

int32_t cp_convertAToWWithCharSetEx(const char *in, int32_t length, const char *charSet, TBWChar **out) {
    if (!out || length < -1) {
        TB_REPORT_INVALID(3529);
        return -1;
    }
    *out = nullptr;
    if (!in) return 0;
    // Symbol is told by name: its bytes are the characters U+F000 to U+F0FF.
    if (!is_symbol_name(charSet)) {
        CPCharSetConverter converter = 0;
        const int32_t status = cp_openCharSetConverterA("Unicode", charSet, &converter);
        if (status != 0) {
            TB_REPORT_CALL(3529, status);
            return status;
        }
        if (converter == 0) {
            // The bytes are UTF-16 already; they need not be aligned for char16_t. With a
            // length, a whole number of units (an odd last byte is dropped). Zero-
            // terminated, the text is a narrow string: it ends at its first zero byte, the
            // only end its block is known to have, and an odd last byte becomes U+FFFD.
            const size_t bytes = length >= 0 ? static_cast<size_t>(length) : std::strlen(in);
            const size_t whole = bytes / sizeof(char16_t);
            const bool odd = length < 0 && bytes % sizeof(char16_t) != 0;
            const size_t units = whole + (odd ? 1 : 0);
            TBWChar *r = units <= kMaxUnits ? cp_mallocW(static_cast<int32_t>(units + 1)) : nullptr;
            if (!r) {
                TB_REPORT_CALL(3529, 0);
                return -1;
            }
            if (whole) std::memcpy(r, in, whole * sizeof(TBWChar));
            if (odd) r[whole] = static_cast<TBWChar>(tb::platform::kReplacement);
            r[units] = 0;
            *out = r;
            return 0;
        }
        const size_t n = length >= 0 ? static_cast<size_t>(length) : std::strlen(in);
        try {
            std::u16string wide;
            const int err = bytes_to_wide(converter, in, n, wide);
            if (err != 0) {
                TB_REPORT_OS(3529, err);
                return -1;
            }
            *out = new_wide(wide.data(), wide.size());
        } catch (const std::bad_alloc &) {
        }
        if (!*out) {
            TB_REPORT_NO_MEMORY(3529, ENOMEM);
            return -1;
        }
        return 0;
    }
    const size_t n = length >= 0 ? static_cast<size_t>(length) : std::strlen(in);
    TBWChar *r = n <= kMaxUnits ? cp_mallocW(static_cast<int32_t>(n + 1)) : nullptr;
    if (!r) {
        TB_REPORT_NO_MEMORY(3529, ENOMEM);
        return -1;
    }
    for (size_t i = 0; i < n; ++i) r[i] = static_cast<TBWChar>(0xF000 + static_cast<unsigned char>(in[i]));
    r[n] = 0;
    *out = r;
    return 0;
}

int32_t cp_convertAToWWithCharSet(const char *in, const char *charSet, TBWChar **out) {
    return cp_convertAToWWithCharSetEx(in, -1, charSet, out);
}

int32_t cp_convertWToAWithCharSet(const TBWChar *in, const TBWChar *charSet, char **out) {
    if (!out) {
        TB_REPORT_INVALID(3531);
        return -1;
    }
    *out = nullptr;
    if (!in) return 0;
    const size_t n = wide_length(in);
    if (is_symbol_name(charSet)) {
        // The low byte of each unit: U+F041 gives 0x41.
        char *r = n <= kMaxUnits ? cp_mallocA(static_cast<int32_t>(n + 1)) : nullptr;
        if (!r) {
            TB_REPORT_NO_MEMORY(3531, ENOMEM);
            return -1;
        }
        for (size_t i = 0; i < n; ++i) r[i] = static_cast<char>(in[i] & 0xFF);
        r[n] = 0;
        *out = r;
        return 0;
    }
    CPCharSetConverter converter = 0;
    const int32_t status = cp_openCharSetConverterW(charSet, u"Unicode", &converter);
    if (status != 0) {
        TB_REPORT_CALL(3531, status);
        return status;
    }
    if (converter == 0) {
        // The byte text is UTF-16: a copy of the wide text, zero unit included.
        TBWChar *r = new_wide(in, n);
        if (!r) {
            TB_REPORT_CALL(3531, 0);
            return -1;
        }
        *out = reinterpret_cast<char *>(r);
        return 0;
    }
    try {
        std::string bytes;
        const int err = wide_to_bytes(converter, in, n, bytes);
        if (err != 0) {
            TB_REPORT_OS(3531, err);
            return -1;
        }
        *out = new_bytes(bytes.data(), bytes.size());
    } catch (const std::bad_alloc &) {
    }
    if (!*out) {
        TB_REPORT_NO_MEMORY(3531, ENOMEM);
        return -1;
    }
    return 0;
}

} // extern "C"

TB_ALIAS(cp_openCharSetConverter, cp_openCharSetConverterA);
TB_ALIAS(cp_getDisplayCharSetList, cp_getDisplayCharSetListA);
TB_ALIAS(cp_getDisplayCharSet, cp_getDisplayCharSetA);
TB_ALIAS(cp_getCreateFontCharSet, cp_getCreateFontCharSetA);
