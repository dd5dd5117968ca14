// The small reference and lock helpers of the object-model classes.
#include "nodes/class_support.h"

namespace tb::formmodel::nodes {

// Each helper forwards to one object-system call; add_ref and release answer 0 for a null object,
// so a caller that must refuse null tests for it first.
int32_t add_ref(VQSObject object) { return object ? VQSObject_AddRef(object) : 0; }
int32_t release(VQSObject object) { return object ? VQSObject_ReleaseRef(object) : 0; }

int32_t lock_read(VQSObject object) { return VQSObject_LockForRead(object, VQS_TIMEOUT_DEFAULT); }
int32_t lock_write(VQSObject object) { return VQSObject_LockForWrite(object, VQS_TIMEOUT_DEFAULT); }
int32_t unlock_read(VQSObject object) { return VQSObject_ReleaseReadLock(object); }
int32_t unlock_write(VQSObject object) { return VQSObject_ReleaseWriteLock(object); }

int32_t same_object(VQSObject a, VQSObject b, int32_t *status) {
    int32_t answer = -1;
    *status = VQSObject_Equals(a, b, &answer);
    // A failing comparison answers -1 just as a difference does, so callers must look at `status`
    // to tell them apart.
    return *status == 0 ? answer : -1;
}

} // namespace tb::formmodel::nodes
