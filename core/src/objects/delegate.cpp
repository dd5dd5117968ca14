// The delegate class: base methods that pass an object's queries, locks and equality
// on to its target (the first per-level word of the object).
#define TB_SOURCE "src/vqx/VQSDelegateObject"

#include <atomic>

#include "core_report.h"
#include "objects/object_system.h"
#include "tamberly/debuglog.h"

namespace tb::core {

namespace {

// Gives delegate objects a method table that forwards to another object, the target, held in the
// first level word. Queries, locks and equality go straight to the target, so a caller holding the
// delegate gets the target's answers and shares its lock state. Reference counts are kept on the
// delegate itself, and only the steps from and to 0 reach the target. Registration fills one table
// with these functions and must succeed before the class can be allocated by name.
VQSObject target_of(VQSObject object) { return reinterpret_cast<VQSObject>(object->levelWords[0]); }

// Reports a nonzero status under the caller's location and hands it on narrowed, so the target's
// own code survives: -1 stays -1.
TBStatus passed_on(int32_t st, int32_t loc) {
    if (st != 0) TB_CORE_CALL(loc, st);
    return static_cast<TBStatus>(st);
}

TBStatus delegate_query(VQSObject object, const char16_t *name, VQSObject *out) {
    if (!object || !out) {
        TB_CORE_INVALID(3859);
        return -1;
    }
    return passed_on(VQSObject_QueryInterfaceW(target_of(object), name, out), 3859);
}

// However many references the delegate has, it holds one on its target: counts going 0, 1, 2 add a
// single target reference, and delegate_release_ref gives it back when the count falls to 0.
TBStatus delegate_add_ref(VQSObject object) {
    if (!object) {
        TB_CORE_INVALID(3860);
        return -1;
    }
    // Read before the base call raises the count; afterwards a first reference could no longer be
    // told from a later one.
    int32_t before = object->instance->refCount.load();
    int32_t kind = -1;
    // Looked up from the delegate class upwards, since this function fills the delegate's own
    // AddRef slot and an ordinary call would come back here.
    VQSProc base = VQSObject_LookupSuperClassFunctionAndMultibyte(object, u"VQSObject_AddRef", &kind,
                                                                  kDelegateClassName, kDelegateVersion);
    TBStatus st = VQSObject_AddRefByProc(object, base, kind, kind);
    if (st == 0 && before == 0 && target_of(object)) st = VQSObject_AddRef(target_of(object));
    if (st != 0) {
        TB_CORE_CALL(3860, st);
        return st;
    }
    return 0;
}

TBStatus delegate_release_ref(VQSObject object) {
    if (!object) {
        TB_CORE_INVALID(3861);
        return -1;
    }
    // Target, name and trace flag are read before the decrement, because another holder may end
    // the object once this reference is gone.
    VQSObject target = target_of(object);
    std::string name = narrow_class_name(object);
    bool trace = object_flags(object) & VQS_OBJ_REF_TRACE;
    int32_t count = object->instance->refCount.fetch_sub(1) - 1;
    if (trace)
        ActualOnDebugStringf("%s %#08lX decremented to %d", name.c_str(),
                           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(object)), count);
    if (count == 0 && target && VQSObject_ReleaseRef(target) != 0) {
        TB_CORE_CALL(3861, -1);
        return -1;
    }
    return 0;
}

// The lock taken is the target's, so it also excludes callers that lock the target directly or
// through another delegate.
TBStatus delegate_lock_write(VQSObject object, int32_t timeout) {
    if (!object) {
        TB_CORE_INVALID(3862);
        return -1;
    }
    return passed_on(VQSObject_LockForWrite(target_of(object), timeout), 3862);
}
TBStatus delegate_lock_read(VQSObject object, int32_t timeout) {
    if (!object) {
        TB_CORE_INVALID(3863);
        return -1;
    }
    return passed_on(VQSObject_LockForRead(target_of(object), timeout), 3863);
}
TBStatus delegate_release_write(VQSObject object) {
    if (!object) {
        TB_CORE_INVALID(3864);
        return -1;
    }
    return passed_on(VQSObject_ReleaseWriteLock(target_of(object)), 3864);
}
TBStatus delegate_release_read(VQSObject object) {
    if (!object) {
        TB_CORE_INVALID(3865);
        return -1;
    }
    return passed_on(VQSObject_ReleaseReadLock(target_of(object)), 3865);
}
// Only `object` is replaced by its target; `other` is compared as given. With the root's identity
// test, a delegate compared with its own target yields 0.
int32_t delegate_equals(VQSObject object, VQSObject other, int32_t *result) {
    if (!object || !result) {
        TB_CORE_INVALID(3867);
        return -1;
    }
    int32_t st = VQSObject_Equals(target_of(object), other, result);
    if (st != 0) TB_CORE_CALL(3867, st);
    return st;
}

} // namespace

TBStatus VQS_DelegateVQSObject_RegisterClass() {
    int16_t known = -1;
    VQSObject_IsClassRegistered(kDelegateClassName, kDelegateVersion, &known);
    if (known == 0) return 0; // registered once
    // Zeroed room for the table header and its trailing slots, so a slot not assigned below, such
    // as the clone slot, stays null.
    alignas(EPV) unsigned char storage[sizeof(EPV) + sizeof(VQSProc) * VQS_ROOT_SLOT_COUNT] = {};
    auto *t = reinterpret_cast<EPV *>(storage);
    t->slotCount = VQS_ROOT_SLOT_COUNT;
    t->version = kRootVersion;
    t->slots[VQS_ROOT_QUERY_INTERFACE] = reinterpret_cast<VQSProc>(&delegate_query);
    t->slots[VQS_ROOT_ADD_REF] = reinterpret_cast<VQSProc>(&delegate_add_ref);
    t->slots[VQS_ROOT_RELEASE_REF] = reinterpret_cast<VQSProc>(&delegate_release_ref);
    t->slots[VQS_ROOT_LOCK_FOR_WRITE] = reinterpret_cast<VQSProc>(&delegate_lock_write);
    t->slots[VQS_ROOT_LOCK_FOR_READ] = reinterpret_cast<VQSProc>(&delegate_lock_read);
    t->slots[VQS_ROOT_RELEASE_WRITE_LOCK] = reinterpret_cast<VQSProc>(&delegate_release_write);
    t->slots[VQS_ROOT_RELEASE_READ_LOCK] = reinterpret_cast<VQSProc>(&delegate_release_read);
    t->slots[VQS_ROOT_EQUALS] = reinterpret_cast<VQSProc>(&delegate_equals);
    // Has room for exactly one trailing table pointer, so levelCount must stay 1 unless this
    // storage grows with it.
    alignas(VQSClassDescriptor) unsigned char dstore[sizeof(VQSClassDescriptor) + sizeof(EPV *)] = {};
    auto *d = reinterpret_cast<VQSClassDescriptor *>(dstore);
    d->levelCount = 1;
    d->levels[0] = t;
    ClassExtendsEntry none{u"", 0, 0};
    TBStatus st = VQSObject_RegisterImplementation(kDelegateClassName, kDelegateVersion, kRootClassName,
                                                   kRootVersion, 0x0402, d, &none, 1);
    if (st != 0) {
        TB_CORE_CALL(3868, st);
        return -1;
    }
    return 0;
}

} // namespace tb::core
