// The hosting trace log: markers, names, line prefix, cuts and the files it refuses. Each
// case runs the probe program, so that each decides afresh whether tracing is on.
#include <gtest/gtest.h>

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hosting/trace/hosttrace.h"

// Tests the trace log from the outside. Apart from the URL test, each test plants files in a fresh
// temporary folder, starts the probe with TAMBERLY_LOG_DIR naming that folder, and then reads what
// was left there. The marker has to exist before run_probe, because the library looks for it once
// per process. The log is read after run_probe returns, when the probe has exited.
extern char **environ;

namespace {

// mkdtemp makes the folder with mode 0700 for the test's own user, and the trace code refuses a
// log folder owned by anyone else. When it fails, the path stays empty and the destructor removes
// nothing.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/tb_hosttrace_XXXXXX";
        const char *made = mkdtemp(pattern);
        if (made) path_ = made;
    }
    ~TempFolder() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// The text matters only to SymlinksAreNotFollowed, which looks for it in the target afterwards. A
// marker is opened but its content is not read.
void touch(const std::string &path) { std::ofstream(path) << "on\n"; }

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::set<std::string> names_in(const std::string &dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        closedir(d);
    }
    return names;
}

// Runs the probe with `kind` and the environment plus `extra`; its exit status, or -1.
int run_probe(const std::string &kind, const std::vector<std::pair<std::string, std::string>> &extra) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // Comparing with the '=' included keeps TZ from also dropping TZDIR. Inherited entries are
        // left out rather than followed by a second one, so the probe sees one value for each name
        // in extra.
        for (const auto &[name, value] : extra) replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    for (const auto &[name, value] : extra) env.push_back(name + "=" + value);
    std::vector<char *> envp;
    // envp points into the strings of env, so env must not change between here and the spawn.
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = TB_TRACE_PROBE;
    std::string arg = kind;
    char *argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    // Status 0 says only that errno survived: refused files are silent, so a test must look at the
    // log itself. 3 means a changed errno and 2 an unknown kind.
    return WEXITSTATUS(status);
}

std::string command_output(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Groups: 1 date and time, 2 milliseconds, 3 UTC offset, 4 thread id, 5 message. regex_match must
// take the whole text and '.' does not match a line feed, so an empty log or one with two lines
// fails.
const std::regex kLine(R"((\d{8}T\d{6})\.(\d{3})([+-]\d{4}) (\d+) (.*)\n)");

struct MarkerCase {
    const char *program;      // the executable's file name
    const char *marker;       // marker planted in the log folder, "" for none
    const char *log;          // the log expected, "" for none
};

TEST(HostTrace, MarkersChooseTheLogOrNothing) {
    const MarkerCase cases[] = {
        {"firefox", "firefox.qvl", "firefox.log"},           // a name without '.' gets the extensions
        {"iexplore.exe", "iexplore.qvl", "iexplore.log"},    // the extension is replaced
        {"firefox", "Tamberly.qvl", "firefox.log"},          // the global marker
        {"firefox", "", ""},                                 // no marker: nothing at all
        {"firefox", "seamonkey.qvl", ""},                    // another program's marker
        {"firefox", "firefox", ""},                          // the bare name is no marker
    };
    for (const MarkerCase &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " / " + c.marker);
        TempFolder logs;
        ASSERT_FALSE(logs.path().empty());
        if (*c.marker) touch(logs.path() + "/" + c.marker);
        // Taken after the marker is planted, so the log is the one name that may be added. If the
        // log is missing, the erase below does nothing and the empty text fails the match.
        const auto before = names_in(logs.path());
        EXPECT_EQ(run_probe("plain", {{"TAMBERLY_LOG_DIR", logs.path()},
                                      {"TAMBERLY_PROGRAM_PATH", std::string("/usr/lib/browser/") + c.program}}),
                  0)
            << "errno changed";
        auto after = names_in(logs.path());
        if (!*c.log) {
            EXPECT_EQ(after, before);
            continue;
        }
        after.erase(c.log);
        EXPECT_EQ(after, before);
        const std::string path = logs.path() + "/" + c.log;
        const std::string text = read_file(path);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, kLine)) << text;
        EXPECT_EQ(m[5].str(), "line 7 of probe");
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

TEST(HostTrace, PrefixAgreesWithDate) {
    // Kolkata checks the minutes of the offset and New York the minus sign. For Kolkata, 19800
    // seconds east give 19800 / 3600 = 5 and 1800 / 60 = 30, so +0530.
    for (const char *zone : {"Asia/Kolkata", "America/New_York", "UTC"}) {
        SCOPED_TRACE(zone);
        TempFolder logs;
        touch(logs.path() + "/probe.qvl");
        const std::string tz = std::string("TZ=") + zone + " ";
        // Both sides cut to whole seconds, and stamps of this fixed width sort as text in time
        // order, so the line's stamp must lie between the two readings of date.
        const std::string earliest = command_output(tz + "date +%Y%m%dT%H%M%S");
        ASSERT_EQ(run_probe("plain", {{"TAMBERLY_LOG_DIR", logs.path()},
                                      {"TAMBERLY_PROGRAM_PATH", "/opt/probe"},
                                      {"TZ", zone}}),
                  0);
        const std::string latest = command_output(tz + "date +%Y%m%dT%H%M%S");
        const std::string offset = command_output(tz + "date +%z");
        const std::string text = read_file(logs.path() + "/probe.log");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, kLine)) << text;
        EXPECT_LE(earliest, m[1].str());
        EXPECT_LE(m[1].str(), latest);
        EXPECT_EQ(m[3].str(), offset);
        EXPECT_GT(std::stol(m[4].str()), 0);
    }
}

struct TextCase {
    const char *kind;
    size_t line_bytes;     // whole line, line feed included; 0: only check the message
    const char *message;   // expected message, "" when only the size is checked
};

TEST(HostTrace, MessagesAreWrittenAndCut) {
    const TextCase cases[] = {
        {"percent", 0, "100%% sure"},                  // "%%" only: written unchanged
        {"plain", 0, "line 7 of probe"},               // a conversion: formatted
        {"long", tb::hosting::kMaxTraceLine, ""},      // 40,000 bytes formatted: cut
        {"longraw", tb::hosting::kMaxTraceLine, ""},   // 40,000 bytes unchanged: cut
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.kind);
        TempFolder logs;
        touch(logs.path() + "/Tamberly.qvl");
        ASSERT_EQ(run_probe(c.kind, {{"TAMBERLY_LOG_DIR", logs.path()}, {"TAMBERLY_PROGRAM_PATH", "/opt/probe"}}), 0);
        const std::string text = read_file(logs.path() + "/probe.log");
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        // The first line feed is also the last byte, so exactly one line was written.
        EXPECT_EQ(text.find('\n'), text.size() - 1);
        if (c.line_bytes) {
            EXPECT_EQ(text.size(), c.line_bytes);
        }
        if (*c.message) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(text, m, kLine)) << text;
            EXPECT_EQ(m[5].str(), c.message);
        }
    }
}

// The probe sends two-byte characters, so the size depends on the prefix. A four-digit thread id
// makes the prefix 30 bytes and leaves room for 31969; cut_to backs up to 31968, and the line has
// 31999 bytes. With five digits the room is 31968, nothing is given up and the line has 32000.
TEST(HostTrace, CutKeepsWholeCharacters) {
    TempFolder logs;
    touch(logs.path() + "/Tamberly.qvl");
    ASSERT_EQ(run_probe("longutf8", {{"TAMBERLY_LOG_DIR", logs.path()}, {"TAMBERLY_PROGRAM_PATH", "/opt/probe"}}), 0);
    const std::string text = read_file(logs.path() + "/probe.log");
    ASSERT_GE(text.size(), tb::hosting::kMaxTraceLine - 1);
    ASSERT_LE(text.size(), tb::hosting::kMaxTraceLine);
    const size_t space = text.find(' ', text.find(' ') + 1); // after the thread id
    const std::string message = text.substr(space + 1, text.size() - space - 2);
    ASSERT_EQ(message.size() % 2, 0u);
    for (size_t i = 0; i < message.size(); i += 2) {
        ASSERT_EQ(message.substr(i, 2), "\xC3\xA9") << "at " << i;
    }
}

TEST(HostTrace, SymlinksAreNotFollowed) {
    // A log planted as a symlink: its target stays untouched.
    {
        TempFolder logs, elsewhere;
        touch(logs.path() + "/probe.qvl");
        const std::string target = elsewhere.path() + "/victim";
        touch(target);
        ASSERT_EQ(symlink(target.c_str(), (logs.path() + "/probe.log").c_str()), 0);
        // Tracing is on here, since the marker is a real file; it is the opening of the log that
        // fails, because of O_NOFOLLOW. The probe still exits with 0.
        EXPECT_EQ(run_probe("plain", {{"TAMBERLY_LOG_DIR", logs.path()}, {"TAMBERLY_PROGRAM_PATH", "/opt/probe"}}), 0);
        EXPECT_EQ(read_file(target), "on\n");
    }
    // A marker that is a symlink does not switch the trace on.
    {
        TempFolder logs, elsewhere;
        touch(elsewhere.path() + "/marker");
        ASSERT_EQ(symlink((elsewhere.path() + "/marker").c_str(), (logs.path() + "/probe.qvl").c_str()), 0);
        EXPECT_EQ(run_probe("plain", {{"TAMBERLY_LOG_DIR", logs.path()}, {"TAMBERLY_PROGRAM_PATH", "/opt/probe"}}), 0);
        // There is no Tamberly.qvl to fall back on, so tracing stays off and no probe.log appears.
        EXPECT_EQ(names_in(logs.path()), std::set<std::string>{"probe.qvl"});
    }
}

// Needs no probe, as url_for_trace keeps no state. The cut is at whichever of '?' and '#' comes
// first; with neither, find_first_of gives npos and substr keeps the whole text.
TEST(HostTrace, UrlsLoseQueryAndFragment) {
    const std::pair<const char *, const char *> cases[] = {
        {"http://forms.example/a.xfdl?session=42#page2", "http://forms.example/a.xfdl"},
        {"http://forms.example/a.xfdl#top", "http://forms.example/a.xfdl"},
        {"file:///tmp/x.xfd", "file:///tmp/x.xfd"},
        {"", ""},
    };
    for (const auto &[url, traced] : cases) EXPECT_EQ(tb::hosting::url_for_trace(url), traced) << url;
}

} // namespace
