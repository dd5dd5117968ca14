// Read-only scans of a form's tree for the form set-up: walks of the Xerces tree by its
// own links, with no wrapper made for a node that is not in the answer.
#define XDOM_SOURCE "xdom/works/scan"

#include <string_view>
#include <vector>

#include <xercesc/dom/impl/DOMDocumentImpl.hpp>
#include <xercesc/dom/impl/DOMStringPool.hpp>

#include "bridge/bridge.h"
#include "bridge/guarded.h"
#include "forms/form_helpers.h"
#include "nodes/node_common.h"
#include "nodes/node_forms.h"
#include "nodes/node_table.h"
#include "nodes/xerces_node.h"
#include "support/node_links.h"
#include "support/private_member.h"
#include "support/report.h"
#include "support/xml_text.h"
#include "tamberly/legacy_forms.h"
#include "works/works.h"

using namespace xercesc;

// The document's pool of names is private to it.
namespace tb::xdom::private_member {
struct NameTableTag {
    using type = DOMStringPoolEntry **DOMDocumentImpl::*;
    friend type member_of(NameTableTag);
};
struct NameTableSizeTag {
    using type = XMLSize_t DOMDocumentImpl::*;
    friend type member_of(NameTableSizeTag);
};
template struct Expose<NameTableTag, &DOMDocumentImpl::fNameTable>;
template struct Expose<NameTableSizeTag, &DOMDocumentImpl::fNameTableSize>;
} // namespace tb::xdom::private_member

namespace tb::xdom::works {
namespace {

constexpr int32_t kLocTransientCandidates = 3471;
constexpr int32_t kLocElementOfType = 3473;
constexpr int32_t kLocFormatCandidate = 3474;
constexpr int32_t kLocOptionsNamed = 3568;

int32_t version_of(const XMLCh *ns) {
    if (!ns) return 0;
    int32_t v = XFDLUtils_GetVersionNumberW(ns);
    return v > 0 ? v : 0;
}

// Whether the document's pool of names holds `name`: looked up as
// DOMDocumentImpl::getPooledString looks it up, without adding it. Every node name, local
// name and prefix of the document's nodes is a string of that pool (the library's nodes
// keep their names only there, whoever made them: the parser, an import, a clone, a
// rename), and the pool only grows while the document lives, so a name it lacks is no
// node's name.
bool has_pooled_name(const DOMDocument *doc, const XMLCh *name) {
    if (!doc) return true;
    const auto *impl = static_cast<const DOMDocumentImpl *>(doc);
    DOMStringPoolEntry *const *table = impl->*member_of(private_member::NameTableTag{});
    const XMLSize_t size = impl->*member_of(private_member::NameTableSizeTag{});
    if (!table || size == 0) return true;
    const XMLSize_t length = XMLString::stringLen(name);
    for (const DOMStringPoolEntry *e = table[XMLString::hash(name, size)]; e; e = e->fNext)
        if (e->fLength == length && XMLString::equals(e->fString, name)) return true;
    return false;
}

// An element with an attribute "transient" in an XFDL namespace (its own, or the
// element's when it has none) of a version that has transient elements.
// `n` is an element; its attributes are read where the library keeps them.
bool transient_candidate(DOMNode *n) {
    const DOMNamedNodeMap *attrs = static_cast<DOMElementImpl *>(static_cast<DOMElement *>(n))->fAttributes;
    const XMLSize_t count = attrs ? attrs->getLength() : 0;
    for (XMLSize_t i = 0; i < count; ++i) {
        const DOMNode *a = attrs->item(i);
        if (local_name(a) != u"transient") continue;
        const XMLCh *ns = a->getNamespaceURI() ? a->getNamespaceURI() : n->getNamespaceURI();
        if (is_xfdl(ns) && version_of(ns) >= kTransientMinimumVersion) return true;
    }
    return false;
}

// An element in an XFDL namespace whose local name is `name` (an element without a local
// name has the empty one, as the nodes' CheckLocalName compares it).
bool xfdl_element_named(const DOMNode *n, std::u16string_view name) {
    if (n->getNodeType() != DOMNode::ELEMENT_NODE) return false;
    const XMLCh *local = n->getLocalName();
    return std::u16string_view(local ? local : u"") == name && is_xfdl(n->getNamespaceURI());
}

// The same for a name given as a terminated text, compared up to the first difference
// without measuring the element's name (what a scan of every element asks).
bool xfdl_element_named(const DOMNode *n, const char16_t *name) {
    if (n->getNodeType() != DOMNode::ELEMENT_NODE) return false;
    const XMLCh *local = n->getLocalName();
    if (!local) local = u"";
    while (*local && *local == *name) ++local, ++name;
    return *local == *name && is_xfdl(n->getNamespaceURI());
}

// The node after `n` in the document order of the subtree of `top`, by the link records
// (the library's accessors for kinds other than elements, texts and comments); each node
// passed is asked its type once.
DOMNode *next_in_subtree(DOMNode *n, short type, const DOMNode *top) {
    if (type == DOMNode::ELEMENT_NODE) {
        if (DOMNode *c = static_cast<DOMElementImpl *>(static_cast<DOMElement *>(n))->fParent.fFirstChild) return c;
    } else if (type != DOMNode::TEXT_NODE && type != DOMNode::COMMENT_NODE) {
        if (DOMNode *c = n->getFirstChild()) return c;
    }
    while (n != top) {
        DOMChildNode *sibling = nullptr;
        DOMNodeImpl *node = nullptr;
        switch (type) {
        case DOMNode::ELEMENT_NODE: {
            auto *e = static_cast<DOMElementImpl *>(static_cast<DOMElement *>(n));
            sibling = &e->fChild;
            node = &e->fNode;
            break;
        }
        case DOMNode::TEXT_NODE: {
            auto *t = static_cast<DOMTextImpl *>(static_cast<DOMText *>(n));
            sibling = &t->fChild;
            node = &t->fNode;
            break;
        }
        case DOMNode::COMMENT_NODE: {
            auto *c = static_cast<DOMCommentImpl *>(static_cast<DOMComment *>(n));
            sibling = &c->fChild;
            node = &c->fNode;
            break;
        }
        default:
            break;
        }
        DOMNode *up = nullptr;
        if (sibling) {
            if (sibling->nextSibling) return sibling->nextSibling;
            up = node->isOwned() ? node->fOwnerNode : nullptr;
        } else {
            if (DOMNode *s = n->getNextSibling()) return s;
            up = n->getParentNode();
        }
        if (!up) return nullptr;
        n = up;
        type = n->getNodeType();
    }
    return nullptr;
}

DOMNode *next_in_subtree(DOMNode *n, const DOMNode *top) { return next_in_subtree(n, n->getNodeType(), top); }

// The subtree's top argument (0, a node; none given: the document element).
TBStatus top_of(const Call &call, DOMNode **top, int32_t location) {
    *top = nullptr;
    if (call.count >= 1) return arg_node(call, 0, top, location);
    *top = call.root();
    return 0;
}

// One value always, holding no node when none is found, so that a caller tells "none"
// from a document that does not know the work (no value at all).
TBStatus give_found(const Call &call, const DOMNode *found, int32_t location) {
    VQSObject wrapper = nullptr;
    if (found) {
        TBStatus st = Xerces_ConvertToTamberly(found, &wrapper);
        if (st == 0 && !wrapper) st = -1;
        if (st != 0) {
            XDOM_CALL(location, st);
            return -1;
        }
    }
    VQSObject value = make_node_value(wrapper, location);
    if (wrapper) VQSObject_ReleaseRef(wrapper);
    if (!value) return -1;
    std::vector<VQSObject> values{value};
    return give_results(call, std::move(values), location);
}

} // namespace

TBStatus first_format_candidate(const Call &call) {
    DOMNode *top = nullptr;
    if (TBStatus st = top_of(call, &top, kLocFormatCandidate); st != 0) return st;
    const DOMNode *found = nullptr;
    TBStatus st = guarded(kLocFormatCandidate, [&]() -> TBStatus {
        // The subtree in document order, by the nodes' own links.
        for (DOMNode *n = top; n && !found; n = next_in_subtree(n, top))
            if (xfdl_element_named(n, u"format")) found = n;
        return 0;
    });
    if (st != 0) return st;
    return give_found(call, found, kLocFormatCandidate);
}

TBStatus element_of_type(const Call &call) {
    DOMNode *start = nullptr;
    std::u16string name;
    bool fromChildren = false;
    TBStatus st = arg_node(call, 0, &start, kLocElementOfType);
    if (st == 0) st = arg_string(call, 1, &name, nullptr, kLocElementOfType);
    if (st == 0) st = arg_boolean(call, 2, &fromChildren, kLocElementOfType);
    if (st != 0) return st;
    if (!start) {
        XDOM_INVALID(kLocElementOfType);
        return -1;
    }
    const DOMNode *found = nullptr;
    st = guarded(kLocElementOfType, [&]() -> TBStatus {
        for (const DOMNode *n = fromChildren ? start->getFirstChild() : start->getNextSibling(); n;
             n = n->getNextSibling())
            if (xfdl_element_named(n, name)) {
                found = n;
                break;
            }
        return 0;
    });
    if (st != 0) return st;
    return give_found(call, found, kLocElementOfType);
}

TBStatus options_named(const Call &call) {
    DOMNode *item = nullptr;
    std::u16string ns, local;
    TBStatus st = arg_node(call, 0, &item, kLocOptionsNamed);
    if (st == 0) st = arg_string(call, 1, &ns, nullptr, kLocOptionsNamed);
    if (st == 0) st = arg_string(call, 2, &local, nullptr, kLocOptionsNamed);
    if (st != 0) return st;
    if (!item) {
        XDOM_INVALID(kLocOptionsNamed);
        return -1;
    }
    std::vector<const DOMNode *> found;
    st = guarded(kLocOptionsNamed, [&]() -> TBStatus {
        // A local name the document's pool lacks is no element's: nothing to walk.
        if (local.empty() || !has_pooled_name(nodes::document_of(item), local.c_str())) return 0;
        for (DOMNode *n = links::first_child(item, item->getNodeType()); n && found.size() < 2;) {
            const short type = n->getNodeType();
            if (type == DOMNode::ELEMENT_NODE && view(n->getLocalName()) == local && view(n->getNamespaceURI()) == ns)
                found.push_back(n);
            n = links::next_sibling(n, type);
        }
        return 0;
    });
    if (st != 0) return st;
    std::vector<VQSObject> values;
    for (const DOMNode *n : found) {
        VQSObject wrapper = nullptr;
        TBStatus made = Xerces_ConvertToTamberly(n, &wrapper);
        if (made == 0 && !wrapper) made = -1;
        VQSObject value = made == 0 ? make_node_value(wrapper, kLocOptionsNamed) : nullptr;
        if (wrapper) VQSObject_ReleaseRef(wrapper);
        if (!value) {
            if (made != 0) XDOM_CALL(kLocOptionsNamed, made);
            for (VQSObject v : values) VQSObject_ReleaseRef(v);
            return -1;
        }
        values.push_back(value);
    }
    return give_results(call, std::move(values), kLocOptionsNamed);
}

TBStatus transient_candidates(const Call &call) {
    DOMNode *top = nullptr;
    if (call.count >= 1) {
        if (TBStatus st = arg_node(call, 0, &top, kLocTransientCandidates); st != 0) return st;
    } else {
        top = call.root();
    }
    std::vector<VQSObject> values;
    // A document whose names never held "transient" has no node of that name: no candidate.
    if (top && !has_pooled_name(nodes::document_of(top), u"transient"))
        return give_results(call, std::move(values), kLocTransientCandidates);
    TBStatus st = guarded(kLocTransientCandidates, [&]() -> TBStatus {
        // The subtree in document order, by the nodes' own links.
        for (DOMNode *n = top; n;) {
            const short type = n->getNodeType();
            if (type == DOMNode::ELEMENT_NODE && transient_candidate(n)) {
                VQSObject wrapper = nullptr;
                TBStatus made = Xerces_ConvertToTamberly(n, &wrapper);
                VQSObject value = made == 0 && wrapper ? make_node_value(wrapper, kLocTransientCandidates) : nullptr;
                if (wrapper) VQSObject_ReleaseRef(wrapper);
                if (!value) {
                    XDOM_CALL(kLocTransientCandidates, made != 0 ? made : -1);
                    return -1;
                }
                values.push_back(value);
            }
            n = next_in_subtree(n, type, top);
        }
        return 0;
    });
    if (st != 0) {
        for (VQSObject v : values) VQSObject_ReleaseRef(v);
        return st;
    }
    return give_results(call, std::move(values), kLocTransientCandidates);
}

TBStatus element_change_count(const Call &call) {
    NodeTable *table = NodeTable::of_document(call.doc, true);
    if (!table) {
        XDOM_NO_MEMORY(kLocPerformWork);
        return -1;
    }
    std::vector<VQSObject> values;
    for (const std::atomic<uint64_t> *count : {table->element_changes(), table->generation()}) {
        VQSObject value = new_raw_value(reinterpret_cast<intptr_t>(count), kLocPerformWork);
        if (!value) {
            for (VQSObject v : values) VQSObject_ReleaseRef(v);
            return -1;
        }
        values.push_back(value);
    }
    return give_results(call, std::move(values), kLocPerformWork);
}

TBStatus signature_lookup_counts(const Call &call) {
    NodeTable *table = NodeTable::of_document(call.doc, true);
    if (!table) {
        XDOM_NO_MEMORY(kLocPerformWork);
        return -1;
    }
    std::vector<VQSObject> values;
    for (std::atomic<uint64_t> *count : {&table->signature_lookups(), &table->signature_references_made(),
                                         &table->signature_entries_compared()}) {
        VQSObject value = new_raw_value(reinterpret_cast<intptr_t>(count), kLocPerformWork);
        if (!value) {
            for (VQSObject v : values) VQSObject_ReleaseRef(v);
            return -1;
        }
        values.push_back(value);
    }
    return give_results(call, std::move(values), kLocPerformWork);
}

namespace {
// One result: a raw value holding a procedure's address.
TBStatus give_address(const Call &call, intptr_t address) {
    VQSObject value = new_raw_value(address, kLocPerformWork);
    if (!value) return -1;
    std::vector<VQSObject> values{value};
    return give_results(call, std::move(values), kLocPerformWork);
}
} // namespace

// The address of the DOM module's walk of a plain reference (tamberly/reference_walk.h),
// for a caller that asks once and walks many references of the document.
TBStatus reference_walk(const Call &call) {
    TBReferenceWalkProc walk = &nodes::walk_reference;
    return give_address(call, reinterpret_cast<intptr_t>(walk));
}

// The address of the DOM module's reading of a format option's elements
// (tamberly/format_tree.h), for the format records.
TBStatus format_tree_read(const Call &call) {
    TBFormatTreeProc read = &nodes::read_format_tree;
    return give_address(call, reinterpret_cast<intptr_t>(read));
}

// The address of the DOM module's step of a form-node walk (tamberly/form_node_step.h), for
// the form nodes' first child and next sibling.
TBStatus form_node_step(const Call &call) {
    TBFormNodeStepProc step = &nodes::step_form_node;
    return give_address(call, reinterpret_cast<intptr_t>(step));
}

// The address of the DOM module's reading and watching of a formatted item's value
// (tamberly/format_tree.h), for the format records.
TBStatus format_value_read(const Call &call) {
    VQSObject value = new_raw_value(reinterpret_cast<intptr_t>(nodes::format_value_calls()), kLocPerformWork);
    if (!value) return -1;
    std::vector<VQSObject> values{value};
    return give_results(call, std::move(values), kLocPerformWork);
}

} // namespace tb::xdom::works
