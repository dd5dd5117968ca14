// The status window's rows, bar values, text cutting and size rule.
#include "urlagent/status/status_model.h"

#include <algorithm>

namespace tb::urlagent {

// Holds the window's logic without drawing: progress clamping, bar widths, text cutting, window
// fitting and the row list. StatusRows passes each incoming progress value through apply_progress,
// so stored values stay in range for bar_fill_width. Text measurement comes in as a callback and
// the desktop as a plain rectangle.
int apply_progress(int current, int value) {
    if (value == kProgressUnchanged) return current;
    return std::clamp(value, 0, kProgressFull);
}

int bar_fill_width(int upload, int download) {
    const int value = upload < kProgressFull ? upload : download;
    if (value < 1) return -1;
    // Multiplies before dividing to keep precision, in long long so the product cannot overflow. A
    // value of 2500 gives 50 pixels; 1 to 49 round down to 0, which is an empty bar and not the
    // pole's -1.
    return static_cast<int>(static_cast<long long>(std::min(value, kProgressFull)) * kBarWidth / kProgressFull);
}

namespace {

// Byte offsets where each UTF-8 character starts (continuation bytes 10xxxxxx are not
// starts), followed by the text's length.
std::vector<std::size_t> character_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    // The closing entry lets starts[k] serve as the byte length of the first k characters, even
    // when k is the whole count.
    starts.push_back(text.size());
    return starts;
}

}  // namespace

std::string cut_text(std::string_view text, const std::function<bool(std::string_view)>& fits) {
    if (fits(text)) return std::string(text);
    const std::vector<std::size_t> starts = character_starts(text);
    const std::size_t count = starts.size() - 1;
    auto with_dots = [&](std::size_t keep) { return std::string(text.substr(0, starts[keep])) + "..."; };
    // The largest number of characters k (5 <= k < count) whose cut fits.
    if (count <= kMinCutCharacters) return {};
    // From here on the cut at lo is known to fit. The top is count - 1 because the dots must
    // replace at least one character.
    std::size_t lo = kMinCutCharacters, hi = count - 1;
    if (!fits(with_dots(lo))) return {};
    while (lo < hi) {
        // Rounds up so that lo = mid always advances; with lo 5 and hi 6, rounding down would give
        // 5 again and loop forever.
        const std::size_t mid = lo + (hi - lo + 1) / 2;
        if (fits(with_dots(mid))) lo = mid;
        else hi = mid - 1;
    }
    return with_dots(lo);
}

Fitted fit_window(const Rect& current, int header_height, std::size_t rows, bool grow_only,
                  const Rect& desktop) {
    Fitted out;
    Rect r = current;
    r.width = std::max(current.width, kMinWindowWidth);
    const long long wanted = static_cast<long long>(header_height) + kRowHeight +
                             static_cast<long long>(kRowHeight) * static_cast<long long>(rows);
    // Capped while still 64-bit, so a huge row count cannot overflow the int.
    int height = static_cast<int>(std::min<long long>(wanted, 1 << 24));
    if (grow_only && current.height > height) height = current.height;
    r.height = height;

    // One axis of the desktop rule: start and length along it, the desktop's start and length.
    auto keep_inside = [](int& start, int& length, int desk_start, int desk_length) {
        const int desk_end = desk_start + desk_length;
        if (start + length > desk_end - kDesktopMarginBelow) {
            // Moving comes first and shrinking only if that overshoots the start. On a desktop of
            // 0 to 768, a height of 1045 would start at -297, so it becomes 748 placed at 5.
            start = desk_end - kDesktopMarginBelow - length;
            if (start < desk_start) {
                length = desk_length - kDesktopMarginBelow;
                start = desk_start + kDesktopMarginTop;
            }
        }
    };
    keep_inside(r.y, r.height, desktop.y, desktop.height);
    keep_inside(r.x, r.width, desktop.x, desktop.width);
    out.moved_x = r.x != current.x;
    out.moved_y = r.y != current.y;
    out.frame = r;
    return out;
}

bool StatusRows::add(RowOwner owner) {
    if (Row* r = find(owner)) {
        r->state = StatusWindow::RowState{};
        return false;
    }
    rows_.push_back(Row{owner, {}});
    return true;
}

// The returned pointer refers into the row vector, so use it before the next add or remove.
const StatusWindow::RowState* StatusRows::change(RowOwner owner, const std::optional<std::string_view>& text,
                                                 int download, int upload, int third) {
    Row* r = find(owner);
    if (!r) return nullptr;
    StatusWindow::RowState& s = r->state;
    // An absent text keeps the old one, while a present but empty text clears it.
    if (text && *text != s.text) s.text.assign(text->data(), text->size());
    s.download = apply_progress(s.download, download);
    s.upload = apply_progress(s.upload, upload);
    s.third = apply_progress(s.third, third);
    return &s;
}

bool StatusRows::remove(RowOwner owner) {
    auto it = std::find_if(rows_.begin(), rows_.end(), [owner](const Row& r) { return r.owner == owner; });
    if (it == rows_.end()) return false;
    rows_.erase(it);
    return true;
}

std::optional<StatusWindow::RowState> StatusRows::get(RowOwner owner) const {
    for (const Row& r : rows_)
        if (r.owner == owner) return r.state;
    return std::nullopt;
}

StatusRows::Row* StatusRows::find(RowOwner owner) {
    if (!owner) return nullptr;
    for (Row& r : rows_)
        if (r.owner == owner) return &r;
    return nullptr;
}

}  // namespace tb::urlagent
