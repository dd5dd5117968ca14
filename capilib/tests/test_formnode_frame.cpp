// The form-node functions against a hand-built node: the generated ones where the form
// nodes' profile shows (16- and 32-bit statuses, optional signing methods, the name
// array, both list shapes) and the hand-written ones (texts and node arrays returned as
// the value, the routes across kinds through the flat converters, kept texts).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_frame.h"
#include "formNodeP.h"
#include "formNodeP_impl.h"
#include "capiruntime/frame/kept.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"

namespace {

using frametest::g_records;
using frametest::Record;

// Root, GenericInterface, formNodeP: the form-node level holds every slot, all wide
// unless a test marks one narrow.
struct Node : frametest::FakeObject<3, 138> {
    explicit Node(uint32_t version = formNodeP_VERSION)
        : FakeObject(3, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {5, 0x01010300u}, {formNodeP_SlotCount, version}},
                     VQS_OBJ_ALL_WIDE) {}
    template <class F> void put(int slot, F f) { fill(2, slot, f); }
    // The slots take narrow texts.
    void narrow() { header.flags = 0; }
};

class FormNodeFrame : public frametest::FrameTest {
protected:
    FormNodeFrame() : FrameTest(frametest::kServicesOwnMarks) {}
};

std::string g_via;
int32_t g_status = 0;
bool g_registers = false;

TBWChar *dupW(const std::u16string &s) {
    TBWChar *p = cp_mallocW(static_cast<int32_t>(s.size() + 1));
    std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(char16_t));
    return p;
}
char *dupA(const std::string &s) {
    char *p = cp_mallocA(static_cast<int32_t>(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}
void fresh() {
    g_records.clear();
    g_via.clear();
    g_status = 0;
    g_registers = false;
}
void fail_by_seed() {
    if (g_registers) frametest::kServices.register_error("impl", 1, 8, 0, 1, 107, nullptr);
}

// ---- statuses: 16-bit methods judge the low bits, 32-bit ones all of them ----

int32_t set_formatted(VQSObject, const TBWChar *) { return g_status; }
int32_t set_both(VQSObject, const TBWChar *, const TBWChar *) { return g_status; }
int32_t set_status(VQSObject, int16_t) { return g_status; }

TEST_F(FormNodeFrame, StatusWidthsFollowTheMethods) {
    struct Case {
        const char *name;
        int slot;
        int32_t impl;
        int32_t result;
        int32_t cause;  // 0: no record
    } cases[] = {
        {"ZFLSetFormattedComputation (16): 0x10000 succeeds", 85, 0x10000, 0, 0},
        {"ZFLSetComputationAndLiteral (32): 0x10000 fails", 93, 0x10000, -1, 0x10000},
        {"ZFLSetSignatureVerificationStatus (32): 0x10000 fails", 112, 0x10000, -1, 0x10000},
        {"ZFLSetFormattedComputation (16): -2 fails", 85, -2, -1, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        Node n;
        n.put(85, set_formatted);
        n.put(93, set_both);
        n.put(112, set_status);
        g_status = c.impl;
        int32_t r = c.slot == 85 ? ZFLSetFormattedComputationW(n.get(), u"x")
                  : c.slot == 93 ? ZFLSetComputationAndLiteralW(n.get(), u"a", u"b")
                                 : ZFLSetSignatureVerificationStatus(n.get(), 3);
        EXPECT_EQ(r, c.result);
        if (c.cause) {
            ASSERT_EQ(g_records.size(), 1u);
            EXPECT_EQ(g_records[0].cause, c.cause);
            EXPECT_EQ(g_records[0].message, 118);
        } else {
            EXPECT_TRUE(g_records.empty());
        }
    }
    static_assert(std::is_same_v<decltype(ZFLSetFormattedComputation(nullptr, nullptr)), int16_t>);
    static_assert(std::is_same_v<decltype(ZFLCreateCell(nullptr, nullptr, nullptr, nullptr)), int32_t>);
    static_assert(std::is_same_v<formNodeP_ZFLGetLiteralEx_SlotA, int32_t (*)(VQSObject, const char *, char **)>);
}

// ---- the optional signing methods on a node older than they are ----

TEST_F(FormNodeFrame, SigningMethodsOfAnOlderNodeAnswerWithTheirPresets) {
    fresh();
    Node n(0x01000300u);
    uint32_t status = 5;
    VQSObject signature = n.get();
    // The certificate is required; in this program no class of certificates is registered,
    // so the node stands in for one (the older table never reads it).
    EXPECT_EQ(ZFLSignForm(n.get(), n.get(), nullptr, &status, &signature), 0);
    EXPECT_EQ(status, 0xFFFFFFFFu);
    EXPECT_EQ(signature, nullptr);

    VQSObject *certs = reinterpret_cast<VQSObject *>(&n);
    int32_t count = 4;
    EXPECT_EQ(ZFLGetCertificateList(n.get(), "f", &status, &certs, &count), 0);
    EXPECT_EQ(certs, nullptr);
    EXPECT_EQ(count, 0);

    int16_t result = 7;
    EXPECT_EQ(ZFLValidateHMACWithSecret(n.get(), "s", nullptr, &status, &result), 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(status, 0xFFFFFFFFu);
    EXPECT_TRUE(g_records.empty());

    // A method that is no signing method fails on the same node.
    EXPECT_EQ(ZFLSetComputationAndLiteral(n.get(), "a", "b"), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 106603, 749, ""}}));
}

// ---- the name array of ZFLMarkTransmitFlags ----

std::string g_names;
int32_t mark(VQSObject, VQSObject, uint32_t, const int16_t *, int32_t, const TBWChar *const *names, int32_t n) {
    g_names.clear();
    for (int32_t i = 0; i < n; ++i) g_names += names[i] ? static_cast<char>(names[i][0]) : '~';
    g_names += "/" + std::to_string(n);
    return 0;
}

TEST_F(FormNodeFrame, MarkTransmitFlagsConvertsTheNamesWhole) {
    struct Case {
        const char *name;
        bool names;
        int32_t count;
        int16_t result;
        const char *seen;
    } cases[] = {
        {"two names", true, 2, 0, "pq/2"},
        {"no names", false, 0, 0, "/0"},
        {"null names with a count", false, 2, -1, ""},
    };
    const char *names[] = {"p", "q"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        g_names.clear();
        Node n;
        n.put(44, mark);
        EXPECT_EQ(ZFLMarkTransmitFlags(n.get(), nullptr, 0, nullptr, 0, c.names ? names : nullptr, c.count), c.result);
        EXPECT_EQ(g_names, c.seen);
        if (c.result) {
            EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101337, 107, ""}}));
        }
    }
}

// ---- texts returned as the value ----

TBWChar *unique_name(VQSObject, const TBWChar *base) {
    fail_by_seed();
    return dupW(std::u16string(base) + u"_1");
}
char *unique_nameA(VQSObject, const char *base) {
    fail_by_seed();
    return dupA(std::string(base) + "_1");
}

TEST_F(FormNodeFrame, TextValuesComeBackInTheCallersKind) {
    fresh();
    Node n;
    n.put(46, unique_name);
    char *a = ZFLGenerateUniqueName(n.get(), "Grüße");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "Grüße_1");
    cp_freeA(a);

    TBWChar *w = ZFLGenerateUniqueNameW(n.get(), u"x");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::u16string(w), u"x_1");
    cp_freeW(w);

    // A failure shown by the error seed: null, and the implementation's text is freed
    // (the sanitizer finds a leak otherwise), on the converting and the direct path.
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct);
        fresh();
        g_registers = true;
        EXPECT_EQ(direct ? reinterpret_cast<void *>(ZFLGenerateUniqueNameW(n.get(), u"x"))
                         : reinterpret_cast<void *>(ZFLGenerateUniqueName(n.get(), "x")),
                  nullptr);
        ASSERT_EQ(g_records.size(), 2u);
        EXPECT_EQ(g_records[1], (Record{32, 0, 101343, 118, ""}));
    }

    // By procedure: a narrow caller of a narrow procedure gets its text as it is.
    fresh();
    char *p = ZFLGenerateUniqueNameByProc(n.get(), VQSProc(unique_nameA), -1, -1, "y");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "y_1");
    cp_freeA(p);
    EXPECT_EQ(ZFLGenerateUniqueNameByProc(n.get(), VQSProc(unique_nameA), 3, -1, "y"), nullptr);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101343, 107, ""}}));
}

// ---- node arrays with a 16-bit count the function holds ----

VQSObject g_list[2];
VQSObject *change_list(VQSObject, uint16_t *count) {
    g_via += count ? "c" : "-";
    *count = 2;
    fail_by_seed();
    return g_list;
}

TEST_F(FormNodeFrame, ChangeListsCountThroughTheFunctionsOwnCount) {
    fresh();
    Node n;
    n.put(52, change_list);
    // Without a count the list would have no known length, and taking it would hand each
    // change out: refused before the implementation is reached.
    EXPECT_EQ(ZFLGetChangeList(n.get(), nullptr), nullptr);
    EXPECT_EQ(g_via, "");
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101361, 107, ""}}));
    fresh();

    uint16_t count = 9;
    EXPECT_EQ(ZFLGetChangeList(n.get(), &count), g_list);
    EXPECT_EQ(count, 2);

    fresh();
    g_registers = true;
    count = 9;
    EXPECT_EQ(ZFLGetChangeList(n.get(), &count), nullptr);
    EXPECT_EQ(count, 0);  // preset, and not copied after a failure

    fresh();
    count = 9;
    EXPECT_EQ(ZFLGetFormatChangeListByProc(n.get(), VQSProc(change_list), 0, 7, &count), g_list);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ZFLGetFormatChangeListByProc(n.get(), VQSProc(change_list), 2, 0, &count), nullptr);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101364, 107, ""}}));
}

// ---- the routes across kinds ----

int32_t literal_ex(VQSObject, const TBWChar *charSet, TBWChar **literal) {
    g_via += charSet ? "set" : "null";
    *literal = dupW(u"v");
    return g_status;
}

TEST_F(FormNodeFrame, ExtendedLiteralsCallDirectlyWhenTheKindsMatch) {
    fresh();
    Node n;
    n.put(117, literal_ex);
    TBWChar *lit = nullptr;
    g_status = 0x10000;  // 16-bit status: low bits 0
    EXPECT_EQ(ZFLGetLiteralExW(n.get(), u"UTF-8", &lit), 0);
    EXPECT_EQ(g_via, "set");
    ASSERT_NE(lit, nullptr);
    EXPECT_EQ(std::u16string(lit), u"v");
    cp_freeW(lit);

    // Pairs outside the contract are refused before anything is called.
    fresh();
    char *out = reinterpret_cast<char *>(&n);
    EXPECT_EQ(ZFLGetLiteralExByProc(n.get(), VQSProc(literal_ex), -1, 2, nullptr, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_via, "");
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 106675, 107, ""}}));
}

TEST_F(FormNodeFrame, AcrossKindsTheFlatConvertersServeAndTheirStatusCounts) {
    // Without a bound core the flat converter fails (-1): the function records the
    // route's status as the cause of its own failure and leaves the out null.
    struct Case {
        const char *name;
        std::function<int16_t(VQSObject)> call;
        int32_t id;
    } cases[] = {
        {"ZFLGetLiteralByRef", [](VQSObject o) { char *l = nullptr; return ZFLGetLiteralByRef(o, "r", 1, &l); }, 101220},
        {"ZFLGetLiteralEx", [](VQSObject o) { char *l = nullptr; return ZFLGetLiteralEx(o, nullptr, &l); }, 106675},
        {"ZFLSetLiteralEx", [](VQSObject o) { return ZFLSetLiteralEx(o, nullptr, "v"); }, 106681},
        {"ZFLGetInfoEx", [](VQSObject o) { char *t = nullptr; return ZFLGetInfoEx(o, &t, nullptr, nullptr, nullptr, nullptr); }, 106684},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        Node n;  // wide slots, narrow callers
        for (int s : {3, 117, 119, 120}) n.put(s, literal_ex);
        EXPECT_EQ(c.call(n.get()), -1);
        EXPECT_EQ(g_via, "");  // the slot is not called by the function itself
        ASSERT_FALSE(g_records.empty());
        EXPECT_EQ(g_records.back().location, c.id);
        EXPECT_EQ(g_records.back().message, 118);
    }
}

// ---- kept texts on the direct path ----

char g_kept[] = "kept";
int32_t get_literalA(VQSObject, char **literal) {
    *literal = g_kept;
    return 0;
}

TEST_F(FormNodeFrame, KeptLiteralsOfTheCallersKindAreTheNodesOwn) {
    fresh();
    Node n;
    n.narrow();
    n.put(7, get_literalA);
    char *a = nullptr, *b = nullptr;
    EXPECT_EQ(ZFLGetLiteral(n.get(), &a), 0);
    EXPECT_EQ(ZFLGetLiteral(n.get(), &b), 0);
    EXPECT_EQ(a, g_kept);
    EXPECT_EQ(b, g_kept);
    // Across kinds a caller without a result address is refused before the call.
    TBWChar *w = nullptr;
    (void)w;
    EXPECT_EQ(ZFLGetLiteralW(n.get(), nullptr), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 101232, 107, ""}}));
}

// Across kinds the converted copy is kept on the node: a narrow caller receives the same
// copy while the implementation's text is unchanged and a new one after it changes; the
// implementation's own text stays its node's, and the copies go with the node.
char16_t g_keptW[] = u"kept";
char16_t g_changedW[] = u"Grüße";
const char16_t *g_literalW = g_keptW;
int32_t get_literalW(VQSObject, TBWChar **literal) {
    *literal = const_cast<TBWChar *>(g_literalW);
    return 0;
}

TEST_F(FormNodeFrame, KeptCopiesAcrossKindsStayWhileTheTextIsUnchanged) {
    fresh();
    Node n;
    n.put(7, get_literalW);
    g_literalW = g_keptW;
    char *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(ZFLGetLiteral(n.get(), &a), 0);
    ASSERT_EQ(ZFLGetLiteral(n.get(), &b), 0);
    EXPECT_STREQ(a, "kept");
    EXPECT_EQ(a, b); // the very copy handed out before
    g_literalW = g_changedW;
    ASSERT_EQ(ZFLGetLiteral(n.get(), &c), 0);
    EXPECT_STREQ(c, "Grüße");
    EXPECT_EQ(std::u16string(g_keptW), u"kept");
    EXPECT_TRUE(g_records.empty());
    tb::frame::release_kept_strings(n.get());
    g_literalW = g_keptW;
}

} // namespace
