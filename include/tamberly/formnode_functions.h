/* The form-node functions whose shape the generator does not express (declared beside
 * the generated ones of formNodeP.h): texts and node arrays returned as the value, kept
 * converted texts, and the calls that cross string kinds through the flat converters. */
#ifndef TAMBERLY_FORMNODE_FUNCTIONS_H
#define TAMBERLY_FORMNODE_FUNCTIONS_H

#include "tamberly/formnode_constants.h"
#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

TB_BEGIN_DECLS

/* Kept texts: the node keeps the text; the caller never frees it. */
TB_API int16_t ZFLGetLiteralByRef(VQSObject object, const char *reference, int16_t referenceCode, char **literal);
TB_API int16_t ZFLGetLiteralByRefW(VQSObject object, const TBWChar *reference, int16_t referenceCode, TBWChar **literal);
TB_API int16_t ZFLGetLiteralByRefByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                                        const char *reference, int16_t referenceCode, char **literal);
TB_API int16_t ZFLGetInfo(VQSObject object, char **type, char **literal, char **computation, char **identifier);
TB_API int16_t ZFLGetInfoW(VQSObject object, TBWChar **type, TBWChar **literal, TBWChar **computation,
                           TBWChar **identifier);
TB_API int16_t ZFLGetInfoByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, char **type,
                                char **literal, char **computation, char **identifier);
TB_API int16_t ZFLGetLiteral(VQSObject object, char **literal);
TB_API int16_t ZFLGetLiteralW(VQSObject object, TBWChar **literal);
TB_API int16_t ZFLGetLiteralByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                                   char **literal);

/* Texts returned as the value: new texts of the caller's kind (null on failure). */
TB_API char *ZFLGenerateUniqueName(VQSObject object, const char *baseName);
TB_API TBWChar *ZFLGenerateUniqueNameW(VQSObject object, const TBWChar *baseName);
TB_API char *ZFLGenerateUniqueNameByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                                         const char *baseName);
TB_API char *ZFLBuildTabbedList(VQSObject object);
TB_API TBWChar *ZFLBuildTabbedListW(VQSObject object);
TB_API char *ZFLBuildTabbedListByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind);
TB_API char *ZFLNodeDebug(VQSObject object, int16_t level);
TB_API TBWChar *ZFLNodeDebugW(VQSObject object, int16_t level);
TB_API char *ZFLNodeDebugByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, int16_t level);

/* Node arrays returned as the value with their count. */
TB_API VQSObject *ZFLGetChangeList(VQSObject object, uint16_t *count);
TB_API VQSObject *ZFLGetChangeListByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                                         uint16_t *count);
TB_API VQSObject *ZFLGetFormatChangeList(VQSObject object, uint16_t *count);
TB_API VQSObject *ZFLGetFormatChangeListByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                                               uint16_t *count);

/* Extended literal and information methods: a charSet names the narrow text's character set. */
TB_API int16_t ZFLGetLiteralByRefEx(VQSObject object, const char *referenceScheme, const char *reference, int16_t referenceCode, const char *charSet, VQSObject namespaceNode, char **literal);
TB_API int16_t ZFLGetLiteralByRefExW(VQSObject object, const TBWChar *referenceScheme, const TBWChar *reference, int16_t referenceCode, const TBWChar *charSet, VQSObject namespaceNode, TBWChar **literal);
TB_API int16_t ZFLGetLiteralByRefExByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, const char *referenceScheme, const char *reference, int16_t referenceCode, const char *charSet, VQSObject namespaceNode, char **literal);
TB_API int16_t ZFLGetLiteralEx(VQSObject object, const char *charSet, char **literal);
TB_API int16_t ZFLGetLiteralExW(VQSObject object, const TBWChar *charSet, TBWChar **literal);
TB_API int16_t ZFLGetLiteralExByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, const char *charSet, char **literal);
TB_API int16_t ZFLSetLiteralByRefEx(VQSObject object, const char *referenceScheme, const char *reference, int16_t referenceCode, const char *charSet, VQSObject namespaceNode, const char *literal);
TB_API int16_t ZFLSetLiteralByRefExW(VQSObject object, const TBWChar *referenceScheme, const TBWChar *reference, int16_t referenceCode, const TBWChar *charSet, VQSObject namespaceNode, const TBWChar *literal);
TB_API int16_t ZFLSetLiteralByRefExByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, const char *referenceScheme, const char *reference, int16_t referenceCode, const char *charSet, VQSObject namespaceNode, const char *literal);
TB_API int16_t ZFLSetLiteralEx(VQSObject object, const char *charSet, const char *literal);
TB_API int16_t ZFLSetLiteralExW(VQSObject object, const TBWChar *charSet, const TBWChar *literal);
TB_API int16_t ZFLSetLiteralExByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, const char *charSet, const char *literal);
TB_API int16_t ZFLGetInfoEx(VQSObject object, char **type, char **literal, char **computation, char **identifier, const char *charSet);
TB_API int16_t ZFLGetInfoExW(VQSObject object, TBWChar **type, TBWChar **literal, TBWChar **computation, TBWChar **identifier, const TBWChar *charSet);
TB_API int16_t ZFLGetInfoExByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, char **type, char **literal, char **computation, char **identifier, const char *charSet);

TB_END_DECLS

#endif
