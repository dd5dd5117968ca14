// The node table: what the module keeps per node beside Xerces-C's tree, in one table per
// document, indexed by the node. A node's record holds its XFDL flags word and its type
// context (events/hub.h); a node without a record reads 0. Reading a record costs a
// look-up in an open table by the node's address, not a search of Xerces-C's user data.
// The wrapper links the table repeats are kept in a table of their own beside the records:
// a read makes a record for most elements and a wrapper for few of them, so a record slot
// holds the node and its word only (16 bytes where a slot with the link took 24).
//
// The table belongs to the document: it is made on the first record written and emptied when
// Xerces-C releases the document. Records follow the nodes through the tree's changes:
// insertion, removal and adoption move a node, not its record; a clone or an imported copy
// is a new node without a record (as Xerces-C gives a copy none of its node's user data);
// a node that Xerces-C releases loses its record before its memory can be reused (the
// mutation facade and every release in the module forget the records of what they release).
//
// The nodes whose flags word carries the no-transmit mark (its lowest bit) are kept again in
// a set of their own: a writer asks the mark of every node it writes, and that set is a
// fraction of the table's size, so its look-ups stay in the processor's caches where the
// table's, for a large form, each miss them.
//
// The table also counts the document's changes: every change of its tree made through the
// mutation facade and every change of a flags word other than its cached XFDL type, so
// that a walk over the document can tell whether anything it depends on changed since.
// Beside that count it keeps the count of the changes the transmit marking may depend on:
// all of them but the text of an option that holds only text and that the marking never
// reads (note_text_change), such as the values a person types and the viewer's
// "activated" and "focused".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include <xercesc/dom/DOM.hpp>

#include "platform/instrumented.h"
#include "tamberly/format_tree.h"

namespace tb::xdom {

struct DocumentLife;
class NodeTable;

// Where a node's slot is looked for first: at its address spread over the table
// (`Spread`), or (`ByPage`) at a place chosen by the address's page of 4 KiB, spread over
// the table, plus the node's offset in its page in 64-byte steps. Xerces-C places the nodes
// of a document one after another in its own blocks, in the order they are made: a walk in
// document order over a parsed tree then finds the slots of one page's nodes side by side,
// in ascending order, where the processor's prefetching reads ahead, instead of one slot at
// a random place of a table much larger than the caches for each node.
enum class SlotPlacement { Spread, ByPage };

// A key spread over a table of 2^(64 - shift) entries: the top bits of its product with
// 2^64 / phi (Fibonacci hashing). Keys one apart (a document's pages, the 8-byte steps of
// its nodes) land about 0.618 of the table apart, so their places never crowd together;
// the bits just above the product's lowest (as `product >> 20 & mask` takes them) move
// by the same small step for each key at every table size up to 2^11 entries (the low
// bits of 2^64 / phi >> 20 are 0x7F4: 12 below 2^11), so that the places of neighbouring
// keys overlapped and a look-up probed hundreds of slots.
inline size_t spread_key(uint64_t key, unsigned shift) {
    return static_cast<size_t>(key * 0x9E3779B97F4A7C15ull >> shift);
}

// The slot arrays of a large document's tables are mapped on their own, outside the C
// library's heap, from kMappedSlotBytes up. glibc's allocator maps a block above its
// threshold itself and, when the program frees such a block, raises that threshold to the
// block's size and the size it leaves untrimmed at the top of every thread's arena to twice
// that, for the whole process: the table of a form of 7.6 MB (16 MiB of slots) freed once
// kept each thread that had read a form from giving back up to 32 MiB of what its form used.
// Freed here, such an array leaves those thresholds where the program's own blocks put them.
// Smaller arrays (a form of a few thousand items) come from the heap, whose memory a thread
// reuses from one read to the next without the system's page faults.
inline constexpr size_t kMappedSlotBytes = size_t{2} << 20;
// Whether an array of that many bytes is mapped: never in a build under the address
// checker, which watches the bounds of the heap's blocks only.
inline bool slot_block_mapped(size_t bytes) { return !platform::kAddressChecked && bytes >= kMappedSlotBytes; }
// A block of zeroed pages of `bytes` (a multiple of the page), or std::bad_alloc.
inline void *map_slot_block(size_t bytes) {
    void *p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
}
inline void unmap_slot_block(void *block, size_t bytes) { ::munmap(block, bytes); }

// An open table of slots by node address: linear probing, at most half full, removal by
// shifting back the slots that probed past the hole. `S` has a member `node` (null: the
// slot is free) and is free when value-initialized.
template <typename S, SlotPlacement P = SlotPlacement::Spread> class NodeSlots {
  public:
    // The node's slot, or null (always for a null node).
    const S *find(const xercesc::DOMNode *node) const {
        if (count_ == 0 || !node) return nullptr;
        for (size_t i = home(node);; i = (i + 1) & mask_) {
            const S &s = slots_[i];
            if (s.node == node) return &s;
            if (!s.node) return nullptr;
        }
    }
    S *find(const xercesc::DOMNode *node) { return const_cast<S *>(std::as_const(*this).find(node)); }
    // Asks the processor to start reading the slot where a look-up of `node` begins, so
    // that a look-up made soon after finds it in the caches (nothing else changes). Always
    // inlined: a call to a function that only prefetches counts as one without effect, and
    // the compiler drops it.
    [[gnu::always_inline]] void prefetch(const xercesc::DOMNode *node) const {
        if (count_ != 0 && node) __builtin_prefetch(&slots_[home(node)]);
    }
    // The node's slot, made (value-initialized but for its node) when missing. A slot
    // given out stays valid until the next insert or erase.
    S *insert(const xercesc::DOMNode *node) {
        if ((count_ + 1) * 2 > capacity()) grow();
        size_t i = home(node);
        while (slots_[i].node && slots_[i].node != node) i = (i + 1) & mask_;
        if (!slots_[i].node) {
            slots_[i] = S{};
            slots_[i].node = node;
            ++count_;
        }
        return &slots_[i];
    }
    // Drops the node's slot, if any.
    void erase(const xercesc::DOMNode *node) {
        if (count_ == 0 || !node) return;
        size_t i = home(node);
        while (slots_[i].node != node) {
            if (!slots_[i].node) return;
            i = (i + 1) & mask_;
        }
        for (size_t j = (i + 1) & mask_; slots_[j].node; j = (j + 1) & mask_) {
            const size_t h = home(slots_[j].node);
            // Slot j may move into the hole at i when its home is not in (i, j].
            const bool between = i <= j ? (h > i && h <= j) : (h > i || h <= j);
            if (!between) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = S{};
        --count_;
    }
    void clear() {
        slots_.reset();
        mask_ = 0;
        count_ = 0;
    }
    size_t size() const { return count_; }
    size_t capacity() const { return mask_ ? mask_ + 1 : 0; }
    // Calls f(slot) for every slot in use.
    template <typename F> void for_each(F f) const {
        for (size_t k = 0; k < capacity(); ++k)
            if (slots_[k].node) f(slots_[k]);
    }
  private:
    size_t home(const xercesc::DOMNode *node) const {
        const auto p = reinterpret_cast<uintptr_t>(node);
        if constexpr (P == SlotPlacement::ByPage) {
            return (spread_key(p >> 12, shift_) + (p >> 6 & 63)) & mask_;
        } else {
            return spread_key(p >> 3, shift_);
        }
    }
    // Doubles the capacity; a failed allocation throws and leaves the table as it was.
    void grow() {
        const size_t oldCapacity = capacity();
        const size_t grown = oldCapacity ? oldCapacity * 2 : 64;
        Slots old = make_slots(grown);
        old.swap(slots_);
        mask_ = grown - 1;
        shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(grown));
        for (size_t k = 0; k < oldCapacity; ++k) {
            if (!old[k].node) continue;
            size_t i = home(old[k].node);
            while (slots_[i].node) i = (i + 1) & mask_;
            slots_[i] = old[k];
        }
    }

    // The slots, value-initialized: from the heap, or mapped on their own when large (see
    // map_slot_block); the deleter knows which by the array's size.
    struct FreeSlots {
        size_t bytes = 0;
        void operator()(S *slots) const {
            if (slot_block_mapped(bytes))
                unmap_slot_block(slots, bytes);
            else
                delete[] slots;
        }
    };
    using Slots = std::unique_ptr<S[], FreeSlots>;
    // Zero bytes are a value-initialized slot (a null node, zero counts and words), so a
    // mapped block, whose pages the system gives zeroed, needs no filling.
    static_assert(std::is_trivial_v<S> && std::is_standard_layout_v<S>);
    static Slots make_slots(size_t count) {
        const size_t bytes = count * sizeof(S);
        if (slot_block_mapped(bytes)) return Slots(static_cast<S *>(map_slot_block(bytes)), FreeSlots{bytes});
        return Slots(new S[count](), FreeSlots{bytes});
    }

    Slots slots_;
    size_t mask_ = 0;      // capacity - 1 (capacity a power of two, 0 before the first slot)
    unsigned shift_ = 63;  // 64 - log2(capacity), for spread_key
    size_t count_ = 0;
};

// A set of nodes asked far more often than it changes, most often of nodes it does not
// hold, by a walk in document order: a map of bits by page of 4 KiB, one bit for each
// 8-byte step of a page (no two nodes share one), the 512 bits of a page in one cache line,
// found by the page in an open table of the pages that have held a node. Xerces-C places
// the nodes of a parsed tree one after another in its own blocks, so a walk in document
// order asks one page's bits for many nodes in turn, and each answer, held or not, is one
// read of a line the walk has just read; a set kept by each node's hash took a read at a
// random place of memory larger than the first-level cache for each node asked, and one of
// a table larger than the caches for each node held. A page stays in the table, its bits
// clear, when its last node leaves, until the set is emptied; so the table holds at most
// one entry for each page of the document's nodes.
class MarkedNodes {
    struct Block;

  public:
    bool contains(const xercesc::DOMNode *node) const {
        if (count_ == 0) return false;
        const auto p = reinterpret_cast<uintptr_t>(node);
        const size_t i = find(p >> 12);
        return i != kNone && (bits_[i].word[p >> 9 & 7] >> (p >> 3 & 63) & 1);
    }
    // What a caller that asks of many nodes in turn keeps of its last question: the page
    // and its entry (none), found again only for another page or after the set added a
    // page or moved its entries. Each caller keeps its own.
    struct Cursor {
        uintptr_t page = 0;
        const Block *block = nullptr;
        uint64_t layout = ~uint64_t{0};
    };
    bool contains(const xercesc::DOMNode *node, Cursor &cursor) const {
        if (count_ == 0) return false;
        const auto p = reinterpret_cast<uintptr_t>(node);
        if (p >> 12 != cursor.page || cursor.layout != layout_) {
            const size_t i = find(p >> 12);
            cursor.page = p >> 12;
            cursor.block = i == kNone ? nullptr : &bits_[i];
            cursor.layout = layout_;
        }
        return cursor.block && (cursor.block->word[p >> 9 & 7] >> (p >> 3 & 63) & 1);
    }
    // Throws when memory runs out, and then holds what it held before.
    void insert(const xercesc::DOMNode *node) {
        const auto p = reinterpret_cast<uintptr_t>(node);
        size_t i = find(p >> 12);
        if (i == kNone) {
            if ((pages_ + 1) * 2 > capacity_) grow();
            i = home(p >> 12);
            while (keys_[i]) i = (i + 1) & (capacity_ - 1);
            keys_[i] = p >> 12;
            ++pages_;
            ++layout_;
        }
        uint64_t &w = bits_[i].word[p >> 9 & 7];
        const uint64_t bit = uint64_t{1} << (p >> 3 & 63);
        if (!(w & bit)) ++count_;
        w |= bit;
    }
    void erase(const xercesc::DOMNode *node) {
        if (count_ == 0) return;
        const auto p = reinterpret_cast<uintptr_t>(node);
        const size_t i = find(p >> 12);
        if (i == kNone) return;
        uint64_t &w = bits_[i].word[p >> 9 & 7];
        const uint64_t bit = uint64_t{1} << (p >> 3 & 63);
        if (w & bit) --count_;
        w &= ~bit;
    }
    void clear() {
        keys_.reset();
        bits_.reset();
        capacity_ = pages_ = count_ = 0;
        ++layout_;
    }
    size_t size() const { return count_; }

  private:
    // The bits of one page, in one cache line.
    struct alignas(64) Block {
        uint64_t word[8];
    };
    static constexpr size_t kNone = static_cast<size_t>(-1);
    size_t home(uintptr_t page) const { return spread_key(page, shift_); }
    // The page's entry, or kNone. No node lies in page 0, whose key marks a free entry.
    size_t find(uintptr_t page) const {
        if (capacity_ == 0) return kNone;
        for (size_t i = home(page);; i = (i + 1) & (capacity_ - 1)) {
            if (keys_[i] == page) return i;
            if (!keys_[i]) return kNone;
        }
    }
    // Doubles the capacity; a failed allocation throws and leaves the set as it was.
    void grow() {
        const size_t grown = capacity_ ? capacity_ * 2 : 64;
        std::unique_ptr<uintptr_t[]> keys(new uintptr_t[grown]());
        std::unique_ptr<Block[]> bits(new Block[grown]());
        keys.swap(keys_);
        bits.swap(bits_);
        const size_t old = capacity_;
        capacity_ = grown;
        shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(grown));
        for (size_t k = 0; k < old; ++k) {
            if (!keys[k]) continue;
            size_t i = home(keys[k]);
            while (keys_[i]) i = (i + 1) & (capacity_ - 1);
            keys_[i] = keys[k];
            bits_[i] = bits[k];
        }
    }

    std::unique_ptr<uintptr_t[]> keys_; // the page numbers of the entries (0: free)
    std::unique_ptr<Block[]> bits_;     // each entry's bits
    size_t capacity_ = 0;               // a power of two, or 0 before the first page
    unsigned shift_ = 63;               // 64 - log2(capacity_), for spread_key
    size_t pages_ = 0;                  // entries in use
    size_t count_ = 0;                  // nodes held
    uint64_t layout_ = 0;               // pages added and entries moved (Cursor)
};

// What outlives a document's node table: the document it serves, the table, its generation
// and the counts that other modules read in place (works/scan.cpp hands out where they lie,
// and the compute system and the viewer keep those places). A table is freed with its
// document; its stamp is never freed but goes back to a list of free stamps and serves a
// later table, its generation grown at each table's end and its counts never set back. So
// a memory of a table (a thread's last look-up, a kept place of its counts) is checked
// against the stamp, whose memory stays valid, before the table is touched: a stamp and its
// generation name one table's service of one document, never another's. A document's user
// data names its stamp, not its table. A stamp is 64 bytes; the stamps made follow the
// most tables alive at once.
struct TableStamp {
    std::atomic<const xercesc::DOMDocument *> doc{nullptr}; // the document served (null: none)
    std::atomic<NodeTable *> table{nullptr};                // the table serving it (null: none)
    std::atomic<uint64_t> generation{0};                    // grows at each table's end
    std::atomic<uint64_t> elementChanges{0};                // NodeTable::element_changes
    std::atomic<uint64_t> sigLookups{0};                    // NodeTable::signature_lookups
    std::atomic<uint64_t> sigReferencesMade{0};
    std::atomic<uint64_t> sigEntriesCompared{0};
    TableStamp *nextFree = nullptr; // the next free stamp (node_table.cpp, under its lock)
};

class NodeTable {
    struct Slot {
        const xercesc::DOMNode *node; // null: free
        uint64_t word;                // never 0 in a slot in use: a word of 0 is no record
    };
    struct LinkSlot {
        const xercesc::DOMNode *node; // null: free
        void *wrapper;                // never null in a slot in use
    };
    struct TextSlot {
        const xercesc::DOMNode *node; // null: free
        uint32_t count;               // the children that hold text
    };
    struct LockSlot {
        const xercesc::DOMNode *node; // null: free
        uint32_t first;               // word 0
        uint32_t *extra;              // the further words, or null
    };

  public:
    // A node's signature lock set (works/locks.cpp): word 0, and the block of the further
    // words {n, word 1 ... n} (zt_malloc; the table's, freed with the node's records), or
    // none. Kept here rather than as Xerces-C user data, whose every read searches the
    // document's table of user data by node and key text: the lock work and the lock check
    // read a node's set for every node a signature covers. A copy of a node starts without
    // one, as it did.
    struct LockSet {
        uint32_t first = 0;
        uint32_t *extra = nullptr;
        // Word w; words the set does not hold read 0.
        uint32_t word(uint32_t w) const {
            if (w == 0) return first;
            return extra && extra[0] >= w ? extra[w] : 0;
        }
    };
    LockSet lock_set(const xercesc::DOMNode *node) const {
        const LockSlot *s = locks_.find(node);
        return s ? LockSet{s->first, s->extra} : LockSet{};
    }
    // Writes word 0 (throws when memory runs out, and then holds what it held before).
    void set_lock_first(const xercesc::DOMNode *node, uint32_t word) {
        if (!node) return;
        LockSlot *s = locks_.find(node);
        if (!s) {
            if (word == 0) return;
            s = locks_.insert(node);
        }
        s->first = word;
        if (s->first == 0 && !s->extra) locks_.erase(node);
    }
    // Puts `block` in place of the node's further words, whose block is freed (null: none).
    // Throws when memory runs out, and then holds what it held before (`block` not taken).
    void set_lock_extra(const xercesc::DOMNode *node, uint32_t *block);
    // Drops the node's lock set.
    void forget_locks(const xercesc::DOMNode *node);
    // Moves the lock set of `from` to `to` (a node renamed into a new node).
    void move_locks(const xercesc::DOMNode *from, const xercesc::DOMNode *to);

    // The key of the document's user data that names its table's stamp.
    static constexpr const char16_t *kDocumentKey = u"TamberlyNodeTable";
    // The table of a document; made when missing and `create` is set. Null without one,
    // for a null document, when it could not be made, and once the document's release has
    // begun (its table is then emptied and may serve another document on another thread).
    static NodeTable *of_document(const xercesc::DOMDocument *doc, bool create);
    // The table of the node's document (the node itself when it is a document).
    static NodeTable *of(const xercesc::DOMNode *node, bool create);

    // The node's stored word (flags in the low half, type context in the high half); 0
    // when it has no record.
    uint64_t word(const xercesc::DOMNode *node) const {
        const Slot *s = records_.find(node);
        return s ? s->word : 0;
    }
    // Starts reading the places where the look-ups of the node's word and of its wrapper
    // begin, so that both misses of a node the caches no longer hold are taken at once
    // instead of one after the other (nothing else changes).
    [[gnu::always_inline]] void prefetch(const xercesc::DOMNode *node) const {
        records_.prefetch(node);
        links_.prefetch(node);
    }
    // The bit of the flags word that is the no-transmit mark.
    static constexpr uint64_t kMarkedBit = 0x1;
    // Whether the node's word carries that mark: the same answer as the word's bit, read
    // from the set of the marked nodes.
    bool marked(const xercesc::DOMNode *node) const { return marked_.contains(node); }
    // The same, for a caller that asks of many nodes in document order (a writer).
    using MarkCursor = MarkedNodes::Cursor;
    bool marked(const xercesc::DOMNode *node, MarkCursor &cursor) const { return marked_.contains(node, cursor); }
    // Whether any node's word carries the mark.
    bool any_marked() const { return marked_.size() != 0; }
    // The bits of a flags word, beside the no-transmit mark, that a clearing of the marks
    // reads (the default node's and the container's bits).
    static constexpr uint64_t kClearingBits = 0x800 | 0x2000;
    // Whether a clearing of the marks may leave every node that is not marked and cannot
    // be controlled by its name as it is, without reading its word: no word carries
    // kClearingBits, and no "controlled" answer was written other than by its rule
    // (note_foreign_controlled).
    bool clearing_reads_marks_alone() const { return clearingWords_ == 0 && !foreignControlled_; }
    // The bits of the read's layout where white space is data (XFDL_READ_LAYOUT_ADDED_FLAG,
    // XFDL_READ_LAYOUT_KEPT_FLAG), and whether any word has carried them since the table
    // was emptied: a writer reads no text's word while none has.
    static constexpr uint64_t kReadLayoutBits = 0x10 | 0x20;
    bool any_read_layout() const { return readLayout_; }
    // A flags word carrying a "controlled" answer was written by a program, copied from
    // another node or kept through a new name: from now on a clearing reads every word.
    void note_foreign_controlled() { foreignControlled_ = true; }
    // Writes the node's word.
    void set_word(const xercesc::DOMNode *node, uint64_t word);
    // Writes the node's word and gives the one it replaces (0 when it had no record).
    uint64_t swap_word(const xercesc::DOMNode *node, uint64_t word);
    // Writes the word `next(old)` makes of the node's word, with one search of the table,
    // and gives the one it replaces (0 when it had no record); nothing is written when the
    // word stays as it is.
    template <class F> uint64_t update_word(const xercesc::DOMNode *node, F next) {
        if (!node) return 0;
        Slot *s = records_.find(node);
        const uint64_t old = s ? s->word : 0;
        const uint64_t word = next(old);
        if (word == old) return old;
        if (word == 0) {
            put_word(*s, 0);
            drop_word(node);
            return old;
        }
        if (!s) s = records_.insert(node);
        put_word(*s, word);
        return old;
    }
    // Drops the node's record, if any.
    void forget(const xercesc::DOMNode *node);
    // Drops every record at once: the whole document is being released.
    void forget_all();

    // The node's wrapper as last linked to it (no reference), or null when none is known
    // here. The link is also the node's Xerces-C user data, which tells the node classes
    // of the node's deletion, cloning and renaming, except for an element while the table
    // keeps the links alone (links_in_table); the record repeats it so that finding a
    // wrapper costs no search of that data. A wrapper is recorded while it is linked and
    // forgotten before it ends or its node goes.
    void *wrapper(const xercesc::DOMNode *node) const {
        const LinkSlot *s = links_.find(node);
        return s ? s->wrapper : nullptr;
    }
    void set_wrapper(const xercesc::DOMNode *node, void *wrapper);

    // Whether an element's wrapper link is kept in this table alone, without the node's
    // Xerces-C user data (bridge/bridge.cpp, "the wrapper link"): set for a document the
    // module parsed and handed out as its wrapper only, cleared for good once a program may
    // hold a Xerces-C node of the document (the links then get their user data). Cleared at
    // the document's end.
    bool links_in_table() const { return linksInTable_.load(std::memory_order_acquire); }
    void set_links_in_table(bool on) { linksInTable_.store(on, std::memory_order_release); }
    // Calls f(node, wrapper) for every node the table knows a wrapper of.
    template <typename F> void each_wrapper(F f) const {
        links_.for_each([&](const LinkSlot &s) { f(s.node, s.wrapper); });
    }
    // The wrapper links of a document whose release is beginning, taken out of its table
    // (which is emptied) for the release to tell them of their nodes' deletion in its walk.
    class EndingLinks {
      public:
        void *wrapper(const xercesc::DOMNode *node) const {
            const LinkSlot *s = links_.find(node);
            return s ? s->wrapper : nullptr;
        }
        bool empty() const { return links_.size() == 0; }
        // Starts reading the place where the look-up of the node's wrapper begins.
        [[gnu::always_inline]] void prefetch(const xercesc::DOMNode *node) const { links_.prefetch(node); }

      private:
        friend class NodeTable;
        NodeSlots<LinkSlot, SlotPlacement::ByPage> links_;
    };
    // Empties the table as forget_all does; while the links were kept in the table alone,
    // its links go to `out` rather than away.
    void forget_all_keeping_links(EndingLinks &out);

    // The document's event hub (events/hub.h) as last found in or hung on the document's
    // user data (no ownership: the document's user data owns it), so that finding it costs
    // no search of that data; null when not known here.
    void *hub() const { return hub_; }
    void set_hub(void *hub) { hub_ = hub; }
    // The document's event system (events/event_system.h), known the same way.
    void *event_system() const { return events_; }
    void set_event_system(void *events) { events_ = events; }

    // The document's life (bridge/bridge.h), kept with one hold of the table's own.
    DocumentLife *life() const { return life_; }
    void set_life(DocumentLife *life);

    // The numbers that the format records and the bindings' index of bound options keep
    // with a node (tamberly/format_tree.h, "FormatValueRead"), one of each kind, 0 for none. Few nodes carry one, so they are
    // kept apart from the records; a node's numbers go with its record when Xerces-C
    // releases the node, so released memory that comes back as another node carries none.
    // Each number has a slot of its own, keyed by its node and kind: a node carries one
    // kind as a rule (an item its watch, a value its watch, a format option its mark; a bound
    // value also its key), so a
    // slot of two words holds what a slot of every kind's word held, at half the memory.
    static constexpr int kNumberKinds = TB_FORMAT_NUMBER_KINDS;
    intptr_t number(const xercesc::DOMNode *node, int kind) const {
        const NumberSlot *s = node ? numbers_.find(number_key(node, kind)) : nullptr;
        return s ? s->number : 0;
    }
    // Throws when memory runs out, and then holds what it held before.
    void set_number(const xercesc::DOMNode *node, int kind, intptr_t number) {
        if (!node) return;
        if (number != 0) numbers_.insert(number_key(node, kind))->number = number;
        else numbers_.erase(number_key(node, kind));
    }
    // The bytes the numbers' slots take (tests).
    size_t number_bytes() const { return numbers_.capacity() * sizeof(NumberSlot); }
    bool has_numbers() const { return numbers_.size() != 0; }

    // How many children of an element hold text (a text node that is not all XML white
    // space, or a CDATA section), kept for an element of many children once asked
    // (Xerces_HoldsText) and followed by the mutation facade through every change of the
    // element's children and of their text, so that the question costs one look-up
    // however many children the element has. An element whose count is not kept answers
    // false; a copy is a new node without one.
    bool text_count(const xercesc::DOMNode *element, uint32_t &count) const {
        const TextSlot *s = texts_.find(element);
        if (!s) return false;
        count = s->count;
        return true;
    }
    // Throws when memory runs out, and then holds what it held before.
    void set_text_count(const xercesc::DOMNode *element, uint32_t count) { texts_.insert(element)->count = count; }
    // A child that holds text came (+1) into or went (-1) from the element, or a child's
    // text came to hold text or ceased to: followed where the element's count is kept.
    void follow_text_count(const xercesc::DOMNode *element, int delta) {
        if (TextSlot *s = texts_.find(element)) s->count = static_cast<uint32_t>(static_cast<int64_t>(s->count) + delta);
    }
    void forget_text_count(const xercesc::DOMNode *element) {
        if (texts_.size() != 0) texts_.erase(element);
    }
    // Whether any element's count is kept: while none is, no change needs following.
    bool keeps_text_counts() const { return texts_.size() != 0; }

    // The number of records (tests): the nodes with a word, and those with a wrapper
    // recorded (a node with both counts twice).
    size_t size() const { return records_.size() + links_.size(); }

    // The document's change count, and a change of the document.
    uint64_t changes() const { return changes_; }
    void changed() {
        ++changes_;
        ++markingChanges_;
        ++contentChanges_;
        textEdits_.clear();
    }
    // A change of a node's flags word (events/hub.cpp): a change of the document to all
    // but those who read only its nodes' names, attributes and texts (content_changes).
    void flags_changed() {
        ++changes_;
        ++markingChanges_;
    }
    // A change of text that the transmit marking does not read (note_text_change); `shape`:
    // a text node came or went, rather than its text changing. A new text of a text node of
    // `element` (an element holding text only) is kept on record with its change number
    // (text_edits_since).
    void changed_outside_marking(bool shape, const xercesc::DOMNode *element = nullptr) {
        ++changes_;
        ++contentChanges_;
        if (shape) ++textShapeChanges_;
        if (element && !shape) {
            if (textEdits_.size() >= kTextEditsKept) textEdits_.pop_front();
            textEdits_.push_back({contentChanges_, element});
        } else {
            textEdits_.clear();
        }
    }
    // The elements whose text alone changed, in order, when every change counted by
    // content_changes after `since` was such an edit on record; false otherwise.
    bool text_edits_since(uint64_t since, std::vector<const xercesc::DOMNode *> &out) const {
        out.clear();
        if (since > contentChanges_) return false;
        const uint64_t wanted = contentChanges_ - since;
        if (wanted > textEdits_.size()) return false;
        const size_t first = textEdits_.size() - static_cast<size_t>(wanted);
        for (size_t i = first; i < textEdits_.size(); ++i) {
            if (textEdits_[i].change != since + 1 + (i - first)) return false;
            out.push_back(textEdits_[i].element);
        }
        return true;
    }
    // The changes of the document but those of its flags words.
    uint64_t content_changes() const { return contentChanges_; }
    // The changes the transmit marking may depend on, and the text nodes that came or went
    // outside them (the marking of forms below 6.0 marks the text of a left-out option).
    uint64_t marking_changes() const { return markingChanges_; }
    uint64_t text_shape_changes() const { return textShapeChanges_; }

    // What is known of the document's tree while Xerces-C's own count of the document's
    // changes of children (which every change of any of its nodes' children counts:
    // `tree_changes`) stands at `changes`: no node of its tree lies more than `levels`
    // below the document element. Set after a parse; the module's own insertions and
    // removals carry it over (`facts_to_follow`); any other change of children leaves it
    // behind, and then nothing is known. A release reads it to skip measuring a shallow
    // document.
    struct TreeFacts {
        bool known = false;
        uint32_t levels = 0;
        int changes = 0;
        // The last element of the tree that a child was put under, and its level: the
        // level of a node in the tree changes only when it or an ancestor is removed.
        const xercesc::DOMNode *lastParent = nullptr;
        uint32_t lastParentLevel = 0;
    };
    const TreeFacts &tree_facts() const { return treeFacts_; }
    TreeFacts &tree_facts() { return treeFacts_; }
    void set_tree_facts(const TreeFacts &facts) { treeFacts_ = facts; }

    // A change that may alter which elements a node holds or what an element's attributes
    // say (an element or attribute inserted, removed or renamed, an attribute's value, a
    // node released). Text, comments and processing instructions coming, going or changing
    // inside an element do not count. Every index of children by sid is dropped with it
    // (elements_changed_naming: a change whose reach on names is known, which keeps them).
    void elements_changed() {
        elementChanges_.fetch_add(1, std::memory_order_relaxed);
        nameChanges_.fetch_add(1, std::memory_order_relaxed);
    }
    // The same change, where what it does to names is known: `child` came into or went
    // from `parent`, or an attribute named "sid" of `child` (a child of `parent`) changed,
    // and no other name changed (null parent: it changes no name and no element's children,
    // an attribute other than a name, say). Only that parent's index of children by sid
    // follows, by listing `child` again as it is now (null child: the index is dropped); a
    // value written leaves every index as it was.
    void elements_changed_naming(const xercesc::DOMNode *parent, const xercesc::DOMNode *child);
    // The names of the document's form judged whole and found as its read takes them (the
    // read's check of names, or a walk of every name) by the rules of `version`, while the
    // count of element changes stood at `at`: while it stands there, no name, sid,
    // namespace or element has changed since, and the writer need not judge them again.
    void set_names_judged(uint64_t at, uint32_t version) {
        namesVersion_.store(version, std::memory_order_relaxed);
        namesJudgedAt_.store(at + 1, std::memory_order_release);
    }
    // A change of elements that renames nothing in the tree (a node out of the tree
    // released): names judged before it stand judged.
    void elements_changed_keeping_names() {
        const uint64_t at = namesJudgedAt_.load(std::memory_order_acquire);
        const bool judged = at != 0 && at - 1 == elementChanges_.load(std::memory_order_relaxed);
        elements_changed();
        if (judged) namesJudgedAt_.store(elementChanges_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    // An element out of the tree released with everything below it: counted as
    // elements_changed_keeping_names counts it, but the indexes of children by sid and by
    // name stand, but for those of the released elements themselves. No other index lists
    // a node of it: the element's removal from the tree took it out of its parent's, and
    // an element never in the tree is in none.
    void element_released_out_of_tree(const xercesc::DOMNode *element);
    // A change of an element that names nothing (an attribute other than a sid or a
    // namespace declaration, set or removed): counted as elements_changed_naming counts a
    // change without a parent, and names judged before it stand judged.
    void elements_changed_naming_nothing() {
        const uint64_t at = namesJudgedAt_.load(std::memory_order_acquire);
        const uint64_t before = elementChanges_.fetch_add(1, std::memory_order_relaxed);
        if (at != 0 && at - 1 == before) namesJudgedAt_.store(before + 2, std::memory_order_release);
    }
    // The text of an attribute's value let go of as the value is set again: counted as
    // elements_changed_naming counts a change without a parent; the setting itself, which
    // follows, counts what the new value names.
    void attribute_text_released() {
        const uint64_t at = namesJudgedAt_.load(std::memory_order_acquire);
        const uint64_t before = elementChanges_.load(std::memory_order_relaxed);
        elements_changed_naming(nullptr, nullptr);
        if (at != 0 && at - 1 == before)
            namesJudgedAt_.store(elementChanges_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    bool names_judged(uint32_t version) const {
        const uint64_t at = namesJudgedAt_.load(std::memory_order_acquire);
        return at != 0 && at - 1 == elementChanges_.load(std::memory_order_relaxed) &&
               namesVersion_.load(std::memory_order_relaxed) == version;
    }
    // The count of those changes, read in place: it lives in the table's stamp, which is
    // never freed (a document's end counts one more change, and the count goes on for the
    // next table the stamp serves).
    const std::atomic<uint64_t> *element_changes() const { return &elementChanges_; }
    // The table's generation, read in place (in its stamp): it grows at each document's
    // end, so a reader that kept the table's counts can tell whether the table still serves
    // that document. The place and the value together name this table's service of its
    // document, never another table's.
    const std::atomic<uint64_t> *generation() const { return &stamp_->generation; }
    // The table's stamp.
    const TableStamp *stamp() const { return stamp_; }

    // Whether the child carries the sid as its reader takes it (the look-up's test, the
    // rule of names' test): given only a child listed under the sid.
    using SidReader = bool (*)(const xercesc::DOMNode *child, std::u16string_view sid);
    // The children of one node by the values of their attributes named "sid" (in any
    // namespace): the children that may carry each sid, which a reader then judges. Every
    // sid a reader takes is the value of such an attribute, so a child not listed under a
    // value carries no sid of it, whatever its namespaces say. Kept up to date child by
    // child: a child listed again costs the few values of its own attributes.
    class SidIndex {
      public:
        // Lists the child under the values of its attributes named "sid" (anything but an
        // element: nothing).
        void add(const xercesc::DOMNode *child);
        // Takes the child out of the index (one it does not list: nothing).
        void remove(const xercesc::DOMNode *child);
        // The last child of `parent` (the index's parent) that carries the sid as `reader`
        // takes it, or null: among several children listed under the sid, found from the
        // parent's last child backwards, and kept until the sid's children change.
        const xercesc::DOMNode *last(const xercesc::DOMNode *parent, std::u16string_view sid, SidReader reader);
        // Whether a child other than `self` and `other` carries the sid as `reader` takes it.
        bool taken(std::u16string_view sid, const xercesc::DOMNode *self, const xercesc::DOMNode *other,
                   SidReader reader) const;

      private:
        struct Holders {
            const xercesc::DOMNode *one = nullptr;             // the child listed, while there is one
            std::unordered_set<const xercesc::DOMNode *> many; // every child listed, while more are
            const xercesc::DOMNode *last = nullptr;            // last()'s answer for lastReader
            SidReader lastReader = nullptr;                    // null: no answer kept
            size_t size() const { return one ? 1 : many.size(); }
        };
        // The values a child is listed under: most children have one attribute "sid".
        struct Values {
            std::u16string first;
            std::vector<std::u16string> more;
        };
        void list(const std::u16string &value, const xercesc::DOMNode *child);
        void unlist(const std::u16string &value, const xercesc::DOMNode *child);
        std::unordered_map<std::u16string, Holders> bySid_;
        std::unordered_map<const xercesc::DOMNode *, Values> byChild_;
    };
    // Lists the children of `parent` into the index (SidIndex::add); false when it could
    // not (nothing is kept then).
    using SidIndexBuilder = bool (*)(const xercesc::DOMNode *parent, SidIndex &index);
    // The child of `parent` with the sid as `reader` takes it (null for none; the last of
    // several) through an index of its children, which follows each change of its
    // children or their names child by child; false when the caller is to search the
    // children itself. A parent's children are indexed on its second search, so that a
    // parent searched once costs no index.
    bool child_by_sid(const xercesc::DOMNode *parent, std::u16string_view sid, SidIndexBuilder build,
                      SidReader reader, const xercesc::DOMNode *&found);
    // Whether a child of `parent` other than `self` and `other` carries the sid as `reader`
    // takes it, through the parent's index (made now when it has none): the rule of
    // names' test of a name coming in, one look-up however many children the parent has.
    bool sid_taken(const xercesc::DOMNode *parent, std::u16string_view sid, const xercesc::DOMNode *self,
                   const xercesc::DOMNode *other, SidReader reader);

    // The element children of one node by name, for the look-ups of a child by qualified
    // name (nodes/xerces_element_forms.cpp): for each namespace URI (none reads as the empty
    // one, as those look-ups compare them) and local name, the children of that name in
    // document order. Each element child carries an order number that lies between its
    // element neighbours' numbers, given when it comes in from theirs; when no number is left
    // between them, or a neighbour lies further than kNeighbourSteps nodes of other kinds
    // away, the numbers are given anew from the parent's children (rarely: an appended child
    // takes its predecessor's number plus 2^32). Kept up to date child by child where the
    // mutation facade tells a child's coming or going (elements_changed_naming).
    class ChildNames {
      public:
        // The first and the last child of the name and how many the parent has.
        struct Named {
            const xercesc::DOMNode *first = nullptr;
            const xercesc::DOMNode *last = nullptr;
            size_t count = 0;
        };
        // Lists every element child of `parent` (throws when memory runs out).
        void build(const xercesc::DOMNode *parent);
        // Lists a child as it now stands among the parent's children (throws when memory
        // runs out; the index is then to be dropped).
        void add(const xercesc::DOMNode *child);
        // Takes the child out (one it does not list: nothing).
        void remove(const xercesc::DOMNode *child);
        Named named(std::u16string_view namespaceURI, std::u16string_view localName) const;
        size_t size() const { return order_.size(); }

      private:
        static constexpr int kNeighbourSteps = 64;
        static constexpr uint64_t kFirstNumber = uint64_t{1} << 62, kStep = uint64_t{1} << 32;
        static std::u16string key(std::u16string_view namespaceURI, std::u16string_view localName);
        static std::u16string key_of(const xercesc::DOMNode *child);
        // The order number of the nearest element sibling before (`before`) or after the
        // child, 0 for none; false when none lies within kNeighbourSteps.
        bool neighbour(const xercesc::DOMNode *child, bool before, uint64_t &number) const;
        void place(const xercesc::DOMNode *child, uint64_t number);
        const xercesc::DOMNode *parent_ = nullptr;
        std::unordered_map<const xercesc::DOMNode *, uint64_t> order_;
        std::unordered_map<std::u16string, std::map<uint64_t, const xercesc::DOMNode *>> byName_;
    };
    // The children a look-up by name walks before the look-ups of that parent are indexed.
    static constexpr size_t kChildNamesFrom = 32;
    // The children of `parent` named so, through its index (false: it has none, the caller
    // walks the children itself).
    bool child_named(const xercesc::DOMNode *parent, std::u16string_view namespaceURI, std::u16string_view localName,
                     ChildNames::Named &found);
    // A look-up by name walked `walked` children of `parent` (the caller calls it only from
    // kChildNamesFrom on): the second such walk of one parent indexes its children, so that
    // a parent searched once costs no index. The indexes live until a change that may touch
    // any name (counted as the indexes of children by sid count them).
    void note_children_walked(const xercesc::DOMNode *parent);

    // What the signature look-ups of the document know (nodes/node_forms.cpp): the
    // reference text of each node a look-up was asked about, kept until the next change of
    // elements (which is all a reference text depends on; none: the node has no text), and
    // the entries of the form's signature table by reference text (the first entry of
    // each text), made again when the table's entries move or their count changes. An
    // index found there is checked against its entry's text before it is given out.
    struct SignatureLookups {
        uint64_t changes = 0; // elementChanges_ when the references were made
        std::unordered_map<const xercesc::DOMNode *, std::optional<std::u16string>> references;
        const void *entries = nullptr; // the table's entries and count when they were indexed
        int32_t count = -1;
        std::unordered_map<std::u16string, int32_t> byReference;
    };
    // Runs `f` on the look-ups under their lock, with the references forgotten first when
    // elements changed since they were made. `f` must not call back into the DOM.
    template <class F> decltype(auto) with_signature_lookups(F &&f) {
        std::lock_guard<std::mutex> hold(sigLock_);
        if (!sigLookups_) sigLookups_ = std::make_unique<SignatureLookups>();
        const uint64_t now = elementChanges_.load(std::memory_order_relaxed);
        if (sigLookups_->changes != now) {
            sigLookups_->references.clear();
            sigLookups_->changes = now;
        }
        return f(*sigLookups_);
    }
    // What the look-ups cost, read in place (in the table's stamp, never freed): the
    // look-ups of a node's index, the reference texts they made and the table entries
    // they compared a text with.
    std::atomic<uint64_t> &signature_lookups() { return stamp_->sigLookups; }
    std::atomic<uint64_t> &signature_references_made() { return stamp_->sigReferencesMade; }
    std::atomic<uint64_t> &signature_entries_compared() { return stamp_->sigEntriesCompared; }

    // What the transmit marking records of its last run (works/marking.cpp): its request
    // and the change count after it.
    struct LastMarking {
        uint64_t markingChanges = 0;
        uint64_t textShapeChanges = 0;
        const xercesc::DOMNode *trigger = nullptr;
        uint32_t flags = 0;
        uint32_t version = 0;
        bool hasFormat = false;
        std::u16string format;
        // The filters the run read (works::FilterInfo).
        std::shared_ptr<const void> filters;
        // For signature runs: the marks shared by the runs with these filters, made at the
        // second such run in a row (works::SharedSignatureMarks; kept by a whole run after
        // them for the triggers they serve), or whether they were found of no use for them.
        std::shared_ptr<void> signatureMarks;
        bool signatureMarksRefused = false;
        // The marks are those a run that only clears (no mode, no format) leaves, recorded
        // by a read (works::note_parsed_marks, works::ReadMarking): any such run with the
        // same keep-controlled bit and the same layout rules (those of 6.0 and later, or
        // the older ones) finds them as it would leave them, as do all such runs when
        // `anyClearing` (no element is controlled, so the clearing changes nothing).
        bool clearedOnly = false;
        bool anyClearing = false;
        // Every mark of the document was written by the read's clearings of the lists
        // they covered (works::ReadMarking), starting from a document with none.
        bool byRead = false;
        // The marks the read's clearings of those lists give and have not written yet
        // (works::ReadMarks): the first run that finds this record writes them, so that the
        // document holds no mark a program or a writer without a clearing could see before.
        std::shared_ptr<void> readMarks;
    };
    const LastMarking *last_marking() const { return lastMarking_.get(); }
    LastMarking *last_marking() { return lastMarking_.get(); }
    // The nodes the transmit marking's runs went over (each run clears every node of the
    // document first): tests count the work of a marking asked again.
    uint64_t nodes_marked() const { return nodesMarked_; }
    void count_nodes_marked(uint64_t n) { nodesMarked_ += n; }
    void set_last_marking(std::unique_ptr<LastMarking> m) { lastMarking_ = std::move(m); }
    // A run that only clears, asked by a plain write and left to that write's walk
    // (works/marking.cpp): its request and the change count when it was asked.
    std::unique_ptr<LastMarking> &deferred_marking() { return deferredMarking_; }

    // What the signed-content check found in the document as it stood at a change count
    // (works/signed_content.cpp): the same for every signature until the document changes.
    std::shared_ptr<const void> signed_constructs() const {
        std::lock_guard<std::mutex> hold(constructsLock_);
        return signedConstructs_;
    }
    void set_signed_constructs(std::shared_ptr<const void> c) {
        std::lock_guard<std::mutex> hold(constructsLock_);
        signedConstructs_ = std::move(c);
    }

    // The changes the signing's layout step looks at (works/controlled.cpp,
    // "LayOutSignedTargets"). That step gives the items a signature covers the layout the
    // read of the saved form gives them; an item that the read placed its run-time options
    // into has that layout already, and keeps it until its children change. The mutation
    // facade tells the table each element whose children came, went or changed their text
    // (kLayoutChildren), and each element that came into a tree, was renamed or had a sid
    // come or go, so that everything below it may stand elsewhere or read as another kind
    // (kLayoutSubtree); each entry keeps the number of its last change. The watch is
    // `kParsed` from a parse of a file without an element of a controlled option's name,
    // `kArmed` once the read has placed the form's options into such a tree (or a layout
    // step went over every target): every target without an entry then has the layout the
    // step gives, as long as the form's global item and its first page's global item are
    // those recorded with it (which decide the targets that take ring options).
    // `kRecording` keeps entries until a step over every target arms it; `kOff` keeps none
    // (never read, or too many changes: the step goes over every target).
    enum class LayoutWatch : uint8_t { kOff, kParsed, kRecording, kArmed };
    static constexpr uint32_t kLayoutChildren = 1, kLayoutSubtree = 2;
    static constexpr size_t kLayoutChangesKept = size_t{1} << 16;
    struct LayoutRings {
        const xercesc::DOMNode *formGlobal = nullptr; // compared only: may be gone
        const xercesc::DOMNode *firstPage = nullptr;
    };
    LayoutWatch layout_watch() const { return layoutWatch_; }
    void set_layout_watch(LayoutWatch w) {
        layoutWatch_ = w;
        if (w == LayoutWatch::kOff) layoutChanges_.clear();
    }
    const LayoutRings &layout_rings() const { return layoutRings_; }
    void set_layout_rings(const LayoutRings &r) { layoutRings_ = r; }
    // A change of `element` of the kinds given (nothing while the watch is off or quiet).
    void note_layout_change(const xercesc::DOMNode *element, uint32_t kinds) {
        if (layoutWatch_ == LayoutWatch::kOff || layoutQuiet_ != 0 || !element) return;
        if (layoutChanges_.size() >= kLayoutChangesKept) {
            set_layout_watch(LayoutWatch::kOff);
            return;
        }
        LayoutSlot *s = layoutChanges_.insert(element);
        s->kinds |= kinds;
        s->seq = ++layoutSeq_;
    }
    // The number of the last change told.
    uint64_t layout_seq() const { return layoutSeq_; }
    bool keeps_layout_changes() const { return layoutChanges_.size() != 0; }
    // Calls f(element, kinds, number) for every entry.
    template <typename F> void each_layout_change(F f) const {
        layoutChanges_.for_each([&](const LayoutSlot &s) { f(s.node, s.kinds, s.seq); });
    }
    // Drops the entries whose last change is numbered `seq` or less.
    void drop_layout_changes_through(uint64_t seq) {
        std::vector<const xercesc::DOMNode *> gone;
        layoutChanges_.for_each([&](const LayoutSlot &s) {
            if (s.seq <= seq) gone.push_back(s.node);
        });
        for (const xercesc::DOMNode *n : gone) layoutChanges_.erase(n);
    }
    // While one is held, the changes made are the layout step's own and are not told.
    class QuietLayout {
      public:
        explicit QuietLayout(NodeTable *t) : t_(t) {
            if (t_) ++t_->layoutQuiet_;
        }
        ~QuietLayout() {
            if (t_) --t_->layoutQuiet_;
        }
        QuietLayout(const QuietLayout &) = delete;
        QuietLayout &operator=(const QuietLayout &) = delete;

      private:
        NodeTable *t_;
    };

    // The document's ended elements kept for its next elements (support/element_pool.h):
    // each emptied, detached and known to nothing, its memory the document's until the
    // document ends. The table forgets them with its records.
    void keep_element(xercesc::DOMElement *element) { keptElements_.push_back(element); }
    xercesc::DOMElement *take_kept_element() {
        if (keptElements_.empty()) return nullptr;
        xercesc::DOMElement *e = keptElements_.back();
        keptElements_.pop_back();
        return e;
    }

    // Empties the table at its document's end, before it is freed: its stamp lets go of the
    // document and counts a new generation.
    void retire();

    ~NodeTable();
    // A table with its stamp, which serves it until its end.
    explicit NodeTable(TableStamp *stamp) : stamp_(stamp), elementChanges_(stamp->elementChanges) {}
    NodeTable(const NodeTable &) = delete;
    NodeTable &operator=(const NodeTable &) = delete;

  private:
    // Drops the node's word, which a caller has just cleared (its slot is gone after).
    void drop_word(const xercesc::DOMNode *node);
    // Writes a record's word, keeping the set of the marked nodes with it.
    void put_word(Slot &slot, uint64_t word) {
        const uint64_t changed = slot.word ^ word;
        if (changed & kMarkedBit) {
            if (word & kMarkedBit) marked_.insert(slot.node);
            else marked_.erase(slot.node);
        }
        if ((slot.word & kClearingBits) && !(word & kClearingBits)) --clearingWords_;
        else if (!(slot.word & kClearingBits) && (word & kClearingBits)) ++clearingWords_;
        if (word & kReadLayoutBits) readLayout_ = true;
        slot.word = word;
    }

    // A number's slot: `node` is the number's key, its node's address with the kind in its
    // low bits (a node holds a table pointer, so its address leaves them clear); the kinds
    // of one node share their first place in the table and lie side by side.
    struct NumberSlot {
        const xercesc::DOMNode *node; // the key; null: free
        intptr_t number;
    };
    static_assert(kNumberKinds <= int{alignof(xercesc::DOMNode)}, "a node's address leaves room for the kinds");
    static const xercesc::DOMNode *number_key(const xercesc::DOMNode *node, int kind) {
        return reinterpret_cast<const xercesc::DOMNode *>(reinterpret_cast<uintptr_t>(node) |
                                                          static_cast<uintptr_t>(kind));
    }
    // Drops every number of the node.
    void erase_numbers(const xercesc::DOMNode *node) {
        for (int kind = 0; kind < kNumberKinds; ++kind) numbers_.erase(number_key(node, kind));
    }

    NodeSlots<Slot, SlotPlacement::ByPage> records_;
    NodeSlots<LinkSlot, SlotPlacement::ByPage> links_; // the wrappers recorded
    NodeSlots<LockSlot, SlotPlacement::ByPage> locks_; // the signature lock sets
    NodeSlots<TextSlot, SlotPlacement::ByPage> texts_; // the counts of children holding text
    MarkedNodes marked_; // the nodes whose word carries kMarkedBit
    NodeSlots<NumberSlot> numbers_;
    struct LayoutSlot {
        const xercesc::DOMNode *node; // null: free
        uint32_t kinds;
        uint64_t seq;
    };
    NodeSlots<LayoutSlot, SlotPlacement::ByPage> layoutChanges_;
    LayoutWatch layoutWatch_ = LayoutWatch::kOff;
    LayoutRings layoutRings_;
    uint64_t layoutSeq_ = 0;
    int layoutQuiet_ = 0;
    uint64_t changes_ = 0;
    uint64_t markingChanges_ = 0;
    uint64_t textShapeChanges_ = 0;
    uint64_t contentChanges_ = 0;
    // The last text edits outside the marking (changed_outside_marking), by change number.
    struct TextEdit {
        uint64_t change;
        const xercesc::DOMNode *element;
    };
    static constexpr size_t kTextEditsKept = 64;
    std::deque<TextEdit> textEdits_;
    std::vector<xercesc::DOMElement *> keptElements_;
    uint64_t nodesMarked_ = 0;
    uint64_t clearingWords_ = 0;    // the words carrying kClearingBits
    bool readLayout_ = false;       // see any_read_layout
    bool foreignControlled_ = false; // see note_foreign_controlled
    TreeFacts treeFacts_;
    std::unique_ptr<LastMarking> lastMarking_;
    std::unique_ptr<LastMarking> deferredMarking_;
    mutable std::mutex constructsLock_;
    std::shared_ptr<const void> signedConstructs_;
    // The children by sid of the parents searched twice or checked by the rule of names,
    // each following its parent's changes (a change that may touch any name, counted in
    // nameChanges_, drops them all).
    struct SidIndexes {
        uint64_t changes = 0; // nameChanges_ when they were made
        std::unordered_map<const xercesc::DOMNode *, uint32_t> searched;
        std::unordered_map<const xercesc::DOMNode *, SidIndex> byParent;
    };
    // The index of `parent`'s children, made with `build` when it has none; null when it
    // could not be made. Called with sidLock_ held.
    SidIndex *sid_index_locked(const xercesc::DOMNode *parent, SidIndexBuilder build);
    TableStamp *stamp_;
    std::atomic<uint64_t> &elementChanges_; // the stamp's
    std::atomic<uint64_t> nameChanges_{0}; // the changes of elements that may touch any name
    std::mutex sidLock_;
    std::unique_ptr<SidIndexes> sidIndexes_;
    std::atomic<bool> sidSearched_{false}; // sidIndexes_ was made (until the table retires)
    // The children by name of the parents walked twice (ChildNames).
    struct ChildNameIndexes {
        uint64_t changes = 0; // nameChanges_ when they were made
        std::unordered_map<const xercesc::DOMNode *, uint32_t> walked;
        std::unordered_map<const xercesc::DOMNode *, ChildNames> byParent;
    };
    // The indexes as they stand now (emptied when a change touched any name since), made
    // when missing; called with namesLock_ held.
    ChildNameIndexes &child_names_locked();
    // Keeps the parent's index of children by name with `child`'s coming or going (null
    // child: the index is dropped).
    void follow_child_names(const xercesc::DOMNode *parent, const xercesc::DOMNode *child);
    std::mutex namesLock_;
    std::unique_ptr<ChildNameIndexes> childNames_;
    std::atomic<bool> childNamesMade_{false}; // childNames_ was made (until the table retires)
    std::mutex sigLock_;
    std::unique_ptr<SignatureLookups> sigLookups_;
    DocumentLife *life_ = nullptr;
    void *hub_ = nullptr;
    void *events_ = nullptr;
    std::atomic<bool> linksInTable_{false};
    std::atomic<uint64_t> namesJudgedAt_{0}; // set_names_judged's count + 1; 0: never judged
    std::atomic<uint32_t> namesVersion_{0};
};

// The node's signature lock set, from its document's table (none without one).
inline NodeTable::LockSet lock_set_of(const xercesc::DOMNode *node) {
    const NodeTable *t = node ? NodeTable::of(node, false) : nullptr;
    return t ? t->lock_set(node) : NodeTable::LockSet{};
}

// A change of the node's document, for what depends on the whole document (no effect
// when the document has no table yet: nothing has recorded a state of it). `elements`:
// the change may alter which elements a node holds or what an element's attributes say
// (NodeTable::elements_changed); false only for character data coming, going or
// changing inside an element.
void note_document_change(const xercesc::DOMNode *node, bool elements = true);
// A change of elements of the node's document counted as note_document_change counts it,
// where what it does to names is known (NodeTable::elements_changed_naming): `child` came
// into or went from `parent`, or its name changed, and no other name (null parent: none).
void note_naming_change(const xercesc::DOMNode *node, const xercesc::DOMNode *parent, const xercesc::DOMNode *child);
// A change of the text node `textNode` under `parent` (its text changed, or it came or went:
// `shape`): counted as note_document_change counts it, and outside the transmit marking's
// changes when the marking cannot see it. That is when `parent` is an element that holds
// text nodes only, and neither it nor an element above it is an option the marking reads
// the text of: a filter ("transmit...", "sign...", "save..."), a group or data group, a
// signature, or the value of a check box or radio button (which a URL-encoded submission
// leaves out when it is "off").
void note_text_change(const xercesc::DOMNode *parent, const xercesc::DOMNode *textNode, bool shape);
// A change for the signing's layout step (NodeTable::LayoutWatch): `child` came into or
// went from `parent` (none: a text of `parent` changed, or what its children are). An
// element parent is told as an element whose children changed, an element child as one
// that came into a tree; for a parent that is an attribute, its element is told as one
// whose sid may have changed. Nothing while the watch is off.
void note_layout_change(const xercesc::DOMNode *parent, const xercesc::DOMNode *child);

// Xerces-C's count of the changes of children in a document (0 for none).
int tree_changes(const xercesc::DOMDocument *doc);
// The facts the document's table knows, to carry over a change of children that the
// module made itself, when they were known just before it (`before`: tree_changes read
// just before the change); null when nothing is known to follow. The caller raises their
// depth to what the change reached and sets their count to the document's count after it.
NodeTable::TreeFacts *facts_to_follow(const xercesc::DOMDocument *doc, int before);
NodeTable::TreeFacts *facts_to_follow(NodeTable *table, int before);
// Whether no node of the document's tree lies more than `levels` below its document
// element, as far as the table knows (false when that is not known).
bool known_within(const xercesc::DOMDocument *doc, uint32_t levels);

// Whether the node is text, CDATA, a comment or a processing instruction.
bool is_character_data(const xercesc::DOMNode *node);

// Forgets the records of a node about to be released by Xerces-C and of everything that
// goes with it: its attributes, its descendants and theirs. `childrenOnly`: only what is
// below the node (an attribute whose value is replaced releases its children). A whole
// document takes every record of its table with it at once.
// A released element whose wrapper link the table alone keeps first gets the link's user
// data, so that Xerces-C tells the link's handler of the deletion as it tells any. A
// document's release given `ending` leaves the table's links there, for the release's walk.
void forget_released(const xercesc::DOMNode *node, bool childrenOnly = false,
                     NodeTable::EndingLinks *ending = nullptr);

// The node's wrapper (no reference): the one the table records, else the one linked in
// the node's user data; null when it has none.
void *linked_wrapper(const xercesc::DOMNode *node);
// The same with the node's document's table at hand (null when the document has none).
void *linked_wrapper(const xercesc::DOMNode *node, const NodeTable *table);

// Releases a detached tree (support/element_pool.h).
void release_detached(xercesc::DOMNode *top);

// Releases a node that was never placed in the tree (or taken out of it), with its records.
inline void release_unplaced(xercesc::DOMNode *node) {
    forget_released(node);
    release_detached(node);
}

} // namespace tb::xdom
