// The debug log's test helpers: each scenario runs in a child process of its own (the
// switch is examined once per process, when the library loads, so the child loads the
// log afresh under the test's settings), in a fresh log folder for the program
// "viewer.exe"; the parent prepares files and reads what the child left.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "debuglog/debuglog_internal.h"

namespace tbtest {

struct ChildResult {
    int status = -1; // exit code, or -1 when the child did not exit normally
    pid_t pid = 0;
    std::string output; // what the child's function returned
};

// Runs fn in a forked child; its returned text comes back through a pipe. Unless told
// otherwise the child first loads the log as the library does when it is loaded.
inline ChildResult InChild(const std::function<std::string()> &fn, bool load = true) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(20); // a writer that blocks must not hang the suite
        if (load) tb::capi::load_debug_log();
        std::string out = fn();
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    ChildResult r;
    r.pid = pid;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The messages of the log's lines (the text after the prefix), in order.
inline std::vector<std::string> Messages(const std::string &log) {
    static const std::regex prefix(R"(^\d{8}T\d{6}\.\d{3}[-+]\d{4} \d+ )");
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, prefix)) out.push_back(m.suffix());
        else out.push_back("<bad line> " + line);
    }
    return out;
}

inline std::vector<std::string> FolderEntries(const std::string &dir) {
    std::vector<std::string> out;
    std::string cmd = "ls -A '" + dir + "' 2>/dev/null";
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p)) {
            std::string s(line);
            if (!s.empty() && s.back() == '\n') s.pop_back();
            out.push_back(s);
        }
        pclose(p);
    }
    return out;
}

class DebugLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tb_debuglog.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base_ = tmpl;
        dir_ = base_ + "/log";
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
        setenv("TAMBERLY_LOG_DIR", dir_.c_str(), 1);
        setenv("TAMBERLY_PROGRAM_PATH", "/opt/tamberly/viewer.exe", 1);
        unsetenv("TAMBERLY_DEBUG_STDERR");
    }
    void TearDown() override {
        unsetenv("TAMBERLY_LOG_DIR");
        unsetenv("TAMBERLY_PROGRAM_PATH");
        unsetenv("TAMBERLY_DEBUG_STDERR");
        std::string cmd = "chmod -R u+rwx '" + base_ + "' 2>/dev/null; rm -rf '" + base_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string Log() const { return ReadFile(dir_ + "/viewer.log"); }

    std::string base_, dir_;
};

} // namespace tbtest
