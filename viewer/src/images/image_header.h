// What the viewer learns of an encoded picture without decoding it: its pixel size from
// the first bytes (Sun raster, GIF, PNG, JFIF JPEG, BMP), the frame size found by a scan of
// a JPEG's markers, and how a picture fits an item's box in each image mode. Every read is
// checked against the data's length; nothing here allocates from what the data says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tb::viewer {

// The JPEG scan reads at most this many bytes: a frame header lies near the start.
inline constexpr std::size_t kJpegScanLimit = 409600;
// The header sniffer needs at least this many bytes.
inline constexpr std::size_t kImageHeaderMinimum = 32;

// 0 with the size when the data's signature is known and its size lies within the data;
// -1 with width and height 0 otherwise.
int GetImageSizeFromHeader(const uint8_t *data, std::size_t length, int &width, int &height);

struct JpegSize {
    int32_t width = 0;
    int32_t height = 0;
};
// The size of a JPEG's frame (markers 0xC0, 0xC1 and 0xC9); 0 by 0 when the data is no
// JPEG, when the scan ends on another marker, or when the data ends first.
JpegSize GetJpegSize(const uint8_t *data, std::size_t length);

enum ImageMode : int { kImageClip = 0, kImageScale = 1, kImageResize = 2 };
// The mode an "imagemode" value names: "clip", "scale", anything else (or none) resize.
ImageMode image_mode_of(std::string_view value);

// Fits a picture of imageWidth x imageHeight into the box (x, y, width, height) for the
// mode: clip centres a smaller picture at its own size, scale keeps the aspect ratio
// centred, resize keeps the box.
void FitImageRect(int &x, int &y, int &width, int &height, int mode, int imageWidth, int imageHeight);

} // namespace tb::viewer
