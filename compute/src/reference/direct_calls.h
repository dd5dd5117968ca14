// The DOM module's methods that resolving a reference and running a compute call, without
// the API library's call frame where it would only call the object's slot
// (modulekit/dom_calls.h).
//
// Resolving a reference walks from the compute's element to an ancestor, searches its
// children by sid and by qualified name, and (for wildcards, moves up and attributes)
// steps to children, siblings, parents and attributes; a compute's run reads the values it
// refers to and asks its result whether it is a value option with an edit check.
#pragma once

#include "modulekit/dom_calls.h"

namespace tb::compute {
namespace direct = modulekit::dom;
} // namespace tb::compute
