// Signal events, mutex objects, runnables' own methods and thread objects' locales.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core_report.h"
#include "events/event.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"
#include "threads/process_manager.h"
#include "mutex/recursive_mutex.h"
#include "threads/threads.h"

using namespace tb::core;

namespace {

std::mutex g_recordsMutex;
std::vector<std::pair<int32_t, int32_t>> g_records; // (location, message)
void sink(const ErrorRecordArgs &r) {
    std::lock_guard<std::mutex> g(g_recordsMutex);
    g_records.emplace_back(r.location, r.message);
}
bool has_record(int32_t location, int32_t message) {
    std::lock_guard<std::mutex> g(g_recordsMutex);
    for (auto &r : g_records)
        if (r.first == location && r.second == message) return true;
    return false;
}
size_t record_count() {
    std::lock_guard<std::mutex> g(g_recordsMutex);
    return g_records.size();
}

// A stand-in for the generic interface: the runnable and the manager sit on level 2.

class ThreadObjectsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_error_sink(&sink);
        ASSERT_EQ(VQSObject_Initialize(), 0);
        ASSERT_EQ(register_registry_classes(), 0);
        ASSERT_EQ(VQXInitialize(), 0);
        ASSERT_EQ(register_thread_classes(), 0);
        ASSERT_EQ(process_manager_start(), 0);
        std::lock_guard<std::mutex> g(g_recordsMutex);
        g_records.clear();
    }
    void TearDown() override {
        shutdown_thread_classes();
        VQSObject_PurgeCache();
        VQXShutdown(); // also shuts the object system down
        set_error_sink(nullptr);
    }
    static VQSObject make(const char16_t *cls) {
        VQSObject o = VQSObject_AllocateObjectImpl(cls, kThreadClassVersion, 0, 0);
        EXPECT_NE(o, nullptr);
        return o;
    }
    static int32_t signaled(VQSObject event) {
        int32_t s = 99;
        EXPECT_EQ(VQS_VQSSignalEvent_IsSignaled(event, &s), 0);
        return s;
    }
};

} // namespace

TEST_F(ThreadObjectsTest, SignalEventStaysSetUntilResetAndWaitResetsOnRequest) {
    struct Case {
        bool setFirst;
        int32_t timeout, reset;
        int32_t wantSignaled, wantAfter;
    } cases[] = {
        {false, 0, kYes, kNo, kNo},   // unset, no wait
        {false, 30, kNo, kNo, kNo},   // unset, waits and runs out
        {true, 0, kYes, kYes, kNo},   // set, reset on request
        {true, 0, kNo, kYes, kYes},   // set, left set
        {true, -1, kNo, kYes, kYes},  // no limit returns at once when set
    };
    for (const Case &c : cases) {
        VQSObject e = make(kSignalEventClass);
        EXPECT_EQ(signaled(e), kNo);
        if (c.setFirst) {
            ASSERT_EQ(VQS_VQSSignalEvent_Signal(e), 0);
        }
        int32_t got = 99;
        ASSERT_EQ(VQS_VQSSignalEvent_WaitForSignal(e, c.timeout, c.reset, &got), 0);
        EXPECT_EQ(got, c.wantSignaled) << c.setFirst << " " << c.timeout << " " << c.reset;
        EXPECT_EQ(signaled(e), c.wantAfter);
        EXPECT_EQ(signaled(e), c.wantAfter) << "IsSignaled never resets";
        ASSERT_EQ(VQS_VQSSignalEvent_Reset(e), 0);
        EXPECT_EQ(signaled(e), kNo);
        VQSObject_ReleaseRef(e);
    }
    EXPECT_EQ(record_count(), 0u);
}

TEST_F(ThreadObjectsTest, SignalReleasesEveryWaiterOfAManualResetEvent) {
    VQSObject e = make(kSignalEventClass);
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            int32_t got = kNo;
            VQS_VQSSignalEvent_WaitForSignal(e, -1, kNo, &got);
            if (got == kYes) ++woke;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(woke.load(), 0);
    ASSERT_EQ(VQS_VQSSignalEvent_Signal(e), 0);
    for (auto &t : waiters) t.join();
    EXPECT_EQ(woke.load(), 3);
    VQSObject_ReleaseRef(e);
}

TEST_F(ThreadObjectsTest, SignalEventRejectsMissingOutParameter) {
    VQSObject e = make(kSignalEventClass);
    EXPECT_EQ(VQS_VQSSignalEvent_WaitForSignal(e, 0, kNo, nullptr), -1);
    EXPECT_TRUE(has_record(103466, 107));
    VQSObject_ReleaseRef(e);
}

TEST_F(ThreadObjectsTest, MutexTimeOutIsAnAnswerAndNoLimitWaitsForTheOwner) {
    VQSObject m = make(kMutexClass);
    std::atomic<bool> release{false};
    std::thread owner([&] {
        int32_t got = kNo;
        VQS_VQSMutex_WaitForMutex(m, -1, &got);
        EXPECT_EQ(got, kYes);
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(VQS_VQSMutex_ReleaseMutex(m), 0);
    });
    int32_t held = kNo;
    // Wait until the owner holds it.
    for (int i = 0; i < 1000; ++i) {
        int32_t got = kNo;
        ASSERT_EQ(VQS_VQSMutex_WaitForMutex(m, 0, &got), 0);
        if (got == kNo) {
            held = kYes;
            break;
        }
        VQS_VQSMutex_ReleaseMutex(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(held, kYes);
    size_t before = record_count();
    int32_t got = 99;
    ASSERT_EQ(VQS_VQSMutex_WaitForMutex(m, 20, &got), 0);
    EXPECT_EQ(got, kNo);
    EXPECT_EQ(record_count(), before) << "a time-out registers nothing";
    release = true;
    ASSERT_EQ(VQS_VQSMutex_WaitForMutex(m, -1, &got), 0);
    EXPECT_EQ(got, kYes);
    owner.join();
    EXPECT_EQ(VQS_VQSMutex_ReleaseMutex(m), 0);
    VQSObject_ReleaseRef(m);
}

TEST_F(ThreadObjectsTest, MutexIsRecursiveAndFreeOnlyAfterTheLastRelease) {
    VQSObject m = make(kMutexClass);
    int32_t got = kNo;
    ASSERT_EQ(VQS_VQSMutex_WaitForMutex(m, 0, &got), 0);
    ASSERT_EQ(got, kYes);
    ASSERT_EQ(VQS_VQSMutex_WaitForMutex(m, 0, &got), 0);
    ASSERT_EQ(got, kYes);
    auto other_gets = [m] {
        int32_t r = kNo;
        std::thread([&] {
            VQS_VQSMutex_WaitForMutex(m, 0, &r);
            if (r == kYes) VQS_VQSMutex_ReleaseMutex(m);
        }).join();
        return r;
    };
    ASSERT_EQ(VQS_VQSMutex_ReleaseMutex(m), 0);
    EXPECT_EQ(other_gets(), kNo);
    // The thread argument only names the caller: a missing one is accepted on release.
    ASSERT_EQ(VQS_VQSMutex_ReleaseMutexByThread(m, nullptr), 0);
    EXPECT_EQ(other_gets(), kYes);
    VQSObject_ReleaseRef(m);
}

TEST_F(ThreadObjectsTest, TwoMutexesAreTakenBothOrNeither) {
    VQSObject a = make(kMutexClass), b = make(kMutexClass), e = make(kSignalEventClass);
    int32_t got = 99;
    // A second object of another class: message 118 and nothing held.
    EXPECT_EQ(VQS_VQSMutex_WaitFor2Mutexes(a, e, 0, &got), -1);
    EXPECT_EQ(got, kNo);
    EXPECT_TRUE(has_record(103419, 118));
    int32_t free = kNo;
    std::thread([&] {
        VQS_VQSMutex_WaitForMutex(a, 0, &free);
        if (free == kYes) VQS_VQSMutex_ReleaseMutex(a);
    }).join();
    EXPECT_EQ(free, kYes);

    // b held elsewhere: a bounded wait gives up and leaves a free again.
    {
        std::atomic<bool> go{false}, holding{false};
        std::thread holder([&] {
            int32_t r = kNo;
            VQS_VQSMutex_WaitForMutex(b, -1, &r);
            holding = true;
            while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            VQS_VQSMutex_ReleaseMutex(b);
        });
        while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(VQS_VQSMutex_WaitFor2Mutexes(a, b, 50, &got), 0);
        EXPECT_EQ(got, kNo);
        int32_t r = kNo;
        std::thread([&] {
            VQS_VQSMutex_WaitForMutex(a, 0, &r);
            if (r == kYes) VQS_VQSMutex_ReleaseMutex(a);
        }).join();
        EXPECT_EQ(r, kYes) << "the first mutex was given back";
        go = true;
        holder.join();
    }
    ASSERT_EQ(VQS_VQSMutex_WaitFor2Mutexes(a, b, -1, &got), 0);
    EXPECT_EQ(got, kYes);
    int32_t ra = kYes, rb = kYes;
    std::thread([&] {
        VQS_VQSMutex_WaitForMutex(a, 0, &ra);
        VQS_VQSMutex_WaitForMutex(b, 0, &rb);
    }).join();
    EXPECT_EQ(ra, kNo);
    EXPECT_EQ(rb, kNo);
    VQS_VQSMutex_ReleaseMutex(a);
    VQS_VQSMutex_ReleaseMutex(b);
    for (VQSObject o : {a, b, e}) VQSObject_ReleaseRef(o);
}

TEST_F(ThreadObjectsTest, MutexWaitByThreadNeedsItsArguments) {
    VQSObject m = make(kMutexClass);
    int32_t got = 99;
    EXPECT_EQ(VQS_VQSMutex_WaitForMutexByThread(m, nullptr, 0, &got), -1);
    EXPECT_TRUE(has_record(103413, 107));
    EXPECT_EQ(VQS_VQSMutex_WaitForMutex(nullptr, 0, &got), -1);
    EXPECT_TRUE(has_record(103410, 107));
    VQSObject_ReleaseRef(m);
}

TEST_F(ThreadObjectsTest, RunnableFlagsEventsAndPlaceholders) {
    VQSObject r = make(kRunnableClass);
    int32_t v = 99;
    ASSERT_EQ(VQS_VQSRunnable_IsRunning(r, &v), 0);
    EXPECT_EQ(v, kNo);
    ASSERT_EQ(VQS_VQSRunnable_IsStarted(r, &v), 0);
    EXPECT_EQ(v, kNo);
    struct Case {
        int32_t value;
        int32_t status;
    } cases[] = {{kYes, 0}, {kNo, 0}, {1, -1}, {-2, -1}};
    for (auto c : cases) {
        EXPECT_EQ(VQS_VQSRunnable_SetRunning(r, c.value), c.status) << c.value;
        if (c.status == 0) {
            VQS_VQSRunnable_IsRunning(r, &v);
            EXPECT_EQ(v, c.value);
        }
    }
    EXPECT_TRUE(has_record(103016, 107));
    ASSERT_EQ(VQS_VQSRunnable_StartRunning(r), 0);
    VQS_VQSRunnable_IsStarted(r, &v);
    EXPECT_EQ(v, kYes);

    EXPECT_EQ(VQS_VQSRunnable_Run(r, nullptr, 0), -1);
    EXPECT_TRUE(has_record(103010, 144));
    EXPECT_EQ(VQS_VQSRunnable_KillThread(r), -1);
    EXPECT_TRUE(has_record(103040, 144));

    // Each getter hands out the runnable's own event with a reference for the caller.
    using Getter = int32_t (*)(VQSObject, VQSObject *);
    Getter getters[] = {&VQS_VQSRunnable_GetStartEvent, &VQS_VQSRunnable_GetEndEvent, &VQS_VQSRunnable_GetInitEvent,
                        &VQS_VQSRunnable_GetTerminateEvent};
    std::vector<VQSObject> seen;
    for (Getter g : getters) {
        VQSObject e1 = nullptr, e2 = nullptr;
        ASSERT_EQ(g(r, &e1), 0);
        ASSERT_EQ(g(r, &e2), 0);
        EXPECT_EQ(e1, e2);
        int32_t count = 0;
        VQS_VQSObject_GetRefCount(e1, &count);
        EXPECT_EQ(count, 3);
        for (VQSObject s : seen) EXPECT_NE(s, e1);
        seen.push_back(e1);
        VQSObject_ReleaseRef(e1);
        VQSObject_ReleaseRef(e2);
    }
    // Join: -1 before the end event, 0 after it, and the event stays set.
    ASSERT_EQ(VQS_VQSRunnable_Join(r, 0, &v), 0);
    EXPECT_EQ(v, kNo);
    VQSObject end = nullptr;
    VQS_VQSRunnable_GetEndEvent(r, &end);
    VQS_VQSSignalEvent_Signal(end);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(VQS_VQSRunnable_Join(r, 0, &v), 0);
        EXPECT_EQ(v, kYes);
    }
    VQSObject_ReleaseRef(end);
    VQSObject_ReleaseRef(r);
}

TEST_F(ThreadObjectsTest, ThreadLocaleIsItsOwnCopyAndNoneLeavesItUnchanged) {
    VQSObject manager = nullptr;
    ASSERT_EQ(process_manager_get(&manager), 0);
    VQSObject t = nullptr;
    ASSERT_EQ(VQS_VQSProcessManager_GetCurrentThread(manager, &t), 0);
    char *locale = reinterpret_cast<char *>(1);
    ASSERT_EQ(VQS_VQSThread_GetLocale(t, &locale), 0);
    EXPECT_EQ(locale, nullptr);
    char name[] = "fr_CA";
    ASSERT_EQ(VQS_VQSThread_SetLocale(t, name), 0);
    name[0] = 'x';
    ASSERT_EQ(VQS_VQSThread_SetLocale(t, nullptr), 0);
    ASSERT_EQ(VQS_VQSThread_GetLocale(t, &locale), 0);
    ASSERT_NE(locale, nullptr);
    EXPECT_STREQ(locale, "fr_CA");
    cp_freeA(locale);
    uint32_t id = 0;
    ASSERT_EQ(VQS_VQSThread_GetThreadInfo(t, &id), 0);
    uint32_t own = 0;
    ZUGetCurrentThreadID(&own);
    EXPECT_EQ(id, own);
    VQSObject_ReleaseRef(t);
    VQSObject_ReleaseRef(manager);
}
