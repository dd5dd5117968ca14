// The object-system face of the event model: the classes XercesEventSystem (over the
// document's `DocumentEventSystem`), XercesEventTarget, XercesEventListener and
// XercesEventListenerGroup, the adapter through which an object-system EventListener
// becomes a registration of the event system, and the node operations that listen and
// dispatch through the document's event system.
#pragma once

#include <xercesc/dom/DOM.hpp>

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

struct Node_EPV;

namespace tb::xdom {

inline constexpr const char16_t *kEventSystemClass = u"com.Tamberly.dom.events.xerces.XercesEventSystem";

// The event system object of a node's document, with one reference for the caller; made
// (and bound to the document) on first use. 0, or -1 after an error record.
TBStatus Xerces_GetEventSystem(const xercesc::DOMNode *node, VQSObject *out);

// A new EventTarget companion standing for a node wrapper (which it references).
TBStatus Xerces_ConvertEventTargetToTamberly(VQSObject node, VQSObject *out);

// Disables and enables the event system of a document (whole-document work).
TBStatus XercesEventSystem_Disable(VQSObject eventSystem, bool detachAll);
TBStatus XercesEventSystem_Enable(VQSObject eventSystem);

TBStatus VQS_XercesEventSystem_RegisterClass();
TBStatus VQS_XercesEventTarget_RegisterClass();
TBStatus VQS_XercesEventListener_RegisterClass();
TBStatus VQS_XercesEventListenerGroup_RegisterClass();

namespace nodes {
// Node slots 52 (DispatchEventHelper), 54 (AddEventListener) and 55 (RemoveEventListener).
void fill_node_event_slots(Node_EPV &t);
} // namespace nodes

} // namespace tb::xdom
