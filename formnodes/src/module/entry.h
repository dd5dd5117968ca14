// The module entry of nodecompat.vqx.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

extern "C" {

// Called once by the core's extension loader; 0 or -1.
TB_API int16_t C_ExtensionInit(VQSObject extension, VQSObject vqx);

// The module's registration sequence; 0 or the status of the step that failed.
int32_t NodeCompat_Init(VQSObject vqx);

// The start-up listener's VQXHandleEvent: on event 24003 the start-up routines run.
int16_t NodeCompat_ListenerOnStartup(VQSObject listener, VQSObject event);

} // extern "C"
