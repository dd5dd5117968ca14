// The page view's arithmetic without windows (see pane_geometry.h).
#include "page/pane_geometry.h"

#include <algorithm>

namespace tb::viewer {

// The tool bar is placed first and the form gets what is left. With W=800, H=600, no fill, a
// 700x40 tool bar and a 900x1000 form that both hold items, the sizes become 702x42 and 902x1002.
// The form's 16-pixel bottom bar does not let both fit, so the second branch gives the form 558
// pixels and a width of 918, which the end cuts to 800.
PaneSizes compute_pane_sizes(int32_t tcw, int32_t tch, bool toolbarHasItems, int32_t fcw, int32_t fch,
                             bool formHasItems, int32_t W, int32_t H, bool fill) {
    if (toolbarHasItems) tcw += 2, tch += 2;
    if (formHasItems) fcw += 2, fch += 2;
    PaneSizes s{tcw, tch, fcw, fch};
    // A form shorter than 50 pixels asks only for its own height.
    const int32_t least = std::min(50, fch);
    const int32_t t = tch + (tcw > W ? kScrollBarSize : 0);
    const int32_t hf = fcw > W ? kScrollBarSize : 0;
    if (int64_t{t} + fch + hf <= H) {
        s.toolbarHeight = t;
        s.formHeight = fill ? H - t : fch + hf;
    } else if (int64_t{t} + hf + least <= H) {
        s.toolbarHeight = t;
        s.formHeight = H - t;
        s.formWidth += kScrollBarSize;
    } else {
        // Too little room for both: a tool bar taller than half gives the form H / 2 and takes the
        // rest itself, so an odd H loses no pixel (101 splits into 51 and 50).
        if (tch > H / 2) {
            s.formHeight = H / 2;
            s.toolbarHeight = H - H / 2;
        } else {
            s.formHeight = H - tch;
            s.toolbarHeight = tch;
        }
        s.toolbarWidth += kScrollBarSize;
        s.formWidth += kScrollBarSize;
    }
    if (fill) {
        s.toolbarWidth = s.formWidth = W;
    } else {
        // Both panes share one width, that of the wider, but never more than the room.
        const int32_t w = std::min(std::max(s.toolbarWidth, s.formWidth), W);
        s.toolbarWidth = s.formWidth = w;
    }
    return s;
}

// Each bar takes 16 pixels from the other direction, so one bar can call up the second. Content of
// 1000x1000 at 100 % in an 800x990 window is over by 200 and 10; with both bars that is 216 and
// 26, giving maxima of 13 + 16 = 29 and 1 + 16 = 17.
ScrollRanges compute_scroll_ranges(int32_t cw, int32_t ch, int32_t zoom, int32_t ww, int32_t wh) {
    int64_t ox = int64_t{zoom} * cw / 100 - ww;
    int64_t oy = int64_t{zoom} * ch / 100 - wh;
    if (ox > 0) {
        oy += kScrollBarSize;
        if (oy > 0) ox += kScrollBarSize;
    } else if (oy > 0) {
        // The width fitted until the vertical bar took its 16 pixels: an excess of -10 becomes 6
        // and needs a horizontal bar too, while -20 becomes -4 and is set to 0.
        ox += kScrollBarSize;
        if (ox < 1) ox = 0;
        else oy += kScrollBarSize;
    }
    ScrollRanges r;
    r.horizontalMax = ox >= 1 ? static_cast<int32_t>((ox >> 4) + kScrollPage) : 0;
    r.verticalMax = oy > 0 ? static_cast<int32_t>((oy >> 4) + kScrollPage) : 0;
    return r;
}

// The extra unit covers the part that the shift by 4 drops: a maximum of 29 allows position 14, or
// 224 pixels, enough for an excess of 216.
int32_t last_scroll_position(int32_t max) { return std::max(0, max - kScrollPage + 1); }

int32_t rescale_scroll_position(int32_t position, int32_t oldMax, int32_t newMax) {
    int64_t p = position;
    // The product is taken in 64 bits and rounded down: position 14 of 29 becomes 21 of 45. A new
    // maximum of 0 always ends at position 0.
    if (oldMax != 0) p = int64_t{newMax} * position / oldMax;
    return static_cast<int32_t>(std::clamp<int64_t>(p, 0, last_scroll_position(newMax)));
}

WheelTurn wheel_turn(int32_t pending, int32_t delta, int32_t linesPerNotch) {
    const int64_t total = int64_t{pending} + delta;
    // A turn away from the waiting part starts afresh: the wheel changed direction.
    const int64_t counted = (pending != 0 && (pending < 0) != (delta < 0)) ? delta : total;
    // Division rounds towards zero, so the remainder keeps the turn's sign. 60 waiting plus 90
    // makes 150: one notch, -3 lines at 3 per notch, and 30 left waiting.
    const int64_t notches = counted / kWheelNotch;
    WheelTurn t;
    t.lines = static_cast<int32_t>(-notches * std::max<int32_t>(linesPerNotch, 1));
    t.pending = static_cast<int32_t>(counted - notches * kWheelNotch);
    return t;
}

// With min 0, max 29 and page 16 the span is 14; a view of 160 pixels over 224 scrollable ones
// gives a step of 10. Code 10 at position 2 then yields position 12 and a distance of 224 / 14 *
// 10 = 160. Any other code leaves the position and a distance of 0.
FocusScroll focus_scroll(int code, int32_t position, int32_t min, int32_t max, int32_t page, int32_t viewHeight,
                         int32_t scrollable) {
    FocusScroll r{position, 0};
    const int64_t span = int64_t{max} - page - min + 1;
    if (scrollable < 1 || span < 1) return r; // nothing to divide by: the focus stays
    const int64_t step = span * viewHeight / scrollable;
    if (code == 9) r.position = static_cast<int32_t>(std::max<int64_t>(min, position - step));
    else if (code == 10) r.position = static_cast<int32_t>(std::min<int64_t>(max, position + step));
    r.distance = static_cast<int32_t>(scrollable / span * (int64_t{r.position} - position));
    return r;
}

int nearest_item(const std::vector<std::pair<int32_t, int32_t>> &positions, int32_t x, int32_t y, int32_t distance) {
    const int64_t t = int64_t{y} + distance;
    int best = -1;
    int64_t bestDy = 0, bestDx = 0;
    for (size_t i = 0; i < positions.size(); ++i) {
        const auto &[ix, iy] = positions[i];
        // The sign of the distance picks the side: from y = 100 with distance 160 the line is 260,
        // so an item at 250 is passed over and one at 270 counts. A distance of 0 passes over
        // nothing.
        if (int64_t{distance} * (t - iy) > 0) continue; // short of the line
        const int64_t dy = t > iy ? t - iy : iy - t;
        const int64_t dx = x > ix ? int64_t{x} - ix : int64_t{ix} - x;
        if (best < 0 || dy < bestDy || (dy == bestDy && dx < bestDx)) {
            best = static_cast<int>(i);
            bestDy = dy;
            bestDx = dx;
        }
    }
    return best;
}

int32_t ControlIdTable::assign(void *item) {
    const int32_t id = next_;
    // The item is entered before next_ moves on. Without an item the number is still used up.
    if (item) set(item, id);
    ++next_;
    return id;
}

bool ControlIdTable::set(void *item, int32_t id) {
    if (!item || id < kFirstId) return false;
    const size_t index = static_cast<size_t>(id - kFirstId);
    if (index >= table_.size()) {
        // Room at least doubles, so ids handed out in turn seldom cause a copy: the first gets 512
        // places, and id 812 (index 512) makes it 1024.
        const size_t grown = std::max({table_.size() * 2, index + 1, kMinCapacity});
        std::vector<void *> bigger(grown, nullptr);
        // Entries at or past next_ are left behind, such as those from before a restart.
        const size_t keep = std::min(table_.size(), static_cast<size_t>(std::max(0, next_ - kFirstId)));
        std::copy_n(table_.begin(), keep, bigger.begin());
        table_.swap(bigger);
    }
    table_[index] = item;
    return true;
}

void *ControlIdTable::get(int32_t id) const {
    // Ids not yet handed out since a restart are refused, though the table may still hold an older
    // entry there.
    if (id < kFirstId || id >= next_) return nullptr;
    const size_t index = static_cast<size_t>(id - kFirstId);
    return index < table_.size() ? table_[index] : nullptr;
}

void ControlIdTable::release(void *item, int32_t id) {
    if (table_.empty() || !item || id < kFirstId) return;
    auto clear_at = [&](int32_t at) {
        const size_t index = static_cast<size_t>(at - kFirstId);
        // The pointer is compared first, so a neighbouring id that belongs to another item keeps
        // its entry.
        if (index < table_.size() && table_[index] == item) table_[index] = nullptr;
    };
    clear_at(id);
    if (id - 1 >= kFirstId) clear_at(id - 1);
    if (id + 1 < next_) clear_at(id + 1);
}

void ControlIdTable::clear() {
    table_.clear();
    table_.shrink_to_fit();
    next_ = kFirstId;
}

// Each round either ends the walk or adds a new item to the visited list, so a finite page cannot
// loop forever. If A names B, and B and C name each other without being focusable, the walk meets
// B again and returns A with B as the repeated item.
TabMove walk_tab_order(void *start, const TabGraph &g) {
    TabMove move;
    std::vector<void *> visited;
    void *candidate = start;
    for (;;) {
        if (candidate != start) {
            if (std::find(visited.begin(), visited.end(), candidate) != visited.end()) {
                move.result = start;
                move.circular = true;
                move.repeated = candidate;
                return move;
            }
            visited.push_back(candidate);
        }
        void *next = candidate ? g.named(candidate) : nullptr;
        if (!next) next = g.pageOrder(candidate);
        // The start is never put in the visited list; coming back to it is an ordinary end and not
        // a circular chain.
        if (next == start) {
            // Back at the start: it stays, unless it cannot hold the focus at all.
            move.result = (!start || !g.active(start)) ? nullptr : start;
            return move;
        }
        if (!next || g.focusable(next)) {
            move.result = next;
            return move;
        }
        candidate = next;
    }
}

bool item_fully_visible(const ItemRect &r, const ViewArea &v, const std::optional<TextCaret> &caret) {
    // One direction larger than the view is enough to let the caret decide for both.
    if (caret && (v.W < r.width || v.H < r.height)) {
        const int32_t cx = r.x + caret->x, cy = r.y + caret->y;
        return !(cx < v.sx || cx > v.sx + v.W || cy < v.sy || cy > v.sy + v.H - 16);
    }
    const int32_t dx = r.x - v.sx, dy = r.y - v.sy;
    const bool left = r.x < v.sx;
    // In a view 800 wide, an item starting 100 pixels in may run past the right edge, but one
    // starting 120 in may not.
    const bool right = r.x + r.width > v.sx + v.W && !(dx <= v.W / 8 || dx < 16);
    const bool top = r.y < v.sy;
    const bool bottom = r.y + r.height > v.sy + v.H && !(dy <= v.H / 8 || dy < 16);
    return !(left || right || top || bottom);
}

std::pair<int32_t, int32_t> ensure_visible_offsets(ItemRect r, const ViewArea &v,
                                                   const std::optional<TextCaret> &caret, int32_t labelHeight) {
    bool keepX = false, keepY = false;
    if (caret && caret->x >= 0 && caret->y >= 0 && caret->x < r.width && caret->y < r.height) {
        const int32_t cx = r.x + caret->x, cy = r.y + caret->y;
        if (cx >= v.sx && cx < v.sx + v.W) {
            keepX = r.width > v.W;
        } else if (cx >= v.sx + v.W || caret->x >= v.W) {
            // The item now begins at the caret, so the offset below is worked out for the caret's
            // part alone.
            r.x = cx;
            r.width -= caret->x;
        }
        if (cy < v.sy) {
            // A caret less than a view height below the item's top leaves the rectangle whole, and
            // the scroll aims at the item's top.
            if (caret->y >= v.H) {
                r.y = cy;
                r.height -= caret->y;
            }
        } else if (cy + caret->lineHeight > v.sy + v.H) {
            r.y = cy;
            r.height -= caret->y;
        } else {
            keepY = r.height > v.H;
        }
    }
    int32_t ty = v.sy, tx = v.sx;
    if (v.verticalBar && !keepY) {
        if (r.y >= v.sy) {
            if (v.sy + v.H >= r.y + r.height) ty = v.sy;
            else if (v.H >= r.height + 16) ty = r.y + r.height - v.H + 16;
            else ty = r.y;
        } else {
            // An item at 900 above the view, with H = 600 and a label of 20, gives 900 - min(75,
            // 36) = 864.
            ty = r.y + r.height < v.H ? 0 : std::max(0, r.y - std::min(v.H / 8, labelHeight + 16));
        }
    }
    if (v.horizontalBar && !keepX) {
        if (r.x < v.sx) tx = r.x + r.width >= v.W ? std::max(0, r.x - 16) : 0;
        else if (r.x + r.width > v.sx + v.W) tx = v.W < r.width ? r.x : r.x + r.width - v.W + 16;
    }
    return {tx, ty};
}

} // namespace tb::viewer
