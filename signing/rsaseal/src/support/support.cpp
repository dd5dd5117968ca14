/*
 * Reads one item of an engine's init data; a failed lookup or missing dictionary gives an empty
 * string, like an absent item.
 */
#include "support/support.h"

#include "SecurityEngine.h"
#include "StringDictionary.h"

namespace tb::rsaseal {

std::u16string init_item(VQSObject engine, const char16_t *key) {
    Ref data;
    if (SecurityEngine_GetInitData(engine, data.out()) != 0 || !data) return {};
    WText value;
    if (StringDictionary_GetStringItemW(data.get(), key, value.out()) != 0) return {};
    return value.str();
}

} // namespace tb::rsaseal
