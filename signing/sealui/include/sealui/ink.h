// The ink of a signature-pad capture: fitting the pad's extents into a target, mapping pad
// points, drawing 2-pixel strokes into an 8-bit picture, and writing that picture as a BMP
// file with exact pen and background colours. The capture window draws live ink with the
// same fitting and mapping, and a verified signature shows the picture made here.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tb::sealui {

// One pen sample of a pad: bit 0 of buttonStatus means the pen touches the pad.
struct InkPacket {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t buttonStatus = 0;
    int32_t pressure = 0;
    int32_t timestamp = 0;
};

// The four values a pad reports before its packets, in call order.
struct InkExtents {
    int32_t x = 0, y = 0, third = 0, fourth = 0;
};

// a × b / c rounded to the nearest integer, halves away from zero, as Win32 MulDiv does;
// -1 when c is 0 or the result does not fit in 32 bits.
int32_t mul_div(int32_t a, int32_t b, int32_t c);

// How the pad's extents sit in a target of a given size.
struct InkFit {
    int32_t adjustedX = 0, adjustedY = 0;
    int32_t scaleNumerator = 0, scaleDenominator = 1;
    int32_t xOffset = 0, yOffset = 0;
};

// Fits the extents (x, y, third, fourth) into width × height; nullopt when an extent is not
// positive (a pad reporting nothing to scale draws nothing).
std::optional<InkFit> fit_extents(int32_t xExtent, int32_t yExtent, int32_t extent3, int32_t extent4, int32_t width,
                                  int32_t height);

struct InkPoint {
    int32_t x = 0, y = 0;
};

// A pad point in the target's coordinates.
InkPoint map_point(const InkFit &fit, int32_t xExtent, int32_t yExtent, int32_t x, int32_t y);

// An 8-bit picture: index 0 the background, 1 the pen; rows top-down.
struct InkPicture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    void line(InkPoint a, InkPoint b); // a stroke 2 pixels wide
};

// The largest picture side the images are made at.
inline constexpr int32_t kMaxImageSide = 8192;

// Renders the packets of a capture of kind 0 at the size: strokes join consecutive packets
// whose button statuses both have bit 0 (pen down). nullopt for a size out of range.
std::optional<InkPicture> render_ink(const std::vector<InkPacket> &packets, const InkExtents &extents, int32_t width,
                                     int32_t height);

// The BMP file of a picture: 14-byte file header, 40-byte information header, a 256-entry
// colour table whose entries 0 and 1 are the background and pen (0x00BBGGRR each) and the
// bottom-up rows padded to multiples of 4 bytes.
std::vector<uint8_t> bmp_of(const InkPicture &picture, uint32_t penColor, uint32_t backgroundColor);

} // namespace tb::sealui
