// The data model's record on a form document and the DOM event listeners that drive the
// model: the record keeps the listener group of the document's event system and the
// model object; the listeners turn the model events into calls of the model's methods.
#pragma once

#include <cstdint>

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

extern "C" {

// One per form document, kept as the document's named data "BindModel Globals Key".
typedef struct BindModelGlobals {
    int32_t group;   // listener group in the document's event system; never 0
    VQSObject model; // the document's BindModel (one reference owned here) or null
} BindModelGlobals;

// The document's record, or null with success when it has none.
int32_t BindModel_GetGlobals(VQSObject document, BindModelGlobals **globals);

// Creates the document's record with the listener group and ties its end to the
// document's deletion.
int32_t BindModel_SetupGlobals(VQSObject document, int32_t group);

// Delete listener of a document with a record; also ends the record of a document that
// lost its model element. Releases the model once and removes every listener of the group.
TBStatus BindModel_CleanupDocument(VQSObject document);

// Adds one listener with the handler VQS_BindModel_HandleEvent to the node.
int32_t VQS_BindModel_RegisterOneListener(VQSObject node, int32_t priority, int32_t group, const TBWChar *ns,
                                          const TBWChar *type);

// Adds the model-event listeners of a document: six on the model element, the two
// transmit-marking events on the document element.
int32_t VQS_BindModel_RegisterListeners(VQSObject modelElement, BindModelGlobals *globals);

// Handler of "bindmodel-construct": the listeners, then the model object and its
// construction.
int32_t VQS_BindModel_InitialHandleConstruct(VQSObject listener, VQSObject event);

// Handler of every other model event.
int32_t VQS_BindModel_HandleEvent(VQSObject listener, VQSObject event);

} // extern "C"

namespace tb::bindmodel {

// Namespaces of the model's events and the priority of all its listeners.
extern const char16_t *const kXfdl60Namespace;
extern const char16_t *const kXfdl61Namespace;
inline constexpr int32_t kListenerPriority = 25100;
inline constexpr int32_t kEventListenerHandlerId = 118111;

// Dispatches a model event (XFDL 6.0 namespace, bubbling and cancelable) on the node.
int32_t dispatch_model_event(VQSObject node, const char16_t *type);

// Adds a listener with `handler` for the event to the node, priority 25100 and the group.
int32_t add_listener(VQSObject node, const char16_t *ns, const char16_t *type, VQSProc handler, int32_t group);

// The form's model element (the "bindmodel" option of the global item on the global
// page) found from the document element, or null.
int32_t find_model_element(VQSObject documentElement, VQSObject *modelElement);

// The read flags of the form's object-model record (0 when it has none).
uint32_t read_flags_of(VQSObject document);

} // namespace tb::bindmodel
