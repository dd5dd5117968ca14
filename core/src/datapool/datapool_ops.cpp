// The data pool operations built on the basic methods: line reading (also UTF-16),
// copies, bulk reads and writes, the whole content as a string, marks, reading what is
// available, formatted writing and the line-reading bridges between string kinds.
#define TB_SOURCE "src/datapool/datapool_ops"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core_report.h"
#include "datapool/datapool.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/tb_messages.h"

namespace tb::core {

namespace {

constexpr int32_t kLocPrintf = 16460;
// Bulk copies move at most this many bytes per read and write.
constexpr int32_t kCopyChunk = 32700;
// Formatted texts up to this size go out in one write.
constexpr int32_t kPrintfOneWrite = 32000;

void fail(int32_t slot, int32_t message = TB_MSG_INVALID_PARAMETERS, const char *extra = nullptr) {
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, dp_location(slot), message, extra);
}

bool is_passthrough(const DataPoolRecord *r) { return (r->kind & 0xffff) == kKindPassthrough; }
bool is_file(const DataPoolRecord *r) { return (r->kind & 0xffff) == kKindFile; }

// Bytes per character of an encoding: 1 none, 2 UTF-16; 0 unknown (336 registered).
// `bigEndian` tells the UTF-16 byte order.
int32_t unit_width(const char *encoding, bool *bigEndian, int32_t slot) {
    *bigEndian = false;
    if (!encoding || !*encoding) return 1;
    if (std::strcmp(encoding, "UTF-16LE") == 0) return 2;
    if (std::strcmp(encoding, "UTF-16BE") == 0) {
        *bigEndian = true;
        return 2;
    }
    fail(slot, kMsgUnknownEncoding, encoding);
    return 0;
}

// Switches "rt" to "rb" for a whole-content read and refuses the text-update modes.
// *switched tells whether the mode must be restored.
bool prepare_mode(VQSObject pool, int32_t slot, bool *switched) {
    *switched = false;
    char *mode = nullptr;
    if (dp_get_access_mode(pool, &mode) != 0) {
        TB_CORE_CALL(dp_location(slot), -1);
        return false;
    }
    bool ok = true;
    if (mode && (!std::strcmp(mode, "rt+") || !std::strcmp(mode, "wt+") || !std::strcmp(mode, "at+"))) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, dp_location(slot), TB_MSG_CALL_FAILED, mode);
        ok = false;
    } else if (mode && !std::strcmp(mode, "rt")) {
        if (dp_change_access_mode(pool, "rb") != 0) {
            TB_CORE_CALL(dp_location(slot), -1);
            ok = false;
        } else {
            *switched = true;
        }
    }
    cp_freeA(mode);
    return ok;
}

// Back to "rt", keeping the position.
bool restore_mode(VQSObject pool, int32_t slot) {
    int32_t here = dp_tell(pool);
    if (dp_change_access_mode(pool, "rt") != 0 || dp_seek(pool, here, 0) != 0) {
        TB_CORE_CALL(dp_location(slot), -1);
        return false;
    }
    return true;
}

// Bytes from the logical position to the end of the store, pushed-back bytes included;
// -1 when the store cannot be measured.
int64_t available(DataPoolRecord *r) {
    if (is_file(r)) {
        if (!r->stream) return -1;
        off_t here = ::ftello(r->stream);
        if (here < 0 || ::fseeko(r->stream, 0, SEEK_END) != 0) return -1;
        off_t end = ::ftello(r->stream);
        if (end < 0 || ::fseeko(r->stream, here, SEEK_SET) != 0) return -1;
        return static_cast<int64_t>(end - here) + r->pushbackCount;
    }
    return r->length - r->position + r->pushbackCount;
}

// Reads n bytes in chunks; false on a short chunk.
bool read_chunks(VQSObject pool, unsigned char *out, int64_t n) {
    for (int64_t done = 0; done < n;) {
        int32_t chunk = static_cast<int32_t>(std::min<int64_t>(kCopyChunk, n - done));
        if (dp_read(pool, out + done, chunk, 1) != 1) return false;
        done += chunk;
    }
    return true;
}

// One unit of a line's encoding: a byte, or a 16-bit unit from two bytes; -1 at the end.
// `raw` receives the bytes taken (1 or 2; a lone byte at the end is taken too), so that a
// character that is not given can go back whole.
int32_t next_unit(VQSObject pool, int32_t width, bool bigEndian, unsigned char *raw, int *taken) {
    int16_t a = dp_getc(pool);
    if (a < 0) return -1;
    raw[(*taken)++] = static_cast<unsigned char>(a);
    if (width == 1) return a;
    int16_t b = dp_getc(pool);
    if (b < 0) return -1;
    raw[(*taken)++] = static_cast<unsigned char>(b);
    return bigEndian ? (a << 8) | b : (b << 8) | a;
}
// Gives bytes back to the pool so that the next read takes them in their order again (the
// stack gives back the last pushed byte first).
void give_back(VQSObject pool, const unsigned char *raw, int n) {
    while (n > 0) dp_ungetc(pool, raw[--n]);
}

// The bytes a UTF-8 lead byte announces (1 for a byte that starts no sequence).
inline int utf8_length(unsigned char c) {
    if (c < 0xC2) return 1;
    if (c < 0xE0) return 2;
    if (c < 0xF0) return 3;
    return c < 0xF5 ? 4 : 1;
}

// One character of a byte pool (the system code page, UTF-8) as UTF-16 units: a lead byte
// and the continuation bytes that belong to it, an ill-formed part giving U+FFFD for the
// bytes it spans (the conversion of a whole line gives the same units). The byte that
// breaks a sequence goes back to the pool.
char32_t next_utf8_char(VQSObject pool, int16_t lead, unsigned char *raw, int *taken) {
    const unsigned char c = static_cast<unsigned char>(lead);
    if (c < 0x80) return c;
    int more;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) { more = 1; cp = c & 0x1F; }
    else if (c == 0xE0) { more = 2; cp = c & 0x0F; lo = 0xA0; }
    else if (c == 0xED) { more = 2; cp = c & 0x0F; hi = 0x9F; }
    else if (c >= 0xE1 && c <= 0xEF) { more = 2; cp = c & 0x0F; }
    else if (c == 0xF0) { more = 3; cp = c & 0x07; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) { more = 3; cp = c & 0x07; }
    else if (c == 0xF4) { more = 3; cp = c & 0x07; hi = 0x8F; }
    else return platform::kReplacement;
    for (int k = 0; k < more; ++k, lo = 0x80, hi = 0xBF) {
        int16_t b = dp_getc(pool);
        if (b < 0) return platform::kReplacement;
        if (b < lo || b > hi) {
            dp_ungetc(pool, b);
            return platform::kReplacement;
        }
        raw[(*taken)++] = static_cast<unsigned char>(b);
        cp = (cp << 6) | (static_cast<unsigned char>(b) & 0x3F);
    }
    return cp;
}

// Reads one line of a file or memory pool for a caller of `Out` units (char: the system
// code page; TBWChar: UTF-16), as the C library's line read does: at most `room` units (no
// limit for a new string), up to and with the line end (CR, LF and CR LF each given as
// one LF), the end of the data or a NUL. A character that does not fit after others stays
// whole in the pool for the next call. A first character longer than the whole room is
// given in pieces where they are the pool's own units (bytes of a byte pool to a narrow
// caller, units of a UTF-16 pool to a wide caller: the next call gives the rest, as the C
// library does); where they would be pieces of a conversion it stays in the pool and the
// call is refused (*tooSmall is set to the units it needs).
template <class Out, class Line>
bool read_line(VQSObject pool, int32_t width, bool big, size_t room, Line &line, int *tooSmall) {
    constexpr bool wide = sizeof(Out) == 2;
    unsigned char raw[8];
    Out units[4];
    while (line.size() < room) {
        int taken = 0;
        int n = 0;
        int32_t u;
        if (width == 1) {
            // A byte pool: a plain character (the most of a text) goes straight in.
            const int16_t c = dp_getc(pool);
            if (c > 0 && c < 0x80 && c != '\r' && c != '\n') {
                line.push_back(static_cast<Out>(c));
                continue;
            }
            u = c;
            if (c >= 0) raw[taken++] = static_cast<unsigned char>(c);
        } else {
            u = next_unit(pool, width, big, raw, &taken);
        }
        if (u <= 0) {
            // The end, or a NUL that closes the line; half a unit at the end is dropped.
            return true;
        }
        if (u == '\n') {
            line.push_back('\n');
            return true;
        }
        if (u == '\r') {
            line.push_back('\n');
            int after = 0;
            int32_t v = next_unit(pool, width, big, raw, &after);
            if (v != '\n' && after > 0) give_back(pool, raw, after);
            return true;
        }
        const size_t left = room - line.size();
        if (width == 1 && !wide) {
            // Bytes to bytes: a lead byte whose sequence does not fit waits for the next call.
            if (u >= 0x80 && static_cast<size_t>(utf8_length(static_cast<unsigned char>(u))) > left &&
                !line.empty()) {
                give_back(pool, raw, taken);
                return true;
            }
            line.push_back(static_cast<Out>(u));
            continue;
        }
        if (width == 2 && u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate and the low one that completes it, read as one character.
            int second = taken;
            int32_t v = next_unit(pool, width, big, raw, &taken);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00);
                if constexpr (wide) {
                    units[n++] = static_cast<Out>(u);
                    units[n++] = static_cast<Out>(v);
                } else {
                    std::string b;
                    platform::utf8_put(b, cp);
                    for (char ch : b) units[n++] = static_cast<Out>(ch);
                }
            } else {
                if (taken > second) give_back(pool, raw + second, taken - second);
                taken = second;
                if constexpr (wide) units[n++] = static_cast<Out>(u);
                else u = 0xD800; // a lone surrogate: U+FFFD below
            }
        }
        if (n == 0) {
            char32_t cp;
            if (width == 1) cp = next_utf8_char(pool, static_cast<int16_t>(u), raw, &taken);
            else cp = static_cast<char32_t>(u);
            if constexpr (wide) {
                if (width == 2) {
                    units[n++] = static_cast<Out>(cp); // a UTF-16 pool's unit as it is
                } else {
                    std::u16string b;
                    platform::utf16_put(b, cp);
                    for (char16_t ch : b) units[n++] = static_cast<Out>(ch);
                }
            } else {
                std::string b;
                platform::utf8_put(b, cp);
                for (char ch : b) units[n++] = static_cast<Out>(ch);
            }
        }
        if (static_cast<size_t>(n) > left) {
            const bool ownUnits = width == 2 && wide;
            if (!line.empty() || !ownUnits) {
                give_back(pool, raw, taken);
                if (line.empty()) *tooSmall = n;
                return true;
            }
            // The pool's own units: the first ones now, the rest at the next call.
            give_back(pool, raw + 2 * left, taken - static_cast<int>(2 * left));
            n = static_cast<int>(left);
        }
        line.append(units, units + n);
    }
    return true;
}

// Gives a text to a caller's buffer (truncated to size - 1 units) or as a new string.
template <class Char> Char *give_line(const std::basic_string<Char> &line, Char **buffer, int32_t size, bool own) {
    if (own) {
        auto *out = static_cast<Char *>(zt_malloc(static_cast<ptrdiff_t>((line.size() + 1) * sizeof(Char))));
        if (!out) return nullptr;
        std::memcpy(out, line.data(), line.size() * sizeof(Char));
        out[line.size()] = 0;
        return out;
    }
    size_t n = std::min<size_t>(line.size(), static_cast<size_t>(size - 1));
    std::memcpy(*buffer, line.data(), n * sizeof(Char));
    (*buffer)[n] = 0;
    return *buffer;
}

// The buffer and size rules of DPGets: a caller's buffer of at least 2 units, or none
// with size 0 for a new string.
bool gets_arguments(void **buffer, int32_t size, bool *own) {
    *own = buffer && !*buffer && size == 0;
    return buffer && (*own || (*buffer && size >= 2));
}

} // namespace

namespace {

// The next character cannot be given whole in the caller's buffer: it stays in the pool.
void refuse_small(bool wide, int32_t size, int needs) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "%s: the buffer (its first argument) of %d %s cannot hold the next character, which needs %d; it "
                  "stays in the pool",
                  wide ? "DPGetsW" : "DPGets", static_cast<int>(size), wide ? "units" : "bytes", needs + 1);
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, dp_location(kSlotGets), TB_MSG_INVALID_PARAMETERS, text);
}

// A byte pool's line for a narrow caller, straight into its buffer (as read_line does; the
// count is kept in a local, which the byte stores cannot touch): the bytes stored.
size_t read_bytes_line(VQSObject pool, char *out, size_t room) {
    size_t n = 0;
    while (n < room) {
        const int16_t c = dp_getc(pool);
        if (c <= 0) break; // the end, or a NUL that closes the line
        if (c == '\n') {
            out[n++] = '\n';
            break;
        }
        if (c == '\r') {
            out[n++] = '\n';
            const int16_t after = dp_getc(pool);
            if (after >= 0 && after != '\n') dp_ungetc(pool, after);
            break;
        }
        // A lead byte whose sequence does not fit after others waits for the next call.
        if (c >= 0x80 && n > 0 && static_cast<size_t>(utf8_length(static_cast<unsigned char>(c))) > room - n) {
            dp_ungetc(pool, c);
            break;
        }
        out[n++] = static_cast<char>(c);
    }
    return n;
}

// Where a line is read into: the caller's buffer itself, or a new string's.
template <class Out> struct BufferLine {
    Out *out;
    size_t n = 0;
    size_t size() const { return n; }
    bool empty() const { return n == 0; }
    void push_back(Out c) { out[n++] = c; }
    void append(const Out *from, const Out *to) {
        while (from != to) out[n++] = *from++;
    }
};
template <class Out> struct OwnLine {
    std::basic_string<Out> text;
    size_t size() const { return text.size(); }
    bool empty() const { return text.empty(); }
    void push_back(Out c) { text.push_back(c); }
    void append(const Out *from, const Out *to) { text.append(from, to); }
};

// The line reading of file and memory pools for either kind of caller; a pass-through pool
// hands the call to its inner pool's line reading (of the caller's kind).
// What a line read gives back to the pool (the character after a lone CR, one that does
// not fit) goes through the push-back stack, which drops the caller's mark. Those bytes are
// the pool's own, read again from the same place: the read keeps the mark as it found it
// and then checks it against where the read ended, as any read does.
class MarkKept {
  public:
    MarkKept(VQSObject pool, DataPoolRecord *r)
        : pool_(pool), r_(r), position_(r->markPosition), limit_(r->markLimit) {}
    MarkKept(const MarkKept &) = delete;
    MarkKept &operator=(const MarkKept &) = delete;
    ~MarkKept() {
        r_->markPosition = position_;
        r_->markLimit = limit_;
        dp_check_mark(pool_, r_);
    }

  private:
    VQSObject pool_;
    DataPoolRecord *r_;
    int64_t position_;
    int32_t limit_;
};

template <class Out> Out *gets_line(VQSObject pool, DataPoolRecord *r, Out **buffer, int32_t size, bool own) {
    constexpr bool wide = sizeof(Out) == 2;
    bool big = false;
    int32_t width = unit_width(r->encoding, &big, kSlotGets);
    if (width == 0) return nullptr;
    const size_t room = own ? SIZE_MAX : static_cast<size_t>(size - 1);
    const MarkKept mark(pool, r);
    try {
        int tooSmall = 0;
        if (!own && !wide && width == 1) {
            const size_t n = read_bytes_line(pool, reinterpret_cast<char *>(*buffer), room);
            (*buffer)[n] = 0;
            return n ? *buffer : nullptr;
        }
        if (!own) {
            // Straight into the caller's buffer, which holds the room and the NUL.
            BufferLine<Out> line{*buffer};
            read_line<Out>(pool, width, big, room, line, &tooSmall);
            (*buffer)[line.n] = 0;
            if (tooSmall) {
                refuse_small(wide, size, tooSmall);
                return nullptr;
            }
            return line.n ? *buffer : nullptr;
        }
        OwnLine<Out> own_line;
        std::basic_string<Out> &line = own_line.text;
        read_line<Out>(pool, width, big, room, own_line, &tooSmall);
        if (line.empty()) return nullptr;
        Out *out = give_line(line, buffer, size, own);
        if (!out) TB_CORE_NO_MEMORY(dp_location(kSlotGets));
        return out;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(dp_location(kSlotGets));
        return nullptr;
    }
}

} // namespace

char *VQS_DataPool_DPGets(VQSObject pool, char **buffer, int32_t size) {
    DataPoolRecord *r = dp_record(pool);
    bool own = false;
    if (!r || !gets_arguments(reinterpret_cast<void **>(buffer), size, &own)) {
        fail(kSlotGets);
        return nullptr;
    }
    if (is_passthrough(r)) return dp_gets(r->inner, own ? nullptr : *buffer, size);
    return gets_line<char>(pool, r, buffer, size, own);
}

int16_t VQS_DataPool_DPCopyBytes(VQSObject destination, VQSObject source, int32_t count) {
    DataPoolRecord *r = dp_record(destination);
    if (!r || !source) {
        fail(kSlotCopyBytes);
        return -1;
    }
    if (is_passthrough(r)) return dp_copy_bytes(r->inner, source, count);
    dp_drop_mark(r);
    if (count < 1) return 0;
    auto *buffer = static_cast<unsigned char *>(std::malloc(kCopyChunk + 1));
    if (!buffer) {
        TB_CORE_NO_MEMORY(dp_location(kSlotCopyBytes));
        return -1;
    }
    int16_t st = 0;
    for (int32_t done = 0; done < count && st == 0;) {
        int32_t chunk = std::min(kCopyChunk, count - done);
        if (dp_read(source, buffer, chunk, 1) != 1 || dp_write(destination, buffer, chunk, 1) != 1) {
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, dp_location(kSlotCopyBytes), TB_MSG_CALL_FAILED, nullptr);
            st = -1;
        }
        done += chunk;
    }
    std::free(buffer);
    return st;
}

int16_t VQS_DataPool_DPCopyFile(VQSObject source, VQSObject destination, int16_t closeBoth) {
    DataPoolRecord *r = dp_record(source);
    const int32_t loc = dp_location(kSlotCopyFile);
    if (!r || !destination) {
        fail(kSlotCopyFile);
        return -1;
    }
    if (is_passthrough(r)) return dp_copy_file(r->inner, destination, closeBoth);
    dp_drop_mark(r);
    int32_t here = dp_tell(source);
    if (dp_seek(source, 0, 2) != 0) {
        TB_CORE_CALL(loc, -1);
        return -1;
    }
    int32_t end = dp_tell(source);
    bool switched = false;
    if (!prepare_mode(source, kSlotCopyFile, &switched)) return -1;
    if (dp_seek(source, here, 0) != 0 || dp_copy_bytes(destination, source, end - here) != 0) {
        TB_CORE_CALL(loc, -2);
        return -2;
    }
    if (closeBoth) {
        VQSObject s = source, d = destination;
        int16_t a = dp_close(&s);
        int16_t b = dp_close(&d);
        if (a != 0 || b != 0) {
            TB_CORE_CALL(loc, -3);
            return -3;
        }
        return 0;
    }
    if (switched && !restore_mode(source, kSlotCopyFile)) return -2;
    if (dp_flush(destination) != 0) {
        TB_CORE_CALL(loc, -3);
        return -3;
    }
    return 0;
}

int16_t VQS_DataPool_DPBigRead(VQSObject pool, void **buffer, int32_t *count) {
    DataPoolRecord *r = dp_record(pool);
    if (!r || !buffer || !count || *count < 0 || (*count > 0 && !*buffer)) {
        fail(kSlotBigRead);
        return -1;
    }
    if (is_passthrough(r)) return dp_big_read(r->inner, *buffer, *count);
    if (*count == 0) return 0;
    if (!read_chunks(pool, static_cast<unsigned char *>(*buffer), *count)) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, dp_location(kSlotBigRead), TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    dp_check_mark(pool, r);
    return 0;
}

int16_t VQS_DataPool_DPBigWrite(VQSObject pool, const void *buffer, int32_t count) {
    DataPoolRecord *r = dp_record(pool);
    if (!r || !buffer || count < 0) {
        fail(kSlotBigWrite);
        return -1;
    }
    if (is_passthrough(r)) return dp_big_write(r->inner, buffer, count);
    dp_drop_mark(r);
    const auto *in = static_cast<const unsigned char *>(buffer);
    for (int32_t done = 0; done < count;) {
        int32_t chunk = std::min(kCopyChunk, count - done);
        if (dp_write(pool, in + done, chunk, 1) != 1) {
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, dp_location(kSlotBigWrite), TB_MSG_CALL_FAILED, nullptr);
            return -1;
        }
        done += chunk;
    }
    return 0;
}

int16_t VQS_DataPool_DPToString(VQSObject pool, int32_t *count, char **text) {
    if (text) *text = nullptr;
    if (count) *count = 0;
    DataPoolRecord *r = dp_record(pool);
    const int32_t loc = dp_location(kSlotToString);
    if (!r || !text) {
        fail(kSlotToString);
        return -1;
    }
    if (is_passthrough(r)) return dp_to_string(r->inner, count, text);
    bool big = false;
    int32_t width = unit_width(r->encoding, &big, kSlotToString);
    if (width == 0) return -1;
    if (dp_seek(pool, 0, 2) != 0) {
        TB_CORE_CALL(loc, -1);
        return -1;
    }
    int32_t size = dp_tell(pool);
    size -= size % width;
    bool switched = false;
    if (!prepare_mode(pool, kSlotToString, &switched)) return -1;
    auto *raw = static_cast<unsigned char *>(zt_malloc(static_cast<ptrdiff_t>(size) + width));
    if (!raw) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    if (dp_seek(pool, 0, 0) != 0 || dp_big_read(pool, raw, size) != 0) {
        zt_free(raw);
        TB_CORE_CALL(loc, -1);
        return -1;
    }
    char *out = nullptr;
    if (width == 1) {
        raw[size] = 0;
        out = reinterpret_cast<char *>(raw);
    } else {
        try {
            std::u16string units(static_cast<size_t>(size / 2), u'\0');
            for (size_t i = 0; i < units.size(); ++i) {
                unsigned char a = raw[2 * i], b = raw[2 * i + 1];
                units[i] = static_cast<char16_t>(big ? (a << 8) | b : (b << 8) | a);
            }
            zt_free(raw);
            raw = nullptr;
            out = cp_strdupA(platform::utf16_to_utf8(units).c_str());
        } catch (const std::bad_alloc &) {
            zt_free(raw);
            out = nullptr;
        }
        if (!out) {
            TB_CORE_NO_MEMORY(loc);
            return -1;
        }
    }
    if (switched && !restore_mode(pool, kSlotToString)) {
        cp_freeA(out);
        return -1;
    }
    *text = out;
    if (count) *count = size / width;
    dp_check_mark(pool, r);
    return 0;
}

int16_t VQS_DataPool_DPMark(VQSObject pool, int32_t limit) {
    DataPoolRecord *r = dp_record(pool);
    if (r && limit <= 0) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "DPMark: the read limit (its second argument) is %d; a mark holds while 1 byte or more is read",
                      static_cast<int>(limit));
        fail(kSlotMark, TB_MSG_INVALID_PARAMETERS, text);
        return -1;
    }
    if (!r) {
        fail(kSlotMark);
        return -1;
    }
    if (is_passthrough(r)) return dp_mark(r->inner, limit);
    int32_t here = dp_tell(pool);
    r->markPosition = here;
    r->markLimit = limit;
    return 0;
}

int16_t VQS_DataPool_DPReset(VQSObject pool) {
    DataPoolRecord *r = dp_record(pool);
    if (!r) {
        fail(kSlotReset);
        return -1;
    }
    if (is_passthrough(r)) return dp_reset(r->inner);
    if (r->markPosition < 0 || r->markLimit <= 0) {
        fail(kSlotReset, kMsgBadMark);
        return -1;
    }
    // The bytes from the mark on are read again from the store: a byte a line read left on
    // the push-back stack (kept with the mark) would otherwise come before them a second time.
    r->pushbackCount = 0;
    if (is_file(r)) {
        if (!r->stream || ::fseeko(r->stream, static_cast<off_t>(r->markPosition), SEEK_SET) != 0) {
            TB_CORE_CALL(dp_location(kSlotReset), -1);
            return -1;
        }
        return 0;
    }
    r->position = r->markPosition;
    return 0;
}

int16_t VQS_DataPool_DPReadAvailable(VQSObject pool, uint8_t **buffer, int32_t *count) {
    if (buffer) *buffer = nullptr;
    if (count) *count = 0;
    DataPoolRecord *r = dp_record(pool);
    const int32_t loc = dp_location(kSlotReadAvailable);
    if (!r || !buffer || !count) {
        fail(kSlotReadAvailable);
        return -1;
    }
    if (is_passthrough(r)) return dp_read_available(r->inner, buffer, count);
    int64_t n = available(r);
    if (n < 0 || n > kMaxPoolSize) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, n < 0 ? TB_MSG_CALL_FAILED : TB_MSG_INVALID_PARAMETERS, nullptr);
        return -1;
    }
    auto *out = static_cast<uint8_t *>(zt_malloc(static_cast<ptrdiff_t>(n ? n : 1)));
    if (!out) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    if (!read_chunks(pool, out, n)) {
        zt_free(out);
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    *buffer = out;
    *count = static_cast<int32_t>(n);
    dp_check_mark(pool, r);
    return 0;
}

int16_t VQS_DataPool_DPReadAvailableIntoBuffer(VQSObject pool, uint8_t *buffer, int32_t size, int32_t *count) {
    if (count) *count = -1;
    DataPoolRecord *r = dp_record(pool);
    const int32_t loc = dp_location(kSlotReadAvailableIntoBuffer);
    if (!r || !buffer || !count || size < 0) {
        fail(kSlotReadAvailableIntoBuffer);
        return -1;
    }
    if (is_passthrough(r)) return dp_read_available_into_buffer(r->inner, buffer, size, count);
    int64_t n = available(r);
    if (n < 0) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    n = std::min<int64_t>(n, size);
    if (!read_chunks(pool, buffer, n)) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    *count = static_cast<int32_t>(n);
    dp_check_mark(pool, r);
    return 0;
}

// ---- formatted writing ----

namespace {

int32_t write_text(VQSObject pool, const char *text) {
    size_t n = std::strlen(text);
    if (n == 0) return 0;
    if (n > static_cast<size_t>(kMaxPoolSize)) {
        TB_CORE_INVALID(kLocPrintf);
        return -1;
    }
    bool ok = n <= static_cast<size_t>(kPrintfOneWrite) ? dp_write(pool, text, static_cast<int32_t>(n), 1) == 1
                                                         : dp_big_write(pool, text, static_cast<int32_t>(n)) == 0;
    if (!ok) {
        TB_CORE_ERROR(TB_ERRKIND_CALL, errno, kLocPrintf, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    return static_cast<int32_t>(n);
}

} // namespace

int32_t DPVPrintf(VQSObject pool, const char *format, va_list args) {
    if (!pool || !format) {
        TB_CORE_INVALID(kLocPrintf);
        return -1;
    }
    // The narrow formatter: string arguments without a size prefix are narrow, as the
    // caller passes them.
    char *text = cp_vsmprintfA(format, args);
    if (!text) {
        TB_CORE_NO_MEMORY(kLocPrintf);
        return -1;
    }
    int32_t n = write_text(pool, text);
    cp_freeA(text);
    return n;
}

int32_t DPVPrintfW(VQSObject pool, const TBWChar *format, va_list args) {
    if (!pool || !format) {
        TB_CORE_INVALID(kLocPrintf);
        return -1;
    }
    TBWChar *wide = cp_vsmprintfW(format, args);
    if (!wide) {
        TB_CORE_NO_MEMORY(kLocPrintf);
        return -1;
    }
    char *text = nullptr;
    int32_t st = cp_convertWToA(wide, &text);
    cp_freeW(wide);
    if (st != 0 || !text) {
        cp_freeA(text);
        TB_CORE_CALL(kLocPrintf, st ? st : -1);
        return -1;
    }
    int32_t n = write_text(pool, text);
    cp_freeA(text);
    return n;
}

int32_t DPPrintf(VQSObject pool, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t n = DPVPrintf(pool, format, args);
    va_end(args);
    return n;
}

int32_t DPPrintfW(VQSObject pool, const TBWChar *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t n = DPVPrintfW(pool, format, args);
    va_end(args);
    return n;
}

// ---- line reading across string kinds ----

namespace {

template <class From, class To> bool convert_line(const From *in, std::basic_string<To> &out) {
    try {
        if constexpr (sizeof(From) == 1) out = platform::utf8_to_utf16(in);
        else out = platform::utf16_to_utf8(in);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// Calls a reader of the other kind with a line buffer of its own and hands the converted
// line to the caller's buffer (or as a new string).
template <class Caller, class Reader>
Caller *bridge(VQSObject pool, VQSProc proc, Caller **buffer, int32_t size) {
    const int32_t loc = dp_location(kSlotGets);
    bool own = false;
    if (!pool || !proc || !gets_arguments(reinterpret_cast<void **>(buffer), size, &own)) {
        TB_CORE_INVALID(loc);
        return nullptr;
    }
    // The reader's buffer holds no more than the caller's can take once converted: a narrow
    // line of n bytes is at most n UTF-16 units, a wide line of n units at most 3n bytes
    // (a pair, two units, is four). A line is never cut after it was read.
    int32_t readerSize = size;
    if (!own && sizeof(Caller) == 1) {
        readerSize = (size - 1) / 3 + 1;
        if (readerSize < 2) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "DPGets: the buffer (its first argument) of %d bytes cannot hold a character of the pool's "
                          "UTF-16 line reader, which needs 4",
                          static_cast<int>(size));
            TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, TB_MSG_INVALID_PARAMETERS, text);
            **buffer = 0;
            return nullptr;
        }
    }
    Reader *line = nullptr;
    if (!own) {
        line = static_cast<Reader *>(
            zt_cmalloc(static_cast<ptrdiff_t>(readerSize) * static_cast<ptrdiff_t>(sizeof(Reader))));
        if (!line) {
            TB_CORE_NO_MEMORY(loc);
            return nullptr;
        }
    }
    Reader *got = reinterpret_cast<Reader *(*)(VQSObject, Reader **, int32_t)>(proc)(pool, &line, own ? 0 : readerSize);
    if (!got) {
        zt_free(line);
        if (!own) **buffer = 0;
        return nullptr;
    }
    std::basic_string<Caller> converted;
    bool ok = convert_line(got, converted);
    if (own) zt_free(got);
    else zt_free(line);
    if (!ok) {
        TB_CORE_NO_MEMORY(loc);
        return nullptr;
    }
    Caller *out = give_line(converted, buffer, size, own);
    if (!out) TB_CORE_NO_MEMORY(loc);
    return out;
}

VQSProc gets_slot(VQSObject pool) {
    if (!pool) return nullptr;
    VEPV *v = __atomic_load_n(&pool->vepv, __ATOMIC_ACQUIRE);
    if (!v || v->levelCount <= kDataPoolLevel || !v->levels[kDataPoolLevel] ||
        v->levels[kDataPoolLevel]->slotCount <= kSlotGets)
        return nullptr;
    return v->levels[kDataPoolLevel]->slots[kSlotGets];
}

// Whether the pool's class reads lines in UTF-16 units (its line reader is wide).
bool wide_reader(VQSObject pool) { return VQSObject_IsMultibyte(pool, kDataPoolLevel, kSlotGets) == 0; }

// A conversion asked of a pool whose line reader is already of the caller's kind: the line
// would be converted from the kind it is not in (a narrow line read as UTF-16 units gives
// garbled text). Refused, naming the function, the pool and the function that reads it.
bool same_kind_refused(VQSObject pool, bool wideCaller) {
    if (!pool || wide_reader(pool) != wideCaller) return false;
    char text[240];
    std::snprintf(text, sizeof text,
                  wideCaller ? "DPGetsWToA: the pool (its first argument) reads its lines in UTF-16 units itself, "
                               "which need no conversion for a wide caller: DPGetsW reads them"
                             : "DPGetsAToW: the pool (its first argument) reads its lines in bytes itself, which "
                               "need no conversion for a narrow caller: DPGets reads them");
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, dp_location(kSlotGets), TB_MSG_INVALID_PARAMETERS, text);
    return true;
}

} // namespace

char *DPGetsAToW(VQSObject pool, char **buffer, int32_t size) {
    if (same_kind_refused(pool, false)) {
        if (buffer && *buffer && size > 0) **buffer = 0;
        return nullptr;
    }
    return bridge<char, TBWChar>(pool, gets_slot(pool), buffer, size);
}
TBWChar *DPGetsWToA(VQSObject pool, TBWChar **buffer, int32_t size) {
    VQSProc proc = gets_slot(pool);
    if (proc != reinterpret_cast<VQSProc>(&VQS_DataPool_DPGets)) {
        if (same_kind_refused(pool, true)) {
            if (buffer && *buffer && size > 0) **buffer = 0;
            return nullptr;
        }
        return bridge<TBWChar, char>(pool, proc, buffer, size);
    }
    // The pool's own line reading gives the wide caller its line directly: as many units as
    // the caller's buffer holds, no character cut by a conversion.
    DataPoolRecord *r = dp_record(pool);
    bool own = false;
    if (!r || !gets_arguments(reinterpret_cast<void **>(buffer), size, &own)) {
        TB_CORE_INVALID(dp_location(kSlotGets));
        return nullptr;
    }
    if (is_passthrough(r)) return DPGetsWToA(r->inner, buffer, size);
    return gets_line<TBWChar>(pool, r, buffer, size, own);
}
char *DPGetsAToWByProc(VQSObject pool, VQSProc proc, char **buffer, int32_t size) {
    return bridge<char, TBWChar>(pool, proc, buffer, size);
}
TBWChar *DPGetsWToAByProc(VQSObject pool, VQSProc proc, TBWChar **buffer, int32_t size) {
    return bridge<TBWChar, char>(pool, proc, buffer, size);
}

} // namespace tb::core
