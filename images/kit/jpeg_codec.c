/* JPEG reading and writing over libjpeg. The library's errors come back through the
 * error manager's jump buffer; its warnings and messages go to the caller's log, never to
 * the standard error stream. Every object that must outlive a longjmp sits in the
 * volatile state record. */
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>

#include "codec.h"

/* The library's working memory for one image (it has no backing store: more fails). */
#define TB_JPEG_MEMORY_LIMIT (1024L * 1024L * 1024L)
#define TB_JPEG_INPUT_CHUNK 4096

/* The library sees only `pub` through cinfo->err; the handlers cast that pointer back to the whole
   record, so `pub` must stay the first member. */
typedef struct jpeg_report {
    struct jpeg_error_mgr pub;
    jmp_buf jump;
    char *message;
    size_t size;
    tb_img_log log;
    int endedEarly; /* the data ended before the image did */
} jpeg_report;

/* The library requires that this handler never returns. The jump lands in tb_jpeg_decode or
   tb_jpeg_encode, whose result then still holds the TB_IMG_LIBRARY it started with. */
static void on_error_exit(j_common_ptr cinfo) {
    jpeg_report *report = (jpeg_report *)cinfo->err;
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    if (report->message && report->size) snprintf(report->message, report->size, "%s", text);
    longjmp(report->jump, 1);
}

static void on_output_message(j_common_ptr cinfo) {
    jpeg_report *report = (jpeg_report *)cinfo->err;
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    if (report->log) report->log(text);
}

/* Warnings (level -1) are logged, and the premature end of the data is remembered;
 * trace messages (levels 1 and up) are dropped. */
static void on_emit_message(j_common_ptr cinfo, int level) {
    jpeg_report *report = (jpeg_report *)cinfo->err;
    if (level >= 0) return;
    if (cinfo->err->msg_code == JWRN_JPEG_EOF) report->endedEarly = 1;
    cinfo->err->num_warnings++;
    on_output_message(cinfo);
}

/* jpeg_std_error fills in the default handlers, so the three replacements must be stored after it;
   the clearing comes first and also resets endedEarly for the new image. */
static void set_up_errors(jpeg_report *report, char *message, size_t size, tb_img_log log) {
    memset(report, 0, sizeof *report);
    jpeg_std_error(&report->pub);
    report->pub.error_exit = on_error_exit;
    report->pub.output_message = on_output_message;
    report->pub.emit_message = on_emit_message;
    report->message = message;
    report->size = size;
    report->log = log;
}

/* ---- the byte source ---- */

typedef struct source_manager {
    struct jpeg_source_mgr pub;
    const tb_img_source *source;
    JOCTET buffer[TB_JPEG_INPUT_CHUNK];
} source_manager;

static void init_source(j_decompress_ptr cinfo) { (void)cinfo; }

/* Each call replaces the whole chunk. The source may give fewer bytes than asked; only 0 counts as
   the end. TRUE is returned in both cases, so the decoder never suspends for lack of input. */
static boolean fill_input_buffer(j_decompress_ptr cinfo) {
    source_manager *src = (source_manager *)cinfo->src;
    size_t got = src->source->read(src->source->context, src->buffer, sizeof src->buffer);
    if (got == 0) {
        /* The data ended: warn (which marks the read as failed) and end the image with an
         * end-of-image marker so that the library stops cleanly. */
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        got = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = got;
    return TRUE;
}

/* The count can exceed what is buffered, so whole chunks are dropped and refilled first. Skipping
   5000 with 1000 buffered leaves 4000; a refill of 4096 then covers it, the pointer advances 4000
   and 96 bytes remain. */
static void skip_input_data(j_decompress_ptr cinfo, long count) {
    source_manager *src = (source_manager *)cinfo->src;
    if (count <= 0) return;
    while (count > (long)src->pub.bytes_in_buffer) {
        count -= (long)src->pub.bytes_in_buffer;
        (void)fill_input_buffer(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= (size_t)count;
}

static void term_source(j_decompress_ptr cinfo) { (void)cinfo; }

/* ---- reading ---- */

typedef struct jpeg_read_state {
    /* Stored as soon as it is allocated, so tb_jpeg_decode can release it after a jump as well as
       after a plain return. */
    uint8_t *pixels;
    int result;
} jpeg_read_state;

static void decode(struct jpeg_decompress_struct *cinfo, volatile jpeg_read_state *state, source_manager *src,
                   const tb_img_allocator *allocator, tb_img_decoded *image) {
    src->pub.init_source = init_source;
    src->pub.fill_input_buffer = fill_input_buffer;
    src->pub.skip_input_data = skip_input_data;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = term_source;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = NULL;
    cinfo->src = &src->pub;
    cinfo->mem->max_memory_to_use = TB_JPEG_MEMORY_LIMIT;

    (void)jpeg_read_header(cinfo, TRUE);
    /* Checked from the header alone, before jpeg_start_decompress allocates its working buffers.
       Dividing the limit by the width avoids a product that could overflow; the zero test ahead of
       it keeps the divisor nonzero. */
    if (cinfo->image_width == 0 || cinfo->image_height == 0 ||
        (size_t)cinfo->image_height > TB_IMG_MAX_PIXEL_BYTES / cinfo->image_width) {
        state->result = TB_IMG_TOO_LARGE;
        return;
    }
    /* jpeg_read_header resets the decoding parameters to defaults, so these are set after it and
       before jpeg_start_decompress, which uses them. Quantizing gives one palette index per pixel,
       so a row takes `width` bytes whatever the file's colours are. */
    cinfo->quantize_colors = TRUE;
    cinfo->desired_number_of_colors = 256;
    jpeg_start_decompress(cinfo);
    size_t width = cinfo->output_width, height = cinfo->output_height;
    if (width == 0 || height == 0 || height > TB_IMG_MAX_PIXEL_BYTES / width) {
        state->result = TB_IMG_TOO_LARGE;
        return;
    }
    state->pixels = (uint8_t *)allocator->allocate(width * height);
    if (!state->pixels) {
        state->result = TB_IMG_NO_MEMORY;
        return;
    }
    image->pixelBytes = width * height;
    image->width = (int32_t)width;
    image->height = (int32_t)height;
    image->depth = 8;
    image->hasPalette = 1;
    int colours = cinfo->actual_number_of_colors;
    if (colours < 0) colours = 0;
    if (colours > 256) colours = 256;
    image->paletteSize = colours;
    if (cinfo->colormap) {
        /* The colour map is indexed by component, then entry. A grey map has a single plane, which
           is read for all three channels; planes 1 and 2 exist only for colour output. */
        int grey = cinfo->out_color_components == 1;
        for (int i = 0; i < colours; ++i) {
            image->palette[i].red = cinfo->colormap[0][i];
            image->palette[i].green = cinfo->colormap[grey ? 0 : 1][i];
            image->palette[i].blue = cinfo->colormap[grey ? 0 : 2][i];
        }
    } else {
        /* With no map the samples are taken as grey levels themselves, and an identity ramp of 256
           greys lets the image still be stored as 8-bit with a palette. */
        image->noColourMap = 1;
        image->paletteSize = 256;
        for (int i = 0; i < 256; ++i) image->palette[i].red = image->palette[i].green = image->palette[i].blue = (uint8_t)i;
    }
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = state->pixels + (size_t)cinfo->output_scanline * width;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
    }
    (void)jpeg_finish_decompress(cinfo);
    state->result = TB_IMG_OK;
}

int tb_jpeg_decode(const tb_img_source *source, const tb_img_allocator *allocator, tb_img_decoded *image,
                   char *message, size_t size, tb_img_log log) {
    if (message && size) message[0] = 0;
    memset(image, 0, sizeof *image);
    struct jpeg_decompress_struct cinfo;
    jpeg_report report;
    set_up_errors(&report, message, size, log);
    source_manager *src = (source_manager *)malloc(sizeof *src);
    if (!src) return TB_IMG_NO_MEMORY;
    memset(src, 0, sizeof *src);
    src->source = source;
    volatile jpeg_read_state state = {NULL, TB_IMG_LIBRARY};
    cinfo.err = &report.pub;
    /* The jump target must be in a function that is still running when the error strikes, so
       setjmp stays here and not in a helper. `src` is not changed after this point and keeps its
       value across a jump. */
    if (setjmp(report.jump) == 0) {
        jpeg_create_decompress(&cinfo);
        decode(&cinfo, &state, src, allocator, image);
    }
    jpeg_destroy_decompress(&cinfo);
    free(src);
    /* The result is tested first, so endedEarly, which is not volatile, is read only when decode
       returned normally. A short file can yield a full-size image, yet it is refused and its
       pixels are released below. */
    if (state.result == TB_IMG_OK && report.endedEarly) {
        state.result = TB_IMG_TRUNCATED;
        if (message && size) snprintf(message, size, "%s", "Premature end of JPEG file");
    }
    /* On failure only the pixel fields are cleared; size, depth and palette may already be filled
       in, so callers must go by the result. */
    if (state.result != TB_IMG_OK) {
        if (state.pixels) allocator->release(state.pixels);
        image->pixels = NULL;
        image->pixelBytes = 0;
        return state.result;
    }
    image->pixels = state.pixels;
    return TB_IMG_OK;
}

/* ---- writing ---- */

/* One image row as red, green, blue triples. */
static void convert_row(const tb_img_view *image, const uint8_t *in, uint8_t *out) {
    const int32_t width = image->width;
    const int palette = image->hasPalette == 1 && image->palette;
    switch (image->depth) {
    case 24:
        /* The record holds blue, green, red. */
        for (int32_t x = 0; x < width; ++x) {
            out[3 * x] = in[3 * x + 2];
            out[3 * x + 1] = in[3 * x + 1];
            out[3 * x + 2] = in[3 * x];
        }
        break;
    case 1:
        for (int32_t x = 0; x < width; ++x) {
            /* Pixels are packed with the leftmost in the highest bit: x = 9 reads in[1] shifted
               right by 6. */
            int set = (in[x / 8] >> (7 - x % 8)) & 1;
            uint8_t v;
            if (palette) {
                int entry = set ? 1 : 0;
                v = entry < image->paletteSize ? image->palette[entry].red : 0;
            } else {
                v = set ? 255 : 0;
            }
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
        }
        break;
    default:
        for (int32_t x = 0; x < width; ++x) {
            /* Without a palette the byte itself is the grey level. With one, an index past its end
               turns black: index 20 in a 16-entry palette gives 0, 0, 0. */
            uint8_t index = in[x];
            if (!palette) {
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = index;
            } else if (index < image->paletteSize) {
                out[3 * x] = image->palette[index].red;
                out[3 * x + 1] = image->palette[index].green;
                out[3 * x + 2] = image->palette[index].blue;
            } else {
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = 0;
            }
        }
        break;
    }
}

typedef struct jpeg_write_state {
    unsigned char *data;
    unsigned long length;
    uint8_t *row;
    int result;
} jpeg_write_state;

static void encode(struct jpeg_compress_struct *cinfo, volatile jpeg_write_state *state, const tb_img_view *image) {
    /* Starting from NULL and 0, the library allocates the buffer itself and stores the final
       address and length when jpeg_finish_compress ends the stream. */
    jpeg_mem_dest(cinfo, (unsigned char **)&state->data, (unsigned long *)&state->length);
    cinfo->image_width = (JDIMENSION)image->width;
    cinfo->image_height = (JDIMENSION)image->height;
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    /* Needs in_color_space to be set already, and overwrites the quantization tables, so the
       quality call has to follow it. */
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, 75, TRUE);
    cinfo->write_JFIF_header = TRUE;
    state->row = (uint8_t *)malloc((size_t)image->width * 3);
    if (!state->row) {
        state->result = TB_IMG_NO_MEMORY;
        return;
    }
    jpeg_start_compress(cinfo, TRUE);
    const size_t stride = tb_img_row_bytes(image->width, image->depth);
    while (cinfo->next_scanline < cinfo->image_height) {
        convert_row(image, image->pixels + (size_t)cinfo->next_scanline * stride, state->row);
        JSAMPROW row = state->row;
        (void)jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    state->result = TB_IMG_OK;
}

int tb_jpeg_encode(const tb_img_view *image, tb_img_output *out, char *message, size_t size, tb_img_log log) {
    int checked = tb_img_encode_check(image, out, message, size);
    if (checked != TB_IMG_OK) return checked;
    struct jpeg_compress_struct cinfo;
    jpeg_report report;
    set_up_errors(&report, message, size, log);
    volatile jpeg_write_state state = {NULL, 0, NULL, TB_IMG_LIBRARY};
    cinfo.err = &report.pub;
    if (setjmp(report.jump) == 0) {
        jpeg_create_compress(&cinfo);
        encode(&cinfo, &state, image);
    }
    jpeg_destroy_compress(&cinfo);
    free(state.row);
    if (state.result != TB_IMG_OK) {
        free(state.data);
        return state.result;
    }
    /* Ownership passes to `out` here; the buffer came from malloc, so free is what releases it. */
    out->data = state.data;
    out->length = out->capacity = state.length;
    return TB_IMG_OK;
}
