// How the DOM module registers its failures: one error record per failure, with the
// reporting source unit and line, through the error system of the API library.
//
// Each reporting source file defines XDOM_SOURCE (its unit, e.g. "xdom/bridge/bridge")
// before using the XDOM_* macros.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "tamberly/tb_messages.h"

namespace tb::xdom {

// Location ids of this module that more than one file reports under.
inline constexpr int32_t kLocXercesSide = 99; // the Xerces-side classes (listeners, handlers)

// One record: source unit, line, kind, cause, location id, message id, extra text or null.
void report(const char *source, int32_t line, int32_t kind, int32_t cause, int32_t location, int32_t message,
            const char *extra);

// Whether every required argument is given; otherwise one record of invalid parameters
// (107 at the location) from the calling unit and line. Use XDOM_GIVEN.
bool require_all(const char *source, int32_t line, int32_t location, std::initializer_list<const void *> args);

// Whether the thread's error system already holds an error.
bool thread_has_error();

// Sees every record the module registers (tests); null stops it.
struct ReportRecord {
    const char *source;
    int32_t line, kind, cause, location, message;
    const char *extra;
};
using ReportObserver = void (*)(const ReportRecord &);
void set_report_observer(ReportObserver observer);

} // namespace tb::xdom

// A file that reports without naming itself (it should define XDOM_SOURCE first).
#ifndef XDOM_SOURCE
#define XDOM_SOURCE "xdom"
#endif

#define XDOM_ERROR(kind, cause, loc, msg, extra) \
    ::tb::xdom::report(XDOM_SOURCE, __LINE__, (kind), (cause), (loc), (msg), (extra))
// Invalid parameters (kind 8, message 107).
#define XDOM_INVALID(loc) XDOM_ERROR(TB_ERRKIND_NEW, 0, (loc), TB_MSG_INVALID_PARAMETERS, nullptr)
// XDOM_GIVEN(loc, {a, b}): every argument of the list is given, else 107 at loc.
#define XDOM_GIVEN(loc, ...) ::tb::xdom::require_all(XDOM_SOURCE, __LINE__, (loc), __VA_ARGS__)
// Out of memory (kind 8, message 108).
#define XDOM_NO_MEMORY(loc) XDOM_ERROR(TB_ERRKIND_NEW, 0, (loc), TB_MSG_OUT_OF_MEMORY, nullptr)
// A callee's failure passed on (kind 32, message 118, the callee's status as cause).
#define XDOM_CALL(loc, status) XDOM_ERROR(TB_ERRKIND_CALL, (status), (loc), TB_MSG_CALL_FAILED, nullptr)
// A declared method without a body (kind 8, message 144).
#define XDOM_UNIMPLEMENTED(loc) XDOM_ERROR(TB_ERRKIND_NEW, 0, (loc), TB_MSG_UNIMPLEMENTED, nullptr)
