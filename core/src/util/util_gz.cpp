// The core's deflate streams over zlib (see util_gz.h).
#include "util/util_gz.h"

namespace tb::core {

int32_t VQSGZInflateInit(z_stream *stream) { return inflateInit(stream); }

int32_t VQSGZInflate(z_stream *stream, int32_t flush) { return inflate(stream, flush); }

int32_t VQSGZInflateEnd(z_stream *stream) { return inflateEnd(stream); }

int32_t VQSGZInflateReset(z_stream *stream) { return inflateReset(stream); }

int32_t VQSGZDeflateInit2(z_stream *stream, int32_t level, int32_t method, int32_t windowBits,
                          int32_t memLevel, int32_t strategy) {
    return deflateInit2(stream, level, method, windowBits, memLevel, strategy);
}

int32_t VQSGZDeflate(z_stream *stream, int32_t flush) { return deflate(stream, flush); }

int32_t VQSGZDeflateEnd(z_stream *stream) { return deflateEnd(stream); }

int32_t VQSGZDeflateReset(z_stream *stream) { return deflateReset(stream); }

int32_t VQSGZ_build_tables() { return 0; }

void VQSGZ_free_tables() {}

} // namespace tb::core
