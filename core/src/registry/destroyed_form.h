// The core's side of the form-node module's refusal of a node whose form was destroyed
// (internal/destroyed_form_check.h): the core's functions that take a form node (the
// edit-check functions by node, FTLoadNode, the form-data functions) ask it before their
// first form-node call, so that such a node is refused under the name of the function the
// program called.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::core {

// Whether `node` is a form node whose form was destroyed (ZFLDestroy), as the form-node
// module answers it: then the refusal is recorded naming `function`, the C function the
// program called, under `location` (107, then 118), and the answer is true. Any other
// object, or a system without the form-node module, answers false with nothing recorded.
bool refused_destroyed_form(VQSObject node, const char *function, int32_t location);
// Whether `node` is an object of another interface than the form node's (a DOM element):
// then the refusal is recorded naming `function` and the object's class under `location`
// (107), and the answer is true, before a form-node function would refuse it under its own
// name. Null, a form node, or a system whose form-node class is not registered answers false.
bool refused_not_form_node(VQSObject node, const char *function, int32_t location);

} // namespace tb::core
