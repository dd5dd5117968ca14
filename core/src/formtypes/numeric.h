// The numeric form types: integer, float and dollar. The float formatter is built on the
// integer formatter and the dollar formatter on the float formatter. Every function is a
// pure function over wide texts; the setups and checks at the end wire them into a record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formtypes/check_record.h"

namespace tb::core::ftypes {

// Characters as the form types class them: a decimal digit, white space (blank, TAB, LF,
// VT, FF, CR).
constexpr bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }
constexpr bool is_space(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Writes the typed text as the normalised integer under the format flags (delimiters,
// bracket_negative); kInvalid for a character that has no place in an integer.
int32_t format_int(std::u16string_view text, std::u16string &out, uint32_t formatFlags);

// The text as a 32-bit integer (read with the numeric flag, so delimiters and brackets are
// allowed). 0 when it fits in 32 bits; kError for an unreadable text or one outside
// -2147483648..2147483647 (the value then holds the low 32 bits of the number, or 0 when
// it does not even fit in 64 bits).
int32_t int_to_long(std::u16string_view text, int32_t &value);

int32_t format_float(std::u16string_view text, std::u16string &out, uint32_t formatFlags);
// The digits after the point: digits kept, ",", ")" and white space dropped; kInvalid for
// anything else.
int32_t format_fraction(std::u16string_view text, std::u16string &out);
int32_t float_to_double(std::u16string_view text, double &value);

int32_t format_dollar(std::u16string_view text, std::u16string &out, uint32_t formatFlags);
int32_t dollar_to_double(std::u16string_view text, double &value);

// Template matching of each type on a normalised value: the best result over all
// templates. Integers and floats match case-sensitively, dollars case-insensitively.
int32_t check_int_templates(std::u16string_view value, const std::vector<std::u16string> &templates,
                            bool caseInsensitive);
int32_t check_float_templates(std::u16string_view value, const std::vector<std::u16string> &templates,
                              bool caseInsensitive);
int32_t check_dollar_templates(std::u16string_view value, const std::vector<std::u16string> &templates,
                               bool caseInsensitive);

// Range checks on the input as typed: 0 inside, kIncomplete when more typing can still
// bring the value into the range (within the bound widths), else kInvalid.
int32_t check_int_range(std::u16string_view input, int32_t low, int32_t high, int32_t lowWidth, int32_t highWidth);
// The same check in two steps, for a caller that checks one input against many ranges:
// the input read as a plain integer once, then checked against each range.
struct RangeInput {
    std::u16string plain; // the input without its presentation
    int64_t value = 0;
    bool readable = false; // false: every range check of the input is kInvalid
};
RangeInput read_int_range_input(std::u16string_view input);
int32_t check_int_range(const RangeInput &input, int32_t low, int32_t high, int32_t lowWidth, int32_t highWidth);
int32_t check_float_range(std::u16string_view input, double low, double high, int32_t lowWidth,
                          int32_t highWidth);

// Type setups and checks (the rows of the type table).
int32_t setup_integer(CheckRecord &record);
int32_t check_integer(CheckRecord &record);
int32_t setup_float(CheckRecord &record);
int32_t check_float(CheckRecord &record);
int32_t setup_dollar(CheckRecord &record);
int32_t check_dollar(CheckRecord &record);

} // namespace tb::core::ftypes
