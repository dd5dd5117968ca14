// The form-node class that stands in for the form-node layer's own until that layer
// exists: a plain object whose record begins with the address of its DOM node.
#pragma once

#include <cstdint>

namespace tb::formmodel::nodes {

// Registers "com.vexo.xfdl.DOMformNodeP" (0x01000300) with its record, unless a class of
// that name is registered already (then the registered one serves). 0 or the status.
int32_t register_form_node_class();

// The status a signature gets when it does not verify.
inline constexpr uint32_t kSignatureNotValid = 32;

} // namespace tb::formmodel::nodes
