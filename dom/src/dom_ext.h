// The entry of the module "dom": it hands the registry to the API library and registers
// the module's 65 classes and its start-up listener.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

extern "C" {

// The module's one export: stores `vqx` as the API library's registry, asks for the
// debug-log line and runs DOM_Init. 0, or -1 after an error record.
TB_API TBStatus C_ExtensionInit(VQSObject extension, VQSObject vqx);
/* Run by the core when the object system ends: the module forgets its registrations. */
TB_API void C_ExtensionEnd(void);
// Registers every class in the fixed order, then the listener for event 24003 (order
// 2000). Runs once: after a success a later call does nothing and answers 0.
int32_t DOM_Init(VQSObject vqx);
// The start-up listener's VQXHandleEvent: reads the event's type and does nothing more.
TBStatus DOM_ListenerOnStartup(VQSObject listener, VQSObject event);

} // extern "C"

namespace tb::dom {

// One registration function of the module's classes, with the class it registers.
struct ClassRegistration {
    const char16_t *className;
    int32_t (*registerClass)();
};

// The 65 classes in the order DOM_Init registers them.
const ClassRegistration *class_registrations(int32_t *count);

} // namespace tb::dom
