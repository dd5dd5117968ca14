// The mathematical and financial functions of the "system" package (ids 201 to 223, 401).
// Arguments that are not numbers and values outside a function's domain give the empty
// result; results go out in the standard number format, and a result that is not a finite
// number (an overflow, a negative base with a fractional power) is empty too.
#include "sysfunctions/call.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "modulekit/number_format.h"

namespace tb::nodecompat::sysfn {
namespace {

// The degree conversions use these constants (not 180/pi and pi/180) so that results
// stay what forms have always shown.
constexpr double kDegreesPerRadian = 57.295779513082195;
constexpr double kRadiansPerDegree = 0.017453292519943334;
constexpr double kPi = 3.1415926535898;

// One real argument; *ok false (empty result) when it is not a number.
int32_t real(Call &call, int32_t i, double *value, bool *ok) { return call.arg_double(i, value, ok); }

// f(x) for x in the domain, else the empty result.
int32_t unary(Call &call, double (*f)(double), bool (*domain)(double) = nullptr) {
    double x = 0;
    bool ok = false;
    if (int32_t st = real(call, 0, &x, &ok); st != 0 || !ok) return st;
    if (domain && !domain(x)) return 0;
    call.set_number(f(x));
    return 0;
}

bool unit_interval(double x) { return x >= -1.0 && x <= 1.0; }
bool positive(double x) { return x > 0.0; }

// The text of a value in the standard number format cut at its point, read back: the
// value truncated after rounding to fourteen significant digits.
double cut_at_point(double value) {
    std::u16string text = modulekit::format_number(value);
    size_t point = text.find(u'.');
    if (point != std::u16string::npos) text.resize(point);
    std::string narrow(text.begin(), text.end());
    return std::strtod(narrow.c_str(), nullptr);
}

} // namespace

namespace body {

int32_t sin(Call &call) { return unary(call, [](double x) { return std::sin(x); }); }

int32_t cos(Call &call) { return unary(call, [](double x) { return std::cos(x); }); }

int32_t tan(Call &call) { return unary(call, [](double x) { return std::tan(x); }); }

int32_t asin(Call &call) { return unary(call, [](double x) { return std::asin(x); }, &unit_interval); }

int32_t acos(Call &call) { return unary(call, [](double x) { return std::acos(x); }, &unit_interval); }

int32_t atan(Call &call) { return unary(call, [](double x) { return std::atan(x); }); }

int32_t rad2deg(Call &call) { return unary(call, [](double x) { return x * kDegreesPerRadian; }); }

int32_t deg2rad(Call &call) { return unary(call, [](double x) { return x * kRadiansPerDegree; }); }

// x rounded to a multiple of place, a power of ten; halves go toward positive infinity.
int32_t round(Call &call) {
    double x = 0, place = 0;
    bool ok = false;
    if (int32_t st = real(call, 0, &x, &ok); st != 0 || !ok) return st;
    if (int32_t st = real(call, 1, &place, &ok); st != 0 || !ok) return st;
    if (!(place > 0.0)) return 0;
    // The exponent of place, rounded away from zero so that a quotient just short of an
    // integer still finds it.
    double k = std::log(place) / std::log(10.0);
    k = std::trunc(k >= 0 ? std::ceil(k) : std::floor(k));
    if (std::fabs(std::pow(10.0, k) - place) >= 1e-9) return 0;
    double rounded;
    if (x >= 0) {
        rounded = cut_at_point(x / place + 0.5) * place;
    } else {
        // An even offset lifts the quotient above zero so that cutting at the point
        // floors it. It is one step more than twice the whole part: a quotient between -1
        // and 0 (-0.7) needs it too, or the cut would answer 0 instead of -1.
        const double offset = 2.0 * (std::fabs(std::trunc(x / place)) + 1.0);
        rounded = (cut_at_point(x / place + offset + 0.5) - offset) * place;
    }
    call.set_number(rounded);
    return 0;
}

// log10 x with one argument, ln x / ln base with two.
int32_t log(Call &call) {
    double x = 0;
    bool ok = false;
    if (int32_t st = real(call, 0, &x, &ok); st != 0 || !ok) return st;
    if (!(x > 0.0)) return 0;
    if (call.count < 2) {
        call.set_number(std::log10(x));
        return 0;
    }
    double base = 0;
    if (int32_t st = real(call, 1, &base, &ok); st != 0 || !ok) return st;
    if (!(base > 0.0) || base == 1.0) return 0;
    call.set_number(std::log(x) / std::log(base));
    return 0;
}

int32_t exp(Call &call) {
    return unary(call, [](double x) { return std::exp(x); }, [](double x) { return x <= 600.0; });
}

// An integer from lower to upper inclusive, from the package's generator. The width is computed in 64 bits: the full
// 32-bit range has 2^32 values, which a 32-bit width would turn into 0.
int32_t rand(Call &call) {
    int32_t lower = 0, upper = 0;
    bool ok = false;
    if (int32_t st = call.arg_long(0, &lower, &ok); st != 0 || !ok) return st;
    if (int32_t st = call.arg_long(1, &upper, &ok); st != 0 || !ok) return st;
    if (lower > upper) return 0;
    const int64_t width = static_cast<int64_t>(upper) - lower + 1;
    const int64_t value = lower + next_random() % width;
    call.set_format("%lld", static_cast<long long>(value));
    return 0;
}

int32_t abs(Call &call) { return unary(call, [](double x) { return std::fabs(x); }); }

// (1 + rate) to the power periods.
int32_t compound(Call &call) {
    double rate = 0;
    int32_t periods = 0;
    bool ok = false;
    if (int32_t st = real(call, 0, &rate, &ok); st != 0 || !ok) return st;
    if (int32_t st = call.arg_long(1, &periods, &ok); st != 0 || !ok) return st;
    if (periods <= 0) return 0;
    call.set_number(std::pow(1.0 + rate, static_cast<double>(periods)));
    return 0;
}

// (1 - (1 + rate) to the power -periods) / rate; the power is taken of the period count
// as a double, so that no count has a negation out of range.
int32_t annuity(Call &call) {
    double rate = 0;
    int32_t periods = 0;
    bool ok = false;
    if (int32_t st = real(call, 0, &rate, &ok); st != 0 || !ok) return st;
    if (int32_t st = call.arg_long(1, &periods, &ok); st != 0 || !ok) return st;
    if (!(rate > 0.0)) return 0;
    call.set_number((1.0 - std::pow(1.0 + rate, -static_cast<double>(periods))) / rate);
    return 0;
}

// n! for n from 0 to 50 as the double nearest to it, written in fixed notation with six
// decimals, trailing zeros removed: from 23! on the digits are those of that double, not
// of the exact factorial. The product is taken exactly (decimal digits) and rounded once,
// since a running product of doubles rounds at every step and drifts from the nearest
// double (from 28! on).
int32_t fact(Call &call) {
    int32_t n = 0;
    bool ok = false;
    if (int32_t st = call.arg_long(0, &n, &ok); st != 0 || !ok) return st;
    if (n < 0 || n > 50) return 0;
    std::string digits = "1"; // decimal, least significant digit first
    for (int32_t factor = 2; factor <= n; ++factor) {
        int32_t carry = 0;
        for (char &d : digits) {
            int32_t v = (d - '0') * factor + carry;
            d = static_cast<char>('0' + v % 10);
            carry = v / 10;
        }
        for (; carry > 0; carry /= 10) digits += static_cast<char>('0' + carry % 10);
    }
    std::string decimal(digits.rbegin(), digits.rend());
    const double nearest = std::strtod(decimal.c_str(), nullptr);
    char text[kBufferUnits];
    int written = std::snprintf(text, sizeof text, "%f", nearest);
    if (written < 0 || static_cast<size_t>(written) >= sizeof text) return call_failed(0);
    std::u16string wide(text, text + written);
    modulekit::truncate_zeros(wide);
    call.set_result(wide);
    return 0;
}

int32_t sqrt(Call &call) {
    return unary(call, [](double x) { return std::sqrt(x); }, [](double x) { return x >= 0.0; });
}

int32_t pi(Call &call) {
    call.set_number(kPi);
    return 0;
}

// The remainder of x / divisor, with the sign of x.
int32_t mod(Call &call) {
    double x = 0, divisor = 0;
    bool ok = false;
    if (int32_t st = real(call, 0, &x, &ok); st != 0 || !ok) return st;
    if (int32_t st = real(call, 1, &divisor, &ok); st != 0 || !ok) return st;
    if (divisor == 0.0) return 0;
    call.set_number(std::fmod(x, divisor));
    return 0;
}

int32_t power(Call &call) {
    double x = 0, y = 0;
    bool ok = false;
    if (int32_t st = real(call, 0, &x, &ok); st != 0 || !ok) return st;
    if (int32_t st = real(call, 1, &y, &ok); st != 0 || !ok) return st;
    if (x == 0.0 && y < 0.0) return 0;
    call.set_number(std::pow(x, y));
    return 0;
}

int32_t ceiling(Call &call) { return unary(call, [](double x) { return std::ceil(x); }); }

int32_t floor(Call &call) { return unary(call, [](double x) { return std::floor(x); }); }

int32_t ln(Call &call) { return unary(call, [](double x) { return std::log(x); }, &positive); }

// The sum of every argument; the first that is not a number makes the result empty.
int32_t sum(Call &call) {
    double total = 0;
    for (int32_t i = 0; i < call.count; ++i) {
        double x = 0;
        bool ok = false;
        if (int32_t st = real(call, i, &x, &ok); st != 0 || !ok) return st;
        total += x;
    }
    if (call.count > 0) call.set_number(total);
    return 0;
}

} // namespace body

// The entry points of the dispatch table: each body runs guarded.
int32_t fn_sin(Call &call) { return guarded([&] { return body::sin(call); }); }
int32_t fn_cos(Call &call) { return guarded([&] { return body::cos(call); }); }
int32_t fn_tan(Call &call) { return guarded([&] { return body::tan(call); }); }
int32_t fn_asin(Call &call) { return guarded([&] { return body::asin(call); }); }
int32_t fn_acos(Call &call) { return guarded([&] { return body::acos(call); }); }
int32_t fn_atan(Call &call) { return guarded([&] { return body::atan(call); }); }
int32_t fn_rad2deg(Call &call) { return guarded([&] { return body::rad2deg(call); }); }
int32_t fn_deg2rad(Call &call) { return guarded([&] { return body::deg2rad(call); }); }
int32_t fn_round(Call &call) { return guarded([&] { return body::round(call); }); }
int32_t fn_log(Call &call) { return guarded([&] { return body::log(call); }); }
int32_t fn_exp(Call &call) { return guarded([&] { return body::exp(call); }); }
int32_t fn_rand(Call &call) { return guarded([&] { return body::rand(call); }); }
int32_t fn_abs(Call &call) { return guarded([&] { return body::abs(call); }); }
int32_t fn_compound(Call &call) { return guarded([&] { return body::compound(call); }); }
int32_t fn_annuity(Call &call) { return guarded([&] { return body::annuity(call); }); }
int32_t fn_fact(Call &call) { return guarded([&] { return body::fact(call); }); }
int32_t fn_sqrt(Call &call) { return guarded([&] { return body::sqrt(call); }); }
int32_t fn_pi(Call &call) { return guarded([&] { return body::pi(call); }); }
int32_t fn_mod(Call &call) { return guarded([&] { return body::mod(call); }); }
int32_t fn_power(Call &call) { return guarded([&] { return body::power(call); }); }
int32_t fn_ceiling(Call &call) { return guarded([&] { return body::ceiling(call); }); }
int32_t fn_floor(Call &call) { return guarded([&] { return body::floor(call); }); }
int32_t fn_ln(Call &call) { return guarded([&] { return body::ln(call); }); }
int32_t fn_sum(Call &call) { return guarded([&] { return body::sum(call); }); }

} // namespace tb::nodecompat::sysfn
