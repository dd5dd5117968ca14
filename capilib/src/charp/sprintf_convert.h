// The conversions of the formatted-output engine: each writes one argument's text,
// padded to the directive's width, through a writer (sprintf_sinks.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "charp/sprintf_format.h"
#include "charp/sprintf_sinks.h"
#include "charp/unicode_units.h"
#include "platform/utf.h"
#include "tamberly/cp_string.h"

namespace tb::capi::printf {

inline constexpr TBWChar kNull[] = u"(null)";

// The text of a message of the default locale (a new wide string), or NULL when it
// cannot be fetched.
TBWChar *message_text(int32_t messageId);

// A string argument as wide text: `wide` when it is a wide string, else `narrow`.
struct StringArg {
    const TBWChar *wide = nullptr;
    const char *narrow = nullptr;
    bool isWide = true;
};

// The argument URL-encoded or -decoded as a new wide string, or NULL on failure. A narrow
// argument goes through the narrow function and its result is converted.
TBWChar *url_coded(const StringArg &a, bool encode);

// String emission: a precision of exactly 0 writes nothing at all; the length is cut to
// a positive smaller precision; padding with spaces to the width.
template <class W>
bool emit_string(W &w, const TBWChar *s, const Directive &dir) {
    if (dir.hasPrecision && dir.precision == 0) return true;
    if (!s) s = kNull;
    int64_t limit = dir.hasPrecision ? dir.precision : INT64_MAX;
    int64_t length = 0;
    while (length < limit && s[length]) ++length;
    int64_t pad = dir.width > length ? dir.width - length : 0;
    if (!(dir.flags & kLeft) && !w.run(' ', pad)) return false;
    if (!w.wide(s, length)) return false;
    return !(dir.flags & kLeft) || w.run(' ', pad);
}

// A narrow (UTF-8) string argument, converted to wide text as it is written: the same
// text that the conversion to a new wide string gives, without a heap block. The width
// and precision count wide units.
template <class W>
bool emit_narrow_string(W &w, const char *s, const Directive &dir) {
    if (!s) return emit_string(w, nullptr, dir);
    if (dir.hasPrecision && dir.precision == 0) return true;
    if constexpr (W::kUtf8) {
        if (dir.width == 0 && !dir.hasPrecision) return w.narrow(s);
    }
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
    if constexpr (W::kUtf8) {
        if (!w.narrow(s, length)) return false;
    } else {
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
    }
    return !(dir.flags & kLeft) || w.run(' ', pad);
}

// The decimal digits of v, written backwards ending at `end`; returns their count.
template <class Unit>
inline int decimal_digits(uint64_t v, Unit *end) {
    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                     "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                     "8081828384858687888990919293949596979899";
    Unit *p = end;
    while (v >= 100) {
        const unsigned r = static_cast<unsigned>(v % 100) * 2;
        v /= 100;
        *--p = static_cast<Unit>(kPairs[r + 1]);
        *--p = static_cast<Unit>(kPairs[r]);
    }
    if (v >= 10) {
        const unsigned r = static_cast<unsigned>(v) * 2;
        *--p = static_cast<Unit>(kPairs[r + 1]);
        *--p = static_cast<Unit>(kPairs[r]);
    } else {
        *--p = static_cast<Unit>('0' + v);
    }
    return static_cast<int>(end - p);
}

// Number emission. `base` 8, 10 or 16; `upper` for X and p.
template <class W>
bool emit_number(W &w, uint64_t magnitude, bool negative, int base, bool upper, const Directive &dir) {
    using Unit = typename W::Unit;
    if (magnitude == 0 && dir.hasPrecision && dir.precision == 0) return true;
    Unit digits[24];
    Unit *end = digits + 24;
    int n;
    if (base == 10) {
        n = decimal_digits(magnitude, end);
    } else {
        const char *digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        int shift = base == 16 ? 4 : 3;
        uint64_t mask = static_cast<uint64_t>(base - 1);
        n = 0;
        do {
            *--end = static_cast<Unit>(digitSet[magnitude & mask]);
            magnitude >>= shift;
            ++n;
        } while (magnitude);
        end = digits + 24;
    }
    Unit prefix[2];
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
    if (!w.text(end - n, n)) return false;
    return !(dir.flags & kLeft) || w.run(' ', spaces);
}

template <class W>
bool emit_signed(W &w, int64_t v, const Directive &dir) {
    uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    return emit_number(w, magnitude, v < 0, 10, false, dir);
}

template <class W, class Ch>
bool emit_unsigned(W &w, uint64_t v, Ch conversion, const Directive &dir) {
    switch (conversion) {
    case 'o': return emit_number(w, v, false, 8, false, dir);
    case 'x': return emit_number(w, v, false, 16, false, dir);
    case 'X': return emit_number(w, v, false, 16, true, dir);
    default: return emit_number(w, v, false, 10, false, dir);
    }
}

template <class W>
bool emit_pointer(W &w, const void *p, Directive dir) {
    dir.flags |= kAlt;
    return emit_number(w, reinterpret_cast<uintptr_t>(p), false, 16, true, dir);
}

// One wide character, padded with spaces (never zeros) to the width.
template <class W>
bool emit_char(W &w, TBWChar c, const Directive &dir) {
    int64_t pad = dir.width > 1 ? dir.width - 1 : 0;
    if (!(dir.flags & kLeft) && !w.run(' ', pad)) return false;
    if (!w.wide(&c, 1)) return false;
    return !(dir.flags & kLeft) || w.run(' ', pad);
}

// The C library's text of a floating value for the directive (flags, precision and the
// conversion; the width is left to the caller), at most kFloatBuffer - 1 characters;
// returns its length.
inline constexpr int kFloatBuffer = 300;
int float_text(double v, char conversion, const Directive &dir, char *text);

// Floating emission: the C library formats the value with the rebuilt directive.
// The width is applied here rather than by the C library, so that a wide field is
// written in full without ever passing the 300-unit buffer; a precision so large that
// the text passes the buffer gives a cut text.
template <class W, class Ch>
bool emit_float(W &w, double v, Ch conversion, const Directive &dir) {
    using Unit = typename W::Unit;
    char text[kFloatBuffer];
    const int64_t length = float_text(v, static_cast<char>(conversion), dir, text);
    const Unit *out;
    Unit wide[std::is_same_v<Unit, char> ? 1 : kFloatBuffer];
    if constexpr (std::is_same_v<Unit, char>) {
        out = text;
    } else {
        for (int64_t i = 0; i < length; ++i) wide[i] = static_cast<unsigned char>(text[i]);
        out = wide;
    }
    int64_t pad = dir.width > length ? dir.width - length : 0;
    bool finite = v - v == 0; // false for infinities and NaN
    if (pad && !(dir.flags & kLeft) && (dir.flags & kZero) && finite) {
        // Zeros go between the sign and the digits.
        int64_t sign = length > 0 && (out[0] == '-' || out[0] == '+' || out[0] == ' ') ? 1 : 0;
        return w.text(out, sign) && w.run('0', pad) && w.text(out + sign, length - sign);
    }
    if (!(dir.flags & kLeft) && !w.run(' ', pad)) return false;
    if (!w.text(out, length)) return false;
    return !(dir.flags & kLeft) || w.run(' ', pad);
}

template <class W>
bool emit_string_arg(W &w, const StringArg &a, const Directive &dir) {
    return a.isWide ? emit_string(w, a.wide, dir) : emit_narrow_string(w, a.narrow, dir);
}

// %U and %D: the argument URL-encoded or -decoded.
template <class W>
bool emit_url(W &w, const StringArg &a, bool encode, const Directive &dir) {
    TBWChar *coded = url_coded(a, encode);
    if (!coded) return false;
    bool ok = emit_string(w, coded, dir);
    cp_freeW(coded);
    return ok;
}

// %#s: the text of a message id; a text that cannot be fetched fails the engine.
template <class W>
bool emit_message(W &w, int32_t messageId, const Directive &dir) {
    TBWChar *text = message_text(messageId);
    if (!text) return false;
    bool ok = emit_string(w, text, dir);
    cp_freeW(text);
    return ok;
}

} // namespace tb::capi::printf
