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

} // namespace tb::core
