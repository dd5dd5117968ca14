// The time and string form types, and the syntax check of a format text.
//
// A time value is the double whose integer part is the hour (0 to 23) and whose two
// decimals are the minutes: 9:30 P.M. is 21.30. Times are read tolerantly ("930", "9:5",
// "7 pm", "*") and written in 12-hour style with " A.M." / " P.M.", or 24-hour with the
// short flag, or as the time value with the numeric flag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formtypes/check_record.h"
#include "tamberly/vqs_object.h"

namespace tb::core::ftypes {

// ---- Time ------------------------------------------------------------------------------

// Reads a time and writes it under the format flags. `midnight` (when given) becomes kYes
// for "12" with a morning marker, else kNo. An empty text gives an empty output; a text
// that is no time gives -100.
int32_t format_time(std::u16string_view text, std::u16string &out, uint32_t formatFlags, uint32_t userPrefs,
                    int32_t *midnight = nullptr);
// The time value of a text: 0 or -1000.
int32_t time_to_double(std::u16string_view text, double &value);
// Template matching of a written time: the meridiem, trailing zeros of the minutes and a
// trailing ":" are ignored; "12:00" that may still become midnight is -10.
int32_t check_time_templates(std::u16string_view value, const std::vector<std::u16string> &templates,
                             bool caseInsensitive, int32_t midnight);
// The range of the time type on the input as typed: the morning reading (12:xx A.M. is
// 0:xx, its value), and for a morning time outside the range the afternoon one, which
// makes it -10 when the user has still to add "P.M." (userPrefs only decide what "*" means).
int32_t check_time_am_range(std::u16string_view input, double low, double high, int32_t lowWidth,
                            int32_t highWidth, uint32_t userPrefs = 0);
int32_t check_time_pm_range(std::u16string_view input, double low, double high, int32_t lowWidth,
                            int32_t highWidth, uint32_t userPrefs = 0);
int32_t check_time_range(std::u16string_view input, double low, double high, int32_t lowWidth, int32_t highWidth,
                         uint32_t userPrefs = 0);

// FTTimeToDouble of the edit-check manager: 0 or -1000.
int16_t manager_time_to_double(VQSObject manager, const char16_t *text, double *value);

int32_t setup_time(CheckRecord &record);
int32_t check_time(CheckRecord &record);

// ---- String ----------------------------------------------------------------------------

// A copy of the text in upper, lower or title case as the format flags ask (title case:
// the first character of every run of non-white-space characters upper case, the rest of
// the run lower case).
std::u16string format_string(std::u16string_view text, uint32_t formatFlags);
// "range" of the string type: -100 after the high text; 0 from the low text on; before it
// -10 when the value is a beginning of the low text (it may still grow into the range),
// else -100. Case-insensitive comparisons fold ASCII letters.
int32_t check_string_range(std::u16string_view value, std::u16string_view low, std::u16string_view high,
                           bool caseInsensitive);

int32_t setup_string(CheckRecord &record);
int32_t check_string(CheckRecord &record);

// ---- Format syntax ---------------------------------------------------------------------

// Checks a format text as loading would read it, without the type's setup: 0, or the
// message id of the fault with the number of the failing field in `field`: 2512 no type
// field (field 1), 2513 an unknown type name (field 1), 2514 a keyword that is refused
// (its field, from 2). -1000 when no record could be had (message 2510).
int32_t syntax_check(std::u16string_view format, int32_t *field);

} // namespace tb::core::ftypes
