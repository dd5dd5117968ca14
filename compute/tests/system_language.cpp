// The compute language with the system started: what a parse against a form's node gives
// its references (objects of the scheme "XFDL", the older resolution before 6.0), its calls
// (parameter objects) and its toggles (a notifier and a nested compute), what the walks
// collect from them, and the errors the engine reports for compute text that does not parse.
#include <string>
#include <vector>

#include "Compute.h"
#include "ComputeManager.h"
#include "XFDLReference.h"
#include "compute_classes.h"
#include "language_helpers.h"
#include "nodecompat_fixture.h"
#include "objects/objects.h"
#include "tamberly/tb_messages.h"

using namespace nctest;
using namespace tb::compute;

namespace {

[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);

// A counted reference released at scope end.
struct Obj {
    VQSObject o = nullptr;
    Obj() = default;
    explicit Obj(VQSObject x) : o(x) {}
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    ~Obj() {
        if (o) VQSObject_ReleaseRef(o);
    }
    VQSObject *out() { return &o; }
    operator VQSObject() const { return o; }
};

std::string form_text() {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"") + kXfdl65 +
           "\" xmlns:xfdl=\"" + kXfdl65 +
           "\">\n"
           "  <page sid=\"PAGE1\">\n"
           "    <field sid=\"a\"><value>1</value></field>\n"
           "    <field sid=\"b\"><value>2</value></field>\n"
           "    <field sid=\"c\"><value>3</value></field>\n"
           "    <field sid=\"d\"><value>4</value></field>\n"
           "    <field sid=\"SUM\"><value></value></field>\n"
           "  </page>\n"
           "</XFDL>\n";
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
    ReferenceCollection collected;
    ASSERT_EQ(XCUWalkTree(tree, XCUBuildReferences, &collected), 0);
    ASSERT_EQ(collected.notifierCount, 2);
    EXPECT_EQ(collected.notifiers[0], first->toggle.notifier);
    EXPECT_EQ(collected.notifiers[1], tree->op.right->toggle.notifier);
    EXPECT_EQ(ref_count(first->toggle.notifier), before + 1);
    for (int32_t i = 0; i < collected.notifierCount; ++i) VQSObject_ReleaseRef(collected.notifiers[i]);
    std::free(collected.notifiers);
    if (collected.targets) VQSObject_ReleaseRef(collected.targets);
    if (collected.pathNodes) VQSObject_ReleaseRef(collected.pathNodes);
}

TEST_F(LanguageSystemTest, ATreeWithoutReferencesCollectsNothing) {
    ASSERT_EQ(parse(u"'1' + f('2')"), kParseOk) << code;
    ReferenceCollection collected;
    ASSERT_EQ(XCUWalkTree(tree, XCUBuildReferences, &collected), 0);
    EXPECT_EQ(collected.targets, nullptr);
    EXPECT_EQ(collected.pathNodes, nullptr);
    EXPECT_EQ(collected.notifierCount, 0);
    EXPECT_EQ(collected.complete, -1);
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
