// The URL module's network requests through the agent's own HTTP transfer, against a
// loopback server: the data as posted ("&" when there is none), a form answer returned to
// the viewer, an HTML answer shown by the browser program (a stand-in named by the browser
// preference) with the served bytes, 204 without an error, failures registered by message.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DataPoolManager.h"
#include "api_fixture.h"
#include "framework/framework.h"
#include "http_server.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_errors.h"
#include "browser/browser.h"
#include "url/http_transfer.h"
#include "url/loop_wait.h"
#include "url/url_module.h"

namespace tb::urlagent {
namespace {

namespace fs = std::filesystem;
using www::testing::LoopbackServer;
using www::testing::read_file;

// What the request's answer carried when the framework sent it.
struct Answered {
    bool done = false;
    std::string type;
    bool hasError = false;
    int32_t message = 0;
};
Answered *g_answered = nullptr;

int16_t record_answer(SarvekEnvironment *, SarvekInstance *inst) {
    g_answered->done = true;
    g_answered->type = inst->outputContentType ? inst->outputContentType : "";
    g_answered->hasError = ZEIsErrorBySystem(inst->errorSystem) == 0;
    if (g_answered->hasError) {
        int32_t line = 0, kind = 0, cause = 0, location = 0, message = 0, time = 0;
        uint32_t thread = 0;
        char *text = nullptr;
        ZERetrieveErrorBySystem(inst->errorSystem, &line, &kind, &cause, &location, &message, &text, &time, &thread);
        cp_freeA(text);
        g_answered->message = message;
    }
    if (inst->outputPool) DPClose(&inst->outputPool);
    return 0;
}

class HttpTransfer : public ::testing::Test {
  protected:
    void SetUp() override {
        ZEClearError(0);
        g_answered = &answered;
        http = std::make_unique<HttpTransfers>();
        set_transfers(http.get());
        dir = testing::test_home() + "/tmp/http_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir);
        // The browser stand-in records each target and the content of the file it names.
        const std::string program = dir + "/answer-browser.sh";
        std::ofstream(program, std::ios::trunc)
            << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << dir << "/answer-targets'\n"
            << "case \"$1\" in file://*) cat \"${1#file://}\" > '" << dir << "/shown'; printf '\\001' >> '" << dir
            << "/shown';; esac\n";
        fs::permissions(program, fs::perms::owner_all);
        set_pref_reader([program](uint32_t id) {
            return id == kPrefBrowserPath ? std::optional<std::string>(program) : std::optional<std::string>();
        });
        env = ZMCreateInitRecord(0, nullptr);
        SarvekModule m;
        m.SendResponse = &record_answer;
        int16_t index = -1;
        ASSERT_EQ(ZMRegisterModule(env, 0, &index, &m), 0);
        ASSERT_EQ(ZMInit(env), 0);
        ZMSetAppState(env, ZMAppRunning); // the idle pass runs triggers of a running program
        server = std::make_unique<LoopbackServer>(dir);
        ASSERT_TRUE(server->running()) << "the loopback server did not start";
    }
    void TearDown() override {
        server.reset();
        SarvekURLShutdownProc(env, 0);
        ZMFreeInitRecord(&env);
        set_transfers(nullptr);
        http.reset();
        set_pref_reader(nullptr);
        g_answered = nullptr;
        ZEClearError(0);
    }

    // Sends a request with the data and runs the loop until it is answered.
    void request(const std::string &path, const std::string &data, int16_t launchFlag) {
        answered = Answered{};
        std::ofstream(dir + "/data", std::ios::binary | std::ios::trunc) << data;
        SarvekInstance *inst = nullptr;
        ASSERT_EQ(ZMCreateInstanceRecord(env, &inst, -1), 0);
        inst->requestSelector = "http://127.0.0.1:" + std::to_string(server->port()) + path;
        inst->inputPool = DPOpenFile((dir + "/data").c_str(), "rb");
        inst->outputPool = DPOpenFile((dir + "/out").c_str(), "wb");
        inst->outputContentType = cp_strdupA("text/html");
        inst->launchFlag = launchFlag;
        ZMActivateInstance(inst);
        SarvekURLMain(inst, inst->inputPool, "application/x-www-form-urlencoded", inst->outputPool,
                      &inst->outputContentType);
        ZMDeactivateInstance(inst);
        if (inst->complete == 0) {
            // Refused at once: answered as the framework answers.
            record_answer(env, inst);
            ZMShutdownInstance(inst, 0);
            ZMFreeInstanceRecord(env, &inst);
            return;
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!answered.done && std::chrono::steady_clock::now() < limit) {
            std::vector<pollfd> fds;
            int wait = -1;
            url_wait_set(fds, &wait);
            if (wait < 0 || wait > 50) wait = 50;
            ::poll(fds.data(), fds.size(), wait);
            url_on_ready(fds);
            ZMIdle(env);
        }
        ASSERT_TRUE(answered.done) << "the request was not answered";
    }
    // What the browser stand-in showed since the last call: each file's content.
    std::vector<std::string> launched() {
        std::vector<std::string> shown;
        std::string all = read_file(dir + "/shown");
        fs::remove(dir + "/shown");
        size_t start = 0;
        for (size_t end; (end = all.find('\001', start)) != std::string::npos; start = end + 1)
            shown.push_back(all.substr(start, end - start));
        return shown;
    }

    Answered answered;
    std::unique_ptr<HttpTransfers> http;
    SarvekEnvironment *env = nullptr;
    std::string dir;
    std::unique_ptr<LoopbackServer> server;
};

TEST_F(HttpTransfer, FormAnswerReturnsToTheViewer) {
    request("/xfdl", "field=a%20b&x=1", 1);
    EXPECT_FALSE(answered.hasError) << answered.message;
    EXPECT_EQ(answered.type, "application/vnd.xfdl");
    EXPECT_EQ(read_file(dir + "/out"), "<?xml version=\"1.0\"?><XFDL version=\"7.0\"/>");
    const auto got = server->requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].body, "field=a%20b&x=1");
    EXPECT_EQ(got[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(launched().empty());
}

TEST_F(HttpTransfer, OtherAnswersGoToTheBrowser) {
    struct Case {
        const char *path;
        int16_t launchFlag;
        std::vector<std::string> launched;
    } cases[] = {
        {"/html", 1, {"<html><body>answer</body></html>"}},
        // A form when the viewer did not ask for one is shown like any other answer.
        {"/xfdl", 0, {"<?xml version=\"1.0\"?><XFDL version=\"7.0\"/>"}},
        {"/status/204", 1, {}},
    };
    for (const Case &c : cases) {
        request(c.path, "a=1", c.launchFlag);
        EXPECT_FALSE(answered.hasError) << c.path << " " << answered.message;
        EXPECT_EQ(answered.type, kTypeNothing) << c.path;
        EXPECT_EQ(launched(), c.launched) << c.path;
    }
    // Each answer went to the browser as a file URL of the agent's private folder.
    const std::string targets = read_file(dir + "/answer-targets");
    EXPECT_EQ(std::count(targets.begin(), targets.end(), '\n'), 2) << targets;
    EXPECT_EQ(targets.rfind("file:///", 0), 0u) << targets;
}

TEST_F(HttpTransfer, EmptyDataPostsAnAmpersand) {
    request("/status/204", "", 1);
    EXPECT_FALSE(answered.hasError);
    const auto got = server->requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "&");
}

TEST_F(HttpTransfer, FailuresAreRegistered) {
    struct Case {
        const char *path;
        int32_t message;
    } cases[] = {
        {"/status/404", 1001},
        // No display to ask on: the server's refusal stands.
        {"/auth", 23490},
    };
    for (const Case &c : cases) {
        request(c.path, "a=1", 1);
        EXPECT_TRUE(answered.hasError) << c.path;
        EXPECT_EQ(answered.message, c.message) << c.path;
        EXPECT_EQ(answered.type, kTypeNothing) << c.path;
    }
    EXPECT_TRUE(launched().empty());
}

// A link without data is shown by the browser program (a stand-in named by the browser
// preference), which gets the URL as its one argument; one that fails is reported.
TEST_F(HttpTransfer, LinksOpenInTheBrowser) {
    const std::string program = dir + "/browser.sh";
    set_pref_reader([&](uint32_t id) {
        return id == kPrefBrowserPath ? std::optional<std::string>(program) : std::optional<std::string>();
    });
    struct Case {
        int status;
        bool error;
    } cases[] = {{0, false}, {1, true}};
    for (const Case &c : cases) {
        std::ofstream(program, std::ios::trunc) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << dir
                                                << "/targets'\nexit " << c.status << "\n";
        fs::permissions(program, fs::perms::owner_all);
        answered = Answered{};
        SarvekInstance *inst = nullptr;
        ASSERT_EQ(ZMCreateInstanceRecord(env, &inst, -1), 0);
        inst->requestSelector = "https://example.org/a?b=c";
        inst->outputPool = DPOpenFile((dir + "/out").c_str(), "wb");
        inst->outputContentType = cp_strdupA("text/html");
        ZMActivateInstance(inst);
        SarvekURLMain(inst, nullptr, nullptr, inst->outputPool, &inst->outputContentType);
        ZMDeactivateInstance(inst);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!answered.done && std::chrono::steady_clock::now() < limit) {
            std::vector<pollfd> fds;
            int wait = -1;
            url_wait_set(fds, &wait);
            ::poll(fds.data(), fds.size(), 50);
            url_on_ready(fds);
            ZMIdle(env);
        }
        ASSERT_TRUE(answered.done);
        EXPECT_EQ(read_file(dir + "/targets"), "https://example.org/a?b=c\n");
        EXPECT_EQ(answered.hasError, c.error);
    }
    EXPECT_TRUE(server->requests().empty());
}

// The browser program never takes a target for one of its options.
TEST_F(HttpTransfer, OptionLikeTargetsAreRefused) {
    answered = Answered{};
    SarvekInstance *inst = nullptr;
    ASSERT_EQ(ZMCreateInstanceRecord(env, &inst, -1), 0);
    inst->requestSelector = "--version";
    inst->outputPool = DPOpenFile((dir + "/out").c_str(), "wb");
    inst->outputContentType = cp_strdupA("text/html");
    ZMActivateInstance(inst);
    SarvekURLMain(inst, nullptr, nullptr, inst->outputPool, &inst->outputContentType);
    ZMDeactivateInstance(inst);
    EXPECT_EQ(inst->complete, 0);
    record_answer(env, inst);
    ZMShutdownInstance(inst, 0);
    ZMFreeInstanceRecord(env, &inst);
    EXPECT_TRUE(answered.hasError);
    EXPECT_EQ(answered.message, 23158);
    EXPECT_FALSE(fs::exists(dir + "/answer-targets"));
}

} // namespace
} // namespace tb::urlagent
