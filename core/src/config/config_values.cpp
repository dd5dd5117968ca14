// The key-to-text tables of a configuration, kept in string dictionaries
// ("application/x-stringdictionary") made by the dictionary manager. The dictionaries
// keep keys in first-insertion order and replace a present key's item in place, which is
// the order the configuration writes new keys back in.
//
// Configurations are made after the start-up raised the system-initialised event (the
// manager exists from then on), so the manager is found in the global registry and
// everything is called through the generated C functions: the API library's singleton
// look-ups are bound only after the start-up returned.
#define TB_SOURCE "src/config/config_values"

#include "config/config_values.h"

#include <new>
#include <string>

#include "DictionaryManager.h"
#include "ObjectDictionary.h"
#include "StringDictionary.h"
#include "core_report.h"
#include "dictionary/dictionary.h"
#include "objects/object_system.h"
#include "tamberly/cp_string.h"
#include "tamberly/dictionary_functions.h"

namespace tb::core::config {

namespace {
// Failures are reported where the configuration reports its creation.
constexpr int32_t kLocValues = 1673;

// A wide copy owned by the dictionary functions' allocator, freed at the end of a scope.
struct Wide {
    char16_t *p = nullptr;
    Wide() = default;
    Wide(const Wide &) = delete;
    Wide &operator=(const Wide &) = delete;
    ~Wide() { cp_freeW(p); }
    std::u16string_view view() const { return p ? std::u16string_view(p) : std::u16string_view(); }
};

struct Ref {
    VQSObject o = nullptr;
    Ref() = default;
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    ~Ref() {
        if (o) VQS_VQSObject_ReleaseRef(o);
    }
};

// The dictionary functions take terminated keys.
std::u16string terminated(std::u16string_view s) { return std::u16string(s); }
} // namespace

class ValueTable {
  public:
    VQSObject dictionary = nullptr; // one reference
};

ValueTable *values_create() {
    Ref manager;
    manager.o = dictionary_manager();
    if (!manager.o) {
        TB_CORE_CALL(kLocValues, -1);
        return nullptr;
    }
    auto *t = new (std::nothrow) ValueTable;
    if (!t) {
        TB_CORE_NO_MEMORY(kLocValues);
        return nullptr;
    }
    int32_t st = ::DictionaryManager_CreateW(manager.o, kTypeStringDictionary, &t->dictionary);
    if (st != 0 || !t->dictionary) {
        TB_CORE_CALL(kLocValues, st ? st : -1);
        delete t;
        return nullptr;
    }
    return t;
}

void values_destroy(ValueTable *table) {
    if (!table) return;
    if (table->dictionary) VQS_VQSObject_ReleaseRef(table->dictionary);
    delete table;
}

bool values_get(const ValueTable &table, std::u16string_view key, std::u16string *out) try {
    // The item tells a present key (even with an empty text) from an absent one.
    Ref item;
    if (::ObjectDictionary_GetItemW(table.dictionary, terminated(key).c_str(), &item.o) != 0 || !item.o) return false;
    Wide text;
    if (!string_of_value(item.o, &text.p, kLocValues)) return false;
    if (out) out->assign(text.view());
    return true;
} catch (const std::bad_alloc &) {
    TB_CORE_NO_MEMORY(kLocValues);
    return false;
}

int32_t values_set(ValueTable &table, std::u16string_view key, std::u16string_view value) try {
    const std::u16string k(key), v(value);
    return ::StringDictionary_SetStringItemW(table.dictionary, k.c_str(), v.c_str()) == 0 ? 0 : 108;
} catch (const std::bad_alloc &) {
    return 108;
}

void values_remove(ValueTable &table, std::u16string_view key) try {
    ::ObjectDictionary_RemoveItemW(table.dictionary, terminated(key).c_str());
} catch (const std::bad_alloc &) {
    TB_CORE_NO_MEMORY(kLocValues);
}

VQSObject values_dictionary(const ValueTable &table) { return table.dictionary; }

void values_walk(const ValueTable &table,
                 const std::function<bool(std::u16string_view key, std::u16string_view value)> &visit) {
    Ref it;
    if (::StringDictionary_GetForwardStringIterator(table.dictionary, &it.o) != 0 || !it.o) return;
    for (;;) {
        Wide key, value;
        if (::StringDictionaryIterator_GetNextStringW(it.o, &key.p, &value.p) != 0 || !key.p) return;
        if (!visit(key.view(), value.view())) return;
    }
}

} // namespace tb::core::config
