// The C functions of the references, the XML data model (model, element view, instances,
// submissions, model schemas), the UI manager and option dialogs, the progress manager,
// the print decorator and the spell checker, against fake objects: one table over the
// interfaces for the common steps, the installer chains of the same kind, and the places
// where a family departs: the model's methods of version 1.1.0, string arrays given by
// value, the option dialog's preset choice, the print decorator's 16-bit statuses over
// 32-bit implementations and its six optional decorations, the spell checker's window
// handles and preset result, and the progress manager that finds its singleton itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BindModel.h"
#include "BindModelElement.h"
#include "Instance.h"
#include "Instances.h"
#include "ModelSchema.h"
#include "ModelSchemas.h"
#include "OptionDialogs.h"
#include "PrintDecorator.h"
#include "ProgressManager.h"
#include "ProgressManager_impl.h"
#include "Reference.h"
#include "SpellChecker.h"
#include "Submission.h"
#include "Submissions.h"
#include "UIManager.h"
#include "WindowWrapper.h"
#include "XFDLReference.h"
#include "capiruntime/frame/seam.h"
#include "fake_frame.h"
#include "object_rows.h"
#include "tamberly/cp_string.h"

namespace {

using namespace frametest;
using Call = RootCall;

// An object with four method tables of 50 slots each; level 0 is the root.
constexpr int kLevels = 4;
struct Object : FakeObject<kLevels, 50> {
    // Every level at the given version with all 50 slots; `levels` of them in the set.
    explicit Object(uint16_t flags = 0, uint32_t version = 0x01010300u, int32_t levels = kLevels)
        : FakeObject(levels, version, flags) {}
};

constexpr uint16_t kWideObject = VQS_OBJ_ALL_WIDE;
constexpr uint16_t kPerSlot = VQS_OBJ_PER_SLOT_KINDS;

void forget();
// Each test starts with no texts, lists or counts recorded by another.
class ModelServicesFrame : public FrameTest {
  protected:
    void SetUp() override {
        FrameTest::SetUp();
        forget();
    }
};

int16_t veto_hook(VQSObject, int32_t) { return -5; }

// One getter with an object out per interface, with its by-procedure form.
#define ROW FRAMETEST_OBJECT_ROW
const Row kRows[] = {
    ROW(Reference, GetContextNode, 1, 2, 117117),
    ROW(Reference, SingleResolve, 1, 7, 117132),
    ROW(BindModel, GetInstances, 2, 1, 120414),
    ROW(BindModel, GetSubmissions, 2, 3, 120420),
    ROW(BindModelElement, GetBindModel, 3, 0, 120311),
    ROW(ModelSchema, GetSchema, 2, 0, 130211),
    ROW(UIManager, GetOptionDialogs, 2, 1, 129714),
};
#undef ROW

TEST_F(ModelServicesFrame, CommonStepsOverTheInterfaces) {
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.name);
        SetUp();
        // The interfaces start at 1.0.0; the hook's status -5 is the cause, sign-extended.
        expect_common_steps<Object>(r, [] { return Object(0, 0x01000200u); }, veto_hook, -5, 5);

        VQSProc proc = reinterpret_cast<VQSProc>(give_object);

        // An object whose set lacks the interface's level: refused (107) before any
        // table is read, the out cleared.
        Object shallow(0, 0x01010300u, r.level);
        shallow.tables[r.level].slots[r.slot] = proc;
        g_calls = 0;
        EXPECT_EQ(r.plain(shallow.get()), -1);
        EXPECT_EQ(g_out, nullptr);
        EXPECT_EQ(g_records.back(), (Record{8, 0, r.id, 107, ""}));
        EXPECT_EQ(r.byProc(shallow.get(), proc, -1, -1), -1);
        EXPECT_EQ(g_records.back(), (Record{8, 0, r.id, 107, ""}));
        EXPECT_EQ(g_calls, 0);

        // A table too short for the slot: 749.
        Object shortTable;
        shortTable.tables[r.level].slotCount = r.slot;
        EXPECT_EQ(r.plain(shortTable.get()), -1);
        EXPECT_EQ(g_records.back(), (Record{8, 0, r.id, 749, ""}));
    }
}

// The two methods that the model gained in 1.1.0 need a table of that version, by
// procedure too; the older methods run on a 1.0.0 table.
TEST_F(ModelServicesFrame, ModelMethodsOfTheNewerVersion) {
    Object o(0, 0x01000300u);
    for (int slot = 0; slot < 17; ++slot) o.fill(2, slot, give_object);
    VQSProc proc = reinterpret_cast<VQSProc>(give_object);
    const struct {
        const char *what;
        std::function<int32_t(VQSObject *)> call;
        int32_t id;
    } cases[] = {
        {"GetSchemas", [&](VQSObject *out) { return BindModel_GetSchemas(o.get(), out); }, 120459},
        {"GetSchemasByProc", [&](VQSObject *out) { return BindModel_GetSchemasByProc(o.get(), proc, -1, -1, out); }, 120459},
        {"GetDataFragments", [&](VQSObject *out) { return BindModel_GetDataFragments(o.get(), out); }, 120456},
        {"GetDataFragmentsByProc", [&](VQSObject *out) { return BindModel_GetDataFragmentsByProc(o.get(), proc, 0, 0, out); }, 120456},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        VQSObject out = kStale;
        EXPECT_EQ(c.call(&out), -1);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(g_records.back(), (Record{8, 0, c.id, 749, ""}));
    }
    VQSObject out = nullptr;
    EXPECT_EQ(BindModel_GetSubmissions(o.get(), &out), 0);
    EXPECT_EQ(out, kResult);
    o.tables[2].version = 0x01010300u;
    EXPECT_EQ(BindModel_GetSchemas(o.get(), &out), 0);
    EXPECT_EQ(out, kResult);
}

void any_proc() {}

// Installers: own ids fill the own level and mark the slot with the installer's kind;
// other ids go down the chain through the base installers of the same kind, so a
// narrow procedure is never marked wide on its way.
TEST_F(ModelServicesFrame, InstallerChainsKeepTheKind) {
    using Installer = int32_t (*)(VQSObject, VQSProc, int32_t);
    const struct {
        const char *what;
        Installer install;
        int32_t id;
        int32_t level, slot; // -1: reaches the root
        bool wide;
    } cases[] = {
        {"Reference own", Reference_SetObjectProc, 117138, 1, 9, false},
        {"Reference: XFDLReference's id is no level's", Reference_SetObjectProc, 117711, -1, -1, false},
        {"XFDLReference to Reference, narrow", XFDLReference_SetObjectProc, 117111, 1, 0, false},
        {"XFDLReference own", XFDLReference_SetObjectProcW, 117723, 2, 4, true},
        {"BindModel last slot", BindModel_SetObjectProc, 120459, 2, 16, false},
        {"BindModel between ids", BindModel_SetObjectProcW, 120412, -1, -1, true},
        {"BindModel past its ids", BindModel_SetObjectProc, 120460, -1, -1, false},
        {"BindModel to OMNode", BindModel_SetObjectProc, 109011, 1, 0, false},
        {"BindModelElement own", BindModelElement_SetObjectProcW, 120311, 3, 0, true},
        {"BindModelElement to Element, narrow", BindModelElement_SetObjectProc, 115511, 2, 0, false},
        {"BindModelElement to Element's second range", BindModelElement_SetObjectProc, 119902, 2, 30, false},
        {"BindModelElement to Node", BindModelElement_SetObjectProcW, 114411, 1, 0, true},
        {"ModelSchema own", ModelSchema_SetObjectProc, 130214, 2, 1, false},
        {"ModelSchema between ids", ModelSchema_SetObjectProc, 130212, -1, -1, false},
        {"ModelSchemas to Container", ModelSchemas_SetObjectProcW, 109111, 2, 0, true},
        {"ModelSchemas own", ModelSchemas_SetObjectProc, 130111, 3, 0, false},
        {"Instance own", Instance_SetObjectProc, 120714, 2, 1, false},
        {"Instance to OMNode", Instance_SetObjectProc, 109014, 1, 1, false},
        {"Instances own", Instances_SetObjectProcW, 120914, 3, 1, true},
        {"Instances to Container", Instances_SetObjectProc, 109135, 2, 8, false},
        {"Submission WriteToPool", Submission_SetObjectProc, 120832, 2, 7, false},
        {"Submissions to Container", Submissions_SetObjectProc, 109114, 2, 1, false},
        {"UIManager own", UIManager_SetObjectProc, 129711, 2, 0, false},
        {"UIManager to GenericInterface", UIManager_SetObjectProc, 100111, 1, 0, false},
        {"OptionDialogs not its id", OptionDialogs_SetObjectProc, 129812, -1, -1, false},
        {"OptionDialogs own", OptionDialogs_SetObjectProcW, 129811, 1, 0, true},
        {"WindowWrapper: every id goes on", WindowWrapper_SetObjectProc, 129811, -1, -1, false},
        {"ProgressManager: a by-object id goes on", ProgressManager_SetObjectProc, 129912, -1, -1, false},
        {"ProgressManager own", ProgressManager_SetObjectProcW, 129929, 2, 6, true},
        {"SpellChecker own", SpellChecker_SetObjectProc, 102884, 2, 1, false},
        {"SpellChecker clone", SpellChecker_SetObjectProcW, 722, -1, -1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Kinds per slot: the narrow installers mark too.
        Object o(kPerSlot);
        EXPECT_EQ(c.install(o.get(), any_proc, c.id), 0);
        if (c.level < 0) {
            ASSERT_EQ(g_rootCalls.size(), 1u);
            EXPECT_EQ(g_rootCalls[0], (Call{c.id, c.wide ? 1 : 0}));
            EXPECT_TRUE(g_marks.empty());
            for (int l = 1; l < kLevels; ++l)
                for (VQSProc p : o.tables[l].slots) EXPECT_EQ(p, nullptr);
            continue;
        }
        EXPECT_TRUE(g_rootCalls.empty());
        EXPECT_EQ(o.tables[c.level].slots[c.slot], reinterpret_cast<VQSProc>(any_proc));
        ASSERT_EQ(g_marks.size(), 1u);
        EXPECT_EQ(g_marks[0], (Mark{c.level, c.slot, c.wide ? 0 : -1}));
    }
}

TEST_F(ModelServicesFrame, InstallersRefuseANullObjectOrIdZeroAtTheirOwnIds) {
    using Installer = int32_t (*)(VQSObject, VQSProc, int32_t);
    const struct {
        Installer install;
        int32_t loc;
    } cases[] = {
        {Reference_SetObjectProc, 117102},      {XFDLReference_SetObjectProcW, 117703},
        {BindModel_SetObjectProc, 120402},      {BindModelElement_SetObjectProcW, 120303},
        {ModelSchemas_SetObjectProc, 130102},   {Instance_SetObjectProcW, 120703},
        {Submissions_SetObjectProcW, 121103},   {UIManager_SetObjectProc, 129704},
        {WindowWrapper_SetObjectProcW, 129603}, {ProgressManager_SetObjectProcW, 129905},
        {SpellChecker_SetObjectProc, 102872},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.loc);
        Object o;
        EXPECT_EQ(c.install(nullptr, any_proc, 722), -1);
        EXPECT_EQ(g_records.back(), (Record{8, 0, c.loc, 107, ""}));
        EXPECT_EQ(c.install(o.get(), any_proc, 0), -1);
        EXPECT_EQ(g_records.back(), (Record{8, 0, c.loc, 107, ""}));
    }
    Object o;
    EXPECT_EQ(PrintDecorator_SetObjectProc(o.get(), any_proc, 0), int16_t{-1});
    EXPECT_EQ(g_records.back(), (Record{8, 0, 101672, 107, ""}));

    // An own id on an object without the interface's level (107) or with a table too
    // short for the slot (749): nothing stored, nothing marked.
    Object shallow(kPerSlot, 0x01010300u, 3);
    EXPECT_EQ(BindModelElement_SetObjectProcW(shallow.get(), any_proc, 120311), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 120303, 107, ""}));
    Object shortTable(kPerSlot);
    shortTable.tables[2].slotCount = 16;
    EXPECT_EQ(BindModel_SetObjectProc(shortTable.get(), any_proc, 120459), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 120402, 749, ""}));
    EXPECT_TRUE(g_marks.empty());
    EXPECT_EQ(shortTable.tables[2].slots[16], nullptr);
}

// ---- strings ----

std::vector<std::u16string> g_wideSeen;
std::vector<bool> g_nullSeen;
int32_t g_count = -2;
void see(const char16_t *s) {
    g_nullSeen.push_back(s == nullptr);
    g_wideSeen.push_back(s ? s : u"");
}
void see_list(const char16_t *const *list, int32_t n) {
    g_count = n;
    g_nullSeen.push_back(list == nullptr);
    for (int32_t i = 0; list && i < n; ++i) see(list[i]);
}
void forget() {
    g_wideSeen.clear();
    g_nullSeen.clear();
    g_count = -2;
}

// Instance.WriteToPool: the prefix array is converted first, with N given by value, then
// the scheme and the reference; objects and flags pass unchanged.
int32_t wide_write(VQSObject, VQSObject pool, VQSObject trigger, uint32_t flags,
                   const char16_t *const *prefixes, int32_t n, const char16_t *scheme,
                   const char16_t *reference, VQSObject context) {
    see_list(prefixes, n);
    see(scheme);
    see(reference);
    return pool == kResult && trigger == nullptr && flags == 7u && context == kStale ? 0 : 99;
}

TEST_F(ModelServicesFrame, InstanceWritesPrefixArrays) {
    Object o(kWideObject);
    o.fill(2, 1, wide_write);
    const char *two[] = {"xfdl", "Grüße"};
    EXPECT_EQ(Instance_WriteToPool(o.get(), kResult, nullptr, 7u, two, 2, "XFDL", "page1.field", kStale), 0);
    EXPECT_EQ(g_count, 2);
    EXPECT_EQ(g_wideSeen, (std::vector<std::u16string>{u"xfdl", u"Grüße", u"XFDL", u"page1.field"}));
    EXPECT_EQ(std::string(two[1]), "Grüße"); // the caller's array is left alone

    // A null entry stays null; a null array with a count has no entries to read: refused by
    // name, nothing called. A null array with no count stays null.
    forget();
    const char *gap[] = {"a", nullptr, "c"};
    EXPECT_EQ(Instance_WriteToPool(o.get(), kResult, nullptr, 7u, gap, 3, nullptr, "r", kStale), 0);
    EXPECT_EQ(g_nullSeen, (std::vector<bool>{false, false, true, false, true, false}));
    forget();
    g_records.clear();
    EXPECT_EQ(Instance_WriteToPool(o.get(), kResult, nullptr, 7u, nullptr, 4, "s", "r", kStale), -1);
    EXPECT_EQ(g_count, -2);
    ASSERT_FALSE(g_records.empty());
    EXPECT_EQ(g_records.back(), (Record{8, 0, 120714, 107, ""}));
    EXPECT_EQ(g_records.back().refusal,
              "Instance_WriteToPool: the prefixes (its fifth argument) is null, with a count of 4");
    forget();
    g_records.clear();
    EXPECT_EQ(Instance_WriteToPool(o.get(), kResult, nullptr, 7u, nullptr, 0, "s", "r", kStale), 0);
    EXPECT_EQ(g_count, 0);

    // A failed conversion of the array: 118 with the converter's status, nothing called,
    // and the scheme and reference are not converted.
    forget();
    tb::frame::set_conversion_fault(1);
    EXPECT_EQ(Instance_WriteToPool(o.get(), kResult, nullptr, 7u, two, 2, "XFDL", "r", kStale), -1);
    EXPECT_EQ(g_count, -2);
    EXPECT_EQ(g_records.back(), (Record{32, -1, 120714, 118, ""}));
    EXPECT_EQ(g_records.size(), 2u); // the converter's own record, then the function's
}

// OptionDialogs.ShowOptionDialog: message, title, labels and default converted in this
// order; the choice starts as -1, so a failed call never reads as OK or Yes (0).
int32_t wide_dialog(VQSObject, VQSObject window, const char16_t *message, const char16_t *title,
                    uint32_t type, uint32_t options, const char16_t *const *labels, int32_t n,
                    const char16_t *def, int32_t *choice) {
    see(message);
    see(title);
    see_list(labels, n);
    see(def);
    *choice = type == 0u && options == 4096u && window == kStale ? 2 : 98;
    return 0;
}

TEST_F(ModelServicesFrame, OptionDialogChoiceAndConversions) {
    Object o(kWideObject);
    int32_t choice = 55;
    EXPECT_EQ(OptionDialogs_ShowOptionDialog(o.get(), kStale, "m", "t", 0u, 4096u, nullptr, 0, nullptr, &choice), -1);
    EXPECT_EQ(choice, -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 129811, 749, ""}));

    o.fill(1, 0, wide_dialog);
    const char *labels[] = {"Oui", "Non", "Peut-être"};
    EXPECT_EQ(OptionDialogs_ShowOptionDialog(o.get(), kStale, "Sauver ?", "Titre", 0u, 4096u, labels, 3, "Non", &choice), 0);
    EXPECT_EQ(choice, 2);
    EXPECT_EQ(g_count, 3);
    EXPECT_EQ(g_wideSeen, (std::vector<std::u16string>{u"Sauver ?", u"Titre", u"Oui", u"Non", u"Peut-être", u"Non"}));

    // The third conversion (the label array) fails: the choice stays -1.
    forget();
    choice = 55;
    tb::frame::set_conversion_fault(2);
    EXPECT_EQ(OptionDialogs_ShowOptionDialog(o.get(), kStale, "m", "t", 0u, 4096u, labels, 3, "d", &choice), -1);
    EXPECT_EQ(choice, -1);
    EXPECT_TRUE(g_wideSeen.empty());
    EXPECT_EQ(g_records.back(), (Record{32, -1, 129811, 118, ""}));
}

// Texts back in the caller's kind: the implementation's copy freed, the caller's new.
int32_t wide_messages(VQSObject, int32_t, const char16_t *schemas, char16_t **out) {
    see(schemas);
    *out = cp_strdupW(u"ligne 1 ∑");
    return 0;
}
int32_t narrow_media(VQSObject, char **out) {
    *out = cp_strdupA("application/xml");
    return 0;
}
int32_t wide_initialize(VQSObject, const char16_t *text, VQSObject context, VQSObject ns, uint32_t code,
                        uint32_t type) {
    see(text);
    return context == kResult && ns == kStale && code == 0x2001u && type == 0x70001u ? 0 : 97;
}

TEST_F(ModelServicesFrame, TextsComeBackInTheCallersKind) {
    Object wide(kWideObject);
    wide.fill(2, 14, wide_messages);
    char *messages = nullptr;
    EXPECT_EQ(BindModel_SchemaValidate(wide.get(), 0, "a.xsd", &messages), 0);
    ASSERT_NE(messages, nullptr);
    EXPECT_EQ(std::string(messages), "ligne 1 ∑");
    cp_freeA(messages);
    EXPECT_EQ(g_wideSeen, (std::vector<std::u16string>{u"a.xsd"}));

    Object narrow;
    narrow.fill(2, 6, narrow_media);
    TBWChar *media = nullptr;
    EXPECT_EQ(Submission_GetMediaTypeW(narrow.get(), &media), 0);
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(std::u16string(media), u"application/xml");
    cp_freeW(media);

    // A failed conversion of the result: null for the caller, -1 and 118.
    narrow.fill(2, 5, narrow_media);
    tb::frame::set_conversion_fault(0);
    media = reinterpret_cast<TBWChar *>(1);
    EXPECT_EQ(Submission_GetActionW(narrow.get(), &media), -1);
    EXPECT_EQ(media, nullptr);
    EXPECT_EQ(g_records.back(), (Record{32, -1, 120826, 118, ""}));

    // Initialize converts its reference string alone.
    forget();
    wide.fill(2, 4, wide_initialize);
    EXPECT_EQ(XFDLReference_Initialize(wide.get(), "value->value", kResult, kStale, 0x2001u, 0x70001u), 0);
    EXPECT_EQ(g_wideSeen, (std::vector<std::u16string>{u"value->value"}));
}

// ---- the print decorator ----

int32_t g_startResult = 0;
int32_t start_run(VQSObject, VQSObject, int32_t *run) {
    *run = 12;
    return g_startResult;
}

// Its functions return 16 bits, while the implementation's 32-bit status is judged in
// full: a failure whose low 16 bits are 0 is no success.
TEST_F(ModelServicesFrame, PrintDecoratorTestsAllBitsOfTheResult) {
    const struct {
        int32_t result;
        int16_t status;
    } cases[] = {{0, 0}, {-1, -1}, {0x10000, -1}, {0x7FFF0000, -1}, {118, -1}};
    Object o;
    o.fill(2, 0, start_run);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result);
        SetUp();
        g_startResult = c.result;
        int32_t run = -7;
        int16_t st = PDStartPrintRun(o.get(), nullptr, &run);
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(run, 12);
        if (c.result == 0) {
            EXPECT_TRUE(g_records.empty());
        } else {
            EXPECT_EQ(g_records.back(), (Record{32, c.result, 2054, 118, ""}));
        }
        st = PDStartPrintRunByProc(o.get(), reinterpret_cast<VQSProc>(start_run), -1, -1, nullptr, &run);
        EXPECT_EQ(st, c.status);
    }
    EXPECT_EQ(PDStartPrintRun(nullptr, nullptr, nullptr), int16_t{-1});
    EXPECT_EQ(g_records.back(), (Record{8, 0, 2054, 107, ""}));
}

// The decorations: each of the six may be left unasked; the implementation sees null
// for those. A failed call or conversion frees every decoration handed back and leaves
// null in all six (the sanitizers' leak check sees any left behind).
std::vector<bool> g_asked;
int32_t g_decoResult = 0;
int32_t wide_decorations(VQSObject, int32_t, VQSObject, int32_t, int32_t, char16_t **a, char16_t **b,
                         char16_t **c, char16_t **d, char16_t **e, char16_t **f) {
    char16_t **outs[] = {a, b, c, d, e, f};
    const char16_t *texts[] = {u"HL", u"HC", u"HR", u"FL", u"FC", u"Page ∞"};
    g_asked.clear();
    for (int i = 0; i < 6; ++i) {
        g_asked.push_back(outs[i] != nullptr);
        if (outs[i]) *outs[i] = cp_strdupW(texts[i]);
    }
    return g_decoResult;
}
int32_t narrow_decorations(VQSObject, int32_t, VQSObject, int32_t, int32_t, char **a, char **b, char **c,
                           char **d, char **e, char **f) {
    for (char **p : {a, b, c, d, e, f})
        if (p) *p = cp_strdupA("x");
    return g_decoResult;
}

TEST_F(ModelServicesFrame, PrintDecorationsAreFreedTogetherOnFailure) {
    Object o(kWideObject);
    o.fill(2, 2, wide_decorations);
    char *t[6];
    auto call = [&](bool ask2, bool ask5) {
        for (char *&p : t) p = reinterpret_cast<char *>(1);
        return PDGetDecorations(o.get(), 1, nullptr, 1, 2, &t[0], ask2 ? &t[1] : nullptr, &t[2], &t[3],
                                ask5 ? &t[4] : nullptr, &t[5]);
    };
    g_decoResult = 0;
    EXPECT_EQ(call(false, false), 0);
    EXPECT_EQ(g_asked, (std::vector<bool>{true, false, true, true, false, true}));
    EXPECT_EQ(std::string(t[0]), "HL");
    EXPECT_EQ(std::string(t[5]), "Page ∞");
    EXPECT_EQ(t[1], reinterpret_cast<char *>(1)); // not asked: untouched
    for (int i : {0, 2, 3, 5}) cp_freeA(t[i]);

    // The third conversion fails: the two converted before it are freed too.
    const struct {
        const char *what;
        int32_t fault, result;
        Record last;
    } cases[] = {
        {"third conversion", 2, 0, {32, -1, 2058, 118, ""}},
        {"first conversion", 0, 0, {32, -1, 2058, 118, ""}},
        {"implementation", -1, 0x20000, {32, 0x20000, 2058, 118, ""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        g_decoResult = c.result;
        tb::frame::set_conversion_fault(c.fault);
        EXPECT_EQ(call(true, true), int16_t{-1});
        tb::frame::set_conversion_fault(-1);
        for (char *p : t) EXPECT_EQ(p, nullptr);
        EXPECT_EQ(g_records.back(), c.last);
    }

    // An implementation of the caller's kind that fails after handing out texts.
    Object narrow;
    narrow.fill(2, 2, narrow_decorations);
    g_decoResult = -3;
    for (char *&p : t) p = nullptr;
    EXPECT_EQ(PDGetDecorations(narrow.get(), 1, nullptr, 1, 2, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5]),
              int16_t{-1});
    for (char *p : t) EXPECT_EQ(p, nullptr);
    g_decoResult = 0;
}

// ---- the spell checker ----

uintptr_t g_owner = 0, g_edit = 0;
int32_t check_spelling(VQSObject, uintptr_t owner, uintptr_t edit, int32_t, int16_t *result) {
    g_owner = owner;
    g_edit = edit;
    *result = 3;
    return 0;
}
std::string g_folder;
int32_t narrow_init(VQSObject, const char *folder) {
    g_folder = folder;
    return 0;
}

TEST_F(ModelServicesFrame, SpellCheckerHandlesAndPresets) {
    Object o;
    int16_t result = 9;
    EXPECT_EQ(SPELLCheckSpelling(o.get(), 1, 2, -1, &result), -1);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 102884, 749, ""}));

    // Window handles are pointer-sized and pass unchanged.
    o.fill(2, 1, check_spelling);
    const uintptr_t owner = static_cast<uintptr_t>(0x7F12345678ull), edit = UINTPTR_MAX - 1;
    EXPECT_EQ(SPELLCheckSpelling(o.get(), owner, edit, 0, &result), 0);
    EXPECT_EQ((g_owner == owner && g_edit == edit && result == 3), true);
    result = 9;
    EXPECT_EQ(SPELLCheckSpellingByProc(o.get(), nullptr, -1, -1, 1, 2, 0, &result), -1);
    EXPECT_EQ(result, 9); // refused before anything is touched

    o.fill(2, 0, narrow_init);
    EXPECT_EQ(SPELLInitW(o.get(), u"/home/u/SSCE514 ü"), 0);
    EXPECT_EQ(g_folder, "/home/u/SSCE514 ü");
}

// ---- the progress manager ----

int32_t g_hidden = 0;
int32_t hide(VQSObject) {
    ++g_hidden;
    return 0;
}

TEST_F(ModelServicesFrame, ProgressManagerFindsItsSingleton) {
    // Nothing registered: the lookup's 550 naming the class, then 118 cause 0 at the id.
    EXPECT_EQ(ProgressManager_HideVisibleProgress(), -1);
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(g_records[0], (Record{8, 0, 129902, 550, "com.Tamberly.UI.ProgressManager"}));
    EXPECT_EQ(g_records[1], (Record{32, 0, 129926, 118, ""}));

    // A null procedure is refused before any lookup.
    g_lookups = 0;
    EXPECT_EQ(ProgressManager_UpdateLevelByProc(nullptr, -1, -1, -1, -1, -1), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 129920, 107, ""}));
    EXPECT_EQ(g_lookups, 0);

    Object pm;
    pm.fill(2, 5, hide);
    g_registered = pm.get();
    EXPECT_EQ(ProgressManager_HideVisibleProgress(), 0);
    EXPECT_EQ(ProgressManager_HideVisibleProgress(), 0);
    EXPECT_EQ(g_hidden, 2);
    EXPECT_EQ(g_lookups, 1); // the first call keeps the singleton

    // A by-procedure form with a caller kind other than -1 and 0: refused, not called.
    g_hidden = 0;
    EXPECT_EQ(ProgressManager_HideVisibleProgressByProc(reinterpret_cast<VQSProc>(hide), 7, -1), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 129926, 107, ""}));
    EXPECT_EQ(g_hidden, 0);

    // By object: errors under the by-object id.
    EXPECT_EQ(ProgressManager_EndLevelByObject(nullptr, -1), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 129924, 107, ""}));

    // The singleton dies: every function's own pointer is emptied with the cache, so the
    // next call looks it up again instead of reaching the dead object.
    EXPECT_EQ(ProgressManager_OnSingletonDestruction(pm.get()), 0);
    Object next;
    next.fill(2, 5, hide);
    g_registered = next.get();
    g_lookups = 0;
    EXPECT_EQ(ProgressManager_HideVisibleProgress(), 0);
    EXPECT_EQ(g_lookups, 1);
    EXPECT_EQ(ProgressManager_OnSingletonDestruction(next.get()), 0);
}

} // namespace
