/* The PNG and JPEG coders of the image format modules, over libpng and libjpeg, in C so
 * that the libraries' longjmp error recovery never crosses a C++ frame. They work on
 * plain memory: a byte source to read from, a decoded image they fill, an image view to
 * encode and an output buffer they grow. Callers turn these into image records and data
 * pools. */
#ifndef TB_IMAGES_CODEC_H
#define TB_IMAGES_CODEC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Largest pixel buffer a read or write accepts (the BMP reader's limit): 256 MiB. */
#define TB_IMG_MAX_PIXEL_BYTES ((size_t)256 * 1024 * 1024)

/* Results of the coders. */
enum {
    TB_IMG_OK = 0,
    TB_IMG_NO_MEMORY = 1,  /* an allocation failed */
    TB_IMG_LIBRARY = 2,    /* the library reported an error (message in `message`) */
    TB_IMG_TOO_LARGE = 3,  /* the header claims more pixels than the limit */
    TB_IMG_BAD_DEPTH = 4,  /* an image depth the format cannot write */
    TB_IMG_TRUNCATED = 5,  /* the data ended before the image did */
    TB_IMG_BAD_IMAGE = 6   /* an image view without pixels or with impossible sizes */
};

typedef struct tb_img_rgb {
    uint8_t red, green, blue;
} tb_img_rgb;

/* Reads up to `size` bytes into `buffer`; answers the number read, 0 at the end. */
typedef struct tb_img_source {
    size_t (*read)(void *context, uint8_t *buffer, size_t size);
    void *context;
} tb_img_source;

/* Where the coders allocate the pixel buffer they hand out (the caller frees it with
 * the matching routine). */
typedef struct tb_img_allocator {
    void *(*allocate)(size_t size);
    void (*release)(void *block);
} tb_img_allocator;

/* A decoded image: rows from the top without gaps; depth 1 ((width + 7) / 8 bytes a row,
 * most significant bit first), 8 (one palette index a pixel) or 24 (blue, green, red). */
typedef struct tb_img_decoded {
    int32_t width, height;
    int16_t depth;
    int16_t hasPalette;
    int32_t paletteSize;
    tb_img_rgb palette[256];
    uint8_t *pixels; /* from the allocator; null until the pixels are there */
    int32_t noColourMap; /* JPEG: the library gave no colour map, the palette is grey */
    size_t pixelBytes; /* the bytes allocated for the pixels (0 without them) */
} tb_img_decoded;

/* An image to encode, laid out as tb_img_decoded. */
typedef struct tb_img_view {
    int32_t width, height;
    int16_t depth;
    int16_t hasPalette;
    int32_t paletteSize;
    const tb_img_rgb *palette; /* paletteSize entries (may be fewer than the format needs) */
    const uint8_t *pixels;
} tb_img_view;

/* A growing output buffer (malloc'd); the caller frees `data`. */
typedef struct tb_img_output {
    uint8_t *data;
    size_t length, capacity;
} tb_img_output;

/* Where library warnings and messages go (the debug log); may be null. */
typedef void (*tb_img_log)(const char *text);

/* Bytes of one row of an image of `depth` bits a pixel, 0 for another depth. */
size_t tb_img_row_bytes(int32_t width, int16_t depth);

/* The checks every encoder makes first: clears `message` and `out`; TB_IMG_OK when the
 * image can be written (depth 1, 8 or 24, pixels present, the buffer's size in range),
 * else the code to return. */
int tb_img_encode_check(const tb_img_view *image, tb_img_output *out, char *message, size_t size);

/* PNG: every colour type and bit depth (16-bit samples reduced to 8, alpha dropped,
 * interlaced images deinterlaced) into a depth 1, 8 or 24 image. `message` (of `size`
 * bytes) receives the library's text on TB_IMG_LIBRARY. */
int tb_png_decode(const tb_img_source *source, const tb_img_allocator *allocator, tb_img_decoded *image,
                  char *message, size_t size, tb_img_log log);
/* PNG: a non-interlaced file; depth 1 and 8 with a palette as colour type 3, without one
 * as grey (colour type 0); depth 24 as colour type 2. */
int tb_png_encode(const tb_img_view *image, tb_img_output *out, char *message, size_t size, tb_img_log log);

/* JPEG: decoded and quantised to at most 256 colours into a depth-8 palette image. */
int tb_jpeg_decode(const tb_img_source *source, const tb_img_allocator *allocator, tb_img_decoded *image,
                   char *message, size_t size, tb_img_log log);
/* JPEG: a baseline JFIF file at quality 75 from a depth 1, 8 or 24 image. */
int tb_jpeg_encode(const tb_img_view *image, tb_img_output *out, char *message, size_t size, tb_img_log log);

#ifdef __cplusplus
}
#endif

#endif
