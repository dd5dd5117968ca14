// Work handed from other threads to the UI thread: order, what it carries, waits, and a
// courier that goes with work still queued. Run under the thread checker in CI, which
// proves the hand-over's ordering is one it sees.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/courier.h"
#include "qt_app.h"

namespace {

using tb::ui::Courier;

// Runs the UI thread's event loop until `done` or 10 s.
template <typename Done> bool pump_until(Done done) {
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    tick.start(1);
    loop.exec();
    return done();
}

TEST(UiCourier, WorkFromManyThreadsRunsOnTheUiThreadOnceInEachThreadsOrder) {
    Courier courier;
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::vector<std::string>> seen(kThreads); // UI thread only
    int offThread = 0;
    int ran = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // A capture of its own, made on this thread: the UI thread reads it whole.
                std::string text = std::to_string(t) + ":" + std::to_string(i) + std::string(40, 'x');
                EXPECT_TRUE(courier.post([&, t, text] {
                    if (QThread::currentThread() != qApp->thread()) ++offThread;
                    seen[t].push_back(text);
                    ++ran;
                }));
            }
        });
    for (auto &t : threads) t.join();
    ASSERT_TRUE(pump_until([&] { return ran == kThreads * kEach; }));
    QCoreApplication::processEvents(); // nothing more comes
    EXPECT_EQ(ran, kThreads * kEach);
    EXPECT_EQ(offThread, 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(kEach));
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(seen[t][i], std::to_string(t) + ":" + std::to_string(i) + std::string(40, 'x'));
    }
}

TEST(UiCourier, AWaiterResumesOnlyOnceItsWorkHasRunEvenWhenANestedLoopRunsTheWorkBehindIt) {
    Courier courier;
    std::vector<std::string> order; // UI thread only
    std::atomic<int> released{0};
    std::atomic<bool> firstRunning{false};
    bool firstAnswer = false, secondAnswer = false;
    // Set as each work's last statement: a waiter that resumes sees its own.
    std::atomic<bool> firstDone{false}, secondDone{false};
    std::thread first([&] {
        firstAnswer = courier.run_and_wait([&] {
            order.push_back("first begins");
            firstRunning.store(true);
            // A modal loop inside the work: the work queued behind it runs in its passes.
            pump_until([&] { return order.size() >= 2; });
            order.push_back("first ends");
            firstDone.store(true);
        });
        EXPECT_TRUE(firstDone.load()) << "the first waiter resumed before its work ended";
        released.fetch_add(1);
    });
    std::thread second([&] {
        while (!firstRunning.load()) std::this_thread::yield();
        secondAnswer = courier.run_and_wait([&] {
            order.push_back("second");
            secondDone.store(true);
        });
        EXPECT_TRUE(secondDone.load()) << "the second waiter resumed before its work ended";
        released.fetch_add(1);
    });
    ASSERT_TRUE(pump_until([&] { return released.load() == 2; }));
    first.join();
    second.join();
    EXPECT_TRUE(firstAnswer);
    EXPECT_TRUE(secondAnswer);
    EXPECT_EQ(order, (std::vector<std::string>{"first begins", "second", "first ends"}));
    // On its own thread a wait runs the work at once.
    bool inline_ran = false;
    EXPECT_TRUE(courier.run_and_wait([&] { inline_ran = true; }));
    EXPECT_TRUE(inline_ran);
}

TEST(UiCourier, ACourierThatGoesDropsItsQueuedWorkAndReleasesItsWaiter) {
    auto courier = std::make_unique<Courier>();
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    bool ran = false;
    EXPECT_TRUE(courier->post([&ran, alive] { ran = true; }));
    alive.reset();
    EXPECT_FALSE(watch.expired()); // the queue holds the work's captures
    int answer = -1;
    Courier *raw = courier.get();
    std::thread waiter([&answer, &ran, raw] { answer = raw->run_and_wait([&ran] { ran = true; }) ? 1 : 0; });
    while (courier->pending() < 2) std::this_thread::yield();
    courier.reset();
    waiter.join();
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(watch.expired());
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST(UiCourier, TheApplicationsCourierRunsWorkFromAnotherThreadAndAnswersAWait) {
    std::atomic<bool> posted{false};
    bool ranOnUi = false;
    int answer = 0;
    std::thread t([&] {
        posted.store(tb::ui::post_to_ui([&] { ranOnUi = QThread::currentThread() == qApp->thread(); }));
        EXPECT_TRUE(tb::ui::run_on_ui([&] { answer = 42; }));
    });
    ASSERT_TRUE(pump_until([&] { return answer == 42; }));
    t.join();
    EXPECT_TRUE(posted.load());
    EXPECT_TRUE(ranOnUi);
}

} // namespace
