// The formatted-output engine and its entry points.
//
// The engine works on wide text only and writes through an output callback. Beside C's
// conversions it knows positional arguments ("%1$s"), %U / %D (URL-encode / -decode the
// string argument), %#s (the text of a message id) and the prefixes h / l on string
// conversions (narrow / wide argument in either kind of call).
//
// The engine keeps no state between calls: everything lives on the caller's stack (or,
// for long outputs and more than ten positional conversions, in blocks of the heap that
// the call frees before it returns).
#define TB_SOURCE "src/charp/cp_sprintf"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "charp/sprintf_internal.h"
#include "charp/unicode_units.h"
#include "platform/utf.h"
#include "report.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/localization.h"
#include "tamberly/zu_url.h"

namespace {

constexpr int32_t kLocMallocCallback = 2031; // sprintfMallocCallback
constexpr int32_t kLocPositional = 158;      // vsprintfPositionalWorker

// ---------------------------------------------------------------------------------
// Output

// Copies unitSize units count times to dst.
void repeat_units(TBWChar *dst, const TBWChar *data, int32_t unitSize, int32_t count) {
    if (unitSize == 1) {
        TBWChar u = data[0];
        for (int32_t i = 0; i < count; ++i) dst[i] = u;
        return;
    }
    for (int32_t i = 0; i < count; ++i) std::memcpy(dst + static_cast<size_t>(i) * unitSize, data, unitSize * sizeof(TBWChar));
}

// Growth step of a heap buffer: at least 32 units and what is to be written, and half
// the present capacity so that a long text is copied a bounded number of times.
int64_t growth(int32_t capacity, int64_t units) {
    int64_t step = units > 32 ? units : 32;
    if (step < capacity / 2) step = capacity / 2;
    return step;
}

// A malloc-callback context that starts in a buffer of the caller's stack and moves to
// the heap only when the text outgrows it (the narrow entry points use it, so that a
// short text costs no heap block for the wide intermediate).
struct LocalSink {
    CPOutputContext out;
    TBWChar *local;
    static constexpr int32_t kLocal = 512;
    TBWChar space[kLocal];

    LocalSink() : out{space, kLocal, 0}, local(space) {}
    ~LocalSink() {
        if (out.buffer != local) cp_freeW(out.buffer);
    }
    LocalSink(const LocalSink &) = delete;
    LocalSink &operator=(const LocalSink &) = delete;
};

int32_t local_sink_callback(void *context, const TBWChar *data, int32_t unitSize, int32_t count) {
    auto *sink = static_cast<LocalSink *>(context);
    CPOutputContext &c = sink->out;
    int64_t units = static_cast<int64_t>(unitSize) * count;
    if (units <= 0) return 0;
    if (c.position + units > c.capacity) {
        int64_t capacity = c.capacity + growth(c.capacity, units);
        if (capacity > INT32_MAX) capacity = INT32_MAX;
        TBWChar *grown = nullptr;
        if (capacity >= c.position + units) {
            if (c.buffer == sink->local) {
                grown = cp_mallocW(static_cast<int32_t>(capacity));
                if (grown) std::memcpy(grown, c.buffer, static_cast<size_t>(c.position) * sizeof(TBWChar));
            } else {
                grown = cp_reallocW(c.buffer, static_cast<int32_t>(capacity), c.capacity);
            }
        }
        if (!grown) {
            TB_REPORT_NO_MEMORY(kLocMallocCallback, errno ? errno : ENOMEM);
            return -1;
        }
        c.buffer = grown;
        c.capacity = static_cast<int32_t>(capacity);
    }
    repeat_units(c.buffer + c.position, data, unitSize, count);
    c.position += static_cast<int32_t>(units);
    return static_cast<int32_t>(units);
}

// Everything written goes through here: the callback, the count of units it stored and
// a guard that keeps the count within 32 bits.
struct Writer {
    CPOutputCallback callback;
    void *context;
    int64_t stored = 0;    // units the callback reports stored (the terminator included)
    int64_t requested = 0; // units asked for

    bool put(const TBWChar *data, int64_t unitSize, int64_t count) {
        if (unitSize <= 0 || count <= 0) return true;
        requested += unitSize * count;
        if (requested > INT32_MAX) return false; // the count no longer fits the result
        int32_t r = callback(context, data, static_cast<int32_t>(unitSize), static_cast<int32_t>(count));
        if (r < 0) return false;
        stored += r;
        return true;
    }
    bool text(const TBWChar *data, int64_t length) { return put(data, length, 1); }
    bool run(TBWChar unit, int64_t count) { return put(&unit, 1, count); }
};

// ---------------------------------------------------------------------------------
// Conversion directives

enum Flag : unsigned { kLeft = 1, kPlus = 2, kSpace = 4, kZero = 8, kAlt = 16 };

enum Size { kSizeNone, kSizeH, kSizeL, kSizeLL };

struct Directive {
    unsigned flags = 0;
    int64_t width = 0;
    bool hasPrecision = false;
    int64_t precision = 0;
};

bool is_flag(TBWChar c, unsigned &flag) {
    switch (c) {
    case '-': flag = kLeft; return true;
    case '+': flag = kPlus; return true;
    case ' ': flag = kSpace; return true;
    case '0': flag = kZero; return true;
    case '#': flag = kAlt; return true;
    default: return false;
    }
}

// Reads the flag characters at p.
unsigned read_flags(const TBWChar *&p) {
    unsigned flags = 0;
    unsigned flag;
    while (is_flag(*p, flag)) {
        flags |= flag;
        ++p;
    }
    return flags;
}

// Reads the size prefix at p: "h", "l" or "ll".
Size read_size(const TBWChar *&p) {
    if (*p == 'h') {
        ++p;
        return kSizeH;
    }
    if (*p != 'l') return kSizeNone;
    ++p;
    if (*p != 'l') return kSizeL;
    ++p;
    return kSizeLL;
}

// Whether a string argument of the given size is wide: "l" always, "h" never, no
// prefix when the arguments are wide.
bool wide_string_argument(Size size, int32_t narrowArgs) {
    return size == kSizeL || (narrowArgs == 0 && size != kSizeH);
}

bool is_digit(TBWChar c) { return c >= '0' && c <= '9'; }

// Reads decimal digits, saturating at INT32_MAX.
int64_t read_number(const TBWChar *&p) {
    int64_t v = 0;
    while (is_digit(*p)) {
        v = v * 10 + (*p++ - '0');
        if (v > INT32_MAX) v = INT32_MAX;
    }
    return v;
}

bool is_conversion(TBWChar c) {
    switch (c) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'p': case 'c':
    case 's': case 'U': case 'D': case 'e': case 'f': case 'g': case 'E': case 'G': case 'n':
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------
// Emissions

const TBWChar kNull[] = u"(null)";

// String emission: a precision of exactly 0 writes nothing at all; the length is cut to
// a positive smaller precision; padding with spaces to the width.
bool emit_string(Writer &w, const TBWChar *s, const Directive &dir) {
    if (dir.hasPrecision && dir.precision == 0) return true;
    if (!s) s = kNull;
    int64_t limit = dir.hasPrecision ? dir.precision : INT64_MAX;
    int64_t length = 0;
    while (length < limit && s[length]) ++length;
    int64_t pad = dir.width > length ? dir.width - length : 0;
    if (!(dir.flags & kLeft) && !w.run(' ', pad)) return false;
    if (!w.text(s, length)) return false;
    return !(dir.flags & kLeft) || w.run(' ', pad);
}

// A narrow (UTF-8) string argument, converted to wide text as it is written: the same
// text that the conversion to a new wide string gives, without a heap block.
bool emit_narrow_string(Writer &w, const char *s, const Directive &dir) {
    if (!s) return emit_string(w, nullptr, dir);
    if (dir.hasPrecision && dir.precision == 0) return true;
    const auto *b = reinterpret_cast<const unsigned char *>(s);
    int64_t limit = dir.hasPrecision ? dir.precision : INT64_MAX;
    // First pass: the length in wide units, up to the limit.
    int64_t length = 0;
    size_t end = 0;
    while (length < limit && b[end]) {
        if (b[end] < 0x80) {
            ++end;
            ++length;
            continue;
        }
        char32_t cp = tb::platform::utf8_decode(b, SIZE_MAX, end);
        int units = cp > 0xFFFF ? 2 : 1;
        if (length + units > limit) { // only the high half of a pair fits the precision
            length = limit;
            break;
        }
        length += units;
    }
    int64_t pad = dir.width > length ? dir.width - length : 0;
    if (!(dir.flags & kLeft) && !w.run(' ', pad)) return false;
    // Second pass: convert in chunks.
    TBWChar chunk[256];
    int64_t done = 0;
    size_t i = 0;
    int n = 0;
    while (done < length) {
        const char32_t cp = b[i] < 0x80 ? b[i++] : tb::platform::utf8_decode(b, SIZE_MAX, i);
        TBWChar units[2];
        // A precision may end the text between the two units of a pair.
        const size_t m = tb::capi::utf16_encode(cp, units);
        for (size_t j = 0; j < m && done < length; ++j, ++done) chunk[n++] = units[j];
        if (n >= 254 || done >= length) {
            if (!w.text(chunk, n)) return false;
            n = 0;
        }
    }
    return !(dir.flags & kLeft) || w.run(' ', pad);
}

// Number emission. `base` 8, 10 or 16; `upper` for X and p.
bool emit_number(Writer &w, uint64_t magnitude, bool negative, int base, bool upper, const Directive &dir) {
    if (magnitude == 0 && dir.hasPrecision && dir.precision == 0) return true;
    const char *digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    TBWChar digits[24];
    int n = 0;
    TBWChar *end = digits + 24;
    if (base == 10) {
        do {
            *--end = static_cast<TBWChar>('0' + magnitude % 10);
            magnitude /= 10;
            ++n;
        } while (magnitude);
    } else {
        int shift = base == 16 ? 4 : 3;
        uint64_t mask = static_cast<uint64_t>(base - 1);
        do {
            *--end = static_cast<TBWChar>(digitSet[magnitude & mask]);
            magnitude >>= shift;
            ++n;
        } while (magnitude);
    }
    TBWChar prefix[2];
    int prefixLength = 0;
    if (negative) {
        prefix[prefixLength++] = '-';
    } else if (dir.flags & kPlus) {
        prefix[prefixLength++] = '+';
    } else if (dir.flags & kSpace) {
        prefix[prefixLength++] = ' ';
    } else if (base == 16 && (dir.flags & kAlt)) {
        prefix[prefixLength++] = '0';
        prefix[prefixLength++] = 'x';
    }
    int64_t zeros = 0;
    if (dir.hasPrecision && dir.precision > 0) {
        if (dir.precision > n) zeros = dir.precision - n;
    } else if (dir.flags & kZero) {
        int64_t z = dir.width - prefixLength - n;
        if (z > 0) zeros = z;
    }
    if (zeros == 0 && base == 8 && (dir.flags & kAlt)) zeros = 1;
    int64_t spaces = dir.width - prefixLength - zeros - n;
    if (spaces < 0) spaces = 0;
    if (!(dir.flags & kLeft) && !w.run(' ', spaces)) return false;
    if (!w.text(prefix, prefixLength)) return false;
    if (!w.run('0', zeros)) return false;
    if (!w.text(end, n)) return false;
    return !(dir.flags & kLeft) || w.run(' ', spaces);
}

bool emit_signed(Writer &w, int64_t v, const Directive &dir) {
    uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    return emit_number(w, magnitude, v < 0, 10, false, dir);
}

bool emit_unsigned(Writer &w, uint64_t v, TBWChar conversion, const Directive &dir) {
    switch (conversion) {
    case 'o': return emit_number(w, v, false, 8, false, dir);
    case 'x': return emit_number(w, v, false, 16, false, dir);
    case 'X': return emit_number(w, v, false, 16, true, dir);
    default: return emit_number(w, v, false, 10, false, dir);
    }
}

bool emit_pointer(Writer &w, const void *p, Directive dir) {
    dir.flags |= kAlt;
    return emit_number(w, reinterpret_cast<uintptr_t>(p), false, 16, true, dir);
}

// One wide character, padded with spaces (never zeros) to the width.
bool emit_char(Writer &w, TBWChar c, const Directive &dir) {
    int64_t pad = dir.width > 1 ? dir.width - 1 : 0;
    if (!(dir.flags & kLeft) && !w.run(' ', pad)) return false;
    if (!w.text(&c, 1)) return false;
    return !(dir.flags & kLeft) || w.run(' ', pad);
}

// Floating emission: the C library formats the value with the rebuilt directive.
// The width is applied here rather than by the C library, so that a wide field is
// written in full without ever passing the 300-unit buffer; a precision so large that
// the text passes the buffer gives a cut text.
bool emit_float(Writer &w, double v, TBWChar conversion, const Directive &dir) {
    char format[32];
    int k = 0;
    format[k++] = '%';
    if (dir.flags & kPlus) format[k++] = '+';
    if (dir.flags & kSpace) format[k++] = ' ';
    if (dir.flags & kAlt) format[k++] = '#';
    if (dir.hasPrecision) format[k++] = '.', format[k++] = '*';
    format[k++] = static_cast<char>(conversion);
    format[k] = 0;
    constexpr int kBuffer = 300;
    char text[kBuffer];
    text[0] = 0;
    int precision = dir.hasPrecision ? static_cast<int>(dir.precision < 400 ? dir.precision : 400) : 0;
    int r = dir.hasPrecision ? std::snprintf(text, kBuffer, format, precision, v)
                              : std::snprintf(text, kBuffer, format, v);
    int64_t length = r < 0 ? 0 : (r < kBuffer ? r : kBuffer - 1);
    TBWChar wide[kBuffer];
    for (int64_t i = 0; i < length; ++i) wide[i] = static_cast<unsigned char>(text[i]);

    int64_t pad = dir.width > length ? dir.width - length : 0;
    bool finite = v - v == 0; // false for infinities and NaN
    if (pad && !(dir.flags & kLeft) && (dir.flags & kZero) && finite) {
        // Zeros go between the sign and the digits.
        int64_t sign = length > 0 && (wide[0] == '-' || wide[0] == '+' || wide[0] == ' ') ? 1 : 0;
        return w.text(wide, sign) && w.run('0', pad) && w.text(wide + sign, length - sign);
    }
    if (!(dir.flags & kLeft) && !w.run(' ', pad)) return false;
    if (!w.text(wide, length)) return false;
    return !(dir.flags & kLeft) || w.run(' ', pad);
}

// A string argument as wide text: `wide` when it is a wide string, else `narrow`.
struct StringArg {
    const TBWChar *wide = nullptr;
    const char *narrow = nullptr;
    bool isWide = true;
};

bool emit_string_arg(Writer &w, const StringArg &a, const Directive &dir) {
    return a.isWide ? emit_string(w, a.wide, dir) : emit_narrow_string(w, a.narrow, dir);
}

// %U and %D: the argument URL-encoded or -decoded. A narrow argument goes through the
// narrow function and its result is converted.
bool emit_url(Writer &w, const StringArg &a, bool encode, const Directive &dir) {
    if (a.isWide) {
        TBWChar *coded = encode ? ZUURLEncodeW(a.wide) : ZUURLDecodeW(a.wide);
        if (!coded) return false;
        bool ok = emit_string(w, coded, dir);
        cp_freeW(coded);
        return ok;
    }
    char *coded = encode ? ZUURLEncode(a.narrow) : ZUURLDecode(a.narrow);
    if (!coded) return false;
    TBWChar *wide = nullptr;
    int32_t status = cp_convertAToW(coded, &wide);
    cp_freeA(coded);
    if (status != 0 || !wide) return false;
    bool ok = emit_string(w, wide, dir);
    cp_freeW(wide);
    return ok;
}

// The text of a message of the default locale, or NULL when it cannot be fetched.
TBWChar *message_text(int32_t messageId) {
    TBWChar *text = nullptr;
    if (LocalizationManager_GetStringW(nullptr, static_cast<uint32_t>(messageId), &text) != 0) {
        cp_freeW(text);
        return nullptr;
    }
    return text;
}

// %#s: the text of a message id; a text that cannot be fetched fails the engine.
bool emit_message(Writer &w, int32_t messageId, const Directive &dir) {
    TBWChar *text = message_text(messageId);
    if (!text) return false;
    bool ok = emit_string(w, text, dir);
    cp_freeW(text);
    return ok;
}

// ---------------------------------------------------------------------------------
// The sequential form

struct Args {
    va_list ap;
};

// A width or precision taken from the arguments ('*'): a negative value counts as its
// magnitude and left-aligns the field. Saturates at INT32_MAX.
int64_t star_argument(Args &args, Directive &dir) {
    int64_t v = va_arg(args.ap, int);
    if (v < 0) {
        v = -v;
        dir.flags |= kLeft;
    }
    return v > INT32_MAX ? INT32_MAX : v;
}

// One conversion of the sequential form, p on its '%'. Returns the position where the
// scan goes on, or nullptr when the engine fails.
const TBWChar *convert_sequential(Writer &w, const TBWChar *p, int32_t narrowArgs, Args &args) {
    const TBWChar *q = p + 1;
    Directive dir;
    dir.flags = read_flags(q);
    if (*q == '*') {
        dir.width = star_argument(args, dir);
        ++q;
    } else {
        dir.width = read_number(q);
    }
    if (*q == '.') {
        ++q;
        dir.hasPrecision = true;
        if (*q == '*') {
            dir.precision = star_argument(args, dir);
            ++q;
        } else {
            dir.precision = read_number(q);
        }
    }
    if (dir.flags & kPlus) dir.flags &= ~kSpace;
    if (dir.flags & kLeft) dir.flags &= ~kZero;
    const Size size = read_size(q);
    TBWChar c = *q;
    bool ok = true;
    switch (c) {
    case 'd':
    case 'i': {
        int64_t v = size == kSizeLL ? va_arg(args.ap, long long)
                  : size == kSizeL  ? va_arg(args.ap, long)
                                    : va_arg(args.ap, int);
        ok = emit_signed(w, v, dir);
        break;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
        uint64_t v;
        if (size == kSizeLL) v = va_arg(args.ap, unsigned long long);
        else if (size == kSizeL) v = va_arg(args.ap, unsigned long);
        else v = va_arg(args.ap, unsigned int);
        if (size == kSizeH) v &= 0xFFFF;
        dir.flags &= ~(kPlus | kSpace);
        ok = emit_unsigned(w, v, c, dir);
        break;
    }
    case 'p':
        dir.flags &= ~(kPlus | kSpace);
        ok = emit_pointer(w, va_arg(args.ap, void *), dir);
        break;
    case 'c':
        ok = emit_char(w, static_cast<TBWChar>(va_arg(args.ap, int) & 0xFFFF), dir);
        break;
    case 's':
    case 'U':
    case 'D': {
        if (c == 's' && (dir.flags & kAlt)) {
            ok = emit_message(w, va_arg(args.ap, int), dir);
            break;
        }
        StringArg a;
        a.isWide = wide_string_argument(size, narrowArgs);
        if (a.isWide) a.wide = va_arg(args.ap, const TBWChar *);
        else a.narrow = va_arg(args.ap, const char *);
        ok = c == 's' ? emit_string_arg(w, a, dir) : emit_url(w, a, c == 'U', dir);
        break;
    }
    case 'e':
    case 'f':
    case 'g':
    case 'E':
    case 'G':
        ok = emit_float(w, va_arg(args.ap, double), c, dir);
        break;
    case 'n': {
        int *target = va_arg(args.ap, int *);
        if (target) *target = static_cast<int>(w.stored);
        break;
    }
    default:
        // Not a conversion: the '%' alone is written and the rest is ordinary text.
        return w.text(p, 1) ? p + 1 : nullptr;
    }
    return ok ? q + 1 : nullptr;
}

// ---------------------------------------------------------------------------------
// The positional form

enum SlotType : uint8_t {
    kNone, kInt, kUInt, kUShort, kPointer, kChar, kNarrowString, kWideString, kMessageId,
    kCountPointer, kDouble, kLongLong, kULongLong, kLong, kULong
};

struct Slot {
    SlotType type = kNone;
    union {
        int64_t i;
        uint64_t u;
        double d;
        const void *p;
    };
    Slot() : i(0) {}
};

enum RecordKind : uint8_t { kLiteral, kPercent, kConversion };

struct Record {
    RecordKind kind = kLiteral;
    TBWChar conversion = 0;
    SlotType type = kNone;
    int32_t argument = 0;      // 1-based
    int32_t widthArgument = 0; // 0: the width is `dir.width`
    int32_t precisionArgument = 0;
    Directive dir;
    const TBWChar *text = nullptr; // written after the conversion's output
    int64_t textLength = 0;
};

// A nonzero decimal number followed by '$'; 0 when there is none. Saturates.
int64_t read_argument_number(const TBWChar *&p) {
    const TBWChar *q = p;
    if (!is_digit(*q)) return 0;
    int64_t v = read_number(q);
    if (*q != '$' || v == 0) return 0;
    p = q + 1;
    return v;
}

SlotType slot_type(TBWChar c, Size size, unsigned flags, int32_t narrowArgs) {
    switch (c) {
    case 'd': case 'i':
        return size == kSizeLL ? kLongLong : size == kSizeL ? kLong : kInt;
    case 'u': case 'o': case 'x': case 'X':
        return size == kSizeLL ? kULongLong : size == kSizeL ? kULong : size == kSizeH ? kUShort : kUInt;
    case 'p': return kPointer;
    case 'c': return kChar;
    case 's': case 'U': case 'D':
        if (c == 's' && (flags & kAlt)) return kMessageId;
        return wide_string_argument(size, narrowArgs) ? kWideString : kNarrowString;
    case 'n': return kCountPointer;
    default: return kDouble;
    }
}

// Parses the directive at p (on a '%' that is not "%%") into r. Returns the end of
// the directive, or nullptr when it is not well formed.
const TBWChar *parse_positional(const TBWChar *p, int32_t narrowArgs, Record &r) {
    const TBWChar *q = p + 1;
    int64_t n = read_argument_number(q);
    if (!n) return nullptr;
    r.argument = static_cast<int32_t>(n);
    r.dir.flags = read_flags(q);
    if (*q == '*') {
        ++q;
        int64_t m = read_argument_number(q);
        if (!m) return nullptr;
        r.widthArgument = static_cast<int32_t>(m);
    } else {
        r.dir.width = read_number(q);
    }
    if (*q == '.') {
        ++q;
        r.dir.hasPrecision = true;
        if (*q == '*') {
            ++q;
            int64_t m = read_argument_number(q);
            if (!m) return nullptr;
            r.precisionArgument = static_cast<int32_t>(m);
        } else {
            r.dir.precision = read_number(q);
        }
    }
    const Size size = read_size(q);
    if (!is_conversion(*q)) return nullptr;
    r.kind = kConversion;
    r.conversion = *q;
    r.type = slot_type(*q, size, r.dir.flags, narrowArgs);
    return q + 1;
}

void read_slot(Slot &s, va_list &ap) {
    switch (s.type) {
    case kInt: case kChar: case kMessageId: s.i = va_arg(ap, int); break;
    case kUInt: s.u = va_arg(ap, unsigned int); break;
    case kUShort: s.u = va_arg(ap, unsigned int) & 0xFFFF; break;
    case kPointer: s.p = va_arg(ap, void *); break;
    case kNarrowString: s.p = va_arg(ap, const char *); break;
    case kWideString: s.p = va_arg(ap, const TBWChar *); break;
    case kCountPointer: s.p = va_arg(ap, int *); break;
    case kDouble: s.d = va_arg(ap, double); break;
    case kLongLong: s.i = va_arg(ap, long long); break;
    case kULongLong: s.u = va_arg(ap, unsigned long long); break;
    case kLong: s.i = va_arg(ap, long); break;
    case kULong: s.u = va_arg(ap, unsigned long); break;
    case kNone: break;
    }
}

bool pointer_slot(SlotType t) {
    return t == kPointer || t == kNarrowString || t == kWideString || t == kCountPointer;
}

// The integer a slot holds (a pointer slot gives its address, a floating slot 0), so
// that a number referenced by records of different types never reads a wrong kind.
uint64_t slot_integer(const Slot &s) {
    if (pointer_slot(s.type)) return reinterpret_cast<uintptr_t>(s.p);
    if (s.type == kDouble || s.type == kNone) return 0;
    return s.u;
}

// A width or precision from a slot: an integer slot's value as an int; a pointer or
// floating slot gives 0, so that a string's address never becomes a field width.
int32_t slot_int(const Slot &s) {
    if (pointer_slot(s.type) || s.type == kDouble || s.type == kNone) return 0;
    return static_cast<int32_t>(s.u);
}

bool emit_record(Writer &w, const Record &r, const Slot *slots) {
    if (r.kind == kPercent && !w.run('%', 1)) return false;
    if (r.kind == kConversion) {
        Directive dir = r.dir;
        // Width and precision from arguments are used as they are: a negative width pads
        // nothing, a negative precision counts as none.
        if (r.widthArgument) {
            int32_t v = slot_int(slots[r.widthArgument - 1]);
            dir.width = v < 0 ? 0 : v;
        }
        if (r.precisionArgument) {
            int32_t v = slot_int(slots[r.precisionArgument - 1]);
            dir.hasPrecision = v >= 0;
            dir.precision = v < 0 ? 0 : v;
        }
        const Slot &s = slots[r.argument - 1];
        uint64_t n = slot_integer(s);
        bool ok = true;
        switch (r.conversion) {
        case 'd':
        case 'i':
            ok = emit_signed(w, r.type == kInt ? static_cast<int32_t>(n) : static_cast<int64_t>(n), dir);
            break;
        case 'u': case 'o': case 'x': case 'X':
            dir.flags &= ~(kPlus | kSpace);
            if (r.type == kUInt) n = static_cast<uint32_t>(n);
            else if (r.type == kUShort) n &= 0xFFFF;
            ok = emit_unsigned(w, n, r.conversion, dir);
            break;
        case 'p':
            dir.flags &= ~(kPlus | kSpace);
            ok = emit_pointer(w, reinterpret_cast<const void *>(static_cast<uintptr_t>(n)), dir);
            break;
        case 'c':
            // The argument's lowest 8 bits, as a character of the range U+0000 to U+00FF.
            ok = emit_char(w, static_cast<TBWChar>(n & 0xFF), dir);
            break;
        case 's':
        case 'U':
        case 'D': {
            if (r.type == kMessageId) {
                ok = emit_message(w, static_cast<int32_t>(n), dir);
                break;
            }
            // The kind of text is the slot's: a number read as a narrow string stays
            // narrow for a record that asks for a wide one, and the other way round.
            StringArg a;
            const void *p = pointer_slot(s.type) ? s.p : nullptr;
            a.isWide = s.type == kWideString || (s.type != kNarrowString && r.type == kWideString);
            if (a.isWide) a.wide = static_cast<const TBWChar *>(p);
            else a.narrow = static_cast<const char *>(p);
            ok = r.conversion == 's' ? emit_string_arg(w, a, dir) : emit_url(w, a, r.conversion == 'U', dir);
            break;
        }
        case 'n':
            if (s.type == kCountPointer && s.p) *static_cast<int *>(const_cast<void *>(s.p)) = static_cast<int>(w.stored);
            break;
        default:
            ok = emit_float(w, s.type == kDouble ? s.d : 0.0, r.conversion, dir);
            break;
        }
        if (!ok) return false;
    }
    return w.text(r.text, r.textLength);
}

// Holds the records and slots: fixed space for up to ten of each, else a heap block.
template <class T>
struct Table {
    T fixed[10];
    T *items = fixed;
    bool allocate(size_t n) {
        if (n <= 10) return true;
        void *block = zt_malloc(static_cast<ptrdiff_t>(n * sizeof(T)));
        if (!block) return false;
        items = static_cast<T *>(block);
        for (size_t i = 0; i < n; ++i) new (items + i) T();
        return true;
    }
    ~Table() {
        if (items != fixed) zt_free(items);
    }
};

// The positional form from the first conversion (p) on. Returns false when the engine
// fails.
bool run_positional(Writer &w, const TBWChar *p, int32_t narrowArgs, va_list &ap) {
    // Count the sequences: every '%', a "%%" counting once.
    size_t count = 0;
    for (const TBWChar *q = p; *q; ++q) {
        if (*q != '%') continue;
        ++count;
        if (q[1] == '%') ++q;
    }
    Table<Record> records;
    if (!records.allocate(count)) {
        TB_REPORT_NO_MEMORY(kLocPositional, errno ? errno : ENOMEM);
        return false;
    }
    // Parse each sequence; its literal text runs to the next '%' or the end, the last
    // one's with the terminator.
    size_t k = 0;
    const TBWChar *q = p;
    int64_t highest = 0;
    while (*q) { // q is on a '%'
        Record &r = records.items[k++];
        const TBWChar *textStart;
        if (q[1] == '%') {
            r.kind = kPercent;
            textStart = q + 2;
        } else {
            const TBWChar *end = parse_positional(q, narrowArgs, r);
            if (end) {
                textStart = end;
                if (r.argument > highest) highest = r.argument;
                if (r.widthArgument > highest) highest = r.widthArgument;
                if (r.precisionArgument > highest) highest = r.precisionArgument;
            } else {
                r = Record();
                textStart = q; // the whole sequence is written as it stands
            }
        }
        const TBWChar *e = r.kind == kLiteral ? q + 1 : textStart;
        while (*e && *e != '%') ++e;
        r.text = textStart;
        r.textLength = e - textStart + (*e ? 0 : 1);
        q = e;
    }
    if (highest > static_cast<int64_t>(3 * count)) return w.run(0, 1);
    Table<Slot> slots;
    if (!slots.allocate(static_cast<size_t>(highest))) {
        TB_REPORT_NO_MEMORY(kLocPositional, errno ? errno : ENOMEM);
        return false;
    }
    // The first record that references a number decides its slot's type; a number
    // referenced for a width or precision alone is an int.
    for (size_t i = 0; i < k; ++i) {
        const Record &r = records.items[i];
        if (r.kind != kConversion) continue;
        Slot &s = slots.items[r.argument - 1];
        if (s.type == kNone) s.type = r.type;
        if (r.widthArgument && slots.items[r.widthArgument - 1].type == kNone) slots.items[r.widthArgument - 1].type = kInt;
        if (r.precisionArgument && slots.items[r.precisionArgument - 1].type == kNone)
            slots.items[r.precisionArgument - 1].type = kInt;
    }
    for (int64_t i = 0; i < highest; ++i) {
        if (slots.items[i].type == kNone) return w.run(0, 1); // a number left out
    }
    for (int64_t i = 0; i < highest; ++i) read_slot(slots.items[i], ap);
    for (size_t i = 0; i < k; ++i) {
        if (!emit_record(w, records.items[i], slots.items)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------
// The engine

int32_t run_engine(Writer &w, int32_t narrowArgs, const TBWChar *format, Args &args) {
    const TBWChar *p = format;
    const TBWChar *literal = format;
    bool first = true;
    for (;;) {
        while (*p && *p != '%') ++p;
        if (!*p) {
            if (!w.text(literal, p - literal + 1)) return -1;
            break;
        }
        if (p[1] == '%' || p[1] == 0) {
            // "%%" writes one '%'; a '%' that ends the format is written as it stands.
            if (!w.text(literal, p - literal + 1)) return -1;
            p += p[1] ? 2 : 1;
            literal = p;
            continue;
        }
        if (!w.text(literal, p - literal)) return -1;
        if (first) {
            first = false;
            const TBWChar *q = p + 1;
            if (is_digit(*q)) {
                while (is_digit(*q)) ++q;
                if (*q == '$') {
                    if (!run_positional(w, p, narrowArgs, args.ap)) return -1;
                    break;
                }
            }
        }
        p = convert_sequential(w, p, narrowArgs, args);
        if (!p) return -1;
        literal = p;
    }
    // The terminator was the last unit written; the result leaves it out.
    return w.stored > 0 ? static_cast<int32_t>(w.stored - 1) : 0;
}

int32_t worker(CPOutputCallback callback, void *context, int32_t narrowArgs, const TBWChar *format, va_list args) {
    if (!callback || !format) {
        TB_REPORT_INVALID(0);
        return -1;
    }
    Writer w{callback, context};
    Args a;
    va_copy(a.ap, args);
    int32_t r = run_engine(w, narrowArgs, format, a);
    va_end(a.ap);
    return r;
}

// ---------------------------------------------------------------------------------
// Narrow text

// A narrow format as wide text: in a buffer of the stack when it is short, else in a
// new string of the heap.
struct WideFormat {
    TBWChar space[256];
    TBWChar *text = nullptr;
    bool heap = false;

    bool convert(const char *format) {
        if (!format) {
            TB_REPORT_INVALID(0);
            return false;
        }
        size_t n = std::strlen(format);
        if (n >= 256) {
            heap = true;
            return cp_convertAToW(format, &text) == 0 && text;
        }
        const auto *b = reinterpret_cast<const unsigned char *>(format);
        size_t k = 0;
        for (size_t i = 0; i < n;) {
            if (b[i] < 0x80) {
                space[k++] = b[i++];
                continue;
            }
            k += tb::capi::utf16_encode(tb::platform::utf8_decode(b, n, i), space + k);
        }
        space[k] = 0;
        text = space;
        return true;
    }
    ~WideFormat() {
        if (heap) cp_freeW(text);
    }
};

// UTF-8 encoding of wide text of a known length: writes at most `room` bytes into out
// (when out is given), never cutting a character; returns the full length in bytes and
// the length written in *written.
size_t to_narrow(const TBWChar *s, size_t n, char *out, size_t room, size_t *written) {
    size_t total = 0, put = 0;
    bool full = !out;
    for (size_t i = 0; i < n;) {
        char32_t cp = s[i];
        if (cp < 0x80) {
            ++i;
            if (!full && put < room) out[put++] = static_cast<char>(cp);
            else full = true;
            ++total;
            continue;
        }
        cp = tb::platform::utf16_decode(s, n, i);
        char bytes[4];
        const size_t m = tb::capi::utf8_encode(cp, bytes);
        if (!full && put + m <= room) {
            std::memcpy(out + put, bytes, m);
            put += m;
        } else {
            full = true;
        }
        total += m;
    }
    if (written) *written = put;
    return total;
}

// The text up to its first terminator (a %c of 0 ends a narrow text there).
size_t text_length(const CPOutputContext &c) {
    size_t n = 0;
    while (n < static_cast<size_t>(c.position) && c.buffer[n]) ++n;
    return n;
}

// Runs the engine in narrow-argument mode on a wide format into a local sink.
bool run_narrow(LocalSink &sink, const TBWChar *format, va_list args) {
    return worker(local_sink_callback, &sink, 1, format, args) >= 0;
}

// A new narrow string of the sink's text, or NULL.
char *new_narrow(const LocalSink &sink) {
    size_t n = text_length(sink.out);
    size_t bytes = to_narrow(sink.out.buffer, n, nullptr, 0, nullptr);
    if (bytes >= INT32_MAX) return nullptr;
    char *r = cp_mallocA(static_cast<int32_t>(bytes + 1));
    if (!r) {
        TB_REPORT_NO_MEMORY(kLocMallocCallback, errno ? errno : ENOMEM);
        return nullptr;
    }
    size_t put = 0;
    to_narrow(sink.out.buffer, n, r, bytes, &put);
    r[put] = 0;
    return r;
}

// Narrow caller-buffer form: the length written; an empty string and 0 on failure.
int32_t narrow_into(char *buf, const TBWChar *format, va_list args) {
    if (!buf) {
        TB_REPORT_INVALID(0);
        return 0;
    }
    LocalSink sink;
    if (!format || !run_narrow(sink, format, args)) {
        buf[0] = 0;
        return 0;
    }
    size_t n = text_length(sink.out), put = 0;
    to_narrow(sink.out.buffer, n, buf, SIZE_MAX, &put);
    buf[put] = 0;
    return static_cast<int32_t>(put);
}

// Narrow bounded form: at most size-1 bytes (never half a character) and a terminator;
// the result is the full text's length plus 1, or the size when that is smaller; an
// empty string and 1 on failure.
int32_t narrow_bounded(char *buf, int32_t size, const TBWChar *format, va_list args) {
    if (!buf || size < 1) {
        TB_REPORT_INVALID(0);
        return 0;
    }
    LocalSink sink;
    if (!format || !run_narrow(sink, format, args)) {
        buf[0] = 0;
        return 1;
    }
    size_t put = 0;
    size_t total = to_narrow(sink.out.buffer, text_length(sink.out), buf, static_cast<size_t>(size) - 1, &put);
    buf[put] = 0;
    return total + 1 < static_cast<size_t>(size) ? static_cast<int32_t>(total + 1) : size;
}

char *narrow_new(const TBWChar *format, va_list args) {
    if (!format) return nullptr;
    LocalSink sink;
    if (!run_narrow(sink, format, args)) return nullptr;
    return new_narrow(sink);
}

// Narrow append form: the given string (consumed in every case) is converted to wide
// text, the formatted text appended to it, and the whole converted back.
char *narrow_append(char *string, const TBWChar *format, va_list args) {
    TBWChar *wide = nullptr;
    int32_t status = cp_convertAToW(string, &wide);
    cp_freeA(string);
    if (status != 0 || !format) {
        cp_freeW(wide);
        return nullptr;
    }
    int32_t length = 0;
    if (wide)
        while (wide[length]) ++length;
    CPOutputContext c{wide, length, length};
    if (worker(tb::capi::sprintfMallocCallback, &c, 1, format, args) < 0) {
        cp_freeW(c.buffer);
        return nullptr;
    }
    char *r = nullptr;
    status = cp_convertWToA(c.buffer, &r);
    cp_freeW(c.buffer);
    return status == 0 ? r : nullptr;
}

// ---------------------------------------------------------------------------------
// Wide text

// Wide caller-buffer forms: the engine's result. A text cut short by a failure is still
// terminated (within the capacity), so the buffer never holds an unterminated text.
int32_t wide_into(TBWChar *buf, int32_t capacity, const TBWChar *format, va_list args) {
    if (!buf || !format || capacity == 0 || capacity < -1) {
        TB_REPORT_INVALID(0);
        return -1;
    }
    CPOutputContext c{buf, capacity, 0};
    int32_t r = worker(tb::capi::sprintfBufferCallback, &c, 0, format, args);
    if (capacity != -1 && c.position >= capacity) buf[capacity - 1] = 0;
    else if (r < 0) buf[c.position] = 0;
    return r;
}

TBWChar *wide_new(TBWChar *string, const TBWChar *format, va_list args) {
    int32_t length = 0;
    if (string)
        while (string[length]) ++length;
    CPOutputContext c{string, length, length};
    if (worker(tb::capi::sprintfMallocCallback, &c, 0, format, args) < 0) {
        cp_freeW(c.buffer);
        return nullptr;
    }
    return c.buffer;
}

} // namespace

// ---------------------------------------------------------------------------------
// The two callbacks

namespace tb::capi {

int32_t sprintfBufferCallback(void *context, const TBWChar *data, int32_t unitSize, int32_t count) {
    auto *c = static_cast<CPOutputContext *>(context);
    int64_t units = static_cast<int64_t>(unitSize) * count;
    if (units <= 0) return 0;
    if (c->capacity != -1) {
        int64_t room = c->capacity - static_cast<int64_t>(c->position);
        if (room <= 0) return 0;
        if (units > room) {
            // Only whole repetitions and then the head of the next one.
            int64_t whole = room / unitSize;
            repeat_units(c->buffer + c->position, data, unitSize, static_cast<int32_t>(whole));
            int64_t rest = room - whole * unitSize;
            std::memcpy(c->buffer + c->position + whole * unitSize, data, static_cast<size_t>(rest) * sizeof(TBWChar));
            c->position += static_cast<int32_t>(room);
            return static_cast<int32_t>(room);
        }
    }
    repeat_units(c->buffer + c->position, data, unitSize, count);
    c->position += static_cast<int32_t>(units);
    return static_cast<int32_t>(units);
}

int32_t sprintfMallocCallback(void *context, const TBWChar *data, int32_t unitSize, int32_t count) {
    auto *c = static_cast<CPOutputContext *>(context);
    int64_t units = static_cast<int64_t>(unitSize) * count;
    if (units <= 0) return 0;
    if (c->position + units > c->capacity) {
        int64_t capacity = c->capacity + growth(c->capacity, units);
        if (capacity > INT32_MAX) capacity = INT32_MAX;
        TBWChar *grown = capacity >= c->position + units
                             ? cp_reallocW(c->buffer, static_cast<int32_t>(capacity), c->capacity)
                             : nullptr;
        if (!grown) {
            TB_REPORT_NO_MEMORY(kLocMallocCallback, errno ? errno : ENOMEM);
            return -1;
        }
        c->buffer = grown;
        c->capacity = static_cast<int32_t>(capacity);
    }
    repeat_units(c->buffer + c->position, data, unitSize, count);
    c->position += static_cast<int32_t>(units);
    return static_cast<int32_t>(units);
}

} // namespace tb::capi

// ---------------------------------------------------------------------------------
// Entry points

namespace {

// What one argument of a format is read as: conversions that read the same value (an int
// as %d or %x) are alike.
enum class ArgKind : char { Int, Long, LongLong, Double, String, Wide, Message, Pointer };

// The arguments a format reads, in argument order, into `kinds` (at most `cap`); false
// when the text is no format the engine reads safely: a "%" that starts no conversion,
// "%n", positional and sequential arguments mixed, a gap between positions, one position
// read as two kinds, or more arguments than `cap`.
bool format_arguments(const TBWChar *t, ArgKind *kinds, bool *seen, int32_t cap, int32_t *count) {
    int32_t n = 0;
    bool positional = false, sequential = false;
    for (int32_t i = 0; i < cap; ++i) seen[i] = false;
    auto take = [&](int32_t pos, ArgKind k) {
        if (pos == 0) {
            sequential = true;
            if (n >= cap) return false;
            seen[n] = true;
            kinds[n++] = k;
            return true;
        }
        positional = true;
        if (pos > cap) return false;
        if (seen[pos - 1]) return kinds[pos - 1] == k;
        seen[pos - 1] = true;
        kinds[pos - 1] = k;
        if (pos > n) n = pos;
        return true;
    };
    auto skip_number = [](const TBWChar *&p) {
        while (is_digit(*p)) ++p;
    };
    // A position "n$" at p (0 when there is none; p is left alone then).
    auto position = [](const TBWChar *&p) {
        const TBWChar *q = p;
        if (!is_digit(*q) || *q == u'0') return 0;
        int32_t v = 0;
        while (is_digit(*q) && v < 100000) v = v * 10 + (*q++ - u'0');
        if (*q != u'$') return 0;
        p = q + 1;
        return v;
    };
    for (const TBWChar *p = t; *p; ++p) {
        if (*p != u'%') continue;
        ++p;
        if (*p == u'%') continue;
        int32_t pos = position(p);
        bool alternate = false;
        for (unsigned flag = 0; is_flag(*p, flag); ++p) alternate |= *p == u'#';
        for (int part = 0; part < 2; ++part) {
            if (part == 1) {
                if (*p != u'.') break;
                ++p;
            }
            if (*p == u'*') {
                ++p;
                if (!take(position(p), ArgKind::Int)) return false;
            } else {
                skip_number(p);
            }
        }
        Size size = read_size(p);
        ArgKind k;
        switch (*p) {
        case u'd': case u'i': case u'o': case u'u': case u'x': case u'X': case u'c':
            k = size == kSizeLL ? ArgKind::LongLong : size == kSizeL ? ArgKind::Long : ArgKind::Int;
            break;
        case u'e': case u'E': case u'f': case u'g': case u'G':
            k = ArgKind::Double;
            break;
        case u's':
            k = alternate ? ArgKind::Message : size == kSizeL ? ArgKind::Wide : ArgKind::String;
            break;
        case u'U': case u'D':
            k = size == kSizeL ? ArgKind::Wide : ArgKind::String;
            break;
        case u'p':
            k = ArgKind::Pointer;
            break;
        default:
            return false; // no conversion, or %n
        }
        if (!take(pos, k)) return false;
    }
    if (positional && sequential) return false;
    for (int32_t i = 0; i < n; ++i)
        if (!seen[i]) return false;
    *count = n;
    return true;
}

// Whether two texts read the same arguments as formats (both must be formats).
bool same_arguments(const TBWChar *a, const TBWChar *b) {
    constexpr int32_t kMax = 64;
    ArgKind ka[kMax], kb[kMax];
    bool seen[kMax];
    int32_t na = 0, nb = 0;
    if (!format_arguments(a, ka, seen, kMax, &na) || !format_arguments(b, kb, seen, kMax, &nb) || na != nb)
        return false;
    for (int32_t i = 0; i < na; ++i)
        if (ka[i] != kb[i]) return false;
    return true;
}

// The format of a `c` entry point: the message's text, freed when the call ends. A text
// of a bundle of the default locale that reads other arguments than the English text
// (a translation gone wrong, or a bundle of a third party) would read the caller's values
// as the wrong types, so the English text is used instead.
TBWChar *message_format(int32_t id) {
    TBWChar *text = message_text(id);
    if (!text) return nullptr;
    TBWChar *english = nullptr;
    if (LocalizationManager_GetStringW(u"en", static_cast<uint32_t>(id), &english) != 0 || !english) {
        cp_freeW(english);
        return text;
    }
    if (same_arguments(text, english)) {
        cp_freeW(english);
        return text;
    }
    cp_freeW(text);
    return english;
}

struct MessageFormat {
    TBWChar *text;
    explicit MessageFormat(int32_t id) : text(message_format(id)) {}
    ~MessageFormat() { cp_freeW(text); }
    MessageFormat(const MessageFormat &) = delete;
    MessageFormat &operator=(const MessageFormat &) = delete;
};

} // namespace

extern "C" {

int32_t cp_vsprintfWorker(CPOutputCallback callback, void *context, int32_t narrowArgs, const TBWChar *format,
                          va_list args) {
    return worker(callback, context, narrowArgs, format, args);
}

// -- into the caller's buffer

int32_t cp_vsprintfA(char *buf, const char *format, va_list args) {
    WideFormat f;
    if (!f.convert(format)) return narrow_into(buf, nullptr, args);
    return narrow_into(buf, f.text, args);
}

int32_t cp_vsprintfW(TBWChar *buf, const TBWChar *format, va_list args) { return wide_into(buf, -1, format, args); }

int32_t cp_sprintfA(char *buf, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int32_t r = cp_vsprintfA(buf, format, ap);
    va_end(ap);
    return r;
}

int32_t cp_sprintfW(TBWChar *buf, const TBWChar *format, ...) {
    va_list ap;
    va_start(ap, format);
    int32_t r = cp_vsprintfW(buf, format, ap);
    va_end(ap);
    return r;
}

// -- into a new string

char *cp_vsmprintfA(const char *format, va_list args) {
    WideFormat f;
    if (!f.convert(format)) return nullptr;
    return narrow_new(f.text, args);
}

TBWChar *cp_vsmprintfW(const TBWChar *format, va_list args) {
    if (!format) {
        TB_REPORT_INVALID(0);
        return nullptr;
    }
    return wide_new(nullptr, format, args);
}

char *cp_smprintfA(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    char *r = cp_vsmprintfA(format, ap);
    va_end(ap);
    return r;
}

TBWChar *cp_smprintfW(const TBWChar *format, ...) {
    va_list ap;
    va_start(ap, format);
    TBWChar *r = cp_vsmprintfW(format, ap);
    va_end(ap);
    return r;
}

// -- appended to an allocated string (which is consumed)

char *cp_vsaprintfA(char *string, const char *format, va_list args) {
    WideFormat f;
    if (!f.convert(format)) {
        cp_freeA(string);
        return nullptr;
    }
    return narrow_append(string, f.text, args);
}

TBWChar *cp_vsaprintfW(TBWChar *string, const TBWChar *format, va_list args) {
    if (!format) {
        TB_REPORT_INVALID(0);
        cp_freeW(string);
        return nullptr;
    }
    return wide_new(string, format, args);
}

char *cp_saprintfA(char *string, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    char *r = cp_vsaprintfA(string, format, ap);
    va_end(ap);
    return r;
}

TBWChar *cp_saprintfW(TBWChar *string, const TBWChar *format, ...) {
    va_list ap;
    va_start(ap, format);
    TBWChar *r = cp_vsaprintfW(string, format, ap);
    va_end(ap);
    return r;
}

// -- into a bounded buffer

int32_t cp_vsnprintfA(char *buf, int32_t size, const char *format, va_list args) {
    WideFormat f;
    if (!f.convert(format)) return narrow_bounded(buf, size, nullptr, args);
    return narrow_bounded(buf, size, f.text, args);
}

int32_t cp_vsnprintfW(TBWChar *buf, int32_t size, const TBWChar *format, va_list args) {
    if (size < 1) {
        TB_REPORT_INVALID(0);
        return -1;
    }
    return wide_into(buf, size, format, args);
}

int32_t cp_snprintfA(char *buf, int32_t size, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int32_t r = cp_vsnprintfA(buf, size, format, ap);
    va_end(ap);
    return r;
}

int32_t cp_snprintfW(TBWChar *buf, int32_t size, const TBWChar *format, ...) {
    va_list ap;
    va_start(ap, format);
    int32_t r = cp_vsnprintfW(buf, size, format, ap);
    va_end(ap);
    return r;
}

// -- message-id forms: the format is the text of a message of the default locale

int32_t cp_cvsprintfA(char *buf, int32_t messageId, va_list args) {
    MessageFormat f(messageId);
    return narrow_into(buf, f.text, args);
}

int32_t cp_cvsprintfW(TBWChar *buf, int32_t messageId, va_list args) {
    if (!buf) {
        TB_REPORT_INVALID(0);
        return -1;
    }
    MessageFormat f(messageId);
    if (!f.text) return -1;
    return wide_into(buf, -1, f.text, args);
}

int32_t cp_csprintfA(char *buf, int32_t messageId, ...) {
    va_list ap;
    va_start(ap, messageId);
    int32_t r = cp_cvsprintfA(buf, messageId, ap);
    va_end(ap);
    return r;
}

int32_t cp_csprintfW(TBWChar *buf, int32_t messageId, ...) {
    va_list ap;
    va_start(ap, messageId);
    int32_t r = cp_cvsprintfW(buf, messageId, ap);
    va_end(ap);
    return r;
}

char *cp_cvsmprintfA(int32_t messageId, va_list args) {
    MessageFormat f(messageId);
    return narrow_new(f.text, args);
}

TBWChar *cp_cvsmprintfW(int32_t messageId, va_list args) {
    MessageFormat f(messageId);
    return f.text ? wide_new(nullptr, f.text, args) : nullptr;
}

char *cp_csmprintfA(int32_t messageId, ...) {
    va_list ap;
    va_start(ap, messageId);
    char *r = cp_cvsmprintfA(messageId, ap);
    va_end(ap);
    return r;
}

TBWChar *cp_csmprintfW(int32_t messageId, ...) {
    va_list ap;
    va_start(ap, messageId);
    TBWChar *r = cp_cvsmprintfW(messageId, ap);
    va_end(ap);
    return r;
}

char *cp_cvsaprintfA(char *string, int32_t messageId, va_list args) {
    MessageFormat f(messageId);
    return narrow_append(string, f.text, args);
}

TBWChar *cp_cvsaprintfW(TBWChar *string, int32_t messageId, va_list args) {
    MessageFormat f(messageId);
    if (!f.text) {
        cp_freeW(string);
        return nullptr;
    }
    return wide_new(string, f.text, args);
}

char *cp_csaprintfA(char *string, int32_t messageId, ...) {
    va_list ap;
    va_start(ap, messageId);
    char *r = cp_cvsaprintfA(string, messageId, ap);
    va_end(ap);
    return r;
}

TBWChar *cp_csaprintfW(TBWChar *string, int32_t messageId, ...) {
    va_list ap;
    va_start(ap, messageId);
    TBWChar *r = cp_cvsaprintfW(string, messageId, ap);
    va_end(ap);
    return r;
}

int32_t cp_cvsnprintfA(char *buf, int32_t size, int32_t messageId, va_list args) {
    if (!buf || size < 1) {
        TB_REPORT_INVALID(0);
        return 0;
    }
    MessageFormat f(messageId);
    return narrow_bounded(buf, size, f.text, args);
}

int32_t cp_cvsnprintfW(TBWChar *buf, int32_t size, int32_t messageId, va_list args) {
    if (!buf || size < 1) {
        TB_REPORT_INVALID(0);
        return -1;
    }
    MessageFormat f(messageId);
    if (!f.text) return -1;
    return wide_into(buf, size, f.text, args);
}

int32_t cp_csnprintfA(char *buf, int32_t size, int32_t messageId, ...) {
    va_list ap;
    va_start(ap, messageId);
    int32_t r = cp_cvsnprintfA(buf, size, messageId, ap);
    va_end(ap);
    return r;
}

int32_t cp_csnprintfW(TBWChar *buf, int32_t size, int32_t messageId, ...) {
    va_list ap;
    va_start(ap, messageId);
    int32_t r = cp_cvsnprintfW(buf, size, messageId, ap);
    va_end(ap);
    return r;
}

} // extern "C"

TB_ALIAS(cp_sprintf, cp_sprintfA);
TB_ALIAS(cp_vsprintf, cp_vsprintfA);
TB_ALIAS(cp_smprintf, cp_smprintfA);
TB_ALIAS(cp_vsmprintf, cp_vsmprintfA);
TB_ALIAS(cp_saprintf, cp_saprintfA);
TB_ALIAS(cp_vsaprintf, cp_vsaprintfA);
TB_ALIAS(cp_snprintf, cp_snprintfA);
TB_ALIAS(cp_vsnprintf, cp_vsnprintfA);
TB_ALIAS(cp_csprintf, cp_csprintfA);
TB_ALIAS(cp_cvsprintf, cp_cvsprintfA);
TB_ALIAS(cp_csmprintf, cp_csmprintfA);
TB_ALIAS(cp_cvsmprintf, cp_cvsmprintfA);
TB_ALIAS(cp_csaprintf, cp_csaprintfA);
TB_ALIAS(cp_cvsaprintf, cp_cvsaprintfA);
TB_ALIAS(cp_csnprintf, cp_csnprintfA);
TB_ALIAS(cp_cvsnprintf, cp_cvsnprintfA);
