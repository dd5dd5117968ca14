/*
 * Builds an 8-bit BMP file in memory and turns extents and times into pixel counts and text. The
 * three public functions are independent and share no state. write_bmp8 fills one zeroed buffer at
 * fixed offsets, writing header numbers through put16 and put32 so that the byte order does not
 * depend on the machine. Unusable dimensions or too few pixels give an empty vector.
 */
#include "engine/imaging.h"

namespace tb::penseal {
namespace {

void put16(std::vector<uint8_t> &out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v & 0xFF);
    out[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}
void put32(std::vector<uint8_t> &out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

constexpr size_t kFileHeader = 14, kInfoHeader = 40, kPalette = 256 * 4;
constexpr size_t kPixelOffset = kFileHeader + kInfoHeader + kPalette; // 1078

} // namespace

std::vector<uint8_t> write_bmp8(int32_t width, int32_t height, const std::vector<uint8_t> &pixels) {
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
        return {};
    // Rounds up to a multiple of 4: width 5 gives 8, width 8 stays 8.
    const size_t stride = (static_cast<size_t>(width) + 3) & ~static_cast<size_t>(3);
    const size_t total = kPixelOffset + stride * static_cast<size_t>(height);
    // The zero fill also supplies the header fields not set below, the row padding and the unused
    // colour entries, which therefore show as black.
    std::vector<uint8_t> out(total, 0);
    out[0] = 'B';
    out[1] = 'M';
    put32(out, 2, static_cast<uint32_t>(total));
    put32(out, 10, static_cast<uint32_t>(kPixelOffset));
    put32(out, 14, static_cast<uint32_t>(kInfoHeader));
    put32(out, 18, static_cast<uint32_t>(width));
    put32(out, 22, static_cast<uint32_t>(height));
    put16(out, 26, 1);
    put16(out, 28, 8);
    // Colour table entries are blue, green, red, reserved.
    auto colour = [&](uint8_t index, uint32_t rgb) {
        size_t at = kFileHeader + kInfoHeader + static_cast<size_t>(index) * 4;
        out[at] = static_cast<uint8_t>(rgb & 0xFF);
        out[at + 1] = static_cast<uint8_t>((rgb >> 8) & 0xFF);
        out[at + 2] = static_cast<uint8_t>((rgb >> 16) & 0xFF);
    };
    colour(kGreyIndex, kGreyColour);
    colour(kBlackIndex, 0x000000u);
    colour(kWhiteIndex, 0xFFFFFFu);
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t *src = pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(width);
        // Turns the picture upside down for the file: with height 3, row 0 lands in slot 2.
        uint8_t *dst = out.data() + kPixelOffset + static_cast<size_t>(height - 1 - row) * stride;
        for (int32_t x = 0; x < width; ++x) dst[x] = src[x];
    }
    return out;
}

// A negative extent counts as 0, so the result is at least 1; 254 tenths give 97. The product is
// taken in 64 bits because it can exceed 32.
int32_t pixels_for_extent(int32_t tenths) {
    if (tenths < 0) tenths = 0;
    // pixels = tenths of mm × (pixels per inch) / (254 tenths of mm per inch), + 1.
    return static_cast<int32_t>(static_cast<int64_t>(tenths) * kPixelsPerInch / 254) + 1;
}

std::string long_time_text(std::time_t when) {
    std::tm local{};
    if (!localtime_r(&when, &local)) return {};
    char buf[151] = {};
    // strftime returns 0 if the text does not fit, which yields an empty string.
    size_t n = std::strftime(buf, sizeof buf, "%A, %B %d, %Y %H:%M:%S", &local);
    return std::string(buf, n);
}

} // namespace tb::penseal
