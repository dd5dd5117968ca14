// Zoom rules and the fixed-point resampler.
#include "drawing/zoom.h"

#include <algorithm>
#include <array>

namespace tb::viewer {

namespace {

// The product is taken in 64 bits so that a large coordinate cannot overflow, and the division
// truncates toward zero: 5 at zoom 50 gives 2, and -5 gives -2.
int scaled(int value, int zoom) { return static_cast<int>(static_cast<int64_t>(zoom) * value / 100); }

// Part of a list's width and height that keeps its size at any zoom.
constexpr int kListFrame = 6;

} // namespace

// The borderless inset of 2 per side is taken before scaling, so it grows with the zoom. Position
// and size are truncated separately, so the right edge can differ from the scaled right edge: x 1
// and width 1 at 150 end at 2, while 2 scales to 3.
ZoomRect zoom_box(const ZoomRect &body, int zoom, bool borderlessField) {
    ZoomRect r = body;
    if (borderlessField) {
        r.x += 2;
        r.y += 2;
        r.width -= 4;
        r.height -= 4;
    }
    return {scaled(r.x, zoom), scaled(r.y, zoom), scaled(r.width, zoom), scaled(r.height, zoom)};
}

// Only the part inside the frame is scaled: a width of 106 at 200 becomes 100 * 2 + 6 = 206.
ZoomRect zoom_list(const ZoomRect &body, int zoom) {
    return {scaled(body.x, zoom), scaled(body.y, zoom), scaled(body.width - kListFrame, zoom) + kListFrame,
            scaled(body.height - kListFrame, zoom) + kListFrame};
}

ZoomRect zoom_label(const ZoomRect &labelBox, int zoom) { return zoom_box(labelBox, zoom, false); }

// A side that was not zero never vanishes: a thickness of 1 at zoom 50 truncates to 0 and is put
// back to 1. A side of zero stays zero.
ZoomRect zoom_line(const ZoomRect &itemBox, int zoom) {
    ZoomRect r = zoom_box(itemBox, zoom, false);
    if (itemBox.width != 0 && r.width == 0)
        r.width = 1;
    if (itemBox.height != 0 && r.height == 0)
        r.height = 1;
    return r;
}

// Splits the longer side of n pixels over the shorter side of a pixels, one entry per longer-side
// pixel, in 1/4096 parts; callers keep a <= n. A positive w1 is the share of the next short pixel,
// -1 means the entry ends exactly on a boundary, and 0 means the short pixel goes on. For n = 3, a
// = 2 when shrinking, the entries are (2730, 0), (1365, 1365), (2730, -1).
std::vector<Weights> MakeWeights(int n, int a, bool shrink) {
    std::vector<Weights> table;
    if (n <= 0 || a <= 0)
        return table;
    table.resize(static_cast<std::size_t>(n));
    // When shrinking, the weights that reach one target pixel add up to at most 4096; when
    // enlarging, the two weights of one entry do. With 16-bit sizes the product stays within 32
    // bits.
    const int32_t c = shrink ? (a * 4096) / n : 4096;
    const int32_t b = shrink ? n : a;
    // Position inside the current short pixel, in units of 1/n; it carries over from entry to
    // entry.
    int32_t d = 0;
    for (int i = 0; i < n; ++i) {
        int32_t e = a + d;
        Weights &w = table[static_cast<std::size_t>(i)];
        if (e > n) {
            w.w0 = ((n - d) * 4096) / b;
            w.w1 = ((e - n) * 4096) / b;
            e -= n;
        } else {
            w.w0 = c;
            if (e == n) {
                w.w1 = -1;
                e = 0;
            } else {
                w.w1 = 0;
            }
        }
        d = e;
    }
    return table;
}

namespace {

uint32_t channel(uint32_t pixel, int k) { return (pixel >> (8 * k)) & 0xFF; }

// Adds each source pixel into the one to four target pixels it covers. Full weights multiply to
// 2^24, so a channel sum is at most 255 * 2^24, which fits 32 unsigned bits, and its top byte is
// the result.
std::vector<uint32_t> shrink(const uint32_t *pixels, int sw, int sh, int dw, int dh) {
    const auto X = MakeWeights(sw, dw, true);
    const auto Y = MakeWeights(sh, dh, true);
    std::vector<uint32_t> out(static_cast<std::size_t>(dw) * dh, 0);
    // One slot more than the row: a carry past the last column lands there unused.
    using Sums = std::array<uint32_t, 4>;
    // Two target rows are open at a time: the one being filled, and the one below it that takes
    // the share of a source row lying across the boundary.
    std::vector<Sums> current(static_cast<std::size_t>(dw) + 1, Sums{}), next(current);
    int row = 0;
    for (int sy = 0; sy < sh && row < dh; ++sy) {
        const auto [y0, y1] = Y[static_cast<std::size_t>(sy)];
        // The -1 marker turns into a huge number here, so the tests below use the signed y1 and x1
        // before these are multiplied.
        const uint32_t uy0 = static_cast<uint32_t>(y0), uy1 = static_cast<uint32_t>(y1);
        int j = 0;
        for (int sx = 0; sx < sw && j < dw; ++sx) {
            const auto [x0, x1] = X[static_cast<std::size_t>(sx)];
            const uint32_t ux0 = static_cast<uint32_t>(x0), ux1 = static_cast<uint32_t>(x1);
            const uint32_t p = pixels[static_cast<std::size_t>(sy) * sw + sx];
            for (int k = 0; k < 4; ++k) {
                const uint32_t v = channel(p, k);
                current[j][k] += v * ux0 * uy0;
                if (x1 > 0)
                    current[j + 1][k] += v * ux1 * uy0;
                if (y1 > 0) {
                    next[j][k] += v * ux0 * uy1;
                    if (x1 > 0)
                        next[j + 1][k] += v * ux1 * uy1;
                }
            }
            // Both a positive share and the -1 marker finish the target column, hence the test for
            // nonzero, not for positive.
            if (x1 != 0)
                ++j;
        }
        if (y1 != 0) {
            uint32_t *dst = out.data() + static_cast<std::size_t>(row) * dw;
            for (int x = 0; x < dw; ++x) {
                uint32_t value = 0;
                for (int k = 0; k < 4; ++k)
                    value |= (current[x][k] >> 24) << (8 * k);
                dst[x] = value;
            }
            // Clearing before the swap matters: the carried sums become the current row, and the
            // cleared ones are ready for the next carry.
            std::fill(current.begin(), current.end(), Sums{});
            std::swap(current, next);
            ++row;
        }
    }
    return out;
}

// Here the tables run over target pixels, so a target pixel takes one source pixel whole or blends
// up to four neighbours. With 2 pixels enlarged to 3, the middle one is half of each (2048 and
// 2048).
std::vector<uint32_t> enlarge(const uint32_t *pixels, int sw, int sh, int dw, int dh) {
    const auto X = MakeWeights(dw, sw, false);
    const auto Y = MakeWeights(dh, sh, false);
    std::vector<uint32_t> out(static_cast<std::size_t>(dw) * dh, 0);
    int sy = 0;
    for (int dy = 0; dy < dh && sy < sh; ++dy) {
        const auto [y0, y1] = Y[static_cast<std::size_t>(dy)];
        const uint32_t *rowA = pixels + static_cast<std::size_t>(sy) * sw;
        // The clamp keeps the pointer inside the image on the last source row; rowB is read only
        // when y1 is positive.
        const uint32_t *rowB = pixels + static_cast<std::size_t>(std::min(sy + 1, sh - 1)) * sw;
        uint32_t *dst = out.data() + static_cast<std::size_t>(dy) * dw;
        int sx = 0;
        for (int dx = 0; dx < dw && sx < sw; ++dx) {
            const auto [x0, x1] = X[static_cast<std::size_t>(dx)];
            const int sx1 = std::min(sx + 1, sw - 1);
            uint32_t value = 0;
            for (int k = 0; k < 4; ++k) {
                uint32_t sum = channel(rowA[sx], k) * static_cast<uint32_t>(x0) * static_cast<uint32_t>(y0);
                if (x1 > 0)
                    sum += channel(rowA[sx1], k) * static_cast<uint32_t>(x1) * static_cast<uint32_t>(y0);
                if (y1 > 0)
                    sum += channel(rowB[sx], k) * static_cast<uint32_t>(x0) * static_cast<uint32_t>(y1);
                if (x1 > 0 && y1 > 0)
                    sum += channel(rowB[sx1], k) * static_cast<uint32_t>(x1) * static_cast<uint32_t>(y1);
                value |= (sum >> 24) << (8 * k);
            }
            dst[dx] = value;
            if (x1 != 0)
                ++sx;
        }
        // The source row advances only when the target row reached or crossed its end; otherwise
        // the next target row reads the same one.
        if (y1 != 0)
            ++sy;
    }
    return out;
}

} // namespace

std::optional<std::vector<uint32_t>> ResampleImage(const uint32_t *pixels, uint16_t srcWidth, uint16_t srcHeight,
                                                   uint16_t dstWidth, uint16_t dstHeight) {
    if (pixels == nullptr || srcWidth == 0 || srcHeight == 0 || dstWidth == 0 || dstHeight == 0)
        return std::nullopt;
    // Equal sizes count as both and go to the shrinking path, where weights of 4096 reproduce the
    // pixels exactly. One axis growing while the other shrinks, such as 10x10 to 12x9, is refused.
    const bool shrinks = srcWidth >= dstWidth && srcHeight >= dstHeight;
    const bool grows = srcWidth <= dstWidth && srcHeight <= dstHeight;
    if (!shrinks && !grows)
        return std::nullopt;
    if (shrinks)
        return shrink(pixels, srcWidth, srcHeight, dstWidth, dstHeight);
    return enlarge(pixels, srcWidth, srcHeight, dstWidth, dstHeight);
}

QImage ResampleImage(const QImage &source, uint16_t dstWidth, uint16_t dstHeight) {
    // Larger sides would wrap in the 16-bit casts below.
    if (source.isNull() || source.width() > 0xFFFF || source.height() > 0xFFFF)
        return {};
    // With premultiplied colours the four bytes can be averaged independently, and fully
    // transparent pixels add no colour to their neighbours.
    const QImage src = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int sw = src.width(), sh = src.height();
    // Bottom row first, as the rows of a bottom-up bitmap lie in memory.
    std::vector<uint32_t> pixels(static_cast<std::size_t>(sw) * sh);
    for (int y = 0; y < sh; ++y) {
        const auto *line = reinterpret_cast<const uint32_t *>(src.constScanLine(sh - 1 - y));
        std::copy(line, line + sw, pixels.begin() + static_cast<std::ptrdiff_t>(y) * sw);
    }
    const auto out = ResampleImage(pixels.data(), static_cast<uint16_t>(sw), static_cast<uint16_t>(sh), dstWidth, dstHeight);
    // A zero target side or a mixed change of size ends here as a null image, which callers have
    // to test for.
    if (!out)
        return {};
    QImage result(dstWidth, dstHeight, QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return {};
    for (int y = 0; y < dstHeight; ++y) {
        // Rows are flipped back here, undoing the bottom-first order of the input.
        auto *line = reinterpret_cast<uint32_t *>(result.scanLine(dstHeight - 1 - y));
        std::copy(out->begin() + static_cast<std::ptrdiff_t>(y) * dstWidth,
                  out->begin() + static_cast<std::ptrdiff_t>(y + 1) * dstWidth, line);
    }
    return result;
}

// The zoom only chooses between direct drawing and the detour through a picture; the actual ratio
// comes from size100 and destination.
void DrawZoomed(QPainter &target, const QRect &destination, const QSize &size100, int zoom, const DrawAt100 &draw) {
    if (zoom == 100) {
        draw(target, destination);
        return;
    }
    if (size100.isEmpty() || destination.isEmpty())
        return;
    QImage picture(size100, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return;
    // A new QImage holds undefined pixels, and whatever draw leaves untouched must let the target
    // show through.
    picture.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the picture is read.
        QPainter painter(&picture);
        draw(painter, QRect(QPoint(0, 0), size100));
    }
    // Stays null when a destination side exceeds 16 bits or one axis grows while the other
    // shrinks.
    const QImage zoomed =
        destination.width() > 0xFFFF || destination.height() > 0xFFFF
            ? QImage()
            : ResampleImage(picture, static_cast<uint16_t>(destination.width()), static_cast<uint16_t>(destination.height()));
    target.save();
    target.setCompositionMode(QPainter::CompositionMode_SourceOver);
    target.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (!zoomed.isNull()) {
        target.drawImage(destination.topLeft(), zoomed);
    } else {
        // The fallback draws the picture unscaled, cut to the destination; intersecting keeps a
        // clip the caller has already set.
        target.setClipRect(destination, target.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
        target.drawImage(destination.topLeft(), picture);
    }
    target.restore();
}

} // namespace tb::viewer
