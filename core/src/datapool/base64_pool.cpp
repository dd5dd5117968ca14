// Base64 between data pools: the encoder and decoder of the base64 text that every
// base64 layer of the data pools writes and reads, honouring the text encoding (none,
// "UTF-16LE", "UTF-16BE") of the pool that holds the text.
//
// The decoder is strict: a character outside the alphabet, "=" and white space (bytes of
// 0x80 and above included) is refused with 11676; a trailing group of 2 or 3 characters
// is decoded as if padded and a single trailing character is refused, so no data is
// dropped silently.
#define TB_SOURCE "src/datapool/base64_pool"

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core_report.h"
#include "datapool/datapool.h"
#include "datapool/filter_internal.h"
#include "tamberly/cp_string.h"
#include "tamberly/tb_messages.h"
#include "util/util_escape.h"

namespace tb::core {

namespace {

constexpr int32_t kLocEncode = 3469;
constexpr int32_t kLocDecode = 13015;
constexpr int32_t kLocDecodeToMemory = 13012;
constexpr int32_t kLocEncodeToPool = 13013;
// Input bytes per read of the encoder: a whole number of groups and of 76-character lines.
constexpr int32_t kEncodeChunk = 57 * 1024;
// Text bytes per read of the decoder.
constexpr int32_t kDecodeChunk = 64 * 1024;
// 19 groups of 4 characters make a line of 76, which stands for 57 input bytes.
constexpr int32_t kGroupsPerLine = 19;

// Character classes of the decode table. Each is 64 or more while a real digit is at most 63, so a
// single comparison tells them apart; the decoder's fast path relies on this.
constexpr unsigned char kPad = 64, kSpace = 65, kBad = 255;

// Maps a byte to its 6-bit value or to a class. Everything starts as kBad, so a byte that no later
// line names is refused.
constexpr std::array<unsigned char, 256> make_decode_table() {
    std::array<unsigned char, 256> t{};
    for (auto &v : t) v = kBad;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<unsigned char>(i);
    t['='] = kPad;
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[c] = kSpace;
    return t;
}
constexpr std::array<unsigned char, 256> kDecode = make_decode_table();

// The two characters of every 12-bit value, for encoding two characters at a time.
struct Pair {
    char c[2];
};
// The upper 6 bits of the index pick the first character and the lower 6 the second: 0x4d6 is 19 *
// 64 + 22, so it holds alphabet characters 19 and 22, "TW".
constexpr std::array<Pair, 4096> make_pairs() {
    std::array<Pair, 4096> t{};
    for (int i = 0; i < 4096; ++i) t[static_cast<size_t>(i)] = Pair{{kBase64Alphabet[i >> 6], kBase64Alphabet[i & 63]}};
    return t;
}
constexpr std::array<Pair, 4096> kPairs = make_pairs();

// The text encoding of a pool: 1 byte per character, or 2 (UTF-16, `big` for high byte
// first); 0 after registering 336 (or 118 when the pool cannot be asked).
int32_t text_width(VQSObject pool, bool *big, int32_t location) {
    *big = false;
    char *enc = nullptr;
    if (dp_get_encoding(pool, &enc) != 0) {
        TB_CORE_CALL(location, -1);
        return 0;
    }
    int32_t w = 1;
    // A null or empty encoding name counts as one byte per character.
    if (enc && *enc) {
        if (!std::strcmp(enc, "UTF-16LE")) w = 2;
        else if (!std::strcmp(enc, "UTF-16BE")) w = 2, *big = true;
        else {
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, kMsgUnknownEncoding, enc);
            w = 0;
        }
    }
    // Freed only here, after the error call that passes enc as its extra text.
    cp_freeA(enc);
    return w;
}

// Writes n bytes as a single item, so a partial write counts as failure. Nothing to write is a
// success, which happens when a read yielded only white space or less than one group. The total
// counts bytes, so UTF-16 text adds 2 per character.
bool write_out(VQSObject pool, const unsigned char *data, size_t n, int64_t *total, int32_t location) {
    if (n == 0) return true;
    if (dp_write(pool, data, static_cast<int32_t>(n), 1) != 1) {
        TB_CORE_CALL(location, -1);
        return false;
    }
    *total += static_cast<int64_t>(n);
    return true;
}

} // namespace

// Encodes in chunks: read, turn whole groups of 3 bytes into 4 characters, widen them if the
// destination is UTF-16, write, and carry the 1 or 2 bytes left over into the next pass. A length
// of -1 means up to the end of the source; a source that ends before a given length is not an
// error. A lineFeedOnly of 0 ends lines with CR LF, another value with LF alone. On failure the
// text already written stays in the destination.
int32_t B64EncodeFromPoolToPoolEx(VQSObject source, int32_t length, VQSObject destination, int32_t *written,
                                  int32_t noBreak, int32_t lineFeedOnly) {
    if (written) *written = 0;
    if (!source || !destination || (noBreak != 0 && noBreak != -1) || length < -1) {
        TB_CORE_INVALID(kLocEncode);
        return -1;
    }
    bool big = false;
    const int32_t width = text_width(destination, &big, kLocEncode);
    if (width == 0) return -1;
    int64_t todo = length == -1 ? dp_length_to_end(source, kLocEncode) : length;
    if (todo < 0) return -1;
    try {
        std::vector<unsigned char> in(kEncodeChunk + 2);
        // Each 57 input bytes give at most 76 characters and a line end of 2.
        std::vector<unsigned char> text(static_cast<size_t>(kEncodeChunk / 57 * 78 + 8));
        std::vector<unsigned char> wide(width == 2 ? text.size() * 2 : 0);
        size_t carry = 0;
        int32_t groups = 0; // groups on the current line
        int64_t total = 0;
        bool end = false;
        while (!end) {
            // Taking carry off the chunk size keeps the carried bytes and the new ones together
            // within one chunk, which is what the size of text is computed for.
            int32_t want = static_cast<int32_t>(std::min<int64_t>(todo, kEncodeChunk - static_cast<int32_t>(carry)));
            int32_t got = 0;
            if (want > 0 && dp_read_available_into_buffer(source, in.data() + carry, want, &got) != 0) {
                TB_CORE_CALL(kLocEncode, -1);
                return -1;
            }
            todo -= got;
            size_t n = carry + static_cast<size_t>(got);
            // A read may return fewer bytes than asked, so only an empty read or a used-up length
            // ends the text. Until then only whole groups are encoded: with n = 1000, 999 bytes
            // are encoded and 1 is carried. Padding in the middle of the text would result
            // otherwise.
            end = got == 0 || todo == 0;
            size_t whole = end ? n : n - n % 3;
            unsigned char *t = text.data();
            // Runs after every 19th group, even if the text ends there: 57 input bytes give 76
            // characters and a line end, while 58 bytes add 4 more characters with no line end
            // after them. The count lives outside the read loop because a line can span two reads.
            auto line_end = [&] {
                if (noBreak != 0) return;
                if (lineFeedOnly == 0) *t++ = '\r';
                *t++ = '\n';
                groups = 0;
            };
            size_t i = 0;
            for (; i + 3 <= whole; i += 3) {
                // This n is the 24-bit group and hides the byte count n outside the loop. The
                // bytes 4d 61 6e give 0x4d616e, whose halves 0x4d6 and 0x16e look up "TW" and
                // "Fu".
                uint32_t n = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
                std::memcpy(t, kPairs[n >> 12].c, 2);
                std::memcpy(t + 2, kPairs[n & 0xfff].c, 2);
                t += 4;
                if (++groups == kGroupsPerLine) line_end();
            }
            // The last 1 or 2 bytes become a padded group, with missing bits taken as zero: 4d
            // gives "TQ==" and 4d 61 gives "TWE=".
            if (end && i < whole) {
                unsigned b0 = in[i], b1 = i + 1 < whole ? in[i + 1] : 0;
                *t++ = static_cast<unsigned char>(kBase64Alphabet[b0 >> 2]);
                *t++ = static_cast<unsigned char>(kBase64Alphabet[((b0 & 3) << 4) | (b1 >> 4)]);
                *t++ = i + 1 < whole ? static_cast<unsigned char>(kBase64Alphabet[(b1 & 15) << 2]) : '=';
                *t++ = '=';
                if (++groups == kGroupsPerLine) line_end();
                // Marks the tail as used, so the carry computed below is 0.
                i = whole;
            }
            size_t produced = static_cast<size_t>(t - text.data());
            if (width == 2) {
                // Base64 text is plain ASCII, so each UTF-16 unit is the character and a zero
                // byte, with the zero first for big-endian.
                for (size_t k = 0; k < produced; ++k) {
                    wide[2 * k] = big ? 0 : text[k];
                    wide[2 * k + 1] = big ? text[k] : 0;
                }
                if (!write_out(destination, wide.data(), produced * 2, &total, kLocEncode)) return -1;
            } else if (!write_out(destination, text.data(), produced, &total, kLocEncode)) {
                return -1;
            }
            // At most 2 bytes remain; they move to the front, where the next read appends after
            // them.
            carry = n - i;
            if (carry) std::memmove(in.data(), in.data() + i, carry);
        }
        // The total is kept in 64 bits and capped here, so a large result cannot turn negative in
        // the 32-bit count.
        if (written) *written = static_cast<int32_t>(std::min<int64_t>(total, kMaxPoolSize));
        return 0;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocEncode);
        return -1;
    }
}

// Same as the Ex form with LF line ends, its status narrowed to 0 or -1.
int16_t B64EncodeFromPoolToPool(VQSObject source, int32_t length, VQSObject destination, int32_t *written,
                                int32_t noBreak) {
    return B64EncodeFromPoolToPoolEx(source, length, destination, written, noBreak, -1) == 0 ? 0 : -1;
}

// Decodes length bytes (not characters) of text, or up to the end for -1. A negative limit means
// no limit, and errors are registered at the caller's location. Each pass decodes one read into
// out and writes it, while an unfinished group waits in group and held for the next read. Output
// written before a failure stays in the destination.
int16_t b64_decode_pools(VQSObject source, int32_t length, VQSObject destination, int32_t *written,
                         int64_t limit, int32_t location) {
    if (written) *written = 0;
    if (!source || !destination || length < -1) {
        TB_CORE_INVALID(location);
        return -1;
    }
    bool big = false;
    const int32_t width = text_width(source, &big, location);
    if (width == 0) return -1;
    // Remembered for the seek at the end, which is computed from here.
    const int32_t start = dp_tell(source);
    int64_t todo = length == -1 ? dp_length_to_end(source, location) : length;
    if (todo < 0) return -1;
    // An odd byte count cannot be whole UTF-16 characters, so it is refused before anything is
    // read.
    if (todo % width != 0) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, kMsgBadBase64, nullptr);
        return -1;
    }
    auto refuse = [&] {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, kMsgBadBase64, nullptr);
        return static_cast<int16_t>(-1);
    };
    try {
        std::vector<unsigned char> in(kDecodeChunk);
        std::vector<unsigned char> out(kDecodeChunk);
        unsigned char group[4];
        // Declared outside the loop because the four characters of a group may come from different
        // reads.
        int held = 0;
        int64_t total = 0, consumed = 0;
        bool stopped = false;
        while (todo > 0 && !stopped) {
            int32_t want = static_cast<int32_t>(std::min<int64_t>(todo, kDecodeChunk));
            int32_t got = 0;
            if (dp_read_available_into_buffer(source, in.data(), want, &got) != 0) {
                TB_CORE_CALL(location, -1);
                return -1;
            }
            if (got == 0) break;
            // The amount asked for is even in UTF-16, so an odd result is short of it and the
            // extra byte fits both the buffer and the remaining length. If that byte cannot be
            // read, the text ended inside a character.
            if (got % width != 0) {
                // A unit split by the read: take its other byte now.
                if (dp_read(source, in.data() + got, 1, 1) != 1) return refuse();
                ++got;
            }
            todo -= got;
            size_t o = 0;
            int32_t k = 0;
            for (; k < got; k += width) {
                // Only taken between groups; with characters already held, a new group of four
                // would start at the wrong place. The inner loop stops at the first four bytes
                // that include padding, white space or a bad byte, or when fewer than four are
                // left, and the code below handles those one by one.
                if (width == 1 && held == 0) {
                    // Whole groups of four alphabet characters, the common case.
                    while (k + 4 <= got) {
                        unsigned v0 = kDecode[in[k]], v1 = kDecode[in[k + 1]], v2 = kDecode[in[k + 2]],
                                 v3 = kDecode[in[k + 3]];
                        // One test for four lookups: digits use only the low 6 bits, and every
                        // class value has a higher bit set. "TWFu" gives 19, 22, 5 and 46, which
                        // combine to 0x4d616e.
                        if ((v0 | v1 | v2 | v3) >= 64) break;
                        uint32_t n = (v0 << 18) | (v1 << 12) | (v2 << 6) | v3;
                        out[o] = static_cast<unsigned char>(n >> 16);
                        out[o + 1] = static_cast<unsigned char>(n >> 8);
                        out[o + 2] = static_cast<unsigned char>(n);
                        o += 3;
                        k += 4;
                    }
                    // The fast path may have used up the read; going on would look at bytes past
                    // got.
                    if (k >= got) break;
                }
                unsigned char c;
                if (width == 2) {
                    unsigned char hi = big ? in[k] : in[k + 1];
                    // A unit with a nonzero high byte is no base64 character. This also refuses a
                    // byte order mark within the text.
                    if (hi != 0) return refuse();
                    c = big ? in[k + 1] : in[k];
                } else {
                    c = in[k];
                }
                unsigned char v = kDecode[c];
                // Skipping leaves held alone, so a line break may fall inside a group: "TW", a
                // line feed and "Fu" decode like "TWFu".
                if (v == kSpace) continue;
                if (v == kBad) return refuse();
                group[held++] = v;
                if (held < 4) continue;
                held = 0;
                // A group with "=" in its first or second place holds no complete byte, so it ends
                // the text. Moving k past it makes consumed point right behind the group.
                if (group[0] == kPad || group[1] == kPad) {
                    stopped = true;
                    k += width;
                    break;
                }
                out[o++] = static_cast<unsigned char>((group[0] << 2) | (group[1] >> 4));
                // Padding in the third place leaves 1 byte and in the fourth 2: "TQ==" gives 4d,
                // "TWE=" gives 4d 61. Decoding then goes on, so padded texts placed one after
                // another come out joined.
                if (group[2] != kPad) {
                    out[o++] = static_cast<unsigned char>(((group[1] & 15) << 4) | (group[2] >> 2));
                    if (group[3] != kPad) out[o++] = static_cast<unsigned char>(((group[2] & 3) << 6) | group[3]);
                }
            }
            // k equals got here unless a group stopped the text, so consumed counts the source
            // bytes really used.
            consumed += k;
            // Checked before the write, so the destination never receives more than limit bytes
            // from this call: with a limit of 10 and 8 written, 3 more are refused as a whole.
            if (limit >= 0 && total + static_cast<int64_t>(o) > limit) {
                TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, TB_MSG_CALL_FAILED, "decompression limit");
                return -1;
            }
            if (!write_out(destination, out.data(), o, &total, location)) return -1;
        }
        // One character carries just 6 bits, too few for a byte.
        if (!stopped && held > 0) {
            // The text ended inside a group: 2 or 3 characters decode as if padded.
            if (held == 1) return refuse();
        }
        // Two held characters give 1 byte and three give 2, so "TWE" decodes like "TWE=". Held
        // characters that begin with padding give nothing.
        if (!stopped && held > 1 && group[0] != kPad && group[1] != kPad) {
            unsigned char tail[2];
            size_t o = 0;
            tail[o++] = static_cast<unsigned char>((group[0] << 2) | (group[1] >> 4));
            if (held == 3 && group[2] != kPad) tail[o++] = static_cast<unsigned char>(((group[1] & 15) << 4) | (group[2] >> 2));
            if (limit >= 0 && total + static_cast<int64_t>(o) > limit) {
                TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, TB_MSG_CALL_FAILED, "decompression limit");
                return -1;
            }
            if (!write_out(destination, tail, o, &total, location)) return -1;
        }
        // A text that ended with a group starting with "=" leaves the rest unread.
        if (stopped && dp_seek(source, static_cast<int32_t>(start + consumed), 0) != 0) {
            TB_CORE_CALL(location, -1);
            return -1;
        }
        if (written) *written = static_cast<int32_t>(std::min<int64_t>(total, kMaxPoolSize));
        return 0;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(location);
        return -1;
    }
}

// Decodes without an output limit.
int16_t B64DecodeFromPoolToPool(VQSObject source, int32_t length, VQSObject destination, int32_t *written) {
    return b64_decode_pools(source, length, destination, written, -1, kLocDecode);
}

// Decodes into a growing memory pool and hands its buffer to the caller, who then owns it; it
// comes from the zt_malloc family. inputBytes works both ways: it gives the text length (null or
// -1 for the rest of the pool) and on success receives how far the source moved.
int16_t B64DecodeFromPool(VQSObject pool, int32_t *inputBytes, unsigned char **buffer, int32_t *length,
                          int32_t maxOutput) {
    if (buffer) *buffer = nullptr;
    if (length) *length = 0;
    if (!pool || !buffer || !length || maxOutput < -1) {
        TB_CORE_INVALID(kLocDecodeToMemory);
        return -1;
    }
    int32_t bytes = inputBytes ? *inputBytes : -1;
    int32_t start = dp_tell(pool);
    void *data = nullptr;
    VQSObject out = DPOpenMem(&data, 0, "wb");
    if (!out) {
        TB_CORE_CALL(kLocDecodeToMemory, -1);
        return -1;
    }
    int32_t got = 0;
    int16_t st = b64_decode_pools(pool, bytes, out, &got, -1, kLocDecodeToMemory);
    // Only the reported length is cut. With 100 bytes decoded and a maxOutput of 10, the buffer
    // still holds all 100 and the source has moved past the whole text.
    if (st == 0 && maxOutput >= 0 && got > maxOutput) got = maxOutput;
    int16_t cs = dp_close(&out);
    if (st != 0 || cs != 0) {
        zt_free(data);
        // The decoder registers its own failures at this location, so only a failed close is
        // added.
        if (st == 0) TB_CORE_CALL(kLocDecodeToMemory, cs);
        return -1;
    }
    // An empty result may leave no buffer; one byte is allocated so that success never returns a
    // null pointer.
    if (!data && !(data = zt_malloc(1))) {
        TB_CORE_NO_MEMORY(kLocDecodeToMemory);
        return -1;
    }
    *buffer = static_cast<unsigned char *>(data);
    *length = got;
    if (inputBytes) *inputBytes = dp_tell(pool) - start;
    return 0;
}

// Encodes a block of memory by opening it as a read pool and running the pool encoder with LF line
// ends. Unlike the pool version, it refuses a length of 0.
int16_t B64EncodeToPool(const void *data, int32_t length, VQSObject pool, int32_t noBreak) {
    if (!data || !pool) {
        TB_CORE_INVALID(kLocEncodeToPool); // the C function names the null argument
        return -1;
    }
    // A length or a flag out of range is refused naming the argument and why, so that a
    // caller reads more than a bare "Invalid Parameters.".
    char text[200] = "";
    if (length <= 0) {
        std::snprintf(text, sizeof text,
                      "B64EncodeToPool: the length (its second argument) is %d; the data to encode is 1 byte or more",
                      static_cast<int>(length));
    } else if (noBreak != 0 && noBreak != -1) {
        std::snprintf(text, sizeof text,
                      "B64EncodeToPool: the noBreak flag (its fourth argument) is %d, neither 0 (lines of 76 "
                      "characters) nor -1 (one line)",
                      static_cast<int>(noBreak));
    }
    if (*text) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocEncodeToPool, TB_MSG_INVALID_PARAMETERS, text);
        return -1;
    }
    // DPOpenMem takes the address of a non-const pointer, so it gets a local copy; the pool is
    // opened for reading only.
    void *view = const_cast<void *>(data);
    VQSObject in = DPOpenMem(&view, length, "rb");
    if (!in) {
        TB_CORE_CALL(kLocEncodeToPool, -1);
        return -1;
    }
    int32_t st = B64EncodeFromPoolToPoolEx(in, length, pool, nullptr, noBreak, -1);
    // Closed whether or not the encoding worked; the error below carries the encoder's status
    // first and the close status otherwise.
    int16_t cs = dp_close(&in);
    if (st != 0 || cs != 0) {
        TB_CORE_CALL(kLocEncodeToPool, st ? st : cs);
        return -1;
    }
    return 0;
}

} // namespace tb::core
