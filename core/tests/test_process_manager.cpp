// The process manager: known threads (24115 on first use, 24116 at thread end),
// runnables on new threads, waits for several events, idle runnables, process objects
// and shutdown that stops runnables without killing any thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core_report.h"
#include "events/event.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"
#include "threads/process_manager.h"
#include "mutex/recursive_mutex.h"
#include "threads/threads.h"
#include "util/callbacks.h"

using namespace tb::core;
using Clock = std::chrono::steady_clock;

namespace {

std::mutex g_mutex; // guards the two logs below
std::vector<std::pair<int32_t, int32_t>> g_records; // (location, message)
// The log keeps a thread's id, not its object, and the address of the source after its reference
// was given back. So a test may compare source with an object it holds itself, but must not call
// anything through it.
struct Seen {
    int32_t type;
    VQSObject source;
    uint32_t threadId;
};
std::vector<Seen> g_events;

void sink(const ErrorRecordArgs &r) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_records.emplace_back(r.location, r.message);
}
// Searches all records since the log was last cleared, so a test that expects the same pair
// several times has to clear the log between its cases, or an earlier record would satisfy the
// later check.
bool has_record(int32_t location, int32_t message) {
    std::lock_guard<std::mutex> g(g_mutex);
    for (auto &r : g_records)
        if (r.first == location && r.second == message) return true;
    return false;
}
// Returns a copy, so that the caller can walk the result without the mutex while other threads
// still add events.
std::vector<Seen> events_of(int32_t type) {
    std::lock_guard<std::mutex> g(g_mutex);
    std::vector<Seen> out;
    for (auto &e : g_events)
        if (e.type == type) out.push_back(e);
    return out;
}

// A null thread gives id 0, so an event that carries no thread is logged with 0.
uint32_t id_of(VQSObject thread) {
    uint32_t id = 0;
    if (thread) VQS_VQSThread_GetThreadInfo(thread, &id);
    return id;
}
// Asks for the id without going through the process manager: SetUp calls this on the test's
// thread, and the first test still expects that thread to be unknown afterwards.
uint32_t own_id() {
    uint32_t id = 0;
    ZUGetCurrentThreadID(&id);
    return id;
}

// Blocks the announcement of every thread but the test's own while set.
std::atomic<bool> g_holdNewThreads{false};
// Set in SetUp before the recorder listens. The test's thread is the one that clears
// g_holdNewThreads, so holding its own announcement would block it for good.
uint32_t g_mainThread = 0;

// Logs every event it hears, with the thread the event carries.
TBStatus record_event(VQSObject, VQSObject event) {
    uint32_t type = 0;
    VQSObject data = nullptr, source = nullptr;
    EXPECT_EQ(thread_event_read(event, &type, &data), 0);
    VQXGetEventSource(event, &source);
    // The id is read here, while the reference on data is still held; both references are given
    // back below, before the thread may be held up.
    uint32_t id = id_of(data);
    {
        // The mutex is held for this block only. A thread stuck in the loop below must not keep
        // it: the unconfirmed-start test calls has_record before it clears g_holdNewThreads, and
        // would wait for that thread forever.
        std::lock_guard<std::mutex> g(g_mutex);
        g_events.push_back(Seen{static_cast<int32_t>(type), source, id});
    }
    if (data) VQSObject_ReleaseRef(data);
    if (source) VQSObject_ReleaseRef(source);
    if (type == kEventThreadKnown && id != g_mainThread)
        while (g_holdNewThreads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}
VQSObject g_recorder = nullptr; // a listener object running record_event

// Polls every millisecond. The condition is tested before the deadline, so it runs at least once,
// even with ms 0. It may run many times, so a condition that takes a reference must give it back
// on each call.
bool wait_until(const std::function<bool()> &done, int ms = 5000) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What the bodies below saw.
struct RunLog {
    // The body counts itself here. The other fields start at values the tests do not expect, for
    // example count at -1, so that a body that never ran is not taken for one that got 0 objects.
    std::atomic<int> calls{0};
    std::atomic<int32_t> count{-1};
    std::atomic<int32_t> running{99}, started{99};
    std::atomic<uint32_t> threadId{0};
    std::vector<VQSObject> objects; // written by the body before `calls` counts it
};
// The run bodies are plain functions and cannot capture the fixture, so they reach its log through
// this pointer. The log dies with the fixture, which is why TearDown waits for the threads to end.
RunLog *g_log = nullptr;
std::atomic<bool> g_letGo{false};

int32_t recording_run(VQSObject self, const VQSObject *objects, int32_t count) {
    // Copies the pointers without taking references; the test compares them while it still holds
    // the objects. With count 0 the range is empty and so is the copy.
    g_log->objects.assign(objects, objects + count);
    g_log->count = count;
    int32_t v = 99;
    VQS_VQSRunnable_IsRunning(self, &v);
    g_log->running = v;
    VQS_VQSRunnable_IsStarted(self, &v);
    g_log->started = v;
    g_log->threadId = own_id();
    // Comes last: the atomic increment publishes the plain vector filled above, so a thread that
    // reads calls as 1 also sees the complete list of objects.
    ++g_log->calls;
    return 0;
}

// Watches its terminate event and returns when it is signalled.
int32_t heeding_run(VQSObject self, const VQSObject *, int32_t) {
    // Counted on entry, so that the test can wait until the body is really running before it
    // raises the shutdown.
    ++g_log->calls;
    VQSObject stop = nullptr;
    VQS_VQSRunnable_GetTerminateEvent(self, &stop);
    int32_t got = kNo;
    // Waits without limit (-1) and leaves the event signalled (kNo), because the shutdown test
    // still reads it as signalled after the body has returned.
    VQS_VQSSignalEvent_WaitForSignal(stop, -1, kNo, &got);
    VQSObject_ReleaseRef(stop);
    return 0;
}

// Ignores the terminate event; runs until the test lets it go.
int32_t stubborn_run(VQSObject, const VQSObject *, int32_t) {
    ++g_log->calls;
    while (!g_letGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}


// Brings up the object system, the registry, the thread classes and the process manager for each
// test, with a recorder listening for threads that become known or end. TearDown takes them down
// in the opposite direction once the remaining threads are gone. The bodies, the sink and the
// recorder share file-level state, so SetUp resets it each time.
class ProcessManagerTest : public ::testing::Test {
  protected:
    VQSObject pm = nullptr;
    RunLog log;

    void SetUp() override {
        g_log = &log;
        g_letGo = false;
        g_holdNewThreads = false;
        g_mainThread = own_id();
        // Installed before the start-up calls, so that errors they register reach this log; the
        // log is emptied again at the end of SetUp.
        set_error_sink(&sink);
        ASSERT_EQ(VQSObject_Initialize(), 0);
        ASSERT_EQ(register_registry_classes(), 0);
        ASSERT_EQ(VQXInitialize(), 0);
        ASSERT_EQ(register_thread_classes(), 0);
        ASSERT_EQ(process_manager_start(), 0);
        ASSERT_EQ(process_manager_get(&pm), 0);
        g_recorder = thread_event_listener(&record_event, 0);
        ASSERT_NE(g_recorder, nullptr);
        // The recorder listens on the manager itself. Events of a runnable have the runnable as
        // their source, so a test that wants those registers the recorder there as well.
        for (int32_t type : {kEventThreadKnown, kEventThreadDetach})
            ASSERT_EQ(GIRegisterListener(pm, g_recorder, type, 0), 0);
        // Cleared last, so that the counts in a test start from zero whatever the start-up logged.
        std::lock_guard<std::mutex> g(g_mutex);
        g_records.clear();
        g_events.clear();
    }
    void TearDown() override {
        // Both flags are opened before anything is waited for: after a failed check a thread may
        // still sit in stubborn_run or in its announcement, and the wait for zero live threads
        // below would run into its limit.
        g_letGo = true;
        g_holdNewThreads = false;
        VQSObject_ReleaseRef(pm);
        VQSObject_ReleaseRef(g_recorder);
        g_recorder = nullptr;
        process_manager_stop();
        // Threads can outlive the manager's stop. They have to be gone before the thread classes
        // are shut down and before the fixture's log is destroyed, since they may still use both.
        EXPECT_TRUE(wait_until([] { return process_manager_live_threads() == 0; }));
        shutdown_thread_classes();
        // A test may have set short bounds; this puts both back to -1, so that the next test does
        // not start with them.
        process_manager_set_bounds(-1, -1);
        VQSObject_PurgeCache();
        VQXShutdown(); // also shuts the object system down
        set_error_sink(nullptr);
    }

    // A runnable whose Run is `body` (installed in the object's own table).
    VQSObject runnable(RunnableRunProc body) {
        VQSObject r = VQSObject_AllocateObjectImpl(kRunnableClass, kThreadClassVersion, -1, 0);
        EXPECT_NE(r, nullptr);
        // The slot holds an untyped procedure, so the compiler cannot check the later call: body
        // must have exactly the signature of RunnableRunProc, which the parameter type enforces
        // here. With a null body the slot keeps the class's own Run.
        if (r && body) r->vepv->levels[kRunnableLevel]->slots[kRunnableRun] = reinterpret_cast<VQSProc>(body);
        return r;
    }
    VQSObject event() { return VQSObject_AllocateObjectImpl(kSignalEventClass, kThreadClassVersion, 0, 0); }
    // The count as it stands, without a reference of its own: 1 means that the test's variable is
    // the only holder.
    int32_t ref_count(VQSObject o) {
        int32_t n = 0;
        VQS_VQSObject_GetRefCount(o, &n);
        return n;
    }
    // Null for an id the manager does not know. A thread that is found comes with a reference,
    // which the caller must release.
    VQSObject known(uint32_t id) {
        VQSObject t = nullptr;
        EXPECT_EQ(VQS_VQSProcessManager_IsKnownThreadByInfo(pm, id, &t), 0);
        return t;
    }
};

} // namespace

TEST_F(ProcessManagerTest, ThreadBecomesKnownOnFirstUseOnly) {
    ASSERT_EQ(known(own_id()), nullptr) << "asking does not make a thread known";
    VQSObject a = nullptr, b = nullptr;
    ASSERT_EQ(VQS_VQSProcessManager_GetCurrentThread(pm, &a), 0);
    ASSERT_EQ(VQS_VQSProcessManager_GetCurrentThread(pm, &b), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(id_of(a), own_id());
    // Two calls were made but one event is expected: the second call found the thread already
    // known.
    auto known_events = events_of(kEventThreadKnown);
    ASSERT_EQ(known_events.size(), 1u);
    EXPECT_EQ(known_events[0].source, pm);
    EXPECT_EQ(known_events[0].threadId, own_id());

    // Another id: made known (and announced) without touching the caller's own object.
    const uint32_t other = 0x7ffffff0u;
    VQSObject o = nullptr;
    ASSERT_EQ(VQS_VQSProcessManager_GetThreadByInfo(pm, other, &o), 0);
    EXPECT_EQ(id_of(o), other);
    // The log is not cleared in between, so 2 is the first thread's event plus the one for the
    // other id.
    EXPECT_EQ(events_of(kEventThreadKnown).size(), 2u);
    VQSObject c = nullptr;
    ASSERT_EQ(VQS_VQSProcessManager_GetCurrentThread(pm, &c), 0);
    EXPECT_EQ(c, a);
    VQSObject k = known(other);
    EXPECT_EQ(k, o);

    VQSObject *list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(VQS_VQSProcessManager_GetKnownThreadList(pm, &list, &count), 0);
    ASSERT_EQ(count, 2);
    // The order of the list is not fixed, so both orders pass.
    EXPECT_TRUE((list[0] == a && list[1] == o) || (list[0] == o && list[1] == a));
    // The list holds one reference on each object besides those in a, b and c, so releasing the
    // list must lower the count by exactly one.
    int32_t before = ref_count(a);
    ASSERT_EQ(VQSObject_ReleaseRefList(list, count), 0);
    EXPECT_EQ(ref_count(a), before - 1);
    // Each variable holds its own reference, although a, b and c are one object and o and k
    // another.
    for (VQSObject t : {a, b, c, o, k}) VQSObject_ReleaseRef(t);
}

TEST_F(ProcessManagerTest, KnownThreadEndRaisesDetachAndIsForgotten) {
    // Written by the thread and read after join, so it needs no lock. The join also puts the
    // thread's end, and with it the detach event, before the check.
    uint32_t tid = 0;
    std::thread([&] {
        VQSObject self = nullptr;
        ASSERT_EQ(process_manager_current_thread(&self), 0);
        tid = id_of(self);
        VQSObject_ReleaseRef(self);
    }).join();
    auto detach = events_of(kEventThreadDetach);
    ASSERT_EQ(detach.size(), 1u);
    EXPECT_EQ(detach[0].threadId, tid);
    EXPECT_EQ(detach[0].source, pm);
    EXPECT_EQ(known(tid), nullptr);

    // A thread the manager never saw ends without an event.
    std::thread([] {}).join();
    EXPECT_EQ(events_of(kEventThreadDetach).size(), 1u);
}

TEST_F(ProcessManagerTest, CreateThreadRunsTheRunnableWithItsArgumentsOnAKnownThread) {
    VQSObject r = runnable(&recording_run);
    VQSObject e1 = event(), e2 = event();
    // The null in the middle must arrive at the body in its place: the count stays 3 and the
    // positions do not close up.
    const VQSObject args[] = {e1, nullptr, e2};
    ASSERT_EQ(GIRegisterListener(r, g_recorder, kEventRunnableEnded, 0), 0);
    VQSObject t = nullptr;
    ASSERT_EQ(VQS_VQSProcessManager_CreateThread(pm, r, args, 3, &t), 0);
    ASSERT_NE(t, nullptr);
    int32_t ended = kNo;
    ASSERT_EQ(VQS_VQSRunnable_Join(r, -1, &ended), 0);
    EXPECT_EQ(ended, kYes);
    ASSERT_EQ(log.calls.load(), 1);
    EXPECT_EQ(log.count.load(), 3);
    EXPECT_EQ(log.objects, std::vector<VQSObject>(args, args + 3));
    EXPECT_EQ(log.running.load(), kYes);
    EXPECT_EQ(log.started.load(), kYes);
    EXPECT_EQ(log.threadId.load(), id_of(t)) << "CreateThread hands out the new thread's object";
    int32_t v = 99;
    VQS_VQSRunnable_IsRunning(r, &v);
    EXPECT_EQ(v, kNo);
    VQSObject start = nullptr;
    VQS_VQSRunnable_GetStartEvent(r, &start);
    int32_t s = kNo;
    VQS_VQSSignalEvent_IsSignaled(start, &s);
    EXPECT_EQ(s, kYes);
    VQSObject_ReleaseRef(start);
    auto ended_events = events_of(kEventRunnableEnded);
    ASSERT_EQ(ended_events.size(), 1u);
    EXPECT_EQ(ended_events[0].source, r);
    // The thread was announced on the manager, and forgotten when it ended.
    bool announced = false;
    for (auto &e : events_of(kEventThreadKnown)) announced |= e.threadId == log.threadId.load();
    EXPECT_TRUE(announced);
    // Join reports the end of the runnable, which can come before its thread is gone, so the
    // thread count and the manager's table are each polled.
    ASSERT_TRUE(wait_until([] { return process_manager_live_threads() == 0; }));
    EXPECT_TRUE(wait_until([&] {
        VQSObject k = known(log.threadId.load());
        // Each poll that still finds the thread takes a reference; it is given back at once, and k
        // is then only compared with null.
        if (k) VQSObject_ReleaseRef(k);
        return k == nullptr;
    }));
    // The thread's references on its arguments are gone with it.
    EXPECT_EQ(ref_count(e1), 1);
    EXPECT_EQ(ref_count(e2), 1);
    GIDeregisterListener(r, g_recorder, kEventRunnableEnded);
    for (VQSObject o : {t, r, e1, e2}) VQSObject_ReleaseRef(o);
}

TEST_F(ProcessManagerTest, FailingBodyStillEndsItsThread) {
    VQSObject r = runnable(nullptr); // the class's own Run, which fails
    VQSObject t = nullptr;
    ASSERT_EQ(VQS_VQSProcessManager_CreateThread(pm, r, nullptr, 0, &t), 0);
    int32_t ended = kNo;
    ASSERT_EQ(VQS_VQSRunnable_Join(r, -1, &ended), 0);
    EXPECT_EQ(ended, kYes);
    // The error was registered on the new thread. Looking after Join makes sure that the body has
    // already failed by now.
    EXPECT_TRUE(has_record(103010, 144));
    int32_t v = 99;
    VQS_VQSRunnable_IsRunning(r, &v);
    EXPECT_EQ(v, kNo);
    VQSObject_ReleaseRef(t);
    VQSObject_ReleaseRef(r);
}

TEST_F(ProcessManagerTest, UnconfirmedStartIsAbandonedAndTheRunnableNeverRuns) {
    process_manager_set_bounds(50, -1);
    g_holdNewThreads = true; // the new thread is stuck before it confirms its start
    VQSObject r = runnable(&recording_run);
    // Starts non-null, so that the check below shows that a failed call clears it.
    VQSObject t = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(VQS_VQSProcessManager_CreateThread(pm, r, nullptr, 0, &t), -1);
    EXPECT_EQ(t, nullptr);
    EXPECT_TRUE(has_record(102722, 118));
    g_holdNewThreads = false; // now it confirms, too late
    // Once let go, the late thread must find its start abandoned and end by itself. Calls staying
    // at 0 after it is gone proves that it skipped the body.
    ASSERT_TRUE(wait_until([] { return process_manager_live_threads() == 0; }));
    EXPECT_EQ(log.calls.load(), 0);
    int32_t v = 99;
    VQS_VQSRunnable_IsStarted(r, &v);
    EXPECT_EQ(v, kNo);
    // The runnable can be started again afterwards.
    process_manager_set_bounds(-1, -1);
    ASSERT_EQ(VQS_VQSProcessManager_CreateThread(pm, r, nullptr, 0, &t), 0);
    int32_t ended = kNo;
    VQS_VQSRunnable_Join(r, -1, &ended);
    // The one call belongs to the second start; the abandoned one added none.
    EXPECT_EQ(log.calls.load(), 1);
    VQSObject_ReleaseRef(t);
    VQSObject_ReleaseRef(r);
}

TEST_F(ProcessManagerTest, ShutdownAsksRunnablesToStopAndNeverKillsThoseThatDoNot) {
    struct Case {
        const char *name;
        RunnableRunProc body;
        // Milliseconds, used both as the manager's setting and as the measure for the time taken:
        // the heeding body must end well inside 10000, while the stubborn one makes the shutdown
        // last at least 100.
        int32_t bound;
        bool endsInShutdown;
    } cases[] = {{"heeds the terminate event", &heeding_run, 10000, true},
                 {"ignores it", &stubborn_run, 100, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_letGo = false;
        log.calls = 0;
        process_manager_set_bounds(-1, c.bound);
        VQSObject r = runnable(c.body);
        VQSObject t = nullptr;
        ASSERT_EQ(VQS_VQSProcessManager_CreateThread(pm, r, nullptr, 0, &t), 0);
        // The shutdown must meet a body that is already running, otherwise the time measured below
        // would say nothing about waiting for it.
        ASSERT_TRUE(wait_until([&] { return log.calls.load() == 1; }));
        auto begun = Clock::now();
        VQSObject vqx = VQXGetGlobalVQX();
        VQSObject shutdown = VQSCreateEvent(vqx, nullptr, kEventShutdown);
        ASSERT_NE(shutdown, nullptr);
        // The listeners run inside this call, so its duration includes the manager's wait for its
        // runnables.
        EXPECT_EQ(VQXNotifyListeners(vqx, shutdown), 0);
        VQSObject_ReleaseRef(shutdown);
        auto took = Clock::now() - begun;
        VQSObject stop = nullptr;
        VQS_VQSRunnable_GetTerminateEvent(r, &stop);
        int32_t s = kNo;
        VQS_VQSSignalEvent_IsSignaled(stop, &s);
        EXPECT_EQ(s, kYes);
        VQSObject_ReleaseRef(stop);
        int32_t ended = kNo;
        // A time-out of 0 only asks whether the runnable has ended.
        VQS_VQSRunnable_Join(r, 0, &ended);
        if (c.endsInShutdown) {
            EXPECT_EQ(ended, kYes);
            EXPECT_LT(took, std::chrono::milliseconds(c.bound));
            EXPECT_TRUE(wait_until([] { return process_manager_live_threads() == 0; }));
        } else {
            EXPECT_GE(took, std::chrono::milliseconds(c.bound));
            EXPECT_EQ(ended, kNo) << "still running: let go, not killed";
            EXPECT_EQ(process_manager_live_threads(), 1);
            g_letGo = true;
            ASSERT_EQ(VQS_VQSRunnable_Join(r, -1, &ended), 0);
            EXPECT_EQ(ended, kYes);
            EXPECT_TRUE(wait_until([] { return process_manager_live_threads() == 0; }));
        }
        VQSObject_ReleaseRef(t);
        VQSObject_ReleaseRef(r);
    }
}

TEST_F(ProcessManagerTest, StoppingTheManagerLetsARunningThreadFinishOnItsOwn) {
    VQSObject r = runnable(&stubborn_run);
    VQSObject t = nullptr;
    ASSERT_EQ(VQS_VQSProcessManager_CreateThread(pm, r, nullptr, 0, &t), 0);
    ASSERT_TRUE(wait_until([&] { return log.calls.load() == 1; }));
    VQSObject_ReleaseRef(t);
    VQSObject_ReleaseRef(pm);
    // Cleared because the reference is gone: if a check below ends the test early, TearDown must
    // not release the old manager a second time.
    pm = nullptr;
    process_manager_stop(); // the manager goes while its thread still runs
    EXPECT_EQ(process_manager_live_threads(), 1);
    g_letGo = true;
    int32_t ended = kNo;
    ASSERT_EQ(VQS_VQSRunnable_Join(r, -1, &ended), 0);
    EXPECT_EQ(ended, kYes);
    EXPECT_TRUE(wait_until([] { return process_manager_live_threads() == 0; }));
    VQSObject_ReleaseRef(r);
    // TearDown stops a manager and releases pm, so both are put back. The recorder is not
    // registered on this new manager.
    ASSERT_EQ(process_manager_start(), 0);
    ASSERT_EQ(process_manager_get(&pm), 0);
}

TEST_F(ProcessManagerTest, WaitForMultipleSignalsAnyOrAll) {
    struct Case {
        const char *name;
        std::vector<bool> set;
        // The order here is waitAll, then reset, while the call below takes reset first.
        int32_t waitAll, reset, timeout;
        int32_t want;
        std::vector<bool> after;
    } cases[] = {
        {"all set, reset each", {true, true}, kYes, kYes, 0, kYes, {false, false}},
        {"all, one unset, no wait", {true, false}, kYes, kNo, 0, kNo, {true, false}},
        {"all, one unset, bounded: the first is reset anyway", {true, false}, kYes, kYes, 20, kNo, {false, false}},
        {"any, none set", {false, false}, kNo, kYes, 0, kNo, {false, false}},
        {"any, none set, bounded", {false, false}, kNo, kYes, 20, kNo, {false, false}},
        {"any, second set, reset", {false, true}, kNo, kYes, 0, kYes, {false, false}},
        {"any, both set, only the first tested", {true, true}, kNo, kYes, -1, kYes, {false, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<VQSObject> ev;
        for (bool s : c.set) {
            ev.push_back(event());
            if (s) VQS_VQSSignalEvent_Signal(ev.back());
        }
        int32_t got = 99;
        // Worked case: all, reset, 20 ms with {set, unset}. The first event passes and is reset,
        // the second stays unset until the time is up, so got is kNo and both end unset. With any
        // and both set, the first one satisfies the wait and the second keeps its signal.
        ASSERT_EQ(VQS_VQSProcessManager_WaitForMultipleSignals(pm, ev.data(), static_cast<int32_t>(ev.size()),
                                                               c.reset, c.waitAll, c.timeout, &got),
                  0);
        EXPECT_EQ(got, c.want);
        for (size_t i = 0; i < ev.size(); ++i) {
            int32_t s = kNo;
            VQS_VQSSignalEvent_IsSignaled(ev[i], &s);
            EXPECT_EQ(s == kYes, c.after[i]) << i;
            VQSObject_ReleaseRef(ev[i]);
        }
    }
}

TEST_F(ProcessManagerTest, WaitForMultipleSignalsWakesOnALateSignal) {
    for (int32_t waitAll : {kYes, kNo}) {
        VQSObject ev[] = {event(), event()};
        // Waiting for all then lacks just the late event; waiting for any starts with none set.
        // Either way the signal from the other thread has to complete the wait.
        if (waitAll == kYes) VQS_VQSSignalEvent_Signal(ev[0]);
        std::thread late([&] {
            // The delay makes it likely that the wait has begun. If the signal comes first the
            // result is the same, so the test does not depend on the timing.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            VQS_VQSSignalEvent_Signal(ev[1]);
        });
        int32_t got = 99;
        ASSERT_EQ(VQS_VQSProcessManager_WaitForMultipleSignals(pm, ev, 2, kNo, waitAll, -1, &got), 0);
        EXPECT_EQ(got, kYes) << waitAll;
        // The thread uses ev[1], so it must end before the events are released.
        late.join();
        for (VQSObject e : ev) VQSObject_ReleaseRef(e);
    }
}

TEST_F(ProcessManagerTest, WaitForMultipleSignalsRejectsBadArguments) {
    VQSObject e = event();
    VQSObject one[] = {e};
    VQSObject holed[] = {e, nullptr};
    struct Case {
        const char *name;
        const VQSObject *events;
        int32_t count, reset, waitAll;
        int32_t location;
    } cases[] = {
        {"all flag 2", one, 1, kNo, 2, 102725},
        {"reset flag 1", one, 1, 1, kNo, 102725},
        {"count 0", one, 0, kNo, kNo, 102725},
        {"no array", nullptr, 1, kNo, kNo, 102725},
        {"missing event", holed, 2, kNo, kNo, 103467},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> g(g_mutex);
            // The first four cases expect the same location and message, so a record left by one
            // would hide a missing record in the next.
            g_records.clear();
        }
        int32_t got = 99;
        EXPECT_EQ(VQS_VQSProcessManager_WaitForMultipleSignals(pm, c.events, c.count, c.reset, c.waitAll, 0, &got), -1);
        // The result is set even when the arguments are refused: 99 has to become kNo.
        EXPECT_EQ(got, kNo);
        EXPECT_TRUE(has_record(c.location, 107));
    }
    // The log was last cleared before the final case, so this record can only come from the
    // missing event.
    EXPECT_TRUE(has_record(102725, 118)) << "the missing event fails the method";
    VQSObject_ReleaseRef(e);
}

TEST_F(ProcessManagerTest, IdleRunnablesRunFromTheIdleLoopUntilDeregistered) {
    VQSObject r = runnable(&recording_run);
    ASSERT_EQ(VQS_VQSProcessManager_RegisterIdleCallback(pm, r, ZU_IDLE_EVERY_PASS), 0);
    // A second registration of the same runnable is a second entry, not a repeat that is ignored.
    // One pass therefore makes 2 calls; with one entry removed the next pass brings the total to
    // 3, and with both removed it stays there.
    ASSERT_EQ(VQS_VQSProcessManager_RegisterIdleCallback(pm, r, ZU_IDLE_EVERY_PASS), 0);
    ZUIdle();
    EXPECT_EQ(log.calls.load(), 2);
    EXPECT_EQ(log.count.load(), 0);
    // An idle runnable runs on the thread that calls ZUIdle, not on one of its own.
    EXPECT_EQ(log.threadId.load(), own_id());
    ASSERT_EQ(VQS_VQSProcessManager_DeRegisterIdleCallback(pm, r), 0);
    ZUIdle();
    EXPECT_EQ(log.calls.load(), 3);
    ASSERT_EQ(VQS_VQSProcessManager_DeRegisterIdleCallback(pm, r), 0);
    // Nothing is left to remove, which is reported as 150 rather than as -1.
    EXPECT_EQ(VQS_VQSProcessManager_DeRegisterIdleCallback(pm, r), 150);
    ZUIdle();
    EXPECT_EQ(log.calls.load(), 3);
    VQSObject_ReleaseRef(r);
}

TEST_F(ProcessManagerTest, ProcessObjects) {
    VQSObject p = nullptr, q = nullptr;
    ASSERT_EQ(VQS_VQSProcessManager_GetCurrentProcess(pm, &p), 0);
    ASSERT_EQ(VQS_VQSProcessManager_GetCurrentProcess(pm, &q), 0);
    EXPECT_EQ(p, q);
    uint32_t pid = 0;
    ASSERT_EQ(VQS_VQSProcess_GetProcessInfo(p, &pid), 0);
    EXPECT_EQ(pid, static_cast<uint32_t>(getpid()));
    char *name = nullptr;
    ASSERT_EQ(VQS_VQSProcess_GetName(p, &name), 0);
    // The name is the full path of the running program, as the system's link to it gives it.
    EXPECT_EQ(std::string(name), std::filesystem::read_symlink("/proc/self/exe").string());
    cp_freeA(name);
    VQSObject_ReleaseRef(q);
    VQSObject_ReleaseRef(p);
    // The current process stays cached.
    ASSERT_EQ(VQS_VQSProcessManager_GetCurrentProcess(pm, &q), 0);
    // One of the three references is q's. The other two remain although p and the earlier q were
    // released, and they keep the object alive between calls.
    EXPECT_EQ(ref_count(q), 3);
    VQSObject_ReleaseRef(q);

    // Another process: dropped from the table when its last outside holder lets go.
    static std::atomic<int> deleted{0};
    // The listener is a plain function and cannot capture, so the counter is static; it is reset
    // here because it would keep its value if the test ran again.
    deleted = 0;
    VQSObject other = nullptr;
    ASSERT_EQ(VQS_VQSProcessManager_GetProcessByInfo(pm, 1, &other), 0);
    ASSERT_EQ(VQSObject_RegisterDeleteListener(
                  other, [](VQSObject) -> TBStatus { return ++deleted, 0; }, 0, 0),
              0);
    VQSObject again = nullptr;
    ASSERT_EQ(VQS_VQSProcessManager_GetProcessByInfo(pm, 1, &again), 0);
    EXPECT_EQ(again, other);
    // Two references were handed out, in other and again. Releasing one must not delete the
    // object; releasing the second must, so the manager's table does not count as a holder.
    VQSObject_ReleaseRef(again);
    EXPECT_EQ(deleted.load(), 0);
    VQSObject_ReleaseRef(other);
    EXPECT_EQ(deleted.load(), 1);
    // Asks once more after the deletion: an entry left in the table would now lead to a deleted
    // object.
    ASSERT_EQ(VQS_VQSProcessManager_GetProcessByInfo(pm, 1, &again), 0);
    VQSObject_ReleaseRef(again);

    VQSObject t = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(VQS_VQSProcessManager_CreateSuspendedThread(pm, nullptr, nullptr, 0, &t), -1);
    EXPECT_EQ(t, nullptr);
    EXPECT_TRUE(has_record(102734, 144));
}

TEST_F(ProcessManagerTest, TheRegistrysRegistrationIsTheSingletonWhileItHoldsOne) {
    VQSObject vqx = VQXGetGlobalVQX();
    // A second manager, made directly as an object and not by process_manager_start, so it differs
    // from pm.
    VQSObject other = VQSObject_AllocateObjectImpl(kProcessManagerClass, kProcessManagerVersion, 0, 0);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(VQXRegisterInterface(vqx, other, kProcessManagerClass, kProcessManagerVersion, kProcessManagerMinVersion,
                                   0x01000300u, 0, nullptr, 0, nullptr),
              0);
    VQSObject got = nullptr;
    ASSERT_EQ(process_manager_get(&got), 0);
    // While registered, the other manager is handed out in place of the one that was started in
    // SetUp.
    EXPECT_EQ(got, other);
    VQSObject_ReleaseRef(got);
    ASSERT_EQ(VQXDeregisterInterface(vqx, other), 0);
    ASSERT_EQ(process_manager_get(&got), 0);
    EXPECT_EQ(got, pm) << "without a registration the module's own manager serves";
    VQSObject_ReleaseRef(got);
    // The test's own reference, still to be released after the registration has ended.
    VQSObject_ReleaseRef(other);
}
