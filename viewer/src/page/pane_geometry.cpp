// The page view's arithmetic without windows (see pane_geometry.h).
#include "page/pane_geometry.h"

#include <algorithm>

namespace tb::viewer {

PaneSizes compute_pane_sizes(int32_t tcw, int32_t tch, bool toolbarHasItems, int32_t fcw, int32_t fch,
                             bool formHasItems, int32_t W, int32_t H, bool fill) {
    if (toolbarHasItems) tcw += 2, tch += 2;
    if (formHasItems) fcw += 2, fch += 2;
    PaneSizes s{tcw, tch, fcw, fch};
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
        const int32_t w = std::min(std::max(s.toolbarWidth, s.formWidth), W);
        s.toolbarWidth = s.formWidth = w;
    }
    return s;
}

ScrollRanges compute_scroll_ranges(int32_t cw, int32_t ch, int32_t zoom, int32_t ww, int32_t wh) {
    int64_t ox = int64_t{zoom} * cw / 100 - ww;
    int64_t oy = int64_t{zoom} * ch / 100 - wh;
    if (ox > 0) {
        oy += kScrollBarSize;
        if (oy > 0) ox += kScrollBarSize;
    } else if (oy > 0) {
        ox += kScrollBarSize;
        if (ox < 1) ox = 0;
        else oy += kScrollBarSize;
    }
    ScrollRanges r;
    r.horizontalMax = ox >= 1 ? static_cast<int32_t>((ox >> 4) + kScrollPage) : 0;
    r.verticalMax = oy > 0 ? static_cast<int32_t>((oy >> 4) + kScrollPage) : 0;
    return r;
}

int32_t last_scroll_position(int32_t max) { return std::max(0, max - kScrollPage + 1); }

int32_t rescale_scroll_position(int32_t position, int32_t oldMax, int32_t newMax) {
    int64_t p = position;
    if (oldMax != 0) p = int64_t{newMax} * position / oldMax;
    return static_cast<int32_t>(std::clamp<int64_t>(p, 0, last_scroll_position(newMax)));
}

int32_t ControlIdTable::assign(void *item) {
    const int32_t id = next_;
    if (item) set(item, id);
    ++next_;
    return id;
}

bool ControlIdTable::set(void *item, int32_t id) {
    if (!item || id < kFirstId) return false;
    const size_t index = static_cast<size_t>(id - kFirstId);
    if (index >= table_.size()) {
        const size_t grown = std::max({table_.size() * 2, index + 1, kMinCapacity});
        std::vector<void *> bigger(grown, nullptr);
        const size_t keep = std::min(table_.size(), static_cast<size_t>(std::max(0, next_ - kFirstId)));
        std::copy_n(table_.begin(), keep, bigger.begin());
        table_.swap(bigger);
    }
    table_[index] = item;
    return true;
}

void *ControlIdTable::get(int32_t id) const {
    if (id < kFirstId || id >= next_) return nullptr;
    const size_t index = static_cast<size_t>(id - kFirstId);
    return index < table_.size() ? table_[index] : nullptr;
}

void ControlIdTable::release(void *item, int32_t id) {
    if (table_.empty() || !item || id < kFirstId) return;
    auto clear_at = [&](int32_t at) {
        const size_t index = static_cast<size_t>(at - kFirstId);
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

} // namespace tb::viewer
