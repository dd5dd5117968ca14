/*
 * Turns pen packets into a picture and the picture into an 8-bit BMP. render_ink works out one fit
 * from the extents and the target size, sends each packet through map_point and joins neighbouring
 * pen-down points with InkPicture::line. bmp_of then wraps the pixel buffer in headers and a
 * palette. Pixels hold 0 or 1, which double as palette indices, so rows are copied without
 * conversion. Scaling goes through mul_div, so points and offsets round the same way.
 */
#include "sealui/ink.h"

#include <algorithm>

#include <cstdlib>

namespace tb::sealui {

// Adds half the divisor to the magnitudes before dividing, so halves round away from zero: 5 * 1 /
// 2 is (5 + 1) / 2 = 3, and -5 * 1 / 2 is -3. A zero divisor or a magnitude above 0x7FFFFFFF gives
// -1, which is also what a true quotient of -1 looks like.
int32_t mul_div(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    const int64_t p = static_cast<int64_t>(a) * b;
    const bool negative = (p < 0) != (c < 0);
    const uint64_t up = p < 0 ? static_cast<uint64_t>(-p) : static_cast<uint64_t>(p);
    // Widened before the sign change, because the lowest int32_t has no positive counterpart in 32
    // bits.
    const uint64_t uc = c < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(c)) : static_cast<uint64_t>(c);
    const uint64_t q = (up + uc / 2) / uc;
    if (q > 0x7FFFFFFFull) return -1;
    return negative ? -static_cast<int32_t>(q) : static_cast<int32_t>(q);
}

std::optional<InkFit> fit_extents(int32_t xExtent, int32_t yExtent, int32_t extent3, int32_t extent4, int32_t width,
                                  int32_t height) {
    if (xExtent <= 0 || yExtent <= 0 || extent3 <= 0 || extent4 <= 0 || width <= 0 || height <= 0)
        return std::nullopt;
    InkFit f;
    int32_t x = xExtent, y = yExtent;
    const double a = static_cast<double>(x) / extent3;
    const double b = static_cast<double>(y) / extent4;
    // Ratios closer than the tolerance count as equal and leave both extents alone. Otherwise one
    // extent is rescaled: extents 1000, 500, 500, 1000 give 2 against 0.5, so x becomes 1000 * 500
    // / 1000 = 500.
    if (std::abs(a - b) >= 0.000001) {
        if (a < b)
            y = mul_div(y, extent4, extent3);
        else
            x = mul_div(x, extent3, extent4);
    }
    // The adjustment can round down to 0 or overflow to -1, and both values serve as divisors
    // below.
    if (x <= 0 || y <= 0) return std::nullopt;
    f.adjustedX = x;
    f.adjustedY = y;
    // The smaller ratio wins, so the whole adjusted area fits the target. It stays a fraction so
    // that mul_div can do the rounding.
    if (static_cast<double>(height) / y > static_cast<double>(width) / x) {
        f.scaleNumerator = width;
        f.scaleDenominator = x;
    } else {
        f.scaleNumerator = height;
        f.scaleDenominator = y;
    }
    // Half of the unused space goes on each side: 199 wide with 158 used leaves 41, so the offset
    // is 20.
    f.xOffset = (width - mul_div(x, f.scaleNumerator, f.scaleDenominator)) >> 1;
    f.yOffset = (height - mul_div(y, f.scaleNumerator, f.scaleDenominator)) >> 1;
    return f;
}

// The extents must be those given to fit_extents. With y extent 1000 adjusted to 500 and scale 100
// / 500, y 800 becomes 400 and then 80, before the offset.
InkPoint map_point(const InkFit &fit, int32_t xExtent, int32_t yExtent, int32_t x, int32_t y) {
    const int32_t xs = fit.adjustedX == xExtent ? x : mul_div(x, fit.adjustedX, xExtent);
    const int32_t ys = fit.adjustedY == yExtent ? y : mul_div(y, fit.adjustedY, yExtent);
    return {fit.xOffset + mul_div(xs, fit.scaleNumerator, fit.scaleDenominator),
            fit.yOffset + mul_div(ys, fit.scaleNumerator, fit.scaleDenominator)};
}

void InkPicture::line(InkPoint a, InkPoint b) {
    // Bresenham over 64-bit steps; each point paints a 2 × 2 square to its right and below.
    int64_t x0 = a.x, y0 = a.y;
    const int64_t x1 = b.x, y1 = b.y;
    const int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1, sx = x0 < x1 ? 1 : -1;
    // dy is kept at or below zero, so the single err term can steer both axes.
    const int64_t dy = y1 > y0 ? -(y1 - y0) : -(y0 - y1), sy = y0 < y1 ? 1 : -1;
    int64_t err = dx + dy;
    auto plot = [&](int64_t px, int64_t py) {
        for (int64_t oy = 0; oy < 2; ++oy)
            for (int64_t ox = 0; ox < 2; ++ox) {
                const int64_t qx = px + ox, qy = py + oy;
                if (qx >= 0 && qy >= 0 && qx < width && qy < height)
                    pixels[static_cast<size_t>(qy * width + qx)] = 1;
            }
    };
    // A stroke far outside the picture is cut to the picture's neighbourhood first.
    for (int64_t steps = 0;; ++steps) {
        plot(x0, y0);
        // Tested after plotting, so a stroke with equal ends still paints its square. The step
        // limit bounds the loop for distant ends: at 200 × 100 it stops at step 1205 at the
        // latest.
        if ((x0 == x1 && y0 == y1) || steps > 4 * (static_cast<int64_t>(width) + height) + 4) break;
        // Taken once before err changes, since both tests below need the old value; when both
        // hold, the step is diagonal.
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

std::optional<InkPicture> render_ink(const std::vector<InkPacket> &packets, const InkExtents &e, int32_t width,
                                     int32_t height) {
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) return std::nullopt;
    InkPicture pic;
    pic.width = width;
    pic.height = height;
    pic.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    if (packets.empty()) return pic;
    auto fit = fit_extents(e.x, e.y, e.third, e.fourth, width, height);
    // Unusable extents give a blank picture, whereas a bad picture size gives no picture at all.
    if (!fit) return pic;
    bool havePrevious = false;
    uint32_t previousStatus = 0;
    InkPoint previous;
    for (const InkPacket &p : packets) {
        const InkPoint point = map_point(*fit, e.x, e.y, p.x, p.y);
        if (havePrevious && (previousStatus & 1u) && (p.buttonStatus & 1u)) pic.line(previous, point);
        // Lifted packets are remembered too, so the next pen-down point is not joined to the
        // stroke before the lift.
        previous = point;
        previousStatus = p.buttonStatus;
        havePrevious = true;
    }
    return pic;
}

namespace {
using Bytes = std::vector<uint8_t>;
void put16(Bytes &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes &b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The colour carries red in its low byte, while a BMP palette entry is blue, green, red, zero:
// 0x0000FF is stored as 00 00 FF 00.
void put_colour(Bytes &b, size_t at, uint32_t colour) {
    b[at] = static_cast<uint8_t>(colour >> 16); // blue
    b[at + 1] = static_cast<uint8_t>(colour >> 8);
    b[at + 2] = static_cast<uint8_t>(colour);
    b[at + 3] = 0;
}
} // namespace

std::vector<uint8_t> bmp_of(const InkPicture &pic, uint32_t penColor, uint32_t backgroundColor) {
    // BMP rows are padded to a multiple of 4 bytes: width 10 takes 12.
    const size_t stride = (static_cast<size_t>(pic.width) + 3) & ~static_cast<size_t>(3);
    // File header, info header and 256 palette entries of 4 bytes: pixels start at 1078.
    const size_t offset = 14 + 40 + 256 * 4;
    const size_t size = offset + stride * static_cast<size_t>(pic.height);
    Bytes b(size, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<uint32_t>(size));
    put32(b, 10, static_cast<uint32_t>(offset));
    put32(b, 14, 40);
    put32(b, 18, static_cast<uint32_t>(pic.width));
    put32(b, 22, static_cast<uint32_t>(pic.height));
    put16(b, 26, 1);
    put16(b, 28, 8);
    put_colour(b, 54, backgroundColor);
    put_colour(b, 58, penColor);
    for (int32_t row = 0; row < pic.height; ++row) {
        // A positive height in the header means the bottom row comes first, so the rows are copied
        // in reverse.
        const uint8_t *src = pic.pixels.data() + static_cast<size_t>(pic.height - 1 - row) * static_cast<size_t>(pic.width);
        std::copy(src, src + pic.width, b.begin() + static_cast<std::ptrdiff_t>(offset + static_cast<size_t>(row) * stride));
    }
    return b;
}

} // namespace tb::sealui
