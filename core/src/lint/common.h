// What the lint classes share: their private records, reached through the object's word
// of the class's own level; lists of objects that hold one reference on each entry; the
// object locks, waited for without time limit; and the copies of texts and lists that
// the getters hand out.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core_report.h"
#include "lint/lint.h"
#include "tamberly/vqs_object.h"

struct TBMethodName; // one entry of a generated method-name map

namespace tb::core::lint {

using W = char16_t;
using Text = std::optional<std::u16string>;

// Every lint class's own level (GenericInterface is level 1); the test handler sits
// directly on the root, at level 1.
inline constexpr int32_t kOwnLevel = 2;

// Run types (the phase in which a rule's handlers run) and constraint types.
inline constexpr uint32_t kBeforeChildren = 0;
inline constexpr uint32_t kAfterChildren = 1;
inline constexpr uint32_t kFallback = 2;
inline constexpr uint32_t kByName = 0;
inline constexpr uint32_t kByReference = 1;
inline constexpr uint32_t kAny = 2;

// A list of objects in the order they were added; each entry holds one reference (a
// counted object) that leaves with the entry.
class RefList {
  public:
    RefList() = default;
    RefList(const RefList &) = delete;
    RefList &operator=(const RefList &) = delete;
    ~RefList() { clear(); }

    const std::vector<VQSObject> &items() const { return items_; }
    // Appends the object with a reference of the list's own. Throws std::bad_alloc.
    void append(VQSObject object);
    // Takes the entry at `index` out of the list; its reference passes to the caller.
    VQSObject take(size_t index);
    void clear();

  private:
    std::vector<VQSObject> items_;
};

// References, through the object's own table: null and uncounted objects are left alone.
void hold(VQSObject object);
void drop(VQSObject object);

// A copy of the entries with a reference each, held until the copy ends.
class Snapshot {
  public:
    explicit Snapshot(const std::vector<VQSObject> &items);
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;
    ~Snapshot();
    const std::vector<VQSObject> &items() const { return items_; }

  private:
    std::vector<VQSObject> items_;
};

// The object's read or write lock, waited for without time limit and released when the
// guard ends; a failure to take it is reported at `location`.
class Lock {
  public:
    enum Mode { Read, Write };
    Lock(VQSObject object, Mode mode, int32_t location);
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    TBStatus status() const { return status_; }
    void release();

  private:
    VQSObject object_;
    Mode mode_;
    TBStatus status_;
    bool held_;
};

// The record in the object's word of `level` when the object is an instance of
// `className` (null otherwise).
void *record_of(VQSObject object, const char16_t *className, int32_t level);

// Puts a new private record (made with `new (std::nothrow)`) in the object's word of the
// own level; a null record (no memory for it) is an out-of-memory record at `location`.
TBStatus attach_record(VQSObject object, void *record, int32_t location);

// Takes the private record out of the object's word of the own level (null: none); it is
// freed when the answer goes.
template <class R> std::unique_ptr<R> detach_record(VQSObject object) {
    auto *r = reinterpret_cast<R *>(object->levelWords[kOwnLevel]);
    object->levelWords[kOwnLevel] = 0;
    return std::unique_ptr<R>(r);
}

// A new copy of the text for the caller (freed with cp_freeW), none for no text; false
// after an out-of-memory record at `location`.
bool copy_text_out(const Text &text, W **out, int32_t location);

// A new array (freed by VQSObject_ReleaseRefList) holding the entries with a reference
// each; no array for no entries. False after a record at `location`.
bool copy_list_out(const std::vector<VQSObject> &items, VQSObject **out, int32_t *count, int32_t location);

// The first entry that `object` reports equal (its own Equals, through the root table),
// or -1 for none. A failing Equals is reported at `location` and its status given in
// `*status`.
int64_t find_equal(const std::vector<VQSObject> &items, VQSObject object, int32_t location, TBStatus *status);

// Takes the first entry that `object` reports equal out of `list` under the owner's write
// lock (none: nothing changes) and drops its reference once the lock is given back;
// `underLock` runs under the lock after the removal.
template <class Then>
TBStatus remove_equal(VQSObject owner, RefList &list, VQSObject object, int32_t location, Then underLock) {
    VQSObject removed = nullptr;
    {
        Lock lock(owner, Lock::Write, location);
        if (lock.status() != 0) return lock.status();
        TBStatus st = 0;
        int64_t at = find_equal(list.items(), object, location, &st);
        if (st != 0) return st;
        if (at >= 0) removed = list.take(static_cast<size_t>(at));
        underLock();
    }
    drop(removed);
    return 0;
}
inline TBStatus remove_equal(VQSObject owner, RefList &list, VQSObject object, int32_t location) {
    return remove_equal(owner, list, object, location, [] {});
}

// A copy of the list for the caller (as `copy_list_out`), taken under the owner's read lock.
inline TBStatus copy_list_locked(VQSObject owner, const RefList &list, VQSObject **out, int32_t *count,
                                 int32_t location) {
    Lock lock(owner, Lock::Read, location);
    if (lock.status() != 0) return lock.status();
    return copy_list_out(list.items(), out, count, location) ? 0 : -1;
}

// Puts `copy` in place of the owner's text field under its write lock; `underLock` runs
// under the lock after the change. The old text leaves with `copy`.
template <class Then> TBStatus store_text(VQSObject owner, Text &field, Text &copy, int32_t location, Then underLock) {
    Lock lock(owner, Lock::Write, location);
    if (lock.status() != 0) return lock.status();
    field.swap(copy);
    underLock();
    return 0;
}
inline TBStatus store_text(VQSObject owner, Text &field, Text &copy, int32_t location) {
    return store_text(owner, field, copy, location, [] {});
}

// A copy of the owner's text field for the caller (as `copy_text_out`), taken under its
// read lock.
inline TBStatus copy_text_locked(VQSObject owner, const Text &field, W **out, int32_t location) {
    Lock lock(owner, Lock::Read, location);
    if (lock.status() != 0) return lock.status();
    return copy_text_out(field, out, location) ? 0 : -1;
}

// The procedure in a slot of the object's table at `level` (null when there is none).
// The lint framework calls the methods that take no strings (Run, RunHandlers, RunRules,
// TestIfSuggested) this way, so that a failing callee's own status is passed on; their
// procedures' string kind does not matter.
VQSProc slot_of(VQSObject object, int32_t level, int32_t slot);
template <class Proc> Proc proc_of(VQSObject object, int32_t level, int32_t slot) {
    return reinterpret_cast<Proc>(slot_of(object, level, slot));
}

// A failing callee: message 118 with its status as cause; the status to return (-1 when
// the callee gave 0).
TBStatus call_failed(int32_t location, TBStatus status);

// Allocates an object of a lint class; null after a record at `location`.
VQSObject new_lint_object(const char16_t *className, int32_t location);

// Registers a lint class with its own level's table and name map (base GenericInterface,
// flags 0x402), and the creation and deletion listeners when given. Once per object
// system; the first failing step is reported at `location`.
TBStatus register_lint_class(const char16_t *name, EPV *table, const ::TBMethodName *map, int32_t mapCount,
                             TBStatus (*onCreation)(VQSObject), TBStatus (*onDestruction)(VQSObject),
                             int32_t location);

// UTF-16 to UTF-8 (lone surrogates become U+FFFD). Throws std::bad_alloc.
std::string utf8_of(const std::u16string &text);

} // namespace tb::core::lint
