// Copies of texts and lists for the callers of the security classes.
#define TB_SOURCE "src/security/common"

#include "security/common.h"

#include <cerrno>

#include "tamberly/cp_string.h"

namespace tb::core::security {

bool text_out(const Text &text, W **out, int32_t location) {
    *out = nullptr;
    if (!text) return true;
    W *copy = cp_strdupW(text->c_str());
    if (!copy) {
        TB_CORE_NO_MEMORY(location);
        return false;
    }
    *out = copy;
    return true;
}

bool list_out(const std::vector<std::u16string> &items, W ***out, int32_t *count, int32_t location) {
    *out = nullptr;
    *count = 0;
    if (items.empty()) return true;
    auto **array = static_cast<W **>(zt_malloc(static_cast<ptrdiff_t>(items.size() * sizeof(W *))));
    if (!array) {
        TB_CORE_NO_MEMORY(location);
        return false;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        array[i] = cp_strdupW(items[i].c_str());
        if (!array[i]) {
            free_list(array, static_cast<int32_t>(i));
            TB_CORE_NO_MEMORY(location);
            return false;
        }
    }
    *out = array;
    *count = static_cast<int32_t>(items.size());
    return true;
}

void free_list(W **list, int32_t count) {
    if (!list) return;
    for (int32_t i = 0; i < count; ++i) cp_freeW(list[i]);
    zt_free(list);
}

TBStatus call_failed(int32_t location, int32_t status) {
    TB_CORE_CALL(location, status);
    return status ? static_cast<TBStatus>(status) : -1;
}

} // namespace tb::core::security
