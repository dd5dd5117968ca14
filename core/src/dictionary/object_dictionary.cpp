// The object dictionary (items under exact keys in first-insertion order, keyset types,
// constraint lists, the write type), the string dictionary's methods, the constraint
// dictionary and the abstract constraint.
#define TB_SOURCE "src/dictionary/object_dictionary"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "DictionaryConstraint.h"
#include "DictionaryConstraint_impl.h"
#include "DictionaryIterator.h"
#include "ObjectDictionary.h"
#include "ObjectDictionary_impl.h"
#include "StringDictionary.h"
#include "StringDictionaryIterator.h"
#include "StringDictionary_impl.h"
#include "core_report.h"
#include "dictionary/dictionary.h"
#include "dictionary/dictionary_impl.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "tamberly/cp_string.h"
#include "tamberly/dictionary_functions.h"
#include "values/typed_value.h"

namespace tb::core {

namespace {

constexpr int32_t kBase = 103200;
constexpr int32_t loc(int32_t slot) { return impl_location(kBase, slot); }
constexpr int32_t kStringBase = 103300;
constexpr int32_t kConstraintBase = 103500;
constexpr int32_t kLocDestroy = 2200;
constexpr int32_t kLocCreate = 2201;
constexpr int32_t kLocReplaceLists = 2222;
constexpr int32_t kLocGetLists = 2223;

} // namespace

// ---------------------------------------------------------------- records and lists

DictionaryRecord *dictionary_record(VQSObject dictionary) {
    if (!dictionary) return nullptr;
    VEPV *v = __atomic_load_n(&dictionary->vepv, __ATOMIC_ACQUIRE);
    if (!v || v->levelCount <= kObjectDictionaryLevel) return nullptr;
    return reinterpret_cast<DictionaryRecord *>(dictionary->levelWords[kObjectDictionaryLevel]);
}

HeldLists::~HeldLists() {
    if (items) ZULReleaseRef(items, 0);
    if (constraints) ZULReleaseRef(constraints, 0);
}

int32_t hold_lists(VQSObject dictionary, HeldLists &out, int32_t location) {
    DictionaryRecord *r = dictionary_record(dictionary);
    if (!r) {
        TB_CORE_INVALID(location);
        return -1;
    }
    ObjectLockGuard g;
    if (g.take(dictionary, false, location) != 0) return -1;
    int16_t st = 0;
    if (r->items && (st = ZULAddRef(r->items, 0)) == 0) out.items = r->items;
    if (st == 0 && r->constraints && (st = ZULAddRef(r->constraints, 0)) == 0) out.constraints = r->constraints;
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return -1;
    }
    return 0;
}

ZULList *new_dictionary_list() { return ZULCreateHashW(0, &ZULObjectEntryReleaseRefW, &ZULStringKeyHashW); }

int32_t VQS_ObjectDictionary_GetInternalList(VQSObject dictionary, ZULList **items, ZULList **constraints) {
    DictionaryRecord *r = dictionary_record(dictionary);
    if (!r) {
        TB_CORE_INVALID(kLocGetLists);
        return -1;
    }
    ObjectLockGuard g;
    if (g.take(dictionary, false, kLocGetLists) != 0) return -1;
    if (items) *items = r->items;
    if (constraints) *constraints = r->constraints;
    return 0;
}

int32_t VQS_ObjectDictionary_ReplaceInternalList(VQSObject dictionary, ZULList *items, ZULList *constraints) {
    DictionaryRecord *r = dictionary_record(dictionary);
    if (!r) {
        TB_CORE_INVALID(kLocReplaceLists);
        return -1;
    }
    ObjectLockGuard g;
    if (g.take(dictionary, true, kLocReplaceLists) != 0) return -1;
    r->items = items;
    r->constraints = constraints;
    return 0;
}

bool string_of_value(VQSObject value, char16_t **out, int32_t location) {
    *out = nullptr;
    if (!value) return true;
    TBStatus st = VQUDGetString(value, out);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- creation, deletion

namespace {

TBStatus on_creation(VQSObject dictionary) {
    auto *r = new (std::nothrow) DictionaryRecord;
    if (!r) {
        if (errno == 0) errno = ENOMEM;
        TB_CORE_NO_MEMORY(kLocCreate);
        return -1;
    }
    r->items = new_dictionary_list();
    r->constraints = r->items ? new_dictionary_list() : nullptr;
    if (!r->constraints) {
        if (r->items) ZULDestroyList(r->items, 0);
        delete r;
        TB_CORE_CALL(kLocCreate, -1);
        return -1;
    }
    dictionary->levelWords[kObjectDictionaryLevel] = reinterpret_cast<uintptr_t>(r);
    return 0;
}

TBStatus on_destruction(VQSObject dictionary) {
    DictionaryRecord *r = dictionary_record(dictionary);
    if (!r) return 0;
    dictionary->levelWords[kObjectDictionaryLevel] = 0;
    if (r->items) ZULDestroyList(r->items, 0);
    if (r->constraints) ZULDestroyList(r->constraints, 0);
    cp_freeW(r->writeType);
    delete r;
    (void)kLocDestroy;
    return 0;
}

// Takes a reference to a counted value for a holder; false after registering.
bool add_ref(VQSObject value, int32_t location) {
    if (!value || !is_counted(value)) return true;
    TBStatus st = VQS_VQSObject_AddRef(value);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return false;
    }
    return true;
}
void drop_ref(VQSObject value) {
    if (value && is_counted(value)) VQS_VQSObject_ReleaseRef(value);
}

uint32_t keyset_of(VQSObject dictionary, int32_t location, bool *ok) {
    DictionaryRecord *r = dictionary_record(dictionary);
    ObjectLockGuard g;
    *ok = r && g.take(dictionary, false, location) == 0;
    return *ok ? r->keyset : 0;
}

// The change state of an item list: a store or removal moves the seed, a clearing the size.
struct ListState {
    uint32_t seed = 0;
    int32_t size = 0;
    bool operator==(const ListState &) const = default;
};
ListState state_of(ZULList *list) {
    ListState s;
    ZULGetChangeSeed(list, 0, &s.seed);
    ZULGetSize(list, 0, &s.size);
    return s;
}

// The items of the dictionary's constraint list for key: a new array (a reference per
// object) and its count; none when the key has no list. Waits for the key's entry with
// no dictionary lock held.
int32_t constraints_of(ZULList *constraints, const char16_t *key, VQSObject **list, int32_t *count, int32_t location) {
    *list = nullptr;
    *count = 0;
    if (!constraints) return 0;
    intptr_t value = 0;
    ZULEntryLock entry = nullptr;
    int16_t st = ZULGetByKey(constraints, 0, key, 0, &value, &entry);
    if (st == ZUL_NO_ENTRY) return 0;
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return -1;
    }
    st = VQUDGetObjectList(reinterpret_cast<VQSObject>(value), list, count);
    ZULReleaseEntryLock(constraints, 0, &entry);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return -1;
    }
    return 0;
}

} // namespace

// ---------------------------------------------------------------- the methods

int32_t VQS_ObjectDictionary_SetKeysetType(VQSObject dictionary, uint32_t keyset) {
    DictionaryRecord *r = dictionary_record(dictionary);
    if (!r) {
        TB_CORE_INVALID(loc(0));
        return -1;
    }
    ObjectLockGuard g;
    if (g.take(dictionary, true, loc(0)) != 0) return -1;
    r->keyset = keyset;
    return 0;
}

int32_t VQS_ObjectDictionary_GetKeysetType(VQSObject dictionary, uint32_t *keyset) {
    if (keyset) *keyset = static_cast<uint32_t>(-1);
    DictionaryRecord *r = dictionary_record(dictionary);
    if (!r || !keyset) {
        TB_CORE_INVALID(loc(1));
        return -1;
    }
    ObjectLockGuard g;
    if (g.take(dictionary, false, loc(1)) != 0) return -1;
    *keyset = r->keyset;
    return 0;
}

int32_t VQS_ObjectDictionary_RemoveItem(VQSObject dictionary, const char16_t *key) try {
    if (!dictionary_record(dictionary) || !key) {
        TB_CORE_INVALID(loc(2));
        return -1;
    }
    bool ok = false;
    uint32_t keyset = keyset_of(dictionary, loc(2), &ok);
    if (!ok) return -1;
    if (keyset != 2) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc(2), kMsgKeysetNoRemove, nullptr);
        return -1;
    }
    HeldLists lists;
    if (hold_lists(dictionary, lists, loc(2)) != 0) return -1;
    // The entry first (a holder on another thread is waited for with no dictionary lock
    // held), then the write lock; the entry goes when this function gives it free.
    intptr_t value = 0;
    ZULEntryLock entry = nullptr;
    int16_t st = ZULGetByKey(lists.items, 0, key, 0, &value, &entry);
    if (st == ZUL_NO_ENTRY) return 0;
    if (st != 0) {
        TB_CORE_CALL(loc(2), st);
        return -1;
    }
    {
        ObjectLockGuard g;
        if (g.take(dictionary, true, loc(2)) != 0) {
            ZULReleaseEntryLock(lists.items, 0, &entry);
            return -1;
        }
        st = ZULDestroyByKey(lists.items, 0, key, 0);
    }
    ZULReleaseEntryLock(lists.items, 0, &entry);
    if (st != 0 && st != ZUL_NO_ENTRY) {
        TB_CORE_CALL(loc(2), st);
        return -1;
    }
    return 0;
}
TB_CORE_C_BOUNDARY(loc(2), -1)

int32_t VQS_ObjectDictionary_RemoveAll(VQSObject dictionary) {
    if (!dictionary_record(dictionary)) {
        TB_CORE_INVALID(loc(3));
        return -1;
    }
    bool ok = false;
    uint32_t keyset = keyset_of(dictionary, loc(3), &ok);
    if (!ok) return -1;
    if (keyset != 2) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc(3), kMsgKeysetNoRemove, nullptr);
        return -1;
    }
    HeldLists lists;
    if (hold_lists(dictionary, lists, loc(3)) != 0) return -1;
    ObjectLockGuard g;
    if (g.take(dictionary, true, loc(3)) != 0) return -1;
    // Clearing waits for no entry: a locked item is taken out and goes with its last lock.
    int16_t st = ZULClear(lists.items, 0);
    if (st != 0) {
        TB_CORE_CALL(loc(3), st);
        return -1;
    }
    return 0;
}

int32_t VQS_ObjectDictionary_GetItem(VQSObject dictionary, const char16_t *key, VQSObject *item) {
    if (item) *item = nullptr;
    if (!dictionary_record(dictionary) || !key || !item) {
        TB_CORE_INVALID(loc(4));
        return -1;
    }
    HeldLists lists;
    if (hold_lists(dictionary, lists, loc(4)) != 0) return -1;
    intptr_t value = 0;
    ZULEntryLock entry = nullptr;
    int16_t st = ZULGetByKey(lists.items, 0, key, 0, &value, &entry);
    if (st == ZUL_NO_ENTRY) return 0;
    if (st != 0) {
        TB_CORE_CALL(loc(4), st);
        return -1;
    }
    auto *v = reinterpret_cast<VQSObject>(value);
    bool ok = add_ref(v, loc(4));
    ZULReleaseEntryLock(lists.items, 0, &entry);
    if (!ok) return -1;
    *item = v;
    return 0;
}

int32_t VQS_ObjectDictionary_SetItem(VQSObject dictionary, const char16_t *key, VQSObject item) try {
    if (!dictionary_record(dictionary) || !key) {
        TB_CORE_INVALID(loc(5));
        return -1;
    }
    bool ok = false;
    uint32_t keyset = keyset_of(dictionary, loc(5), &ok);
    if (!ok) return -1;
    if (keyset == 0) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc(5), kMsgKeysetNoSet, nullptr);
        return -1;
    }
    if (keyset == 1) {
        // Through the C function, so that a derived class's ItemExists answers.
        int32_t exists = -1;
        if (::ObjectDictionary_ItemExistsW(dictionary, key, &exists) != 0) {
            TB_CORE_CALL(loc(5), -1);
            return -1;
        }
        if (exists != 0) {
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc(5), kMsgKeysetNoCreate, nullptr);
            return -1;
        }
    }
    HeldLists lists;
    if (hold_lists(dictionary, lists, loc(5)) != 0) return -1;
    if (!add_ref(item, loc(5))) return -1;
    for (;;) {
        // The entry first: an item held by another thread is waited for here, with no
        // dictionary lock held. Under the write lock every store and removal of this
        // list is serialised, so a list unchanged since the look-up stores without waiting.
        const ListState before = state_of(lists.items);
        intptr_t old = 0;
        ZULEntryLock entry = nullptr;
        int16_t st = ZULGetByKey(lists.items, 0, key, 0, &old, &entry);
        if (st != 0 && st != ZUL_NO_ENTRY) {
            drop_ref(item);
            TB_CORE_CALL(loc(5), st);
            return -1;
        }
        ObjectLockGuard g;
        if (g.take(dictionary, true, loc(5)) != 0) {
            if (entry) ZULReleaseEntryLock(lists.items, 0, &entry);
            drop_ref(item);
            return -1;
        }
        if (!(state_of(lists.items) == before)) {
            g.release();
            if (entry) ZULReleaseEntryLock(lists.items, 0, &entry);
            continue;
        }
        // The list gives back the replaced value's reference.
        st = ZULSetByKey(lists.items, 0, key, 0, reinterpret_cast<intptr_t>(item), nullptr);
        g.release();
        if (entry) ZULReleaseEntryLock(lists.items, 0, &entry);
        if (st != 0) {
            drop_ref(item);
            TB_CORE_CALL(loc(5), st);
            return -1;
        }
        return 0;
    }
}
TB_CORE_C_BOUNDARY(loc(5), -1)

int32_t VQS_ObjectDictionary_GetItemWithLock(VQSObject dictionary, const char16_t *key, VQSObject *lock,
                                             VQSObject *item) {
    if (lock) *lock = nullptr;
    if (item) *item = nullptr;
    if (!dictionary_record(dictionary) || !key || !lock || !item) {
        TB_CORE_INVALID(loc(6));
        return -1;
    }
    HeldLists lists;
    if (hold_lists(dictionary, lists, loc(6)) != 0) return -1;
    intptr_t value = 0;
    ZULEntryLock entry = nullptr;
    int16_t st = ZULGetByKey(lists.items, 0, key, 0, &value, &entry);
    if (st == ZUL_NO_ENTRY) return 0;
    if (st != 0) {
        TB_CORE_CALL(loc(6), st);
        return -1;
    }
    auto *v = reinterpret_cast<VQSObject>(value);
    if (!add_ref(v, loc(6))) {
        ZULReleaseEntryLock(lists.items, 0, &entry);
        return -1;
    }
    VQSObject l = new_dictionary_lock(dictionary, lists.items, entry, loc(6));
    if (!l) {
        drop_ref(v);
        return -1;
    }
    *lock = l;
    *item = v;
    return 0;
}

int32_t VQS_ObjectDictionary_ItemExists(VQSObject dictionary, const char16_t *key, int32_t *exists) {
    if (exists) *exists = -1;
    if (!dictionary_record(dictionary) || !key || !exists) {
        TB_CORE_INVALID(loc(7));
        return -1;
    }
    HeldLists lists;
    if (hold_lists(dictionary, lists, loc(7)) != 0) return -1;
    intptr_t value = 0;
    ZULEntryLock entry = nullptr;
    int16_t st = ZULGetByKey(lists.items, 0, key, 0, &value, &entry);
    if (st == ZUL_NO_ENTRY) return 0;
    if (st != 0) {
        TB_CORE_CALL(loc(7), st);
        return -1;
    }
    ZULReleaseEntryLock(lists.items, 0, &entry);
    *exists = 0;
    return 0;
}

int32_t VQS_ObjectDictionary_Read(VQSObject dictionary, VQSObject pool) {
    if (!dictionary || !pool) {
        TB_CORE_INVALID(loc(8));
        return -1;
    }
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc(8), TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

int32_t VQS_ObjectDictionary_Write(VQSObject dictionary, VQSObject pool, char16_t **mimeType) {
    if (mimeType) *mimeType = nullptr;
    if (!dictionary || !pool) {
        TB_CORE_INVALID(loc(9));
        return -1;
    }
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc(9), TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

int32_t VQS_ObjectDictionary_GetForwardIterator(VQSObject dictionary, VQSObject *iterator) {
    if (iterator) *iterator = nullptr;
    if (!dictionary_record(dictionary) || !iterator) {
        TB_CORE_INVALID(loc(10));
        return -1;
    }
    HeldLists lists;
    if (hold_lists(dictionary, lists, loc(10)) != 0) return -1;
    *iterator = new_dictionary_iterator(dictionary, lists.items, false, loc(10));
    return *iterator ? 0 : -1;
}

int32_t VQS_ObjectDictionary_ReleaseLock(VQSObject dictionary, VQSObject lock) {
    if (!dictionary || !lock) {
        TB_CORE_INVALID(loc(11));
        return -1;
    }
    // No dictionary lock: the entry belongs to the list the lock was made on.
    int16_t st = release_lock_entry(lock);
    if (st != 0) {
        TB_CORE_CALL(loc(11), st);
        return -1;
    }
    return 0;
}

int32_t VQS_ObjectDictionary_GetSize(VQSObject dictionary, int32_t *size) {
    if (size) *size = 0;
    if (!dictionary_record(dictionary) || !size) {
        TB_CORE_INVALID(loc(12));
        return -1;
    }
    HeldLists lists;
    if (hold_lists(dictionary, lists, loc(12)) != 0) return -1;
    int16_t st = ZULGetSize(lists.items, 0, size);
    if (st != 0) {
        TB_CORE_CALL(loc(12), st);
        return -1;
    }
    return 0;
}

// Walks `source` forward and hands each key and value to `step`, which answers a status;
// the key and the value are given back after each step. The first failure (of the walk or
// of a step) is registered at `location` and ends the walk with -1.
template <class Step> int32_t for_each_item(VQSObject source, int32_t location, Step step) {
    VQSObject it = nullptr;
    if (::ObjectDictionary_GetForwardIterator(source, &it) != 0) {
        TB_CORE_CALL(location, -1);
        return -1;
    }
    int32_t result = 0;
    for (;;) {
        TBWChar *key = nullptr;
        VQSObject value = nullptr;
        if (::DictionaryIterator_GetNextW(it, &key, &value) != 0) {
            TB_CORE_CALL(location, -1);
            result = -1;
            break;
        }
        if (!key) break;
        int32_t st = step(key, value);
        cp_freeW(key);
        drop_ref(value);
        if (st != 0) {
            TB_CORE_CALL(location, st);
            result = -1;
            break;
        }
    }
    drop_ref(it);
    return result;
}

int32_t VQS_ObjectDictionary_Merge(VQSObject dictionary, int32_t mode, VQSObject source) {
    if (!dictionary || !source || (mode != 0 && mode != -1)) {
        TB_CORE_INVALID(loc(13));
        return -1;
    }
    return for_each_item(source, loc(13), [&](TBWChar *key, VQSObject value) {
        int32_t exists = -1;
        int32_t st = 0;
        if (mode == -1) st = ::ObjectDictionary_ItemExistsW(dictionary, key, &exists);
        if (st == 0 && (mode == 0 || exists != 0)) st = ::ObjectDictionary_SetItemW(dictionary, key, value);
        return st;
    });
}

int32_t VQS_ObjectDictionary_AttachContraint(VQSObject dictionary, const char16_t *key, VQSObject constraint) try {
    DictionaryRecord *r = dictionary_record(dictionary);
    if (!r || !key || !constraint) {
        TB_CORE_INVALID(loc(14));
        return -1;
    }
    HeldLists lists;
    if (hold_lists(dictionary, lists, loc(14)) != 0) return -1;
    std::lock_guard<std::mutex> changes(r->constraintChanges);
    intptr_t value = 0;
    ZULEntryLock entry = nullptr;
    int16_t st = ZULGetByKey(lists.constraints, 0, key, 0, &value, &entry);
    if (st == ZUL_NO_ENTRY) {
        VQSObject holder = new_typed_value();
        if (!holder) {
            TB_CORE_CALL(loc(14), -1);
            return -1;
        }
        st = VQUDSetObjectList(holder, nullptr, 0);
        if (st == 0) st = ZULSetByKey(lists.constraints, 0, key, 0, reinterpret_cast<intptr_t>(holder), &entry);
        if (st != 0) {
            drop_ref(holder);
            TB_CORE_CALL(loc(14), st);
            return -1;
        }
        value = reinterpret_cast<intptr_t>(holder);
    } else if (st != 0) {
        TB_CORE_CALL(loc(14), st);
        return -1;
    }
    auto *holder = reinterpret_cast<VQSObject>(value);
    VQSObject *list = nullptr;
    int32_t count = 0;
    st = VQUDGetObjectList(holder, &list, &count);
    if (st == 0) {
        std::vector<VQSObject> grown(list, list + count);
        grown.push_back(constraint);
        st = VQUDSetObjectList(holder, grown.data(), static_cast<int32_t>(grown.size()));
    }
    if (list) VQSObject_ReleaseRefList(list, count);
    ZULReleaseEntryLock(lists.constraints, 0, &entry);
    if (st != 0) {
        TB_CORE_CALL(loc(14), st);
        return -1;
    }
    return 0;
}
TB_CORE_C_BOUNDARY(loc(14), -1)

int32_t VQS_ObjectDictionary_DetachConstraint(VQSObject dictionary, const char16_t *key, VQSObject constraint) try {
    DictionaryRecord *r = dictionary_record(dictionary);
    if (!r || !key || !constraint) {
        TB_CORE_INVALID(loc(15));
        return -1;
    }
    HeldLists lists;
    if (hold_lists(dictionary, lists, loc(15)) != 0) return -1;
    std::lock_guard<std::mutex> changes(r->constraintChanges);
    intptr_t value = 0;
    ZULEntryLock entry = nullptr;
    int16_t st = ZULGetByKey(lists.constraints, 0, key, 0, &value, &entry);
    if (st == ZUL_NO_ENTRY) return 0;
    if (st != 0) {
        TB_CORE_CALL(loc(15), st);
        return -1;
    }
    auto *holder = reinterpret_cast<VQSObject>(value);
    VQSObject *list = nullptr;
    int32_t count = 0;
    st = VQUDGetObjectList(holder, &list, &count);
    if (st == 0) {
        std::vector<VQSObject> kept(list, list + count);
        for (size_t i = 0; i < kept.size(); ++i) {
            int32_t same = -1;
            if (VQS_VQSObject_Equals(kept[i], constraint, &same) == 0 && same == 0) {
                kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
                st = VQUDSetObjectList(holder, kept.data(), static_cast<int32_t>(kept.size()));
                break;
            }
        }
    }
    if (list) VQSObject_ReleaseRefList(list, count);
    ZULReleaseEntryLock(lists.constraints, 0, &entry);
    if (st != 0) {
        TB_CORE_CALL(loc(15), st);
        return -1;
    }
    return 0;
}
TB_CORE_C_BOUNDARY(loc(15), -1)

int32_t VQS_ObjectDictionary_GetConstraintList(VQSObject dictionary, const char16_t *key, VQSObject **constraints,
                                               int32_t *count) {
    if (constraints) *constraints = nullptr;
    if (count) *count = 0;
    if (!dictionary_record(dictionary) || !constraints || !count) {
        TB_CORE_INVALID(loc(16));
        return -1;
    }
    if (!key) return 0;
    HeldLists lists;
    if (hold_lists(dictionary, lists, loc(16)) != 0) return -1;
    return constraints_of(lists.constraints, key, constraints, count, loc(16));
}

int32_t VQS_ObjectDictionary_AddListOfConstraints(VQSObject dictionary, VQSObject source) {
    if (!dictionary_record(dictionary) || !source) {
        TB_CORE_INVALID(loc(17));
        return -1;
    }
    return for_each_item(source, loc(17), [&](TBWChar *key, VQSObject value) {
        VQSObject *list = nullptr;
        int32_t count = 0;
        int32_t st = value ? VQUDGetObjectList(value, &list, &count) : 0;
        // Attaching one by one creates the key's list when it has none, and appends to it
        // otherwise, in the source's order.
        for (int32_t i = 0; st == 0 && i < count; ++i) st = ::ObjectDictionary_AttachContraintW(dictionary, key, list[i]);
        if (list) VQSObject_ReleaseRefList(list, count);
        return st;
    });
}

int32_t VQS_ObjectDictionary_VerifyConstraints(VQSObject dictionary, const char16_t *key, int32_t mode,
                                               char16_t **message, int32_t *violated) {
    // The message's address may be null: the caller then asks only whether the item is valid.
    if (!dictionary_record(dictionary) || !key || !violated || (mode != 0 && mode != -1)) {
        TB_CORE_INVALID(loc(18));
        return -1;
    }
    if (message) *message = nullptr;
    *violated = 0;
    VQSObject *list = nullptr;
    int32_t count = 0;
    {
        HeldLists lists;
        if (hold_lists(dictionary, lists, loc(18)) != 0) return -1;
        if (constraints_of(lists.constraints, key, &list, &count, loc(18)) != 0) return -1;
    }
    if (!list) return 0;
    VQSObject value = nullptr;
    if (::ObjectDictionary_GetItemW(dictionary, key, &value) != 0) {
        VQSObject_ReleaseRefList(list, count);
        TB_CORE_CALL(loc(18), -1);
        return -1;
    }
    int32_t result = 0;
    TBWChar *text = nullptr;
    int32_t satisfied = 0;
    for (int32_t i = 0; i < count; ++i) {
        text = nullptr;
        satisfied = 0;
        if (::DictionaryConstraint_VerifyConstraintW(list[i], dictionary, key, value, mode, &text, &satisfied) != 0) {
            cp_freeW(text);
            text = nullptr;
            TB_CORE_CALL(loc(18), -1);
            result = -1;
            break;
        }
        if (satisfied != 0) break;
        cp_freeW(text);
        text = nullptr;
    }
    drop_ref(value);
    VQSObject_ReleaseRefList(list, count);
    if (result == 0 && satisfied != 0) {
        *violated = -1;
        if (message) *message = text;
        else cp_freeW(text);
    } else {
        cp_freeW(text);
    }
    return result;
}

int32_t VQS_ObjectDictionary_VerifyAllConstraints(VQSObject dictionary, int32_t mode, char16_t **message,
                                                  int32_t *violated) try {
    if (!dictionary_record(dictionary) || !violated || (mode != 0 && mode != -1)) {
        TB_CORE_INVALID(loc(19));
        return -1;
    }
    // Without any constraint key the dictionary is valid: flag 0, no message.
    if (message) *message = nullptr;
    *violated = 0;
    std::vector<std::u16string> keys;
    {
        HeldLists lists;
        if (hold_lists(dictionary, lists, loc(19)) != 0) return -1;
        bool stepFailed = false;
        int16_t st = ZULForEach(lists.constraints, ZULWalk::Forward, &stepFailed,
                                [&](const TBWChar *key, intptr_t, intptr_t) -> int16_t {
                                    keys.emplace_back(key ? key : u"");
                                    return 0;
                                });
        if (st != 0) {
            TB_CORE_CALL(loc(19), st);
            return -1;
        }
    }
    for (const std::u16string &key : keys) {
        if (::ObjectDictionary_VerifyConstraintsW(dictionary, key.c_str(), mode, message, violated) != 0) {
            TB_CORE_CALL(loc(19), -1);
            return -1;
        }
        if (*violated != 0) break;
    }
    return 0;
}
TB_CORE_C_BOUNDARY(loc(19), -1)

int32_t VQS_ObjectDictionary_SetWriteMIMEType(VQSObject dictionary, const char16_t *mimeType) {
    DictionaryRecord *r = dictionary_record(dictionary);
    if (!r) {
        TB_CORE_INVALID(loc(20));
        return -1;
    }
    char16_t *copy = nullptr;
    if (mimeType && !(copy = cp_strdupW(mimeType))) {
        TB_CORE_NO_MEMORY(loc(20));
        return -1;
    }
    ObjectLockGuard g;
    if (g.take(dictionary, true, loc(20)) != 0) {
        cp_freeW(copy);
        return -1;
    }
    cp_freeW(r->writeType);
    r->writeType = copy;
    return 0;
}

int32_t VQS_ObjectDictionary_GetWriteMIMEType(VQSObject dictionary, char16_t **mimeType) {
    if (mimeType) *mimeType = nullptr;
    DictionaryRecord *r = dictionary_record(dictionary);
    if (!r || !mimeType) {
        TB_CORE_INVALID(loc(21));
        return -1;
    }
    ObjectLockGuard g;
    if (g.take(dictionary, false, loc(21)) != 0) return -1;
    if (r->writeType && !(*mimeType = cp_strdupW(r->writeType))) {
        TB_CORE_NO_MEMORY(loc(21));
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- string dictionary

namespace {
constexpr int32_t sloc(int32_t slot) { return impl_location(kStringBase, slot); }
} // namespace

int32_t VQS_StringDictionary_GetStringItem(VQSObject dictionary, const char16_t *key, char16_t **value) {
    if (value) *value = nullptr;
    if (!dictionary || !key || !value) {
        TB_CORE_INVALID(sloc(0));
        return -1;
    }
    VQSObject item = nullptr;
    if (::ObjectDictionary_GetItemW(dictionary, key, &item) != 0) {
        TB_CORE_CALL(sloc(0), -1);
        return -1;
    }
    if (!item) return 0;
    bool ok = string_of_value(item, value, sloc(0));
    drop_ref(item);
    return ok ? 0 : -1;
}

int32_t VQS_StringDictionary_SetStringItem(VQSObject dictionary, const char16_t *key, const char16_t *value) {
    if (!dictionary || !key) {
        TB_CORE_INVALID(sloc(1));
        return -1;
    }
    VQSObject item = new_typed_value();
    if (!item) {
        TB_CORE_CALL(sloc(1), 0);
        return -1;
    }
    int32_t st = VQUDSetString(item, value); // none is a string item without text
    if (st == 0) st = ::ObjectDictionary_SetItemW(dictionary, key, item);
    drop_ref(item);
    if (st != 0) {
        TB_CORE_CALL(sloc(1), st);
        return -1;
    }
    return 0;
}

int32_t VQS_StringDictionary_GetForwardStringIterator(VQSObject dictionary, VQSObject *iterator) {
    if (iterator) *iterator = nullptr;
    if (!dictionary_record(dictionary) || !iterator) {
        TB_CORE_INVALID(sloc(2));
        return -1;
    }
    HeldLists lists;
    if (hold_lists(dictionary, lists, sloc(2)) != 0) return -1;
    *iterator = new_dictionary_iterator(dictionary, lists.items, true, sloc(2));
    return *iterator ? 0 : -1;
}

int32_t VQS_StringDictionary_ConvertToStringList(VQSObject dictionary, char16_t ***keys, int32_t *keyCount,
                                                 char16_t ***values, int32_t *valueCount) try {
    if (keys) *keys = nullptr;
    if (values) *values = nullptr;
    if (keyCount) *keyCount = 0;
    if (valueCount) *valueCount = 0;
    if (!dictionary) {
        TB_CORE_INVALID(sloc(3));
        return -1;
    }
    VQSObject it = nullptr;
    if (::StringDictionary_GetForwardStringIterator(dictionary, &it) != 0) {
        TB_CORE_CALL(sloc(3), -1);
        return -1;
    }
    std::vector<char16_t *> k, v;
    auto free_all = [&] {
        for (char16_t *s : k) cp_freeW(s);
        for (char16_t *s : v) cp_freeW(s);
    };
    int32_t result = 0;
    for (;;) {
        TBWChar *key = nullptr, *value = nullptr;
        if (::StringDictionaryIterator_GetNextStringW(it, &key, &value) != 0) {
            TB_CORE_CALL(sloc(3), -1);
            result = -1;
            break;
        }
        if (!key) break;
        try {
            k.push_back(key);
            key = nullptr;
            v.push_back(value);
        } catch (const std::bad_alloc &) {
            cp_freeW(key);
            cp_freeW(value);
            TB_CORE_NO_MEMORY(sloc(3));
            result = -1;
            break;
        }
    }
    drop_ref(it);
    if (result != 0) {
        free_all();
        return -1;
    }
    const auto n = static_cast<int32_t>(k.size());
    auto to_array = [&](std::vector<char16_t *> &from, char16_t ***out) -> bool {
        if (!out || n == 0) return true;
        auto **a = reinterpret_cast<char16_t **>(cp_mallocA(static_cast<int32_t>(sizeof(char16_t *)) * n));
        if (!a) return false;
        for (int32_t i = 0; i < n; ++i) a[i] = from[static_cast<size_t>(i)];
        from.clear();
        *out = a;
        return true;
    };
    if (!to_array(k, keys) || !to_array(v, values)) {
        if (keys && *keys) {
            cp_freelistW(keys, n);
            *keys = nullptr;
        }
        free_all();
        TB_CORE_NO_MEMORY(sloc(3));
        return -1;
    }
    free_all(); // what nobody asked for
    if (keyCount) *keyCount = n;
    if (valueCount) *valueCount = n;
    return 0;
}
TB_CORE_C_BOUNDARY(sloc(3), -1)

// ---------------------------------------------------------------- constraints

namespace {
constexpr int32_t cloc(int32_t slot) { return impl_location(kConstraintBase, slot); }
} // namespace

int32_t VQS_DictionaryConstraint_VerifyConstraint(VQSObject constraint, VQSObject, const char16_t *, VQSObject,
                                                  int32_t, char16_t **message, int32_t *violated) {
    if (message) *message = nullptr;
    if (!constraint || !violated) {
        TB_CORE_INVALID(cloc(0));
        return -1;
    }
    *violated = -1;
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, cloc(0), TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

int32_t VQS_DictionaryConstraint_Read(VQSObject constraint, VQSObject) {
    if (!constraint) {
        TB_CORE_INVALID(cloc(1));
        return -1;
    }
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, cloc(1), TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

int32_t VQS_DictionaryConstraint_Write(VQSObject constraint, VQSObject) {
    if (!constraint) {
        TB_CORE_INVALID(cloc(2));
        return -1;
    }
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, cloc(2), TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

int32_t VQS_ConstraintDictionary_Read(VQSObject dictionary, VQSObject pool) {
    if (!dictionary || !pool) {
        TB_CORE_INVALID(2220);
        return -1;
    }
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, 2220, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

int32_t VQS_ConstraintDictionary_Write(VQSObject dictionary, VQSObject pool, char16_t **mimeType) {
    if (mimeType) *mimeType = nullptr;
    if (!dictionary || !pool) {
        TB_CORE_INVALID(2221);
        return -1;
    }
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, 2221, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

// ---------------------------------------------------------------- registration

TBStatus register_object_dictionary_classes() {
    ObjectDictionary_EPV own{};
    ObjectDictionary_InitTable(as_epv(own), ObjectDictionary_VERSION);
    using O = ObjectDictionary_EPV;
#define TB_OD(m) own.m = wide_slot<decltype(O::m)>(&VQS_ObjectDictionary_##m)
    TB_OD(SetKeysetType);
    TB_OD(GetKeysetType);
    TB_OD(RemoveItem);
    TB_OD(RemoveAll);
    TB_OD(GetItem);
    TB_OD(SetItem);
    TB_OD(GetItemWithLock);
    TB_OD(ItemExists);
    TB_OD(Read);
    TB_OD(Write);
    TB_OD(GetForwardIterator);
    TB_OD(ReleaseLock);
    TB_OD(GetSize);
    TB_OD(Merge);
    TB_OD(AttachContraint);
    TB_OD(DetachConstraint);
    TB_OD(GetConstraintList);
    TB_OD(AddListOfConstraints);
    TB_OD(VerifyConstraints);
    TB_OD(VerifyAllConstraints);
    TB_OD(SetWriteMIMEType);
    TB_OD(GetWriteMIMEType);
#undef TB_OD
    TBStatus st = register_generated_class(kObjectDictionaryClass, ObjectDictionary_VERSION,
                                           ObjectDictionary_MIN_VERSION, kRootClassName, kRootVersion,
                                           VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED, {nullptr, as_epv(own)},
                                           ObjectDictionary_MethodNames,
                                           static_cast<int32_t>(std::size(ObjectDictionary_MethodNames)));
    if (st == 0) st = VQSObject_RegisterClassStartupListener(kObjectDictionaryClass, kObjectDictionaryVersion, &on_creation, 0);
    if (st == 0) st = VQSObject_RegisterClassDeleteListener(kObjectDictionaryClass, kObjectDictionaryVersion, &on_destruction, 0);
    if (st != 0) {
        TB_CORE_CALL(kBase + 1, st);
        return st;
    }

    StringDictionary_EPV sd{};
    StringDictionary_InitTable(as_epv(sd), StringDictionary_VERSION);
    using S = StringDictionary_EPV;
    sd.GetStringItem = wide_slot<decltype(S::GetStringItem)>(&VQS_StringDictionary_GetStringItem);
    sd.SetStringItem = wide_slot<decltype(S::SetStringItem)>(&VQS_StringDictionary_SetStringItem);
    sd.GetForwardStringIterator = &VQS_StringDictionary_GetForwardStringIterator;
    sd.ConvertToStringList = wide_slot<decltype(S::ConvertToStringList)>(&VQS_StringDictionary_ConvertToStringList);
    st = register_generated_class(kStringDictionaryClass, StringDictionary_VERSION, StringDictionary_MIN_VERSION,
                                  kObjectDictionaryClass, kObjectDictionaryVersion,
                                  VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED, {nullptr, nullptr, as_epv(sd)},
                                  StringDictionary_MethodNames,
                                  static_cast<int32_t>(std::size(StringDictionary_MethodNames)));
    if (st != 0) {
        TB_CORE_CALL(kStringBase + 1, st);
        return st;
    }

    // The constraint dictionary: an object dictionary whose Read and Write report 144.
    ObjectDictionary_EPV cd{};
    ObjectDictionary_InitTable(as_epv(cd), ObjectDictionary_VERSION);
    cd.Read = &VQS_ConstraintDictionary_Read;
    cd.Write = wide_slot<decltype(O::Write)>(&VQS_ConstraintDictionary_Write);
    TableBuffer none(0, kObjectDictionaryVersion);
    st = register_class_tables(kConstraintDictionaryClass, kObjectDictionaryVersion, kDictionaryVersion1,
                               kObjectDictionaryClass, kObjectDictionaryVersion, VQS_CLASS_COUNTED,
                               {nullptr, as_epv(cd), none.epv()}, nullptr, 0);
    if (st != 0) {
        TB_CORE_CALL(2219, st);
        return st;
    }

    DictionaryConstraint_EPV dc{};
    DictionaryConstraint_InitTable(as_epv(dc), DictionaryConstraint_VERSION);
    using C = DictionaryConstraint_EPV;
    dc.VerifyConstraint = wide_slot<decltype(C::VerifyConstraint)>(&VQS_DictionaryConstraint_VerifyConstraint);
    dc.Read = &VQS_DictionaryConstraint_Read;
    dc.Write = &VQS_DictionaryConstraint_Write;
    st = register_generated_class(kDictionaryConstraintClass, DictionaryConstraint_VERSION,
                                  DictionaryConstraint_MIN_VERSION, kRootClassName, kRootVersion,
                                  VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED, {nullptr, as_epv(dc)},
                                  DictionaryConstraint_MethodNames,
                                  static_cast<int32_t>(std::size(DictionaryConstraint_MethodNames)));
    if (st != 0) {
        TB_CORE_CALL(kConstraintBase + 1, st);
        return st;
    }
    return 0;
}

// The implementations have the generated slots' exact prototypes.
static_assert(std::is_same_v<ObjectDictionary_GetItem_SlotW, decltype(&VQS_ObjectDictionary_GetItem)>);
static_assert(std::is_same_v<ObjectDictionary_SetItem_SlotW, decltype(&VQS_ObjectDictionary_SetItem)>);
static_assert(std::is_same_v<ObjectDictionary_VerifyConstraints_SlotW, decltype(&VQS_ObjectDictionary_VerifyConstraints)>);
static_assert(std::is_same_v<ObjectDictionary_Write_SlotW, decltype(&VQS_ObjectDictionary_Write)>);
static_assert(std::is_same_v<ObjectDictionary_GetConstraintList_SlotW, decltype(&VQS_ObjectDictionary_GetConstraintList)>);
static_assert(std::is_same_v<StringDictionary_ConvertToStringList_SlotW, decltype(&VQS_StringDictionary_ConvertToStringList)>);
static_assert(std::is_same_v<DictionaryConstraint_VerifyConstraint_SlotW, decltype(&VQS_DictionaryConstraint_VerifyConstraint)>);
static_assert(same_name(kObjectDictionaryClass, ObjectDictionary_CLASS_NAME) &&
              kObjectDictionaryVersion == ObjectDictionary_VERSION && kObjectDictionaryLevel == ObjectDictionary_LEVEL &&
              kStringDictionaryLevel == StringDictionary_LEVEL);

} // namespace tb::core
