// The hand-built objects and recording implementations that the tests of the generated
// C functions of the synthetic test interfaces drive, and their fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "GenBase_impl.h"
#include "GenFresh_impl.h"
#include "GenSingle_impl.h"
#include "GenText_impl.h"
#include "capiruntime/frame/frame.h"
#include "capiruntime/frame/seam.h"

#include "../tests/fake_frame.h"

namespace gentestcases {


// ---- the recording error system and the registry the lookups see ----

using frametest::FakeObject;
using frametest::FrameTest;
using frametest::g_classStatus;
using frametest::g_listener;
using frametest::g_listenerStatus;
using frametest::g_lookups;
using frametest::g_records;
using frametest::g_registered;
using frametest::g_seed;
using frametest::Record;

// Registers an object with the fake registry for the scope of a test.
struct Registered {
    // The destructor resets to null, not to the previous object, so two of these in nested scopes
    // do not restore each other.
    explicit Registered(VQSObject o) { g_registered = o; }
    ~Registered() { g_registered = nullptr; }
};

// The interface class itself is registered (the core registers every interface);
// whether an implementation is, the registry lookup answers (status 0 when it is).
// Kinds go to the tables' own holders and installers reach the frame's own root.
inline const tb::frame::Services kServices = [] {
    tb::frame::Services s = frametest::kServices;
    s.set_function_kind = nullptr;
    s.root_set_object_proc = nullptr;
    return s;
}();

// ---- hand-built objects ----

using tb::frame::KindCell;

// Gives n marks that all say narrow (-1); a slot becomes wide when its mark is set to 0. The array
// comes from cp_mallocA and is meant for one level's entry in `kinds`.
inline KindCell *new_kinds(int32_t n) {
    auto *k = reinterpret_cast<KindCell *>(cp_mallocA(n * static_cast<int32_t>(sizeof(KindCell))));
    for (int32_t i = 0; i < n; ++i) k[i] = -1;
    return k;
}

// Root and up to two levels of 16 slots each.
struct Object : FakeObject<3, 16> {
    // Starts with the creator's reference. It moves only when a test puts add_ref and release_ref
    // into the root slots.
    int refs = 1;

    // levels: 1 + the level of the interface; slots per level.
    Object(int levels, std::initializer_list<std::pair<int32_t, uint32_t>> shape, uint16_t flags = 0)
        : FakeObject(levels, shape, flags) {}
    VQSObject obj() { return get(); }
    template <class F> void put(int level, int slot, F f) { fill(level, slot, f); }
    EPV *table(int level) { return set.levels[level]; }
};
using Table = Object::Table;

// The cast checks nothing, so the handle must come from an Object of this header.
inline Object *self(VQSObject o) { return reinterpret_cast<Object *>(o); }

// Root slots that count references.
inline int16_t add_ref(VQSObject o) { return ++self(o)->refs, 0; }
// Reaching 0 frees nothing; the test owns the object and can still read the count. The comma makes
// the status 0 whatever the count is.
inline int16_t release_ref(VQSObject o) { return --self(o)->refs, 0; }

// ---- implementations: each records what it saw ----

struct Seen {
    // Implementations append to this, so two calls leave "AA". A test that compares it exactly has
    // to reset g_seen first.
    std::string via;    // "A", "W", "pA", "pW"...
    std::string text;   // the text the implementation received, as UTF-8
    int32_t number = 0;
    int hookId = 0;
};
inline Seen g_seen;
// The status that echoA, echoW, splitW and ping return. lengthA returns no status and reads it as
// a choice of behaviour instead: 1 registers an error, 2 registers one and clears the records.
inline int32_t g_status = 0;
// What the pre-function hook answers: 0 lets the call go on, any other value vetoes it.
inline int16_t g_hook = 0;

// Null gives an empty string. The loop has no step of its own: utf16_decode moves i, by two units
// for a surrogate pair.
inline std::string utf8(const char16_t *w) {
    std::string s;
    if (!w) return s;
    for (size_t i = 0, n = std::char_traits<char16_t>::length(w); i < n;)
        tb::platform::utf8_put(s, tb::platform::utf16_decode(w, n, i));
    return s;
}
inline std::u16string wide(const std::string &s) {
    std::u16string w;
    for (size_t i = 0; i < s.size();)
        tb::platform::utf16_put(w, tb::platform::utf8_decode(
                                       reinterpret_cast<const unsigned char *>(s.data()), s.size(), i));
    return w;
}
// The size counts the terminator. The result belongs to whoever receives the out parameter and
// goes back through cp_freeA.
inline char *dupA(const std::string &s) {
    char *p = cp_mallocA(static_cast<int32_t>(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}
// cp_mallocW takes a count of units while memcpy takes bytes, hence the factor in one call and not
// in the other.
inline TBWChar *dupW(const std::u16string &s) {
    TBWChar *p = cp_mallocW(static_cast<int32_t>(s.size() + 1));
    std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(char16_t));
    return p;
}

inline int16_t hook(VQSObject, int32_t id) {
    g_seen.hookId = id;
    return g_hook;
}

// The added "!" tells a text the implementation made from the caller's own. The copy is written
// even when g_status reports a failure, and a null text gives a null copy.
inline int32_t echoA(VQSObject, const char *text, char **copy) {
    g_seen.via += "A";
    g_seen.text = text ? text : "<null>";
    if (copy) *copy = text ? dupA(std::string(text) + "!") : nullptr;
    return g_status;
}
inline int32_t echoW(VQSObject, const TBWChar *text, TBWChar **copy) {
    g_seen.via += "W";
    g_seen.text = text ? utf8(text) : "<null>";
    if (copy) *copy = text ? dupW(std::u16string(text) + u"!") : nullptr;
    return g_status;
}
// Hands back the count it received, so the caller sees the length after conversion and not the one
// it passed.
inline int32_t countA(VQSObject, const char *, int32_t n, int32_t *units) {
    g_seen.via += "A";
    *units = n;
    return 0;
}
inline int32_t countW(VQSObject, const TBWChar *, int32_t n, int32_t *units) {
    g_seen.via += "W";
    *units = n;
    return 0;
}
inline int32_t upperA(VQSObject, char c, char *out) {
    g_seen.via += "A";
    *out = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return 0;
}
inline int32_t upperW(VQSObject, TBWChar c, TBWChar *out) {
    g_seen.via += "W";
    *out = static_cast<TBWChar>(c >= u'a' && c <= u'z' ? c - 32 : c);
    return 0;
}
// Null entries show as "~": the list "a", null, "c" gives "a+~+c".
inline int32_t joinW(VQSObject, const TBWChar *const *parts, int32_t n, TBWChar **joined) {
    g_seen.via += "W";
    std::u16string s;
    for (int32_t i = 0; i < n; ++i) s += (i ? u"+" : u"") + std::u16string(parts[i] ? parts[i] : u"~");
    *joined = dupW(s);
    return 0;
}
// Cuts after the first UTF-16 unit, so the text must be neither null nor empty; substr(1) throws
// on an empty string. The list is filled before g_status is returned, which leaves a failing call
// with strings to free.
inline int32_t splitW(VQSObject, const TBWChar *text, TBWChar ***parts, int32_t *n) {
    g_seen.via += "W";
    std::u16string s(text);
    auto **list = reinterpret_cast<TBWChar **>(cp_mallocA(2 * sizeof(TBWChar *)));
    list[0] = dupW(s.substr(0, 1));
    list[1] = dupW(s.substr(1));
    *parts = list;
    *n = 2;
    return g_status;
}
// Puts `one` ahead of the n others, so the list has n + 1 entries and nulls among them are kept.
inline int32_t objects(VQSObject, VQSObject one, const VQSObject *many, int32_t n, VQSObject **back,
                int32_t *count) {
    g_seen.via += "A";
    auto **list = reinterpret_cast<VQSObject *>(cp_mallocA(static_cast<int32_t>(sizeof(VQSObject)) * (n + 1)));
    list[0] = one;
    for (int32_t i = 0; i < n; ++i) list[i + 1] = many[i];
    *back = list;
    *count = n + 1;
    return 0;
}
// `user` is read and written: adding 1 shows that the caller's value arrived and that the new one
// went back.
inline int32_t numbers(VQSObject, int16_t h, uint16_t uh, uint32_t u, int64_t ll, uint64_t ull, float f,
                double d, uint8_t t, int32_t b, intptr_t *user, double *sum) {
    g_seen.via += "A";
    *sum = h + uh + u + static_cast<double>(ll) + static_cast<double>(ull) + f + d + t + b;
    *user += 1;
    return 0;
}
// The text must not be null. With 2 the error is gone again before the method returns, which the
// caller has to treat as no error.
inline int32_t lengthA(VQSObject, const char *text) {
    g_seen.via += "A";
    if (g_status) kServices.register_error("impl", 1, 8, 0, 900134, 107, nullptr);
    if (g_status == 2) g_records.clear();
    return static_cast<int32_t>(std::strlen(text));
}
inline int32_t lengthW(VQSObject, const TBWChar *text) {
    g_seen.via += "W";
    return static_cast<int32_t>(std::char_traits<char16_t>::length(text));
}
inline int32_t newer(VQSObject, int32_t *flag) {
    g_seen.via += "A";
    *flag = 0;
    return 0;
}
inline int32_t reserve(VQSObject, int32_t amount) {
    g_seen.via += "A";
    g_seen.number = amount;
    return 0;
}
// The cast keeps the low 16 bits of g_status: 0x10000 becomes 0, and -2 stays -2.
inline int16_t ping(VQSObject, int32_t v, int32_t *echo) {
    g_seen.via += "A";
    *echo = v;
    return static_cast<int16_t>(g_status);
}
// Writes 0, which differs from the -1 a caller gets when the method is missing.
inline int16_t isReady(VQSObject, int16_t *ready) {
    g_seen.via += "A";
    *ready = 0;
    return 0;
}
inline int32_t lookupA(VQSObject, int32_t id, char **text) {
    g_seen.via += "A";
    *text = dupA("text " + std::to_string(id));
    return 0;
}
inline int16_t touch(VQSObject, int16_t *count) {
    g_seen.via += "A";
    *count = 1;
    return 0;
}

// A GenText object: root (level 0), GenBase (level 1), GenText (level 2), all filled.
// Unless all its slots are wide or `plain` asks for no marks, its level-2 slots carry
// their own kinds: the list methods are wide, the others narrow.
struct TextObject : Object {
    // `version` applies to the level-2 table alone; root and GenBase keep their current versions.
    explicit TextObject(uint16_t flags = 0, uint32_t version = GenText_VERSION, bool plain = false)
        : Object(3, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {GenBase_SlotCount, GenBase_VERSION},
                     {GenText_SlotCount, version}}, flags) {
        if (!plain && !(flags & VQS_OBJ_ALL_WIDE)) {
            header.flags |= VQS_OBJ_PER_SLOT_KINDS;
            // new_kinds marks each slot narrow, so only the two list methods need changing to 0.
            kinds[2] = new_kinds(GenText_SlotCount);
            kinds[2][GenText_Slot_Join] = 0;
            kinds[2][GenText_Slot_Split] = 0;
        }
        put(0, VQS_ROOT_PRE_FUNCTION, hook);
        put(1, GenBase_Slot_GBPing, ping);
        put(1, GenBase_Slot_GBIsReady, isReady);
        put(2, GenText_Slot_Echo, flags & VQS_OBJ_ALL_WIDE ? VQSProc(echoW) : VQSProc(echoA));
        put(2, GenText_Slot_Count, flags & VQS_OBJ_ALL_WIDE ? VQSProc(countW) : VQSProc(countA));
        put(2, GenText_Slot_Upper, flags & VQS_OBJ_ALL_WIDE ? VQSProc(upperW) : VQSProc(upperA));
        // joinW and splitW go in whatever the flags are. On a plain object without the wide flag
        // nothing marks them as wide, so Join and Split must not be called there.
        put(2, GenText_Slot_Join, joinW);
        put(2, GenText_Slot_Split, splitW);
        put(2, GenText_Slot_Objects, objects);
        put(2, GenText_Slot_Numbers, numbers);
        put(2, GenText_Slot_Length, flags & VQS_OBJ_ALL_WIDE ? VQSProc(lengthW) : VQSProc(lengthA));
        put(2, GenText_Slot_Newer, newer);
        put(2, GenText_Slot_Reserve, reserve);
    }
};

class Frame : public FrameTest {
protected:
    Frame() : FrameTest(kServices) {}
    void SetUp() override {
        FrameTest::SetUp();
        // Set after the base's SetUp, so this is the value the test body sees.
        frametest::g_foundStatus = 0;
        g_seen = {};
        g_status = 0;
        g_hook = 0;
    }
    void TearDown() override {
        // Test objects are locals that are gone by now. Emptying both singleton caches keeps the
        // next test from reaching a dead object.
        GenSingle_OnSingletonDestruction(nullptr);
        GenFresh_OnSingletonDestruction(nullptr);
        FrameTest::TearDown();
    }
};

// Tests compare the pointer, not the characters, to see that an out parameter was left alone. It
// is constant data: never write through it or free it.
inline constexpr char kSentinel[] = "untouched";

} // namespace gentestcases
