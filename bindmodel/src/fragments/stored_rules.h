// The reading rules of a stored fragment document, over any tree of nodes: among the
// element children of the document element, the first in the fragment namespace with the
// local name "storageid" and the first with the local name "content", in any order, with
// anything else around them. The module applies them to DOM objects; they are written
// once so that any tree (the fuzzing program's parsed documents) reads the same way.
#pragma once

#include <cstdint>

namespace tb::bindmodel::fragments {

// `Tree` gives, each answering 0 or a failing status:
//   first_element(Node parent, Node *child)   the first element child (null: none)
//   next_element(Node node, Node *sibling)    the next element sibling (null: none)
//   kind_of(Node node, int *kind)             1 "storageid", 2 "content" in the
//                                             fragment namespace, 0 anything else
//   drop(Node)                                gives back a node passed over (the nodes
//                                             the first two hand out are the caller's)
// On success *id and *content are the nodes found (either may be missing: the caller
// decides); on a failure both are given back and null.
template <class Tree, class Node>
int32_t pick_stored_parts(Tree &tree, Node root, Node *id, Node *content) {
    *id = Node{};
    *content = Node{};
    Node child{};
    int32_t st = tree.first_element(root, &child);
    while (st == 0 && child && !(*id && *content)) {
        int kind = 0;
        st = tree.kind_of(child, &kind);
        bool kept = false;
        if (st == 0 && kind == 1 && !*id) {
            *id = child;
            kept = true;
        } else if (st == 0 && kind == 2 && !*content) {
            *content = child;
            kept = true;
        }
        Node next{};
        if (st == 0) st = tree.next_element(child, &next);
        if (!kept) tree.drop(child);
        child = next;
    }
    if (child && child != *id && child != *content) tree.drop(child);
    if (st != 0) {
        if (*id) tree.drop(*id);
        if (*content) tree.drop(*content);
        *id = Node{};
        *content = Node{};
    }
    return st;
}

} // namespace tb::bindmodel::fragments
