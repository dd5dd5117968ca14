// What the core's security classes share: optional texts and lists of texts, their copies
// for callers (freed with cp_freeW and zt_free), the reports of failed callees, references
// and strings that release themselves, the object locks, the private record of a class's
// level, and the registration of a class with its listeners.
#pragma once

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core_report.h"
#include "tamberly/vqs_object.h"

struct TBMethodName;

namespace tb::core::security {

using W = char16_t;
using Text = std::optional<std::u16string>;

// A text given by a caller (null: none).
inline Text text_of(const W *s) { return s ? Text(s) : Text(); }

// A new copy for the caller, null for none; false after an out-of-memory record.
bool text_out(const Text &text, W **out, int32_t location);

// A new array of new strings for the caller (null and 0 for an empty list); false after an
// out-of-memory record, with nothing handed out.
bool list_out(const std::vector<std::u16string> &items, W ***out, int32_t *count, int32_t location);

// Frees a list handed out by list_out (or any list of the one heap).
void free_list(W **list, int32_t count);

// A failing callee: message 118 with its status as cause; the status to return (-1 when
// the callee gave 0).
TBStatus call_failed(int32_t location, int32_t status);

// A counted reference that is released when the holder ends (null and uncounted
// objects are left alone).
class Ref {
  public:
    Ref() = default;
    explicit Ref(VQSObject o) : o_(o) {}
    ~Ref() { reset(); }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    VQSObject get() const { return o_; }
    explicit operator bool() const { return o_ != nullptr; }
    void reset(VQSObject o = nullptr);
    VQSObject release() {
        VQSObject o = o_;
        o_ = nullptr;
        return o;
    }

  private:
    VQSObject o_ = nullptr;
};

void hold(VQSObject o);
void drop(VQSObject o);

// A string or buffer from the shared heap, freed when the holder ends.
class Owned {
  public:
    explicit Owned(TBWChar *p = nullptr) : p_(p) {}
    ~Owned();
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    TBWChar *get() const { return p_; }

  private:
    TBWChar *p_;
};

// The object's read or write lock, waited for without time limit; a failure to
// take it is reported at `location`.
class ObjectLock {
  public:
    enum Mode { Read, Write };
    ObjectLock(VQSObject object, Mode mode, int32_t location);
    ~ObjectLock();
    ObjectLock(const ObjectLock &) = delete;
    ObjectLock &operator=(const ObjectLock &) = delete;
    TBStatus status() const { return status_; }

  private:
    VQSObject object_;
    Mode mode_;
    TBStatus status_;
};

// Hands out the reference in the record's `field`, read under the object's read lock,
// with a new count (null stays null); a missing record or a null `out` is reported at
// `location` as invalid parameters.
template <class R>
int32_t held_out(VQSObject object, const R *record, VQSObject R::*field, VQSObject *out, int32_t location) {
    if (!record || !out) {
        TB_CORE_INVALID(location);
        return -1;
    }
    ObjectLock lock(object, ObjectLock::Read, location);
    if (lock.status() != 0) return lock.status();
    hold(record->*field);
    *out = record->*field;
    return 0;
}

// The record in the object's word of `level` when the object is an instance of
// `className` (null otherwise).
void *record_of(VQSObject object, const char16_t *className, int32_t level);

// Gives the object a new empty record of type R in its word of `level`; -1 after an
// out-of-memory record at `location`.
template <class R> TBStatus attach_record(VQSObject object, int32_t level, int32_t location) {
    auto *r = new (std::nothrow) R;
    if (!r) {
        TB_CORE_NO_MEMORY(location);
        return -1;
    }
    object->levelWords[level] = reinterpret_cast<uintptr_t>(r);
    return 0;
}

// Takes the record of type R out of the object's word of `level` (null when there is
// none) and clears the word; the caller releases what it holds and deletes it.
template <class R> R *detach_record(VQSObject object, int32_t level) {
    auto *r = reinterpret_cast<R *>(object->levelWords[level]);
    object->levelWords[level] = 0;
    return r;
}

// A new copy of the text for the caller (cp_freeW); false after 108 at
// `location`.
bool copy_out(const std::u16string &text, TBWChar **out, int32_t location);

// Registers a class with one table per level (null for the levels taken from
// the base), flags 0x402, and its creation and deletion listeners when given;
// once per object system. A failing step is reported at `location`.
TBStatus register_security_class(const char16_t *name, uint32_t version, uint32_t minVersion, const char16_t *base,
                                 uint32_t baseVersion, std::initializer_list<EPV *> levels, const ::TBMethodName *map,
                                 int32_t mapCount, TBStatus (*onCreation)(VQSObject),
                                 TBStatus (*onDestruction)(VQSObject), int32_t location);

} // namespace tb::core::security
