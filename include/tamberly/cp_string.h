/* Narrow (UTF-8) and wide (UTF-16) string functions and the memory functions.
 *
 * Every function accepts NULL where a string is expected and gives a defined result;
 * NULL and the empty string compare equal. Every block these functions allocate comes
 * from one heap: cp_freeA, cp_freeW and zt_free are interchangeable. Counts of wide
 * functions are in 16-bit units unless stated otherwise. Functions that can fail
 * return 0 for success and -1 for failure. Each narrow function `cp_xxxA` also exists
 * under the plain name `cp_xxx` (the same function) unless noted. */
#ifndef TAMBERLY_CP_STRING_H
#define TAMBERLY_CP_STRING_H

#include "tb_export.h"
#include <time.h>

TB_BEGIN_DECLS

/* ---- allocation and string variables ---- */

/* New uninitialised block of count bytes (A) or count wide units (W); NULL on failure. */
TB_API char *cp_mallocA(int32_t count);
TB_API TBWChar *cp_mallocW(int32_t count);
TB_API char *cp_malloc(int32_t count);
/* Frees a block; NULL is ignored. */
TB_API void cp_freeA(void *block);
TB_API void cp_freeW(void *block);
TB_API void cp_free(void *block);
/* Resizes a block (oldCount unused); NULL block allocates, newCount 0 frees and gives
 * NULL; on failure NULL and the old block is unchanged. */
TB_API char *cp_reallocA(char *block, int32_t newCount, int32_t oldCount);
TB_API TBWChar *cp_reallocW(TBWChar *block, int32_t newCount, int32_t oldCount);
TB_API char *cp_realloc(char *block, int32_t newCount, int32_t oldCount);
/* Frees the string a variable holds and sets it NULL. */
TB_API void cp_clearA(char **var);
TB_API void cp_clearW(TBWChar **var);
TB_API void cp_clear(char **var);
/* Sets the variable to a new copy of source (NULL source: NULL). Reports on failure. */
TB_API int32_t cp_replaceA(char **var, const char *source);
TB_API int32_t cp_replaceW(TBWChar **var, const TBWChar *source);
TB_API int32_t cp_replace(char **var, const char *source);
/* Resizes the variable's string to count units. Growing beyond the text's length keeps
 * the text and zero-fills the rest; shrinking to count <= length keeps the first count
 * units and a terminator after them (a block of count+1 units). Count 0 frees the
 * string and sets the variable NULL. Reports on failure. */
TB_API int32_t cp_resizeA(char **var, int32_t count);
TB_API int32_t cp_resizeW(TBWChar **var, int32_t count);
TB_API int32_t cp_resize(char **var, int32_t count);
/* Replaces the variable's string by old text + string + character. */
TB_API int32_t cp_appendA(char **var, const char *string, char ch);
TB_API int32_t cp_appendW(TBWChar **var, const TBWChar *string, TBWChar ch);
TB_API int32_t cp_append(char **var, const char *string, char ch);

/* ---- length, copy, duplicate ---- */

TB_API int32_t cp_strlenA(const char *s);
TB_API int32_t cp_strlenW(const TBWChar *s);
TB_API int32_t cp_strlen(const char *s);
TB_API char *cp_strcpyA(char *dst, const char *src);
TB_API TBWChar *cp_strcpyW(TBWChar *dst, const TBWChar *src);
TB_API char *cp_strcpy(char *dst, const char *src);
/* Copies at most n characters and always a terminator after them. */
TB_API char *cp_strncpyA(char *dst, const char *src, int32_t n);
TB_API TBWChar *cp_strncpyW(TBWChar *dst, const TBWChar *src, int32_t n);
TB_API char *cp_strncpy(char *dst, const char *src, int32_t n);
TB_API char *cp_strcatA(char *dst, const char *src);
TB_API TBWChar *cp_strcatW(TBWChar *dst, const TBWChar *src);
TB_API char *cp_strcat(char *dst, const char *src);
TB_API char *cp_strncatA(char *dst, const char *src, int32_t n);
TB_API TBWChar *cp_strncatW(TBWChar *dst, const TBWChar *src, int32_t n);
TB_API char *cp_strncat(char *dst, const char *src, int32_t n);
/* New copy; NULL gives a new empty string. NULL only when the heap fails. */
TB_API char *cp_strdupA(const char *s);
TB_API TBWChar *cp_strdupW(const TBWChar *s);
TB_API char *cp_strdup(const char *s);
/* Copies n bytes (A) / n wide units (W). */
TB_API void *cp_memcpyA(void *dst, const void *src, int32_t n);
TB_API TBWChar *cp_memcpyW(TBWChar *dst, const TBWChar *src, int32_t n);
TB_API void *cp_memcpy(void *dst, const void *src, int32_t n);
/* Fills n bytes with a byte value (also the wide form counts bytes). */
TB_API void *cp_memsetA(void *dst, int value, int32_t n);
TB_API TBWChar *cp_memsetW(TBWChar *dst, int value, int32_t n);
TB_API void *cp_memset(void *dst, int value, int32_t n);

/* ---- comparison and search ---- */

TB_API int32_t cp_strcmpA(const char *a, const char *b);
TB_API int32_t cp_strcmpW(const TBWChar *a, const TBWChar *b);
TB_API int32_t cp_strcmp(const char *a, const char *b);
TB_API int32_t cp_strncmpA(const char *a, const char *b, int32_t n);
TB_API int32_t cp_strncmpW(const TBWChar *a, const TBWChar *b, int32_t n);
TB_API int32_t cp_strncmp(const char *a, const char *b, int32_t n);
TB_API int32_t cp_stricmpA(const char *a, const char *b);
TB_API int32_t cp_stricmpW(const TBWChar *a, const TBWChar *b);
TB_API int32_t cp_stricmp(const char *a, const char *b);
TB_API int32_t cp_strnicmpA(const char *a, const char *b, int32_t n);
TB_API int32_t cp_strnicmpW(const TBWChar *a, const TBWChar *b, int32_t n);
TB_API int32_t cp_strnicmp(const char *a, const char *b, int32_t n);
TB_API char *cp_strchrA(const char *s, int ch);
TB_API TBWChar *cp_strchrW(const TBWChar *s, TBWChar ch);
TB_API char *cp_strchr(const char *s, int ch);
TB_API char *cp_strrchrA(const char *s, int ch);
TB_API TBWChar *cp_strrchrW(const TBWChar *s, TBWChar ch);
TB_API char *cp_strrchr(const char *s, int ch);
TB_API char *cp_strstrA(const char *s, const char *sub);
TB_API TBWChar *cp_strstrW(const TBWChar *s, const TBWChar *sub);
TB_API char *cp_strstr(const char *s, const char *sub);
TB_API char *cp_stristrA(const char *s, const char *sub);
TB_API TBWChar *cp_stristrW(const TBWChar *s, const TBWChar *sub);
TB_API char *cp_stristr(const char *s, const char *sub);
TB_API char *cp_strpbrkA(const char *s, const char *set);
TB_API TBWChar *cp_strpbrkW(const TBWChar *s, const TBWChar *set);
TB_API char *cp_strpbrk(const char *s, const char *set);

/* ---- case, parsing and tests ---- */

TB_API char *cp_struprA(char *s);
TB_API TBWChar *cp_struprW(TBWChar *s);
TB_API char *cp_strupr(char *s);
TB_API char *cp_strlwrA(char *s);
TB_API TBWChar *cp_strlwrW(TBWChar *s);
TB_API char *cp_strlwr(char *s);
/* Decimal value: spaces and tabs skipped, optional sign, digits; wraps silently. */
TB_API int32_t cp_toLongA(const char *s);
TB_API int32_t cp_toLongW(const TBWChar *s);
TB_API int32_t cp_toLong(const char *s);
TB_API int64_t cp_toLongLongA(const char *s);
TB_API int64_t cp_toLongLongW(const TBWChar *s);
TB_API long cp_strtolA(const char *s, char **end, int base);
TB_API long cp_strtolW(const TBWChar *s, TBWChar **end, int base);
TB_API long cp_strtol(const char *s, char **end, int base);
TB_API double cp_toDoubleA(const char *s);
TB_API double cp_toDoubleW(const TBWChar *s);
TB_API size_t cp_strftimeA(char *buf, size_t size, const char *format, const struct tm *tm);
TB_API size_t cp_strftimeW(TBWChar *buf, size_t size, const TBWChar *format, const struct tm *tm);
TB_API size_t cp_strftime(char *buf, size_t size, const char *format, const struct tm *tm);
/* 0 when the string is NULL or empty, -1 when it has text. */
TB_API int32_t cp_isEmptyA(const char *s);
TB_API int32_t cp_isEmptyW(const TBWChar *s);
TB_API int32_t cp_isEmpty(const char *s);

/* ---- line ends ---- */

/* Removes every CR in place; always 0. */
TB_API int16_t cp_DosToUnixA(char *s);
TB_API int16_t cp_DosToUnixW(TBWChar *s);
TB_API int16_t cp_DosToUnix(char *s);
/* Inserts a CR before every LF without one; *len (0 or less: the string's length) is
 * the length worked on and receives the new length. */
TB_API int16_t cp_UnixToDosA(char **var, int32_t *len);
TB_API int16_t cp_UnixToDosW(TBWChar **var, int32_t *len);
TB_API int16_t cp_UnixToDos(char **var, int32_t *len);

/* ---- string lists ---- */

/* Deep copy of a list of n strings (entries may be NULL). */
TB_API int32_t cp_strduplistA(char **list, int32_t n, char ***out, int32_t *outCount);
TB_API int32_t cp_strduplistW(TBWChar **list, int32_t n, TBWChar ***out, int32_t *outCount);
TB_API int32_t cp_strduplist(char **list, int32_t n, char ***out, int32_t *outCount);
/* Frees the first n strings of the list the variable holds, then the array; NULLs it. */
TB_API void cp_freelistA(char ***var, int32_t n);
TB_API void cp_freelistW(TBWChar ***var, int32_t n);
TB_API void cp_freelist(char ***var, int32_t n);

/* ---- memory (sizes in bytes; negative sizes are refused and reported) ---- */

TB_API void *zt_malloc(ptrdiff_t size);
TB_API void *zt_cmalloc(ptrdiff_t size);
TB_API void zt_free(void *block);
TB_API void zt_clear(void **var);
TB_API void *zt_realloc(void *block, ptrdiff_t newSize, ptrdiff_t oldSize);
TB_API int32_t zt_resize(void **var, ptrdiff_t newSize, ptrdiff_t oldSize);
TB_API void zt_memset(void *block, int value, ptrdiff_t count);
TB_API void zt_memclear(void *block, ptrdiff_t count);
TB_API void zt_memcpy(void *dst, const void *src, ptrdiff_t count);
TB_API int zt_memcmp(const void *a, const void *b, ptrdiff_t count);

TB_END_DECLS

#endif
