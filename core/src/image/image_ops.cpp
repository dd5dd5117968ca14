// Operations on an image record in place: brightness, gamma, scaling by whole factors,
// packing and unpacking one-bit pixels, reduction of true colour to a colour cube, the
// pixel histogram and the red/blue swap.
#define TB_SOURCE "src/image/image_ops"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core_report.h"
#include "image/image.h"
#include "tamberly/cp_string.h"

namespace tb::core {
namespace {

constexpr int32_t kLocBrightness = 6955;
constexpr int32_t kLocGamma = 2928;
constexpr int32_t kLocReduce = 2931;
constexpr int32_t kLocExpand = 6956;
constexpr int32_t kLocUnpack = 6957;
constexpr int32_t kLocConvert = 6959;
constexpr int32_t kLocFrequencies = 6965;
constexpr int32_t kCubeLevels = 6;  // colour-cube levels per component
constexpr int32_t kCubeStep = 51;   // 255 / (levels - 1)
constexpr int32_t kCubeSize = 216;  // levels cubed

int16_t bad_depth(int32_t location) {
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, kMsgImageBadDepth, nullptr);
    return -1;
}

uint8_t clamp(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

int64_t pixel_count(const IMGImage *image) {
    return image->width > 0 && image->height > 0 ? int64_t{image->width} * image->height : 0;
}

// The bytes a buffer of the record's size and depth takes: rows of packed bits for depth 1,
// a byte a pixel for 8, three for 24; 0 for any other depth or an empty size.
int64_t buffer_bytes(const IMGImage *image) {
    const int64_t n = pixel_count(image);
    if (n == 0) return 0;
    switch (image->depth) {
    case 1: return (int64_t{image->width} + 7) / 8 * image->height;
    case 8: return n;
    case 24: return 3 * n;
    default: return 0;
    }
}

// False when the record's buffer is known to be shorter than its width, height and depth
// claim: the operations read and write whole rows, so they refuse such a record. A buffer
// handed over without its length (IMGSetImageBuffer) is taken at its word.
bool holds_its_pixels(const IMGImage *image) {
    return image->bufferLength <= 0 || image->bufferLength >= buffer_bytes(image);
}

// 24-bit pixels store blue, green, red: the first value (red) applies to byte 2.
constexpr int kByteOfComponent[3] = {2, 1, 0};

// Whole factors 1, 2, 4 and 8 are supported; 1 changes nothing.
bool supported_factor(int32_t factor) { return factor == 1 || factor == 2 || factor == 4 || factor == 8; }

uint8_t *new_buffer(int64_t size, int32_t location) {
    if (size <= 0 || size > INT32_MAX) {
        TB_CORE_INVALID(location);
        return nullptr;
    }
    auto *b = static_cast<uint8_t *>(zt_malloc(size));
    if (!b) TB_CORE_NO_MEMORY(location);
    else std::memset(b, 0, static_cast<size_t>(size));
    return b;
}

} // namespace

int16_t IMGBrightnessAdjust(IMGImage *image, int32_t red, int32_t green, int32_t blue) {
    if (!image) {
        TB_CORE_INVALID(kLocBrightness);
        return -1;
    }
    const int32_t delta[3] = {red, green, blue};
    switch (image->depth) {
    case 1: return 0;
    case 8:
        if (!image->palette) return -1;
        for (int32_t i = 0; i < image->paletteSize; ++i) {
            IMGPalette &e = image->palette[i];
            if (e.red == 255 && e.green == 255 && e.blue == 255) continue;
            e.red = clamp(e.red + delta[0]);
            e.green = clamp(e.green + delta[1]);
            e.blue = clamp(e.blue + delta[2]);
        }
        return 0;
    case 24: {
        if (!image->buffer) return -1;
        if (!holds_its_pixels(image)) {
            TB_CORE_INVALID(kLocBrightness);
            return -1;
        }
        const int64_t n = pixel_count(image);
        for (int64_t p = 0; p < n; ++p) {
            for (int c = 0; c < 3; ++c) {
                uint8_t &b = image->buffer[3 * p + kByteOfComponent[c]];
                if (b < 250) b = clamp(b + delta[c]);
            }
        }
        return 0;
    }
    default: return bad_depth(kLocBrightness);
    }
}

int16_t IMGGammaCorrect(IMGImage *image, double red, double green, double blue) {
    if (!image) {
        TB_CORE_INVALID(kLocGamma);
        return -1;
    }
    if (image->depth == 1) return 0;
    const double gamma[3] = {red, green, blue};
    if (std::fabs(red - 1.0) <= 0.003 && std::fabs(green - 1.0) <= 0.003 && std::fabs(blue - 1.0) <= 0.003) return 0;
    uint8_t table[3][256];
    for (int c = 0; c < 3; ++c) {
        double g = gamma[c];
        if (!(g >= 0.1)) g = 0.1; // also a NaN
        if (g > 100.0) g = 100.0;
        const double exponent = 1.0 / g;
        for (int v = 0; v < 256; ++v)
            table[c][v] = clamp(static_cast<int32_t>(std::floor(std::pow(v * 0.00392156862745098, exponent) * 255 + 0.5)));
    }
    switch (image->depth) {
    case 8:
        if (!image->palette) return -1;
        for (int32_t i = 0; i < image->paletteSize; ++i) {
            IMGPalette &e = image->palette[i];
            e.red = table[0][e.red];
            e.green = table[1][e.green];
            e.blue = table[2][e.blue];
        }
        return 0;
    case 24: {
        if (!image->buffer) return -1;
        if (!holds_its_pixels(image)) {
            TB_CORE_INVALID(kLocGamma);
            return -1;
        }
        const int64_t n = pixel_count(image);
        for (int64_t p = 0; p < n; ++p)
            for (int c = 0; c < 3; ++c) {
                uint8_t &b = image->buffer[3 * p + kByteOfComponent[c]];
                b = table[c][b];
            }
        return 0;
    }
    default: return bad_depth(kLocGamma);
    }
}

int16_t IMGReduce(IMGImage *image, int32_t factor) {
    if (!image) {
        TB_CORE_INVALID(kLocReduce);
        return -1;
    }
    if (factor == 1) return 0;
    if (!supported_factor(factor)) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocReduce, kMsgImageBadFactor, nullptr);
        return -1;
    }
    if (image->depth == 24) return 0;
    if (image->depth != 1 && image->depth != 8) return bad_depth(kLocReduce);
    if (!image->buffer || image->width <= 0 || image->height <= 0) return -1;
    if (!holds_its_pixels(image)) {
        TB_CORE_INVALID(kLocReduce);
        return -1;
    }
    const int32_t newHeight = image->height / factor;
    if (image->depth == 8) {
        const int32_t newWidth = image->width / factor;
        uint8_t *out = new_buffer(int64_t{newWidth} * newHeight, kLocReduce);
        if (!out) return -1;
        for (int32_t y = 0; y < newHeight; ++y)
            for (int32_t x = 0; x < newWidth; ++x)
                out[int64_t{y} * newWidth + x] = image->buffer[int64_t{y} * factor * image->width + int64_t{x} * factor];
        IMGSetImageBufferOfLength(image, out, int64_t{newWidth} * newHeight);
        image->width = newWidth;
        image->height = newHeight;
        return 0;
    }
    const int32_t d = (image->width + 7) / 8;
    const int32_t newWidth = d * 8 / factor;
    const int32_t newRow = (d + factor - 1) / factor;
    uint8_t *out = new_buffer(int64_t{newRow} * newHeight, kLocReduce);
    if (!out) return -1;
    for (int32_t y = 0; y < newHeight; ++y) {
        const uint8_t *src = image->buffer + int64_t{y} * factor * d;
        uint8_t *dest = out + int64_t{y} * newRow;
        // Of each group of `factor` pixels the last survives.
        for (int32_t k = 0; k < newWidth; ++k) {
            const int32_t bit = k * factor + factor - 1;
            if (src[bit / 8] & (0x80 >> (bit % 8))) dest[k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
        }
    }
    IMGSetImageBufferOfLength(image, out, int64_t{newRow} * newHeight);
    image->width = newWidth;
    image->height = newHeight;
    return 0;
}

int16_t IMGExpand(IMGImage *image, int32_t factor) {
    if (!image) {
        TB_CORE_INVALID(kLocExpand);
        return -1;
    }
    if (factor == 1) return 0;
    if (!supported_factor(factor)) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocExpand, kMsgImageBadFactor, nullptr);
        return -1;
    }
    if (image->depth == 24) return 0;
    if (image->depth != 1 && image->depth != 8) return bad_depth(kLocExpand);
    if (!image->buffer || image->width <= 0 || image->height <= 0) return -1;
    if (!holds_its_pixels(image)) {
        TB_CORE_INVALID(kLocExpand);
        return -1;
    }
    const int64_t newHeight = int64_t{image->height} * factor;
    if (image->depth == 8) {
        const int64_t newWidth = int64_t{image->width} * factor;
        if (newWidth > INT32_MAX || newHeight > INT32_MAX) return -1;
        uint8_t *out = new_buffer(newWidth * newHeight, kLocExpand);
        if (!out) return -1;
        for (int64_t y = 0; y < newHeight; ++y)
            for (int64_t x = 0; x < newWidth; ++x)
                out[y * newWidth + x] = image->buffer[(y / factor) * image->width + x / factor];
        IMGSetImageBufferOfLength(image, out, newWidth * newHeight);
        image->width = static_cast<int32_t>(newWidth);
        image->height = static_cast<int32_t>(newHeight);
        return 0;
    }
    const int64_t d = (image->width + 7) / 8;
    const int64_t newRow = d * factor;
    if (newRow * 8 > INT32_MAX || newHeight > INT32_MAX) return -1;
    uint8_t *out = new_buffer(newRow * newHeight, kLocExpand);
    if (!out) return -1;
    for (int64_t y = 0; y < newHeight; ++y) {
        const uint8_t *src = image->buffer + (y / factor) * d;
        uint8_t *dest = out + y * newRow;
        for (int64_t k = 0; k < d * 8 * factor; ++k) {
            const int64_t bit = k / factor;
            if (src[bit / 8] & (0x80 >> (bit % 8))) dest[k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
        }
    }
    IMGSetImageBufferOfLength(image, out, newRow * newHeight);
    image->width = static_cast<int32_t>(newRow * 8);
    image->height = static_cast<int32_t>(newHeight);
    return 0;
}

int16_t IMGUnpackBuffer(IMGImage *image) {
    if (!image) {
        TB_CORE_INVALID(kLocUnpack);
        return -1;
    }
    if (image->depth != 1) return 0;
    if (!image->buffer || image->width <= 0 || image->height <= 0) return -1;
    if (!holds_its_pixels(image)) {
        TB_CORE_INVALID(kLocUnpack);
        return -1;
    }
    const int64_t d = (image->width + 7) / 8;
    uint8_t *out = new_buffer(int64_t{image->width} * image->height, kLocUnpack);
    if (!out) return -1;
    IMGPalette *palette = IMGNewPalette(256);
    if (!palette) {
        zt_free(out);
        return -1;
    }
    // The old colours of indexes 0 and 1 stay (black and white when there were none).
    if (image->palette && image->paletteSize >= 2) {
        palette[0] = image->palette[0];
        palette[1] = image->palette[1];
    } else {
        palette[1] = IMGPalette{255, 255, 255, 0};
    }
    palette[0].count = palette[1].count = 0;
    for (int64_t y = 0; y < image->height; ++y)
        for (int64_t x = 0; x < image->width; ++x)
            out[y * image->width + x] = (image->buffer[y * d + x / 8] >> (7 - x % 8)) & 1;
    IMGSetImageBufferOfLength(image, out, int64_t{image->width} * image->height);
    IMGSetPalette(image, palette);
    image->depth = 8;
    image->paletteFlag = 1;
    image->paletteSize = 256;
    return 0;
}

void IMGPackBuffer(IMGImage *image) {
    if (!image || image->depth != 8 || !image->buffer || image->width <= 0 || image->height <= 0) return;
    if (!holds_its_pixels(image)) return;
    const int64_t d = (image->width + 7) / 8;
    auto *out = static_cast<uint8_t *>(zt_malloc(d * image->height));
    if (!out) return; // out of memory: the record stays as it was
    std::memset(out, 0, static_cast<size_t>(d * image->height));
    for (int64_t y = 0; y < image->height; ++y)
        for (int64_t x = 0; x < image->width; ++x)
            if (image->buffer[y * image->width + x]) out[y * d + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    IMGSetImageBufferOfLength(image, out, d * image->height);
    image->depth = 1;
}

int16_t IMGConvert24to8(IMGImage *image) {
    if (!image) {
        TB_CORE_INVALID(kLocConvert);
        return -1;
    }
    if (image->depth != 24) return bad_depth(kLocConvert);
    if (!image->buffer || image->width <= 0 || image->height <= 0) return -1;
    if (!holds_its_pixels(image)) {
        TB_CORE_INVALID(kLocConvert);
        return -1;
    }
    const int64_t n = pixel_count(image);
    uint8_t *out = new_buffer(n, kLocConvert);
    if (!out) return -1;
    IMGPalette *palette = IMGNewPalette(kCubeSize);
    if (!palette) {
        zt_free(out);
        return -1;
    }
    for (int64_t p = 0; p < n; ++p) {
        const uint8_t *px = image->buffer + 3 * p; // blue, green, red
        const int32_t index = kCubeLevels * kCubeLevels * (px[2] / kCubeStep) + kCubeLevels * (px[1] / kCubeStep) +
                              px[0] / kCubeStep;
        out[p] = static_cast<uint8_t>(index);
        ++palette[index].count;
    }
    for (int32_t i = 0; i < kCubeLevels; ++i)
        for (int32_t j = 0; j < kCubeLevels; ++j)
            for (int32_t k = 0; k < kCubeLevels; ++k) {
                IMGPalette &e = palette[kCubeLevels * kCubeLevels * i + kCubeLevels * j + k];
                e.red = static_cast<uint8_t>(i * kCubeStep);
                e.green = static_cast<uint8_t>(j * kCubeStep);
                e.blue = static_cast<uint8_t>(k * kCubeStep);
            }
    IMGSetImageBufferOfLength(image, out, n);
    IMGSetPalette(image, palette);
    image->paletteSize = kCubeSize;
    image->paletteFlag = 1;
    image->depth = 8;
    return 0;
}

void IMGGetPixelFrequencies(IMGImage *image) {
    if (!image) return;
    if (image->depth != 8) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocFrequencies, kMsgImageNot8Bit, nullptr);
        return;
    }
    if (!image->palette) return;
    for (int32_t i = 0; i < image->paletteSize; ++i) image->palette[i].count = 0;
    if (!image->buffer || !holds_its_pixels(image)) return;
    const int64_t n = pixel_count(image);
    for (int64_t p = 0; p < n; ++p)
        if (image->buffer[p] < image->paletteSize) ++image->palette[image->buffer[p]].count;
}

void IMGRevRBVals(IMGImage *image, int32_t count) {
    if (!image || image->depth != 24 || !image->buffer || count <= 0 || !holds_its_pixels(image)) return;
    const int64_t n = count < pixel_count(image) ? count : pixel_count(image);
    for (int64_t p = 0; p < n; ++p) {
        uint8_t t = image->buffer[3 * p];
        image->buffer[3 * p] = image->buffer[3 * p + 2];
        image->buffer[3 * p + 2] = t;
    }
}

} // namespace tb::core
