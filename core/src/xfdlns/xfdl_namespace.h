// The XFDL namespaces: "<base>/XFDL/<d>.<d>" on the system's namespace base URI, and the
// version numbers they name (0x06050300 for "6.5").
#pragma once

#include <cstdint>

namespace tb::core {

// 0 when the URI is an XFDL namespace, -1 otherwise (null included); no error record.
int32_t XFDLUtils_IsXFDLNamespace(const char16_t *uri);
// The version number the URI names, 0 when it is no XFDL namespace.
int32_t XFDLUtils_GetVersionNumber(const char16_t *uri);
// The namespace URI of a version number as a new string (freed with cp_freeW); null for
// a version without one.
char16_t *XFDLUtils_GetNamespaceURI(int32_t version);

} // namespace tb::core
