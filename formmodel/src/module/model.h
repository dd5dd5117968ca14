// The functions by which the areas of the forms object model reach one another while a
// form is set up and edited. Nodes, elements and documents are DOM objects; `globals` is
// the document's record (null: read from the document where the function says so).
#pragma once

#include <cstdint>

#include "tamberly/form_globals.h"
#include "tamberly/vqs_object.h"

// ---- manager/: the record, set-up and the listeners of an element ----
// Attaches the record to a document unless it has one.
int32_t FormModel_SetupGlobals(VQSObject document, VQSObject parser, uint32_t flags, TBWChar *headerLine);
// Sets a document up after parsing (stages: 1 upgrade, 2 event 3885 and verification,
// 4 event 3451, requirements, computes and event 3452). `root` may be null.
int32_t ObjectModelManager_SetupForm(VQSObject document, VQSObject parser, uint32_t flags,
                                     const TBWChar *headerLine, int32_t computeMode, uint32_t stages,
                                     VQSObject *root);
// The change listeners of an element (once per document); computes too unless skipComputes.
int32_t ObjectModelManager_RegisterListeners(VQSObject element, VQSObject document, TBFormGlobals *globals,
                                             int32_t skipComputes);

// ---- options/: listener registration, controlled options, change listeners, version,
// encodings and signature state ----
// Adds a HandleEvent procedure as a listener of `type` (namespace or null) on `target`
// with the order key and group (0 for none) and an optional name filter.
int32_t FormModel_RegisterListener(VQSObject target, const TBWChar *ns, const TBWChar *type, VQSProc handler,
                                   int32_t order, int32_t group, const TBWChar *filterNamespace,
                                   const TBWChar *filterLocalName);
// The change listeners (HandleEvent procedures: listener, event).
TBStatus FormModelListener_HandleElementInsertedAtRoot(VQSObject listener, VQSObject event);
TBStatus FormModelListener_HandleInsertedNodes(VQSObject listener, VQSObject event);
TBStatus FormModelListener_HandleRemovedNodesAfterRemoval(VQSObject listener, VQSObject event);
TBStatus FormModelListener_HandleComputeChanges(VQSObject listener, VQSObject event);
TBStatus FormModelListener_HandleDataChanges(VQSObject listener, VQSObject event);
// The value listener's direct form (tamberly/direct_value_listener.h): the changed element,
// its document and XFDL type instead of the event.
TBStatus FormModelListener_DataChanged(VQSObject listener, VQSObject element, VQSObject document, uint32_t type);
TBStatus FormModelListener_HandleVersionChanges(VQSObject listener, VQSObject event);

// ---- compute/: computes and formats ----
int32_t FormModel_HandleComputes(VQSObject root, int32_t kind, VQSObject document, TBFormGlobals *globals);
int32_t FormModel_HandleSingleCompute(VQSObject element, int32_t kind, VQSObject document, TBFormGlobals *globals,
                                      VQSObject computeManager, const TBWChar *text);
int32_t FormModel_HandleNewNodeForComputes(VQSObject node, VQSObject document, TBFormGlobals *globals);
int32_t FormModel_HandleRemovedNodeForComputes(VQSObject node, VQSObject document, TBFormGlobals *globals);
int32_t FormModel_HandleTransient(VQSObject element);
int32_t FormModel_RemoveComputes(VQSObject root, VQSObject document, TBFormGlobals *globals);
TBStatus FormModel_HandleComputeNodeLocked(VQSObject listener, VQSObject event);
TBStatus FormModel_HandleComputeNodeUnlocked(VQSObject listener, VQSObject event);
int32_t FormModel_CreateFormatRecords(VQSObject node, int32_t type, VQSObject document, TBFormGlobals *globals);
// The form's format listeners: one set on the document element (format options' changes at
// order 10100, watched values' changes at 10200) in place of listeners on every formatted
// item; registered once per document element unless the read turned formats off. A caller
// that registers other listeners of the element at those orders registers these first, so
// that they run after the others, as listeners on the element's descendants would.
int32_t FormModel_ListenForFormats(VQSObject root, VQSObject document, TBFormGlobals *globals);
// The format listeners' handlers (HandleEvent procedures) and their direct forms for value
// changes (tamberly/direct_value_listener.h).
TBStatus FormModel_HandleFormatChangesInForm(VQSObject listener, VQSObject event);
TBStatus FormModel_FormatValueChangesInForm(VQSObject listener, VQSObject event);
TBStatus FormModel_FormatChangedInForm(VQSObject listener, VQSObject element, VQSObject document, uint32_t type);
TBStatus FormModel_FormatValueChangedInForm(VQSObject listener, VQSObject element, VQSObject document,
                                            uint32_t type);
int32_t FormModel_UpdateFormatRecord(VQSObject formatOption, VQSObject item);
int32_t FormModel_UpdateBasedOnFormat(VQSObject valueOption, void *checkRecord, VQSObject item, int32_t checkOnly,
                                      int32_t notListed);
