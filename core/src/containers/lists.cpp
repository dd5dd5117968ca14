// Lists and hash lists: creation and destruction, options, keyed and positional
// operations, entry locks, cursors, sorted order and the order lock. The records and the
// helpers these operations share are in list_records.cpp, the standard callbacks in
// list_callbacks.cpp.
//
// Locking: with the list lock on, every operation holds the list's recursive ZUMutex for
// its whole run. With entry locks on, each entry has its own ZUMutex that a caller may
// keep after the operation returns (the entry's address is the token). A thread that has
// to wait for an entry lets go of the list mutex and takes both together, so the rest of
// the list stays usable. Destroyed entries that are still locked stay "pending" until
// their last locker lets go; destroyed records are parked for reuse.
//
// The registry of global lists maps positive list ids to lists. It is a hash list
// without locks of its own, so every access to it runs under one process-wide mutex:
// even its lookups reorder it.
#define TB_SOURCE "src/zelkutil/zelklist"

#include "containers/lists.h"

#include <cerrno>
#include <new>
#include <utility>
#include <vector>

#include "containers/lists_internal.h"
#include "core_report.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "mutex/recursive_mutex.h"

namespace tb::core {

using namespace zul;

// ================================================================ creation

ZULList *ZULCreate(int32_t listId, ZULFreeFunc freeFunc) {
    ZULList *l = create_list(kKindSequential, listId, kLocCreate);
    if (l != nullptr) l->free_a = freeFunc;
    return l;
}

ZULList *ZULCreateW(int32_t listId, ZULFreeFuncW freeFunc) {
    ZULList *l = create_list(kKindSequential, listId, kLocCreate);
    if (l != nullptr) l->free_w = freeFunc;
    return l;
}

ZULList *ZULCreateHash(int32_t listId, ZULFreeFunc freeFunc, ZULHashFunc hashFunc) {
    if (hashFunc == nullptr) {
        invalid(kLocCreateHash);
        return nullptr;
    }
    ZULList *l = create_list(kKindHash, listId, kLocCreateHash);
    if (l != nullptr) {
        l->free_a = freeFunc;
        l->hash_a = hashFunc;
    }
    return l;
}

ZULList *ZULCreateHashW(int32_t listId, ZULFreeFuncW freeFunc, ZULHashFuncW hashFunc) {
    if (hashFunc == nullptr) {
        invalid(kLocCreateHash);
        return nullptr;
    }
    ZULList *l = create_list(kKindHash, listId, kLocCreateHash);
    if (l != nullptr) {
        l->free_w = freeFunc;
        l->hash_w = hashFunc;
    }
    return l;
}

// ================================================================ whole-list operations

int16_t ZULDestroyList(ZULList *list, int32_t listId) {
    if (list == nullptr && listId == 0) return ZUL_OK;
    LockedList l;
    int16_t st = l.open(list, listId, kLocDestroyList);
    if (st != ZUL_OK) return st;
    if (!l->alive) return ZUL_OK;
    l->alive = false;
    if (l->entry_locks && l->list_lock && (l->locks_in_use > 0 || l->refs > 1)) return ZUL_OK;
    return destroy_entry(l.get(), nullptr, false, &l.gone);
}

int16_t ZULAddRef(ZULList *list, int32_t listId) {
    LockedList l;
    int16_t st = l.open(list, listId, kLocAddRef);
    if (st != ZUL_OK) return st;
    ++l->refs;
    return ZUL_OK;
}

int16_t ZULReleaseRef(ZULList *list, int32_t listId) {
    LockedList l;
    int16_t st = l.open(list, listId, kLocReleaseRef);
    if (st != ZUL_OK) return st;
    // A list whose destruction was requested goes as soon as the references that held
    // it back are given up, not only when the count drops below one.
    if (--l->refs < 1 || !l->alive) {
        l->alive = false;
        return destroy_entry(l.get(), nullptr, false, &l.gone);
    }
    return ZUL_OK;
}

namespace {

enum class Option { Autosort, Threadsafe, Unique, UniqueError, Unknown };

Option option_of(const TBWChar *name) {
    if (cp_strcmpW(name, u"autosort") == 0) return Option::Autosort;
    if (cp_strcmpW(name, u"threadsafe") == 0) return Option::Threadsafe;
    if (cp_strcmpW(name, u"uniquevalue") == 0) return Option::Unique;
    if (cp_strcmpW(name, u"uniquevalueerror") == 0) return Option::UniqueError;
    return Option::Unknown;
}

void report_option(int32_t msg, const TBWChar *name, int32_t loc) {
    char *narrow = nullptr;
    if (cp_convertWToA(name, &narrow) != 0) narrow = nullptr;
    report(8, 0, loc, msg, narrow);
    cp_freeA(narrow);
}

// Switches entry locks and the list lock to the wanted state (list lock held when on).
// *gone when completing pending entries destroyed the list.
int16_t set_threadsafe(ZULList *l, int32_t value, bool *gone) {
    *gone = false;
    const bool want_list = value == 1 || value == 2;
    const bool want_entries = value == 1;
    const bool want_reordering = value != 3;
    std::vector<ZULEntry *> all;  // live, parked and pending records
    try {
        if (l->kind == kKindHash) {
            for (ZULEntry *e = l->head; e; e = e->next) all.push_back(e);
        } else {
            for (int32_t i = 0; i < l->count; ++i) all.push_back(l->items[i]);
        }
        for (ZULEntry *e = l->parked; e; e = e->next) all.push_back(e);
        for (ZULEntry *e = l->pending; e; e = e->next) all.push_back(e);
    } catch (const std::bad_alloc &) {
        no_memory(kLocSetOption);
        return ZUL_FAILED;
    }
    if (l->entry_locks && !want_entries) {
        for (ZULEntry *e : all) {
            if (e->mutex != nullptr) ZURemoveMutex(&e->mutex);
            e->lockers = 0;
        }
        l->entry_locks = false;
        l->locks_in_use = 0;
        while (l->pending != nullptr) {
            ZULEntry *e = l->pending;
            destroy_entry(l, e, e->state == kStatePendingKeep, gone);
            if (*gone) return ZUL_OK;
        }
    } else if (!l->entry_locks && want_entries) {
        for (ZULEntry *e : all) {
            if (e->mutex != nullptr) continue;
            int16_t st = ZUCreateMutex(&e->mutex);
            if (st != ZU_OK) {
                call_failed(kLocSetOption, st);
                return st;
            }
        }
        l->entry_locks = true;
    }
    if (l->list_lock && !want_list) {
        ZUReleaseMutex(l->mutex);
        ZURemoveMutex(&l->mutex);
        l->list_lock = false;
    } else if (!l->list_lock && want_list) {
        int16_t st = ZUCreateMutex(&l->mutex);
        if (st == ZU_OK) st = ZUWaitForMutex(l->mutex, ZU_TIMEOUT_DEFAULT);
        if (st != ZU_OK) {
            call_failed(kLocSetOption, st);
            return st;
        }
        l->list_lock = true;
    }
    if (l->reordering && !want_reordering) l->cursors.clear();
    l->reordering = want_reordering;
    return ZUL_OK;
}

} // namespace

int16_t ZULSetOption(ZULList *list, int32_t listId, const TBWChar *optionName, int32_t value) {
    if (optionName == nullptr) {
        invalid(kLocSetOption);
        return ZUL_FAILED;
    }
    LockedList l;
    int16_t st = l.open(list, listId, kLocSetOption);
    if (st != ZUL_OK) return st;
    const Option opt = option_of(optionName);
    auto fail = [&](int32_t msg) {
        report_option(msg, optionName, kLocSetOption);
        return ZUL_FAILED;
    };
    switch (opt) {
    case Option::Unknown:
        return fail(ZUL_MSG_UNKNOWN_OPTION);
    case Option::Threadsafe: {
        if (value < 0 || value > 3) return fail(ZUL_MSG_BAD_OPTION_VALUE);
        // A switch of the list lock to off gives up the lock taken here, a switch to on
        // takes the one that the release at the end balances.
        return set_threadsafe(l.get(), value, &l.gone);
    }
    default:
        break;
    }
    if (value != 0 && value != 1) return fail(ZUL_MSG_BAD_OPTION_VALUE);
    if ((opt == Option::Unique || opt == Option::UniqueError) && l->kind != kKindSequential) {
        report(8, 0, kLocSetOption, ZUL_MSG_SEQUENTIAL_ONLY);
        return ZUL_FAILED;
    }
    if (opt == Option::Autosort) {
        const bool was = l->autosort;
        l->autosort = value == 1;
        if (!was && l->autosort) {
            l->sorted = false;
            // Sorted under the lock this operation holds (the list mutex is recursive),
            // so that no other thread sees the option on and the order unsorted.
            return ZULSort(l.get(), 0);
        }
    } else if (opt == Option::Unique) {
        l->uniquevalue = value == 1;
    } else {
        l->uniquevalueerror = value == 1;
    }
    return ZUL_OK;
}

int16_t ZULGetOption(ZULList *list, int32_t listId, const TBWChar *optionName, int32_t *value) {
    if (optionName == nullptr || value == nullptr) {
        invalid(kLocGetOption);
        return ZUL_FAILED;
    }
    LockedList l;
    int16_t st = l.open(list, listId, kLocGetOption);
    if (st != ZUL_OK) return st;
    const Option opt = option_of(optionName);
    if (opt == Option::Unknown) {
        report_option(ZUL_MSG_UNKNOWN_OPTION, optionName, kLocGetOption);
        return ZUL_FAILED;
    }
    if ((opt == Option::Unique || opt == Option::UniqueError) && l->kind != kKindSequential) {
        report(8, 0, kLocGetOption, ZUL_MSG_SEQUENTIAL_ONLY);
        return ZUL_FAILED;
    }
    switch (opt) {
    case Option::Autosort: *value = l->autosort ? 1 : 0; break;
    case Option::Unique: *value = l->uniquevalue ? 1 : 0; break;
    case Option::UniqueError: *value = l->uniquevalueerror ? 1 : 0; break;
    default:
        if (l->list_lock && l->entry_locks) *value = 1;
        else if (l->list_lock) *value = 2;
        else if (!l->reordering) *value = 3;
        else *value = 0;
    }
    return ZUL_OK;
}

namespace {

template <typename Fn>
int16_t set_compare(ZULList *list, int32_t listId, Fn apply) {
    LockedList l;
    int16_t st = l.open(list, listId, kLocSetCompare);
    if (st != ZUL_OK) return st;
    apply(l.get());
    return ZUL_OK;
}

} // namespace

int16_t ZULSetCompareFunction(ZULList *list, int32_t listId, ZULCompareFunc compareFunc) {
    return set_compare(list, listId, [&](ZULList *l) {
        l->compare_a = compareFunc;
        l->compare_w = nullptr;
    });
}

int16_t ZULSetCompareFunctionW(ZULList *list, int32_t listId, ZULCompareFuncW compareFunc) {
    return set_compare(list, listId, [&](ZULList *l) {
        l->compare_w = compareFunc;
        l->compare_a = nullptr;
    });
}

int16_t ZULGetCompareFunction(ZULList *list, int32_t listId, ZULCompareFuncW *compareFunc) {
    if (compareFunc == nullptr) {
        invalid(kLocGetCompare);
        return ZUL_FAILED;
    }
    *compareFunc = nullptr;
    LockedList l;
    int16_t st = l.open(list, listId, kLocGetCompare);
    if (st != ZUL_OK) return st;
    *compareFunc = l->compare_w != nullptr ? l->compare_w
                                           : reinterpret_cast<ZULCompareFuncW>(l->compare_a);
    return ZUL_OK;
}

int16_t ZULGetSize(ZULList *list, int32_t listId, int32_t *size) {
    if (size == nullptr) {
        invalid(kLocGetSize);
        return ZUL_FAILED;
    }
    *size = 0;
    LockedList l;
    int16_t st = l.open(list, listId, kLocGetSize);
    if (st == ZUL_NO_GLOBAL_LIST) report(8, 0, kLocGetSize, ZUL_NO_GLOBAL_LIST);
    if (st != ZUL_OK) return st;
    *size = l->count;
    return ZUL_OK;
}

int16_t ZULGetChangeSeed(ZULList *list, int32_t listId, uint32_t *seed) {
    if (seed == nullptr) {
        invalid(kLocGetChangeSeed);
        return ZUL_FAILED;
    }
    LockedList l;
    int16_t st = l.open(list, listId, kLocGetChangeSeed);
    if (st != ZUL_OK) return st;
    *seed = l->seed;
    return ZUL_OK;
}

int16_t ZULLockList(ZULList *list, int32_t listId) {
    LockedList l;
    int16_t st = l.resolve(list, listId, kLocLockList);
    if (st != ZUL_OK) return st;
    if (!l->list_lock) {
        report(8, 0, kLocLockList, ZUL_MSG_NOT_THREAD_SAFE);
        return ZUL_FAILED;
    }
    if ((st = l.lock(kLocLockList)) == ZUL_OK) l.keep_locked();
    return st;
}

int16_t ZULUnlockList(ZULList *list, int32_t listId) {
    LockedList l;
    int16_t st = l.resolve(list, listId, kLocUnlockList);
    if (st != ZUL_OK) return st;
    if (!l->list_lock) {
        report(8, 0, kLocUnlockList, ZUL_MSG_NOT_THREAD_SAFE);
        return ZUL_FAILED;
    }
    st = ZUReleaseMutex(l->mutex);
    if (st != ZU_OK) call_failed(kLocUnlockList, st);
    return st;
}

int16_t ZULClear(ZULList *list, int32_t listId) {
    LockedList l;
    int16_t st = l.open(list, listId, kLocClear);
    if (st != ZUL_OK) return st;
    if (l->kind == kKindSequential) {
        ++l->order_lock;
        for (int32_t i = 0; i < l->count; ++i) {
            if (l->items[i]->state == kStateLive) l->items[i]->state = kStatePendingFree;
        }
        st = unlock_order(l.get(), &l.gone);
        if (l.gone) return ZUL_OK;
    } else {
        while (l->head != nullptr) {
            ZULEntry *e = l->head;
            unlink_hash_entry(l.get(), e, kStatePendingFree);
            finish_pending(l.get(), e, &l.gone);
            if (l.gone) return ZUL_OK;
        }
    }
    return st;
}

int16_t ZULAppendList(ZULList *destList, int32_t destId, ZULList *srcList, int32_t srcId) {
    LockedList dest, src;
    int16_t st = dest.resolve(destList, destId, kLocAppendList);
    if (st != ZUL_OK) return st;
    if ((st = src.resolve(srcList, srcId, kLocAppendList)) != ZUL_OK) return st;
    ZULList *d = dest.get();
    ZULList *s = src.get();
    if (d == s) {
        invalid(kLocAppendList);
        return ZUL_FAILED;
    }
    if ((st = LockedList::lock_pair(src, dest, kLocAppendList)) != ZUL_OK) return st;
    if (s->entry_locks && s->locks_in_use > 0) {
        report(8, 0, kLocAppendList, ZUL_MSG_ENTRIES_LOCKED);
        return ZUL_FAILED;
    }
    if (s->kind != d->kind) {
        report(8, 0, kLocAppendList,
               s->kind == kKindSequential ? ZUL_MSG_SEQUENTIAL_ONLY : ZUL_MSG_HASH_ONLY);
        return ZUL_FAILED;
    }
    int16_t status = ZUL_OK;
    if (s->kind == kKindSequential) {
        // Moved entries leave the source; what is left (not live, or not reached after a
        // failure) is kept in order at the front of its array.
        int32_t i = 0;
        int32_t kept = 0;
        for (; i < s->count; ++i) {
            ZULEntry *e = s->items[i];
            if (e->state != kStateLive) {
                s->items[kept++] = e;
                continue;
            }
            ZULEntry *dup = nullptr;
            if (d->uniquevalue) {
                status = find_duplicate(d, e->value, &dup);
                if (status != ZUL_OK) break;
                if (dup != nullptr && d->uniquevalueerror) {
                    report(8, 0, kLocAppendList, ZUL_MSG_DUPLICATE_VALUE);
                    status = ZUL_FAILED;
                    break;
                }
            }
            if (dup != nullptr) {
                call_free(s, nullptr, 0, e->value);
            } else {
                ZULEntry *n = take_record(d);
                if (n == nullptr) {
                    status = ZUL_FAILED;
                    break;
                }
                n->value = e->value;
                if ((status = insert_entry(d, n)) != ZUL_OK) {
                    unuse_record(d, n);
                    break;
                }
            }
            freq_unlink(s, e);
            e->value = 0;
            park(s, e);
        }
        for (; i < s->count; ++i) s->items[kept++] = s->items[i];
        for (int32_t k = kept; k < s->count; ++k) s->items[k] = nullptr;
        s->count = kept;
    } else {
        while (s->head != nullptr) {
            ZULEntry *e = s->head;
            ZULEntry *existing = find(d, e->key, e->number);
            if (existing != nullptr) {
                // The destination keeps one entry per key: the moved value replaces its.
                call_free(d, existing->key, existing->number, existing->value);
                existing->value = e->value;
            } else {
                ZULEntry *n = take_record(d);
                if (n == nullptr) {
                    status = ZUL_FAILED;
                    break;
                }
                if (e->key != nullptr && (n->key = cp_strdupW(e->key)) == nullptr) {
                    no_memory(kLocAppendList);
                    unuse_record(d, n);
                    status = ZUL_FAILED;
                    break;
                }
                n->number = e->number;
                n->value = e->value;
                try {
                    index_add(d, n);
                } catch (const std::bad_alloc &) {
                    no_memory(kLocAppendList);
                    unuse_record(d, n);
                    status = ZUL_FAILED;
                    break;
                }
                if ((status = insert_entry(d, n)) != ZUL_OK) {
                    index_remove(d, n);
                    unuse_record(d, n);
                    break;
                }
            }
            move_cursors_off(s, e);
            chain_unlink(s, e);
            --s->count;
            freq_unlink(s, e);
            index_remove(s, e);
            cp_freeW(e->key);
            e->key = nullptr;
            e->value = 0;
            park(s, e);
        }
    }
    destroy_entry(s, nullptr, false, &src.gone);
    if (!src.gone) ++s->seed;
    ++d->seed;
    return status;
}

// ================================================================ keyed operations

int16_t ZULSetByKey(ZULList *list, int32_t listId, const TBWChar *keyString, intptr_t keyNumber,
                    intptr_t value, ZULEntryLock *entryLock) {
    if ((list == nullptr && listId <= 0) || !valid_key(keyString, keyNumber)) {
        invalid(kLocSetByKey);
        return ZUL_FAILED;
    }
    for (;;) {
        if (entryLock) *entryLock = nullptr;
        LockedList l;
        int16_t st = l.open(list, listId, kLocSetByKey, kKindHash);
        if (st != ZUL_OK) return st;
        if (entry_lock_rule(l.get(), entryLock, false, kLocSetByKey) != ZUL_OK) return ZUL_FAILED;
        ZULEntry *e = find(l.get(), keyString, keyNumber);
        if (e != nullptr) {
            if (l->entry_locks) {
                st = lock_entry(l.get(), e);
                if (st == ZUL_NO_ENTRY) continue;
                if (st == ZUL_NO_GLOBAL_LIST) {
                    l.gone = true;
                    return st;
                }
                if (st != ZUL_OK) {
                    call_failed(kLocSetByKey, st);
                    return st;
                }
            }
            call_free(l.get(), e->key, e->number, e->value);
            e->value = value;
            if (l->autosort) {
                const int32_t others = l->locks_in_use - (l->entry_locks ? 1 : 0);
                if (!l->entry_locks || others == 0) resort_entry(l.get(), e);
                else l->sorted = false;
            }
            if (l->entry_locks && entryLock == nullptr) unlock_entry(l.get(), e);
        } else {
            e = take_record(l.get());
            if (e == nullptr) return ZUL_FAILED;
            if (keyString != nullptr && (e->key = cp_strdupW(keyString)) == nullptr) {
                no_memory(kLocSetByKey);
                unuse_record(l.get(), e);
                return ZUL_FAILED;
            }
            e->number = keyNumber;
            e->value = value;
            try {
                index_add(l.get(), e);
            } catch (const std::bad_alloc &) {
                no_memory(kLocSetByKey);
                unuse_record(l.get(), e);
                return ZUL_FAILED;
            }
            if ((st = insert_entry(l.get(), e)) != ZUL_OK) {
                index_remove(l.get(), e);
                unuse_record(l.get(), e);
                return st;
            }
            if (entryLock != nullptr && (st = lock_entry(l.get(), e)) != ZUL_OK) {
                l.gone = st == ZUL_NO_GLOBAL_LIST;
                return st;
            }
        }
        ++l->seed;
        if (entryLock) *entryLock = e;
        return ZUL_OK;
    }
}

int16_t ZULGetByKey(ZULList *list, int32_t listId, const TBWChar *keyString, intptr_t keyNumber,
                    intptr_t *value, ZULEntryLock *entryLock) {
    if ((list == nullptr && listId <= 0) || !valid_key(keyString, keyNumber)) {
        invalid(kLocGetByKey);
        return ZUL_FAILED;
    }
    if (value) *value = 0;
    if (entryLock) *entryLock = nullptr;
    LockedList l;
    int16_t st = l.open(list, listId, kLocGetByKey, kKindHash);
    if (st != ZUL_OK) return st;
    if (entry_lock_rule(l.get(), entryLock, true, kLocGetByKey) != ZUL_OK) return ZUL_FAILED;
    ZULEntry *e = find(l.get(), keyString, keyNumber);
    if (e == nullptr) return ZUL_NO_ENTRY;
    if (l->entry_locks) {
        st = lock_entry(l.get(), e);
        l.gone = st == ZUL_NO_GLOBAL_LIST;
        if (st != ZUL_OK) {
            if (st != ZUL_NO_ENTRY && st != ZUL_NO_GLOBAL_LIST) call_failed(kLocGetByKey, st);
            return st;
        }
        *entryLock = e;
    }
    if (value) *value = e->value;
    return ZUL_OK;
}

int16_t ZULDestroyByKey(ZULList *list, int32_t listId, const TBWChar *keyString,
                        intptr_t keyNumber) {
    return destroy_by_key(list, listId, keyString, keyNumber, false, kLocDestroyByKey);
}

int16_t ZULDestroyWithNoFreeByKey(ZULList *list, int32_t listId, const TBWChar *keyString,
                                  intptr_t keyNumber) {
    return destroy_by_key(list, listId, keyString, keyNumber, true, kLocDestroyNoFree);
}

// ================================================================ positional operations

namespace {

// Common start of positional operations: resolves, checks the kind and takes the list
// lock.
int16_t begin_sequential(ZULList *list, int32_t listId, int32_t loc, LockedList &out) {
    return out.open(list, listId, loc, kKindSequential);
}

// Positions the new value for ZULInsert / ZULAppend after the uniqueness test. `at` < 0
// appends through the sorted insertion.
int16_t add_value(ZULList *list, int32_t listId, int32_t at, intptr_t value,
                  ZULEntryLock *entryLock, int32_t loc) {
    if (entryLock) *entryLock = nullptr;
    LockedList l;
    int16_t st = begin_sequential(list, listId, loc, l);
    if (st != ZUL_OK) return st;
    if (entry_lock_rule(l.get(), entryLock, false, loc) != ZUL_OK) return ZUL_FAILED;
    if (at > l->count) {
        invalid(loc);
        return ZUL_FAILED;
    }
    ZULEntry *e = nullptr;
    if (l->uniquevalue) {
        if ((st = find_duplicate(l.get(), value, &e)) != ZUL_OK) return st;
        if (e != nullptr && l->uniquevalueerror) {
            report(8, 0, loc, ZUL_MSG_DUPLICATE_VALUE);
            return ZUL_FAILED;
        }
    }
    const bool added = e == nullptr;
    if (added) {
        e = take_record(l.get());
        if (e == nullptr) return ZUL_FAILED;
        e->value = value;
        if (at >= 0) {
            if (!grow_items(l.get())) {
                unuse_record(l.get(), e);
                return ZUL_FAILED;
            }
            items_insert_at(l.get(), at, e);
            freq_link_tail(l.get(), e);
            if (l->autosort) l->sorted = false;
        } else if ((st = insert_entry(l.get(), e)) != ZUL_OK) {
            unuse_record(l.get(), e);
            return st;
        }
        ++l->seed;
    }
    if (entryLock != nullptr) {
        st = lock_entry(l.get(), e);
        l.gone = st == ZUL_NO_GLOBAL_LIST;
        if (st != ZUL_OK) return st;
        *entryLock = e;
    }
    return ZUL_OK;
}

} // namespace

int16_t ZULGet(ZULList *list, int32_t listId, int32_t index, intptr_t *value,
               ZULEntryLock *entryLock) {
    if (value) *value = 0;
    if (entryLock) *entryLock = nullptr;
    if (index < 0) {
        invalid(kLocGet);
        return ZUL_FAILED;
    }
    LockedList l;
    int16_t st = begin_sequential(list, listId, kLocGet, l);
    if (st != ZUL_OK) return st;
    if (entry_lock_rule(l.get(), entryLock, true, kLocGet) != ZUL_OK) return ZUL_FAILED;
    if (index >= l->count || l->items[index]->state != kStateLive) return ZUL_NO_ENTRY;
    ZULEntry *e = l->items[index];
    if (l->entry_locks) {
        st = lock_entry(l.get(), e);
        l.gone = st == ZUL_NO_GLOBAL_LIST;
        if (st != ZUL_OK) {
            if (st != ZUL_NO_ENTRY && st != ZUL_NO_GLOBAL_LIST) call_failed(kLocGet, st);
            return st;
        }
        *entryLock = e;
    }
    if (value) *value = e->value;
    return ZUL_OK;
}

int16_t ZULSet(ZULList *list, int32_t listId, int32_t index, intptr_t value,
               ZULEntryLock *entryLock) {
    if (index < 0) {
        invalid(kLocSet);
        return ZUL_FAILED;
    }
    for (;;) {
        if (entryLock) *entryLock = nullptr;
        LockedList l;
        int16_t st = begin_sequential(list, listId, kLocSet, l);
        if (st != ZUL_OK) return st;
        if (entry_lock_rule(l.get(), entryLock, false, kLocSet) != ZUL_OK) return ZUL_FAILED;
        if (index >= l->count || l->items[index]->state != kStateLive) return ZUL_NO_ENTRY;
        ZULEntry *e = l->items[index];
        if (l->entry_locks) {
            st = lock_entry(l.get(), e);
            if (st == ZUL_NO_ENTRY) continue;
            if (st == ZUL_NO_GLOBAL_LIST) {
                l.gone = true;
                return st;
            }
            if (st != ZUL_OK) {
                call_failed(kLocSet, st);
                return st;
            }
        }
        ++l->seed;
        call_free(l.get(), e->key, e->number, e->value);
        e->value = value;
        if (l->autosort) {
            const int32_t others = l->locks_in_use - (l->entry_locks ? 1 : 0);
            if (others > 0 || l->order_lock > 0) l->sorted = false;
            else resort_entry(l.get(), e);
        }
        if (l->entry_locks) {
            if (entryLock) *entryLock = e;
            else unlock_entry(l.get(), e);
        }
        return ZUL_OK;
    }
}

int16_t ZULInsert(ZULList *list, int32_t listId, int32_t index, intptr_t value,
                  ZULEntryLock *entryLock) {
    if (index < 0) {
        if (entryLock) *entryLock = nullptr;
        invalid(kLocInsert);
        return ZUL_FAILED;
    }
    return add_value(list, listId, index, value, entryLock, kLocInsert);
}

int16_t ZULAppend(ZULList *list, int32_t listId, intptr_t value, ZULEntryLock *entryLock) {
    return add_value(list, listId, -1, value, entryLock, kLocAppend);
}

int16_t ZULDestroy(ZULList *list, int32_t listId, int32_t index) {
    if (index < 0) {
        invalid(kLocDestroy);
        return ZUL_FAILED;
    }
    LockedList l;
    int16_t st = begin_sequential(list, listId, kLocDestroy, l);
    if (st != ZUL_OK) return st;
    if (index >= l->count || l->items[index]->state != kStateLive) return ZUL_NO_ENTRY;
    ZULEntry *e = l->items[index];
    e->state = kStatePendingFree;
    ++l->seed;
    if (l->order_lock > 0) return ZUL_OK;
    e->hits = 0;
    freq_unlink(l.get(), e);
    pending_push(l.get(), e);
    items_remove_at(l.get(), index);
    return finish_pending(l.get(), e, &l.gone);
}

// ================================================================ entry locks

int16_t ZULReleaseEntryLock(ZULList *list, int32_t listId, ZULEntryLock *entryLock) {
    if (entryLock == nullptr) {
        invalid(kLocReleaseEntryLock);
        return ZUL_FAILED;
    }
    ZULEntry *e = *entryLock;
    *entryLock = nullptr;
    if (e == nullptr) return ZUL_OK;
    LockedList l;
    int16_t st = l.resolve(list, listId, kLocReleaseEntryLock);
    if (st != ZUL_OK) return st;
    if (!l->entry_locks) {
        report(8, 0, kLocReleaseEntryLock, ZUL_MSG_NOT_THREAD_SAFE);
        return ZUL_FAILED;
    }
    if ((st = l.lock(kLocReleaseEntryLock)) != ZUL_OK) return st;
    if (e->lockers <= 0) {
        report(8, 0, kLocReleaseEntryLock, kMsgCallFailed);
        return ZUL_FAILED;
    }
    st = ZUReleaseMutex(e->mutex);
    if (st != ZU_OK) {
        // Not this thread's lock: it stays with its holder.
        *entryLock = e;
        call_failed(kLocReleaseEntryLock, st);
        return st;
    }
    --e->lockers;
    --l->locks_in_use;
    if (e->state != kStateLive && e->lockers == 0 && e->on_pending && l->order_lock == 0)
        return destroy_entry(l.get(), e, e->state == kStatePendingKeep, &l.gone);
    return destroy_entry(l.get(), nullptr, false, &l.gone);
}

// ================================================================ cursors

int16_t ZULGetNextW(ZULList *list, int32_t listId, ZULCursor **cursor, const TBWChar **keyString,
                    intptr_t *keyNumber, intptr_t *value, ZULEntryLock *entryLock) {
    return step(list, listId, cursor, true, KeyForm::Wide, keyString, keyNumber, value, entryLock,
                kLocGetNext);
}

int16_t ZULGetNext(ZULList *list, int32_t listId, ZULCursor **cursor, const char **keyString,
                   intptr_t *keyNumber, intptr_t *value, ZULEntryLock *entryLock) {
    return step(list, listId, cursor, true, KeyForm::Narrow, keyString, keyNumber, value,
                entryLock, kLocGetNext);
}

int16_t ZULGetNextEx(ZULList *list, int32_t listId, ZULCursor **cursor, TBWChar **keyString,
                     intptr_t *keyNumber, intptr_t *value, ZULEntryLock *entryLock) {
    return step(list, listId, cursor, true, KeyForm::Copy, keyString, keyNumber, value, entryLock,
                kLocGetNextEx);
}

int16_t ZULGetPreviousW(ZULList *list, int32_t listId, ZULCursor **cursor,
                        const TBWChar **keyString, intptr_t *keyNumber, intptr_t *value,
                        ZULEntryLock *entryLock) {
    return step(list, listId, cursor, false, KeyForm::Wide, keyString, keyNumber, value,
                entryLock, kLocGetPrevious);
}

int16_t ZULGetPrevious(ZULList *list, int32_t listId, ZULCursor **cursor, const char **keyString,
                       intptr_t *keyNumber, intptr_t *value, ZULEntryLock *entryLock) {
    return step(list, listId, cursor, false, KeyForm::Narrow, keyString, keyNumber, value,
                entryLock, kLocGetPrevious);
}

int16_t ZULGetPreviousEx(ZULList *list, int32_t listId, ZULCursor **cursor, TBWChar **keyString,
                         intptr_t *keyNumber, intptr_t *value, ZULEntryLock *entryLock) {
    return step(list, listId, cursor, false, KeyForm::Copy, keyString, keyNumber, value,
                entryLock, kLocGetPreviousEx);
}

int16_t ZULReleaseCursor(ZULList *list, int32_t listId, ZULCursor **cursor) {
    if ((list == nullptr && listId <= 0) || cursor == nullptr) {
        invalid(kLocReleaseCursor);
        return ZUL_FAILED;
    }
    LockedList l;
    int16_t st = l.open(list, listId, kLocReleaseCursor);
    if (st != ZUL_OK) return st;
    ZULCursor *c = *cursor;
    *cursor = nullptr;
    if (l->reordering) {
        auto it = l->cursors.end();
        for (auto i = l->cursors.begin(); i != l->cursors.end(); ++i) {
            if (*i == c) it = i;
        }
        if (c == nullptr || it == l->cursors.end()) {
            report(8, 0, kLocReleaseCursor, kMsgCallFailed);
            return ZUL_FAILED;
        }
        l->cursors.erase(it);
    }
    if (c != nullptr) {
        cp_freeA(c->narrow_key);
        delete c;
    }
    return ZUL_OK;
}

// ================================================================ ordering

int16_t ZULSort(ZULList *list, int32_t listId) {
    LockedList l;
    int16_t st = l.open(list, listId, kLocSort);
    if (st != ZUL_OK) return st;
    int16_t status = ZUL_OK;
    if (l->count > 1) {
        try {
            std::vector<ZULEntry *> v;
            if (l->kind == kKindHash) {
                for (ZULEntry *e = l->head; e; e = e->next) v.push_back(e);
            } else {
                v.assign(l->items, l->items + l->count);
            }
            std::vector<ZULEntry *> tmp(v.size());
            // Hash lists put the later half's entry first on a tie; sequential lists keep
            // equal values in their order.
            status = merge_sort(l.get(), v, tmp, 0, v.size(), l->kind == kKindSequential);
            if (status == ZUL_OK) {
                if (l->kind == kKindHash) {
                    l->head = l->tail = nullptr;
                    for (ZULEntry *e : v) chain_link_after(l.get(), l->tail, e);
                } else {
                    for (size_t i = 0; i < v.size(); ++i) l->items[i] = v[i];
                }
            } else {
                report(8, status, kLocSort, kMsgCallFailed);
            }
        } catch (const std::bad_alloc &) {
            no_memory(kLocSort);
            status = ZUL_FAILED;
        }
    }
    if (status == ZUL_OK) l->sorted = true;
    return status;
}

int16_t ZULLockOrder(ZULList *list, int32_t listId) {
    LockedList l;
    int16_t st = begin_sequential(list, listId, kLocLockOrder, l);
    if (st != ZUL_OK) return st;
    ++l->order_lock;
    return ZUL_OK;
}

int16_t ZULUnlockOrder(ZULList *list, int32_t listId) {
    LockedList l;
    int16_t st = begin_sequential(list, listId, kLocUnlockOrder, l);
    if (st != ZUL_OK) return st;
    return unlock_order(l.get(), &l.gone);
}

} // namespace tb::core
