// An object's own read or write lock (the object system's lock, which its holder may take
// again), held for a scope with an unlimited wait.
#pragma once

#include <cstdint>

#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace tb::compute {

class ScopedObjectLock {
  public:
    ScopedObjectLock(VQSObject object, bool write) : object_(object), write_(write) {
        status_ = write ? VQSObject_LockForWrite(object, VQS_TIMEOUT_INFINITE)
                        : VQSObject_LockForRead(object, VQS_TIMEOUT_INFINITE);
    }
    ~ScopedObjectLock() {
        if (status_ != 0) return;
        if (write_) VQSObject_ReleaseWriteLock(object_);
        else VQSObject_ReleaseReadLock(object_);
    }
    ScopedObjectLock(const ScopedObjectLock &) = delete;
    ScopedObjectLock &operator=(const ScopedObjectLock &) = delete;
    // 0 when the lock is held; the caller reports a failure at its own location.
    int32_t status() const { return status_; }

  private:
    VQSObject object_;
    bool write_;
    int32_t status_;
};

} // namespace tb::compute
