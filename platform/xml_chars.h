#pragma once
// The characters an XML 1.0 document can carry (its production Char): tab, line feed,
// carriage return, U+0020 to U+D7FF, U+E000 to U+FFFD and U+10000 to U+10FFFF. In UTF-16,
// a character past U+FFFF is a high surrogate followed by a low one; a surrogate without
// its partner, U+FFFE, U+FFFF and the controls below U+0020 other than tab, line feed and
// carriage return are no characters of any XML text, and a file holding one is refused by
// every reader. One test for every layer that takes text into a tree or writes it (the
// DOM's changes, the writer's encoding, the viewer's editor), so that they judge alike.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace tb::xml_chars {

inline constexpr size_t npos = static_cast<size_t>(-1);

inline bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Whether a unit that is no surrogate is an XML character by itself.
inline bool is_char_unit(char16_t c) {
    if (c >= 0x20) return c < 0xD800 || (c >= 0xE000 && c <= 0xFFFD);
    return c == 0x09 || c == 0x0A || c == 0x0D;
}

// The position of the first unit of `s[0..n)` that begins no XML character (a lone
// surrogate, U+FFFE, U+FFFF, a control), or npos when every character is one. The usual
// text (all units from U+0020 to U+D7FF) costs one comparison a unit.
inline size_t first_unwritable(const char16_t *s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (c >= 0x20 && c < 0xD800) continue;
        if (is_high_surrogate(c)) {
            if (i + 1 < n && is_low_surrogate(s[i + 1])) {
                ++i;
                continue;
            }
            return i;
        }
        if (!is_char_unit(c)) return i;
    }
    return npos;
}
inline size_t first_unwritable(std::u16string_view s) { return first_unwritable(s.data(), s.size()); }

// The same for a text ended by a NUL (none: npos).
inline size_t first_unwritable(const char16_t *s) {
    if (!s) return npos;
    for (size_t i = 0;; ++i) {
        const char16_t c = s[i];
        if (c >= 0x20 && c < 0xD800) continue;
        if (c == 0) return npos;
        if (is_high_surrogate(c)) {
            if (is_low_surrogate(s[i + 1])) {
                ++i;
                continue;
            }
            return i;
        }
        if (!is_char_unit(c)) return i;
    }
}

// Whether the whole text is made of XML characters.
inline bool is_writable(std::u16string_view s) { return first_unwritable(s) == npos; }

// Whether the text that an edit of a writable `data` leaves (its `count` units from
// `offset` replaced by `value`) holds a unit that begins no XML character: that unit (one
// of `value`, or a neighbour whose surrogate partner the edit takes away) is put in
// `*unit`. Only the edit and the units beside it are read; an offset past the end answers
// false, for the caller's own refusal of it.
inline bool edit_unwritable(std::u16string_view data, size_t offset, size_t count, std::u16string_view value,
                            char16_t *unit) {
    if (offset > data.size()) return false;
    if (count > data.size() - offset) count = data.size() - offset;
    // A high surrogate before the edit needs a low one after it, a low one after the edit a
    // high one before it: the edit's text is judged with those neighbours.
    const bool left = offset > 0 && is_high_surrogate(data[offset - 1]);
    const bool right = offset + count < data.size() && is_low_surrogate(data[offset + count]);
    if (!left && !right) {
        const size_t at = first_unwritable(value);
        if (at == npos) return false;
        *unit = value[at];
        return true;
    }
    std::u16string window;
    window.reserve(value.size() + 2);
    if (left) window.push_back(data[offset - 1]);
    window.append(value);
    if (right) window.push_back(data[offset + count]);
    const size_t at = first_unwritable(window);
    if (at == npos) return false;
    *unit = window[at];
    return true;
}

// The unit at `at` as a message names it: "U+FFFE", "U+0001", "a lone surrogate U+D800".
inline std::string shown_unit(char16_t c) {
    char code[48];
    if (is_high_surrogate(c) || is_low_surrogate(c))
        std::snprintf(code, sizeof code, "a lone surrogate U+%04X", static_cast<unsigned>(c));
    else
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    return code;
}

// The refusal of a text that holds `c`, said after the node it was to go into.
inline std::string refusal(char16_t c) {
    return "the text holds " + shown_unit(c) +
           ", which XML cannot carry (its characters are tab, line feed, carriage return, U+0020 to U+D7FF, "
           "U+E000 to U+FFFD and U+10000 to U+10FFFF)";
}

} // namespace tb::xml_chars
