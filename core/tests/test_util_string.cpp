// String utilities of the core: in-place editing, tokenising, wildcard matching (against
// Python's fnmatch where the syntaxes agree), list and argument splitting, search words,
// word wrapping and line ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_report.h"
#include "tamberly/cp_string.h"
#include "util/util_string.h"

using namespace tb::core;

namespace {

std::vector<int32_t> g_messages;
// Only the number is kept, so a test can compare the full list of messages with one expression.
void sink(const ErrorRecordArgs &r) { g_messages.push_back(r.message); }

class UtilString : public ::testing::Test {
protected:
    void SetUp() override {
        g_messages.clear();
        set_error_sink(sink);
    }
    void TearDown() override { set_error_sink(nullptr); }
};

// Copies the entries and releases the list. The pointer is passed by value, so the caller's
// variable still holds the old address and must be reset before it is used as an output again.
std::vector<std::string> take_list(char **list, int32_t n) {
    std::vector<std::string> v;
    for (int32_t i = 0; i < n; ++i) v.emplace_back(list[i]);
    cp_freelistA(&list, n);
    return v;
}

using InPlace = void (*)(char *);
// One edit of a writable text, with name to identify the failing row.
struct InPlaceCase {
    const char *name;
    InPlace fn;
    const char *in, *out;
};

TEST_F(UtilString, InPlaceEditsGiveTheExpectedText) {
    // Runs of backslashes shrink to one, while forward slashes stay. The byte \xa0 does not count
    // as white space, so trimming stops there. ZURemoveEscapes drops a single backslash at the end
    // of the text.
    const InPlaceCase cases[] = {
        {"double slash", ZUKillDoubleSlash, "\\\\srv\\\\a\\\\\\b//c", "\\srv\\a\\b//c"},
        {"leading space", ZUKillLeadingWhitespace, " \t\r\n x y ", "x y "},
        {"leading stops at high byte", ZUKillLeadingWhitespace, "\xa0 x", "\xa0 x"},
        {"trailing space", ZUKillTrailingWhitespace, " x y \t\n", " x y"},
        {"only space", ZUKillTrailingWhitespace, " \t ", ""},
        {"trailing stops at high byte", ZUKillTrailingWhitespace, "x\xa0", "x\xa0"},
        {"underscores", ZUSpacesToUnderscores, "a b  c", "a_b__c"},
        {"escapes", ZURemoveEscapes, "a\\,b\\\\c\\", "a,b\\c"},
    };
    for (const auto &c : cases) {
        // The functions write into their argument, so they get a copy of the literal. The size of
        // buf does not follow the edit, so only the text up to the terminator is compared.
        std::string buf = c.in;
        c.fn(buf.data());
        EXPECT_STREQ(buf.c_str(), c.out) << c.name;
    }
    // Separators at both ends vanish entirely; an inner run is reduced to one.
    std::string sep = "//a//b/";
    ZURemoveExtraSeparators(sep.data(), '/');
    EXPECT_STREQ(sep.c_str(), "a/b");
}

TEST_F(UtilString, WideTwinsBehaveAsTheNarrowOnes) {
    std::u16string s = u"  \\\\a b\\\\  ";
    // The spaces at the ends must be trimmed before ZUSpacesToUnderscoresW runs, or they would
    // turn into underscores. After trimming, the doubled backslashes shrink to one, and the one
    // space left becomes '_'.
    ZUKillLeadingWhitespaceW(s.data());
    ZUKillTrailingWhitespaceW(s.data());
    ZUKillDoubleSlashW(s.data());
    ZUSpacesToUnderscoresW(s.data());
    EXPECT_EQ(std::u16string(s.c_str()), u"\\a_b\\");
    // A null variable is a valid start: the first append creates the text, later ones extend it,
    // and the caller releases the result.
    TBWChar *var = nullptr;
    ASSERT_EQ(ZUStrcatW(&var, u"ab", u'!'), 1);
    ASSERT_EQ(ZUStrcatW(&var, u"cd", u'?'), 1);
    EXPECT_EQ(std::u16string(var), u"ab!cd?");
    cp_freeW(var);
}

// Each append adds the text and then the given character, so "ab" with ',' and "c" with ';' make
// "ab,c;". Success is 1 and failure 0, the opposite of the functions that return 0 for success.
TEST_F(UtilString, StrcatAppendsAndLeavesTheVariableOnFailure) {
    char *var = nullptr;
    ASSERT_EQ(ZUStrcat(&var, "ab", ','), 1);
    ASSERT_EQ(ZUStrcat(&var, "c", ';'), 1);
    EXPECT_STREQ(var, "ab,c;");
    char *before = var;
    EXPECT_EQ(ZUStrcat(&var, nullptr, 'x'), 0);
    // After a failed append the variable keeps the same address, so the caller still owns the old
    // text and has to release it.
    EXPECT_EQ(var, before);
    EXPECT_EQ(g_messages, std::vector<int32_t>{107});
    cp_freeA(var);
}

// Unlike the C library's strtok, ZUStrtok does not skip leading delimiters and keeps no state. It
// ends the text at the first delimiter and returns the remainder, so ",a;b" gives an empty token
// first. Null means that no delimiter was found and the text passed in is the last token.
TEST_F(UtilString, StrtokAndFindTrailerCutAtTheFirstDelimiter) {
    char line[] = ",a;b";
    char *rest = ZUStrtok(line, ",;");
    EXPECT_STREQ(line, "");
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "a;b");
    char *rest2 = ZUStrtok(rest, ",;");
    EXPECT_STREQ(rest, "a");
    EXPECT_STREQ(rest2, "b");
    EXPECT_EQ(ZUStrtok(rest2, ",;"), nullptr);

    char path[] = "dir/sub/file";
    char saved = 0;
    // The terminator is written behind the first delimiter, at index 4 of "dir/sub/file", over the
    // 's'. The overwritten character goes to saved, and the returned pointer marks its place, so
    // one assignment restores the path.
    char *cut = ZUFindTrailer(path, "/", &saved);
    ASSERT_NE(cut, nullptr);
    EXPECT_STREQ(path, "dir/");
    EXPECT_EQ(saved, 's');
    *cut = saved;
    EXPECT_STREQ(path, "dir/sub/file");
}

TEST_F(UtilString, SmallPredicates) {
    struct {
        // A sign without digits is not numeric, and neither is an empty text, though the latter is
        // blank.
        const char *text;
        int32_t numeric, blank;
    } cases[] = {{"-", 0, 0}, {"", 0, 1}, {"-12", 1, 0}, {"12a", 0, 0}, {" \t\n", 0, 1}, {"0", 1, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(ZUStrNumeric(c.text), c.numeric) << c.text;
        EXPECT_EQ(ZUBlankStr(c.text), c.blank) << c.text;
    }
    EXPECT_EQ(ZUStrNumeric(nullptr), 0);
    EXPECT_EQ(ZUBlankStr(nullptr), 1);
    // Zero still takes one digit. In base 16, 255 is FF with two digits and 256 is 100 with three.
    EXPECT_EQ(ZUNumDigits(0, 10), 1);
    EXPECT_EQ(ZUNumDigits(255, 16), 2);
    EXPECT_EQ(ZUNumDigits(256, 16), 3);
    EXPECT_EQ(ZUNumDigits(0xFFFFFFFFu, 2), 32);
    EXPECT_EQ(ZUNumDigits(7, 1), 1); // a base without digits never loops
    EXPECT_EQ(ZUStrFreq("a,b,,c", ','), 3);
    EXPECT_EQ(ZUStrFreq(nullptr, ','), 0);
    EXPECT_STREQ(ZUStrSkip("  \tx", " \t"), "x");
    EXPECT_EQ(ZUStrSkip(nullptr, " "), nullptr);
}

TEST_F(UtilString, AddEscapesPrefixesTheSetsCharacters) {
    // The backslash has to be in the set for the way back to work: left unescaped, the one before
    // c would be taken as an escape and removed, giving "a,bc".
    char *r = ZUAddEscapes("a,b\\c", ",\\");
    EXPECT_STREQ(r, "a\\,b\\\\c");
    ZURemoveEscapes(r);
    EXPECT_STREQ(r, "a,b\\c");
    cp_freeA(r);
    // With nothing to escape the result is still a text of its own that the caller releases.
    r = ZUAddEscapes("plain", "");
    EXPECT_STREQ(r, "plain");
    cp_freeA(r);
}

// Truth values prepared with Python's fnmatch.fnmatchcase(text, pattern).
TEST_F(UtilString, WildcardMatchAgreesWithFnmatch) {
    struct {
        const char *pattern, *text;
        bool match;
    } cases[] = {{"a*", "abc", true},       {"a?c", "abc", true},      {"a?c", "ac", false},
                 {"*.tmp", "x.tmp", true},  {"*.tmp", "x.tmpl", false}, {"*b*d", "abcd", true},
                 {"a*b*c", "aXbYc", true},  {"a*b*c", "aXbY", false},   {"?", "", false},
                 {"*", "", true},           {"ab", "ab", true},         {"AB", "ab", false},
                 {"*x*", "yyy", false},     {"f*o?", "foobar", false},  {"f*o?", "fooz", true}};
    for (const auto &c : cases) {
        // ZUMatchWildcards returns exactly 1 or 0, whereas ZUCSMatchWildcards returns a length, so
        // for the latter only "greater than zero" can be compared.
        EXPECT_EQ(ZUMatchWildcards(c.pattern, c.text), c.match ? 1 : 0) << c.pattern << " / " << c.text;
        EXPECT_EQ(ZUCSMatchWildcards(c.pattern, c.text) > 0, c.match) << c.pattern << " / " << c.text;
    }
}

TEST_F(UtilString, WildcardMatchLengthsAndSpecialPatterns) {
    EXPECT_EQ(ZUCSMatchWildcards("a?c", "abc"), 3);
    EXPECT_EQ(ZUCSMatchWildcards("a*", "abc"), 1); // the length consumed before a final star
    // A star followed by more pattern counts the text it covers, so all 3 characters are consumed
    // here, in contrast to the final star above.
    EXPECT_EQ(ZUCSMatchWildcards("*c", "abc"), 3);
    EXPECT_EQ(ZUCSMatchWildcards("*", ""), 1);
    // An empty pattern on an empty text consumes nothing, so its 0 cannot be told from a mismatch.
    EXPECT_EQ(ZUCSMatchWildcards("", ""), 0);
    // The two variants disagree on a doubled star: 1 when case counts, 0 when it is ignored.
    EXPECT_EQ(ZUCSMatchWildcards("**", "xyz"), 1);
    EXPECT_EQ(ZUCIMatchWildcards("**", "xyz"), 0);
    EXPECT_GT(ZUCIMatchWildcards("AB*", "abc"), 0);
    EXPECT_EQ(ZUCSMatchWildcards("AB*", "abc"), 0);
    EXPECT_EQ(ZUCSMatchWildcards("a\\*", "a*"), 2); // escaped star is literal
    EXPECT_EQ(ZUCSMatchWildcards("a\\*", "ab"), 0);
    EXPECT_EQ(ZUCSMatchWildcards("a\\?", "ab"), 2); // escaped '?' still matches any one
}

TEST_F(UtilString, BuildListKeepsEmptyPieces) {
    char **list = nullptr;
    // There is one piece more than there are separators, so two commas give three pieces and an
    // empty text gives one empty piece.
    int32_t n = ZUBuildList("a,,b", ',', &list);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(take_list(list, n), (std::vector<std::string>{"a", "", "b"}));
    // take_list has released the old list but could not clear this variable, and ZUBuildList
    // refuses an output that is not null.
    list = nullptr;
    n = ZUBuildList("", ',', &list);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(take_list(list, n), (std::vector<std::string>{""}));
    char *dummy[1] = {nullptr};
    char **used = dummy;
    EXPECT_EQ(ZUBuildList("a", ',', &used), -1); // the out array must be null
}

TEST_F(UtilString, BuildArgsSplitsInPlaceAndIntoCopies) {
    // Quotes group words and are removed, and an open quote runs to the end of the line. A run of
    // spaces between words separates once, but a leading space yields an empty first argument. An
    // empty line gives no arguments.
    struct {
        const char *line;
        std::vector<std::string> args;
    } cases[] = {{"prog \"two words\"  x", {"prog", "two words", "x"}},
                 {" lead", {"", "lead"}},
                 {"one", {"one"}},
                 {"\"open quote", {"open quote"}},
                 {"", {}}};
    for (const auto &c : cases) {
        std::string buf = c.line;
        // Starts at an impossible value, so that the empty line shows that the count is really
        // written.
        int32_t count = -5;
        char **args = nullptr;
        ASSERT_EQ(ZUBuildArgs(buf.data(), &count, &args), 1) << c.line;
        std::vector<std::string> got;
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_GE(args[i], buf.data()); // entries point into the caller's buffer
            got.emplace_back(args[i]);
        }
        EXPECT_EQ(got, c.args) << c.line;
        // Only the array is released, as its entries belong to buf. They become invalid once buf
        // goes away.
        cp_freeA(args);

        // buf has been cut into pieces by the first call, so the copying variant gets a fresh
        // line. Its strings are separate allocations, released by take_list.
        std::string line = c.line;
        char **list = nullptr;
        int32_t n = ZUBuildArgsList(line.data(), &list);
        ASSERT_EQ(n, static_cast<int32_t>(c.args.size())) << c.line;
        EXPECT_EQ(take_list(list, n), c.args);
        EXPECT_EQ(line, c.line); // the caller's line is left as it was
    }
    std::u16string w = u"a \"b c\"";
    int32_t count = 0;
    TBWChar **wargs = nullptr;
    ASSERT_EQ(ZUBuildArgsW(w.data(), &count, &wargs), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::u16string(wargs[1]), u"b c");
    cp_freeW(wargs);
}

TEST_F(UtilString, SearchTextBecomesLowerCaseWordsWithoutConnectives) {
    char **list = nullptr;
    // Connectives are dropped whatever their case, and so is "skip", named in the third argument.
    // The quoted phrase keeps its opening quote and gets '*' in place of the closing one, the same
    // form that ZUFindNextWord is given below as "\"sat on*".
    int16_t n = ZUConvertSearchToList("Red and \"Big Dog\" OR cat* skip", &list, "skip", nullptr);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(take_list(list, n), (std::vector<std::string>{"red", "\"big dog*", "cat*"}));
}

TEST_F(UtilString, FindNextWordFindsWholeWords) {
    const char *text = "the cat sat on the catalogue";
    char *words[] = {const_cast<char *>("cat")};
    int32_t len = 0;
    // A start of -1 searches from the beginning. Passing the position of the last match, as the
    // next call does with 4, continues behind it and does not find the same word again.
    int32_t at = ZUFindNextWord(text, static_cast<int32_t>(std::strlen(text)), -1, words, 1, &len);
    EXPECT_EQ(at, 4);
    EXPECT_EQ(len, 3);
    // "cat" inside "catalogue" is not a whole word.
    at = ZUFindNextWord(text, static_cast<int32_t>(std::strlen(text)), 4, words, 1, &len);
    EXPECT_EQ(at, -1);
    EXPECT_EQ(len, -1);
    char *prefix[] = {const_cast<char *>("cat*")};
    at = ZUFindNextWord(text, static_cast<int32_t>(std::strlen(text)), 4, prefix, 1, &len);
    // The trailing star allows longer words, and the length then covers the whole word:
    // "catalogue" starts at 19 and has 9 characters.
    EXPECT_EQ(at, 19);
    EXPECT_EQ(len, 9);
    char *phrase[] = {const_cast<char *>("\"sat on*")};
    at = ZUFindNextWord(text, static_cast<int32_t>(std::strlen(text)), -1, phrase, 1, &len);
    EXPECT_EQ(at, 8);
    // A start beyond the length is an error and records 107, while a plain miss returns the same
    // -1 but records nothing.
    EXPECT_EQ(ZUFindNextWord(text, 3, 5, words, 1, &len), -1); // start past the length
    EXPECT_EQ(g_messages, std::vector<int32_t>{107});
}

TEST_F(UtilString, WordWrapBreaksAtWhiteSpaceOrHard) {
    // A break goes in front of the white space, so " bbb" keeps its space at the start of the new
    // line. A word longer than the width is cut hard: "abcdefgh" at 5 gives "abcde" and "fgh".
    // Both "\r\n" and "\n" in the input are replaced by the requested line end.
    struct {
        const char *text;
        int16_t width;
        const char *out;
        int16_t lines;
    } cases[] = {{"aaa bbb", 5, "aaa\n bbb", 2},
                 {"abcdefgh", 5, "abcde\nfgh", 2},
                 {"ab\r\ncd\ne", 5, "ab\ncd\ne", 3},
                 {"short", 10, "short", 1},
                 {"abcdefghijkl", 4, "abcd\nefgh\nijkl", 3}};
    for (const auto &c : cases) {
        char *out = nullptr;
        int16_t lines = 0, counted = 0;
        ASSERT_EQ(ZUWordWrap(c.text, c.width, "\n", &out, &lines, 0), 0) << c.text;
        EXPECT_STREQ(out, c.out) << c.text;
        EXPECT_EQ(lines, c.lines) << c.text;
        cp_freeA(out);
        // With a last argument of -1 no text is produced, so line end and output may be null; the
        // count must equal that of the real run.
        ASSERT_EQ(ZUWordWrap(c.text, c.width, nullptr, nullptr, &counted, -1), 0);
        EXPECT_EQ(counted, c.lines) << c.text;
    }
    char *out = nullptr;
    // When text is to be produced, a width of zero and a missing line end are both refused.
    EXPECT_EQ(ZUWordWrap("x", 0, "\n", &out, nullptr, 0), -1);
    EXPECT_EQ(ZUWordWrap("x", 3, nullptr, &out, nullptr, 0), -1);
}

TEST_F(UtilString, WordWrapOfLongTextIsNotLimitedTo16Bits) {
    std::string text(40000, 'x');
    char *out = nullptr;
    int16_t lines = 0;
    ASSERT_EQ(ZUWordWrap(text.c_str(), 100, "\r\n", &out, &lines, 0), 0);
    // 40000 characters at width 100 make 400 lines with 399 breaks between them, each two
    // characters long. The total of 40798 is beyond what a signed 16-bit value can hold.
    EXPECT_EQ(std::strlen(out), 40000u + 399u * 2u);
    EXPECT_EQ(lines, 400);
    cp_freeA(out);
}

// Turns a normal argument list into the va_list that ZUCountVariableArgs expects. The arguments
// must match the format in type and number, since the list carries no type information.
int32_t count_args(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int32_t n = ZUCountVariableArgs(format, ap);
    va_end(ap);
    return n;
}

TEST_F(UtilString, CountVariableArgsCoversTheFormattedLength) {
    // The result is an upper estimate, not the exact length: the length of the format plus 10,
    // plus an amount for each conversion. "%s" with "hello" gives 2 + 10 + 5, and for "%8s" the
    // width 8 counts instead of the 2 characters of "hi". "%%" adds nothing of its own.
    EXPECT_EQ(count_args("plain"), 15);
    EXPECT_EQ(count_args("%s", "hello"), 2 + 10 + 5);
    EXPECT_EQ(count_args("%8s", "hi"), 3 + 10 + 8);
    EXPECT_EQ(count_args("%d %.3f %c", 5, 1.5, 'x'), 10 + 10 + 8 + 9 + 2);
    EXPECT_EQ(count_args("%*d%%", 4, 7), 5 + 10 + 8);
    char buf[256];
    // The real text "key=123456 3.250000" has 19 characters, and the estimate must not fall below
    // that.
    int real = std::snprintf(buf, sizeof buf, "%s=%d %f", "key", 123456, 3.25);
    EXPECT_GE(count_args("%s=%d %f", "key", 123456, 3.25), real);
}

TEST_F(UtilString, UnixToDosInsertsCarriageReturnsBeforeBareLineFeeds) {
    char *buf = static_cast<char *>(zt_malloc(7));
    std::memcpy(buf, "a\nb\r\nc", 7);
    // The length leaves out the terminator. Only the first line feed lacks a carriage return, so 6
    // grows to 7.
    int32_t len = 6;
    // The returned pointer replaces the old one and is the one to release, because the text may
    // have grown.
    buf = ZUUnixToDos(buf, &len);
    EXPECT_EQ(len, 7);
    EXPECT_EQ(std::string(buf, 7), std::string("a\r\nb\r\nc", 7));
    zt_free(buf);

    char *lead = static_cast<char *>(zt_malloc(3));
    // A line feed at the very start has no character before it and must still count as bare, so
    // both get a carriage return and 2 becomes 4.
    std::memcpy(lead, "\n\n", 3);
    len = 2;
    lead = ZUUnixToDos(lead, &len);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(std::string(lead, 4), "\r\n\r\n");
    zt_free(lead);
    int32_t zero = 0;
    char text[] = "x";
    // With length zero the same pointer comes back, which is why an array on the stack can be
    // passed here.
    EXPECT_EQ(ZUUnixToDos(text, &zero), text);
}

TEST_F(UtilString, MemcpyCopiesLargeBlocksInPieces) {
    // 200000 bytes exceed a 16-bit count. The target starts as zeros, so a piece that was not
    // copied would show up as a difference.
    std::vector<unsigned char> src(200000), dst(200000, 0);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 7);
    ZUMemcpy(dst.data(), src.data(), static_cast<int32_t>(src.size()));
    EXPECT_EQ(src, dst);
}

} // namespace
