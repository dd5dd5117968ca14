// The entry of the forms object model: it hands the registry to the API library,
// registers the module's 37 classes and its start-up listener, and installs procedures
// 757 and 758 of the core's procedure table.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

extern "C" {

// The module's one export: stores `vqx` as the API library's registry, writes the
// debug-log line and runs FormModel_INIT. 0, or -1 after an error record.
TB_API TBStatus C_ExtensionInit(VQSObject extension, VQSObject vqx);
// Registers every class in the fixed order, the listener for event 24003 (priority 1990)
// and procedures 758 and 757. After a success a later call does nothing and answers 0.
int32_t FormModel_INIT(VQSObject vqx);
// The start-up listener's VQXHandleEvent: on event 24003 runs the twelve start-up steps.
TBStatus FormModel_LISTENERONSTARTUP(VQSObject listener, VQSObject event);

} // extern "C"

namespace tb::formmodel {

struct ClassRegistration {
    const char16_t *className;
    int32_t (*registerClass)();
};
struct StartupStep {
    const char16_t *name;
    int32_t (*run)();
};

const ClassRegistration *class_registrations(int32_t *count);
const StartupStep *startup_steps(int32_t *count);

} // namespace tb::formmodel
