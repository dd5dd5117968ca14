// What reading documents takes from the rest of the module: the module's error records
// (support/report.h) with a wide extra text, and an adapter over the module's seam for
// the schema and progress managers that the tests can replace.
#pragma once

#include <cstdint>

#include "support/report.h"
#include "tamberly/tb_messages.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom {

// One record whose extra text is wide (converted to UTF-8).
void report_wide(const char *source, int32_t line, int32_t kind, int32_t cause, int32_t location, int32_t message,
                 const char16_t *extra);
#define XDOM_ERROR_WIDE(kind, cause, loc, msg, extra) \
    ::tb::xdom::report_wide(XDOM_SOURCE, __LINE__, (kind), (cause), (loc), (msg), (extra))

// The schema and progress services as reading documents uses them. By default they go
// to the managers of the module's seam (seams/seams.h): without a schema manager no
// schema is known, without a progress manager nothing is reported.
struct ParseServices {
    // The data pool of the schema known under `systemId` (a new pool the caller closes),
    // or null with status 0 when no schema of that name is known.
    int32_t (*schema_pool)(const char16_t *systemId, VQSObject context, VQSObject *pool);
    // Progress levels: start one of `units` units, advance the current one, end it.
    int32_t (*progress_start)(int32_t units);
    int32_t (*progress_update)(int32_t units);
    int32_t (*progress_end)();
};

const ParseServices &parse_services();
// Replaces the services (tests); returns the previous ones.
ParseServices set_parse_services(const ParseServices &services);

} // namespace tb::xdom

