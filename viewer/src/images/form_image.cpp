// Decoded pictures as QImages, drawn without smoothing.
#include "images/form_image.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "drawing/scaling_dc.h"
#include "images/image_header.h"
#include "prefs/viewer_prefs.h"

namespace tb::viewer {

// Turns encoded image bytes into a QImage that can be painted or printed. FormImage reads the
// bytes into an IMG record, applies the gamma values and then builds an ImageDib, which copies the
// palette and rows out of the record. Drawing therefore uses the copy alone, while FormImage keeps
// the record until its destruction to answer palette queries. Gamma is applied once, during
// construction, so the preferences must be read before that.
ImageGamma image_gamma(const ViewerPrefs &prefs) {
    return {prefs.get_double(kPrefRedGamma), prefs.get_double(kPrefGreenGamma), prefs.get_double(kPrefBlueGamma)};
}

namespace {

constexpr int kDibError = 8;

// Bytes of a row of the record (no padding), or 0 for a depth that has no layout here.
int64_t row_bytes(int depth, int64_t width) {
    // For a width of 10 the rows take 2 bytes at depth 1, 10 at depth 8 and 30 at depth 24.
    switch (depth) {
    case 1: return (width + 7) / 8;
    case 8: return width;
    case 24: return 3 * width;
    default: return 0;
    }
}

} // namespace

ImageDib::ImageDib(IMGImage *record) {
    // Set first, so that each early return below leaves the object marked as failed.
    error_ = kDibError;
    if (record == nullptr)
        return;
    const int depth = IMGGetDepth(record);
    const int64_t width = IMGGetWidth(record), height = IMGGetHeight(record);
    const uint8_t *buffer = IMGGetImageBuffer(record);
    if (buffer == nullptr || width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() ||
        height > std::numeric_limits<int>::max())
        return;
    const int64_t rowLength = row_bytes(depth, width);
    if (rowLength == 0)
        return;
    // Rounded up to a multiple of four, so 30 becomes 32; it serves the size limit below, while
    // the source rows stay unpadded.
    const int64_t stride = (rowLength + 3) / 4 * 4;
    // Dividing the limit avoids a product that could overflow, and passing this test also bounds
    // the rowLength * height computed next.
    if (stride > kImageDibMaxBytes / height)
        return;
    // The rows are copied from the record's buffer only when it holds them all: a width
    // and height are only claims, the buffer's length is what was allocated (0 when it is
    // not known).
    if (IMGGetImageBufferLength(record) < rowLength * height)
        return;
    const QImage::Format format =
        depth == 1 ? QImage::Format_Mono : depth == 24 ? QImage::Format_RGB888 : QImage::Format_Indexed8;
    QImage image(static_cast<int>(width), static_cast<int>(height), format);
    if (image.isNull())
        return;
    if (depth != 24) {
        const int most = depth == 1 ? 2 : 256;
        QList<QRgb> table;
        const int32_t entries = IMGGetPaletteSize(record);
        if (IMGGetPalette(record) != nullptr && entries > 0) {
            // Palette entries beyond what the depth can index are dropped.
            const int count = std::min<int32_t>(entries, most);
            for (int i = 0; i < count; ++i) {
                uint8_t r = 0, g = 0, b = 0;
                IMGGetPaletteNode(record, i, &r, &g, &b);
                table.push_back(qRgb(r, g, b));
            }
        } else if (depth == 8) {
            for (int i = 0; i < 256; ++i)
                table.push_back(qRgb(i, i, i));
        } else {
            // A one-bit picture without a palette shows 0 as white and 1 as black.
            table = {qRgb(255, 255, 255), qRgb(0, 0, 0)};
        }
        // Indices past the table draw black rather than reading past it.
        while (table.size() < most)
            table.push_back(qRgb(0, 0, 0));
        image.setColorTable(table);
    }
    // Copied row by row because the source rows are packed, while QImage aligns its scan lines.
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t *src = buffer + y * rowLength;
        uint8_t *dst = image.scanLine(static_cast<int>(y));
        if (depth == 24) {
            for (int64_t x = 0; x < width; ++x) {
                // The record stores blue first and Format_RGB888 wants red first, so the outer
                // bytes change places.
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        } else {
            std::memcpy(dst, src, static_cast<std::size_t>(rowLength));
        }
    }
    image_ = std::move(image);
    // Cleared only once the image is complete.
    error_ = 0;
}

bool ImageDib::Draw(QPainter &painter, int x, int y, int width, int height, int mode) const {
    if (image_.isNull())
        return false;
    FitImageRect(x, y, width, height, mode, image_.width(), image_.height());
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (mode == kImageClip) {
        // Clipping draws the top left part at its own size: a 100 by 50 picture in a 60 by 80
        // rectangle shows 60 by 50.
        const int w = std::min(width, image_.width()), h = std::min(height, image_.height());
        painter.drawImage(QPoint(x, y), image_, QRect(0, 0, w, h));
    } else {
        painter.drawImage(QRect(x, y, width, height), image_);
    }
    painter.restore();
    return true;
}

void ImageDib::Print(ScalingDC &dc, int x, int y, int width, int height, int mode) const {
    if (image_.isNull())
        return;
    FitImageRect(x, y, width, height, mode, image_.width(), image_.height());
    int sw = image_.width(), sh = image_.height();
    // Clipping narrows the source area; the other modes hand over the whole picture.
    if (mode == kImageClip) {
        sw = std::min(sw, width);
        sh = std::min(sh, height);
    }
    dc.StretchDIBits(x, y, width, height, 0, 0, sw, sh, image_);
}

FormImage::FormImage(const uint8_t *data, std::size_t length, const ImageGamma &gamma) {
    // The reader takes a 32-bit signed length, so longer data is refused before the cast could
    // change it.
    if (data == nullptr || length == 0 || length > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        return;
    record_ = IMGNewImage();
    if (record_ == nullptr)
        return;
    if (IMGReadFromMem(record_, data, static_cast<int32_t>(length)) != 0) {
        IMGFreeImage(&record_);
        return;
    }
    if (IMGGammaCorrect(record_, gamma.red, gamma.green, gamma.blue) != 0)
        return;
    // Has to follow the gamma correction, since ImageDib copies the pixels as they are now.
    auto dib = std::make_unique<ImageDib>(record_);
    // The record is kept even here, so palette queries still work for a picture that cannot be
    // drawn.
    if (dib->error() != 0)
        return;
    dib_ = std::move(dib);
    width_ = IMGGetWidth(record_);
    height_ = IMGGetHeight(record_);
    failed_ = false;
}

FormImage::~FormImage() {
    if (record_ != nullptr)
        IMGFreeImage(&record_);
}

int FormImage::GetPaletteSize() const {
    if (record_ == nullptr || IMGGetPalette(record_) == nullptr)
        return 0;
    // A negative size from the record counts as no palette.
    return std::max<int32_t>(IMGGetPaletteSize(record_), 0);
}

uint32_t FormImage::GetPaletteColor(int index) const {
    // Also covers a missing record or palette, for which the size is 0 and no index passes.
    if (index < 0 || index >= GetPaletteSize())
        return 0;
    uint8_t r = 0, g = 0, b = 0;
    if (IMGGetPaletteNode(record_, index, &r, &g, &b) != 0)
        return 0;
    // Red goes in the lowest byte: 0x12, 0x34, 0x56 give 0x563412. Black is 0 as well, so a
    // refused index cannot be told from it.
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16;
}

} // namespace tb::viewer
