// The zoomed page: widgets are moved and sized by the zoom percentage, and a widget that
// zooms by picture paints itself at 100 % into an off-screen image that is resampled to
// the zoomed size (area average when shrinking, overlap weights when enlarging, 4096 as
// 1.0 in fixed point) and blended onto the page source-over, so untouched pixels let the
// page show through.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tb::viewer {

// A window rectangle: position and size.
struct ZoomRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ZoomRect &) const = default;
};

// The field item's type code: a field without a border is inset by 2 before zooming.
inline constexpr int kFieldItemType = 0x2007;

// Z x v / 100 for each of x, y, width and height; a field without border is first inset
// by 2 on every side.
ZoomRect zoom_box(const ZoomRect &body, int zoom, bool borderlessField = false);
// As zoom_box for the position; the 6 pixels of a list's frame keep their size.
ZoomRect zoom_list(const ZoomRect &body, int zoom);
// A label's box, zoomed like a body.
ZoomRect zoom_label(const ZoomRect &labelBox, int zoom);
// A line's item box zoomed like a body, a width or height that was not 0 staying at least 1.
ZoomRect zoom_line(const ZoomRect &itemBox, int zoom);

// Fixed-point weights of one direction: entry i is (w0, w1) with 4096 = 1.0.
struct Weights {
    int32_t w0 = 0;
    int32_t w1 = 0;
    bool operator==(const Weights &) const = default;
};
// n entries; when shrinking n is the source size and a the destination size, when
// enlarging n is the destination size and a the source size. Empty when n or a is 0.
std::vector<Weights> MakeWeights(int n, int a, bool shrink);

// Resamples srcWidth x srcHeight 32-bit pixels (four 8-bit channels processed alike, rows
// in the order given) to dstWidth x dstHeight. None when one direction shrinks while the
// other grows, or when a size is 0.
std::optional<std::vector<uint32_t>> ResampleImage(const uint32_t *pixels, uint16_t srcWidth, uint16_t srcHeight,
                                                   uint16_t dstWidth, uint16_t dstHeight);
// The same over premultiplied images; rows are walked from the bottom up. A null image
// when no resampling is possible.
QImage ResampleImage(const QImage &source, uint16_t dstWidth, uint16_t dstHeight);

// The widget's own drawing at 100 %: it paints within `area` with `painter`.
using DrawAt100 = std::function<void(QPainter &painter, const QRect &area)>;
// Paints a widget for one request at zoom `zoom` into `target` at `destination`: at 100 %
// directly; otherwise at `size100` into a transparent premultiplied image, resampled to
// the destination's size and drawn source-over. When no resampled image can be made the
// widget is drawn at 100 % at the destination's corner, clipped to it.
void DrawZoomed(QPainter &target, const QRect &destination, const QSize &size100, int zoom, const DrawAt100 &draw);

} // namespace tb::viewer
