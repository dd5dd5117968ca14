/* Export macro and the basic types shared by every public header. */
#ifndef TAMBERLY_TB_EXPORT_H
#define TAMBERLY_TB_EXPORT_H

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>
#ifndef __cplusplus
#include <uchar.h> /* char16_t, char32_t in C */
#endif

#ifdef __cplusplus
#define TB_BEGIN_DECLS extern "C" {
#define TB_END_DECLS }
#else
#define TB_BEGIN_DECLS
#define TB_END_DECLS
#endif

/* The one export macro: every public C function of the system carries it. */
#define TB_API __attribute__((visibility("default")))

/* Plain-named twins: `TB_ALIAS(cp_strcpy, cp_strcpyA)` in the defining file makes
 * cp_strcpy the same function as cp_strcpyA (one body, two exported names). */
#define TB_ALIAS(name, target) \
    extern __typeof__(target) name TB_API __attribute__((alias(#target)))

/* Wide text is UTF-16 in char16_t units; double-wide text is UTF-32 in char32_t. */
typedef char16_t TBWChar;
typedef char32_t TBDWChar;

/* A 16-bit status: 0 for success. */
typedef int16_t TBStatus;

#endif
