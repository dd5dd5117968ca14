// Where a printed page goes on the printer's sheets: the scale mode, the number of sheet
// columns and rows, the steps between them and the horizontal offset of the page, from the
// page's extent, the printable area and the page layout of the run; and which items a
// sheet of a tiled page shows. Page sizes are in form pixels (1/120 inch), printer sizes
// in twips (1/1440 inch).
#pragma once

#include <cstdint>
#include <vector>

#include "prefs/viewer_prefs.h"

namespace tb::viewer {

// The largest page extent planned, in form pixels: an item's far edge is its place plus its
// extent, each within the pane's 2^24 pixels, so a page reaches 2^25. A larger extent is
// planned as this one; in twips (12 a pixel) it stays far inside 32 bits.
inline constexpr int32_t kMaxPageExtent = 1 << 25;
// Every length of a plan lies within this, so a sum of two of them stays in 32 bits.
inline constexpr int32_t kMaxPlanned = 1 << 30;
// The most sheets one page is tiled onto: a tiling that needs more (a page of millions of
// pixels at actual size) is shrunk onto one sheet instead of printing a pile of paper.
inline constexpr int32_t kMaxSheetsPerPage = 1000;

// A page's extent brought within 1 .. kMaxPageExtent.
int32_t BoundedPageExtent(int64_t extent);

// How the page is scaled onto a sheet (the smaller of the two ratios is kept).
enum class SheetScale { ActualSize = 1, FitWidth = 2, FitHeight = 3, FitBoth = 4 };

struct SheetInput {
    int32_t pageWidth = 0, pageHeight = 0;           // K, L: the page's extent in form pixels
    int32_t printableWidth = 0, printableHeight = 0; // Wp, Hp: the sheet's printable area in twips
    int32_t header = 0, footer = 0;                  // h, f: decoration heights in form pixels
    int32_t overlap = 0;                             // tiles overlap by this many form pixels
    PageLayout layout = PageLayout::FitToPage;
};

struct SheetPlan {
    SheetScale scale = SheetScale::ActualSize;
    int32_t columns = 1, rows = 1;  // nx, ny
    int32_t columnStep = 0;         // sx: form pixels between sheet columns
    int32_t rowStep = 0;            // sy: form pixels between sheet rows
    int32_t sheetWidth = 0;         // Np: the sheet's width in form pixels
    int32_t sheetHeight = 0;        // P: the height left for the page in form pixels
    int32_t availableTwips = 0;     // O: that height in twips
    int32_t offset = 0;             // Z: the page's left edge on the sheet in form pixels
    float scaledWidth = 0;          // w: the sheet's width in page pixels at the chosen scale
    int32_t overlap = 0;            // the overlap in use (0 when negative)
    PageLayout layout = PageLayout::FitToPage; // the layout planned (the run's, unless shrunk)
};

// The sheets needed to cover `total` pixels in steps of `step` with tiles overlapping by
// `overlap`: 1 when the total fits; 1 as well when the step is not positive (an overlap as
// large as the sheet cannot advance, so the page is not tiled in that direction).
int32_t CountSheets(int32_t total, int32_t step, int32_t overlap);

// The plan of one page, computed in 64 bits from inputs brought within their bounds (the
// page's extent by BoundedPageExtent, the overlap and decorations within it).
SheetPlan PlanSheets(const SheetInput &in);

// One sheet of a page: its column and row, and its number within the page from 1.
struct SheetPosition {
    int32_t column = 0, row = 0, sheetOfPage = 1;
    bool operator==(const SheetPosition &) const = default;
};

// The sheets of a page in print order: column by column, each column top to bottom.
std::vector<SheetPosition> SheetOrder(const SheetPlan &plan);

// Whether an item with this bounding box is printed on sheet column i, row j: always for
// the shrinking and fitting layouts; on tiled sheets only when it reaches past the overlap
// band a continuation sheet repeats, so an item wholly in that band is not printed twice.
// The layout is the plan's.
bool IsItemOnSheet(const SheetInput &in, const SheetPlan &plan, int32_t column, int32_t row, int32_t x, int32_t y,
                   int32_t width, int32_t height);

} // namespace tb::viewer
