// Values and operators of the compute language: the number format against Python's
// printf-style formatting, integer overflow against Python's exact integers, dates against
// Python's proleptic Gregorian ordinals, the conversions and the operator tables over
// values built directly (typed texts go through the form types' conversions, so the
// system is started).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "evaluate/value.h"
#include "evaluate/values_internal.h"
#include "python_oracle.h"
#include "started_system.h"
#include "tamberly/cp_string.h"

namespace {

using namespace tb::compute;
using computetest::narrow;
using computetest::python_lines;

// A value that owns nothing: a borrowed text with a type, an integer or a double.
ComputeValue text(const char16_t *s, uint16_t type = kValueUntyped) {
    ComputeValue v;
    v.type = type;
    // Marks the text as not belonging to the value, so XCUFreeValue leaves it alone. That is what
    // allows literals and c_str() pointers here; the caller must keep the text alive as long as
    // the value is used.
    v.format = kFormatBorrowed;
    v.string = const_cast<char16_t *>(s);
    return v;
}
// Type and format are independent: the format says which member holds the value, the type what it
// means. integer(3720, kValueTime) is a time held in seconds, integer(366, kValueDate) a date held
// as a day number.
ComputeValue integer(int32_t n, uint16_t type = kValueInteger) {
    ComputeValue v;
    v.type = type;
    v.format = kFormatInteger;
    v.integer = n;
    return v;
}
// For a time the double reads as hours with the minutes as two decimals: 21.30 is half past nine
// in the evening, not 21.3 hours.
ComputeValue real(double d, uint16_t type = kValueFloat) {
    ComputeValue v;
    v.type = type;
    v.format = kFormatDouble;
    v.real = d;
    return v;
}

// The text of a value as the compute would write it.
std::string written(ComputeValue v) {
    // Works on its by-value parameter, so the caller's value keeps its format and type. The
    // converted value is freed here; callers don't free what they passed in as well.
    EXPECT_EQ(XCUConvertToString(&v), 0);
    std::string s = narrow(ValueText(&v));
    XCUFreeValue(&v);
    return s;
}

std::string double_text(double d) {
    char buf[64];
    // Seventeen significant digits are enough to read back exactly the same double. The Python
    // side parses these lines with float(), so fewer digits could make it format a neighbouring
    // number.
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

// ---- number format ----

TEST(ComputeNumberFormat, KnownTexts) {
    // The sum 0.1 + 0.2 is 0.30000000000000004 and loses its tail at 14 digits. 1e-16 vanishes
    // within 14 decimals and, like -0.0, must not leave a minus sign. 123456789012345.67 has 15
    // whole digits and keeps one decimal, giving ".7".
    struct Case {
        double v;
        const char *text;
    } cases[] = {
        {0.1 + 0.2, "0.3"},
        {2.5, "2.5"},
        {-1.5, "-1.5"},
        {1e-5, "0.00001"},
        {1e-16, "0"},
        {-1e-16, "0"},
        {-0.0, "0"},
        {-0.5, "-0.5"},
        {123456789012345.67, "123456789012345.7"},
        {1e20, "100000000000000000000"},
        {2147483648.0, "2147483648"},
        {4294967296.0, "4294967296"},
        // "%.14g" would round these up to fifteen digits and write an exponent.
        {99999999999999.5, "100000000000000"},
        {99999999999999.9, "100000000000000"},
        {99999999999999.4, "99999999999999"},
        {0.0001, "0.0001"},
    };
    for (const Case &c : cases) EXPECT_EQ(narrow(XCUFormatNumber(c.v)), c.text) << double_text(c.v);
}

TEST(ComputeNumberFormat, NeverWritesAnExponentForFiniteValues) {
    // Takes values just below 1e14, where rounding to 14 digits would switch to an exponent, and
    // the largest and smallest positive doubles, far outside the range of the short format.
    for (double v : {1e14 - 0.5, 1e14 - 0.25, 9.99999999999999e13, 1e300, -1e300, 5e-324, 1.7976931348623157e308})
        EXPECT_EQ(narrow(XCUFormatNumber(v)).find('e'), std::string::npos) << double_text(v);
}

TEST(ComputeNumberFormat, AgreesWithPythonFormatting) {
    std::vector<double> values = {0.1 + 0.2, 99999999999999.5, 1e14, 1e15 + 0.125, 0.00009999999999999999,
                                  0.0001, 1.0 / 3.0, -2.0 / 3.0, 1e-300, 123456.000001, 1e21 + 12345.0};
    // A fixed seed, so a failing value turns up again on the next run.
    std::mt19937_64 random(20261214);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    // Six values for each power of ten, every second one negative. The range starts where 14
    // decimals show nothing and ends well beyond the integers a double holds exactly.
    for (int e = -20; e <= 40; ++e)
        for (int i = 0; i < 6; ++i) {
            double v = mantissa(random) * std::pow(10.0, e);
            values.push_back(i % 2 ? -v : v);
        }
    std::vector<std::string> input;
    // One line per value in the same order, since the results are matched with the values by
    // index.
    for (double v : values) input.push_back(double_text(v));
    // The script states the format a second time. Values from 0.0001 up to 1e14 use 14 significant
    // digits; all others, including every negative one, use fixed decimals that depend on the
    // whole digits d. For -1.5, d is 1 and 13 decimals are written, then trimmed to "-1.5". Zeros
    // are stripped only after a decimal point, so 100 keeps its own.
    const char *script = R"(import sys, math
def trim(t):
    if '.' in t:
        t = t.rstrip('0 \t')
        if t.endswith('.'):
            t = t[:-1]
    return '0' if t == '-0' else t
for line in open(sys.argv[1]):
    v = float(line)
    t = None
    if 0.0001 <= v < 1e14:
        t = '%.14g' % v
        if 'e' in t:
            t = None
    if t is None:
        w = math.trunc(v)
        if w == 0:
            t = '%.14f' % v
        else:
            d = math.ceil(math.log10(abs(float(w)) + 1.0))
            t = '%.*f' % (abs(14 - d), v)
    print(trim(t))
)";
    std::vector<std::string> expected = python_lines(script, input);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(narrow(XCUFormatNumber(values[i])), expected[i]) << input[i];
}

// ---- conversions ----

TEST(ComputeConversions, DoubleToIntegerRoundsHalfAwayFromZeroAndClamps) {
    // Halves go away from zero on both sides, 2.5 to 3 and -2.5 to -3. What lies outside 32 bits
    // ends at the nearest limit, so 3e9 gives 2147483647, and NaN gives 0.
    struct Case {
        double v;
        int32_t n;
    } cases[] = {
        {-1.7, -2},  {-1.2, -1}, {1.5, 2},       {2.5, 3},
        {-2.5, -3},  {0.49, 0},  {3e9, 2147483647}, {-3e9, std::numeric_limits<int32_t>::min()},
        {2147483647.4, 2147483647}, {NAN, 0},
    };
    for (const Case &c : cases) {
        ComputeValue v = real(c.v);
        XCUConvertToInteger(&v);
        // The conversion works in place: afterwards the integer member holds the value and the
        // format has to say so.
        EXPECT_EQ(v.format, kFormatInteger);
        EXPECT_EQ(v.integer, c.n) << c.v;
    }
}

TEST(ComputeConversions, TimesBetweenHoursAndSeconds) {
    struct Case {
        double hours;
        int32_t seconds;
    } cases[] = {{21.30, 77400}, {1.02, 3720}, {0.0, 0}, {23.59, 86340}, {12.005, 43260}, {1.0299999, 3780}};
    // 21.30 is 21 * 3600 + 30 * 60 = 77400. Minutes are rounded, not cut off: 12.005 is half a
    // minute past twelve and becomes 43260, one whole minute, and 1.0299999 counts as three
    // minutes.
    for (const Case &c : cases) {
        ComputeValue v = real(c.hours, kValueTime);
        XCUConvertToInteger(&v);
        EXPECT_EQ(v.integer, c.seconds) << c.hours;
        // Goes back from the seconds the first conversion left in the same value, so the two
        // conversions are tested as a pair.
        XCUConvertToDouble(&v);
        EXPECT_EQ(v.format, kFormatDouble);
        // The expected text is worked out in integers: 3720 is 1 hour and 120 seconds left over,
        // thus 2 minutes, giving 1 + 0.02. Dividing by 60 drops single seconds.
        EXPECT_EQ(written(v), narrow(XCUFormatNumber(c.seconds / 3600 + (c.seconds % 3600 / 60) * 0.01)));
    }
    EXPECT_EQ(written(integer(3720, kValueTime)), "1.02");
    // The number format drops the final zero, so half past nine in the evening is written "21.3"
    // and still means 30 minutes.
    EXPECT_EQ(written(integer(77400, kValueTime)), "21.3");
}

TEST(ComputeConversions, IntegersWrittenByType) {
    // Months, weekdays and days of the month wrap round into 1 to 12, 1 to 7 and 1 to 31, also
    // from below: month 0 is 12 and -1 is 11. The smallest integer leaves -8 when divided by 12,
    // which is month 4. Any boolean but 0 is written "1", and a date is written from its day
    // number.
    struct Case {
        int32_t n;
        uint16_t type;
        const char *text;
    } cases[] = {
        {13, kValueMonth, "1"},       {0, kValueMonth, "12"},       {-1, kValueMonth, "11"},
        {-12, kValueMonth, "12"},     {25, kValueMonth, "1"},       {8, kValueDayOfWeek, "1"},
        {0, kValueDayOfWeek, "7"},    {32, kValueDayOfMonth, "1"},  {0, kValueDayOfMonth, "31"},
        {std::numeric_limits<int32_t>::min(), kValueMonth, "4"},
        {7, kValueBoolean, "1"},      {0, kValueBoolean, "0"},      {-42, kValueInteger, "-42"},
        {2005, kValueYear, "2005"},   {0, kValueDate, "00000101"},  {366, kValueDate, "00010101"},
        {5, kValueFloat, "5"},        {-7, kValueString, "-7"},
    };
    for (const Case &c : cases) EXPECT_EQ(written(integer(c.n, c.type)), c.text) << c.n << " type " << c.type;
}

TEST(ComputeConversions, DoublesOfWholeNumberTypesAreRoundedFirst) {
    // Rounding comes before wrapping: 12.6 becomes month 13, which is written as 1. Cutting off
    // the decimals would have given 12.
    EXPECT_EQ(written(real(12.6, kValueMonth)), "1");
    EXPECT_EQ(written(real(-1.7, kValueInteger)), "-2");
    EXPECT_EQ(written(real(2.5, kValueFloat)), "2.5");
    // A float asked for as text keeps its decimals.
    EXPECT_EQ(written(real(0.5, kValueString)), "0.5");
    EXPECT_EQ(written(real(0.5, kValueUntyped)), "0.5");
}

TEST(ComputeConversions, NodeListsAreEmptyAndZero) {
    ComputeValue v;
    v.type = kValueNodeList;
    v.format = kFormatNodeList;
    v.nodes = nullptr;
    EXPECT_EQ(written(v), "");
    // Starts again from a new value, so the conversion to a number is tested on a node list and
    // not on what the text conversion left.
    v = ComputeValue();
    v.type = kValueNodeList;
    v.format = kFormatNodeList;
    v.nodes = nullptr;
    XCUConvertToDouble(&v);
    EXPECT_EQ(v.real, 0.0);
}

// Day numbers count from 0000-01-01; Python's ordinals count from 0001-01-01 = 1, and
// year 0 is a leap year of 366 days.
TEST(ComputeDates, DayNumbersAgreeWithPythonOrdinals) {
    // The fixed dates lie around the ends of February in century years: 1600 and 2000 are leap
    // years, 1700 and 1900 are not. The first and last days of long spans are there as well.
    std::vector<int32_t> dates = {10101, 10228, 10301, 16001231, 17000228, 17000301, 19000228, 19000301,
                                  19700101, 20000229, 20000301, 20050228, 20050301, 20991231, 99991231};
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
        int32_t y = 1 + static_cast<int32_t>(random() % 9999);
        int32_t m = 1 + static_cast<int32_t>(random() % 12);
        // Days stop at 28, so every combination of year, month and day exists and Python's date()
        // never raises an error. The years 1 to 9999 are also the ones it accepts.
        int32_t d = 1 + static_cast<int32_t>(random() % 28);
        dates.push_back(y * 10000 + m * 100 + d);
    }
    std::vector<std::string> input;
    for (int32_t d : dates) input.push_back(std::to_string(d));
    // Python gives 0001-01-01 the ordinal 1, while its day number here is 366, after the 366 days
    // of year 0. The difference is the 365 added to each ordinal.
    const char *script = R"(import sys, datetime
for line in open(sys.argv[1]):
    n = int(line)
    print(datetime.date(n // 10000, n // 100 % 100, n % 100).toordinal() + 365)
)";
    std::vector<std::string> expected = python_lines(script, input);
    for (size_t i = 0; i < expected.size(); ++i) {
        const int32_t day = DayNumberFromDate(dates[i]);
        EXPECT_EQ(std::to_string(day), expected[i]) << dates[i];
        // The reverse conversion must give back the same date, so an error made alike in both
        // directions is still caught by the Python comparison before it.
        EXPECT_EQ(DateFromDayNumber(day), dates[i]);
        char text[16];
        // Padded to eight digits, because a written date keeps the leading zeros of its year:
        // 10101 is expected as "00010101".
        std::snprintf(text, sizeof text, "%08d", dates[i]);
        EXPECT_EQ(written(integer(day, kValueDate)), text);
    }
    // Year 0 is a leap year; the date 0 is 0000-01-01.
    EXPECT_EQ(DayNumberFromDate(0), 0);
    // 229 stands for 29 February of year 0: 31 days of January and 28 of February come before it,
    // so its number is 59.
    EXPECT_EQ(DayNumberFromDate(229), 59);
    EXPECT_EQ(DayNumberFromDate(10101), 366);
}

// ---- integer arithmetic against Python's exact integers ----

struct Operands {
    int32_t l, r;
};

std::vector<Operands> boundary_pairs() {
    // The values sit where 32-bit results begin to overflow. 46340 squared is 2147395600 and fits,
    // 46341 squared is 2147488281 and doesn't; 65536 squared is exactly 2 to the power 32. Every
    // value is paired with every other and with itself.
    const int64_t edges[] = {0,      1,      -1,     2,       -2,          32767,      -32767,     32768,
                             -32768, 46340,  -46340, 46341,   -46341,      65535,      -65535,     65536,
                             -65536, 99999,  1 << 30, -(1 << 30), 2147483647, -2147483647, -2147483648LL};
    std::vector<Operands> pairs;
    for (int64_t l : edges)
        for (int64_t r : edges) pairs.push_back({static_cast<int32_t>(l), static_cast<int32_t>(r)});
    // The right operand is shifted by 0 to 30 bits, so small multipliers and divisors turn up as
    // well as large ones. Unshifted random numbers would nearly always be huge.
    std::mt19937 random(31);
    for (int i = 0; i < 400; ++i)
        pairs.push_back({static_cast<int32_t>(random()), static_cast<int32_t>(random() >> (random() % 31))});
    return pairs;
}

// One operator over all pairs, against the exact value: an integer result is exact; a
// float result is the float of the exact value, and is only given when the exact value
// does not fit in 32 bits (or is -2147483648), except where `early` allows a product that
// fits to be written as a float.
void check_against_python(int32_t kind, const char *pythonExpression, bool early = false) {
    std::vector<Operands> pairs = boundary_pairs();
    std::vector<std::string> input;
    for (const Operands &p : pairs) input.push_back(std::to_string(p.l) + " " + std::to_string(p.r));
    // The expression is placed in a script that reads l and r as Python integers, which don't
    // overflow, so every printed result is exact.
    std::string script = std::string("import sys\nfor line in open(sys.argv[1]):\n    l, r = map(int, line.split())\n"
                                     "    print(") +
                         pythonExpression + ")\n";
    std::vector<std::string> exact = python_lines(script, input);
    for (size_t i = 0; i < exact.size(); ++i) {
        if (exact[i] == "-") continue; // no exact answer (a zero divisor)
        ComputeValue l = integer(pairs[i].l), r = integer(pairs[i].r), out;
        ASSERT_EQ(XCUMathIntegers(kind, &l, &r, kValueInteger, &out), 0) << input[i];
        // Long long is wide enough for all of them: the largest product, -2147483648 by itself, is
        // 2 to the power 62.
        const long long want = std::stoll(exact[i]);
        // Leaves out -2147483648 on purpose, because either form is accepted for it: the smallest
        // integer plus 0 stays an integer, while -1 + -2147483647 gives a float.
        const bool fits = want >= -2147483647LL && want <= 2147483647LL;
        if (out.format == kFormatInteger) {
            EXPECT_EQ(out.integer, want) << input[i];
            EXPECT_EQ(out.type, kValueInteger);
        } else {
            ASSERT_EQ(out.format, kFormatDouble) << input[i];
            EXPECT_EQ(out.type, kValueFloat);
            // Exact equality is right here. A product too long for a double must be the double
            // nearest to the exact value, which is what the cast of want gives.
            EXPECT_EQ(out.real, static_cast<double>(want)) << input[i];
            EXPECT_TRUE(!fits || early) << input[i] << " fits and is still a float";
        }
    }
}

TEST(ComputeIntegerArithmetic, SumsAgreeWithPython) { check_against_python(kNodeAdd, "l + r"); }
TEST(ComputeIntegerArithmetic, DifferencesAgreeWithPython) { check_against_python(kNodeSubtract, "l - r"); }
// Passes true for early: a product may be given as a float although it would have fitted, but its
// value is still compared exactly.
TEST(ComputeIntegerArithmetic, ProductsAgreeWithPython) { check_against_python(kNodeMultiply, "l * r", true); }
TEST(ComputeIntegerArithmetic, RemaindersTakeTheSignOfTheLeftOperand) {
    // Python's own % takes the sign of the right operand, so the remainder is built from absolute
    // values and given the sign of l: for -7 and 2 it is -1, where Python would say 1. A zero
    // divisor prints "-", which the check skips.
    check_against_python(kNodeModulo, "'-' if r == 0 else (abs(l) % abs(r)) * (-1 if l < 0 else 1)");
}
TEST(ComputeIntegerArithmetic, ExactQuotientsAreIntegersOthersFloats) {
    for (const Operands &p : boundary_pairs()) {
        if (p.r == 0) continue;
        ComputeValue l = integer(p.l), r = integer(p.r), out;
        ASSERT_EQ(XCUMathIntegers(kNodeDivide, &l, &r, kValueInteger, &out), 0);
        // Widened first, because -2147483648 divided by -1 overflows 32 bits, in the remainder as
        // well as in the quotient.
        const int64_t L = p.l, R = p.r;
        // Only the upper limit needs a test. The one quotient that leaves the range is 2147483648;
        // the lowest possible, -2147483648, fits and has to stay an integer.
        if (L % R == 0 && L / R <= 2147483647) {
            EXPECT_EQ(out.format, kFormatInteger);
            EXPECT_EQ(out.integer, L / R);
        } else {
            EXPECT_EQ(out.format, kFormatDouble);
            EXPECT_EQ(out.real, static_cast<double>(L) / static_cast<double>(R));
        }
    }
}

// Cases that trap or overflow in 32-bit arithmetic.
TEST(ComputeIntegerArithmetic, SmallestIntegerByMinusOne) {
    const int32_t smallest = std::numeric_limits<int32_t>::min();
    // For kNodeNegate the operand is r, and l is just 0. Negating the smallest integer gives
    // 2147483648, which only a double can hold, while negating 2147483647 still fits.
    struct Case {
        int32_t kind;
        int32_t l, r;
        uint16_t format;
        // One column serves both formats, since a double holds every 32-bit integer exactly.
        double value;
    } cases[] = {
        {kNodeDivide, smallest, -1, kFormatDouble, 2147483648.0},
        {kNodeModulo, smallest, -1, kFormatInteger, 0},
        {kNodeNegate, 0, smallest, kFormatDouble, 2147483648.0},
        {kNodeNegate, 0, 2147483647, kFormatInteger, -2147483647},
        {kNodeMultiply, smallest, -1, kFormatDouble, 2147483648.0},
        {kNodeMultiply, smallest, 1, kFormatDouble, -2147483648.0},
        {kNodeAdd, smallest, 0, kFormatInteger, -2147483648.0},
        {kNodeAdd, -1, -2147483647, kFormatDouble, -2147483648.0},
        // Sums and differences that reach exactly the largest integer stay integers; one
        // step further they overflow into floats.
        {kNodeAdd, 2147483646, 1, kFormatInteger, 2147483647},
        {kNodeAdd, 1, 2147483646, kFormatInteger, 2147483647},
        {kNodeAdd, 2147483647, 1, kFormatDouble, 2147483648.0},
        {kNodeAdd, 1073741824, 1073741823, kFormatInteger, 2147483647},
        {kNodeAdd, 1073741824, 1073741824, kFormatDouble, 2147483648.0},
        {kNodeAdd, -2147483646, -1, kFormatInteger, -2147483647},
        {kNodeSubtract, 2147483646, -1, kFormatInteger, 2147483647},
        {kNodeSubtract, 2147483647, -1, kFormatDouble, 2147483648.0},
        {kNodeSubtract, -2147483646, 1, kFormatInteger, -2147483647},
        {kNodeSubtract, -2147483647, 1, kFormatDouble, -2147483648.0},
        {kNodeSubtract, 0, smallest, kFormatDouble, 2147483648.0},
        {kNodePower, 2, 31, kFormatDouble, 2147483648.0},
        {kNodePower, 2, 30, kFormatInteger, 1073741824},
        {kNodePower, 2, -1, kFormatInteger, 0},
        {kNodePower, 0, 0, kFormatInteger, 1},
    };
    for (const Case &c : cases) {
        ComputeValue l = integer(c.l), r = integer(c.r), out;
        ASSERT_EQ(XCUMathIntegers(c.kind, &l, &r, kValueInteger, &out), 0) << c.kind << " " << c.l << " " << c.r;
        EXPECT_EQ(out.format, c.format) << c.kind << " " << c.l << " " << c.r;
        // Reads the member the format points to; the other one doesn't hold the result.
        EXPECT_EQ(out.format == kFormatDouble ? out.real : out.integer, c.value) << c.kind;
    }
}

// ---- typed operands: the choice of arithmetic and the errors ----

struct ComputeOperators : ::testing::Test {
    void SetUp() override { xdomtest::clear_errors(); }
    // Looks through the errors this thread has recorded since they were last cleared, so an answer
    // is only about the current case if the list was emptied before it.
    static bool reported(int32_t message) { return xdomtest::find_error(xdomtest::thread_errors(), message) != nullptr; }
};

TEST_F(ComputeOperators, TypedOperandsChooseTheirArithmetic) {
    // Day numbers let dates be added to: a date plus 1 is the next day, and the difference of two
    // dates is an integer. Two dates added, or a date multiplied, give error 13244. Month 11 + 2
    // is 13 and written as 1. A float and a time have no common arithmetic, so their texts are
    // joined: "1.5" and "1.5" become "1.51.5".
    struct Case {
        int32_t kind;
        ComputeValue l, r;
        int32_t status;
        int32_t message; // the error, or 0
        uint16_t type;   // of the result when it succeeds
        const char *text;
    } cases[] = {
        {kNodeAdd, integer(DayNumberFromDate(20050301), kValueDate), integer(1), 0, 0, kValueDate, "20050302"},
        {kNodeSubtract, integer(DayNumberFromDate(20050301), kValueDate), integer(DayNumberFromDate(20050228), kValueDate), 0, 0, kValueInteger, "1"},
        {kNodeAdd, integer(732371, kValueDate), integer(732370, kValueDate), -1, 13244, 0, ""},
        {kNodeSubtract, integer(1), integer(732370, kValueDate), -1, 13244, 0, ""},
        {kNodeMultiply, integer(3, kValueDate), integer(2), -1, 13244, 0, ""},
        {kNodeAdd, integer(11, kValueMonth), integer(2), 0, 0, kValueMonth, "1"},
        {kNodeAdd, integer(1, kValueBoolean), integer(2), 0, 0, kValueInteger, "3"},
        {kNodeAdd, real(1.5), integer(2), 0, 0, kValueFloat, "3.5"},
        {kNodeMultiply, integer(3), real(0.5), 0, 0, kValueFloat, "1.5"},
        {kNodeAdd, real(1.5), real(1.5, kValueTime), 0, 0, kValueString, "1.51.5"},
        {kNodeDivide, real(1.5), real(0.0), -1, 13227, 0, ""},
        {kNodeDivide, integer(1), integer(0), -1, 13227, 0, ""},
        {kNodeModulo, integer(1), integer(0), -1, 13227, 0, ""},
        {kNodeModulo, real(7.5), real(2.0), 0, 0, kValueFloat, "0"},
        // The float remainder is always 0: neither the integer remainder (1) nor fmod's.
        {kNodeModulo, real(7.0), real(2.0), 0, 0, kValueFloat, "0"},
        {kNodeModulo, real(9.25), real(4.0), 0, 0, kValueFloat, "0"},
        {kNodeModulo, integer(7), real(2.0), 0, 0, kValueFloat, "0"},
        {kNodeModulo, text(u"9.25"), text(u"4"), 0, 0, kValueFloat, "0"},
        {kNodeModulo, text(u"7"), text(u"2"), 0, 0, kValueInteger, "1"},
        {kNodeModulo, real(1.0), real(0.0), 0, 0, kValueFloat, "0"},
        {kNodePower, real(0.0), real(2.0), 0, 0, kValueFloat, "0"},
        {kNodePower, real(0.5), real(0.0), 0, 0, kValueFloat, "1"},
        {kNodePower, integer(-2), integer(2), -1, 13228, 0, ""},
        {kNodePower, real(-2.0), real(2.0), -1, 13228, 0, ""},
        {kNodeSubtract, text(u"a", kValueString), text(u"b", kValueString), -1, 13230, 0, ""},
        {kNodeConcat, integer(1), integer(2), 0, 0, kValueString, "12"},
    };
    // Not const: the operators get pointers to the operands in the table, which are freed after
    // use.
    for (Case &c : cases) {
        xdomtest::clear_errors();
        ComputeValue out;
        // Concatenation is called directly, as it always works on texts and needs no choice of
        // arithmetic.
        const int32_t st = c.kind == kNodeConcat ? XCUMathStrings(c.kind, &c.l, &c.r, &out)
                                                 : XCUComputeMath(c.kind, &c.l, &c.r, &out);
        EXPECT_EQ(st, c.status) << c.kind << " " << c.text;
        if (c.message) {
            EXPECT_TRUE(reported(c.message)) << c.message;
            continue;
        }
        // Read before written() is called, because only a value of the right type is certain to be
        // written by the right rules: the same 1 is "1" as a month and "00000102" as a date.
        EXPECT_EQ(out.type, c.type) << c.text;
        EXPECT_EQ(written(out), c.text);
        XCUFreeValue(&c.l);
        XCUFreeValue(&c.r);
    }
}

// A concatenation's result is its own block holding the left text and then the right, whole
// and ended, at lengths on both sides of the sizes the standard library keeps without a
// block, from borrowed texts, from owned ones and from numbers; its operands keep their texts.
TEST_F(ComputeOperators, AConcatenationJoinsBothTextsWhole) {
    // Builds a run through 26 letters from the given first one. The left text is in small letters
    // and the right in capitals, so a swap, a gap or an overlap at the join shows up in the
    // comparison.
    auto make = [](size_t n, char16_t first) {
        std::u16string s;
        for (size_t i = 0; i < n; ++i) s += static_cast<char16_t>(first + i % 26);
        return s;
    };
    for (size_t l : {0u, 1u, 7u, 8u, 15u, 16u, 1000u})
        for (size_t r : {0u, 1u, 7u, 8u, 16u, 999u})
            for (bool owned : {false, true}) {
                const std::u16string lt = make(l, u'a'), rt = make(r, u'A');
                ComputeValue left = text(lt.c_str()), right = text(rt.c_str(), kValueString);
                // Only the left operand changes to an owned copy. XCUFreeValue then has a block to
                // release, made with cp_strdupW, while the right one stays borrowed in both
                // rounds.
                if (owned) {
                    left.format = kFormatOwned;
                    left.string = cp_strdupW(lt.c_str());
                }
                ComputeValue out;
                ASSERT_EQ(XCUMathStrings(kNodeConcat, &left, &right, &out), 0) << l << " " << r;
                EXPECT_EQ(out.type, kValueString);
                ASSERT_EQ(out.format, kFormatOwned) << l << " " << r;
                // The result must not reuse the left operand's block, or freeing both below would
                // release it twice.
                EXPECT_NE(out.string, left.string);
                EXPECT_EQ(std::u16string(out.string), lt + rt) << l << " " << r << " " << owned;
                // The operands are read again after the call and before anything is freed, which
                // shows that joining left their texts unchanged.
                EXPECT_EQ(std::u16string(ValueText(&left)), lt);
                EXPECT_EQ(std::u16string(ValueText(&right)), rt);
                XCUFreeValue(&out);
                XCUFreeValue(&left);
            }
    // Numbers are turned into text before joining, even when the operator is kNodeAdd: "-12" and
    // "0.5" give "-120.5" and not the sum -11.5.
    ComputeValue l = integer(-12), r = real(0.5), out;
    ASSERT_EQ(XCUMathStrings(kNodeAdd, &l, &r, &out), 0);
    EXPECT_EQ(written(out), "-120.5");
    XCUFreeValue(&l);
    XCUFreeValue(&r);
    // Covers every call of the test, as the list was last cleared in SetUp.
    EXPECT_TRUE(xdomtest::thread_errors().empty());
}

TEST(ComputeLogic, OperandsAreBooleansAndBothAreRead) {
    // A number is true if it isn't 0, so 2 and 5 gives 1. Among texts "0" and a null pointer count
    // as false and "x" as true. kNodeNot takes its operand from r; l is an empty text.
    struct Case {
        int32_t kind;
        ComputeValue l, r;
        int32_t result;
    } cases[] = {
        {kNodeOr, integer(0), integer(0), 0},       {kNodeOr, integer(0), integer(5), 1},
        {kNodeAnd, integer(2), integer(5), 1},      {kNodeAnd, integer(1), integer(0), 0},
        {kNodeNot, text(u""), integer(0), 1},       {kNodeNot, text(u""), text(u"0"), 1},
        {kNodeNot, text(u""), text(u"x"), 0},       {kNodeAnd, text(nullptr), text(u"1"), 0},
    };
    for (Case &c : cases) {
        ComputeValue out;
        ASSERT_EQ(XCUComputeLogic(c.kind, &c.l, &c.r, &out), 0);
        // The result is a boolean whose 0 or 1 is in the integer member, whatever the types of the
        // operands were.
        EXPECT_EQ(out.type, kValueBoolean);
        EXPECT_EQ(out.integer, c.result) << c.kind;
    }
}

TEST(ComputeComparison, ByTypes) {
    // Strings are compared unit by unit, so "10" is not greater than "9", though the integer 10
    // is. An integer and a float are compared as numbers. A null string equals the empty one, and
    // case counts. In the last row U+1F600 begins with the unit 0xD83D, which is below 0xFF5E
    // although its code point is higher.
    struct Case {
        int32_t kind;
        ComputeValue l, r;
        int32_t result;
    } cases[] = {
        {kNodeGreater, integer(10), integer(9), 1},
        {kNodeGreater, text(u"10", kValueString), text(u"9", kValueString), 0},
        {kNodeGreater, integer(10), real(9.5), 1},
        {kNodeLess, real(1.5, kValueTime), real(1.45, kValueTime), 0},
        {kNodeEqual, text(nullptr, kValueString), text(u"", kValueString), 1},
        {kNodeNotEqual, text(u"a", kValueString), text(u"A", kValueString), 1},
        {kNodeLessEqual, integer(732370, kValueDate), integer(732371, kValueDate), 1},
        {kNodeGreaterEqual, integer(3), integer(3), 1},
        // Different types that are not integer and float: as strings ("10" < "9").
        {kNodeLess, integer(10, kValueMonth), integer(9), 1},
        // UTF-16 code units, not code points: U+FF5E sorts after a surrogate's lead unit.
        {kNodeGreater, text(u"\uFF5E", kValueString), text(u"\U0001F600", kValueString), 1},
    };
    for (Case &c : cases) {
        ComputeValue out;
        ASSERT_EQ(XCUComputeComparison(c.kind, &c.l, &c.r, &out), 0);
        EXPECT_EQ(out.type, kValueBoolean);
        EXPECT_EQ(out.integer, c.result) << c.kind;
        // The operands are freed after each case, so a text that a comparison made for one of them
        // doesn't stay behind.
        XCUFreeValue(&c.l);
        XCUFreeValue(&c.r);
    }
}

} // namespace

// Starts the system for the whole program, because untyped texts such as those of the remainder
// cases need the form types' conversions. The environment has to be added before RUN_ALL_TESTS,
// and gtest deletes it.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
