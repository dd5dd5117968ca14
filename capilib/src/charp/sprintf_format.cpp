// Which arguments a format reads: the check that keeps a translated message text from
// reading the caller's values as other types than the English text does.
#include "charp/sprintf_format.h"

namespace tb::capi::printf {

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

} // namespace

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

} // namespace tb::capi::printf
