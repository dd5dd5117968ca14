// Relaunching the viewer and the error form's hand-off.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/command_line.h"
#include "app/relaunch.h"

namespace tb::viewer {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(Relaunch, ArgumentsPerFlagSet) {
    const std::string exe = "/opt/lumaview dir/lumaview";
    struct Row {
        std::string path;
        int flags;
        Args want;
    };
    const std::vector<Row> rows = {
        {"", kDocPrefsForm | kDocTemporary | kDocTemporaryToo, {exe, "-prefs"}},
        {"/tmp/f.xfdl", kDocTemporary | kDocTemporaryToo, {exe, "-t", "/tmp/f.xfdl"}},
        {"/tmp/f.xfdl", kDocTemporary, {exe, "/tmp/f.xfdl"}}, // 0x4 alone is not "t"
        {"/tmp/e.xfdl", kDocErrorForm, {exe, "-error", "/tmp/e.xfdl"}},
        {"", kDocHelpForm, {exe, "/opt/HELP/ViewerHelp_en.xfdl"}},
        {"/home/u/second form.xfdl", 0, {exe, "/home/u/second form.xfdl"}},
        {"-odd.xfdl", 0, {exe, "--", "-odd.xfdl"}},
        // Prefs wins over the others; a quote or a blank in a path stays one argument.
        {"/t/a\"b.xfdl", kDocPrefsForm | kDocErrorForm, {exe, "-prefs", "/t/a\"b.xfdl"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.flags);
        EXPECT_EQ(relaunch_arguments(exe, r.path, r.flags, "/opt/HELP/ViewerHelp_en.xfdl"), r.want);
    }
    // Every relaunch line is one the viewer reads back.
    for (const Row &r : rows) {
        Args args = relaunch_arguments(exe, r.path, r.flags, "/h.xfdl");
        args.erase(args.begin());
        CommandLine cl;
        std::string error;
        EXPECT_TRUE(parse_command_line(args, &cl, &error)) << error;
    }
}

TEST(Relaunch, AFailedStartDeletesATemporaryFile) {
    char pattern[] = "/tmp/viewer_relaunch_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string file = std::string(pattern) + "/tmp.xfdl";
    std::ofstream(file) << "x";
    EXPECT_EQ(relaunch(std::string(pattern) + "/no-such-program", file, kDocTemporary | kDocTemporaryToo, ""), -1);
    EXPECT_FALSE(fs::exists(file));
    // A started program: /bin/true with the relaunch words as arguments.
    const pid_t pid = relaunch("/bin/true", "", kDocPrefsForm, "");
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    fs::remove_all(pattern);
}

// A started viewer that nobody waits for is reaped when it ends: no zombie stays behind
// (a zombie still answers kill(pid, 0); a reaped process id does not).
TEST(Relaunch, AStartedProgramIsReapedWhenItEnds) {
    const pid_t pid = relaunch("/bin/true", "", 0, "");
    ASSERT_GT(pid, 0);
    reap_in_background(pid);
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = ::kill(pid, 0) != 0 && errno == ESRCH;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the ended program stayed a zombie";
}

// The clock of the hand-off is injected: each reading moves a second on, so a file that
// is never taken times out after about five readings without a real five-second wait.
TEST(Relaunch, ErrorFormHandOffTakenAndTimedOut) {
    char pattern[] = "/tmp/viewer_handoff_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string kept = std::string(pattern) + "/kept.xfdl";
    const std::string taken = std::string(pattern) + "/taken.xfdl";
    std::ofstream(kept) << "x";
    std::ofstream(taken) << "x";

    auto fake = std::chrono::steady_clock::time_point{};
    int readings = 0;
    const MonotonicClock stepping = [&] {
        ++readings;
        fake += std::chrono::seconds(1);
        return fake;
    };
    // The limit of a plain build (an instrumented one waits longer).
    constexpr std::chrono::milliseconds kLimit{5000};
    const auto realStart = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for_hand_off(watch_folder_of(kept), kept, kLimit, stepping), HandOff::TimedOut);
    EXPECT_LE(readings, 7);
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(4));

    // A viewer that deletes the file: the wait ends at the deletion.
    const int fd = watch_folder_of(taken);
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fs::remove(taken);
    });
    const MonotonicClock real = [] { return std::chrono::steady_clock::now(); };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for_hand_off(fd, taken, kHandOffLimit, real), HandOff::Taken);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    other.join();
    EXPECT_EQ(wait_for_hand_off(-1, taken, kHandOffLimit, real), HandOff::NotWatched);
    fs::remove_all(pattern);
}

} // namespace
} // namespace tb::viewer
