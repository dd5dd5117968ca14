// The channel within one process: its state and functions, the private folder and its
// modes, sockets (live, stale, removed), the uid check, damaged records written straight
// to a socket, the spool rule and the receiving thread's queue.
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <fstream>
#include <future>

#include <poll.h>

#include "event_channel_fixture.h"
#include "eventchannel/transport.h"

namespace {

using namespace zectest;
using Bytes = std::string;

class ZecState : public ZecCore {};

// Before ZECInitialize every function but four answers 111 with message 2721.
TEST_F(ZecState, FunctionsBeforeInitializeAnswer111) {
    ZECEventRecord *r = nullptr;
    char *folder = nullptr;
    const struct {
        int32_t location;
        int16_t status;
    } cases[] = {
        {2703, core::ZECShutdown(0)},
        {2712, core::ZECCreateEventRecord(0, &r)},
        {2704, core::ZECSetIdentifier(0, 0, "tester")},
        {2705, core::ZECSetApplicationDirPath(0, "/opt")},
        {2706, core::ZECGetApplicationDirPath(0, &folder)},
        {2711, core::ZECReceiveEvent(0, ZEC_MSG_POKE, 0, 0, &r)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.status, 111) << c.location;
        EXPECT_TRUE(has_record(c.location, core::kMsgZecNotInitialized)) << c.location;
    }
    ZECEventRecord plain{};
    EXPECT_EQ(core::ZECSendEvent(0, "urlagent", &plain), 111);
    EXPECT_EQ(core::ZECSendEventToSarvekClient(0, &plain), 111);
    g_records.clear();
    EXPECT_EQ(core::ZECBroadcastAppShutdown(0), -1);
    EXPECT_TRUE(has_record(2726, core::kMsgZecNotInitialized));
    EXPECT_TRUE(has_record(2726, TB_MSG_CALL_FAILED));
    // These work without a channel.
    EXPECT_EQ(core::ZECFreeEventRecord(0, &r), 0);
    EXPECT_EQ(core::ZECFreeEventRecord(0, nullptr), 0);
    char *path = nullptr;
    EXPECT_EQ(core::ZECGetAppPath(0, ::getpid(), &path), 0);
    EXPECT_EQ(std::string(path), fs::read_symlink("/proc/self/exe").string());
    cp_freeA(path);
}

TEST_F(ZecState, RecordsCarryTheConfigurationFileAndIdentifier) {
    ASSERT_EQ(core::ZECInitialize(0), 0);
    ZECEventRecord *r = nullptr;
    ASSERT_EQ(core::ZECCreateEventRecord(0, &r), 0);
    EXPECT_EQ(r->type, ZEC_PLAIN);
    EXPECT_EQ(r->configFile, nullptr);
    EXPECT_EQ(r->senderId, nullptr);
    EXPECT_EQ(r->senderWindow, 0);
    EXPECT_EQ(core::ZECFreeEventRecord(0, &r), 0);
    EXPECT_EQ(r, nullptr);

    static char config[] = "/home/u/.viewer.ini";
    ASSERT_EQ(core::ZGRegisterGlobal(nullptr, core::kZecConfigFileGlobal, reinterpret_cast<intptr_t>(config)), 0);
    ASSERT_EQ(core::ZECCreateEventRecord(0, &r), 0);
    EXPECT_EQ(text(r->configFile), config);
    EXPECT_NE(r->configFile, config);
    core::ZECFreeEventRecord(0, &r);
    core::ZGDeRegisterGlobal(nullptr, core::kZecConfigFileGlobal);

    char *folder = reinterpret_cast<char *>(1);
    EXPECT_EQ(core::ZECGetApplicationDirPath(0, &folder), 0);
    EXPECT_EQ(folder, nullptr);
    ASSERT_EQ(core::ZECSetApplicationDirPath(0, "/opt/tamberly/bin"), 0);
    ASSERT_EQ(core::ZECGetApplicationDirPath(0, &folder), 0);
    EXPECT_EQ(text(folder), "/opt/tamberly/bin");
    cp_freeA(folder);
    EXPECT_EQ(core::ZECSetApplicationDirPath(0, nullptr), -1);
    EXPECT_TRUE(has_record(2705, TB_MSG_INVALID_PARAMETERS));
    EXPECT_EQ(core::ZECCreateEventRecord(0, nullptr), -1);
    EXPECT_EQ(core::ZECShutdown(0), 0);
    EXPECT_EQ(core::ZECShutdown(0), 111);
}

TEST_F(ZecState, AppPathOfAProcessAndBadWindows) {
    char *path = reinterpret_cast<char *>(1);
    EXPECT_EQ(core::ZECGetAppPath(0, -1, &path), -1);
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(core::ZECGetAppPath(0, 1, nullptr), -1);
    EXPECT_TRUE(has_record(2732, TB_MSG_INVALID_PARAMETERS));
    // A process that does not exist.
    EXPECT_EQ(core::ZECGetAppPath(0, 0x7ffffff0, &path), -1);
}

// ---- the channel in its folder ----

class ZecLocal : public ZecChannel {};

TEST_F(ZecLocal, FolderAndSocketModes) {
    ASSERT_EQ(core::ZECSetIdentifier(0, 0, "Tester"), 0);
    for (const std::string &dir : {runtime + "/tamberly", folder(), spool()}) {
        struct stat st;
        ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
    struct stat st;
    ASSERT_EQ(::lstat((folder() + "/tester").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // ZECShutdown removes the socket.
    EXPECT_EQ(core::ZECShutdown(0), 0);
    EXPECT_NE(::lstat((folder() + "/tester").c_str(), &st), 0);
}

TEST_F(ZecLocal, FoldersCreatedUnderARestrictiveUmaskStillWork) {
    const mode_t old = ::umask(0777);
    std::string f;
    const int e = core::zec::channel_folder(&f);
    ::umask(old);
    ASSERT_EQ(e, 0);
    struct stat st;
    ASSERT_EQ(::lstat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ZecLocal, AFolderWithAWiderModeOrALinkIsRefused) {
    std::string f;
    ASSERT_EQ(core::zec::channel_folder(&f), 0);
    ASSERT_EQ(::chmod(f.c_str(), 0755), 0);
    EXPECT_EQ(core::zec::channel_folder(&f), EPERM);
    EXPECT_EQ(core::ZECSetIdentifier(0, 0, "tester"), -1);
    EXPECT_TRUE(has_record(2704, TB_MSG_CALL_FAILED));
    ASSERT_EQ(::chmod(folder().c_str(), 0700), 0);
    ASSERT_EQ(::chmod(spool().c_str(), 0770), 0);
    EXPECT_EQ(core::zec::channel_folder(&f), EPERM);
    ASSERT_EQ(::chmod(spool().c_str(), 0700), 0);

    // A symbolic link in place of the folder is not followed.
    fs::rename(folder(), runtime + "/elsewhere");
    fs::create_directory_symlink(runtime + "/elsewhere", folder());
    EXPECT_EQ(core::zec::channel_folder(&f), ENOTDIR);
}

TEST_F(ZecLocal, IdentifiersAreCheckedBeforeTheyNameAFile) {
    std::string made;
    ASSERT_EQ(core::zec::channel_folder(&made), 0);
    const std::string longest(64, 'a');
    const struct {
        std::string id;
        bool valid;
    } cases[] = {
        {"urlagent", true}, {"LV12345", true}, {"ZELK_CLI", true}, {longest, true},
        {"", false}, {longest + "a", false}, {"a/b", false}, {"..", false}, {"../urlagent", false},
        {"has space", false}, {"caf\xc3\xa9", false}, {"name.exe", false}, {"-R-", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(core::zec::valid_identifier(c.id.c_str()), c.valid) << c.id;
        if (!c.valid) {
            EXPECT_EQ(core::ZECSetIdentifier(0, 0, c.id.c_str()), -1) << c.id;
        }
    }
    EXPECT_FALSE(core::zec::valid_identifier(nullptr));
    EXPECT_EQ(core::ZECSetIdentifier(0, 0, nullptr), -1);
    // Only the folder's own entries: nothing was created for a refused name.
    size_t entries = 0;
    for ([[maybe_unused]] auto &e : fs::directory_iterator(folder())) ++entries;
    EXPECT_EQ(entries, 1u); // spool
}

TEST_F(ZecLocal, ALiveIdentifierCannotBeTakenOverAStaleOneIsReplaced) {
    ASSERT_EQ(core::ZECSetIdentifier(0, 0, "tester"), 0);
    std::unique_ptr<core::zec::Listener> other;
    EXPECT_EQ(core::zec::Listener::open("TESTER", -1, &other), EADDRINUSE);
    EXPECT_EQ(other, nullptr);
    // The same name again in another case keeps the socket.
    EXPECT_EQ(core::ZECSetIdentifier(0, 0, "TeStEr"), 0);

    // A socket left behind by a program that ended: bound, never removed.
    const std::string stale = folder() + "/stale";
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, stale.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    ASSERT_TRUE(fs::exists(fs::symlink_status(stale)));
    ASSERT_EQ(core::zec::Listener::open("Stale", -1, &other), 0);
    ASSERT_NE(other, nullptr);
    // The replacement answers.
    std::vector<std::string> peers;
    ASSERT_EQ(core::zec::list_peers("tester", &peers), 0);
    EXPECT_EQ(peers, std::vector<std::string>{"stale"});
    other.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));

    // A file of another kind under the name is left alone.
    std::ofstream(folder() + "/plainfile") << "x";
    EXPECT_EQ(core::zec::Listener::open("plainfile", -1, &other), EEXIST);
    EXPECT_TRUE(fs::exists(folder() + "/plainfile"));
}

TEST_F(ZecLocal, ChangingTheIdentifierMovesTheSocket) {
    ASSERT_EQ(core::ZECSetIdentifier(0, 0, "first"), 0);
    ASSERT_EQ(core::ZECSetIdentifier(0, 0, "second"), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder() + "/first")));
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder() + "/second")));
    ZECEventRecord *r = nullptr;
    ASSERT_EQ(core::ZECCreateEventRecord(0, &r), 0);
    EXPECT_EQ(text(r->senderId), "second");
    EXPECT_EQ(r->senderWindow, ::getpid());
    core::ZECFreeEventRecord(0, &r);
}

TEST(ZecPeerCheck, TheUidOfTheOtherEnd) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    pid_t pid = 0;
    EXPECT_TRUE(core::zec::peer_has_uid(fds[0], ::geteuid(), &pid));
    EXPECT_EQ(pid, ::getpid());
    EXPECT_FALSE(core::zec::peer_has_uid(fds[0], ::geteuid() + 1, nullptr));
    EXPECT_FALSE(core::zec::peer_has_uid(fds[1], ::geteuid() == 0 ? 65534 : 0, nullptr));
    ::close(fds[0]);
    ::close(fds[1]);
    // Not a socket at all.
    EXPECT_FALSE(core::zec::peer_has_uid(0x7fff, ::geteuid(), nullptr));
}

// Records to our own identifier cross the socket and the receiving thread.
TEST_F(ZecLocal, RecordsToOurselvesArriveInOrderWithTheirWindows) {
    ASSERT_EQ(core::ZECSetIdentifier(0, 0, "tester"), 0);
    constexpr int kCount = 40;
    for (int i = 0; i < kCount; ++i) {
        ZECEventRecord *r = nullptr;
        ASSERT_EQ(core::ZECCreateEventRecord(0, &r), 0);
        r->requestKey = i;
        ASSERT_EQ(core::ZECSendEvent(0, "TESTER", r), 0) << i;
        core::ZECFreeEventRecord(0, &r);
    }
    for (int i = 0; i < kCount; ++i) {
        ZECEventRecord *r = wait_record();
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(r->requestKey, i);
        EXPECT_EQ(text(r->senderId), "tester");
        EXPECT_EQ(r->senderWindow, ::getpid());
        EXPECT_EQ(r->targetWindow, ::getpid());
        core::ZECFreeEventRecord(0, &r);
    }
    ZECEventRecord *none = reinterpret_cast<ZECEventRecord *>(1);
    EXPECT_EQ(core::ZECReceiveEvent(0, ZEC_MSG_POKE, 0, 0, &none), 0);
    EXPECT_EQ(none, nullptr);
}

// The wake-up descriptor: readable once a record is queued, reset by the call that finds
// the queue empty, readable again for the next record; the same descriptor whatever the
// identifier, and none before the channel starts.
TEST_F(ZecLocal, TheWakeUpDescriptorSignalsQueuedRecords) {
    int32_t fd = -1;
    ASSERT_EQ(core::ZECGetWakeDescriptor(0, &fd), 0);
    ASSERT_GE(fd, 0);
    auto readable = [fd](int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
    };
    EXPECT_FALSE(readable(0));
    ASSERT_EQ(core::ZECSetIdentifier(0, 0, "waker"), 0);
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3; ++i) {
            ZECEventRecord *r = nullptr;
            ASSERT_EQ(core::ZECCreateEventRecord(0, &r), 0);
            r->requestKey = round * 10 + i;
            ASSERT_EQ(core::ZECSendEvent(0, "waker", r), 0);
            core::ZECFreeEventRecord(0, &r);
        }
        // The sender's call returns after the receiver queued the record.
        EXPECT_TRUE(readable(0)) << round;
        for (int i = 0; i < 3; ++i) {
            ZECEventRecord *r = nullptr;
            ASSERT_EQ(core::ZECReceiveEvent(0, ZEC_MSG_POKE, 0, 0, &r), 0);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->requestKey, round * 10 + i);
            core::ZECFreeEventRecord(0, &r);
            EXPECT_TRUE(readable(0)) << "still signalled until a call finds the queue empty";
        }
        ZECEventRecord *none = nullptr;
        ASSERT_EQ(core::ZECReceiveEvent(0, ZEC_MSG_POKE, 0, 0, &none), 0);
        EXPECT_EQ(none, nullptr);
        EXPECT_FALSE(readable(0)) << round;
    }
    ASSERT_EQ(core::ZECSetIdentifier(0, 0, "waker2"), 0);
    int32_t again = -1;
    ASSERT_EQ(core::ZECGetWakeDescriptor(0, &again), 0);
    EXPECT_EQ(again, fd);
    EXPECT_EQ(core::ZECGetWakeDescriptor(0, nullptr), -1);
    ASSERT_EQ(core::ZECShutdown(0), 0);
    EXPECT_EQ(core::ZECGetWakeDescriptor(0, &again), core::kZecNotInitialized);
    EXPECT_EQ(again, -1);
}

TEST_F(ZecLocal, TheOtherMessageNumbersGiveNoRecord) {
    ASSERT_EQ(core::ZECSetIdentifier(0, 0, "tester"), 0);
    for (uint32_t message : {ZEC_MSG_INITIATE, ZEC_MSG_TERMINATE, ZEC_MSG_ACK}) {
        ZECEventRecord *r = reinterpret_cast<ZECEventRecord *>(1);
        EXPECT_EQ(core::ZECReceiveEvent(0, message, 0, 0, &r), 0);
        EXPECT_EQ(r, nullptr);
    }
    ZECEventRecord *r = nullptr;
    EXPECT_EQ(core::ZECReceiveEvent(0, 0x3E5, 0, 0, &r), -1);
    EXPECT_TRUE(has_record(2717, TB_MSG_CALL_FAILED));
    EXPECT_TRUE(has_record(2711, TB_MSG_CALL_FAILED));
    EXPECT_EQ(core::ZECReceiveEvent(0, ZEC_MSG_POKE, 0, 0, nullptr), -1);
}

TEST_F(ZecLocal, SendingToNobodyOrToABadNameFails) {
    ASSERT_EQ(core::ZECSetIdentifier(0, 0, "tester"), 0);
    ZECEventRecord *r = nullptr;
    ASSERT_EQ(core::ZECCreateEventRecord(0, &r), 0);
    for (const char *name : {"nobody", "../tester", "a/b", ""}) {
        g_records.clear();
        EXPECT_EQ(core::ZECSendEvent(0, name, r), -1) << name;
        EXPECT_TRUE(has_record(2715, TB_MSG_CALL_FAILED)) << name;
    }
    EXPECT_EQ(core::ZECSendEvent(0, nullptr, r), -1);
    EXPECT_EQ(core::ZECSendEvent(0, "tester", nullptr), -1);
    EXPECT_TRUE(has_record(2707, TB_MSG_INVALID_PARAMETERS));
    core::ZECFreeEventRecord(0, &r);
    // Broadcasting alone reaches nobody and succeeds.
    EXPECT_EQ(core::ZECBroadcastAppShutdown(0), 0);
}

TEST_F(ZecLocal, BroadcastWithoutAnIdentifierFails) {
    EXPECT_EQ(core::ZECBroadcastAppShutdown(0), -1);
    EXPECT_TRUE(has_record(2724, TB_MSG_CALL_FAILED));
}

// ---- damaged records written straight to the socket ----

// Connects to the socket, writes the bytes (then closes the writing side) and answers the
// word the receiver sent, or -1 when none came.
int raw_exchange(const std::string &path, const Bytes &bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -2;
    }
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    unsigned char word[2];
    size_t got = 0;
    while (got < 2) {
        const ssize_t k = ::recv(fd, word + got, 2 - got, 0);
        if (k <= 0) break;
        got += static_cast<size_t>(k);
    }
    ::close(fd);
    return got == 2 ? (word[0] | (word[1] << 8)) : -1;
}

Bytes le32(uint32_t v) {
    Bytes b(4, '\0');
    for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
    return b;
}

TEST_F(ZecLocal, DamagedRecordsAreRefusedAndTheReceiverGoesOn) {
    ASSERT_EQ(core::ZECSetIdentifier(0, 0, "tester"), 0);
    const std::string path = folder() + "/tester";
    const Bytes plain = le32(19) + Bytes("\x64\x00\x01\x00\x00\x00\x00\x00\x07\x00\x00\x00\x00\x00\x00", 15);
    const struct {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"length beyond the data", le32(100) + plain.substr(4)},
        {"huge length", le32(0x7fffffff) + plain.substr(4)},
        {"just above the limit", le32(16 * 1024 * 1024 + 1) + plain.substr(4)},
        {"length below the fixed part", le32(4)},
        {"short header", Bytes("\x13\x00", 2)},
        {"unterminated string", le32(12) + Bytes("\x64\x00\x01\x00" "abcd", 8)},
        {"newer version", le32(19) + Bytes("\x65\x00", 2) + plain.substr(6)},
        {"missing field", le32(10) + Bytes("\x64\x00\x06\x00\x00\x00", 6)},
    };
    for (const auto &c : cases) EXPECT_EQ(raw_exchange(path, c.bytes), ZEC_ACK_REFUSED) << c.what;
    ZECEventRecord *none = reinterpret_cast<ZECEventRecord *>(1);
    EXPECT_EQ(core::ZECReceiveEvent(0, ZEC_MSG_POKE, 0, 0, &none), 0);
    EXPECT_EQ(none, nullptr);

    // The receiver still takes a sound record.
    EXPECT_EQ(raw_exchange(path, plain), ZEC_ACK_ACCEPTED);
    ZECEventRecord *r = wait_record();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->requestKey, 7);
    EXPECT_EQ(r->senderWindow, ::getpid());
    core::ZECFreeEventRecord(0, &r);
}

TEST_F(ZecLocal, ARecordCutShortTimesOutAndIsRefused) {
    ASSERT_EQ(core::ZECSetIdentifier(0, 0, "tester"), 0);
    const std::string path = folder() + "/tester";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // Announces 19 bytes, sends 10 and keeps the connection open: after its time-out the
    // receiver refuses.
    const Bytes part = le32(19) + Bytes("\x64\x00\x01\x00\x00\x00", 6);
    ASSERT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
    unsigned char word[2] = {0xff, 0xff};
    EXPECT_EQ(::recv(fd, word, 2, MSG_WAITALL), 2);
    EXPECT_EQ(word[0] | (word[1] << 8), ZEC_ACK_REFUSED);
    ::close(fd);
}

// ---- the spool rule ----

TEST_F(ZecLocal, DeleteDataIsKeptOnlyForFilesInTheSpoolFolder) {
    ASSERT_EQ(core::ZECSetIdentifier(0, 0, "tester"), 0);
    std::ofstream(spool() + "/form.xfd") << "data";
    std::ofstream(runtime + "/outside.xfd") << "data";
    fs::create_symlink(runtime + "/outside.xfd", spool() + "/link.xfd");
    const struct {
        std::string path;
        int16_t deleteData;
        int16_t expected;
    } cases[] = {
        {spool() + "/form.xfd", 1, 1},
        {spool() + "/form.xfd", -1, -1},
        {runtime + "/outside.xfd", 1, 0},
        {spool() + "/../../../outside.xfd", -1, 0},
        {spool() + "/link.xfd", 1, 0},         // a link in the spool that leads out of it
        {spool() + "/missing.xfd", 1, 0},      // nothing to resolve
        {spool(), 1, 0},                       // the folder itself
        {"", -1, -1},                          // a ping: no file, the flag stays
        {spool() + "/form.xfd", 0, 0},
    };
    for (const auto &c : cases) {
        ZECEventRecord *r = nullptr;
        ASSERT_EQ(core::ZECCreateEventRecord(0, &r), 0);
        r->type = ZEC_REQUEST_EX;
        r->u.requestEx.dataPath = dup(c.path.c_str());
        r->u.requestEx.url = dup("http://example/submit");
        r->u.requestEx.deleteData = c.deleteData;
        ASSERT_EQ(core::ZECSendEvent(0, "tester", r), 0);
        core::ZECFreeEventRecord(0, &r);
        r = wait_record();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->u.requestEx.deleteData, c.expected) << c.path;
        core::ZECFreeEventRecord(0, &r);
    }
    // The channel deletes nothing itself.
    EXPECT_TRUE(fs::exists(runtime + "/outside.xfd"));
    EXPECT_TRUE(fs::exists(spool() + "/form.xfd"));
}

// Many senders at once while the program takes records: the receiving thread and the
// queue under concurrent use.
TEST_F(ZecLocal, ConcurrentSendersAndOneTaker) {
    ASSERT_EQ(core::ZECSetIdentifier(0, 0, "tester"), 0);
    const std::string path = folder() + "/tester";
    constexpr int kThreads = 4, kEach = 25;
    std::atomic<int> accepted{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                Bytes b = le32(19) + Bytes("\x64\x00\x01\x00\x00\x00\x00\x00", 8) + le32(t * 1000 + i) +
                          Bytes("\x00\x00\x00", 3);
                if (raw_exchange(path, b) == ZEC_ACK_ACCEPTED) ++accepted;
            }
        });
    }
    std::vector<int> last(kThreads, -1);
    int taken = 0;
    while (taken < kThreads * kEach) {
        ZECEventRecord *r = wait_record(10000);
        if (!r) break;
        const int t = r->requestKey / 1000, i = r->requestKey % 1000;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_GT(i, last[static_cast<size_t>(t)]); // each sender's records in its order
        last[static_cast<size_t>(t)] = i;
        core::ZECFreeEventRecord(0, &r);
        ++taken;
    }
    for (auto &s : senders) s.join();
    EXPECT_EQ(accepted.load(), kThreads * kEach);
    EXPECT_EQ(taken, kThreads * kEach);
}

// ---- a program that ends: ZEC_MSG_CLOSE ----

// Records that wait come out one by one as with ZEC_MSG_POKE, the name still answering;
// the call that finds none gives the name up: the socket goes, a sender finds nobody
// (118 at 2715), new records name no sender, and a program without a name has nothing
// more to give up.
TEST_F(ZecLocal, CloseHandsOutWhatWaitsThenGivesUpTheName) {
    ASSERT_EQ(core::ZECSetIdentifier(0, 0, "tester"), 0);
    const std::string socket = folder() + "/tester";
    ZECEventRecord *r = nullptr;
    ASSERT_EQ(core::ZECCreateEventRecord(0, &r), 0);
    for (int32_t key : {1, 2}) {
        r->requestKey = key;
        ASSERT_EQ(core::ZECSendEvent(0, "tester", r), 0) << key;
    }
    for (int32_t key : {1, 2}) {
        ZECEventRecord *got = nullptr;
        EXPECT_EQ(core::ZECReceiveEvent(0, ZEC_MSG_CLOSE, 0, 0, &got), 0);
        ASSERT_NE(got, nullptr) << key;
        EXPECT_EQ(got->requestKey, key);
        core::ZECFreeEventRecord(0, &got);
        EXPECT_TRUE(fs::exists(fs::symlink_status(socket))) << "the name goes only once nothing waits";
    }
    ZECEventRecord *none = reinterpret_cast<ZECEventRecord *>(1);
    EXPECT_EQ(core::ZECReceiveEvent(0, ZEC_MSG_CLOSE, 0, 0, &none), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    g_records.clear();
    EXPECT_EQ(core::ZECSendEvent(0, "tester", r), -1);
    EXPECT_TRUE(has_record(2715, TB_MSG_CALL_FAILED));
    core::ZECFreeEventRecord(0, &r);
    ASSERT_EQ(core::ZECCreateEventRecord(0, &r), 0);
    EXPECT_EQ(r->senderId, nullptr);
    EXPECT_EQ(r->senderWindow, 0);
    core::ZECFreeEventRecord(0, &r);
    none = reinterpret_cast<ZECEventRecord *>(1);
    EXPECT_EQ(core::ZECReceiveEvent(0, ZEC_MSG_CLOSE, 0, 0, &none), 0);
    EXPECT_EQ(none, nullptr);
    // The name can be taken again.
    EXPECT_EQ(core::ZECSetIdentifier(0, 0, "tester"), 0);
    EXPECT_TRUE(fs::exists(fs::symlink_status(socket)));
}

// A sender that reached the socket before the name went, and writes its record only after,
// is answered ZEC_ACK_GONE: its record was not taken, and it learns that nobody listens
// (ZECSendEvent then acts as if nobody answered the name).
TEST_F(ZecLocal, ASenderCaughtAsTheNameGoesIsToldNobodyListens) {
    ASSERT_EQ(core::ZECSetIdentifier(0, 0, "tester"), 0);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (folder() + "/tester").c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ZECEventRecord *none = reinterpret_cast<ZECEventRecord *>(1);
    EXPECT_EQ(core::ZECReceiveEvent(0, ZEC_MSG_CLOSE, 0, 0, &none), 0);
    EXPECT_EQ(none, nullptr);
    const Bytes plain = le32(19) + Bytes("\x64\x00\x01\x00\x00\x00\x00\x00\x07\x00\x00\x00\x00\x00\x00", 15);
    (void)!::send(fd, plain.data(), plain.size(), MSG_NOSIGNAL);
    unsigned char word[2] = {0xff, 0xff};
    EXPECT_EQ(::recv(fd, word, 2, MSG_WAITALL), 2);
    EXPECT_EQ(word[0] | (word[1] << 8), ZEC_ACK_GONE);
    ::close(fd);
}

// A record whose bytes were read before the name went, but that reaches the queue only
// after, is not acknowledged: the program took its last record already and would never
// serve it. Its sender is told that nobody listens.
class ZecClosingWhileQueueing : public ZecLocal {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ZecLocal::SetUp());
        ASSERT_EQ(core::ZECSetIdentifier(0, 0, "tester"), 0);
        watch_ = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch_, 0);
        ASSERT_GE(::inotify_add_watch(watch_, folder().c_str(), IN_DELETE), 0);
        read_ = std::promise<void>();
        core::zec::set_before_queueing(&close_before_queueing);
    }
    void TearDown() override {
        core::zec::set_before_queueing(nullptr);
        if (watch_ >= 0) ::close(watch_);
        watch_ = -1;
        ZecLocal::TearDown();
    }
    // On the receiving thread, the record read: the program takes its last records and
    // gives up its name (its socket file goes) before the record is queued.
    static void close_before_queueing() {
        read_.set_value();
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(watch_, buf, sizeof buf);
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
                if (e->len > 0 && std::strcmp(e->name, "tester") == 0) return;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }
    static inline int watch_ = -1;
    static inline std::promise<void> read_;
};

TEST_F(ZecClosingWhileQueueing, ARecordQueuedAfterTheNameWentIsToldNobodyListens) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (folder() + "/tester").c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    const Bytes plain = le32(19) + Bytes("\x64\x00\x01\x00\x00\x00\x00\x00\x07\x00\x00\x00\x00\x00\x00", 15);
    ASSERT_EQ(::send(fd, plain.data(), plain.size(), MSG_NOSIGNAL), static_cast<ssize_t>(plain.size()));
    read_.get_future().wait();
    ZECEventRecord *none = reinterpret_cast<ZECEventRecord *>(1);
    EXPECT_EQ(core::ZECReceiveEvent(0, ZEC_MSG_CLOSE, 0, 0, &none), 0);
    EXPECT_EQ(none, nullptr);
    unsigned char word[2] = {0xff, 0xff};
    EXPECT_EQ(::recv(fd, word, 2, MSG_WAITALL), 2);
    EXPECT_EQ(word[0] | (word[1] << 8), ZEC_ACK_GONE);
    ::close(fd);
}

TEST_F(ZecLocal, ShutdownWithRecordsStillQueued) {
    ASSERT_EQ(core::ZECSetIdentifier(0, 0, "tester"), 0);
    ZECEventRecord *r = nullptr;
    ASSERT_EQ(core::ZECCreateEventRecord(0, &r), 0);
    r->type = ZEC_DATA;
    r->u.data.text1 = dup("kept until shutdown");
    r->u.data.data = zt_malloc(4);
    std::memcpy(r->u.data.data, "abcd", 4);
    r->u.data.dataLength = 4;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(core::ZECSendEvent(0, "tester", r), 0);
    core::ZECFreeEventRecord(0, &r);
    // A second initialisation replaces the channel: its socket and queued records go.
    ASSERT_EQ(core::ZECInitialize(0), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder() + "/tester")));
    ZECEventRecord *none = nullptr;
    EXPECT_EQ(core::ZECReceiveEvent(0, ZEC_MSG_POKE, 0, 0, &none), 0);
    EXPECT_EQ(none, nullptr);
}

} // namespace
