// The listener that keeps wrappers in their tree's relationship group while nodes are
// inserted and removed, and the user-data handler that unlinks a wrapper from its node
// when Xerces-C deletes the node.
#pragma once

#include <xercesc/dom/DOM.hpp>

#include "events/hub.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom {

struct NodeRecord;

class InsertRemoveListener final : public EventListener {
  public:
    // `context`: the document's wrapper, or the wrapper of a detached subtree's root (not
    // referenced).
    explicit InsertRemoveListener(VQSObject context, bool forDocument)
        : context_(context), forDocument_(forDocument) {}
    void handleEvent(Event &event) override;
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
    VQSObject context_;
    bool forDocument_;
    bool active_ = true;
};

// Makes the wrapper the root of a detached subtree: it holds its document's wrapper and
// listens for its subtree's insertion. 0 or -1 after an error record.
TBStatus make_detached_root(VQSObject wrapper, NodeRecord *record);
// Undoes it (the listener is withdrawn and deleted, the document hold released).
void end_detached_root(NodeRecord *record);

// The document's insertion/removal listener, attached to the document node ("DOMNodeInserted"
// with capture, "DOMNodeRemoved" without). The caller (the document's record) keeps it and,
// when the document goes, detaches and deletes it.
InsertRemoveListener *make_document_listener(VQSObject documentWrapper, xercesc::DOMDocument *document);

// What the node classes do for the users' own data of a wrapper when Xerces-C deletes or
// renames its node (operation 3 or 4, the key, source and destination): deletion
// notifies the users' handlers at once, renaming queues the notifications. Installed by
// the node classes; until then nothing is done for such data.
using WrapperDataProc = void (*)(VQSObject wrapper, int16_t operation, const xercesc::DOMNode *source,
                                 xercesc::DOMNode *destination);
void set_wrapper_data_proc(WrapperDataProc proc);

// The handler of the "TamberlyNode" user data: a deleted node's wrapper lets go of it.
xercesc::DOMUserDataHandler *wrapper_data_handler();

} // namespace tb::xdom
