// The class XercesNode: one Xerces-C node as an object of the Node interface, the base of
// every node class of the module. Tree walking, changes through the mutation facade,
// names and namespaces, document positions and the registration of the class.
#define XDOM_SOURCE "xdom/nodes/xerces_node"
#include "nodes/xerces_node.h"

#include <cstdlib>

#include "Node_impl.h"
#include "events/event_classes.h"
#include "events/event_system.h"
#include "events/insert_remove.h"
#include "events/mutation.h"
#include "forms/name_rule.h"
#include "module/classes.h"
#include "module/registration.h"
#include "forms/form_helpers.h"
#include "nodes/node_common.h"
#include "nodes/node_table.h"
#include "support/document_release.h"
#include "support/element_pool.h"
#include "support/node_links.h"

using namespace xercesc;

namespace tb::xdom::nodes {

// ---- shared helpers ----

bool copy_string(const XMLCh *s, TBWChar **out, int32_t location) {
    *out = nullptr;
    if (!s) return true;
    *out = cp_strdupW(s);
    if (!*out) {
        XDOM_NO_MEMORY(location);
        return false;
    }
    return true;
}

TBStatus wrap(const DOMNode *node, VQSObject *out, int32_t location) {
    *out = nullptr;
    if (!node) return 0;
    TBStatus st = Xerces_ConvertToTamberly(node, out);
    if (st != 0) {
        XDOM_CALL(location, st);
        *out = nullptr;
        return st;
    }
    return 0;
}

TBStatus fire(DOMNode *node, int32_t location) {
    TBStatus st = Xerces_FireQueuedEvents(node);
    if (st != 0) {
        XDOM_CALL(location, 0);
        return -1;
    }
    return 0;
}

TBStatus fire_user_data(DOMNode *node, int32_t location) {
    TBStatus st = Xerces_FireQueuedUserDataEvents(node);
    if (st != 0) {
        XDOM_CALL(location, st);
        return st;
    }
    return 0;
}

DOMDocument *document_of(DOMNode *node) {
    if (!node) return nullptr;
    if (node->getNodeType() == DOMNode::DOCUMENT_NODE) return static_cast<DOMDocument *>(node);
    return links::owner_document(node);
}

bool is_counted(VQSObject object) { return object && (object->flags & VQS_OBJ_COUNTED) != 0; }

TBStatus add_ref(VQSObject object) { return is_counted(object) ? VQSObject_AddRef(object) : 0; }

void release(VQSObject object) {
    if (is_counted(object)) VQSObject_ReleaseRef(object);
}

// ---- document positions ----

uint16_t document_position(uint16_t xercesBits) {
    if (xercesBits == 0) return 0; // the same node
    if (xercesBits & DOMNode::DOCUMENT_POSITION_DISCONNECTED) return kPositionDisconnected;
    if (xercesBits & DOMNode::DOCUMENT_POSITION_IMPLEMENTATION_SPECIFIC) return kPositionImplementationSpecific;
    return xercesBits & (kPositionPreceding | kPositionFollowing | kPositionContains | kPositionContainedBy);
}

namespace {

// Location ids of the Node methods.
enum : int32_t {
    kLocRegister = 2389,
    kLocDestruction = 2398,
    kLocPassivation = 3991,
    kLocGetNodeName = 2402,
    kLocGetNodeValue = 2403,
    kLocSetNodeValue = 2404,
    kLocGetNodeType = 2405,
    kLocGetParentNode = 2406,
    kLocGetChildNodes = 2407,
    kLocGetFirstChild = 2408,
    kLocGetLastChild = 2409,
    kLocGetPreviousSibling = 2417,
    kLocGetNextSibling = 2418,
    kLocGetAttributes = 2419,
    kLocGetOwnerDocument = 2425,
    kLocInsertBefore = 2426,
    kLocReplaceChild = 2427,
    kLocRemoveChild = 2428,
    kLocAppendChild = 2429,
    kLocHasChildNodes = 2434,
    kLocCloneNode = 2435,
    kLocNormalize = 2436,
    kLocIsSupported = 2437,
    kLocGetNamespaceURI = 2438,
    kLocGetPrefix = 2439,
    kLocSetPrefix = 2441,
    kLocGetLocalName = 2442,
    kLocHasAttributes = 2443,
    kLocGetBaseURI = 2444,
    kLocCompareDocumentPosition = 3988,
    kLocGetTextContent = 2446,
    kLocSetTextContent = 2447,
    kLocIsSameNode = 2448,
    kLocLookupPrefix = 3989,
    kLocIsDefaultNamespace = 2458,
    kLocLookupNamespaceURI = 2459,
    kLocIsEqualNode = 2471,
    kLocGetFeature = 3990,
    kLocGetOldPreviousSibling = 6092,
    kLocGetOldNextSibling = 6093,
    kLocIsAttached = 6094,
    kLocGetNextSiblingByType = 6244,
    kLocGetPreviousSiblingByType = 6245,
    kLocGetFirstChildByType = 6246,
    kLocCheckLocalName = 6247,
    kLocCheckNamespaceURI = 6248,
};

int32_t get_node_name(VQSObject o, TBWChar **out) {
    return get_string(o, out, kLocGetNodeName, [](DOMNode *n) { return n->getNodeName(); });
}
int32_t get_node_value(VQSObject o, TBWChar **out) {
    return get_string(o, out, kLocGetNodeValue, [](DOMNode *n) { return n->getNodeValue(); });
}
int32_t set_node_value(VQSObject o, const TBWChar *value) {
    return change(o, kLocSetNodeValue, [&](DOMNode *n) { mutate::set_node_value(n, value); });
}

int32_t get_node_type(VQSObject o, uint16_t *out) {
    if (!o || !out) {
        XDOM_INVALID(kLocGetNodeType);
        return -1;
    }
    *out = 0xFFFF;
    DOMNode *n = self(o, kLocGetNodeType);
    if (!n) return -1;
    return guarded(kLocGetNodeType, [&]() -> TBStatus {
        *out = static_cast<uint16_t>(n->getNodeType());
        return 0;
    });
}

int32_t get_parent_node(VQSObject o, VQSObject *out) {
    return get_node(o, out, kLocGetParentNode, [](DOMNode *n) { return n->getParentNode(); });
}

int32_t get_child_nodes(VQSObject o, VQSObject *out) {
    return get_list(o, out, kLocGetChildNodes, [](DOMNode *n) { return n->getChildNodes(); });
}

int32_t get_first_child(VQSObject o, VQSObject *out) {
    return get_node(o, out, kLocGetFirstChild, [](DOMNode *n) { return n->getFirstChild(); });
}
int32_t get_last_child(VQSObject o, VQSObject *out) {
    return get_node(o, out, kLocGetLastChild, [](DOMNode *n) { return n->getLastChild(); });
}
int32_t get_previous_sibling(VQSObject o, VQSObject *out) {
    return get_node(o, out, kLocGetPreviousSibling, [](DOMNode *n) { return n->getPreviousSibling(); });
}
int32_t get_next_sibling(VQSObject o, VQSObject *out) {
    return get_node(o, out, kLocGetNextSibling, [](DOMNode *n) { return n->getNextSibling(); });
}

int32_t get_attributes(VQSObject o, VQSObject *out) {
    if (!o || !out) {
        XDOM_INVALID(kLocGetAttributes);
        return -1;
    }
    *out = nullptr;
    DOMNode *n = self(o, kLocGetAttributes);
    if (!n) return -1;
    return guarded(kLocGetAttributes, [&]() -> TBStatus {
        TBStatus st = Xerces_ConvertNamedNodeMapToTamberly(n->getAttributes(), o, out);
        if (st != 0) XDOM_CALL(kLocGetAttributes, st);
        return st;
    });
}

int32_t get_owner_document(VQSObject o, VQSObject *out) {
    return get_node(o, out, kLocGetOwnerDocument, [](DOMNode *n) -> DOMNode * {
        return n->getNodeType() == DOMNode::DOCUMENT_NODE ? nullptr : n->getOwnerDocument();
    });
}

// The shape of the four child operations: the object, the children given as objects and
// turned into Xerces nodes, the optional out-parameter, the facade's change, firing.
template <class F>
int32_t child_change(VQSObject o, VQSObject first, VQSObject second, bool needSecond, VQSObject *out,
                     int32_t location, F f) {
    if (out) *out = nullptr;
    if (!o || !first || (needSecond && !second)) {
        XDOM_INVALID(location);
        return -1;
    }
    DOMNode *n = self(o, location);
    if (!n) return -1;
    DOMNode *a = nullptr, *b = nullptr;
    TBStatus st = unwrap(first, &a, location);
    if (st == 0 && second) st = unwrap(second, &b, location);
    if (st != 0) return st;
    DOMNode *result = nullptr;
    st = guarded(location, [&]() -> TBStatus {
        result = f(n, a, b);
        return 0;
    });
    if (st != 0) return st;
    if (out) {
        st = guarded(location, [&]() -> TBStatus { return wrap(result, out, location); });
        if (st != 0) return st;
    }
    return fire(n, location);
}

int32_t insert_before(VQSObject o, VQSObject newChild, VQSObject refChild, VQSObject *out) {
    // A null reference child is refused: appending is AppendChild's work.
    return child_change(o, newChild, refChild, true, out, kLocInsertBefore,
                        [](DOMNode *p, DOMNode *a, DOMNode *b) { return mutate::insert_before(p, a, b); });
}
int32_t replace_child(VQSObject o, VQSObject newChild, VQSObject oldChild, VQSObject *out) {
    return child_change(o, newChild, oldChild, true, out, kLocReplaceChild,
                        [](DOMNode *p, DOMNode *a, DOMNode *b) { return mutate::replace_child(p, a, b); });
}
int32_t remove_child(VQSObject o, VQSObject oldChild, VQSObject *out) {
    return child_change(o, oldChild, nullptr, false, out, kLocRemoveChild,
                        [](DOMNode *p, DOMNode *a, DOMNode *) { return mutate::remove_child(p, a); });
}
int32_t append_child(VQSObject o, VQSObject newChild, VQSObject *out) {
    return child_change(o, newChild, nullptr, false, out, kLocAppendChild,
                        [](DOMNode *p, DOMNode *a, DOMNode *) { return mutate::append_child(p, a); });
}

int32_t has_child_nodes(VQSObject o, int32_t *out) {
    return get_bool(o, out, kLocHasChildNodes, [](DOMNode *n) { return n->hasChildNodes(); });
}

int32_t clone_node(VQSObject o, int32_t deep, VQSObject *out) {
    TBStatus st = get_node(o, out, kLocCloneNode, [&](DOMNode *n) {
        // Xerces-C tells a copy only to the handlers of the copied nodes' user data.
        if (deep == kTrue) give_links_their_user_data_below(n);
        else give_link_its_user_data(n);
        return copy_node(n, deep == kTrue);
    });
    if (st != 0) return st;
    DOMNode *n = self(o, kLocCloneNode);
    if (!n) return -1;
    st = fire_user_data(n, kLocCloneNode);
    // A cloned document is a document of its own: the handlers' notices of the clone
    // wait in its queue, which is told now too, not at its first later change.
    DOMNode *copy = st == 0 && *out ? self(*out, kLocCloneNode) : nullptr;
    if (copy && document_of(copy) != document_of(n))
        st = fire_user_data(copy, kLocCloneNode);
    if (st != 0) {
        release(*out);
        *out = nullptr;
    }
    return st;
}

int32_t normalize(VQSObject o) {
    return change(o, kLocNormalize, [](DOMNode *n) { mutate::normalize(n); });
}

int32_t is_supported(VQSObject o, const TBWChar *feature, const TBWChar *version, int32_t *out) {
    return get_bool(o, out, kLocIsSupported, [&](DOMNode *n) { return n->isSupported(feature, version); });
}

int32_t get_namespace_uri(VQSObject o, TBWChar **out) {
    return get_string(o, out, kLocGetNamespaceURI, [](DOMNode *n) { return n->getNamespaceURI(); });
}
int32_t get_prefix(VQSObject o, TBWChar **out) {
    return get_string(o, out, kLocGetPrefix, [](DOMNode *n) { return n->getPrefix(); });
}

// A new prefix is a renaming of the element or attribute in place (same namespace, same
// local name); Xerces-C refuses what the DOM refuses (a prefix without namespace, "xml"
// or "xmlns" with another namespace, a node that has no prefix).
int32_t set_prefix(VQSObject o, const TBWChar *prefix) {
    if (!o) {
        XDOM_INVALID(kLocSetPrefix);
        return -1;
    }
    DOMNode *n = self(o, kLocSetPrefix);
    if (!n) return -1;
    TBStatus st = guarded(kLocSetPrefix, [&]() -> TBStatus {
        auto type = n->getNodeType();
        if ((type != DOMNode::ELEMENT_NODE && type != DOMNode::ATTRIBUTE_NODE) || !n->getLocalName())
            throw DOMException(DOMException::NAMESPACE_ERR, 0, XMLPlatformUtils::fgMemoryManager);
        std::u16string qualified;
        if (prefix && *prefix) {
            qualified = prefix;
            qualified += u':';
        }
        qualified += n->getLocalName();
        mutate::rename_node(n, n->getNamespaceURI(), qualified.c_str());
        return 0;
    });
    if (st != 0) return st;
    st = fire(n, kLocSetPrefix);
    if (st != 0) return st;
    return fire_user_data(n, kLocSetPrefix);
}

int32_t get_local_name(VQSObject o, TBWChar **out) {
    return get_string(o, out, kLocGetLocalName, [](DOMNode *n) { return n->getLocalName(); });
}
int32_t has_attributes(VQSObject o, int32_t *out) {
    return get_bool(o, out, kLocHasAttributes, [](DOMNode *n) { return n->hasAttributes(); });
}
int32_t get_base_uri(VQSObject o, TBWChar **out) {
    return get_string(o, out, kLocGetBaseURI, [](DOMNode *n) { return n->getBaseURI(); });
}

int32_t compare_document_position(VQSObject o, VQSObject other, uint16_t *out) {
    if (out) *out = 0;
    // Without the other node there is no position to give.
    if (!o || !other || !out) {
        XDOM_INVALID(kLocCompareDocumentPosition);
        return -1;
    }
    DOMNode *n = self(o, kLocCompareDocumentPosition);
    if (!n) return -1;
    DOMNode *x = nullptr;
    TBStatus st = unwrap(other, &x, kLocCompareDocumentPosition);
    if (st != 0) return st;
    return guarded(kLocCompareDocumentPosition, [&]() -> TBStatus {
        *out = document_position(static_cast<uint16_t>(n->compareDocumentPosition(x)));
        return 0;
    });
}

int32_t get_text_content(VQSObject o, TBWChar **out) {
    if (!o || !out) {
        XDOM_INVALID(kLocGetTextContent);
        return -1;
    }
    *out = nullptr;
    DOMNode *n = self(o, kLocGetTextContent);
    if (!n) return -1;
    TBStatus st = Xerces_GetXFDLValue(n, out);
    if (st != 0) {
        XDOM_CALL(kLocGetTextContent, 0);
        return st;
    }
    return 0;
}

int32_t set_text_content(VQSObject o, const TBWChar *text) {
    if (!o) {
        XDOM_INVALID(kLocSetTextContent);
        return -1;
    }
    DOMNode *n = self(o, kLocSetTextContent);
    if (!n) return -1;
    TBStatus st = Xerces_SetXFDLValue(n, text);
    if (st != 0) {
        if (!names::pass_refusal(kLocSetTextContent)) XDOM_CALL(kLocSetTextContent, 0);
        return st;
    }
    return fire(n, kLocSetTextContent);
}

// The shape of the comparisons with another node (which may be none).
template <class F> int32_t compare_with(VQSObject o, VQSObject other, int32_t *out, int32_t location, F f) {
    if (!o || !out) {
        XDOM_INVALID(location);
        return -1;
    }
    *out = kFalse;
    DOMNode *n = self(o, location);
    if (!n) return -1;
    DOMNode *x = nullptr;
    TBStatus st = unwrap(other, &x, location);
    if (st != 0) return st;
    return guarded(location, [&]() -> TBStatus {
        *out = to_bool(f(n, x));
        return 0;
    });
}

int32_t is_same_node(VQSObject o, VQSObject other, int32_t *out) {
    return compare_with(o, other, out, kLocIsSameNode, [](DOMNode *n, DOMNode *x) { return n->isSameNode(x); });
}
int32_t is_equal_node(VQSObject o, VQSObject other, int32_t *out) {
    return compare_with(o, other, out, kLocIsEqualNode,
                        [](DOMNode *n, DOMNode *x) { return x != nullptr && n->isEqualNode(x); });
}

int32_t lookup_prefix(VQSObject o, const TBWChar *namespaceURI, TBWChar **out) {
    return get_string(o, out, kLocLookupPrefix, [&](DOMNode *n) { return n->lookupPrefix(namespaceURI); });
}
int32_t is_default_namespace(VQSObject o, const TBWChar *namespaceURI, int32_t *out) {
    return get_bool(o, out, kLocIsDefaultNamespace,
                    [&](DOMNode *n) { return namespaceURI != nullptr && n->isDefaultNamespace(namespaceURI); });
}
int32_t lookup_namespace_uri(VQSObject o, const TBWChar *prefix, TBWChar **out) {
    return get_string(o, out, kLocLookupNamespaceURI, [&](DOMNode *n) { return n->lookupNamespaceURI(prefix); });
}

int32_t get_feature(VQSObject, const TBWChar *, const TBWChar *, VQSObject *out) {
    if (out) *out = nullptr;
    XDOM_ERROR(TB_ERRKIND_CALL, 0, kLocGetFeature, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

// Methods of the object's own Node table, so that attributes answer IsAttached through
// their owner element.
template <class SlotW> SlotW own_node_slot(VQSObject o, int32_t slot) { return own_slot<SlotW>(o, Node_LEVEL, slot); }

// The node's sibling while it is attached, else the one it had when it was removed.
int32_t old_sibling(VQSObject o, VQSObject *out, int32_t location, bool previous) {
    if (!o || !out) {
        XDOM_INVALID(location);
        return -1;
    }
    *out = nullptr;
    auto attachedProc = own_node_slot<Node_IsAttached_SlotW>(o, Node_Slot_IsAttached);
    int32_t attached = kFalse;
    TBStatus st = attachedProc ? attachedProc(o, &attached) : -1;
    if (st != 0) {
        XDOM_CALL(location, 0);
        return st;
    }
    if (attached == kTrue) {
        auto proc = previous ? own_node_slot<Node_GetPreviousSibling_SlotW>(o, Node_Slot_GetPreviousSibling)
                             : own_node_slot<Node_GetNextSibling_SlotW>(o, Node_Slot_GetNextSibling);
        st = proc ? proc(o, out) : -1;
        if (st != 0) XDOM_CALL(location, 0);
        return st;
    }
    NodeRecord *rec = node_record(o, location);
    if (!rec) return -1;
    return guarded(location, [&]() -> TBStatus {
        return wrap(previous ? rec->oldPreviousSibling : rec->oldNextSibling, out, location);
    });
}

int32_t get_old_previous_sibling(VQSObject o, VQSObject *out) {
    return old_sibling(o, out, kLocGetOldPreviousSibling, true);
}
int32_t get_old_next_sibling(VQSObject o, VQSObject *out) { return old_sibling(o, out, kLocGetOldNextSibling, false); }

int32_t is_attached(VQSObject o, int32_t *out) {
    return get_bool(o, out, kLocIsAttached, [](DOMNode *n) { return n->getParentNode() != nullptr; });
}

// A node result whose holder's wrapper the caller knows (`holder` null: looked up): `f(node)`
// gives the Xerces node, wrapped for the caller.
template <class F> int32_t get_node_under(VQSObject o, VQSObject *out, int32_t location, F f) {
    if (!o || !out) {
        XDOM_INVALID(location);
        return -1;
    }
    *out = nullptr;
    NodeRecord *rec = node_record(o, location);
    DOMNode *n = rec ? self(o, location) : nullptr;
    if (!n) return -1;
    return guarded(location, [&]() -> TBStatus {
        VQSObject holder = nullptr;
        const DOMNode *found = f(n, rec, &holder);
        if (!found) return 0;
        // The node found lies in the method's own node's document, whose table the record's
        // life names (self checked that the life is live).
        TBStatus st = convert_to_tamberly_under(found, holder, document_table(rec->life), out);
        if (st != 0) {
            XDOM_CALL(location, st);
            *out = nullptr;
        }
        return st;
    });
}

// A sibling shares the node's holder: the wrapper's relationship holder, kept in step
// with the tree as the node moves (none for a root of a detached subtree).
int32_t get_next_sibling_by_type(VQSObject o, int16_t type, VQSObject *out) {
    return get_node_under(o, out, kLocGetNextSiblingByType, [&](DOMNode *n, NodeRecord *rec, VQSObject *holder) {
        DOMNode *s = n->getNextSibling();
        while (s && static_cast<int16_t>(s->getNodeType()) != type) s = s->getNextSibling();
        *holder = rec->parent;
        return s;
    });
}
int32_t get_previous_sibling_by_type(VQSObject o, int16_t type, VQSObject *out) {
    return get_node(o, out, kLocGetPreviousSiblingByType, [&](DOMNode *n) {
        DOMNode *s = n->getPreviousSibling();
        while (s && static_cast<int16_t>(s->getNodeType()) != type) s = s->getPreviousSibling();
        return s;
    });
}
// A child's holder is the node itself.
int32_t get_first_child_by_type(VQSObject o, int16_t type, VQSObject *out) {
    return get_node_under(o, out, kLocGetFirstChildByType, [&](DOMNode *n, NodeRecord *, VQSObject *holder) {
        DOMNode *s = n->getFirstChild();
        while (s && static_cast<int16_t>(s->getNodeType()) != type) s = s->getNextSibling();
        *holder = o;
        return s;
    });
}

// Names compare with a null string equal to the empty string.
int32_t check_local_name(VQSObject o, const TBWChar *name, int32_t *out) {
    return get_bool(o, out, kLocCheckLocalName, [&](DOMNode *n) { return cp_strcmpW(n->getLocalName(), name) == 0; });
}
int32_t check_namespace_uri(VQSObject o, const TBWChar *uri, int32_t *out) {
    return get_bool(o, out, kLocCheckNamespaceURI,
                    [&](DOMNode *n) { return cp_strcmpW(n->getNamespaceURI(), uri) == 0; });
}

TBStatus on_creation(VQSObject o) { return node_record_on_creation(o); }

// The parent of a node in its tree: the owner element for an attribute.
DOMNode *holder_of(const DOMNode *n) {
    if (n->getNodeType() == DOMNode::ATTRIBUTE_NODE) return static_cast<const DOMAttr *>(n)->getOwnerElement();
    return n->getParentNode();
}

// Releases the Xerces tree whose topmost node this wrapper wraps: the whole document
// for a document's wrapper, the subtree for the root of a detached subtree. All wrappers
// of one tree end together and only the topmost one releases, so each tree is released
// once; Xerces-C then tells the user-data handlers of the released nodes, which let go
// of their wrappers.
void release_tree(VQSObject o) {
    NodeRecord *rec = find_node_record(o);
    if (!rec) return;
    // A node already gone with its document has nothing left to release.
    DOMNode *node = rec->node;
    if (!node || !document_alive(rec->life)) return;
    guarded(kLocDestruction, [&]() -> TBStatus {
        if (holder_of(node)) return 0;
        // An entity or a notation has no parent, yet it is no tree's top: its document
        // type's maps own it, and it goes with its document. Released here, as a detached
        // tree's top is, it left memory behind with every document whose entity or notation
        // had a wrapper.
        if (node->getNodeType() == DOMNode::ENTITY_NODE || node->getNodeType() == DOMNode::NOTATION_NODE) return 0;
        if (node->getNodeType() != DOMNode::DOCUMENT_NODE)
            if (DocumentEventSystem *es = event_system_of(node->getOwnerDocument(), false)) es->node_released(node);
        // Xerces-C recycles a released node's memory for the next node of its kind: the
        // hub must keep no entry under this address.
        if (rec->detachedListener) {
            rec->detachedListener->detach(node);
            delete rec->detachedListener;
            rec->detachedListener = nullptr;
        }
        mutate::flatten_for_release(node);
        // The wrapper links that the table alone keeps are told of the deletion by the
        // document's release, which takes them out of the table for that.
        NodeTable::EndingLinks ending;
        forget_released(node, false, &ending);
        if (node->getNodeType() == DOMNode::DOCUMENT_NODE) release_document(static_cast<DOMDocument *>(node), &ending);
        else release_detached(node);
        return 0;
    });
}

TBStatus on_destruction(VQSObject o) {
    if (!o) {
        XDOM_INVALID(kLocDestruction);
        return -1;
    }
    release_tree(o);
    free_node_extras(o);
    return node_record_on_destruction(o);
}

// A pooled wrapper is passivated instead of deleted: it lets go of its node as in
// deletion, and its record ends. Activation makes a fresh record for the wrapper's next
// use.
int32_t on_passivation(VQSObject o, uintptr_t) {
    if (!o) {
        XDOM_INVALID(kLocPassivation);
        return -1;
    }
    TBStatus st = on_destruction(o);
    if (st != 0) {
        XDOM_CALL(kLocPassivation, st);
        return -1;
    }
    return 0;
}

int32_t on_activation(VQSObject o, uintptr_t) {
    if (o && find_node_record(o)) return 0;
    return node_record_on_creation(o) == 0 ? 0 : -1;
}

} // namespace

namespace {
ClassGuard g_guards[static_cast<int32_t>(NodeClassId::Count)];
// What XercesNode registers beside the convention's steps: the record's area (step 1
// done) and the activation listener; guard 0 once both are.
ClassGuard g_activation;
} // namespace

ClassGuard &class_guard(NodeClassId id) { return g_guards[static_cast<int32_t>(id)]; }

void forget_node_classes_for_tests() {
    for (ClassGuard &g : g_guards) g = ClassGuard{};
    g_activation = ClassGuard{};
}

TBStatus register_node_classes() {
    // Base classes before the classes derived from them.
    for (auto reg : {&VQS_XercesNode_RegisterClass, &VQS_XercesCharacterData_RegisterClass,
                     &VQS_XercesText_RegisterClass, &VQS_XercesAttr_RegisterClass,
                     &VQS_XercesCDATASection_RegisterClass, &VQS_XercesComment_RegisterClass,
                     &VQS_XercesDocument_RegisterClass, &VQS_XercesDocumentFragment_RegisterClass,
                     &VQS_XercesDocumentType_RegisterClass, &VQS_XercesElement_RegisterClass,
                     &VQS_XercesEntity_RegisterClass, &VQS_XercesEntityReference_RegisterClass,
                     &VQS_XercesNamedNodeMap_RegisterClass, &VQS_XercesNodeList_RegisterClass,
                     &VQS_XercesNotation_RegisterClass, &VQS_XercesProcessingInstruction_RegisterClass}) {
        TBStatus st = reg();
        if (st != 0) return st;
    }
    return 0;
}

// A form-node walk's step (tamberly/form_node_step.h): what get_first_child_by_type and
// get_next_sibling_by_type with type 1 do, in one call, with the wrapper of an element that
// has one answered without the reference the method would take on it. That reference is
// left out only while the object system says that nothing but the count would see it (its
// own untraced reference methods), as convert_to_tamberly_under leaves out the holder's.
TBStatus step_form_node(VQSObject element, int32_t step, TBFormNodeStepSlotProc slotOf, int32_t *walked,
                        int32_t *held, VQSObject *out) {
    if (!walked || !held || !out) return 0;
    *walked = 0;
    *held = 0;
    *out = nullptr;
    const bool firstChild = step == TB_FORM_NODE_STEP_FIRST_CHILD;
    if (!element || !slotOf || (!firstChild && step != TB_FORM_NODE_STEP_NEXT_SIBLING)) return 0;
    const VQSProc own = firstChild ? reinterpret_cast<VQSProc>(&get_first_child_by_type)
                                   : reinterpret_cast<VQSProc>(&get_next_sibling_by_type);
    if (slotOf(element, step) != own) return 0;
    // The method's own checks of its object (self): anything else is left to the method,
    // which records it.
    NodeRecord *rec = wrapper_record(element);
    if (!rec || !rec->node || !document_alive(rec->life)) return 0;
    const int32_t location = firstChild ? kLocGetFirstChildByType : kLocGetNextSiblingByType;
    TBStatus st = guarded(location, [&]() -> TBStatus {
        DOMNode *n = rec->node;
        DOMNode *s = firstChild ? n->getFirstChild() : n->getNextSibling();
        while (s && s->getNodeType() != DOMNode::ELEMENT_NODE) s = s->getNextSibling();
        *walked = 1;
        if (!s) return 0;
        // The element reached lies in the step's own node's document (see get_node_under).
        NodeTable *table = document_table(rec->life);
        // The element's wrapper is looked up first, and an element without one has its
        // word read when its new wrapper is made: both slots are asked for together.
        if (table) table->prefetch(s);
        // An existing wrapper related to its holder lives while its tree's relationship
        // group does, which the caller's use of `element` (a member) keeps.
        auto found = static_cast<VQSObject>(linked_wrapper(s, table));
        if (found && VQSObject_OwnCountsAndRelating(found) == 1)
            if (const NodeRecord *reached = wrapper_record(found); reached && reached->parent) {
                *out = found;
                return 0;
            }
        // A child's holder is the node itself, a sibling's the node's holder, as the methods
        // give them. With the table at hand, the look-up above is the conversion's own.
        TBStatus made =
            convert_to_tamberly_under(s, firstChild ? element : rec->parent, table, out, table && !found);
        if (made != 0) {
            XDOM_CALL(location, made);
            *out = nullptr;
            return made;
        }
        *held = *out ? 1 : 0;
        return 0;
    });
    return st;
}

TBStatus fill_node_table(Node_EPV &t) {
    Node_InitTable(reinterpret_cast<EPV *>(&t), Node_VERSION);
    XDOM_SLOT(t, Node, GetNodeName, &get_node_name);
    XDOM_SLOT(t, Node, GetNodeValue, &get_node_value);
    XDOM_SLOT(t, Node, SetNodeValue, &set_node_value);
    XDOM_SLOT(t, Node, GetNodeType, &get_node_type);
    XDOM_SLOT(t, Node, GetParentNode, &get_parent_node);
    XDOM_SLOT(t, Node, GetChildNodes, &get_child_nodes);
    XDOM_SLOT(t, Node, GetFirstChild, &get_first_child);
    XDOM_SLOT(t, Node, GetLastChild, &get_last_child);
    XDOM_SLOT(t, Node, GetPreviousSibling, &get_previous_sibling);
    XDOM_SLOT(t, Node, GetNextSibling, &get_next_sibling);
    XDOM_SLOT(t, Node, GetAttributes, &get_attributes);
    XDOM_SLOT(t, Node, GetOwnerDocument, &get_owner_document);
    XDOM_SLOT(t, Node, InsertBefore, &insert_before);
    XDOM_SLOT(t, Node, ReplaceChild, &replace_child);
    XDOM_SLOT(t, Node, RemoveChild, &remove_child);
    XDOM_SLOT(t, Node, AppendChild, &append_child);
    XDOM_SLOT(t, Node, HasChildNodes, &has_child_nodes);
    XDOM_SLOT(t, Node, CloneNode, &clone_node);
    XDOM_SLOT(t, Node, Normalize, &normalize);
    XDOM_SLOT(t, Node, IsSupported, &is_supported);
    XDOM_SLOT(t, Node, GetNamespaceURI, &get_namespace_uri);
    XDOM_SLOT(t, Node, GetPrefix, &get_prefix);
    XDOM_SLOT(t, Node, SetPrefix, &set_prefix);
    XDOM_SLOT(t, Node, GetLocalName, &get_local_name);
    // SetLocalName stays empty: the C functions answer 749.
    XDOM_SLOT(t, Node, HasAttributes, &has_attributes);
    XDOM_SLOT(t, Node, GetBaseURI, &get_base_uri);
    XDOM_SLOT(t, Node, CompareDocumentPosition, &compare_document_position);
    XDOM_SLOT(t, Node, GetTextContent, &get_text_content);
    XDOM_SLOT(t, Node, SetTextContent, &set_text_content);
    XDOM_SLOT(t, Node, IsSameNode, &is_same_node);
    XDOM_SLOT(t, Node, LookupPrefix, &lookup_prefix);
    XDOM_SLOT(t, Node, IsDefaultNamespace, &is_default_namespace);
    XDOM_SLOT(t, Node, LookupNamespaceURI, &lookup_namespace_uri);
    XDOM_SLOT(t, Node, IsEqualNode, &is_equal_node);
    XDOM_SLOT(t, Node, GetFeature, &get_feature);
    XDOM_SLOT(t, Node, SetUserData, &VQS_XercesNode_setUserData);
    XDOM_SLOT(t, Node, GetUserData, &VQS_XercesNode_getUserData);
    XDOM_SLOT(t, Node, InsertBeforeWithWS, &VQS_XercesNode_InsertBeforeWithWSMethod);
    XDOM_SLOT(t, Node, RemoveChildWithWS, &VQS_XercesNode_RemoveChildWithWS);
    XDOM_SLOT(t, Node, AppendChildWithWS, &VQS_XercesNode_AppendChildWithWSMethod);
    // Slots 41 to 55, 64 and 65: the form operations of nodes.
    fill_node_form_slots(t);
    // Slots 52, 54 and 55: listening and dispatching through the document's event system.
    fill_node_event_slots(t);
    XDOM_SLOT(t, Node, GetOldPreviousSibling, &get_old_previous_sibling);
    XDOM_SLOT(t, Node, GetOldNextSibling, &get_old_next_sibling);
    XDOM_SLOT(t, Node, IsAttached, &is_attached);
    XDOM_SLOT(t, Node, GetNextSiblingByType, &get_next_sibling_by_type);
    XDOM_SLOT(t, Node, GetPreviousSiblingByType, &get_previous_sibling_by_type);
    XDOM_SLOT(t, Node, GetFirstChildByType, &get_first_child_by_type);
    XDOM_SLOT(t, Node, CheckLocalName, &check_local_name);
    XDOM_SLOT(t, Node, CheckNamespaceURI, &check_namespace_uri);
    return 0;
}

} // namespace tb::xdom::nodes

namespace tb::xdom {

TBStatus VQS_XercesNode_RegisterClass() {
    ClassGuard &guard = nodes::class_guard(nodes::NodeClassId::Node);
    if (registered(guard)) return 0;
    static Node_EPV table{};
    nodes::fill_node_table(table);
    // Appending with layout white space lays out the child's subtree with this class's
    // routine.
    set_format_child_nodes(&VQS_XercesNode_FormatChildNodes);
    nodes::install_wrapper_data();
    ClassDefinition def{};
    def.name = kNodeClass;
    def.interfaceName = u"com.Tamberly.dom.Node";
    def.interfaceVersion = Node_VERSION;
    def.flags = kClassFlags;
    def.location = nodes::kLocRegister;
    def.levelCount = 2;
    def.levels[0] = {nullptr, nullptr};
    def.levels[1] = {reinterpret_cast<EPV *>(&table), nullptr};
    def.onCreation = &nodes::on_creation;
    def.onDestruction = &nodes::on_destruction;
    def.onPassivation = &nodes::on_passivation;
    TBStatus st = register_class(def, guard);
    renew(nodes::g_activation);
    if (st != 0 || nodes::g_activation.guard == 0) return st;
    // The area before anything builds the class (its first object, a derived class's).
    if (nodes::g_activation.steps == 0) {
        st = declare_node_record_area();
        if (st != 0) {
            guard.guard = -1; // a retry declares it
            XDOM_CALL(nodes::kLocRegister, st);
            return st;
        }
        nodes::g_activation.steps = 1;
    }
    st = VQSObject_RegisterClassActivateListenerW(kNodeClass, kClassVersion, &nodes::on_activation, 0);
    if (st != 0) {
        guard.guard = -1; // a retry registers the listener
        XDOM_CALL(nodes::kLocRegister, st);
        return st;
    }
    nodes::g_activation.guard = 0;
    return 0;
}

} // namespace tb::xdom
