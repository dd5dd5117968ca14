// The "system" package of form functions: the context of one call and the conventions
// every function follows. Arguments are texts (the literal of each argument node, the empty
// string when it has none); numbers are read with the XFDL conversion service; a value that
// does not convert gives the empty result with status 0; only failures of the system are
// reported (118 or 108 under the package's location) and returned.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "function_table.h"
#include "formmodel/owned.h"
#include "platform/ascii.h"
#include "tamberly/vqs_object.h"

namespace tb::nodecompat::sysfn {

inline constexpr int32_t kLocEvaluate = 13605;
inline constexpr int32_t kLocExtensionInit = 13604;
inline constexpr int32_t kLocHelp = 13714;
inline constexpr int32_t kLocTruncateZeros = 13715;

// Reasons of a call (the function-call manager's).
inline constexpr int16_t kReasonEvaluate = 1;
inline constexpr int16_t kReasonInstanceFree = 2;
inline constexpr int16_t kReasonFunctionFree = 3;
inline constexpr int16_t kReasonRegister = 4;
inline constexpr int16_t kReasonInstanceNew = 5;

// Short results are written into a fixed buffer; longer ones take an allocated string.
inline constexpr size_t kBufferUnits = 256;

// Node kinds of the form-node lookups; adding kCreate asks the lookup to create a missing
// node.
inline constexpr uint32_t kKindOption = 0x10000u;
inline constexpr uint32_t kKindItem = 0x20000u;
inline constexpr uint32_t kKindNextInGroup = 0x30000u;
inline constexpr uint32_t kKindFirstInGroup = 0x30001u;
inline constexpr uint32_t kKindNextInDatagroup = 0x40000u;
inline constexpr uint32_t kKindFirstInDatagroup = 0x40001u;
inline constexpr uint32_t kKindPage = 0x60000u;
inline constexpr uint32_t kKindForm = 0x70000u;
inline constexpr uint32_t kKindArray = 0x90000u;
inline constexpr uint32_t kCreate = 1u;

// Option and item codes the functions use.
inline constexpr int16_t kCodeGroup = 0x400E;
inline constexpr int16_t kCodeValue = 0x4036;
inline constexpr int16_t kCodeCell = 0x2003;
inline constexpr int16_t kCodeCombobox = 0x2005;
inline constexpr int16_t kCodeList = 0x200D;
inline constexpr int16_t kCodePopup = 0x200E;

// The empty marker: the text a form passes for "an option without a value" (U+00A0,
// U+00A2 … U+00BE, then U+00BF, U+00BD … U+00A1), a text no one types.
inline constexpr std::u16string_view kEmptyMarker = u"\u00A0\u00A2\u00A4\u00A6\u00A8\u00AA\u00AC\u00AE\u00B0\u00B2\u00B4\u00B6\u00B8\u00BA\u00BC\u00BE\u00BF\u00BD\u00BB\u00B9\u00B7\u00B5\u00B3\u00B1\u00AF\u00AD\u00AB\u00A9\u00A7\u00A5\u00A3\u00A1";

struct Call {
    VQSObject package = nullptr;
    const char16_t *packageName = nullptr;
    const char16_t *functionName = nullptr;
    uint32_t id = 0;
    uintptr_t instanceKey = 0;
    int16_t reason = kReasonEvaluate;
    VQSObject form = nullptr;   // top node of the calling form (may be null)
    VQSObject caller = nullptr; // the node whose compute makes the call
    intptr_t *functionData = nullptr;
    intptr_t *instanceData = nullptr;
    VQSObject *args = nullptr;
    int32_t count = 0;

    bool has(int32_t i) const { return i >= 0 && i < count; }

    // The text of argument i (the empty string for a node without a literal). Non-zero
    // after recording 118 when the literal cannot be read.
    int32_t arg(int32_t i, std::u16string_view *text);
    // Argument i as an integer (ZFLConvertToLongW, optionally with a format node) or a
    // double (ZFLConvertToDoubleW). *ok is false when the text is not a number; the status
    // is non-zero only for a failure of the system, already recorded.
    int32_t arg_long(int32_t i, int32_t *value, bool *ok, VQSObject formatNode = nullptr);
    int32_t arg_double(int32_t i, double *value, bool *ok);

    // The result: empty until set. A text longer than forms may build (modulekit/text_limit.h)
    // leaves the result empty, as an argument that does not convert does.
    void set_result(std::u16string_view text);
    // Whether a result of `units` UTF-16 units may be built: a function whose result can
    // outgrow its arguments asks before it builds one, and answers the empty result when not.
    static bool result_fits(size_t units);
    // The standard number format; a value that is not finite gives the empty result.
    void set_number(double value);
    // printf-style through the library's engine ("%ld" with a long, and so on).
    void set_format(const char *format, ...);
    std::u16string_view result() const {
        return long_ ? std::u16string_view(longResult_) : std::u16string_view(buffer_, length_);
    }

private:
    char16_t buffer_[kBufferUnits] = {};
    size_t length_ = 0;
    bool long_ = false;
    std::u16string longResult_;
};

// Argument i as an owned text; an absent argument reads as the empty string. Non-zero as
// Call::arg gives it.
int32_t text_arg(Call &call, int32_t i, std::u16string *out);
// Arguments first, first + 1, … as owned texts, one to each of `outs` in order; stops at
// the first non-zero status and returns it.
int32_t text_args(Call &call, int32_t first, std::initializer_list<std::u16string *> outs);

// Owners of a wide text a callee allocated and of a counted object reference: freed or
// released on every path.
using tb::formmodel::OwnedRef;
using tb::formmodel::OwnedText;

// ASCII letters compared without case: no locale decides what a type or kind name is.
using platform::same_ignoring_case;

// The package's pseudo-random generator (used by rand). seed_random is called once when the
// package starts; next_random gives a value in 0..32767. Both are safe from any thread.
void seed_random(uint64_t seed);
int32_t next_random();

// Records 118 (kind "call", the callee's status as cause) under the package's location and
// returns the status to give back: the cause, or -1 when the cause is 0.
int32_t call_failed(int32_t cause, const char16_t *extra = nullptr);
// Records 108 and returns -1.
int32_t no_memory();

// Runs a function's body so that no exception leaves the package: a failed allocation of a
// text (std::bad_alloc, or std::length_error for a length beyond any string) is reported
// as 108 and gives -1.
template <class Body> int32_t guarded(Body &&body) {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return no_memory();
    } catch (const std::length_error &) {
        return no_memory();
    }
}

} // namespace tb::nodecompat::sysfn
