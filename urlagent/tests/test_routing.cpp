// The URL module's routing: which way serves a request by its address, its data and the
// "networkAccess" and "useMAPI" preferences; the archive question holding requests until
// the answer; file URLs of display copies read back by Python's urllib.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DataPoolManager.h"
#include "api_fixture.h"
#include "framework/framework.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_errors.h"
#include "url/url_module.h"

namespace tb::urlagent {
namespace {

namespace fs = std::filesystem;

// Records which seam was called.
class Recorder : public Transfers {
  public:
    std::vector<std::string> calls;
    bool queueEmpty = true;
    int16_t perform_network(SarvekInstance *, const std::string &a, VQSObject, const char *) override {
        return note("network " + a);
    }
    int16_t send_url_request(SarvekInstance *, const std::string &a) override { return note("browser " + a); }
    int16_t send_mapi_mail(SarvekInstance *, const std::string &a) override { return note("mapi " + a); }
    int16_t send_smtp_mail(SarvekInstance *, const std::string &a) override { return note("smtp " + a); }
    bool archive_queue_empty() override { return queueEmpty; }
    std::string token; // the last question's
    int16_t archive_ask_user(SarvekInstance *, const std::string &t) override {
        token = t;
        return note("ask");
    }
    int16_t archive_queue_request(SarvekInstance *inst, VQSObject, const char *, VQSObject, char **) override {
        return note("queue " + inst->requestSelector);
    }
    int16_t archive_send(SarvekInstance *, const std::string &name, VQSObject, char **) override {
        return note("archive_send " + name);
    }

  private:
    int16_t note(const std::string &s) {
        calls.push_back(s);
        return 0;
    }
};

int16_t answer(SarvekEnvironment *, SarvekInstance *) { return 0; }

class AgentRouting : public ::testing::Test {
  protected:
    void SetUp() override {
        ZEClearError(0);
        set_transfers(&recorder);
        set_pref_reader([this](uint32_t id) -> std::optional<std::string> {
            auto it = prefs.find(id);
            if (it == prefs.end()) return std::nullopt;
            return it->second;
        });
        env = ZMCreateInitRecord(0, nullptr);
        SarvekModule m;
        m.SendResponse = &answer;
        int16_t index = -1;
        ASSERT_EQ(ZMRegisterModule(env, 0, &index, &m), 0);
        ASSERT_EQ(ZMInit(env), 0);
        dir = testing::test_home() + "/tmp/routing";
        fs::create_directories(dir);
        std::ofstream(dir + "/data") << "a=1&b=2";
    }
    void TearDown() override {
        // The module's end releases its status window, so no Qt window of one test
        // outlives it (a window left to the end of the process outlives Qt's own state).
        SarvekURLShutdownProc(env, 0);
        ZMFreeInitRecord(&env);
        set_transfers(nullptr);
        set_pref_reader(nullptr);
        ZEClearError(0);
    }
    // Runs the entry point for a request; the seam it reached (or "" for none).
    std::vector<std::string> route(const std::string &selector, bool withData, SarvekInstance **kept = nullptr) {
        recorder.calls.clear();
        SarvekInstance *inst = nullptr;
        EXPECT_EQ(ZMCreateInstanceRecord(env, &inst, -1), 0);
        inst->requestSelector = selector;
        if (withData) inst->inputPool = DPOpenFile((dir + "/data").c_str(), "rb");
        inst->outputPool = DPOpenFile((dir + "/out").c_str(), "wb");
        inst->outputContentType = cp_strdupA("text/html");
        ZMActivateInstance(inst);
        SarvekURLMain(inst, inst->inputPool, "application/x-www-form-urlencoded", inst->outputPool,
                      &inst->outputContentType);
        ZMDeactivateInstance(inst);
        if (kept) *kept = inst;
        else {
            ZMShutdownInstance(inst, 0);
            ZMFreeInstanceRecord(env, &inst);
        }
        return recorder.calls;
    }

    Recorder recorder;
    std::map<uint32_t, std::string> prefs;
    SarvekEnvironment *env = nullptr;
    std::string dir;
};

TEST_F(AgentRouting, SelectorsByNetworkAccessAndMail) {
    struct Case {
        const char *selector;
        bool data;
        const char *networkAccess; // null: unset
        const char *useMAPI;       // null: unset
        const char *seam;
    } cases[] = {
        {"http://h/p", true, nullptr, nullptr, "network http://h/p"},
        {"http://h/p", true, "", nullptr, "network http://h/p"},
        {"http://h/p", true, "online_backup", nullptr, "network http://h/p"},
        {"http://h/p", false, nullptr, nullptr, "browser http://h/p"},
        {"http://h/p", true, "OFFLINE", nullptr, "queue http://h/p"},
        {"http://h/p", false, "OFFLINE", nullptr, "browser http://h/p"},
        {"mailto:a@b.org", true, "OFFLINE", nullptr, "mapi mailto:a@b.org"},
        {"mailto:a@b.org", true, nullptr, "ON", "mapi mailto:a@b.org"},
        {"mailto:a@b.org", true, nullptr, "off", "smtp mailto:a@b.org"},
        {"MailTo:a@b.org", true, "OFFLINE", "off", "smtp MailTo:a@b.org"},
        {"MAILTO:a@b.org", false, nullptr, "", "mapi MAILTO:a@b.org"},
        {"send_mail_message", true, "OFFLINE", "other", "smtp send_mail_message"},
        {"archive_send/req-7", false, nullptr, nullptr, "archive_send req-7"},
        {"ARCHIVE_SEND/x", false, nullptr, nullptr, "archive_send x"},
    };
    for (const Case &c : cases) {
        prefs.clear();
        if (c.networkAccess) prefs[kPrefNetworkAccess] = c.networkAccess;
        if (c.useMAPI) prefs[kPrefUseMAPI] = c.useMAPI;
        EXPECT_EQ(route(c.selector, c.data), std::vector<std::string>{c.seam})
            << c.selector << " " << (c.networkAccess ? c.networkAccess : "-") << " " << (c.useMAPI ? c.useMAPI : "-");
    }
    // No question is open: an answer is no answer.
    EXPECT_TRUE(route("archive_question_answer_no", false).empty());
    EXPECT_TRUE(route("archive_question_answer_yes", false).empty());
}

TEST_F(AgentRouting, ArchiveQuestionHoldsRequestsUntilTheAnswer) {
    recorder.queueEmpty = false;
    SarvekInstance *first = nullptr, *second = nullptr;
    EXPECT_EQ(route("http://h/1", true, &first), std::vector<std::string>{"ask"});
    EXPECT_EQ(first->complete, -1);
    EXPECT_TRUE(route("http://h/2", true, &second).empty()); // held, no second question
    EXPECT_EQ(second->complete, -1);
    // Mail asks no question but waits like every request while one is open; a held
    // request that ends meanwhile leaves the list.
    SarvekInstance *mail = nullptr;
    EXPECT_TRUE(route("mailto:x@y.org", true, &mail).empty());
    ZMShutdownInstance(mail, 0);
    ZMFreeInstanceRecord(env, &mail);
    route(std::string("archive_question_answer_no/") + recorder.token, false);
    // The held requests were triggered; the idle pass runs them, the last one first.
    ZMSetAppState(env, ZMAppRunning);
    recorder.calls.clear();
    for (int i = 0; i < 4; ++i) ZMIdle(env);
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].rfind("network http://h/", 0), 0u);
    EXPECT_EQ(recorder.calls[1].rfind("network http://h/", 0), 0u);
}

// Only the question the agent sent answers it: its buttons carry a token of that
// question. The same selectors from a form's button or cell (without the token, with a
// guessed or an old one) send nothing and leave the held requests waiting.
TEST_F(AgentRouting, ArchiveAnswersComeOnlyFromTheQuestion) {
    recorder.queueEmpty = false;
    SarvekInstance *held = nullptr;
    EXPECT_EQ(route("http://h/1", true, &held), std::vector<std::string>{"ask"});
    const std::string token = recorder.token;
    ASSERT_EQ(token.size(), 32u);
    for (const std::string &forged :
         {std::string("archive_question_answer_yes"), std::string("archive_question_answer_yes/"),
          "archive_question_answer_yes/" + std::string(32, '0'), "archive_question_answer_yes/" + token + "x",
          "archive_question_answer_no/" + token.substr(0, 31), std::string("archive_question_answer_no")}) {
        EXPECT_TRUE(route(forged, false).empty()) << forged;
        EXPECT_EQ(held->complete, -1) << forged << ": the held request went on";
    }
    ZMSetAppState(env, ZMAppRunning);
    for (int i = 0; i < 3; ++i) ZMIdle(env);
    EXPECT_TRUE(recorder.calls.empty());
    // The question's own answer goes through, once; the spent token answers nothing more.
    EXPECT_EQ(route("archive_question_answer_yes/" + token, false), std::vector<std::string>{"archive_send "});
    EXPECT_TRUE(route("archive_question_answer_yes/" + token, false).empty());
    ZMShutdownInstance(held, 0);
    ZMFreeInstanceRecord(env, &held);
    // A second question has a token of its own.
    EXPECT_EQ(route("http://h/2", true, &held), std::vector<std::string>{"ask"});
    EXPECT_NE(recorder.token, token);
    EXPECT_TRUE(route("archive_question_answer_no/" + token, false).empty());
    EXPECT_EQ(held->complete, -1);
    EXPECT_TRUE(route("archive_question_answer_no/" + recorder.token, false).empty());
    ZMShutdownInstance(held, 0);
    ZMFreeInstanceRecord(env, &held);
}

// A display request's data is copied to a file shown by its file URL; the copy is gone
// when the agent ends.
TEST_F(AgentRouting, DisplayCopyIsShownAndDeletedAtTheEnd) {
    SarvekInstance *inst = nullptr;
    ASSERT_EQ(ZMCreateInstanceRecord(env, &inst, -1), 0);
    inst->inputFilePath = dir + "/page.TMP";
    std::ofstream(inst->inputFilePath) << "<html>hi</html>";
    inst->inputPool = DPOpenFile(inst->inputFilePath.c_str(), "rb");
    ZMActivateInstance(inst);
    EXPECT_EQ(SarvekURLDisplayProc(inst, inst->inputPool, "text/html", 0, 0), 0);
    ZMDeactivateInstance(inst);
    ASSERT_EQ(recorder.calls.size(), 1u);
    const std::string prefix = "browser file://";
    ASSERT_EQ(recorder.calls[0].rfind(prefix, 0), 0u) << recorder.calls[0];
    const std::string copy = recorder.calls[0].substr(prefix.size());
    std::ifstream in(copy);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "<html>hi</html>");
    EXPECT_EQ(inst->launchData, "_blank");
    ZMShutdownInstance(inst, 0);
    ZMFreeInstanceRecord(env, &inst);
    EXPECT_TRUE(fs::exists(copy)) << "the browser may still read it";
    SarvekURLShutdownProc(env, 0);
    EXPECT_FALSE(fs::exists(copy));
}

TEST(AgentFileUrls, ReadBackByPython) {
    const char *paths[] = {"/tmp/a b/c#d?e.xfdl", "/srv/%41/é€.tmp", "/x/plain.html", "/q/semi;colon=1@2"};
    for (const char *p : paths) {
        const std::string url = file_url_of_path(p);
        int status = -1;
        std::string back = testing::run_capture(
            {"python3", "-c",
             "import sys,urllib.parse,urllib.request;u=urllib.parse.urlparse(sys.argv[1]);"
             "assert u.scheme=='file' and u.netloc=='' and not u.query and not u.fragment;"
             "sys.stdout.write(urllib.request.url2pathname(u.path))",
             url},
            &status);
        ASSERT_EQ(status, 0) << "python3 refused " << url;
        EXPECT_EQ(back, p) << url;
    }
}

} // namespace
} // namespace tb::urlagent
