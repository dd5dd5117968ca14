// Evaluation against a form read into the system: computes parsed for one of its items and
// evaluated there (references, forLoop over a field, toggles whose from and to values are
// expressions over other fields).
#include <cstring>
#include <string>
#include <vector>

#include <atomic>

#include "Compute.h"
#include "ComputeManager.h"
#include "ComputeNotifier.h"
#include "ComputeSystem.h"
#include "ComputeManager_impl.h"
#include "Compute_impl.h"
#include "Config.h"
#include "ConfigManager.h"
#include "Document.h"
#include "Element.h"
#include "FTManager.h"
#include "FTManager_impl.h"
#include "OMUtils.h"
#include "OMUtils_impl.h"
#include "formNodeP.h"
#include "formNodeP_impl.h"
#include "Reference.h"
#include "Reference_impl.h"
#include "VQX.h"
#include "compute_classes.h"
#include "compute_test_support.h"
#include "evaluate/value.h"
#include "evaluate/values_internal.h"
#include "formnodes_fixture.h"
#include "language/parse.h"
#include "objects/objects.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "python_oracle.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_messages.h"
#include "toggle/toggle.h"

using namespace nctest;
using namespace tb::compute;
using computetest::edit_check_manager_published;
using computetest::narrow;
using computetest::set_setting;

namespace {

[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);

std::string form_text() {
    return computetest::xfdl_form(
        kXfdl65,
        "  <page sid=\"PAGE1\">\n"
        "    <global sid=\"global\"/>\n"
        "    <field sid=\"a\"><value>first</value></field>\n"
        "    <field sid=\"b\"><value>second</value></field>\n"
        "    <field sid=\"n\"><value>0</value></field>\n"
        "    <field sid=\"from\"><value>x</value></field>\n"
        "    <field sid=\"to\"><value>y</value></field>\n"
        "    <field sid=\"HERE\"><value></value></field>\n"
        "    <field sid=\"whole\"><format><datatype>integer</datatype></format><value>5</value></field>\n"
        "    <field sid=\"money\"><format><datatype>dollar</datatype></format><value>2.50</value></field>\n"
        "  </page>\n");
}

class ComputeEvaluateSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(read_form(form_text(), form));
        here = element_by_sid(form.root, u"HERE");
        ASSERT_NE(here, nullptr);
        xdomtest::clear_errors();
    }
    void TearDown() override {
        for (ComputeNode *t : trees) ComputeNodeFree(t);
        if (here) VQSObject_ReleaseRef(here);
    }

    ComputeNode *parse(const char16_t *text) {
        ParseState state;
        ComputeNode *tree = nullptr;
        if (ParseStateInitialize(&state, text, here) == 0 && ParseRun(&state) == kParseOk) {
            tree = state.root;
            state.liveCount = 0;
        }
        EXPECT_NE(tree, nullptr) << narrow(text) << " code " << state.errorCode;
        ParseStateFree(&state);
        if (tree) trees.push_back(tree);
        return tree;
    }

    struct Result {
        int32_t status;
        uint16_t type;
        std::string text;
    };
    Result evaluate(const char16_t *text, int32_t hint = 0) {
        ComputeNode *tree = parse(text);
        Result r{-99, 0, ""};
        if (!tree) return r;
        ComputeValue v;
        r.status = XCUComputeEvaluate(tree, hint, here, &v);
        r.type = v.type;
        if (r.status == 0 && XCUConvertToString(&v) == 0) r.text = narrow(ValueText(&v));
        XCUFreeValue(&v);
        return r;
    }
    std::string value_of(const char16_t *reference) { return evaluate(reference).text; }
    void set_value(const char16_t *reference, const char16_t *text) {
        VQSObject element = nullptr;
        ASSERT_EQ(Element_GetSingleByReferenceW(here, u"XFDL", reference, 1, here, &element), 0);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(Element_SetXFDLValueW(element, text), 0);
        VQSObject_ReleaseRef(element);
    }

    Form form;
    VQSObject here = nullptr;
    std::vector<ComputeNode *> trees;
};

TEST_F(ComputeEvaluateSystem, ReferencesReadTheFirstNodeTheyName) {
    struct Case {
        const char16_t *compute;
        const char *text;
    } cases[] = {
        {u"PAGE1.a.value +. PAGE1.b.value", "firstsecond"},
        {u"a.value +. '-' +. b.value", "first-second"},
        {u"PAGE1.missing.value +. 'x'", "x"},
        {u"PAGE1.a.missing", ""},
    };
    for (const Case &c : cases) {
        auto r = evaluate(c.compute);
        EXPECT_EQ(r.status, 0) << narrow(c.compute);
        EXPECT_EQ(r.text, c.text) << narrow(c.compute);
    }
}

// Joined texts longer than the bound on texts that forms make the system build
// ("maxFormTextLength") are refused before they are built: computes that feed each other
// could otherwise double a value from compute to compute. Form functions keep the same
// bound; a pad to 2^31 - 1 characters answers the empty text at once.
TEST_F(ComputeEvaluateSystem, JoinedTextsLongerThanTheTextBoundAreRefused) {
    auto set_limit = [](const char16_t *value) { set_setting(u"maxFormTextLength", value); };
    ASSERT_NO_FATAL_FAILURE(set_limit(u"5000"));
    set_value(u"a.value", std::u16string(2500, u'x').c_str());
    struct Case {
        const char16_t *compute;
        int32_t status;
        size_t length;
    } cases[] = {
        {u"a.value +. a.value", 0, 5000},
        {u"a.value + a.value", 0, 5000},
        {u"a.value +. a.value +. 'y'", -1, 0},
        {u"'y' + a.value +. a.value", -1, 0},
        {u"pad('a', '2147483647')", 0, 0},
        {u"pad(a.value, '5001')", 0, 0},
        {u"pad(a.value, '5000')", 0, 5000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.compute));
        xdomtest::clear_errors();
        auto r = evaluate(c.compute);
        EXPECT_EQ(r.status != 0 ? -1 : 0, c.status);
        EXPECT_EQ(r.text.size(), c.length);
        const auto errors = xdomtest::thread_errors();
        const xdomtest::ErrorRec *refused = xdomtest::find_error(errors, TB_MSG_OUT_OF_MEMORY, 3295);
        EXPECT_EQ(refused != nullptr, c.status != 0);
        if (refused) {
            EXPECT_EQ(narrow(refused->text.c_str()), "maxFormTextLength");
        }
    }
    ASSERT_NO_FATAL_FAILURE(set_limit(u""));
    xdomtest::clear_errors();
}

TEST_F(ComputeEvaluateSystem, AReferenceAsANodeList) {
    ComputeNode *tree = parse(u"PAGE1.a.value");
    ASSERT_NE(tree, nullptr);
    ComputeValue v;
    ASSERT_EQ(XCUComputeEvaluate(tree, kValueNodeList, here, &v), 0);
    EXPECT_EQ(v.type, kValueNodeList);
    ASSERT_EQ(v.format, kFormatNodeList);
    EXPECT_NE(v.nodes, nullptr);
    XCUFreeValue(&v);
}

TEST_F(ComputeEvaluateSystem, ForLoopWithoutCountingBounds) {
    set_value(u"n.value", u"abc");
    EXPECT_EQ(evaluate(u"forLoop('', '0', '0', 'x')").text, "0");
    EXPECT_EQ(value_of(u"n.value"), "abc");
    EXPECT_EQ(evaluate(u"forLoop('n.value', '0', '0', 'x')").text, "1");
    EXPECT_EQ(value_of(u"n.value"), "0");
}

TEST_F(ComputeEvaluateSystem, ForLoopWritesEachCounterIntoTheVariable) {
    // The bounds are read as integers through the edit-check manager's conversions.
    ASSERT_TRUE(edit_check_manager_published()) << "the core publishes the edit-check manager";
    struct Case {
        const char16_t *compute;
        const char *result;
        const char *after; // n.value afterwards
    } cases[] = {
        {u"forLoop('n.value', '1', '3', g())", "1", "3"},
        {u"forLoop('n.value', '3', '1', g())", "1", "0"},
        {u"forLoop('', '1', '3', g())", "0", "0"},
        {u"forLoop('n.value', '-2', '-1', 'x')", "1", "-1"},
        // The end is read once, before the loop: the body's writes do not move it.
        {u"forLoop('n.value', '1', n.value +. '5', 'x')", "1", "5"},
    };
    for (const Case &c : cases) {
        set_value(u"n.value", u"0");
        auto r = evaluate(c.compute);
        EXPECT_EQ(r.status, 0) << narrow(c.compute);
        EXPECT_EQ(r.text, c.result) << narrow(c.compute);
        EXPECT_EQ(value_of(u"n.value"), c.after) << narrow(c.compute);
    }
}

// The iterations of every loop of one evaluation together are bounded by the setting
// "maxComputeLoopIterations" (default 1,000,000): a loop to 2147483647, or nested loops of
// small counts, are refused with a record that names the limit once the count is spent, so
// the variable stops at the limit. Without the bound the first case runs for hours.
TEST_F(ComputeEvaluateSystem, ForLoopIterationsOfOneEvaluationAreBounded) {
    ASSERT_TRUE(edit_check_manager_published()) << "the core publishes the edit-check manager";
    ASSERT_NO_FATAL_FAILURE(set_setting(u"maxComputeLoopIterations", u"1000"));
    struct Case {
        const char16_t *compute;
        bool refused;
        const char *after; // n.value afterwards
    } const cases[] = {
        {u"forLoop('n.value', '1', '1000', 'x')", false, "1000"},
        {u"forLoop('n.value', '1', '1001', 'x')", true, "1000"},
        {u"forLoop('n.value', '1', '2147483647', 'x')", true, "1000"},
        // 30 outer and 30 × 30 inner iterations: 930 in all.
        {u"forLoop('n.value', '1', '30', forLoop('from.value', '1', '30', 'x'))", false, "30"},
        // 40 + 40 × 40 = 1,640: the inner loop of the 25th outer iteration (25 × 41 > 1,000)
        // finds the budget spent.
        {u"forLoop('n.value', '1', '40', forLoop('from.value', '1', '40', 'x'))", true, "25"},
        // Two loops side by side share the budget too.
        {u"forLoop('from.value', '1', '600', 'x') + forLoop('n.value', '1', '600', 'x')", true, "400"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.compute));
        set_value(u"n.value", u"0");
        xdomtest::clear_errors();
        auto r = evaluate(c.compute);
        EXPECT_EQ(r.status != 0, c.refused);
        const auto errors = xdomtest::thread_errors();
        const xdomtest::ErrorRec *refusal = xdomtest::find_error(errors, TB_MSG_OS_ERROR, 3930);
        EXPECT_EQ(refusal != nullptr, c.refused);
        if (refusal) {
            EXPECT_EQ(refusal->kind, TB_ERRKIND_NEW);
            EXPECT_EQ(narrow(refusal->text.c_str()),
                      "The compute runs its loops more than 1000 times (the loop iteration limit, "
                      "maxComputeLoopIterations).");
        }
        EXPECT_EQ(value_of(u"n.value"), c.after);
    }
    // Each evaluation has its own budget.
    EXPECT_EQ(evaluate(u"forLoop('n.value', '1', '1000', 'x')").status, 0);
    EXPECT_EQ(evaluate(u"forLoop('n.value', '1', '1000', 'x')").status, 0);
    ASSERT_NO_FATAL_FAILURE(set_setting(u"maxComputeLoopIterations", u""));
    xdomtest::clear_errors();
}

TEST_F(ComputeEvaluateSystem, ToggleFromAndToExpressionsAreReadAtEachNotification) {
    ComputeNode *tree = parse(u"toggle(a.value, from.value, to.value)");
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->kind, kNodeToggle);
    VQSObject notifier = tree->toggle.notifier;
    VQSObject nested = tree->toggle.nestedCompute;
    ToggleRecord *record = tree->toggle.record;
    ASSERT_NE(notifier, nullptr);
    ASSERT_NE(nested, nullptr);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->flags & kFromIsTree);
    ASSERT_TRUE(record->flags & kToIsTree);
    auto notify = [&](const char16_t *v) {
        EXPECT_EQ(ComputeNotifier_NotifyW(notifier, nested, v), 0);
        return (record->flags & kToggled) ? '1' : '0';
    };
    std::string bits;
    bits += notify(u"x"); // first: last = x, x -> x is not x -> y
    bits += notify(u"y"); // x -> y
    bits += notify(u"x");
    // Another field's value is the new from value at the next notification.
    set_value(u"from.value", u"7");
    bits += notify(u"y"); // x -> y, but from is 7 now
    bits += notify(u"7");
    bits += notify(u"y"); // 7 -> y
    EXPECT_EQ(bits, "010001");
    EXPECT_EQ(evaluate(u"toggle(a.value, from.value, to.value)").text, "0") << "a fresh toggle has not toggled";
}

// Edit checks: the value type that a field's format gives the values read from it, and the
// formatting of a result before it is written.
TEST_F(ComputeEvaluateSystem, FormatsTypeReadValuesAndFormatResults) {
    ASSERT_TRUE(edit_check_manager_published()) << "the core publishes the edit-check manager";
    auto option = [&](const char16_t *reference) {
        VQSObject element = nullptr;
        EXPECT_EQ(Element_GetSingleByReferenceW(here, u"XFDL", reference, 1, here, &element), 0);
        return element;
    };
    struct Typed {
        const char16_t *reference;
        int32_t type;
    } typed[] = {{u"whole.value", kValueInteger}, {u"money.value", kValueFloat},
                 {u"a.value", kValueUntyped}, {u"whole.format", kValueUntyped}};
    for (const Typed &t : typed) {
        VQSObject element = option(t.reference);
        ASSERT_NE(element, nullptr) << narrow(t.reference);
        int32_t type = -1;
        EXPECT_EQ(XCUSetTypeFromFormat(element, &type), 0);
        EXPECT_EQ(type, t.type) << narrow(t.reference);
        VQSObject_ReleaseRef(element);
    }
    // Read through a reference, the field's type wins over the guess.
    EXPECT_EQ(evaluate(u"money.value").type, kValueFloat);
    EXPECT_EQ(evaluate(u"whole.value").type, kValueInteger);

    struct Formatted {
        const char16_t *reference;
        ComputeValue value;
        const char *text;
    } formatted[] = {
        {u"whole.value", [] { ComputeValue v; v.type = kValueFloat; v.format = kFormatDouble; v.real = 2.6; return v; }(), "3"},
        {u"whole.value", [] { ComputeValue v; v.type = kValueFloat; v.format = kFormatDouble; v.real = -2.5; return v; }(), "-3"},
        {u"whole.value", [] { ComputeValue v; v.string = const_cast<char16_t *>(u"abc"); return v; }(), "abc"},
        {u"money.value", [] { ComputeValue v; v.type = kValueFloat; v.format = kFormatDouble; v.real = 2.5; return v; }(), "2.50"},
        {u"a.value", [] { ComputeValue v; v.type = kValueFloat; v.format = kFormatDouble; v.real = 2.6; return v; }(), "2.6"},
    };
    for (Formatted &f : formatted) {
        VQSObject element = option(f.reference);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(XCUApplyFormat(element, &f.value), 0);
        // Without an edit check the value is left as it was, a double here.
        ASSERT_EQ(XCUConvertToString(&f.value), 0);
        EXPECT_EQ(narrow(ValueText(&f.value)), f.text) << narrow(f.reference);
        XCUFreeValue(&f.value);
        VQSObject_ReleaseRef(element);
    }
}

// The check record comes from the value option's form node through the method the form
// node holds: a ZFLGetCheckRec replaced on that object answers for the value (here with
// the record of the integer field "whole"), and its failure fails the edit check.
VQSObject g_lentRecord = nullptr;
std::atomic<int32_t> g_checkRecCalls{0};

int32_t lending_check_rec(VQSObject, VQSObject *record) {
    ++g_checkRecCalls;
    *record = g_lentRecord;
    return 0;
}

int32_t failing_check_rec(VQSObject, VQSObject *record) {
    ++g_checkRecCalls;
    *record = nullptr;
    return 7;
}

TEST_F(ComputeEvaluateSystem, ACheckRecordMethodReplacedOnTheValuesFormNodeIsAsked) {
    ASSERT_TRUE(edit_check_manager_published()) << "the core publishes the edit-check manager";
    auto form_node = [&](const char16_t *reference, VQSObject *element) {
        *element = nullptr;
        EXPECT_EQ(Element_GetSingleByReferenceW(here, u"XFDL", reference, 1, here, element), 0);
        VQSObject node = nullptr;
        if (*element) {
            EXPECT_EQ(OMUtils_ConvertToFormNodeP(*element, &node), 0);
        }
        return node;
    };
    VQSObject wholeValue = nullptr, aValue = nullptr;
    VQSObject whole = form_node(u"whole.value", &wholeValue);
    VQSObject a = form_node(u"a.value", &aValue);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(ZFLGetCheckRec(whole, &g_lentRecord), 0);
    ASSERT_NE(g_lentRecord, nullptr);

    struct Case {
        const char *what;
        VQSProc replacement; // null: the module's own method
        int32_t status;      // of the typing and of the formatting
        int32_t type;
        const char *formatted;
    };
    VQSProc own = a->vepv->levels[formNodeP_LEVEL]->slots[formNodeP_Slot_ZFLGetCheckRec];
    const Case cases[] = {
        {"the module's own method: no format, no record", nullptr, 0, kValueUntyped, "2.6"},
        {"a replacement lending the integer field's record", reinterpret_cast<VQSProc>(&lending_check_rec), 0,
         kValueInteger, "3"},
        {"a failing replacement", reinterpret_cast<VQSProc>(&failing_check_rec), -1, kValueUntyped, "2.6"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(formNodeP_SetObjectProcW(a, c.replacement ? c.replacement : own, formNodeP_ID_ZFLGetCheckRec), 0);
        g_checkRecCalls = 0;
        int32_t type = -1;
        EXPECT_EQ(XCUSetTypeFromFormat(aValue, &type), c.status);
        EXPECT_EQ(type, c.type);
        ComputeValue value;
        value.type = kValueFloat;
        value.format = kFormatDouble;
        value.real = 2.6;
        EXPECT_EQ(XCUApplyFormat(aValue, &value), c.status);
        ASSERT_EQ(XCUConvertToString(&value), 0);
        EXPECT_EQ(narrow(ValueText(&value)), c.formatted);
        XCUFreeValue(&value);
        EXPECT_EQ(g_checkRecCalls.load(), c.replacement ? 2 : 0);
        xdomtest::clear_errors();
    }
    ASSERT_EQ(formNodeP_SetObjectProcW(a, own, formNodeP_ID_ZFLGetCheckRec), 0);
    g_lentRecord = nullptr;
    VQSObject_ReleaseRef(aValue);
    VQSObject_ReleaseRef(wholeValue);
}

// The value's form node comes from the object-model utilities' conversion as the utilities
// singleton's table holds it: a conversion replaced on the singleton answers for the value
// (here with the form node of the integer field "whole"), a failing one is recorded as
// OMUtils_ConvertToFormNodeP records it and fails the edit check, and a pre-function hook on
// the singleton hears each conversion.
VQSObject g_convertAnswer = nullptr;
int32_t g_conversions = 0;

int32_t redirecting_convert(VQSObject, VQSObject, VQSObject *formNode) {
    ++g_conversions;
    *formNode = g_convertAnswer;
    return 0;
}

int32_t failing_convert(VQSObject, VQSObject, VQSObject *) {
    ++g_conversions;
    return 77;
}

std::vector<int32_t> g_utilsHooked;
int16_t utils_hook(VQSObject, int32_t methodId) {
    g_utilsHooked.push_back(methodId);
    return 0;
}

bool same_record(const xdomtest::ErrorRec &a, const xdomtest::ErrorRec &b) {
    return a.kind == b.kind && a.cause == b.cause && a.location == b.location && a.message == b.message;
}

TEST_F(ComputeEvaluateSystem, TheValuesFormNodeIsAskedOfTheUtilitiesSingletonsConversion) {
    ASSERT_TRUE(edit_check_manager_published()) << "the core publishes the edit-check manager";
    auto value_of = [&](const char16_t *reference) {
        VQSObject element = nullptr;
        EXPECT_EQ(Element_GetSingleByReferenceW(here, u"XFDL", reference, 1, here, &element), 0);
        return element;
    };
    VQSObject aValue = value_of(u"a.value");
    VQSObject wholeValue = value_of(u"whole.value");
    ASSERT_NE(aValue, nullptr);
    ASSERT_NE(wholeValue, nullptr);
    VQSObject whole = nullptr;
    ASSERT_EQ(OMUtils_ConvertToFormNodeP(wholeValue, &whole), 0);
    ASSERT_NE(whole, nullptr);
    VQSObject utils = nullptr;
    ASSERT_EQ(OMUtils_GetSingleton(&utils), 0);
    ASSERT_NE(utils, nullptr);
    const VQSProc original = utils->vepv->levels[OMUtils_LEVEL]->slots[OMUtils_Slot_ConvertToFormNodeP];
    // The value typed and a result of 2.6 formatted for it: the formatted text.
    int32_t typeStatus = 0, type = 0, formatStatus = 0;
    auto type_and_format = [&]() {
        type = -1;
        typeStatus = XCUSetTypeFromFormat(aValue, &type);
        ComputeValue value;
        value.type = kValueFloat;
        value.format = kFormatDouble;
        value.real = 2.6;
        formatStatus = XCUApplyFormat(aValue, &value);
        EXPECT_EQ(XCUConvertToString(&value), 0);
        std::string text = narrow(ValueText(&value));
        XCUFreeValue(&value);
        return text;
    };

    // Replaced: the replacement's form node is the one whose record types and formats.
    g_convertAnswer = whole;
    ASSERT_EQ(OMUtils_SetObjectProcW(utils, reinterpret_cast<VQSProc>(&redirecting_convert),
                                     OMUtils_ID_ConvertToFormNodeP),
              0);
    g_conversions = 0;
    EXPECT_EQ(type_and_format(), "3");
    EXPECT_EQ(typeStatus, 0);
    EXPECT_EQ(type, kValueInteger);
    EXPECT_EQ(formatStatus, 0);
    EXPECT_EQ(g_conversions, 2);

    // Failing: the first record is the one the C function makes for the same failure.
    ASSERT_EQ(OMUtils_SetObjectProcW(utils, reinterpret_cast<VQSProc>(&failing_convert),
                                     OMUtils_ID_ConvertToFormNodeP),
              0);
    xdomtest::clear_errors();
    VQSObject none = aValue;
    const int32_t functionStatus = OMUtils_ConvertToFormNodeP(aValue, &none);
    EXPECT_NE(functionStatus, 0);
    EXPECT_EQ(none, nullptr);
    const auto ofFunction = xdomtest::thread_errors();
    xdomtest::clear_errors();
    type = -1;
    EXPECT_EQ(XCUSetTypeFromFormat(aValue, &type), functionStatus);
    EXPECT_EQ(type, kValueUntyped);
    const auto ofTyping = xdomtest::thread_errors();
    xdomtest::clear_errors();
    ASSERT_EQ(ofFunction.size(), 1u);
    ASSERT_GE(ofTyping.size(), 1u);
    EXPECT_TRUE(same_record(ofTyping[0], ofFunction[0]))
        << ofTyping[0].kind << " " << ofTyping[0].cause << " " << ofTyping[0].location;
    EXPECT_EQ(ofFunction[0].cause, 77);
    EXPECT_EQ(ofFunction[0].location, OMUtils_ID_ConvertToFormNodeP);
    ASSERT_EQ(OMUtils_SetObjectProcW(utils, original, OMUtils_ID_ConvertToFormNodeP), 0);

    // The singleton's own method again ("a" has no format): a pre-function hook on the
    // singleton's table hears each conversion, and nothing once it is gone.
    EPV *root = utils->vepv->levels[0];
    ASSERT_GT(root->slotCount, VQS_ROOT_PRE_FUNCTION);
    ASSERT_EQ(root->slots[VQS_ROOT_PRE_FUNCTION], nullptr);
    root->slots[VQS_ROOT_PRE_FUNCTION] = reinterpret_cast<VQSProc>(&utils_hook);
    g_utilsHooked.clear();
    EXPECT_EQ(type_and_format(), "2.6");
    EXPECT_EQ(type, kValueUntyped);
    EXPECT_EQ(g_utilsHooked, (std::vector<int32_t>{OMUtils_ID_ConvertToFormNodeP, OMUtils_ID_ConvertToFormNodeP}));
    root->slots[VQS_ROOT_PRE_FUNCTION] = nullptr;
    g_utilsHooked.clear();
    EXPECT_EQ(type_and_format(), "2.6");
    EXPECT_TRUE(g_utilsHooked.empty());
    EXPECT_EQ(typeStatus, 0);
    EXPECT_EQ(formatStatus, 0);
    VQSObject_ReleaseRef(utils);
    VQSObject_ReleaseRef(wholeValue);
    VQSObject_ReleaseRef(aValue);
}

} // namespace

// A compute of `text` made through the compute manager, its result HERE's value, and a
// compute system of its own; `read` is PAGE1.a's value, which the texts read. Everything is
// released at the end.
struct ManagerCompute {
    VQSObject manager = nullptr, system = nullptr, compute = nullptr, result = nullptr, read = nullptr;

    // Fails the test when a step fails.
    void make(VQSObject here, const char16_t *text) {
        ASSERT_EQ(ComputeManager_GetSingleton(&manager), 0);
        ASSERT_EQ(Element_GetSingleByReferenceW(here, u"XFDL", u"HERE.value", 1, here, &result), 0);
        ASSERT_EQ(Element_GetSingleByReferenceW(here, u"XFDL", u"PAGE1.a.value", 1, here, &read), 0);
        ASSERT_NE(result, nullptr);
        ASSERT_NE(read, nullptr);
        system = VQSObject_AllocateObjectW(kComputeSystemClass, kComputeVersion, -1, 0);
        ASSERT_NE(system, nullptr);
        ASSERT_EQ(ComputeManager_NewComputeW(manager, u"XFDL", text, nullptr, 0, result, result, nullptr, &compute), 0);
        ASSERT_NE(compute, nullptr);
    }
    // The result's value.
    std::string written() const {
        TBWChar *text = nullptr;
        EXPECT_EQ(Element_GetXFDLValueW(result, &text), 0);
        std::string out = narrow(text ? text : u"");
        cp_freeW(text);
        return out;
    }
    ~ManagerCompute() {
        for (VQSObject o : {compute, system, read, result, manager})
            if (o) VQSObject_ReleaseRef(o);
    }
};

// The computes of the loaded module hand a reference's nodes over without the API's call
// frame only while the reference answers with the module's own methods: a reference whose
// Resolve and BuildReferences a program replaced on that object is asked through them, when
// the compute system builds the compute's dependencies and when the compute runs.
namespace {

std::atomic<int32_t> g_resolves{0}, g_builds{0};
Reference_Resolve_SlotW g_moduleResolve = nullptr;
Reference_BuildReferences_SlotW g_moduleBuild = nullptr;

int32_t counting_resolve(VQSObject reference, VQSObject *nodes) {
    ++g_resolves;
    return g_moduleResolve(reference, nodes);
}

int32_t counting_build(VQSObject reference, VQSObject *last, VQSObject *earlier, VQSObject *passed,
                       int32_t *dangling) {
    ++g_builds;
    return g_moduleBuild(reference, last, earlier, passed, dangling);
}

} // namespace

TEST_F(ComputeEvaluateSystem, ReferenceMethodsReplacedOnTheObjectAreCalled) {
    ManagerCompute c;
    ASSERT_NO_FATAL_FAILURE(c.make(here, u"PAGE1.a.value +. '!'"));
    ComputeRecord *record = XCUComputeRecord(c.compute);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->tree, nullptr);
    ASSERT_EQ(record->tree->kind, kNodeConcat);
    ASSERT_EQ(record->tree->op.left->kind, kNodeReference);
    VQSObject reference = record->tree->op.left->ref.reference;
    ASSERT_NE(reference, nullptr);
    EPV *table = reference->vepv->levels[Reference_LEVEL];
    g_moduleResolve = reinterpret_cast<Reference_Resolve_SlotW>(table->slots[Reference_Slot_Resolve]);
    g_moduleBuild = reinterpret_cast<Reference_BuildReferences_SlotW>(table->slots[Reference_Slot_BuildReferences]);
    ASSERT_EQ(Reference_SetObjectProcW(reference, reinterpret_cast<VQSProc>(&counting_resolve), 117129), 0);
    ASSERT_EQ(Reference_SetObjectProcW(reference, reinterpret_cast<VQSProc>(&counting_build), 117135), 0);
    g_resolves = 0;
    g_builds = 0;

    // Adding the compute builds its dependencies through the replaced method.
    ASSERT_EQ(ComputeSystem_AddCompute(c.system, c.compute, 1), 0);
    EXPECT_EQ(g_builds.load(), 1);
    EXPECT_EQ(g_resolves.load(), 0);
    // The node it gave is a dependency: its change runs the compute, which resolves through
    // the replaced method and writes its value.
    ASSERT_EQ(ComputeSystem_Event(c.system, 1, c.read), 0);
    EXPECT_EQ(g_resolves.load(), 1);
    EXPECT_EQ(c.written(), "first!");
}

// A concatenation reads its operands as texts: a reference among them is read without its
// type guessed from its text, so the form types' number test (FTIntToLong, here replaced on
// the manager's singleton to count its calls) is not asked for it. Wherever the type is
// read (the value of the whole compute, an operator's operand, a comparison inside a
// concatenation) it is guessed as before, and every text is the same.
namespace {

std::atomic<int32_t> g_intTests{0};
FTManager_FTIntToLong_SlotW g_managerIntToLong = nullptr;

int16_t counting_int_to_long(VQSObject manager, const TBWChar *text, uint32_t *value) {
    ++g_intTests;
    return g_managerIntToLong(manager, text, value);
}

} // namespace

TEST_F(ComputeEvaluateSystem, AConcatenationReadsItsReferencesWithoutGuessingTheirTypes) {
    VQSObject manager = nullptr;
    ASSERT_EQ(FTManager_GetSingleton(&manager), 0);
    ASSERT_NE(manager, nullptr);
    EPV *table = manager->vepv->levels[FTManager_LEVEL];
    g_managerIntToLong = reinterpret_cast<FTManager_FTIntToLong_SlotW>(table->slots[FTManager_Slot_FTIntToLong]);
    ASSERT_NE(g_managerIntToLong, nullptr);
    ASSERT_EQ(
        FTManager_SetObjectProcW(manager, reinterpret_cast<VQSProc>(&counting_int_to_long), FTManager_ID_FTIntToLong),
        0);
    struct Case {
        const char16_t *compute;
        const char *text;
        uint16_t type;
        bool asked;
    } cases[] = {
        {u"PAGE1.n.value +. 'x'", "0x", kValueString, false},
        {u"'x' +. PAGE1.n.value +. PAGE1.a.value", "x0first", kValueString, false},
        {u"PAGE1.whole.value +. 'x'", "5x", kValueString, false},
        {u"PAGE1.n.value", "0", kValueInteger, true},
        {u"PAGE1.n.value + '1'", "1", kValueInteger, true},
        {u"'<' +. (PAGE1.n.value == '0' ? 'y' : 'n')", "<y", kValueString, true},
    };
    for (const Case &c : cases) {
        g_intTests = 0;
        auto r = evaluate(c.compute);
        EXPECT_EQ(r.status, 0) << narrow(c.compute);
        EXPECT_EQ(r.text, c.text) << narrow(c.compute);
        EXPECT_EQ(r.type, c.type) << narrow(c.compute);
        EXPECT_EQ(g_intTests.load() > 0, c.asked) << narrow(c.compute);
    }
    EXPECT_EQ(
        FTManager_SetObjectProcW(manager, reinterpret_cast<VQSProc>(g_managerIntToLong), FTManager_ID_FTIntToLong), 0);
    VQSObject_ReleaseRef(manager);
}

// The module makes a compute's references without the compute manager only while the
// manager would make the module's class for "XFDL" and do nothing else. After computes were
// made that way, a CreateReference a program replaced on the manager is called for every
// reference, and a program's own first entry for the scheme is the one the manager follows
// (here a class that does not exist, so the compute cannot be made, with the manager's
// record of the missing class). Once the module's entries are back, references are made
// again as before.
namespace {

std::atomic<int32_t> g_creates{0};
ComputeManager_CreateReference_SlotW g_managerCreate = nullptr;

int32_t counting_create(VQSObject manager, const TBWChar *scheme, const TBWChar *text, VQSObject context,
                        VQSObject ns, VQSObject *out) {
    ++g_creates;
    return g_managerCreate(manager, scheme, text, context, ns, out);
}

// The compute's two references (the operands of its one operator), each checked to be an
// object of the module's reference class with the compute's context node.
void expect_module_references(VQSObject compute, VQSObject context) {
    ComputeRecord *record = XCUComputeRecord(compute);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->tree, nullptr);
    for (ComputeNode *operand : {record->tree->op.left, record->tree->op.right}) {
        ASSERT_EQ(operand->kind, kNodeReference);
        VQSObject reference = operand->ref.reference;
        ASSERT_NE(reference, nullptr);
        EXPECT_EQ(VQSObject_IsInstanceOfW(reference, kXFDLReferenceClass), 0);
        VQSObject node = nullptr;
        ASSERT_EQ(Reference_GetContextNode(reference, &node), 0);
        EXPECT_EQ(node, context);
        if (node) VQSObject_ReleaseRef(node);
        ASSERT_EQ(Reference_GetNSNode(reference, &node), 0);
        EXPECT_EQ(node, context);
        if (node) VQSObject_ReleaseRef(node);
    }
}

} // namespace

// A compute's record lies in the class's instance data in the compute's own block: the
// class's name answers with it while the compute lives, setting other data under that name
// is refused, and a delete listener running after the compute's end finds no record and an
// emptied area, nothing of what the end freed.
namespace {

struct EndSeen {
    bool ran = false;
    ComputeRecord *record = nullptr;
    bool areaFound = false;
    ComputeRecord area{};
};
EndSeen g_endSeen;

int16_t after_compute_end(VQSObject compute) {
    g_endSeen.ran = true;
    g_endSeen.record = XCUComputeRecord(compute);
    void *area = nullptr;
    g_endSeen.areaFound = VQSObject_GetDataW(compute, kFormComputeClass, &area) == 0 && area;
    if (g_endSeen.areaFound) std::memcpy(&g_endSeen.area, area, sizeof(ComputeRecord));
    return 0;
}

} // namespace

TEST_F(ComputeEvaluateSystem, AComputesRecordLiesInItsOwnBlockUnderTheClassName) {
    ManagerCompute c;
    ASSERT_NO_FATAL_FAILURE(c.make(here, u"PAGE1.a.value +. '!'"));
    ComputeRecord *record = XCUComputeRecord(c.compute);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->tree, nullptr);
    void *area = nullptr;
    ASSERT_EQ(VQSObject_GetDataW(c.compute, kFormComputeClass, &area), 0);
    EXPECT_EQ(area, static_cast<void *>(record));
    int other = 0;
    EXPECT_NE(VQSObject_SetDataW(c.compute, kFormComputeClass, &other), 0);
    xdomtest::clear_errors();
    ASSERT_EQ(VQSObject_GetDataW(c.compute, kFormComputeClass, &area), 0);
    EXPECT_EQ(area, static_cast<void *>(record));
    EXPECT_EQ(XCUComputeRecord(c.compute), record);

    g_endSeen = EndSeen{};
    ASSERT_EQ(VQSObject_RegisterDeleteListenerW(c.compute, &after_compute_end, 1, 0), 0);
    VQSObject compute = c.compute;
    c.compute = nullptr;
    ASSERT_EQ(VQSObject_ReleaseRef(compute), 0);
    EXPECT_TRUE(g_endSeen.ran);
    EXPECT_EQ(g_endSeen.record, nullptr);
    ASSERT_TRUE(g_endSeen.areaFound);
    EXPECT_EQ(g_endSeen.area.tree, nullptr);
    EXPECT_EQ(g_endSeen.area.computeText, nullptr);
    EXPECT_EQ(g_endSeen.area.notifier, nullptr);
    EXPECT_EQ(g_endSeen.area.toggles, nullptr);
}

TEST_F(ComputeEvaluateSystem, ReferencesFollowAReplacedCreateReferenceAndAProgramsSchemeEntry) {
    const char16_t *text = u"PAGE1.a.value +. PAGE1.b.value";
    {
        ManagerCompute c;
        ASSERT_NO_FATAL_FAILURE(c.make(here, text));
        ASSERT_NO_FATAL_FAILURE(expect_module_references(c.compute, c.result));
        ASSERT_EQ(ComputeSystem_AddCompute(c.system, c.compute, 1), 0);
        ASSERT_EQ(ComputeSystem_Event(c.system, 1, c.read), 0);
        EXPECT_EQ(c.written(), "firstsecond");
    }
    VQSObject manager = nullptr;
    ASSERT_EQ(ComputeManager_GetSingleton(&manager), 0);
    ASSERT_NE(manager, nullptr);
    EPV *table = manager->vepv->levels[ComputeManager_LEVEL];
    g_managerCreate =
        reinterpret_cast<ComputeManager_CreateReference_SlotW>(table->slots[ComputeManager_Slot_CreateReference]);
    ASSERT_EQ(ComputeManager_SetObjectProcW(manager, reinterpret_cast<VQSProc>(&counting_create),
                                            ComputeManager_ID_CreateReference),
              0);
    g_creates = 0;
    VQSObject compute = nullptr;
    EXPECT_EQ(ComputeManager_NewComputeW(manager, u"XFDL", text, nullptr, 0, here, here, nullptr, &compute), 0);
    EXPECT_EQ(g_creates.load(), 2);
    if (compute) {
        EXPECT_NO_FATAL_FAILURE(expect_module_references(compute, here));
        VQSObject_ReleaseRef(compute);
        compute = nullptr;
    }
    ASSERT_EQ(ComputeManager_SetObjectProcW(manager, reinterpret_cast<VQSProc>(g_managerCreate),
                                            ComputeManager_ID_CreateReference),
              0);

    // The module's "XFDL" entry removed ("xfdl" takes its place) and a program's added.
    ASSERT_EQ(ComputeManager_DeregisterReferenceW(manager, u"XFDL"), 0);
    ASSERT_EQ(ComputeManager_RegisterReferenceW(manager, u"XFDL", u"test.compute.ProgramReference", kComputeVersion),
              0);
    xdomtest::clear_errors();
    EXPECT_EQ(ComputeManager_NewComputeW(manager, u"XFDL", text, nullptr, 0, here, here, nullptr, &compute), -1);
    EXPECT_EQ(compute, nullptr);
    bool missingClass = false;
    for (const auto &r : xdomtest::thread_errors())
        if (r.message == 713) missingClass = true;
    EXPECT_TRUE(missingClass);
    // The module's two entries back in their order.
    ASSERT_EQ(ComputeManager_DeregisterReferenceW(manager, u"XFDL"), 0);
    ASSERT_EQ(ComputeManager_DeregisterReferenceW(manager, u"xfdl"), 0);
    ASSERT_EQ(ComputeManager_RegisterReferenceW(manager, u"XFDL", kXFDLReferenceClass, kComputeVersion), 0);
    ASSERT_EQ(ComputeManager_RegisterReferenceW(manager, u"xfdl", kXFDLReferenceClass, kComputeVersion), 0);
    VQSObject_ReleaseRef(manager);
    {
        ManagerCompute c;
        ASSERT_NO_FATAL_FAILURE(c.make(here, text));
        ASSERT_NO_FATAL_FAILURE(expect_module_references(c.compute, c.result));
    }
}

// The compute system reads a compute's links without the API's call frame only while the
// compute answers with the module's own getters: a compute whose GetComputeSystem and
// GetResultNode a program replaced on that object is asked through them when it is added,
// and the node the replaced getter gives is the one the compute writes.
namespace {

std::atomic<int32_t> g_systemAsked{0}, g_resultAsked{0};
Compute_GetComputeSystem_SlotW g_moduleGetSystem = nullptr;
Compute_GetResultNode_SlotW g_moduleGetResult = nullptr;

int32_t counting_get_system(VQSObject compute, VQSObject *system) {
    ++g_systemAsked;
    return g_moduleGetSystem(compute, system);
}

int32_t counting_get_result(VQSObject compute, VQSObject *node) {
    ++g_resultAsked;
    return g_moduleGetResult(compute, node);
}

} // namespace

TEST_F(ComputeEvaluateSystem, ComputeGettersReplacedOnTheObjectAreCalledWhenItIsAdded) {
    ManagerCompute c;
    ASSERT_NO_FATAL_FAILURE(c.make(here, u"PAGE1.a.value +. '?'"));
    EPV *table = c.compute->vepv->levels[Compute_LEVEL];
    g_moduleGetSystem = reinterpret_cast<Compute_GetComputeSystem_SlotW>(table->slots[Compute_Slot_GetComputeSystem]);
    g_moduleGetResult = reinterpret_cast<Compute_GetResultNode_SlotW>(table->slots[Compute_Slot_GetResultNode]);
    ASSERT_EQ(Compute_SetObjectProcW(c.compute, reinterpret_cast<VQSProc>(&counting_get_system), 117511), 0);
    ASSERT_EQ(Compute_SetObjectProcW(c.compute, reinterpret_cast<VQSProc>(&counting_get_result), 117523), 0);
    g_systemAsked = 0;
    g_resultAsked = 0;

    ASSERT_EQ(ComputeSystem_AddCompute(c.system, c.compute, 1), 0);
    EXPECT_EQ(g_systemAsked.load(), 1);
    EXPECT_EQ(g_resultAsked.load(), 1);
    // The result node the replaced getter gave is the one the compute's run writes.
    ASSERT_EQ(ComputeSystem_Event(c.system, 1, c.read), 0);
    EXPECT_EQ(c.written(), "first?");
}

// A method a program replaces on one compute is that compute's alone, whichever installer
// (wide or narrow) stores it: the computes made before and after it, and one made after it
// ended, answer with the class's method; the slot's string kind changes on that compute
// alone; and the class's method query keeps naming the class's procedure.
namespace {

int32_t replaced_string_wide(VQSObject, TBWChar **text) {
    *text = cp_strdupW(u"replaced");
    return 0;
}

int32_t replaced_string_narrow(VQSObject, char **text) {
    *text = cp_strdupA("narrow");
    return 0;
}

std::string compute_string(VQSObject compute) {
    TBWChar *text = nullptr;
    EXPECT_EQ(Compute_GetComputeStringW(compute, &text), 0);
    std::string out = narrow(text ? text : u"");
    cp_freeW(text);
    return out;
}

} // namespace

TEST_F(ComputeEvaluateSystem, AMethodReplacedOnOneComputeIsThatComputesAlone) {
    struct Case {
        const char *name;
        bool wide;
        VQSProc proc;
        const char *answer;
        int32_t kind;
    };
    const Case cases[] = {
        {"wide installer", true, reinterpret_cast<VQSProc>(&replaced_string_wide), "replaced", 0},
        {"narrow installer", false, reinterpret_cast<VQSProc>(&replaced_string_narrow), "narrow", -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ManagerCompute c;
        ASSERT_NO_FATAL_FAILURE(c.make(here, u"'a'"));
        auto make = [&](const char16_t *text) {
            VQSObject made = nullptr;
            EXPECT_EQ(ComputeManager_NewComputeW(c.manager, u"XFDL", text, nullptr, 0, c.result, c.result, nullptr,
                                                 &made),
                      0);
            return made;
        };
        const VQSProc classProc = c.compute->vepv->levels[Compute_LEVEL]->slots[Compute_Slot_GetComputeString];
        VQSObject before = make(u"'b'");
        ASSERT_NE(before, nullptr);
        ASSERT_EQ(k.wide ? Compute_SetObjectProcW(c.compute, k.proc, Compute_ID_GetComputeString)
                         : Compute_SetObjectProc(c.compute, k.proc, Compute_ID_GetComputeString),
                  0);
        VQSObject after = make(u"'c'");
        ASSERT_NE(after, nullptr);

        EXPECT_EQ(compute_string(c.compute), k.answer);
        EXPECT_EQ(compute_string(before), "'b'");
        EXPECT_EQ(compute_string(after), "'c'");
        EXPECT_EQ(VQSObject_IsMultibyteW(c.compute, Compute_LEVEL, Compute_Slot_GetComputeString), k.kind);
        EXPECT_EQ(VQSObject_IsMultibyteW(before, Compute_LEVEL, Compute_Slot_GetComputeString), 0);
        EXPECT_EQ(VQSObject_IsMultibyteW(after, Compute_LEVEL, Compute_Slot_GetComputeString), 0);
        EXPECT_EQ(VQSObject_LookupClassFunctionW(c.compute, u"Compute_GetComputeString", kFormComputeClass,
                                                 kComputeVersion),
                  classProc);

        // The changed compute ends; the next one made answers with the class's method.
        VQSObject_ReleaseRef(c.compute);
        c.compute = nullptr;
        VQSObject later = make(u"'d'");
        ASSERT_NE(later, nullptr);
        EXPECT_EQ(compute_string(later), "'d'");
        EXPECT_EQ(VQSObject_IsMultibyteW(later, Compute_LEVEL, Compute_Slot_GetComputeString), 0);
        for (VQSObject o : {before, after, later}) VQSObject_ReleaseRef(o);
    }
}

// A compute shares its class's method tables until a method is replaced on it (see
// docs/decisions.md): a slot written straight into the class's set, which no installer does,
// reaches a compute that has no tables of its own, made before the write or after it, and
// not one that has. The class's slot is put back before the test ends.
TEST_F(ComputeEvaluateSystem, AComputeWithoutItsOwnTablesSeesAWriteIntoItsClasssSet) {
    ManagerCompute c;
    ASSERT_NO_FATAL_FAILURE(c.make(here, u"'a'"));
    VEPV *set = nullptr;
    ASSERT_EQ(VQSObject_LookupClassVEPVW(kFormComputeClass, kComputeVersion, &set), 0);
    ASSERT_NE(set, nullptr);
    VQSProc &slot = set->levels[Compute_LEVEL]->slots[Compute_Slot_GetComputeString];
    const VQSProc classProc = slot;
    // Its own tables, through an installer that stores the class's own procedure.
    VQSObject owning = nullptr;
    ASSERT_EQ(ComputeManager_NewComputeW(c.manager, u"XFDL", u"'o'", nullptr, 0, c.result, c.result, nullptr,
                                         &owning),
              0);
    ASSERT_EQ(Compute_SetObjectProcW(owning, classProc, Compute_ID_GetComputeString), 0);
    struct Restore {
        VQSProc &slot;
        VQSProc proc;
        ~Restore() { slot = proc; }
    } restore{slot, classProc};
    slot = reinterpret_cast<VQSProc>(&replaced_string_wide);

    EXPECT_EQ(compute_string(c.compute), "replaced");
    EXPECT_EQ(compute_string(owning), "'o'");
    VQSObject_ReleaseRef(owning);
}

// The nodes the compute system's building of a compute's dependencies found are taken by
// the compute's first run only while the document's elements stand as they stood: a
// program that changes the tree between the making and the first run (here between
// AddCompute and ExecuteCompute) has the first run read what the reference names then.
TEST_F(ComputeEvaluateSystem, AChangeBetweenTheMakingAndTheFirstRunIsRead) {
    struct Case {
        const char *name;
        void (*change)(VQSObject root);
        const char *expected;
    };
    const Case cases[] = {
        {"nothing changed", [](VQSObject) {}, "first!"},
        {"the field taken out",
         [](VQSObject root) {
             VQSObject a = element_by_sid(root, u"a");
             ASSERT_NE(a, nullptr);
             VQSObject page = nullptr, removed = nullptr;
             ASSERT_EQ(Node_GetParentNode(a, &page), 0);
             ASSERT_EQ(Node_RemoveChild(page, a, &removed), 0);
             if (removed) VQSObject_ReleaseRef(removed);
             VQSObject_ReleaseRef(page);
             VQSObject_ReleaseRef(a);
         },
         "!"},
        {"the value renamed",
         [](VQSObject root) {
             VQSObject value = nullptr, document = nullptr, renamed = nullptr;
             ASSERT_EQ(Element_GetSingleByReferenceW(root, u"XFDL", u"PAGE1.a.value", 1, root, &value), 0);
             ASSERT_NE(value, nullptr);
             TBWChar *ns = nullptr;
             ASSERT_EQ(Node_GetNamespaceURIW(value, &ns), 0);
             ASSERT_EQ(Node_GetOwnerDocument(value, &document), 0);
             EXPECT_EQ(Document_RenameNodeW(document, value, ns, u"oldvalue", &renamed), 0);
             cp_freeW(ns);
             if (renamed) VQSObject_ReleaseRef(renamed);
             VQSObject_ReleaseRef(document);
             VQSObject_ReleaseRef(value);
         },
         "!"},
        {"another field a placed after the first",
         [](VQSObject root) {
             VQSObject a = element_by_sid(root, u"a");
             ASSERT_NE(a, nullptr);
             VQSObject page = nullptr, itemNode = nullptr, pageNode = nullptr;
             ASSERT_EQ(Node_GetParentNode(a, &page), 0);
             ASSERT_EQ(OMUtils_ConvertToFormNodeP(a, &itemNode), 0);
             ASSERT_EQ(OMUtils_ConvertToFormNodeP(page, &pageNode), 0);
             // A copy made without a new name keeps its source's name (ZFLDuplicate), placed
             // as the page's last item, with a value of its own.
             VQSObject copy = ZFLDuplicateW(itemNode, pageNode, PLACE_LAST_CHILD, nullptr);
             ASSERT_NE(copy, nullptr);
             EXPECT_EQ(ZFLSetLiteralByRefW(copy, u"value", 0, u"third"), 0);
             for (VQSObject o : {page, a}) VQSObject_ReleaseRef(o);
         },
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Form f;
        ASSERT_TRUE(read_form(form_text(), f));
        VQSObject result = nullptr, manager = nullptr, compute = nullptr;
        ASSERT_EQ(ComputeManager_GetSingleton(&manager), 0);
        ASSERT_EQ(Element_GetSingleByReferenceW(f.root, u"XFDL", u"PAGE1.HERE.value", 1, f.root, &result), 0);
        ASSERT_NE(result, nullptr);
        VQSObject system = VQSObject_AllocateObjectW(kComputeSystemClass, kComputeVersion, -1, 0);
        ASSERT_NE(system, nullptr);
        ASSERT_EQ(ComputeManager_NewComputeW(manager, u"XFDL", u"PAGE1.a.value +. '!'", nullptr, 0, result, result,
                                             nullptr, &compute),
                  0);
        ASSERT_EQ(ComputeSystem_AddCompute(system, compute, 1), 0);
        c.change(f.root);
        // What resolving the reference afresh reads now.
        std::string fresh = "!";
        VQSObject now = nullptr;
        ASSERT_EQ(Element_GetSingleByReferenceW(result, u"XFDL", u"PAGE1.a.value", 1, result, &now), 0);
        if (now) {
            TBWChar *t = nullptr;
            ASSERT_EQ(Element_GetXFDLValueW(now, &t), 0);
            fresh = narrow(t ? t : u"") + "!";
            cp_freeW(t);
            VQSObject_ReleaseRef(now);
        }
        if (c.expected) { EXPECT_EQ(fresh, c.expected); }
        ASSERT_EQ(ComputeSystem_ExecuteCompute(system, compute), 0);
        TBWChar *text = nullptr;
        ASSERT_EQ(Element_GetXFDLValueW(result, &text), 0);
        EXPECT_EQ(narrow(text ? text : u""), fresh);
        cp_freeW(text);
        VQSObject_ReleaseRef(compute);
        VQSObject_ReleaseRef(system);
        VQSObject_ReleaseRef(result);
        VQSObject_ReleaseRef(manager);
    }
}
