// UTF-8 <-> UTF-16 <-> UTF-32 transcoding: the "system code page" of this platform is
// UTF-8, so these stand where the multi-byte/wide conversions of the system code page
// would. Malformed input never fails: each bad sequence becomes U+FFFD, as the platform
// conversions of the system code page do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tb::platform {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from UTF-8 at s[i..n) and advances i. An ill-formed sequence
// gives U+FFFD and consumes its maximal subpart: the longest prefix that could still
// begin a well-formed sequence, at least one byte (the practice Unicode recommends).
inline char32_t utf8_decode(const unsigned char *s, size_t n, size_t &i) {
    const unsigned char c = s[i++];
    if (c < 0x80) return c;
    int more;                           // continuation bytes after the lead byte
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) { more = 1; cp = c & 0x1F; }
    else if (c == 0xE0) { more = 2; cp = c & 0x0F; lo = 0xA0; }
    else if (c == 0xED) { more = 2; cp = c & 0x0F; hi = 0x9F; } // no surrogates
    else if (c >= 0xE1 && c <= 0xEF) { more = 2; cp = c & 0x0F; }
    else if (c == 0xF0) { more = 3; cp = c & 0x07; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) { more = 3; cp = c & 0x07; }
    else if (c == 0xF4) { more = 3; cp = c & 0x07; hi = 0x8F; } // up to U+10FFFF
    else return kReplacement; // 80..C1, F5..FF never start a sequence
    for (int k = 0; k < more; ++k, lo = 0x80, hi = 0xBF) {
        if (i >= n || s[i] < lo || s[i] > hi) return kReplacement;
        cp = (cp << 6) | (s[i++] & 0x3F);
    }
    return cp;
}

// Appends the UTF-16 form of a code point (invalid values give U+FFFD).
template <class Out>
inline void utf16_put(Out &out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Decodes one code point from UTF-16 at s[i..n); advances i; lone surrogates give U+FFFD.
inline char32_t utf16_decode(const char16_t *s, size_t n, size_t &i) {
    char32_t c = s[i++];
    if (c >= 0xD800 && c <= 0xDBFF) {
        if (i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
            char32_t lo = s[i++];
            return 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        }
        return kReplacement;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return kReplacement;
    return c;
}

// Appends the UTF-8 form of a code point (invalid values give U+FFFD).
inline void utf8_put(std::string &out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

inline std::u16string utf8_to_utf16(std::string_view in) {
    std::u16string out;
    out.reserve(in.size());
    auto *s = reinterpret_cast<const unsigned char *>(in.data());
    for (size_t i = 0; i < in.size();) utf16_put(out, utf8_decode(s, in.size(), i));
    return out;
}

inline std::string utf16_to_utf8(std::u16string_view in) {
    std::string out;
    out.reserve(in.size() * 3);
    for (size_t i = 0; i < in.size();) utf8_put(out, utf16_decode(in.data(), in.size(), i));
    return out;
}

} // namespace tb::platform
