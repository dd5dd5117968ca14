// Bytes through a data pool filter (a content encoding's coder) in memory: the text a
// filter reads into bytes, and bytes that a filter writes out as text.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::nodecompat {

// Reads the zero-terminated `text` through `filter`: the bytes in a new buffer `bytes`
// (freed with zt_free) of `count` bytes. On a failure nothing is left in `bytes`.
int32_t decode_through_filter(VQSObject filter, const char *text, uint8_t **bytes, int32_t *count);

// Writes `count` bytes through `filter`: the text in a new zero-terminated buffer `text`
// (freed with zt_free). On a failure nothing is left in `text`.
int32_t encode_through_filter(VQSObject filter, const uint8_t *bytes, int32_t count, char **text);

} // namespace tb::nodecompat
