// The listeners every wrapped document carries: the insertion/removal listener that keeps
// wrappers related to their parents, and the type-cache listener that drops cached XFDL
// types and controlled marks when names or "sid" attributes change. They are kept with
// the document node and go with it.
#pragma once

#include <xercesc/dom/DOM.hpp>

#include "events/hub.h"
#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom {

class XFDLTypeCacheListener final : public EventListener {
  public:
    void handleEvent(Event &event) override;
};

// Installs the two listeners on the wrapped document unless it has them: "DOMNodeInserted"
// (capture) and "DOMNodeRemoved" with the insertion/removal listener, then
// "DOMElementNameChanged", "DOMAttributeNameChanged" and "DOMAttrModified" (capture) with
// the type-cache listener. 0 or -1 after an error record (location 4172).
TBStatus Xerces_RegisterDocumentListeners(VQSObject documentWrapper);
// Switch the document's insertion/removal listener off and on (bulk changes of document
// work); 0, or a status after an error record.
TBStatus Xerces_DisableDocumentListeners(xercesc::DOMDocument *document);
TBStatus Xerces_EnableDocumentListeners(xercesc::DOMDocument *document);
// Whether an insertion into the document's tree is heard now by nothing but the module's
// own upkeep: the event system takes no insertions (its listeners, a program's among them,
// hear none), and nothing hears the changes below a node or the arrivals in the document.
// `upkeep` tells whether the insertion/removal listener is active (its bookkeeping is then
// the caller's). False for a document without its listeners or event system.
bool Xerces_InsertionsUnheard(xercesc::DOMDocument *document, bool *upkeep);

} // namespace tb::xdom
