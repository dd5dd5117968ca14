// The node table: what the module keeps per node beside Xerces-C's tree, in one table per
// document, indexed by the node. A node's record holds its XFDL flags word and its type
// context (events/hub.h); a node without a record reads 0. Reading a record costs a
// look-up in an open table by the node's address, not a search of Xerces-C's user data.
//
// The table belongs to the document: it is made on the first record written and emptied when
// Xerces-C releases the document. Records follow the nodes through the tree's changes:
// insertion, removal and adoption move a node, not its record; a clone or an imported copy
// is a new node without a record (as Xerces-C gives a copy none of its node's user data);
// a node that Xerces-C releases loses its record before its memory can be reused (the
// mutation facade and every release in the module forget the records of what they release).
//
// The table also counts the document's changes: every change of its tree made through the
// mutation facade and every change of a flags word other than its cached XFDL type, so
// that a walk over the document can tell whether anything it depends on changed since.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <xercesc/dom/DOM.hpp>

namespace tb::xdom {

struct DocumentLife;

class NodeTable {
  public:
    // The table of a document; made when missing and `create` is set. Null without one,
    // for a null document, when it could not be made, and once the document's release has
    // begun (its table is then emptied and may serve another document on another thread).
    static NodeTable *of_document(const xercesc::DOMDocument *doc, bool create);
    // The table of the node's document (the node itself when it is a document).
    static NodeTable *of(const xercesc::DOMNode *node, bool create);

    // The node's stored word (flags in the low half, type context in the high half); 0
    // when it has no record.
    uint64_t word(const xercesc::DOMNode *node) const {
        if (count_ == 0) return 0;
        const Slot *s = find(node);
        return s ? s->word : 0;
    }
    // Writes the node's word.
    void set_word(const xercesc::DOMNode *node, uint64_t word);
    // Writes the node's word and gives the one it replaces (0 when it had no record).
    uint64_t swap_word(const xercesc::DOMNode *node, uint64_t word);
    // Drops the node's record, if any.
    void forget(const xercesc::DOMNode *node);
    // Drops every record at once: the whole document is being released.
    void forget_all();

    // The node's wrapper as last linked to it (no reference), or null when none is known
    // here: the link itself is the node's Xerces-C user data, which tells the node classes
    // of the node's deletion, cloning and renaming; the record repeats it so that finding
    // a wrapper costs no search of that data. A wrapper is recorded while it is linked and
    // forgotten before it ends or its node goes.
    void *wrapper(const xercesc::DOMNode *node) const {
        if (count_ == 0) return nullptr;
        const Slot *s = find(node);
        return s ? s->wrapper : nullptr;
    }
    void set_wrapper(const xercesc::DOMNode *node, void *wrapper);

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

    // The number of records (tests).
    size_t size() const { return count_; }

    // The document's change count, and a change of the document.
    uint64_t changes() const { return changes_; }
    void changed() { ++changes_; }

    // A change that may alter which elements a node holds or what an element's attributes
    // say (an element or attribute inserted, removed or renamed, an attribute's value, a
    // node released): what is known of the children by sid is forgotten. Text, comments
    // and processing instructions coming, going or changing inside an element do not count.
    void elements_changed() { elementChanges_.fetch_add(1, std::memory_order_relaxed); }
    // The count of those changes, read in place: it lives as long as the table object,
    // which is never freed (a document's end counts one more change before the table
    // serves another document).
    const std::atomic<uint64_t> *element_changes() const { return &elementChanges_; }
    // The table's generation, read in place: it grows at each document's end, so a reader
    // that kept the table's counts can tell whether the table still serves that document.
    const std::atomic<uint64_t> *generation() const { return &generation_; }

    // The children of one node by their XFDL sid: each sid to the last child carrying it.
    using SidIndex = std::unordered_map<std::u16string, const xercesc::DOMNode *>;
    // Lists the children of `parent` by sid into the index; false when it could not
    // (nothing is kept then).
    using SidIndexBuilder = bool (*)(const xercesc::DOMNode *parent, SidIndex &index);
    // The child of `parent` with the sid (null for none) through an index of its children
    // kept since the last change of elements; false when the caller is to search the
    // children itself. A parent's children are indexed on its second search since that
    // change, so that a parent searched once costs no index.
    bool child_by_sid(const xercesc::DOMNode *parent, std::u16string_view sid, SidIndexBuilder build,
                      const xercesc::DOMNode *&found);

    // What the transmit marking records of its last run (works/marking.cpp): its request
    // and the change count after it.
    struct LastMarking {
        uint64_t changes = 0;
        const xercesc::DOMNode *trigger = nullptr;
        uint32_t flags = 0;
        uint32_t version = 0;
        bool hasFormat = false;
        std::u16string format;
    };
    const LastMarking *last_marking() const { return lastMarking_.get(); }
    void set_last_marking(std::unique_ptr<LastMarking> m) { lastMarking_ = std::move(m); }

    // Empties the table at its document's end (the object stays, for another document).
    void retire();

    ~NodeTable();
    NodeTable() = default;
    NodeTable(const NodeTable &) = delete;
    NodeTable &operator=(const NodeTable &) = delete;

  private:
    struct Slot {
        const xercesc::DOMNode *node; // null: free
        uint64_t word;
        void *wrapper;
    };
    Slot *slot_for(const xercesc::DOMNode *node);
    void drop_if_empty(const xercesc::DOMNode *node);
    static size_t hash(const xercesc::DOMNode *node) {
        auto p = reinterpret_cast<uintptr_t>(node);
        return static_cast<size_t>((p >> 3) * 0x9E3779B97F4A7C15ull >> 20);
    }
    const Slot *find(const xercesc::DOMNode *node) const {
        for (size_t i = hash(node) & mask_;; i = (i + 1) & mask_) {
            const Slot &s = slots_[i];
            if (s.node == node) return &s;
            if (!s.node) return nullptr;
        }
    }
    void grow();

    std::unique_ptr<Slot[]> slots_;
    size_t mask_ = 0;  // capacity - 1 (capacity a power of two, 0 before the first record)
    size_t count_ = 0;
    uint64_t changes_ = 0;
    std::unique_ptr<LastMarking> lastMarking_;
    // The children by sid of the parents searched since the last change of elements.
    struct SidIndexes {
        uint64_t changes = 0; // elementChanges_ when they were made
        std::unordered_map<const xercesc::DOMNode *, uint32_t> searched;
        std::unordered_map<const xercesc::DOMNode *, SidIndex> byParent;
    };
    std::atomic<uint64_t> elementChanges_{0};
    std::mutex sidLock_;
    std::unique_ptr<SidIndexes> sidIndexes_;
    DocumentLife *life_ = nullptr;
    void *hub_ = nullptr;
    void *events_ = nullptr;
    std::atomic<const xercesc::DOMDocument *> doc_{nullptr}; // the document it serves now
    std::atomic<uint64_t> generation_{0};                     // grows at each document's end
};

// A change of the node's document, for what depends on the whole document (no effect
// when the document has no table yet: nothing has recorded a state of it). `elements`:
// the change may alter which elements a node holds or what an element's attributes say
// (NodeTable::elements_changed); false only for character data coming, going or
// changing inside an element.
void note_document_change(const xercesc::DOMNode *node, bool elements = true);

// Whether the node is text, CDATA, a comment or a processing instruction.
bool is_character_data(const xercesc::DOMNode *node);

// Forgets the records of a node about to be released by Xerces-C and of everything that
// goes with it: its attributes, its descendants and theirs. `childrenOnly`: only what is
// below the node (an attribute whose value is replaced releases its children). A whole
// document takes every record of its table with it at once.
void forget_released(const xercesc::DOMNode *node, bool childrenOnly = false);

// The node's wrapper (no reference): the one the table records, else the one linked in
// the node's user data; null when it has none.
void *linked_wrapper(const xercesc::DOMNode *node);
// The same with the node's document's table at hand (null when the document has none).
void *linked_wrapper(const xercesc::DOMNode *node, const NodeTable *table);

// Releases a node that was never placed in the tree (or taken out of it), with its records.
inline void release_unplaced(xercesc::DOMNode *node) {
    forget_released(node);
    node->release();
}

} // namespace tb::xdom
