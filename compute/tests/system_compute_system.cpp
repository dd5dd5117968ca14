// The compute system with stand-in computes: the order of runs over chains, diamonds and
// cycles, start-up, the options, removal by deletion, computes waiting for a node to be
// created, the failures, the object lock's re-entry that nested events rely on, and two
// documents' systems busy on two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "Node_impl.h"
#include "compute_system_fixture.h"

using namespace cstest;

namespace {

[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new StartedSystem);

using Log = std::vector<std::string>;

// Elements A to H below the root, and a subtree S holding S1 and S2.
const char *kDoc = "<r><A/><B/><C/><D/><E/><F/><G/><H/><S><S1/><S2/></S></r>";

class ComputeSystemTest : public ParsedFormTest {
  protected:
    ComputeSystemTest() : ParsedFormTest(kDoc) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ParsedFormTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(register_fake_class());
        system.o = new_compute_system();
        ASSERT_NE(system.o, nullptr);
        for (int i = 0; i < 9; ++i) nodes[i].o = at({i});
        s1.o = at({8, 0});
        s2.o = at({8, 1});
        t_log.clear();
        clear_errors();
    }
    // A new, empty compute system in place of the test's one.
    void fresh_system() {
        if (system.o) VQSObject_ReleaseRef(system.o);
        objects.clear();
        t_log.clear();
        system.o = new_compute_system();
        ASSERT_NE(system.o, nullptr);
    }
    // The element of a letter.
    VQSObject n(char letter) { return letter == 'S' ? nodes[8].o : nodes[letter - 'A'].o; }
    // Adds a stand-in writing `result` and reading `targets`; the system keeps it.
    std::shared_ptr<Fake> add(const std::string &name, VQSObject result, std::vector<VQSObject> targets,
                              int32_t key = 1) {
        std::shared_ptr<Fake> f;
        Ref c(new_fake(name, result, std::move(targets), &f));
        EXPECT_EQ(ComputeSystem_AddCompute(system, c, key), 0);
        objects[name] = c.o;
        return f;
    }
    void running() { ASSERT_EQ(ComputeSystem_SetOptionW(system, u"in_startup", u"off"), 0); }

    Ref system, nodes[9], s1, s2;
    std::map<std::string, VQSObject> objects; // not counted: the system holds them
};

// ---- order of runs ----

TEST_F(ComputeSystemTest, ChangesRunEachDependentOnceAfterWhatItReads) {
    struct Case {
        const char *what;
        // name, result, what it reads
        std::vector<std::tuple<std::string, char, std::string>> computes;
        char changed;
        Log expected;
    };
    const Case cases[] = {
        {"chain", {{"b", 'B', "A"}, {"c", 'C', "B"}}, 'A', {"b", "c"}},
        {"chain added backwards", {{"c", 'C', "B"}, {"b", 'B', "A"}}, 'A', {"b", "c"}},
        // d reads both: it runs once, after both.
        {"diamond", {{"b", 'B', "A"}, {"c", 'C', "A"}, {"d", 'D', "BC"}}, 'A', {"c", "b", "d"}},
        // x reads y's result, y reads x's and E: y, x, y once more, and the run ends.
        {"cycle", {{"x", 'F', "G"}, {"y", 'G', "FE"}}, 'E', {"y", "x", "y"}},
        {"nothing reads it", {{"b", 'B', "A"}}, 'H', {}},
        {"a long chain", {{"b", 'B', "A"}, {"c", 'C', "B"}, {"d", 'D', "C"}, {"e", 'E', "D"}}, 'A',
         {"b", "c", "d", "e"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(fresh_system());
        for (auto &[name, result, reads] : c.computes) {
            std::vector<VQSObject> targets;
            for (char r : reads) targets.push_back(n(r));
            add(name, n(result), targets);
        }
        running();
        ASSERT_TRUE(t_log.empty());
        ASSERT_EQ(ComputeSystem_Event(system, 1, n(c.changed)), 0);
        EXPECT_EQ(t_log, c.expected);
    }
}

// A node's value dependents are scheduled before its path dependents, so the path
// dependents run first (the run stack runs from its top): when a changed node is told, and
// when a compute whose output both kinds read is scheduled.
TEST_F(ComputeSystemTest, ValueDependentsAreScheduledBeforePathDependents) {
    struct Case {
        const char *what;
        char changed;
        Log expected;
    } cases[] = {
        // v reads B, p's reference passes through B: told that B changed.
        {"a changed node", 'B', {"p", "v"}},
        // b writes B after reading A: scheduling b puts what reads B below it.
        {"the output of a scheduled compute", 'A', {"b", "p", "v"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(fresh_system());
        add("b", n('B'), {n('A')});
        add("v", n('C'), {n('B')});
        std::shared_ptr<Fake> p;
        Ref pc(new_fake("p", n('D'), {}, &p));
        p->paths = {n('B')};
        ASSERT_EQ(ComputeSystem_AddCompute(system, pc, 1), 0);
        objects["p"] = pc.o;
        running();
        ASSERT_EQ(ComputeSystem_Event(system, 1, n(c.changed)), 0);
        EXPECT_EQ(t_log, c.expected);
    }
}

// ---- the context's document, asked once per compute while the computes start ----

std::vector<int32_t> t_heard;
int16_t hearing_hook(VQSObject, int32_t methodId) {
    t_heard.push_back(methodId);
    return 0;
}
VQSProc t_ownerDocument = nullptr;
int32_t t_ownerAsked = 0;
int32_t counting_owner_document(VQSObject o, VQSObject *out) {
    ++t_ownerAsked;
    return reinterpret_cast<int32_t (*)(VQSObject, VQSObject *)>(t_ownerDocument)(o, out);
}
int32_t failing_owner_document(VQSObject, VQSObject *out) {
    ++t_ownerAsked;
    *out = nullptr;
    return 77;
}

// A compute added while the computes start has its context asked for its document: a
// method replaced on the context answers (a failure leaves no error behind and the compute
// is added), and a pre-function hook on the context hears the call, as through the C
// function.
TEST_F(ComputeSystemTest, TheContextsDocumentIsAskedThroughWhatTheContextHolds) {
    struct Case {
        const char *what;
        VQSProc replacement; // null: the module's own method with a hook on the context
        int32_t asked;
    };
    const Case cases[] = {
        {"a replaced method that answers", reinterpret_cast<VQSProc>(&counting_owner_document), 1},
        {"a replaced method that fails", reinterpret_cast<VQSProc>(&failing_owner_document), 1},
        {"a hook on the context", nullptr, 0},
    };
    char letter = 'A';
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(fresh_system());
        VQSObject context = n(letter++);
        VQSProc original = context->vepv->levels[Node_LEVEL]->slots[Node_Slot_GetOwnerDocument];
        t_ownerDocument = original;
        // The object gets tables of its own, so that the hook is heard on it alone.
        ASSERT_EQ(Node_SetObjectProcW(context, c.replacement ? c.replacement : original, Node_ID_GetOwnerDocument), 0);
        EPV *root = context->vepv->levels[0];
        ASSERT_GT(root->slotCount, VQS_ROOT_PRE_FUNCTION);
        if (!c.replacement) root->slots[VQS_ROOT_PRE_FUNCTION] = reinterpret_cast<VQSProc>(&hearing_hook);
        t_heard.clear();
        t_ownerAsked = 0;
        clear_errors();
        add("x", context, {n('H')});
        root->slots[VQS_ROOT_PRE_FUNCTION] = nullptr;
        EXPECT_NE(ZEIsError(), 0) << "an error was left behind";
        EXPECT_EQ(t_ownerAsked, c.asked);
        if (!c.replacement) { EXPECT_EQ(std::count(t_heard.begin(), t_heard.end(), Node_ID_GetOwnerDocument), 1); }
        ASSERT_EQ(Node_SetObjectProcW(context, original, Node_ID_GetOwnerDocument), 0);
        // The compute was added: it runs when what it reads changes.
        running();
        t_log.clear();
        ASSERT_EQ(ComputeSystem_Event(system, 1, n('H')), 0);
        EXPECT_EQ(t_log, (Log{"x"}));
    }
}

TEST_F(ComputeSystemTest, StartUpRunsNothingUntilAChangeWithoutNodeRunsEveryComputeOnce) {
    // Added against the order of their dependencies.
    add("d", n('D'), {n('C')});
    add("c", n('C'), {n('B')});
    add("b", n('B'), {n('A')});
    add("lone", n('H'), {});
    EXPECT_TRUE(t_log.empty());
    ASSERT_EQ(ComputeSystem_Event(system, 1, n('A')), 0); // still in start-up: scheduled computes run
    t_log.clear();
    running();
    ASSERT_EQ(ComputeSystem_Event(system, 1, nullptr), 0);
    EXPECT_EQ(t_log, (Log{"lone", "b", "c", "d"}));
    // Out of start-up a new compute is scheduled as it arrives and runs with the next run.
    t_log.clear();
    add("e", n('E'), {n('D')});
    EXPECT_TRUE(t_log.empty());
    ASSERT_EQ(ComputeSystem_Event(system, 1, n('H')), 0);
    EXPECT_EQ(t_log, (Log{"e"}));
}

TEST_F(ComputeSystemTest, AnInactiveSystemKeepsWhatIsScheduledUntilItIsActiveAgain) {
    add("b", n('B'), {n('A')});
    add("c", n('C'), {n('B')});
    running();
    // A null value is off, as any text but "on" and "true" is; the narrow form too.
    ASSERT_EQ(ComputeSystem_SetOptionW(system, u"active", nullptr), 0);
    EXPECT_EQ(option_of(system, u"active"), "off");
    ASSERT_EQ(ComputeSystem_SetOptionW(system, u"active", u"on"), 0);
    ASSERT_EQ(ComputeSystem_SetOption(system, "active", nullptr), 0);
    EXPECT_EQ(option_of(system, u"active"), "off");
    ASSERT_EQ(ComputeSystem_SetOptionW(system, u"active", u"off"), 0);
    EXPECT_EQ(option_of(system, u"active"), "off");
    ASSERT_EQ(ComputeSystem_Event(system, 1, n('A')), 0);
    ASSERT_EQ(ComputeSystem_Event(system, 1, n('A')), 0);
    EXPECT_TRUE(t_log.empty());
    // Only "on" and "true" are on.
    ASSERT_EQ(ComputeSystem_SetOptionW(system, u"active", u"yes"), 0);
    EXPECT_TRUE(t_log.empty());
    ASSERT_EQ(ComputeSystem_SetOptionW(system, u"active", u"true"), 0);
    EXPECT_EQ(t_log, (Log{"b", "c"}));
    EXPECT_EQ(option_of(system, u"active"), "on");
    // "on" again while on runs nothing.
    t_log.clear();
    ASSERT_EQ(ComputeSystem_SetOptionW(system, u"active", u"on"), 0);
    EXPECT_TRUE(t_log.empty());
}

TEST_F(ComputeSystemTest, OptionsAndMethodsThatAreRefused) {
    EXPECT_EQ(option_of(system, u"enabled"), "on");
    ASSERT_EQ(ComputeSystem_SetOptionW(system, u"enabled", u"off"), 0);
    EXPECT_EQ(option_of(system, u"enabled"), "off");
    struct Case {
        const char *what;
        int32_t (*call)(VQSObject);
        int32_t message, location;
    };
    const Case cases[] = {
        {"reading in_startup", [](VQSObject s) {
             TBWChar *v = nullptr;
             return ComputeSystem_GetOptionW(s, u"in_startup", &v);
         }, 118, 117637},
        {"setting threadsafe", [](VQSObject s) { return ComputeSystem_SetOptionW(s, u"threadsafe", u"on"); }, 118,
         117634},
        {"adding references", [](VQSObject s) { return ComputeSystem_AddReferences(s, nullptr, nullptr, 0); }, 144,
         117625},
        {"removing references", [](VQSObject s) { return ComputeSystem_RemoveReferences(s, nullptr, nullptr, 0); },
         144, 117628},
        {"event 4", [](VQSObject s) { return ComputeSystem_Event(s, 4, nullptr); }, 107, 117622},
        {"event 0", [](VQSObject s) { return ComputeSystem_Event(s, 0, nullptr); }, 107, 117622},
        {"no compute", [](VQSObject s) { return ComputeSystem_AddCompute(s, nullptr, 1); }, 107, 117610},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_errors();
        EXPECT_NE(c.call(system), 0);
        EXPECT_NE(find_error(thread_errors(), c.message, c.location), nullptr);
    }
}

TEST_F(ComputeSystemTest, AComputeIsAddedOnce) {
    std::shared_ptr<Fake> f;
    Ref c(new_fake("b", n('B'), {n('A')}, &f));
    ASSERT_EQ(ComputeSystem_AddCompute(system, c, 0), -1); // key 0 is no key
    ASSERT_EQ(ComputeSystem_AddCompute(system, c, 1), 0);
    EXPECT_EQ(f->system, system.o);
    clear_errors();
    // Its own system counts as another one.
    EXPECT_EQ(ComputeSystem_AddCompute(system, c, 1), -1);
    EXPECT_NE(find_error(thread_errors(), 3285, 117610), nullptr);
    // With its system cleared from outside, the system still holds its entry.
    f->system = nullptr;
    clear_errors();
    EXPECT_EQ(ComputeSystem_AddCompute(system, c, 1), -1);
    EXPECT_NE(find_error(thread_errors(), 3286, 117610), nullptr);
    // In another system it fails the same way while it belongs to this one.
    f->system = system.o;
    Ref other(new_compute_system());
    EXPECT_EQ(ComputeSystem_AddCompute(other, c, 1), -1);
}

TEST_F(ComputeSystemTest, ComputeListsAndRemovalByKey) {
    add("k1", n('B'), {n('A')}, 1);
    add("k2", n('B'), {n('A')}, 2);
    running();
    VQSObject *list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(ComputeSystem_GetComputeList(system, n('B'), 0, &list, &count), 0);
    EXPECT_EQ(count, 2);
    VQSObject_ReleaseRefList(list, count);
    ASSERT_EQ(ComputeSystem_GetComputeList(system, n('B'), 2, &list, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0], objects["k2"]);
    VQSObject_ReleaseRefList(list, count);
    ASSERT_EQ(ComputeSystem_GetComputeList(system, n('H'), 0, &list, &count), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);

    ASSERT_EQ(ComputeSystem_RemoveAllComputes(system, n('B'), 2), 0);
    t_log.clear();
    ASSERT_EQ(ComputeSystem_Event(system, 1, n('A')), 0);
    EXPECT_EQ(t_log, (Log{"k1"}));
    // The test's own reference keeps k1 alive past its removal, which gives back the system's.
    ASSERT_EQ(VQSObject_AddRef(objects["k1"]), 0);
    ASSERT_EQ(ComputeSystem_RemoveCompute(system, objects["k1"]), 0);
    ASSERT_EQ(ComputeSystem_RemoveCompute(system, objects["k1"]), 0); // not there: no error
    VQSObject_ReleaseRef(objects["k1"]);
    t_log.clear();
    ASSERT_EQ(ComputeSystem_Event(system, 1, n('A')), 0);
    EXPECT_TRUE(t_log.empty());
}

TEST_F(ComputeSystemTest, ADeletedSubtreeTakesItsComputesAndItsReadersRebuild) {
    auto inside = add("inside", s1, {n('A')});   // writes a node of the subtree
    auto reader = add("reader", n('C'), {s2});    // reads one
    auto other = add("other", n('D'), {n('A')});  // has nothing to do with it
    running();
    const int32_t readerBuilds = reader->builds;
    // The subtree is gone: the reader's reference finds nothing any more.
    reader->targets = {};
    ASSERT_EQ(ComputeSystem_Event(system, 3, n('S')), 0);
    EXPECT_EQ(inside->system, nullptr);
    EXPECT_EQ(reader->builds, readerBuilds + 1);
    EXPECT_EQ(t_log, (Log{"reader"})); // its references changed
    // Nothing depends on the deleted nodes any more; the computes left still run.
    t_log.clear();
    ASSERT_EQ(ComputeSystem_Event(system, 1, s2), 0);
    ASSERT_EQ(ComputeSystem_Event(system, 1, n('A')), 0);
    EXPECT_EQ(t_log, (Log{"other"}));
    (void)other;
}

TEST_F(ComputeSystemTest, AComputeWaitingForANodeRunsOnceTheNodeIsCreated) {
    // Added incomplete, it is rebuilt on every creation until it is complete.
    std::shared_ptr<Fake> f;
    Ref c(new_fake("late", n('C'), {}, &f));
    f->complete = 0;
    ASSERT_EQ(ComputeSystem_AddCompute(system, c, 1), 0);
    running();
    const int32_t builds = f->builds;
    ASSERT_EQ(ComputeSystem_Event(system, 2, nullptr), 0);
    EXPECT_EQ(f->builds, builds + 1);
    EXPECT_TRUE(t_log.empty()); // nothing changed: no run
    f->targets = {n('E')};
    f->complete = -1;
    ASSERT_EQ(ComputeSystem_Event(system, 2, nullptr), 0);
    EXPECT_EQ(t_log, (Log{"late"}));
    ASSERT_EQ(ComputeSystem_Event(system, 2, nullptr), 0);
    EXPECT_EQ(f->builds, builds + 2); // complete: no longer rebuilt
    // And it reads E now.
    t_log.clear();
    ASSERT_EQ(ComputeSystem_Event(system, 1, n('E')), 0);
    EXPECT_EQ(t_log, (Log{"late"}));
}

TEST_F(ComputeSystemTest, AFailingComputeStopsTheRunAndTheRestRunsNextTime) {
    auto b = add("b", n('B'), {n('A')});
    add("c", n('C'), {n('A')});
    running();
    b->failWith = 7;
    clear_errors();
    // c is scheduled on top of b and runs first; b fails.
    EXPECT_NE(ComputeSystem_Event(system, 1, n('A')), 0);
    EXPECT_EQ(t_log, (Log{"c", "b"}));
    EXPECT_NE(find_error(thread_errors(), 118, 117622), nullptr);
    b->failWith = 0;
    t_log.clear();
    ASSERT_EQ(ComputeSystem_Event(system, 1, n('A')), 0);
    EXPECT_EQ(t_log, (Log{"c", "b"}));
}

// A scheduled compute whose node is deleted does not run; it goes when it leaves the run
// stack, and the compute that read its node still runs.
TEST_F(ComputeSystemTest, AScheduledComputeThatIsRemovedDoesNotRun) {
    add("b", n('B'), {n('A')});
    add("c", n('C'), {n('B')});
    running();
    ASSERT_EQ(ComputeSystem_SetOptionW(system, u"active", u"off"), 0);
    ASSERT_EQ(ComputeSystem_Event(system, 1, n('A')), 0);
    ASSERT_EQ(ComputeSystem_Event(system, 3, n('B')), 0); // b goes: scheduled, so marked
    t_log.clear();
    ASSERT_EQ(ComputeSystem_SetOptionW(system, u"active", u"on"), 0);
    EXPECT_EQ(t_log, (Log{"c"}));
    VQSObject *list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(ComputeSystem_GetComputeList(system, n('B'), 0, &list, &count), 0);
    EXPECT_EQ(count, 0);
}

// Removing many computes that read one node costs each removal the same (a regression test
// for a quadratic removal: on the old code this takes minutes and ctest's time-out ends it).
TEST_F(ComputeSystemTest, RemovingManyComputesThatReadOneNodeIsLinear) {
    constexpr int kComputes = 40000;
    for (int i = 0; i < kComputes; ++i) {
        Ref c(new_fake("many", nullptr, {n('A')}));
        ASSERT_EQ(fake_set_context(c, n('B')), 0);
        ASSERT_EQ(ComputeSystem_AddCompute(system, c, 1), 0);
    }
    ASSERT_EQ(ComputeSystem_RemoveAllComputes(system, n('B'), 0), 0);
    VQSObject *list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(ComputeSystem_GetComputeList(system, n('B'), 0, &list, &count), 0);
    EXPECT_EQ(count, 0);
    running();
    t_log.clear();
    ASSERT_EQ(ComputeSystem_Event(system, 1, n('A')), 0);
    EXPECT_TRUE(t_log.empty());
}

// A long chain is scheduled without recursion on the thread's stack.
TEST_F(ComputeSystemTest, ALongChainRunsInOrder) {
    constexpr int kLength = 20000;
    Nodes chain(kLength + 1);
    for (int i = 0; i < kLength; ++i) add("c" + std::to_string(i), chain[i + 1], {chain[i]});
    running();
    t_log.clear();
    ASSERT_EQ(ComputeSystem_Event(system, 1, nullptr), 0);
    ASSERT_EQ(t_log.size(), static_cast<size_t>(kLength));
    for (int i = 0; i < kLength; i += 997) EXPECT_EQ(t_log[i], "c" + std::to_string(i));
}

// ---- the system's end ----

// What the computes' delete listeners saw while the system ended: each compute's name and
// whether it had been told it has no system; the listener of `t_callsBack` calls back into
// the ending system, adding `t_late` and removing `t_removed`, which must change nothing.
thread_local VQSObject t_endingSystem = nullptr;
thread_local VQSObject t_callsBack = nullptr;
thread_local VQSObject t_late = nullptr;
thread_local VQSObject t_removed = nullptr;
thread_local int32_t t_callbackResults[2] = {-9, -9};

int16_t compute_ended(VQSObject compute) {
    auto f = fake_of(compute);
    if (!f) return 0;
    t_log.push_back(f->name + (f->system ? "+system" : ""));
    if (compute == t_callsBack) {
        t_callbackResults[0] = ComputeSystem_AddCompute(t_endingSystem, t_late, 1);
        t_callbackResults[1] = ComputeSystem_RemoveCompute(t_endingSystem, t_removed);
    }
    return 0;
}

// The system's end tells each compute it has no system and lets it go, in the order of the
// system's entries (an entry freed by a removal is the next one taken), and a compute that
// calls back into the ending system from its end neither adds nor removes anything.
TEST_F(ComputeSystemTest, TheSystemsEndTellsAndReleasesItsComputesInItsEntriesOrder) {
    for (const char *name : {"a", "b", "c", "d", "e"}) add(name, n('B'), {n('A')});
    ASSERT_EQ(ComputeSystem_RemoveCompute(system, objects["c"]), 0);
    objects.erase("c");
    add("f", n('C'), {n('A')}); // takes the entry c left
    for (auto &[name, o] : objects) ASSERT_EQ(VQSObject_RegisterDeleteListenerW(o, &compute_ended, 0, 0), 0);
    std::shared_ptr<Fake> late;
    Ref lateCompute(new_fake("late", n('D'), {n('A')}, &late));
    t_endingSystem = system.o;
    t_callsBack = objects["b"];
    t_late = lateCompute.o;
    t_removed = objects["d"];
    t_log.clear();
    VQSObject ending = system.o;
    system.o = nullptr;
    ASSERT_EQ(VQSObject_ReleaseRef(ending), 0);
    t_endingSystem = t_callsBack = t_late = t_removed = nullptr;
    EXPECT_EQ(t_log, (Log{"a", "b", "f", "d", "e"}));
    EXPECT_EQ(t_callbackResults[0], 0);
    EXPECT_EQ(t_callbackResults[1], 0);
    EXPECT_EQ(late->system, nullptr); // never adopted by the ending system
    objects.clear();
}

// ---- locks ----

// The nested events of a running compute take the system's write lock again on the same
// thread; another thread waits for it.
TEST(ObjectLocks, AllowReentryByTheirHolderOnly) {
    Ref system(new_compute_system());
    ASSERT_NE(system.o, nullptr);
    ASSERT_EQ(VQSObject_LockForWrite(system, VQS_TIMEOUT_INFINITE), 0);
    ASSERT_EQ(VQSObject_LockForWrite(system, VQS_TIMEOUT_INFINITE), 0);
    ASSERT_EQ(VQSObject_LockForRead(system, VQS_TIMEOUT_INFINITE), 0);
    ASSERT_EQ(VQSObject_ReleaseReadLock(system), 0);
    int32_t other = -1;
    std::thread([&] { other = VQSObject_LockForWrite(system, 0); }).join();
    EXPECT_NE(other, 0);
    ASSERT_EQ(VQSObject_ReleaseWriteLock(system), 0);
    // Still held once.
    std::thread([&] { other = VQSObject_LockForRead(system, 0); }).join();
    EXPECT_NE(other, 0);
    ASSERT_EQ(VQSObject_ReleaseWriteLock(system), 0);
    std::thread([&] {
        other = VQSObject_LockForWrite(system, 0);
        if (other == 0) VQSObject_ReleaseWriteLock(system);
    }).join();
    EXPECT_EQ(other, 0);
}

// Two documents' compute systems, each driven on its own thread (run under
// ThreadSanitizer too).
TEST(ComputeSystems, OfTwoDocumentsRunOnTwoThreads) {
    NEED_DOM();
    ASSERT_NO_FATAL_FAILURE(register_fake_class());
    constexpr int kLength = 30, kRounds = 200;
    struct Document {
        Ref system;
        Nodes nodes{kLength + 1};
        std::vector<std::shared_ptr<Fake>> fakes;
    } docs[2];
    for (Document &d : docs) {
        d.system.o = new_compute_system();
        ASSERT_NE(d.system.o, nullptr);
        ASSERT_EQ(ComputeSystem_SetOptionW(d.system, u"in_startup", u"off"), 0);
        for (int i = 0; i < kLength; ++i) {
            std::shared_ptr<Fake> f;
            Ref c(new_fake("c", d.nodes[i + 1], {d.nodes[i]}, &f));
            ASSERT_EQ(ComputeSystem_AddCompute(d.system, c, 1), 0);
            d.fakes.push_back(f);
        }
        // What the additions scheduled runs once before the threads start.
        ASSERT_EQ(ComputeSystem_Event(d.system, 1, nullptr), 0);
        for (auto &f : d.fakes) f->runs = 0;
    }
    auto drive = [&](Document &d, int32_t *status) {
        for (int r = 0; r < kRounds && *status == 0; ++r) *status = ComputeSystem_Event(d.system, 1, d.nodes[0]);
        t_log.clear();
    };
    int32_t st[2] = {0, 0};
    std::thread one(drive, std::ref(docs[0]), &st[0]);
    std::thread two(drive, std::ref(docs[1]), &st[1]);
    one.join();
    two.join();
    EXPECT_EQ(st[0], 0);
    EXPECT_EQ(st[1], 0);
    for (Document &d : docs)
        for (auto &f : d.fakes) EXPECT_EQ(f->runs.load(), kRounds);
}

} // namespace
