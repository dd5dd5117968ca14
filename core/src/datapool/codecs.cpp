// The compressed formats of the data pools, over zlib: one gzip member (RFC 1952) for
// "gzip2" and "base64-gzip", and the block format of DPCompress / DPDecompress for
// "gzip" and "asc-gzip".
#define TB_SOURCE "src/datapool/codecs"

#include <zlib.h>
#include <cerrno>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core_report.h"
#include "datapool/datapool.h"
#include "datapool/filter_internal.h"
#include "tamberly/tb_messages.h"

namespace tb::core {

namespace {

constexpr int32_t kLocCompress = 105033;
constexpr int32_t kLocDecompress = 105036;
// The compressors move data through buffers of this size.
constexpr int32_t kGzipBuffer = 65000;
// Inflated data leaves the reader in pieces of this size (fewer, larger writes).
constexpr int32_t kInflateBuffer = 256 * 1024;
// Plain bytes per block of the block format.
constexpr int32_t kBlockPlain = 60000;
// Deflate settings of the gzip member: level 6, a 32 KB window without zlib's own
// header (raw deflate), memory level 8.
constexpr int kLevel = 6;
constexpr int kRawWindowBits = -15;
constexpr int kMemLevel = 8;
// The member header the writer puts out: no flags, no time, OS byte 0x0B.
constexpr unsigned char kHeader[10] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0b};

// Bits of the fourth header byte. Four of them announce optional fields, which the reader must
// pass over to find the compressed data.
enum : unsigned char { kFText = 1, kFHcrc = 2, kFExtra = 4, kFName = 8, kFComment = 16, kFReserved = 0xe0 };

int16_t failed(int32_t location, int32_t cause = 0) {
    TB_CORE_CALL(location, cause);
    return -1;
}

// Reads n bytes as one item, so a short read is a failure; asking for 0 bytes succeeds without
// touching the pool.
bool read_exact(VQSObject pool, void *to, int32_t n) { return n == 0 || dp_read(pool, to, n, 1) == 1; }

// Skips bytes up to and including a NUL; false at the end of the data.
bool skip_text(VQSObject pool, int64_t *consumed) {
    for (;;) {
        int16_t c = dp_getc(pool);
        if (c < 0) return false;
        ++*consumed;
        if (c == 0) return true;
    }
}

} // namespace

// Writes the fixed header, the raw deflate data, then the CRC-32 and size of the plain data. zlib
// adds no gzip framing in raw mode, so both sums are kept by hand. A negative length means until
// the source is empty, and a source that ends earlier than a given length still makes a complete
// member.
int16_t gzip_member_write(VQSObject source, int64_t length, VQSObject destination, int32_t location) {
    if (dp_write(destination, kHeader, sizeof kHeader, 1) != 1) return failed(location);
    z_stream z{};
    int zs = deflateInit2(&z, kLevel, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
    if (zs != Z_OK) return failed(location, zs);
    std::vector<unsigned char> in(kGzipBuffer), out(kGzipBuffer);
    uLong crc = crc32(0L, Z_NULL, 0);
    // Wraps at 2^32 on purpose of the format, which stores the size modulo 2^32: 4 GiB plus 10
    // bytes is stored as 10.
    uint32_t plain = 0;
    int64_t consumed = 0;
    int16_t st = 0;
    // Runs deflate until it has no more output for the input it was given. A full output buffer
    // may mean more is waiting, so the loop goes round again; with Z_FINISH it continues until the
    // stream end is reported. Z_BUF_ERROR is not a failure here, it only says that nothing was
    // left to do. Z_ERRNO stands for a failed write to the destination.
    auto drain = [&](int flush) -> int {
        int r;
        do {
            z.next_out = out.data();
            z.avail_out = kGzipBuffer;
            r = deflate(&z, flush);
            if (r == Z_STREAM_ERROR) return r;
            int32_t n = kGzipBuffer - static_cast<int32_t>(z.avail_out);
            if (n > 0 && dp_big_write(destination, out.data(), n) != 0) return Z_ERRNO;
        } while (z.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
        return Z_OK;
    };
    while (st == 0 && (length < 0 || consumed < length)) {
        int32_t want = length < 0 ? kGzipBuffer : static_cast<int32_t>(std::min<int64_t>(length - consumed, kGzipBuffer));
        int32_t got = 0;
        // Failures from here on set st rather than return, so that control still reaches
        // deflateEnd.
        if (dp_read_available_into_buffer(source, in.data(), want, &got) != 0) st = failed(location);
        if (st != 0 || got <= 0) break;
        crc = crc32(crc, in.data(), static_cast<uInt>(got));
        plain += static_cast<uint32_t>(got);
        consumed += got;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(got);
        // drain returns only when all input is taken, so the next read may overwrite the buffer.
        int r = drain(Z_NO_FLUSH);
        if (r != Z_OK) st = failed(location, r);
    }
    // Z_NO_FLUSH lets zlib hold data back; finishing without new input pushes it out and closes
    // the stream. An empty source also passes through here and gets a valid empty stream.
    if (st == 0) {
        z.next_in = nullptr;
        z.avail_in = 0;
        int r = drain(Z_FINISH);
        if (r != Z_OK) st = failed(location, r);
    }
    deflateEnd(&z);
    if (st != 0) return st;
    unsigned char trailer[8];
    // Both numbers are stored low byte first: a CRC of 0x11223344 becomes 44 33 22 11.
    for (int i = 0; i < 4; ++i) {
        trailer[i] = static_cast<unsigned char>((crc >> (8 * i)) & 0xff);
        trailer[4 + i] = static_cast<unsigned char>((plain >> (8 * i)) & 0xff);
    }
    if (dp_write(destination, trailer, 8, 1) != 1) return failed(location);
    return 0;
}

// Reads one member: header, deflate data, then the stored CRC, which must match the data written.
// length counts the header too, and a negative one means until the member ends. Data is written as
// it is inflated, so a failure found late, such as a wrong CRC, leaves output in the destination.
int16_t gzip_member_read(VQSObject source, int64_t length, VQSObject destination, int64_t limit, int32_t location) {
    // The header (RFC 1952 2.3): magic, deflate, no reserved flags, then the optional
    // fields in their order.
    unsigned char h[10];
    if (!read_exact(source, h, 10)) return failed(location);
    // A reserved bit may announce a field of unknown layout, so the start of the data could not be
    // found.
    if (h[0] != 0x1f || h[1] != 0x8b || h[2] != 0x08 || (h[3] & kFReserved)) return failed(location);
    int64_t consumed = 10;
    if (h[3] & kFExtra) {
        unsigned char x[2];
        if (!read_exact(source, x, 2)) return failed(location);
        // The length is stored low byte first, so 04 00 is 4 and the largest field is 65535 bytes.
        int32_t xlen = x[0] | (x[1] << 8);
        std::vector<unsigned char> skip(static_cast<size_t>(xlen));
        if (!read_exact(source, skip.data(), xlen)) return failed(location);
        consumed += 2 + xlen;
    }
    if ((h[3] & kFName) && !skip_text(source, &consumed)) return failed(location);
    if ((h[3] & kFComment) && !skip_text(source, &consumed)) return failed(location);
    if (h[3] & kFHcrc) {
        unsigned char c[2];
        if (!read_exact(source, c, 2)) return failed(location);
        consumed += 2;
    }
    if (length >= 0 && consumed > length) return failed(location);

    z_stream z{};
    int zs = inflateInit2(&z, kRawWindowBits);
    if (zs != Z_OK) return failed(location, zs);
    std::vector<unsigned char> in(kGzipBuffer), out(kInflateBuffer);
    uLong crc = crc32(0L, Z_NULL, 0);
    int64_t total = 0;
    int16_t st = 0;
    int r = Z_OK;
    while (st == 0 && r != Z_STREAM_END) {
        // New input is read only when the last is used up, since one input buffer can inflate to
        // many output buffers.
        if (z.avail_in == 0) {
            if (length >= 0 && consumed >= length) break;
            int32_t want = length < 0 ? kGzipBuffer : static_cast<int32_t>(std::min<int64_t>(length - consumed, kGzipBuffer));
            int32_t got = 0;
            if (dp_read_available_into_buffer(source, in.data(), want, &got) != 0) {
                st = failed(location);
                break;
            }
            // Running out of input just leaves the loop; r is then not Z_STREAM_END, which the
            // check after the loop turns into a failure.
            if (got <= 0) break;
            consumed += got;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
        }
        z.next_out = out.data();
        z.avail_out = kInflateBuffer;
        r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END) {
            st = failed(location, r);
            break;
        }
        int32_t n = kInflateBuffer - static_cast<int32_t>(z.avail_out);
        total += n;
        // Tested before the write, so at most one output buffer (256 KB) is inflated beyond the
        // limit and none of it reaches the destination.
        if (limit >= 0 && total > limit) {
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, TB_MSG_CALL_FAILED, "decompression limit");
            st = -1;
            break;
        }
        crc = crc32(crc, out.data(), static_cast<uInt>(n));
        if (n > 0 && dp_write(destination, out.data(), n, 1) != 1) st = failed(location);
    }
    if (st == 0 && r != Z_STREAM_END) st = failed(location); // the member was cut off
    unsigned char stored[4];
    uInt have = 0;
    if (st == 0) {
        // inflate stops right behind the deflate data, so the CRC may already sit in the input
        // buffer, wholly or in part. With 1 byte left there, the other 3 come from the source.
        have = std::min<uInt>(z.avail_in, 4);
        std::memcpy(stored, z.next_in, have);
        if (!read_exact(source, stored + have, static_cast<int32_t>(4 - have))) st = failed(location);
    }
    inflateEnd(&z);
    if (st != 0) return st;
    // The top byte is widened before the shift, because a value of 0x80 or more would reach the
    // sign bit of an int.
    uLong got = stored[0] | (stored[1] << 8) | (stored[2] << 16) | (static_cast<uLong>(stored[3]) << 24);
    if (got != crc) return failed(location);
    return 0;
}

// A length of -1 passes through as the negative length that means the whole rest of the source.
int16_t GZIP2Compress(VQSObject source, int32_t length, VQSObject destination, int32_t *written) {
    if (written) *written = 0;
    if (!source || !destination || length < -1) {
        TB_CORE_INVALID(3424);
        return -1;
    }
    return gzip_member_write(source, length, destination, 3424);
}

// Applies the general decompression limit, unlike the block format's entry point, which runs
// without one.
int16_t GZIP2Decompress(VQSObject source, int32_t length, VQSObject destination, int32_t *written) {
    if (written) *written = 0;
    if (!source || !destination || length < -1) {
        TB_CORE_INVALID(3423);
        return -1;
    }
    return gzip_member_read(source, length, destination, dp_decompression_limit(), 3423);
}

// ---- the block format ----

int16_t blocks_write(VQSObject source, int64_t length, VQSObject destination, int32_t *written, int32_t location) {
    if (written) *written = 0;
    if (length == 0) return 0;
    std::vector<unsigned char> in(kBlockPlain);
    // The room zlib's compress needs at most: 5% and 12 bytes more than the input.
    std::vector<unsigned char> out(static_cast<size_t>(kBlockPlain * 1.05 + 12));
    int64_t total = 0;
    for (int64_t done = 0; done < length;) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(length - done, kBlockPlain));
        if (!read_exact(source, in.data(), n)) {
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, TB_MSG_CALL_FAILED, nullptr);
            return -1;
        }
        // Goes in as the room available and comes back as the size used. The most it can be is
        // 60000 * 1.05 + 12 = 63012, which still fits the 2-byte header field; a larger
        // kBlockPlain has to respect that.
        uLongf c = static_cast<uLongf>(n * 1.05 + 12);
        int r = compress2(out.data(), &c, in.data(), static_cast<uLong>(n), kLevel);
        if (r != Z_OK) {
            TB_CORE_ERROR(TB_ERRKIND_NEW, r, location, kMsgCompression, nullptr);
            return -1;
        }
        // A full block has n = 60000 = 0xEA60, stored as EA 60.
        unsigned char head[4] = {static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c & 0xff),
                                 static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n & 0xff)};
        if (dp_write(destination, head, 4, 1) != 1 || dp_write(destination, out.data(), static_cast<int32_t>(c), 1) != 1) {
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, TB_MSG_CALL_FAILED, nullptr);
            return -1;
        }
        if (dp_flush(destination) != 0) return failed(location);
        done += n;
        total += static_cast<int64_t>(c) + 4;
    }
    if (written) *written = static_cast<int32_t>(std::min<int64_t>(total, kMaxPoolSize));
    return 0;
}

// length counts compressed bytes, headers included, and blocks are read until it is used up.
// *written is updated after each block, so after a failure it still tells how many plain bytes
// were delivered.
int16_t blocks_read(VQSObject source, int64_t length, VQSObject destination, int32_t *written, int64_t limit,
                    int32_t location) {
    if (written) *written = 0;
    std::vector<unsigned char> in, out;
    int64_t consumed = 0, total = 0;
    while (consumed < length) {
        unsigned char head[4];
        if (!read_exact(source, head, 4)) return failed(location);
        // Sizes of 2 bytes cap each buffer at 65535 bytes, whatever the header says.
        const int32_t c = (head[0] << 8) | head[1], n = (head[2] << 8) | head[3];
        in.resize(static_cast<size_t>(c));
        out.resize(static_cast<size_t>(n));
        if (!read_exact(source, in.data(), c)) return failed(location);
        consumed += c + 4;
        // Uses the size stated in the header, so a block over the limit is refused before it is
        // inflated. The exact size check below keeps that statement honest.
        if (limit >= 0 && total + n > limit) {
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, TB_MSG_CALL_FAILED, "decompression limit");
            return -1;
        }
        uLongf got = static_cast<uLongf>(n);
        // An empty block is refused as bad data; blocks_write never makes one, since it stops when
        // no input is left.
        int r = n > 0 ? uncompress(out.data(), &got, in.data(), static_cast<uLong>(c)) : Z_DATA_ERROR;
        // A block must hold exactly the N bytes its header states.
        if (r == Z_OK && got != static_cast<uLongf>(n)) r = Z_DATA_ERROR;
        if (r != Z_OK) {
            TB_CORE_ERROR(TB_ERRKIND_NEW, r, location, kMsgCompression, nullptr);
            return -1;
        }
        if (dp_write(destination, out.data(), n, 1) != 1 || dp_flush(destination) != 0) {
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, TB_MSG_CALL_FAILED, nullptr);
            return -1;
        }
        total += n;
        if (written) *written = static_cast<int32_t>(std::min<int64_t>(total, kMaxPoolSize));
    }
    return 0;
}

// The first argument is not used. A negative count is refused, so -1 does not mean the rest of the
// source here.
int16_t VQS_DataPoolManager_DPCompress(VQSObject, VQSObject source, int32_t count, VQSObject destination,
                                       int32_t *written) {
    if (written) *written = 0;
    if (!source || !destination || count < 0) {
        TB_CORE_INVALID(kLocCompress);
        return -1;
    }
    return blocks_write(source, count, destination, written, kLocCompress);
}

// count is the size of the compressed data, and the -1 passed on means no output limit.
int16_t VQS_DataPoolManager_DPDecompress(VQSObject, VQSObject source, int32_t count, VQSObject destination,
                                         int32_t *written) {
    if (written) *written = 0;
    if (!source || !destination || count < 0) {
        TB_CORE_INVALID(kLocDecompress);
        return -1;
    }
    return blocks_read(source, count, destination, written, -1, kLocDecompress);
}

} // namespace tb::core
