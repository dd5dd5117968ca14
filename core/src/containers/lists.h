// Lists and hash lists: the container nearly every component of the system uses.
//
// A sequential list holds entries by position (0-based), optionally kept sorted by value
// and free of duplicate values. A hash list holds entries under a key, either a wide
// string or a non-zero number, in list order, indexed by its hash callback and
// reordered by how often each entry is found. Both kinds have an optional list lock and
// optional per-entry locks, cursors, a change seed, and optional registration under a
// positive global list id.
//
// Naming a list: every operation takes (list, listId): a list pointer with id 0, or a
// null pointer with a positive global id. A key is (keyString, keyNumber): a string with
// number 0, or a null string with a non-zero number.
//
// Statuses (16-bit): 0 success; -1 a failure already registered; 149 no list under the
// global id (or the list went while waiting), 150 no such entry: both returned without a
// record; any other status is a callee's (e.g. 1897, a lock time-out) passed on.
//
// Ownership of key strings handed out by cursor steps:
//  - ZULGetNextW / ZULGetPreviousW: the list's own copy; valid while the entry lives.
//  - ZULGetNext / ZULGetPrevious (narrow): a copy kept by the cursor; the caller must not
//    free it; it stays valid until that cursor's next step or its release.
//  - ZULGetNextEx / ZULGetPreviousEx: a new copy owned by the caller (cp_freeW); an entry
//    with a numeric key gives an empty string.
#pragma once

#include <cstdint>

#include "tamberly/tb_export.h"

namespace tb::core {

struct ZULList;
struct ZULEntry;
struct ZULCursor;

// The entry-lock token handed out by operations on lists with entry locks; released
// with ZULReleaseEntryLock.
using ZULEntryLock = ZULEntry *;

// Callbacks. Free and compare callbacks receive the list first. The narrow forms take
// UTF-8 key strings; the list converts keys for them.
using ZULFreeFuncW = void (*)(ZULList *list, const TBWChar *keyString, intptr_t keyNumber,
                              intptr_t value);
using ZULFreeFunc = void (*)(ZULList *list, const char *keyString, intptr_t keyNumber,
                             intptr_t value);
using ZULCompareFuncW = int32_t (*)(ZULList *list, const TBWChar *keyStringA, intptr_t keyNumberA,
                                    intptr_t valueA, const TBWChar *keyStringB,
                                    intptr_t keyNumberB, intptr_t valueB);
using ZULCompareFunc = int32_t (*)(ZULList *list, const char *keyStringA, intptr_t keyNumberA,
                                   intptr_t valueA, const char *keyStringB, intptr_t keyNumberB,
                                   intptr_t valueB);
using ZULHashFuncW = uint32_t (*)(const TBWChar *keyString, intptr_t keyNumber);
using ZULHashFunc = uint32_t (*)(const char *keyString, intptr_t keyNumber);

// Statuses.
inline constexpr int16_t ZUL_OK = 0;
inline constexpr int16_t ZUL_FAILED = -1;
inline constexpr int16_t ZUL_NO_GLOBAL_LIST = 149;
inline constexpr int16_t ZUL_NO_ENTRY = 150;

// Message ids registered by the list library.
inline constexpr int32_t ZUL_MSG_DUPLICATE_LIST_ID = 1899;     // same global id twice
inline constexpr int32_t ZUL_MSG_HASH_ONLY = 1907;             // hash lists only
inline constexpr int32_t ZUL_MSG_NOT_THREAD_SAFE = 1908;       // list has no such lock
inline constexpr int32_t ZUL_MSG_UNKNOWN_OPTION = 1930;        // option name not known
inline constexpr int32_t ZUL_MSG_BAD_OPTION_VALUE = 1931;      // option value not known
inline constexpr int32_t ZUL_MSG_SEQUENTIAL_ONLY = 1932;       // sequential lists only
inline constexpr int32_t ZUL_MSG_ENTRIES_LOCKED = 1938;        // entries still locked
inline constexpr int32_t ZUL_MSG_DUPLICATE_VALUE = 1949;       // duplicate in unique list

// The globals-table id reserved for the registry of global lists. The list library keeps
// the registry itself, under its own lock; ZULShutdownGlobalLists tears it down.
inline constexpr int32_t ZUL_GLOBAL_LIST_REGISTRY_ID = 1900;

// ---- Creation (the list, or null after registering a failure) ----
ZULList *ZULCreate(int32_t listId, ZULFreeFunc freeFunc);
ZULList *ZULCreateW(int32_t listId, ZULFreeFuncW freeFunc);
ZULList *ZULCreateHash(int32_t listId, ZULFreeFunc freeFunc, ZULHashFunc hashFunc);
ZULList *ZULCreateHashW(int32_t listId, ZULFreeFuncW freeFunc, ZULHashFuncW hashFunc);

// ---- Whole-list operations ----
int16_t ZULDestroyList(ZULList *list, int32_t listId);
int16_t ZULAddRef(ZULList *list, int32_t listId);
int16_t ZULReleaseRef(ZULList *list, int32_t listId);
// Options: "autosort", "threadsafe" (0..3), "uniquevalue", "uniquevalueerror".
int16_t ZULSetOption(ZULList *list, int32_t listId, const TBWChar *optionName, int32_t value);
int16_t ZULGetOption(ZULList *list, int32_t listId, const TBWChar *optionName, int32_t *value);
int16_t ZULSetCompareFunction(ZULList *list, int32_t listId, ZULCompareFunc compareFunc);
int16_t ZULSetCompareFunctionW(ZULList *list, int32_t listId, ZULCompareFuncW compareFunc);
// The stored callback as set (a narrow one was set through ZULSetCompareFunction).
int16_t ZULGetCompareFunction(ZULList *list, int32_t listId, ZULCompareFuncW *compareFunc);
int16_t ZULGetSize(ZULList *list, int32_t listId, int32_t *size);
int16_t ZULGetChangeSeed(ZULList *list, int32_t listId, uint32_t *seed);
int16_t ZULLockList(ZULList *list, int32_t listId);
int16_t ZULUnlockList(ZULList *list, int32_t listId);
int16_t ZULClear(ZULList *list, int32_t listId);
int16_t ZULAppendList(ZULList *destList, int32_t destId, ZULList *srcList, int32_t srcId);

// ---- Keyed operations (hash lists) ----
int16_t ZULSetByKey(ZULList *list, int32_t listId, const TBWChar *keyString, intptr_t keyNumber,
                    intptr_t value, ZULEntryLock *entryLock);
int16_t ZULGetByKey(ZULList *list, int32_t listId, const TBWChar *keyString, intptr_t keyNumber,
                    intptr_t *value, ZULEntryLock *entryLock);
int16_t ZULDestroyByKey(ZULList *list, int32_t listId, const TBWChar *keyString,
                        intptr_t keyNumber);
int16_t ZULDestroyWithNoFreeByKey(ZULList *list, int32_t listId, const TBWChar *keyString,
                                  intptr_t keyNumber);

// ---- Positional operations (sequential lists) ----
int16_t ZULGet(ZULList *list, int32_t listId, int32_t index, intptr_t *value,
               ZULEntryLock *entryLock);
int16_t ZULSet(ZULList *list, int32_t listId, int32_t index, intptr_t value,
               ZULEntryLock *entryLock);
int16_t ZULInsert(ZULList *list, int32_t listId, int32_t index, intptr_t value,
                  ZULEntryLock *entryLock);
int16_t ZULAppend(ZULList *list, int32_t listId, intptr_t value, ZULEntryLock *entryLock);
int16_t ZULDestroy(ZULList *list, int32_t listId, int32_t index);

// ---- Entry locks ----
int16_t ZULReleaseEntryLock(ZULList *list, int32_t listId, ZULEntryLock *entryLock);

// ---- Cursors (hash lists) ----
int16_t ZULGetNextW(ZULList *list, int32_t listId, ZULCursor **cursor, const TBWChar **keyString,
                    intptr_t *keyNumber, intptr_t *value, ZULEntryLock *entryLock);
int16_t ZULGetNext(ZULList *list, int32_t listId, ZULCursor **cursor, const char **keyString,
                   intptr_t *keyNumber, intptr_t *value, ZULEntryLock *entryLock);
int16_t ZULGetNextEx(ZULList *list, int32_t listId, ZULCursor **cursor, TBWChar **keyString,
                     intptr_t *keyNumber, intptr_t *value, ZULEntryLock *entryLock);
int16_t ZULGetPreviousW(ZULList *list, int32_t listId, ZULCursor **cursor,
                        const TBWChar **keyString, intptr_t *keyNumber, intptr_t *value,
                        ZULEntryLock *entryLock);
int16_t ZULGetPrevious(ZULList *list, int32_t listId, ZULCursor **cursor, const char **keyString,
                       intptr_t *keyNumber, intptr_t *value, ZULEntryLock *entryLock);
int16_t ZULGetPreviousEx(ZULList *list, int32_t listId, ZULCursor **cursor, TBWChar **keyString,
                         intptr_t *keyNumber, intptr_t *value, ZULEntryLock *entryLock);
int16_t ZULReleaseCursor(ZULList *list, int32_t listId, ZULCursor **cursor);

// ---- Ordering ----
int16_t ZULSort(ZULList *list, int32_t listId);
int16_t ZULLockOrder(ZULList *list, int32_t listId);
int16_t ZULUnlockOrder(ZULList *list, int32_t listId);

// ---- Standard callbacks ----
void ZULStringFree(ZULList *list, const char *keyString, intptr_t keyNumber, intptr_t value);
void ZULStringFreeW(ZULList *list, const TBWChar *keyString, intptr_t keyNumber, intptr_t value);
void ZULObjectEntryFree(ZULList *list, const char *keyString, intptr_t keyNumber, intptr_t value);
void ZULObjectEntryFreeW(ZULList *list, const TBWChar *keyString, intptr_t keyNumber,
                         intptr_t value);
void ZULObjectEntryReleaseRef(ZULList *list, const char *keyString, intptr_t keyNumber,
                              intptr_t value);
void ZULObjectEntryReleaseRefW(ZULList *list, const TBWChar *keyString, intptr_t keyNumber,
                               intptr_t value);
void ZULListEntryFree(ZULList *list, const char *keyString, intptr_t keyNumber, intptr_t value);
void ZULListEntryFreeW(ZULList *list, const TBWChar *keyString, intptr_t keyNumber,
                       intptr_t value);
// Numbers (when either is non-zero) and values compare three-way at full width.
int32_t ZULStringKeyCompare(ZULList *list, const char *keyStringA, intptr_t keyNumberA,
                            intptr_t valueA, const char *keyStringB, intptr_t keyNumberB,
                            intptr_t valueB);
int32_t ZULStringKeyCompareW(ZULList *list, const TBWChar *keyStringA, intptr_t keyNumberA,
                             intptr_t valueA, const TBWChar *keyStringB, intptr_t keyNumberB,
                             intptr_t valueB);
int32_t ZULPointerKeyCompare(ZULList *list, const char *keyStringA, intptr_t keyNumberA,
                             intptr_t valueA, const char *keyStringB, intptr_t keyNumberB,
                             intptr_t valueB);
int32_t ZULPointerKeyCompareW(ZULList *list, const TBWChar *keyStringA, intptr_t keyNumberA,
                              intptr_t valueA, const TBWChar *keyStringB, intptr_t keyNumberB,
                              intptr_t valueB);
// Null key: keyNumber >> 3 (arithmetic); else the ELF hash of the key's code units.
uint32_t ZULStringKeyHash(const char *keyString, intptr_t keyNumber);
uint32_t ZULStringKeyHashW(const TBWChar *keyString, intptr_t keyNumber);
uint32_t ZULPointerKeyHash(const char *keyString, intptr_t keyNumber);
uint32_t ZULPointerKeyHashW(const TBWChar *keyString, intptr_t keyNumber);

// ---- Walking a hash list ----
enum class ZULWalk { Forward, Backward };

// Walks a hash list that has entry locks with one cursor, calling
// visit(keyString, keyNumber, value) -> int16_t for each entry while its entry lock is
// held, so that the value stays valid (and can be referenced) during the call. The entry
// lock and the cursor are given back however the walk ends, also when visit throws.
// Returns 0 at the end of the list, the first non-zero status of visit, or the status of
// a failed step (then *stepFailed is set, for the caller to report).
template <class Visit>
int16_t ZULForEach(ZULList *list, ZULWalk direction, bool *stepFailed, Visit &&visit) {
    struct Held {
        ZULList *list;
        ZULCursor *cursor = nullptr;
        ZULEntryLock lock = nullptr;
        ~Held() {
            if (lock) ZULReleaseEntryLock(list, 0, &lock);
            if (cursor) ZULReleaseCursor(list, 0, &cursor);
        }
    } held{list};
    *stepFailed = false;
    for (;;) {
        const TBWChar *key = nullptr;
        intptr_t number = 0, value = 0;
        int16_t st = direction == ZULWalk::Forward
                         ? ZULGetNextW(list, 0, &held.cursor, &key, &number, &value, &held.lock)
                         : ZULGetPreviousW(list, 0, &held.cursor, &key, &number, &value, &held.lock);
        if (st == ZUL_NO_ENTRY) return ZUL_OK;
        if (st != ZUL_OK) {
            *stepFailed = true;
            return st;
        }
        st = visit(key, number, value);
        ZULReleaseEntryLock(list, 0, &held.lock);
        if (st != ZUL_OK) return st;
    }
}

// ---- Module life ----
// Destroys the registry of global lists and every list still registered in it (core
// shutdown). Safe to call when no registry exists.
void ZULShutdownGlobalLists();

} // namespace tb::core
