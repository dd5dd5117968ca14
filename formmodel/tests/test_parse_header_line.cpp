// The header line of content-encoded form data: where the line is, where the encoded
// bytes begin, and when there is no header line at all.
#include <gtest/gtest.h>

#include <string>

#include "translator/header_line.h"

using namespace tb::formmodel;

namespace {

// Checks how the scanner skips leading padding, finds the first line and reports where the encoded
// bytes begin. The table runs each input through scan and then, when a line was found, through
// text_of, so that the decoded text and the raw byte range are both compared with the expected
// line. The atEnd flag tells the scanner whether the data stops there or more may follow, which
// matters when no line end is in sight.
HeaderScan scan(const std::string &data, bool atEnd = true) {
    return scan_header_line(reinterpret_cast<const unsigned char *>(data.data()), data.size(), atEnd);
}

// Narrowing each UTF-16 unit to a char loses nothing here, because the header texts in these tests
// are ASCII.
std::string text_of(const std::string &data, const HeaderScan &s) {
    std::u16string t = header_text(reinterpret_cast<const unsigned char *>(data.data()), s);
    return std::string(t.begin(), t.end());
}

TEST(HeaderLine, FindsTheLineAndTheStartOfTheEncodedBytes) {
    const std::string header = "application/vnd.xfdl; content-encoding=\"base64-gzip\"\n";
    // The limit counts the line end but not the padding: kHeaderLineMax - 1 letters plus "\n" just
    // fit, one more letter does not, and 300 blanks before a header do no harm. In "  \r\n" the
    // carriage return is skipped as padding too, so the line found is "\n" alone.
    struct Case {
        const char *what;
        std::string data;
        bool atEnd;
        HeaderKind kind;
        std::string line; // the line's text with its line end
    } cases[] = {
        {"plain", header + "H4sIAAAA", true, HeaderKind::kLine, header},
        {"CRLF line end kept", "text/xml; content-encoding=base64\r\nQUJD", true, HeaderKind::kLine,
         "text/xml; content-encoding=base64\r\n"},
        {"leading blanks are padding", "   \t" + header + "x", true, HeaderKind::kLine, header},
        {"padding longer than a line", std::string(300, ' ') + header, true, HeaderKind::kLine, header},
        {"an empty first line", "\n" + header, true, HeaderKind::kLine, "\n"},
        {"a blank first line", "  \r\n" + header, true, HeaderKind::kLine, "\n"},
        {"last line without line end", "text/xml; content-encoding=base64", true, HeaderKind::kLine,
         "text/xml; content-encoding=base64"},
        {"longest line", std::string(kHeaderLineMax - 1, 'a') + "\nrest", true, HeaderKind::kLine,
         std::string(kHeaderLineMax - 1, 'a') + "\n"},
        {"one byte too long", std::string(kHeaderLineMax, 'a') + "\nrest", true, HeaderKind::kTooLong, ""},
        {"a form with no line end in reach", "<?xml version=\"1.0\"?>" + std::string(400, ' ') + "<XFDL/>",
         false, HeaderKind::kTooLong, ""},
        {"only padding, more to come", std::string(100, ' '), false, HeaderKind::kTooLong, ""},
        {"padding beyond the limit", std::string(kHeaderPaddingMax + 1, ' ') + header, true,
         HeaderKind::kTooLong, ""},
        {"nothing", "", true, HeaderKind::kNone, ""},
        {"white space alone", "  \t ", true, HeaderKind::kNone, ""},
    };
    for (const Case &c : cases) {
        HeaderScan s = scan(c.data, c.atEnd);
        EXPECT_EQ(s.kind, c.kind) << c.what;
        // The begin and end offsets are checked only when a line was found.
        if (c.kind != HeaderKind::kLine) continue;
        EXPECT_EQ(text_of(c.data, s), c.line) << c.what;
        // The encoded bytes follow the line directly.
        EXPECT_EQ(c.data.substr(s.begin, s.end - s.begin), c.line) << c.what;
        EXPECT_LE(s.end - s.begin, kHeaderLineMax) << c.what;
    }
}

TEST(HeaderLine, ShortDataThatIsNotAtItsEndIsJudgedOnWhatWasRead) {
    // A reader hands over at most the scan size; a line end within it settles the line.
    std::string data = "text/xml; content-encoding=base64\n" + std::string(kHeaderScanBytes, 'Q');
    // The data is longer than the scan size by the length of its header, so the cut drops only
    // trailing filler.
    HeaderScan s = scan(data.substr(0, kHeaderScanBytes), false);
    ASSERT_EQ(s.kind, HeaderKind::kLine);
    // The header has 33 characters and a line end, so end is 34, one past the line end and the
    // offset of the first encoded byte.
    EXPECT_EQ(s.end, 34u);
}

} // namespace
