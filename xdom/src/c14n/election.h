// Which of the module's four canonicalizer classes claims a method URI. The XFDL method
// URIs are the namespace base, "/XFDL/C14N/application/x-xfdl" or
// "/XFDL/C14N/application/vnd.xfdl", one separator character, the version as major "."
// minor, and options after "?"; the 6.2 class also claims the identifiers of W3C
// Canonical XML 1.0.
#pragma once

#include <string_view>

namespace tb::xdom::c14n {

enum class Claim {
    kNone,        // no class of the module votes
    k44,          // an XFDL version below 6.0
    k60,          // exactly 6.0
    k61,          // exactly 6.1
    k62,          // above 6.1, or a W3C Canonical XML 1.0 identifier
    kNotAVersion, // an XFDL method URI whose version text is no version: the vote fails
};

// The version text runs from the character after the separator to the next "?", "/",
// "&" or the end of the URI, and must be digits "." digits; the numbers are compared as
// numbers (so "6.10" is above 6.1 and "10.0" above 6.2). A URI that ends at the media
// type, or whose separator starts the options ("?") or whose version text is empty,
// names no version: no class claims it (the form writer's URI without a version).
Claim claim_of(std::u16string_view uri);

} // namespace tb::xdom::c14n
