/* The entry points of the RozUr signature capture library as this system calls them (C
 * linkage, narrow UTF-8 strings). The library itself lies outside the system; its tokens,
 * capture window and digest are its own business. Drawing goes to a canvas of 8-bit palette
 * indexes that the engine owns. */
#ifndef TAMBERLY_ROZUR_API_H
#define TAMBERLY_ROZUR_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The drawing surface handed to the library in place of a device context: `pixels` holds
 * `height` rows of `stride` bytes, top row first, each byte a palette index; the library
 * draws with the three indexes given (black ink, white, grey background). */
typedef struct RozUrCanvas {
    int32_t width;
    int32_t height;
    int32_t stride;
    uint8_t *pixels;
    uint8_t black;
    uint8_t white;
    uint8_t grey;
} RozUrCanvas;

typedef struct RozUrRect {
    int32_t left, top, right, bottom;
} RozUrRect;

typedef void *(*rozur_doc_integrity_create_t)(void);
typedef void (*rozur_doc_integrity_destroy_t)(void *digest);
typedef void (*rozur_doc_integrity_eat_t)(void *digest, const void *bytes, int32_t length);
typedef void *(*rozur_btoken_create_t)(void);
typedef void (*rozur_btoken_destroy_t)(void *token);
typedef int32_t (*rozur_btoken_size_t)(void *token);
typedef int32_t (*rozur_btoken_is_captured_t)(void *token);
typedef int32_t (*rozur_btoken_has_image_t)(void *token);
typedef int64_t (*rozur_btoken_time_signed_t)(void *token);
typedef const char *(*rozur_btoken_claimed_id_t)(void *token);
typedef const char *(*rozur_btoken_gravity_prompt_t)(void *token);
typedef int32_t (*rozur_btoken_complexity_t)(void *token);
typedef int32_t (*rozur_btoken_extent_t)(void *token, int32_t *width, int32_t *height);
typedef int32_t (*rozur_btoken_put_t)(void *token, void *buffer);
typedef int32_t (*rozur_btoken_get_t)(void *token, const void *blob, int32_t length);
typedef int32_t (*rozur_btoken_verify_integrity_t)(void *token, const char *description, int32_t length);
typedef int32_t (*rozur_btoken_verify_document_t)(void *token, void *digest);
typedef int32_t (*rozur_win_btoken_capture2_t)(void *token, const char *signer, const char *text, int32_t mode,
                                               void *window, const char *description, int32_t length,
                                               void *digest);
typedef int32_t (*rozur_win_btoken_render2_t)(void *token, RozUrCanvas *canvas, const RozUrRect *rect, int32_t mode,
                                              int32_t scale, int32_t flags);
typedef int32_t (*rozur_btoken_write_win_bmp_file_t)(void *token, const char *path);

#ifdef __cplusplus
}
#endif

#endif
