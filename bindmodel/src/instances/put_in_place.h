// The last step of an instance's read from a pool, over any tree: the new content (already
// parsed and brought into the form's document) takes the place of the instance's content
// or of one element, or is appended to an element. The old nodes are taken out only as
// the new content goes in, and a failing insertion puts them back where they were, so a
// failure leaves the tree as it was.
//
// `Ops` gives the tree: a copyable `Node` (a null value is "none") and
//   int32_t children(Node parent, std::vector<Node> *out)   every child node, in order
//   int32_t next_sibling(Node node, Node *out)
//   int32_t remove(Node parent, Node child)
//   int32_t insert(Node parent, Node child, Node before, bool layOut)
//                               before none: appended; layOut: with white-space layout
// each answering 0 or a failure status.
#pragma once

#include <cstdint>
#include <vector>

namespace tb::bindmodel::inst {

enum class Place {
    kReplaceContent, // the whole content of `parent` gives way
    kReplaceElement, // `target`, a child of `parent`, gives way; the new node takes its position
    kAppend,         // appended as the last child of `parent`
};

template <class Ops>
int32_t put_in_place(Ops &ops, Place place, typename Ops::Node parent, typename Ops::Node target,
                     typename Ops::Node fresh) {
    using Node = typename Ops::Node;
    std::vector<Node> removed;
    Node before{};
    int32_t st = 0;
    if (place == Place::kReplaceElement) {
        st = ops.next_sibling(target, &before);
        if (st == 0) st = ops.remove(parent, target);
        if (st == 0) removed.push_back(target);
    } else if (place == Place::kReplaceContent) {
        std::vector<Node> children;
        st = ops.children(parent, &children);
        for (size_t i = 0; st == 0 && i < children.size(); ++i) {
            st = ops.remove(parent, children[i]);
            if (st == 0) removed.push_back(children[i]);
        }
    }
    if (st == 0) st = ops.insert(parent, fresh, before, true);
    if (st != 0) {
        // Back in their order, in front of what followed them.
        for (const Node &old : removed) ops.insert(parent, old, before, false);
    }
    return st;
}

} // namespace tb::bindmodel::inst
