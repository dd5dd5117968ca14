// The formatted-output engine: the scan of a format in its sequential form ("%d %s") and
// its positional form ("%2$s %1$d"), for narrow and wide formats and any writer.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <new>

#include "charp/sprintf_convert.h"
#include "charp/sprintf_format.h"
#include "capiruntime/report.h"

namespace tb::capi::printf {

inline constexpr int32_t kLocPositional = 158; // vsprintfPositionalWorker

// ---------------------------------------------------------------------------------
// The sequential form

struct Args {
    va_list ap;
};

// A width or precision taken from the arguments ('*'): a negative value counts as its
// magnitude and left-aligns the field. Saturates at INT32_MAX.
inline int64_t star_argument(Args &args, Directive &dir) {
    int64_t v = va_arg(args.ap, int);
    if (v < 0) {
        v = -v;
        dir.flags |= kLeft;
    }
    return v > INT32_MAX ? INT32_MAX : v;
}

// One conversion of the sequential form, p on its '%'. Returns the position where the
// scan goes on, or nullptr when the engine fails.
template <class W, class Ch>
const Ch *convert_sequential(W &w, const Ch *p, int32_t narrowArgs, Args &args) {
    const Ch *q = p + 1;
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
    const Ch c = *q;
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
        return w.literal(p, 1) ? p + 1 : nullptr;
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

template <class Ch>
struct Record {
    RecordKind kind = kLiteral;
    Ch conversion = 0;
    SlotType type = kNone;
    int32_t argument = 0;      // 1-based
    int32_t widthArgument = 0; // 0: the width is `dir.width`
    int32_t precisionArgument = 0;
    Directive dir;
    const Ch *text = nullptr; // written after the conversion's output
    int64_t textLength = 0;
};

template <class Ch>
SlotType slot_type(Ch c, Size size, unsigned flags, int32_t narrowArgs) {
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
template <class Ch>
const Ch *parse_positional(const Ch *p, int32_t narrowArgs, Record<Ch> &r) {
    const Ch *q = p + 1;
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

inline void read_slot(Slot &s, va_list &ap) {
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

inline bool pointer_slot(SlotType t) {
    return t == kPointer || t == kNarrowString || t == kWideString || t == kCountPointer;
}

// The integer a slot holds (a pointer slot gives its address, a floating slot 0), so
// that a number referenced by records of different types never reads a wrong kind.
inline uint64_t slot_integer(const Slot &s) {
    if (pointer_slot(s.type)) return reinterpret_cast<uintptr_t>(s.p);
    if (s.type == kDouble || s.type == kNone) return 0;
    return s.u;
}

// A width or precision from a slot: an integer slot's value as an int; a pointer or
// floating slot gives 0, so that a string's address never becomes a field width.
inline int32_t slot_int(const Slot &s) {
    if (pointer_slot(s.type) || s.type == kDouble || s.type == kNone) return 0;
    return static_cast<int32_t>(s.u);
}

template <class W, class Ch>
bool emit_record(W &w, const Record<Ch> &r, const Slot *slots) {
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
    return w.literal(r.text, r.textLength);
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
template <class W, class Ch>
bool run_positional(W &w, const Ch *p, int32_t narrowArgs, va_list &ap) {
    // Count the sequences: every '%', a "%%" counting once.
    size_t count = 0;
    for (const Ch *q = p; *q; ++q) {
        if (*q != '%') continue;
        ++count;
        if (q[1] == '%') ++q;
    }
    Table<Record<Ch>> records;
    if (!records.allocate(count)) {
        TB_REPORT_NO_MEMORY(kLocPositional, errno ? errno : ENOMEM);
        return false;
    }
    // Parse each sequence; its literal text runs to the next '%' or the end, the last
    // one's with the terminator.
    size_t k = 0;
    const Ch *q = p;
    int64_t highest = 0;
    while (*q) { // q is on a '%'
        Record<Ch> &r = records.items[k++];
        const Ch *textStart;
        if (q[1] == '%') {
            r.kind = kPercent;
            textStart = q + 2;
        } else {
            const Ch *end = parse_positional(q, narrowArgs, r);
            if (end) {
                textStart = end;
                if (r.argument > highest) highest = r.argument;
                if (r.widthArgument > highest) highest = r.widthArgument;
                if (r.precisionArgument > highest) highest = r.precisionArgument;
            } else {
                r = Record<Ch>();
                textStart = q; // the whole sequence is written as it stands
            }
        }
        const Ch *e = r.kind == kLiteral ? q + 1 : textStart;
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
        const Record<Ch> &r = records.items[i];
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

template <class W, class Ch>
int32_t run_engine(W &w, int32_t narrowArgs, const Ch *format, Args &args) {
    const Ch *p = format;
    const Ch *literal = format;
    bool first = true;
    for (;;) {
        while (*p && *p != '%') ++p;
        if (!*p) {
            if (!w.literal(literal, p - literal + 1)) return -1;
            break;
        }
        if (p[1] == '%' || p[1] == 0) {
            // "%%" writes one '%'; a '%' that ends the format is written as it stands.
            if (!w.literal(literal, p - literal + 1)) return -1;
            p += p[1] ? 2 : 1;
            literal = p;
            continue;
        }
        if (!w.literal(literal, p - literal)) return -1;
        if (first) {
            first = false;
            if (starts_positional(p + 1)) {
                if (!run_positional(w, p, narrowArgs, args.ap)) return -1;
                break;
            }
        }
        p = convert_sequential(w, p, narrowArgs, args);
        if (!p) return -1;
        literal = p;
    }
    // The terminator was the last unit written; the result leaves it out.
    return w.stored > 0 ? static_cast<int32_t>(w.stored - 1) : 0;
}

} // namespace tb::capi::printf
