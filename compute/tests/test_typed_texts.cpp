// The operators over texts whose type is guessed through the form types' conversions
// ('1' + '2' is the integer 3, '1' + 'a' the string 1a ...), evaluated as trees of
// literals. The conversions belong to the core's edit-check manager.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "FTManager.h"
#include "VQX.h"
#include "evaluate/value.h"
#include "evaluate/values_internal.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "compute_test_support.h"
#include "python_oracle.h"
#include "started_system.h"
#include "tamberly/legacy_objects.h"

namespace {

using namespace tb::compute;
using computetest::edit_check_manager_published;
using computetest::narrow;

// The hand-built trees; s() is a string literal, short for the table below.
struct Trees : computetest::TestTrees {
    ComputeNode *s(const char16_t *text) { return literal(text); }
};

struct ComputeTypedTexts : ::testing::Test {
    // gtest builds a new fixture object for each test, so no test sees the trees of another.
    Trees t;
    void SetUp() override {
        // A fatal failure in SetUp keeps gtest from running the test body, so a missing manager is
        // reported once here and not as a row of wrong types.
        ASSERT_TRUE(edit_check_manager_published()) << "the core publishes the edit-check manager";
        xdomtest::clear_errors();
    }
};

TEST_F(ComputeTypedTexts, EdgeCases) {
    struct Case {
        const char *name;
        ComputeNode *tree;
        // If this is set, the text and type columns are not looked at; those rows hold "" and 0.
        int32_t message; // the operator's error, or 0
        const char *text;
        uint16_t type;
    } cases[] = {
        {"'1' + '2'", t.op(kNodeAdd, t.s(u"1"), t.s(u"2")), 0, "3", kValueInteger},
        {"'1' + 'a'", t.op(kNodeAdd, t.s(u"1"), t.s(u"a")), 0, "1a", kValueString},
        {"'a' - 'b'", t.op(kNodeSubtract, t.s(u"a"), t.s(u"b")), 13230, "", 0},
        {"'a' +. 'b'", t.op(kNodeConcat, t.s(u"a"), t.s(u"b")), 0, "ab", kValueString},
        {"'1' +. '2'", t.op(kNodeConcat, t.s(u"1"), t.s(u"2")), 0, "12", kValueString},
        {"'7' / '2'", t.op(kNodeDivide, t.s(u"7"), t.s(u"2")), 0, "3.5", kValueFloat},
        {"'6' / '2'", t.op(kNodeDivide, t.s(u"6"), t.s(u"2")), 0, "3", kValueInteger},
        {"'1' / '0'", t.op(kNodeDivide, t.s(u"1"), t.s(u"0")), 13227, "", 0},
        {"'1.5' / '0'", t.op(kNodeDivide, t.s(u"1.5"), t.s(u"0")), 13227, "", 0},
        {"'7' % '2'", t.op(kNodeModulo, t.s(u"7"), t.s(u"2")), 0, "1", kValueInteger},
        {"'-7' % '2'", t.op(kNodeModulo, t.s(u"-7"), t.s(u"2")), 0, "-1", kValueInteger},
        {"'7.5' % '2'", t.op(kNodeModulo, t.s(u"7.5"), t.s(u"2")), 0, "0", kValueFloat},
        {"'2' ^ '10'", t.op(kNodePower, t.s(u"2"), t.s(u"10")), 0, "1024", kValueInteger},
        {"'2' ^ '-1'", t.op(kNodePower, t.s(u"2"), t.s(u"-1")), 0, "0", kValueInteger},
        {"'0' ^ '0'", t.op(kNodePower, t.s(u"0"), t.s(u"0")), 0, "1", kValueInteger},
        {"'0.0' ^ '2'", t.op(kNodePower, t.s(u"0.0"), t.s(u"2")), 0, "0", kValueFloat},
        {"'0.5' ^ '0'", t.op(kNodePower, t.s(u"0.5"), t.s(u"0")), 0, "1", kValueFloat},
        {"'-2' ^ '2'", t.op(kNodePower, t.s(u"-2"), t.s(u"2")), 13228, "", 0},
        {"'2147483647' + '1'", t.op(kNodeAdd, t.s(u"2147483647"), t.s(u"1")), 0, "2147483648", kValueFloat},
        {"'65536' * '65536'", t.op(kNodeMultiply, t.s(u"65536"), t.s(u"65536")), 0, "4294967296", kValueFloat},
        {"- '5'", t.op(kNodeNegate, nullptr, t.s(u"5")), 0, "-5", kValueInteger},
        {"'' + '1'", t.op(kNodeAdd, t.s(u""), t.s(u"1")), 0, "1", kValueInteger},
        {"- 'x'", t.op(kNodeNegate, nullptr, t.s(u"x")), 13230, "", 0},
        {"'0.1' + '0.2'", t.op(kNodeAdd, t.s(u"0.1"), t.s(u"0.2")), 0, "0.3", kValueFloat},
        {"'-0.5' + '0'", t.op(kNodeAdd, t.s(u"-0.5"), t.s(u"0")), 0, "-0.5", kValueFloat},
        {"'3' * '0.5'", t.op(kNodeMultiply, t.s(u"3"), t.s(u"0.5")), 0, "1.5", kValueFloat},
        {"'10' > '9' ? 'y' : 'n'", t.cond(t.op(kNodeGreater, t.s(u"10"), t.s(u"9")), t.s(u"y"), t.s(u"n")), 0, "y",
         kValueUntyped},
        {"'10' > 'a' ? 'y' : 'n'", t.cond(t.op(kNodeGreater, t.s(u"10"), t.s(u"a")), t.s(u"y"), t.s(u"n")), 0, "n",
         kValueUntyped},
        {"'1.5' > '1' ? 'y' : 'n'", t.cond(t.op(kNodeGreater, t.s(u"1.5"), t.s(u"1")), t.s(u"y"), t.s(u"n")), 0, "y",
         kValueUntyped},
        {"'-2147483648' / '-1'", t.op(kNodeDivide, t.s(u"-2147483648"), t.s(u"-1")), 0, "2147483648", kValueFloat},
        {"'-2147483648' % '-1'", t.op(kNodeModulo, t.s(u"-2147483648"), t.s(u"-1")), 0, "0", kValueInteger},
    };
    for (const Case &c : cases) {
        // Several rows expect the same message number. Without clearing, an error left by an
        // earlier row would satisfy the search for a later one.
        xdomtest::clear_errors();
        ComputeValue v;
        const int32_t st = XCUComputeEvaluate(c.tree, 0, nullptr, &v);
        // A failing operator must do both: return a status other than 0 and record its message in
        // the thread's error list.
        if (c.message) {
            EXPECT_NE(st, 0) << c.name;
            EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), c.message), nullptr) << c.name;
            XCUFreeValue(&v);
            continue;
        }
        ASSERT_EQ(st, 0) << c.name;
        // Checked before the conversion to text below, so it is the type the operator itself gave.
        EXPECT_EQ(v.type, c.type) << c.name;
        ASSERT_EQ(XCUConvertToString(&v), 0);
        EXPECT_EQ(narrow(ValueText(&v)), c.text) << c.name;
        XCUFreeValue(&v);
    }
}

TEST_F(ComputeTypedTexts, GuessingByText) {
    // Only the characters decide: "20050301" is an integer and not a date, the empty text is an
    // integer, but two blanks are a string.
    struct Case {
        const char16_t *text;
        uint16_t type;
    } cases[] = {
        {u"12", kValueInteger}, {u"", kValueInteger},   {u"1.5", kValueFloat},
        {u"  ", kValueString},  {u"abc", kValueString}, {u"20050301", kValueInteger},
    };
    for (const Case &c : cases) {
        ComputeValue v;
        // The field is a pointer to non-const text, hence the cast. These values are never freed
        // here, since they point at literals.
        v.string = const_cast<char16_t *>(c.text);
        XCUGuessType(&v);
        EXPECT_EQ(v.type, c.type) << narrow(c.text);
    }
    ComputeValue none;
    XCUGuessType(&none);
    EXPECT_EQ(none.type, kValueUntyped) << "a null string stays untyped";
    // All digits, so by its characters it would be a number; it is the length that makes it a
    // string. The buffer has to outlive longValue, which only points into it.
    std::u16string longText(32001, u'1');
    ComputeValue longValue;
    longValue.string = longText.data();
    XCUGuessType(&longValue);
    EXPECT_EQ(longValue.type, kValueString);
}

TEST_F(ComputeTypedTexts, DatesTypedByTheirEditCheck) {
    uint32_t probe = 0;
    // Checks the core's date conversion alone first, so a failure there isn't mistaken for one in
    // the arithmetic below.
    ASSERT_EQ(FTDateToLongW(u"20050301", nullptr, &probe), 0) << "the core converts dates";
    ComputeValue march = [] {
        ComputeValue v;
        v.type = kValueDate;
        v.string = const_cast<char16_t *>(u"20050301");
        return v;
    }();
    // Takes over the date type from march; only the text is replaced.
    ComputeValue february = march;
    february.string = const_cast<char16_t *>(u"20050228");
    // Has no type set, so its text "1" must be recognised as a number before it can be added to a
    // date.
    ComputeValue one;
    one.string = const_cast<char16_t *>(u"1");
    ComputeValue out;
    // 2005 is not a leap year, so 1 March less 28 February is 1. The difference of two dates is a
    // number of days, an integer, and no longer a date.
    ASSERT_EQ(XCUComputeMath(kNodeSubtract, &march, &february, &out), 0);
    EXPECT_EQ(out.type, kValueInteger);
    EXPECT_EQ(out.integer, 1);
    // Sets march back to a borrowed date text, so the addition starts from the same operand
    // whatever the subtraction left in the value.
    march.format = kFormatBorrowed;
    march.string = const_cast<char16_t *>(u"20050301");
    march.type = kValueDate;
    // A date plus an integer remains a date: one day after 20050301 is written as 20050302.
    ASSERT_EQ(XCUComputeMath(kNodeAdd, &march, &one, &out), 0);
    EXPECT_EQ(out.type, kValueDate);
    ASSERT_EQ(XCUConvertToString(&out), 0);
    EXPECT_EQ(narrow(ValueText(&out)), "20050302");
    XCUFreeValue(&out);
}

} // namespace

// The file has its own main to register the environment that starts the system. This must happen
// before RUN_ALL_TESTS, which sets environments up ahead of the first test. gtest takes over the
// pointer and deletes it, so it must come from new and not be deleted here.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
