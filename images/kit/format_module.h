// What the image format modules share: the format class and its one object, the voting
// member that answers the image vote, and the hand-over between the coders' plain images
// and the image library's records and data pools.
#pragma once

#include <cstdint>

#include "codec.h"
#include "tamberly/legacy_images.h"
#include "tamberly/vqs_object.h"

namespace tb::images {

// A coder: reads a data pool into a record or writes a record into a new buffer. Each
// registers its own errors and answers 0 or -1.
using ReadProc = int32_t (*)(IMGImage *image, VQSObject pool);
using WriteProc = int32_t (*)(IMGImage *image, uint8_t **buffer, int32_t *length);

// One format module's constants.
struct FormatModule {
    const char *moduleName;           // "pngcodec": the debug line's name
    const char16_t *source;           // the unit its error records name
    const char16_t *className;        // "com.vexo.image.ImageFormat.PNG"
    const char *const *mimeTypes;     // the types the format serves, exact and with case
    int32_t mimeTypeCount;
    const uint8_t *signature;         // the first four bytes of its files
    int32_t locGetTypes, locRead, locWrite, locRegister, locVote;
    ReadProc read;
    WriteProc write;
};

// The module's start-up: the class once, the format object, its voting member under
// "ImageFormat.VoteName". 0 or a failure status (recorded at 507).
int32_t format_module_init(const FormatModule &module, VQSObject registry);

// A byte source over a data pool, from its current position.
tb_img_source pool_source(VQSObject *pool);
// Allocation with the library's allocator (the record frees its buffer with it).
const tb_img_allocator &record_allocator();
// The debug log as the coders' log.
void debug_log(const char *text);

// Puts a decoded image into the record: size, depth, palette, the pixel buffer (handed
// over) and the file type. 0, or -1 with 108 at `location` when the palette cannot be made.
int32_t store_decoded(IMGImage *image, tb_img_decoded &decoded, const char *fileType, const char16_t *source,
                      int32_t location);
// A view of the record for the encoders (the palette copied into `palette`).
tb_img_view view_of(IMGImage *image, tb_img_rgb (&palette)[256]);
// Hands an encoded buffer to the caller as a library allocation; 0 or -1 (108 recorded).
int32_t hand_out(tb_img_output &out, uint8_t **buffer, int32_t *length, const char16_t *source, int32_t location);

} // namespace tb::images
