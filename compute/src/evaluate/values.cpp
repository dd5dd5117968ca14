// Values of the compute language: freeing, type guessing, the conversions between
// integers, doubles and strings of every value type, the number format of doubles and the
// calendar arithmetic behind dates.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "FTManager.h"
#include "evaluate/value.h"
#include "evaluate/values_internal.h"
#include "modulekit/classes.h"
#include "modulekit/number_format.h"
#include "tamberly/cp_string.h"

#define CP_SOURCE u"src/compute/FormComputeUtils"
#include "compute_report.h"

namespace tb::compute {
namespace {

constexpr int32_t kLocConvertToString = 3290;

// Longest text that type guessing still reads as a number or a date.
constexpr int32_t kLongestGuessed = 32000;

char16_t g_empty[1] = {0};

bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v'; }

// Days from 0000-01-01 to 1970-01-01 in the proleptic Gregorian calendar.
constexpr int64_t kDaysTo1970 = 719528;

// Days since 1970-01-01 of a civil date (any year, months 1 to 12).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t *y, int64_t *m, int64_t *d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = era * 400 + yoe + (*m <= 2);
}

int32_t clamp32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Frees the payload and leaves the type alone.
void drop_payload(ComputeValue *value) {
    if (value->format == kFormatOwned)
        cp_freeW(value->string);
    else if (value->format == kFormatNodeList)
        modulekit::release(value->nodes);
    value->format = kFormatBorrowed;
    value->string = g_empty;
}

void set_integer(ComputeValue *value, int32_t n) {
    drop_payload(value);
    value->format = kFormatInteger;
    value->integer = n;
}

void set_double(ComputeValue *value, double d) {
    drop_payload(value);
    value->format = kFormatDouble;
    value->real = d;
}

bool is_string(const ComputeValue *value) {
    return value->format == kFormatBorrowed || value->format == kFormatOwned;
}

const char16_t *text_of(const ComputeValue *value) { return value->string ? value->string : u""; }

// A boolean read from text: false for a null string, the empty string and "0".
int32_t text_truth(const char16_t *s) { return !s || !*s || (s[0] == u'0' && !s[1]) ? 0 : 1; }

// Wraps a month, day of week or day of month into 1..period.
int64_t wrap(int64_t c, int64_t period) { return c < 1 ? period - ((-c) % period) : (c - 1) % period + 1; }

std::u16string widen(const char *s) {
    std::u16string out;
    for (; *s; ++s) out += static_cast<char16_t>(static_cast<unsigned char>(*s));
    return out;
}

// printf into a string of any length.
template <class... A> std::string format(const char *fmt, A... args) {
    char small[128];
    int n = std::snprintf(small, sizeof small, fmt, args...);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), fmt, args...);
    big.resize(static_cast<size_t>(n));
    return big;
}

// The text of an integer by its type.
std::u16string integer_text(uint16_t type, int32_t n) {
    switch (type) {
    case kValueBoolean:
        return n ? u"1" : u"0";
    case kValueMonth:
        return widen(format("%lld", static_cast<long long>(wrap(n, 12))).c_str());
    case kValueDayOfWeek:
        return widen(format("%lld", static_cast<long long>(wrap(n, 7))).c_str());
    case kValueDayOfMonth:
        return widen(format("%lld", static_cast<long long>(wrap(n, 31))).c_str());
    case kValueDate:
        return widen(format("%08lld", static_cast<long long>(DateFromDayNumber(n))).c_str());
    default:
        return widen(format("%ld", static_cast<long>(n)).c_str());
    }
}

// Replaces the payload by an owned copy of `first` followed by `second`, made in one block;
// 108 when the heap fails.
int32_t set_text(ComputeValue *value, std::u16string_view first, std::u16string_view second = {}) {
    const size_t length = first.size() + second.size();
    char16_t *copy = cp_mallocW(static_cast<int32_t>(length) + 1);
    if (!copy) {
        CP_NO_MEMORY(kLocConvertToString);
        return -1;
    }
    std::char_traits<char16_t>::copy(copy, first.data(), first.size());
    std::char_traits<char16_t>::copy(copy + first.size(), second.data(), second.size());
    copy[length] = 0;
    drop_payload(value);
    value->format = kFormatOwned;
    value->string = copy;
    return 0;
}

int32_t double_from_text(uint16_t type, const char16_t *text, double *out) {
    *out = 0.0;
    double d = 0.0;
    const int16_t st = type == kValueTime ? FTTimeToDoubleW(text, &d) : FTFloatToDoubleW(text, &d);
    if (st != 0) return -1;
    *out = d;
    return 0;
}

int32_t integer_from_text(uint16_t type, const char16_t *text) {
    uint32_t n = 0;
    int16_t st = -1;
    switch (type) {
    case kValueBoolean:
        return text_truth(text);
    case kValueMonth:
        st = FTMonthToLongW(text, &n);
        break;
    case kValueDayOfWeek:
        st = FTDayOfWeekToLongW(text, &n);
        break;
    case kValueDayOfMonth:
        st = FTDayOfMonthToLongW(text, &n);
        break;
    case kValueYear:
        st = FTYearToLongW(text, &n);
        break;
    case kValueDate:
        st = FTDateToLongW(text, nullptr, &n);
        if (st == 0) return DayNumberFromDate(static_cast<int32_t>(n));
        break;
    default:
        st = FTIntToLongW(text, &n);
        break;
    }
    return st == 0 ? static_cast<int32_t>(n) : 0;
}

} // namespace

const char16_t *EmptyText() { return g_empty; }

int32_t DayNumberFromDate(int32_t yyyymmdd) {
    if (yyyymmdd == 0) yyyymmdd = 101; // 00000101
    const int64_t v = yyyymmdd;
    const int64_t y = v / 10000;
    const int64_t m = (v < 0 ? -v : v) / 100 % 100;
    const int64_t d = (v < 0 ? -v : v) % 100;
    return clamp32(days_from_civil(y, m, d) + kDaysTo1970);
}

int64_t DateFromDayNumber(int32_t days) {
    int64_t y = 0, m = 0, d = 0;
    civil_from_days(static_cast<int64_t>(days) - kDaysTo1970, &y, &m, &d);
    return y < 0 ? y * 10000 - (m * 100 + d) : y * 10000 + m * 100 + d;
}

int32_t RoundToInteger(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v); // half away from zero
    if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

int32_t TimeToSeconds(double t) {
    if (std::isnan(t)) return 0;
    const double hours = std::floor(t);
    const double seconds = std::trunc(hours * 3600.0 + (t - hours) * 6000.0);
    if (seconds >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (seconds <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    int64_t s = static_cast<int64_t>(seconds);
    const int64_t r = s % 60;
    if (r >= 30)
        s += 60 - r;
    else if (r > 0)
        s -= r;
    return clamp32(s);
}

void XCUFreeValue(ComputeValue *value) {
    if (!value) return;
    drop_payload(value);
}

void XCUGuessType(ComputeValue *value) {
    if (!value || value->type != kValueUntyped) return;
    switch (value->format) {
    case kFormatInteger:
        value->type = kValueInteger;
        return;
    case kFormatDouble:
        value->type = kValueFloat;
        return;
    case kFormatNodeList:
        value->type = kValueNodeList;
        return;
    default:
        break;
    }
    const char16_t *s = value->string;
    if (!s) return;
    int32_t length = 0;
    bool blank = true;
    for (const char16_t *p = s; *p; ++p) {
        if (++length > kLongestGuessed) {
            value->type = kValueString;
            return;
        }
        blank = blank && is_blank(*p);
    }
    if (length > 0 && blank) {
        value->type = kValueString;
        return;
    }
    uint32_t n = 0;
    double d = 0.0;
    if (FTIntToLongW(s, &n) == 0)
        value->type = kValueInteger;
    else if (FTFloatToDoubleW(s, &d) == 0)
        value->type = kValueFloat;
    else if (FTDateToLongW(s, nullptr, &n) == 0)
        value->type = kValueDate;
    else
        value->type = kValueString;
}

int32_t XCUConvertToInteger(ComputeValue *value) {
    if (!value) return -1;
    switch (value->format) {
    case kFormatInteger:
        return 0;
    case kFormatDouble:
        set_integer(value, value->type == kValueTime ? TimeToSeconds(value->real) : RoundToInteger(value->real));
        return 0;
    case kFormatNodeList:
        set_integer(value, 0);
        return 0;
    default:
        break;
    }
    if (value->type == kValueFloat || value->type == kValueTime) {
        double d = 0.0;
        double_from_text(value->type, value->string, &d);
        set_integer(value, value->type == kValueTime ? TimeToSeconds(d) : RoundToInteger(d));
        return 0;
    }
    if (value->type == kValueNodeList) {
        set_integer(value, 0);
        return 0;
    }
    set_integer(value, integer_from_text(value->type, value->string));
    return 0;
}

int32_t XCUConvertToDouble(ComputeValue *value) {
    if (!value) return -1;
    switch (value->format) {
    case kFormatDouble:
        return 0;
    case kFormatInteger:
        if (value->type == kValueTime) {
            const int32_t s = value->integer;
            set_double(value, static_cast<double>(s / 3600) + static_cast<double>((s % 3600) / 60) * 0.01);
        } else {
            set_double(value, static_cast<double>(value->integer));
        }
        return 0;
    case kFormatNodeList:
        set_double(value, 0.0);
        return 0;
    default:
        break;
    }
    switch (value->type) {
    case kValueUntyped:
    case kValueFloat:
    case kValueString:
    case kValueNone:
    case kValueTime: {
        double d = 0.0;
        double_from_text(value->type, value->string, &d);
        set_double(value, d);
        return 0;
    }
    case kValueNodeList:
        set_double(value, 0.0);
        return 0;
    default:
        XCUConvertToInteger(value);
        return XCUConvertToDouble(value);
    }
}

int32_t XCUConvertToString(ComputeValue *value) {
    if (!value) return -1;
    switch (value->format) {
    case kFormatBorrowed:
    case kFormatOwned:
        return 0;
    case kFormatNodeList:
        drop_payload(value);
        return 0;
    case kFormatInteger:
        if (value->type == kValueFloat || value->type == kValueTime) {
            XCUConvertToDouble(value);
            return set_text(value, XCUFormatNumber(value->real));
        }
        return set_text(value, integer_text(value->type, value->integer));
    default: // a double
        // A double that is typed a string (a function's float result asked for as text)
        // keeps its decimals, as a float does.
        if (value->type == kValueFloat || value->type == kValueTime || value->type == kValueUntyped ||
            value->type == kValueString || value->type == kValueNone)
            return set_text(value, XCUFormatNumber(value->real));
        XCUConvertToInteger(value);
        return set_text(value, integer_text(value->type, value->integer));
    }
}

std::u16string XCUFormatNumber(double v) { return modulekit::format_number(v); }

// Helpers shared with the operators and the worker (values_internal.h).
bool ValueIsString(const ComputeValue *value) { return is_string(value); }
const char16_t *ValueText(const ComputeValue *value) { return text_of(value); }
int32_t TextTruth(const char16_t *text) { return text_truth(text); }
int32_t SetOwnedText(ComputeValue *value, std::u16string_view first, std::u16string_view second) {
    return set_text(value, first, second);
}
void SetIntegerPayload(ComputeValue *value, int32_t n) { set_integer(value, n); }
void SetDoublePayload(ComputeValue *value, double d) { set_double(value, d); }

} // namespace tb::compute
