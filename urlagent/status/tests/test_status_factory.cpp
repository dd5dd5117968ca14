// The factory in a process without Qt running: a display that is named but cannot be
// reached gives the no-window status window instead of ending the program.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include "urlagent/status/status_window.h"

namespace tb::urlagent {
namespace {

TEST(StatusWindowFactory, AnUnreachableDisplayGivesNoWindow) {
    // A display number whose socket does not exist: nothing answers there.
    struct stat st;
    ASSERT_NE(stat("/tmp/.X11-unix/X77", &st), 0) << "display :77 exists on this machine";
    setenv("DISPLAY", ":77", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    std::unique_ptr<StatusWindow> w = make_status_window({});
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->has_window());
    EXPECT_EQ(getenv("QT_QPA_PLATFORM"), nullptr) << "the fallback setting is not left for programs we start";
    Credentials got;
    EXPECT_EQ(w->ask_credentials(PromptRequest{"realm", "host", true}, got), PromptAnswer::not_answered);
}

}  // namespace
}  // namespace tb::urlagent
