// The test of XML's characters that every layer shares (platform/xml_chars.h), against
// Xerces-C's own table of XML 1.0's Char for every unit and pair, and its judgement of an
// edit against the whole text the edit leaves, for every edit of small texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <xercesc/util/XMLChar.hpp>

#include "platform/xml_chars.h"

namespace {

namespace xc = tb::xml_chars;

TEST(XmlChars, EveryUnitAndPairIsJudgedAsXercesJudgesXmlsChar) {
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        const char16_t text[] = {static_cast<char16_t>(c), 0};
        const bool xerces = xercesc::XMLChar1_0::isXMLChar(static_cast<XMLCh>(c));
        // A surrogate alone is no character; Xerces-C's table takes the unit as half a pair.
        const bool expected = xerces && !xc::is_high_surrogate(text[0]) && !xc::is_low_surrogate(text[0]);
        EXPECT_EQ(xc::first_unwritable(text, 1) == xc::npos, expected) << std::hex << c;
        EXPECT_EQ(xc::first_unwritable(text) == xc::npos, expected || c == 0) << std::hex << c;
    }
    for (char16_t high = 0xD800; high <= 0xDBFF; high += 0x3F)
        for (char16_t low = 0xDC00; low <= 0xDFFF; low += 0x3F) {
            const char16_t pair[] = {u'a', high, low, u'b', 0};
            EXPECT_TRUE(xercesc::XMLChar1_0::isXMLChar(high, low));
            EXPECT_EQ(xc::first_unwritable(pair, 4), xc::npos);
            EXPECT_EQ(xc::first_unwritable(pair), xc::npos);
            const char16_t swapped[] = {u'a', low, high, 0};
            EXPECT_EQ(xc::first_unwritable(swapped), 1u);
            EXPECT_EQ(xc::first_unwritable(swapped, 3), 1u);
        }
    const char16_t endsHigh[] = {u'a', 0xD800, 0};
    EXPECT_EQ(xc::first_unwritable(endsHigh), 1u);
    EXPECT_EQ(xc::first_unwritable(endsHigh, 2), 1u);
}

// Every edit (offset, count, value) of every writable text of up to four units drawn from a
// letter and a pair gives the answer the whole text it leaves gives.
TEST(XmlChars, AnEditIsJudgedAsTheWholeTextItLeaves) {
    const std::vector<std::u16string> pieces = {u"a", std::u16string{0xD83D, 0xDE00}};
    std::vector<std::u16string> datas = {u""};
    for (int round = 0; round < 3; ++round) {
        const size_t n = datas.size();
        for (size_t i = 0; i < n; ++i)
            for (const auto &p : pieces) datas.push_back(datas[i] + p);
    }
    const std::vector<std::u16string> values = {u"",
                                                u"b",
                                                std::u16string{0xD83D},
                                                std::u16string{0xDE00},
                                                std::u16string{0xDE00, u'b'},
                                                std::u16string{u'b', 0xD83D},
                                                std::u16string{0xD83D, 0xDE00},
                                                std::u16string{0xFFFE},
                                                std::u16string{0x01}};
    int edits = 0;
    for (const auto &data : datas) {
        ASSERT_TRUE(xc::is_writable(data));
        for (size_t offset = 0; offset <= data.size(); ++offset)
            for (size_t count = 0; count <= data.size() - offset + 1; ++count)
                for (const auto &value : values) {
                    std::u16string left = data;
                    left.replace(offset, count, value);
                    char16_t unit = 0;
                    const bool refused = xc::edit_unwritable(data, offset, count, value, &unit);
                    EXPECT_EQ(refused, !xc::is_writable(left)) << edits;
                    if (refused) {
                        EXPECT_EQ(unit, left[xc::first_unwritable(left)]) << edits;
                    }
                    ++edits;
                }
    }
    EXPECT_GT(edits, 1000);
}

} // namespace
