// The C functions of form-function packages, the function-call manager, the parsers and
// the default provider over hand-built objects: installers and their chains, the
// evaluation's failure cause, the help record (with every field's conversion failing in
// turn), the manager's singleton and its caches, and the parser and provider methods.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "FunctionCallManager_impl.h"
#include "FunctionCall_impl.h"
#include "HTMLParser.h"
#include "Parser_impl.h"
#include "UFDLParser.h"
#include "XFDLDefaultProvider_impl.h"
#include "XFDLParser.h"
#include "fake_frame.h"
#include "capiruntime/frame/frame.h"
#include "python_codecs.h"
#include "tamberly/cp_string.h"
#include "tamberly/function_call_functions.h"

namespace {

using namespace frametest;

// Root, the generic interface and the interface's own level (and one above it for the
// derived parsers), 16 slots each, every table of version 1.2.0.
constexpr int kLevels = 4;
constexpr uint32_t kNewest = 0x01020300u;
struct Object : FakeObject<kLevels, 16> {
    explicit Object(uint16_t flags = 0, uint32_t version = kNewest) : FakeObject(kLevels, version, flags) {}
    // The own level's table at an older version.
    Object &at(uint32_t version) {
        tables[2].version = version;
        return *this;
    }
};

int32_t anyProc() { return 0; }

// Kinds go to the tables' own marks; the singleton caches start empty in every test.
class FunctionFrame : public FrameTest {
protected:
    FunctionFrame() : FrameTest(kServicesOwnMarks) {}
    void SetUp() override {
        FrameTest::SetUp();
        tb::frame::clear_singleton_caches();
    }
    void TearDown() override {
        tb::frame::clear_singleton_caches();
        FrameTest::TearDown();
    }
};

// An object registered as the registry's singleton for the scope of a test.
struct Registered {
    explicit Registered(VQSObject o) { g_registered = o; }
    ~Registered() { g_registered = nullptr; }
};

std::string narrow(const char16_t *w) {
    std::string s;
    if (w)
        for (; *w; ++w) s += static_cast<char>(*w < 0x80 ? *w : '?');
    return s;
}

// ---- installers ----

using Installer = int16_t (*)(VQSObject, VQSProc, int32_t);

// Where each installer puts each id: its own level, or down the same-kind chain to the
// root, which the generic interface reaches for every id it does not know.
TEST_F(FunctionFrame, InstallersPutOwnIdsInTheirSlotsAndPassTheRestDown) {
    struct Case {
        const char *name;
        Installer install;
        bool wide;
        int32_t id;
        int slot; // level 2; -1: handed down to the root
    };
    const Case cases[] = {
        {"evaluate by its kept id", FunctionCall_SetObjectProc, false, 12521, 0},
        {"help by its kept id, wide", FunctionCall_SetObjectProcW, true, 12569, 1},
        {"evaluate's implementation id passes down", FunctionCall_SetObjectProc, false, 101550, -1},
        {"help's implementation id passes down, wide", FunctionCall_SetObjectProcW, true, 101553, -1},
        {"the block's stub id of evaluate is no own id", FunctionCall_SetObjectProc, false, 101551, -1},
        {"manager: register", FunctionCallManager_SetObjectProc, false, 101574, 1},
        {"manager: a by-object id passes down", FunctionCallManager_SetObjectProc, false, 101575, -1},
        {"manager: function exists, wide", FunctionCallManager_SetObjectProcW, true, 101598, 9},
        {"manager: an id nobody knows", FunctionCallManager_SetObjectProc, false, 5, -1},
        {"parser: write with text", Parser_SetObjectProc, false, 101030, 3},
        {"parser: an implementation id passes down", Parser_SetObjectProc, false, 101020, -1},
        {"HTML parser: read into the parser's table", HTMLParser_SetObjectProc, false, 101021, 0},
        {"HTML parser: wide, as the parser's wide installer", HTMLParser_SetObjectProcW, true, 101021, 0},
        {"UFDL parser: write option", UFDLParser_SetObjectProc, false, 101027, 2},
        {"XFDL parser: write with text, wide", XFDLParser_SetObjectProcW, true, 101030, 3},
        {"XFDL parser: an unknown id reaches the root", XFDLParser_SetObjectProcW, true, 101060, -1},
        {"provider: its one slot", XFDLDefaultProvider_SetObjectProc, false, 101091, 0},
        {"provider: the implementation id passes down", XFDLDefaultProvider_SetObjectProc, false, 101090, -1},
    };
    for (uint16_t flags : {uint16_t(0), uint16_t(VQS_OBJ_PER_SLOT_KINDS)}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (flags ? ", per-slot kinds" : ""));
            Object o(flags);
            g_records.clear();
            g_rootCalls.clear();
            EXPECT_EQ(c.install(o.get(), VQSProc(anyProc), c.id), 0);
            EXPECT_TRUE(g_records.empty());
            if (c.slot < 0) {
                // The chain keeps the installer's kind all the way down.
                EXPECT_EQ(g_rootCalls, (std::vector<RootCall>{{c.id, c.wide}}));
                for (const auto &t : o.tables)
                    for (VQSProc p : t.slots) EXPECT_EQ(p, nullptr);
                continue;
            }
            EXPECT_TRUE(g_rootCalls.empty());
            EXPECT_EQ(o.tables[2].slots[c.slot], VQSProc(anyProc));
            EXPECT_EQ(o.mark(2, c.slot), c.wide ? 0 : flags ? -1 : 1);
        }
    }
}

// A null object or id 0 is refused under the installer's own id; a null procedure is
// stored. A failure further down is recorded at every installer it passes.
TEST_F(FunctionFrame, InstallersRefuseUnderTheirOwnIds) {
    struct Case {
        Installer install;
        int32_t own, id;
    };
    const Case cases[] = {
        {FunctionCall_SetObjectProc, 101542, 12521},       {FunctionCall_SetObjectProcW, 101543, 12569},
        {FunctionCallManager_SetObjectProc, 101564, 101571}, {FunctionCallManager_SetObjectProcW, 101565, 101598},
        {Parser_SetObjectProc, 101012, 101021},            {Parser_SetObjectProcW, 101013, 101030},
        {HTMLParser_SetObjectProc, 101042, 101021},        {HTMLParser_SetObjectProcW, 101043, 101021},
        {UFDLParser_SetObjectProc, 101052, 101024},        {UFDLParser_SetObjectProcW, 101053, 101024},
        {XFDLParser_SetObjectProc, 101062, 101027},        {XFDLParser_SetObjectProcW, 101063, 101027},
        {XFDLDefaultProvider_SetObjectProc, 101082, 101091}, {XFDLDefaultProvider_SetObjectProcW, 101083, 101091},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.own);
        Object o;
        g_records.clear();
        EXPECT_EQ(c.install(nullptr, VQSProc(anyProc), c.id), -1);
        EXPECT_EQ(c.install(o.get(), VQSProc(anyProc), 0), -1);
        EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, c.own, 107, ""}, {8, 0, c.own, 107, ""}}));
        // A null procedure empties the slot its id selects.
        g_records.clear();
        for (int s = 0; s < 10; ++s) o.fill(2, s, anyProc);
        EXPECT_EQ(c.install(o.get(), nullptr, c.id), 0);
        EXPECT_TRUE(g_records.empty());
        int emptied = 0;
        for (int s = 0; s < 10; ++s) emptied += o.tables[2].slots[s] == nullptr;
        EXPECT_EQ(emptied, 1);
    }
    // The root refuses: each installer on the way records the root's status.
    Object o;
    g_records.clear();
    g_rootStatus = 7;
    EXPECT_EQ(HTMLParser_SetObjectProcW(o.get(), VQSProc(anyProc), 101020), 7);
    EXPECT_EQ(g_records, (std::vector<Record>{
        {32, 7, 100103, 118, ""}, {32, 7, 101013, 118, ""}, {32, 7, 101043, 118, ""}}));
}

// ---- evaluation ----

struct Seen {
    int calls = 0;
    std::string packageA, functionA;
    std::u16string packageW, functionW;
    bool nullPackage = false;
    uint32_t id = 0;
    intptr_t key = 0;
    int32_t count = 0;
    int16_t command = 0;
    VQSObject functionData = nullptr;
};
Seen g_seen;
int16_t g_answer = 0;
bool g_registers = false, g_clears = false;

void answer_errors() {
    if (g_registers) tb::frame::register_error("package", 1, 8, 0, 101550, 144);
    if (g_clears) g_records.clear();
}

int32_t evaluateA(VQSObject, const char *package, const char *function, uint32_t id, intptr_t key, int16_t command,
                  VQSObject, VQSObject, VQSObject *functionData, VQSObject *, const VQSObject *, int32_t count,
                  VQSObject) {
    ++g_seen.calls;
    g_seen.nullPackage = !package;
    g_seen.packageA = package ? package : "";
    g_seen.functionA = function ? function : "";
    g_seen.id = id;
    g_seen.key = key;
    g_seen.command = command;
    g_seen.count = count;
    g_seen.functionData = *functionData;
    answer_errors();
    return g_answer;
}
int32_t evaluateW(VQSObject, const TBWChar *package, const TBWChar *function, uint32_t, intptr_t key, int16_t,
                  VQSObject, VQSObject, VQSObject *functionData, VQSObject *, const VQSObject *, int32_t,
                  VQSObject) {
    ++g_seen.calls;
    g_seen.key = key;
    g_seen.nullPackage = !package;
    g_seen.packageW = package ? package : u"";
    g_seen.functionW = function ? function : u"";
    // The package replaces its data through the holder.
    *functionData = reinterpret_cast<VQSObject>(&g_seen);
    answer_errors();
    return g_answer;
}

class Evaluate : public FunctionFrame {
protected:
    void SetUp() override {
        FunctionFrame::SetUp();
        g_seen = Seen{};
        g_answer = 0;
        g_registers = g_clears = false;
    }
};

// The seed rule decides; a failure carries the package's answer as its cause.
TEST_F(Evaluate, TheSeedRuleDecidesAndTheAnswerIsTheCause) {
    struct Case {
        const char *name;
        int16_t answer;
        bool registers, clears;
        int16_t result;
        std::vector<Record> records;
    };
    const Case cases[] = {
        {"a value without an error", 7, false, false, 7, {}},
        {"zero is a value too", 0, false, false, 0, {}},
        {"an error left behind", 7, true, false, -1, {{8, 0, 101550, 144, ""}, {32, 7, 12521, 118, ""}}},
        {"a negative answer is the cause, sign and all", -3, true, false, -1,
         {{8, 0, 101550, 144, ""}, {32, -3, 12521, 118, ""}}},
        {"an error registered and cleared again", 7, true, true, 7, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Object o;
        o.fill(2, 0, evaluateA);
        g_answer = c.answer;
        g_registers = c.registers;
        g_clears = c.clears;
        VQSObject fd = nullptr, id = nullptr;
        VQSObject args[2] = {o.get(), o.get()};
        EXPECT_EQ(FunctionCallEvaluate(o.get(), "system", "strlen", 42, 9, 1, nullptr, nullptr, &fd, &id, args, 2,
                                       nullptr),
                  c.result);
        EXPECT_EQ(g_records, c.records);
        EXPECT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_seen.id, 42u);
        EXPECT_EQ(g_seen.key, 9);
        EXPECT_EQ(g_seen.command, 1);
        EXPECT_EQ(g_seen.count, 2);
    }
}

// The instance key is pointer-sized in every form: the address of a call node (or any
// pointer-sized value) reaches the package whole, never cut to 32 bits.
TEST_F(Evaluate, TheInstanceKeyArrivesPointerSized) {
    int onTheStack = 0;
    const intptr_t keys[] = {reinterpret_cast<intptr_t>(&onTheStack), reinterpret_cast<intptr_t>(&g_seen),
                             INTPTR_MAX, INTPTR_MIN, -1,
                             static_cast<intptr_t>(sizeof(intptr_t) > 4 ? (intptr_t(1) << 40) + 5 : 5)};
    VQSObject fd = nullptr, id = nullptr;
    for (intptr_t key : keys) {
        SCOPED_TRACE(key);
        Object narrow;
        narrow.fill(2, 0, evaluateA);
        g_seen = Seen{};
        EXPECT_EQ(FunctionCallEvaluate(narrow.get(), "p", "f", 1, key, 1, nullptr, nullptr, &fd, &id, nullptr, 0,
                                       nullptr),
                  0);
        EXPECT_EQ(g_seen.key, key);
        Object wide(VQS_OBJ_ALL_WIDE);
        wide.fill(2, 0, evaluateW);
        g_seen = Seen{};
        EXPECT_EQ(FunctionCallEvaluateW(wide.get(), u"p", u"f", 1, key, 1, nullptr, nullptr, &fd, &id, nullptr, 0,
                                        nullptr),
                  0);
        EXPECT_EQ(g_seen.key, key);
        g_seen = Seen{};
        EXPECT_EQ(FunctionCallEvaluateByProc(narrow.get(), VQSProc(evaluateA), -1, -1, "p", "f", 1, key, 1, nullptr,
                                             nullptr, &fd, &id, nullptr, 0, nullptr),
                  0);
        EXPECT_EQ(g_seen.key, key);
    }
}

// What is refused before the call, and what the table decides.
TEST_F(Evaluate, RefusalsAndTheTable) {
    VQSObject fd = nullptr, id = nullptr;
    Object o;
    o.fill(2, 0, evaluateA);
    Object empty;
    Object old;
    old.at(0x01000300u).fill(2, 0, evaluateA);
    struct Case {
        const char *name;
        VQSObject object;
        VQSObject *functionData, *instanceData;
        Record record;
    };
    const Case cases[] = {
        {"no object", nullptr, &fd, &id, {8, 0, 12521, 107, ""}},
        {"no function data holder", o.get(), nullptr, &id, {8, 0, 12521, 107, ""}},
        {"no instance data holder", o.get(), &fd, nullptr, {8, 0, 12521, 107, ""}},
        {"never installed", empty.get(), &fd, &id, {8, 0, 12521, 749, ""}},
        {"a table older than 1.1.0", old.get(), &fd, &id, {8, 0, 12521, 749, ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_records.clear();
        EXPECT_EQ(FunctionCallEvaluate(c.object, "p", "f", 0, 1, 1, nullptr, nullptr, c.functionData,
                                       c.instanceData, nullptr, 0, nullptr),
                  -1);
        EXPECT_EQ(g_records, (std::vector<Record>{c.record}));
        EXPECT_EQ(g_seen.calls, 0);
    }
    // The by-procedure form refuses the same, and kinds that are neither narrow nor wide.
    g_records.clear();
    EXPECT_EQ(FunctionCallEvaluateByProc(o.get(), VQSProc(evaluateA), -1, -1, "p", "f", 0, 1, 1, nullptr, nullptr,
                                         nullptr, &id, nullptr, 0, nullptr),
              -1);
    EXPECT_EQ(FunctionCallEvaluateByProc(o.get(), nullptr, -1, -1, "p", "f", 0, 1, 1, nullptr, nullptr, &fd, &id,
                                         nullptr, 0, nullptr),
              -1);
    EXPECT_EQ(FunctionCallEvaluateByProc(o.get(), VQSProc(evaluateA), 5, -1, "p", "f", 0, 1, 1, nullptr, nullptr,
                                         &fd, &id, nullptr, 0, nullptr),
              -1);
    EXPECT_EQ(g_records, (std::vector<Record>(3, Record{8, 0, 12521, 107, ""})));
    EXPECT_EQ(g_seen.calls, 0);
}

// A veto is recorded under the kept id, which the hook receives; a hook answering
// 0x10000 lets the call proceed (its status is 16 bits wide).
int32_t g_hookId = 0;
int32_t g_hookAnswer = 0;
int32_t hook(VQSObject, int32_t id) {
    g_hookId = id;
    return g_hookAnswer;
}

TEST_F(Evaluate, TheHookSeesTheKeptId) {
    for (int32_t answer : {0, 0x10000, 5}) {
        SCOPED_TRACE(answer);
        SetUp();
        Object o;
        o.fill(2, 0, evaluateA);
        o.tables[0].version = tb::frame::kHookVersion;
        o.fill(0, VQS_ROOT_PRE_FUNCTION, hook);
        g_hookAnswer = answer;
        VQSObject fd = nullptr, id = nullptr;
        int16_t expected = answer == 5 ? -1 : 0;
        EXPECT_EQ(FunctionCallEvaluate(o.get(), "p", "f", 0, 1, 1, nullptr, nullptr, &fd, &id, nullptr, 0, nullptr),
                  expected);
        EXPECT_EQ(g_hookId, 12521);
        EXPECT_EQ(g_seen.calls, answer == 5 ? 0 : 1);
        if (answer == 5) {
            EXPECT_EQ(g_records, (std::vector<Record>{{32, 5, 12521, 118, ""}}));
        }
    }
}

// Python's codecs fix the wide text that a wide package receives from a narrow caller.
std::string python_utf16_hex(const char *utf8) {
    return pycodecs::recode_hex(pycodecs::hex(utf8, std::strlen(utf8)), "utf-8", "utf-16-le");
}
std::string utf16_hex(const std::u16string &w) {
    std::string hex;
    for (char16_t c : w) {
        char b[5];
        std::snprintf(b, sizeof b, "%02x%02x", c & 0xFF, c >> 8);
        hex += b;
    }
    return hex;
}

// The names are converted for a package of the other kind (a null name stays null), in
// every form; the holders reach the package, which may replace the data.
TEST_F(Evaluate, NamesConvertForAPackageOfTheOtherKind) {
    const char *name = "Grüße €𝄞";
    Object wide(VQS_OBJ_ALL_WIDE);
    wide.fill(2, 0, evaluateW);
    VQSObject fd = nullptr, id = nullptr;
    EXPECT_EQ(FunctionCallEvaluate(wide.get(), name, nullptr, 0, 1, 1, nullptr, nullptr, &fd, &id, nullptr, 0,
                                   nullptr),
              0);
    EXPECT_EQ(utf16_hex(g_seen.packageW), python_utf16_hex(name));
    EXPECT_EQ(g_seen.functionW, u"");
    EXPECT_EQ(fd, reinterpret_cast<VQSObject>(&g_seen));

    // A wide caller and a narrow package; the by-procedure form by its two kinds.
    Object plain;
    plain.fill(2, 0, evaluateA);
    EXPECT_EQ(FunctionCallEvaluateW(plain.get(), u"pkg", u"fn", 0, 1, 1, nullptr, nullptr, &fd, &id, nullptr, 0,
                                    nullptr),
              0);
    EXPECT_EQ(g_seen.packageA, "pkg");
    EXPECT_EQ(g_seen.functionA, "fn");
    EXPECT_EQ(FunctionCallEvaluateByProc(plain.get(), VQSProc(evaluateW), -1, 0, nullptr, "f", 0, 1, 1, nullptr,
                                         nullptr, &fd, &id, nullptr, 0, nullptr),
              0);
    EXPECT_TRUE(g_seen.nullPackage);
    EXPECT_EQ(g_seen.functionW, u"f");
    EXPECT_EQ(FunctionCallEvaluateByProc(plain.get(), VQSProc(evaluateA), 0, -1,
                                         reinterpret_cast<const char *>(u"wide"), nullptr, 0, 1, 1, nullptr, nullptr,
                                         &fd, &id, nullptr, 0, nullptr),
              0);
    EXPECT_EQ(g_seen.packageA, "wide");
    EXPECT_TRUE(g_records.empty());
}

// ---- the help record ----

// What a help procedure hands back: three texts, two lists of two, the kinds, the
// result's text and kind.
struct HelpSeen {
    int calls = 0;
    bool gotNames = false, gotNamesCount = false, gotShort = false;
    uint32_t flags = 0;
};
HelpSeen g_help;
int16_t g_helpStatus = 0;

template <class C> C *dup(const char *s) {
    if constexpr (std::is_same_v<C, char>) return cp_strdupA(s);
    else {
        std::u16string w;
        for (; *s; ++s) w += static_cast<char16_t>(static_cast<unsigned char>(*s));
        return cp_strdupW(w.c_str());
    }
}
template <class C> C **dup_list(const char *a, const char *b) {
    C **list = reinterpret_cast<C **>(cp_mallocA(2 * static_cast<int32_t>(sizeof(C *))));
    list[0] = dup<C>(a);
    list[1] = dup<C>(b);
    return list;
}

template <class C>
int16_t fill_record(C **shortDescription, C **description, C **example, C ***names, int32_t *namesCount,
                    C ***descriptions, int32_t *descriptionsCount, int16_t **kinds, int32_t *kindsCount,
                    C **resultDescription, int16_t *resultKind) {
    ++g_help.calls;
    g_help.gotNames = names != nullptr;
    g_help.gotNamesCount = namesCount != nullptr;
    g_help.gotShort = shortDescription != nullptr;
    if (shortDescription) *shortDescription = dup<C>("short");
    if (description) *description = dup<C>("long");
    if (example) *example = dup<C>("strlen(\"ab\") is 2");
    if (names) *names = dup_list<C>("text", "more");
    if (namesCount) *namesCount = 2;
    if (descriptions) *descriptions = dup_list<C>("the text", "more text");
    if (descriptionsCount) *descriptionsCount = 2;
    if (kinds) {
        *kinds = reinterpret_cast<int16_t *>(cp_mallocA(2 * sizeof(int16_t)));
        (*kinds)[0] = 1;
        (*kinds)[1] = 5;
    }
    if (kindsCount) *kindsCount = 2;
    if (resultDescription) *resultDescription = dup<C>("its length");
    if (resultKind) *resultKind = 16;
    return g_helpStatus;
}

template <class C>
int32_t helpProc(VQSObject, const C *, const C *, uint32_t, VQSObject *, C **sd, C **d, C **ex, C ***pn,
                 int32_t *pnc, C ***pd, int32_t *pdc, int16_t **pk, int32_t *pkc, C **rd, int16_t *rk) {
    return fill_record<C>(sd, d, ex, pn, pnc, pd, pdc, pk, pkc, rd, rk);
}

// The caller's side of a record of kind C, freed whatever was handed back.
template <class C> struct Record13 {
    uint32_t flags = 77, version = 77;
    C *shortDescription = nullptr, *description = nullptr, *example = nullptr, *resultDescription = nullptr;
    C **names = nullptr, **descriptions = nullptr;
    int32_t namesCount = 77, descriptionsCount = 77, kindsCount = 77;
    int16_t *kinds = nullptr;
    int16_t resultKind = 77;
    Record13() = default;
    Record13(const Record13 &) = delete;
    ~Record13() {
        if constexpr (std::is_same_v<C, char>) {
            for (char *s : {shortDescription, description, example, resultDescription}) cp_freeA(s);
            if (names) cp_freelistA(&names, namesCount);
            if (descriptions) cp_freelistA(&descriptions, descriptionsCount);
        } else {
            for (TBWChar *s : {shortDescription, description, example, resultDescription}) cp_freeW(s);
            if (names) cp_freelistW(&names, namesCount);
            if (descriptions) cp_freelistW(&descriptions, descriptionsCount);
        }
        cp_freeA(reinterpret_cast<char *>(kinds));
    }
};

template <class C> std::string text(const C *s) {
    if (!s) return "(null)";
    if constexpr (std::is_same_v<C, char>) return s; else return narrow(s);
}

class Help : public FunctionFrame {
protected:
    void SetUp() override {
        FunctionFrame::SetUp();
        g_help = HelpSeen{};
        g_helpStatus = 0;
    }
};

// A null function data holder is refused before anything is reset.
TEST_F(Help, ANullHolderLeavesTheRecordAlone) {
    Object o;
    o.fill(2, 1, helpProc<char>);
    Record13<char> r;
    EXPECT_EQ(FunctionCallHelp(o.get(), "p", "f", 0, nullptr, &r.shortDescription, &r.description, &r.example,
                               &r.names, &r.namesCount, &r.descriptions, &r.descriptionsCount, &r.kinds,
                               &r.kindsCount, &r.resultDescription, &r.resultKind),
              -1);
    EXPECT_EQ(FunctionCallHelpByProc(o.get(), VQSProc(helpProc<char>), -1, -1, "p", "f", 0, nullptr,
                                     &r.shortDescription, &r.description, &r.example, &r.names, &r.namesCount,
                                     &r.descriptions, &r.descriptionsCount, &r.kinds, &r.kindsCount,
                                     &r.resultDescription, &r.resultKind),
              -1);
    EXPECT_EQ(g_records, (std::vector<Record>(2, Record{8, 0, 12569, 107, ""})));
    EXPECT_EQ(r.namesCount, 77);
    EXPECT_EQ(r.resultKind, 77);
    EXPECT_EQ(g_help.calls, 0);
}

// Every out-pointer null: the package is asked for nothing, in both kinds.
TEST_F(Help, NoFieldAskedForIsNoneGiven) {
    for (uint16_t flags : {uint16_t(0), uint16_t(VQS_OBJ_ALL_WIDE)}) {
        Object o(flags);
        o.fill(2, 1, flags ? VQSProc(helpProc<char16_t>) : VQSProc(helpProc<char>));
        VQSObject data = nullptr;
        EXPECT_EQ(FunctionCallHelp(o.get(), "p", "f", 0, &data, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        EXPECT_FALSE(g_help.gotShort);
        EXPECT_FALSE(g_help.gotNames);
    }
    EXPECT_EQ(g_help.calls, 2);
    EXPECT_TRUE(g_records.empty());
}

// A narrow caller of a wide package (and the other way round) gets every text and list
// in its own kind; the kinds list and the counts arrive as the package wrote them.
template <class C, class F> void expect_full_record(F call) {
    Record13<C> r;
    EXPECT_EQ(call(r), 0);
    EXPECT_EQ(text(r.shortDescription), "short");
    EXPECT_EQ(text(r.description), "long");
    EXPECT_EQ(text(r.example), "strlen(\"ab\") is 2");
    ASSERT_EQ(r.namesCount, 2);
    ASSERT_NE(r.names, nullptr);
    EXPECT_EQ(text(r.names[0]), "text");
    EXPECT_EQ(text(r.names[1]), "more");
    ASSERT_EQ(r.descriptionsCount, 2);
    EXPECT_EQ(text(r.descriptions[1]), "more text");
    ASSERT_EQ(r.kindsCount, 2);
    EXPECT_EQ(r.kinds[1], 5);
    EXPECT_EQ(text(r.resultDescription), "its length");
    EXPECT_EQ(r.resultKind, 16);
}

TEST_F(Help, TheRecordComesBackInTheCallersKind) {
    Object wide(VQS_OBJ_ALL_WIDE);
    wide.fill(2, 1, helpProc<char16_t>);
    Object plain;
    plain.fill(2, 1, helpProc<char>);
    VQSObject data = nullptr;
    SCOPED_TRACE("narrow caller, wide package");
    expect_full_record<char>([&](Record13<char> &r) {
        return FunctionCallHelp(wide.get(), "p", "f", 0, &data, &r.shortDescription, &r.description, &r.example,
                                &r.names, &r.namesCount, &r.descriptions, &r.descriptionsCount, &r.kinds,
                                &r.kindsCount, &r.resultDescription, &r.resultKind);
    });
    SCOPED_TRACE("wide caller, narrow package");
    expect_full_record<char16_t>([&](Record13<char16_t> &r) {
        return FunctionCallHelpW(plain.get(), u"p", u"f", 0, &data, &r.shortDescription, &r.description,
                                 &r.example, &r.names, &r.namesCount, &r.descriptions, &r.descriptionsCount,
                                 &r.kinds, &r.kindsCount, &r.resultDescription, &r.resultKind);
    });
    SCOPED_TRACE("wide caller by procedure, narrow procedure");
    expect_full_record<char16_t>([&](Record13<char16_t> &r) {
        return FunctionCallHelpByProc(
            plain.get(), VQSProc(helpProc<char>), 0, -1, reinterpret_cast<const char *>(u"p"),
            reinterpret_cast<const char *>(u"f"), 0, &data, reinterpret_cast<char **>(&r.shortDescription),
            reinterpret_cast<char **>(&r.description), reinterpret_cast<char **>(&r.example),
            reinterpret_cast<char ***>(&r.names), &r.namesCount, reinterpret_cast<char ***>(&r.descriptions),
            &r.descriptionsCount, &r.kinds, &r.kindsCount, reinterpret_cast<char **>(&r.resultDescription),
            &r.resultKind);
    });
    EXPECT_TRUE(g_records.empty());
}

// A list asked for without its count: a converting call asks the package for no list
// (the caller's stays null, nothing leaks); without conversion the package writes it
// straight into the caller's variable.
TEST_F(Help, AListWithoutItsCountIsNotAskedOfAConvertingPackage) {
    Object wide(VQS_OBJ_ALL_WIDE);
    wide.fill(2, 1, helpProc<char16_t>);
    VQSObject data = nullptr;
    char **names = nullptr;
    EXPECT_EQ(FunctionCallHelp(wide.get(), "p", "f", 0, &data, nullptr, nullptr, nullptr, &names, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_FALSE(g_help.gotNames);
    EXPECT_EQ(names, nullptr);

    Object plain;
    plain.fill(2, 1, helpProc<char>);
    EXPECT_EQ(FunctionCallHelp(plain.get(), "p", "f", 0, &data, nullptr, nullptr, nullptr, &names, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_TRUE(g_help.gotNames);
    ASSERT_NE(names, nullptr);
    cp_freelistA(&names, 2);
}

// Each conversion fails in turn (the names on the way in, then every text and list
// element on the way back): the fields before the failing one are the caller's, the
// failing one and those after it stay null, the counts keep what the package wrote (the
// failing list's count is 0), and every temporary is freed once (the sanitizers see it).
TEST_F(Help, EachFailingConversionLeavesTheFieldsBeforeIt) {
    // Conversions in order: package and function name, then the short description, the
    // description, the example, two names, two descriptions, the result description.
    enum Field { None = -1, Short, Long, Example, Names, Descriptions, Result };
    const Field failing[] = {None, None, Short, Long, Example, Names, Names, Descriptions, Descriptions, Result};
    Object wide(VQS_OBJ_ALL_WIDE);
    wide.fill(2, 1, helpProc<char16_t>);
    VQSObject data = nullptr;
    for (int32_t n = 0; n < int32_t(std::size(failing)); ++n) {
        SCOPED_TRACE(n);
        SetUp();
        Record13<char> r;
        tb::frame::set_conversion_fault(n);
        EXPECT_EQ(FunctionCallHelp(wide.get(), "p", "f", 0, &data, &r.shortDescription, &r.description, &r.example,
                                   &r.names, &r.namesCount, &r.descriptions, &r.descriptionsCount, &r.kinds,
                                   &r.kindsCount, &r.resultDescription, &r.resultKind),
                  -1);
        tb::frame::set_conversion_fault(-1);
        ASSERT_EQ(g_records.size(), 2u);
        EXPECT_EQ(g_records[1], (Record{32, -1, 12569, 118, ""}));
        Field f = failing[n];
        EXPECT_EQ(g_help.calls, f == None ? 0 : 1);
        EXPECT_EQ(r.shortDescription != nullptr, f > Short);
        EXPECT_EQ(r.description != nullptr, f > Long);
        EXPECT_EQ(r.example != nullptr, f > Example);
        EXPECT_EQ(r.names != nullptr, f > Names);
        EXPECT_EQ(r.descriptions != nullptr, f > Descriptions);
        EXPECT_EQ(r.resultDescription, nullptr);
        if (f == None) {
            EXPECT_EQ(r.namesCount, 0);
            EXPECT_EQ(r.resultKind, -1);
            continue;
        }
        EXPECT_EQ(r.namesCount, f == Names ? 0 : 2);
        EXPECT_EQ(r.descriptionsCount, f == Descriptions ? 0 : 2);
        EXPECT_EQ(r.kindsCount, 2);
        EXPECT_NE(r.kinds, nullptr);
        EXPECT_EQ(r.resultKind, 16);
    }
}

// A failing package: -1 with its status as cause; what it handed back through the
// temporaries is freed.
TEST_F(Help, AFailingPackageIsRecordedWithItsStatus) {
    Object wide(VQS_OBJ_ALL_WIDE);
    wide.fill(2, 1, helpProc<char16_t>);
    g_helpStatus = 5;
    VQSObject data = nullptr;
    Record13<char> r;
    EXPECT_EQ(FunctionCallHelp(wide.get(), "p", "f", 0, &data, &r.shortDescription, &r.description, &r.example,
                               &r.names, &r.namesCount, &r.descriptions, &r.descriptionsCount, &r.kinds,
                               &r.kindsCount, &r.resultDescription, &r.resultKind),
              -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{32, 5, 12569, 118, ""}}));
    EXPECT_EQ(r.shortDescription, nullptr);
    EXPECT_EQ(r.names, nullptr);
}

// ---- the manager ----

int16_t g_fcmAnswer = 0;
bool g_fcmRegisters = false;
std::string g_fcmPackage;

int32_t managerHelpA(VQSObject, const char *package, const char *, uint32_t *flags, uint32_t *version, char **sd,
                     char **d, char **ex, char ***pn, int32_t *pnc, char ***pd, int32_t *pdc, int16_t **pk,
                     int32_t *pkc, char **rd, int16_t *rk) {
    g_fcmPackage = package ? package : "(null)";
    if (g_fcmAnswer == 13700) {
        if (rk) *rk = 0;
        return 13700;
    }
    if (flags) *flags = 0x20;
    if (version) *version = 0x01000300u;
    fill_record<char>(sd, d, ex, pn, pnc, pd, pdc, pk, pkc, rd, rk);
    if (g_fcmRegisters) tb::frame::register_error("manager", 1, 8, 0, 101585, 107);
    return g_fcmAnswer;
}

class Manager : public FunctionFrame {
protected:
    void SetUp() override {
        FunctionFrame::SetUp();
        g_help = HelpSeen{};
        g_fcmAnswer = 0;
        g_fcmRegisters = false;
    }
};

// Without a registered manager every field given is reset, and two records tell why.
TEST_F(Manager, HelpWithoutAManagerResetsTheRecord) {
    Record13<char> r;
    EXPECT_EQ(FCMGetFunctionCallHelp("system", "strlen", &r.flags, &r.version, &r.shortDescription, &r.description,
                                     &r.example, &r.names, &r.namesCount, &r.descriptions, &r.descriptionsCount,
                                     &r.kinds, &r.kindsCount, &r.resultDescription, &r.resultKind),
              -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101562, 550, "com.vexo.xfdl.FunctionCallManager"},
                                              {32, 0, 101586, 118, ""}}));
    EXPECT_EQ(r.flags, 0u);
    EXPECT_EQ(r.version, 0u);
    EXPECT_EQ(r.namesCount, 0);
    EXPECT_EQ(r.kindsCount, 0);
    EXPECT_EQ(r.resultKind, -1);
    // A class that is not registered at all: the version query's status is the cause.
    g_records.clear();
    g_classStatus = 150;
    EXPECT_EQ(FCMGetFunctionCallHelpW(nullptr, u"strlen", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{32, 150, 101562, 118, ""}, {32, 0, 101586, 118, ""}}));
}

// The manager's answers: a filled record, 13700 passed on without a record, and a
// failure by the seed rule; the by-object forms report under their own id.
TEST_F(Manager, HelpPassesTheManagersAnswerOn) {
    Object manager;
    manager.fill(2, 5, managerHelpA);
    Registered reg(manager.get());
    struct Case {
        const char *name;
        int16_t answer;
        bool registers, byObject;
        int16_t result;
        int32_t location; // 0: no record of ours
    };
    const Case cases[] = {
        {"filled", 0, false, false, 0, 0},
        {"not registered", 13700, false, false, 13700, 0},
        {"an error left behind", 0, true, false, -1, 101586},
        {"by object: filled", 0, false, true, 0, 0},
        {"by object: an error left behind", 0, true, true, -1, 101587},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_records.clear();
        g_fcmAnswer = c.answer;
        g_fcmRegisters = c.registers;
        Record13<char> r;
        int16_t got =
            c.byObject
                ? FCMGetFunctionCallHelpByObject(manager.get(), nullptr, "system.strlen", &r.flags, &r.version,
                                                 &r.shortDescription, &r.description, &r.example, &r.names,
                                                 &r.namesCount, &r.descriptions, &r.descriptionsCount, &r.kinds,
                                                 &r.kindsCount, &r.resultDescription, &r.resultKind)
                : FCMGetFunctionCallHelp(nullptr, "system.strlen", &r.flags, &r.version, &r.shortDescription,
                                         &r.description, &r.example, &r.names, &r.namesCount, &r.descriptions,
                                         &r.descriptionsCount, &r.kinds, &r.kindsCount, &r.resultDescription,
                                         &r.resultKind);
        EXPECT_EQ(got, c.result);
        EXPECT_EQ(g_fcmPackage, "(null)"); // a null package reaches the manager as null
        if (c.location) {
            ASSERT_FALSE(g_records.empty());
            EXPECT_EQ(g_records.back(), (Record{32, 0, c.location, 118, ""}));
        } else {
            EXPECT_TRUE(g_records.empty());
        }
        if (c.answer == 13700) {
            EXPECT_EQ(r.shortDescription, nullptr);
            EXPECT_EQ(r.resultKind, 0);
        } else {
            EXPECT_EQ(r.flags, 0x20u);
            EXPECT_EQ(text(r.example), "strlen(\"ab\") is 2");
        }
    }
    // A null manager object: refused before the record is touched.
    g_records.clear();
    Record13<char> r;
    EXPECT_EQ(FCMGetFunctionCallHelpWByObject(nullptr, nullptr, u"f", &r.flags, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              &r.resultKind),
              -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101587, 107, ""}}));
    EXPECT_EQ(r.flags, 77u);
    EXPECT_EQ(r.resultKind, 77);
}

// A by-object veto is recorded under the by-object id; the hook receives the stub id.
TEST_F(Manager, AByObjectVetoIsRecordedUnderTheByObjectId) {
    Object manager;
    manager.fill(2, 5, managerHelpA);
    manager.tables[0].version = tb::frame::kHookVersion;
    manager.fill(0, VQS_ROOT_PRE_FUNCTION, hook);
    g_hookAnswer = 3;
    EXPECT_EQ(FCMGetFunctionCallHelpByObject(manager.get(), "p", "f", nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              -1);
    EXPECT_EQ(g_hookId, 101586);
    EXPECT_EQ(g_records, (std::vector<Record>{{32, 3, 101587, 118, ""}}));
    g_hookAnswer = 0;
}

int32_t g_existsAnswer = 0;
int32_t existsA(VQSObject, const char *, const char *, int32_t *exists) {
    *exists = 1;
    return g_existsAnswer;
}
int16_t g_executeAnswer = 0;
int g_executes = 0;
int32_t executeA(VQSObject, const char *, const char *, intptr_t, VQSObject, const VQSObject *, int32_t, VQSObject) {
    ++g_executes;
    return g_executeAnswer;
}
std::string g_listPackage;
int32_t listA(VQSObject, const char *package, char ***list, int32_t *count) {
    g_listPackage = package ? package : "(null)";
    *list = dup_list<char>("strlen", "toupper");
    *count = 2;
    return 0;
}

// The function-exists status is tested in all 32 bits; execution's in the low 16. The
// exists flag is reset before the manager is looked up; a null manager object leaves it.
TEST_F(Manager, StatusWidthsAndTheExistsFlag) {
    Object manager;
    manager.fill(2, 8, executeA);
    manager.fill(2, 9, existsA);
    int32_t exists = 9;
    EXPECT_EQ(FCMFunctionExists(nullptr, "strlen", &exists), -1);
    EXPECT_EQ(exists, 0);
    exists = 9;
    EXPECT_EQ(FCMFunctionExistsByObject(nullptr, nullptr, "strlen", &exists), -1);
    EXPECT_EQ(exists, 9);

    Registered reg(manager.get());
    struct Case {
        int32_t answer;
        int32_t exists, execute; // results
    };
    const Case cases[] = {{0, 0, 0}, {0x10000, -1, 0}, {5, -1, -1}, {-1, -1, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        g_records.clear();
        g_existsAnswer = c.answer;
        g_executeAnswer = static_cast<int16_t>(c.answer);
        EXPECT_EQ(FCMFunctionExistsW(nullptr, u"system.strlen", &exists), c.exists);
        EXPECT_EQ(exists, 1);
        EXPECT_EQ(FCMExecute(nullptr, "strlen", 1, nullptr, nullptr, 0, nullptr), c.execute);
        std::vector<Record> expected;
        if (c.exists) expected.push_back({32, c.answer, 101598, 118, ""});
        if (c.execute) expected.push_back({32, static_cast<int16_t>(c.answer), 101595, 118, ""});
        EXPECT_EQ(g_records, expected);
    }
}

// A manager table of 1.1.0 lacks execution and the exists test but serves the lists.
TEST_F(Manager, AnOlderManagerTableLacksTheNewerSlots) {
    Object manager;
    manager.at(0x01010300u);
    manager.fill(2, 4, listA);
    manager.fill(2, 8, executeA);
    manager.fill(2, 9, existsA);
    char **list = nullptr;
    int32_t count = 0, exists = 0;
    EXPECT_EQ(FCMGetFunctionCallListByObject(manager.get(), "system", &list, &count), 0);
    EXPECT_EQ(count, 2);
    cp_freelistA(&list, count);
    EXPECT_EQ(FCMExecuteByObject(manager.get(), nullptr, "strlen", 1, nullptr, nullptr, 0, nullptr), -1);
    EXPECT_EQ(FCMFunctionExistsWByObject(manager.get(), nullptr, u"strlen", &exists), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101596, 749, ""}, {8, 0, 101599, 749, ""}}));
}

// A wide caller of a narrow manager: the package name goes narrow, the list comes back
// wide, and the narrow list is freed.
TEST_F(Manager, AListComesBackInTheCallersKind) {
    Object manager;
    manager.fill(2, 4, listA);
    Registered reg(manager.get());
    TBWChar **list = nullptr;
    int32_t count = 0;
    EXPECT_EQ(FCMGetFunctionCallListW(u"system", &list, &count), 0);
    EXPECT_EQ(g_listPackage, "system");
    ASSERT_EQ(count, 2);
    EXPECT_EQ(narrow(list[1]), "toupper");
    cp_freelistW(&list, count);
    EXPECT_TRUE(g_records.empty());
}

// The default listener is a value: a failure by the seed rule gives null.
VQSObject listenerA(VQSObject self) {
    if (g_fcmRegisters) tb::frame::register_error("manager", 1, 8, 0, 101570, 108);
    return self;
}

TEST_F(Manager, TheDefaultListenerIsJudgedByTheSeed) {
    Object manager;
    manager.fill(2, 0, listenerA);
    Registered reg(manager.get());
    EXPECT_EQ(FCMGetDefaultListener(), manager.get());
    g_fcmRegisters = true;
    EXPECT_EQ(FCMGetDefaultListenerByObject(manager.get()), nullptr);
    EXPECT_EQ(g_records.back(), (Record{32, 0, 101572, 118, ""}));
    // The by-procedure form reads only the caller's kind.
    g_fcmRegisters = false;
    g_records.clear();
    EXPECT_EQ(FCMGetDefaultListenerByProc(VQSProc(listenerA), -1, 12345), manager.get());
    EXPECT_EQ(FCMGetDefaultListenerByProc(VQSProc(listenerA), 3, -1), nullptr);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101571, 107, ""}}));
}

// ---- the manager's singleton ----

std::atomic<int> g_refs{0};
int16_t add_ref(VQSObject) {
    ++g_refs;
    return 0;
}
int16_t release_ref(VQSObject) {
    --g_refs;
    return 0;
}

// The manager is looked up once and kept while it lives; its deletion empties every
// cache (the GetSingleton cache and the functions' own), so the next call looks it up
// again and no function reaches the deleted manager. Every caller's reference is given
// back.
TEST_F(Manager, DeletionEmptiesEveryCache) {
    Object manager(VQS_OBJ_COUNTED);
    manager.fill(0, VQS_ROOT_ADD_REF, add_ref);
    manager.fill(0, VQS_ROOT_RELEASE_REF, release_ref);
    manager.fill(2, 4, listA);
    manager.fill(2, 8, executeA);
    manager.fill(2, 9, existsA);
    g_refs = 1; // the reference the registry's lookup hands its caller
    g_executes = 0;
    g_existsAnswer = g_executeAnswer = 0;
    {
        Registered reg(manager.get());
        int32_t exists = 0;
        char **list = nullptr;
        int32_t count = 0;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(FCMExecute(nullptr, "strlen", 1, nullptr, nullptr, 0, nullptr), 0);
            EXPECT_EQ(FCMFunctionExists(nullptr, "strlen", &exists), 0);
            EXPECT_EQ(FCMGetFunctionCallList("system", &list, &count), 0);
            cp_freelistA(&list, count);
        }
        EXPECT_EQ(g_lookups.load(), 1);
        EXPECT_EQ(g_listeners.load(), 1);
        EXPECT_EQ(g_executes, 3);
        ASSERT_NE(g_listener, nullptr);
        g_listener(manager.get());
    }
    // Deleted and gone from the registry: no function reaches it any more.
    g_records.clear();
    EXPECT_EQ(FCMExecute(nullptr, "strlen", 1, nullptr, nullptr, 0, nullptr), -1);
    EXPECT_EQ(g_executes, 3);
    EXPECT_EQ(g_lookups.load(), 2);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101562, 550, "com.vexo.xfdl.FunctionCallManager"},
                                              {32, 0, 101595, 118, ""}}));
    EXPECT_EQ(g_refs.load(), 0);
}

// A failed listener registration keeps nothing and gives the lookup's reference back.
TEST_F(Manager, AFailedListenerRegistrationGivesTheReferenceBack) {
    Object manager(VQS_OBJ_COUNTED);
    manager.fill(0, VQS_ROOT_ADD_REF, add_ref);
    manager.fill(0, VQS_ROOT_RELEASE_REF, release_ref);
    Registered reg(manager.get());
    g_refs = 1; // the lookup's reference
    g_listenerStatus = 4;
    VQSObject out = manager.get();
    EXPECT_EQ(FunctionCallManager_GetSingleton(&out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_refs.load(), 0);
    EXPECT_EQ(g_records, (std::vector<Record>{{32, 4, 101562, 118, ""}}));
    g_listenerStatus = 0;
    g_refs = 1;
    EXPECT_EQ(FunctionCallManager_GetSingleton(&out), 0);
    EXPECT_EQ(g_lookups.load(), 2);
    EXPECT_EQ(FunctionCallManager_GetSingleton(nullptr), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 101562, 107, ""}));
}

// Threads making their first calls together while the manager is deleted again and
// again: one lookup at a time, every call served by a live manager (ThreadSanitizer).
TEST_F(Manager, FirstCallsOnSeveralThreads) {
    Object manager;
    manager.fill(2, 8, executeA);
    manager.fill(2, 9, existsA);
    Registered reg(manager.get());
    g_existsAnswer = g_executeAnswer = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                int32_t exists = 0;
                if (FCMFunctionExists(nullptr, "f", &exists) != 0) ++failures;
            }
        });
    }
    std::thread emptier([&] {
        while (!stop.load()) FunctionCallManager_OnSingletonDestruction(manager.get());
    });
    for (auto &t : callers) t.join();
    stop = true;
    emptier.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GE(g_listeners.load(), 1);
}

// ---- parsers and the default provider ----

std::string g_parserText;
bool g_gotReturned = false;
int32_t writeExA(VQSObject, VQSObject, VQSObject, VQSObject, uint32_t, const char *text, char **returned) {
    g_parserText = text ? text : "(null)";
    g_gotReturned = returned != nullptr;
    if (returned) *returned = cp_strdupA("written");
    return 0;
}
int16_t g_readCalls = 0;
int32_t readA(VQSObject, VQSObject, uint32_t, VQSObject *form) {
    ++g_readCalls;
    *form = nullptr;
    return 0;
}
int32_t writeOptionA(VQSObject, VQSObject, VQSObject, int32_t, int32_t, VQSObject, int32_t *a, int32_t *b) {
    *a = 1;
    *b = 2;
    return 0;
}

TEST_F(FunctionFrame, ParserMethods) {
    // An old parser table lacks the text method, but reads.
    Object old;
    old.at(0x01000300u);
    old.fill(2, 0, readA);
    old.fill(2, 3, writeExA);
    VQSObject form = old.get();
    EXPECT_EQ(ParserReadData(old.get(), nullptr, 0, &form), 0);
    EXPECT_EQ(form, nullptr);
    char *returned = nullptr;
    EXPECT_EQ(ParserWriteDataEx(old.get(), nullptr, nullptr, nullptr, 0, "t", &returned), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101030, 749, ""}}));

    // A null parser leaves the form alone.
    g_records.clear();
    form = old.get();
    EXPECT_EQ(ParserReadData(nullptr, nullptr, 0, &form), -1);
    EXPECT_EQ(form, old.get());
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101021, 107, ""}}));

    // Both results are reset, also when the table turns out too old for the method.
    Object empty;
    int32_t a = 5, b = 6;
    g_records.clear();
    EXPECT_EQ(ParserWriteOption(empty.get(), nullptr, nullptr, 1, 2, nullptr, &a, &b), -1);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101027, 749, ""}}));
    empty.fill(2, 2, writeOptionA);
    EXPECT_EQ(ParserWriteOption(empty.get(), nullptr, nullptr, 1, 2, nullptr, &a, &b), 0);
    EXPECT_EQ(a + b, 3);

    // A wide caller of a narrow parser: a narrow copy in, a wide copy of the returned text
    // out; without a returned-text pointer the parser gets none.
    Object parser;
    parser.fill(2, 3, writeExA);
    TBWChar *wideReturned = nullptr;
    EXPECT_EQ(ParserWriteDataExW(parser.get(), nullptr, nullptr, nullptr, 0, u"text", &wideReturned), 0);
    EXPECT_EQ(g_parserText, "text");
    EXPECT_EQ(narrow(wideReturned), "written");
    cp_freeW(wideReturned);
    EXPECT_EQ(ParserWriteDataExW(parser.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(g_parserText, "(null)");
    EXPECT_FALSE(g_gotReturned);
    // A procedure installed through a derived parser's installer serves the parser's function.
    Object html;
    ASSERT_EQ(HTMLParser_SetObjectProc(html.get(), VQSProc(readA), 101021), 0);
    g_readCalls = 0;
    EXPECT_EQ(ParserReadData(html.get(), nullptr, 0, &form), 0);
    EXPECT_EQ(g_readCalls, 1);
}

std::string g_providerText;
int16_t g_providerStatus = 0;
int32_t setDefaultsA(VQSObject, VQSObject, uint32_t, int32_t, int32_t, const char *text) {
    g_providerText = text ? text : "(null)";
    return g_providerStatus;
}

TEST_F(FunctionFrame, DefaultProvider) {
    Object provider;
    provider.fill(2, 0, setDefaultsA);
    // A narrow copy of the text, freed after the call whichever way it ends.
    for (int16_t status : {0, 4}) {
        SCOPED_TRACE(status);
        g_records.clear();
        g_providerStatus = status;
        EXPECT_EQ(XFDLDPSetDefaultsW(provider.get(), nullptr, 1, 2, 3, u"defaults"), status ? -1 : 0);
        EXPECT_EQ(g_providerText, "defaults");
        if (status) {
            EXPECT_EQ(g_records, (std::vector<Record>{{32, 4, 101091, 118, ""}}));
        }
    }
    g_providerStatus = 0;
    EXPECT_EQ(XFDLDPSetDefaultsByProc(provider.get(), VQSProc(setDefaultsA), 0, -1, nullptr, 1, 2, 3, nullptr), 0);
    EXPECT_EQ(g_providerText, "(null)");
    Object old;
    old.at(0x01000300u).fill(2, 0, setDefaultsA);
    g_records.clear();
    EXPECT_EQ(XFDLDPSetDefaults(old.get(), nullptr, 1, 2, 3, "x"), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101091, 749, ""}}));
}

} // namespace
