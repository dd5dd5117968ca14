// The one way the URL agent registers error records: file, build date and line of the
// caller, the kind, the cause, the location id of the reporting operation, the message id
// and an optional extra text.
#pragma once

#include <cstdint>

#include "tamberly/tb_messages.h"

namespace tb::urlagent {

void register_error(const char *file, int32_t line, int32_t kind, int32_t cause, int32_t location, int32_t message,
                    const char *extra = nullptr);

// Whether the calling thread's error system holds an error.
bool thread_has_error();
// Whether the error system holds an error.
bool system_has_error(int32_t system);

} // namespace tb::urlagent

#define ZM_REPORT(kind, cause, location, message) \
    ::tb::urlagent::register_error(__FILE__, __LINE__, (kind), (cause), (location), (message))
#define ZM_REPORT_TEXT(kind, cause, location, message, extra) \
    ::tb::urlagent::register_error(__FILE__, __LINE__, (kind), (cause), (location), (message), (extra))
