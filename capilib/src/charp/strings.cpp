// Narrow (UTF-8) and wide (UTF-16) string functions, string variables and string lists.
//
// Every function takes NULL where a string is expected and gives a defined result; NULL
// and the empty string compare equal. Narrow characters compare as signed 8-bit values,
// wide ones as unsigned 16-bit values. Case mapping is ASCII-only in both forms and
// never depends on the C library's locale, so a host program's setlocale changes
// nothing here (the system itself never sets one). Number parsing and time formatting
// go through the C library with the "C" locale fixed for the same reason.
#define TB_SOURCE "src/charp/charp"

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <new>
#include <string>

#include "platform/utf.h"
#include "capiruntime/report.h"
#include "tamberly/cp_string.h"

namespace {

// Location ids of this unit's reports.
constexpr int32_t kLocUnixToDos = 1808;
constexpr int32_t kLocStrduplist = 1876;
constexpr int32_t kLocReplace = 1991;
constexpr int32_t kLocResize = 1992;

constexpr int32_t kCR = 13;
constexpr int32_t kLF = 10;

// The value a character compares with: narrow signed 8-bit, wide unsigned 16-bit.
inline int32_t val(char c) { return static_cast<signed char>(c); }
inline int32_t val(char16_t c) { return c; }

// ASCII-only case mapping of a character value.
inline int32_t upper(int32_t v) { return (v >= 'a' && v <= 'z') ? v - ('a' - 'A') : v; }
inline int32_t lower(int32_t v) { return (v >= 'A' && v <= 'Z') ? v + ('a' - 'A') : v; }

template <class C>
size_t length(const C *s) {
    if (!s) return 0;
    const C *p = s;
    while (*p) ++p;
    return static_cast<size_t>(p - s);
}

template <class C>
C *alloc_units(size_t units) {
    return static_cast<C *>(std::malloc(units * sizeof(C)));
}

template <class C>
C *duplicate(const C *s) {
    size_t n = length(s);
    C *r = alloc_units<C>(n + 1);
    if (!r) return nullptr;
    if (n) std::memcpy(r, s, n * sizeof(C));
    r[n] = 0;
    return r;
}

// ---- comparison ----

// Settles NULL arguments: true with the result when either string is NULL.
template <class C>
bool settle_null(const C *a, const C *b, int32_t &result) {
    if (!a) {
        result = (!b || !*b) ? 0 : -1;
        return true;
    }
    if (!b) {
        result = *a ? 1 : 0;
        return true;
    }
    return false;
}

template <class C>
int32_t compare(const C *a, const C *b) {
    int32_t r;
    if (settle_null(a, b, r)) return r;
    for (;; ++a, ++b) {
        int32_t x = val(*a), y = val(*b);
        if (x != y) return x - y;
        if (!x) return 0;
    }
}

template <class C>
int32_t compare_n(const C *a, const C *b, int32_t n) {
    int32_t r;
    if (settle_null(a, b, r)) return r;
    for (int32_t i = 0; i < n; ++i) {
        int32_t x = val(a[i]), y = val(b[i]);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
    return 0;
}

template <class C>
int32_t compare_i(const C *a, const C *b) {
    int32_t r;
    if (settle_null(a, b, r)) return r;
    for (; *a; ++a, ++b) {
        int32_t d = upper(val(*a)) - upper(val(*b));
        if (d) return d;
    }
    return 0 - val(*b);
}

template <class C>
int32_t compare_ni(const C *a, const C *b, int32_t n) {
    int32_t r;
    if (settle_null(a, b, r)) return r;
    for (int32_t i = 0; i < n; ++i) {
        int32_t x = upper(val(a[i])), y = upper(val(b[i]));
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
    return 0;
}

// ---- search ----

template <class C>
C *find_char(const C *s, C c) {
    if (!s) return nullptr;
    for (;; ++s) {
        if (*s == c) return const_cast<C *>(s);
        if (!*s) return nullptr;
    }
}

template <class C>
C *find_last_char(const C *s, C c) {
    if (!s) return nullptr;
    for (const C *p = s + length(s);; --p) {
        if (*p == c) return const_cast<C *>(p);
        if (p == s) return nullptr;
    }
}

// First position where sub matches under the given n-character comparison; positions
// with fewer than L characters left cannot match and are not tried.
template <class C, class Cmp>
C *find_sub(const C *s, const C *sub, Cmp cmp) {
    if (!s || !sub) return nullptr;
    size_t sublen = length(sub);
    if (sublen == 0) return const_cast<C *>(s);
    size_t slen = length(s);
    if (sublen > slen || sublen > INT32_MAX) return nullptr;
    for (size_t i = 0; i + sublen <= slen; ++i)
        if (cmp(s + i, sub, static_cast<int32_t>(sublen)) == 0) return const_cast<C *>(s + i);
    return nullptr;
}

template <class C>
C *find_any(const C *s, const C *set) {
    if (!s || !set) return nullptr;
    for (; *s; ++s)
        if (find_char(set, *s)) return const_cast<C *>(s);
    return nullptr;
}

// ---- copy ----

template <class C>
C *copy(C *dst, const C *src) {
    if (!dst) return dst;
    size_t n = length(src);
    if (n) std::memmove(dst, src, n * sizeof(C));
    dst[n] = 0;
    return dst;
}

template <class C>
C *copy_n(C *dst, const C *src, int32_t n) {
    if (!dst) return dst;
    size_t i = 0;
    if (src)
        for (; static_cast<int64_t>(i) < n && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

template <class C>
C *concat_n(C *dst, const C *src, int64_t n) {
    if (!dst) return nullptr;
    if (!src) return dst;
    C *end = dst + length(dst);
    size_t i = 0;
    for (; static_cast<int64_t>(i) < n && src[i]; ++i) end[i] = src[i];
    end[i] = 0;
    return dst;
}

// ---- case and parsing ----

template <class C>
C *to_upper(C *s) {
    if (s)
        for (C *p = s; *p; ++p) *p = static_cast<C>(upper(val(*p)));
    return s;
}

template <class C>
C *to_lower(C *s) {
    if (s)
        for (C *p = s; *p; ++p) *p = static_cast<C>(lower(val(*p)));
    return s;
}

// Decimal value: spaces and tabs skipped, one optional sign, digits; wraps silently
// (computed unsigned, where wrapping is defined).
template <class U, class C>
U parse_decimal(const C *s) {
    if (!s) return 0;
    while (*s == ' ' || *s == '\t') ++s;
    bool negative = false;
    if (*s == '-' || *s == '+') negative = (*s++ == '-');
    U v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) v = static_cast<U>(v * 10u + static_cast<U>(*s - '0'));
    return negative ? static_cast<U>(0u - v) : v;
}

// The "C" locale, made once; null when the C library cannot make it.
locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

long parse_long(const char *s, char **end, int base) {
    locale_t loc = c_locale();
    return loc ? strtol_l(s, end, base, loc) : std::strtol(s, end, base);
}

double parse_double(const char *s) {
    locale_t loc = c_locale();
    return loc ? strtod_l(s, nullptr, loc) : std::strtod(s, nullptr);
}

// A narrow stand-in for a wide string, one byte per unit, for the number parsers:
// ASCII units stand as themselves, every other unit becomes a byte that no parser
// accepts, so the parse stops where the wide parse would and end offsets map 1:1.
std::string narrow_units(const char16_t *s) {
    std::string out(length(s), '\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = s[i] < 0x80 ? static_cast<char>(s[i]) : '\x01';
    return out;
}

size_t format_time(char *buf, size_t size, const char *format, const struct tm *tm) {
    locale_t loc = c_locale();
    return loc ? strftime_l(buf, size, format, tm, loc) : std::strftime(buf, size, format, tm);
}

// ---- line ends ----

template <class C>
int16_t remove_cr(C *s) {
    if (!s) return 0;
    C *w = s;
    for (const C *r = s; *r; ++r)
        if (*r != kCR) *w++ = *r;
    *w = 0;
    return 0;
}

template <class C>
int16_t insert_cr(C **var, int32_t *len) {
    if (!var || !len) {
        TB_REPORT_INVALID(kLocUnixToDos);
        return -1;
    }
    if (*len <= 0) *len = static_cast<int32_t>(length(*var));
    if (!*var || *len == 0) return 0;
    C *s = *var;
    const int64_t n = *len;
    int64_t count = 0;
    for (int64_t i = 0; i < n; ++i)
        if (s[i] == kLF && (i == 0 || s[i - 1] != kCR)) ++count;
    if (count == 0) return 0;
    const int64_t total = n + count;
    if (total >= INT32_MAX) return -1;
    C *b = static_cast<C *>(std::realloc(s, static_cast<size_t>(total + 1) * sizeof(C)));
    if (!b) return -1;
    // From the last character down, each moves up by the CRs still to be inserted
    // before it; an LF that needs a CR gets one just below its new place.
    for (int64_t i = n - 1; i >= 0 && count > 0; --i) {
        b[i + count] = b[i];
        if (b[i] == kLF && (i == 0 || b[i - 1] != kCR)) {
            --count;
            b[i + count] = kCR;
        }
    }
    b[total] = 0;
    *var = b;
    *len = static_cast<int32_t>(total);
    return 0;
}

// ---- string variables ----

template <class C>
void clear(C **var) {
    if (!var || !*var) return;
    std::free(*var);
    *var = nullptr;
}

template <class C>
int32_t replace(C **var, const C *source) {
    if (!var) {
        TB_REPORT_INVALID(kLocReplace);
        return -1;
    }
    C *copy = nullptr;
    if (source) {
        copy = duplicate(source);
        if (!copy) {
            TB_REPORT_NO_MEMORY(kLocReplace, errno);
            return -1;
        }
    }
    std::free(*var);
    *var = copy;
    return 0;
}

// Growing keeps the text and zero-fills everything behind it. Shrinking to n units at
// or below the text's length keeps the first n and a terminator after them, so the
// block has n+1 units and the variable still holds a string.
template <class C>
int32_t resize(C **var, int32_t n) {
    if (!var || n < 0) {
        TB_REPORT_INVALID(kLocResize);
        return -1;
    }
    if (!*var) {
        if (n == 0) return 0;
        C *b = static_cast<C *>(std::calloc(static_cast<size_t>(n), sizeof(C)));
        if (!b) {
            TB_REPORT_NO_MEMORY(kLocResize, errno);
            return -1;
        }
        *var = b;
        return 0;
    }
    if (n == 0) {
        clear(var);
        return 0;
    }
    const size_t len = length(*var);
    const size_t want = static_cast<size_t>(n);
    const size_t units = want > len ? want : want + 1;
    C *b = static_cast<C *>(std::realloc(*var, units * sizeof(C)));
    if (!b) {
        TB_REPORT_NO_MEMORY(kLocResize, errno);
        return -1;
    }
    if (want > len)
        std::memset(b + len, 0, (want - len) * sizeof(C));
    else
        b[want] = 0;
    *var = b;
    return 0;
}

// The character is appended as it stands: a narrow byte of 0x80 or above stays that
// byte.
template <class C>
int32_t append(C **var, const C *string, C ch) {
    if (!var || !string) return -1;
    const size_t a = length(*var), b = length(string);
    C *r = alloc_units<C>(a + b + 2);
    if (!r) return -1;
    if (a) std::memcpy(r, *var, a * sizeof(C));
    if (b) std::memcpy(r + a, string, b * sizeof(C));
    r[a + b] = ch;
    r[a + b + 1] = 0;
    std::free(*var);
    *var = r;
    return 0;
}

// ---- string lists ----

template <class C>
void free_list(C ***var, int32_t n) {
    if (!var || !*var) return;
    for (int32_t i = 0; i < n; ++i) std::free((*var)[i]);
    std::free(*var);
    *var = nullptr;
}

template <class C>
int32_t duplicate_list(C **list, int32_t n, C ***out, int32_t *outCount) {
    if (!out) {
        TB_REPORT_INVALID(kLocStrduplist);
        return -1;
    }
    *out = nullptr;
    if (outCount) *outCount = 0;
    if (!list || n <= 0) {
        if (outCount) *outCount = n;
        return 0;
    }
    C **array = static_cast<C **>(zt_cmalloc(static_cast<ptrdiff_t>(n) * static_cast<ptrdiff_t>(sizeof(C *))));
    if (!array) {
        TB_REPORT_NO_MEMORY(kLocStrduplist, errno);
        return -1;
    }
    for (int32_t i = 0; i < n; ++i) {
        if (!list[i]) continue;
        array[i] = duplicate(list[i]);
        if (!array[i]) {
            TB_REPORT_NO_MEMORY(kLocStrduplist, errno);
            free_list(&array, n);
            return -1;
        }
    }
    *out = array;
    if (outCount) *outCount = n;
    return 0;
}

} // namespace

extern "C" {

// ---- string variables ----

void cp_clearA(char **var) { clear(var); }
void cp_clearW(TBWChar **var) { clear(var); }
int32_t cp_replaceA(char **var, const char *source) { return replace(var, source); }
int32_t cp_replaceW(TBWChar **var, const TBWChar *source) { return replace(var, source); }
int32_t cp_resizeA(char **var, int32_t count) { return resize(var, count); }
int32_t cp_resizeW(TBWChar **var, int32_t count) { return resize(var, count); }
int32_t cp_appendA(char **var, const char *string, char ch) { return append(var, string, ch); }
int32_t cp_appendW(TBWChar **var, const TBWChar *string, TBWChar ch) { return append(var, string, ch); }

// ---- length, copy, duplicate ----

int32_t cp_strlenA(const char *s) { return static_cast<int32_t>(length(s)); }
int32_t cp_strlenW(const TBWChar *s) { return static_cast<int32_t>(length(s)); }
char *cp_strcpyA(char *dst, const char *src) { return copy(dst, src); }
TBWChar *cp_strcpyW(TBWChar *dst, const TBWChar *src) { return copy(dst, src); }
char *cp_strncpyA(char *dst, const char *src, int32_t n) { return copy_n(dst, src, n); }
TBWChar *cp_strncpyW(TBWChar *dst, const TBWChar *src, int32_t n) { return copy_n(dst, src, n); }
char *cp_strcatA(char *dst, const char *src) { return concat_n(dst, src, INT64_MAX); }
TBWChar *cp_strcatW(TBWChar *dst, const TBWChar *src) { return concat_n(dst, src, INT64_MAX); }
char *cp_strncatA(char *dst, const char *src, int32_t n) { return concat_n(dst, src, n); }
TBWChar *cp_strncatW(TBWChar *dst, const TBWChar *src, int32_t n) { return concat_n(dst, src, n); }
char *cp_strdupA(const char *s) { return duplicate(s); }
TBWChar *cp_strdupW(const TBWChar *s) { return duplicate(s); }

// ---- comparison and search ----

int32_t cp_strcmpA(const char *a, const char *b) { return compare(a, b); }
int32_t cp_strcmpW(const TBWChar *a, const TBWChar *b) { return compare(a, b); }
int32_t cp_strncmpA(const char *a, const char *b, int32_t n) { return compare_n(a, b, n); }
int32_t cp_strncmpW(const TBWChar *a, const TBWChar *b, int32_t n) { return compare_n(a, b, n); }
int32_t cp_stricmpA(const char *a, const char *b) { return compare_i(a, b); }
int32_t cp_stricmpW(const TBWChar *a, const TBWChar *b) { return compare_i(a, b); }
int32_t cp_strnicmpA(const char *a, const char *b, int32_t n) { return compare_ni(a, b, n); }
int32_t cp_strnicmpW(const TBWChar *a, const TBWChar *b, int32_t n) { return compare_ni(a, b, n); }

char *cp_strchrA(const char *s, int ch) { return find_char(s, static_cast<char>(ch)); }
TBWChar *cp_strchrW(const TBWChar *s, TBWChar ch) { return find_char(s, ch); }
char *cp_strrchrA(const char *s, int ch) { return find_last_char(s, static_cast<char>(ch)); }
TBWChar *cp_strrchrW(const TBWChar *s, TBWChar ch) { return find_last_char(s, ch); }
char *cp_strstrA(const char *s, const char *sub) { return find_sub(s, sub, compare_n<char>); }
TBWChar *cp_strstrW(const TBWChar *s, const TBWChar *sub) { return find_sub(s, sub, compare_n<char16_t>); }
char *cp_stristrA(const char *s, const char *sub) { return find_sub(s, sub, compare_ni<char>); }
TBWChar *cp_stristrW(const TBWChar *s, const TBWChar *sub) { return find_sub(s, sub, compare_ni<char16_t>); }
char *cp_strpbrkA(const char *s, const char *set) { return find_any(s, set); }
TBWChar *cp_strpbrkW(const TBWChar *s, const TBWChar *set) { return find_any(s, set); }

// ---- case, parsing and tests ----

char *cp_struprA(char *s) { return to_upper(s); }
TBWChar *cp_struprW(TBWChar *s) { return to_upper(s); }
char *cp_strlwrA(char *s) { return to_lower(s); }
TBWChar *cp_strlwrW(TBWChar *s) { return to_lower(s); }

int32_t cp_toLongA(const char *s) { return static_cast<int32_t>(parse_decimal<uint32_t>(s)); }
int32_t cp_toLongW(const TBWChar *s) { return static_cast<int32_t>(parse_decimal<uint32_t>(s)); }
int64_t cp_toLongLongA(const char *s) { return static_cast<int64_t>(parse_decimal<uint64_t>(s)); }
int64_t cp_toLongLongW(const TBWChar *s) { return static_cast<int64_t>(parse_decimal<uint64_t>(s)); }

// The parsers below are the C library's (in the "C" locale). A NULL string, which the
// C library would crash on, gives 0 and an end pointer of NULL.
// The C library leaves the end pointer untouched when it refuses the base (outside 0 and
// 2 to 36); both forms then leave it at the start of the text, as for text without digits.
long cp_strtolA(const char *s, char **end, int base) {
    if (end) *end = const_cast<char *>(s);
    if (!s) return 0;
    return parse_long(s, end, base);
}

long cp_strtolW(const TBWChar *s, TBWChar **end, int base) {
    if (end) *end = const_cast<TBWChar *>(s);
    if (!s) return 0;
    try {
        const std::string narrow = narrow_units(s);
        char *stop = const_cast<char *>(narrow.c_str());
        long v = parse_long(narrow.c_str(), &stop, base);
        if (end) *end = const_cast<TBWChar *>(s) + (stop - narrow.c_str());
        return v;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

double cp_toDoubleA(const char *s) { return s ? parse_double(s) : 0.0; }

double cp_toDoubleW(const TBWChar *s) {
    if (!s) return 0.0;
    try {
        return parse_double(narrow_units(s).c_str());
    } catch (const std::bad_alloc &) {
        return 0.0;
    }
}

size_t cp_strftimeA(char *buf, size_t size, const char *format, const struct tm *tm) {
    if (!buf || !size || !format || !tm) return 0;
    return format_time(buf, size, format, tm);
}

// The format goes to the narrow formatter as UTF-8 and the result comes back as UTF-16.
// A result that fits in size-1 units needs at most three bytes per unit; the work
// buffer is bounded further by the format's length so a generous size costs nothing.
size_t cp_strftimeW(TBWChar *buf, size_t size, const TBWChar *format, const struct tm *tm) {
    if (!buf || !size || !format || !tm) return 0;
    buf[0] = 0;
    try {
        const std::string fmt = tb::platform::utf16_to_utf8(format);
        size_t cap = fmt.size() * 128 + 256;
        if ((size - 1) < cap / 3) cap = (size - 1) * 3 + 1;
        std::string out(cap, '\0');
        size_t n = format_time(out.data(), cap, fmt.c_str(), tm);
        if (n == 0) return 0;
        const std::u16string wide = tb::platform::utf8_to_utf16(std::string_view(out.data(), n));
        if (wide.size() >= size) return 0;
        std::memcpy(buf, wide.data(), wide.size() * sizeof(TBWChar));
        buf[wide.size()] = 0;
        return wide.size();
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int32_t cp_isEmptyA(const char *s) { return (s && *s) ? -1 : 0; }
int32_t cp_isEmptyW(const TBWChar *s) { return (s && *s) ? -1 : 0; }

// ---- line ends ----

int16_t cp_DosToUnixA(char *s) { return remove_cr(s); }
int16_t cp_DosToUnixW(TBWChar *s) { return remove_cr(s); }
int16_t cp_UnixToDosA(char **var, int32_t *len) { return insert_cr(var, len); }
int16_t cp_UnixToDosW(TBWChar **var, int32_t *len) { return insert_cr(var, len); }

// ---- string lists ----

int32_t cp_strduplistA(char **list, int32_t n, char ***out, int32_t *outCount) {
    return duplicate_list(list, n, out, outCount);
}
int32_t cp_strduplistW(TBWChar **list, int32_t n, TBWChar ***out, int32_t *outCount) {
    return duplicate_list(list, n, out, outCount);
}
void cp_freelistA(char ***var, int32_t n) { free_list(var, n); }
void cp_freelistW(TBWChar ***var, int32_t n) { free_list(var, n); }

} // extern "C"

TB_ALIAS(cp_clear, cp_clearA);
TB_ALIAS(cp_replace, cp_replaceA);
TB_ALIAS(cp_resize, cp_resizeA);
TB_ALIAS(cp_append, cp_appendA);
TB_ALIAS(cp_strlen, cp_strlenA);
TB_ALIAS(cp_strcpy, cp_strcpyA);
TB_ALIAS(cp_strncpy, cp_strncpyA);
TB_ALIAS(cp_strcat, cp_strcatA);
TB_ALIAS(cp_strncat, cp_strncatA);
TB_ALIAS(cp_strdup, cp_strdupA);
TB_ALIAS(cp_strcmp, cp_strcmpA);
TB_ALIAS(cp_strncmp, cp_strncmpA);
TB_ALIAS(cp_stricmp, cp_stricmpA);
TB_ALIAS(cp_strnicmp, cp_strnicmpA);
TB_ALIAS(cp_strchr, cp_strchrA);
TB_ALIAS(cp_strrchr, cp_strrchrA);
TB_ALIAS(cp_strstr, cp_strstrA);
TB_ALIAS(cp_stristr, cp_stristrA);
TB_ALIAS(cp_strpbrk, cp_strpbrkA);
TB_ALIAS(cp_strupr, cp_struprA);
TB_ALIAS(cp_strlwr, cp_strlwrA);
TB_ALIAS(cp_toLong, cp_toLongA);
TB_ALIAS(cp_strtol, cp_strtolA);
TB_ALIAS(cp_strftime, cp_strftimeA);
TB_ALIAS(cp_isEmpty, cp_isEmptyA);
TB_ALIAS(cp_DosToUnix, cp_DosToUnixA);
TB_ALIAS(cp_UnixToDos, cp_UnixToDosA);
TB_ALIAS(cp_strduplist, cp_strduplistA);
TB_ALIAS(cp_freelist, cp_freelistA);
