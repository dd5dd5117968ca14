// The offline archive through the URL module: requests stored as forms under the names
// the archive gives, their date label against Python's time.strftime, the question sent
// to the viewer with requests held until the answer (or until it has waited ten
// minutes), "yes" sending the last stored first, a failing server keeping its file, an
// unreadable stored form reported while the others go on, and names that leave the
// folder refused.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DataPoolManager.h"
#include "XFDL.h"
#include "api_fixture.h"
#include "formNodeP.h"
#include "framework/framework.h"
#include "http_server.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/tb_messages.h"
#include "url/archive.h"
#include "url/http_transfer.h"
#include "url/loop_wait.h"
#include "url/url_module.h"

namespace tb::urlagent {
namespace {

namespace fs = std::filesystem;
using www::testing::LoopbackServer;
using www::testing::read_file;
using www::testing::write_file;

struct Answer {
    std::string selector, type, text, stack;
    bool hasError = false;
    int32_t message = 0;
};
std::vector<Answer> *g_answers = nullptr;
std::vector<std::string> *g_asked = nullptr;
std::vector<std::string> g_questionButtons; // the last question's "yes" and "no" URLs

std::string form_value(VQSObject form, const std::string &ref);

int16_t record_answer(SarvekEnvironment *, SarvekInstance *inst) {
    Answer a;
    a.selector = inst->requestSelector;
    a.type = inst->outputContentType ? inst->outputContentType : "";
    a.hasError = ZEIsErrorBySystem(inst->errorSystem) == 0;
    if (a.hasError) {
        int32_t line = 0, kind = 0, cause = 0, location = 0, message = 0, time = 0;
        uint32_t thread = 0;
        char *text = nullptr;
        ZERetrieveErrorBySystem(inst->errorSystem, &line, &kind, &cause, &location, &message, &text, &time, &thread);
        a.text = text ? text : "";
        cp_freeA(text);
        a.message = message;
        const char *stack = ZEGetErrorStackBySystem(inst->errorSystem); // kept by the API
        a.stack = stack ? stack : "";
    }
    if (inst->outputPool) DPClose(&inst->outputPool);
    g_answers->push_back(a);
    return 0;
}

// The viewer: what it was asked to show (the question form's file is read, then removed).
int16_t record_request(SarvekEnvironment *, const char *application, const char *, int32_t, const char *type,
                       const char *path, int16_t, int16_t) {
    g_asked->push_back(std::string(application ? application : "") + " " + (type ? type : "") + " " +
                       (path && fs::exists(path) ? "file" : "none"));
    g_questionButtons.clear();
    if (VQSObject form = path ? ZFLReadForm(path, 0) : nullptr) {
        g_questionButtons = {form_value(form, "page1.SEND.url[0]"), form_value(form, "page1.CANCEL.url[0]")};
        ZFLDestroy(form);
    }
    if (path) ::unlink(path);
    return 0;
}

std::string form_value(VQSObject form, const std::string &ref) {
    char *lit = nullptr; // kept by the node
    if (ZFLGetLiteralByRef(form, ref.c_str(), 0, &lit) != 0) {
        ZEClearError(0);
        return "<unreadable>";
    }
    return lit ? lit : "";
}

class Archive : public ::testing::Test {
  protected:
    void SetUp() override {
        ZEClearError(0);
        g_answers = &answers;
        g_questionButtons.clear();
        g_asked = &asked;
        http = std::make_unique<HttpTransfers>();
        set_transfers(http.get());
        set_pref_reader([this](uint32_t id) -> std::optional<std::string> {
            if (id == kPrefNetworkAccess) return online ? "ONLINE" : "OFFLINE";
            if (id == kPrefIdleTimeout) return std::string("214748364");
            return std::nullopt;
        });
        env = ZMCreateInitRecord(0, nullptr);
        SarvekModule m;
        m.SendResponse = &record_answer;
        m.SendRequest = &record_request;
        int16_t index = -1;
        ASSERT_EQ(ZMRegisterModule(env, 0, &index, &m), 0);
        ZMSetClock(env, [this] { return now; });
        ASSERT_EQ(ZMInit(env), 0);
        ZMSetAppState(env, ZMAppRunning);
        dir = testing::test_home() + "/tmp/archive_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir);
        folder = testing::test_home() + "/share/Tamberly/Viewer 6.5/archive";
        std::error_code ec;
        fs::remove_all(folder, ec);
        fs::create_directories(folder);
        server = std::make_unique<LoopbackServer>(dir);
        ASSERT_TRUE(server->running()) << "the loopback server did not start";
    }
    void TearDown() override {
        server.reset();
        // Requests still open end with the program.
        ZMSetAppState(env, ZMAppStopping);
        while (!env->instances.empty()) {
            SarvekInstance *inst = env->instances.front();
            ZMShutdownInstance(inst, ZMAppStopping);
            ZMFreeInstanceRecord(env, &inst);
        }
        SarvekURLShutdownProc(env, 0);
        ZMFreeInitRecord(&env);
        set_transfers(nullptr);
        http.reset();
        set_pref_reader(nullptr);
        g_answers = nullptr;
        g_asked = nullptr;
        ZEClearError(0);
    }

    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(server->port()) + path;
    }

    // Starts a request as the framework does; returns once its entry point has run.
    void start(const std::string &selector, const std::string &data = "",
               const std::string &type = "application/x-www-form-urlencoded") {
        SarvekInstance *inst = nullptr;
        ASSERT_EQ(ZMCreateInstanceRecord(env, &inst, -1), 0);
        inst->requestSelector = selector;
        if (!data.empty()) {
            const std::string file = dir + "/data" + std::to_string(++serial);
            write_file(file, data);
            inst->inputFilePath = file;
            inst->inputPool = DPOpenFile(file.c_str(), "rb");
            inst->inputContentType = type;
        }
        const std::string out = dir + "/out" + std::to_string(++serial);
        inst->outputPool = DPOpenFile(out.c_str(), "wb");
        inst->outputContentType = cp_strdupA("text/html");
        outputs[selector] = out;
        ASSERT_EQ(ZMCallEntryPointToStart(env, inst), 0);
    }
    // Runs the loop until n answers have come (or a minute has passed).
    void run_until_answers(size_t n) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (answers.size() < n && std::chrono::steady_clock::now() < limit) {
            std::vector<pollfd> fds;
            int wait = -1;
            url_wait_set(fds, &wait);
            if (wait < 0 || wait > 50) wait = 50;
            ::poll(fds.data(), fds.size(), wait);
            url_on_ready(fds);
            ZMIdle(env);
        }
        ASSERT_GE(answers.size(), n) << "not every request was answered";
    }
    const Answer *answer_of(const std::string &selector) const {
        for (const Answer &a : answers)
            if (a.selector == selector) return &a;
        return nullptr;
    }
    std::vector<std::string> stored() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> bodies() const {
        std::vector<std::string> b;
        for (const auto &r : server->requests()) b.push_back(r.body);
        return b;
    }
    // The selector of the last question's answer (what its button sends the agent).
    std::string question_answer(bool yes) const {
        const std::string prefix = "application:urlagent/";
        if (g_questionButtons.size() != 2) return "<no question>";
        const std::string &u = g_questionButtons[yes ? 0 : 1];
        return u.rfind(prefix, 0) == 0 ? u.substr(prefix.size()) : "<" + u + ">";
    }
    // The selector of a stored form's send button.
    std::string send_button(const std::string &name) const {
        VQSObject form = ZFLReadForm((folder + "/" + name).c_str(), 0);
        if (!form) return "<unreadable>";
        const std::string u = form_value(form, "page1.SEND.url[0]");
        ZFLDestroy(form);
        return u.substr(std::string("application:urlagent/").size());
    }
    // Stores requests with the bodies given, offline.
    void store(const std::vector<std::pair<std::string, std::string>> &requests,
               const std::string &type = "application/x-www-form-urlencoded") {
        online = false;
        for (const auto &[path, body] : requests) start(url(path), body, type);
        online = true;
    }

    bool online = true;
    int64_t now = 1082996855; // Mon Apr 26 2004 16:27:35 UTC
    int serial = 0;
    std::vector<Answer> answers;
    std::vector<std::string> asked;
    std::map<std::string, std::string> outputs;
    std::unique_ptr<HttpTransfers> http;
    SarvekEnvironment *env = nullptr;
    std::string dir, folder;
    std::unique_ptr<LoopbackServer> server;
};

TEST(ArchiveNames, CounterNamesAndWhatIsAccepted) {
    const std::pair<int, const char *> names[] = {
        {0, "archive.xfdl"},    {1, "archive1.xfdl"},   {9, "archive9.xfdl"},   {10, "archiv10.xfdl"},
        {99, "archiv99.xfdl"},  {100, "archi100.xfdl"}, {1000, "arch1000.xfdl"}, {32767, "arc32767.xfdl"},
        {32768, ""},            {-1, ""},
    };
    for (const auto &[n, name] : names) {
        EXPECT_EQ(archive_file_name(n, "xfdl"), name) << n;
        if (*name) {
            EXPECT_TRUE(archive_name_accepted(name, "xfdl")) << name;
        }
    }
    for (const char *refused : {"../x", "archive.xfdl/../x", "../archive.xfdl", "archive1.xfd", "archive.XFDL",
                                "archiv01.xfdl", "archive10.xfdl", "archiv1.xfdl", "arc40000.xfdl", "archivee.xfdl",
                                "archive", ".xfdl", "", "archive.xfdl\n", "sub/archive.xfdl", "xarchive.xfdl"})
        EXPECT_FALSE(archive_name_accepted(refused, "xfdl")) << refused;
}

// The date label equals Python's time.strftime in the C locale, in several zones.
TEST(ArchiveDate, LabelMatchesPythonStrftime) {
    const char *zones[] = {"UTC", "America/New_York", "Asia/Kolkata", "America/St_Johns"};
    const long times[] = {0L, 1082996855L, 1120000000L, 1700000000L, 1719792000L};
    std::vector<std::string> args = {
        "env", "LC_ALL=C", "python3", "-c",
        "import os,sys,time\n"
        "for zone in sys.argv[1].split(','):\n"
        "  os.environ['TZ'] = zone; time.tzset()\n"
        "  for t in sys.argv[2].split(','):\n"
        "    print(time.strftime('%a %b %d %Y %I:%M:%S %p', time.localtime(int(t))))\n"};
    std::string zoneList, timeList;
    for (const char *z : zones) zoneList += (zoneList.empty() ? "" : ",") + std::string(z);
    for (long t : times) timeList += (timeList.empty() ? "" : ",") + std::to_string(t);
    args.push_back(zoneList);
    args.push_back(timeList);
    int status = -1;
    const std::string expected = testing::run_capture(args, &status);
    ASSERT_EQ(status, 0) << "python3 did not run";
    const char *saved = ::getenv("TZ");
    const std::string before = saved ? saved : "";
    std::string got;
    for (const char *zone : zones) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        for (long t : times) got += archive_date_label(static_cast<std::time_t>(t)) + "\n";
    }
    if (saved) ::setenv("TZ", before.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(got, expected);
    EXPECT_NE(got.find("Mon Apr 26 2004 04:27:35 PM"), std::string::npos) << got;
}

// Offline requests are stored under the names the archive gives; each answer is the
// notice form; the stored form carries the data, the address, the size and the date.
TEST_F(Archive, OfflineRequestsAreStoredUnderCountedNames) {
    std::vector<std::pair<std::string, std::string>> requests;
    for (int i = 0; i < 11; ++i) requests.emplace_back("/status/204", "n=" + std::to_string(i));
    online = false;
    for (size_t i = 0; i < requests.size(); ++i) {
        start(url(requests[i].first) + "?" + std::to_string(i), requests[i].second);
        ASSERT_EQ(answers.size(), i + 1);
        EXPECT_FALSE(answers.back().hasError) << answers.back().message << " " << answers.back().text;
        EXPECT_EQ(answers.back().type, "application/vnd.xfdl");
    }
    EXPECT_TRUE(server->requests().empty());
    std::vector<std::string> expected;
    for (int i = 0; i < 11; ++i) expected.push_back(archive_file_name(i, "xfdl"));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored(), expected);
    // The notice form.
    VQSObject notice = ZFLReadForm(outputs[url("/status/204") + "?10"].c_str(), 0);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(form_value(notice, "page1.global.label"), "Thank You");
    ZFLDestroy(notice);
    // The eleventh stored request.
    VQSObject form = ZFLReadForm((folder + "/archiv10.xfdl").c_str(), 0);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form_value(form, "page1.URL_VALUE.value"), url("/status/204") + "?10");
    EXPECT_EQ(form_value(form, "page1.SIZE_VALUE.value"), "4");
    EXPECT_EQ(form_value(form, "page1.DATE_VALUE.value"), archive_date_label(static_cast<std::time_t>(now)));
    // The send button carries a token of its own after the name.
    const std::string send = form_value(form, "page1.SEND.url[0]");
    EXPECT_EQ(send.rfind("application:urlagent/archive_send/archiv10.xfdl/", 0), 0u) << send;
    EXPECT_EQ(send.size(), std::string("application:urlagent/archive_send/archiv10.xfdl/").size() + 32) << send;
    VQSObject item = ZFLDereference(form, "page1.enclosure", 0x2006, 0x40000);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(form_value(item, "mimetype"), "application/x-www-form-urlencoded");
    ASSERT_EQ(ZFLExtractFile(item, (dir + "/extracted").c_str()), 0);
    EXPECT_EQ(read_file(dir + "/extracted"), "n=10");
    ZFLDestroy(form);
}

// Online again: the first request asks the viewer and waits with the ones after it; "yes"
// sends the stored requests, the last stored first, each deleted once sent, and the held
// requests go on.
TEST_F(Archive, YesSendsTheLastStoredFirst) {
    store({{"/status/204", "a=0"}, {"/status/204", "a=1"}, {"/status/204", "a=2"}});
    ASSERT_EQ(stored().size(), 3u);
    answers.clear();
    start(url("/status/204"), "held=1");
    start(url("/status/204") + "?second", "held=2");
    ASSERT_EQ(asked.size(), 1u) << "the question is asked once";
    EXPECT_EQ(asked[0], "lumaview application/vnd.xfdl file");
    EXPECT_TRUE(answers.empty()) << "held requests wait for the answer";
    EXPECT_TRUE(server->requests().empty());
    // The question's answers carry its token.
    ASSERT_EQ(g_questionButtons.size(), 2u);
    EXPECT_EQ(g_questionButtons[0].rfind("application:urlagent/archive_question_answer_yes/", 0), 0u);
    EXPECT_EQ(g_questionButtons[1].rfind("application:urlagent/archive_question_answer_no/", 0), 0u);
    const std::string answer = question_answer(true);
    start(answer);
    run_until_answers(3);
    const Answer *yes = answer_of(answer);
    ASSERT_NE(yes, nullptr);
    EXPECT_FALSE(yes->hasError) << yes->message << " " << yes->text;
    EXPECT_EQ(yes->type, kTypeNothing);
    std::vector<std::string> sent = bodies();
    ASSERT_EQ(sent.size(), 5u);
    // The stored ones in the order last stored first; the held ones besides them.
    std::vector<std::string> archived;
    for (const std::string &b : sent)
        if (b.rfind("a=", 0) == 0) archived.push_back(b);
    EXPECT_EQ(archived, (std::vector<std::string>{"a=2", "a=1", "a=0"}));
    EXPECT_NE(std::find(sent.begin(), sent.end(), "held=1"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "held=2"), sent.end());
    EXPECT_TRUE(stored().empty());
    // Nothing stored: no question.
    start(url("/status/204") + "?after", "after=1");
    EXPECT_EQ(asked.size(), 1u);
}

// A stored request that the server refuses stays in the archive and is reported on the
// request that asked for the send; an unreadable stored form too; the others are sent.
TEST_F(Archive, FailuresKeepTheirFilesAndAreReported) {
    store({{"/status/204", "ok=0"}, {"/status/404", "refused=1"}, {"/status/204", "ok=2"}});
    // A stored request refused before any transfer starts (its type is no media type):
    // the next one goes on at once.
    store({{"/status/204", "refused=3"}}, "not a type");
    write_file(folder + "/archive4.xfdl", "this is not a form");
    answers.clear();
    start(url("/status/204") + "?held", "held=1");
    const std::string answer = question_answer(true);
    start(answer);
    run_until_answers(2);
    const Answer *yes = answer_of(answer);
    ASSERT_NE(yes, nullptr);
    EXPECT_TRUE(yes->hasError);
    std::vector<std::string> sent;
    for (const std::string &b : bodies())
        if (b != "held=1") sent.push_back(b);
    EXPECT_EQ(sent, (std::vector<std::string>{"ok=2", "refused=1", "ok=0"}));
    EXPECT_EQ(stored(), (std::vector<std::string>{"archive1.xfdl", "archive3.xfdl", "archive4.xfdl"}));
    // Every problem reaches the asking request.
    EXPECT_NE(yes->stack.find("archive4.xfdl"), std::string::npos) << yes->stack;
    EXPECT_NE(yes->stack.find("archive3.xfdl"), std::string::npos) << yes->stack;
    EXPECT_NE(yes->stack.find("archive1.xfdl: Not Found (404)"), std::string::npos) << yes->stack;
}

// "archive_send/" sends one stored request by the name the archive gave it, from that
// stored form's own send button; names that leave the folder, or that the archive never
// gives, and the selector without the button's token (as any form's button or cell could
// write it), are refused and send nothing.
TEST_F(Archive, SendByNameOnlyInsideTheFolder) {
    store({{"/status/204", "one=1"}, {"/status/204", "two=2"}});
    write_file(dir + "/x", "outside");
    answers.clear();
    for (const char *name : {"archive_send/../x", "archive_send/../../tmp/x", "archive_send/archive.xfdl/../archive.xfdl",
                             "archive_send/archive7.xfdl", "archive_send/", "archive_send/archive1.xfdl",
                             "archive_send/archive1.xfdl/", "archive_send/archive1.xfdl/0123456789abcdef0123456789abcdef"}) {
        start(name);
        const Answer *a = answer_of(name);
        ASSERT_NE(a, nullptr) << name;
        EXPECT_TRUE(a->hasError) << name;
        EXPECT_EQ(a->message, TB_MSG_INVALID_PARAMETERS) << name;
    }
    EXPECT_TRUE(server->requests().empty());
    EXPECT_TRUE(fs::exists(dir + "/x"));
    // Another stored form's token does not send this one.
    const std::string other = send_button("archive.xfdl");
    const std::string crossed = "archive_send/archive1.xfdl/" + other.substr(other.rfind('/') + 1);
    start(crossed);
    ASSERT_NE(answer_of(crossed), nullptr);
    EXPECT_EQ(answer_of(crossed)->message, TB_MSG_INVALID_PARAMETERS);
    EXPECT_TRUE(server->requests().empty());
    answers.clear();
    start(send_button("archive1.xfdl"));
    run_until_answers(1);
    EXPECT_FALSE(answers[0].hasError) << answers[0].text;
    EXPECT_EQ(bodies(), (std::vector<std::string>{"two=2"}));
    EXPECT_EQ(stored(), (std::vector<std::string>{"archive.xfdl"}));
}

// An unanswered question counts as "no" after ten minutes: the held requests go on and
// nothing stored is sent.
TEST_F(Archive, UnansweredQuestionCountsAsNoAfterTenMinutes) {
    store({{"/status/204", "kept=1"}});
    answers.clear();
    start(url("/status/204"), "held=1");
    ASSERT_EQ(asked.size(), 1u);
    now += kArchiveQuestionSeconds - 1;
    for (int i = 0; i < 20; ++i) ZMIdle(env);
    EXPECT_TRUE(server->requests().empty()) << "still waiting for the answer";
    now += 2;
    run_until_answers(1);
    EXPECT_FALSE(answers[0].hasError) << answers[0].text;
    EXPECT_EQ(bodies(), (std::vector<std::string>{"held=1"}));
    EXPECT_EQ(stored(), (std::vector<std::string>{"archive.xfdl"}));
    // The question may be asked again later.
    start(url("/status/204") + "?later", "later=1");
    EXPECT_EQ(asked.size(), 2u);
}

} // namespace
} // namespace tb::urlagent
