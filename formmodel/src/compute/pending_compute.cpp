// Compute and format handling until they are built.
#include "module/classes.h"
#include "module/model.h"

int32_t FormModel_HandleComputes(VQSObject, int32_t, VQSObject, TBFormGlobals *) { return 0; }
int32_t FormModel_HandleSingleCompute(VQSObject, int32_t, VQSObject, TBFormGlobals *, VQSObject, const TBWChar *) {
    return 0;
}
int32_t FormModel_HandleNewNodeForComputes(VQSObject, VQSObject, TBFormGlobals *) { return 0; }
int32_t FormModel_HandleRemovedNodeForComputes(VQSObject, VQSObject, TBFormGlobals *) { return 0; }
int32_t FormModel_HandleTransient(VQSObject) { return 0; }
int32_t FormModel_RemoveComputes(VQSObject, VQSObject, TBFormGlobals *) { return 0; }
TBStatus FormModel_HandleComputeNodeLocked(VQSObject, VQSObject) { return 0; }
TBStatus FormModel_HandleComputeNodeUnlocked(VQSObject, VQSObject) { return 0; }
int32_t FormModel_CreateFormatRecords(VQSObject, int32_t, VQSObject, TBFormGlobals *) { return 0; }
int32_t FormModel_UpdateFormatRecord(VQSObject, VQSObject) { return 0; }
int32_t FormModel_UpdateBasedOnFormat(VQSObject, void *, VQSObject, int32_t, int32_t) { return 0; }
int32_t FormModel_GetCheckRecImpl(VQSObject, void **record) {
    if (record) *record = nullptr;
    return 0;
}
int32_t FormModel_GetFormatRelatedItemImpl(VQSObject, void **item) {
    if (item) *item = nullptr;
    return 0;
}
