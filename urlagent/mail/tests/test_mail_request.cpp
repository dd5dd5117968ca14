// Mail requests through the URL module: the compose form filled from the address with the
// data enclosed, five fields sent at once (To and Cc first, Bcc alone after), a filled
// mail form sent from its send button, refusals that send nothing, and the user's mail
// program (a stand-in xdg-email on PATH) with the relay taking over when it says it
// cannot run; the real xdg-email with a generic handler and with one named like a
// Thunderbird-style program; the agent program's attachments after it has ended. Messages
// are read back by Python's email package.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DataPoolManager.h"
#include "XFDL.h"
#include "api_fixture.h"
#include "channel/channel_module.h"
#include "formNodeP.h"
#include "framework/framework.h"
#include "http_server.h"
#include "mail/mail_request.h"
#include "mail_fixture.h"
#include "platform/urlrule/tests/opener_sandbox.h"
#include "urlagent/mail/mailto.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_ext_events.h"
#include "tamberly/tb_messages.h"
#include "text/text_utils.h"
#include "url/status_display.h"
#include "url/url_module.h"

namespace tb::urlagent {
namespace {

namespace fs = std::filesystem;
using mail::testing::hex;
using mail::testing::SmtpSink;
using www::testing::read_file;
using www::testing::write_file;

struct Answered {
    bool done = false;
    std::string type;
    bool hasError = false;
    int32_t message = 0;
    std::string text;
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

// A form's field value ("" when unreadable).
std::string field(VQSObject form, const std::string &sid) {
    char *lit = nullptr; // kept by the node
    if (ZFLGetLiteralByRef(form, ("page1." + sid + ".value").c_str(), 0, &lit) != 0) {
        ZEClearError(0);
        return "<unreadable>";
    }
    return lit ? lit : "";
}

class MailRequest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZEClearError(0);
        g_answered = &answered;
        transfers_ = std::make_unique<MailTransfers>();
        set_transfers(transfers_.get());
        dir = testing::test_home() + "/tmp/mail_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir + "/sink");
        prefs = {{kPrefUseMAPI, "off"}, {kPrefMailHost, ""}, {kPrefReturnAddress, "me@example.org"}};
        set_pref_reader([this](uint32_t id) -> std::optional<std::string> {
            auto it = prefs.find(id);
            if (it == prefs.end()) return std::nullopt;
            return it->second;
        });
        env = ZMCreateInitRecord(0, nullptr);
        SarvekModule m;
        m.SendResponse = &record_answer;
        int16_t index = -1;
        ASSERT_EQ(ZMRegisterModule(env, 0, &index, &m), 0);
        ASSERT_EQ(ZMInit(env), 0);
        ZMSetAppState(env, ZMAppRunning);
    }
    void TearDown() override {
        sink.reset();
        SarvekURLShutdownProc(env, 0);
        ZMFreeInitRecord(&env);
        set_transfers(nullptr);
        transfers_.reset();
        set_pref_reader(nullptr);
        g_answered = nullptr;
        ZEClearError(0);
    }
    void start_sink(const char *scenario = "ok") {
        sink = std::make_unique<SmtpSink>(scenario, dir + "/sink");
        ASSERT_GT(sink->port(), 0) << "the SMTP sink did not start";
        prefs[kPrefMailHost] = "127.0.0.1:" + std::to_string(sink->port());
    }

    // Sends a request (data "" for none) and runs the loop until it is answered.
    void request(const std::string &selector, const std::string &data = "", const std::string &type = "text/plain") {
        answered = Answered{};
        SarvekInstance *inst = nullptr;
        ASSERT_EQ(ZMCreateInstanceRecord(env, &inst, -1), 0);
        inst->requestSelector = selector;
        if (!data.empty()) {
            write_file(dir + "/data", data);
            inst->inputFilePath = dir + "/data";
            inst->inputPool = DPOpenFile((dir + "/data").c_str(), "rb");
            inst->inputContentType = type;
        }
        inst->outputPool = DPOpenFile((dir + "/out").c_str(), "wb");
        inst->outputContentType = cp_strdupA("text/html");
        inst->launchFlag = 1;
        ZMActivateInstance(inst);
        SarvekURLMain(inst, inst->inputPool, data.empty() ? nullptr : type.c_str(), inst->outputPool,
                      &inst->outputContentType);
        ZMDeactivateInstance(inst);
        if (inst->complete == 0) {
            record_answer(env, inst);
            if (inst->inputPool) DPClose(&inst->inputPool);
            ZMShutdownInstance(inst, 0);
            ZMFreeInstanceRecord(env, &inst);
            return;
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!answered.done && std::chrono::steady_clock::now() < limit) {
            std::vector<pollfd> fds;
            int wait = -1;
            http_wait_set(fds, &wait);
            mail_wait_set(fds, &wait);
            if (wait < 0 || wait > 50) wait = 50;
            ::poll(fds.data(), fds.size(), wait);
            http_on_ready(fds);
            mail_on_ready(fds);
            ZMIdle(env);
        }
        ASSERT_TRUE(answered.done) << "the request was not answered";
    }
    // The answer as a form (null when it is none); the caller destroys it.
    VQSObject answer_form() {
        VQSObject pool = DPOpenFile((dir + "/out").c_str(), "rb");
        if (!pool) return nullptr;
        VQSObject form = ZFLReadFormPool(pool, 8);
        DPClose(&pool);
        return form;
    }
    std::map<std::string, std::string> message(int n, std::vector<std::string> *envelope) {
        std::string data;
        if (!sink->transaction(n, envelope, &data)) return {};
        write_file(dir + "/m.eml", data);
        return mail::testing::read_mail(dir + "/m.eml");
    }

    Answered answered;
    std::unique_ptr<MailTransfers> transfers_;
    std::map<uint32_t, std::string> prefs;
    SarvekEnvironment *env = nullptr;
    std::string dir;
    std::unique_ptr<SmtpSink> sink;
};

TEST_F(MailRequest, ComposeFormIsFilledFromTheAddressWithTheDataEnclosed) {
    start_sink();
    struct Case {
        std::string address, data, type;
        std::string to, cc, subject, body, label, fileName;
    } cases[] = {
        {"mailto:a@x.example", "", "", "a@x.example", "", "", "", "", ""},
        // An empty value is taken as empty: the cc after it is still filled.
        {"mailto:a@x.example?subject=Hi%20there&body=&cc=c@x.example", "plain data", "text/plain", "a@x.example",
         "c@x.example", "Hi there", "", "Data Has Been Attached", "enclform"},
        {"mailto:?to=b@x.example&priority=high&cc=c@x.example&filename=f.xfdl",
         "<?xml version=\"1.0\"?><XFDL version=\"7.0\"/>", "application/vnd.xfdl", "b@x.example", "c@x.example", "",
         "", "Your form has been attached", "f.xfdl"},
    };
    for (const Case &c : cases) {
        request(c.address, c.data, c.type);
        ASSERT_FALSE(answered.hasError) << c.address << ": " << answered.message << " " << answered.text;
        EXPECT_EQ(answered.type, "application/vnd.xfdl");
        VQSObject form = answer_form();
        ASSERT_NE(form, nullptr) << c.address;
        EXPECT_EQ(field(form, "TO_FIELD"), c.to);
        EXPECT_EQ(field(form, "CC_FIELD"), c.cc);
        EXPECT_EQ(field(form, "BCC_FIELD"), "");
        EXPECT_EQ(field(form, "SUBJECT_FIELD"), c.subject);
        EXPECT_EQ(field(form, "MESSAGE_FIELD"), c.body);
        EXPECT_EQ(field(form, "ENCLOSURE_LABEL"), c.label);
        ZFLDestroy(form);
    }
    std::vector<std::string> env;
    std::string data;
    EXPECT_FALSE(sink->transaction(1, &env, &data)) << "a compose form sent mail";
}

TEST_F(MailRequest, FiveFieldsGoAtOnceAndBccInASecondTransfer) {
    start_sink();
    const std::string body = "a\r\n.\r\nMAIL FROM:<x>\r\n";
    request("mailto:a%40x.example?to=b@x.example&cc=c@x.example&bcc=d@x.example&subject=R%C3%A9sum%C3%A9"
            "&body=a%0D%0A.%0D%0AMAIL%20FROM:%3Cx%3E%0D%0A&filename=..%2F..%2F.profile",
            "enclosed bytes\x01\xff", "application/octet-stream");
    ASSERT_FALSE(answered.hasError) << answered.message << " " << answered.text;
    EXPECT_EQ(answered.type, kTypeNothing);
    std::vector<std::string> env;
    auto first = message(1, &env);
    EXPECT_EQ(env, (std::vector<std::string>{"<me@example.org>", "<b@x.example>", "<a@x.example>", "<c@x.example>"}));
    EXPECT_EQ(first["type"], "multipart/mixed");
    EXPECT_EQ(first["bcc"], "");
    EXPECT_EQ(first["subject"], hex("R\xC3\xA9sum\xC3\xA9"));
    EXPECT_EQ(first["text"], hex(body));
    EXPECT_EQ(first["enc0_data"], hex("enclosed bytes\x01\xff"));
    // The enclosure's name goes without its folders.
    EXPECT_EQ(first["enc0_name"], hex(".profile"));
    auto second = message(2, &env);
    EXPECT_EQ(env, (std::vector<std::string>{"<me@example.org>", "<d@x.example>"}));
    EXPECT_EQ(second["bcc"], hex("d@x.example"));
    EXPECT_EQ(second["text"], hex(body));
    std::string data;
    EXPECT_FALSE(sink->transaction(3, &env, &data));
}

// Empty values are values (RFC 6068): an address naming all five fields, two of them
// empty, is sent at once, and what follows an empty one is still read.
TEST_F(MailRequest, EmptyParametersAreEmptyFields) {
    start_sink();
    request("mailto:a@x.example?cc=&bcc=&subject=Hello&body=b", "data", "text/plain");
    ASSERT_FALSE(answered.hasError) << answered.message << " " << answered.text;
    EXPECT_EQ(answered.type, kTypeNothing) << "the mail form came back instead of the mail going";
    std::vector<std::string> env;
    auto m = message(1, &env);
    EXPECT_EQ(env, (std::vector<std::string>{"<me@example.org>", "<a@x.example>"}));
    EXPECT_EQ(m["subject"], hex("Hello"));
    EXPECT_EQ(m["cc"], "");
    std::string data;
    EXPECT_FALSE(sink->transaction(2, &env, &data)) << "an empty Bcc made a second transfer";
}

// The status window of the agent without a display, recording each text its rows show.
class RecordingWindow : public StatusWindow {
  public:
    explicit RecordingWindow(std::vector<std::pair<std::string, int>> *seen) : seen_(seen) {
        StatusWindowSetup setup;
        setup.force_no_window = true;
        inner_ = make_status_window(std::move(setup));
    }
    bool has_window() const override { return false; }
    void add_row(RowOwner owner) override { inner_->add_row(owner); }
    void change(RowOwner owner, const std::optional<std::string_view> &text, int download, int upload,
                int third) override {
        inner_->change(owner, text, download, upload, third);
        if (text) seen_->emplace_back(std::string(*text), upload);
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
    PromptAnswer ask_credentials(const PromptRequest &, Credentials &) override { return PromptAnswer::not_answered; }
    void process_events() override {}
    int next_wake_ms() const override { return -1; }

  private:
    std::vector<std::pair<std::string, int>> *seen_;
    std::unique_ptr<StatusWindow> inner_;
};

// Mail to the relay shows its progress in the request's row as a post does: looking up
// the relay, connecting, then the message sent and the acceptance awaited.
TEST_F(MailRequest, RelayProgressIsShownInTheRequestsRow) {
    start_sink();
    std::vector<std::pair<std::string, int>> seen;
    set_status_window(std::make_unique<RecordingWindow>(&seen));
    request("mailto:a@x.example?to=b@x.example&cc=c@x.example&bcc=d@x.example&subject=s&body=b", "data",
            "text/plain");
    ASSERT_FALSE(answered.hasError) << answered.message << " " << answered.text;
    std::vector<std::string> texts;
    for (const auto &s : seen) texts.push_back(s.first);
    const std::string lookup = GetResString(7237) + " 127.0.0.1...";
    const std::string connecting = GetResString(7236);
    const std::string waiting = GetResString(7228);
    ZEClearError(0);
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts.front(), lookup);
    EXPECT_NE(std::find(texts.begin(), texts.end(), connecting), texts.end());
    EXPECT_EQ(texts.back(), waiting);
    EXPECT_EQ(seen.back().second, kProgressFull);
}

TEST_F(MailRequest, TheSendButtonSendsTheFilledForm) {
    start_sink();
    request("mailto:a@x.example?subject=From%20the%20form");
    ASSERT_FALSE(answered.hasError);
    VQSObject form = answer_form();
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(ZFLSetLiteralByRef(form, "page1.MESSAGE_FIELD.value", 0, "typed by the user"), 0);
    VQSObject out = DPOpenFile((dir + "/filled.xfdl").c_str(), "wb");
    ASSERT_EQ(ZFLWriteFormPool(form, out, nullptr, 0), 0);
    DPClose(&out);
    ZFLDestroy(form);
    request("send_mail_message", read_file(dir + "/filled.xfdl"), "application/vnd.xfdl");
    ASSERT_FALSE(answered.hasError) << answered.message << " " << answered.text;
    std::vector<std::string> env;
    auto m = message(1, &env);
    EXPECT_EQ(env, (std::vector<std::string>{"<me@example.org>", "<a@x.example>"}));
    EXPECT_EQ(m["text"], hex("typed by the user"));
    EXPECT_EQ(m["subject"], hex("From the form"));
    EXPECT_EQ(m["parts"], "1");
}

TEST_F(MailRequest, RefusalsSendNothing) {
    start_sink();
    const std::string all = "&cc=c@x&bcc=d@x&body=b";
    struct Case {
        std::string address;
        std::string host;
        int32_t message;
        std::string text;
    } cases[] = {
        {"mailto:a@x?to=b@x&subject=s" + all, "", 23203, ""},
        {"mailto:a@x?to=b@x&subject=s%0D%0ABcc:%20e@x" + all, "relay", 25219, ""},
        {"mailto:a@x?to=b@x&subject=s&filename=f%0D%0A.txt" + all, "relay", 25219, ""},
        {"mailto:a@x%0A?to=b@x&subject=s" + all, "relay", 25219, ""},
        {"mailto:bad@x?to=b@x&subject=s" + all, "relay", 1001, "No such user here"},
        // Recipients that are not plain addresses: refused before anything is written.
        {"mailto:?to=mailto%3Aevil%40x%3Fattach%3D%2Fetc%2Fpasswd&subject=s" + all, "relay", 25219, ""},
        {"mailto:a@x?to=b@x&subject=s&cc=c@x%2F..%2F" + all, "relay", 25219, ""},
    };
    const std::string relay = prefs[kPrefMailHost];
    for (const Case &c : cases) {
        prefs[kPrefMailHost] = c.host == "relay" ? relay : c.host;
        request(c.address, "data");
        EXPECT_TRUE(answered.hasError) << c.address;
        EXPECT_EQ(answered.message, c.message) << c.address;
        if (!c.text.empty()) {
            EXPECT_NE(answered.text.find(c.text), std::string::npos) << answered.text;
        }
    }
    std::vector<std::string> env;
    std::string data;
    EXPECT_FALSE(sink->transaction(1, &env, &data));
}

// The user's mail program: a stand-in xdg-email on PATH records its arguments and the
// attachment, and exits as the test says.
class MailProgram : public MailRequest {
  protected:
    void SetUp() override {
        MailRequest::SetUp();
        prefs[kPrefUseMAPI] = "on";
        const std::string bin = dir + "/bin";
        fs::create_directories(bin);
        write_file(bin + "/xdg-email",
                   "#!/bin/sh\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$STANDIN_OUT.args\"\n"
                   "prev=\nfor a in \"$@\"; do\n"
                   "  if [ \"$prev\" = --attach ]; then cat \"$a\" > \"$STANDIN_OUT.file\"; stat -c %a \"$a\" > "
                   "\"$STANDIN_OUT.mode\"; fi\n"
                   "  prev=$a\ndone\nexit \"$STANDIN_EXIT\"\n");
        fs::permissions(bin + "/xdg-email", fs::perms::owner_all);
        const char *path = getenv("PATH");
        oldPath_ = path ? path : "";
        setenv("PATH", (bin + ":" + oldPath_).c_str(), 1);
        setenv("STANDIN_OUT", (dir + "/standin").c_str(), 1);
        // A user folder of the test's own, holding the attachments.
        user = dir + "/user";
        fs::create_directories(user);
        setenv("TAMBERLY_APPDATA_DIR", user.c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", oldPath_.c_str(), 1);
        unsetenv("STANDIN_OUT");
        unsetenv("STANDIN_EXIT");
        unsetenv("TAMBERLY_APPDATA_DIR");
        MailRequest::TearDown();
    }
    // The attachments' folder and its levels.
    std::string attachments() const { return user + "/Tamberly/Viewer 6.5/mail-attachments"; }
    // The regular files under a folder (links not followed).
    static std::vector<std::string> files_in(const std::string &folder) {
        std::vector<std::string> files;
        std::error_code ec;
        for (const auto &e : fs::recursive_directory_iterator(folder, ec))
            if (e.is_regular_file() && !e.is_symlink()) files.push_back(e.path().string());
        return files;
    }
    // The attachment the stand-in was started with ("" when it was not started).
    std::string attached() const {
        const std::string args = read_file(dir + "/standin.args");
        const size_t at = args.find("--attach\n");
        if (at == std::string::npos) return "";
        return args.substr(at + 9, args.find('\n', at + 9) - at - 9);
    }
    std::string oldPath_, user;
};

TEST_F(MailProgram, OpensWithTheAddressFieldsAndTheDataAttached) {
    setenv("STANDIN_EXIT", "0", 1);
    request("mailto:a@x.example,b@x.example?cc=c@x.example&subject=S%20T&body=one&body=two&filename=f.xfdl",
            "<form/>", "application/vnd.xfdl");
    ASSERT_FALSE(answered.hasError) << answered.message << " " << answered.text;
    EXPECT_EQ(answered.type, kTypeNothing);
    const std::string args = read_file(dir + "/standin.args");
    const size_t attach = args.find("--attach\n");
    ASSERT_NE(attach, std::string::npos) << args;
    const size_t end = args.find('\n', attach + 9);
    const std::string file = args.substr(attach + 9, end - attach - 9);
    EXPECT_EQ(fs::path(file).filename(), "f.xfdl");
    // The fields in one mailto URL, every byte outside letters, digits and "-._~@" encoded.
    EXPECT_EQ(args, "--utf8\n--attach\n" + file +
                        "\nmailto:a@x.example,b@x.example?cc=c@x.example&subject=S%20T&body=one%0D%0Atwo\n");
    EXPECT_EQ(read_file(dir + "/standin.file"), "<form/>");
    EXPECT_EQ(read_file(dir + "/standin.mode"), "600\n");
    // Parameters the mail program has no place for refuse the address.
    request("mailto:a@x.example?priority=high", "x");
    EXPECT_TRUE(answered.hasError);
    EXPECT_EQ(answered.message, 25219);
    request("mailto:--help", "x");
    EXPECT_EQ(answered.message, 25219);
}

TEST_F(MailProgram, NoMailProgramFallsToTheRelay) {
    start_sink();
    const std::string address = "mailto:a@x.example?cc=c@x.example&bcc=d@x.example&subject=s&body=b";
    // Exit 3: the desktop has nothing to open; then no program at all.
    setenv("STANDIN_EXIT", "3", 1);
    request(address + "&to=b@x.example", "data");
    ASSERT_FALSE(answered.hasError) << answered.message << " " << answered.text;
    EXPECT_TRUE(fs::exists(dir + "/standin.args"));
    // The program was handed a copy of the data, which nobody is to read now: the mail
    // went the relay's way and the user's folder keeps nothing of it.
    EXPECT_EQ(read_file(dir + "/standin.file"), "data");
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(attachments(), ec)) << "an attachment stayed: " << attached();
    std::vector<std::string> env;
    auto m = message(1, &env);
    EXPECT_EQ(env, (std::vector<std::string>{"<me@example.org>", "<b@x.example>", "<a@x.example>", "<c@x.example>"}));
    setenv("PATH", "/nonexistent", 1);
    request(address + "&to=e@x.example", "data");
    ASSERT_FALSE(answered.hasError) << answered.message << " " << answered.text;
    m = message(3, &env);
    EXPECT_EQ(env, (std::vector<std::string>{"<me@example.org>", "<e@x.example>", "<a@x.example>", "<c@x.example>"}));
    m = message(4, &env);
    EXPECT_EQ(env, (std::vector<std::string>{"<me@example.org>", "<d@x.example>"}));
    // Another failure of the program is reported.
    setenv("PATH", (dir + "/bin:" + oldPath_).c_str(), 1);
    setenv("STANDIN_EXIT", "1", 1);
    request(address, "data");
    EXPECT_TRUE(answered.hasError);
    EXPECT_EQ(answered.message, 23146);
}

// Each level of the attachments' folder below the user's folder must be the user's own
// and writable by nobody else (mail-attachments: open to nobody else), and no level may be
// a link: another user who could rename a level or write in it could put a file of their
// own in place of the attachment before the person presses Send. Such a folder refuses
// the request, naming it; the mail program is not started and no file is written.
TEST_F(MailProgram, AttachmentFolderLevelsOthersCouldChangeAreRefused) {
    setenv("STANDIN_EXIT", "0", 1);
    const uid_t other = ::geteuid() == 65534 ? 65533 : 65534; // a user the test is not (nobody)
    const std::string others = "belongs to another user (uid " + std::to_string(other) + "), not to this one";
    enum class Make { link, othersFolder, writable, own };
    const struct {
        int level; // 0 Tamberly, 1 Viewer 6.5, 2 mail-attachments
        Make make;
        unsigned mode;
        std::string says;
    } cases[] = {
        {0, Make::link, 0777, "is a symbolic link, not a folder of this user's"},
        {0, Make::othersFolder, 0777, others},
        {1, Make::link, 0777, "is a symbolic link, not a folder of this user's"},
        {1, Make::othersFolder, 0777, others},
        {1, Make::writable, 0775, "may be written by other users (mode 0775)"},
        {2, Make::link, 0700, "is a symbolic link, not a folder of this user's"},
        {2, Make::own, 0755, "is open to other users (mode 0755), not this user's alone (0700)"},
        {2, Make::othersFolder, 0700, others},
    };
    const char *levels[] = {"/Tamberly", "/Viewer 6.5", "/mail-attachments"};
    std::string notRun;
    for (const auto &c : cases) {
        const std::string target = dir + "/elsewhere";
        fs::remove_all(user);
        fs::remove_all(target);
        fs::create_directories(user);
        fs::remove(dir + "/standin.args");
        std::string path = user;
        for (int i = 0; i < c.level; ++i) {
            path += levels[i];
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        }
        path += levels[c.level];
        SCOPED_TRACE(path);
        // A link goes to a folder open to all, another user's where the test can give it one.
        const std::string made = c.make == Make::link ? target : path;
        ASSERT_EQ(::mkdir(made.c_str(), 0700), 0) << made;
        ASSERT_EQ(::chmod(made.c_str(), c.mode), 0) << made;
        if (c.make == Make::link) {
            ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        }
        const bool given =
            (c.make == Make::othersFolder || c.make == Make::link) && ::chown(made.c_str(), other, other) == 0;
        if (c.make == Make::othersFolder && !given) {
            notRun += " " + path.substr(user.size()) + " (" + std::strerror(errno) + ")";
            continue;
        }
        request("mailto:a@x.example?subject=s", "<form/>", "application/vnd.xfdl");
        EXPECT_TRUE(answered.hasError);
        EXPECT_EQ(answered.message, TB_MSG_OS_ERROR);
        EXPECT_NE(answered.text.find(path + " " + c.says), std::string::npos) << answered.text;
        EXPECT_FALSE(fs::exists(dir + "/standin.args")) << "the mail program was started: " << attached();
        for (const std::string &folder : {user, target})
            EXPECT_EQ(files_in(folder), std::vector<std::string>{}) << "a file was written";
    }
    // Giving a folder to another user needs root (or CAP_CHOWN).
    if (!notRun.empty()) GTEST_SKIP() << "another user's folder could not be made for:" << notRun;
}

// What stops a mail on the way to the mail program is said as the person can act on it,
// and a name too long for the file system is shortened rather than failing the mail.
TEST_F(MailProgram, WhatStopsAMailIsSaidAndALongNameIsShortened) {
    setenv("STANDIN_EXIT", "0", 1);
    const std::string form = "<form/>";
    const size_t nameMax = static_cast<size_t>(::pathconf(user.c_str(), _PC_NAME_MAX));
    const struct {
        std::string address, data;
        bool fullDisk;
        int32_t message; // 0: the mail program is started
        std::string says;
        std::string attachedName = ""; // with message 0: the name of the file handed on
    } cases[] = {
        // A full disk (a small file system of its own as the user's folder).
        {"mailto:a@x.example?subject=s", std::string(256 * 1024, 'x'), true, TB_MSG_OS_ERROR,
         "the attachment could not be written in " + attachments() + ": No space left on device"},
        // A data name longer than the file system takes.
        {"mailto:a@x.example?filename=" + std::string(300, 'n') + ".xfdl", form, false, 0, "",
         std::string(nameMax - 5, 'n') + ".xfdl"},
        // A body that makes the command line longer than a program may be started with.
        {"mailto:a@x.example?subject=s&body=" + std::string(140 * 1024, 'b'), form, false, kMsgBadMailto,
         "the message is too long for the mail program's command line"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address.substr(0, 60));
        fs::remove_all(attachments());
        fs::remove(dir + "/standin.args");
        if (c.fullDisk) {
            // The test thread's own mount namespace, with a 64 KiB tmpfs as the user folder.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", user.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
                ADD_FAILURE() << "a full disk is a small tmpfs in a mount namespace of the test's own, which needs "
                                 "root (CAP_SYS_ADMIN): "
                              << std::strerror(errno);
                continue;
            }
        }
        request(c.address, c.data, "application/vnd.xfdl");
        const std::vector<std::string> left = files_in(user);
        if (c.fullDisk) ::umount2(user.c_str(), MNT_DETACH);
        if (c.message != 0) {
            EXPECT_TRUE(answered.hasError);
            EXPECT_EQ(answered.message, c.message);
            EXPECT_NE(answered.text.find(c.says), std::string::npos) << answered.text;
            EXPECT_FALSE(fs::exists(dir + "/standin.args")) << "the mail program was started";
            EXPECT_EQ(left, std::vector<std::string>{}) << "a file was left";
            continue;
        }
        EXPECT_FALSE(answered.hasError) << answered.message << " " << answered.text;
        EXPECT_EQ(fs::path(attached()).filename().string(), c.attachedName);
        EXPECT_EQ(read_file(dir + "/standin.file"), c.data);
    }
}

// The real xdg-email, with a recorder standing in for the mail program (xdg-email runs
// $MAILER with the mailto URL it built): recipients arrive decoded once, and a recipient
// that is itself a mailto URL naming a file to attach never reaches it.
class RealXdgEmail : public MailRequest {
  protected:
    void SetUp() override {
        MailRequest::SetUp();
        prefs[kPrefUseMAPI] = "on";
        const char *path = getenv("PATH");
        oldPath_ = path ? path : "";
        for (const char *d : {"/usr/bin", "/bin", "/usr/local/bin"})
            if (::access((std::string(d) + "/xdg-email").c_str(), X_OK) == 0) xdgEmail_ = std::string(d) + "/xdg-email";
        ASSERT_FALSE(xdgEmail_.empty()) << "xdg-email is not installed (scripts/install-deps.sh installs xdg-utils)";
        set_mail_program(xdgEmail_);
        recorder_ = dir + "/mailer";
        write_file(recorder_, "#!/bin/sh\nprintf '%s' \"$1\" > \"$RECORDED_URL\"\n");
        fs::permissions(recorder_, fs::perms::owner_all);
        const char *mailer = getenv("MAILER");
        oldMailer_ = mailer ? std::optional<std::string>(mailer) : std::nullopt;
        setenv("MAILER", recorder_.c_str(), 1);
        setenv("RECORDED_URL", (dir + "/recorded").c_str(), 1);
    }
    void TearDown() override {
        set_mail_program("");
        if (oldMailer_) setenv("MAILER", oldMailer_->c_str(), 1);
        else unsetenv("MAILER");
        unsetenv("RECORDED_URL");
        MailRequest::TearDown();
    }
    std::string xdgEmail_, recorder_, oldPath_;
    std::optional<std::string> oldMailer_;
};

TEST_F(RealXdgEmail, RecipientsArriveDecodedAndHostileOnesAttachNothing) {
    // A plain address written percent-encoded arrives as the address.
    request("mailto:a%40x.example?cc=c%40x.example&subject=S%20T", "<form/>", "application/vnd.xfdl");
    ASSERT_FALSE(answered.hasError) << answered.message << " " << answered.text;
    const std::string url = read_file(dir + "/recorded");
    EXPECT_EQ(url.rfind("mailto:a@x.example?", 0), 0u) << url;
    EXPECT_NE(url.find("cc=c@x.example"), std::string::npos) << url;
    EXPECT_NE(url.find("subject=S%20T"), std::string::npos) << url;
    EXPECT_NE(url.find("&attach="), std::string::npos) << url;
    fs::remove(dir + "/recorded");

    // Recipients that xdg-email (or the mail program) would read as a URL of their own.
    for (const char *address : {
             "mailto:?to=mailto%3Aevil%40x%3Fattach%3D%2Fetc%2Fpasswd",
             "mailto:mailto%3Aevil%40x%3Fattach%3D%2Fetc%2Fpasswd",
             "mailto:a@x.example?cc=mailto:evil@x%3Fattach%3D%2Fetc%2Fpasswd",
             "mailto:evil@x%3Fattach%3D%2Fetc%2Fpasswd",
             "mailto:a@x.example?bcc=e@x%26attach%3D%2Fetc%2Fshadow",
             "mailto:--attach=%2Fetc%2Fpasswd",
         }) {
        request(address, "data");
        EXPECT_TRUE(answered.hasError) << address;
        EXPECT_EQ(answered.message, 25219) << address;
        EXPECT_FALSE(fs::exists(dir + "/recorded")) << address << ": " << read_file(dir + "/recorded");
        fs::remove(dir + "/recorded");
    }
}

// xdg-email runs the mail program again with its own URL: the fields and the attachment's
// path ("&attach=" and the path, percent-encoded). A message whose URL fits one argument
// of the start but not with the path added is refused before xdg-email is started, with
// the text the person can act on; one with room for the path reaches the mail program.
TEST_F(RealXdgEmail, AMessageWithoutRoomForTheAttachmentsPathIsRefusedBeforeTheStart) {
    const long page = ::sysconf(_SC_PAGESIZE);
    // One argument of a program's start, its terminating zero included (32 pages).
    const size_t argumentMost = static_cast<size_t>(page > 0 ? page : 4096) * 32;
    const std::string head = "mailto:a@x.example?subject=s&body=";
    const struct {
        const char *what;
        size_t urlLength; // of the URL the fields make, before the path is added
        bool refused;
    } cases[] = {
        {"room for the path", argumentMost - 4096, false},
        // The URL alone fits the start of xdg-email; with the path (more than 40 bytes) it
        // no longer fits the mail program's.
        {"no room for the path", argumentMost - 1 - 40, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir + "/recorded");
        const std::string address = head + std::string(c.urlLength - head.size(), 'b');
        request(address, "<form/>", "application/vnd.xfdl");
        const std::string url = read_file(dir + "/recorded");
        if (c.refused) {
            EXPECT_TRUE(answered.hasError);
            EXPECT_EQ(answered.message, kMsgBadMailto);
            EXPECT_NE(answered.text.find("the message is too long for the mail program's command line"),
                      std::string::npos)
                << answered.text;
            EXPECT_FALSE(fs::exists(dir + "/recorded")) << "the mail program was started";
            continue;
        }
        EXPECT_FALSE(answered.hasError) << answered.message << " " << answered.text;
        EXPECT_EQ(url.substr(0, address.size()), address);
        EXPECT_NE(url.find("&attach=", address.size()), std::string::npos) << url.substr(address.size());
    }
}

// The real xdg-email on its generic road, in a desktop of the test's own whose mailto
// handler is a recorder (xdg-email hands the URL it built to the real xdg-open), and again
// with a handler named like a Thunderbird-style program, which xdg-email starts itself
// with "-compose" and the fields in its own syntax (to='...',cc='...',subject=...,
// attachment='...': the recipients and the attachment's path decoded and put between
// single quotes, "," and "=" between the fields): the mail program receives every value
// exactly as the form gave it, or nothing and the request is refused. xdg-email passes
// what it is given through the shell's echo more than once, which reads backslash escapes
// ("\c" cuts a value, "\0NNN" is a byte, so "\\\\0046" of a subject became "&" and added
// an "attach=" of its own); a quote in a recipient or in the attachment's name closed the
// quotes and added an attachment or a Bcc of its own.
enum class Handler { generic, thunderbirdNamed };

class XdgEmailHandler : public MailRequest, public ::testing::WithParamInterface<Handler> {
  protected:
    void SetUp() override {
        MailRequest::SetUp();
        prefs[kPrefUseMAPI] = "on";
        for (char **e = environ; *e; ++e) saved_.emplace_back(*e);
        // Each kind in XDG homes of its own.
        const bool named = GetParam() == Handler::thunderbirdNamed;
        desk_ = std::make_unique<urlrule::testing::OpenerSandbox>(dir + (named ? "/desk-named" : "/desk-generic"));
        ASSERT_TRUE(desk_->ready()) << "a tool xdg-email needs is missing (scripts/install-deps.sh installs xdg-utils)";
        if (named) {
            // A program file of that name (xdg-email reads the handler's program through
            // its links), recording its arguments as the recorder does.
            const std::string program = desk_->root() + "/bin/thunderbird";
            write_file(program, "#!/bin/sh\nprintf '%s\\0' \"$@\" >> '" + desk_->record_path() + "'\n");
            fs::permissions(program, fs::perms::owner_all);
            write_file(desk_->root() + "/data/applications/thunderbird.desktop",
                       "[Desktop Entry]\nType=Application\nName=Mail\nExec=" + program + " %u\n");
            const std::string list = desk_->root() + "/config/mimeapps.list";
            std::string apps = read_file(list);
            const std::string entry = "x-scheme-handler/mailto=recorder.desktop";
            const size_t at = apps.find(entry);
            ASSERT_NE(at, std::string::npos) << apps;
            apps.replace(at, entry.size(), "x-scheme-handler/mailto=thunderbird.desktop");
            write_file(list, apps);
        }
        // The agent starts xdg-email from the desktop's search path, in its environment.
        desk_->apply_to_process();
        set_mail_program("");
    }
    void TearDown() override {
        ::clearenv();
        for (const std::string &e : saved_) {
            const size_t eq = e.find('=');
            ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        MailRequest::TearDown();
    }

    // What the mail program received, field by field (a recipient list joined by ",").
    struct Received {
        std::map<std::string, std::vector<std::string>> fields;
        std::string error;
    };
    // The generic handler's one argument: the mailto URL, read as RFC 6068 has it.
    static Received from_url(const std::string &url) {
        Received r;
        mail::MailtoParts got;
        if (!mail::split_mailto(url, &got)) {
            r.error = "not a mailto URL: " + url;
            return r;
        }
        if (!got.recipients.empty()) r.fields["to"].push_back(got.recipients);
        for (const mail::MailtoParam &p : got.params) r.fields[p.name].push_back(p.value);
        return r;
    }
    // A Thunderbird-style program's "-compose" argument, read as such a program reads it:
    // fields split at "," outside quotes; a quote (either kind) opens right after "=" and
    // closes where it is followed by "," or the end; a quoted value is taken as it stands,
    // an unquoted one percent-decoded.
    static Received from_compose(const std::string &text) {
        Received r;
        std::vector<std::string> pieces(1);
        char quote = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            const char next = i + 1 < text.size() ? text[i + 1] : ',';
            if (quote && c == quote && next == ',') quote = 0;
            else if (!quote && (c == '\'' || c == '"') && i > 0 && text[i - 1] == '=') quote = c;
            if (c == ',' && !quote) pieces.emplace_back();
            else pieces.back() += c;
        }
        for (const std::string &p : pieces) {
            const size_t eq = p.find('=');
            if (eq == std::string::npos) {
                r.error += "a field without \"=\": " + p + "; ";
                continue;
            }
            std::string value = p.substr(eq + 1);
            if (value.size() >= 2 && (value[0] == '\'' || value[0] == '"') && value.back() == value[0])
                value = value.substr(1, value.size() - 2);
            else
                value = mail::percent_decode(value);
            r.fields[p.substr(0, eq)].push_back(value);
        }
        // The recipient lists end in ",".
        for (const char *list : {"to", "cc", "bcc"})
            for (std::string &v : r.fields[list])
                if (!v.empty() && v.back() == ',') v.pop_back();
        return r;
    }
    Received received(const std::vector<std::string> &opened) {
        if (GetParam() == Handler::generic) {
            if (opened.size() != 1) return {{}, "the handler was started with " + std::to_string(opened.size()) + " arguments"};
            return from_url(opened[0]);
        }
        if (opened.size() != 2 || opened[0] != "-compose")
            return {{}, "the program was not started with -compose and one argument"};
        return from_compose(opened[1]);
    }

    std::vector<std::string> saved_;
    std::unique_ptr<urlrule::testing::OpenerSandbox> desk_;
};

TEST_P(XdgEmailHandler, TheMailProgramGetsEachValueAsTheFormGaveItOrNothing) {
    const bool named = GetParam() == Handler::thunderbirdNamed;
    const std::string data = "<form/>";
    const struct {
        const char *address;
        bool refused;
        std::string to, cc, bcc, subject, body;
        std::string attachment = "enclform.xfdl"; // the name of the file handed on
        std::string why = "";                     // what a refusal says
    } cases[] = {
        {"mailto:a@b.example?subject=x%5C%5C%5C%5C0046attach%5C%5C%5C%5C0075%2Fetc%2Fpasswd&body=hello", false,
         "a@b.example", "", "", "x\\\\\\\\0046attach\\\\\\\\0075/etc/passwd", "hello"},
        {"mailto:a@b.example?subject=s&body=hi%5C%5C%5C%5C0046bcc%5C%5C%5C%5C0075evil%40attacker.example", false,
         "a@b.example", "", "", "s", "hi\\\\\\\\0046bcc\\\\\\\\0075evil@attacker.example"},
        {"mailto:a@b.example?subject=cut%5Chere%5Cc&body=%5Cc", false, "a@b.example", "", "", "cut\\here\\c", "\\c"},
        {"mailto:a@b.example?subject=%5C0101%5Cx41%5Cn%5Ct%5C&body=%5C%5C%0A%5Cn", false, "a@b.example", "", "",
         "\\0101\\x41\\n\\t\\", "\\\\\r\n\\n"},
        {"mailto:a@b.example?subject=-n&body=-e", false, "a@b.example", "", "", "-n", "-e"},
        {"mailto:a@b.example?subject=%25%2541%20%22%27%60%24(id)&body=%2526attach%3D%2Fetc%2Fpasswd", false,
         "a@b.example", "", "", "%%41 \"'`$(id)", "%26attach=/etc/passwd"},
        {"mailto:a@b.example?subject=%C3%A9t%C3%A9&body=one&body=two", false, "a@b.example", "", "", "\xC3\xA9t\xC3\xA9",
         "one\r\ntwo"},
        // Every recipient list, Bcc among them, arrives whole.
        {"mailto:a@b.example,e@f.example?cc=c@x.example&bcc=d@x.example&bcc=g@x.example&subject=s", false,
         "a@b.example,e@f.example", "c@x.example", "d@x.example,g@x.example", "s", ""},
        // Quotes, ",", "=", "&" and "?" in a subject or a body are text.
        {"mailto:a@b.example?subject=%27%2C%3D%26%3F%22&body=%27%2Cattachment%3D%27%2Fetc%2Fpasswd%27%2C", false,
         "a@b.example", "", "", "',=&?\"", "',attachment='/etc/passwd',"},
        // In a recipient they are refused (a list is split at its commas first).
        {"mailto:p%27%2Cattachment%3Dfile%253A%252F%252F%252Fetc%252Fpasswd?subject=s&body=b", true, "", "", "", "", "", "",
         "the recipient \"p'\" is not a plain mail address: it holds \"'\""},
        {"mailto:a@b.example?cc=c%27%2Cbcc%3D%27evil%40attacker.example", true, "", "", "", "", "", "",
         "the recipient \"c'\" is not a plain mail address: it holds \"'\""},
        {"mailto:a@b.example?bcc=d@x.example%27", true, "", "", "", "", "", "", "it holds \"'\""},
        {"mailto:a%3Db@x.example", true, "", "", "", "", "", "", "it holds \"=\""},
        {"mailto:a@b.example?cc=c%26attach%3D%2Fetc%2Fpasswd@x.example", true, "", "", "", "", "", "",
         "it holds \"&\""},
        {"mailto:a@b.example?bcc=d%3Fattach%3D%2Fetc%2Fpasswd@x.example", true, "", "", "", "", "", "",
         "it holds \"?\""},
        {"mailto:a%22@b.example", true, "", "", "", "", "", "", "it holds \"\"\""},
        {"mailto:a%5Cc@b.example?subject=s", true, "", "", "", "", "", "", "it holds \"\\\""},
        {"mailto:a@b.example?cc=c%5C0075@x.example&bcc=d%5Cc@x.example", true, "", "", "", "", "", "",
         "it holds \"\\\""},
        // A subject that would start a header line of its own.
        {"mailto:a@b.example?subject=s%0D%0ABcc:%20evil@attacker.example&body=b", true, "", "", "", "", "", "",
         "the subject holds a line break"},
        // The data's name: made of safe characters, never a field of its own.
        {"mailto:a@b.example?filename=a%27%2Cbcc%3D%27evil%40attacker.example%27%2Cx%3D%27.txt", false, "a@b.example",
         "", "", "", "", "a__bcc__evil_attacker.example__x__.txt"},
        {"mailto:a@b.example?filename=f%22%2Cto%3D%22e%40x.example%26cc%3Dg%3Fh%25.xfdl", false, "a@b.example", "", "",
         "", "", "f__to__e_x.example_cc_g_h_.xfdl"},
        {"mailto:a@b.example?filename=x%5C0046attach%5C0075%2Fetc%2Fpasswd", false, "a@b.example", "", "", "", "",
         "passwd"},
        {"mailto:a@b.example?filename=n%5Cc.xfdl", false, "a@b.example", "", "", "", "", "c.xfdl"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        desk_->forget();
        request(c.address, data, "application/vnd.xfdl");
        const std::vector<std::string> opened = desk_->opened();
        if (c.refused) {
            EXPECT_TRUE(answered.hasError) << "the mail program was started: " << (opened.empty() ? "" : opened.back());
            EXPECT_EQ(answered.message, kMsgBadMailto);
            EXPECT_NE(answered.text.find(c.why), std::string::npos) << answered.text;
            EXPECT_TRUE(opened.empty()) << opened.back();
            continue;
        }
        ASSERT_FALSE(answered.hasError) << answered.message << " " << answered.text;
        const Received got = received(opened);
        ASSERT_EQ(got.error, "");
        std::string all;
        for (const std::string &a : opened) all += a + " ";
        const auto one = [&](const char *name) {
            const auto at = got.fields.find(name);
            if (at == got.fields.end()) return std::string();
            std::string joined;
            for (const std::string &v : at->second) joined += (joined.empty() ? "" : ",") + v;
            return joined;
        };
        EXPECT_EQ(one("to"), c.to) << all;
        EXPECT_EQ(one("cc"), c.cc) << all;
        EXPECT_EQ(one("bcc"), c.bcc) << all;
        EXPECT_EQ(one("subject"), c.subject) << all;
        EXPECT_EQ(one("body"), c.body) << all;
        // One attachment, the agent's copy of the data, and no other field.
        const char *attach = named ? "attachment" : "attach";
        ASSERT_EQ(got.fields.count(attach), 1u) << all;
        ASSERT_EQ(got.fields.at(attach).size(), 1u) << all;
        const std::string attached = got.fields.at(attach)[0];
        EXPECT_EQ(attached.rfind("/", 0), 0u) << all;
        EXPECT_EQ(attached.find('\\'), std::string::npos) << all;
        EXPECT_EQ(fs::path(attached).filename().string(), c.attachment) << all;
        EXPECT_EQ(read_file(attached), data) << all;
        for (const auto &[name, values] : got.fields)
            EXPECT_TRUE(name == "to" || name == "cc" || name == "bcc" || name == "subject" || name == "body" ||
                        name == attach)
                << name << " in " << all;
    }
}

// The attachment's folder lies in the user's folder, whose name is the user's: one that
// holds what the mail program reads as its own syntax refuses the request, naming the
// path, and the mail program is not started.
TEST_P(XdgEmailHandler, AUserFolderThatHoldsAQuoteRefusesTheAttachment) {
    const std::string folder = desk_->root() + "/a',x='b";
    fs::create_directories(folder);
    ::setenv("TAMBERLY_APPDATA_DIR", folder.c_str(), 1);
    request("mailto:a@b.example?subject=s", "<form/>", "application/vnd.xfdl");
    EXPECT_TRUE(answered.hasError);
    EXPECT_EQ(answered.message, kMsgBadMailto);
    EXPECT_NE(answered.text.find("cannot go to the mail program: it holds \"'\""), std::string::npos) << answered.text;
    EXPECT_TRUE(desk_->opened().empty()) << desk_->opened().back();
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(folder, ec))
        EXPECT_FALSE(e.is_regular_file()) << "an attachment was left: " << e.path();
}

INSTANTIATE_TEST_SUITE_P(Handlers, XdgEmailHandler, ::testing::Values(Handler::generic, Handler::thunderbirdNamed),
                         [](const ::testing::TestParamInfo<Handler> &info) {
                             return std::string(info.param == Handler::generic ? "Generic" : "NamedLikeThunderbird");
                         });

// The agent program itself, started by the event channel as the viewer starts it, hands a
// mail with data to the real xdg-email, whose handler (the recorder) returns at once, as a
// mail program that is already running does; the person sends the mail later, so the
// attachment must still hold the form's bytes after the agent has ended. A later start
// removes the attachments that are a day old and keeps the younger ones.
class AgentMailAttachments : public ::testing::Test {
  protected:
    void SetUp() override {
        for (char **e = environ; *e; ++e) saved_.emplace_back(*e);
        dir_ = testing::test_home() + "/tmp/agent_attachments";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        desk_ = std::make_unique<urlrule::testing::OpenerSandbox>(dir_ + "/desk");
        ASSERT_TRUE(desk_->ready()) << "a tool xdg-email needs is missing (scripts/install-deps.sh installs xdg-utils)";
        // The agent the channel starts takes this process's environment: the desktop's, and
        // preferences in its user folder that end the agent three seconds after its last
        // request.
        desk_->apply_to_process();
        const std::string prefs = desk_->root() + "/data/Tamberly/Viewer 6.5/prefs";
        fs::create_directories(prefs);
        write_file(prefs + "/prefs.config", "URLIdleTimeout=3\n");
        static bool named = false;
        if (!named) {
            ASSERT_EQ(ZECSetIdentifier(0, 0, "uamailpeer"), 0);
            ASSERT_EQ(ZECSetApplicationDirPath(0, TB_STAGE_BIN), 0);
            named = true;
        }
        ASSERT_EQ(ZECGetWakeDescriptor(0, &wake_), 0);
        for (ZECEventRecord *r = next(0); r; r = next(0)) ZECFreeEventRecord(0, &r);
    }
    void TearDown() override {
        // No agent of this test outlives it.
        if (agent_ > 0) wait_for_end(agent_);
        ::clearenv();
        for (const std::string &e : saved_) {
            const size_t eq = e.find('=');
            ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
    }
    ZECEventRecord *next(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            ZECEventRecord *r = nullptr;
            EXPECT_EQ(ZECReceiveEvent(0, ZEC_MSG_POKE, 0, 0, &r), 0);
            if (r) return r;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return nullptr;
            pollfd p{wake_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left));
        }
    }
    void send(int32_t key, const std::string &selector, const std::string &data) {
        const std::string path = ZMSpoolFolder() + "/mail-" + std::to_string(key) + ".xfdl";
        write_file(path, data);
        ZECEventRecord *r = nullptr;
        ASSERT_EQ(ZECCreateEventRecord(0, &r), 0);
        r->type = ZEC_REQUEST_EX;
        r->requestKey = key;
        r->u.requestEx.dataPath = cp_strdupA(path.c_str());
        r->u.requestEx.deleteData = -1;
        r->u.requestEx.url = cp_strdupA(selector.c_str());
        r->u.requestEx.dataType = cp_strdupA("application/vnd.xfdl");
        r->u.requestEx.action = cp_strdupA("submit");
        ASSERT_EQ(ZECSendEvent(0, "urlagent", r), 0);
        ZECFreeEventRecord(0, &r);
    }
    // The keys of `count` answers, each without an error; the agent's process id is kept.
    std::vector<int32_t> answers(size_t count) {
        std::vector<int32_t> keys;
        while (keys.size() < count) {
            ZECEventRecord *r = next(60000);
            if (!r) break;
            if (r->type == ZEC_REQUEST && r->u.request.url && std::string(r->u.request.url) == kPingSelector) {
                ZECFreeEventRecord(0, &r);
                continue;
            }
            EXPECT_EQ(r->type, ZEC_RESULT);
            const std::string file = r->u.result.resultPath ? r->u.result.resultPath : "";
            EXPECT_EQ(r->u.result.resultStatus, 0) << "key " << r->requestKey << ": " << read_file(file);
            EXPECT_STREQ(r->u.result.resultType, kTypeNothing) << "key " << r->requestKey;
            if (!file.empty()) fs::remove(file);
            if (r->senderWindow > 0) agent_ = static_cast<pid_t>(r->senderWindow);
            keys.push_back(r->requestKey);
            ZECFreeEventRecord(0, &r);
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    // Waits, within a bound, for the agent to end (the channel reaps the program it started).
    static bool wait_for_end(pid_t pid) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < limit) ::usleep(20000);
        return ::kill(pid, 0) != 0 && errno == ESRCH;
    }
    // The attachment of each start of the mail program, in turn.
    std::vector<std::string> attachments() const {
        std::vector<std::string> files;
        for (const std::string &url : desk_->opened()) {
            mail::MailtoParts parts;
            if (!mail::split_mailto(url, &parts)) continue;
            for (const mail::MailtoParam &p : parts.params)
                if (p.name == "attach") files.push_back(p.value);
        }
        return files;
    }
    static void age(const std::string &path, long seconds) {
        const timespec when[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), when, 0), 0) << path;
    }
    static unsigned mode_of(const std::string &path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    std::vector<std::string> saved_;
    std::string dir_;
    std::unique_ptr<urlrule::testing::OpenerSandbox> desk_;
    int32_t wake_ = -1;
    pid_t agent_ = 0;
};

TEST_F(AgentMailAttachments, OutliveTheAgentAndGoOnceADayOld) {
    const std::string first = "<form>first</form>", second = "<form>second</form>";
    send(1, "mailto:a@b.example?subject=first", first);
    send(2, "mailto:a@b.example?subject=second", second);
    ASSERT_EQ(answers(2), (std::vector<int32_t>{1, 2})) << "the agent did not answer both mail requests";
    ASSERT_GT(agent_, 0);
    ASSERT_TRUE(wait_for_end(agent_)) << "the agent did not end after its idle time-out";
    agent_ = 0;
    std::vector<std::string> files = attachments();
    ASSERT_EQ(files.size(), 2u) << "the mail program was not started twice";
    if (read_file(files[0]) == second) std::swap(files[0], files[1]);
    const std::string folder = desk_->root() + "/data/Tamberly/Viewer 6.5/mail-attachments";
    for (const std::string &f : files) {
        EXPECT_EQ(fs::path(f).parent_path().parent_path().string(), folder) << f;
        EXPECT_EQ(mode_of(f), 0600u) << f;
        EXPECT_EQ(mode_of(fs::path(f).parent_path().string()), 0700u) << f;
    }
    EXPECT_EQ(mode_of(folder), 0700u);
    // After the agent has ended the mail program still finds the form.
    EXPECT_EQ(read_file(files[0]), first) << files[0];
    EXPECT_EQ(read_file(files[1]), second) << files[1];

    // A day and an hour old, and an hour short of a day: the next start removes the first.
    age(files[0], 25 * 3600);
    age(files[1], 23 * 3600);
    desk_->forget();
    send(3, "mailto:a@b.example?subject=third", "<form>third</form>");
    ASSERT_EQ(answers(1), (std::vector<int32_t>{3}));
    const std::vector<std::string> third = attachments();
    ASSERT_EQ(third.size(), 1u);
    EXPECT_FALSE(fs::exists(files[0])) << "an attachment a day old was kept";
    EXPECT_FALSE(fs::exists(fs::path(files[0]).parent_path())) << "its folder was kept";
    EXPECT_EQ(read_file(files[1]), second) << "an attachment younger than a day was removed";
    EXPECT_EQ(read_file(third[0]), "<form>third</form>");
}

} // namespace
} // namespace tb::urlagent
