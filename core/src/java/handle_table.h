// The handles that stand for native objects on the Java side. Java holds a 64-bit value
// (a jlong), never an address: the low 32 bits are the slot's index plus one, the high 32
// bits the slot's generation, which changes whenever the slot is emptied. Every use checks
// both, so a forged value or one kept after its object went away finds nothing. 0 is
// never a handle.
//
// Every Java native looks its proxy's handle up, so a look-up takes no lock where it can:
// the slots live in chunks that never move (a directory of chunk pointers, each chunk
// allocated once and kept as long as the table), and a slot's generation is read before
// and after its object, so a look-up that raced a take or a reuse of the slot finds
// nothing instead of another generation's object. Adding and taking change slots under
// the table's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tb::core::java {

class HandleTable {
public:
    // At most this many live handles (the table never grows beyond it).
    static constexpr uint32_t kMaxSlots = 1u << 24;
    // Slots per chunk: a chunk is allocated when the table first needs one of its slots.
    static constexpr uint32_t kChunkSlots = 1u << 12;

    HandleTable();
    ~HandleTable();
    HandleTable(const HandleTable &) = delete;
    HandleTable &operator=(const HandleTable &) = delete;

    // A new handle for the pointer (not null); 0 when the table is full or memory runs out.
    // `counted`: the handle holds one reference to the object, given back by whoever takes
    // the handle (the table remembers it, so that the one who takes it never reads an
    // object that may have ended meanwhile, such as a node of a destroyed form).
    int64_t add(void *object, bool counted = false);
    // A new handle that every Java proxy of the object shares (a form node below its form's
    // root): no proxy gives it back, so `take` refuses it; the one who saw the object end
    // takes it with `take_shared`. It holds no reference.
    int64_t add_shared(void *object);
    // The pointer of a live handle, or null (no lock).
    void *get(int64_t handle) const;
    // The pointer of a live handle after `pin` accepted it; null when the handle is not live
    // or `pin` refused. For a handle that holds a reference, the handle cannot be taken
    // (and its reference given back) between the look-up and the pin: the look-up marks
    // its slot in use, and a take waits until no look-up of the slot is between the two
    // (`pin` must not use the table). A handle that holds none has no say in its object's
    // life, so its look-up and pin are not marked.
    void *get_pinned(int64_t handle, bool (*pin)(void *object)) const;
    // As get_pinned, except that a handle holding a reference to an object that `holdable`
    // accepts is held instead (*held true), until `unhold`: for as long as it is held the
    // handle's own reference keeps the object, since a take while holds remain leaves the
    // release of that reference to the last of them (a take never waits for a hold, so a
    // call that holds a handle may take it itself, or have a listener take it). `holdable`
    // is asked only while the hold keeps the object. `give_back` gives the reference back
    // when a hold that found the handle taken meanwhile is its last.
    // (A template defined below, so that a native's look-up calls neither test.)
    // With `word`, *word is the hold's count word when the handle is held (null when not):
    // a caller may end the hold itself by taking one from it, and must then call `settle`
    // when the count it left is exactly kOwed (the handle was taken meanwhile and this was
    // its last hold), which is what `unhold` does.
    // With `alone` as well (a Java native's frame), a handle that no call holds is held
    // alone: *alone is then the slot's flag of a take made meanwhile, and the hold ends with
    // a plain store of 0 into its count word (no locked step), after which the holder reads
    // the flag and calls `settle_alone` when it is set (`unhold_alone` does both). While a
    // call holds a handle alone, other holds of it are pins. *alone is null for any other
    // hold (and for none). Only when every thread's ordering can be made for a take
    // (`alone_holds()`); otherwise every hold is counted.
    template <class Pin, class Holdable>
    [[gnu::always_inline]] void *hold(int64_t handle, Pin pin, Holdable holdable, void (*give_back)(void *object),
                                      bool *held, std::atomic<uint32_t> **word = nullptr,
                                      std::atomic<bool> **alone = nullptr);
    // Ends a hold that `hold` made alone; `settle_alone` is its rest when the handle was taken
    // meanwhile (its flag set): whoever of the holder and the taker claims the flag gives the
    // reference back, or leaves it to the counted holds that came meanwhile.
    void unhold_alone(int64_t handle, void (*give_back)(void *object));
    void settle_alone(int64_t handle, void (*give_back)(void *object));
    // Whether holds are made alone (the process could register for `membarrier`'s
    // expedited fences, which a take of a handle held alone makes).
    bool alone_holds() const { return alone_; }
    // The count word's mark of a hold made alone.
    static constexpr uint32_t kAlone = 1u << 30;
    // Ends a hold that `hold` answered. When the handle was taken meanwhile and this was its
    // last hold, gives the handle's reference back through `give_back` (never under the
    // table's lock) and only then lets the slot serve another handle.
    void unhold(int64_t handle, void (*give_back)(void *object));
    // The rest of `unhold` after its caller took its hold from the count word and left
    // exactly kOwed there.
    void settle(int64_t handle, void (*give_back)(void *object));
    // What a hold's count word holds once the handle was taken while holds remained (their
    // count beside it).
    static constexpr uint32_t kOwed = 1u << 31;
    // Empties the handle's slot and gives its pointer, and whether the caller gives back a
    // reference the handle held (false for one that held none, and for one still held by
    // `hold`, whose last `unhold` gives it back); null (and nothing changed) when the handle
    // is not live, so a second take of one handle does nothing.
    void *take(int64_t handle, bool *counted = nullptr);
    // Whether the handle is live and shared by its object's proxies (`take` refuses it).
    bool shared(int64_t handle) const;
    // Whether the handle is live, shared and names `object` (no lock).
    bool shared_of(int64_t handle, const void *object) const {
        void *o = nullptr;
        bool counted = false, sh = false;
        return read(handle, &o, &counted, &sh) && sh && o == object;
    }
    // Empties a shared handle's slot when it still names `object`; false (nothing changed)
    // when the handle is not live, not shared or names another object.
    bool take_shared(int64_t handle, const void *object);
    // The live handles' count.
    size_t size() const;

private:
    // A slot's fields are written under the lock and read without it. Within one
    // generation the object goes from null to its pointer (add, `counted` written first)
    // and back to null (take), and only then does the generation change. `counted` and
    // `shared` are written before the object.
    struct Slot {
        std::atomic<void *> object{nullptr};
        std::atomic<uint32_t> generation{1};
        std::atomic<bool> counted{false};
        std::atomic<bool> shared{false};
        // Look-ups between their check of a counted handle and its pin.
        std::atomic<uint32_t> pinning{0};
        // The holds of a counted handle (`hold`), and kOwed once the handle was taken while
        // any remained: whoever turns the word from exactly kOwed to 0 gives `owed` back
        // and frees the slot, which stays out of use until then.
        std::atomic<uint32_t> holds{0};
        std::atomic<void *> owed{nullptr};
        // Set by a take that found the handle held alone (holds == kAlone): whoever turns it
        // back to false owes the reference.
        std::atomic<bool> takenAlone{false};
    };
    static constexpr uint32_t kChunks = kMaxSlots / kChunkSlots;

    // The slot of a handle's index (null beyond the slots made so far).
    Slot *slot_of(uint32_t low) const {
        // `made_` is published after the chunk of its last slot, so the chunk is there.
        if (low == 0 || low > made_.load(std::memory_order_acquire)) return nullptr;
        const uint32_t index = low - 1;
        Slot *chunk = chunks_[index / kChunkSlots].load(std::memory_order_acquire);
        return chunk ? &chunk[index % kChunkSlots] : nullptr;
    }
    // The live slot of a handle with its object and whether it holds a reference, read
    // without the lock (false when the handle is not live).
    // `slot`: the live slot, for a caller that goes on with it.
    bool read(int64_t handle, void **object, bool *counted, bool *shared = nullptr, Slot **slot = nullptr) const {
        const uint64_t h = static_cast<uint64_t>(handle);
        const uint32_t generation = static_cast<uint32_t>(h >> 32);
        Slot *s = slot_of(static_cast<uint32_t>(h & 0xffffffffu));
        if (!s || s->generation.load(std::memory_order_acquire) != generation) return false;
        void *o = s->object.load(std::memory_order_acquire);
        const bool c = s->counted.load(std::memory_order_acquire);
        const bool sh = s->shared.load(std::memory_order_acquire);
        // The generation again: when it still matches, the object (and `counted`) read between
        // the two belong to this handle; a take or a reuse in between changed it.
        if (!o || s->generation.load(std::memory_order_acquire) != generation) return false;
        *object = o;
        *counted = c;
        if (shared) *shared = sh;
        if (slot) *slot = s;
        return true;
    }
    bool live_locked(int64_t handle, Slot **slot) const;
    int64_t add_slot(void *object, bool counted, bool shared);
    // Empties a live slot under the lock and gives its index back to the free list; with
    // `owedIfHeld`, a slot whose handle is still held keeps its index (and `object` as owed)
    // for its last hold, and the answer is false.
    bool empty_locked(Slot *s, int64_t handle, bool owedIfHeld = false);
    // The slot's index back to the free list (under the lock).
    void free_locked(int64_t handle);
    // Marks the slot's count word owed (s->owed set): true when no counted hold remains, so
    // that the caller gives the reference back and frees the slot; false leaves both to the
    // last counted hold. A hold made alone by another call meanwhile (one that found the
    // handle taken and is on its way out) is waited for.
    static bool mark_owed(Slot *s);
    // Orders every thread's memory steps against the caller's (membarrier).
    static void fence_every_thread();

    mutable std::mutex lock_;
    std::unique_ptr<std::atomic<Slot *>[]> chunks_;
    std::atomic<uint32_t> made_{0}; // slots made so far (published after their chunk)
    std::vector<uint32_t> free_;    // under the lock
    size_t live_ = 0;               // under the lock
    bool alone_ = false;            // holds are made alone (set once, by the constructor)
};

template <class Pin, class Holdable>
inline void *HandleTable::hold(int64_t handle, Pin pin, Holdable holdable, void (*give_back)(void *object), bool *held,
                               std::atomic<uint32_t> **word, std::atomic<bool> **alone) {
    *held = false;
    if (word) *word = nullptr;
    if (alone) *alone = nullptr;
    void *object = nullptr;
    bool counted = false;
    Slot *s = nullptr;
    if (!read(handle, &object, &counted, nullptr, &s)) return nullptr;
    if (!counted) return pin(object) ? object : nullptr;
    const uint32_t generation = static_cast<uint32_t>(static_cast<uint64_t>(handle) >> 32);
    // Counted first, then checked again: a take that empties the slot after the count sees
    // it and leaves the reference to the last hold; one that emptied it before is seen here
    // (both sides order the count and the generation sequentially consistently).
    uint32_t w = 0;
    const bool isAlone = alone && alone_ && s->holds.compare_exchange_strong(w, kAlone, std::memory_order_seq_cst);
    if (!isAlone) {
        // A call holds the handle alone: its end stores 0 without a locked step, so no count
        // is added beside it; the object is pinned instead.
        while (!(w & kAlone) && !s->holds.compare_exchange_weak(w, w + 1, std::memory_order_seq_cst)) {
        }
        if (w & kAlone) return get_pinned(handle, +pin);
    }
    if (s->generation.load(std::memory_order_seq_cst) == generation &&
        s->object.load(std::memory_order_acquire) == object) {
        if (holdable(object)) {
            *held = true;
            if (word) *word = &s->holds;
            if (isAlone) *alone = &s->takenAlone;
            return object;
        }
        // Kept by the hold while asked; pinned the usual way instead.
        if (isAlone) unhold_alone(handle, give_back);
        else unhold(handle, give_back);
        return get_pinned(handle, +pin);
    }
    if (isAlone) unhold_alone(handle, give_back);
    else unhold(handle, give_back);
    return nullptr;
}

// The process's table of the Java proxies' native objects (inline: every native's look-up
// and the end of its hold reach it, so its guard is tested in place).
inline HandleTable &java_handles() {
    static HandleTable *table = new HandleTable; // lives as long as the process's proxies
    return *table;
}

} // namespace tb::core::java
