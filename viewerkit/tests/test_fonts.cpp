// Fonts: heights at zoom 100, face mapping, the shared list and the platform's faces.
#include <gtest/gtest.h>

#include <QFontInfo>

#include "system.h"
#include "tamberly/legacy_errors.h"
#include "viewerkit/fonts.h"

namespace {

using namespace tb::viewer;

TEST(ViewerFonts, HeightsAreFiveThirdsOfAPixelPerPointRounded) {
    const std::pair<int, int> cases[] = {{8, -13}, {9, -15}, {10, -17}, {12, -20}, {1, -2}, {72, -120}};
    FontList list;
    for (auto [points, height] : cases) {
        EXPECT_EQ(scaled_height(points, 0, 1, 1), height) << points;
        FontEntry *e = list.get("Arial", points, 400, false, false, "ANSI", 0x6050000);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->font().pixelSize(), -height) << points;
        EXPECT_GT(e->lineHeight(), 0);
        list.release(e);
    }
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(scaled_height(10, 0, 3, 2), -25);  // zoom 150 %
    EXPECT_EQ(scaled_height(10, 2, 1, 1), -15);  // an offset shrinks the font
}

TEST(ViewerFonts, FacesMapAndPitch) {
    const struct {
        const char *face;
        int size;
        const char *want;
    } cases[] = {
        {"Courier", 10, "Courier New"},   {"HELVETICA Bold", 10, "Arial"}, {"Times-Roman", 10, "Times New Roman"},
        {"roman", 10, "Times New Roman"}, {"Palatino", 10, "Times New Roman"}, {"Verdana", 10, "Verdana"},
        {"Verdana", 5, "Small Fonts"},    {"Courier", -4, "Courier New"},  {"Symbol", 5, "Symbol"},
        {"Wingdings", 3, "Wingdings"},    {"Times", 4, "Small Fonts"},     {"Wingdings", 4, "Wingdings"},
    };
    for (const auto &c : cases) EXPECT_EQ(map_font_face(c.face, c.size), c.want) << c.face << " " << c.size;
    EXPECT_TRUE(is_fixed_pitch_face(nullptr));
    EXPECT_TRUE(is_fixed_pitch_face("Monaco"));
    EXPECT_FALSE(is_fixed_pitch_face("Arial"));
}

TEST(ViewerFonts, EqualRequestsShareAnEntryAndFacesResolveThroughTheAliases) {
    FontList list;
    FontEntry *a = list.get("Helvetica", 10, 700, false, false, "ANSI", 0x6050000);
    FontEntry *b = list.get("Arial", 10, 700, false, false, "ANSI", 0x6050000);
    EXPECT_EQ(a, b);
    EXPECT_EQ(list.size(), 1u);
    const std::pair<const char *, const char *> families[] = {
        {"Arial", "Liberation Sans"}, {"Times New Roman", "Liberation Serif"}, {"Courier", "Liberation Mono"},
        {"Symbol", "DejaVu Sans"},    {"Wingdings", "DejaVu Sans"}};
    for (auto [face, family] : families) {
        FontEntry *e = list.get(face, 12, 400, false, false, "ANSI", 0x6050000);
        EXPECT_EQ(QFontInfo(e->font()).family().toStdString(), family) << face;
        list.release(e);
    }
    list.release(a);
    list.release(b);
    EXPECT_EQ(list.size(), 0u);
    // An unknown code page registers 3543 and falls back to ANSI.
    ZEClearError(0);
    FontEntry *c = list.get("Arial", 10, 400, false, false, "no-such-charset", 0x6050000);
    EXPECT_EQ(c->codePage(), "ANSI");
    EXPECT_EQ(ZEIsError(), 0);
    ZEClearError(0);
    list.release(c);
}

} // namespace

namespace {

using namespace tb::viewer;

TEST(ViewerFonts, MeasurementsFollowTheLineRules) {
    FontList list;
    FontEntry *e = list.get("Courier", 10, 400, false, false, "ANSI", 0x6050000);
    const int32_t line = e->lineHeight(), text = e->textHeight();
    int32_t w = 0, h = 0;
    EXPECT_EQ(e->measureText("ab\nabcd\r", &w, &h, false), line);
    EXPECT_EQ(h, 2 * line);
    int32_t w4 = 0;
    e->measureText("abcd", &w4, nullptr, false);
    EXPECT_EQ(w, w4); // the widest line, its carriage return left out
    EXPECT_EQ(e->measureText("a\nb\nc", nullptr, &h, true, 3), text);
    EXPECT_EQ(h, 3 * text + 2 * 3);
    e->measureText("a\nb", nullptr, &h, false, -1000); // a spacing takes at most a line
    EXPECT_EQ(h, 2 * line - line);
    int32_t lw = 0, lh = 0;
    e->measureLabel("abcd", false, &lw, &lh);
    EXPECT_EQ(std::make_pair(lw, lh), std::make_pair(w4 + 2, line + 2));
    e->measureLabel("abcd", true, &lw, &lh);
    EXPECT_EQ(std::make_pair(lw, lh), std::make_pair(w4 + 4, line + 4));
    e->measureLabel("", true, &lw, &lh);
    EXPECT_EQ(std::make_pair(lw, lh), std::make_pair(0, 0));
    e->measureCells(10, 3, &w, &h, false, 2);
    EXPECT_EQ(w, 10 * e->averageCharWidth());
    EXPECT_EQ(h, line + (line + 2) * 2);
    EXPECT_EQ(e->charFormat().fontPointSize(), 10.0);
    EXPECT_EQ(e->charFormat(240).fontPointSize(), 5.0);
    EXPECT_TRUE(e->charFormat().fontFixedPitch());
    list.release(e);
}

TEST(ViewerFonts, CharacterSetsByFormVersion) {
    FontList list;
    FontEntry *six = list.get("Arial", 10, 400, false, false, "iso-8859-2", 0x6000000);
    EXPECT_NE(six->charset(), 0);
    EXPECT_EQ(six->codePage(), "iso-8859-2");
    FontEntry *five = list.get("Arial", 10, 400, false, false, "ANSI", 0x5000000);
    EXPECT_EQ(five->charset(), 0);
    FontEntry *symbol = list.get("Symbol", 10, 400, false, false, "ANSI", 0x5000000);
    EXPECT_EQ(symbol->charset(), 2);
    FontEntry *cg = list.get("CG Times Bold", 10, 400, false, false, "ANSI", 0x5000000);
    EXPECT_EQ(cg->charset(), 238);
    for (FontEntry *x : {six, five, symbol, cg}) list.release(x);
    EXPECT_EQ(list.size(), 0u);
}

} // namespace
