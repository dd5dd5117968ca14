// The state of this copy of the API library's binding to the core, which the legacy
// runtime and the failure reporter read: the global VQX object's slot, the global block,
// whether the library attached to a core that already ran, and the registry of a core
// that is being started. The start-up (capilib/src/stubs/startup.cpp) keeps the first
// three; the reporter (report.cpp) keeps the last.
#pragma once

#include "tamberly/vqs_startup.h"

namespace tb::capi {

// The process-wide global VQX object of this copy of the library (slot 0 of the global
// block). The legacy functions read and set it through this address.
void **global_vqx_slot();
// This copy's global block.
VQSGlobalData *global_data();
// Whether this copy of the library was loaded into a process whose core already ran and
// took its variables from core's block (1), found no core (0), or could not attach (-1).
int attach_state();

// While the core is inside its start-up call, the function of that core that gives its
// registry (null when no start-up is in progress). Extension modules and start-up
// listeners call this library from inside that call, before the start-up has bound it.
using RegistrySource = void *(*)();
void set_starting_core(RegistrySource source);
// The registry of the core being started, once it has made one; null otherwise.
void *starting_registry();

} // namespace tb::capi
