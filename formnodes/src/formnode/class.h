// Registering the form-node class (com.vexo.xfdl.DOMformNodeP).
#pragma once

#include <cstdint>

#include "tamberly/legacy_objects.h"

namespace tb::nodecompat {

// Registers the class once per process with the given delete and passivate listeners;
// later calls answer 0 at once. A failure leaves the guard open for a retry.
int32_t register_form_node_class(VQSDeleteListenerProc onDestruction, VQSTokenListenerProc onPassivate);

// The data token of the class's instance record.
int32_t form_node_data_token();

// Stores the module's refusal of a node of a destroyed form for the functions below the
// module that take a form node (internal/destroyed_form_check.h) as named data of
// `registry`: 0, or the status of the store.
int32_t publish_destroyed_form_check(VQSObject registry);

} // namespace tb::nodecompat
