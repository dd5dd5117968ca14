// The time and string form types, template wildcards, the format syntax check and the
// shared helpers of the form types (clock, trimming, tests of texts).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "formtypes/check_record.h"
#include "formtypes/format_loader.h"
#include "formtypes/shared.h"
#include "formtypes/templates.h"
#include "formtypes/time_string.h"
#include "formtypes_fixture.h"
#include "tamberly/tb_messages.h"

using namespace tb::core::ftypes;
using namespace ftfix;

namespace {

class TimeString : public FixedClock {};

// The lines the reference script printed, each with its fields (split at each '|').
std::vector<std::pair<std::string, std::vector<std::string>>> bar_lines(const std::string &lines) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        for (size_t at = 0, bar; at <= line.size(); at = bar + 1) {
            bar = std::min(line.find('|', at), line.size());
            f.push_back(line.substr(at, bar - at));
        }
        out.emplace_back(line, std::move(f));
    }
    return out;
}

} // namespace

// ---- Time ------------------------------------------------------------------------------

TEST_F(TimeString, TimesReadAndWritten) {
    struct Case {
        const char *text;
        uint32_t flags;
        int32_t result;
        const char *output;
        int32_t midnight;
    } cases[] = {
        {"930", 0, 0, "9:30 A.M.", kNo},
        {"1530", 0, 0, "3:30 P.M.", kNo},
        {"130", 0, 0, "1:30 A.M.", kNo},
        {"96", 0, -100, "", kNo},
        {"9:5", 0, 0, "9:50 A.M.", kNo},
        {"9:65", 0, -100, "", kNo},
        {"12", 0, 0, "12:00 P.M.", kNo}, // noon
        {"12 am", 0, 0, "12:00 A.M.", kYes},
        {"12 am", kFormatNumeric, 0, "0.00", kYes},
        {"7 pm", 0, 0, "7:00 P.M.", kNo},
        {"7 pm", kFormatShort, 0, "19:00", kNo},
        {"9:30 P.M.", kFormatNumeric, 0, "21.30", kNo},
        {"9.05", kFormatNumeric, 0, "9.05", kNo},
        {"0:15", 0, 0, "12:15 A.M.", kNo},
        {"2359", kFormatShort, 0, "23:59", kNo},
        {"24", 0, 0, "2:40 A.M.", kNo}, // 24 is no hour: 2, and 4 tens of minutes
        {"2460", 0, -100, "", kNo},
        {"13 pm", kFormatShort, 0, "13:00", kNo},
        {"1:30 pm", kFormatStripMeridiem, 0, "1:30", kNo},
        {"", 0, 0, "", kNo},
        {":", 0, 0, "", kNo},
        {" am ", 0, 0, "", kNo},
        {"9:3x", 0, -100, "", kNo},
        {"*", kFormatShort, 0, "14:30", kNo},
        {"99999999999999999999:00", 0, -100, "", kNo},
    };
    for (const Case &c : cases) {
        std::u16string out;
        int32_t midnight = -1;
        EXPECT_EQ(format_time(wide(c.text), out, c.flags, kPrefMonthDayYear, &midnight), c.result) << c.text;
        if (c.result != 0) continue;
        EXPECT_EQ(narrow(out), c.output) << c.text;
        EXPECT_EQ(midnight, c.midnight) << c.text;
    }
}

TEST_F(TimeString, TimeValues) {
    struct Case {
        const char *text;
        double value;
    } cases[] = {{"9:30 P.M.", 21.3}, {"9:05 am", 9.05}, {"12 am", 0.0}, {"12", 12.0}, {"*", 14.3}, {"", 0.0}};
    for (const Case &c : cases) {
        double v = -1;
        EXPECT_EQ(time_to_double(wide(c.text), v), 0) << c.text;
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
    double v = 0;
    EXPECT_EQ(time_to_double(u"25:00", v), kError);
}

TEST_F(TimeString, TimeRanges) {
    // Range 13:00 to 17:00: a morning time that becomes one in the range with "P.M." is
    // still incomplete.
    struct Case {
        const char *input;
        int32_t result;
    } cases[] = {{"3", -10}, {"3 pm", 0}, {"15:00", 0}, {"6 pm", -100}, {"6", -100}, {"12 am", -100}, {"1:30", -10}};
    for (const Case &c : cases) EXPECT_EQ(check_time_range(wide(c.input), 13, 17, 10, 10), c.result) << c.input;
    // 12 A.M. is 0.00, its value, in the morning check, and no afternoon time.
    EXPECT_EQ(check_time_am_range(u"12 am", 11, 13, 10, 10), -100);
    EXPECT_EQ(check_time_am_range(u"12 am", 0, 8, 10, 10), 0);
    EXPECT_EQ(check_time_am_range(u"12:30 am", 0, 8, 10, 10), 0);
    EXPECT_EQ(check_time_pm_range(u"12 am", 11, 13, 10, 10), -100);
}

// Every time of the first hour of the day and the hours around noon and midnight, written
// each way a time is read (0:xx, 00:xx, 0.xx, digits alone, 12:xx am, 12 am, a.m. and A.M.,
// the afternoon's), judged by a time field's range against Python's datetime: the value
// is in the range exactly when the time is. What the field writes back is judged the same,
// so a value it accepts never comes back in a form its own range refuses.
TEST_F(TimeString, RangesJudgeEveryWrittenTimeAsPythonsDatetime) {
    const std::string lines = ftfix::python(
        "import datetime as d\n"
        "t = lambda h, m: d.time(h, m)\n"
        "times = [t(h, m) for h in (0, 1, 11, 12, 13, 23) for m in range(60)]\n"
        "times += [t(7, 59), t(8, 0), t(8, 1), t(9, 0), t(16, 59), t(17, 0), t(17, 1), t(22, 0)]\n"
        "ways = [\"%-H:%M\", \"%H:%M\", \"%-H.%M\", \"%H%M\", \"%-H%M\", \"%-I:%M %p\", \"%I:%M%p\",\n"
        "        \"%-I.%M %p\", \"%-I%M %p\", \"%-I:%M %P\", \"%-I:%M%P\", \"%-I:%M {a}.{m}.\", \"%-I:%M {A}.{M}.\"]\n"
        "hours = [\"%-H\", \"%H\", \"%-I %p\", \"%-I%P\", \"%-I {a}.{m}.\", \"%-I {A}.{M}.\"]\n"
        "ranges = [(t(0, 0), t(8, 0)), (t(0, 0), t(0, 59)), (t(0, 30), t(8, 0)), (t(1, 0), t(8, 0)),\n"
        "          (t(9, 0), t(17, 0)), (t(12, 0), t(13, 0)), (t(12, 0), t(12, 59)), (t(22, 0), t(23, 59)),\n"
        "          (t(0, 0), t(23, 59)), (t(0, 15), t(0, 45))]\n"
        "def written(way, x):\n"
        "    s = d.datetime.combine(d.date(2004, 4, 15), x).strftime(way)\n"
        "    am = x.hour < 12\n"
        "    return s.format(a=\"a\" if am else \"p\", m=\"m\", A=\"A\" if am else \"P\", M=\"M\")\n"
        "for x in times:\n"
        "    for way in ways + (hours if x.minute == 0 else []):\n"
        "        for low, high in ranges:\n"
        "            print(written(way, x), low.strftime(\"%-H:%M\"), high.strftime(\"%-H:%M\"),\n"
        "                  x.hour + x.minute / 100, int(low <= x <= high), sep=\"|\")\n");
    std::map<std::string, CheckRecord> records;
    int32_t rows = 0, firstHour = 0;
    for (const auto &[line, f] : bar_lines(lines)) {
        ASSERT_EQ(f.size(), 5u) << line;
        const std::string &text = f[0];
        const bool inside = f[4] == "1";
        double value = -1;
        EXPECT_EQ(time_to_double(wide(text), value), kValid) << text;
        EXPECT_NEAR(value, std::stod(f[3]), 1e-9) << text;
        for (const char *style : {"", "\tshort", "\tnumeric"}) {
            const std::string format = std::string("time") + style + "\trange=" + f[1] + "," + f[2];
            auto [it, made] = records.try_emplace(format);
            if (made) it->second = loaded(format);
            CheckRecord &record = it->second;
            record.input = wide(text);
            const std::string at = "'" + text + "' in " + f[1] + "-" + f[2] + style;
            EXPECT_EQ(check_final_value(record), inside ? kValid : kInvalid) << at;
            if (!inside || !record.output) continue;
            const std::u16string back = *record.output;
            record.input = back;
            EXPECT_EQ(check_final_value(record), kValid) << at << " written back as '" << narrow(back) << "'";
        }
        ++rows;
        if (value < 1) ++firstHour;
    }
    // Python wrote every row: the first hour in each of its ways.
    EXPECT_GT(firstHour, 60 * 13 * 10);
    EXPECT_GT(rows, 6000);
}

// A time typed key by key with the running check on, as a field takes it (a key whose text the
// running check refuses is undone), then judged by the final check when the field is left:
// every written form of a time (24-hour with and without minutes, digits alone, and the
// 12-hour forms with "a", "am", "a.m.", "A.M." and the P forms, with and without a blank),
// for times of the first hour, the morning, noon and the afternoon, in ranges of the morning,
// the afternoon, across noon and of the first hour; Python's datetime says whether the time is
// in the range and how the field writes it. A time in its range takes every key and ends as
// itself; one outside it is never taken as another time: no key of its meridiem is refused
// once the time before it was taken, and the final check flags the text kept.
TEST_F(TimeString, TimesTypedKeyByKeyEndAsTheTimeTyped) {
    const std::string lines = ftfix::python(
        "import datetime as d\n"
        "t = lambda h, m: d.time(h, m)\n"
        "times = [t(h, m) for h, m in [(0, 0), (0, 30), (0, 59), (1, 0), (1, 30), (7, 59), (8, 0), (8, 30),\n"
        "         (9, 0), (10, 15), (11, 30), (11, 59), (12, 0), (12, 30), (12, 59), (13, 0), (13, 30),\n"
        "         (16, 59), (17, 0), (17, 30), (23, 59)]]\n"
        "marks = [(\"a\", \"p\"), (\"am\", \"pm\"), (\"a.m.\", \"p.m.\"), (\"A.M.\", \"P.M.\")]\n"
        "ranges = [(t(0, 0), t(8, 0)), (t(1, 0), t(8, 0)), (t(10, 0), t(11, 30)), (t(13, 0), t(17, 0)),\n"
        "          (t(9, 0), t(17, 0)), (t(11, 0), t(13, 0)), (t(0, 0), t(0, 59))]\n"
        "def ways(x):\n"
        "    out = [\"%-H:%M\", \"%H:%M\", \"%-H.%M\", \"%H%M\"] + ([\"%-H\"] if x.minute == 0 else [])\n"
        "    for am, pm in marks:\n"
        "        m = am if x.hour < 12 else pm\n"
        "        out += [\"%-I:%M \" + m, \"%-I:%M\" + m, \"%-I%M \" + m] + ([\"%-I \" + m, \"%-I\" + m] if x.minute == 0 else [])\n"
        "    return out\n"
        "for x in times:\n"
        "    at = d.datetime.combine(d.date(2004, 4, 15), x)\n"
        "    shown = at.strftime(\"%-I:%M \") + (\"A.M.\" if x.hour < 12 else \"P.M.\")\n"
        "    for way in ways(x):\n"
        "        for low, high in ranges:\n"
        "            print(at.strftime(way), low.strftime(\"%-H:%M\"), high.strftime(\"%-H:%M\"), shown,\n"
        "                  int(low <= x <= high), sep=\"|\")\n");
    std::map<std::string, CheckRecord> records;
    int32_t rows = 0, outside = 0;
    for (const auto &[line, f] : bar_lines(lines)) {
        ASSERT_EQ(f.size(), 5u) << line;
        const std::string &typed = f[0], &shown = f[3];
        const bool inside = f[4] == "1";
        const std::string format = "time\trange=" + f[1] + "," + f[2];
        auto [it, made] = records.try_emplace(format);
        if (made) it->second = loaded(format);
        CheckRecord &record = it->second;
        const std::string at = "'" + typed + "' in " + f[1] + "-" + f[2];
        // Key by key: a key the running check refuses is undone.
        std::string text, refused;
        for (char key : typed) {
            record.input = wide(text + key);
            if (check_value(record, kModeRunning) == kInvalid) {
                refused += key;
            } else {
                text += key;
            }
        }
        record.input = wide(text);
        const int32_t final = check_final_value(record);
        const std::string output = record.output ? narrow(*record.output) : "";
        if (inside) {
            EXPECT_EQ(refused, "") << at << ": keys refused";
            EXPECT_EQ(final, kValid) << at << " typed as '" << text << "'";
            EXPECT_EQ(output, shown) << at;
        } else {
            ++outside;
            const size_t marker = typed.find_first_of("AaPpMm");
            // All of its time before the marker taken, the marker is taken too: the text stays.
            if (marker != std::string::npos && text.rfind(typed.substr(0, marker), 0) == 0) {
                EXPECT_EQ(text, typed) << at << ": a key of its meridiem was refused";
            }
            // Taken whole, it is flagged, never taken as another time. (A digit that no
            // completion brings into the range is refused with a beep, and what follows it is
            // judged as the text it makes.)
            if (refused.empty()) {
                EXPECT_NE(final, kValid) << at << " was taken as " << output;
            }
        }
        ++rows;
    }
    // Python wrote every row.
    EXPECT_GT(rows, 2500);
    EXPECT_GT(outside, 1000);
}

// Times typed key by key as a field takes them with the running check on: a key whose text the
// running check refuses is undone with a bell, a Backspace only removes; the final check then
// judges the text left: a valid time is saved as the field writes it, any other text is kept
// as typed and flagged. The rows come from core/tests/time_typing_rows.py (Python's datetime:
// every written form of a time, in a range, before and after it and at its ends, typed
// straight and with Backspace corrections); the running check refuses no key of a written
// form, for the range or otherwise, and no text that is a time is saved as another. Then the
// reproductions of times that were saved as other times, as they were typed.
struct TypedTime {
    std::string saved;
    bool valid;
    int bells;
};
TypedTime type_time(CheckRecord &record, const std::string &keys) {
    std::string text;
    int bells = 0;
    for (char key : keys) {
        if (key == '<') {
            if (!text.empty()) text.pop_back();
            continue;
        }
        record.input = wide(text + key);
        if (check_value(record, kModeRunning) == kInvalid) {
            ++bells;
        } else {
            text += key;
        }
    }
    record.input = wide(text);
    const bool valid = check_final_value(record) == kValid;
    return {valid && record.output ? narrow(*record.output) : text, valid, bells};
}

TEST_F(TimeString, EveryWrittenFormTypedKeyByKeyIsSavedAsTheTimeTyped) {
    const std::string lines = ftfix::python("import runpy, sys\nsys.argv = [\"rows\"]\nrunpy.run_path(\"" TB_SOURCE_DIR
                                            "/core/tests/time_typing_rows.py\")\n");
    std::map<std::string, CheckRecord> records;
    auto record_for = [&](const std::string &low, const std::string &high) -> CheckRecord & {
        const std::string format = "time\trange=" + low + "," + high;
        auto [it, made] = records.try_emplace(format);
        if (made) it->second = loaded(format);
        return it->second;
    };
    size_t rows = 0;
    for (const auto &[line, f] : bar_lines(lines)) {
        ASSERT_EQ(f.size(), 6u) << line;
        const TypedTime got = type_time(record_for(f[1], f[2]), f[0]);
        const std::string at = "'" + f[0] + "' in " + f[1] + "-" + f[2];
        EXPECT_EQ(got.saved, f[3]) << at;
        EXPECT_EQ(got.valid, f[4] == "1") << at;
        EXPECT_EQ(got.bells, std::stoi(f[5])) << at;
        ++rows;
    }
    EXPECT_GT(rows, 10000u) << "Python wrote too few rows";
    // The reproductions, as typed. A seconds part is no written form of a time: its keys are
    // refused with a bell each, and the time before them is saved.
    const struct {
        const char *keys, *low, *high, *saved;
        bool valid;
        int bells;
    } reproductions[] = {
        {"8:30 pm", "9:00", "17:00", "8:30 pm", false, 0},
        {"5:30 pm", "9:00", "17:00", "5:30 pm", false, 0},
        {"13:00", "0:00", "8:00", "13:00", false, 0},
        {"9:15", "0:00", "8:00", "9:15", false, 0},
        {"22:30", "0:00", "8:00", "22:30", false, 0},
        {"11:59 PM", "0:00", "8:00", "11:59 PM", false, 0},
        {"9:30 pm", "22:00", "23:59", "9:30 pm", false, 0},
        {"p 11:30", "22:00", "23:59", "11:30 P.M.", true, 0},
        {"12:00:01 AM", "0:00", "8:00", "12:00 A.M.", true, 3},
        {"12:0001 AM", "0:00", "8:00", "12:00 A.M.", true, 2},
        {"10005", "9:00", "17:00", "10:00 A.M.", true, 1},
    };
    for (const auto &r : reproductions) {
        const TypedTime got = type_time(record_for(r.low, r.high), r.keys);
        const std::string at = std::string("'") + r.keys + "' in " + r.low + "-" + r.high;
        EXPECT_EQ(got.saved, r.saved) << at;
        EXPECT_EQ(got.valid, r.valid) << at;
        EXPECT_EQ(got.bells, r.bells) << at;
    }
}

TEST_F(TimeString, TimeRecords) {
    expect_record_checks({
        {"time\trange=13:00,17:00", "3", kModeRunning, -10, "<none>"},
        {"time\trange=13:00,17:00", "3", kModeFinal, -100, "<none>"},
        {"time\trange=13:00,17:00", "3 pm", kModeFinal, 0, "3:00 P.M."},
        {"time\ttemplate=#:##", "930", kModeFinal, 0, "9:30 A.M."},
        {"time\ttemplate=#:## A.M.", "930", kModeFinal, 0, "9:30 A.M."},
        {"time\ttemplate=#:3", "9:30", kModeFinal, 0, "9:30 A.M."}, // trailing zero ignored
        {"time\ttemplate=#:##", "1030", kModeFinal, -100, "<none>"},
        {"time\ttemplate=1:##", "12", kModeRunning, -10, "<none>"}, // 12:00 may become 12:00 A.M.
        // A meridiem being written is not refused; the final check judges the whole text.
        {"time\ttemplate=1:##", "12 am", kModeRunning, -10, "<none>"},
        {"time\ttemplate=1:##", "12 am", kModeFinal, -100, "<none>"},
        {"time\tshort", "7 pm", kModeFinal, 0, "19:00"},
        {"time\tmandatory", "", kModeFinal, -100, "<none>"},
    }, FinalThrough::kCheckFinalValue);
    expect_setup_refuses({u"time\trange=17:00,13:00", u"time\trange=9:00,later"});
}

TEST_F(TimeString, TimeStarKeptWithThePreference) {
    CheckRecord record = loaded("time\ttemplate=##:##");
    EXPECT_EQ(set_user_prefs(record, kPrefMonthDayYear | kPrefStarIsDate), kValid);
    record.input = wide("*");
    EXPECT_EQ(check_final_value(record), 0);
    EXPECT_EQ(*record.output, u"*");
}

// ---- String ----------------------------------------------------------------------------

TEST_F(TimeString, StringCases) {
    struct Case {
        const char *text;
        uint32_t flags;
        const char *output;
    } cases[] = {
        {"hello world", kFormatTitleCase, "Hello World"},
        {"o'neil", kFormatTitleCase, "O'neil"},
        {"mcDONALD 2ND\tst", kFormatTitleCase, "Mcdonald 2nd\tSt"},
        {"Mixed Case", kFormatUpperCase, "MIXED CASE"},
        {"Mixed Case", kFormatLowerCase, "mixed case"},
        {"caf\xc3\xa9", kFormatUpperCase, "CAF\xc3\xa9"}, // case folding is ASCII-only
        {"as typed", 0, "as typed"},
    };
    for (const Case &c : cases) EXPECT_EQ(narrow(format_string(wide(c.text), c.flags)), c.output) << c.text;
}

TEST_F(TimeString, StringRanges) {
    struct Case {
        const char *value, *low, *high;
        bool ci;
        int32_t result;
    } cases[] = {
        {"a", "b", "d", false, -100},  {"bz", "b", "d", false, 0},  {"e", "b", "d", false, -100},
        {"b", "bb", "d", false, -10},  {"d", "b", "d", false, 0},   {"da", "b", "d", false, -100},
        {"B", "b", "d", false, -100},  {"B", "b", "d", true, 0},    {"", "b", "d", false, -10},
        {"BB", "bbc", "d", true, -10},
    };
    for (const Case &c : cases)
        EXPECT_EQ(check_string_range(wide(c.value), wide(c.low), wide(c.high), c.ci), c.result)
            << c.value << " in " << c.low << ".." << c.high;
}

TEST_F(TimeString, StringRecords) {
    expect_record_checks({
        {"string\trange=bb,d", "b", kModeRunning, -10, "<none>"},
        {"string\trange=bb,d", "c", kModeFinal, 0, "c"},
        {"string\ttitle_case", "hello world", kModeFinal, 0, "Hello World"},
        {"string\tlength=2,4", "a", kModeRunning, -10, "<none>"},
        {"string\tlength=2,4", "abcde", kModeRunning, -100, "<none>"},
        {"string\ttemplate=##-!\tupper_case", "12-abc", kModeFinal, 0, "12-ABC"},
        {"string\ttemplate=@@\tcase_insensitive", "ab", kModeFinal, 0, "ab"},
        {"string\tfail_checks", "x", kModeRunning, -10, "<none>"},
        {"string\tignore_checks\tlength=5,6", "x", kModeFinal, 0, "x"},
    }, FinalThrough::kCheckFinalValue);
    expect_setup_refuses({u"string\trange=d,b", u"string\tcase_insensitive\trange=B,a"});
}

// ---- Format syntax ---------------------------------------------------------------------

TEST(FormTypeSyntax, Check) {
    struct Case {
        const char *format;
        int32_t result;
        int32_t field;
    } cases[] = {
        {"integer\tbogus", TB_MSG_FT_INVALID_CHECK_ARGUMENT, 2},
        {"integer\trange=1,10\tcomma_delimit", 0, 0},
        {"integer\trange=10,1", 0, 0}, // the setup is not run
        {"date\tlong\tpresentation", TB_MSG_FT_INVALID_CHECK_ARGUMENT, 3},
        {"", TB_MSG_FT_NO_TYPE_ARGUMENT, 1},
        {"Integer", TB_MSG_FT_UNKNOWN_TYPE, 1},
        {"string\t\"range\"", TB_MSG_FT_INVALID_CHECK_ARGUMENT, 2},
        {"void\tvoid=anything", 0, 0},
    };
    for (const Case &c : cases) {
        int32_t field = -1;
        EXPECT_EQ(syntax_check(wide(c.format), &field), c.result) << c.format;
        EXPECT_EQ(field, c.field) << c.format;
    }
}

TEST_F(TimeString, OddInputsGiveResultCodes) {
    const char *texts[] = {"", " ", ":", ".", "::", "..", "a", "p", "m", "am", "A.M.", "12:", ":30", "1:2:3", "0",
                           "0000", "99999", "9999999999999999999999", "-1", "1-2", "12.", "*", "\\", "pm12"};
    auto code = [](int32_t r) { return r == 0 || r == -10 || r == -100 || r == -1000; };
    std::vector<std::u16string> templates = {u"#:##", u"*", u"\\"};
    for (const char *t : texts) {
        std::u16string w = wide(t), out;
        double v = 0;
        for (uint32_t flags : {0u, kFormatShort, kFormatNumeric, kFormatStripMeridiem})
            EXPECT_TRUE(code(format_time(w, out, flags, kPrefMonthDayYear))) << t;
        EXPECT_TRUE(code(time_to_double(w, v))) << t;
        EXPECT_TRUE(code(check_time_range(w, 9, 17, 10, 10))) << t;
        EXPECT_TRUE(code(check_time_templates(w, templates, false, kNo))) << t;
        EXPECT_TRUE(code(check_string_range(w, u"b", u"d", true))) << t;
        EXPECT_TRUE(code(match_wildcards(w, u"abc", false))) << t;
        EXPECT_TRUE(code(match_wildcards(u"a*", w, true))) << t;
        int32_t field = 0;
        EXPECT_TRUE(syntax_check(w, &field) >= 0) << t;
    }
}

TEST_F(TimeString, ManagerTimeToDouble) {
    double v = 0;
    EXPECT_EQ(manager_time_to_double(nullptr, u"9:30 P.M.", &v), 0);
    EXPECT_DOUBLE_EQ(v, 21.3);
    EXPECT_EQ(manager_time_to_double(nullptr, u"9:30 P.M.", nullptr), kError);
    EXPECT_EQ(manager_time_to_double(nullptr, u"lunch", &v), kError);
}
