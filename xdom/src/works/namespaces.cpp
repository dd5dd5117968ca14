// Namespace works: moving the elements of a form into a namespace ("AddNamespaces") and
// telling which namespaces a subtree uses without declaring them
// ("CalculateInheritedVisibleNamespaces"), so that a subtree written on its own can
// declare exactly those on its first element.
#define XDOM_SOURCE "xdom/works/namespaces"

#include <string>
#include <string_view>
#include <vector>

#include <xercesc/util/XMLUni.hpp>

#include "tamberly/legacy_objects.h"
#include "events/hub.h"
#include "events/mutation.h"
#include "nodes/node_common.h"
#include "support/name_refusal.h"
#include "platform/utf.h"
#include "support/report.h"
#include "support/xml_text.h"
#include "works/works.h"

using namespace xercesc;

namespace tb::xdom::works {
namespace {

constexpr int32_t kLocAddNamespaces = 3550;
constexpr int32_t kLocVisibleNamespaces = 3551;
constexpr int32_t kLocVisibleWalk = 3552;

// The name under which the default namespace is kept in the scope and result lists.
constexpr std::u16string_view kDefaultName = u"xmlns";

// Whether a text equals a URI that may be none; none and "" are the same (no namespace).
bool equals_uri(const XMLCh *value, const std::u16string &uri) { return view(value) == uri; }

bool is_declaration(const DOMNode *attr) {
    std::u16string_view prefix = view(attr->getPrefix());
    if (prefix == u"xmlns" && same(attr->getNamespaceURI(), XMLUni::fgXMLNSURIName)) return true;
    return local_name(attr) == u"xmlns";
}

// ---- AddNamespaces ----

struct MoveRequest {
    std::u16string newURI;
    std::u16string oldURI; // empty: no old namespace
    bool leaveDeclarations;
};

// Moves one element into the new namespace; gives the element as it is after the move
// (a renaming may replace it in its place).
DOMElement *move_one(DOMElement *element, const MoveRequest &r) {
    const XMLCh *ns = element->getNamespaceURI();
    const bool moved = !ns || !*ns || (!r.oldURI.empty() && r.oldURI == ns);
    if (moved) {
        std::u16string local(local_name(element));
        DOMNode *renamed = mutate::rename_node(element, r.newURI.c_str(), local.c_str());
        if (renamed && renamed->getNodeType() == DOMNode::ELEMENT_NODE) element = static_cast<DOMElement *>(renamed);
    }
    // A moved element's own declaration of the default namespace names the namespace of
    // its name (which has no prefix now): it moves with the name, whatever the third
    // argument says of the other declarations, so that the two never disagree.
    if (DOMAttr *own = moved ? element->getAttributeNodeNS(XMLUni::fgXMLNSURIName, u"xmlns") : nullptr;
        own && !equals_uri(own->getValue(), r.newURI))
        mutate::set_attr_value(own, r.newURI.c_str());
    if (!r.leaveDeclarations) {
        // The attribute map changes under the loop only in values, never in length.
        DOMNamedNodeMap *attrs = element->getAttributes();
        for (XMLSize_t i = 0; attrs && i < attrs->getLength(); ++i) {
            auto *attr = static_cast<DOMAttr *>(attrs->item(i));
            if (is_declaration(attr) && equals_uri(attr->getValue(), r.oldURI))
                mutate::set_attr_value(attr, r.newURI.c_str());
        }
    }
    return element;
}

// The first element among the node and its following siblings, or none.
DOMNode *element_from(DOMNode *n) {
    while (n && n->getNodeType() != DOMNode::ELEMENT_NODE) n = n->getNextSibling();
    return n;
}

// Whether the element's name moves into the new namespace.
bool moves(const DOMElement *element, const MoveRequest &r) {
    const XMLCh *ns = element->getNamespaceURI();
    return !ns || !*ns || (!r.oldURI.empty() && r.oldURI == ns);
}

// The value a declaration holds after the move.
std::u16string_view value_after(const DOMAttr *d, const MoveRequest &r) {
    if (!r.leaveDeclarations && equals_uri(d->getValue(), r.oldURI)) return r.newURI;
    return view(d->getValue());
}

// The move would leave the element disagreeing with its own declarations (one binding the
// prefix of one of its names to another namespace: an attribute's prefix whose declaration
// the move rewrites), which no writer can write: refused before the first change, as the
// mutation layer refuses each change that would.
void check_after_move(const DOMElement *element, const MoveRequest &r) {
    const bool moved = moves(element, r);
    const std::u16string_view ns = moved ? std::u16string_view(r.newURI) : view(element->getNamespaceURI());
    const std::u16string_view own = moved ? std::u16string_view() : view(element->getPrefix());
    const DOMNamedNodeMap *attrs = element->getAttributes();
    for (XMLSize_t i = 0, n = attrs ? attrs->getLength() : 0; i < n; ++i) {
        const auto *d = static_cast<const DOMAttr *>(attrs->item(i));
        if (!is_declaration(d)) continue;
        const std::u16string_view declared =
            view(d->getPrefix()).empty() ? std::u16string_view() : view(d->getLocalName());
        // A moved element's own default declaration moves with it (move_one).
        const std::u16string_view value = moved && declared.empty() ? std::u16string_view(r.newURI) : value_after(d, r);
        bool agrees = declared != own || value == ns;
        for (XMLSize_t k = 0; agrees && !declared.empty() && k < n; ++k) {
            const DOMNode *a = attrs->item(k);
            if (!is_declaration(a) && view(a->getPrefix()) == declared) agrees = view(a->getNamespaceURI()) == value;
        }
        if (!agrees)
            throw names::Refused{"the element " + platform::utf16_to_utf8(view(element->getNodeName())) +
                                 ", moved into " + platform::utf16_to_utf8(r.newURI) + ", would keep " +
                                 platform::utf16_to_utf8(view(d->getName())) + "=\"" +
                                 platform::utf16_to_utf8(value) +
                                 "\", another namespace than its own name's or its attributes'"};
    }
}

// Visits the element and, below it, every element in document order (`step` gives the
// element as it is after its step): a loop over child, sibling and parent links, so no
// depth deepens the stack.
template <class Step> void each_element(DOMElement *element, Step step) {
    DOMNode *const root = step(element);
    DOMNode *n = root;
    for (;;) {
        if (DOMNode *child = element_from(n->getFirstChild())) {
            n = step(static_cast<DOMElement *>(child));
            continue;
        }
        for (;;) {
            if (n == root) return;
            if (DOMNode *sibling = element_from(n->getNextSibling())) {
                n = step(static_cast<DOMElement *>(sibling));
                break;
            }
            n = n->getParentNode();
        }
    }
}

// Moves the element and every element below it into the new namespace, once the result is
// judged whole: each element's name and declarations change in two steps, between which
// they may disagree.
void move_element(DOMElement *element, const MoveRequest &r) {
    each_element(element, [&](DOMElement *e) {
        check_after_move(e, r);
        return e;
    });
    const mutate::OwnDeclarationsLater later;
    each_element(element, [&](DOMElement *e) { return move_one(e, r); });
}

// ---- CalculateInheritedVisibleNamespaces ----

struct Visible {
    std::vector<std::u16string> scope;
    std::vector<std::u16string> found;

    bool in_scope(std::u16string_view name) const {
        for (const std::u16string &s : scope)
            if (s == name) return true;
        return false;
    }
    // A name used here: taken into the scope, and into the results when it was not in it.
    void use(std::u16string_view name) {
        if (in_scope(name)) return;
        scope.emplace_back(name);
        found.emplace_back(name);
    }
};

// The element's own declarations and names; false for an element left out, whose
// subtree is not looked at.
bool visit_one(const DOMElement *element, Visible &v) {
    if (get_xfdl_flags(element) & XFDL_NO_TRANSMIT_FLAG) return false;
    const DOMNamedNodeMap *attrs = element->getAttributes();
    const XMLSize_t n = attrs ? attrs->getLength() : 0;
    for (XMLSize_t i = 0; i < n; ++i) {
        const DOMNode *attr = attrs->item(i);
        if (is_declaration(attr) && !(get_xfdl_flags(attr) & XFDL_NO_TRANSMIT_FLAG) &&
            !v.in_scope(local_name(attr)))
            v.scope.emplace_back(local_name(attr));
    }
    // Every prefixed attribute counts, marked or not, declarations included.
    for (XMLSize_t i = 0; i < n; ++i) {
        const XMLCh *prefix = attrs->item(i)->getPrefix();
        if (prefix && *prefix) v.use(view(prefix));
    }
    const XMLCh *prefix = element->getPrefix();
    const XMLCh *ns = element->getNamespaceURI();
    if (prefix && *prefix) v.use(view(prefix));
    else if (ns && *ns) v.use(kDefaultName);
    return true;
}

// The element and the elements below it in document order; what an element takes into
// the scope lasts until its subtree is done. An explicit stack of the elements on the way
// down keeps the walk off the call stack.
void visit(const DOMElement *element, Visible &v) {
    struct Frame {
        const DOMNode *next; // the next child to look at
        size_t scopeBefore;  // the scope to go back to when the element is done
    };
    if (!visit_one(element, v)) return;
    std::vector<Frame> stack{{element->getFirstChild(), v.scope.size()}};
    while (!stack.empty()) {
        const DOMNode *c = stack.back().next;
        while (c && c->getNodeType() != DOMNode::ELEMENT_NODE) c = c->getNextSibling();
        if (!c) {
            const size_t before = stack.back().scopeBefore;
            stack.pop_back();
            // The element itself keeps its own scope for its caller.
            if (!stack.empty()) v.scope.resize(before);
            continue;
        }
        stack.back().next = c->getNextSibling();
        const size_t before = v.scope.size();
        if (visit_one(static_cast<const DOMElement *>(c), v)) stack.push_back({c->getFirstChild(), before});
        else v.scope.resize(before);
    }
}

VQSObject empty_value(int32_t location) {
    VQSObject v = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0);
    if (!v) XDOM_CALL(location, -1);
    return v;
}

} // namespace

// The registry has checked the count (1 to 3).
TBStatus add_namespaces(const Call &call) {
    MoveRequest r{{}, {}, true};
    bool isNull = true;
    if (arg_string(call, 0, &r.newURI, &isNull, kLocAddNamespaces) != 0) {
        XDOM_CALL(kLocAddNamespaces, -1);
        return -1;
    }
    TBStatus st = 0;
    if (call.count >= 2) st = arg_string(call, 1, &r.oldURI, nullptr, kLocAddNamespaces);
    if (st == 0 && call.count >= 3) st = arg_boolean(call, 2, &r.leaveDeclarations, kLocAddNamespaces);
    if (st != 0) return st;
    DOMElement *root = call.root();
    if (!root) return 0;
    return guarded(kLocAddNamespaces, [&]() -> TBStatus {
        move_element(root, r);
        return 0;
    });
}

// The registry has checked the count (exactly 1).
TBStatus calculate_inherited_visible_namespaces(const Call &call) {
    DOMNode *start = nullptr;
    if (arg_node(call, 0, &start, kLocVisibleNamespaces) != 0) return -1;
    if (!start) {
        XDOM_INVALID(kLocVisibleNamespaces);
        return -1;
    }
    Visible v;
    std::vector<std::u16string> uris;
    std::vector<bool> resolved;
    TBStatus st = guarded(kLocVisibleWalk, [&]() -> TBStatus {
        if (start->getNodeType() == DOMNode::ELEMENT_NODE) visit(static_cast<DOMElement *>(start), v);
        else
            for (const DOMNode *c = start->getFirstChild(); c; c = c->getNextSibling())
                if (c->getNodeType() == DOMNode::ELEMENT_NODE) {
                    const size_t before = v.scope.size();
                    visit(static_cast<const DOMElement *>(c), v);
                    v.scope.resize(before);
                }
        for (const std::u16string &name : v.found) {
            const XMLCh *uri = start->lookupNamespaceURI(name == kDefaultName ? nullptr : name.c_str());
            resolved.push_back(uri != nullptr);
            uris.push_back(text(uri));
        }
        return 0;
    });
    if (st != 0) return st;
    std::vector<VQSObject> values;
    for (size_t i = 0; i < uris.size(); ++i) {
        VQSObject value = resolved[i] ? make_string_value(uris[i].c_str(), kLocVisibleNamespaces)
                                      : empty_value(kLocVisibleNamespaces);
        if (!value) {
            for (VQSObject made : values) nodes::release(made);
            return -1;
        }
        values.push_back(value);
    }
    return give_results(call, std::move(values), kLocVisibleNamespaces);
}

} // namespace tb::xdom::works
