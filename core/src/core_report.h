// How core functions register their failures.
//
// Every failure becomes one error record: source unit, build stamp, line, kind (type),
// cause (code), location id, message id and an optional extra text. Until the per-thread
// error system is running the record goes to the installed sink; with none installed it
// is written as a line to the debug log. Statuses that are answers rather than failures
// (149, 150, the lock time-out 1897) are returned without a record.
//
// Each reporting source file defines TB_SOURCE (e.g. "src/hashtbl/zulist") first.
#pragma once

#include <cstdint>
#include <new>

#include "tamberly/tb_messages.h"

namespace tb::core {

struct ErrorRecordArgs {
    const char *source;
    const char *date;
    int32_t line;
    int32_t kind;
    int32_t cause;
    int32_t location;
    int32_t message;
    const char *extra;
};

using ErrorSink = void (*)(const ErrorRecordArgs &);

// Installs the sink that receives every record; null restores the debug-log line.
void set_error_sink(ErrorSink sink);

void register_error(const char *source, int32_t line, int32_t kind, int32_t cause, int32_t location,
                    int32_t message, const char *extra);

} // namespace tb::core

#define TB_CORE_ERROR(kind, cause, loc, msg, extra) \
    ::tb::core::register_error(TB_SOURCE, __LINE__, (kind), (cause), (loc), (msg), (extra))
// Invalid parameters (type 8, message 107).
#define TB_CORE_INVALID(loc) TB_CORE_ERROR(TB_ERRKIND_NEW, 0, (loc), TB_MSG_INVALID_PARAMETERS, nullptr)
// Out of memory (type 8, message 108, errno as code).
#define TB_CORE_NO_MEMORY(loc) TB_CORE_ERROR(TB_ERRKIND_NEW, errno, (loc), TB_MSG_OUT_OF_MEMORY, nullptr)
// A callee's failure passed on (type 32, message 118, the callee's status as code).
#define TB_CORE_CALL(loc, status) TB_CORE_ERROR(TB_ERRKIND_CALL, (status), (loc), TB_MSG_CALL_FAILED, nullptr)

// Closes a function that C code calls, as a function-try-block: an allocation failure
// (std::bad_alloc from a string, a container or `new`) that escapes the body is
// registered as out of memory at `loc` and answered with `failed`, so no C++ exception
// crosses into the caller.
//   TBStatus F(...) try { ... } TB_CORE_C_BOUNDARY(loc, -1)
#define TB_CORE_C_BOUNDARY(loc, failed)                                                    \
    catch (const std::bad_alloc &) {                                                       \
        TB_CORE_NO_MEMORY(loc);                                                            \
        return (failed);                                                                   \
    }
