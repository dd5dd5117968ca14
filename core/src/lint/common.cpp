// Lists, locks, copies and class registration shared by the lint classes.
#define TB_SOURCE "src/lint/common"

#include "lint/common.h"

#include <cstdlib>
#include <new>

#include "ZidadManager_impl.h"
#include "interfaces/support.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "generic/generic_interface.h"
#include "tamberly/cp_string.h"

namespace tb::core::lint {

// Through the object's own table: handlers, test handlers and nodes may be objects of
// other modules.
void hold(VQSObject object) {
    // Null and uncounted objects pass through untouched, here and in drop, so the two stay
    // balanced for whatever a caller hands in.
    if (object && is_counted(object)) ::VQSObject_AddRef(object);
}

void drop(VQSObject object) {
    if (object && is_counted(object)) ::VQSObject_ReleaseRef(object);
}

void RefList::append(VQSObject object) {
    items_.reserve(items_.size() + 1); // throws before the reference is taken
    hold(object);
    items_.push_back(object);
}

// Hands the list's own reference over to the caller: nothing is dropped here, so the caller has to
// drop the object. The index must be below the list's size.
VQSObject RefList::take(size_t index) {
    VQSObject o = items_[index];
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    return o;
}

void RefList::clear() {
    // The list is emptied before the first drop, because a drop may run an object's destruction
    // code, which could come back to this list; it then finds it empty instead of half released.
    std::vector<VQSObject> items;
    items.swap(items_);
    for (VQSObject o : items) drop(o);
}

// Takes its own reference on each object, so the copied items stay alive while the list they came
// from changes.
Snapshot::Snapshot(const std::vector<VQSObject> &items) : items_(items) {
    for (VQSObject o : items_) hold(o);
}

Snapshot::~Snapshot() {
    for (VQSObject o : items_) drop(o);
}

Lock::Lock(VQSObject object, Mode mode, int32_t location)
    : object_(object), mode_(mode),
      status_(mode == Read ? VQS_VQSObject_LockForRead(object, VQS_TIMEOUT_INFINITE)
                           : VQS_VQSObject_LockForWrite(object, VQS_TIMEOUT_INFINITE)),
      held_(status_ == 0) {
    if (status_ != 0) TB_CORE_CALL(location, status_);
}

Lock::~Lock() { release(); }

void Lock::release() {
    if (!held_) return;
    // Cleared before the unlock, so an early release followed by the destructor unlocks once. A
    // lock that was never obtained is not released at all.
    held_ = false;
    if (mode_ == Read)
        VQS_VQSObject_ReleaseReadLock(object_);
    else
        VQS_VQSObject_ReleaseWriteLock(object_);
}

void *record_of(VQSObject object, const char16_t *className, int32_t level) {
    // IsInstanceOf answers 0 for yes. The level is then checked against the object's table: with a
    // levelCount of 3, levels 0 to 2 are accepted and 3 gives null.
    if (!object || VQSObject_IsInstanceOf(object, className) != 0) return nullptr;
    VEPV *v = __atomic_load_n(&object->vepv, __ATOMIC_ACQUIRE);
    if (!v || v->levelCount <= level) return nullptr;
    return reinterpret_cast<void *>(object->levelWords[level]);
}

bool copy_text_out(const Text &text, W **out, int32_t location) {
    *out = nullptr;
    // An absent text is a success with null in *out; false is kept for a failed copy.
    if (!text) return true;
    W *copy = dup_wide(*text);
    if (!copy) {
        TB_CORE_NO_MEMORY(location);
        return false;
    }
    *out = copy;
    return true;
}

bool copy_list_out(const std::vector<VQSObject> &items, VQSObject **out, int32_t *count, int32_t location) {
    *out = nullptr;
    *count = 0;
    if (items.empty()) return true;
    auto *array = static_cast<VQSObject *>(std::malloc(items.size() * sizeof(VQSObject)));
    if (!array) {
        TB_CORE_NO_MEMORY(location);
        return false;
    }
    // References are taken only once the array exists, so the failure path has nothing to undo.
    // The caller ends up owning the array and one reference per counted entry.
    for (size_t i = 0; i < items.size(); ++i) {
        array[i] = items[i];
        hold(items[i]);
    }
    *out = array;
    *count = static_cast<int32_t>(items.size());
    return true;
}

// Gives the index of the first match: looking for b in {a, b, b} gives 1. A result of -1 means
// either no match or a failed comparison, and only *status tells them apart.
int64_t find_equal(const std::vector<VQSObject> &items, VQSObject object, int32_t location, TBStatus *status) {
    *status = 0;
    auto equals = reinterpret_cast<VQSEqualsProc>(method_slot(object, 0, VQS_ROOT_EQUALS, 0));
    for (size_t i = 0; i < items.size(); ++i) {
        int32_t answer = -1;
        // Without an equals method, only the very same object matches.
        if (!equals) {
            answer = items[i] == object ? 0 : -1;
        } else if (TBStatus st = equals(object, items[i], &answer); st != 0) {
            *status = call_failed(location, st);
            return -1;
        }
        if (answer == 0) return static_cast<int64_t>(i);
    }
    return -1;
}

VQSProc slot_of(VQSObject object, int32_t level, int32_t slot) { return method_slot(object, level, slot, 0); }

TBStatus call_failed(int32_t location, TBStatus status) {
    TB_CORE_CALL(location, status);
    // Never returns 0, so a call that reported 0 but delivered nothing still counts as failed:
    // option_source passes 0 here when the conversion leaves no text, and gets -1.
    return status ? status : -1;
}

TBStatus attach_record(VQSObject object, void *record, int32_t location) {
    // A null record is taken as a failed allocation by the caller.
    if (!record) {
        TB_CORE_NO_MEMORY(location);
        return -1;
    }
    object->levelWords[kOwnLevel] = reinterpret_cast<uintptr_t>(record);
    return 0;
}

VQSObject new_lint_object(const char16_t *className, int32_t location) {
    VQSObject o = VQSObject_AllocateObjectImpl(className, kZidadVersion, 0, 0);
    if (!o) TB_CORE_CALL(location, -1);
    return o;
}

TBStatus register_lint_class(const char16_t *name, EPV *table, const ::TBMethodName *map, int32_t mapCount,
                             TBStatus (*onCreation)(VQSObject), TBStatus (*onDestruction)(VQSObject),
                             int32_t location) {
    // A repeated call ends here, so the listeners are not registered a second time.
    if (class_registered(name, kZidadVersion)) return 0;
    TBStatus st = register_generated_class(name, kZidadVersion, kZidadVersion, kGenericInterfaceClass,
                                           kGenericInterfaceVersion, kIfaceClassFlags, {nullptr, nullptr, table}, map,
                                           mapCount);
    // The listeners name the class, so it is registered first; either one may be null, and a
    // failure skips the steps after it.
    if (st == 0 && onCreation) st = VQSObject_RegisterClassStartupListener(name, kZidadVersion, onCreation, 0);
    if (st == 0 && onDestruction) st = VQSObject_RegisterClassDeleteListener(name, kZidadVersion, onDestruction, 0);
    if (st != 0) TB_CORE_CALL(location, st);
    return st;
}

std::string utf8_of(const std::u16string &text) { return platform::utf16_to_utf8(text); }

} // namespace tb::core::lint
