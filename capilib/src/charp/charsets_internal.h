// Character-set table look-ups shared inside the library.
#pragma once

#include <cstdint>

#include "tamberly/tb_export.h"

namespace tb::capi {

// The record of a character-set name (-1 when the table has none); a null name stands
// for "Western European (Windows)". Returns 0, or -1 (reported) when `record` is null.
int32_t cp_findCharSetOffset(const char *name, int32_t *record);
int32_t cp_findCharSetOffset(const TBWChar *name, int32_t *record);

} // namespace tb::capi
