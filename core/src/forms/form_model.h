// The core's side of the forms object model's per-document record: reading the record of
// a form document and switching the document's compute system between reading, running,
// suspended and absent. Both are reached through the legacy procedure table.
#pragma once

#include <cstdint>

#include "tamberly/form_globals.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

// The record of a form document (kept by the document); -1 with message 118 for a
// document that carries none.
int32_t FormModel_GetGlobals(void *document, void **globals);
// Stores the compute state in the record and brings the document's compute system in
// line with it (1 starting, 2 running, 3 suspended, 4 off).
int32_t FormModel_SetComputeSystemState(void *document, void *globals, int32_t state);

} // namespace tb::core
