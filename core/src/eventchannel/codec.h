// The byte format of event records (format version 100), written and read through memory
// data pools, and the release of a record.
//
//   total length u32 (counts itself) | version u16 | type u16 | configFile s |
//   sender window u16 | senderId s | requestKey i32 | target window u16 | extraText s |
//   the fields of the type in order
//
// Integers little-endian; a text is its bytes and one zero byte (an absent text one zero
// byte); data bytes follow their length only when it is above 0. No padding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tamberly/zec_event.h"

namespace tb::core::zec {

// The largest record the channel carries: the receiver refuses longer ones unread, so a
// sender fails before it connects.
inline constexpr int32_t kMaxRecordBytes = 16 * 1024 * 1024;
// Length of the fixed part that every record starts with (length, version, type).
inline constexpr int32_t kRecordHeadBytes = 8;

// Serialises the record into a new buffer (zt_free). The window fields are written as 0.
// In ZEC_DATA and ZEC_BLOCK absent data makes dataLength 0 in the record; in ZEC_DATA a
// non-zero freeData releases the data once written. A failure registers 118 (kind 32)
// at `location` and answers -1.
int16_t encode(ZECEventRecord *record, void **bytes, int32_t *length, int32_t location);

enum class Decoded { Ok, NewerVersion, Malformed, NoMemory };

// Reads one record from size bytes (a record whose length field announces more than
// size bytes, or fewer than the fixed part, is malformed). Registers no error: the
// caller knows who should hear of a refusal. On Ok *record is a new record.
Decoded decode(const void *bytes, size_t size, ZECEventRecord **record);

// A new zero-filled record, or null.
ZECEventRecord *new_record();
// Frees the header's texts, the texts and data of the record's type, and the record.
void free_record(ZECEventRecord *record);

} // namespace tb::core::zec
