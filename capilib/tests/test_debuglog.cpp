// The debug log: the switch, the file names, the line format and the safety of the
// log folder. The switch is examined once per process, when the library loads, so every
// scenario runs in a child process of its own that loads the log afresh; the parent only
// prepares files and checks the results.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "debuglog/debuglog_internal.h"
#include "tamberly/debuglog.h"

#include "debuglog_fixture.h"

namespace {

using namespace tbtest;

TEST_F(DebugLogTest, SwitchFileSetsTheLevel) {
    struct Case {
        const char *what;
        std::map<std::string, std::string> files; // switch files and their contents
        int level;
    } cases[] = {
        {"no switch file", {}, 0},
        {"program switch, empty", {{"viewer.qvl", ""}}, 1},
        {"second switch file", {{"Tamberly.qvl", "anything"}}, 1},
        {"sign-message mode", {{"viewer.qvl", "signmessage\n"}}, 1000},
        {"exactly eleven bytes", {{"Tamberly.qvl", "signmessage"}}, 1000},
        {"ten bytes only", {{"viewer.qvl", "signmessag"}}, 1},
        {"not at the start", {{"viewer.qvl", " signmessage"}}, 1},
        {"program switch first", {{"viewer.qvl", "x"}, {"Tamberly.qvl", "signmessage"}}, 1},
        {"name keeps no old extension", {{"viewer.exe", ""}, {"viewer.exe.qvl", ""}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &[name, text] : c.files) WriteFile(dir_ + "/" + name, text);
        ChildResult r = InChild([] {
            // The level is known from the load on, before any writer.
            std::string before = std::to_string(VQSGetLoggingLevel());
            ActualOnDebugStringf("on %s %d", "narrow", 1);
            ActualOnDebugStringfW(u"on %s %d", u"wide", 2);
            DebugStringf("always");
            return before + " " + std::to_string(VQSGetLoggingLevel()) + " " +
                   std::to_string(tb::capi::debug_log_level());
        });
        EXPECT_EQ(r.status, 0);
        const std::string level = std::to_string(c.level);
        EXPECT_EQ(r.output, level + " " + level + " " + level);
        std::vector<std::string> want = {"always"};
        if (c.level) want = {"on narrow 1", "on wide 2", "always"};
        EXPECT_EQ(Messages(Log()), want);
        for (const auto &[name, text] : c.files) unlink((dir_ + "/" + name).c_str());
        unlink((dir_ + "/viewer.log").c_str());
    }
}

TEST_F(DebugLogTest, SwitchIsExaminedOncePerProcess) {
    const std::string sw = dir_ + "/viewer.qvl";
    ChildResult off = InChild([&] {
        ActualOnDebugStringf("first");
        WriteFile(sw, "signmessage");
        ActualOnDebugStringf("second");
        return std::to_string(VQSGetLoggingLevel());
    });
    EXPECT_EQ(off.output, "0");
    EXPECT_FALSE(Exists(dir_ + "/viewer.log"));

    ChildResult on = InChild([&] {
        ActualOnDebugStringf("first");
        unlink(sw.c_str());
        ActualOnDebugStringf("second");
        return std::to_string(VQSGetLoggingLevel());
    });
    EXPECT_EQ(on.output, "1000");
    EXPECT_EQ(Messages(Log()), (std::vector<std::string>{"first", "second"}));
}

// The shared library examines the switch while it is being loaded: the level is there
// before any line is written.
TEST_F(DebugLogTest, LoadedLibraryKnowsTheLevelAtOnce) {
    struct Case {
        const char *switch_text; // nullptr: no switch file
        int level;
    } cases[] = {{nullptr, 0}, {"", 1}, {"signmessage", 1000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.switch_text ? c.switch_text : "(none)");
        if (c.switch_text) WriteFile(dir_ + "/viewer.qvl", c.switch_text);
        ChildResult r = InChild(
            [] {
                void *lib = dlopen(TB_CAPILIB_PATH, RTLD_NOW | RTLD_LOCAL);
                if (!lib) return std::string("dlopen: ") + dlerror();
                auto level = reinterpret_cast<int (*)()>(dlsym(lib, "VQSGetLoggingLevel"));
                if (!level) return std::string("no VQSGetLoggingLevel");
                return std::to_string(level());
            },
            false);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, std::to_string(c.level));
        EXPECT_FALSE(Exists(dir_ + "/viewer.log")); // nothing was written
        unlink((dir_ + "/viewer.qvl").c_str());
    }
}

// Windows program names carry an extension that the switch and log names replace;
// names here usually have none and get one appended, so the two files never coincide.
TEST_F(DebugLogTest, FileNamesFollowTheProgramName) {
    struct Case {
        const char *program;
        const char *switch_file, *log_file, *document_base, *sign_base;
    } cases[] = {
        {"/opt/tamberly/viewer.exe", "viewer.qvl", "viewer.log", "document-viewer", "signmessage-viewer"},
        {"/usr/bin/lumaview", "lumaview.qvl", "lumaview.log", "document-lumaview", "signmessage-lumaview"},
        {"/srv/a.b.c", "a.b.qvl", "a.b.log", "document-a.b", "signmessage-a.b"},
        {"/", "debug.qvl", "debug.log", "document-debug", "signmessage-debug"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        WriteFile(dir_ + "/" + c.switch_file, "");
        setenv("TAMBERLY_PROGRAM_PATH", c.program, 1);
        ChildResult r = InChild([] {
            ActualOnDebugStringf("hello");
            std::string d1 = tb::capi::next_document_dump_path();
            std::string d2 = tb::capi::next_document_dump_path();
            std::string s1 = tb::capi::next_sign_message_dump_path();
            return d1 + "|" + d2 + "|" + s1;
        });
        const std::string d = dir_ + "/";
        EXPECT_EQ(r.output, d + c.document_base + "-1.xml|" + d + c.document_base + "-2.xml|" + d +
                                c.sign_base + "-1.xml");
        EXPECT_EQ(Messages(ReadFile(d + c.log_file)), std::vector<std::string>{"hello"});
        std::vector<std::string> entries = FolderEntries(dir_);
        EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()),
                  (std::set<std::string>{c.switch_file, c.log_file}));
        unlink((d + c.switch_file).c_str());
        unlink((d + c.log_file).c_str());
    }
}

// The prefix carries the local time and the standard-time offset of the zone, checked
// here against POSIX TZ rules and the clock read around the write.
TEST_F(DebugLogTest, LinePrefixCarriesLocalTimeOffsetAndThread) {
    struct Case {
        const char *tz;
        const char *offset;
        bool has_summer_time; // local time then depends on the date; offset does not
    } cases[] = {
        {"EST5", "-0500", false},
        {"UTC0", "-0000", false},
        {"IST-5:30", "+0530", false},
        {"NPT-5:45", "+0545", false},
        {"NST3:30", "-0330", false},
        {"EST5EDT,M3.2.0,M11.1.0", "-0500", true},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "+0100", true},
    };
    static const std::regex line(R"(^(\d{8}T\d{6})\.(\d{3})([-+]\d{4}) (\d+) tz (\S+)\n$)");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tz);
        setenv("TZ", c.tz, 1);
        ChildResult r = InChild([] {
            // The precise clock: time() may read a coarse clock that lags the log's stamp
            // by a tick across a second's boundary.
            struct timespec t0 {}, t1 {};
            clock_gettime(CLOCK_REALTIME, &t0);
            ActualDebugStringf("tz %s", getenv("TZ"));
            clock_gettime(CLOCK_REALTIME, &t1);
            time_t before = t0.tv_sec, after = t1.tv_sec;
            return std::to_string(before) + " " + std::to_string(after);
        });
        unsetenv("TZ");
        const std::string log = Log();
        unlink((dir_ + "/viewer.log").c_str());
        std::smatch m;
        ASSERT_TRUE(std::regex_match(log, m, line)) << log;
        EXPECT_EQ(m[3].str(), c.offset);
        EXPECT_EQ(m[4].str(), std::to_string(r.pid)); // the main thread's id is the process id
        EXPECT_EQ(m[5].str(), c.tz);
        if (c.has_summer_time) continue;
        long before = 0, after = 0;
        std::istringstream(r.output) >> before >> after;
        struct tm tm {};
        ASSERT_NE(strptime(m[1].str().c_str(), "%Y%m%dT%H%M%S", &tm), nullptr);
        const std::string off = m[3].str();
        long east = (std::stol(off.substr(1, 2)) * 3600 + std::stol(off.substr(3, 2)) * 60) *
                    (off[0] == '+' ? 1 : -1);
        long utc = static_cast<long>(timegm(&tm)) - east;
        EXPECT_GE(utc, before);
        EXPECT_LE(utc, after);
    }
}

void VNarrow(bool on, const char *format, ...) {
    va_list args;
    va_start(args, format);
    if (on) ActualVOnDebugStringf(format, args);
    else ActualVDebugStringf(format, args);
    va_end(args);
}

void VWide(bool on, const TBWChar *format, ...) {
    va_list args;
    va_start(args, format);
    if (on) ActualVOnDebugStringfW(format, args);
    else ActualVDebugStringfW(format, args);
    va_end(args);
}

TEST_F(DebugLogTest, EveryWriterFormatsItsOwnKindOfText) {
    WriteFile(dir_ + "/Tamberly.qvl", "");
    ChildResult r = InChild([] {
        DebugStringf("plain %s=%d", "n", 1);
        ActualDebugStringf("narrow %s", "caf\xC3\xA9");
        ActualDebugStringfW(u"wide %s %x", u"\u20ac\U0001F600", 255u);
        VNarrow(false, "vnarrow %d%%", 50);
        VWide(false, u"vwide %s", u"x");
        ActualOnDebugStringf("on %s", "n");
        ActualOnDebugStringfW(u"onw %s", u"w");
        VNarrow(true, "von %d", -3);
        VWide(true, u"vonw %s", u"\u00e9");
        return std::string();
    });
    EXPECT_EQ(r.status, 0);
    const std::string log = Log();
    EXPECT_EQ(log.find('\r'), std::string::npos); // text lines end in a bare line feed
    EXPECT_EQ(Messages(log), (std::vector<std::string>{
                                 "plain n=1", "narrow caf\xC3\xA9",
                                 "wide \xE2\x82\xAC\xF0\x9F\x98\x80 ff", "vnarrow 50%", "vwide x",
                                 "on n", "onw w", "von -3", "vonw \xC3\xA9"}));
}

TEST_F(DebugLogTest, StderrCopyOnlyWhenAskedFor) {
    struct Case {
        const char *value; // nullptr: unset
        bool copied;
    } cases[] = {{nullptr, false}, {"0", false}, {"yes", false}, {"1", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        const std::string err = base_ + "/stderr.txt";
        ChildResult r = InChild([&] {
            if (c.value) setenv("TAMBERLY_DEBUG_STDERR", c.value, 1);
            int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, STDERR_FILENO);
            close(fd);
            DebugStringf("to stderr %d", 7);
            return std::string();
        });
        EXPECT_EQ(r.status, 0);
        const std::string text = ReadFile(err);
        if (c.copied) {
            EXPECT_EQ(text, Log());
        } else {
            EXPECT_EQ(text, "");
        }
        EXPECT_EQ(Messages(Log()), std::vector<std::string>{"to stderr 7"});
        unlink((dir_ + "/viewer.log").c_str());
    }
}

TEST_F(DebugLogTest, WritersKeepErrno) {
    WriteFile(dir_ + "/viewer.qvl", "");
    WriteFile(base_ + "/plainfile", "");
    const std::string unusable = base_ + "/plainfile/log"; // below a file: cannot exist
    for (const std::string &dir : {dir_, unusable}) {
        SCOPED_TRACE(dir);
        ChildResult r = InChild([&] {
            setenv("TAMBERLY_LOG_DIR", dir.c_str(), 1);
            std::string failures;
            auto check = [&](const char *name) {
                if (errno != EDOM) failures += std::string(name) + " ";
                errno = EDOM;
            };
            errno = EDOM;
            DebugStringf("a");
            check("DebugStringf");
            ActualDebugStringfW(u"b");
            check("ActualDebugStringfW");
            ActualOnDebugStringf("c");
            check("ActualOnDebugStringf");
            ActualOnDebugStringfW(u"d");
            check("ActualOnDebugStringfW");
            return failures;
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, "");
    }
}

// The log folder and files are never reached through a symlink, and belong to the user.
TEST_F(DebugLogTest, LogFolderIsPrivate) {
    const std::string other = base_ + "/other";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    const std::string victim = other + "/victim";
    WriteFile(victim, "untouched");

    struct Case {
        const char *what;
        std::function<std::string()> prepare; // gives the log folder to use
        std::string expect_log;               // where the line must land ("" for nowhere)
    } cases[] = {
        {"missing folders are created",
         [&] { return base_ + "/new/state/tamberly"; },
         base_ + "/new/state/tamberly/viewer.log"},
        {"folder that is a symlink",
         [&] {
             std::string link = base_ + "/linkdir";
             symlink(other.c_str(), link.c_str());
             return link;
         },
         ""},
        {"log file that is a symlink",
         [&] {
             symlink(victim.c_str(), (dir_ + "/viewer.log").c_str());
             return dir_;
         },
         ""},
        {"log file that is a FIFO",
         [&] {
             mkfifo((dir_ + "/viewer.log").c_str(), 0600);
             return dir_;
         },
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = c.prepare();
        ChildResult r = InChild([&] {
            umask(0); // the modes below are the log's own choice
            setenv("TAMBERLY_LOG_DIR", dir.c_str(), 1);
            DebugStringf("secret");
            return std::string();
        });
        EXPECT_EQ(r.status, 0); // a FIFO would have blocked until the alarm
        EXPECT_EQ(ReadFile(victim), "untouched");
        EXPECT_EQ(FolderEntries(other), std::vector<std::string>{"victim"});
        if (!c.expect_log.empty()) {
            EXPECT_EQ(Messages(ReadFile(c.expect_log)), std::vector<std::string>{"secret"});
            struct stat st;
            ASSERT_EQ(stat(c.expect_log.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            ASSERT_EQ(stat(dir.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        }
        unlink((dir_ + "/viewer.log").c_str());
    }
}

// A log folder, switch file or log file that another user owns or can write is left
// alone: otherwise that user could switch the log on and read or fill it. The first
// refusal is told once on stderr. (Giving files away needs root, which the tests run as.)
TEST_F(DebugLogTest, PlacesOthersCanChangeAreRefusedAndToldOnce) {
    ASSERT_EQ(geteuid(), 0u) << "the cases give files to another user, which needs root";
    const std::string sw = dir_ + "/viewer.qvl", log = dir_ + "/viewer.log";
    struct Case {
        const char *what;
        std::function<void()> prepare;
        std::string refused; // the path named on stderr
        const char *why;
        int level;               // the level the switch gives
        std::string log_after;   // what the log holds afterwards ("-" for no log at all)
    } cases[] = {
        {"folder writable by the group", [&] { chmod(dir_.c_str(), 0770); }, dir_, "other users", 0, "-"},
        {"folder writable by all", [&] { chmod(dir_.c_str(), 0777); }, dir_, "other users", 0, "-"},
        {"folder of another user", [&] { EXPECT_EQ(chown(dir_.c_str(), 65534, 65534), 0); }, dir_, "another user", 0, "-"},
        {"switch file of another user", [&] { EXPECT_EQ(chown(sw.c_str(), 65534, 65534), 0); }, sw, "another user", 0, ""},
        {"switch file others can write", [&] { chmod(sw.c_str(), 0666); }, sw, "other users", 0, ""},
        {"log of another user",
         [&] {
             WriteFile(log, "theirs\n");
             EXPECT_EQ(chown(log.c_str(), 65534, 65534), 0);
         },
         log, "another user", 1000, "theirs\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(sw, "signmessage");
        chmod(sw.c_str(), 0600);
        c.prepare();
        const std::string err = base_ + "/stderr.txt";
        ChildResult r = InChild(
            [&] {
                int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(fd, STDERR_FILENO);
                close(fd);
                tb::capi::load_debug_log();
                std::string level = std::to_string(VQSGetLoggingLevel());
                DebugStringf("one");
                ActualOnDebugStringf("two");
                DebugStringf("three");
                return level;
            },
            false);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, std::to_string(c.level));
        if (c.log_after == "-") {
            EXPECT_FALSE(Exists(log));
        } else if (c.log_after.empty()) {
            EXPECT_EQ(Messages(ReadFile(log)), (std::vector<std::string>{"one", "three"}));
        } else {
            EXPECT_EQ(ReadFile(log), c.log_after);
        }
        EXPECT_EQ(ReadFile(err), "Tamberly debug log: " + c.refused + " is not used: it " +
                                     (std::string(c.why) == "other users" ? "can be written by other users"
                                                                          : "belongs to another user") +
                                     "\n");
        EXPECT_EQ(chown(dir_.c_str(), 0, 0), 0);
        chmod(dir_.c_str(), 0700);
        unlink(sw.c_str());
        unlink(log.c_str());
    }
}

TEST_F(DebugLogTest, ConcurrentWritersKeepLinesWholeAndDumpsNumberedOnce) {
    constexpr int kThreads = 8, kLines = 200, kDumps = 50;
    ChildResult r = InChild([] {
        std::vector<std::thread> threads;
        std::vector<std::vector<std::string>> dumps(kThreads);
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t, &dumps] {
                for (int i = 0; i < kLines; ++i) DebugStringf("thread %d line %d %s", t, i, "payload-payload-payload");
                for (int i = 0; i < kDumps; ++i) dumps[t].push_back(tb::capi::next_document_dump_path());
            });
        for (auto &th : threads) th.join();
        std::string out;
        for (auto &list : dumps)
            for (auto &d : list) out += d + "\n";
        return out;
    });
    EXPECT_EQ(r.status, 0);

    std::set<std::string> names;
    std::istringstream in(r.output);
    for (std::string s; std::getline(in, s);) names.insert(s);
    std::set<std::string> want;
    for (int n = 1; n <= kThreads * kDumps; ++n) want.insert(dir_ + "/document-viewer-" + std::to_string(n) + ".xml");
    EXPECT_EQ(names, want);

    // Every line whole; each thread's lines in its own order, under one thread id.
    static const std::regex line(R"(^\d{8}T\d{6}\.\d{3}[-+]\d{4} (\d+) thread (\d+) line (\d+) payload-payload-payload$)");
    std::vector<int> next(kThreads, 0);
    std::map<int, std::string> tids;
    std::istringstream log(Log());
    int count = 0;
    for (std::string s; std::getline(log, s); ++count) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(s, m, line)) << s;
        int t = std::stoi(m[2]);
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(std::stoi(m[3]), next[t]++);
        auto [it, added] = tids.emplace(t, m[1]);
        EXPECT_EQ(it->second, m[1].str());
    }
    EXPECT_EQ(count, kThreads * kLines);
    std::set<std::string> distinct;
    for (auto &[t, id] : tids) distinct.insert(id);
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
}

// Threads stamping lines at the same time share no time-zone state: they once all set
// the process's time zone up again for every line, which rereads the system's zone file
// when TZ is not set, a data race that ThreadSanitizer reports. Every line carries the
// same standard-time offset.
TEST_F(DebugLogTest, ThreadsStampLinesWithoutSharingTimeZoneState) {
    WriteFile(dir_ + "/viewer.qvl", "");
    constexpr int kThreads = 6, kLines = 100;
    const char *tz = getenv("TZ");
    const std::string savedTz = tz ? tz : "";
    unsetenv("TZ"); // the system's zone
    ChildResult r = InChild([] {
        std::vector<std::thread> threads;
        std::atomic<int> levels{0};
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t, &levels] {
                for (int i = 0; i < kLines; ++i) {
                    if (t % 2) ActualOnDebugStringfW(u"wide %d %d", t, i);
                    else ActualOnDebugStringf("narrow %d %d", t, i);
                    if (VQSGetLoggingLevel() == 1) ++levels;
                }
            });
        for (auto &th : threads) th.join();
        return std::to_string(levels.load());
    });
    if (tz) setenv("TZ", savedTz.c_str(), 1);
    EXPECT_EQ(r.status, 0); // a ThreadSanitizer report ends the child with another status
    EXPECT_EQ(r.output, std::to_string(kThreads * kLines));
    static const std::regex line(R"(^\d{8}T\d{6}\.\d{3}([-+]\d{4}) \d+ (narrow|wide) \d+ \d+$)");
    std::istringstream log(Log());
    std::set<std::string> offsets;
    int count = 0;
    for (std::string s; std::getline(log, s); ++count) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(s, m, line)) << s;
        offsets.insert(m[1]);
    }
    EXPECT_EQ(count, kThreads * kLines);
    EXPECT_EQ(offsets.size(), 1u);
}

} // namespace
