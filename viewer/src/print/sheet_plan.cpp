// Where a printed page goes on the printer's sheets (see sheet_plan.h).
#include "print/sheet_plan.h"

#include <algorithm>
#include <cmath>

namespace tb::viewer {
namespace {

constexpr int64_t kFormPixelsPerInch = 120;
constexpr int64_t kTwipsPerInch = 1440;
// The most the printer's area may measure in twips: 2^28 twips is about 4.7 km, past any
// paper; a device that claims more is taken as that.
constexpr int64_t kMaxPrintableTwips = int64_t{1} << 28;

int64_t to_twips(int64_t px) { return px * kTwipsPerInch / kFormPixelsPerInch; }
int64_t to_pixels(int64_t twips) { return twips * kFormPixelsPerInch / kTwipsPerInch; }

// A planned length brought within the plan's bounds, so a sum of two of them stays in 32 bits.
int32_t planned(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, -kMaxPlanned, kMaxPlanned)); }
int32_t planned(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<int32_t>(
        std::clamp(value, -static_cast<double>(kMaxPlanned), static_cast<double>(kMaxPlanned)));
}

// The page's left edge centred on a sheet of width w (page pixels), never left of 0.
int32_t centred(float w, int32_t pageWidth) {
    return std::max(planned(static_cast<double>((w - static_cast<float>(pageWidth)) * 0.5f)), 0);
}

SheetPlan plan(const SheetInput &in) {
    SheetPlan p;
    p.layout = in.layout;
    const int32_t K = BoundedPageExtent(in.pageWidth), L = BoundedPageExtent(in.pageHeight);
    const int64_t Wp = std::clamp<int64_t>(in.printableWidth, 0, kMaxPrintableTwips);
    const int64_t Hp = std::clamp<int64_t>(in.printableHeight, 0, kMaxPrintableTwips);
    const int64_t decorations = int64_t{std::clamp(in.header, 0, kMaxPageExtent)} + std::clamp(in.footer, 0, kMaxPageExtent);
    p.overlap = std::clamp(in.overlap, 0, kMaxPageExtent);
    p.sheetWidth = planned(to_pixels(Wp));
    int64_t O = Hp - to_twips(decorations);
    const int64_t Kt = to_twips(K), Lt = to_twips(L);
    const bool fitting = in.layout == PageLayout::ShrinkToPage || in.layout == PageLayout::FitToPage;
    if (fitting && O > 0) {
        // The decorations scale with the page, so page and decorations together fill the sheet.
        const int64_t U = to_twips(decorations);
        const int64_t e = U * O / Lt;
        if (e < U) O = (O + U) * O / (O + e);
    }
    p.sheetHeight = planned(to_pixels(O));
    p.availableTwips = planned(O);
    p.columnStep = p.sheetWidth - p.overlap;
    p.rowStep = p.sheetHeight - p.overlap;
    p.scaledWidth = static_cast<float>(p.sheetWidth);
    const float scaled = p.sheetHeight > 0 ? static_cast<float>(L) / static_cast<float>(p.sheetHeight) *
                                                 static_cast<float>(p.sheetWidth)
                                           : static_cast<float>(p.sheetWidth);
    auto centre_on_sheet = [&] { p.offset = centred(p.scaledWidth, K); };
    auto centre_on_scaled = [&] {
        p.scaledWidth = scaled;
        p.offset = centred(p.scaledWidth, K);
    };
    // A length grown by the ratio r, within the plan's bounds.
    auto grown = [](int32_t length, double r) { return planned(static_cast<double>(length) * (1.0 + r)); };

    switch (in.layout) {
    case PageLayout::FitToPage:
        p.scale = SheetScale::FitBoth;
        centre_on_scaled();
        break;
    case PageLayout::ShrinkToPage:
        if (Kt <= Wp && Lt <= O) {
            p.scale = SheetScale::ActualSize;
            centre_on_sheet();
        } else if (Kt <= Wp) {
            p.scale = SheetScale::FitHeight;
            centre_on_scaled();
        } else if (Lt <= O) {
            p.scale = SheetScale::FitWidth;
        } else {
            p.scale = SheetScale::FitBoth;
            if (Kt * O < Lt * Wp) centre_on_scaled();
        }
        break;
    case PageLayout::TileOneDirection:
        if (Kt <= Wp && Lt <= O) {
            p.scale = SheetScale::ActualSize;
            centre_on_sheet();
        } else if (Wp > 0 && O > 0 && static_cast<double>(K) / static_cast<double>(Wp) >
                                          static_cast<double>(L) / static_cast<double>(O)) {
            // Wider than high: one row of sheets across, each scaled to the sheet's height.
            p.scale = SheetScale::FitHeight;
            if (Lt > O) {
                const double r = static_cast<double>(Lt - O) / static_cast<double>(O);
                p.columnStep = grown(p.columnStep, r);
                p.sheetWidth = grown(p.sheetWidth, r);
            }
            p.columns = CountSheets(K, p.columnStep, p.overlap);
        } else {
            p.scale = SheetScale::FitWidth;
            if (Kt > Wp && Wp > 0) {
                const double r = static_cast<double>(Kt - Wp) / static_cast<double>(Wp);
                p.rowStep = grown(p.rowStep, r);
                p.sheetHeight = grown(p.sheetHeight, r);
                p.sheetWidth = grown(p.sheetWidth, r);
            } else {
                centre_on_sheet();
            }
            p.rows = CountSheets(L, p.rowStep, p.overlap);
        }
        break;
    case PageLayout::TileTwoDirections:
        p.scale = SheetScale::ActualSize;
        p.rows = CountSheets(L, p.rowStep, p.overlap);
        p.columns = CountSheets(K, p.columnStep, p.overlap);
        break;
    }
    return p;
}

} // namespace

int32_t BoundedPageExtent(int64_t extent) { return static_cast<int32_t>(std::clamp<int64_t>(extent, 1, kMaxPageExtent)); }

int32_t CountSheets(int32_t total, int32_t step, int32_t overlap) {
    if (total <= overlap || step <= 0) return 1;
    // The steps taken until what is left lies within the overlap.
    const int64_t left = int64_t{total} - overlap;
    return static_cast<int32_t>(std::min<int64_t>((left + step - 1) / step, INT32_MAX));
}

SheetPlan PlanSheets(const SheetInput &in) {
    SheetPlan p = plan(in);
    // A page that would tile into more sheets than any paper run holds is shrunk onto one.
    if (int64_t{p.columns} * p.rows > kMaxSheetsPerPage) {
        SheetInput shrunk = in;
        shrunk.layout = PageLayout::ShrinkToPage;
        p = plan(shrunk);
    }
    return p;
}

std::vector<SheetPosition> SheetOrder(const SheetPlan &plan) {
    std::vector<SheetPosition> out;
    for (int32_t i = 0; i < plan.columns; ++i)
        for (int32_t j = 0; j < plan.rows; ++j) out.push_back({i, j, i * plan.rows + j + 1});
    return out;
}

bool IsItemOnSheet(const SheetInput &, const SheetPlan &plan, int32_t column, int32_t row, int32_t x, int32_t y,
                   int32_t width, int32_t height) {
    const bool tileTwo = plan.layout == PageLayout::TileTwoDirections;
    const bool tileOne = plan.layout == PageLayout::TileOneDirection;
    if (!tileTwo && !(tileOne && plan.scale != SheetScale::FitBoth)) return true;
    const int64_t oy = row > 0 ? plan.overlap : 0, ox = column > 0 ? plan.overlap : 0;
    const int64_t top = int64_t{row} * plan.rowStep, left = int64_t{column} * plan.columnStep;
    const bool vertical = oy + top < int64_t{y} + height && y < top + plan.sheetHeight;
    const bool horizontal = ox + left < int64_t{x} + width && x < left + plan.sheetWidth;
    if (tileTwo || plan.scale == SheetScale::ActualSize) return vertical && horizontal;
    if (plan.scale == SheetScale::FitWidth) return vertical;
    return horizontal;
}

} // namespace tb::viewer
