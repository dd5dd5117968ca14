// The splash on the UI thread with an injected monotonic clock.
#include <gtest/gtest.h>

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

} // namespace
