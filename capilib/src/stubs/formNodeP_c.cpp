// The form-node functions that the generator does not express (the methods marked
// `hand` in idl/xfdl/formNodeP.toml). Each runs the frame's steps (object test, presets,
// veto, table version and slot, the implementation's kind) through tb::frame::locate and
// the generated slot typedefs, and departs only where its method does:
//   - a text returned as the value (ZFLGenerateUniqueName, ZFLBuildTabbedList,
//     ZFLNodeDebug): converted into a new text of the caller's kind; the
//     implementation's text is freed whenever the caller does not receive it;
//   - a node array returned as the value with its 16-bit count (ZFLGetChangeList,
//     ZFLGetFormatChangeList): the implementation always writes a count of the
//     function's own, which reaches the caller only after a successful call;
//   - calls across string kinds that the flat converting functions of the library make
//     (ZFLGetLiteralByRef and the extended literal and information methods): the
//     function calls the converter in place of the slot and judges its 16-bit status.
#include <cstdint>

#include "formNodeP.h"
#include "tamberly/formnode_functions.h"
#include "formNodeP_impl.h"
#include "capiruntime/frame/frame.h"
#include "capiruntime/frame/kept.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"

namespace {

namespace fr = tb::frame;

constexpr const char *kSource = formNodeP_STUB_SOURCE;
// The interface whose table every node's level holds: the records name it, and the frame
// refuses an object of another interface.
constexpr fr::Interface kInterface = TB_FRAME_INTERFACE(formNodeP_CLASS_NAME);

constexpr fr::Method method(int32_t slot, int32_t id, fr::Result result, uint8_t width, bool text,
                            const char *function) {
    return fr::named(fr::Method{kSource, formNodeP_LEVEL, slot, 0x01000300u, id, id + 1, result, width,
                                fr::Missing::Error, true, text, fr::TextlessKinds::Caller,
                                /*multiOut*/ false, /*listCount*/ false, /*lowBits*/ result == fr::Result::Status},
                     function, &kInterface);
}
constexpr fr::Method ex_method(int32_t slot, int32_t id, const char *function) {
    fr::Method m = method(slot, id, fr::Result::Status, 16, true, function);
    m.version = 0x01030300u;
    return m;
}

#define TB_HAND_METHOD(M, result, width, text)                                                                    \
    constexpr fr::Method kM_##M = method(formNodeP_Slot_ZFL##M, formNodeP_ID_ZFL##M, result, width, text, "ZFL" #M)
#define TB_HAND_EX_METHOD(M) constexpr fr::Method kM_##M = ex_method(formNodeP_Slot_ZFL##M, formNodeP_ID_ZFL##M, "ZFL" #M)
TB_HAND_METHOD(GetLiteralByRef, fr::Result::Status, 16, true);
TB_HAND_METHOD(GetInfo, fr::Result::Status, 16, true);
TB_HAND_METHOD(GetLiteral, fr::Result::Status, 16, true);
TB_HAND_METHOD(GenerateUniqueName, fr::Result::Value, 32, true);
TB_HAND_METHOD(BuildTabbedList, fr::Result::Value, 32, true);
TB_HAND_METHOD(NodeDebug, fr::Result::Value, 32, true);
TB_HAND_METHOD(GetChangeList, fr::Result::Value, 32, false);
TB_HAND_METHOD(GetFormatChangeList, fr::Result::Value, 32, false);
TB_HAND_EX_METHOD(GetLiteralByRefEx);
TB_HAND_EX_METHOD(GetLiteralEx);
TB_HAND_EX_METHOD(SetLiteralByRefEx);
TB_HAND_EX_METHOD(SetLiteralEx);
TB_HAND_EX_METHOD(GetInfoEx);
#undef TB_HAND_EX_METHOD
#undef TB_HAND_METHOD

// The records agree with what the implementation header gives of each method, which the
// calls made without the frame (modulekit/direct_calls.h) describe their methods by: its
// slot, lowest table version, location and whether the slot's string kind is asked. The
// tabbed list and the debug text are left out: their text is the result, which the
// definition's parameters do not show.
constexpr bool described(const fr::Method &m, int32_t slot, uint32_t since, int32_t id, int text) {
    return m.level == formNodeP_LEVEL && m.slot == slot && m.version == since && m.id == id && m.text == (text != 0);
}
#define TB_DESCRIBED(M)                                                                                          \
    static_assert(described(kM_##M, formNodeP_Slot_ZFL##M, formNodeP_SINCE_ZFL##M, formNodeP_ID_ZFL##M,         \
                            formNodeP_TEXT_ZFL##M))
TB_DESCRIBED(GetLiteralByRef);
TB_DESCRIBED(GetInfo);
TB_DESCRIBED(GetLiteral);
TB_DESCRIBED(GenerateUniqueName);
TB_DESCRIBED(GetChangeList);
TB_DESCRIBED(GetFormatChangeList);
TB_DESCRIBED(GetLiteralByRefEx);
TB_DESCRIBED(GetLiteralEx);
TB_DESCRIBED(SetLiteralByRefEx);
TB_DESCRIBED(SetLiteralEx);
TB_DESCRIBED(GetInfoEx);
#undef TB_DESCRIBED

// The null object (and, for a by-procedure form, the null procedure) test of every form.
bool refused(const fr::Method &m, VQSObject object, bool byProc, VQSProc proc) {
    return fr::object_refused(m, m.id, object, byProc, proc);
}

// ---- calls routed through the flat converting functions ----

// `direct(proc)` calls the implementation (the slot or the given procedure) with the
// caller's own arguments; `convert(proc)` calls the flat function that converts between
// the caller's kind and the implementation's. Either answers a status judged on its low
// 16 bits; a failure is recorded with it as cause (118), unless it is an argument refused
// under the function's name.
template <class Direct, class Convert>
int16_t routed(const fr::Method &m, VQSObject object, int32_t callerKind, bool byProc, VQSProc proc,
               int32_t procKind, Direct direct, Convert convert) {
    fr::Located at = fr::locate(m, object, m.id, callerKind, byProc, proc, procKind);
    if (at.state != fr::Located::Call) return -1;
    int32_t r = at.implKind == callerKind ? direct(at.proc) : convert(at.proc);
    int32_t cause = fr::status_cause(m, r);
    if (cause != 0) {
        // An argument that the converter refused under this function's name is the newest
        // record as it stands.
        TB_FRAME_PASS_ON(m, cause, m.id, false, 0);
        return -1;
    }
    return 0;
}

template <class C> void preset(C **out) {
    if (out) *out = nullptr;
}

// ---- texts returned as the value ----

// A text value: the error seed judges the call (an error left held with a moved seed is a
// failure); across kinds the text is converted into a new one of the caller's kind. The
// implementation's text is freed on every path on which the caller does not receive it.
template <class C, class SlotA, class SlotW, class... W>
C *text_value(const fr::Method &m, VQSObject object, int32_t callerKind, bool byProc, VQSProc proc,
              int32_t procKind, W &...w) {
    fr::Located at = fr::locate(m, object, m.id, callerKind, byProc, proc, procKind);
    if (at.state != fr::Located::Call) return nullptr;
    bool implWide = at.implKind == fr::kWide;
    bool converting = at.implKind != callerKind;
    if (converting) {
        int32_t st = fr::prepare_all(implWide, w...);
        if (st != 0) {
            TB_FRAME_REPORT(m, fr::kKindCallee, st, m.id, fr::kMsgCallFailed);
            return nullptr;
        }
    }
    int32_t seed = fr::error_seed();
    char *narrow = nullptr;
    char16_t *wide = nullptr;
    if (implWide) wide = reinterpret_cast<SlotW>(at.proc)(object, w.wide()...);
    else narrow = reinterpret_cast<SlotA>(at.proc)(object, w.narrow()...);
    if (fr::is_error() == 0 && fr::error_seed() != seed) {
        fr::free_text(narrow);
        fr::free_text(wide);
        TB_FRAME_REPORT(m, fr::kKindCallee, 0, m.id, fr::kMsgCallFailed);
        return nullptr;
    }
    if (!converting) {
        if constexpr (std::is_same_v<C, char>) return narrow;
        else return wide;
    }
    C *out = nullptr;
    int32_t st = 0;
    if constexpr (std::is_same_v<C, char>) {
        st = fr::convert(wide, -1, &out);
        fr::free_text(wide);
    } else {
        st = fr::convert(narrow, -1, &out);
        fr::free_text(narrow);
    }
    if (st != 0) {
        TB_FRAME_REPORT(m, fr::kKindCallee, st, m.id, fr::kMsgCallFailed);
        return nullptr;
    }
    return out;
}

// ---- node arrays with a 16-bit count ----

// The implementation always receives the address of the function's own count; the caller's
// count (preset to 0) receives it only when the call succeeded by the error seed.
struct HeldCount {
    uint16_t *caller;
    uint16_t held = 0;
    explicit HeldCount(uint16_t *c) : caller(c) {}
    void clear() {
        if (caller) *caller = 0;
    }
    int32_t prepare(bool) { return 0; }
    uint16_t *narrow() { return &held; }
    uint16_t *wide() { return &held; }
    int32_t finish(bool) { return 0; }
};

template <class SlotA, class SlotW>
VQSObject *node_array(const fr::Method &m, VQSObject object, uint16_t *count, bool byProc, VQSProc proc,
                      int32_t callerKind) {
    // A list of no known length is no answer, and taking it hands each change out once: a
    // null count is refused before anything is taken.
    if (fr::null_refused(m, m.id, count, "count (its second argument)")) return nullptr;
    if (refused(m, object, byProc, proc)) return nullptr;
    HeldCount held(count);
    held.clear();
    fr::Located at = fr::locate(m, object, m.id, byProc ? callerKind : fr::kNarrow, byProc, proc, 0);
    if (at.state != fr::Located::Call) return nullptr;
    int32_t seed = fr::error_seed();
    VQSObject *r = reinterpret_cast<SlotA>(at.proc)(object, held.narrow());
    if (fr::is_error() == 0 && fr::error_seed() != seed) {
        TB_FRAME_REPORT(m, fr::kKindCallee, 0, m.id, fr::kMsgCallFailed);
        return nullptr;
    }
    if (count) *count = held.held;
    return r;
}


// ---- kept converted texts (ZFLGetLiteral, ZFLGetInfo) ----

// The converted copy of a text that the node keeps (the object system's kept strings):
// the caller receives the copy kept under `key` while it equals the new one, else the new
// one in its place. Takes `fresh`; a failed store is reported and leaves the entry as it was.
template <class C> int32_t keep_text(const fr::Method &m, VQSObject node, const char16_t *key, C *fresh, C **out) {
    int32_t st = tb::frame::keep_converted(node, key, fresh, out);
    if (st != 0) {
        TB_FRAME_REPORT(m, fr::kKindCallee, st, m.id, fr::kMsgCallFailed);
        return -1;
    }
    return 0;
}

// One text result of a kept getter across kinds: converted into the caller's kind and
// kept under the caller's key.
template <class C, class O> int32_t keep_converted(const fr::Method &m, VQSObject node, const char16_t *key, O *impl,
                                                   C **out) {
    C *fresh = nullptr;
    int32_t st = fr::convert(impl, -1, &fresh);
    if (st != 0) {
        TB_FRAME_REPORT(m, fr::kKindCallee, st, m.id, fr::kMsgCallFailed);
        return -1;
    }
    return keep_text(m, node, key, fresh, out);
}

// ZFLGetInfo's four results (ZFLGetLiteral has the one literal): the implementation's
// own texts stay its node's; across kinds the caller receives kept converted copies.
template <class C> struct KeptKeys {
    static constexpr const char16_t *literal =
        std::is_same_v<C, char> ? u"ZFLGetLiteral_returnPtrA" : u"ZFLGetLiteral_returnPtrW";
    static constexpr const char16_t *info[4] = {
        std::is_same_v<C, char> ? u"ZFLGetInfo_theTypePtrA" : u"ZFLGetInfo_theTypePtrW",
        std::is_same_v<C, char> ? u"ZFLGetInfo_theLiteralPtrA" : u"ZFLGetInfo_theLiteralPtrW",
        std::is_same_v<C, char> ? u"ZFLGetInfo_theComputationPtrA" : u"ZFLGetInfo_theComputationPtrW",
        std::is_same_v<C, char> ? u"ZFLGetInfo_theIdentifierPtrA" : u"ZFLGetInfo_theIdentifierPtrW",
    };
};

// The kept getters' calls: `outs` are the caller's result addresses (null where not asked
// for; ZFLGetLiteral's one address is required across kinds, since nothing could be kept
// for it). On the direct path the implementation receives the caller's addresses.
template <class C, class SlotA, class SlotW, size_t N>
int16_t kept_getter(const fr::Method &m, VQSObject object, int32_t callerKind, bool byProc, VQSProc proc,
                    int32_t procKind, C *(&outs)[N], C **const (&addrs)[N], const char16_t *const (&keys)[N]) {
    for (C **a : addrs)
        if (a) *a = nullptr;
    fr::Located at = fr::locate(m, object, m.id, callerKind, byProc, proc, procKind);
    if (at.state != fr::Located::Call) return -1;
    using O = fr::Other<C>;
    int32_t r;
    if (at.implKind == callerKind) {
        if constexpr (N == 1) {
            if constexpr (std::is_same_v<C, char>) r = reinterpret_cast<SlotA>(at.proc)(object, addrs[0]);
            else r = reinterpret_cast<SlotW>(at.proc)(object, addrs[0]);
        } else {
            if constexpr (std::is_same_v<C, char>)
                r = reinterpret_cast<SlotA>(at.proc)(object, addrs[0], addrs[1], addrs[2], addrs[3]);
            else r = reinterpret_cast<SlotW>(at.proc)(object, addrs[0], addrs[1], addrs[2], addrs[3]);
        }
        if (int32_t cause = fr::status_cause(m, r)) {
            TB_FRAME_REPORT(m, fr::kKindCallee, cause, m.id, fr::kMsgCallFailed);
            return -1;
        }
        return 0;
    }
    if (N == 1 && !addrs[0]) {
        TB_FRAME_REFUSE(m, m.id, "the address of the literal (its last argument) is null: a converted text needs it");
        return -1;
    }
    O *temps[N] = {};
    O **targs[N];
    for (size_t i = 0; i < N; ++i) targs[i] = addrs[i] ? &temps[i] : nullptr;
    if constexpr (N == 1) {
        if constexpr (std::is_same_v<O, char>) r = reinterpret_cast<SlotA>(at.proc)(object, targs[0]);
        else r = reinterpret_cast<SlotW>(at.proc)(object, targs[0]);
    } else {
        if constexpr (std::is_same_v<O, char>)
            r = reinterpret_cast<SlotA>(at.proc)(object, targs[0], targs[1], targs[2], targs[3]);
        else r = reinterpret_cast<SlotW>(at.proc)(object, targs[0], targs[1], targs[2], targs[3]);
    }
    if (int32_t cause = fr::status_cause(m, r)) {
        TB_FRAME_REPORT(m, fr::kKindCallee, cause, m.id, fr::kMsgCallFailed);
        return -1;
    }
    // The implementation's texts are its node's own: never freed here.
    for (size_t i = 0; i < N; ++i) {
        if (!addrs[i]) continue;
        if (keep_converted(m, object, keys[i], temps[i], &outs[i]) != 0) return -1;
        *addrs[i] = outs[i];
    }
    return 0;
}

} // namespace

extern "C" {

// ---- kept getters ----

// formNodeP.ZFLGetLiteral id 101232
int16_t ZFLGetLiteral(VQSObject object, char **literal) {
    if (fr::null_refused(kM_GetLiteral, kM_GetLiteral.id, literal, "literal (its second argument)")) return -1;
    if (refused(kM_GetLiteral, object, false, nullptr)) return -1;
    char *outs[1] = {};
    char **const addrs[1] = {literal};
    const char16_t *const keys[1] = {KeptKeys<char>::literal};
    return kept_getter<char, formNodeP_ZFLGetLiteral_SlotA, formNodeP_ZFLGetLiteral_SlotW>(
        kM_GetLiteral, object, fr::kNarrow, false, nullptr, 0, outs, addrs, keys);
}

// formNodeP.ZFLGetLiteral id 101232
int16_t ZFLGetLiteralW(VQSObject object, TBWChar **literal) {
    if (fr::null_refused(kM_GetLiteral, kM_GetLiteral.id, literal, "literal (its second argument)")) return -1;
    if (refused(kM_GetLiteral, object, false, nullptr)) return -1;
    char16_t *outs[1] = {};
    char16_t **const addrs[1] = {literal};
    const char16_t *const keys[1] = {KeptKeys<char16_t>::literal};
    return kept_getter<char16_t, formNodeP_ZFLGetLiteral_SlotA, formNodeP_ZFLGetLiteral_SlotW>(
        kM_GetLiteral, object, fr::kWide, false, nullptr, 0, outs, addrs, keys);
}

// formNodeP.ZFLGetLiteral id 101232
int16_t ZFLGetLiteralByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, char **literal) {
    if (fr::null_refused(kM_GetLiteral, kM_GetLiteral.id, literal, "literal (its second argument)")) return -1;
    if (refused(kM_GetLiteral, object, true, proc)) return -1;
    if (callerKind == fr::kWide) {
        char16_t *outs[1] = {};
        char16_t **const addrs[1] = {reinterpret_cast<char16_t **>(literal)};
        const char16_t *const keys[1] = {KeptKeys<char16_t>::literal};
        return kept_getter<char16_t, formNodeP_ZFLGetLiteral_SlotA, formNodeP_ZFLGetLiteral_SlotW>(
            kM_GetLiteral, object, callerKind, true, proc, procKind, outs, addrs, keys);
    }
    char *outs[1] = {};
    char **const addrs[1] = {literal};
    const char16_t *const keys[1] = {KeptKeys<char>::literal};
    return kept_getter<char, formNodeP_ZFLGetLiteral_SlotA, formNodeP_ZFLGetLiteral_SlotW>(
        kM_GetLiteral, object, callerKind, true, proc, procKind, outs, addrs, keys);
}

// formNodeP.ZFLGetInfo id 101226
int16_t ZFLGetInfo(VQSObject object, char **type, char **literal, char **computation, char **identifier) {
    if (refused(kM_GetInfo, object, false, nullptr)) return -1;
    char *outs[4] = {};
    char **const addrs[4] = {type, literal, computation, identifier};
    return kept_getter<char, formNodeP_ZFLGetInfo_SlotA, formNodeP_ZFLGetInfo_SlotW>(
        kM_GetInfo, object, fr::kNarrow, false, nullptr, 0, outs, addrs, KeptKeys<char>::info);
}

// formNodeP.ZFLGetInfo id 101226
int16_t ZFLGetInfoW(VQSObject object, TBWChar **type, TBWChar **literal, TBWChar **computation,
                    TBWChar **identifier) {
    if (refused(kM_GetInfo, object, false, nullptr)) return -1;
    char16_t *outs[4] = {};
    char16_t **const addrs[4] = {type, literal, computation, identifier};
    return kept_getter<char16_t, formNodeP_ZFLGetInfo_SlotA, formNodeP_ZFLGetInfo_SlotW>(
        kM_GetInfo, object, fr::kWide, false, nullptr, 0, outs, addrs, KeptKeys<char16_t>::info);
}

// formNodeP.ZFLGetInfo id 101226
int16_t ZFLGetInfoByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, char **type,
                         char **literal, char **computation, char **identifier) {
    if (refused(kM_GetInfo, object, true, proc)) return -1;
    if (callerKind == fr::kWide) {
        char16_t *outs[4] = {};
        char16_t **const addrs[4] = {reinterpret_cast<char16_t **>(type), reinterpret_cast<char16_t **>(literal),
                                     reinterpret_cast<char16_t **>(computation),
                                     reinterpret_cast<char16_t **>(identifier)};
        return kept_getter<char16_t, formNodeP_ZFLGetInfo_SlotA, formNodeP_ZFLGetInfo_SlotW>(
            kM_GetInfo, object, callerKind, true, proc, procKind, outs, addrs, KeptKeys<char16_t>::info);
    }
    char *outs[4] = {};
    char **const addrs[4] = {type, literal, computation, identifier};
    return kept_getter<char, formNodeP_ZFLGetInfo_SlotA, formNodeP_ZFLGetInfo_SlotW>(
        kM_GetInfo, object, callerKind, true, proc, procKind, outs, addrs, KeptKeys<char>::info);
}

// ---- ZFLGetLiteralByRef: across kinds through the flat converting functions ----

// formNodeP.ZFLGetLiteralByRef id 101220
int16_t ZFLGetLiteralByRef(VQSObject object, const char *reference, int16_t referenceCode, char **literal) {
    const fr::Method &m = kM_GetLiteralByRef;
    if (fr::null_refused(kM_GetLiteralByRef, kM_GetLiteralByRef.id, literal, "literal (its fourth argument)")) return -1;
    if (refused(m, object, false, nullptr)) return -1;
    preset(literal);
    return routed(m, object, fr::kNarrow, false, nullptr, 0,
        [&](VQSProc p) { return reinterpret_cast<formNodeP_ZFLGetLiteralByRef_SlotA>(p)(object, reference, referenceCode, literal); },
        [&](VQSProc) { return int32_t{ZFLGetLiteralByRefAToW(object, reference, referenceCode, literal)}; });
}

// formNodeP.ZFLGetLiteralByRef id 101220
int16_t ZFLGetLiteralByRefW(VQSObject object, const TBWChar *reference, int16_t referenceCode, TBWChar **literal) {
    const fr::Method &m = kM_GetLiteralByRef;
    if (fr::null_refused(kM_GetLiteralByRef, kM_GetLiteralByRef.id, literal, "literal (its fourth argument)")) return -1;
    if (refused(m, object, false, nullptr)) return -1;
    preset(literal);
    return routed(m, object, fr::kWide, false, nullptr, 0,
        [&](VQSProc p) { return reinterpret_cast<formNodeP_ZFLGetLiteralByRef_SlotW>(p)(object, reference, referenceCode, literal); },
        [&](VQSProc) { return int32_t{ZFLGetLiteralByRefWToA(object, reference, referenceCode, literal)}; });
}

// formNodeP.ZFLGetLiteralByRef id 101220
int16_t ZFLGetLiteralByRefByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                                 const char *reference, int16_t referenceCode, char **literal) {
    const fr::Method &m = kM_GetLiteralByRef;
    if (fr::null_refused(kM_GetLiteralByRef, kM_GetLiteralByRef.id, literal, "literal (its fourth argument)")) return -1;
    if (refused(m, object, true, proc)) return -1;
    preset(literal);
    auto wref = reinterpret_cast<const TBWChar *>(reference);
    auto wlit = reinterpret_cast<TBWChar **>(literal);
    return routed(m, object, callerKind, true, proc, procKind,
        [&](VQSProc p) {
            return callerKind == fr::kWide
                ? reinterpret_cast<formNodeP_ZFLGetLiteralByRef_SlotW>(p)(object, wref, referenceCode, wlit)
                : reinterpret_cast<formNodeP_ZFLGetLiteralByRef_SlotA>(p)(object, reference, referenceCode, literal);
        },
        [&](VQSProc p) {
            return int32_t{callerKind == fr::kWide
                ? ZFLGetLiteralByRefWToAByProc(object, p, wref, referenceCode, wlit)
                : ZFLGetLiteralByRefAToWByProc(object, p, reference, referenceCode, literal)};
        });
}

// ---- texts returned as the value ----

// formNodeP.ZFLGenerateUniqueName id 101343
char *ZFLGenerateUniqueName(VQSObject object, const char *baseName) {
    if (fr::null_refused(kM_GenerateUniqueName, kM_GenerateUniqueName.id, baseName, "baseName (its second argument)"))
        return nullptr;
    if (refused(kM_GenerateUniqueName, object, false, nullptr)) return nullptr;
    fr::StrIn<char> w(baseName);
    return text_value<char, formNodeP_ZFLGenerateUniqueName_SlotA, formNodeP_ZFLGenerateUniqueName_SlotW>(
        kM_GenerateUniqueName, object, fr::kNarrow, false, nullptr, 0, w);
}

// formNodeP.ZFLGenerateUniqueName id 101343
TBWChar *ZFLGenerateUniqueNameW(VQSObject object, const TBWChar *baseName) {
    if (fr::null_refused(kM_GenerateUniqueName, kM_GenerateUniqueName.id, baseName, "baseName (its second argument)"))
        return nullptr;
    if (refused(kM_GenerateUniqueName, object, false, nullptr)) return nullptr;
    fr::StrIn<char16_t> w(baseName);
    return text_value<char16_t, formNodeP_ZFLGenerateUniqueName_SlotA, formNodeP_ZFLGenerateUniqueName_SlotW>(
        kM_GenerateUniqueName, object, fr::kWide, false, nullptr, 0, w);
}

// formNodeP.ZFLGenerateUniqueName id 101343
char *ZFLGenerateUniqueNameByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                                  const char *baseName) {
    if (fr::null_refused(kM_GenerateUniqueName, kM_GenerateUniqueName.id, baseName, "baseName (its second argument)"))
        return nullptr;
    if (refused(kM_GenerateUniqueName, object, true, proc)) return nullptr;
    if (callerKind == fr::kWide) {
        fr::StrIn<char16_t> w(reinterpret_cast<const char16_t *>(baseName));
        return reinterpret_cast<char *>(
            text_value<char16_t, formNodeP_ZFLGenerateUniqueName_SlotA, formNodeP_ZFLGenerateUniqueName_SlotW>(
                kM_GenerateUniqueName, object, callerKind, true, proc, procKind, w));
    }
    fr::StrIn<char> w(baseName);
    return text_value<char, formNodeP_ZFLGenerateUniqueName_SlotA, formNodeP_ZFLGenerateUniqueName_SlotW>(
        kM_GenerateUniqueName, object, callerKind, true, proc, procKind, w);
}

// formNodeP.ZFLBuildTabbedList id 101346
char *ZFLBuildTabbedList(VQSObject object) {
    if (refused(kM_BuildTabbedList, object, false, nullptr)) return nullptr;
    return text_value<char, formNodeP_ZFLBuildTabbedList_SlotA, formNodeP_ZFLBuildTabbedList_SlotW>(
        kM_BuildTabbedList, object, fr::kNarrow, false, nullptr, 0);
}

// formNodeP.ZFLBuildTabbedList id 101346
TBWChar *ZFLBuildTabbedListW(VQSObject object) {
    if (refused(kM_BuildTabbedList, object, false, nullptr)) return nullptr;
    return text_value<char16_t, formNodeP_ZFLBuildTabbedList_SlotA, formNodeP_ZFLBuildTabbedList_SlotW>(
        kM_BuildTabbedList, object, fr::kWide, false, nullptr, 0);
}

// formNodeP.ZFLBuildTabbedList id 101346
char *ZFLBuildTabbedListByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind) {
    if (refused(kM_BuildTabbedList, object, true, proc)) return nullptr;
    if (callerKind == fr::kWide)
        return reinterpret_cast<char *>(
            text_value<char16_t, formNodeP_ZFLBuildTabbedList_SlotA, formNodeP_ZFLBuildTabbedList_SlotW>(
                kM_BuildTabbedList, object, callerKind, true, proc, procKind));
    return text_value<char, formNodeP_ZFLBuildTabbedList_SlotA, formNodeP_ZFLBuildTabbedList_SlotW>(
        kM_BuildTabbedList, object, callerKind, true, proc, procKind);
}

// formNodeP.ZFLNodeDebug id 101349
char *ZFLNodeDebug(VQSObject object, int16_t level) {
    if (refused(kM_NodeDebug, object, false, nullptr)) return nullptr;
    fr::Plain<int16_t> w(level);
    return text_value<char, formNodeP_ZFLNodeDebug_SlotA, formNodeP_ZFLNodeDebug_SlotW>(
        kM_NodeDebug, object, fr::kNarrow, false, nullptr, 0, w);
}

// formNodeP.ZFLNodeDebug id 101349
TBWChar *ZFLNodeDebugW(VQSObject object, int16_t level) {
    if (refused(kM_NodeDebug, object, false, nullptr)) return nullptr;
    fr::Plain<int16_t> w(level);
    return text_value<char16_t, formNodeP_ZFLNodeDebug_SlotA, formNodeP_ZFLNodeDebug_SlotW>(
        kM_NodeDebug, object, fr::kWide, false, nullptr, 0, w);
}

// formNodeP.ZFLNodeDebug id 101349
char *ZFLNodeDebugByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, int16_t level) {
    if (refused(kM_NodeDebug, object, true, proc)) return nullptr;
    fr::Plain<int16_t> w(level);
    if (callerKind == fr::kWide)
        return reinterpret_cast<char *>(
            text_value<char16_t, formNodeP_ZFLNodeDebug_SlotA, formNodeP_ZFLNodeDebug_SlotW>(
                kM_NodeDebug, object, callerKind, true, proc, procKind, w));
    return text_value<char, formNodeP_ZFLNodeDebug_SlotA, formNodeP_ZFLNodeDebug_SlotW>(
        kM_NodeDebug, object, callerKind, true, proc, procKind, w);
}

// ---- node arrays with a 16-bit count ----

// formNodeP.ZFLGetChangeList id 101361
VQSObject *ZFLGetChangeList(VQSObject object, uint16_t *count) {
    return node_array<formNodeP_ZFLGetChangeList_SlotA, formNodeP_ZFLGetChangeList_SlotW>(
        kM_GetChangeList, object, count, false, nullptr, fr::kNarrow);
}

// formNodeP.ZFLGetChangeList id 101361
VQSObject *ZFLGetChangeListByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t, uint16_t *count) {
    return node_array<formNodeP_ZFLGetChangeList_SlotA, formNodeP_ZFLGetChangeList_SlotW>(
        kM_GetChangeList, object, count, true, proc, callerKind);
}

// formNodeP.ZFLGetFormatChangeList id 101364
VQSObject *ZFLGetFormatChangeList(VQSObject object, uint16_t *count) {
    return node_array<formNodeP_ZFLGetFormatChangeList_SlotA, formNodeP_ZFLGetFormatChangeList_SlotW>(
        kM_GetFormatChangeList, object, count, false, nullptr, fr::kNarrow);
}

// formNodeP.ZFLGetFormatChangeList id 101364
VQSObject *ZFLGetFormatChangeListByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t,
                                        uint16_t *count) {
    return node_array<formNodeP_ZFLGetFormatChangeList_SlotA, formNodeP_ZFLGetFormatChangeList_SlotW>(
        kM_GetFormatChangeList, object, count, true, proc, callerKind);
}


// ---- extended literal and information methods: across kinds through the flat converters ----

// formNodeP.ZFLGetLiteralByRefEx
int16_t ZFLGetLiteralByRefEx(VQSObject object, const char *referenceScheme, const char *reference, int16_t referenceCode, const char *charSet, VQSObject namespaceNode, char **literal) {
    if (fr::earlier_refused(kM_GetLiteralByRefEx, kM_GetLiteralByRefEx.id, namespaceNode, "namespaceNode (its sixth argument)")) return -1;
    if (fr::first_earlier_refused(kM_GetLiteralByRefEx, kM_GetLiteralByRefEx.id, object)) return -1;
    if (fr::argument_interface_refused(kM_GetLiteralByRefEx, kM_GetLiteralByRefEx.id, namespaceNode, kInterface, "namespaceNode (its sixth argument)")) return -1;
    if (fr::null_refused(kM_GetLiteralByRefEx, kM_GetLiteralByRefEx.id, literal, "literal (its seventh argument)")) return -1;
    if (refused(kM_GetLiteralByRefEx, object, false, nullptr)) return -1;
    preset(literal);
    return routed(kM_GetLiteralByRefEx, object, fr::kNarrow, false, nullptr, 0,
        [&](VQSProc p) { return reinterpret_cast<formNodeP_ZFLGetLiteralByRefEx_SlotA>(p)(object, referenceScheme, reference, referenceCode, charSet, namespaceNode, literal); },
        [&](VQSProc) { return int32_t{ZFLGetLiteralByRefExAToW(object, referenceScheme, reference, referenceCode, charSet, namespaceNode, literal)}; });
}

// formNodeP.ZFLGetLiteralByRefEx
int16_t ZFLGetLiteralByRefExW(VQSObject object, const TBWChar *referenceScheme, const TBWChar *reference, int16_t referenceCode, const TBWChar *charSet, VQSObject namespaceNode, TBWChar **literal) {
    if (fr::earlier_refused(kM_GetLiteralByRefEx, kM_GetLiteralByRefEx.id, namespaceNode, "namespaceNode (its sixth argument)")) return -1;
    if (fr::first_earlier_refused(kM_GetLiteralByRefEx, kM_GetLiteralByRefEx.id, object)) return -1;
    if (fr::argument_interface_refused(kM_GetLiteralByRefEx, kM_GetLiteralByRefEx.id, namespaceNode, kInterface, "namespaceNode (its sixth argument)")) return -1;
    if (fr::null_refused(kM_GetLiteralByRefEx, kM_GetLiteralByRefEx.id, literal, "literal (its seventh argument)")) return -1;
    if (refused(kM_GetLiteralByRefEx, object, false, nullptr)) return -1;
    preset(literal);
    return routed(kM_GetLiteralByRefEx, object, fr::kWide, false, nullptr, 0,
        [&](VQSProc p) { return reinterpret_cast<formNodeP_ZFLGetLiteralByRefEx_SlotW>(p)(object, referenceScheme, reference, referenceCode, charSet, namespaceNode, literal); },
        [&](VQSProc) { return int32_t{ZFLGetLiteralByRefExWToA(object, referenceScheme, reference, referenceCode, charSet, namespaceNode, literal)}; });
}

// formNodeP.ZFLGetLiteralByRefEx
int16_t ZFLGetLiteralByRefExByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, const char *referenceScheme, const char *reference, int16_t referenceCode, const char *charSet, VQSObject namespaceNode, char **literal) {
    if (fr::earlier_refused(kM_GetLiteralByRefEx, kM_GetLiteralByRefEx.id, namespaceNode, "namespaceNode (its sixth argument)")) return -1;
    if (fr::first_earlier_refused(kM_GetLiteralByRefEx, kM_GetLiteralByRefEx.id, object)) return -1;
    if (fr::argument_interface_refused(kM_GetLiteralByRefEx, kM_GetLiteralByRefEx.id, namespaceNode, kInterface, "namespaceNode (its sixth argument)")) return -1;
    if (fr::null_refused(kM_GetLiteralByRefEx, kM_GetLiteralByRefEx.id, literal, "literal (its seventh argument)")) return -1;
    if (refused(kM_GetLiteralByRefEx, object, true, proc)) return -1;
    preset(literal);
    auto w_referenceScheme = reinterpret_cast<const TBWChar *>(referenceScheme);
    auto w_reference = reinterpret_cast<const TBWChar *>(reference);
    auto w_charSet = reinterpret_cast<const TBWChar *>(charSet);
    auto w_literal = reinterpret_cast<TBWChar **>(literal);
    return routed(kM_GetLiteralByRefEx, object, callerKind, true, proc, procKind,
        [&](VQSProc p) {
            return callerKind == fr::kWide ? reinterpret_cast<formNodeP_ZFLGetLiteralByRefEx_SlotW>(p)(object, w_referenceScheme, w_reference, referenceCode, w_charSet, namespaceNode, w_literal)
                                           : reinterpret_cast<formNodeP_ZFLGetLiteralByRefEx_SlotA>(p)(object, referenceScheme, reference, referenceCode, charSet, namespaceNode, literal);
        },
        [&](VQSProc p) {
            return int32_t{callerKind == fr::kWide ? ZFLGetLiteralByRefExWToAByProc(object, p, w_referenceScheme, w_reference, referenceCode, w_charSet, namespaceNode, w_literal)
                                                  : ZFLGetLiteralByRefExAToWByProc(object, p, referenceScheme, reference, referenceCode, charSet, namespaceNode, literal)};
        });
}

// formNodeP.ZFLGetLiteralEx
int16_t ZFLGetLiteralEx(VQSObject object, const char *charSet, char **literal) {
    if (fr::null_refused(kM_GetLiteralEx, kM_GetLiteralEx.id, literal, "literal (its third argument)")) return -1;
    if (refused(kM_GetLiteralEx, object, false, nullptr)) return -1;
    preset(literal);
    return routed(kM_GetLiteralEx, object, fr::kNarrow, false, nullptr, 0,
        [&](VQSProc p) { return reinterpret_cast<formNodeP_ZFLGetLiteralEx_SlotA>(p)(object, charSet, literal); },
        [&](VQSProc) { return int32_t{ZFLGetLiteralExAToW(object, charSet, literal)}; });
}

// formNodeP.ZFLGetLiteralEx
int16_t ZFLGetLiteralExW(VQSObject object, const TBWChar *charSet, TBWChar **literal) {
    if (fr::null_refused(kM_GetLiteralEx, kM_GetLiteralEx.id, literal, "literal (its third argument)")) return -1;
    if (refused(kM_GetLiteralEx, object, false, nullptr)) return -1;
    preset(literal);
    return routed(kM_GetLiteralEx, object, fr::kWide, false, nullptr, 0,
        [&](VQSProc p) { return reinterpret_cast<formNodeP_ZFLGetLiteralEx_SlotW>(p)(object, charSet, literal); },
        [&](VQSProc) { return int32_t{ZFLGetLiteralExWToA(object, charSet, literal)}; });
}

// formNodeP.ZFLGetLiteralEx
int16_t ZFLGetLiteralExByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, const char *charSet, char **literal) {
    if (fr::null_refused(kM_GetLiteralEx, kM_GetLiteralEx.id, literal, "literal (its third argument)")) return -1;
    if (refused(kM_GetLiteralEx, object, true, proc)) return -1;
    preset(literal);
    auto w_charSet = reinterpret_cast<const TBWChar *>(charSet);
    auto w_literal = reinterpret_cast<TBWChar **>(literal);
    return routed(kM_GetLiteralEx, object, callerKind, true, proc, procKind,
        [&](VQSProc p) {
            return callerKind == fr::kWide ? reinterpret_cast<formNodeP_ZFLGetLiteralEx_SlotW>(p)(object, w_charSet, w_literal)
                                           : reinterpret_cast<formNodeP_ZFLGetLiteralEx_SlotA>(p)(object, charSet, literal);
        },
        [&](VQSProc p) {
            return int32_t{callerKind == fr::kWide ? ZFLGetLiteralExWToAByProc(object, p, w_charSet, w_literal)
                                                  : ZFLGetLiteralExAToWByProc(object, p, charSet, literal)};
        });
}

// formNodeP.ZFLSetLiteralByRefEx
int16_t ZFLSetLiteralByRefEx(VQSObject object, const char *referenceScheme, const char *reference, int16_t referenceCode, const char *charSet, VQSObject namespaceNode, const char *literal) {
    if (fr::earlier_refused(kM_SetLiteralByRefEx, kM_SetLiteralByRefEx.id, namespaceNode, "namespaceNode (its sixth argument)")) return -1;
    if (fr::first_earlier_refused(kM_SetLiteralByRefEx, kM_SetLiteralByRefEx.id, object)) return -1;
    if (fr::argument_interface_refused(kM_SetLiteralByRefEx, kM_SetLiteralByRefEx.id, namespaceNode, kInterface, "namespaceNode (its sixth argument)")) return -1;
    if (refused(kM_SetLiteralByRefEx, object, false, nullptr)) return -1;
    return routed(kM_SetLiteralByRefEx, object, fr::kNarrow, false, nullptr, 0,
        [&](VQSProc p) { return reinterpret_cast<formNodeP_ZFLSetLiteralByRefEx_SlotA>(p)(object, referenceScheme, reference, referenceCode, charSet, namespaceNode, literal); },
        [&](VQSProc) { return int32_t{ZFLSetLiteralByRefExAToW(object, referenceScheme, reference, referenceCode, charSet, namespaceNode, literal)}; });
}

// formNodeP.ZFLSetLiteralByRefEx
int16_t ZFLSetLiteralByRefExW(VQSObject object, const TBWChar *referenceScheme, const TBWChar *reference, int16_t referenceCode, const TBWChar *charSet, VQSObject namespaceNode, const TBWChar *literal) {
    if (fr::earlier_refused(kM_SetLiteralByRefEx, kM_SetLiteralByRefEx.id, namespaceNode, "namespaceNode (its sixth argument)")) return -1;
    if (fr::first_earlier_refused(kM_SetLiteralByRefEx, kM_SetLiteralByRefEx.id, object)) return -1;
    if (fr::argument_interface_refused(kM_SetLiteralByRefEx, kM_SetLiteralByRefEx.id, namespaceNode, kInterface, "namespaceNode (its sixth argument)")) return -1;
    if (refused(kM_SetLiteralByRefEx, object, false, nullptr)) return -1;
    return routed(kM_SetLiteralByRefEx, object, fr::kWide, false, nullptr, 0,
        [&](VQSProc p) { return reinterpret_cast<formNodeP_ZFLSetLiteralByRefEx_SlotW>(p)(object, referenceScheme, reference, referenceCode, charSet, namespaceNode, literal); },
        [&](VQSProc) { return int32_t{ZFLSetLiteralByRefExWToA(object, referenceScheme, reference, referenceCode, charSet, namespaceNode, literal)}; });
}

// formNodeP.ZFLSetLiteralByRefEx
int16_t ZFLSetLiteralByRefExByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, const char *referenceScheme, const char *reference, int16_t referenceCode, const char *charSet, VQSObject namespaceNode, const char *literal) {
    if (fr::earlier_refused(kM_SetLiteralByRefEx, kM_SetLiteralByRefEx.id, namespaceNode, "namespaceNode (its sixth argument)")) return -1;
    if (fr::first_earlier_refused(kM_SetLiteralByRefEx, kM_SetLiteralByRefEx.id, object)) return -1;
    if (fr::argument_interface_refused(kM_SetLiteralByRefEx, kM_SetLiteralByRefEx.id, namespaceNode, kInterface, "namespaceNode (its sixth argument)")) return -1;
    if (refused(kM_SetLiteralByRefEx, object, true, proc)) return -1;
    auto w_referenceScheme = reinterpret_cast<const TBWChar *>(referenceScheme);
    auto w_reference = reinterpret_cast<const TBWChar *>(reference);
    auto w_charSet = reinterpret_cast<const TBWChar *>(charSet);
    auto w_literal = reinterpret_cast<const TBWChar *>(literal);
    return routed(kM_SetLiteralByRefEx, object, callerKind, true, proc, procKind,
        [&](VQSProc p) {
            return callerKind == fr::kWide ? reinterpret_cast<formNodeP_ZFLSetLiteralByRefEx_SlotW>(p)(object, w_referenceScheme, w_reference, referenceCode, w_charSet, namespaceNode, w_literal)
                                           : reinterpret_cast<formNodeP_ZFLSetLiteralByRefEx_SlotA>(p)(object, referenceScheme, reference, referenceCode, charSet, namespaceNode, literal);
        },
        [&](VQSProc p) {
            return int32_t{callerKind == fr::kWide ? ZFLSetLiteralByRefExWToAByProc(object, p, w_referenceScheme, w_reference, referenceCode, w_charSet, namespaceNode, w_literal)
                                                  : ZFLSetLiteralByRefExAToWByProc(object, p, referenceScheme, reference, referenceCode, charSet, namespaceNode, literal)};
        });
}

// formNodeP.ZFLSetLiteralEx
int16_t ZFLSetLiteralEx(VQSObject object, const char *charSet, const char *literal) {
    if (refused(kM_SetLiteralEx, object, false, nullptr)) return -1;
    return routed(kM_SetLiteralEx, object, fr::kNarrow, false, nullptr, 0,
        [&](VQSProc p) { return reinterpret_cast<formNodeP_ZFLSetLiteralEx_SlotA>(p)(object, charSet, literal); },
        [&](VQSProc) { return int32_t{ZFLSetLiteralExAToW(object, charSet, literal)}; });
}

// formNodeP.ZFLSetLiteralEx
int16_t ZFLSetLiteralExW(VQSObject object, const TBWChar *charSet, const TBWChar *literal) {
    if (refused(kM_SetLiteralEx, object, false, nullptr)) return -1;
    return routed(kM_SetLiteralEx, object, fr::kWide, false, nullptr, 0,
        [&](VQSProc p) { return reinterpret_cast<formNodeP_ZFLSetLiteralEx_SlotW>(p)(object, charSet, literal); },
        [&](VQSProc) { return int32_t{ZFLSetLiteralExWToA(object, charSet, literal)}; });
}

// formNodeP.ZFLSetLiteralEx
int16_t ZFLSetLiteralExByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, const char *charSet, const char *literal) {
    if (refused(kM_SetLiteralEx, object, true, proc)) return -1;
    auto w_charSet = reinterpret_cast<const TBWChar *>(charSet);
    auto w_literal = reinterpret_cast<const TBWChar *>(literal);
    return routed(kM_SetLiteralEx, object, callerKind, true, proc, procKind,
        [&](VQSProc p) {
            return callerKind == fr::kWide ? reinterpret_cast<formNodeP_ZFLSetLiteralEx_SlotW>(p)(object, w_charSet, w_literal)
                                           : reinterpret_cast<formNodeP_ZFLSetLiteralEx_SlotA>(p)(object, charSet, literal);
        },
        [&](VQSProc p) {
            return int32_t{callerKind == fr::kWide ? ZFLSetLiteralExWToAByProc(object, p, w_charSet, w_literal)
                                                  : ZFLSetLiteralExAToWByProc(object, p, charSet, literal)};
        });
}

// formNodeP.ZFLGetInfoEx
int16_t ZFLGetInfoEx(VQSObject object, char **type, char **literal, char **computation, char **identifier, const char *charSet) {
    if (refused(kM_GetInfoEx, object, false, nullptr)) return -1;
    preset(type);
    preset(literal);
    preset(computation);
    preset(identifier);
    return routed(kM_GetInfoEx, object, fr::kNarrow, false, nullptr, 0,
        [&](VQSProc p) { return reinterpret_cast<formNodeP_ZFLGetInfoEx_SlotA>(p)(object, type, literal, computation, identifier, charSet); },
        [&](VQSProc) { return int32_t{ZFLGetInfoExAToW(object, type, literal, computation, identifier, charSet)}; });
}

// formNodeP.ZFLGetInfoEx
int16_t ZFLGetInfoExW(VQSObject object, TBWChar **type, TBWChar **literal, TBWChar **computation, TBWChar **identifier, const TBWChar *charSet) {
    if (refused(kM_GetInfoEx, object, false, nullptr)) return -1;
    preset(type);
    preset(literal);
    preset(computation);
    preset(identifier);
    return routed(kM_GetInfoEx, object, fr::kWide, false, nullptr, 0,
        [&](VQSProc p) { return reinterpret_cast<formNodeP_ZFLGetInfoEx_SlotW>(p)(object, type, literal, computation, identifier, charSet); },
        [&](VQSProc) { return int32_t{ZFLGetInfoExWToA(object, type, literal, computation, identifier, charSet)}; });
}

// formNodeP.ZFLGetInfoEx
int16_t ZFLGetInfoExByProc(VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind, char **type, char **literal, char **computation, char **identifier, const char *charSet) {
    if (refused(kM_GetInfoEx, object, true, proc)) return -1;
    preset(type);
    preset(literal);
    preset(computation);
    preset(identifier);
    auto w_type = reinterpret_cast<TBWChar **>(type);
    auto w_literal = reinterpret_cast<TBWChar **>(literal);
    auto w_computation = reinterpret_cast<TBWChar **>(computation);
    auto w_identifier = reinterpret_cast<TBWChar **>(identifier);
    auto w_charSet = reinterpret_cast<const TBWChar *>(charSet);
    return routed(kM_GetInfoEx, object, callerKind, true, proc, procKind,
        [&](VQSProc p) {
            return callerKind == fr::kWide ? reinterpret_cast<formNodeP_ZFLGetInfoEx_SlotW>(p)(object, w_type, w_literal, w_computation, w_identifier, w_charSet)
                                           : reinterpret_cast<formNodeP_ZFLGetInfoEx_SlotA>(p)(object, type, literal, computation, identifier, charSet);
        },
        [&](VQSProc p) {
            return int32_t{callerKind == fr::kWide ? ZFLGetInfoExWToAByProc(object, p, w_type, w_literal, w_computation, w_identifier, w_charSet)
                                                  : ZFLGetInfoExAToWByProc(object, p, type, literal, computation, identifier, charSet)};
        });
}

} // extern "C"
