// Header sniffing and the JPEG marker scan, bounded by the data's length.
#include "images/image_header.h"

#include <algorithm>

namespace tb::viewer {

namespace {

// Works out how large an encoded picture is from its leading bytes, and where a picture lands
// inside a box. GetImageSizeFromHeader tells the format by its signature and reads the size at
// that format's place; a GIF's extension blocks are stepped over first, and a JPEG goes to
// GetJpegSize, which walks the markers through a Reader. The byte helpers check no bounds, so
// their callers establish the length beforehand. FitImageRect works on numbers alone and needs no
// picture data.
uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}
// The bytes are joined unsigned and then taken as signed: FF FF gives -1, and 00 80 gives -32768.
int16_t le16(const uint8_t *p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8)); }
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// A cursor over the scanned bytes: every read answers false once the data has ended.
class Reader {
  public:
    Reader(const uint8_t *data, std::size_t length) : data_(data), length_(length) {}
    bool byte(uint8_t &out) {
        if (pos_ >= length_)
            return false;
        out = data_[pos_++];
        return true;
    }
    bool word(uint16_t &out) {
        if (length_ - pos_ < 2 || pos_ > length_)
            return false;
        out = be16(data_ + pos_);
        pos_ += 2;
        return true;
    }
    // Comparing with what is left, rather than adding to pos_ first, keeps a huge count from
    // overflowing; a refused skip moves nothing.
    bool skip(std::size_t count) {
        if (count > length_ - pos_)
            return false;
        pos_ += count;
        return true;
    }

  private:
    const uint8_t *data_;
    std::size_t length_;
    // Stays at or below length_, because each read checks before it advances. That keeps length_ -
    // pos_ from wrapping in word and skip.
    std::size_t pos_ = 0;
};

// The codes that stop the marker walk. C4 and CC are left out of the C0 to CF range, so
// GetJpegSize steps over their segments.
bool is_frame_end(uint8_t code) {
    return (code >= 0xC0 && code <= 0xC3) || (code >= 0xC5 && code <= 0xCB) || (code >= 0xCD && code <= 0xCF) ||
           code == 0xD8 || code == 0xD9 || code == 0xDA;
}

} // namespace

JpegSize GetJpegSize(const uint8_t *data, std::size_t length) {
    JpegSize size;
    if (data == nullptr)
        return size;
    Reader in(data, std::min(length, kJpegScanLimit));
    uint8_t a = 0, b = 0;
    if (!in.byte(a) || !in.byte(b) || a != 0xFF || b != 0xD8)
        return size;
    uint8_t code = 0;
    // Each turn consumes at least one byte, so the scan ends within the bytes it reads.
    for (;;) {
        uint8_t c = 0;
        do {
            if (!in.byte(c))
                return size;
        } while (c != 0xFF);
        // A marker may be preceded by several fill bytes: FF FF FF C0 yields the code C0.
        do {
            if (!in.byte(c))
                return size;
        } while (c == 0xFF);
        code = c;
        // No length word follows these codes; reading one would take two bytes of whatever comes
        // next as a segment length.
        if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD7))
            continue;
        if (is_frame_end(code))
            break;
        uint16_t segment = 0;
        if (!in.word(segment))
            return size;
        // The length word counts its own two bytes: a segment of 67 leaves 65, which is one
        // quantisation table of 8-bit values.
        const int32_t payload = static_cast<int32_t>(segment) - 2;
        if (code == 0xC4) {
            // Huffman tables: a class byte, sixteen counts, then as many symbols.
            int32_t used = 0;
            while (used < payload) {
                if (!in.skip(1))
                    return size;
                int32_t symbols = 0;
                for (int i = 0; i < 16; ++i) {
                    uint8_t count = 0;
                    if (!in.byte(count))
                        return size;
                    symbols += count;
                }
                if (!in.skip(static_cast<std::size_t>(symbols)))
                    return size;
                // One segment may hold several tables, so the loop goes on until they fill the
                // payload. A table with 12 symbols takes 17 + 12 = 29 bytes.
                used += 17 + symbols;
            }
        } else if (code == 0xDB) {
            // Quantisation tables: a byte of precision and number, then 64 values.
            int32_t used = 0;
            while (used < payload) {
                uint8_t pq = 0;
                if (!in.byte(pq))
                    return size;
                // The high four bits give the precision: 0 means one byte for each value, anything
                // else two, so 0x10 skips 128 bytes.
                const int32_t values = (pq >> 4) == 0 ? 64 : 128;
                if (!in.skip(static_cast<std::size_t>(values)))
                    return size;
                used += 1 + values;
            }
        } else if (code == 0xDD) {
            if (!in.skip(2))
                return size;
        } else if (code == 0xCC || code == 0xE0) {
            if (payload > 0 && !in.skip(static_cast<std::size_t>(payload)))
                return size;
        } else if (payload > 0 && payload < 0x8000) {
            if (!in.skip(static_cast<std::size_t>(payload)))
                return size;
        }
    }
    if (code == 0xC0 || code == 0xC1 || code == 0xC9) {
        uint16_t skipLength = 0, h = 0, w = 0;
        // One byte of sample precision lies between the length and the height, and the height
        // comes before the width. Neither field is set unless all the reads succeed.
        if (!in.word(skipLength) || !in.skip(1) || !in.word(h) || !in.word(w))
            return size;
        size.height = h;
        size.width = w;
    }
    return size;
}

int GetImageSizeFromHeader(const uint8_t *data, std::size_t length, int &width, int &height) {
    width = 0;
    height = 0;
    // The minimum of 32 covers the fixed offsets read below, the furthest being the BMP height in
    // bytes 22 to 25. The GIF offsets depend on the data and are checked again.
    if (data == nullptr || length < kImageHeaderMinimum)
        return -1;
    const uint8_t *d = data;
    if (d[0] == 0x59 && d[1] == 0xA6 && d[2] == 0x6A && d[3] == 0x95) {
        width = static_cast<int32_t>(be32(d + 4));
        height = static_cast<int32_t>(be32(d + 8));
        return 0;
    }
    if (d[0] == 'G' && d[1] == 'I' && d[2] == 'F') {
        // The first image descriptor follows the global colour table and any extension
        // blocks (a graphic control block often comes first); its width and height follow
        // the separator and the image's left and top.
        const std::size_t entries = (d[10] & 0x80) != 0 ? std::size_t{1} << ((d[10] & 7) + 1) : 0;
        // Signature and screen descriptor take 13 bytes, then each colour takes three. A flags
        // byte of 0xF7 means 256 colours, so the blocks begin at 13 + 768 = 781.
        std::size_t at = 13 + 3 * entries;
        while (at < length && d[at] == 0x21) {
            at += 2; // introducer and label
            // Each sub-block starts with its own length: from the 04 of a graphic control block,
            // at moves five bytes on to the terminating 0.
            while (at < length && d[at] != 0)
                at += 1 + std::size_t{d[at]};
            if (at >= length)
                return -1;
            ++at; // the blocks' terminator
        }
        if (at + 9 > length)
            return -1;
        width = le16(d + at + 5);
        height = le16(d + at + 7);
        return 0;
    }
    if (d[1] == 'P' && d[2] == 'N' && d[3] == 'G') {
        width = static_cast<int32_t>(be32(d + 16));
        height = static_cast<int32_t>(be32(d + 20));
        return 0;
    }
    if (d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF && d[3] == 0xE0) {
        const JpegSize size = GetJpegSize(data, length);
        width = static_cast<int16_t>(size.width);
        height = static_cast<int16_t>(size.height);
        return 0;
    }
    if (d[0] == 'B' && d[1] == 'M') {
        width = static_cast<int32_t>(le32(d + 18));
        // A BMP stored top row first has a negative height, which is handed on with its sign.
        height = static_cast<int32_t>(le32(d + 22));
        return 0;
    }
    return -1;
}

ImageMode image_mode_of(std::string_view value) {
    if (value == "clip")
        return kImageClip;
    if (value == "scale")
        return kImageScale;
    return kImageResize;
}

void FitImageRect(int &x, int &y, int &width, int &height, int mode, int imageWidth, int imageHeight) {
    // Each axis is handled on its own: a 40 by 300 picture in a 100 by 100 box at 0, 0 gets x 30
    // and width 40, while y and height stay.
    if (mode == kImageClip) {
        if (imageWidth < width) {
            x += (width - imageWidth) >> 1;
            width = imageWidth;
        }
        if (imageHeight < height) {
            y += (height - imageHeight) >> 1;
            height = imageHeight;
        }
        return;
    }
    if (mode != kImageScale || (imageWidth == width && imageHeight == height))
        return;
    // A box without area has no ratio to keep.
    if (width <= 0 || height <= 0 || imageWidth <= 0 || imageHeight <= 0)
        return;
    const double heightRatio = static_cast<double>(imageHeight) / height;
    const double widthRatio = static_cast<double>(imageWidth) / width;
    // The axis with the larger ratio fills the box and the other shrinks. A 200 by 100 picture in
    // a 100 by 100 box has a width ratio of 2 and a height ratio of 1, so the height becomes 50
    // and y moves down by 25.
    if (heightRatio > widthRatio) {
        const int fitted = static_cast<int>(imageWidth / heightRatio);
        x += (width - fitted) / 2;
        width = fitted;
    } else {
        const int fitted = static_cast<int>(imageHeight / widthRatio);
        y += (height - fitted) / 2;
        height = fitted;
    }
}

} // namespace tb::viewer
