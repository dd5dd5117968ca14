// The XFDL string dictionary (the fields of a form as items) and its iterator.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::dictionary {

inline constexpr const char16_t *kXfdlDictionaryClass = u"com.vexo.XFDLStringDictionary";
inline constexpr const char16_t *kXfdlIteratorClass = u"com.vexo.XFDLStringDictionaryIterator";

// A new iterator over the value-bearing items of `form`, holding a reference to
// `dictionary`; null after a record at `location`.
VQSObject new_xfdl_iterator(VQSObject dictionary, VQSObject form, int32_t location);

// Whether `key` can name an item: one or more characters of the XFDL identifier alphabet.
bool is_xfdl_identifier(const char *key);

} // namespace tb::dictionary
