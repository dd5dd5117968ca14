// Error reports of the engine modules by location id: every module keeps its location ids
// in one table (location constants beside the names of the reporting methods) and reports
// through these macros with its source unit's name.
#pragma once

#include <cstdint>

#include "modulekit/report.h"

namespace tb::sealkit {

// One row of a module's location table: the id and the name of the reporting function
// (the names also stand in the message table, so error records read by name).
struct Location {
    int32_t id;
    const char *name;
};

// A callee failed: message 118 with its status as cause; the status to return (-1 when the
// callee gave 0).
int32_t failed(const char16_t *source, int32_t line, int32_t location, int32_t status);

} // namespace tb::sealkit

#define SK_INVALID(loc) VK_INVALID(SK_SOURCE, (loc))
#define SK_NO_MEMORY(loc) VK_NO_MEMORY(SK_SOURCE, (loc))
#define SK_FAILED(loc, st) ::tb::sealkit::failed(SK_SOURCE, __LINE__, (loc), (st))
#define SK_REPORT(kind, cause, loc, message, extra) VK_REPORT(SK_SOURCE, (kind), (cause), (loc), (message), (extra))
