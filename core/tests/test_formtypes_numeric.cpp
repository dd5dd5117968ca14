// The integer, float and dollar form types: reading and writing back typed numbers, the
// conversions, templates and ranges, and the checks of records of these types. Digit
// grouping, cents and 32-bit limits are compared with Python's answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formtypes/check_record.h"
#include "formtypes/format_loader.h"
#include "formtypes/numeric.h"
#include "formtypes_fixture.h"

namespace {

using namespace tb::core::ftypes;
std::string a(const std::u16string &s) { return ftfix::narrow(s); }
std::u16string w(const std::string &s) { return ftfix::wide(s); }

// Python's answers, one line for each of `texts`, which the program reads as the list T.
std::vector<std::string> python_lines(const std::string &program, const std::vector<std::string> &texts) {
    // The texts are pasted into the Python source without escaping, so a text with a quote or a
    // backslash would break the program. The comma after the last item is legal in a Python list:
    // {"0", "7"} becomes T = ["0", "7", ].
    std::string list = "T = [";
    for (const std::string &t : texts) list += "\"" + t + "\", ";
    std::string out = ftfix::python(list + "]\n" + program);
    std::vector<std::string> lines;
    size_t start = 0;
    // Only text that ends in a newline counts as a line, so the program must finish each answer
    // with one, as print does; a rest after the last newline is dropped.
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(out.substr(start, nl - start));
    // gtest's ASSERT macros need a function that returns void, so a wrong count is only noted here
    // and the short list still goes back. Callers must assert the size again before they index it.
    EXPECT_EQ(lines.size(), texts.size()) << out;
    return lines;
}

using ftfix::FormatCase;
using ftfix::run_cases;

constexpr uint32_t kComma = kFormatCommaDelimit;
constexpr uint32_t kSpace = kFormatSpaceDelimit;
constexpr uint32_t kBracket = kFormatBracketNegative;
constexpr uint32_t kDs = kFormatAddDollarSign;

// A minus and an opening bracket each flip the sign, so "(12)" is -12 and "-(12)" is 12 again.
// kBracket decides how a negative is written, not how it was typed: "-12" comes out as "(12)".
// Leading zeros go before the grouping, so "0001234" gives "1,234", and zero loses its sign. A
// sign without digits is valid and gives the empty text. Refused rows carry nullptr as their
// output.
TEST(FormTypesInteger, Formatting) {
    run_cases(&format_int, {
                               {u"1234567", kComma, kValid, u"1,234,567"},
                               {u"1234567", kSpace, kValid, u"1 234 567"},
                               {u"1,2,3", 0, kValid, u"123"},
                               {u"-(12)", 0, kValid, u"12"}, // two toggles
                               {u"(12)", 0, kValid, u"-12"},
                               {u"(12)", kBracket, kValid, u"(12)"},
                               {u"-12", kBracket | kComma, kValid, u"(12)"},
                               {u"007", 0, kValid, u"7"},
                               {u"0001234", kComma, kValid, u"1,234"},
                               {u"-0", 0, kValid, u"0"},
                               {u"000", kComma, kValid, u"0"},
                               {u"", 0, kValid, u""},
                               {u"-", 0, kValid, u""},
                               {u" + 42 ", 0, kValid, u"42"},
                               {u"12a", 0, kInvalid, nullptr},
                               {u"4-2", 0, kInvalid, nullptr},
                               {u"$5", 0, kInvalid, nullptr}, // no currency sign in an integer
                               {u"1.5", 0, kInvalid, nullptr},
                           });
}

TEST(FormTypesInteger, GroupingAgreesWithPython) {
    // The lengths lie on both sides of each new group: 999999 has one delimiter, 1000000 has two.
    // The last number has 30 digits and must still format, so format_int cannot pass its text
    // through a 64-bit integer.
    std::vector<std::string> numbers = {"0", "7", "12", "123", "1234", "12345", "123456", "999999", "1000000",
                                        "-1", "-999", "-1000", "-1234567", "2147483647", "-2147483648",
                                        "1000000000000", "987654321098765432109876543210"};
    std::vector<std::string> expected = python_lines("for t in T:\n    print(format(int(t), \",\"))\n", numbers);
    // The loop below indexes expected by the position in numbers, so a short answer must end the
    // test here.
    ASSERT_EQ(expected.size(), numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) {
        std::u16string out;
        ASSERT_EQ(format_int(w(numbers[i]), out, kComma), kValid);
        EXPECT_EQ(a(out), expected[i]) << numbers[i];
        // Python is asked for commas only; the answer for spaces is derived from it. "-1,234,567"
        // becomes "-1 234 567", as the commas in these answers are all delimiters.
        std::string spaced = expected[i];
        for (char &c : spaced)
            if (c == ',') c = ' ';
        ASSERT_EQ(format_int(w(numbers[i]), out, kSpace), kValid);
        EXPECT_EQ(a(out), spaced) << numbers[i];
    }
}

// Numbers are read in full and judged in 32 bits: one beyond the range is refused instead
// of wrapping into another value.
TEST(FormTypesInteger, IntToLongAgreesWithPythonIntegers) {
    // The texts sit next to the signed limits and next to 2^32. 4294967296 matters because its low
    // 32 bits are 0: judged after a cut to 32 bits, it would pass as a valid zero.
    std::vector<std::string> texts = {"0",           "1",           "-1",          "2147483647", "-2147483648",
                                      "2147483648",  "-2147483649", "3000000000",  "2999999999", "-3000000000",
                                      "4294967296",  "4294967295",  "9999999999",  "10000000000", "1999999999",
                                      "-1999999999", "2000000000",  "-2000000000", "12,345",      "(42)",
                                      "9223372036854775807"};
    // Brackets and commas are rewritten first because int() does not read them: "(42)" becomes
    // "-42". Python's & works on negatives as on two's complement of endless width, so -2147483649
    // has the low bits 0x7fffffff and prints "-1000 2147483647". The subtraction of 2**32 turns an
    // upper half value into the signed one: 3000000000 prints "-1000 -1294967296".
    std::vector<std::string> expected =
        python_lines("for t in T:\n"
                     "    n = int(t.replace(\",\", \"\").replace(\"(\", \"-\").replace(\")\", \"\"))\n"
                     "    fits = -2**31 <= n < 2**31\n"
                     "    low = n & 0xffffffff\n"
                     "    low = low - 2**32 if low >= 2**31 else low\n"
                     "    print(0 if fits else -1000, low)\n",
                     texts);
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        int32_t value = 12345;
        int32_t code = int_to_long(w(texts[i]), value);
        // The value is compared for refused texts too, since int_to_long stores the low 32 bits
        // along with the error. For "2147483648" the pair must be "-1000 -2147483648".
        EXPECT_EQ(std::to_string(code) + " " + std::to_string(value), expected[i]) << texts[i];
    }
    // These two are checked by their code alone: a text that is no number, and one of 30 digits
    // that would not fit in 64 bits either. What they leave in value is not pinned down.
    int32_t value = 7;
    EXPECT_EQ(int_to_long(u"12a", value), kError);
    EXPECT_EQ(int_to_long(u"123456789012345678901234567890", value), kError);
}

// The integer part is tidied and the fraction is left alone: ".5" gains a zero, "5." loses its
// bare point, yet "-1.50" keeps its last zero. The sign goes only when the whole number is zero,
// so "-0.0" gives "0.0" but "-.5" gives "-0.5". A dollar sign is dropped here, while the integer
// type refuses it, and a blank between digits is skipped.
TEST(FormTypesFloat, Formatting) {
    run_cases(&format_float, {
                                 {u".5", 0, kValid, u"0.5"},
                                 {u"-0.0", 0, kValid, u"0.0"},
                                 {u"-.5", 0, kValid, u"-0.5"},
                                 {u"1.2.3", 0, kInvalid, nullptr},
                                 {u"-1.50", 0, kValid, u"-1.50"}, // fraction kept as typed
                                 {u"(2.5)", kBracket, kValid, u"(2.5)"},
                                 {u"(2.5)", 0, kValid, u"-2.5"},
                                 {u"$3.25", 0, kValid, u"3.25"},
                                 {u"1234.5678", kComma, kValid, u"1,234.5678"},
                                 {u"5.", 0, kValid, u"5"},
                                 {u"-5", 0, kValid, u"-5"},
                                 {u"-0", 0, kValid, u"0"},
                                 {u"1.2 3", 0, kValid, u"1.23"},
                                 {u"1.2x", 0, kInvalid, nullptr},
                                 {u"", 0, kValid, u""},
                             });
    double d = 0;
    EXPECT_EQ(float_to_double(u"-1,234.5", d), kValid);
    // Exact comparison works because 1234.5 has an exact binary form; a value such as 0.1 would
    // need more care.
    EXPECT_EQ(d, -1234.5);
    // The conversion answers kError for "1.2.3", the same text that format_float answers with
    // kInvalid, so the two codes are not interchangeable.
    EXPECT_EQ(float_to_double(u"1.2.3", d), kError);
}

// Amounts come out with exactly two decimals, filled up or cut, while the empty text stays empty
// instead of becoming "0.00". The dollar sign stands before the minus or the bracket: "$-3.50" and
// "$(1.99)".
TEST(FormTypesDollar, Formatting) {
    run_cases(&format_dollar, {
                                  {u"5", 0, kValid, u"5.00"},
                                  {u"12", 0, kValid, u"12.00"},
                                  {u"(5)", kBracket, kValid, u"(5.00)"},
                                  {u"0.005", 0, kValid, u"0.00"},
                                  {u"-3.5", kDs, kValid, u"$-3.50"},
                                  {u"1234.567", kComma, kValid, u"1,234.56"},
                                  {u"$1.9", 0, kValid, u"1.90"},
                                  {u"(1.999)", kBracket | kDs, kValid, u"$(1.99)"},
                                  {u"", 0, kValid, u""},
                                  {u"12x", 0, kInvalid, nullptr},
                              });
}

// Cents are cut, never rounded: Decimal.quantize with ROUND_DOWN, grouped by format(',').
TEST(FormTypesDollar, CentsAgreeWithPythonDecimal) {
    // Decimal keeps the sign of a negative amount below one cent and prints it as "-0.00". No
    // amount here falls in that range, which matters when one is added.
    std::vector<std::string> amounts = {"0.5",      "1",         "1.005",         "1.999",  "12.345",  "-12.345",
                                        "-0.01",    "007.1",     "1234567.891",   "0.10",   "99.999",  "-1000000",
                                        "123456789.999", "-0.999", "5.5", "1000"};
    // ROUND_DOWN cuts towards zero, so "-12.345" gives -12.34, where rounding to the lower number
    // would give -12.35. Each line holds the plain and the grouped form, such as "1234567.89
    // 1,234,567.89".
    std::vector<std::string> expected =
        python_lines("from decimal import Decimal, ROUND_DOWN\n"
                     "for t in T:\n"
                     "    q = Decimal(t).quantize(Decimal(\"0.01\"), rounding=ROUND_DOWN)\n"
                     "    print(str(q), format(q, \",\"))\n",
                     amounts);
    ASSERT_EQ(expected.size(), amounts.size());
    for (size_t i = 0; i < amounts.size(); ++i) {
        std::u16string plain, grouped;
        ASSERT_EQ(format_dollar(w(amounts[i]), plain, 0), kValid);
        ASSERT_EQ(format_dollar(w(amounts[i]), grouped, kComma), kValid);
        EXPECT_EQ(a(plain) + " " + a(grouped), expected[i]) << amounts[i];
    }
}

// Holds the typed text and the code it must get; the bounds and widths stay in the call, so one
// table serves one range.
struct RangeCase {
    const char16_t *in;
    int32_t code;
};

// kIncomplete means that the text is outside the range but more digits can still bring it inside.
// "5" can become 50, whereas "150" is already past 99 and further digits only lead away. "-5" can
// never reach a positive range, but it can reach one from -99 to -10, by way of -50.
TEST(FormTypesRange, IntegerGrowsTowardsTheRange) {
    // 10 to 99: the widths are the bound texts' lengths plus 5.
    for (const RangeCase &c : std::vector<RangeCase>{{u"5", kIncomplete}, // may become 50 to 59
                                                     {u"0", kIncomplete},
                                                     {u"", kIncomplete},
                                                     {u"10", kValid},
                                                     {u"99", kValid},
                                                     {u"150", kInvalid},
                                                     {u"100", kInvalid},
                                                     {u"-5", kInvalid}})
        EXPECT_EQ(check_int_range(c.in, 10, 99, 7, 7), c.code) << a(c.in);
    // -99 to -10: a typed beginning grows downwards.
    for (const RangeCase &c : std::vector<RangeCase>{{u"-5", kIncomplete}, {u"-50", kValid}, {u"-100", kInvalid}})
        EXPECT_EQ(check_int_range(c.in, -99, -10, 8, 8), c.code) << a(c.in);
    // The growth stops at the high bound's width.
    EXPECT_EQ(check_int_range(u"1", 1000000, 1000001, 7, 2), kInvalid);
}

// A whole number may still gain a point and decimals, so "1" can reach 1.5. "1.2" cannot: whatever
// follows keeps it below 1.3. The widths 8 and 6 are the lengths of "1.5" and "2" plus 5.
TEST(FormTypesRange, FloatGrowsIntoTheFraction) {
    for (const RangeCase &c : std::vector<RangeCase>{{u"1", kIncomplete}, // 1.0 to 1.9 reach 1.5 to 2
                                                     {u"1.7", kValid},
                                                     {u"2", kValid},
                                                     {u"2.1", kInvalid},
                                                     {u"1.2", kInvalid},
                                                     {u"3", kInvalid}})
        EXPECT_EQ(check_float_range(c.in, 1.5, 2.0, 8, 6), c.code) << a(c.in);
}

// ---- Records of the numeric types ----------------------------------------------------------

struct Checked {
    int32_t code;
    std::string output; // "<none>" when the check left none
};

Checked check(const std::u16string &format, const std::u16string &input, int32_t mode = kModeFinal) {
    // Each call starts with a new record, so no output or flag of an earlier row can leak into the
    // next.
    CheckRecord r;
    int32_t st = load_format(r, format);
    // The text "<not loaded>" tells a format that failed to load from a check that ran and left no
    // output.
    if (st != kValid) return {1000 + st, "<not loaded>"};
    r.input = input;
    // The final path differs in more than the mode value: with range=10,99 the input "5" is
    // kIncomplete while typing and kInvalid at the end.
    int32_t code = mode == kModeFinal ? check_final_value(r) : check_value(r, mode);
    return {code, r.output ? a(*r.output) : "<none>"};
}

TEST(FormTypesNumericRecords, Checks) {
    struct Case {
        const char16_t *format, *input;
        int32_t mode, code;
        const char *output;
    };
    // Options follow the type name, separated by tabs. The rows show which option wins: "optional"
    // lets an empty input past the range, and "ignore_checks" lets "5" past 10 to 99. With
    // length=2,3 a single digit may still grow, but five digits are too many.
    const Case cases[] = {
        {u"integer", u"1,2,3", kModeFinal, kValid, "123"},
        {u"integer", u"12a", kModeFinal, kInvalid, "<none>"},
        {u"integer", u"", kModeFinal, kValid, ""},
        // Formats, but does not fit in 32 bits.
        {u"integer", u"2147483648", kModeFinal, kInvalid, "<none>"},
        {u"integer", u"2147483647", kModeFinal, kValid, "2147483647"},
        {u"integer", u"-2147483648", kModeFinal, kValid, "-2147483648"},
        {u"integer\tcomma_delimit", u"1234567", kModeFinal, kValid, "1,234,567"},
        {u"integer\trange=10,99", u"5", kModeRunning, kIncomplete, "<none>"},
        {u"integer\trange=10,99", u"5", kModeFinal, kInvalid, "<none>"}, // a final check never answers -10
        {u"integer\trange=10,99", u"50", kModeFinal, kValid, "50"},
        {u"integer\tmandatory", u"", kModeRunning, kIncomplete, "<none>"},
        {u"integer\toptional\trange=10,99", u"", kModeFinal, kValid, ""},
        {u"integer\tfail_checks", u"5", kModeRunning, kIncomplete, "<none>"},
        {u"integer\tignore_checks\trange=10,99", u"5", kModeFinal, kValid, "5"},
        {u"integer\tlength=2,3", u"5", kModeRunning, kIncomplete, "<none>"},
        {u"integer\tlength=2,3", u"12345", kModeFinal, kInvalid, "<none>"},
        {u"float", u".5", kModeFinal, kValid, "0.5"},
        {u"float\trange=1.5,2", u"1", kModeRunning, kIncomplete, "<none>"},
        {u"float\tbracket_negative", u"-2.25", kModeFinal, kValid, "(2.25)"},
        {u"dollar", u"5", kModeFinal, kValid, "5.00"},
        {u"dollar\tadd_ds\tcomma_delimit", u"-1234.5", kModeFinal, kValid, "$-1,234.50"},
        {u"dollar\trange=1,10", u"10.01", kModeFinal, kInvalid, "<none>"},
        {u"dollar\trange=1,10", u"9.99", kModeFinal, kValid, "9.99"},
        {u"void\tvoid=1,2", u" as typed ", kModeFinal, kValid, " as typed "},
    };
    for (const Case &c : cases) {
        Checked got = check(c.format, c.input, c.mode);
        // Code and output are compared separately, so a refused input must also leave no output
        // behind.
        EXPECT_EQ(got.code, c.code) << a(c.format) << " / " << a(c.input);
        EXPECT_EQ(got.output, c.output) << a(c.format) << " / " << a(c.input);
    }
}

TEST(FormTypesNumericRecords, SetupsRefuseBadBounds) {
    // The bounds are refused when the setup runs, before any input exists: low above high, a bound
    // that is no number, an empty low bound, or an integer bound one past the 32-bit limit.
    ftfix::expect_setup_refuses({u"integer\trange=10,1", u"integer\trange=a,10", u"integer\trange=,10",
                                 u"integer\trange=1,2147483648", u"float\trange=2,1.5", u"dollar\trange=5,x"});
}

TEST(FormTypesNumericRecords, Templates) {
    struct Case {
        const char16_t *format, *input;
        int32_t code;
    };
    // Each "#" takes one digit, so "1,234" has too many digits for "###". With comma_delimit the
    // value is written as "1,234", yet it matches "####" because only its four digits are
    // compared.
    const Case cases[] = {
        // Dollar cents that were only filled in do not count against the template.
        {u"dollar\ttemplate=\"##.5\"", u"12.50", kValid},
        {u"dollar\ttemplate=\"##.5\"", u"12.6", kInvalid},
        {u"integer\ttemplate=\"###\"", u"1,234", kInvalid},
        {u"integer\ttemplate=\"###\"", u"123", kValid},
        {u"integer\tcomma_delimit\ttemplate=\"####\"", u"1234", kValid}, // the delimiter is not matched
        {u"float\ttemplate=\"#.##\"", u"1.25", kValid},
    };
    // Only the code is compared, and check runs in its default final mode, so a partial match
    // would show up as kInvalid.
    for (const Case &c : cases) EXPECT_EQ(check(c.format, c.input).code, c.code) << a(c.format) << " / " << a(c.input);
}

} // namespace
