/* A stand-in for the RozUr capture library, built for the tests only: the 20 entry points
 * with a token of fixed layout, a 64-bit FNV-1a document digest, and results the test sets
 * through fakepen_set_results. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "library/rozur_api.h"

/* Keeps a signing token as one flat struct: a capture fills it, put and get copy it out and in as
   raw bytes, and the verify calls compare it with a later description and digest. A digest is
   created, fed bytes and handed to the capture, which stores its value in the token. Two
   library-wide results decide how capture and render end, and they stay in force until they are
   set again. */
#define EXPORT __attribute__((visibility("default")))

/* The memory image of this struct is the blob itself, so a change of layout changes the only
   length btoken_get accepts. */
typedef struct Token {
    char magic[8];
    char description[64];
    char claimed[256];
    char prompt[512];
    uint64_t digest;
    int64_t time;
    int32_t complexity, captured, width, height;
} Token;

typedef struct Digest {
    uint64_t h;
} Digest;

/* Zero lets the call do its work; any other value is returned in its place. */
static int32_t g_capture = 0, g_render = 0;

EXPORT void fakepen_set_results(int32_t capture, int32_t render) {
    g_capture = capture;
    g_render = render;
}

EXPORT void *doc_integrity_create(void) {
    Digest *d = (Digest *)calloc(1, sizeof(Digest));
    if (d) d->h = 1469598103934665603ULL;
    return d;
}
EXPORT void doc_integrity_destroy(void *d) { free(d); }
EXPORT void doc_integrity_eat(void *p, const void *bytes, int32_t length) {
    Digest *d = (Digest *)p;
    const unsigned char *b = (const unsigned char *)bytes;
    /* State carries over between calls, so feeding "ab" at once or as "a" and then "b" gives the
       same digest. */
    for (int32_t i = 0; i < length; ++i) {
        d->h ^= b[i];
        d->h *= 1099511628211ULL;
    }
}
EXPORT void *btoken_create(void) { return calloc(1, sizeof(Token)); }
EXPORT void btoken_destroy(void *t) { free(t); }
EXPORT int32_t btoken_size(void *t) { return t ? (int32_t)sizeof(Token) : 0; }
EXPORT int32_t btoken_is_captured(void *t) { return ((Token *)t)->captured; }
EXPORT int32_t btoken_has_image(void *t) { return ((Token *)t)->captured; }
EXPORT int64_t btoken_time_signed(void *t) { return ((Token *)t)->time; }
EXPORT const char *btoken_claimed_id(void *t) { return ((Token *)t)->claimed; }
EXPORT const char *btoken_gravity_prompt(void *t) { return ((Token *)t)->prompt; }
EXPORT int32_t btoken_complexity(void *t) { return ((Token *)t)->complexity; }
EXPORT int32_t btoken_extent(void *t, int32_t *w, int32_t *h) {
    *w = ((Token *)t)->width;
    *h = ((Token *)t)->height;
    return 0;
}
EXPORT int32_t btoken_put(void *t, void *buffer) {
    memcpy(buffer, t, sizeof(Token));
    return 1;
}
EXPORT int32_t btoken_get(void *t, const void *blob, int32_t length) {
    /* The length is tested first, so a short blob is never read past its end. The eight bytes
       compared are seven letters and the terminator. */
    if (length != (int32_t)sizeof(Token) || memcmp(blob, "FAKEPEN", 8) != 0) return 0;
    memcpy(t, blob, sizeof(Token));
    return 1;
}
EXPORT int32_t btoken_verify_integrity(void *t, const char *description, int32_t length) {
    Token *k = (Token *)t;
    /* Returns 0 for a match. Comparing lengths first keeps a mere prefix, such as "ab" of "abc",
       from matching. */
    return (int32_t)strlen(k->description) != length || strncmp(k->description, description, (size_t)length) != 0;
}
EXPORT int32_t btoken_verify_document(void *t, void *digest) {
    return ((Token *)t)->digest == ((Digest *)digest)->h ? 0 : 3;
}
EXPORT int32_t win_btoken_capture2(void *t, const char *signer, const char *text, int32_t mode, void *window,
                                   const char *description, int32_t length, void *digest) {
    Token *k = (Token *)t;
    /* These checks come before the configured result, so a null window gives 7 whatever the test
       has set. */
    if (mode != 1 || !window) return 7;
    /* Leaves before the token is touched, so it stays uncaptured. */
    if (g_capture != 0) return g_capture;
    memcpy(k->magic, "FAKEPEN", 8);
    strncpy(k->description, description, sizeof k->description - 1);
    if (length < (int32_t)sizeof k->description) k->description[length] = '\0';
    strncpy(k->claimed, signer, sizeof k->claimed - 1);
    strncpy(k->prompt, text, sizeof k->prompt - 1);
    k->digest = ((Digest *)digest)->h;
    k->time = 1700000000;
    k->complexity = 42;
    k->captured = 1;
    k->width = 254;  /* one inch */
    k->height = 127; /* half an inch */
    return 0;
}
EXPORT int32_t win_btoken_render2(void *t, RozUrCanvas *canvas, const RozUrRect *rect, int32_t mode, int32_t scale,
                                  int32_t flags) {
    (void)t;
    if (g_render != 0) return g_render;
    if (mode != 1 || scale != 100 || flags != 0) return 5;
    /* A white frame and a black stroke through the middle row. */
    for (int32_t y = rect->top; y < rect->bottom; ++y)
        for (int32_t x = rect->left; x < rect->right; ++x) {
            /* One byte per pixel; right and bottom are exclusive, and pixels that are neither
               frame nor stroke keep the caller's fill. */
            uint8_t *p = canvas->pixels + (size_t)y * (size_t)canvas->stride + (size_t)x;
            if (y == rect->top || y == rect->bottom - 1 || x == rect->left || x == rect->right - 1) *p = canvas->white;
            if (y == (rect->top + rect->bottom) / 2 && x > rect->left && x < rect->right - 1) *p = canvas->black;
        }
    return 0;
}
EXPORT int32_t btoken_write_win_bmp_file(void *t, const char *path) {
    (void)t;
    (void)path;
    return 0;
}
