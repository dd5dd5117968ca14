// The splash on the UI thread with an injected monotonic clock.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <string>
#include <thread>

#include "system.h"
#include "viewerkit/splash.h"

namespace {

using namespace std::chrono_literals;
using tb::viewer::Splash;

TEST(ViewerSplash, ShowsOnlyAfterNineSecondsAndFollowsHideAndEnd) {
    Splash &s = Splash::instance();
    auto now = std::chrono::steady_clock::time_point{} + 1000h;
    s.setClock([&] { return now; });
    s.start();
    s.start(); // one splash
    s.progress("Loading modules", 40, 0, 2);
    now += 8999ms;
    s.tick();
    EXPECT_FALSE(s.isShown());
    now += 1ms;
    s.tick();
    EXPECT_TRUE(s.isShown());
    EXPECT_EQ(s.line1(), "Initializing Tamberly(TM) API");
    EXPECT_EQ(s.line2(), "Loading modules");
    EXPECT_EQ(s.percent(), 40);
    s.hide();
    s.tick();
    EXPECT_FALSE(s.isShown());
    s.unhide();
    s.tick();
    EXPECT_TRUE(s.isShown());
    s.progress("Phase two", -1, 0, 1);
    s.progress("", -1, 2, 1); // flags 2 clears line 2
    EXPECT_EQ(s.line1(), "Phase two");
    EXPECT_EQ(s.line2(), "");
    EXPECT_EQ(s.percent(), 40);
    s.progress("", 100, 0, 0); // kind 0 ends it
    EXPECT_FALSE(s.running());
    EXPECT_FALSE(s.isShown());

    // Ended before it ever appeared: nothing is shown.
    s.start();
    now += 1000ms;
    s.tick();
    s.end();
    EXPECT_FALSE(s.running());
    now += 20s;
    s.tick();
    EXPECT_FALSE(s.isShown());
    s.setClock(nullptr);
}

// The start-up reports progress from its own thread while the UI thread ticks the shown
// window: texts, percentage and the hide and show flags pass through the splash's lock
// (ThreadSanitizer, which runs this test, sees any access outside it), and the window ends
// with the last report.
TEST(ViewerSplash, ProgressFromAnotherThreadWhileTheWindowTicks) {
    Splash &s = Splash::instance();
    auto now = std::chrono::steady_clock::time_point{} + 3000h;
    s.setClock([&] { return now; }); // read by the UI thread alone (start and tick)
    s.start();
    now += 10s;
    s.tick();
    ASSERT_TRUE(s.isShown());
    constexpr int kReports = 200;
    // The reporter starts once the UI thread is ticking, and halfway it waits until the UI
    // thread has ticked again and read the texts, so that the two overlap however the
    // threads are scheduled (on a loaded machine the reports could otherwise all be made
    // before the first tick, or between two ticks).
    std::atomic<bool> ticking{false}, halfway{false}, seenHalfway{false}, done{false};
    std::thread reporter([&] {
        while (!ticking.load()) std::this_thread::yield();
        for (int i = 0; i <= kReports; ++i) {
            s.progress("Step " + std::to_string(i), i * 100 / kReports, 0, 2);
            s.progress("Phase " + std::to_string(i), -1, i % 2 ? 4 : 8, 1); // hide, then show again
            if (i == kReports / 2) {
                halfway = true;
                while (!seenHalfway.load()) std::this_thread::yield();
            }
        }
        done = true;
    });
    std::string line1AtHalfway, line2AtHalfway;
    int percentAtHalfway = -1;
    while (!done.load()) {
        s.tick();
        ticking = true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (halfway.load() && !seenHalfway.load()) {
            // The reporter waits: what the window shows now is its report from halfway.
            line1AtHalfway = s.line1();
            line2AtHalfway = s.line2();
            percentAtHalfway = s.percent();
            seenHalfway = true;
        }
    }
    reporter.join();
    s.tick();
    EXPECT_EQ(line1AtHalfway, "Phase " + std::to_string(kReports / 2)) << "the UI thread saw the other thread's report";
    EXPECT_EQ(line2AtHalfway, "Step " + std::to_string(kReports / 2));
    EXPECT_EQ(percentAtHalfway, 50);
    EXPECT_EQ(s.line1(), "Phase " + std::to_string(kReports));
    EXPECT_EQ(s.line2(), "Step " + std::to_string(kReports));
    EXPECT_EQ(s.percent(), 100);
    EXPECT_TRUE(s.isShown()); // the last report showed it again
    s.end();
    EXPECT_FALSE(s.running());
    s.setClock(nullptr);
}

} // namespace
