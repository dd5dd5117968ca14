// The per-document listeners and the type-cache listener.
#define XDOM_SOURCE "xdom/events/document_listeners"
#include "events/document_listeners.h"

#include <memory>
#include <string_view>

#include "bridge/bridge.h"
#include "events/event_system.h"
#include "events/insert_remove.h"
#include "forms/form_helpers.h"
#include "support/report.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

// Gives a registered document one insertion/removal listener and one type-cache listener, and
// keeps the pair as user data on the document node so that they end with it.
// Xerces_RegisterDocumentListeners has to run first: without its record the enable and disable
// calls fail and Xerces_InsertionsUnheard answers false. Mutation events reach handleEvent through
// the document's hub, and it clears cached types and controlled marks when an element name or a
// "sid" attribute changes. Switching acts on the insertion/removal listener and the event system,
// while the type-cache listener stays registered.
constexpr int32_t kLocDocumentListeners = 4172;
constexpr const char16_t *kListenersKey = u"TamberlyDocumentListeners";

struct DocumentListeners {
    std::unique_ptr<InsertRemoveListener> insertRemove;
    std::unique_ptr<XFDLTypeCacheListener> typeCache;
};

// Deletes the listeners when Xerces-C releases the document (the hub goes with it).
class ListenersOwner final : public DOMUserDataHandler {
  public:
    void handle(DOMOperationType operation, const XMLCh *, void *data, const DOMNode *, DOMNode *) override {
        // User data handlers also run for cloning, importing, adopting and renaming. Those must
        // leave the record alone, because the original document still owns it.
        if (operation == NODE_DELETED) delete static_cast<DocumentListeners *>(data);
    }
};
ListenersOwner &owner() {
    // One stateless handler serves all documents. It is static because the document keeps its
    // address until the node is deleted.
    static ListenersOwner o;
    return o;
}

DocumentListeners *listeners_of(const DOMDocument *doc) {
    return doc ? static_cast<DocumentListeners *>(doc->getUserData(kListenersKey)) : nullptr;
}

bool is_sid(const XMLCh *name) { return name && std::u16string_view(name) == u"sid"; }

TBStatus switch_listener(DOMDocument *document, bool on) {
    if (!document) {
        XDOM_INVALID(kLocDocumentListeners);
        return -1;
    }
    DocumentListeners *l = listeners_of(document);
    if (!l || !l->insertRemove) {
        XDOM_CALL(kLocDocumentListeners, -1);
        return -1;
    }
    if (on) l->insertRemove->activate();
    else l->insertRemove->deactivate();
    // The false argument means that an event system is switched if the document has one, but none
    // is made just to be switched.
    if (DocumentEventSystem *es = event_system_of(document, false)) on ? es->enable() : es->disable(true);
    return 0;
}

} // namespace

void XFDLTypeCacheListener::handleEvent(Event &event) {
    DOMNode *target = event.target;
    if (!target || target->getNodeType() != DOMNode::ELEMENT_NODE) return;
    try {
        if (event.type == mutation_type::ElementNameChanged) {
            // The renaming has forgotten the cached types of the element and everything below
            // (a new name can make or unmake a form or a page): computed again here.
            Xerces_ClearControlledFlags(target, false);
            Xerces_ClearXFDLTypeCache(target, false);
            return;
        }
        bool sidChanged = false;
        if (event.type == mutation_type::AttributeNameChanged) {
            const XMLCh *now = event.relatedNode ? event.relatedNode->getLocalName() : nullptr;
            // The local name is null for attributes made without a namespace (DOM level 1), so the
            // node name stands in.
            if (!now && event.relatedNode) now = event.relatedNode->getNodeName();
            // Either side of the renaming counts: "sid" to "id" takes the sid away, "id" to "sid"
            // gives one.
            sidChanged = is_sid(event.prevNodeName.c_str()) || is_sid(now);
        } else if (event.type == mutation_type::AttrModified) {
            const XMLCh *name = event.relatedNode ? event.relatedNode->getLocalName() : nullptr;
            if (!name && event.relatedNode) name = event.relatedNode->getNodeName();
            // Only gaining or losing the attribute matters. Changing sid="a" to sid="b" leaves the
            // caches as they are.
            sidChanged = (event.attrChange == kAddition || event.attrChange == kRemoval) && is_sid(name);
        }
        if (sidChanged) {
            Xerces_ClearXFDLTypeCache(target, false);
            Xerces_ClearControlledFlags(target, false);
        }
    } catch (...) {
        // The exception ends here with a record, so it does not travel back into the DOM change
        // that raised the event.
        XDOM_CALL(kLocXercesSide, 0);
    }
}

TBStatus Xerces_RegisterDocumentListeners(VQSObject documentWrapper) {
    DOMDocument *doc = nullptr;
    if (Xerces_ConvertToXercesAs(documentWrapper, &doc, kLocDocumentListeners, false) != 0 || !doc) {
        XDOM_CALL(kLocDocumentListeners, -1);
        return -1;
    }
    return guarded(kLocDocumentListeners, [&]() -> TBStatus {
        DocumentListeners *l = listeners_of(doc);
        if (!l) {
            auto made = std::make_unique<DocumentListeners>();
            // Ownership passes to the document only after setUserData has returned. If it throws,
            // `made` still frees the record.
            doc->setUserData(kListenersKey, made.get(), &owner());
            l = made.release();
        }
        // Each listener is checked on its own, so a repeated call adds nothing twice and fills in
        // one that is absent.
        if (!l->insertRemove) l->insertRemove.reset(make_document_listener(doc));
        if (!l->typeCache) {
            l->typeCache = std::make_unique<XFDLTypeCacheListener>();
            // The hub gets a raw pointer to the listener, so the record must keep typeCache alive
            // for as long as the hub can call it.
            EventHub *hub = EventHub::of(doc, true);
            for (const char16_t *t : {mutation_type::ElementNameChanged, mutation_type::AttributeNameChanged,
                                      mutation_type::AttrModified})
                hub->add(doc, nullptr, t, l->typeCache.get(), true);
        }
        return 0;
    });
}

bool Xerces_InsertionsUnheard(DOMDocument *document, bool *upkeep) {
    *upkeep = false;
    DocumentListeners *l = listeners_of(document);
    DocumentEventSystem *es = event_system_of(document, false);
    EventHub *hub = EventHub::of(document, false);
    if (!l || !l->insertRemove || !es || !hub) return false;
    // The hub's listeners of insertions are the insertion/removal listeners and the event
    // system's capture, which is on the hub for them only while it takes them.
    if (es->captures(mutation_type::NodeInserted) || hub->listens(mutation_type::SubtreeModified) ||
        hub->listens(mutation_type::NodeInsertedIntoDocument))
        return false;
    *upkeep = l->insertRemove->active();
    return true;
}

TBStatus Xerces_DisableDocumentListeners(DOMDocument *document) { return switch_listener(document, false); }
TBStatus Xerces_EnableDocumentListeners(DOMDocument *document) { return switch_listener(document, true); }

} // namespace tb::xdom
