// The painter of the programs' owner-drawn windows and printed pages: the drawing
// operations the items use, in their classic terms, over a QPainter. Colours are colour
// references 0x00BBGGRR; coordinates are the QPainter's logical units (device pixels, or
// whatever unit the painter's transform scales from); rectangles are (left, top, right, bottom) with the right and
// bottom edges outside the shape; a line leaves out its end pixel; images are drawn
// without smoothing. One text routine takes the classic text-drawing flags and breaks
// lines with the shared splitter (text_lines.h), so screen and paper break alike.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tb::ui {

// A colour reference: 0x00BBGGRR.
using ColourRef = std::uint32_t;
QColor colour_of(ColourRef ref);
ColourRef colour_ref(const QColor &colour);

enum class PenStyle { solid = 0, dash = 1, dot = 2, dashDot = 3, dashDotDot = 4, none = 5, insideFrame = 6 };
struct Pen {
    PenStyle style = PenStyle::solid;
    int width = 1; // 0 draws one device pixel wide
    ColourRef colour = 0;
    bool operator==(const Pen &) const = default;
};

enum class BrushStyle { solid = 0, none = 1 };
struct Brush {
    BrushStyle style = BrushStyle::solid;
    ColourRef colour = 0xFFFFFF;
    bool operator==(const Brush &) const = default;
};

// The text-drawing flags, with their classic values.
namespace text_flags {
inline constexpr unsigned top = 0x0;
inline constexpr unsigned left = 0x0;
inline constexpr unsigned center = 0x1;
inline constexpr unsigned right = 0x2;
inline constexpr unsigned vcenter = 0x4;
inline constexpr unsigned bottom = 0x8;
inline constexpr unsigned wordBreak = 0x10;
inline constexpr unsigned singleLine = 0x20;
inline constexpr unsigned expandTabs = 0x40;
inline constexpr unsigned noClip = 0x100;
inline constexpr unsigned externalLeading = 0x200;
inline constexpr unsigned calcRect = 0x400;
inline constexpr unsigned noPrefix = 0x800;
inline constexpr unsigned editControl = 0x2000;
inline constexpr unsigned endEllipsis = 0x8000;
} // namespace text_flags

class WrappedText;

// What a widget that paints the same text again and again keeps between its paints: the
// lines of its text at the width and font they were wrapped for, found again without
// hashing or comparing the text (a long label's repaint then costs its visible lines).
// The widget resets it whenever its text changes.
class TextMemo {
  public:
    void reset() { wrapped_.reset(); }

    // Read and written by the painter only.
    const char16_t *text_ = nullptr;
    std::size_t size_ = 0;
    QString key_;
    int width_ = 0;
    unsigned flags_ = 0;
    std::shared_ptr<const WrappedText> wrapped_;
};

class Painter {
  public:
    // Draws through `painter`, which must be active for as long as this object lives.
    // The painter's state is saved here and restored when this object goes.
    explicit Painter(QPainter &painter);
    ~Painter();
    Painter(const Painter &) = delete;
    Painter &operator=(const Painter &) = delete;

    QPainter &qpainter() { return painter_; }

    // Selections answer what was selected before.
    Pen selectPen(const Pen &pen);
    Brush selectBrush(const Brush &brush);
    QFont selectFont(const QFont &font);
    const Pen &pen() const { return pen_; }
    const Brush &brush() const { return brush_; }
    const QFont &font() const { return font_; }
    ColourRef setTextColour(ColourRef colour);
    ColourRef setBackColour(ColourRef colour);
    // Opaque text backgrounds fill each line's box with the back colour first.
    bool setTransparentBackground(bool transparent);
    // Extra pixels after every character of drawn text (0 or more).
    int setCharacterExtra(int extra);
    int characterExtra() const { return extra_; }
    // Expanded tabs stop every `stop` units (0: every eight average characters of the
    // selected font, as text_lines.h says). Printing sets the screen's stops at the page's
    // scale, so that a tab takes the printed text where it takes the shown text.
    int setTabStop(int stop);

    // Lines: the end point is not drawn.
    void moveTo(int x, int y);
    QPoint currentPosition() const { return position_; }
    void lineTo(int x, int y);
    void polyline(const std::vector<QPoint> &points);

    // Shapes outlined with the pen and filled with the brush, within (left, top) to
    // (right - 1, bottom - 1).
    void rectangle(int left, int top, int right, int bottom);
    void ellipse(int left, int top, int right, int bottom);
    // The arc of the ellipse in the box from the radial through (x1, y1) counter-clockwise
    // to the radial through (x2, y2), with the pen.
    void arc(int left, int top, int right, int bottom, int x1, int y1, int x2, int y2);
    void polygon(const std::vector<QPoint> &points);
    void fillRect(const QRect &rect, ColourRef colour);
    void fillRect(const QRect &rect, const Brush &brush);
    // A frame one pixel wide inside the rectangle in a colour.
    void frameRect(const QRect &rect, ColourRef colour);

    // Clipping: a rectangle intersected with nothing else, or none.
    void setClipRect(const std::optional<QRect> &rect);
    // The clip rectangle, or the device's area when there is none.
    QRect clipBox() const;

    // Images: the source part of `image` into the destination, never smoothed.
    void drawImage(const QRect &destination, const QImage &image, const QRect &source);
    void drawImage(const QRect &destination, const QImage &image) { drawImage(destination, image, image.rect()); }

    // Text in `rect` with the text flags: alignment, vertical centring (single lines),
    // word breaking, expanded tabs, clipping unless noClip, and calcRect, which draws
    // nothing and makes `rect` the box of the text (its height and, for one line, its
    // width). Answers the height of the text. `&` is drawn as it stands (the programs
    // always pass noPrefix).
    int drawText(std::u16string_view text, QRect &rect, unsigned flags);
    int drawText(const QString &text, QRect &rect, unsigned flags);
    // For a widget that paints the same text again (its lines kept in `memo`): whether the
    // text is taller than `rect`, and the text drawn as drawText draws it (not calcRect).
    // A long text is wrapped only as far as these ask: its height is never counted past
    // the rectangle, and a paint wraps no further than the lines its clip shows.
    bool textTallerThan(const QString &text, const QRect &rect, unsigned flags, TextMemo &memo);
    void paintText(const QString &text, const QRect &rect, unsigned flags, TextMemo &memo);
    // The width of one line of text in the selected font with the character extra, its
    // tabs expanded.
    int textWidth(std::u16string_view text) const;
    // Line height of the selected font (with the external leading when asked).
    int lineHeight(bool withExternalLeading) const;

  private:
    struct TextSetup;
    void drawLines(const TextSetup &text, const QRect &rect, unsigned flags);
    void applyPen();
    void applyBrush();
    // Whether a logical unit is one device pixel (no scaling transform).
    bool pixelUnits() const;
    // What drawing can reach, in the painter's units: its clip, else its device.
    QRect visibleRect() const;
    QPen qpen() const;

    QPainter &painter_;
    Pen pen_;
    Brush brush_;
    QFont font_;
    ColourRef textColour_ = 0;
    ColourRef backColour_ = 0xFFFFFF;
    bool transparent_ = false;
    int extra_ = 0;
    int tabStop_ = 0;
    QPoint position_;
};

} // namespace tb::ui
