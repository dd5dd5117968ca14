/* Conversion between narrow (UTF-8, the system code page), wide (UTF-16) and
 * double-wide (UTF-32) text, and between wide text and the byte text of a named
 * character set. Results are new blocks of the library's heap, freed by the caller
 * with cp_freeA, cp_freeW or zt_free. All functions return 0 for success. */
#ifndef TAMBERLY_CP_CONVERT_H
#define TAMBERLY_CP_CONVERT_H

#include "tb_export.h"

TB_BEGIN_DECLS

/* Converter: a code page number; 0 means both sides are Unicode (no conversion). */
typedef uint32_t CPCharSetConverter;

/* New wide string from narrow text; NULL gives NULL and 0. Invalid UTF-8 becomes U+FFFD. */
TB_API int32_t cp_convertAToW(const char *in, TBWChar **out);
/* New narrow string from wide text; NULL gives NULL and 0. Lone surrogates become U+FFFD. */
TB_API int32_t cp_convertWToA(const TBWChar *in, char **out);
/* The converters of the generated C functions. Each gives 0 with a new string (or array)
 * through `out`, or -1 after registering why, with NULL left in *out. A NULL string gives
 * NULL and 0; an empty one a new empty string. A NULL `out` registers message 107 (at 1677,
 * 1679, 1681 or 1682). Invalid UTF-8 and lone surrogates become U+FFFD. Free the results
 * with cp_freeW / cp_freeA and the arrays with cp_freelistW / cp_freelistA and the count. */
TB_API int32_t ConvertAToW(const char *in, TBWChar **out);
TB_API int32_t ConvertWToA(const TBWChar *in, char **out);
/* A new array of `count` converted entries (NULL entries stay NULL). A NULL array or a
 * count of 0 or less gives NULL and 0. The first failing entry registers message 118 with
 * its status, and everything converted so far is freed. */
TB_API int32_t ConvertArrayAToW(const char *const *in, int32_t count, TBWChar ***out);
TB_API int32_t ConvertArrayWToA(const TBWChar *const *in, int32_t count, char ***out);
/* New double-wide string, one 32-bit unit per 16-bit unit (surrogates stay two units). */
TB_API int32_t cp_convertWToDW(const TBWChar *in, TBDWChar **out);
/* New wide string; code points above U+FFFF become surrogate pairs, invalid values U+FFFD. */
TB_API int32_t cp_convertDWToW(const TBDWChar *in, TBWChar **out);

/* Opens a converter between two named character sets (one normally "Unicode"). */
TB_API int32_t cp_openCharSetConverterA(const char *first, const char *second, CPCharSetConverter *out);
TB_API int32_t cp_openCharSetConverterW(const TBWChar *first, const TBWChar *second, CPCharSetConverter *out);
TB_API int32_t cp_openCharSetConverter(const char *first, const char *second, CPCharSetConverter *out);
/* Does nothing; 0. */
TB_API int32_t cp_closeCharSetConverter(CPCharSetConverter converter);
/* New list {"ANSI", "Symbol"} and the count 2; free with cp_freelistA / cp_freelistW. */
TB_API int32_t cp_getDisplayCharSetListA(char ***out, int32_t *count);
TB_API int32_t cp_getDisplayCharSetListW(TBWChar ***out, int32_t *count);
TB_API int32_t cp_getDisplayCharSetList(char ***out, int32_t *count);
/* Display name of a character set as a new string; NULL and 0 for an unknown name. */
TB_API int32_t cp_getDisplayCharSetA(const char *name, char **out);
TB_API int32_t cp_getDisplayCharSetW(const TBWChar *name, TBWChar **out);
TB_API int32_t cp_getDisplayCharSet(const char *name, char **out);
/* Font character set to ask for when creating a font for the named set. */
TB_API int32_t cp_getCreateFontCharSetA(const char *name, int32_t *out);
TB_API int32_t cp_getCreateFontCharSetW(const TBWChar *name, int32_t *out);
TB_API int32_t cp_getCreateFontCharSet(const char *name, int32_t *out);
/* Byte text of the named set to a new wide string. The text is a zero-terminated narrow
 * string and ends at its first zero byte, also when the set is Unicode (UTF-16): its
 * bytes are then taken two by two as 16-bit units and an odd last byte gives U+FFFD.
 * UTF-16 text that holds zero bytes needs cp_convertAToWWithCharSetEx and its length. */
TB_API int32_t cp_convertAToWWithCharSet(const char *in, const char *charSet, TBWChar **out);
/* As cp_convertAToWWithCharSet for a text of `length` bytes, which may hold zero bytes
 * (an odd last byte of UTF-16 is dropped); -1: zero-terminated, as the form above. */
TB_API int32_t cp_convertAToWWithCharSetEx(const char *in, int32_t length, const char *charSet, TBWChar **out);
/* Wide text to new byte text of the named set (for a Unicode set the bytes are UTF-16). */
TB_API int32_t cp_convertWToAWithCharSet(const TBWChar *in, const TBWChar *charSet, char **out);

TB_END_DECLS

#endif
