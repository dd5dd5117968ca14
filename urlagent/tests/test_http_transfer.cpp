// The URL module's network requests through the agent's own HTTP transfer, against a
// loopback server: the data as posted ("&" when there is none), a form answer returned to
// the viewer, an HTML answer shown by the browser program (a stand-in named by the browser
// preference) with the served bytes, 204 without an error, failures registered by message.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DataPoolManager.h"
#include "api_fixture.h"
#include "auth/auth_store.h"
#include "framework/framework.h"
#include "http_server.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/tb_messages.h"
#include "browser/browser.h"
#include "url/http_transfer.h"
#include "url/loop_wait.h"
#include "url/status_display.h"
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
    int32_t message = 0, cause = 0;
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
        g_answered->cause = cause;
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
            << "case \"$1\" in /*) cat \"$1\" > '" << dir << "/shown'; printf '\\001' >> '" << dir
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
    // `origin` replaces the loopback server's "http://127.0.0.1:<port>" when given.
    void request(const std::string &path, const std::string &data, int16_t launchFlag, const std::string &origin = "") {
        request_url((origin.empty() ? "http://127.0.0.1:" + std::to_string(server->port()) : origin) + path, data,
                    launchFlag);
    }
    void request_url(const std::string &url, const std::string &data, int16_t launchFlag) {
        answered = Answered{};
        std::ofstream(dir + "/data", std::ios::binary | std::ios::trunc) << data;
        SarvekInstance *inst = nullptr;
        ASSERT_EQ(ZMCreateInstanceRecord(env, &inst, -1), 0);
        inst->requestSelector = url;
        inst->inputPool = DPOpenFile((dir + "/data").c_str(), "rb");
        inst->outputPool = DPOpenFile((dir + "/out").c_str(), "wb");
        inst->outputContentType = cp_strdupA("text/html");
        inst->launchFlag = launchFlag;
        inst->callerProcessId = callerPid;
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
    int32_t callerPid = 0;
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
    // Each answer went to the browser as the judged path of a file of the agent's private
    // folder (no file URL, which the next program might decode otherwise).
    const std::string targets = read_file(dir + "/answer-targets");
    EXPECT_EQ(std::count(targets.begin(), targets.end(), '\n'), 2) << targets;
    EXPECT_EQ(targets.rfind("/", 0), 0u) << targets;
    EXPECT_NE(targets.find("/urlagent-www-"), std::string::npos) << targets;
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

// A test CA, a certificate of it for 127.0.0.1 ("good"), one of it for another name
// ("other") and a self-signed one for 127.0.0.1 ("self"), made by the openssl program.
bool make_test_pki(const std::string &d) {
    auto ok = [](std::vector<std::string> argv) {
        int st = -1;
        www::testing::run_capture(argv, &st);
        return st == 0;
    };
    auto req = [&](std::vector<std::string> a) {
        std::vector<std::string> v = {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                      "-nodes"};
        v.insert(v.end(), a.begin(), a.end());
        return ok(v);
    };
    if (!req({"-x509", "-keyout", d + "/ca.key", "-out", d + "/ca.pem", "-days", "2", "-subj", "/CN=Test CA",
              "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) ||
        !req({"-x509", "-keyout", d + "/self.key", "-out", d + "/self.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
              "-addext", "subjectAltName=IP:127.0.0.1"}))
        return false;
    for (const auto &[name, san] : {std::pair<std::string, std::string>{"good", "IP:127.0.0.1"},
                                    std::pair<std::string, std::string>{"other", "DNS:other.example"}}) {
        www::testing::write_file(d + "/" + name + ".ext", "subjectAltName=" + san + "\n");
        if (!req({"-keyout", d + "/" + name + ".key", "-out", d + "/" + name + ".csr", "-subj", "/CN=" + name}) ||
            !ok({"openssl", "x509", "-req", "-in", d + "/" + name + ".csr", "-CA", d + "/ca.pem", "-CAkey",
                 d + "/ca.key", "-CAcreateserial", "-out", d + "/" + name + ".pem", "-days", "2", "-extfile",
                 d + "/" + name + ".ext"}))
            return false;
    }
    return true;
}

// HTTPS through the agent, trusting the test CA alone: a post to a server with the CA's
// certificate for 127.0.0.1 reaches it and its form answer returns to the viewer; a
// self-signed certificate and one for another name end the request with the agent's error
// (an OS error whose cause is curl's 60, which the error form reports) before any byte of
// the data reached the server.
TEST_F(HttpTransfer, HttpsPostsAndUntrustedCertificatesEndInTheErrorForm) {
    const std::string pki = www::testing::make_private_dir();
    ASSERT_FALSE(pki.empty());
    ASSERT_TRUE(make_test_pki(pki)) << "openssl could not make the test certificates";
    const char *oldFile = std::getenv("SSL_CERT_FILE");
    const std::string kept = oldFile ? oldFile : "";
    setenv("SSL_CERT_FILE", (pki + "/ca.pem").c_str(), 1);
    struct Case {
        const char *cert;
        bool trusted;
    } cases[] = {{"good", true}, {"self", false}, {"other", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cert);
        LoopbackServer tls(dir + "/tls-" + c.cert, pki + "/" + c.cert + ".pem", pki + "/" + c.cert + ".key");
        ASSERT_TRUE(tls.running());
        request("/xfdl", "secret=1", 1, "https://127.0.0.1:" + std::to_string(tls.port()));
        if (c.trusted) {
            EXPECT_FALSE(answered.hasError) << answered.message;
            EXPECT_EQ(answered.type, "application/vnd.xfdl");
            EXPECT_EQ(read_file(dir + "/out"), "<?xml version=\"1.0\"?><XFDL version=\"7.0\"/>");
            const auto got = tls.requests();
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].body, "secret=1");
        } else {
            EXPECT_TRUE(answered.hasError);
            EXPECT_EQ(answered.message, TB_MSG_OS_ERROR);
            EXPECT_EQ(answered.cause, 60);
            EXPECT_EQ(answered.type, kTypeNothing);
            EXPECT_TRUE(tls.requests().empty()) << "data reached an unverified server";
        }
    }
    EXPECT_TRUE(launched().empty());
    if (oldFile) setenv("SSL_CERT_FILE", kept.c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
    www::testing::remove_tree(pki);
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

// The browser program never takes a target for one of its options: such a target has no
// scheme and no page to resolve against, so the one rule on URLs refuses it first.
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
    EXPECT_EQ(answered.message, TB_MSG_INVALID_PARAMETERS);
    EXPECT_FALSE(fs::exists(dir + "/answer-targets"));
}

// The status window's name-and-password prompt answered by the test: what each prompt
// showed, and the answer given (with or without "Remember this password").
class PromptingWindow : public StatusWindow {
  public:
    PromptingWindow(std::vector<PromptRequest> *asked, const bool *remember) : asked_(asked), remember_(remember) {
        StatusWindowSetup setup;
        setup.force_no_window = true;
        inner_ = make_status_window(std::move(setup));
    }
    bool has_window() const override { return false; }
    void add_row(RowOwner owner) override { inner_->add_row(owner); }
    void change(RowOwner owner, const std::optional<std::string_view> &text, int download, int upload,
                int third) override {
        inner_->change(owner, text, download, upload, third);
    }
    void remove_row(RowOwner owner, bool stopping) override { inner_->remove_row(owner, stopping); }
    std::size_t row_count() const override { return inner_->row_count(); }
    std::optional<RowState> row(RowOwner owner) const override { return inner_->row(owner); }
    void set_show_delay_seconds(int seconds) override { inner_->set_show_delay_seconds(seconds); }
    void set_show_allowed(bool allowed) override { inner_->set_show_allowed(allowed); }
    void show_now() override {}
    void minimise() override {}
    bool is_shown() const override { return false; }
    void show_about() override {}
    PromptAnswer ask_credentials(const PromptRequest &r, Credentials &out) override {
        asked_->push_back(r);
        out.user = "alice";
        out.password = Secret(std::string_view("s3cret"));
        out.remember = *remember_;
        return PromptAnswer::answered;
    }
    void process_events() override {}
    int next_wake_ms() const override { return -1; }

  private:
    std::vector<PromptRequest> *asked_;
    const bool *remember_;
    std::unique_ptr<StatusWindow> inner_;
};

// Stored authorization: the prompt names the host that sent the 401 (after a redirect,
// the redirect's target); an answer that worked is stored only when the user agreed,
// and offered the next time without asking, to that scheme, host and port only. A web
// server's request (no caller process) never uses the store.
TEST_F(HttpTransfer, StoredAuthorizationIsOfferedAndKeptWhenTheUserAgrees) {
    set_auth_folder(dir + "/auth");
    set_auth_backend(AuthBackend::file);
    clear_auth_store();
    std::vector<PromptRequest> asked;
    bool remember = false;
    set_status_window(std::make_unique<PromptingWindow>(&asked, &remember));
    const std::string target = "http://127.0.0.1:" + std::to_string(server->second()) + "/auth";
    const std::string start = "http://127.0.0.1:" + std::to_string(server->port()) + "/redirect/307?to=" + target;
    auto authorized_at = [&](int port) {
        int n = 0;
        for (const auto &r : server->requests())
            if (r.port == port && r.has_header("Authorization")) ++n;
        return n;
    };
    callerPid = 4242;
    // Not kept without the user's word: asked again the next time.
    request_url(start, "a=1", 0);
    EXPECT_FALSE(answered.hasError) << answered.message;
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].host, "127.0.0.1:" + std::to_string(server->second())) << "the prompt named another host";
    EXPECT_EQ(asked[0].realm, "Test \"realm\"");
    request_url(start, "a=2", 0);
    EXPECT_EQ(asked.size(), 2u);
    // Kept when the user agrees: the next post goes without a question.
    remember = true;
    request_url(start, "a=3", 0);
    EXPECT_FALSE(answered.hasError) << answered.message;
    ASSERT_EQ(asked.size(), 3u);
    const size_t authorizedBefore = authorized_at(server->second());
    request_url(start, "a=4", 0);
    EXPECT_FALSE(answered.hasError) << answered.message;
    EXPECT_EQ(asked.size(), 3u) << "the stored pair was not offered";
    EXPECT_EQ(authorized_at(server->second()), authorizedBefore + 1);
    // Posted straight to that address, the pair goes with the first request.
    const size_t requestsBefore = server->requests().size();
    request_url(target, "a=5", 0);
    EXPECT_FALSE(answered.hasError) << answered.message;
    EXPECT_EQ(server->requests().size(), requestsBefore + 1);
    EXPECT_EQ(asked.size(), 3u);
    // Never to the host first asked, nor to another port of the same host.
    EXPECT_EQ(authorized_at(server->port()), 0);
    std::string u, p;
    EXPECT_TRUE(find_auth_entry("lumaview", 4242, target, AuthKind::server, &u, &p));
    EXPECT_EQ(u + "|" + p, "alice|s3cret");
    EXPECT_FALSE(find_auth_entry("lumaview", 4242, start, AuthKind::server, &u, &p));
    // Another viewer process, and a web server's request, are asked.
    callerPid = 4243;
    request_url(start, "a=6", 0);
    EXPECT_EQ(asked.size(), 4u);
    callerPid = 0;
    request_url(start, "a=7", 0);
    EXPECT_EQ(asked.size(), 5u);
    clear_auth_store();
    set_auth_folder("");
    set_auth_backend(AuthBackend::file, true);
}

} // namespace
} // namespace tb::urlagent
