/* The C functions of form-function packages and of the function-call manager whose shape
 * departs from the generated ones (the rest is declared in FunctionCall.h and
 * FunctionCallManager.h): evaluation of a package's function, whose failure carries the
 * package's answer as its cause, and the function-help record.
 *
 * Strings and string lists of the help record are new allocations owned by the caller:
 * narrow forms free them with cp_freeA / cp_freelistA, wide forms with cp_freeW /
 * cp_freelistW, each list with the count returned beside it; the parameter kinds are
 * freed with zt_free. Every out-pointer of the record may be null: that field is then
 * neither reset nor returned (a converting call asks for a list only together with its
 * count). */
#ifndef TAMBERLY_FUNCTION_CALL_FUNCTIONS_H
#define TAMBERLY_FUNCTION_CALL_FUNCTIONS_H

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

TB_BEGIN_DECLS

/* Evaluates one function of a package (object). Both user-data holders are required
 * (null: -1, message 107 under 12521). Returns the package's value; -1 when the package
 * left an error it registered during the call (the value is then the record's cause). */
TB_API int16_t FunctionCallEvaluate(VQSObject object, const char *packageName, const char *functionName,
                                    uint32_t functionId, intptr_t instanceKey, int16_t command, VQSObject form,
                                    VQSObject referenceNode, VQSObject *functionData, VQSObject *instanceData,
                                    const VQSObject *arguments, int32_t argumentsCount, VQSObject result);
TB_API int16_t FunctionCallEvaluateW(VQSObject object, const TBWChar *packageName, const TBWChar *functionName,
                                     uint32_t functionId, intptr_t instanceKey, int16_t command, VQSObject form,
                                     VQSObject referenceNode, VQSObject *functionData, VQSObject *instanceData,
                                     const VQSObject *arguments, int32_t argumentsCount, VQSObject result);
/* The names hold narrow text for callerKind -1 and wide text for callerKind 0. */
TB_API int16_t FunctionCallEvaluateByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                                          const char *packageName, const char *functionName, uint32_t functionId,
                                          intptr_t instanceKey, int16_t command, VQSObject form,
                                          VQSObject referenceNode, VQSObject *functionData,
                                          VQSObject *instanceData, const VQSObject *arguments,
                                          int32_t argumentsCount, VQSObject result);

/* Describes one function of a package: record fields 3 to 13 (short description,
 * description, example, parameter names with their count, parameter descriptions with
 * their count, parameter kinds with their count, result description, result kind). The
 * function user-data holder is required (null: -1, message 107 under 12569, outs
 * untouched). Returns 0 or -1. */
TB_API int16_t FunctionCallHelp(VQSObject object, const char *packageName, const char *functionName,
                                uint32_t functionId, VQSObject *functionData, char **shortDescription,
                                char **description, char **example, char ***paramNames, int32_t *paramNamesCount,
                                char ***paramDescriptions, int32_t *paramDescriptionsCount, int16_t **paramKinds,
                                int32_t *paramKindsCount, char **resultDescription, int16_t *resultKind);
TB_API int16_t FunctionCallHelpW(VQSObject object, const TBWChar *packageName, const TBWChar *functionName,
                                 uint32_t functionId, VQSObject *functionData, TBWChar **shortDescription,
                                 TBWChar **description, TBWChar **example, TBWChar ***paramNames,
                                 int32_t *paramNamesCount, TBWChar ***paramDescriptions,
                                 int32_t *paramDescriptionsCount, int16_t **paramKinds, int32_t *paramKindsCount,
                                 TBWChar **resultDescription, int16_t *resultKind);
/* Texts are narrow for callerKind -1 and wide for callerKind 0. */
TB_API int16_t FunctionCallHelpByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                                      const char *packageName, const char *functionName, uint32_t functionId,
                                      VQSObject *functionData, char **shortDescription, char **description,
                                      char **example, char ***paramNames, int32_t *paramNamesCount,
                                      char ***paramDescriptions, int32_t *paramDescriptionsCount,
                                      int16_t **paramKinds, int32_t *paramKindsCount, char **resultDescription,
                                      int16_t *resultKind);

/* Describes a registered function through the manager singleton: the whole record
 * (flags, version, then the fields of FunctionCallHelp). Returns 0 when the record was
 * filled, 13700 without an error record when no such package or function is registered,
 * -1 on failure (the outs given are reset first, even when the manager is not found). A
 * null functionName is refused before anything is reset (107, naming the function and the
 * argument). */
TB_API int16_t FCMGetFunctionCallHelp(const char *packageName, const char *functionName, uint32_t *flags,
                                      uint32_t *version, char **shortDescription, char **description,
                                      char **example, char ***paramNames, int32_t *paramNamesCount,
                                      char ***paramDescriptions, int32_t *paramDescriptionsCount,
                                      int16_t **paramKinds, int32_t *paramKindsCount, char **resultDescription,
                                      int16_t *resultKind);
TB_API int16_t FCMGetFunctionCallHelpW(const TBWChar *packageName, const TBWChar *functionName, uint32_t *flags,
                                       uint32_t *version, TBWChar **shortDescription, TBWChar **description,
                                       TBWChar **example, TBWChar ***paramNames, int32_t *paramNamesCount,
                                       TBWChar ***paramDescriptions, int32_t *paramDescriptionsCount,
                                       int16_t **paramKinds, int32_t *paramKindsCount,
                                       TBWChar **resultDescription, int16_t *resultKind);
TB_API int16_t FCMGetFunctionCallHelpByProc(VQSProc proc, int32_t callerKind, int32_t procKind,
                                            const char *packageName, const char *functionName, uint32_t *flags,
                                            uint32_t *version, char **shortDescription, char **description,
                                            char **example, char ***paramNames, int32_t *paramNamesCount,
                                            char ***paramDescriptions, int32_t *paramDescriptionsCount,
                                            int16_t **paramKinds, int32_t *paramKindsCount,
                                            char **resultDescription, int16_t *resultKind);
/* The manager given (null: -1, message 107 under 101587, outs untouched). */
TB_API int16_t FCMGetFunctionCallHelpByObject(VQSObject manager, const char *packageName, const char *functionName,
                                              uint32_t *flags, uint32_t *version, char **shortDescription,
                                              char **description, char **example, char ***paramNames,
                                              int32_t *paramNamesCount, char ***paramDescriptions,
                                              int32_t *paramDescriptionsCount, int16_t **paramKinds,
                                              int32_t *paramKindsCount, char **resultDescription,
                                              int16_t *resultKind);
TB_API int16_t FCMGetFunctionCallHelpWByObject(VQSObject manager, const TBWChar *packageName,
                                               const TBWChar *functionName, uint32_t *flags, uint32_t *version,
                                               TBWChar **shortDescription, TBWChar **description,
                                               TBWChar **example, TBWChar ***paramNames, int32_t *paramNamesCount,
                                               TBWChar ***paramDescriptions, int32_t *paramDescriptionsCount,
                                               int16_t **paramKinds, int32_t *paramKindsCount,
                                               TBWChar **resultDescription, int16_t *resultKind);

TB_END_DECLS

#endif
