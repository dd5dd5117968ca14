// The data-model module's entry, its initialisation and its start-up listener.
#pragma once

#include <cstdint>

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

extern "C" {

// The module's only export: keeps the registry, logs the module's version and runs
// BindModel_Init. 0 on success, -1 on failure.
TB_API int16_t C_ExtensionInit(VQSObject extension, VQSObject vqx);

// Registers the twelve data-model interfaces, the fourteen classes and the start-up
// listener for event 24003.
int32_t BindModel_Init(VQSObject vqx);

// Handler of the start-up listener (event 24003): the read-event listener on every form
// parser, then the classes' start-up steps.
int16_t BindModel_ListenerOnStartup(VQSObject listener, VQSObject event);

// Handler of the read-event listener (3885 before signature verification, 3452 after the
// first compute).
int16_t VQS_BindModel_HandleReadEvent(VQSObject listener, VQSObject event);

} // extern "C"
