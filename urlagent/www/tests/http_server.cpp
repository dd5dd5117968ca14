/*
 * Runs the Python fixture as a child process and reads back what it recorded, next to small
 * helpers for running commands and handling files. The fixture announces its ports on standard
 * output and lives until its standard input closes, so the pipe end held in in_ controls its
 * lifetime. Requests travel through files in the record folder, not through the pipes, and are
 * parsed anew on each call. Both the server and run_capture start their children through spawn,
 * which relies on close-on-exec pipes.
 */
#include "http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ascii.h"

extern char **environ;

namespace tb::urlagent::www::testing {

namespace fs = std::filesystem;

namespace {

// The pipes are created with O_CLOEXEC, and dup2 clears that flag on its copy, so the child keeps
// only descriptors 0 and 1 of them. Without this it would hold the write end of its own input and
// never see it end. A descriptor of -1 skips its action.
pid_t spawn(const std::vector<std::string> &argv, int inFd, int outFd, int closeA, int closeB) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (inFd >= 0) posix_spawn_file_actions_adddup2(&fa, inFd, 0);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    if (closeA >= 0) posix_spawn_file_actions_addclose(&fa, closeA);
    if (closeB >= 0) posix_spawn_file_actions_addclose(&fa, closeB);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH and returns the error number instead of setting errno.
    const int e = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return e == 0 ? pid : -1;
}

} // namespace

std::string Recorded::header(const std::string &name) const {
    for (const auto &[k, v] : headers)
        if (platform::same_ignoring_case(k, name)) return v;
    return "";
}

// Needed beside header(), whose "" can also mean a header that is present but empty.
bool Recorded::has_header(const std::string &name) const {
    for (const auto &[k, v] : headers)
        if (platform::same_ignoring_case(k, name)) return true;
    return false;
}

LoopbackServer::LoopbackServer(const std::string &folder, const std::string &cert, const std::string &key,
                               bool http10) {
    record_ = folder + "/record";
    fs::create_directories(record_);
    int in[2], out[2];
    // An early return leaves port_ at 0, so running() reports the failure.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    std::vector<std::string> argv = {"python3", TB_SOURCE_DIR "/urlagent/www/tests/http_fixture.py", "--record",
                                     record_};
    if (!cert.empty()) argv.insert(argv.end(), {"--cert", cert, "--key", key});
    if (http10) argv.push_back("--http10");
    pid_ = spawn(argv, in[0], out[1], -1, -1);
    ::close(in[0]);
    ::close(out[1]);
    // This end stays open until the destructor. The child's ends were closed above, so if the
    // child dies the read below sees end of file instead of waiting.
    in_ = in[1];
    std::string line;
    // The announcement may arrive in pieces, so reading goes on up to a newline. The 30 s bound
    // applies to each wait, not to the sum.
    pollfd p{out[0], POLLIN, 0};
    // Python starts within seconds; the bound only keeps a broken start from hanging.
    while (pid_ > 0 && line.find('\n') == std::string::npos && ::poll(&p, 1, 30000) > 0) {
        char buf[256];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    std::istringstream is(line);
    std::string word;
    // A line such as "PORTS 4001 4002" sets both ports; anything else leaves them at 0.
    if (is >> word && word == "PORTS") is >> port_ >> second_;
}

LoopbackServer::~LoopbackServer() {
    // This must come before the waiting, since it is what tells the child to finish.
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
        // Closing standard input ends the servers; a server stuck in a request is killed.
        for (int i = 0; i < 100; ++i) {
            int st = 0;
            // WNOHANG returns 0 while the child still runs; 100 rounds of 50 ms allow it about 5
            // s.
            if (::waitpid(pid_, &st, WNOHANG) == pid_) return;
            ::usleep(50000);
        }
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
}

std::vector<Recorded> LoopbackServer::requests() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code given, a missing folder yields an empty list instead of an exception.
    for (const auto &e : fs::directory_iterator(record_, ec))
        if (e.path().extension() == ".req") names.push_back(e.path().string());
    // Directory order is unspecified, so order of arrival rests on file names that sort as text.
    std::sort(names.begin(), names.end());
    std::vector<Recorded> out;
    for (const std::string &n : names) {
        std::ifstream f(n);
        Recorded r;
        std::string first;
        std::getline(f, first);
        std::istringstream is(first);
        is >> r.port >> r.method >> r.path;
        std::string l;
        while (std::getline(f, l)) {
            // Splitting at the first ": " keeps any later one inside the value.
            const size_t c = l.find(": ");
            if (c != std::string::npos) r.headers.emplace_back(l.substr(0, c), l.substr(c + 2));
        }
        // Drops the four characters of ".req" to find the body file beside it; a missing one reads
        // as "".
        r.body = read_file(n.substr(0, n.size() - 4) + ".body");
        out.push_back(std::move(r));
    }
    return out;
}

std::string make_private_dir() {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/www_test_XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the string must be writable.
    if (!::mkdtemp(pattern.data())) return "";
    return pattern;
}

void remove_tree(const std::string &dir) {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
}

std::string run_capture(const std::vector<std::string> &argv, int *status, const std::string &input) {
    int in[2], out[2];
    *status = -1;
    if (::pipe2(in, O_CLOEXEC) != 0) return "";
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return "";
    }
    const pid_t pid = spawn(argv, in[0], out[1], -1, -1);
    ::close(in[0]);
    ::close(out[1]);
    // If the start failed, nothing is written, the read below ends at once and the status stays
    // -1. It is also -1 for a command killed by a signal.
    if (pid > 0 && !input.empty()) {
        size_t off = 0;
        while (off < input.size()) {
            const ssize_t w = ::write(in[1], input.data() + off, input.size() - off);
            if (w <= 0) break;
            // write may accept only part of the data, so the rest is offered again.
            off += static_cast<size_t>(w);
        }
    }
    ::close(in[1]);
    // Output is drained to its end before waitpid; a child blocked on a full pipe would otherwise
    // never exit.
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    if (pid > 0) {
        int st = 0;
        ::waitpid(pid, &st, 0);
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return text;
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
}

} // namespace tb::urlagent::www::testing
