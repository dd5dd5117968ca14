// Registration of a whole table of form functions with the function-call manager, reached
// through the legacy procedure table.
#pragma once

#include <cstdint>

#include "tamberly/legacy_forms.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

// Makes the manager's default listener the criteria handler of the package object in the
// global registry, then registers each record in order with the manager singleton. The
// first failure stops the loop (records before it stay registered). -1 after message 107
// for a missing argument or a count below 1.
int16_t FCMBulkRegisterFunctionCalls(VQSObject manager, VQSObject object, const TBWChar *package,
                                     const FunctionCallRecordW *calls, int32_t count);

} // namespace tb::core
