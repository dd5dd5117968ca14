/* The form-node functions whose shape the generator does not express (declared beside
 * the generated ones of formNodeP.h): texts and node arrays returned as the value, kept
 * converted texts, and the calls that cross string kinds through the flat converters. */
#ifndef TAMBERLY_FORMNODE_FUNCTIONS_H
#define TAMBERLY_FORMNODE_FUNCTIONS_H

#include "tamberly/formnode_constants.h"
#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

TB_BEGIN_DECLS

/* Kept texts: the node keeps each text it hands out (the caller never frees it); a text
 * stays valid until the same call on the node gives another, or the node's form is
 * destroyed. A narrow caller of a wide node gets a converted copy that the node keeps the
 * same way. Each returns 0, or -1 with an error record (ZERetrieveError) and null in every
 * out given. */
/* ZFLGetLiteralByRef: the literal of the node that a dotted reference ("value",
 * "PAGE1.TOTAL.value", or null for the node itself) finds from this node; *literal is null
 * when the reference finds nothing. */
TB_API int16_t ZFLGetLiteralByRef(VQSObject object, const char *reference, int16_t referenceCode, char **literal);
TB_API int16_t ZFLGetLiteralByRefW(VQSObject object, const TBWChar *reference, int16_t referenceCode, TBWChar **literal);
TB_API int16_t ZFLGetLiteralByRefByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                                        const char *reference, int16_t referenceCode, char **literal);
/* ZFLGetInfo: the node's type, literal, compute and identifier (any out may be null; one the
 * node has none of receives null), as ZFLGetInfoEx reads them. */
TB_API int16_t ZFLGetInfo(VQSObject object, char **type, char **literal, char **computation, char **identifier);
TB_API int16_t ZFLGetInfoW(VQSObject object, TBWChar **type, TBWChar **literal, TBWChar **computation,
                           TBWChar **identifier);
TB_API int16_t ZFLGetInfoByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, char **type,
                                char **literal, char **computation, char **identifier);
/* ZFLGetLiteral: the node's literal (the value of an option or argument). */
TB_API int16_t ZFLGetLiteral(VQSObject object, char **literal);
TB_API int16_t ZFLGetLiteralW(VQSObject object, TBWChar **literal);
TB_API int16_t ZFLGetLiteralByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                                   char **literal);

/* Texts returned as the value: each is a new text of the caller's kind that the caller
 * frees with cp_freeA (cp_freeW for the W form); null on failure, which leaves an error
 * record (ZEGetErrorSeed changes). */
/* ZFLGenerateUniqueName: baseName followed by the first number from 1 that makes a name not
 * yet used where the node would put it: a sid of the form (for the form and a page), the
 * name of a child (for an item, option or argument). A null baseName is refused (107). */
TB_API char *ZFLGenerateUniqueName(VQSObject object, const char *baseName);
TB_API TBWChar *ZFLGenerateUniqueNameW(VQSObject object, const TBWChar *baseName);
TB_API char *ZFLGenerateUniqueNameByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                                         const char *baseName);
/* ZFLBuildTabbedList: the literals of the node and of each node after it under the same
 * parent (ZFLGetNext), in order, with a tab between each two. */
TB_API char *ZFLBuildTabbedList(VQSObject object);
TB_API TBWChar *ZFLBuildTabbedListW(VQSObject object);
TB_API char *ZFLBuildTabbedListByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind);
/* ZFLNodeDebug: not carried out by the system's own nodes, which answer null (write the
 * node's markup with ZFLWriteFormToString instead). */
TB_API char *ZFLNodeDebug(VQSObject object, int16_t level);
TB_API TBWChar *ZFLNodeDebugW(VQSObject object, int16_t level);
TB_API char *ZFLNodeDebugByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, int16_t level);

/* Node arrays returned as the value with their count: a new array the caller frees with
 * zt_free; its entries are nodes kept by the form (not released). Null, with 0 in *count,
 * when there is none or on failure. Each change is handed out once. A null count is refused
 * before anything is taken (message 107, naming the function and the count). */
/* ZFLGetChangeList: the options and arguments whose value changed since the list was last
 * taken (a form read with no change lists keeps none). */
TB_API VQSObject *ZFLGetChangeList(VQSObject object, uint16_t *count);
TB_API VQSObject *ZFLGetChangeListByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                                         uint16_t *count);
/* ZFLGetFormatChangeList: the items whose format result changed since the list was last
 * taken. */
TB_API VQSObject *ZFLGetFormatChangeList(VQSObject object, uint16_t *count);
TB_API VQSObject *ZFLGetFormatChangeListByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                                               uint16_t *count);

/* Extended literal and information methods: a charSet names the narrow text's character
 * set (null: ISO-8859-1 for the narrow form, where a character outside Latin-1 comes back
 * as '?'; "UTF-8" gives the system's narrow text whole; the W form's text is UTF-16
 * whatever the set). Every text they hand out is new: the caller frees it with cp_freeA
 * (cp_freeW for the W form). Each returns 0, or -1 with an error record (ZERetrieveError)
 * and null in every out given. */
/* ZFLGetLiteralByRefEx: ZFLGetLiteralByRef with a reference scheme ("XFDL" or null), a
 * character set and the node the reference is relative to (null: this node); *literal is
 * null when the reference finds nothing. */
TB_API int16_t ZFLGetLiteralByRefEx(VQSObject object, const char *referenceScheme, const char *reference, int16_t referenceCode, const char *charSet, VQSObject namespaceNode, char **literal);
TB_API int16_t ZFLGetLiteralByRefExW(VQSObject object, const TBWChar *referenceScheme, const TBWChar *reference, int16_t referenceCode, const TBWChar *charSet, VQSObject namespaceNode, TBWChar **literal);
TB_API int16_t ZFLGetLiteralByRefExByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, const char *referenceScheme, const char *reference, int16_t referenceCode, const char *charSet, VQSObject namespaceNode, char **literal);
/* ZFLGetLiteralEx: ZFLGetLiteral in a character set. */
TB_API int16_t ZFLGetLiteralEx(VQSObject object, const char *charSet, char **literal);
TB_API int16_t ZFLGetLiteralExW(VQSObject object, const TBWChar *charSet, TBWChar **literal);
TB_API int16_t ZFLGetLiteralExByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, const char *charSet, char **literal);
/* ZFLSetLiteralByRefEx: sets the literal of the node a reference finds, creating the node
 * when it is missing, as ZFLSetLiteralByRef does, with a reference scheme, a character set
 * and the node the reference is relative to. */
TB_API int16_t ZFLSetLiteralByRefEx(VQSObject object, const char *referenceScheme, const char *reference, int16_t referenceCode, const char *charSet, VQSObject namespaceNode, const char *literal);
TB_API int16_t ZFLSetLiteralByRefExW(VQSObject object, const TBWChar *referenceScheme, const TBWChar *reference, int16_t referenceCode, const TBWChar *charSet, VQSObject namespaceNode, const TBWChar *literal);
TB_API int16_t ZFLSetLiteralByRefExByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, const char *referenceScheme, const char *reference, int16_t referenceCode, const char *charSet, VQSObject namespaceNode, const char *literal);
/* ZFLSetLiteralEx: ZFLSetLiteral with the text in a character set. */
TB_API int16_t ZFLSetLiteralEx(VQSObject object, const char *charSet, const char *literal);
TB_API int16_t ZFLSetLiteralExW(VQSObject object, const TBWChar *charSet, const TBWChar *literal);
TB_API int16_t ZFLSetLiteralExByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, const char *charSet, const char *literal);
/* ZFLGetInfoEx: the node's type, literal, compute and identifier, each a new text (any out
 * may be null; one the node has none of receives null): for a page or item its type and sid;
 * for an option or argument its literal, compute and name; the form has none of them. */
TB_API int16_t ZFLGetInfoEx(VQSObject object, char **type, char **literal, char **computation, char **identifier, const char *charSet);
TB_API int16_t ZFLGetInfoExW(VQSObject object, TBWChar **type, TBWChar **literal, TBWChar **computation, TBWChar **identifier, const TBWChar *charSet);
TB_API int16_t ZFLGetInfoExByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, char **type, char **literal, char **computation, char **identifier, const char *charSet);

TB_END_DECLS

#endif
