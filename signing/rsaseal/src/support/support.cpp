#include "support/support.h"

#include "SecurityEngine.h"
#include "StringDictionary.h"

namespace tb::rsaseal {

TBWChar *dup_wide(const std::u16string &s) { return cp_strdupW(reinterpret_cast<const TBWChar *>(s.c_str())); }

bool list_out(const std::vector<std::u16string> &items, TBWChar ***out, int32_t *count) {
    *out = nullptr;
    *count = 0;
    if (items.empty()) return true;
    auto **list = reinterpret_cast<TBWChar **>(cp_malloc(static_cast<int32_t>(sizeof(TBWChar *) * items.size())));
    if (!list) return false;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!(list[i] = dup_wide(items[i]))) {
            for (size_t j = 0; j < i; ++j) cp_freeW(list[j]);
            cp_freeW(list);
            return false;
        }
    }
    *out = list;
    *count = static_cast<int32_t>(items.size());
    return true;
}

int32_t call_failed(const char16_t *src, int32_t location, int32_t status) {
    VK_CALL(src, location, status);
    return status != 0 ? status : -1;
}

std::u16string init_item(VQSObject engine, const char16_t *key) {
    Ref data;
    if (SecurityEngine_GetInitData(engine, data.out()) != 0 || !data) return {};
    WText value;
    if (StringDictionary_GetStringItemW(data.get(), key, value.out()) != 0) return {};
    return value.str();
}

} // namespace tb::rsaseal
