// The picture of an item: the encoded bytes decoded by the image library and its format
// modules, gamma-corrected by the user's preferences, and kept as a QImage (1-bit Mono,
// 8-bit Indexed8 with its colour table, 24-bit RGB888) that draws at any size without
// smoothing on the screen and, through the scaled painter, on paper.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tamberly/legacy_images.h"

namespace tb::viewer {

class ViewerPrefs;
class ScalingDC;

// The largest pixel block an image may need: larger images are refused.
inline constexpr int64_t kImageDibMaxBytes = int64_t{256} << 20;

struct ImageGamma {
    double red = 1.0, green = 1.0, blue = 1.0;
};
// The gamma preferences (1.0 when unset).
ImageGamma image_gamma(const ViewerPrefs &prefs);

// A decoded image record as a QImage: the record's rows top first, 24-bit pixels turned
// from blue-green-red into RGB888, the colour table from the record's palette (at most
// min(256, 2^depth) entries) or a grey ramp for 8 bits and white, black for 1 bit.
class ImageDib {
  public:
    explicit ImageDib(IMGImage *record);
    // 0, or 8 when the image could not be made (an unknown depth, a size past the cap, a
    // buffer shorter than the rows its size claims or of unknown length, no memory).
    int error() const { return error_; }
    const QImage &image() const { return image_; }
    int width() const { return image_.width(); }
    int height() const { return image_.height(); }
    // Draws into the box in an image mode (clip, scale, resize); false when there is no
    // image.
    bool Draw(QPainter &painter, int x, int y, int width, int height, int mode) const;
    // Prints into the box in form pixels through the scaled painter.
    void Print(ScalingDC &dc, int x, int y, int width, int height, int mode) const;

  private:
    QImage image_;
    int error_ = 0;
};

// An item's picture: failed until its bytes were decoded, corrected and converted.
class FormImage {
  public:
    FormImage(const uint8_t *data, std::size_t length, const ImageGamma &gamma);
    ~FormImage();
    FormImage(const FormImage &) = delete;
    FormImage &operator=(const FormImage &) = delete;

    bool failed() const { return failed_; }
    int width() const { return width_; }
    int height() const { return height_; }
    const ImageDib *dib() const { return dib_.get(); }
    // The decoded image's palette entries; 0 without an image.
    int GetPaletteSize() const;
    // A palette entry as 0x00BBGGRR; 0 outside the palette or without an image.
    uint32_t GetPaletteColor(int index) const;

  private:
    bool failed_ = true;
    std::unique_ptr<ImageDib> dib_;
    int width_ = 0, height_ = 0;
    IMGImage *record_ = nullptr;
};

} // namespace tb::viewer
