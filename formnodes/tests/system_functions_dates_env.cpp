// The date and time functions and the environment and conversion functions of the "system"
// package, called directly through the package's evaluation procedure with stand-alone
// form nodes as arguments and result, the system started. Expected values come from
// Python, run by the test (time.localtime/strftime/mktime under the same TZ,
// calendar.monthrange, int(text, base), uuid.UUID), or from the version layout
// (major << 24) | (minor << 16) | (patch << 12) | 0x300.
#include "formnodes_fixture.h"

#include <cstdlib>
#include <ctime>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "Config.h"
#include "ConfigManager.h"
#include "VQX.h"
#include "formNodeP.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "sysfunctions/package.h"

using namespace nctest;
namespace sysfn = tb::nodecompat::sysfn;

namespace {

// One character comes out for each UTF-16 unit, and a unit of 128 or above becomes '?', so lengths
// are kept but different non-ASCII texts can look equal. Comparisons that depend on such units
// have to use the UTF-16 text itself.
std::string ascii(std::u16string_view s) {
    std::string r;
    for (char16_t c : s) r += c < 128 ? static_cast<char>(c) : '?';
    return r;
}

// Widens byte by byte without decoding UTF-8, so only ASCII arguments arrive as they were written.
std::u16string wide16(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// A stand-alone form node holding `text` as its literal (a reference the caller releases).
VQSObject node_with(const std::u16string &text) {
    // A failed allocation is handed back as null without setting a literal; callers get no other
    // sign of it.
    VQSObject node = VQSObject_AllocateObjectW(u"com.vexo.xfdl.FCIFormNodeP", 0x01000300u, -1, 0);
    if (node) ZFLSetLiteralW(node, text.c_str());
    return node;
}

// What one call gave: its status and the text left in the result node. The two are checked
// separately because a bad value of the form gives status 0 with an empty text, while a failure of
// the system gives a non-zero status.
struct Outcome {
    int16_t status = 0;
    std::u16string result;
    std::string text() const { return ascii(result); }
};

// Calls function `id` named `name` of the "system" package with the given argument texts;
// `caller` is the node whose compute makes the call.
Outcome call(uint32_t id, const char16_t *name, const std::vector<std::u16string> &args = {},
             VQSObject caller = nullptr) {
    std::vector<VQSObject> nodes;
    for (const std::u16string &a : args) nodes.push_back(node_with(a));
    // The result node starts with a text of its own, so a function that never writes its result
    // can be told from one that writes the empty string.
    VQSObject result = node_with(u"stale");
    Outcome out;
    out.status = sysfn::FCISimpleFunctions(nullptr, u"system", name, id, 0, 1, caller, caller, nullptr, nullptr,
                                           nodes.empty() ? nullptr : nodes.data(), static_cast<int32_t>(nodes.size()),
                                           result);
    // The literal is copied into the outcome before the result node is released, since the pointer
    // may not outlive the node. A null literal turns into "<null>", which matches none of the
    // expected texts, so it cannot pass for an empty result.
    TBWChar *literal = nullptr;
    ZFLGetLiteralW(result, &literal);
    out.result = literal ? literal : u"<null>";
    for (VQSObject n : nodes) VQSObject_ReleaseRef(n);
    VQSObject_ReleaseRef(result);
    return out;
}

// Widens the arguments and forwards to the UTF-16 overload. There is no default for args here, so
// that call(id, name) with no arguments resolves to the other overload without ambiguity.
Outcome call(uint32_t id, const char16_t *name, const std::vector<std::string> &args, VQSObject caller = nullptr) {
    std::vector<std::u16string> w;
    for (const std::string &a : args) w.push_back(wide16(a));
    return call(id, name, w, caller);
}

// Splits the output of a Python program into lines and each line at its bars. Empty fields are
// kept and nothing is trimmed: "20050431||" gives "20050431", "" and "", which is how an expected
// empty result reaches a test. A value that itself holds a bar would be split.
std::vector<std::vector<std::string>> rows(const std::string &printed) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(printed);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
            fields.push_back(line.substr(start, bar - start));
        // The rest after the last bar is pushed even when it is empty, so n bars always give n + 1
        // fields and the column checks in the tests hold.
        fields.push_back(line.substr(start));
        out.push_back(fields);
    }
    return out;
}

// Sets the time zone of the process (and of the Python it runs) for one scope.
class Zone {
  public:
    // Changes the environment of the whole process, so a Zone has to be made before threads that
    // read local time start and has to outlive them.
    explicit Zone(const char *zone) {
        const char *old = std::getenv("TZ");
        // Remembers whether TZ was set at all, because an unset TZ and an empty one mean different
        // things to the C library.
        had_ = old != nullptr;
        // The old value is copied before setenv runs, since setenv may invalidate the pointer that
        // getenv returned.
        if (old) old_ = old;
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ at once; localtime_r is not required to reread
        // the variable by itself.
        tzset();
    }
    // Puts back the former value, or removes the variable if there was none, and calls tzset again
    // so that later tests do not go on with this zone.
    ~Zone() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

// Two zones with daylight saving time, whose changes fall on different days, and one without it.
constexpr const char *kZones[] = {"America/Los_Angeles", "Europe/Paris", "UTC"};

// ---- the date and time functions ----

// Moments as UTC instants: 1973 (the 112335756 example), a February of a leap year,
// both daylight-saving changes of 2024 in each zone's neighbourhood, the end of 31-bit
// seconds, 2100 (no leap day) and 2900; for each Python prints the seconds and what each
// function gives in local time.
const char *kMomentsProgram = R"PY(
import calendar, time
moments = [
    (1973, 7, 23, 12, 0, 0), (2000, 2, 10, 22, 30, 0), (2000, 2, 29, 23, 59, 59),
    (2024, 3, 10, 9, 59, 59), (2024, 3, 10, 10, 0, 0), (2024, 3, 31, 0, 59, 59), (2024, 3, 31, 1, 0, 0),
    (2024, 10, 27, 0, 30, 0), (2024, 10, 27, 1, 30, 0), (2024, 11, 3, 8, 30, 0), (2024, 11, 3, 9, 30, 0),
    (2024, 3, 15, 20, 5, 9), (2024, 12, 31, 23, 0, 0), (2038, 1, 19, 3, 14, 8), (2038, 6, 1, 12, 0, 0),
    (2100, 2, 10, 14, 30, 0), (2900, 12, 31, 11, 0, 0), (1970, 1, 1, 0, 0, 1)]
for m in moments:
    s = calendar.timegm(m + (0, 0, 0))
    lt = time.localtime(s)
    last = calendar.monthrange(lt.tm_year, lt.tm_mon)[1]
    eom = int(time.mktime((lt.tm_year, lt.tm_mon, last, lt.tm_hour, lt.tm_min, lt.tm_sec, 0, 0, -1)))
    print('|'.join([str(s), time.strftime('%I:%M %p', lt), time.strftime('%Y%m%d', lt), time.strftime('%d', lt),
                    time.strftime('%m', lt), str(lt.tm_year), time.strftime('%H', lt), time.strftime('%M', lt),
                    time.strftime('%S', lt), str(int(time.strftime('%w', lt)) + 1), str(eom)]))
)PY";

struct MomentFunction {
    uint32_t id;
    const char16_t *name;
};
// The order is that of the columns kMomentsProgram prints after the seconds: entry f is compared
// with field f + 1, so time is field 1 and endOfMonth field 10. Adding or moving an entry means
// changing the print statement as well. Functions 503 and 504 are not listed because they do not
// take a moment as their argument.
constexpr MomentFunction kMomentFunctions[] = {{501, u"time"},   {502, u"date"},   {505, u"day"},
                                               {506, u"month"},  {507, u"year"},   {508, u"hour"},
                                               {509, u"minute"}, {510, u"second"}, {511, u"dayOfWeek"},
                                               {512, u"endOfMonth"}};

TEST(FciDates, EveryFunctionBreaksMomentsDownAsLocalTimeDoes) {
    for (const char *zone : kZones) {
        Zone tz(zone);
        // Python runs while tz is in force and inherits the same TZ, so both sides break the
        // seconds down in the same zone.
        auto table = rows(run_python(kMomentsProgram, ""));
        ASSERT_EQ(table.size(), 18u) << zone;
        for (const auto &row : table) {
            // Ten functions and the seconds make 11 fields; the check stops the test before row[f
            // + 1] could run past the end.
            ASSERT_EQ(row.size(), 11u);
            for (size_t f = 0; f < std::size(kMomentFunctions); ++f) {
                Outcome out = call(kMomentFunctions[f].id, kMomentFunctions[f].name, std::vector<std::string>{row[0]});
                EXPECT_EQ(out.status, 0);
                EXPECT_EQ(out.text(), row[f + 1]) << zone << " " << ascii(kMomentFunctions[f].name) << " " << row[0];
            }
        }
    }
}

TEST(FciDates, EndOfMonthKeepsTheClockTimeAndFollowsLeapYears) {
    Zone tz("America/Los_Angeles");
    // Local 14:30 on the first of the month (in March 2024 across the change to summer time).
    auto table = rows(run_python(R"PY(
import calendar, time
for y, m in [(2000, 2), (2100, 2), (2024, 2), (2023, 2), (2024, 3), (2024, 4)]:
    s = int(time.mktime((y, m, 1, 14, 30, 0, 0, 0, -1)))
    last = calendar.monthrange(y, m)[1]
    print('%d|%d|%d' % (s, last, int(time.mktime((y, m, last, 14, 30, 0, 0, 0, -1)))))
)PY",
                                 ""));
    ASSERT_EQ(table.size(), 6u);
    // Adding whole days would not do for March 2024: from the 1st to the 31st at 14:30 there are
    // 30 * 86400 - 3600 = 2588400 seconds, because the clocks go forward in between. Thirty full
    // days would land on 15:30.
    for (const auto &row : table) {
        Outcome out = call(512, u"endOfMonth", std::vector<std::string>{row[0]});
        EXPECT_EQ(out.text(), row[2]) << row[0];
        // The result is fed back into day, hour and minute, so that a wrong moment also shows
        // which part of it is off.
        EXPECT_EQ(call(505, u"day", std::vector<std::string>{out.text()}).text(), row[1]);
        EXPECT_EQ(call(508, u"hour", std::vector<std::string>{out.text()}).text(), "14");
        EXPECT_EQ(call(509, u"minute", std::vector<std::string>{out.text()}).text(), "30");
    }
    // The first two rows are 2000 and 2100: a century year has a February 29 only if it divides by
    // 400. These two lines pin the days Python printed; the function was compared with them in the
    // loop.
    EXPECT_EQ(table[0][1], "29");
    EXPECT_EQ(table[1][1], "28");
}

TEST(FciDates, MomentsThatAreNotGivenAreNowAndBadOnesAreEmpty) {
    Zone tz("Europe/Paris");
    // The clock is read before and after the calls. Midnight or New Year may pass in between, so a
    // date or year is accepted if it fits either reading, and now has to lie between the two, ends
    // included.
    const std::time_t before = std::time(nullptr);
    auto today = [](std::time_t t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        char buf[16];
        std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
        return std::string(buf);
    };
    // An explicit 0 also stands for the current moment, not for January 1, 1970. That is why tests
    // in this file that need a fixed moment use 1 or more.
    std::string nowDate = call(502, u"date", std::vector<std::string>{"0"}).text();
    // The package's integer conversion reads the empty text as 0: now as well.
    std::string emptyDate = call(502, u"date", std::vector<std::string>{""}).text();
    std::string plainDate = call(502, u"date").text();
    std::string year = call(507, u"year", std::vector<std::string>{""}).text();
    std::string nowText = call(503, u"now").text();
    const std::time_t after = std::time(nullptr);
    for (const std::string &d : {nowDate, plainDate, emptyDate})
        EXPECT_TRUE(d == today(before) || d == today(after)) << d;
    EXPECT_TRUE(year == today(before).substr(0, 4) || year == today(after).substr(0, 4)) << year;
    long long now = std::atoll(nowText.c_str());
    EXPECT_GE(now, static_cast<long long>(before));
    EXPECT_LE(now, static_cast<long long>(after));

    // Values that are given but cannot be used: letters, negative seconds, an exponent, and 23
    // digits, which do not fit in 64 bits. They must give an empty text with status 0, and must
    // not fall back to the current moment as the empty text does.
    struct {
        uint32_t id;
        const char16_t *name;
        std::vector<std::string> args;
    } empty[] = {
        {501, u"time", {"x"}},         {502, u"date", {"x"}},        {505, u"day", {"-1"}},
        {506, u"month", {"x"}},        {512, u"endOfMonth", {"-5"}}, {511, u"dayOfWeek", {"1e5"}},
        {508, u"hour", {"99999999999999999999999"}},
    };
    for (auto &c : empty) {
        Outcome out = call(c.id, c.name, c.args);
        EXPECT_EQ(out.status, 0) << ascii(c.name);
        EXPECT_EQ(out.text(), "") << ascii(c.name) << " " << c.args[0];
    }
    // Seconds beyond 32 bits are read in 64.
    EXPECT_EQ(call(507, u"year", std::vector<std::string>{"29000000000"}).text(), "2888");
}

TEST(FciDates, DateOfTheExampleMomentFallsOnJuly23InCalifornia) {
    // The zone decides the answer: 112335756 is 1300 days and 15756 seconds, which is July 24,
    // 04:22:36 in UTC but still 21:22:36 on July 23 in California, seven hours behind. A function
    // working in UTC would give 19730724.
    Zone tz("America/Los_Angeles");
    EXPECT_EQ(call(502, u"date", std::vector<std::string>{"112335756"}).text(), "19730723");
}

TEST(FciDates, DayOfWeekRunsFromSundayOneToSaturdaySeven) {
    Zone tz("UTC");
    // January 4, 1970 was a Sunday, January 10 a Saturday (seconds at noon).
    for (int d = 0; d < 7; ++d) {
        // The epoch day was a Thursday, so 3 days lead to the first Sunday: d = 0 gives 3 * 86400
        // + 43200 = 302400 and expects 1, d = 6 gives 820800 and expects 7.
        std::string seconds = std::to_string((3 + d) * 86400 + 43200);
        EXPECT_EQ(call(511, u"dayOfWeek", std::vector<std::string>{seconds}).text(), std::to_string(d + 1));
    }
}

// Dates (yyyymmdd) and times for dateToSeconds, among them the days of both changes of
// daylight saving time in both zones (at clock times that exist once, so that no guess of
// the C library decides): Python gives local mktime seconds, or
// "" when the date is impossible, before 1900 or after 2900, the time out of range, or the
// moment before 1970.
const char *kDateToSecondsProgram = R"PY(
import calendar, time
cases = [
    (20050421, '', 0, 0), (20050421, '13:30', 13, 30), (20050431, '', 0, 0), (18991231, '', 0, 0),
    (19000101, '', 0, 0), (19000229, '', 0, 0), (20000229, '23:59', 23, 59), (21000229, '', 0, 0),
    (21000228, '06:05', 6, 5), (20380119, '03:14', 3, 14), (20380120, '', 0, 0), (29001231, '23:59', 23, 59),
    (29010101, '', 0, 0), (20241027, '13:30', 13, 30), (20240310, '13:30', 13, 30), (20240331, '04:00', 4, 0),
    (20241103, '12:00', 12, 0), (19700102, '', 0, 0), (20051301, '', 0, 0), (20050400, '', 0, 0),
    (0, '', 0, 0), (20050421, '24:00', 24, 0)]
for d, t, hh, mm in cases:
    y, m, day = d // 10000, d // 100 % 100, d % 100
    ok = 1900 <= y <= 2900 and 1 <= m <= 12 and 1 <= day <= calendar.monthrange(y, m)[1] and hh <= 23 and mm <= 59
    s = int(time.mktime((y, m, day, hh, mm, 0, 0, 0, -1))) if ok else 0
    print('%d|%s|%s' % (d, t, str(s) if s > 0 else ''))
)PY";

TEST(FciDates, DateToSecondsGivesLocalMktimeSeconds) {
    for (const char *zone : kZones) {
        Zone tz(zone);
        auto table = rows(run_python(kDateToSecondsProgram, ""));
        ASSERT_EQ(table.size(), 22u);
        for (const auto &row : table) {
            std::vector<std::string> args{row[0]};
            // An empty time column means the time argument is left out altogether, not passed as
            // an empty text; Python's expectation for these rows is midnight.
            if (!row[1].empty()) args.push_back(row[1]);
            Outcome out = call(504, u"dateToSeconds", args);
            EXPECT_EQ(out.status, 0);
            EXPECT_EQ(out.text(), row[2]) << zone << " " << row[0] << " " << row[1];
        }
    }
}

TEST(FciDates, DateToSecondsReadsTheItemsDateFormatAndRefusesBadTimes) {
    Zone tz("Europe/Paris");
    // Two fields that differ in what matters here: BORN carries a date format whose presentation
    // puts the day first, PLAIN has no format at all.
    const std::string form = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"") + kXfdl65 +
                             "\" xmlns:xfdl=\"" + kXfdl65 +
                             "\">\n"
                             "   <globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n"
                             "   <page sid=\"PAGE1\">\n"
                             "      <global sid=\"global\"/>\n"
                             "      <field sid=\"BORN\"><format><datatype>date</datatype>"
                             "<presentation>DD/MM/YYYY</presentation></format><value></value></field>\n"
                             "      <field sid=\"PLAIN\"><value></value></field>\n"
                             "   </page>\n"
                             "</XFDL>\n";
    VQSObject root = read_form_node(form);
    ASSERT_NE(root, nullptr);
    // The same text 04/05/2005 read both ways: row 0 is May 4 (day first), row 1 is April 5 (month
    // first).
    auto expected = rows(run_python(
        "import time\nfor y, m, d in [(2005, 5, 4), (2005, 4, 5)]:\n"
        "    print(int(time.mktime((y, m, d, 13, 30, 0, 0, 0, -1))))\n",
        ""));
    ASSERT_EQ(expected.size(), 2u);
    // The item's presentation reads day first; without a format the month comes first.
    EXPECT_EQ(call(504, u"dateToSeconds", std::vector<std::string>{"04/05/2005", "13:30", "PAGE1.BORN"}, root).text(),
              expected[0][0]);
    // A reference that resolves to an item without a format must give the same as no reference at
    // all, which the next check makes with two arguments.
    EXPECT_EQ(call(504, u"dateToSeconds", std::vector<std::string>{"04/05/2005", "13:30", "PAGE1.PLAIN"}, root).text(),
              expected[1][0]);
    EXPECT_EQ(call(504, u"dateToSeconds", std::vector<std::string>{"04/05/2005", "13:30"}, root).text(),
              expected[1][0]);
    // An hour past 23, a minute past 59 and a word: the date is good in each case, yet the whole
    // result is empty and the time does not fall back to midnight.
    for (const char *time : {"24:00", "10:60", "noon"}) {
        Outcome out = call(504, u"dateToSeconds", std::vector<std::string>{"20050421", time});
        EXPECT_EQ(out.status, 0) << time;
        EXPECT_EQ(out.text(), "") << time;
    }
    ZFLDestroy(root);
}

// The functions keep no state: two threads breaking moments down and building them again
// at once get what one thread gets.
TEST(FciDates, TwoThreadsGetWhatOneThreadGets) {
    // Set before the threads start and restored only after both are joined, so TZ does not change
    // while they read it.
    Zone tz("Europe/Paris");
    const std::vector<std::string> seconds{"112335756", "951690600", "2147483648", "4102444800", "29000000000"};
    // Worked out on this thread alone first, as the yardstick for both threads. Each entry joins
    // the local date of a moment and the seconds dateToSeconds gives for noon of that date.
    std::vector<std::string> expected;
    for (const std::string &s : seconds) {
        std::string date = call(502, u"date", std::vector<std::string>{s}).text();
        expected.push_back(date + "|" + call(504, u"dateToSeconds", std::vector<std::string>{date, "12:00"}).text());
    }
    // Each thread appends only to its own list, so no lock is needed, and the lists are read only
    // after the joins.
    std::vector<std::string> seen[2];
    auto work = [&](int t) {
        for (int round = 0; round < 50; ++round)
            for (const std::string &s : seconds) {
                std::string date = call(502, u"date", std::vector<std::string>{s}).text();
                seen[t].push_back(date + "|" +
                                  call(504, u"dateToSeconds", std::vector<std::string>{date, "12:00"}).text());
            }
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    for (const auto &list : seen) {
        ASSERT_EQ(list.size(), 50 * seconds.size());
        // The threads walk the moments in the same order in each of 50 rounds, so entry k belongs
        // to moment k % 5; with 5 moments a list holds 250 entries.
        for (size_t k = 0; k < list.size(); ++k) EXPECT_EQ(list[k], expected[k % seconds.size()]);
    }
}

TEST(FciDates, AReferenceThatCannotBeLookedUpFailsTheCall) {
    // Without a calling node the format option cannot be looked up: a failure of the
    // system, not a bad value of the form.
    clear_errors();
    Outcome out = call(504, u"dateToSeconds", std::vector<std::string>{"20050421", "", "PAGE1.BORN"});
    EXPECT_NE(out.status, 0);
    // Unlike a bad value, which sets an empty text, this failure leaves the result node as it was
    // before the call.
    EXPECT_EQ(out.text(), "stale") << "the result node is not set";
    EXPECT_NE(find_error(thread_errors(), 118, 13605), nullptr);
    clear_errors();
}

TEST(FciDates, TimeWritesTwelveHourClockWithAmAndPm) {
    Zone tz("UTC");
    // Midnight and noon are both written as 12, and seconds are cut off, not rounded: 23:59:59
    // stays 11:59 PM. The midnight case uses 86400 because 0 would mean the current moment.
    struct {
        long seconds;
        const char *text;
    } cases[] = {{14 * 3600 + 5 * 60, "02:05 PM"},
                 {86400, "12:00 AM"},
                 {86400 + 12 * 3600, "12:00 PM"},
                 {86400 + 11 * 3600 + 59 * 60, "11:59 AM"},
                 {86400 + 23 * 3600 + 59 * 60 + 59, "11:59 PM"}};
    for (auto &c : cases)
        EXPECT_EQ(call(501, u"time", std::vector<std::string>{std::to_string(c.seconds)}).text(), c.text) << c.seconds;
}

// ---- the environment and conversion functions ----

TEST(FciEnvironment, TheProgramsNameAndVersionAreThoseGivenAtStart) {
    EXPECT_EQ(call(308, u"applicationName").text(), "tb_xdom_test");
    EXPECT_EQ(call(310, u"applicationVersion").text(), "6.5.0");
    // By hand: 6 * 16777216 + 5 * 65536 + 768 = 100663296 + 327680 + 768 = 100991744. The next
    // line repeats the sum as a literal, so a mistake in the shifts here could not hide one in the
    // function.
    EXPECT_EQ(call(309, u"applicationVersionNum").text(), std::to_string((6u << 24) | (5u << 16) | 0x300u));
    EXPECT_EQ(call(309, u"applicationVersionNum").text(), "100991744");
}

TEST(FciEnvironment, DecimalReadsAsPythonsIntDoesClampedTo32Bits) {
    auto table = rows(run_python(R"PY(
cases = [('ff', 16), ('FF', 16), ('0x1F', 16), ('-0X1f', 16), ('+777', 8), ('101101', 2), ('zz', 36), (' 42', 10),
         ('-2147483648', 10), ('2147483647', 10), ('2147483648', 10), ('-2147483649', 10),
         ('99999999999999999999999999', 10), ('-ffffffffffffffffffff', 16), ('12', 2), ('19', 8), ('g', 16),
         ('', 10), ('-', 10), ('0x', 16), ('1 2', 10), ('7', 7), ('0', 2), ('Zz', 36), ('1.5', 10)]
for s, b in cases:
    try:
        v = str(max(min(int(s, b), 2**31 - 1), -2**31))
    except ValueError:
        v = ''
    print('%s|%d|%s' % (s, b, v))
)PY",
                                 ""));
    // Python's ValueError becomes an empty field, and values out of range are clamped: 2147483648
    // expects 2147483647. A trailing blank cannot be tested through this table, because int('12 ',
    // 10) is 12 in Python while the function gives an empty text; the list further down covers it.
    ASSERT_EQ(table.size(), 25u);
    for (const auto &row : table) {
        Outcome out = call(311, u"decimal", std::vector<std::string>{row[0], row[1]});
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.text(), row[2]) << "'" << row[0] << "' base " << row[1];
    }
    // Bases outside 2..36, or not numbers, give the empty string; so does a trailing blank,
    // which the C library's reading leaves unread.
    for (auto args : std::vector<std::vector<std::string>>{
             {"12", "0"}, {"12", "1"}, {"12", "37"}, {"12", "-10"}, {"12", "ten"}, {"12 ", "10"}})
        EXPECT_EQ(call(311, u"decimal", args).text(), "") << args[0] << " base " << args[1];
}

TEST(FciEnvironment, CountLinesWrapsAtWhiteSpaceAndBreaksLongWords) {
    // At width 4, "one two three" takes 4 lines because "three" is broken into "thre" and "e"; at
    // 5 each word has its own line; at 7 "one two" fits exactly; at 13 the whole text does. The 25
    // letters at width 10 split as 10, 10 and 5. CR LF counts as one break, an empty text as one
    // line, and a width of 0 or not a number gives an empty result.
    struct {
        const char *text, *width, *lines;
    } cases[] = {{"", "10", "1"},
                 {"abcdefghijklmnopqrstuvwxy", "10", "3"},
                 {"one two three", "4", "4"},
                 {"one two three", "5", "3"},
                 {"one two three", "13", "1"},
                 {"one two three", "7", "2"},
                 {"a\nb\r\nc\rd", "10", "4"},
                 {"abc", "0", ""},
                 {"abc", "x", ""},
                 {"abc", "100000", "1"}};
    for (auto &c : cases)
        EXPECT_EQ(call(514, u"countLines", std::vector<std::string>{c.text, c.width}).text(), c.lines)
            << "'" << c.text << "' in " << c.width;
}

TEST(FciEnvironment, VersionTextsAndNumbersFollowTheLayout) {
    // 127.255.15 fills its fields as far as a positive signed 32-bit number allows: 0x7FFFF300, or
    // 2147480320. The patch has four bits, so 16 would spill into the minor part. 2.0.1 becomes
    // 33554432 + 4096 + 768 = 33559296.
    struct {
        unsigned major, minor, patch;
    } cases[] = {{1, 0, 0}, {6, 5, 0}, {2, 0, 1}, {127, 255, 15}, {10, 20, 3}, {0, 1, 0}};
    for (auto &c : cases) {
        unsigned number = (c.major << 24) | (c.minor << 16) | (c.patch << 12) | 0x300u;
        std::string text = std::to_string(c.major) + "." + std::to_string(c.minor) + "." + std::to_string(c.patch);
        EXPECT_EQ(call(520, u"versionStringToNumber", std::vector<std::string>{text}).text(), std::to_string(number));
        EXPECT_EQ(call(521, u"versionNumberToString", std::vector<std::string>{std::to_string(number)}).text(),
                  text);
    }
    // A text of only two parts gives the bare 2 << 24, without the 0x300 that three parts add.
    // "2.0" is therefore 768 less than "2.0.0", which matters wherever such a text is used as a
    // bound, as in the isAvailable tests below.
    EXPECT_EQ(call(520, u"versionStringToNumber", std::vector<std::string>{"2.0"}).text(), "33554432");
    for (const char *bad : {"x", "", "0"}) {
        Outcome out = call(521, u"versionNumberToString", std::vector<std::string>{bad});
        EXPECT_EQ(out.status, 0) << bad;
        EXPECT_EQ(out.text(), "") << bad;
    }
}

TEST(FciEnvironment, UniqueIdsAreDistinctRandomUuids) {
    // The set drops duplicates, so its size equals the number of calls only if no two ids were the
    // same.
    std::set<std::string> ids;
    std::string list;
    for (int i = 0; i < 10000; ++i) {
        Outcome out = call(522, u"getUniqueID");
        ASSERT_EQ(out.status, 0);
        ids.insert(out.text());
        // Only the first 500 ids are pasted into the Python program, which keeps its text short;
        // distinctness is checked on all 10000.
        if (i < 500) list += "'" + out.text() + "',";
    }
    EXPECT_EQ(ids.size(), 10000u);
    // Counts the ids that are version 4 with the RFC 4122 variant and already in the usual
    // hyphenated form. The last comparison is needed because uuid.UUID also accepts braces or
    // missing hyphens; upper case is allowed. The printed count ends in a newline, hence "500\n".
    std::string verdict = run_python("import uuid\nids = [" + list +
                                         "]\nprint(sum(1 for s in ids if uuid.UUID(s).version == 4 and "
                                         "uuid.UUID(s).variant == uuid.RFC_4122 and str(uuid.UUID(s)) == s.lower()))\n",
                                     "");
    EXPECT_EQ(verdict, "500\n");
}

TEST(FciEnvironment, GetPrefReadsOnlyThePreferenceDialogsKeys) {
    VQSObject manager = nullptr, config = nullptr;
    ASSERT_EQ(ConfigManager_GetSingleton(&manager), 0);
    ASSERT_EQ(ConfigManager_GetCurrentConfig(manager, &config), 0);
    ASSERT_EQ(Config_SetW(config, u"mailHost", u"mail.example.org"), 0);
    // This key really is present in the configuration, so the empty answer for it below shows that
    // getPref refuses the name, not that the value is absent.
    ASSERT_EQ(Config_SetW(config, u"secretToken", u"do-not-show"), 0);
    EXPECT_EQ(call(523, u"getPref", std::vector<std::string>{"mailHost"}).text(), "mail.example.org");
    // Names are matched by case as well: "mailhost" is refused although "mailHost" is set. A
    // refusal has status 0 and an empty text, just like a key without a value.
    struct {
        const char *name;
    } refused[] = {{"secretToken"}, {"MAIL_HOST_FIELD"}, {"mailhost"}, {""}};
    for (auto &c : refused) {
        Outcome out = call(523, u"getPref", std::vector<std::string>{c.name});
        EXPECT_EQ(out.status, 0) << c.name;
        EXPECT_EQ(out.text(), "") << c.name;
    }
    // Both keys are cleared again because this is the current configuration, which other code in
    // the process reads too.
    Config_SetW(config, u"mailHost", nullptr);
    Config_SetW(config, u"secretToken", nullptr);
    EXPECT_EQ(call(523, u"getPref", std::vector<std::string>{"mailHost"}).text(), "");
    VQSObject_ReleaseRef(config);
    VQSObject_ReleaseRef(manager);
}

TEST(FciEnvironment, EmptyIsTheMarkerText) {
    Outcome out = call(537, u"empty");
    // Compared in UTF-16, since text() would turn all 32 units into '?'. The first half climbs in
    // steps of two from 0xA0 to 0xBE, the second falls from 0xBF to 0xA1, so each value from 0xA0
    // to 0xBF occurs exactly once. The size is asserted first because the loop indexes up to 31.
    ASSERT_EQ(out.result.size(), 32u);
    for (size_t k = 0; k < 16; ++k) {
        EXPECT_EQ(out.result[k], 0xA0 + 2 * k);
        EXPECT_EQ(out.result[16 + k], 0xBF - 2 * k);
    }
}

// Two stand-alone nodes registered under their class's name: version 1.0.0 with criteria
// ("a", "b"), version 2.0.0 with ("c").
TEST(FciEnvironment, IsAvailableFindsTheHighestMatchingObject) {
    const char16_t *kName = u"com.vexo.xfdl.FCIFormNodeP";
    VQSObject vqx = VQSGetGlobalVQXW();
    VQSObject one = node_with(u""), two = node_with(u"");
    const TBWChar *ab[] = {u"a", u"b"};
    const TBWChar *c[] = {u"c"};
    ASSERT_EQ(VQXRegisterInterfaceW(vqx, one, kName, 0x01000300u, 0x01000300u, 0x01000300u, 0, ab, 2, nullptr), 0);
    ASSERT_EQ(VQXRegisterInterfaceW(vqx, two, kName, 0x02000300u, 0x01000300u, 0x01000300u, 0, c, 1, nullptr), 0);
    const std::string v1 = std::to_string(0x01000300u), v2 = std::to_string(0x02000300u);
    const std::string name = ascii(kName);
    // After kind and name come a lowest and an upper version, two more values, and from the
    // seventh argument on the criteria. The upper bound is exclusive: "2.0" is 33554432, below
    // version 2.0.0 (33555200), so only version 1.0.0 is left, and "1.0" shuts out both. All
    // criteria of an object must be named: "a" alone finds nothing. An unreadable number gives
    // "0", as does an unknown kind or name.
    struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"object", name}, v2},
        {{"OBJECT", name}, v2},
        {{"object", name, "2.0"}, v2},
        {{"object", name, "2.0.1"}, "0"},
        {{"object", name, "0", "2.0"}, v1},
        {{"object", name, "0", "1.0"}, "0"},
        {{"object", name, "0", "0", "0", "0", "a", "b"}, v1},
        {{"object", name, "0", "0", "0", "0", "c"}, v2},
        {{"object", name, "0", "0", "0", "0", "a"}, "0"},
        {{"object", name, "x"}, "0"},
        {{"object", name, "0", "0", "zz"}, "0"},
        {{"object", "com.example.test.Nothing"}, "0"},
        {{"widget", name}, "0"},
    };
    for (auto &k : cases) {
        Outcome out = call(519, u"isAvailable", k.args);
        EXPECT_EQ(out.status, 0);
        std::string joined;
        for (auto &a : k.args) joined += a + ",";
        EXPECT_EQ(out.text(), k.expected) << joined;
    }
    // Takes both nodes out of the registry before this test gives up its references, so later
    // lookups in the same process do not find them.
    VQXDeregisterInterface(vqx, one);
    VQXDeregisterInterface(vqx, two);
    VQSObject_ReleaseRef(one);
    VQSObject_ReleaseRef(two);
}

// The manager answers for functions: the "system" package is registered at start. 1.0.0 is
// 16777984 and 2.0.0 is 33555200 in the version layout.
TEST(FciEnvironment, IsAvailableAsksTheManagerForFunctions) {
    const std::string v100 = std::to_string((1u << 24) | 0x300u), v200 = std::to_string((2u << 24) | 0x300u);
    ASSERT_EQ(v100, "16777984");
    // Here too the upper bound is exclusive: set has version 2.0.0, so "2.0.0" as the bound gives
    // "0" and "2.0.1" finds it. A function may be named with or without its package, and an
    // unknown package gives "0". Unlike with objects, a criterion does not rule a function out.
    struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"function", "strlen"}, v100},
        {{"Function", "system.strlen"}, v100},
        {{"function", "set", "2.0"}, v200},
        {{"function", "set", "2.0.1"}, "0"},
        {{"function", "set", "1.0", "2.0.0"}, "0"},
        {{"function", "set", "1.0", "2.0.1"}, v200},
        {{"function", "strlen", "0", "0", "0", "0", "anything"}, v100},
        {{"function", "nosuch"}, "0"},
        {{"function", "nowhere.strlen"}, "0"},
        {{"function", "strlen", "x"}, "0"},
    };
    for (auto &k : cases) {
        // Cleared in each round, so the last check sees only what this call left: asking for a
        // function that does not exist is an ordinary answer of "0" and must not leave an error of
        // 118 behind.
        clear_errors();
        Outcome out = call(519, u"isAvailable", k.args);
        std::string joined;
        for (auto &a : k.args) joined += a + ",";
        EXPECT_EQ(out.status, 0) << joined;
        EXPECT_EQ(out.text(), k.expected) << joined;
        EXPECT_EQ(find_error(thread_errors(), 118), nullptr) << joined;
    }
    clear_errors();
}

} // namespace

// The environment starts the system before the first test and belongs to GoogleTest once added,
// which deletes it, so it must be made with new and not deleted here. It has to be added before
// RUN_ALL_TESTS to take effect.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
