// The form nodes' profile, driven through the synthetic interface GenForm: 16- and
// 32-bit statuses over 32-bit implementation statuses, booleans as wide as their status,
// optional methods, both shapes of text list outs, an in list and an out text that a
// caller leaves null, value methods judged by the error seed, and the installers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GenForm.h"
#include "GenForm_impl.h"
#include "capiruntime/frame/frame.h"
#include "capiruntime/frame/seam.h"

#include "../tests/fake_frame.h"

namespace {

using frametest::FakeObject;
using frametest::g_records;
using frametest::Record;

constexpr int32_t kB = 901500;
constexpr int32_t id_of(int slot) { return kB + 11 + 3 * slot; }

// Kinds go to the tables' own holders and installers reach the frame's own root.
const tb::frame::Services kServices = [] {
    tb::frame::Services s = frametest::kServices;
    s.set_function_kind = nullptr;
    s.root_set_object_proc = nullptr;
    return s;
}();

class FormFrame : public frametest::FrameTest {
protected:
    FormFrame() : FrameTest(kServices) {}
};

// What the implementations saw, and what they answer.
struct Seen {
    std::string via;
    std::string text;
    bool nullOut = false;
    int hookId = 0;
};
Seen g_seen;
int32_t g_status = 0;
int16_t g_hook = 0;

int16_t hook(VQSObject, int32_t id) {
    g_seen.hookId = id;
    return g_hook;
}

TBWChar *dupW(const std::u16string &s) {
    TBWChar *p = cp_mallocW(static_cast<int32_t>(s.size() + 1));
    std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(char16_t));
    return p;
}
template <class C> C **list_of(std::initializer_list<const C *> items) {
    auto **l = reinterpret_cast<C **>(cp_mallocA(static_cast<int32_t>(sizeof(C *) * items.size())));
    int i = 0;
    for (const C *s : items) {
        if constexpr (std::is_same_v<C, char>) l[i++] = dupA(s);
        else l[i++] = dupW(s);
    }
    return l;
}

int32_t setA(VQSObject, const char *text) {
    g_seen.via += "A";
    g_seen.text = text ? text : "<null>";
    return g_status;
}
int32_t setW(VQSObject, const TBWChar *text) {
    g_seen.via += "W";
    g_seen.text = text ? std::string(text, text + std::char_traits<char16_t>::length(text)) : "<null>";
    return g_status;
}
int32_t checkW(VQSObject, const TBWChar *, int16_t *valid) {
    g_seen.via += "W";
    if (valid) *valid = 0;
    return g_status;
}
int32_t sign(VQSObject, VQSObject certificate, uint32_t *status, VQSObject *signature) {
    g_seen.via += "A";
    if (status) *status = 7;
    if (signature) *signature = certificate;
    return g_status;
}
// Shape 1: the list is the result; the count is written through the caller's address.
int32_t namesW(VQSObject, TBWChar ***names, int32_t *count) {
    g_seen.via += "W";
    g_seen.nullOut = names == nullptr;
    *count = 2;
    if (names) *names = list_of<char16_t>({u"a", u"b"});
    return g_status;
}
// Shape 2: two lists by reference, each handed on as null where the caller asks none.
int32_t pairsW(VQSObject, TBWChar ***uris, int32_t *urisCount, TBWChar ***prefixes, int32_t *prefixesCount) {
    g_seen.via += "W";
    g_seen.nullOut = uris == nullptr || prefixes == nullptr;
    if (urisCount) *urisCount = 1;
    if (prefixesCount) *prefixesCount = 1;
    if (uris) *uris = list_of<char16_t>({u"urn:x"});
    if (prefixes) *prefixes = list_of<char16_t>({u"x"});
    return g_status;
}
int32_t nameW(VQSObject, uint32_t, TBWChar **name) {
    g_seen.via += "W";
    g_seen.nullOut = name == nullptr;
    if (name) *name = dupW(u"engine");
    return g_status;
}
int32_t markW(VQSObject, uint32_t, const TBWChar *const *names, int32_t n) {
    g_seen.via += "W";
    g_seen.text.clear();
    for (int32_t i = 0; i < n; ++i) g_seen.text += names[i] ? static_cast<char>(names[i][0]) : '~';
    return g_status;
}
// A value method that registers an error of its own when g_status is set.
int16_t ready(VQSObject) {
    g_seen.via += "A";
    if (g_status) kServices.register_error("impl", 1, 8, 0, 1, 107, nullptr);
    return 0;
}

// Root and GenForm (level 1): the text methods are wide, Set16/Set32 narrow.
struct Node : FakeObject<2, 16> {
    explicit Node(uint32_t version = GenForm_VERSION, uint32_t rootVersion = VQS_ROOT_VERSION)
        : FakeObject(2, {{VQS_ROOT_SLOT_COUNT, rootVersion}, {GenForm_SlotCount, version}},
                     VQS_OBJ_PER_SLOT_KINDS) {
        kinds[1] = reinterpret_cast<tb::frame::KindCell *>(
            cp_mallocA(GenForm_SlotCount * static_cast<int32_t>(sizeof(tb::frame::KindCell))));
        for (int i = 0; i < GenForm_SlotCount; ++i) kinds[1][i] = 0;
        kinds[1][GenForm_Slot_Set16] = -1;
        kinds[1][GenForm_Slot_Set32] = -1;
        fill(0, VQS_ROOT_PRE_FUNCTION, hook);
        fill(1, GenForm_Slot_Set16, setA);
        fill(1, GenForm_Slot_Set32, setA);
        fill(1, GenForm_Slot_Check, checkW);
        fill(1, GenForm_Slot_Sign, sign);
        fill(1, GenForm_Slot_Names, namesW);
        fill(1, GenForm_Slot_Pairs, pairsW);
        fill(1, GenForm_Slot_Name, nameW);
        fill(1, GenForm_Slot_Mark, markW);
        fill(1, GenForm_Slot_Ready, ready);
    }
    Table &own() { return tables[1]; }
};

void fresh() {
    g_seen = {};
    g_status = 0;
    g_hook = 0;
    g_records.clear();
}

// ---- statuses: the width of the method decides how the implementation's 32 bits count ----

TEST_F(FormFrame, SixteenBitStatusesJudgeTheLowBitsThirtyTwoBitOnesAll) {
    struct Case {
        const char *name;
        bool wide16;  // the 16-bit method (else the 32-bit one)
        int32_t impl;
        int32_t result;
        std::vector<Record> records;
    } cases[] = {
        {"16: 0x10000 succeeds", true, 0x10000, 0, {}},
        {"16: 0x1FFFF fails with its low bits as cause", true, 0x1FFFF, -1, {{32, -1, id_of(0), 118, ""}}},
        {"16: 0x8000 is negative", true, 0x8000, -1, {{32, -32768, id_of(0), 118, ""}}},
        {"32: 0x10000 fails whole", false, 0x10000, -1, {{32, 0x10000, id_of(1), 118, ""}}},
        {"32: 0 succeeds", false, 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        Node n;
        g_status = c.impl;
        int32_t r = c.wide16 ? GFSet16(n.get(), "x") : GFSet32(n.get(), "x");
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(g_records, c.records);
    }
    // The 16-bit function's own result is a 16-bit value.
    static_assert(std::is_same_v<decltype(GFSet16(nullptr, nullptr)), int16_t>);
    static_assert(std::is_same_v<decltype(GFSet32(nullptr, nullptr)), int32_t>);
    static_assert(std::is_same_v<GenForm_Set16_SlotA, int32_t (*)(VQSObject, const char *)>);
}

// ---- the steps before the call: object, presets, veto, table ----

TEST_F(FormFrame, StepsBeforeTheCallKeepThePresets) {
    struct Case {
        const char *name;
        bool nullObject;
        int16_t hookAnswer;
        uint32_t version;
        bool emptySlot;
        int16_t valid;  // what the caller's boolean holds afterwards
        int16_t result;
        std::vector<Record> records;
    } cases[] = {
        {"null object: nothing touched", true, 0, GenForm_VERSION, false, 5, -1, {{8, 0, id_of(2), 107, ""}}},
        {"veto: preset false stays", false, 3, GenForm_VERSION, false, -1, -1, {{32, 3, id_of(2), 118, ""}}},
        {"hook answering 0x10000 proceeds", false, static_cast<int16_t>(0x10000), GenForm_VERSION, false, 0, 0, {}},
        {"table older than the method", false, 0, 0x00090300, false, -1, -1, {{8, 0, id_of(2), 749, ""}}},
        {"empty slot", false, 0, GenForm_VERSION, true, -1, -1, {{8, 0, id_of(2), 749, ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        Node n(c.version);
        if (c.emptySlot) n.fill(1, GenForm_Slot_Check, nullptr);
        g_hook = c.hookAnswer;
        int16_t valid = 5;
        EXPECT_EQ(GFCheck(c.nullObject ? nullptr : n.get(), "v", &valid), c.result);
        EXPECT_EQ(valid, c.valid);
        EXPECT_EQ(g_records, c.records);
    }
}

TEST_F(FormFrame, ByProcedureFormsRefuseUnknownKindsAndNullProcedures) {
    struct Case {
        const char *name;
        bool proc;
        int32_t caller, procKind;
        int16_t result;
        const char *via;
        std::vector<Record> records;
    } cases[] = {
        {"narrow to wide converts", true, -1, 0, 0, "W", {}},
        {"wide to wide calls directly", true, 0, 0, 0, "W", {}},
        {"unknown caller kind", true, 5, 0, -1, "", {{8, 0, id_of(2), 107, ""}}},
        {"unknown procedure kind", true, -1, 2, -1, "", {{8, 0, id_of(2), 107, ""}}},
        {"null procedure", false, -1, 0, -1, "", {{8, 0, id_of(2), 107, ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        Node n;
        int16_t valid = 5;
        std::u16string w = u"v";
        const char *arg = c.caller == 0 ? reinterpret_cast<const char *>(w.c_str()) : "v";
        EXPECT_EQ(GFCheckByProc(n.get(), c.proc ? VQSProc(checkW) : nullptr, c.caller, c.procKind, arg, &valid),
                  c.result);
        EXPECT_EQ(g_seen.via, c.via);
        EXPECT_EQ(g_records, c.records);
    }
}

// A method without text reads only the caller's flag.
TEST_F(FormFrame, TextlessByProcedureFormsReadTheCallersFlagOnly) {
    struct Case {
        int32_t caller, procKind;
        int32_t result;
        const char *via;
    } cases[] = {{0, 5, 0, "A"}, {-1, 7, 0, "A"}, {1, 0, -1, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caller);
        fresh();
        Node n;
        uint32_t status = 0;
        EXPECT_EQ(GFSignByProc(n.get(), VQSProc(sign), c.caller, c.procKind, nullptr, &status, nullptr), c.result);
        EXPECT_EQ(g_seen.via, c.via);
    }
}

// ---- optional methods ----

TEST_F(FormFrame, OptionalMethodsAnswerAnOldTableWithTheirPresets) {
    int marker = 0;
    VQSObject cert = reinterpret_cast<VQSObject>(&marker);
    struct Case {
        const char *name;
        uint32_t version;
        bool emptySlot;
        bool byProc;
        int32_t result;
        uint32_t status;
        bool signature;
        const char *via;
    } cases[] = {
        {"old table", 0x01000300, false, false, 0, 0xFFFFFFFFu, false, ""},
        {"empty slot", GenForm_VERSION, true, false, 0, 0xFFFFFFFFu, false, ""},
        {"by procedure, old table", 0x01000300, false, true, 0, 0xFFFFFFFFu, false, ""},
        {"present", GenForm_VERSION, false, false, 0, 7u, true, "A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        Node n(c.version);
        if (c.emptySlot) n.fill(1, GenForm_Slot_Sign, nullptr);
        uint32_t status = 3;
        VQSObject signature = cert;
        int32_t r = c.byProc ? GFSignByProc(n.get(), VQSProc(sign), -1, -1, cert, &status, &signature)
                             : GFSign(n.get(), cert, &status, &signature);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(signature != nullptr, c.signature);
        EXPECT_EQ(g_seen.via, c.via);
        EXPECT_TRUE(g_records.empty());
    }
}

// ---- text lists and texts with null addresses ----

TEST_F(FormFrame, ResultListsNeedTheirCountAddress) {
    fresh();
    Node n;
    char **names = reinterpret_cast<char **>(&n);
    EXPECT_EQ(GFNames(n.get(), &names, nullptr), -1);
    EXPECT_EQ(g_seen.via, "");  // refused before the call: nothing to leak or read through
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, id_of(4), 107, ""}}));
    EXPECT_EQ(names, reinterpret_cast<char **>(&n));

    fresh();
    int32_t count = 9;
    EXPECT_EQ(GFNames(n.get(), &names, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(names[0], "a");
    EXPECT_STREQ(names[1], "b");
    cp_freelistA(&names, count);
}

TEST_F(FormFrame, ByReferenceListsHandNullOnAndRefuseAListWithoutItsCount) {
    struct Case {
        const char *name;
        bool uris, urisCount, prefixes, prefixesCount;
        int32_t result;
        bool called;
    } cases[] = {
        {"both lists", true, true, true, true, 0, true},
        {"counts only", false, true, false, true, 0, true},
        {"a list without its count", true, false, true, true, -1, false},
        {"neither list nor count of the second", true, true, false, false, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        Node n;
        char **uris = nullptr, **prefixes = nullptr;
        int32_t urisCount = 5, prefixesCount = 5;
        int32_t r = GFPairs(n.get(), c.uris ? &uris : nullptr, c.urisCount ? &urisCount : nullptr,
                            c.prefixes ? &prefixes : nullptr, c.prefixesCount ? &prefixesCount : nullptr);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(!g_seen.via.empty(), c.called);
        if (c.called) {
            EXPECT_EQ(g_seen.nullOut, !(c.uris && c.prefixes));
            if (c.uris) {
                EXPECT_STREQ(uris[0], "urn:x");
            }
            if (c.prefixes) {
                EXPECT_STREQ(prefixes[0], "x");
            }
        } else {
            EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, id_of(5), 107, ""}}));
        }
        cp_freelistA(&uris, urisCount);
        cp_freelistA(&prefixes, prefixesCount);
    }
}

// An out text the caller leaves null reaches a converting implementation as null, so the
// converting call succeeds where the direct one does.
TEST_F(FormFrame, NullOutTextReachesAConvertingImplementationAsNull) {
    fresh();
    Node n;
    EXPECT_EQ(GFName(n.get(), 0, nullptr), 0);
    EXPECT_TRUE(g_seen.nullOut);
    EXPECT_TRUE(g_records.empty());

    fresh();
    char *name = nullptr;
    EXPECT_EQ(GFName(n.get(), 0, &name), 0);
    EXPECT_STREQ(name, "engine");
    cp_freeA(name);
}

TEST_F(FormFrame, InListsGivenNullWithAPositiveCountAreRefused) {
    struct Case {
        const char *name;
        bool list;
        int32_t count;
        int16_t result;
        const char *seen;
    } cases[] = {
        {"null list, count 2", false, 2, -1, ""},
        {"null list, count 0", false, 0, 0, ""},
        {"two names", true, 2, 0, "pq"},
    };
    const char *names[] = {"p", "q"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        Node n;
        EXPECT_EQ(GFMark(n.get(), 0, c.list ? names : nullptr, c.count), c.result);
        EXPECT_EQ(g_seen.text, c.seen);
        if (c.result != 0) {
            EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, id_of(7), 107, ""}}));
        } else if (c.list) {
            EXPECT_EQ(g_seen.via, "W");
        }
    }
}

// ---- value methods: the error seed decides, and an error that the call leaves held fails ----

TEST_F(FormFrame, ValueMethodsFailWhenTheCallLeavesAnErrorHeld) {
    fresh();
    Node n;
    EXPECT_EQ(GFReady(n.get()), 0);
    EXPECT_TRUE(g_records.empty());

    fresh();
    g_status = 1;  // the implementation registers an error: the system holds it
    EXPECT_EQ(GFReady(n.get()), -1);
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(g_records[1], (Record{32, 0, id_of(8), 118, ""}));
}

// ---- installers: own ids to their slots, every other id to the base's wide installer ----

TEST_F(FormFrame, InstallersPlaceOwnIdsAndPassOthersOnWide) {
    struct Case {
        const char *name;
        bool wide;
        int32_t id;
        int slot;      // -1: no own slot
        int mark;      // the slot's kind afterwards (1: none recorded)
    } cases[] = {
        {"narrow, own id", false, id_of(GenForm_Slot_Name), GenForm_Slot_Name, -1},
        {"wide, own id", true, id_of(GenForm_Slot_Set16), GenForm_Slot_Set16, 0},
        {"implementation id is no method id", false, kB + 10, -1, 1},
        {"root id from the narrow installer", false, 722, -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        Node n;
        int16_t r = c.wide ? GenForm_SetObjectProcW(n.get(), VQSProc(setW), c.id)
                           : GenForm_SetObjectProc(n.get(), VQSProc(setA), c.id);
        EXPECT_EQ(r, 0);
        if (c.slot >= 0) {
            EXPECT_EQ(n.own().slots[c.slot], c.wide ? VQSProc(setW) : VQSProc(setA));
            EXPECT_EQ(n.mark(1, c.slot), c.mark);
        }
        if (c.id == 722) {
            EXPECT_EQ(n.tables[0].slots[VQS_ROOT_CLONE], VQSProc(setA));
            EXPECT_EQ(n.mark(0, VQS_ROOT_CLONE), 0);  // the base's installer marks it wide
        }
        EXPECT_TRUE(g_records.empty());
    }
    fresh();
    EXPECT_EQ(GenForm_SetObjectProc(nullptr, VQSProc(setA), id_of(0)), -1);
    Node n;
    EXPECT_EQ(GenForm_SetObjectProcW(n.get(), VQSProc(setA), 0), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, kB + 2, 107, ""}, {8, 0, kB + 3, 107, ""}}));
}

} // namespace
