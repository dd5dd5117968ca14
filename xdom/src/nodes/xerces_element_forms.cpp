// The form operations of XercesElement (slots 20 to 44 of the Element table): the XFDL
// type of an element and its ancestors, XFDL attributes and values, lookups of children by
// sid and by qualified name, simple references, the walk of a compute's references, and
// the free routine that computes and caches the XFDL type of a Xerces node. The format
// options' reading is in xerces_element_formats.cpp.
#define XDOM_SOURCE "xdom/nodes/xerces_element_forms"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Element_impl.h"
#include "Node_impl.h"
#include "NodeList_impl.h"
#include "SimpleNodeList_impl.h"
#include "bridge/bridge.h"
#include "events/event_system.h"
#include "events/hub.h"
#include "events/mutation.h"
#include "forms/form_helpers.h"
#include "forms/name_rule.h"
#include "forms/option_node.h"
#include "nodes/node_common.h"
#include "nodes/node_forms.h"
#include "nodes/node_table.h"
#include "nodes/xerces_element_forms_internal.h"
#include "nodes/xerces_node.h"
#include "seams/seams.h"
#include "support/node_links.h"
#include "support/xml_text.h"
#include "traversal/traversal.h"
#include "tamberly/argsmap.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_messages.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/format_tree.h"
#include "tamberly/reference_walk.h"
#include "tamberly/xfdl_namespace.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

using nodes::get_bool;
using nodes::get_node;
using nodes::get_string;

enum : int32_t {
    kLocGetXFDLType = 2696,
    kLocAncestorByType = 3600,
    kLocHasXFDLAttribute = 3601,
    kLocElementBySID = 3602,
    kLocElementsByQName = 3603,
    kLocGetXFDLValue = 3604,
    kLocSetXFDLValue = 3605,
    kLocXFDLAttributeNode = 3606,
    kLocSetQualifiedName = 3607,
    kLocGetXFDLAttribute = 3608,
    kLocSetXFDLAttribute = 3609,
    kLocTypeMethod = 3610,
    kLocSetByReference = 3611,
    kLocGetXFDLByReference = 3612,
    kLocByReference = 3179,
    kLocSingleElementByQName = 3616,
    kLocAttributeByQName = 3617,
    kLocElementsByNSInfo = 3620,
    kLocValueStream = 3621,
    kLocValueFromStream = 6230,
    kLocAttributeByName = 6145,
    kLocAttributeNodeByName = 6146,
    kLocIsTransient = 6147,
};
// "An invalid reference was detected."
constexpr int32_t kMsgInvalidReference = 12308;

// The six XFDL types (xerces_element_forms_internal.h) and their cache bits (one bit each,
// from the top of the flags word).
using nodes::element_forms::kTypeForm;
using nodes::element_forms::kTypePage;
using nodes::element_forms::kTypeItem;
using nodes::element_forms::kTypeOption;
using nodes::element_forms::kTypeArray;
using nodes::element_forms::kTypeOther;
using nodes::element_forms::kLocSingleByReference;
constexpr uint32_t kTypeKeptBits = 0x03FFFFFFu;
uint32_t type_bit(int32_t type) { return 0x80000000u >> (type - 1); }
int32_t decode_type(uint32_t flags) {
    switch (flags & XFDL_TYPE_FLAGS) {
    case 0: return 0;
    case XFDL_FORM_FLAG: return kTypeForm;
    case XFDL_PAGE_FLAG: return kTypePage;
    case XFDL_ITEM_FLAG: return kTypeItem;
    case XFDL_OPTION_FLAG: return kTypeOption;
    case XFDL_ARRAY_FLAG: return kTypeArray;
    default: return kTypeOther;
    }
}



// The element's XFDL "sid" attribute, or none; false after an error record.
bool sid_of(const DOMNode *n, const DOMAttr **out) {
    *out = nullptr;
    if (n->getNodeType() != DOMNode::ELEMENT_NODE) return true;
    DOMAttr *a = nullptr;
    TBStatus st = XercesNode_HasXFDLAttribute(n, u"sid", &a);
    if (st != 0) {
        XDOM_CALL(kLocGetXFDLType, st);
        return false;
    }
    *out = a;
    return true;
}

// The type context of a node, kept beside its flags word (events/hub.h): what the XFDL
// types of its children follow from, so that a type is found from the parent's context
// alone instead of by walking up the ancestors.
//   kContextSid         the node is an element with an XFDL "sid";
//   kContextPageAbove   the node is an element that is a page, or has one among its
//                       element ancestors (a child with a sid is then an item);
//   kContextAnchor...   the nearest sid-bearing element among the node and its ancestors
//                       (of any node type) is an item / is another element.
// A known context always sits beside the node's cached type, except for a node without
// any anchor, whose type (6) is never cached: a known context with no cached type means
// that type. The mutation functions forget the contexts of a subtree that moves or whose
// names change; a changed cached type forgets the node's own. An element's context also
// carries its namespace fact (kContextNamespace..., events/hub.h), which its children do
// not inherit as context.
// (kContextKnown, 0x1, is in events/hub.h.)
constexpr uint32_t kContextSid = 0x2, kContextPageAbove = 0x4, kContextAnchorItem = 0x8,
                   kContextAnchorOther = 0x10;
static_assert(((kContextKnown | kContextSid | kContextPageAbove | kContextAnchorItem | kContextAnchorOther) &
               kContextNamespaceBits) == 0);

// The stored word of a node (flags word and type context) in its document's table, 0
// without a table.
uint64_t word_in(const NodeTable *table, const DOMNode *node) { return table ? table->word(node) : 0; }

// The namespace fact of an element whose context is being settled: the one its record
// already holds, else `computed` (1 or 0; -1 when not computed), else its parent's when
// the two share one namespace string (a document pools the strings of its names, so
// elements of one namespace mostly do), else the namespace compared.
uint32_t settled_namespace(const DOMNode *element, uint32_t oldContext, uint32_t parentContext, int computed) {
    if (oldContext & kContextNamespaceKnown) return oldContext & kContextNamespaceBits;
    if (computed >= 0) return namespace_bits(computed != 0);
    const XMLCh *ns = element->getNamespaceURI();
    if (parentContext & kContextNamespaceKnown)
        if (const DOMNode *parent = links::parent(const_cast<DOMNode *>(element)); parent && parent->getNamespaceURI() == ns)
            return parentContext & kContextNamespaceBits;
    return namespace_bits(is_xfdl(ns));
}

// The type of a node and its context from its parent's context (a node without a parent,
// or below the document node, has the empty one), cached on the node. A type already cached
// stays as it is, as the types of the ancestors it was computed from did. `table`: the
// node table of the node's document, made here when there is none yet.
TBStatus settle_type(NodeTable *&table, DOMNode *node, uint32_t parentContext, int32_t *type, uint32_t *context) {
    const uint64_t oldWord = word_in(table, node);
    const auto flags = static_cast<uint32_t>(oldWord);
    const bool element = node->getNodeType() == DOMNode::ELEMENT_NODE;
    const DOMAttr *sid = nullptr;
    if (element && !sid_of(node, &sid)) return -1;
    int32_t result = decode_type(flags);
    const bool cached = result != 0;
    bool anchorless = false;
    int inXfdlNamespace = -1;
    if (!cached) {
        std::u16string_view local = view(node->getLocalName());
        // The namespace is asked only of the three names it decides for.
        const bool formName = local == u"XFDL";
        const bool pageName = !formName && (local == u"page" || local == u"globalpage");
        const bool xfdl = (formName || pageName) && is_xfdl(node->getNamespaceURI());
        if (formName || pageName) inXfdlNamespace = xfdl ? 1 : 0;
        if (xfdl && formName) {
            result = kTypeForm;
        } else if (xfdl && pageName) {
            result = kTypePage;
        } else if (sid) {
            // An item is an element with a sid below a page (through element ancestors).
            result = (parentContext & kContextPageAbove) ? kTypeItem : kTypeOther;
        } else if (parentContext & kContextSid) {
            // Options hang directly below an item.
            result = (parentContext & kContextAnchorItem) ? kTypeOption : kTypeOther;
        } else if (parentContext & kContextAnchorItem) {
            // Array elements hang deeper below an item, with no sid between.
            result = kTypeArray;
        } else {
            result = kTypeOther;
            anchorless = !(parentContext & kContextAnchorOther);
        }
    }
    uint32_t own = kContextKnown;
    if (sid) {
        own |= kContextSid | (result == kTypeItem ? kContextAnchorItem : kContextAnchorOther);
    } else {
        own |= parentContext & (kContextAnchorItem | kContextAnchorOther);
    }
    if (element && (result == kTypePage || (parentContext & kContextPageAbove))) own |= kContextPageAbove;
    if (element) own |= settled_namespace(node, static_cast<uint32_t>(oldWord >> 32), parentContext, inXfdlNamespace);
    // Not cached: a node without any anchor has its type computed again after a change.
    const uint32_t stored = cached || anchorless ? flags : (flags & kTypeKeptBits) | type_bit(result);
    if (!table) table = NodeTable::of(node, true);
    if (table) set_xfdl_flags_and_context_in(*table, node, stored, own);
    *type = result;
    *context = own;
    return 0;
}

// The type of a node as its stored word already tells it (a cached type, or a known
// context without one: a node without an anchor), else 0.
int32_t known_type(uint64_t word) {
    if (int32_t cached = decode_type(static_cast<uint32_t>(word))) return cached;
    return ((word >> 32) & kContextKnown) ? kTypeOther : 0;
}

// `table`: the node's document's table when the caller has it at hand, else null (looked up).
TBStatus compute_type(DOMNode *node, int32_t *type, NodeTable *table = nullptr) {
    *type = 0;
    // The node and its ancestors share one document, and so one table.
    if (!table) table = NodeTable::of(node, false);
    const uint64_t word = word_in(table, node);
    if (int32_t known = known_type(word)) {
        *type = known;
        return 0;
    }
    // The node and those of its ancestors whose context is not known yet, nearest first;
    // then their types and contexts from the top down, each from its parent's. A loop:
    // no depth deepens the stack, and a node's context, once known, serves its descendants.
    uint32_t context = 0;
    DOMNode *parent = links::parent(node);
    if (!parent || parent->getNodeType() == DOMNode::DOCUMENT_NODE ||
        ((context = static_cast<uint32_t>(word_in(table, parent) >> 32)) & kContextKnown)) {
        if (node->getNodeType() == DOMNode::DOCUMENT_NODE) {
            *type = kTypeOther;
            return 0;
        }
        TBStatus st = settle_type(table, node, context, type, &context);
        if (st != 0) XDOM_CALL(kLocGetXFDLType, st);
        return st;
    }
    context = 0;
    std::vector<DOMNode *> chain;
    for (DOMNode *n = node; n && n->getNodeType() != DOMNode::DOCUMENT_NODE; n = links::parent(n)) {
        const uint32_t known = n == node ? 0 : static_cast<uint32_t>(word_in(table, n) >> 32);
        if (known & kContextKnown) {
            context = known;
            break;
        }
        chain.push_back(n);
    }
    if (chain.empty()) {
        *type = kTypeOther; // the document node
        return 0;
    }
    int32_t result = 0;
    for (size_t i = chain.size(); i-- > 0;) {
        TBStatus st = settle_type(table, chain[i], context, &result, &context);
        if (st != 0) {
            XDOM_CALL(kLocGetXFDLType, st);
            return st;
        }
    }
    *type = result;
    return 0;
}

// ---- the methods ----

int32_t get_xfdl_type(VQSObject o, uint32_t *out) {
    if (out) *out = 0;
    // A type the element's record caches is answered from there (what compute_type does
    // first), without the checks and the guard of the full path.
    DOMNode *element = nullptr;
    uint64_t word = 0;
    NodeTable *table = nullptr;
    if (out && nodes::own_element_word(o, element, word, &table))
        if (int32_t cached = decode_type(static_cast<uint32_t>(word))) {
            *out = static_cast<uint32_t>(cached);
            return 0;
        }
    if (!XDOM_GIVEN(kLocTypeMethod, {o, out})) return -1;
    DOMElement *e = nodes::self<DOMElement>(o, kLocTypeMethod);
    if (!e) return -1;
    int32_t type = 0;
    // The table the word came from serves the element's document (the same element: a
    // method's own live element is what both read).
    TBStatus st = table && e == element
                      ? guarded(kLocGetXFDLType, [&]() -> TBStatus { return compute_type(e, &type, table); })
                      : VQS_XercesElement_GetXFDLType(e, &type);
    if (st != 0) {
        XDOM_CALL(kLocTypeMethod, st);
        return st;
    }
    *out = static_cast<uint32_t>(type);
    return 0;
}

// The nearest ancestor-or-self element of the type; the search stops at the first
// ancestor that is not an element.
int32_t get_ancestor_by_type(VQSObject o, uint32_t type, VQSObject *out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocAncestorByType, {o, out})) return -1;
    DOMElement *e = nodes::self<DOMElement>(o, kLocAncestorByType);
    if (!e) return -1;
    return guarded(kLocAncestorByType, [&]() -> TBStatus {
        // The element and its ancestors share one document, and so one table: the one the
        // element's wrapper record names, else found by the node, once. A type it already
        // tells is read from it (what compute_type answers first); a type not yet known
        // takes the full path, which settles and caches it.
        const NodeRecord *rec = wrapper_record(o);
        NodeTable *table = rec && rec->node == e && document_alive(rec->life) ? nodes::record_table(rec)
                                                                               : NodeTable::of(e, false);
        for (DOMNode *n = e; n && n->getNodeType() == DOMNode::ELEMENT_NODE; n = links::parent(n)) {
            int32_t t = known_type(word_in(table, n));
            if (TBStatus st = t != 0 ? 0 : VQS_XercesElement_GetXFDLType(n, &t); st != 0) {
                XDOM_CALL(kLocAncestorByType, st);
                return st;
            }
            if (static_cast<uint32_t>(t) == type) return nodes::wrap(n, out, kLocAncestorByType);
        }
        return 0;
    });
}

DOMAttr *xfdl_attribute(const DOMElement *e, const XMLCh *name) {
    DOMAttr *a = nullptr;
    if (XercesNode_HasXFDLAttribute(e, name, &a) != 0) throw DOMException(DOMException::INVALID_STATE_ERR);
    return a;
}

int32_t has_xfdl_attribute(VQSObject o, const TBWChar *name, int32_t *out) {
    if (out) *out = nodes::kFalse;
    if (!XDOM_GIVEN(kLocHasXFDLAttribute, {o, out, name})) return -1;
    return get_bool<DOMElement>(o, out, kLocHasXFDLAttribute,
                                [&](DOMElement *e) { return xfdl_attribute(e, name) != nullptr; });
}

int32_t get_xfdl_attribute_node(VQSObject o, const TBWChar *name, VQSObject *out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocXFDLAttributeNode, {o, out, name})) return -1;
    return get_node<DOMElement>(o, out, kLocXFDLAttributeNode,
                                [&](DOMElement *e) { return xfdl_attribute(e, name); });
}

int32_t get_xfdl_attribute(VQSObject o, const TBWChar *name, TBWChar **out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocGetXFDLAttribute, {o, out, name})) return -1;
    return get_string<DOMElement>(o, out, kLocGetXFDLAttribute, [&](DOMElement *e) -> const XMLCh * {
        // The value read from the attribute's text child where it is one, without the
        // library's casts (links::attr_value).
        DOMAttr *a = xfdl_attribute(e, name);
        return a ? links::attr_value(a) : nullptr;
    });
}

// An existing XFDL attribute gets the value; otherwise the attribute is made in the XFDL
// namespace in force at the element (unprefixed when the element itself is in it).
int32_t set_xfdl_attribute(VQSObject o, const TBWChar *name, const TBWChar *value) {
    if (!XDOM_GIVEN(kLocSetXFDLAttribute, {o, name})) return -1;
    DOMElement *e = nodes::self<DOMElement>(o, kLocSetXFDLAttribute);
    if (!e) return -1;
    TBStatus st = guarded(kLocSetXFDLAttribute, [&]() -> TBStatus {
        if (DOMAttr *a = xfdl_attribute(e, name)) {
            mutate::set_attr_value(a, value ? value : u"");
            return 0;
        }
        const XMLCh *ns = Xerces_FindXFDLNamespace(e);
        if (!ns) {
            XDOM_CALL(kLocSetXFDLAttribute, 0);
            return -1;
        }
        std::u16string qname(name);
        if (!is_xfdl(e->getNamespaceURI())) {
            const XMLCh *prefix = e->lookupPrefix(ns);
            qname = std::u16string(view(prefix)) + u":" + qname;
        }
        mutate::set_attribute_ns(e, ns, qname.c_str(), value ? value : u"");
        return 0;
    });
    if (st != 0) return st;
    return nodes::fire(e, kLocSetXFDLAttribute);
}

int32_t get_xfdl_value(VQSObject o, TBWChar **out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocGetXFDLValue, {o, out})) return -1;
    DOMElement *e = nodes::self<DOMElement>(o, kLocGetXFDLValue);
    if (!e) return -1;
    TBStatus st = Xerces_GetXFDLValue(e, out);
    if (st != 0) XDOM_CALL(kLocGetXFDLValue, st);
    return st;
}

// The event system that takes a plain value write of the element directly (see
// DocumentEventSystem::begin_direct_value), its capture muted; null for the queued path.
// `quiet`: the write is a new text that nothing but the module's upkeep hears.
DocumentEventSystem *begin_direct_value(DOMElement *e, const TBWChar *value, bool *quiet) {
    *quiet = false;
    DOMNode *text = nullptr;
    const ValueWrite kind = Xerces_PlainValueWrite(e, value, &text);
    if (kind == kValueWriteOther) return nullptr;
    DOMDocument *doc = links::owner_document(e);
    DocumentEventSystem *es = doc ? event_system_of(doc, false) : nullptr;
    return es && es->begin_direct_value(e, text, kind == kValueWriteNewText, quiet) ? es : nullptr;
}

// The direct value event: the listeners get the element's and the document's wrappers
// and the element's XFDL type, as the queued event's listener would find them.
TBStatus deliver_direct_value(DocumentEventSystem *es, DOMElement *e) {
    VQSObject element = nullptr, document = nullptr;
    int32_t type = 0;
    TBStatus st = Xerces_ConvertToTamberly(e, &element);
    if (st == 0) st = Xerces_ConvertToTamberly(links::owner_document(e), &document);
    if (st == 0) st = VQS_XercesElement_GetXFDLType(e, &type);
    if (st == 0) st = es->deliver_direct_value(element, document, static_cast<uint32_t>(type));
    if (document) VQSObject_ReleaseRef(document);
    if (element) VQSObject_ReleaseRef(element);
    return st;
}

int32_t set_xfdl_value(VQSObject o, const TBWChar *value) {
    if (!XDOM_GIVEN(kLocSetXFDLValue, {o})) return -1;
    DOMElement *e = nodes::self<DOMElement>(o, kLocSetXFDLValue);
    if (!e) return -1;
    DocumentEventSystem *direct = nullptr;
    bool quiet = false;
    TBStatus st = guarded(kLocSetXFDLValue, [&]() -> TBStatus {
        direct = begin_direct_value(e, value, &quiet);
        return 0;
    });
    if (st == 0 && direct && quiet) {
        // A new text that only the module's own upkeep would hear (nothing to do for it),
        // linked as the parser links it; the value event follows directly.
        st = Xerces_AddXFDLValueUnheard(e, value);
        if (st == 0) direct->direct_value_made();
    } else if (st == 0) {
        st = Xerces_SetXFDLValue(e, value);
    }
    const bool due = direct && direct->end_direct_value();
    if (st != 0) {
        // A text refused for its characters is refused under this function's name.
        if (!names::pass_refusal(kLocSetXFDLValue)) XDOM_CALL(kLocSetXFDLValue, st);
        return st;
    }
    if (direct) {
        if (due && deliver_direct_value(direct, e) != 0) {
            // As the queued delivery reports a failing listener, after the rest of the batch.
            if (direct->has_queued_events()) nodes::fire(e, kLocSetXFDLValue);
            XDOM_CALL(kLocSetXFDLValue, 0);
            return -1;
        }
        // Nothing waits in the queue: a delivery would call no one.
        if (!direct->has_queued_events()) return 0;
    }
    return nodes::fire(e, kLocSetXFDLValue);
}

int32_t set_qualified_name(VQSObject o, const TBWChar *namespaceURI, const TBWChar *qualifiedName) {
    if (!XDOM_GIVEN(kLocSetQualifiedName, {o, qualifiedName})) return -1;
    DOMElement *e = nodes::self<DOMElement>(o, kLocSetQualifiedName);
    if (!e) return -1;
    TBStatus st = guarded(kLocSetQualifiedName, [&]() -> TBStatus {
        mutate::rename_node(e, namespaceURI, qualifiedName);
        return 0;
    });
    if (st != 0) return st;
    st = nodes::fire(e, kLocSetQualifiedName);
    if (st != 0) return st;
    return nodes::fire_user_data(e, kLocSetQualifiedName);
}

// A qualified name resolved for a child element lookup: its namespace and local part, or
// `matchesNothing` for a prefix that the namespace node does not declare.
struct ResolvedName {
    // Views of what the caller holds (the name) and of what the document and this module
    // keep (the namespace): valid while the caller's walk runs, which changes nothing.
    std::u16string_view localName;
    const XMLCh *namespaceURI = nullptr;
    bool hasNamespace = false;
    bool matchesNothing = false;
};

// The default XFDL namespace of names without prefix when no XFDL namespace is in force.
const std::u16string &default_xfdl_namespace() {
    static const std::u16string ns = [] {
        std::string s = std::string(TB_NAMESPACE_BASE_URI) + "/XFDL/6.5";
        return std::u16string(s.begin(), s.end());
    }();
    return ns;
}

// Elements: a name without prefix takes the XFDL namespace in force at `from`.
ResolvedName resolve_element_name(const DOMNode *from, const DOMNode *namespaceNode, const XMLCh *qname) {
    ResolvedName r;
    const std::u16string_view q(qname);
    size_t colon = q.find(u':');
    if (colon == std::u16string_view::npos) {
        r.localName = q;
        const XMLCh *ns = Xerces_FindXFDLNamespace(from);
        r.namespaceURI = ns ? ns : default_xfdl_namespace().c_str();
        r.hasNamespace = true;
        return r;
    }
    const std::u16string prefix(q.substr(0, colon));
    r.localName = q.substr(colon + 1);
    if (prefix == u"null") return r;
    const XMLCh *ns = namespaceNode->lookupNamespaceURI(prefix.c_str());
    if (!ns) {
        r.matchesNothing = true;
        return r;
    }
    r.namespaceURI = ns;
    r.hasNamespace = true;
    return r;
}

// Whether the node's text `s` (none reads as empty) is `v`: compared unit by unit, stopping
// at the first difference, without measuring `s` first. A name holds no zero unit, so a
// zero in `v` matches nothing, as with the comparison of the whole texts.
bool text_is(const XMLCh *s, std::u16string_view v) {
    if (!s) return v.empty();
    for (const char16_t ch : v)
        if (ch == 0 || *s++ != ch) return false;
    return *s == 0;
}

bool matches(const DOMNode *c, const ResolvedName &r) {
    if (c->getNodeType() != DOMNode::ELEMENT_NODE || r.matchesNothing) return false;
    if (!text_is(c->getLocalName(), r.localName)) return false;
    // The document's names and the namespace in force are mostly the same pooled text.
    const XMLCh *ns = c->getNamespaceURI(), *wanted = r.hasNamespace ? r.namespaceURI : nullptr;
    return ns == wanted || same(ns, wanted);
}

// Adds a node's wrapper to a list made by Xerces_CreateNodeList.
TBStatus add_to_list(VQSObject list, const DOMNode *node, int32_t location) {
    VQSObject w = nullptr;
    TBStatus st = nodes::wrap(node, &w, location);
    if (st != 0) return st;
    auto add = nodes::own_slot<SimpleNodeList_AddNode_SlotW>(list, SimpleNodeList_LEVEL, SimpleNodeList_Slot_AddNode);
    st = add ? add(list, w) : -1;
    nodes::release(w);
    if (st != 0) XDOM_CALL(location, st);
    return st;
}

// A new list of the wrappers of `found` (released again on failure).
template <class Nodes> TBStatus make_list(const Nodes &found, VQSObject *out, int32_t location) {
    VQSObject list = nullptr;
    TBStatus st = Xerces_CreateNodeList(&list);
    if (st != 0) {
        XDOM_CALL(location, st);
        return st;
    }
    for (const DOMNode *n : found) {
        st = add_to_list(list, n, location);
        if (st != 0) {
            nodes::release(list);
            return st;
        }
    }
    *out = list;
    return 0;
}

// Calls `visit` with each child of `e` that the qualified name matches (its prefix
// resolved against `nsNode`'s namespaces), in order, until `visit` answers false. May throw
// what Xerces-C throws.
template <class Visit> void each_child_named(DOMElement *e, const DOMNode *nsNode, const TBWChar *qname, Visit &&visit) {
    ResolvedName r = resolve_element_name(e, nsNode, qname);
    for (DOMNode *c = e->getFirstChild(); c; c = c->getNextSibling())
        if (matches(c, r) && !visit(c)) break;
}

// The same with the namespaces of the node object `ns`, guarded: failures are recorded at
// `location`.
template <class Visit>
TBStatus each_child_matching(DOMElement *e, VQSObject ns, const TBWChar *qname, int32_t location, Visit &&visit) {
    DOMNode *nsNode = nullptr;
    TBStatus st = nodes::unwrap(ns, &nsNode, location);
    if (st != 0) return st;
    if (!nsNode) {
        XDOM_INVALID(location);
        return -1;
    }
    return guarded(location, [&]() -> TBStatus {
        each_child_named(e, nsNode, qname, visit);
        return 0;
    });
}

// The child of `e` that the qualified name matches for the mode of
// get_single_element_by_qualified_name: the first match (-1), the only one (0: `several`
// when there are more), the last (any other). A parent whose children such a look-up has
// walked twice from NodeTable::kChildNamesFrom children on is asked through its index of
// children by name (nodes/node_table.h, ChildNames), the same answer in a look-up or two;
// any other parent is walked, as far as the mode needs. May throw what Xerces-C throws.
void single_child_named(DOMElement *e, const DOMNode *nsNode, const TBWChar *qname, int32_t mode, DOMNode *&chosen,
                        bool &several) {
    chosen = nullptr;
    several = false;
    const ResolvedName r = resolve_element_name(e, nsNode, qname);
    if (r.matchesNothing) return;
    NodeTable *table = NodeTable::of(e, false);
    NodeTable::ChildNames::Named named;
    if (table && table->child_named(e, r.hasNamespace ? view(r.namespaceURI) : std::u16string_view(), r.localName,
                                    named)) {
        if (mode == 0 && named.count > 1) several = true;
        else chosen = const_cast<DOMNode *>(mode == -1 || mode == 0 ? named.first : named.last);
        return;
    }
    size_t walked = 0;
    for (DOMNode *c = e->getFirstChild(); c; c = c->getNextSibling()) {
        ++walked;
        if (!matches(c, r)) continue;
        if (chosen && mode == 0) {
            several = true;
            break;
        }
        chosen = c;
        if (mode == -1) break;
    }
    if (table && walked >= NodeTable::kChildNamesFrom) table->note_children_walked(e);
}

int32_t get_elements_by_qualified_name(VQSObject o, const TBWChar *qname, VQSObject ns, VQSObject *out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocElementsByQName, {o, qname, ns, out})) return -1;
    DOMElement *e = nodes::self<DOMElement>(o, kLocElementsByQName);
    if (!e) return -1;
    std::vector<DOMNode *> found;
    TBStatus st = each_child_matching(e, ns, qname, kLocElementsByQName, [&](DOMNode *c) {
        found.push_back(c);
        return true;
    });
    if (st != 0) return st;
    return make_list(found, out, kLocElementsByQName);
}

// Mode -1: the first match; 0: at most one match; otherwise the last match.
int32_t get_single_element_by_qualified_name(VQSObject o, const TBWChar *qname, VQSObject ns, int32_t mode,
                                             VQSObject *out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocSingleElementByQName, {o, qname, ns, out})) return -1;
    DOMElement *e = nodes::self<DOMElement>(o, kLocSingleElementByQName);
    if (!e) return -1;
    DOMNode *nsNode = nullptr;
    TBStatus st = nodes::unwrap(ns, &nsNode, kLocSingleElementByQName);
    if (st != 0) return st;
    if (!nsNode) {
        XDOM_INVALID(kLocSingleElementByQName);
        return -1;
    }
    DOMNode *chosen = nullptr;
    bool several = false;
    st = guarded(kLocSingleElementByQName, [&]() -> TBStatus {
        single_child_named(e, nsNode, qname, mode, chosen, several);
        return 0;
    });
    if (st != 0) return st;
    if (several) {
        XDOM_CALL(kLocSingleElementByQName, 0);
        return -1;
    }
    return nodes::wrap(chosen, out, kLocSingleElementByQName);
}

int32_t get_attribute_node_by_qualified_name(VQSObject o, const TBWChar *qname, VQSObject ns, VQSObject *out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocAttributeByQName, {o, qname, ns, out})) return -1;
    DOMElement *e = nodes::self<DOMElement>(o, kLocAttributeByQName);
    if (!e) return -1;
    DOMNode *nsNode = nullptr;
    TBStatus st = nodes::unwrap(ns, &nsNode, kLocAttributeByQName);
    if (st != 0) return st;
    if (!nsNode) {
        XDOM_INVALID(kLocAttributeByQName);
        return -1;
    }
    return guarded(kLocAttributeByQName, [&]() -> TBStatus {
        std::u16string q(qname);
        size_t colon = q.find(u':');
        if (colon == std::u16string::npos) return nodes::wrap(xfdl_attribute(e, qname), out, kLocAttributeByQName);
        std::u16string prefix = q.substr(0, colon), local = q.substr(colon + 1);
        const XMLCh *uri = nullptr;
        if (prefix == u"xml") uri = XMLUni::fgXMLURIName;
        else if (prefix == u"xmlns") uri = XMLUni::fgXMLNSURIName;
        else if (prefix != u"null") {
            uri = nsNode->lookupNamespaceURI(prefix.c_str());
            if (!uri) return 0;
        }
        DOMAttr *a = e->getAttributeNodeNS(uri, local.c_str());
        if (!a && uri && same(uri, e->getNamespaceURI())) a = e->getAttributeNodeNS(nullptr, local.c_str());
        return nodes::wrap(a, out, kLocAttributeByQName);
    });
}

// The version of a namespace after the given base, with the release kind of a release
// (0x300); false when the rest is no version.
bool namespace_version(const XMLCh *uri, std::u16string_view base, uint32_t *out) {
    std::u16string_view u = view(uri);
    if (u.size() < base.size() || u.substr(0, base.size()) != base) return false;
    std::u16string rest(u.substr(base.size()));
    while (!rest.empty() && rest.front() == u'/') rest.erase(0, 1);
    // "major.minor" or "major.minor.patch": major and minor a byte each, the patch in the
    // next four bits, as the system's version numbers lay them out.
    uint32_t parts[3] = {0, 0, 0};
    size_t count = 0;
    bool digit = false;
    for (char16_t c : rest) {
        if (c == u'.') {
            if (!digit || ++count > 2) return false;
            digit = false;
        } else if (c >= u'0' && c <= u'9') {
            parts[count] = parts[count] * 10 + static_cast<uint32_t>(c - u'0');
            if (parts[count] > 255) return false;
            digit = true;
        } else {
            return false;
        }
    }
    if (!digit) return false;
    *out = (parts[0] << 24) | (parts[1] << 16) | ((parts[2] & 0xF) << 12) | 0x300u;
    return true;
}

int32_t get_elements_by_ns_info(VQSObject o, const TBWChar *ns, uint32_t low, uint32_t high,
                                const TBWChar *localName, int32_t searchAttributes, VQSObject *list,
                                VQSObject *first) {
    if (list) *list = nullptr;
    if (first) *first = nullptr;
    if (!XDOM_GIVEN(kLocElementsByNSInfo, {o, localName, first})) return -1;
    DOMElement *e = nodes::self<DOMElement>(o, kLocElementsByNSInfo);
    if (!e) return -1;
    std::vector<DOMNode *> found;
    TBStatus st = guarded(kLocElementsByNSInfo, [&]() -> TBStatus {
        auto accept = [&](DOMNode *c, const XMLCh *uri) {
            if (view(c->getLocalName()) != view(localName)) return;
            if (low == 0) {
                if (same(uri, ns)) found.push_back(c);
                return;
            }
            uint32_t v = 0;
            if (namespace_version(uri, view(ns), &v) && v >= low && v <= high) found.push_back(c);
        };
        // A non-zero flag searches the child elements, zero the attributes.
        if (searchAttributes != 0) {
            for (DOMNode *c = e->getFirstChild(); c; c = c->getNextSibling())
                if (c->getNodeType() == DOMNode::ELEMENT_NODE) accept(c, c->getNamespaceURI());
        } else if (DOMNamedNodeMap *attrs = e->getAttributes()) {
            for (XMLSize_t i = 0; i < attrs->getLength(); ++i) {
                DOMNode *a = attrs->item(i);
                const XMLCh *uri = a->getNamespaceURI();
                accept(a, uri ? uri : e->getNamespaceURI());
            }
        }
        return 0;
    });
    if (st != 0) return st;
    if (found.empty()) return 0;
    st = nodes::wrap(found.front(), first, kLocElementsByNSInfo);
    if (st != 0) return st;
    if (found.size() > 1 && list) {
        st = make_list(found, list, kLocElementsByNSInfo);
        if (st != 0) {
            nodes::release(*first);
            *first = nullptr;
            return st;
        }
    }
    return 0;
}

// The value of an attribute. An attribute whose value is one text node answers with that
// node's text directly (the common case, read without the casts of Xerces-C's general
// reading); any other asks the attribute.
const XMLCh *attribute_value(const DOMAttr *a) {
    const DOMNode *first = a->getFirstChild();
    if (first && !first->getNextSibling() && first->getNodeType() == DOMNode::TEXT_NODE) return first->getNodeValue();
    return a->getValue();
}

// Whether some attribute of the element named "sid" (in any namespace) has the value: a
// child without one cannot be the child sought, and this test spares it the namespace
// reading of the full one.
bool has_sid_valued(const DOMElement *e, std::u16string_view wanted) {
    const DOMNamedNodeMap *attrs = e->getAttributes();
    const XMLSize_t count = attrs ? attrs->getLength() : 0;
    for (XMLSize_t i = 0; i < count; ++i) {
        const auto *a = static_cast<const DOMAttr *>(attrs->item(i));
        const XMLCh *name = a->getLocalName();
        if (!name) name = a->getNodeName();
        const XMLCh *value = name && same(name, u"sid") ? attribute_value(a) : nullptr;
        if (value && std::u16string_view(value) == wanted) return true;
    }
    return false;
}

// Whether the child element carries the sid as the search below takes it: its XFDL sid
// has the value, and so does a "sid". May throw.
bool carries_sid(const DOMNode *c, std::u16string_view sid) {
    if (c->getNodeType() != DOMNode::ELEMENT_NODE) return false;
    const auto *child = static_cast<const DOMElement *>(c);
    if (!has_sid_valued(child, sid)) return false;
    const DOMAttr *a = xfdl_attribute(child, u"sid");
    const XMLCh *value = a ? attribute_value(a) : nullptr;
    return value && std::u16string_view(value) == sid;
}

// Lists the children of `parent` into the table's index of children by sid, where each
// child's look-up then reads it as the search below would (carries_sid).
bool index_children_by_sid(const DOMNode *parent, NodeTable::SidIndex &index) {
    for (const DOMNode *c = parent->getFirstChild(); c; c = c->getNextSibling()) index.add(c);
    return true;
}

// The child element whose XFDL sid has the value; among several, the last one. A page of
// many items is searched for every reference a compute makes: the document's node table
// keeps the children of a parent searched again by sid, and follows each change of them
// or of their names (a value written leaves it as it was), so a search is one look-up.
// Without the table's index, only a child with a "sid" of the value has its XFDL attribute
// read in full.
// `table`: the element's document's table when the caller has it at hand, else null
// (looked up). May throw.
DOMNode *child_by_sid(DOMElement *e, const TBWChar *sid, NodeTable *table = nullptr) {
    if (NodeTable *t = table ? table : NodeTable::of(e, false)) {
        const DOMNode *indexed = nullptr;
        if (t->child_by_sid(e, std::u16string_view(sid), &index_children_by_sid, &carries_sid, indexed))
            return const_cast<DOMNode *>(indexed);
    }
    DOMNode *found = nullptr;
    for (DOMNode *c = e->getFirstChild(); c; c = c->getNextSibling())
        if (carries_sid(c, sid)) found = c;
    return found;
}

int32_t get_element_by_sid(VQSObject o, const TBWChar *sid, VQSObject *out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocElementBySID, {o, sid, out})) return -1;
    return get_node<DOMElement>(o, out, kLocElementBySID, [&](DOMElement *e) { return child_by_sid(e, sid); });
}

// The value as a memory stream of its UTF-16 code units for encoding "xml" (the default);
// the encoded forms ("base64", "base64-gzip", "asc-gzip") give no stream; any other
// encoding is refused with 118 naming it.
int32_t get_xfdl_value_stream(VQSObject o, VQSObject *out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocValueStream, {o, out})) return -1;
    DOMElement *e = nodes::self<DOMElement>(o, kLocValueStream);
    if (!e) return -1;
    std::u16string encoding = u"xml";
    char16_t *value = nullptr;
    TBStatus st = guarded(kLocValueStream, [&]() -> TBStatus {
        if (DOMAttr *a = xfdl_attribute(e, u"encoding")) encoding = view(a->getValue());
        return 0;
    });
    if (st != 0) return st;
    if (encoding == u"base64" || encoding == u"base64-gzip" || encoding == u"asc-gzip") return 0;
    if (encoding != u"xml") {
        std::string extra(encoding.begin(), encoding.end());
        XDOM_ERROR(TB_ERRKIND_CALL, 0, kLocValueStream, TB_MSG_CALL_FAILED, extra.c_str());
        return -1;
    }
    st = Xerces_GetXFDLValue(e, &value);
    if (st != 0) {
        XDOM_CALL(kLocValueStream, st);
        return st;
    }
    size_t units = value ? std::char_traits<char16_t>::length(value) : 0;
    // The stream takes the block over and frees it; it must come from the C heap.
    void *bytes = units ? std::malloc(units * sizeof(char16_t)) : nullptr;
    if (units && !bytes) {
        cp_freeW(value);
        XDOM_NO_MEMORY(kLocValueStream);
        return -1;
    }
    if (units) std::memcpy(bytes, value, units * sizeof(char16_t));
    cp_freeW(value);
    AMArgsMap *args = AM_New(3);
    if (args) args = AM_Set(args, u"bytesSize", AM_CLASS_INT5, static_cast<intptr_t>(units * sizeof(char16_t)));
    if (args) args = AM_Set(args, u"bytes", AM_CLASS_BYTES | AM_OPT_BYREF | AM_OPT_UNSUPPORTED,
                            reinterpret_cast<intptr_t>(bytes));
    if (args) args = AM_Set(args, u"encoding", AM_CLASS_WSTRING, reinterpret_cast<intptr_t>(u"Unicode"));
    VQSObject stream =
        args ? VQSObject_AllocateObjectWithArgsW(u"MemoryInputDataStream", 0x01000300u, -1, 0, args) : nullptr;
    // A stream made has taken the map with the block and destroyed it; a refused one leaves
    // the map, and in it the block when the stream did not get as far as taking it.
    if (!stream && args) {
        void *left = reinterpret_cast<void *>(AM_Get(args, u"bytes", AM_CLASS_BYTES | AM_OPT_BYREF));
        std::free(left);
        AM_Destroy(args);
    } else if (!args) {
        std::free(bytes);
    }
    if (!stream) {
        XDOM_CALL(kLocValueStream, 0);
        return -1;
    }
    *out = stream;
    return 0;
}

int32_t set_xfdl_value_from_stream(VQSObject o, VQSObject) {
    if (!XDOM_GIVEN(kLocValueFromStream, {o})) return -1;
    XDOM_UNIMPLEMENTED(kLocValueFromStream);
    return -1;
}

// Slot 42 and 43: the attribute of the namespace and name, else the unqualified one when
// the namespace is the element's own (ignoring case).
DOMAttr *attribute_by_name(DOMElement *e, const XMLCh *ns, const XMLCh *name) {
    DOMAttr *a = e->getAttributeNodeNS(ns, name);
    if (a && a->getValue() && *a->getValue()) return a;
    DOMAttr *plain = e->getAttributeNodeNS(nullptr, name);
    if (!plain || cp_stricmpW(ns, e->getNamespaceURI()) != 0) return a;
    return plain;
}

int32_t get_attribute_by_name(VQSObject o, const TBWChar *ns, const TBWChar *name, TBWChar **out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocAttributeByName, {o, out})) return -1;
    return get_string<DOMElement>(o, out, kLocAttributeByName, [&](DOMElement *e) -> const XMLCh * {
        DOMAttr *a = name ? attribute_by_name(e, ns, name) : nullptr;
        return a && a->getValue() && *a->getValue() ? a->getValue() : nullptr;
    });
}

int32_t get_attribute_node_by_name(VQSObject o, const TBWChar *ns, const TBWChar *name, VQSObject *out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocAttributeNodeByName, {o, out})) return -1;
    return get_node<DOMElement>(o, out, kLocAttributeNodeByName, [&](DOMElement *e) -> DOMNode * {
        if (!name) return nullptr;
        if (DOMAttr *a = e->getAttributeNodeNS(ns, name)) return a;
        return cp_stricmpW(ns, e->getNamespaceURI()) == 0 ? e->getAttributeNodeNS(nullptr, name) : nullptr;
    });
}

int32_t is_transient(VQSObject o, int32_t *out) {
    if (out) *out = nodes::kFalse;
    if (!XDOM_GIVEN(kLocIsTransient, {o, out})) return -1;
    DOMElement *e = nodes::self<DOMElement>(o, kLocIsTransient);
    if (!e) return -1;
    TBStatus st = Xerces_IsTransient(e, out);
    if (st != 0) XDOM_CALL(kLocIsTransient, st);
    return st;
}

// ---- simple references ----

// A simple reference names a child of the element's item by qualified name: none, empty,
// or without '.', '[', '-', '@', and without '>' after its first character.
bool is_simple_reference(const XMLCh *ref) {
    if (!ref || !*ref) return true;
    for (const XMLCh *p = ref; *p; ++p) {
        if (*p == u'.' || *p == u'[' || *p == u'-' || *p == u'@') return false;
        if (*p == u'>' && p != ref) return false;
    }
    return true;
}
bool simple(const TBWChar *scheme, const TBWChar *ref, uint32_t type) {
    return scheme && cp_stricmpW(scheme, u"xfdl") == 0 && (type & 0xFFFF0000u) == 0 && is_simple_reference(ref);
}

// The elements a simple reference names (creating the option when bit 0 asks for it and
// none exists); `noItem` tells that the element lies outside any item.
TBStatus resolve_simple(DOMElement *e, const TBWChar *ref, uint32_t type, VQSObject ns, bool single,
                        std::vector<DOMNode *> *found, bool *noItem, int32_t location) {
    *noItem = false;
    if (!ref || !*ref) {
        found->push_back(e);
        return 0;
    }
    DOMNode *item = nullptr;
    TBStatus st = guarded(location, [&]() -> TBStatus {
        for (DOMNode *n = e; n && n->getNodeType() == DOMNode::ELEMENT_NODE; n = links::parent(n)) {
            int32_t t = 0;
            if (VQS_XercesElement_GetXFDLType(n, &t) != 0) return -1;
            if (t == kTypeItem) {
                item = n;
                break;
            }
        }
        return 0;
    });
    if (st != 0) return st;
    if (!item) {
        *noItem = true;
        return 0;
    }
    DOMNode *nsNode = item;
    if (ns) {
        st = nodes::unwrap(ns, &nsNode, location);
        if (st != 0) return st;
    }
    st = guarded(location, [&]() -> TBStatus {
        ResolvedName r = resolve_element_name(item, nsNode, ref);
        for (DOMNode *c = item->getFirstChild(); c; c = c->getNextSibling())
            if (matches(c, r)) {
                found->push_back(c);
                if (single) break;
            }
        return 0;
    });
    if (st != 0 || !found->empty() || !(type & 1u)) return st;
    DOMElement *created = nullptr;
    st = XFDLReference_CreateOptionNode(static_cast<DOMElement *>(item),
                                        nsNode->getNodeType() == DOMNode::ELEMENT_NODE
                                            ? static_cast<DOMElement *>(nsNode)
                                            : static_cast<DOMElement *>(item),
                                        ref, false, &created);
    if (st != 0) {
        XDOM_CALL(location, st);
        return st;
    }
    if (created) found->push_back(created);
    return 0;
}

// Any other reference goes to the compute references of the seam: a reference object of
// the scheme made for this element, given the reference type when it is an XFDL
// reference, then resolved to a list (or to one node with `single`).
TBStatus complex_reference(VQSObject o, DOMElement *e, const TBWChar *scheme, const TBWChar *ref, uint32_t type,
                           VQSObject ns, bool single, VQSObject *out, int32_t location) {
    ReferenceEngine engine = reference_engine();
    VQSObject reference = nullptr;
    TBStatus st = engine.create(scheme, ref, o, ns, &reference);
    if (st == 0 && !reference) st = -1;
    if (st != 0) {
        XDOM_CALL(location, st);
        return st;
    }
    st = engine.setType(reference, type);
    if (st == 0) st = single ? engine.singleResolve(reference, out) : engine.resolve(reference, out);
    nodes::release(reference);
    if (st != 0) {
        if (*out) nodes::release(*out);
        *out = nullptr;
        XDOM_CALL(location, st);
        return st;
    }
    return nodes::fire(e, location);
}

// The nodes a simple reference names from the element (the option made when bit 0 of
// the type asks for it); a reference from outside any item is an invalid reference.
TBStatus simple_referenced(DOMElement *e, const TBWChar *ref, uint32_t type, VQSObject ns,
                           std::vector<DOMNode *> *found) {
    bool noItem = false;
    TBStatus st = resolve_simple(e, ref, type, ns, false, found, &noItem, kLocByReference);
    if (st != 0) return st;
    if (noItem) {
        std::string extra;
        for (const XMLCh *p = ref; *p; ++p) extra += *p < 128 ? static_cast<char>(*p) : '?';
        XDOM_ERROR(TB_ERRKIND_NEW, 0, kLocByReference, kMsgInvalidReference, extra.c_str());
        return -1;
    }
    return 0;
}

int32_t get_by_reference(VQSObject o, const TBWChar *scheme, const TBWChar *ref, uint32_t type, VQSObject ns,
                         VQSObject *out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocByReference, {o, out})) return -1;
    DOMElement *e = nodes::self<DOMElement>(o, kLocByReference);
    if (!e) return -1;
    if (!simple(scheme, ref, type)) return complex_reference(o, e, scheme, ref, type, ns, false, out, kLocByReference);
    std::vector<DOMNode *> found;
    TBStatus st = simple_referenced(e, ref, type, ns, &found);
    if (st != 0) return st;
    st = make_list(found, out, kLocByReference);
    if (st != 0) return st;
    return nodes::fire(e, kLocByReference);
}

int32_t get_single_by_reference(VQSObject o, const TBWChar *scheme, const TBWChar *ref, uint32_t type,
                                VQSObject ns, VQSObject *out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocSingleByReference, {o, out})) return -1;
    DOMElement *e = nodes::self<DOMElement>(o, kLocSingleByReference);
    if (!e) return -1;
    if (!simple(scheme, ref, type))
        return complex_reference(o, e, scheme, ref, type, ns, true, out, kLocSingleByReference);
    std::vector<DOMNode *> found;
    bool noItem = false;
    TBStatus st = resolve_simple(e, ref, type, ns, true, &found, &noItem, kLocSingleByReference);
    if (st != 0 || found.empty()) return st;
    st = nodes::wrap(found.front(), out, kLocSingleByReference);
    if (st != 0) return st;
    return nodes::fire(e, kLocSingleByReference);
}

// The one node a reference names, as `one_referenced` gives it: a simple reference gives
// the Xerces node itself when no wrapper of it exists yet, so that reading or writing an
// option's value (the bulk of a form's set-up) neither builds a node list nor wraps every
// option it touches; a wrapper that exists answers through its own method table.
struct Referenced {
    DOMElement *element = nullptr; // an element without wrapper (then `wrapper` is null)
    VQSObject wrapper = nullptr;   // otherwise its wrapper, one reference for the caller
    explicit operator bool() const { return element || wrapper; }
};

TBStatus one_referenced(VQSObject o, const TBWChar *scheme, const TBWChar *ref, uint32_t type, VQSObject ns,
                        VQSObject *node, bool noneIsError, int32_t location);

TBStatus one_referenced_fast(VQSObject o, const TBWChar *scheme, const TBWChar *ref, uint32_t type, VQSObject ns,
                             Referenced *out, bool noneIsError, int32_t location) {
    *out = Referenced{};
    if (!o || !simple(scheme, ref, type)) return one_referenced(o, scheme, ref, type, ns, &out->wrapper, noneIsError, location);
    // The steps of get_by_reference and one_referenced for a simple reference, without
    // the list between them.
    DOMElement *e = nodes::self<DOMElement>(o, kLocByReference);
    if (!e) {
        XDOM_CALL(location, -1);
        return -1;
    }
    std::vector<DOMNode *> found;
    TBStatus st = simple_referenced(e, ref, type, ns, &found);
    if (st != 0) {
        XDOM_CALL(location, st);
        return st;
    }
    // Listeners run by the delivery below could free a node that nobody holds: when
    // events wait, the nodes found are held by their wrappers over it, as a list of them
    // would hold them.
    std::vector<VQSObject> held;
    auto release_held = [&] {
        for (VQSObject w : held) nodes::release(w);
        held.clear();
    };
    DocumentEventSystem *events = event_system_of(nodes::document_of(e), false);
    if (events && events->has_queued_events()) {
        for (DOMNode *n : found) {
            VQSObject w = nullptr;
            st = guarded(kLocByReference, [&]() -> TBStatus { return nodes::wrap(n, &w, kLocByReference); });
            if (st != 0) {
                release_held();
                XDOM_CALL(kLocByReference, st);
                XDOM_CALL(location, st);
                return st;
            }
            held.push_back(w);
        }
    }
    st = nodes::fire(e, kLocByReference);
    if (st != 0) {
        release_held();
        XDOM_CALL(location, st);
        return st;
    }
    if (found.size() > 1 || (found.empty() && noneIsError)) {
        release_held();
        XDOM_CALL(location, 0);
        return -1;
    }
    if (found.empty()) return 0;
    if (!held.empty()) {
        out->wrapper = held.front();
        return 0;
    }
    DOMNode *n = found.front();
    if (n->getNodeType() == DOMNode::ELEMENT_NODE && !n->getUserData(kWrapperKey)) {
        out->element = static_cast<DOMElement *>(n);
        return 0;
    }
    st = guarded(location, [&]() -> TBStatus { return nodes::wrap(n, &out->wrapper, location); });
    if (st != 0) XDOM_CALL(location, st);
    return st;
}

// The one node a reference names: none for none; 118 for several.
TBStatus one_referenced(VQSObject o, const TBWChar *scheme, const TBWChar *ref, uint32_t type, VQSObject ns,
                        VQSObject *node, bool noneIsError, int32_t location) {
    *node = nullptr;
    VQSObject list = nullptr;
    TBStatus st = get_by_reference(o, scheme, ref, type, ns, &list);
    if (st != 0) {
        XDOM_CALL(location, st);
        return st;
    }
    auto length = nodes::own_slot<NodeList_GetLength_SlotW>(list, NodeList_LEVEL, NodeList_Slot_GetLength);
    auto item = nodes::own_slot<NodeList_Item_SlotW>(list, NodeList_LEVEL, NodeList_Slot_Item);
    int32_t n = 0;
    if (list && length) length(list, &n);
    if (list && n == 1 && item) st = item(list, 0, node);
    nodes::release(list);
    if (st != 0 || n > 1 || (n == 0 && noneIsError)) {
        if (*node) nodes::release(*node);
        *node = nullptr;
        XDOM_CALL(location, st == 0 ? 0 : st);
        return -1;
    }
    return 0;
}

int32_t set_xfdl_by_reference(VQSObject o, const TBWChar *scheme, const TBWChar *ref, uint32_t type,
                              const TBWChar *value, VQSObject ns) {
    if (!XDOM_GIVEN(kLocSetByReference, {o})) return -1;
    if (scheme && cp_stricmpW(scheme, u"XFDL") == 0) type |= 1u;
    Referenced r;
    TBStatus st = one_referenced_fast(o, scheme, ref, type, ns, &r, true, kLocSetByReference);
    if (st != 0) return st;
    if (r.element) {
        // What the element class's own method does.
        st = Xerces_SetXFDLValue(r.element, value);
        if (st != 0) {
            if (names::pass_refusal(kLocSetByReference)) return st;
            XDOM_CALL(kLocSetXFDLValue, st);
        } else {
            st = nodes::fire(r.element, kLocSetXFDLValue);
        }
    } else {
        VQSObject node = r.wrapper;
        auto set = nodes::own_slot<Element_SetXFDLValue_SlotW>(node, Element_LEVEL, Element_Slot_SetXFDLValue);
        st = set ? set(node, value) : -1;
        nodes::release(node);
    }
    if (st != 0 && !names::pass_refusal(kLocSetByReference)) XDOM_CALL(kLocSetByReference, st);
    return st;
}

int32_t get_xfdl_by_reference(VQSObject o, const TBWChar *scheme, const TBWChar *ref, uint32_t type, VQSObject ns,
                              TBWChar **out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocGetXFDLByReference, {o, out})) return -1;
    Referenced r;
    TBStatus st = one_referenced_fast(o, scheme, ref, type, ns, &r, false, kLocGetXFDLByReference);
    if (st != 0 || !r) return st;
    if (r.element) {
        // What the element class's own method does.
        st = Xerces_GetXFDLValue(r.element, out);
        if (st != 0) XDOM_CALL(kLocGetXFDLValue, st);
    } else {
        VQSObject node = r.wrapper;
        auto get = nodes::own_slot<Element_GetXFDLValue_SlotW>(node, Element_LEVEL, Element_Slot_GetXFDLValue);
        st = get ? get(node, out) : -1;
        nodes::release(node);
    }
    if (st != 0) XDOM_CALL(kLocGetXFDLByReference, st);
    return st;
}

// Wrapping an element computes (and caches) its XFDL type.
TBStatus element_init(VQSObject wrapper, DOMNode *node) {
    int32_t type = 0;
    // The new wrapper's record holds its document's life, which names the document's
    // table once the table has taken it.
    const NodeRecord *rec = wrapper_record(wrapper);
    if (NodeTable *table = rec ? document_table(rec->life) : nullptr)
        return guarded(kLocGetXFDLType, [&]() -> TBStatus { return compute_type(node, &type, table); });
    return VQS_XercesElement_GetXFDLType(node, &type);
}

} // namespace

void settle_placed_element(NodeTable &table, DOMNode *parent, DOMElement *element, bool xfdlNamespace,
                           SettledNames *names) {
    if (!parent || !element || !own_xfdl_types() || element->hasAttributes()) return;
    const auto parentContext = static_cast<uint32_t>(table.word(parent) >> 32);
    if (!(parentContext & kContextKnown) || table.word(element) != 0) return;
    // settle_type for an element without a sid whose name makes no form or page.
    const XMLCh *localName = element->getLocalName();
    SettledNames own;
    SettledNames &known = names ? *names : own;
    if (!localName || known.local != localName) {
        const std::u16string_view local = view(localName);
        known.local = localName;
        known.settles = !(local == u"XFDL" || local == u"page" || local == u"globalpage");
        known.controlledOption = controlled_by_type(kTypeOption, local);
        known.controlledArray = controlled_by_type(kTypeArray, local);
    }
    if (!known.settles) return;
    int32_t type = 0;
    if ((parentContext & (kContextSid | kContextAnchorItem)) == (kContextSid | kContextAnchorItem)) type = kTypeOption;
    else if (!(parentContext & kContextSid) && (parentContext & kContextAnchorItem)) type = kTypeArray;
    else return;
    // With its namespace fact, which the caller answers.
    const uint32_t context = kContextKnown | namespace_bits(xfdlNamespace) |
                             (parentContext & (kContextAnchorItem | kContextAnchorOther | kContextPageAbove));
    uint32_t flags = type_bit(type);
    // controlled_by_flags with the type known: an answer for an element of an XFDL namespace.
    if (xfdlNamespace) {
        const bool controlled = type == kTypeOption ? known.controlledOption : known.controlledArray;
        flags |= XFDL_CONTROLLED_COMPUTED_FLAG | (controlled ? XFDL_CONTROLLED_FLAG : 0u);
    }
    set_xfdl_flags_and_context_in(table, element, flags, context);
}

TBStatus VQS_XercesElement_GetXFDLType(DOMNode *node, int32_t *type) {
    if (type) *type = 0;
    if (!node || !type) {
        XDOM_INVALID(kLocGetXFDLType);
        return -1;
    }
    return guarded(kLocGetXFDLType, [&]() -> TBStatus { return compute_type(node, type); });
}

namespace {

// Whether the step of a reference's walk that calls `method` on the node's existing
// object `object` may be taken without it: the caller would call the DOM module's own
// procedure `own` directly, and (`counted`) the reference the step's answer holds until
// the next step is taken and given back by the object system's own untraced methods.
bool quiet_step(VQSObject object, TBReferenceWalkSlotProc slotOf, int32_t method, VQSProc own, bool counted) {
    if (!object || slotOf(object, method) != own) return false;
    return !counted || VQSObject_OwnCountsAndRelating(object) == 1;
}

template <class SlotW> VQSProc own_procedure(SlotW fn) { return reinterpret_cast<VQSProc>(fn); }

} // namespace

namespace nodes::element_forms {

int32_t known_type(uint64_t word) { return ::tb::xdom::known_type(word); }
DOMAttr *xfdl_attribute(const DOMElement *e, const XMLCh *name) { return ::tb::xdom::xfdl_attribute(e, name); }
TBStatus resolve_simple(DOMElement *e, const TBWChar *ref, uint32_t type, VQSObject ns, bool single,
                        std::vector<DOMNode *> *found, bool *noItem, int32_t location) {
    return ::tb::xdom::resolve_simple(e, ref, type, ns, single, found, noItem, location);
}

} // namespace nodes::element_forms

namespace nodes {

// The steps of get_ancestor_by_type, get_element_by_sid and
// get_single_element_by_qualified_name (mode -1) over the Xerces nodes, the object made
// for the node reached alone (tamberly/reference_walk.h). Each step whose method would
// compute something the node's record does not hold yet (an XFDL type), or fail, is left
// to the methods: nothing is recorded before the last step's object is made.
TBStatus walk_reference(VQSObject context, VQSObject nsNode, uint32_t ancestorType, const TBWChar *const *sids,
                        int32_t sidCount, const TBWChar *name, TBReferenceWalkSlotProc slotOf, int32_t *walked,
                        VQSObject *out) {
    if (!walked || !out) return 0;
    *walked = 0;
    *out = nullptr;
    if (!context || !name || !slotOf || sidCount < 0 || (sidCount > 0 && !sids) || (nsNode && nsNode != context))
        return 0;
    // The context's own method is asked first: a wrapper of this module's element class
    // answers with this module's procedure, so its record lies in its level word.
    if (!quiet_step(context, slotOf, TB_REFERENCE_WALK_ANCESTOR_BY_TYPE, own_procedure(&get_ancestor_by_type), false))
        return 0;
    NodeRecord *rec = wrapper_record(context);
    if (!rec || !rec->node || !document_alive(rec->life) || rec->node->getNodeType() != DOMNode::ELEMENT_NODE)
        return 0;
    NodeTable *table = record_table(rec);
    if (!table) return 0;
    DOMNode *reached = nullptr;
    try {
        DOMNode *cur = nullptr;
        for (DOMNode *n = rec->node; n && n->getNodeType() == DOMNode::ELEMENT_NODE; n = links::parent(n)) {
            const int32_t t = known_type(table->word(n));
            if (t == 0) return 0; // the method computes and keeps it
            if (static_cast<uint32_t>(t) == ancestorType) {
                cur = n;
                break;
            }
        }
        for (int32_t i = 0; cur && i < sidCount; ++i) {
            if (!sids[i] || !quiet_step(static_cast<VQSObject>(linked_wrapper(cur, table)), slotOf,
                                        TB_REFERENCE_WALK_ELEMENT_BY_SID, own_procedure(&get_element_by_sid), true))
                return 0;
            cur = child_by_sid(static_cast<DOMElement *>(cur), sids[i], table);
        }
        if (cur) {
            if (!quiet_step(static_cast<VQSObject>(linked_wrapper(cur, table)), slotOf,
                            TB_REFERENCE_WALK_SINGLE_ELEMENT_BY_QUALIFIED_NAME,
                            own_procedure(&get_single_element_by_qualified_name), true))
                return 0;
            auto *e = static_cast<DOMElement *>(cur);
            each_child_named(e, nsNode ? rec->node : e, name, [&](DOMNode *c) {
                reached = c;
                return false;
            });
        }
    } catch (...) {
        return 0; // the methods record what went wrong
    }
    *walked = 1;
    return wrap(reached, out, kLocSingleElementByQName);
}

bool runs_own_procedure(VQSObject object, int32_t level, int32_t slot, VQSProc own) {
    const VEPV *set = object->vepv;
    if (!set || level >= set->levelCount) return false;
    const EPV *root = set->levels[0];
    if (!root || (root->slotCount > VQS_ROOT_PRE_FUNCTION &&
                  std::atomic_ref<VQSProc>(const_cast<EPV *>(root)->slots[VQS_ROOT_PRE_FUNCTION]).load(
                      std::memory_order_acquire)))
        return false;
    const EPV *table = set->levels[level];
    if (!table || table->slotCount <= slot) return false;
    const VQSProc proc =
        std::atomic_ref<VQSProc>(const_cast<EPV *>(table)->slots[slot]).load(std::memory_order_acquire);
    return proc && proc == own;
}


void fill_element_form_slots(Element_EPV &t) {
    XDOM_SLOT(t, Element, GetAncestorByType, &get_ancestor_by_type);
    XDOM_SLOT(t, Element, HasXFDLAttribute, &has_xfdl_attribute);
    XDOM_SLOT(t, Element, GetElementBySID, &get_element_by_sid);
    XDOM_SLOT(t, Element, GetElementsByQualifiedName, &get_elements_by_qualified_name);
    XDOM_SLOT(t, Element, GetXFDLValue, &get_xfdl_value);
    XDOM_SLOT(t, Element, SetXFDLValue, &set_xfdl_value);
    XDOM_SLOT(t, Element, GetXFDLAttributeNode, &get_xfdl_attribute_node);
    XDOM_SLOT(t, Element, SetQualifiedName, &set_qualified_name);
    XDOM_SLOT(t, Element, GetXFDLAttribute, &get_xfdl_attribute);
    XDOM_SLOT(t, Element, SetXFDLAttribute, &set_xfdl_attribute);
    XDOM_SLOT(t, Element, GetXFDLType, &get_xfdl_type);
    XDOM_SLOT(t, Element, SetXFDLByReference, &set_xfdl_by_reference);
    XDOM_SLOT(t, Element, GetXFDLByReference, &get_xfdl_by_reference);
    XDOM_SLOT(t, Element, GetByReference, &get_by_reference);
    XDOM_SLOT(t, Element, GetSingleByReference, &get_single_by_reference);
    XDOM_SLOT(t, Element, GetSingleElementByQualifiedName, &get_single_element_by_qualified_name);
    XDOM_SLOT(t, Element, GetAttributeNodeByQualifiedName, &get_attribute_node_by_qualified_name);
    XDOM_SLOT(t, Element, GetElementsByNSInfo, &get_elements_by_ns_info);
    XDOM_SLOT(t, Element, GetXFDLValueStream, &get_xfdl_value_stream);
    XDOM_SLOT(t, Element, SetXFDLValueFromStream, &set_xfdl_value_from_stream);
    XDOM_SLOT(t, Element, SchemaValidate, &nodes::schema_validate);
    XDOM_SLOT(t, Element, WriteToPool, &nodes::write_to_pool);
    XDOM_SLOT(t, Element, GetAttributeByName, &get_attribute_by_name);
    XDOM_SLOT(t, Element, GetAttributeNodeByName, &get_attribute_node_by_name);
    XDOM_SLOT(t, Element, IsTransient, &is_transient);
    set_wrapper_init(DOMNode::ELEMENT_NODE, &element_init);
}

} // namespace nodes
} // namespace tb::xdom
