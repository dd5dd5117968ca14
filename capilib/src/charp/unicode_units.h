// Encoding one code point into the units of UTF-8 or UTF-16, for the conversions that
// count first and then write into a block of known size (no container involved).
#pragma once

#include <cstddef>

#include "tamberly/tb_export.h"

namespace tb::capi {

// The UTF-8 bytes of a code point (at most U+10FFFF; surrogate values are encoded as
// they are): 1 to 4 of them.
inline size_t utf8_units(char32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Writes the utf8_units(cp) bytes of cp to out; returns their count.
inline size_t utf8_encode(char32_t cp, char *out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Writes the UTF-16 units of cp (at most U+10FFFF) to out: one unit, or a surrogate
// pair above U+FFFF. Returns their count.
inline size_t utf16_encode(char32_t cp, TBWChar *out) {
    if (cp <= 0xFFFF) {
        out[0] = static_cast<TBWChar>(cp);
        return 1;
    }
    cp -= 0x10000;
    out[0] = static_cast<TBWChar>(0xD800 + (cp >> 10));
    out[1] = static_cast<TBWChar>(0xDC00 + (cp & 0x3FF));
    return 2;
}

} // namespace tb::capi
