// Plain conversions between narrow (UTF-8), wide (UTF-16) and double-wide (UTF-32) text.
#define TB_SOURCE "src/charp/charp_convert"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/utf.h"
#include "report.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"

namespace {
template <class T>
size_t unit_length(const T *s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}
} // namespace

extern "C" {

int32_t cp_convertAToW(const char *in, TBWChar **out) {
    if (!out) {
        TB_REPORT_INVALID(1677);
        return -1;
    }
    *out = nullptr;
    if (!in) return 0;
    std::u16string w = tb::platform::utf8_to_utf16(in);
    TBWChar *r = cp_mallocW(static_cast<int32_t>(w.size() + 1));
    if (!r) {
        TB_REPORT_NO_MEMORY(1677, errno);
        return -1;
    }
    std::memcpy(r, w.data(), w.size() * sizeof(TBWChar));
    r[w.size()] = 0;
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
    std::string a = tb::platform::utf16_to_utf8(std::u16string_view(in, unit_length(in)));
    char *r = cp_mallocA(static_cast<int32_t>(a.size() + 1));
    if (!r) {
        TB_REPORT_NO_MEMORY(1679, errno);
        return -1;
    }
    std::memcpy(r, a.data(), a.size() + 1);
    *out = r;
    return 0;
}

int32_t cp_convertWToDW(const TBWChar *in, TBDWChar **out) {
    if (!out) {
        TB_REPORT_INVALID(5978);
        return -1;
    }
    *out = nullptr;
    if (!in) return 0;
    size_t n = unit_length(in);
    auto *r = static_cast<TBDWChar *>(zt_malloc(static_cast<ptrdiff_t>((n + 1) * sizeof(TBDWChar))));
    if (!r) {
        TB_REPORT_NO_MEMORY(5978, errno);
        return -1;
    }
    for (size_t i = 0; i <= n; ++i) r[i] = in[i];
    *out = r;
    return 0;
}

// Code points above U+FFFF become surrogate pairs; values that are no code point
// (surrogates given as units stay as they are, to round-trip cp_convertWToDW; values
// above U+10FFFF) become U+FFFD.
int32_t cp_convertDWToW(const TBDWChar *in, TBWChar **out) {
    if (!out) {
        TB_REPORT_INVALID(5977);
        return -1;
    }
    *out = nullptr;
    if (!in) return 0;
    size_t n = unit_length(in), units = 0;
    for (size_t i = 0; i < n; ++i) units += (in[i] > 0xFFFF && in[i] <= 0x10FFFF) ? 2 : 1;
    TBWChar *r = cp_mallocW(static_cast<int32_t>(units + 1));
    if (!r) {
        TB_REPORT_NO_MEMORY(5977, errno);
        return -1;
    }
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        char32_t c = in[i];
        if (c <= 0xFFFF) {
            r[k++] = static_cast<TBWChar>(c);
        } else if (c <= 0x10FFFF) {
            c -= 0x10000;
            r[k++] = static_cast<TBWChar>(0xD800 + (c >> 10));
            r[k++] = static_cast<TBWChar>(0xDC00 + (c & 0x3FF));
        } else {
            r[k++] = 0xFFFD;
        }
    }
    r[k] = 0;
    *out = r;
    return 0;
}

} // extern "C"
