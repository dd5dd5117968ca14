// Item measurement and itemlocation arithmetic, as tables of cases.
#include <gtest/gtest.h>

#include <map>

#include "items/placement.h"

namespace tb::viewer {
namespace {

// Fixed-width metrics: every character 7 pixels, every line 10 (spacing added between).
class FixedFont : public TextMeasure {
  public:
    // The bool is ignored, so bold or not makes no difference to the numbers. Lines are newlines
    // plus one, so an empty text is 0 wide but still 10 high, and "ab\nc" with spacing 2 is 14 x
    // 22.
    void text(const std::string &t, bool, int32_t spacing, int32_t *w, int32_t *h) const override {
        int32_t lines = 1, longest = 0, cur = 0;
        for (char c : t) {
            // The longest run is updated at every character, so the last line counts without a
            // closing newline.
            if (c == '\n') ++lines, cur = 0;
            else longest = std::max(longest, ++cur);
        }
        *w = longest * 7;
        *h = lines * 10 + (lines - 1) * spacing;
    }
    // Gives the same height as text() for the same number of lines: 2 lines with spacing 3 are 23
    // both ways. Fewer than one line still measures 10. The products are plain int32_t, so counts
    // must be bounded before they get here.
    void cells(int32_t chars, int32_t lines, int32_t spacing, int32_t *w, int32_t *h) const override {
        *w = chars * 7;
        *h = lines < 1 ? 10 : 10 + (lines - 1) * (10 + spacing);
    }
    int32_t lineHeight() const override { return 10; }
    int32_t averageCharWidth() const override { return 7; }
};

// The entries of a case are applied in order to one placement, and expect is the state after the
// last of them.
struct LocationCase {
    const char *what;
    std::vector<LocationEntry> entries;
    Placement expect;
};

// Absolute positions start at the margin (4, 5), and the same numbers separate neighbours: after a
// is 10 + 100 + 4 = 114, above it is 20 - 20 - 5 = -5. Halves round towards minus infinity: the
// middle of n is -20 + (-3) = -23, where plain integer division would give -22. A reference that
// can't be used leaves the placement exactly as it was.
TEST(Placement, ItemlocationEntries) {
    // Reference boxes: a at (10, 20) 100 x 30, b at (200, 20) 50 x 30, c at (-5, -7) 11 x 9.
    const std::map<std::string, Box> boxes{
        {"a", {10, 20, 100, 30}}, {"b", {200, 20, 50, 30}}, {"c", {-5, -7, 11, 9}}, {"n", {-20, -20, -5, -5}}, {"me", {1, 1, 1, 1}}};
    // The returned pointer goes into the map, which must outlive the context, and null means an
    // unknown name. The item itself, "me", is in the map on purpose: the self-reference cases then
    // fail only if the item's own name is recognised, not because the lookup finds nothing.
    LocationContext ctx{"PAGE1", "me", [&](const std::string &n) -> const Box * {
                            auto it = boxes.find(n);
                            return it == boxes.end() ? nullptr : &it->second;
                        }};
    // Always sets a keyword. The case without one builds its LocationEntry directly with nullopt.
    auto E = [](const char *kw, std::vector<std::string> args) { return LocationEntry{std::string(kw), args}; };
    // The starting placement of every case: (4, 55), 40 x 20, no edge fixed.
    const Placement start{4, 55, 40, 20};
    // Builds an expected placement from its numbers and a string of flags: capitals mark a width
    // or height that was set, small letters an edge that was fixed. Flags not listed stay false,
    // so an edge fixed by mistake also fails the case.
    auto P = [](int32_t x, int32_t y, int32_t w, int32_t h, const char *flags) {
        Placement p{x, y, w, h};
        for (const char *f = flags; *f; ++f) {
            switch (*f) {
            case 'W': p.widthSet = true; break;
            case 'H': p.heightSet = true; break;
            case 'l': p.leftFixed = true; break;
            case 'r': p.rightFixed = true; break;
            case 't': p.topFixed = true; break;
            case 'b': p.bottomFixed = true; break;
            }
        }
        return p;
    };
    // Align moves the item and keeps its size; expand moves one edge and keeps the opposite one.
    // With the right edge at 44, expandl2l to x 10 leaves a width of 34, and expandl2c to 60 gives
    // -16, since a negative size is kept. Aligning to the far side goes one pixel beyond it, 10 +
    // 100 + 1 = 111. The between keywords use the last pixel of the first box: (109 + 200) / 2 =
    // 154, less half of 40, is 134.
    const std::vector<LocationCase> cases{
        {"absolute 0 0 is the margin", {E("absolute", {"0", "0"})}, P(4, 5, 40, 20, "")},
        {"absolute then offset", {E("absolute", {"0", "0"}), E("offset", {"10", "0"})}, P(14, 5, 40, 20, "")},
        {"absolute without numbers", {E("absolute", {})}, P(4, 5, 40, 20, "")},
        {"extent fixes every edge", {E("extent", {"100", "20"})}, P(4, 55, 100, 20, "WHlrtb")},
        {"no keyword", {LocationEntry{std::nullopt, {"a"}}}, start},
        {"within", {E("within", {"a"})}, start},
        {"unknown keyword", {E("beside", {"a"})}, start},
        {"below", {E("below", {"a"})}, P(10, 55, 40, 20, "lt")},
        {"above", {E("above", {"a"})}, P(10, -5, 40, 20, "lb")},
        {"after", {E("after", {"a"})}, P(114, 20, 40, 20, "lt")},
        {"before", {E("before", {"a"})}, P(-34, 20, 40, 20, "rt")},
        {"alignl2l", {E("alignl2l", {"a"})}, P(10, 55, 40, 20, "l")},
        {"alignl2c", {E("alignl2c", {"a"})}, P(60, 55, 40, 20, "l")},
        {"alignl2r", {E("alignl2r", {"a"})}, P(111, 55, 40, 20, "l")},
        {"alignr2l", {E("alignr2l", {"a"})}, P(-31, 55, 40, 20, "r")},
        {"alignr2c", {E("alignr2c", {"a"})}, P(20, 55, 40, 20, "r")},
        {"alignr2r", {E("alignr2r", {"a"})}, P(70, 55, 40, 20, "r")},
        {"alignt2t", {E("alignt2t", {"a"})}, P(4, 20, 40, 20, "t")},
        {"alignt2c", {E("alignt2c", {"a"})}, P(4, 35, 40, 20, "t")},
        {"alignt2b", {E("alignt2b", {"a"})}, P(4, 51, 40, 20, "t")},
        {"alignb2t", {E("alignb2t", {"a"})}, P(4, -1, 40, 20, "b")},
        {"alignb2c", {E("alignb2c", {"a"})}, P(4, 15, 40, 20, "b")},
        {"alignb2b", {E("alignb2b", {"a"})}, P(4, 30, 40, 20, "b")},
        {"alignc2l", {E("alignc2l", {"a"})}, P(-10, 55, 40, 20, "lr")},
        {"alignc2r", {E("alignc2r", {"a"})}, P(89, 55, 40, 20, "lr")},
        {"alignc2t", {E("alignc2t", {"a"})}, P(4, 10, 40, 20, "tb")},
        {"alignc2b", {E("alignc2b", {"a"})}, P(4, 39, 40, 20, "tb")},
        {"alignc2c only flags", {E("alignc2c", {"a"})}, P(4, 55, 40, 20, "tb")},
        {"alignl2t only flags", {E("alignl2t", {"a"})}, P(4, 55, 40, 20, "l")},
        {"alignhorizc2c", {E("alignhorizc2c", {"a"})}, P(40, 55, 40, 20, "lr")},
        {"alignvertc2c", {E("alignvertc2c", {"a"})}, P(4, 25, 40, 20, "tb")},
        {"align with a long rest", {E("alignl2lx", {"a"})}, start},
        {"halves round down on negatives", {E("alignl2c", {"n"})}, P(-23, 55, 40, 20, "l")},
        {"alignhorizc2c on a negative box", {E("alignhorizc2c", {"c"})}, P(-20, 55, 40, 20, "lr")},
        {"alignvertc2c negative", {E("alignvertc2c", {"c"})}, P(4, -13, 40, 20, "tb")},
        {"alignhorizbetween", {E("alignhorizbetween", {"a", "b"})}, P(134, 55, 40, 20, "lr")},
        {"alignvertbetween", {E("alignvertbetween", {"a", "b"})}, P(4, 24, 40, 20, "tb")},
        {"between with one missing", {E("alignhorizbetween", {"a", "zz"})}, start},
        {"expandl2l", {E("expandl2l", {"a"})}, P(10, 55, 34, 20, "Wl")},
        {"expandl2c", {E("expandl2c", {"a"})}, P(60, 55, -16, 20, "Wl")},
        {"expandl2r", {E("expandl2r", {"a"})}, P(111, 55, -67, 20, "Wl")},
        {"expandr2l", {E("expandr2l", {"a"})}, P(4, 55, 6, 20, "Wr")},
        {"expandr2c", {E("expandr2c", {"a"})}, P(4, 55, 57, 20, "Wr")},
        {"expandr2r", {E("expandr2r", {"a"})}, P(4, 55, 106, 20, "Wr")},
        {"expandt2t", {E("expandt2t", {"a"})}, P(4, 20, 40, 55, "Ht")},
        {"expandt2c", {E("expandt2c", {"a"})}, P(4, 35, 40, 40, "Ht")},
        {"expandt2b", {E("expandt2b", {"a"})}, P(4, 51, 40, 24, "Ht")},
        {"expandb2t", {E("expandb2t", {"a"})}, P(4, 55, 40, -35, "Hb")},
        {"expandb2c", {E("expandb2c", {"a"})}, P(4, 55, 40, -19, "Hb")},
        {"expandb2b", {E("expandb2b", {"a"})}, P(4, 55, 40, -5, "Hb")},
        {"expand with a wrong target", {E("expandl2t", {"a"})}, start},
        {"reference on the own page", {E("below", {"PAGE1.a"})}, P(10, 55, 40, 20, "lt")},
        {"reference to another page", {E("below", {"PAGE2.a"})}, start},
        {"reference to itself", {E("below", {"me"})}, start},
        {"reference to itself by page", {E("below", {"PAGE1.me"})}, start},
        {"unknown reference", {E("below", {"zz"})}, start},
    };
    for (const auto &c : cases) {
        // Every case starts from a fresh copy, so no entry carries over into the next case.
        Placement p = start;
        for (const auto &e : c.entries) apply_location(p, e, ctx);
        SCOPED_TRACE(c.what);
        // Each field has its own check, so a failure names the coordinate or flag that differs.
        // The flags matter as much as the numbers: "alignc2c only flags" leaves the position
        // unchanged and still fixes top and bottom.
        EXPECT_EQ(p.x, c.expect.x);
        EXPECT_EQ(p.y, c.expect.y);
        EXPECT_EQ(p.width, c.expect.width);
        EXPECT_EQ(p.height, c.expect.height);
        EXPECT_EQ(p.widthSet, c.expect.widthSet);
        EXPECT_EQ(p.heightSet, c.expect.heightSet);
        EXPECT_EQ(p.leftFixed, c.expect.leftFixed);
        EXPECT_EQ(p.rightFixed, c.expect.rightFixed);
        EXPECT_EQ(p.topFixed, c.expect.topFixed);
        EXPECT_EQ(p.bottomFixed, c.expect.bottomFixed);
    }
}

// A form's numbers may be anything: each is read within the pane's bounds, and every
// position and extent the entries compute stays within them, however far the numbers or
// the reference boxes reach (the sanitizers watch the arithmetic).
TEST(Placement, HostileNumbersStayWithinThePane) {
    // Taken from the header, so most of the expected values follow if the bound changes. The case
    // at 16777000 is the exception and needs a bound of at least 16777004.
    constexpr int32_t M = kMaxPaneCoordinate;
    // These boxes do not pass through the number reader, so bounding the text alone would not be
    // enough: x + width of "huge" already exceeds int32_t before the item's own size is added.
    const std::map<std::string, Box> boxes{{"huge", {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}},
                                           {"low", {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}},
                                           {"a", {10, 20, 100, 30}}};
    LocationContext ctx{"PAGE1", "me", [&](const std::string &n) -> const Box * {
                            auto it = boxes.find(n);
                            return it == boxes.end() ? nullptr : &it->second;
                        }};
    auto E = [](const char *kw, std::vector<std::string> args) { return LocationEntry{std::string(kw), args}; };
    struct Case {
        const char *what;
        std::vector<LocationEntry> entries;
        int32_t x, y, width, height;
    };
    // Numbers are cut to the bound when read, and each result is cut again after the sum. So -M as
    // an absolute x becomes 4 - M, while M + 4 goes back to M. Repeated offsets show the second
    // step: y goes from 55 to 55 - M, then stops at -M. The last case checks that an extreme
    // position leaves nothing behind once a normal reference replaces it.
    const std::vector<Case> cases{
        {"absolute past int", {E("absolute", {"2147483647", "0"})}, M, 5, 40, 20},
        {"absolute past 64 bits", {E("absolute", {"-99999999999999999999999", "99999999999999999999999"})}, 4 - M,
         M, 40, 20},
        {"absolute at the bound", {E("absolute", {"16777000", "-16777000"})}, 16777004, -16776995, 40, 20},
        {"numbers as atoi reads them", {E("absolute", {" +12abc", "-7.9"})}, 16, -2, 40, 20},
        {"offsets add up to the bound",
         {E("offset", {"2147483647", "-2147483648"}), E("offset", {"2147483647", "-2147483648"}),
          E("offset", {"2147483647", "-2147483648"})},
         M, -M, 40, 20},
        {"extent past int", {E("extent", {"4294967296", "-4294967296"})}, 4, 55, M, -M},
        {"below a huge box", {E("below", {"huge"})}, M, M, 40, 20},
        {"before a low box", {E("before", {"low"})}, -M, -M, 40, 20},
        {"after then offset", {E("after", {"huge"}), E("offset", {"2147483647", "0"})}, M, M, 40, 20},
        {"alignhorizbetween huge boxes", {E("alignhorizbetween", {"huge", "huge"})}, M, 55, 40, 20},
        {"alignvertbetween low boxes", {E("alignvertbetween", {"low", "low"})}, 4, -M, 40, 20},
        {"alignr2r under a huge extent", {E("extent", {"-2147483648", "9"}), E("alignr2r", {"huge"})}, M, 55, -M, 9},
        {"alignb2t of a low box", {E("alignb2t", {"low"})}, 4, -M, 40, 20},
        {"alignc2r", {E("alignc2r", {"huge"})}, M, 55, 40, 20},
        {"expandl2r to a huge box", {E("expandl2r", {"huge"})}, M, 55, 44 - M, 20},
        {"expandr2r from the far left", {E("absolute", {"-2147483648", "0"}), E("expandr2r", {"huge"})}, 4 - M, 5,
         M, 20},
        {"expandt2t to a low box", {E("extent", {"2147483647", "2147483647"}), E("expandt2t", {"low"})}, 4, -M, M,
         M},
        {"expandb2b from a low top", {E("absolute", {"0", "-2147483648"}), E("expandb2b", {"huge"})}, 4, 5 - M, 40,
         M},
        {"ordinary after hostile", {E("absolute", {"2147483647", "2147483647"}), E("below", {"a"})}, 10, 55, 40, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The same start as in the table above, so the ordinary values 4, 55, 40 and 20 mark the
        // fields an entry must not touch.
        Placement p{4, 55, 40, 20};
        for (const auto &e : c.entries) apply_location(p, e, ctx);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
    }
    // Sizes are counts within the pane too, and a measurement from them stays there.
    EXPECT_EQ(size_number("2147483647"), M);
    // Too long even for 64 bits, so the reader has to stop at the bound while it parses rather
    // than convert first and compare later.
    EXPECT_EQ(size_number("99999999999999999999999"), M);
    // A count has no negative side, so it stops at 0, unlike a location number, which may go down
    // to -M.
    EXPECT_EQ(size_number("-3"), 0);
    // One more than the largest signed 64-bit value; it must end at M and not turn negative. The
    // second argument is the index of the entry to read.
    EXPECT_EQ(location_number({"9223372036854775808"}, 0), M);
    FixedFont font;
    MeasureInput in;
    in.sizeChars = "2147483647";
    in.sizeLines = "2147483647";
    in.valueFont = &font;
    in.labelFont = &font;
    in.labelText = "L";
    // Padding is added after the size has been computed, so the sum has to be bounded once more
    // for the body to stay at M.
    in.padding = [](int32_t &dx, int32_t &dy, bool) { dx = dy = 6; };
    // The last two arguments are the previous item's y and height. Their sum overflows int32_t,
    // and the item's y must still come out as M.
    const Measured m = measure(in, INT32_MAX, INT32_MAX);
    EXPECT_EQ(m.item.y, M);
    EXPECT_EQ(m.item.width, M);
    EXPECT_EQ(m.item.height, M);
    EXPECT_EQ(m.body.width, M);
    // A huge box still draws at any zoom without wrapping round.
    const PixelRect r = zoomed_box_rect(Box{M, M, M, M}, 400);
    // Only the order of the edges is checked: a product or sum that wrapped would put right before
    // left or bottom before top.
    EXPECT_GT(r.right, r.left);
    EXPECT_GT(r.bottom, r.top);
    // No characters and 3 lines make the line vertical, so the thickness becomes its width, and
    // that is the number cut to M.
    const LineShape line = line_shape("0", "3", "99999999999999999999", 10, 10);
    EXPECT_EQ(line.width, M);
}

// Follows measure() from the raw options to the three boxes. The body is the text, image or size
// plus padding, the label gets 2 pixels each way, and the item takes the wider of the two and the
// sum of the heights. For "abc" under "Name" the width is max(21, 30) + 6 = 36 and the height 16 +
// 12 = 28. The item is placed 5 below the previous one: 20 + 30 + 5 = 55.
TEST(Placement, MeasureSteps) {
    FixedFont font;
    // Fills in only what is still 0, so a size with characters but no lines keeps its 2 characters
    // and gets 1 line.
    auto ones = [](int32_t &c, int32_t &l) {
        if (c == 0) c = 1;
        if (l == 0) l = 1;
    };
    // The inner lambda holds d by value, so it stays valid after pad() has returned.
    auto pad = [](int32_t d) {
        return [d](int32_t &dx, int32_t &dy, bool image) { dx = dy = image ? d - 1 : d; };
    };
    struct Case {
        const char *what;
        MeasureInput in;
        int32_t prevY, prevH;
        Box item, label, body;
    };
    // The label and the measured text are optional because absent and empty differ: a nullopt
    // label takes no space at all, while an empty text still leads to the default size.
    auto in = [&](std::string chars, std::string lines, std::optional<std::string> text,
                  std::optional<std::string> label, int32_t iw, int32_t ih) {
        MeasureInput m;
        m.sizeChars = std::move(chars);
        m.sizeLines = std::move(lines);
        m.measureText = std::move(text);
        m.labelText = std::move(label);
        m.imageWidth = iw;
        m.imageHeight = ih;
        m.defaultSize = ones;
        m.padding = pad(6);
        // Both pointers refer to the local font, which therefore has to outlive the cases.
        m.valueFont = m.labelFont = &font;
        return m;
    };
    // In the last case the label is 12 characters, 84 + 2 = 86, and with the padding the item is
    // 92 wide. The label box widens to those 92, while the body keeps its own 2 x 7 + 6 = 20. In
    // "label above text", where no size is given, the label box stays at its measured 30.
    const std::vector<Case> cases{
        // "abc": 21 x 10, padded by 6.
        {"text only", in("", "", "abc", std::nullopt, 0, 0), 0, 0, {4, 5, 27, 16}, {0, 0, 0, 0}, {0, 0, 27, 16}},
        {"under an item at 20 of 30", in("", "", "abc", std::nullopt, 0, 0), 20, 30, {4, 55, 27, 16}, {0, 0, 0, 0},
         {0, 0, 27, 16}},
        // No text: 1 x 1 cells (7 x 10) padded.
        {"empty text takes the default size", in("", "", "", std::nullopt, 0, 0), 0, 0, {4, 5, 13, 16}, {0, 0, 0, 0},
         {0, 0, 13, 16}},
        // size 10 2: 70 x 20 body; W = 70 exactly, H = 20; padded.
        {"size in characters and lines", in("10", "2", "abc", std::nullopt, 0, 0), 0, 0, {4, 5, 76, 26},
         {0, 0, 0, 0}, {0, 0, 76, 26}},
        // The label "Name" is 28 + 2 by 10 + 2 (plain) and adds its height.
        {"label above text", in("", "", "abc", "Name", 0, 0), 0, 0, {4, 5, 36, 28}, {0, 0, 30, 12}, {0, 0, 27, 16}},
        // An image of 37 x 23 replaces the text; padding 5.
        {"image pads by 5", in("", "", "abc", std::nullopt, 37, 23), 0, 0, {4, 5, 42, 28}, {0, 0, 0, 0},
         {0, 0, 42, 28}},
        // size 2 chars with a wider label: the label decides the width.
        {"label wider than a sized body", in("2", "", "abc", "A long label", 0, 0), 0, 0, {4, 5, 92, 28},
         {0, 0, 92, 12}, {0, 0, 20, 16}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Measured m = measure(c.in, c.prevY, c.prevH);
        EXPECT_EQ(m.item, c.item);
        // Only the sizes of label and body are compared here; their positions are checked after
        // finish_layout in the next test.
        EXPECT_EQ(m.label.width, c.label.width);
        EXPECT_EQ(m.label.height, c.label.height);
        EXPECT_EQ(m.body.width, c.body.width);
        EXPECT_EQ(m.body.height, c.body.height);
    }
}

// When the placement sets the item's size, label and body share it. Both take the full width of
// 100, the label keeps its measured height of 12, and the body starts below it at 20 + 12 = 32
// with the remaining 40 - 12 = 28, whatever height was measured for it.
TEST(Placement, LayoutPutsTheLabelOnTop) {
    Measured m;
    m.label = {0, 0, 30, 12};
    m.body = {0, 0, 27, 16};
    Placement p{10, 20, 100, 40};
    p.widthSet = p.heightSet = p.topFixed = p.bottomFixed = true;
    finish_layout(m, p, true, true);
    EXPECT_EQ(m.item, (Box{10, 20, 100, 40}));
    EXPECT_EQ(m.label, (Box{10, 20, 100, 12}));
    EXPECT_EQ(m.body, (Box{10, 32, 100, 28}));
}

// Rounds to the nearest whole unit with halves going up, so 25 / 10 is 3 and 24 / 10 is 2. The
// result is at least 1, even for 0 pixels. A unit of 0 can't be divided by and returns -1.
TEST(Placement, PixelsInUnits) {
    struct {
        int32_t pixels, unit, expect;
    } cases[] = {{25, 10, 3}, {24, 10, 2}, {0, 10, 1}, {4, 10, 1}, {15, 10, 2}, {14, 10, 1}, {30, 7, 4}, {10, 0, -1}};
    for (const auto &c : cases) EXPECT_EQ(pixels_in_units(c.pixels, c.unit), c.expect) << c.pixels << "/" << c.unit;
}

// A character count makes the line horizontal even when lines are given too; only lines without
// characters make it vertical. The thickness replaces the short side, 1 if it is empty or no
// number. The long side comes from the measured size, 146 or 36 here, and loses 4 for the thin
// lines but not for thickness 4 or 5.
TEST(Placement, LineOrientationAndShortening) {
    struct {
        const char *chars, *lines, *thickness;
        int32_t mw, mh;
        bool vertical;
        int32_t w, h;
    } cases[] = {
        {"20", "0", "", 146, 16, false, 142, 1},  // horizontal, shortened by 4
        {"0", "3", "", 13, 36, true, 1, 32},      // vertical
        {"20", "3", "", 146, 16, false, 142, 1},  // both: horizontal
        {"20", "", "2", 146, 16, false, 142, 2},  // thickness 2: shortened
        {"20", "", "4", 146, 16, false, 146, 4},  // thickness 4: not shortened
        {"0", "3", "5", 13, 36, true, 5, 36},     // vertical and thick
        {"", "", "", 216, 16, false, 212, 1},     // no size: 30 characters
        {"20", "", "x2", 146, 16, false, 142, 1}, // a thickness that is no number
    };
    for (const auto &c : cases) {
        const LineShape s = line_shape(c.chars, c.lines, c.thickness, c.mw, c.mh);
        EXPECT_EQ(s.vertical, c.vertical) << c.chars << " " << c.lines;
        EXPECT_EQ(s.width, c.w) << c.chars << " " << c.lines << " " << c.thickness;
        EXPECT_EQ(s.height, c.h) << c.chars << " " << c.lines << " " << c.thickness;
    }
}

// Position and extent are scaled and truncated separately, then added with one more pixel for the
// exclusive edge. At 125 %, x 33 becomes 41 and width 3 becomes 3, so right is 41 + 3 + 1 = 45.
// Scaling the sum instead, 36 x 1.25 + 1, would give 46.
TEST(Placement, ZoomedBoxRect) {
    struct {
        Box b;
        int32_t zoom;
        PixelRect r;
    } cases[] = {{{4, 5, 100, 20}, 100, {4, 5, 105, 26}},
                 {{4, 5, 100, 20}, 150, {6, 7, 157, 38}},
                 {{4, 5, 101, 21}, 50, {2, 2, 53, 13}},
                 {{33, 7, 3, 3}, 125, {41, 8, 45, 12}}};
    for (const auto &c : cases) EXPECT_EQ(zoomed_box_rect(c.b, c.zoom), c.r);
}

// Cases are filled in by position, so the five bools after the widths must stay in the order left,
// right, top, bottom, expect.
struct RelayoutCase {
    const char *what;
    int32_t option, itemType;
    bool valid;
    int32_t sizeEntries, labelWidth, bodyWidth;
    bool left, right, top, bottom;
    bool expect;
};

// The answer is no when the change can't move anything. For font and size that takes all four
// edges fixed. For the label options, fixed top and bottom are enough unless the label is wider
// than the body, because only then can the width change too; equal widths count as not wider. An
// image looks at the size option first: two entries settle it, one leaves the height open, so top
// and bottom must be fixed, and none requires all four edges.
TEST(Placement, WhetherAnOptionChangeLaysThePageOutAgain) {
    // The type matters to the answer for group and value: a list or popup treats its group by the
    // size rule of images, while a radio button is laid out again even with a full size and fixed
    // edges. In the same way a value counts for a label but not for a field.
    constexpr int32_t field = 8199, label = 8203, button = 8194, list = 8205, popup = 8206, radio = 8207;
    using namespace option_code;
    // Several cases differ from a neighbour in one input only, such as three fixed edges against
    // four, so that each condition is seen to change the answer. An option without a rule of its
    // own causes a layout even when everything is fixed.
    const RelayoutCase cases[] = {
        {"an option not valid for the type", kFontInfo, field, false, 0, 0, 10, false, false, false, false, false},
        {"fontinfo with every edge fixed (an extent)", kFontInfo, field, true, 0, 0, 10, true, true, true, true, false},
        {"fontinfo with three edges fixed", kFontInfo, field, true, 0, 0, 10, true, false, true, true, true},
        {"size placed by below", kSize, field, true, 2, 0, 10, true, false, true, false, true},
        {"size with every edge fixed", kSize, field, true, 2, 0, 10, true, true, true, true, false},
        {"label wider than the body, every edge fixed", kLabel, field, true, 0, 50, 10, true, true, true, true, false},
        {"label wider than the body, top and bottom fixed", kLabel, field, true, 0, 50, 10, false, false, true, true,
         true},
        {"label not wider, top and bottom fixed", kLabelFontInfo, field, true, 0, 10, 10, false, false, true, true,
         false},
        {"label not wider, nothing fixed", kLabelFontInfo, field, true, 0, 10, 50, false, false, false, false, true},
        {"image with a complete size", kImage, label, true, 2, 0, 0, false, false, false, false, false},
        {"image with one size entry, top and bottom fixed", kImage, label, true, 1, 0, 0, false, false, true, true,
         false},
        {"image with one size entry, only the top fixed", kImage, label, true, 1, 0, 0, true, true, true, false, true},
        {"image without size, every edge fixed", kImage, button, true, 0, 0, 0, true, true, true, true, false},
        {"image without size, three edges", kImage, button, true, 0, 0, 0, true, true, true, false, true},
        {"group of a list with a complete size", kGroup, list, true, 2, 0, 0, false, false, false, false, false},
        {"group of a popup without size", kGroup, popup, true, 0, 0, 0, false, false, false, false, true},
        {"group of a radio button", kGroup, radio, true, 2, 0, 0, true, true, true, true, true},
        {"value of a label, as image", kValue, label, true, 2, 0, 0, false, false, false, false, false},
        {"value of a label without size", kValue, label, true, 0, 0, 0, false, false, false, false, true},
        {"value of a field", kValue, field, true, 0, 0, 0, false, false, false, false, false},
        {"itemlocation, even with every edge fixed", kItemLocation, field, true, 2, 0, 0, true, true, true, true,
         true},
        {"any other option", 16385, field, true, 2, 0, 0, true, true, true, true, true},
    };
    for (const RelayoutCase &c : cases) {
        // A new query for every case, so fields not set below keep their defaults.
        RelayoutQuery q;
        q.option = c.option;
        q.itemType = c.itemType;
        q.optionValid = c.valid;
        q.sizeEntries = c.sizeEntries;
        q.labelWidth = c.labelWidth;
        q.bodyWidth = c.bodyWidth;
        // Only the four edge flags of the placement are filled in. Its coordinates and its
        // widthSet and heightSet stay at their defaults, so the expected answers rest on the
        // edges, the size entries and the two widths.
        q.placement.leftFixed = c.left;
        q.placement.rightFixed = c.right;
        q.placement.topFixed = c.top;
        q.placement.bottomFixed = c.bottom;
        EXPECT_EQ(needs_relayout(q), c.expect) << c.what;
    }
}

} // namespace
} // namespace tb::viewer
