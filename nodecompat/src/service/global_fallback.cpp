// The form-level record of a root node for builds whose form-node lifecycle does not
// define its own (a weak definition: the lifecycle's replaces it). The record holds a
// counted reference to the form's document, so that the document lives as long as its
// root node.
#include <cstdlib>

#include "Node.h"
#include "formnode/node.h"
#include "tamberly/legacy_objects.h"

#define NC_SOURCE u"DOMformNodeP"

namespace tb::nodecompat {

__attribute__((weak)) int32_t get_global(VQSObject root, FormGlobal **record) {
    constexpr int32_t loc = 6010;
    *record = nullptr;
    void *kept = nullptr;
    if (VQSObject_GetDataW(root, kGlobalRecordName, &kept) == 0 && kept) {
        *record = static_cast<FormGlobal *>(kept);
        return 0;
    }
    VQSObject element = nullptr;
    if (int32_t st = element_of(root, &element, loc, 114444); st != 0) return st;
    VQSObject document = nullptr;
    if (int32_t st = Node_GetOwnerDocument(element, &document); st != 0 || !document) {
        NC_CALL(loc, st);
        return -1;
    }
    auto *fresh = static_cast<FormGlobal *>(std::calloc(1, sizeof(FormGlobal)));
    if (!fresh) {
        release(document);
        NC_NO_MEMORY(loc);
        return -1;
    }
    fresh->document = document;
    if (int32_t st = VQSObject_SetDataW(root, kGlobalRecordName, fresh); st != 0) {
        release(document);
        std::free(fresh);
        NC_CALL(loc, st);
        return st;
    }
    *record = fresh;
    return 0;
}

} // namespace tb::nodecompat
