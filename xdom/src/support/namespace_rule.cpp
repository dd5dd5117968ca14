// The reserved names of XML with namespaces (support/namespace_rule.h).
#include "support/namespace_rule.h"

namespace tb::xdom::ns_rule {

bool declares(std::u16string_view name) { return name == u"xmlns" || name.starts_with(u"xmlns:"); }

const char *declaration_fault(std::u16string_view name, std::u16string_view uri) {
    const bool prefixed = name.starts_with(u"xmlns:");
    const std::u16string_view prefix = prefixed ? name.substr(6) : std::u16string_view();
    if (prefix == u"xmlns")
        return "it declares the prefix xmlns, which XML binds to http://www.w3.org/2000/xmlns/ itself and which is "
               "never declared";
    if (prefix == u"xml") {
        if (uri == kXmlUri) return nullptr;
        return "it binds the prefix xml, which is bound to http://www.w3.org/XML/1998/namespace alone, to another "
               "namespace";
    }
    if (uri == kXmlUri)
        return prefixed ? "it binds http://www.w3.org/XML/1998/namespace, which is bound to the prefix xml alone, to "
                          "another prefix"
                        : "it makes http://www.w3.org/XML/1998/namespace, which is bound to the prefix xml alone, the "
                          "default namespace";
    if (uri == kXmlnsUri) return "it declares http://www.w3.org/2000/xmlns/, the namespace of declarations, which is "
                                 "never declared";
    if (prefixed && uri.empty())
        return "it declares its prefix for no namespace, which XML with namespaces does not allow (only the default "
               "namespace may be undeclared)";
    return nullptr;
}

const char *name_fault(bool attribute, std::u16string_view prefix, std::u16string_view uri) {
    if (!attribute && prefix == u"xmlns")
        return "its prefix is xmlns, which XML keeps for declarations and which names no element";
    if (!attribute && uri == kXmlnsUri)
        return "its namespace is http://www.w3.org/2000/xmlns/, which XML keeps for declarations and which holds no "
               "element";
    if (prefix == u"xml" && uri != kXmlUri)
        return "its prefix is xml, which is bound to http://www.w3.org/XML/1998/namespace alone";
    if (uri == kXmlUri && prefix != u"xml" && (!attribute || !prefix.empty()))
        return "its namespace is http://www.w3.org/XML/1998/namespace, which is bound to the prefix xml alone";
    return nullptr;
}

} // namespace tb::xdom::ns_rule
