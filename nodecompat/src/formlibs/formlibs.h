// Form functions in the form-node module: the package interface (com.vexo.xfdl.FunctionCall),
// the function-call manager (com.vexo.xfdl.FunctionCallManager) and its publication, and
// the start-up of the built-in "system" package.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::nodecompat {

// Registers com.vexo.xfdl.FunctionCall with its default procedures; later calls answer 0.
int32_t register_function_call_class();
// Registers com.vexo.xfdl.FunctionCallManager; later calls answer 0.
int32_t register_function_call_manager_class();
// Creates the manager object and publishes it as the interface's singleton in the registry.
int32_t publish_function_call_manager(VQSObject registry);
// Creates the extension object of the "system" package and runs its initialisation, which
// publishes the package and registers its functions with the manager.
int32_t start_system_package(VQSObject registry);

} // namespace tb::nodecompat
