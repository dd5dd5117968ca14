// An object's own read or write lock (the object system's lock, which its holder may take
// again), held for a scope with an unlimited wait.
//
// The API library's lock functions (VQSObject_LockForWrite, VQSObject_LockForRead and their
// two releases) ask no pre-function hook and convert nothing: each calls the root table's
// slot when the table is at least version 2.0.3, answers 0 without a call for an empty slot
// or a table too short to hold it, records 749 and fails for an older table, and records a
// failing slot's status as "call failed" at the method's id, answering -1. The lock is taken
// and given back here the same way without the library's frames, whatever the slot holds (a
// lock method replaced on the object or its class, a traced lock, runs as before); a null
// object or an older table goes to the library's function, which records it. A failure's
// record differs from the library's only in its source line and stamp.
#pragma once

#include <cstdint>

#include "modulekit/direct_calls.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace tb::compute {

namespace lock_detail {
constexpr uint32_t kRootLockVersion = 0x02000300u;
constexpr modulekit::FrameMethod kLockForWrite{u"src/stubs/VQSObject_stub", 0, VQS_ROOT_LOCK_FOR_WRITE,
                                               kRootLockVersion, VQS_ID_LOCK_FOR_WRITE, false};
constexpr modulekit::FrameMethod kLockForRead{u"src/stubs/VQSObject_stub", 0, VQS_ROOT_LOCK_FOR_READ,
                                              kRootLockVersion, VQS_ID_LOCK_FOR_READ, false};
constexpr modulekit::FrameMethod kReleaseWriteLock{u"src/stubs/VQSObject_stub", 0, VQS_ROOT_RELEASE_WRITE_LOCK,
                                                   kRootLockVersion, VQS_ID_RELEASE_WRITE_LOCK, false};
constexpr modulekit::FrameMethod kReleaseReadLock{u"src/stubs/VQSObject_stub", 0, VQS_ROOT_RELEASE_READ_LOCK,
                                                  kRootLockVersion, VQS_ID_RELEASE_READ_LOCK, false};

// The root table's slot `m` called as the library's function calls it; `library` (the
// function itself) answers a null object or a table older than the slot's version.
template <const modulekit::FrameMethod &m, class Proc, class Library, class... Args>
int32_t call_root_slot(VQSObject object, Library library, Args... args) {
    const VEPV *set = object ? __atomic_load_n(&object->vepv, __ATOMIC_ACQUIRE) : nullptr;
    EPV *root = set && set->levelCount > 0 ? set->levels[0] : nullptr;
    if (!root || root->version < m.version) return library(object, args...);
    if (root->slotCount <= m.slot) return 0;
    auto proc = reinterpret_cast<Proc>(modulekit::detail::load_slot(root, m.slot));
    if (!proc) return 0;
    const TBStatus st = proc(object, args...);
    return st == 0 ? 0 : modulekit::failed_as_frame(m, st);
}
} // namespace lock_detail

class ScopedObjectLock {
  public:
    ScopedObjectLock(VQSObject object, bool write) : object_(object), write_(write) {
        using namespace lock_detail;
        status_ = write ? call_root_slot<kLockForWrite, VQSLockProc>(object, &VQSObject_LockForWrite,
                                                                     int32_t{VQS_TIMEOUT_INFINITE})
                        : call_root_slot<kLockForRead, VQSLockProc>(object, &VQSObject_LockForRead,
                                                                    int32_t{VQS_TIMEOUT_INFINITE});
    }
    ~ScopedObjectLock() {
        using namespace lock_detail;
        if (status_ != 0) return;
        if (write_) call_root_slot<kReleaseWriteLock, VQSRefProc>(object_, &VQSObject_ReleaseWriteLock);
        else call_root_slot<kReleaseReadLock, VQSRefProc>(object_, &VQSObject_ReleaseReadLock);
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
