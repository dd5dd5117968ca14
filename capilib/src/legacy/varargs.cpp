// The variable-argument registration entries: an argument list cannot travel through the
// procedure table, so these live here and hand their values to the ZEV forms.
#include <cstdarg>

#include "tamberly/legacy_errors.h"

extern "C" {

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

} // extern "C"
