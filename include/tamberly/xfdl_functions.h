/* The C functions of the XFDL library whose shape departs from the generated ones
 * (declared in XFDL.h): the two text results and the two literal batches. */
#ifndef TAMBERLY_XFDL_FUNCTIONS_H
#define TAMBERLY_XFDL_FUNCTIONS_H

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

TB_BEGIN_DECLS

/* The library's version text: a new string of the caller's kind, or null. */
TB_API char *ZFLGetLibVersion(void);
TB_API TBWChar *ZFLGetLibVersionW(void);
TB_API char *ZFLGetLibVersionByProc(VQSProc proc, int32_t callerKind, int32_t procKind);
TB_API char *ZFLGetLibVersionByObject(VQSObject object);
TB_API TBWChar *ZFLGetLibVersionWByObject(VQSObject object);

/* The keyword of an item type or option code: a new string of the caller's kind, or null. */
TB_API char *ZFLFindNameByCode(int32_t code);
TB_API TBWChar *ZFLFindNameByCodeW(int32_t code);
TB_API char *ZFLFindNameByCodeByProc(VQSProc proc, int32_t callerKind, int32_t procKind, int32_t code);
TB_API char *ZFLFindNameByCodeByObject(VQSObject object, int32_t code);
TB_API TBWChar *ZFLFindNameByCodeWByObject(VQSObject object, int32_t code);

/* One literal per node, converted with the system code page where the kinds differ. */
TB_API int16_t ZFLSetLiterals(const VQSObject *nodes, int32_t nodesCount, const char *const *literals,
                              int32_t literalsCount);
TB_API int16_t ZFLSetLiteralsW(const VQSObject *nodes, int32_t nodesCount, const TBWChar *const *literals,
                               int32_t literalsCount);
TB_API int16_t ZFLSetLiteralsByProc(VQSProc proc, int32_t callerKind, int32_t procKind, const VQSObject *nodes,
                                    int32_t nodesCount, const char *const *literals, int32_t literalsCount);
TB_API int16_t ZFLSetLiteralsByObject(VQSObject object, const VQSObject *nodes, int32_t nodesCount,
                                      const char *const *literals, int32_t literalsCount);
TB_API int16_t ZFLSetLiteralsWByObject(VQSObject object, const VQSObject *nodes, int32_t nodesCount,
                                       const TBWChar *const *literals, int32_t literalsCount);

/* One literal per node with an optional character set per literal; where the kinds
 * differ the whole call goes through the core's converting functions (a literal without
 * a character set is Latin-1 on the narrow side). */
TB_API int16_t ZFLSetLiteralsEx(const VQSObject *nodes, int32_t nodesCount, const char *const *literals,
                                int32_t literalsCount, const char *const *charsets, int32_t charsetsCount);
TB_API int16_t ZFLSetLiteralsExW(const VQSObject *nodes, int32_t nodesCount, const TBWChar *const *literals,
                                 int32_t literalsCount, const TBWChar *const *charsets, int32_t charsetsCount);
TB_API int16_t ZFLSetLiteralsExByProc(VQSProc proc, int32_t callerKind, int32_t procKind, const VQSObject *nodes,
                                      int32_t nodesCount, const char *const *literals, int32_t literalsCount,
                                      const char *const *charsets, int32_t charsetsCount);
TB_API int16_t ZFLSetLiteralsExByObject(VQSObject object, const VQSObject *nodes, int32_t nodesCount,
                                        const char *const *literals, int32_t literalsCount,
                                        const char *const *charsets, int32_t charsetsCount);
TB_API int16_t ZFLSetLiteralsExWByObject(VQSObject object, const VQSObject *nodes, int32_t nodesCount,
                                         const TBWChar *const *literals, int32_t literalsCount,
                                         const TBWChar *const *charsets, int32_t charsetsCount);

TB_END_DECLS

#endif
