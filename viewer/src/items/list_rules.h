// The arithmetic of lists, popups, combo boxes and the date picker: sizes from the cells
// and the label, the popup's button part, where a drop-down list and the calendar open on
// the screen, and the date texts the calendar reads and writes. Plain integers; no window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tb::viewer {

// The frame a list keeps around its cells, and the room of a drop-down button.
inline constexpr int32_t kListFrame = 6;
inline constexpr int32_t kDropButtonRoom = 24;
// The scroll bar size the lists use on screen and on paper.
inline constexpr int32_t kListScrollBar = 16;
// The least height of an opened drop-down list, and its distance from the screen's edges.
inline constexpr int32_t kDropMinimum = 30;

// The entries a list `height` pixels high shows whole inside its 1-pixel frame (at least
// one), and the top entry it may scroll to: the one that keeps its last page full, 0 when
// every entry shows.
int32_t rows_shown(int32_t height, int32_t entryHeight);
int32_t last_top_row(int32_t count, int32_t rows);

// The sizes a list kind measures: item, label and body widths and heights.
struct ListSizes {
    int32_t itemWidth = 0, itemHeight = 0;
    int32_t labelWidth = 0, labelHeight = 0;
    int32_t bodyWidth = 0, bodyHeight = 0;
    bool operator==(const ListSizes &) const = default;
};

// What the measurement knows: the widest cell text and the sum of the cell heights (without
// the frame), the label's box, the size option (characters, lines; 0 when not given), the
// font's box of that many characters by lines and its line height.
struct ListMeasureInput {
    int32_t widestCell = 0, cellsHeight = 0;
    int32_t labelWidth = 0, labelHeight = 0;
    int32_t characters = 0, lines = 0;
    int32_t cellsBoxWidth = 0, cellsBoxHeight = 0; // the font's characters x lines box
    int32_t lineHeight = 0;
    // A combo box's edit part without a size and without choices: the width of a field
    // without a size (kEmptyComboCharacters average characters of the value font).
    int32_t emptyComboWidth = 0;
};

// The characters a combo box without a size and without choices has room for: those of a
// field without a size, since its edit part is a field.
inline constexpr int32_t kEmptyComboCharacters = 30;

// A list: the cells plus the frame, or the size's box, under its label.
ListSizes measure_list(const ListMeasureInput &in);
// A combo box: its body one line plus the frame high, as wide as the size's characters or
// the widest cell (a combo box without choices: an empty field's width), plus the button
// room.
ListSizes measure_combo(const ListMeasureInput &in);
// A popup: as wide as its label or widest cell plus the button room, one line high.
ListSizes measure_popup(const ListMeasureInput &in);

// The button part of a popup box `boxWidth` wide: 16, or the width less 2 for narrow boxes.
int32_t popup_button_width(int32_t boxWidth);

// A rectangle by its edges in screen pixels.
struct ScreenEdges {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct ScreenRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect &) const = default;
};

// Where a drop-down list opens under its box (screen coordinates, the usable screen given by
// its origin and size): below the box, or above it when it would run off the bottom and
// there is more room above; at least 30 high; wider by a scroll bar when cut; kept on the
// screen.
struct DropInput {
    ScreenEdges box;             // the closed box's window
    int32_t buttonOffset = 0;    // a combo's edit width at 100 %
    int32_t zoom = 100;
    int32_t listHeight = 0;      // entries x entry height + 6
    int32_t listWidth = 0;       // widest entry at the zoom + 6
    ScreenRect screen;           // the usable screen
};
ScreenRect place_drop_down(const DropInput &in);

// Where the calendar of the date picker goes beside its anchor (absent: the screen's
// corner): the first of nine rules that has room.
struct PickerPoint {
    int32_t x = 0, y = 0;
    bool operator==(const PickerPoint &) const = default;
};
PickerPoint place_date_picker(const std::optional<ScreenEdges> &anchor, int32_t width, int32_t height,
                              int32_t screenWidth, int32_t usableHeight);

// A picked date as the form receives it: "%04d/%02d/%02d".
std::string picked_date_text(int32_t year, int32_t month, int32_t day);

// The date a converted value yyyymmdd names, when it names a real one (month 1 to 12, day
// within the month, year above 0); any other value (a failed conversion gives -1000)
// preselects nothing.
struct CalendarDate {
    int32_t year = 0, month = 0, day = 0;
    bool operator==(const CalendarDate &) const = default;
};
std::optional<CalendarDate> preselected_date(int32_t value);

} // namespace tb::viewer
