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

} // namespace tb::xdom
