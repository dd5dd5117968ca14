/* The formatted-output engine and its entry points.
 *
 * Beyond C's conversions the engine knows positional arguments ("%1$s"), %U and %D
 * (URL-encode / URL-decode the string argument), %#s (the text of a message id) and
 * the prefixes h / l on string conversions (narrow / wide argument in either kind of
 * call). Length modifiers keep their C meaning on this platform: `l` is long, `ll` is
 * long long, %p takes a pointer.
 *
 * Entry points: s (caller's buffer), sm (new string), sa (append to an allocated
 * string, which is consumed), sn (bounded buffer); `v` forms take a va_list; `c` forms
 * take a message id whose text is the format. Narrow forms (A, and the plain-named
 * twin) take and give UTF-8, wide forms (W) UTF-16. */
#ifndef TAMBERLY_CP_PRINTF_H
#define TAMBERLY_CP_PRINTF_H

#include "tb_export.h"

TB_BEGIN_DECLS

/* Stores the first unitSize units of data count times in a row; returns the number of
 * units stored or -1 for a failure, which stops the engine. */
typedef int32_t (*CPOutputCallback)(void *context, const TBWChar *data, int32_t unitSize, int32_t count);

/* Output context of the library's two callbacks. */
typedef struct CPOutputContext {
    TBWChar *buffer;
    int32_t capacity; /* units; -1 for unlimited */
    int32_t position; /* units stored so far */
} CPOutputContext;

/* The engine: units written without the terminator, or -1. The output always ends with
 * a terminator written through the callback. narrowArgs nonzero: string arguments
 * without a size prefix are narrow. */
TB_API int32_t cp_vsprintfWorker(CPOutputCallback callback, void *context, int32_t narrowArgs,
                                 const TBWChar *format, va_list args);

TB_API int32_t cp_sprintfA(char *buf, const char *format, ...);
TB_API int32_t cp_sprintfW(TBWChar *buf, const TBWChar *format, ...);
TB_API int32_t cp_sprintf(char *buf, const char *format, ...);
TB_API int32_t cp_vsprintfA(char *buf, const char *format, va_list args);
TB_API int32_t cp_vsprintfW(TBWChar *buf, const TBWChar *format, va_list args);
TB_API int32_t cp_vsprintf(char *buf, const char *format, va_list args);

TB_API char *cp_smprintfA(const char *format, ...);
TB_API TBWChar *cp_smprintfW(const TBWChar *format, ...);
TB_API char *cp_smprintf(const char *format, ...);
TB_API char *cp_vsmprintfA(const char *format, va_list args);
TB_API TBWChar *cp_vsmprintfW(const TBWChar *format, va_list args);
TB_API char *cp_vsmprintf(const char *format, va_list args);

TB_API char *cp_saprintfA(char *string, const char *format, ...);
TB_API TBWChar *cp_saprintfW(TBWChar *string, const TBWChar *format, ...);
TB_API char *cp_saprintf(char *string, const char *format, ...);
TB_API char *cp_vsaprintfA(char *string, const char *format, va_list args);
TB_API TBWChar *cp_vsaprintfW(TBWChar *string, const TBWChar *format, va_list args);
TB_API char *cp_vsaprintf(char *string, const char *format, va_list args);

TB_API int32_t cp_snprintfA(char *buf, int32_t size, const char *format, ...);
TB_API int32_t cp_snprintfW(TBWChar *buf, int32_t size, const TBWChar *format, ...);
TB_API int32_t cp_snprintf(char *buf, int32_t size, const char *format, ...);
TB_API int32_t cp_vsnprintfA(char *buf, int32_t size, const char *format, va_list args);
TB_API int32_t cp_vsnprintfW(TBWChar *buf, int32_t size, const TBWChar *format, va_list args);
TB_API int32_t cp_vsnprintf(char *buf, int32_t size, const char *format, va_list args);

TB_API int32_t cp_csprintfA(char *buf, int32_t messageId, ...);
TB_API int32_t cp_csprintfW(TBWChar *buf, int32_t messageId, ...);
TB_API int32_t cp_csprintf(char *buf, int32_t messageId, ...);
TB_API int32_t cp_cvsprintfA(char *buf, int32_t messageId, va_list args);
TB_API int32_t cp_cvsprintfW(TBWChar *buf, int32_t messageId, va_list args);
TB_API int32_t cp_cvsprintf(char *buf, int32_t messageId, va_list args);

TB_API char *cp_csmprintfA(int32_t messageId, ...);
TB_API TBWChar *cp_csmprintfW(int32_t messageId, ...);
TB_API char *cp_csmprintf(int32_t messageId, ...);
TB_API char *cp_cvsmprintfA(int32_t messageId, va_list args);
TB_API TBWChar *cp_cvsmprintfW(int32_t messageId, va_list args);
TB_API char *cp_cvsmprintf(int32_t messageId, va_list args);

TB_API char *cp_csaprintfA(char *string, int32_t messageId, ...);
TB_API TBWChar *cp_csaprintfW(TBWChar *string, int32_t messageId, ...);
TB_API char *cp_csaprintf(char *string, int32_t messageId, ...);
TB_API char *cp_cvsaprintfA(char *string, int32_t messageId, va_list args);
TB_API TBWChar *cp_cvsaprintfW(TBWChar *string, int32_t messageId, va_list args);
TB_API char *cp_cvsaprintf(char *string, int32_t messageId, va_list args);

TB_API int32_t cp_csnprintfA(char *buf, int32_t size, int32_t messageId, ...);
TB_API int32_t cp_csnprintfW(TBWChar *buf, int32_t size, int32_t messageId, ...);
TB_API int32_t cp_csnprintf(char *buf, int32_t size, int32_t messageId, ...);
TB_API int32_t cp_cvsnprintfA(char *buf, int32_t size, int32_t messageId, va_list args);
TB_API int32_t cp_cvsnprintfW(TBWChar *buf, int32_t size, int32_t messageId, va_list args);
TB_API int32_t cp_cvsnprintf(char *buf, int32_t size, int32_t messageId, va_list args);

TB_END_DECLS

#endif
