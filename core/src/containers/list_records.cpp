// The records of lists and hash lists and what every list operation shares: the registry
// of global lists, the list lock, record links, sorted order, destruction, creation and
// cursor steps.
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

#include "containers/lists_internal.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <utility>

#include "core_report.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "mutex/recursive_mutex.h"

namespace tb::core::zul {

void report(int32_t kind, int32_t cause, int32_t loc, int32_t msg, const char *extra) {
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
        for (int32_t climbed = 0; p != nullptr && p->hits < found->hits && climbed < kFrequencyClimb; ++climbed)
            p = p->fprev;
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

} // namespace tb::core::zul

namespace tb::core {

using namespace zul;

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
