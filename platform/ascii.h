// Comparisons of names that only ASCII letters may spell in either case (types, kinds,
// switches), and the ASCII white space cut from the edges of a text: no locale decides
// what such a name or a blank is.
#pragma once

#include <cstddef>
#include <string_view>

namespace tb::platform {

// True when a and b are the same text once ASCII letters are lowered; other characters
// must match exactly.
inline bool same_ignoring_case(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y) return false;
    }
    return true;
}

// The same for narrow texts (UTF-8 or any code page that keeps ASCII as it is).
inline bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The ASCII white space: blank, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// The text without the characters of `blanks` at either end (a view into `s`).
inline std::string_view trim(std::string_view s, std::string_view blanks = kAsciiSpace) {
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The same for UTF-16 texts, cutting the ASCII white space.
inline std::u16string_view trim(std::u16string_view s) {
    const auto blank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

} // namespace tb::platform
