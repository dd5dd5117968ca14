// Where an item goes on its pane: the measurement of its box from its texts, label, image
// and size, and the arithmetic of its itemlocation entries. Plain integers of pane pixels
// at zoom 100; no window and no form are needed, so the rules are tested alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tb::viewer {

// Items start at the pane margins.
inline constexpr int32_t kFormMarginX = 4;
inline constexpr int32_t kFormMarginY = 5;

// The farthest an item's edge may lie from the pane's origin, and the largest extent it
// may have, either way: 2^24 pixels, about the most a widget may measure (Qt's bound is
// 2^24 - 1), far past any page that is shown or printed. Numbers of a form beyond it are taken as it,
// and every position and extent the placement computes is brought back within it, so that
// sums of a few of them, halves and zoom factors stay well inside 32 bits.
inline constexpr int32_t kMaxPaneCoordinate = 1 << 24;

// A value brought within -kMaxPaneCoordinate .. kMaxPaneCoordinate.
int32_t pane_bounded(int64_t value);

// A whole number as atoi reads one (leading white space, a sign, the digits up to the first
// other character; none is 0), within lowest .. highest: a number beyond them, however
// many digits it has, gives the nearer bound.
int64_t whole_number(const std::string &literal, int64_t lowest, int64_t highest);

// Whether a literal is a whole number written as digits with an optional sign and nothing
// else, as the core's numeric test reads one.
bool is_whole_number(const std::string &literal);

// A numeric option of an item (linespacing, labelborderwidth, borderwidth): its whole number
// (is_whole_number) within lowest .. highest, a number beyond them, however many digits it
// has, giving the nearer bound; none for any other literal. Every numeric option an item
// reads goes through here.
std::optional<int32_t> option_number(const std::optional<std::string> &literal, int32_t lowest = -kMaxPaneCoordinate,
                                     int32_t highest = kMaxPaneCoordinate);

// An item's box; -1 until first computed.
struct Box {
    int32_t x = -1, y = -1, width = -1, height = -1;
    bool operator==(const Box &) const = default;
};

// The box being placed by the itemlocation entries, with the edges they fixed.
struct Placement {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool widthSet = false, heightSet = false;
    bool leftFixed = false, rightFixed = false, topFixed = false, bottomFixed = false;
    bool allEdgesFixed() const { return leftFixed && rightFixed && topFixed && bottomFixed; }
};

// One itemlocation entry: the keyword (absent when the first value has no literal) and the
// literals of the values after it.
struct LocationEntry {
    std::optional<std::string> keyword;
    std::vector<std::string> arguments;
};

// What an entry may refer to: the item's own page and name, and the boxes of the items of
// its own list by name (null for a name not in the list).
struct LocationContext {
    std::string pageName;
    std::string itemName;
    std::function<const Box *(const std::string &name)> lookup;
};

// The box a reference names: "page.item" only on the item's own page; the item itself, an
// unknown name or another page give none.
const Box *resolve_reference(const std::string &literal, const LocationContext &context);

// Applies one entry to the placement ("within" and unknown keywords change nothing).
void apply_location(Placement &placement, const LocationEntry &entry, const LocationContext &context);

// A number of an entry as whole_number reads it, within the pane's bounds (absent or
// empty: 0).
int32_t location_number(const std::vector<std::string> &arguments, size_t index);

// The measurements of the fonts that measurement needs (a font entry of the page's list).
class TextMeasure {
  public:
    virtual ~TextMeasure() = default;
    // The box of a text split at line feeds.
    virtual void text(const std::string &text, bool omitLeading, int32_t lineSpacing, int32_t *width,
                      int32_t *height) const = 0;
    // A box of `characters` average characters by `lines` lines.
    virtual void cells(int32_t characters, int32_t lines, int32_t lineSpacing, int32_t *width,
                       int32_t *height) const = 0;
    virtual int32_t lineHeight() const = 0;
    virtual int32_t averageCharWidth() const = 0;
};

// What an item tells the measurement (the item kinds answer these differently).
struct MeasureInput {
    std::string sizeChars, sizeLines;         // the literals of size[0] and size[1]
    std::optional<std::string> labelText;     // present when the item has a label node
    bool labelBordered = false;               // bordered label (6.0 forms, or a label border width)
    int32_t imageWidth = 0, imageHeight = 0;  // the image's pixel size, 0 without one
    std::optional<std::string> measureText;   // the text the body measures
    bool omitLeading = false;
    int32_t lineSpacing = 0;
    // The item's defaults for a body without text (a 0 becomes 1 for most items).
    std::function<void(int32_t &chars, int32_t &lines)> defaultSize;
    // The item's padding (dx, dy) given whether it shows an image.
    std::function<void(int32_t &dx, int32_t &dy, bool hasImage)> padding;
    const TextMeasure *valueFont = nullptr;
    const TextMeasure *labelFont = nullptr;
};

struct Measured {
    Box item, label{0, 0, 0, 0}, body{0, 0, 0, 0};
};

// A number above 0 of a size literal (whole_number, at most kMaxPaneCoordinate), else 0.
int32_t size_number(const std::string &literal);

// The measurement of an item under the box of the item before it.
Measured measure(const MeasureInput &input, int32_t prevY, int32_t prevHeight);

// The label box of a text: its extent plus 2 each way, plus 2 in width and 4 in height
// when bordered; an empty text measures 0 x 0.
void label_extent(const TextMeasure &font, const std::string &text, bool bordered, int32_t lineSpacing,
                  int32_t *width, int32_t *height);

// After measurement and the entries: the body follows the item box, and the label sits on
// top of the body when there is one. `hasLabel` is a non-empty label text.
void finish_layout(Measured &m, const Placement &p, bool canGrowHeight, bool hasLabel);

// Pixels in lines (or characters) of `unit` pixels each, a remainder of half a unit or more
// rounding up, at least 1.
int32_t pixels_in_units(int32_t pixels, int32_t unit);

// A line's box: vertical when only its height is given; its thickness across, its length
// 4 shorter when a size was given and the thickness is below 4.
struct LineShape {
    bool vertical = false;
    int32_t width = 0, height = 0;
};
void line_default_size(int32_t &chars, int32_t &lines);
LineShape line_shape(const std::string &sizeChars, const std::string &sizeLines, const std::string &thickness,
                     int32_t measuredWidth, int32_t measuredHeight);

// Option codes of the options whose changes may move items.
namespace option_code {
inline constexpr int32_t kActive = 16384, kFontInfo = 16396, kGroup = 16398, kImage = 16400, kItemLocation = 16401,
                         kJustify = 16407, kLabel = 16408, kLabelFontInfo = 16413, kSize = 16428, kValue = 16438,
                         kFocused = 16466, kMouseOver = 16467, kFocusedItem = 16485, kLineSpacing = 16489,
                         kBgColor = 16385, kBorderWidth = 16387, kFontColor = 16395, kLabelBgColor = 16409,
                         kLabelBorderWidth = 16411, kLabelFontColor = 16412, kThickness = 16429, kVisible = 16470,
                         kScrollHoriz = 16425, kScrollVert = 16426;
}

// What decides whether an option change lays the page out again: the item's type, whether
// the option is valid for it, how many entries its size option has, its label and body
// widths and the edges its itemlocation fixed.
struct RelayoutQuery {
    int32_t option = 0;
    int32_t itemType = 0;
    bool optionValid = true;
    int32_t sizeEntries = 0;
    int32_t labelWidth = 0, bodyWidth = 0;
    Placement placement;
};
bool needs_relayout(const RelayoutQuery &query);

// A value scaled by a zoom percentage (integer division), and a box's drawn rectangle at
// a zoom: from (z*x/100, z*y/100) to that plus (z*w/100 + 1, z*h/100 + 1), exclusive.
inline int32_t zoomed(int32_t value, int32_t zoom) { return static_cast<int32_t>(int64_t{value} * zoom / 100); }
struct PixelRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const PixelRect &) const = default;
};
PixelRect zoomed_box_rect(const Box &box, int32_t zoom);

} // namespace tb::viewer
