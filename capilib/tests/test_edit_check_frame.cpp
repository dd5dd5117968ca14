// The C functions of the edit-check record, the edit-check manager and the form traverser
// over hand-built objects: the installers' id tables, the record's destroy on the caller's
// variable, the narrow input handed over unconverted, the strings kept on the object and
// the copies for the caller, the manager's singleton forms and its caches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FTCheckRec.h"
#include "FTCheckRec_impl.h"
#include "FTManager.h"
#include "FTManager_impl.h"
#include "FormTraverser.h"
#include "FormTraverser_impl.h"
#include "GenericInterface_impl.h"
#include "fake_frame.h"
#include "python_codecs.h"
#include "capiruntime/frame/frame.h"
#include "capiruntime/frame/kept.h"
#include "tamberly/cp_string.h"
#include "tamberly/edit_check_functions.h"

namespace {

using namespace frametest;

// Root, GenericInterface and the interface's own table (level 2), with room for the
// manager's 21 slots; a reference count kept in the root's slots.
struct Object : FakeObject<3, 21> {
    int refs = 1;
    Object(uint32_t version, uint16_t flags = 0, int32_t slots = 21)
        : FakeObject(3, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {5, 0x01010300u}, {slots, version}}, flags) {}
    ~Object() { tb::frame::release_kept_strings(get()); }
    // The header comes first: the object's address is the header's.
    static Object *self(VQSObject o) { return reinterpret_cast<Object *>(o); }
};
int16_t add_ref(VQSObject o) { return ++Object::self(o)->refs, 0; }
int16_t release_ref(VQSObject o) { return --Object::self(o)->refs, 0; }

int32_t anyProc() { return 0; }

using pycodecs::hex;

// What the implementations saw and give back.
struct Seen {
    std::string via;
    const void *input = nullptr;
};
Seen g_seen;
std::u16string g_text;     // the implementations' string
bool g_nullText = false;   // ... or null
// The implementation fails: it leaves an error (message 144) on the thread's error system,
// which the error system answers with 0 ("an error is held"), so the moved seed counts.
bool g_moveSeed = false;
int32_t g_status = 0;

void maybe_move_seed() {
    if (g_moveSeed) tb::frame::register_error("impl", 0, 8, 0, 1, 144);
}
// Each call hands out a new string of the implementation's heap (the Ex getters' copies).
char *newA() {
    if (g_nullText) return nullptr;
    std::string s(g_text.begin(), g_text.end()); // the tests' texts are ASCII for narrow
    char *p = cp_mallocA(static_cast<int32_t>(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}
TBWChar *newW() {
    if (g_nullText) return nullptr;
    TBWChar *p = cp_mallocW(static_cast<int32_t>(g_text.size() + 1));
    std::memcpy(p, g_text.c_str(), (g_text.size() + 1) * sizeof(char16_t));
    return p;
}
// Strings the implementation holds itself (the kept getters).
std::string g_heldA;
std::u16string g_heldW;
char *heldA(VQSObject) {
    g_seen.via += "A";
    maybe_move_seed();
    if (g_nullText) return nullptr;
    g_heldA.assign(g_text.begin(), g_text.end());
    return g_heldA.data();
}
TBWChar *heldW(VQSObject) {
    g_seen.via += "W";
    maybe_move_seed();
    if (g_nullText) return nullptr;
    g_heldW = g_text;
    return g_heldW.data();
}
char *copyA(VQSObject) {
    g_seen.via += "A";
    maybe_move_seed();
    return newA();
}
TBWChar *copyW(VQSObject) {
    g_seen.via += "W";
    maybe_move_seed();
    return newW();
}
int32_t destroy(VQSObject) {
    g_seen.via += "D";
    return g_status;
}
int32_t setInput(VQSObject, const char *input) {
    g_seen.via += "I";
    g_seen.input = input;
    return g_status;
}

class EditCheck : public FrameTest {
protected:
    EditCheck() : FrameTest(kServicesOwnMarks) {}
    void SetUp() override {
        FrameTest::SetUp();
        g_seen = {};
        g_text.clear();
        g_nullText = false;
        g_moveSeed = false;
        g_status = 0;
    }
    void TearDown() override {
        FTManager_OnSingletonDestruction(nullptr);
        FrameTest::TearDown();
    }
};

// ---- installers ----

// Each interface's own ids land in its level-2 slots; every other id goes down to
// GenericInterface's wide installer (level 1) and from there to the root.
TEST_F(EditCheck, InstallersPlaceEachIdByTheInterfacesTable) {
    using Installer = int16_t (*)(VQSObject, VQSProc, int32_t);
    struct Case {
        const char *name;
        Installer install;
        bool wide;
        int32_t id;
        int level, slot; // level -1: handed to the root
    };
    const Case cases[] = {
        {"record: destroy", FTCheckRec_SetObjectProc, false, 100961, 2, 0},
        {"record: Ex message, last of the first range", FTCheckRec_SetObjectProc, false, 101009, 2, 16},
        {"record: template copy, second range", FTCheckRec_SetObjectProc, false, 123903, 2, 17},
        {"record: template list, second range", FTCheckRec_SetObjectProcW, true, 123906, 2, 18},
        {"record: an implementation id is foreign", FTCheckRec_SetObjectProc, false, 100960, -1, -1},
        {"record: the id after the first range", FTCheckRec_SetObjectProc, false, 101012, -1, -1},
        {"record: GenericInterface's listener", FTCheckRec_SetObjectProc, false, 100114, 1, 1},
        {"manager: new record", FTManager_SetObjectProc, false, 100861, 2, 0},
        {"manager: time", FTManager_SetObjectProcW, true, 100864, 2, 1},
        {"manager: output string by node", FTManager_SetObjectProc, false, 100909, 2, 16},
        {"manager: year", FTManager_SetObjectProc, false, 100921, 2, 20},
        {"manager: a by-object id is foreign", FTManager_SetObjectProc, false, 100862, -1, -1},
        {"manager: GenericInterface's GIGetVQX", FTManager_SetObjectProcW, true, 100111, 1, 0},
        {"traverser: visit", FormTraverser_SetObjectProc, false, 101511, 2, 0},
        {"traverser: GenericInterface's listener", FormTraverser_SetObjectProc, false, 100114, 1, 1},
        {"traverser: a form-node id is foreign", FormTraverser_SetObjectProc, false, 106672, -1, -1},
    };
    for (uint16_t flags : {uint16_t(0), uint16_t(VQS_OBJ_PER_SLOT_KINDS)}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (flags ? ", per-slot object" : ""));
            Object o(0x01010300u, flags);
            g_records.clear();
            g_rootCalls.clear();
            EXPECT_EQ(c.install(o.get(), VQSProc(anyProc), c.id), 0);
            EXPECT_TRUE(g_records.empty());
            if (c.level < 0) {
                // Both kinds of installer hand a foreign id to the base's wide installer.
                EXPECT_EQ(g_rootCalls, (std::vector<RootCall>{{c.id, 1}}));
                for (const auto &t : o.tables)
                    for (VQSProc p : t.slots) EXPECT_EQ(p, nullptr);
                continue;
            }
            EXPECT_TRUE(g_rootCalls.empty());
            EXPECT_EQ(o.tables[c.level].slots[c.slot], VQSProc(anyProc));
            EXPECT_EQ(o.mark(c.level, c.slot), c.wide || c.level == 1 ? 0 : flags ? -1 : 1);
        }
    }
}

// A record whose table predates the Ex methods has no slot for them: the installer
// refuses rather than write past the table.
TEST_F(EditCheck, AnInstallerNeverWritesPastAnOldTable) {
    Object o(0x01000300u, 0, 14);
    EXPECT_EQ(FTCheckRec_SetObjectProc(o.get(), VQSProc(anyProc), 123906), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 100952, 749, ""}}));
    EXPECT_EQ(o.tables[2].slots[18], nullptr);
    g_records.clear();
    EXPECT_EQ(FTCheckRec_SetObjectProcW(nullptr, VQSProc(anyProc), 100961), -1);
    EXPECT_EQ(FTCheckRec_SetObjectProc(o.get(), VQSProc(anyProc), 0), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 100953, 107, ""}, {8, 0, 100952, 107, ""}}));
}

// ---- the record's destroy ----

TEST_F(EditCheck, DestroyWorksOnTheCallersVariable) {
    struct Case {
        const char *name;
        bool nullAddress, nullRecord, byProc, nullProc;
        int32_t callerKind;
        int32_t status; // what the implementation answers
        int16_t result;
        bool emptied;
        const char *via;
        std::vector<Record> records;
    };
    const Case cases[] = {
        {"released", false, false, false, false, -1, 0, 0, true, "D", {}},
        {"the implementation fails: the variable keeps the record", false, false, false, false, -1, 5, -1, false,
         "D", {{32, 5, 100961, 118, ""}}},
        {"a status judged on its low 16 bits", false, false, false, false, -1, 0x10000, 0, true, "D", {}},
        {"a failure's cause is its low half", false, false, false, false, -1, 0x1FFFF, -1, false, "D",
         {{32, -1, 100961, 118, ""}}},
        {"no variable", true, false, false, false, -1, 0, -1, false, "", {{8, 0, 100961, 107, ""}}},
        {"a variable holding null: nothing to do", false, true, false, false, -1, 0, 0, false, "", {}},
        {"by procedure, wide caller", false, false, true, false, 0, 0, 0, true, "D", {}},
        {"by procedure without a procedure", false, false, true, true, -1, 0, -1, false, "",
         {{8, 0, 100961, 107, ""}}},
        {"by procedure, an unknown caller kind", false, false, true, false, 7, 0, -1, false, "",
         {{8, 0, 100961, 107, ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Object o(0x01010300u);
        o.fill(2, FTCheckRec_Slot_FTDestroy, destroy);
        g_status = c.status;
        VQSObject var = c.nullRecord ? nullptr : o.get();
        VQSObject *address = c.nullAddress ? nullptr : &var;
        int16_t r = c.byProc ? FTDestroyByProc(address, c.nullProc ? nullptr : VQSProc(destroy), c.callerKind, 99)
                             : FTDestroy(address);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(g_seen.via, c.via);
        EXPECT_EQ(g_records, c.records);
        if (!c.nullRecord) {
            EXPECT_EQ(var, c.emptied ? nullptr : o.get());
        }
    }
}

// ---- the narrow input ----

// The input is narrow whatever kind the implementation declares, and reaches it as the
// very pointer the caller gave, in every form.
TEST_F(EditCheck, TheNarrowInputIsNeverConverted) {
    const char *input = "12/31/2005";
    for (uint16_t flags : {uint16_t(0), uint16_t(VQS_OBJ_ALL_WIDE)}) {
        SCOPED_TRACE(flags ? "wide implementation" : "narrow implementation");
        SetUp();
        Object rec(0x01010300u, flags);
        rec.fill(2, FTCheckRec_Slot_FTSetInputString, setInput);
        EXPECT_EQ(FTSetInputString(rec.get(), input), 0);
        EXPECT_EQ(g_seen.input, input);
        g_seen = {};
        // By procedure only the caller's flag is read.
        EXPECT_EQ(FTSetInputStringByProc(rec.get(), VQSProc(setInput), 0, 5, input), 0);
        EXPECT_EQ(g_seen.input, input);

        Object manager(0x01000300u, flags);
        manager.fill(2, FTManager_Slot_FTSetInputStringByNode, +[](VQSObject, VQSObject, const char *text) -> int32_t {
            g_seen.input = text;
            return 0;
        });
        g_seen = {};
        EXPECT_EQ(FTSetInputStringByNodeByObject(manager.get(), nullptr, input), 0);
        EXPECT_EQ(g_seen.input, input);
        EXPECT_TRUE(g_records.empty());
    }
}

// ---- strings kept on the object ----

// A narrow caller of a wide implementation: a converted copy kept on the record, the
// same pointer while the text stays, a new one when it changes; the empty text keeps
// nothing at first (a missing copy counts as empty).
TEST_F(EditCheck, AKeptStringIsTheSameCopyUntilTheTextChanges) {
    Object rec(0x01010300u, VQS_OBJ_ALL_WIDE);
    rec.fill(2, FTCheckRec_Slot_FTGetMessage, heldW);
    g_text = u"";
    EXPECT_EQ(FTGetMessage(rec.get()), nullptr);
    g_text = u"Gr\u00fc\u00dfe \u20ac\U0001D11E";
    char *first = FTGetMessage(rec.get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(hex(first, std::strlen(first)),
              pycodecs::recode_hex(hex(g_text.data(), g_text.size() * sizeof(char16_t)), "utf-16-le", "utf-8"));
    EXPECT_EQ(FTGetMessage(rec.get()), first);
    // The by-procedure form of a narrow caller and a wide procedure shares the copy.
    EXPECT_EQ(FTGetMessageByProc(rec.get(), VQSProc(heldW), -1, 0), first);
    g_text = u"changed";
    char *second = FTGetMessage(rec.get());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_STREQ(second, "changed");
    // Once a copy is kept, an empty text is kept as an empty string and null as null.
    g_text = u"";
    char *empty = FTGetMessage(rec.get());
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    g_nullText = true;
    EXPECT_EQ(FTGetMessage(rec.get()), empty); // null and empty count as equal
    g_nullText = false;
    g_text = u"again";
    ASSERT_NE(FTGetMessage(rec.get()), nullptr);
    g_nullText = true;
    EXPECT_EQ(FTGetMessage(rec.get()), nullptr);
    EXPECT_TRUE(g_records.empty());
}

// Narrow and wide copies, and the copies of different methods, are kept apart; a caller
// of the implementation's own kind gets the implementation's pointer.
TEST_F(EditCheck, KeptCopiesAreKeptPerMethodAndKind) {
    Object rec(0x01010300u, VQS_OBJ_PER_SLOT_KINDS);
    rec.fill(2, FTCheckRec_Slot_FTGetOutputString, heldW);
    rec.fill(2, FTCheckRec_Slot_FTGetFieldTemplate, heldA);
    ASSERT_EQ(FTCheckRec_SetObjectProcW(rec.get(), VQSProc(heldW), FTCheckRec_ID_FTGetOutputString), 0);
    ASSERT_EQ(FTCheckRec_SetObjectProc(rec.get(), VQSProc(heldA), FTCheckRec_ID_FTGetFieldTemplate), 0);
    g_text = u"MM/DD/YYYY";
    char *outputA = FTGetOutputString(rec.get());
    TBWChar *outputW = FTGetOutputStringW(rec.get());
    EXPECT_EQ(outputW, g_heldW.data()); // the implementation's own string
    char *templateA = FTGetFieldTemplate(rec.get());
    EXPECT_EQ(templateA, g_heldA.data());
    TBWChar *templateW = FTGetFieldTemplateW(rec.get());
    ASSERT_NE(templateW, nullptr);
    EXPECT_EQ(std::u16string(templateW), u"MM/DD/YYYY");
    // A wide caller through a narrow procedure shares the wide function's copy.
    EXPECT_EQ(reinterpret_cast<TBWChar *>(FTGetFieldTemplateByProc(rec.get(), VQSProc(heldA), 0, -1)), templateW);
    ASSERT_NE(outputA, nullptr);
    EXPECT_STREQ(outputA, "MM/DD/YYYY");
    EXPECT_EQ(FTGetOutputString(rec.get()), outputA);
    EXPECT_TRUE(g_records.empty());
}

// The first copy kept on an object registers a delete listener that frees the object's
// copies when it dies (the sanitizer sees a leak otherwise); a registration that fails
// keeps nothing and fails the call.
TEST_F(EditCheck, KeptCopiesDieWithTheirObject) {
    Object rec(0x01010300u, VQS_OBJ_ALL_WIDE);
    rec.fill(2, FTCheckRec_Slot_FTGetMessage, heldW);
    rec.fill(2, FTCheckRec_Slot_FTGetOutputString, heldW);
    g_text = u"first";
    g_listenerStatus = 12;
    EXPECT_EQ(FTGetMessage(rec.get()), nullptr);
    EXPECT_EQ(g_records, (std::vector<Record>{{32, 12, 100997, 118, ""}}));
    EXPECT_EQ(g_listeners, 1);
    g_listenerStatus = 0;
    g_records.clear();
    ASSERT_NE(FTGetMessage(rec.get()), nullptr);
    ASSERT_NE(FTGetOutputString(rec.get()), nullptr);
    ASSERT_NE(FTGetMessageW(rec.get()), nullptr); // the implementation's own: nothing kept
    EXPECT_EQ(g_listeners, 2);                    // once per object
    ASSERT_NE(g_listener, nullptr);
    EXPECT_EQ(g_listener(rec.get()), 0); // the record dies: both copies are freed
    EXPECT_TRUE(g_records.empty());
}

// A failed value test returns null and leaves the kept copy alone.
TEST_F(EditCheck, AFailedValueTestLeavesTheKeptCopy) {
    Object rec(0x01010300u, VQS_OBJ_ALL_WIDE);
    rec.fill(2, FTCheckRec_Slot_FTGetMessage, heldW);
    g_text = u"kept";
    char *kept = FTGetMessage(rec.get());
    ASSERT_NE(kept, nullptr);
    g_text = u"other";
    g_moveSeed = true;
    EXPECT_EQ(FTGetMessage(rec.get()), nullptr);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 1, 144, ""}, {32, 0, 100997, 118, ""}}));
    g_moveSeed = false;
    g_records.clear();
    g_text = u"kept";
    EXPECT_EQ(FTGetMessage(rec.get()), kept);
}

// The manager's by-node strings are kept on the manager, or on the object a by-object
// form names; each keeps its own.
TEST_F(EditCheck, ByNodeStringsAreKeptOnTheObjectWorkedOn) {
    Object manager(0x01000300u, VQS_OBJ_ALL_WIDE);
    Object other(0x01000300u, VQS_OBJ_ALL_WIDE);
    auto message = +[](VQSObject o, VQSObject) { return heldW(o); };
    manager.fill(2, FTManager_Slot_FTGetMessageByNode, message);
    other.fill(2, FTManager_Slot_FTGetMessageByNode, message);
    g_registered = manager.get();
    g_text = u"no";
    char *onManager = FTGetMessageByNode(nullptr);
    ASSERT_NE(onManager, nullptr);
    char *onOther = FTGetMessageByNodeByObject(other.get(), nullptr);
    ASSERT_NE(onOther, nullptr);
    EXPECT_NE(onOther, onManager);
    EXPECT_EQ(FTGetMessageByNode(nullptr), onManager);
    EXPECT_EQ(FTGetMessageByNodeByObject(other.get(), nullptr), onOther);
    EXPECT_EQ(FTGetMessageByNodeByProc(VQSProc(message), -1, 0, nullptr), onManager);
    EXPECT_TRUE(g_records.empty());
}

// ---- copies for the caller ----

// The Ex getters and the field template by node return a copy the caller frees; the
// implementation's string is freed whenever it is not handed on (the sanitizer sees
// every leak), also when the value test fails on the direct path.
TEST_F(EditCheck, CopiesBelongToTheCallerAndTheImplementationsStringIsFreed) {
    struct Case {
        const char *name;
        uint16_t flags;   // the implementation's kind
        bool wideCaller;
        bool moveSeed;
        bool nullText;
    };
    const Case cases[] = {
        {"narrow caller, wide implementation", VQS_OBJ_ALL_WIDE, false, false, false},
        {"wide caller, narrow implementation", 0, true, false, false},
        {"narrow caller, narrow implementation", 0, false, false, false},
        {"converting, failed value test", VQS_OBJ_ALL_WIDE, false, true, false},
        {"direct, failed value test", 0, false, true, false},
        {"converting, null text", VQS_OBJ_ALL_WIDE, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Object rec(0x01010300u, c.flags);
        auto slotProc = c.flags ? reinterpret_cast<VQSProc>(copyW) : reinterpret_cast<VQSProc>(copyA);
        rec.tables[2].slots[FTCheckRec_Slot_FTGetMessageEx] = slotProc;
        Object manager(0x01000300u, c.flags);
        manager.tables[2].slots[FTManager_Slot_FTGetFieldTemplateByNode] = slotProc;
        g_text = u"copy";
        g_nullText = c.nullText;
        for (int which = 0; which < 2; ++which) {
            g_moveSeed = c.moveSeed;
            g_records.clear();
            void *r = nullptr;
            if (c.wideCaller)
                r = which ? static_cast<void *>(FTGetFieldTemplateByNodeWByObject(manager.get(), nullptr))
                          : static_cast<void *>(FTGetMessageExW(rec.get()));
            else
                r = which ? static_cast<void *>(FTGetFieldTemplateByNodeByObject(manager.get(), nullptr))
                          : static_cast<void *>(FTGetMessageEx(rec.get()));
            if (c.moveSeed || c.nullText) {
                EXPECT_EQ(r, nullptr);
                EXPECT_EQ(g_records.size(), c.moveSeed ? 2u : 0u);
                continue;
            }
            ASSERT_NE(r, nullptr);
            if (c.wideCaller) {
                EXPECT_EQ(std::u16string(static_cast<TBWChar *>(r)), u"copy");
                cp_freeW(static_cast<TBWChar *>(r));
            } else {
                EXPECT_STREQ(static_cast<char *>(r), "copy");
                cp_freeA(static_cast<char *>(r));
            }
            EXPECT_TRUE(g_records.empty());
        }
    }
}

// ---- the frame's refusals in the hand-written forms ----

TEST_F(EditCheck, GettersRefuseAsTheFrameDoes) {
    Object rec(0x01000300u, VQS_OBJ_ALL_WIDE, 19);
    rec.fill(2, FTCheckRec_Slot_FTGetMessage, heldW);
    rec.fill(2, FTCheckRec_Slot_FTGetOutputStringEx, copyW);
    g_text = u"x";
    struct Case {
        const char *name;
        void *(*call)(VQSObject);
        Record record;
    };
    const Case cases[] = {
        {"null record", [](VQSObject) { return static_cast<void *>(FTGetMessage(nullptr)); },
         {8, 0, 100997, 107, ""}},
        {"an Ex method on a 1.0 table", [](VQSObject o) { return static_cast<void *>(FTGetOutputStringEx(o)); },
         {8, 0, 101006, 749, ""}},
        {"an empty slot", [](VQSObject o) { return static_cast<void *>(FTGetFieldTemplate(o)); },
         {8, 0, 100988, 749, ""}},
        {"an unknown kind pair",
         [](VQSObject o) { return static_cast<void *>(FTGetMessageByProc(o, VQSProc(heldW), -1, 3)); },
         {8, 0, 100997, 107, ""}},
        {"null procedure", [](VQSObject o) { return static_cast<void *>(FTGetMessageByProc(o, nullptr, -1, 0)); },
         {8, 0, 100997, 107, ""}},
        {"null traverser user data", [](VQSObject o) {
             return reinterpret_cast<void *>(static_cast<intptr_t>(ZFLTraverseFormNode(o, nullptr, nullptr) + 1));
         },
         {8, 0, 101511, 107, ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_records.clear();
        g_seen = {};
        EXPECT_EQ(c.call(rec.get()), nullptr);
        EXPECT_EQ(g_records, (std::vector<Record>{c.record}));
        EXPECT_EQ(g_seen.via, "");
    }
    // A hook whose low 16 bits are 0 lets the call go on; any other vetoes it.
    rec.fill(0, VQS_ROOT_PRE_FUNCTION, +[](VQSObject, int32_t id) -> int32_t { return id == 100997 ? 0x10000 : 0; });
    g_records.clear();
    EXPECT_NE(FTGetMessage(rec.get()), nullptr);
    EXPECT_TRUE(g_records.empty());
}

// A veto of the pre-function hook stops every hand-written form before the call, with the
// hook's status as the cause; the destroyed record stays in the caller's variable.
TEST_F(EditCheck, AVetoStopsTheHandWrittenForms) {
    Object rec(0x01010300u, VQS_OBJ_ALL_WIDE);
    rec.fill(0, VQS_ROOT_PRE_FUNCTION, +[](VQSObject, int32_t) -> int32_t { return 3; });
    rec.fill(2, FTCheckRec_Slot_FTDestroy, destroy);
    rec.fill(2, FTCheckRec_Slot_FTSetInputString, setInput);
    rec.fill(2, FTCheckRec_Slot_FTGetMessage, heldW);
    rec.fill(2, FTCheckRec_Slot_FTGetMessageEx, copyW);
    VQSObject var = rec.get();
    EXPECT_EQ(FTDestroy(&var), -1);
    EXPECT_EQ(var, rec.get());
    EXPECT_EQ(FTSetInputString(rec.get(), "x"), -1);
    EXPECT_EQ(FTGetMessageW(rec.get()), nullptr);
    EXPECT_EQ(FTGetMessageEx(rec.get()), nullptr);
    EXPECT_EQ(g_seen.via, "");
    EXPECT_EQ(g_records, (std::vector<Record>{{32, 3, 100961, 118, ""},
                                              {32, 3, 100982, 118, ""},
                                              {32, 3, 100997, 118, ""},
                                              {32, 3, 101009, 118, ""}}));
}

// The template list without its count address is refused before anything is called: the
// conversion reads the count, and the caller could never free the list.
TEST_F(EditCheck, TheTemplateListNeedsItsCount) {
    Object rec(0x01010300u, VQS_OBJ_ALL_WIDE);
    rec.fill(2, FTCheckRec_Slot_FTGetFieldTemplateList, +[](VQSObject, TBWChar ***, int32_t *) -> int32_t {
        g_seen.via += "L";
        return 0;
    });
    char **list = reinterpret_cast<char **>(1);
    EXPECT_EQ(FTGetFieldTemplateList(rec.get(), &list, nullptr), -1);
    EXPECT_EQ(list, reinterpret_cast<char **>(1)); // untouched
    EXPECT_EQ(g_seen.via, "");
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 123906, 107, ""}}));
}

// The converted date's result is optional: a caller that leaves it null hands the
// converting implementation null, as a direct call does.
TEST_F(EditCheck, ANullDateResultReachesTheImplementationAsNull) {
    Object m(0x01000300u, VQS_OBJ_ALL_WIDE);
    m.fill(2, FTManager_Slot_FTConvertDate,
           +[](VQSObject, const TBWChar *, TBWChar **result, const TBWChar *) -> int16_t {
               g_seen.via += result ? "R" : "-";
               if (result) {
                   *result = cp_mallocW(3);
                   std::memcpy(*result, u"06", 3 * sizeof(char16_t));
               }
               return 0;
           });
    EXPECT_EQ(FTConvertDateByObject(m.get(), "14 June 2005", nullptr, "MM"), 0);
    char *result = nullptr;
    EXPECT_EQ(FTConvertDateByObject(m.get(), "14 June 2005", &result, "MM"), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result, "06");
    cp_freeA(result);
    EXPECT_EQ(g_seen.via, "-R");
    EXPECT_TRUE(g_records.empty());
}

// ---- the manager singleton ----

// The plain forms find the manager once and keep it; its deletion empties every cache
// and the next call finds the new one. The hand-written forms keep nothing.
TEST_F(EditCheck, TheManagerIsFoundOnceAndForgottenWhenDeleted) {
    auto checkType = +[](VQSObject, VQSObject) -> int16_t { return 4; };
    g_records.clear();
    EXPECT_EQ(FTGetCheckTypeByNode(nullptr), -1); // nothing registered
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 100852, 550, "com.vexo.editchecking.FTManager"},
                                              {32, 0, 100897, 118, ""}}));
    auto first = std::make_unique<Object>(0x01000300u);
    first->fill(2, FTManager_Slot_FTGetCheckTypeByNode, checkType);
    g_registered = first->get();
    g_records.clear();
    int lookups = g_lookups;
    EXPECT_EQ(FTGetCheckTypeByNode(nullptr), 4);
    EXPECT_EQ(FTGetCheckTypeByNode(nullptr), 4);
    EXPECT_EQ(FTGetCheckTypeByNodeByProc(VQSProc(checkType), 0, 9, nullptr), 4);
    EXPECT_EQ(g_lookups, lookups + 1);
    EXPECT_EQ(g_listener, &FTManager_OnSingletonDestruction);

    EXPECT_EQ(FTManager_OnSingletonDestruction(first->get()), 0);
    first.reset();
    Object second(0x01000300u);
    second.fill(2, FTManager_Slot_FTGetCheckTypeByNode, +[](VQSObject, VQSObject) -> int16_t { return 9; });
    g_registered = second.get();
    EXPECT_EQ(FTGetCheckTypeByNode(nullptr), 9);
    EXPECT_EQ(g_lookups, lookups + 2);
    EXPECT_TRUE(g_records.empty());
}

// A failed listener registration gives back the reference that the lookup added, and
// the next call looks again.
TEST_F(EditCheck, AFailedListenerRegistrationReleasesTheLookupsReference) {
    Object m(0x01000300u, VQS_OBJ_COUNTED);
    m.fill(0, VQS_ROOT_ADD_REF, add_ref);
    m.fill(0, VQS_ROOT_RELEASE_REF, release_ref);
    m.fill(2, FTManager_Slot_FTNewRec, +[](VQSObject o) { return o; });
    m.refs = 2; // the registry's and the one its lookup added
    g_registered = m.get();
    g_listenerStatus = 44;
    EXPECT_EQ(FTNewRec(), nullptr);
    EXPECT_EQ(m.refs, 1);
    EXPECT_EQ(g_records, (std::vector<Record>{{32, 44, 100852, 118, ""}, {32, 0, 100861, 118, ""}}));
    g_listenerStatus = 0;
    m.refs = 2;
    g_records.clear();
    EXPECT_EQ(FTNewRec(), m.get());
    EXPECT_EQ(m.refs, 1); // the plain form keeps a pointer, not a reference
    EXPECT_TRUE(g_records.empty());
}

// By-object forms record the method id + 1 and never touch the singleton.
TEST_F(EditCheck, ByObjectFormsRecordTheirOwnId) {
    uint32_t value = 5;
    EXPECT_EQ(FTYearToLongByObject(nullptr, "2005", &value), -1);
    EXPECT_EQ(value, 5u); // untouched
    EXPECT_EQ(FTGetMessageByNodeWByObject(nullptr, nullptr), nullptr);
    EXPECT_EQ(FTSetInputStringByNodeByObject(nullptr, nullptr, "x"), -1);
    Object old(0x01000200u);
    EXPECT_EQ(FTNewRecByObject(old.get()), nullptr);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 100922, 107, ""},
                                              {8, 0, 100907, 107, ""},
                                              {8, 0, 100889, 107, ""},
                                              {8, 0, 100862, 749, ""}}));
    EXPECT_EQ(g_lookups, 0);
}

// ---- two threads at the first lookup ----

std::atomic<int> g_slowLookups{0};
std::atomic<int> g_slowListeners{0};
std::atomic<VQSObject> g_slowRegistered{nullptr};
const tb::frame::Services kSlowServices{
    [] { return 0; },
    []() -> int16_t { return -1; },
    [](const char *, int32_t, int32_t, int32_t, int32_t, int32_t, const char *) {},
    [](const char16_t *, uint32_t *version) -> int16_t {
        *version = 0x01000300u;
        return 0;
    },
    // A registry that takes its time, so that first lookups overlap.
    [](const char16_t *, uint32_t, int16_t *status, VQSObject *out) -> int16_t {
        ++g_slowLookups;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        *status = 0;
        *out = g_slowRegistered.load();
        return 0;
    },
    // Counts the manager's listener only (a kept string registers one of its own).
    [](VQSObject, tb::frame::DeleteListener listener, int16_t, int32_t) -> int16_t {
        if (listener == &FTManager_OnSingletonDestruction) ++g_slowListeners;
        return 0;
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,    nullptr,
};

TEST_F(EditCheck, TwoThreadsAtTheFirstLookupShareOneLookupAndOneListener) {
    tb::frame::set_services(&kSlowServices);
    Object m(0x01000300u, VQS_OBJ_ALL_WIDE);
    m.fill(2, FTManager_Slot_FTGetCheckTypeByNode, +[](VQSObject, VQSObject) -> int16_t { return 3; });
    m.fill(2, FTManager_Slot_FTGetMessageByNode, +[](VQSObject, VQSObject) -> TBWChar * {
        static const char16_t text[] = u"msg";
        return const_cast<TBWChar *>(text);
    });
    g_slowRegistered = m.get();
    std::atomic<int> ok{0};
    auto use = [&](int which) {
        bool good = which == 0   ? FTGetCheckTypeByNode(nullptr) == 3
                    : which == 1 ? FTGetCheckTypeByNodeByProc(
                                       VQSProc(+[](VQSObject, VQSObject) -> int16_t { return 3; }), -1, -1,
                                       nullptr) == 3
                                 : std::string(FTGetMessageByNode(nullptr)) == "msg";
        if (good) ++ok;
    };
    std::thread a(use, 0), b(use, 1), c(use, 2);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(ok.load(), 3);
    EXPECT_EQ(g_slowLookups.load(), 1);
    EXPECT_EQ(g_slowListeners.load(), 1);
}

// The form-types library's version: a new text for each caller, who frees it.
TEST(FormTypesLibrary, VersionText) {
    char *first = FTGetLibVersion();
    char *second = FTGetLibVersion();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(first, "form types library v26");
    EXPECT_STREQ(second, first);
    EXPECT_NE(second, first);
    cp_freeA(first);
    cp_freeA(second);
}

} // namespace
