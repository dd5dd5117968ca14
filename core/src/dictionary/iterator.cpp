// The dictionary iterator, the string iterator and the item lock. An iterator and a lock
// keep the list they were made on (with a reference), so a map dictionary that changes
// its section meanwhile neither moves their entries into another list nor frees theirs.
#define TB_SOURCE "src/dictionary/iterator"

#include <cerrno>
#include <mutex>
#include <new>
#include <type_traits>

#include "DictionaryIterator_impl.h"
#include "DictionaryLock_impl.h"
#include "ObjectDictionary.h"
#include "StringDictionaryIterator_impl.h"
#include "dictionary/dictionary.h"
#include "dictionary/dictionary_impl.h"
#include "generic/generic_interface.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/dictionary_functions.h"

namespace tb::core {

namespace {

// Location codes handed to the error macros. The method codes add an offset to a class base, so
// kLocGetNext is 103130 + 10 = 103140 and kLocGetNextString is 103160 + 10 = 103170. A changed
// base also moves the base + 1 codes that register_iterator_classes reports.
constexpr int32_t kIteratorBase = 103130;
constexpr int32_t kStringIteratorBase = 103160;
constexpr int32_t kLockBase = 103100;
constexpr int32_t kLocGetNext = kIteratorBase + 10;
constexpr int32_t kLocGetNextWithLock = kIteratorBase + 13;
constexpr int32_t kLocGetNextString = kStringIteratorBase + 10;
constexpr int32_t kLocLockCreate = 2202;
constexpr int32_t kLocLockDestroy = 2203;
constexpr int32_t kLocIteratorCreate = 2204;
constexpr int32_t kLocIteratorDestroy = 2205;

// State of one iterator, kept in the object's word for kIteratorLevel. It owns the cursor and one
// reference on the list. The dictionary is held with a reference if it is counted and stays null
// otherwise, so iterator_destroyed can release whatever is set.
struct IteratorRecord {
    std::mutex step; // one step at a time on the cursor
    ZULList *items = nullptr;
    ZULCursor *cursor = nullptr;
    VQSObject dictionary = nullptr;
};

// State of one item lock. The mutex keeps two calls of release_lock_entry from giving back the
// same entry handle, and a null entry means that nothing is held any more.
struct LockRecord {
    std::mutex m;
    ZULList *items = nullptr;
    ZULEntryLock entry = nullptr;
    VQSObject dictionary = nullptr;
};

// Finds the record through the object's level words. An object whose class has too few levels
// gives null instead of a read past its words: with a levelCount of 2, level 1 is read and level 2
// is refused. Null also comes back before the record exists and after the delete listener has
// zeroed the word, so callers must test the result.
template <class R> R *record_at(VQSObject object, int32_t level) {
    if (!object) return nullptr;
    VEPV *v = __atomic_load_n(&object->vepv, __ATOMIC_ACQUIRE);
    if (!v || v->levelCount <= level) return nullptr;
    return reinterpret_cast<R *>(object->levelWords[level]);
}

// Accepts null and uncounted objects and leaves them alone, which lets the error paths call it
// without checks of their own.
void drop_ref(VQSObject value) {
    if (value && is_counted(value)) VQS_VQSObject_ReleaseRef(value);
}

// Runs as a class start-up listener. The record starts with null pointers, so an object that is
// dropped before its creator fills it in can still be destroyed: the delete listeners test each
// pointer first.
template <class R> TBStatus create_record(VQSObject object, int32_t level, int32_t location) {
    auto *r = new (std::nothrow) R;
    if (!r) {
        if (errno == 0) errno = ENOMEM;
        TB_CORE_NO_MEMORY(location);
        return -1;
    }
    object->levelWords[level] = reinterpret_cast<uintptr_t>(r);
    return 0;
}

TBStatus iterator_created(VQSObject it) { return create_record<IteratorRecord>(it, kIteratorLevel, kLocIteratorCreate); }

TBStatus iterator_destroyed(VQSObject it) {
    auto *r = record_at<IteratorRecord>(it, kIteratorLevel);
    if (!r) return 0;
    // The word is cleared before the teardown, so record_at finds nothing from here on. The cursor
    // goes before the list, because releasing it needs the list.
    it->levelWords[kIteratorLevel] = 0;
    if (r->cursor) ZULReleaseCursor(r->items, 0, &r->cursor);
    if (r->items) ZULReleaseRef(r->items, 0);
    drop_ref(r->dictionary);
    delete r;
    (void)kLocIteratorDestroy;
    return 0;
}

TBStatus lock_created(VQSObject lock) { return create_record<LockRecord>(lock, kLockLevel, kLocLockCreate); }

// The lock gives its entry free through the dictionary class's own ReleaseLock, then lets
// go of the dictionary and of the list.
TBStatus lock_destroyed(VQSObject lock) {
    auto *r = record_at<LockRecord>(lock, kLockLevel);
    if (!r) return 0;
    TBStatus result = 0;
    if (r->dictionary) {
        // The level word is still set during this call, so release_lock_entry can find the record
        // if it is asked for this lock. A failure is remembered in the result, but the rest of the
        // teardown runs all the same.
        if (::ObjectDictionary_ReleaseLock(r->dictionary, lock) != 0) {
            TB_CORE_CALL(kLocLockDestroy, -1);
            result = -1;
        }
    }
    lock->levelWords[kLockLevel] = 0;
    // Reached with an entry when the call above did not clear the handle. It has to come before
    // the list reference is dropped, since the release works on that list.
    if (r->entry) ZULReleaseEntryLock(r->items, 0, &r->entry);
    if (r->items) ZULReleaseRef(r->items, 0);
    drop_ref(r->dictionary);
    delete r;
    return result;
}

// One step of an iterator: the next entry's key (when wanted) and value with its entry
// lock held, or 150 at the end (the walk then starts over).
int16_t step(IteratorRecord *r, char16_t **key, intptr_t *value, ZULEntryLock *entry, int32_t location) {
    // Moves the cursor in place, so the caller must hold the record's step mutex. A null key
    // pointer asks for no key. The end of the walk is passed back without an error report, as it
    // is a normal outcome.
    int16_t st = ZULGetNextEx(r->items, 0, &r->cursor, key, nullptr, value, entry);
    if (st != 0 && st != ZUL_NO_ENTRY) TB_CORE_CALL(location, st);
    return st;
}

} // namespace

// Makes the iterator object first, and its start-up listener supplies the record. The caller
// receives the reference to the new iterator, or null after an error has been reported.
VQSObject new_dictionary_iterator(VQSObject dictionary, ZULList *items, bool strings, int32_t location) {
    VQSObject it = VQSObject_AllocateObjectImpl(strings ? kStringDictionaryIteratorClass : kDictionaryIteratorClass,
                                                kDictionaryVersion1, 0, 0);
    auto *r = record_at<IteratorRecord>(it, kIteratorLevel);
    if (!r) {
        if (it) drop_ref(it);
        TB_CORE_CALL(location, 0);
        return nullptr;
    }
    int16_t st = ZULAddRef(items, 0);
    if (st == 0 && is_counted(dictionary)) st = VQS_VQSObject_AddRef(dictionary);
    else if (st == 0) dictionary = nullptr;
    if (st != 0) {
        drop_ref(it);
        TB_CORE_CALL(location, st);
        return nullptr;
    }
    // Filled in only once the references are taken. Until then the record holds nulls, so dropping
    // the iterator on the failure path releases nothing that it does not own.
    r->items = items;
    r->dictionary = dictionary;
    return it;
}

// Takes over the entry lock in all cases: on success it moves into the record, on failure it is
// released here. The caller must not release it after a null result.
VQSObject new_dictionary_lock(VQSObject dictionary, ZULList *items, ZULEntryLock entry, int32_t location) {
    VQSObject lock = VQSObject_AllocateObjectImpl(kDictionaryLockClass, kDictionaryVersion1, 0, 0);
    auto *r = record_at<LockRecord>(lock, kLockLevel);
    int16_t st = r ? ZULAddRef(items, 0) : -1;
    if (st == 0 && is_counted(dictionary)) {
        st = VQS_VQSObject_AddRef(dictionary);
        if (st != 0) ZULReleaseRef(items, 0);
    }
    if (st != 0) {
        // The record's fields are still null here, so destroying the lock object neither calls
        // ReleaseLock nor touches the list. The entry therefore has to be released by hand.
        ZULReleaseEntryLock(items, 0, &entry);
        drop_ref(lock);
        TB_CORE_CALL(location, st);
        return nullptr;
    }
    r->items = items;
    r->entry = entry;
    r->dictionary = is_counted(dictionary) ? dictionary : nullptr;
    return lock;
}

// Gives the entry back while the lock object lives on. A second call finds a null handle and
// returns 0, and -1 means that the object has no lock record.
int16_t release_lock_entry(VQSObject lock) {
    auto *r = record_at<LockRecord>(lock, kLockLevel);
    if (!r) return -1;
    std::lock_guard<std::mutex> g(r->m);
    if (!r->entry) return 0;
    // A failed release (another thread's lock) leaves the handle in place.
    return ZULReleaseEntryLock(r->items, 0, &r->entry);
}

// Returns 0 both for an item and at the end of the walk. At the end key and item are null, so a
// caller who must tell a null value from the end has to ask for the key.
int32_t VQS_DictionaryIterator_GetNext(VQSObject iterator, char16_t **key, VQSObject *item) {
    if (key) *key = nullptr;
    if (item) *item = nullptr;
    auto *r = record_at<IteratorRecord>(iterator, kIteratorLevel);
    if (!r || !item || !r->items) {
        TB_CORE_INVALID(kLocGetNext);
        return -1;
    }
    std::lock_guard<std::mutex> g(r->step);
    intptr_t value = 0;
    ZULEntryLock entry = nullptr;
    char16_t *k = nullptr;
    int16_t st = step(r, key ? &k : nullptr, &value, &entry, kLocGetNext);
    if (st == ZUL_NO_ENTRY) return 0;
    if (st != 0) return -1;
    auto *v = reinterpret_cast<VQSObject>(value);
    // The reference is taken while the entry is still locked. Once the entry is released, another
    // thread could remove it and drop the last reference to the value.
    st = v && is_counted(v) ? VQS_VQSObject_AddRef(v) : 0;
    ZULReleaseEntryLock(r->items, 0, &entry);
    if (st != 0) {
        cp_freeW(k);
        TB_CORE_CALL(kLocGetNext, st);
        return -1;
    }
    if (key) *key = k;
    *item = v;
    return 0;
}

// Works like GetNext, but the entry lock outlives the call inside the returned lock object. The
// outputs are set after the last step that can fail, so an error leaves them null.
int32_t VQS_DictionaryIterator_GetNextWithLock(VQSObject iterator, char16_t **key, VQSObject *lock,
                                               VQSObject *item) {
    if (key) *key = nullptr;
    if (lock) *lock = nullptr;
    if (item) *item = nullptr;
    auto *r = record_at<IteratorRecord>(iterator, kIteratorLevel);
    if (!r || !lock || !item || !r->items) {
        TB_CORE_INVALID(kLocGetNextWithLock);
        return -1;
    }
    std::lock_guard<std::mutex> g(r->step);
    intptr_t value = 0;
    ZULEntryLock entry = nullptr;
    char16_t *k = nullptr;
    int16_t st = step(r, key ? &k : nullptr, &value, &entry, kLocGetNextWithLock);
    if (st == ZUL_NO_ENTRY) return 0;
    if (st != 0) return -1;
    auto *v = reinterpret_cast<VQSObject>(value);
    st = v && is_counted(v) ? VQS_VQSObject_AddRef(v) : 0;
    if (st != 0) {
        ZULReleaseEntryLock(r->items, 0, &entry);
        cp_freeW(k);
        TB_CORE_CALL(kLocGetNextWithLock, st);
        return -1;
    }
    VQSObject l = new_dictionary_lock(r->dictionary, r->items, entry, kLocGetNextWithLock);
    if (!l) {
        // The entry is not released here, because new_dictionary_lock has already done so. What
        // remains to be undone is the value's reference and the key.
        drop_ref(v);
        cp_freeW(k);
        return -1;
    }
    if (key) *key = k;
    *lock = l;
    *item = v;
    return 0;
}

int32_t VQS_StringDictionaryIterator_GetNextString(VQSObject iterator, char **key, char **value) {
    if (key) *key = nullptr;
    if (value) *value = nullptr;
    if (!iterator || !value) {
        TB_CORE_INVALID(kLocGetNextString);
        return -1;
    }
    // The key is always asked for: it tells the end of the walk from an item without value.
    VQSObject item = nullptr;
    char *k = nullptr;
    if (::DictionaryIterator_GetNext(iterator, &k, &item) != 0) {
        TB_CORE_CALL(kLocGetNextString, -1);
        return -1;
    }
    // No key means the end of the walk, so the call returns 0 with both outputs null. An item
    // whose text is null still delivers its key, with a null value.
    if (!k) return 0;
    char16_t *text = nullptr;
    bool ok = string_of_value(item, &text, kLocGetNextString);
    drop_ref(item);
    char *narrow = nullptr;
    if (ok && text && cp_convertWToA(text, &narrow) != 0) {
        TB_CORE_CALL(kLocGetNextString, -1);
        ok = false;
    }
    cp_freeW(text);
    if (!ok) {
        cp_freeA(k);
        return -1;
    }
    if (key) *key = k;
    else cp_freeA(k);
    *value = narrow;
    return 0;
}

// The iterator class goes first because the string iterator names it as its parent. InitTable
// prepares the whole method table before the own methods are put into their slots.
TBStatus register_iterator_classes() {
    DictionaryIterator_EPV di{};
    DictionaryIterator_InitTable(as_epv(di), DictionaryIterator_VERSION);
    using D = DictionaryIterator_EPV;
    di.GetNext = wide_slot<decltype(D::GetNext)>(&VQS_DictionaryIterator_GetNext);
    di.GetNextWithLock = wide_slot<decltype(D::GetNextWithLock)>(&VQS_DictionaryIterator_GetNextWithLock);
    TBStatus st = register_generated_class(kDictionaryIteratorClass, DictionaryIterator_VERSION,
                                           DictionaryIterator_MIN_VERSION, kRootClassName, kRootVersion,
                                           VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED, {nullptr, as_epv(di)},
                                           DictionaryIterator_MethodNames,
                                           static_cast<int32_t>(std::size(DictionaryIterator_MethodNames)));
    if (st == 0) st = VQSObject_RegisterClassStartupListener(kDictionaryIteratorClass, kDictionaryVersion1, &iterator_created, 0);
    if (st == 0) st = VQSObject_RegisterClassDeleteListener(kDictionaryIteratorClass, kDictionaryVersion1, &iterator_destroyed, 0);
    if (st != 0) {
        TB_CORE_CALL(kIteratorBase + 1, st);
        return st;
    }
    // The string iterator's own method takes narrow strings (class flags 2).
    StringDictionaryIterator_EPV si{};
    StringDictionaryIterator_InitTable(as_epv(si), StringDictionaryIterator_VERSION);
    si.GetNextString = &VQS_StringDictionaryIterator_GetNextString;
    // No listeners are added for this class. Its record sits at kIteratorLevel, where the parent
    // class's listeners create and destroy it.
    st = register_generated_class(kStringDictionaryIteratorClass, StringDictionaryIterator_VERSION,
                                  StringDictionaryIterator_MIN_VERSION, kDictionaryIteratorClass, kDictionaryVersion1,
                                  VQS_CLASS_COUNTED, {nullptr, nullptr, as_epv(si)},
                                  StringDictionaryIterator_MethodNames,
                                  static_cast<int32_t>(std::size(StringDictionaryIterator_MethodNames)));
    if (st != 0) {
        TB_CORE_CALL(kStringIteratorBase + 1, st);
        return st;
    }
    // The lock class adds no methods of its own, hence the null name list with a count of 0. It is
    // registered for its level word and its two listeners.
    TableBuffer none(0, DictionaryLock_VERSION);
    st = register_class_tables(kDictionaryLockClass, DictionaryLock_VERSION, DictionaryLock_MIN_VERSION, kRootClassName,
                               kRootVersion, VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED, {nullptr, none.epv()}, nullptr, 0);
    if (st == 0) st = VQSObject_RegisterClassStartupListener(kDictionaryLockClass, kDictionaryVersion1, &lock_created, 0);
    if (st == 0) st = VQSObject_RegisterClassDeleteListener(kDictionaryLockClass, kDictionaryVersion1, &lock_destroyed, 0);
    if (st != 0) {
        TB_CORE_CALL(kLockBase + 1, st);
        return st;
    }
    return 0;
}

// These stop the build when a method's signature drifts from the slot type of its generated
// interface.
static_assert(std::is_same_v<DictionaryIterator_GetNext_SlotW, decltype(&VQS_DictionaryIterator_GetNext)>);
static_assert(std::is_same_v<DictionaryIterator_GetNextWithLock_SlotW, decltype(&VQS_DictionaryIterator_GetNextWithLock)>);
static_assert(std::is_same_v<StringDictionaryIterator_GetNextString_SlotA, decltype(&VQS_StringDictionaryIterator_GetNextString)>);
// The records are reached by these level numbers. If one differed from the generated level,
// record_at would read the word of another level.
static_assert(kIteratorLevel == DictionaryIterator_LEVEL && kLockLevel == DictionaryLock_LEVEL);

} // namespace tb::core
