#include "java/handle_table.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>
#include <thread>

namespace tb::core::java {

namespace {
long membarrier(int command) { return ::syscall(__NR_membarrier, command, 0, 0); }
} // namespace

HandleTable::HandleTable() : chunks_(new std::atomic<Slot *>[kChunks]) {
    for (uint32_t i = 0; i < kChunks; ++i) chunks_[i].store(nullptr, std::memory_order_relaxed);
    // A hold made alone ends without a locked step; a take that meets one orders every
    // thread's steps against its own with an expedited membarrier, which the process
    // registers for once (registering again is harmless). Without it every hold is counted.
    alone_ = membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

void HandleTable::fence_every_thread() {
    // Registered by the constructor; a failure here cannot happen then, and would only be a
    // plain fence's worth of ordering lost, so the result is not needed.
    if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) std::atomic_thread_fence(std::memory_order_seq_cst);
}

HandleTable::~HandleTable() {
    for (uint32_t i = 0; i < kChunks; ++i) delete[] chunks_[i].load(std::memory_order_relaxed);
}

int64_t HandleTable::add(void *object, bool counted) { return add_slot(object, counted, false); }

int64_t HandleTable::add_shared(void *object) { return add_slot(object, false, true); }

int64_t HandleTable::add_slot(void *object, bool counted, bool shared) {
    if (!object) return 0;
    std::lock_guard<std::mutex> g(lock_);
    uint32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        const uint32_t made = made_.load(std::memory_order_relaxed);
        if (made >= kMaxSlots) return 0;
        std::atomic<Slot *> &chunk = chunks_[made / kChunkSlots];
        if (!chunk.load(std::memory_order_relaxed)) {
            Slot *fresh = new (std::nothrow) Slot[kChunkSlots];
            if (!fresh) return 0;
            chunk.store(fresh, std::memory_order_release);
        }
        index = made;
        made_.store(made + 1, std::memory_order_release);
    }
    Slot &s = *slot_of(index + 1);
    // `counted` before the object: a reader that sees the object sees its `counted`.
    s.counted.store(counted, std::memory_order_release);
    s.shared.store(shared, std::memory_order_release);
    s.object.store(object, std::memory_order_release);
    ++live_;
    const uint32_t generation = s.generation.load(std::memory_order_relaxed);
    return static_cast<int64_t>((static_cast<uint64_t>(generation) << 32) | (static_cast<uint64_t>(index) + 1));
}

bool HandleTable::live_locked(int64_t handle, Slot **slot) const {
    const uint64_t h = static_cast<uint64_t>(handle);
    Slot *s = slot_of(static_cast<uint32_t>(h & 0xffffffffu));
    if (!s || !s->object.load(std::memory_order_relaxed) ||
        s->generation.load(std::memory_order_relaxed) != static_cast<uint32_t>(h >> 32))
        return false;
    *slot = s;
    return true;
}

void *HandleTable::get(int64_t handle) const {
    void *object = nullptr;
    bool counted = false;
    return read(handle, &object, &counted) ? object : nullptr;
}

void *HandleTable::get_pinned(int64_t handle, bool (*pin)(void *object)) const {
    void *object = nullptr;
    bool counted = false;
    if (!read(handle, &object, &counted)) return nullptr;
    if (!counted) return pin(object) ? object : nullptr;
    // Marked in use first, then checked again: a take that empties the slot after the mark
    // waits for the pin below, and one that emptied it before is seen here (both sides
    // order the mark and the generation sequentially consistently).
    Slot *s = slot_of(static_cast<uint32_t>(static_cast<uint64_t>(handle) & 0xffffffffu));
    s->pinning.fetch_add(1, std::memory_order_seq_cst);
    void *pinned = nullptr;
    if (s->generation.load(std::memory_order_seq_cst) == static_cast<uint32_t>(static_cast<uint64_t>(handle) >> 32) &&
        s->object.load(std::memory_order_acquire) == object && pin(object))
        pinned = object;
    s->pinning.fetch_sub(1, std::memory_order_release);
    return pinned;
}

void HandleTable::unhold(int64_t handle, void (*give_back)(void *object)) {
    const uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(handle) & 0xffffffffu);
    Slot *s = slot_of(low);
    if (s->holds.fetch_sub(1, std::memory_order_acq_rel) - 1 != kOwed) return;
    settle(handle, give_back);
}

void HandleTable::unhold_alone(int64_t handle, void (*give_back)(void *object)) {
    Slot *s = slot_of(static_cast<uint32_t>(static_cast<uint64_t>(handle) & 0xffffffffu));
    s->holds.store(0, std::memory_order_release);
    if (s->takenAlone.load(std::memory_order_acquire)) settle_alone(handle, give_back);
}

void HandleTable::settle_alone(int64_t handle, void (*give_back)(void *object)) {
    Slot *s = slot_of(static_cast<uint32_t>(static_cast<uint64_t>(handle) & 0xffffffffu));
    // The take left the reference to the hold made alone; this end or the taker claims it.
    if (!s->takenAlone.exchange(false, std::memory_order_acq_rel)) return;
    if (!mark_owed(s)) return;
    give_back(s->owed.exchange(nullptr, std::memory_order_acquire));
    std::lock_guard<std::mutex> g(lock_);
    free_locked(handle);
}

bool HandleTable::mark_owed(Slot *s) {
    uint32_t w = s->holds.load(std::memory_order_seq_cst);
    for (;;) {
        if (w & kAlone) {
            // A hold made alone after the slot was emptied: it found the handle gone and
            // stores 0 at once.
            std::this_thread::yield();
            w = s->holds.load(std::memory_order_seq_cst);
            continue;
        }
        if (s->holds.compare_exchange_weak(w, w | kOwed, std::memory_order_seq_cst)) break;
    }
    // Held: the last counted hold gives the reference back and frees the slot. A hold that
    // counted after the mark (and found the new generation) may still be on its way out:
    // then it does.
    uint32_t owed = kOwed;
    return w == 0 && s->holds.compare_exchange_strong(owed, 0, std::memory_order_seq_cst);
}

void HandleTable::settle(int64_t handle, void (*give_back)(void *object)) {
    Slot *s = slot_of(static_cast<uint32_t>(static_cast<uint64_t>(handle) & 0xffffffffu));
    // The handle was taken while held, and no hold remains: one caller wins the word (a
    // late hold that counted and left again may race this one for it).
    uint32_t owed = kOwed;
    if (!s->holds.compare_exchange_strong(owed, 0, std::memory_order_acq_rel)) return;
    give_back(s->owed.exchange(nullptr, std::memory_order_acquire));
    std::lock_guard<std::mutex> g(lock_);
    free_locked(handle);
}

void *HandleTable::take(int64_t handle, bool *counted) {
    if (counted) *counted = false;
    std::lock_guard<std::mutex> g(lock_);
    Slot *s = nullptr;
    if (!live_locked(handle, &s) || s->shared.load(std::memory_order_relaxed)) return nullptr;
    void *object = s->object.load(std::memory_order_relaxed);
    const bool holdsReference = s->counted.load(std::memory_order_relaxed);
    // A handle still held leaves its reference to its last hold.
    const bool mine = empty_locked(s, handle, holdsReference);
    if (counted) *counted = holdsReference && mine;
    return object;
}

bool HandleTable::shared(int64_t handle) const {
    std::lock_guard<std::mutex> g(lock_);
    Slot *s = nullptr;
    return live_locked(handle, &s) && s->shared.load(std::memory_order_relaxed);
}

bool HandleTable::take_shared(int64_t handle, const void *object) {
    std::lock_guard<std::mutex> g(lock_);
    Slot *s = nullptr;
    if (!live_locked(handle, &s) || !s->shared.load(std::memory_order_relaxed) ||
        s->object.load(std::memory_order_relaxed) != object)
        return false;
    empty_locked(s, handle);
    return true;
}

bool HandleTable::empty_locked(Slot *s, int64_t handle, bool owedIfHeld) {
    void *object = s->object.load(std::memory_order_relaxed);
    s->object.store(nullptr, std::memory_order_release);
    // Generation 0 is skipped so that no handle of a used slot has a zero high half.
    uint32_t generation = s->generation.load(std::memory_order_relaxed) + 1;
    if (generation == 0) generation = 1;
    s->generation.store(generation, std::memory_order_seq_cst);
    // A look-up that marked the slot before the new generation may still pin the object:
    // the caller gives the handle's reference back only after it did (a pin is one call,
    // never a wait on the table).
    while (s->pinning.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    --live_;
    if (owedIfHeld) {
        // The object is owed before the mark: whoever clears the mark finds it.
        s->owed.store(object, std::memory_order_release);
        if (s->holds.load(std::memory_order_seq_cst) & kAlone) {
            // A call holds the handle alone, and ends its hold with a plain store: the flag
            // first, then every thread's steps ordered against this one's, so that either
            // that end is seen here or it sees the flag.
            s->takenAlone.store(true, std::memory_order_seq_cst);
            fence_every_thread();
            if (s->holds.load(std::memory_order_seq_cst) & kAlone) return false; // its end settles
            // It ended; whichever of the two claims the flag owes the reference.
            if (!s->takenAlone.exchange(false, std::memory_order_acq_rel)) return false;
        }
        if (!mark_owed(s)) return false;
        s->owed.store(nullptr, std::memory_order_relaxed);
    }
    free_locked(handle);
    return true;
}

void HandleTable::free_locked(int64_t handle) {
    try {
        free_.push_back(static_cast<uint32_t>(static_cast<uint64_t>(handle) & 0xffffffffu) - 1);
    } catch (const std::bad_alloc &) {
        // The slot stays empty and unused: only its reuse is lost.
    }
}

size_t HandleTable::size() const {
    std::lock_guard<std::mutex> g(lock_);
    return live_;
}

} // namespace tb::core::java
