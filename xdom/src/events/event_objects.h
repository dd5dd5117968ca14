// The event objects of the object system: XercesEvent and its mutation and mutation-after
// subclasses (the working levels), the UI, mouse, text, mutation-name and custom event
// classes (their own levels answer "not implemented"), and the document's event factory
// XercesDocumentEvent. Every event object of the module carries one `EventData` record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <xercesc/dom/DOM.hpp>

#include "events/event_system.h"
#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom {

inline constexpr const char16_t *kEventClass = u"com.Tamberly.dom.events.xerces.XercesEvent";
inline constexpr const char16_t *kMutationEventClass = u"com.Tamberly.dom.events.xerces.XercesMutationEvent";
inline constexpr const char16_t *kMutationAfterEventClass = u"com.Tamberly.dom.events.xerces.XercesMutationAfterEvent";
inline constexpr const char16_t *kMutationNameEventClass = u"com.Tamberly.dom.events.xerces.XercesMutationNameEvent";
inline constexpr const char16_t *kCustomEventClass = u"com.Tamberly.dom.events.xerces.XercesCustomEvent";
inline constexpr const char16_t *kDocumentEventClass = u"com.Tamberly.dom.events.Xerces.XercesDocumentEvent";

// Booleans of the object system: 0 true, -1 false.
inline constexpr int32_t kEventTrue = 0;
inline constexpr int32_t kEventFalse = -1;

// What an event object holds. The node fields hold one reference each. Every string is
// the event's own copy, so an event outlives whatever it was made from.
struct EventData {
    int32_t cancelable = kEventTrue;
    int64_t timeStamp = 0;
    std::optional<std::u16string> type;
    std::optional<std::u16string> namespaceURI;
    HeldObject target;
    HeldObject current;
    uint16_t phase = 0;
    // Mutation level.
    HeldObject related;
    std::optional<std::u16string> prevValue, newValue, attrName;
    uint16_t attrChange = 0;
    // Mutation-after level: where a removed node stood before its removal.
    HeldObject parent, prevSibling, nextSibling;
};

// The record of an event object of this module; null (nothing registered) for any other
// object.
EventData *event_data(VQSObject event);

// The event object that object-system listeners receive for a queued event: the one the
// event already carries (its type and namespace brought up to date, since the form-event
// pass may rename it), else a new one of the class that fits (mutation-after for the
// removal events, mutation for the other mutation events, XercesEvent for the rest),
// filled from the queued event and kept in it. The current node is set to `current`.
// Borrowed result; 0, or -1 after an error record.
TBStatus event_object_for(SystemEvent &event, const xercesc::DOMNode *current, VQSObject *out);

// Sets the target node object of an event (one reference taken).
TBStatus event_set_target_node(VQSObject event, VQSObject node);

TBStatus VQS_XercesEvent_RegisterClass();
TBStatus VQS_XercesMutationEvent_RegisterClass();
TBStatus VQS_XercesMutationAfterEvent_RegisterClass();
TBStatus VQS_XercesMutationNameEvent_RegisterClass();
TBStatus VQS_XercesUIEvent_RegisterClass();
TBStatus VQS_XercesMouseEvent_RegisterClass();
TBStatus VQS_XercesTextEvent_RegisterClass();
TBStatus VQS_XercesCustomEvent_RegisterClass();
TBStatus VQS_XercesDocumentEvent_RegisterClass();

} // namespace tb::xdom
