// The reserved names of XML with namespaces (support/namespace_rule.h).
#include "support/namespace_rule.h"

namespace tb::xdom::ns_rule {
namespace {

// Both reserved namespaces begin with this; the character after it tells them apart.
constexpr std::u16string_view kW3 = u"http://www.w3.org/";
static_assert(kXmlUri.substr(0, kW3.size()) == kW3 && kXmlnsUri.substr(0, kW3.size()) == kW3);

// Whether the text from `p` on, up to its terminating zero, is `word` (which holds no zero):
// compared up to the first difference, which the terminator of a shorter text is, without
// measuring the text first. `p` is past the word when it answers true.
bool is_word(const char16_t *&p, std::u16string_view word) {
    for (char16_t c : word)
        if (*p++ != c) return false;
    return true;
}

Kind uri_kind(const char16_t *p) {
    if (!is_word(p, kW3)) return Kind::kOther;
    const bool xml = *p == kXmlUri[kW3.size()];
    if (!xml && *p != kXmlnsUri[kW3.size()]) return Kind::kOther;
    if (!is_word(p, (xml ? kXmlUri : kXmlnsUri).substr(kW3.size()))) return Kind::kOther;
    if (*p) return Kind::kOther;
    return xml ? Kind::kXml : Kind::kXmlns;
}

} // namespace

Kind kind_of(std::u16string_view text, bool uri) {
    if (text.empty()) return Kind::kEmpty;
    if (uri) return text == kXmlUri ? Kind::kXml : text == kXmlnsUri ? Kind::kXmlns : Kind::kOther;
    return text == u"xml" ? Kind::kXml : text == u"xmlns" ? Kind::kXmlns : Kind::kOther;
}

Kind kind_of(const char16_t *text, bool uri) {
    if (!text || !*text) return Kind::kEmpty;
    // Most texts differ from both words at their first character.
    if (uri) return *text == u'h' ? uri_kind(text) : Kind::kOther;
    if (*text != u'x' || !is_word(text, u"xml")) return Kind::kOther;
    if (!*text) return Kind::kXml;
    return is_word(text, u"ns") && !*text ? Kind::kXmlns : Kind::kOther;
}

bool declares(const char16_t *name) {
    if (!name || name[0] != u'x' || !is_word(name, u"xmlns")) return false;
    return *name == 0 || *name == u':';
}

const char *declaration_fault(std::u16string_view name, std::u16string_view uri) {
    const bool prefixed = name.starts_with(u"xmlns:");
    const Kind declared = prefixed ? kind_of(name.substr(6), false) : Kind::kEmpty;
    return declaration_fault(prefixed, declared, kind_of(uri, true));
}

const char *declaration_fault(bool prefixed, Kind declared, Kind uri) {
    if (declared == Kind::kXmlns)
        return "it declares the prefix xmlns, which XML binds to http://www.w3.org/2000/xmlns/ itself and which is "
               "never declared";
    if (declared == Kind::kXml) {
        if (uri == Kind::kXml) return nullptr;
        return "it binds the prefix xml, which is bound to http://www.w3.org/XML/1998/namespace alone, to another "
               "namespace";
    }
    if (uri == Kind::kXml)
        return prefixed ? "it binds http://www.w3.org/XML/1998/namespace, which is bound to the prefix xml alone, to "
                          "another prefix"
                        : "it makes http://www.w3.org/XML/1998/namespace, which is bound to the prefix xml alone, the "
                          "default namespace";
    if (uri == Kind::kXmlns) return "it declares http://www.w3.org/2000/xmlns/, the namespace of declarations, which is "
                                    "never declared";
    if (prefixed && uri == Kind::kEmpty)
        return "it declares its prefix for no namespace, which XML with namespaces does not allow (only the default "
               "namespace may be undeclared)";
    return nullptr;
}

const char *name_fault(bool attribute, Kind prefix, Kind uri) {
    if (!attribute && prefix == Kind::kXmlns)
        return "its prefix is xmlns, which XML keeps for declarations and which names no element";
    if (!attribute && uri == Kind::kXmlns)
        return "its namespace is http://www.w3.org/2000/xmlns/, which XML keeps for declarations and which holds no "
               "element";
    if (prefix == Kind::kXml && uri != Kind::kXml)
        return "its prefix is xml, which is bound to http://www.w3.org/XML/1998/namespace alone";
    if (uri == Kind::kXml && prefix != Kind::kXml && (!attribute || prefix != Kind::kEmpty))
        return "its namespace is http://www.w3.org/XML/1998/namespace, which is bound to the prefix xml alone";
    return nullptr;
}

} // namespace tb::xdom::ns_rule
