// The flat error-handler functions of the core and the short wide registration.
//
// A flat handler is an error handler object ("com.vexo.error.VQSErrorHandler") whose
// Perform prints or logs the formatted record. Its settings besides the match fields are
// object properties holding typed values: "handlerType" (integer: 0 call the print
// function, 2 append to the file named by the datum, anything else take the record and
// do nothing), "handlerData" (string: the log file), "thePrintFunction" (raw pointer) and
// "printFunctionMultibyteFlag" (boolean: nonzero, the print function takes narrow text).
//
// A handler is handed out as the object's address, without a reference for the caller:
// the systems it is registered with keep it alive until it is deregistered from them or
// they end. Statuses are
// 0 or -1 with an error record; "reserved" arguments are not read.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

// A print function as the callers declare it; it is called as
// (int32_t 0, handler object, text) with narrow or wide text, its result unread.
using ZEPrintProc = void (*)(int32_t reserved, VQSObject handler, const char *text);
using ZEPrintProcW = void (*)(int32_t reserved, VQSObject handler, const TBWChar *text);

int16_t ZERegisterErrorHandler(intptr_t reserved, int32_t type, const char *data, ZEPrintProc function,
                               int32_t matchType, int32_t matchCode, int32_t matchLocation,
                               int32_t matchMessage, intptr_t *handler);
int16_t ZERegisterErrorHandlerBySystem(int32_t id, int32_t type, const char *data, ZEPrintProc function,
                                       int32_t matchType, int32_t matchCode, int32_t matchLocation,
                                       int32_t matchMessage, const char *wildcard, intptr_t *handler);
// Wide forms: the texts are converted here and the print function receives wide text.
int16_t ZERegisterErrorHandlerW(intptr_t reserved, int32_t type, const TBWChar *data, ZEPrintProcW function,
                                int32_t matchType, int32_t matchCode, int32_t matchLocation,
                                int32_t matchMessage, intptr_t *handler);
int16_t ZERegisterErrorHandlerBySystemW(int32_t id, int32_t type, const TBWChar *data, ZEPrintProcW function,
                                        int32_t matchType, int32_t matchCode, int32_t matchLocation,
                                        int32_t matchMessage, const TBWChar *wildcard, intptr_t *handler);
int16_t ZENewHandler(intptr_t reserved, intptr_t *handler);
int16_t ZENewHandlerBySystem(int32_t id, intptr_t *handler);
int16_t ZEDeRegisterErrorHandler(intptr_t reserved, intptr_t handler);
int16_t ZEDeRegisterAllErrorHandlers(intptr_t reserved);
int16_t ZEDeRegisterAllErrorHandlersBySystem(int32_t id);
int16_t ZEDisableHandler(intptr_t reserved, intptr_t handler);
int16_t ZEEnableHandler(intptr_t reserved, intptr_t handler);
// 0 when enabled, -1 otherwise or on failure.
int16_t ZEIsHandlerEnabled(intptr_t reserved, intptr_t handler);
// The system's handlers in registration order, in an array freed with zt_free; the array
// holds no references.
int16_t ZEGetErrorHandlerList(intptr_t reserved, intptr_t **handlers, int32_t *count);
int16_t ZEGetErrorHandlerListBySystem(int32_t id, intptr_t **handlers, int32_t *count);
// The first system the handler is registered with; *id untouched when there is none.
int16_t ZEGetHandlerSystemID(intptr_t handler, int32_t *id);

int16_t ZEGetHandlerType(intptr_t reserved, intptr_t handler, int32_t *value);
int16_t ZEGetHandlerData(intptr_t reserved, intptr_t handler, char **data); // new copy (cp_freeA)
int16_t ZEGetHandlerFunction(intptr_t reserved, intptr_t handler, ZEPrintProc *function);
int16_t ZEGetHandlerErrorType(intptr_t reserved, intptr_t handler, int32_t *value);
int16_t ZEGetHandlerErrorCode(intptr_t reserved, intptr_t handler, int32_t *value);
int16_t ZEGetHandlerErrorLocation(intptr_t reserved, intptr_t handler, int32_t *value);
int16_t ZEGetHandlerErrorMessage(intptr_t reserved, intptr_t handler, int32_t *value);
int16_t ZEGetHandlerWildcardString(intptr_t reserved, intptr_t handler, char **wildcard); // new copy
int16_t ZEGetHandlerThreadInfo(intptr_t reserved, intptr_t handler, int32_t *value, int32_t *value2);

int16_t ZESetHandlerType(intptr_t reserved, intptr_t handler, int32_t value);
int16_t ZESetHandlerData(intptr_t reserved, intptr_t handler, const char *data);
// The narrow form records a print function taking narrow text, the wide form wide text.
int16_t ZESetHandlerFunction(intptr_t reserved, intptr_t handler, ZEPrintProc function);
int16_t ZESetHandlerFunctionW(intptr_t reserved, intptr_t handler, ZEPrintProcW function);
int16_t ZESetHandlerErrorType(intptr_t reserved, intptr_t handler, int32_t value);
int16_t ZESetHandlerErrorCode(intptr_t reserved, intptr_t handler, int32_t value);
int16_t ZESetHandlerErrorLocation(intptr_t reserved, intptr_t handler, int32_t value);
int16_t ZESetHandlerErrorMessage(intptr_t reserved, intptr_t handler, int32_t value);
int16_t ZESetHandlerWildcardString(intptr_t reserved, intptr_t handler, const char *wildcard);
int16_t ZESetHandlerThreadInfo(intptr_t reserved, intptr_t handler, int32_t value, int32_t value2);

// The short wide registration: no source file or date.
void ZEVRegisterErrorW(void *object, int32_t line, int32_t type, int32_t code, int32_t location,
                       int32_t message, const TBWChar *format, va_list args);

namespace flat {
// The error stack text as the flat functions hand it out: kept by the core, one per
// thread and per function, valid until the same thread's next call of the same function
// (the callers never free it). The core's own ZEGetErrorStack gives a new copy instead.
char *ZEGetErrorStack(intptr_t reserved);
char *ZEGetErrorStackBySystem(int32_t id);
} // namespace flat

} // namespace tb::core
