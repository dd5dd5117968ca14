// Colour names through the core's lookup, which reads the bundles' colour table 1110;
// colours of options and the page's colour table.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "LocalizationManager.h"
#include "system.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_images.h"
#include "tamberly/legacy_objects.h"
#include "viewerkit/colours.h"

namespace {

using namespace tb::viewer;

// Checks colour lookup by name against the bundle's own table, the reading of colours from option
// arguments, and the weights, limits and brushes of the page's palette. The helper here reads the
// table's little-endian numbers byte by byte, so they need no alignment.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

TEST(ViewerColours, EveryColourOfTheBundleTableIsFoundWithItsValue) {
    uint8_t *data = nullptr;
    int32_t size = 0;
    ASSERT_EQ(LocalizationManager_GetResource("en", 1110, 0, &data, &size), 0);
    ASSERT_TRUE(data);
    // The table as the manager hands it out: the count, then the entries.
    ASSERT_GE(size, 4);
    // Each entry is a length, the name's bytes and a value. The length counts one byte after the
    // name, which is dropped: "red" would have length 4 and take 4 + 4 + 4 = 12 bytes. The bounds
    // are checked before each read.
    const uint8_t *p = data, *end = data + size;
    const uint32_t count = le32(p);
    p += 4;
    ASSERT_GT(count, 700u);
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_LE(p + 4, end);
        const uint32_t length = le32(p);
        p += 4;
        ASSERT_LE(p + length + 4, end);
        std::string name(reinterpret_cast<const char *>(p), length - 1);
        p += length;
        const uint32_t value = le32(p);
        p += 4;
        std::string upper = name;
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Each name is looked up as written and in capitals, so the lookup must not depend on
        // case.
        for (const std::string &n : {name, upper}) {
            uint8_t r = 0, g = 0, b = 0;
            ASSERT_EQ(ZURGBFind(n.c_str(), &r, &g, &b), 0) << n;
            // The table holds red in the high byte: 255, 0, 0 compares as 0xFF0000.
            EXPECT_EQ(static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b, value) << n;
        }
    }
    zt_free(data);
    // The names the core's own list had beyond the bundles' are gone with it.
    uint8_t r, g, b;
    EXPECT_NE(ZURGBFind("darkgrey", &r, &g, &b), 0);
}

TEST(ViewerColours, OptionArguments) {
    // An unlikely colour as the default, so that 1, 2, 3 in a result shows that the arguments were
    // turned down. The cases with an empty argument expect white or black instead, and the option
    // that is not a colour option expects white even for "red".
    const Colour def = [] {
        Colour c;
        c.set(1, 2, 3, false);
        return c;
    }();
    struct Case {
        const char *what;
        int32_t code;
        std::vector<std::string> args;
        uint8_t r, g, b;
        bool transparent;
    } cases[] = {
        {"three numbers", option::kBgColor, {"255", "0", "0"}, 255, 0, 0, false},
        {"commas are no colour", option::kBgColor, {"255,0,0"}, 1, 2, 3, false},
        {"a name", option::kBgColor, {"Navy"}, 0, 0, 128, false},
        {"Transparent is a name", option::kBgColor, {"Transparent"}, 1, 2, 3, false},
        {"transparent text", option::kFontColor, {"transparent"}, 0, 0, 0, true},
        {"empty background", option::kLabelBgColor, {""}, 255, 255, 255, false},
        {"empty text colour", option::kPrintFontColor, {""}, 0, 0, 0, false},
        {"another option", 16386, {"red"}, 255, 255, 255, false},
    };
    for (const Case &c : cases) {
        Colour got = Colour::from_arguments(c.code, c.args, def);
        EXPECT_EQ(std::make_tuple(got.red, got.green, got.blue, got.transparent),
                  std::make_tuple(c.r, c.g, c.b, c.transparent))
            << c.what;
    }
    Colour red;
    red.set(255, 0, 0, false);
    EXPECT_EQ(red.colorref(), 0x0000FFu);
    Colour clear;
    clear.set(0x10, 0x20, 0x30, true);
    // colorref puts red in the low byte and blue in the third, the reverse of the table's values;
    // a transparent colour has 0xFE on top.
    EXPECT_EQ(clear.colorref(), 0xFE302010u);
    EXPECT_TRUE(Colour::is_valid_colour({"transparent"}));
    EXPECT_FALSE(Colour::is_valid_colour({""}));
    EXPECT_FALSE(Colour::is_valid_colour({"no such colour"}));
}

TEST(ViewerColours, PaletteWeights) {
    FormPalette p;
    // The weight stops at 16000 however often a colour is added.
    for (int i = 0; i < 20000; ++i) p.add(0x123456, 1);
    EXPECT_EQ(p.weight_of(0x123456), 16000);
    // Negative weights stop at -999, and the next positive one replaces them: adding 1 gives 1,
    // not -998.
    p.add(0x000001, -1000);
    p.add(0x000001, -1000);
    EXPECT_EQ(p.weight_of(0x000001), -999);
    p.add(0x000001, 1);
    EXPECT_EQ(p.weight_of(0x000001), 1);
    p.add(0xFE000000u, 0);
    p.add(0xFE112233u, 1);
    EXPECT_EQ(p.size(), 3u); // every transparent colour shares one entry
    EXPECT_EQ(p.find(0xFEFFFFFFu), p.find(0xFE000000u));
    // The second call has nothing new to do and says so.
    EXPECT_TRUE(p.rebuild());
    EXPECT_FALSE(p.rebuild());
    EXPECT_GE(p.find(0x123456), 0); // found again once sorted by colour
    EXPECT_EQ(p.brush(0xFE000000u).style(), Qt::NoBrush);
    // The key is in colorref order, so 0x123456 has red 0x56 and blue 0x12.
    EXPECT_EQ(p.brush(0x123456).color(), QColor(0x56, 0x34, 0x12));
    EXPECT_EQ(p.brush(0x777777).color(), QColor(255, 255, 255)); // unknown: the window colour
    FormPalette full;
    // 6000 different colours overfill the palette; its size stays at one more than kMaxEntries.
    for (uint32_t c = 0; c < 6000; ++c) full.add(c, 1);
    EXPECT_EQ(full.size(), FormPalette::kMaxEntries + 1);
}

} // namespace
