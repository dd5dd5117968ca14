// Registration of a whole table of form functions with the function-call manager, reached
// through the legacy procedure table (the wide form; the library's narrow form converts the
// package name and the records' texts first).
#pragma once

#include <cstdint>

#include "tamberly/legacy_forms.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

// Makes the manager's default listener the criteria handler of `object` in the global
// interface registry, then registers each record with the manager singleton in array
// order. The first failure stops the loop and is passed on (records before it stay
// registered). `manager` is only checked for presence: registration goes through the
// singleton. A count below 1 is refused (107).
int16_t FCMBulkRegisterFunctionCalls(VQSObject manager, VQSObject object, const TBWChar *package,
                                     const FunctionCallRecordW *calls, int32_t count);

} // namespace tb::core
