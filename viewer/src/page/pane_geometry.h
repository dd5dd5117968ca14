// The page view's arithmetic without windows: how the tool bar pane and the form pane
// share the room, the scroll ranges of a pane in 16-pixel units, the table that maps
// widget control ids to items, and the walk of the tab order with its loop check.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tb::viewer {

// The scroll bar thickness and the scroll unit, in pixels.
inline constexpr int32_t kScrollBarSize = 16;
inline constexpr int32_t kScrollUnit = 16;
// The page of both scroll bars, in units.
inline constexpr int32_t kScrollPage = 16;

struct PaneSizes {
    int32_t toolbarWidth = 0, toolbarHeight = 0, formWidth = 0, formHeight = 0;
    bool operator==(const PaneSizes &) const = default;
};

// The panes' sizes from their content extents (a pane that holds items counts 2 more
// pixels each way) in a room of W x H; `fill` gives the form pane the rest of the room.
PaneSizes compute_pane_sizes(int32_t toolbarContentWidth, int32_t toolbarContentHeight, bool toolbarHasItems,
                             int32_t formContentWidth, int32_t formContentHeight, bool formHasItems,
                             int32_t availableWidth, int32_t availableHeight, bool fill);

// The maxima of a pane's two scroll bars (in units; 0 is no range) for content of
// width x height at zoom 100 shown at `zoom` % in a window of windowWidth x windowHeight.
struct ScrollRanges {
    int32_t horizontalMax = 0, verticalMax = 0;
    bool operator==(const ScrollRanges &) const = default;
};
ScrollRanges compute_scroll_ranges(int32_t contentWidth, int32_t contentHeight, int32_t zoom, int32_t windowWidth,
                                   int32_t windowHeight);
// A position carried over to a new maximum (unchanged when the old maximum was 0), then
// kept inside what a bar with that maximum and the page allows.
int32_t rescale_scroll_position(int32_t position, int32_t oldMax, int32_t newMax);
// The largest position a bar takes: the maximum less the page plus one, not below 0.
int32_t last_scroll_position(int32_t max);

// The wheel's turn in lines. Angle deltas add up (a notch is 120; a fine wheel or a touch
// pad sends parts of one); each whole notch moves `linesPerNotch` lines (the platform's
// setting), positive downwards, and what is short of a notch waits for the next delta.
inline constexpr int32_t kWheelNotch = 120;
struct WheelTurn {
    int32_t lines = 0;
    int32_t pending = 0;
    bool operator==(const WheelTurn &) const = default;
};
WheelTurn wheel_turn(int32_t pending, int32_t delta, int32_t linesPerNotch);

// The two scroll codes that move the focus by a screen instead of scrolling (9 up, 10
// down): the position the bar would take and the distance in pixels the focus moves.
// span = max - page - min + 1; nothing moves when the content does not scroll (scrollable
// below 1) or the bar has no span.
struct FocusScroll {
    int32_t position = 0;
    int32_t distance = 0;
    bool operator==(const FocusScroll &) const = default;
};
FocusScroll focus_scroll(int code, int32_t position, int32_t min, int32_t max, int32_t page, int32_t viewHeight,
                         int32_t scrollable);
// The index of the item nearest to the line `distance` pixels from the current item at
// (x, y), among the items at or beyond that line in the distance's direction: the smallest
// vertical gap, then the smallest horizontal gap, the first on a tie; -1 when none.
int nearest_item(const std::vector<std::pair<int32_t, int32_t>> &positions, int32_t x, int32_t y, int32_t distance);

// Widgets' control ids from 300 up, mapped back to their items.
class ControlIdTable {
  public:
    static constexpr int32_t kFirstId = 300;
    static constexpr size_t kMinCapacity = 512;

    // Hands out the next id, entering the item under it when one is given.
    int32_t assign(void *item);
    // Enters an item under an id; false (nothing changes) for no item or an id below 300.
    bool set(void *item, int32_t id);
    // The item of an id from 300 up to the next id, or null.
    void *get(int32_t id) const;
    // Clears the entries at id, id - 1 and id + 1 that point to the item.
    void release(void *item, int32_t id);
    // The next widgets of a page start again at 300 (the table keeps its room).
    void restart() { next_ = kFirstId; }
    void clear();
    int32_t next() const { return next_; }
    size_t capacity() const { return table_.size(); }

  private:
    std::vector<void *> table_;
    int32_t next_ = kFirstId;
};

// One move of the tab order. The graph answers, for an item: the interactive item its
// `next` (or `previous`) option names, or null when that option is absent, empty or names
// no interactive item; the item that follows in page order (wrapping to the page's first
// focusable one); and whether the item can take the focus (has a widget, is active and
// visible) or at least is active.
struct TabGraph {
    std::function<void *(void *)> named;
    std::function<void *(void *)> pageOrder;
    std::function<bool(void *)> focusable;
    std::function<bool(void *)> active;
};
struct TabMove {
    void *result = nullptr;
    // Set when the chain returns to an item it already passed: the move stays at the start
    // and the message names the start and this item.
    bool circular = false;
    void *repeated = nullptr;
};
TabMove walk_tab_order(void *start, const TabGraph &graph);

// Keeping an item in view. Rectangles are in content pixels (the item's widget plus the
// scroll offsets); the view is the pane's surface at scroll offsets (sx, sy), W x H being
// its size less 1 each way, with the bars that show.
struct ViewArea {
    int32_t sx = 0, sy = 0, W = 0, H = 0;
    bool horizontalBar = false, verticalBar = false;
};
struct ItemRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};
// A text caret within an item (a field's), with the height of its line.
struct TextCaret {
    int32_t x = 0, y = 0, lineHeight = 0;
};
// Whether the item shows whole: an edge that passes the right or the bottom of the view
// counts only when the item starts further in than an eighth of the view and 16 pixels;
// for an item larger than the view the caret decides instead.
bool item_fully_visible(const ItemRect &item, const ViewArea &view, const std::optional<TextCaret> &caret);
// The scroll offsets in pixels that show the item: below the view it ends 16 pixels above
// the view's bottom (or starts at its top when it does not fit); above, it starts at the
// top less the smaller of an eighth of the view and `labelHeight` + 16 (0 within the first
// screen); the same across, without the label. A caret inside the item narrows it to the
// caret's part, and an offset under which the caret already shows in an item larger than
// the view is kept.
std::pair<int32_t, int32_t> ensure_visible_offsets(ItemRect item, const ViewArea &view,
                                                   const std::optional<TextCaret> &caret, int32_t labelHeight);

} // namespace tb::viewer
