// The manager's part until it is built: registrations succeed, set-up is refused.
#include "module/classes.h"
#include "module/model.h"

int32_t VQS_ObjectModelManager_RegisterClass() { return 0; }
int32_t VQS_ObjectModelManager_RunOnStartup() { return 0; }
int32_t FormModel_SetupGlobals(VQSObject, VQSObject, uint32_t, TBWChar *) { return -1; }
int32_t ObjectModelManager_SetupForm(VQSObject, VQSObject, uint32_t, const TBWChar *, int32_t, uint32_t, VQSObject *) {
    return -1;
}
int32_t ObjectModelManager_RegisterListeners(VQSObject, VQSObject, TBFormGlobals *, int32_t) { return -1; }
