// What the RozUr engine makes of a capture besides the library's own work: the 8-bit BMP
// file of a drawn signature, the signing time as text and the pixel size of a signature
// whose extent is given in tenths of a millimetre.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace tb::penseal {

// Palette indexes the engine draws with and the exact colours they carry in the file.
inline constexpr uint8_t kBlackIndex = 0;
inline constexpr uint8_t kGreyIndex = 7;
inline constexpr uint8_t kWhiteIndex = 255;
inline constexpr uint32_t kGreyColour = 0xC0C0C0u;

// A BMP file (BITMAPFILEHEADER, 40-byte BITMAPINFOHEADER, 256-entry colour table, 8 bits
// per pixel, rows bottom-up, each padded to a multiple of 4 bytes) of `height` rows of
// `width` palette indexes given top row first. Little-endian whatever the machine.
std::vector<uint8_t> write_bmp8(int32_t width, int32_t height, const std::vector<uint8_t> &topDownPixels);

// The resolution the engine assumes for the display when a size must come from a
// signature's extent: 96 pixels per inch.
inline constexpr int32_t kPixelsPerInch = 96;
// Pixels for an extent in tenths of a millimetre (the extent × pixels per millimetre, + 1).
int32_t pixels_for_extent(int32_t tenthsOfMillimetre);

// The local signing time in a long explicit format ("Tuesday, December 15, 2026 03:18:43"),
// at most 150 characters.
std::string long_time_text(std::time_t when);

} // namespace tb::penseal
