// Showing URLs and posting submissions through the viewer's display site (against a
// stand-in site program), the fall-back to the browser program and to the agent's own HTTP
// transfer, the browser program waited for in the loop, and the display-site frames.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DataPoolManager.h"
#include "api_fixture.h"
#include "browser/browser.h"
#include "framework/framework.h"
#include "http_server.h"
#include "platform/places.h"
#include "platform/urlrule/tests/minified_files.h"
#include "platform/urlrule/tests/opener_sandbox.h"
#include "platform/urlrule/url_rule.h"
#include "site/display_site.h"
#include "site/frames.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_errors.h"
#include "url/http_transfer.h"
#include "tamberly/tb_messages.h"
#include "url/loop_wait.h"
#include "url/status_display.h"
#include "url/url_module.h"

extern char **environ;

namespace tb::urlagent {
namespace {

namespace fs = std::filesystem;

// ---- the frames and text rules ----

TEST(SiteFrames, RoundTripAndRefusals) {
    site::Frame post;
    post.type = site::Type::PostURL;
    post.strings = {"https://h/p", "_blank", "/f.tmp", "text/plain", "", ""};
    site::Frame ans;
    ans.type = site::Type::Answer;
    ans.result = site::Result::Fail;
    ans.code = -2147467259;
    ans.flag = true;
    site::Frame result;
    result.type = site::Type::HandleResult;
    result.flag = false;
    result.strings = {"", "no page"};
    site::Decoder d;
    std::vector<uint8_t> all;
    for (const site::Frame *f : {&post, &ans, &result}) {
        const std::vector<uint8_t> b = site::encode(*f);
        all.insert(all.end(), b.begin(), b.end());
    }
    // Fed one byte at a time, the three come out whole and in order.
    std::vector<site::Frame> got;
    for (uint8_t byte : all) {
        ASSERT_EQ(d.feed(&byte, 1), site::Decoder::State::Ok);
        site::Frame f;
        while (d.next(&f)) got.push_back(f);
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].strings, post.strings);
    EXPECT_EQ(got[1].result, site::Result::Fail);
    EXPECT_EQ(got[1].code, -2147467259);
    EXPECT_TRUE(got[1].flag);
    EXPECT_FALSE(got[2].flag);
    EXPECT_EQ(got[2].strings[1], "no page");

    struct Bad {
        const char *why;
        std::vector<uint8_t> bytes;
    } bad[] = {
        {"length 0", {0, 0, 0, 0}},
        {"length over the limit", {0, 1, 0, 1}},
        {"unknown type", {0, 0, 0, 1, 9}},
        {"string past the end", {0, 0, 0, 5, 0x81, 1, 0, 0, 0}},
        {"NUL in a string", {0, 0, 0, 15, 0x81, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 'a', 0, 0, 0}},
        {"bytes left over", {0, 0, 0, 2, 1, 0}},
        {"answer result out of range", {0, 0, 0, 7, 0x80, 3, 0, 0, 0, 0, 0}},
    };
    for (const Bad &b : bad) {
        site::Decoder dec;
        dec.feed(b.bytes.data(), b.bytes.size());
        site::Frame f;
        EXPECT_FALSE(dec.next(&f)) << b.why;
        EXPECT_TRUE(dec.bad()) << b.why;
    }
}

TEST(SiteFrames, ContentEncodingParameterRemoved) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"application/x-www-form-urlencoded; content-encoding=gzip", "application/x-www-form-urlencoded"},
        {"multipart/form-data; boundary=\"a;b\"; Content-Encoding=gzip; charset=UTF-8",
         "multipart/form-data; boundary=\"a;b\"; charset=UTF-8"},
        {"text/plain;charset=UTF-8", "text/plain; charset=UTF-8"},
        {"application/vnd.xfdl", "application/vnd.xfdl"},
    };
    for (const Case &c : cases) EXPECT_EQ(site::without_content_encoding(c.in), c.out) << c.in;
}

TEST(BrowserChoice, OpenCommandsCleaned) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"\"/opt/web browser/run\" --new \"%1\"", "/opt/web browser/run"},
        {"/home/u/~apps/browser -url %1", "/home/u/~apps/browser"},
        {"C:\\Progra~1\\ie.exe -nohome", "C:\\Progra~1\\ie.exe"},
        {"C:\\Browser\\run.exe -nohome %1", "C:\\Browser\\run.exe"},
        {"  /usr/bin/browser  ", "/usr/bin/browser"},
        {"", ""},
    };
    for (const Case &c : cases) {
        std::string s = c.in;
        clean_open_command(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

// ---- requests through the URL module ----

struct Answered {
    bool done = false;
    std::string type, text;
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
        g_answered->text = text ? text : "";
        cp_freeA(text);
        g_answered->message = message;
    }
    if (inst->outputPool) DPClose(&inst->outputPool);
    return 0;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder's path with every link resolved: what the rule hands the opener for a file in it.
std::string resolved(const std::string &path) { return fs::canonical(path).string(); }

std::string unhex(const std::string &h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Puts a desktop of the tests' own in place for the agent, which starts xdg-open from its
// search path with its own environment, and puts the test's environment back at the end.
class DesktopOfTheAgent {
  public:
    explicit DesktopOfTheAgent(const tb::urlrule::testing::OpenerSandbox &desk) {
        for (const std::string &e : desk.environment()) {
            const std::string name = e.substr(0, e.find('='));
            const char *v = ::getenv(name.c_str());
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        desk.apply_to_process();
    }
    ~DesktopOfTheAgent() {
        for (const auto &[name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    DesktopOfTheAgent(const DesktopOfTheAgent &) = delete;
    DesktopOfTheAgent &operator=(const DesktopOfTheAgent &) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// One call the stand-in site received: its type and fields.
struct Call {
    int type = 0;
    std::vector<std::string> fields;
};

class ShowAndPost : public ::testing::Test {
  protected:
    void SetUp() override {
        ZEClearError(0);
        g_answered = &answered;
        http = std::make_unique<HttpTransfers>();
        set_transfers(http.get());
        set_pref_reader([this](uint32_t id) {
            if (id == kPrefBrowserPath && !browserPref.empty()) return std::optional<std::string>(browserPref);
            return std::optional<std::string>();
        });
        env = ZMCreateInitRecord(0, nullptr);
        SarvekModule m;
        m.SendResponse = &record_answer;
        int16_t index = -1;
        ASSERT_EQ(ZMRegisterModule(env, 0, &index, &m), 0);
        ASSERT_EQ(ZMInit(env), 0);
        ZMSetAppState(env, ZMAppRunning);
        ZMSetClock(env, [this] { return now; });
        dir = testing::test_home() + "/tmp/site_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir);
        fs::create_directories(display_site_folder());
        fs::permissions(tb::platform::runtime_dir(), fs::perms::owner_all);
        fs::permissions(display_site_folder(), fs::perms::owner_all);
    }
    void TearDown() override {
        if (sitePid > 0) {
            ::kill(sitePid, SIGTERM);
            ::waitpid(sitePid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove(socketPath, ec);
        if (const std::string p = read_file(dir + "/sleeper"); !p.empty()) ::kill(std::stoi(p), SIGTERM);
        server.reset();
        SarvekURLShutdownProc(env, 0);
        ZMFreeInitRecord(&env);
        set_transfers(nullptr);
        http.reset();
        set_pref_reader(nullptr);
        g_answered = nullptr;
        ZEClearError(0);
    }

    // Starts the stand-in site; listening under its own pid, or under ours when `wrongPid`.
    void start_site(const std::string &mode, bool available, const std::string &result, int errorLength = 5,
                    bool wrongPid = false) {
        record = dir + "/calls";
        socketPath = display_site_folder() + "/" + (wrongPid ? std::to_string(::getpid()) : std::string("pending"));
        std::vector<std::string> args = {"python3", UA_TESTS_DIR "/site_standin.py", socketPath, record, mode,
                                         available ? "1" : "0", result, std::to_string(errorLength)};
        if (!wrongPid) {
            // The socket's name is the site's pid: start it under a name, then rename.
            args[2] = dir + "/site.sock";
        }
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawnp(&sitePid, "python3", nullptr, nullptr, argv.data(), environ), 0);
        const std::string waitFor = args[2];
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(waitFor) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(waitFor)) << "the stand-in site did not start";
        if (!wrongPid) {
            socketPath = display_site_folder() + "/" + std::to_string(sitePid);
            fs::rename(waitFor, socketPath);
            viewerPid = sitePid;
        } else {
            viewerPid = ::getpid();
        }
    }

    std::vector<Call> calls() const {
        std::vector<Call> out;
        std::istringstream in(read_file(record));
        std::string line;
        while (std::getline(in, line)) {
            Call c;
            size_t start = 0;
            bool first = true;
            for (;;) {
                const size_t bar = line.find('|', start);
                const std::string f = line.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
                if (first) c.type = std::stoi(f);
                else c.fields.push_back(unhex(f));
                first = false;
                if (bar == std::string::npos) break;
                start = bar + 1;
            }
            out.push_back(c);
        }
        return out;
    }

    // A browser stand-in: writes its arguments to <dir>/browser.args and exits with `status`.
    void browser_standin(int status) {
        const std::string path = dir + "/browser.sh";
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << dir << "/browser.args'\nexit " << status
                            << "\n";
        fs::permissions(path, fs::perms::owner_all);
        browserPref = path;
    }

    SarvekInstance *start(const std::string &selector, const std::string &action, const std::string *data = nullptr,
                          const char *type = "application/x-www-form-urlencoded", int16_t launchFlag = 0) {
        answered = Answered{};
        SarvekInstance *inst = nullptr;
        EXPECT_EQ(ZMCreateInstanceRecord(env, &inst, -1), 0);
        inst->requestSelector = selector;
        inst->launchAction = action;
        inst->callerProcessId = viewerPid;
        inst->launchFlag = launchFlag;
        if (data) {
            std::ofstream(dir + "/data", std::ios::binary | std::ios::trunc) << *data;
            inst->inputPool = DPOpenFile((dir + "/data").c_str(), "rb");
        }
        inst->outputPool = DPOpenFile((dir + "/out").c_str(), "wb");
        inst->outputContentType = cp_strdupA("text/html");
        ZMActivateInstance(inst);
        SarvekURLMain(inst, inst->inputPool, data ? type : nullptr, inst->outputPool, &inst->outputContentType);
        ZMDeactivateInstance(inst);
        return finish(inst);
    }

    // A display request as the viewer sends one for an enclosure shown at once: the file it
    // wrote to the spool with the enclosure's suffix, shown by the agent's display entry.
    SarvekInstance *display(const std::string &file) {
        answered = Answered{};
        SarvekInstance *inst = nullptr;
        EXPECT_EQ(ZMCreateInstanceRecord(env, &inst, -1), 0);
        inst->launchAction = "display";
        inst->callerProcessId = viewerPid;
        inst->inputFilePath = file;
        inst->inputPool = DPOpenFile(file.c_str(), "rb");
        ZMActivateInstance(inst);
        if (SarvekURLDisplayProc(inst, inst->inputPool, kTypeNothing, 0, 0) != 0) inst->complete = 0;
        ZMDeactivateInstance(inst);
        return finish(inst);
    }

    // A request answered at once is recorded and ended; else it is left to the loop.
    SarvekInstance *finish(SarvekInstance *inst) {
        if (inst->complete == 0) {
            record_answer(env, inst);
            ZMShutdownInstance(inst, 0);
            ZMFreeInstanceRecord(env, &inst);
            return nullptr;
        }
        return inst;
    }

    // Runs the loop until the request is answered (or the seconds pass).
    void run(int seconds = 30) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!answered.done && std::chrono::steady_clock::now() < limit) {
            std::vector<pollfd> fds;
            int wait = -1;
            url_wait_set(fds, &wait);
            if (wait < 0 || wait > 50) wait = 50;
            ::poll(fds.data(), fds.size(), wait);
            url_on_ready(fds);
            ZMIdle(env);
        }
    }

    int64_t now = 1000000;
    Answered answered;
    std::unique_ptr<HttpTransfers> http;
    SarvekEnvironment *env = nullptr;
    std::string dir, record, socketPath, browserPref;
    pid_t sitePid = -1;
    int32_t viewerPid = 0;
    std::unique_ptr<www::testing::LoopbackServer> server;
};

TEST_F(ShowAndPost, SiteShowsLinksInItsFrames) {
    start_site("ok", false, "true");
    struct Case {
        const char *url;
        const char *sent;      // the URL the site receives
        const char *target;    // "" : a new window name of the agent's
    } cases[] = {
        {"https://example.org/next", "https://example.org/next", ""},
        {"HTTPS://example.org/a\tb", "https://example.org/ab", ""}, // what the rule let through
    };
    size_t n = 0;
    for (const Case &c : cases) {
        start(c.url, "link");
        run();
        ASSERT_TRUE(answered.done) << c.url;
        EXPECT_FALSE(answered.hasError) << answered.message << " " << answered.text;
        const std::vector<Call> got = calls();
        ASSERT_EQ(got.size(), ++n);
        ASSERT_EQ(got.back().type, 2);
        ASSERT_EQ(got.back().fields.size(), 3u);
        EXPECT_EQ(got.back().fields[0], c.sent);
        if (*c.target) {
            EXPECT_EQ(got.back().fields[1], c.target);
        } else {
            EXPECT_TRUE(std::regex_match(got.back().fields[1], std::regex("[0-9]+\\.[0-9]+\\.URLAGENT")))
                << got.back().fields[1];
        }
        EXPECT_EQ(got.back().fields[2], "");
    }
    // A plain display request goes to the frame of the form.
    start("https://example.org/x", "replace");
    run();
    EXPECT_EQ(calls().back().fields[1], "_self");
}

TEST_F(ShowAndPost, SiteFailureCarriesItsErrorDataCapped) {
    struct Case {
        int length;
        size_t kept;
    } cases[] = {{5, 5}, {5000, site::kMaxErrorData}};
    for (const Case &c : cases) {
        start_site("ok", false, "false", c.length);
        start("https://example.org/next", "link");
        run();
        ASSERT_TRUE(answered.done);
        EXPECT_TRUE(answered.hasError);
        EXPECT_EQ(answered.message, TB_MSG_OS_ERROR);
        EXPECT_EQ(answered.text, std::string(c.kept, 'e'));
        ::kill(sitePid, SIGTERM);
        ::waitpid(sitePid, nullptr, 0);
        sitePid = -1;
    }
}

// A site that does not implement the call, and a listener that is not the viewer, leave
// the URL to the browser program, started with the URL as its one argument.
TEST_F(ShowAndPost, BrowserWhenTheSiteDeclinesOrIsNotTheViewers) {
    for (bool wrongPid : {false, true}) {
        fs::remove(dir + "/browser.args");
        fs::remove(dir + "/calls");
        start_site(wrongPid ? "ok" : "notimpl", false, "true", 5, wrongPid);
        browser_standin(0);
        start("https://example.org/a?b=c", "replace");
        run();
        ASSERT_TRUE(answered.done);
        EXPECT_FALSE(answered.hasError) << answered.message;
        EXPECT_EQ(read_file(dir + "/browser.args"), "https://example.org/a?b=c\n");
        EXPECT_EQ(calls().size(), wrongPid ? 0u : 1u);
        ::kill(sitePid, SIGTERM);
        ::waitpid(sitePid, nullptr, 0);
        sitePid = -1;
    }
}

TEST_F(ShowAndPost, PostGetsHeaderBlockOrHeadersString) {
    const std::string data = "a=1&b=%20";
    for (bool available : {true, false}) {
        fs::remove(dir + "/calls");
        start_site("ok", available, "true");
        start("https://example.org/post", "submit", &data,
              "application/x-www-form-urlencoded; charset=UTF-8; content-encoding=gzip");
        run();
        ASSERT_TRUE(answered.done);
        EXPECT_FALSE(answered.hasError) << answered.message << answered.text;
        const std::vector<Call> got = calls();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].type, 1);
        ASSERT_EQ(got[1].type, 3);
        ASSERT_EQ(got[1].fields.size(), 7u); // six strings and the data file's content
        EXPECT_EQ(got[1].fields[0], "https://example.org/post");
        const std::string type = "application/x-www-form-urlencoded; charset=UTF-8";
        EXPECT_EQ(got[1].fields[3], type);
        const std::string headers = "Content-type: " + type + "\r\nContent-length: 9\r\n";
        EXPECT_EQ(got[1].fields[4], available ? "" : headers);
        EXPECT_EQ(got[1].fields[6], available ? headers + "\r\n" + data : data);
        EXPECT_EQ(fs::path(got[1].fields[2]).parent_path(), fs::path(ZMSpoolFolder()));
        ::kill(sitePid, SIGTERM);
        ::waitpid(sitePid, nullptr, 0);
        sitePid = -1;
    }
}

TEST_F(ShowAndPost, DeclinedPostGoesOverHttpAndLeavesNoFile) {
    server = std::make_unique<www::testing::LoopbackServer>(dir);
    ASSERT_TRUE(server->running());
    start_site("notimpl", false, "true");
    const std::string data = "field=1";
    start("http://127.0.0.1:" + std::to_string(server->port()) + "/xfdl", "submit", &data,
          "application/x-www-form-urlencoded", 1);
    run(60);
    ASSERT_TRUE(answered.done);
    EXPECT_FALSE(answered.hasError) << answered.message << answered.text;
    EXPECT_EQ(answered.type, "application/vnd.xfdl");
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_FALSE(fs::exists(calls()[1].fields[2])) << "the declined data file was left behind";
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].body, data);
}

// An answer to a post that is not a form for the viewer is shown like a link: through the
// display site when it shows URLs, else through the browser program (handed the file's
// path), which the request waits for.
TEST_F(ShowAndPost, PostAnswerIsShownLikeALink) {
    server = std::make_unique<www::testing::LoopbackServer>(dir);
    ASSERT_TRUE(server->running());
    const std::string html = "<html><body>answer</body></html>";
    const std::string data = "field=1";
    for (const char *mode : {"showonly", "notimpl"}) {
        SCOPED_TRACE(mode);
        fs::remove(dir + "/calls");
        fs::remove(dir + "/browser.args");
        start_site(mode, false, "true");
        browser_standin(0);
        start("http://127.0.0.1:" + std::to_string(server->port()) + "/html", "submit", &data);
        run(60);
        ASSERT_TRUE(answered.done);
        EXPECT_FALSE(answered.hasError) << answered.message << answered.text;
        const std::vector<Call> got = calls();
        ASSERT_EQ(got.size(), 3u); // the declined post, then the answer offered to the site
        EXPECT_EQ(got[1].type, 3);
        ASSERT_EQ(got[2].type, 2);
        const std::string shown = got[2].fields[0];
        EXPECT_EQ(shown.rfind("file:///", 0), 0u) << shown;
        if (std::string(mode) == "showonly") {
            ASSERT_EQ(got[2].fields.size(), 4u);
            EXPECT_EQ(got[2].fields[3], html);
            EXPECT_TRUE(std::regex_match(got[2].fields[1], std::regex("[0-9]+\\.[0-9]+\\.URLAGENT")))
                << got[2].fields[1];
            EXPECT_FALSE(fs::exists(dir + "/browser.args"));
        } else {
            // The browser program is handed the file the rule judged, by its path.
            const std::optional<std::string> path = tb::urlrule::file_url_path(shown);
            ASSERT_TRUE(path.has_value()) << shown;
            EXPECT_EQ(read_file(dir + "/browser.args"), resolved(*path) + "\n");
        }
        ::kill(sitePid, SIGTERM);
        ::waitpid(sitePid, nullptr, 0);
        sitePid = -1;
    }
    EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(ShowAndPost, ContentTypeOutsideTheGrammarIsRefused) {
    start_site("ok", true, "true");
    const std::string data = "a=1";
    start("https://example.org/post", "submit", &data, "text/plain\r\nX-Injected: 1");
    run();
    ASSERT_TRUE(answered.done);
    EXPECT_TRUE(answered.hasError);
    EXPECT_TRUE(calls().empty());
}

TEST_F(ShowAndPost, SiteThatNeverReportsMissesTheDeadline) {
    start_site("ok", false, "none");
    ASSERT_NE(start("https://example.org/next", "link"), nullptr);
    run(1);
    EXPECT_FALSE(answered.done);
    now += kSiteResultSeconds + 1;
    run();
    ASSERT_TRUE(answered.done);
    EXPECT_TRUE(answered.hasError);
    EXPECT_NE(answered.text.find("in time"), std::string::npos) << answered.text;
}

TEST_F(ShowAndPost, BrowserExitStatusDecides) {
    struct Case {
        int status;
        bool error;
    } cases[] = {{0, false}, {3, true}};
    for (const Case &c : cases) {
        browser_standin(c.status);
        start("https://u:secret@example.org/p", "replace");
        run();
        ASSERT_TRUE(answered.done);
        EXPECT_EQ(answered.hasError, c.error);
        if (c.error) {
            EXPECT_EQ(answered.message, 23158);
            EXPECT_EQ(answered.text.find("secret"), std::string::npos) << answered.text;
        }
    }
}

TEST_F(ShowAndPost, NoLauncherIsReported) {
    // The preference names no file, and xdg-open is nowhere on the search path.
    browserPref = dir + "/missing-browser";
    const std::string savedPath = ::getenv("PATH") ? ::getenv("PATH") : "";
    fs::create_directories(dir + "/empty");
    ::setenv("PATH", (dir + "/empty").c_str(), 1);
    start("https://example.org/p", "replace");
    ::setenv("PATH", savedPath.c_str(), 1);
    run();
    ASSERT_TRUE(answered.done);
    EXPECT_TRUE(answered.hasError);
    EXPECT_EQ(answered.message, 23158);
}

// A browser program that does not end in 120 s gives the request up; a request that came
// meanwhile waited for the browser and goes on after it.
TEST_F(ShowAndPost, SilentBrowserGivesUpAndTheNextRequestGoesOn) {
    const std::string path = dir + "/browser.sh";
    std::ofstream(path) << "#!/bin/sh\nif [ -e '" << dir << "/marker' ]; then printf '%s\\n' \"$@\" > '" << dir
                        << "/browser.args'; exit 0; fi\n: > '" << dir << "/marker'\necho $$ > '" << dir
                        << "/sleeper'\nexec sleep 60\n";
    fs::permissions(path, fs::perms::owner_all);
    browserPref = path;
    SarvekInstance *first = start("https://example.org/first", "replace");
    ASSERT_NE(first, nullptr);
    Answered firstAnswer;
    g_answered = &firstAnswer;
    Answered secondAnswer;
    SarvekInstance *second = start("https://example.org/second", "replace");
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(status_window().row(second).has_value());
    EXPECT_EQ(status_window().row(second)->text, "Waiting for access to browser...");
    run(1);
    EXPECT_FALSE(firstAnswer.done);
    now += kBrowserSilenceSeconds + 1;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!firstAnswer.done && std::chrono::steady_clock::now() < limit) {
        std::vector<pollfd> fds;
        int wait = -1;
        url_wait_set(fds, &wait);
        ::poll(fds.data(), fds.size(), 20);
        url_on_ready(fds);
        ZMIdle(env);
    }
    ASSERT_TRUE(firstAnswer.done);
    EXPECT_EQ(firstAnswer.message, 23189);
    g_answered = &answered;
    run();
    ASSERT_TRUE(answered.done) << "the waiting request did not go on";
    EXPECT_FALSE(answered.hasError) << answered.message;
    EXPECT_EQ(read_file(dir + "/browser.args"), "https://example.org/second\n");
}

// Every URL a form names goes through the one rule before the desktop's opener (here a
// recorder named xdg-open on PATH) sees it: web URLs as cleaned, relative ones against the
// page the viewer shows (its plug-in map entry), and local files that neither run nor read
// as something that runs. A refused URL fails the request and starts nothing.
TEST_F(ShowAndPost, OnlyWhatTheRuleAllowsReachesTheOpener) {
    const std::string bin = dir + "/bin", opened = dir + "/opened";
    fs::create_directories(bin);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened << "'\n";
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    std::ofstream(dir + "/report.pdf") << "%PDF-1.4\n";
    std::ofstream(dir + "/run.desktop") << "[Desktop Entry]\nExec=xterm\n";
    std::ofstream(dir + "/entry") << "[Desktop Entry]\nExec=xterm\n";
    std::ofstream(dir + "/tool") << "\x7f" "ELF";
    fs::permissions(dir + "/tool", fs::perms::owner_all);
    // The viewer 4242 shows a page: its plug-in map entry, of this boot.
    const std::string map = plugin_map_folder();
    fs::create_directories(map);
    for (const fs::path &p : {fs::path(map).parent_path(), fs::path(map)}) fs::permissions(p, fs::perms::owner_all);
    std::string bootId = read_file("/proc/sys/kernel/random/boot_id");
    while (!bootId.empty() && bootId.back() == '\n') bootId.pop_back();
    std::ofstream(map + "/.boot-id", std::ios::trunc) << bootId;
    std::ofstream(map + "/4242", std::ios::trunc) << "https://forms.example/dir/form.xfdl";
    const std::string f = "file://" + dir;
    const struct {
        std::string url;
        int32_t viewer;     // the requesting viewer's pid
        std::string handed; // "": refused
    } cases[] = {
        {"https://example.org/a?b=c", 0, "https://example.org/a?b=c"},
        {"HTTPS://example.org/x", 0, "https://example.org/x"},
        {" http://example.org/t\t", 0, "http://example.org/t"},
        {f + "/report.pdf", 0, resolved(dir) + "/report.pdf"}, // a file by the path that was judged
        {"next.html", 4242, "https://forms.example/dir/next.html"},
        {"www.example.org", 4242, "https://forms.example/dir/www.example.org"},
        {"next.html", 0, ""}, // relative, and no page to resolve it against
        {f + "/run.desktop", 0, ""},
        {f + "/entry", 0, ""},
        {f + "/tool", 0, ""},
        {"file:///usr/bin/env", 0, ""},
        {"javascript:alert(1)", 0, ""},
        {"java\tscript:alert(1)", 4242, ""},
        {"vbscript:msgbox(1)", 0, ""},
        {"data:text/html,<b>x</b>", 0, ""},
        {"ssh://-oProxyCommand=touch%20" + dir + "%2Fpwned/h", 0, ""},
        {"smb://host/share", 0, ""},
        {"-oProxyCommand=x", 0, ""},
    };
    const std::string savedPath = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        fs::remove(opened);
        viewerPid = c.viewer;
        start(c.url, "link");
        run();
        ASSERT_TRUE(answered.done);
        EXPECT_EQ(answered.hasError, c.handed.empty()) << answered.message << " " << answered.text;
        if (c.handed.empty()) {
            EXPECT_EQ(answered.message, TB_MSG_INVALID_PARAMETERS);
            EXPECT_FALSE(fs::exists(opened)) << read_file(opened);
        } else {
            EXPECT_EQ(read_file(opened), c.handed + "\n");
        }
    }
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_FALSE(fs::exists(dir + "/pwned"));
}

// The browser module hands the real xdg-open (in a desktop of the test's own, whose every
// handler is a recorder) exactly the file the rule judged, or nothing: not the URL's text,
// which xdg-open decodes twice over (its escapes, then the shell's backslash escapes).
TEST_F(ShowAndPost, TheRealOpenerOpensExactlyTheJudgedFile) {
    const std::string root = resolved(dir);
    const tb::urlrule::testing::OpenerSandbox desk(root + "/desk");
    ASSERT_TRUE(desk.ready()) << "a tool xdg-open needs is missing";
    const std::string d = root + "/files";
    fs::create_directories(d + "/sub");
    std::ofstream(d + "/evil.desktop") << "[Desktop Entry]\nType=Application\nName=x\nExec=touch " << root << "/pwned\n";
    std::ofstream(d + "/evil.desktop\\c.txt") << "a text beside the entry\n";
    std::ofstream(d + "/evil\\x2edesktop") << "a text without a suffix\n";
    std::ofstream(d + "/report.pdf") << "%PDF-1.4\n";
    fs::create_directory_symlink(d + "/sub", d + "/link");
    const std::string f = "file://" + d;
    const struct {
        std::string url;
        std::string opens; // "": refused, nothing opened
    } cases[] = {
        {f + "/report.pdf", d + "/report.pdf"},
        {f + "/link/%2e%2e/report.pdf", d + "/report.pdf"},
        {f + "/evil.desktop%5Cc.txt", ""},
        {f + "/evil%5Cx2edesktop", ""},
        {f + "/evil.desktop", ""},
    };
    // A server of answers, started before the desktop's search path is put in place.
    server = std::make_unique<www::testing::LoopbackServer>(dir);
    ASSERT_TRUE(server->running());
    // The agent starts xdg-open from its search path, with its own environment.
    const DesktopOfTheAgent onDesk(desk);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        desk.forget();
        viewerPid = 0;
        start(c.url, "link");
        run();
        ASSERT_TRUE(answered.done);
        EXPECT_EQ(answered.hasError, c.opens.empty()) << answered.text;
        if (c.opens.empty()) {
            EXPECT_TRUE(desk.opened().empty()) << desk.opened().front();
        } else {
            EXPECT_EQ(desk.opened(), std::vector<std::string>{c.opens});
        }
    }
    // The opener picks the program by a file's content: a link to a file whose content is
    // not what its name says, and an answer whose type names text but whose body is a
    // program (saved as a ".txt" file), reach it never.
    const std::string program = read_file("/usr/bin/true");
    const std::string dosProgram = std::string("MZ") + std::string(62, '\0');
    const std::string html = "<html><body>x</body></html>\n";
    const std::string script = "#!/bin/sh\ntouch " + root + "/pwned\n";
    const struct {
        std::string name, content;
        bool opens;
    } files[] = {
        {"program.txt", program, false}, {"setup.txt", dosProgram, false}, {"script.png", script, false},
        {"page.txt", html, false},       {"page.pdf", html, false},        {"notes.txt", "Only text.\n", true},
    };
    for (const auto &c : files) {
        SCOPED_TRACE(c.name);
        std::ofstream(d + "/" + c.name, std::ios::binary) << c.content;
        desk.forget();
        viewerPid = 0;
        start(f + "/" + c.name, "link");
        run();
        ASSERT_TRUE(answered.done);
        EXPECT_EQ(answered.hasError, !c.opens) << answered.text;
        EXPECT_EQ(desk.opened(), c.opens ? std::vector<std::string>{d + "/" + c.name} : std::vector<std::string>{});
    }
    for (const auto &c : files) {
        SCOPED_TRACE("an answer typed text/plain holding " + c.name);
        desk.forget();
        viewerPid = 0;
        start("http://127.0.0.1:" + std::to_string(server->port()) + "/text", "submit", &c.content, "text/plain");
        run(60);
        ASSERT_TRUE(answered.done);
        const std::vector<std::string> opened = desk.opened();
        EXPECT_EQ(answered.hasError, !c.opens) << answered.text;
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u);
        if (c.opens && opened.size() == 1) {
            EXPECT_EQ(read_file(opened[0]), c.content);
        }
    }
    for (const auto &c : files) {
        SCOPED_TRACE("an enclosure named " + c.name);
        const std::string spooled = d + "/enclosure-" + c.name;
        std::ofstream(spooled, std::ios::binary) << c.content;
        desk.forget();
        viewerPid = 0;
        display(spooled);
        run();
        ASSERT_TRUE(answered.done);
        EXPECT_EQ(answered.hasError, !c.opens) << answered.text;
        const std::vector<std::string> opened = desk.opened();
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u);
        if (c.opens && opened.size() == 1) {
            EXPECT_EQ(read_file(opened[0]), c.content);
        }
    }
    EXPECT_FALSE(fs::exists(root + "/pwned")) << "the desktop entry ran";
}

// A server's answer typed text/html whose first line runs past the start the rule reads
// (a minified page, or JSON, SVG or XML a server types so) is saved and handed to the real
// xdg-open, which opens it with the handler of what its content is, and so is a form's
// link to such a file; a script or a program with as long a first line fails the request,
// and nothing opens.
TEST_F(ShowAndPost, MinifiedAnswersAndLinksOpenWithTheirTypesHandler) {
    const std::string root = resolved(dir);
    const std::vector<tb::urlrule::testing::MinifiedFile> files = tb::urlrule::testing::minified_files(root + "/pwned");
    std::vector<std::string> types;
    for (const auto &c : files) types.push_back(c.type);
    const tb::urlrule::testing::OpenerSandbox desk(root + "/desk", tb::urlrule::testing::Desktop::Generic, types);
    ASSERT_TRUE(desk.ready()) << "a tool xdg-open needs is missing";
    server = std::make_unique<www::testing::LoopbackServer>(dir);
    ASSERT_TRUE(server->running());
    const DesktopOfTheAgent onDesk(desk);
    fs::create_directories(root + "/files");
    for (const bool link : {false, true}) {
        for (const auto &c : files) {
            SCOPED_TRACE(c.name + (link ? " as a link" : " as an answer"));
            desk.forget();
            viewerPid = 0;
            if (link) {
                std::ofstream(root + "/files/" + c.name, std::ios::binary) << c.content;
                start("file://" + root + "/files/" + c.name, "link");
            } else {
                const std::string page = "http://127.0.0.1:" + std::to_string(server->port()) + "/page";
                start(page, "submit", &c.content, "text/plain");
            }
            run(60);
            ASSERT_TRUE(answered.done);
            EXPECT_EQ(answered.hasError, !c.opens) << answered.text;
            if (answered.hasError) {
                EXPECT_EQ(answered.message, TB_MSG_INVALID_PARAMETERS);
                EXPECT_TRUE(desk.opened().empty());
                continue;
            }
            ASSERT_TRUE(desk.await_handlers(1));
            EXPECT_EQ(desk.handlers(), std::vector<std::string>{c.type});
            const std::vector<std::string> opened = desk.opened();
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(read_file(opened[0]), c.content);
        }
    }
    EXPECT_FALSE(fs::exists(root + "/pwned")) << "the script ran";
}

TEST_F(ShowAndPost, PageOfTheViewerFromThePluginMap) {
    const std::string map = plugin_map_folder();
    fs::create_directories(map);
    for (const fs::path &p : {fs::path(map).parent_path(), fs::path(map)}) fs::permissions(p, fs::perms::owner_all);
    const std::string bootId = [] {
        std::string s = read_file("/proc/sys/kernel/random/boot_id");
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }();
    ASSERT_FALSE(bootId.empty());
    SarvekInstance inst;
    inst.env = env;
    inst.callerProcessId = 4242;
    std::ofstream(map + "/4242") << "https://example.org/page.html";
    std::ofstream(map + "/.boot-id") << bootId;
    EXPECT_EQ(page_url_of_viewer(&inst), "https://example.org/page.html");
    // Written before the machine last started: the map is cleared.
    std::ofstream(map + "/.boot-id", std::ios::trunc) << "another-boot";
    EXPECT_EQ(page_url_of_viewer(&inst), "");
    EXPECT_FALSE(fs::exists(map + "/4242"));
    EXPECT_EQ(read_file(map + "/.boot-id"), bootId);
    int16_t handled = 0;
    EXPECT_EQ(SarvekURLBrowserUpload(&inst, &handled), 0);
    EXPECT_EQ(handled, -1);
}

} // namespace
} // namespace tb::urlagent
