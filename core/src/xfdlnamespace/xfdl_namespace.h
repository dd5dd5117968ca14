// The XFDL namespaces: "<base>/XFDL/<d>.<d>" on the system's namespace base URI, and the
// table of the versions the system knows with the namespace of each.
#pragma once

#include <cstdint>

namespace tb::core {

// 0 when the URI has the form of an XFDL namespace ("<base>/XFDL/" followed by one digit,
// ".", one digit), -1 otherwise (null included); the version need not be known. No error
// record.
int32_t XFDLUtils_IsXFDLNamespace(const char16_t *uri);
// The version number of the first table row whose namespace is the URI (exact,
// case-sensitive), 0 for any other URI.
int32_t XFDLUtils_GetVersionNumber(const char16_t *uri);
// The namespace URI of a version number of the table as a new string (freed with
// cp_freeW); null for a number the table lacks. No error record.
char16_t *XFDLUtils_GetNamespaceURI(int32_t version);

} // namespace tb::core
