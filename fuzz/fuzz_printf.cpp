// The formatted-output engine on formats taken from the input.
//
// Input: one selector byte, then the format. Selector bit 0: string arguments without a
// size prefix are narrow; bit 1: the format's bytes are read as 16-bit units (else the
// format is UTF-8 text converted to wide text).
//
// The engine reads each argument by the type its format names, so every call passes the
// same generous list: eight doubles (the floating registers) and then kPointers addresses
// of one zeroed block that starts with "ab". That block is a valid narrow and wide string,
// a writable int for %n and a pointer for %p; read as an integer or a double an address
// is just some number (the x86-64 calling convention keeps such reads within the list).
// A directive takes at most three arguments (width, precision, value) and a positional
// number above three times the directive count is refused by the engine, so formats with
// more than kMaxDirectives '%' are passed over and the list always suffices.
//
// The worker runs with a callback that only counts, so widths of any size cost nothing;
// the narrow and wide entry points that store the text run only on formats whose fields
// are small (no '*', numbers of at most three digits).
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"

namespace {

constexpr int kMaxDirectives = 16;

alignas(16) char g_block[64];

int32_t count_units(void *, const TBWChar *, int32_t unitSize, int32_t count) {
    return static_cast<int32_t>(static_cast<int64_t>(unitSize) * count);
}

int32_t worker(int32_t narrowArgs, const TBWChar *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t r = cp_vsprintfWorker(count_units, nullptr, narrowArgs, format, args);
    va_end(args);
    return r;
}

int32_t narrow_bounded(char *buf, int32_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t r = cp_vsnprintfA(buf, size, format, args);
    va_end(args);
    return r;
}

char *narrow_new(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *r = cp_vsmprintfA(format, args);
    va_end(args);
    return r;
}

int32_t wide_bounded(TBWChar *buf, int32_t size, const TBWChar *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t r = cp_vsnprintfW(buf, size, format, args);
    va_end(args);
    return r;
}

template <class Text>
int directives(const Text &format) {
    int n = 0;
    for (auto c : format) n += c == '%';
    return n;
}

// No '*' and no run of more than three digits: every field is small.
template <class Text>
bool small_fields(const Text &format) {
    int digits = 0;
    for (auto c : format) {
        if (c == '*') return false;
        digits = c >= '0' && c <= '9' ? digits + 1 : 0;
        if (digits > 3) return false;
    }
    return true;
}

} // namespace

// Eight doubles, then 64 pointers (4 in registers, 60 on the stack).
#define TB_D8 0.5, -1.25, 3.0e300, 1.0e-310, 0.0, -0.0, 12345.678, 1.0 / 3
#define TB_P8 p, p, p, p, p, p, p, p
#define TB_ARGS TB_D8, TB_P8, TB_P8, TB_P8, TB_P8, TB_P8, TB_P8, TB_P8, TB_P8

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tb::fuzz::Input in(data, size);
    const uint8_t selector = in.byte();
    const std::string raw = in.rest();
    const std::string bytes = tb::fuzz::c_text(raw);
    std::u16string wide;
    if (selector & 2) {
        wide = tb::fuzz::c_text(tb::fuzz::units_of(raw));
    } else {
        TBWChar *converted = nullptr;
        if (cp_convertAToW(bytes.c_str(), &converted) != 0 || !converted) return 0;
        wide = converted;
        cp_freeW(converted);
    }
    if (directives(bytes) > kMaxDirectives || directives(wide) > kMaxDirectives) return 0;

    std::memset(g_block, 0, sizeof g_block);
    std::memcpy(g_block, "ab", 2);
    void *p = g_block;

    worker(selector & 1, wide.c_str(), TB_ARGS);
    if (small_fields(wide)) {
        TBWChar out[300];
        wide_bounded(out, 300, wide.c_str(), TB_ARGS);
    }
    if (small_fields(bytes)) {
        char out[300];
        narrow_bounded(out, 300, bytes.c_str(), TB_ARGS);
        cp_freeA(narrow_new(bytes.c_str(), TB_ARGS));
    }
    return 0;
}
