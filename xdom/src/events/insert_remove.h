// The listener that keeps wrappers in their tree's relationship group while nodes are
// inserted and removed, and the user-data handler that unlinks a wrapper from its node
// when Xerces-C deletes the node.
#pragma once

#include <xercesc/dom/DOM.hpp>

#include "bridge/wrapper_links.h"
#include "events/hub.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom {

class InsertRemoveListener final : public EventListener {
  public:
    // `forDocument`: the listener of the document, else of a detached subtree's root.
    explicit InsertRemoveListener(bool forDocument) : forDocument_(forDocument) {}
    void handleEvent(Event &event) override;
    // What it does for an inserted node: a new text has no wrapper and no marks to clear.
    bool keeps_wrappers_only() const override { return true; }
    void activate() { active_ = true; }
    void deactivate() { active_ = false; }
    bool active() const { return active_; }

    // Registers on / withdraws from a node: "DOMNodeInserted" (capture) and
    // "DOMNodeRemoved" (target and bubble).
    void attach(xercesc::DOMNode *node);
    void detach(xercesc::DOMNode *node);

  private:
    void inserted(xercesc::DOMNode *node, xercesc::DOMNode *root);
    void removed(xercesc::DOMNode *node);
    bool forDocument_;
    bool active_ = true;
};

// The document's insertion/removal listener, attached to the document node ("DOMNodeInserted"
// with capture, "DOMNodeRemoved" without). The caller (the document's record) keeps it and,
// when the document goes, detaches and deletes it.
InsertRemoveListener *make_document_listener(xercesc::DOMDocument *document);

} // namespace tb::xdom
