/*
 * Works out sizes and positions for the list, popup and combo box items and for the drop-down and
 * date picker they open, and converts dates to and from numbers. Every function is plain
 * arithmetic on its arguments: no state is shared and no call order is needed. The measure
 * functions turn text extents into the sizes of label, body and whole item, while the placing
 * functions try the space under the box first and fall back to other places when it is too small.
 */
#include "items/list_rules.h"

#include <algorithm>
#include <cstdio>

namespace tb::viewer {

ListSizes measure_list(const ListMeasureInput &in) {
    const int32_t extentW = in.widestCell + kListFrame, extentH = in.cellsHeight + kListFrame;
    const int32_t naturalW = std::max(extentW, in.labelWidth), naturalH = in.labelHeight + extentH;
    // The box measured from characters and lines counts only when both are positive; otherwise the
    // cells' own extent is the starting point.
    const bool sized = in.characters > 0 && in.lines > 0;
    int32_t w = sized ? in.cellsBoxWidth : extentW, h = sized ? in.cellsBoxHeight : extentH;
    w += kListFrame;
    h += in.labelHeight + kListFrame;
    int32_t body = 0;
    // A label wider than the box widens the item but not the body, so the cells keep their asked
    // width under the longer label.
    if (sized && w < in.labelWidth) {
        body = w;
        w = in.labelWidth;
    }
    if (in.characters <= 0) w = naturalW;
    if (in.lines <= 0) h = naturalH;
    ListSizes s;
    s.labelWidth = std::min(in.labelWidth, w);
    s.labelHeight = in.labelHeight;
    s.bodyWidth = body ? body : w;
    s.bodyHeight = h - in.labelHeight;
    s.itemWidth = w;
    s.itemHeight = h;
    return s;
}

ListSizes measure_combo(const ListMeasureInput &in) {
    const bool sized = in.characters > 0 && in.lines > 0;
    int32_t w = sized ? in.cellsBoxWidth : 0;
    if (w <= 0) w = in.widestCell;
    // Without choices the edit part would be no wider than the frame: the user needs room
    // to type (and a date combo box to show its date).
    if (w <= 0) w = in.emptyComboWidth;
    w += kDropButtonRoom;
    ListSizes s;
    s.labelWidth = in.labelWidth;
    s.labelHeight = in.labelHeight;
    s.bodyWidth = w;
    s.bodyHeight = in.lineHeight + kListFrame;
    s.itemWidth = std::max(w, in.labelWidth);
    // A sized combo box reserves its full height in the item, though its body stays one line high.
    s.itemHeight = (sized ? in.cellsBoxHeight : in.lineHeight) + in.labelHeight + kListFrame;
    return s;
}

ListSizes measure_popup(const ListMeasureInput &in) {
    const int32_t content = std::max(in.labelWidth, in.widestCell + kListFrame) + kDropButtonRoom;
    int32_t boxW = in.cellsBoxWidth + kDropButtonRoom;
    const int32_t boxH = in.cellsBoxHeight + kListFrame;
    if (in.characters <= 0) boxW = content;
    ListSizes s;
    s.labelWidth = std::min(content, boxW);
    // The label shares the box with the chosen value, so it adds no height of its own.
    s.labelHeight = 0;
    s.bodyWidth = boxW;
    s.bodyHeight = in.lineHeight + kListFrame;
    s.itemWidth = boxW;
    s.itemHeight = boxH;
    return s;
}

int32_t rows_shown(int32_t height, int32_t entryHeight) {
    // At least one row, and an entry height of zero counts as 1 to avoid dividing by zero. A
    // height of 50 with entries of 16 gives 48 / 16 = 3 rows.
    return std::max<int32_t>(1, (height - 2) / std::max<int32_t>(1, entryHeight));
}

int32_t last_top_row(int32_t count, int32_t rows) { return std::max<int32_t>(0, count - std::max<int32_t>(1, rows)); }

int32_t popup_button_width(int32_t boxWidth) {
    if (boxWidth >= 19) return 16;
    return std::max(0, boxWidth - 2);
}

ScreenRect place_drop_down(const DropInput &in) {
    // Worked in the usable screen's own coordinates, moved back at the end.
    const int32_t ox = in.screen.x, oy = in.screen.y;
    const int32_t left = in.box.left - ox, top = in.box.top - oy, right = in.box.right - ox,
                  bottom = in.box.bottom - oy;
    const int32_t usable = in.screen.height, screenW = in.screen.width;
    int32_t x = left - in.zoom * in.buttonOffset / 100;
    int32_t y = bottom + 1;
    int32_t h = in.listHeight;
    int32_t w = std::max(in.listWidth, right - x);
    if (y + h > usable) {
        // The list opens upwards only when there is more room above than below. With 600 usable, a
        // box from 500 to 520 and a list of 200, 721 passes 600 and 500 exceeds 80, so y becomes
        // 300.
        if (top > usable - bottom) {
            if (h < top) {
                y = top - h;
            } else {
                y = kDropMinimum;
                h = top - kDropMinimum;
            }
        } else {
            h = usable - y - kDropMinimum;
        }
        h = std::max(h, kDropMinimum);
    }
    // A shortened list has to scroll; the bar's width is added before the right edge is checked,
    // so that the shift to the left includes it.
    if (h < in.listHeight) w += kListScrollBar;
    if (x + w > screenW) {
        if (w >= screenW) {
            w = screenW;
            x = 1;
        } else {
            x = screenW - w;
        }
    }
    return ScreenRect{x + ox, y + oy, w, h};
}

PickerPoint place_date_picker(const std::optional<ScreenEdges> &anchor, int32_t width, int32_t height,
                              int32_t screenWidth, int32_t usableHeight) {
    if (!anchor) return {0, 0};
    const ScreenEdges &a = *anchor;
    const bool above = a.top - height > 0, downFromTop = a.top + height < usableHeight,
               below = a.bottom + height < usableHeight;
    const bool onLeft = a.left - width > 0, fromLeft = a.left + width < screenWidth,
               onRight = a.right + width < screenWidth;
    // The first place that fits wins, so the order of these tests is the order of preference; when
    // none fits, the picker covers the anchor from its top left corner.
    if (below && fromLeft) return {a.left, a.bottom};
    if (downFromTop && onRight) return {a.left, a.top};
    if (above && fromLeft) return {a.left, a.top - height};
    if (downFromTop && onLeft) return {a.left - width, a.top};
    if (below && onRight) return {a.left, a.bottom};
    if (above && onRight) return {a.left, a.top - height};
    if (above && onLeft) return {a.left - width, a.top - height};
    if (below && onLeft) return {a.left - width, a.bottom};
    return {a.left, a.top};
}

std::string picked_date_text(int32_t year, int32_t month, int32_t day) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", static_cast<int>(year), static_cast<int>(month),
                  static_cast<int>(day));
    return buf;
}

std::optional<CalendarDate> preselected_date(int32_t value) {
    if (value <= 0) return std::nullopt;
    // The digits are read as year, month and day: 20240229 gives 2024, 2 and 29, which passes as a
    // leap day, while 20230229 gives no date.
    const CalendarDate d{value / 10000, value % 10000 / 100, value % 100};
    // The month must be checked before it indexes the table of days.
    if (d.year <= 0 || d.month < 1 || d.month > 12 || d.day < 1) return std::nullopt;
    static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    const int32_t last = kDays[d.month - 1] + (d.month == 2 && leap ? 1 : 0);
    if (d.day > last) return std::nullopt;
    return d;
}

} // namespace tb::viewer
