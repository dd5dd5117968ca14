// The form operations of XercesNode (slots 41 to 51, 53, 64 and 65 of the Node table): the
// XFDL namespace, version and flags word of a node, its signature locks, the namespaces in
// scope, and the XFDL reference text of an element or attribute with the prefix
// declarations it needs.
#define XDOM_SOURCE "xdom/nodes/node_forms"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Node_impl.h"
#include "bridge/bridge.h"
#include "events/hub.h"
#include "events/mutation.h"
#include "forms/form_helpers.h"
#include "nodes/node_common.h"
#include "nodes/node_forms.h"
#include "nodes/node_table.h"
#include "nodes/xerces_node.h"
#include "seams/seams.h"
#include "support/node_links.h"
#include "support/xml_text.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/xfdl_namespace.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

enum : int32_t {
    kLocIsInXFDLNamespace = 2736,
    kLocIsOKToTransmit = 2835,
    kLocGetXFDLVersion = 2750,
    kLocSetXFDLFlags = 2815,
    kLocGetXFDLFlags = 2816,
    kLocChangeSigLockCount = 2838,
    kLocClearSigLockCount = 2839,
    kLocGetSigLockCount = 2840,
    kLocCheckSignatureStatus = 12079,
    kLocGetSigInfo = 12080,
    kLocGetOwnerDocument = 114444,
    kLocAddEventListenerNS = 3371,
    kLocRemoveEventListenerNS = 3372,
    kLocGetActiveNamespaces = 3373,
    kLocGetReference = 3619,
    kLocCreateNamespaces = 3940,
    kLocIsControlled = 130306,
};



// The node's namespace URI; an attribute without one takes its owner element's.
const XMLCh *effective_namespace(const DOMNode *n) {
    const XMLCh *ns = n->getNamespaceURI();
    if (!ns && n->getNodeType() == DOMNode::ATTRIBUTE_NODE)
        if (const DOMElement *owner = static_cast<const DOMAttr *>(n)->getOwnerElement())
            ns = owner->getNamespaceURI();
    return ns;
}

// Whether an element lies in an XFDL namespace: the fact its record holds, else the
// namespace compared, and the fact kept where the record has a known context (whose
// changes forget it, events/hub.h).
bool element_in_xfdl_namespace(DOMNode *element) {
    NodeTable *table = NodeTable::of(element, false);
    const uint64_t word = table ? table->word(element) : 0;
    if (int fact = namespace_fact(word); fact >= 0) return fact != 0;
    const bool xfdl = is_xfdl(element->getNamespaceURI());
    if (table && (static_cast<uint32_t>(word >> 32) & kContextKnown))
        table->set_word(element, word | static_cast<uint64_t>(namespace_bits(xfdl)) << 32);
    return xfdl;
}

int32_t is_in_xfdl_namespace(VQSObject o, int32_t *out) {
    if (out) *out = nodes::kFalse;
    // An element whose record holds the fact: answered from there.
    DOMNode *element = nullptr;
    uint64_t word = 0;
    if (out && nodes::own_element_word(o, element, word))
        if (int fact = namespace_fact(word); fact >= 0) {
            *out = nodes::to_bool(fact != 0);
            return 0;
        }
    if (!XDOM_GIVEN(kLocIsInXFDLNamespace, {o, out})) return -1;
    return nodes::get_bool(o, out, kLocIsInXFDLNamespace, [](DOMNode *n) {
        return n->getNodeType() == DOMNode::ELEMENT_NODE ? element_in_xfdl_namespace(n)
                                                         : is_xfdl(effective_namespace(n));
    });
}

int32_t is_ok_to_transmit(VQSObject o, int32_t *out) {
    if (out) *out = nodes::kFalse;
    if (!XDOM_GIVEN(kLocIsOKToTransmit, {o, out})) return -1;
    // The flags word through the class's own GetXFDLFlags, so that a class overriding it
    // answers here too.
    auto getFlags = nodes::own_slot<Node_GetXFDLFlags_SlotW>(o, Node_LEVEL, Node_Slot_GetXFDLFlags);
    uint32_t flags = 0;
    TBStatus st = getFlags ? getFlags(o, &flags) : -1;
    if (st != 0) {
        XDOM_CALL(kLocIsOKToTransmit, st);
        return -1;
    }
    *out = (flags & XFDL_NO_TRANSMIT_FLAG) ? nodes::kFalse : nodes::kTrue;
    return 0;
}

int32_t get_xfdl_version(VQSObject o, uint32_t *out) {
    if (out) *out = 0;
    if (!XDOM_GIVEN(kLocGetXFDLVersion, {o, out})) return -1;
    DOMNode *n = nodes::self(o, kLocGetXFDLVersion);
    if (!n) return -1;
    return guarded(kLocGetXFDLVersion, [&]() -> TBStatus {
        *out = static_cast<uint32_t>(Xerces_FindXFDLVersion(n));
        return 0;
    });
}

int32_t set_xfdl_flags(VQSObject o, uint32_t flags) {
    if (!XDOM_GIVEN(kLocSetXFDLFlags, {o})) return -1;
    DOMNode *n = nodes::self(o, kLocSetXFDLFlags);
    if (!n) return -1;
    return guarded(kLocSetXFDLFlags, [&]() -> TBStatus {
        tb::xdom::set_given_xfdl_flags(n, flags);
        return 0;
    });
}

int32_t get_xfdl_flags(VQSObject o, uint32_t *out) {
    if (out) *out = 0;
    if (!XDOM_GIVEN(kLocGetXFDLFlags, {o, out})) return -1;
    DOMNode *n = nodes::self(o, kLocGetXFDLFlags);
    if (!n) return -1;
    *out = tb::xdom::get_xfdl_flags(n);
    return 0;
}

int32_t change_sig_lock_count(VQSObject o, int32_t, int32_t, int32_t) {
    if (!XDOM_GIVEN(kLocChangeSigLockCount, {o})) return -1;
    XDOM_UNIMPLEMENTED(kLocChangeSigLockCount);
    return -1;
}
int32_t clear_sig_lock_count(VQSObject o, int32_t) {
    if (!XDOM_GIVEN(kLocClearSigLockCount, {o})) return -1;
    XDOM_UNIMPLEMENTED(kLocClearSigLockCount);
    return -1;
}
// ---- signature locks ----

// The index of the first entry of the table whose reference equals `text`, -1 when none:
// through the document's index of the table by reference (kept while the table's entries
// stay where they are, NodeTable::SignatureLookups), each answer checked against its
// entry. A text the index does not know is looked for entry by entry, and when it is found
// there the index is made again.
int32_t signature_index(NodeTable &table, const TBFormGlobals &g, const std::u16string &text) {
    if (!g.signatures) return -1;
    auto equal = [&](int32_t i) {
        return i >= 0 && i < g.signatureCount && g.signatures[i].reference && text == g.signatures[i].reference;
    };
    int32_t found = table.with_signature_lookups([&](NodeTable::SignatureLookups &l) {
        if (l.entries != g.signatures || l.count != g.signatureCount) {
            l.byReference.clear();
            for (int32_t i = 0; i < g.signatureCount; ++i)
                if (g.signatures[i].reference) l.byReference.emplace(g.signatures[i].reference, i);
            l.entries = g.signatures;
            l.count = g.signatureCount;
        }
        auto hit = l.byReference.find(text);
        return hit != l.byReference.end() ? hit->second : -1;
    });
    table.signature_entries_compared().fetch_add(1, std::memory_order_relaxed);
    if (equal(found)) return found;
    // Entries written in place since the index was made: the text may still be there.
    table.signature_entries_compared().fetch_add(static_cast<uint64_t>(g.signatureCount), std::memory_order_relaxed);
    for (int32_t i = 0; i < g.signatureCount; ++i)
        if (equal(i)) {
            table.with_signature_lookups([](NodeTable::SignatureLookups &l) { l.entries = nullptr; });
            return i;
        }
    return -1;
}

// The form globals of the node's document and, when `index` is asked for, the index of
// the first signature whose reference text equals the node's (-1 when none does). The
// node's reference text is made once between two changes of the document's elements, and
// found in the table through its index: a look-up costs the same however many signatures
// the form has and however often it is made, as a verification asks for every node it
// covers.
TBStatus get_sig_info(VQSObject node, const TBFormGlobals **globals, int32_t *index) {
    *globals = nullptr;
    if (index) *index = -1;
    if (!node) {
        XDOM_INVALID(kLocGetOwnerDocument);
        XDOM_CALL(kLocGetSigInfo, -1);
        return -1;
    }
    DOMNode *n = nodes::self(node, kLocGetSigInfo);
    if (!n) return -1;
    VQSObject document = nullptr;
    TBStatus st = nodes::wrap(nodes::document_of(n), &document, kLocGetSigInfo);
    if (st != 0) return st;
    st = form_globals(document, globals, kLocGetSigInfo);
    nodes::release(document);
    if (st != 0) return st;
    if (!index) return 0;
    NodeTable *table = NodeTable::of(n, true);
    if (!table) {
        *globals = nullptr;
        XDOM_NO_MEMORY(kLocGetSigInfo);
        return -1;
    }
    table->signature_lookups().fetch_add(1, std::memory_order_relaxed);
    std::optional<std::u16string> text;
    const bool known = table->with_signature_lookups([&](NodeTable::SignatureLookups &l) {
        auto hit = l.references.find(n);
        if (hit == l.references.end()) return false;
        text = hit->second;
        return true;
    });
    if (!known) {
        auto reference = nodes::own_slot<Node_GetReference_SlotW>(node, Node_LEVEL, Node_Slot_GetReference);
        TBWChar *made = nullptr;
        const uint64_t before = table->element_changes()->load(std::memory_order_relaxed);
        st = reference ? reference(node, nullptr, nullptr, nullptr, nodes::kFalse, &made) : -1;
        if (st != 0) {
            *globals = nullptr;
            XDOM_CALL(kLocGetSigInfo, st);
            return st;
        }
        table->signature_references_made().fetch_add(1, std::memory_order_relaxed);
        if (made) text = std::u16string(made);
        cp_freeW(made);
        // Kept only when making it changed no element (it declares nothing here).
        table->with_signature_lookups([&](NodeTable::SignatureLookups &l) {
            if (l.changes == before) l.references.emplace(n, text);
        });
    }
    if (text) *index = signature_index(*table, **globals, *text);
    return 0;
}

SignatureSet signature_set(const TBFormGlobals &g) { return {g.signatureCount, g.activeLocks, g.activeLocksExtra}; }

uint32_t bits(uint32_t w) { return static_cast<uint32_t>(__builtin_popcount(w)); }

// The number of signatures that lock the node and that the form counts.
int32_t get_sig_lock_count(VQSObject o, int16_t *out) {
    if (out) *out = 0;
    if (!XDOM_GIVEN(kLocGetSigLockCount, {o, out})) return -1;
    DOMNode *n = nodes::self(o, kLocGetSigLockCount);
    if (!n) return -1;
    const TBFormGlobals *g = nullptr;
    TBStatus st = get_sig_info(o, &g, nullptr);
    if (st != 0) {
        XDOM_CALL(kLocGetSigLockCount, st);
        return st;
    }
    return guarded(kLocGetSigLockCount, [&]() -> TBStatus {
        const NodeTable::LockSet held = lock_set_of(n);
        uint32_t count = bits(held.first & g->activeLocks);
        const uint32_t *extra = held.extra;
        if (g->signatureCount > 32 && extra && g->activeLocksExtra) {
            uint32_t words = extra[0] < g->activeLocksExtra[0] ? extra[0] : g->activeLocksExtra[0];
            for (uint32_t k = 1; k <= words; ++k) count += bits(extra[k] & g->activeLocksExtra[k]);
        }
        *out = static_cast<int16_t>(count);
        return 0;
    });
}

// Whether a signature locks the node: with a signature node only that signature (or all
// but it), and with `ignoreFormMask` 0 only the signatures the form counts. 0 locked.
int32_t check_signature_status(VQSObject o, uint32_t ignoreFormMask, VQSObject signature, int32_t thatOnly,
                               int32_t *out) {
    if (out) *out = nodes::kFalse;
    if (!XDOM_GIVEN(kLocCheckSignatureStatus, {o, out})) return -1;
    DOMNode *n = nodes::self(o, kLocCheckSignatureStatus);
    if (!n) return -1;
    const TBFormGlobals *g = nullptr;
    int32_t index = -1;
    TBStatus st = signature ? get_sig_info(signature, &g, &index) : get_sig_info(o, &g, nullptr);
    if (st != 0) {
        XDOM_CALL(kLocCheckSignatureStatus, st);
        return st;
    }
    return guarded(kLocCheckSignatureStatus, [&]() -> TBStatus {
        *out = Xerces_IsSignatureLocked(signature_set(*g), n, index, ignoreFormMask != 0, thatOnly != 0);
        return 0;
    });
}

// Listening by namespace with a capture flag is the W3C form; the system listens with
// priorities and groups (slots 54 and 55) instead.
int32_t add_event_listener_ns(VQSObject o, const TBWChar *, const TBWChar *, VQSObject listener, int32_t,
                              VQSObject) {
    if (!XDOM_GIVEN(kLocAddEventListenerNS, {o, listener})) return -1;
    XDOM_ERROR(TB_ERRKIND_NEW, -1, kLocAddEventListenerNS, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}
int32_t remove_event_listener_ns(VQSObject o, const TBWChar *, const TBWChar *, VQSObject listener, int32_t,
                                 VQSObject) {
    if (!XDOM_GIVEN(kLocRemoveEventListenerNS, {o, listener})) return -1;
    XDOM_ERROR(TB_ERRKIND_NEW, -1, kLocRemoveEventListenerNS, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

// A list of new strings that the caller frees with cp_freelistW (its count given).
TBWChar **string_list(const std::vector<std::u16string> &items, int32_t location) {
    // cp_mallocW counts wide units; the block holds the pointers and a closing null.
    size_t bytes = (items.size() + 1) * sizeof(TBWChar *);
    auto **list = reinterpret_cast<TBWChar **>(cp_mallocW(static_cast<int32_t>(bytes / sizeof(TBWChar))));
    if (!list) {
        XDOM_NO_MEMORY(location);
        return nullptr;
    }
    for (size_t i = 0; i <= items.size(); ++i) list[i] = nullptr;
    for (size_t i = 0; i < items.size(); ++i) {
        list[i] = cp_strdupW(items[i].c_str());
        if (!list[i]) {
            cp_freelistW(&list, static_cast<int32_t>(items.size()));
            XDOM_NO_MEMORY(location);
            return nullptr;
        }
    }
    return list;
}

// The namespace declarations in scope, nearest first; a name declared nearer hides the
// same name further up. A default namespace is listed under "xmlns".
int32_t get_active_namespaces(VQSObject o, TBWChar ***uris, int32_t *uriCount, TBWChar ***prefixes,
                              int32_t *prefixCount) {
    if (uris) *uris = nullptr;
    if (uriCount) *uriCount = 0;
    if (prefixes) *prefixes = nullptr;
    if (prefixCount) *prefixCount = 0;
    if (!XDOM_GIVEN(kLocGetActiveNamespaces, {o})) return -1;
    DOMNode *node = nodes::self(o, kLocGetActiveNamespaces);
    if (!node) return -1;
    std::vector<std::u16string> names, values;
    TBStatus st = guarded(kLocGetActiveNamespaces, [&]() -> TBStatus {
        nodes::active_namespaces(node, &names, &values);
        return 0;
    });
    if (st != 0) return st;
    TBWChar **u = nullptr, **p = nullptr;
    if (uris && !(u = string_list(values, kLocGetActiveNamespaces))) return -1;
    if (prefixes && !(p = string_list(names, kLocGetActiveNamespaces))) {
        cp_freelistW(&u, static_cast<int32_t>(values.size()));
        return -1;
    }
    if (uris) *uris = u;
    if (uriCount) *uriCount = static_cast<int32_t>(values.size());
    if (prefixes) *prefixes = p;
    if (prefixCount) *prefixCount = static_cast<int32_t>(names.size());
    return 0;
}

// ---- references ----

// Makes sure the namespace node gives a prefix for N's namespace, declaring the first
// free one of N's prefix (or "default"), then that prefix followed by 1, 2, ... on S (its
// owner element for an attribute). 0 or -1.
TBStatus handle_create_namespaces(DOMNode *n, DOMNode *s) {
    const XMLCh *uri = n->getNamespaceURI();
    std::u16string prefix;
    bool builtIn = false;
    if (n->getNodeType() == DOMNode::ATTRIBUTE_NODE && !uri) {
        DOMElement *owner = static_cast<DOMAttr *>(n)->getOwnerElement();
        uri = owner ? owner->getNamespaceURI() : nullptr;
        if (owner && uri) prefix = text(owner->lookupPrefix(uri));
    } else if (same(uri, XMLUni::fgXMLNSURIName)) {
        prefix = u"xmlns";
        builtIn = true;
    } else if (same(uri, XMLUni::fgXMLURIName)) {
        prefix = u"xml";
        builtIn = true;
    } else if (uri) {
        prefix = text(n->lookupPrefix(uri));
    }
    if (const XMLCh *q = uri ? s->lookupPrefix(uri) : nullptr)
        if (same(s->lookupNamespaceURI(q), uri)) return 0;
    if (!uri || !*uri || builtIn || is_xfdl(uri)) return 0;
    if (prefix.empty()) prefix = u"default";
    std::u16string candidate = prefix;
    for (int32_t i = 1; s->lookupNamespaceURI(candidate.c_str()); ++i) {
        std::string digits = std::to_string(i);
        candidate = prefix + std::u16string(digits.begin(), digits.end());
    }
    DOMNode *target = s->getNodeType() == DOMNode::ATTRIBUTE_NODE ? static_cast<DOMAttr *>(s)->getOwnerElement() : s;
    if (!target || target->getNodeType() != DOMNode::ELEMENT_NODE) {
        XDOM_CALL(kLocCreateNamespaces, 0);
        return -1;
    }
    std::u16string name = u"xmlns:" + candidate;
    mutate::set_attribute_ns(static_cast<DOMElement *>(target), XMLUni::fgXMLNSURIName, name.c_str(), uri);
    return 0;
}

// The prefix the namespace node gives a namespace that is not XFDL's; a namespace it
// gives no prefix fails (118) rather than writing a reference no one can read back.
bool prefix_for(const DOMNode *s, const XMLCh *uri, std::u16string *out) {
    const XMLCh *p = s->lookupPrefix(uri);
    if (!p) {
        XDOM_CALL(kLocGetReference, 0);
        return false;
    }
    *out = p;
    return true;
}

// The reference text of an element or attribute, built upwards from the node (see the
// class's documentation); none for the form element.
TBStatus reference_of(DOMNode *node, DOMNode *nsNode, DOMNode *stop, bool declare, std::u16string *out,
                      bool *any) {
    *any = false;
    std::u16string result;
    DOMNode *current = node;
    if (node->getNodeType() == DOMNode::ATTRIBUTE_NODE) {
        auto *attr = static_cast<DOMAttr *>(node);
        if (declare && handle_create_namespaces(attr, nsNode) != 0) return -1;
        const XMLCh *uri = attr->getNamespaceURI();
        DOMElement *owner = attr->getOwnerElement();
        std::u16string prefix;
        bool hasPrefix = true;
        if (uri) {
            if (is_xfdl(uri)) hasPrefix = false;
            else if (same(uri, XMLUni::fgXMLNSURIName)) prefix = u"xmlns";
            else if (same(uri, XMLUni::fgXMLURIName)) prefix = u"xml";
            else if (!prefix_for(nsNode, uri, &prefix)) return -1;
        } else {
            const XMLCh *ownerUri = owner ? owner->getNamespaceURI() : nullptr;
            if (!ownerUri) prefix = u"null";
            else if (is_xfdl(ownerUri)) hasPrefix = false;
            else if (!prefix_for(nsNode, ownerUri, &prefix)) return -1;
        }
        if (const XMLCh *local = attr->getLocalName()) {
            result = hasPrefix ? u"@" + prefix + u":" + local : u"@" + text(local);
            *any = true;
        }
        current = owner;
    }
    for (DOMNode *e = current; e && e->getNodeType() == DOMNode::ELEMENT_NODE;) {
        if (stop && e->isSameNode(stop)) break;
        int32_t type = 0;
        TBStatus st = VQS_XercesElement_GetXFDLType(e, &type);
        if (st != 0) {
            XDOM_CALL(kLocGetReference, st);
            return st;
        }
        if (type == 1) break;
        std::u16string segment, separator;
        bool hasSegment = false;
        const XMLCh *uri = e->getNamespaceURI();
        std::u16string local = text(e->getLocalName());
        if (type == 2 || type == 3) {
            DOMAttr *sid = nullptr;
            if (XercesNode_HasXFDLAttribute(e, u"sid", &sid) != 0) {
                XDOM_CALL(kLocGetReference, -1);
                return -1;
            }
            if (sid) {
                segment = text(sid->getValue());
                hasSegment = true;
                if (!result.empty()) separator = u".";
            }
        } else {
            if (declare && handle_create_namespaces(e, nsNode) != 0) return -1;
            std::u16string qualified;
            if (is_xfdl(uri)) {
                qualified = local;
            } else if (!uri) {
                qualified = u"null:" + local;
            } else {
                std::u16string prefix;
                if (!prefix_for(nsNode, uri, &prefix)) return -1;
                qualified = prefix + u":" + local;
            }
            if (type == 4) {
                segment = qualified;
            } else {
                // Array elements: the position among the element siblings when a sibling
                // shares the name, else the name in brackets.
                uint16_t count = 0;
                bool twin = false;
                for (DOMNode *p = e->getPreviousSibling(); p; p = p->getPreviousSibling()) {
                    if (p->getNodeType() != DOMNode::ELEMENT_NODE) continue;
                    ++count;
                    twin = twin || (same(p->getLocalName(), e->getLocalName()) && same(p->getNamespaceURI(), uri));
                }
                for (DOMNode *n = e->getNextSibling(); n && !twin; n = n->getNextSibling())
                    twin = n->getNodeType() == DOMNode::ELEMENT_NODE && same(n->getLocalName(), e->getLocalName()) &&
                           same(n->getNamespaceURI(), uri);
                if (twin) {
                    std::string digits = std::to_string(count);
                    segment = u"[" + std::u16string(digits.begin(), digits.end()) + u"]";
                } else {
                    segment = u"[" + qualified + u"]";
                }
            }
            hasSegment = true;
        }
        if (hasSegment) {
            result = segment + separator + result;
            *any = true;
        }
        e = e->getParentNode();
    }
    *out = std::move(result);
    return 0;
}

int32_t get_reference(VQSObject o, const TBWChar *scheme, VQSObject namespaceNode, VQSObject stopNode,
                      int32_t noDeclare, TBWChar **out) {
    if (out) *out = nullptr;
    if (!XDOM_GIVEN(kLocGetReference, {o, out})) return -1;
    if (scheme && cp_strcmpW(scheme, u"XFDL") != 0) {
        XDOM_INVALID(kLocGetReference);
        return -1;
    }
    DOMNode *node = nodes::self(o, kLocGetReference);
    if (!node) return -1;
    auto kind = node->getNodeType();
    if (kind != DOMNode::ELEMENT_NODE && kind != DOMNode::ATTRIBUTE_NODE) {
        XDOM_INVALID(kLocGetReference);
        return -1;
    }
    DOMNode *nsNode = node, *stop = nullptr;
    if (namespaceNode && nodes::unwrap(namespaceNode, &nsNode, kLocGetReference) != 0) return -1;
    if (stopNode && nodes::unwrap(stopNode, &stop, kLocGetReference) != 0) return -1;
    if (!nsNode) nsNode = node;
    if (nsNode->getNodeType() == DOMNode::ATTRIBUTE_NODE)
        if (DOMElement *owner = static_cast<DOMAttr *>(nsNode)->getOwnerElement()) nsNode = owner;
    std::u16string ref;
    bool any = false;
    TBStatus st = guarded(kLocGetReference, [&]() -> TBStatus {
        return reference_of(node, nsNode, stop, noDeclare == 0, &ref, &any);
    });
    if (st != 0) {
        XDOM_CALL(kLocGetReference, st);
        return st;
    }
    // Declarations made for the reference raise their events before the call returns.
    st = nodes::fire(node, kLocGetReference);
    if (st != 0) return st;
    if (!any) return 0;
    return nodes::copy_string(ref.c_str(), out, kLocGetReference) ? 0 : -1;
}

int32_t is_controlled(VQSObject o, int32_t *out) {
    if (out) *out = nodes::kFalse;
    if (!XDOM_GIVEN(kLocIsControlled, {o, out})) return -1;
    DOMNode *n = nodes::self(o, kLocIsControlled);
    if (!n) return -1;
    TBStatus st = Xerces_IsControlled(n, out);
    if (st != 0) XDOM_CALL(kLocIsControlled, st);
    return st;
}

} // namespace

namespace nodes {

void active_namespaces(const DOMNode *node, std::vector<std::u16string> *names, std::vector<std::u16string> *uris) {
    for (const DOMNode *n = node; n; n = n->getParentNode()) {
        DOMNamedNodeMap *attrs = n->getAttributes();
        if (!attrs) continue;
        for (XMLSize_t i = 0; i < attrs->getLength(); ++i) {
            DOMNode *a = attrs->item(i);
            if (!same(a->getNamespaceURI(), XMLUni::fgXMLNSURIName)) continue;
            std::u16string prefix = text(a->getPrefix()), local = text(a->getLocalName());
            if (prefix != u"xmlns" && local != u"xmlns") continue;
            if (!a->getNodeValue()) continue;
            bool known = false;
            for (const auto &name : *names) known = known || name == local;
            if (known) continue;
            names->push_back(local);
            uris->push_back(text(a->getNodeValue()));
        }
    }
}

void fill_node_form_slots(Node_EPV &t) {
    XDOM_SLOT(t, Node, IsInXFDLNamespace, &is_in_xfdl_namespace);
    XDOM_SLOT(t, Node, IsOKToTransmit, &is_ok_to_transmit);
    XDOM_SLOT(t, Node, GetXFDLVersion, &get_xfdl_version);
    XDOM_SLOT(t, Node, SetXFDLFlags, &set_xfdl_flags);
    XDOM_SLOT(t, Node, GetXFDLFlags, &get_xfdl_flags);
    XDOM_SLOT(t, Node, ChangeSigLockCount, &change_sig_lock_count);
    XDOM_SLOT(t, Node, ClearSigLockCount, &clear_sig_lock_count);
    XDOM_SLOT(t, Node, GetSigLockCount, &get_sig_lock_count);
    XDOM_SLOT(t, Node, CheckSignatureStatus, &check_signature_status);
    XDOM_SLOT(t, Node, AddEventListenerNS, &add_event_listener_ns);
    XDOM_SLOT(t, Node, RemoveEventListenerNS, &remove_event_listener_ns);
    XDOM_SLOT(t, Node, GetActiveNamespaces, &get_active_namespaces);
    XDOM_SLOT(t, Node, GetReference, &get_reference);
    XDOM_SLOT(t, Node, IsControlled, &is_controlled);
}

} // namespace nodes
} // namespace tb::xdom
