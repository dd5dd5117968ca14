// Where printed pages go on the sheets: actual size centred, fitted, tiled in two
// directions column by column with the sheet counts of the overlap arithmetic, an overlap
// as large as the sheet, and items lying in the overlap band of a continuation sheet.
#include <gtest/gtest.h>

#include <cmath>

#include "print/printed_radios.h"
#include "print/sheet_plan.h"

namespace tb::viewer {
namespace {

// A letter sheet with 0.25 inch margins: 8 x 10.5 inches printable.
constexpr int32_t kWp = 8 * 1440, kHp = 21 * 720;

SheetInput page(int32_t w, int32_t h, PageLayout layout, int32_t overlap = 40) {
    SheetInput in;
    in.pageWidth = w;
    in.pageHeight = h;
    in.printableWidth = kWp;
    in.printableHeight = kHp;
    in.overlap = overlap;
    in.layout = layout;
    return in;
}

TEST(SheetPlan, SmallPageAtActualSizeCentredOrFitted) {
    const SheetPlan shrink = PlanSheets(page(400, 300, PageLayout::ShrinkToPage));
    EXPECT_EQ(shrink.scale, SheetScale::ActualSize);
    EXPECT_EQ(shrink.sheetWidth, 960);
    EXPECT_EQ(shrink.sheetHeight, 1260);
    EXPECT_EQ(shrink.offset, (960 - 400) / 2);
    EXPECT_EQ(shrink.columns * shrink.rows, 1);

    // Fitted: the width limits the enlargement (960 / 400 < 1260 / 300), so no offset.
    const SheetPlan fit = PlanSheets(page(400, 300, PageLayout::FitToPage));
    EXPECT_EQ(fit.scale, SheetScale::FitBoth);
    EXPECT_EQ(fit.offset, 0);
    // A tall narrow page is limited by the height and centred on the scaled width.
    const SheetPlan tall = PlanSheets(page(100, 1000, PageLayout::FitToPage));
    EXPECT_EQ(tall.offset, static_cast<int32_t>((1000.0f / 1260.0f * 960.0f - 100.0f) * 0.5f));
}

TEST(SheetPlan, CountSheetsCoversThePageWithOverlap) {
    struct Row {
        int32_t total, step, overlap;
    };
    for (const Row &r : {Row{2000, 920, 40}, Row{3000, 1220, 40}, Row{960, 920, 40}, Row{961, 920, 40},
                         Row{41, 1, 40}, Row{5000, 7, 0}}) {
        SCOPED_TRACE(r.total);
        const int32_t expected =
            std::max(1, static_cast<int32_t>(std::ceil(static_cast<double>(r.total - r.overlap) / r.step)));
        EXPECT_EQ(CountSheets(r.total, r.step, r.overlap), expected);
    }
    EXPECT_EQ(CountSheets(30, 920, 40), 1);
}

TEST(SheetPlan, TwoDirectionsTilesColumnsAndRows) {
    const SheetInput in = page(2000, 3000, PageLayout::TileTwoDirections);
    const SheetPlan p = PlanSheets(in);
    EXPECT_EQ(p.scale, SheetScale::ActualSize);
    EXPECT_EQ(p.columnStep, 960 - 40);
    EXPECT_EQ(p.rowStep, 1260 - 40);
    EXPECT_EQ(p.columns, CountSheets(2000, 920, 40));
    EXPECT_EQ(p.rows, CountSheets(3000, 1220, 40));
    EXPECT_EQ(p.columns, 3);
    EXPECT_EQ(p.rows, 3);
    // Column by column, numbered 1.. within the page in that order.
    const std::vector<SheetPosition> order = SheetOrder(p);
    ASSERT_EQ(order.size(), 9u);
    EXPECT_EQ(order[0], (SheetPosition{0, 0, 1}));
    EXPECT_EQ(order[1], (SheetPosition{0, 1, 2}));
    EXPECT_EQ(order[3], (SheetPosition{1, 0, 4}));
    EXPECT_EQ(order[8], (SheetPosition{2, 2, 9}));
}

// An overlap as large as the sheet cannot advance: one sheet in that direction, no endless count.
TEST(SheetPlan, OverlapReachingTheStepGivesOneSheet) {
    for (int32_t overlap : {1260, 5000}) {
        SCOPED_TRACE(overlap);
        const SheetPlan p = PlanSheets(page(2000, 3000, PageLayout::TileTwoDirections, overlap));
        EXPECT_EQ(p.columns * p.rows, 1);
        const SheetPlan one = PlanSheets(page(2000, 3000, PageLayout::TileOneDirection, overlap));
        EXPECT_EQ(one.columns * one.rows, 1);
    }
    // Only the direction whose step cannot advance falls back to one sheet.
    const SheetPlan wide = PlanSheets(page(2000, 3000, PageLayout::TileTwoDirections, 960));
    EXPECT_EQ(wide.columns, 1);
    EXPECT_EQ(wide.rows, CountSheets(3000, 1260 - 960, 960));
    EXPECT_EQ(CountSheets(2000, 0, 40), 1);
    EXPECT_EQ(CountSheets(2000, -5, 40), 1);
}

TEST(SheetPlan, ItemsInTheOverlapBandAreNotRepeated) {
    const SheetInput in = page(2000, 3000, PageLayout::TileTwoDirections);
    const SheetPlan p = PlanSheets(in);
    struct Row {
        int32_t column, row, x, y, w, h;
        bool printed;
    };
    for (const Row &r : {Row{0, 1, 10, 1230, 100, 20, false}, // wholly in the band at the top of row 1
                         Row{0, 0, 10, 1230, 100, 20, true},  // printed on row 0
                         Row{0, 1, 10, 1250, 100, 30, true},  // reaches past the band
                         Row{1, 0, 925, 10, 30, 20, false},   // in the band at the left of column 1
                         Row{1, 0, 925, 10, 60, 20, true},
                         Row{2, 2, 10, 10, 20, 20, false}}) { // another sheet altogether
        SCOPED_TRACE(::testing::Message() << r.column << "," << r.row << " " << r.x << "," << r.y);
        EXPECT_EQ(IsItemOnSheet(in, p, r.column, r.row, r.x, r.y, r.w, r.h), r.printed);
    }
    // Shrunk or fitted pages print every item.
    const SheetInput fit = page(2000, 3000, PageLayout::FitToPage);
    EXPECT_TRUE(IsItemOnSheet(fit, PlanSheets(fit), 0, 1, 10, 1230, 100, 20));
}

// Pages at and past the bounds: the twips of a page wider than 1,491,308 pixels do not fit
// in 32 bits, so the page must still read as wider than the sheet; an extent past the
// bound plans as the bound; a tiling that needs more sheets than a page may print is shrunk
// onto one; and nothing of the plan leaves its bounds.
TEST(SheetPlan, PagesAtTheBoundsArePlannedIn64Bits) {
    struct Row {
        const char *what;
        int32_t width, height;
        PageLayout layout;
        int32_t overlap;
        SheetScale scale;
        int32_t sheets; // columns x rows; 0: whatever the count, at most the bound
        int32_t header = 0;
    };
    const int32_t past = 1491309, most = kMaxPageExtent;
    const Row rows[] = {
        {"just below the 32-bit edge, shrunk", 1491308, 100, PageLayout::ShrinkToPage, 40, SheetScale::FitWidth, 1},
        {"a sheet wide, shrunk", 960, 100, PageLayout::ShrinkToPage, 40, SheetScale::ActualSize, 1},
        {"past the 32-bit edge, shrunk", past, 100, PageLayout::ShrinkToPage, 40, SheetScale::FitWidth, 1},
        {"past it downwards, shrunk", 100, past, PageLayout::ShrinkToPage, 40, SheetScale::FitHeight, 1},
        {"past it both ways, shrunk", past, past, PageLayout::ShrinkToPage, 40, SheetScale::FitBoth, 1},
        {"the bound, fitted", most, most, PageLayout::FitToPage, 40, SheetScale::FitBoth, 1},
        {"past the bound, fitted", INT32_MAX, INT32_MAX, PageLayout::FitToPage, 40, SheetScale::FitBoth, 1},
        {"past it, tiled one way across", past, 20000, PageLayout::TileOneDirection, 40, SheetScale::FitHeight, 0},
        {"the bound tiled one way down: shrunk", 100, most, PageLayout::TileOneDirection, 40, SheetScale::FitHeight, 1},
        {"past it, tiled both ways", past, past, PageLayout::TileTwoDirections, 40, SheetScale::FitBoth, 1},
        {"a tall page tiled both ways", 900, 600000, PageLayout::TileTwoDirections, 40, SheetScale::ActualSize, 0},
        // 1,000 rows of 1,220 pixels after the first 40 of the overlap: the most sheets a page is tiled onto.
        {"1,000 sheets tiled both ways", 900, 40 + 1000 * 1220, PageLayout::TileTwoDirections, 40,
         SheetScale::ActualSize, 1000},
        {"1,001 sheets tiled both ways: shrunk", 900, 40 + 1000 * 1220 + 1, PageLayout::TileTwoDirections, 40,
         SheetScale::FitHeight, 1},
        {"the least page", 0, INT32_MIN, PageLayout::TileTwoDirections, INT32_MAX, SheetScale::ActualSize, 1},
        {"decorations past the sheet", past, 100, PageLayout::ShrinkToPage, 40, SheetScale::FitBoth, 1, INT32_MAX},
        {"decorations past the bound", 100, 100, PageLayout::TileTwoDirections, 40, SheetScale::ActualSize, 1,
         INT32_MIN},
        {"an overlap past the bound", past, past, PageLayout::TileTwoDirections, INT32_MAX, SheetScale::ActualSize, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        SheetInput in = page(r.width, r.height, r.layout, r.overlap);
        in.header = r.header;
        in.footer = r.header;
        const SheetPlan p = PlanSheets(in);
        EXPECT_EQ(p.scale, r.scale);
        EXPECT_GE(p.columns, 1);
        EXPECT_GE(p.rows, 1);
        EXPECT_LE(int64_t{p.columns} * p.rows, kMaxSheetsPerPage);
        if (r.sheets) {
            EXPECT_EQ(p.columns * p.rows, r.sheets);
        }
        for (int32_t v : {p.columnStep, p.rowStep, p.sheetWidth, p.sheetHeight, p.availableTwips, p.offset, p.overlap}) {
            EXPECT_GE(v, -kMaxPlanned);
            EXPECT_LE(v, kMaxPlanned);
        }
        // The last sheet and an item at the page's far corner are asked about in 64 bits.
        EXPECT_TRUE(IsItemOnSheet(in, p, 0, 0, 0, 0, 10, 10) || r.header != 0);
        (void)IsItemOnSheet(in, p, p.columns - 1, p.rows - 1, most, most, most, most);
        EXPECT_EQ(SheetOrder(p).size(), static_cast<size_t>(p.columns * p.rows));
    }
    // Past the bound a page plans as the bound itself.
    const SheetPlan bound = PlanSheets(page(kMaxPageExtent, 700, PageLayout::ShrinkToPage));
    const SheetPlan beyond = PlanSheets(page(INT32_MAX, 700, PageLayout::ShrinkToPage));
    EXPECT_EQ(bound.scale, beyond.scale);
    EXPECT_EQ(bound.offset, beyond.offset);
    EXPECT_EQ(bound.scaledWidth, beyond.scaledWidth);
    EXPECT_EQ(BoundedPageExtent(int64_t{1} << 40), kMaxPageExtent);
    EXPECT_EQ(BoundedPageExtent(-5), 1);
    // A page of the bound's height at actual size would tile onto tens of thousands of
    // sheets: it is shrunk onto one.
    const SheetPlan tall = PlanSheets(page(900, most, PageLayout::TileTwoDirections));
    EXPECT_EQ(tall.layout, PageLayout::ShrinkToPage);
    EXPECT_EQ(tall.columns * tall.rows, 1);
    EXPECT_EQ(CountSheets(INT32_MAX, 1, 0), INT32_MAX);
}

TEST(SheetPlan, DecorationsScaleWithAShrunkPage) {
    SheetInput in = page(400, 300, PageLayout::ShrinkToPage);
    in.header = 47;
    in.footer = 19;
    const SheetPlan p = PlanSheets(in);
    // O = Hp - 66 x 12 twips, enlarged by (O + U) / (O + e) with e = U x O / Lt.
    const int64_t O = kHp - 66 * 12, U = 66 * 12, e = U * O / (300 * 12);
    const int64_t expectedO = e < U ? (O + U) * O / (O + e) : O;
    EXPECT_EQ(p.availableTwips, expectedO);
    EXPECT_EQ(p.sheetHeight, expectedO * 120 / 1440);
}

// Radio buttons print with one button on per group, chosen on a copy of the values.
TEST(PrintedRadios, OneButtonOnPerGroup) {
    struct Row {
        const char *name;
        std::vector<RadioState> radios;
        std::vector<bool> printed;
    };
    const std::vector<Row> rows = {
        {"none on: the last prints on", {{false, "A"}, {false, "A"}, {false, "A"}}, {false, false, true}},
        {"one on stays", {{false, "A"}, {true, "A"}, {false, "A"}}, {false, true, false}},
        {"two on: the later wins", {{true, "A"}, {false, "A"}, {true, "A"}}, {false, false, true}},
        {"groups apart", {{false, "A"}, {true, "B"}, {false, "A"}, {false, "B"}}, {false, true, true, false}},
        {"alone without a group", {{false, ""}, {true, ""}}, {true, true}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(PrintedRadioValues(r.radios), r.printed);
    }
    EXPECT_TRUE(PrintedRadioValues({}).empty());
}

} // namespace
} // namespace tb::viewer
