// Explicit transmit marks of single nodes: a caller includes, excludes or resets a node
// (and what is below it), or lets the work settle the elements around the nodes it marked.
// The explicit bit of the flags word tells these decisions from derived ones.
#define XDOM_SOURCE "xdom/works/explicit_marks"

#include "bridge/bridge.h"
#include "forms/form_helpers.h"
#include "support/report.h"
#include "works/filters.h"
#include "works/works.h"

using namespace xercesc;

namespace tb::xdom::works {
namespace {

constexpr int32_t kLocRecursiveMarkNodes = 221100;

enum Kind : int32_t { kInclude = 1, kExclude = 2, kReset = 3, kSettle = 4 };

constexpr uint32_t kBoth = XFDL_NO_TRANSMIT_FLAG | XFDL_EXPLICITLY_MARKED_FLAG;

bool is_white_space_node(const DOMNode *n) { return n && Xerces_IsIgnorableWhitespaceNode(n) == 0; }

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

void mark_subtree(DOMNode *n, Kind kind, bool recursive) {
    mark_one(n, kind);
    if (DOMNamedNodeMap *attrs = n->getAttributes())
        for (XMLSize_t i = 0; i < attrs->getLength(); ++i) mark_one(attrs->item(i), kind);
    // Without recursion only the node takes the kind; what is below it is excluded unless
    // it was included explicitly before.
    for (DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling())
        mark_subtree(c, recursive ? kind : kExclude, recursive);
}

// Settles an element from the explicit decisions below it; the answer is its flags (0 for
// a node that is neither explicitly marked nor an element: undecided).
uint32_t settle(DOMNode *n) {
    const uint32_t own = get_xfdl_flags(n);
    if (own & XFDL_EXPLICITLY_MARKED_FLAG) return own;
    if (n->getNodeType() != DOMNode::ELEMENT_NODE) return 0;
    bool undecided = false, included = false;
    auto weigh = [&](uint32_t f) {
        if (!(f & XFDL_EXPLICITLY_MARKED_FLAG)) undecided = true;
        else if (!(f & XFDL_NO_TRANSMIT_FLAG)) included = true;
    };
    DOMNamedNodeMap *attrs = n->getAttributes();
    const bool hasContent = (attrs && attrs->getLength() > 0) || n->hasChildNodes();
    for (XMLSize_t i = 0; attrs && i < attrs->getLength(); ++i) weigh(get_xfdl_flags(attrs->item(i)));
    DOMNode *last = n->getLastChild();
    for (DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling()) {
        const uint32_t answer = settle(c);
        if (c == last && is_white_space_node(c) && !(answer & XFDL_EXPLICITLY_MARKED_FLAG)) continue;
        weigh(answer);
    }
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
