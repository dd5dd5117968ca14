// The request queue over the started API: a fake channel answers in place of the agent
// (what each kind of answer does to the document, shared data files, refused events, a
// failed send, a vanished agent, the XML-model submissions of a fixture form), then the
// test agent answering as "urlagent" on a real channel.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "XFDL.h"
#include "document/request_queue.h"
#include "formNodeP.h"
#include "platform/places.h"
#include "site/display_site.h"
#include "VQSError.h"
#include "VQSErrorManager.h"
#include "VQSErrorSystem.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_ext_events.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/vqs_startup.h"

using namespace tb::viewer;

namespace {

std::string g_runtime;

// The API started once, with a private runtime folder for the channel.
class QueueSystem : public ::testing::Environment {
  public:
    void SetUp() override {
        char pattern[] = "/tmp/viewer-queue-XXXXXX";
        g_runtime = ::mkdtemp(pattern);
        ::setenv("XDG_RUNTIME_DIR", g_runtime.c_str(), 1);
        ::setenv("TAMBERLY_INI", TB_STAGED_INI, 1);
        // A system that does not start fails the program (a failed environment would only
        // skip the tests).
        if (VQSInitialize("viewer_test_request_queue", "6.5.0", "6.5") != 0 || ZECInitialize(0) != 0 ||
            ZECSetIdentifier(0, 0, ("LV" + std::to_string(::getpid())).c_str()) != 0) {
            std::fprintf(stderr, "the system or its event channel did not start\n");
            std::exit(1);
        }
    }
    void TearDown() override {
        ZECShutdown(0);
        EXPECT_EQ(ShutdownVQS(), 0);
        std::system(("rm -rf '" + g_runtime + "'").c_str());
    }
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new QueueSystem);

struct FakeHost : RequestHost {
    VQSObject form_ = nullptr;
    bool modified = false, embedded_ = false;
    int mode = 0, waits = 0, closes = 0, teardowns = 0, closedNotices = 0, resumes = 0;
    std::string retain;
    std::vector<std::pair<std::string, int>> relaunched;
    std::vector<uint32_t> reports;
    VQSObject form() const override { return form_; }
    bool is_modified() const override { return modified; }
    void set_modified(bool m) override { modified = m; }
    int host_mode() const override { return mode; }
    bool embedded() const override { return embedded_; }
    std::string container_param(const std::string &name) const override {
        return name == "retain_viewer" ? retain : "";
    }
    std::string default_extension() const override { return "xfdl"; }
    void begin_request_wait() override { ++waits; }
    void end_request_wait() override { --waits; }
    void post_close_request() override { ++closes; }
    void tear_down_page() override { ++teardowns; }
    void notify_closed() override { ++closedNotices; }
    void resume_after_request() override { ++resumes; }
    bool relaunch(const std::string &path, int flags) override {
        relaunched.emplace_back(path, flags);
        return true;
    }
    void report(uint32_t id, const std::string &) override { reports.push_back(id); }
};

struct Sent {
    int type, key, ack;
    std::string to, url, action, dataPath, replyType, contentType;
    int flag = 0;
};

struct FakeChannel : RequestChannel {
    bool accept = true;
    long pid = 4242;
    std::vector<Sent> *sent;
    explicit FakeChannel(std::vector<Sent> *s) : sent(s) {}
    bool send(const char *id, ZECEventRecord *r) override {
        if (!accept) return false;
        Sent s{r->type, r->requestKey, r->type == ZEC_ACK ? r->u.ack.status : 0, id, "", "", "", "", "", 0};
        if (r->type == ZEC_REQUEST_EX) {
            s.url = r->u.requestEx.url ? r->u.requestEx.url : "";
            s.action = r->u.requestEx.action ? r->u.requestEx.action : "";
            s.dataPath = r->u.requestEx.dataPath ? r->u.requestEx.dataPath : "";
            s.replyType = r->u.requestEx.replyType ? r->u.requestEx.replyType : "";
        } else if (r->type == ZEC_DISPLAY) {
            s.url = r->u.display.url ? r->u.display.url : "";
            s.contentType = r->u.display.contentType ? r->u.display.contentType : "";
            s.flag = r->u.display.displayFlag;
        }
        sent->push_back(s);
        return true;
    }
    long listener_pid(const char *) override { return pid; }
    std::string spool_folder() override {
        const std::string spool = g_runtime + "/spool";
        ::mkdir(spool.c_str(), 0700);
        return spool;
    }
};

struct Queue {
    FakeHost host;
    std::vector<Sent> sent;
    FakeChannel *channel;
    std::unique_ptr<RequestList> list;
    Queue() {
        auto c = std::make_unique<FakeChannel>(&sent);
        channel = c.get();
        list = std::make_unique<RequestList>(host, std::move(c));
    }
};

// A record as the agent (pid 4242) sends it.
struct Record {
    ZECEventRecord *r = nullptr;
    Record(int16_t type, int32_t key, long senderPid = 4242, const char *sender = "URLAgent") {
        EXPECT_EQ(ZECCreateEventRecord(0, &r), 0);
        r->type = type;
        r->requestKey = key;
        cp_freeA(r->senderId);
        r->senderId = cp_strdupA(sender);
        r->senderWindow = senderPid;
    }
    ~Record() { ZECFreeEventRecord(0, &r); }
};

std::string spool_file(const std::string &name, const std::string &content) {
    const std::string dir = g_runtime + "/spool";
    ::mkdir(dir.c_str(), 0700);
    const std::string path = dir + "/" + name;
    std::ofstream(path) << content;
    return path;
}

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

// Whether the calling thread's error records hold the message at the location.
bool error_registered(int32_t message, int32_t location) {
    VQSObject manager = nullptr, system = nullptr;
    if (VQSErrorManager_GetSingleton(&manager) != 0 || !manager) return false;
    VQSErrorManager_GetCurrentErrorSystem(manager, &system);
    VQSObject_ReleaseRef(manager);
    if (!system) return false;
    VQSObject *list = nullptr;
    int32_t count = 0;
    VQSErrorSystem_GetErrorList(system, &list, &count);
    bool found = false;
    for (int32_t i = 0; i < count; ++i) {
        int32_t m = 0, l = 0;
        VQSError_GetErrorMessage(list[i], &m);
        VQSError_GetErrorLocation(list[i], &l);
        found = found || (m == message && l == location);
    }
    if (list) VQSObject_ReleaseRefList(list, count);
    VQSObject_ReleaseRef(system);
    return found;
}

} // namespace

// What one answer does: (kind, status, error flag, returned file, embedded, host mode,
// retain) → (relaunch flags, closes, tear-downs, closed notices, modified, queue empty).
TEST(RequestQueue, AnswersTable) {
    enum Close { None, Post, TearDown, Notice };
    const struct {
        int32_t kind;
        int16_t status, flag;
        bool returned, embedded;
        int mode;
        const char *retain;
        int relaunch; // 0 none
        Close close;
        bool modifiedAfter;
    } rows[] = {
        {kRequestSubmit, 0, 0, true, false, 0, "", kRelaunchTemporary, None, false},
        {kRequestSubmit, 0, 0, false, false, 0, "", 0, None, false},
        {kRequestSubmit, -1, 0, false, false, 0, "", 0, None, true},                // modified again
        {kRequestSubmit, -1, -1, true, false, 0, "", kRelaunchError, None, true},    // the error form
        {kRequestSubmit, -1, 0, true, false, 0, "", kRelaunchTemporaryError, None, true},
        {kRequestLink, 0, 0, true, false, 0, "", 0, None, false},                   // links open nothing
        {kRequestDone, 0, 0, false, false, 0, "", 0, Post, false},
        {kRequestDone, 0, 0, true, false, 0, "", kRelaunchTemporary, Post, false},
        {kRequestDone, 0, 0, false, true, 2, "", 0, TearDown, false},
        {kRequestReplace, 0, 0, false, true, 3, "ON", 0, None, false},              // retained
        {kRequestReplace, 0, 0, false, true, 3, "off", 0, Notice, false},
        {kRequestMail, 0, 0, true, false, 0, "", kRelaunchTemporary, None, false},
    };
    for (const auto &row : rows) {
        Queue q;
        q.host.embedded_ = row.embedded;
        q.host.mode = row.mode;
        q.host.retain = row.retain;
        ASSERT_EQ(q.list->add_request("http://h/x", "", "", row.kind, true), 0);
        q.host.modified = false; // the task clears it when it queues a submit
        ASSERT_TRUE(q.list->send_next());
        ASSERT_EQ(q.sent.size(), 1u);
        const int key = q.sent[0].key;
        Record result(ZEC_RESULT, key);
        result.r->u.result.resultStatus = row.status;
        result.r->u.result.resultFlag = row.flag;
        std::string returned;
        if (row.returned) {
            returned = spool_file("answer-" + std::to_string(key) + ".xfdl", "<XFDL/>");
            result.r->u.result.resultPath = cp_strdupA(returned.c_str());
            result.r->u.result.resultType = cp_strdupA("application/vnd.xfdl");
        }
        q.list->handle_event(*result.r);
        const std::string what = std::to_string(row.kind) + "/" + std::to_string(row.status);
        if (row.relaunch) {
            ASSERT_EQ(q.host.relaunched.size(), 1u) << what;
            EXPECT_EQ(q.host.relaunched[0], std::make_pair(returned, row.relaunch)) << what;
        } else {
            EXPECT_TRUE(q.host.relaunched.empty()) << what;
        }
        EXPECT_EQ(q.host.closes, row.close == Post ? 1 : 0) << what;
        EXPECT_EQ(q.host.teardowns, row.close == TearDown ? 1 : 0) << what;
        EXPECT_EQ(q.host.closedNotices, row.close == Notice ? 1 : 0) << what;
        EXPECT_EQ(q.host.modified, row.modifiedAfter) << what;
        EXPECT_FALSE(q.list->has_requests()) << what;
        EXPECT_EQ(q.host.waits, 0) << what;
        if (!returned.empty()) ::unlink(returned.c_str());
    }
}

TEST(RequestQueue, RecordsSentPerKind) {
    Queue q;
    q.host.embedded_ = true;
    const std::string data = spool_file("data.xfdl", "x");
    ASSERT_EQ(q.list->add_request("application://crm/open/7", data, "", kRequestSubmit, false), 0);
    ASSERT_TRUE(q.list->send_next());
    ASSERT_EQ(q.sent.size(), 1u);
    EXPECT_EQ(q.sent[0].type, ZEC_REQUEST_EX);
    EXPECT_EQ(q.sent[0].to, "urlagent");
    EXPECT_EQ(q.sent[0].url, "open/7");
    EXPECT_EQ(q.sent[0].replyType, "application/vnd.xfdl");
    EXPECT_EQ(q.sent[0].dataPath, data);
    EXPECT_EQ(q.list->requests()[0].url, "application:crm/open/7");
    const int first = q.sent[0].key;
    q.list->remove_all();
    ASSERT_EQ(q.list->add_request("http://h/link", data, "", kRequestLink, false), 0);
    ASSERT_TRUE(q.list->send_next());
    EXPECT_EQ(q.sent[1].action, "link");
    EXPECT_EQ(q.sent[1].dataPath, ""); // links send no data
    EXPECT_GT(q.sent[1].key, first);   // numbers are never used twice
    q.list->remove_all();
    ::unlink(data.c_str());
}

// A display request (an enclosure shown): the bytes go to a new private file of the spool
// with the suffix, and a display record names it to "urlagent" with the nothing type and
// the flag that makes the file the agent's; the agent's acknowledgement ends the request.
TEST(RequestQueue, DisplayRequestSentAsADisplayRecord) {
    Queue q;
    ASSERT_TRUE(q.list->display_data("pdf", "%PDF-1.4 enclosed", 17));
    ASSERT_EQ(q.sent.size(), 1u);
    const Sent &d = q.sent[0];
    EXPECT_EQ(d.type, ZEC_DISPLAY);
    EXPECT_EQ(d.to, "urlagent");
    EXPECT_EQ(d.key, q.list->requests()[0].number);
    EXPECT_EQ(q.list->requests()[0].kind, kRequestDisplay);
    EXPECT_EQ(d.contentType, "application/vexo_nothing");
    EXPECT_EQ(d.flag, -1);
    EXPECT_EQ(d.url.rfind(g_runtime + "/spool/lumaview-", 0), 0u) << d.url;
    EXPECT_EQ(d.url.substr(d.url.size() - 4), ".pdf");
    struct stat st {};
    ASSERT_EQ(::stat(d.url.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::ifstream in(d.url);
    std::string shown((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(shown, "%PDF-1.4 enclosed");
    Record ack(ZEC_ACK, d.key);
    ack.r->u.ack.status = 0;
    q.list->handle_event(*ack.r);
    EXPECT_FALSE(q.list->has_requests());
    EXPECT_TRUE(exists(d.url)); // the agent's now: it deletes the file
    EXPECT_EQ(q.host.waits, 0);
    ::unlink(d.url.c_str());
}

// A display request that never reached the agent takes its file with it; a suffix that is
// not 1 to 10 letters and digits makes no file at all.
TEST(RequestQueue, UnsentDisplayFileDeletedAndOddSuffixRefused) {
    const std::string spool = g_runtime + "/spool";
    auto files = [&] {
        size_t n = 0;
        if (DIR *d = ::opendir(spool.c_str())) {
            while (dirent *e = ::readdir(d))
                if (std::string(e->d_name).rfind("lumaview-", 0) == 0) ++n;
            ::closedir(d);
        }
        return n;
    };
    ::mkdir(spool.c_str(), 0700);
    const size_t before = files();
    {
        Queue q;
        q.channel->accept = false;
        EXPECT_FALSE(q.list->display_data("txt", "secret", 6));
        EXPECT_EQ(q.host.reports, std::vector<uint32_t>{7222});
        EXPECT_FALSE(q.list->has_requests());
        EXPECT_EQ(files(), before);
        for (const char *odd : {"../x", "a/b", "abcdefghijk", "t xt"}) {
            q.host.reports.clear();
            EXPECT_FALSE(q.list->display_data(odd, "x", 1)) << odd;
            EXPECT_EQ(q.host.reports, std::vector<uint32_t>{8063}) << odd;
        }
        EXPECT_EQ(files(), before);
        // Queued behind a request that is out, then dropped with the queue.
        q.channel->accept = true;
        ASSERT_EQ(q.list->add_request("http://h/link", "", "", kRequestLink, false), 0);
        ASSERT_TRUE(q.list->send_next());
        ASSERT_TRUE(q.list->display_data("txt", "queued", 6));
        EXPECT_EQ(files(), before + 1);
    }
    EXPECT_EQ(files(), before);
}

TEST(RequestQueue, SharedFileCountedByReferenceAndEmptyUrlsSkipped) {
    Queue q;
    const std::string data = spool_file("shared.xfdl", "x");
    for (int i = 0; i < 3; ++i) ASSERT_EQ(q.list->add_request("http://h/" + std::to_string(i), data, "", 5, false), 0);
    EXPECT_EQ(q.list->file_references(data), 3);
    ASSERT_TRUE(q.list->send_next());
    Record result(ZEC_RESULT, q.sent.back().key);
    q.list->handle_event(*result.r);
    EXPECT_EQ(q.list->file_references(data), 2);
    EXPECT_TRUE(exists(data));
    EXPECT_EQ(q.sent.size(), 2u); // the next one went out
    q.list.reset();
    EXPECT_FALSE(exists(data)); // the queue's end deletes what is left
    EXPECT_EQ(q.host.waits, 0);
}

TEST(RequestQueue, EventsOfOthersAndWrongEventsRefused) {
    Queue q;
    ASSERT_EQ(q.list->add_request("http://h/x", "", "", kRequestSubmit, false), 0);
    ASSERT_TRUE(q.list->send_next());
    const int key = q.sent[0].key;
    {
        // A result claiming the agent's name from another process, and one of another name.
        Record forged(ZEC_RESULT, key, 999);
        q.list->handle_event(*forged.r);
        Record other(ZEC_RESULT, key, 4242, "lumaview");
        q.list->handle_event(*other.r);
        EXPECT_TRUE(q.list->has_requests());
    }
    {
        // A client request that asks to delete a file outside the spool: kept, and refused.
        const std::string outside = g_runtime + "/keep";
        std::ofstream(outside) << "x";
        Record client(ZEC_REQUEST, key);
        client.r->u.request.dataPath = cp_strdupA(outside.c_str());
        client.r->u.request.deleteData = -1;
        client.r->u.request.url = cp_strdupA("text/plain");
        q.list->handle_event(*client.r);
        EXPECT_TRUE(exists(outside));
        EXPECT_TRUE(q.list->has_requests());
        ASSERT_EQ(q.sent.back().type, ZEC_ACK);
        EXPECT_EQ(q.sent.back().ack, -1);
    }
    {
        // A link outside the spool that points at a spool file: the name given is the
        // link, which is not the spool's; neither it nor the file it points at goes.
        const std::string target = spool_file("target.xfdl", "x");
        const std::string link = g_runtime + "/link-into-spool";
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        Record client(ZEC_REQUEST, key);
        client.r->u.request.dataPath = cp_strdupA(link.c_str());
        client.r->u.request.deleteData = -1;
        client.r->u.request.url = cp_strdupA("text/plain");
        q.list->handle_event(*client.r);
        struct stat st {};
        EXPECT_EQ(::lstat(link.c_str(), &st), 0) << "the link outside the spool was deleted";
        EXPECT_TRUE(exists(target));
        ::unlink(link.c_str());
        ::unlink(target.c_str());
    }
    {
        Record display(ZEC_DISPLAY, key);
        q.list->handle_event(*display.r);
        EXPECT_TRUE(q.list->has_requests());
        EXPECT_EQ(q.sent.back().ack, -1);
        EXPECT_EQ(q.host.reports.back(), 8071u);
    }
    {
        Record ping(ZEC_REQUEST, key);
        ping.r->u.request.url = cp_strdupA("application/vexo_ping; item=\"\"");
        q.list->handle_event(*ping.r);
        EXPECT_TRUE(q.list->has_requests());
        EXPECT_EQ(q.sent.back().ack, 0);
    }
    Record result(ZEC_RESULT, key);
    q.list->handle_event(*result.r);
    EXPECT_FALSE(q.list->has_requests());
}

TEST(RequestQueue, FailedSendDroppedAndTheNextGoes) {
    Queue q;
    q.channel->accept = false;
    ASSERT_EQ(q.list->add_request("http://h/a", "", "", kRequestSubmit, true), 0);
    ASSERT_EQ(q.list->add_request("http://h/b", "", "", kRequestLink, false), 0);
    q.host.modified = false;
    EXPECT_FALSE(q.list->send_next());
    EXPECT_TRUE(q.host.modified); // the submit's flag back
    EXPECT_EQ(q.host.reports.back(), 7222u);
    ASSERT_EQ(q.list->requests().size(), 1u);
    q.channel->accept = true;
    EXPECT_TRUE(q.list->send_next());
    ASSERT_EQ(q.sent.size(), 1u);
    EXPECT_EQ(q.sent[0].url, "http://h/b");
    EXPECT_EQ(q.host.waits, 1);
}

TEST(RequestQueue, VanishedAgentFailsTheRequestAfterItsTimeOut) {
    Queue q;
    ASSERT_EQ(q.list->add_request("http://h/a", "", "", kRequestSubmit, true), 0);
    ASSERT_EQ(q.list->add_request("http://h/b", "", "", kRequestSubmit, false), 0);
    q.host.modified = false;
    ASSERT_TRUE(q.list->send_next());
    q.list->tick(100);
    EXPECT_EQ(q.list->requests().size(), 2u);
    q.channel->pid = -1; // the agent is gone
    q.list->tick(101);
    q.list->tick(101 + RequestList::kAgentGoneSeconds - 1);
    EXPECT_EQ(q.list->requests().size(), 2u);
    q.list->tick(101 + RequestList::kAgentGoneSeconds);
    ASSERT_EQ(q.list->requests().size(), 1u);
    EXPECT_TRUE(q.host.modified);
    EXPECT_EQ(q.host.reports.back(), 14600u);
    EXPECT_GE(q.host.resumes, 1);
    // The end of the agent's connection fails the next one at once.
    q.list->fail_active_request();
    EXPECT_FALSE(q.list->has_requests());
    EXPECT_EQ(q.host.waits, 0);
}

TEST(RequestQueue, MailAndFileUrlsEncodedAsPythonDoes) {
    const std::vector<std::string> names = {"form.xfdl", "a b&c=d?#%.xfdl", "é€/x+y.xfdl"};
    const std::vector<std::string> paths = {"/tmp/a b/c#d?e%f.xfdl", "/home/u/é€+;=.xfdl"};
    std::string script = "import sys, urllib.parse, pathlib\n";
    for (const auto &n : names) script += "print('mailto:?filename=' + urllib.parse.quote('''" + n + "''', safe=''))\n";
    for (const auto &p : paths) script += "print(pathlib.PurePosixPath('''" + p + "''').as_uri())\n";
    const std::string file = g_runtime + "/urls.py";
    std::ofstream(file) << script;
    std::string expected;
    if (FILE *p = ::popen(("python3 '" + file + "'").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) expected.append(buf, n);
        ::pclose(p);
    }
    std::string got;
    for (const auto &n : names) got += mail_url(n) + "\n";
    for (const auto &p : paths) got += file_url(p) + "\n";
    EXPECT_EQ(got, expected);
    EXPECT_EQ(mail_url(""), "mailto:");
}

namespace {
struct FormFixture {
    VQSObject form = nullptr;
    FormFixture() { form = ZFLReadForm((std::string(TB_VIEWER_FORMS) + "/requests.xfdl").c_str(), 0x300000); }
    ~FormFixture() {
        if (form) ZFLDestroy(form);
    }
    VQSObject item(const char *ref) const { return ZFLDereference(form, ref, 0, 0x20000); }
};
} // namespace

TEST(RequestQueue, XmlSubmissionsOfTheForm) {
    FormFixture f;
    ASSERT_NE(f.form, nullptr);
    Queue q;
    q.host.form_ = f.form;
    const struct {
        const char *item;
        int32_t result;
        int32_t message; // the error registered, 0 none
        const char *url; // the request queued
    } cases[] = {
        {"PAGE1.NOID", -1, 8221, nullptr},
        {"PAGE1.NOURL", -1, 8222, nullptr},
        {"PAGE1.FIRSTURL", 1, 0, "http://localhost/first"},
        {"PAGE1.S1", 1, 0, "http://localhost/s1"},
    };
    for (const auto &c : cases) {
        ZEClearError(0);
        VQSObject item = f.item(c.item);
        ASSERT_NE(item, nullptr) << c.item;
        EXPECT_EQ(q.list->create_xml_request(item, kRequestSubmit, "", "", false), c.result) << c.item;
        if (c.message) {
            EXPECT_TRUE(error_registered(c.message, 8219)) << c.item;
            EXPECT_FALSE(q.list->has_requests()) << c.item;
        } else {
            ASSERT_EQ(q.list->requests().size(), 1u) << c.item;
            EXPECT_EQ(q.list->requests()[0].url, c.url);
            q.list->remove_all();
        }
        ZEClearError(0);
    }
}

TEST(RequestQueue, DoneButtonWithThreeUrlsSharesOneTransmitFile) {
    FormFixture f;
    ASSERT_NE(f.form, nullptr);
    Queue q;
    q.host.form_ = f.form;
    ASSERT_EQ(q.list->create_requests(f.item("PAGE1.THREE"), kRequestDone, false), 1);
    const auto requests = q.list->requests();
    ASSERT_EQ(requests.size(), 2u); // the empty url is skipped
    EXPECT_EQ(requests[0].url, "http://localhost/one");
    EXPECT_EQ(requests[1].url, "http://localhost/three");
    const std::string file = requests[0].dataFile;
    EXPECT_EQ(requests[1].dataFile, file);
    EXPECT_EQ(file.rfind(g_runtime + "/spool/", 0), 0u) << file;
    EXPECT_EQ(q.list->file_references(file), 2);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(q.sent.size(), 1u);
    EXPECT_EQ(q.sent[0].dataPath, file);
    EXPECT_EQ(q.sent[0].action, "done");
    // A done request ends the queue when answered: the shared file goes with it.
    Record result(ZEC_RESULT, q.sent[0].key);
    q.list->handle_event(*result.r);
    EXPECT_FALSE(q.list->has_requests());
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(q.host.closes, 1);
}

// The viewer's own path of a submit button: the example's leave request with its private
// notes bound to an attribute of the name's element, sent by a button that submits the form
// and by one that submits the instance as XML data. The file each request hands to the
// agent holds the name and nothing of the notes typed in.
TEST(RequestQueue, APrivateFieldBoundInsideASentFieldsElementIsNotInTheSubmittedFile) {
    std::ifstream in(TB_SOURCE_DIR "/examples/forms/leave-data.xfdl", std::ios::binary);
    std::string form((std::istreambuf_iterator<char>(in)), {});
    auto replace = [&](const std::string &from, const std::string &to) {
        const size_t at = form.find(from);
        if (at == std::string::npos) return false;
        form.replace(at, from.size(), to);
        return true;
    };
    ASSERT_TRUE(replace("<name>Ada Lovelace</name>", "<name secret=\"s1\">Ada Lovelace</name>"));
    ASSERT_TRUE(replace("<ref>[0][null:notes]</ref>", "<ref>[0][null:name]@null:secret</ref>"));
    ASSERT_TRUE(replace("   </page>\n</XFDL>",
                        "   <button sid=\"SENDXML\"><type>submit</type><url><ae>http://localhost/leave</ae></url>"
                        "<transmitformat>application/xml; id=send</transmitformat><transmititemrefs><filter>omit</filter>"
                        "<ref>PAGE1.NOTES</ref></transmititemrefs></button>\n   </page>\n</XFDL>"));
    const std::string path = g_runtime + "/leave-private.xfdl";
    std::ofstream(path, std::ios::binary) << form;
    VQSObject f = ZFLReadForm(path.c_str(), 0);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ZFLSetLiteralByRef(ZFLDereference(f, "PAGE1.NOTES", 0, 0x20000), "value", 0, "PRIV"), 0);
    for (const char *button : {"PAGE1.SEND", "PAGE1.SENDXML"}) {
        SCOPED_TRACE(button);
        Queue q;
        q.host.form_ = f;
        ASSERT_EQ(q.list->create_requests(ZFLDereference(f, button, 0, 0x20000), kRequestSubmit, false), 1);
        ASSERT_EQ(q.list->requests().size(), 1u);
        std::ifstream sent(q.list->requests()[0].dataFile, std::ios::binary);
        const std::string body((std::istreambuf_iterator<char>(sent)), {});
        EXPECT_NE(body.find("Ada Lovelace"), std::string::npos) << body;
        EXPECT_EQ(body.find("PRIV"), std::string::npos) << body;
        q.list->remove_all();
    }
    ZFLDestroy(f);
    ::unlink(path.c_str());
    ZEClearError(0);
}

// Ends the agent listening as "urlagent", if one is, and waits until it is gone, so that
// the next test of the same process talks to an agent of its own.
static void end_agent() {
    auto channel = make_event_channel();
    if (channel->listener_pid("urlagent") > 0) {
        ZECEventRecord *bye = nullptr;
        if (ZECCreateEventRecord(0, &bye) == 0) {
            bye->type = ZEC_SHUTDOWN;
            if (ZECSendEvent(0, "urlagent", bye) != 0) ZEClearError(0);
            ZECFreeEventRecord(0, &bye);
        }
    }
    for (int i = 0; i < 1200 && channel->listener_pid("urlagent") > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ZEClearError(0);
}

// Hands the list the events that reach the viewer on the real channel, and ticks it, until
// it has no request left (at most 90 seconds).
static void answer_until_done(RequestList &list) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (list.has_requests() && std::chrono::steady_clock::now() < until) {
        ZECEventRecord *r = nullptr;
        if (ZECReceiveEvent(0, 0x3E7, 0, 0, &r) == 0 && r) {
            list.handle_event(*r);
            ZECFreeEventRecord(0, &r);
        }
        list.tick(std::time(nullptr));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The test agent answers as "urlagent" on the real channel; one that vanishes fails the
// request once the viewer's ticks find it gone.
TEST(RequestQueueWithAgent, RealChannelAnswerAndVanishing) {
    end_agent();
    const std::string record = g_runtime + "/agent-record";
    for (const char *mode : {"result", "vanish"}) {
        ::unlink(record.c_str());
        const std::string command = std::string("'") + TB_TEST_AGENT + "' '" + record + "' " + mode + " 0 0 >/dev/null 2>&1 &";
        ASSERT_EQ(std::system(command.c_str()), 0);
        FakeHost host;
        RequestList list(host, make_event_channel());
        auto channel = make_event_channel();
        for (int i = 0; i < 1200 && channel->listener_pid("urlagent") < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_GT(channel->listener_pid("urlagent"), 0) << mode;
        ASSERT_EQ(list.add_request("http://localhost/x", "", "", kRequestSubmit, false), 0);
        ASSERT_TRUE(list.send_next()) << mode;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::time_t now = 1000;
        while (list.has_requests() && std::chrono::steady_clock::now() < until) {
            ZECEventRecord *r = nullptr;
            if (ZECReceiveEvent(0, 0x3E7, 0, 0, &r) == 0 && r) {
                list.handle_event(*r);
                ZECFreeEventRecord(0, &r);
            }
            list.tick(now++);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_FALSE(list.has_requests()) << mode;
        std::ifstream in(record);
        std::string line;
        std::getline(in, line);
        EXPECT_NE(line.find("9 "), std::string::npos) << mode;
        EXPECT_NE(line.find("submit http://localhost/x"), std::string::npos) << line;
        if (std::string(mode) == "vanish") {
            EXPECT_EQ(host.reports.back(), 14600u);
        } else {
            EXPECT_TRUE(host.reports.empty());
        }
        // The answering agent ends on a shutdown; the vanished one is gone already.
        end_agent();
    }
}

// The real agent, started by the channel from the staged programs, posts the submit
// button's data to Python's http.server, which reads it as the form's values; the form it
// answers with opens in a second viewer.
TEST(RequestQueueWithAgent, SubmitPostedToPythonAndTheAnswerOpened) {
    end_agent();
    const std::string dir = g_runtime + "/post";
    ::mkdir(dir.c_str(), 0700);
    const std::string portFile = dir + "/port", record = dir + "/posted", answer = dir + "/answer.xfdl";
    std::ofstream(answer) << "<?xml version=\"1.0\"?><XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" "
                             "version=\"6.5\"><globalpage sid=\"global\"><global sid=\"global\"/></globalpage><page sid=\"P\"><global sid=\"global\"/></page></XFDL>";
    const std::string server = std::string("python3 '") + TB_VIEWER_TESTS + "/post_recorder.py' '" + portFile +
                               "' '" + record + "' '" + answer + "' >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(server.c_str()), 0);
    std::string port;
    for (int i = 0; i < 1200 && port.empty(); ++i) {
        std::ifstream in(portFile);
        std::getline(in, port);
        if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(port.empty());
    const std::string form = dir + "/submit.xfdl";
    std::ofstream(form) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" version=\"6.5\">"
                           "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>"
                           "<page sid=\"PAGE1\"><global sid=\"global\"/>"
                           "<field sid=\"NAME\"><value>Ada Lovelace</value></field>"
                           "<field sid=\"DAYS\"><value>3 &amp; 4</value></field>"
                           "<button sid=\"SUBMIT\"><type>submit</type>"
                           "<transmitformat>application/x-www-form-urlencoded</transmitformat>"
                           "<url><ae>http://127.0.0.1:"
                        << port << "/leave</ae></url></button></page></XFDL>\n";
    VQSObject f = ZFLReadForm(form.c_str(), 0x300000);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ZECSetApplicationDirPath(0, TB_STAGE_BIN), 0);
    FakeHost host;
    host.form_ = f;
    {
        RequestList list(host, make_event_channel());
        ASSERT_EQ(list.create_requests(ZFLDereference(f, "PAGE1.SUBMIT", 0, 0x20000), kRequestSubmit, false), 1);
        ASSERT_TRUE(list.has_requests());
        answer_until_done(list);
        EXPECT_FALSE(list.has_requests());
    }
    ZFLDestroy(f);
    const std::string check = "python3 -c \"import json,sys; r=json.loads(open('" + record +
                              "').readline()); v=r['values']; "
                              "sys.exit(0 if r['path']=='/leave' and "
                              "r['type'].startswith('application/x-www-form-urlencoded') and "
                              "v.get('NAME')==['Ada Lovelace'] and v.get('DAYS')==['3 & 4'] else 1)\"";
    EXPECT_EQ(std::system(check.c_str()), 0) << std::ifstream(record).rdbuf();
    ASSERT_EQ(host.relaunched.size(), 1u);
    EXPECT_EQ(host.relaunched[0].second, kRelaunchTemporary);
    std::ifstream opened(host.relaunched[0].first);
    std::string text((std::istreambuf_iterator<char>(opened)), {});
    EXPECT_NE(text.find("sid=\"P\""), std::string::npos);
    ::unlink(host.relaunched[0].first.c_str());
    // The agent ends on a shutdown.
    end_agent();
}

// URL agent II's own client against the viewer's display site: a display request of the
// queue goes to the real agent, which shows the file through the site of the process that
// asked (this one); the site's opener gets the spool file, and the agent's acknowledgement
// ends the request.
TEST(RequestQueueWithAgent, AgentShowsThroughTheDisplaySite) {
    end_agent();
    std::mutex m;
    std::vector<std::vector<std::string>> opened;
    site::SiteOptions o;
    o.runtimeFolder = tb::platform::runtime_dir();
    o.spoolFolder = o.runtimeFolder + "/zec/spool";
    o.run = [&](const std::vector<std::string> &argv) {
        std::lock_guard<std::mutex> lock(m);
        opened.push_back(argv);
        return true;
    };
    site::DisplaySite displaySite(o);
    ASSERT_TRUE(displaySite.listen(static_cast<long>(::getpid())));
    std::atomic<bool> stop{false};
    std::thread server([&] {
        while (!stop) {
            pollfd p{displaySite.listen_fd(), POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) displaySite.accept_one();
        }
    });
    ASSERT_EQ(ZECSetApplicationDirPath(0, TB_STAGE_BIN), 0);
    FakeHost host;
    {
        RequestList list(host, make_event_channel());
        ASSERT_TRUE(list.display_data("txt", "shown", 5));
        answer_until_done(list);
        EXPECT_FALSE(list.has_requests());
    }
    stop = true;
    server.join();
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_EQ(opened[0].size(), 2u);
    EXPECT_EQ(opened[0][0], "xdg-open");
    EXPECT_EQ(opened[0][1].rfind(o.spoolFolder + "/", 0), 0u) << opened[0][1];
    std::ifstream in(opened[0][1]);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "shown");
    ::unlink(opened[0][1].c_str());
    EXPECT_TRUE(host.reports.empty());
    end_agent();
}

// The process ids of this process's children that have ended and wait to be reaped.
std::vector<long> zombie_children() {
    std::vector<long> found;
    DIR *proc = ::opendir("/proc");
    if (!proc) return found;
    while (dirent *e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 1));
        char state = 0;
        long parent = 0;
        fields >> state >> parent;
        if (state == 'Z' && parent == static_cast<long>(::getpid())) found.push_back(std::atol(e->d_name));
    }
    ::closedir(proc);
    return found;
}

// The queue's first send starts the staged agent; once the agent has ended (after its
// answer and a shutdown), it is reaped at once and no ended child of this process is left.
TEST(RequestQueueWithAgent, TheAgentItStartedIsReapedWhenItEnds) {
    end_agent();
    ASSERT_EQ(ZECSetApplicationDirPath(0, TB_STAGE_BIN), 0);
    auto channel = make_event_channel();
    ASSERT_LT(channel->listener_pid("urlagent"), 0);
    FakeHost host;
    long agent = -1;
    {
        RequestList list(host, make_event_channel());
        // A post to a port where nothing listens: the agent answers with its error.
        const std::string data = channel->spool_folder() + "/reaped-post";
        std::ofstream(data) << "a=1";
        ASSERT_EQ(::chmod(data.c_str(), 0600), 0);
        ASSERT_EQ(list.add_request("http://127.0.0.1:1/x", data, "application/x-www-form-urlencoded", kRequestSubmit,
                                   false),
                  0);
        ASSERT_TRUE(list.send_next());
        agent = channel->listener_pid("urlagent");
        answer_until_done(list);
        EXPECT_FALSE(list.has_requests());
    }
    for (const auto &[path, flags] : host.relaunched) ::unlink(path.c_str());
    ASSERT_GT(agent, 0);
    end_agent();
    // Ended and reaped: its process entry goes.
    const std::string entry = "/proc/" + std::to_string(agent);
    for (int i = 0; i < 600 && exists(entry); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(exists(entry)) << "the agent " << agent << " is left unreaped";
    EXPECT_TRUE(zombie_children().empty());
}
