// Where message texts come from until the localization manager exists: a message source
// installed by the start-up (or by a test). LocalizationManager_GetStringW asks it.
#pragma once

#include <cstdint>

#include "tamberly/tb_export.h"

namespace tb::capi {

// Stores the text of a message as a new wide string of the library's heap (freed with
// cp_freeW) in *text, or NULL when the bundle has none; returns 0, or a nonzero status
// when the lookup fails. `locale` is NULL for the default locale.
using MessageSource = int32_t (*)(const TBWChar *locale, int32_t messageId, TBWChar **text);

// Installs the message source; NULL removes it (lookups then fail).
void set_message_source(MessageSource source);

} // namespace tb::capi
