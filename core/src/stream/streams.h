// The core's data stream classes: the input stream with an encoding, the memory input
// stream over a block of bytes given at construction, and the output stream. Only the
// construction data and the encoding are implemented; reading and writing report that
// they are not implemented, for classes that override them.
#pragma once

#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr const char16_t *kInputDataStreamClass = u"com.Tamberly.stream.InputDataStream";
inline constexpr const char16_t *kMemoryInputDataStreamClass = u"MemoryInputDataStream";
inline constexpr const char16_t *kOutputDataStreamClass = u"com.Tamberly.stream.OutputDataStream";
inline constexpr uint32_t kStreamVersion = 0x01000300u;

// Construction arguments (argument-map names).
inline constexpr const char16_t *kStreamArgEncoding = u"encoding";  // wide string, copied
inline constexpr const char16_t *kStreamArgBytesSize = u"bytesSize"; // 32-bit count
inline constexpr const char16_t *kStreamArgBytes = u"bytes";         // block, taken out of the map

// Each registers its class once per object system (the memory stream after the input
// stream).
TBStatus VQS_InputDataStream_RegisterClass();
TBStatus VQS_MemoryInputDataStream_RegisterClass();
TBStatus VQS_OutputDataStream_RegisterClass();

// The bytes a memory input stream keeps (null for none) and their count.
TBStatus memory_stream_bytes(VQSObject stream, const uint8_t **bytes, int32_t *count);

} // namespace tb::core
