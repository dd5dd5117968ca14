// The event-channel environment. Against the staged program as a second process, started
// by the channel: a request (type 9) is answered with a result (type 4) carrying its key;
// a request that fails carries the error flag and an error form that xmllint parses; a
// failed display request is answered with type 6 and -1; a record queued while the agent
// runs is served within milliseconds. In this process, with the module's own entry
// points: type 7 is dropped, type 2 declined, and the defaults of a request.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "api_fixture.h"
#include "channel/channel_module.h"
#include "framework/framework.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_ext_events.h"
#include "tamberly/legacy_util_system.h"
#include "LocalizationManager.h"

namespace tb::urlagent {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class AgentPeer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(ZECSetIdentifier(0, 0, "uapeer"), 0);
        ASSERT_EQ(ZECSetApplicationDirPath(0, TB_STAGE_BIN), 0);
    }
    static void TearDownTestSuite() {
        if (agent > 0) ::kill(static_cast<pid_t>(agent), SIGTERM);
    }
    void SetUp() override {
        ASSERT_EQ(ZECGetWakeDescriptor(0, &wake), 0);
        drain();
    }
    void drain() {
        for (ZECEventRecord *r = next(0); r; r = next(0)) ZECFreeEventRecord(0, &r);
    }
    // The next received record within `ms`.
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
    // The next record that is not a ping.
    ZECEventRecord *answer(int ms) {
        for (;;) {
            ZECEventRecord *r = next(ms);
            if (!r) return nullptr;
            if (r->type == ZEC_REQUEST && r->u.request.url &&
                std::string(r->u.request.url) == kPingSelector) {
                ZECFreeEventRecord(0, &r);
                continue;
            }
            if (r->senderWindow > 0 && r->senderWindow != ::getpid()) agent = r->senderWindow;
            return r;
        }
    }
    std::string spool_file(const std::string &name, const std::string &text) {
        const std::string path = ZMSpoolFolder() + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    void send_request(int32_t key, const std::string &dataPath, const char *selector) {
        ZECEventRecord *r = nullptr;
        ASSERT_EQ(ZECCreateEventRecord(0, &r), 0);
        r->type = ZEC_REQUEST_EX;
        r->requestKey = key;
        r->u.requestEx.dataPath = cp_strdupA(dataPath.c_str());
        r->u.requestEx.deleteData = -1;
        r->u.requestEx.url = cp_strdupA(selector);
        r->u.requestEx.dataType = cp_strdupA("application/x-www-form-urlencoded");
        r->u.requestEx.action = cp_strdupA("submit");
        ASSERT_EQ(ZECSendEvent(0, "urlagent", r), 0);
        ZECFreeEventRecord(0, &r);
    }
    static bool xmllint_parses(const std::string &path) {
        int status = -1;
        testing::run_capture({"xmllint", "--noout", path}, &status);
        return status == 0;
    }

    int32_t wake = -1;
    static intptr_t agent;
};
intptr_t AgentPeer::agent = 0;

// Routes not built yet answer with the error form: flag -1, a form xmllint reads with the
// bundle's error labels, a file in the spool that the receiver may delete.
TEST_F(AgentPeer, RequestIsAnsweredWithItsKeyAndTheErrorForm) {
    const std::string data = spool_file("req-1.dat", "a=1&b=2");
    send_request(4711, data, "http://127.0.0.1:1/submit");
    ZECEventRecord *r = answer(20000);
    ASSERT_NE(r, nullptr) << "no answer from the agent";
    EXPECT_EQ(r->type, ZEC_RESULT);
    EXPECT_EQ(r->requestKey, 4711);
    EXPECT_EQ(r->u.result.resultStatus, -1);
    EXPECT_EQ(r->u.result.resultFlag, -1);
    ASSERT_NE(r->u.result.resultType, nullptr);
    EXPECT_STREQ(r->u.result.resultType, kTypeForm);
    ASSERT_NE(r->u.result.resultPath, nullptr);
    const std::string form = r->u.result.resultPath;
    EXPECT_EQ(form.rfind(ZMSpoolFolder() + "/", 0), 0u) << form;
    EXPECT_TRUE(xmllint_parses(form)) << form;
    std::ifstream in(form);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The label names the failure: nothing listens on port 1 of the loopback address.
    EXPECT_NE(text.find("<value>Can't access document (7)"), std::string::npos) << text;
    fs::remove(form);
    ZECFreeEventRecord(0, &r);
    // The agent deletes the file as it frees the request's instance, which may come just
    // after its answer: waited for, within a bound.
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (fs::exists(data) && Clock::now() < end) ::usleep(5000);
    EXPECT_FALSE(fs::exists(data)) << "a spooled data file marked temporary is deleted";
}

TEST_F(AgentPeer, QueuedRecordIsServedWithinMilliseconds) {
    // The agent runs (started by the previous request, or now).
    send_request(1, spool_file("warm.dat", "x=1"), "http://127.0.0.1:1/");
    ZECEventRecord *w = answer(20000);
    ASSERT_NE(w, nullptr);
    if (w->u.result.resultPath) fs::remove(w->u.result.resultPath);
    ZECFreeEventRecord(0, &w);
    const auto start = Clock::now();
    send_request(2, spool_file("fast.dat", "x=2"), "http://127.0.0.1:1/");
    ZECEventRecord *r = answer(5000);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->requestKey, 2);
    EXPECT_LT(ms, 500) << "the loop waits on the channel's wake-up descriptor";
    if (r->u.result.resultPath) fs::remove(r->u.result.resultPath);
    ZECFreeEventRecord(0, &r);
}

TEST_F(AgentPeer, FailedDisplayIsAnsweredWithMinusOne) {
    const std::string file = spool_file("show.html", "<html><body>hello</body></html>");
    ZECEventRecord *r = nullptr;
    ASSERT_EQ(ZECCreateEventRecord(0, &r), 0);
    r->type = ZEC_DISPLAY;
    r->requestKey = 99;
    r->u.display.url = cp_strdupA(file.c_str());
    r->u.display.contentType = cp_strdupA("text/html");
    r->u.display.displayFlag = 0;
    ASSERT_EQ(ZECSendEvent(0, "urlagent", r), 0);
    ZECFreeEventRecord(0, &r);
    ZECEventRecord *a = answer(20000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->type, ZEC_ACK);
    EXPECT_EQ(a->requestKey, 99);
    EXPECT_EQ(a->u.ack.status, -1);
    ZECFreeEventRecord(0, &a);
    // The error form is also shown through the caller.
    ZECEventRecord *shown = answer(5000);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->type, ZEC_DISPLAY);
    ASSERT_NE(shown->u.display.url, nullptr);
    EXPECT_TRUE(xmllint_parses(shown->u.display.url));
    fs::remove(shown->u.display.url);
    ZECFreeEventRecord(0, &shown);
    EXPECT_TRUE(fs::exists(file)) << "a display file the sender did not mark temporary stays";
    fs::remove(file);
}

// ---- the module in this process ----

// A record names its sender from the channel's identifier when it is made: a test that
// sends as another frees that name first.
void set_sender(ZECEventRecord *r, const char *name) {
    cp_freeA(r->senderId);
    r->senderId = cp_strdupA(name);
}

struct Seen {
    int started = 0;
    std::string type, action, selector;
};
Seen *g_seen = nullptr;
int16_t record_entry(SarvekInstance *inst, VQSObject, const char *inType, VQSObject, char **) {
    ++g_seen->started;
    g_seen->type = inType ? inType : "";
    g_seen->action = inst->launchAction;
    g_seen->selector = inst->requestSelector;
    return 0;
}
int16_t decline(SarvekInstance *) { return 0; }

TEST_F(AgentPeer, ModuleDefaultsDropsAndDeclines) {
    Seen seen;
    g_seen = &seen;
    SarvekEnvironment *env = ZMCreateInitRecord(0, nullptr);
    const SarvekModule m = channel_module_slots();
    ASSERT_EQ(ZMRegisterModule(env, 0, nullptr, &m), 0);
    ZMSetBasicEntryPoint(env, &record_entry);
    ZMSetRequestedShutdownEntryPoint(env, &decline);
    ZMSetAppState(env, ZMAppRunning);
    auto record = [](int16_t type) {
        ZECEventRecord *r = nullptr;
        EXPECT_EQ(ZECCreateEventRecord(0, &r), 0);
        r->type = type;
        set_sender(r, "uapeer");
        r->senderWindow = ::getpid();
        r->requestKey = 5;
        return r;
    };
    // Type 7: no instance.
    EXPECT_EQ(ZMZECModuleHandleEvent(env, record(ZEC_DATA)), 0);
    EXPECT_EQ(seen.started, 0);
    EXPECT_TRUE(env->instances.empty());
    // Type 2 with a requested-shutdown entry that declines: the program goes on.
    EXPECT_EQ(ZMZECModuleHandleEvent(env, record(ZEC_SHUTDOWN)), 0);
    EXPECT_EQ(ZMGetAppState(env), ZMAppRunning);
    // Type 9 without a content type or action word.
    ZECEventRecord *r = record(ZEC_REQUEST_EX);
    r->u.requestEx.url = cp_strdupA("http://h/");
    EXPECT_EQ(ZMZECModuleHandleEvent(env, r), 0);
    EXPECT_EQ(seen.started, 1);
    EXPECT_EQ(seen.type, kTypeForm);
    EXPECT_EQ(seen.action, "link");
    EXPECT_EQ(seen.selector, "http://h/");
    // It was answered to us: a result with the key and no error.
    ZECEventRecord *a = answer(5000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->type, ZEC_RESULT);
    EXPECT_EQ(a->requestKey, 5);
    EXPECT_EQ(a->u.result.resultStatus, 0);
    if (a->u.result.resultPath) fs::remove(a->u.result.resultPath);
    ZECFreeEventRecord(0, &a);
    ZMFreeInitRecord(&env);
    g_seen = nullptr;
    ZEClearError(0);
}

std::string *g_tempSeen = nullptr;
int16_t record_temp_folder(SarvekInstance *, VQSObject, const char *, VQSObject, char **) {
    intptr_t value = 0;
    if (ZGLookUpGlobal(nullptr, kGlobalTempFolder, &value) == 0 && value)
        *g_tempSeen = reinterpret_cast<const char *>(value);
    return 0;
}

// A request from a program that is neither the viewer nor the command-line client (the
// agent started away from the viewer, as here) runs with the agent's own temporary folder
// as global 303: a new folder of this user's alone, not the API's, removed when the agent
// ends, which then gives the API its own value back.
TEST_F(AgentPeer, ARequestFromAnotherProgramRunsInThePrivateTemporaryFolder) {
    intptr_t before = 0;
    if (ZGLookUpGlobal(nullptr, kGlobalTempFolder, &before) != 0) before = 0;
    ZEClearError(0);
    std::string seen;
    g_tempSeen = &seen;
    SarvekEnvironment *env = ZMCreateInitRecord(0, nullptr);
    const SarvekModule m = channel_module_slots();
    ASSERT_EQ(ZMRegisterModule(env, 0, nullptr, &m), 0);
    ZMSetBasicEntryPoint(env, &record_temp_folder);
    ZMSetAppState(env, ZMAppRunning);
    ZECEventRecord *r = nullptr;
    ASSERT_EQ(ZECCreateEventRecord(0, &r), 0);
    r->type = ZEC_REQUEST_EX;
    set_sender(r, "uapeer");
    r->senderWindow = ::getpid();
    r->requestKey = 303;
    r->u.requestEx.url = cp_strdupA("http://h/");
    ASSERT_EQ(ZMZECModuleHandleEvent(env, r), 0);
    ASSERT_FALSE(seen.empty()) << "no temporary folder for the request";
    if (before) {
        EXPECT_NE(seen, reinterpret_cast<const char *>(before));
    }
    EXPECT_EQ(fs::path(seen).filename().string().rfind("urlagent-", 0), 0u) << seen;
    struct stat st {};
    ASSERT_EQ(::stat(seen.c_str(), &st), 0) << seen;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    ZECEventRecord *a = answer(5000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->requestKey, 303);
    if (a->u.result.resultPath) fs::remove(a->u.result.resultPath);
    ZECFreeEventRecord(0, &a);
    ZMFreeInitRecord(&env);
    g_tempSeen = nullptr;
    EXPECT_FALSE(fs::exists(seen)) << "the folder outlived the agent";
    intptr_t after = 0;
    if (ZGLookUpGlobal(nullptr, kGlobalTempFolder, &after) != 0) after = 0;
    EXPECT_EQ(after, before);
    ZEClearError(0);
}

int16_t keep_working(SarvekInstance *inst, VQSObject, const char *, VQSObject, char **) {
    return ZMSetInstanceComplete(inst, -1);
}

// A request that is still working is pinged: a type 3 record with the ping selector and the
// request's key.
TEST_F(AgentPeer, WorkingRequestIsPinged) {
    SarvekEnvironment *env = ZMCreateInitRecord(0, nullptr);
    const SarvekModule m = channel_module_slots();
    ASSERT_EQ(ZMRegisterModule(env, 0, nullptr, &m), 0);
    ZMSetBasicEntryPoint(env, &keep_working);
    ZMSetAppState(env, ZMAppRunning);
    ZECEventRecord *r = nullptr;
    ASSERT_EQ(ZECCreateEventRecord(0, &r), 0);
    r->type = ZEC_REQUEST_EX;
    set_sender(r, "uapeer");
    r->senderWindow = ::getpid();
    r->requestKey = 8;
    r->u.requestEx.url = cp_strdupA("http://h/");
    ASSERT_EQ(ZMZECModuleHandleEvent(env, r), 0);
    ASSERT_EQ(env->instances.size(), 1u);
    EXPECT_NE(env->instances[0]->pingTime, 0);
    ASSERT_EQ(ZMZECModuleSendPing(env->instances[0]), 0);
    ZECEventRecord *ping = next(5000);
    ASSERT_NE(ping, nullptr);
    EXPECT_EQ(ping->type, ZEC_REQUEST);
    EXPECT_EQ(ping->requestKey, 8);
    ASSERT_NE(ping->u.request.url, nullptr);
    EXPECT_STREQ(ping->u.request.url, kPingSelector);
    EXPECT_EQ(ping->u.request.deleteData, -1);
    ZECFreeEventRecord(0, &ping);
    ZMFreeInitRecord(&env);
    drain();
    ZEClearError(0);
}

int16_t fail_request(SarvekInstance *, VQSObject, const char *, VQSObject, char **) {
    ZERegisterErrorEx(nullptr, __FILE__, __DATE__, __LINE__, 8, 0, 23218, 144, nullptr);
    return -1;
}

// A failed request of the command-line client is answered with the error flag set, as
// for every caller: the client learns that the file holds an error form.
TEST_F(AgentPeer, ClientLearnsOfErrors) {
    ASSERT_EQ(ZECSetIdentifier(0, 0, kClientName), 0);
    SarvekEnvironment *env = ZMCreateInitRecord(0, nullptr);
    const SarvekModule m = channel_module_slots();
    ASSERT_EQ(ZMRegisterModule(env, 0, nullptr, &m), 0);
    ZMSetBasicEntryPoint(env, &fail_request);
    ZMSetAppState(env, ZMAppRunning);
    ZECEventRecord *r = nullptr;
    ASSERT_EQ(ZECCreateEventRecord(0, &r), 0);
    r->type = ZEC_REQUEST;
    set_sender(r, kClientName);
    r->senderWindow = ::getpid();
    r->requestKey = 12;
    r->u.request.url = cp_strdupA("http://h/");
    EXPECT_EQ(ZMZECModuleHandleEvent(env, r), 0);
    ZECEventRecord *a = next(5000);
    ZMFreeInitRecord(&env);
    ASSERT_EQ(ZECSetIdentifier(0, 0, "uapeer"), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->type, ZEC_RESULT);
    EXPECT_EQ(a->requestKey, 12);
    EXPECT_EQ(a->u.result.resultStatus, -1);
    ASSERT_NE(a->u.result.resultPath, nullptr);
    EXPECT_TRUE(xmllint_parses(a->u.result.resultPath));
    fs::remove(a->u.result.resultPath);
    ZECFreeEventRecord(0, &a);
    ZEClearError(0);
}

// The error form a request is answered with carries the bundle's texts of the default
// locale.
TEST_F(AgentPeer, ErrorFormLabelsFollowTheLocale) {
    struct Case {
        const char *locale, *label;
    } cases[] = {
        {"fr_CA", "La fonction n’est pas encore mise en œuvre."},
        {"en", "The function is currently unimplemented."},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(LocalizationManager_SetDefaultLocale(c.locale), 0);
        int32_t sys = 0;
        ASSERT_EQ(ZECreateSystem(&sys), 0);
        uint32_t tid = 0;
        ZUGetCurrentThreadID(&tid);
        ZEAttachThreadToSystem(sys, tid);
        ZERegisterErrorEx(nullptr, __FILE__, __DATE__, __LINE__, 8, 0, 23218, 144, nullptr);
        ZEDetachThreadFromSystem(sys, tid);
        const std::string form = write_error_form(sys, false, 23002);
        ZEDestroySystem(sys);
        ASSERT_FALSE(form.empty()) << c.locale;
        EXPECT_TRUE(xmllint_parses(form)) << form;
        std::ifstream in(form);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(std::string("<value>") + c.label + "</value>"), std::string::npos) << c.locale << "\n"
                                                                                             << text;
        fs::remove(form);
    }
    ZEClearError(0);
}

} // namespace
} // namespace tb::urlagent
