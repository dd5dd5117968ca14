// The generated C functions of the synthetic test interfaces, driven against small
// hand-built objects: one table of cases per frame rule.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GenApi_impl.h"
#include "GenBase_impl.h"
#include "GenFresh_impl.h"
#include "GenOmNode_impl.h"
#include "GenOmSingle_impl.h"
#include "GenOm_impl.h"
#include "GenSingle_impl.h"
#include "GenText_impl.h"
#include "MarshalParameter_impl.h"
#include "VQX_impl.h"
#include "frame/frame.h"
#include "frame/proc_pair.h"
#include "frame/seam.h"
#include "gentest_locations.h"

#include "../tests/fake_frame.h"
#include "../tests/location_names.h"

namespace {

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
    explicit Registered(VQSObject o) { g_registered = o; }
    ~Registered() { g_registered = nullptr; }
};

// The interface class itself is registered (the core registers every interface);
// whether an implementation is, the registry lookup answers (status 0 when it is).
// Kinds go to the tables' own holders and installers reach the frame's own root.
const tb::frame::Services kServices = [] {
    tb::frame::Services s = frametest::kServices;
    s.set_function_kind = nullptr;
    s.root_set_object_proc = nullptr;
    return s;
}();

// ---- hand-built objects ----

using tb::frame::KindCell;

KindCell *new_kinds(int32_t n) {
    auto *k = reinterpret_cast<KindCell *>(cp_mallocA(n * static_cast<int32_t>(sizeof(KindCell))));
    for (int32_t i = 0; i < n; ++i) k[i] = -1;
    return k;
}

// Root and up to two levels of 16 slots each.
struct Object : FakeObject<3, 16> {
    int refs = 1;

    // levels: 1 + the level of the interface; slots per level.
    Object(int levels, std::initializer_list<std::pair<int32_t, uint32_t>> shape, uint16_t flags = 0)
        : FakeObject(levels, shape, flags) {}
    VQSObject obj() { return get(); }
    template <class F> void put(int level, int slot, F f) { fill(level, slot, f); }
    EPV *table(int level) { return set.levels[level]; }
};
using Table = Object::Table;

Object *self(VQSObject o) { return reinterpret_cast<Object *>(o); }

// Root slots that count references.
int16_t add_ref(VQSObject o) { return ++self(o)->refs, 0; }
int16_t release_ref(VQSObject o) { return --self(o)->refs, 0; }

// ---- implementations: each records what it saw ----

struct Seen {
    std::string via;    // "A", "W", "pA", "pW"...
    std::string text;   // the text the implementation received, as UTF-8
    int32_t number = 0;
    int hookId = 0;
};
Seen g_seen;
int32_t g_status = 0;
int16_t g_hook = 0;

std::string utf8(const char16_t *w) {
    std::string s;
    if (!w) return s;
    for (size_t i = 0, n = std::char_traits<char16_t>::length(w); i < n;)
        tb::platform::utf8_put(s, tb::platform::utf16_decode(w, n, i));
    return s;
}
std::u16string wide(const std::string &s) {
    std::u16string w;
    for (size_t i = 0; i < s.size();)
        tb::platform::utf16_put(w, tb::platform::utf8_decode(
                                       reinterpret_cast<const unsigned char *>(s.data()), s.size(), i));
    return w;
}
char *dupA(const std::string &s) {
    char *p = cp_mallocA(static_cast<int32_t>(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}
TBWChar *dupW(const std::u16string &s) {
    TBWChar *p = cp_mallocW(static_cast<int32_t>(s.size() + 1));
    std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(char16_t));
    return p;
}

int16_t hook(VQSObject, int32_t id) {
    g_seen.hookId = id;
    return g_hook;
}

int32_t echoA(VQSObject, const char *text, char **copy) {
    g_seen.via += "A";
    g_seen.text = text ? text : "<null>";
    if (copy) *copy = text ? dupA(std::string(text) + "!") : nullptr;
    return g_status;
}
int32_t echoW(VQSObject, const TBWChar *text, TBWChar **copy) {
    g_seen.via += "W";
    g_seen.text = text ? utf8(text) : "<null>";
    if (copy) *copy = text ? dupW(std::u16string(text) + u"!") : nullptr;
    return g_status;
}
int32_t countA(VQSObject, const char *, int32_t n, int32_t *units) {
    g_seen.via += "A";
    *units = n;
    return 0;
}
int32_t countW(VQSObject, const TBWChar *, int32_t n, int32_t *units) {
    g_seen.via += "W";
    *units = n;
    return 0;
}
int32_t upperA(VQSObject, char c, char *out) {
    g_seen.via += "A";
    *out = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return 0;
}
int32_t upperW(VQSObject, TBWChar c, TBWChar *out) {
    g_seen.via += "W";
    *out = static_cast<TBWChar>(c >= u'a' && c <= u'z' ? c - 32 : c);
    return 0;
}
int32_t joinW(VQSObject, const TBWChar *const *parts, int32_t n, TBWChar **joined) {
    g_seen.via += "W";
    std::u16string s;
    for (int32_t i = 0; i < n; ++i) s += (i ? u"+" : u"") + std::u16string(parts[i] ? parts[i] : u"~");
    *joined = dupW(s);
    return 0;
}
int32_t splitW(VQSObject, const TBWChar *text, TBWChar ***parts, int32_t *n) {
    g_seen.via += "W";
    std::u16string s(text);
    auto **list = reinterpret_cast<TBWChar **>(cp_mallocA(2 * sizeof(TBWChar *)));
    list[0] = dupW(s.substr(0, 1));
    list[1] = dupW(s.substr(1));
    *parts = list;
    *n = 2;
    return g_status;
}
int32_t objects(VQSObject, VQSObject one, const VQSObject *many, int32_t n, VQSObject **back,
                int32_t *count) {
    g_seen.via += "A";
    auto **list = reinterpret_cast<VQSObject *>(cp_mallocA(static_cast<int32_t>(sizeof(VQSObject)) * (n + 1)));
    list[0] = one;
    for (int32_t i = 0; i < n; ++i) list[i + 1] = many[i];
    *back = list;
    *count = n + 1;
    return 0;
}
int32_t numbers(VQSObject, int16_t h, uint16_t uh, uint32_t u, int64_t ll, uint64_t ull, float f,
                double d, uint8_t t, int32_t b, intptr_t *user, double *sum) {
    g_seen.via += "A";
    *sum = h + uh + u + static_cast<double>(ll) + static_cast<double>(ull) + f + d + t + b;
    *user += 1;
    return 0;
}
int32_t lengthA(VQSObject, const char *text) {
    g_seen.via += "A";
    if (g_status) kServices.register_error("impl", 1, 8, 0, 900134, 107, nullptr);
    if (g_status == 2) g_records.clear();
    return static_cast<int32_t>(std::strlen(text));
}
int32_t lengthW(VQSObject, const TBWChar *text) {
    g_seen.via += "W";
    return static_cast<int32_t>(std::char_traits<char16_t>::length(text));
}
int32_t newer(VQSObject, int32_t *flag) {
    g_seen.via += "A";
    *flag = 0;
    return 0;
}
int32_t reserve(VQSObject, int32_t amount) {
    g_seen.via += "A";
    g_seen.number = amount;
    return 0;
}
int16_t ping(VQSObject, int32_t v, int32_t *echo) {
    g_seen.via += "A";
    *echo = v;
    return static_cast<int16_t>(g_status);
}
int16_t isReady(VQSObject, int16_t *ready) {
    g_seen.via += "A";
    *ready = 0;
    return 0;
}
int32_t lookupA(VQSObject, int32_t id, char **text) {
    g_seen.via += "A";
    *text = dupA("text " + std::to_string(id));
    return 0;
}
int16_t touch(VQSObject, int16_t *count) {
    g_seen.via += "A";
    *count = 1;
    return 0;
}

// A GenText object: root (level 0), GenBase (level 1), GenText (level 2), all filled.
// Unless all its slots are wide or `plain` asks for no marks, its level-2 slots carry
// their own kinds: the list methods are wide, the others narrow.
struct TextObject : Object {
    explicit TextObject(uint16_t flags = 0, uint32_t version = GenText_VERSION, bool plain = false)
        : Object(3, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {GenBase_SlotCount, GenBase_VERSION},
                     {GenText_SlotCount, version}}, flags) {
        if (!plain && !(flags & VQS_OBJ_ALL_WIDE)) {
            header.flags |= VQS_OBJ_PER_SLOT_KINDS;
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
        frametest::g_foundStatus = 0;
        g_seen = {};
        g_status = 0;
        g_hook = 0;
    }
    void TearDown() override {
        GenSingle_OnSingletonDestruction(nullptr);
        GenFresh_OnSingletonDestruction(nullptr);
        FrameTest::TearDown();
    }
};

constexpr char kSentinel[] = "untouched";

// ---- null object, null procedure, zero id ----

TEST_F(Frame, NullArgumentsRecord107AtTheFunctionsIdAndLeaveOutputsAlone) {
    TextObject o;
    struct Case {
        const char *name;
        int32_t location;
        std::function<int32_t(char **)> call;
    };
    const Case cases[] = {
        {"plain", 900111, [](char **out) { return GenText_Echo(nullptr, "x", out); }},
        {"wide", 900111, [](char **out) { return GenText_EchoW(nullptr, u"x", reinterpret_cast<TBWChar **>(out)); }},
        {"by-proc null object", 900111, [](char **out) { return GenText_EchoByProc(nullptr, VQSProc(echoA), -1, -1, "x", out); }},
        {"by-proc null proc", 900111, [&](char **out) { return GenText_EchoByProc(o.obj(), nullptr, -1, -1, "x", out); }},
        {"16-bit status", 900011, [](char **) { return int32_t(GenBase_GBPing(nullptr, 1, nullptr)); }},
        {"installer id 0", 900102, [&](char **) { return GenText_SetObjectProc(o.obj(), VQSProc(echoA), 0); }},
        {"installer null object", 900003, [](char **) { return int32_t(GenBase_SetObjectProcW(nullptr, nullptr, 900011)); }},
        {"singleton out null", 900202, [](char **) { return GenSingle_GetSingleton(nullptr); }},
        {"by-object null", 900212, [](char **out) { return GenSingle_LookupByObject(nullptr, 1, out); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_records.clear();
        char *out = const_cast<char *>(kSentinel);
        EXPECT_EQ(c.call(&out), -1);
        EXPECT_EQ(out, kSentinel);
        ASSERT_EQ(g_records.size(), 1u);
        EXPECT_EQ(g_records[0], (Record{8, 0, c.location, 107, ""}));
    }
    EXPECT_EQ(g_seen.via, "");
}

// ---- the pre-function veto ----

TEST_F(Frame, PreFunctionHookVetoesFromRootVersion2_0_3) {
    struct Case {
        uint32_t rootVersion;
        int16_t hookResult;
        int32_t result;
        bool called;
    };
    const Case cases[] = {
        {0x02000300u, 0, 0, true},      // consulted, lets go
        {0x02000300u, 7, -1, false},    // exactly the hook version: consulted, vetoes
        {0x02000200u, 7, 0, true},      // older root table: never consulted
        {VQS_ROOT_VERSION, -3, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rootVersion);
        TextObject o;
        o.tables[0].version = c.rootVersion;
        g_records.clear();
        g_seen = {};
        g_hook = c.hookResult;
        char *out = const_cast<char *>(kSentinel);
        EXPECT_EQ(GenText_Echo(o.obj(), "x", &out), c.result);
        EXPECT_EQ(!g_seen.via.empty(), c.called);
        if (c.called) {
            cp_freeA(out);
        } else {
            EXPECT_EQ(out, nullptr); // the default stays after a veto
            ASSERT_EQ(g_records.size(), 1u);
            EXPECT_EQ(g_records[0], (Record{32, c.hookResult, 900111, 118, ""}));
        }
    }
}

TEST_F(Frame, ByObjectFormsHandTheHookThePlainIdAndRecordTheirOwn) {
    Object s(2, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {GenSingle_SlotCount, GenSingle_VERSION}});
    s.put(0, VQS_ROOT_PRE_FUNCTION, hook);
    s.put(1, GenSingle_Slot_Lookup, lookupA);
    g_hook = 5;
    char *text = nullptr;
    EXPECT_EQ(GenSingle_LookupByObject(s.obj(), 1, &text), -1);
    EXPECT_EQ(g_seen.hookId, 900211);
    EXPECT_EQ(g_records.at(0), (Record{32, 5, 900212, 118, ""}));
}

// ---- table version, empty slot, optional methods ----

TEST_F(Frame, TooOldTablesAndEmptySlotsFollowTheMethodsMissingRule) {
    struct Case {
        const char *name;
        uint32_t version;  // of the level the method lies in
        bool empty;
        std::function<int32_t(TextObject &)> call;
        int32_t result;
        std::vector<Record> records;
        bool called;
    };
    const std::vector<Case> cases = {
        {"version equal passes", 0x01020300u, false,
         [](TextObject &o) { int32_t f = 5; return GenText_Newer(o.obj(), &f); }, 0, {}, true},
        {"too old gives 749", 0x01010300u, false,
         [](TextObject &o) { int32_t f = 5; return GenText_Newer(o.obj(), &f); }, -1,
         {{8, 0, 900138, 749, ""}}, false},
        {"empty slot gives 749", 0x01020300u, true,
         [](TextObject &o) { int32_t f = 5; return GenText_Newer(o.obj(), &f); }, -1,
         {{8, 0, 900138, 749, ""}}, false},
        {"by-proc tests the version only", 0x01020300u, true,
         [](TextObject &o) { int32_t f = 5; return GenText_NewerByProc(o.obj(), VQSProc(newer), -1, -1, &f); },
         0, {}, true},
        {"by-proc on a too-old table", 0x01010300u, false,
         [](TextObject &o) { int32_t f = 5; return GenText_NewerByProc(o.obj(), VQSProc(newer), -1, -1, &f); },
         -1, {{8, 0, 900138, 749, ""}}, false},
        {"fail-silent method", 0x01010300u, false,
         [](TextObject &o) { return GenText_Reserve(o.obj(), 3); }, -1, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TextObject o(0, c.version);
        if (c.empty) o.put(2, GenText_Slot_Newer, nullptr);
        g_records.clear();
        g_seen = {};
        EXPECT_EQ(c.call(o), c.result);
        EXPECT_EQ(g_records, c.records);
        EXPECT_EQ(!g_seen.via.empty(), c.called);
    }
}

TEST_F(Frame, OptionalMethodSucceedsWithItsDefaultOnAnOldTable) {
    for (bool empty : {false, true}) {
        TextObject o;
        o.tables[1].version = empty ? GenBase_VERSION : 0x01000300u;
        if (empty) o.put(1, GenBase_Slot_GBIsReady, nullptr);
        int16_t ready = 0;
        EXPECT_EQ(GenBase_GBIsReady(o.obj(), &ready), 0);
        EXPECT_EQ(ready, -1); // false: the boolean default
        EXPECT_TRUE(g_records.empty());
        EXPECT_EQ(g_seen.via, "");
    }
}

// ---- string kinds and conversions ----

TEST_F(Frame, StringsReachTheImplementationInItsKindAndComeBackInTheCallers) {
    struct Case {
        uint16_t flags;
        KindCell mark;   // per-slot mark of Echo when flags have 0x20
        bool wideCaller;
        const char *via;
    };
    const Case cases[] = {
        {0, -1, false, "A"},                        // all narrow: no conversion
        {0, -1, true, "A"},                         // wide caller converts
        {VQS_OBJ_ALL_WIDE, -1, false, "W"},         // narrow caller converts
        {VQS_OBJ_ALL_WIDE, -1, true, "W"},
        {VQS_OBJ_PER_SLOT_KINDS, 0, false, "W"},    // the slot's own mark says wide
        {VQS_OBJ_PER_SLOT_KINDS, -1, true, "A"},
    };
    const std::string text = "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"; // é, €, an emoji
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.via) + (c.wideCaller ? " wide caller" : " narrow caller"));
        TextObject o(c.flags, GenText_VERSION, c.flags == 0);
        if (c.flags & VQS_OBJ_PER_SLOT_KINDS) {
            o.put(2, GenText_Slot_Echo, c.mark == 0 ? VQSProc(echoW) : VQSProc(echoA));
            o.kinds[2][GenText_Slot_Echo] = c.mark;
        }
        g_seen = {};
        if (c.wideCaller) {
            TBWChar *out = nullptr;
            std::u16string w = wide(text);
            ASSERT_EQ(GenText_EchoW(o.obj(), w.c_str(), &out), 0);
            EXPECT_EQ(utf8(out), text + "!");
            cp_freeW(out);
        } else {
            char *out = nullptr;
            ASSERT_EQ(GenText_Echo(o.obj(), text.c_str(), &out), 0);
            EXPECT_EQ(std::string(out), text + "!");
            cp_freeA(out);
        }
        EXPECT_EQ(g_seen.via, c.via);
        EXPECT_EQ(g_seen.text, text);
        EXPECT_TRUE(g_records.empty());
    }
}

TEST_F(Frame, EveryTextShapeConverts) {
    TextObject wideObject(VQS_OBJ_ALL_WIDE);
    TextObject narrowObject;
    // A null string converts to null and is passed on.
    char *copy = const_cast<char *>(kSentinel);
    EXPECT_EQ(GenText_Echo(wideObject.obj(), nullptr, &copy), 0);
    EXPECT_EQ(g_seen.text, "<null>");
    EXPECT_EQ(copy, nullptr);
    // A counted buffer: the count follows the conversion (5 UTF-8 bytes, 2 UTF-16 units).
    int32_t units = 0;
    EXPECT_EQ(GenText_Count(wideObject.obj(), "\xC3\xA9\xE2\x82\xACzz", 5, &units), 0);
    EXPECT_EQ(units, 2);
    EXPECT_EQ(GenText_CountW(narrowObject.obj(), u"\u00E9\u20AC", 2, &units), 0);
    EXPECT_EQ(units, 5);
    // A single character.
    char up = 0;
    EXPECT_EQ(GenText_Upper(wideObject.obj(), 'q', &up), 0);
    EXPECT_EQ(up, 'Q');
    // A list of strings in, with a null entry; a list of strings out.
    const char *parts[] = {"a\xC3\xA9", nullptr, "c"};
    char *joined = nullptr;
    EXPECT_EQ(GenText_Join(narrowObject.obj(), parts, 3, &joined), 0);
    EXPECT_STREQ(joined, "a\xC3\xA9+~+c");
    cp_freeA(joined);
    char **split = nullptr;
    int32_t n = 0;
    EXPECT_EQ(GenText_Split(narrowObject.obj(), "\xE2\x82\xAC" "ab", &split, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(split[0], "\xE2\x82\xAC");
    EXPECT_STREQ(split[1], "ab");
    cp_freelistA(&split, n);
    EXPECT_TRUE(g_records.empty());
}

TEST_F(Frame, AFailedConversionRecords118AndFreesEveryTemporary) {
    TextObject wideObject(VQS_OBJ_ALL_WIDE);
    TextObject narrowObject;
    struct Case {
        const char *name;
        int after;      // conversions that succeed before one fails
        std::function<int32_t()> call;
        int32_t location;
        bool called;
    };
    const std::vector<Case> cases = {
        {"in string", 0, [&] { char *o = nullptr; return GenText_Echo(wideObject.obj(), "x", &o); }, 900111, false},
        {"out string", 1, [&] { char *o = nullptr; int32_t r = GenText_Echo(wideObject.obj(), "x", &o); EXPECT_EQ(o, nullptr); return r; }, 900111, true},
        {"second entry of a list in", 1, [&] { const char *p[] = {"a", "b"}; char *o = nullptr; return GenText_Join(narrowObject.obj(), p, 2, &o); }, 900120, false},
        {"second entry of a list out", 2, [&] { char **o = nullptr; int32_t n = 0; int32_t r = GenText_Split(narrowObject.obj(), "ab", &o, &n); EXPECT_EQ(o, nullptr); return r; }, 900123, true},
        {"counted buffer", 0, [&] { int32_t n = 0; return GenText_Count(wideObject.obj(), "ab", 2, &n); }, 900114, false},
        {"wide caller by-proc", 0, [&] { TBWChar *o = nullptr; return GenText_EchoByProc(narrowObject.obj(), VQSProc(echoA), 0, -1, reinterpret_cast<const char *>(u"x"), reinterpret_cast<char **>(&o)); }, 900111, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_records.clear();
        g_seen = {};
        tb::frame::set_conversion_fault(c.after);
        EXPECT_EQ(c.call(), -1);
        ASSERT_FALSE(g_records.empty());
        EXPECT_EQ(g_records.back(), (Record{32, -1, c.location, 118, ""}));
        EXPECT_EQ(!g_seen.via.empty(), c.called);
        tb::frame::set_conversion_fault(-1);
    }
}

TEST_F(Frame, ACharacterWithoutANarrowFormFailsToConvert) {
    TextObject o;
    TBWChar up = 1;
    EXPECT_EQ(GenText_UpperW(o.obj(), u'\u00E9', &up), -1);
    EXPECT_EQ(up, 0);
    ASSERT_EQ(g_records.size(), 2u); // the conversion's own record, then the function's
    EXPECT_EQ(g_records[0], (Record{8, 0, 1679, 1680, ""}));
    EXPECT_EQ(g_records[1], (Record{32, -1, 900117, 118, ""}));
}

// ---- results ----

TEST_F(Frame, StatusResultsBecomeMinusOneWithTheStatusAsCause) {
    TextObject o;
    struct Case {
        int32_t implStatus;
        int32_t result;
        int32_t location;
        int32_t cause;
        bool sixteen;
    };
    const Case cases[] = {
        {150, -1, 900111, 150, false},
        {0, 0, 900111, 0, false},
        {-2, -1, 900011, -2, true},      // a 16-bit status widens with its sign
        {0x10000, 0, 900011, 0, true},   // compared in 16 bits: zero
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.implStatus);
        g_records.clear();
        g_status = c.implStatus;
        int32_t r;
        if (c.sixteen) {
            int32_t echo = 0;
            r = GenBase_GBPing(o.obj(), 9, &echo);
        } else {
            char *out = nullptr;
            r = GenText_Echo(o.obj(), "x", &out);
            cp_freeA(out);
        }
        EXPECT_EQ(r, c.result);
        if (c.result == 0) {
            EXPECT_TRUE(g_records.empty());
        } else {
            ASSERT_EQ(g_records.size(), 1u);
            EXPECT_EQ(g_records[0], (Record{32, c.cause, c.location, 118, ""}));
        }
    }
}

TEST_F(Frame, ValueMethodsFailThroughTheErrorSeed) {
    TextObject o;
    struct Case {
        int32_t behaviour;  // 0 clean, 1 registers an error, 2 registers and clears
        int32_t result;
        size_t records;
    };
    const Case cases[] = {{0, 5, 0}, {1, 0, 2}, {2, 5, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.behaviour);
        g_records.clear();
        g_status = c.behaviour;
        EXPECT_EQ(GenText_Length(o.obj(), "hello"), c.result);
        ASSERT_EQ(g_records.size(), c.records);
        if (c.records) {
            EXPECT_EQ(g_records[1], (Record{32, 0, 900135, 118, ""}));
        }
    }
    // A value method's failure value is 0 for a 32-bit value.
    g_records.clear();
    EXPECT_EQ(GenText_Length(nullptr, "x"), 0);
}

TEST_F(Frame, NonTextArgumentsPassUnchangedAndOutputsStartAtTheirDefaults) {
    TextObject o;
    Object a(1, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}}), b(1, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}});
    VQSObject many[] = {b.obj(), nullptr};
    VQSObject *back = nullptr;
    int32_t count = -5;
    EXPECT_EQ(GenText_Objects(o.obj(), a.obj(), many, 2, &back, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(back[0], a.obj());
    EXPECT_EQ(back[1], b.obj());
    EXPECT_EQ(back[2], nullptr);
    cp_freeA(back);

    intptr_t user = INTPTR_MAX - 1; // pointer-sized in-out value: not cleared
    double sum = 99;
    EXPECT_EQ(GenText_Numbers(o.obj(), -1, 65535, 4000000000u, -5, 7, 0.5f, 0.25, 255, -1, &user, &sum), 0);
    EXPECT_EQ(user, INTPTR_MAX);
    EXPECT_DOUBLE_EQ(sum, -1 + 65535 + 4000000000.0 - 5 + 7 + 0.5 + 0.25 + 255 - 1);

    // A vetoed call leaves the out defaults: null, 0.
    g_hook = 1;
    back = reinterpret_cast<VQSObject *>(&o);
    sum = 99;
    EXPECT_EQ(GenText_Objects(o.obj(), a.obj(), many, 2, &back, &count), -1);
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(GenText_Numbers(o.obj(), 0, 0, 0, 0, 0, 0, 0, 0, 0, &user, &sum), -1);
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(user, INTPTR_MAX);
}

// ---- by-procedure kind pairs ----

TEST_F(Frame, ByProcedureKindFlagsChooseTheDirection) {
    TextObject o;
    struct Case {
        int32_t caller, proc;
        const char *via;   // implementation reached; "" none
        int32_t result;
    };
    const Case cases[] = {
        {-1, -1, "A", 0}, {-1, 0, "W", 0}, {0, -1, "A", 0}, {0, 0, "W", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.caller) + "/" + std::to_string(c.proc));
        g_seen = {};
        VQSProc proc = c.proc == 0 ? VQSProc(echoW) : VQSProc(echoA);
        if (c.caller == 0) {
            TBWChar *out = nullptr;
            EXPECT_EQ(GenText_EchoByProc(o.obj(), proc, c.caller, c.proc,
                                         reinterpret_cast<const char *>(u"k\u00E9"),
                                         reinterpret_cast<char **>(&out)), c.result);
            if (*c.via) {
                EXPECT_EQ(utf8(out), "k\xC3\xA9!");
            }
            cp_freeW(out);
        } else {
            char *out = nullptr;
            EXPECT_EQ(GenText_EchoByProc(o.obj(), proc, c.caller, c.proc, "k\xC3\xA9", &out), c.result);
            if (*c.via) {
                EXPECT_STREQ(out, "k\xC3\xA9!");
            }
            cp_freeA(out);
        }
        EXPECT_EQ(g_seen.via, c.via);
        EXPECT_TRUE(g_records.empty());
    }
}

TEST_F(Frame, ByProcedureFormsWithoutTextReadTheFlagsByProfile) {
    TextObject o;
    Object f(2, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {GenFresh_SlotCount, GenFresh_VERSION}});
    f.put(1, GenFresh_Slot_Touch, touch);
    Registered reg990(f.obj());
    struct Case {
        int32_t caller, proc;
        bool pingCalled;   // caller flag only: another caller flag is refused
        bool touchCalled;  // flags ignored
    };
    const Case cases[] = {{-1, 9, true, true}, {0, 0, true, true}, {5, 7, false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.caller) + "/" + std::to_string(c.proc));
        g_records.clear();
        g_seen = {};
        int32_t echo = 0;
        EXPECT_EQ(GenBase_GBPingByProc(o.obj(), VQSProc(ping), c.caller, c.proc, 4, &echo), c.pingCalled ? 0 : -1);
        EXPECT_EQ(g_seen.via == "A", c.pingCalled);
        const std::vector<Record> refused{{8, 0, 900011, 107, ""}};
        EXPECT_EQ(g_records, c.pingCalled ? std::vector<Record>() : refused);
        g_records.clear();
        g_seen = {};
        int16_t count = 0;
        EXPECT_EQ(GenFresh_TouchByProc(VQSProc(touch), c.caller, c.proc, &count), 0);
        EXPECT_EQ(g_seen.via == "A", c.touchCalled);
        EXPECT_TRUE(g_records.empty());
    }
}

// A kind flag that is neither narrow (-1) nor wide (0) is an invalid argument in every
// family: 107 at the function's id and the method's failure value, nothing called.
TEST_F(Frame, ByProcedureKindFlagsOutsideNarrowAndWideAreRefused) {
    TextObject o;
    Object s(2, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {GenSingle_SlotCount, GenSingle_VERSION}});
    s.put(1, GenSingle_Slot_Lookup, lookupA);
    Registered reg(s.obj());
    struct Case {
        const char *name;
        int32_t location;
        int32_t failure; // the method's failure value
        std::function<int32_t(int32_t caller, int32_t proc)> call;
    };
    const Case cases[] = {
        {"text, 32-bit status", 900111, -1, [&](int32_t c, int32_t p) {
             char *out = nullptr;
             int32_t r = GenText_EchoByProc(o.obj(), VQSProc(echoA), c, p, "x", &out);
             EXPECT_EQ(out, nullptr);
             return r;
         }},
        {"text, 32-bit value", 900135, 0, [&](int32_t c, int32_t p) {
             return GenText_LengthByProc(o.obj(), VQSProc(lengthA), c, p, "abc");
         }},
        {"text, cached singleton", 900211, -1, [&](int32_t c, int32_t p) {
             char *out = nullptr;
             int32_t r = GenSingle_LookupByProc(VQSProc(lookupA), c, p, 3, &out);
             EXPECT_EQ(out, nullptr);
             return r;
         }},
    };
    const std::pair<int32_t, int32_t> flags[] = {{5, -1}, {-1, 7}, {1, 0}, {0, -2}};
    for (const Case &c : cases) {
        for (auto [caller, proc] : flags) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(caller) + "/" + std::to_string(proc));
            g_records.clear();
            g_seen = {};
            EXPECT_EQ(c.call(caller, proc), c.failure);
            EXPECT_EQ(g_seen.via, "");
            EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, c.location, 107, ""}}));
        }
    }
    // A method without text reads the caller's flag only (the profiles of every family
    // but the base operations): a stray procedure flag is no error there.
    g_records.clear();
    EXPECT_EQ(GenText_ReserveByProc(o.obj(), VQSProc(reserve), -1, 7, 3), 0);
    EXPECT_EQ(GenText_ReserveByProc(o.obj(), VQSProc(reserve), 2, -1, 3), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 900141, 107, ""}}));
}

// ---- installers ----

TEST_F(Frame, InstallersStoreOwnIdsAndPassOthersDownTheChain) {
    struct Case {
        const char *name;
        int32_t id;
        bool wideInstaller;
        uint16_t flags;
        int level, slot;      // where the procedure lands; -1: nowhere
        KindCell mark;        // recorded kind, 1: none recorded
    };
    const Case cases[] = {
        {"own id, narrow, flags 0", 900138, false, 0, 2, GenText_Slot_Newer, 1},
        {"own id, wide", 900138, true, 0, 2, GenText_Slot_Newer, 0},
        {"own id, narrow, per-slot object", 900138, false, VQS_OBJ_PER_SLOT_KINDS, 2, GenText_Slot_Newer, -1},
        {"own id, wide, per-slot object", 900141, true, VQS_OBJ_PER_SLOT_KINDS, 2, GenText_Slot_Reserve, 0},
        {"base id lands at the base level", 900011, true, 0, 1, GenBase_Slot_GBPing, 0},
        {"clone id reaches the root", 722, false, 0, 0, VQS_ROOT_CLONE, 1},
        {"an implementation id is foreign", 900137, false, 0, -1, -1, 1},
        {"unknown id is accepted", 12345, true, 0, -1, -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TextObject o(c.flags, GenText_VERSION, c.flags == 0);
        Table before[3];
        std::memcpy(before, o.tables, sizeof before);
        VQSProc proc = VQSProc(newer);
        int32_t r = c.wideInstaller ? GenText_SetObjectProcW(o.obj(), proc, c.id)
                                    : GenText_SetObjectProc(o.obj(), proc, c.id);
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(g_records.empty());
        if (c.level >= 0) {
            EXPECT_EQ(o.tables[c.level].slots[c.slot], proc);
            if (c.mark == 1) {
                EXPECT_EQ(o.kinds[c.level], nullptr);
            } else {
                EXPECT_EQ(tb::frame::slot_kind_mark(o.obj(), c.level, c.slot), c.mark);
            }
        } else {
            EXPECT_EQ(std::memcmp(before, o.tables, sizeof before), 0);
        }
    }
}

TEST_F(Frame, AWideInstallMakesNarrowCallsConvertAndANullInstallEmptiesTheSlot) {
    TextObject o(0, GenText_VERSION, true);
    ASSERT_EQ(GenText_SetObjectProcW(o.obj(), VQSProc(echoW), GenText_ID_Echo), 0);
    char *out = nullptr;
    ASSERT_EQ(GenText_Echo(o.obj(), "x", &out), 0);
    EXPECT_EQ(g_seen.via, "W");
    EXPECT_STREQ(out, "x!");
    cp_freeA(out);

    ASSERT_EQ(GenText_SetObjectProcW(o.obj(), nullptr, GenText_ID_Echo), 0);
    EXPECT_EQ(GenText_Echo(o.obj(), "x", &out), -1);
    EXPECT_EQ(g_records.at(0), (Record{8, 0, 900111, 749, ""}));
    EXPECT_EQ(GenText_EchoByProc(o.obj(), VQSProc(echoA), -1, -1, "y", &out), 0);
    cp_freeA(out);
}

TEST_F(Frame, AFailedKindMarkIsRecordedAndReturnedByEveryInstallerOfTheChain) {
    TextObject o(0, GenText_VERSION, true);
    o.tables[1].kindHolder = nullptr; // the base level cannot record kinds
    EXPECT_EQ(GenText_SetObjectProcW(o.obj(), VQSProc(ping), 900011), -1);
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(g_records[0], (Record{32, -1, 900003, 118, ""}));
    EXPECT_EQ(g_records[1], (Record{32, -1, 900103, 118, ""}));
}

// ---- singletons ----

TEST_F(Frame, GetSingletonOfAnUnregisteredInterfaceClassIsAFailedCall) {
    g_classStatus = 150;
    VQSObject out = nullptr;
    EXPECT_EQ(GenSingle_GetSingleton(&out), -1);
    g_classStatus = 0;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_records.at(0), (Record{32, 150, 900202, 118, ""}));
    EXPECT_EQ(g_lookups, 0);
}

TEST_F(Frame, GetSingletonCachesTheObjectAndTheDeleteListenerClearsEveryCache) {
    char *text = nullptr;
    // Nothing registered: 550 with the class name, and the next call asks again.
    VQSObject out = nullptr;
    EXPECT_EQ(GenSingle_GetSingleton(&out), -1);
    EXPECT_EQ(g_records.at(0), (Record{8, 0, 900202, 550, "com.vexo.test.GenSingle"}));
    EXPECT_EQ(GenSingle_Lookup(7, &text), -1);
    EXPECT_EQ(g_records.back(), (Record{32, 0, 900211, 118, ""}));

    auto first = std::make_unique<Object>(2, std::initializer_list<std::pair<int32_t, uint32_t>>{
        {VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {GenSingle_SlotCount, GenSingle_VERSION}}, VQS_OBJ_COUNTED);
    first->put(0, VQS_ROOT_ADD_REF, add_ref);
    first->put(0, VQS_ROOT_RELEASE_REF, release_ref);
    first->put(1, GenSingle_Slot_Lookup, lookupA);
    g_registered = first->obj(); // a heap object: outlives nothing it should not
    g_records.clear();
    int lookups = g_lookups;
    EXPECT_EQ(GenSingle_GetSingleton(&out), 0);
    EXPECT_EQ(out, first->obj());
    EXPECT_EQ(first->refs, 1);                 // the lookup's reference is handed out
    EXPECT_EQ(GenSingle_GetSingleton(&out), 0);
    EXPECT_EQ(first->refs, 2);                 // later calls add one
    EXPECT_EQ(g_lookups, lookups + 1);
    EXPECT_EQ(g_listener, &GenSingle_OnSingletonDestruction);

    EXPECT_EQ(GenSingle_Lookup(7, &text), 0);
    EXPECT_STREQ(text, "text 7");
    cp_freeA(text);
    EXPECT_EQ(g_lookups, lookups + 1);         // the plain function uses the cache
    EXPECT_EQ(first->refs, 2); // the plain function's cache gave its reference back

    // The singleton dies: every cache empties, the plain functions' own ones too, so
    // nobody reaches the dead object; the next use finds the new one.
    EXPECT_EQ(GenSingle_OnSingletonDestruction(first->obj()), 0);
    first.reset();
    Object second(2, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {GenSingle_SlotCount, GenSingle_VERSION}});
    second.put(1, GenSingle_Slot_Lookup, lookupA);
    Registered reg307(second.obj());
    g_seen = {};
    EXPECT_EQ(GenSingle_Lookup(8, &text), 0);
    EXPECT_STREQ(text, "text 8");
    cp_freeA(text);
    EXPECT_EQ(g_lookups, lookups + 2);
    EXPECT_TRUE(g_records.empty());
}

TEST_F(Frame, AFailedDeleteListenerRegistrationLeavesTheCacheEmpty) {
    Object s(2, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {GenSingle_SlotCount, GenSingle_VERSION}});
    Registered reg549(s.obj());
    g_listenerStatus = 44;
    VQSObject out = nullptr;
    EXPECT_EQ(GenSingle_GetSingleton(&out), -1);
    EXPECT_EQ(g_records.at(0), (Record{32, 44, 900202, 118, ""}));
    g_listenerStatus = 0;
    int lookups = g_lookups;
    EXPECT_EQ(GenSingle_GetSingleton(&out), 0);
    EXPECT_EQ(g_lookups, lookups + 1);
}

// The lookup hands the caller a reference; when the delete listener cannot be
// registered the caller receives nothing, so that reference goes back at once.
TEST_F(Frame, AFailedDeleteListenerRegistrationGivesBackTheLookupsReference) {
    Object s(2, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {GenSingle_SlotCount, GenSingle_VERSION}}, VQS_OBJ_COUNTED);
    s.put(0, VQS_ROOT_ADD_REF, add_ref);
    s.put(0, VQS_ROOT_RELEASE_REF, release_ref);
    s.refs = 2; // the registry's own and the one its lookup added for the caller
    Registered reg(s.obj());
    g_listenerStatus = 44;
    VQSObject out = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(GenSingle_GetSingleton(&out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(s.refs, 1);
    EXPECT_EQ(g_records, (std::vector<Record>{{32, 44, 900202, 118, ""}}));
    // The next call looks the singleton up again and keeps the reference it hands out.
    g_listenerStatus = 0;
    s.refs = 2;
    ASSERT_EQ(GenSingle_GetSingleton(&out), 0);
    EXPECT_EQ(out, s.obj());
    EXPECT_EQ(s.refs, 2);
}

TEST_F(Frame, AFreshSingletonFormReleasesItsReferenceOnEveryExit) {
    Object f(2, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {GenFresh_SlotCount, GenFresh_VERSION}},
             VQS_OBJ_COUNTED);
    f.put(0, VQS_ROOT_ADD_REF, add_ref);
    f.put(0, VQS_ROOT_RELEASE_REF, release_ref);
    f.put(0, VQS_ROOT_PRE_FUNCTION, hook);
    f.put(1, GenFresh_Slot_Touch, touch);
    Registered reg990(f.obj());
    int16_t count = 0;
    VQSObject keep = nullptr;
    ASSERT_EQ(GenFresh_GetSingleton(&keep), 0); // fills the cache with the caller's reference
    for (int16_t veto : {0, 3}) {
        g_hook = veto;
        int refs = f.refs;
        EXPECT_EQ(GenFresh_Touch(&count), veto ? -1 : 0);
        EXPECT_EQ(f.refs, refs);
    }
}

// ---- the refusal ----

TEST_F(Frame, TheRefusalRecordsItsMessageAndFailsWithoutEndingTheProcess) {
    Object api(2, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {GenApi_SlotCount, GenApi_VERSION}});
    ASSERT_EQ(GenApi_SetObjectProcW(api.obj(), VQSProc(VQS_GenApi_OldGetProc), GenApi_ID_GenApiGetProc), 0);
    intptr_t proc = 1;
    EXPECT_EQ(GenApiGetProc(api.obj(), 3, &proc), -1);
    EXPECT_EQ(proc, 0);
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(g_records[0], (Record{8, 0, 848, 849, ""}));
    EXPECT_EQ(g_records[1], (Record{32, -1, 900411, 118, ""}));
}

// ---- particular outputs of shipped interfaces ----

// An object of a level-1 interface with room for every slot of the shipped tables.
struct LevelOneObject : FakeObject<2, 40> {
    LevelOneObject(int32_t slots, uint32_t version)
        : FakeObject(2, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {slots, version}}) {
        fill(0, VQS_ROOT_PRE_FUNCTION, hook);
    }
    VQSObject obj() { return get(); }
};

int16_t changeSeed(VQSObject, int32_t *seed) {
    g_seen.via += "A";
    g_seen.number = *seed;
    *seed = 41;
    return 0;
}

// The change seed starts at 0; only a registry without the method answers -1.
TEST_F(Frame, ChangeSeedStartsAtZeroAndIsMinusOneOnlyWhenTheRegistryLacksIt) {
    struct Case {
        const char *name;
        uint32_t version;
        bool empty;
        bool byProc;
        int16_t hookResult;
        int32_t seed;
        int16_t result;
        std::vector<Record> records;
        bool called;
    };
    const Case cases[] = {
        {"the method sees the preset 0", 0x01020300u, false, false, 0, 41, 0, {}, true},
        {"too old a table", 0x01000300u, false, false, 0, -1, 0, {}, false},
        {"an empty slot", 0x01020300u, true, false, 0, -1, 0, {}, false},
        {"by-proc on too old a table", 0x01000300u, false, true, 0, -1, 0, {}, false},
        {"by-proc ignores the empty slot", 0x01020300u, true, true, 0, 41, 0, {}, true},
        {"a veto leaves the preset", 0x01020300u, false, false, 5, 0, -1,
         {{32, 5, 100698, 118, ""}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LevelOneObject vqx(VQX_SlotCount, c.version);
        if (!c.empty)
            vqx.tables[1].slots[VQX_Slot_VQXGetRegisteredInterfaceInstanceChangeSeed] = VQSProc(changeSeed);
        g_records.clear();
        g_seen = {};
        g_seen.number = 99;
        g_hook = c.hookResult;
        int32_t seed = 7;
        int16_t r = c.byProc ? VQXGetRegisteredInterfaceInstanceChangeSeedByProc(vqx.obj(), VQSProc(changeSeed),
                                                                                 -1, -1, &seed)
                             : VQXGetRegisteredInterfaceInstanceChangeSeed(vqx.obj(), &seed);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(seed, c.seed);
        EXPECT_EQ(g_records, c.records);
        EXPECT_EQ(g_seen.via == "A", c.called);
        if (c.called) {
            EXPECT_EQ(g_seen.number, 0);
        }
    }
}

int32_t charA(VQSObject, char *c) {
    g_seen.via += "A";
    *c = 'x';
    return 0;
}
int32_t charW(VQSObject, TBWChar *c) {
    g_seen.via += "W";
    *c = u'y';
    return 0;
}

// The by-procedure form's out character has room for a wide character whatever the
// caller's kind: a narrow caller finds its character in the first byte, 0 in the second.
// The plain narrow form owns one byte only.
TEST_F(Frame, CharacterByProcClearsTheWholeWideRoom) {
    struct Case {
        const char *name;
        bool byProc;
        int32_t caller, proc;
        const char *via;
        unsigned char first, second;
    };
    const Case cases[] = {
        {"narrow caller, narrow procedure", true, -1, -1, "A", 'x', 0},
        {"narrow caller, wide procedure", true, -1, 0, "W", 'y', 0},
        {"caller kind outside", true, 1, -1, "", 0, 0},     // refused: 107
        {"procedure kind outside", true, -1, 2, "", 0, 0},
        {"plain narrow form", false, -1, -1, "A", 'x', 0x55},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LevelOneObject p(MarshalParameter_SlotCount, MarshalParameter_VERSION);
        p.tables[1].slots[MarshalParameter_Slot_GetCharValue] = VQSProc(charA);
        g_records.clear();
        g_seen = {};
        unsigned char room[2] = {0x55, 0x55};
        char *out = reinterpret_cast<char *>(room);
        int32_t r = c.byProc ? MarshalParameter_GetCharValueByProc(p.obj(), c.proc == 0 ? VQSProc(charW) : VQSProc(charA),
                                                                   c.caller, c.proc, out)
                             : MarshalParameter_GetCharValue(p.obj(), out);
        bool refused = !*c.via;
        EXPECT_EQ(r, refused ? -1 : 0);
        EXPECT_EQ(g_seen.via, c.via);
        EXPECT_EQ(room[0], c.first);
        EXPECT_EQ(room[1], c.second);
        EXPECT_EQ(g_records.size(), refused ? 1u : 0u);
        if (refused) {
            EXPECT_EQ(g_records.at(0).message, 107);
        }
    }
}

// ---- the object model's family (profile om) ----

int32_t splitA(VQSObject, const char *text, char ***parts, int32_t *n) {
    g_seen.via += "A";
    std::string s(text);
    auto **list = reinterpret_cast<char **>(cp_mallocA(2 * sizeof(char *)));
    list[0] = dupA(s.substr(0, 1));
    list[1] = dupA(s.substr(1));
    *parts = list;
    *n = 2;
    return g_status;
}
int32_t itemsOf(VQSObject o, VQSObject **items, int32_t *count) {
    g_seen.via += "A";
    auto *list = reinterpret_cast<VQSObject *>(cp_mallocA(static_cast<int32_t>(sizeof(VQSObject))));
    list[0] = o;
    *items = list;
    *count = 1;
    return g_status;
}
// Records which optional outs it was given ("b" before, "a" after) and fills those.
int32_t setupA(VQSObject, const char *mime, char **before, char **after, char **result) {
    g_seen.via += std::string("A") + (before ? "b" : "") + (after ? "a" : "");
    g_seen.text = mime ? mime : "<null>";
    if (before) *before = dupA("before");
    if (after) *after = dupA("äfter");
    *result = dupA("result");
    return g_status;
}
int32_t flagOf(VQSObject, int32_t *flag) {
    g_seen.via += "A";
    *flag = 0;
    return 0;
}
int32_t nameA(VQSObject, char **name) {
    g_seen.via += "A";
    *name = dupA("näme");
    return 0;
}
int32_t nameW(VQSObject, TBWChar **name) {
    g_seen.via += "W";
    *name = dupW(u"näme");
    return 0;
}

// Root, GenOm (level 1) and, with `levels` 3, GenOmNode (level 2) with `nodeSlots` slots.
struct OmObject : Object {
    explicit OmObject(uint16_t flags = 0, int levels = 3, int32_t nodeSlots = GenOmNode_SlotCount)
        : Object(levels, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {GenOm_SlotCount, GenOm_VERSION},
                          {nodeSlots, GenOmNode_VERSION}}, flags) {
        put(0, VQS_ROOT_PRE_FUNCTION, hook);
        put(1, GenOm_Slot_Echo, flags & VQS_OBJ_ALL_WIDE ? VQSProc(echoW) : VQSProc(echoA));
        put(1, GenOm_Slot_Split, flags & VQS_OBJ_ALL_WIDE ? VQSProc(splitW) : VQSProc(splitA));
        put(1, GenOm_Slot_Items, itemsOf);
        put(1, GenOm_Slot_Setup, setupA);
        put(1, GenOm_Slot_Flag, flagOf);
        if (nodeSlots > 0) put(2, GenOmNode_Slot_Name, flags & VQS_OBJ_ALL_WIDE ? VQSProc(nameW) : VQSProc(nameA));
    }
};

// An id of a base interface goes to the base's installer of the installer's own kind: a
// narrow procedure installed through the derived narrow installer is marked narrow and
// still gets narrow text (through the base's wide installer it would be marked wide and
// handed UTF-16).
TEST_F(Frame, OmInstallersChainToTheBaseInstallerOfTheirOwnKind) {
    struct Case {
        const char *name;
        bool wideInstaller;
        uint16_t flags;
        bool markedWideBefore; // the base slot carried a wide mark
        VQSProc proc;
        KindCell mark;         // the base slot's mark afterwards; 1: none recorded
        const char *via;       // what GenOm_Echo (narrow) reaches
    };
    const Case cases[] = {
        {"narrow, per-slot object, slot was wide", false, VQS_OBJ_PER_SLOT_KINDS, true, VQSProc(echoA), -1, "A"},
        {"narrow, object of narrow slots", false, 0, false, VQSProc(echoA), 1, "A"},
        {"wide, object of narrow slots", true, 0, false, VQSProc(echoW), 0, "W"},
        {"wide, per-slot object", true, VQS_OBJ_PER_SLOT_KINDS, false, VQSProc(echoW), 0, "W"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OmObject o(c.flags);
        if (c.markedWideBefore) {
            o.kinds[1] = new_kinds(GenOm_SlotCount);
            o.kinds[1][GenOm_Slot_Echo] = 0;
        }
        o.put(1, GenOm_Slot_Echo, nullptr);
        int32_t r = c.wideInstaller ? GenOmNode_SetObjectProcW(o.obj(), c.proc, GenOm_ID_Echo)
                                    : GenOmNode_SetObjectProc(o.obj(), c.proc, GenOm_ID_Echo);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(o.tables[1].slots[GenOm_Slot_Echo], c.proc);
        if (c.mark == 1) {
            EXPECT_EQ(o.kinds[1], nullptr);
        } else {
            EXPECT_EQ(tb::frame::slot_kind_mark(o.obj(), 1, GenOm_Slot_Echo), c.mark);
        }
        char *copy = nullptr;
        g_seen = {};
        ASSERT_EQ(GenOm_Echo(o.obj(), "Grüße", &copy), 0);
        EXPECT_EQ(g_seen.via, c.via);
        EXPECT_EQ(g_seen.text, "Grüße");
        EXPECT_STREQ(copy, "Grüße!");
        cp_freeA(copy);
        EXPECT_TRUE(g_records.empty());
    }
    // Down the chain: the root's clone slot; an id that no level knows changes nothing.
    OmObject o;
    EXPECT_EQ(GenOmNode_SetObjectProc(o.obj(), VQSProc(echoA), tb::frame::kCloneId), 0);
    EXPECT_EQ(o.tables[0].slots[VQS_ROOT_CLONE], VQSProc(echoA));
    Table before[3];
    std::memcpy(before, o.tables, sizeof before);
    EXPECT_EQ(GenOmNode_SetObjectProcW(o.obj(), VQSProc(echoA), 900512), 0); // a by-object id
    EXPECT_EQ(std::memcmp(before, o.tables, sizeof before), 0);
}

// An object whose method-table set lacks the interface's level is no object of the
// interface: 107 before its tables are read; a table without the method's slot: 749.
TEST_F(Frame, OmObjectsWithoutTheLevelOrTheSlotAreRefused) {
    struct Case {
        const char *name;
        int levels;
        int32_t nodeSlots;
        std::function<int32_t(VQSObject)> call;
        Record record;
    };
    char *name = nullptr;
    const Case cases[] = {
        {"narrow form, no level", 2, 1, [&](VQSObject o) { return GenOmNode_Name(o, &name); }, {8, 0, 900611, 107, ""}},
        {"wide form, no level", 2, 1,
         [&](VQSObject o) { TBWChar *w = nullptr; return GenOmNode_NameW(o, &w); }, {8, 0, 900611, 107, ""}},
        {"by-proc, no level", 2, 1,
         [&](VQSObject o) { return GenOmNode_NameByProc(o, VQSProc(nameA), -1, -1, &name); }, {8, 0, 900611, 107, ""}},
        {"narrow installer, no level", 2, 1,
         [](VQSObject o) { return GenOmNode_SetObjectProc(o, VQSProc(nameA), GenOmNode_ID_Name); }, {8, 0, 900602, 107, ""}},
        {"wide installer, no level", 2, 1,
         [](VQSObject o) { return GenOmNode_SetObjectProcW(o, VQSProc(nameW), GenOmNode_ID_Name); }, {8, 0, 900603, 107, ""}},
        {"narrow form, no slot", 3, 0, [&](VQSObject o) { return GenOmNode_Name(o, &name); }, {8, 0, 900611, 749, ""}},
        {"installer, no slot", 3, 0,
         [](VQSObject o) { return GenOmNode_SetObjectProc(o, VQSProc(nameA), GenOmNode_ID_Name); }, {8, 0, 900602, 749, ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OmObject o(0, c.levels, c.nodeSlots);
        g_records.clear();
        g_seen = {};
        name = const_cast<char *>(kSentinel);
        Table before[3];
        std::memcpy(before, o.tables, sizeof before);
        EXPECT_EQ(c.call(o.obj()), -1);
        EXPECT_EQ(g_records, (std::vector<Record>{c.record}));
        EXPECT_EQ(g_seen.via, "");
        EXPECT_EQ(std::memcmp(before, o.tables, sizeof before), 0); // nothing stored
    }
    // The base level of the same object still serves its own methods.
    OmObject o(0, 2, 1);
    int32_t flag = 5;
    EXPECT_EQ(GenOm_Flag(o.obj(), &flag), 0);
    EXPECT_EQ(flag, 0);
}

// A text list out: its count address is required (107 before anything else); a list
// that fails to convert back leaves null and 0, never null with the implementation's N.
TEST_F(Frame, OmTextListResultsNeedTheirCountAndFailToNullAndZero) {
    struct Case {
        const char *name;
        uint16_t flags;
        std::function<int32_t(VQSObject, void *, int32_t *)> call;
    };
    const Case cases[] = {
        {"narrow over wide", VQS_OBJ_ALL_WIDE,
         [](VQSObject o, void *p, int32_t *n) { return GenOm_Split(o, "ab", static_cast<char ***>(p), n); }},
        {"wide over narrow", 0,
         [](VQSObject o, void *p, int32_t *n) { return GenOm_SplitW(o, u"ab", static_cast<TBWChar ***>(p), n); }},
        {"by-proc narrow over wide", 0,
         [](VQSObject o, void *p, int32_t *n) {
             return GenOm_SplitByProc(o, VQSProc(splitW), -1, 0, "ab", static_cast<char ***>(p), n);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OmObject o(c.flags);
        void *parts = const_cast<char *>(kSentinel);
        // No count address.
        g_records.clear();
        g_seen = {};
        EXPECT_EQ(c.call(o.obj(), &parts, nullptr), -1);
        EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 900514, 107, ""}}));
        EXPECT_EQ(parts, kSentinel);
        EXPECT_EQ(g_seen.via, "");
        // The list converts: two entries.
        int32_t n = -3;
        g_records.clear();
        ASSERT_EQ(c.call(o.obj(), &parts, &n), 0);
        ASSERT_EQ(n, 2);
        auto **list = static_cast<void **>(parts);
        EXPECT_NE(list[0], nullptr);
        EXPECT_NE(list[1], nullptr);
        cp_freeA(list[0]);
        cp_freeA(list[1]);
        cp_freeA(list);
        // The second entry of the returned list fails to convert (the in text and the
        // first entry convert): null and 0, every list freed (the sanitizers watch).
        tb::frame::set_conversion_fault(2);
        n = -3;
        parts = const_cast<char *>(kSentinel);
        g_records.clear();
        EXPECT_EQ(c.call(o.obj(), &parts, &n), -1);
        tb::frame::set_conversion_fault(-1);
        EXPECT_EQ(parts, nullptr);
        EXPECT_EQ(n, 0);
        ASSERT_EQ(g_records.size(), 2u);
        EXPECT_EQ(g_records[1], (Record{32, -1, 900514, 118, ""}));
    }
    // The singleton's plain form refuses before it looks the singleton up.
    char **names = nullptr;
    int lookups = g_lookups;
    g_records.clear();
    EXPECT_EQ(GenOmSingle_Names(&names, nullptr), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 900714, 107, ""}}));
    EXPECT_EQ(g_lookups, lookups);
    EXPECT_EQ(GenOmSingle_NamesByObject(nullptr, &names, nullptr), -1);
}

TEST_F(Frame, OmOptionalTextOutsReachTheImplementationOnlyWhenAskedFor) {
    struct Case {
        const char *name;
        bool wide, askBefore, askAfter;
        const char *via;
    };
    const Case cases[] = {
        {"narrow, neither", false, false, false, "A"},
        {"narrow, both", false, true, true, "Aba"},
        {"wide over narrow, after only", true, false, true, "Aa"},
        {"wide over narrow, before only", true, true, false, "Ab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OmObject o;
        g_seen = {};
        if (c.wide) {
            TBWChar *before = nullptr, *after = nullptr, *result = nullptr;
            ASSERT_EQ(GenOm_SetupW(o.obj(), nullptr, c.askBefore ? &before : nullptr,
                                   c.askAfter ? &after : nullptr, &result), 0);
            EXPECT_EQ(g_seen.text, "<null>"); // a null text stays null across kinds
            EXPECT_EQ(utf8(before), c.askBefore ? "before" : "");
            EXPECT_EQ(utf8(after), c.askAfter ? "äfter" : "");
            EXPECT_EQ(utf8(result), "result");
            cp_freeW(before);
            cp_freeW(after);
            cp_freeW(result);
        } else {
            char *before = nullptr, *after = nullptr, *result = nullptr;
            ASSERT_EQ(GenOm_Setup(o.obj(), "text/xml", c.askBefore ? &before : nullptr,
                                  c.askAfter ? &after : nullptr, &result), 0);
            EXPECT_EQ(g_seen.text, "text/xml");
            EXPECT_STREQ(result, "result");
            cp_freeA(before);
            cp_freeA(after);
            cp_freeA(result);
        }
        EXPECT_EQ(g_seen.via, c.via);
    }
}

// The frame's rules under the om profile, one row each: presets, veto, kinds, arrays.
TEST_F(Frame, OmFrameCases) {
    struct Case {
        const char *name;
        std::function<int32_t(OmObject &, int32_t &flag, VQSObject *&items, int32_t &count)> call;
        int32_t result;
        int32_t flag;           // the boolean out afterwards
        bool called;
        std::vector<Record> records;
    };
    const Case cases[] = {
        {"boolean out", [](OmObject &o, int32_t &f, VQSObject *&, int32_t &) { return GenOm_Flag(o.obj(), &f); },
         0, 0, true, {}},
        {"veto leaves the boolean false",
         [](OmObject &o, int32_t &f, VQSObject *&, int32_t &) { g_hook = -2; return GenOm_Flag(o.obj(), &f); },
         -1, -1, false, {{32, -2, 900523, 118, ""}}},
        {"empty slot", [](OmObject &o, int32_t &f, VQSObject *&, int32_t &) {
             o.put(1, GenOm_Slot_Flag, nullptr);
             return GenOm_Flag(o.obj(), &f);
         }, -1, -1, false, {{8, 0, 900523, 749, ""}}},
        {"old table", [](OmObject &o, int32_t &f, VQSObject *&, int32_t &) {
             o.tables[1].version = 0x01000200u;
             return GenOm_FlagByProc(o.obj(), VQSProc(flagOf), -1, -1, &f);
         }, -1, -1, false, {{8, 0, 900523, 749, ""}}},
        {"by-proc, caller kind outside", [](OmObject &o, int32_t &f, VQSObject *&, int32_t &) {
             return GenOm_FlagByProc(o.obj(), VQSProc(flagOf), 1, -1, &f);
         }, -1, -1, false, {{8, 0, 900523, 107, ""}}},
        {"by-proc without text ignores the procedure kind", [](OmObject &o, int32_t &f, VQSObject *&, int32_t &) {
             return GenOm_FlagByProc(o.obj(), VQSProc(flagOf), 0, 5, &f);
         }, 0, 0, true, {}},
        {"by-proc with text, procedure kind outside", [](OmObject &o, int32_t &, VQSObject *&, int32_t &) {
             char *copy = nullptr;
             return GenOm_EchoByProc(o.obj(), VQSProc(echoA), -1, 5, "x", &copy);
         }, -1, 5, false, {{8, 0, 900511, 107, ""}}},
        {"object array passes unchanged", [](OmObject &o, int32_t &, VQSObject *&items, int32_t &n) {
             return GenOm_Items(o.obj(), &items, &n);
         }, 0, 5, true, {}},
        {"failed call leaves what the implementation stored", [](OmObject &o, int32_t &, VQSObject *&items, int32_t &n) {
             g_status = 9;
             return GenOm_Items(o.obj(), &items, &n);
         }, -1, 5, true, {{32, 9, 900517, 118, ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OmObject o;
        g_records.clear();
        g_seen = {};
        g_hook = 0;
        g_status = 0;
        int32_t flag = 5, count = -1;
        VQSObject *items = nullptr;
        EXPECT_EQ(c.call(o, flag, items, count), c.result);
        EXPECT_EQ(flag, c.flag);
        EXPECT_EQ(!g_seen.via.empty(), c.called);
        EXPECT_EQ(g_records, c.records);
        if (items) {
            EXPECT_EQ(count, 1);
            EXPECT_EQ(items[0], o.obj());
            cp_freeA(items);
        }
    }
}

// ---- singleton life under the om profile ----

int32_t versionOf(VQSObject, const char *, int32_t *version) {
    *version = 7;
    return 0;
}

std::atomic<int> g_slowLookups{0};
std::atomic<int> g_slowListeners{0};
const tb::frame::Services kSlowServices{
    kServices.error_seed,
    kServices.is_error,
    kServices.register_error,
    kServices.highest_class_version,
    // A registry that takes its time, so that first lookups overlap.
    [](const char16_t *, uint32_t, int16_t *status, VQSObject *out) -> int16_t {
        ++g_slowLookups;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        *status = g_registered ? 0 : 3;
        *out = g_registered;
        return 0;
    },
    [](VQSObject, tb::frame::DeleteListener, int16_t, int32_t) -> int16_t {
        ++g_slowListeners;
        return 0;
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

struct OmSingleObject : Object {
    OmSingleObject()
        : Object(2, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {GenOmSingle_SlotCount, GenOmSingle_VERSION}}) {
        put(1, GenOmSingle_Slot_Version, versionOf);
    }
};

class OmSingleton : public Frame {
protected:
    void TearDown() override {
        GenOmSingle_OnSingletonDestruction(nullptr);
        Frame::TearDown();
    }
};

// Two threads that ask for the singleton first together: one lookup, one listener.
TEST_F(OmSingleton, TheFirstLookupIsSerialised) {
    tb::frame::set_services(&kSlowServices);
    g_slowLookups = 0;
    g_slowListeners = 0;
    OmSingleObject s;
    Registered reg(s.obj());
    std::atomic<int> ok{0};
    auto use = [&](bool plain) {
        int32_t v = 0;
        VQSObject out = nullptr;
        if (plain ? GenOmSingle_Version("u", &v) == 0 && v == 7
                  : GenOmSingle_GetSingleton(&out) == 0 && out == s.obj())
            ++ok;
    };
    std::thread a(use, true), b(use, false), c(use, true);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(ok.load(), 3);
    EXPECT_EQ(g_slowLookups.load(), 1);
    EXPECT_EQ(g_slowListeners.load(), 1);
}

// The delete listener and shutdown empty every function's own pointer: the next call
// looks the (new) singleton up instead of reaching the dead one.
TEST_F(OmSingleton, DeletionAndShutdownEmptyEveryCell) {
    for (bool shutdown : {false, true}) {
        SCOPED_TRACE(shutdown ? "shutdown" : "deletion");
        auto first = std::make_unique<OmSingleObject>();
        g_registered = first->obj();
        int32_t v = 0;
        int lookups = g_lookups;
        ASSERT_EQ(GenOmSingle_Version("u", &v), 0);
        ASSERT_EQ(GenOmSingle_VersionW(u"u", &v), 0);
        ASSERT_EQ(GenOmSingle_VersionByProc(VQSProc(versionOf), -1, -1, "u", &v), 0);
        EXPECT_EQ(g_lookups, lookups + 1); // the later forms hit GetSingleton's cache
        ASSERT_EQ(GenOmSingle_Version("u", &v), 0);
        EXPECT_EQ(g_lookups, lookups + 1);

        if (shutdown) tb::frame::clear_singleton_caches();
        else GenOmSingle_OnSingletonDestruction(first->obj());
        first.reset();
        OmSingleObject second;
        second.put(1, GenOmSingle_Slot_Version, nullptr); // tells the two apart: 749
        Registered reg(second.obj());
        g_records.clear();
        EXPECT_EQ(GenOmSingle_Version("u", &v), -1);
        EXPECT_EQ(GenOmSingle_VersionW(u"u", &v), -1);
        EXPECT_EQ(g_lookups, lookups + 2);
        EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 900711, 749, ""}, {8, 0, 900711, 749, ""}}));
        GenOmSingle_OnSingletonDestruction(second.obj());
    }
}

// ---- the location table ----

TEST(Locations, IdsNameTheirFunctions) {
    using tb::gen::gentest::location_name;
    struct Case {
        int32_t id;
        const char *name;
    };
    const Case cases[] = {
        {900000, "GenBase_Marshal"},
        {900001, "VQS_GenBase_RegisterClass"},
        {900002, "GenBase_SetObjectProc"},
        {900003, "GenBase_SetObjectProcW"},
        {900010, "VQS_GenBase_GBPing"},
        {900011, "GenBase_GBPing"},
        {900141, "GenText_Reserve"},
        {900202, "GenSingle_GetSingleton"},
        {900203, "GenSingle_OnSingletonDestruction"},
        {900204, "GenSingle_SetObjectProc"},
        {900205, "GenSingle_SetObjectProcW"},
        {900212, "GenSingle_LookupByObject"},
        {900214, "GenSingle_Register"},
        {900215, nullptr},                 // a method that takes its object has no by-object form
        {900411, "GenApiGetProc"},
        {900410, "VQS_GenApi_GenApiGetProc"},
        {900012, nullptr},
    };
    frametest::expect_location_names(cases, location_name);
    for (size_t i = 1; i < tb::gen::gentest::kLocationCount; ++i)
        EXPECT_LT(tb::gen::gentest::kLocations[i - 1].id, tb::gen::gentest::kLocations[i].id);
}

// ---- procedure and kind published as one ----

TEST(ProcPair, ReadersNeverSeeAProcedureWithAnotherKind) {
    static tb::frame::ProcPair pair;
    pair.store(VQSProc(echoA), -1);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) pair.store(i % 2 ? VQSProc(echoW) : VQSProc(echoA), i % 2 ? 0 : -1);
        stop = true;
    });
    std::thread reader([&] {
        while (!stop) {
            auto v = pair.load();
            if ((v.proc == VQSProc(echoW)) != (v.kind == 0)) ++torn;
        }
    });
    writer.join();
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
