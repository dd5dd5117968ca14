// The mutation facade: every change of a Xerces-C tree, with its mutation events.
#define XDOM_SOURCE "xdom/events/mutation"
#include "events/mutation.h"

#include <xercesc/util/XMLChar.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include <xercesc/dom/impl/DOMAttrMapImpl.hpp>
#include <xercesc/dom/impl/DOMCasts.hpp>
#include <xercesc/dom/impl/DOMDocumentImpl.hpp>
#include <xercesc/dom/impl/DOMElementImpl.hpp>
#include <xercesc/dom/impl/DOMNodeImpl.hpp>
#include <xercesc/dom/impl/DOMNodeVector.hpp>
#include <xercesc/dom/impl/DOMParentNode.hpp>
#include <xercesc/dom/impl/DOMRangeImpl.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "bridge/wrapper_links.h"
#include "events/hub.h"
#include "forms/name_rule.h"
#include "nodes/node_table.h"
#include "platform/utf.h"
#include "platform/xml_chars.h"
#include "support/char_rule.h"
#include "support/element_pool.h"
#include "support/namespace_rule.h"
#include "support/node_links.h"
#include "support/xml_text.h"

using namespace xercesc;

namespace tb::xdom::mutate {
namespace {

namespace mt = mutation_type;

// Counts the changes of any tree's shape (insertions, removals, renamings) made here, in
// every document: a caller that took a node's ancestors can tell whether they may have
// changed since.
std::atomic<uint64_t> g_shapeChanges{0};
void shape_changed() { g_shapeChanges.fetch_add(1, std::memory_order_relaxed); }
uint64_t shape_changes() { return g_shapeChanges.load(std::memory_order_relaxed); }


[[noreturn]] void fail(DOMException::ExceptionCode code) {
    throw DOMException(static_cast<short>(code), 0, XMLPlatformUtils::fgMemoryManager);
}

// The hub that hears this type, or none (then nothing needs to be raised).
EventHub *listening(const DOMNode *node, const char16_t *type) {
    EventHub *hub = EventHub::of(node, false);
    return hub && hub->listens(type) ? hub : nullptr;
}

// Dispatches a mutation event through a hub that hears its type.
void raise_through(EventHub *hub, DOMNode *target, const char16_t *type, bool bubbles, DOMNode *related = nullptr,
                   const std::u16string &prev = {}, const std::u16string &now = {},
                   const std::u16string &attrName = {}, uint16_t change = 0) {
    Event e;
    e.type = type;
    e.bubbles = bubbles;
    e.relatedNode = related;
    e.prevValue = prev;
    e.newValue = now;
    e.attrName = attrName;
    e.attrChange = change;
    hub->dispatch(target, e);
}

void raise(DOMNode *target, const char16_t *type, bool bubbles, DOMNode *related = nullptr,
           const std::u16string &prev = {}, const std::u16string &now = {}, const std::u16string &attrName = {},
           uint16_t change = 0) {
    if (EventHub *hub = listening(target, type))
        raise_through(hub, target, type, bubbles, related, prev, now, attrName, change);
}

void raise_subtree_modified(DOMNode *target) { raise(target, mt::SubtreeModified, true); }

// The node and its descendants in document order (not attributes).
std::vector<DOMNode *> subtree(DOMNode *node) {
    std::vector<DOMNode *> out;
    std::vector<DOMNode *> stack{node};
    while (!stack.empty()) {
        DOMNode *n = stack.back();
        stack.pop_back();
        out.push_back(n);
        // The children go on the stack last first, so that the first comes off first.
        for (DOMNode *c = n->getLastChild(); c; c = c->getPreviousSibling()) stack.push_back(c);
    }
    return out;
}

void raise_on_subtree(DOMNode *node, const char16_t *type) {
    EventHub *hub = listening(node, type);
    if (!hub) return;
    // A leaf (a new text, a new option without children) is the whole subtree: its one
    // event goes through the hub just found.
    if (!node->getFirstChild()) {
        raise_through(hub, node, type, false);
        return;
    }
    // Every node of the subtree shares the document, and so the hub just found: the hub is
    // asked again before each node only whether the type is still heard (a listener may
    // have withdrawn the last one). Each node's event is a fresh copy of one made for the
    // walk, assigned into the same event so that its texts reuse their room.
    Event fresh;
    fresh.type = type;
    Event e;
    for (DOMNode *n : subtree(node)) {
        if (!hub->listens(type)) continue;
        e = fresh;
        hub->dispatch(n, e);
    }
}

bool link_unheard(DOMNode *parent, DOMNode *child, DOMNode *ref, NodeTable *table = nullptr);

// Deeper than this below the document element, a document's release is preceded by
// flattening (flatten_for_release).
constexpr uint32_t kShallowEnough = 256;

// How many levels the subtree of `top` reaches below it, by a loop over child, sibling and
// parent links read from the link records of each node's kind (asked once a node; a text
// or a comment has no children). The walk stops once it is past `deepEnough` levels or
// has seen `mostNodes` nodes; the answer is then past `deepEnough`.
uint32_t levels_below(DOMNode *top, uint32_t deepEnough, size_t mostNodes = SIZE_MAX) {
    uint32_t depth = 0, deepest = 0;
    size_t seen = 0;
    DOMNode *n = top;
    short type = top->getNodeType();
    while (deepest <= deepEnough) {
        if (++seen > mostNodes) return deepEnough + 1;
        if (type != DOMNode::TEXT_NODE && type != DOMNode::COMMENT_NODE)
            if (DOMNode *c = links::first_child(n, type)) {
                n = c;
                type = c->getNodeType();
                deepest = std::max(deepest, ++depth);
                continue;
            }
        DOMNode *next = nullptr;
        while (n != top && !(next = links::next_sibling(n, type))) {
            n = links::parent(n, type);
            type = n->getNodeType();
            --depth;
        }
        if (n == top) break;
        n = next;
        type = n->getNodeType();
    }
    return deepest;
}

// The level of a child put under `parent` (the document element is level 0), counted as
// if the root of the parent's tree were the document element when the parent is in no
// document tree (`attached` then false); past kShallowEnough, the count stops.
uint32_t child_level(DOMNode *parent, bool &attached) {
    attached = true;
    short type = parent->getNodeType();
    if (type == DOMNode::DOCUMENT_NODE) return 0;
    uint32_t level = 1;
    for (DOMNode *n = parent; level <= kShallowEnough; ++level) {
        DOMNode *up = links::parent(n, type);
        if (!up) {
            attached = false;
            break;
        }
        type = up->getNodeType();
        if (type == DOMNode::DOCUMENT_NODE) break;
        n = up;
    }
    return level;
}

// After a change of children made here, found to be followed (facts_to_follow): what the
// document's table knows follows it.
void follow_change(NodeTable::TreeFacts &facts, const DOMDocument *doc) { facts.changes = tree_changes(doc); }

// The same after `child` was put under `parent`: its subtree reaches levels_below(child)
// below the child's own level (a subtree of more than a few hundred nodes is not measured,
// and counts as too deep). A child put into a tree apart from the document's changes
// nothing known of the document's tree: its subtree is measured when it is put in.
void follow_insertion(NodeTable::TreeFacts *facts, const DOMDocument *doc, DOMNode *parent, DOMNode *child) {
    if (!facts) return;
    constexpr size_t kMostNodes = 512;
    uint32_t level = 0;
    bool attached = true;
    if (parent == facts->lastParent) {
        level = facts->lastParentLevel + 1;
    } else {
        level = child_level(parent, attached);
        if (attached && parent->getNodeType() != DOMNode::DOCUMENT_NODE) {
            facts->lastParent = parent;
            facts->lastParentLevel = level - 1;
        }
    }
    if (attached) {
        // A text or a comment has nothing below it.
        const short kind = child->getNodeType();
        const bool leaf = kind == DOMNode::TEXT_NODE || kind == DOMNode::COMMENT_NODE;
        const uint32_t reached = level > kShallowEnough || leaf
                                     ? level
                                     : level + levels_below(child, kShallowEnough - level, kMostNodes);
        facts->levels = std::max(facts->levels, reached);
    }
    follow_change(*facts, doc);
}

// Whether the node is part of its document's tree.
bool in_document(const DOMNode *node) {
    const DOMNode *n = node;
    while (n) {
        if (n->getNodeType() == DOMNode::DOCUMENT_NODE) return true;
        n = n->getNodeType() == DOMNode::ATTRIBUTE_NODE ? static_cast<const DOMAttr *>(n)->getOwnerElement()
                                                         : links::parent(n);
    }
    return false;
}

const DOMDocument *document_of(const DOMNode *n) {
    return n->getNodeType() == DOMNode::DOCUMENT_NODE ? static_cast<const DOMDocument *>(n) : n->getOwnerDocument();
}

// Whether a parent of this kind may hold a child of that kind.
bool kid_ok(const DOMNode *parent, const DOMNode *child) {
    auto c = child->getNodeType();
    switch (parent->getNodeType()) {
    case DOMNode::DOCUMENT_NODE:
        // One element and one document type, which may move within the document.
        if (c == DOMNode::ELEMENT_NODE) {
            const DOMElement *root = static_cast<const DOMDocument *>(parent)->getDocumentElement();
            return !root || root == child;
        }
        if (c == DOMNode::DOCUMENT_TYPE_NODE) {
            const DOMDocumentType *dt = static_cast<const DOMDocument *>(parent)->getDoctype();
            return !dt || dt == child;
        }
        // Layout white space between top-level nodes, as Xerces-C allows it.
        if (c == DOMNode::TEXT_NODE) {
            const XMLCh *text = child->getNodeValue();
            return text && xercesc::XMLChar1_0::isAllSpaces(text, xercesc::XMLString::stringLen(text));
        }
        return c == DOMNode::PROCESSING_INSTRUCTION_NODE || c == DOMNode::COMMENT_NODE;
    case DOMNode::ELEMENT_NODE:
    case DOMNode::DOCUMENT_FRAGMENT_NODE:
    case DOMNode::ENTITY_REFERENCE_NODE:
    case DOMNode::ENTITY_NODE:
        return c == DOMNode::ELEMENT_NODE || c == DOMNode::TEXT_NODE || c == DOMNode::CDATA_SECTION_NODE ||
               c == DOMNode::COMMENT_NODE || c == DOMNode::PROCESSING_INSTRUCTION_NODE ||
               c == DOMNode::ENTITY_REFERENCE_NODE;
    case DOMNode::ATTRIBUTE_NODE:
        return c == DOMNode::TEXT_NODE || c == DOMNode::ENTITY_REFERENCE_NODE;
    default:
        return false;
    }
}

// The checks of an insertion, made before anything changes (so that a refused insertion
// leaves the child where it was, with no event raised).
void check_insertion(DOMNode *parent, DOMNode *child, DOMNode *ref) {
    if (!parent || !child) fail(DOMException::NOT_FOUND_ERR);
    if (ref && links::parent(ref) != parent) fail(DOMException::NOT_FOUND_ERR);
    // A read-only parent (an entity reference's content) would refuse only once the child
    // had left its old place.
    if (links::impl(parent)->isReadOnly()) fail(DOMException::NO_MODIFICATION_ALLOWED_ERR);
    // Only a node with children can be an ancestor of another: a leaf (a new option, a
    // text) is refused only as its own parent, without the walk up.
    if (child->hasChildNodes()) {
        for (const DOMNode *a = parent; a; a = links::parent(a))
            if (a == child) fail(DOMException::HIERARCHY_REQUEST_ERR);
    } else if (parent == child) {
        fail(DOMException::HIERARCHY_REQUEST_ERR);
    }
    if (child->getNodeType() == DOMNode::DOCUMENT_FRAGMENT_NODE) {
        for (DOMNode *c = child->getFirstChild(); c; c = c->getNextSibling())
            if (!kid_ok(parent, c)) fail(DOMException::HIERARCHY_REQUEST_ERR);
    } else if (!kid_ok(parent, child)) {
        fail(DOMException::HIERARCHY_REQUEST_ERR);
    }
    if (child->getNodeType() != DOMNode::DOCUMENT_TYPE_NODE || child->getOwnerDocument())
        if (document_of(parent) != child->getOwnerDocument()) fail(DOMException::WRONG_DOCUMENT_ERR);
}

std::u16string attr_value(const DOMAttr *a) { return a ? text(a->getValue()) : std::u16string(); }

const XMLCh *local_part(const XMLCh *qualifiedName) {
    if (!qualifiedName) return qualifiedName;
    for (const XMLCh *p = qualifiedName; *p; ++p)
        if (*p == u':') return p + 1;
    return qualifiedName;
}

// The reserved names of XML with namespaces (support/namespace_rule.h) for a new name of an
// element or attribute: refused with the DOM's code for a name against namespaces. A name
// of DOM Level 1 (`plain`: made without a namespace, and given none) is written as it
// stands, so an element of one is judged by the prefix its text gives; an attribute of
// one that declares a namespace by its name is judged with its value (check_declaration).
// Answers the kind of the namespace (ns_rule::kind_of), judged once for the checks after it.
ns_rule::Kind check_reserved_name(bool attribute, bool plain, const XMLCh *namespaceURI, const XMLCh *qualifiedName) {
    // Every name a program gives passes here: the name is read once, up to its first colon,
    // and each text compared with the reserved words up to its first difference.
    const XMLCh *q = qualifiedName ? qualifiedName : u"";
    const XMLCh *colon = q;
    while (*colon && *colon != u':') ++colon;
    const ns_rule::Kind prefix =
        *colon ? ns_rule::kind_of(std::u16string_view(q, static_cast<size_t>(colon - q)), false) : ns_rule::Kind::kEmpty;
    if (plain) {
        // Read back, such an element would be in the namespace its prefix reserves.
        if (!attribute && (prefix == ns_rule::Kind::kXmlns || prefix == ns_rule::Kind::kXml))
            fail(DOMException::NAMESPACE_ERR);
        return ns_rule::Kind::kEmpty;
    }
    const ns_rule::Kind ns = ns_rule::kind_of(namespaceURI, true);
    // An attribute is in the namespace of the declarations exactly when it declares one.
    if (attribute &&
        (prefix == ns_rule::Kind::kXmlns || (!*colon && ns_rule::kind_of(q, false) == ns_rule::Kind::kXmlns)) !=
            (ns == ns_rule::Kind::kXmlns))
        fail(DOMException::NAMESPACE_ERR);
    if (ns_rule::name_fault(attribute, prefix, ns)) fail(DOMException::NAMESPACE_ERR);
    return ns;
}

// The checks of a new name for an element or attribute, made before anything changes.
// Xerces-C's renaming writes the new name into the node before it judges it (and takes an
// attribute off its element first), so a name it refuses would be left half given; these
// are its refusals, with the same codes, and those of the DOM and of XML's names that it
// leaves out: a name that is no XML name, an element with the prefix "xmlns" or in the
// namespace of the declarations, an attribute in that namespace that declares nothing, and
// the reserved names of XML with namespaces (check_reserved_name).
void check_new_name(DOMNode *node, const XMLCh *namespaceURI, const XMLCh *qualifiedName) {
    auto *doc = static_cast<DOMDocumentImpl *>(node->getOwnerDocument());
    const bool attribute = node->getNodeType() == DOMNode::ATTRIBUTE_NODE;
    if (!qualifiedName || !*qualifiedName) fail(DOMException::NAMESPACE_ERR);
    const bool hasNamespace = namespaceURI && *namespaceURI;
    // A node made without a namespace (DOM Level 1) renamed without one keeps a plain name.
    if (!hasNamespace && !node->getLocalName()) {
        if (!doc->isXMLName(qualifiedName)) fail(DOMException::INVALID_CHARACTER_ERR);
        check_reserved_name(attribute, true, namespaceURI, qualifiedName);
        return;
    }
    const std::u16string_view q(qualifiedName);
    const int colon = DOMDocumentImpl::indexofQualifiedName(qualifiedName);
    if (colon < 0) fail(DOMException::NAMESPACE_ERR);
    std::u16string prefix;
    if (colon > 0) {
        prefix.assign(q.substr(0, static_cast<size_t>(colon)));
        const std::u16string local(q.substr(static_cast<size_t>(colon) + 1));
        if (!doc->isXMLName(prefix.c_str()) || !doc->isXMLName(local.c_str())) fail(DOMException::NAMESPACE_ERR);
    } else if (!doc->isXMLName(qualifiedName)) {
        fail(DOMException::INVALID_CHARACTER_ERR);
    }
    const std::u16string_view ns = hasNamespace ? std::u16string_view(namespaceURI) : std::u16string_view();
    const std::u16string_view xmlUri(XMLUni::fgXMLURIName), xmlnsUri(XMLUni::fgXMLNSURIName);
    if (colon > 0 && !hasNamespace) fail(DOMException::NAMESPACE_ERR);
    if (prefix == u"xml" && ns != xmlUri) fail(DOMException::NAMESPACE_ERR);
    if (attribute) {
        const bool declares = prefix == u"xmlns" || (colon == 0 && q == u"xmlns");
        if (declares != (ns == xmlnsUri)) fail(DOMException::NAMESPACE_ERR);
    } else if (prefix == u"xmlns" || ns == xmlnsUri) {
        fail(DOMException::NAMESPACE_ERR);
    }
    check_reserved_name(attribute, false, namespaceURI, qualifiedName);
}

// ---- an element's name and its own declarations ----
// The writer declares each element's namespace and each prefixed attribute's where their
// prefix is not in scope, and refuses an element whose own declaration binds the prefix
// of its name (or the default namespace, for a name without one) to another namespace, and
// an attribute whose prefix the element declares for another namespace: no start tag can
// say both. Such a pair is refused where it enters, whichever half comes second, so every
// tree a change leaves is written. Each check reads the one element's attributes at most.

thread_local int t_ownDeclarationsLater = 0;

bool same_uri(const XMLCh *a, const XMLCh *b) { return view(a) == view(b); }

// The prefix the attribute declares ("" for the default namespace), by its namespace or,
// for one of DOM Level 1, by its name; false for an attribute that declares nothing.
bool declared_prefix(const DOMAttr *a, std::u16string_view *prefix) {
    const std::u16string_view name = view(a->getName());
    if (name == u"xmlns") {
        *prefix = {};
        return true;
    }
    if (name.substr(0, 6) != u"xmlns:") return false;
    if (a->getLocalName() && ns_rule::kind_of(a->getNamespaceURI(), true) != ns_rule::Kind::kXmlns) return false;
    *prefix = name.substr(6);
    return true;
}

// The prefix of the node's name ("" for none); false for a name of DOM Level 1 that holds a
// colon, which is written as it stands and judged by no declaration.
bool name_prefix(const DOMNode *n, const XMLCh *qualifiedName, bool plain, std::u16string_view *prefix) {
    const std::u16string_view q = view(qualifiedName);
    const size_t colon = q.find(u':');
    if (plain) {
        if (colon != std::u16string_view::npos) return false;
        *prefix = {};
        return true;
    }
    (void)n;
    *prefix = colon == std::u16string_view::npos ? std::u16string_view() : q.substr(0, colon);
    return true;
}

std::string declaration_words(std::u16string_view prefix) {
    return prefix.empty() ? std::string("xmlns") : "xmlns:" + platform::utf16_to_utf8(std::u16string(prefix));
}

// The element's own declaration of `prefix` ("": the default namespace), or none.
const DOMAttr *own_declaration(const DOMElement *element, std::u16string_view prefix) {
    const std::u16string name = prefix.empty() ? std::u16string(u"xmlns") : u"xmlns:" + std::u16string(prefix);
    return element->getAttributeNode(name.c_str());
}

// A declaration of `prefix` with `value` coming onto `element` (in place of `self`, or as
// `self` renamed): it must bind the namespace of the element's name where it declares the
// name's prefix, and that of each attribute of the element with the prefix it declares.
void check_declaration_agrees(const DOMElement *element, std::u16string_view prefix, const XMLCh *value,
                              const DOMNode *self) {
    if (t_ownDeclarationsLater) return;
    std::u16string_view own;
    if (name_prefix(element, element->getNodeName(), !element->getLocalName(), &own) && own == prefix &&
        !same_uri(element->getNamespaceURI(), value))
        throw names::Refused{"the declaration " + declaration_words(prefix) + "=\"" +
                             platform::utf16_to_utf8(value ? value : u"") + "\" of " + chars::node_words(element) +
                             (prefix.empty() ? ": it declares the default namespace, that of the element's own name, for another namespace"
                                             : ": it declares the prefix of the element's own name for another namespace")};
    if (prefix.empty() || prefix == u"xml") return;
    const DOMNamedNodeMap *attrs = element->getAttributes();
    for (XMLSize_t i = 0, n = attrs ? attrs->getLength() : 0; i < n; ++i) {
        const auto *a = static_cast<const DOMAttr *>(attrs->item(i));
        std::u16string_view ignored;
        if (a == self || !a->getLocalName() || declared_prefix(a, &ignored) || view(a->getPrefix()) != prefix) continue;
        if (!same_uri(a->getNamespaceURI(), value))
            throw names::Refused{"the declaration " + declaration_words(prefix) + "=\"" +
                                 platform::utf16_to_utf8(value ? value : u"") + "\" of " +
                                 chars::node_words(element) + ": its attribute " +
                                 platform::utf16_to_utf8(a->getName()) + " has that prefix in another namespace"};
    }
}

// An attribute of `namespaceURI` named `qualifiedName` coming onto `element`: its prefix,
// where the element declares it, is declared for its namespace. A declaration, and the
// prefix xml, which no declaration binds elsewhere, are judged by their own rules.
void check_attribute_agrees(const DOMElement *element, const XMLCh *namespaceURI, const XMLCh *qualifiedName) {
    if (t_ownDeclarationsLater || !element || !namespaceURI || !*namespaceURI) return;
    std::u16string_view prefix;
    if (!name_prefix(nullptr, qualifiedName, false, &prefix) || prefix.empty() || prefix == u"xml" ||
        prefix == u"xmlns")
        return;
    const DOMAttr *d = own_declaration(element, prefix);
    if (!d || same_uri(d->getValue(), namespaceURI)) return;
    throw names::Refused{"the attribute " + platform::utf16_to_utf8(qualifiedName) + " of " +
                         chars::node_words(element) + ": its prefix is declared on the element for another namespace (" +
                         platform::utf16_to_utf8(d->getValue()) + ")"};
}

// `element` renamed to `qualifiedName` of `namespaceURI`: the element's own declaration of
// the new name's prefix, where it has one, binds the new namespace.
void check_element_agrees(const DOMElement *element, const XMLCh *namespaceURI, const XMLCh *qualifiedName) {
    if (t_ownDeclarationsLater) return;
    const bool plain = (!namespaceURI || !*namespaceURI) && !element->getLocalName();
    std::u16string_view prefix;
    if (!name_prefix(element, qualifiedName, plain, &prefix)) return;
    const DOMAttr *d = own_declaration(element, prefix);
    if (!d || same_uri(d->getValue(), namespaceURI)) return;
    throw names::Refused{chars::node_words(element) + " renamed " + platform::utf16_to_utf8(qualifiedName) +
                         ": the element declares " + declaration_words(prefix) + "=\"" +
                         platform::utf16_to_utf8(d->getValue()) + "\" on itself, another namespace than its new name's"};
}

// The rule of the reserved namespaces for the attribute named `name` (its qualified name)
// of namespace `namespaceURI` that is to stand on `element` with `value`: a declaration
// (by its namespace, or, for an attribute of DOM Level 1, which is written by its name, by
// its name) that binds a reserved prefix or namespace is refused with names::Refused. An
// attribute on no element declares nothing yet: it is judged when it comes onto one. An
// empty value, which a new attribute holds until its value is set, is judged only for the
// prefix xmlns, which no value makes right; a prefix left declared for no namespace is
// refused by the writer, with its text. `ns` is the kind of the namespace (ns_rule::kind_of),
// judged once by the caller's check of the name where it has one.
void check_declaration(const DOMElement *element, ns_rule::Kind ns, const XMLCh *name, const XMLCh *value,
                       const DOMNode *self = nullptr) {
    if (!element || !name) return;
    // Every attribute set passes here: most are told from a declaration by their first
    // character or their namespace's.
    const bool declaration = ns == ns_rule::Kind::kEmpty ? ns_rule::declares(name) : ns == ns_rule::Kind::kXmlns;
    if (!declaration) return;
    // "xmlns" or "xmlns:p": the declared prefix follows the sixth character.
    const bool prefixed = name[0] == u'x' && name[1] == u'm' && name[2] == u'l' && name[3] == u'n' &&
                          name[4] == u's' && name[5] == u':';
    check_declaration_agrees(element, prefixed ? std::u16string_view(name + 6) : std::u16string_view(), value, self);
    const ns_rule::Kind declared = prefixed ? ns_rule::kind_of(name + 6, false) : ns_rule::Kind::kEmpty;
    const ns_rule::Kind uri = ns_rule::kind_of(value, true);
    if (uri == ns_rule::Kind::kEmpty && declared != ns_rule::Kind::kXmlns) return;
    if (const char *fault = ns_rule::declaration_fault(prefixed, declared, uri))
        throw names::Refused{"the declaration " + platform::utf16_to_utf8(name) + "=\"" +
                             platform::utf16_to_utf8(value ? value : u"") + "\" of " + chars::node_words(element) +
                             ": " + fault};
}
void check_declaration(const DOMElement *element, const XMLCh *namespaceURI, const XMLCh *name, const XMLCh *value,
                       const DOMNode *self = nullptr) {
    if (element && name) check_declaration(element, ns_rule::kind_of(namespaceURI, true), name, value, self);
}
void check_declaration(const DOMAttr *attr, const XMLCh *value) {
    if (attr) check_declaration(attr->getOwnerElement(), attr->getNamespaceURI(), attr->getName(), value, attr);
}

// Whether the attribute is a namespace declaration by its namespace, or (made without
// one, DOM Level 1) by its name: "xmlns" or "xmlns:" and a prefix.
bool declares_namespace(const DOMAttr *attr) {
    if (ns_rule::kind_of(attr->getNamespaceURI(), true) == ns_rule::Kind::kXmlns) return true;
    const std::u16string_view name = view(attr->getName());
    return name.substr(0, 5) == u"xmlns" && (name.size() == 5 || name[5] == u':');
}

void raise_attr(DOMElement *element, DOMAttr *attr, const std::u16string &prev, const std::u16string &now,
                uint16_t change) {
    // An attribute named "sid" (in any namespace) may name the element among its parent's
    // children; any other leaves every name as it was.
    const bool sid = !attr || std::u16string_view(local_part(attr->getName())) == u"sid";
    if (sid || declares_namespace(attr)) {
        note_naming_change(element, sid ? links::parent(element) : nullptr, element);
    } else if (NodeTable *t = NodeTable::of(element, false)) {
        // Neither a name nor a namespace: the names judged before stand judged.
        t->changed();
        t->elements_changed_naming_nothing();
    }
    // A sid that comes or goes changes the XFDL types of the element and everything below.
    const bool types = change != kModification && attr && sid;
    if (types) forget_xfdl_types(element, false);
    if (NodeTable *t = NodeTable::of(element, false))
        t->note_layout_change(element, types ? NodeTable::kLayoutSubtree : NodeTable::kLayoutChildren);
    raise(element, mt::AttrModified, true, attr, prev, now, attr ? text(attr->getName()) : std::u16string(), change);
    raise_subtree_modified(element);
}

// Whether a node coming into or going from `parent` may change which elements a node holds
// or what an attribute says: all but character data inside an element.
bool touches_elements(const DOMNode *parent, const DOMNode *child) {
    return !parent || parent->getNodeType() != DOMNode::ELEMENT_NODE || !child || !is_character_data(child);
}

// Whether a child coming into or going from `parent` changes no name but those of
// `parent`'s children: `parent` holds elements (an element, a document or a fragment). A
// child of an attribute is its value's text, which may be a name.
bool names_only_under(const DOMNode *parent) {
    if (!parent) return false;
    const auto type = parent->getNodeType();
    return type == DOMNode::ELEMENT_NODE || type == DOMNode::DOCUMENT_NODE || type == DOMNode::DOCUMENT_FRAGMENT_NODE;
}

// A child that came into or went from `parent`: a text node is a change of text
// (note_text_change), any other node a change of the document as touches_elements says,
// which changes the names among `parent`'s children only, where names_only_under says so.
void note_child_change(const DOMNode *parent, const DOMNode *child) {
    note_layout_change(parent, child);
    if (child && child->getNodeType() == DOMNode::TEXT_NODE && parent && parent->getNodeType() == DOMNode::ELEMENT_NODE)
        note_text_change(parent, child, true);
    else if (!touches_elements(parent, child))
        note_document_change(parent, false);
    else if (names_only_under(parent))
        note_naming_change(parent, parent, child);
    else
        note_document_change(parent, true);
}

// A child that came into `parent` (+1) or went from it (-1): an element's count of the
// children that hold text, where its document's table keeps one (NodeTable::text_count),
// follows it. Elements and layout white space, most of what comes and goes, are told by
// their type and their few units without a look-up.
void follow_text_child(const DOMNode *parent, const DOMNode *child, int delta) {
    if (!parent || parent->getNodeType() != DOMNode::ELEMENT_NODE || !holds_text_child(child)) return;
    if (NodeTable *t = NodeTable::of(parent, false); t && t->keeps_text_counts()) t->follow_text_count(parent, delta);
}

// The text of `node`, a child of `parent`, changed from `prev`: the count follows where
// the change makes the node hold text or cease to.
void follow_text_data(const DOMNode *parent, const DOMNode *node, const std::u16string &prev) {
    if (!parent || parent->getNodeType() != DOMNode::ELEMENT_NODE || node->getNodeType() != DOMNode::TEXT_NODE) return;
    NodeTable *t = NodeTable::of(parent, false);
    uint32_t count = 0;
    if (!t || !t->keeps_text_counts() || !t->text_count(parent, count)) return;
    const bool before = std::any_of(prev.begin(), prev.end(), [](char16_t c) { return !is_xml_space_unit(c); });
    const bool after = holds_text_child(node, DOMNode::TEXT_NODE);
    if (before != after) t->follow_text_count(parent, after ? 1 : -1);
}

void raise_data(DOMNode *node, const std::u16string &prev) {
    // The text of an attribute's value is character data too, inside the attribute.
    DOMNode *parent = links::parent(node);
    follow_text_data(parent, node, prev);
    note_text_change(parent, node, false);
    note_layout_change(parent, nullptr);
    raise(node, mt::CharacterDataModified, true, nullptr, prev, text(node->getNodeValue()));
    raise_subtree_modified(node);
}


// The text an attribute's children give once `gone` is out of them and `added` (a text,
// or a fragment's texts) stands before `before` (none: at the end).
std::u16string value_after(const DOMNode *attr, const DOMNode *gone, const DOMNode *added, const DOMNode *before) {
    std::u16string value;
    auto put = [&](const DOMNode *n) {
        if (n->getNodeType() != DOMNode::DOCUMENT_FRAGMENT_NODE) {
            if (const XMLCh *v = n->getNodeValue()) value += v;
            return;
        }
        for (const DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling())
            if (const XMLCh *v = c->getNodeValue()) value += v;
    };
    for (const DOMNode *c = attr->getFirstChild(); c; c = c->getNextSibling()) {
        if (added && c == before) put(added);
        if (c == gone || c == added) continue;
        if (const XMLCh *v = c->getNodeValue()) value += v;
    }
    if (added && !before) put(added);
    return value;
}

// While one lives on the thread, the children of attributes come and go unjudged: for the
// steps of a change judged whole before them (a whole text replaced, a child replaced, a
// split or a join of texts), whose values between the steps never stand.
thread_local int t_valueSteps = 0;
struct ValueSteps {
    ValueSteps() { ++t_valueSteps; }
    ~ValueSteps() { --t_valueSteps; }
    ValueSteps(const ValueSteps &) = delete;
    ValueSteps &operator=(const ValueSteps &) = delete;
};

// While one lives on the thread, a child taken out is not judged by what stands first in
// its parent: for the removals inside a move or a replacement, judged whole before them.
thread_local int t_placesJudged = 0;
struct PlacesJudged {
    PlacesJudged() { ++t_placesJudged; }
    ~PlacesJudged() { --t_placesJudged; }
    PlacesJudged(const PlacesJudged &) = delete;
    PlacesJudged &operator=(const PlacesJudged &) = delete;
};

// The rule of names for a child of an attribute coming or going (its texts are its value).
void check_value_children(const DOMNode *parent, const DOMNode *gone, const DOMNode *added, const DOMNode *before) {
    if (t_valueSteps || !parent || parent->getNodeType() != DOMNode::ATTRIBUTE_NODE) return;
    const auto *attr = static_cast<const DOMAttr *>(parent);
    const DOMElement *owner = attr->getOwnerElement();
    if (!owner) return;
    const std::u16string value = value_after(attr, gone, added, before);
    names::check_attribute(owner, attr->getNamespaceURI(), local_part(attr->getName()), value.c_str(), attr);
    check_declaration(attr, value.c_str());
}

} // namespace

DOMNode *remove_child(DOMNode *parent, DOMNode *child) {
    if (!parent || !child || links::parent(child) != parent) fail(DOMException::NOT_FOUND_ERR);
    check_value_children(parent, child, nullptr, nullptr);
    if (!t_placesJudged) names::check_first_elements(parent, nullptr, nullptr, child);
    raise(child, mt::NodeRemoved, true, parent);
    if (in_document(parent)) raise_on_subtree(child, mt::NodeRemovedFromDocument);
    // A listener may have moved the child meanwhile.
    if (links::parent(child) != parent) fail(DOMException::NOT_FOUND_ERR);
    const DOMDocument *doc = document_of(parent);
    const int before = tree_changes(doc);
    DOMNode *removed = parent->removeChild(child);
    // A removal takes no node deeper, but the levels of the nodes it took away change.
    if (NodeTable::TreeFacts *facts = facts_to_follow(doc, before)) {
        facts->lastParent = nullptr;
        follow_change(*facts, doc);
    }
    shape_changed();
    follow_text_child(parent, removed, -1);
    note_child_change(parent, removed);
    forget_xfdl_types(removed, true);
    raise_subtree_modified(parent);
    return removed;
}

void check_insert_before(DOMNode *parent, DOMNode *child, DOMNode *ref) {
    if (ref == child && child) ref = child->getNextSibling();
    check_insertion(parent, child, ref);
    names::check_insertion(parent, child, nullptr);
    names::check_first_elements(parent, child, ref, nullptr);
    check_value_children(parent, nullptr, child, ref);
}

DOMNode *insert_before(DOMNode *parent, DOMNode *child, DOMNode *ref) {
    if (ref == child && child) ref = child->getNextSibling();
    check_insert_before(parent, child, ref);
    names::clear_keep_mark(child);
    if (child->getNodeType() == DOMNode::DOCUMENT_FRAGMENT_NODE) {
        // Each child of the fragment moves on its own, with its own events; the whole was
        // judged above.
        ValueSteps judged;
        while (DOMNode *c = child->getFirstChild()) insert_before(parent, c, ref);
        return child;
    }
    if (DOMNode *old = links::parent(child)) {
        const PlacesJudged judgedMove;
        remove_child(old, child);
        if (ref && links::parent(ref) != parent) fail(DOMException::NOT_FOUND_ERR);
    }
    // The checks above are Xerces-C's own; a node that is in no tree is linked in place
    // as Xerces-C links it, without the library's checks made again through its casts.
    DOMNode *inserted = child;
    if (!link_unheard(parent, child, ref)) {
        const DOMDocument *doc = document_of(parent);
        const int before = tree_changes(doc);
        inserted = parent->insertBefore(child, ref);
        follow_insertion(facts_to_follow(doc, before), doc, parent, inserted);
    }
    shape_changed();
    follow_text_child(parent, inserted, 1);
    note_child_change(parent, inserted);
    // The XFDL types below the child follow from its new place.
    forget_xfdl_types(inserted, false);
    // Parent and child share the document, so its hub is looked up once; it lasts as
    // long as the document. Where the document lies is only asked when it is heard.
    EventHub *hub = EventHub::of(parent, false);
    if (!hub) return inserted;
    const bool heardInserted = hub->listens(mt::NodeInserted);
    const bool heardModified = hub->listens(mt::SubtreeModified);
    // The child's event path is the parent and the parent's ancestors, the parent's own
    // is its ancestors: taken once for both events, and again for the second only when
    // a listener of the first changed the shape of a tree meanwhile.
    EventPath up;
    if (heardInserted || heardModified) up.take(parent);
    const uint64_t shape = shape_changes();
    if (heardInserted) {
        Event e;
        e.type = mt::NodeInserted;
        e.bubbles = true;
        e.relatedNode = parent;
        hub->dispatch(child, e, up.all());
    }
    if (hub->listens(mt::NodeInsertedIntoDocument) && in_document(parent))
        raise_on_subtree(child, mt::NodeInsertedIntoDocument);
    if (heardModified) {
        if (shape_changes() != shape) {
            raise_through(hub, parent, mt::SubtreeModified, true);
        } else {
            Event e;
            e.type = mt::SubtreeModified;
            e.bubbles = true;
            hub->dispatch(parent, e, up.all().subspan(1));
        }
    }
    return inserted;
}

DOMNode *append_child(DOMNode *parent, DOMNode *child) { return insert_before(parent, child, nullptr); }

namespace {

// The links of Xerces-C's own insertion of a node this document made and never placed,
// without its checks (made here, or true of a new node by construction); false, with
// nothing changed, where the checked insertion has to be made instead.
bool link_unheard(DOMNode *parent, DOMNode *child, DOMNode *ref, NodeTable *table) {
    if (!parent || !child || parent->getNodeType() != DOMNode::ELEMENT_NODE) return false;
    const auto kind = child->getNodeType();
    if (kind != DOMNode::ELEMENT_NODE && kind != DOMNode::TEXT_NODE) return false;
    DOMDocument *doc = links::owner_document(parent);
    auto *docImpl = static_cast<DOMDocumentImpl *>(doc);
    const Ranges *ranges = docImpl ? docImpl->getRanges() : nullptr;
    DOMNodeImpl *n = links::impl(child);
    if (!doc || links::owner_document(child) != doc || (ranges && ranges->size() != 0) || n->isOwned() ||
        child->getNextSibling() || links::impl(parent)->isReadOnly() || (ref && links::parent(ref) != parent))
        return false;
    const int before = docImpl->changes();
    DOMParentNode *p = links::parent_part(parent);
    DOMChildNode *c = links::child_part(child);
    n->fOwnerNode = parent;
    n->isOwned(true);
    DOMNode *first = p->fFirstChild;
    if (!first) {
        p->fFirstChild = child;
        n->isFirstChild(true);
        c->previousSibling = child;
    } else if (!ref) {
        DOMChildNode *firstLinks = links::child_part(first);
        DOMNode *last = firstLinks->previousSibling;
        links::child_part(last)->nextSibling = child;
        c->previousSibling = last;
        firstLinks->previousSibling = child;
    } else if (ref == first) {
        DOMChildNode *firstLinks = links::child_part(first);
        links::impl(first)->isFirstChild(false);
        c->nextSibling = first;
        c->previousSibling = firstLinks->previousSibling;
        firstLinks->previousSibling = child;
        p->fFirstChild = child;
        n->isFirstChild(true);
    } else {
        DOMChildNode *refLinks = links::child_part(ref);
        DOMNode *prev = refLinks->previousSibling;
        c->nextSibling = ref;
        links::child_part(prev)->nextSibling = child;
        refLinks->previousSibling = child;
        c->previousSibling = prev;
    }
    p->changed();
    follow_insertion(facts_to_follow(table ? table : NodeTable::of_document(doc, false), before), doc, parent, child);
    return true;
}

} // namespace

DOMNode *insert_new_unheard(DOMNode *parent, DOMNode *child, DOMNode *ref) {
    if (!link_unheard(parent, child, ref)) return insert_before(parent, child, ref);
    shape_changed();
    follow_text_child(parent, child, 1);
    // What was marked before is no longer the document as it stands.
    note_child_change(parent, child);
    forget_xfdl_types(child, false);
    return child;
}

DOMNode *insert_made_unheard(NodeTable *table, DOMNode *parent, DOMNode *child, DOMNode *ref) {
    if (!link_unheard(parent, child, ref, table)) return insert_before(parent, child, ref);
    shape_changed();
    // The changes counted as insert_new_unheard counts them; a node made in this run has
    // no flags word or type to forget, nor has anything below it.
    if (table) {
        if (table->keeps_text_counts() && holds_text_child(child)) table->follow_text_count(parent, 1);
        table->changed();
        if (touches_elements(parent, child)) {
            if (names_only_under(parent)) table->elements_changed_naming(parent, child);
            else table->elements_changed();
        }
    }
    return child;
}

DOMNode *replace_child(DOMNode *parent, DOMNode *child, DOMNode *old) {
    if (!parent || !old || old->getParentNode() != parent) fail(DOMException::NOT_FOUND_ERR);
    if (child == old) return old;
    check_insertion(parent, child, nullptr);
    names::check_insertion(parent, child, old);
    names::check_first_elements(parent, child, old, old);
    check_value_children(parent, old, child, old->getNextSibling());
    // A child taken from another attribute changes that one's value too.
    if (DOMNode *from = child->getParentNode(); from && from != parent) check_value_children(from, child, nullptr, nullptr);
    ValueSteps judged;
    const PlacesJudged judgedPlaces;
    if (DOMNode *from = child->getParentNode()) remove_child(from, child);
    if (old->getParentNode() != parent) fail(DOMException::NOT_FOUND_ERR);
    DOMNode *ref = old->getNextSibling();
    remove_child(parent, old);
    insert_before(parent, child, ref && ref->getParentNode() == parent ? ref : nullptr);
    return old;
}

namespace {

// Xerces-C's refusals of a new attribute value that come after what the facade undoes
// first (the texts of the value it replaces, forgotten): a read-only node, a qualified name
// it cannot split.
void check_value_change(DOMNode *node, const XMLCh *qualifiedName = nullptr) {
    if (links::impl(node)->isReadOnly()) fail(DOMException::NO_MODIFICATION_ALLOWED_ERR);
    if (qualifiedName && DOMDocumentImpl::indexofQualifiedName(qualifiedName) < 0) fail(DOMException::NAMESPACE_ERR);
}

} // namespace

void set_attribute(DOMElement *element, const XMLCh *name, const XMLCh *value) {
    chars::check_attribute(element, name, value);
    DOMAttr *old = element->getAttributeNode(name);
    check_value_change(element);
    names::check_attribute(element, nullptr, name, value, old);
    check_declaration(element, old ? old->getNamespaceURI() : nullptr, name, value);
    bool existed = old != nullptr;
    std::u16string prev = attr_value(old);
    // Xerces-C releases the text nodes of the value it replaces.
    if (old) forget_released(old, true);
    element->setAttribute(name, value);
    raise_attr(element, element->getAttributeNode(name), prev, text(value), existed ? kModification : kAddition);
}

void set_attribute_ns(DOMElement *element, const XMLCh *namespaceURI, const XMLCh *qualifiedName,
                      const XMLCh *value) {
    chars::check_attribute(element, qualifiedName, value);
    // Xerces-C makes the attribute with fewer checks than its creation of one.
    const ns_rule::Kind ns = check_reserved_name(true, false, namespaceURI, qualifiedName);
    DOMAttr *old = element->getAttributeNodeNS(namespaceURI, local_part(qualifiedName));
    check_value_change(element, qualifiedName);
    names::check_attribute(element, namespaceURI, local_part(qualifiedName), value, old);
    check_declaration(element, ns, qualifiedName, value, old);
    if (ns != ns_rule::Kind::kXmlns) check_attribute_agrees(element, namespaceURI, qualifiedName);
    bool existed = old != nullptr;
    std::u16string prev = attr_value(old);
    if (old) forget_released(old, true);
    element->setAttributeNS(namespaceURI, qualifiedName, value);
    raise_attr(element, element->getAttributeNodeNS(namespaceURI, local_part(qualifiedName)), prev, text(value),
               existed ? kModification : kAddition);
}

void remove_attribute(DOMElement *element, const XMLCh *name) {
    if (DOMAttr *old = element->getAttributeNode(name)) remove_attribute_node(element, old);
}

void remove_attribute_ns(DOMElement *element, const XMLCh *namespaceURI, const XMLCh *localName) {
    if (DOMAttr *old = element->getAttributeNodeNS(namespaceURI, localName)) remove_attribute_node(element, old);
}

DOMAttr *set_attribute_node(DOMElement *element, DOMAttr *attr) {
    if (attr) chars::check_attribute(element, attr->getName(), attr->getValue());
    DOMAttr *old = attr ? element->getAttributeNode(attr->getName()) : nullptr;
    if (attr) {
        names::check_attribute(element, attr->getNamespaceURI(), local_part(attr->getName()), attr->getValue(), old);
        check_declaration(element, attr->getNamespaceURI(), attr->getName(), attr->getValue(), old);
        check_attribute_agrees(element, attr->getNamespaceURI(), attr->getName());
    }
    bool existed = old != nullptr;
    std::u16string prev = attr_value(old);
    DOMAttr *replaced = element->setAttributeNode(attr);
    if (old != attr) raise_attr(element, attr, prev, attr_value(attr), existed ? kModification : kAddition);
    return replaced;
}

DOMAttr *set_attribute_node_ns(DOMElement *element, DOMAttr *attr) {
    if (attr) chars::check_attribute(element, attr->getName(), attr->getValue());
    DOMAttr *old = attr ? element->getAttributeNodeNS(attr->getNamespaceURI(), attr->getLocalName()) : nullptr;
    if (attr) {
        names::check_attribute(element, attr->getNamespaceURI(), local_part(attr->getName()), attr->getValue(), old);
        check_declaration(element, attr->getNamespaceURI(), attr->getName(), attr->getValue(), old);
        check_attribute_agrees(element, attr->getNamespaceURI(), attr->getName());
    }
    bool existed = old != nullptr;
    std::u16string prev = attr_value(old);
    DOMAttr *replaced = element->setAttributeNodeNS(attr);
    if (old != attr) raise_attr(element, attr, prev, attr_value(attr), existed ? kModification : kAddition);
    return replaced;
}

DOMAttr *remove_attribute_node(DOMElement *element, DOMAttr *attr) {
    if (attr && attr->getOwnerElement() == element)
        names::check_attribute(element, attr->getNamespaceURI(), local_part(attr->getName()), nullptr, attr);
    std::u16string prev = attr_value(attr);
    DOMAttr *removed = element->removeAttributeNode(attr);
    raise_attr(element, removed, prev, std::u16string(), kRemoval);
    return removed;
}

void set_attr_value(DOMAttr *attr, const XMLCh *value) {
    chars::check(attr, value);
    check_value_change(attr);
    if (DOMElement *owner = attr->getOwnerElement())
        names::check_attribute(owner, attr->getNamespaceURI(), local_part(attr->getName()), value ? value : u"", attr);
    check_declaration(attr, value);
    std::u16string prev = attr_value(attr);
    forget_released(attr, true);
    attr->setValue(value);
    if (DOMElement *owner = attr->getOwnerElement()) raise_attr(owner, attr, prev, text(value), kModification);
    else note_document_change(attr);
}

namespace {

bool is_text_kind(const DOMNode *n) {
    return n && (n->getNodeType() == DOMNode::TEXT_NODE || n->getNodeType() == DOMNode::CDATA_SECTION_NODE);
}

// The rule of names for a change of the text of an attribute's value, judged before it is
// made: `node`, a child of the attribute, is to hold `data` (with `run`, the texts next to
// it go, as a whole text replaced; with `gone`, it goes with them). The attribute's value
// after the change is the text of its children as they will stand.
void check_value_text(const DOMNode *node, std::u16string_view data, bool run = false, bool gone = false) {
    const DOMNode *up = links::parent(node);
    if (!up || up->getNodeType() != DOMNode::ATTRIBUTE_NODE) return;
    const auto *attr = static_cast<const DOMAttr *>(up);
    const DOMElement *owner = attr->getOwnerElement();
    if (!owner) return;
    const DOMNode *first = node, *last = node;
    if (run) {
        while (is_text_kind(first->getPreviousSibling())) first = first->getPreviousSibling();
        while (is_text_kind(last->getNextSibling())) last = last->getNextSibling();
    }
    std::u16string value;
    bool inside = false;
    for (const DOMNode *c = attr->getFirstChild(); c; c = c->getNextSibling()) {
        if (c == first) inside = true;
        if (!inside) {
            if (const XMLCh *v = c->getNodeValue()) value += v;
        } else if (c == node && !gone) {
            value += data;
        }
        if (c == last) inside = false;
    }
    names::check_attribute(owner, attr->getNamespaceURI(), local_part(attr->getName()), value.c_str(), attr);
    check_declaration(attr, value.c_str());
}

// Whether the node is a text of an attribute's value, which check_value_text judges; any
// other text is changed without the copies the judgement needs.
bool in_value(const DOMNode *node) {
    const DOMNode *up = links::parent(node);
    return up && up->getNodeType() == DOMNode::ATTRIBUTE_NODE;
}

// The node's text with `count` units from `offset` replaced by `value`; an offset past the
// end is refused as Xerces-C refuses it, before anything changes.
std::u16string spliced(const DOMCharacterData *node, XMLSize_t offset, XMLSize_t count, const XMLCh *value) {
    std::u16string data = text(node->getData());
    if (offset > data.size()) fail(DOMException::INDEX_SIZE_ERR);
    data.replace(offset, std::min<XMLSize_t>(count, data.size() - offset), value ? value : u"");
    return data;
}

// A change of the node's text made by `change` with its event, for the steps of a split
// or a join of texts, which leave every attribute's value as it was (a value judged
// between them would be one that never stands).
template <class F> void data_step(DOMCharacterData *node, F change) {
    std::u16string prev = text(node->getData());
    change();
    raise_data(node, prev);
}

} // namespace

void set_data(DOMCharacterData *node, const XMLCh *value) {
    chars::check(node, value);
    check_value_text(node, value ? value : u"");
    std::u16string prev = text(node->getData());
    node->setData(value);
    raise_data(node, prev);
}

void append_data(DOMCharacterData *node, const XMLCh *value) {
    chars::check_edit(node, node->getLength(), 0, value);
    std::u16string prev = text(node->getData());
    if (in_value(node)) check_value_text(node, prev + (value ? value : u""));
    node->appendData(value);
    raise_data(node, prev);
}

void insert_data(DOMCharacterData *node, XMLSize_t offset, const XMLCh *value) {
    chars::check_edit(node, offset, 0, value);
    if (in_value(node)) check_value_text(node, spliced(node, offset, 0, value));
    std::u16string prev = text(node->getData());
    node->insertData(offset, value);
    raise_data(node, prev);
}

void delete_data(DOMCharacterData *node, XMLSize_t offset, XMLSize_t count) {
    chars::check_edit(node, offset, count, u"");
    if (in_value(node)) check_value_text(node, spliced(node, offset, count, nullptr));
    std::u16string prev = text(node->getData());
    node->deleteData(offset, count);
    raise_data(node, prev);
}

void replace_data(DOMCharacterData *node, XMLSize_t offset, XMLSize_t count, const XMLCh *value) {
    chars::check_edit(node, offset, count, value);
    if (in_value(node)) check_value_text(node, spliced(node, offset, count, value));
    std::u16string prev = text(node->getData());
    node->replaceData(offset, count, value);
    raise_data(node, prev);
}

DOMText *replace_whole_text(DOMText *node, const XMLCh *content) {
    // Refused before a sibling goes.
    chars::check(node, content);
    DOMNode *parent = node->getParentNode();
    const bool kept = content && *content;
    // The whole change is judged first: the steps below would each judge a value that
    // stands only between them.
    check_value_text(node, kept ? std::u16string_view(content) : std::u16string_view(), true, !kept);
    ValueSteps judged;
    if (parent) {
        while (is_text_kind(node->getPreviousSibling())) remove_child(parent, node->getPreviousSibling());
        while (is_text_kind(node->getNextSibling())) remove_child(parent, node->getNextSibling());
    }
    if (!kept) {
        if (parent) remove_child(parent, node);
        return nullptr;
    }
    set_data(node, content);
    return node;
}

void set_pi_data(DOMProcessingInstruction *node, const XMLCh *value) {
    chars::check(node, value);
    std::u16string prev = text(node->getData());
    node->setData(value);
    raise_data(node, prev);
}

DOMText *split_text(DOMText *node, XMLSize_t offset) {
    XMLSize_t length = node->getLength();
    if (offset > length) fail(DOMException::INDEX_SIZE_ERR);
    // The two halves of a surrogate pair would stand in two nodes, each holding half a
    // character.
    chars::check_split(node, offset);
    std::u16string tail = text(node->getData()).substr(offset);
    DOMDocument *doc = node->getOwnerDocument();
    DOMText *made = node->getNodeType() == DOMNode::CDATA_SECTION_NODE ? doc->createCDATASection(tail.c_str())
                                                                        : doc->createTextNode(tail.c_str());
    ValueSteps judged;
    data_step(node, [&] { node->deleteData(offset, length - offset); });
    if (DOMNode *parent = node->getParentNode()) insert_before(parent, made, node->getNextSibling());
    return made;
}

void set_node_value(DOMNode *node, const XMLCh *value) {
    switch (node->getNodeType()) {
    case DOMNode::ATTRIBUTE_NODE:
        set_attr_value(static_cast<DOMAttr *>(node), value);
        break;
    case DOMNode::TEXT_NODE:
    case DOMNode::CDATA_SECTION_NODE:
    case DOMNode::COMMENT_NODE:
        set_data(static_cast<DOMCharacterData *>(node), value);
        break;
    case DOMNode::PROCESSING_INSTRUCTION_NODE:
        set_pi_data(static_cast<DOMProcessingInstruction *>(node), value);
        break;
    default:
        break;
    }
}

void set_text_content(DOMNode *node, const XMLCh *value) {
    switch (node->getNodeType()) {
    case DOMNode::ELEMENT_NODE:
    case DOMNode::ENTITY_REFERENCE_NODE:
    case DOMNode::DOCUMENT_FRAGMENT_NODE:
    case DOMNode::ENTITY_NODE: {
        chars::check(node, value);
        // The new text is judged before any child goes, so that its refusal changes nothing.
        DOMNode *made = value && *value ? node->getOwnerDocument()->createTextNode(value) : nullptr;
        if (made) check_insert_before(node, made, nullptr);
        // Every child goes: judged by its first element before any goes.
        for (DOMNode *c = node->getFirstChild(); c; c = c->getNextSibling())
            if (c->getNodeType() == DOMNode::ELEMENT_NODE) {
                names::check_first_elements(node, nullptr, nullptr, c);
                break;
            }
        while (DOMNode *c = node->getFirstChild()) remove_child(node, c);
        if (made) append_child(node, made);
        break;
    }
    case DOMNode::DOCUMENT_NODE:
    case DOMNode::DOCUMENT_TYPE_NODE:
    case DOMNode::NOTATION_NODE:
        break;
    default:
        set_node_value(node, value ? value : u"");
        break;
    }
}

void normalize(DOMNode *node) {
    ValueSteps judged; // a join of texts leaves every value as it was
    // The node and the elements below it (through elements only), each joining the text
    // of its own children; a loop, so that no depth deepens the stack.
    for (DOMNode *n = node; n;) {
        DOMNode *c = n->getFirstChild();
        while (c) {
            DOMNode *next = c->getNextSibling();
            if (c->getNodeType() == DOMNode::TEXT_NODE) {
                auto *t = static_cast<DOMText *>(c);
                while (next && next->getNodeType() == DOMNode::TEXT_NODE) {
                    DOMNode *after = next->getNextSibling();
                    if (const XMLCh *v = next->getNodeValue(); v && *v) data_step(t, [&] { t->appendData(v); });
                    remove_child(n, next);
                    next = after;
                }
                if (t->getLength() == 0) remove_child(n, t);
            }
            c = next;
        }
        // The next element: a first element child, else the next element sibling of the
        // node or of the nearest ancestor below `node` that has one.
        DOMNode *down = n->getFirstChild();
        while (down && down->getNodeType() != DOMNode::ELEMENT_NODE) down = down->getNextSibling();
        if (down) {
            n = down;
            continue;
        }
        for (n = n == node ? nullptr : n; n; n = n->getParentNode() == node ? nullptr : n->getParentNode()) {
            DOMNode *s = n->getNextSibling();
            while (s && s->getNodeType() != DOMNode::ELEMENT_NODE) s = s->getNextSibling();
            if (s) {
                n = s;
                break;
            }
        }
    }
}

DOMNode *rename_node(DOMNode *node, const XMLCh *namespaceURI, const XMLCh *qualifiedName) {
    auto type = node->getNodeType();
    if (type != DOMNode::ELEMENT_NODE && type != DOMNode::ATTRIBUTE_NODE) fail(DOMException::NOT_SUPPORTED_ERR);
    // Xerces-C renames without judging the new name's characters.
    chars::check_name(node, qualifiedName);
    check_new_name(node, namespaceURI, qualifiedName);
    if (type == DOMNode::ATTRIBUTE_NODE) {
        const auto *attr = static_cast<const DOMAttr *>(node);
        check_declaration(attr->getOwnerElement(), namespaceURI, qualifiedName, attr->getValue(), attr);
        if (ns_rule::kind_of(namespaceURI, true) != ns_rule::Kind::kXmlns)
            check_attribute_agrees(attr->getOwnerElement(), namespaceURI, qualifiedName);
    } else {
        check_element_agrees(static_cast<const DOMElement *>(node), namespaceURI, qualifiedName);
    }
    names::check_rename(node, namespaceURI, qualifiedName);
    std::u16string prevName = text(node->getNodeName());
    std::u16string prevNamespace = text(node->getNamespaceURI());
    // Xerces-C tells a renaming only to the handlers of the node's user data.
    give_link_its_user_data(node);
    DOMNode *renamed = node->getOwnerDocument()->renameNode(node, namespaceURI, qualifiedName);
    shape_changed();
    if (NodeTable *t = NodeTable::of(node, false)) {
        // A node renamed into a new node (Xerces-C moves the user data to it) takes its
        // record along.
        if (renamed != node) {
            t->set_word(renamed, t->word(node));
            t->set_wrapper(renamed, t->wrapper(node));
            t->move_locks(node, renamed);
            t->forget(node);
        }
        // A "controlled" answer cached under the old name stays with the node.
        if (t->word(renamed) & XFDL_CONTROLLED_FLAG) t->note_foreign_controlled();
        t->changed();
        t->elements_changed();
    }
    if (renamed != node) wrapper_follows_rename(node, renamed);
    // A new name, or a new namespace of the name or of a sid, changes the XFDL types of the
    // element (the attribute's owner) and everything below.
    if (type == DOMNode::ELEMENT_NODE) forget_xfdl_types(renamed, false);
    else if (DOMElement *owner = static_cast<DOMAttr *>(renamed)->getOwnerElement()) forget_xfdl_types(owner, false);
    // The element's parent may hold an option the save leaves out, or one no more.
    if (type == DOMNode::ELEMENT_NODE) note_layout_change(links::parent(renamed), renamed);
    else note_layout_change(renamed, nullptr);
    DOMNode *target = renamed;
    DOMNode *related = nullptr;
    const char16_t *eventType = mt::ElementNameChanged;
    if (type == DOMNode::ATTRIBUTE_NODE) {
        target = static_cast<DOMAttr *>(renamed)->getOwnerElement();
        related = renamed;
        eventType = mt::AttributeNameChanged;
    }
    if (target) {
        if (EventHub *hub = listening(target, eventType)) {
            Event e;
            e.type = eventType;
            e.bubbles = true;
            e.relatedNode = related;
            e.prevNamespaceURI = prevNamespace;
            e.prevNodeName = prevName;
            hub->dispatch(target, e);
        }
        raise_subtree_modified(target);
    }
    return renamed;
}

DOMNode *adopt_node(DOMDocument *document, DOMNode *source) {
    auto type = source->getNodeType();
    if (type == DOMNode::DOCUMENT_NODE || type == DOMNode::DOCUMENT_TYPE_NODE) fail(DOMException::NOT_SUPPORTED_ERR);
    // Xerces-C cannot take over a node of another document (its memory belongs to that
    // document) and answers none: the node is left where it is.
    if (source->getOwnerDocument() != document) return nullptr;
    if (type == DOMNode::ATTRIBUTE_NODE) {
        auto *attr = static_cast<DOMAttr *>(source);
        if (DOMElement *owner = attr->getOwnerElement()) remove_attribute_node(owner, attr);
    } else if (DOMNode *parent = source->getParentNode()) {
        remove_child(parent, source);
    }
    // Xerces-C 3.2 answers none even when it took the node; the node is the answer.
    document->adoptNode(source);
    return source;
}

DOMElement *create_element(DOMDocument *document, const XMLCh *tagName) {
    check_reserved_name(false, true, nullptr, tagName);
    return document->createElement(tagName ? tagName : u"");
}

DOMElement *create_element_ns(DOMDocument *document, const XMLCh *namespaceURI, const XMLCh *qualifiedName) {
    check_element_name(namespaceURI, qualifiedName);
    return make_element_ns(document, namespaceURI, qualifiedName);
}

void check_element_name(const XMLCh *namespaceURI, const XMLCh *qualifiedName) {
    // A name of a character XML cannot carry, as Xerces-C refuses it when it makes the node.
    if (!qualifiedName || xml_chars::first_unwritable(qualifiedName) != xml_chars::npos)
        fail(DOMException::INVALID_CHARACTER_ERR);
    check_reserved_name(false, false, namespaceURI, qualifiedName);
}

DOMAttr *create_attribute_ns(DOMDocument *document, const XMLCh *namespaceURI, const XMLCh *qualifiedName) {
    check_reserved_name(true, false, namespaceURI, qualifiedName);
    return document->createAttributeNS(namespaceURI, qualifiedName);
}

DOMText *create_text(DOMDocument *document, const XMLCh *data, const DOMNode *parent) {
    chars::check_new(DOMNode::TEXT_NODE, data, parent);
    return document->createTextNode(data ? data : u"");
}

DOMCDATASection *create_cdata(DOMDocument *document, const XMLCh *data) {
    chars::check_new(DOMNode::CDATA_SECTION_NODE, data);
    return document->createCDATASection(data ? data : u"");
}

DOMComment *create_comment(DOMDocument *document, const XMLCh *data) {
    chars::check_new(DOMNode::COMMENT_NODE, data);
    return document->createComment(data ? data : u"");
}

DOMProcessingInstruction *create_processing_instruction(DOMDocument *document, const XMLCh *target,
                                                        const XMLCh *data) {
    chars::check_new(DOMNode::PROCESSING_INSTRUCTION_NODE, data);
    return document->createProcessingInstruction(target ? target : u"", data ? data : u"");
}

void flatten_for_release(DOMNode *top) {
    if (!top) return;
    const bool whole = top->getNodeType() == DOMNode::DOCUMENT_NODE;
    // A document known to be shallow enough is not walked to measure it: its depth is
    // known since its parse, carried over by the module's own changes of children.
    if (whole && known_within(static_cast<DOMDocument *>(top), kShallowEnough)) return;
    DOMNode *collector = whole ? static_cast<DOMDocument *>(top)->getDocumentElement() : top;
    if (!collector || collector->getNodeType() != DOMNode::ELEMENT_NODE) return;
    if (levels_below(collector, kShallowEnough) <= kShallowEnough) return;
    // The collector's children are taken in order while their children join them at the
    // end; each node moves once. A read-only node (an entity reference's content) keeps
    // its children. The counts of children holding text kept for them go.
    if (NodeTable *t = NodeTable::of(collector, false); t && t->keeps_text_counts()) {
        t->forget_text_count(collector);
        for (DOMNode *c = collector->getFirstChild(); c; c = c->getNextSibling()) t->forget_text_count(c);
    }
    for (DOMNode *c = collector->getFirstChild(); c; c = c->getNextSibling()) {
        try {
            while (DOMNode *g = c->getFirstChild()) collector->appendChild(c->removeChild(g));
        } catch (const DOMException &) {
        }
    }
}

OwnDeclarationsLater::OwnDeclarationsLater() { ++t_ownDeclarationsLater; }
OwnDeclarationsLater::~OwnDeclarationsLater() { --t_ownDeclarationsLater; }

} // namespace tb::xdom::mutate

// ---- the elements a document ends, kept for its next ones (support/element_pool.h) ----
// Here with the facade: the emptying of an ended tree takes its nodes off without events,
// as the library's release does, and the making of an element judges no names again.

namespace tb::xdom {
namespace {

// The table that keeps the document's ended elements. A document with a document type
// keeps none: its elements' default attributes follow their names, and an element's
// attribute removal may put a default one back.
NodeTable *keeping_table(const DOMDocument *doc) {
    if (!doc || doc->getDoctype()) return nullptr;
    return NodeTable::of_document(doc, false);
}

// Releases the element's attributes, each with its value's text, back to the document's
// lists. An attribute that the document's ID map names, or that a wrapper still holds,
// stays as the library's release leaves every attribute: taken, the element's.
void release_attributes(DOMElement *e, const NodeTable *t) {
    DOMAttrMapImpl *attrs = static_cast<DOMElementImpl *>(e)->fAttributes;
    if (!attrs) return;
    for (XMLSize_t i = attrs->getLength(); i-- > 0;) {
        auto *a = static_cast<DOMAttr *>(attrs->item(i));
        if (a->isId() || linked_wrapper(a, t)) continue;
        attrs->removeNamedItemAt(i);
        a->release();
    }
}

} // namespace

void release_detached(DOMNode *top) {
    if (!top) return;
    auto *doc = static_cast<DOMDocumentImpl *>(top->getOwnerDocument());
    NodeTable *t = keeping_table(doc);
    if (!t) {
        top->release();
        return;
    }
    // The tree changes as a removal changes it (a list of the document's elements by name
    // made before counts again).
    doc->changed();
    std::vector<DOMNode *> work{top};
    while (!work.empty()) {
        DOMNode *n = work.back();
        work.pop_back();
        const auto type = n->getNodeType();
        DOMNodeImpl *ni = type == DOMNode::ELEMENT_NODE ? links::impl(n, type) : nullptr;
        // Another kind, or an entity reference's read-only content: as the library releases it.
        if (!ni || ni->isReadOnly()) {
            n->release();
            continue;
        }
        auto *e = static_cast<DOMElement *>(n);
        // The element's handlers are told first, as its release tells them (the library
        // keeps user data only for a node marked as carrying it), and the document then
        // forgets the element's user data, as at its release.
        if (ni->hasUserData()) {
            doc->callUserDataHandlers(ni, DOMUserDataHandler::NODE_DELETED, nullptr, nullptr);
            ni->hasUserData(false);
        }
        release_attributes(e, t);
        // The children taken off, each left as a removal leaves it (no siblings, owned by
        // nothing, the document its owner), to be released in their order after the
        // element: the whole list goes, so no neighbour's links need mending.
        DOMParentNode *parent = links::parent_part(e);
        const size_t at = work.size();
        for (DOMNode *c = parent->fFirstChild; c;) {
            DOMChildNode *cl = links::child_part(c);
            DOMNode *next = cl->nextSibling;
            cl->previousSibling = cl->nextSibling = nullptr;
            DOMNodeImpl *ci = links::impl(c);
            ci->fOwnerNode = doc;
            ci->isOwned(false);
            ci->isFirstChild(false);
            work.push_back(c);
            c = next;
        }
        parent->fFirstChild = nullptr;
        std::reverse(work.begin() + static_cast<std::ptrdiff_t>(at), work.end());
        const bool keep = typeid(*e) == typeid(DOMElementNSImpl) && e->getAttributes()->getLength() == 0 &&
                          !linked_wrapper(e, t);
        if (keep) {
            try {
                t->keep_element(e);
                continue;
            } catch (const std::bad_alloc &) {
            }
        }
        e->release();
    }
}

namespace {

// A kept element of the document in the state DOMElementNSImpl's constructor leaves one
// in but for its names, which the caller gives it; null when none is kept.
DOMElementNSImpl *take_kept_element(DOMDocument *doc) {
    NodeTable *t = keeping_table(doc);
    auto *e = t ? static_cast<DOMElementNSImpl *>(t->take_kept_element()) : nullptr;
    if (!e) return nullptr;
    // As DOMNodeImpl's constructor leaves the node: owned by nothing, every flag clear;
    // the attribute maps as the element's constructor makes them for a document without
    // a document type, empty and without defaults; no type information.
    DOMNodeImpl *ni = links::impl(e, DOMNode::ELEMENT_NODE);
    ni->fOwnerNode = doc;
    ni->flags = 0;
    static_cast<DOMElementImpl *>(e)->fAttributes->hasDefaults(false);
    e->setSchemaTypeInfo(nullptr);
    return e;
}

// The names of Xerces-C's namespace element, which the library keeps protected, and the
// list of an attribute map's attributes, reached through pointers to their members.
struct ElementNames : DOMElementNSImpl {
    static void copy(const DOMElementNSImpl &from, DOMElementNSImpl &to) {
        constexpr auto ns = &ElementNames::fNamespaceURI;
        constexpr auto local = &ElementNames::fLocalName;
        constexpr auto prefix = &ElementNames::fPrefix;
        constexpr auto schemaType = &ElementNames::fSchemaType;
        to.*ns = from.*ns;
        to.*local = from.*local;
        to.*prefix = from.*prefix;
        to.*schemaType = from.*schemaType;
    }
};
struct MapNodes : DOMAttrMapImpl {
    static DOMNodeVector *of(DOMAttrMapImpl &map) {
        constexpr auto nodes = &MapNodes::fNodes;
        return map.*nodes;
    }
};

} // namespace

DOMElementNSImpl *make_element_like(DOMDocument *doc, const DOMElementNSImpl *proto) {
    DOMElementNSImpl *e = take_kept_element(doc);
    if (e) static_cast<DOMElementImpl *>(e)->fName = static_cast<const DOMElementImpl *>(proto)->fName;
    else e = new (doc, DOMMemoryManager::ELEMENT_NS_OBJECT) DOMElementNSImpl(doc, proto->getTagName());
    ElementNames::copy(*proto, *e);
    return e;
}

namespace {

// The copy of an element cloneNode makes (DOMElementNSImpl's copy constructor, then the
// source's handlers told), in a kept element when there is one: its names the source's
// (pooled in the one document), its attributes copies of the source's in their order, as
// the attribute map's copy makes them, then its children's copies when deep.
DOMElement *clone_element(const DOMElementNSImpl *src, bool deep, DOMDocument *doc) {
    DOMElementNSImpl *e = make_element_like(doc, src);
    DOMAttrMapImpl *from = static_cast<const DOMElementImpl *>(src)->fAttributes;
    DOMAttrMapImpl *to = static_cast<DOMElementImpl *>(e)->fAttributes;
    to->hasDefaults(from->hasDefaults());
    if (const XMLSize_t count = from->getLength()) {
        to->reserve(count); // the list, when the element has none yet
        DOMNodeVector *list = MapNodes::of(*to);
        for (XMLSize_t i = 0; i < count; ++i) {
            DOMNode *a = from->item(i);
            DOMNode *c = a->cloneNode(true);
            DOMNodeImpl *ci = links::impl(c);
            ci->isSpecified(links::impl(a)->isSpecified());
            ci->fOwnerNode = e;
            ci->isOwned(true);
            list->addElement(c);
        }
    }
    if (deep) {
        DOMParentNode *parent = links::parent_part(e);
        for (const DOMNode *c = src->getFirstChild(); c; c = c->getNextSibling()) parent->appendChild(copy_node(c, true));
    }
    // The source's handlers told of the copy, as cloneNode tells them (only a node marked as
    // carrying user data has any).
    if (const DOMNodeImpl *si = links::impl(const_cast<DOMElementNSImpl *>(src), DOMNode::ELEMENT_NODE);
        si->hasUserData())
        static_cast<DOMDocumentImpl *>(doc)->callUserDataHandlers(si, DOMUserDataHandler::NODE_CLONED, src, e);
    return e;
}

} // namespace

DOMNode *copy_node(const DOMNode *source, bool deep) {
    DOMDocument *doc = source->getOwnerDocument();
    if (source->getNodeType() == DOMNode::ELEMENT_NODE && typeid(*source) == typeid(DOMElementNSImpl) &&
        keeping_table(doc))
        return clone_element(static_cast<const DOMElementNSImpl *>(source), deep, doc);
    return source->cloneNode(deep);
}

DOMElement *make_element_ns(DOMDocument *doc, const XMLCh *namespaceURI, const XMLCh *qualifiedName) {
    // createElementNS refuses a name that is no XML name before it makes anything; it
    // makes the refusal here.
    if (qualifiedName && static_cast<DOMDocumentImpl *>(doc)->isXMLName(qualifiedName))
        if (DOMElementNSImpl *e = take_kept_element(doc)) {
            try {
                e->setName(namespaceURI, qualifiedName);
            } catch (...) {
                // A name the namespace refuses: the element stays kept.
                if (NodeTable *t = keeping_table(doc)) t->keep_element(e);
                throw;
            }
            return e;
        }
    return doc->createElementNS(namespaceURI, qualifiedName);
}

} // namespace tb::xdom
