/* The input data stream's ReadChars functions: a counted character array out, which the
 * generated functions do not express. The other stream functions are in the generated
 * InputDataStream.h and OutputDataStream.h. */
#ifndef TAMBERLY_STREAM_FUNCTIONS_H
#define TAMBERLY_STREAM_FUNCTIONS_H

#include "tamberly/vqs_object.h"

TB_BEGIN_DECLS

/* Reads up to `count` characters into a new array of the caller's form (*chars, not
 * NUL-terminated; the caller frees it with zt_free) and its length (*length); both are
 * required and preset to null and 0. An implementation of the other form is given a
 * temporary array, which is converted and freed. 0 on success, -1 on failure. */
TB_API int32_t InputDataStream_ReadChars(VQSObject object, int32_t count, char **chars, int32_t *length);
/* The wide form of InputDataStream_ReadChars. */
TB_API int32_t InputDataStream_ReadCharsW(VQSObject object, int32_t count, TBWChar **chars, int32_t *length);
/* InputDataStream_ReadChars through a given procedure of kind `procKind`, for a caller of
 * kind `callerKind` (-1 narrow, 0 wide): *chars is of the caller's form (a wide caller passes
 * the address of a TBWChar pointer). */
TB_API int32_t InputDataStream_ReadCharsByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                                               int32_t count, char **chars, int32_t *length);

TB_END_DECLS

#endif
