// The node table of a document: an open table of records by node address (linear probing,
// removal by shifting back), hung on the document as private user data and found again
// through a per-thread memory of the last document asked for.
#define XDOM_SOURCE "xdom/nodes/node_table"
#include "nodes/node_table.h"

#include <atomic>
#include <new>
#include <vector>

using namespace xercesc;

namespace tb::xdom {
namespace {

// The private user-data key of a document's table.
constexpr const char16_t *kTableKey = u"TamberlyNodeTable";

// Counts the tables made and freed in the process: a per-thread memory of a document's
// table holds only while no table was made or freed since it was taken (a freed
// document's address may come back as another document's).
std::atomic<uint64_t> g_tableEpoch{1};

struct Remembered {
    const DOMDocument *doc = nullptr;
    NodeTable *table = nullptr;
    uint64_t epoch = 0;
};
thread_local Remembered t_last;

// Frees a document's table when Xerces-C releases the document.
class TableOwner final : public DOMUserDataHandler {
  public:
    void handle(DOMOperationType operation, const XMLCh *, void *data, const DOMNode *, DOMNode *) override {
        if (operation != NODE_DELETED || !data) return;
        g_tableEpoch.fetch_add(1, std::memory_order_acq_rel);
        t_last = {};
        delete static_cast<NodeTable *>(data);
    }
};
TableOwner &table_owner() {
    static TableOwner owner;
    return owner;
}

const DOMDocument *document_of(const DOMNode *node) {
    if (!node) return nullptr;
    if (node->getNodeType() == DOMNode::DOCUMENT_NODE) return static_cast<const DOMDocument *>(node);
    return node->getOwnerDocument();
}

} // namespace

NodeTable *NodeTable::of_document(const DOMDocument *doc, bool create) {
    if (!doc) return nullptr;
    const uint64_t epoch = g_tableEpoch.load(std::memory_order_acquire);
    Remembered &last = t_last;
    if (last.doc == doc && last.epoch == epoch && (last.table || !create)) return last.table;
    auto *table = static_cast<NodeTable *>(doc->getUserData(kTableKey));
    if (!table && create) {
        auto made = std::make_unique<NodeTable>();
        const_cast<DOMDocument *>(doc)->setUserData(kTableKey, made.get(), &table_owner());
        table = made.release();
        g_tableEpoch.fetch_add(1, std::memory_order_acq_rel);
    }
    last = {doc, table, g_tableEpoch.load(std::memory_order_acquire)};
    return table;
}

NodeTable *NodeTable::of(const DOMNode *node, bool create) { return of_document(document_of(node), create); }

NodeTable::~NodeTable() = default;

void NodeTable::grow() {
    const size_t capacity = mask_ ? (mask_ + 1) * 2 : 64;
    std::unique_ptr<Slot[]> old = std::move(slots_);
    const size_t oldCapacity = mask_ ? mask_ + 1 : 0;
    slots_.reset(new Slot[capacity]());
    mask_ = capacity - 1;
    for (size_t k = 0; k < oldCapacity; ++k) {
        const Slot &s = old[k];
        if (!s.node) continue;
        size_t i = hash(s.node) & mask_;
        while (slots_[i].node) i = (i + 1) & mask_;
        slots_[i] = s;
    }
}

void NodeTable::set_word(const DOMNode *node, uint64_t word) {
    if (!node) return;
    if (word == 0) {
        forget(node);
        return;
    }
    // At most half full.
    if ((count_ + 1) * 2 > (mask_ ? mask_ + 1 : 0)) grow();
    size_t i = hash(node) & mask_;
    while (slots_[i].node && slots_[i].node != node) i = (i + 1) & mask_;
    if (!slots_[i].node) {
        slots_[i].node = node;
        ++count_;
    }
    slots_[i].word = word;
}

void NodeTable::forget(const DOMNode *node) {
    if (count_ == 0 || !node) return;
    size_t i = hash(node) & mask_;
    while (slots_[i].node != node) {
        if (!slots_[i].node) return;
        i = (i + 1) & mask_;
    }
    // Shift back the records after the hole that probed past it.
    for (size_t j = (i + 1) & mask_; slots_[j].node; j = (j + 1) & mask_) {
        const size_t home = hash(slots_[j].node) & mask_;
        // Record j may move into the hole at i when its home is not in (i, j].
        const bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!between) {
            slots_[i] = slots_[j];
            i = j;
        }
    }
    slots_[i] = Slot{nullptr, 0};
    --count_;
}

void note_document_change(const DOMNode *node) {
    if (NodeTable *t = NodeTable::of(node, false)) t->changed();
}

void forget_released(const DOMNode *node, bool childrenOnly) {
    NodeTable *t = node ? NodeTable::of(node, false) : nullptr;
    if (!t) return;
    // Releasing changes the document only when the node was part of it; a change is
    // counted anyway (the count only has to grow with every change).
    t->changed();
    if (t->size() == 0) return;
    std::vector<const DOMNode *> stack;
    if (childrenOnly) {
        for (const DOMNode *c = node->getFirstChild(); c; c = c->getNextSibling()) stack.push_back(c);
    } else {
        stack.push_back(node);
    }
    while (!stack.empty()) {
        const DOMNode *n = stack.back();
        stack.pop_back();
        t->forget(n);
        if (const DOMNamedNodeMap *attrs = n->getNodeType() == DOMNode::ELEMENT_NODE ? n->getAttributes() : nullptr)
            for (XMLSize_t k = 0; k < attrs->getLength(); ++k) stack.push_back(attrs->item(k));
        for (const DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling()) stack.push_back(c);
    }
}

} // namespace tb::xdom
