// The variable-argument entry points: an argument list cannot travel through the
// procedure table, so these live here and hand their values to the argument-list forms.
// They add nothing else: each returns what its argument-list form returns.
//
// The proxy handlers' argument-list forms are written here too: the values in a list are
// never converted, so a form whose procedure takes the other string kind refuses (message
// 144 "The function is currently unimplemented.") rather than pass strings of the wrong
// kind among the values.
#define TB_SOURCE "src/stubs/mpalib2"

#include <cstdarg>

#include "legacy/legacy_rt.h"
#include "report.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_varargs.h"

namespace {

constexpr int32_t kLocProxyHandler = 14053; // C_VProxyHandler, for all four forms
constexpr int32_t kMessageUnimplemented = 144;

constexpr int32_t kProcProxyHandler = 404;
constexpr int32_t kProcProxyHandlerW = 659;
constexpr int32_t kProcProxyHandlerEx = 743;
constexpr int32_t kProcProxyHandlerExW = 744;

::tb::legacy::Cache g_cache[4];
const bool g_registered = ::tb::legacy::register_caches(g_cache, 4);

// The procedure of the form's id when it takes the form's own kind; null (after the
// fetch's report, or after registering the refusal) otherwise.
VQSProc bind_own_kind(::tb::legacy::Cache &cache, int32_t id, int32_t ownKind) {
    int32_t kind = -1;
    VQSProc proc = ::tb::legacy::bind(cache, id, kind);
    if (proc && kind != ownKind) {
        TB_REPORT_MESSAGE(kLocProxyHandler, kMessageUnimplemented, nullptr);
        return nullptr;
    }
    return proc;
}

template <class C>
using ProxyProc = int32_t (*)(VQSObject, const C *, const C *, const C *, va_list);
template <class C>
using ProxyExProc = int32_t (*)(VQSObject, const C *, const C *, const void *, const C *, va_list);

} // namespace

extern "C" {

// ---- error registration ----

TB_API void ZERegisterError(void *object, int32_t line, int32_t kind, int32_t cause, int32_t location,
                            int32_t message, const char *format, ...) {
    va_list args;
    va_start(args, format);
    ZEVRegisterError(object, line, kind, cause, location, message, format, args);
    va_end(args);
}

TB_API void ZERegisterErrorW(void *object, int32_t line, int32_t kind, int32_t cause, int32_t location,
                             int32_t message, const TBWChar *format, ...) {
    va_list args;
    va_start(args, format);
    ZEVRegisterErrorW(object, line, kind, cause, location, message, format, args);
    va_end(args);
}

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

// C_VProxyHandler procedure 404
TB_API int32_t C_VProxyHandler(VQSObject object, const char *interfaceName, const char *methodName,
                               const char *format, va_list args) {
    VQSProc proc = bind_own_kind(g_cache[0], kProcProxyHandler, -1);
    if (!proc) return -1;
    return reinterpret_cast<ProxyProc<char>>(proc)(object, interfaceName, methodName, format, args);
}

// C_VProxyHandlerW procedure 659
TB_API int32_t C_VProxyHandlerW(VQSObject object, const TBWChar *interfaceName, const TBWChar *methodName,
                                const TBWChar *format, va_list args) {
    VQSProc proc = bind_own_kind(g_cache[1], kProcProxyHandlerW, 0);
    if (!proc) return -1;
    return reinterpret_cast<ProxyProc<TBWChar>>(proc)(object, interfaceName, methodName, format, args);
}

// C_VProxyHandlerEx procedure 743
TB_API int32_t C_VProxyHandlerEx(VQSObject object, const char *interfaceName, const char *methodName,
                                 const void *returnType, const char *format, va_list args) {
    VQSProc proc = bind_own_kind(g_cache[2], kProcProxyHandlerEx, -1);
    if (!proc) return -1;
    return reinterpret_cast<ProxyExProc<char>>(proc)(object, interfaceName, methodName, returnType, format, args);
}

// C_VProxyHandlerExW procedure 744
TB_API int32_t C_VProxyHandlerExW(VQSObject object, const TBWChar *interfaceName, const TBWChar *methodName,
                                  const void *returnType, const TBWChar *format, va_list args) {
    VQSProc proc = bind_own_kind(g_cache[3], kProcProxyHandlerExW, 0);
    if (!proc) return -1;
    return reinterpret_cast<ProxyExProc<TBWChar>>(proc)(object, interfaceName, methodName, returnType, format,
                                                         args);
}

} // extern "C"
