// Model schemas: the XML Schemas a 6.1+ data model carries in its `schemas` element, each
// turned into a schema object of the schema manager under the reference "#" + its id.
#pragma once

#include <cstdint>

namespace tb::bindmodel {

// The XFDL namespaces of the 6.1 data model's elements: the namespace base + "/XFDL/",
// versions 6.1 to 6.5.
inline constexpr uint32_t kFirst61Version = 0x06010300u;
inline constexpr uint32_t kLast61Version = 0x06050300u;

} // namespace tb::bindmodel
