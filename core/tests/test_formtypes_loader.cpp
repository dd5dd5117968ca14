// Loading field formats into check records: splitting format texts, the format keywords,
// the field template, the shared constraint steps and the record's check bookkeeping.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "formtypes/check_record.h"
#include "formtypes/format_loader.h"
#include "formtypes_fixture.h"

namespace {

using namespace tb::core::ftypes;
// Narrows UTF-16 text so that gtest can compare and print it. A char16_t literal converts to the
// parameter on its own, but a null pointer must not be passed.
std::string a(const std::u16string &s) { return ftfix::narrow(s); }

// Positions are zero-based indexes into the text as the compiler stores it, so "\\" in a literal
// is a single character. In a\,b,c the comma at 2 is escaped and the one at 4 is the answer.
TEST(FormTypesLoader, FindBreakSkipsEscapesAndQuotes) {
    struct Case {
        const char16_t *text;
        char16_t separator;
        // The index of the first separator that is neither escaped nor inside quotes, or npos when
        // there is none.
        size_t at;
    };
    const Case cases[] = {
        {u"a,b", u',', 1},
        {u"a\\,b,c", u',', 4},
        {u"\"a,b\",c", u',', 5},
        {u"\"a\\\",b\",c", u',', 7}, // an escaped quote does not close the stretch
        {u"a\\\\,b", u',', 3},                       // an escaped backslash escapes nothing
        {u"\"a,b", u',', std::u16string_view::npos}, // unclosed: no separator
        {u"abc", u',', std::u16string_view::npos},
        {u"", u',', std::u16string_view::npos},
    };
    for (const Case &c : cases) EXPECT_EQ(find_break(c.text, c.separator), c.at) << a(c.text);
    // The text has commas at 1, 4 and 6. The one at 4 follows a backslash and is not counted,
    // which leaves 2.
    EXPECT_EQ(count_char(u"a,b\\,c,", u','), 2);
}

// Fields are numbered from 1, so 0 and a number past the last field both give no value. Blanks and
// tabs around a field are dropped, and one enclosing pair of quotes is removed and reported
// through the last argument.
TEST(FormTypesLoader, GetArgTrimsAndUnquotes) {
    struct Case {
        const char16_t *text;
        int32_t n;
        // No value means the field does not exist. An empty string means it exists but holds
        // nothing, as field 2 of "," does.
        std::optional<std::u16string> field;
        bool quoted;
    };
    // Quotes come off only when the pair around the field is its sole unescaped pair. Backslashes
    // stay in the result, so "x\"y" comes back as x\"y; taking the escapes out is left to a later
    // step, which the parse_arg cases show.
    const std::vector<Case> cases = {
        {u" a \t, b ,c", 1, u"a", false},
        {u" a \t, b ,c", 2, u"b", false},
        {u" a \t, b ,c", 3, u"c", false},
        {u" a \t, b ,c", 4, std::nullopt, false},
        {u"a,b", 0, std::nullopt, false},
        {u" \"x,y\" ,z", 1, u"x,y", true},
        {u"\"x\"\"y\"", 1, u"\"x\"\"y\"", false}, // four quotes: kept as they are
        {u"\"x\\\"y\"", 1, u"x\\\"y", true}, // the escaped quote inside is no third quote
        {u",", 2, u"", false},
    };
    for (const Case &c : cases) {
        // Starts as the opposite of the expected answer, so a get_arg that forgets to write the
        // flag fails the case.
        bool quoted = !c.quoted;
        std::optional<std::u16string> got = get_arg(c.text, c.n, u',', &quoted);
        ASSERT_EQ(got.has_value(), c.field.has_value()) << a(c.text) << " #" << c.n;
        // For a missing field there is no text to compare, and the flag is left unchecked.
        if (!got) continue;
        EXPECT_EQ(a(*got), a(*c.field)) << a(c.text) << " #" << c.n;
        EXPECT_EQ(quoted, c.quoted) << a(c.text) << " #" << c.n;
    }
}

// A field splits at its first unescaped "=" into a keyword and comma-separated arguments. Here the
// escapes are resolved too: a\,b stays one argument and becomes a,b, and comma\=delimit has no
// break, so it is all keyword. An empty right side gives no arguments rather than one empty
// argument.
TEST(FormTypesLoader, ParseArg) {
    struct Case {
        const char16_t *text;
        const char *keyword;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {u"range=1,10", "range", {"1", "10"}},
        {u"range = 1 , 10 ", "range", {"1", "10"}},
        {u"template=\"a,b\"", "template", {"a,b"}},
        {u"template=\"a\",\"b\"", "template", {"a", "b"}},
        {u"message=a\\,b", "message", {"a,b"}},
        {u"upper_case", "upper_case", {}},
        {u"message=", "message", {}},
        {u"comma\\=delimit", "comma=delimit", {}},
    };
    for (const Case &c : cases) {
        std::u16string keyword;
        std::vector<std::u16string> args;
        ASSERT_EQ(parse_arg(c.text, keyword, args), kValid) << a(c.text);
        EXPECT_EQ(a(keyword), c.keyword) << a(c.text);
        std::vector<std::string> got;
        for (const auto &arg : args) got.push_back(a(arg));
        EXPECT_EQ(got, c.args) << a(c.text);
    }
}

// The fields of a format are separated by tabs and the first one names the type. Keywords that
// exclude each other replace the earlier choice, so the last one wins, while unrelated flags add
// up.
TEST(FormTypesLoader, KeywordsAndTheirFlags) {
    struct Case {
        const char16_t *format;
        int32_t code;
        // The whole flag words are compared, so a stray extra bit fails a case as well as a
        // missing one.
        uint32_t formatFlags, checkFlags;
    };
    // In the fourth and fifth rows numeric replaces comma_delimit and space_delimit replaces
    // numeric, so these three share one choice. Among the failures, a misused or unknown keyword
    // gives kInvalid, while an unknown type, a length that is not a number or bounds the type
    // refuses give kError. Thus length=5,2 is kInvalid but range=10,1 is kError.
    const Case cases[] = {
        {u"integer\trange=1,10\tcomma_delimit", kValid, kFormatCommaDelimit, kCheckRange},
        {u"integer\tupper_case\tlower_case", kValid, kFormatLowerCase, 0},
        {u"integer\ttitle_case\tupper_case", kValid, kFormatUpperCase, 0},
        {u"integer\tcomma_delimit\tnumeric", kValid, kFormatNumeric, 0},
        {u"integer\tnumeric\tspace_delimit", kValid, kFormatSpaceDelimit, 0},
        {u"integer\tbracket_negative\tadd_ds\tshort\tlong", kValid,
         kFormatBracketNegative | kFormatAddDollarSign | kFormatLong, 0},
        {u"integer\toptional\tmandatory", kValid, 0, kCheckMandatory},
        {u"integer\tmandatory\toptional", kValid, 0, kCheckOptional},
        {u"integer\tignore_checks\tfail_checks\tcase_insensitive", kValid, 0, kCheckFail | kCheckCaseInsensitive},
        {u"integer\tstrip_meridiem", kValid, kFormatStripMeridiem, 0},
        {u"void\tvoid=1,2,3", kValid, 0, 0},
        // Failures: the record stays as new.
        {u"integer\t\"range=1,10\"", kInvalid, 0, 0}, // quoted: taken whole as a keyword
        {u"integer\tlength=5,2", kInvalid, 0, 0},
        {u"integer\tlength=a,2", kError, 0, 0},
        {u"integer\tlength=5", kInvalid, 0, 0},
        {u"integer\trange=5", kInvalid, 0, 0},
        {u"integer\tpresentation", kInvalid, 0, 0},
        {u"integer\tmessage", kInvalid, 0, 0},
        {u"integer\ttemplate", kInvalid, 0, 0},
        {u"integer\tupper_case=1", kInvalid, 0, 0},
        {u"integer\tUpper_Case", kInvalid, 0, 0},
        {u"Integer", kError, 0, 0},
        {u"", kError, 0, 0},
        {u"integer\trange=10,1", kError, 0, 0}, // refused by the type's setup
    };
    for (const Case &c : cases) {
        CheckRecord r;
        r.userPrefs = kPrefDayMonthYear;
        EXPECT_EQ(load_format(r, c.format), c.code) << a(c.format);
        EXPECT_EQ(r.formatFlags, c.formatFlags) << a(c.format);
        EXPECT_EQ(r.checkFlags, c.checkFlags) << a(c.format);
        EXPECT_EQ(r.loadState, c.code == kValid ? kYes : kNo) << a(c.format);
        EXPECT_EQ(r.userPrefs, kPrefDayMonthYear) << a(c.format); // a load leaves the preferences alone
    }
}

// The third range argument, 7, does not stop the load, and the bounds come from the first two. The
// comma in the message is inside quotes and so does not split it.
TEST(FormTypesLoader, KeywordTextsAndBounds) {
    CheckRecord r;
    ASSERT_EQ(load_format(r, u"integer\tlength=2,4\trange=1,1000,7\tmessage=\"Pick one, please\"\t"
                             u"presentation=DD/MM/YYYY\ttemplate=\"#\",\"##\",\"###\""),
              kValid);
    EXPECT_EQ(r.lengthMin, 2);
    EXPECT_EQ(r.lengthMax, 4);
    EXPECT_EQ(a(r.extra().rangeLowText), "1");
    EXPECT_EQ(a(r.extra().rangeHighText), "1000");
    EXPECT_EQ(r.rangeLowInt, 1);
    EXPECT_EQ(r.rangeHighInt, 1000);
    // One digit plus 5 makes 6, which stays below the cap that applies to the high bound.
    EXPECT_EQ(r.lowWidth, 6);
    EXPECT_EQ(r.highWidth, 8); // four digits plus 5, capped at 8
    EXPECT_EQ(a(*r.extra().message), "Pick one, please");
    EXPECT_EQ(a(*r.extra().presentation), "DD/MM/YYYY");
    // Each quoted argument becomes its own template, kept in the order given.
    ASSERT_EQ(r.extra().templates.size(), 3u);
    EXPECT_EQ(a(r.extra().templates[2]), "###");
}

// comma_delimit stands before the range that fails, so its flag could survive if a failed load did
// not put the record back. The second format sets no flags and would show any leftover.
TEST(FormTypesLoader, AFailedLoadCanBeRepeated) {
    CheckRecord r;
    ASSERT_EQ(load_format(r, u"integer\tcomma_delimit\trange=10,1"), kError);
    ASSERT_EQ(load_format(r, u"integer"), kValid);
    EXPECT_EQ(r.formatFlags, 0u); // nothing of the failed load is left
    EXPECT_EQ(r.checkFlags, 0u);
}

// A record keeps its bounds' texts, templates, message, date layout, mask and name work
// array apart, made only for a format that has one of them: a plain format's record is
// loaded, checked and asked for its mask without them, and a load that failed after
// making them leaves none to the next format.
TEST(FormTypesRecord, ExtrasAreMadeOnlyForFormatsThatHaveThem) {
    struct Case {
        const char16_t *format;
        const char16_t *value;
        // Whether the extras exist after the load, the check and the request for the mask, not
        // just after the load.
        bool extras;
    };
    const Case cases[] = {
        {u"date", u"2026-12-18", false},
        {u"dollar\tmandatory", u"7", false},
        {u"string\tlength=1,64", u"Jane Q. Public", false},
        {u"integer\tmandatory", u"", false},
        {u"float\trange=0,1000", u"3.5", true},
        {u"string\ttemplate=\"###-####\"", u"555-0199", true},
        {u"string\tmessage=\"Say it\"", u"x", true},
        {u"date\tpresentation=DD/MM/YYYY", u"18/12/2026", true},
        {u"month", u"Dec", true}, // the allowed names' work array
    };
    for (const Case &c : cases) {
        CheckRecord r;
        ASSERT_EQ(load_format(r, c.format), kValid) << a(c.format);
        // The check's answer is not compared, since one row has an empty mandatory value. What
        // matters is that neither the check nor field_template makes extras for a plain format.
        r.input = c.value;
        check_final_value(r);
        field_template(r);
        EXPECT_EQ(r.has_extras(), c.extras) << a(c.format);
    }
    CheckRecord r;
    // The template and the message come before the range whose low text "b" sorts after its high
    // text "a", so they have been read by the time the load fails. The next load must start
    // without them.
    ASSERT_EQ(load_format(r, u"string\ttemplate=\"##\"\tmessage=m\trange=b,a"), kError);
    ASSERT_EQ(load_format(r, u"string"), kValid);
    EXPECT_FALSE(r.has_extras());
    EXPECT_EQ(field_template(r), nullptr);
    EXPECT_FALSE(r.extra().message.has_value());
}

// Long format texts load in one walk over their fields and escapes.
TEST(FormTypesLoader, LongFormatTextsLoad) {
    std::u16string many = u"integer";
    // Repeating a keyword is allowed and sets the same bit again, so one flag is expected at the
    // end.
    for (int i = 0; i < 100000; ++i) many += u"\tcomma_delimit";
    CheckRecord r;
    EXPECT_EQ(load_format(r, many), kValid);
    EXPECT_EQ(r.formatFlags, kFormatCommaDelimit);

    // The 200000 backslashes pair up into 100000 literal ones and the x after them is unescaped,
    // which gives 100001 characters.
    std::u16string message = u"integer\tmessage=" + std::u16string(200000, u'\\') + u"x";
    CheckRecord m;
    ASSERT_EQ(load_format(m, message), kValid);
    EXPECT_EQ(m.extra().message->size(), 100001u);
}

// A mask shows "?" for each place to fill in and keeps literal characters, an escaped one together
// with its backslash. It exists only when there is exactly one template, and not for the void type
// or for templates such as "#*", "%" and "!a".
TEST(FormTypesRecord, FieldTemplate) {
    struct Case {
        std::vector<std::u16string> templates;
        int32_t type;
        std::optional<std::u16string> mask;
    };
    const std::vector<Case> cases = {
        {{u"###-####"}, kTypeString, u"?\?\?-?\?\?\?"},
        {{u"\\#@##"}, kTypeString, u"\\#???"},
        {{u"###", u"##"}, kTypeString, std::nullopt},
        {{}, kTypeString, std::nullopt},
        {{u"#*"}, kTypeString, std::nullopt},
        {{u"%"}, kTypeString, std::nullopt},
        {{u"!a"}, kTypeString, std::nullopt},
        {{u"##"}, kTypeVoid, std::nullopt},
    };
    for (const Case &c : cases) {
        CheckRecord r;
        r.type = c.type;
        // The templates are put in directly, without load_format, so the type and the templates
        // are the only things that vary between rows.
        r.extra_mut().templates = c.templates;
        const std::u16string *got = field_template(r);
        // The message must not read templates[0] for the row that has no templates.
        ASSERT_EQ(got != nullptr, c.mask.has_value()) << (c.templates.empty() ? "" : a(c.templates[0]));
        if (got) {
            EXPECT_EQ(a(*got), a(*c.mask));
        }
        EXPECT_EQ(field_template(r), got); // cached
    }
}

// A value that shows nothing but the unfilled mask counts as empty, just as an empty string does.
TEST(FormTypesRecord, EmptyValuesAndLengths) {
    CheckRecord r;
    r.type = kTypeString;
    r.extra_mut().templates = {u"\\##-##"};
    EXPECT_TRUE(counts_as_empty(r, u""));
    EXPECT_TRUE(counts_as_empty(r, u"#"));  // the escaped "#" is literal
    EXPECT_TRUE(counts_as_empty(r, u"#?-??"));
    EXPECT_FALSE(counts_as_empty(r, u"#?-???"));
    EXPECT_FALSE(counts_as_empty(r, u"#??"));
    EXPECT_FALSE(counts_as_empty(r, u"?"));
    EXPECT_FALSE(counts_as_empty(r, u"\\"));

    struct Case {
        const char16_t *text;
        int32_t length;
    };
    // A line break counts as two characters whether it is written as \r, \n or \r\n. So a\r\nb is
    // 1 + 2 + 1 = 4, and \n\r is two separate breaks, also 4.
    for (const Case &c : {Case{u"a\r\nb", 4}, Case{u"\r", 2}, Case{u"\n\n", 4}, Case{u"\n\r", 4}, Case{u"\r\n\r\n", 4},
                          Case{u"abc", 3}, Case{u"", 0}})
        EXPECT_EQ(counted_length(c.text), c.length) << a(c.text);
}

// A type whose output is its input, to follow the constraint steps on their own.
int32_t g_rangeAnswer = kValid;
// The hooks below capture nothing and read these two variables, so each case has to set both
// before it applies the constraints.
int32_t g_templateAnswer = kValid;

// The answers rank from kValid through kIncomplete to kInvalid, and the worst one from the steps
// that ran is returned. kCheckFail and kCheckIgnore settle the result whatever the hooks would
// say.
TEST(FormTypesRecord, ConstraintsTakeTheWorstAnswer) {
    ConstraintHooks hooks;
    hooks.templates = [](std::u16string_view, const std::vector<std::u16string> &, bool) { return g_templateAnswer; };
    hooks.range = [](CheckRecord &) { return g_rangeAnswer; };
    struct Case {
        uint32_t checks;
        const char16_t *value;
        int32_t templates, range, result, inputEmpty;
    };
    // An empty value ends the checks early when it is optional (kValid) or mandatory
    // (kIncomplete). Without either flag the range step still runs and its kInvalid counts. In the
    // too-long row, five characters against a limit of 3 give kInvalid, which outranks the range's
    // kIncomplete.
    const Case cases[] = {
        {kCheckFail | kCheckRange, u"x", kValid, kValid, kIncomplete, kNo},
        {kCheckIgnore | kCheckRange, u"x", kInvalid, kInvalid, kValid, kNo},
        {kCheckOptional | kCheckRange, u"", kValid, kInvalid, kValid, kYes},
        {kCheckMandatory, u"", kValid, kValid, kIncomplete, kYes},
        {kCheckRange, u"", kValid, kInvalid, kInvalid, kYes}, // neither: the checks go on
        {kCheckTemplate | kCheckRange, u"x", kIncomplete, kValid, kIncomplete, kNo},
        {kCheckTemplate | kCheckRange, u"x", kIncomplete, kInvalid, kInvalid, kNo},
        {kCheckLength | kCheckRange, u"xxxxx", kValid, kIncomplete, kInvalid, kNo}, // too long
        {kCheckTemplate, u"x", kInvalid, kValid, kInvalid, kNo},
        {0, u"x", kInvalid, kInvalid, kValid, kNo}, // nothing asked
    };
    for (const Case &c : cases) {
        CheckRecord r;
        r.type = kTypeString;
        r.checkFlags = c.checks;
        // These limits apply only to the row with kCheckLength; the empty values in other rows are
        // shorter than 1 and are not refused for it.
        r.lengthMin = 1;
        r.lengthMax = 3;
        g_templateAnswer = c.templates;
        g_rangeAnswer = c.range;
        EXPECT_EQ(apply_constraints(r, c.value, hooks), c.result) << c.checks;
        EXPECT_EQ(r.inputEmpty, c.inputEmpty) << c.checks;
    }
}

// The steps build on one record, so their order matters. Each completed check moves the last
// output to previousOutput and sets changed by comparing the two.
TEST(FormTypesRecord, CheckBookkeeping) {
    CheckRecord r;
    EXPECT_EQ(check_value(r, kModeFinal), kError); // not loaded
    ASSERT_EQ(load_format(r, u"integer\trange=10,99"), kValid);
    EXPECT_EQ(check_value(r, kModeFinal), kError); // no input
    EXPECT_EQ(r.changed, kNo);

    r.input = u"12";
    // There was no earlier output, so the first "12" counts as a change. The final check below
    // reuses the same input and yields the same output, hence kNo.
    EXPECT_EQ(check_value(r, kModeRunning), kValid);
    EXPECT_EQ(r.checkMode, kModeRunning);
    EXPECT_EQ(r.changed, kYes);
    EXPECT_EQ(a(*r.output), "12");
    EXPECT_EQ(check_value(r, kModeFinal), kValid);
    EXPECT_EQ(r.changed, kNo);
    EXPECT_EQ(a(*r.previousOutput), "12");

    // 5 lies below the low bound of 10. A refused value leaves no output, and going from "12" to
    // none is itself a change.
    r.input = u"5";
    EXPECT_EQ(check_final_value(r), kInvalid);
    EXPECT_EQ(r.changed, kYes);
    EXPECT_FALSE(r.output.has_value());
    EXPECT_EQ(a(*r.previousOutput), "12");
    EXPECT_EQ(check_final_value(r), kInvalid);
    EXPECT_EQ(r.changed, kNo); // none and none
}

// The order of date parts and the star flag are combined in one value, and a bad order is refused
// even with a valid flag added. After a refusal the record reads kPrefMonthDayYear, not the value
// passed in.
TEST(FormTypesRecord, UserPreferencesAreCheckedBeforeTheyAreStored) {
    struct Case {
        int32_t prefs, code;
        uint32_t stored;
    };
    const Case cases[] = {
        {kPrefDayMonthYear, kValid, kPrefDayMonthYear},
        {kPrefYearMonthDay | kPrefStarIsDate, kValid, kPrefYearMonthDay | kPrefStarIsDate},
        {3, kInvalid, kPrefMonthDayYear},
        {6, kInvalid, kPrefMonthDayYear},
        {7 | kPrefStarIsDate, kInvalid, kPrefMonthDayYear},
        {0, kValid, 0},
    };
    for (const Case &c : cases) {
        CheckRecord r;
        EXPECT_EQ(set_user_prefs(r, c.prefs), c.code) << c.prefs;
        EXPECT_EQ(r.userPrefs, c.stored) << c.prefs;
    }
}

TEST(FormTypesRecord, TypeNames) {
    // The position of each name is its type code, so a new type needs its name at the matching
    // place. The loop runs to kTypeCount and would read past the array if a name were left out.
    const char16_t *names[] = {u"void", u"integer", u"string",       u"dollar", u"float", u"month",
                               u"day_of_week", u"year", u"time", u"day_of_month", u"date"};
    for (int32_t code = 0; code < kTypeCount; ++code) EXPECT_EQ(type_code(names[code]), code);
    // Names must match exactly: other case, a shortened name, an empty text and trailing blanks or
    // tabs are all refused.
    for (const char16_t *bad : {u"Integer", u"int", u"", u"date ", u"void\t"}) EXPECT_EQ(type_code(bad), kError);
}

} // namespace
