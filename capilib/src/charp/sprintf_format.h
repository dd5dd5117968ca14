// Reading the conversion directives of a format: flags, width, precision, size prefix,
// positional argument numbers. The syntax is ASCII, so every reader works on narrow
// (UTF-8) and wide (UTF-16) formats alike.
#pragma once

#include <climits>
#include <cstdint>

#include "tamberly/tb_export.h"

namespace tb::capi::printf {

enum Flag : unsigned { kLeft = 1, kPlus = 2, kSpace = 4, kZero = 8, kAlt = 16 };

enum Size { kSizeNone, kSizeH, kSizeL, kSizeLL };

struct Directive {
    unsigned flags = 0;
    int64_t width = 0;
    bool hasPrecision = false;
    int64_t precision = 0;
};

template <class Ch>
inline bool is_flag(Ch c, unsigned &flag) {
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
template <class Ch>
inline unsigned read_flags(const Ch *&p) {
    unsigned flags = 0;
    unsigned flag;
    while (is_flag(*p, flag)) {
        flags |= flag;
        ++p;
    }
    return flags;
}

// Reads the size prefix at p: "h", "l" or "ll".
template <class Ch>
inline Size read_size(const Ch *&p) {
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
inline bool wide_string_argument(Size size, int32_t narrowArgs) {
    return size == kSizeL || (narrowArgs == 0 && size != kSizeH);
}

template <class Ch>
inline bool is_digit(Ch c) {
    return c >= '0' && c <= '9';
}

// Reads decimal digits, saturating at INT32_MAX.
template <class Ch>
inline int64_t read_number(const Ch *&p) {
    int64_t v = 0;
    while (is_digit(*p)) {
        v = v * 10 + (*p++ - '0');
        if (v > INT32_MAX) v = INT32_MAX;
    }
    return v;
}

template <class Ch>
inline bool is_conversion(Ch c) {
    switch (c) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'p': case 'c':
    case 's': case 'U': case 'D': case 'e': case 'f': case 'g': case 'E': case 'G': case 'n':
        return true;
    default:
        return false;
    }
}

// A nonzero decimal number followed by '$'; 0 when there is none. Saturates.
template <class Ch>
inline int64_t read_argument_number(const Ch *&p) {
    const Ch *q = p;
    if (!is_digit(*q)) return 0;
    int64_t v = read_number(q);
    if (*q != '$' || v == 0) return 0;
    p = q + 1;
    return v;
}

// Whether the conversion at p (just after its '%') starts with an argument number
// ("%2$s"): a format whose first conversion does is read in the positional form.
template <class Ch>
inline bool starts_positional(const Ch *q) {
    if (!is_digit(*q)) return false;
    while (is_digit(*q)) ++q;
    return *q == '$';
}

// Whether a message text reads the same arguments as the English text of the message
// (both must be formats): a translation that reads others is not used.
bool same_arguments(const TBWChar *a, const TBWChar *b);

} // namespace tb::capi::printf
