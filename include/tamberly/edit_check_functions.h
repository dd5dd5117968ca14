/* The C functions of the form traverser, the edit-check record and the edit-check manager
 * whose shape departs from the generated ones (declared in FormTraverser.h, FTCheckRec.h and
 * FTManager.h): FTDestroy takes the record variable's address, FTSetInputString and
 * FTSetInputStringByNode take a narrow input whatever the implementation's kind, and the
 * getters return strings (kept on the object, or a copy for the caller). */
#ifndef TAMBERLY_EDIT_CHECK_FUNCTIONS_H
#define TAMBERLY_EDIT_CHECK_FUNCTIONS_H

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

TB_BEGIN_DECLS

/* The form-types library's version text: a new string (cp_freeA), null without memory. */
TB_API char *FTGetLibVersion(void);

/* Walks a form node and the nodes below it with a form traverser, calling the traverser's
 * visit for each node. object: the traverser; node: the form node the walk starts at;
 * userData: the object handed to every visit. A null object, node or userData is refused
 * before anything else (message 107, with a text that names the function and the argument).
 * Returns 0, or the status of the visit that failed with an error record. The ByProc form
 * calls the given procedure as the implementation. */
TB_API int16_t ZFLTraverseFormNode(VQSObject object, VQSObject node, VQSObject userData);
TB_API int16_t ZFLTraverseFormNodeByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                                         VQSObject node, VQSObject userData);

TB_API int16_t FTDestroy(VQSObject *checkRec);
TB_API int16_t FTDestroyByProc(VQSObject *checkRec, VQSProc proc, int32_t callerKind, int32_t procKind);
TB_API int16_t FTSetInputString(VQSObject object, const char *input);
TB_API int16_t FTSetInputStringByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                                      const char *input);
/* Strings kept on the record: the caller never frees them. */
TB_API char *FTGetFieldTemplate(VQSObject object);
TB_API TBWChar *FTGetFieldTemplateW(VQSObject object);
TB_API char *FTGetFieldTemplateByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind);
TB_API char *FTGetMessage(VQSObject object);
TB_API TBWChar *FTGetMessageW(VQSObject object);
TB_API char *FTGetMessageByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind);
TB_API char *FTGetOutputString(VQSObject object);
TB_API TBWChar *FTGetOutputStringW(VQSObject object);
TB_API char *FTGetOutputStringByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind);

/* Copies for the caller: freed with cp_freeA (narrow caller) or cp_freeW (wide caller). */
TB_API char *FTGetOutputStringEx(VQSObject object);
TB_API TBWChar *FTGetOutputStringExW(VQSObject object);
TB_API char *FTGetOutputStringExByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind);
TB_API char *FTGetMessageEx(VQSObject object);
TB_API TBWChar *FTGetMessageExW(VQSObject object);
TB_API char *FTGetMessageExByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind);
TB_API char *FTGetFieldTemplateEx(VQSObject object);
TB_API TBWChar *FTGetFieldTemplateExW(VQSObject object);
TB_API char *FTGetFieldTemplateExByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind);

TB_API int16_t FTSetInputStringByNode(VQSObject node, const char *input);
TB_API int16_t FTSetInputStringByNodeByProc(VQSProc proc, int32_t callerKind, int32_t procKind, VQSObject node,
                                            const char *input);
TB_API int16_t FTSetInputStringByNodeByObject(VQSObject object, VQSObject node, const char *input);
/* A copy for the caller. */
TB_API char *FTGetFieldTemplateByNode(VQSObject node);
TB_API TBWChar *FTGetFieldTemplateByNodeW(VQSObject node);
TB_API char *FTGetFieldTemplateByNodeByProc(VQSProc proc, int32_t callerKind, int32_t procKind, VQSObject node);
TB_API char *FTGetFieldTemplateByNodeByObject(VQSObject object, VQSObject node);
TB_API TBWChar *FTGetFieldTemplateByNodeWByObject(VQSObject object, VQSObject node);
/* Kept on the manager, or on the object named. */
TB_API char *FTGetMessageByNode(VQSObject node);
TB_API TBWChar *FTGetMessageByNodeW(VQSObject node);
TB_API char *FTGetMessageByNodeByProc(VQSProc proc, int32_t callerKind, int32_t procKind, VQSObject node);
TB_API char *FTGetMessageByNodeByObject(VQSObject object, VQSObject node);
TB_API TBWChar *FTGetMessageByNodeWByObject(VQSObject object, VQSObject node);
TB_API char *FTGetOutputStringByNode(VQSObject node);
TB_API TBWChar *FTGetOutputStringByNodeW(VQSObject node);
TB_API char *FTGetOutputStringByNodeByProc(VQSProc proc, int32_t callerKind, int32_t procKind, VQSObject node);
TB_API char *FTGetOutputStringByNodeByObject(VQSObject object, VQSObject node);
TB_API TBWChar *FTGetOutputStringByNodeWByObject(VQSObject object, VQSObject node);

TB_END_DECLS

#endif
