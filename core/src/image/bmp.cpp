// The BMP reader and writer: Windows 3.x bitmaps (40-byte information header) of 1, 4, 8
// and 24 bits per pixel without compression.
#define TB_SOURCE "src/image/bmp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core_report.h"
#include "datapool/datapool.h"
#include "image/image.h"
#include "tamberly/cp_string.h"

namespace tb::core {
namespace {

constexpr int32_t kLocReadBmp = 2985;
constexpr int32_t kLocReadHeader = 2986;
constexpr int32_t kLocReadColormap = 2987;
constexpr int32_t kLocReadImage = 2988;
constexpr int32_t kLocWriteBmp = 2980;

constexpr int32_t kFileHeaderSize = 14;
constexpr int32_t kInfoHeaderSize = 40;
constexpr int32_t kOs2HeaderSize = 12;
// A pixel area larger than this is refused: no form carries such an image, and the
// limit keeps a hostile header from claiming memory.
constexpr int64_t kMaxPixelBytes = int64_t{256} * 1024 * 1024;
// More colour-map entries than this are refused (a hostile count).
constexpr uint32_t kMaxColoursUsed = 65536;

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void put16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool read_exact(VQSObject pool, void *buffer, int32_t count) {
    return count == 0 || dp_read(pool, buffer, 1, count) == count;
}

int16_t fail(int32_t location, int32_t message) {
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, message, nullptr);
    return -1;
}

// Bytes of one row of `width` pixels at `bits` per pixel, without padding.
int64_t row_bytes(int64_t width, int32_t bits) {
    switch (bits) {
    case 1: return (width + 7) / 8;
    case 4: return (width + 1) / 2;
    case 8: return width;
    default: return 3 * width;
    }
}
int64_t padded(int64_t bytes) { return (bytes + 3) / 4 * 4; }

struct Header {
    uint32_t pixelOffset = 0;
    int32_t width = 0, height = 0;
    bool topDown = false;
    int32_t bits = 0;
    uint32_t coloursUsed = 0;
};

int16_t read_header(VQSObject pool, IMGImage *image, Header *h) {
    uint8_t file[kFileHeaderSize];
    if (!read_exact(pool, file, kFileHeaderSize)) return fail(kLocReadHeader, kMsgImageReadError);
    if (file[0] != 'B' || file[1] != 'M') return fail(kLocReadHeader, kMsgBmpInvalid);
    h->pixelOffset = le32(file + 10);
    uint8_t info[kInfoHeaderSize];
    if (!read_exact(pool, info, 4)) return fail(kLocReadHeader, kMsgImageReadError);
    const uint32_t size = le32(info);
    if (size == kOs2HeaderSize) return fail(kLocReadHeader, kMsgBmpOs2);
    if (size != kInfoHeaderSize) return fail(kLocReadHeader, kMsgBmpInvalid);
    if (!read_exact(pool, info + 4, kInfoHeaderSize - 4)) return fail(kLocReadHeader, kMsgImageReadError);
    const auto width = static_cast<int32_t>(le32(info + 4));
    const auto height = static_cast<int32_t>(le32(info + 8));
    // A negative height stores the rows top to bottom; the record's height is positive.
    if (width <= 0 || height == 0 || height == INT32_MIN) return fail(kLocReadHeader, kMsgBmpInvalid);
    h->width = width;
    h->topDown = height < 0;
    h->height = height < 0 ? -height : height;
    h->bits = le16(info + 14);
    const uint32_t compression = le32(info + 16);
    h->coloursUsed = le32(info + 32);
    image->width = h->width;
    image->height = h->height;
    image->depth = static_cast<int16_t>(h->bits);
    switch (h->bits) {
    case 1: image->paletteFlag = 1, image->paletteSize = 2; break;
    case 4: image->paletteFlag = 1, image->paletteSize = 16; break;
    case 8: image->paletteFlag = 1, image->paletteSize = 256; break;
    case 24: image->paletteFlag = 0, image->paletteSize = 0; break;
    default: return fail(kLocReadHeader, kMsgImageBadDepth);
    }
    if (compression != 0) return fail(kLocReadHeader, kMsgBmpEncoded);
    if (h->coloursUsed > kMaxColoursUsed) return fail(kLocReadHeader, kMsgBmpBadColours);
    // Both the file's padded rows and the record's rows must stay within the limit.
    // (Each factor is checked first, so the product cannot overflow.)
    const int64_t fileRow = padded(row_bytes(h->width, h->bits));
    if (fileRow > kMaxPixelBytes || h->height > kMaxPixelBytes / fileRow) return fail(kLocReadHeader, kMsgBmpInvalid);
    IMGSetFileType(image, "BMP");
    if (!image->fileType) {
        TB_CORE_NO_MEMORY(kLocReadHeader);
        return -1;
    }
    return 0;
}

int16_t read_colormap(VQSObject pool, IMGImage *image, const Header &h) {
    const uint32_t entries = h.coloursUsed ? h.coloursUsed : static_cast<uint32_t>(image->paletteSize);
    IMGPalette *palette = IMGNewPalette(image->paletteSize); // zeroed: entries not read are black
    if (!palette) return -1;
    IMGSetPalette(image, palette);
    std::vector<uint8_t> map(static_cast<size_t>(entries) * 4);
    if (!read_exact(pool, map.data(), static_cast<int32_t>(map.size())))
        return fail(kLocReadColormap, kMsgImageReadError);
    for (uint32_t i = 0; i < entries && i < static_cast<uint32_t>(image->paletteSize); ++i)
        IMGSetPaletteNode(image, static_cast<int32_t>(i), map[4 * i + 2], map[4 * i + 1], map[4 * i]);
    return 0;
}

int16_t read_rows(VQSObject pool, IMGImage *image, const Header &h) {
    const int64_t fileRow = row_bytes(h.width, h.bits);
    const int64_t pad = padded(fileRow) - fileRow;
    const int64_t recordRow = h.bits == 4 ? h.width : fileRow;
    if (IMGAllocImageBuffer(image, static_cast<int32_t>(recordRow * h.height)) != 0) return -1;
    std::vector<uint8_t> row(static_cast<size_t>(fileRow));
    for (int32_t r = 0; r < h.height; ++r) {
        if (!read_exact(pool, row.data(), static_cast<int32_t>(fileRow)))
            return fail(kLocReadImage, kMsgImageReadError);
        // The padding of the last row may be missing at the end of the data.
        for (int64_t i = 0; i < pad; ++i)
            if (dp_getc(pool) < 0) break;
        const int32_t target = h.topDown ? r : h.height - 1 - r;
        uint8_t *dest = image->buffer + static_cast<int64_t>(target) * recordRow;
        if (h.bits == 4) {
            for (int32_t x = 0; x < h.width; ++x) {
                const uint8_t b = row[static_cast<size_t>(x / 2)];
                dest[x] = (x % 2 == 0) ? static_cast<uint8_t>(b >> 4) : static_cast<uint8_t>(b & 0x0F);
            }
        } else {
            std::memcpy(dest, row.data(), static_cast<size_t>(fileRow));
        }
    }
    if (h.bits == 4) image->depth = 8; // unpacked: one byte per pixel, the 16 entries stay
    return 0;
}

} // namespace

int16_t bmp_read(IMGImage *image, VQSObject pool) {
    if (!image || !pool) {
        TB_CORE_INVALID(kLocReadBmp);
        return -1;
    }
    Header h;
    int16_t st = read_header(pool, image, &h);
    int64_t position = kFileHeaderSize + kInfoHeaderSize;
    if (st == 0 && image->paletteFlag == 1) {
        st = read_colormap(pool, image, h);
        position += 4 * static_cast<int64_t>(h.coloursUsed ? h.coloursUsed : static_cast<uint32_t>(image->paletteSize));
    }
    // Pixel data that does not follow the colour map directly is found by its offset.
    if (st == 0 && h.pixelOffset > position && dp_seek(pool, static_cast<int32_t>(h.pixelOffset), SEEK_SET) != 0)
        st = fail(kLocReadBmp, kMsgImageReadError);
    if (st == 0) st = read_rows(pool, image, h);
    if (st != 0) {
        TB_CORE_CALL(kLocReadBmp, st);
        return -1;
    }
    return 0;
}

int16_t bmp_write(IMGImage *image, uint8_t **buffer, int32_t *length) {
    if (!image || !buffer || !length || !image->buffer || image->width <= 0 || image->height <= 0) {
        TB_CORE_INVALID(kLocWriteBmp);
        return -1;
    }
    *buffer = nullptr;
    *length = 0;
    const int64_t width = image->width, height = image->height;
    const bool indexed = image->paletteFlag == 1 && image->palette && image->paletteSize > 0;
    int32_t outBits = 0;
    std::vector<uint8_t> map; // the colour map as written: blue, green, red, 0
    auto add_entry = [&map](uint8_t r, uint8_t g, uint8_t b) { map.insert(map.end(), {b, g, r, 0}); };
    int64_t recordRow = 0;
    switch (image->depth) {
    case 1:
        outBits = 1;
        recordRow = (width + 7) / 8;
        if (indexed) {
            for (int32_t i = 0; i < 2 && i < image->paletteSize; ++i)
                add_entry(image->palette[i].red, image->palette[i].green, image->palette[i].blue);
        } else {
            add_entry(0, 0, 0), add_entry(255, 255, 255);
        }
        break;
    case 8: {
        recordRow = width;
        if (!indexed) {
            // Grey levels: an 8-bit file with a grey ramp.
            outBits = 8;
            for (int v = 0; v < 256; ++v) add_entry(static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v));
            break;
        }
        const int32_t entries = image->paletteSize < 256 ? image->paletteSize : 256;
        bool small = entries <= 16;
        // Four bits only when every pixel fits in them.
        for (int64_t i = 0; small && i < width * height; ++i)
            if (image->buffer[i] >= 16) small = false;
        outBits = small ? 4 : 8;
        for (int32_t i = 0; i < entries; ++i)
            add_entry(image->palette[i].red, image->palette[i].green, image->palette[i].blue);
        break;
    }
    case 24:
        outBits = 24;
        recordRow = 3 * width;
        break;
    default:
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocWriteBmp, kMsgImageBadDepth, nullptr);
        return -1;
    }
    const int64_t stride = padded(row_bytes(width, outBits));
    const int64_t offset = kFileHeaderSize + kInfoHeaderSize + static_cast<int64_t>(map.size());
    const int64_t total = offset + stride * height;
    if (stride * height > kMaxPixelBytes || total > INT32_MAX) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocWriteBmp, kMsgBmpInvalid, nullptr);
        return -1;
    }
    auto *out = static_cast<uint8_t *>(zt_malloc(total));
    if (!out) {
        TB_CORE_NO_MEMORY(kLocWriteBmp);
        return -1;
    }
    std::memset(out, 0, static_cast<size_t>(total)); // padding and reserved bytes are zero
    out[0] = 'B';
    out[1] = 'M';
    put32(out + 2, static_cast<uint32_t>(total));
    put32(out + 10, static_cast<uint32_t>(offset));
    put32(out + 14, kInfoHeaderSize);
    put32(out + 18, static_cast<uint32_t>(width));
    put32(out + 22, static_cast<uint32_t>(height));
    put16(out + 26, 1);
    put16(out + 28, static_cast<uint32_t>(outBits));
    put32(out + 46, static_cast<uint32_t>(map.size() / 4));
    if (!map.empty()) std::memcpy(out + kFileHeaderSize + kInfoHeaderSize, map.data(), map.size());
    for (int64_t r = 0; r < height; ++r) {
        const uint8_t *src = image->buffer + (height - 1 - r) * recordRow;
        uint8_t *dest = out + offset + r * stride;
        if (outBits == 4) {
            for (int64_t x = 0; x < width; ++x)
                dest[x / 2] |= static_cast<uint8_t>((src[x] & 0x0F) << ((x % 2 == 0) ? 4 : 0));
        } else {
            std::memcpy(dest, src, static_cast<size_t>(recordRow));
        }
    }
    *buffer = out;
    *length = static_cast<int32_t>(total);
    return 0;
}

} // namespace tb::core
