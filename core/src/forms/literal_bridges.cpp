// The form-node literal functions across string kinds (see literal_bridges.h).
#define TB_SOURCE "src/forms/literal_bridges"

#include "forms/literal_bridges.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "core_report.h"
#include "errors/errors.h"
#include "registry/destroyed_form.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"

// The form-node functions of the API library that the by-reference literal read goes
// through, so that each kind of caller gets what a direct call of its own kind gives
// (the reference converted where the node takes the other kind, the node's kept literal).
// They are bound weakly: without the form-node functions the read fails instead of the
// module failing to load.
extern "C" {
TB_API VQSObject ZFLDereference(VQSObject node, const char *reference, int16_t code, uint32_t flags)
    __attribute__((weak));
TB_API VQSObject ZFLDereferenceW(VQSObject node, const TBWChar *reference, int16_t code, uint32_t flags)
    __attribute__((weak));
TB_API int16_t ZFLGetLiteral(VQSObject node, char **literal) __attribute__((weak));
TB_API int16_t ZFLGetLiteralW(VQSObject node, TBWChar **literal) __attribute__((weak));
}

namespace tb::core {
namespace {

constexpr int32_t kLocByRefAToW = 3176;
constexpr int32_t kLocByRefWToA = 3177;
constexpr int32_t kLocGetByRefExAToW = 3519;
constexpr int32_t kLocGetByRefExWToA = 3520;
constexpr int32_t kLocSetByRefExAToW = 3521;
constexpr int32_t kLocSetByRefExWToA = 3522;
constexpr int32_t kLocGetExAToW = 3523;
constexpr int32_t kLocGetExWToA = 3524;
constexpr int32_t kLocSetExAToW = 3525;
constexpr int32_t kLocSetExWToA = 3526;
constexpr int32_t kLocInfoExAToW = 3602;
constexpr int32_t kLocInfoExWToA = 3603;
constexpr int32_t kLocSetLiterals = 3604;
// The dereference of the by-reference read may create nothing and reports no error for a
// reference that finds no node.
constexpr uint32_t kDereferenceQuiet = 0x10000u;

// ---- strings of the two kinds ----

void free_text(char *s) { cp_freeA(s); }
void free_text(TBWChar *s) { cp_freeW(s); }

// A new string of the other kind by the plain conversion (null gives null).
int32_t plain(const char *in, TBWChar **out) { return cp_convertAToW(in, out); }
int32_t plain(const TBWChar *in, char **out) { return cp_convertWToA(in, out); }

// An owned string of either kind, freed with its scope.
template <class U> struct Owned {
    U *p = nullptr;
    Owned() = default;
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned() { free_text(p); }
};

// The character set of one call as both kinds spell it: a narrow caller's set (or the
// narrow default), or a wide caller's set (none: the plain conversion).
template <class C> class CharSet {
  public:
    using Other = std::conditional_t<std::is_same_v<C, char>, TBWChar, char>;
    // 0, or the failing conversion's status.
    int32_t init(const C *given) {
        if constexpr (std::is_same_v<C, char>) {
            own_ = given ? given : kNarrowCallerCharSet;
            return plain(own_, &other_.p);
        } else {
            own_ = given;
            return given ? plain(given, &other_.p) : 0;
        }
    }
    bool named() const { return own_ != nullptr; }
    const char *narrow() const {
        if constexpr (std::is_same_v<C, char>) return own_;
        else return other_.p;
    }
    const TBWChar *wide() const {
        if constexpr (std::is_same_v<C, char>) return other_.p;
        else return own_;
    }

  private:
    const C *own_ = nullptr;
    Owned<Other> other_;
};

// A caller's literal into the implementation's kind, in the call's character set.
int32_t literal_in(const char *in, const CharSet<char> &cs, TBWChar **out) {
    return cp_convertAToWWithCharSet(in, cs.narrow(), out);
}
int32_t literal_in(const TBWChar *in, const CharSet<TBWChar> &cs, char **out) {
    if (!in) {
        *out = nullptr;
        return 0;
    }
    return cs.named() ? cp_convertWToAWithCharSet(in, cs.wide(), out) : cp_convertWToA(in, out);
}

// The implementation's literal into the caller's kind, in the call's character set.
int32_t literal_out(const TBWChar *in, const CharSet<char> &cs, char **out) {
    if (!in) {
        *out = nullptr;
        return 0;
    }
    return cp_convertWToAWithCharSet(in, cs.wide(), out);
}
int32_t literal_out(const char *in, const CharSet<TBWChar> &cs, TBWChar **out) {
    return cs.named() ? cp_convertAToWWithCharSet(in, cs.narrow(), out) : cp_convertAToW(in, out);
}

template <class C> using Impl = std::conditional_t<std::is_same_v<C, char>, TBWChar, char>;

// The low 16 bits of an implementation's status.
int16_t status16(int32_t r) { return static_cast<int16_t>(r); }

// A conversion failed: its record, -1.
int16_t conversion_failed(int32_t loc, int32_t status) {
    TB_CORE_CALL(loc, status);
    return -1;
}

// Whether the thread's newest record is a refusal of an argument under a function's name
// (message 107 of a new error whose text begins "<function>: "): the bridges only convert,
// so such a refusal is handed up as it stands, for the C function above to judge (it names
// that function, or the function adds its own record over it).
bool named_refusal() {
    int32_t type = 0, message = 0;
    char *text = nullptr;
    ZERetrieveError(0, nullptr, &type, nullptr, nullptr, &message, &text);
    bool named = type == TB_ERRKIND_NEW && message == TB_MSG_INVALID_PARAMETERS && text &&
                 (std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_');
    size_t i = 0;
    while (named && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
    named = named && text[i] == ':' && text[i + 1] == ' ';
    cp_freeA(text);
    return named;
}

// The implementation's status, registered when it failed (but a refusal it named).
int16_t finish(int32_t loc, int16_t st) {
    if (st != 0 && !named_refusal()) TB_CORE_CALL(loc, st);
    return st;
}

// The object's own implementation of a level-2 slot, or null.
VQSProc own_slot(VQSObject object, int32_t slot) {
    if (!object) return nullptr;
    VEPV *v = __atomic_load_n(&object->vepv, __ATOMIC_ACQUIRE);
    if (!v || v->levelCount <= kFormNodeLevel || !v->levels[kFormNodeLevel]) return nullptr;
    EPV *t = v->levels[kFormNodeLevel];
    if (t->slotCount <= slot) return nullptr;
    return __atomic_load_n(&t->slots[slot], __ATOMIC_ACQUIRE);
}

// The locations of one method's pair of directions.
template <class C> int32_t pick(int32_t narrowCaller, int32_t wideCaller) {
    return std::is_same_v<C, char> ? narrowCaller : wideCaller;
}

// The steps before a converter reads the caller's character set: a node of a destroyed
// form is refused as the function's (the node says so before its character set is looked
// at), then a character set that the system does not know, naming the function and the
// argument (`place`: "its second argument"). True when the call is refused.
template <class C>
bool refused_node_or_charset(VQSObject node, const C *charSet, const char *function, const char *place,
                             int32_t loc) {
    if (refused_destroyed_form(node, function, loc)) return true;
    if (!charSet) return false;
    CPCharSetConverter converter = 0;
    int32_t st;
    if constexpr (std::is_same_v<C, char>) st = cp_openCharSetConverterA("Unicode", charSet, &converter);
    else st = cp_openCharSetConverterW(u"Unicode", charSet, &converter);
    if (st == 0) {
        cp_closeCharSetConverter(converter);
        return false;
    }
    char name[64] = {};
    for (size_t i = 0; i + 1 < sizeof name && charSet[i]; ++i)
        name[i] = static_cast<unsigned>(charSet[i]) < 0x80 ? static_cast<char>(charSet[i]) : '?';
    char text[192];
    std::snprintf(text, sizeof text, "%s: the character set (%s) \"%s\" is none the system knows", function, place,
                  name);
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, loc, TB_MSG_INVALID_PARAMETERS, text);
    return true;
}

// ---- the converters ----

template <class C>
int16_t get_by_ref_ex(VQSObject node, VQSProc proc, const C *scheme, const C *reference, int16_t code,
                      const C *charSet, VQSObject nsNode, C **literal) try {
    using U = Impl<C>;
    const int32_t loc = pick<C>(kLocGetByRefExAToW, kLocGetByRefExWToA);
    if (!node || !proc) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    if (refused_node_or_charset(node, charSet, "ZFLGetLiteralByRefEx", "its fifth argument", loc)) return -1;
    Owned<U> wScheme, wRef, got;
    CharSet<C> cs;
    if (int32_t s = plain(scheme, &wScheme.p)) return conversion_failed(loc, s);
    if (int32_t s = plain(reference, &wRef.p)) return conversion_failed(loc, s);
    if (int32_t s = cs.init(charSet)) return conversion_failed(loc, s);
    using Fn = int32_t (*)(VQSObject, const U *, const U *, int16_t, const U *, VQSObject, U **);
    int16_t st = status16(reinterpret_cast<Fn>(proc)(node, wScheme.p, wRef.p, code, nullptr, nsNode,
                                                     literal ? &got.p : nullptr));
    if (st != 0) return finish(loc, st);
    if (!literal) return 0;
    if (int32_t s = literal_out(got.p, cs, literal)) return conversion_failed(loc, s);
    return 0;
}
TB_CORE_C_BOUNDARY(pick<C>(kLocGetByRefExAToW, kLocGetByRefExWToA), -1)

template <class C>
int16_t set_by_ref_ex(VQSObject node, VQSProc proc, const C *scheme, const C *reference, int16_t code,
                      const C *charSet, VQSObject nsNode, const C *literal) try {
    using U = Impl<C>;
    const int32_t loc = pick<C>(kLocSetByRefExAToW, kLocSetByRefExWToA);
    if (!node || !proc) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    if (refused_node_or_charset(node, charSet, "ZFLSetLiteralByRefEx", "its fifth argument", loc)) return -1;
    Owned<U> wScheme, wRef, wLiteral;
    CharSet<C> cs;
    if (int32_t s = plain(scheme, &wScheme.p)) return conversion_failed(loc, s);
    if (int32_t s = plain(reference, &wRef.p)) return conversion_failed(loc, s);
    if (int32_t s = cs.init(charSet)) return conversion_failed(loc, s);
    if (int32_t s = literal_in(literal, cs, &wLiteral.p)) return conversion_failed(loc, s);
    using Fn = int32_t (*)(VQSObject, const U *, const U *, int16_t, const U *, VQSObject, const U *);
    return finish(loc, status16(reinterpret_cast<Fn>(proc)(node, wScheme.p, wRef.p, code, nullptr, nsNode,
                                                           wLiteral.p)));
}
TB_CORE_C_BOUNDARY(pick<C>(kLocSetByRefExAToW, kLocSetByRefExWToA), -1)

template <class C> int16_t get_ex(VQSObject node, VQSProc proc, const C *charSet, C **literal) try {
    using U = Impl<C>;
    const int32_t loc = pick<C>(kLocGetExAToW, kLocGetExWToA);
    if (!node || !proc) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    if (refused_node_or_charset(node, charSet, "ZFLGetLiteralEx", "its second argument", loc)) return -1;
    CharSet<C> cs;
    Owned<U> got;
    if (int32_t s = cs.init(charSet)) return conversion_failed(loc, s);
    using Fn = int32_t (*)(VQSObject, const U *, U **);
    int16_t st = status16(reinterpret_cast<Fn>(proc)(node, nullptr, literal ? &got.p : nullptr));
    if (st != 0) return finish(loc, st);
    if (!literal) return 0;
    if (int32_t s = literal_out(got.p, cs, literal)) return conversion_failed(loc, s);
    return 0;
}
TB_CORE_C_BOUNDARY(pick<C>(kLocGetExAToW, kLocGetExWToA), -1)

template <class C> int16_t set_ex(VQSObject node, VQSProc proc, const C *charSet, const C *literal) try {
    using U = Impl<C>;
    const int32_t loc = pick<C>(kLocSetExAToW, kLocSetExWToA);
    if (!node || !proc) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    if (refused_node_or_charset(node, charSet, "ZFLSetLiteralEx", "its second argument", loc)) return -1;
    CharSet<C> cs;
    Owned<U> wLiteral;
    if (int32_t s = cs.init(charSet)) return conversion_failed(loc, s);
    if (int32_t s = literal_in(literal, cs, &wLiteral.p)) return conversion_failed(loc, s);
    using Fn = int32_t (*)(VQSObject, const U *, const U *);
    return finish(loc, status16(reinterpret_cast<Fn>(proc)(node, nullptr, wLiteral.p)));
}
TB_CORE_C_BOUNDARY(pick<C>(kLocSetExAToW, kLocSetExWToA), -1)

template <class C>
int16_t get_info_ex(VQSObject node, VQSProc proc, C **type, C **literal, C **compute, C **identifier,
                    const C *charSet) try {
    using U = Impl<C>;
    const int32_t loc = pick<C>(kLocInfoExAToW, kLocInfoExWToA);
    if (!node || !proc) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    if (refused_node_or_charset(node, charSet, "ZFLGetInfoEx", "its sixth argument", loc)) return -1;
    CharSet<C> cs;
    if (int32_t s = cs.init(charSet)) return conversion_failed(loc, s);
    C **outs[4] = {type, literal, compute, identifier};
    Owned<U> got[4];
    using Fn = int32_t (*)(VQSObject, U **, U **, U **, U **, const U *);
    int16_t st = status16(reinterpret_cast<Fn>(proc)(node, type ? &got[0].p : nullptr,
                                                     literal ? &got[1].p : nullptr,
                                                     compute ? &got[2].p : nullptr,
                                                     identifier ? &got[3].p : nullptr, nullptr));
    if (st != 0) return finish(loc, st);
    for (int i = 0; i < 4; ++i) {
        if (!outs[i]) continue;
        if (int32_t s = literal_out(got[i].p, cs, outs[i])) return conversion_failed(loc, s);
    }
    return 0;
}
TB_CORE_C_BOUNDARY(pick<C>(kLocInfoExAToW, kLocInfoExWToA), -1)

// A list of converted strings of the implementation's kind, freed with its scope.
template <class U> struct OwnedList {
    U **p = nullptr;
    int32_t n = 0;
    ~OwnedList() {
        for (int32_t i = 0; p && i < n; ++i) free_text(p[i]);
        std::free(p);
    }
};

template <class C>
int16_t set_literals_ex(VQSObject xfdl, VQSProc proc, VQSObject *nodes, int32_t nodeCount, const C **values,
                        int32_t valueCount, const C **charSets, int32_t charSetCount) try {
    using U = Impl<C>;
    const int32_t loc = kLocSetLiterals;
    // A positive count promises that many entries.
    if (!xfdl || !proc || (valueCount > 0 && !values) || (nodeCount > 0 && !nodes) ||
        (charSetCount > 0 && !charSets)) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    OwnedList<U> converted;
    if (valueCount > 0) {
        converted.p = static_cast<U **>(std::calloc(static_cast<size_t>(valueCount), sizeof(U *)));
        if (!converted.p) {
            TB_CORE_NO_MEMORY(loc);
            return -1;
        }
        converted.n = valueCount;
    }
    for (int32_t i = 0; i < valueCount; ++i) {
        const C *name = i < charSetCount ? charSets[i] : nullptr;
        CharSet<C> cs;
        if (int32_t s = cs.init(name)) return conversion_failed(loc, s);
        if (int32_t s = literal_in(values[i], cs, &converted.p[i])) return conversion_failed(loc, s);
    }
    using Fn = int32_t (*)(VQSObject, VQSObject *, int32_t, const U **, int32_t, const U **, int32_t);
    return finish(loc, status16(reinterpret_cast<Fn>(proc)(xfdl, nodes, nodeCount,
                                                           const_cast<const U **>(converted.p), valueCount,
                                                           nullptr, 0)));
}
TB_CORE_C_BOUNDARY(kLocSetLiterals, -1)

// ---- the by-reference read through the caller's own kind of functions ----

VQSObject dereference(VQSObject node, const char *reference, int16_t code) {
    return ZFLDereference ? ZFLDereference(node, reference, code, kDereferenceQuiet) : nullptr;
}
VQSObject dereference(VQSObject node, const TBWChar *reference, int16_t code) {
    return ZFLDereferenceW ? ZFLDereferenceW(node, reference, code, kDereferenceQuiet) : nullptr;
}
int16_t read_literal(VQSObject node, char **literal) {
    return ZFLGetLiteral ? ZFLGetLiteral(node, literal) : int16_t{-1};
}
int16_t read_literal(VQSObject node, TBWChar **literal) {
    return ZFLGetLiteralW ? ZFLGetLiteralW(node, literal) : int16_t{-1};
}
bool bound(const char *) { return ZFLDereference && ZFLGetLiteral; }
bool bound(const TBWChar *) { return ZFLDereferenceW && ZFLGetLiteralW; }

// A failed dereference of the by-reference read: the node's own implementation of the
// read is asked the same, so that the failure the caller reads last is the one that read
// reports under its own name (a node of a destroyed form is refused as the read's, not as
// the dereference's). Its answer is not used.
template <class C> void report_as_own_read(VQSObject node, const C *reference, int16_t code) {
    using U = Impl<C>;
    using Slot = int32_t (*)(VQSObject, const U *, int16_t, U **);
    VQSProc proc = own_slot(node, kSlotGetLiteralByRef);
    Owned<U> ref, literal;
    if (!proc || plain(reference, &ref.p) != 0) return;
    reinterpret_cast<Slot>(proc)(node, ref.p, code, &literal.p);
    literal.p = nullptr; // the node keeps what its read hands out
}

template <class C> int16_t get_by_ref(VQSObject node, const C *reference, int16_t code, C **literal) {
    const int32_t loc = pick<C>(kLocByRefAToW, kLocByRefWToA);
    if (!node || !literal) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    // Every answer but a found literal leaves the caller null, never what its variable
    // held before (a caller that tests the literal would read through a stale pointer).
    *literal = nullptr;
    if (!bound(reference)) {
        TB_CORE_CALL(loc, -1);
        return -1;
    }
    const int32_t seed = ZEGetErrorSeed();
    VQSObject found = dereference(node, reference, code);
    if (!found) {
        // Not found is an answer (the literal null), unless an error was registered
        // meanwhile and is not held.
        if (ZEGetErrorSeed() == seed || ZEIsError() != 0) return 0;
        report_as_own_read(node, reference, code);
        TB_CORE_CALL(loc, 0);
        return -1;
    }
    int16_t st = read_literal(found, literal);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        return -1;
    }
    return 0;
}

} // namespace

int16_t ZFLGetLiteralByRefAToW(VQSObject node, const char *reference, int16_t code, char **literal) {
    return get_by_ref<char>(node, reference, code, literal);
}
int16_t ZFLGetLiteralByRefWToA(VQSObject node, const TBWChar *reference, int16_t code, TBWChar **literal) {
    return get_by_ref<TBWChar>(node, reference, code, literal);
}
int16_t ZFLGetLiteralByRefAToWByProc(VQSObject node, VQSProc, const char *reference, int16_t code,
                                     char **literal) {
    return get_by_ref<char>(node, reference, code, literal);
}
int16_t ZFLGetLiteralByRefWToAByProc(VQSObject node, VQSProc, const TBWChar *reference, int16_t code,
                                     TBWChar **literal) {
    return get_by_ref<TBWChar>(node, reference, code, literal);
}

int16_t ZFLGetLiteralByRefExAToW(VQSObject node, const char *scheme, const char *reference, int16_t code,
                                 const char *charSet, VQSObject nsNode, char **literal) {
    return get_by_ref_ex<char>(node, own_slot(node, kSlotGetLiteralByRefEx), scheme, reference, code, charSet,
                               nsNode, literal);
}
int16_t ZFLGetLiteralByRefExWToA(VQSObject node, const TBWChar *scheme, const TBWChar *reference, int16_t code,
                                 const TBWChar *charSet, VQSObject nsNode, TBWChar **literal) {
    return get_by_ref_ex<TBWChar>(node, own_slot(node, kSlotGetLiteralByRefEx), scheme, reference, code,
                                  charSet, nsNode, literal);
}
int16_t ZFLGetLiteralByRefExAToWByProc(VQSObject node, VQSProc proc, const char *scheme, const char *reference,
                                       int16_t code, const char *charSet, VQSObject nsNode, char **literal) {
    return get_by_ref_ex<char>(node, proc, scheme, reference, code, charSet, nsNode, literal);
}
int16_t ZFLGetLiteralByRefExWToAByProc(VQSObject node, VQSProc proc, const TBWChar *scheme,
                                       const TBWChar *reference, int16_t code, const TBWChar *charSet,
                                       VQSObject nsNode, TBWChar **literal) {
    return get_by_ref_ex<TBWChar>(node, proc, scheme, reference, code, charSet, nsNode, literal);
}

int16_t ZFLSetLiteralByRefExAToW(VQSObject node, const char *scheme, const char *reference, int16_t code,
                                 const char *charSet, VQSObject nsNode, const char *literal) {
    return set_by_ref_ex<char>(node, own_slot(node, kSlotSetLiteralByRefEx), scheme, reference, code, charSet,
                               nsNode, literal);
}
int16_t ZFLSetLiteralByRefExWToA(VQSObject node, const TBWChar *scheme, const TBWChar *reference, int16_t code,
                                 const TBWChar *charSet, VQSObject nsNode, const TBWChar *literal) {
    return set_by_ref_ex<TBWChar>(node, own_slot(node, kSlotSetLiteralByRefEx), scheme, reference, code,
                                  charSet, nsNode, literal);
}
int16_t ZFLSetLiteralByRefExAToWByProc(VQSObject node, VQSProc proc, const char *scheme, const char *reference,
                                       int16_t code, const char *charSet, VQSObject nsNode, const char *literal) {
    return set_by_ref_ex<char>(node, proc, scheme, reference, code, charSet, nsNode, literal);
}
int16_t ZFLSetLiteralByRefExWToAByProc(VQSObject node, VQSProc proc, const TBWChar *scheme,
                                       const TBWChar *reference, int16_t code, const TBWChar *charSet,
                                       VQSObject nsNode, const TBWChar *literal) {
    return set_by_ref_ex<TBWChar>(node, proc, scheme, reference, code, charSet, nsNode, literal);
}

int16_t ZFLGetLiteralExAToW(VQSObject node, const char *charSet, char **literal) {
    return get_ex<char>(node, own_slot(node, kSlotGetLiteralEx), charSet, literal);
}
int16_t ZFLGetLiteralExWToA(VQSObject node, const TBWChar *charSet, TBWChar **literal) {
    return get_ex<TBWChar>(node, own_slot(node, kSlotGetLiteralEx), charSet, literal);
}
int16_t ZFLGetLiteralExAToWByProc(VQSObject node, VQSProc proc, const char *charSet, char **literal) {
    return get_ex<char>(node, proc, charSet, literal);
}
int16_t ZFLGetLiteralExWToAByProc(VQSObject node, VQSProc proc, const TBWChar *charSet, TBWChar **literal) {
    return get_ex<TBWChar>(node, proc, charSet, literal);
}

int16_t ZFLSetLiteralExAToW(VQSObject node, const char *charSet, const char *literal) {
    return set_ex<char>(node, own_slot(node, kSlotSetLiteralEx), charSet, literal);
}
int16_t ZFLSetLiteralExWToA(VQSObject node, const TBWChar *charSet, const TBWChar *literal) {
    return set_ex<TBWChar>(node, own_slot(node, kSlotSetLiteralEx), charSet, literal);
}
int16_t ZFLSetLiteralExAToWByProc(VQSObject node, VQSProc proc, const char *charSet, const char *literal) {
    return set_ex<char>(node, proc, charSet, literal);
}
int16_t ZFLSetLiteralExWToAByProc(VQSObject node, VQSProc proc, const TBWChar *charSet, const TBWChar *literal) {
    return set_ex<TBWChar>(node, proc, charSet, literal);
}

int16_t ZFLGetInfoExAToW(VQSObject node, char **type, char **literal, char **compute, char **identifier,
                         const char *charSet) {
    return get_info_ex<char>(node, own_slot(node, kSlotGetInfoEx), type, literal, compute, identifier, charSet);
}
int16_t ZFLGetInfoExWToA(VQSObject node, TBWChar **type, TBWChar **literal, TBWChar **compute,
                         TBWChar **identifier, const TBWChar *charSet) {
    return get_info_ex<TBWChar>(node, own_slot(node, kSlotGetInfoEx), type, literal, compute, identifier,
                                charSet);
}
int16_t ZFLGetInfoExAToWByProc(VQSObject node, VQSProc proc, char **type, char **literal, char **compute,
                               char **identifier, const char *charSet) {
    return get_info_ex<char>(node, proc, type, literal, compute, identifier, charSet);
}
int16_t ZFLGetInfoExWToAByProc(VQSObject node, VQSProc proc, TBWChar **type, TBWChar **literal,
                               TBWChar **compute, TBWChar **identifier, const TBWChar *charSet) {
    return get_info_ex<TBWChar>(node, proc, type, literal, compute, identifier, charSet);
}

int16_t ZFLSetLiteralsExAToW(VQSObject xfdl, VQSObject *nodes, int32_t nodeCount, const char **values,
                             int32_t valueCount, const char **charSets, int32_t charSetCount) {
    return set_literals_ex<char>(xfdl, own_slot(xfdl, kSlotXfdlSetLiteralsEx), nodes, nodeCount, values,
                                 valueCount, charSets, charSetCount);
}
int16_t ZFLSetLiteralsExWToA(VQSObject xfdl, VQSObject *nodes, int32_t nodeCount, const TBWChar **values,
                             int32_t valueCount, const TBWChar **charSets, int32_t charSetCount) {
    return set_literals_ex<TBWChar>(xfdl, own_slot(xfdl, kSlotXfdlSetLiteralsEx), nodes, nodeCount, values,
                                    valueCount, charSets, charSetCount);
}
int16_t ZFLSetLiteralsExAToWByProc(VQSObject xfdl, VQSProc proc, VQSObject *nodes, int32_t nodeCount,
                                   const char **values, int32_t valueCount, const char **charSets,
                                   int32_t charSetCount) {
    return set_literals_ex<char>(xfdl, proc, nodes, nodeCount, values, valueCount, charSets, charSetCount);
}
int16_t ZFLSetLiteralsExWToAByProc(VQSObject xfdl, VQSProc proc, VQSObject *nodes, int32_t nodeCount,
                                   const TBWChar **values, int32_t valueCount, const TBWChar **charSets,
                                   int32_t charSetCount) {
    return set_literals_ex<TBWChar>(xfdl, proc, nodes, nodeCount, values, valueCount, charSets, charSetCount);
}
int16_t ZFLSetLiteralsExByObjectAToW(VQSObject object, VQSObject *nodes, int32_t nodeCount, const char **values,
                                     int32_t valueCount, const char **charSets, int32_t charSetCount) {
    return ZFLSetLiteralsExAToW(object, nodes, nodeCount, values, valueCount, charSets, charSetCount);
}
int16_t ZFLSetLiteralsExByObjectWToA(VQSObject object, VQSObject *nodes, int32_t nodeCount,
                                     const TBWChar **values, int32_t valueCount, const TBWChar **charSets,
                                     int32_t charSetCount) {
    return ZFLSetLiteralsExWToA(object, nodes, nodeCount, values, valueCount, charSets, charSetCount);
}

} // namespace tb::core
