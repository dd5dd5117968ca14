// The end of an agent's run: a record that the channel took before the agent stopped
// taking records is served and answered, and the name is given up before the end, so that
// a later sender starts another agent. In this process, the loop with the event-channel
// module and a record sent just before the channel closes (the idle end and a requested
// end); then the staged program: a run for "-v" or "-h" takes no name, and agents ending
// after one idle second are asked again and again.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "channel/channel_module.h"
#include "framework/framework.h"
#include "program/agent_program.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_ext_events.h"

namespace tb::urlagent {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string socket_of(const std::string &name) { return testing::test_home() + "/run/tamberly/zec/" + name; }

ZECEventRecord *request_record(int32_t key, const char *selector) {
    ZECEventRecord *r = nullptr;
    if (ZECCreateEventRecord(0, &r) != 0 || !r) return nullptr;
    r->type = ZEC_REQUEST_EX;
    r->requestKey = key;
    r->u.requestEx.url = cp_strdupA(selector);
    r->u.requestEx.action = cp_strdupA("submit");
    return r;
}

// ---- the loop in this process ----

constexpr const char *kOwnName = "uaend";
constexpr const char *kEndsTheRun = "ends the run";
constexpr const char *kQueuedBehind = "queued behind";
constexpr const char *kLate = "late";
constexpr const char *kLateWorking = "late, still working";

std::vector<std::string> g_started, g_finished, g_answered;
const char *g_lateSelector = nullptr; // what reaches the channel after the loop's last take
int g_closings = 0;

// A request still working after its start: its work ends when it is triggered.
int16_t finish(SarvekInstance *inst, VQSObject, const char *, VQSObject, char **) {
    g_finished.push_back(inst->requestSelector);
    return ZMSetInstanceComplete(inst, 0);
}
int16_t serve(SarvekInstance *inst, VQSObject, const char *, VQSObject, char **) {
    g_started.push_back(inst->requestSelector);
    if (inst->requestSelector == kEndsTheRun) ZMStartModuleShutdown(inst->env);
    if (inst->requestSelector == kLateWorking) {
        ZMSetInstanceComplete(inst, -1);
        ZMSetTriggerEntryPoint(inst, &finish);
        ZMTriggerInstance(inst);
    }
    return 0;
}
int16_t record_answer(SarvekEnvironment *, SarvekInstance *inst) {
    g_answered.push_back(inst->requestSelector);
    return 0;
}
int16_t end_when_idle(SarvekEnvironment *env) { return ZMStartModuleShutdown(env); }

void send_to_self(const char *selector) {
    ZECEventRecord *r = request_record(7, selector);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ZECSendEvent(0, kOwnName, r), 0) << selector;
    ZECFreeEventRecord(0, &r);
}
// The first time the run ends, a record may reach the channel after the loop's last take.
void a_late_record(SarvekEnvironment *) {
    if (g_closings++ == 0 && g_lateSelector) send_to_self(g_lateSelector);
}

TEST(AgentEnd, ARecordTakenJustBeforeTheEndIsServedAndAnswered) {
    const struct {
        const char *what;
        std::vector<const char *> sent; // before the loop starts, in this order
        const char *late;
        std::vector<std::string> served, finished;
    } cases[] = {
        // The idle end gives way to the record, which is served as any other.
        {"idle end", {}, kLate, {kLate}, {}},
        // The idle end gives way for as long as the request works: it is not cut short.
        {"idle end, a request that works on", {}, kLateWorking, {kLateWorking}, {kLateWorking}},
        // A request that ends the run: the late record is served and answered before the end.
        {"requested end", {kEndsTheRun}, kLate, {kEndsTheRun, kLate}, {}},
        // Both taken in one turn, the newest handled first: the one behind it still waits
        // in the agent's queue when the run ends, and is served before the end.
        {"requested end, a record queued behind", {kQueuedBehind, kEndsTheRun}, nullptr,
         {kEndsTheRun, kQueuedBehind}, {}},
    };
    for (const auto &c : cases) {
        g_started.clear();
        g_finished.clear();
        g_answered.clear();
        g_closings = 0;
        g_lateSelector = c.late;
        ASSERT_EQ(ZECSetIdentifier(0, 0, kOwnName), 0) << c.what;
        SarvekEnvironment *env = ZMCreateInitRecord(0, nullptr);
        ASSERT_NE(env, nullptr);
        SarvekModule m = channel_module_slots();
        m.SendResponse = &record_answer;
        int16_t index = -1;
        ASSERT_EQ(ZMRegisterModule(env, 0, &index, &m), 0);
        ASSERT_EQ(attach_channel(index), 0);
        ZMSetBasicEntryPoint(env, &serve);
        ZMSetIdleTimeoutEntryPoint(env, &end_when_idle);
        ZMSetIdleTimeout(env, 1);
        ZMSetGlobalInstanceTimeout(env, 0);
        for (const char *selector : c.sent) send_to_self(selector);
        set_before_channel_closes(&a_late_record);
        ZMSetAppState(env, ZMAppStarting);
        EXPECT_EQ(ZMWinModuleEventLoop(env), 0) << c.what;
        set_before_channel_closes(nullptr);
        EXPECT_EQ(ZMGetAppState(env), ZMAppFinished) << c.what;
        EXPECT_EQ(g_started, c.served) << c.what;
        EXPECT_EQ(g_finished, c.finished) << c.what << ": a request was cut short by the end";
        EXPECT_EQ(g_answered, c.served) << c.what;
        if (c.late) {
            EXPECT_GE(g_closings, 2) << c.what << ": the channel closed with the record still waiting";
        }
        // The name was given up before the end: a sender finds nobody.
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket_of(kOwnName)))) << c.what;
        ZMFreeInitRecord(&env);
        ZEClearError(0);
    }
}

// ---- the staged program ----

// A run that only shows its version or usage serves nothing and takes no name: it runs
// (status 0) while another program answers as "urlagent", and never takes a record.
TEST(AgentEnd, AVersionOrUsageRunTakesNoName) {
    ASSERT_EQ(ZECSetIdentifier(0, 0, "urlagent"), 0);
    const struct {
        const char *option, *says;
    } cases[] = {{"-v", "urlagent version: "}, {"-h", "urlagent usage:"}};
    for (const auto &c : cases) {
        int status = -1;
        const std::string out = testing::run_capture({TB_STAGE_BIN "/urlagent", c.option}, &status);
        EXPECT_EQ(status, 0) << c.option;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.option << ": " << out;
    }
    EXPECT_TRUE(fs::exists(fs::symlink_status(socket_of("urlagent"))));
}

// The agent the channel starts takes this process's environment: its preferences end it
// one second after its last request.
class AgentIdleEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        const char *data = std::getenv("XDG_DATA_HOME");
        ASSERT_NE(data, nullptr);
        const std::string prefs = std::string(data) + "/Tamberly/Viewer 6.5/prefs";
        fs::create_directories(prefs);
        std::ofstream(prefs + "/prefs.config") << "URLIdleTimeout=1\n";
        ASSERT_EQ(ZECSetIdentifier(0, 0, "uaendpeer"), 0);
        ASSERT_EQ(ZECSetApplicationDirPath(0, TB_STAGE_BIN), 0);
        ASSERT_EQ(ZECGetWakeDescriptor(0, &wake_), 0);
    }
    void TearDown() override {
        // No agent of this test outlives it: each ends after its idle second.
        for (intptr_t pid : agents_) {
            const auto end = Clock::now() + std::chrono::seconds(30);
            while (::kill(static_cast<pid_t>(pid), 0) == 0 && Clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (::kill(static_cast<pid_t>(pid), 0) == 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
    // The next record that is not a ping, within `ms`.
    ZECEventRecord *answer(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            ZECEventRecord *r = nullptr;
            EXPECT_EQ(ZECReceiveEvent(0, ZEC_MSG_POKE, 0, 0, &r), 0);
            if (r && r->type == ZEC_REQUEST && r->u.request.url && std::string(r->u.request.url) == kPingSelector) {
                ZECFreeEventRecord(0, &r);
                continue;
            }
            if (r) return r;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return nullptr;
            pollfd p{wake_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left));
        }
    }

    int32_t wake_ = -1;
    std::set<intptr_t> agents_;
};

// Requests sent at pauses around the agent's end (one idle second, then a turn of its
// loop) reach it while it runs, while it ends, or after it has gone: each is taken by the
// first send (by the agent that runs, or by one the channel starts) and answered.
TEST_F(AgentIdleEnd, EveryRequestIsAnsweredWhileAgentsEndAndStart) {
    // The agent ends one to three seconds after its last request (whole seconds of idle
    // time, then a turn of its loop): the pauses fall before, around and after that.
    constexpr int kRequests = 12;
    const int pausesMs[] = {1000, 1400, 1800, 2200, 2600, 3200};
    for (int i = 0; i < kRequests; ++i) {
        const std::string data = ZMSpoolFolder() + "/end-" + std::to_string(i) + ".dat";
        std::ofstream(data) << "n=" << i;
        ZECEventRecord *r = request_record(1000 + i, "http://127.0.0.1:1/");
        ASSERT_NE(r, nullptr);
        r->u.requestEx.dataPath = cp_strdupA(data.c_str());
        r->u.requestEx.deleteData = -1;
        r->u.requestEx.dataType = cp_strdupA("application/x-www-form-urlencoded");
        const int16_t sent = ZECSendEvent(0, "urlagent", r);
        ZECFreeEventRecord(0, &r);
        ASSERT_EQ(sent, 0) << "request " << i << " was not taken: " << (ZEGetErrorStack(0) ? ZEGetErrorStack(0) : "");
        ZECEventRecord *a = answer(60000);
        ASSERT_NE(a, nullptr) << "request " << i << " was taken and never answered";
        EXPECT_EQ(a->type, ZEC_RESULT) << i;
        EXPECT_EQ(a->requestKey, 1000 + i);
        if (a->senderWindow > 0) agents_.insert(a->senderWindow);
        if (a->type == ZEC_RESULT && a->u.result.resultPath) fs::remove(a->u.result.resultPath);
        ZECFreeEventRecord(0, &a);
        std::this_thread::sleep_for(std::chrono::milliseconds(pausesMs[i % std::size(pausesMs)]));
    }
    EXPECT_GT(agents_.size(), 1u) << "no agent ended between the requests: the loop did not reach an idle end";
}

} // namespace
} // namespace tb::urlagent
