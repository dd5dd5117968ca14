// Transmit marking of a data model's instance data: after the form's options have been
// marked for a submission or a signature, the marks are carried over through the bindings
// to the instance nodes they refer to (and back, between instance nodes), and the model's
// `bind` elements take the marks of their bound options.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::bindmodel {

// Slot procedure of the 6.0 model (BindModel `HandleMarkNodesForTransmit`): the model's
// DOM element, its instances and its bindings, then `mark_instance_data`. `cvalOff` is 0
// for "mark-transmit-flags-after" and -1 for "mark-transmit-flags-after-cval-off".
int32_t handle_mark_nodes_for_transmit(VQSObject model, int32_t cvalOff);

// The marking over the parts of a model: its DOM element (for the document), its
// instances container and its bindings container (either may be null: no instances, no
// bindings). Status 0 or the failing one; marks already written stay on failure.
int32_t mark_instance_data(VQSObject modelElement, VQSObject instances, VQSObject bindings, int32_t cvalOff);

} // namespace tb::bindmodel
