// The node factories of the data-model classes: each element name of a data model is
// turned into its object by a standard node factory set to the class, registered with the
// object model manager for a range of XFDL versions.
#pragma once

#include <cstdint>

namespace tb::bindmodel {

// XFDL versions of the data model: 6.0 to 6.5, the 6.1 additions from 6.1 on.
inline constexpr uint32_t kXfdl60Version = 0x06000300u;
inline constexpr uint32_t kXfdl61Version = 0x06010300u;
inline constexpr uint32_t kXfdl65Version = 0x06050300u;

// Registers a standard node factory for `className` at `classVersion` under the local name
// in the XFDL namespaces from `lowest` to `highest`. A process without an object model has
// no forms to read: nothing is registered and the answer is 0. A failure is reported under
// `location` and returned.
int32_t register_node_factory(const char16_t *className, uint32_t classVersion, const char16_t *localName,
                              uint32_t lowest, uint32_t highest, int32_t location);

} // namespace tb::bindmodel
