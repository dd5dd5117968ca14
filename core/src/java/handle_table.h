// The handles that stand for native objects on the Java side. Java holds a 64-bit value
// (a jlong), never an address: the low 32 bits are the slot's index plus one, the high 32
// bits the slot's generation, which changes whenever the slot is emptied. Every use checks
// both, so a forged value or one kept after its object went away finds nothing. 0 is
// never a handle.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace tb::core::java {

class HandleTable {
public:
    // At most this many live handles (the table never grows beyond it).
    static constexpr uint32_t kMaxSlots = 1u << 24;

    // A new handle for the pointer (not null); 0 when the table is full or memory runs out.
    int64_t add(void *object);
    // The pointer of a live handle, or null.
    void *get(int64_t handle) const;
    // The pointer of a live handle after `pin` accepted it, both under the table's lock,
    // so that the handle cannot be taken between the look-up and the pin; null when the
    // handle is not live or `pin` refused.
    void *get_pinned(int64_t handle, bool (*pin)(void *object)) const;
    // Empties the handle's slot and gives its pointer; null (and nothing changed) when
    // the handle is not live, so a second take of one handle does nothing.
    void *take(int64_t handle);
    // The live handles' count.
    size_t size() const;

private:
    struct Slot {
        void *object = nullptr;
        uint32_t generation = 1;
    };
    bool live(int64_t handle, uint32_t *index) const;

    mutable std::mutex lock_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
    size_t live_ = 0;
};

// The process's table of the Java proxies' native objects.
HandleTable &java_handles();

} // namespace tb::core::java
