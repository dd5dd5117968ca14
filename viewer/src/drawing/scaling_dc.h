// The scaled painter of printing: every drawing call takes form pixels (1/120 inch) and
// lands at the current scale in twips (a form pixel is 12 twips at actual size). Printed
// text keeps its screen width: a printer font no wider than the screen font is fitted per
// font entry and cached for the whole printed document, letters are spread when a printed
// line comes out narrower, and texts break into the same lines as on the screen.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QTextDocument>
#include <QTransform>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "drawing/fraction.h"
#include "platform/ui/painter.h"
#include "platform/ui/text_lines.h"
#include "viewerkit/fonts.h"

namespace tb::viewer {

// A rectangle by its edges, in form pixels or device units.
struct Edges {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Edges &) const = default;
};

// Twips in an inch.
inline constexpr int kTwipsPerInch = 1440;
// Twips in a form pixel.
inline constexpr int kTwipsPerFormPixel = 12;
// The scroll bar size of printed fields.
inline constexpr int kPrintedScrollBarSize = 16;

// A colour reference with the transparency marker (0xFE in the top byte).
using ColourValue = uint32_t;

// What the item text routine needs of an item.
struct ItemTextSource {
    std::u16string displayText;      // the value shown when no text is given
    std::u16string label;            // the label shown when no text is given
    int justify = 0;                 // 2 centre, 1 left, anything else right
    const FontEntry *valueFont = nullptr;
    const FontEntry *labelFont = nullptr;
    ColourValue fontColour = 0, backColour = 0xFFFFFF;
    ColourValue labelFontColour = 0, labelBackColour = 0xFFFFFF;
    bool labelHasBorder = false;
    bool writeOnly = false;          // editstate "writeonly": the value prints as "*"
    bool omitsExternalLeading = false;
    int lineSpacing = 0;
};

// The option code of an item's value.
inline constexpr int kOptionValue = 0x4036;

// Lines of a text as the screen breaks them: with singleLine the text up to the first CR
// or LF, otherwise cut at breaks and, with wordBreak, wrapped to `width` with the screen
// font's measures.
std::vector<std::u16string> SplitTextLines(std::u16string_view text, int width, unsigned format, const QFont &screenFont);
// The same lines from the shared cache of wrapped texts (platform/ui/text_lines.h): a text is
// wrapped once per width and font, however often it is drawn.
std::shared_ptr<const std::vector<std::u16string>> SplitTextLinesOnce(std::u16string_view text, int width,
                                                                      unsigned format, const QFont &screenFont);
// The same lines, not kept in the shared cache: for a text being edited, which changes with
// each keystroke and would only push out the texts the page draws again.
std::vector<std::u16string> SplitEditedTextLines(std::u16string_view text, int width, unsigned format,
                                                 const QFont &screenFont);
// The lines of one paragraph of a text being edited (a block of an editor's document), as
// SplitEditedTextLines wraps it; given the paragraph's lines `before` an edit (of `old`, at
// the same width, format and font), only the lines the edit reaches are cut again.
std::vector<tb::ui::ParagraphLine> SplitEditedParagraph(std::u16string_view text, int width, unsigned format,
                                                        const QFont &screenFont, std::u16string_view old = {},
                                                        const std::vector<tb::ui::ParagraphLine> *before = nullptr,
                                                        std::size_t most = static_cast<std::size_t>(-1));
// One wrapped line off the front of `rest` with the screen font's measures.
std::u16string WrapLine(std::u16string &rest, int width, const QFont &screenFont, bool expandTabs);

// The old platform test: false on every system this viewer runs on.
constexpr bool IsWindows95Or98() { return false; }

class ScalingDC {
  public:
    enum MapMode : int { kTextMode = 1, kTwipsMode = 6 };

    // No device: the text mode, scale 1/1.
    ScalingDC();
    // Draws through `painter` on a device of dpiX x dpiY dots per inch; `printer` gives
    // the DC a font cache of its own.
    ScalingDC(QPainter &painter, int dpiX, int dpiY, bool printer = true);
    ~ScalingDC();
    ScalingDC(const ScalingDC &) = delete;
    ScalingDC &operator=(const ScalingDC &) = delete;

    void CreateFontCache();
    void DestroyFontCache(); // the fitted fonts go with it
    bool hasFontCache() const { return cache_ != nullptr; }
    std::size_t cachedFonts() const;

    // The twips mode scales by the smaller of extentX / windowWidth and extentY /
    // windowHeight (the vertical one when equal); a zero or negative size or extent is
    // refused and the scale stays 1/1. Other modes: 1/1, the offsets left as they were.
    void SetScale(int mapMode, int windowWidth, int windowHeight, int xOffset, int yOffset, int extentX, int extentY);
    int mapMode() const { return mapMode_; }
    const Fraction &scale() const { return scale_; }

    void ScaleLength(int &length) const;
    // Form pixels to device units (twips, y growing downwards negative) and back.
    void ToDevice(Edges &box) const;
    void FromDevice(Edges &box) const;

    tb::ui::Painter *painter() { return painter_.get(); }

    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    void DrawLine(int x, int y, int dx, int dy);
    void Rectangle(int left, int top, int right, int bottom);
    void Ellipse(int left, int top, int right, int bottom);
    void Polygon(const std::vector<QPoint> &points);
    // The source part of the image into the destination (form pixels), unsmoothed.
    void StretchDIBits(int destX, int destY, int destWidth, int destHeight, int srcX, int srcY, int srcWidth,
                       int srcHeight, const QImage &image);
    // The clip box in form pixels.
    Edges GetClipBox() const;
    // A clip rectangle in form pixels, or none.
    void SetClipRect(const std::optional<Edges> &box);

    // Draws with the printer font fitted for the entry; the box comes back in form pixels
    // (the text's box with calcRect). Answers the text's height in form pixels.
    int DrawText(std::u16string_view text, Edges &box, unsigned format, const FontEntry *fontEntry);
    // Multi-line text with the screen's line breaks and widths, cut at a sheet's edges.
    void DrawTextBlock(std::u16string_view text, int left, int top, int right, int bottom, unsigned format,
                       const FontEntry &fontEntry, int headerHeight, int sheetBottom, int rowPlusOne, int overlap,
                       bool omitsExternalLeading, int lineSpacing);
    // An item's value (optionCode kOptionValue) or label text; answers 0.
    int DrawItemText(Edges box, int headerHeight, int sheetBottom, int row, const ItemTextSource &item,
                     std::u16string_view text, int optionCode, unsigned format, int overlap);
    // The characters of `document` that fit its layout at the box's width are printed into
    // the box; with sheet cutting, the lines printed on the sheet above are left out and
    // the text stops at the sheet's bottom.
    void PrintRichEdit(QTextDocument &document, int left, int top, int right, int bottom, int headerHeight,
                       int sheetBottom, int rowPlusOne, int overlap);
    void DrawHorizontalScrollBar(Edges &box, bool hasVerticalBar);
    void DrawVerticalScrollBar(Edges &box);

    // The printer font fitted for the entry (none without a cache).
    std::optional<QFont> GetPrinterFont(const FontEntry &fontEntry);
    // The printer font of the entry whose sample texts are no wider than on the screen,
    // grown while it still fits.
    QFont FitFont(const FontEntry &fontEntry);
    // Scaled screen width minus printer width over the sample texts, stopping at the first
    // negative difference.
    int CompareTextWidths(const QFont &screenFont, const QFont &printerFont) const;

  private:
    struct Point {
        int x, y;
    };
    // Form pixels to the painter's logical units (twips with y downwards, or pass-through).
    Point map(int x, int y) const;
    int length(int value) const;
    tb::ui::Pen scaledPen(const tb::ui::Pen &pen) const;
    int printerWidth(const QFont &font, std::u16string_view text) const;
    // The metrics of a font on the device this painter draws on.
    QFontMetrics printerMetrics(const QFont &font) const;

    QPainter *qpainter_ = nullptr;
    std::unique_ptr<tb::ui::Painter> painter_;
    int dpiX_ = 96, dpiY_ = 96;
    QTransform base_; // the painter's transform when the DC was made
    int mapMode_ = kTextMode;
    Fraction scale_;
    int xOffset_ = 0, yOffset_ = 0;
    QPoint position_; // logical
    struct FontCache {
        std::mutex lock;
        std::unordered_map<const FontEntry *, QFont> fonts;
    };
    std::unique_ptr<FontCache> cache_;
};

} // namespace tb::viewer
