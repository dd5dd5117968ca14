// The wildcard matchers of the system share one method (platform/wildcard.h) and keep their
// own rules: the utilities' ZUCSMatchWildcards / ZUCIMatchWildcards count the matched
// length and let "\?" match any character; the error manager's prefix patterns ignore
// case and need only cover the start of a text; the registry's criteria, the error
// handlers' match strings and the binder's keys match the whole text exactly.
// Patterns with many stars once took exponential time; the long cases below count the
// turns of the shared matcher and hold each call to pattern length x text length.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "errors/err_internal.h"
#include "platform/wildcard.h"
#include "registry/registry.h"
#include "util/util_string.h"

namespace {

using namespace tb::core;

std::u16string W(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// Every whole-text, case-sensitive matcher of the system, as a truth value.
bool exact_matchers_agree(const std::string &pattern, const std::string &text, bool *result) {
    const bool binder = tb::platform::whole_text_match<char16_t>(W(pattern), W(text));
    const bool registry = match_wildcards(W(pattern).c_str(), W(text).c_str());
    const bool handlers = err::match_wildcards(pattern.c_str(), text.c_str());
    *result = binder;
    return binder == registry && registry == handlers;
}

TEST(Wildcards, EachMatcherKeepsItsRules) {
    struct Case {
        const char *pattern, *text;
        int32_t cs, ci; // ZUCSMatchWildcards, ZUCIMatchWildcards
        int32_t prefix; // the error manager's case-blind prefix length, -1 for none
        bool exact;     // the whole-text case-sensitive matchers
    } cases[] = {
        {"abc", "abc", 3, 3, 3, true},
        {"ABC", "abc", 0, 3, 3, false},
        {"ab", "abc", 0, 0, 2, false},           // only a prefix
        {"a*", "abc", 1, 1, 1, true},            // the length before a final star
        {"*c", "abc", 3, 3, 3, true},
        {"a*c*", "abcabc", 3, 3, 3, true},       // each star as short as it can be
        {"*b?", "abxbyby", 7, 7, 3, true},       // a prefix ends at the first fit
        {"a?c", "ac", 0, 0, -1, false},
        {"a\\?", "ab", 2, 2, -1, false},         // "\?": any one character only for the utilities
        {"a\\?", "a?", 2, 2, 2, true},
        {"a\\*", "a*", 2, 2, 2, true},           // an escaped star is a star
        {"a\\*", "abc", 0, 0, -1, false},
        {"a\\", "a\\", 2, 2, 2, true},           // a final backslash stands for itself
        {"", "", 0, 0, 0, true},                 // matches, but the utilities count 0
        {"", "x", 0, 0, 0, false},
        {"*", "", 1, 1, 0, true},                // a single star matches every text with 1
        {"**", "xyz", 1, 0, 0, true},            // more stars: 0 characters consumed in CI
        {"*x*", "yyy", 0, 0, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        EXPECT_EQ(ZUCSMatchWildcards(c.pattern, c.text), c.cs);
        EXPECT_EQ(ZUCIMatchWildcards(c.pattern, c.text), c.ci);
        EXPECT_EQ(ZUMatchWildcards(c.pattern, c.text), c.cs > 0 ? 1 : 0);
        EXPECT_EQ(err::match_prefix_ci(c.pattern, c.text), c.prefix);
        bool exact = false;
        EXPECT_TRUE(exact_matchers_agree(c.pattern, c.text, &exact));
        EXPECT_EQ(exact, c.exact);
    }
}

// Each matcher, run on the long cases, goes through the shared matcher and takes no more
// turns than (pattern length + 1) x (text length + 1): an exponential matcher would take
// millions, one of its own none.
TEST(Wildcards, ManyStarsTakeBoundedWork) {
    std::string stars;
    for (int i = 0; i < 12; ++i) stars += "a*";
    const std::string pattern = stars + "b";
    const std::string letters(40, 'a'), upper(40, 'A');
    const size_t bound = (pattern.size() + 1) * (letters.size() + 2);
    const std::u16string wp = W(pattern), wt = W(letters);
    const struct {
        const char *name;
        std::function<void()> run;
    } matchers[] = {
        {"ZUCSMatchWildcards", [&] { ZUCSMatchWildcards(pattern.c_str(), letters.c_str()); }},
        {"ZUCIMatchWildcards", [&] { ZUCIMatchWildcards(pattern.c_str(), upper.c_str()); }},
        {"ZUMatchWildcards", [&] { ZUMatchWildcards(pattern.c_str(), letters.c_str()); }},
        {"prefix patterns", [&] { err::match_prefix_ci(pattern.c_str(), upper.c_str()); }},
        {"binder keys", [&] { tb::platform::whole_text_match<char16_t>(wp, wt); }},
        {"registry criteria", [&] { match_wildcards(wp.c_str(), wt.c_str()); }},
        {"handler match strings", [&] { err::match_wildcards(pattern.c_str(), letters.c_str()); }},
    };
    for (const auto &m : matchers) {
        tb::platform::wildcard_match_steps = 0;
        m.run();
        EXPECT_GT(tb::platform::wildcard_match_steps, 0u) << m.name << " does not use the shared matcher";
        EXPECT_LE(tb::platform::wildcard_match_steps, bound) << m.name;
    }
    // A search word over a long word: the word is matched as it is and with a star added.
    char word[] = "*a*a*a*ab";
    char *words[] = {word};
    const std::string text(800, 'a');
    int32_t length = 0;
    tb::platform::wildcard_match_steps = 0;
    EXPECT_EQ(ZUFindNextWord(text.c_str(), static_cast<int32_t>(text.size()), -1, words, 1, &length), -1);
    EXPECT_GT(tb::platform::wildcard_match_steps, 0u);
    EXPECT_LE(tb::platform::wildcard_match_steps, 2 * (sizeof word + 1) * (text.size() + 2));
}

TEST(Wildcards, ManyStarsAgainstALongTextStayFast) {
    std::string stars;
    for (int i = 0; i < 12; ++i) stars += "a*";
    const std::string pattern = stars + "b";
    const std::string letters(40, 'a');
    const std::string upper(40, 'A');

    EXPECT_EQ(ZUCSMatchWildcards(pattern.c_str(), letters.c_str()), 0);
    EXPECT_EQ(ZUCIMatchWildcards(pattern.c_str(), upper.c_str()), 0);
    EXPECT_EQ(ZUMatchWildcards(pattern.c_str(), letters.c_str()), 0);
    EXPECT_EQ(err::match_prefix_ci(pattern.c_str(), upper.c_str()), -1);
    bool exact = true;
    EXPECT_TRUE(exact_matchers_agree(pattern, letters, &exact));
    EXPECT_FALSE(exact);

    // With the 'b' at the end all of them match, over the whole text.
    EXPECT_EQ(ZUCSMatchWildcards(pattern.c_str(), (letters + "b").c_str()), 41);
    EXPECT_EQ(ZUCIMatchWildcards(pattern.c_str(), (upper + "B").c_str()), 41);
    EXPECT_EQ(err::match_prefix_ci(pattern.c_str(), (upper + "Bcd").c_str()), 41);
    EXPECT_TRUE(exact_matchers_agree(pattern, letters + "b", &exact));
    EXPECT_TRUE(exact);
}

// A search word of nine characters over a word of 800 letters.
TEST(Wildcards, SearchOverALongWordStaysFast) {
    char word[] = "*a*a*a*ab";
    char *words[] = {word};
    std::string text(800, 'a');
    int32_t length = 0;
    EXPECT_EQ(ZUFindNextWord(text.c_str(), static_cast<int32_t>(text.size()), -1, words, 1, &length), -1);
    EXPECT_EQ(length, -1);
    text += "b and more";
    EXPECT_EQ(ZUFindNextWord(text.c_str(), static_cast<int32_t>(text.size()), -1, words, 1, &length), 0);
    EXPECT_EQ(length, 801);
}

} // namespace
