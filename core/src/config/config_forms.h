// Preference forms: the values of a configuration written into the fields and global
// options of a form, and read back, each way through a map dictionary (read from a pool)
// that renames keys between configuration names and form names.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "tamberly/vqs_object.h"

namespace tb::core::config {

class ValueTable;

// Maps the values in the "input" direction and sets each mapped value as a literal of the
// form: a key with "[" names an option argument of the form's global item
// ("global.global.<key>"); any other key the value of the item of that name, when the
// form has one. Keys with "__" are left out. 0, or the failing status (registered at loc).
int32_t populate_form(const ValueTable &values, VQSObject form, VQSObject mapPool, int32_t loc);

// Collects the form's values (every page's items by identifier, or by type without one:
// the value option's literal; the global items' options and their named arguments as
// "<option>" and "<option>[<argument>]"), maps them in the "output" direction and hands
// each mapped key without "__" to set. 0, or the failing status (registered at loc; a
// status of set is returned as it is).
int32_t collect_form(VQSObject form, VQSObject mapPool, int32_t loc,
                     const std::function<int32_t(const char16_t *key, const char16_t *value)> &set);

} // namespace tb::core::config
