// Small helpers that every form type shares: the current local date and time (from a clock
// that tests replace), trimming and removing characters, the digit, emptiness and escape
// tests, and the century window that completes years written with one or two digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tb::core::ftypes {

// ---- The clock -------------------------------------------------------------------------

// A moment of the local calendar. `weekday` counts from 1 (Sunday) to 7 (Saturday).
struct LocalMoment {
    int32_t year = 1970;
    int32_t month = 1;  // 1 to 12
    int32_t day = 1;    // 1 to 31
    int32_t weekday = 5;
    int32_t hour = 0;   // 0 to 23
    int32_t minute = 0; // 0 to 59
};

using ClockFunction = LocalMoment (*)();

// The current local moment, from the installed clock.
LocalMoment local_now();

// Installs the clock that local_now asks; null restores the real one (the system time
// through localtime_r). Returns the clock that was installed before.
ClockFunction set_clock(ClockFunction clock);

// Parts of the current local time by code: 5 the month (1 to 12), 6 the day of the week
// (1 Sunday to 7 Saturday), 7 the year, 8 the hour and minutes as hour * 100 + minutes,
// 9 the day of the month. Any other code: message 107 and -1000.
int32_t get_time_part(int32_t code);

inline constexpr int32_t kTimeMonth = 5;
inline constexpr int32_t kTimeDayOfWeek = 6;
inline constexpr int32_t kTimeYear = 7;
inline constexpr int32_t kTimeHourMinute = 8;
inline constexpr int32_t kTimeDayOfMonth = 9;

// ---- Texts -----------------------------------------------------------------------------

// Characters that the readers of the form types trim: TAB, blank, LF and CR.
inline constexpr std::u16string_view kBlanks = u"\t \n\r";

// Removes trailing characters of `set`, but never the first character of the text.
void trim_trailing(std::u16string &text, std::u16string_view set);
// Removes leading characters of `set`.
void trim_leading(std::u16string &text, std::u16string_view set);
// Removes leading characters of `set` and trailing ones (never the first character).
void trim_both(std::u16string &text, std::u16string_view set);
// Removes every character of `set`.
void remove_all(std::u16string &text, std::u16string_view set);

// The digit test: 0 when every character is an ASCII digit (an empty text passes), else -100.
int32_t all_digits(std::u16string_view text);
// The emptiness test: 0 for an empty or missing text, -100 for a text with characters.
int32_t empty_text(const std::u16string *text);
// Whether the character at `pos` is escaped: an odd number of backslashes right before it.
bool is_escaped(std::u16string_view text, size_t pos);

// The ASCII letters upper- or lower-cased, as the upper_case and lower_case format flags
// ask (lower case wins when both are set; neither leaves the text alone).
void apply_case(std::u16string &text, uint32_t formatFlags);

// Decimal digits of a non-negative number, at least `width` of them (leading zeros).
std::u16string decimal(int64_t value, int32_t width = 1);

// Reads an ASCII decimal number (an optional "-", then only digits); false for anything
// else or a number beyond 18 digits.
bool read_decimal(std::u16string_view text, int64_t &value);

// The width a range bound grants a typed value: the bound text's length plus 5, at most `cap`
// (8 for the integer-like types, 14 for floats, dollars and times).
int32_t bound_width(std::u16string_view boundText, int32_t cap);

// ---- Lists of texts --------------------------------------------------------------------

// Appends a text to a list; a null text is ignored.
void add_list_item(std::vector<std::u16string> &list, const std::u16string *text);
// Frees every text of the list and the list itself.
void clear_list(std::vector<std::u16string> &list);

// ---- The century window ----------------------------------------------------------------

// The century (19 or 20) of a year written with one or two digits, by the current local
// year: with Y the years since 1900 of the current year, two digits yy mean 19yy when
// yy >= Y - 70, else 20yy. One digit d is a decade digit: 19 when d * 10 >= Y - 70, else
// 20, and when 20 was chosen but d * 10 + 9 >= Y - 70 the decade straddles the window and
// 19 is the other candidate (`other`, else 0).
struct CenturyChoice {
    int32_t century = 0;
    int32_t other = 0;
};
CenturyChoice century_window(int32_t digits, int32_t digitCount, int32_t currentYear);

} // namespace tb::core::ftypes
