// The lint interfaces' and the form handler's C functions over hand-built objects: the
// singletons that take their object, the presets, the required error lists, lists that
// are null with a positive count, the installers' chains and the string conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FormHandler.h"
#include "Zidad.h"
#include "ZidadError.h"
#include "ZidadHandler.h"
#include "ZidadManager.h"
#include "ZidadRule.h"
#include "ZidadRunner.h"
#include "ZidadSet.h"
#include "ZidadTestHandler.h"
#include "fake_frame.h"
#include "capiruntime/frame/frame.h"
#include "tamberly/cp_string.h"

namespace {

using namespace frametest;

// Root, GenericInterface and the interface's own level, 16 slots each, version 1.0.0.
struct Object : FakeObject<3, 16> {
    explicit Object(uint16_t flags = 0, uint32_t version = 0x01000300u, int levels = 3)
        : FakeObject(levels, version, flags) {}
};

int g_calls = 0;
int32_t g_seenIn = -7;
int16_t anyProc() {
    ++g_calls;
    return 0;
}
int16_t checkForm(VQSObject, VQSObject, VQSObject, uint32_t, int32_t, int32_t *inout) {
    ++g_calls;
    g_seenIn = *inout;
    *inout = 9;
    return 0;
}
int16_t getNameW(VQSObject, TBWChar **name) {
    ++g_calls;
    *name = cp_mallocW(6);
    std::memcpy(*name, u"R\u00e9gle", 6 * sizeof(char16_t));
    return 0;
}
std::vector<std::u16string> g_names, g_values;
int32_t g_namesCount = -1;
bool g_namesNull = false;
int16_t locateW(VQSObject, VQSObject, const TBWChar *const *names, int32_t namesCount, const TBWChar *const *values,
                int32_t valuesCount, int16_t, uint32_t, VQSObject *form, int16_t *found) {
    ++g_calls;
    g_names.clear();
    g_values.clear();
    g_namesNull = names == nullptr;
    g_namesCount = namesCount;
    for (int32_t i = 0; names && i < namesCount; ++i) g_names.push_back(names[i]);
    for (int32_t i = 0; values && i < valuesCount; ++i) g_values.push_back(values[i]);
    *form = nullptr;
    *found = 0;
    return 0;
}

class LintFrame : public FrameTest {
protected:
    LintFrame() : FrameTest(kServicesOwnMarks) {}
    void SetUp() override {
        FrameTest::SetUp();
        g_calls = 0;
        g_seenIn = -7;
    }
    void TearDown() override {
        tb::frame::clear_singleton_caches();
        FrameTest::TearDown();
    }
};

// The two singletons' functions take the object like any other: a null object is 107
// at the method's id, and nobody looks the singleton up.
TEST_F(LintFrame, SingletonFunctionsTakeTheirObject) {
    VQSObject errors = nullptr;
    int32_t count = 0;
    struct Case {
        const char *name;
        int32_t location;
        std::function<int32_t()> call;
    } cases[] = {
        {"manager AddHandler", 106111, [] { return ZidadManager_AddHandler(nullptr, nullptr, 0, 0, "c", "s"); }},
        {"manager AddHandlerW", 106111, [] { return ZidadManager_AddHandlerW(nullptr, nullptr, 0, 0, u"c", u"s"); }},
        {"manager GetSetList", 106120, [] {
             VQSObject *list = nullptr;
             int32_t n = 0;
             return ZidadManager_GetSetList(nullptr, &list, &n);
         }},
        {"check form", 106011, [] {
             int32_t r = 0;
             return Zidad_CheckForm(nullptr, nullptr, nullptr, 0, 0, &r);
         }},
        {"error list of a null manager", 106129, [&] {
             VQSObject *list = &errors;
             return ZidadManager_AddErrorToList(nullptr, "d", nullptr, 0, 0, 0, &list, &count);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_records.clear();
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, c.location, 107, ""}}));
    }
    EXPECT_EQ(g_lookups, 0);
}

// Outs are preset before the hook and the version test, and keep their presets when the
// call fails: u32 and booleans 0xFFFFFFFF, s32 0, strings, objects and lists null (and 0).
TEST_F(LintFrame, PresetsStandWhenTheTableIsTooOld) {
    Object old(0, 0x00090300u), form;
    uint32_t u = 1;
    int32_t s = 1, n = 7, b = 1;
    char *text = reinterpret_cast<char *>(1);
    VQSObject obj = old.get();
    VQSObject *list = &obj;
    struct Case {
        const char *name;
        int32_t location;
        std::function<int32_t()> call;
        std::function<bool()> preset;
    } cases[] = {
        {"severity", 106426, [&] { return ZidadError_GetSeverity(old.get(), &u); }, [&] { return u == 0xFFFFFFFFu; }},
        {"run type", 106226, [&] { return ZidadRule_GetRunType(old.get(), &u); }, [&] { return u == 0xFFFFFFFFu; }},
        {"constraint type", 106220, [&] { return ZidadRule_GetConstraintType(old.get(), &u); },
         [&] { return u == 0xFFFFFFFFu; }},
        {"start offset", 106432, [&] { return ZidadError_GetStartOffset(old.get(), &s); }, [&] { return s == 0; }},
        {"suggested", 106185, [&] { return ZidadSet_TestIfSuggestedSet(old.get(), nullptr, &b); },
         [&] { return b == -1; }},
        {"name", 106164, [&] { return ZidadSet_GetName(old.get(), &text); }, [&] { return text == nullptr; }},
        {"node", 106420, [&] { return ZidadError_GetNode(old.get(), &obj); }, [&] { return obj == nullptr; }},
        {"runner errors", 106323, [&] { return ZidadRunner_Run(old.get(), form.get(), 0, nullptr, &list, &n); },
         [&] { return list == nullptr && n == 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_records.clear();
        u = 1, s = 1, b = 1, n = 7;
        obj = old.get();
        list = &obj;
        text = reinterpret_cast<char *>(1);
        EXPECT_EQ(c.call(), -1);
        EXPECT_TRUE(c.preset());
        EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, c.location, 749, ""}}));
    }
}

TEST_F(LintFrame, CheckFormHandsTheImplementationAZeroedInOutNumber) {
    Object o;
    o.tables[2].slots[0] = VQSProc(checkForm);
    int32_t r = 5;
    ASSERT_EQ(Zidad_CheckForm(o.get(), nullptr, nullptr, 0, 0, &r), 0);
    EXPECT_EQ(g_seenIn, 0);
    EXPECT_EQ(r, 9);
}

// The in-out error lists are required, with their counts; the lists and counts are left
// as the caller gave them. An in list that is null with a positive count is refused.
TEST_F(LintFrame, ListsRefusedBeforeAnythingElse) {
    Object o, node;
    for (VQSProc &p : o.tables[2].slots) p = VQSProc(anyProc);
    VQSObject one = o.get();
    VQSObject *errors = &one;
    int32_t count = 1;
    const char *names[] = {"a"};
    struct Case {
        const char *name;
        int32_t location;
        std::function<int32_t()> call;
        bool refused;
    } cases[] = {
        {"handler, no list", 106261, [&] { return ZidadHandler_Run(o.get(), nullptr, 0, nullptr, 0, nullptr, &count); },
         true},
        {"handler, no count", 106261, [&] { return ZidadHandler_Run(o.get(), nullptr, 0, nullptr, 0, &errors, nullptr); },
         true},
        {"rule, no list", 106238,
         [&] { return ZidadRule_RunHandlersByProc(o.get(), VQSProc(anyProc), -1, -1, nullptr, 0, nullptr, 0, nullptr, &count); },
         true},
        {"set, no list", 106188, [&] {
             int32_t passed = 0;
             return ZidadSet_RunRules(o.get(), nullptr, 0, nullptr, 0, 0, nullptr, &count, &passed);
         },
         true},
        {"manager, no list", 106129,
         [&] { return ZidadManager_AddErrorToListW(o.get(), u"d", nullptr, 0, 0, 0, nullptr, &count); }, true},
        {"runner, null sets with a count", 106311, [&] { return ZidadRunner_AddSetList(o.get(), nullptr, 2); }, true},
        {"runner, null sets without a count", 106311, [&] { return ZidadRunner_AddSetList(o.get(), nullptr, 0); },
         false},
        {"handler with its node and list", 106261,
         [&] { return ZidadHandler_Run(o.get(), node.get(), 0, nullptr, 0, &errors, &count); },
         false},
        {"form handler, null names with a count", 101531, [&] {
             VQSObject form;
             int16_t found;
             return ZFLLocateForm(o.get(), nullptr, nullptr, 1, names, 1, 0, 0, &form, &found);
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_records.clear();
        g_calls = 0;
        EXPECT_EQ(c.call(), c.refused ? -1 : 0);
        EXPECT_EQ(g_calls, c.refused ? 0 : 1);
        if (c.refused) {
            EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, c.location, 107, ""}}));
        }
        EXPECT_EQ(errors, &one);
        EXPECT_EQ(count, 1);
    }
}

// Every installer maps its own C ids to its slots; any other id goes to the base's wide
// installer from both kinds (GenericInterface, or the root for the test handler).
TEST_F(LintFrame, InstallersMapTheirIdsAndPassTheRestToTheWideBase) {
    using Installer = int16_t (*)(VQSObject, VQSProc, int32_t);
    struct Case {
        const char *name;
        Installer install;
        int32_t id;
        int level, slot; // -1: the root was asked, wide
    } cases[] = {
        {"set: RunRules", ZidadSet_SetObjectProc, 106188, 2, 9},
        {"set: the implementation id is foreign", ZidadSet_SetObjectProc, 106187, -1, -1},
        {"set: GenericInterface's slot 1, narrow installer", ZidadSet_SetObjectProc, 100114, 1, 1},
        {"manager: AddErrorToList", ZidadManager_SetObjectProcW, 106129, 2, 6},
        {"check form", Zidad_SetObjectProc, 106011, 2, 0},
        {"error: GetEndOffset", ZidadError_SetObjectProc, 106438, 2, 9},
        {"runner: Run", ZidadRunner_SetObjectProcW, 106323, 2, 4},
        {"form handler: ZFLLocateForm", FormHandler_SetObjectProcW, 101531, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Object o(VQS_OBJ_PER_SLOT_KINDS);
        g_records.clear();
        g_rootCalls.clear();
        EXPECT_EQ(c.install(o.get(), VQSProc(anyProc), c.id), 0);
        EXPECT_TRUE(g_records.empty());
        if (c.level < 0) {
            EXPECT_EQ(g_rootCalls, (std::vector<RootCall>{{c.id, 1}}));
            continue;
        }
        EXPECT_TRUE(g_rootCalls.empty());
        EXPECT_EQ(o.tables[c.level].slots[c.slot], VQSProc(anyProc));
    }
    // The test handler's base is the root: its ids go there wide, from both installers.
    Object handler(0, 0x01000300u, 2);
    g_rootCalls.clear();
    EXPECT_EQ(ZidadTestHandler_SetObjectProc(handler.get(), VQSProc(anyProc), 722), 0);
    EXPECT_EQ(ZidadTestHandler_SetObjectProcW(handler.get(), VQSProc(anyProc), 106361), 0);
    EXPECT_EQ(g_rootCalls, (std::vector<RootCall>{{722, 1}}));
    EXPECT_EQ(handler.tables[1].slots[0], VQSProc(anyProc));
}

TEST_F(LintFrame, ReturnedStringsComeBackInTheCallersKind) {
    Object o(VQS_OBJ_ALL_WIDE);
    o.tables[2].slots[1] = VQSProc(getNameW);
    char *name = nullptr;
    ASSERT_EQ(ZidadSet_GetName(o.get(), &name), 0);
    EXPECT_STREQ(name, "R\xc3\xa9gle");
    cp_freeA(name); // the caller's own copy
}

// The form handler converts both arrays whole; the outputs are preset (null and -1).
TEST_F(LintFrame, FormHandlerConvertsBothArrays) {
    Object o(VQS_OBJ_ALL_WIDE);
    o.tables[2].slots[0] = VQSProc(locateW);
    const char *names[] = {"page1", "f\xc3\xbc"};
    const char *values[] = {"x"};
    VQSObject form = o.get();
    int16_t found = 3;
    ASSERT_EQ(ZFLLocateForm(o.get(), nullptr, names, 2, values, 1, 0, 0, &form, &found), 0);
    EXPECT_EQ(g_names, (std::vector<std::u16string>{u"page1", u"f\u00fc"}));
    EXPECT_EQ(g_values, (std::vector<std::u16string>{u"x"}));
    EXPECT_EQ(found, 0);
    // Without a procedure for the slot: 749, the outputs keep their presets.
    Object empty(VQS_OBJ_ALL_WIDE);
    form = o.get();
    found = 3;
    g_records.clear();
    EXPECT_EQ(ZFLLocateForm(empty.get(), nullptr, names, 2, values, 1, 0, 0, &form, &found), -1);
    EXPECT_EQ(form, nullptr);
    EXPECT_EQ(found, -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101531, 749, ""}}));
}

// The manager is found through the registry once, kept, and looked up again after the
// delete listener has emptied the cache.
TEST_F(LintFrame, ManagerSingletonLife) {
    VQSObject found = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(ZidadManager_GetSingleton(&found), -1);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 106102, 550, "com.vexo.zidad.ZidadManager"}}));
    Object manager;
    g_registered = manager.get();
    g_foundStatus = 0;
    ASSERT_EQ(ZidadManager_GetSingleton(&found), 0);
    VQSObject again = nullptr;
    ASSERT_EQ(ZidadManager_GetSingleton(&again), 0);
    EXPECT_EQ(found, manager.get());
    EXPECT_EQ(again, manager.get());
    EXPECT_EQ(g_listeners, 1);
    const int lookups = g_lookups;
    ASSERT_NE(g_listener, nullptr);
    g_listener(manager.get());
    ASSERT_EQ(ZidadManager_GetSingleton(&again), 0);
    EXPECT_EQ(g_lookups, lookups + 1);
    g_registered = nullptr;
}

} // namespace
