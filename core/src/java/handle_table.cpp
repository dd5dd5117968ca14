#include "java/handle_table.h"

#include <new>

namespace tb::core::java {

int64_t HandleTable::add(void *object) {
    if (!object) return 0;
    std::lock_guard<std::mutex> g(lock_);
    uint32_t index;
    try {
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            if (slots_.size() >= kMaxSlots) return 0;
            slots_.emplace_back();
            index = static_cast<uint32_t>(slots_.size() - 1);
        }
    } catch (const std::bad_alloc &) {
        return 0;
    }
    Slot &s = slots_[index];
    s.object = object;
    ++live_;
    return static_cast<int64_t>((static_cast<uint64_t>(s.generation) << 32) | (static_cast<uint64_t>(index) + 1));
}

bool HandleTable::live(int64_t handle, uint32_t *index) const {
    const uint64_t h = static_cast<uint64_t>(handle);
    const uint32_t low = static_cast<uint32_t>(h & 0xffffffffu);
    const uint32_t generation = static_cast<uint32_t>(h >> 32);
    if (low == 0 || low > slots_.size()) return false;
    const Slot &s = slots_[low - 1];
    if (!s.object || s.generation != generation) return false;
    *index = low - 1;
    return true;
}

void *HandleTable::get(int64_t handle) const {
    std::lock_guard<std::mutex> g(lock_);
    uint32_t index;
    return live(handle, &index) ? slots_[index].object : nullptr;
}

void *HandleTable::get_pinned(int64_t handle, bool (*pin)(void *object)) const {
    std::lock_guard<std::mutex> g(lock_);
    uint32_t index;
    if (!live(handle, &index)) return nullptr;
    void *object = slots_[index].object;
    return pin(object) ? object : nullptr;
}

void *HandleTable::take(int64_t handle) {
    std::lock_guard<std::mutex> g(lock_);
    uint32_t index;
    if (!live(handle, &index)) return nullptr;
    Slot &s = slots_[index];
    void *object = s.object;
    s.object = nullptr;
    // Generation 0 is skipped so that no handle of a used slot has a zero high half.
    if (++s.generation == 0) s.generation = 1;
    --live_;
    try {
        free_.push_back(index);
    } catch (const std::bad_alloc &) {
        // The slot stays empty and unused: only its reuse is lost.
    }
    return object;
}

size_t HandleTable::size() const {
    std::lock_guard<std::mutex> g(lock_);
    return live_;
}

HandleTable &java_handles() {
    static HandleTable *table = new HandleTable; // lives as long as the process's proxies
    return *table;
}

} // namespace tb::core::java
