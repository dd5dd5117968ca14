// The XFDL library's C functions over hand-built objects: where the installers put each
// id (the two blocks), the singleton every plain form finds and keeps, 16-bit statuses
// counted by their low bits beside the one 32-bit status, the certificate list of an
// old table, the text results and the literal batches.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "XFDL.h"
#include "XFDL_impl.h"
#include "fake_frame.h"
#include "capiruntime/frame/frame.h"
#include "tamberly/cp_string.h"
#include "tamberly/xfdl_functions.h"
#include "xfdl_locations.h"

namespace {

using namespace frametest;
using Call = RootCall;

constexpr uint32_t kNewest = XFDL_VERSION;

// Root, the generic interface and the XFDL table of 32 slots.
struct Lib : FakeObject<3, 32> {
    int refs = 1;
    explicit Lib(uint32_t version = kNewest, uint16_t flags = 0)
        : FakeObject(3, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {5, 0x01010300u}, {32, version}}, flags) {}
    template <class F> void put(int slot, F f) { fill(2, slot, f); }
};

// The object's header comes first, so its address is the object's.
Lib *self(VQSObject o) { return reinterpret_cast<Lib *>(o); }
int16_t addRef(VQSObject o) { return ++self(o)->refs, 0; }
int16_t releaseRef(VQSObject o) { return --self(o)->refs, 0; }

int32_t anyProc() { return 0; }

// Registers an object with the fake registry for its scope.
struct Registered {
    explicit Registered(VQSObject o) { g_registered = o; }
    ~Registered() { g_registered = nullptr; }
    Registered(const Registered &) = delete;
    Registered &operator=(const Registered &) = delete;
};

class XfdlLibrary : public FrameTest {
protected:
    XfdlLibrary() : FrameTest(kServicesOwnMarks) {}
    void SetUp() override {
        FrameTest::SetUp();
        XFDL_OnSingletonDestruction(nullptr);
        tb::frame::clear_singleton_caches();
    }
    void TearDown() override {
        g_registered = nullptr;
        tb::frame::clear_singleton_caches();
        FrameTest::TearDown();
    }
};

// ---- ids: every own stub id selects its slot; everything else goes down the chain ----

TEST_F(XfdlLibrary, InstallersSelectSlotsByStubIdInBothBlocks) {
    struct Row {
        int32_t id;
        int slot; // -1: not the XFDL table's
    };
    std::vector<Row> rows;
    for (int k = 0; k < 30; ++k) {
        rows.push_back({101111 + 3 * k, k});
        rows.push_back({101110 + 3 * k, -1}); // implementation ids
        rows.push_back({101112 + 3 * k, -1}); // by-object ids
    }
    rows.push_back({128302, 30});
    rows.push_back({128305, 31});
    for (int32_t id : {128301, 128303, 128304, 128306, 101100, 101102, 101200})
        rows.push_back({id, -1});
    for (bool wide : {false, true}) {
        for (const Row &r : rows) {
            SCOPED_TRACE(std::to_string(r.id) + (wide ? " wide" : " narrow"));
            Lib lib;
            g_records.clear();
            g_rootCalls.clear();
            auto install = wide ? XFDL_SetObjectProcW : XFDL_SetObjectProc;
            EXPECT_EQ(install(lib.get(), VQSProc(anyProc), r.id), 0);
            EXPECT_TRUE(g_records.empty());
            if (r.slot < 0) {
                // Through the generic interface's installer of the same kind to the root.
                EXPECT_EQ(g_rootCalls, (std::vector<Call>{{r.id, wide ? 1 : 0}}));
                for (VQSProc p : lib.tables[2].slots) EXPECT_EQ(p, nullptr);
                continue;
            }
            EXPECT_TRUE(g_rootCalls.empty());
            EXPECT_EQ(lib.tables[2].slots[r.slot], VQSProc(anyProc));
            EXPECT_EQ(lib.mark(2, r.slot), wide ? 0 : 1);
        }
    }
}

TEST_F(XfdlLibrary, InstallerRefusalsCarryTheInstallersIds) {
    Lib lib;
    EXPECT_EQ(XFDL_SetObjectProc(nullptr, VQSProc(anyProc), 101111), -1);
    EXPECT_EQ(XFDL_SetObjectProcW(lib.get(), VQSProc(anyProc), 0), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101104, 107, ""}, {8, 0, 101105, 107, ""}}));
    // A generic interface's own id lands in its table, not in the XFDL one.
    g_records.clear();
    EXPECT_EQ(XFDL_SetObjectProcW(lib.get(), VQSProc(anyProc), 100111), 0);
    EXPECT_EQ(lib.tables[1].slots[0], VQSProc(anyProc));
    EXPECT_TRUE(g_rootCalls.empty());
}

TEST_F(XfdlLibrary, LocationNamesOfBothBlocks) {
    const std::pair<int32_t, const char *> rows[] = {
        {101102, "XFDL_GetSingleton"},
        {101103, "XFDL_OnSingletonDestruction"},
        {101104, "XFDL_SetObjectProc"},
        {101105, "XFDL_SetObjectProcW"},
        {101110, "VQS_XFDL_ZFLCreate"},
        {101111, "ZFLCreate"},
        {101112, "ZFLCreateByObject"},
        {101189, "ZFLGetEngineCertificateList"},
        {101198, "ZFLReadDocumentWithSchemas"},
        {101199, "ZFLReadDocumentWithSchemasByObject"},
        {128301, "VQS_XFDL_ZFLReadDocumentPoolWithSchemas"},
        {128302, "ZFLReadDocumentPoolWithSchemas"},
        {128303, "ZFLReadDocumentPoolWithSchemasByObject"},
        {128305, "ZFLReadFormPoolWithSchemas"},
        {128306, "ZFLReadFormPoolWithSchemasByObject"},
    };
    for (auto [id, name] : rows) {
        SCOPED_TRACE(id);
        ASSERT_NE(tb::gen::xfdl::location_name(id), nullptr);
        EXPECT_STREQ(tb::gen::xfdl::location_name(id), name);
    }
    // The block ends at 101199: 101200 begins another interface's.
    const char *next = tb::gen::xfdl::location_name(101200);
    EXPECT_EQ(std::string(next ? next : "").find("XFDL"), std::string::npos);
    EXPECT_EQ(tb::gen::xfdl::location_name(128300), nullptr);
    EXPECT_EQ(XFDL_ID_ZFLReadDocumentPoolWithSchemas, 128302);
    EXPECT_EQ(XFDL_ID_ZFLReadFormPoolWithSchemas, 128305);
    EXPECT_EQ(XFDL_Slot_ZFLReadFormPoolWithSchemas, 31);
}

// ---- singleton access ----

int32_t encodeFile(VQSObject, const char *, const char *) { return 0; }

TEST_F(XfdlLibrary, WithoutAnImplementationEveryFormFailsAndTriesAgainLater) {
    EXPECT_EQ(ZFLEncodeFromFile("a", "b"), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101102, 550, "com.vexo.xfdl.XFDL"},
                                              {32, 0, 101135, 118, ""}}));
    Lib lib;
    lib.put(XFDL_Slot_ZFLEncodeFromFile, encodeFile);
    Registered reg1(lib.get());
    g_records.clear();
    EXPECT_EQ(ZFLEncodeFromFile("a", "b"), 0);
    EXPECT_TRUE(g_records.empty());
}

TEST_F(XfdlLibrary, EachFunctionKeepsItsOwnPointerUntilTheSingletonDies) {
    Lib lib(kNewest, VQS_OBJ_COUNTED);
    lib.tables[0].slots[VQS_ROOT_ADD_REF] = VQSProc(addRef);
    lib.tables[0].slots[VQS_ROOT_RELEASE_REF] = VQSProc(releaseRef);
    lib.put(XFDL_Slot_ZFLEncodeFromFile, encodeFile);
    Registered reg2(lib.get());
    EXPECT_EQ(ZFLEncodeFromFile("a", "b"), 0);
    EXPECT_EQ(g_lookups, 1);
    EXPECT_EQ(ZFLEncodeFromFile("a", "b"), 0);
    EXPECT_EQ(g_lookups, 1);
    // The wide form's own pointer is still empty: it asks GetSingleton (a cache hit).
    EXPECT_EQ(ZFLEncodeFromFileW(u"a", u"b"), 0);
    EXPECT_EQ(g_lookups, 1);
    // No function keeps a reference of its own: every reference GetSingleton handed out
    // was given back, and the fake registry's lookup added none of its own.
    EXPECT_EQ(lib.refs, 1 - g_lookups);
    // The singleton dies: every pointer is emptied, the next call looks it up again.
    ASSERT_EQ(g_listener, &XFDL_OnSingletonDestruction);
    g_listener(lib.get());
    Lib second;
    second.put(XFDL_Slot_ZFLEncodeFromFile, encodeFile);
    Registered reg3(second.get());
    EXPECT_EQ(ZFLEncodeFromFile("a", "b"), 0);
    EXPECT_EQ(g_lookups, 2);
}

TEST_F(XfdlLibrary, AFailedListenerRegistrationGivesBackTheLookupsReference) {
    Lib lib(kNewest, VQS_OBJ_COUNTED);
    lib.tables[0].slots[VQS_ROOT_ADD_REF] = VQSProc(addRef);
    lib.tables[0].slots[VQS_ROOT_RELEASE_REF] = VQSProc(releaseRef);
    lib.refs = 2; // the registry's and the one its lookup adds for the caller
    lib.put(XFDL_Slot_ZFLEncodeFromFile, encodeFile);
    Registered reg4(lib.get());
    g_listenerStatus = 9;
    VQSObject out = nullptr;
    EXPECT_EQ(XFDL_GetSingleton(&out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(lib.refs, 1);
    EXPECT_EQ(g_records, (std::vector<Record>{{32, 9, 101102, 118, ""}}));
}

TEST_F(XfdlLibrary, TwoThreadsLookTheSingletonUpOnce) {
    Lib lib;
    lib.put(XFDL_Slot_ZFLEncodeFromFile, encodeFile);
    Registered reg5(lib.get());
    std::thread a([] { EXPECT_EQ(ZFLEncodeFromFile("a", "b"), 0); });
    std::thread b([] { EXPECT_EQ(ZFLEncodeFromFileW(u"a", u"b"), 0); });
    a.join();
    b.join();
    EXPECT_EQ(g_lookups, 1);
    EXPECT_EQ(g_listeners, 1);
}

// ---- statuses and the hook ----

int32_t g_answer = 0;
int32_t g_hookAnswer = 0;
int32_t answerFile(VQSObject, const char *, const char *) { return g_answer; }
int32_t answerCerts(VQSObject, const char *, uint32_t *status, VQSObject **list, int32_t *count) {
    *status = 0;
    *list = nullptr;
    *count = 0;
    return g_answer;
}
// A hook whose answer is read as 16 bits: 0x10000 is no veto.
int32_t hook(VQSObject, int32_t) { return g_hookAnswer; }

TEST_F(XfdlLibrary, SixteenBitStatusesCountByTheirLowBitsTheCertificateListByAll) {
    Lib lib;
    lib.put(XFDL_Slot_ZFLEncodeFromFile, answerFile);
    lib.put(XFDL_Slot_ZFLGetEngineCertificateList, answerCerts);
    struct Case {
        int32_t answer;
        int16_t file;       // ZFLEncodeFromFileByObject
        int32_t cause16;    // its record's cause (0: none)
        int32_t certs;      // ZFLGetEngineCertificateListByObject
    };
    const Case cases[] = {
        {0, 0, 0, 0},
        {0x10000, 0, 0, -1},
        {5, -1, 5, -1},
        {0x1FFFF, -1, -1, -1},
        {-1, -1, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        g_answer = c.answer;
        g_records.clear();
        EXPECT_EQ(ZFLEncodeFromFileByObject(lib.get(), "a", "b"), c.file);
        if (c.cause16) {
            EXPECT_EQ(g_records, (std::vector<Record>{{32, c.cause16, 101136, 118, ""}}));
        } else {
            EXPECT_TRUE(g_records.empty());
        }
        g_records.clear();
        uint32_t status = 1;
        VQSObject *list = nullptr;
        int32_t count = 3;
        EXPECT_EQ(ZFLGetEngineCertificateListByObject(lib.get(), "e", &status, &list, &count), c.certs);
        if (c.certs) {
            EXPECT_EQ(g_records, (std::vector<Record>{{32, c.answer, 101190, 118, ""}}));
        }
    }
}

TEST_F(XfdlLibrary, AHookAnsweringOnlyHighBitsLetsTheCallProceed) {
    Lib lib;
    lib.tables[0].version = 0x02000300u;
    lib.tables[0].slots[VQS_ROOT_PRE_FUNCTION] = VQSProc(hook);
    lib.put(XFDL_Slot_ZFLEncodeFromFile, encodeFile);
    g_hookAnswer = 0x10000;
    EXPECT_EQ(ZFLEncodeFromFileByObject(lib.get(), "a", "b"), 0);
    g_hookAnswer = 7;
    EXPECT_EQ(ZFLEncodeFromFileByObject(lib.get(), "a", "b"), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{32, 7, 101136, 118, ""}}));
}

TEST_F(XfdlLibrary, TheCertificateListOfAnOldTableIsEmptyWithoutARecord) {
    struct Case {
        const char *name;
        uint32_t version;
        bool slot;
        std::function<int32_t(VQSObject, uint32_t *, VQSObject **, int32_t *)> call;
    };
    auto byObject = [](VQSObject o, uint32_t *s, VQSObject **l, int32_t *n) {
        return ZFLGetEngineCertificateListByObject(o, "e", s, l, n);
    };
    auto byProc = [](VQSObject, uint32_t *s, VQSObject **l, int32_t *n) {
        return ZFLGetEngineCertificateListByProc(VQSProc(answerCerts), -1, -1, "e", s, l, n);
    };
    auto plain = [](VQSObject, uint32_t *s, VQSObject **l, int32_t *n) {
        return ZFLGetEngineCertificateListW(u"e", s, l, n);
    };
    const Case cases[] = {
        {"by object, table 1.1", 0x01010300u, true, byObject},
        {"by object, empty slot", kNewest, false, byObject},
        {"by procedure, table 1.1", 0x01010300u, true, byProc},
        {"wide, empty slot", kNewest, false, plain},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Lib lib(c.version);
        if (c.slot) lib.put(XFDL_Slot_ZFLGetEngineCertificateList, answerCerts);
        Registered reg6(lib.get());
        uint32_t status = 7;
        VQSObject junk = nullptr;
        VQSObject *list = &junk;
        int32_t count = 3;
        EXPECT_EQ(c.call(lib.get(), &status, &list, &count), 0);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(status, 0xFFFFFFFFu);
        EXPECT_TRUE(g_records.empty());
    }
    // Without a status pointer the call is refused before anything else.
    SetUp();
    VQSObject *list = nullptr;
    int32_t count = 0;
    EXPECT_EQ(ZFLGetEngineCertificateList("e", nullptr, &list, &count), -1);
    EXPECT_EQ(ZFLGetEngineCertificateListWByObject(nullptr, u"e", nullptr, &list, &count), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101189, 107, ""}, {8, 0, 101190, 107, ""}}));
    EXPECT_EQ(g_lookups, 0);
}

TEST_F(XfdlLibrary, OutValuesAreResetBeforeTheSingletonIsLookedFor) {
    // Nothing registered: the lookup fails, the resets stand.
    int16_t flag = 0;
    char *name = reinterpret_cast<char *>(1);
    EXPECT_EQ(ZFLDigitalSignatureEngineAvailable("x", &name, &flag), -1);
    EXPECT_EQ(flag, -1);
    EXPECT_EQ(name, nullptr);
    int32_t value = 9;
    flag = 0;
    EXPECT_EQ(ZFLConvertToLongByProc(VQSProc(anyProc), -1, -1, "1", nullptr, &value, &flag), -1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(flag, -1);
    // A by-object form with a null object touches nothing.
    g_records.clear();
    flag = 0;
    EXPECT_EQ(ZFLIsDigitalSignaturesAvailableByObject(nullptr, &flag), -1);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101121, 107, ""}}));
}

TEST_F(XfdlLibrary, UnknownKindPairsAreRefused) {
    Lib lib;
    Registered reg7(lib.get());
    struct Case {
        int32_t caller, proc;
    };
    for (Case c : {Case{1, 0}, Case{-1, 2}, Case{5, 5}}) {
        SCOPED_TRACE(std::to_string(c.caller) + "/" + std::to_string(c.proc));
        g_records.clear();
        EXPECT_EQ(ZFLEncodeFromFileByProc(VQSProc(encodeFile), c.caller, c.proc, "a", "b"), -1);
        EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101135, 107, ""}}));
        g_records.clear();
        EXPECT_EQ(ZFLGetLibVersionByProc(VQSProc(anyProc), c.caller, c.proc), nullptr);
        EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101117, 107, ""}}));
    }
}

// ---- document reading ----

VQSObject g_readForm = nullptr;
int32_t readDocA(VQSObject, const char *, uint32_t, const char *, char **line, VQSObject *form) {
    if (line) {
        *line = cp_mallocA(5);
        std::memcpy(*line, "text", 5);
    }
    *form = g_readForm;
    return 0;
}

TEST_F(XfdlLibrary, AReadWhoseContentTypeFailsToConvertLeavesNoForm) {
    Lib lib; // narrow: a wide caller's strings convert both ways
    lib.put(XFDL_Slot_ZFLReadDocument, readDocA);
    static Lib read; // the form handed back; outlives the calls
    g_readForm = read.get();
    struct Case {
        const char *name;
        int fault; // conversions that succeed before one fails (-1: none fails)
        int16_t result;
        bool formKept;
    };
    const Case cases[] = {
        {"every conversion succeeds", -1, 0, true},
        {"the file name fails: nothing read", 0, -1, false},
        {"the content-type line fails to come back", 2, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_records.clear();
        tb::frame::set_conversion_fault(c.fault);
        TBWChar *line = nullptr;
        VQSObject form = lib.get(); // reset before anything
        EXPECT_EQ(ZFLReadDocumentWByObject(lib.get(), u"f", 0, u"application/vnd.xfdl", &line, &form), c.result);
        tb::frame::set_conversion_fault(-1);
        EXPECT_EQ(form, c.formKept ? read.get() : nullptr);
        if (c.result == 0) {
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(std::u16string(line), u"text");
        } else {
            EXPECT_EQ(line, nullptr);
            bool recorded = false;
            for (const Record &r : g_records) recorded |= r.location == 101175 && r.message == 118 && r.kind == 32;
            EXPECT_TRUE(recorded);
        }
        cp_freeW(line);
    }
}

// ---- the text results ----

std::string g_version = "6.0.0";
char *versionA(VQSObject) {
    char *s = cp_mallocA(static_cast<int32_t>(g_version.size() + 1));
    std::memcpy(s, g_version.c_str(), g_version.size() + 1);
    return s;
}
TBWChar *versionW(VQSObject) {
    TBWChar *s = cp_mallocW(6);
    std::memcpy(s, u"6.0.0", 6 * sizeof(TBWChar));
    return s;
}
// An implementation that fails by the error seed: it records an error and answers a string.
char *failingName(VQSObject o, int32_t) {
    record_report(8, 0, 1787, 107, nullptr);
    ++g_seed;
    return versionA(o);
}

TEST_F(XfdlLibrary, TextResultsComeInTheCallersKind) {
    for (bool wideImpl : {false, true}) {
        SCOPED_TRACE(wideImpl ? "wide implementation" : "narrow implementation");
        Lib lib(kNewest, wideImpl ? VQS_OBJ_ALL_WIDE : 0);
        if (wideImpl) lib.put(XFDL_Slot_ZFLGetLibVersion, versionW);
        else lib.put(XFDL_Slot_ZFLGetLibVersion, versionA);
        Registered reg8(lib.get());
        char *a = ZFLGetLibVersion();
        ASSERT_NE(a, nullptr);
        EXPECT_STREQ(a, "6.0.0");
        cp_freeA(a);
        TBWChar *w = ZFLGetLibVersionWByObject(lib.get());
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(std::u16string(w), u"6.0.0");
        cp_freeW(w);
        // By procedure: the caller's kind decides what comes back.
        w = reinterpret_cast<TBWChar *>(
            ZFLGetLibVersionByProc(VQSProc(wideImpl ? VQSProc(versionW) : VQSProc(versionA)), 0, wideImpl ? 0 : -1));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(std::u16string(w), u"6.0.0");
        cp_freeW(w);
        EXPECT_TRUE(g_records.empty());
        tb::frame::clear_singleton_caches();
    }
}

TEST_F(XfdlLibrary, ATextResultFailingByTheSeedIsFreedAndNull) {
    Lib lib;
    lib.put(XFDL_Slot_ZFLFindNameByCode, failingName);
    // Under AddressSanitizer a string left unfreed shows as a leak.
    EXPECT_EQ(ZFLFindNameByCodeByObject(lib.get(), 0x2000), nullptr);
    EXPECT_EQ(ZFLFindNameByCodeWByObject(lib.get(), 0x2000), nullptr);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 1787, 107, ""},
                                              {32, 0, 101151, 118, ""},
                                              {8, 0, 1787, 107, ""},
                                              {32, 0, 101151, 118, ""}}));
    // An empty slot answers 749 at the by-object id.
    Lib empty;
    g_records.clear();
    EXPECT_EQ(ZFLFindNameByCodeByObject(empty.get(), 0x2000), nullptr);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101151, 749, ""}}));
}

// ---- the literal batches ----

struct Batch {
    std::vector<std::string> literals;
    std::vector<std::string> charsets;
    int32_t nodes = 0;
};
Batch g_batch;

int32_t literalsA(VQSObject, const VQSObject *, int32_t n, const char *const *lits, int32_t) {
    g_batch = {};
    g_batch.nodes = n;
    for (int32_t i = 0; i < n; ++i) g_batch.literals.emplace_back(lits[i] ? lits[i] : "(null)");
    return 0;
}
int32_t literalsExA(VQSObject, const VQSObject *, int32_t n, const char *const *lits, int32_t,
                    const char *const *sets, int32_t) {
    literalsA(nullptr, nullptr, n, lits, n);
    for (int32_t i = 0; sets && i < n; ++i) g_batch.charsets.emplace_back(sets[i] ? sets[i] : "(null)");
    return 0;
}

TEST_F(XfdlLibrary, LiteralBatchesRefuseListsThatDoNotCoverTheNodes) {
    Lib lib;
    lib.put(XFDL_Slot_ZFLSetLiterals, literalsA);
    lib.put(XFDL_Slot_ZFLSetLiteralsEx, literalsExA);
    Registered reg9(lib.get());
    VQSObject nodes[2] = {lib.get(), lib.get()};
    const char *lits[2] = {"a", "b"};
    const char *sets[2] = {"UTF-8", nullptr};
    struct Case {
        const char *name;
        const VQSObject *nodes;
        int32_t nodeCount;
        const char *const *literals;
        int32_t literalCount;
        const char *const *charsets;
        int32_t charsetCount;
        bool ex;    // the batch with character sets
        bool plain; // the batch without (which has no character sets)
    };
    const Case cases[] = {
        {"equal lists", nodes, 2, lits, 2, nullptr, 0, true, true},
        {"no nodes", nullptr, 0, nullptr, 0, nullptr, 0, true, true},
        {"more literals than nodes", nodes, 1, lits, 2, nullptr, 0, true, true},
        {"null node list with a count", nullptr, 2, lits, 2, nullptr, 0, false, false},
        {"null literal list with a count", nodes, 2, nullptr, 2, nullptr, 0, false, false},
        {"fewer literals than nodes", nodes, 2, lits, 1, nullptr, 0, false, false},
        {"null literals for two nodes", nodes, 2, nullptr, 0, nullptr, 0, false, false},
        {"character sets for every node", nodes, 2, lits, 2, sets, 2, true, true},
        {"null character sets with a count", nodes, 2, lits, 2, nullptr, 2, false, true},
        {"fewer character sets than nodes", nodes, 2, lits, 2, sets, 1, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_records.clear();
        g_batch = {};
        int16_t ex = ZFLSetLiteralsEx(c.nodes, c.nodeCount, c.literals, c.literalCount, c.charsets, c.charsetCount);
        EXPECT_EQ(ex, c.ex ? 0 : -1);
        if (!c.ex) {
            EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101192, 107, ""}}));
        } else {
            EXPECT_EQ(g_batch.nodes, c.nodeCount);
        }
        g_records.clear();
        g_batch = {};
        int16_t plain = ZFLSetLiteralsByObject(lib.get(), c.nodes, c.nodeCount, c.literals, c.literalCount);
        EXPECT_EQ(plain, c.plain ? 0 : -1);
        if (!c.plain) {
            EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101187, 107, ""}}));
        } else {
            EXPECT_EQ(g_batch.nodes, c.nodeCount);
        }
    }
}

TEST_F(XfdlLibrary, EqualKindsHandTheCharacterSetsOnUnchanged) {
    Lib lib;
    lib.put(XFDL_Slot_ZFLSetLiteralsEx, literalsExA);
    Registered reg10(lib.get());
    VQSObject nodes[2] = {lib.get(), lib.get()};
    const char *lits[2] = {"Gr\xC3\xBC\xC3\x9F" "e", "b"};
    const char *sets[2] = {"UTF-8", nullptr};
    ASSERT_EQ(ZFLSetLiteralsExByObject(lib.get(), nodes, 2, lits, 2, sets, 2), 0);
    EXPECT_EQ(g_batch.literals, (std::vector<std::string>{lits[0], "b"}));
    EXPECT_EQ(g_batch.charsets, (std::vector<std::string>{"UTF-8", "(null)"}));
    ASSERT_EQ(ZFLSetLiteralsExByProc(VQSProc(literalsExA), -1, -1, nodes, 2, lits, 2, nullptr, 0), 0);
    EXPECT_TRUE(g_batch.charsets.empty());
    EXPECT_TRUE(g_records.empty());
    // An old table answers 749.
    Lib old(0x01020300u);
    EXPECT_EQ(ZFLSetLiteralsExByObject(old.get(), nodes, 2, lits, 2, nullptr, 0), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101193, 749, ""}}));
}

TEST_F(XfdlLibrary, ThePlainBatchConvertsItsLiteralsWithTheSystemCodePage) {
    Lib lib(kNewest, VQS_OBJ_ALL_WIDE);
    static std::vector<std::u16string> seen;
    lib.put(XFDL_Slot_ZFLSetLiterals, +[](VQSObject, const VQSObject *, int32_t n, const TBWChar *const *l, int32_t) {
        seen.clear();
        for (int32_t i = 0; i < n; ++i) seen.emplace_back(l[i]);
        return int32_t(0);
    });
    VQSObject nodes[1] = {lib.get()};
    const char *lits[1] = {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\xF0\x9D\x84\x9E"};
    ASSERT_EQ(ZFLSetLiteralsByObject(lib.get(), nodes, 1, lits, 1), 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], u"Grüße €𝄞");
}

} // namespace
