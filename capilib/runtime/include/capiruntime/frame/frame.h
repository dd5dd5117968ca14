// The frames of the generated C functions of every interface. A generated function
// describes its method once (a constexpr Method), wraps its arguments (frame/args.h)
// and hands both to one of the frames below, which run the fixed steps:
//   object test -> out defaults -> pre-function veto -> table version and slot test ->
//   string kinds and conversions -> the call through the slot's exact prototype ->
//   status or error-seed result -> conversion of text results -> freeing temporaries.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <type_traits>

#include "capiruntime/frame/args.h"
#include "capiruntime/frame/seam.h"

namespace tb::frame {

enum class Result : uint8_t { Status, Value };
// What a too-old table or an empty slot gives: message 749, success with the defaults
// (optional methods), or failure without a record.
enum class Missing : uint8_t { Error, Succeed, FailSilent };
// How a by-procedure form of a method without text reads the two kind flags.
enum class TextlessKinds : uint8_t { Caller, Ignore };

// The interface that declares a method: the object's table of the method's level must be
// this interface's table, or the slot read there is another interface's method.
struct Interface {
    const char16_t *name; // the class name the registry knows, wide
    const char *nameA;    // the same, for the record's text
};
// The record of an interface from its class name's macro (<I>_CLASS_NAME), for the
// hand-written functions.
#define TB_FRAME_WIDE_(text) u##text
#define TB_FRAME_INTERFACE(className) ::tb::frame::Interface{TB_FRAME_WIDE_(className), className}

// Everything the frame needs to know of one method, written out by the generator.
struct Method {
    const char *source;      // the reporting source, "gen_c/stubs/<Interface>_stub"
    int32_t level;           // level of the interface's own method table
    int32_t slot;            // k
    uint32_t version;        // lowest table version that holds the method
    int32_t id;              // S: location of the plain, wide and by-procedure forms
    int32_t objectId;        // S + 1: location of the by-object forms
    Result result;
    uint8_t width;           // 16 or 32: the status width, or the width of a value
    Missing missing;
    bool hook;               // consult the pre-function hook
    bool text;               // some argument carries text
    TextlessKinds textless;
    // Optional text outs (lists or strings): a list without its count address is refused
    // (107), and a failure after the call frees every list and string handed back,
    // leaving null and 0.
    bool multiOut = false;
    // A text list out whose count address is required: refused (107) without it, before
    // anything else (the profile's list_count = "required").
    bool listCount = false;
    // A 16-bit status that the implementation returns in 32 bits: only its low 16 bits
    // count (0x10000 is success), and the cause is those bits with their sign.
    bool lowBits = false;
    // A value method whose failure by the error seed gives the returned value as the
    // record's cause (a package's evaluation answers with a code of its own).
    bool valueCause = false;
    // A text list in given as null with a positive count is refused (107) before anything
    // else: the implementation would read entries that do not exist (the profile's
    // null_list = "refused"; elsewhere a null list is handed on as null).
    bool listEntries = false;
    // The C name of the method's functions, for the records' texts (null: none given).
    const char *function = nullptr;
    // The interface whose table the method's level must hold (null: not checked, for a
    // hand-written record that does not name it).
    const Interface *iface = nullptr;
    // How a refusal names the object argument where it is not the first (null: "the
    // object (its first argument)"; the data pools take the pool last, as the C stream
    // functions take their stream).
    const char *objectArgument = nullptr;
};

// A generated record: the method's values with its C name and its interface.
constexpr Method named(Method m, const char *function, const Interface *iface) {
    m.function = function;
    m.iface = iface;
    return m;
}

inline constexpr int32_t kNarrow = -1;
inline constexpr int32_t kWide = 0;

template <class Ret> constexpr Ret failure_value(const Method &m) {
    if constexpr (std::is_pointer_v<Ret>) return nullptr;
    else if (m.result == Result::Status || m.width == 16) return static_cast<Ret>(-1);
    else return static_cast<Ret>(0);
}
template <class Ret> constexpr Ret success_value() {
    if constexpr (std::is_pointer_v<Ret>) return nullptr;
    else return static_cast<Ret>(0);
}

// Status results compare in the declared width; a 16-bit status widens with its sign.
// An implementation whose status is wider than the function's own is tested in full, so
// a failure whose low 16 bits are 0 is no success, unless the method counts the low bits.
// A pointer result (an object or a line) is always a value result: never a cause.
template <class R> inline int32_t status_cause(const Method &m, R r) {
    if constexpr (std::is_pointer_v<R>) return 0;
    else if (m.width == 16 && (sizeof(R) <= sizeof(int16_t) || m.lowBits))
        return static_cast<int16_t>(r);
    else return static_cast<int32_t>(r);
}

#define TB_FRAME_REPORT(m, kind, cause, loc, msg) \
    ::tb::frame::register_error((m).source, __LINE__, (kind), (cause), (loc), (msg))

// A failure of the implementation, passed on with the function's own record (118) over
// the implementation's. An argument that the implementation refused for this function
// (its newest record is a 107 whose text names the function; for a value method, one
// registered since `seed`) is the function's own refusal: it stays the newest record, so
// a caller reads 107 and the argument, as for the arguments the frame itself refuses. A
// status method takes no seed (the error routes' own look-ups are status methods, and the
// seed is read through them), so `seeded` is false there. The look-up of the newest record
// runs once per thread at a time: a failure inside it is passed on plainly.
namespace detail {
inline thread_local bool t_readingRefusal = false;
}
inline void pass_on(const Method &m, int32_t line, int32_t cause, int32_t loc, bool seeded, int32_t seed) {
    if (!detail::t_readingRefusal && (!seeded || error_seed() != seed)) {
        detail::t_readingRefusal = true;
        const bool refused = refused_by(m.function);
        detail::t_readingRefusal = false;
        if (refused) return;
    }
    register_error(m.source, line, kKindCallee, cause, loc, kMsgCallFailed);
}
#define TB_FRAME_PASS_ON(m, cause, loc, seeded, seed) \
    ::tb::frame::pass_on((m), __LINE__, (cause), (loc), (seeded), (seed))

// Records message 107 with a text that names the function and what was wrong with its
// arguments: "<function>: <what>". The text is made in a buffer of the stack, so a refusal
// allocates nothing; a longer text is cut.
inline constexpr size_t kRefusalTextRoom = 512;
template <class... A>
inline void refuse_argument(const Method &m, int32_t line, int32_t loc, const char *format, A... a) {
    char text[kRefusalTextRoom];
    int n = std::snprintf(text, sizeof text, "%s: ", m.function ? m.function : "the function");
    if (n < 0) n = 0;
    if (static_cast<size_t>(n) < sizeof text) std::snprintf(text + n, sizeof text - n, format, a...);
    register_error(m.source, line, kKindNew, 0, loc, kMsgInvalid, text);
}
#define TB_FRAME_REFUSE(m, loc, ...) ::tb::frame::refuse_argument((m), __LINE__, (loc), __VA_ARGS__)

// A required argument (an out's address, an in text or object) given null: refused before
// anything else, naming the argument as the plain C function numbers it ("the value (its
// third argument) is null"). Generated and hand-written functions share it.
inline bool null_refused(const Method &m, int32_t loc, const void *argument, const char *which) {
    if (argument) return false;
    TB_FRAME_REFUSE(m, loc, "the %s is null", which);
    return true;
}

// A list in (of texts or objects) given as null with a positive count: the implementation
// would read entries that do not exist. Refused before anything else, naming the function,
// the list as the plain C function numbers it and the count ("the criteria (its fifth
// argument) is null, with a count of 8").
inline bool entries_refused(const Method &m, int32_t loc, const void *list, int32_t count, const char *which) {
    if (list || count <= 0) return false;
    TB_FRAME_REFUSE(m, loc, "the %s is null, with a count of %d", which, static_cast<int>(count));
    return true;
}

// An object argument after the first (an in object, the object an in-out argument holds,
// an entry of an object list) that ended with ShutdownVQS: refused before anything is read
// of it or of the other arguments, as the first argument is, naming the argument as the
// plain C function numbers it ("the target (its second argument) ended with ..."). Its
// class records are gone, so the implementation would read freed memory. Generated and
// hand-written functions share it.
inline bool earlier_refused(const Method &m, int32_t loc, VQSObject argument, const char *which) {
    if (!argument || !of_earlier_start(argument)) return false;
    TB_FRAME_REFUSE(m, loc, "the %s %s", which, kEarlierStartText);
    return true;
}
// An in-out object argument: the object its address holds, when given.
inline bool earlier_refused(const Method &m, int32_t loc, VQSObject *argument, const char *which) {
    return argument && earlier_refused(m, loc, *argument, which);
}
// A list of objects: each entry in turn, the refusal naming its index.
inline bool earlier_list_refused(const Method &m, int32_t loc, const VQSObject *list, int32_t count,
                                 const char *which) {
    if (!list) return false;
    for (int32_t i = 0; i < count; ++i) {
        if (!list[i] || !of_earlier_start(list[i])) continue;
        TB_FRAME_REFUSE(m, loc, "the entry %d of the %s %s", static_cast<int>(i), which, kEarlierStartText);
        return true;
    }
    return false;
}
// An in-out list: the caller's list and count as they stand.
inline bool earlier_list_refused(const Method &m, int32_t loc, VQSObject *const *list, const int32_t *count,
                                 const char *which) {
    return list && count && earlier_list_refused(m, loc, *list, *count, which);
}

// The object's class name as its method-table set gives it.
inline const char *class_of(VQSObject object) {
    const VEPV *set = object->vepv;
    return set && set->className ? set->className : "(no class name)";
}

// An object whose table of the method's level is not the table of the method's interface
// (or that has no table of that level): the slot there is another interface's method, or
// none. The record names the interface the function needs and the object's class.
// A function that takes its object elsewhere than first (the data pools' functions take the
// pool last) names it.
inline void refuse_interface(const Method &m, VQSObject object, int32_t loc) {
    if (m.objectArgument)
        TB_FRAME_REFUSE(m, loc, "%s needs an object of the interface %s, but was given an object of the class %s",
                        m.objectArgument, m.iface ? m.iface->nameA : "of its method", class_of(object));
    else
        TB_FRAME_REFUSE(m, loc, "needs an object of the interface %s, but was given an object of the class %s",
                        m.iface ? m.iface->nameA : "of its method", class_of(object));
}

// The interface test of the object a method is called on: an object whose method-table set
// lacks the interface's level, or whose table of that level is another interface's (its slot
// k is another method, with another prototype), is refused naming the interface the method
// needs and the object's class. Every call runs it before it reads a slot of the object; a
// hand-written form that reads the object's tables itself first (the kind of a slot) runs it
// before that.
inline bool interface_refused(const Method &m, VQSObject object, int32_t loc) {
    if (level_table(object, m.level) && (!m.iface || has_interface(object, m.level, m.iface->name, m.slot, m.function)))
        return false;
    refuse_interface(m, object, loc);
    return true;
}


// An object argument after the first (an in object, the object an in-out argument holds,
// an entry of an object list) of another interface than its parameter's: the function
// would call that interface's methods on it through another interface's table. Refused as
// the first argument is, naming the argument, the interface it needs and the object's
// class ("the newChild (its second argument) needs an object of the interface ..."). A null
// argument is the function's to judge, and an object of an earlier start is refused by
// earlier_refused before this test reads its class. Generated and hand-written functions
// share it.
inline bool argument_interface_refused(const Method &m, int32_t loc, VQSObject argument, const Interface &iface,
                                       const char *which) {
    if (!argument || of_earlier_start(argument)) return false;
    if (has_interface(argument, -1, iface.name, -1, nullptr)) return false;
    TB_FRAME_REFUSE(m, loc, "the %s needs an object of the interface %s, but was given an object of the class %s",
                    which, iface.nameA, class_of(argument));
    return true;
}
inline bool argument_interface_refused(const Method &m, int32_t loc, VQSObject *argument, const Interface &iface,
                                       const char *which) {
    return argument && argument_interface_refused(m, loc, *argument, iface, which);
}
// The same test of an argument of the method's own interface (`iface` is the method's
// record of it), beside the object the method is called on: an argument that has that
// object's method tables is of its class (a class's objects share its tables, and an object
// with tables of its own is the only one with them), and the call tests that class's table
// of the method's level before it calls anything, so the argument is not looked up again.
// Any other argument is tested as above.
inline bool argument_interface_refused(const Method &m, int32_t loc, VQSObject object, VQSObject argument,
                                       const Interface &iface, const char *which) {
    if (argument && object && &iface == m.iface && argument->vepv == object->vepv && !of_earlier_start(object) &&
        !of_earlier_start(argument))
        return false;
    return argument_interface_refused(m, loc, argument, iface, which);
}
inline bool argument_interface_refused(const Method &m, int32_t loc, VQSObject object, VQSObject *argument,
                                       const Interface &iface, const char *which) {
    return argument && argument_interface_refused(m, loc, object, *argument, iface, which);
}
inline bool list_interface_refused(const Method &m, int32_t loc, const VQSObject *list, int32_t count,
                                   const Interface &iface, const char *which) {
    if (!list) return false;
    for (int32_t i = 0; i < count; ++i) {
        if (!list[i] || of_earlier_start(list[i]) || has_interface(list[i], -1, iface.name, -1, nullptr)) continue;
        TB_FRAME_REFUSE(m, loc,
                        "the entry %d of the %s needs an object of the interface %s, but was given an object of the "
                        "class %s",
                        static_cast<int>(i), which, iface.nameA, class_of(list[i]));
        return true;
    }
    return false;
}
inline bool list_interface_refused(const Method &m, int32_t loc, VQSObject *const *list, const int32_t *count,
                                   const Interface &iface, const char *which) {
    return list && count && list_interface_refused(m, loc, *list, *count, iface, which);
}

// The pre-function veto: 0 lets the call go on; otherwise the hook's status is the cause.
inline bool vetoed(const Method &m, VQSObject object, int32_t hookId, int32_t loc) {
    if (!m.hook) return false;
    EPV *root = level_table(object, 0);
    if (!root || root->version < kHookVersion || root->slotCount <= VQS_ROOT_PRE_FUNCTION)
        return false;
    VQSProc proc = load_slot(root, VQS_ROOT_PRE_FUNCTION);
    if (!proc) return false;
    auto hook = reinterpret_cast<int16_t (*)(VQSObject, int32_t)>(proc);
    int16_t r = hook(object, hookId);
    if (r == 0) return false;
    TB_FRAME_REPORT(m, kKindCallee, r, loc, kMsgCallFailed);
    return true;
}

// The two kind flags of a by-procedure form: each is narrow (-1) or wide (0). A method
// without text reads only the caller's flag, or none (TextlessKinds::Ignore). Any other
// value is an invalid argument, refused before anything is called.
constexpr bool kinds_valid(const Method &m, int32_t callerKind, int32_t procKind) {
    bool callerOk = callerKind == kNarrow || callerKind == kWide;
    bool procOk = procKind == kNarrow || procKind == kWide;
    if (m.text) return callerOk && procOk;
    return m.textless == TextlessKinds::Ignore || callerOk;
}

template <class... W> inline void clear_all(W &...w) { (w.clear(), ...); }

// A text list out without the address of its count: the conversion needs the count, and
// the caller could never free the list. A method whose list outs are optional refuses
// only a list asked for without its count; one whose profile requires the count refuses
// a missing count outright; others hand it on to the implementation. An in list given
// as null with a positive count is refused where the method says so.
template <class W> inline bool lacks_count_one(const Method &m, const W &w) {
    if constexpr (requires { w.lacks_entries(); })
        return m.listEntries && w.lacks_entries();
    else if constexpr (requires { w.lacks_count(); })
        return m.multiOut ? w.lacks_count() : m.listCount && !w.count;
    else return false;
}
template <class W> inline void discard_one(W &w) {
    if constexpr (requires { w.discard(); }) w.discard();
}
// The argument test of a method with several list outs (before anything is touched).
template <class... W> inline bool lists_refused(const Method &m, const W &...w) {
    return (lacks_count_one(m, w) || ...);
}
template <class... W> inline void discard_all(const Method &m, W &...w) {
    if (m.multiOut) (discard_one(w), ...);
}
// Objects the caller would own (OwnedOut) are destroyed when a later output fails.
template <class W> inline void drop_one(W &w) {
    if constexpr (requires { w.drop(); }) w.drop();
}
template <class... W> inline void drop_all(W &...w) { (drop_one(w), ...); }

// The outputs of an optional method that the object's table lacks: each wrapper's
// answer for that case where it has one, its default otherwise.
template <class W> inline void clear_missing_one(W &w) {
    if constexpr (requires { w.clear_missing(); }) w.clear_missing();
    else w.clear();
}
template <class... W> inline void clear_missing_all(W &...w) { (clear_missing_one(w), ...); }

// A method without parameters leaves the kind unused.
template <class... W> inline int32_t prepare_all([[maybe_unused]] bool toWide, W &...w) {
    int32_t status = 0;
    // In parameter order; the first failure ends the conversions.
    ((status == 0 ? (status = w.prepare(toWide), 0) : 0), ...);
    return status;
}
// Wrappers that keep a converted result on the object learn which object it is.
template <class W> inline void bind_one(W &w, VQSObject object) {
    if constexpr (requires { w.bind(object); }) w.bind(object);
}
template <class... W> inline void bind_all([[maybe_unused]] VQSObject object, W &...w) {
    (bind_one(w, object), ...);
}
template <class... W> inline int32_t finish_all([[maybe_unused]] bool fromWide, W &...w) {
    int32_t status = 0;
    ((status == 0 ? (status = w.finish(fromWide), 0) : 0), ...);
    return status;
}

// An object of an earlier start in the first place: an object that a program kept across
// ShutdownVQS ended with it, its class records are gone, so nothing of it is read. A
// hand-written form that judges a later argument's interface asks this first, so that an
// earlier start is refused in every place before any interface is judged, in the order of
// the generated forms.
inline bool first_earlier_refused(const Method &m, int32_t loc, VQSObject object) {
    if (!object || !of_earlier_start(object)) return false;
    TB_FRAME_REFUSE(m, loc, "%s %s", m.objectArgument ? m.objectArgument : "the object (its first argument)",
                    kEarlierStartText);
    return true;
}

// The object test of every form and the procedure test of a by-procedure form, each
// refusal naming what was missing (hand-written forms run it too).
inline bool object_refused(const Method &m, int32_t loc, VQSObject object, bool byProc, VQSProc proc) {
    if (!object) {
        TB_FRAME_REFUSE(m, loc, "%s is null", m.objectArgument ? m.objectArgument : "the object (its first argument)");
        return true;
    }
    if (first_earlier_refused(m, loc, object)) return true;
    if (byProc && !proc) {
        TB_FRAME_REFUSE(m, loc, "the procedure to call is null");
        return true;
    }
    return false;
}

// The first-argument checks of the forms, in order: the object, the procedure of a
// by-procedure form, then the lists. Each refusal names what was missing.
template <class... W>
inline bool arguments_refused(const Method &m, int32_t loc, VQSObject object, bool byProc, VQSProc proc,
                              const W &...w) {
    if (object_refused(m, loc, object, byProc, proc)) return true;
    if (lists_refused(m, w...)) {
        TB_FRAME_REFUSE(m, loc, "a list was given without its count, or a null list with a positive count");
        return true;
    }
    return false;
}

// Steps 3 to 5 on a known object: the kind flags of a by-procedure form, the veto, the
// table and the slot (or the method's `missing` rule), and the implementation's kind.
// `proc` is null for the slot of the object's table, or the given procedure of a
// by-procedure form (its kind then in `procKind`). Hand-written forms run the same steps.
struct Located {
    enum State : uint8_t { Call, Absent, Failed } state; // Absent: an optional method the table lacks; Failed: reported already
    VQSProc proc;
    int32_t implKind;
};
inline Located locate(const Method &m, VQSObject object, int32_t loc, int32_t callerKind, bool byProc,
                      VQSProc proc, int32_t procKind) {
    if (byProc && !kinds_valid(m, callerKind, procKind)) {
        TB_FRAME_REFUSE(m, loc, "a kind flag is %d, neither -1 (narrow) nor 0 (wide)",
                        callerKind == kNarrow || callerKind == kWide ? procKind : callerKind);
        return {Located::Failed, nullptr, 0};
    }
    if (vetoed(m, object, m.id, loc)) return {Located::Failed, nullptr, 0};

    // An object without the interface's level (reading on would pass the end of its set)
    // or with another interface's table there: whatever the method's `missing` rule,
    // nothing is called and no fallback is given.
    if (interface_refused(m, object, loc)) return {Located::Failed, nullptr, 0};
    EPV *table = level_table(object, m.level);
    bool tooOld = table->version < m.version || table->slotCount <= m.slot;
    if (!byProc && !tooOld) {
        proc = load_slot(table, m.slot);
        if (!proc) tooOld = true;
    }
    if (tooOld) {
        switch (m.missing) {
        case Missing::Succeed:
            return {Located::Absent, nullptr, 0};
        case Missing::FailSilent:
            return {Located::Failed, nullptr, 0};
        case Missing::Error:
            break;
        }
        TB_FRAME_REPORT(m, kKindNew, 0, loc, kMsgTooOld);
        return {Located::Failed, nullptr, 0};
    }
    int32_t implKind;
    if (byProc) {
        implKind = m.text ? procKind : callerKind == kWide ? kWide : kNarrow;
    } else {
        implKind = m.text ? slot_kind(object, m.level, m.slot) : callerKind;
    }
    return {Located::Call, proc, implKind};
}

// Steps 3 to 6 on a known object (see locate).
template <class Ret, class SlotA, class SlotW, class... W>
Ret run(const Method &m, VQSObject object, int32_t loc, int32_t callerKind, bool byProc,
        VQSProc proc, int32_t procKind, W &...w) {
    Located at = locate(m, object, loc, callerKind, byProc, proc, procKind);
    if (at.state == Located::Failed) return failure_value<Ret>(m);
    if (at.state == Located::Absent) {
        clear_missing_all(w...);
        return success_value<Ret>();
    }
    proc = at.proc;
    int32_t implKind = at.implKind;
    bool implWide = implKind == kWide;
    bool converting = m.text && implKind != callerKind;
    if (converting) {
        int32_t status = prepare_all(implWide, w...);
        if (status != 0) {
            TB_FRAME_REPORT(m, kKindCallee, status, loc, kMsgCallFailed);
            return failure_value<Ret>(m);
        }
    }

    int32_t seed = m.result == Result::Value ? error_seed() : 0;
    // The implementation's own result type: its status may be wider than Ret.
    auto r = implWide ? reinterpret_cast<SlotW>(proc)(object, w.wide()...)
                      : reinterpret_cast<SlotA>(proc)(object, w.narrow()...);

    if (m.result == Result::Status) {
        int32_t cause = status_cause(m, r);
        if (cause != 0) {
            discard_all(m, w...);
            TB_FRAME_PASS_ON(m, cause, loc, false, 0);
            return failure_value<Ret>(m);
        }
    }
    if (converting) {
        bind_all(object, w...);
        int32_t status = finish_all(implWide, w...);
        if (status != 0) {
            discard_all(m, w...);
            drop_all(w...);
            TB_FRAME_REPORT(m, kKindCallee, status, loc, kMsgCallFailed);
            return failure_value<Ret>(m);
        }
    }
    if (m.result == Result::Value) {
        if (is_error() != 0 || error_seed() == seed) return r;
        TB_FRAME_PASS_ON(m, m.valueCause ? status_cause(m, r) : 0, loc, true, seed);
        return failure_value<Ret>(m);
    }
    return success_value<Ret>();
}

// Plain narrow or wide form with the object given.
template <class Ret, class SlotA, class SlotW, class... W>
Ret call(const Method &m, VQSObject object, int32_t callerKind, W &&...w) {
    if (arguments_refused(m, m.id, object, false, nullptr, w...)) return failure_value<Ret>(m);
    clear_all(w...);
    return run<Ret, SlotA, SlotW>(m, object, m.id, callerKind, false, nullptr, 0, w...);
}

// By-object form of a singleton interface: records carry S + 1, the hook gets S.
template <class Ret, class SlotA, class SlotW, class... W>
Ret call_by_object(const Method &m, VQSObject object, int32_t callerKind, W &&...w) {
    if (arguments_refused(m, m.objectId, object, false, nullptr, w...)) return failure_value<Ret>(m);
    clear_all(w...);
    return run<Ret, SlotA, SlotW>(m, object, m.objectId, callerKind, false, nullptr, 0, w...);
}

// By-procedure form with the object given.
template <class Ret, class SlotA, class SlotW, class... W>
Ret call_by_proc(const Method &m, VQSObject object, VQSProc proc, int32_t callerKind,
                 int32_t procKind, W &&...w) {
    if (arguments_refused(m, m.id, object, true, proc, w...)) return failure_value<Ret>(m);
    clear_all(w...);
    return run<Ret, SlotA, SlotW>(m, object, m.id, callerKind, true, proc, procKind, w...);
}

// ---- singletons ----

// The caches of one singleton interface: the GetSingleton cache and one pointer per
// plain function that finds the singleton itself. All are emptied together when the
// singleton dies, so no function keeps a pointer to a dead object.
struct SingletonState;
namespace detail {
// Every singleton interface's caches, so that shutdown can empty them all. Linked in
// when the library is loaded (constant-initialised head: no order of initialisation).
inline std::atomic<SingletonState *> g_singletons{nullptr};
} // namespace detail

struct SingletonState {
    std::atomic<VQSObject> lookup{nullptr};
    // Shared by GetSingleton's read-and-AddRef, the storing of a function's own pointer
    // and the delete listener: once the listener has emptied the caches, no caller can
    // take a reference on the dying object or keep a pointer to it.
    std::mutex lock;
    // Serialises the first lookup and the registration of the delete listener, so two
    // threads never look the singleton up together nor register two listeners. Not the
    // listener's lock: a lookup may delete an old singleton, whose listener then runs;
    // recursive, as the registry may ask for the singleton again while it is looked up.
    std::recursive_mutex firstLookup;
    // Counts the emptyings: a function that fetched the singleton keeps it only when no
    // emptying happened since.
    std::atomic<uint32_t> generation{0};
    SingletonState *next = nullptr;
    std::atomic<VQSObject> *cells = nullptr;
    int cellCount = 0;

    SingletonState(std::atomic<VQSObject> *c, int n) : cells(c), cellCount(n) {
        SingletonState *head = detail::g_singletons.load(std::memory_order_acquire);
        do next = head;
        while (!detail::g_singletons.compare_exchange_weak(head, this, std::memory_order_acq_rel));
    }
    SingletonState(const SingletonState &) = delete;
    SingletonState &operator=(const SingletonState &) = delete;
    void clear() {
        std::lock_guard<std::mutex> hold(lock);
        generation.fetch_add(1, std::memory_order_acq_rel);
        lookup.store(nullptr, std::memory_order_release);
        for (int i = 0; i < cellCount; ++i) cells[i].store(nullptr, std::memory_order_release);
    }
};

// The caches of one singleton interface: the GetSingleton cache and one pointer per
// plain function that finds the singleton itself. All are emptied together when the
// singleton dies (and at shutdown), so no function keeps a pointer to a dead object.
template <int N> struct SingletonCaches : SingletonState {
    std::atomic<VQSObject> perFunction[N > 0 ? N : 1]{};
    SingletonCaches() : SingletonState(perFunction, N > 0 ? N : 1) {}
};

// Empties the caches of every singleton interface: the object system is shut down, so
// every singleton it held is gone.
inline void clear_singleton_caches() {
    for (SingletonState *s = detail::g_singletons.load(std::memory_order_acquire); s; s = s->next)
        s->clear();
}

struct Singleton {
    const char *source;
    const char16_t *className; // wide, as the registry is asked
    const char *classNameA;    // the extra text of message 550
    int32_t loc;               // B + 2
};

// <Interface>_GetSingleton.
inline int32_t get_singleton(const Singleton &s, SingletonState &state, DeleteListener listener,
                             VQSObject *out) {
    std::atomic<VQSObject> &cache = state.lookup;
    std::mutex &lock = state.lock;
    const Method m{s.source, 0, 0, 0, s.loc, s.loc, Result::Status, 32, Missing::Error, false,
                   false, TextlessKinds::Caller};
    if (!out) {
        TB_FRAME_REPORT(m, kKindNew, 0, s.loc, kMsgInvalid);
        return -1;
    }
    // A cache hit: the reference is added under the listener's lock.
    auto hit = [&]() -> int32_t {
        std::lock_guard<std::mutex> hold(lock);
        VQSObject cached = cache.load(std::memory_order_acquire);
        if (!cached) return 1;
        if (cached->flags & VQS_OBJ_COUNTED) {
            TBStatus st = VQSObject_AddRef(cached);
            if (st != 0) {
                TB_FRAME_REPORT(m, kKindCallee, st, s.loc, kMsgCallFailed);
                return -1;
            }
        }
        *out = cached;
        return 0;
    };
    if (int32_t r = hit(); r <= 0) return r;
    std::lock_guard<std::recursive_mutex> first(state.firstLookup);
    // Another thread may have finished the first lookup while this one waited.
    if (int32_t r = hit(); r <= 0) return r;
    *out = nullptr;
    uint32_t version = 0;
    int16_t st = highest_class_version(s.className, &version);
    if (st != 0) {
        // Also an interface class that is not registered at all (150): a failed call.
        TB_FRAME_REPORT(m, kKindCallee, st, s.loc, kMsgCallFailed);
        return -1;
    }
    int16_t found = -1;
    VQSObject object = nullptr;
    st = lookup_interface(s.className, version, &found, &object);
    if (st != 0) {
        TB_FRAME_REPORT(m, kKindCallee, st, s.loc, kMsgCallFailed);
        return -1;
    }
    if (found == 3 || !object) {
        register_error(s.source, __LINE__, kKindNew, 0, s.loc, kMsgNoInterface, s.classNameA);
        return -1;
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        if (cache.load(std::memory_order_acquire) == object) {
            *out = object;
            return 0;
        }
        // A nested lookup (the registry asked for the singleton while this thread looked
        // it up) may have cached an object and registered its listener already; that
        // object then keeps its one listener.
        if (cache.load(std::memory_order_acquire)) {
            *out = object;
            return 0;
        }
        cache.store(object, std::memory_order_release);
        st = register_delete_listener(object, listener);
        if (st == 0) {
            *out = object;
            return 0;
        }
        cache.store(nullptr, std::memory_order_release);
        TB_FRAME_REPORT(m, kKindCallee, st, s.loc, kMsgCallFailed);
    }
    // The caller receives nothing, so the reference that the lookup added for it is
    // given back (outside the lock: the release may delete the object, and a delete
    // listener of this interface takes the lock); kept, it would hold the singleton
    // alive for ever.
    if (object->flags & VQS_OBJ_COUNTED) VQSObject_ReleaseRef(object);
    return -1;
}

// The object of a plain singleton form, from its own cache (filled through GetSingleton
// on first use). Null after a failed lookup, which is then recorded at the form's id.
// The cache holds no reference: the one GetSingleton gave is given back once the pointer
// is stored (the registry keeps the singleton alive, and its delete listener empties the
// cache), so a cached singleton still dies at shutdown. The pointer is stored under the
// listener's lock, and only when the caches were not emptied since the fetch began: a
// singleton deleted meanwhile is not kept (this call still uses it, under the reference
// GetSingleton gave).
inline VQSObject cached_singleton(const Method &m, SingletonState &state,
                                  std::atomic<VQSObject> &cache,
                                  int32_t (*getSingleton)(VQSObject *)) {
    VQSObject object = cache.load(std::memory_order_acquire);
    if (object) return object;
    uint32_t before = state.generation.load(std::memory_order_acquire);
    if (getSingleton(&object) != 0 || !object) {
        TB_FRAME_REPORT(m, kKindCallee, 0, m.id, kMsgCallFailed);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(state.lock);
        if (state.generation.load(std::memory_order_acquire) == before)
            cache.store(object, std::memory_order_release);
    }
    if (object->flags & VQS_OBJ_COUNTED) VQSObject_ReleaseRef(object);
    return object;
}

// Plain form of a singleton interface with a cached object.
template <class Ret, class SlotA, class SlotW, class... W>
Ret call_singleton(const Method &m, SingletonState &state, std::atomic<VQSObject> &cache,
                   int32_t (*getSingleton)(VQSObject *), int32_t callerKind, bool byProc,
                   VQSProc proc, int32_t procKind, W &&...w) {
    if (byProc && !proc) {
        TB_FRAME_REFUSE(m, m.id, "the procedure to call is null");
        return failure_value<Ret>(m);
    }
    if (lists_refused(m, w...)) {
        TB_FRAME_REPORT(m, kKindNew, 0, m.id, kMsgInvalid);
        return failure_value<Ret>(m);
    }
    clear_all(w...);
    VQSObject object = cached_singleton(m, state, cache, getSingleton);
    if (!object) return failure_value<Ret>(m);
    return run<Ret, SlotA, SlotW>(m, object, m.id, callerKind, byProc, proc, procKind, w...);
}

// Plain form of a singleton interface that fetches the object on every call and drops
// its reference on every exit.
template <class Ret, class SlotA, class SlotW, class... W>
Ret call_singleton_fresh(const Method &m, int32_t (*getSingleton)(VQSObject *),
                         int32_t callerKind, bool byProc, VQSProc proc, int32_t procKind,
                         W &&...w) {
    if (byProc && !proc) {
        TB_FRAME_REFUSE(m, m.id, "the procedure to call is null");
        return failure_value<Ret>(m);
    }
    if (lists_refused(m, w...)) {
        TB_FRAME_REPORT(m, kKindNew, 0, m.id, kMsgInvalid);
        return failure_value<Ret>(m);
    }
    clear_all(w...);
    VQSObject object = nullptr;
    if (getSingleton(&object) != 0 || !object) {
        TB_FRAME_REPORT(m, kKindCallee, 0, m.id, kMsgCallFailed);
        return failure_value<Ret>(m);
    }
    Ret r = run<Ret, SlotA, SlotW>(m, object, m.id, callerKind, byProc, proc, procKind, w...);
    if (object->flags & VQS_OBJ_COUNTED) VQSObject_ReleaseRef(object);
    return r;
}

// ---- installers ----

// One own method of an interface as its installer sees it: the id that selects it
// and its slot.
struct OwnId {
    int32_t id;
    int32_t slot;
};

struct Installer {
    const char *source;
    int32_t loc;      // the installer's own location id
    int32_t level;    // level of the interface's own table
    const OwnId *ids;
    int32_t count;
    uint8_t width;    // status width of the installer
    // The installer's C name and its interface, for the records' texts (null: not named,
    // and the object's interface not checked).
    const char *function = nullptr;
    const Interface *iface = nullptr;
};

using BaseInstaller = int32_t (*)(VQSObject, VQSProc, int32_t, bool wide);

// <Interface>_SetObjectProc / <Interface>_SetObjectProcW.
inline int32_t set_object_proc(const Installer &in, VQSObject object, VQSProc proc, int32_t id,
                               bool wide, BaseInstaller base) {
    const Method m = named(Method{in.source, in.level, 0, 0, in.loc, in.loc, Result::Status, in.width,
                                  Missing::Error, false, false, TextlessKinds::Caller},
                           in.function, in.iface);
    if (!object) {
        TB_FRAME_REFUSE(m, in.loc, "the object (its first argument) is null");
        return -1;
    }
    if (id == 0) {
        TB_FRAME_REFUSE(m, in.loc, "the method id (its third argument) is 0");
        return -1;
    }
    for (int32_t i = 0; i < in.count; ++i) {
        if (in.ids[i].id != id) continue;
        EPV *table = level_table(object, in.level);
        // No table of the interface's level, or another interface's table there: not an
        // object of this interface, and the slot is none of its methods.
        if (!table || (m.iface && !has_interface(object, in.level, m.iface->name, in.ids[i].slot, nullptr))) {
            refuse_interface(m, object, in.loc);
            return -1;
        }
        // A table shorter than the slot (one registered before the interface gained the
        // method) has no place for it: storing there would write past the table's end.
        if (table->slotCount <= in.ids[i].slot) {
            TB_FRAME_REPORT(m, kKindNew, 0, in.loc, kMsgTooOld);
            return -1;
        }
        // The procedure belongs to this object alone: an object that still shares its
        // class's method tables gets its own copy first (the copy replaces the set, so
        // the table is taken again after it).
        if (int32_t st = own_tables(object); st != 0) {
            TB_FRAME_REPORT(m, kKindCallee, st, in.loc, kMsgCallFailed);
            return st;
        }
        // The kind is marked before the procedure is stored, so a caller on another
        // thread never reaches the new procedure under the slot's old kind; a failed
        // marking stores nothing.
        if (wide || (object->flags & (VQS_OBJ_ALL_WIDE | VQS_OBJ_PER_SLOT_KINDS))) {
            int32_t st = set_function_kind(object, in.level, in.ids[i].slot, wide ? kWide : kNarrow);
            if (st != 0) {
                TB_FRAME_REPORT(m, kKindCallee, st, in.loc, kMsgCallFailed);
                return st;
            }
        }
        store_slot(level_table(object, in.level), in.ids[i].slot, proc);
        return 0;
    }
    int32_t st = base(object, proc, id, wide);
    if (st != 0) {
        TB_FRAME_REPORT(m, kKindCallee, st, in.loc, kMsgCallFailed);
        return st;
    }
    return 0;
}

// The root of every installer chain.
inline int32_t root_installer(VQSObject object, VQSProc proc, int32_t id, bool wide) {
    return root_set_object_proc(object, proc, id, wide);
}

// A refusal: the implementation that stands in a slot whose callers must not be
// served (an object kept for modules built against an older interface). It records
// its message and fails; it never ends the process.
struct Refusal {
    const char *source;
    int32_t loc;
    int32_t message;
};
template <class Ret, class... W> Ret refuse(const Refusal &r, W &&...w) {
    clear_all(w...);
    register_error(r.source, __LINE__, kKindNew, 0, r.loc, r.message);
    if constexpr (std::is_pointer_v<Ret>) return nullptr;
    else return static_cast<Ret>(-1);
}

} // namespace tb::frame
