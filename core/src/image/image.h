// The image library: image records and palettes, reading through the format chosen by
// a vote, writing in a MIME type, the BMP and fallback formats and the pixel operations.
#pragma once
#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::core {

// One palette entry; the format modules index the palette array directly.
struct IMGPalette {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    int32_t count; // pixels of this entry (IMGGetPixelFrequencies)
};
static_assert(sizeof(IMGPalette) == 8);

// Rows top to bottom without padding; 24-bit pixels in the order blue, green, red. The
// buffer's length is the number of bytes it holds, whatever the width and height claim:
// 0 without a buffer or for one handed over without its length (IMGSetImageBuffer).
struct IMGImage {
    int32_t width;
    int32_t height;
    int16_t depth;
    int16_t paletteFlag;
    int32_t paletteSize;
    char *fileType;
    IMGPalette *palette;
    uint8_t *buffer;
    int64_t bufferLength;
};

inline constexpr const char *kImageVoteName = "ImageFormat.VoteName";
inline constexpr const char16_t *kImageFormatClass = u"com.vexo.image.ImageFormat";
inline constexpr uint32_t kImageFormatVersion = 0x01000300u;

// Message ids of the image library.
enum : int32_t {
    kMsgImageNoFormat = 2919,      // "Support for that image format is not available. ..."
    kMsgImageBadDepth = 2921,      // "Invalid pixel depth"
    kMsgImageBadFactor = 2925,     // "Unsupported scale factor"
    kMsgImageNot8Bit = 2927,       // "Not an 8 bit image"
    kMsgImageReadError = 2929,     // "Error reading image."
    kMsgBmpInvalid = 2989,         // "File is not a valid BMP file"
    kMsgBmpEncoded = 2990,         // "Encoded BMP Files are not supported"
    kMsgBmpOs2 = 2991,             // "Obsolete BMP format (OS/2 Version)"
    kMsgBmpBadColours = 2992,      // "Invalid number of colors in color map"
    kMsgImageGif = 6900,
    kMsgImageTiff = 6901,
    kMsgImageBmp = 6902,
    kMsgImageSunRaster = 6903,
    kMsgImageJpeg = 6904,
    kMsgImagePng = 6905
};

// ---- records ----
IMGImage *IMGNewImage();
void IMGFreeImage(IMGImage **image);
int32_t IMGGetWidth(IMGImage *image);
void IMGSetWidth(IMGImage *image, int32_t value);
int32_t IMGGetHeight(IMGImage *image);
void IMGSetHeight(IMGImage *image, int32_t value);
int16_t IMGGetDepth(IMGImage *image);
void IMGSetDepth(IMGImage *image, int16_t value);
int16_t IMGGetPaletteFlag(IMGImage *image);
void IMGSetPaletteFlag(IMGImage *image, int16_t value);
int32_t IMGGetPaletteSize(IMGImage *image);
void IMGSetPaletteSize(IMGImage *image, int32_t value);
char *IMGGetFileType(IMGImage *image);
void IMGSetFileType(IMGImage *image, const char *type);
IMGPalette *IMGGetPalette(IMGImage *image);
int16_t IMGSetPalette(IMGImage *image, IMGPalette *palette);
IMGPalette *IMGNewPalette(int32_t size);
void IMGFreePalette(IMGPalette *palette);
void IMGSetPaletteNode(IMGImage *image, int32_t index, uint8_t red, uint8_t green, uint8_t blue);
int16_t IMGGetPaletteNode(IMGImage *image, int32_t index, uint8_t *red, uint8_t *green, uint8_t *blue);
int32_t IMGGetPixelCount(IMGImage *image, int32_t index);
int16_t IMGAllocImageBuffer(IMGImage *image, int32_t size);
void IMGFreeImageBuffer(IMGImage *image);
// Hands a buffer to the record, which frees its old one; its length is not known, so
// IMGGetImageBufferLength answers 0 for it.
void IMGSetImageBuffer(IMGImage *image, uint8_t *buffer);
// Hands a buffer of `length` bytes to the record, which frees its old one.
void IMGSetImageBufferOfLength(IMGImage *image, uint8_t *buffer, int64_t length);
uint8_t *IMGGetImageBuffer(IMGImage *image);
// The bytes the record's buffer holds: 0 without a buffer or when its length is not known.
int32_t IMGGetImageBufferLength(IMGImage *image);
char *IMGGetLibVersion();

// ---- reading and writing ----
int16_t IMGReadFromFile(IMGImage *image, const char *path);
int16_t IMGReadFromMem(IMGImage *image, const uint8_t *buffer, int32_t length);
int16_t IMGWriteToMem(IMGImage *image, const char *mimeType, uint8_t **buffer, int32_t *length);
// Elects a format by the pool's first bytes or by the MIME type (either may be null, not
// both); the caller releases the format.
int32_t FindImageFormat(VQSObject pool, const char *mimeType, VQSObject *format);

// ---- operations ----
int16_t IMGBrightnessAdjust(IMGImage *image, int32_t red, int32_t green, int32_t blue);
int16_t IMGGammaCorrect(IMGImage *image, double red, double green, double blue);
int16_t IMGReduce(IMGImage *image, int32_t factor);
int16_t IMGExpand(IMGImage *image, int32_t factor);
int16_t IMGUnpackBuffer(IMGImage *image);
void IMGPackBuffer(IMGImage *image);
int16_t IMGConvert24to8(IMGImage *image);
void IMGGetPixelFrequencies(IMGImage *image);
void IMGRevRBVals(IMGImage *image, int32_t count);

// ---- formats ----
// The abstract format class (its slots report "unimplemented").
TBStatus VQS_ImageFormat_RegisterClass();
// The built-in formats' registrations, run by the hard-wired extension step.
TBStatus BMP_ExtensionInit(VQSObject registry);
TBStatus UNKNOWN_ExtensionInit(VQSObject registry);

// The BMP reader and writer on their own (the format's slots call them).
int16_t bmp_read(IMGImage *image, VQSObject pool);
int16_t bmp_write(IMGImage *image, uint8_t **buffer, int32_t *length);

} // namespace tb::core
