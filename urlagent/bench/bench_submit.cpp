// A 1 MB URL-encoded submission through the running agent (a request sent over the event
// channel, its result received) against curl posting the same file (`curl --data-binary
// @file`) to the same loopback server, in one run. The agent and curl are processes of
// their own, so the times compared are wall times. Prints "agent / curl: <ratio>".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "framework/framework.h"
#include "http_server.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_ext_events.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using tb::urlagent::www::testing::LoopbackServer;

struct Setup {
    std::string home, data, url;
    std::unique_ptr<LoopbackServer> server;
    int wake = -1;
    int32_t key = 100;
    bool ok = false;
};
Setup *g = nullptr;

// The result of the request with this key, within the seconds.
bool await_result(int32_t key, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        ZECEventRecord *r = nullptr;
        ZECReceiveEvent(0, ZEC_MSG_POKE, 0, 0, &r);
        if (!r) {
            pollfd p{g->wake, POLLIN, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        const bool mine = r->type == ZEC_RESULT && r->requestKey == key;
        const bool failed = mine && r->u.result.resultStatus != 0;
        if (mine && r->u.result.resultPath) fs::remove(r->u.result.resultPath);
        ZECFreeEventRecord(0, &r);
        if (mine) return !failed;
    }
    return false;
}

bool submit_through_agent() {
    ZECEventRecord *r = nullptr;
    if (ZECCreateEventRecord(0, &r) != 0) return false;
    const int32_t key = ++g->key;
    r->type = ZEC_REQUEST_EX;
    r->requestKey = key;
    r->u.requestEx.dataPath = cp_strdupA(g->data.c_str());
    r->u.requestEx.deleteData = 0;
    r->u.requestEx.url = cp_strdupA(g->url.c_str());
    r->u.requestEx.dataType = cp_strdupA("application/x-www-form-urlencoded");
    r->u.requestEx.action = cp_strdupA("submit");
    const bool sent = ZECSendEvent(0, "urlagent", r) == 0;
    ZECFreeEventRecord(0, &r);
    return sent && await_result(key, 60);
}

bool run_curl(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const int e = posix_spawnp(&pid, "curl", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (e != 0) return false;
    int st = 0;
    return ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

bool submit_with_curl() {
    return run_curl({"curl", "-s", "-f", "-o", "/dev/null", "-H", "Content-Type: application/x-www-form-urlencoded",
                     "--data-binary", "@" + g->data, g->url});
}

void BM_AgentSubmit(benchmark::State &state) {
    if (!g->ok) return state.SkipWithError("set-up failed");
    for (auto _ : state)
        if (!submit_through_agent()) return state.SkipWithError("the agent did not answer");
}
BENCHMARK(BM_AgentSubmit)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_CurlSubmit(benchmark::State &state) {
    if (!g->ok) return state.SkipWithError("set-up failed");
    for (auto _ : state)
        if (!submit_with_curl()) return state.SkipWithError("curl failed");
}
BENCHMARK(BM_CurlSubmit)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// For reading the pair: what of curl's time is its own start ("curl --version").
void BM_CurlStart(benchmark::State &state) {
    for (auto _ : state)
        if (!run_curl({"curl", "--version"})) return state.SkipWithError("curl failed");
}
BENCHMARK(BM_CurlStart)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

class WallRatio : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (!r.error_occurred && r.iterations > 0) times[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv) {
    Setup setup;
    g = &setup;
    char pattern[] = "/tmp/urlagent_bench_XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    setup.home = pattern;
    for (const char *d : {"/run", "/share", "/config", "/state", "/tmp"}) fs::create_directories(setup.home + d);
    fs::permissions(setup.home + "/run", fs::perms::owner_all);
    ::setenv("HOME", setup.home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (setup.home + "/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (setup.home + "/config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (setup.home + "/state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (setup.home + "/run").c_str(), 1);
    ::setenv("TMPDIR", (setup.home + "/tmp").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("TAMBERLY_INI", TB_STAGE_BIN "/TamberlyAPI.ini", 1);
    if (VQSInitialize("urlagent_bench", "6.5.0", "6.5.0") == 0 && ZECInitialize(0) == 0 &&
        ZECSetIdentifier(0, 0, "uabench") == 0 && ZECSetApplicationDirPath(0, TB_STAGE_BIN) == 0 &&
        ZECGetWakeDescriptor(0, &setup.wake) == 0) {
        fs::create_directories(setup.home + "/srv");
        setup.server = std::make_unique<LoopbackServer>(setup.home + "/srv");
        // 1 MB of URL-encoded fields.
        setup.data = tb::urlagent::ZMSpoolFolder() + "/bench.dat";
        std::string body;
        for (int i = 0; body.size() < (1 << 20); ++i) body += "field" + std::to_string(i) + "=value%20" + std::to_string(i) + "&";
        body.resize(1 << 20);
        std::ofstream(setup.data, std::ios::binary) << body;
        setup.url = "http://127.0.0.1:" + std::to_string(setup.server->port()) + "/status/204";
        // The agent is started by the first request and kept busy from then on.
        setup.ok = setup.server->running() && submit_through_agent();
        if (!setup.ok) std::fprintf(stderr, "set-up failed: the agent did not answer the first submission\n");
    }
    benchmark::Initialize(&argc, argv);
    WallRatio reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto a = reporter.times.find("BM_AgentSubmit"), c = reporter.times.find("BM_CurlSubmit"),
               st = reporter.times.find("BM_CurlStart");
    if (a != reporter.times.end() && c != reporter.times.end() && c->second > 0) {
        std::printf("agent / curl (1 MB URL-encoded submission, wall time): %.2f\n", a->second / c->second);
        if (st != reporter.times.end() && c->second > st->second)
            std::printf("agent / curl without its process start: %.2f\n", a->second / (c->second - st->second));
    } else {
        std::printf("agent / curl: not measured\n");
    }
    // Every body the server received is the whole megabyte.
    size_t bodies = 0, whole = 0;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(setup.home + "/srv/record", ec))
        if (e.path().extension() == ".body") {
            ++bodies;
            if (e.file_size() == (1u << 20)) ++whole;
        }
    std::printf("bodies received: %zu, of 1 MB: %zu\n", bodies, whole);
    setup.server.reset();
    ZECShutdown(0);
    ShutdownVQS();
    fs::remove_all(setup.home, ec);
    return 0;
}
