// Pane sizes, scroll ranges, control ids and the tab order walk, as tables of cases.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "page/pane_geometry.h"

namespace tb::viewer {
namespace {

// Each extent grows by 2 before it is compared with the pane, so 198 counts as 200. Without fill,
// a form cut in height adds 16 to both widths (200 + 16 = 216), and a pane cut in width adds 16 to
// its own height (30 + 16 = 46 for the form, 40 + 16 = 56 for the toolbar). With fill, both panes
// take the width W and their heights add up to H, as in 40 + 260 = 300.
TEST(PaneGeometry, ComputePaneSizes) {
    struct Case {
        const char *what;
        int32_t tw, th, fw, fh; // content extents without the 2 extra pixels
        int32_t W, H;
        bool fill;
        // Toolbar width and height come first, then form width and height.
        PaneSizes expect;
    };
    const Case cases[] = {
        // H = 300, toolbar 280 and form 500 high (with their 2 pixels), neither wider than W.
        {"neither fits: halves", 198, 278, 198, 498, 400, 300, false, {216, 150, 216, 150}},
        {"neither fits, fill", 198, 278, 198, 498, 400, 300, true, {400, 150, 400, 150}},
        {"toolbar 200 keeps its height", 198, 198, 198, 498, 400, 300, false, {216, 200, 216, 100}},
        {"toolbar 200, fill", 198, 198, 198, 498, 400, 300, true, {400, 200, 400, 100}},
        {"room enough, fill", 98, 38, 98, 28, 400, 300, true, {400, 40, 400, 260}},
        {"room enough, no fill", 98, 38, 98, 28, 400, 300, false, {100, 40, 100, 30}},
        {"form wider than W, no fill", 98, 38, 498, 28, 400, 300, false, {400, 40, 400, 46}},
        {"toolbar wider than W gets its bar", 498, 38, 98, 28, 400, 300, false, {400, 56, 400, 30}},
        {"only the least form height fits", 98, 38, 98, 998, 400, 300, false, {116, 40, 116, 260}},
        {"empty panes", 0, 0, 0, 0, 400, 300, false, {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A pane counts as having items as soon as either extent is non-zero. Only the last case
        // passes false twice, and there the 2 extra pixels are left out, so the sizes stay 0.
        const bool titems = c.tw || c.th, fitems = c.fw || c.fh;
        EXPECT_EQ(compute_pane_sizes(c.tw, c.th, titems, c.fw, c.fh, fitems, c.W, c.H, c.fill), c.expect);
    }
}

// Content is zoomed first, then compared with the window. A bar on one axis takes 16 pixels from
// the other, so 495 wide fits 500 on its own but not beside a vertical bar: 495 + 16 - 500 = 11
// over. A range is the overshoot >> 4 plus 16, here 0 + 16 = 16, while an axis that fits gets 0.
TEST(PaneGeometry, ScrollRanges) {
    struct Case {
        int32_t cw, ch, zoom, ww, wh;
        ScrollRanges expect;
    } cases[] = {
        {510, 410, 100, 500, 400, {17, 17}},  // 10 wider and taller
        {480, 405, 100, 500, 400, {0, 16}},   // 20 narrower, 5 taller
        {495, 403, 100, 500, 400, {16, 17}},  // 5 narrower, 3 taller: both bars
        {400, 200, 150, 500, 400, {22, 0}},   // 600 at 150 %: 100 over
        {400, 200, 100, 500, 400, {0, 0}},    // fits
        {1000, 1000, 100, 500, 400, {48, 54}}, // 516 >> 4 = 32, 616 >> 4 = 38
        {1000, 1000, 150, 500, 400, {79, 85}}, // 1016 >> 4 = 63, 1116 >> 4 = 69
        {1000, 1000, 50, 500, 400, {17, 23}},  // 500 wide fits until the vertical bar takes 16
    };
    for (const auto &c : cases)
        EXPECT_EQ(compute_scroll_ranges(c.cw, c.ch, c.zoom, c.ww, c.wh), c.expect)
            << c.cw << "x" << c.ch << " at " << c.zoom;
}

// The position scales with the range, 10 x 80 / 40 = 20, and an old range of 0 leaves it alone
// instead of dividing by it. The result is also held to the last reachable position: 30 x 20 / 40
// would be 15, but a range of 20 ends at 20 - 16 + 1 = 5.
TEST(PaneGeometry, ScrollPositionRescaled) {
    struct {
        int32_t pos, oldMax, newMax, expect;
    } cases[] = {{10, 40, 80, 20}, {10, 0, 80, 10}, {30, 40, 20, 5}, {3, 17, 0, 0}, {1, 17, 17, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(rescale_scroll_position(c.pos, c.oldMax, c.newMax), c.expect) << c.pos << " " << c.oldMax;
}

// A notch is 120 units, and a negative delta scrolls down, which gives a positive line count. The
// second number of the result is the part of a notch to pass back as pending next time: -180 is
// one notch, 3 lines, with -60 left. Pending units of the opposite sign are discarded first;
// otherwise -60 + 120 would leave only 60 and the notch up would be lost.
TEST(PaneGeometry, WheelTurns) {
    struct Case {
        const char *what;
        int32_t pending, delta, lines;
        WheelTurn expect;
    };
    const Case cases[] = {
        {"a notch down: the platform's lines, downwards", 0, -120, 3, {3, 0}},
        {"a notch up", 0, 120, 3, {-3, 0}},
        {"two notches at once", 0, -240, 3, {6, 0}},
        {"one line a notch", 0, -120, 1, {1, 0}},
        {"no lines set: one a notch", 0, -120, 0, {1, 0}},
        {"half a notch waits", 0, -60, 3, {0, -60}},
        {"and the other half makes it whole", -60, -60, 3, {3, 0}},
        {"a notch and a half: the half waits", 0, -180, 3, {3, -60}},
        {"a turn back drops what waited", -60, 120, 3, {-3, 0}},
        {"a turn back short of a notch waits on its own", -60, 30, 3, {0, 30}},
        {"no turn", 40, 0, 3, {0, 40}},
    };
    for (const Case &c : cases) EXPECT_EQ(wheel_turn(c.pending, c.delta, c.lines), c.expect) << c.what;
}

// Code 10 raises the position and code 9 lowers it, and the result pairs the new position with the
// distance moved. The distance follows the position after it has been held within min and max:
// from 16 a step of 3 would reach 19, stops at 17, and so counts as 1 x 100. Both a zero
// scrollable height and a span of 0 (15 - 16 - 0 + 1) must return the old position with distance
// 0.
TEST(PaneGeometry, FocusScrollCodes) {
    struct {
        int code;
        int32_t pos, min, max, page, view, scrollable;
        FocusScroll expect;
    } cases[] = {
        // span 17 - 16 - 0 + 1 = 2; step 2 x 384 / 200 = 3; distance 200 / 2 x moved.
        {10, 0, 0, 17, 16, 384, 200, {3, 300}},
        {10, 16, 0, 17, 16, 384, 200, {17, 100}},  // kept at the maximum
        {9, 3, 0, 17, 16, 384, 200, {0, -300}},
        {9, 0, 0, 17, 16, 384, 200, {0, 0}},
        {10, 5, 0, 17, 16, 384, 0, {5, 0}},       // content that does not scroll: no division
        {10, 5, 0, 15, 16, 384, 200, {5, 0}},     // no span
    };
    for (const auto &c : cases)
        EXPECT_EQ(focus_scroll(c.code, c.pos, c.min, c.max, c.page, c.view, c.scrollable), c.expect)
            << c.code << " from " << c.pos;
}

// The target line is y + distance. The sign of the distance picks the side to search, the nearest
// y beyond the line wins, then the smallest difference in x, then the lower index. The result is
// an index into items, or -1.
TEST(PaneGeometry, NearestItem) {
    const std::vector<std::pair<int32_t, int32_t>> items{{4, 5}, {4, 100}, {200, 100}, {50, 300}, {60, 300}};
    struct {
        int32_t x, y, distance;
        int expect;
    } cases[] = {
        {4, 5, 90, 1},     // line 95: the nearest at or below is y 100, the closer x first
        {190, 5, 90, 2},   // same line, closer in x
        {55, 100, 150, 3}, // line 250: y 300, x 50 and 60 tie at 5: the first
        {4, 300, -250, 0}, // upwards to line 50: only y 5 lies at or above it
        {4, 5, 1000, -1},  // nothing beyond the line
    };
    for (const auto &c : cases) EXPECT_EQ(nearest_item(items, c.x, c.y, c.distance), c.expect) << c.distance;
}

TEST(PaneGeometry, ControlIdGrowth) {
    ControlIdTable t;
    // Only the addresses of these serve as items; their values are never read.
    int items[4];
    EXPECT_EQ(t.capacity(), 0u);
    EXPECT_EQ(t.assign(&items[0]), 300);
    EXPECT_EQ(t.capacity(), 512u);
    EXPECT_EQ(t.get(300), &items[0]);
    // Ids start at 300, so 299 lies below the first slot and has to be refused by both get and
    // set.
    EXPECT_EQ(t.get(299), nullptr);
    EXPECT_EQ(t.get(301), nullptr); // the next id has no item yet
    EXPECT_FALSE(t.set(&items[1], 299));
    EXPECT_FALSE(t.set(nullptr, 305));
    // Ids handed out up to 300 + 700: the table grows to 1024, then to 3001 for 300 + 3000.
    while (t.next() <= 1000) t.assign(nullptr);
    // Id 1000 was handed out without an item, and set can still attach one afterwards. It needs
    // slot 700, which is past the first 512.
    EXPECT_TRUE(t.set(&items[1], 1000));
    EXPECT_EQ(t.capacity(), 1024u);
    EXPECT_EQ(t.get(300), &items[0]); // kept
    while (t.next() <= 3300) t.assign(nullptr);
    EXPECT_TRUE(t.set(&items[2], 3300));
    // Slot 3000 needs 3001 entries and twice 1024 is only 2048, so the table grows to exactly what
    // is needed. Ids assigned with a null item do not enlarge it, or repeated doubling would have
    // ended at another capacity.
    EXPECT_EQ(t.capacity(), 3001u);
    EXPECT_EQ(t.get(3300), &items[2]);
    EXPECT_EQ(t.get(1000), &items[1]);
    // The next id is now 3301, whose slot 3001 is the first one past the end, so these two lookups
    // check the upper bound.
    EXPECT_EQ(t.get(t.next()), nullptr);
    EXPECT_EQ(t.get(t.next() + 5), nullptr);
    t.release(&items[1], 1001); // id - 1 points to the item: cleared
    EXPECT_EQ(t.get(1000), nullptr);
    t.release(&items[0], 301);
    EXPECT_EQ(t.get(300), nullptr);
    // Restarting begins again at id 300 but keeps the storage, so the capacity stays at 3001.
    t.restart();
    EXPECT_EQ(t.assign(&items[3]), 300);
    EXPECT_EQ(t.capacity(), 3001u);
}

// Items named by letters; `next` options and page order as maps; the inactive set.
struct Page {
    // Maps an item's letter to the letter named by its option; only the first character of the
    // value is used.
    std::map<std::string, std::string> next;
    std::string order;  // page order of the focusable items
    std::string inactive;
    // The callbacks capture this, so the page must stay alive and in place for as long as the
    // graph is used.
    TabGraph graph() {
        TabGraph g;
        g.named = [this](void *i) -> void * {
            auto it = next.find(name(i));
            return it == next.end() ? nullptr : item(it->second[0]);
        };
        // A null item asks for the first one in page order. The order must hold at least one
        // letter, because its size is the divisor of the wrap-around.
        g.pageOrder = [this](void *i) -> void * {
            if (!i) return item(order[0]);
            // A letter missing from the order gives npos, and npos + 1 wraps to 0, so the walk
            // continues at the first item.
            const size_t at = order.find(name(i)[0]);
            return item(order[(at + 1) % order.size()]);
        };
        g.active = [this](void *i) { return inactive.find(name(i)[0]) == std::string::npos; };
        g.focusable = g.active;
        return g;
    }
    // Items are the addresses of the letters of a fixed alphabet.
    static inline const char kLetters[] = "ABCDEFGH";
    // Each letter has one fixed address, so pointers can be compared as identities and name() can
    // read the letter back. Only A to H are valid. The const_cast just suits the void * interface;
    // nothing here writes through it.
    static void *item(char c) { return const_cast<char *>(&kLetters[c - 'A']); }
    static std::string name(void *i) { return std::string(1, *static_cast<char *>(i)); }
};

// An item's own next option goes before page order, and inactive items are passed over while the
// walk follows their links. With A to B, B to C and C to B, and B and C inactive, the walk meets B
// twice, so it reports B as repeated and stays on A. Coming back round to an active start is no
// such loop: the result is the start itself.
TEST(PaneGeometry, TabOrder) {
    struct Case {
        const char *what;
        Page page;
        char start;
        char expect; // 0: none
        bool circular;
        char repeated;
    };
    const Case cases[] = {
        {"page order", {{}, "ABCD", ""}, 'A', 'B', false, 0},
        {"page order wraps", {{}, "ABCD", ""}, 'D', 'A', false, 0},
        {"next option", {{{"A", "C"}}, "ABCD", ""}, 'A', 'C', false, 0},
        {"loop A to B", {{{"A", "B"}, {"B", "A"}}, "ABCD", ""}, 'A', 'B', false, 0},
        {"loop B back to A", {{{"A", "B"}, {"B", "A"}}, "ABCD", ""}, 'B', 'A', false, 0},
        {"inactive chain loops: 8008", {{{"A", "B"}, {"B", "C"}, {"C", "B"}}, "ABCD", "BC"}, 'A', 'A', true, 'B'},
        {"an inactive next goes on after it", {{{"A", "C"}}, "ABCD", "C"}, 'A', 'D', false, 0},
        {"only the start is active", {{}, "ABCD", "BCD"}, 'A', 'A', false, 0},
        {"nothing active", {{}, "ABCD", "ABCD"}, 'A', 0, false, 0},
    };
    // Each case is copied because graph() is not const, and the callbacks then point into this
    // copy, which lives until the end of the iteration.
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        const TabGraph g = c.page.graph();
        const TabMove m = walk_tab_order(Page::item(c.start), g);
        EXPECT_EQ(m.result, c.expect ? Page::item(c.expect) : nullptr);
        EXPECT_EQ(m.circular, c.circular);
        // The repeated item is compared only for a loop; otherwise its value is left open.
        if (c.circular) {
            EXPECT_EQ(m.repeated, Page::item(c.repeated));
        }
    }
}

} // namespace
} // namespace tb::viewer

namespace tb::viewer {
namespace {

struct VisibleCase {
    const char *what;
    ItemRect item;
    // Horizontal and vertical offset, width and height, then whether each bar exists.
    ViewArea view;
    std::optional<TextCaret> caret;
    bool fullyVisible;
    std::pair<int32_t, int32_t> offsets;
};

// An item past the bottom or right edge is moved to end 16 pixels inside it: 400 + 24 - 299 + 16 =
// 141, so the view reaches 440 and the item ends at 424. If it is larger than the view less 16,
// its start is aligned instead. With a caret, the item is taken to begin at the caret: 300 + 330 =
// 630 with 600 - 330 = 270 left below.
TEST(PaneGeometry, KeepingAnItemInView) {
    // A view of 399 x 299 pixels (a 400 x 300 surface less 1) with both bars.
    const ViewArea origin{0, 0, 399, 299, true, true};
    const ViewArea scrolled{0, 320, 399, 299, true, true};
    const ViewArea noBars{0, 0, 399, 299, false, false};
    const VisibleCase cases[] = {
        {"inside the first screen", {20, 20, 100, 24}, origin, std::nullopt, true, {0, 0}},
        {"below: ends 16 above the bottom", {20, 400, 100, 24}, origin, std::nullopt, false, {0, 400 + 24 - 299 + 16}},
        {"below and taller than the view less 16: its top at the top", {20, 400, 100, 290}, origin, std::nullopt,
         false, {0, 400}},
        {"above, beyond the first screen: an eighth of the view up", {20, 310, 100, 24}, scrolled, std::nullopt,
         false, {0, 310 - 16}},
        {"above, within the first screen: back to 0", {20, 100, 100, 24}, scrolled, std::nullopt, false, {0, 0}},
        {"bottom edge past the view but starting near its top", {20, 330, 100, 400}, scrolled, std::nullopt, true,
         {0, 330}},
        {"right of the view, narrower", {500, 20, 100, 24}, origin, std::nullopt, false, {500 + 100 - 399 + 16, 0}},
        {"right of the view, wider than the view", {500, 20, 450, 24}, origin, std::nullopt, false, {500, 0}},
        {"left of the view and reaching past its width", {300, 20, 120, 24}, {400, 0, 399, 299, true, true},
         std::nullopt, false, {284, 0}},
        {"no bars: offsets stay", {20, 400, 100, 24}, noBars, std::nullopt, false, {0, 0}},
        {"a tall field with its caret line in view keeps the offset", {20, 300, 100, 600}, scrolled,
         TextCaret{5, 40, 14}, true, {0, 320}},
        {"a tall field whose caret line reaches past the bottom: the caret's line counts", {20, 300, 100, 600},
         scrolled, TextCaret{5, 330, 14}, false, {0, 630 + 270 - 299 + 16}},
        {"a wide field with its caret right of the view", {20, 20, 900, 24}, origin, TextCaret{600, 4, 14}, false,
         {620 + 300 - 399 + 16, 0}},
    };
    // The two functions are checked separately because they can differ: the item at 330 counts as
    // fully visible, yet the offset would still move from 320 to 330. A caller that wants no
    // movement has to ask item_fully_visible first.
    for (const VisibleCase &c : cases) {
        EXPECT_EQ(item_fully_visible(c.item, c.view, c.caret), c.fullyVisible) << c.what;
        EXPECT_EQ(ensure_visible_offsets(c.item, c.view, c.caret, 0), c.offsets) << c.what;
    }
    // A label widget above the item gives more room above it.
    EXPECT_EQ(ensure_visible_offsets({20, 600, 100, 24}, {0, 700, 399, 299, true, true}, std::nullopt, 30).second,
              600 - 299 / 8);
}

} // namespace
} // namespace tb::viewer
