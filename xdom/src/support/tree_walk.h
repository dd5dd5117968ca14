// Walking a Xerces-C subtree in document order by parent and sibling links: a loop that
// no depth of the tree deepens, with no memory of its own.
#pragma once

#include <xercesc/dom/DOMNode.hpp>

#include "support/node_links.h"

namespace tb::xdom {

// The node after `node` in document order inside the subtree of `root` (`root` itself
// comes first), or none after the last. With `enter` false the walk passes over the
// node's children. The caller may change the node's attributes and flags, not the shape
// of the tree around it.
template <class N> N *next_in_subtree(N *node, const xercesc::DOMNode *root, bool enter = true) {
    if (enter)
        if (N *child = node->getFirstChild()) return child;
    for (N *n = node; n && n != root; n = links::parent(n))
        if (N *sibling = n->getNextSibling()) return sibling;
    return nullptr;
}

} // namespace tb::xdom
