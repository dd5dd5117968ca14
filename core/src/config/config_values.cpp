// The in-memory key-to-text table of a configuration: an insertion-ordered list with an
// index by key.
#include "config/config_values.h"

#include <list>
#include <new>
#include <unordered_map>
#include <utility>

namespace tb::core::config {

class ValueTable {
  public:
    using Entry = std::pair<std::u16string, std::u16string>;
    std::list<Entry> entries;
    std::unordered_map<std::u16string_view, std::list<Entry>::iterator> index; // views into entries' keys
};

ValueTable *values_create() { return new (std::nothrow) ValueTable; }

void values_destroy(ValueTable *table) { delete table; }

bool values_get(const ValueTable &table, std::u16string_view key, std::u16string *out) {
    auto it = table.index.find(key);
    if (it == table.index.end()) return false;
    if (out) *out = it->second->second;
    return true;
}

int32_t values_set(ValueTable &table, std::u16string_view key, std::u16string_view value) try {
    auto it = table.index.find(key);
    if (it != table.index.end()) {
        it->second->second.assign(value);
        return 0;
    }
    table.entries.emplace_back(std::u16string(key), std::u16string(value));
    auto last = std::prev(table.entries.end());
    try {
        table.index.emplace(std::u16string_view(last->first), last);
    } catch (const std::bad_alloc &) {
        table.entries.pop_back();
        throw;
    }
    return 0;
} catch (const std::bad_alloc &) {
    return 108;
}

void values_remove(ValueTable &table, std::u16string_view key) {
    auto it = table.index.find(key);
    if (it == table.index.end()) return;
    auto entry = it->second;
    table.index.erase(it);
    table.entries.erase(entry);
}

void values_walk(const ValueTable &table,
                 const std::function<bool(std::u16string_view key, std::u16string_view value)> &visit) {
    for (const auto &e : table.entries)
        if (!visit(e.first, e.second)) break;
}

} // namespace tb::core::config
