// The core's deflate streams: zlib's stream functions offered to modules through the
// procedure table, on zlib.h's own stream record. Results are zlib's (Z_OK, Z_STREAM_END,
// Z_STREAM_ERROR, ...). zlib builds and keeps its constant tables itself, so the two
// table functions have nothing to do.
#pragma once

#include <cstdint>
#include <zlib.h>

namespace tb::core {

int32_t VQSGZInflateInit(z_stream *stream);
int32_t VQSGZInflate(z_stream *stream, int32_t flush);
int32_t VQSGZInflateEnd(z_stream *stream);
int32_t VQSGZInflateReset(z_stream *stream);
// All six of zlib's parameters: level, method (Z_DEFLATED), window bits (8..15 zlib
// wrapper, -8..-15 raw deflate, +16 gzip wrapper), memory level and strategy.
int32_t VQSGZDeflateInit2(z_stream *stream, int32_t level, int32_t method, int32_t windowBits,
                          int32_t memLevel, int32_t strategy);
int32_t VQSGZDeflate(z_stream *stream, int32_t flush);
int32_t VQSGZDeflateEnd(z_stream *stream);
int32_t VQSGZDeflateReset(z_stream *stream);
// 0: the tables are zlib's and always ready.
int32_t VQSGZ_build_tables();
void VQSGZ_free_tables();

} // namespace tb::core
