// URL encoding and decoding of narrow (UTF-8) and wide (UTF-16) text. The wide forms
// work on the UTF-8 bytes of their text so that a character outside Latin-1 survives
// the round trip and both forms agree.
#define TB_SOURCE "src/zelkutil/zuurl"

#include <cerrno>
#include <cstring>

#include "report.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/zu_url.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool kept(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr("$-_.!*'(),", c) != nullptr;
}

// Value of an upper-case hexadecimal digit, or -1.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char *new_narrow(size_t length) {
    if (length >= 0x7FFFFFFF) return nullptr;
    char *r = cp_mallocA(static_cast<int32_t>(length + 1));
    if (!r) TB_REPORT_NO_MEMORY(0, errno);
    return r;
}

char *encode(const char *text) {
    if (!text) text = "";
    size_t length = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        length += (*p == ' ' || kept(*p)) ? 1 : 3;
    char *r = new_narrow(length);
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
    char *r = new_narrow(std::strlen(text));
    if (!r) return nullptr;
    char *o = r;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        if (*p == '+') {
            *o++ = ' ';
            ++p;
        } else if (*p == '%') {
            int hi = hex_value(p[1]);
            int lo = hi < 0 ? -1 : hex_value(p[2]);
            if (hi >= 0 && lo >= 0) *o++ = static_cast<char>(hi * 16 + lo);
            // A malformed escape is dropped: the '%' and the (at most two) units that
            // should have been its digits, never past the end of the text.
            ++p;
            for (int k = 0; k < 2 && *p; ++k) ++p;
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
