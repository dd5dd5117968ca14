// Listener registration, controlled options and change listeners until they are built.
#include "module/model.h"

// Same signature as the definition in listener_registration.cpp, so one program can link only one
// of the two.
int32_t FormModel_RegisterListener(VQSObject, const TBWChar *, const TBWChar *, VQSProc, int32_t, int32_t,
                                   const TBWChar *, const TBWChar *) {
    // Zero reads as success though nothing was attached; even a null target or handler gets 0
    // here, not -1.
    return 0;
}
int32_t FormModel_CreateDocumentControlledOptions(VQSObject) { return 0; }
TBStatus FormModelListener_HandleElementInsertedAtRoot(VQSObject, VQSObject) { return 0; }
TBStatus FormModelListener_HandleInsertedNodes(VQSObject, VQSObject) { return 0; }
TBStatus FormModelListener_HandleRemovedNodesAfterRemoval(VQSObject, VQSObject) { return 0; }
TBStatus FormModelListener_HandleComputeChanges(VQSObject, VQSObject) { return 0; }
// Registration recognises the value listener by comparing handlers with this function's address.
TBStatus FormModelListener_HandleDataChanges(VQSObject, VQSObject) { return 0; }
TBStatus FormModelListener_HandleVersionChanges(VQSObject, VQSObject) { return 0; }
