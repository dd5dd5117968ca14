// The form model's object-model utilities, called without the API library's call frame.
//
// The form-node module (a DOM element's form node for every node it hands out) and the
// compute module (the form node whose check record formats a value) ask the utilities
// singleton for a DOM node's form node through OMUtils_ConvertToFormNodeP. Where the frame
// would do nothing but call the singleton's slot with the caller's own arguments
// (direct_calls.h), this call calls the slot itself; otherwise the generated function. A
// failure is recorded as the frame records it and answered with -1, as the generated
// function answers.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::modulekit::forms {

// OMUtils_ConvertToFormNodeP: the form node of a DOM node (the DOM keeps it; no new
// reference), made on first use. The singleton is kept as the generated function keeps it:
// without a reference, from its first look-up until its deletion or the object system's end.
int32_t convert_to_form_node(VQSObject node, VQSObject *formNode);

} // namespace tb::modulekit::forms
