// The reserved names of XML with namespaces: the prefix "xml", bound to
// http://www.w3.org/XML/1998/namespace and to nothing else, that namespace bound to no
// other prefix and never the default one; the prefix "xmlns" and its namespace
// http://www.w3.org/2000/xmlns/, which are never declared and name no element; and no
// prefix declared for no namespace (only the default namespace may be undeclared). A
// name or declaration that breaks them makes a file that no reader with namespaces takes:
// the mutation facade refuses it where it enters a tree (a prefix for no namespace, the
// value of a new declaration until it is set, excepted), and the writer refuses it while
// it encodes, should one be met.
#pragma once

#include <string_view>

namespace tb::xdom::ns_rule {

inline constexpr std::u16string_view kXmlUri = u"http://www.w3.org/XML/1998/namespace";
inline constexpr std::u16string_view kXmlnsUri = u"http://www.w3.org/2000/xmlns/";

// Whether an attribute written under the qualified name `name` declares a namespace
// ("xmlns", or the prefix "xmlns").
bool declares(std::u16string_view name);

// What is wrong with the declaration written `name` ("xmlns" or "xmlns:p") of the
// namespace `uri`, or null when it may stand.
const char *declaration_fault(std::u16string_view name, std::u16string_view uri);

// What is wrong with an element (`attribute` false) or attribute of the namespace `uri`
// ("" for none) whose qualified name has the prefix `prefix` ("" for none), or null when it
// may stand. An attribute is judged by its prefix and namespace only: its being a
// declaration is the DOM's check, its value declaration_fault's.
const char *name_fault(bool attribute, std::u16string_view prefix, std::u16string_view uri);

} // namespace tb::xdom::ns_rule
