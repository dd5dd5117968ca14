// The entry points of the formatted-output engine.
//
// The engine (sprintf_engine.h) reads the format, narrow or wide, and writes through a
// writer (sprintf_sinks.h): wide text to the caller's callback, the caller's buffer or a
// growing heap block; narrow text as UTF-8 directly. Beside C's conversions it knows
// positional arguments ("%1$s"), %U / %D (URL-encode / -decode the string argument),
// %#s (the text of a message id) and the prefixes h / l on string conversions (narrow /
// wide argument in either kind of call).
//
// The engine keeps no state between calls: everything lives on the caller's stack (or,
// for long outputs and more than ten positional conversions, in blocks of the heap that
// the call frees before it returns).
#define TB_SOURCE "src/charp/cp_sprintf"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "charp/sprintf_engine.h"
#include "charp/sprintf_callbacks.h"
#include "charp/sprintf_sinks.h"
#include "charp/unicode_units.h"
#include "platform/utf.h"
#include "capiruntime/report.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/localization.h"

namespace {

using namespace tb::capi::printf;

constexpr int32_t kLocMallocCallback = 2031; // sprintfMallocCallback

// Runs the engine on a copy of the arguments; its result (-1 on failure).
template <class W, class Ch>
int32_t run(W &w, int32_t narrowArgs, const Ch *format, va_list args) {
    Args a;
    va_copy(a.ap, args);
    int32_t r = run_engine(w, narrowArgs, format, a);
    va_end(a.ap);
    return r;
}

int32_t worker(CPOutputCallback callback, void *context, int32_t narrowArgs, const TBWChar *format, va_list args) {
    if (!callback || !format) {
        TB_REPORT_INVALID(0);
        return -1;
    }
    WideWriter<CallbackSink> w{{callback, context}};
    return run(w, narrowArgs, format, args);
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

// Runs the engine in narrow-argument mode on a narrow or wide format into a UTF-8 writer.
template <class Ch>
bool run_narrow(Utf8Writer &w, const Ch *format, va_list args) {
    return run(w, 1, format, args) >= 0 && w.finish();
}

// Narrow caller-buffer form: the length written; an empty string and 0 on failure.
template <class Ch>
int32_t narrow_into(char *buf, const Ch *format, va_list args) {
    if (!buf) {
        TB_REPORT_INVALID(0);
        return 0;
    }
    Utf8Writer w;
    if (!format || !run_narrow(w, format, args)) {
        buf[0] = 0;
        return 0;
    }
    std::memcpy(buf, w.data(), w.size());
    buf[w.size()] = 0;
    return static_cast<int32_t>(w.size());
}

// Narrow bounded form: at most size-1 bytes (never half a character) and a terminator;
// the result is the full text's length plus 1, or the size when that is smaller; an
// empty string and 1 on failure.
template <class Ch>
int32_t narrow_bounded(char *buf, int32_t size, const Ch *format, va_list args) {
    if (!buf || size < 1) {
        TB_REPORT_INVALID(0);
        return 0;
    }
    Utf8Writer w;
    if (!format || !run_narrow(w, format, args)) {
        buf[0] = 0;
        return 1;
    }
    const size_t total = w.size(), room = static_cast<size_t>(size) - 1;
    size_t put = total;
    if (total > room) {
        // The character that holds the byte at the room's end does not fit, nor any after.
        put = room;
        while (put > 0 && (static_cast<unsigned char>(w.data()[put]) & 0xC0) == 0x80) --put;
    }
    std::memcpy(buf, w.data(), put);
    buf[put] = 0;
    return total + 1 < static_cast<size_t>(size) ? static_cast<int32_t>(total + 1) : size;
}

// Narrow new-string form: a new string of the text, or NULL.
template <class Ch>
char *narrow_new(const Ch *format, va_list args) {
    if (!format) return nullptr;
    Utf8Writer w;
    if (!run_narrow(w, format, args)) return nullptr;
    if (w.size() >= INT32_MAX) return nullptr;
    char *r = cp_mallocA(static_cast<int32_t>(w.size() + 1));
    if (!r) {
        TB_REPORT_NO_MEMORY(kLocMallocCallback, errno ? errno : ENOMEM);
        return nullptr;
    }
    std::memcpy(r, w.data(), w.size());
    r[w.size()] = 0;
    return r;
}

// A null narrow format is reported by the entry point.
bool format_given(const char *format) {
    if (format) return true;
    TB_REPORT_INVALID(0);
    return false;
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
    WideWriter<MallocSink> w{{&c}};
    if (run(w, 1, format, args) < 0) {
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
    WideWriter<BufferSink> w{{&c}};
    int32_t r = run(w, 0, format, args);
    if (capacity != -1 && c.position >= capacity) buf[capacity - 1] = 0;
    else if (r < 0) buf[c.position] = 0;
    return r;
}

TBWChar *wide_new(TBWChar *string, const TBWChar *format, va_list args) {
    int32_t length = 0;
    if (string)
        while (string[length]) ++length;
    CPOutputContext c{string, length, length};
    WideWriter<MallocSink> w{{&c}};
    if (run(w, 0, format, args) < 0) {
        cp_freeW(c.buffer);
        return nullptr;
    }
    return c.buffer;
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
    format_given(format); // a null format is reported and gives an empty text
    return narrow_into(buf, format, args);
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
    if (!format_given(format)) return nullptr;
    return narrow_new(format, args);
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
    format_given(format); // a null format is reported and gives an empty text
    return narrow_bounded(buf, size, format, args);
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
