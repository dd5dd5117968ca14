// The calendar form types: month, day of week, day of month, year and date, their
// text-to-number conversions, and the fixed digit layouts of dates (presentation layouts
// of the "presentation" keyword, and EDI layouts such as "YYMMDD").
//
// Reading is tolerant: names or numbers, English or French names, any of the three orders
// of a date's parts, two-digit years completed by the century window (shared.h), BC years.
// Writing is one normalised style chosen by the format flags. A date value is the 32-bit
// number whose decimal digits are YYYYMMDD (negative for a BC year). Every function is a
// pure function over wide texts; the current date comes from the clock of shared.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formtypes/check_record.h"
#include "tamberly/vqs_object.h"

namespace tb::core::ftypes {

// ---- Month and day of week -------------------------------------------------------------

// Months count from 1 (January), days of the week from 1 (Sunday). The lookup lists hold
// the empty name, the English full names, then the French ones (25 and 15 entries); a
// French entry at position i stands for i - 12 (i - 7).
inline constexpr int32_t kMonthListSize = 25;
inline constexpr int32_t kDayListSize = 15;

// The name of a month or day under the format flags, before upper_case / lower_case:
// with the short or numeric flag (index not 0) the index in decimal, with the long flag
// (or index 0, which is empty) the full English name, else the short English name.
std::u16string month_name(int32_t index, uint32_t formatFlags);
std::u16string day_of_week_name(int32_t index, uint32_t formatFlags);

// The number of a typed month or day: "*" is the current one (`wildcard` set to kYes),
// a number selects the first allowed position it is or may become, a name the first
// allowed name it equals or begins (case-insensitively). `allowed` (kMonthListSize or
// kDayListSize entries, 0 allowed, -100 not) may be null. Answers 0 to 12 (0 to 7),
// -10 for a text that may still become one (an empty text, the number 0), or -100.
int32_t month_number(std::u16string_view text, const std::vector<int32_t> *allowed, int32_t *wildcard = nullptr);
int32_t day_of_week_number(std::u16string_view text, const std::vector<int32_t> *allowed,
                           int32_t *wildcard = nullptr);

// The month or day number of a text (an empty text is 0): 0, or -1 for a text that names
// none (message 118 at the conversion's location).
int32_t month_to_long(std::u16string_view text, int32_t &value);
int32_t day_of_week_to_long(std::u16string_view text, int32_t &value);

// ---- Day of month ----------------------------------------------------------------------

// Reads a day of the month ("3rd", " 22 ", "*") and writes it under the format flags: the
// number, with the long flag followed by its English ordinal suffix. 0 gives an empty
// output; a number outside 0 to 31 or a text that is no number gives -100.
int32_t format_day_of_month(std::u16string_view text, std::u16string &out, uint32_t formatFlags, uint32_t userPrefs);
// The day as a number (formatted without flags): 0 or -1000.
int32_t day_of_month_to_long(std::u16string_view text, int32_t &value);
// Template matching of a written day (its ordinal suffix ignored), case-insensitive.
int32_t check_day_of_month_templates(std::u16string_view value, const std::vector<std::u16string> &templates);

// ---- Year ------------------------------------------------------------------------------

// How a year was read: whether the century window added the century, and the other
// candidate century of an ambiguous one-digit decade (else 0).
struct YearReading {
    bool centuryAdded = false;
    int32_t otherCentury = 0;
};

// Reads a year ("2004", "'04", "44 BC", "-44", "*") and writes it under the format flags:
// four digits, "'" and two digits with the short flag, "-" and the digits for a BC year
// with the numeric flag, else the digits followed by " B.C.". More than four digits or a
// text that is no year gives -100; a year still short of digits is written as it stands
// (see year_complete).
int32_t format_year(std::u16string_view text, std::u16string &out, uint32_t formatFlags, uint32_t userPrefs,
                    YearReading *reading = nullptr);
// The year as a number (numeric style, so BC years are negative): 0 or -1000.
int32_t year_to_long(std::u16string_view text, int32_t &value);
// 0 when a written year has all its digits (four, three with the short flag; an empty one
// passes), else -10.
int32_t year_complete(std::u16string_view written, uint32_t formatFlags);
// Template matching of a written year, case-insensitive; a year whose century was added
// is tried on its last two digits too, and on the other century of an ambiguous decade.
int32_t check_year_templates(std::u16string_view value, const std::vector<std::u16string> &templates,
                             const YearReading &reading);

// ---- Date ------------------------------------------------------------------------------

// How a date text is split into its parts.
enum DateKind : int32_t {
    kDateWords = 1,        // words or separators, in the order of the user preferences
    kDateDigits = 2,       // digits only: YYYYMMDD
    kDatePresentation = 3, // the layout of a presentation template
};

struct DateParts {
    std::u16string month, day, year;
};
// Splits a date written with words or separators ("4/15/2004", "15 April 2004") in the
// order the user preferences select; a leading "-" or "(" makes the year BC.
DateParts english_date_parts(std::u16string_view text, uint32_t userPrefs);
// Splits a date of digits only: up to four digits of year, two of month, the rest the day.
DateParts numeric_date_parts(std::u16string_view text);

// Reads a date in a presentation layout ("DD/MM/YYYY"; "\" makes the next character
// literal) into YYYYMMDD: 0, -100 when the text does not fit the layout, -1000 for a
// layout with too many letters of a kind.
int32_t presentation_date_revert(std::u16string_view text, std::u16string &out, std::u16string_view layout);
// Reads a date (any order, or digits only) and writes it in a presentation layout: 0,
// -100 when the text is no date, -1000 when the layout asks for more digits than a date
// has (message 2511).
int32_t presentation_date_convert(std::u16string_view text, std::u16string &out, std::u16string_view layout);

// Reads and writes a date (see calendar.cpp for the steps): the result code of the
// reading; the output is empty for an empty text. With a presentation layout and
// `keepNormalised` false the output is written in that layout.
int32_t format_date(std::u16string_view text, std::u16string &out, uint32_t formatFlags, uint32_t userPrefs,
                    int32_t kind, const std::u16string *presentation, bool keepNormalised);
// The date value of a text: read in the presentation layout (when given), else in the
// orders month-day-year, year-month-day, day-month-year, else as digits. 0 or -1000.
int32_t date_to_long(std::u16string_view text, const std::u16string *presentation, int32_t &value);

// EDI layouts ("YYMMDD", "YYYY/MM/DD"; no escapes): a date text written in the layout,
// and a text in the layout read back into YYYYMMDD. Status 0 or -1 (message 107 for a
// text that is no date, 2511 for a layout asking for more digits than a date has).
int32_t convert_date(std::u16string_view text, std::u16string &out, std::u16string_view layout);
int32_t revert_date(std::u16string_view text, std::u16string &out, std::u16string_view layout);

// ---- Type setups and checks (rows of the type table) -----------------------------------

int32_t setup_month(CheckRecord &record);
int32_t check_month(CheckRecord &record);
int32_t setup_day_of_week(CheckRecord &record);
int32_t check_day_of_week(CheckRecord &record);
int32_t setup_day_of_month(CheckRecord &record);
int32_t check_day_of_month(CheckRecord &record);
int32_t setup_year(CheckRecord &record);
int32_t check_year(CheckRecord &record);
int32_t setup_date(CheckRecord &record);
int32_t check_date(CheckRecord &record);

// ---- Methods of the edit-check manager (wide texts) -------------------------------------

// FTMonthToLong and FTDayOfWeekToLong: 0, or -1 for a text that names none (message 118)
// or a missing argument (message 107).
int16_t manager_month_to_long(VQSObject manager, const char16_t *text, uint32_t *value);
int16_t manager_day_of_week_to_long(VQSObject manager, const char16_t *text, uint32_t *value);
// FTDayOfMonthToLong and FTYearToLong: 0 or -1000.
int16_t manager_day_of_month_to_long(VQSObject manager, const char16_t *text, uint32_t *value);
int16_t manager_year_to_long(VQSObject manager, const char16_t *text, uint32_t *value);
// FTDateToLong: the date value, read in the presentation layout of `checkRec` when it has
// one. 0 or -1000.
int16_t manager_date_to_long(VQSObject manager, const char16_t *text, VQSObject checkRec, uint32_t *value);
// FTConvertDate: the date in an EDI layout, a new text for the caller (cp_freeW) in
// `*result` when `result` is given. 0 or -1.
int16_t manager_convert_date(VQSObject manager, const char16_t *date, char16_t **result, const char16_t *layout);

} // namespace tb::core::ftypes
