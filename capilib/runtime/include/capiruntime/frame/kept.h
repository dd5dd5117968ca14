// Kept converted strings: a getter whose implementation takes the other string kind hands
// its caller a converted copy that the object keeps (the caller never frees it), as named
// data of the object, one entry per method and caller kind ("<Method>_returnPtrA" holds a
// narrow copy for narrow callers, "…W" a wide one). While the text is unchanged the caller
// gets the very pointer it got before. Each object's entries are read, compared and
// replaced under one lock of that object; a new copy is stored before the old one is
// freed, so a failed store leaves the old entry as it was; the copies die with the object.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::frame {

// Hands the caller (`*out`) the copy kept on `object` under `key` when it holds the text
// of `fresh` (a null copy counts as empty), else keeps `fresh` in its place and hands it
// over. Takes `fresh` over in every case (freed unless kept). 0, or the failing status of
// the data store or of the delete listener's registration; then `*out` is left as it was
// and the entry unchanged.
int32_t keep_converted(VQSObject object, const char16_t *key, char *fresh, char **out);
int32_t keep_converted(VQSObject object, const char16_t *key, char16_t *fresh, char16_t **out);

// Frees every copy kept on the object and forgets its entries: the object's delete
// listener.
int16_t release_kept_strings(VQSObject object);

// How many objects hold kept copies (tests).
int32_t kept_string_objects();

} // namespace tb::frame
