// An object's relationship partners: an array that keeps a lone partner inside itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

#include "tamberly/vqs_object.h"

namespace tb::core {

// The partners of one object in the order they were added (a removal moves the last
// partner into the removed one's place). Each entry also keeps its partner's place: where
// the same relationship stands in the partner's own list, so that a relationship leaves
// both lists without a search of either (a page's node wrapper relates to every child's,
// and a child leaving must not read the page's list). Whoever moves an entry tells its
// partner's entry the new place (see the relationships in locks.cpp).
//
// Most objects of a tree relate to one partner only (a node wrapper to its parent), so the
// first partner and its place lie in the list's own words and only a second one makes an
// array on the heap (the partners, then their places): a node's relationship allocates
// nothing for the node itself, and its end frees nothing. The list is three words (on a 64-bit
// system), as the vector it replaced. Growing throws std::bad_alloc as a vector does; nothing else throws.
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

    // Entry `i`'s partner and that partner's place of the same relationship (i < size()).
    VQSObject partner(size_t i) const noexcept { return items()[i]; }
    size_t partner_place(size_t i) const noexcept { return places()[i]; }
    void set_partner_place(size_t i, size_t place) noexcept { places()[i] = static_cast<uint32_t>(place); }

    // Room for at least `n` partners; the partners keep their order.
    void reserve(size_t n) {
        if (n > capacity_) move_to(n);
    }
    // Room for one more partner, growing by half the size (at least to four) when full:
    // growing by one would copy the whole array on every addition, so an object with many
    // partners (a parent node with many child nodes) would cost quadratic time.
    void reserve_one() {
        if (size_ != capacity_) return;
        size_t n = size_ < 4 ? 4 : size_t{size_} + size_ / 2;
        if (n > kMaxSize) n = kMaxSize;
        reserve(n);
    }
    // Appends a partner whose own list holds this relationship at `place`, growing as
    // reserve_one does.
    void push_back(VQSObject o, size_t place) {
        reserve_one();
        items()[size_] = o;
        places()[size_] = static_cast<uint32_t>(place);
        ++size_;
    }
    // Takes entry `i` out: the last entry moves into its place (its partner's entry must be
    // told, by the caller). Returns whether an entry moved.
    bool erase_at(size_t i) noexcept {
        const size_t last = size_ - 1;
        const bool moved = i != last;
        if (moved) {
            items()[i] = items()[last];
            places()[i] = places()[last];
        }
        --size_;
        return moved;
    }
    void pop_back() noexcept { --size_; }
    void clear() noexcept { size_ = 0; }
    // Room cut to the partners held: none or one go back into the list's own words; more
    // move to an exactly sized array (left as it is if that array cannot be had).
    void shrink_to_fit() noexcept {
        if (capacity_ == kInPlace || size_ == capacity_) return;
        if (size_ <= kInPlace) {
            VQSObject *old = heap_;
            const uint32_t *oldPlaces = heap_places();
            one_ = size_ ? old[0] : nullptr;
            onePlace_ = size_ ? oldPlaces[0] : 0;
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
    // Places are 32-bit: no list grows past this many partners.
    static constexpr size_t kMaxSize = UINT32_MAX;

    VQSObject *items() noexcept { return capacity_ == kInPlace ? &one_ : heap_; }
    const VQSObject *items() const noexcept { return capacity_ == kInPlace ? &one_ : heap_; }
    // The places follow the partners in the heap array.
    uint32_t *heap_places() const noexcept { return reinterpret_cast<uint32_t *>(heap_ + capacity_); }
    uint32_t *places() noexcept { return capacity_ == kInPlace ? &onePlace_ : heap_places(); }
    const uint32_t *places() const noexcept { return capacity_ == kInPlace ? &onePlace_ : heap_places(); }

    // Moves the partners to a heap array of `n` slots (n > kInPlace, n >= size).
    void move_to(size_t n) {
        if (n > kMaxSize) throw std::bad_alloc();
        static_assert(alignof(VQSObject) >= alignof(uint32_t));
        auto *fresh = static_cast<VQSObject *>(::operator new(n * (sizeof(VQSObject) + sizeof(uint32_t))));
        auto *freshPlaces = reinterpret_cast<uint32_t *>(fresh + n);
        if (size_) {
            std::memcpy(fresh, items(), size_ * sizeof(VQSObject));
            std::memcpy(freshPlaces, places(), size_ * sizeof(uint32_t));
        }
        release_heap();
        heap_ = fresh;
        capacity_ = static_cast<uint32_t>(n);
    }
    void release_heap() noexcept {
        if (capacity_ != kInPlace) ::operator delete(heap_);
    }

    union {
        VQSObject one_;   // the partner itself while capacity_ is kInPlace
        VQSObject *heap_; // the array otherwise
    };
    uint32_t size_ = 0;
    uint32_t capacity_ = kInPlace;
    uint32_t onePlace_ = 0; // the lone partner's place while capacity_ is kInPlace
};

} // namespace tb::core
