// The calendar form types: names and numbers of months and days of the week, days of the
// month, years with the century window, dates in every written form, presentation and EDI
// layouts, and the type checks through loaded records. Month lengths, leap years and names
// are checked against Python's datetime and calendar modules.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "formtypes/calendar.h"
#include "formtypes/check_record.h"
#include "formtypes/format_loader.h"
#include "formtypes_fixture.h"
#include "tamberly/cp_string.h"

using namespace tb::core::ftypes;
using namespace ftfix;

namespace {

class Calendar : public FixedClock {};

std::string date(const std::string &text, uint32_t flags, uint32_t prefs = kPrefMonthDayYear,
                 int32_t kind = kDateWords, int32_t *result = nullptr, const std::u16string *presentation = nullptr) {
    std::u16string out;
    int32_t r = format_date(wide(text), out, flags, prefs, kind, presentation, false);
    if (result) *result = r;
    return r == kValid ? narrow(out) : "#" + std::to_string(r);
}

} // namespace

// ---- Names and numbers -----------------------------------------------------------------

TEST_F(Calendar, NamesMatchPythonCalendar) {
    // Python's calendar names in the C locale are the English ones; its days begin on
    // Monday, the form types' on Sunday.
    std::istringstream lines(ftfix::python(
        "import calendar\n"
        "for i in range(1, 13): print(calendar.month_name[i], calendar.month_abbr[i])\n"
        "for i in (6, 0, 1, 2, 3, 4, 5): print(calendar.day_name[i], calendar.day_abbr[i])\n"));
    std::string full, abbr;
    for (int32_t i = 1; i <= 12 && lines >> full >> abbr; ++i) {
        EXPECT_EQ(narrow(month_name(i, kFormatLong)), full);
        EXPECT_EQ(narrow(month_name(i, 0)), abbr);
        EXPECT_EQ(narrow(month_name(i, kFormatNumeric)), std::to_string(i));
        int32_t n = 0;
        EXPECT_EQ(month_to_long(wide(full), n), 0);
        EXPECT_EQ(n, i) << full;
        EXPECT_EQ(month_number(wide(abbr), nullptr), i) << abbr;
    }
    for (int32_t i = 1; i <= 7 && lines >> full >> abbr; ++i) {
        EXPECT_EQ(narrow(day_of_week_name(i, kFormatLong)), full);
        EXPECT_EQ(narrow(day_of_week_name(i, 0)), abbr);
        int32_t n = 0;
        EXPECT_EQ(day_of_week_to_long(wide(full), n), 0);
        EXPECT_EQ(n, i) << full;
    }
    EXPECT_EQ(month_name(0, kFormatNumeric), u"");
}

TEST_F(Calendar, MonthNumbers) {
    struct Case {
        const char *text;
        int32_t number;
    } cases[] = {
        {"M", 3},       {"Ma", 3},       {"Mai", 5},      {"Ju", 6},     {"jul", 7},   {"ao\xc3\xbbt", 8},
        {"AOUT", -100}, {"f\xc3\xa9vrier", 2}, {"D\xc3\xa9" "c", 12}, {"Sept.", 9}, {" oct ", 10},
        {"0", -10},     {"13", -100},    {"12", 12},      {"1", 1},      {"007", 7},   {"-1", -100},
        {"", 0},        {"x", -100},     {"Marche", -100}, {"*", 4},      {"24", -100},  {"25", -100},
        {"2026", -100}, {"0013", -100},  {"+3", 3},       {"010", 10},
    };
    for (const Case &c : cases) EXPECT_EQ(month_number(wide(c.text), nullptr), c.number) << c.text;
    int32_t n = -1;
    EXPECT_EQ(month_to_long(u"", n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(month_to_long(u"13", n), -1);
    EXPECT_EQ(month_to_long(u"Smarch", n), -1);
}

TEST_F(Calendar, DayOfWeekNumbers) {
    struct Case {
        const char *text;
        int32_t number;
    } cases[] = {
        {"S", 1}, {"Sa", 7}, {"T", 3}, {"Th", 5}, {"jeudi", 5}, {"lun", 2}, {"7", 7}, {"8", -100}, {"0", -10},
        {"*", 5}, {"Funday", -100}, {"14", -100}, {"15", -100}, {"31", -100}, {"2026", -100},
    };
    for (const Case &c : cases) EXPECT_EQ(day_of_week_number(wide(c.text), nullptr), c.number) << c.text;
}

TEST_F(Calendar, AllowedValuesSteerTheLookup) {
    // With January not allowed, "1" is the beginning of October, the first allowed month
    // it can still grow into; with no name allowed but March, "M" is March and "Ma" too.
    std::vector<int32_t> allowed(kMonthListSize, kValid);
    allowed[1] = allowed[13] = kInvalid;
    EXPECT_EQ(month_number(u"1", &allowed), 10);
    EXPECT_EQ(month_number(u"Jan", &allowed), -100);
    EXPECT_EQ(month_number(u"janv", &allowed), -100);
    allowed.assign(kMonthListSize, kInvalid);
    allowed[3] = kValid;
    EXPECT_EQ(month_number(u"Ma", &allowed), 3);
    EXPECT_EQ(month_number(u"May", &allowed), -100);
    EXPECT_EQ(month_number(u"", &allowed), -10); // nothing typed, and no month is not allowed
}

TEST_F(Calendar, MonthAndDayRecords) {
    expect_record_checks(
        {
            {"month", "Ju", kModeFinal, 0, "Jun"},
            {"month", "ao\xc3\xbbt", kModeFinal, 0, "Aug"},
            {"month\tlong", "3", kModeFinal, 0, "March"},
            {"month\tupper_case", "mar", kModeFinal, 0, "MAR"},
            {"month\tnumeric", "Dec", kModeFinal, 0, "12"},
            {"month", "0", kModeFinal, -100, "<none>"}, // incomplete, so invalid as a final value
            {"month", "13", kModeFinal, -100, "<none>"},
            {"month", "*", kModeFinal, 0, "Apr"},
            {"month\trange=Mar,May", "Jun", kModeFinal, -100, "<none>"},
            {"month\trange=Mar,May", "avril", kModeFinal, 0, "Apr"},
            {"month\ttemplate=J*", "Ju", kModeFinal, 0, "Jun"},
            {"month\ttemplate=J*", "Mar", kModeFinal, -100, "<none>"},
            {"month\tfail_checks", "Mar", kModeFinal, -100, "<none>"},
            {"month\tmandatory", "", kModeFinal, -100, "<none>"},
            {"month\toptional", "", kModeFinal, 0, ""},
            {"day_of_week", "th", kModeFinal, 0, "Thu"},
            {"day_of_week\tlong\tlower_case", "SA", kModeFinal, 0, "saturday"},
            {"day_of_week\trange=Mon,Fri", "Sun", kModeFinal, -100, "<none>"},
            {"day_of_week\trange=Mon,Fri", "vendredi", kModeFinal, 0, "Fri"},
        },
        FinalThrough::kCheckFinalValue);
}

TEST_F(Calendar, StarKeptWithThePreference) {
    CheckRecord record = loaded("month");
    EXPECT_EQ(set_user_prefs(record, kPrefMonthDayYear | kPrefStarIsDate), kValid);
    CheckAnswer a = run_check(record, "*");
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.output, "*");
}

TEST_F(Calendar, MonthRangeSetupRefusesReversedBounds) {
    expect_setup_refuses({u"month\trange=May,Mar", u"month\trange=Mar,xyz"});
}

// ---- Day of month ----------------------------------------------------------------------

TEST_F(Calendar, DaysOfMonth) {
    const std::vector<FormatCase> cases = {
        {u"22", kFormatLong, 0, u"22nd"},   {u"13", kFormatLong, 0, u"13th"}, {u"11", kFormatLong, 0, u"11th"},
        {u"12", kFormatLong, 0, u"12th"},   {u"1", kFormatLong, 0, u"1st"},   {u"21", kFormatLong, 0, u"21st"},
        {u"31", kFormatLong, 0, u"31st"},   {u"23", kFormatLong, 0, u"23rd"}, {u"3rd", 0, 0, u"3"},
        {u" 2ND ", 0, 0, u"2"},             {u"32", 0, -100, u""},            {u"0", 0, 0, u""},
        {u"", 0, 0, u""},                   {u"-1", 0, -100, u""},            {u"1x", 0, -100, u""},
        {u"*", kFormatLong, 0, u"15th"},    {u"2nd", kFormatLong | kFormatUpperCase, 0, u"2ND"},
        {u"99999999999999999999", 0, -100, u""},
    };
    run_cases([](std::u16string_view text, std::u16string &out, uint32_t flags) {
        return format_day_of_month(text, out, flags, kPrefMonthDayYear);
    }, cases);
    int32_t n = 0;
    EXPECT_EQ(day_of_month_to_long(u"3rd", n), 0);
    EXPECT_EQ(n, 3);
}

TEST_F(Calendar, DayOfMonthRecords) {
    expect_record_checks({
        {"day_of_month\trange=10,20", "15", kModeFinal, 0},
        {"day_of_month\trange=10,20", "2", kModeRunning, -10}, // may become 20
        {"day_of_month\trange=10,20", "25", kModeRunning, -100},
        {"day_of_month\ttemplate=1#", "15th", kModeFinal, 0},
        {"day_of_month\ttemplate=1#\tlong", "1", kModeRunning, -10},
        {"day_of_month\ttemplate=1#\tlong", "5", kModeFinal, -100},
    }, FinalThrough::kCheckValue);
    expect_setup_refuses({u"day_of_month\trange=20,10"});
}

// ---- Year ------------------------------------------------------------------------------

TEST_F(Calendar, YearsInTheCenturyWindow) {
    // The current year is 2004: two digits from 34 on are 19xx, below 34 20xx.
    const std::vector<FormatCase> cases = {
        {u"33", 0, 0, u"2033"},
        {u"34", 0, 0, u"1934"},
        {u"44 BC", 0, 0, u"0044 B.C."},
        {u"44 bc", kFormatLowerCase, 0, u"0044 b.c."},
        {u"-44", kFormatNumeric, 0, u"-0044"},
        {u"(44)", kFormatNumeric, 0, u"-0044"},
        {u"5", 0, 0, u"195"}, // one decade digit: still incomplete
        {u"'04", 0, 0, u"2004"},
        {u"2004", kFormatShort, 0, u"'04"},
        {u"AD 1066", 0, 0, u"1066"},
        {u"12345", 0, -100, u""},
        {u"20x4", 0, -100, u""},
        {u"", 0, 0, u""},
        {u"*", 0, 0, u"2004"},
    };
    run_cases([](std::u16string_view text, std::u16string &out, uint32_t flags) {
        return format_year(text, out, flags, kPrefMonthDayYear);
    }, cases);
    int32_t y = 0;
    EXPECT_EQ(year_to_long(u"44 B.C.", y), 0);
    EXPECT_EQ(y, -44);
    EXPECT_EQ(year_to_long(u"99", y), 0);
    EXPECT_EQ(y, 1999);
    EXPECT_EQ(year_to_long(u"year", y), kError);
}

TEST_F(Calendar, CenturyWindowDecades) {
    // Y - 70 is 34 in 2004: the decade 3 straddles the window (20 chosen, 19 the other).
    struct Case {
        int32_t digits, count, year, century, other;
    } cases[] = {
        {33, 2, 2004, 20, 0}, {34, 2, 2004, 19, 0}, {3, 1, 2004, 20, 19}, {2, 1, 2004, 20, 0},
        {4, 1, 2004, 19, 0},  {0, 2, 1970, 19, 0},  {99, 2, 2069, 19, 0}, {98, 2, 2069, 20, 0},
    };
    for (const Case &c : cases) {
        CenturyChoice choice = century_window(c.digits, c.count, c.year);
        EXPECT_EQ(choice.century, c.century) << c.digits << " in " << c.year;
        EXPECT_EQ(choice.other, c.other) << c.digits << " in " << c.year;
    }
}

TEST_F(Calendar, YearRecords) {
    expect_record_checks({
        {"year", "5", kModeRunning, -10},  // 195 is not complete
        {"year", "5", kModeFinal, -100},
        {"year", "1999", kModeFinal, 0},
        {"year\trange=1990,2010", "2033", kModeFinal, -100},
        {"year\trange=1990,2010", "05", kModeFinal, 0},
        {"year\ttemplate=19##", "1999", kModeFinal, 0},
        {"year\ttemplate=19##", "2001", kModeFinal, -100},
        {"year\ttemplate=##", "33", kModeFinal, 0},       // the century was added: "33" itself matches
        {"year\ttemplate=193#", "3", kModeRunning, -10},  // 203, or 193 of the other century
        {"year\tignore_checks", "7", kModeRunning, -10},  // completeness is not a constraint
    }, FinalThrough::kCheckFinalValue);
}

// ---- Dates -----------------------------------------------------------------------------

TEST_F(Calendar, DateStyles) {
    struct Case {
        const char *text;
        uint32_t flags;
        uint32_t prefs;
        int32_t kind;
        const char *output; // "#code" for a failure
    } cases[] = {
        {"4/15/2004", 0, kPrefMonthDayYear, kDateWords, "15 Apr 2004"},
        {"15/4/2004", 0, kPrefMonthDayYear, kDateWords, "#-100"},
        {"15/4/2004", 0, kPrefDayMonthYear, kDateWords, "15 Apr 2004"},
        {"2004-04-15", 0, kPrefYearMonthDay, kDateWords, "15 Apr 2004"},
        {"15 April 2004", kFormatNumeric, kPrefDayMonthYear, kDateWords, "20040415"},
        {"15 April 2004", kFormatShort, kPrefDayMonthYear, kDateWords, "2004-04-15"},
        {"15 April 2004", kFormatLong, kPrefDayMonthYear, kDateWords, "April 15th, 2004"},
        {"April 15, 2004", kFormatUpperCase, kPrefMonthDayYear, kDateWords, "15 APR 2004"},
        {"4/15/04", 0, kPrefMonthDayYear, kDateWords, "15 Apr 2004"},
        {"4/15/'04", 0, kPrefMonthDayYear, kDateWords, "15 Apr 2004"},
        {"-4/15/44", kFormatNumeric, kPrefMonthDayYear, kDateWords, "-00440415"},
        {"4/15/44 BC", 0, kPrefMonthDayYear, kDateWords, "15 Apr 0044 B.C."},
        {"2/29/1900", 0, kPrefMonthDayYear, kDateWords, "#-100"},
        {"2/29/2000", 0, kPrefMonthDayYear, kDateWords, "29 Feb 2000"},
        {"2/29/2004", 0, kPrefMonthDayYear, kDateWords, "29 Feb 2004"},
        {"4/31/2004", 0, kPrefMonthDayYear, kDateWords, "#-100"},
        {"4/15/5", 0, kPrefMonthDayYear, kDateWords, "#-10"}, // one year digit: incomplete
        {"4/15", 0, kPrefMonthDayYear, kDateWords, "#-100"},  // no year
        {"4//2004", 0, kPrefMonthDayYear, kDateWords, "#-100"},
        {"", 0, kPrefMonthDayYear, kDateWords, ""},
        {"*", 0, kPrefMonthDayYear, kDateWords, "15 Apr 2004"},
        {"*", 0, kPrefMonthDayYear | kPrefStarIsDate, kDateWords, "*"},
        {"20040415", 0, kPrefMonthDayYear, kDateDigits, "15 Apr 2004"},
        {"20040415xyz", 0, kPrefMonthDayYear, kDateDigits, "#-100"},
        {"200404", 0, kPrefMonthDayYear, kDateDigits, "#-100"},
    };
    for (const Case &c : cases) EXPECT_EQ(date(c.text, c.flags, c.prefs, c.kind), c.output) << c.text;
}

TEST_F(Calendar, EveryMonthEndOfTheYears1000To9999MatchesPython) {
    // Python gives the length of every month of every year; the last day of each month
    // must read as a valid date with the right digits and the day after it must not.
    std::string lengths = ftfix::python(
        "import calendar, sys\n"
        "sys.stdout.write(\"\".join(\"%02d\" % calendar.monthrange(y, m)[1] for y in range(1000, 10000) "
        "for m in range(1, 13)))\n");
    ASSERT_EQ(lengths.size(), 9000u * 12u * 2u);
    size_t k = 0;
    int32_t failures = 0;
    for (int32_t y = 1000; y <= 9999 && failures < 10; ++y) {
        for (int32_t m = 1; m <= 12; ++m, k += 2) {
            int32_t last = std::stoi(lengths.substr(k, 2));
            std::string ymd = std::to_string(y) + "/" + std::to_string(m) + "/";
            int32_t r = 0;
            std::string got = date(ymd + std::to_string(last), kFormatNumeric, kPrefYearMonthDay, kDateWords, &r);
            char want[40];
            std::snprintf(want, sizeof want, "%04d%02d%02d", y, m, last);
            if (got != want) {
                ADD_FAILURE() << ymd << last << " gave " << got;
                ++failures;
            }
            date(ymd + std::to_string(last + 1), kFormatNumeric, kPrefYearMonthDay, kDateWords, &r);
            if (r != kInvalid) {
                ADD_FAILURE() << ymd << last + 1 << " gave " << r;
                ++failures;
            }
        }
    }
}

TEST_F(Calendar, DateValuesFollowTheCalendarOrder) {
    // Date values compare like the dates: a walk of every 97th day from 1 January 1000 to
    // the end of 9999 (Python's ordinals) gives strictly growing values equal to Python's
    // own YYYYMMDD.
    std::istringstream days(ftfix::python(
        "import datetime\n"
        "a = datetime.date(1000, 1, 1).toordinal(); b = datetime.date(9999, 12, 31).toordinal()\n"
        "for o in list(range(a, b, 97)) + [b]:\n"
        "    d = datetime.date.fromordinal(o); print(d.strftime(\"%m/%d/\") + \"%04d\" % d.year, "
        "\"%04d%02d%02d\" % (d.year, d.month, d.day))\n"));
    std::string text, want;
    int32_t previous = 0, count = 0;
    while (days >> text >> want) {
        int32_t value = 0;
        ASSERT_EQ(date_to_long(wide(text), nullptr, value), kValid) << text;
        EXPECT_EQ(value, std::stoi(want)) << text;
        EXPECT_GT(value, previous) << text;
        previous = value;
        ++count;
    }
    EXPECT_GT(count, 0);
}

TEST_F(Calendar, PresentationLayouts) {
    struct Revert {
        const char *text;
        const char *layout;
        int32_t result;
        const char *eight;
    } reverts[] = {
        {"15/04/2004", "DD/MM/YYYY", 0, "20040415"},
        {"15.04.04", "DD.MM.YY", 0, "20040415"},
        {"15.04.34", "DD.MM.YY", 0, "19340415"},
        {"D15-04-2004", "\\DDD-MM-YYYY", 0, "20040415"},
        {"15/04/2004", "DD-MM-YYYY", -100, ""},   // literal differs
        {"1/04/2004", "DD/MM/YYYY", -100, ""},    // text too short
        {"115/04/2004", "DD/MM/YYYY", -100, ""},  // text left over
        {"1a/04/2004", "DD/MM/YYYY", -100, ""},
        {"04/15", "MM/DD", 0, "20040415"},        // year from the clock
        {"2004041515", "YYYYMMDDDD", -1000, ""},  // more day letters than digits
    };
    for (const Revert &c : reverts) {
        std::u16string out;
        EXPECT_EQ(presentation_date_revert(wide(c.text), out, wide(c.layout)), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(narrow(out), c.eight) << c.text;
        }
    }
    std::u16string out;
    EXPECT_EQ(presentation_date_convert(u"April 15, 2004", out, u"DD/MM/YYYY"), 0);
    EXPECT_EQ(out, u"15/04/2004");
    EXPECT_EQ(presentation_date_convert(u"15 April 2004", out, u"\\Y\\M\\D YY-M-D"), 0);
    EXPECT_EQ(out, u"YMD 04-4-5");
    EXPECT_EQ(presentation_date_convert(u"15 April 2004", out, u"YYYYY"), kError);
    EXPECT_EQ(presentation_date_convert(u"nonsense", out, u"DD/MM/YYYY"), kInvalid);

    const std::u16string layout = u"DD/MM/YYYY";
    int32_t r = 0;
    EXPECT_EQ(date("15/04/2004", 0, kPrefMonthDayYear, kDatePresentation, &r, &layout), "15/04/2004");
    EXPECT_EQ(date("15/04/2004", 0, kPrefMonthDayYear, kDatePresentation, &r, nullptr), "#-1000");
    int32_t value = 0;
    EXPECT_EQ(date_to_long(u"15/04/2004", &layout, value), 0);
    EXPECT_EQ(value, 20040415);
}

TEST_F(Calendar, EdiLayouts) {
    std::u16string out;
    EXPECT_EQ(convert_date(u"15 April 2004", out, u"YYMMDD"), 0);
    EXPECT_EQ(out, u"040415");
    EXPECT_EQ(convert_date(u"15 April 2004", out, u"YYYY/MM/DD"), 0);
    EXPECT_EQ(out, u"2004/04/15");
    EXPECT_EQ(convert_date(u"4/15/2004", out, u"CCYYMMDD"), 0); // no escapes: C is literal
    EXPECT_EQ(out, u"CC040415");
    EXPECT_EQ(convert_date(u"no date", out, u"YYMMDD"), -1);
    EXPECT_EQ(convert_date(u"4/15/2004", out, u"YYYYYMMDD"), -1);

    EXPECT_EQ(revert_date(u"040415", out, u"YYMMDD"), 0);
    EXPECT_EQ(out, u"20040415");
    EXPECT_EQ(revert_date(u"2004/04/15", out, u"YYYY/MM/DD"), 0);
    EXPECT_EQ(out, u"20040415");
    EXPECT_EQ(revert_date(u"04a415", out, u"YYMMDD"), -1);
    EXPECT_EQ(revert_date(u"20040415", out, u"YYYYYMMD"), -1);
}

TEST_F(Calendar, DateRecords) {
    expect_record_checks({
        {"date", "4/15/2004", kModeRunning, -10, "<none>"}, // never judged while typing
        {"date", "4/15/2004", kModeFinal, 0, "15 Apr 2004"},
        {"date", "15/4/2004", kModeFinal, 0, "15 Apr 2004"},
        {"date", "2004-04-15", kModeFinal, 0, "15 Apr 2004"},
        {"date", "20040415", kModeFinal, 0, "15 Apr 2004"},
        {"date", "2/29/1900", kModeFinal, -10, "<none>"},
        {"date\tshort", "15 April 2004", kModeFinal, 0, "2004-04-15"},
        {"date\tpresentation=DD/MM/YYYY", "4/15/2004", kModeFinal, 0, "15/04/2004"},
        {"date\tpresentation=DD/MM/YYYY", "15/04/2004", kModeFinal, 0, "15/04/2004"},
        {"date\trange=1/1/2004,12/31/2004", "4/15/2004", kModeFinal, 0, "15 Apr 2004"},
        {"date\trange=1/1/2004,12/31/2004", "4/15/2005", kModeFinal, -10, "<none>"},
        {"date\tmandatory", "", kModeFinal, -10, "<none>"},
        {"date\toptional", "", kModeFinal, 0, ""},
        {"date\ttemplate=## @@@ ####", "4/15/2004", kModeFinal, 0, "15 Apr 2004"},
        {"date\ttemplate=####-##-##", "4/15/2004", kModeFinal, -10, "<none>"},
    }, FinalThrough::kCheckValue);
    CheckRecord record = loaded("date");
    record.input = u"4/15/2004";
    EXPECT_EQ(check_final_value(record), 0);
    record.input = u"2/30/2004";
    EXPECT_EQ(check_final_value(record), kInvalid); // a final check never answers -10
}

// A date text whose parts all read empty is no date: its parts' readers skip what it
// holds (separators and signs, the letters and marks a year drops, a day's ordinal
// suffix, a day of 0), so it would read as the empty date and be emptied at the next save.
// Every text of up to three such characters, in every reading and order, is either blank
// (the empty date) or no date, or a date written with something in it.
TEST_F(Calendar, TextWhosePartsReadEmptyIsNoDate) {
    // The characters the readers skip or drop: white space; the separators of dates
    // written with words; the signs; what a year drops at either end; the ordinal
    // suffixes of a day; the day 0; and one letter that no reader drops.
    const std::u16string alphabet = u" \t\r\n" u",/\\'`-" u"(+$.)" u"ABCDabcd" u"stnrh" u"0" u"x";
    auto blank = [](const std::u16string &t) { return t.find_first_not_of(u" \t\n\v\f\r") == std::u16string::npos; };
    CheckRecord record = loaded("date");
    int32_t texts = 0, refused = 0;
    std::u16string text;
    auto judge = [&]() {
        ++texts;
        const std::string at = "'" + narrow(text) + "'";
        for (uint32_t prefs : {kPrefMonthDayYear, kPrefDayMonthYear, kPrefYearMonthDay})
            for (int32_t kind : {kDateWords, kDateDigits}) {
                std::u16string out = u"stale";
                const int32_t r = format_date(text, out, 0, prefs, kind, nullptr, false);
                if (r == kValid) EXPECT_EQ(out.empty(), blank(text)) << at << " read as '" << narrow(out) << "'";
            }
        record.input = text;
        const int32_t r = check_final_value(record);
        if (blank(text)) {
            EXPECT_EQ(r, kValid) << at;
            EXPECT_EQ(record.output ? narrow(*record.output) : "<none>", "") << at;
        } else if (r == kValid) {
            EXPECT_FALSE(!record.output || record.output->empty()) << at << " checked as the empty date";
        } else {
            EXPECT_EQ(r, kInvalid) << at;
            ++refused;
        }
    };
    for (char16_t a : alphabet) {
        text = std::u16string(1, a);
        judge();
        for (char16_t b : alphabet) {
            text = std::u16string{a, b};
            judge();
            for (char16_t c : alphabet) {
                text = std::u16string{a, b, c};
                judge();
            }
        }
    }
    const size_t n = alphabet.size();
    EXPECT_EQ(texts, static_cast<int32_t>(n + n * n + n * n * n));
    EXPECT_GT(refused, texts / 2);
    // And the texts a person types for "no date yet": kept and flagged, none emptied.
    for (const char16_t *t : {u"abc", u"bad", u"cab", u"-", u"/", u".", u"()", u"xyz", u"N/A", u"TBD", u"0", u"1st",
                              u"B.C.", u"A.D."}) {
        record.input = t;
        EXPECT_EQ(check_final_value(record), kInvalid) << narrow(t);
        EXPECT_FALSE(record.output) << narrow(t);
    }
}

// A date is read by words in the user's order of parts first, then in each of the three
// orders in turn: a date that only one order can read is read under every preference, and
// one that several can read takes the user's order (month first without one).
TEST_F(Calendar, DatesAreReadInTheUsersOrderThenInEveryOther) {
    struct Case {
        uint32_t prefs;
        const char *ambiguous; // "4/5/2004" read in the preference's order
    };
    const Case cases[] = {
        {0, "5 Apr 2004"},
        {kPrefMonthDayYear, "5 Apr 2004"},
        {kPrefDayMonthYear, "4 May 2004"},
        {kPrefYearMonthDay, "5 Apr 2004"}, // no year first: month first is the next order
        {kPrefDayMonthYear | kPrefStarIsDate, "4 May 2004"},
        {kPrefYearMonthDay | kPrefStarIsDate, "5 Apr 2004"},
    };
    for (const Case &c : cases) {
        CheckRecord record = loaded("date");
        ASSERT_EQ(set_user_prefs(record, static_cast<int32_t>(c.prefs)), kValid);
        for (const char16_t *only : {u"4/15/2004", u"15/4/2004", u"2004/4/15", u"15 April 2004", u"April 15 2004"}) {
            record.input = only;
            const std::string at = std::to_string(c.prefs) + " " + narrow(only);
            EXPECT_EQ(check_final_value(record), kValid) << at;
            EXPECT_EQ(record.output ? narrow(*record.output) : "<none>", "15 Apr 2004") << at;
        }
        record.input = u"4/5/2004";
        EXPECT_EQ(check_final_value(record), kValid) << c.prefs;
        EXPECT_EQ(record.output ? narrow(*record.output) : "<none>", c.ambiguous) << c.prefs;
    }
}

TEST_F(Calendar, DateSetupRefusesBadFormats) {
    expect_setup_refuses({
        u"date\tpresentation=D/MM/YYYY",     // one D
        u"date\tpresentation=DD/MM/Y",       // one Y
        u"date\tpresentation=\\\\DD/MM/YYYY", // the escaped D is literal: one D left
        u"date\trange=12/31/2004,1/1/2004",  // low after high
        u"date\trange=1/1/2004,never",
    });
}

TEST_F(Calendar, ManagerConversions) {
    uint32_t v = 99;
    EXPECT_EQ(manager_month_to_long(nullptr, u"Ju", &v), 0);
    EXPECT_EQ(v, 6u);
    EXPECT_EQ(manager_month_to_long(nullptr, u"Smarch", &v), -1);
    EXPECT_EQ(manager_month_to_long(nullptr, nullptr, &v), -1);
    EXPECT_EQ(manager_day_of_week_to_long(nullptr, u"Sat", &v), 0);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(manager_day_of_week_to_long(nullptr, u"Sat", nullptr), -1);
    EXPECT_EQ(manager_day_of_month_to_long(nullptr, u"31st", &v), 0);
    EXPECT_EQ(v, 31u);
    EXPECT_EQ(manager_day_of_month_to_long(nullptr, u"32", &v), kError);
    EXPECT_EQ(manager_year_to_long(nullptr, u"44 BC", &v), 0);
    EXPECT_EQ(static_cast<int32_t>(v), -44);
    EXPECT_EQ(manager_year_to_long(nullptr, nullptr, &v), kError);
    EXPECT_EQ(manager_date_to_long(nullptr, u"April 15, 2004", nullptr, &v), 0);
    EXPECT_EQ(v, 20040415u);
    EXPECT_EQ(manager_date_to_long(nullptr, u"not a date", nullptr, &v), kError);

    char16_t *out = nullptr;
    EXPECT_EQ(manager_convert_date(nullptr, u"15 April 2004", &out, u"YYMMDD"), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::u16string(out), u"040415");
    cp_freeW(out);
    EXPECT_EQ(manager_convert_date(nullptr, u"15 April 2004", nullptr, u"YYMMDD"), 0);
    EXPECT_EQ(manager_convert_date(nullptr, nullptr, &out, u"YYMMDD"), -1);
    EXPECT_EQ(out, nullptr);
}

TEST_F(Calendar, OddInputsGiveResultCodes) {
    // Texts at the edges of every reader: each answer is one of the result codes, and
    // (under the sanitizers) no reader reads outside its text.
    const char *texts[] = {"",      " ",        "-",          "(",        ")",          "*",        "**",
                           "'",     "/",        "\\",         ".",        "--4",        "((((",     "B",
                           "bc",    "AD",       "0",          "00000000", "-00000000",  "9999999999999999999999",
                           "12/",   "/12",      "1/2/3/4/5",  "\t\r\n",   "31st/31st/31st", "ao\xc3\xbbt",
                           "1:2:3", "::",       "12..30",     "p",        "am pm",      "99:99",    "\\D\\"};
    const char *layouts[] = {"", "\\", "D", "DD/MM/YYYY", "YYYYMMDD", "\\\\DDMMYY", "MMDD"};
    auto code = [](int32_t r) { return r == 0 || r == -10 || r == -100 || r == -1000; };
    for (const char *t : texts) {
        std::u16string w = wide(t), out;
        int32_t v = 0;
        int32_t m = month_number(w, nullptr), d = day_of_week_number(w, nullptr);
        EXPECT_TRUE(code(m) || (m > 0 && m <= 12)) << t;
        EXPECT_TRUE(code(d) || (d > 0 && d <= 7)) << t;
        EXPECT_TRUE(code(format_day_of_month(w, out, kFormatLong, kPrefMonthDayYear))) << t;
        EXPECT_TRUE(code(format_year(w, out, kFormatShort, kPrefMonthDayYear))) << t;
        EXPECT_TRUE(code(year_to_long(w, v))) << t;
        for (uint32_t prefs : {kPrefMonthDayYear, kPrefDayMonthYear, kPrefYearMonthDay, kPrefStarIsDate})
            for (int32_t kind : {kDateWords, kDateDigits})
                EXPECT_TRUE(code(format_date(w, out, kFormatLong, prefs, kind, nullptr, false))) << t;
        EXPECT_TRUE(code(date_to_long(w, nullptr, v))) << t;
        for (const char *l : layouts) {
            std::u16string layout = wide(l);
            EXPECT_TRUE(code(presentation_date_revert(w, out, layout))) << t << " in " << l;
            EXPECT_TRUE(code(presentation_date_convert(w, out, layout))) << t << " in " << l;
            EXPECT_TRUE(code(format_date(w, out, 0, kPrefMonthDayYear, kDatePresentation, &layout, false)))
                << t << " in " << l;
            EXPECT_TRUE(convert_date(w, out, layout) == 0 || convert_date(w, out, layout) == -1) << t;
            EXPECT_TRUE(revert_date(w, out, layout) == 0 || revert_date(w, out, layout) == -1) << t;
        }
    }
}
