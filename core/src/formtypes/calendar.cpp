// The calendar form types (see calendar.h).
#define TB_SOURCE "src/ftypes/calendar"

#include "formtypes/calendar.h"

#include <cstdlib>

#include "core_report.h"
#include "formtypes/numeric.h"
#include "formtypes/shared.h"
#include "formtypes/templates.h"
#include "objects/object_system.h"
#include "tamberly/cp_string.h"

namespace tb::core::ftypes {

namespace {

using Text = std::u16string;
using View = std::u16string_view;

// Location ids of the reports.
constexpr int32_t kLocPresentationConvert = 2350;
constexpr int32_t kLocMonthToLong = 100911;
constexpr int32_t kLocDayOfWeekToLong = 100917;
constexpr int32_t kLocConvertDate = 100867;
constexpr int32_t kLocRevertDate = 2500;
constexpr int32_t kLocDateToLong = 100876;
constexpr int32_t kLocDayOfMonthToLong = 100914;
constexpr int32_t kLocYearToLong = 100920;

constexpr uint32_t kPrefOrders[] = {kPrefMonthDayYear, kPrefYearMonthDay, kPrefDayMonthYear};

// Digits a date value gives each part.
constexpr size_t kYearDigits = 4;
constexpr size_t kMonthDigits = 2;
constexpr size_t kDayDigits = 2;

// White space as the C run time classes it, and the separators of a date's parts.
constexpr View kSpace = u" \t\n\v\f\r";
constexpr View kDateSeparators = u"\t, /\\'`-";

bool in(char16_t c, View set) { return set.find(c) != View::npos; }

// ---- Name tables -------------------------------------------------------------------

// A kind of name (months or days of the week): `count` names, English short and full,
// and the French names that serve reading only.
struct NameTable {
    int32_t count;
    const char16_t *const *shortNames; // index 1 to count
    const char16_t *const *fullNames;
    const char16_t *const *frenchNames;
    int32_t timePart;  // get_time_part code of the current one
    int32_t location;  // of the conversion to a number
};

constexpr const char16_t *kMonthShort[] = {u"",    u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                           u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
constexpr const char16_t *kMonthFull[] = {u"",     u"January",   u"February", u"March",    u"April",
                                          u"May",  u"June",      u"July",     u"August",   u"September",
                                          u"October", u"November", u"December"};
constexpr const char16_t *kMonthFrench[] = {u"",        u"janvier",  u"f\u00e9vrier", u"mars",  u"avril",
                                            u"mai",     u"juin",     u"juillet",      u"ao\u00fbt", u"septembre",
                                            u"octobre", u"novembre", u"d\u00e9cembre"};
constexpr const char16_t *kDayShort[] = {u"", u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
constexpr const char16_t *kDayFull[] = {u"",         u"Sunday",   u"Monday", u"Tuesday",
                                        u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
constexpr const char16_t *kDayFrench[] = {u"", u"dimanche", u"lundi", u"mardi", u"mercredi", u"jeudi", u"vendredi",
                                          u"samedi"};

constexpr NameTable kMonths{12, kMonthShort, kMonthFull, kMonthFrench, kTimeMonth, kLocMonthToLong};
constexpr NameTable kDays{7, kDayShort, kDayFull, kDayFrench, kTimeDayOfWeek, kLocDayOfWeekToLong};

int32_t list_size(const NameTable &t) { return 2 * t.count + 1; }

// The name at a position of the lookup list.
const char16_t *list_name(const NameTable &t, int32_t position) {
    if (position <= 0) return u"";
    return position <= t.count ? t.fullNames[position] : t.frenchNames[position - t.count];
}

Text name_of(const NameTable &t, int32_t index, uint32_t flags) {
    if (index < 0 || index > t.count) return Text();
    if (index != 0 && (flags & (kFormatShort | kFormatNumeric))) return decimal(index);
    if ((flags & kFormatLong) || index == 0) return t.fullNames[index];
    return t.shortNames[index];
}

bool allowed_at(const std::vector<int32_t> *allowed, int32_t position) {
    return !allowed || (position < static_cast<int32_t>(allowed->size()) && (*allowed)[position] == kValid);
}

int32_t number_of(const NameTable &t, View typed, const std::vector<int32_t> *allowed, int32_t *wildcard) {
    Text text(typed);
    trim_trailing(text, u"\t \r\n.");
    trim_leading(text, kBlanks);
    if (text == u"*") {
        if (wildcard) *wildcard = kYes;
        int32_t now = get_time_part(t.timePart);
        return number_of(t, t.fullNames[now >= 1 && now <= t.count ? now : 1], allowed, nullptr);
    }
    const int32_t size = list_size(t);
    int32_t number = 0;
    if (!text.empty() && int_to_long(text, number) == kValid) {
        // The first allowed position that the number is, or may still grow into, decides.
        const RangeInput read = read_int_range_input(text);
        // Every position below a number of 1 or more answers invalid, and a position above
        // the names' count is no name: a number beyond the count is invalid wherever the
        // walk over the positions would stop.
        if (!read.readable || (read.value > t.count && number != 0)) return kInvalid;
        for (int32_t i = 0; i < size; ++i) {
            if (check_int_range(read, i, i, 1, 2) == kInvalid || !allowed_at(allowed, i)) continue;
            if (number == 0) return kIncomplete;
            return i > t.count ? kInvalid : i;
        }
        return kInvalid;
    }
    // Names: the text may be the whole name or its beginning.
    for (int32_t i = 0; i < size; ++i) {
        if (!allowed_at(allowed, i)) continue;
        int32_t r = match_wildcards(list_name(t, i), text, true);
        if (r != kValid && r != kIncomplete) continue;
        if (text.empty()) return i == 0 ? 0 : kIncomplete;
        return i > t.count ? i - t.count : i;
    }
    return kInvalid;
}

int32_t to_long(const NameTable &t, View text, int32_t &value) {
    int32_t r = number_of(t, text, nullptr, nullptr);
    if (r < 0 || r > t.count) {
        TB_CORE_CALL(t.location, r);
        return -1;
    }
    value = r;
    return 0;
}

// Setup of the month and day-of-week types: the allowed values of every position.
int32_t setup_names(CheckRecord &record, const NameTable &t) {
    const int32_t size = list_size(t);
    std::vector<bool> checked(static_cast<size_t>(size), true);
    if (record.has(kCheckRange)) {
        const CheckExtras &bounds = record.extra();
        if (bounds.rangeLowText.empty() || bounds.rangeHighText.empty()) return kError;
        int32_t low = number_of(t, bounds.rangeLowText, nullptr, nullptr);
        int32_t high = number_of(t, bounds.rangeHighText, nullptr, nullptr);
        if (low < 0 || high < 0 || high < low) return kError;
        checked.assign(static_cast<size_t>(size), false);
        for (int32_t i = low > 0 ? low : 1; i <= high; ++i) checked[i] = checked[i + t.count] = true;
    }
    std::vector<int32_t> allowed(static_cast<size_t>(size), kInvalid);
    if (record.has(kCheckFail) || record.has(kCheckIgnore)) {
        allowed.assign(static_cast<size_t>(size), kValid);
    } else {
        for (int32_t i = 0; i < size; ++i) {
            if (!checked[i]) continue;
            Text name = name_of(t, i > t.count ? i - t.count : i, record.formatFlags);
            apply_case(name, record.formatFlags);
            if (record.has(kCheckTemplate) && match_templates(name, record.extra().templates, true) != kValid) continue;
            if (record.has(kCheckLength) && check_length(record, name) != kValid) continue;
            allowed[i] = kValid;
        }
        if (record.has(kCheckOptional)) allowed[0] = kValid;
        if (record.has(kCheckMandatory)) allowed[0] = kInvalid;
    }
    record.extra_mut().allowedValues = std::move(allowed);
    record.loadState = kYes;
    return kValid;
}

int32_t check_names(CheckRecord &record, const NameTable &t) {
    const Text &input = *record.input;
    if (input.empty() || counts_as_empty(record, input)) record.inputEmpty = kYes;
    int32_t wildcard = kNo;
    int32_t number = number_of(t, input, &record.extra().allowedValues, &wildcard);
    if (number >= 0 && record.has(kCheckFail)) return kIncomplete;
    if (number < 0) return number;
    Text out;
    if ((record.userPrefs & kPrefStarIsDate) && wildcard == kYes) {
        out = u"*";
    } else {
        out = name_of(t, number, record.formatFlags);
        apply_case(out, record.formatFlags);
    }
    record.output = std::move(out);
    return kValid;
}

// ---- Context of the template hooks -------------------------------------------------

// The template hook of the constraint sequence sees only the written value; the year
// type's matching also needs how the year was read. The check that runs the sequence
// sets this for its own thread for the length of the call.
thread_local const YearReading *t_yearReading = nullptr;

struct YearReadingScope {
    explicit YearReadingScope(const YearReading &r) { t_yearReading = &r; }
    ~YearReadingScope() { t_yearReading = nullptr; }
};

// "ignore_checks" also holds for "*" when the user preferences accept it as a value.
bool star_is_kept(const CheckRecord &record, View out) {
    return !record.has(kCheckFail) && (record.userPrefs & kPrefStarIsDate) && out == u"*";
}

// ---- Day of month --------------------------------------------------------------------

constexpr View kOrdinalLetters = u" sStTnNdDrRhH";

const char16_t *ordinal_suffix(int64_t n) {
    if (n >= 11 && n <= 13) return u"th";
    switch (n % 10) {
    case 1: return u"st";
    case 2: return u"nd";
    case 3: return u"rd";
    default: return u"th";
    }
}

int32_t dom_templates_hook(View value, const std::vector<Text> &templates, bool) {
    return check_day_of_month_templates(value, templates);
}

int32_t dom_range_hook(CheckRecord &record) {
    Text plain;
    int32_t r = format_day_of_month(*record.input, plain, 0, record.userPrefs);
    if (r != kValid) return r;
    return check_int_range(plain, record.rangeLowInt, record.rangeHighInt, record.lowWidth, record.highWidth);
}

// The number a calendar writer wrote in digits; an empty text (nothing typed) is 0.
int32_t written_to_long(const Text &written, int32_t &value) {
    if (written.empty()) {
        value = 0;
        return kValid;
    }
    int64_t n = 0;
    if (!read_decimal(written, n)) return kError;
    value = static_cast<int32_t>(n);
    return kValid;
}

// Setup of the integer-like calendar types (day of the month, year): both bounds of a range
// must read through `to_long`, the low one not above the high one; their widths are at most 8.
int32_t setup_integer_range(CheckRecord &record, int32_t (*to_long)(View, int32_t &)) {
    if (record.has(kCheckRange)) {
        const CheckExtras &bounds = record.extra();
        if (to_long(bounds.rangeLowText, record.rangeLowInt) != kValid ||
            to_long(bounds.rangeHighText, record.rangeHighInt) != kValid || record.rangeLowInt > record.rangeHighInt)
            return kError;
        record.lowWidth = bound_width(bounds.rangeLowText, 8);
        record.highWidth = bound_width(bounds.rangeHighText, 8);
    }
    record.loadState = kYes;
    return kValid;
}

// ---- Year ----------------------------------------------------------------------------

constexpr View kYearLead = u"/\\'`-(+.ADBCadbc \t\n\v\f\r";
constexpr View kYearTrail = u").ADBCadbc \t\n\v\f\r";

// The last two digits of a written year ("2033" gives "33", "'33" gives "33").
Text last_two_digits(View written) {
    Text digits;
    for (char16_t c : written)
        if (is_digit(c)) digits += c;
        else if (!digits.empty()) break;
    return digits.size() > 2 ? digits.substr(digits.size() - 2) : digits;
}

// The written year with the other candidate century in place of the one added.
Text with_other_century(View written, int32_t other) {
    Text digits = last_two_digits(written);
    size_t pos = written.find_first_of(u"0123456789");
    Text typed = pos == View::npos ? Text() : Text(written.substr(pos));
    // The century occupies the first two digits of what the window wrote.
    return decimal(other) + (typed.size() > 2 ? typed.substr(2) : digits);
}

int32_t year_templates_hook(View value, const std::vector<Text> &templates, bool) {
    static const YearReading none;
    return check_year_templates(value, templates, t_yearReading ? *t_yearReading : none);
}

int32_t year_range_hook(CheckRecord &record) {
    Text numeric;
    YearReading reading;
    int32_t r = format_year(*record.input, numeric, kFormatNumeric, record.userPrefs, &reading);
    if (r != kValid) return r;
    const int32_t lw = record.lowWidth, hw = record.highWidth;
    r = check_int_range(numeric, record.rangeLowInt, record.rangeHighInt, lw, hw);
    if (r == kInvalid && reading.centuryAdded) {
        r = best(r, check_int_range(last_two_digits(numeric), record.rangeLowInt, record.rangeHighInt, lw, hw));
        if (r == kInvalid && reading.otherCentury)
            r = best(r, check_int_range(with_other_century(numeric, reading.otherCentury), record.rangeLowInt,
                                        record.rangeHighInt, lw, hw));
    }
    return r;
}

// ---- Date ----------------------------------------------------------------------------

bool leap_year(int64_t year) {
    int64_t y = year < 0 ? -year : year;
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int32_t days_in_month(int32_t month, int64_t year) {
    static constexpr int32_t kDays[] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && leap_year(year) ? 29 : kDays[month];
}

// Fills year digits not given in a layout from the century window of those given.
Text complete_year(const Text &given) {
    if (given.size() >= kYearDigits) return given;
    int32_t now = local_now().year;
    if (given.empty()) return decimal(now, 4);
    int64_t lastTwo = 0;
    Text tail = given.size() > 2 ? given.substr(given.size() - 2) : given;
    read_decimal(tail, lastTwo);
    CenturyChoice c = century_window(static_cast<int32_t>(lastTwo), 2, now);
    Text full = decimal(c.century * 100 + lastTwo, 4);
    return full.substr(0, kYearDigits - given.size()) + given;
}

// Walks a layout and a text from their ends, filling the digits of the date's parts.
// `escapes` says whether "\" makes the next layout character literal (presentations) or
// is a literal itself (EDI layouts); `literalsMatch` whether a literal of the layout must
// be the same character in the text. 0, -100 (the text does not fit) or -1000 (a layout
// with more letters of a kind than the part has digits).
int32_t revert_layout(View text, View layout, bool escapes, Text &out) {
    Text day(kDayDigits, u'0'), month(kMonthDigits, u'0'), year;
    size_t dayFill = 0, monthFill = 0;
    size_t i = text.size(), j = layout.size();
    while (j > 0) {
        char16_t c = layout[j - 1];
        bool literal = escapes && is_escaped(layout, j - 1);
        j -= literal ? 2 : 1;
        if (i == 0) return kInvalid; // the text ran out before the layout
        char16_t got = text[--i];
        if (!literal && (c == u'D' || c == u'M' || c == u'Y')) {
            if (!is_digit(got)) return kInvalid;
            if (c == u'D') {
                if (dayFill == kDayDigits) return kError;
                day[kDayDigits - ++dayFill] = got;
            } else if (c == u'M') {
                if (monthFill == kMonthDigits) return kError;
                month[kMonthDigits - ++monthFill] = got;
            } else {
                if (year.size() == kYearDigits) return kError;
                year.insert(year.begin(), got);
            }
        } else if (escapes && got != c) {
            return kInvalid;
        }
    }
    if (i != 0) return kInvalid; // text left over
    out = complete_year(year) + month + day;
    return kValid;
}

// Writes an eight-digit date (a leading "-" of a BC year is left out) in a layout: "D",
// "M" and "Y" take the next digit of their part, starting so that the layout's letters
// use the part's trailing digits. kError when the layout has more letters of a kind than
// the part has digits.
int32_t write_layout(View eight, View layout, bool escapes, Text &out) {
    if (!eight.empty() && eight[0] == u'-') eight.remove_prefix(1);
    if (eight.size() != kYearDigits + kMonthDigits + kDayDigits) return kError;
    size_t years = 0, months = 0, days = 0;
    for (size_t k = 0; k < layout.size(); ++k) {
        if (escapes && layout[k] == u'\\') {
            ++k;
            continue;
        }
        years += layout[k] == u'Y';
        months += layout[k] == u'M';
        days += layout[k] == u'D';
    }
    if (years > kYearDigits || months > kMonthDigits || days > kDayDigits) return kError;
    View y = eight.substr(0, 4), m = eight.substr(4, 2), d = eight.substr(6, 2);
    size_t yi = kYearDigits - years, mi = kMonthDigits - months, di = kDayDigits - days;
    out.clear();
    for (size_t k = 0; k < layout.size(); ++k) {
        char16_t c = layout[k];
        if (escapes && c == u'\\') {
            if (k + 1 < layout.size()) out += layout[++k];
            else out += c;
            continue;
        }
        if (c == u'Y') out += y[yi++];
        else if (c == u'M') out += m[mi++];
        else if (c == u'D') out += d[di++];
        else out += c;
    }
    return kValid;
}

// Reads a date in the numeric style by the orders month-day-year, year-month-day,
// day-month-year and then as digits; the first success gives its eight digits.
int32_t read_any_order(View text, Text &eight) {
    for (uint32_t order : kPrefOrders)
        if (format_date(text, eight, kFormatNumeric, order, kDateWords, nullptr, true) == kValid && !eight.empty())
            return kValid;
    if (format_date(text, eight, kFormatNumeric, kPrefMonthDayYear, kDateDigits, nullptr, true) == kValid &&
        !eight.empty())
        return kValid;
    return kInvalid;
}

int32_t date_range_hook(CheckRecord &record) {
    // The hook sees the written date through the record's output.
    int32_t value = 0;
    const Text *pres = record.extra().presentation ? &*record.extra().presentation : nullptr;
    if (!record.output || date_to_long(*record.output, pres, value) != kValid) return kError;
    return (value < record.rangeLowInt || value > record.rangeHighInt) ? kInvalid : kValid;
}

int32_t plain_templates_hook(View value, const std::vector<Text> &templates, bool caseInsensitive) {
    return match_templates(value, templates, caseInsensitive);
}

// Counts the unescaped letters of a presentation layout.
bool valid_presentation(View layout) {
    int32_t d = 0, m = 0, y = 0;
    for (size_t k = 0; k < layout.size(); ++k) {
        if (layout[k] == u'\\') {
            ++k;
            continue;
        }
        d += layout[k] == u'D';
        m += layout[k] == u'M';
        y += layout[k] == u'Y';
    }
    return d == 2 && m == 2 && y >= 2;
}

} // namespace

// ---- Month and day of week -------------------------------------------------------------

Text month_name(int32_t index, uint32_t formatFlags) { return name_of(kMonths, index, formatFlags); }
Text day_of_week_name(int32_t index, uint32_t formatFlags) { return name_of(kDays, index, formatFlags); }

int32_t month_number(View text, const std::vector<int32_t> *allowed, int32_t *wildcard) {
    return number_of(kMonths, text, allowed, wildcard);
}
int32_t day_of_week_number(View text, const std::vector<int32_t> *allowed, int32_t *wildcard) {
    return number_of(kDays, text, allowed, wildcard);
}

int32_t month_to_long(View text, int32_t &value) { return to_long(kMonths, text, value); }
int32_t day_of_week_to_long(View text, int32_t &value) { return to_long(kDays, text, value); }

int32_t setup_month(CheckRecord &record) { return setup_names(record, kMonths); }
int32_t check_month(CheckRecord &record) { return check_names(record, kMonths); }
int32_t setup_day_of_week(CheckRecord &record) { return setup_names(record, kDays); }
int32_t check_day_of_week(CheckRecord &record) { return check_names(record, kDays); }

// ---- Day of month ----------------------------------------------------------------------

int32_t format_day_of_month(View typed, Text &out, uint32_t formatFlags, uint32_t userPrefs) {
    out.clear();
    Text text(typed);
    trim_both(text, kBlanks);
    trim_trailing(text, kOrdinalLetters);
    if (text == u"*") {
        if (userPrefs & kPrefStarIsDate) {
            out = u"*";
            return kValid;
        }
        text = decimal(get_time_part(kTimeDayOfMonth));
    }
    Text digits;
    int32_t r = format_int(text, digits, kFormatNumeric);
    if (r != kValid) return r;
    if (digits.empty()) return kValid;
    int64_t n = 0;
    if (!read_decimal(digits, n) || n < 0 || n > 31) return kInvalid;
    if (n == 0) return kValid;
    out = decimal(n);
    if (formatFlags & kFormatLong) out += ordinal_suffix(n);
    apply_case(out, formatFlags);
    return kValid;
}

int32_t day_of_month_to_long(View text, int32_t &value) {
    Text out;
    if (format_day_of_month(text, out, 0, 0) != kValid) return kError;
    return written_to_long(out, value);
}

int32_t check_day_of_month_templates(View value, const std::vector<Text> &templates) {
    Text cleaned(value);
    trim_trailing(cleaned, u"\t sStTnNdDrRhH");
    int32_t r = match_templates(cleaned, templates, true, &value);
    if (r == kInvalid && value.empty()) return kIncomplete;
    return r;
}

int32_t setup_day_of_month(CheckRecord &record) { return setup_integer_range(record, &day_of_month_to_long); }

int32_t check_day_of_month(CheckRecord &record) {
    Text out;
    int32_t r = format_day_of_month(*record.input, out, record.formatFlags, record.userPrefs);
    if (r != kValid) return r;
    record.output = out;
    if (star_is_kept(record, out)) return kValid;
    ConstraintHooks hooks;
    hooks.templates = &dom_templates_hook;
    hooks.range = &dom_range_hook;
    return apply_constraints(record, out, hooks);
}

// ---- Year ------------------------------------------------------------------------------

int32_t format_year(View typed, Text &out, uint32_t formatFlags, uint32_t userPrefs, YearReading *reading) {
    out.clear();
    if (reading) *reading = YearReading();
    bool bc = false;
    size_t start = 0, end = typed.size();
    while (start < end && in(typed[start], kYearLead)) {
        if (in(typed[start], u"Bb-(")) bc = true;
        ++start;
    }
    while (end > start + 1 && in(typed[end - 1], kYearTrail)) {
        if (typed[end - 1] == u'B' || typed[end - 1] == u'b') bc = true;
        --end;
    }
    Text digits(typed.substr(start, end - start));
    if (digits == u"*") {
        if (userPrefs & kPrefStarIsDate) {
            out = u"*";
            return kValid;
        }
        digits = decimal(get_time_part(kTimeYear));
    }
    if (digits.empty()) return kValid;
    if (all_digits(digits) != kValid) return kInvalid;
    if (digits.size() <= 2) {
        if (bc) {
            digits.insert(0, u"00");
        } else {
            int64_t typedValue = 0;
            read_decimal(digits, typedValue);
            CenturyChoice c = century_window(static_cast<int32_t>(typedValue), static_cast<int32_t>(digits.size()),
                                             get_time_part(kTimeYear));
            digits.insert(0, decimal(c.century));
            if (reading) {
                reading->centuryAdded = true;
                reading->otherCentury = c.other;
            }
        }
    }
    if (digits.size() > kYearDigits) return kInvalid;
    if (formatFlags & kFormatShort)
        out = u"'" + digits.substr(digits.size() - 2);
    else if ((formatFlags & kFormatNumeric) && bc)
        out = u"-" + digits;
    else
        out = digits;
    if (bc && !(formatFlags & kFormatNumeric)) out += u" B.C.";
    apply_case(out, formatFlags);
    return kValid;
}

int32_t year_to_long(View text, int32_t &value) {
    Text out;
    if (format_year(text, out, kFormatNumeric, 0) != kValid) return kError;
    return written_to_long(out, value);
}

int32_t year_complete(View written, uint32_t formatFlags) {
    if (written.empty()) return kValid;
    size_t blank = written.find(u' ');
    size_t count = blank == View::npos ? written.size() : blank;
    return count >= ((formatFlags & kFormatShort) ? 3u : 4u) ? kValid : kIncomplete;
}

int32_t check_year_templates(View value, const std::vector<Text> &templates, const YearReading &reading) {
    Text cleaned(value);
    trim_trailing(cleaned, u" .BCbc");
    int32_t r = match_templates(cleaned, templates, true, &value);
    if (r == kInvalid && reading.centuryAdded) {
        r = match_templates(last_two_digits(cleaned), templates, true);
        if (r == kInvalid && reading.otherCentury)
            r = match_templates(with_other_century(cleaned, reading.otherCentury), templates, true);
    }
    if (r == kInvalid && (value == u"0" || value == u"'0")) return kIncomplete;
    return r;
}

int32_t setup_year(CheckRecord &record) { return setup_integer_range(record, &year_to_long); }

int32_t check_year(CheckRecord &record) {
    Text out;
    YearReading reading;
    int32_t r = format_year(*record.input, out, record.formatFlags, record.userPrefs, &reading);
    if (r != kValid) return r;
    record.output = out;
    if (star_is_kept(record, out)) return kValid;
    ConstraintHooks hooks;
    hooks.templates = &year_templates_hook;
    hooks.range = &year_range_hook;
    YearReadingScope scope(reading);
    // A year still short of digits is incomplete whatever the constraints say.
    return worst(apply_constraints(record, out, hooks), year_complete(out, record.formatFlags));
}

// ---- Date ------------------------------------------------------------------------------

DateParts english_date_parts(View text, uint32_t userPrefs) {
    DateParts parts;
    bool negative = false;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'-' || c == u'(') negative = true;
        else if (!(c == u'+' || in(c, kSpace) || in(c, kDateSeparators))) break;
    }
    Text rest(text.substr(i));
    trim_trailing(rest, u") \t\r\n");
    if (rest == u"*") {
        parts.month = parts.day = parts.year = u"*";
        return parts;
    }
    auto next_part = [&](size_t &pos) {
        size_t from = pos;
        while (pos < rest.size() && !in(rest[pos], kDateSeparators)) ++pos;
        Text part = rest.substr(from, pos - from);
        while (pos < rest.size() && in(rest[pos], kDateSeparators)) ++pos;
        return part;
    };
    size_t pos = 0;
    Text first = next_part(pos);
    Text second = next_part(pos);
    Text third = rest.substr(pos);
    trim_trailing(third, u") \t\r\n");
    if (userPrefs & kPrefDayMonthYear) {
        parts.day = first, parts.month = second, parts.year = third;
        if (negative) parts.year.insert(0, u"-");
    } else if (userPrefs & kPrefYearMonthDay) {
        parts.year = first, parts.month = second, parts.day = third;
        if (negative) parts.year.insert(0, u"-");
    } else {
        parts.month = first, parts.day = second, parts.year = third;
        if (negative) parts.year.insert(0, u"-");
    }
    return parts;
}

DateParts numeric_date_parts(View text) {
    DateParts parts;
    bool negative = false;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'-' || c == u'(') negative = true;
        else if (!(c == u'$' || c == u'+' || in(c, kSpace))) break;
    }
    auto take_digits = [&](size_t most) {
        size_t from = i;
        while (i < text.size() && i - from < most && is_digit(text[i])) ++i;
        return Text(text.substr(from, i - from));
    };
    parts.year = take_digits(kYearDigits);
    if (negative) parts.year.insert(0, u"-");
    parts.month = take_digits(kMonthDigits);
    // The day is whatever follows, so that characters after the eight digits make the
    // day unreadable instead of being dropped.
    parts.day = Text(text.substr(i));
    trim_trailing(parts.day, kBlanks);
    return parts;
}

int32_t presentation_date_revert(View text, Text &out, View layout) { return revert_layout(text, layout, true, out); }

int32_t presentation_date_convert(View text, Text &out, View layout) {
    Text eight;
    if (read_any_order(text, eight) != kValid) return kInvalid;
    if (write_layout(eight, layout, true, out) != kValid) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocPresentationConvert, TB_MSG_FT_INVALID_FORMAT_STRING, nullptr);
        return kError;
    }
    return kValid;
}

int32_t format_date(View typed, Text &out, uint32_t formatFlags, uint32_t userPrefs, int32_t kind,
                    const Text *presentation, bool keepNormalised) {
    out.clear();
    Text text(typed);
    trim_leading(text, kSpace);
    if (text.empty()) return kValid;
    {
        Text bare(text);
        trim_trailing(bare, kSpace);
        if (bare == u"*" && (userPrefs & kPrefStarIsDate)) {
            out = u"*";
            return kValid;
        }
    }
    DateParts parts;
    if (kind == kDateWords) {
        parts = english_date_parts(text, userPrefs);
    } else if (kind == kDateDigits) {
        parts = numeric_date_parts(text);
    } else if (kind == kDatePresentation) {
        if (!presentation) return kError;
        Text eight;
        int32_t r = presentation_date_revert(text, eight, *presentation);
        if (r != kValid) return r;
        parts = numeric_date_parts(eight);
    } else {
        return kError;
    }

    // Year.
    Text year;
    int32_t r = format_year(parts.year, year, formatFlags & ~kFormatShort, userPrefs);
    if (r != kValid) return r == kIncomplete ? kInvalid : r;
    if (year_complete(year, formatFlags & ~kFormatShort) != kValid || parts.year == u"0") return kIncomplete;
    trim_leading(year, u"'/");
    int32_t yearNumber = 0;
    if (year_to_long(parts.year, yearNumber) != kValid) return kInvalid;

    // Month: four digits or more belong to a year, so the parts were taken in the wrong order.
    if (parts.month.size() >= 4 && all_digits(parts.month) == kValid && yearNumber <= 12) return kInvalid;
    int32_t month = month_number(parts.month, nullptr);
    if (month < 0) return month == kIncomplete ? kInvalid : month;
    Text monthName = month_name(month, formatFlags);

    // Day.
    if (parts.day.size() >= 4 && all_digits(parts.day) == kValid && yearNumber <= 31) return kInvalid;
    Text day;
    r = format_day_of_month(parts.day, day, formatFlags, userPrefs);
    if (r != kValid) return r == kIncomplete ? kInvalid : r;
    // A date needs all three parts, whatever the others read: text whose parts all read
    // empty ("abc", "-", "()": the year's reader skips such characters) is no date, and
    // a missing year would otherwise be written as year 0. (An empty text was taken above.)
    if (day.empty() || year.empty()) return kInvalid;
    int32_t dayNumber = 0;
    if (day_of_month_to_long(parts.day, dayNumber) != kValid) return kInvalid;
    if (dayNumber < 1 || dayNumber > days_in_month(month, yearNumber)) return kInvalid;

    const bool bc = yearNumber < 0;
    const int64_t absYear = bc ? -static_cast<int64_t>(yearNumber) : yearNumber;
    Text combined;
    if (formatFlags & kFormatShort) {
        combined = (bc ? u"-" : u"") + decimal(absYear, 4) + u"-" + decimal(month, 2) + u"-" + decimal(dayNumber, 2);
    } else if (formatFlags & kFormatNumeric) {
        combined = (bc ? u"-" : u"") + decimal(absYear, 4) + decimal(month, 2) + decimal(dayNumber, 2);
    } else if (formatFlags & kFormatLong) {
        combined = monthName + u" " + day + u", " + year;
    } else {
        combined = day + u" " + monthName + u" " + year;
    }
    if (presentation && !keepNormalised) {
        // Rewritten in the form's own layout; a layout that cannot hold the date leaves
        // the normalised text.
        Text eight = decimal(absYear, 4) + decimal(month, 2) + decimal(dayNumber, 2), laid;
        if (write_layout(eight, *presentation, true, laid) == kValid) combined = std::move(laid);
    }
    apply_case(combined, formatFlags);
    out = std::move(combined);
    return kValid;
}

int32_t date_to_long(View text, const Text *presentation, int32_t &value) {
    Text eight;
    bool read = false;
    if (presentation)
        read = format_date(text, eight, kFormatNumeric, kPrefMonthDayYear, kDatePresentation, presentation, true) ==
                   kValid &&
               !eight.empty();
    if (!read) read = read_any_order(text, eight) == kValid;
    int64_t n = 0;
    if (!read || !read_decimal(eight, n)) return kError;
    value = static_cast<int32_t>(n);
    return kValid;
}

int32_t convert_date(View text, Text &out, View layout) {
    // Read as the final check of a record loaded with "date" and "numeric" would: the
    // user's order (month-day-year), the three orders, then digits only.
    Text eight;
    if (read_any_order(text, eight) != kValid) {
        TB_CORE_INVALID(kLocConvertDate);
        return -1;
    }
    if (write_layout(eight, layout, false, out) != kValid) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocConvertDate, TB_MSG_FT_INVALID_FORMAT_STRING, nullptr);
        return -1;
    }
    return 0;
}

int32_t revert_date(View text, Text &out, View layout) {
    int32_t r = revert_layout(text, layout, false, out);
    if (r == kError) TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocRevertDate, TB_MSG_FT_INVALID_FORMAT_STRING, nullptr);
    return r == kValid ? 0 : -1;
}

int32_t setup_date(CheckRecord &record) {
    const Text *pres = record.extra().presentation ? &*record.extra().presentation : nullptr;
    if (pres && !valid_presentation(*pres)) return kError;
    if (record.has(kCheckRange)) {
        const CheckExtras &bounds = record.extra();
        if (bounds.rangeLowText.empty() || bounds.rangeHighText.empty() ||
            date_to_long(bounds.rangeLowText, pres, record.rangeLowInt) != kValid ||
            date_to_long(bounds.rangeHighText, pres, record.rangeHighInt) != kValid ||
            record.rangeLowInt > record.rangeHighInt)
            return kError;
    }
    record.loadState = kYes;
    return kValid;
}

int32_t check_date(CheckRecord &record) {
    const Text &input = *record.input;
    if (record.checkMode != kModeFinal) {
        // A date is judged only as a final value.
        if (input.empty() || counts_as_empty(record, input)) record.inputEmpty = kYes;
        return kIncomplete;
    }
    const Text *pres = record.extra().presentation ? &*record.extra().presentation : nullptr;
    const uint32_t keep = record.userPrefs & ~kPrefOrderBits;
    struct Attempt {
        int32_t kind;
        uint32_t prefs;
    };
    // A reading by words takes from the preferences only the order of the parts (day first
    // when that bit is set, else year first when that one is, else month first) and whether
    // "*" stands as a date: two readings that agree in both read every text alike, so each
    // is tried once (the user's own order is one of the three orders tried after it, and no
    // order bit reads as month first).
    auto words_reading = [](uint32_t prefs) {
        const uint32_t order = (prefs & kPrefDayMonthYear)   ? kPrefDayMonthYear
                               : (prefs & kPrefYearMonthDay) ? kPrefYearMonthDay
                                                             : kPrefMonthDayYear;
        return order | (prefs & kPrefStarIsDate);
    };
    Attempt attempts[6];
    size_t count = 0;
    if (pres) attempts[count++] = {kDatePresentation, record.userPrefs};
    attempts[count++] = {kDateWords, record.userPrefs};
    const uint32_t usersReading = words_reading(record.userPrefs);
    for (uint32_t order : kPrefOrders)
        if (words_reading(keep | order) != usersReading) attempts[count++] = {kDateWords, keep | order};
    attempts[count++] = {kDateDigits, record.userPrefs};

    ConstraintHooks hooks;
    hooks.templates = &plain_templates_hook;
    hooks.range = &date_range_hook;
    for (size_t i = 0; i < count; ++i) {
        const Attempt &a = attempts[i];
        Text out;
        if (format_date(input, out, record.formatFlags, a.prefs, a.kind, pres, false) != kValid) continue;
        record.output = out;
        if (star_is_kept(record, out)) return kValid;
        if (apply_constraints(record, out, hooks) == kValid) return kValid;
    }
    record.output.reset();
    return kIncomplete;
}

// ---- Methods of the edit-check manager ---------------------------------------------------

namespace {

// A number conversion behind a manager slot: `convert` answers 0 or a failure status.
template <class Convert>
int16_t number_method(const char16_t *text, uint32_t *value, int32_t location, int16_t missing, Convert convert) {
    if (!text || !value) {
        TB_CORE_INVALID(location);
        return missing;
    }
    int32_t v = 0;
    int32_t st = convert(View(text), v);
    if (st == 0) *value = static_cast<uint32_t>(v);
    return static_cast<int16_t>(st);
}

} // namespace

int16_t manager_month_to_long(VQSObject, const char16_t *text, uint32_t *value) try {
    return number_method(text, value, kLocMonthToLong, -1, &month_to_long);
} TB_CORE_C_BOUNDARY(kLocMonthToLong, -1)

int16_t manager_day_of_week_to_long(VQSObject, const char16_t *text, uint32_t *value) try {
    return number_method(text, value, kLocDayOfWeekToLong, -1, &day_of_week_to_long);
} TB_CORE_C_BOUNDARY(kLocDayOfWeekToLong, -1)

int16_t manager_day_of_month_to_long(VQSObject, const char16_t *text, uint32_t *value) try {
    return number_method(text, value, kLocDayOfMonthToLong, kError, &day_of_month_to_long);
} TB_CORE_C_BOUNDARY(kLocDayOfMonthToLong, kError)

int16_t manager_year_to_long(VQSObject, const char16_t *text, uint32_t *value) try {
    return number_method(text, value, kLocYearToLong, kError, &year_to_long);
} TB_CORE_C_BOUNDARY(kLocYearToLong, kError)

int16_t manager_date_to_long(VQSObject, const char16_t *text, VQSObject checkRec, uint32_t *value) try {
    const CheckRecord *record = checkRec ? record_of(checkRec) : nullptr;
    if (!text || !value || (checkRec && !record)) {
        TB_CORE_INVALID(kLocDateToLong);
        return kError;
    }
    const Text *pres = record && record->extra().presentation ? &*record->extra().presentation : nullptr;
    return number_method(text, value, kLocDateToLong, kError,
                         [pres](View t, int32_t &v) { return date_to_long(t, pres, v); });
} TB_CORE_C_BOUNDARY(kLocDateToLong, kError)

int16_t manager_convert_date(VQSObject, const char16_t *date, char16_t **result, const char16_t *layout) try {
    if (result) *result = nullptr;
    if (!date || !layout) {
        TB_CORE_INVALID(kLocConvertDate);
        return -1;
    }
    Text out;
    if (convert_date(date, out, layout) != 0) return -1;
    if (result) {
        *result = dup_wide(out);
        if (!*result) {
            TB_CORE_NO_MEMORY(kLocConvertDate);
            return -1;
        }
    }
    return 0;
} TB_CORE_C_BOUNDARY(kLocConvertDate, -1)

} // namespace tb::core::ftypes
