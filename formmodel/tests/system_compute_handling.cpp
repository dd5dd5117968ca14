// Compute handling on parsed forms with the system started: the computes of a subtree in
// document order through the compute manager and a stand-in "XFDL" engine, what each
// compute state lets through to a recording compute system, removals, the lock handlers
// on events raised on an element, transient records, and the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Element_impl.h"
#include "ObjectModelManager.h"
#include "compute/compute_system_calls.h"
#include "compute_fixture.h"

using namespace computetest;

namespace {

// Registered while namespace-scope objects are initialized, which is before RUN_ALL_TESTS, so the
// system is started ahead of the first test. GoogleTest owns the environment and deletes it; the
// pointer exists only so that the call can stand as an initializer.
[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new StartedSystem);

using Log = std::vector<std::string>;

// Each field is one case. F1 has a compute on its value, F2 an empty compute, F3 a transient value
// without a compute, and F4 a compute on the item and another on its transient value. In document
// order the non-empty computes are therefore one, item4, four, and the expected logs below depend
// on that order.
const char *kForm = "<XFDL xmlns='http://www.tamberly.example/XFDL/6.5'>"
                    "<globalpage sid='global'><global sid='global'></global></globalpage>"
                    "<page sid='P1'><global sid='global'></global>"
                    "<field sid='F1'><value compute='one'>1</value></field>"
                    "<field sid='F2'><value compute=''>2</value></field>"
                    "<field sid='F3'><value transient='on'>kept</value></field>"
                    "<field sid='F4' compute='item4'><value compute='four' transient='on'>4</value></field>"
                    "</page></XFDL>";

// The same form in a version before transient values existed.
const char *kForm61 = "<XFDL xmlns='http://www.tamberly.example/XFDL/6.1'>"
                      "<page sid='P1'><global sid='global'></global>"
                      "<field sid='F3'><value transient='on'>kept</value></field>"
                      "</page></XFDL>";

class Computes : public FormWithRecord {
  protected:
    Computes() : FormWithRecord(kForm) {}
    void SetUp() override {
        // A fatal assertion leaves only the function it fails in, so the wrapper is what ends this
        // SetUp when the base part fails. The base part runs first.
        ASSERT_NO_FATAL_FAILURE(FormWithRecord::SetUp());
        ASSERT_NO_FATAL_FAILURE(register_compute_classes());
    }
    // The value option of a field of the page.
    VQSObject value_of(const char16_t *sid) {
        // The item is needed only to reach its option, so its reference ends here. The option's
        // reference goes to the caller, and callers put it in a Ref.
        Ref it(item(u"P1", sid));
        return option(it, u"value");
    }
    // The transient record of the field's value, "<none>" without one.
    std::string transient_of(const char16_t *sid) {
        Ref value(value_of(sid)), record;
        Node_GetUserDataW(value, u"TransientValue", record.out());
        if (!record) return "<none>";
        TBWChar *text = nullptr;
        VQUDGetStringW(record, &text);
        return take(text);
    }
    // Filed for as long as the fixture lives, so each walk in these tests finds an "XFDL" engine.
    // The tests that need its absence use EngineAside and stand outside this fixture.
    FiledEngine engine;
};

// F2 does not appear: an empty compute attribute gives the walk nothing to add. F4's own compute
// comes before the one on its value because the parent is met first.
const Log kAdds = {"add one@F1.value flags 1", "add item4@F4 flags 1", "add four@F4.value flags 1"};
// Each compute is executed directly after its own add, before the next one is added, and not in a
// second pass.
const Log kAddsRun = {"add one@F1.value flags 1", "execute one@F1.value", "add item4@F4 flags 1",
                      "execute item4@F4", "add four@F4.value flags 1", "execute four@F4.value"};

// Two independent switches are crossed here: the compute state decides what reaches the compute
// system, and read flag 0x8000 decides whether transient values are recorded.
TEST_F(Computes, ASubtreesComputesAndTransientValuesFollowTheStateAndReadFlags) {
    struct Case {
        int32_t state;
        uint32_t readFlags;
        Log log;
        bool transients;
    };
    // Starting only adds, running and suspended add and execute, and off does neither. The last
    // two rows show that 0x8000 drops the transient records without changing the compute log:
    // running with 0x8000 still gives all six entries of kAddsRun.
    const Case cases[] = {
        {TB_COMPUTE_STARTING, 0, kAdds, true},     {TB_COMPUTE_RUNNING, 0, kAddsRun, true},
        {TB_COMPUTE_SUSPENDED, 0, kAddsRun, true}, {TB_COMPUTE_OFF, 0, {}, true},
        {TB_COMPUTE_OFF, 0x8000, {}, false},       {TB_COMPUTE_RUNNING, 0x8000, kAddsRun, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state) + " flags " + std::to_string(c.readFlags));
        ASSERT_NO_FATAL_FAILURE(load(kForm));
        ASSERT_NO_FATAL_FAILURE(use_compute_system(c.state));
        globals.readFlags = c.readFlags;
        ASSERT_EQ(FormModel_HandleComputes(root, 2, document, &globals), 0);
        // The whole log is compared, so an extra, missing or reordered call fails the case.
        EXPECT_EQ(g_log, c.log);
        EXPECT_EQ(transient_of(u"F3"), c.transients ? "kept" : "<none>");
        EXPECT_EQ(transient_of(u"F4"), c.transients ? "4" : "<none>");
        // F1's value has no transient attribute, so it gets no record whatever the flags are.
        EXPECT_EQ(transient_of(u"F1"), "<none>");
    }
}

// A walk handles the element it is given and then what lies below it, but not the siblings: from
// F4 it logs item4 and four, and from F1's value just one. The log is not cleared between the two
// calls, so the expected list is both walks joined.
TEST_F(Computes, TheWalkStartsWithTheSubtreeRoot) {
    ASSERT_NO_FATAL_FAILURE(use_compute_system(TB_COMPUTE_STARTING));
    Ref f4(item(u"P1", u"F4")), v1(value_of(u"F1"));
    ASSERT_EQ(FormModel_HandleComputes(f4, 2, document, &globals), 0);
    ASSERT_EQ(FormModel_HandleComputes(v1, 2, document, &globals), 0);
    EXPECT_EQ(g_log, (Log{"add item4@F4 flags 1", "add four@F4.value flags 1", "add one@F1.value flags 1"}));
}

// The change kind selects the steps: 1 removes the element's computes and adds the current one, 2
// only adds, and 3 only removes. The state then decides whether an add is followed by an execute,
// or whether anything happens at all.
TEST_F(Computes, OneElementsComputesByChangeKindAndState) {
    struct Case {
        int32_t state, kind;
        const char16_t *text;
        Log log;
    };
    // In the third row the text passed in takes the place of the attribute, so "other" is added
    // although the element says "one". With null text the attribute is read. Suspended still lets
    // a removal through.
    const Case cases[] = {
        {TB_COMPUTE_RUNNING, 1, nullptr,
         {"removeAll F1.value key 0", "add one@F1.value flags 1", "execute one@F1.value"}},
        {TB_COMPUTE_STARTING, 1, nullptr, {"removeAll F1.value key 0", "add one@F1.value flags 1"}},
        {TB_COMPUTE_RUNNING, 2, u"other", {"add other@F1.value flags 1", "execute other@F1.value"}},
        {TB_COMPUTE_SUSPENDED, 3, nullptr, {"removeAll F1.value key 0"}},
        {TB_COMPUTE_OFF, 1, nullptr, {}},
    };
    Ref v1(value_of(u"F1"));
    for (const Case &c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state) + " kind " + std::to_string(c.kind));
        ASSERT_NO_FATAL_FAILURE(use_compute_system(c.state));
        // The log is global and would otherwise still hold the calls of the case before.
        g_log.clear();
        // Without document, record or manager: each is looked up.
        ASSERT_EQ(FormModel_HandleSingleCompute(v1, c.kind, nullptr, nullptr, nullptr, c.text), 0);
        EXPECT_EQ(g_log, c.log);
    }
}

// An insertion is reported as event 2 and a removal as event 3, each naming the node that was
// handed in. While the system is starting the insertion is not reported, but the removal is.
TEST_F(Computes, InsertionsAndRemovalsReachTheComputeSystemByState) {
    struct Case {
        int32_t state;
        Log log;
    };
    const Case cases[] = {
        {TB_COMPUTE_STARTING, {"event 3 F1"}},
        {TB_COMPUTE_RUNNING, {"event 2 F1", "event 3 F1"}},
        {TB_COMPUTE_SUSPENDED, {"event 2 F1", "event 3 F1"}},
        {TB_COMPUTE_OFF, {}},
    };
    // The field itself and not its value: the compute sits one level below, yet the expected
    // events name F1.
    Ref f1(item(u"P1", u"F1"));
    for (const Case &c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state));
        ASSERT_NO_FATAL_FAILURE(use_compute_system(c.state));
        g_log.clear();
        ASSERT_EQ(FormModel_HandleNewNodeForComputes(f1, document, &globals), 0);
        // The removal is called without document or record, which are then found from the node.
        // The insertion above is given both.
        ASSERT_EQ(FormModel_HandleRemovedNodeForComputes(f1, nullptr, nullptr), 0);
        EXPECT_EQ(g_log, c.log);
    }
}

TEST_F(Computes, RemovingTheComputesOfASubtreeTakesEveryComputeAttribute) {
    ASSERT_NO_FATAL_FAILURE(use_compute_system(TB_COMPUTE_RUNNING));
    // The removal asks for each element with the attribute separately, in document order, and F4
    // gives two calls: one for the item and one for its value.
    ASSERT_EQ(FormModel_RemoveComputes(root, document, &globals), 0);
    // The empty compute attribute of F2 counts as well: every element that carries one.
    EXPECT_EQ(g_log, (Log{"removeAll F1.value key 0", "removeAll F2.value key 0", "removeAll F4 key 0",
                          "removeAll F4.value key 0"}));
    g_log.clear();
    // Only the state changes here. The call still succeeds, but nothing reaches the compute
    // system.
    globals.computeState = TB_COMPUTE_OFF;
    ASSERT_EQ(FormModel_RemoveComputes(root, document, &globals), 0);
    EXPECT_TRUE(g_log.empty());
}

// The handlers listen on the root while the events are raised on F1's value. The label in the log
// thus shows that a handler works on the event's target and not on the element it listens at.
TEST_F(Computes, LockEventsTakeAnElementsComputesAwayAndBringThemBack) {
    ASSERT_NO_FATAL_FAILURE(listen(root, &FormModel_HandleComputeNodeLocked, {u"ComputeNodeLocked"}, 10100));
    ASSERT_NO_FATAL_FAILURE(listen(root, &FormModel_HandleComputeNodeUnlocked, {u"ComputeNodeUnlocked"}, 10100));
    Ref v1(value_of(u"F1"));
    struct Case {
        int32_t state;
        const char16_t *event;
        Log log;
    };
    // Locking gives the same log as change kind 3, and unlocking the same as kind 2, including the
    // rule that an execute follows only when the system is past starting.
    const Case cases[] = {
        {TB_COMPUTE_RUNNING, u"ComputeNodeLocked", {"removeAll F1.value key 0"}},
        {TB_COMPUTE_RUNNING, u"ComputeNodeUnlocked", {"add one@F1.value flags 1", "execute one@F1.value"}},
        {TB_COMPUTE_STARTING, u"ComputeNodeUnlocked", {"add one@F1.value flags 1"}},
        {TB_COMPUTE_OFF, u"ComputeNodeLocked", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(a(c.event) + " in state " + std::to_string(c.state));
        ASSERT_NO_FATAL_FAILURE(use_compute_system(c.state));
        g_log.clear();
        int32_t out = 0;
        ASSERT_EQ(Node_DispatchEventHelperW(v1, kXfdl60, c.event, -1, -1, &out), 0);
        EXPECT_EQ(g_log, c.log);
    }
    // Called directly with a null event, the handler returns -1 and leaves a record at its own
    // location.
    EXPECT_EQ(FormModel_HandleComputeNodeLocked(nullptr, nullptr), -1);
    EXPECT_NE(find_error(thread_errors(), 107, 5966), nullptr);
}

// The first call records "kept". The element then changes to "changed", and neither a walk nor a
// second direct call replaces the record.
TEST_F(Computes, ATransientElementKeepsTheValueMetFirst) {
    Ref v3(value_of(u"F3"));
    ASSERT_EQ(FormModel_HandleTransient(v3), 0);
    ASSERT_EQ(Element_SetXFDLValueW(v3, u"changed"), 0);
    ASSERT_EQ(FormModel_HandleComputes(root, 2, document, &globals), 0);
    ASSERT_EQ(FormModel_HandleTransient(v3), 0);
    EXPECT_EQ(transient_of(u"F3"), "kept");

    // Before version 6.2 the attribute means nothing.
    ASSERT_NO_FATAL_FAILURE(load(kForm61));
    // The markup of F3 is the same in both forms and only the version in the namespace differs, so
    // the missing record comes from the version alone. The walk still returns 0.
    ASSERT_EQ(FormModel_HandleComputes(root, 2, document, &globals), 0);
    EXPECT_EQ(transient_of(u"F3"), "<none>");
}

// The compute attribute and the transient flag are asked as the element holds its methods:
// a method replaced on the element answers, a pre-function hook hears both, and a failing
// method is recorded as its C function records it and stops the walk.
int32_t replaced_attribute(VQSObject, const TBWChar *, TBWChar **value) {
    *value = cp_strdupW(u"replaced");
    return 0;
}
// With the answer 1 the test below finds no transient record on F4, although the attribute in the
// form says "on".
int32_t not_transient(VQSObject, int32_t *transient) {
    *transient = 1;
    return 0;
}
// Leaves the value untouched. The 77 is what the error record must later carry as its cause.
int32_t failing_attribute(VQSObject, const TBWChar *, TBWChar **) { return 77; }
std::vector<int32_t> g_heard;
// Returning 0 lets the call go on to the method itself, as the log of the hooked walk shows.
int16_t hearing_hook(VQSObject, int32_t methodId) {
    g_heard.push_back(methodId);
    return 0;
}

TEST_F(Computes, TheAttributeAndTheTransientFlagAreAskedAsTheElementHoldsThem) {
    ASSERT_NO_FATAL_FAILURE(use_compute_system(TB_COMPUTE_STARTING));
    Ref v1(value_of(u"F1")), v4(value_of(u"F4"));
    EPV *table = v1.o->vepv->levels[Element_LEVEL];
    // Both slots are read before anything is replaced, so that the end of the test can put them
    // back. F4's original method also comes from this table of F1's value.
    const VQSProc attribute = table->slots[Element_Slot_GetXFDLAttribute];
    const VQSProc transient = table->slots[Element_Slot_IsTransient];
    ASSERT_EQ(Element_SetObjectProcW(v1, reinterpret_cast<VQSProc>(&replaced_attribute), Element_ID_GetXFDLAttribute),
              0);
    ASSERT_EQ(Element_SetObjectProcW(v4, reinterpret_cast<VQSProc>(&not_transient), Element_ID_IsTransient), 0);
    // Each replacement touches one element only: F4's computes are still added while its record is
    // gone, and F3 keeps its own.
    ASSERT_EQ(FormModel_HandleComputes(root, 2, document, &globals), 0);
    EXPECT_EQ(g_log, (Log{"add replaced@F1.value flags 1", "add item4@F4 flags 1", "add four@F4.value flags 1"}));
    EXPECT_EQ(transient_of(u"F4"), "<none>");
    EXPECT_EQ(transient_of(u"F3"), "kept");
    g_log.clear();
    // With null text the single-element path reads the attribute too, and it must go through the
    // replaced method just as the walk does.
    ASSERT_EQ(FormModel_HandleSingleCompute(v1, 2, document, &globals, nullptr, nullptr), 0);
    EXPECT_EQ(g_log, (Log{"add replaced@F1.value flags 1"}));

    // The replacement gave the element tables of its own, where a hook is set as a class
    // sets it: it hears both methods of the walk.
    EPV *root0 = v1.o->vepv->levels[0];
    // The slot must exist and be empty before it is written. That is also why null is the right
    // value to put back after the walk.
    ASSERT_GT(root0->slotCount, VQS_ROOT_PRE_FUNCTION);
    ASSERT_EQ(root0->slots[VQS_ROOT_PRE_FUNCTION], nullptr);
    // Written straight into the table, so this has to come after the replacement above. Before it,
    // the table would not be the element's own and the hook would reach further than this element.
    root0->slots[VQS_ROOT_PRE_FUNCTION] = reinterpret_cast<VQSProc>(&hearing_hook);
    g_heard.clear();
    g_log.clear();
    // The walk starts at the element whose tables hold the hook.
    ASSERT_EQ(FormModel_HandleComputes(v1, 2, document, &globals), 0);
    root0->slots[VQS_ROOT_PRE_FUNCTION] = nullptr;
    EXPECT_EQ(g_log, (Log{"add replaced@F1.value flags 1"}));
    EXPECT_NE(std::find(g_heard.begin(), g_heard.end(), Element_ID_GetXFDLAttribute), g_heard.end());
    EXPECT_NE(std::find(g_heard.begin(), g_heard.end(), Element_ID_IsTransient), g_heard.end());

    // A failing method: the records of its C function's failure come first.
    ASSERT_EQ(Element_SetObjectProcW(v1, reinterpret_cast<VQSProc>(&failing_attribute), Element_ID_GetXFDLAttribute),
              0);
    clear_errors();
    TBWChar *none = nullptr;
    // The direct call gives the reference record, against which the walk and the single-element
    // path are compared below.
    EXPECT_NE(Element_GetXFDLAttributeW(v1, u"compute", &none), 0);
    const std::vector<ErrorRec> ofFunction = thread_errors();
    for (bool walk : {true, false}) {
        SCOPED_TRACE(walk ? "the walk" : "one element");
        clear_errors();
        g_log.clear();
        EXPECT_NE(walk ? FormModel_HandleComputes(root, 2, document, &globals)
                       : FormModel_HandleSingleCompute(v1, 2, document, &globals, nullptr, nullptr),
                  0);
        const std::vector<ErrorRec> ofHandling = thread_errors();
        // F1's value carries the first compute in document order, so a walk that stops there has
        // added nothing yet.
        EXPECT_TRUE(g_log.empty());
        ASSERT_EQ(ofFunction.size(), 1u);
        // The handling functions add records of their own behind the one from the attribute call,
        // so there is more than one and the innermost comes first.
        ASSERT_GT(ofHandling.size(), 1u);
        const ErrorRec &a = ofHandling[0], &b = ofFunction[0];
        // Kind, cause, location and message must agree. The text of the records is not compared.
        EXPECT_TRUE(a.kind == b.kind && a.cause == b.cause && a.location == b.location && a.message == b.message)
            << a.kind << " " << a.cause << " " << a.location << " " << a.message;
        EXPECT_EQ(b.cause, 77);
    }
    clear_errors();
    ASSERT_EQ(Element_SetObjectProcW(v1, attribute, Element_ID_GetXFDLAttribute), 0);
    ASSERT_EQ(Element_SetObjectProcW(v4, transient, Element_ID_IsTransient), 0);
}

// ---- failures ----

TEST_F(Computes, AMissingComputeSystemIsReportedAtTheMethodItWouldServe) {
    Ref v1(value_of(u"F1"));
    globals.computeState = TB_COMPUTE_RUNNING; // and no compute system
    struct Case {
        const char *what;
        // One signature for all rows: the functions that already have it are named directly, and
        // the single-element call is wrapped in a lambda that fixes its kind. The lambdas capture
        // nothing, so they convert to plain function pointers.
        int32_t (*call)(VQSObject, VQSObject, TBFormGlobals *);
        int32_t methodLocation, ownLocation;
    };
    // A replacement starts with the removal and so fails at 117620, before the add at 117611 is
    // tried. Insertion and removal share 117623, since both go through the event method, and
    // differ only in their own location.
    const Case cases[] = {
        {"replace", [](VQSObject e, VQSObject d, TBFormGlobals *g) {
             return FormModel_HandleSingleCompute(e, 1, d, g, nullptr, nullptr);
         }, 117620, 5965},
        {"create", [](VQSObject e, VQSObject d, TBFormGlobals *g) {
             return FormModel_HandleSingleCompute(e, 2, d, g, nullptr, nullptr);
         }, 117611, 5965},
        {"inserted", &FormModel_HandleNewNodeForComputes, 117623, 4177},
        {"removed", &FormModel_HandleRemovedNodeForComputes, 117623, 4178},
        {"remove computes", &FormModel_RemoveComputes, 756, 3437},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_errors();
        EXPECT_EQ(c.call(v1, document, &globals), -1);
        // Held in a variable because the pointers that find_error returns are still read after the
        // call.
        auto records = thread_errors();
        // Two records are expected for one failure: 107 where the compute system was found to be
        // null, and 118 where the calling function passes the failure on.
        const ErrorRec *first = find_error(records, 107, c.methodLocation);
        ASSERT_NE(first, nullptr);
        const ErrorRec *own = find_error(records, 118, c.ownLocation);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->kind, 32);
    }
    EXPECT_TRUE(g_log.empty());
}

TEST_F(Computes, TheFirstFailureStopsTheWalkAndIsPassedOn) {
    ASSERT_NO_FATAL_FAILURE(use_compute_system(TB_COMPUTE_STARTING));
    g_systemStatus = 5; // every method of the compute system fails
    EXPECT_NE(FormModel_HandleComputes(root, 2, document, &globals), 0);
    // The add is logged although it fails. What matters is that item4 and four do not follow it.
    EXPECT_EQ(g_log, (Log{"add one@F1.value flags 1"}));
    auto records = thread_errors();
    // The failure is recorded on its way out, by the handling of the single element at 5965 and by
    // the walk at 3267.
    EXPECT_NE(find_error(records, 118, 5965), nullptr);
    EXPECT_NE(find_error(records, 118, 3267), nullptr);

    clear_errors();
    g_log.clear();
    Ref v1(value_of(u"F1"));
    EXPECT_EQ(FormModel_HandleSingleCompute(v1, 3, document, &globals, nullptr, nullptr), -1);
    records = thread_errors();
    const ErrorRec *method = find_error(records, 118, 117620);
    ASSERT_NE(method, nullptr);
    // The caller sees only -1. The compute system's own status, 5, survives as the cause of the
    // record.
    EXPECT_EQ(method->cause, 5);
}

// The compute system's methods are checked as their C functions check them: a missing
// object, a table older than the interface or an empty slot, and a failing method.
TEST(ComputeSystemCalls, AreCheckedAsTheirCFunctionsCheckThem) {
    namespace cs = tb::formmodel::compute_system;
    ASSERT_NO_FATAL_FAILURE(register_compute_classes());
    // Registered classes outlive the test, so a repeated run in the same process must not register
    // them again.
    static bool registered = false;
    if (!registered) {
        // All ten slots are filled, so a refusal of this class can come only from its table
        // version. The class registered next is the reverse: its slots are null.
        std::vector<VQSProc> slots(10, reinterpret_cast<VQSProc>(&system_event));
        ASSERT_EQ(register_test_class(u"test.compute.OldSystem", slots, 0x01000200u), 0);
        ASSERT_EQ(register_test_class(u"test.compute.EmptySystem", std::vector<VQSProc>(10, nullptr)), 0);
        registered = true;
    }
    Ref recording(VQSObject_AllocateObjectW(u"test.compute.RecordingSystem", kV, 0, 0));
    Ref old(VQSObject_AllocateObjectW(u"test.compute.OldSystem", kV, 0, 0));
    Ref empty(VQSObject_AllocateObjectW(u"test.compute.EmptySystem", kV, 0, 0));
    ASSERT_TRUE(recording.o && old.o && empty.o);
    struct Case {
        const char *what;
        VQSObject system;
        int32_t status;      // what the method answers
        int32_t result, message, location, kind, cause;
    };
    // An old table and an empty slot give the same message, 749, while a missing object gives 107.
    // A method that fails with 9 gives 118 with cause 9, and the result is still -1.
    const Case cases[] = {
        {"none", nullptr, 0, -1, 107, cs::kLocEvent, 8, 0},
        {"old table", old, 0, -1, 749, cs::kLocEvent, 8, 0},
        {"empty slot", empty, 0, -1, 749, cs::kLocEvent, 8, 0},
        {"failing method", recording, 9, -1, 118, cs::kLocEvent, 32, 9},
        {"working method", recording, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_errors();
        g_systemStatus = c.status;
        EXPECT_EQ(cs::event(c.system, cs::kEventValueChanged, nullptr), c.result);
        auto records = thread_errors();
        if (c.message == 0) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].message, c.message);
        EXPECT_EQ(records[0].location, c.location);
        EXPECT_EQ(records[0].kind, c.kind);
        EXPECT_EQ(records[0].cause, c.cause);
    }
    // The status is global and the last part needs a compute system that answers 0.
    g_systemStatus = 0;
    g_log.clear();
    // The node is required: a node of a parsed form is given.
    NEED_DOM();
    Ref builder(new_builder());
    Result parsed;
    ASSERT_NO_FATAL_FAILURE(parse_with(builder, kForm, parsed));
    ASSERT_EQ(parsed.status, 0);
    Ref root;
    ASSERT_EQ(Document_GetDocumentElement(parsed.document, root.out()), 0);
    // The key is passed through unchanged: 4 goes in and "key 4" is logged.
    EXPECT_EQ(cs::remove_all_computes(recording, root, 4), 0);
    EXPECT_EQ(g_log, (Log{"removeAll " + label(root) + " key 4"}));
}

// Without an "XFDL" engine no compute can be made: a form with computes reads only
// without computes.
TEST(ComputesWithoutEngine, NewComputeFailsAndTheWalkStops) {
    NEED_DOM();
    ASSERT_NO_FATAL_FAILURE(register_compute_classes());
    // No "XFDL" engine is filed while this object lives.
    EngineAside none;
    Ref builder(new_builder());
    Result parsed;
    ASSERT_NO_FATAL_FAILURE(parse_with(builder, kForm, parsed));
    ASSERT_EQ(parsed.status, 0);
    Ref root;
    ASSERT_EQ(Document_GetDocumentElement(parsed.document, root.out()), 0);
    TBFormGlobals globals{};
    globals.computeState = TB_COMPUTE_RUNNING;
    globals.computeSystem = VQSObject_AllocateObjectW(u"test.compute.RecordingSystem", kV, 0, 0);
    ASSERT_NO_FATAL_FAILURE(attach_record(parsed.document, &globals));
    g_log.clear();
    clear_errors();
    EXPECT_NE(FormModel_HandleComputes(root, 2, parsed.document, &globals), 0);
    // The compute has to be made by the engine before it can be added, so the compute system hears
    // nothing.
    EXPECT_TRUE(g_log.empty());
    auto records = thread_errors();
    const ErrorRec *missing = find_error(records, 3289);
    ASSERT_NE(missing, nullptr);
    // The text of the record names the engine that was not found.
    EXPECT_EQ(a(missing->text.c_str()), "XFDL");
    EXPECT_NE(find_error(records, 118, 3267), nullptr);
    // With the compute system off the same form passes, and its transient values are kept.
    globals.computeState = TB_COMPUTE_OFF;
    // With the state off no compute is made, so the absent engine is not asked for.
    EXPECT_EQ(FormModel_HandleComputes(root, 2, parsed.document, &globals), 0);
    // Held in a plain struct and not in a Ref, so the reference from the allocation is given back
    // by hand.
    VQSObject_ReleaseRef(globals.computeSystem);
}

// Read through the object model manager: a form with computes reads only without
// computes (read flag 0x2) while no "XFDL" engine is filed; with one, its computes are
// made in document order while the form is set up.
TEST(ComputesOfAReadForm, NeedAnEngineUnlessTheFormIsReadWithoutComputes) {
    NEED_DOM();
    ASSERT_NO_FATAL_FAILURE(register_compute_classes());
    Ref manager;
    ASSERT_EQ(ObjectModelManager_GetSingleton(manager.out()), 0);
    ASSERT_NE(manager.o, nullptr);
    // Each read gets a new pool, closed before the lambda returns, and starts with no error
    // records, so those found afterwards belong to this read. The root goes out through the Ref.
    auto read = [&](uint32_t flags, Ref &root) {
        VQSObject pool = make_pool(kForm);
        clear_errors();
        int32_t st = ObjectModelManager_ReadDOMFormW(manager, pool, u"application/vnd.xfdl", flags, root.out());
        DPClose(&pool);
        return st;
    };
    {
        // The blocks bound the engine's absence or presence: each helper is destroyed before the
        // next block begins.
        EngineAside none;
        Ref root;
        EXPECT_NE(read(0, root), 0);
        // A failed read hands out no root, not even a partly set up form.
        EXPECT_EQ(root.o, nullptr);
        auto records = thread_errors();
        EXPECT_NE(find_error(records, 3289), nullptr);
    }
    {
        EngineAside none;
        Ref root;
        // The same form and the same missing engine as above: flag 0x2 alone makes the read
        // succeed.
        ASSERT_EQ(read(0x2, root), 0);
        ASSERT_NE(root.o, nullptr);
        // Transient values are kept all the same.
        Ref page, field, value, record;
        ASSERT_EQ(Element_GetElementBySIDW(root, u"P1", page.out()), 0);
        ASSERT_EQ(Element_GetElementBySIDW(page, u"F3", field.out()), 0);
        ASSERT_EQ(Element_GetSingleByReferenceW(field, u"xfdl", u"value", 0, field, value.out()), 0);
        ASSERT_EQ(Node_GetUserDataW(value, u"TransientValue", record.out()), 0);
        EXPECT_NE(record.o, nullptr);
    }
    {
        FiledEngine engine;
        g_parsed.clear();
        Ref root;
        ASSERT_EQ(read(0, root), 0);
        // F2's empty compute is not handed to the engine, so three entries come from four compute
        // attributes.
        EXPECT_EQ(g_parsed, (Log{"one@F1.value", "item4@F4", "four@F4.value"}));
    }
}

} // namespace
