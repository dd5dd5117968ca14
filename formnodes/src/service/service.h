// The form service com.vexo.xfdl.DOMXFDL: the implementation of the XFDL interface that
// reads and creates forms into form-node trees and offers keyword codes and conversions.
#pragma once

#include <cstdint>

namespace tb::nodecompat {

// Registers the class once per process (VQS_DOMXFDL_RegisterClass).
int32_t register_xfdl_service_class();

// On event 24003: publishes the form service as the implementation of the XFDL interface
// and hooks the compute events of the form parsers (VQS_DOMXFDL_RunOnStartup).
int32_t xfdl_service_on_startup();

// The read flags of the reading methods as the object model's flags: 0 with `*model`
// set, or -1 after the error record (message 2355, 2356 or 2357 at `location`) for a
// flag no longer supported.
int32_t read_flags_to_model(uint32_t readFlags, uint32_t *model, int32_t location);

} // namespace tb::nodecompat
