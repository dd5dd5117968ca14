// The conversions of the formatted-output engine that are not written per writer: the
// text of a floating value, URL coding of a string argument, message texts.
#include "charp/sprintf_convert.h"

#include <cfenv>
#include <charconv>
#include <cmath>

#include "tamberly/cp_convert.h"
#include "tamberly/localization.h"
#include "tamberly/zu_url.h"

namespace tb::capi::printf {

namespace {

// The shortest way to C's text of %f and %e for the common values: the exact decimal
// expansion rounded to nearest with ties to even, as the C library does in its default
// rounding mode, without the C library's multiple-precision arithmetic. Other cases
// (the alternate form, %g, values that are not finite or very large, long precisions,
// another rounding mode) are the C library's. Returns the length, or -1.
int quick_float_text(double v, char conversion, const Directive &dir, char *text) {
    if ((conversion != 'f' && conversion != 'e') || (dir.flags & kAlt)) return -1;
    const int precision = dir.hasPrecision ? static_cast<int>(dir.precision) : 6;
    if (dir.hasPrecision && dir.precision > 40) return -1;
    if (!std::isfinite(v) || std::fabs(v) >= 1e16) return -1;
    if (std::fegetround() != FE_TONEAREST) return -1;
    char *p = text;
    if (!std::signbit(v)) {
        if (dir.flags & kPlus) *p++ = '+';
        else if (dir.flags & kSpace) *p++ = ' ';
    }
    const auto format = conversion == 'f' ? std::chars_format::fixed : std::chars_format::scientific;
    const auto r = std::to_chars(p, text + kFloatBuffer - 1, v, format, precision);
    if (r.ec != std::errc()) return -1;
    *r.ptr = 0;
    return static_cast<int>(r.ptr - text);
}

} // namespace

int float_text(double v, char conversion, const Directive &dir, char *text) {
    const int quick = quick_float_text(v, conversion, dir, text);
    if (quick >= 0) return quick;
    char format[32];
    int k = 0;
    format[k++] = '%';
    if (dir.flags & kPlus) format[k++] = '+';
    if (dir.flags & kSpace) format[k++] = ' ';
    if (dir.flags & kAlt) format[k++] = '#';
    if (dir.hasPrecision) format[k++] = '.', format[k++] = '*';
    format[k++] = conversion;
    format[k] = 0;
    text[0] = 0;
    int precision = dir.hasPrecision ? static_cast<int>(dir.precision < 400 ? dir.precision : 400) : 0;
    int r = dir.hasPrecision ? std::snprintf(text, kFloatBuffer, format, precision, v)
                             : std::snprintf(text, kFloatBuffer, format, v);
    return r < 0 ? 0 : (r < kFloatBuffer ? r : kFloatBuffer - 1);
}

TBWChar *url_coded(const StringArg &a, bool encode) {
    if (a.isWide) return encode ? ZUURLEncodeW(a.wide) : ZUURLDecodeW(a.wide);
    char *coded = encode ? ZUURLEncode(a.narrow) : ZUURLDecode(a.narrow);
    if (!coded) return nullptr;
    TBWChar *wide = nullptr;
    int32_t status = cp_convertAToW(coded, &wide);
    cp_freeA(coded);
    if (status != 0 || !wide) {
        cp_freeW(wide);
        return nullptr;
    }
    return wide;
}

TBWChar *message_text(int32_t messageId) {
    TBWChar *text = nullptr;
    if (LocalizationManager_GetStringW(nullptr, static_cast<uint32_t>(messageId), &text) != 0) {
        cp_freeW(text);
        return nullptr;
    }
    return text;
}

} // namespace tb::capi::printf
