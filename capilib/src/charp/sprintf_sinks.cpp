// The output sinks of the formatted-output engine and the two output callbacks that the
// library's other formatting code shares.
#define TB_SOURCE "src/charp/cp_sprintf"

#include "charp/sprintf_sinks.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "capiruntime/report.h"
#include "tamberly/cp_string.h"

namespace tb::capi::printf {

namespace {

constexpr int32_t kLocMallocCallback = 2031; // sprintfMallocCallback

// Growth step of a heap buffer: at least 32 units and what is to be written, and half
// the present capacity so that a long text is copied a bounded number of times.
int64_t growth(int32_t capacity, int64_t units) {
    int64_t step = units > 32 ? units : 32;
    if (step < capacity / 2) step = capacity / 2;
    return step;
}

} // namespace

int32_t BufferSink::put_cut(const TBWChar *data, int32_t unitSize) {
    int64_t room = c->capacity - static_cast<int64_t>(c->position);
    if (room <= 0) return 0;
    // Only whole repetitions and then the head of the next one.
    int64_t whole = room / unitSize;
    repeat_units(c->buffer + c->position, data, unitSize, static_cast<int32_t>(whole));
    int64_t rest = room - whole * unitSize;
    std::memcpy(c->buffer + c->position + whole * unitSize, data, static_cast<size_t>(rest) * sizeof(TBWChar));
    c->position += static_cast<int32_t>(room);
    return static_cast<int32_t>(room);
}

bool MallocSink::grow(int64_t units) {
    int64_t capacity = c->capacity + growth(c->capacity, units);
    if (capacity > INT32_MAX) capacity = INT32_MAX;
    TBWChar *grown = capacity >= c->position + units
                         ? cp_reallocW(c->buffer, static_cast<int32_t>(capacity), c->capacity)
                         : nullptr;
    if (!grown) {
        TB_REPORT_NO_MEMORY(kLocMallocCallback, errno ? errno : ENOMEM);
        return false;
    }
    c->buffer = grown;
    c->capacity = static_cast<int32_t>(capacity);
    return true;
}

bool Utf8Writer::grow(size_t n) {
    size_t capacity = capacity_ * 2;
    if (capacity < size_ + n) capacity = size_ + n;
    char *grown = data_ == space_ ? static_cast<char *>(std::malloc(capacity))
                                  : static_cast<char *>(std::realloc(data_, capacity));
    if (!grown) {
        TB_REPORT_NO_MEMORY(kLocMallocCallback, errno ? errno : ENOMEM);
        return false;
    }
    if (data_ == space_) std::memcpy(grown, space_, size_);
    data_ = grown;
    capacity_ = capacity;
    return true;
}

namespace {

// The length of the run of ASCII bytes at the start of b[0, n) (no byte has its high bit).
size_t ascii_run(const unsigned char *b, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, b + i, 8);
        if (v & 0x8080808080808080u) break;
    }
    while (i < n && b[i] < 0x80) ++i;
    return i;
}

} // namespace

bool Utf8Writer::utf8_out(const unsigned char *b, size_t end) {
    // A string ends before its terminator; a format's text may end with the terminator,
    // which is written after the bytes before it.
    bool terminator = false;
    if (end == SIZE_MAX) {
        end = std::strlen(reinterpret_cast<const char *>(b));
    } else if (end > 0 && b[end - 1] == 0) {
        terminator = true;
        --end;
    }
    int64_t units = 0;
    size_t i = 0;
    while (i < end) {
        const size_t n = ascii_run(b + i, end - i);
        if (n > 0) {
            units += static_cast<int64_t>(n);
            if (!cut_) {
                if (pending_ && !flush_pending()) return false;
                if (!reserve(n)) return false;
                std::memcpy(data_ + size_, b + i, n);
                size_ += n;
            }
            i += n;
            if (i >= end) break;
        }
        const char32_t cp = tb::platform::utf8_decode(b, end, i);
        units += cp > 0xFFFF ? 2 : 1;
        if (!cut_) {
            if (pending_ && !flush_pending()) return false;
            if (!put_code_point(cp)) return false;
        }
    }
    if (terminator) {
        ++units;
        if (!unit_out(0)) return false;
    }
    counted_ = units;
    return true;
}

bool Utf8Writer::narrow(const char *s, int64_t length) {
    if (length <= 0) return true;
    if (!count(length)) return false;
    const auto *b = reinterpret_cast<const unsigned char *>(s);
    int64_t done = 0;
    size_t i = 0;
    while (done < length && !cut_) {
        if (b[i] < 0x80) {
            size_t n = 0;
            while (done + static_cast<int64_t>(n) < length && b[i + n] < 0x80) ++n;
            if (pending_ && !flush_pending()) return false;
            if (!reserve(n)) return false;
            std::memcpy(data_ + size_, b + i, n);
            size_ += n;
            i += n;
            done += static_cast<int64_t>(n);
            continue;
        }
        const char32_t cp = tb::platform::utf8_decode(b, SIZE_MAX, i);
        if (cp > 0xFFFF && done + 2 > length) { // the length ends inside the pair
            TBWChar pair[2];
            tb::capi::utf16_encode(cp, pair);
            return unit_out(pair[0]);
        }
        if (pending_ && !flush_pending()) return false;
        if (!put_code_point(cp)) return false;
        done += cp > 0xFFFF ? 2 : 1;
    }
    return true;
}

} // namespace tb::capi::printf

// ---------------------------------------------------------------------------------
// The two callbacks

namespace tb::capi {

int32_t sprintfBufferCallback(void *context, const TBWChar *data, int32_t unitSize, int32_t count) {
    return printf::BufferSink{static_cast<CPOutputContext *>(context)}.put(data, unitSize, count);
}

int32_t sprintfMallocCallback(void *context, const TBWChar *data, int32_t unitSize, int32_t count) {
    return printf::MallocSink{static_cast<CPOutputContext *>(context)}.put(data, unitSize, count);
}

} // namespace tb::capi
