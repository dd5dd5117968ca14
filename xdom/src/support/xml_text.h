// Small readings of Xerces-C text that the module's node, form and traversal code share.
#pragma once

#include <string>
#include <string_view>

#include <xercesc/dom/DOMNode.hpp>

#include "tamberly/cp_string.h"
#include "tamberly/legacy_forms.h"

namespace tb::xdom {

// Whether the namespace URI is one of the XFDL namespaces.
inline bool is_xfdl(const XMLCh *ns) { return ns && XFDLUtils_IsXFDLNamespaceW(ns) == 0; }
// Whether two texts are equal; none equals none.
inline bool same(const XMLCh *a, const XMLCh *b) { return cp_strcmpW(a, b) == 0; }
// The text as an own string; none reads as empty.
inline std::u16string text(const XMLCh *s) { return s ? std::u16string(s) : std::u16string(); }
// The text as a view; none reads as empty.
inline std::u16string_view view(const XMLCh *s) { return s ? std::u16string_view(s) : std::u16string_view(); }
// The node's local name, or its node name when it has none (a node made without namespace).
inline std::u16string_view local_name(const xercesc::DOMNode *n) {
    const XMLCh *l = n->getLocalName();
    if (!l) l = n->getNodeName();
    return view(l);
}

// Whether XML's production S holds the unit: only these four characters are white space.
inline bool is_xml_space_unit(XMLCh c) { return c == 0x20 || c == 0x9 || c == 0xD || c == 0xA; }
// Whether a child makes the element it is in hold text (its white space then part of the
// text): a CDATA section, or a text node with a unit that is not XML white space.
inline bool holds_text_child(const xercesc::DOMNode *child, short type) {
    if (type == xercesc::DOMNode::CDATA_SECTION_NODE) return true;
    if (type != xercesc::DOMNode::TEXT_NODE) return false;
    for (const XMLCh *p = child->getNodeValue(); p && *p; ++p)
        if (!is_xml_space_unit(*p)) return true;
    return false;
}
inline bool holds_text_child(const xercesc::DOMNode *child) {
    return child && holds_text_child(child, child->getNodeType());
}

} // namespace tb::xdom
