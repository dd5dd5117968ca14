// Template wildcards of the form types and their shared helpers (clock, trimming, tests
// of texts). Full matches are checked against Python's fnmatch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formtypes/check_record.h"
#include "formtypes/shared.h"
#include "formtypes/templates.h"
#include "formtypes_fixture.h"

using namespace tb::core::ftypes;
using ftfix::narrow;
using ftfix::wide;

namespace {

class FixedClockHelpers : public ftfix::FixedClock {};

} // namespace

// ---- Templates -------------------------------------------------------------------------

TEST(FormTypeTemplates, Wildcards) {
    struct Case {
        const char *tmpl, *value;
        bool ci;
        int32_t result;
    } cases[] = {
        {"##-!", "12-abc", false, 0},
        {"##-!", "12", false, -10},
        {"##-!", "1a", false, -100},
        {"##-!", "12-", false, 0},      // a run may be empty
        {"##-!", "12-ab1", false, -100},
        {"?", "", false, -10},
        {"?", "x", false, 0},
        {"?", "xy", false, -100},
        {"", "", false, 0},
        {"", "x", false, -100},
        {"@#", "a1", false, 0},
        {"@#", "1a", false, -100},
        {"*", "", false, 0},
        {"*", "anything at all", false, 0},
        {"*.txt", "a.tx", false, -10},
        {"*.txt", "a.txt", false, 0},
        {"*.txt", "a.txt.txt", false, 0},
        {"%x", "123", false, -10},
        {"%x", "123x", false, 0},
        {"%x", "12a", false, -100},
        {"!1", "abc1", false, 0},
        {"**?", "", false, -10},
        {"\\#1", "#1", false, 0},
        {"\\#1", "11", false, -100},
        {"a\\", "a\\", false, 0},       // a backslash at the end stands for itself
        {"ABC", "abc", false, -100},
        {"ABC", "abc", true, 0},
        {"ab", "AB", true, 0},
        {"*b", "xxB", true, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(match_wildcards(wide(c.tmpl), wide(c.value), c.ci), c.result)
            << c.tmpl << " / " << c.value << (c.ci ? " (ci)" : "");
}

TEST(FormTypeTemplates, FullMatchesAgreeWithPythonFnmatch) {
    // For templates of "*", "?" and letters, a full match (0) is what Python's fnmatchcase
    // answers; -10 and -100 both mean no full match there.
    const std::vector<std::string> templates = {"*", "a*", "*a", "a*b", "*ab*", "?b*", "a?c", "*a*a*b", "**", "b?*?"};
    const std::vector<std::string> values = {"", "a", "b", "ab", "ba", "abc", "aab", "aaab", "abab", "bbb", "acb",
                                             "aaaa", "baab"};
    std::string program = "import fnmatch\nfor t in [";
    for (const auto &t : templates) program += "\"" + t + "\",";
    program += "]:\n    print(\"\".join(\"1\" if fnmatch.fnmatchcase(v, t) else \"0\" for v in [";
    for (const auto &v : values) program += "\"" + v + "\",";
    program += "]))\n";
    std::string answers = ftfix::python(program);
    size_t k = 0;
    for (const auto &t : templates) {
        for (const auto &v : values) {
            ASSERT_LT(k, answers.size());
            bool full = match_wildcards(wide(t), wide(v), false) == kValid;
            EXPECT_EQ(full, answers[k] == '1') << t << " / " << v;
            ++k;
        }
        ++k; // line end
    }
}

TEST(FormTypeTemplates, ManyRunWildcardsStayLinear) {
    // A walk that retries each run wildcard at every position would not finish here.
    std::u16string tmpl;
    for (int i = 0; i < 200; ++i) tmpl += u"*a";
    tmpl += u"b";
    std::u16string value(5000, u'a');
    EXPECT_EQ(match_wildcards(tmpl, value, false), kIncomplete);
    value += u'c';
    EXPECT_EQ(match_wildcards(tmpl, value, false), kIncomplete);
}

TEST(FormTypeTemplates, BestOverTheList) {
    std::vector<std::u16string> templates = {u"###", u"#-#", u"@@"};
    EXPECT_EQ(match_templates(u"1-2", templates, false), 0);
    EXPECT_EQ(match_templates(u"1", templates, false), -10);
    EXPECT_EQ(match_templates(u"1x", templates, false), -100);
    EXPECT_EQ(match_templates(u"x", {}, false), -100);
    std::u16string_view whole = u"12x";
    EXPECT_EQ(match_templates(u"12", {u"##?"}, false, &whole), 0);
}

// ---- Shared helpers --------------------------------------------------------------------

TEST(FormTypeShared, Trimming) {
    struct Case {
        const char *text;
        int op; // 0 trailing, 1 leading, 2 both, 3 all
        const char *set;
        const char *result;
    } cases[] = {
        {"xx..", 0, ".", "xx"}, {"....", 0, ".", "."}, {"..xx", 1, ".", "xx"}, {"....", 1, ".", ""},
        {" a b ", 2, " ", "a b"}, {"a-b-c", 3, "-", "abc"}, {"", 0, ".", ""}, {"", 2, " ", ""},
    };
    for (const Case &c : cases) {
        std::u16string t = wide(c.text);
        std::u16string set = wide(c.set);
        if (c.op == 0) trim_trailing(t, set);
        if (c.op == 1) trim_leading(t, set);
        if (c.op == 2) trim_both(t, set);
        if (c.op == 3) remove_all(t, set);
        EXPECT_EQ(narrow(t), c.result) << c.text << " op " << c.op;
    }
}

TEST(FormTypeShared, TextTests) {
    EXPECT_EQ(all_digits(u""), 0);
    EXPECT_EQ(all_digits(u"0123456789"), 0);
    EXPECT_EQ(all_digits(u"12a"), -100);
    EXPECT_EQ(all_digits(u"\u0663"), -100); // only ASCII digits are digits
    std::u16string some = u"x", none;
    EXPECT_EQ(empty_text(nullptr), 0);
    EXPECT_EQ(empty_text(&none), 0);
    EXPECT_EQ(empty_text(&some), -100);
    std::u16string_view s = u"a\\b\\\\c\\\\\\d";
    EXPECT_TRUE(is_escaped(s, 2));  // b after one backslash
    EXPECT_FALSE(is_escaped(s, 5)); // c after two
    EXPECT_TRUE(is_escaped(s, 9));  // d after three
    EXPECT_FALSE(is_escaped(s, 0));
}

TEST(FormTypeShared, Lists) {
    std::vector<std::u16string> list;
    std::u16string a = u"a";
    add_list_item(list, &a);
    add_list_item(list, nullptr);
    add_list_item(list, &a);
    EXPECT_EQ(list.size(), 2u);
    clear_list(list);
    EXPECT_TRUE(list.empty());
}

TEST_F(FixedClockHelpers, ClockParts) {
    EXPECT_EQ(get_time_part(kTimeMonth), 4);
    EXPECT_EQ(get_time_part(kTimeDayOfWeek), 5);
    EXPECT_EQ(get_time_part(kTimeYear), 2004);
    EXPECT_EQ(get_time_part(kTimeHourMinute), 1430);
    EXPECT_EQ(get_time_part(kTimeDayOfMonth), 15);
    EXPECT_EQ(get_time_part(4), kError);
    EXPECT_EQ(get_time_part(10), kError);
}

TEST(FormTypeShared, RealClockAgreesWithPython) {
    // The real clock reads the local time; Python's localtime of the same moment gives the
    // same date (asked on both sides of the reading, in case midnight passes in between).
    std::string before = ftfix::python("import time; t = time.localtime(); print(t.tm_year, t.tm_mon, t.tm_mday)");
    LocalMoment now = local_now();
    std::string after = ftfix::python("import time; t = time.localtime(); print(t.tm_year, t.tm_mon, t.tm_mday)");
    std::string mine = std::to_string(now.year) + " " + std::to_string(now.month) + " " + std::to_string(now.day) + "\n";
    EXPECT_TRUE(mine == before || mine == after) << mine << before << after;
    EXPECT_GE(now.weekday, 1);
    EXPECT_LE(now.weekday, 7);
}
