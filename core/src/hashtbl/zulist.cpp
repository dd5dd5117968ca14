// Lists and hash lists: records, creation and destruction, options, keyed and positional
// operations, entry locks, cursors, sorted order, the order lock and the standard
// callbacks.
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

#include "hashtbl/zulist.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core_report.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/vqs_object.h"
#include "vqx/vqs_object_core.h"
#include "zelkutil/zumutex.h"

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

namespace {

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
constexpr int32_t kLinearLimit = 20;
constexpr int32_t kInitialCapacity = 10;

void report(int32_t kind, int32_t cause, int32_t loc, int32_t msg, const char *extra = nullptr) {
    ::tb::core::register_error(TB_SOURCE, __LINE__, kind, cause, loc, msg, extra);
}
void invalid(int32_t loc) { TB_CORE_INVALID(loc); }
void no_memory(int32_t loc) {
    if (errno == 0) errno = ENOMEM;
    TB_CORE_NO_MEMORY(loc);
}
void call_failed(int32_t loc, int32_t status) { TB_CORE_CALL(loc, status); }

// ---------------------------------------------------------------- registry of lists

// Guards the registry and the pin counts of registered lists. Lock order: a list's mutex
// before this one; nothing that holds this lock takes a list mutex.
std::mutex g_registry_lock;
ZULList *g_registry = nullptr;

// The list registered under id, pinned (see LockedList), or null.
ZULList *registry_pin(int32_t id) {
    std::lock_guard<std::mutex> lock(g_registry_lock);
    if (g_registry == nullptr) return nullptr;
    intptr_t value = 0;
    if (ZULGetByKey(g_registry, 0, nullptr, id, &value, nullptr) != ZUL_OK) return nullptr;
    auto *l = reinterpret_cast<ZULList *>(value);
    ++l->pins;
    return l;
}

// Frees what destroy_list_now left of a list that was pinned: its mutex and record.
void free_shell(ZULList *l) {
    if (l->mutex != nullptr) ZURemoveMutex(&l->mutex);
    delete l;
}

// Lets go of a pin; the last pin of a destroyed list frees its record.
void registry_unpin(ZULList *l) {
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(g_registry_lock);
        last = --l->pins == 0 && l->dead;
    }
    if (last) free_shell(l);
}

// Registers list under id: 0, or -1 after registering the failure.
int16_t registry_add(ZULList *list, int32_t id) {
    std::lock_guard<std::mutex> lock(g_registry_lock);
    if (g_registry == nullptr) {
        ZULList *r = ZULCreateHashW(0, ZULListEntryFreeW, ZULPointerKeyHashW);
        if (r == nullptr) {
            report(8, -1, kLocCreateList, kMsgCallFailed);
            return ZUL_FAILED;
        }
        ZULSetOption(r, 0, u"threadsafe", 0);
        g_registry = r;
    }
    intptr_t existing = 0;
    if (ZULGetByKey(g_registry, 0, nullptr, id, &existing, nullptr) == ZUL_OK) {
        report(8, 0, kLocCreateList, ZUL_MSG_DUPLICATE_LIST_ID);
        return ZUL_FAILED;
    }
    int16_t st = ZULSetByKey(g_registry, 0, nullptr, id, reinterpret_cast<intptr_t>(list), nullptr);
    if (st != ZUL_OK) {
        report(8, st, kLocCreateList, kMsgCallFailed);
        return ZUL_FAILED;
    }
    return ZUL_OK;
}

// Takes the id of a list whose destruction is under way out of the registry. True when
// operations that named the list by its id still pin it: the list is then marked dead
// and its record and mutex stay until the last of them lets go.
bool registry_retire(ZULList *list) {
    std::lock_guard<std::mutex> lock(g_registry_lock);
    if (g_registry != nullptr) {
        intptr_t value = 0;
        if (ZULGetByKey(g_registry, 0, nullptr, list->global_id, &value, nullptr) == ZUL_OK &&
            value == reinterpret_cast<intptr_t>(list)) {
            int16_t st = ZULDestroyWithNoFreeByKey(g_registry, 0, nullptr, list->global_id);
            if (st != ZUL_OK) report(8, st, kLocDestroyEntry, kMsgCallFailed);
        }
    }
    if (list->pins == 0) return false;
    list->dead = true;
    return true;
}

// ---------------------------------------------------------------- naming and locking

// A key pair is a string with number 0, or a null string with a non-zero number.
bool valid_key(const TBWChar *key, intptr_t number) {
    return (key != nullptr) != (number != 0);
}

int16_t lock_list(ZULList *l, int32_t loc) {
    if (!l->list_lock) return ZUL_OK;
    int16_t st = ZUWaitForMutex(l->mutex, ZU_TIMEOUT_DEFAULT);
    if (st != ZU_OK) call_failed(loc, st);
    return st;
}

void unlock_list(ZULList *l) {
    if (l->list_lock) ZUReleaseMutex(l->mutex);
}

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
int16_t entry_lock_rule(ZULList *l, ZULEntryLock *entry_lock, bool required, int32_t loc) {
    if (l->entry_locks) {
        if (required && entry_lock == nullptr) {
            invalid(loc);
            return ZUL_FAILED;
        }
    } else if (entry_lock != nullptr) {
        report(32, 0, loc, ZUL_MSG_NOT_THREAD_SAFE);
        return ZUL_FAILED;
    }
    return ZUL_OK;
}

// ---------------------------------------------------------------- strings and callbacks

// A narrow copy of a wide key (null for null); false when the conversion failed.
bool narrow_copy(const TBWChar *key, char **out, int32_t loc) {
    *out = nullptr;
    if (key == nullptr) return true;
    int32_t st = cp_convertWToA(key, out);
    if (st != 0 || *out == nullptr) {
        report(32, st, loc, kMsgCallFailed);
        return false;
    }
    return true;
}

int16_t call_free(ZULList *l, const TBWChar *key, intptr_t number, intptr_t value) {
    if (l->free_w != nullptr) {
        l->free_w(l, key, number, value);
    } else if (l->free_a != nullptr) {
        char *narrow = nullptr;
        if (!narrow_copy(key, &narrow, kLocCallFree)) return ZUL_FAILED;
        l->free_a(l, narrow, number, value);
        cp_freeA(narrow);
    }
    return ZUL_OK;
}

// compare(probe, entry) through the list's callback: 0 with the result in *out, or -1.
int16_t call_compare(ZULList *l, const TBWChar *ka, intptr_t na, intptr_t va, const TBWChar *kb,
                     intptr_t nb, intptr_t vb, int32_t *out, int32_t loc) {
    if (l->compare_w != nullptr) {
        *out = l->compare_w(l, ka, na, va, kb, nb, vb);
        return ZUL_OK;
    }
    if (l->compare_a == nullptr) {
        invalid(loc);
        return ZUL_FAILED;
    }
    char *a = nullptr;
    char *b = nullptr;
    if (!narrow_copy(ka, &a, kLocAsciiCompare) || !narrow_copy(kb, &b, kLocAsciiCompare)) {
        cp_freeA(a);
        return ZUL_FAILED;
    }
    *out = l->compare_a(l, a, na, va, b, nb, vb);
    cp_freeA(a);
    cp_freeA(b);
    return ZUL_OK;
}

int16_t compare_entries(ZULList *l, const ZULEntry *a, const ZULEntry *b, int32_t *out, int32_t loc) {
    return call_compare(l, a->key, a->number, a->value, b->key, b->number, b->value, out, loc);
}

uint32_t key_hash(ZULList *l, const TBWChar *key, intptr_t number) {
    if (l->hash_w != nullptr) return l->hash_w(key, number);
    if (l->hash_a == nullptr) return 0;
    if (key == nullptr) return l->hash_a(nullptr, number);
    char *narrow = nullptr;
    if (!narrow_copy(key, &narrow, kLocFind)) return 0;  // all such keys share one bucket
    uint32_t h = l->hash_a(narrow, number);
    cp_freeA(narrow);
    return h;
}

bool key_matches(const ZULEntry *e, const TBWChar *key, intptr_t number) {
    if (key != nullptr) return e->key != nullptr && cp_strcmpW(e->key, key) == 0;
    return e->key == nullptr && e->number == number;
}

// ---------------------------------------------------------------- links

void freq_link_tail(ZULList *l, ZULEntry *e) {
    e->fnext = nullptr;
    e->fprev = l->ftail;
    if (l->ftail) l->ftail->fnext = e; else l->fhead = e;
    l->ftail = e;
}

void freq_unlink(ZULList *l, ZULEntry *e) {
    if (e->fprev) e->fprev->fnext = e->fnext; else if (l->fhead == e) l->fhead = e->fnext;
    if (e->fnext) e->fnext->fprev = e->fprev; else if (l->ftail == e) l->ftail = e->fprev;
    e->fprev = e->fnext = nullptr;
}

// Links e into the frequency order just behind `after` (null: at the head).
void freq_link_after(ZULList *l, ZULEntry *after, ZULEntry *e) {
    e->fprev = after;
    e->fnext = after ? after->fnext : l->fhead;
    if (e->fnext) e->fnext->fprev = e; else l->ftail = e;
    if (after) after->fnext = e; else l->fhead = e;
}

void chain_link_after(ZULList *l, ZULEntry *after, ZULEntry *e) {
    e->prev = after;
    e->next = after ? after->next : l->head;
    if (e->next) e->next->prev = e; else l->tail = e;
    if (after) after->next = e; else l->head = e;
}

void chain_unlink(ZULList *l, ZULEntry *e) {
    if (e->prev) e->prev->next = e->next; else l->head = e->next;
    if (e->next) e->next->prev = e->prev; else l->tail = e->prev;
    e->prev = e->next = nullptr;
}

void pending_push(ZULList *l, ZULEntry *e) {
    e->prev = nullptr;
    e->next = l->pending;
    if (l->pending) l->pending->prev = e;
    l->pending = e;
    e->on_pending = true;
    ++l->pending_count;
}

void pending_unlink(ZULList *l, ZULEntry *e) {
    if (!e->on_pending) return;
    if (e->prev) e->prev->next = e->next; else l->pending = e->next;
    if (e->next) e->next->prev = e->prev;
    e->prev = e->next = nullptr;
    e->on_pending = false;
    --l->pending_count;
}

void park(ZULList *l, ZULEntry *e) {
    e->state = kStateParked;
    e->prev = nullptr;
    e->next = l->parked;
    l->parked = e;
    ++l->parked_count;
}

void index_add(ZULList *l, ZULEntry *e) {
    e->hash = key_hash(l, e->key, e->number);
    l->index.emplace(e->hash, e);
}

void index_remove(ZULList *l, ZULEntry *e) {
    auto range = l->index.equal_range(e->hash);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == e) {
            l->index.erase(it);
            return;
        }
    }
}

// Moves every registered cursor standing on e to e's chain predecessor.
void move_cursors_off(ZULList *l, ZULEntry *e) {
    for (ZULCursor *c : l->cursors) {
        if (c->current == e) c->current = e->prev;
    }
}

void free_record(ZULList *l, ZULEntry *e) {
    if (e->mutex != nullptr) ZURemoveMutex(&e->mutex);
    cp_freeW(e->key);
    (void)l;
    delete e;
}

// A record for a new entry: the newest parked one, or a new one (with its mutex when
// the list has entry locks). Null after registering the failure.
ZULEntry *take_record(ZULList *l) {
    ZULEntry *e = l->parked;
    if (e != nullptr) {
        l->parked = e->next;
        --l->parked_count;
        e->next = nullptr;
    } else {
        e = new (std::nothrow) ZULEntry;
        if (e == nullptr) {
            no_memory(kLocCreateListEntry);
            return nullptr;
        }
    }
    if (l->entry_locks && e->mutex == nullptr) {
        int16_t st = ZUCreateMutex(&e->mutex);
        if (st != ZU_OK) {
            call_failed(kLocCreateListEntry, st);
            park(l, e);
            return nullptr;
        }
    }
    e->key = nullptr;
    e->number = 0;
    e->value = 0;
    e->lockers = 0;
    e->state = kStateLive;
    e->hits = 0;
    e->prev = e->next = e->fprev = e->fnext = nullptr;
    return e;
}

// Gives a record that never became live back to the parked chain.
void unuse_record(ZULList *l, ZULEntry *e) {
    cp_freeW(e->key);
    e->key = nullptr;
    e->value = 0;
    park(l, e);
}

bool grow_items(ZULList *l) {
    if (l->count < l->capacity) return true;
    int32_t cap = l->capacity > 0 ? l->capacity * 2 : kInitialCapacity;
    auto **items = new (std::nothrow) ZULEntry *[cap]();
    if (items == nullptr) {
        no_memory(kLocInsertEntry);
        return false;
    }
    for (int32_t i = 0; i < l->count; ++i) items[i] = l->items[i];
    delete[] l->items;
    l->items = items;
    l->capacity = cap;
    return true;
}

void items_insert_at(ZULList *l, int32_t index, ZULEntry *e) {
    for (int32_t i = l->count; i > index; --i) l->items[i] = l->items[i - 1];
    l->items[index] = e;
    ++l->count;
}

void items_remove_at(ZULList *l, int32_t index) {
    for (int32_t i = index; i + 1 < l->count; ++i) l->items[i] = l->items[i + 1];
    l->items[--l->count] = nullptr;
}

int32_t items_index_of(const ZULList *l, const ZULEntry *e) {
    for (int32_t i = 0; i < l->count; ++i) {
        if (l->items[i] == e) return i;
    }
    return -1;
}

// ---------------------------------------------------------------- sorted order

// Hash list: the entry after which `probe` belongs (null: at the head). Walks the chain
// from the head: an equal entry is the point, a greater one puts it before.
int16_t hash_insert_point(ZULList *l, const ZULEntry *probe, ZULEntry **point) {
    for (ZULEntry *e = l->head; e != nullptr; e = e->next) {
        if (e == probe) continue;
        int32_t c = 0;
        if (compare_entries(l, probe, e, &c, kLocBinarySearch) != ZUL_OK) return ZUL_FAILED;
        if (c == 0) {
            *point = e;
            return ZUL_OK;
        }
        if (c < 0) {
            *point = e->prev == probe ? probe->prev : e->prev;
            return ZUL_OK;
        }
    }
    *point = l->tail == probe ? probe->prev : l->tail;
    return ZUL_OK;
}

// Sequential list: the index at which `probe` belongs, just behind the last entry that
// does not compare greater (a binary search over 0..count-1).
int16_t seq_insert_index(ZULList *l, const ZULEntry *probe, int32_t *index) {
    int32_t lo = 0;
    int32_t hi = l->count;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int32_t c = 0;
        if (compare_entries(l, probe, l->items[mid], &c, kLocBinarySearch) != ZUL_OK)
            return ZUL_FAILED;
        if (c < 0) hi = mid; else lo = mid + 1;
    }
    *index = lo;
    return ZUL_OK;
}

// Links a new live entry: in sorted position when autosort applies, else at the end
// (which leaves an autosorted list unsorted). Count + 1; tail of the frequency order.
int16_t insert_entry(ZULList *l, ZULEntry *e) {
    const bool in_order = l->autosort && l->sorted && (!l->entry_locks || l->locks_in_use == 0) &&
                          !(l->kind == kKindSequential && l->order_lock > 0);
    if (l->kind == kKindHash) {
        ZULEntry *after = l->tail;
        if (in_order && hash_insert_point(l, e, &after) != ZUL_OK) return ZUL_FAILED;
        chain_link_after(l, after, e);
        ++l->count;
    } else {
        if (!grow_items(l)) return ZUL_FAILED;
        int32_t at = l->count;
        if (in_order && seq_insert_index(l, e, &at) != ZUL_OK) return ZUL_FAILED;
        items_insert_at(l, at, e);
    }
    if (l->autosort && !in_order) l->sorted = false;
    freq_link_tail(l, e);
    return ZUL_OK;
}

// Moves a live entry whose value changed to its sorted position.
int16_t resort_entry(ZULList *l, ZULEntry *e) {
    if (l->kind == kKindHash) {
        ZULEntry *after = nullptr;
        if (hash_insert_point(l, e, &after) != ZUL_OK) {
            l->sorted = false;
            return ZUL_FAILED;
        }
        chain_unlink(l, e);
        chain_link_after(l, after, e);
        return ZUL_OK;
    }
    int32_t at = items_index_of(l, e);
    if (at < 0) return ZUL_OK;
    items_remove_at(l, at);
    int32_t to = l->count;
    int16_t st = seq_insert_index(l, e, &to);
    if (st != ZUL_OK) {
        to = at;
        l->sorted = false;
    }
    items_insert_at(l, to, e);
    return st;
}

// Merge sort of v[0..n): the first half's entry is taken on a tie only when
// `first_on_tie` (stable); otherwise the second half's entry comes first.
int16_t merge_sort(ZULList *l, std::vector<ZULEntry *> &v, std::vector<ZULEntry *> &tmp, size_t lo,
                   size_t hi, bool first_on_tie) {
    if (hi - lo < 2) return ZUL_OK;
    size_t mid = lo + (hi - lo + 1) / 2;  // the first half holds ceil(n/2)
    if (merge_sort(l, v, tmp, lo, mid, first_on_tie) != ZUL_OK) return ZUL_FAILED;
    if (merge_sort(l, v, tmp, mid, hi, first_on_tie) != ZUL_OK) return ZUL_FAILED;
    size_t i = lo, j = mid, k = lo;
    while (i < mid && j < hi) {
        int32_t c = 0;
        if (compare_entries(l, v[i], v[j], &c, kLocMerge) != ZUL_OK) return ZUL_FAILED;
        tmp[k++] = (c < 0 || (c == 0 && first_on_tie)) ? v[i++] : v[j++];
    }
    while (i < mid) tmp[k++] = v[i++];
    while (j < hi) tmp[k++] = v[j++];
    for (size_t x = lo; x < hi; ++x) v[x] = tmp[x];
    return ZUL_OK;
}

// ---------------------------------------------------------------- destruction

void destroy_list_now(ZULList *l);

// Completes the destruction of entry e (pending, no lockers) when given, then destroys
// the list when its destruction was requested and it is idle, else trims the parked
// chain. *gone tells whether the list still exists. Called with the list lock held.
int16_t destroy_entry(ZULList *l, ZULEntry *e, bool no_free, bool *gone) {
    *gone = false;
    int16_t status = ZUL_OK;
    if (e != nullptr) {
        pending_unlink(l, e);
        const TBWChar *key = e->key;
        intptr_t number = e->number;
        intptr_t value = e->value;
        park(l, e);
        if (!no_free) {
            status = call_free(l, key, number, value);
            if (status != ZUL_OK) report(32, status, kLocDestroyEntry, kMsgCallFailed);
        }
        cp_freeW(e->key);
        e->key = nullptr;
        e->value = 0;
    }
    if (!l->alive && (!l->entry_locks || (l->locks_in_use == 0 && l->refs <= 1))) {
        destroy_list_now(l);
        *gone = true;
        return status;
    }
    if (l->parked_count > 4 * l->count) {
        const int32_t keep = l->count <= 4 ? 2 : 2 * l->count;
        while (l->parked_count > keep && l->parked != nullptr) {
            ZULEntry *p = l->parked;
            l->parked = p->next;
            --l->parked_count;
            free_record(l, p);
        }
    }
    return status;
}

// Frees every value still held (live entries, and pending ones whose value is to be
// freed), every record, the index, the cursors and the list itself.
void destroy_list_now(ZULList *l) {
    if (l->kind == kKindHash) {
        for (ZULEntry *e = l->head; e != nullptr;) {
            ZULEntry *next = e->next;
            call_free(l, e->key, e->number, e->value);
            free_record(l, e);
            e = next;
        }
        l->head = l->tail = nullptr;
        l->index.clear();
    } else {
        for (int32_t i = 0; i < l->count; ++i) {
            ZULEntry *e = l->items[i];
            if (e == nullptr) continue;
            if (e->state == kStateLive || e->state == kStatePendingFree)
                call_free(l, e->key, e->number, e->value);
            if (!e->on_pending) free_record(l, e);
        }
        delete[] l->items;
        l->items = nullptr;
        l->count = 0;
    }
    for (ZULEntry *e = l->pending; e != nullptr;) {
        ZULEntry *next = e->next;
        if (e->state == kStatePendingFree) call_free(l, e->key, e->number, e->value);
        free_record(l, e);
        e = next;
    }
    l->pending = nullptr;
    for (ZULEntry *e = l->parked; e != nullptr;) {
        ZULEntry *next = e->next;
        free_record(l, e);
        e = next;
    }
    l->parked = nullptr;
    for (ZULCursor *c : l->cursors) {
        cp_freeA(c->narrow_key);
        delete c;
    }
    l->cursors.clear();
    // A list that operations named by id still pin keeps its record and mutex until the
    // last of them lets go; it is not touched after its mutex is released.
    // (ZUMutex records are never freed, only pooled, so releasing it stays sound.)
    ZUMutex *held = l->list_lock ? l->mutex : nullptr;
    const bool pinned = l->global_id > 0 && registry_retire(l);
    if (held != nullptr) ZUReleaseMutex(held);
    if (!pinned) free_shell(l);
}

// Takes the lock of entry e (list lock held): 0; 150 when the entry was destroyed while
// this thread waited; 149 when that destruction took the whole list; another status
// (registered) when the wait failed.
int16_t lock_entry(ZULList *l, ZULEntry *e) {
    ++e->lockers;
    ++l->locks_in_use;
    int16_t st = ZUWaitForMutex(e->mutex, ZU_TIMEOUT_NO_WAIT);
    if (st == ZU_TIMED_OUT) {
        if (l->list_lock) {
            ZUReleaseMutex(l->mutex);
            st = ZUWaitFor2Mutexes(l->mutex, e->mutex, ZU_TIMEOUT_DEFAULT);
            if (st != ZU_OK) ZUWaitForMutex(l->mutex, ZU_TIMEOUT_INFINITE);
        } else {
            st = ZUWaitForMutex(e->mutex, ZU_TIMEOUT_DEFAULT);
        }
    }
    if (st != ZU_OK) {
        --e->lockers;
        --l->locks_in_use;
        call_failed(kLocLockEntry, st);
        return st;
    }
    if (e->state == kStateLive) return ZUL_OK;
    // Destroyed while this thread waited: let go; the last locker completes it.
    --e->lockers;
    --l->locks_in_use;
    ZUReleaseMutex(e->mutex);
    if (e->lockers == 0 && e->on_pending && l->order_lock == 0) {
        bool gone = false;
        destroy_entry(l, e, e->state == kStatePendingKeep, &gone);
        if (gone) return ZUL_NO_GLOBAL_LIST;
    }
    return ZUL_NO_ENTRY;
}

// Lets go of one lock on e taken by this thread (list lock held), without completing
// anything.
void unlock_entry(ZULList *l, ZULEntry *e) {
    --e->lockers;
    --l->locks_in_use;
    ZUReleaseMutex(e->mutex);
}

// Finds a live entry of a hash list by key; with reordering on, counts the hit and moves
// the entry forward in the frequency order.
ZULEntry *find(ZULList *l, const TBWChar *key, intptr_t number) {
    ZULEntry *found = nullptr;
    if (l->reordering) {
        int32_t n = 0;
        for (ZULEntry *e = l->fhead; e != nullptr && n < kFrequencyProbe; e = e->fnext, ++n) {
            if (key_matches(e, key, number)) {
                found = e;
                break;
            }
        }
    }
    if (found == nullptr) {
        if (l->count < kLinearLimit) {
            for (ZULEntry *e = l->head; e != nullptr; e = e->next) {
                if (key_matches(e, key, number)) {
                    found = e;
                    break;
                }
            }
        } else {
            auto range = l->index.equal_range(key_hash(l, key, number));
            for (auto it = range.first; it != range.second; ++it) {
                if (key_matches(it->second, key, number)) {
                    found = it->second;
                    break;
                }
            }
        }
    }
    if (found != nullptr && l->reordering) {
        ++found->hits;
        ZULEntry *p = found->fprev;
        while (p != nullptr && p->hits < found->hits) p = p->fprev;
        if (p != found->fprev) {
            freq_unlink(l, found);
            freq_link_after(l, p, found);
        }
    }
    return found;
}

// Takes a live entry of a hash list out of every order and onto the pending chain.
void unlink_hash_entry(ZULList *l, ZULEntry *e, int16_t state) {
    move_cursors_off(l, e);
    e->state = state;
    chain_unlink(l, e);
    freq_unlink(l, e);
    e->hits = 0;
    --l->count;
    index_remove(l, e);
    pending_push(l, e);
}

// Completes the destruction of a pending entry unless it still has lockers.
int16_t finish_pending(ZULList *l, ZULEntry *e, bool *gone) {
    *gone = false;
    if (l->entry_locks && e->lockers > 0) return ZUL_OK;
    return destroy_entry(l, e, e->state == kStatePendingKeep, gone);
}

// Order-lock release: compacts the items array when the count is at most 1, destroying
// every entry left in state 2 or 3. *gone when that destroyed the list. The compaction
// allocates nothing, so it cannot stop halfway: each entry is either kept (moved down
// in place) or moved onto the pending chain, which links through the entries.
int16_t unlock_order(ZULList *l, bool *gone) {
    *gone = false;
    if (l->order_lock <= 1) {
        int32_t kept = 0;
        int32_t removed = 0;
        const int32_t old = l->count;
        for (int32_t i = 0; i < old; ++i) {
            ZULEntry *e = l->items[i];
            if (e->state == kStatePendingFree || e->state == kStatePendingKeep) {
                freq_unlink(l, e);
                e->hits = 0;
                pending_push(l, e);
                ++removed;
            } else {
                l->items[kept++] = e;
            }
        }
        for (int32_t i = kept; i < old; ++i) l->items[i] = nullptr;
        l->count = kept;
        // The removed entries are the newest `removed` of the pending chain, the first of
        // the array deepest. They are finished in array order, from that one back toward
        // the head; each one's neighbour is read before it is finished, which unlinks it.
        ZULEntry *e = l->pending;
        for (int32_t n = 1; n < removed && e != nullptr; ++n) e = e->next;
        for (int32_t n = 0; n < removed && e != nullptr; ++n) {
            ZULEntry *newer = e->prev;
            finish_pending(l, e, gone);
            if (*gone) return ZUL_OK;
            e = newer;
        }
    }
    if (--l->order_lock < 0) l->order_lock = 0;
    return ZUL_OK;
}

// Uniqueness test of a sequential list: the live entry whose value equals `value`, or
// null.
int16_t find_duplicate(ZULList *l, intptr_t value, ZULEntry **dup) {
    *dup = nullptr;
    const bool direct = (l->compare_w == ZULPointerKeyCompareW) ||
                        (l->compare_a == ZULPointerKeyCompare) ||
                        (l->compare_w == nullptr && l->compare_a == nullptr);
    for (int32_t i = 0; i < l->count; ++i) {
        ZULEntry *e = l->items[i];
        if (e->state != kStateLive) continue;
        bool equal = false;
        if (direct) {
            equal = e->value == value;
        } else {
            int32_t c = 0;
            if (call_compare(l, nullptr, 0, value, nullptr, 0, e->value, &c, kLocBinarySearch) !=
                ZUL_OK)
                return ZUL_FAILED;
            equal = c == 0;
        }
        if (equal) {
            *dup = e;
            return ZUL_OK;
        }
    }
    return ZUL_OK;
}

// ---------------------------------------------------------------- creation

ZULList *create_list(int16_t kind, int32_t id, int32_t loc) {
    ZULList *l = new (std::nothrow) ZULList;
    if (l == nullptr) {
        no_memory(kLocCreateList);
        return nullptr;
    }
    l->kind = kind;
    int16_t st = ZUCreateMutex(&l->mutex);
    if (st != ZU_OK) {
        call_failed(kLocCreateList, st);
        delete l;
        return nullptr;
    }
    if (kind == kKindSequential) {
        l->items = new (std::nothrow) ZULEntry *[kInitialCapacity]();
        if (l->items == nullptr) {
            no_memory(kLocCreateList);
            ZURemoveMutex(&l->mutex);
            delete l;
            return nullptr;
        }
        l->capacity = kInitialCapacity;
    }
    if (id > 0) {
        if (registry_add(l, id) != ZUL_OK) {
            ZURemoveMutex(&l->mutex);
            delete[] l->items;
            delete l;
            return nullptr;
        }
        l->global_id = id;
    } else if (id < 0) {
        invalid(loc);
        ZURemoveMutex(&l->mutex);
        delete[] l->items;
        delete l;
        return nullptr;
    }
    return l;
}

// ---------------------------------------------------------------- cursor steps

enum class KeyForm { Wide, Narrow, Copy };

int16_t step(ZULList *list, int32_t id, ZULCursor **cursor, bool forward, KeyForm form,
             void *key_out, intptr_t *number, intptr_t *value, ZULEntryLock *entry_lock,
             int32_t loc) {
    if ((list == nullptr && id <= 0) || cursor == nullptr ||
        (form == KeyForm::Narrow && key_out == nullptr)) {
        invalid(loc);
        return ZUL_FAILED;
    }
    if (key_out) *static_cast<void **>(key_out) = nullptr;
    if (number) *number = 0;
    if (value) *value = 0;
    if (entry_lock) *entry_lock = nullptr;
    LockedList l;
    int16_t st = l.open(list, id, loc, kKindHash);
    if (st != ZUL_OK) return st;
    if (!forward && !l->entry_locks) {
        report(32, 0, loc, ZUL_MSG_NOT_THREAD_SAFE);
        return ZUL_FAILED;
    }
    if (entry_lock_rule(l.get(), entry_lock, true, loc) != ZUL_OK) return ZUL_FAILED;

    ZULCursor *c = *cursor;
    bool fresh = false;
    if (c == nullptr) {
        c = new (std::nothrow) ZULCursor;
        if (c == nullptr) {
            no_memory(loc);
            return ZUL_FAILED;
        }
        if (l->reordering) {
            try {
                l->cursors.push_back(c);
            } catch (const std::bad_alloc &) {
                delete c;
                no_memory(loc);
                return ZUL_FAILED;
            }
        }
        *cursor = c;
        fresh = true;
    }
    const bool registered = l->reordering;
    for (;;) {
        ZULEntry *cand;
        if (forward) {
            cand = c->current ? c->current->next : l->head;
        } else {
            cand = c->current ? c->current->prev : (fresh ? l->tail : nullptr);
        }
        if (cand == nullptr) {
            c->current = nullptr;
            if (form == KeyForm::Narrow) {
                cp_freeA(c->narrow_key);
                c->narrow_key = nullptr;
            }
            return ZUL_NO_ENTRY;
        }
        if (l->entry_locks) {
            st = lock_entry(l.get(), cand);
            if (st == ZUL_NO_ENTRY) {
                // Destroyed while waiting: registered cursors were moved off it, so the
                // walk goes on from where the cursor stands now.
                if (registered) continue;
                c->current = nullptr;
                return ZUL_NO_ENTRY;
            }
            if (st == ZUL_NO_GLOBAL_LIST) {
                l.gone = true;
                if (registered) *cursor = nullptr;  // freed with the list
                else c->current = nullptr;
                return st;
            }
            if (st != ZUL_OK) {
                call_failed(loc, st);
                return st;
            }
        }
        // Hand the key out in the requested form while the list lock still holds it; a
        // caller that passed no key address gets none.
        if (form == KeyForm::Copy && key_out != nullptr) {
            TBWChar *copy = cp_strdupW(cand->key);
            if (copy == nullptr) {
                no_memory(loc);
                if (l->entry_locks) unlock_entry(l.get(), cand);
                return ZUL_FAILED;
            }
            *static_cast<TBWChar **>(key_out) = copy;
        } else if (form == KeyForm::Narrow && key_out != nullptr) {
            char *narrow = nullptr;
            if (!narrow_copy(cand->key, &narrow, loc)) {
                if (l->entry_locks) unlock_entry(l.get(), cand);
                return ZUL_FAILED;
            }
            cp_freeA(c->narrow_key);
            c->narrow_key = narrow;
            *static_cast<const char **>(key_out) = narrow;
        } else if (key_out != nullptr) {
            *static_cast<const TBWChar **>(key_out) = cand->key;
        }
        if (number) *number = cand->number;
        if (value) *value = cand->value;
        if (entry_lock) *entry_lock = cand;
        c->current = cand;
        return ZUL_OK;
    }
}

// Operations that the whole-list and positional code shares.
int16_t destroy_by_key(ZULList *list, int32_t id, const TBWChar *key, intptr_t number,
                       bool no_free, int32_t loc) {
    if ((list == nullptr && id <= 0) || !valid_key(key, number)) {
        invalid(loc);
        return ZUL_FAILED;
    }
    LockedList l;
    int16_t st = l.open(list, id, loc, kKindHash);
    if (st != ZUL_OK) return st;
    ZULEntry *e = find(l.get(), key, number);
    if (e == nullptr) return ZUL_NO_ENTRY;
    ++l->seed;
    unlink_hash_entry(l.get(), e, no_free ? kStatePendingKeep : kStatePendingFree);
    return finish_pending(l.get(), e, &l.gone);
}

} // namespace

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

// ================================================================ standard callbacks

namespace {

void free_object(intptr_t value, bool delete_uncounted) {
    auto object = reinterpret_cast<VQSObject>(value);
    if (object == nullptr) return;
    if ((object->flags & VQS_OBJ_COUNTED) != 0) {
        VQSObject_ReleaseRef(object);
    } else if (delete_uncounted) {
        tb::core::VQSObject_DeleteObject(object);
    }
}

// The ELF hash over the code units of a key.
template <typename Unit>
uint32_t elf_hash(const Unit *key) {
    uint32_t h = 0;
    for (; *key; ++key) {
        using U = std::make_unsigned_t<Unit>;
        h = (h << 4) + static_cast<U>(*key);
        uint32_t g = h & 0xF0000000u;
        if (g != 0) h = (h ^ (g >> 24)) & 0x0FFFFFFFu;
    }
    return h;
}

template <typename Unit>
uint32_t key_hash_of(const Unit *key, intptr_t number) {
    if (key == nullptr) return static_cast<uint32_t>(number >> 3);
    return elf_hash(key);
}

int32_t three_way(intptr_t a, intptr_t b) { return (a > b) - (a < b); }

} // namespace

void ZULStringFree(ZULList *, const char *, intptr_t, intptr_t value) {
    if (value != 0) cp_freeW(reinterpret_cast<TBWChar *>(value));
}
void ZULStringFreeW(ZULList *, const TBWChar *, intptr_t, intptr_t value) {
    if (value != 0) cp_freeW(reinterpret_cast<TBWChar *>(value));
}
void ZULObjectEntryFree(ZULList *, const char *, intptr_t, intptr_t value) {
    free_object(value, true);
}
void ZULObjectEntryFreeW(ZULList *, const TBWChar *, intptr_t, intptr_t value) {
    free_object(value, true);
}
void ZULObjectEntryReleaseRef(ZULList *, const char *, intptr_t, intptr_t value) {
    free_object(value, false);
}
void ZULObjectEntryReleaseRefW(ZULList *, const TBWChar *, intptr_t, intptr_t value) {
    free_object(value, false);
}
void ZULListEntryFree(ZULList *, const char *, intptr_t, intptr_t value) {
    if (value != 0) ZULDestroyList(reinterpret_cast<ZULList *>(value), 0);
}
void ZULListEntryFreeW(ZULList *, const TBWChar *, intptr_t, intptr_t value) {
    if (value != 0) ZULDestroyList(reinterpret_cast<ZULList *>(value), 0);
}

int32_t ZULStringKeyCompare(ZULList *, const char *keyStringA, intptr_t keyNumberA, intptr_t,
                            const char *keyStringB, intptr_t keyNumberB, intptr_t) {
    if (keyNumberA != 0 || keyNumberB != 0) return three_way(keyNumberA, keyNumberB);
    return cp_strcmpA(keyStringA, keyStringB);
}
int32_t ZULStringKeyCompareW(ZULList *, const TBWChar *keyStringA, intptr_t keyNumberA, intptr_t,
                             const TBWChar *keyStringB, intptr_t keyNumberB, intptr_t) {
    if (keyNumberA != 0 || keyNumberB != 0) return three_way(keyNumberA, keyNumberB);
    return cp_strcmpW(keyStringA, keyStringB);
}
int32_t ZULPointerKeyCompare(ZULList *, const char *, intptr_t, intptr_t valueA, const char *,
                             intptr_t, intptr_t valueB) {
    return three_way(valueA, valueB);
}
int32_t ZULPointerKeyCompareW(ZULList *, const TBWChar *, intptr_t, intptr_t valueA,
                              const TBWChar *, intptr_t, intptr_t valueB) {
    return three_way(valueA, valueB);
}

uint32_t ZULStringKeyHash(const char *keyString, intptr_t keyNumber) {
    return key_hash_of(keyString, keyNumber);
}
uint32_t ZULStringKeyHashW(const TBWChar *keyString, intptr_t keyNumber) {
    return key_hash_of(keyString, keyNumber);
}
uint32_t ZULPointerKeyHash(const char *keyString, intptr_t keyNumber) {
    return key_hash_of(keyString, keyNumber);
}
uint32_t ZULPointerKeyHashW(const TBWChar *keyString, intptr_t keyNumber) {
    return key_hash_of(keyString, keyNumber);
}

// ================================================================ module life

void ZULShutdownGlobalLists() {
    ZULList *registry = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_registry_lock);
        registry = g_registry;
        g_registry = nullptr;
    }
    // Destroying the registry destroys every list still in it; their own deregistration
    // finds no registry and does nothing.
    if (registry != nullptr) ZULDestroyList(registry, 0);
}

} // namespace tb::core
