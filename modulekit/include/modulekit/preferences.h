// The viewer's preference dialog: the field names that preference references may name,
// the configuration keys they stand for, and the values radio fields stand for. Shared by
// the compute engine (references to the preference form) and the form functions (reading a
// preference): a form reads no configuration key outside this map.
#pragma once

#include <string_view>

namespace tb::modulekit {

// The key a preference dialog field name stands for, and the value a radio field stands
// for (null for fields that are not radios). Names outside the map have no key (null).
const char16_t *preference_key_of(std::u16string_view field, const char16_t **radioValue);

// Whether `key` is one of the configuration keys of the map.
bool is_preference_key(std::u16string_view key);

} // namespace tb::modulekit
