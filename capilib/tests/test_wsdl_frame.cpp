// The frame of the web-service family's C functions, one table of cases run under both
// profiles: ws31a (the WSDL object model and its factory) and ws31b (the documents'
// parts, readers, writers and the WSIF interfaces). Each profile lends the table a few
// functions of the same shape: two in texts, a text out, a boolean out, an object out and
// a method of a level-2 interface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "WSDLBinding.h"
#include "WSDLDefinition.h"
#include "WSDLFactory.h"
#include "WSDLFault.h"
#include "WSDLImport.h"
#include "WSDLInput.h"
#include "WSDLLocator.h"
#include "WSDLManager.h"
#include "WSIFMessage.h"
#include "WSIFPort.h"
#include "fake_frame.h"

namespace {

using namespace frametest;

constexpr uint32_t kVersion = 0x01000300u;

struct Object : FakeObject<3, 40> {
    Object(int levels, uint32_t version = kVersion, uint16_t flags = 0) : FakeObject(levels, version, flags) {}
    Object(int levels, std::initializer_list<std::pair<int32_t, uint32_t>> shape, uint16_t flags = 0)
        : FakeObject(levels, shape, flags) {}
};

// ---- what the implementations saw ----
int g_calls = 0;
std::vector<std::string> g_seen; // texts as they arrived, prefixed by their kind
VQSObject g_seenOut = reinterpret_cast<VQSObject>(1);
int32_t g_hookResult = 0;
int g_hookCalls = 0;

std::string narrowText(const char *s) { return s ? "A:" + std::string(s) : "A:null"; }
std::string wideText(const char16_t *s) {
    if (!s) return "W:null";
    std::string r = "W:";
    for (; *s; ++s) r += static_cast<char>(*s);
    return r;
}
// The hook as the root table holds it: its status is read in 16 bits.
int32_t hook(VQSObject, int32_t) {
    ++g_hookCalls;
    return g_hookResult;
}

int32_t pairA(VQSObject, const char *a, const char *b) {
    ++g_calls;
    g_seen = {narrowText(a), narrowText(b)};
    return 0;
}
int32_t pairW(VQSObject, const char16_t *a, const char16_t *b) {
    ++g_calls;
    g_seen = {wideText(a), wideText(b)};
    return 0;
}
int32_t pairOutA(VQSObject o, const char *a, const char *b, VQSObject *out) {
    g_seenOut = out ? *out : nullptr;
    return pairA(o, a, b);
}
int32_t pairOutW(VQSObject o, const char16_t *a, const char16_t *b, VQSObject *out) {
    g_seenOut = out ? *out : nullptr;
    return pairW(o, a, b);
}
int32_t textA(VQSObject, char **out) {
    ++g_calls;
    if (out) *out = cp_strdupA("narrow");
    return 0;
}
int32_t textW(VQSObject, char16_t **out) {
    ++g_calls;
    if (out) {
        *out = cp_mallocW(5);
        std::memcpy(*out, u"wide", 5 * sizeof(char16_t));
    }
    return 0;
}
int32_t flagProc(VQSObject, int32_t *out) {
    ++g_calls;
    *out = 0;
    return 0;
}
int32_t failing(VQSObject, void *) {
    ++g_calls;
    return 77;
}

// The functions of one profile that the cases drive (non-capturing adaptors where a
// function's shape differs from the table's).
struct Subject {
    const char *profile;
    int level;              // of the two-text, text, flag and object methods
    // two in texts
    int32_t (*pairFnA)(VQSObject, const char *, const char *);
    int32_t (*pairFnW)(VQSObject, const char16_t *, const char16_t *);
    int32_t (*pairFnP)(VQSObject, VQSProc, int32_t, int32_t, const char *, const char *);
    VQSProc pairImplA, pairImplW;
    int pairSlot;
    int32_t pairId;
    // a text out
    int32_t (*textFnA)(VQSObject, char **);
    int32_t (*textFnW)(VQSObject, char16_t **);
    int32_t (*textFnP)(VQSObject, VQSProc, int32_t, int32_t, char **);
    int textSlot;
    int32_t textId;
    // a boolean out (a method without text)
    int32_t (*flagFn)(VQSObject, int32_t *);
    int32_t (*flagFnP)(VQSObject, VQSProc, int32_t, int32_t, int32_t *);
    int flagSlot;
    int32_t flagId;
    // an object out
    int32_t (*objFn)(VQSObject, VQSObject *);
    int objSlot;
    int32_t objId;
    // a method of a level-2 interface, its slot and id
    int32_t (*upperFn)(VQSObject);
    int upperSlot;
    int32_t upperId;
    // a short out (none in ws31a) and its id
    int32_t (*shortFn)(VQSObject, int16_t *);
    int32_t shortId;
};

const Subject kSubjects[] = {
    {"ws31a", 1,
     WSDLDefinition_AddNamespace, WSDLDefinition_AddNamespaceW, WSDLDefinition_AddNamespaceByProc,
     VQSProc(pairA), VQSProc(pairW), 6, 125329,
     WSDLImport_GetNamespaceURI, WSDLImport_GetNamespaceURIW, WSDLImport_GetNamespaceURIByProc, 1, 125514,
     WSDLBinding_IsUndefined, WSDLBinding_IsUndefinedByProc, 12, 124847,
     WSDLFault_GetMessage, 3, 125420,
     [](VQSObject o) {
         VQSObject d = nullptr;
         return WSDLFactory_NewDefinition(o, &d);
     },
     0, 127311, nullptr, 0},
    {"ws31b", 1,
     [](VQSObject o, const char *a, const char *b) {
         VQSObject s = reinterpret_cast<VQSObject>(1);
         return WSDLLocator_GetImportInputSource(o, a, b, &s);
     },
     [](VQSObject o, const char16_t *a, const char16_t *b) {
         VQSObject s = reinterpret_cast<VQSObject>(1);
         return WSDLLocator_GetImportInputSourceW(o, a, b, &s);
     },
     [](VQSObject o, VQSProc p, int32_t ck, int32_t pk, const char *a, const char *b) {
         VQSObject s = reinterpret_cast<VQSObject>(1);
         return WSDLLocator_GetImportInputSourceByProc(o, p, ck, pk, a, b, &s);
     },
     VQSProc(pairOutA), VQSProc(pairOutW), 1, 127014,
     WSIFMessage_GetName, WSIFMessage_GetNameW, WSIFMessage_GetNameByProc, 0, 127711,
     WSIFPort_SupportsSync, WSIFPort_SupportsSyncByProc, 3, 128020,
     WSDLInput_GetMessage, 3, 125620,
     [](VQSObject o) { return WSDLManager_ProcessForm(o, nullptr); },
     0, 130411,
     [](VQSObject o, int16_t *v) { return WSIFMessage_GetBytePart(o, "p", v); }, 127747},
};

class WsdlFrame : public FrameTest {
protected:
    WsdlFrame() : FrameTest(kServicesOwnMarks) {}
    void SetUp() override {
        FrameTest::SetUp();
        g_calls = 0;
        g_seen.clear();
        g_hookResult = 0;
        g_hookCalls = 0;
    }
};

// A null object: -1 and one record of 107 under the method's id; the outs keep what the
// caller put in them.
TEST_F(WsdlFrame, ANullObjectTouchesNothing) {
    for (const Subject &s : kSubjects) {
        SCOPED_TRACE(s.profile);
        SetUp();
        char *text = reinterpret_cast<char *>(uintptr_t(0x55));
        int32_t flag = 5;
        VQSObject obj = reinterpret_cast<VQSObject>(uintptr_t(0x55));
        EXPECT_EQ(s.textFnA(nullptr, &text), -1);
        EXPECT_EQ(s.flagFn(nullptr, &flag), -1);
        EXPECT_EQ(s.objFn(nullptr, &obj), -1);
        EXPECT_EQ(s.flagFnP(nullptr, VQSProc(flagProc), -1, -1, &flag), -1);
        EXPECT_EQ(text, reinterpret_cast<char *>(uintptr_t(0x55)));
        EXPECT_EQ(flag, 5);
        EXPECT_EQ(obj, reinterpret_cast<VQSObject>(uintptr_t(0x55)));
        EXPECT_EQ(g_records, (std::vector<Record>{
                                 {8, 0, s.textId, 107, ""}, {8, 0, s.flagId, 107, ""},
                                 {8, 0, s.objId, 107, ""}, {8, 0, s.flagId, 107, ""}}));
        // A by-procedure form without its procedure is refused the same way.
        Object o(2);
        g_records.clear();
        EXPECT_EQ(s.flagFnP(o.get(), nullptr, -1, -1, &flag), -1);
        EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, s.flagId, 107, ""}}));
        EXPECT_EQ(g_calls, 0);
    }
}

// The pre-function's status counts by its low 16 bits: 0x10000 lets the call go on,
// 0xFFFF vetoes with cause -1, and the outs then hold their presets: a null text and
// object, a false (-1) boolean. A root table older than 0x02000300 is never asked.
TEST_F(WsdlFrame, PreFunctionVetoesByItsLowBitsAndLeavesThePresets) {
    for (const Subject &s : kSubjects) {
        SCOPED_TRACE(s.profile);
        SetUp();
        Object o(2);
        o.fill(0, VQS_ROOT_PRE_FUNCTION, hook);
        o.fill(s.level, s.flagSlot, flagProc);
        o.fill(s.level, s.textSlot, textA);
        g_hookResult = 0x10000;
        int32_t flag = 5;
        EXPECT_EQ(s.flagFn(o.get(), &flag), 0);
        EXPECT_EQ(flag, 0);
        EXPECT_EQ(g_calls, 1);
        g_hookResult = 0xFFFF;
        flag = 5;
        char *text = reinterpret_cast<char *>(uintptr_t(0x55));
        VQSObject obj = reinterpret_cast<VQSObject>(uintptr_t(0x55));
        EXPECT_EQ(s.flagFn(o.get(), &flag), -1);
        EXPECT_EQ(s.textFnA(o.get(), &text), -1);
        EXPECT_EQ(s.objFn(o.get(), &obj), -1);
        EXPECT_EQ(flag, -1);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(obj, nullptr);
        EXPECT_EQ(g_calls, 1);
        EXPECT_EQ(g_records, (std::vector<Record>{
                                 {32, -1, s.flagId, 118, ""}, {32, -1, s.textId, 118, ""}, {32, -1, s.objId, 118, ""}}));
        if (s.shortFn) {
            // A short out starts at -1, not 0.
            int16_t value = 5;
            g_records.clear();
            EXPECT_EQ(s.shortFn(o.get(), &value), -1);
            EXPECT_EQ(value, -1);
            EXPECT_EQ(g_records, (std::vector<Record>{{32, -1, s.shortId, 118, ""}}));
        }
        // An older root table: the hook is not asked, the call goes on.
        Object old(2, {{14, 0x02000200u}, {40, kVersion}});
        old.fill(0, VQS_ROOT_PRE_FUNCTION, hook);
        old.fill(s.level, s.flagSlot, flagProc);
        g_hookCalls = 0;
        EXPECT_EQ(s.flagFn(old.get(), &flag), 0);
        EXPECT_EQ(g_hookCalls, 0);
    }
}

// A table of version 0x01000200 answers 749 in every form; an empty slot stops the plain
// and wide forms, not the by-procedure form, which calls the procedure it is given.
TEST_F(WsdlFrame, OldTablesAndEmptySlots) {
    for (const Subject &s : kSubjects) {
        SCOPED_TRACE(s.profile);
        SetUp();
        Object old(2, 0x01000200u);
        old.fill(s.level, s.flagSlot, flagProc);
        int32_t flag = 5;
        EXPECT_EQ(s.flagFn(old.get(), &flag), -1);
        EXPECT_EQ(flag, -1);
        EXPECT_EQ(s.flagFnP(old.get(), VQSProc(flagProc), -1, -1, &flag), -1);
        Object empty(2);
        EXPECT_EQ(s.flagFn(empty.get(), &flag), -1);
        EXPECT_EQ(g_calls, 0);
        EXPECT_EQ(g_records, (std::vector<Record>{
                                 {8, 0, s.flagId, 749, ""}, {8, 0, s.flagId, 749, ""}, {8, 0, s.flagId, 749, ""}}));
        g_records.clear();
        EXPECT_EQ(s.flagFnP(empty.get(), VQSProc(flagProc), -1, -1, &flag), 0);
        EXPECT_EQ(flag, 0);
        EXPECT_EQ(g_calls, 1);
        EXPECT_TRUE(g_records.empty());
    }
}

// The by-procedure kind pairs: equal kinds call directly, unequal ones convert both ways;
// a flag other than -1 or 0 is refused with 107 before anything is called (the caller's
// flag alone for a method without text, whose procedure's flag is not read).
TEST_F(WsdlFrame, ByProcedureKindPairs) {
    struct Pair {
        int32_t caller, proc;
        bool wideImpl;
        int32_t result;
        std::vector<std::string> seen;
    };
    const Pair pairs[] = {
        {-1, -1, false, 0, {"A:a", "A:b"}},
        {0, 0, true, 0, {"W:a", "W:b"}},
        {-1, 0, true, 0, {"W:a", "W:b"}},
        {0, -1, false, 0, {"A:a", "A:b"}},
        {1, -1, false, -1, {}},
        {-1, 107, true, -1, {}},
        {107, 107, false, -1, {}},
    };
    for (const Subject &s : kSubjects) {
        SCOPED_TRACE(s.profile);
        for (const Pair &p : pairs) {
            SCOPED_TRACE(std::to_string(p.caller) + "/" + std::to_string(p.proc));
            SetUp();
            Object o(2);
            VQSProc proc = p.wideImpl ? s.pairImplW : s.pairImplA;
            // The caller's texts in its own kind, passed through the narrow-typed parameters.
            const char *a = p.caller == 0 ? reinterpret_cast<const char *>(u"a") : "a";
            const char *b = p.caller == 0 ? reinterpret_cast<const char *>(u"b") : "b";
            EXPECT_EQ(s.pairFnP(o.get(), proc, p.caller, p.proc, a, b), p.result);
            EXPECT_EQ(g_seen, p.seen);
            EXPECT_EQ(g_calls, p.result == 0 ? 1 : 0);
            if (p.result != 0) {
                EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, s.pairId, 107, ""}}));
            }
        }
        // A method without text: only the caller's flag counts.
        SetUp();
        Object o(2);
        int32_t flag = 5;
        EXPECT_EQ(s.flagFnP(o.get(), VQSProc(flagProc), 0, 107, &flag), 0);
        EXPECT_EQ(s.flagFnP(o.get(), VQSProc(flagProc), 107, -1, &flag), -1);
        EXPECT_EQ(g_calls, 1);
        EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, s.flagId, 107, ""}}));
    }
}

// When the second of two texts fails to convert, the first copy is freed (the sanitizer
// build sees a leak otherwise) and nothing is called: the converter's record, then 118
// with its status.
TEST_F(WsdlFrame, ASecondTextsFailedConversionFreesTheFirst) {
    for (const Subject &s : kSubjects) {
        SCOPED_TRACE(s.profile);
        SetUp();
        Object o(2, kVersion, VQS_OBJ_ALL_WIDE);
        o.fill(s.level, s.pairSlot, s.pairImplW);
        tb::frame::set_conversion_fault(1);
        EXPECT_EQ(s.pairFnA(o.get(), "first", "second"), -1);
        tb::frame::set_conversion_fault(-1);
        EXPECT_EQ(g_calls, 0);
        EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 1677, 1678, ""}, {32, -1, s.pairId, 118, ""}}));
    }
}

// An object whose kinds are recorded per slot: a slot recorded wide makes the plain form
// convert and the wide form call directly; a slot recorded narrow, the reverse.
TEST_F(WsdlFrame, MixedObjectsFollowTheSlotsRecord) {
    for (const Subject &s : kSubjects) {
        SCOPED_TRACE(s.profile);
        for (bool wideSlot : {true, false}) {
            SCOPED_TRACE(wideSlot ? "recorded wide" : "recorded narrow");
            SetUp();
            Object o(2, kVersion, VQS_OBJ_PER_SLOT_KINDS);
            o.fill(s.level, s.pairSlot, wideSlot ? s.pairImplW : s.pairImplA);
            ASSERT_EQ(tb::frame::set_function_kind(o.get(), s.level, s.pairSlot, wideSlot ? 0 : -1), 0);
            EXPECT_EQ(s.pairFnA(o.get(), "a", "b"), 0);
            EXPECT_EQ(g_seen, (std::vector<std::string>{wideSlot ? "W:a" : "A:a", wideSlot ? "W:b" : "A:b"}));
            EXPECT_EQ(s.pairFnW(o.get(), u"a", u"b"), 0);
            EXPECT_EQ(g_seen, (std::vector<std::string>{wideSlot ? "W:a" : "A:a", wideSlot ? "W:b" : "A:b"}));
            EXPECT_EQ(g_calls, 2);
            // The text out: converted to the caller's kind whatever the slot's.
            o.fill(s.level, s.textSlot, wideSlot ? VQSProc(textW) : VQSProc(textA));
            ASSERT_EQ(tb::frame::set_function_kind(o.get(), s.level, s.textSlot, wideSlot ? 0 : -1), 0);
            char *narrow = nullptr;
            char16_t *wide = nullptr;
            ASSERT_EQ(s.textFnA(o.get(), &narrow), 0);
            ASSERT_EQ(s.textFnW(o.get(), &wide), 0);
            EXPECT_STREQ(narrow, wideSlot ? "wide" : "narrow");
            EXPECT_EQ(std::u16string(wide), wideSlot ? u"wide" : u"narrow");
            cp_freeA(narrow);
            cp_freeW(wide);
            EXPECT_TRUE(g_records.empty());
        }
    }
}

// A function of a level-2 interface refuses an object of one level (107, as an object of
// another interface) without reading past the object's table set; a failing
// implementation's status is the cause.
TEST_F(WsdlFrame, LevelTwoOnAnObjectOfOneLevelAndFailingImplementations) {
    for (const Subject &s : kSubjects) {
        SCOPED_TRACE(s.profile);
        SetUp();
        Object one(2);
        EXPECT_EQ(s.upperFn(one.get()), -1);
        EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, s.upperId, 107, ""}}));
        g_records.clear();
        Object three(3);
        three.fill(2, s.upperSlot, failing);
        EXPECT_EQ(s.upperFn(three.get()), -1);
        EXPECT_EQ(g_calls, 1);
        EXPECT_EQ(g_records, (std::vector<Record>{{32, 77, s.upperId, 118, ""}}));
    }
}

} // namespace
