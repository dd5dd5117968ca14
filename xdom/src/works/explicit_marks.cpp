// Explicit transmit marks of single nodes: a caller includes, excludes or resets a node
// (and what is below it), or lets the work settle the elements around the nodes it marked.
// The explicit bit of the flags word tells these decisions from derived ones.
#define XDOM_SOURCE "xdom/works/explicit_marks"

#include <type_traits>
#include <vector>

#include "bridge/bridge.h"
#include "forms/form_helpers.h"
#include "nodes/node_table.h"
#include "support/report.h"
#include "support/tree_walk.h"
#include "works/filters.h"
#include "works/works.h"

using namespace xercesc;

namespace tb::xdom::works {
namespace {

constexpr int32_t kLocRecursiveMarkNodes = 221100;

enum Kind : int32_t { kInclude = 1, kExclude = 2, kReset = 3, kSettle = 4 };

constexpr uint32_t kBoth = XFDL_NO_TRANSMIT_FLAG | XFDL_EXPLICITLY_MARKED_FLAG;

// Whether white space among the children of `parent` is layout (Xerces_TakesLayout), which
// walks the parent's children and its ancestors. A data model's marking asks it for the
// parent of every node it marks, a run of the work each, in turn of an instance's node and
// of the binding's own element, while the tree stands still: the last few answers are kept
// with the document's count of changes of content (every change of a text, an attribute or
// the children counts there; the marks, flags, do not) and with the generation of the
// document's table, which the document's end ends.
bool takes_layout(const DOMNode *parent) {
    struct Memo {
        const DOMNode *parent = nullptr;
        const TableStamp *stamp = nullptr; // with the generation, names one table's service
        uint64_t generation = 0, changes = 0;
        bool takes = false;
    };
    constexpr size_t kKept = 4;
    thread_local Memo memos[kKept];
    static_assert(std::is_trivially_destructible_v<Memo>); // see platform/thread_record.h
    thread_local size_t next = 0;
    const NodeTable *table = parent ? NodeTable::of(parent, false) : nullptr;
    if (!table) return Xerces_TakesLayout(parent);
    const uint64_t generation = table->generation()->load(std::memory_order_acquire);
    const uint64_t changes = table->content_changes();
    for (const Memo &m : memos)
        if (m.parent == parent && m.stamp == table->stamp() && m.generation == generation && m.changes == changes)
            return m.takes;
    Memo &m = memos[next++ % kKept];
    m = {parent, table->stamp(), generation, changes, Xerces_TakesLayout(parent)};
    return m.takes;
}

// Layout white space beside an element, which goes or stays with it: never data, that is
// never in an element that holds text nor under xml:space="preserve", where only the
// element itself is left out. `layout` answers takes_layout of the node's parent (asked
// only of a text of white space beside another node).
template <typename Layout>
bool is_white_space_node(const DOMNode *n, const Layout &layout) {
    return n && Xerces_IsIgnorableWhitespaceNode(n) == 0 && layout();
}
bool is_white_space_node(const DOMNode *n) {
    return is_white_space_node(n, [n] { return takes_layout(n->getParentNode()); });
}

// The flags words of the nodes of one document, read and written through its node table,
// found once for the whole work: each node's own look-up (get_xfdl_flags) finds the table
// from the node's document first, and a change read the word again before writing it. A
// document without a table holds no words (every flags word is 0); its first word written
// makes one.
class Flags {
  public:
    explicit Flags(const DOMNode *any) : table_(NodeTable::of(any, false)) {}
    uint32_t get(const DOMNode *n) const { return table_ ? get_xfdl_flags_in(*table_, n) : 0; }
    // Writes `flags` where the node's flags are `was` (as get answered them).
    void write(DOMNode *n, uint32_t was, uint32_t flags) {
        if (was == flags) return;
        if (table_) {
            set_xfdl_flags_in(*table_, n, flags);
            return;
        }
        set_xfdl_flags(n, flags);
        table_ = NodeTable::of(n, false);
    }
    void write(DOMNode *n, uint32_t flags) { write(n, get(n), flags); }
    void set_bits(DOMNode *n, uint32_t bits) {
        const uint32_t f = get(n);
        write(n, f, f | bits);
    }
    void clear_bits(DOMNode *n, uint32_t bits) {
        const uint32_t f = get(n);
        write(n, f, f & ~bits);
    }

  private:
    NodeTable *table_;
};

// The mark of one node (its attributes and children are handled by the caller).
void mark_one(Flags &w, DOMNode *n, Kind kind) {
    const uint32_t f = w.get(n);
    switch (kind) {
    case kInclude: w.write(n, f, (f & ~XFDL_NO_TRANSMIT_FLAG) | XFDL_EXPLICITLY_MARKED_FLAG); break;
    case kExclude:
        // A node decided explicitly before keeps its decision.
        if (!(f & XFDL_EXPLICITLY_MARKED_FLAG)) w.write(n, f, f | kBoth);
        break;
    case kReset: w.write(n, f, f & ~kBoth); break;
    default: break;
    }
}

// The node and everything below it, in document order (a loop: no depth deepens the stack).
void mark_subtree(Flags &w, DOMNode *root, Kind kind, bool recursive) {
    for (DOMNode *n = root; n; n = next_in_subtree(n, root)) {
        // Without recursion only the node takes the kind; what is below it is excluded
        // unless it was included explicitly before.
        const Kind k = n == root || recursive ? kind : kExclude;
        mark_one(w, n, k);
        if (n->getNodeType() != DOMNode::ELEMENT_NODE) continue;
        if (DOMNamedNodeMap *attrs = n->getAttributes())
            for (XMLSize_t i = 0, count = attrs->getLength(); i < count; ++i) mark_one(w, attrs->item(i), k);
    }
}

// Settling: an element that is not explicitly marked is decided by the explicit decisions
// below it; a node that is explicitly marked, or no element, is not entered. The answer
// of a node is its flags (0 for a node that is neither explicitly marked nor an element:
// undecided).
bool enterable(const Flags &w, const DOMNode *n) {
    return n->getNodeType() == DOMNode::ELEMENT_NODE && !(w.get(n) & XFDL_EXPLICITLY_MARKED_FLAG);
}
uint32_t answer_of_leaf(const Flags &w, const DOMNode *n) {
    const uint32_t own = w.get(n);
    return own & XFDL_EXPLICITLY_MARKED_FLAG ? own : 0;
}

// An element being settled: where the walk through its children stands and what their
// answers said so far, and what is known of white space among its children.
struct Settling {
    DOMNode *n;
    DOMNode *next;
    DOMNode *last;
    size_t up; // the settling of n's parent in the stack, or npos where the settling began
    bool hasContent;
    bool undecided = false, included = false;
    int8_t layout = -1, preserved = -1; // white space among the children: layout, data (-1: not asked yet)

    Settling(const Flags &w, DOMNode *node, size_t parent)
        : n(node), next(node->getFirstChild()), last(node->getLastChild()), up(parent) {
        DOMNamedNodeMap *attrs = n->getAttributes();
        const XMLSize_t count = attrs ? attrs->getLength() : 0;
        hasContent = count > 0 || next;
        for (XMLSize_t i = 0; i < count; ++i) weigh(w.get(attrs->item(i)));
    }
    void weigh(uint32_t f) {
        if (!(f & XFDL_EXPLICITLY_MARKED_FLAG)) undecided = true;
        else if (!(f & XFDL_NO_TRANSMIT_FLAG)) included = true;
    }
};

// Settles the node and what is below it, children before their parent, with an explicit
// stack of the elements on the way down. Whether white space among an element's children
// is layout (takes_layout) is asked once of each element that has white space beside its
// children, and its xml:space inherited from the settling of its parent: the whole settling
// looks at each node a bounded number of times.
class Settler {
  public:
    explicit Settler(Flags &w) : w_(w) {}
    uint32_t settle(DOMNode *root) {
        if (!enterable(w_, root)) return answer_of_leaf(w_, root);
        stack_.emplace_back(w_, root, kNone);
        uint32_t answer = 0;
        while (!stack_.empty()) {
            const size_t at = stack_.size() - 1;
            if (DOMNode *c = stack_[at].next) {
                stack_[at].next = c->getNextSibling();
                if (enterable(w_, c)) stack_.emplace_back(w_, c, at);
                else weigh_child(at, c, answer_of_leaf(w_, c));
                continue;
            }
            answer = decide(at);
            const DOMNode *done = stack_[at].n;
            stack_.pop_back();
            if (!stack_.empty()) weigh_child(at - 1, done, answer);
        }
        return answer;
    }

  private:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    // Xerces_IsSpacePreserved(stack_[i].n): its own xml:space, else its parent's answer. Up
    // to the nearest settling that knows or says, then the answer is kept by all between.
    bool preserved(size_t i) {
        size_t j = i;
        bool p = false;
        for (;;) {
            const Settling &s = stack_[j];
            if (s.preserved >= 0) {
                p = s.preserved != 0;
                break;
            }
            if (const XmlSpace own = s.n->hasAttributes() ? Xerces_OwnXmlSpace(s.n) : XmlSpace::kUnset;
                own != XmlSpace::kUnset) {
                p = own == XmlSpace::kPreserve;
                break;
            }
            if (s.up == kNone) {
                p = Xerces_IsSpacePreserved(s.n->getParentNode());
                break;
            }
            j = s.up;
        }
        for (size_t k = i;; k = stack_[k].up) {
            stack_[k].preserved = p ? 1 : 0;
            if (k == j) break;
        }
        return p;
    }
    // Xerces_TakesLayout(stack_[i].n).
    bool takes_layout_at(size_t i) {
        Settling &s = stack_[i];
        if (s.layout < 0) s.layout = !Xerces_HoldsText(s.n) && !preserved(i) ? 1 : 0;
        return s.layout != 0;
    }
    // is_white_space_node of a child of stack_[i].n.
    bool white_space_child(size_t i, const DOMNode *c) {
        return is_white_space_node(c, [&] { return takes_layout_at(i); });
    }
    void weigh_child(size_t i, const DOMNode *c, uint32_t answer) {
        if (c == stack_[i].last && white_space_child(i, c) && !(answer & XFDL_EXPLICITLY_MARKED_FLAG)) return;
        stack_[i].weigh(answer);
    }
    // Decides the element once its children are settled; the answer is its flags.
    uint32_t decide(size_t i) {
        const Settling &s = stack_[i];
        DOMNode *n = s.n, *last = s.last;
        if (s.hasContent && !s.undecided && !s.included) {
            w_.set_bits(n, XFDL_NO_TRANSMIT_FLAG);
            DOMNode *before = n->getPreviousSibling();
            if (s.up != kNone ? white_space_child(s.up, before) : is_white_space_node(before))
                w_.set_bits(before, XFDL_NO_TRANSMIT_FLAG);
        } else {
            w_.clear_bits(n, XFDL_NO_TRANSMIT_FLAG);
        }
        if (white_space_child(i, last)) {
            bool earlierMarked = true;
            for (DOMNode *c = n->getFirstChild(); c != last; c = c->getNextSibling())
                if (white_space_child(i, c) && !(w_.get(c) & XFDL_NO_TRANSMIT_FLAG)) earlierMarked = false;
            if (earlierMarked) w_.set_bits(last, XFDL_NO_TRANSMIT_FLAG);
        }
        return w_.get(n);
    }

    Flags &w_;
    std::vector<Settling> stack_;
};

uint32_t settle(Flags &w, DOMNode *root) { return Settler(w).settle(root); }

// A settled node that is written takes its ancestors along, with the white space before
// each and before each closing tag.
void open_path(Flags &w, DOMNode *n) {
    for (; n && n->getNodeType() != DOMNode::DOCUMENT_NODE; n = n->getParentNode()) {
        w.clear_bits(n, XFDL_NO_TRANSMIT_FLAG);
        DOMNode *before = n->getPreviousSibling();
        if (is_white_space_node(before)) w.clear_bits(before, XFDL_NO_TRANSMIT_FLAG);
        DOMNode *parent = n->getParentNode();
        DOMNode *lastSibling = parent ? parent->getLastChild() : nullptr;
        if (is_white_space_node(lastSibling)) w.clear_bits(lastSibling, XFDL_NO_TRANSMIT_FLAG);
    }
}

} // namespace

void mark_explicitly(DOMNode *node, int32_t kind, bool recursive) {
    Flags w(node);
    switch (kind) {
    case kInclude:
    case kExclude: {
        mark_subtree(w, node, static_cast<Kind>(kind), recursive);
        DOMNode *before = node->getPreviousSibling();
        if (is_white_space_node(before)) {
            if (kind == kInclude)
                w.write(before, (w.get(before) & ~XFDL_NO_TRANSMIT_FLAG) | XFDL_EXPLICITLY_MARKED_FLAG);
            else
                w.set_bits(before, kBoth);
        }
        break;
    }
    case kReset: mark_subtree(w, node, kReset, recursive); break;
    case kSettle:
        if (!(settle(w, node) & XFDL_NO_TRANSMIT_FLAG)) open_path(w, node);
        break;
    default: break;
    }
}

TBStatus recursive_mark_nodes(const Call &call) {
    DOMNode *node = nullptr;
    int32_t kind = 0;
    bool recursive = true;
    TBStatus st = arg_node(call, 0, &node, kLocRecursiveMarkNodes);
    if (st == 0) st = arg_long(call, 1, &kind, kLocRecursiveMarkNodes);
    if (st == 0 && call.count >= 3) st = arg_boolean(call, 2, &recursive, kLocRecursiveMarkNodes);
    if (st != 0) return st;
    if (!node) {
        XDOM_INVALID(kLocRecursiveMarkNodes);
        return -1;
    }
    return guarded(kLocRecursiveMarkNodes, [&]() -> TBStatus {
        mark_explicitly(node, kind, recursive);
        return 0;
    });
}

} // namespace tb::xdom::works
