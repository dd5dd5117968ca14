// How the library's own functions report their failures.
//
// Before the first successful start-up (the unbound state) a failure is not registered
// but told through the default error reporter as a text such as
// "Invalid Parameters Error at src/charp/charp 123". Once bound, it is registered with
// the thread's error system through the registrar that the start-up installs. Reports
// marked `always_register` (the argument map) skip the unbound route.
//
// Each reporting source file defines TB_SOURCE (its unit name, e.g. "src/charp/charp")
// before using the TB_REPORT_* macros.
#pragma once

#include <cstdint>

#include "tamberly/tb_messages.h"

namespace tb::capi {

// Registers one error record: (object, source file, build date text, line, kind, cause,
// location id, message id, extra text or null).
using Registrar = void (*)(void *object, const char *source, const char *date, int32_t line,
                           int32_t kind, int32_t cause, int32_t location, int32_t message,
                           const char *extra);

// Installs the registrar that reaches the error system; null restores the default route.
void set_registrar(Registrar registrar);

// The unbound flag: -1 until the first successful start-up, then 0.
int32_t stub_unbound();
void set_stub_unbound(int32_t value);

// Tells a text through the default error reporter: a line on stderr and in the debug log.
void default_report(const char *text);

// `date` is the build stamp the record carries (null: kBuildStamp).
void report(const char *source, int32_t line, int32_t kind, int32_t cause, int32_t location,
            int32_t message, const char *extra, bool always_register, const char *date = nullptr);

// The build's date and time text recorded with every error.
inline constexpr const char *kBuildStamp = __DATE__ " " __TIME__;

} // namespace tb::capi

#define TB_REPORT_INVALID(loc) \
    ::tb::capi::report(TB_SOURCE, __LINE__, TB_ERRKIND_NEW, 0, (loc), TB_MSG_INVALID_PARAMETERS, nullptr, false)
#define TB_REPORT_NO_MEMORY(loc, cause) \
    ::tb::capi::report(TB_SOURCE, __LINE__, TB_ERRKIND_NEW, (cause), (loc), TB_MSG_OUT_OF_MEMORY, nullptr, false)
#define TB_REPORT_CALL(loc, cause) \
    ::tb::capi::report(TB_SOURCE, __LINE__, TB_ERRKIND_CALL, (cause), (loc), TB_MSG_CALL_FAILED, nullptr, false)
#define TB_REPORT_OS(loc, cause) \
    ::tb::capi::report(TB_SOURCE, __LINE__, TB_ERRKIND_OS, (cause), (loc), TB_MSG_OS_ERROR, nullptr, false)
// A new failure (kind 8) with a message of its own and an optional extra text.
#define TB_REPORT_MESSAGE(loc, message, extra) \
    ::tb::capi::report(TB_SOURCE, __LINE__, TB_ERRKIND_NEW, 0, (loc), (message), (extra), false)
