// The node table: each node's flags word follows the node through insertion, removal,
// renaming and the release of nodes whose memory Xerces-C gives to the next node of the
// kind; copies start without a record; the table's own probing survives many records and
// removals; and the document's change count grows with every change of the tree or of a
// flags word but its cached XFDL type; a node's record repeats its wrapper link and never
// names a wrapper that has ended or a node that has gone; a wrapper's document life names
// its document's table and no other; a document released whole drops every record at once;
// the numbers the format records keep with a node go with its release; a table is freed
// with its document.
#include "xdom_fixture.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "events/event_system.h"
#include "events/hub.h"
#include "events/mutation.h"
#include "nodes/node_table.h"
#include "platform/instrumented.h"
#include "support/node_links.h"
#include "tamberly/legacy_objects.h"

namespace {

using namespace xdomtest;
using namespace tb::xdom;

constexpr const char *kForm = "<r xmlns='urn:t'><a k='v'>text<b/></a><c/></r>";

x::DOMElement *child(x::DOMNode *n, const char16_t *name) {
    for (x::DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling())
        if (c->getNodeType() == x::DOMNode::ELEMENT_NODE && std::u16string_view(c->getLocalName()) == name)
            return static_cast<x::DOMElement *>(c);
    return nullptr;
}

// Moves of a node keep its record: each case changes the tree around an element whose
// flags were written, then reads them back.
TEST(NodeTable, RecordsFollowTheirNodesThroughMoves) {
    struct Case {
        const char *name;
        std::function<void(x::DOMDocument *, x::DOMElement *a)> change;
    };
    const Case cases[] = {
        {"removed", [](x::DOMDocument *, x::DOMElement *a) { mutate::remove_child(a->getParentNode(), a); }},
        {"moved", [](x::DOMDocument *d, x::DOMElement *a) {
             mutate::append_child(child(d->getDocumentElement(), u"c"), a);
         }},
        {"removed and inserted", [](x::DOMDocument *, x::DOMElement *a) {
             x::DOMNode *r = a->getParentNode();
             mutate::remove_child(r, a);
             mutate::insert_before(r, a, r->getFirstChild());
         }},
        {"renamed", [](x::DOMDocument *, x::DOMElement *a) { mutate::rename_node(a, u"urn:t", u"z"); }},
        {"sibling text changed", [](x::DOMDocument *, x::DOMElement *a) {
             mutate::set_data(static_cast<x::DOMText *>(a->getFirstChild()), u"other");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DocumentPtr doc(parse(kForm));
        x::DOMElement *a = child(doc->getDocumentElement(), u"a");
        set_xfdl_flags(a, XFDL_NO_TRANSMIT_FLAG | XFDL_EXPLICITLY_MARKED_FLAG);
        set_xfdl_flags(a->getAttributeNode(u"k"), XFDL_NO_TRANSMIT_FLAG);
        c.change(doc.get(), a);
        EXPECT_EQ(get_xfdl_flags(a), XFDL_NO_TRANSMIT_FLAG | XFDL_EXPLICITLY_MARKED_FLAG);
        EXPECT_EQ(get_xfdl_flags(a->getAttributeNode(u"k")), static_cast<uint32_t>(XFDL_NO_TRANSMIT_FLAG));
        EXPECT_EQ(get_xfdl_flags(child(a, u"b")), 0u);
    }
}

// Copies are new nodes: a clone, an import into another document and an import into the
// same one start without flags, and the originals keep theirs.
TEST(NodeTable, CopiesStartWithoutRecords) {
    DocumentPtr doc(parse(kForm));
    DocumentPtr other(parse("<o/>"));
    x::DOMElement *a = child(doc->getDocumentElement(), u"a");
    set_xfdl_flags(a, 0x1001);
    set_xfdl_flags(child(a, u"b"), 0x1);
    set_xfdl_flags(a->getAttributeNode(u"k"), 0x1);
    const std::vector<x::DOMNode *> copies = {a->cloneNode(true), doc->importNode(a, true), other->importNode(a, true)};
    for (x::DOMNode *copy : copies) {
        auto *e = static_cast<x::DOMElement *>(copy);
        EXPECT_EQ(get_xfdl_flags(e), 0u);
        EXPECT_EQ(get_xfdl_flags(child(e, u"b")), 0u);
        EXPECT_EQ(get_xfdl_flags(e->getAttributeNode(u"k")), 0u);
    }
    EXPECT_EQ(get_xfdl_flags(a), 0x1001u);
    EXPECT_EQ(get_xfdl_flags(child(a, u"b")), 0x1u);
    EXPECT_EQ(NodeTable::of(other.get(), false), nullptr);
}

// Xerces-C gives a released node's memory to the next node of its kind: the new node must
// not inherit the record. Each case writes flags on nodes that it then has released and
// makes (or has Xerces-C make) a node of the same kind, which takes one of their addresses.
TEST(NodeTable, ReleasedNodesLeaveNoRecords) {
    using Nodes = std::vector<const x::DOMNode *>;
    struct Case {
        const char *name;
        std::function<Nodes(x::DOMDocument *)> release; // the released nodes
        std::function<x::DOMNode *(x::DOMDocument *)> make;
    };
    auto valueText = [](x::DOMDocument *d) -> x::DOMNode * {
        return child(d->getDocumentElement(), u"a")->getAttributeNode(u"k")->getFirstChild();
    };
    auto makeText = [](x::DOMDocument *d) -> x::DOMNode * { return d->createTextNode(u"new"); };
    const Case cases[] = {
        {"attribute value replaced",
         [&](x::DOMDocument *d) {
             x::DOMNode *old = valueText(d);
             set_xfdl_flags(old, 0x1);
             mutate::set_attribute(child(d->getDocumentElement(), u"a"), u"k", u"w");
             return Nodes{old};
         },
         valueText},
        {"attribute value replaced (namespaces)",
         [&](x::DOMDocument *d) {
             x::DOMNode *old = valueText(d);
             set_xfdl_flags(old, 0x1);
             mutate::set_attribute_ns(child(d->getDocumentElement(), u"a"), nullptr, u"k", u"w");
             return Nodes{old};
         },
         valueText},
        {"attribute value set",
         [&](x::DOMDocument *d) {
             x::DOMNode *old = valueText(d);
             set_xfdl_flags(old, 0x1);
             mutate::set_attr_value(child(d->getDocumentElement(), u"a")->getAttributeNode(u"k"), u"w");
             return Nodes{old};
         },
         valueText},
        {"element released",
         [](x::DOMDocument *d) {
             x::DOMElement *c = child(d->getDocumentElement(), u"c");
             set_xfdl_flags(c, 0x1);
             mutate::remove_child(c->getParentNode(), c);
             release_unplaced(c);
             return Nodes{c};
         },
         [](x::DOMDocument *d) -> x::DOMNode * { return mutate::create_element_ns(d, u"urn:t", u"n"); }},
        {"texts below a released element",
         [&](x::DOMDocument *d) {
             x::DOMElement *a = child(d->getDocumentElement(), u"a");
             Nodes texts{a->getFirstChild(), valueText(d)};
             for (const x::DOMNode *t : texts) set_xfdl_flags(const_cast<x::DOMNode *>(t), 0x1);
             mutate::remove_child(a->getParentNode(), a);
             release_unplaced(a);
             return texts;
         },
         makeText},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DocumentPtr doc(parse(kForm));
        // Another record keeps the table from being empty.
        set_xfdl_flags(doc->getDocumentElement(), 0x8);
        const Nodes released = c.release(doc.get());
        x::DOMNode *made = c.make(doc.get());
        // The case only shows something when the memory was reused.
        ASSERT_NE(std::find(released.begin(), released.end(), made), released.end());
        EXPECT_EQ(get_xfdl_flags(made), 0u);
        EXPECT_EQ(get_xfdl_flags(doc->getDocumentElement()), 0x8u);
    }
}

// The numbers the format records keep with a node: one of each kind, each cleared alone;
// they follow the node through a move and go when Xerces-C releases it, also in a table
// that holds no record (a node built in the released one's memory carries none).
TEST(NodeTable, NumbersFollowTheirNodeAndGoWithItsRelease) {
    for (bool otherRecord : {false, true}) {
        SCOPED_TRACE(otherRecord ? "beside a record" : "in a table without records");
        DocumentPtr doc(parse(kForm));
        if (otherRecord) set_xfdl_flags(doc->getDocumentElement(), 0x8);
        NodeTable *table = NodeTable::of(doc.get(), true);
        ASSERT_NE(table, nullptr);
        x::DOMElement *c = child(doc->getDocumentElement(), u"c");
        table->set_number(c, 0, 7);
        table->set_number(c, 2, 9);
        EXPECT_EQ(table->number(c, 0), 7);
        EXPECT_EQ(table->number(c, 1), 0);
        EXPECT_EQ(table->number(c, 2), 9);
        table->set_number(c, 0, 0);
        EXPECT_EQ(table->number(c, 0), 0);
        EXPECT_EQ(table->number(c, 2), 9) << "each kind is cleared alone";
        mutate::append_child(child(doc->getDocumentElement(), u"a"), mutate::remove_child(c->getParentNode(), c));
        EXPECT_EQ(table->number(c, 2), 9) << "a move keeps them";
        EXPECT_EQ(table->size(), otherRecord ? 1u : 0u) << "no record is made for them";
        mutate::remove_child(c->getParentNode(), c);
        release_unplaced(c);
        x::DOMNode *made = mutate::create_element_ns(doc.get(), u"urn:t", u"n");
        ASSERT_EQ(made, c); // the case only shows something when the memory was reused
        for (int kind = 0; kind < NodeTable::kNumberKinds; ++kind) EXPECT_EQ(table->number(made, kind), 0);
        EXPECT_FALSE(table->has_numbers());
    }
}

// A node's number takes a slot of two words, not one with room for every kind: a thousand
// nodes with one number each (of the three kinds in turn, as the format records keep an
// item's watch, a value's watch and a format option's mark) take at most 40 bytes a
// number, the table at most half full; every number reads back, and they all go with
// their nodes.
TEST(NodeTable, ANumberTakesASlotOfItsOwn) {
    DocumentPtr doc(parse(kForm));
    NodeTable *table = NodeTable::of(doc.get(), true);
    ASSERT_NE(table, nullptr);
    constexpr int kNodes = 1000;
    std::vector<x::DOMElement *> nodes;
    for (int i = 0; i < kNodes; ++i) {
        x::DOMElement *e = doc->createElementNS(u"urn:t", u"n");
        mutate::append_child(doc->getDocumentElement(), e);
        nodes.push_back(e);
        table->set_number(e, i % NodeTable::kNumberKinds, i + 1);
    }
    EXPECT_LE(table->number_bytes(), size_t{40} * kNodes);
    for (int i = 0; i < kNodes; ++i)
        for (int kind = 0; kind < NodeTable::kNumberKinds; ++kind)
            ASSERT_EQ(table->number(nodes[i], kind), kind == i % NodeTable::kNumberKinds ? i + 1 : 0) << i;
    for (x::DOMElement *e : nodes) table->forget(e);
    EXPECT_FALSE(table->has_numbers());
}

// A document's table goes with the document; a later document starts without records,
// also when it reuses the freed document's address.
TEST(NodeTable, TableEndsWithItsDocument) {
    for (int round = 0; round < 3; ++round) {
        DocumentPtr doc(parse(kForm));
        x::DOMElement *r = doc->getDocumentElement();
        EXPECT_EQ(get_xfdl_flags(r), 0u);
        EXPECT_EQ(NodeTable::of(r, false), nullptr);
        set_xfdl_flags(r, 0x1);
        set_xfdl_flags(doc.get(), XFDL_DOCUMENT_NO_WHITESPACE_FLAG);
        ASSERT_NE(NodeTable::of(r, false), nullptr);
        EXPECT_EQ(NodeTable::of(r, false)->size(), 2u);
    }
}

// Parses `count` documents, gives each a table, and releases them once all are read.
void documents_with_tables(int count) {
    std::vector<x::DOMDocument *> docs;
    for (int i = 0; i < count; ++i) {
        x::DOMDocument *doc = parse(kForm);
        ASSERT_NE(doc, nullptr);
        docs.push_back(doc);
        set_xfdl_flags(doc->getDocumentElement(), 0x1);
        ASSERT_NE(NodeTable::of(doc, false), nullptr);
    }
    for (x::DOMDocument *doc : docs) doc->release();
}

size_t heap_in_use() { return tb::platform::heap_in_use(); }

// A table is freed with its document, however many documents are alive at once: after a
// first round of documents, each with a table, all alive at once and then released, a
// round of more documents leaves the heap where it stood but for the stamp each further
// document leaves for later tables (a table kept for later documents took over a kB).
// Where the heap's count says nothing (the address checker), the rounds run for the
// checker alone.
TEST(NodeTable, ATableIsFreedWithItsDocument) {
    constexpr int kFirst = 500, kMore = 1000;
    ASSERT_NO_FATAL_FAILURE(documents_with_tables(kFirst));
    const size_t before = heap_in_use();
    ASSERT_NO_FATAL_FAILURE(documents_with_tables(kFirst + kMore));
    const size_t after = heap_in_use();
    const size_t left = after > before ? after - before : 0;
    if (tb::platform::kHeapInUseTells) {
        EXPECT_LE(left, 2 * sizeof(TableStamp) * kMore) << left / kMore << " bytes a further document";
    }
}

// A document released whole drops every record of its table at once: those of its tree's
// elements, attributes and texts, and those of its nodes outside the tree (removed, cloned
// or imported and never placed); the change counts grow as for any release.
TEST(NodeTable, ADocumentReleasedDropsEveryRecord) {
    DocumentPtr doc(parse(kForm));
    x::DOMElement *r = doc->getDocumentElement();
    x::DOMElement *a = child(r, u"a");
    DocumentPtr other(parse("<o><p/></o>"));
    std::vector<x::DOMNode *> marked{doc.get(), r, a, a->getAttributeNode(u"k"), a->getFirstChild(),
                                     child(a, u"b")};
    x::DOMNode *removed = mutate::remove_child(r, child(r, u"c"));
    x::DOMNode *cloned = a->cloneNode(true);
    x::DOMNode *imported = doc->importNode(other->getDocumentElement(), true);
    for (x::DOMNode *n : {removed, cloned, imported}) marked.push_back(n);
    for (x::DOMNode *n : marked) set_xfdl_flags(n, XFDL_NO_TRANSMIT_FLAG);
    NodeTable *t = NodeTable::of(r, false);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->size(), marked.size());
    const uint64_t changes = t->changes();
    // Only the children of the document: the walk, which leaves the document's own record
    // and those of the nodes outside the tree.
    forget_released(doc.get(), true);
    EXPECT_EQ(t->size(), 4u);
    EXPECT_EQ(get_xfdl_flags(doc.get()), XFDL_NO_TRANSMIT_FLAG);
    EXPECT_EQ(get_xfdl_flags(removed), XFDL_NO_TRANSMIT_FLAG);
    for (x::DOMNode *n : marked) set_xfdl_flags(n, XFDL_NO_TRANSMIT_FLAG);
    forget_released(doc.get());
    EXPECT_EQ(t->size(), 0u);
    EXPECT_GT(t->changes(), changes);
    for (x::DOMNode *n : marked) EXPECT_EQ(get_xfdl_flags(n), 0u);
    // The table takes records again while the document lives on.
    set_xfdl_flags(a, XFDL_NO_TRANSMIT_FLAG);
    EXPECT_EQ(t->size(), 1u);
    EXPECT_EQ(get_xfdl_flags(a), XFDL_NO_TRANSMIT_FLAG);
}

// The table remembers the document's event hub: the one hub of the document whichever of
// the two came first, none for a later document (also at the freed document's address),
// and a listener registered there is heard.
TEST(NodeTable, RemembersOnlyItsDocumentsHub) {
    struct Listener final : EventListener {
        int heard = 0;
        void handleEvent(Event &) override { ++heard; }
    };
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        DocumentPtr doc(parse(kForm));
        x::DOMElement *r = doc->getDocumentElement();
        const bool tableFirst = round % 2 == 0;
        if (tableFirst) set_xfdl_flags(r, 0x1);
        EXPECT_EQ(EventHub::of(r, false), nullptr);
        EventHub *hub = EventHub::of(r, true);
        ASSERT_NE(hub, nullptr);
        if (!tableFirst) set_xfdl_flags(r, 0x1);
        ASSERT_NE(NodeTable::of(r, false), nullptr);
        EXPECT_EQ(EventHub::of(doc.get(), false), hub);
        EXPECT_EQ(EventHub::of(child(r, u"a"), true), hub);
        EXPECT_EQ(NodeTable::of(r, false)->hub(), hub);
        Listener listener;
        hub->add(r, nullptr, u"probe", &listener, false);
        Event event;
        event.type = u"probe";
        event.bubbles = true;
        EXPECT_TRUE(dispatch_event(child(r, u"c"), event));
        EXPECT_EQ(listener.heard, 1);
        hub->remove(r, nullptr, u"probe", &listener, false);
    }
}

// The table remembers the document's event system as it does the hub: the one event
// system of the document whichever came first, none for a later document (also at the
// freed document's address, where the memory of the last table must not answer).
TEST(NodeTable, RemembersOnlyItsDocumentsEventSystem) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        DocumentPtr doc(parse(kForm));
        x::DOMElement *r = doc->getDocumentElement();
        const bool tableFirst = round % 2 == 0;
        if (tableFirst) set_xfdl_flags(r, 0x1);
        EXPECT_EQ(event_system_of(doc.get(), false), nullptr);
        DocumentEventSystem *es = event_system_of(doc.get(), true);
        ASSERT_NE(es, nullptr);
        if (!tableFirst) set_xfdl_flags(r, 0x1);
        EXPECT_EQ(event_system_of(doc.get(), false), es);
        ASSERT_NE(NodeTable::of(r, false), nullptr);
        EXPECT_EQ(NodeTable::of(r, false)->event_system(), es);
        EXPECT_EQ(es->registration_count(), 0u);
        EXPECT_TRUE(es->captures(mutation_type::NodeRemoved));
    }
}

// A document with 3,000 elements made and not placed, and its table.
struct LooseElements {
    DocumentPtr doc{parse("<r/>")};
    std::vector<x::DOMElement *> nodes;
    NodeTable *table = nullptr;
    LooseElements() {
        for (int i = 0; i < 3000; ++i) nodes.push_back(doc->createElement(u"e"));
        table = NodeTable::of(doc->getDocumentElement(), true);
    }
};

// The open table under many records, rewrites and removals in mixed order, against a map.
TEST(NodeTable, ManyRecordsAndRemovals) {
    LooseElements loose;
    NodeTable *t = loose.table;
    ASSERT_NE(t, nullptr);
    const std::vector<x::DOMElement *> &nodes = loose.nodes;
    std::map<const x::DOMNode *, uint64_t> expected;
    uint64_t seed = 7;
    for (int step = 0; step < 30000; ++step) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        x::DOMElement *n = nodes[(seed >> 33) % nodes.size()];
        const uint64_t word = (seed >> 20) % 4 == 0 ? 0 : (seed >> 8) & 0xFFFFFFFFFFull;
        if ((seed >> 40) % 3 == 0) {
            t->forget(n);
            expected.erase(n);
        } else {
            t->set_word(n, word);
            if (word) expected[n] = word;
            else expected.erase(n);
        }
    }
    EXPECT_EQ(t->size(), expected.size());
    for (x::DOMElement *n : nodes) {
        auto it = expected.find(n);
        EXPECT_EQ(t->word(n), it == expected.end() ? 0u : it->second);
    }
}

// The open table itself under both placements of a slot, with addresses that crowd it:
// nodes 8 bytes apart (several in one 64-byte step of a page), whole pages of them, pages
// far apart whose slots meet, and slots that wrap past the table's end. Random insertions
// and removals (each removal shifts back the slots that probed past it) answer as a map.
template <SlotPlacement P> void crowded_slots() {
    struct Entry {
        const x::DOMNode *node;
        uint64_t value;
    };
    NodeSlots<Entry, P> slots;
    std::map<const x::DOMNode *, uint64_t> expected;
    std::vector<const x::DOMNode *> nodes;
    for (uintptr_t page : {uintptr_t{0x10000}, uintptr_t{0x11000}, uintptr_t{0x7f0000000000}, uintptr_t{0x7f0000001000},
                           uintptr_t{0x5500000ff000}})
        for (uintptr_t offset = 0; offset < 4096; offset += 8)
            if (offset % 64 < 24 || offset > 4000) nodes.push_back(reinterpret_cast<const x::DOMNode *>(page + offset));
    uint64_t seed = 11;
    for (int step = 0; step < 40000; ++step) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const x::DOMNode *n = nodes[(seed >> 33) % nodes.size()];
        if ((seed >> 40) % 3 == 0) {
            slots.erase(n);
            expected.erase(n);
        } else {
            slots.insert(n)->value = seed >> 8;
            expected[n] = seed >> 8;
        }
        if (step % 997 == 0) {
            ASSERT_EQ(slots.size(), expected.size()) << step;
            for (const x::DOMNode *m : nodes) {
                const Entry *e = slots.find(m);
                auto it = expected.find(m);
                ASSERT_EQ(e != nullptr, it != expected.end()) << step;
                if (e) {
                    ASSERT_EQ(e->value, it->second) << step;
                }
            }
        }
    }
    EXPECT_LE(slots.size() * 2, slots.capacity());
}

TEST(NodeTable, CrowdedSlotsSpread) { crowded_slots<SlotPlacement::Spread>(); }
TEST(NodeTable, CrowdedSlotsByPage) { crowded_slots<SlotPlacement::ByPage>(); }

// A table grown past kMappedSlotBytes holds its slots outside the C library's heap (but
// under the address checker, where they stay in the heap it watches): the heap in use, as
// the C library counts it, its own mapped blocks among it, grows by far less than the
// slots' bytes. Each step of growth keeps every record, removals shift slots back across
// the large arrays as across small ones, and a table emptied and grown again starts from
// empty slots.
TEST(NodeTable, LargeSlotsOutsideTheHeap) {
    struct Entry {
        const x::DOMNode *node;
        uint64_t value;
    };
    constexpr size_t kNodes = 150000; // 2^19 slots of 16 bytes: 8 MiB
    auto node_at = [](size_t k) {
        // Three nodes in each 64-byte step of a page, as Xerces-C lays small nodes out.
        return reinterpret_cast<const x::DOMNode *>(uintptr_t{0x7e0000000000} + (k / 3) * 64 + (k % 3) * 8);
    };
    const bool mapped = slot_block_mapped(kMappedSlotBytes);
    EXPECT_EQ(mapped, !tb::platform::kAddressChecked);
    NodeSlots<Entry, SlotPlacement::ByPage> slots;
    for (int round = 0; round < 2; ++round) {
        const struct mallinfo2 before = mallinfo2();
        for (size_t k = 0; k < kNodes; ++k) slots.insert(node_at(k))->value = k * 7 + 1;
        const struct mallinfo2 after = mallinfo2();
        ASSERT_GE(slots.capacity() * sizeof(Entry), 4 * kMappedSlotBytes);
        if (mapped && tb::platform::kHeapInUseTells) {
            const size_t grew = (after.uordblks + after.hblkhd) - std::min(after.uordblks + after.hblkhd, before.uordblks + before.hblkhd);
            EXPECT_LT(grew, kMappedSlotBytes / 2) << "round " << round << ": the heap grew by " << grew << " bytes";
        }
        ASSERT_EQ(slots.size(), kNodes);
        for (size_t k = 0; k < kNodes; ++k) {
            const Entry *e = slots.find(node_at(k));
            ASSERT_TRUE(e) << k;
            ASSERT_EQ(e->value, k * 7 + 1) << k;
        }
        for (size_t k = 0; k < kNodes; k += 2) slots.erase(node_at(k));
        for (size_t k = 0; k < kNodes; ++k) {
            const Entry *e = slots.find(node_at(k));
            ASSERT_EQ(e != nullptr, k % 2 == 1) << k;
            if (e) {
                ASSERT_EQ(e->value, k * 7 + 1) << k;
            }
        }
        slots.clear();
        ASSERT_EQ(slots.size(), 0u);
        ASSERT_EQ(slots.find(node_at(1)), nullptr);
    }
}

// Words and wrapper links are kept apart: each case writes one node's word, wrapper and a
// format number in turn and reads all three back after each step. A node keeps its
// numbers while it has a word or a wrapper and loses them with the last of the two (as
// when its one record went), a node without either keeps numbers given to it alone, and
// the count of records is the words plus the links.
TEST(NodeTable, WordsAndWrapperLinksApart) {
    enum Op { Word, NoWord, Swap, SwapNone, Link, Unlink, Number, Forget };
    struct Step {
        Op op;
        uint64_t word;     // after the step
        bool linked;       // after the step
        intptr_t number;   // after the step
        size_t records;    // after the step
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const uint64_t w = 0x42 | NodeTable::kMarkedBit;
    const Case cases[] = {
        {"word, then link, then each goes",
         {{Word, w, false, 0, 1}, {Number, w, false, 5, 1}, {Link, w, true, 5, 2}, {NoWord, 0, true, 5, 1},
          {Unlink, 0, false, 0, 0}}},
        {"link, then word, then each goes",
         {{Link, 0, true, 0, 1}, {Number, 0, true, 5, 1}, {Swap, w, true, 5, 2}, {Unlink, w, false, 5, 1},
          {SwapNone, 0, false, 0, 0}}},
        {"numbers alone stay through clearing what is not there",
         {{Number, 0, false, 5, 0}, {NoWord, 0, false, 5, 0}, {Unlink, 0, false, 5, 0}, {SwapNone, 0, false, 5, 0}}},
        {"numbers beside a link stay through a word that comes and goes",
         {{Link, 0, true, 0, 1}, {Number, 0, true, 5, 1}, {Word, w, true, 5, 2}, {SwapNone, 0, true, 5, 1},
          {Word, w, true, 5, 2}, {Forget, 0, false, 0, 0}}},
        {"a link cleared twice",
         {{Word, w, false, 0, 1}, {Link, w, true, 0, 2}, {Number, w, true, 5, 2}, {Unlink, w, false, 5, 1},
          {Unlink, w, false, 5, 1}, {NoWord, 0, false, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DocumentPtr doc(parse(kForm));
        x::DOMElement *a = child(doc->getDocumentElement(), u"a");
        NodeTable *t = NodeTable::of(doc.get(), true);
        ASSERT_NE(t, nullptr);
        const size_t before = t->size(); // the document's own wrapper, if any
        int wrapperData = 0;
        for (size_t k = 0; k < c.steps.size(); ++k) {
            const Step &st = c.steps[k];
            SCOPED_TRACE(k);
            switch (st.op) {
            case Word: t->set_word(a, w); break;
            case NoWord: t->set_word(a, 0); break;
            case Swap: t->swap_word(a, w); break;
            case SwapNone: t->swap_word(a, 0); break;
            case Link: t->set_wrapper(a, &wrapperData); break;
            case Unlink: t->set_wrapper(a, nullptr); break;
            case Number: t->set_number(a, 1, 5); break;
            case Forget: t->forget(a); break;
            }
            EXPECT_EQ(t->word(a), st.word);
            EXPECT_EQ(t->marked(a), (st.word & NodeTable::kMarkedBit) != 0);
            EXPECT_EQ(t->wrapper(a), st.linked ? &wrapperData : nullptr);
            EXPECT_EQ(t->number(a, 1), st.number);
            EXPECT_EQ(t->size() - before, st.records);
        }
        t->forget(a);
    }
}

// Many nodes with words, links or both, grown past several capacities of either table:
// at each count where a table of slots doubles (and one past it), every node reads back
// its own word and link, a node's link never answers for another, and dropping every
// other node's link (or word) leaves the rest. A node released and made again in its
// memory finds neither.
TEST(NodeTable, WordsAndLinksThroughGrowth) {
    LooseElements loose;
    NodeTable *t = loose.table;
    ASSERT_NE(t, nullptr);
    const std::vector<x::DOMElement *> &nodes = loose.nodes;
    const size_t base = t->size();
    // Node i: a word when i % 3 != 1, a link when i % 3 != 0.
    auto word_of = [](size_t i) -> uint64_t { return i % 3 == 1 ? 0 : (i << 8) | 0x4; };
    std::vector<int> linked(nodes.size());
    auto link_of = [&](size_t i) -> void * { return i % 3 == 0 ? nullptr : &linked[i]; };
    size_t made = 0, words = 0, links = 0;
    for (const size_t edge : {size_t{1}, size_t{32}, size_t{33}, size_t{64}, size_t{65}, size_t{512}, size_t{513},
                              size_t{1024}, size_t{1025}, size_t{2048}, size_t{2049}, size_t{3000}}) {
        SCOPED_TRACE(edge);
        for (; made < edge; ++made) {
            if (word_of(made)) t->set_word(nodes[made], word_of(made)), ++words;
            if (link_of(made)) t->set_wrapper(nodes[made], link_of(made)), ++links;
        }
        ASSERT_EQ(t->size() - base, words + links);
        for (size_t i = 0; i < nodes.size(); ++i) {
            ASSERT_EQ(t->word(nodes[i]), i < made ? word_of(i) : 0u) << i;
            ASSERT_EQ(t->wrapper(nodes[i]), i < made ? link_of(i) : nullptr) << i;
        }
    }
    for (size_t i = 0; i < nodes.size(); i += 2) t->set_wrapper(nodes[i], nullptr);
    for (size_t i = 1; i < nodes.size(); i += 4) t->set_word(nodes[i], 0);
    for (size_t i = 0; i < nodes.size(); ++i) {
        ASSERT_EQ(t->wrapper(nodes[i]), i % 2 ? link_of(i) : nullptr) << i;
        ASSERT_EQ(t->word(nodes[i]), i % 4 == 1 ? 0u : word_of(i)) << i;
    }
    x::DOMElement *last = nodes.back();
    t->set_word(last, 0x8);
    t->set_wrapper(last, &loose);
    release_unplaced(last);
    x::DOMNode *again = loose.doc->createElement(u"e");
    ASSERT_EQ(again, last); // the case only shows something when the memory was reused
    EXPECT_EQ(t->word(again), 0u);
    EXPECT_EQ(t->wrapper(again), nullptr);
    loose.nodes.pop_back();
}

// A table serves a later document without the earlier one's words or links, and two
// documents' tables never answer for each other's nodes.
TEST(NodeTable, WordsAndLinksStayWithTheirDocument) {
    int data = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        DocumentPtr one(parse(kForm));
        DocumentPtr two(parse(kForm));
        x::DOMElement *a1 = child(one->getDocumentElement(), u"a");
        x::DOMElement *a2 = child(two->getDocumentElement(), u"a");
        NodeTable *t1 = NodeTable::of(one.get(), true);
        NodeTable *t2 = NodeTable::of(two.get(), true);
        ASSERT_NE(t1, nullptr);
        ASSERT_NE(t2, nullptr);
        ASSERT_NE(t1, t2);
        EXPECT_EQ(t1->word(a1), 0u);
        EXPECT_EQ(t1->wrapper(a1), nullptr) << "a table taken again holds no link of its last document";
        t1->set_word(a1, 0x10);
        t1->set_wrapper(a1, &data);
        EXPECT_EQ(t2->word(a1), 0u);
        EXPECT_EQ(t2->wrapper(a1), nullptr);
        EXPECT_EQ(t2->wrapper(a2), nullptr);
        EXPECT_EQ(t1->wrapper(a1), &data);
    }
}

// The set of the marked nodes answers as the words do (their no-transmit bit) under the
// same mixed rewrites, exchanges, wrapper links and removals, with the set growing past its
// first capacity over the pages of many nodes, emptying and filling again (pages whose
// nodes all left stay in it), and after every record is dropped at once; a cursor kept
// through every change (a writer's, which remembers its last page) answers the same.
TEST(NodeTable, MarkedNodesAreTheWordsWithTheMark) {
    LooseElements loose;
    NodeTable *t = loose.table;
    ASSERT_NE(t, nullptr);
    const std::vector<x::DOMElement *> &nodes = loose.nodes;
    static_assert(NodeTable::kMarkedBit == XFDL_NO_TRANSMIT_FLAG);
    NodeTable::MarkCursor cursor;
    auto agree = [&](const char *when) {
        SCOPED_TRACE(when);
        size_t marked = 0;
        for (x::DOMElement *n : nodes) {
            const bool bit = (t->word(n) & NodeTable::kMarkedBit) != 0;
            EXPECT_EQ(t->marked(n), bit);
            EXPECT_EQ(t->marked(n, cursor), bit);
            marked += bit;
        }
        return marked;
    };
    EXPECT_FALSE(t->marked(nullptr));
    EXPECT_FALSE(t->marked(nodes[0]));
    uint64_t seed = 11;
    auto next = [&] { return seed = seed * 6364136223846793005ull + 1442695040888963407ull; };
    // Rounds of changes whose words carry the mark in all, none and half of the cases: the
    // set grows, then empties, then churns.
    for (const uint64_t markedEighths : {8u, 0u, 4u}) {
        for (int step = 0; step < 20000; ++step) {
            const uint64_t v = next();
            x::DOMElement *n = nodes[(v >> 33) % nodes.size()];
            const bool mark = (v >> 12) % 8 < markedEighths;
            const uint64_t word = ((v >> 16) & 0xFFFF0ull) | (mark ? NodeTable::kMarkedBit : 0);
            switch ((v >> 40) % 6) {
            case 0: t->forget(n); break;
            case 1: t->swap_word(n, word); break;
            case 2: t->set_wrapper(n, (v >> 50) % 2 ? n : nullptr); break;
            case 3: t->set_word(n, mark ? word : 0); break;
            default: t->set_word(n, word); break;
            }
            // The changed node and a node of another page, through the same cursor.
            x::DOMElement *other = nodes[(v >> 7) % nodes.size()];
            ASSERT_EQ(t->marked(n, cursor), (t->word(n) & NodeTable::kMarkedBit) != 0);
            ASSERT_EQ(t->marked(other, cursor), (t->word(other) & NodeTable::kMarkedBit) != 0);
        }
        const size_t marked = agree("after a round of changes");
        if (markedEighths == 8) {
            EXPECT_GT(marked, 1000u);
        }
    }
    for (x::DOMElement *n : nodes) t->set_word(n, t->word(n) & ~NodeTable::kMarkedBit);
    EXPECT_EQ(agree("every mark cleared"), 0u);
    for (x::DOMElement *n : nodes) t->set_word(n, NodeTable::kMarkedBit);
    EXPECT_EQ(agree("every node marked"), nodes.size());
    t->forget_all();
    EXPECT_EQ(agree("every record dropped"), 0u);
    t->set_word(nodes[7], NodeTable::kMarkedBit | XFDL_ITEM_FLAG);
    EXPECT_EQ(agree("one marked again"), 1u);
}

// The change count: every change of the tree through the facade and of a flags word grows
// it; caching an XFDL type or a type context does not.
TEST(NodeTable, ChangeCount) {
    DocumentPtr doc(parse(kForm));
    x::DOMElement *r = doc->getDocumentElement();
    x::DOMElement *a = child(r, u"a");
    NodeTable *t = NodeTable::of(r, true);
    ASSERT_NE(t, nullptr);
    struct Case {
        const char *name;
        std::function<void()> change;
        bool counts;
    };
    const Case cases[] = {
        {"flag set", [&] { set_xfdl_flags(a, XFDL_NO_TRANSMIT_FLAG); }, true},
        {"same flags again", [&] { set_xfdl_flags(a, XFDL_NO_TRANSMIT_FLAG); }, false},
        {"type cached", [&] { set_xfdl_flags(a, XFDL_NO_TRANSMIT_FLAG | XFDL_ITEM_FLAG); }, false},
        {"context cached", [&] { set_xfdl_flags_and_context(a, XFDL_NO_TRANSMIT_FLAG | XFDL_ITEM_FLAG, 5); }, false},
        {"flag cleared", [&] { set_xfdl_flags(a, XFDL_ITEM_FLAG); }, true},
        {"text changed", [&] { mutate::set_data(static_cast<x::DOMText *>(a->getFirstChild()), u"x"); }, true},
        {"attribute set", [&] { mutate::set_attribute(a, u"k", u"w"); }, true},
        {"attribute added", [&] { mutate::set_attribute(a, u"n", u"w"); }, true},
        {"attribute removed", [&] { mutate::remove_attribute(a, u"n"); }, true},
        {"child inserted", [&] { mutate::append_child(a, doc->createElementNS(u"urn:t", u"d")); }, true},
        {"child removed", [&] { mutate::remove_child(a, a->getLastChild()); }, true},
        {"renamed", [&] { mutate::rename_node(child(r, u"c"), u"urn:t", u"e"); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = t->changes();
        c.change();
        if (c.counts) {
            EXPECT_GT(t->changes(), before);
        } else {
            EXPECT_EQ(t->changes(), before);
        }
    }
}

// The record repeats the wrapper link while it holds: each case wraps a node, ends the
// link one way or another, and checks that the record names no wrapper and that the node
// is wrapped afresh (the same wrapper while a reference keeps it).
class NodeTableWrappers : public WrapperTest {};

TEST_F(NodeTableWrappers, RecordsNameOnlyLiveWrappers) {
    struct Case {
        const char *name;
        bool tableFirst; // flags written (the table made) before the node is wrapped
        bool releaseNode; // the node is taken out and released while its wrapper lives
    };
    const Case cases[] = {
        {"wrapper released", true, false},
        {"wrapped before the table was made", false, false},
        {"node released under a live wrapper", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DocumentPtr doc(parse(kForm));
        x::DOMElement *r = doc->getDocumentElement();
        x::DOMElement *node = child(r, u"c");
        if (c.tableFirst) set_xfdl_flags(node, 0x1);
        VQSObject w = nullptr;
        ASSERT_EQ(Xerces_ConvertToTamberly(node, &w), 0);
        if (!c.tableFirst) set_xfdl_flags(node, 0x1);
        NodeTable *t = NodeTable::of(r, false);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(linked_wrapper(node), w);
        EXPECT_EQ(t->wrapper(node), c.tableFirst ? w : nullptr);
        // Converting again finds the same wrapper.
        VQSObject again = nullptr;
        ASSERT_EQ(Xerces_ConvertToTamberly(node, &again), 0);
        EXPECT_EQ(again, w);
        VQSObject_ReleaseRef(again);
        if (c.releaseNode) {
            mutate::remove_child(r, node);
            release_unplaced(node);
            EXPECT_EQ(t->wrapper(node), nullptr);
            x::DOMElement *made = mutate::create_element_ns(doc.get(), u"urn:t", u"n");
            ASSERT_EQ(made, node); // the released memory is reused
            EXPECT_EQ(linked_wrapper(made), nullptr);
            VQSObject fresh = nullptr;
            ASSERT_EQ(Xerces_ConvertToTamberly(made, &fresh), 0);
            EXPECT_NE(fresh, w);
            VQSObject_ReleaseRef(fresh);
            VQSObject_ReleaseRef(w);
            continue;
        }
        VQSObject_ReleaseRef(w);
        EXPECT_EQ(t->wrapper(node), nullptr);
        EXPECT_EQ(linked_wrapper(node), nullptr);
        EXPECT_EQ(get_xfdl_flags(node), 1u);
        VQSObject next = nullptr;
        ASSERT_EQ(Xerces_ConvertToTamberly(node, &next), 0);
        EXPECT_EQ(t->wrapper(node), next);
        EXPECT_EQ(node->getUserData(kWrapperKey), next);
        VQSObject_ReleaseRef(next);
    }
}

// The reference method a program installs on an object: counts its calls and runs the
// method the object had.
struct HeardRef {
    static inline VQSRefProc addBefore = nullptr, releaseBefore = nullptr;
    static inline int adds = 0, releases = 0;
    static TBStatus add(VQSObject o) { return ++adds, addBefore(o); }
    static TBStatus release(VQSObject o) { return ++releases, releaseBefore(o); }
};

// A wrapper made under its holder (a sibling's or a child's wrapper asked of a wrapper):
// the holder's reference is left out only while nothing could see it, so the holder's
// count, the wrappers' relationships and their values in the node table and the user data
// are those of before; a reference method replaced on the holder still hears the reference
// taken and given back, once each.
TEST_F(NodeTableWrappers, AWrapperMadeUnderItsHolderLeavesTheHoldersCountAndIsHeardByReplacedMethods) {
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "reference methods replaced on the holder" : "the object system's own");
        DocumentPtr doc(parse(kForm));
        x::DOMElement *r = doc->getDocumentElement();
        set_xfdl_flags(r, 0x1);
        VQSObject root = nullptr;
        ASSERT_EQ(Xerces_ConvertToTamberly(r, &root), 0);
        HeardRef::adds = HeardRef::releases = 0;
        if (replaced) {
            // The object's own copy of its methods (installing a clone method gives it one),
            // whose reference slots a program then fills.
            ASSERT_EQ(VQSObject_SetObjectProcW(root, root->vepv->levels[0]->slots[VQS_ROOT_CLONE], VQS_ID_CLONE), 0);
            EPV *own = root->vepv->levels[0];
            HeardRef::addBefore = reinterpret_cast<VQSRefProc>(own->slots[VQS_ROOT_ADD_REF]);
            HeardRef::releaseBefore = reinterpret_cast<VQSRefProc>(own->slots[VQS_ROOT_RELEASE_REF]);
            own->slots[VQS_ROOT_ADD_REF] = reinterpret_cast<VQSProc>(&HeardRef::add);
            own->slots[VQS_ROOT_RELEASE_REF] = reinterpret_cast<VQSProc>(&HeardRef::release);
        }
        EXPECT_EQ(VQSObject_OwnCountsAndRelating(root), replaced ? 0 : 1);
        int32_t before = 0, after = 0;
        ASSERT_EQ(VQSObject_GetRefCount(root, &before), 0);
        VQSObject a = nullptr, c = nullptr;
        ASSERT_EQ(Xerces_ConvertToTamberlyUnder(child(r, u"a"), root, &a), 0);
        ASSERT_EQ(Xerces_ConvertToTamberlyUnder(child(r, u"c"), root, &c), 0);
        ASSERT_EQ(VQSObject_GetRefCount(root, &after), 0);
        EXPECT_EQ(after, before);
        EXPECT_EQ(HeardRef::adds, replaced ? 2 : 0);
        EXPECT_EQ(HeardRef::releases, replaced ? 2 : 0);
        // Related to the holder after its own parent (the document's wrapper), in the order
        // made; linked as the library links user data.
        VQSObject *list = nullptr;
        int32_t n = 0;
        ASSERT_EQ(VQSObject_ListRelationships(root, &list, &n), 0);
        ASSERT_EQ(n, 3);
        EXPECT_EQ(list[0], find_node_record(root)->parent);
        EXPECT_EQ(list[1], a);
        EXPECT_EQ(list[2], c);
        VQSObject_ReleaseRefList(list, n);
        EXPECT_EQ(find_node_record(a)->parent, root);
        EXPECT_EQ(child(r, u"a")->getUserData(kWrapperKey), a);
        EXPECT_EQ(child(r, u"c")->getUserData(kWrapperKey), c);
        EXPECT_EQ(NodeTable::of(r, false)->wrapper(child(r, u"c")), c);
        // The holder let go of: the wrappers made under it keep it (their group holds it).
        VQSObject_ReleaseRef(root);
        VQSObject again = nullptr;
        ASSERT_EQ(Xerces_ConvertToTamberly(r, &again), 0);
        EXPECT_EQ(again, root);
        VQSObject_ReleaseRef(again);
        VQSObject_ReleaseRef(a);
        VQSObject_ReleaseRef(c);
        EXPECT_EQ(linked_wrapper(r), nullptr);
    }
}

// A wrapper made for a node whose parent's wrapper is found linked (no holder given): the
// parent's reference is left out only while nothing could see it, also while the parent's
// own count is 0 and its group keeps it. The parent's count, its relationships in the order
// made, the new wrappers' parents and the group's life are those of before; a reference
// method replaced on the parent hears the reference taken and given back once per wrapper.
// A grandchild converted with no wrapper between makes its parent's wrapper, which its group
// keeps at a count of 0.
TEST_F(NodeTableWrappers, AWrapperMadeUnderItsParentsFoundWrapperLeavesItsCountAndIsHeardByReplacedMethods) {
    struct Case {
        const char *name;
        bool replaced;    // reference methods replaced on the parent
        bool parentKept;  // the caller lets go of the parent: its group keeps it at 0
    };
    const Case cases[] = {
        {"the object system's own, parent held", false, false},
        {"the object system's own, parent kept by its group", false, true},
        {"replaced, parent held", true, false},
        {"replaced, parent kept by its group", true, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        DocumentPtr doc(parse(kForm));
        x::DOMElement *r = doc->getDocumentElement();
        x::DOMElement *a = child(r, u"a");
        x::DOMElement *c = child(r, u"c");
        set_xfdl_flags(r, 0x1);
        VQSObject root = nullptr;
        ASSERT_EQ(Xerces_ConvertToTamberly(r, &root), 0);
        HeardRef::adds = HeardRef::releases = 0;
        if (k.replaced) {
            ASSERT_EQ(VQSObject_SetObjectProcW(root, root->vepv->levels[0]->slots[VQS_ROOT_CLONE], VQS_ID_CLONE), 0);
            EPV *own = root->vepv->levels[0];
            HeardRef::addBefore = reinterpret_cast<VQSRefProc>(own->slots[VQS_ROOT_ADD_REF]);
            HeardRef::releaseBefore = reinterpret_cast<VQSRefProc>(own->slots[VQS_ROOT_RELEASE_REF]);
            own->slots[VQS_ROOT_ADD_REF] = reinterpret_cast<VQSProc>(&HeardRef::add);
            own->slots[VQS_ROOT_RELEASE_REF] = reinterpret_cast<VQSProc>(&HeardRef::release);
        }
        EXPECT_EQ(VQSObject_OwnCountsAndRelating(root), k.replaced ? 0 : 1);
        // The grandchild first: its parent's wrapper is made on the way, kept by its group at 0.
        x::DOMElement *b = child(a, u"b");
        VQSObject wb = nullptr, wc = nullptr;
        ASSERT_EQ(Xerces_ConvertToTamberly(b, &wb), 0);
        auto wa = static_cast<VQSObject>(linked_wrapper(a));
        ASSERT_NE(wa, nullptr);
        EXPECT_EQ(find_node_record(wb)->parent, wa);
        EXPECT_EQ(find_node_record(wa)->parent, root);
        int32_t aCount = -1;
        ASSERT_EQ(VQSObject_GetRefCount(wa, &aCount), 0);
        EXPECT_EQ(aCount, 0);
        EXPECT_EQ(HeardRef::adds, k.replaced ? 1 : 0);
        EXPECT_EQ(HeardRef::releases, k.replaced ? 1 : 0);
        if (k.parentKept) VQSObject_ReleaseRef(root);
        HeardRef::adds = HeardRef::releases = 0;
        int32_t before = -1, after = -1;
        ASSERT_EQ(VQSObject_GetRefCount(root, &before), 0);
        EXPECT_EQ(before, k.parentKept ? 0 : 1);
        ASSERT_EQ(Xerces_ConvertToTamberly(c, &wc), 0);
        ASSERT_EQ(VQSObject_GetRefCount(root, &after), 0);
        EXPECT_EQ(after, before);
        EXPECT_EQ(HeardRef::adds, k.replaced ? 1 : 0);
        EXPECT_EQ(HeardRef::releases, k.replaced ? 1 : 0);
        VQSObject *list = nullptr;
        int32_t n = 0;
        ASSERT_EQ(VQSObject_ListRelationships(root, &list, &n), 0);
        ASSERT_EQ(n, 3);
        EXPECT_EQ(list[0], find_node_record(root)->parent);
        EXPECT_EQ(list[1], wa);
        EXPECT_EQ(list[2], wc);
        VQSObject_ReleaseRefList(list, n);
        EXPECT_EQ(find_node_record(wc)->parent, root);
        EXPECT_EQ(c->getUserData(kWrapperKey), wc);
        EXPECT_EQ(NodeTable::of(r, false)->wrapper(c), wc);
        // Everything let go of: the group ends, no wrapper stays linked.
        if (!k.parentKept) VQSObject_ReleaseRef(root);
        VQSObject_ReleaseRef(wb);
        VQSObject_ReleaseRef(wc);
        EXPECT_EQ(linked_wrapper(r), nullptr);
        EXPECT_EQ(linked_wrapper(a), nullptr);
        EXPECT_EQ(linked_wrapper(b), nullptr);
    }
}

// A document released while the recorded wrappers of its nodes are still held: the held
// wrappers read as gone and end safely afterwards, and no document parsed after it (whose
// nodes may take the released memory, and whose table may be the same table object) is
// ever handed one of them.
TEST_F(NodeTableWrappers, ADocumentReleasedUnderHeldWrappersHandsNoneOut) {
    struct Case {
        const char *name;
        bool holdDocumentWrapper; // the document's own wrapper is held too
    };
    const Case cases[] = {
        {"node wrappers held", false},
        {"node and document wrappers held", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        x::DOMDocument *doc = parse(kForm);
        x::DOMElement *r = doc->getDocumentElement();
        std::vector<x::DOMNode *> nodes = {r, child(r, u"a"), child(r, u"c"), child(child(r, u"a"), u"b")};
        for (x::DOMNode *n : nodes) set_xfdl_flags(n, 0x1); // the table exists before the wrappers
        std::vector<VQSObject> held;
        for (x::DOMNode *n : nodes) {
            VQSObject w = nullptr;
            ASSERT_EQ(Xerces_ConvertToTamberly(n, &w), 0);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(NodeTable::of(n, false)->wrapper(n), w);
            held.push_back(w);
        }
        VQSObject dw = nullptr;
        if (c.holdDocumentWrapper) {
            ASSERT_EQ(Xerces_ConvertToTamberly(doc, &dw), 0);
        }
        doc->release();
        for (VQSObject w : held) {
            x::DOMNode *n = nullptr;
            EXPECT_EQ(Xerces_ConvertToXerces(w, &n), -1);
            EXPECT_EQ(n, nullptr);
        }
        for (int round = 0; round < 3; ++round) {
            DocumentPtr next(parse(kForm));
            x::DOMElement *nr = next->getDocumentElement();
            const std::vector<x::DOMNode *> fresh = {nr, child(nr, u"a"), child(nr, u"c"),
                                                     child(child(nr, u"a"), u"b")};
            for (x::DOMNode *n : fresh) {
                set_xfdl_flags(n, 0x2);
                EXPECT_EQ(linked_wrapper(n), nullptr);
                VQSObject w = nullptr;
                ASSERT_EQ(Xerces_ConvertToTamberly(n, &w), 0);
                EXPECT_TRUE(std::find(held.begin(), held.end(), w) == held.end());
                EXPECT_EQ(NodeTable::of(n, false)->wrapper(n), w);
                VQSObject_ReleaseRef(w);
            }
        }
        for (VQSObject w : held) VQSObject_ReleaseRef(w);
        if (dw) VQSObject_ReleaseRef(dw);
    }
}

// A wrapper's record holds its document's life, which names the document's table from the
// first wrapper made while the table exists until the document's end, and never a table
// serving another document (a table object is reused for later documents).
TEST_F(NodeTableWrappers, ALifeNamesOnlyItsDocumentsTable) {
    struct Case {
        const char *name;
        bool tableFirst; // flags written (the table made) before the first wrapper
    };
    const Case cases[] = {
        {"table before the wrappers", true},
        {"wrappers before the table", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        x::DOMDocument *doc = parse(kForm);
        x::DOMElement *r = doc->getDocumentElement();
        if (c.tableFirst) set_xfdl_flags(r, 0x1);
        VQSObject first = nullptr;
        ASSERT_EQ(Xerces_ConvertToTamberly(child(r, u"a"), &first), 0);
        const NodeRecord *rec = find_node_record(first);
        ASSERT_NE(rec, nullptr);
        DocumentLife *life = rec->life;
        ASSERT_NE(life, nullptr);
        EXPECT_EQ(document_table(life), NodeTable::of(r, false));
        if (!c.tableFirst) {
            EXPECT_EQ(document_table(life), nullptr);
            set_xfdl_flags(r, 0x1);
            // The next wrapper made tells the life of the table.
            VQSObject second = nullptr;
            ASSERT_EQ(Xerces_ConvertToTamberly(child(r, u"c"), &second), 0);
            ASSERT_EQ(find_node_record(second)->life, life);
            EXPECT_EQ(document_table(life), NodeTable::of(r, false));
            VQSObject_ReleaseRef(second);
        }
        NodeTable *table = NodeTable::of(r, false);
        ASSERT_NE(table, nullptr);
        // The document ends under the held wrapper: its life names no table any more, also
        // when a later document takes the same table object.
        doc->release();
        EXPECT_EQ(document_table(life), nullptr);
        for (int round = 0; round < 3; ++round) {
            DocumentPtr next(parse(kForm));
            x::DOMElement *nr = next->getDocumentElement();
            set_xfdl_flags(nr, 0x2);
            VQSObject w = nullptr;
            ASSERT_EQ(Xerces_ConvertToTamberly(child(nr, u"a"), &w), 0);
            EXPECT_EQ(document_table(life), nullptr);
            EXPECT_EQ(document_table(find_node_record(w)->life), NodeTable::of(nr, false));
            VQSObject_ReleaseRef(w);
        }
        VQSObject_ReleaseRef(first);
    }
}

// A document's wrapper made before the document's table is named by the table from the
// table's making to the wrapper's end, and every node's wrapper found through the table is
// the library's own link: for the document (named by the table or not), elements wrapped
// before and after the table was made, nodes carrying other user data only, unwrapped
// nodes, an attribute, text and a removed element.
TEST_F(NodeTableWrappers, ADocumentsWrapperMadeBeforeTheTableIsNamedByItUntilItEnds) {
    struct Case {
        const char *name;
        bool elementsWrapped; // elements wrapped too
        bool marksFirst;      // other user data put before any link
    };
    const Case cases[] = {
        {"only the document wrapped", false, false},
        {"elements wrapped", true, false},
        {"elements wrapped, other data first", true, true},
    };
    static int mark;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DocumentPtr doc(parse("<r xmlns='urn:t' k='v'><a>text<b/></a><c/><d/><e/></r>"));
        x::DOMElement *r = doc->getDocumentElement();
        x::DOMElement *a = child(r, u"a"), *b = child(a, u"b"), *cc = child(r, u"c"), *d = child(r, u"d"),
                      *e = child(r, u"e");
        if (c.marksFirst)
            for (x::DOMNode *n : {static_cast<x::DOMNode *>(doc.get()), static_cast<x::DOMNode *>(b),
                                  static_cast<x::DOMNode *>(d)})
                n->setUserData(u"mark", &mark, nullptr);
        std::vector<VQSObject> held;
        auto wrap = [&](x::DOMNode *n) {
            VQSObject w = nullptr;
            ASSERT_EQ(Xerces_ConvertToTamberly(n, &w), 0);
            ASSERT_NE(w, nullptr);
            held.push_back(w);
        };
        wrap(doc.get()); // before the table
        if (c.elementsWrapped) wrap(a);
        set_xfdl_flags(r, 0x1); // the table is made
        NodeTable *t = NodeTable::of(r, false);
        ASSERT_NE(t, nullptr);
        // The table names the document's wrapper made before it.
        EXPECT_EQ(t->wrapper(doc.get()), held.front());
        if (c.elementsWrapped) {
            wrap(cc);
            wrap(e);
        }
        if (!c.marksFirst) d->setUserData(u"mark", &mark, nullptr);
        x::DOMNode *removed = mutate::remove_child(r, d);
        std::vector<x::DOMNode *> nodes = {doc.get(), r, a, a->getFirstChild(), b, cc, e, removed,
                                           r->getAttributeNode(u"k")};
        for (bool docNamed : {true, false}) {
            SCOPED_TRACE(docNamed ? "the document's wrapper named" : "not named");
            if (!docNamed) t->set_wrapper(doc.get(), nullptr);
            for (x::DOMNode *n : nodes) {
                SCOPED_TRACE(n->getNodeType());
                EXPECT_EQ(linked_wrapper(n, t), n->getUserData(kWrapperKey));
                EXPECT_EQ(linked_wrapper(n), n->getUserData(kWrapperKey));
            }
            EXPECT_EQ(linked_wrapper(doc.get(), t), held.front());
        }
        t->set_wrapper(doc.get(), held.front());
        EXPECT_EQ(linked_wrapper(removed, t), nullptr);
        if (c.elementsWrapped) {
            EXPECT_EQ(linked_wrapper(a, t), held[1]);
        }
        // Converting the document again finds the same wrapper.
        VQSObject again = nullptr;
        ASSERT_EQ(Xerces_ConvertToTamberly(doc.get(), &again), 0);
        EXPECT_EQ(again, held.front());
        VQSObject_ReleaseRef(again);
        mutate::append_child(r, removed);
        for (VQSObject w : held) VQSObject_ReleaseRef(w);
        // The wrappers ended with their group: the table names none of them.
        EXPECT_EQ(doc->getUserData(kWrapperKey), nullptr);
        EXPECT_EQ(t->wrapper(doc.get()), nullptr);
        EXPECT_EQ(t->wrapper(a), nullptr);
    }
}

// The table of a node is found through the document read from the node's link records:
// it is the library's own answer for every kind of node, placed or not, in an attribute's
// value, under a fragment, after its removal and in another document; so is a node's user
// data read through those records.
TEST(NodeTable, OwnerDocumentFromTheLinksIsTheLibrarys) {
    DocumentPtr doc(parse("<!DOCTYPE r [<!ENTITY e 'ent'>]><?top x?><!--top--><r xmlns='urn:t' xmlns:p='urn:p' "
                          "k='v' p:q='w &amp; z'>text<b><![CDATA[c]]><!--c--><?pi d?>&e;</b><c/></r><!--end-->"));
    DocumentPtr other(parse("<o/>"));
    std::vector<x::DOMNode *> nodes;
    // Every node of the document with the attributes and their children, in document order.
    std::function<void(x::DOMNode *)> collect = [&](x::DOMNode *n) {
        nodes.push_back(n);
        if (const x::DOMNamedNodeMap *attrs = n->getAttributes())
            for (XMLSize_t k = 0; k < attrs->getLength(); ++k) collect(attrs->item(k));
        for (x::DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling()) collect(c);
    };
    collect(doc.get());
    // Made and never placed, placed in a fragment, removed, made by the other document.
    x::DOMDocumentFragment *fragment = doc->createDocumentFragment();
    fragment->appendChild(doc->createTextNode(u"f"));
    fragment->appendChild(doc->createComment(u"f"));
    fragment->appendChild(doc->createElementNS(u"urn:t", u"f"));
    x::DOMNode *removed = doc->getDocumentElement()->removeChild(doc->getDocumentElement()->getFirstChild());
    nodes.insert(nodes.end(), {doc->createTextNode(u"t"), doc->createComment(u"m"), doc->createElementNS(u"urn:t", u"n"),
                               doc->createAttributeNS(u"urn:p", u"p:a"), doc->createCDATASection(u"s"),
                               doc->createProcessingInstruction(u"t", u"d"), fragment, fragment->getFirstChild(),
                               fragment->getFirstChild()->getNextSibling(), fragment->getLastChild(), removed,
                               other->getDocumentElement(), other->createTextNode(u"o")});
    // User data read through the links is the library's too: every other node carries
    // data under one key (the document among them), one of them has it taken away again,
    // and no node carries the other key.
    static int marks[64];
    for (size_t i = 0; i < nodes.size(); i += 2) nodes[i]->setUserData(u"mark", &marks[i % 64], nullptr);
    ASSERT_GT(nodes.size(), 3u);
    nodes[2]->setUserData(u"mark", nullptr, nullptr);
    size_t kinds = 0;
    for (x::DOMNode *n : nodes) {
        SCOPED_TRACE(n->getNodeType());
        EXPECT_EQ(links::owner_document(n), n->getOwnerDocument());
        EXPECT_EQ(links::user_data(n, u"mark"), n->getUserData(u"mark"));
        EXPECT_EQ(links::user_data(n, u"other"), nullptr);
        kinds |= size_t{1} << n->getNodeType();
    }
    EXPECT_EQ(links::user_data(doc.get(), u"mark"), &marks[0]);
    EXPECT_EQ(links::user_data(nodes[2], u"mark"), nullptr);
    // Elements, attributes, text, CDATA, entity references, processing instructions,
    // comments, the document, its type and a fragment.
    EXPECT_EQ(kinds, size_t{0b111110111110});
    // A node made and never placed finds its document's table.
    NodeTable *table = NodeTable::of(nodes[nodes.size() - 13], true);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(NodeTable::of(doc.get(), false), table);
    EXPECT_NE(NodeTable::of(other->getDocumentElement(), true), table);
}

// A handler that Xerces-C runs while it releases a document, under the key of a wrapper's
// link (so in the place of that link among the document's handlers): it asks for the
// document's table as a wrapper's end does and clears the document's wrapper record in
// what it finds. A table it finds must still serve the document: the one the document had
// (`table`), in the generation it had (`generation`), both noted by the thread before the
// release.
class TableProbe final : public x::DOMUserDataHandler {
  public:
    void handle(DOMOperationType operation, const XMLCh *, void *data, const x::DOMNode *, x::DOMNode *) override {
        if (operation != NODE_DELETED || !data) return;
        auto *doc = static_cast<x::DOMDocument *>(data);
        NodeTable *t = NodeTable::of_document(doc, false);
        if (t && (t != table || t->generation()->load() != generation)) ++foreign;
        if (t) t->set_wrapper(doc, nullptr);
        ++asked;
    }
    static inline thread_local NodeTable *table = nullptr;
    static inline thread_local uint64_t generation = 0;
    static inline thread_local int foreign = 0;
    static inline thread_local int asked = 0;
};
TableProbe &table_probe() {
    static TableProbe probe;
    return probe;
}

// Reads a document, gives it a table and releases it with the probe on the document, set
// before the table was made or after it; the count of tables the probe found that no
// longer served the document (-1 when the probe did not run once or the records were
// wrong). Xerces-C tells a node's handlers newest first: a probe set before the table runs
// after the table let go of the document, as a link to a wrapper of the document made
// before its table does.
int release_with_probe(bool probeFirst) {
    x::DOMDocument *doc = parse(kForm);
    x::DOMElement *r = doc->getDocumentElement();
    x::DOMElement *a = child(r, u"a");
    if (probeFirst) doc->setUserData(kWrapperKey, doc, &table_probe());
    set_xfdl_flags(a, 0x1);
    set_xfdl_flags(child(a, u"b"), 0x2);
    set_xfdl_flags(child(r, u"c"), 0x3);
    if (!probeFirst) doc->setUserData(kWrapperKey, doc, &table_probe());
    TableProbe::table = NodeTable::of(a, false);
    TableProbe::generation = TableProbe::table ? TableProbe::table->generation()->load() : 0;
    TableProbe::foreign = 0;
    TableProbe::asked = 0;
    const bool kept = get_xfdl_flags(a) == 0x1 && get_xfdl_flags(child(r, u"c")) == 0x3;
    doc->release();
    return TableProbe::asked == 1 && kept && TableProbe::table ? TableProbe::foreign : -1;
}

// Once its document's release has begun, a table is emptied and freed, and its stamp may
// serve the next document's table (perhaps another thread's): a handler told of the
// release after that finds no table for the document (a handler told before it finds the
// table still serving it).
TEST(NodeTable, ADocumentBeingReleasedHasNoTable) {
    need_xerces();
    EXPECT_EQ(release_with_probe(true), 0);
    EXPECT_EQ(release_with_probe(false), 0);
}

// Documents released on several threads at once: a stamp let go by one thread's document
// and taken by another's never hands the other's table to the first thread's later
// handlers (which would write into it while that thread uses it), nor the freed table.
TEST(NodeTable, DocumentsReleasedOnSeveralThreadsKeepTheirTables) {
    need_xerces();
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&wrong] {
            for (int n = 0; n < kRounds; ++n)
                if (release_with_probe(n % 2 == 0) != 0) wrong.fetch_add(1);
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
