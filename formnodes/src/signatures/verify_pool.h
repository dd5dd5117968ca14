// The verify pool (com.vexo.ui.VerifyPool): a write-only data pool that hands the bytes
// written into it to a signature's verifier (Signature VerifyNext) in blocks of at most one
// buffer of 1 MiB plus one write, so that the signed bytes of a large form are never held
// whole. Created by name with the argument map {"signature", "state"} (objects); DPClose
// hands on the last buffered bytes and deletes the pool.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::nodecompat::digisign {

inline constexpr const char16_t *kVerifyPoolClass = u"com.vexo.ui.VerifyPool";
inline constexpr uint32_t kVerifyPoolVersion = 0x01000300u;
// Bytes buffered before they are handed on: a write that would fill the buffer goes to
// the verifier at once, after the bytes already buffered.
inline constexpr int32_t kVerifyPoolBufferSize = 0x100000;
// Chunks of a copy from another pool.
inline constexpr int32_t kVerifyPoolCopyChunk = 32700;

// Registers the class once; later calls answer 0 at once. Failures: location 6677, 118.
int32_t register_verify_pool_class();

// A new verify pool over `signature` and its verification state `state` (each gets a
// reference of the pool's own); null when it cannot be made (recorded).
VQSObject new_verify_pool(VQSObject signature, VQSObject state, int32_t location);

} // namespace tb::nodecompat::digisign
