// Copies of texts and lists for the callers of the security classes; references, strings,
// locks and class registration of the default security classes.
#define TB_SOURCE "src/security/common"

#include "security/common.h"

#include <cerrno>

#include "interfaces/support.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "tamberly/cp_string.h"

namespace tb::core::security {

// Gives callers heap copies of texts and lists, and supplies the small owners (Ref, Owned,
// ObjectLock) and the record look-up that the security classes build on. A failing step is
// reported here at the caller's location, so callers pass the result on without a second record.
bool text_out(const Text &text, W **out, int32_t location) {
    *out = nullptr;
    if (!text) return true;
    W *copy = cp_strdupW(text->c_str());
    if (!copy) {
        TB_CORE_NO_MEMORY(location);
        return false;
    }
    *out = copy;
    return true;
}

bool list_out(const std::vector<std::u16string> &items, W ***out, int32_t *count, int32_t location) {
    *out = nullptr;
    *count = 0;
    if (items.empty()) return true;
    auto **array = static_cast<W **>(zt_malloc(static_cast<ptrdiff_t>(items.size() * sizeof(W *))));
    if (!array) {
        TB_CORE_NO_MEMORY(location);
        return false;
    }
    // The count of filled entries is i at any failure: when the copy for index 2 fails, entries 0
    // and 1 are freed and then the array, since the rest was never filled.
    for (size_t i = 0; i < items.size(); ++i) {
        array[i] = cp_strdupW(items[i].c_str());
        if (!array[i]) {
            free_list(array, static_cast<int32_t>(i));
            TB_CORE_NO_MEMORY(location);
            return false;
        }
    }
    *out = array;
    *count = static_cast<int32_t>(items.size());
    return true;
}

void free_list(W **list, int32_t count) {
    if (!list) return;
    for (int32_t i = 0; i < count; ++i) cp_freeW(list[i]);
    zt_free(list);
}

TBStatus call_failed(int32_t location, int32_t status) {
    TB_CORE_CALL(location, status);
    return status ? static_cast<TBStatus>(status) : -1;
}

void hold(VQSObject o) {
    if (o && is_counted(o)) VQS_VQSObject_AddRef(o);
}
void drop(VQSObject o) {
    if (o && is_counted(o)) VQS_VQSObject_ReleaseRef(o);
}

// Takes over the caller's reference without adding one. The field is changed before the old object
// is released, so code run by that release already sees the new value.
void Ref::reset(VQSObject o) {
    VQSObject old = o_;
    o_ = o;
    drop(old);
}

Owned::~Owned() {
    if (p_) cp_freeW(p_);
}

ObjectLock::ObjectLock(VQSObject object, Mode mode, int32_t location)
    : object_(object), mode_(mode), status_(mode == Read ? VQS_VQSObject_LockForRead(object, VQS_TIMEOUT_INFINITE)
                                                         : VQS_VQSObject_LockForWrite(object, VQS_TIMEOUT_INFINITE)) {
    if (status_ != 0) TB_CORE_CALL(location, status_);
}

ObjectLock::~ObjectLock() {
    // A failed wait left no lock, so there is nothing to give back.
    if (status_ != 0) return;
    if (mode_ == Read)
        VQS_VQSObject_ReleaseReadLock(object_);
    else
        VQS_VQSObject_ReleaseWriteLock(object_);
}

// A level needs a word of its own: for level 2 the table must count at least 3 levels, otherwise
// the answer is null.
void *record_of(VQSObject object, const char16_t *className, int32_t level) {
    if (!object || VQSObject_IsInstanceOf(object, className) != 0) return nullptr;
    VEPV *v = __atomic_load_n(&object->vepv, __ATOMIC_ACQUIRE);
    if (!v || v->levelCount <= level) return nullptr;
    return reinterpret_cast<void *>(object->levelWords[level]);
}

bool copy_out(const std::u16string &text, TBWChar **out, int32_t location) {
    *out = dup_wide(text);
    if (!*out) {
        TB_CORE_NO_MEMORY(location);
        return false;
    }
    return true;
}

TBStatus register_security_class(const char16_t *name, uint32_t version, uint32_t minVersion, const char16_t *base,
                                 uint32_t baseVersion, std::initializer_list<EPV *> levels, const ::TBMethodName *map,
                                 int32_t mapCount, TBStatus (*onCreation)(VQSObject),
                                 TBStatus (*onDestruction)(VQSObject), int32_t location) {
    // Returning here also keeps the listeners from being added a second time, which would run
    // creation and deletion twice for each object.
    if (class_registered(name, version)) return 0;
    TBStatus st =
        register_generated_class(name, version, minVersion, base, baseVersion, kIfaceClassFlags, levels, map, mapCount);
    // Each step runs only if the one before gave 0, and the first failing status is the one
    // returned.
    if (st == 0 && onCreation) st = VQSObject_RegisterClassStartupListener(name, version, onCreation, 0);
    if (st == 0 && onDestruction) st = VQSObject_RegisterClassDeleteListener(name, version, onDestruction, 0);
    if (st != 0) TB_CORE_CALL(location, st);
    return st;
}

} // namespace tb::core::security
