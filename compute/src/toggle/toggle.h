// The toggle notifier (com.Tamberly.compute.XFDLToggleComputeNotifier): the nested compute
// of toggle(x [, from, to]) hands it each new value of x; it decides whether that change is
// a toggle and keeps the answer in its record for the toggle node to read.
#pragma once

#include <cstdint>

#include "language/toggle_record.h"
#include "language/tree.h"
#include "tamberly/vqs_object.h"

namespace tb::compute {

int32_t VQS_XFDLToggleComputeNotifier_RegisterClass();
// A new notifier object and its record (the parser fills the record); 0 or -1 (118 at 3702).
int32_t XCUNewToggleNotifier(VQSObject *notifier, ToggleRecord **record);

} // namespace tb::compute
