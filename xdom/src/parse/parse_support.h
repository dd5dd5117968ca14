// What reading documents needs from the rest of the module and the system: one error
// registration helper and the schema and progress services, reached through function
// pointers so that a missing service simply means "no schema" and "no progress".
#pragma once

#include <cstdint>

#include "tamberly/tb_messages.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom {

// Registers one error record with this file and line; `extra` (UTF-8) may be null.
void parse_report(const char *file, int line, int32_t kind, int32_t cause, int32_t location, int32_t message,
                  const char *extra = nullptr);
// The same with a wide extra text.
void parse_report_w(const char *file, int line, int32_t kind, int32_t cause, int32_t location, int32_t message,
                    const char16_t *extra);

#define XDP_ERROR(kind, cause, location, message) \
    ::tb::xdom::parse_report(__FILE__, __LINE__, (kind), (cause), (location), (message))
#define XDP_ERROR_TEXT(kind, cause, location, message, text) \
    ::tb::xdom::parse_report(__FILE__, __LINE__, (kind), (cause), (location), (message), (text))
#define XDP_ERROR_WTEXT(kind, cause, location, message, text) \
    ::tb::xdom::parse_report_w(__FILE__, __LINE__, (kind), (cause), (location), (message), (text))

// The services that reading documents uses. A null member is a service that is not there.
struct ParseServices {
    // The data pool of the schema known under `systemId` (a new pool the caller closes),
    // or null with status 0 when no schema of that name is known.
    int32_t (*schema_pool)(const char16_t *systemId, VQSObject context, VQSObject *pool) = nullptr;
    // Progress levels: start one of `units` units, advance the current one, end it.
    int32_t (*progress_start)(int32_t units) = nullptr;
    int32_t (*progress_update)(int32_t units) = nullptr;
    int32_t (*progress_end)() = nullptr;
};

// The services in force (by default: the progress manager's C functions, no schemas).
const ParseServices &parse_services();
// Replaces the services (tests and the module's start-up); returns the previous ones.
ParseServices set_parse_services(const ParseServices &services);

} // namespace tb::xdom
