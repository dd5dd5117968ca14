// The XFDL library's C functions whose shape the generator does not write: the two text
// results (the library's version and a keyword by its code) and the two literal batches
// (their node and literal lists are checked against each other, and the batch with
// character sets converts through the core's converting functions). They run the same
// steps as the generated functions, through the generated slot typedefs and ids.
//
// They find the singleton on every call and give their reference back on every exit:
// they keep no pointer of their own, so no delete listener has anything of theirs to
// empty.
#include <type_traits>

#include "XFDL_impl.h"
#include "formNodeP_impl.h"
#include "capiruntime/frame/frame.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/xfdl_functions.h"

namespace {

using namespace tb::frame;

constexpr const char *kSource = "gen_c/stubs/XFDL_stub";
// The interface whose table the library's object holds at its level.
constexpr Interface kInterface = TB_FRAME_INTERFACE(XFDL_CLASS_NAME);
constexpr Interface kFormNode = TB_FRAME_INTERFACE(formNodeP_CLASS_NAME);

constexpr Method method(int32_t slot, uint32_t version, int32_t id, Result result, uint8_t width,
                        const char *function) {
    return named(Method{kSource, XFDL_LEVEL, slot, version, id, id + 1, result, width, Missing::Error, true, true,
                        TextlessKinds::Caller, false, false, /*lowBits*/ result == Result::Status},
                 function, &kInterface);
}

constexpr Method kVersion = method(XFDL_Slot_ZFLGetLibVersion, 0x01000300u, XFDL_ID_ZFLGetLibVersion,
                                   Result::Value, 32, "ZFLGetLibVersion");
constexpr Method kNameByCode = method(XFDL_Slot_ZFLFindNameByCode, 0x01000300u, XFDL_ID_ZFLFindNameByCode,
                                      Result::Value, 32, "ZFLFindNameByCode");
constexpr Method kLiterals =
    method(XFDL_Slot_ZFLSetLiterals, 0x01010300u, XFDL_ID_ZFLSetLiterals, Result::Status, 16, "ZFLSetLiterals");
constexpr Method kLiteralsEx = method(XFDL_Slot_ZFLSetLiteralsEx, 0x01030300u, XFDL_ID_ZFLSetLiteralsEx,
                                      Result::Status, 16, "ZFLSetLiteralsEx");

// How a function reaches the implementation: the singleton it finds itself, a procedure
// it is given (on the singleton), or the object it is given.
enum class Form { Self, ByProc, ByObject };

// The singleton of one call, given back on every exit.
struct Held {
    VQSObject object = nullptr;
    Held() = default;
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() {
        if (object && (object->flags & VQS_OBJ_COUNTED)) VQSObject_ReleaseRef(object);
    }
};

// What the checks found: the object, the procedure to call and its kind.
struct Target {
    VQSObject object = nullptr;
    VQSProc proc = nullptr;
    bool implWide = false;
    int32_t loc = 0;
};

// The given object or procedure a form needs (the singleton is found, not given). The given
// object passes the frame's object test (null, or of an earlier start: its method tables
// are gone) before its tables are read.
bool given_refused(const Method &m, Form form, VQSObject object, VQSProc proc, int32_t loc) {
    if (form == Form::ByObject) return object_refused(m, loc, object, false, nullptr);
    if (form == Form::ByProc && !proc) {
        TB_FRAME_REFUSE(m, loc, "the procedure to call is null");
        return true;
    }
    return false;
}

// The steps before the call, after the argument checks and the resets: the singleton
// (unless the object is given), then the frame's steps: the kind flags of a by-procedure
// form, the pre-function hook, the interface's table, its version and (unless a
// procedure is given) the slot. False after the failure was recorded.
bool reach(const Method &m, Form form, VQSObject given, VQSProc proc, int32_t callerKind, int32_t procKind,
           Held &held, Target &t) {
    t.loc = form == Form::ByObject ? m.objectId : m.id;
    t.object = given;
    if (form != Form::ByObject) {
        if (XFDL_GetSingleton(&held.object) != 0 || !held.object) {
            held.object = nullptr;
            TB_FRAME_REPORT(m, kKindCallee, 0, m.id, kMsgCallFailed);
            return false;
        }
        t.object = held.object;
    }
    Located at = locate(m, t.object, t.loc, callerKind, form == Form::ByProc, proc, procKind);
    if (at.state != Located::Call) return false; // no method of the library is optional
    t.proc = at.proc;
    t.implWide = at.implKind == kWide;
    return true;
}

// A text result: judged by the error seed, then converted into a new string of the
// caller's kind when the implementation's differs (its string freed); a failure frees
// the implementation's string and answers null.
template <class C, class SlotA, class SlotW, class... A>
C *text_result(const Method &m, Form form, VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
               A... args) {
    const int32_t loc = form == Form::ByObject ? m.objectId : m.id;
    if (given_refused(m, form, object, proc, loc)) return nullptr;
    Held held;
    Target t;
    if (!reach(m, form, object, proc, callerKind, procKind, held, t)) return nullptr;
    int32_t seed = error_seed();
    char *narrow = nullptr;
    char16_t *wide = nullptr;
    if (t.implWide) wide = reinterpret_cast<SlotW>(t.proc)(t.object, args...);
    else narrow = reinterpret_cast<SlotA>(t.proc)(t.object, args...);
    if (is_error() == 0 && error_seed() != seed) {
        free_text(narrow);
        free_text(wide);
        TB_FRAME_REPORT(m, kKindCallee, 0, t.loc, kMsgCallFailed);
        return nullptr;
    }
    if constexpr (std::is_same_v<C, char>) {
        if (!t.implWide) return narrow;
        char *out = nullptr;
        int32_t st = convert(wide, -1, &out);
        free_text(wide);
        if (st != 0) {
            TB_FRAME_REPORT(m, kKindCallee, st, t.loc, kMsgCallFailed);
            return nullptr;
        }
        return out;
    } else {
        if (t.implWide) return wide;
        char16_t *out = nullptr;
        int32_t st = convert(narrow, -1, &out);
        free_text(narrow);
        if (st != 0) {
            TB_FRAME_REPORT(m, kKindCallee, st, t.loc, kMsgCallFailed);
            return nullptr;
        }
        return out;
    }
}

// A by-procedure text result: the caller's kind decides which kind of string it gets.
template <class SlotA, class SlotW, class... A>
char *text_result_by_proc(const Method &m, VQSProc proc, int32_t callerKind, int32_t procKind, A... args) {
    if (callerKind == kWide)
        return reinterpret_cast<char *>(
            text_result<char16_t, SlotA, SlotW>(m, Form::ByProc, nullptr, proc, callerKind, procKind, args...));
    return text_result<char, SlotA, SlotW>(m, Form::ByProc, nullptr, proc, callerKind, procKind, args...);
}

// A list the implementation reads one entry of per node: a null list with a positive
// count, or one shorter than the node list, would send it past the list's end. The
// refusal says which list.
bool batch_refused(const Method &m, int32_t loc, const VQSObject *nodes, int32_t nodeCount, const void *literals,
                   int32_t literalCount) {
    if (entries_refused(m, loc, nodes, nodeCount, "nodes (its first argument)")) return true;
    // A node of an earlier start has no class records left to read: refused before any
    // literal is set (an empty entry ends the batch where it stands).
    if (earlier_list_refused(m, loc, nodes, nodeCount, "nodes (its first argument)")) return true;
    // A node of another interface (a DOM element) has no form node's methods.
    if (list_interface_refused(m, loc, nodes, nodeCount, kFormNode, "nodes (its first argument)")) return true;
    if (entries_refused(m, loc, literals, literalCount, "literals (its third argument)")) return true;
    if (literalCount < nodeCount) {
        TB_FRAME_REFUSE(m, loc, "%d literals were given for %d nodes: each node needs one",
                        static_cast<int>(literalCount), static_cast<int>(nodeCount));
        return true;
    }
    return false;
}
bool charsets_refused(const Method &m, int32_t loc, int32_t nodeCount, const void *charsets, int32_t charsetCount) {
    // No list at all is the default for every literal; a list holds an entry per node.
    if (entries_refused(m, loc, charsets, charsetCount, "charsets (its fifth argument)")) return true;
    if (charsets && charsetCount < nodeCount) {
        TB_FRAME_REFUSE(m, loc, "the character set list holds %d entries for %d nodes: give one per node, or none",
                        static_cast<int>(charsets ? charsetCount : 0), static_cast<int>(nodeCount));
        return true;
    }
    return false;
}

template <class C>
int16_t set_literals(Form form, VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                     const VQSObject *nodes, int32_t nodeCount, const C *const *literals, int32_t literalCount) {
    const Method &m = kLiterals;
    const int32_t loc = form == Form::ByObject ? m.objectId : m.id;
    if (given_refused(m, form, object, proc, loc) || batch_refused(m, loc, nodes, nodeCount, literals, literalCount))
        return -1;
    Held held;
    if (form != Form::ByObject) {
        if (XFDL_GetSingleton(&held.object) != 0 || !held.object) {
            held.object = nullptr;
            TB_FRAME_REPORT(m, kKindCallee, 0, m.id, kMsgCallFailed);
            return -1;
        }
        object = held.object;
    }
    Plain<const VQSObject *> wNodes(nodes);
    Plain<int32_t> wNodeCount(nodeCount);
    ArrIn<C> wLiterals(literals, literalCount);
    Plain<int32_t> wLiteralCount(literalCount);
    return run<int16_t, XFDL_ZFLSetLiterals_SlotA, XFDL_ZFLSetLiterals_SlotW>(
        m, object, loc, callerKind, form == Form::ByProc, proc, procKind, wNodes, wNodeCount, wLiterals,
        wLiteralCount);
}

// The batch with character sets: with equal kinds every argument passes unchanged; with
// differing kinds the whole call goes to the core's converting function of the form,
// which converts each literal with its character set (Latin-1 on the narrow side when it
// has none) and calls the slot or the procedure itself.
template <class C>
int16_t set_literals_ex(Form form, VQSObject object, VQSProc proc, int32_t callerKind, int32_t procKind,
                        const VQSObject *nodes, int32_t nodeCount, const C *const *literals, int32_t literalCount,
                        const C *const *charsets, int32_t charsetCount) {
    const Method &m = kLiteralsEx;
    const int32_t loc = form == Form::ByObject ? m.objectId : m.id;
    if (given_refused(m, form, object, proc, loc) || batch_refused(m, loc, nodes, nodeCount, literals, literalCount) ||
        charsets_refused(m, loc, nodeCount, charsets, charsetCount))
        return -1;
    Held held;
    Target t;
    if (!reach(m, form, object, proc, callerKind, procKind, held, t)) return -1;
    bool callerWide = std::is_same_v<C, char16_t>;
    auto *list = const_cast<VQSObject *>(nodes);
    int32_t status;
    if (t.implWide == callerWide) {
        if constexpr (std::is_same_v<C, char>)
            status = reinterpret_cast<XFDL_ZFLSetLiteralsEx_SlotA>(t.proc)(t.object, nodes, nodeCount, literals,
                                                                          literalCount, charsets, charsetCount);
        else
            status = reinterpret_cast<XFDL_ZFLSetLiteralsEx_SlotW>(t.proc)(t.object, nodes, nodeCount, literals,
                                                                          literalCount, charsets, charsetCount);
    } else if constexpr (std::is_same_v<C, char>) {
        auto **lits = const_cast<const char **>(literals);
        auto **sets = const_cast<const char **>(charsets);
        switch (form) {
        case Form::Self: status = ZFLSetLiteralsExAToW(t.object, list, nodeCount, lits, literalCount, sets, charsetCount); break;
        case Form::ByProc: status = ZFLSetLiteralsExAToWByProc(t.object, t.proc, list, nodeCount, lits, literalCount, sets, charsetCount); break;
        default: status = ZFLSetLiteralsExByObjectAToW(t.object, list, nodeCount, lits, literalCount, sets, charsetCount); break;
        }
    } else {
        auto **lits = const_cast<const TBWChar **>(literals);
        auto **sets = const_cast<const TBWChar **>(charsets);
        switch (form) {
        case Form::Self: status = ZFLSetLiteralsExWToA(t.object, list, nodeCount, lits, literalCount, sets, charsetCount); break;
        case Form::ByProc: status = ZFLSetLiteralsExWToAByProc(t.object, t.proc, list, nodeCount, lits, literalCount, sets, charsetCount); break;
        default: status = ZFLSetLiteralsExByObjectWToA(t.object, list, nodeCount, lits, literalCount, sets, charsetCount); break;
        }
    }
    if (int32_t cause = status_cause(m, status); cause != 0) {
        // A literal refused under this function's name stays the newest record.
        TB_FRAME_PASS_ON(m, cause, t.loc, false, 0);
        return -1;
    }
    return 0;
}

using VersionA = XFDL_ZFLGetLibVersion_SlotA;
using VersionW = XFDL_ZFLGetLibVersion_SlotW;
using NameA = XFDL_ZFLFindNameByCode_SlotA;
using NameW = XFDL_ZFLFindNameByCode_SlotW;

} // namespace

// The form nodes' own destroying function: the form node family is built into the same
// library; the reference is weak so this file does not depend on which part of it links
// first (without it, nothing can destroy a form, and nothing has been read).
extern "C" __attribute__((weak)) int16_t ZFLDestroy(VQSObject object);

namespace tb::xfdl {

// A form read by a document function whose content-type line then failed to convert:
// the function fails, so the form is destroyed rather than left to a caller who was told
// that nothing was read.
void destroy_form(VQSObject form) {
    if (ZFLDestroy) ZFLDestroy(form);
}

} // namespace tb::xfdl

extern "C" {

// XFDL.ZFLGetLibVersion id 101117
char *ZFLGetLibVersion(void) {
    return text_result<char, VersionA, VersionW>(kVersion, Form::Self, nullptr, nullptr, kNarrow, 0);
}
TBWChar *ZFLGetLibVersionW(void) {
    return text_result<char16_t, VersionA, VersionW>(kVersion, Form::Self, nullptr, nullptr, kWide, 0);
}
char *ZFLGetLibVersionByProc(VQSProc proc, int32_t callerKind, int32_t procKind) {
    return text_result_by_proc<VersionA, VersionW>(kVersion, proc, callerKind, procKind);
}
// XFDL.ZFLGetLibVersion id 101118
char *ZFLGetLibVersionByObject(VQSObject object) {
    return text_result<char, VersionA, VersionW>(kVersion, Form::ByObject, object, nullptr, kNarrow, 0);
}
TBWChar *ZFLGetLibVersionWByObject(VQSObject object) {
    return text_result<char16_t, VersionA, VersionW>(kVersion, Form::ByObject, object, nullptr, kWide, 0);
}

// XFDL.ZFLFindNameByCode id 101150
char *ZFLFindNameByCode(int32_t code) {
    return text_result<char, NameA, NameW>(kNameByCode, Form::Self, nullptr, nullptr, kNarrow, 0, code);
}
TBWChar *ZFLFindNameByCodeW(int32_t code) {
    return text_result<char16_t, NameA, NameW>(kNameByCode, Form::Self, nullptr, nullptr, kWide, 0, code);
}
char *ZFLFindNameByCodeByProc(VQSProc proc, int32_t callerKind, int32_t procKind, int32_t code) {
    return text_result_by_proc<NameA, NameW>(kNameByCode, proc, callerKind, procKind, code);
}
// XFDL.ZFLFindNameByCode id 101151
char *ZFLFindNameByCodeByObject(VQSObject object, int32_t code) {
    return text_result<char, NameA, NameW>(kNameByCode, Form::ByObject, object, nullptr, kNarrow, 0, code);
}
TBWChar *ZFLFindNameByCodeWByObject(VQSObject object, int32_t code) {
    return text_result<char16_t, NameA, NameW>(kNameByCode, Form::ByObject, object, nullptr, kWide, 0, code);
}

// XFDL.ZFLSetLiterals id 101186
int16_t ZFLSetLiterals(const VQSObject *nodes, int32_t nodesCount, const char *const *literals,
                       int32_t literalsCount) {
    return set_literals(Form::Self, nullptr, nullptr, kNarrow, 0, nodes, nodesCount, literals, literalsCount);
}
int16_t ZFLSetLiteralsW(const VQSObject *nodes, int32_t nodesCount, const TBWChar *const *literals,
                        int32_t literalsCount) {
    return set_literals(Form::Self, nullptr, nullptr, kWide, 0, nodes, nodesCount, literals, literalsCount);
}
int16_t ZFLSetLiteralsByProc(VQSProc proc, int32_t callerKind, int32_t procKind, const VQSObject *nodes,
                             int32_t nodesCount, const char *const *literals, int32_t literalsCount) {
    if (callerKind == kWide)
        return set_literals(Form::ByProc, nullptr, proc, callerKind, procKind, nodes, nodesCount,
                            reinterpret_cast<const char16_t *const *>(literals), literalsCount);
    return set_literals(Form::ByProc, nullptr, proc, callerKind, procKind, nodes, nodesCount, literals,
                        literalsCount);
}
// XFDL.ZFLSetLiterals id 101187
int16_t ZFLSetLiteralsByObject(VQSObject object, const VQSObject *nodes, int32_t nodesCount,
                               const char *const *literals, int32_t literalsCount) {
    return set_literals(Form::ByObject, object, nullptr, kNarrow, 0, nodes, nodesCount, literals, literalsCount);
}
int16_t ZFLSetLiteralsWByObject(VQSObject object, const VQSObject *nodes, int32_t nodesCount,
                                const TBWChar *const *literals, int32_t literalsCount) {
    return set_literals(Form::ByObject, object, nullptr, kWide, 0, nodes, nodesCount, literals, literalsCount);
}

// XFDL.ZFLSetLiteralsEx id 101192
int16_t ZFLSetLiteralsEx(const VQSObject *nodes, int32_t nodesCount, const char *const *literals,
                         int32_t literalsCount, const char *const *charsets, int32_t charsetsCount) {
    return set_literals_ex(Form::Self, nullptr, nullptr, kNarrow, 0, nodes, nodesCount, literals, literalsCount,
                           charsets, charsetsCount);
}
int16_t ZFLSetLiteralsExW(const VQSObject *nodes, int32_t nodesCount, const TBWChar *const *literals,
                          int32_t literalsCount, const TBWChar *const *charsets, int32_t charsetsCount) {
    return set_literals_ex(Form::Self, nullptr, nullptr, kWide, 0, nodes, nodesCount, literals, literalsCount,
                           charsets, charsetsCount);
}
int16_t ZFLSetLiteralsExByProc(VQSProc proc, int32_t callerKind, int32_t procKind, const VQSObject *nodes,
                               int32_t nodesCount, const char *const *literals, int32_t literalsCount,
                               const char *const *charsets, int32_t charsetsCount) {
    if (callerKind == kWide)
        return set_literals_ex(Form::ByProc, nullptr, proc, callerKind, procKind, nodes, nodesCount,
                               reinterpret_cast<const char16_t *const *>(literals), literalsCount,
                               reinterpret_cast<const char16_t *const *>(charsets), charsetsCount);
    return set_literals_ex(Form::ByProc, nullptr, proc, callerKind, procKind, nodes, nodesCount, literals,
                           literalsCount, charsets, charsetsCount);
}
// XFDL.ZFLSetLiteralsEx id 101193
int16_t ZFLSetLiteralsExByObject(VQSObject object, const VQSObject *nodes, int32_t nodesCount,
                                 const char *const *literals, int32_t literalsCount, const char *const *charsets,
                                 int32_t charsetsCount) {
    return set_literals_ex(Form::ByObject, object, nullptr, kNarrow, 0, nodes, nodesCount, literals, literalsCount,
                           charsets, charsetsCount);
}
int16_t ZFLSetLiteralsExWByObject(VQSObject object, const VQSObject *nodes, int32_t nodesCount,
                                  const TBWChar *const *literals, int32_t literalsCount,
                                  const TBWChar *const *charsets, int32_t charsetsCount) {
    return set_literals_ex(Form::ByObject, object, nullptr, kWide, 0, nodes, nodesCount, literals, literalsCount,
                           charsets, charsetsCount);
}

} // extern "C"
