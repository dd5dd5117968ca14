// What the dictionary module's units share: error records named after the reporting
// unit, a held reference, the object lock of one scope and the private record that a
// class keeps behind a data token.
#pragma once

#include <cstdint>
#include <new>

#include "modulekit/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

// Every unit defines DI_SOURCE (its own "src/dictionary/..." name) before using these.
#define DI_INVALID(loc) VK_INVALID(DI_SOURCE, loc)
#define DI_NO_MEMORY(loc) VK_NO_MEMORY(DI_SOURCE, loc)
#define DI_CALL(loc, cause) VK_CALL(DI_SOURCE, loc, cause)
#define DI_UNIMPLEMENTED(loc) VK_UNIMPLEMENTED(DI_SOURCE, loc)
#define DI_REPORT(kind, cause, loc, message, extra) VK_REPORT(DI_SOURCE, kind, cause, loc, message, extra)

namespace tb::dictionary {

// Event 24003 (system initialisation complete) and the order of the module's listener.
inline constexpr uint32_t kEventStartupComplete = 24003;
inline constexpr int32_t kListenerOrder = 3000;
inline constexpr int32_t kHandleEventId = 658;

inline constexpr uint32_t kVersion1 = 0x01000300u;
inline constexpr uint32_t kVersion11 = 0x01010300u;
inline constexpr uint32_t kUserDataVersion = 0x01030300u;
inline constexpr const char16_t *kUserDataClass = u"com.vexo.VQSUserData";

// One counted reference, given back when the holder goes.
class Held {
  public:
    Held() = default;
    explicit Held(VQSObject o) : o(o) {}
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() { reset(); }
    VQSObject *out() {
        reset();
        return &o;
    }
    void reset(VQSObject n = nullptr) {
        if (o) VQSObject_ReleaseRef(o);
        o = n;
    }
    VQSObject take() {
        VQSObject t = o;
        o = nullptr;
        return t;
    }
    explicit operator bool() const { return o != nullptr; }
    VQSObject o = nullptr;
};

// A narrow or wide string of the API library's heap, freed when the holder goes.
struct HeldA {
    char *p = nullptr;
    HeldA() = default;
    HeldA(const HeldA &) = delete;
    HeldA &operator=(const HeldA &) = delete;
    ~HeldA() { cp_freeA(p); }
};
struct HeldW {
    TBWChar *p = nullptr;
    HeldW() = default;
    HeldW(const HeldW &) = delete;
    HeldW &operator=(const HeldW &) = delete;
    ~HeldW() { cp_freeW(p); }
};

// The object lock for one scope, waiting without limit. The object system's lock is
// re-entrant for its holder, so a method may call another of the same object.
class ObjectLock {
  public:
    ObjectLock() = default;
    ObjectLock(const ObjectLock &) = delete;
    ObjectLock &operator=(const ObjectLock &) = delete;
    ~ObjectLock() { release(); }
    // 0, or the lock's status (nothing registered: the caller does).
    int32_t take(VQSObject object, bool write) {
        int32_t st = write ? VQSObject_LockForWrite(object, VQS_TIMEOUT_INFINITE)
                           : VQSObject_LockForRead(object, VQS_TIMEOUT_INFINITE);
        if (st == 0) {
            object_ = object;
            write_ = write;
        }
        return st;
    }
    // As above, with the failure recorded (118 with the lock's status as cause) under
    // `source` at `location`; whether the lock is held.
    bool take(VQSObject object, bool write, const char16_t *source, int32_t location) {
        int32_t st = take(object, write);
        if (st != 0) VK_CALL(source, location, st);
        return st == 0;
    }
    // Releases now; 0 or the status of the release.
    int32_t release() {
        if (!object_) return 0;
        VQSObject o = object_;
        object_ = nullptr;
        return write_ ? VQSObject_ReleaseWriteLock(o) : VQSObject_ReleaseReadLock(o);
    }

  private:
    VQSObject object_ = nullptr;
    bool write_ = false;
};

// The private record of type R that a class keeps behind its data token: the data area
// holds one pointer to the record. A copy of the module's code beside the loaded module
// (the tests link one) has no token: it finds the area by the class's name.
template <class R> R *record_of(VQSObject object, int32_t token, const char16_t *className) {
    if (!object) return nullptr;
    void *raw = nullptr;
    int32_t st = token ? VQSObject_GetDataByToken(object, token, &raw) : VQSObject_GetDataW(object, className, &raw);
    if (st != 0 || !raw) return nullptr;
    return *static_cast<R **>(raw);
}
template <class R> bool attach_record(VQSObject object, int32_t token, const char16_t *className, R *record) {
    void *raw = nullptr;
    int32_t st = token ? VQSObject_GetDataByToken(object, token, &raw) : VQSObject_GetDataW(object, className, &raw);
    if (st != 0 || !raw) return false;
    *static_cast<R **>(raw) = record;
    return true;
}
// Makes a record of type R behind the class's data token; 0, or -1 after an error record
// of the unit `source` at `location`.
template <class R>
TBStatus create_record(VQSObject object, int32_t token, const char16_t *className, const char16_t *source,
                       int32_t location) {
    auto *r = new (std::nothrow) R;
    if (!r) {
        VK_NO_MEMORY(source, location);
        return -1;
    }
    if (!attach_record(object, token, className, r)) {
        delete r;
        VK_CALL(source, location, -1);
        return -1;
    }
    return 0;
}
template <class R> R *detach_record(VQSObject object, int32_t token, const char16_t *className) {
    void *raw = nullptr;
    int32_t st = token ? VQSObject_GetDataByToken(object, token, &raw) : VQSObject_GetDataW(object, className, &raw);
    if (st != 0 || !raw) return nullptr;
    R *r = *static_cast<R **>(raw);
    *static_cast<R **>(raw) = nullptr;
    return r;
}

// Whether the object is a typed value ("com.vexo.VQSUserData").
bool is_user_data(VQSObject object);

} // namespace tb::dictionary
