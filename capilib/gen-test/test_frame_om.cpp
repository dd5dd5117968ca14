// The generated C functions of the object model's family (profile om) of the synthetic
// test interfaces, driven against small hand-built objects.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GenOmNode_impl.h"
#include "GenOmSingle_impl.h"
#include "GenOm_impl.h"
#include "capiruntime/frame/frame.h"
#include "capiruntime/frame/seam.h"
#include "frame_objects.h"

#include "../tests/fake_frame.h"

namespace {

using namespace gentestcases;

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
} // namespace
