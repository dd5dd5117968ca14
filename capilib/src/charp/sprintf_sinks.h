// Where the formatted-output engine writes: the writers it is instantiated with.
//
// A wide writer passes UTF-16 text to a sink whose put() behaves as an output callback
// (the caller's callback itself, the caller's buffer, or a growing heap block). The UTF-8
// writer of the narrow entry points builds the narrow text directly: it writes the same
// bytes that converting the engine's wide text to UTF-8 would give (a text ends at its
// first terminator, a lone surrogate becomes U+FFFD, a pair one code point) and counts
// the wide units of that text, which %n reports and the 32-bit guard limits.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "charp/sprintf_callbacks.h"
#include "charp/unicode_units.h"
#include "platform/utf.h"
#include "tamberly/cp_printf.h"

namespace tb::capi::printf {

// Copies unitSize units count times to dst.
inline void repeat_units(TBWChar *dst, const TBWChar *data, int32_t unitSize, int32_t count) {
    if (unitSize == 1) {
        TBWChar u = data[0];
        for (int32_t i = 0; i < count; ++i) dst[i] = u;
        return;
    }
    for (int32_t i = 0; i < count; ++i)
        std::memcpy(dst + static_cast<size_t>(i) * unitSize, data, unitSize * sizeof(TBWChar));
}

// ---------------------------------------------------------------------------------
// Sinks of wide text: put() answers as an output callback does (units stored, or -1).

// The caller's output callback.
struct CallbackSink {
    CPOutputCallback callback;
    void *context;
    int32_t put(const TBWChar *data, int32_t unitSize, int32_t count) {
        return callback(context, data, unitSize, count);
    }
};

// The caller's buffer of a CPOutputContext (the buffer callback).
struct BufferSink {
    CPOutputContext *c;
    int32_t put(const TBWChar *data, int32_t unitSize, int32_t count) {
        int64_t units = static_cast<int64_t>(unitSize) * count;
        if (units <= 0) return 0;
        if (c->capacity != -1 && units > static_cast<int64_t>(c->capacity) - c->position) return put_cut(data, unitSize);
        TBWChar *dst = c->buffer + c->position;
        if (count == 1) std::memcpy(dst, data, static_cast<size_t>(unitSize) * sizeof(TBWChar));
        else repeat_units(dst, data, unitSize, count);
        c->position += static_cast<int32_t>(units);
        return static_cast<int32_t>(units);
    }
    int32_t put_cut(const TBWChar *data, int32_t unitSize);
};

// A heap block of a CPOutputContext that grows from the library's allocator (the malloc
// callback).
struct MallocSink {
    CPOutputContext *c;
    int32_t put(const TBWChar *data, int32_t unitSize, int32_t count) {
        int64_t units = static_cast<int64_t>(unitSize) * count;
        if (units <= 0) return 0;
        if (c->position + units > c->capacity && !grow(units)) return -1;
        TBWChar *dst = c->buffer + c->position;
        if (count == 1) std::memcpy(dst, data, static_cast<size_t>(unitSize) * sizeof(TBWChar));
        else repeat_units(dst, data, unitSize, count);
        c->position += static_cast<int32_t>(units);
        return static_cast<int32_t>(units);
    }
    bool grow(int64_t units);
};

// Everything the engine writes as wide text goes through here: the sink, the count of
// units it stored and a guard that keeps the count within 32 bits.
template <class Sink>
struct WideWriter {
    using Unit = TBWChar;
    static constexpr bool kUtf8 = false;

    Sink sink;
    int64_t stored = 0;    // units the sink reports stored (the terminator included)
    int64_t requested = 0; // units asked for

    bool put(const TBWChar *data, int64_t unitSize, int64_t count) {
        if (unitSize <= 0 || count <= 0) return true;
        requested += unitSize * count;
        if (requested > INT32_MAX) return false; // the count no longer fits the result
        int32_t r = sink.put(data, static_cast<int32_t>(unitSize), static_cast<int32_t>(count));
        if (r < 0) return false;
        stored += r;
        return true;
    }
    bool text(const TBWChar *data, int64_t length) { return put(data, length, 1); }
    bool wide(const TBWChar *data, int64_t length) { return put(data, length, 1); }
    bool literal(const TBWChar *data, int64_t length) { return put(data, length, 1); }
    bool run(TBWChar unit, int64_t count) { return put(&unit, 1, count); }
};

// ---------------------------------------------------------------------------------
// UTF-8 text

class Utf8Writer {
  public:
    using Unit = char;
    static constexpr bool kUtf8 = true;

    int64_t stored = 0; // wide units of the text so far (the terminator included)

    Utf8Writer() = default;
    ~Utf8Writer() {
        if (data_ != space_) std::free(data_);
    }
    Utf8Writer(const Utf8Writer &) = delete;
    Utf8Writer &operator=(const Utf8Writer &) = delete;

    // Ends the text where the engine left it (a high surrogate left waiting becomes
    // U+FFFD), as its terminator does.
    bool finish() {
        if (cut_) return true;
        cut_ = true;
        return !pending_ || flush_pending();
    }

    // The bytes of the text (without a terminator).
    const char *data() const { return data_; }
    size_t size() const { return size_; }

    // ASCII text other than the terminator (digits, signs, a formatted floating value).
    bool text(const char *s, int64_t n) {
        if (n <= 0) return true;
        if (!count(n)) return false;
        if (cut_) return true;
        if (pending_ && !flush_pending()) return false;
        if (!reserve(static_cast<size_t>(n))) return false;
        copy_small(reinterpret_cast<const unsigned char *>(s), static_cast<size_t>(n));
        return true;
    }

    // A unit repeated: padding, the '%' of "%%", the terminator.
    bool run(TBWChar unit, int64_t n) {
        if (n <= 0) return true;
        if (!count(n)) return false;
        if (cut_) return true;
        if (unit != 0 && unit < 0x80) {
            if (pending_ && !flush_pending()) return false;
            if (!reserve(static_cast<size_t>(n))) return false;
            std::memset(data_ + size_, static_cast<int>(unit), static_cast<size_t>(n));
            size_ += static_cast<size_t>(n);
            return true;
        }
        for (int64_t i = 0; i < n && !cut_; ++i)
            if (!unit_out(unit)) return false;
        return true;
    }

    // Wide text of n units.
    bool wide(const TBWChar *s, int64_t n) {
        if (n <= 0) return true;
        if (!count(n)) return false;
        for (int64_t i = 0; i < n && !cut_; ++i)
            if (!unit_out(s[i])) return false;
        return true;
    }

    // Literal text of a wide format (message texts).
    bool literal(const TBWChar *s, int64_t n) { return wide(s, n); }

    // Literal text of a narrow format: n bytes of UTF-8 (the last may be the terminator).
    bool literal(const char *s, int64_t n) {
        if (n <= 0) return true;
        const auto *b = reinterpret_cast<const unsigned char *>(s);
        // The common case at once: a short run of ASCII, the terminator perhaps at its end.
        const bool terminator = b[n - 1] == 0;
        const size_t m = static_cast<size_t>(n) - (terminator ? 1 : 0);
        if (m <= 32 && !cut_ && !pending_) {
            unsigned char high = 0;
            for (size_t i = 0; i < m; ++i) high |= b[i];
            if (!(high & 0x80)) {
                if (!reserve(m)) return false;
                copy_small(b, m);
                cut_ = terminator;
                return count(n);
            }
        }
        return utf8_out(b, static_cast<size_t>(n)) && count(counted_);
    }

    // A whole narrow (UTF-8) string argument, up to its terminator.
    bool narrow(const char *s) {
        const auto *b = reinterpret_cast<const unsigned char *>(s);
        return utf8_out(b, SIZE_MAX) && count(counted_);
    }

    // The first `length` wide units of a narrow string argument (its length in units is
    // at least that); a length that ends inside a pair writes the pair's high half.
    bool narrow(const char *s, int64_t length);

  private:
    static constexpr size_t kLocal = 1024;

    bool count(int64_t n) {
        stored += n;
        return stored <= INT32_MAX; // the count no longer fits the result
    }
    bool reserve(size_t n) { return size_ + n <= capacity_ || grow(n); }
    // Appends n reserved bytes; short pieces (most of them) without a call of memcpy.
    void copy_small(const unsigned char *b, size_t n) {
        char *d = data_ + size_;
        if (n <= 16) {
            for (size_t i = 0; i < n; ++i) d[i] = static_cast<char>(b[i]);
        } else {
            std::memcpy(d, b, n);
        }
        size_ += n;
    }
    bool grow(size_t n);
    bool put_code_point(char32_t cp) {
        if (!reserve(4)) return false;
        size_ += tb::capi::utf8_encode(cp, data_ + size_);
        return true;
    }
    bool flush_pending() {
        pending_ = 0;
        return put_code_point(tb::platform::kReplacement);
    }
    // One wide unit of the text.
    bool unit_out(TBWChar u) {
        if (cut_) return true;
        if (pending_) {
            if (u >= 0xDC00 && u <= 0xDFFF) {
                char32_t cp = 0x10000 + ((static_cast<char32_t>(pending_) - 0xD800) << 10) + (u - 0xDC00);
                pending_ = 0;
                return put_code_point(cp);
            }
            if (!flush_pending()) return false;
        }
        if (u == 0) {
            cut_ = true;
            return true;
        }
        if (u < 0x80) {
            if (!reserve(1)) return false;
            data_[size_++] = static_cast<char>(u);
            return true;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            pending_ = u;
            return true;
        }
        return put_code_point(u >= 0xDC00 && u <= 0xDFFF ? tb::platform::kReplacement : u);
    }
    // UTF-8 bytes: `end` bytes of a format, whose terminator is written and ends the text,
    // or (end SIZE_MAX) a string up to its terminator. Malformed sequences become U+FFFD.
    // Leaves the count of wide units in counted_.
    bool utf8_out(const unsigned char *b, size_t end);

    char *data_ = space_;
    size_t size_ = 0;
    size_t capacity_ = kLocal;
    int64_t counted_ = 0;
    TBWChar pending_ = 0; // a high surrogate waiting for its low half
    bool cut_ = false;    // a terminator was written: the text has ended
    char space_[kLocal];
};

} // namespace tb::capi::printf
