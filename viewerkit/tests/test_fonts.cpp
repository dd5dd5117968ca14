// Fonts: heights at zoom 100, face mapping, the shared list and the platform's faces.
#include <gtest/gtest.h>

#include <QFontInfo>

#include "system.h"
#include "tamberly/legacy_errors.h"
#include "viewerkit/fonts.h"

namespace {

using namespace tb::viewer;

TEST(ViewerFonts, HeightsAreFiveThirdsOfAPixelPerPointRounded) {
    // Ten points give 10 * 5 / 3 = 16.67, rounded to 17, and 8 points give 13.33, rounded to 13.
    // The height is negative, while the entry's font carries the same number as a positive pixel
    // size.
    const std::pair<int, int> cases[] = {{8, -13}, {9, -15}, {10, -17}, {12, -20}, {1, -2}, {72, -120}};
    FontList list;
    for (auto [points, height] : cases) {
        EXPECT_EQ(scaled_height(points, 0, 1, 1), height) << points;
        FontEntry *e = list.get("Arial", points, 400, false, false, "ANSI", 0x6050000);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->font().pixelSize(), -height) << points;
        EXPECT_GT(e->lineHeight(), 0);
        // Each get is paired with a release, otherwise the list would not be empty after the loop.
        list.release(e);
    }
    EXPECT_EQ(list.size(), 0u);
    // The last two arguments are the zoom as numerator and denominator: 16.67 * 3 / 2 = 25.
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
        {"Wingdings", 3, "Wingdings"},
    };
    // Case and a trailing style word do not matter. At size 5 Verdana turns into Small Fonts, but
    // Symbol and Wingdings keep their own face even that small.
    for (const auto &c : cases) EXPECT_EQ(map_font_face(c.face, c.size), c.want) << c.face << " " << c.size;
    // A null face is accepted and counts as fixed pitch.
    EXPECT_TRUE(is_fixed_pitch_face(nullptr));
    EXPECT_TRUE(is_fixed_pitch_face("Monaco"));
    EXPECT_FALSE(is_fixed_pitch_face("Arial"));
}

TEST(ViewerFonts, EqualRequestsShareAnEntryAndFacesResolveThroughTheAliases) {
    FontList list;
    FontEntry *a = list.get("Helvetica", 10, 700, false, false, "ANSI", 0x6050000);
    FontEntry *b = list.get("Arial", 10, 700, false, false, "ANSI", 0x6050000);
    // Helvetica is mapped to Arial before the lookup, so both requests end at the same entry.
    EXPECT_EQ(a, b);
    EXPECT_EQ(list.size(), 1u);
    const std::pair<const char *, const char *> families[] = {
        {"Arial", "Liberation Sans"}, {"Times New Roman", "Liberation Serif"}, {"Courier", "Liberation Mono"},
        {"Symbol", "DejaVu Sans"},    {"Wingdings", "DejaVu Sans"}};
    for (auto [face, family] : families) {
        FontEntry *e = list.get(face, 12, 400, false, false, "ANSI", 0x6050000);
        // QFontInfo tells the family Qt really matched, not the one asked for, so this needs the
        // Liberation and DejaVu fonts to be available.
        EXPECT_EQ(QFontInfo(e->font()).family().toStdString(), family) << face;
        list.release(e);
    }
    // Both pointers are the same entry, but each get took a hold of its own and needs its own
    // release.
    list.release(a);
    list.release(b);
    EXPECT_EQ(list.size(), 0u);
    // An unknown code page registers 3543 and falls back to ANSI.
    ZEClearError(0);
    FontEntry *c = list.get("Arial", 10, 400, false, false, "no-such-charset", 0x6050000);
    EXPECT_EQ(c->codePage(), "ANSI");
    // ZEIsError answers 0 when an error is registered.
    EXPECT_EQ(ZEIsError(), 0);
    ZEClearError(0);
    list.release(c);
}

} // namespace
