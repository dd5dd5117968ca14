// The node table of a document: an open table of records by node address (linear probing,
// removal by shifting back), named by its stamp, which is hung on the document as private
// user data, and found again through a per-thread memory of the last document asked for.
#define XDOM_SOURCE "xdom/nodes/node_table"
#include "nodes/node_table.h"

#include "bridge/document_life.h"
#include "bridge/wrapper_links.h"
#include "support/node_links.h"
#include "tamberly/cp_string.h"

#include <type_traits>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include <xercesc/dom/impl/DOMDocumentImpl.hpp>

using namespace xercesc;

namespace tb::xdom {
namespace {

// The private user-data key of a document's table.
constexpr const char16_t *kTableKey = NodeTable::kDocumentKey;

// A per-thread memory of the last document asked for, its table and the table's stamp,
// with the stamp's generation then. A table is freed with its document, its stamp never
// (node_table.h, "TableStamp"), so a memory is checked against the stamp before the table
// is read: a freed document's address may come back as another document's, and a program
// may hold two copies of this code, each with its memories.
struct Remembered {
    const DOMDocument *doc = nullptr;
    NodeTable *table = nullptr;
    const TableStamp *stamp = nullptr;
    uint64_t generation = 0;
};
thread_local Remembered t_last;
// Trivially destructible: a thread-local with a destructor would end before the thread's
// last destructors, which may still run here (platform/thread_record.h).
static_assert(std::is_trivially_destructible_v<Remembered>);

// The stamps not serving a table, linked through nextFree, and the blocks they are made in
// (kStampsPerBlock at a time): never freed, as a stamp may be read after its table's end.
constexpr size_t kStampsPerBlock = 64;
static_assert(sizeof(TableStamp) <= 64, "what a document leaves for later tables stays within 64 bytes");
std::mutex g_stampLock;
TableStamp *g_freeStamps = nullptr;

TableStamp *take_stamp() {
    std::lock_guard<std::mutex> hold(g_stampLock);
    if (!g_freeStamps) {
        auto *block = new TableStamp[kStampsPerBlock];
        for (size_t i = 0; i < kStampsPerBlock; ++i) {
            block[i].nextFree = g_freeStamps;
            g_freeStamps = &block[i];
        }
    }
    TableStamp *stamp = g_freeStamps;
    g_freeStamps = stamp->nextFree;
    stamp->nextFree = nullptr;
    return stamp;
}

void give_back_stamp(TableStamp *stamp) {
    std::lock_guard<std::mutex> hold(g_stampLock);
    stamp->nextFree = g_freeStamps;
    g_freeStamps = stamp;
}

// Frees a table that never served a document, and gives its stamp back.
void free_unused_table(NodeTable *table, TableStamp *stamp) {
    delete table;
    give_back_stamp(stamp);
}

// Frees a document's table when Xerces-C releases the document: the stamp lets go of the
// document and of the table first (NodeTable::retire), so that a handler told of the
// release later, or a memory of the table, finds no table.
class TableOwner final : public DOMUserDataHandler {
  public:
    void handle(DOMOperationType operation, const XMLCh *, void *data, const DOMNode *, DOMNode *) override {
        if (operation != NODE_DELETED || !data) return;
        auto *stamp = static_cast<TableStamp *>(data);
        NodeTable *table = stamp->table.load(std::memory_order_acquire);
        if (!table) return;
        table->retire();
        t_last = {};
        delete table;
        give_back_stamp(stamp);
    }
};
TableOwner &table_owner() {
    static TableOwner owner;
    return owner;
}

const DOMDocument *document_of(const DOMNode *node) {
    if (!node) return nullptr;
    if (node->getNodeType() == DOMNode::DOCUMENT_NODE) return static_cast<const DOMDocument *>(node);
    // From the link records: the library's getOwnerDocument costs a dynamic_cast.
    return links::owner_document(node);
}

} // namespace

bool is_character_data(const DOMNode *node) {
    switch (node->getNodeType()) {
    case DOMNode::TEXT_NODE:
    case DOMNode::CDATA_SECTION_NODE:
    case DOMNode::COMMENT_NODE:
    case DOMNode::PROCESSING_INSTRUCTION_NODE:
        return true;
    default:
        return false;
    }
}

namespace {

// The local name of a node, or its name when it has none (an attribute made without a
// namespace).
std::u16string_view local_of(const DOMNode *n) {
    const XMLCh *l = n->getLocalName();
    if (!l) l = n->getNodeName();
    return l ? std::u16string_view(l) : std::u16string_view();
}

// The value of an attribute: its one text node's text directly, else the attribute's.
std::u16string_view value_of(const DOMAttr *a) {
    const DOMNode *first = a->getFirstChild();
    const XMLCh *v = first && !first->getNextSibling() && first->getNodeType() == DOMNode::TEXT_NODE
                         ? first->getNodeValue()
                         : a->getValue();
    return v ? std::u16string_view(v) : std::u16string_view();
}

bool lists_all(const DOMNode *parent, NodeTable::SidIndex &index) {
    for (const DOMNode *c = parent->getFirstChild(); c; c = c->getNextSibling()) index.add(c);
    return true;
}

} // namespace

void NodeTable::SidIndex::list(const std::u16string &value, const DOMNode *child) {
    Holders &h = bySid_[value];
    h.lastReader = nullptr;
    if (!h.one && h.many.empty()) {
        h.one = child;
        return;
    }
    if (h.one) {
        if (h.one == child) return;
        h.many.insert(h.one);
        h.one = nullptr;
    }
    h.many.insert(child);
}

void NodeTable::SidIndex::unlist(const std::u16string &value, const DOMNode *child) {
    auto at = bySid_.find(value);
    if (at == bySid_.end()) return;
    Holders &h = at->second;
    h.lastReader = nullptr;
    if (h.one == child) h.one = nullptr;
    else h.many.erase(child);
    if (h.many.size() == 1) {
        h.one = *h.many.begin();
        h.many.clear();
    }
    if (h.size() == 0) bySid_.erase(at);
}

void NodeTable::SidIndex::add(const DOMNode *child) {
    if (!child || child->getNodeType() != DOMNode::ELEMENT_NODE) return;
    const DOMNamedNodeMap *attrs = child->getAttributes();
    const XMLSize_t count = attrs ? attrs->getLength() : 0;
    Values *values = nullptr;
    for (XMLSize_t i = 0; i < count; ++i) {
        const auto *a = static_cast<const DOMAttr *>(attrs->item(i));
        if (local_of(a) != u"sid") continue;
        std::u16string value(value_of(a));
        if (!values) {
            values = &byChild_[child];
            values->first = value;
        } else if (values->first != value &&
                   std::find(values->more.begin(), values->more.end(), value) == values->more.end()) {
            values->more.push_back(value);
        } else {
            continue;
        }
        list(value, child);
    }
}

void NodeTable::SidIndex::remove(const DOMNode *child) {
    auto at = byChild_.find(child);
    if (at == byChild_.end()) return;
    unlist(at->second.first, child);
    for (const std::u16string &value : at->second.more) unlist(value, child);
    byChild_.erase(at);
}

const DOMNode *NodeTable::SidIndex::last(const DOMNode *parent, std::u16string_view sid, SidReader reader) {
    // The index's keys are owned strings; a look-up by view needs one too (no
    // heterogeneous look-up in C++20's unordered_map without a transparent hash).
    auto at = bySid_.find(std::u16string(sid));
    if (at == bySid_.end()) return nullptr;
    Holders &h = at->second;
    if (h.one) return reader(h.one, sid) ? h.one : nullptr;
    if (h.lastReader == reader) return h.last;
    // Several children listed under the sid (copies that kept their source's name, a form
    // read without the check of names): the last one that carries it, from the end.
    const DOMNode *found = nullptr;
    size_t seen = 0;
    for (const DOMNode *c = parent->getLastChild(); c && seen < h.many.size(); c = c->getPreviousSibling()) {
        if (!h.many.count(c)) continue;
        ++seen;
        if (reader(c, sid)) {
            found = c;
            break;
        }
    }
    h.last = found;
    h.lastReader = reader;
    return found;
}

bool NodeTable::SidIndex::taken(std::u16string_view sid, const DOMNode *self, const DOMNode *other,
                                SidReader reader) const {
    auto at = bySid_.find(std::u16string(sid));
    if (at == bySid_.end()) return false;
    const Holders &h = at->second;
    auto carries = [&](const DOMNode *c) { return c != self && c != other && reader(c, sid); };
    if (h.one) return carries(h.one);
    return std::any_of(h.many.begin(), h.many.end(), carries);
}

NodeTable::SidIndex *NodeTable::sid_index_locked(const DOMNode *parent, SidIndexBuilder build) {
    const uint64_t now = nameChanges_.load(std::memory_order_relaxed);
    if (!sidIndexes_ || sidIndexes_->changes != now) {
        if (!sidIndexes_) {
            sidIndexes_ = std::make_unique<SidIndexes>();
            sidSearched_.store(true, std::memory_order_release);
        }
        sidIndexes_->searched.clear();
        sidIndexes_->byParent.clear();
        sidIndexes_->changes = now;
    }
    auto made = sidIndexes_->byParent.find(parent);
    if (made != sidIndexes_->byParent.end()) return &made->second;
    if (!build) return nullptr;
    SidIndex index;
    try {
        if (!build(parent, index)) return nullptr;
    } catch (...) {
        return nullptr;
    }
    sidIndexes_->searched.erase(parent);
    return &sidIndexes_->byParent.emplace(parent, std::move(index)).first->second;
}

bool NodeTable::child_by_sid(const DOMNode *parent, std::u16string_view sid, SidIndexBuilder build,
                             SidReader reader, const DOMNode *&found) {
    found = nullptr;
    std::lock_guard<std::mutex> hold(sidLock_);
    SidIndex *index = sid_index_locked(parent, nullptr);
    if (!index) {
        // Indexed on the second search: the index then follows every change of the
        // parent's children, so one made is never made again until a change that may
        // touch any name.
        if (++sidIndexes_->searched[parent] < 2) return false;
        index = sid_index_locked(parent, build);
        if (!index) return false;
    }
    found = index->last(parent, sid, reader);
    return true;
}

bool NodeTable::sid_taken(const DOMNode *parent, std::u16string_view sid, const DOMNode *self, const DOMNode *other,
                          SidReader reader) {
    std::lock_guard<std::mutex> hold(sidLock_);
    SidIndex *index = sid_index_locked(parent, &lists_all);
    if (index) return index->taken(sid, self, other, reader);
    for (const DOMNode *c = parent->getFirstChild(); c; c = c->getNextSibling())
        if (c != self && c != other && c->getNodeType() == DOMNode::ELEMENT_NODE && reader(c, sid)) return true;
    return false;
}

void NodeTable::elements_changed_naming(const DOMNode *parent, const DOMNode *child) {
    elementChanges_.fetch_add(1, std::memory_order_relaxed);
    follow_child_names(parent, child);
    // A document nobody has searched by sid (one a program builds, say) takes no lock.
    if (!parent || !sidSearched_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> hold(sidLock_);
    if (!sidIndexes_ || sidIndexes_->changes != nameChanges_.load(std::memory_order_relaxed)) return;
    auto made = sidIndexes_->byParent.find(parent);
    if (made == sidIndexes_->byParent.end()) return;
    if (!child) {
        sidIndexes_->byParent.erase(made);
        return;
    }
    // The child is listed again as it stands: under its attributes' values while it is
    // still the parent's, else nowhere.
    made->second.remove(child);
    if (child->getParentNode() == parent) {
        try {
            made->second.add(child);
        } catch (...) {
            sidIndexes_->byParent.erase(made);
        }
    }
}

std::u16string NodeTable::ChildNames::key(std::u16string_view namespaceURI, std::u16string_view localName) {
    // Neither part holds a zero unit: the zero between them keeps every pair apart.
    std::u16string k;
    k.reserve(namespaceURI.size() + 1 + localName.size());
    k.append(namespaceURI);
    k.push_back(u'\0');
    k.append(localName);
    return k;
}

std::u16string NodeTable::ChildNames::key_of(const DOMNode *child) {
    const XMLCh *ns = child->getNamespaceURI(), *local = child->getLocalName();
    return key(ns ? std::u16string_view(ns) : std::u16string_view(), local ? std::u16string_view(local) : std::u16string_view());
}

bool NodeTable::ChildNames::neighbour(const DOMNode *child, bool before, uint64_t &number) const {
    number = 0;
    const DOMNode *n = before ? child->getPreviousSibling() : child->getNextSibling();
    for (int steps = 0; n; n = before ? n->getPreviousSibling() : n->getNextSibling()) {
        if (n->getNodeType() == DOMNode::ELEMENT_NODE) {
            auto at = order_.find(n);
            if (at == order_.end()) return false; // not listed yet: the caller gives the numbers anew
            number = at->second;
            return true;
        }
        if (++steps >= kNeighbourSteps) return false;
    }
    return true;
}

void NodeTable::ChildNames::place(const DOMNode *child, uint64_t number) {
    auto &named = byName_[key_of(child)];
    named.emplace(number, child);
    try {
        order_.emplace(child, number);
    } catch (...) {
        named.erase(number);
        throw;
    }
}

void NodeTable::ChildNames::build(const DOMNode *parent) {
    parent_ = parent;
    order_.clear();
    byName_.clear();
    uint64_t number = kFirstNumber;
    for (const DOMNode *c = parent->getFirstChild(); c; c = c->getNextSibling()) {
        if (c->getNodeType() != DOMNode::ELEMENT_NODE) continue;
        place(c, number);
        number += kStep;
    }
}

void NodeTable::ChildNames::add(const DOMNode *child) {
    if (!child || child->getNodeType() != DOMNode::ELEMENT_NODE || child->getParentNode() != parent_) return;
    remove(child);
    uint64_t before = 0, after = 0;
    if (neighbour(child, true, before) && neighbour(child, false, after)) {
        uint64_t number = 0;
        if (!before && !after) number = kFirstNumber;
        else if (!after) number = before <= UINT64_MAX - kStep ? before + kStep : 0;
        else if (!before) number = after > kStep ? after - kStep : after / 2;
        else number = before + (after - before) / 2;
        if (number != 0 && number != before && number != after) {
            place(child, number);
            return;
        }
    }
    // No number left between its neighbours (or they lie far): every child is numbered anew.
    build(parent_);
}

void NodeTable::ChildNames::remove(const DOMNode *child) {
    auto at = order_.find(child);
    if (at == order_.end()) return;
    auto named = byName_.find(key_of(child));
    if (named != byName_.end()) {
        named->second.erase(at->second);
        if (named->second.empty()) byName_.erase(named);
    }
    order_.erase(at);
}

NodeTable::ChildNames::Named NodeTable::ChildNames::named(std::u16string_view namespaceURI,
                                                           std::u16string_view localName) const {
    Named found;
    auto at = byName_.find(key(namespaceURI, localName));
    if (at == byName_.end() || at->second.empty()) return found;
    found.first = at->second.begin()->second;
    found.last = at->second.rbegin()->second;
    found.count = at->second.size();
    return found;
}

NodeTable::ChildNameIndexes &NodeTable::child_names_locked() {
    const uint64_t now = nameChanges_.load(std::memory_order_relaxed);
    if (!childNames_) {
        childNames_ = std::make_unique<ChildNameIndexes>();
        childNames_->changes = now;
        childNamesMade_.store(true, std::memory_order_release);
    } else if (childNames_->changes != now) {
        childNames_->walked.clear();
        childNames_->byParent.clear();
        childNames_->changes = now;
    }
    return *childNames_;
}

bool NodeTable::child_named(const DOMNode *parent, std::u16string_view namespaceURI, std::u16string_view localName,
                            ChildNames::Named &found) {
    found = {};
    // A document whose look-ups never walked a parent of many children takes no lock.
    if (!parent || !childNamesMade_.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> hold(namesLock_);
    ChildNameIndexes &indexes = child_names_locked();
    auto at = indexes.byParent.find(parent);
    if (at == indexes.byParent.end()) return false;
    try {
        found = at->second.named(namespaceURI, localName);
    } catch (...) {
        return false; // the key's text could not be made: the caller walks
    }
    return true;
}

void NodeTable::note_children_walked(const DOMNode *parent) {
    if (!parent) return;
    std::lock_guard<std::mutex> hold(namesLock_);
    try {
        ChildNameIndexes &indexes = child_names_locked();
        if (indexes.byParent.count(parent) || ++indexes.walked[parent] < 2) return;
        ChildNames index;
        index.build(parent);
        indexes.walked.erase(parent);
        indexes.byParent.emplace(parent, std::move(index));
    } catch (...) {
        // Without memory the look-ups go on walking.
    }
}

void NodeTable::follow_child_names(const DOMNode *parent, const DOMNode *child) {
    if (!parent || !childNamesMade_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> hold(namesLock_);
    ChildNameIndexes &indexes = child_names_locked();
    auto made = indexes.byParent.find(parent);
    if (made == indexes.byParent.end()) return;
    if (!child) {
        indexes.byParent.erase(made);
        return;
    }
    try {
        // Listed again as it stands: at its place while it is still the parent's, else nowhere.
        made->second.remove(child);
        made->second.add(child);
    } catch (...) {
        indexes.byParent.erase(made);
    }
}

void NodeTable::retire() {
    // The stamp lets go first: from here on no look-up finds the table.
    stamp_->doc.store(nullptr, std::memory_order_relaxed);
    stamp_->table.store(nullptr, std::memory_order_relaxed);
    stamp_->generation.fetch_add(1, std::memory_order_acq_rel);
    {
        std::lock_guard<std::mutex> hold(sidLock_);
        sidIndexes_.reset();
        sidSearched_.store(false, std::memory_order_release);
    }
    {
        std::lock_guard<std::mutex> hold(sigLock_);
        sigLookups_.reset();
    }
    {
        std::lock_guard<std::mutex> hold(namesLock_);
        childNames_.reset();
        childNamesMade_.store(false, std::memory_order_release);
    }
    elementChanges_.fetch_add(1, std::memory_order_relaxed);
    nameChanges_.fetch_add(1, std::memory_order_relaxed);
    namesJudgedAt_.store(0, std::memory_order_release);
    forget_all();
    set_links_in_table(false);
    lastMarking_.reset();
    deferredMarking_.reset();
    set_signed_constructs(nullptr);
    treeFacts_ = {};
    hub_ = nullptr;
    events_ = nullptr;
    forget_document_table(life_, this);
    drop_document_life(life_);
    life_ = nullptr;
}

NodeTable *NodeTable::of_document(const DOMDocument *doc, bool create) {
    if (!doc) return nullptr;
    Remembered &last = t_last;
    if (last.doc == doc && last.stamp && last.stamp->doc.load(std::memory_order_relaxed) == doc &&
        last.stamp->generation.load(std::memory_order_acquire) == last.generation)
        return last.table;
    auto *stamp = static_cast<TableStamp *>(doc->getUserData(kTableKey));
    // The document's user data names its table's stamp until Xerces-C frees the document,
    // but the stamp lets go of the document and its table as soon as the document's release
    // begins: handlers that run later in that release (a wrapper's link, a node's data)
    // find a stamp without a table, or one that another thread may already have taken for
    // its own document. Such a stamp is not the document's any more.
    NodeTable *table = nullptr;
    if (stamp) {
        if (stamp->doc.load(std::memory_order_acquire) != doc) return nullptr;
        table = stamp->table.load(std::memory_order_acquire);
    }
    if (!stamp && create) {
        stamp = take_stamp();
        try {
            table = new NodeTable(stamp);
        } catch (...) {
            give_back_stamp(stamp);
            throw;
        }
        try {
            const_cast<DOMDocument *>(doc)->setUserData(kTableKey, stamp, &table_owner());
        } catch (...) {
            free_unused_table(table, stamp);
            throw;
        }
        stamp->table.store(table, std::memory_order_release);
        stamp->doc.store(doc, std::memory_order_release);
        // A wrapper of the document made before the table is named from here on, as every
        // wrapper linked later is: its end forgets it as it forgets any, and the document's
        // end frees the table.
        if (void *w = links::user_data(doc, kWrapperKey)) table->set_wrapper(doc, w);
    }
    // Only a table is remembered: another copy of this code may make one for the document.
    if (table) last = {doc, table, stamp, stamp->generation.load(std::memory_order_acquire)};
    return table;
}

NodeTable *NodeTable::of(const DOMNode *node, bool create) { return of_document(document_of(node), create); }

NodeTable::~NodeTable() {
    forget_all();
    forget_document_table(life_, this);
    drop_document_life(life_);
}

void NodeTable::set_life(DocumentLife *life) {
    if (life == life_) return;
    forget_document_table(life_, this);
    drop_document_life(life_);
    life_ = life ? hold_document_life_again(life) : nullptr;
    set_document_table(life_, this);
}

// A node left with neither a word nor a wrapper loses its numbers too, as a node whose
// record goes.
void NodeTable::drop_word(const DOMNode *node) {
    records_.erase(node);
    if (numbers_.size() != 0 && !links_.find(node)) erase_numbers(node);
}

void NodeTable::set_word(const DOMNode *node, uint64_t word) {
    if (!node) return;
    if (word == 0) {
        if (Slot *s = records_.find(node)) {
            put_word(*s, 0);
            drop_word(node);
        }
        return;
    }
    put_word(*records_.insert(node), word);
}

uint64_t NodeTable::swap_word(const DOMNode *node, uint64_t word) {
    if (!node) return 0;
    if (word == 0) {
        Slot *s = records_.find(node);
        if (!s) return 0;
        const uint64_t old = s->word;
        put_word(*s, 0);
        drop_word(node);
        return old;
    }
    Slot *s = records_.insert(node);
    const uint64_t old = s->word;
    put_word(*s, word);
    return old;
}

void NodeTable::set_lock_extra(const DOMNode *node, uint32_t *block) {
    if (!node) return;
    LockSlot *s = locks_.find(node);
    if (!s) {
        if (!block) return;
        s = locks_.insert(node);
    }
    uint32_t *old = s->extra;
    s->extra = block;
    if (old && old != block) zt_free(old);
    if (s->first == 0 && !s->extra) locks_.erase(node);
}

void NodeTable::forget_locks(const DOMNode *node) {
    if (locks_.size() == 0 || !node) return;
    if (LockSlot *s = locks_.find(node)) {
        if (s->extra) zt_free(s->extra);
        locks_.erase(node);
    }
}

void NodeTable::move_locks(const DOMNode *from, const DOMNode *to) {
    if (locks_.size() == 0 || !from || !to || from == to) return;
    const LockSlot *s = locks_.find(from);
    if (!s) return;
    const LockSlot moved = *s;
    forget_locks(to);
    LockSlot *t = locks_.insert(to); // may move the slots: `s` is not used after
    t->first = moved.first;
    t->extra = moved.extra;
    locks_.erase(from);
}

void NodeTable::set_wrapper(const DOMNode *node, void *wrapper) {
    if (!node) return;
    if (!wrapper) {
        const size_t before = links_.size();
        links_.erase(node);
        if (links_.size() != before && numbers_.size() != 0 && !records_.find(node)) erase_numbers(node);
        return;
    }
    links_.insert(node)->wrapper = wrapper;
}

void *linked_wrapper(const DOMNode *node) { return node ? linked_wrapper(node, NodeTable::of(node, false)) : nullptr; }

void *linked_wrapper(const DOMNode *node, const NodeTable *table) {
    if (!node) return nullptr;
    if (table)
        if (void *w = table->wrapper(node)) return w;
    return links::user_data(node, kWrapperKey);
}

void NodeTable::forget(const DOMNode *node) {
    if (numbers_.size() != 0) erase_numbers(node);
    if (texts_.size() != 0) texts_.erase(node);
    if (locks_.size() != 0) forget_locks(node);
    if (links_.size() != 0) links_.erase(node);
    if (layoutChanges_.size() != 0) layoutChanges_.erase(node);
    const Slot *s = records_.find(node);
    if (!s) return;
    if (s->word & kMarkedBit) marked_.erase(node);
    if (s->word & kClearingBits) --clearingWords_;
    records_.erase(node);
}

void NodeTable::forget_all_keeping_links(EndingLinks &out) {
    if (links_in_table()) {
        out.links_ = std::move(links_);
        links_.clear();
    }
    forget_all();
}

void NodeTable::forget_all() {
    keptElements_.clear();
    locks_.for_each([](const LockSlot &l) {
        if (l.extra) zt_free(l.extra);
    });
    locks_.clear();
    records_.clear();
    links_.clear();
    marked_.clear();
    numbers_.clear();
    texts_.clear();
    textEdits_.clear();
    set_layout_watch(LayoutWatch::kOff);
    layoutRings_ = {};
    clearingWords_ = 0;
    readLayout_ = false;
    foreignControlled_ = false;
}

void NodeTable::element_released_out_of_tree(const DOMNode *element) {
    const bool sids = sidSearched_.load(std::memory_order_acquire);
    const bool names = childNamesMade_.load(std::memory_order_acquire);
    std::vector<const DOMNode *> released;
    try {
        if (sids || names)
            for (std::vector<const DOMNode *> stack{element}; !stack.empty();) {
                const DOMNode *n = stack.back();
                stack.pop_back();
                released.push_back(n);
                for (const DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling())
                    if (c->getNodeType() == DOMNode::ELEMENT_NODE) stack.push_back(c);
            }
    } catch (...) {
        // Without the list, every index goes.
        elements_changed_keeping_names();
        return;
    }
    const uint64_t at = namesJudgedAt_.load(std::memory_order_acquire);
    const bool judged = at != 0 && at - 1 == elementChanges_.load(std::memory_order_relaxed);
    const uint64_t now = elementChanges_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (judged) namesJudgedAt_.store(now + 1, std::memory_order_release);
    const uint64_t named = nameChanges_.load(std::memory_order_relaxed);
    if (sids) {
        std::lock_guard<std::mutex> hold(sidLock_);
        if (sidIndexes_ && sidIndexes_->changes == named)
            for (const DOMNode *n : released) {
                sidIndexes_->byParent.erase(n);
                sidIndexes_->searched.erase(n);
            }
    }
    if (names) {
        std::lock_guard<std::mutex> hold(namesLock_);
        if (childNames_ && childNames_->changes == named)
            for (const DOMNode *n : released) {
                childNames_->byParent.erase(n);
                childNames_->walked.erase(n);
            }
    }
}

void note_document_change(const DOMNode *node, bool elements) {
    if (NodeTable *t = NodeTable::of(node, false)) {
        t->changed();
        if (elements) t->elements_changed();
    }
}

void note_naming_change(const DOMNode *node, const DOMNode *parent, const DOMNode *child) {
    if (NodeTable *t = NodeTable::of(node, false)) {
        t->changed();
        t->elements_changed_naming(parent, child);
    }
}

namespace {

bool starts_with(std::u16string_view s, std::u16string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The options whose text the transmit marking reads, by local name (works/filters.cpp,
// works/marking.cpp): the filters and formats of a trigger, groups and data groups, and
// everything of a signature. A button's "signer" is not among them: no rule reads it, and
// every verification writes it (the signer's name, or "INVALID"), which must not send the
// next signature's marking and content check back to a walk of the whole form.
bool text_read_by_marking(std::u16string_view local) {
    return starts_with(local, u"transmit") || (starts_with(local, u"sign") && local != u"signer") ||
           starts_with(local, u"save") || local == u"group" || local == u"datagroup";
}

std::u16string_view name_of(const DOMNode *n) {
    const XMLCh *l = n->getLocalName();
    if (!l) l = n->getNodeName();
    return l ? std::u16string_view(l) : std::u16string_view();
}

// Whether the marking of the document cannot depend on the text of a text node under
// `parent`: `parent` holds text nodes only (so no layout white space beside an element, no
// comment the marking keeps with its option) and is read by no rule of the marking.
bool outside_marking(const DOMNode *parent) {
    if (!parent || parent->getNodeType() != DOMNode::ELEMENT_NODE) return false;
    for (const DOMNode *c = parent->getFirstChild(); c; c = c->getNextSibling())
        if (c->getNodeType() != DOMNode::TEXT_NODE) return false;
    const DOMNode *up = parent->getParentNode();
    if (!up || up->getNodeType() != DOMNode::ELEMENT_NODE) return false;
    if (name_of(parent) == u"value" && (name_of(up) == u"check" || name_of(up) == u"radio")) return false;
    for (const DOMNode *n = parent; n && n->getNodeType() == DOMNode::ELEMENT_NODE; n = n->getParentNode())
        if (text_read_by_marking(name_of(n))) return false;
    return true;
}

} // namespace

void note_text_change(const DOMNode *parent, const DOMNode *textNode, bool shape) {
    NodeTable *t = NodeTable::of(parent ? parent : textNode, false);
    if (!t) return;
    if (!textNode || textNode->getNodeType() != DOMNode::TEXT_NODE || !outside_marking(parent)) {
        t->changed();
        if (!parent || parent->getNodeType() != DOMNode::ELEMENT_NODE || !is_character_data(textNode))
            t->elements_changed();
        return;
    }
    t->changed_outside_marking(shape, parent);
}

void note_layout_change(const DOMNode *parent, const DOMNode *child) {
    if (!parent) return;
    NodeTable *t = NodeTable::of(parent, false);
    if (!t || t->layout_watch() == NodeTable::LayoutWatch::kOff) return;
    switch (parent->getNodeType()) {
    case DOMNode::ELEMENT_NODE:
        t->note_layout_change(parent, NodeTable::kLayoutChildren);
        [[fallthrough]];
    case DOMNode::DOCUMENT_NODE:
        if (child && child->getNodeType() == DOMNode::ELEMENT_NODE)
            t->note_layout_change(child, NodeTable::kLayoutSubtree);
        break;
    case DOMNode::ATTRIBUTE_NODE:
        t->note_layout_change(static_cast<const DOMAttr *>(parent)->getOwnerElement(), NodeTable::kLayoutSubtree);
        break;
    default: break;
    }
}

int tree_changes(const DOMDocument *doc) {
    // Every document of the module is the library's own implementation.
    return doc ? static_cast<const DOMDocumentImpl *>(doc)->changes() : 0;
}

NodeTable::TreeFacts *facts_to_follow(NodeTable *table, int before) {
    if (!table) return nullptr;
    NodeTable::TreeFacts &facts = table->tree_facts();
    return facts.known && facts.changes == before ? &facts : nullptr;
}

NodeTable::TreeFacts *facts_to_follow(const DOMDocument *doc, int before) {
    return facts_to_follow(NodeTable::of_document(doc, false), before);
}

bool known_within(const DOMDocument *doc, uint32_t levels) {
    const NodeTable *t = NodeTable::of_document(doc, false);
    if (!t) return false;
    const NodeTable::TreeFacts &facts = t->tree_facts();
    return facts.known && facts.levels <= levels && facts.changes == tree_changes(doc);
}

void forget_released(const DOMNode *node, bool childrenOnly, NodeTable::EndingLinks *ending) {
    NodeTable *t = node ? NodeTable::of(node, false) : nullptr;
    if (!t) return;
    // Releasing changes the document only when the node was part of it; a change is
    // counted anyway (the count only has to grow with every change). Released memory may
    // come back as another node of the document; only character data, which no index of
    // children by sid names, leaves those indexes standing.
    const auto type = node->getNodeType();
    if (!childrenOnly && (type == DOMNode::TEXT_NODE || type == DOMNode::ELEMENT_NODE) && !node->getParentNode()) {
        // A node out of the tree (never in it, or its removal was counted): the marks of
        // the tree stand.
        t->changed_outside_marking(false);
        if (type == DOMNode::ELEMENT_NODE) t->element_released_out_of_tree(node);
    } else {
        t->changed();
        // An attribute's own children are its value's text: no index of children by sid
        // names them or is kept for them, and they name nothing themselves (the value's
        // change is counted where it is set, as a naming change where the attribute is a
        // sid or a declaration): names judged before stand judged.
        if (childrenOnly && type == DOMNode::ATTRIBUTE_NODE) t->attribute_text_released();
        else if (childrenOnly || !is_character_data(node)) t->elements_changed();
    }
    if (t->size() == 0 && !t->has_numbers() && !t->keeps_text_counts() && !t->keeps_layout_changes()) return;
    // A document released goes whole, and every node the table knows of is one of its own
    // and goes with it: in the tree or not, no node outlives its document's memory. Its
    // records are dropped together rather than looked up one node at a time.
    if (!childrenOnly && node->getNodeType() == DOMNode::DOCUMENT_NODE) {
        if (ending) t->forget_all_keeping_links(*ending);
        else t->forget_all();
        return;
    }
    const bool tableLinks = t->links_in_table();
    std::vector<const DOMNode *> stack;
    if (childrenOnly) {
        for (const DOMNode *c = node->getFirstChild(); c; c = c->getNextSibling()) stack.push_back(c);
    } else {
        stack.push_back(node);
    }
    while (!stack.empty()) {
        const DOMNode *n = stack.back();
        stack.pop_back();
        if (tableLinks && n->getNodeType() == DOMNode::ELEMENT_NODE)
            if (void *w = t->wrapper(n)) give_link_its_user_data(const_cast<DOMNode *>(n), w);
        t->forget(n);
        if (const DOMNamedNodeMap *attrs = n->getNodeType() == DOMNode::ELEMENT_NODE ? n->getAttributes() : nullptr)
            for (XMLSize_t k = 0; k < attrs->getLength(); ++k) stack.push_back(attrs->item(k));
        for (const DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling()) stack.push_back(c);
    }
}

} // namespace tb::xdom
