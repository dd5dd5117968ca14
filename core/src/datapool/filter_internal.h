// What the content-encoding filters of the data pools share inside the core: the base64
// decoder with an output limit, the gzip member codec, the block format and the
// classification of open modes.
#pragma once

#include <cstdint>

#include "datapool/datapool.h"

namespace tb::core {

// Decodes base64 text as B64DecodeFromPoolToPool does; more than `limit` bytes of output
// (limit -1: none) fail with 118. Records carry `location`.
int16_t b64_decode_pools(VQSObject source, int32_t length, VQSObject destination, int32_t *written, int64_t limit,
                         int32_t location);

// One gzip member of `length` bytes of the source (-1: to its end) appended to the
// destination at its position.
int16_t gzip_member_write(VQSObject source, int64_t length, VQSObject destination, int32_t location);
// Reads one gzip member (RFC 1952 header with its optional fields, raw deflate data,
// CRC-32 checked; the length field and anything after the member ignored) and writes
// the plain data; more than `limit` plain bytes fail with 118.
int16_t gzip_member_read(VQSObject source, int64_t length, VQSObject destination, int64_t limit, int32_t location);

// The block format: length bytes of the source into blocks, and blocks back (reading
// until at least `length` bytes of block format were consumed). `limit` as above.
int16_t blocks_write(VQSObject source, int64_t length, VQSObject destination, int32_t *written, int32_t location);
int16_t blocks_read(VQSObject source, int64_t length, VQSObject destination, int32_t *written, int64_t limit,
                    int32_t location);

// Open modes of the filters: writing for exactly "wt", "at", "wb", "ab".
bool mode_writes(const char *mode);
// "+" modes ("rt+", "wt+", "at+", "rb+", "wb+", "ab+").
bool mode_updates(const char *mode);
// The temporary pool's mode: "wb+" for the binary modes of `binary`, "wt+" otherwise.
const char *temp_mode(bool binary);
// Opens the temporary pool of a filter with its threshold; null on failure.
VQSObject open_filter_temp(const char *mode, const char *threshold, int32_t location);
// Closes a pool variable that may be empty; failures are registered at `location`.
void close_quietly(VQSObject *pool, int32_t location);

// The two-layer filters ("base64-gzip", "asc-gzip") open a compressing filter over an
// inner base64 pool that the caller never sees. Opens the `filter` pool over `layer` and
// hangs the layer on it under `key`; `listener`, a late delete listener of `priority`,
// deletes the layer after the outer pool. `quiet` makes a pool's cleanup write nothing.
// On failure both pools are deleted without writing and null comes back (registered at
// `location`).
VQSObject open_over_layer(const char *filter, VQSObject layer, const char *mode, const char16_t *key,
                          TBStatus (*listener)(VQSObject), int32_t priority, void (*quiet)(VQSObject),
                          int32_t location);
// The body of those late listeners: deletes the layer hung on `pool` under `key`; a
// failure of its close is registered at `location` and makes the outer close fail.
void delete_layer(VQSObject pool, const char16_t *key, int32_t location);

} // namespace tb::core
