// The date and time functions of the "system" package (ids 501 to 512). Moments are
// seconds since 00:00:00 GMT, January 1, 1970, held in 64 bits from the argument to the
// result, so that moments after January 2038 (and the years up to 2900 that dateToSeconds
// accepts) neither wrap nor turn negative. Breakdowns into local time and conversions back
// go through localtime_r and mktime under the process's TZ. Texts are formatted here, not
// by strftime, so that "AM"/"PM" and the digits never depend on a locale.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>

#include "FTManager.h"
#include "formNodeP.h"
#include "sysfunctions/call.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"

namespace tb::nodecompat::sysfn {
namespace {

constexpr uint16_t kFormatOptionCode = 0x400D;

bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v'; }

// A plain decimal integer in 64 bits: blanks around it, an optional sign, digits only.
bool parse_int64(std::u16string_view text, int64_t *value) {
    size_t i = 0, n = text.size();
    while (i < n && is_blank(text[i])) ++i;
    while (n > i && is_blank(text[n - 1])) --n;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    if (i == n) return false;
    uint64_t magnitude = 0;
    for (; i < n; ++i) {
        if (text[i] < u'0' || text[i] > u'9') return false;
        unsigned digit = static_cast<unsigned>(text[i] - u'0');
        if (magnitude > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    *value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

// Argument i as seconds: the package's integer conversion (integer syntax, or a date read
// as yyyymmdd), and for an integer beyond the 32 bits of that conversion, a plain decimal
// read in 64 bits. *ok is false when neither reads it.
int32_t arg_seconds(Call &call, int32_t i, int64_t *seconds, bool *ok) {
    int32_t narrow = 0;
    if (int32_t st = call.arg_long(i, &narrow, ok); st != 0) return st;
    if (*ok) {
        *seconds = narrow;
        return 0;
    }
    std::u16string_view text;
    if (int32_t st = call.arg(i, &text); st != 0) return st;
    *ok = parse_int64(text, seconds);
    return 0;
}

int64_t current_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Local time of `seconds`; false when the C library cannot represent it. The zone is read
// again first, so that breakdowns follow TZ as mktime does.
bool local_time(int64_t seconds, std::tm *out) {
    if (seconds < 0) return false;
    if (seconds > static_cast<int64_t>(std::numeric_limits<std::time_t>::max())) return false;
    tzset();
    std::time_t t = static_cast<std::time_t>(seconds);
    return localtime_r(&t, out) != nullptr;
}

int days_in_month(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
    return kDays[month - 1];
}

// The moment of `time` and `date`: no argument is now; an argument that does not convert
// gives no moment; 0 is now. *found is false when the result is the empty string.
int32_t moment_of_time_or_date(Call &call, std::tm *tm, bool *found) {
    *found = false;
    int64_t seconds = 0;
    if (call.count < 1) {
        seconds = current_seconds();
    } else {
        bool ok = false;
        if (int32_t st = arg_seconds(call, 0, &seconds, &ok); st != 0) return st;
        if (!ok) return 0;
        if (seconds == 0) seconds = current_seconds();
    }
    *found = local_time(seconds, tm);
    return 0;
}

// The moment of the one-part functions: no argument or an empty one is now; one that does
// not convert, or a negative one, gives no moment; 0 is now.
int32_t moment_of_part(Call &call, std::tm *tm, bool *found) {
    *found = false;
    std::u16string_view text;
    if (call.count >= 1)
        if (int32_t st = call.arg(0, &text); st != 0) return st;
    int64_t seconds = 0;
    if (call.count < 1 || text.empty()) {
        seconds = current_seconds();
    } else {
        bool ok = false;
        if (int32_t st = arg_seconds(call, 0, &seconds, &ok); st != 0) return st;
        if (!ok || seconds < 0) return 0;
        if (seconds == 0) seconds = current_seconds();
    }
    *found = local_time(seconds, tm);
    return 0;
}

// One two-digit (or, for the year, full) part of the moment.
enum class Part { Day, Month, Year, Hour, Minute, Second, DayOfWeek };

int32_t one_part(Call &call, Part part) {
    std::tm tm{};
    bool found = false;
    if (int32_t st = moment_of_part(call, &tm, &found); st != 0) return st;
    if (!found) return 0;
    switch (part) {
    case Part::Day:
        call.set_format("%02d", tm.tm_mday);
        break;
    case Part::Month:
        call.set_format("%02d", tm.tm_mon + 1);
        break;
    case Part::Year:
        call.set_format("%lld", static_cast<long long>(tm.tm_year) + 1900);
        break;
    case Part::Hour:
        call.set_format("%02d", tm.tm_hour);
        break;
    case Part::Minute:
        call.set_format("%02d", tm.tm_min);
        break;
    case Part::Second:
        call.set_format("%02d", tm.tm_sec);
        break;
    case Part::DayOfWeek:
        call.set_format("%d", tm.tm_wday + 1);
        break;
    }
    return 0;
}

// Seconds of a broken-down local time, or -1 when mktime cannot represent it.
int64_t to_seconds(std::tm *tm) {
    tzset();
    errno = 0;
    std::time_t t = std::mktime(tm);
    if (t == static_cast<std::time_t>(-1) && errno != 0) return -1;
    return static_cast<int64_t>(t);
}

} // namespace

int32_t fn_time(Call &call) {
    std::tm tm{};
    bool found = false;
    if (int32_t st = moment_of_time_or_date(call, &tm, &found); st != 0) return st;
    if (!found) return 0;
    int hour = tm.tm_hour % 12;
    call.set_format("%02d:%02d %s", hour == 0 ? 12 : hour, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
    return 0;
}

int32_t fn_date(Call &call) {
    std::tm tm{};
    bool found = false;
    if (int32_t st = moment_of_time_or_date(call, &tm, &found); st != 0) return st;
    if (!found) return 0;
    call.set_format("%lld%02d%02d", static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday);
    return 0;
}

int32_t fn_now(Call &call) {
    call.set_format("%lld", static_cast<long long>(current_seconds()));
    return 0;
}

int32_t fn_dateToSeconds(Call &call) {
    std::u16string_view date, time, reference;
    if (int32_t st = call.arg(0, &date); st != 0) return st;
    if (call.count >= 2)
        if (int32_t st = call.arg(1, &time); st != 0) return st;
    if (call.count >= 3)
        if (int32_t st = call.arg(2, &reference); st != 0) return st;

    // The item's format option, when a reference names one, decides how the date reads.
    VQSObject format = nullptr;
    if (!reference.empty()) {
        std::u16string ref(reference);
        int32_t seed = ZEGetErrorSeedW();
        format = ZFLDereferenceExW(call.caller, u"XFDL", ref.c_str(), kFormatOptionCode, kKindOption, nullptr);
        if (!format && ZEGetErrorSeedW() != seed && ZEIsErrorW() == 0) return call_failed(0);
    }
    int32_t dateValue = 0;
    bool ok = false;
    if (int32_t st = call.arg_long(0, &dateValue, &ok, format); st != 0) return st;
    if (!ok) return 0;

    // No time is midnight; a time that does not read gives no moment.
    double timeValue = 0;
    if (!time.empty()) {
        std::u16string copy(time);
        if (FTTimeToDoubleW(copy.c_str(), &timeValue) != 0) return 0;
    }

    std::tm tm{};
    tm.tm_isdst = -1;
    if (timeValue != 0) {
        if (!std::isfinite(timeValue)) return 0;
        double hour = std::floor(timeValue);
        if (hour < 0 || hour > 23) return 0;
        double minutes = (timeValue - hour) * 100;
        double whole = std::floor(minutes);
        double minute = minutes - whole >= 0.5 ? whole + 1 : whole;
        if (minute < 0 || minute > 59) return 0;
        tm.tm_hour = static_cast<int>(hour);
        tm.tm_min = static_cast<int>(minute);
    }
    // A date of 0 or below is no date: there is no moment to give.
    if (dateValue <= 0) return 0;
    int year = dateValue / 10000;
    int month = (dateValue - year * 10000) / 100;
    int day = dateValue - year * 10000 - month * 100;
    if (year < 1900 || year > 2900 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
        return 0;
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    int64_t seconds = to_seconds(&tm);
    if (seconds <= 0) return 0;
    call.set_format("%lld", static_cast<long long>(seconds));
    return 0;
}

int32_t fn_day(Call &call) { return one_part(call, Part::Day); }
int32_t fn_month(Call &call) { return one_part(call, Part::Month); }
int32_t fn_year(Call &call) { return one_part(call, Part::Year); }
int32_t fn_hour(Call &call) { return one_part(call, Part::Hour); }
int32_t fn_minute(Call &call) { return one_part(call, Part::Minute); }
int32_t fn_second(Call &call) { return one_part(call, Part::Second); }
int32_t fn_dayOfWeek(Call &call) { return one_part(call, Part::DayOfWeek); }

int32_t fn_endOfMonth(Call &call) {
    std::tm tm{};
    bool found = false;
    if (int32_t st = moment_of_part(call, &tm, &found); st != 0) return st;
    if (!found) return 0;
    tm.tm_mday = days_in_month(tm.tm_year + 1900, tm.tm_mon + 1);
    // The same clock time on that day: whether daylight saving time is in force there is
    // mktime's to decide, not the breakdown's (which belongs to a different day).
    tm.tm_isdst = -1;
    int64_t seconds = to_seconds(&tm);
    if (seconds < 0) return 0;
    call.set_format("%lld", static_cast<long long>(seconds));
    return 0;
}

} // namespace tb::nodecompat::sysfn
