// File utilities of the core: whole-file reading and writing, copies and backups (one
// failure value each), status tests, free space (against df), erasing by pattern, checked
// opening, temporary files made exclusively, formatted reading and key-value files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core_report.h"
#include "platform/tests/in_child.h"
#include "tamberly/cp_string.h"
#include "util/globals.h"
#include "util/util_file.h"

using namespace tb::core;
namespace fs = std::filesystem;

namespace {

struct Rec {
    int32_t kind, location, message;
    std::string extra;
};
std::vector<Rec> g_records;
void sink(const ErrorRecordArgs &r) { g_records.push_back({r.kind, r.location, r.message, r.extra ? r.extra : ""}); }

class UtilFiles : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        g_records.clear();
        set_error_sink(sink);
        char tmpl[] = "/tmp/tb_util_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        set_error_sink(nullptr);
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }
    std::string path(const std::string &name) const { return (dir / name).string(); }
    void write(const std::string &name, const std::string &content) const {
        fs::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary) << content;
    }
    std::string read(const std::string &name) const {
        std::ifstream f(dir / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), {});
    }
};

TEST_F(UtilFiles, LoadFileReadsFromAnOffsetAndFailsWithOneValue) {
    write("data", "0123456789");
    write("empty", "");
    fs::create_directory(dir / "folder");
    struct {
        const char *name;
        int32_t offset;
        int32_t result;
        const char *content;
        int32_t message;
    } cases[] = {{"data", 0, 0, "0123456789", 0},  {"data", 4, 0, "456789", 0}, {"empty", 0, 0, "", 0},
                 {"empty", 1, -1, nullptr, 123},   {"data", 10, -1, nullptr, 123},
                 {"missing", 0, -1, nullptr, 115}, {"folder", 0, -1, nullptr, 0}};
    for (const auto &c : cases) {
        g_records.clear();
        char *buf = reinterpret_cast<char *>(1);
        int32_t len = -7;
        EXPECT_EQ(ZULoadFile(path(c.name).c_str(), &buf, &len, c.offset), c.result) << c.name << c.offset;
        if (c.result == 0) {
            ASSERT_NE(buf, nullptr);
            EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), c.content);
            EXPECT_EQ(buf[len], 0);
            zt_free(buf);
            continue;
        }
        EXPECT_EQ(buf, nullptr);
        EXPECT_EQ(len, 0);
        ASSERT_FALSE(g_records.empty()) << c.name;
        EXPECT_EQ(g_records[0].kind, 32);
        if (c.message) {
            EXPECT_EQ(g_records[0].message, c.message);
            EXPECT_EQ(g_records[0].extra, path(c.name));
        }
    }
    EXPECT_EQ(ZULoadFile(nullptr, nullptr, nullptr, 0), -1);
}

TEST_F(UtilFiles, SaveAndCopyFailWithOneValue) {
    std::string payload(200000, 'x');
    for (size_t i = 0; i < payload.size(); i += 7) payload[i] = static_cast<char>(i & 255);
    int32_t written = 0;
    ASSERT_EQ(ZUSaveFile(path("out").c_str(), payload.data(), static_cast<int32_t>(payload.size()), &written), 0);
    EXPECT_EQ(written, static_cast<int32_t>(payload.size()));
    EXPECT_EQ(read("out"), payload);
    ASSERT_EQ(ZUCopyFileByName(path("out").c_str(), path("copy").c_str()), 0);
    EXPECT_EQ(read("copy"), payload);

    g_records.clear();
    EXPECT_EQ(ZUSaveFile(path("no/such/out").c_str(), "x", 1, &written), -1);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(ZUCopyFileByName(path("missing").c_str(), path("c2").c_str()), -1);
    EXPECT_EQ(ZUCopyFileByName(path("out").c_str(), path("no/such/c3").c_str()), -1);
    ASSERT_EQ(g_records.size(), 3u);
    for (const auto &r : g_records) EXPECT_EQ(r.message, 115);
    // Each names its file and says why.
    EXPECT_EQ(g_records[0].extra, path("no/such/out") + ": its folder " + path("no/such") +
                                      " does not exist (No such file or directory)");
    EXPECT_EQ(g_records[1].extra, path("missing") + ": it could not be opened for reading (No such file or directory)");
    EXPECT_EQ(g_records[2].extra, path("no/such/c3") + ": its folder " + path("no/such") +
                                      " does not exist (No such file or directory)");
    if (fs::exists("/dev/full")) {
        g_records.clear();
        EXPECT_EQ(ZUSaveFile("/dev/full", payload.data(), 100000, &written), -1);
        EXPECT_EQ(ZUCopyFileByName(path("out").c_str(), "/dev/full"), -1);
        ASSERT_EQ(g_records.size(), 2u);
        for (const auto &r : g_records)
            EXPECT_EQ(r.extra, "/dev/full: the disk is full: there is no room for the new content (No space left on device)");
    }
}

// A save into a FIFO whose reader stops: a child reads 100 bytes of the FIFO (made to hold
// one page) and closes it while ZUSaveFile writes 4 MB. The write fails with EPIPE and says
// so, the process lives (SIGPIPE would end it), a SIGPIPE handler of the caller is never
// called, no SIGPIPE is left pending and the thread's mask is as it was; *written is what
// the FIFO took: the page its reader began reading, of which the reader got 100 bytes.
int g_pipeSignals = 0;
void count_pipe_signal(int) { ++g_pipeSignals; }

// ZUSaveFile of 4 MB into `fifo` while a child reads 100 bytes of it and closes it: the
// save's result, *written, and whether the reader ended well.
int32_t save_to_stopping_reader(const std::string &fifo, int32_t *written, bool *readerWell) {
    *readerWell = false;
    int ready[2];
    if (::pipe(ready) != 0) return -2;
    const pid_t child = ::fork();
    if (child < 0) return -2;
    if (child == 0) {
        ::close(ready[0]);
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0 || ::fcntl(fd, F_SETPIPE_SZ, 4096) < 0) _exit(2);
        if (::write(ready[1], "r", 1) != 1) _exit(3);
        size_t got = 0;
        char buf[100];
        while (got < sizeof buf) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0) _exit(4);
            const ssize_t n = ::read(fd, buf, sizeof buf - got);
            if (n > 0) got += static_cast<size_t>(n);
        }
        ::close(fd);
        _exit(0);
    }
    ::close(ready[1]);
    char r = 0;
    const bool opened = ::read(ready[0], &r, 1) == 1;
    ::close(ready[0]);
    int32_t st = -2;
    if (opened) {
        const std::string payload(4 << 20, 'p');
        st = ZUSaveFile(fifo.c_str(), payload.data(), static_cast<int32_t>(payload.size()), written);
    }
    int status = 0;
    *readerWell = ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return st;
}

// A save into a FIFO whose reader stops (a FIFO made to hold one page; its reader takes 100
// bytes and closes it): the write fails with EPIPE and says so; the caller lives, with
// SIGPIPE's default disposition (which ends a process) and with a handler of its own, which
// is never called; no SIGPIPE is left pending and the thread's mask is as it was; *written
// is what the FIFO took, the page its reader began reading.
TEST_F(UtilFiles, ASaveIntoAFifoWhoseReaderStopsFailsWithoutEndingTheCaller) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string lived = tb::testing::in_child([&] {
        ::signal(SIGPIPE, SIG_DFL);
        int32_t written = -1;
        bool readerWell = false;
        const int32_t st = save_to_stopping_reader(fifo, &written, &readerWell);
        return std::to_string(st) + " " + std::to_string(written) + (readerWell ? "" : " (the reader failed)");
    }, false);
    EXPECT_EQ(lived, "-1 4096") << "the save fails, *written the bytes the FIFO took, and the caller lives";
    struct sigaction handler {}, before {};
    handler.sa_handler = count_pipe_signal;
    sigemptyset(&handler.sa_mask);
    ASSERT_EQ(::sigaction(SIGPIPE, &handler, &before), 0);
    for (const bool callerBlocks : {false, true}) {
        SCOPED_TRACE(callerBlocks ? "SIGPIPE blocked by the caller" : "SIGPIPE not blocked");
        g_pipeSignals = 0;
        sigset_t pipe, mask;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ASSERT_EQ(::pthread_sigmask(callerBlocks ? SIG_BLOCK : SIG_UNBLOCK, &pipe, nullptr), 0);
        int32_t written = -1;
        bool readerWell = false;
        g_records.clear();
        EXPECT_EQ(save_to_stopping_reader(fifo, &written, &readerWell), -1);
        EXPECT_TRUE(readerWell);
        EXPECT_EQ(written, 4096) << "what the FIFO took before its reader stopped";
        ASSERT_FALSE(g_records.empty());
        EXPECT_EQ(g_records.back().extra, fifo + ": the program reading it stopped reading (Broken pipe)");
        EXPECT_EQ(g_pipeSignals, 0) << "the caller's SIGPIPE handler is not called";
        sigset_t pending;
        ASSERT_EQ(::sigpending(&pending), 0);
        EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no SIGPIPE is left pending";
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
        EXPECT_EQ(sigismember(&mask, SIGPIPE), callerBlocks ? 1 : 0) << "the thread's mask is as it was";
        ASSERT_EQ(::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr), 0);
    }
    ASSERT_EQ(::sigaction(SIGPIPE, &before, nullptr), 0);
}

// ZUSaveFile answers a commit that fails with -1, nothing written, and the replacement's
// words, and the file stays as it was: a file of two names is copied into in place at the
// commit, which its read-only mode refuses to a saver who is not root.
TEST_F(UtilFiles, SaveFileTellsACommitThatFailed) {
    write("two", "old");
    ASSERT_EQ(::link(path("two").c_str(), path("names").c_str()), 0);
    ASSERT_EQ(::chmod(path("two").c_str(), 0444), 0);
    auto save = [&] {
        g_records.clear();
        int32_t written = 7;
        const int32_t st = ZUSaveFile(path("two").c_str(), "new", 3, &written);
        return std::to_string(st) + "|" + std::to_string(written) + "|" +
               (g_records.empty() ? std::string("no record") : g_records.back().extra);
    };
    std::string said;
    if (::geteuid() == 0) {
        // Root may write any file: the save runs as a user id no account has, who owns the
        // folder and the file.
        uid_t id = 43400;
        while (::getpwuid(id) && id < 60000) ++id;
        ASSERT_EQ(::chown(dir.c_str(), id, id), 0);
        ASSERT_EQ(::chown(path("two").c_str(), id, id), 0);
        said = tb::testing::in_child([&] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0)
                return std::string("could not take the user's identity: ") + std::strerror(errno);
            return save();
        });
    } else {
        said = save();
    }
    EXPECT_EQ(said, "-1|0|" + path("two") + ": the file may not be written (Permission denied); it is left as it was");
    EXPECT_EQ(read("two"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(UtilFiles, BackupNameTakesOnlyTheFileNamesExtension) {
    write("docs/form.xfdl", "A");
    write("my.dir/form", "B");
    write("plain", "C");
    struct {
        const char *file, *backup;
    } cases[] = {{"docs/form.xfdl", "docs/form.bak"}, {"my.dir/form", "my.dir/form.bak"}, {"plain", "plain.bak"}};
    for (const auto &c : cases) {
        EXPECT_EQ(ZUMakeBackupFile(path(c.file).c_str()), 1) << c.file;
        EXPECT_EQ(read(c.backup), read(c.file)) << c.backup;
    }
    EXPECT_FALSE(fs::exists(dir / "my.bak"));
    EXPECT_EQ(ZUMakeBackupFile(nullptr), -1);
    EXPECT_EQ(ZUMakeBackupFile(path("missing.txt").c_str()), -1);
}

TEST_F(UtilFiles, StatusTests) {
    write("f", "x");
    fs::create_directory(dir / "d");
    struct {
        std::string p;
        int16_t exists, isDir;
    } cases[] = {{path("f"), 0, -1}, {path("d"), 0, 0}, {path("none"), -1, -1}, {"/", 0, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(ZUPathExists(c.p.c_str()), c.exists) << c.p;
        EXPECT_EQ(ZUIsDir(c.p.c_str()), c.isDir) << c.p;
    }
    EXPECT_EQ(ZUPathExists(nullptr), -1);
    EXPECT_EQ(ZUIsDir(nullptr), -1);
    struct stat sb;
    EXPECT_EQ(ZUStat(path("f").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_size, 1);
    EXPECT_EQ(ZUStat(path("none").c_str(), &sb), -1);
    ASSERT_EQ(ZUSetFileDate(path("f").c_str(), 1000000000), 0);
    ASSERT_EQ(ZUStat(path("f").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mtime, 1000000000);
    EXPECT_EQ(sb.st_atime, 1000000000);
    EXPECT_EQ(ZUSetFileDate(path("none").c_str(), 0), -1);
    EXPECT_EQ(ZUUnlink(path("f").c_str()), 0);
    EXPECT_EQ(ZUPathExists(path("f").c_str()), -1);
}

// Free space as df reports it; the two readings may differ by what other processes write
// in between. A df that cannot be read fails the test: the comparison is its point.
TEST_F(UtilFiles, DiskFreeAgreesWithDfInSixtyFourBits) {
    FILE *p = popen(("df -B1 --output=avail " + dir.string() + " 2>/dev/null | tail -1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    unsigned long long dfAvail = 0;
    int got = std::fscanf(p, "%llu", &dfAvail);
    pclose(p);
    ASSERT_EQ(got, 1) << "df gave no free-space figure for " << dir;
    uint64_t freeBytes = 0;
    uint32_t sector = 0;
    char *drive = nullptr;
    ASSERT_EQ(ZUDiskFree(dir.c_str(), &freeBytes, &sector, &drive), 0);
    EXPECT_STREQ(drive, "/");
    cp_freeA(drive);
    EXPECT_GT(sector, 0u);
    double diff = static_cast<double>(freeBytes) - static_cast<double>(dfAvail);
    EXPECT_LT(std::abs(diff), 256.0 * 1024 * 1024) << freeBytes << " vs " << dfAvail;
    if (dfAvail > (1ull << 32)) {
        EXPECT_GT(freeBytes, 1ull << 32); // no 32-bit wrap
    }
    struct {
        const char *path;
        bool freeOut;
    } bad[] = {{nullptr, true}, {"", true}, {"/no/such/place", true}, {"/", false}};
    for (const auto &b : bad) {
        uint64_t f = 99;
        EXPECT_EQ(ZUDiskFree(b.path, b.freeOut ? &f : nullptr, nullptr, nullptr), -1);
        if (b.freeOut) {
            EXPECT_EQ(f, 0u);
        }
    }
}

TEST_F(UtilFiles, EraseFilesKeepsReadOnlyFilesAndFolders) {
    write("a.tmp", "1");
    write("B.TMP", "2");
    write("keep.txt", "3");
    write("ro.tmp", "4");
    fs::permissions(dir / "ro.tmp", fs::perms::owner_read);
    fs::create_directory(dir / "sub.tmp");
    ZUEraseFiles(dir.c_str(), "*.tmp", 1);
    EXPECT_FALSE(fs::exists(dir / "a.tmp"));
    EXPECT_TRUE(fs::exists(dir / "B.TMP"));
    EXPECT_TRUE(fs::exists(dir / "ro.tmp"));
    EXPECT_TRUE(fs::exists(dir / "sub.tmp"));
    EXPECT_TRUE(fs::exists(dir / "keep.txt"));
    ZUEraseFiles(dir.c_str(), "*.tmp", 0); // case-blind
    EXPECT_FALSE(fs::exists(dir / "B.TMP"));
    g_records.clear();
    ZUEraseFiles(path("none").c_str(), "*", 0);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].message, 124);
}

TEST_F(UtilFiles, CheckedOpeningReportsWhyItRefuses) {
    write("f", "x");
    write("wo", "x");
    fs::permissions(dir / "wo", fs::perms::owner_write);
    fs::create_directory(dir / "d");
    struct {
        std::string p;
        const char *mode;
        int32_t message; // 0: opens
    } cases[] = {{path("f"), "rb", 0},        {path("none"), "r", 127},      {path("d"), "r", 128},
                 {path("wo"), "r", 129},      {path("new"), "w", 0},         {path("f"), "a", 0},
                 {path("none/x"), "w", 127},  {path("f/x"), "w", 128},       {path("f"), "x", 107}};
    for (const auto &c : cases) {
        g_records.clear();
        FILE *f = ZUFopen(c.p.c_str(), c.mode);
        if (!c.message) {
            ASSERT_NE(f, nullptr) << c.p;
            EXPECT_EQ(ZUFclose(&f), 0);
            EXPECT_EQ(f, nullptr);
            continue;
        }
        EXPECT_EQ(f, nullptr) << c.p;
        ASSERT_EQ(g_records.size(), 1u) << c.p;
        EXPECT_EQ(g_records[0].message, c.message) << c.p;
        if (c.message == 107) continue;
        int fd = ZUopen(c.p.c_str(), c.mode[0] == 'r' ? O_RDONLY : O_WRONLY | O_CREAT, 0600);
        EXPECT_EQ(fd, -1) << c.p;
    }
    FILE *none = nullptr;
    EXPECT_EQ(ZUFclose(&none), -1);
    int32_t fd = ZUopen(path("f").c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ZUclose(&fd), 0);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(ZUclose(&fd), -1);
}

TEST_F(UtilFiles, TemporaryFilesAreCreatedExclusivelyWithPrivateMode) {
    ZGShutdown();
    setenv("TMPDIR", dir.c_str(), 1);
    const std::regex shape(std::regex_replace(dir.string(), std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                           "/ZT_TMP_[0-9a-z]{14}\\.tmp");
    std::set<std::string> names;
    for (int i = 0; i < 200; ++i) {
        char *name = ZUCreateTempFile(nullptr);
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(std::regex_match(name, shape)) << name;
        struct stat sb;
        ASSERT_EQ(lstat(name, &sb), 0) << name; // the file itself exists already
        EXPECT_TRUE(S_ISREG(sb.st_mode));
        EXPECT_EQ(sb.st_mode & 0777, 0600u);
        EXPECT_EQ(sb.st_size, 0);
        names.insert(name);
        cp_freeA(name);
    }
    EXPECT_EQ(names.size(), 200u);
    unsetenv("TMPDIR");

    // With the core started, global 303 names the folder.
    ASSERT_EQ(ZGInitialize(), 0);
    fs::create_directory(dir / "t303");
    std::string folder = path("t303");
    ASSERT_EQ(ZGRegisterGlobal(nullptr, ZG_TEMP_FOLDER, reinterpret_cast<intptr_t>(folder.c_str())), 0);
    char *name = ZUCreateTempFileWithSuffix(nullptr, "xfdl");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name).rfind(folder + "/ZT_TMP_", 0), 0u) << name;
    EXPECT_EQ(std::string(name).substr(std::string(name).size() - 5), ".xfdl");
    cp_freeA(name);
    // A folder that cannot take files gives null, reported.
    fs::permissions(dir / "t303", fs::perms::owner_read | fs::perms::owner_exec);
    if (geteuid() != 0) {
        g_records.clear();
        EXPECT_EQ(ZUCreateTempFile(nullptr), nullptr);
        EXPECT_FALSE(g_records.empty());
    }
    ZGShutdown();
}

TEST_F(UtilFiles, FormattedReadingAllocatesStrings) {
    write("in", "abcdefgh 42 rest:of line\nx");
    FILE *f = std::fopen(path("in").c_str(), "r");
    char *word = nullptr, *rest = nullptr, *set = nullptr;
    int number = 0;
    EXPECT_EQ(ZUFscanf(f, "%5s", &word), 1);
    EXPECT_STREQ(word, "abcde");
    EXPECT_EQ(ZUFscanf(f, "%[a-h] %d %[^:]:", &set, &number, &rest), 3);
    EXPECT_STREQ(set, "fgh");
    EXPECT_EQ(number, 42);
    EXPECT_STREQ(rest, "rest");
    EXPECT_EQ(ZUFscanf(f, "%s", &rest), -3); // the variable must be empty
    cp_freeA(rest);
    rest = nullptr;
    EXPECT_EQ(ZUFscanf(f, "%[]of ]", &rest), 1); // ']' first belongs to the set
    EXPECT_STREQ(rest, "of ");
    EXPECT_EQ(ZUFscanf(f, "%q"), -4);
    cp_freeA(word);
    cp_freeA(set);
    cp_freeA(rest);
    word = nullptr;
    EXPECT_EQ(ZUFscanf(f, "%*s %s", &word), 1);
    EXPECT_STREQ(word, "x");
    cp_freeA(word);
    word = nullptr;
    EXPECT_EQ(ZUFscanf(f, "%s", &word), -1);
    EXPECT_EQ(word, nullptr);
    std::fclose(f);
}

TEST_F(UtilFiles, ReadConfigFindsTheFirstMatchingKey) {
    write("prefs", "# Name = comment\n\nName = Value  \nname=other\nempty\nTabbed\t\tx y \n");
    struct {
        const char *key, *value;
    } cases[] = {{"NAME", "Value"}, {"tabbed", "x y"}, {"empty", nullptr}, {"missing", nullptr}, {"#", nullptr}};
    for (const auto &c : cases) {
        char *v = ZUReadConfigByFileName(path("prefs").c_str(), c.key);
        if (c.value) {
            EXPECT_STREQ(v, c.value) << c.key;
        } else {
            EXPECT_EQ(v, nullptr) << c.key;
        }
        cp_freeA(v);
    }
    g_records.clear();
    EXPECT_EQ(ZUReadConfigByFileName(path("none").c_str(), "k"), nullptr);
    EXPECT_FALSE(g_records.empty());
}

} // namespace
