// The list records and the helpers that the list operations share: entry and list
// records, location ids, error reporting, the registry of global lists, the list lock
// (LockedList), record links, sorted order, destruction and cursor steps. Internal to
// the list code (lists.cpp, list_records.cpp, list_callbacks.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "containers/lists.h"
#include "mutex/recursive_mutex.h"

namespace tb::core {

enum : int16_t { kStateLive = 0, kStateParked = 1, kStatePendingFree = 2, kStatePendingKeep = 3 };
enum : int16_t { kKindSequential = -1, kKindHash = 0 };

struct ZULEntry {
    TBWChar *key = nullptr;  // own copy; null for a numeric key or a sequential entry
    intptr_t number = 0;
    intptr_t value = 0;
    int16_t lockers = 0;  // threads holding or waiting for this entry's lock
    int16_t state = kStateParked;
    bool on_pending = false;  // linked in the pending chain
    ZUMutex *mutex = nullptr;
    ZULEntry *prev = nullptr, *next = nullptr;    // chain, pending chain or parked chain
    ZULEntry *fprev = nullptr, *fnext = nullptr;  // frequency order
    uint32_t hits = 0;
    uint32_t hash = 0;  // the key's hash, for the index
};

struct ZULCursor {
    ZULEntry *current = nullptr;  // null: before the first entry or after the end
    char *narrow_key = nullptr;   // the key last handed out by a narrow step
};

struct ZULList {
    int16_t kind = kKindHash;
    int32_t count = 0;
    bool autosort = false;
    bool sorted = true;
    bool alive = true;
    bool list_lock = true;
    bool entry_locks = true;
    bool reordering = true;
    bool uniquevalue = false;
    bool uniquevalueerror = true;
    ZULEntry *parked = nullptr;
    int32_t parked_count = 0;
    ZULEntry *pending = nullptr;
    int32_t pending_count = 0;
    int32_t locks_in_use = 0;
    uint32_t seed = 0;
    ZUMutex *mutex = nullptr;
    int32_t refs = 1;
    int32_t global_id = 0;
    ZULFreeFuncW free_w = nullptr;
    ZULFreeFunc free_a = nullptr;
    ZULCompareFuncW compare_w = ZULStringKeyCompareW;
    ZULCompareFunc compare_a = nullptr;
    ZULHashFuncW hash_w = nullptr;
    ZULHashFunc hash_a = nullptr;
    ZULEntry *fhead = nullptr, *ftail = nullptr;
    ZULEntry *head = nullptr, *tail = nullptr;
    std::unordered_multimap<uint32_t, ZULEntry *> index;
    std::vector<ZULCursor *> cursors;
    ZULEntry **items = nullptr;
    int32_t capacity = 0;
    int32_t order_lock = 0;
    int32_t pins = 0;   // operations that named the list by its id (under the registry lock)
    bool dead = false;  // destroyed while pinned: only the record and mutex are left
};

namespace zul {

// Location ids of the operations and their inner steps.
enum : int32_t {
    kLocFindListInGlobal = 1900,
    kLocLockEntry = 1901,
    kLocDestroyEntry = 1902,
    kLocCreateList = 1903,
    kLocCreateHash = 1904,
    kLocCreate = 1905,
    kLocSetByKey = 1906,
    kLocGetByKey = 1909,
    kLocDestroyList = 1910,
    kLocDestroyByKey = 1911,
    kLocGetSize = 1912,
    kLocGetNext = 1913,
    kLocReleaseEntryLock = 1914,
    kLocGet = 1915,
    kLocSet = 1916,
    kLocDestroy = 1917,
    kLocAppend = 1918,
    kLocGetPrevious = 1919,
    kLocSort = 1920,
    kLocSetOption = 1921,
    kLocGetOption = 1922,
    kLocClear = 1923,
    kLocAppendList = 1924,
    kLocAddRef = 1925,
    kLocReleaseRef = 1926,
    kLocLockOrder = 1927,
    kLocUnlockOrder = 1928,
    kLocGetChangeSeed = 1933,
    kLocResortEntry = 1934,
    kLocInsertEntry = 1935,
    kLocBinarySearch = 1936,
    kLocCreateListEntry = 1937,
    kLocLockList = 1944,
    kLocUnlockList = 1945,
    kLocReleaseCursor = 1946,
    kLocSetCompare = 1947,
    kLocGetCompare = 1948,
    kLocDestroyNoFree = 1986,
    kLocFind = 2073,
    kLocMerge = 2680,
    kLocAsciiCompare = 3281,
    kLocGetNextEx = 3357,
    kLocGetPreviousEx = 3358,
    kLocCallFree = 6994,
    kLocInsert = 1,
};

constexpr int32_t kMsgInvalid = 107;
constexpr int32_t kMsgNoMemory = 108;
constexpr int32_t kMsgCallFailed = 118;
constexpr int32_t kMsgUnimplemented = 144;
constexpr int32_t kFrequencyProbe = 5;
// The most places a hit moves its entry forward in the frequency order: only the first
// kFrequencyProbe places are probed, and moving each hit past every entry hit less often
// made lookups in another order than the list's quadratic (each new hit walked back over all
// the entries not hit yet). An entry hit often still reaches the front.
constexpr int32_t kFrequencyClimb = 2 * kFrequencyProbe;
constexpr int32_t kLinearLimit = 20;
constexpr int32_t kInitialCapacity = 10;

void report(int32_t kind, int32_t cause, int32_t loc, int32_t msg, const char *extra = nullptr);
void invalid(int32_t loc);
void no_memory(int32_t loc);
void call_failed(int32_t loc, int32_t status);

// ---------------------------------------------------------------- registry of lists

// The list registered under id, pinned (see LockedList), or null.
ZULList *registry_pin(int32_t id);
// Lets go of a pin; the last pin of a destroyed list frees its record.
void registry_unpin(ZULList *l);

// ---------------------------------------------------------------- naming and locking

// A key pair is a string with number 0, or a null string with a non-zero number.
bool valid_key(const TBWChar *key, intptr_t number);
int16_t lock_list(ZULList *l, int32_t loc);
void unlock_list(ZULList *l);

constexpr int16_t kAnyKind = 1;

// The list an operation works on, named by (list, id), for the run of that operation.
// A list named by its id is pinned, so that a destruction by another thread meanwhile
// cannot free it under the operation: the operation either runs on the live list (the
// destruction waits for the list lock) or, having waited for a list destroyed in the
// meantime, answers 149. The destructor releases the list lock still held and the pin.
// An operation whose own step destroyed the list sets `gone`: nothing is released then
// but the pin.
class LockedList {
public:
    LockedList() = default;
    LockedList(const LockedList &) = delete;
    LockedList &operator=(const LockedList &) = delete;
    ~LockedList() {
        unlock();
        if (pinned_) registry_unpin(l_);
    }

    // Resolves (list, id): 0, 149 (no list under the id), or -1 (registered 107) for a
    // pair that names no list or names it both ways.
    int16_t resolve(ZULList *list, int32_t id, int32_t loc) {
        if (list != nullptr && id == 0) {
            l_ = list;
            return ZUL_OK;
        }
        if (list == nullptr && id > 0) {
            l_ = registry_pin(id);
            pinned_ = l_ != nullptr;
            return pinned_ ? ZUL_OK : ZUL_NO_GLOBAL_LIST;
        }
        invalid(loc);
        return ZUL_FAILED;
    }

    // Takes the list lock of the resolved list: 0, 149 when the list was destroyed while
    // this thread waited, or the lock's status (registered).
    int16_t lock(int32_t loc) {
        int16_t st = lock_list(l_, loc);
        if (st != ZUL_OK) return st;
        if (l_->dead) {
            unlock_list(l_);
            return ZUL_NO_GLOBAL_LIST;
        }
        locked_ = true;
        return ZUL_OK;
    }

    // resolve(), the kind check (1907 / 1932, before any lock) and lock().
    int16_t open(ZULList *list, int32_t id, int32_t loc, int16_t kind = kAnyKind) {
        int16_t st = resolve(list, id, loc);
        if (st != ZUL_OK) return st;
        if (kind != kAnyKind && l_->kind != kind) {
            report(8, 0, loc, kind == kKindHash ? ZUL_MSG_HASH_ONLY : ZUL_MSG_SEQUENTIAL_ONLY);
            return ZUL_FAILED;
        }
        return lock(loc);
    }

    // Both lists of ZULAppendList, resolved: both mutexes taken together when both have
    // list locks (source first), else whichever has one.
    static int16_t lock_pair(LockedList &src, LockedList &dest, int32_t loc) {
        ZULList *s = src.l_, *d = dest.l_;
        if (s->list_lock && d->list_lock) {
            int16_t st = ZUWaitFor2Mutexes(s->mutex, d->mutex, ZU_TIMEOUT_DEFAULT);
            if (st != ZU_OK) {
                call_failed(loc, st);
                return st;
            }
            src.locked_ = dest.locked_ = true;
        } else {
            int16_t st = src.lock(loc);
            if (st == ZUL_OK) st = dest.lock(loc);
            if (st != ZUL_OK) return st;
        }
        return s->dead || d->dead ? ZUL_NO_GLOBAL_LIST : ZUL_OK;
    }

    ZULList *get() const { return l_; }
    ZULList *operator->() const { return l_; }

    // Releases the list lock now (when this operation still holds it).
    void unlock() {
        if (locked_ && !gone) unlock_list(l_);
        locked_ = false;
    }
    // The list lock stays held after the operation (ZULLockList).
    void keep_locked() { locked_ = false; }

    bool gone = false;

private:
    ZULList *l_ = nullptr;
    bool pinned_ = false;
    bool locked_ = false;
};

// Applies the entry-lock rule. `required`: the operation must hand out a lock on lists
// with entry locks.
int16_t entry_lock_rule(ZULList *l, ZULEntryLock *entry_lock, bool required, int32_t loc);

// ---------------------------------------------------------------- strings and callbacks

int16_t call_free(ZULList *l, const TBWChar *key, intptr_t number, intptr_t value);

// ---------------------------------------------------------------- links

void freq_link_tail(ZULList *l, ZULEntry *e);
void freq_unlink(ZULList *l, ZULEntry *e);
void chain_link_after(ZULList *l, ZULEntry *after, ZULEntry *e);
void chain_unlink(ZULList *l, ZULEntry *e);
void pending_push(ZULList *l, ZULEntry *e);
void park(ZULList *l, ZULEntry *e);
void index_add(ZULList *l, ZULEntry *e);
void index_remove(ZULList *l, ZULEntry *e);
// Moves every registered cursor standing on e to e's chain predecessor.
void move_cursors_off(ZULList *l, ZULEntry *e);
// A record for a new entry: the newest parked one, or a new one (with its mutex when
// the list has entry locks). Null after registering the failure.
ZULEntry *take_record(ZULList *l);
// Gives a record that never became live back to the parked chain.
void unuse_record(ZULList *l, ZULEntry *e);
bool grow_items(ZULList *l);
void items_insert_at(ZULList *l, int32_t index, ZULEntry *e);
void items_remove_at(ZULList *l, int32_t index);

// ---------------------------------------------------------------- sorted order

// Links a new live entry: in sorted position when autosort applies, else at the end
// (which leaves an autosorted list unsorted). Count + 1; tail of the frequency order.
int16_t insert_entry(ZULList *l, ZULEntry *e);
// Moves a live entry whose value changed to its sorted position.
int16_t resort_entry(ZULList *l, ZULEntry *e);
// Merge sort of v[0..n): the first half's entry is taken on a tie only when
// `first_on_tie` (stable); otherwise the second half's entry comes first.
int16_t merge_sort(ZULList *l, std::vector<ZULEntry *> &v, std::vector<ZULEntry *> &tmp, size_t lo,
                   size_t hi, bool first_on_tie);

// ---------------------------------------------------------------- destruction

// Completes the destruction of entry e (pending, no lockers) when given, then destroys
// the list when its destruction was requested and it is idle, else trims the parked
// chain. *gone tells whether the list still exists. Called with the list lock held.
int16_t destroy_entry(ZULList *l, ZULEntry *e, bool no_free, bool *gone);
// Takes the lock of entry e (list lock held): 0; 150 when the entry was destroyed while
// this thread waited; 149 when that destruction took the whole list; another status
// (registered) when the wait failed.
int16_t lock_entry(ZULList *l, ZULEntry *e);
// Lets go of one lock on e taken by this thread (list lock held), without completing
// anything.
void unlock_entry(ZULList *l, ZULEntry *e);
// Finds a live entry of a hash list by key; with reordering on, counts the hit and moves
// the entry forward in the frequency order.
ZULEntry *find(ZULList *l, const TBWChar *key, intptr_t number);
// Takes a live entry of a hash list out of every order and onto the pending chain.
void unlink_hash_entry(ZULList *l, ZULEntry *e, int16_t state);
// Completes the destruction of a pending entry unless it still has lockers.
int16_t finish_pending(ZULList *l, ZULEntry *e, bool *gone);
// Order-lock release: compacts the items array when the count is at most 1, destroying
// every entry left in state 2 or 3. *gone when that destroyed the list.
int16_t unlock_order(ZULList *l, bool *gone);
// Uniqueness test of a sequential list: the live entry whose value equals `value`, or
// null.
int16_t find_duplicate(ZULList *l, intptr_t value, ZULEntry **dup);

// ---------------------------------------------------------------- creation and steps

ZULList *create_list(int16_t kind, int32_t id, int32_t loc);

enum class KeyForm { Wide, Narrow, Copy };

int16_t step(ZULList *list, int32_t id, ZULCursor **cursor, bool forward, KeyForm form,
             void *key_out, intptr_t *number, intptr_t *value, ZULEntryLock *entry_lock,
             int32_t loc);

// Operations that the whole-list and positional code shares.
int16_t destroy_by_key(ZULList *list, int32_t id, const TBWChar *key, intptr_t number,
                       bool no_free, int32_t loc);

} // namespace zul

} // namespace tb::core
