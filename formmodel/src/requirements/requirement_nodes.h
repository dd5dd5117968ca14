// What the requirement classes share: their version range and namespace, the values of
// child elements, and the node-factory registration of an element class.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"
#include "tamberly/xfdl_namespace.h"

namespace tb::formmodel::requirements {

inline constexpr const char16_t *kXFDLBaseURI = u"" TB_NAMESPACE_BASE_URI "/XFDL/";
inline constexpr uint32_t kFirstVersion = 0x06010300u;
inline constexpr uint32_t kLastVersion = 0x06050300u;

// The XFDL value of the first child element of `element` in an XFDL namespace with that
// local name, as a new string (null when there is none). 0 or the failing status.
int32_t child_value(VQSObject element, const char16_t *localName, TBWChar **value);

// The first child element of `element` in an XFDL namespace with that local name, with a
// reference, or null. 0 or the failing status.
int32_t child_element(VQSObject element, const char16_t *localName, VQSObject *child);

// Registers a standard node factory making objects of `className` with the object model
// manager for the element `localName` of the XFDL namespaces 6.1 to 6.5; `location` names
// the caller's start-up step. 0 or the failing status.
int32_t register_factory(const char16_t *className, const char16_t *localName, int32_t location);

} // namespace tb::formmodel::requirements
