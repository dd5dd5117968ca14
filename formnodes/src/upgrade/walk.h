// Walking the child nodes of a DOM node through the node methods, with each child held
// for the length of the callback.
#pragma once

#include <cstdint>

#include "Element.h"
#include "Node.h"
#include "formmodel/owned.h"
#include "formnode/node.h"

namespace tb::nodecompat::upgrade {

inline constexpr uint16_t kElementNode = 1;

// Calls `f(child, type)` for each child of `parent` in document order until one answers
// non-zero, which is answered; a failing node method is recorded under `location`. The
// next sibling is taken before the callback runs, so `f` may rename the child.
template <class F> int32_t for_each_child(VQSObject parent, int32_t location, F f) {
    formmodel::OwnedRef child;
    int32_t st = Node_GetFirstChild(parent, child.out());
    while (st == 0 && child) {
        uint16_t type = 0;
        if ((st = Node_GetNodeType(child, &type)) != 0) break;
        formmodel::OwnedRef next;
        if ((st = Node_GetNextSibling(child, next.out())) != 0) break;
        if (int32_t r = f(child.get(), type); r != 0) return r;
        child = std::move(next);
    }
    if (st != 0) {
        ::tb::modulekit::report(u"src/nodecompat/upgrade/walk", __LINE__, TB_ERRKIND_CALL, st, location,
                             TB_MSG_CALL_FAILED);
        return st;
    }
    return 0;
}

// The same over the child elements only.
template <class F> int32_t for_each_child_element(VQSObject parent, int32_t location, F f) {
    return for_each_child(parent, location, [&](VQSObject child, uint16_t type) -> int32_t {
        return type == kElementNode ? f(child) : 0;
    });
}

// Calls `f(element)` for each element of the XFDL kind `kind` at or under `root`, in
// document order, until one answers non-zero, which is answered; nothing under an element
// of that kind is looked at. A failing kind query is recorded under `source` (the
// caller's unit) and `location`.
template <class F> int32_t for_each_of_kind(VQSObject root, uint32_t kind, const char16_t *source, int32_t location, F &&f) {
    uint32_t rootKind = 0;
    if (int32_t st = Element_GetXFDLType(root, &rootKind); st != 0) {
        VK_CALL(source, location, st);
        return st;
    }
    if (rootKind == kind) return f(root);
    return for_each_child_element(root, location,
                                  [&](VQSObject child) { return for_each_of_kind(child, kind, source, location, f); });
}

} // namespace tb::nodecompat::upgrade
