// A wrapped text read back on one line: breaks at blanks become one blank, a word the wrap
// cut at the width is joined whole.
#include <gtest/gtest.h>

#include <string>

#include "platform/ascii.h"

namespace {

using tb::platform::unwrapped_line;

TEST(UnwrappedLine, JoinsWhatTheWrapCutAndSpacesWhatItBrokeAtABlank) {
    // A path of 58 characters after a sentence, wrapped at 50 columns: the wrap breaks at the
    // blank before the path, then cuts the path after its 50th character.
    const std::string path = "/tmp/ztsuite/viewer_screen_reader_2gs3okxa/malformed.xfdl";
    const std::string first = path.substr(0, 50), rest = path.substr(50);
    ASSERT_EQ(first.size(), 50u);
    struct Case {
        const char *what;
        std::string wrapped;
        size_t width;
        std::string expected;
    };
    const Case cases[] = {
        {"a cut path after a break at a blank", "Unable to load form.\r\n" + first + "\r\n" + rest + ": Fatal Error",
         50, "Unable to load form. " + path + ": Fatal Error"},
        {"breaks at blanks", "one two\r\nthree\r\nfour", 50, "one two three four"},
        {"line feeds alone", "one two\nthree", 50, "one two three"},
        {"a full line with a blank was broken at a blank",
         std::string(24, 'a') + " " + std::string(25, 'b') + "\r\nnext", 50,
         std::string(24, 'a') + " " + std::string(25, 'b') + " next"},
        {"a full line with a tab", std::string(49, 'a') + "\t\r\nnext", 50, std::string(49, 'a') + " next"},
        {"a shorter line without blanks", std::string(49, 'a') + "\r\nnext", 50, std::string(49, 'a') + " next"},
        {"a word cut twice", std::string(50, 'a') + "\r\n" + std::string(50, 'b') + "\r\ncc", 50,
         std::string(50, 'a') + std::string(50, 'b') + "cc"},
        {"no width known", first + "\r\n" + rest, 0, first + " " + rest},
        {"a break at the end", "one\r\n", 50, "one"},
        {"empty", "", 50, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(unwrapped_line(c.wrapped, c.width), c.expected) << c.what;
}

} // namespace
