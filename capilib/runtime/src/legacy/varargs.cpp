// The variable-argument entry points: an argument list cannot travel through the
// procedure table, so these live here and hand their values to the argument-list forms.
// They add nothing else: each returns what its argument-list form returns.

#include <cstdarg>

#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_varargs.h"

extern "C" {

// ---- error registration ----

TB_API void ZERegisterError(void *object, int32_t line, int32_t kind, int32_t cause, int32_t location,
                            int32_t message, const char *format, ...) {
    // The list begins right after format, the last named parameter, and the callee reads it once.
    // After that call its position is indeterminate, so nothing but va_end may use it; a second
    // pass would need va_copy made beforehand.
    va_list args;
    va_start(args, format);
    ZEVRegisterError(object, line, kind, cause, location, message, format, args);
    va_end(args);
}

// Only the text type differs from the narrow form. The optional arguments arrive with C's default
// promotions, float as double and short as int, and nothing here checks them against the format,
// so a mismatch is undefined behaviour once the list is read.
TB_API void ZERegisterErrorW(void *object, int32_t line, int32_t kind, int32_t cause, int32_t location,
                             int32_t message, const TBWChar *format, ...) {
    va_list args;
    va_start(args, format);
    ZEVRegisterErrorW(object, line, kind, cause, location, message, format, args);
    va_end(args);
}

// The file and stamp are named parameters, so they go on as ordinary arguments and are never part
// of the list, which still starts after format.
TB_API void ZERegisterErrorEx(void *object, const char *file, const char *stamp, int32_t line, int32_t kind,
                              int32_t cause, int32_t location, int32_t message, const char *format, ...) {
    va_list args;
    va_start(args, format);
    ZEVRegisterErrorEx(object, file, stamp, line, kind, cause, location, message, format, args);
    va_end(args);
}

TB_API void ZERegisterErrorExW(void *object, const TBWChar *file, const TBWChar *stamp, int32_t line,
                               int32_t kind, int32_t cause, int32_t location, int32_t message,
                               const TBWChar *format, ...) {
    va_list args;
    va_start(args, format);
    ZEVRegisterErrorExW(object, file, stamp, line, kind, cause, location, message, format, args);
    va_end(args);
}

// ---- form nodes and data pools ----

TB_API void *ZFLGetByNumber(void *node, ...) {
    // With no format parameter, the list starts right after node, so the first value passed is the
    // first one read. No count is handed on either: ZFLVGetByNumber has only node and the values
    // themselves to tell where the list ends.
    va_list args;
    va_start(args, node);
    void *r = ZFLVGetByNumber(node, args);
    va_end(args);
    return r;
}

TB_API void *ZFLGetByNumberW(void *node, ...) {
    va_list args;
    va_start(args, node);
    void *r = ZFLVGetByNumberW(node, args);
    va_end(args);
    return r;
}

TB_API int32_t DPPrintf(VQSObject pool, const char *format, ...) {
    va_list args;
    va_start(args, format);
    // The result waits in r because va_end has to run in this same function before it returns;
    // returning the call directly would skip it.
    int32_t r = DPVPrintf(pool, format, args);
    va_end(args);
    return r;
}

TB_API int32_t DPPrintfW(VQSObject pool, const TBWChar *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t r = DPVPrintfW(pool, format, args);
    va_end(args);
    return r;
}

// ---- method calls by interface and method name ----

TB_API int32_t C_ProxyHandler(VQSObject object, const char *interfaceName, const char *methodName,
                              const char *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t r = C_VProxyHandler(object, interfaceName, methodName, format, args);
    va_end(args);
    return r;
}

TB_API int32_t C_ProxyHandlerW(VQSObject object, const TBWChar *interfaceName, const TBWChar *methodName,
                               const TBWChar *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t r = C_VProxyHandlerW(object, interfaceName, methodName, format, args);
    va_end(args);
    return r;
}

// The return type stands before format and so is a named argument. Moved behind format, it would
// be read as the first value of the call, shifting the rest by one.
TB_API int32_t C_ProxyHandlerEx(VQSObject object, const char *interfaceName, const char *methodName,
                                const void *returnType, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t r = C_VProxyHandlerEx(object, interfaceName, methodName, returnType, format, args);
    va_end(args);
    return r;
}

TB_API int32_t C_ProxyHandlerExW(VQSObject object, const TBWChar *interfaceName, const TBWChar *methodName,
                                 const void *returnType, const TBWChar *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t r = C_VProxyHandlerExW(object, interfaceName, methodName, returnType, format, args);
    va_end(args);
    return r;
}

} // extern "C"
