// Which canonicalizer class writes the XFDL 6 form, and the identifiers of W3C Canonical
// XML 1.0: what the writer (xfdl6_writer.h) and the reading of a method URI's options
// (options.h) both name.
#pragma once

namespace tb::xdom::c14n {

// Which canonicalizer class writes.
enum class Xfdl6Variant { k60, k61, k62 };

// The identifier of W3C Canonical XML 1.0, and the same with comments.
inline constexpr char16_t kW3CC14N[] = u"http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
inline constexpr char16_t kW3CC14NWithComments[] = u"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments";

} // namespace tb::xdom::c14n
