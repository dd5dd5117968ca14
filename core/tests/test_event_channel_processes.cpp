// Records between processes: this test answers as "tester" and exchanges requests,
// results, pings and shutdowns with the peer program (event_channel_peer), started directly or by
// the channel from an application folder under a name of the start-up table.
#include <sys/socket.h>
#include <sys/un.h>

#include <fstream>
#include <map>
#include <set>

#include "event_channel_fixture.h"
#include "eventchannel/launch.h"

namespace {

using namespace zectest;

class ZecProcesses : public ZecChannel {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ZecChannel::SetUp());
        ASSERT_EQ(core::ZECSetIdentifier(0, 0, "tester"), 0);
        char pattern[] = "/tmp/zec_app_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        appFolder = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(appFolder, ec);
        ::unsetenv("ZEC_PEER_IDLE_MS");
        ZecChannel::TearDown();
    }

    static ZECEventRecord *request(int16_t type, const char *url, int32_t key) {
        ZECEventRecord *r = nullptr;
        EXPECT_EQ(core::ZECCreateEventRecord(0, &r), 0);
        r->type = type;
        r->requestKey = key;
        if (type == ZEC_REQUEST) {
            r->u.request.url = dup(url);
            r->u.request.deleteData = -1;
        } else {
            r->u.requestEx.url = dup(url);
            r->u.requestEx.dataType = dup("application/vnd.xfdl");
            r->u.requestEx.action = dup("submit");
        }
        return r;
    }
    static int16_t send(const char *to, ZECEventRecord *r) {
        const int16_t st = core::ZECSendEvent(0, to, r);
        core::ZECFreeEventRecord(0, &r);
        return st;
    }
    // Sends a ping and expects its acknowledgement; answers the acknowledgement's extra text.
    std::string ping(const char *to, int32_t key) {
        if (send(to, request(ZEC_REQUEST, "application/vexo_ping; item=\"\"", key)) != 0) return "<not sent>";
        ZECEventRecord *ack = wait_record();
        if (!ack) return "<no answer>";
        EXPECT_EQ(ack->type, ZEC_ACK);
        EXPECT_EQ(ack->u.ack.status, 0);
        EXPECT_EQ(ack->requestKey, key);
        const std::string extra = text(ack->extraText);
        core::ZECFreeEventRecord(0, &ack);
        return extra;
    }

    std::string appFolder;
};

TEST_F(ZecProcesses, RequestResultAndPingBetweenTwoPrograms) {
    const pid_t peer = start_peer("peer1");
    // A request with its key: the result carries the key back.
    ASSERT_EQ(send("PEER1", request(ZEC_REQUEST_EX, "http://example/form", 41)), 0);
    ZECEventRecord *result = wait_record();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->type, ZEC_RESULT);
    EXPECT_EQ(result->requestKey, 41);
    EXPECT_EQ(text(result->senderId), "peer1");
    EXPECT_EQ(result->senderWindow, peer);
    EXPECT_EQ(result->targetWindow, ::getpid());
    EXPECT_EQ(text(result->u.result.resultPath), "http://example/form");
    EXPECT_EQ(text(result->u.result.resultType), "application/vnd.xfdl");
    core::ZECFreeEventRecord(0, &result);
    // A ping is acknowledged with status 0.
    ping("peer1", 42);
    // The program's path is the peer's executable.
    char *path = nullptr;
    ASSERT_EQ(core::ZECGetAppPath(0, peer, &path), 0);
    EXPECT_EQ(fs::path(path).filename(), "event_channel_peer");
    cp_freeA(path);
}

TEST_F(ZecProcesses, OrderIsKeptAndRepliesMatchTheirKeys) {
    start_peer("peer1");
    constexpr int kCount = 30;
    for (int i = 0; i < kCount; ++i) {
        ZECEventRecord *r = nullptr;
        ASSERT_EQ(core::ZECCreateEventRecord(0, &r), 0);
        r->requestKey = 100 + i;
        r->extraText = dup(("record " + std::to_string(i)).c_str());
        ASSERT_EQ(send("peer1", r), 0) << i;
    }
    for (int i = 0; i < kCount; ++i) {
        ZECEventRecord *echo = wait_record();
        ASSERT_NE(echo, nullptr) << i;
        EXPECT_EQ(echo->requestKey, 100 + i);
        EXPECT_EQ(text(echo->extraText), "record " + std::to_string(i));
        core::ZECFreeEventRecord(0, &echo);
    }
    // Requests to two peers at once: each result comes back with its own key.
    start_peer("peer2");
    ASSERT_EQ(send("peer1", request(ZEC_REQUEST_EX, "http://one", 1)), 0);
    ASSERT_EQ(send("peer2", request(ZEC_REQUEST_EX, "http://two", 2)), 0);
    std::map<int32_t, std::string> byKey;
    for (int i = 0; i < 2; ++i) {
        ZECEventRecord *r = wait_record();
        ASSERT_NE(r, nullptr);
        byKey[r->requestKey] = text(r->u.result.resultPath) + " from " + text(r->senderId);
        core::ZECFreeEventRecord(0, &r);
    }
    EXPECT_EQ(byKey[1], "http://one from peer1");
    EXPECT_EQ(byKey[2], "http://two from peer2");
}

TEST_F(ZecProcesses, ABroadcastShutdownReachesEveryPeer) {
    const pid_t a = start_peer("peer1");
    const pid_t b = start_peer("peer2");
    const pid_t c = start_peer("LV4242");
    EXPECT_EQ(core::ZECBroadcastAppShutdown(0), 0);
    EXPECT_EQ(wait_exit(a, 10000), 0);
    EXPECT_EQ(wait_exit(b, 10000), 0);
    EXPECT_EQ(wait_exit(c, 10000), 0);
    // The shutdown was not sent to ourselves.
    ZECEventRecord *none = nullptr;
    EXPECT_EQ(core::ZECReceiveEvent(0, ZEC_MSG_POKE, 0, 0, &none), 0);
    EXPECT_EQ(none, nullptr);
    // Their sockets went with them, and a broadcast to nobody succeeds.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder() + "/peer1")));
    EXPECT_EQ(core::ZECBroadcastAppShutdown(0), 0);
}

TEST_F(ZecProcesses, AnotherProgramCannotAnswerUnderALiveName) {
    start_peer("peer1");
    // A second peer program under the same name (another case) fails to start listening.
    std::string program = ZEC_PEER_PROGRAM;
    char name[] = "PEER1";
    char *argv[] = {program.data(), name, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    children.push_back(pid);
    EXPECT_EQ(wait_exit(pid, 10000), 2);
    ping("peer1", 5);
}

// ---- starting peers ----

TEST_F(ZecProcesses, AnAbsentPeerOfTheTableIsStartedAndAnswers) {
    place_peer(appFolder, "urlagent");
    place_peer(appFolder, "lumaview");
    place_peer(appFolder, "ZELK_CLI");
    ASSERT_EQ(core::ZECSetApplicationDirPath(0, appFolder.c_str()), 0);
    // The URL agent is started without arguments and answers under its file name.
    EXPECT_EQ(ping("URLAgent", 1), "args=");
    // The viewer and the command-line client get "-R-".
    EXPECT_EQ(ping("LUMAVIEW", 2), "args=-R-");
    ZECEventRecord *r = request(ZEC_REQUEST, "application/vexo_ping; item=\"\"", 3);
    EXPECT_EQ(core::ZECSendEventToSarvekClient(0, r), 0);
    core::ZECFreeEventRecord(0, &r);
    ZECEventRecord *ack = wait_record();
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(text(ack->senderId), "ZELK_CLI");
    EXPECT_EQ(text(ack->extraText), "args=-R-");
    core::ZECFreeEventRecord(0, &ack);
    // A second send finds the running program; nothing is started again.
    EXPECT_EQ(ping("urlagent", 4), "args=");
    EXPECT_EQ(core::ZECBroadcastAppShutdown(0), 0);
    for (const char *name : {"urlagent", "lumaview", "zelk_cli"}) EXPECT_TRUE(socket_goes(name, 10000)) << name;
}

// A started program that gives its name up again after a short idle time (as the URL
// agent does with "URLIdleTimeout" 1, later still when it starts slowly) is found while it
// listens: each send, made after the last program has gone, is taken and answered.
TEST_F(ZecProcesses, AStartedPeerThatSoonEndsIsFoundWhileItListens) {
    place_peer(appFolder, "urlagent");
    ASSERT_EQ(core::ZECSetApplicationDirPath(0, appFolder.c_str()), 0);
    ::setenv("ZEC_PEER_IDLE_MS", "150", 1);
    std::set<intptr_t> answeredBy;
    for (int32_t key = 1; key <= 3; ++key) {
        ASSERT_EQ(send("urlagent", request(ZEC_REQUEST_EX, "http://example/soon", key)), 0) << key;
        ZECEventRecord *result = wait_record();
        ASSERT_NE(result, nullptr) << key;
        EXPECT_EQ(result->requestKey, key);
        answeredBy.insert(result->senderWindow);
        core::ZECFreeEventRecord(0, &result);
        ASSERT_TRUE(socket_goes("urlagent", 10000)) << key;
    }
    // Each request started a program of its own.
    EXPECT_EQ(answeredBy.size(), 3u);
    ::unsetenv("ZEC_PEER_IDLE_MS");
}

// A program that gives its name up as a record comes answers it ZEC_ACK_GONE (its socket
// file already gone): the sender acts as if nobody had answered, starts the program of the
// table, and the record reaches it.
TEST_F(ZecProcesses, ASenderToldTheNameIsGoneStartsTheProgramAndDeliversTheRecord) {
    place_peer(appFolder, "urlagent");
    ASSERT_EQ(core::ZECSetApplicationDirPath(0, appFolder.c_str()), 0);
    const std::string path = folder() + "/urlagent";
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listening, 1), 0);
    int taken = 0;
    std::thread going([&] {
        const int c = ::accept(listening, nullptr, nullptr);
        if (c < 0) return;
        ++taken;
        ::unlink(path.c_str());
        unsigned char head[4] = {};
        if (::recv(c, head, 4, MSG_WAITALL) == 4) {
            std::string rest(static_cast<size_t>(head[0] | head[1] << 8 | head[2] << 16) - 4, '\0');
            (void)!::recv(c, rest.data(), rest.size(), MSG_WAITALL);
        }
        const unsigned char gone[2] = {ZEC_ACK_GONE & 0xff, ZEC_ACK_GONE >> 8};
        (void)!::send(c, gone, 2, MSG_NOSIGNAL);
        ::close(c);
    });
    const int16_t sent = send("urlagent", request(ZEC_REQUEST_EX, "http://example/gone", 7));
    ::shutdown(listening, SHUT_RDWR);
    going.join();
    ::close(listening);
    EXPECT_EQ(taken, 1);
    ASSERT_EQ(sent, 0) << record_texts(2716, TB_MSG_CALL_FAILED) << record_texts(2715, TB_MSG_CALL_FAILED);
    ZECEventRecord *result = wait_record();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->requestKey, 7);
    EXPECT_EQ(text(result->u.result.resultPath), "http://example/gone");
    // The program the channel started answers.
    EXPECT_EQ(text(result->extraText), "args=");
    EXPECT_NE(result->senderWindow, ::getpid());
    core::ZECFreeEventRecord(0, &result);
    EXPECT_EQ(core::ZECBroadcastAppShutdown(0), 0);
    EXPECT_TRUE(socket_goes("urlagent", 10000));
}

// Two senders at once each start an agent; the one that comes second finds the name taken
// and ends at once. The sender whose program ended looks once more after seeing it end,
// finds the other agent under the name and hands it the record.
class ZecStartedPeerEnds : public ZecProcesses {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ZecProcesses::SetUp());
        current_ = this;
        core::zec::set_on_child_ended(&another_takes_the_name);
    }
    void TearDown() override {
        core::zec::set_on_child_ended(nullptr);
        current_ = nullptr;
        ZecProcesses::TearDown();
    }
    // The first time the sender sees its program ended, another program answers under
    // the name before the sender looks again.
    static void another_takes_the_name() {
        if (current_ && !current_->other_) current_->other_ = current_->start_peer("urlagent");
    }
    static inline ZecStartedPeerEnds *current_ = nullptr;
    pid_t other_ = 0;
};

TEST_F(ZecStartedPeerEnds, TheSenderLooksOnceMoreAfterItsProgramEnded) {
    fs::copy_file("/bin/true", appFolder + "/urlagent");
    ASSERT_EQ(core::ZECSetApplicationDirPath(0, appFolder.c_str()), 0);
    ASSERT_EQ(send("urlagent", request(ZEC_REQUEST_EX, "http://example/other", 8)), 0)
        << record_texts(2715, TB_MSG_CALL_FAILED);
    ASSERT_NE(other_, 0);
    ZECEventRecord *result = wait_record();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->requestKey, 8);
    EXPECT_EQ(result->senderWindow, other_);
    core::ZECFreeEventRecord(0, &result);
}

TEST_F(ZecProcesses, NamesOffTheTableAndRepliesStartNothing) {
    for (const char *file : {"notepad", "urlagent", "lumaview"}) place_peer(appFolder, file);
    fs::create_directories(appFolder + "/sub");
    place_peer(appFolder + "/sub", "urlagent");
    ASSERT_EQ(core::ZECSetApplicationDirPath(0, appFolder.c_str()), 0);
    for (const char *name : {"notepad", "sub/urlagent", "../urlagent", "urlagent.exe", "urlagent -R-"}) {
        g_records.clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(send(name, request(ZEC_REQUEST, "http://x", 1)), -1) << name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << name;
        EXPECT_TRUE(has_record(2715, TB_MSG_CALL_FAILED)) << name;
    }
    // A result or an acknowledgement goes only to a running program, whatever the name
    // a received record carried.
    for (int16_t type : {ZEC_RESULT, ZEC_ACK, ZEC_SHUTDOWN}) {
        ZECEventRecord *r = nullptr;
        ASSERT_EQ(core::ZECCreateEventRecord(0, &r), 0);
        r->type = type;
        EXPECT_EQ(send("urlagent", r), -1) << type;
    }
    EXPECT_FALSE(socket_appears("notepad", 300));
    EXPECT_FALSE(socket_appears("urlagent", 300));
}

// A program that cannot be started fails the send at once, and the error says which
// program was looked for where, or why the file found there was not started.
TEST_F(ZecProcesses, StartingFailsWithoutAFolderOrAProgramAndSaysWhere) {
    const struct {
        const char *what;
        std::string folder;  // "": none set
        const char *program; // copied into the folder as "urlagent", or null
        fs::perms mode;
        std::string says;
    } cases[] = {
        {"no folder", "", nullptr, fs::perms::none, "the program \"urlagent\" was not found: no application folder is set"},
        {"a folder without the program", appFolder, nullptr, fs::perms::none,
         "the program \"urlagent\" was not found in the application folder " + appFolder},
        {"a relative folder", "relative/folder", nullptr, fs::perms::none,
         "the program \"urlagent\" was not found: the application folder \"relative/folder\" is not an absolute path"},
        {"a file that is not a program", appFolder, "/bin/true", fs::perms::owner_read | fs::perms::owner_write,
         "the program \"urlagent\" cannot be started: " + appFolder + "/urlagent is not an executable file"},
        // A program that ends without listening: the wait stops with it.
        {"a program that ends at once", appFolder, "/bin/true", fs::perms::owner_all,
         "the program \"urlagent\" was started from " + appFolder + " but ended without answering under \"urlagent\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        g_records.clear();
        fs::remove(appFolder + "/urlagent");
        if (c.program) {
            fs::copy_file(c.program, appFolder + "/urlagent");
            fs::permissions(appFolder + "/urlagent", c.mode);
        }
        if (!c.folder.empty()) {
            ASSERT_EQ(core::ZECSetApplicationDirPath(0, c.folder.c_str()), 0);
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(send("urlagent", request(ZEC_REQUEST, "http://x", 1)), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(record_texts(2715, TB_MSG_CALL_FAILED), c.says + "\n");
    }
}

// A request's data file outside the spool folder arrives with deleteData 0 in the peer.
TEST_F(ZecProcesses, ThePeerSeesTheSpoolRule) {
    start_peer("peer1");
    std::ofstream(spool() + "/in.xfd") << "x";
    std::ofstream(runtime + "/out.xfd") << "x";
    for (const auto &[path, expected] : {std::pair<std::string, int16_t>{spool() + "/in.xfd", 1},
                                         std::pair<std::string, int16_t>{runtime + "/out.xfd", 0}}) {
        ZECEventRecord *r = request(ZEC_REQUEST, "http://x", 9);
        r->u.request.dataPath = dup(path.c_str());
        r->u.request.deleteData = 1;
        ASSERT_EQ(send("peer1", r), 0);
        ZECEventRecord *result = wait_record();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->u.result.resultStatus, expected) << path;
        core::ZECFreeEventRecord(0, &result);
    }
}

} // namespace
