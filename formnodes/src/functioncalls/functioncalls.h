// Form functions in the form-node module: the package interface (com.vexo.xfdl.FunctionCall),
// the function-call manager (com.vexo.xfdl.FunctionCallManager) and its publication, and
// the start-up of the built-in "system" package.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "tamberly/cp_string.h"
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

// Empties every help output that is given (null texts and lists, zero counts and kind): what
// a help procedure answers before it fills anything in.
inline void empty_help_outputs(TBWChar **shortDescription, TBWChar **description, TBWChar **example,
                               TBWChar ***paramNames, int32_t *paramNamesCount, TBWChar ***paramDescriptions,
                               int32_t *paramDescriptionsCount, int16_t **paramKinds, int32_t *paramKindsCount,
                               TBWChar **resultDescription, int16_t *resultKind) {
    for (TBWChar **p : {shortDescription, description, example, resultDescription})
        if (p) *p = nullptr;
    for (TBWChar ***p : {paramNames, paramDescriptions})
        if (p) *p = nullptr;
    for (int32_t *p : {paramNamesCount, paramDescriptionsCount, paramKindsCount})
        if (p) *p = 0;
    if (paramKinds) *paramKinds = nullptr;
    if (resultKind) *resultKind = 0;
}

} // namespace tb::nodecompat
