// The conventions of the "system" package: reading arguments, converting numbers, results.
#include "sysfunctions/call.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "XFDL.h"
#include "formnode/node.h"
#include "modulekit/number_format.h"
#include "modulekit/text_limit.h"
#include "tamberly/formnode_functions.h"

// Turns the argument nodes of one form-function call into texts and numbers, and stores the
// function's answer in the call. Every numeric read goes through Call::arg and then the XFDL
// conversion service, which keeps a system failure (the returned status) apart from text that is
// no number (ok stays false). Results sit either in the fixed buffer or in the long string, and a
// flag tells result() which one counts. The random generator's state is shared by all calls.
#define NC_SOURCE u"src/nodecompat/fci_sys/call"

namespace tb::nodecompat::sysfn {

int32_t call_failed(int32_t cause, const char16_t *extra) {
    VK_REPORT(NC_SOURCE, TB_ERRKIND_CALL, cause, kLocEvaluate, TB_MSG_CALL_FAILED, extra);
    // Callers take any non-zero status as failure, so a cause of 0 must not be passed through as
    // success.
    return cause != 0 ? cause : -1;
}

namespace {
// SplitMix64: the state advances by a fixed odd step (one atomic add, so concurrent callers
// each get their own step) and the output is a mix of the new state.
std::atomic<uint64_t> g_random_state{0x9E3779B97F4A7C15ull};
// Being odd, the step takes the state through all 2^64 values before one repeats.
constexpr uint64_t kRandomStep = 0x9E3779B97F4A7C15ull;
} // namespace

void seed_random(uint64_t seed) { g_random_state.store(seed, std::memory_order_relaxed); }

int32_t next_random() {
    // fetch_add returns the state before the addition, so the step is added again to get this
    // caller's new state.
    uint64_t z = g_random_state.fetch_add(kRandomStep, std::memory_order_relaxed) + kRandomStep;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<int32_t>(z >> 49); // the top 15 bits: 0..32767
}

int32_t no_memory() {
    VK_REPORT(NC_SOURCE, TB_ERRKIND_NEW, errno, kLocEvaluate, TB_MSG_OUT_OF_MEMORY, nullptr);
    return -1;
}

int32_t Call::arg(int32_t i, std::u16string_view *text) {
    *text = {};
    // An index out of range or a null node is no failure: the text stays empty and the status is
    // 0.
    if (!has(i) || !args[i]) return 0;
    TBWChar *literal = nullptr;
    if (int32_t st = ZFLGetLiteralW(args[i], &literal); st != 0) return call_failed(st);
    if (literal) *text = literal;
    return 0;
}

int32_t text_arg(Call &call, int32_t i, std::u16string *out) {
    std::u16string_view view;
    if (int32_t st = call.arg(i, &view); st != 0) return st;
    // The view from arg points at the literal itself; the copy no longer depends on it.
    out->assign(view);
    return 0;
}

// With first = 2 and three outs, arguments 2, 3 and 4 are read. After a failure the earlier outs
// keep their new texts and the later ones are untouched.
int32_t text_args(Call &call, int32_t first, std::initializer_list<std::u16string *> outs) {
    int32_t i = first;
    for (std::u16string *out : outs)
        if (int32_t st = text_arg(call, i++, out); st != 0) return st;
    return 0;
}

int32_t Call::arg_long(int32_t i, int32_t *value, bool *ok, VQSObject formatNode) {
    *value = 0;
    *ok = false;
    std::u16string_view text;
    if (int32_t st = arg(i, &text); st != 0) return st;
    // An absent argument gives a view with a null data pointer; the copy always yields a
    // terminated string for the converter.
    std::u16string copy(text);
    int16_t converted = -1;
    if (int32_t st = ZFLConvertToLongW(copy.c_str(), formatNode, value, &converted); st != 0) return call_failed(st);
    *ok = converted == 0;
    return 0;
}

int32_t Call::arg_double(int32_t i, double *value, bool *ok) {
    *value = 0;
    *ok = false;
    std::u16string_view text;
    if (int32_t st = arg(i, &text); st != 0) return st;
    std::u16string copy(text);
    int16_t converted = -1;
    if (int32_t st = ZFLConvertToDoubleW(copy.c_str(), nullptr, value, &converted); st != 0) return call_failed(st);
    *ok = converted == 0;
    return 0;
}

bool Call::result_fits(size_t units) { return modulekit::form_text_fits(units); }

void Call::set_result(std::u16string_view text) {
    if (!result_fits(text.size())) text = {};
    // 255 units still fit the buffer; 256 go to the long string.
    if (text.size() < kBufferUnits) {
        text.copy(buffer_, text.size());
        length_ = text.size();
        long_ = false;
        longResult_.clear();
    } else {
        longResult_.assign(text);
        long_ = true;
    }
}

void Call::set_number(double value) {
    if (!std::isfinite(value)) {
        set_result(u"");
        return;
    }
    set_result(modulekit::format_number(value));
}

void Call::set_format(const char *format, ...) {
    char narrow[kBufferUnits];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(narrow, sizeof narrow, format, ap);
    va_end(ap);
    if (n < 0) n = 0;
    // vsnprintf returns the untruncated length, so an n of 300 is cut to the 255 characters
    // actually written.
    size_t len = static_cast<size_t>(n) < sizeof narrow ? static_cast<size_t>(n) : sizeof narrow - 1;
    // Only numbers and ASCII texts are formatted here.
    for (size_t k = 0; k < len; ++k) buffer_[k] = static_cast<unsigned char>(narrow[k]);
    length_ = len;
    long_ = false;
    longResult_.clear();
}

} // namespace tb::nodecompat::sysfn
