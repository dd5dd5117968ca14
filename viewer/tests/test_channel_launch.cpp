// The event channel starts the staged viewer by its name: a record to "lumaview" with
// nobody listening starts it (with "-R-"), and it answers; a queued record wakes its window
// at once (its wake-up descriptor, no polling timer); a shutdown record ends it.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tamberly/cp_string.h"
#include "tamberly/legacy_ext_events.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class ChannelLaunch : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/viewer_channel_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        home = pattern;
        fs::create_directories(home + "/run");
        fs::permissions(home + "/run", fs::perms::owner_all);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
        setenv("TMPDIR", home.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TAMBERLY_INI", TB_STAGE_BIN "/TamberlyAPI.ini", 1);
        ASSERT_EQ(VQSInitialize("viewer_channel", "6.5.0", "6.5"), 0);
        ASSERT_EQ(ZECInitialize(0), 0);
        ASSERT_EQ(ZECSetIdentifier(0, 0, "chantest"), 0);
        ASSERT_EQ(ZECSetApplicationDirPath(0, TB_STAGE_BIN), 0);
        ASSERT_EQ(ZECGetWakeDescriptor(0, &wake), 0);
    }
    void TearDown() override {
        // Every program the channel started, also one that never answered: a viewer left
        // running would keep the test's output open after the test ends.
        end_children();
        ZECShutdown(0);
        ShutdownVQS();
        fs::remove_all(home);
    }

    // Sends a plain record with the key to the viewer.
    void send(int32_t key, int16_t type = ZEC_PLAIN) {
        ZECEventRecord *r = nullptr;
        ASSERT_EQ(ZECCreateEventRecord(0, &r), 0);
        r->type = type;
        r->requestKey = key;
        ASSERT_EQ(ZECSendEvent(0, "lumaview", r), 0);
        ZECFreeEventRecord(0, &r);
    }
    // The next received record within `ms`, by the wake-up descriptor.
    ZECEventRecord *next(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            ZECEventRecord *r = nullptr;
            EXPECT_EQ(ZECReceiveEvent(0, ZEC_MSG_POKE, 0, 0, &r), 0);
            if (r) return r;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return nullptr;
            pollfd p{wake, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left));
        }
    }

    static void end_children() {
        const std::string self = std::to_string(::getpid());
        for (const auto &entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // pid (command) state ppid ...: the command may hold spaces, so read after ')'.
            const size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 1));
            std::string state, parent;
            rest >> state >> parent;
            if (parent != self) continue;
            const pid_t child = static_cast<pid_t>(std::stol(name));
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }

    std::string home;
    int32_t wake = -1;
    pid_t viewer = 0;
};

TEST_F(ChannelLaunch, AStartedViewerAnswersWakesAtOnceAndEnds) {
    send(7); // nobody listens: the channel starts the viewer of its table
    if (HasFatalFailure()) return;
    ZECEventRecord *answer = next(60000);
    ASSERT_NE(answer, nullptr) << "the started viewer did not answer";
    EXPECT_EQ(answer->type, ZEC_ACK);
    EXPECT_EQ(answer->requestKey, 7);
    EXPECT_STREQ(answer->senderId, "lumaview");
    viewer = static_cast<pid_t>(answer->senderWindow);
    ZECFreeEventRecord(0, &answer);
    char *path = nullptr;
    ASSERT_EQ(ZECGetAppPath(0, viewer, &path), 0);
    EXPECT_EQ(fs::path(path).filename(), "lumaview");
    cp_freeA(path);

    // From the moment the viewer queued a record (the send returns then) to its answer:
    // the best of several rounds stays within 50 ms.
    auto best = std::chrono::milliseconds(100000);
    for (int key = 100; key < 110; ++key) {
        send(key);
        const auto queued = Clock::now();
        ZECEventRecord *r = next(10000);
        ASSERT_NE(r, nullptr) << key;
        EXPECT_EQ(r->requestKey, key);
        ZECFreeEventRecord(0, &r);
        best = std::min(best, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - queued));
    }
    EXPECT_LE(best.count(), 50);

    send(0, ZEC_SHUTDOWN);
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (::kill(viewer, 0) == 0 && Clock::now() < end) {
        ::waitpid(viewer, nullptr, WNOHANG);
        ::usleep(20000);
    }
    EXPECT_NE(::kill(viewer, 0), 0) << "the viewer did not end on the shutdown record";
}

} // namespace
