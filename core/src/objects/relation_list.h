// An object's relationship partners: an array that keeps a lone partner inside itself.
#pragma once

#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>

#include "tamberly/vqs_object.h"

namespace tb::core {

// The partners of one object in the order they were added (a removal moves the last
// partner into the removed one's place). Most objects of a tree relate to one partner only
// (a node wrapper to its parent), so the first partner lies in the list's own words and
// only a second one makes an array on the heap: a node's relationship allocates nothing
// for the node itself, and its end frees nothing. The list is as large as the vector it
// replaces (three words). Growing throws std::bad_alloc as a vector does; nothing else
// throws.
class RelationList {
  public:
    using iterator = VQSObject *;
    using const_iterator = const VQSObject *;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    RelationList() noexcept : one_(nullptr) {}
    RelationList(const RelationList &) = delete;
    RelationList &operator=(const RelationList &) = delete;
    ~RelationList() { release_heap(); }

    size_t size() const noexcept { return size_; }
    size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }

    iterator begin() noexcept { return items(); }
    iterator end() noexcept { return items() + size_; }
    const_iterator begin() const noexcept { return items(); }
    const_iterator end() const noexcept { return items() + size_; }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
    VQSObject back() const noexcept { return items()[size_ - 1]; }

    // Room for at least `n` partners; the partners keep their order.
    void reserve(size_t n) {
        if (n > capacity_) move_to(n);
    }
    // Room for one more partner, growing by half the size (at least to four) when full:
    // growing by one would copy the whole array on every addition, so an object with many
    // partners (a parent node with many child nodes) would cost quadratic time.
    void reserve_one() {
        if (size_ == capacity_) reserve(size_ < 4 ? 4 : size_ + size_ / 2);
    }
    // Appends, growing as reserve_one does.
    void push_back(VQSObject o) {
        reserve_one();
        items()[size_++] = o;
    }
    void pop_back() noexcept { --size_; }
    void clear() noexcept { size_ = 0; }
    // Room cut to the partners held: none or one go back into the list's own words; more
    // move to an exactly sized array (left as it is if that array cannot be had).
    void shrink_to_fit() noexcept {
        if (capacity_ == kInPlace || size_ == capacity_) return;
        if (size_ <= kInPlace) {
            VQSObject *old = heap_;
            one_ = size_ ? old[0] : nullptr;
            capacity_ = kInPlace;
            ::operator delete(old);
            return;
        }
        try {
            move_to(size_);
        } catch (const std::bad_alloc &) {
        }
    }

  private:
    static constexpr size_t kInPlace = 1;

    VQSObject *items() noexcept { return capacity_ == kInPlace ? &one_ : heap_; }
    const VQSObject *items() const noexcept { return capacity_ == kInPlace ? &one_ : heap_; }

    // Moves the partners to a heap array of `n` slots (n > kInPlace, n >= size).
    void move_to(size_t n) {
        auto *fresh = static_cast<VQSObject *>(::operator new(n * sizeof(VQSObject)));
        if (size_) std::memcpy(fresh, items(), size_ * sizeof(VQSObject));
        release_heap();
        heap_ = fresh;
        capacity_ = n;
    }
    void release_heap() noexcept {
        if (capacity_ != kInPlace) ::operator delete(heap_);
    }

    union {
        VQSObject one_;   // the partner itself while capacity_ is kInPlace
        VQSObject *heap_; // the array otherwise
    };
    size_t size_ = 0;
    size_t capacity_ = kInPlace;
};

} // namespace tb::core
