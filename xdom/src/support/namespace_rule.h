// The reserved names of XML with namespaces: the prefix "xml", bound to
// http://www.w3.org/XML/1998/namespace and to nothing else, that namespace bound to no
// other prefix and never the default one; the prefix "xmlns" and its namespace
// http://www.w3.org/2000/xmlns/, which are never declared and name no element; and no
// prefix declared for no namespace (only the default namespace may be undeclared). A
// name or declaration that breaks them makes a file that no reader with namespaces takes:
// the mutation facade refuses it where it enters a tree (a prefix for no namespace, the
// value of a new declaration until it is set, excepted), and the writer refuses it while
// it encodes, should one be met.
//
// The facade judges every name and declaration a program gives, so each text is compared
// once with the reserved words, up to its first difference (kind_of), and the rules take
// the kinds: a name of another namespace costs a few comparisons.
#pragma once

#include <cstdint>
#include <string_view>

namespace tb::xdom::ns_rule {

inline constexpr std::u16string_view kXmlUri = u"http://www.w3.org/XML/1998/namespace";
inline constexpr std::u16string_view kXmlnsUri = u"http://www.w3.org/2000/xmlns/";

// What a prefix or a namespace URI is to the rules: none (an empty text), the prefix or
// namespace of "xml", of "xmlns", or any other.
enum class Kind : uint8_t { kEmpty, kXml, kXmlns, kOther };

// The kind of a prefix ("xml", "xmlns") or, with `uri`, of a namespace URI (kXmlUri,
// kXmlnsUri); a null text is empty.
Kind kind_of(std::u16string_view text, bool uri);
Kind kind_of(const char16_t *text, bool uri);

// Whether an attribute written under the qualified name `name` declares a namespace
// ("xmlns", or the prefix "xmlns").
bool declares(const char16_t *name);

// What is wrong with the declaration written `name` ("xmlns" or "xmlns:p") of the
// namespace `uri`, or null when it may stand.
const char *declaration_fault(std::u16string_view name, std::u16string_view uri);
// The same by kinds: `prefixed` for "xmlns:p" (`declared` the kind of p), else "xmlns".
const char *declaration_fault(bool prefixed, Kind declared, Kind uri);

// What is wrong with an element (`attribute` false) or attribute of the namespace of kind
// `uri` (kEmpty for none) whose qualified name has a prefix of kind `prefix` (kEmpty for
// none), or null when it may stand. An attribute is judged by its prefix and namespace
// only: its being a declaration is the DOM's check, its value declaration_fault's.
const char *name_fault(bool attribute, Kind prefix, Kind uri);

} // namespace tb::xdom::ns_rule
