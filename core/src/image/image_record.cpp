// Image records and palettes, and reading and writing through the elected format.
#define TB_SOURCE "src/image/image_record"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ImageFormat_impl.h"
#include "VotingManager.h"
#include "core_report.h"
#include "datapool/datapool.h"
#include "image/image.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "values/typed_value.h"
#include "voting/voting.h"

namespace tb::core {
namespace {

constexpr int32_t kLocReadImageData = 2908;
constexpr int32_t kLocSetPalette = 2913;
constexpr int32_t kLocFindFormat = 2917;
constexpr int32_t kLocNewPalette = 2920;
constexpr int32_t kLocGetPaletteNode = 2923;
constexpr int32_t kLocNewImage = 2924;
constexpr int32_t kLocLibVersion = 2984;
constexpr int32_t kLocWriteToMem = 6960;
constexpr int32_t kLocPixelCount = 6961;
constexpr int32_t kLocAllocBuffer = 6963;
constexpr int32_t kMsgLibVersion = 444; // "imageLibs library v%lu"
constexpr unsigned long kLibVersion = 26;
constexpr int32_t kFormatLevel = ImageFormat_LEVEL;

// Calls slot 1 or 2 of the format directly through its table.
int32_t call_read(VQSObject format, IMGImage *image, VQSObject pool) {
    auto proc = reinterpret_cast<ImageFormat_IMGFReadImage_SlotA>(
        method_slot(format, kFormatLevel, ImageFormat_Slot_IMGFReadImage, kImageFormatVersion));
    if (!proc) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocReadImageData, TB_MSG_NOT_IMPLEMENTED, nullptr);
        return -1;
    }
    return proc(format, reinterpret_cast<intptr_t>(image), pool);
}

int32_t call_write(VQSObject format, IMGImage *image, uint8_t **buffer, int32_t *length) {
    auto proc = reinterpret_cast<ImageFormat_IMGFWriteImage_SlotA>(
        method_slot(format, kFormatLevel, ImageFormat_Slot_IMGFWriteImage, kImageFormatVersion));
    if (!proc) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocWriteToMem, TB_MSG_NOT_IMPLEMENTED, nullptr);
        return -1;
    }
    return proc(format, reinterpret_cast<intptr_t>(image), buffer, length);
}

int16_t read_image_data(IMGImage *image, VQSObject pool) {
    VQSObject format = nullptr;
    int32_t st = FindImageFormat(pool, nullptr, &format);
    if (st != 0) {
        TB_CORE_CALL(kLocReadImageData, st);
        return -1;
    }
    st = dp_seek(pool, 0, SEEK_SET);
    if (st == 0) st = call_read(format, image, pool);
    release_or_delete(format);
    if (st != 0) {
        TB_CORE_CALL(kLocReadImageData, st);
        return -1;
    }
    return 0;
}

} // namespace

// ---- records ----

IMGImage *IMGNewImage() {
    auto *image = static_cast<IMGImage *>(std::calloc(1, sizeof(IMGImage)));
    if (!image) TB_CORE_NO_MEMORY(kLocNewImage);
    return image;
}

void IMGFreeImage(IMGImage **image) {
    if (!image || !*image) return;
    IMGImage *r = *image;
    zt_free(r->buffer);
    std::free(r->palette);
    cp_freeA(r->fileType);
    std::free(r);
    *image = nullptr;
}

int32_t IMGGetWidth(IMGImage *image) { return image ? image->width : -1; }
void IMGSetWidth(IMGImage *image, int32_t value) {
    if (image) image->width = value;
}
int32_t IMGGetHeight(IMGImage *image) { return image ? image->height : -1; }
void IMGSetHeight(IMGImage *image, int32_t value) {
    if (image) image->height = value;
}
int16_t IMGGetDepth(IMGImage *image) { return image ? image->depth : -1; }
void IMGSetDepth(IMGImage *image, int16_t value) {
    if (image) image->depth = value;
}
int16_t IMGGetPaletteFlag(IMGImage *image) { return image ? image->paletteFlag : -1; }
void IMGSetPaletteFlag(IMGImage *image, int16_t value) {
    if (image) image->paletteFlag = value;
}
int32_t IMGGetPaletteSize(IMGImage *image) { return image ? image->paletteSize : -1; }
void IMGSetPaletteSize(IMGImage *image, int32_t value) {
    if (image) image->paletteSize = value;
}
char *IMGGetFileType(IMGImage *image) { return image ? image->fileType : nullptr; }

void IMGSetFileType(IMGImage *image, const char *type) {
    if (!image) return;
    char *copy = type ? cp_strdupA(type) : nullptr;
    if (type && !copy) return; // out of memory: the old type stays
    cp_freeA(image->fileType);
    image->fileType = copy;
}

IMGPalette *IMGGetPalette(IMGImage *image) { return image ? image->palette : nullptr; }

int16_t IMGSetPalette(IMGImage *image, IMGPalette *palette) {
    if (!image || !palette) {
        TB_CORE_INVALID(kLocSetPalette);
        return -1;
    }
    if (image->palette != palette) std::free(image->palette);
    image->palette = palette;
    return 0;
}

IMGPalette *IMGNewPalette(int32_t size) {
    if (size < 0) {
        TB_CORE_INVALID(kLocNewPalette);
        return nullptr;
    }
    // Zeroed: entries never set are black with no pixels.
    auto *palette = static_cast<IMGPalette *>(std::calloc(size > 0 ? static_cast<size_t>(size) : 1, sizeof(IMGPalette)));
    if (!palette) TB_CORE_NO_MEMORY(kLocNewPalette);
    return palette;
}

void IMGFreePalette(IMGPalette *palette) { std::free(palette); }

void IMGSetPaletteNode(IMGImage *image, int32_t index, uint8_t red, uint8_t green, uint8_t blue) {
    if (!image || !image->palette || index < 0 || index >= image->paletteSize) return;
    image->palette[index] = IMGPalette{red, green, blue, 0};
}

int16_t IMGGetPaletteNode(IMGImage *image, int32_t index, uint8_t *red, uint8_t *green, uint8_t *blue) {
    if (!image || !image->palette || index < 0 || index >= image->paletteSize || !red || !green || !blue) {
        TB_CORE_INVALID(kLocGetPaletteNode);
        return -1;
    }
    *red = image->palette[index].red;
    *green = image->palette[index].green;
    *blue = image->palette[index].blue;
    return 0;
}

int32_t IMGGetPixelCount(IMGImage *image, int32_t index) {
    if (!image || !image->palette || index < 0 || index >= image->paletteSize) {
        TB_CORE_INVALID(kLocPixelCount);
        return -1;
    }
    return image->palette[index].count;
}

int16_t IMGAllocImageBuffer(IMGImage *image, int32_t size) {
    if (!image || size < 0) {
        TB_CORE_INVALID(kLocAllocBuffer);
        return -1;
    }
    void *buffer = zt_malloc(size > 0 ? size : 1);
    if (!buffer) {
        TB_CORE_NO_MEMORY(kLocAllocBuffer);
        return -1;
    }
    zt_free(image->buffer);
    image->buffer = static_cast<uint8_t *>(buffer);
    image->bufferLength = size;
    return 0;
}

void IMGFreeImageBuffer(IMGImage *image) {
    if (!image) return;
    zt_free(image->buffer);
    image->buffer = nullptr;
    image->bufferLength = 0;
}

void IMGSetImageBuffer(IMGImage *image, uint8_t *buffer) {
    if (!image) return;
    // The same buffer again keeps its length; any other one comes without it.
    IMGSetImageBufferOfLength(image, buffer, image->buffer == buffer ? image->bufferLength : 0);
}

void IMGSetImageBufferOfLength(IMGImage *image, uint8_t *buffer, int64_t length) {
    if (!image) return;
    if (image->buffer != buffer) zt_free(image->buffer);
    image->buffer = buffer;
    image->bufferLength = buffer && length > 0 ? length : 0;
}

uint8_t *IMGGetImageBuffer(IMGImage *image) { return image ? image->buffer : nullptr; }

int32_t IMGGetImageBufferLength(IMGImage *image) {
    // Buffers are allocated with 32-bit sizes (IMGAllocImageBuffer, the coders' cap).
    return image && image->bufferLength <= INT32_MAX ? static_cast<int32_t>(image->bufferLength) : 0;
}

char *IMGGetLibVersion() {
    char *text = cp_csmprintfA(kMsgLibVersion, kLibVersion);
    if (!text) TB_CORE_NO_MEMORY(kLocLibVersion);
    return text;
}

// ---- the vote ----

int32_t FindImageFormat(VQSObject pool, const char *mimeType, VQSObject *format) {
    if (format) *format = nullptr;
    if ((!pool && !mimeType) || !format) {
        TB_CORE_INVALID(kLocFindFormat);
        return -1;
    }
    VQSObject manager = nullptr;
    int16_t match = -1;
    TBStatus st = VQXLookupInterface(VQXGetGlobalVQX(), kVotingManagerClass, kVotingManagerVersion, 0, nullptr, 0,
                                     &match, &manager);
    if (st != 0 || !manager) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, st ? st : 3, kLocFindFormat, TB_MSG_NO_SINGLETON,
                      "com.vexo.util.VotingManager");
        return -1;
    }
    VQSObject typed = nullptr;
    if (mimeType) {
        typed = new_typed_value();
        st = typed ? VQUDSetStringA(typed, mimeType) : -1;
        if (st != 0) {
            TB_CORE_CALL(kLocFindFormat, st);
            release_or_delete(typed);
            if (is_counted(manager)) VQS_VQSObject_ReleaseRef(manager); // an uncounted one stays the registry's
            return -1;
        }
    }
    const VQSObject data[2] = {pool, typed};
    VQSObject elected = nullptr;
    st = VMVote(manager, kImageVoteName, data, 2, &elected);
    release_or_delete(typed);
    if (is_counted(manager)) VQS_VQSObject_ReleaseRef(manager); // an uncounted one stays the registry's
    if (st != 0) {
        TB_CORE_CALL(kLocFindFormat, st);
        return -1;
    }
    if (!elected) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocFindFormat, kMsgImageNoFormat, mimeType);
        return -1;
    }
    *format = elected;
    return 0;
}

// ---- reading and writing ----

int16_t IMGReadFromFile(IMGImage *image, const char *path) {
    VQSObject pool = dp_open_file(path, "rb");
    if (!pool) return -1;
    int16_t st = read_image_data(image, pool);
    dp_close(&pool);
    return st;
}

int16_t IMGReadFromMem(IMGImage *image, const uint8_t *buffer, int32_t length) {
    if (!buffer && length > 0) {
        TB_CORE_INVALID(kLocReadImageData);
        return -1;
    }
    // The pool reads a copy: the caller's buffer stays untouched and the caller's.
    void *copy = zt_malloc(length > 0 ? length : 1);
    if (!copy) {
        TB_CORE_NO_MEMORY(kLocReadImageData);
        return -1;
    }
    if (length > 0) std::memcpy(copy, buffer, static_cast<size_t>(length));
    VQSObject pool = DPOpenMem(&copy, length, "rb");
    if (!pool) {
        zt_free(copy);
        return -1;
    }
    int16_t st = read_image_data(image, pool);
    dp_close(&pool);
    zt_free(copy);
    return st;
}

int16_t IMGWriteToMem(IMGImage *image, const char *mimeType, uint8_t **buffer, int32_t *length) {
    if (!image || !mimeType || !buffer) {
        TB_CORE_INVALID(kLocWriteToMem);
        return -1;
    }
    VQSObject format = nullptr;
    int32_t st = FindImageFormat(nullptr, mimeType, &format);
    if (st != 0) {
        TB_CORE_CALL(kLocWriteToMem, st);
        return -1;
    }
    int32_t ignored = 0;
    st = call_write(format, image, buffer, length ? length : &ignored);
    release_or_delete(format);
    if (st != 0) {
        TB_CORE_CALL(kLocWriteToMem, st);
        return -1;
    }
    return 0;
}

} // namespace tb::core
