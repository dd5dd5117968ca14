// Explicit transmit marks of single nodes: a caller includes, excludes or resets a node
// (and what is below it), or lets the work settle the elements around the nodes it marked.
// The explicit bit of the flags word tells these decisions from derived ones.
#define XDOM_SOURCE "xdom/works/explicit_marks"

#include <vector>

#include "bridge/bridge.h"
#include "forms/form_helpers.h"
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

// Layout white space beside an element, which goes or stays with it: never data, that is
// never in an element that holds text nor under xml:space="preserve", where only the
// element itself is left out.
bool is_white_space_node(const DOMNode *n) {
    return n && Xerces_IsIgnorableWhitespaceNode(n) == 0 && Xerces_TakesLayout(n->getParentNode());
}

void write_flags(DOMNode *n, uint32_t flags) {
    if (get_xfdl_flags(n) != flags) set_xfdl_flags(n, flags);
}
void set_bits(DOMNode *n, uint32_t bits) { write_flags(n, get_xfdl_flags(n) | bits); }
void clear_bits(DOMNode *n, uint32_t bits) { write_flags(n, get_xfdl_flags(n) & ~bits); }

// The mark of one node (its attributes and children are handled by the caller).
void mark_one(DOMNode *n, Kind kind) {
    const uint32_t f = get_xfdl_flags(n);
    switch (kind) {
    case kInclude: write_flags(n, (f & ~XFDL_NO_TRANSMIT_FLAG) | XFDL_EXPLICITLY_MARKED_FLAG); break;
    case kExclude:
        // A node decided explicitly before keeps its decision.
        if (!(f & XFDL_EXPLICITLY_MARKED_FLAG)) write_flags(n, f | kBoth);
        break;
    case kReset: write_flags(n, f & ~kBoth); break;
    default: break;
    }
}

// The node and everything below it, in document order (a loop: no depth deepens the stack).
void mark_subtree(DOMNode *root, Kind kind, bool recursive) {
    for (DOMNode *n = root; n; n = next_in_subtree(n, root)) {
        // Without recursion only the node takes the kind; what is below it is excluded
        // unless it was included explicitly before.
        const Kind k = n == root || recursive ? kind : kExclude;
        mark_one(n, k);
        if (DOMNamedNodeMap *attrs = n->getAttributes())
            for (XMLSize_t i = 0; i < attrs->getLength(); ++i) mark_one(attrs->item(i), k);
    }
}

// Settling: an element that is not explicitly marked is decided by the explicit decisions
// below it; a node that is explicitly marked, or no element, is not entered. The answer
// of a node is its flags (0 for a node that is neither explicitly marked nor an element:
// undecided).
bool enterable(const DOMNode *n) {
    return n->getNodeType() == DOMNode::ELEMENT_NODE && !(get_xfdl_flags(n) & XFDL_EXPLICITLY_MARKED_FLAG);
}
uint32_t answer_of_leaf(const DOMNode *n) {
    const uint32_t own = get_xfdl_flags(n);
    return own & XFDL_EXPLICITLY_MARKED_FLAG ? own : 0;
}

// An element being settled: where the walk through its children stands and what their
// answers said so far.
struct Settling {
    DOMNode *n;
    DOMNode *next;
    DOMNode *last;
    bool hasContent;
    bool undecided = false, included = false;

    explicit Settling(DOMNode *node) : n(node), next(node->getFirstChild()), last(node->getLastChild()) {
        DOMNamedNodeMap *attrs = n->getAttributes();
        hasContent = (attrs && attrs->getLength() > 0) || n->hasChildNodes();
        for (XMLSize_t i = 0; attrs && i < attrs->getLength(); ++i) weigh(get_xfdl_flags(attrs->item(i)));
    }
    void weigh(uint32_t f) {
        if (!(f & XFDL_EXPLICITLY_MARKED_FLAG)) undecided = true;
        else if (!(f & XFDL_NO_TRANSMIT_FLAG)) included = true;
    }
    void weigh_child(const DOMNode *c, uint32_t answer) {
        if (c == last && is_white_space_node(c) && !(answer & XFDL_EXPLICITLY_MARKED_FLAG)) return;
        weigh(answer);
    }
    // Decides the element once its children are settled; the answer is its flags.
    uint32_t decide() const {
        if (hasContent && !undecided && !included) {
            set_bits(n, XFDL_NO_TRANSMIT_FLAG);
            DOMNode *before = n->getPreviousSibling();
            if (is_white_space_node(before)) set_bits(before, XFDL_NO_TRANSMIT_FLAG);
        } else {
            clear_bits(n, XFDL_NO_TRANSMIT_FLAG);
        }
        if (is_white_space_node(last)) {
            bool earlierMarked = true;
            for (DOMNode *c = n->getFirstChild(); c != last; c = c->getNextSibling())
                if (is_white_space_node(c) && !(get_xfdl_flags(c) & XFDL_NO_TRANSMIT_FLAG)) earlierMarked = false;
            if (earlierMarked) set_bits(last, XFDL_NO_TRANSMIT_FLAG);
        }
        return get_xfdl_flags(n);
    }
};

// Settles the node and what is below it, children before their parent, with an explicit
// stack of the elements on the way down.
uint32_t settle(DOMNode *root) {
    if (!enterable(root)) return answer_of_leaf(root);
    std::vector<Settling> stack;
    stack.emplace_back(root);
    uint32_t answer = 0;
    while (!stack.empty()) {
        Settling &top = stack.back();
        if (DOMNode *c = top.next) {
            top.next = c->getNextSibling();
            if (enterable(c)) stack.emplace_back(c);
            else top.weigh_child(c, answer_of_leaf(c));
            continue;
        }
        answer = top.decide();
        const DOMNode *done = top.n;
        stack.pop_back();
        if (!stack.empty()) stack.back().weigh_child(done, answer);
    }
    return answer;
}

// A settled node that is written takes its ancestors along, with the white space before
// each and before each closing tag.
void open_path(DOMNode *n) {
    for (; n && n->getNodeType() != DOMNode::DOCUMENT_NODE; n = n->getParentNode()) {
        clear_bits(n, XFDL_NO_TRANSMIT_FLAG);
        DOMNode *before = n->getPreviousSibling();
        if (is_white_space_node(before)) clear_bits(before, XFDL_NO_TRANSMIT_FLAG);
        DOMNode *parent = n->getParentNode();
        DOMNode *lastSibling = parent ? parent->getLastChild() : nullptr;
        if (is_white_space_node(lastSibling)) clear_bits(lastSibling, XFDL_NO_TRANSMIT_FLAG);
    }
}

} // namespace

void mark_explicitly(DOMNode *node, int32_t kind, bool recursive) {
    switch (kind) {
    case kInclude:
    case kExclude: {
        mark_subtree(node, static_cast<Kind>(kind), recursive);
        DOMNode *before = node->getPreviousSibling();
        if (is_white_space_node(before)) {
            if (kind == kInclude)
                write_flags(before, (get_xfdl_flags(before) & ~XFDL_NO_TRANSMIT_FLAG) | XFDL_EXPLICITLY_MARKED_FLAG);
            else
                set_bits(before, kBoth);
        }
        break;
    }
    case kReset: mark_subtree(node, kReset, recursive); break;
    case kSettle:
        if (!(settle(node) & XFDL_NO_TRANSMIT_FLAG)) open_path(node);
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
