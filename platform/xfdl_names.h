#pragma once
// The characters of the names of pages, items and options: the rules by which a form is
// refused when it is read and by which a node is refused a new name, in one place, so that
// no name a program gives is one the next read refuses.
//
// Forms of XFDL 6.0.0 and later: a name begins with a letter A to Z or a to z, "_" or a
// Latin-1 letter (U+00C0 to U+00D6, U+00D8 to U+00F6, U+00F8 to U+00FF); each further
// character is one of those, a digit, U+00B7 or ":". Older forms: a letter A to Z or a to
// z, then letters, digits and "_".
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tb::xfdl_names {

// The first version whose names take Latin-1 letters, "_", U+00B7 and ":".
inline constexpr uint32_t kVersionWideNames = 0x06000300u;

inline bool is_ascii_letter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
inline bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }
inline bool is_latin1_letter(char16_t c) {
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0xFF);
}

// Whether `c` may stand at `position` of a name of a form of `version`.
inline bool allowed_at(char16_t c, size_t position, uint32_t version) {
    const bool wide = version >= kVersionWideNames;
    if (is_ascii_letter(c) || (wide && (c == u'_' || is_latin1_letter(c)))) return true;
    if (position == 0) return false;
    return is_digit(c) || (wide ? (c == 0xB7 || c == u':') : c == u'_');
}

// The position of the first character that a name may not hold there, or npos when there
// is none (an empty name has no such character: callers refuse it by itself).
inline size_t first_refused(std::u16string_view name, uint32_t version) {
    for (size_t i = 0; i < name.size(); ++i)
        if (!allowed_at(name[i], i, version)) return i;
    return std::u16string_view::npos;
}

inline bool is_valid_name(std::u16string_view name, uint32_t version) {
    return !name.empty() && first_refused(name, version) == std::u16string_view::npos;
}

} // namespace tb::xfdl_names
