// The staged API started once per test program in a private set of folders.
#include "api_fixture.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_ext_events.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

// Makes a private folder tree, points the home, XDG and temporary folder variables at it, and only
// then starts the API and its event channel. Googletest does this once before the first test and
// undoes it after the last. run_capture hands this same environment to the programs it starts, so
// they work in the same folders.
extern char **environ;

namespace tb::urlagent::testing {

namespace {
std::string g_home;

class ApiEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/urlagent_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        g_home = pattern;
        namespace fs = std::filesystem;
        for (const char *d : {"/run", "/share", "/config", "/state", "/tmp"}) fs::create_directories(g_home + d);
        // A runtime folder must be open to its owner alone, whatever the umask left.
        fs::permissions(g_home + "/run", fs::perms::owner_all);
        setenv("HOME", g_home.c_str(), 1);
        setenv("XDG_DATA_HOME", (g_home + "/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (g_home + "/config").c_str(), 1);
        setenv("XDG_STATE_HOME", (g_home + "/state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (g_home + "/run").c_str(), 1);
        setenv("TMPDIR", (g_home + "/tmp").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TAMBERLY_INI", TB_STAGE_BIN "/TamberlyAPI.ini", 1);
        ASSERT_EQ(VQSInitialize("urlagent_test", "6.5.0", "6.5.0"), 0);
        ASSERT_EQ(ZECInitialize(0), 0);
    }
    void TearDown() override {
        ZECShutdown(0);
        ShutdownVQS();
        // With an error code, remove_all reports a failed removal here instead of throwing out of
        // the teardown.
        std::error_code ec;
        std::filesystem::remove_all(g_home, ec);
    }
};

[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new ApiEnvironment);
} // namespace

const std::string &test_home() { return g_home; }

std::string run_capture(const std::vector<std::string> &argv, int *status) {
    int fds[2];
    if (::pipe(fds) != 0) return "";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int e = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // The parent's write end is closed by now; otherwise the read loop would never see the end of
    // the output. Reading comes before waitpid because a child facing a full pipe would block and
    // never exit.
    std::string out;
    if (e == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        int st = 0;
        ::waitpid(pid, &st, 0);
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    } else {
        *status = -1;
    }
    ::close(fds[0]);
    return out;
}

} // namespace tb::urlagent::testing
