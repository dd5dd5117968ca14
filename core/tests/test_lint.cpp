// The lint classes without forms: registration and the manager's publication on event
// 24003, errors, the default handler methods, sets and rules found or created by their
// keys, suggested sets, error lists, the rule cache's staleness, and two threads running
// one set while its cache is made stale again and again.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ZidadError.h"
#include "ZidadHandler.h"
#include "ZidadManager.h"
#include "ZidadRule.h"
#include "ZidadRunner.h"
#include "ZidadSet.h"
#include "ZidadTestHandler.h"
#include "lint/lint.h"
#include "media_fixture.h"
#include "modules/extension.h"
#include "objects/object_system.h"
#include "registry/registry.h"
#include "startup/startup.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

namespace {

using mediatest::g_records;
using mediatest::has_record;
namespace core = tb::core;

// These ids tell the SetObjectProcW calls which method to replace on a single object. The class
// and its other objects keep the default method.
constexpr int32_t kHandlerRunId = 106261;
constexpr int32_t kTestIfSuggestedId = 106361;

// An object released when the holder ends.
struct Obj {
    // The holder takes over a reference the caller already owns and adds none. Copying is
    // forbidden because two holders would release the same reference twice.
    VQSObject o = nullptr;
    Obj() = default;
    explicit Obj(VQSObject object) : o(object) {}
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    ~Obj() {
        if (o) VQSObject_ReleaseRef(o);
    }
    // Gives a getter the place to store its result. A reference already held is not released
    // first, so this is for empty holders only.
    VQSObject *out() { return &o; }
};

// The new object carries one reference that belongs to the caller, which is why the tests wrap the
// result in an Obj straight away.
VQSObject make(const char16_t *cls) { return core::VQSObject_AllocateObjectImpl(cls, core::kZidadVersion, 0, 0); }

std::u16string take(TBWChar *s) {
    std::u16string out = s ? s : u"<none>";
    cp_freeW(s);
    return out;
}

int32_t ref_count(VQSObject o) {
    // If the call fails, -1 remains, a value that no expected count equals.
    int32_t n = -1;
    core::VQS_VQSObject_GetRefCount(o, &n);
    return n;
}

// Handlers that count their calls and add one error naming the handler's tag.
std::atomic<int> g_runs{0};
int16_t counting_run(VQSObject, VQSObject, uint32_t, VQSObject, uint32_t, VQSObject **, int32_t *) {
    ++g_runs;
    return 0;
}
// The version it receives is stored as the severity of the error. A test can then read back from
// the error which version the rule handed to its handlers. The manager is fetched with a reference
// of its own, which the holder gives back on return.
int16_t reporting_run(VQSObject, VQSObject node, uint32_t, VQSObject, uint32_t version, VQSObject **errors,
                      int32_t *count) {
    Obj manager(core::zidad_manager());
    return ZidadManager_AddErrorToListW(manager.o, u"found", node, version, 1, 2, errors, count);
}
// The status is 7 rather than -1, so a test can tell a status passed on unchanged from a general
// failure.
int16_t failing_run(VQSObject, VQSObject, uint32_t, VQSObject, uint32_t, VQSObject **, int32_t *) { return 7; }

// Makes a handler whose Run method is the given function. The cast to VQSProc drops the signature,
// so the function must have exactly the parameters of Run, as the three above do. If the method
// can't be set, the object is released and null is returned, leaving nothing for the caller to
// free.
VQSObject handler(VQSProc run) {
    VQSObject h = make(core::kZidadHandlerClass);
    if (h && ZidadHandler_SetObjectProcW(h, run, kHandlerRunId) != 0) {
        VQSObject_ReleaseRef(h);
        return nullptr;
    }
    return h;
}

// The comma expression stores the answer and then returns 0. The status is success in both
// functions; the answer itself is 0 for yes and -1 for no.
int16_t suggest_yes(VQSObject, VQSObject, int32_t *s) { return *s = 0, 0; }
int16_t suggest_no(VQSObject, VQSObject, int32_t *s) { return *s = -1, 0; }

VQSObject test_handler(VQSProc test) {
    VQSObject h = make(core::kZidadTestHandlerClass);
    if (h && ZidadTestHandler_SetObjectProcW(h, test, kTestIfSuggestedId) != 0) {
        VQSObject_ReleaseRef(h);
        return nullptr;
    }
    return h;
}

class Lint : public mediatest::MediaTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MediaTest::SetUp());
        g_runs = 0;
        ASSERT_EQ(core::zidad_manager(), nullptr); // published only on event 24003
        // The event makes the manager appear, and the reference fetched next belongs to the
        // fixture. The records are cleared last, so a test sees only the errors of its own calls.
        ASSERT_EQ(core::registry_notify(core::VQXGetGlobalVQX(), core::kEventSystemInitialised, nullptr), 0);
        manager.o = core::zidad_manager();
        ASSERT_NE(manager.o, nullptr);
        g_records.clear();
    }
    void TearDown() override {
        // The reference is given back while the base fixture is still set up. Clearing the pointer
        // matters because the holder's destructor runs after TearDown and would otherwise release
        // the object again.
        if (manager.o) VQSObject_ReleaseRef(manager.o);
        manager.o = nullptr;
        MediaTest::TearDown();
    }
    Obj manager;
};

TEST_F(Lint, ClassesRegisterOnceAndTheManagerIsPublishedOnce) {
    for (const char16_t *cls : {core::kZidadErrorClass, core::kZidadHandlerClass, core::kZidadManagerClass,
                                core::kZidadRuleClass, core::kZidadRunnerClass, core::kZidadSetClass,
                                core::kZidadTestHandlerClass}) {
        // The answer starts at -1 so that the check needs a written 0, the value for a registered
        // class.
        int16_t answer = -1;
        EXPECT_EQ(core::VQSObject_IsClassRegistered(cls, core::kZidadVersion, &answer), 0);
        EXPECT_EQ(answer, 0);
    }
    EXPECT_EQ(core::VQS_ZidadSet_RegisterClass(), 0); // a later registration does nothing
    // The registry holds the manager's only reference besides ours.
    EXPECT_EQ(ref_count(manager.o), 2);
    // Other events leave it alone; the listener answers 0.
    EXPECT_EQ(core::registry_notify(core::VQXGetGlobalVQX(), core::kEventPhase1Complete, nullptr), 0);
    // Fetching the manager again yields the same object, so the extra event neither replaced nor
    // removed it. The empty record list also covers the repeated registration above, which must
    // not report an error.
    Obj again(core::zidad_manager());
    EXPECT_EQ(again.o, manager.o);
    EXPECT_TRUE(g_records.empty());
}

TEST_F(Lint, ErrorsStartUnsetAndKeepTheirNodeAlive) {
    Obj error(make(core::kZidadErrorClass));
    // The outputs start with values other than the expected ones, even invalid pointers, so a
    // getter that returned 0 without writing would be caught.
    uint32_t severity = 0;
    int32_t start = 0, end = 0;
    VQSObject node = reinterpret_cast<VQSObject>(1);
    TBWChar *text = reinterpret_cast<TBWChar *>(1);
    ASSERT_EQ(ZidadError_GetSeverity(error.o, &severity), 0);
    ASSERT_EQ(ZidadError_GetStartOffset(error.o, &start), 0);
    ASSERT_EQ(ZidadError_GetEndOffset(error.o, &end), 0);
    ASSERT_EQ(ZidadError_GetNode(error.o, &node), 0);
    ASSERT_EQ(ZidadError_GetDescriptionW(error.o, &text), 0);
    // An unset severity has all bits set, so it stays distinct from a severity of 0, which a
    // caller may really give.
    EXPECT_EQ(severity, 0xFFFFFFFFu);
    EXPECT_EQ(start, -1);
    EXPECT_EQ(end, -1);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(text, nullptr);

    // A counted node gets a reference from the error, given back when the error ends or
    // names another node; the getter adds none.
    Obj first(make(core::kZidadRuleClass)), second(make(core::kZidadRuleClass));
    // Creation gives each object one reference and the error adds a second, hence 2. Naming the
    // second object drops the first back to 1.
    ASSERT_EQ(ZidadError_SetNode(error.o, first.o), 0);
    EXPECT_EQ(ref_count(first.o), 2);
    ASSERT_EQ(ZidadError_GetNode(error.o, &node), 0);
    EXPECT_EQ(node, first.o);
    EXPECT_EQ(ref_count(first.o), 2);
    ASSERT_EQ(ZidadError_SetNode(error.o, second.o), 0);
    EXPECT_EQ(ref_count(first.o), 1);
    EXPECT_EQ(ref_count(second.o), 2);
    ASSERT_EQ(ZidadError_SetDescriptionW(error.o, u"caf\u00e9"), 0);
    ASSERT_EQ(ZidadError_GetDescriptionW(error.o, &text), 0);
    EXPECT_EQ(take(text), u"caf\u00e9");
    // The error is released by hand so that its end can be observed: the count of its node falls
    // from 2 to 1. The holder is emptied, since it would otherwise release the error once more.
    VQSObject_ReleaseRef(error.o);
    error.o = nullptr;
    EXPECT_EQ(ref_count(second.o), 1);
}

// Missing required arguments: 107 at the method's own location, -1, outputs cleared.
TEST_F(Lint, RequiredArgumentsAreRefusedAtTheirLocations) {
    Obj error(make(core::kZidadErrorClass)), set(make(core::kZidadSetClass)), rule(make(core::kZidadRuleClass)),
        runner(make(core::kZidadRunnerClass));
    // Fetches a method straight from the object's table, where level 2 holds the methods of these
    // classes. This reaches the method itself instead of the C function in front of it. A slot
    // carries no type, so each cast below must match the method's real parameters exactly.
    auto slot = [](VQSObject o, int32_t slot) { return o->vepv->levels[2]->slots[slot]; };
    using Set1 = int16_t (*)(VQSObject, const void *);
    using Obj1 = int16_t (*)(VQSObject, VQSObject);
    VQSObject *list = nullptr;
    int32_t count = 0;
    struct Case {
        const char *name;
        int32_t location;
        std::function<int32_t()> call;
    } cases[] = {
        {"error description", 106410, [&] { return reinterpret_cast<Set1>(slot(error.o, 0))(error.o, nullptr); }},
        {"error node", 106416, [&] { return reinterpret_cast<Obj1>(slot(error.o, 2))(error.o, nullptr); }},
        {"set name", 106160, [&] { return reinterpret_cast<Set1>(slot(set.o, 0))(set.o, nullptr); }},
        {"set rule", 106166, [&] { return reinterpret_cast<Obj1>(slot(set.o, 2))(set.o, nullptr); }},
        {"set test handler", 106178, [&] { return reinterpret_cast<Obj1>(slot(set.o, 6))(set.o, nullptr); }},
        {"rule handler", 106228, [&] { return reinterpret_cast<Obj1>(slot(rule.o, 6))(rule.o, nullptr); }},
        {"manager set name", 106122,
         [&] {
             VQSObject s = nullptr;
             return reinterpret_cast<int16_t (*)(VQSObject, const TBWChar *, VQSObject *)>(slot(manager.o, 4))(
                 manager.o, nullptr, &s);
         }},
        {"manager handler", 106110,
         [&] {
             return reinterpret_cast<int16_t (*)(VQSObject, VQSObject, uint32_t, uint32_t, const TBWChar *,
                                                 const TBWChar *)>(slot(manager.o, 0))(manager.o, nullptr, 0, 2,
                                                                                       nullptr, u"S");
         }},
        {"error list without its array", 106128,
         [&] {
             // This case and the next leave out one half of the output pair each, so neither the
             // array nor the count can be missing on its own. Both refusals carry the same
             // location.
             return reinterpret_cast<int16_t (*)(VQSObject, const TBWChar *, VQSObject, uint32_t, int32_t, int32_t,
                                                 VQSObject **, int32_t *)>(slot(manager.o, 6))(
                 manager.o, u"d", nullptr, 0, 0, 0, nullptr, &count);
         }},
        {"error list without its count", 106128,
         [&] {
             return reinterpret_cast<int16_t (*)(VQSObject, const TBWChar *, VQSObject, uint32_t, int32_t, int32_t,
                                                 VQSObject **, int32_t *)>(slot(manager.o, 6))(
                 manager.o, u"d", nullptr, 0, 0, 0, &list, nullptr);
         }},
        {"runner set array with a count", 106310,
         [&] {
             // A null array is refused here because the count says 2; the same null with a count
             // of 0 is accepted in the next test.
             return reinterpret_cast<int16_t (*)(VQSObject, const VQSObject *, int32_t)>(slot(runner.o, 0))(
                 runner.o, nullptr, 2);
         }},
        {"runner negative count", 106310,
         [&] {
             // Here the array is real and only the count is wrong, so the refusal must come from
             // the check for a negative count.
             VQSObject one = set.o;
             return reinterpret_cast<int16_t (*)(VQSObject, const VQSObject *, int32_t)>(slot(runner.o, 0))(
                 runner.o, &one, -1);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing per case ties each record to the call just made; a record left by an earlier
        // case with the same location would otherwise pass.
        g_records.clear();
        EXPECT_EQ(c.call(), -1);
        EXPECT_TRUE(has_record(c.location, 107));
    }
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
}

// A null list of no sets is an empty one: the runner takes it and adds nothing.
TEST_F(Lint, ARunnerGivenANullListOfNoSetsAddsNone) {
    Obj runner(make(core::kZidadRunnerClass));
    g_records.clear();
    ASSERT_EQ(ZidadRunner_AddSetList(runner.o, nullptr, 0), 0);
    EXPECT_TRUE(g_records.empty());
    // Both outputs start with wrong values, so the null and the 0 must have been written by the
    // getter.
    VQSObject *list = reinterpret_cast<VQSObject *>(1);
    int32_t count = -1;
    ASSERT_EQ(ZidadRunner_GetSetList(runner.o, &list, &count), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(Lint, TheClassesOwnHandlerMethodsAreNotImplemented) {
    Obj h(make(core::kZidadHandlerClass)), t(make(core::kZidadTestHandlerClass)), node(make(core::kZidadRuleClass));
    VQSObject *list = nullptr;
    int32_t count = 0, suggested = 0;
    // Run gets a node and both outputs, so the recorded reason is 144 and not the 107 of a missing
    // argument.
    EXPECT_EQ(ZidadHandler_Run(h.o, node.o, 0, nullptr, 0, &list, &count), -1);
    EXPECT_TRUE(has_record(106260, 144));
    EXPECT_EQ(ZidadTestHandler_TestIfSuggested(t.o, nullptr, &suggested), -1);
    // The answer started at 0, which would mean yes. A method that fails must still turn it into
    // no.
    EXPECT_EQ(suggested, -1);
    EXPECT_TRUE(has_record(106360, 144));
}

TEST_F(Lint, SetsAndRulesAreFoundOrCreatedByTheirKeys) {
    Obj a, again, other;
    ASSERT_EQ(ZidadManager_GetSetW(manager.o, u"Checks", a.out()), 0);
    ASSERT_EQ(ZidadManager_GetSetW(manager.o, u"Checks", again.out()), 0);
    // Names are compared with case: "checks" is a second set beside "Checks", while the same
    // spelling gives back the same object.
    ASSERT_EQ(ZidadManager_GetSetW(manager.o, u"checks", other.out()), 0);
    EXPECT_EQ(a.o, again.o);
    EXPECT_NE(a.o, other.o);
    EXPECT_EQ(take([&] {
                  TBWChar *n = nullptr;
                  ZidadSet_GetNameW(other.o, &n);
                  return n;
              }()),
              u"checks");
    // A set never named answers no name, successfully.
    Obj unnamed(make(core::kZidadSetClass));
    TBWChar *name = reinterpret_cast<TBWChar *>(1);
    EXPECT_EQ(ZidadSet_GetNameW(unnamed.o, &name), 0);
    EXPECT_EQ(name, nullptr);

    // Rules: a missing constraint finds a rule whose constraint is empty, and the other way.
    struct Case {
        // The key is run type, constraint type and constraint together, and a change in any one of
        // them gives a new rule. Case 6 asks with null and finds the rule made with an empty
        // constraint in case 5; case 8 does the reverse with case 7.
        uint32_t runType, constraintType;
        const char16_t *constraint;
        int sameAs; // index of an earlier case whose rule it finds, -1 for a new rule
    } cases[] = {
        {0, 0, u"field", -1}, {0, 0, u"field", 0}, {0, 0, u"Field", -1}, {1, 0, u"field", -1},
        {0, 1, u"field", -1}, {2, 2, u"", -1},     {2, 2, nullptr, 5},   {0, 2, nullptr, -1},
        {0, 2, u"", 7},
    };
    // The holders are built in place at their final number, because Obj can't be copied or moved
    // and the vector therefore can't grow.
    std::vector<Obj> rules(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case &c = cases[i];
        ASSERT_EQ(ZidadSet_GetRuleW(a.o, c.runType, c.constraintType, c.constraint, rules[i].out()), 0);
        if (c.sameAs >= 0) {
            EXPECT_EQ(rules[i].o, rules[static_cast<size_t>(c.sameAs)].o);
            continue;
        }
        for (size_t j = 0; j < i; ++j) EXPECT_NE(rules[i].o, rules[j].o);
        // No case uses 9, so a getter that left its output alone would be noticed.
        uint32_t runType = 9, constraintType = 9;
        ASSERT_EQ(ZidadRule_GetRunType(rules[i].o, &runType), 0);
        ASSERT_EQ(ZidadRule_GetConstraintType(rules[i].o, &constraintType), 0);
        EXPECT_EQ(runType, c.runType);
        EXPECT_EQ(constraintType, c.constraintType);
    }
    VQSObject *list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(ZidadSet_GetRuleList(a.o, &list, &count), 0);
    // Nine requests made six rules: cases 0, 2, 3, 4, 5 and 7. Cases 1, 6 and 8 found existing
    // ones and added nothing to the list.
    EXPECT_EQ(count, 6);
    VQSObject_ReleaseRefList(list, count);

    // AddHandler finds the set and rule and appends: the same handler twice stays twice.
    Obj h(handler(reinterpret_cast<VQSProc>(&counting_run)));
    // These keys are those of case 0, so the handler lands in rules[0] of the set already held in
    // a, and no further set or rule is created.
    ASSERT_EQ(ZidadManager_AddHandlerW(manager.o, h.o, 0, 0, u"field", u"Checks"), 0);
    ASSERT_EQ(ZidadManager_AddHandlerW(manager.o, h.o, 0, 0, u"field", u"Checks"), 0);
    ASSERT_EQ(ZidadRule_GetHandlerList(rules[0].o, &list, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0], h.o);
    EXPECT_EQ(list[1], h.o);
    VQSObject_ReleaseRefList(list, count);
    // Removing takes one entry; removing an object that is not there changes nothing.
    Obj stranger(handler(reinterpret_cast<VQSProc>(&counting_run)));
    // The list goes from two entries to one with the first removal and stays there with the
    // second. Both calls answer 0, so removing an absent handler is not an error.
    for (VQSObject gone : {h.o, stranger.o}) ASSERT_EQ(ZidadRule_RemoveHandler(rules[0].o, gone), 0);
    ASSERT_EQ(ZidadRule_GetHandlerList(rules[0].o, &list, &count), 0);
    EXPECT_EQ(count, 1);
    VQSObject_ReleaseRefList(list, count);
}

TEST_F(Lint, SuggestedSetsKeepTheManagersOrder) {
    Obj yes(test_handler(reinterpret_cast<VQSProc>(&suggest_yes))),
        no(test_handler(reinterpret_cast<VQSProc>(&suggest_no)));
    VQSObject *list = reinterpret_cast<VQSObject *>(1);
    int32_t count = -1;
    // No sets at all: no array.
    ASSERT_EQ(ZidadManager_GetSuggestedSetList(manager.o, nullptr, &list, &count), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
    // A set without a test handler counts as suggested, and one with a handler follows its answer.
    // Of A, B, C and D this leaves B and C, in the order of their creation.
    struct Case {
        const char16_t *name;
        VQSObject tester;
        bool suggested;
    } cases[] = {{u"A", no.o, false}, {u"B", nullptr, true}, {u"C", yes.o, true}, {u"D", no.o, false}};
    std::vector<VQSObject> expected;
    for (const Case &c : cases) {
        Obj set;
        ASSERT_EQ(ZidadManager_GetSetW(manager.o, c.name, set.out()), 0);
        if (c.tester) {
            ASSERT_EQ(ZidadSet_SetTestHandler(set.o, c.tester), 0);
        }
        // Only the bare pointer is stored. The holder releases its reference at the end of each
        // round, but the manager keeps the set alive, so the pointer is still good for the
        // comparison.
        if (c.suggested) expected.push_back(set.o);
    }
    ASSERT_EQ(ZidadManager_GetSuggestedSetList(manager.o, nullptr, &list, &count), 0);
    EXPECT_EQ(std::vector<VQSObject>(list, list + count), expected);
    VQSObject_ReleaseRefList(list, count);
}

TEST_F(Lint, ErrorListsGrowByOneAndStayTheCallersOnFailure) {
    VQSObject *list = nullptr;
    int32_t count = 0;
    Obj node(make(core::kZidadRuleClass));
    struct Case {
        const char16_t *description;
        VQSObject node;
        uint32_t severity;
        int32_t start, end;
    } cases[] = {{u"first", node.o, 3, 4, 5}, {nullptr, nullptr, 0, -7, 9}};
    // The same list and count go into both calls, starting from null and 0, and each call adds one
    // entry at the end. The second case shows that a missing description, a missing node and a
    // negative offset are all accepted.
    for (const Case &c : cases)
        ASSERT_EQ(ZidadManager_AddErrorToListW(manager.o, c.description, c.node, c.severity, c.start, c.end, &list,
                                               &count),
                  0);
    ASSERT_EQ(count, 2);
    for (int32_t i = 0; i < count; ++i) {
        const Case &c = cases[i];
        TBWChar *d = nullptr;
        VQSObject n = nullptr;
        uint32_t severity = 0;
        int32_t start = 0, end = 0;
        ASSERT_EQ(ZidadError_GetDescriptionW(list[i], &d), 0);
        EXPECT_EQ(take(d), c.description ? c.description : u"<none>");
        // The getter adds no reference, so n must not be released here.
        ASSERT_EQ(ZidadError_GetNode(list[i], &n), 0);
        EXPECT_EQ(n, c.node);
        ASSERT_EQ(ZidadError_GetSeverity(list[i], &severity), 0);
        ASSERT_EQ(ZidadError_GetStartOffset(list[i], &start), 0);
        ASSERT_EQ(ZidadError_GetEndOffset(list[i], &end), 0);
        EXPECT_EQ(severity, c.severity);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }
    // A list whose array is missing while its count says otherwise is refused, untouched.
    VQSObject *none = nullptr;
    int32_t three = 3;
    EXPECT_EQ(ZidadManager_AddErrorToListW(manager.o, u"x", nullptr, 0, 0, 0, &none, &three), -1);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(three, 3);
    VQSObject_ReleaseRefList(list, count);
}

// Which rules run in which phase, and a cache that keeps a rule's old keys until the
// set's list or name changes.
TEST_F(Lint, RulesRunByPhaseAndTheCacheKeepsOldKeysUntilStale) {
    Obj set(make(core::kZidadSetClass)), h(handler(reinterpret_cast<VQSProc>(&counting_run)));
    Obj dict(core::VQSObject_AllocateObjectImpl(u"com.vexo.ObjectDictionary", 0x01010300u, 0, 0));
    ASSERT_NE(dict.o, nullptr);
    VQSObject node = set.o; // rules of constraint type 2 never ask the node
    // Runs the set for one phase and returns how many handler calls that made. The counter is
    // reset first, so runs do not add up. Separately, ran receives the set's own answer: 0 if a
    // rule ran and -1 if none did.
    auto runs = [&](uint32_t phase, int32_t *ran) {
        VQSObject *list = nullptr;
        int32_t count = 0;
        g_runs = 0;
        EXPECT_EQ(ZidadSet_RunRules(set.o, node, 0, dict.o, phase, 0x06050300u, &list, &count, ran), 0);
        VQSObject_ReleaseRefList(list, count);
        return g_runs.load();
    };
    struct Case {
        uint32_t runType, constraintType;
        // With constraint type 2, run type 0 runs in phase 0 only, and run types 1 and 3 run in
        // none of the phases tried. Run type 2 runs in phase 2 even with constraint types 0 and 7,
        // so the constraint does not hold it back there.
        int phase0, phase1, phase2;
    } cases[] = {{0, 2, 1, 0, 0}, {1, 2, 0, 0, 0}, {2, 0, 0, 0, 1}, {2, 7, 0, 0, 1}, {3, 2, 0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.runType << "/" << c.constraintType);
        Obj rule;
        ASSERT_EQ(ZidadSet_GetRuleW(set.o, c.runType, c.constraintType, u"x", rule.out()), 0);
        ASSERT_EQ(ZidadRule_AddHandler(rule.o, h.o), 0);
        int32_t ran = 5;
        EXPECT_EQ(runs(0, &ran), c.phase0);
        EXPECT_EQ(ran, c.phase0 ? 0 : -1);
        EXPECT_EQ(runs(1, &ran), c.phase1);
        EXPECT_EQ(runs(2, &ran), c.phase2);
        EXPECT_EQ(runs(4, &ran), 0);
        // Taking the rule out leaves the set empty for the next case; otherwise the handler calls
        // of earlier rules would be counted too.
        ASSERT_EQ(ZidadSet_RemoveRule(set.o, rule.o), 0);
    }
    Obj rule;
    ASSERT_EQ(ZidadSet_GetRuleW(set.o, 0, 2, nullptr, rule.out()), 0);
    ASSERT_EQ(ZidadRule_AddHandler(rule.o, h.o), 0);
    int32_t ran = 0;
    EXPECT_EQ(runs(0, &ran), 1);
    // The run type is changed on the rule directly, which does not make the set's cache stale. The
    // next two runs therefore still treat it as a phase 0 rule.
    ASSERT_EQ(ZidadRule_SetRunType(rule.o, 2), 0);
    EXPECT_EQ(runs(0, &ran), 1); // the cache still has run type 0
    EXPECT_EQ(runs(2, &ran), 0);
    // The new name makes the cache stale, so the next run reads the rule's keys afresh. The counts
    // change from 1 and 0 to 0 and 1 for phases 0 and 2.
    ASSERT_EQ(ZidadSet_SetNameW(set.o, u"renamed"), 0);
    EXPECT_EQ(runs(0, &ran), 0);
    EXPECT_EQ(runs(2, &ran), 1);
}

// A failing handler ends RunHandlers at once; the errors already added stay in the list.
TEST_F(Lint, AFailingHandlerStopsItsRule) {
    Obj rule(make(core::kZidadRuleClass)), report(handler(reinterpret_cast<VQSProc>(&reporting_run))),
        fail(handler(reinterpret_cast<VQSProc>(&failing_run))),
        count_(handler(reinterpret_cast<VQSProc>(&counting_run)));
    // The order matters: the first handler leaves an error in the list, the second fails, and the
    // third would raise g_runs if the rule went on after the failure.
    for (VQSObject h : {report.o, fail.o, count_.o}) ASSERT_EQ(ZidadRule_AddHandler(rule.o, h), 0);
    VQSObject *list = nullptr;
    int32_t count = 0;
    // The rule's own method gives the handler's status (the C function answers -1).
    auto runHandlers = reinterpret_cast<int16_t (*)(VQSObject, VQSObject, uint32_t, VQSObject, uint32_t, VQSObject **,
                                                    int32_t *)>(rule.o->vepv->levels[2]->slots[9]);
    EXPECT_EQ(runHandlers(rule.o, nullptr, 0, nullptr, 0x06050300u, &list, &count), 7);
    EXPECT_EQ(g_runs, 0);
    // One error is left, the one added before the failure. The list belongs to the caller even
    // though the call failed, so it has to be released here.
    ASSERT_EQ(count, 1);
    uint32_t severity = 0;
    ASSERT_EQ(ZidadError_GetSeverity(list[0], &severity), 0);
    EXPECT_EQ(severity, 0x06050300u); // the version the rule was given
    VQSObject_ReleaseRefList(list, count);
}

// Two threads run one set while a third keeps making its cache stale: every run offers
// the node to every rule exactly once.
TEST_F(Lint, TwoThreadsRunAStaleSet) {
    constexpr int kRules = 8, kRounds = 200;
    Obj set(make(core::kZidadSetClass)), h(handler(reinterpret_cast<VQSProc>(&counting_run)));
    Obj dict(core::VQSObject_AllocateObjectImpl(u"com.vexo.ObjectDictionary", 0x01010300u, 0, 0));
    for (int i = 0; i < kRules; ++i) {
        Obj rule;
        // The constraints run from "a" to "h" because a repeated key would find an existing rule,
        // and the set would then hold fewer than eight.
        ASSERT_EQ(ZidadSet_GetRuleW(set.o, 0, 2, std::u16string(1, char16_t(u'a' + i)).c_str(), rule.out()), 0);
        ASSERT_EQ(ZidadRule_AddHandler(rule.o, h.o), 0);
    }
    // The threads count failures here instead of using expectations themselves, and the total is
    // checked once all of them have ended.
    std::atomic<int> failures{0};
    auto runner = [&] {
        for (int i = 0; i < kRounds; ++i) {
            VQSObject *list = nullptr;
            int32_t count = 0, ran = -1;
            // A status of 0 is not enough: ran must be 0 too, since a run that met an empty cache
            // would succeed without offering the node to a single rule.
            if (ZidadSet_RunRules(set.o, set.o, 0, dict.o, 0, 0x06050300u, &list, &count, &ran) != 0 || ran != 0)
                ++failures;
            VQSObject_ReleaseRefList(list, count);
        }
    };
    // The name alternates between "even" and "odd", so each call really changes it and makes the
    // cache stale while the two runners may be reading it.
    std::thread renamer([&] {
        for (int i = 0; i < kRounds; ++i)
            if (ZidadSet_SetNameW(set.o, i % 2 ? u"odd" : u"even") != 0) ++failures;
    });
    std::thread first(runner), second(runner);
    // All three threads use local variables by reference, so they must end before this function
    // does. Joining them also makes both counters final before they are read.
    first.join();
    second.join();
    renamer.join();
    EXPECT_EQ(failures, 0);
    // The expected number is 2 threads times 200 rounds times 8 rules, 3200 calls. A smaller
    // number would mean that a run skipped a rule, a larger one that a rule ran twice in the same
    // run.
    EXPECT_EQ(g_runs, 2 * kRounds * kRules);
}

} // namespace
