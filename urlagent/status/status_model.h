// What the status window shows, without Qt: the rows and their values, the bar a row
// draws, the cutting of a row's text to its area, and the rule that fits the window to
// its rows and keeps it on the desktop. The Qt window and the no-window implementation
// both keep their rows here; tests drive it directly.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "urlagent/status/status_window.h"

namespace tb::urlagent {

// Geometry of the window and its rows, in pixels.
inline constexpr int kMinWindowWidth = 500;
inline constexpr int kInitialWindowHeight = 150;
inline constexpr int kUnpaintedHeaderHeight = 100;  // header height before the first paint
inline constexpr int kRowHeight = 45;
inline constexpr int kHeaderTextLeft = 48;
inline constexpr int kBarLeft = 15;
inline constexpr int kBarWidth = 200;
inline constexpr int kBarHeight = 10;
inline constexpr int kTextLeft = 231;
inline constexpr int kDesktopMarginBelow = 20;  // kept free above the desktop's bottom and right
inline constexpr int kDesktopMarginTop = 5;     // where a shrunk window starts
// A row's text that would keep fewer characters than this before the "..." is not shown.
inline constexpr std::size_t kMinCutCharacters = 5;
// Animation: phases 1..16, one step per repaint, a repaint every 500 ms.
inline constexpr int kAnimationPhases = 16;
inline constexpr int kAnimationPeriodMs = 500;
inline constexpr int kDefaultShowDelaySeconds = 12;

// A new value for a stored one: kProgressUnchanged keeps `current`, anything else is
// clamped to 0..10000.
int apply_progress(int current, int value);

// The width of a row's bar that is filled, or -1 for the barber pole: the upload value
// while it is below 10000, then the download value; 1 or more fills value * 200 / 10000.
int bar_fill_width(int upload, int download);

// Shortens `text` until `fits` accepts it: the text itself when it fits; otherwise its
// first characters followed by "...", as many as fit; "" when fewer than 5 characters
// would remain. Characters are UTF-8 code points (a sequence is never split). `fits`
// must be monotone (a shorter text never fits worse); the search is a bisection, so a
// long text costs a few measurements.
std::string cut_text(std::string_view text, const std::function<bool(std::string_view)>& fits);

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool operator==(const Rect&) const = default;
};

// The window's size rule: `current` is the window's frame, `header_height` the height of
// its header (kUnpaintedHeaderHeight before the first paint), `rows` the number of rows,
// `grow_only` keeps a larger current height, `desktop` the area the window must stay in.
// Width at least 500; height header + 45 + 45 per row; a window whose bottom (right)
// would come closer than 20 to the desktop's bottom (right) moves up (left) to end 20
// before it, and when it would then start before the desktop it is shrunk to the
// desktop's height (width) less 20 and placed 5 inside the desktop's top (left).
struct Fitted {
    Rect frame;
    bool moved_x = false;  // the left edge changed
    bool moved_y = false;  // the top edge changed
};
Fitted fit_window(const Rect& current, int header_height, std::size_t rows, bool grow_only,
                  const Rect& desktop);

// The rows in the order they were added, named by their owners.
class StatusRows {
public:
    struct Row {
        RowOwner owner = nullptr;
        StatusWindow::RowState state;
    };

    // Adds a row (true) or resets the owner's existing row (false).
    bool add(RowOwner owner);
    // Applies a change; the row after it, or null for an unknown owner. A text equal to
    // the current one is left as it is.
    const StatusWindow::RowState* change(RowOwner owner, const std::optional<std::string_view>& text,
                                         int download, int upload, int third);
    bool remove(RowOwner owner);
    std::optional<StatusWindow::RowState> get(RowOwner owner) const;
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const Row& at(std::size_t i) const { return rows_[i]; }

private:
    Row* find(RowOwner owner);
    std::vector<Row> rows_;
};

}  // namespace tb::urlagent
