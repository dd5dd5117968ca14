// Transmit marking of a data model's instance data: after the form's options have been
// marked for a submission or a signature, the marks are carried over through the bindings
// to the instance nodes they refer to (and back, between instance nodes), and the model's
// `bind` elements take the marks of their bound options.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::bindmodel {

// The slot procedure of the 6.0 model (BindModel `HandleMarkNodesForTransmit`, declared
// in model/model60.h) takes the model's DOM element, its instances and its bindings and
// runs `mark_instance_data`. Its `cvalOff` is 0 for "mark-transmit-flags-after" and -1 for
// "mark-transmit-flags-after-cval-off".

// The marking over the parts of a model: its DOM element (for the document), its
// instances container and its bindings container (either may be null: no instances, no
// bindings). Status 0 or the failing one; marks already written stay on failure.
int32_t mark_instance_data(VQSObject modelElement, VQSObject instances, VQSObject bindings, int32_t cvalOff);

} // namespace tb::bindmodel
