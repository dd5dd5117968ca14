// Plain conversions between narrow (UTF-8, the system code page), wide (UTF-16) and
// double-wide (UTF-32) text.
//
// The conversions never fail on malformed input: each maximal subpart of an ill-formed
// UTF-8 sequence becomes one U+FFFD (the practice Unicode recommends, which WHATWG
// decoders, ICU and Python follow), and each lone surrogate of wide text becomes
// U+FFFD. They count first and then write into one block of exactly the right size, so
// no container can throw across the C boundary.
#define TB_SOURCE "src/charp/charp_convert"

#include <cerrno>
#include <climits>
#include <cstring>

#include "charp/unicode_units.h"
#include "platform/utf.h"
#include "capiruntime/report.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"

namespace {

template <class T>
size_t unit_length(const T *s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// The largest count of units a block handed out by cp_mallocA/W can hold with its
// terminator; longer results are reported as out of memory rather than truncated.
constexpr size_t kMaxUnits = static_cast<size_t>(INT32_MAX) - 1;

} // namespace

extern "C" {

int32_t cp_convertAToW(const char *in, TBWChar **out) {
    if (!out) {
        TB_REPORT_INVALID(1677);
        return -1;
    }
    *out = nullptr;
    if (!in) return 0;
    const auto *s = reinterpret_cast<const unsigned char *>(in);
    const size_t n = std::strlen(in);
    size_t units = 0;
    for (size_t i = 0; i < n;) units += tb::platform::utf8_decode(s, n, i) > 0xFFFF ? 2 : 1;
    TBWChar *r = units <= kMaxUnits ? cp_mallocW(static_cast<int32_t>(units + 1)) : nullptr;
    if (!r) {
        TB_REPORT_NO_MEMORY(1677, units <= kMaxUnits ? errno : ENOMEM);
        return -1;
    }
    size_t k = 0;
    for (size_t i = 0; i < n;) k += tb::capi::utf16_encode(tb::platform::utf8_decode(s, n, i), r + k);
    r[k] = 0;
    *out = r;
    return 0;
}

int32_t cp_convertWToA(const TBWChar *in, char **out) {
    if (!out) {
        TB_REPORT_INVALID(1679);
        return -1;
    }
    *out = nullptr;
    if (!in) return 0;
    const size_t n = unit_length(in);
    size_t bytes = 0;
    for (size_t i = 0; i < n;) bytes += tb::capi::utf8_units(tb::platform::utf16_decode(in, n, i));
    char *r = bytes <= kMaxUnits ? cp_mallocA(static_cast<int32_t>(bytes + 1)) : nullptr;
    if (!r) {
        TB_REPORT_NO_MEMORY(1679, bytes <= kMaxUnits ? errno : ENOMEM);
        return -1;
    }
    size_t k = 0;
    for (size_t i = 0; i < n;) k += tb::capi::utf8_encode(tb::platform::utf16_decode(in, n, i), r + k);
    r[k] = 0;
    *out = r;
    return 0;
}

// One 32-bit unit per 16-bit unit, the terminator included; surrogate pairs stay two
// units, so cp_convertDWToW gives the same wide text back.
int32_t cp_convertWToDW(const TBWChar *in, TBDWChar **out) {
    if (!out) {
        TB_REPORT_INVALID(5978);
        return -1;
    }
    *out = nullptr;
    if (!in) return 0;
    const size_t n = unit_length(in);
    auto *r = static_cast<TBDWChar *>(zt_malloc(static_cast<ptrdiff_t>((n + 1) * sizeof(TBDWChar))));
    if (!r) {
        TB_REPORT_NO_MEMORY(5978, errno);
        return -1;
    }
    for (size_t i = 0; i <= n; ++i) r[i] = in[i];
    *out = r;
    return 0;
}

// Code points above U+FFFF become surrogate pairs. Values above U+10FFFF (the "negative"
// ones among them) are no code point and become U+FFFD. Surrogate values are kept as
// single units so that the double-wide form of wide text converts back unchanged.
int32_t cp_convertDWToW(const TBDWChar *in, TBWChar **out) {
    if (!out) {
        TB_REPORT_INVALID(5977);
        return -1;
    }
    *out = nullptr;
    if (!in) return 0;
    const size_t n = unit_length(in);
    size_t units = 0;
    for (size_t i = 0; i < n; ++i) units += (in[i] > 0xFFFF && in[i] <= 0x10FFFF) ? 2 : 1;
    TBWChar *r = units <= kMaxUnits ? cp_mallocW(static_cast<int32_t>(units + 1)) : nullptr;
    if (!r) {
        TB_REPORT_NO_MEMORY(5977, units <= kMaxUnits ? errno : ENOMEM);
        return -1;
    }
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        const char32_t c = in[i];
        k += tb::capi::utf16_encode(c <= 0x10FFFF ? c : tb::platform::kReplacement, r + k);
    }
    r[k] = 0;
    *out = r;
    return 0;
}

} // extern "C"
