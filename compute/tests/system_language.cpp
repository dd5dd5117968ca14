// The compute language with the system started: what a parse against a form's node gives
// its references (objects of the scheme "XFDL", the older resolution before 6.0), its calls
// (parameter objects) and its toggles (a notifier and a nested compute), what the walks
// collect from them, and the errors the engine reports for compute text that does not parse.
#include <string>
#include <vector>

#include "Compute.h"
#include "ComputeManager.h"
#include "NodeList.h"
#include "Reference.h"
#include "XFDLReference.h"
#include "compute_classes.h"
#include "compute_test_support.h"
#include "formnodes_fixture.h"
#include "language_helpers.h"
#include "objects/objects.h"
#include "system_dom.h"
#include "tamberly/tb_messages.h"

using namespace nctest;
using namespace tb::compute;
using Obj = xdomtest::Ref; // a counted reference released at scope end

namespace {

[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);

std::string form_text() {
    return computetest::xfdl_form(
        kXfdl65,
        "  <page sid=\"PAGE1\">\n"
        "    <global sid=\"global\"/>\n"
        "    <field sid=\"a\"><value>1</value></field>\n"
        "    <field sid=\"b\"><value>2</value></field>\n"
        "    <field sid=\"c\"><value>3</value></field>\n"
        "    <field sid=\"d\"><value>4</value></field>\n"
        "    <field sid=\"SUM\"><value></value></field>\n"
        "  </page>\n");
}

int32_t ref_count(VQSObject o) {
    int32_t n = -1;
    VQSObject_GetRefCount(o, &n);
    return n;
}

// A parse in this process against a node of a read form; the tree is the caller's.
class LanguageSystemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(read_form(form_text(), form));
        sum.o = element_by_sid(form.root, u"SUM");
        ASSERT_NE(sum.o, nullptr);
        xdomtest::clear_errors();
    }
    void TearDown() override { ComputeNodeFree(tree); }

    // Parses `text` for the SUM field; `version` replaces the node's when not 0.
    int32_t parse(const char16_t *text, uint32_t version = 0) {
        ParseState state;
        if (ParseStateInitialize(&state, text, sum) != 0) {
            ParseStateFree(&state);
            return -1;
        }
        if (version) state.version = version;
        int32_t result = ParseRun(&state);
        code = state.errorCode;
        if (result == kParseOk) {
            tree = state.root;
            state.liveCount = 0;
        }
        ParseStateFree(&state);
        return result;
    }

    Form form;
    Obj sum;
    ComputeNode *tree = nullptr;
    int32_t code = 0;
};

TEST_F(LanguageSystemTest, ReferencesGetObjectsOfTheXFDLScheme) {
    ASSERT_EQ(parse(u"a + PAGE1.b.value"), kParseOk) << code;
    for (ComputeNode *ref : {tree->op.left, tree->op.right}) {
        ASSERT_EQ(ref->kind, kNodeReference);
        ASSERT_NE(ref->ref.reference, nullptr);
        EXPECT_EQ(VQSObject_IsInstanceOfW(ref->ref.reference, kXFDLReferenceClass), 0);
        uint32_t type = 9;
        EXPECT_EQ(XFDLReference_GetReferenceType(ref->ref.reference, &type), 0);
        EXPECT_EQ(type, 0u);
    }
}

TEST_F(LanguageSystemTest, ReferencesBefore60ResolveTheOlderWay) {
    ASSERT_EQ(parse(u"a . value", kVersion60 - 1), kParseOk) << code;
    ASSERT_EQ(tree->kind, kNodeReference);
    EXPECT_EQ(test::text_of(tree->ref.text), "a.value");
    uint32_t type = 0;
    ASSERT_EQ(XFDLReference_GetReferenceType(tree->ref.reference, &type), 0);
    EXPECT_EQ(type, 1u);
}

TEST_F(LanguageSystemTest, CallsGetAParameterObjectPerArgumentAndOneForTheResult) {
    ASSERT_EQ(parse(u"pkg.f(a, 'b', c + d)"), kParseOk) << code;
    ASSERT_EQ(tree->kind, kNodeCall);
    EXPECT_EQ(tree->call.argumentCount, 3);
    EXPECT_EQ(tree->call.flags, kCallCheckExistence);
    ASSERT_NE(tree->call.parameters, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(VQSObject_IsInstanceOfW(tree->call.parameters[i], kComputeParameterClass), 0);
    EXPECT_EQ(VQSObject_IsInstanceOfW(tree->call.result, kComputeParameterClass), 0);
    for (const ComputeNode *e = tree->call.arguments; e; e = e->arg.next) EXPECT_EQ(e->parent, tree);
    // A call that was never evaluated goes without telling the function-call manager
    // (there is none here): no error is left behind.
    ComputeNodeFree(tree);
    tree = nullptr;
    EXPECT_TRUE(xdomtest::thread_errors().empty());
}

// What the dependency walk gathered, its lists and notifiers released at scope end.
struct Collected : ReferenceCollection {
    Collected() = default;
    Collected(const Collected &) = delete;
    Collected &operator=(const Collected &) = delete;
    ~Collected() {
        for (int32_t i = 0; i < notifierCount; ++i) VQSObject_ReleaseRef(notifiers[i]);
        std::free(notifiers);
        if (targets) VQSObject_ReleaseRef(targets);
        if (pathNodes) VQSObject_ReleaseRef(pathNodes);
    }
};

TEST_F(LanguageSystemTest, TogglesGetANotifierAndANestedComputeOverTheirFirstArgument) {
    ASSERT_EQ(parse(u"toggle(a, 'on', b +. toggle(c)) +. toggle(d)"), kParseOk) << code;
    ASSERT_EQ(tree->kind, kNodeConcat);
    ComputeNode *first = tree->op.left;
    ASSERT_EQ(first->kind, kNodeToggle);
    ASSERT_NE(first->toggle.notifier, nullptr);
    EXPECT_EQ(VQSObject_IsInstanceOfW(first->toggle.notifier, kToggleNotifierClass), 0);
    ASSERT_NE(first->toggle.nestedCompute, nullptr);
    ComputeRecord *nested = XCUComputeRecord(first->toggle.nestedCompute);
    ASSERT_NE(nested, nullptr);
    ToggleRecord *record = first->toggle.record;
    ASSERT_NE(record, nullptr);
    // The nested compute owns the watched tree; the record points at it for printing.
    EXPECT_EQ(nested->tree, record->watched);
    EXPECT_EQ(test::dump(record->watched), "a");
    EXPECT_EQ(test::text_of(record->from.text), "on");
    EXPECT_EQ(record->flags & (kFromIsTree | kToIsTree), kToIsTree);
    EXPECT_EQ(test::dump(record->to.tree), "(+. b (toggle c))");
    ASSERT_NE(record->innerToggles, nullptr);
    EXPECT_EQ(record->innerToggles->kind, kNodeToggle);
    EXPECT_EQ(record->innerToggles->toggle.nextToggle, nullptr);
    EXPECT_EQ(test::utf8(test::print(tree)), "toggle(a, 'on', b +. toggle(c)) +. toggle(d)");

    // The walk that gathers dependencies hands out the two outer toggles' notifiers, each
    // with a reference of its own.
    const int32_t before = ref_count(first->toggle.notifier);
    Collected collected;
    ASSERT_EQ(XCUWalkTree(tree, XCUBuildReferences, &collected), 0);
    ASSERT_EQ(collected.notifierCount, 2);
    EXPECT_EQ(collected.notifiers[0], first->toggle.notifier);
    EXPECT_EQ(collected.notifiers[1], tree->op.right->toggle.notifier);
    EXPECT_EQ(ref_count(first->toggle.notifier), before + 1);
}

TEST_F(LanguageSystemTest, ATreeWithoutReferencesCollectsNothing) {
    ASSERT_EQ(parse(u"'1' + f('2')"), kParseOk) << code;
    Collected collected;
    ASSERT_EQ(XCUWalkTree(tree, XCUBuildReferences, &collected), 0);
    EXPECT_EQ(collected.targets, nullptr);
    EXPECT_EQ(collected.pathNodes, nullptr);
    EXPECT_EQ(collected.notifierCount, 0);
    EXPECT_EQ(collected.complete, -1);
}

// The "sid" of every node a list holds, or of the item that holds it.
std::vector<std::string> sids(VQSObject list) {
    std::vector<std::string> out;
    int32_t n = 0;
    if (!list || NodeList_GetLength(list, &n) != 0) return out;
    for (int32_t i = 0; i < n; ++i) {
        Obj node;
        NodeList_Item(list, i, node.out());
        Obj at(node.o);
        node.o = nullptr;
        std::string sid;
        while (at.o && sid.empty()) {
            TBWChar *value = nullptr;
            Element_GetAttributeW(at, u"sid", &value);
            if (value && *value) sid = narrow(value);
            cp_freeW(value);
            Obj up;
            Node_GetParentNode(at, up.out());
            std::swap(at.o, up.o);
        }
        out.push_back(sid);
    }
    return out;
}

// What a compute depends on: the items its references name, leaving out those inside
// noDeps and forLoop.
TEST_F(LanguageSystemTest, DependenciesLeaveOutNoDepsAndForLoop) {
    struct Case {
        const char16_t *text;
        std::vector<std::string> targets;
    };
    const Case cases[] = {
        {u"a.value > '1' ? b.value : c.value", {"a", "b", "c"}},
        {u"noDeps(a.value) + b.value", {"b"}},
        {u"forLoop('i.value', c.value, d.value, a.value) + b.value", {"b"}},
        {u"toggle(a.value) + f(d.value)", {"d"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(test::utf8(c.text));
        ComputeNodeFree(tree);
        tree = nullptr;
        ASSERT_EQ(parse(c.text), kParseOk) << code;
        Collected collected;
        ASSERT_EQ(XCUWalkTree(tree, XCUBuildReferences, &collected), 0);
        EXPECT_EQ(sids(collected.targets), c.targets);
    }
}

// A new context node reaches every reference, the nested compute of each toggle and the
// references in its from and to trees.
TEST_F(LanguageSystemTest, UpdatingTheContextNodeReachesReferencesAndToggles) {
    ASSERT_EQ(parse(u"a + toggle(b, c, 'x' +. d)"), kParseOk) << code;
    Obj other(element_by_sid(form.root, u"a"));
    ASSERT_NE(other.o, nullptr);
    ASSERT_EQ(XCUWalkTree(tree, XCUUpdateContextNode, other.o), 0);
    auto context_of = [](VQSObject reference) {
        Obj node;
        Reference_GetContextNode(reference, node.out());
        return node.o;
    };
    ComputeNode *toggle = tree->op.right;
    const ToggleRecord *record = toggle->toggle.record;
    for (VQSObject reference : {tree->op.left->ref.reference, record->from.tree->ref.reference,
                                record->to.tree->op.right->ref.reference, record->watched->ref.reference}) {
        VQSObject node = context_of(reference);
        EXPECT_EQ(node, other.o);
    }
    Obj nestedContext;
    ASSERT_EQ(Compute_GetContextNode(toggle->toggle.nestedCompute, nestedContext.out()), 0);
    EXPECT_EQ(nestedContext.o, other.o);
}

// The nested computes of the toggles move from one compute system to another.
TEST_F(LanguageSystemTest, TogglesNestedComputesMoveBetweenComputeSystems) {
    ASSERT_EQ(parse(u"toggle(a) + noDeps(toggle(b))"), kParseOk) << code;
    Obj first(VQSObject_AllocateObjectW(kComputeSystemClass, kComputeVersion, -1, 0));
    Obj second(VQSObject_AllocateObjectW(kComputeSystemClass, kComputeVersion, -1, 0));
    ASSERT_NE(first.o, nullptr);
    ASSERT_NE(second.o, nullptr);
    const VQSObject nested[] = {tree->op.left->toggle.nestedCompute,
                                tree->op.right->nodeps.expression->toggle.nestedCompute};
    auto systems_are = [&](VQSObject expected) {
        for (VQSObject compute : nested) {
            Obj system;
            ASSERT_EQ(Compute_GetComputeSystem(compute, system.out()), 0);
            EXPECT_EQ(system.o, expected);
        }
    };
    ComputeSystemSwitch into{nullptr, first.o};
    ASSERT_EQ(XCUWalkTree(tree, XCUAddComputes, &into), 0);
    systems_are(first.o);
    ComputeSystemSwitch across{first.o, second.o};
    ASSERT_EQ(XCUWalkTree(tree, XCUAddComputes, &across), 0);
    systems_are(second.o);
    ComputeSystemSwitch out{second.o, nullptr};
    ASSERT_EQ(XCUWalkTree(tree, XCUAddComputes, &out), 0);
    systems_are(nullptr);
}

// A parse whose n-th allocation fails, for every n, ends with 108 and gives back every
// object its partial trees held (references, parameters, notifiers, nested computes), which
// the sanitizer build checks.
TEST_F(LanguageSystemTest, EveryFailedAllocationGivesBackTheObjectsOfPartialTrees) {
    bool succeeded = false;
    for (int64_t n = 1; n < 500 && !succeeded; ++n) {
        SCOPED_TRACE(n);
        ComputeFailAllocationAt(n);
        const int32_t result = parse(u"a + toggle(b, 'x', c +. toggle(d)) * f(a, g(b)) + noDeps(c)");
        ComputeFailAllocationAt(0);
        if (result == kParseOk) {
            succeeded = true;
        } else {
            EXPECT_EQ(code, TB_MSG_OUT_OF_MEMORY);
        }
    }
    EXPECT_TRUE(succeeded);
}

TEST_F(LanguageSystemTest, AMissingContextNodeIsRefusedAtInitialisation) {
    ParseState state;
    EXPECT_EQ(ParseStateInitialize(&state, u"a", nullptr), -1);
    ParseStateFree(&state);
    const auto errors = xdomtest::thread_errors();
    EXPECT_NE(xdomtest::find_error(errors, TB_MSG_INVALID_PARAMETERS), nullptr);
    EXPECT_NE(xdomtest::find_error(errors, TB_MSG_CALL_FAILED, 3303), nullptr);
}

// The engine reports the parser's message as a new error with the excerpt as its text.
TEST_F(LanguageSystemTest, TheEngineReportsParseErrorsWithTheirExcerpts) {
    struct Case {
        const char16_t *text;
        int32_t message;
        const char16_t *excerpt;
    };
    const Case cases[] = {
        {u"1 + 2", kMsgSyntax, u"1 + 2"},
        {u"a ? b : c", kMsgSyntax, u"? b : c"},
        {u"a +", kMsgUnexpectedEnd, u""},
        {u"a.b.c(x)", kMsgBadFunctionName, u"a.b.c"},
        {u"noDeps(a, b)", kMsgArgumentCount, u"noDeps"},
        {u"'open", kMsgUnterminatedString, u"'open"},
    };
    Obj manager;
    ASSERT_EQ(ComputeManager_GetSingleton(manager.out()), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(test::utf8(c.text));
        xdomtest::clear_errors();
        Obj compute;
        EXPECT_NE(ComputeManager_NewComputeW(manager, kEngineName, c.text, nullptr, 0, sum, sum, nullptr,
                                             compute.out()),
                  0);
        EXPECT_EQ(compute.o, nullptr);
        const auto errors = xdomtest::thread_errors();
        const xdomtest::ErrorRec *e = xdomtest::find_error(errors, c.message);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, TB_ERRKIND_NEW);
        EXPECT_EQ(test::utf8(e->text), test::utf8(c.excerpt));
    }
    // A compute that parses.
    xdomtest::clear_errors();
    Obj compute;
    ASSERT_EQ(ComputeManager_NewComputeW(manager, kEngineName, u"a + b", nullptr, 0, sum, sum, nullptr,
                                         compute.out()),
              0);
    EXPECT_NE(compute.o, nullptr);
}

} // namespace
