// URL encoding and decoding of narrow (UTF-8) and wide (UTF-16) text. The wide forms
// work on the UTF-8 bytes of their text so that a character outside Latin-1 survives
// the round trip and both forms agree. These are the system's only URL coders: the
// printf engine's %U and %D and the core's utilities call them too.
#define TB_SOURCE "src/zelkutil/zuurl"

#include <cerrno>
#include <cstring>

#include "capiruntime/report.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/zu_url.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool kept(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr("$-_.!*'(),", c) != nullptr;
}

// Value of a hexadecimal digit of either case, or -1.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Location ids of the two coders' reports.
constexpr int32_t kLocEncode = 1939;
constexpr int32_t kLocDecode = 1940;

char *new_narrow(size_t length, int32_t location) {
    char *r = length < 0x7FFFFFFF ? cp_mallocA(static_cast<int32_t>(length + 1)) : nullptr;
    if (!r) TB_REPORT_NO_MEMORY(location, errno);
    return r;
}

char *encode(const char *text) {
    if (!text) text = "";
    size_t length = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        length += (*p == ' ' || kept(*p)) ? 1 : 3;
    char *r = new_narrow(length, kLocEncode);
    if (!r) return nullptr;
    char *o = r;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p == ' ') {
            *o++ = '+';
        } else if (kept(*p)) {
            *o++ = static_cast<char>(*p);
        } else {
            *o++ = '%';
            *o++ = kHex[*p >> 4];
            *o++ = kHex[*p & 15];
        }
    }
    *o = 0;
    return r;
}

char *decode(const char *text) {
    if (!text) text = "";
    char *r = new_narrow(std::strlen(text), kLocDecode);
    if (!r) return nullptr;
    char *o = r;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        if (*p == '+') {
            *o++ = ' ';
            ++p;
        } else if (*p == '%') {
            const int hi = hex_value(p[1]);
            const int lo = hi < 0 ? -1 : hex_value(p[2]);
            if (lo >= 0) {
                *o++ = static_cast<char>(hi * 16 + lo);
                p += 3;
            } else {
                // A malformed escape is dropped with the characters examined after the
                // '%': one when the first is no digit, else two; never past the end.
                const size_t examined = hi < 0 ? 1 : 2;
                ++p;
                for (size_t k = 0; k < examined && *p; ++k) ++p;
            }
        } else {
            *o++ = static_cast<char>(*p++);
        }
    }
    *o = 0;
    return r;
}

// Runs a narrow coder on the UTF-8 form of a wide text; the result is widened again.
TBWChar *through_narrow(const TBWChar *text, char *(*coder)(const char *)) {
    char *narrow = nullptr;
    if (text && cp_convertWToA(text, &narrow) != 0) return nullptr;
    char *coded = coder(narrow);
    cp_freeA(narrow);
    if (!coded) return nullptr;
    TBWChar *wide = nullptr;
    int32_t status = cp_convertAToW(coded, &wide);
    cp_freeA(coded);
    return status == 0 ? wide : nullptr;
}

} // namespace

extern "C" {

char *ZUURLEncode(const char *text) { return encode(text); }
char *ZUURLDecode(const char *text) { return decode(text); }
TBWChar *ZUURLEncodeW(const TBWChar *text) { return through_narrow(text, encode); }
TBWChar *ZUURLDecodeW(const TBWChar *text) { return through_narrow(text, decode); }

} // extern "C"
