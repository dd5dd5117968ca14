// The layout security test's rules: page strings and their digests (checked against
// Python's hashlib and base64), names in Windows-1252, the overlap tolerance and the
// overlap sweep with the pair rules, as tables of cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "layout/layout_digest.h"

namespace tb::viewer::layout {
namespace {

// Python's MD5 in base64 of the text (the text passes as hex, so any byte is safe).
std::string python_digest(const std::string &bytes) {
    std::string hex;
    static const char *digits = "0123456789abcdef";
    for (unsigned char c : bytes) hex += digits[c >> 4], hex += digits[c & 15];
    const std::string cmd = "python3 -c \"import hashlib,base64,sys;"
                            "sys.stdout.write(base64.b64encode(hashlib.md5(bytes.fromhex('" +
                            hex + "')).digest()).decode())\"";
    std::FILE *p = ::popen(cmd.c_str(), "r");
    if (!p) return "no python";
    char buf[64] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    return std::string(buf, n);
}

// Python's bytes of a UTF-8 text in a code page.
std::string python_encode(const std::string &utf8, const char *codec) {
    std::string hex;
    static const char *digits = "0123456789abcdef";
    for (unsigned char c : utf8) hex += digits[c >> 4], hex += digits[c & 15];
    const std::string cmd = "python3 -c \"import sys;sys.stdout.write(bytes.fromhex('" + hex +
                            "').decode('utf-8').encode('" + codec + "').hex())\"";
    std::FILE *p = ::popen(cmd.c_str(), "r");
    if (!p) return "no python";
    char buf[256] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    std::string out;
    for (size_t i = 0; i + 1 < n; i += 2) out += static_cast<char>(std::stoi(std::string(buf + i, 2), nullptr, 16));
    return out;
}

const NameEncoding kCp1252;

TEST(LayoutDigest, TheKnownPageStringsGiveTheirDigests) {
    struct Case {
        std::vector<DescribedItem> toolbar, form;
        const char *string;
        const char *digest;
    } cases[] = {
        {{}, {}, "<TOOLBAR></TOOLBAR><FORMPANE></FORMPANE>", "S72OTlc7EEffNq5kccluWA=="},
        // Two fields placed anywhere on the form pane: their positions are relative to the
        // pane's origin (the smallest x and y of the described items).
        {{},
         {{"FIELD1", 30, 50, 200, 25}, {"FIELD2", 30, 90, 200, 25}},
         "<TOOLBAR></TOOLBAR><FORMPANE>FIELD1:0:0:200:25:FIELD2:0:40:200:25:</FORMPANE>",
         "zX5sqhtXqt+5PgMWI/2Q1Q=="},
    };
    for (const Case &c : cases) {
        const std::string s = page_string(c.toolbar, c.form, kCp1252);
        EXPECT_EQ(s, c.string);
        EXPECT_EQ(digest_text(s), c.digest);
        EXPECT_EQ(python_digest(s), c.digest) << "hashlib and base64 agree";
        EXPECT_EQ(digest_text(s).size(), 24u);
        EXPECT_TRUE(digest_matches(c.digest, c.toolbar, c.form, kCp1252));
    }
    EXPECT_EQ(page_string({}, {}, kCp1252), kEmptyPageString);
}

TEST(LayoutDigest, MovingEverySignedItemTogetherKeepsTheDigestAndMovingOneDoesNot) {
    const std::vector<DescribedItem> tool{{"SAVE", 4, 2, 60, 20}};
    const std::vector<DescribedItem> form{{"FIELD1", 10, 20, 200, 25}, {"FIELD2", 10, 60, 200, 25}};
    const std::string signedDigest = digest_text(page_string(tool, form, kCp1252));
    std::vector<DescribedItem> both = form;
    for (DescribedItem &i : both) i.x += 7, i.y += 3;
    EXPECT_TRUE(digest_matches(signedDigest, tool, both, kCp1252));
    std::vector<DescribedItem> one = form;
    one[1].x += 7, one[1].y += 3;
    EXPECT_FALSE(digest_matches(signedDigest, tool, one, kCp1252));
    std::vector<DescribedItem> resized = form;
    resized[0].width += 1;
    EXPECT_FALSE(digest_matches(signedDigest, tool, resized, kCp1252));
    // A tool bar item moved alone is not seen: the only item of its pane is the pane's origin.
    std::vector<DescribedItem> toolMoved = tool;
    toolMoved[0].x += 5;
    EXPECT_TRUE(digest_matches(signedDigest, toolMoved, form, kCp1252)) << "one item is its pane's origin";
    EXPECT_FALSE(digest_matches("", tool, form, kCp1252));
}

TEST(LayoutDigest, NamesAreDigestedInWindows1252AndTheUtf8FormIsAccepted) {
    const std::string prenom = "Pr\xc3\xa9nom";
    const std::string cp = python_encode(prenom, "cp1252");
    ASSERT_EQ(cp, "Pr\xe9nom");
    EXPECT_EQ(encode_name(prenom, kCp1252), cp);
    const std::vector<DescribedItem> form{{prenom, 0, 0, 100, 20}};
    const std::string expected = "<TOOLBAR></TOOLBAR><FORMPANE>" + cp + ":0:0:100:20:</FORMPANE>";
    EXPECT_EQ(page_string({}, form, kCp1252), expected);
    EXPECT_EQ(digest_text(page_string({}, form, kCp1252)), python_digest(expected));
    // Recorded from the UTF-8 bytes, the digest still verifies; a third form does not.
    const std::string utf8Digest = python_digest("<TOOLBAR></TOOLBAR><FORMPANE>" + prenom + ":0:0:100:20:</FORMPANE>");
    EXPECT_TRUE(digest_matches(utf8Digest, {}, form, kCp1252));
    EXPECT_TRUE(digest_matches(python_digest(expected), {}, form, kCp1252));
    EXPECT_FALSE(digest_matches(python_digest("x"), {}, form, kCp1252));
    // A name the code page cannot hold stays UTF-8; the code page is a setting.
    EXPECT_EQ(encode_name("\xe5\x90\x8d", kCp1252), "\xe5\x90\x8d");
    EXPECT_EQ(encode_name(prenom, NameEncoding{"ISO-8859-15"}), python_encode(prenom, "iso8859_15"));
    EXPECT_EQ(encode_name(prenom, NameEncoding{""}), prenom);
    EXPECT_EQ(encode_name(prenom, NameEncoding{"NO-SUCH-CODE-PAGE"}), prenom);
}

TEST(LayoutDigest, TheOverlapToleranceCountsOnlyWhenASignatureCoversIt) {
    struct Case {
        OverlapSetting page, form;
        int32_t expect;
    } cases[] = {
        {{}, {}, 2},
        {{"5", true}, {}, 5},
        {{"0", true}, {}, 0},
        {{"abc", true}, {}, 2},        // reads as 0 without being written 0
        {{"-4", true}, {}, 2},
        {{"1000", true}, {}, 10},      // capped
        {{"1000", false}, {}, 2},      // a value no signature covers is ignored
        {{}, {"7", true}, 7},          // the form's when the page has none
        {{"3", true}, {"7", true}, 3}, // the page's first
        {{"3", false}, {"7", true}, 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(valid_overlap(c.page, c.form), c.expect) << c.page.text.value_or("-") << " " << c.form.text.value_or("-");
}

SweepItem item(const char *name, int32_t x, int32_t y, int32_t w, int32_t h, bool signedIt, bool box = false,
               size_t order = 0) {
    return SweepItem{name, x, y, w, h, box, order, {signedIt}};
}

std::vector<std::string> refused(const SweepResult &r) {
    std::vector<std::string> out;
    for (const RefusedPair &p : r.refused) out.push_back(p.first + "/" + p.second);
    return out;
}

// A signed and an unsigned field of a 5.0 form overlapping by n pixels both ways.
TEST(LayoutSweep, TheToleranceDecidesOverlapsOfSignedAndUnsignedFields) {
    struct Case {
        int32_t overlap;
        int32_t tolerance;
        bool passes;
    } cases[] = {
        {2, 2, true},
        {3, 2, false},
        {3, valid_overlap({"1000", false}, {}), false}, // an uncovered 1000 counts as 2
        {3, valid_overlap({"3", true}, {}), true},
        {1, 0, false},
    };
    for (const Case &c : cases) {
        const std::vector<SweepItem> items{item("SIGNED", 0, 0, 100, 20, true, false, 0),
                                           item("OTHER", 100 - c.overlap, 20 - c.overlap, 100, 20, false, false, 1)};
        const SweepResult r = sweep_pane(items, true, c.tolerance);
        EXPECT_TRUE(r.completed);
        EXPECT_EQ(r.passed(), c.passes) << c.overlap << " px with " << c.tolerance;
        if (!c.passes) {
            ASSERT_EQ(refused(r), std::vector<std::string>{"OTHER/SIGNED"});
            EXPECT_EQ(r.refused[0].minOverlap, c.overlap);
        }
    }
}

TEST(LayoutSweep, ThePairRulesOfSignedUnsignedAndBoxes) {
    struct Case {
        const char *what;
        SweepItem first, second; // first starts higher (it is active when second starts)
        bool passes;
    } cases[] = {
        {"both signed", item("A", 0, 0, 50, 50, true), item("B", 10, 10, 50, 50, true, false, 1), true},
        {"both unsigned", item("A", 0, 0, 50, 50, false), item("B", 10, 10, 50, 50, false, false, 1), true},
        {"unsigned field over signed box", item("BOX", 0, 0, 50, 50, true, true), item("F", 10, 10, 20, 20, false, false, 1), true},
        {"signed field over unsigned box", item("BOX", 0, 0, 50, 50, false, true), item("F", 10, 10, 20, 20, true, false, 1), false},
        {"unsigned box after signed box", item("S", 0, 0, 50, 50, true, true, 0), item("U", 10, 10, 50, 50, false, true, 1), true},
        {"unsigned box before signed box", item("S", 0, 0, 50, 50, true, true, 1), item("U", 10, 10, 50, 50, false, true, 0), false},
        {"unsigned box first in sweep, after in list", item("U", 0, 0, 50, 50, false, true, 1), item("S", 10, 10, 50, 50, true, true, 0), true},
        {"unsigned box first in sweep, before in list", item("U", 0, 0, 50, 50, false, true, 0), item("S", 10, 10, 50, 50, true, true, 1), false},
        {"unsigned box over signed field", item("F", 0, 0, 50, 50, true), item("U", 10, 10, 50, 50, false, true, 1), false},
        {"apart", item("A", 0, 0, 50, 50, true), item("B", 60, 0, 50, 50, false, false, 1), true},
    };
    for (const Case &c : cases) {
        const SweepResult r = sweep_pane({c.first, c.second}, true, 0);
        EXPECT_EQ(r.passed(), c.passes) << c.what;
    }
    // With two signatures, a pair one of them refuses is refused.
    SweepItem a = item("A", 0, 0, 50, 50, true), b = item("B", 10, 10, 50, 50, true, false, 1);
    a.signedBy = {true, true};
    b.signedBy = {true, false};
    EXPECT_FALSE(sweep_pane({a, b}, true, 0).passed());
    b.signedBy = {true, true};
    EXPECT_TRUE(sweep_pane({a, b}, true, 0).passed());
}

// Forms older than 5.0: their own extents and event order.
TEST(LayoutSweep, OlderFormsUseTheirOwnExtents) {
    struct Case {
        const char *what;
        SweepItem first, second;
        bool passes;
    } cases[] = {
        {"two one-pixel vertical lines", item("L1", 10, 0, 1, 100, true), item("L2", 10, 0, 1, 100, false, false, 1), true},
        {"a line on the left border of a field", item("F", 10, 10, 100, 20, true), item("L", 10, 0, 1, 100, false, false, 1), true},
        {"a line crossing the field", item("F", 10, 10, 100, 20, true), item("L", 50, 0, 1, 100, false, false, 1), false},
        {"two overlapping fields", item("F", 10, 10, 100, 20, true), item("G", 60, 15, 100, 20, false, false, 1), false},
        {"two fields side by side", item("F", 10, 10, 100, 20, true), item("G", 110, 10, 100, 20, false, false, 1), true},
    };
    for (const Case &c : cases) {
        const SweepResult r = sweep_pane({c.first, c.second}, false, 0);
        EXPECT_TRUE(r.completed) << c.what;
        EXPECT_EQ(r.passed(), c.passes) << c.what;
    }
}

TEST(LayoutSweep, ItemsWithoutAreaAndTooManyItems) {
    EXPECT_TRUE(sweep_pane({item("A", 0, 0, 50, 50, true), item("Z", 10, 10, 0, 0, false, false, 1)}, true, 0).passed());
    EXPECT_TRUE(sweep_pane({}, true, 2).passed());
    std::vector<SweepItem> many(kMaxSweepItems + 1, item("X", 0, 0, 1, 1, false));
    EXPECT_FALSE(sweep_pane(many, true, 2).completed);
}

// 8,000 items on top of each other, every other one signed: each start meets thousands of
// refused pairs, but the sweep keeps the first kMaxRefusedPairs and stops, in either
// order, and the pane's error text names those pairs once.
TEST(LayoutSweep, OverlappingItemsStopAtTheBoundOfRefusals) {
    std::vector<SweepItem> items;
    for (size_t i = 0; i < 8000; ++i)
        items.push_back(item(i % 2 ? "U" : "S", 10, 10, 100, 20, i % 2 == 0, false, i));
    for (bool newOrder : {true, false}) {
        SCOPED_TRACE(newOrder ? "5.0 order" : "older order");
        const SweepResult r = sweep_pane(items, newOrder, 2);
        EXPECT_TRUE(r.completed);
        EXPECT_FALSE(r.passed());
        EXPECT_EQ(r.refused.size(), kMaxRefusedPairs);
        EXPECT_TRUE(r.stopped);
        const std::string text = refused_pairs_text("PAGE1", r);
        EXPECT_EQ(text.rfind(": Overlapping elements: PAGE1.", 0), 0u) << text;
        EXPECT_NE(text.find("stopped after 16 overlapping pairs."), std::string::npos) << text;
        EXPECT_LT(text.size(), 1024u);
    }
    // Under the bound every pair is named and nothing says the sweep stopped.
    const SweepResult one = sweep_pane({item("A", 0, 0, 50, 50, true), item("B", 10, 10, 50, 50, false, false, 1)}, true, 0);
    EXPECT_FALSE(one.stopped);
    EXPECT_EQ(refused_pairs_text("P", one), ": Overlapping elements: P.B - P.A.");
}

// Boxes at the ends of 32 bits: the edges and overlaps are computed without overflow, so
// an overlap far out is found as it is near the origin (the sanitizers watch the sums).
TEST(LayoutSweep, BoxesAtTheEndsOfIntegersSweepSoundly) {
    constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
    struct Case {
        const char *what;
        SweepItem first, second;
        bool passes;
        int64_t overlap;
    } cases[] = {
        {"overlapping at the far corner", item("S", kMax - 100, kMax - 100, kMax, kMax, true),
         item("U", kMax - 50, kMax - 50, kMax, kMax, false, false, 1), false, int64_t{kMax} - 50},
        {"overlapping at the low corner", item("S", kMin, kMin, kMax, kMax, true),
         item("U", kMin + 10, kMin + 10, kMax, kMax, false, false, 1), false, int64_t{kMax} - 10},
        {"apart by a huge gap", item("S", kMin, kMin, 10, 10, true), item("U", kMax - 10, kMin, 10, 10, false, false, 1),
         true, 0},
    };
    for (const Case &c : cases)
        for (bool newOrder : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (newOrder ? " (5.0 order)" : " (older order)"));
            const SweepResult r = sweep_pane({c.first, c.second}, newOrder, kMaxValidOverlap);
            EXPECT_TRUE(r.completed);
            EXPECT_EQ(r.passed(), c.passes);
            if (newOrder && !c.passes) {
                ASSERT_EQ(r.refused.size(), 1u);
                EXPECT_EQ(r.refused[0].minOverlap, c.overlap);
            }
        }
}

} // namespace
} // namespace tb::viewer::layout
