// The default lint handlers: one row per option name, in registration order, and the
// generic handler that every node meets.
#pragma once

#include <cstdint>

#include "rules/common.h"

namespace tb::lintrules {

struct HandlerRow {
    const char16_t *option;
    HandlerProc proc;
};

// The 38 rows.
const HandlerRow *handler_table(int32_t *count);

int16_t generic_handler(VQSObject handler, VQSObject node, uint32_t level, VQSObject dictionary, uint32_t version,
                        VQSObject **errors, int32_t *count);
int16_t itemlocation_handler(VQSObject handler, VQSObject node, uint32_t level, VQSObject dictionary,
                             uint32_t version, VQSObject **errors, int32_t *count);

} // namespace tb::lintrules
