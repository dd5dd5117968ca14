// Interim definitions of two lifecycle helpers that the navigation and reference methods
// call, so that the module links and works while the lifecycle source does not yet define
// them. They are weak: the lifecycle source's definitions take their place, and this file
// goes once those are in.
#include "Node.h"
#include "formnode/node.h"
#include "formmodel/src/support/owned.h"

#define NC_SOURCE u"DOMformNodePUtils"

namespace tb::nodecompat {
namespace {

constexpr int32_t kLocFindNearest = 3110;
constexpr int32_t kLocConvertDetached = 5984;

} // namespace

__attribute__((weak)) int32_t find_nearest_xfdl_namespace(VQSObject element, char16_t **uri) {
    if (!uri || !element) {
        NC_INVALID(kLocFindNearest);
        return -1;
    }
    *uri = nullptr;
    add_ref(element);
    formmodel::OwnedRef node(element);
    while (node) {
        int32_t inXfdl = -1;
        if (int32_t st = Node_IsInXFDLNamespace(node, &inXfdl); st != 0) {
            NC_CALL(kLocFindNearest, st);
            return st;
        }
        if (inXfdl == 0) {
            if (int32_t st = Node_GetNamespaceURIW(node, uri); st != 0) {
                NC_CALL(kLocFindNearest, st);
                return st;
            }
            return 0;
        }
        formmodel::OwnedRef parent;
        if (int32_t st = Node_GetParentNode(node, parent.out()); st != 0) {
            NC_CALL(kLocFindNearest, st);
            return st;
        }
        node = std::move(parent);
    }
    return 0;
}

__attribute__((weak)) int32_t convert_detached_node(VQSObject, const char16_t *, VQSObject *formNode) {
    if (formNode) *formNode = nullptr;
    NC_CALL(kLocConvertDetached, 0);
    return -1;
}

} // namespace tb::nodecompat
