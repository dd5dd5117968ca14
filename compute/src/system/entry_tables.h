// The compute system's own small containers: the index of its entries by object address,
// and the lists of links an entry keeps.
//
// Adding a compute finds or makes the entries of its result node and of every node its
// references name, and links each to the compute in two lists. Through
// std::unordered_map each new entry cost a node allocation of the map and a division for
// the bucket, and through std::vector each entry's first link an allocation of the list;
// most lists hold one or two links. The index here is one flat array probed in place, the
// lists keep their first two links inside the entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace tb::compute::tables {

// Entries of type V (a pointer) by a nonzero key (an object's address): open addressing
// with linear probing over a power-of-two array, kept at most half full; removal moves the
// later entries of the probe sequence back, so no removed marks pile up. Offers the members
// of std::unordered_map the compute system uses: find, end, emplace, erase, count, empty,
// size. Growing may throw std::bad_alloc, leaving the index as it was.
template <class V> class AddressIndex {
  public:
    struct Slot {
        uintptr_t first = 0; // 0: free
        V second{};
    };
    using iterator = Slot *;

    AddressIndex() = default;
    AddressIndex(const AddressIndex &) = delete;
    AddressIndex &operator=(const AddressIndex &) = delete;

    iterator end() const { return nullptr; }
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }

    iterator find(uintptr_t key) const {
        if (!slots_ || key == 0) return nullptr;
        for (size_t i = home(key);; i = (i + 1) & mask_) {
            Slot &s = slots_[i];
            if (s.first == key) return &s;
            if (s.first == 0) return nullptr;
        }
    }
    size_t count(uintptr_t key) const { return find(key) ? 1 : 0; }

    // Adds the key when it is not there; true when it was added.
    bool emplace(uintptr_t key, V value) {
        if (key == 0 || find(key)) return false;
        if ((size_ + 1) * 2 > capacity()) grow();
        place(key, value);
        ++size_;
        return true;
    }

    size_t erase(uintptr_t key) {
        Slot *s = find(key);
        if (!s) return 0;
        size_t hole = static_cast<size_t>(s - slots_.get());
        // Backward shift: every later entry of the run that may sit in the hole moves there.
        for (size_t i = (hole + 1) & mask_; slots_[i].first != 0; i = (i + 1) & mask_) {
            const size_t want = home(slots_[i].first);
            // The entry at i may move to `hole` when `hole` lies on its probe path
            // (cyclically between its home and i).
            if (((i - want) & mask_) >= ((i - hole) & mask_)) {
                slots_[hole] = slots_[i];
                hole = i;
            }
        }
        slots_[hole] = Slot{};
        --size_;
        return 1;
    }

  private:
    size_t capacity() const { return slots_ ? mask_ + 1 : 0; }
    size_t home(uintptr_t key) const {
        // Fibonacci hashing of the address without its low (alignment) bits.
        return static_cast<size_t>(((key >> 4) * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
    }
    void place(uintptr_t key, V value) {
        size_t i = home(key);
        while (slots_[i].first != 0) i = (i + 1) & mask_;
        slots_[i].first = key;
        slots_[i].second = value;
    }
    void grow() {
        const size_t oldCapacity = capacity();
        const size_t next = oldCapacity ? oldCapacity * 2 : 64;
        std::unique_ptr<Slot[]> fresh(new Slot[next]); // may throw: nothing changed yet
        std::unique_ptr<Slot[]> old = std::move(slots_);
        slots_ = std::move(fresh);
        mask_ = next - 1;
        shift_ = 64;
        for (size_t c = next; c > 1; c >>= 1) --shift_;
        for (size_t i = 0; i < oldCapacity; ++i)
            if (old[i].first != 0) place(old[i].first, old[i].second);
    }

    std::unique_ptr<Slot[]> slots_;
    size_t mask_ = 0;
    unsigned shift_ = 64;
    size_t size_ = 0;
};

// A list of pointers that keeps its first two inside itself and moves to the heap beyond;
// the members of std::vector the compute system uses. Not copyable: entries never move.
template <class T> class ShortList {
  public:
    ShortList() = default;
    ShortList(const ShortList &) = delete;
    ShortList &operator=(const ShortList &) = delete;
    ~ShortList() { release(); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T *&operator[](size_t i) { return data()[i]; }
    T *const &operator[](size_t i) const { return data()[i]; }
    T *&back() { return data()[size_ - 1]; }
    T **begin() { return data(); }
    T **end() { return data() + size_; }
    T *const *begin() const { return data(); }
    T *const *end() const { return data() + size_; }

    // May throw std::bad_alloc, leaving the list as it was.
    void push_back(T *value) {
        if (size_ == capacity_) {
            const size_t next = capacity_ * 2;
            T **fresh = new T *[next];
            std::memcpy(fresh, data(), size_ * sizeof(T *));
            release();
            heap_ = fresh;
            capacity_ = next;
        }
        data()[size_++] = value;
    }
    void pop_back() { --size_; }
    void swap(ShortList &other) noexcept {
        std::swap(heap_, other.heap_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(inline_, other.inline_);
    }

  private:
    static constexpr size_t kInline = 2;
    T **data() { return heap_ ? heap_ : inline_; }
    T *const *data() const { return heap_ ? heap_ : inline_; }
    void release() {
        if (heap_) delete[] heap_;
    }

    T **heap_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = kInline;
    T *inline_[kInline] = {};
};

} // namespace tb::compute::tables
