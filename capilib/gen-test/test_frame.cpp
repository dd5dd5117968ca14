// The generated C functions of the synthetic test interfaces, driven against small
// hand-built objects: one table of cases per frame rule.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GenApi_impl.h"
#include "GenBase_impl.h"
#include "GenFresh_impl.h"
#include "GenSingle_impl.h"
#include "GenText_impl.h"
#include "MarshalParameter_impl.h"
#include "VQX_impl.h"
#include "capiruntime/frame/frame.h"
#include "capiruntime/frame/proc_pair.h"
#include "capiruntime/frame/seam.h"
#include "frame_objects.h"
#include "gentest_locations.h"

#include "../tests/fake_frame.h"
#include "../tests/location_names.h"

namespace {

using namespace gentestcases;

// ---- null object, null procedure, zero id ----

TEST_F(Frame, NullArgumentsRecord107AtTheFunctionsIdAndLeaveOutputsAlone) {
    // A valid object for the rows whose error is elsewhere: a null procedure or a method id of 0.
    TextObject o;
    struct Case {
        const char *name;
        // Wide and by-procedure forms report the id of the plain function, 900111 for all forms of
        // Echo. A by-object form has its own id, 900212, though its text still names
        // GenSingle_Lookup.
        int32_t location;
        std::function<int32_t(char **)> call;
        std::string text = {}; // the refusal's text: the function and what was wrong ("": none)
    };
    const std::string null = ": the object (its first argument) is null";
    const Case cases[] = {
        {"plain", 900111, [](char **out) { return GenText_Echo(nullptr, "x", out); }, "GenText_Echo" + null},
        {"wide", 900111, [](char **out) { return GenText_EchoW(nullptr, u"x", reinterpret_cast<TBWChar **>(out)); },
         "GenText_Echo" + null},
        {"by-proc null object", 900111,
         [](char **out) { return GenText_EchoByProc(nullptr, VQSProc(echoA), -1, -1, "x", out); }, "GenText_Echo" + null},
        {"by-proc null proc", 900111, [&](char **out) { return GenText_EchoByProc(o.obj(), nullptr, -1, -1, "x", out); },
         "GenText_Echo: the procedure to call is null"},
        {"16-bit status", 900011, [](char **) { return int32_t(GenBase_GBPing(nullptr, 1, nullptr)); }, "GenBase_GBPing" + null},
        {"installer id 0", 900102, [&](char **) { return GenText_SetObjectProc(o.obj(), VQSProc(echoA), 0); },
         "GenText_SetObjectProc: the method id (its third argument) is 0"},
        {"installer null object", 900003, [](char **) { return int32_t(GenBase_SetObjectProcW(nullptr, nullptr, 900011)); },
         "GenBase_SetObjectProcW" + null},
        {"singleton out null", 900202, [](char **) { return GenSingle_GetSingleton(nullptr); }},
        {"by-object null", 900212, [](char **out) { return GenSingle_LookupByObject(nullptr, 1, out); },
         "GenSingle_Lookup" + null},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_records.clear();
        // The check comes before the out parameters get their defaults, so the sentinel pointer
        // must survive the call.
        char *out = const_cast<char *>(kSentinel);
        EXPECT_EQ(c.call(&out), -1);
        EXPECT_EQ(out, kSentinel);
        ASSERT_EQ(g_records.size(), 1u);
        EXPECT_EQ(g_records[0], (Record{8, 0, c.location, 107, ""}));
        // Compared apart from the Record above, which is built without a refusal text.
        EXPECT_EQ(g_records[0].refusal, c.text);
    }
    // g_seen is not reset in the loop, so this covers every row: no implementation ran, not even
    // the procedure given together with a null object.
    EXPECT_EQ(g_seen.via, "");
}

// ---- the pre-function veto ----

TEST_F(Frame, PreFunctionHookVetoesFromRootVersion2_0_3) {
    struct Case {
        // The version written into the root table. The hook stays in its slot in every row, so for
        // 0x02000200 only the version can keep its answer of 7 from counting.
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
        // Changed after construction, which leaves the levels above at their current versions.
        o.tables[0].version = c.rootVersion;
        g_records.clear();
        g_seen = {};
        g_hook = c.hookResult;
        // Starts as the sentinel so that the veto row can show the default being written: a veto
        // comes after the outs are preset, unlike a null argument.
        char *out = const_cast<char *>(kSentinel);
        EXPECT_EQ(GenText_Echo(o.obj(), "x", &out), c.result);
        EXPECT_EQ(!g_seen.via.empty(), c.called);
        if (c.called) {
            cp_freeA(out);
        } else {
            EXPECT_EQ(out, nullptr); // the default stays after a veto
            ASSERT_EQ(g_records.size(), 1u);
            // The hook's answer becomes the cause with its sign kept: 7 is recorded as 7 and -3 as
            // -3.
            EXPECT_EQ(g_records[0], (Record{32, c.hookResult, 900111, 118, ""}));
        }
    }
}

TEST_F(Frame, ByObjectFormsHandTheHookThePlainIdAndRecordTheirOwn) {
    Object s(2, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {GenSingle_SlotCount, GenSingle_VERSION}});
    s.put(0, VQS_ROOT_PRE_FUNCTION, hook);
    s.put(1, GenSingle_Slot_Lookup, lookupA);
    // The veto ends the call before lookupA runs, so `text` stays null and there is nothing to
    // free.
    g_hook = 5;
    char *text = nullptr;
    EXPECT_EQ(GenSingle_LookupByObject(s.obj(), 1, &text), -1);
    // The hook sees 900211, the plain function's id, while the record below carries 900212, the
    // by-object form's. A hook that filters by id therefore treats both forms alike.
    EXPECT_EQ(g_seen.hookId, 900211);
    EXPECT_EQ(g_records.at(0), (Record{32, 5, 900212, 118, ""}));
}

// ---- table version, empty slot, optional methods ----

TEST_F(Frame, TooOldTablesAndEmptySlotsFollowTheMethodsMissingRule) {
    struct Case {
        const char *name;
        // Newer needs 0x01020300 in the level-2 table. An equal version passes; 0x01010300 is
        // refused before the slot is looked at.
        uint32_t version;  // of the level the method lies in
        bool empty;
        std::function<int32_t(TextObject &)> call;
        int32_t result;
        // Empty for the fail-silent method: Reserve on an old table returns -1 and records
        // nothing, so the result is the caller's only sign.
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
        // Only the slot of Newer is emptied. The by-procedure row still succeeds because it brings
        // its own procedure and needs nothing but the version.
        if (c.empty) o.put(2, GenText_Slot_Newer, nullptr);
        g_records.clear();
        g_seen = {};
        EXPECT_EQ(c.call(o), c.result);
        EXPECT_EQ(g_records, c.records);
        EXPECT_EQ(!g_seen.via.empty(), c.called);
    }
}

TEST_F(Frame, OptionalMethodSucceedsWithItsDefaultOnAnOldTable) {
    // Two ways for a method to be missing: a table too old for it, or a current table whose slot
    // is empty. Both must look the same to the caller.
    for (bool empty : {false, true}) {
        TextObject o;
        o.tables[1].version = empty ? GenBase_VERSION : 0x01000300u;
        if (empty) o.put(1, GenBase_Slot_GBIsReady, nullptr);
        // 0 is also what isReady would write, so the -1 below can only be the default for a
        // missing method.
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
        // 0 stands for wide and -1 for narrow.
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
    // Characters of two, three and four UTF-8 bytes; the last needs a surrogate pair in UTF-16, so
    // a conversion unit by unit would break it.
    const std::string text = "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"; // é, €, an emoji
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.via) + (c.wideCaller ? " wide caller" : " narrow caller"));
        // With flags 0 the object is made plain, without marks, so the first two rows test an
        // object that says nothing about kinds.
        TextObject o(c.flags, GenText_VERSION, c.flags == 0);
        if (c.flags & VQS_OBJ_PER_SLOT_KINDS) {
            // Procedure and mark change together. A wide procedure under a narrow mark would be
            // handed char text as if it were UTF-16.
            o.put(2, GenText_Slot_Echo, c.mark == 0 ? VQSProc(echoW) : VQSProc(echoA));
            o.kinds[2][GenText_Slot_Echo] = c.mark;
        }
        // `via` is appended to, so what an earlier row left has to go before the call.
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
        // echoW turns its text back into UTF-8 before recording it, so one expected value serves
        // both kinds.
        EXPECT_EQ(g_seen.text, text);
        EXPECT_TRUE(g_records.empty());
    }
}

TEST_F(Frame, EveryTextShapeConverts) {
    TextObject wideObject(VQS_OBJ_ALL_WIDE);
    // Its text methods are narrow except Join and Split, whose slots are marked wide.
    TextObject narrowObject;
    // A null string converts to null and is passed on.
    char *copy = const_cast<char *>(kSentinel);
    EXPECT_EQ(GenText_Echo(wideObject.obj(), nullptr, &copy), 0);
    EXPECT_EQ(g_seen.text, "<null>");
    EXPECT_EQ(copy, nullptr);
    // A counted buffer: the count follows the conversion (5 UTF-8 bytes, 2 UTF-16 units).
    int32_t units = 0;
    // The buffer is not zero-terminated at its count: "zz" lies beyond the 5 bytes and must not be
    // converted. Two bytes of the first character and three of the second make 5 bytes but only 2
    // units.
    EXPECT_EQ(GenText_Count(wideObject.obj(), "\xC3\xA9\xE2\x82\xACzz", 5, &units), 0);
    EXPECT_EQ(units, 2);
    EXPECT_EQ(GenText_CountW(narrowObject.obj(), u"\u00E9\u20AC", 2, &units), 0);
    EXPECT_EQ(units, 5);
    // A single character.
    char up = 0;
    // The character is widened for upperW and its answer narrowed again.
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
    // The literal is split in two because "a" and "b" are hex digits and would otherwise become
    // part of the escape before them. splitW cuts after one UTF-16 unit, so the three bytes of the
    // first character stay together.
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
        // For the list out it is 2: the text going in and the first entry coming back convert, and
        // the second entry fails. An out conversion comes after the implementation has run, which
        // is why `called` is true in those rows.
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
        // Lets c.after conversions pass and makes the next one fail; -1 switches the fault off
        // again, which must happen before other conversions are made.
        tb::frame::set_conversion_fault(c.after);
        EXPECT_EQ(c.call(), -1);
        ASSERT_FALSE(g_records.empty());
        // Looks at the last record only, since a conversion can leave a record of its own ahead of
        // the function's, as the next test shows.
        EXPECT_EQ(g_records.back(), (Record{32, -1, c.location, 118, ""}));
        EXPECT_EQ(!g_seen.via.empty(), c.called);
        tb::frame::set_conversion_fault(-1);
    }
}

TEST_F(Frame, ACharacterWithoutANarrowFormFailsToConvert) {
    TextObject o;
    TBWChar up = 1;
    // The implementation is narrow and one char cannot hold U+00E9, which takes two bytes in
    // UTF-8. The call fails before upperA is reached.
    EXPECT_EQ(GenText_UpperW(o.obj(), u'\u00E9', &up), -1);
    // `up` was 1, so this 0 is the preset default and not a leftover.
    EXPECT_EQ(up, 0);
    ASSERT_EQ(g_records.size(), 2u); // the conversion's own record, then the function's
    EXPECT_EQ(g_records[0], (Record{8, 0, 1679, 1680, ""}));
    EXPECT_EQ(g_records[1], (Record{32, -1, 900117, 118, ""}));
}

// ---- results ----

TEST_F(Frame, StatusResultsBecomeMinusOneWithTheStatusAsCause) {
    TextObject o;
    struct Case {
        // For Echo the full 32 bits count. Ping cuts the value to 16 bits first, so 0x10000
        // reaches the frame as 0 and is a success.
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
            // echoA fills its copy even when it returns 150, so the text is freed after the
            // failing call too.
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
        // The length of "hello", or 0 when the call failed. The method has no status to return, so
        // an error it left registered is the only thing that marks it as failed.
        int32_t result;
        size_t records;
    };
    // Row 1 leaves two records, the implementation's and the function's, and loses the length. Row
    // 2 clears its error before returning, so nothing counts as failed and 5 comes through.
    const Case cases[] = {{0, 5, 0}, {1, 0, 2}, {2, 5, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.behaviour);
        g_records.clear();
        g_status = c.behaviour;
        EXPECT_EQ(GenText_Length(o.obj(), "hello"), c.result);
        ASSERT_EQ(g_records.size(), c.records);
        if (c.records) {
            // The cause is 0 because a value method has no status to pass on.
            EXPECT_EQ(g_records[1], (Record{32, 0, 900135, 118, ""}));
        }
    }
    // A value method's failure value is 0 for a 32-bit value.
    g_records.clear();
    // The result alone cannot tell this refusal from an empty text; both give 0.
    EXPECT_EQ(GenText_Length(nullptr, "x"), 0);
}

TEST_F(Frame, NonTextArgumentsPassUnchangedAndOutputsStartAtTheirDefaults) {
    TextObject o;
    Object a(1, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}}), b(1, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}});
    // The null entry must arrive as it is: a null inside a list is data, unlike a null first
    // argument.
    VQSObject many[] = {b.obj(), nullptr};
    VQSObject *back = nullptr;
    int32_t count = -5;
    EXPECT_EQ(GenText_Objects(o.obj(), a.obj(), many, 2, &back, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(back[0], a.obj());
    EXPECT_EQ(back[1], b.obj());
    EXPECT_EQ(back[2], nullptr);
    cp_freeA(back);

    // Close to the largest pointer-sized value, so losing the upper half on the way would show in
    // the result.
    intptr_t user = INTPTR_MAX - 1; // pointer-sized in-out value: not cleared
    double sum = 99;
    // The integers lie at the edges of their types, so a wrong width or sign changes the sum.
    // Added up they give 4000065790.75, which a double holds exactly.
    EXPECT_EQ(GenText_Numbers(o.obj(), -1, 65535, 4000000000u, -5, 7, 0.5f, 0.25, 255, -1, &user, &sum), 0);
    EXPECT_EQ(user, INTPTR_MAX);
    EXPECT_DOUBLE_EQ(sum, -1 + 65535 + 4000000000.0 - 5 + 7 + 0.5 + 0.25 + 255 - 1);

    // A vetoed call leaves the out defaults: null, 0.
    g_hook = 1;
    // Any non-null pointer will do; it is never followed. It only has to differ from the null that
    // the vetoed call leaves.
    back = reinterpret_cast<VQSObject *>(&o);
    sum = 99;
    EXPECT_EQ(GenText_Objects(o.obj(), a.obj(), many, 2, &back, &count), -1);
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(GenText_Numbers(o.obj(), 0, 0, 0, 0, 0, 0, 0, 0, 0, &user, &sum), -1);
    EXPECT_EQ(sum, 0);
    // Still the value from the successful call: a value that goes in and out has no default, so
    // the veto must not touch it.
    EXPECT_EQ(user, INTPTR_MAX);
}

// ---- by-procedure kind pairs ----

TEST_F(Frame, ByProcedureKindFlagsChooseTheDirection) {
    TextObject o;
    struct Case {
        // Each flag is 0 for wide or -1 for narrow: the first describes the caller's text, the
        // second the procedure's.
        int32_t caller, proc;
        const char *via;   // implementation reached; "" none
        int32_t result;
    };
    // The object's own kinds play no part: its Echo slot is narrow, yet the rows with a wide
    // procedure run echoW.
    const Case cases[] = {
        {-1, -1, "A", 0}, {-1, 0, "W", 0}, {0, -1, "A", 0}, {0, 0, "W", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.caller) + "/" + std::to_string(c.proc));
        g_seen = {};
        // The procedure has to match the flag, because the frame converts by the flag and cannot
        // see what the pointer takes.
        VQSProc proc = c.proc == 0 ? VQSProc(echoW) : VQSProc(echoA);
        if (c.caller == 0) {
            TBWChar *out = nullptr;
            // The by-procedure form has one signature, in char. A wide caller casts its pointers
            // and says so with caller flag 0.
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
    // TouchByProc takes no object, so it has to find this one through the registry.
    Registered reg990(f.obj());
    struct Case {
        int32_t caller, proc;
        bool pingCalled;   // caller flag only: another caller flag is refused
        bool touchCalled;  // flags ignored
    };
    const Case cases[] = {{-1, 9, true, true}, {0, 0, true, true}, {5, 7, false, true}};
    // The pair 5/7 separates the two profiles: Ping refuses the caller flag 5, while Touch reads
    // neither flag and runs. The pair -1/9 shows that Ping does not look at the procedure flag.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.caller) + "/" + std::to_string(c.proc));
        g_records.clear();
        g_seen = {};
        int32_t echo = 0;
        EXPECT_EQ(GenBase_GBPingByProc(o.obj(), VQSProc(ping), c.caller, c.proc, 4, &echo), c.pingCalled ? 0 : -1);
        EXPECT_EQ(g_seen.via == "A", c.pingCalled);
        // The refusal is recorded at the plain function's id, as with a null argument.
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
    // LookupByProc takes no object; without a registered singleton the call could fail for that
    // reason and not for its flags.
    Registered reg(s.obj());
    struct Case {
        const char *name;
        int32_t location;
        // -1 for the methods that return a status, but 0 for Length, whose result is a value.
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
    // Each pair holds one valid flag and one outside the range, so a check that reads only one of
    // the two would let some row through.
    const std::pair<int32_t, int32_t> flags[] = {{5, -1}, {-1, 7}, {1, 0}, {0, -2}};
    for (const Case &c : cases) {
        for (auto [caller, proc] : flags) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(caller) + "/" + std::to_string(proc));
            g_records.clear();
            g_seen = {};
            EXPECT_EQ(c.call(caller, proc), c.failure);
            EXPECT_EQ(g_seen.via, "");
            // Exactly one record: the refusal is the function's own error, with no second record
            // from a deeper call.
            EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, c.location, 107, ""}}));
        }
    }
    // A method without text reads the caller's flag only (the profiles of every family
    // but the base operations): a stray procedure flag is no error there.
    g_records.clear();
    EXPECT_EQ(GenText_ReserveByProc(o.obj(), VQSProc(reserve), -1, 7, 3), 0);
    EXPECT_EQ(GenText_ReserveByProc(o.obj(), VQSProc(reserve), 2, -1, 3), -1);
    // The records were cleared before both calls, so this also shows that the stray procedure flag
    // 7 recorded nothing; the one record belongs to caller flag 2.
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 900141, 107, ""}}));
}

// ---- installers ----

TEST_F(Frame, InstallersStoreOwnIdsAndPassOthersDownTheChain) {
    struct Case {
        const char *name;
        int32_t id;
        bool wideInstaller;
        uint16_t flags;
        // An id that belongs to no level, such as 12345 or an implementation's 900137, is accepted
        // with status 0 and stored nowhere.
        int level, slot;      // where the procedure lands; -1: nowhere
        // A wide install has to leave mark 0 even on an object that had no marks. A narrow one on
        // such an object leaves none, since unmarked already means narrow there.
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
        // Plain when the flags are 0, so a kind array found afterwards can only come from the
        // installer.
        TextObject o(c.flags, GenText_VERSION, c.flags == 0);
        Table before[3];
        // A byte copy of all three tables, to show below that a foreign id changed neither a slot
        // nor a kind holder.
        std::memcpy(before, o.tables, sizeof before);
        // Used for its address only; the test never calls it, so it need not fit the slot it lands
        // in.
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
                // Asks the frame's own reader for the mark, the view a later call would have.
                EXPECT_EQ(tb::frame::slot_kind_mark(o.obj(), c.level, c.slot), c.mark);
            }
        } else {
            EXPECT_EQ(std::memcmp(before, o.tables, sizeof before), 0);
        }
    }
}

TEST_F(Frame, AWideInstallMakesNarrowCallsConvertAndANullInstallEmptiesTheSlot) {
    // Starts without marks, so the mark that makes the narrow call convert is the one this install
    // writes.
    TextObject o(0, GenText_VERSION, true);
    ASSERT_EQ(GenText_SetObjectProcW(o.obj(), VQSProc(echoW), GenText_ID_Echo), 0);
    char *out = nullptr;
    ASSERT_EQ(GenText_Echo(o.obj(), "x", &out), 0);
    EXPECT_EQ(g_seen.via, "W");
    EXPECT_STREQ(out, "x!");
    cp_freeA(out);

    // Storing null is a valid install and returns 0. From then on the plain call finds the method
    // missing (749), while the by-procedure call below still works.
    ASSERT_EQ(GenText_SetObjectProcW(o.obj(), nullptr, GenText_ID_Echo), 0);
    EXPECT_EQ(GenText_Echo(o.obj(), "x", &out), -1);
    EXPECT_EQ(g_records.at(0), (Record{8, 0, 900111, 749, ""}));
    EXPECT_EQ(GenText_EchoByProc(o.obj(), VQSProc(echoA), -1, -1, "y", &out), 0);
    cp_freeA(out);
}

TEST_F(Frame, AFailedKindMarkIsRecordedAndReturnedByEveryInstallerOfTheChain) {
    TextObject o(0, GenText_VERSION, true);
    o.tables[1].kindHolder = nullptr; // the base level cannot record kinds
    // 900011 belongs to GenBase, so GenText's installer passes it down, and the failure comes back
    // up through both.
    EXPECT_EQ(GenText_SetObjectProcW(o.obj(), VQSProc(ping), 900011), -1);
    ASSERT_EQ(g_records.size(), 2u);
    // The innermost installer records first: GenBase's at 900003, then GenText's at 900103 with
    // the -1 it was given as its cause.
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
    // The class check comes first; when it fails, the registry is never asked for an
    // implementation.
    EXPECT_EQ(g_lookups, 0);
}

TEST_F(Frame, GetSingletonCachesTheObjectAndTheDeleteListenerClearsEveryCache) {
    char *text = nullptr;
    // Nothing registered: 550 with the class name, and the next call asks again.
    VQSObject out = nullptr;
    EXPECT_EQ(GenSingle_GetSingleton(&out), -1);
    EXPECT_EQ(g_records.at(0), (Record{8, 0, 900202, 550, "com.vexo.test.GenSingle"}));
    // The plain function looks the singleton up itself. That lookup's failure is recorded before
    // the function's own, hence the look at the last record.
    EXPECT_EQ(GenSingle_Lookup(7, &text), -1);
    EXPECT_EQ(g_records.back(), (Record{32, 0, 900211, 118, ""}));

    // On the heap so that it can die in the middle of the test. The list's type is spelled out
    // because make_unique cannot deduce it from braces.
    auto first = std::make_unique<Object>(2, std::initializer_list<std::pair<int32_t, uint32_t>>{
        {VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {GenSingle_SlotCount, GenSingle_VERSION}}, VQS_OBJ_COUNTED);
    first->put(0, VQS_ROOT_ADD_REF, add_ref);
    first->put(0, VQS_ROOT_RELEASE_REF, release_ref);
    first->put(1, GenSingle_Slot_Lookup, lookupA);
    g_registered = first->obj(); // a heap object: outlives nothing it should not
    g_records.clear();
    // The failed calls above were lookups too, so the checks below count from here and not from 0.
    int lookups = g_lookups;
    EXPECT_EQ(GenSingle_GetSingleton(&out), 0);
    EXPECT_EQ(out, first->obj());
    // The fake registry adds no reference of its own, so the count of 1 stands for the one its
    // lookup returned. GetSingleton must pass that one on without adding another.
    EXPECT_EQ(first->refs, 1);                 // the lookup's reference is handed out
    EXPECT_EQ(GenSingle_GetSingleton(&out), 0);
    EXPECT_EQ(first->refs, 2);                 // later calls add one
    EXPECT_EQ(g_lookups, lookups + 1);
    // Registered together with the cached pointer; without this listener the cache would outlive
    // the object.
    EXPECT_EQ(g_listener, &GenSingle_OnSingletonDestruction);

    EXPECT_EQ(GenSingle_Lookup(7, &text), 0);
    EXPECT_STREQ(text, "text 7");
    cp_freeA(text);
    EXPECT_EQ(g_lookups, lookups + 1);         // the plain function uses the cache
    EXPECT_EQ(first->refs, 2); // the plain function's cache gave its reference back

    // The singleton dies: every cache empties, the plain functions' own ones too, so
    // nobody reaches the dead object; the next use finds the new one.
    EXPECT_EQ(GenSingle_OnSingletonDestruction(first->obj()), 0);
    // g_registered still holds the old address here; reg307 replaces it before the next lookup.
    first.reset();
    Object second(2, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {GenSingle_SlotCount, GenSingle_VERSION}});
    second.put(1, GenSingle_Slot_Lookup, lookupA);
    Registered reg307(second.obj());
    g_seen = {};
    EXPECT_EQ(GenSingle_Lookup(8, &text), 0);
    EXPECT_STREQ(text, "text 8");
    cp_freeA(text);
    // One lookup more than before: the plain function's cache was emptied as well and had to be
    // filled again.
    EXPECT_EQ(g_lookups, lookups + 2);
    EXPECT_TRUE(g_records.empty());
}

TEST_F(Frame, AFailedDeleteListenerRegistrationLeavesTheCacheEmpty) {
    Object s(2, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {GenSingle_SlotCount, GenSingle_VERSION}});
    Registered reg549(s.obj());
    g_listenerStatus = 44;
    VQSObject out = nullptr;
    // The lookup itself succeeds; the call fails on the listener's status 44, which becomes the
    // cause.
    EXPECT_EQ(GenSingle_GetSingleton(&out), -1);
    EXPECT_EQ(g_records.at(0), (Record{32, 44, 900202, 118, ""}));
    g_listenerStatus = 0;
    int lookups = g_lookups;
    EXPECT_EQ(GenSingle_GetSingleton(&out), 0);
    // A new lookup shows that the failed call cached nothing. An object cached without its
    // listener could never be dropped when it dies.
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
    // Not null, so the null below shows that the failing call wrote the out parameter.
    VQSObject out = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(GenSingle_GetSingleton(&out), -1);
    EXPECT_EQ(out, nullptr);
    // 2 went down to 1: the caller got nothing, so the lookup's reference was released and only
    // the registry's is left.
    EXPECT_EQ(s.refs, 1);
    EXPECT_EQ(g_records, (std::vector<Record>{{32, 44, 900202, 118, ""}}));
    // The next call looks the singleton up again and keeps the reference it hands out.
    g_listenerStatus = 0;
    // Set by hand, as the fake lookup adds nothing: again one for the registry and one for the
    // caller.
    s.refs = 2;
    ASSERT_EQ(GenSingle_GetSingleton(&out), 0);
    EXPECT_EQ(out, s.obj());
    // Unchanged: the caller now owns the lookup's reference, and the cache takes none for itself.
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
    // Each round leaves by a different exit: 0 runs Touch to its end, 3 stops at the hook after
    // the singleton was fetched.
    for (int16_t veto : {0, 3}) {
        g_hook = veto;
        // Read anew in each round, so a reference lost in the first would not hide one lost in the
        // second.
        int refs = f.refs;
        EXPECT_EQ(GenFresh_Touch(&count), veto ? -1 : 0);
        EXPECT_EQ(f.refs, refs);
    }
}

// ---- the refusal ----

TEST_F(Frame, TheRefusalRecordsItsMessageAndFailsWithoutEndingTheProcess) {
    Object api(2, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {GenApi_SlotCount, GenApi_VERSION}});
    // The refusing implementation is put into the slot like any other procedure, so the call below
    // goes through the normal frame.
    ASSERT_EQ(GenApi_SetObjectProcW(api.obj(), VQSProc(VQS_GenApi_OldGetProc), GenApi_ID_GenApiGetProc), 0);
    intptr_t proc = 1;
    EXPECT_EQ(GenApiGetProc(api.obj(), 3, &proc), -1);
    // It was 1: the out parameter gets its default before the implementation refuses.
    EXPECT_EQ(proc, 0);
    ASSERT_EQ(g_records.size(), 2u);
    // Two records for one failure: the refusal's own message first, then the function's with the
    // returned -1 as cause.
    EXPECT_EQ(g_records[0], (Record{8, 0, 848, 849, ""}));
    EXPECT_EQ(g_records[1], (Record{32, -1, 900411, 118, ""}));
}

// ---- particular outputs of shipped interfaces ----

// An object of a level-1 interface with room for every slot of the shipped tables.
struct LevelOneObject : FakeObject<2, 40> {
    // The hook sits in the root of each such object. It changes nothing while g_hook is 0, the
    // value SetUp gives it.
    LevelOneObject(int32_t slots, uint32_t version)
        : FakeObject(2, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {slots, version}}) {
        fill(0, VQS_ROOT_PRE_FUNCTION, hook);
    }
    VQSObject obj() { return get(); }
};

int16_t changeSeed(VQSObject, int32_t *seed) {
    g_seen.via += "A";
    // Keeps the value that came in before overwriting it, so a test can check the preset.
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
        // Three outcomes to tell apart: 41 from the method, -1 when the method is missing, and the
        // preset 0 after a veto.
        int32_t seed;
        // A missing method still succeeds with 0 and no record; only the veto gives -1.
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
        // 99 is replaced by the seed the method saw, so the 0 expected below must have come from
        // the frame.
        g_seen.number = 99;
        g_hook = c.hookResult;
        // 7 is none of the possible results, so a seed left unwritten would show.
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
// Answers a different letter from charA, so the byte itself tells which procedure ran.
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
        // The two bytes of the room after the call. A refused call leaves both 0, so the room is
        // cleared before the flags are refused.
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
        // Filled with 0x55 so that a byte nobody wrote can be recognised. In the plain form's row
        // the second byte must keep it, as that byte is not the function's to write.
        unsigned char room[2] = {0x55, 0x55};
        char *out = reinterpret_cast<char *>(room);
        // The procedure follows c.proc; the refused row with kind 2 gets charA, which is never
        // called.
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

// ---- the location table ----

TEST(Locations, IdsNameTheirFunctions) {
    using tb::gen::gentest::location_name;
    struct Case {
        // A method has neighbouring ids, the implementation's and then the function's: 900010 and
        // 900011 for GBPing. An id without a function, such as 900012, gives null.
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
    // Strictly rising ids also rule out duplicates. The loop starts at 1 because each entry is
    // compared with the one before it.
    for (size_t i = 1; i < tb::gen::gentest::kLocationCount; ++i)
        EXPECT_LT(tb::gen::gentest::kLocations[i - 1].id, tb::gen::gentest::kLocations[i].id);
}

// ---- procedure and kind published as one ----

TEST(ProcPair, ReadersNeverSeeAProcedureWithAnotherKind) {
    static tb::frame::ProcPair pair;
    // Filled before the threads start, so the reader's first load already finds a matching pair.
    pair.store(VQSProc(echoA), -1);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread writer([&] {
        // Odd rounds store echoW with 0 and even rounds echoA with -1, so procedure and kind
        // change together on each store.
        for (int i = 0; i < 20000; ++i) pair.store(i % 2 ? VQSProc(echoW) : VQSProc(echoA), i % 2 ? 0 : -1);
        // Set after the last store; it is what ends the reader's loop.
        stop = true;
    });
    std::thread reader([&] {
        while (!stop) {
            // One load must bring both values. Read one after the other, they could come from two
            // different stores.
            auto v = pair.load();
            // The two tests agree for echoW with 0 and for echoA with -1; a mixed pair makes them
            // differ and is counted.
            if ((v.proc == VQSProc(echoW)) != (v.kind == 0)) ++torn;
        }
    });
    // Both threads are joined before the count is read, so no load is still under way.
    writer.join();
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
