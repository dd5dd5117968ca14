// The time and string form types and the format syntax check (see time_string.h).
#define TB_SOURCE "src/ftypes/time_string"

#include "formtypes/time_string.h"

#include <charconv>
#include <string>
#include <vector>

#include "core_report.h"
#include "formtypes/format_loader.h"
#include "formtypes/numeric.h"
#include "formtypes/shared.h"
#include "formtypes/templates.h"

namespace tb::core::ftypes {

namespace {

using Text = std::u16string;
using View = std::u16string_view;

constexpr int32_t kLocSyntaxCheck = 2440;
constexpr int32_t kLocTimeToDouble = 100864;

// Meridiem markers at either end of a time; the letters A, a, P and p give the meridiem.
constexpr View kMeridiemMarkers = u"AaPpMm. \t\n\v\f\r";

bool in(char16_t c, View set) { return set.find(c) != View::npos; }

// The run of meridiem markers that ends a time ("", " am", "P.M.").
View trailing_markers(View typed) {
    size_t end = typed.size();
    while (end > 0 && in(typed[end - 1], kMeridiemMarkers)) --end;
    return typed.substr(end);
}

Text hours_minutes(int64_t hour, const char16_t *separator, int64_t minute) {
    return decimal(hour) + separator + decimal(minute, 2);
}

bool to_double(View text, double &value) {
    std::string narrow;
    for (char16_t c : text) {
        if (c > 0x7F) return false;
        narrow += static_cast<char>(c);
    }
    if (narrow.empty()) {
        value = 0;
        return true;
    }
    auto [end, ec] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
    return ec == std::errc() && end == narrow.data() + narrow.size();
}

// The template hook sees only the written time; the time type's matching also needs the
// midnight flag of the reading. The check sets it for its own thread for the call.
thread_local int32_t t_midnight = kNo;

int32_t time_templates_hook(View value, const std::vector<Text> &templates, bool) {
    // The time type matches its templates case-sensitively.
    return check_time_templates(value, templates, false, t_midnight);
}

// The range is the final check's to judge: while a time is being written, a key is never
// refused for it. A time outside the range may be on its way to another one ("8" to 8:30 P.M.,
// "1" to 13:00, "p 1" to 11:30 P.M.), and a refused key would leave a text that reads as
// another time, valid and saved as such; the whole text is kept and flagged when the field is
// left. What cannot become a time at all the running check still refuses (format_time).
int32_t time_range_hook(CheckRecord &record) {
    const int32_t r = check_time_range(*record.input, record.rangeLowReal, record.rangeHighReal, record.lowWidth,
                                       record.highWidth, record.userPrefs);
    return r == kInvalid && record.running() ? kIncomplete : r;
}

// One half of the time range: the input in the numeric style, so that 12:xx A.M. is the
// hour after midnight, 0.xx, as its value is; the afternoon half, where every value is 12
// hours later, refuses it (it already names its half of the day).
int32_t time_range_half(View input, double low, double high, int32_t lowWidth, int32_t highWidth,
                        uint32_t userPrefs, bool afternoon) {
    Text numeric;
    int32_t midnight = kNo;
    int32_t r = format_time(input, numeric, kFormatNumeric, userPrefs, &midnight);
    if (r != kValid) return r;
    if (midnight == kYes) {
        if (afternoon) return kInvalid;
    } else if (afternoon && !numeric.empty()) {
        size_t point = numeric.find(u'.');
        int64_t hour = 0;
        if (point == Text::npos || !read_decimal(View(numeric).substr(0, point), hour)) return kInvalid;
        numeric = decimal(hour + 12) + numeric.substr(point);
    }
    return check_float_range(numeric, low, high, lowWidth, highWidth);
}

int32_t compare_texts(View a, View b, bool caseInsensitive) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int32_t x = caseInsensitive ? to_upper(a[i]) : a[i];
        int32_t y = caseInsensitive ? to_upper(b[i]) : b[i];
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int32_t plain_templates_hook(View value, const std::vector<Text> &templates, bool caseInsensitive) {
    return match_templates(value, templates, caseInsensitive);
}

int32_t string_range_hook(CheckRecord &record) {
    return check_string_range(record.output ? View(*record.output) : View(), record.extra().rangeLowText,
                              record.extra().rangeHighText, record.has(kCheckCaseInsensitive));
}

} // namespace

// ---- Time ------------------------------------------------------------------------------

int32_t format_time(View typed, Text &out, uint32_t formatFlags, uint32_t userPrefs, int32_t *midnight) {
    out.clear();
    if (midnight) *midnight = kNo;
    bool morning = false, afternoon = false;
    auto note = [&](char16_t c) {
        if (c == u'A' || c == u'a') morning = true;
        if (c == u'P' || c == u'p') afternoon = true;
    };
    size_t start = 0, end = typed.size();
    while (start < end && in(typed[start], kMeridiemMarkers)) note(typed[start++]);
    while (end > start + 1 && in(typed[end - 1], kMeridiemMarkers)) note(typed[--end]);
    Text text(typed.substr(start, end - start));

    int64_t hour = 0, minute = 0;
    if (text == u"*") {
        if (userPrefs & kPrefStarIsDate) {
            out = u"*";
            return kValid;
        }
        int32_t now = get_time_part(kTimeHourMinute);
        hour = now / 100;
        minute = now % 100;
        morning = afternoon = false;
    } else {
        Text hours, minutes;
        size_t cut = text.find(u':');
        if (cut == Text::npos) cut = text.find(u'.');
        if (cut != Text::npos) {
            hours = text.substr(0, cut);
            minutes = text.substr(cut + 1);
            if (hours.empty() && minutes.empty()) return kValid;
            if (all_digits(hours) != kValid || all_digits(minutes) != kValid) return kInvalid;
            if (!minutes.empty() && minutes[0] >= u'6') return kInvalid;
            // An hour and minutes have two digits at most: "12:0001" is no time (it read as
            // 12:01), nor "009:30".
            if (hours.size() > 2 || minutes.size() > 2) return kInvalid;
        } else {
            if (text.empty()) return kValid;
            if (all_digits(text) != kValid) return kInvalid;
            // The first two digits are the hour, unless they cannot be one or the text is
            // an hour of one digit followed by two digits of minutes ("930").
            size_t hourDigits = std::min<size_t>(text.size(), 2);
            if (text.size() >= 2) {
                int32_t firstTwo = (text[0] - u'0') * 10 + (text[1] - u'0');
                int32_t lastTwo = text.size() == 3 ? (text[1] - u'0') * 10 + (text[2] - u'0') : 60;
                if (firstTwo > 23 || lastTwo < 60) hourDigits = 1;
            }
            hours = text.substr(0, hourDigits);
            minutes = text.substr(hourDigits);
            if (minutes.size() == 1 && minutes[0] >= u'6') return kInvalid;
            if (minutes.size() > 2) return kInvalid; // "10005" is no 10:05
        }
        if (!hours.empty() && !read_decimal(hours, hour)) return kInvalid;
        if (!minutes.empty() && !read_decimal(minutes, minute)) return kInvalid;
        // A single digit of minutes is tens of minutes: 9:5 is 9:50.
        if (minutes.size() == 1) minute *= 10;
    }

    if (hour < 12 && afternoon) {
        hour += 12;
    } else if (hour == 12 && morning && !afternoon) {
        hour = 0;
        if (midnight) *midnight = kYes;
    }
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return kInvalid;

    if (formatFlags & kFormatShort) {
        out = hours_minutes(hour, u":", minute);
    } else if (formatFlags & kFormatNumeric) {
        out = hours_minutes(hour, u".", minute);
    } else {
        int64_t shown = hour == 0 ? 12 : hour > 12 ? hour - 12 : hour;
        out = hours_minutes(shown, u":", minute);
        if (!(formatFlags & kFormatStripMeridiem)) out += hour < 12 ? u" A.M." : u" P.M.";
    }
    return kValid;
}

int32_t time_to_double(View text, double &value) {
    Text numeric;
    if (format_time(text, numeric, kFormatNumeric, 0) != kValid || !to_double(numeric, value)) return kError;
    return kValid;
}

int16_t manager_time_to_double(VQSObject, const char16_t *text, double *value) try {
    if (!text || !value) {
        TB_CORE_INVALID(kLocTimeToDouble);
        return kError;
    }
    return static_cast<int16_t>(time_to_double(text, *value));
} TB_CORE_C_BOUNDARY(kLocTimeToDouble, kError)

int32_t check_time_templates(View value, const std::vector<Text> &templates, bool caseInsensitive,
                             int32_t midnight) {
    Text bare(value);
    trim_trailing(bare, u" .PMApma");
    Text stripped(bare);
    trim_trailing(stripped, u"0");
    trim_trailing(stripped, u":");
    // A template that the stripped time only begins counts as matched when it matches
    // the time as written, with or without its meridiem.
    int32_t r = kInvalid;
    for (const Text &tmpl : templates) {
        int32_t one = match_wildcards(tmpl, stripped, caseInsensitive);
        if (one == kIncomplete && (match_wildcards(tmpl, value, caseInsensitive) == kValid ||
                                   match_wildcards(tmpl, bare, caseInsensitive) == kValid))
            one = kValid;
        r = best(r, one);
    }
    if (r != kInvalid) return r;
    return (bare == u"12:00" && midnight != kYes) ? kIncomplete : kInvalid;
}

int32_t check_time_am_range(View input, double low, double high, int32_t lowWidth, int32_t highWidth,
                            uint32_t userPrefs) {
    return time_range_half(input, low, high, lowWidth, highWidth, userPrefs, false);
}

int32_t check_time_pm_range(View input, double low, double high, int32_t lowWidth, int32_t highWidth,
                            uint32_t userPrefs) {
    return time_range_half(input, low, high, lowWidth, highWidth, userPrefs, true);
}

int32_t check_time_range(View input, double low, double high, int32_t lowWidth, int32_t highWidth,
                         uint32_t userPrefs) {
    int32_t morning = check_time_am_range(input, low, high, lowWidth, highWidth, userPrefs);
    if (morning != kInvalid) return morning;
    double value = 0;
    if (time_to_double(input, value) != kValid) return morning;
    if (value < 12 && check_time_pm_range(input, low, high, lowWidth, highWidth, userPrefs) != kInvalid)
        return kIncomplete; // a morning time outside the range may still become an afternoon time in it
    return kInvalid;
}

int32_t setup_time(CheckRecord &record) {
    if (record.has(kCheckRange)) {
        if (time_to_double(record.extra().rangeLowText, record.rangeLowReal) != kValid ||
            time_to_double(record.extra().rangeHighText, record.rangeHighReal) != kValid ||
            record.rangeLowReal > record.rangeHighReal)
            return kError;
        record.lowWidth = bound_width(record.extra().rangeLowText, 14);
        record.highWidth = bound_width(record.extra().rangeHighText, 14);
    }
    record.loadState = kYes;
    return kValid;
}

int32_t check_time(CheckRecord &record) {
    Text out;
    int32_t midnight = kNo;
    int32_t r = format_time(*record.input, out, record.formatFlags, record.userPrefs, &midnight);
    if (r != kValid) return r;
    record.output = out;
    if (!record.has(kCheckFail) && (record.userPrefs & kPrefStarIsDate) && out == u"*") return kValid;
    ConstraintHooks hooks;
    hooks.templates = &time_templates_hook;
    hooks.range = &time_range_hook;
    t_midnight = midnight;
    r = apply_constraints(record, out, hooks);
    t_midnight = kNo;
    // While the time is being written, its meridiem is the person's to finish: a running check
    // refuses no letter of it (refusing the "a" of "12:30 am" would leave the "m" alone, which
    // names no half of the day, and so another time). The final check judges the whole text.
    if (r == kInvalid && record.running()) {
        for (char16_t c : trailing_markers(*record.input))
            if (c != u'.' && !is_space(c)) return kIncomplete;
    }
    return r;
}

// ---- String ----------------------------------------------------------------------------

Text format_string(View text, uint32_t formatFlags) {
    Text out(text);
    if (formatFlags & kFormatUpperCase) {
        for (char16_t &c : out) c = to_upper(c);
    } else if (formatFlags & kFormatLowerCase) {
        for (char16_t &c : out) c = to_lower(c);
    } else if (formatFlags & kFormatTitleCase) {
        bool runStart = true;
        for (char16_t &c : out) {
            if (is_space(c)) {
                runStart = true;
                continue;
            }
            c = runStart ? to_upper(c) : to_lower(c);
            runStart = false;
        }
    }
    return out;
}

int32_t check_string_range(View value, View low, View high, bool caseInsensitive) {
    if (compare_texts(value, high, caseInsensitive) > 0) return kInvalid;
    if (compare_texts(value, low, caseInsensitive) >= 0) return kValid;
    bool beginning = value.size() <= low.size() && compare_texts(value, low.substr(0, value.size()), caseInsensitive) == 0;
    return beginning ? kIncomplete : kInvalid;
}

int32_t setup_string(CheckRecord &record) {
    if (record.has(kCheckRange) &&
        compare_texts(record.extra().rangeLowText, record.extra().rangeHighText, record.has(kCheckCaseInsensitive)) > 0)
        return kError;
    record.loadState = kYes;
    return kValid;
}

int32_t check_string(CheckRecord &record) {
    Text out = format_string(*record.input, record.formatFlags);
    record.output = out;
    ConstraintHooks hooks;
    hooks.templates = &plain_templates_hook;
    hooks.range = &string_range_hook;
    return apply_constraints(record, out, hooks);
}

// ---- Format syntax ---------------------------------------------------------------------

int32_t syntax_check(View format, int32_t *field) try {
    if (field) *field = 0;
    CheckRecord record;
    std::optional<Text> name = get_arg(format, 1, u'\t');
    if (!name || name->empty()) {
        if (field) *field = 1;
        return TB_MSG_FT_NO_TYPE_ARGUMENT;
    }
    remove_escapes(*name);
    int32_t type = type_code(*name);
    if (type == kError) {
        if (field) *field = 1;
        return TB_MSG_FT_UNKNOWN_TYPE;
    }
    record.type = type;
    for (int32_t n = 2;; ++n) {
        bool quoted = false;
        std::optional<Text> text = get_arg(format, n, u'\t', &quoted);
        if (!text) break;
        if (set_check_option(record, *text, !quoted) != kValid) {
            if (field) *field = n;
            return TB_MSG_FT_INVALID_CHECK_ARGUMENT;
        }
    }
    return kValid;
} catch (const std::bad_alloc &) {
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocSyntaxCheck, TB_MSG_FT_NO_CHECK_RECORD, nullptr);
    return kError;
}

} // namespace tb::core::ftypes
