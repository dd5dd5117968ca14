// The text utilities: URL decoding compared with Python's urllib.parse on the same
// inputs, the malformed escapes that are dropped, bundle texts, the list clean-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api_fixture.h"
#include "tamberly/legacy_errors.h"
#include "text/text_utils.h"

namespace tb::urlagent {
namespace {

// Writes each byte as two lower-case digits, the form Python's hex() prints: 0xe2 gives d[14] and
// d[2], "e2". The loop variable is unsigned because a signed char of 0x80 or more would shift to a
// negative index.
std::string hex_of(const std::string &s) {
    static const char *d = "0123456789abcdef";
    std::string r;
    for (unsigned char c : s) {
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}

// Well-formed inputs: the answer of urllib.parse.unquote_to_bytes after "+" becomes a
// space (the form encoding), as hexadecimal bytes.
TEST(AgentUrlDecoding, MatchesPythonOnWellFormedInput) {
    const char *cases[] = {
        "plain",      "a+b+c",          "%41%42%43",     "%2f%2F",        "%e2%82%ac+euro", "%00x",
        "100%25",     "name%3Dvalue%26x", "%C3%A9t%C3%A9", "%7e%7E~",       "",               "++",
        "%ff%fe%FD",  "a%20b%09c",
    };
    std::vector<std::string> argv = {"python3", "-c",
                                     "import sys,urllib.parse\n"
                                     "for a in sys.argv[1:]:\n"
                                     "    print(urllib.parse.unquote_to_bytes(a.replace('+',' ')).hex())"};
    // One Python process answers for the whole table, one argument and one output line per case.
    for (const char *input : cases) argv.push_back(input);
    int status = -1;
    const std::string answers = testing::run_capture(argv, &status);
    ASSERT_EQ(status, 0) << "python3 is needed for this test";
    size_t at = 0;
    // The lines are read back in the order of the cases. The empty input has an empty line, so end
    // equals at there and the expected text is "".
    for (const char *input : cases) {
        const size_t end = answers.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "no answer for " << input;
        const std::string expected = answers.substr(at, end - at);
        at = end + 1;
        const std::optional<std::string> got = SarvekURLConvertFromURLEncoding(input);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(hex_of(*got), expected) << input;
    }
}

// A "%" without two hexadecimal digits goes with the characters examined after it.
TEST(AgentUrlDecoding, DropsMalformedEscapes) {
    // In "%4z1" both "4" and "z" are examined and dropped with the "%", leaving "1". In "%zz" the
    // first "z" already fails, so the second stays. In "%%41" the second "%" is the failing
    // character, so "41" stays as plain text.
    struct Case {
        const char *input, *output;
    } cases[] = {
        {"abc%", "abc"}, {"abc%4", "abc"}, {"%zz", "z"}, {"%4z1", "1"}, {"x%g", "x"}, {"%%41", "41"}, {"%41%", "A"},
    };
    for (const Case &c : cases) {
        const std::optional<std::string> got = SarvekURLConvertFromURLEncoding(c.input);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.output) << c.input;
    }
    ZEClearError(0);
    EXPECT_FALSE(SarvekURLConvertFromURLEncoding(nullptr).has_value());
    // ZEIsError returns 0 while an error is recorded and nonzero when there is none, so this line
    // expects an error from the null input.
    EXPECT_EQ(ZEIsError(), 0);
    ZEClearError(0);
}

TEST(AgentBundleText, FreshStringPerCallAndErrorWhenMissing) {
    ZEClearError(0);
    const std::string a = GetResString(7193);
    const std::string b = GetResString(7211);
    EXPECT_EQ(a, "An error has occurred");
    EXPECT_EQ(b, "Version Information");
    EXPECT_NE(ZEIsError(), 0);
    // An id without a text gives an empty string and records an error; the two calls above must
    // leave none.
    EXPECT_EQ(GetResString(4000000000u), "");
    EXPECT_EQ(ZEIsError(), 0);
    ZEClearError(0);
}

TEST(AgentListCleanUps, SemicolonsAndWhitespace) {
    // Both functions edit the text in place, so the inputs are writable arrays and not pointers to
    // literals.
    char list[] = "a@x.org;b@y.org;c@z.org";
    SarvekURLSemicolonsToCommas(list);
    EXPECT_STREQ(list, "a@x.org,b@y.org,c@z.org");
    char spaced[] = " one\ttwo \r\nthree\v\ffour ";
    SarvekURLStripWhitespace(spaced);
    EXPECT_STREQ(spaced, "onetwothreefour");
    // Null is accepted by both; the test passes if the calls return.
    SarvekURLSemicolonsToCommas(nullptr);
    SarvekURLStripWhitespace(nullptr);
}

} // namespace
} // namespace tb::urlagent
