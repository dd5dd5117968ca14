// The recursive mutex: one owner at a time, recursion, exact time-outs, refused
// releases by non-owners, and all-or-none acquisition of several mutexes.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "core_report.h"
#include "platform/tests/in_child.h"
#include "mutex/recursive_mutex.h"

using namespace tb::core;
using Clock = std::chrono::steady_clock;

namespace {

// Guards g_records, since reports can come from the tests' other threads as well.
std::mutex g_records_lock;
std::vector<ErrorRecordArgs> g_records;

void capture(const ErrorRecordArgs &r) {
    std::lock_guard<std::mutex> lock(g_records_lock);
    g_records.push_back(r);
}

// Runs f on another thread and returns its result.
int16_t on_other_thread(const std::function<int16_t()> &f) {
    int16_t result = 0;
    std::thread t([&] { result = f(); });
    t.join();
    return result;
}

// Cuts to whole milliseconds, so a measured wait is never rounded up past a lower limit it did not
// reach.
long elapsed_ms(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class ZUMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // The lock ends with this block, before the calls below: capture takes the same lock,
            // which is not recursive.
            std::lock_guard<std::mutex> lock(g_records_lock);
            g_records.clear();
        }
        set_error_sink(capture);
        // The default time-out and the thread-safe flag are not tied to a mutex and would carry
        // over to the next test, so both ends of the fixture put the time-out back and TearDown
        // also turns the flag on.
        ZUSetDefaultLockTimeout(ZU_DEFAULT_LOCK_TIMEOUT);
        ASSERT_EQ(ZUCreateMutex(&a), 0);
        ASSERT_EQ(ZUCreateMutex(&b), 0);
    }
    void TearDown() override {
        ZURemoveMutex(&a);
        ZURemoveMutex(&b);
        ZUSetDefaultLockTimeout(ZU_DEFAULT_LOCK_TIMEOUT);
        ZUSetThreadSafeFlag(ZU_THREADSAFE_ON);
        // Comes last, so that reports from the calls above still reach capture.
        set_error_sink(nullptr);
    }
    // Returns a copy made under the lock, so a test can look through it while more records arrive.
    static std::vector<ErrorRecordArgs> records() {
        std::lock_guard<std::mutex> lock(g_records_lock);
        return g_records;
    }
    // Whether another thread could take m right now (it lets go again at once).
    static bool free_for_others(ZUMutex *m) {
        return on_other_thread([m]() -> int16_t {
                   int16_t s = ZUWaitForMutex(m, 0);
                   if (s == 0) ZUReleaseMutex(m);
                   return s;
               }) == 0;
    }
    ZUMutex *a = nullptr;
    ZUMutex *b = nullptr;
};

TEST_F(ZUMutexTest, RecursiveOwnerHoldsUntilLastRelease) {
    // Three takes need three releases: after 0, 1 and 2 of them another thread is still refused,
    // and only the third frees the mutex.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ZUWaitForMutex(a, 0), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(free_for_others(a)) << "after " << i << " releases";
        ASSERT_EQ(ZUReleaseMutex(a), 0);
    }
    EXPECT_TRUE(free_for_others(a));
}

TEST_F(ZUMutexTest, WaitsEndAtTheirTimeOutNeverEarlier) {
    struct Case {
        const char *name;
        int32_t default_timeout;
        int32_t timeout;
        // The least time the wait must last; the check allows 2000 ms more for a slow machine, but
        // nothing less.
        long expect_ms;
    };
    const Case cases[] = {
        {"no wait", ZU_DEFAULT_LOCK_TIMEOUT, 0, 0},
        {"explicit limit", ZU_DEFAULT_LOCK_TIMEOUT, 150, 150},
        {"default time-out", 120, ZU_TIMEOUT_DEFAULT, 120},
    };
    // Held through all the cases, so no wait can end by getting the mutex.
    ASSERT_EQ(ZUWaitForMutex(a, 0), 0);
    for (const Case &c : cases) {
        ZUSetDefaultLockTimeout(c.default_timeout);
        long took = 0;
        // The wait has to run on another thread, since this one owns a and would get it at once.
        int16_t s = on_other_thread([&]() -> int16_t {
            auto start = Clock::now();
            int16_t r = ZUWaitForMutex(a, c.timeout);
            took = elapsed_ms(start);
            return r;
        });
        EXPECT_EQ(s, ZU_TIMED_OUT) << c.name;
        EXPECT_GE(took, c.expect_ms) << c.name;
        EXPECT_LT(took, c.expect_ms + 2000) << c.name;
    }
    ZUReleaseMutex(a);
    EXPECT_TRUE(records().empty()) << "a time-out is an answer, not an error";
}

TEST_F(ZUMutexTest, UnlimitedWaitGetsTheMutexAtRelease) {
    ZUSetDefaultLockTimeout(10);  // must not apply to -2
    ASSERT_EQ(ZUWaitForMutex(a, 0), 0);
    std::atomic<bool> released{false};
    // Start value that differs from the 0 expected at the end, so a status that was never set
    // shows.
    std::atomic<int16_t> status{-100};
    std::thread waiter([&] {
        status = ZUWaitForMutex(a, ZU_TIMEOUT_INFINITE);
        // The flag is raised before the release, so finding it still false would mean that the
        // waiter got the mutex while it was held.
        EXPECT_TRUE(released.load());
        ZUReleaseMutex(a);
    });
    // Ten times the default time-out of 10 ms: a waiter that wrongly used the default would have
    // given up before the release.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    released = true;
    ASSERT_EQ(ZUReleaseMutex(a), 0);
    waiter.join();
    EXPECT_EQ(status.load(), 0);
}

TEST_F(ZUMutexTest, ReleaseByNonOwnerIsRefusedAndOwnershipStays) {
    ASSERT_EQ(ZUWaitForMutex(a, 0), 0);
    EXPECT_EQ(on_other_thread([this] { return ZUReleaseMutex(a); }), -1);
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].location, 1896);
    EXPECT_FALSE(free_for_others(a));
    ASSERT_EQ(ZUReleaseMutex(a), 0);
    // Releasing a free mutex is a release by a non-owner too.
    EXPECT_EQ(ZUReleaseMutex(a), -1);
}

TEST_F(ZUMutexTest, TimedOutWaiterIsNotAnOwner) {
    ASSERT_EQ(ZUWaitForMutex(a, 0), 0);
    // The waiter times out while the owner releases at about the same moment: whatever
    // the race, the waiter owns the mutex exactly when its wait said 0.
    for (int round = 0; round < 20; ++round) {
        std::thread waiter([this] {
            // The 5 ms limit matches the owner's sleep below, so over the rounds either outcome
            // can occur, and each has its own check.
            int16_t s = ZUWaitForMutex(a, 5);
            if (s == 0) {
                EXPECT_EQ(ZUReleaseMutex(a), 0);
            } else {
                EXPECT_EQ(s, ZU_TIMED_OUT);
                // A waiter that timed out but was still entered as owner would have this release
                // accepted.
                EXPECT_EQ(ZUReleaseMutex(a), -1);
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(ZUReleaseMutex(a), 0);
        waiter.join();
        // Takes the mutex back for the next round; the waiter has been joined and has released
        // whatever it got.
        ASSERT_EQ(ZUWaitForMutex(a, ZU_TIMEOUT_INFINITE), 0);
    }
    ZUReleaseMutex(a);
}

TEST_F(ZUMutexTest, OneOwnerAtATimeUnderContention) {
    long counter = 0;  // deliberately plain: the mutex alone guards it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // In a thread's lambda a failed ASSERT only ends that thread's work; the total
                // below then falls short of 8000.
                ASSERT_EQ(ZUWaitForMutex(a, ZU_TIMEOUT_INFINITE), 0);
                ASSERT_EQ(ZUWaitForMutex(a, 0), 0);  // recursive
                ++counter;
                // Two releases for the two takes; with one, the thread would stay owner and the
                // others would wait forever.
                ZUReleaseMutex(a);
                ZUReleaseMutex(a);
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(counter, 8000);
}

TEST_F(ZUMutexTest, TwoMutexesAllOrNone) {
    // Busy pair: tried until the time-out, then neither is held.
    ASSERT_EQ(ZUWaitForMutex(b, 0), 0);
    long took = 0;
    int16_t s = on_other_thread([&]() -> int16_t {
        auto start = Clock::now();
        // Here a is free and b is busy, so a call that took a first and kept it would show in the
        // check on a below.
        int16_t r = ZUWaitFor2Mutexes(a, b, 250);
        took = elapsed_ms(start);
        return r;
    });
    EXPECT_EQ(s, ZU_TIMED_OUT);
    EXPECT_GE(took, 250);
    EXPECT_TRUE(free_for_others(a)) << "a must not stay held after the failed pair";
    ZUReleaseMutex(b);

    // Free pair: both held, by this thread only.
    ASSERT_EQ(ZUWaitFor2Mutexes(a, b, 0), 0);
    EXPECT_FALSE(free_for_others(a));
    EXPECT_FALSE(free_for_others(b));
    ZUReleaseMutex(a);
    ZUReleaseMutex(b);

    // A pair that frees up while waiting is taken.
    ASSERT_EQ(ZUWaitForMutex(a, 0), 0);
    std::atomic<int16_t> got{-100};
    std::thread waiter([&] {
        // Names the pair in the other order, with b free and a busy until the release about 50 ms
        // later, well inside the limit.
        got = ZUWaitFor2Mutexes(b, a, 5000);
        // After a failed wait neither mutex is held, so there is nothing to release.
        if (got == 0) {
            ZUReleaseMutex(a);
            ZUReleaseMutex(b);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ZUReleaseMutex(a);
    waiter.join();
    EXPECT_EQ(got.load(), 0);
}

TEST_F(ZUMutexTest, OverlappingSetsInOppositeOrderDoNotDeadlock) {
    ZUMutex *c = nullptr;
    ASSERT_EQ(ZUCreateMutex(&c), 0);
    long counter = 0;
    // The set is passed by value, so each thread keeps its own copy. Sets of two go through the
    // pair call and the others through the N call, whose count of 3 is fixed here; a set of
    // another size would not fit.
    auto worker = [&](std::vector<ZUMutex *> set) {
        for (int i = 0; i < 500; ++i) {
            int16_t s = set.size() == 2 ? ZUWaitFor2Mutexes(set[0], set[1], ZU_TIMEOUT_INFINITE)
                                        : ZUWaitForNMutexes(set.data(), 3, ZU_TIMEOUT_INFINITE);
            ASSERT_EQ(s, 0);
            ++counter;
            for (ZUMutex *m : set) ZUReleaseMutex(m);
        }
    };
    // Every set holds c, so c alone guards the counter.
    std::thread t1(worker, std::vector<ZUMutex *>{a, c});
    std::thread t2(worker, std::vector<ZUMutex *>{c, a});
    std::thread t3(worker, std::vector<ZUMutex *>{c, b, a});
    std::thread t4(worker, std::vector<ZUMutex *>{b, a, c});
    t1.join();
    t2.join();
    t3.join();
    t4.join();
    // Four workers with 500 rounds each; a lost update would leave less, and a deadlock would keep
    // the joins from returning.
    EXPECT_EQ(counter, 2000);
    // The fixture removes only a and b, so the third mutex is removed here.
    ZURemoveMutex(&c);
}

TEST_F(ZUMutexTest, NMutexesArguments) {
    // With a count of 0 the array is not needed and the call succeeds; with a count of 1 a null
    // array is an error.
    EXPECT_EQ(ZUWaitForNMutexes(nullptr, 0, 0), 0);
    ZUMutex *with_null[2] = {a, nullptr};
    EXPECT_EQ(ZUWaitForNMutexes(with_null, 2, 0), -1);
    EXPECT_EQ(ZUWaitForNMutexes(nullptr, 1, 0), -1);
    // The valid mutex in front of the null one must not stay held after the refusal.
    EXPECT_TRUE(free_for_others(a));
}

TEST_F(ZUMutexTest, NullArgumentsAreInvalid) {
    // Each call must return -1 and report exactly once, with message 107. The last one passes no
    // null but a flag value that is not accepted.
    const std::pair<const char *, std::function<int16_t()>> calls[] = {
        {"create", [] { return ZUCreateMutex(nullptr); }},
        {"remove", [] { return ZURemoveMutex(nullptr); }},
        {"wait", [] { return ZUWaitForMutex(nullptr, 0); }},
        {"release", [] { return ZUReleaseMutex(nullptr); }},
        {"wait2", [this] { return ZUWaitFor2Mutexes(a, nullptr, 0); }},
        {"get timeout", [] { return ZUGetDefaultLockTimeout(nullptr); }},
        {"get flag", [] { return ZUGetThreadSafeFlag(nullptr); }},
        {"thread id", [] { return ZUGetCurrentThreadID(nullptr); }},
        {"flag 1", [] { return ZUSetThreadSafeFlag(1); }},
    };
    for (const auto &[name, call] : calls) {
        {
            std::lock_guard<std::mutex> lock(g_records_lock);
            g_records.clear();
        }
        EXPECT_EQ(call(), -1) << name;
        auto recs = records();
        ASSERT_EQ(recs.size(), 1u) << name;
        EXPECT_EQ(recs[0].message, 107) << name;
    }
    // Starts at a value that is no expected answer, so the getter must have written it. The result
    // also shows that the refused flag 1 left the setting on.
    int16_t flag = 5;
    ASSERT_EQ(ZUGetThreadSafeFlag(&flag), 0);
    EXPECT_EQ(flag, ZU_THREADSAFE_ON);
}

TEST_F(ZUMutexTest, ThreadSafeFlagOffMakesLockingANoOp) {
    ASSERT_EQ(ZUSetThreadSafeFlag(ZU_THREADSAFE_OFF), 0);
    ASSERT_EQ(ZUWaitForMutex(a, 0), 0);
    // Both threads are told 0 for the same mutex, so while the flag is off a 0 does not mean
    // ownership.
    EXPECT_EQ(on_other_thread([this] { return ZUWaitForMutex(a, 0); }), 0);
    EXPECT_EQ(ZUReleaseMutex(a), 0);
    ASSERT_EQ(ZUSetThreadSafeFlag(ZU_THREADSAFE_ON), 0);
    EXPECT_TRUE(free_for_others(a)) << "nothing was taken while locking was off";
}

TEST_F(ZUMutexTest, DefaultTimeOutRoundTrips) {
    ASSERT_EQ(ZUSetDefaultLockTimeout(1234), 0);
    // Differs from 1234, so the getter must have filled it in.
    int32_t ms = 0;
    ASSERT_EQ(ZUGetDefaultLockTimeout(&ms), 0);
    EXPECT_EQ(ms, 1234);
}

TEST_F(ZUMutexTest, RemovedRecordsComeBackFreeNewestFirst) {
    ASSERT_EQ(ZUWaitForMutex(a, 0), 0);  // removing an owned record frees it
    // Kept because removal sets the caller's pointer to null, and the addresses are compared
    // below.
    ZUMutex *first = a;
    ZUMutex *second = b;
    ASSERT_EQ(ZURemoveMutex(&a), 0);
    EXPECT_EQ(a, nullptr);
    ASSERT_EQ(ZURemoveMutex(&b), 0);
    // The records come back last in, first out: b was removed last, so this creation gets b's
    // record and the next one a's.
    ASSERT_EQ(ZUCreateMutex(&b), 0);
    ASSERT_EQ(ZUCreateMutex(&a), 0);
    EXPECT_EQ(b, second);
    EXPECT_EQ(a, first);
    // The record was owned when it was removed; it must come back without its old owner.
    EXPECT_TRUE(free_for_others(a));
}

TEST_F(ZUMutexTest, MonitoringStartAndStopPair) {
    EXPECT_EQ(ZUStartMonitoringMutex(a), 0);
    // Taking and releasing work as usual while the mutex is monitored.
    EXPECT_EQ(ZUWaitForMutex(a, 0), 0);
    EXPECT_EQ(ZUReleaseMutex(a), 0);
    EXPECT_EQ(ZUStopMonitoringMutex(a), 0);
    EXPECT_EQ(ZUStopMonitoringMutex(a), 0);  // nothing left to stop
}

TEST(ZUThreadIds, CompareAndCurrent) {
    uint32_t mine = 0;
    uint32_t theirs = 0;
    ASSERT_EQ(ZUGetCurrentThreadID(&mine), 0);
    // The main thread is still alive while this one runs, so the kernel cannot give both the same
    // number.
    std::thread([&] { ZUGetCurrentThreadID(&theirs); }).join();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(ZUCompareThreadIDs(mine, mine), 0);
    // The comparison answers 0 for equal and -1 for different; it is no ordering and no boolean.
    EXPECT_EQ(ZUCompareThreadIDs(mine, theirs), -1);
}

// The number is the kernel's, asked once a thread and kept: a forked child (whose one
// thread the kernel numbers as the process) does not answer with the parent's.
TEST(ZUThreadIds, AForkedChildHasItsOwn) {
    uint32_t parent = 0;
    // Asked before the fork, so the parent's number is already kept when the child is made; a
    // child that took it over would fail the checks below.
    ASSERT_EQ(ZUGetCurrentThreadID(&parent), 0);
    EXPECT_EQ(parent, static_cast<uint32_t>(syscall(SYS_gettid)));
    const std::string child = tb::testing::in_child([] {
        uint32_t id = 0;
        ZUGetCurrentThreadID(&id);
        return std::to_string(id) + " " + std::to_string(getpid());
    });
    // The child's answer is "thread process" in decimal, split at the space.
    const size_t space = child.find(' ');
    ASSERT_NE(space, std::string::npos) << child;
    EXPECT_EQ(child.substr(0, space), child.substr(space + 1)) << "the child's thread number is its process's";
    EXPECT_NE(child.substr(0, space), std::to_string(parent));
    // The fork must leave the parent's own number as it was.
    uint32_t again = 0;
    ASSERT_EQ(ZUGetCurrentThreadID(&again), 0);
    EXPECT_EQ(again, parent);
}

} // namespace
