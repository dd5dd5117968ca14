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

} // namespace tb::nodecompat
