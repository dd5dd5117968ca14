// Templates of the "template" keyword: matching a value against a template with wildcards,
// and the best answer over a record's list of templates.
//
// Wildcards: "?" any one character, "#" one digit, "@" one letter, "*" any run of
// characters, "%" any run of digits, "!" any run of letters (runs may be empty), "\" makes
// the next template character literal; any other character matches itself. Letters and
// digits are ASCII ones and case folding is ASCII-only, like the rest of the system's text
// functions. The answers are the edit-check result codes: 0 a full match, -10 the value is
// the beginning of a match (it may still grow into one), -100 no match.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formtypes/check_record.h"

namespace tb::core::ftypes {

constexpr bool is_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
constexpr char16_t to_lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
constexpr char16_t to_upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// The better of two match answers: 0 before -10 before -100.
constexpr int32_t best(int32_t a, int32_t b) { return a > b ? a : b; }

// The best answer of `value` over `templates` (-100 for an empty list). With `whole` given,
// a template that answers -10 for `value` counts as 0 when it matches `*whole` fully: the
// types match a cleaned copy of their output (trailing decoration removed) and take the
// untouched output as proof that the value is complete.
int32_t match_templates(std::u16string_view value, const std::vector<std::u16string> &templates,
                        bool caseInsensitive, const std::u16string_view *whole = nullptr);

} // namespace tb::core::ftypes
