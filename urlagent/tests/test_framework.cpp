// The module framework with fake modules: the vote, module registration, the order of
// triggers, timeouts and pings on an injected clock, the idle timeout, the address of
// ZMSendRequest, answers without a SendResponse slot, module data without a free slot,
// the deletion of input files, and triggers from worker threads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "framework/framework.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/tb_messages.h"

namespace tb::urlagent {
namespace {

namespace fs = std::filesystem;

// What the fake modules saw, in order.
struct Journal {
    std::vector<std::string> lines;
    std::vector<int16_t> votes; // vote of module i
    int16_t initResult = 0;
};
Journal *g_journal = nullptr;

void note(const std::string &s) { g_journal->lines.push_back(s); }

int32_t last_message() {
    int32_t line = 0, kind = 0, cause = 0, location = 0, message = -1;
    char *text = nullptr;
    ZERetrieveError(0, &line, &kind, &cause, &location, &message, &text);
    cp_freeA(text);
    return message;
}

template <int N> int16_t vote(SarvekEnvironment *) { return g_journal->votes[N]; }
int16_t init_code(SarvekEnvironment *, int16_t) { return g_journal->initResult; }
int16_t send_response(SarvekEnvironment *, SarvekInstance *inst) {
    note("answer " + inst->requestSelector);
    return 0;
}
int16_t send_ping(SarvekInstance *inst) {
    note("ping " + inst->requestSelector);
    return 0;
}
int16_t send_request(SarvekEnvironment *, const char *app, const char *sub, int32_t, const char *, const char *,
                     int16_t, int16_t) {
    note(std::string("request ") + app + "|" + sub);
    return 0;
}
int16_t trigger(SarvekInstance *inst, VQSObject, const char *, VQSObject, char **) {
    note("trigger " + inst->requestSelector);
    ZMSetInstanceComplete(inst, 0);
    return 0;
}
int16_t timeout_entry(SarvekInstance *inst, VQSObject, const char *, VQSObject, char **) {
    note("timeout " + inst->requestSelector);
    ZMSetInstanceComplete(inst, 0);
    return 0;
}
int16_t idle_entry(SarvekEnvironment *) {
    note("idle timeout");
    return 0;
}
int16_t global_shutdown(SarvekInstance *inst, int16_t reason) {
    note("shutdown " + inst->requestSelector + " " + std::to_string(reason));
    return 0;
}

class AgentFramework : public ::testing::Test {
  protected:
    void SetUp() override {
        g_journal = &journal;
        ZEClearError(0);
        env = ZMCreateInitRecord(0, nullptr);
        ASSERT_NE(env, nullptr);
        ZMSetClock(env, [this] { return now; });
    }
    void TearDown() override {
        ZMFreeInitRecord(&env);
        ZEClearError(0);
        g_journal = nullptr;
    }
    // A default module that answers, pings and sends requests.
    int16_t add_module(SarvekModule m = full_module(), int16_t flag = 0) {
        int16_t index = -1;
        EXPECT_EQ(ZMRegisterModule(env, flag, &index, &m), 0);
        return index;
    }
    static SarvekModule full_module() {
        SarvekModule m;
        m.SendResponse = &send_response;
        m.SendPing = &send_ping;
        m.SendRequest = &send_request;
        return m;
    }
    SarvekInstance *instance(const std::string &name) {
        SarvekInstance *inst = nullptr;
        EXPECT_EQ(ZMCreateInstanceRecord(env, &inst, -1), 0);
        inst->requestSelector = name;
        inst->complete = -1;
        inst->referenceTime = now;
        return inst;
    }
    void running() { ZMSetAppState(env, ZMAppRunning); }

    Journal journal;
    SarvekEnvironment *env = nullptr;
    int64_t now = 1000000;
};

TEST_F(AgentFramework, VoteTable) {
    struct Case {
        std::vector<int16_t> votes;
        int16_t winner;
    } cases[] = {
        {{50, 75, 0}, 1}, {{50, 50, 1}, 0}, {{0, 0, 0}, -1}, {{-5, 0, 3}, 2}, {{1, 75, 75}, 1}, {{0, -1, 0}, -1},
    };
    SarvekModule m0 = full_module(), m1 = full_module(), m2 = full_module();
    m0.OEDetection = &vote<0>;
    m1.OEDetection = &vote<1>;
    m2.OEDetection = &vote<2>;
    add_module(m0, 0);
    add_module(m1, -1);
    add_module(m2, -1);
    for (const Case &c : cases) {
        journal.votes = c.votes;
        ZEClearError(0);
        int16_t winner = 99;
        const int16_t r = ZMDetermineOperatingEnvironment(env, &winner);
        EXPECT_EQ(winner, c.winner);
        EXPECT_EQ(r, c.winner < 0 ? -1 : 0);
        EXPECT_NE(ZEIsError(), 0) << "no error for a vote without a winner";
    }
}

TEST_F(AgentFramework, RegistrationRefusesBadFlagsAndFailedInit) {
    SarvekModule m = full_module();
    int16_t index = -7;
    for (int16_t flag : {1, -2, 2}) {
        ZEClearError(0);
        EXPECT_EQ(ZMRegisterModule(env, flag, &index, &m), -1);
        EXPECT_EQ(last_message(), TB_MSG_INVALID_PARAMETERS);
    }
    EXPECT_EQ(index, -7);
    EXPECT_TRUE(env->modules.empty());
    m.InitCode = &init_code;
    journal.initResult = 5;
    ZEClearError(0);
    EXPECT_EQ(ZMRegisterModule(env, 0, &index, &m), 5);
    EXPECT_TRUE(env->modules.empty());
    EXPECT_EQ(env->defaultModule, -1);
    journal.initResult = 0;
    EXPECT_EQ(ZMRegisterModule(env, 0, &index, &m), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(env->defaultModule, 0);
}

TEST_F(AgentFramework, LastTriggeredRunsFirstOnePerPass) {
    add_module();
    running();
    SarvekInstance *a = instance("a");
    SarvekInstance *b = instance("b");
    ZMSetTriggerEntryPoint(a, &trigger);
    ZMSetTriggerEntryPoint(b, &trigger);
    ZMTriggerInstance(a);
    ZMTriggerInstance(b);
    ASSERT_EQ(ZMIdle(env), 0);
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"trigger b", "answer b"}));
    journal.lines.clear();
    ASSERT_EQ(ZMIdle(env), 0);
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"trigger a", "answer a"}));
    EXPECT_TRUE(env->instances.empty());
}

TEST_F(AgentFramework, TimeoutsAndPingsOnTheInjectedClock) {
    add_module();
    ZMSetGlobalShutdownEntryPoint(env, &global_shutdown);
    running();
    ZMSetGlobalInstanceTimeout(env, 0);
    SarvekInstance *never = instance("never"); // timeout 0: never expires
    SarvekInstance *own = instance("own");
    ZMSetInstanceTimeout(own, 10);
    ZMSetInstanceTimeoutEntryPoint(own, &timeout_entry);
    SarvekInstance *pinged = instance("pinged");
    pinged->pingTime = now;
    now += 10; // not yet past
    ASSERT_EQ(ZMIdle(env), 0);
    EXPECT_TRUE(journal.lines.empty());
    now += 1;
    ASSERT_EQ(ZMIdle(env), 0);
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"timeout own", "answer own", "shutdown own 0"}));
    journal.lines.clear();
    now += 240; // ping interval passed for "pinged" (at 1000000 + 251)
    ASSERT_EQ(ZMIdle(env), 0);
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"ping pinged"}));
    journal.lines.clear();
    // The global instance timeout ends what has no timeout of its own.
    ZMSetGlobalInstanceTimeout(env, 45);
    ASSERT_EQ(ZMIdle(env), 0);
    ASSERT_FALSE(journal.lines.empty());
    EXPECT_EQ(journal.lines[0], "answer never");
    (void)never;
}

TEST_F(AgentFramework, IdleTimeoutOnlyWithoutInstances) {
    add_module();
    ZMSetIdleTimeoutEntryPoint(env, &idle_entry);
    ZMSetIdleTimeout(env, 15);
    ZMSetGlobalInstanceTimeout(env, 0);
    running();
    SarvekInstance *inst = instance("busy");
    now += 100;
    ASSERT_EQ(ZMIdle(env), 0);
    EXPECT_TRUE(journal.lines.empty());
    ZMFreeInstanceRecord(env, &inst); // last activity becomes now
    now += 15;
    ASSERT_EQ(ZMIdle(env), 0);
    EXPECT_TRUE(journal.lines.empty());
    now += 1;
    ASSERT_EQ(ZMIdle(env), 0);
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"idle timeout"}));
    // Without an entry point the program starts stopping.
    ZMSetIdleTimeoutEntryPoint(env, nullptr);
    now += 16;
    ASSERT_EQ(ZMIdle(env), 0);
    EXPECT_EQ(ZMGetAppState(env), ZMAppStopping);
}

TEST_F(AgentFramework, SendRequestAddresses) {
    add_module();
    struct Case {
        const char *address;
        int16_t result;
        const char *seen;
    } cases[] = {
        {"application:lumaview", 0, "request lumaview|"},
        {"APPLICATION:lumaview/sub/more", 0, "request lumaview|sub/more"},
        {"application:zelk_cli/x", 0, "request zelk_cli|x"},
        {"http://host/", -1, nullptr},
        {"no-colon", -1, nullptr},
    };
    for (const Case &c : cases) {
        journal.lines.clear();
        ZEClearError(0);
        EXPECT_EQ(ZMSendRequest(env, c.address, 1, "text/plain", "/f", 0, 0, 0), c.result) << c.address;
        if (c.seen) {
            EXPECT_EQ(journal.lines, std::vector<std::string>{c.seen});
        } else {
            EXPECT_TRUE(journal.lines.empty());
            EXPECT_EQ(last_message(), TB_MSG_CALL_FAILED);
        }
    }
    ZEClearError(0);
}

TEST_F(AgentFramework, CompleteInstanceWithoutSendResponse) {
    SarvekModule bare;
    add_module(bare);
    running();
    SarvekInstance *inst = instance("x");
    inst->polled = 0;
    inst->complete = 0;
    ZEClearError(0);
    EXPECT_EQ(ZMIdle(env), -1);
    EXPECT_EQ(last_message(), TB_MSG_UNIMPLEMENTED);
    ZEClearError(0);
}

int16_t g_freed = 0;
TEST_F(AgentFramework, ModuleDataWithoutFreeSlotIsReportedAndTheInstanceFreed) {
    add_module();
    SarvekInstance *inst = instance("x");
    inst->moduleData = &g_freed;
    ZEClearError(0);
    EXPECT_EQ(ZMFreeInstanceRecord(env, &inst), -1);
    EXPECT_EQ(inst, nullptr);
    EXPECT_TRUE(env->instances.empty());
    EXPECT_EQ(last_message(), TB_MSG_UNIMPLEMENTED);
    ZEClearError(0);
}

TEST_F(AgentFramework, InputFileDeletedOnlyInsideTheSpool) {
    add_module();
    const std::string spool = ZMSpoolFolder();
    ASSERT_FALSE(spool.empty());
    const std::string outside = testing::test_home() + "/tmp/outside.dat";
    struct Case {
        std::string path;
        int16_t flag;
        bool deleted;
    } cases[] = {
        {spool + "/inside-1.dat", -1, true},
        {spool + "/inside-2.dat", 0, false},
        {outside, -1, false},
    };
    for (const Case &c : cases) {
        std::ofstream(c.path) << "data";
        SarvekInstance *inst = instance("x");
        inst->inputFilePath = c.path;
        inst->deleteInputFile = c.flag;
        ZMFreeInstanceRecord(env, &inst);
        EXPECT_EQ(!fs::exists(c.path), c.deleted) << c.path;
        fs::remove(c.path);
    }
    // A link in the spool to a file outside it is not followed.
    std::ofstream(outside) << "data";
    const std::string link = spool + "/link.dat";
    fs::create_symlink(outside, link);
    SarvekInstance *inst = instance("x");
    inst->inputFilePath = link;
    inst->deleteInputFile = -1;
    ZMFreeInstanceRecord(env, &inst);
    EXPECT_TRUE(fs::exists(outside));
    fs::remove(link);
    fs::remove(outside);

    // A link outside the spool that points at a file inside it: the name given is the
    // link, and the link is not the agent's to delete (nor is the file it points at).
    const std::string target = spool + "/target.dat";
    std::ofstream(target) << "data";
    const std::string outsideLink = testing::test_home() + "/tmp/link-into-spool.dat";
    fs::remove(outsideLink);
    fs::create_symlink(target, outsideLink);
    // A path through a folder outside the spool that names the spool's file with "..".
    fs::create_directories(testing::test_home() + "/tmp/sub");
    const std::string dotted = testing::test_home() + "/tmp/sub/../" + fs::path(outsideLink).filename().string();
    for (const std::string &given : {outsideLink, dotted}) {
        inst = instance("x");
        inst->inputFilePath = given;
        inst->deleteInputFile = -1;
        EXPECT_FALSE(ZMMayDeleteInputFile(given)) << given;
        ZMFreeInstanceRecord(env, &inst);
        EXPECT_TRUE(fs::is_symlink(outsideLink)) << given << ": the user's link was deleted";
        EXPECT_TRUE(fs::exists(target)) << given;
    }
    fs::remove(outsideLink);
    fs::remove(target);
}

// Workers mark their instances complete and trigger them; the main thread answers each
// exactly once.
std::atomic<int> g_answered{0};
int16_t count_answer(SarvekEnvironment *, SarvekInstance *) {
    g_answered.fetch_add(1);
    return 0;
}
int16_t finish(SarvekInstance *inst, VQSObject, const char *, VQSObject, char **) {
    return ZMSetInstanceComplete(inst, 0);
}

TEST_F(AgentFramework, WorkerThreadsTrigger) {
    SarvekModule m;
    m.SendResponse = &count_answer;
    add_module(m);
    running();
    constexpr int kWorkers = 8;
    std::vector<SarvekInstance *> insts;
    for (int i = 0; i < kWorkers; ++i) {
        SarvekInstance *inst = instance("w" + std::to_string(i));
        ZMSetTriggerEntryPoint(inst, &finish);
        insts.push_back(inst);
    }
    g_answered = 0;
    std::vector<std::thread> workers;
    for (SarvekInstance *inst : insts)
        workers.emplace_back([this, inst] {
            // The trigger is the worker's last touch: the main thread may free the
            // instance as soon as it is queued.
            ZMAttachInstanceToCurrentThread(env, inst);
            ZMDetachInstanceFromCurrentThread(env, inst);
            ZMTriggerInstance(inst);
        });
    for (int pass = 0; pass < 1000 && g_answered.load() < kWorkers; ++pass) {
        ASSERT_EQ(ZMIdle(env), 0);
        if (g_answered.load() < kWorkers) std::this_thread::yield();
    }
    for (std::thread &t : workers) t.join();
    for (int pass = 0; pass < kWorkers && g_answered.load() < kWorkers; ++pass) ASSERT_EQ(ZMIdle(env), 0);
    EXPECT_EQ(g_answered.load(), kWorkers);
    EXPECT_TRUE(env->instances.empty());
}

} // namespace
} // namespace tb::urlagent
