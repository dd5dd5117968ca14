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
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/utf.h"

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

// The options whose values the system controls (focus, navigation, state) and that no write
// of a form carries: version, itemfirst, itemlast, itemnext, itemprevious, pagefirst,
// pagelast, pagenext, pageprevious, activated, focused, mouseover, dirtyflag, keypress,
// focuseditem, printing.
inline constexpr std::string_view kControlledOptions[] = {
    "version",      "itemfirst", "itemlast",  "itemnext",  "itemprevious", "pagefirst",   "pagelast", "pagenext",
    "pageprevious", "activated", "focused",   "mouseover", "dirtyflag",    "keypress",    "focuseditem", "printing"};
inline bool is_controlled_option(std::string_view name) {
    for (std::string_view n : kControlledOptions)
        if (n == name) return true;
    return false;
}

// The location under which the DOM records a change refused by the rule of names
// (message 107, "<function>: <node>: <why>"), so that a function that made the change
// through the DOM can give the refusal under its own name.
inline constexpr int32_t kNameRuleLocation = 3566;

// The user-data key with which the form nodes mark a copy that may keep its source's name
// where it is placed (ZFLDuplicate's copy made without a new name): the insertion that
// places it lets its name stand once and takes the mark away; the write of a form that then
// holds two nodes of one name is refused until one is renamed. The mark passes between the
// form nodes and the DOM only: it is no part of the interface offered to programs, which
// get such a copy from ZFLDuplicate.
inline constexpr const char16_t *kKeepsNameKey = u"tamberly.copyKeepsName";

// The kinds of named nodes, as the form nodes number them: a page, an item, an option.
enum class Named : uint32_t { Page = 2, Item = 3, Option = 4 };

inline const char *kind_word(Named kind) {
    return kind == Named::Page ? "page" : kind == Named::Item ? "item" : "option";
}
inline const char *a_kind(Named kind) {
    return kind == Named::Page ? "a page" : kind == Named::Item ? "an item" : "an option";
}
inline const char *scope_word(Named kind) {
    return kind == Named::Page ? "the form" : kind == Named::Item ? "its page" : "its item";
}

inline std::string quoted(std::u16string_view text) { return "\"" + platform::utf16_to_utf8(text) + "\""; }

// A character as a person reads it in a message: quoted, or its code point when it shows
// nothing.
inline std::string shown_char(char16_t c) {
    if (c == u' ') return "a blank";
    if (c > 0x20 && c != 0x7F) return quoted(std::u16string_view(&c, 1));
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    return code;
}

// Why `name` (as given; null for none) is no name of a node of `kind` in a form of
// `version`, judged by `judged` (the name without a prefix the caller took off), or empty
// when its characters are all right.
inline std::string character_refusal(Named kind, const char16_t *name, std::u16string_view judged, uint32_t version) {
    const std::string what = std::string("the name of ") + a_kind(kind);
    if (!name) return "the name is null: " + what + " is required";
    if (judged.empty())
        return quoted(name) + " is empty" + (name[0] ? " after its prefix" : "") + ": " + what + " is required";
    const size_t at = first_refused(judged, version);
    if (at == std::u16string_view::npos) return {};
    const bool wide = version >= kVersionWideNames;
    if (at == 0)
        return quoted(name) + " begins with " + shown_char(judged[0]) + ": " + what + " begins with a letter" +
               (wide ? " or \"_\"" : "");
    return quoted(name) + " holds " + shown_char(judged[at]) + ", which " + what + " may not hold (letters, digits" +
           (wide ? ", \"_\", \"\xC2\xB7\" and \":\")" : " and \"_\")");
}

// The refusal of a name another node of the scope holds.
inline std::string taken_refusal(Named kind, std::u16string_view name) {
    return quoted(name) + ": " + scope_word(kind) + " has another " + kind_word(kind) + " of that name";
}

// The refusal of a change that takes the name "global" from the global page or a global
// item (`to`: the new name, or null when the name is removed).
inline std::string global_refusal(Named kind, const char16_t *to) {
    return (to ? quoted(to) + ": the global " : std::string("the global ")) + kind_word(kind) +
           " keeps its name \"global\", without which the form is not read";
}

} // namespace tb::xfdl_names
