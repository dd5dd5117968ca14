// Form references (com.Tamberly.xmlutils.XFDLReference): reference texts parsed into
// segments, validated against their context node, rebuilt as text, and resolved to the
// pages, items, options, elements, attributes, searches and preferences they name.
#pragma once

#include <cstdint>

namespace tb::compute {

int32_t VQS_XFDLReference_RegisterClass();

} // namespace tb::compute
