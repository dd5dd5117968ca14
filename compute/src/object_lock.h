// An object's own read or write lock (the object system's lock, which its holder may take
// again), held for a scope with an unlimited wait.
//
// The lock is taken and given back as the API library's lock functions
// (VQSObject_LockForWrite, VQSObject_LockForRead and their two releases) take it, without
// their frames (modulekit::call_root_slot), whatever the slot holds (a lock method replaced
// on the object or its class, a traced lock, runs as before). A null object or a root
// table older than the lock's version, for which those functions record 749 and fail, goes
// to the library's function, which records it.
#pragma once

#include <cstdint>

#include "modulekit/direct_calls.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace tb::compute {

namespace lock_detail {
constexpr modulekit::FrameMethod kLockForWrite{u"src/stubs/VQSObject_stub", 0, VQS_ROOT_LOCK_FOR_WRITE,
                                               modulekit::kRootMethodVersion, VQS_ID_LOCK_FOR_WRITE, false};
constexpr modulekit::FrameMethod kLockForRead{u"src/stubs/VQSObject_stub", 0, VQS_ROOT_LOCK_FOR_READ,
                                              modulekit::kRootMethodVersion, VQS_ID_LOCK_FOR_READ, false};
constexpr modulekit::FrameMethod kReleaseWriteLock{u"src/stubs/VQSObject_stub", 0, VQS_ROOT_RELEASE_WRITE_LOCK,
                                                   modulekit::kRootMethodVersion, VQS_ID_RELEASE_WRITE_LOCK, false};
constexpr modulekit::FrameMethod kReleaseReadLock{u"src/stubs/VQSObject_stub", 0, VQS_ROOT_RELEASE_READ_LOCK,
                                                  modulekit::kRootMethodVersion, VQS_ID_RELEASE_READ_LOCK, false};

// The root table's slot `m` called as the library's function calls it; `library` (the
// function itself) answers a null object or a table older than the slot's version.
template <const modulekit::FrameMethod &m, class Proc, class Library, class... Args>
int32_t call_lock_slot(VQSObject object, Library library, Args... args) {
    EPV *root = object ? modulekit::detail::root_table(object) : nullptr;
    if (!root || root->version < m.version) return library(object, args...);
    return modulekit::call_root_slot<m, Proc>(root, object, args...);
}
} // namespace lock_detail

class ScopedObjectLock {
  public:
    ScopedObjectLock(VQSObject object, bool write) : object_(object), write_(write) {
        using namespace lock_detail;
        status_ = write ? call_lock_slot<kLockForWrite, VQSLockProc>(object, &VQSObject_LockForWrite,
                                                                     int32_t{VQS_TIMEOUT_INFINITE})
                        : call_lock_slot<kLockForRead, VQSLockProc>(object, &VQSObject_LockForRead,
                                                                    int32_t{VQS_TIMEOUT_INFINITE});
    }
    ~ScopedObjectLock() {
        using namespace lock_detail;
        if (status_ != 0) return;
        if (write_) call_lock_slot<kReleaseWriteLock, VQSRefProc>(object_, &VQSObject_ReleaseWriteLock);
        else call_lock_slot<kReleaseReadLock, VQSRefProc>(object_, &VQSObject_ReleaseReadLock);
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
