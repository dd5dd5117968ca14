/*
 * Runs the tests' Python helpers and turns what they produce into C++ values. The sink is a child
 * process tied to its object's lifetime: the constructor blocks until the child prints its port,
 * and transactions are later read back from files in the shared folder. The remaining functions
 * parse the message checker's output and convert message bytes for comparison.
 */
#include "mail_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "http_server.h"

extern char **environ;

namespace tb::urlagent::mail::testing {

namespace {
const std::string kDir = std::string(TB_SOURCE_DIR) + "/urlagent/mail/tests/";
}

SmtpSink::SmtpSink(const std::string &scenario, const std::string &folder) : folder_(folder) {
    int in[2], out[2];
    // Close-on-exec keeps in[1] out of other spawned programs, where a stray copy would hold the
    // sink's input open. The copies made by dup2 on 0 and 1 lose the flag, so the child keeps
    // those.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string py = "python3", script = kDir + "smtp_sink.py", sc = scenario, f = folder;
    char *argv[] = {py.data(), script.data(), sc.data(), f.data(), nullptr};
    if (posix_spawnp(&pid_, "python3", &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    // The parent's copy of out[1] is closed by now, so a child that exits without printing gives
    // end of file and port_ becomes 0.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
}

SmtpSink::~SmtpSink() {
    if (in_ >= 0) ::close(in_); // the sink ends when its input closes
    // This has to follow the close above, since waitpid blocks until the child exits.
    if (pid_ > 0) {
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
}

bool SmtpSink::transaction(int n, std::vector<std::string> *envelope, std::string *data) const {
    const std::string base = folder_ + "/" + std::to_string(n);
    // Without the .done file, both outputs are left untouched.
    if (::access((base + ".done").c_str(), F_OK) != 0) return false;
    envelope->clear();
    std::istringstream env(www::testing::read_file(base + ".env"));
    for (std::string l; std::getline(env, l);) envelope->push_back(l);
    *data = www::testing::read_file(base + ".eml");
    return true;
}

std::map<std::string, std::string> read_mail(const std::string &file, const std::string &tz, long when) {
    std::vector<std::string> argv = {"python3", kDir + "check_mail.py", file};
    if (!tz.empty()) {
        argv.push_back(tz);
        argv.push_back(std::to_string(when));
    }
    int st = -1;
    const std::string out = www::testing::run_capture(argv, &st);
    std::map<std::string, std::string> r;
    if (st != 0) return r;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        // Only the first '=' splits, so "a=b=c" gives "a" the value "b=c"; a repeated name keeps
        // its last value.
        const size_t eq = l.find('=');
        if (eq != std::string::npos) r[l.substr(0, eq)] = l.substr(eq + 1);
    }
    return r;
}

std::string unstuff(const std::string &data) {
    std::string d = data;
    if (d.size() >= 3 && d.compare(d.size() - 3, 3, ".\r\n") == 0) d.resize(d.size() - 3);
    std::string r;
    bool start = true;
    for (size_t i = 0; i < d.size(); ++i) {
        // Drops one dot per line start: "..a" becomes ".a".
        if (!(start && d[i] == '.')) r += d[i];
        start = d[i] == '\n';
    }
    return r;
}

std::string hex(const std::string &s) {
    static const char *k = "0123456789abcdef";
    std::string r;
    // Unsigned keeps the index in range: byte 0xC3 gives 12 and 3, hence "c3".
    for (unsigned char c : s) {
        r += k[c >> 4];
        r += k[c & 15];
    }
    return r;
}

} // namespace tb::urlagent::mail::testing
