/* PNG reading and writing over libpng 1.6. Errors come back through png_jmpbuf; every
 * object that must outlive a longjmp sits in the volatile state record. */
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "codec.h"

/* Chunks larger than this are refused (text and profile chunks are small). */
#define TB_PNG_CHUNK_LIMIT ((png_alloc_size_t)8 * 1024 * 1024)

/* Rows are packed without padding. 1-bit rows round up to whole bytes: a width of 10 takes 2. The
   result 0 marks an unusable width or depth; tb_img_encode_check and read_image test it before
   dividing. */
size_t tb_img_row_bytes(int32_t width, int16_t depth) {
    if (width <= 0) return 0;
    switch (depth) {
    case 1: return ((size_t)width + 7) / 8;
    case 8: return (size_t)width;
    case 24: return (size_t)width * 3;
    default: return 0;
    }
}

/* Both encoders call this first. It empties the message and `out` before any test, so a refused
   image leaves nothing to free. The depth is tested first, so a row length of 0 can then only mean
   a bad width. */
int tb_img_encode_check(const tb_img_view *image, tb_img_output *out, char *message, size_t size) {
    if (message && size) message[0] = 0;
    out->data = NULL;
    out->length = out->capacity = 0;
    if (image->depth != 1 && image->depth != 8 && image->depth != 24) return TB_IMG_BAD_DEPTH;
    size_t row = tb_img_row_bytes(image->width, image->depth);
    if (!image->pixels || row == 0 || image->height <= 0) return TB_IMG_BAD_IMAGE;
    if ((size_t)image->height > TB_IMG_MAX_PIXEL_BYTES / row) return TB_IMG_TOO_LARGE;
    return TB_IMG_OK;
}

typedef struct png_report {
    char *message;
    size_t size;
    tb_img_log log;
} png_report;

static void keep_message(png_report *report, const char *text) {
    if (report->message && report->size) {
        snprintf(report->message, report->size, "%s", text ? text : "");
    }
}

/* libpng does not allow an error handler to return. The jump ends up at the setjmp in
   tb_png_decode or tb_png_encode, so code after a png_error call is not reached. */
static void on_error(png_structp png, png_const_charp text) {
    keep_message((png_report *)png_get_error_ptr(png), text);
    png_longjmp(png, 1);
}

static void on_warning(png_structp png, png_const_charp text) {
    png_report *report = (png_report *)png_get_error_ptr(png);
    if (report->log) report->log(text);
}

/* libpng expects exactly `length` bytes, while the source may hand over fewer per call, so the
   loop asks for the rest. 0 means the end, and a short read becomes an error rather than a partly
   filled buffer. */
static void read_bytes(png_structp png, png_bytep data, size_t length) {
    const tb_img_source *source = (const tb_img_source *)png_get_io_ptr(png);
    size_t done = 0;
    while (done < length) {
        size_t got = source->read(source->context, data + done, length - done);
        if (got == 0) break;
        done += got;
    }
    if (done < length) png_error(png, "The image data ends early");
}

/* The depth and palette of the image record a PNG of this bit depth (after 16-bit samples
 * are reduced) and colour type reads as; 0 for a combination the reader cannot take. */
static int16_t record_depth(int bitDepth, int colourType) {
    if (bitDepth == 1 && (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_PALETTE)) return 1;
    if ((bitDepth == 2 || bitDepth == 4) && (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_PALETTE))
        return 8;
    /* Grey with alpha also ends up as 8, because read_image has the alpha stripped; colourType
       still names the file's type here. */
    if (bitDepth == 8) {
        if (colourType == PNG_COLOR_TYPE_RGB || colourType == PNG_COLOR_TYPE_RGB_ALPHA) return 24;
        return 8;
    }
    return 0;
}

static void set_palette(png_structp png, png_infop info, tb_img_decoded *image, int bitDepth, int colourType) {
    image->hasPalette = 1;
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp entries = NULL;
        int count = 0;
        if (!png_get_PLTE(png, info, &entries, &count) || count < 0) count = 0;
        if (count > 256) count = 256;
        for (int i = 0; i < count; ++i) {
            image->palette[i].red = entries[i].red;
            image->palette[i].green = entries[i].green;
            image->palette[i].blue = entries[i].blue;
        }
        /* An 8-bit palette image always gets 256 entries, black after the file's. */
        image->paletteSize = bitDepth == 8 ? 256 : count;
        return;
    }
    /* Grey: 2, 4, 16 or 256 evenly spaced levels. */
    int levels = 1 << bitDepth;
    /* 255 divides evenly by 1, 3, 15 and 255. At 4 bits the step is 17, so sample 5 maps to grey
       85; the samples themselves are not rescaled. */
    int step = 255 / (levels - 1);
    for (int i = 0; i < levels; ++i) {
        uint8_t v = (uint8_t)(i * step);
        image->palette[i].red = image->palette[i].green = image->palette[i].blue = v;
    }
    image->paletteSize = levels;
}

typedef struct png_read_state {
    png_structp png;
    png_infop info;
    uint8_t *pixels;
    png_bytep *rows;
    int result;
} png_read_state;

/* The steps that may longjmp; the state record carries what the caller must free. */
static void read_image(volatile png_read_state *state, const tb_img_source *source, const tb_img_allocator *allocator,
                       tb_img_decoded *image) {
    png_structp png = state->png;
    png_infop info = state->info;
    /* Both limits must be in place before png_read_info starts parsing chunks. The second caps how
       many ancillary chunks, such as text, libpng will keep. */
    png_set_chunk_malloc_max(png, TB_PNG_CHUNK_LIMIT);
    png_set_chunk_cache_max(png, 1000);
    png_set_read_fn(png, (png_voidp)source, read_bytes);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, NULL, NULL);
    /* The transforms have to be requested before png_read_update_info, which works out the row
       layout from them. bitDepth is adjusted by hand to match what the transformed rows will hold. */
    if (bitDepth == 16) {
        png_set_strip_16(png);
        bitDepth = 8;
    }
    if (colourType & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    /* Packed 2- and 4-bit samples are spread to one byte each, with their values unchanged, which
       is why they can index the palette directly. */
    if (bitDepth == 2 || bitDepth == 4) png_set_packing(png);
    if (colourType == PNG_COLOR_TYPE_RGB || colourType == PNG_COLOR_TYPE_RGB_ALPHA) png_set_bgr(png);
    (void)png_set_interlace_handling(png);
    png_read_update_info(png, info);

    int16_t depth = record_depth(bitDepth, colourType);
    if (depth == 0 || width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
        state->result = TB_IMG_LIBRARY;
        png_error(png, "Unsupported bit depth or colour type");
    }
    size_t row = tb_img_row_bytes((int32_t)width, depth);
    /* png_read_image writes libpng's row length into buffers sized by tb_img_row_bytes, so a
       mismatch would overrun them or misplace pixels; it is refused. */
    if (row == 0 || png_get_rowbytes(png, info) != row) png_error(png, "Unexpected row length");
    if ((size_t)height > TB_IMG_MAX_PIXEL_BYTES / row) {
        state->result = TB_IMG_TOO_LARGE;
        png_error(png, "The image is too large");
    }
    image->width = (int32_t)width;
    image->height = (int32_t)height;
    image->depth = depth;
    image->hasPalette = 0;
    image->paletteSize = 0;
    if (depth != 24) set_palette(png, info, image, bitDepth, colourType);

    /* Both pointers go into the state before either is tested, so if one allocation fails the
       other is still freed by tb_png_decode. */
    state->pixels = (uint8_t *)allocator->allocate(row * height);
    state->rows = (png_bytep *)malloc(sizeof(png_bytep) * height);
    if (!state->pixels || !state->rows) {
        state->result = TB_IMG_NO_MEMORY;
        png_error(png, "Out of memory");
    }
    image->pixelBytes = row * height;
    memset(state->pixels, 0, row * height);
    /* An interlaced image is built up over several passes across all rows, so the library needs
       every row pointer at once. */
    for (png_uint_32 y = 0; y < height; ++y) state->rows[y] = state->pixels + (size_t)y * row;
    png_read_image(png, state->rows);
    state->result = TB_IMG_OK;
}

int tb_png_decode(const tb_img_source *source, const tb_img_allocator *allocator, tb_img_decoded *image,
                  char *message, size_t size, tb_img_log log) {
    if (message && size) message[0] = 0;
    memset(image, 0, sizeof *image);
    png_report report = {message, size, log};
    volatile png_read_state state = {NULL, NULL, NULL, NULL, TB_IMG_LIBRARY};
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &report, on_error, on_warning);
    if (!state.png) return TB_IMG_NO_MEMORY;
    state.info = png_create_info_struct(state.png);
    if (!state.info) {
        png_destroy_read_struct((png_structpp)&state.png, NULL, NULL);
        return TB_IMG_NO_MEMORY;
    }
    /* setjmp is called here because this frame is still active whenever read_image jumps. Cleanup
       then runs the same way for a normal return and for a jump. */
    if (setjmp(png_jmpbuf(state.png)) == 0) read_image(&state, source, allocator, image);
    png_destroy_read_struct((png_structpp)&state.png, (png_infopp)&state.info, NULL);
    free(state.rows);
    if (state.result != TB_IMG_OK) {
        if (state.pixels) allocator->release(state.pixels);
        image->pixels = NULL;
        image->pixelBytes = 0;
        return state.result;
    }
    image->pixels = state.pixels;
    return TB_IMG_OK;
}

static void write_bytes(png_structp png, png_bytep data, size_t length) {
    tb_img_output *out = (tb_img_output *)png_get_io_ptr(png);
    if (length > ((size_t)-1) - out->length) png_error(png, "Out of memory");
    if (out->length + length > out->capacity) {
        /* Capacity starts at 4096 and doubles. With 4000 bytes held and 5000 more coming, 9000 are
           needed, so it goes from 4096 to 8192 to 16384. Where doubling would overflow, the exact
           need is used. */
        size_t capacity = out->capacity ? out->capacity : 4096;
        while (capacity < out->length + length) capacity = capacity > ((size_t)-1) / 2 ? out->length + length : capacity * 2;
        uint8_t *grown = (uint8_t *)realloc(out->data, capacity);
        if (!grown) png_error(png, "Out of memory");
        out->data = grown;
        out->capacity = capacity;
    }
    memcpy(out->data + out->length, data, length);
    out->length += length;
}

/* There is nothing to flush in memory, but the function must be supplied: given NULL, libpng falls
   back to a default that treats the io pointer as a FILE. */
static void flush_bytes(png_structp png) { (void)png; }

typedef struct png_write_state {
    png_structp png;
    png_infop info;
    png_bytep *rows;
    int result;
} png_write_state;

static void write_image(volatile png_write_state *state, const tb_img_view *image, tb_img_output *out) {
    png_structp png = state->png;
    png_infop info = state->info;
    png_set_write_fn(png, out, write_bytes, flush_bytes);
    int bitDepth = image->depth == 1 ? 1 : 8;
    /* A 24-bit image is written as RGB even if the record has a palette. hasPalette must be
       exactly 1 for indexed output; otherwise the samples are written as grey levels. */
    int colourType = image->depth == 24 ? PNG_COLOR_TYPE_RGB : image->hasPalette == 1 ? PNG_COLOR_TYPE_PALETTE
                                                                                       : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(png, info, (png_uint_32)image->width, (png_uint_32)image->height, bitDepth, colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        /* Entries past the image's own palette are black. */
        png_color entries[256];
        memset(entries, 0, sizeof entries);
        /* Always a full table for the depth, so that each possible pixel value has an entry: 16
           given colours at depth 8 are followed by 240 black ones. */
        int count = image->depth == 1 ? 2 : 256;
        int given = image->palette ? image->paletteSize : 0;
        if (given > count) given = count;
        for (int i = 0; i < given; ++i) {
            entries[i].red = image->palette[i].red;
            entries[i].green = image->palette[i].green;
            entries[i].blue = image->palette[i].blue;
        }
        png_set_PLTE(png, info, entries, count);
    }
    size_t row = tb_img_row_bytes(image->width, image->depth);
    state->rows = (png_bytep *)malloc(sizeof(png_bytep) * (size_t)image->height);
    if (!state->rows) {
        state->result = TB_IMG_NO_MEMORY;
        png_error(png, "Out of memory");
    }
    /* The cast drops const only to fit the library's type; libpng copies each row into its own
       buffer before swapping colours, so the record is not changed. */
    for (int32_t y = 0; y < image->height; ++y) state->rows[y] = (png_bytep)(image->pixels + (size_t)y * row);
    png_write_info(png, info);
    /* The record holds blue, green, red; the file holds red, green, blue. */
    if (image->depth == 24) png_set_bgr(png);
    png_write_image(png, state->rows);
    png_write_end(png, NULL);
    state->result = TB_IMG_OK;
}

int tb_png_encode(const tb_img_view *image, tb_img_output *out, char *message, size_t size, tb_img_log log) {
    int checked = tb_img_encode_check(image, out, message, size);
    if (checked != TB_IMG_OK) return checked;
    png_report report = {message, size, log};
    volatile png_write_state state = {NULL, NULL, NULL, TB_IMG_LIBRARY};
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &report, on_error, on_warning);
    if (!state.png) return TB_IMG_NO_MEMORY;
    state.info = png_create_info_struct(state.png);
    if (!state.info) {
        png_destroy_write_struct((png_structpp)&state.png, NULL);
        return TB_IMG_NO_MEMORY;
    }
    if (setjmp(png_jmpbuf(state.png)) == 0) write_image(&state, image, out);
    png_destroy_write_struct((png_structpp)&state.png, (png_infopp)&state.info);
    free(state.rows);
    /* An error can strike after part of the file was written, so the partial buffer is dropped. On
       success `out` keeps the buffer, and capacity may be larger than length. */
    if (state.result != TB_IMG_OK) {
        free(out->data);
        out->data = NULL;
        out->length = out->capacity = 0;
    }
    return state.result;
}
