// Where a printed page goes on the printer's sheets (see sheet_plan.h).
#include "print/sheet_plan.h"

#include <algorithm>

namespace tb::viewer {
namespace {

constexpr int32_t kFormPixelsPerInch = 120;
constexpr int32_t kTwipsPerInch = 1440;

int32_t to_twips(int32_t px) { return px * kTwipsPerInch / kFormPixelsPerInch; }
int32_t to_pixels(int32_t twips) { return twips * kFormPixelsPerInch / kTwipsPerInch; }

// The page's left edge centred on a sheet of width w (page pixels), never left of 0.
int32_t centred(float w, int32_t pageWidth) {
    const auto z = static_cast<int32_t>((w - static_cast<float>(pageWidth)) * 0.5f);
    return std::max(z, 0);
}

} // namespace

int32_t CountSheets(int32_t total, int32_t step, int32_t overlap) {
    if (total <= overlap || step <= 0) return 1;
    int32_t n = 0;
    while (total > overlap) {
        total -= step;
        ++n;
    }
    return n;
}

SheetPlan PlanSheets(const SheetInput &in) {
    SheetPlan p;
    const int32_t K = std::max(in.pageWidth, 1), L = std::max(in.pageHeight, 1);
    const int32_t Wp = in.printableWidth;
    p.overlap = std::max(in.overlap, 0);
    p.sheetWidth = to_pixels(Wp);
    int32_t O = in.printableHeight - to_twips(in.header + in.footer);
    p.sheetHeight = to_pixels(O);
    const int32_t Kt = to_twips(K), Lt = to_twips(L);
    const bool fitting = in.layout == PageLayout::ShrinkToPage || in.layout == PageLayout::FitToPage;
    if (fitting && O > 0) {
        // The decorations scale with the page, so page and decorations together fill the sheet.
        const int64_t U = to_twips(in.header + in.footer);
        const int64_t e = U * O / Lt;
        if (e < U) {
            O = static_cast<int32_t>((O + U) * O / (O + e));
            p.sheetHeight = to_pixels(O);
        }
    }
    p.availableTwips = O;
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
            if (static_cast<int64_t>(Kt) * O < static_cast<int64_t>(Lt) * Wp) centre_on_scaled();
        }
        break;
    case PageLayout::TileOneDirection:
        if (Kt <= Wp && Lt <= O) {
            p.scale = SheetScale::ActualSize;
            centre_on_sheet();
        } else if (Wp > 0 && O > 0 &&
                   static_cast<double>(K) / Wp > static_cast<double>(L) / O) {
            // Wider than high: one row of sheets across, each scaled to the sheet's height.
            p.scale = SheetScale::FitHeight;
            if (Lt > O) {
                const double r = static_cast<double>(Lt - O) / O;
                p.columnStep += static_cast<int32_t>(p.columnStep * r);
                p.sheetWidth += static_cast<int32_t>(p.sheetWidth * r);
            }
            p.columns = CountSheets(K, p.columnStep, p.overlap);
        } else {
            p.scale = SheetScale::FitWidth;
            if (Kt > Wp && Wp > 0) {
                const double r = static_cast<double>(Kt - Wp) / Wp;
                p.rowStep += static_cast<int32_t>(p.rowStep * r);
                p.sheetHeight += static_cast<int32_t>(p.sheetHeight * r);
                p.sheetWidth += static_cast<int32_t>(p.sheetWidth * r);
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

std::vector<SheetPosition> SheetOrder(const SheetPlan &plan) {
    std::vector<SheetPosition> out;
    for (int32_t i = 0; i < plan.columns; ++i)
        for (int32_t j = 0; j < plan.rows; ++j) out.push_back({i, j, i * plan.rows + j + 1});
    return out;
}

bool IsItemOnSheet(const SheetInput &in, const SheetPlan &plan, int32_t column, int32_t row, int32_t x, int32_t y,
                   int32_t width, int32_t height) {
    const bool tileTwo = in.layout == PageLayout::TileTwoDirections;
    const bool tileOne = in.layout == PageLayout::TileOneDirection;
    if (!tileTwo && !(tileOne && plan.scale != SheetScale::FitBoth)) return true;
    const int32_t oy = row > 0 ? plan.overlap : 0, ox = column > 0 ? plan.overlap : 0;
    const bool vertical = oy + row * plan.rowStep < y + height && y < row * plan.rowStep + plan.sheetHeight;
    const bool horizontal = ox + column * plan.columnStep < x + width && x < column * plan.columnStep + plan.sheetWidth;
    if (tileTwo || plan.scale == SheetScale::ActualSize) return vertical && horizontal;
    if (plan.scale == SheetScale::FitWidth) return vertical;
    return horizontal;
}

} // namespace tb::viewer
