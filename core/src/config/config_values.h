// The key-to-text tables of a configuration: its values and the source file of each key.
//
// One small interface, so that the tables can be backed by any string dictionary: keys
// are compared exactly (case and all), a walk visits the keys in the order they were
// first stored, and storing under a present key replaces its text in place (the key
// keeps its position). Texts are wide (UTF-16). Failures are out of memory only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tb::core::config {

class ValueTable;

// A new, empty table, or null without memory.
ValueTable *values_create();
// Frees the table; null does nothing.
void values_destroy(ValueTable *table);

// The text under the key into *out: true when the key is present.
bool values_get(const ValueTable &table, std::u16string_view key, std::u16string *out);
// Stores the text under the key. 0, or 108 without memory (the table is unchanged).
int32_t values_set(ValueTable &table, std::u16string_view key, std::u16string_view value);
// Removes the key; an absent key does nothing.
void values_remove(ValueTable &table, std::u16string_view key);
// Calls visit for each key and its text in insertion order until it answers false.
// visit must not change the table.
void values_walk(const ValueTable &table,
                 const std::function<bool(std::u16string_view key, std::u16string_view value)> &visit);

} // namespace tb::core::config
