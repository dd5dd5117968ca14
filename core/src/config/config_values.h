// The key-to-text tables of a configuration: its values and the source file of each key,
// each kept in a string dictionary of the dictionary manager.
//
// Keys are compared exactly (case and all), a walk visits the keys in the order they were
// first stored, and storing under a present key replaces its text in place (the key
// keeps its position). Texts are wide (UTF-16). Failures (out of memory, a dictionary
// lock that timed out) are registered as error records where they happen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tamberly/vqs_object.h"

namespace tb::core::config {

class ValueTable;

// A new, empty table, or null after a registered failure (also before the dictionary
// manager exists: tables are made once the start-up raised the system-initialised event).
ValueTable *values_create();
// Frees the table; null does nothing.
void values_destroy(ValueTable *table);

// The text under the key into *out: true when the key is present.
bool values_get(const ValueTable &table, std::u16string_view key, std::u16string *out);
// Stores the text under the key. 0, or 108 when it could not be stored (the table is
// unchanged).
int32_t values_set(ValueTable &table, std::u16string_view key, std::u16string_view value);
// Removes the key; an absent key does nothing.
void values_remove(ValueTable &table, std::u16string_view key);
// The string dictionary that holds the table (no reference of the caller's own).
VQSObject values_dictionary(const ValueTable &table);
// Calls visit for each key and its text in insertion order until it answers false.
// visit must not change the table.
void values_walk(const ValueTable &table,
                 const std::function<bool(std::u16string_view key, std::u16string_view value)> &visit);

} // namespace tb::core::config
