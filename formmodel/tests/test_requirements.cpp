// The XFDL 6.1 requirements: Java versions compared by number, the form-function lookup,
// and requirements parsed from a form's elements and processed both ways.
#include <string>

#include "OMNode.h"
#include "OMUtils.h"
#include "Container.h"
#include "FunctionCallManager_impl.h"
#include "OptionDialogs_impl.h"
#include "UIManager.h"
#include "Requirement.h"
#include "RequirementComponent.h"
#include "Requirements.h"
#include "nodes_fixture.h"
#include "requirements/java_version.h"
#include "support/nodes_util.h"
#include "tamberly/legacy_errors.h"

using namespace nodestest;
using tb::formmodel::requirements::compare_java_versions;
using tb::formmodel::requirements::java_version;
using tb::formmodel::requirements::java_version_within;

namespace {

// Equal order in this table means equal after padding, so "1.8" and "8.0.0" both read as 8. The
// saturating row: 99999999999999999999 does not fit 64 bits and becomes 18446744073709551615, one
// above the other side's 18446744073709551614; wrapped, it would be 7766279631452241920 and the
// order would flip.
TEST(JavaVersion, ComponentsAreNumbersAndOldNumberingDropsTheLeadingOne) {
    struct Case {
        const char16_t *a, *b;
        int order; // sign of compare(a, b)
    } cases[] = {
        {u"17.0.2", u"1.8", 1},             // digit strings would put 17 below 18
        {u"1.8.0_292", u"8", 1},            // 8.0.292 lies above 8 (trailing zeros pad)
        {u"1.8.0_292", u"1.8.0_292", 0},
        {u"1.8", u"8", 0},                  // old and new numbering name one version
        {u"1.8", u"8.0.0", 0},
        {u"11.0.20", u"11.0.3", 1},         // 20 > 3 as numbers
        {u"1.4.2_05", u"1.4.2", 1},
        {u"1.3.1", u"1.4", -1},
        {u"21", u"17.0.99", 1},
        {u"99999999999999999999", u"18446744073709551614", 1}, // saturates, never wraps
        {u"18446744073709551615.1", u"18446744073709551615", 1},
        {u"no digits", u"0", 0},
        {u"OpenJDK 64-Bit Server VM 17.0.2+8", u"17.0.2", 0}, // the dotted run, not "64"
        {u"Java 11 (x64)", u"11", 0},
        {u"1.2", u"1.10", -1},              // 2 < 10 as numbers
    };
    for (const Case &c : cases) {
        // The iterator-range constructor narrows each UTF-16 unit to a char, which keeps the text
        // whole because the table holds ASCII alone.
        SCOPED_TRACE(std::string(c.a, c.a + std::char_traits<char16_t>::length(c.a)) + " vs " +
                     std::string(c.b, c.b + std::char_traits<char16_t>::length(c.b)));
        int got = compare_java_versions(java_version(c.a), java_version(c.b));
        // Only the sign counts: the comparison may return any positive or negative number, and
        // this folds it to 1, 0 or -1.
        EXPECT_EQ((got > 0) - (got < 0), c.order);
        int back = compare_java_versions(java_version(c.b), java_version(c.a));
        // Swapping the arguments must negate the sign, so a comparison that pads or saturates one
        // side only fails here; an order of 0 stays 0.
        EXPECT_EQ((back > 0) - (back < 0), -c.order);
    }
    // The components themselves: the leading 1 is dropped, and the underscore parts numbers just
    // as a dot does.
    EXPECT_EQ(java_version(u"1.8.0_292"), (std::vector<uint64_t>{8, 0, 292}));
}

// A null bound leaves that side open, so two nulls accept even text without digits. For the row
// with maximum 1.4, the engine reads as 4, 2 and the bound as 4, padded to 4, 0; 2 is above 0, so
// the engine falls outside.
TEST(JavaVersion, BoundsAcceptTheirRange) {
    struct Case {
        const char16_t *engine, *min, *max;
        bool within;
    } cases[] = {
        {u"JVM 17.0.2", u"1.8", nullptr, true},
        {u"JVM 1.8.0_292", u"17", nullptr, false},
        {u"JVM 1.4.2", u"1.4", nullptr, true},
        {u"JVM 1.4.2", nullptr, u"1.4", false}, // 1.4.2 lies above 1.4
        {u"JVM 1.3.1", u"1.4", nullptr, false},
        {u"JVM 11", u"1.8", u"17", true},
        {u"JVM 21.0.1", u"1.8", u"17", false},
        {u"anything", nullptr, nullptr, true},
    };
    for (const Case &c : cases) EXPECT_EQ(java_version_within(c.engine, c.min, c.max), c.within);
}

// Gives each test a form document whose root holds an empty requirements element, with the
// requirement classes started. Tests add requirement elements to it first and parse afterwards, as
// the parsed object is built from the elements present.
class RequirementsTest : public NodesTest {
  protected:
    void SetUp() override {
        // A fatal assertion in a helper returns from that helper alone; the wrapper makes SetUp
        // stop too, and the test body is then not run.
        ASSERT_NO_FATAL_FAILURE(NodesTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(start_manager());
        // Every startup step must answer 0; the first that does not ends SetUp before a document
        // is made.
        for (auto step : {VQS_XFDL61Requirements_RunOnStartup, VQS_XFDL61Requirement_RunOnStartup,
                          VQS_XFDL61ClassInstanceRequirementComponent_RunOnStartup,
                          VQS_XFDL61ClassRequirementComponent_RunOnStartup,
                          VQS_XFDL61FunctionCallRequirementComponent_RunOnStartup,
                          VQS_XFDL61JavaVMRequirementComponent_RunOnStartup,
                          VQS_XFDL61DescriptionRequirementAction_RunOnStartup, VQS_OMUtils_RunOnStartup})
            ASSERT_EQ(step(), 0);
        document = make_document(&root);
        requirements = child(root, u"requirements");
    }
    // A requirement with a class component and, when given, one message action.
    VQSObject add_class_requirement(const char16_t *className, const char16_t *message) {
        // The class name decides the outcome: a registered name makes the requirement met, an
        // unknown one unmet. The returned element lets a test read what was written as detected,
        // or delete the node.
        VQSObject r = child(requirements, u"requirement");
        VQSObject comp = child(r, u"component");
        VQSObject cls = child(comp, u"class");
        child(cls, u"name", className);
        child(cls, u"minversion", u"1.0.0");
        // With a null message the requirement gets no actions element at all, not an empty one.
        if (message) child(child(r, u"actions"), u"message", message);
        return r;
    }
    // Hands the caller a reference to release. A failed parse is recorded without stopping the
    // test, so callers assert that the result is not null before using it.
    VQSObject parse(VQSObject element) {
        VQSObject node = nullptr;
        EXPECT_EQ(OMUtils_ParseNode(element, &node), 0);
        return node;
    }
    VQSObject document = nullptr, root = nullptr, requirements = nullptr;
};

// A form document gives its requirements on request, parsed once and tied to it; a form
// without the option has none.
TEST_F(RequirementsTest, DocumentAnswersForItsRequirementsOnce) {
    add_class_requirement(u"no.such.Class", u"m");
    // The fixture's nodes answer a lookup by path from this map, and this entry is how the
    // document's requirements are found. The second form below gets no such entry and therefore
    // has none.
    g_nodes[root].references[u"global.global.requirements"] = requirements;
    VQSObject first = nullptr, second = nullptr;
    ASSERT_EQ(VQSObject_QueryInterfaceW(document, u"com.Tamberly.formmodel.Requirements", &first), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(VQSObject_IsInstanceOfW(first, u"com.Tamberly.formmodel.XFDL61Requirements"), 0);
    ASSERT_EQ(VQSObject_QueryInterfaceW(document, u"com.Tamberly.formmodel.Requirements", &second), 0);
    // The same pointer shows that the second query reused the first result.
    EXPECT_EQ(second, first);
    VQSObject *list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(Container_GetElementsByListNameW(first, u"Requirements", &list, &count), 0);
    EXPECT_EQ(count, 1);
    VQSObject_ReleaseRefListW(list, count);
    // Both queries handed out a reference to the one object, so it is released twice.
    VQSObject_ReleaseRef(second);
    VQSObject_ReleaseRef(first);

    VQSObject otherRoot = nullptr;
    VQSObject other = make_document(&otherRoot);
    // A non-null start value that is never dereferenced: the null check below passes only if the
    // call writes its result.
    VQSObject none = reinterpret_cast<VQSObject>(1);
    // A form without requirements is no error: the status is 0 and the result null.
    EXPECT_EQ(VQSObject_QueryInterfaceW(other, u"com.Tamberly.formmodel.Requirements", &none), 0);
    EXPECT_EQ(none, nullptr);
}

TEST_F(RequirementsTest, UnmetRequirementsCollectTheirMessagesInOrder) {
    // A met requirement placed first, to show that its message is left out of the collected text.
    add_class_requirement(u"com.Tamberly.formmodel.StandardOMNode", u"never shown");
    VQSObject unmet1 = add_class_requirement(u"no.such.Class", u"first");
    VQSObject unmet2 = add_class_requirement(u"another.Missing", u"second");
    VQSObject all = parse(requirements);
    ASSERT_NE(all, nullptr);
    TBWChar *text = nullptr;
    // 5 is neither of the answers, 0 for met and -1 for unmet, so the check below fails if the
    // call leaves the variable alone. The other tests start from 5 for the same reason.
    int32_t met = 5;
    // With 0 and a place for the text, the messages are collected and no dialog is needed; the
    // tests that pass -1 and no text take the interactive way, which writes to the form.
    ASSERT_EQ(Requirements_ProcessAllW(all, 0, &text, &met), 0);
    ASSERT_NE(text, nullptr);
    // Each message ends with its own line break, the last one included: 5 + 2 + 6 + 2 = 15
    // characters.
    EXPECT_EQ(std::u16string(text), u"first\r\nsecond\r\n");
    EXPECT_EQ(met, -1);
    // The text belongs to the caller.
    cp_freeW(text);
    // Asking for text leaves the form as it was.
    for (VQSObject e : {requirements, unmet1, unmet2}) EXPECT_TRUE(g_nodes[e].detected.empty());
    VQSObject_ReleaseRef(all);
}

TEST_F(RequirementsTest, MetRequirementsWriteDetectedOn) {
    VQSObject r1 = add_class_requirement(u"com.Tamberly.formmodel.StandardContainer", u"unused");
    // A requirement without actions is processed like any other when it is met.
    VQSObject r2 = add_class_requirement(u"com.Tamberly.formmodel.StandardOMNode", nullptr);
    VQSObject all = parse(requirements);
    ASSERT_NE(all, nullptr);
    int32_t met = 5;
    // No option dialogs are registered here, yet the interactive call succeeds, because a met
    // requirement has no message to show.
    ASSERT_EQ(Requirements_ProcessAllW(all, -1, nullptr, &met), 0);
    EXPECT_EQ(met, 0);
    // The result goes to each requirement's element and also to the enclosing requirements
    // element.
    for (VQSObject e : {requirements, r1, r2}) EXPECT_EQ(g_nodes[e].detected[u"[detected]"], u"on");
    VQSObject_ReleaseRef(all);

    // No requirement at all: all met, detected "on".
    VQSObject root = nullptr;
    // This local root hides the fixture's member, so the empty element belongs to a fresh document
    // and not to the one processed above.
    make_document(&root);
    VQSObject empty = child(root, u"requirements");
    VQSObject none = parse(empty);
    ASSERT_NE(none, nullptr);
    ASSERT_EQ(Requirements_ProcessAllW(none, -1, nullptr, &met), 0);
    EXPECT_EQ(met, 0);
    EXPECT_EQ(g_nodes[empty].detected[u"[detected]"], u"on");
    VQSObject_ReleaseRef(none);
}

TEST_F(RequirementsTest, InteractiveUnmetRequirementNeedsOptionDialogs) {
    add_class_requirement(u"no.such.Class", u"shown");
    VQSObject all = parse(requirements);
    ASSERT_NE(all, nullptr);
    int32_t met = 5;
    // The message cannot be shown without dialogs, which makes the call itself fail; an unmet
    // requirement alone gives status 0.
    EXPECT_NE(Requirements_ProcessAllW(all, -1, nullptr, &met), 0);
    EXPECT_TRUE(thread_has(6383, 6666));
    // After the failure the requirements element carries no result, neither "on" nor "off".
    EXPECT_TRUE(g_nodes[requirements].detected.empty());
    VQSObject_ReleaseRef(all);
}

// A bad component makes the whole requirement fail to parse. Bad actions do not: the requirement
// is still made, with an empty action list, and the error is recorded all the same.
TEST_F(RequirementsTest, MalformedRequirementsFailToParse) {
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas in the table may capture nothing and are handed
        // the fixture as an argument.
        void (*build)(RequirementsTest *t, VQSObject r);
        bool parses;
        int32_t location, message;
    } cases[] = {
        {"no component", [](RequirementsTest *, VQSObject) {}, false, 6396, 6663},
        {"empty component", [](RequirementsTest *t, VQSObject r) { t->child(r, u"component"); }, false, 6396, 6664},
        {"component without factory",
         [](RequirementsTest *t, VQSObject r) { t->child(t->child(r, u"component"), u"gadget"); }, false, 3477, 107},
        {"actions without factories",
         [](RequirementsTest *t, VQSObject r) {
             // This row has a well-formed component, so that the unknown action is the only thing
             // wrong.
             VQSObject cls = t->child(t->child(r, u"component"), u"class");
             t->child(cls, u"name", u"x");
             t->child(t->child(r, u"actions"), u"beep");
         },
         true, 6396, 6665},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what earlier rows recorded, so that the error looked for below comes from this
        // row's parse.
        ZEClearError(0);
        VQSObject r = child(nullptr, u"requirement");
        c.build(this, r);
        VQSObject node = nullptr;
        int32_t st = OMUtils_ParseNode(r, &node);
        EXPECT_EQ(st == 0, c.parses);
        EXPECT_TRUE(thread_has(c.location, c.message));
        // Only a row that parses yields a node; its action list must then be readable and empty.
        // The count starts at -1 to show that 0 was written.
        if (node) {
            VQSObject *actions = nullptr;
            int32_t count = -1;
            EXPECT_EQ(Container_GetElementsByListNameW(node, u"Actions", &actions, &count), 0);
            EXPECT_EQ(count, 0);
            VQSObject_ReleaseRef(node);
        }
    }
}

TEST_F(RequirementsTest, ComponentsOfEachKind) {
    // Two engines, read as 8, 0, 292 and 17, 0, 2. One engine within the bounds is enough: 8 to 9
    // is met by the first alone, 11 to 17.0.2 by the second alone, which also shows that the
    // maximum itself is accepted.
    ASSERT_NO_FATAL_FAILURE(start_java({u"Sun Java 1.8.0_292", u"OpenJDK 64-Bit Server VM 17.0.2"}));
    // A null bound leaves its element out, which is how a form states no limit on that side.
    auto vm = [](const char16_t *min, const char16_t *max) {
        VQSObject e = child(nullptr, u"javavm");
        if (min) child(e, u"minversion", min);
        if (max) child(e, u"maxversion", max);
        return e;
    };
    VQSObject fc = child(nullptr, u"functioncall");
    child(fc, u"name", u"pkg.sub.missing");
    // Without a minversion the element still parses; the failure comes only when the component is
    // processed.
    VQSObject noMin = child(nullptr, u"classinstance");
    child(noMin, u"name", u"com.Tamberly.formmodel.OMUtils");
    VQSObject inst = child(nullptr, u"classinstance");
    child(inst, u"name", u"com.Tamberly.formmodel.OMUtils");
    child(inst, u"minversion", u"1.0.0");
    // An empty criteria element does not keep the component from being met.
    child(inst, u"criteria");
    VQSObject absent = child(nullptr, u"classinstance");
    child(absent, u"name", u"com.Tamberly.NoSuchInterface");
    child(absent, u"minversion", u"1.0.0");
    VQSObject cls = child(nullptr, u"class");
    child(cls, u"name", u"no.such.Class");
    child(cls, u"minversion", u"1.0.0");
    struct Case {
        const char *what;
        VQSObject element;
        int32_t status, met;
    } cases[] = {
        {"function not registered", fc, 0, -1},
        {"Java without bounds", vm(nullptr, nullptr), 0, 0},
        {"Java 17 meets a minimum of 1.8", vm(u"1.8", nullptr), 0, 0},
        {"Java 17 meets 11 to 17.0.2", vm(u"11", u"17.0.2"), 0, 0},
        {"no engine from 18 on", vm(u"18", nullptr), 0, -1},
        {"no engine up to 1.7", vm(nullptr, u"1.7"), 0, -1},
        {"1.8.0_292 within 8 to 9", vm(u"8", u"9"), 0, 0},
        {"class instance without minversion", noMin, -1, -1},
        {"class instance registered", inst, 0, 0},
        {"class instance not registered", absent, 0, -1},
        {"class not registered", cls, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VQSObject component = parse(c.element);
        ASSERT_NE(component, nullptr);
        int32_t met = 5;
        // Any nonzero status counts as failure, so the table does not depend on a particular error
        // code.
        EXPECT_EQ(RequirementComponent_Process(component, &met) == 0 ? 0 : -1, c.status);
        // A failing component also answers -1 here, so the result is written on failure too and
        // not left at 5.
        EXPECT_EQ(met, c.met);
        VQSObject_ReleaseRef(component);
    }
}

// The same element without bounds is met in the table above, where engines exist. Here none does,
// and that is an unmet requirement with status 0, not a failure.
TEST_F(RequirementsTest, JavaComponentWithoutEnginesIsUnmet) {
    ASSERT_NO_FATAL_FAILURE(start_java({}));
    VQSObject e = child(nullptr, u"javavm");
    VQSObject component = parse(e);
    ASSERT_NE(component, nullptr);
    int32_t met = 5;
    EXPECT_EQ(RequirementComponent_Process(component, &met), 0);
    EXPECT_EQ(met, -1);
    VQSObject_ReleaseRef(component);
}

// A component held beyond its requirement does not name the requirement as its parent.
TEST_F(RequirementsTest, ComponentOutlivingItsRequirementHasNoParent) {
    VQSObject r = add_class_requirement(u"no.such.Class", nullptr);
    VQSObject requirement = parse(r);
    ASSERT_NE(requirement, nullptr);
    VQSObject component = nullptr, parent = nullptr;
    // Hands out a reference of its own, which keeps the component alive after its requirement is
    // gone.
    ASSERT_EQ(Requirement_GetComponent(requirement, &component), 0);
    ASSERT_NE(component, nullptr);
    ASSERT_EQ(OMNode_GetParent(component, &parent), 0);
    EXPECT_EQ(parent, requirement);
    // The parent was handed out as a new reference; kept, it would hold the requirement alive and
    // spoil the release checked below.
    VQSObject_ReleaseRef(parent);
    delete_node(r); // the DOM node's reference on the requirement goes too
    ASSERT_EQ(VQSObject_ReleaseRef(requirement), 0);
    // The variable still holds the old pointer from the first call, so the null expected next
    // shows that the call overwrote it.
    ASSERT_EQ(OMNode_GetParent(component, &parent), 0);
    EXPECT_EQ(parent, nullptr);
    VQSObject_ReleaseRef(component);
}

// The function-call manager that the requirement asks: a stand-in published for one test,
// recording the names it was asked about (1 for a registered function, 0 for none).
std::vector<std::u16string> g_existenceAsked;
int32_t manager_exists(VQSObject, const TBWChar *package, const TBWChar *name, int32_t *exists) {
    EXPECT_EQ(package, nullptr) << "the requirement names no package: the manager splits the name";
    const std::u16string n = name ? name : u"";
    // Recorded before the failing name is handled, so that the test sees that question as well.
    g_existenceAsked.push_back(n);
    *exists = 0;
    // Stands for a manager that fails: the result is already 0 and the status tells the caller.
    if (n == u"broken") return -1;
    *exists = n == u"pkg.sub.fn" || n == u"toggle" ? 1 : 0;
    return 0;
}

void publish_function_call_manager() {
    constexpr const char16_t *kManager = u"com.vexo.xfdl.FunctionCallManager";
    // Static because the class definition keeps a pointer to the table, which must outlive this
    // function.
    static tb::modulekit::Table<FunctionCallManager_SlotCount> table;
    table.version = FunctionCallManager_VERSION;
    table.set(FunctionCallManager_Slot_FCMFunctionExists, &manager_exists);
    tb::modulekit::ClassDefinition def{};
    def.name = kManager;
    def.version = FunctionCallManager_VERSION;
    def.base = u"com.vexo.GenericInterface";
    def.baseVersion = 0x01010300u;
    // Levels are counted from 0, so a table at index FunctionCallManager_LEVEL needs one more
    // level than that number. The levels below it stay zeroed by the initializer.
    def.levelCount = FunctionCallManager_LEVEL + 1;
    def.levels[FunctionCallManager_LEVEL] = {table.epv(), nullptr};
    ASSERT_EQ(tb::modulekit::register_class_now(def), 0);
    VQSObject manager = VQSObject_AllocateObjectW(kManager, FunctionCallManager_VERSION, 0, 0);
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(VQXRegisterInterfaceW(VQSGetGlobalVQXW(), manager, kManager, FunctionCallManager_VERSION,
                                    0x01000300u, FunctionCallManager_VERSION, 0, nullptr, 0, nullptr),
              0);
    // Gives up only this function's reference; the registration keeps the manager reachable for
    // the requirements processed afterwards.
    VQSObject_ReleaseRef(manager);
}

// The function-call requirement asks the published manager with the name as written; with
// no manager published no function is available, and no error is left behind.
TEST_F(RequirementsTest, FunctionCallRequirementAsksTheManager) {
    auto requirement = [](const char16_t *name) {
        VQSObject fc = child(nullptr, u"functioncall");
        child(fc, u"name", name);
        return fc;
    };
    struct Case {
        const char16_t *name;
        int32_t status, met;
    };
    // No manager yet.
    g_existenceAsked.clear();
    {
        VQSObject component = parse(requirement(u"toggle"));
        ASSERT_NE(component, nullptr);
        int32_t met = 5;
        // Cleared after the parse, so that the checks below concern the processing alone.
        ZEClearError(0);
        svctest::g_records.clear();
        EXPECT_EQ(RequirementComponent_Process(component, &met), 0);
        EXPECT_EQ(met, -1);
        EXPECT_FALSE(thread_has(6388, 118)) << "no manager is no failure";
        EXPECT_FALSE(thread_has(101598, 118));
        EXPECT_TRUE(svctest::g_records.empty());
        VQSObject_ReleaseRef(component);
    }
    EXPECT_TRUE(g_existenceAsked.empty());

    // Must come after the block above, which needs the process without a manager.
    ASSERT_NO_FATAL_FAILURE(publish_function_call_manager());
    const Case cases[] = {
        {u"pkg.sub.fn", 0, 0}, {u"toggle", 0, 0}, {u"pkg.fn", 0, -1}, {u"broken", -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        g_existenceAsked.clear();
        VQSObject component = parse(requirement(c.name));
        ASSERT_NE(component, nullptr);
        int32_t met = 5;
        EXPECT_EQ(RequirementComponent_Process(component, &met) == 0 ? 0 : -1, c.status);
        EXPECT_EQ(met, c.met);
        // Exactly one question per component, with the dotted name unsplit: "pkg.sub.fn" arrives
        // whole.
        EXPECT_EQ(g_existenceAsked, std::vector<std::u16string>{c.name});
        VQSObject_ReleaseRef(component);
    }
}

} // namespace

namespace {

// The arguments of one dialog call, kept as copies because the pointers are only lent for the
// call.
struct Shown {
    std::u16string message, title;
    uint32_t type, style;
};
std::vector<Shown> g_shown;

// Put into the table through a cast, so the compiler does not check it: the parameters must match
// what callers of that slot pass.
int32_t fake_show(VQSObject, VQSObject, const TBWChar *message, const TBWChar *title, uint32_t type, uint32_t style,
                  const TBWChar *const *, int32_t, const TBWChar *, int32_t *choice) {
    // A null text is recorded as empty, since a string cannot be built from a null pointer.
    g_shown.push_back({message ? message : u"", title ? title : u"", type, style});
    if (choice) *choice = 0;
    return 0;
}

// Interactive processing shows one acknowledging dialog per message of each unmet
// requirement, through the option dialogs registered with the UI manager, and writes
// "detected" into the form.
TEST_F(RequirementsTest, InteractiveProcessingShowsEachMessageAndWritesDetected) {
    // A zeroed block used as the function table, with three words beyond the slots for the table's
    // other fields. It is static because the registered class goes on pointing to it, and every
    // slot but the one set below stays null.
    static std::vector<VQSProc> words(OptionDialogs_SlotCount + 3, nullptr);
    auto *table = reinterpret_cast<EPV *>(words.data());
    table->slotCount = OptionDialogs_SlotCount;
    table->version = OptionDialogs_VERSION;
    table->slots[OptionDialogs_Slot_ShowOptionDialog] = reinterpret_cast<VQSProc>(&fake_show);
    // One entry per class level: none for the base, the dialog table for the class itself.
    EPV *tables[] = {nullptr, table};
    ASSERT_EQ(nodestest::register_plain_class(u"test.formmodel.FakeDialogs", u"com.vexo.VQSObject", 0x02011300u, 2,
                                              tables),
              0);
    VQSObject dialogs = VQSObject_AllocateObjectW(u"test.formmodel.FakeDialogs", kVersion, 0, 0);
    VQSObject ui = nullptr;
    ASSERT_EQ(UIManager_GetSingleton(&ui), 0);
    ASSERT_NE(ui, nullptr);
    ASSERT_EQ(UIManager_RegisterOptionDialogs(ui, dialogs), 0);
    VQSObject_ReleaseRef(ui);
    // The manager keeps the dialogs it was given, so they still serve the processing below after
    // this release.
    VQSObject_ReleaseRef(dialogs);
    g_shown.clear();

    VQSObject met = add_class_requirement(u"com.Tamberly.formmodel.StandardOMNode", u"not shown");
    VQSObject unmet = add_class_requirement(u"no.such.Class", u"Install the reader.");
    VQSObject all = parse(requirements);
    ASSERT_NE(all, nullptr);
    int32_t result = 5;
    // The same call fails in the test without dialogs. Here the message can be shown, so the
    // status is 0 and the unmet requirement appears only in the result.
    ASSERT_EQ(Requirements_ProcessAllW(all, -1, nullptr, &result), 0);
    EXPECT_EQ(result, -1);
    // Fatal, because the lines below read the first entry; a count of 1 also shows that the met
    // requirement's message stayed hidden.
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0].message, u"Install the reader.");
    EXPECT_EQ(g_shown[0].type, 16u);
    EXPECT_EQ(g_shown[0].style, 8192u);
    EXPECT_EQ(g_nodes[met].detected[u"[detected]"], u"on");
    EXPECT_EQ(g_nodes[unmet].detected[u"[detected]"], u"off");
    // One unmet requirement turns the enclosing element "off", although the other is "on".
    EXPECT_EQ(g_nodes[requirements].detected[u"[detected]"], u"off");
    VQSObject_ReleaseRef(all);
}

} // namespace
