// Test support of the form types: a fixed clock, wide-text helpers, records loaded from format
// texts and tables of checks on them, and Python's standard library as the independent answer.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "formtypes/check_record.h"
#include "formtypes/format_loader.h"
#include "formtypes/shared.h"

namespace ftfix {

using tb::core::ftypes::LocalMoment;

// The moment the fixed clock answers; tests set it before they read the clock.
inline LocalMoment &fixed_moment() {
    static LocalMoment m;
    return m;
}
inline LocalMoment fixed_clock() { return fixed_moment(); }

// Installs a clock at 15 April 2004, a Thursday, 14:30, for the length of a test.
class FixedClock : public ::testing::Test {
protected:
    void SetUp() override {
        set(2004, 4, 15, 5, 14, 30);
        previous_ = tb::core::ftypes::set_clock(&fixed_clock);
    }
    void TearDown() override { tb::core::ftypes::set_clock(previous_); }
    static void set(int32_t year, int32_t month, int32_t day, int32_t weekday, int32_t hour, int32_t minute) {
        fixed_moment() = LocalMoment{year, month, day, weekday, hour, minute};
    }

private:
    tb::core::ftypes::ClockFunction previous_ = nullptr;
};

// UTF-8 of a wide text, for messages and comparisons with narrow literals.
inline std::string narrow(const std::u16string &w) {
    std::string s;
    for (char16_t c : w) {
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// A wide text of UTF-8 (BMP only, which is all these tests use).
inline std::u16string wide(const std::string &s) {
    std::u16string w;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            w += b;
            i += 1;
        } else if ((b & 0xE0) == 0xC0) {
            w += static_cast<char16_t>(((b & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i += 2;
        } else {
            w += static_cast<char16_t>(((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
            i += 3;
        }
    }
    return w;
}

// The standard output of a Python program; a failing Python fails the test.
inline std::string python(const std::string &program) {
    std::string cmd = "python3 -c '" + program + "'";
    std::string out;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "python3 could not be run";
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) ADD_FAILURE() << "python3 failed: " << program;
    return out;
}

// A text written by a writer of the form types with `flags`, and the answer: the output
// when the code is kValid; on a failure the writer leaves no output.
struct FormatCase {
    const char16_t *in;
    uint32_t flags;
    int32_t code;
    const char16_t *out;
};

using Formatter = int32_t (*)(std::u16string_view, std::u16string &, uint32_t);

inline void run_cases(Formatter format, const std::vector<FormatCase> &cases) {
    for (const FormatCase &c : cases) {
        std::u16string out = u"stale";
        EXPECT_EQ(format(c.in, out, c.flags), c.code) << narrow(c.in);
        if (c.code == tb::core::ftypes::kValid) {
            EXPECT_EQ(narrow(out), narrow(c.out)) << narrow(c.in);
        } else {
            EXPECT_TRUE(out.empty()) << narrow(c.in) << " left " << narrow(out);
        }
    }
}

// A record loaded from a format text (fields separated by TAB); a failed load fails the test.
inline tb::core::ftypes::CheckRecord loaded(const std::string &format) {
    tb::core::ftypes::CheckRecord record;
    EXPECT_EQ(tb::core::ftypes::load_format(record, wide(format)), tb::core::ftypes::kValid) << format;
    return record;
}

// The answer of a check: its result, and its output ("<none>" when the check left none).
struct CheckAnswer {
    int32_t result;
    std::string output;
};

// The answer a check left on `record`.
inline CheckAnswer answer_of(const tb::core::ftypes::CheckRecord &record, int32_t result) {
    return {result, record.output ? narrow(*record.output) : std::string("<none>")};
}

// Checks `input` on `record` through check_value in `mode`.
inline CheckAnswer run_check(tb::core::ftypes::CheckRecord &record, const std::string &input,
                             int32_t mode = tb::core::ftypes::kModeFinal) {
    record.input = wide(input);
    return answer_of(record, tb::core::ftypes::check_value(record, mode));
}

// A check of `input` on a record loaded from `format`, and its answer.
struct RecordCase {
    const char *format;
    const char *input;
    int32_t mode;
    int32_t result;
    const char *output = nullptr; // "<none>" when the check leaves none; null: not compared
};

// How a table's final checks run: through check_value, which may answer incomplete, or through
// check_final_value, which never does. Running checks always go through check_value.
enum class FinalThrough { kCheckValue, kCheckFinalValue };

// Runs each case on a record of its own.
inline void expect_record_checks(const std::vector<RecordCase> &cases, FinalThrough final) {
    for (const RecordCase &c : cases) {
        tb::core::ftypes::CheckRecord record = loaded(c.format);
        record.input = wide(c.input);
        int32_t r = final == FinalThrough::kCheckFinalValue && c.mode == tb::core::ftypes::kModeFinal
                        ? tb::core::ftypes::check_final_value(record)
                        : tb::core::ftypes::check_value(record, c.mode);
        CheckAnswer answer = answer_of(record, r);
        EXPECT_EQ(answer.result, c.result) << c.format << " / " << c.input;
        if (c.output) {
            EXPECT_EQ(answer.output, c.output) << c.format << " / " << c.input;
        }
    }
}

// Each format is refused by its type's setup: the load answers kError and leaves the record
// unloaded.
inline void expect_setup_refuses(const std::vector<std::u16string> &formats) {
    for (const std::u16string &format : formats) {
        tb::core::ftypes::CheckRecord record;
        EXPECT_EQ(tb::core::ftypes::load_format(record, format), tb::core::ftypes::kError) << narrow(format);
        EXPECT_EQ(record.loadState, tb::core::ftypes::kNo) << narrow(format);
    }
}

} // namespace ftfix
