// The frame of a method that returns a string as its value (the edit-check getters): the
// steps of every form up to the call and the value test, the string's conversion into the
// caller's kind, and the two ways the result is owned afterwards:
//   - a copy that belongs to the caller (the Ex getters, the field template by node): the
//     implementation's string is freed whenever it is not handed on, also when the value
//     test fails on the direct path;
//   - a converted string kept on the object (frame/kept.h), which the caller never frees.
#pragma once

#include <cstdint>
#include <type_traits>

#include "capiruntime/frame/frame.h"
#include "capiruntime/frame/kept.h"

namespace tb::stubs {

namespace fr = tb::frame;

// What the call of a string getter gave: the implementation's string in its own kind, and
// whether the function goes on with it.
struct TextCall {
    void *text = nullptr;
    bool implWide = false;
    bool ok = false;
};

// Steps of the frame on a known object, up to and including the value test: the frame's
// checks (tb::frame::locate), then the error seed around the call. Every failure is recorded at `loc`. A value test
// that fails leaves the string the implementation returned in `text` (with ok false), so
// the caller decides whether it is freed.
template <class... A>
TextCall call_text(const fr::Method &m, VQSObject object, int32_t loc, int32_t callerKind, bool byProc,
                   VQSProc proc, int32_t procKind, A... a) {
    TextCall c;
    fr::Located at = fr::locate(m, object, loc, callerKind, byProc, proc, procKind);
    if (at.state != fr::Located::Call) return c; // the getters are no optional methods
    proc = at.proc;
    c.implWide = at.implKind == fr::kWide;
    int32_t seed = fr::error_seed();
    c.text = c.implWide ? static_cast<void *>(reinterpret_cast<char16_t *(*)(VQSObject, A...)>(proc)(object, a...))
                        : static_cast<void *>(reinterpret_cast<char *(*)(VQSObject, A...)>(proc)(object, a...));
    if (fr::is_error() != 0 || fr::error_seed() == seed) {
        c.ok = true;
        return c;
    }
    // An argument the implementation refused under this function's name stays the newest
    // record; any other failure is passed on.
    TB_FRAME_PASS_ON(m, 0, loc, true, seed);
    return c;
}

inline void free_either(void *text, bool wide) {
    if (wide) fr::free_text(static_cast<char16_t *>(text));
    else fr::free_text(static_cast<char *>(text));
}

// The implementation's string converted into a new string of the caller's kind (null stays
// null); a failed conversion is recorded at `loc` and gives null.
template <class C> C *convert_text(const fr::Method &m, const void *text, int32_t loc, bool &failed) {
    failed = false;
    if (!text) return nullptr;
    C *out = nullptr;
    int32_t st = fr::convert(static_cast<const fr::Other<C> *>(text), -1, &out);
    if (st != 0) {
        TB_FRAME_REPORT(m, fr::kKindCallee, st, loc, fr::kMsgCallFailed);
        failed = true;
        return nullptr;
    }
    return out;
}

// A copy for the caller: the implementation's string when the kinds agree, else a
// converted copy; the implementation's string is freed whenever it is not handed on.
template <class C> C *copy_result(const fr::Method &m, const TextCall &c, int32_t loc, bool callerWide) {
    if (!c.ok) {
        free_either(c.text, c.implWide);
        return nullptr;
    }
    if (c.implWide == callerWide) return static_cast<C *>(c.text);
    bool failed = false;
    C *out = convert_text<C>(m, c.text, loc, failed);
    free_either(c.text, c.implWide);
    return out;
}

// A string kept on `object` under `key` (the name of the method with "_returnPtrA" or
// "_returnPtrW"): the implementation's string when the kinds agree (it stays the
// implementation's), else the converted copy kept on the object. Nothing is freed of the
// implementation's string.
template <class C>
C *kept_result(const fr::Method &m, VQSObject object, const TextCall &c, int32_t loc, bool callerWide,
               const char16_t *key) {
    if (!c.ok) return nullptr;
    if (c.implWide == callerWide) return static_cast<C *>(c.text);
    bool failed = false;
    C *fresh = convert_text<C>(m, c.text, loc, failed);
    if (failed) return nullptr;
    C *kept = nullptr;
    int32_t st = tb::frame::keep_converted(object, key, fresh, &kept);
    if (st != 0) TB_FRAME_REPORT(m, fr::kKindCallee, st, loc, fr::kMsgCallFailed);
    return kept;
}

// The three forms of a getter on an object given (`loc` the id its records carry). A wide
// caller of a by-procedure form receives its wide string through the narrow-typed result.
// `keyA`/`keyW` null: the caller's copy; otherwise the string kept under the key of the
// caller's kind.
template <class C, class... A>
C *text_plain(const fr::Method &m, VQSObject object, int32_t loc, const char16_t *keyA,
              const char16_t *keyW, A... a) {
    if (fr::object_refused(m, loc, object, false, nullptr)) return nullptr;
    constexpr bool wide = std::is_same_v<C, char16_t>;
    int32_t kind = wide ? fr::kWide : fr::kNarrow;
    TextCall c = call_text(m, object, loc, kind, false, nullptr, 0, a...);
    const char16_t *key = wide ? keyW : keyA;
    return key ? kept_result<C>(m, object, c, loc, wide, key) : copy_result<C>(m, c, loc, wide);
}

template <class... A>
char *text_by_proc(const fr::Method &m, VQSObject object, VQSProc proc, int32_t callerKind,
                   int32_t procKind, const char16_t *keyA, const char16_t *keyW, A... a) {
    if (fr::object_refused(m, m.id, object, true, proc)) return nullptr;
    TextCall c = call_text(m, object, m.id, callerKind, true, proc, procKind, a...);
    if (callerKind == fr::kWide) {
        char16_t *r = keyW ? kept_result<char16_t>(m, object, c, m.id, true, keyW)
                           : copy_result<char16_t>(m, c, m.id, true);
        return reinterpret_cast<char *>(r);
    }
    return keyA ? kept_result<char>(m, object, c, m.id, false, keyA) : copy_result<char>(m, c, m.id, false);
}

} // namespace tb::stubs
