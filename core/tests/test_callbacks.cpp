// Callback list and idle processing: ids, order, timing rules of idle callbacks,
// changes of the list from inside a running callback, and concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core_report.h"
#include "tamberly/cp_string.h"
#include "util/callbacks.h"

using namespace tb::core;

namespace {

struct Rec {
    int32_t kind, location, message;
};
std::vector<Rec> g_records;
void sink(const ErrorRecordArgs &r) { g_records.push_back({r.kind, r.location, r.message}); }

int64_t g_now = 0; // microseconds
int64_t fake_clock() { return g_now; }

struct Call {
    int32_t id;
    intptr_t a1, a2, user;
};
std::vector<Call> g_calls;
int16_t record_call(int32_t id, intptr_t a1, intptr_t a2, intptr_t user) {
    g_calls.push_back({id, a1, a2, user});
    return 0;
}

std::vector<intptr_t> users_called() {
    std::vector<intptr_t> out;
    for (const auto &c : g_calls) out.push_back(c.user);
    return out;
}

class Callbacks : public ::testing::Test {
protected:
    void SetUp() override {
        ZUDestroyCallbacks();
        g_records.clear();
        g_calls.clear();
        g_now = 1'000'000'000;
        set_callback_clock(fake_clock);
        set_error_sink(sink);
    }
    void TearDown() override {
        ZUDestroyCallbacks();
        set_callback_clock(nullptr);
        set_error_sink(nullptr);
    }
    static int32_t add(int32_t type, intptr_t user, int32_t interval, ZUCallbackProc fn = record_call) {
        int32_t id = 0;
        EXPECT_EQ(ZURegisterCallback(type, fn, &id, user, interval), 0);
        return id;
    }
};

} // namespace

TEST_F(Callbacks, IdsAreConsecutiveAndListsRunNewestFirst) {
    int32_t a = add(5, 1, 0);
    int32_t b = add(5, 2, 0);
    ASSERT_EQ(ZUDeRegisterCallback(b), 0);
    int32_t c = add(5, 3, 0);
    int32_t d = add(5, 4, 0);
    EXPECT_GT(a, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2) << "a removed registration's id is not reused";
    EXPECT_EQ(d, a + 3);
    ASSERT_EQ(ZURegisterCallback(5, record_call, nullptr, 5, 0), 0) << "the id out-argument is optional";

    int32_t *ids = nullptr;
    int32_t count = -1;
    ASSERT_EQ(ZUGetCallbacks(5, &ids, &count), 0);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(ids[0], a + 4);
    EXPECT_EQ(ids[1], d);
    EXPECT_EQ(ids[2], c);
    EXPECT_EQ(ids[3], a);
    zt_free(ids);

    ids = reinterpret_cast<int32_t *>(&count);
    ASSERT_EQ(ZUGetCallbacks(77, &ids, &count), 0);
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(count, 0);

    // Idle callbacks run newest first too.
    add(ZU_IDLE_CALLBACK, 10, 0);
    add(ZU_IDLE_CALLBACK, 11, 0);
    add(ZU_IDLE_CALLBACK, 12, 0);
    ASSERT_EQ(ZUIdle(), 0);
    EXPECT_EQ(users_called(), (std::vector<intptr_t>{12, 11, 10}));
    for (const auto &call : g_calls) {
        EXPECT_EQ(call.a1, 0);
        EXPECT_EQ(call.a2, 0);
    }
    EXPECT_TRUE(g_records.empty());
}

TEST_F(Callbacks, RegistrationRequestsIdleAndAPassClearsTheRequest) {
    ZUIdle();
    EXPECT_EQ(ZUIsIdleNeeded(), -1);
    add(ZU_IDLE_CALLBACK, 1, 0);
    EXPECT_EQ(ZUIsIdleNeeded(), 0);
    ZUIdle();
    EXPECT_EQ(ZUIsIdleNeeded(), -1);
    ZUNeedIdle();
    EXPECT_EQ(ZUIsIdleNeeded(), 0);
}

// Which passes run an idle callback, per interval. Times are milliseconds after the
// registration; a timed callback is due strictly after its interval from the last run.
TEST_F(Callbacks, IdleIntervalsDecideWhichPassesRun) {
    struct Case {
        const char *what;
        int32_t interval;
        std::vector<int64_t> passAtMicros;
        std::vector<bool> runs;
    } cases[] = {
        {"every pass", 0, {0, 0, 1}, {true, true, true}},
        {"once", -2, {0, 1000, 5000000}, {true, false, false}},
        {"500 ms", 500, {499999, 500000, 500001, 1000001, 1000002}, {false, false, true, false, true}},
        {"1500 ms", 1500, {1000000, 1500001, 2000000, 3000002}, {false, true, false, true}},
    };
    for (const auto &c : cases) {
        g_calls.clear();
        int64_t start = g_now;
        int32_t id = add(ZU_IDLE_CALLBACK, 42, c.interval);
        for (size_t i = 0; i < c.passAtMicros.size(); ++i) {
            g_now = start + c.passAtMicros[i];
            size_t before = g_calls.size();
            ASSERT_EQ(ZUIdle(), 0);
            EXPECT_EQ(g_calls.size() > before, c.runs[i]) << c.what << " pass " << i;
        }
        if (c.interval == -2) {
            EXPECT_EQ(ZUDeRegisterCallback(id), -1) << "a one-time callback is gone after its run";
            ASSERT_EQ(g_records.size(), 1u);
            EXPECT_EQ(g_records[0].message, 1866);
            EXPECT_EQ(g_records[0].location, 1863);
            EXPECT_EQ(g_records[0].kind, 8);
            g_records.clear();
        } else {
            EXPECT_EQ(ZUDeRegisterCallback(id), 0);
        }
    }
    EXPECT_TRUE(g_records.empty());
}

TEST_F(Callbacks, OtherTypesRunOnlyWhenCalledDirectly) {
    int32_t id = add(2, 9, 0);
    ZUIdle();
    EXPECT_TRUE(g_calls.empty());
    ASSERT_EQ(ZUCallCallback(id, 123, -456), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].id, id);
    EXPECT_EQ(g_calls[0].a1, 123);
    EXPECT_EQ(g_calls[0].a2, -456);
    EXPECT_EQ(g_calls[0].user, 9);
    EXPECT_EQ(ZUCallCallback(id + 1000, 0, 0), -1);
    EXPECT_TRUE(g_records.empty()) << "an unknown id in a direct call is not registered";
}

TEST_F(Callbacks, InfoCopiesFieldsAndRequiresEveryOut) {
    int32_t id = add(3, 77, 250);
    int32_t type = 0, interval = 0;
    ZUCallbackProc fn = nullptr;
    intptr_t user = 0;
    ASSERT_EQ(ZUGetCallbackInfo(id, &type, &fn, &user, &interval), 0);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(fn, &record_call);
    EXPECT_EQ(user, 77);
    EXPECT_EQ(interval, 250);

    type = -9;
    ASSERT_EQ(ZUGetCallbackInfo(id + 1000, &type, &fn, &user, &interval), 0);
    EXPECT_EQ(type, -9) << "an unknown id leaves the outs untouched";
    EXPECT_TRUE(g_records.empty());

    EXPECT_EQ(ZUGetCallbackInfo(id, &type, &fn, nullptr, &interval), -1);
    EXPECT_EQ(ZUGetCallbacks(3, nullptr, &type), -1);
    EXPECT_EQ(ZURegisterCallback(3, nullptr, nullptr, 0, 0), -1);
    ASSERT_EQ(g_records.size(), 3u);
    EXPECT_EQ(g_records[0].location, 1864);
    EXPECT_EQ(g_records[1].location, 1869);
    EXPECT_EQ(g_records[2].location, 1862);
    for (const auto &r : g_records) EXPECT_EQ(r.message, 107);
}

// ---- changes of the list from inside a callback that ZUIdle runs ----

namespace {
int32_t g_target = 0;
int16_t deregister_self(int32_t id, intptr_t, intptr_t, intptr_t user) {
    g_calls.push_back({id, 0, 0, user});
    EXPECT_EQ(ZUDeRegisterCallback(id), 0);
    int32_t type = 0, interval = 0;
    ZUCallbackProc fn = nullptr;
    intptr_t data = 0;
    ZUGetCallbackInfo(id, &type, &fn, &data, &interval);
    EXPECT_EQ(fn, &deregister_self) << "the record stays until the function returns";
    return 0;
}
int16_t deregister_target(int32_t id, intptr_t, intptr_t, intptr_t user) {
    g_calls.push_back({id, 0, 0, user});
    EXPECT_EQ(ZUDeRegisterCallback(g_target), 0);
    return 0;
}
int16_t register_another(int32_t id, intptr_t, intptr_t, intptr_t user) {
    g_calls.push_back({id, 0, 0, user});
    EXPECT_EQ(ZURegisterCallback(ZU_IDLE_CALLBACK, record_call, nullptr, 100, 0), 0);
    return 0;
}
int16_t destroy_all(int32_t id, intptr_t, intptr_t, intptr_t user) {
    g_calls.push_back({id, 0, 0, user});
    ZUDestroyCallbacks();
    return 0;
}
} // namespace

TEST_F(Callbacks, ACallbackThatDeregistersItselfIsRemovedAfterItReturns) {
    add(ZU_IDLE_CALLBACK, 1, 0);
    int32_t self = add(ZU_IDLE_CALLBACK, 2, 0, deregister_self);
    add(ZU_IDLE_CALLBACK, 3, 0);
    ZUIdle();
    EXPECT_EQ(users_called(), (std::vector<intptr_t>{3, 2, 1})) << "the pass goes on past it";
    int32_t *ids = nullptr, count = 0;
    ZUGetCallbacks(ZU_IDLE_CALLBACK, &ids, &count);
    EXPECT_EQ(count, 2);
    zt_free(ids);
    EXPECT_EQ(ZUDeRegisterCallback(self), -1);
}

// The one-time callback runs after its record is freed; it removes the record that
// followed it, and the pass must neither visit nor run that record.
TEST_F(Callbacks, ARemovedRecordIsNeverVisitedByTheRunningPass) {
    for (int32_t interval : {ZU_IDLE_ONCE, ZU_IDLE_EVERY_PASS}) {
        g_calls.clear();
        add(ZU_IDLE_CALLBACK, 1, 0);
        g_target = add(ZU_IDLE_CALLBACK, 2, 0);
        add(ZU_IDLE_CALLBACK, 3, interval, deregister_target);
        ZUIdle();
        EXPECT_EQ(users_called(), (std::vector<intptr_t>{3, 1})) << interval;
        ZUDestroyCallbacks();
    }
}

TEST_F(Callbacks, RegistrationsDuringAPassWaitForTheNextPass) {
    add(ZU_IDLE_CALLBACK, 1, 0, register_another);
    ZUIdle();
    EXPECT_EQ(users_called(), (std::vector<intptr_t>{1}));
    g_calls.clear();
    ZUIdle();
    EXPECT_EQ(users_called(), (std::vector<intptr_t>{100, 1}));
}

TEST_F(Callbacks, DestroyingEverythingFromARunningCallbackIsSafe) {
    add(ZU_IDLE_CALLBACK, 1, 0);
    add(ZU_IDLE_CALLBACK, 2, 0, destroy_all);
    add(ZU_IDLE_CALLBACK, 3, 0);
    ZUIdle();
    EXPECT_EQ(users_called(), (std::vector<intptr_t>{3, 2}));
    int32_t *ids = nullptr, count = -1;
    ZUGetCallbacks(ZU_IDLE_CALLBACK, &ids, &count);
    EXPECT_EQ(count, 0);
}

// Threads register and remove callbacks while another thread runs idle passes.
TEST_F(Callbacks, ConcurrentRegistrationAndIdlePassesKeepTheListSound) {
    set_callback_clock(nullptr);
    std::atomic<int> runs{0};
    static std::atomic<int> *s_runs;
    s_runs = &runs;
    auto count_run = [](int32_t, intptr_t, intptr_t, intptr_t) -> int16_t {
        s_runs->fetch_add(1);
        return 0;
    };
    std::atomic<bool> stop{false};
    std::thread idler([&] {
        while (!stop.load()) ZUIdle();
    });
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                int32_t id = 0;
                int32_t interval = (i % 3 == 0) ? ZU_IDLE_ONCE : 0;
                if (ZURegisterCallback(ZU_IDLE_CALLBACK, count_run, &id, t, interval) != 0) ++failures;
                if (interval == 0 && ZUDeRegisterCallback(id) != 0) ++failures;
            }
        });
    }
    for (auto &w : workers) w.join();
    stop = true;
    idler.join();
    ZUIdle(); // runs every one-time callback that is left
    EXPECT_EQ(failures.load(), 0);
    int32_t *ids = nullptr, count = -1;
    ASSERT_EQ(ZUGetCallbacks(ZU_IDLE_CALLBACK, &ids, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_GE(runs.load(), 4 * 167);
}

// The due test keeps the microseconds of the clock: 1500 ms after 100 s is due once the
// clock is past 101.5 s, not only at 102 s, and a time equal to the due time is not due.
TEST_F(Callbacks, DueTestKeepsTheMicroseconds) {
    g_now = 100'000'000;
    int32_t id = add(ZU_IDLE_CALLBACK, 1, 1500);
    struct {
        int64_t at;
        int16_t due;
    } cases[] = {{100'000'000, -1}, {101'000'000, -1}, {101'499'999, -1}, {101'500'000, -1}, {101'500'001, 0}, {102'000'000, 0}};
    for (const auto &c : cases) {
        g_now = c.at;
        EXPECT_EQ(ZUCallbackTimeReached(id), c.due) << c.at;
    }
    EXPECT_EQ(ZUCallbackTimeReached(id + 100), -1); // no such callback
    EXPECT_TRUE(g_records.empty());
}
