// Keeping wrappers related to their parents' wrappers while nodes move, and unlinking a
// wrapper from a node that Xerces-C deletes.
#define XDOM_SOURCE "xdom/events/insert_remove"
#include "events/insert_remove.h"

#include <atomic>
#include <algorithm>
#include <vector>

#include "bridge/bridge.h"
#include "forms/form_helpers.h"
#include "nodes/node_table.h"
#include "support/node_links.h"
#include "support/report.h"
#include "tamberly/legacy_objects.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

constexpr int32_t kLocRemoveRelationship = 6089;
constexpr int32_t kLocAddRelationship = 6088;

VQSObject existing_wrapper(const DOMNode *node) { return static_cast<VQSObject>(linked_wrapper(node)); }

DOMNode *holder_node(const DOMNode *node) {
    if (node->getNodeType() == DOMNode::ATTRIBUTE_NODE) return static_cast<const DOMAttr *>(node)->getOwnerElement();
    return links::parent(node);
}

// The wrapper's hold on its document's wrapper while it roots a detached subtree.
TBStatus hold_document(NodeRecord *rec) {
    if (rec->heldDocument) return 0;
    DOMDocument *doc = rec->node->getOwnerDocument();
    if (!doc) return 0;
    VQSObject docWrapper = nullptr;
    TBStatus st = Xerces_ConvertToTamberly(doc, &docWrapper);
    if (st != 0) return st;
    rec->heldDocument = docWrapper;
    return 0;
}

// Walks the node, its descendants in order, and each element's attributes after the
// element's descendants. The children of a node are taken before they are visited; an
// explicit stack keeps the walk off the call stack.
template <class F> void walk(DOMNode *node, F &&visit) {
    struct Step {
        DOMNode *node;
        bool childrenDone;
    };
    std::vector<Step> stack{{node, false}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        DOMNode *n = step.node;
        if (step.childrenDone) {
            if (DOMNamedNodeMap *attrs = n->getAttributes())
                for (XMLSize_t i = 0; i < attrs->getLength(); ++i) visit(attrs->item(i));
            continue;
        }
        visit(n);
        if (n->getNodeType() == DOMNode::ELEMENT_NODE) stack.push_back({n, true});
        const size_t first = stack.size();
        for (DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling()) stack.push_back({c, false});
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
    }
}

std::atomic<WrapperDataProc> g_wrapperDataProc{nullptr};

// What the wrapper link's handler does for an operation on the wrapper's node: the node
// classes hear of it for the handlers of the users' own data, whatever their keys, and a
// deleted node's wrapper lets go of it.
void link_told(VQSObject wrapper, int16_t operation, const DOMNode *source, DOMNode *destination) {
    if (WrapperDataProc proc = g_wrapperDataProc.load()) {
        try {
            proc(wrapper, operation, source, destination);
        } catch (...) {
            XDOM_CALL(kLocXercesSide, 0);
        }
    }
    if (operation != DOMUserDataHandler::NODE_DELETED) return;
    NodeRecord *rec = find_node_record(wrapper);
    if (!rec) return;
    // Xerces-C drops the node's user data: its record forgets the wrapper too. When the
    // whole document goes, Xerces-C tells the document's own handlers first: its life
    // has ended and its table is already emptied, so there is nothing to forget, and
    // looking the table up for every node of the document would miss every time.
    if (rec->node && document_alive(rec->life))
        if (NodeTable *t = NodeTable::of(rec->node, false)) t->set_wrapper(rec->node, nullptr);
    rec->node = nullptr;
    if (rec->detachedListener) {
        delete rec->detachedListener; // the hub of the document goes with the document
        rec->detachedListener = nullptr;
    }
}

class WrapperDataHandler final : public DOMUserDataHandler {
  public:
    void handle(DOMOperationType operation, const XMLCh *, void *data, const DOMNode *source,
                DOMNode *destination) override {
        // Adopted nodes keep their wrapper and cloned or imported ones do not get it.
        if (operation == NODE_ADOPTED) return;
        // Xerces-C 3.2 tells an import to the handlers of the destination document, not to
        // those of the node imported: the wrapper concerned is the source node's own.
        if (operation == NODE_IMPORTED) data = source ? source->getUserData(kWrapperKey) : nullptr;
        if (!data) return;
        link_told(static_cast<VQSObject>(data), static_cast<int16_t>(operation), source, destination);
    }
};

} // namespace

void set_wrapper_data_proc(WrapperDataProc proc) { g_wrapperDataProc.store(proc); }

DOMUserDataHandler *wrapper_data_handler() {
    static WrapperDataHandler handler;
    return &handler;
}

void wrapper_node_deleted(VQSObject wrapper, const DOMNode *node) {
    if (!wrapper) return;
    const NodeRecord *rec = find_node_record(wrapper);
    if (rec && rec->node == node) link_told(wrapper, DOMUserDataHandler::NODE_DELETED, nullptr, nullptr);
}

void InsertRemoveListener::attach(DOMNode *node) {
    EventHub *hub = EventHub::of(node, true);
    if (!hub) return;
    hub->add(node, nullptr, mutation_type::NodeInserted, this, true);
    hub->add(node, nullptr, mutation_type::NodeRemoved, this, false);
}

void InsertRemoveListener::detach(DOMNode *node) {
    EventHub *hub = EventHub::of(node, false);
    if (!hub) return;
    hub->remove(node, nullptr, mutation_type::NodeInserted, this, true);
    hub->remove(node, nullptr, mutation_type::NodeRemoved, this, false);
}

InsertRemoveListener *make_document_listener(DOMDocument *document) {
    auto *listener = new InsertRemoveListener(true);
    listener->attach(document);
    return listener;
}

TBStatus make_detached_root(NodeRecord *rec) {
    TBStatus st = hold_document(rec);
    if (st != 0) return st;
    if (!rec->detachedListener) {
        rec->detachedListener = new InsertRemoveListener(false);
        rec->detachedListener->attach(rec->node);
    }
    return 0;
}

void end_detached_root(NodeRecord *rec) {
    if (rec->detachedListener) {
        if (rec->node && document_alive(rec->life)) rec->detachedListener->detach(rec->node);
        delete rec->detachedListener;
        rec->detachedListener = nullptr;
    }
    if (rec->heldDocument) {
        VQSObject doc = rec->heldDocument;
        rec->heldDocument = nullptr;
        VQSObject_ReleaseRef(doc);
    }
}

void InsertRemoveListener::handleEvent(Event &event) {
    if (!active_) return;
    try {
        DOMNode *root = event.target;
        if (!root) return;
        if (event.type == mutation_type::NodeInserted) {
            walk(root, [&](DOMNode *n) { inserted(n, root); });
        } else if (event.type == mutation_type::NodeRemoved) {
            removed(root);
        }
    } catch (...) {
        XDOM_CALL(kLocXercesSide, 0);
    }
}

// A subtree root about to leave its parent: its wrapper leaves the parent wrapper's group
// and becomes the root of a detached subtree. Nodes below it keep their wrappers' links.
void InsertRemoveListener::removed(DOMNode *node) {
    VQSObject wrapper = existing_wrapper(node);
    if (!wrapper) return;
    NodeRecord *rec = node_record(wrapper, kLocXercesSide);
    if (!rec || !rec->parent) return; // already detached
    TBStatus st = VQSObject_RemoveRelationship(rec->parent, wrapper);
    if (st != 0) XDOM_CALL(kLocRemoveRelationship, st);
    rec->oldPreviousSibling = node->getPreviousSibling();
    rec->oldNextSibling = node->getNextSibling();
    rec->parent = nullptr;
    st = make_detached_root(rec);
    if (st != 0) XDOM_CALL(kLocXercesSide, st);
}

void InsertRemoveListener::inserted(DOMNode *node, DOMNode *root) {
    // Marks computed for the node's former place do not hold in the new one.
    if (node->getNodeType() == DOMNode::ELEMENT_NODE) Xerces_ClearControlledFlags(node, true);
    Xerces_ClearSignatureMask(node, true);
    VQSObject wrapper = existing_wrapper(node);
    if (!wrapper) return;
    if (VQSObject_AddRef(wrapper) != 0) return;
    NodeRecord *rec = node_record(wrapper, kLocXercesSide);
    if (rec) {
        if (rec->detachedListener && node == root) {
            rec->detachedListener->detach(node);
            // This listener may be the one running: it is deleted only when it is not.
            if (rec->detachedListener != this) delete rec->detachedListener;
            rec->detachedListener = nullptr;
        }
        if (node == root) rec->oldPreviousSibling = rec->oldNextSibling = nullptr;
        if (!rec->parent) {
            DOMNode *up = holder_node(node);
            VQSObject parent = nullptr;
            TBStatus st = up ? Xerces_ConvertToTamberly(up, &parent) : 0;
            if (st != 0 || !parent) {
                XDOM_INVALID(kLocAddRelationship);
            } else {
                st = VQSObject_AddRelationship(parent, wrapper, 0);
                if (st != 0) XDOM_CALL(kLocAddRelationship, st);
                else rec->parent = parent;
                VQSObject_ReleaseRef(parent);
            }
            if (rec->heldDocument) {
                VQSObject doc = rec->heldDocument;
                rec->heldDocument = nullptr;
                VQSObject_ReleaseRef(doc);
            }
        }
        // In a document the element's XFDL type follows its new place.
        if (forDocument_ && node->getNodeType() == DOMNode::ELEMENT_NODE) Xerces_ClearXFDLTypeCache(node, true);
    }
    VQSObject_ReleaseRef(wrapper);
}

} // namespace tb::xdom
