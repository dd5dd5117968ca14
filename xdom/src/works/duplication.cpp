// Text normalisation and duplication of a form document. "NormalizeTextNodes" joins the
// split text of every element whose content is text only into one text node, so that an
// option read from an older form or built by repeated edits has exactly one text child.
// "DuplicateForm" makes an independent copy of a form: a blank form of the same XFDL
// namespace from the object model (so the copy has its own form globals and event system)
// that takes over the source's compute state, read flags, encodings and every top-level
// node, after which one insertion event lets the object model, the computes and the data
// model take in the whole copied content at once.
#define XDOM_SOURCE "xdom/works/duplication"

#include <string>
#include <vector>

#include <xercesc/dom/impl/DOMDocumentImpl.hpp>

#include "ObjectModelManager.h"
#include "events/document_listeners.h"
#include "events/event_system.h"
#include "events/mutation.h"
#include "forms/form_helpers.h"
#include "nodes/node_common.h"
#include "nodes/xerces_node.h"
#include "seams/seams.h"
#include "support/report.h"
#include "support/xml_text.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "works/works.h"

using namespace xercesc;

namespace tb::xdom::works {
namespace {

constexpr int32_t kLocNormalize = 3560;
constexpr int32_t kLocDuplicate = 3561;

bool is_text_kind(const DOMNode *n) {
    const auto t = n->getNodeType();
    return t == DOMNode::TEXT_NODE || t == DOMNode::CDATA_SECTION_NODE;
}

// Joins the text of every element at or below the node whose content is text only, in
// several nodes; children before their parent, with an explicit stack of the elements on
// the way down (no depth deepens the call stack).
TBStatus normalize(DOMNode *node) {
    struct Frame {
        DOMNode *node;
        DOMNode *next;
        int32_t texts = 0;
        bool mixed = false;
    };
    std::vector<Frame> stack{{node, node->getFirstChild()}};
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (DOMNode *c = f.next) {
            f.next = c->getNextSibling();
            if (is_text_kind(c)) {
                ++f.texts;
                continue;
            }
            f.mixed = true;
            if (c->getNodeType() == DOMNode::ELEMENT_NODE) stack.push_back({c, c->getFirstChild()});
            continue;
        }
        const Frame done = f;
        stack.pop_back();
        if (done.mixed || done.texts < 2) continue;
        char16_t *value = nullptr;
        TBStatus st = Xerces_GetXFDLValue(done.node, &value);
        if (st == 0) st = Xerces_SetXFDLValue(done.node, value);
        cp_freeW(value);
        if (st != 0) {
            XDOM_CALL(kLocNormalize, st);
            return st;
        }
    }
    return 0;
}

// One reference on an object, given back at the end of the scope.
struct Held {
    VQSObject o = nullptr;
    Held() = default;
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() { nodes::release(o); }
    VQSObject *out() { return &o; }
    VQSObject take() {
        VQSObject r = o;
        o = nullptr;
        return r;
    }
};

// Passes a failing callee on; 0 or -1.
TBStatus check(TBStatus st) {
    if (st == 0) return 0;
    XDOM_CALL(kLocDuplicate, st);
    return -1;
}

// A blank form of the namespace: its document object (a new reference) and Xerces node.
TBStatus blank_form(const XMLCh *ns, VQSObject *document, DOMDocument **doc) {
    Held manager, root;
    TBStatus st = check(ObjectModelManager_GetSingleton(manager.out()));
    if (st == 0 && !manager.o) st = check(-1);
    if (st == 0) st = check(ObjectModelManager_CreateBlankDOMFormW(manager.o, ns, root.out()));
    if (st == 0 && !root.o) st = check(-1);
    DOMNode *element = nullptr;
    if (st == 0) st = check(wrapped_node(root.o, &element));
    if (st == 0 && (!element || !element->getOwnerDocument())) st = check(-1);
    if (st != 0) return st;
    *doc = element->getOwnerDocument();
    return check(nodes::wrap(*doc, document, kLocDuplicate));
}

// The form state that travels with the copy: compute state and read flags.
TBStatus copy_form_state(VQSObject source, VQSObject copy) {
    const TBFormGlobals *from = nullptr, *to = nullptr;
    TBStatus st = form_globals(source, &from, kLocDuplicate);
    if (st == 0) st = form_globals(copy, &to, kLocDuplicate);
    if (st != 0) return check(st);
    auto *target = const_cast<TBFormGlobals *>(to);
    if (target->computeState != from->computeState) {
        st = check(FormModel_SetComputeSystemState(copy, target, from->computeState));
        if (st != 0) return st;
    }
    target->readFlags = from->readFlags;
    return 0;
}

// Empties the new document and fills it with deep copies of the source's top-level nodes,
// with the document listeners of the copy switched off meanwhile.
TBStatus copy_content(DOMDocument *source, DOMDocument *copy) {
    TBStatus st = guarded(kLocDuplicate, [&]() -> TBStatus {
        // Removed nodes stay with the document's memory until it goes.
        while (DOMNode *c = copy->getFirstChild()) mutate::remove_child(copy, c);
        DOMDocumentImpl *s = static_cast<DOMDocumentImpl *>(source), *d = static_cast<DOMDocumentImpl *>(copy);
        d->setInputEncoding(s->getInputEncoding());
        d->setXmlEncoding(s->getXmlEncoding());
        return 0;
    });
    if (st != 0) return st;
    st = check(Xerces_DisableDocumentListeners(copy));
    if (st != 0) return st;
    st = guarded(kLocDuplicate, [&]() -> TBStatus {
        for (DOMNode *c = source->getFirstChild(); c; c = c->getNextSibling()) {
            // A document type cannot be imported; the copy is written from its element.
            if (c->getNodeType() == DOMNode::DOCUMENT_TYPE_NODE) continue;
            give_links_their_user_data_below(c); // Xerces-C tells an import to user data only
            DOMNode *made = copy->importNode(c, true);
            if (TBStatus s = nodes::fire_user_data(made, kLocDuplicate); s != 0) return s;
            mutate::append_child(copy, made);
        }
        return 0;
    });
    // The listeners come back whatever the copy did.
    TBStatus back = check(Xerces_EnableDocumentListeners(copy));
    return st != 0 ? st : back;
}

// Tells the copy's listeners that its whole content was inserted: one insertion event on
// the new document element, queued as the capture of a mutation would queue it.
TBStatus announce(DOMDocument *doc) {
    DOMElement *root = doc->getDocumentElement();
    if (!root) return 0;
    return guarded(kLocDuplicate, [&]() -> TBStatus {
        DocumentEventSystem *events = event_system_of(doc, true);
        if (!events) return check(-1);
        SystemEvent e;
        e.type = mutation_type::NodeInserted;
        e.captured = true;
        e.mutation = true;
        return check(events->dispatch_event(root, std::move(e)));
    });
}

} // namespace

TBStatus normalize_text_nodes(const Call &call) {
    DOMElement *root = call.root();
    if (!root) {
        XDOM_INVALID(kLocNormalize);
        return -1;
    }
    return guarded(kLocNormalize, [&]() -> TBStatus { return normalize(root); });
}

// The copy reaches the caller only through the results; without them it would be lost.
TBStatus duplicate_form(const Call &call) {
    if (!call.results || !call.resultCount) {
        XDOM_INVALID(kLocPerformWork);
        return -1;
    }
    DOMElement *sourceRoot = call.root();
    std::u16string ns = sourceRoot ? text(sourceRoot->getNamespaceURI()) : std::u16string();
    Held copy;
    DOMDocument *doc = nullptr;
    TBStatus st = blank_form(ns.c_str(), copy.out(), &doc);
    if (st == 0) st = copy_form_state(call.document, copy.o);
    if (st == 0) st = copy_content(call.doc, doc);
    // Before the copy's listeners take its content in: what they change goes on record.
    if (st == 0) carry_layout_watch(call.doc, doc);
    if (st == 0) st = announce(doc);
    if (st == 0) st = nodes::fire(doc, kLocDuplicate);
    if (st != 0) return st;
    VQSObject value = make_node_value(copy.o, kLocPerformWork);
    if (!value) return -1;
    return give_results(call, std::vector<VQSObject>{value}, kLocPerformWork);
}

} // namespace tb::xdom::works
