// The viewer's display site.
#include "site/display_site.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstring>

#include "platform/children.h"

extern char **environ;

namespace tb::viewer::site {
namespace {

void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t get32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The payload after its length (4 bytes, most significant first), in one block sized once.
std::vector<uint8_t> framed(const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> out(4 + payload.size());
    const uint32_t n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (24 - 8 * i));
    std::copy(payload.begin(), payload.end(), out.begin() + 4);
    return out;
}

void put_string(std::vector<uint8_t> &out, const std::string &s) {
    put32(out, static_cast<uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

bool write_all(int fd, const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly n bytes, waiting at most ms for each piece; false on end, error or time-out.
bool read_exact(int fd, uint8_t *out, size_t n, int ms) {
    size_t done = 0;
    while (done < n) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        const ssize_t got = ::recv(fd, out + done, n - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}


int64_t monotonic_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

bool spawn_on_path(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    // The opener is reaped by a thread of its own so it leaves no zombie.
    platform::reap_when_ended(pid);
    return true;
}

} // namespace

std::optional<Call> parse_call(const uint8_t *data, size_t size) {
    if (size < 1) return std::nullopt;
    Call c;
    size_t fields = 0;
    switch (data[0]) {
    case 1: c.type = Type::IsAvailable; fields = 0; break;
    case 2: c.type = Type::DisplayURL; fields = 3; break;
    case 3: c.type = Type::PostURL; fields = 6; break;
    default: return std::nullopt;
    }
    size_t at = 1;
    for (size_t i = 0; i < fields; ++i) {
        if (size - at < 4) return std::nullopt;
        const uint32_t n = get32(data + at);
        at += 4;
        if (n > size - at) return std::nullopt;
        std::string s(reinterpret_cast<const char *>(data + at), n);
        if (s.find('\0') != std::string::npos) return std::nullopt;
        c.strings.push_back(std::move(s));
        at += n;
    }
    if (at != size) return std::nullopt;
    return c;
}

std::vector<uint8_t> answer_frame(Result result, int32_t code, bool available) {
    std::vector<uint8_t> p{static_cast<uint8_t>(Type::Answer), static_cast<uint8_t>(result)};
    put32(p, static_cast<uint32_t>(code));
    p.push_back(available ? 1 : 0);
    return framed(p);
}

std::vector<uint8_t> result_frame(bool success, const std::string &context, const std::string &errorData) {
    std::vector<uint8_t> p{static_cast<uint8_t>(Type::HandleResult), static_cast<uint8_t>(success ? 1 : 0)};
    put_string(p, context);
    put_string(p, errorData);
    return framed(p);
}

DisplaySite::DisplaySite(SiteOptions options) : options_(std::move(options)) {
    if (!options_.run) options_.run = spawn_on_path;
}

DisplaySite::~DisplaySite() {
    stop();
    for (auto &entry : waiting_) ::close(entry.second.fd);
}

void DisplaySite::set_host(HostSite *host) {
    options_.host = host;
    if (host) return;
    for (auto &entry : waiting_) ::close(entry.second.fd);
    waiting_.clear();
}

void DisplaySite::host_result(uint32_t call, bool success, const std::string &errorData) {
    auto it = waiting_.find(call);
    if (it == waiting_.end()) return;
    write_all(it->second.fd, result_frame(success, it->second.context, errorData));
    ::close(it->second.fd);
    waiting_.erase(it);
}

void DisplaySite::expire_waiting() {
    const int64_t now = monotonic_seconds();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (now - it->second.since < kOutcomeSeconds) {
            ++it;
            continue;
        }
        ::close(it->second.fd);
        it = waiting_.erase(it);
    }
}

bool DisplaySite::listen(long pid) {
    stop();
    if (options_.runtimeFolder.empty()) return false;
    const std::string folder = options_.runtimeFolder + "/displaysite";
    ::mkdir(options_.runtimeFolder.c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0)
        return false;
    const std::string path = folder + "/" + std::to_string(pid);
    const std::string binding = folder + "/.binding-" + std::to_string(pid);
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path || binding.size() >= sizeof addr.sun_path) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, binding.c_str(), binding.size() + 1);
    ::unlink(binding.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
        ::rename(binding.c_str(), path.c_str()) != 0) {
        ::unlink(binding.c_str());
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    socketPath_ = path;
    return true;
}

void DisplaySite::stop() {
    if (listenFd_ < 0) return;
    ::close(listenFd_);
    ::unlink(socketPath_.c_str());
    listenFd_ = -1;
    socketPath_.clear();
}

void DisplaySite::accept_one() {
    if (listenFd_ < 0) return;
    expire_waiting();
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) serve(fd);
}

void DisplaySite::serve(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
        if (options_.trace) options_.trace("KQSDisplaySite: a caller of another user refused");
        ::close(fd);
        return;
    }
    for (;;) {
        uint8_t head[4];
        if (!read_exact(fd, head, 4, kReadMs)) break;
        const uint32_t n = get32(head);
        if (n == 0 || n > kMaxFrame) break;
        std::vector<uint8_t> payload(n);
        if (!read_exact(fd, payload.data(), n, kReadMs)) break;
        const std::optional<Call> c = parse_call(payload.data(), payload.size());
        if (!c) break;
        const Next next = call(fd, *c);
        if (next == Next::Wait) return; // the connection waits for the host's outcome
        if (next == Next::Close) break;
    }
    ::close(fd);
}

std::vector<std::string> DisplaySite::opener_argv(const std::string &url, const std::string &page) {
    return opener_argv(urlrule::judge_url(url, page, urlrule::Receiver::Desktop));
}

std::vector<std::string> DisplaySite::opener_argv(const urlrule::Verdict &v) {
    if (!v.allowed) return {};
    return {"xdg-open", v.handed()};
}

bool DisplaySite::data_file_allowed(const std::string &path) const {
    if (options_.spoolFolder.empty() || path.empty()) return false;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.substr(0, slash) != options_.spoolFolder) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                    (st.st_mode & 07777) == 0600;
    ::close(fd);
    return ok;
}

void DisplaySite::trace(const char *what, const std::string &url) const {
    // URLs reach the log without their query: it may hold what the user typed.
    if (options_.trace) options_.trace(std::string("KQSDisplaySite::") + what + " [" + without_query(url) + "]");
}

DisplaySite::Next DisplaySite::forwarded(int fd, const HostAnswer &a, uint32_t number, const std::string &context) {
    if (!write_all(fd, answer_frame(a.result, a.code, false))) return Next::Close;
    if (a.result != Result::Ok) return Next::Read;
    // The host reports the outcome later; the connection waits for it.
    waiting_[number] = Waiting{fd, context, monotonic_seconds()};
    return Next::Wait;
}

DisplaySite::Next DisplaySite::call(int fd, const Call &c) {
    auto sent = [](bool ok) { return ok ? Next::Read : Next::Close; };
    HostSite *host = options_.host;
    switch (c.type) {
    case Type::IsAvailable: {
        // Without a host's own site this site still shows URLs; posts go back to the agent.
        if (!host) return sent(write_all(fd, answer_frame(Result::Ok, 0, false)));
        const HostAnswer a = host->is_available(++lastCall_);
        return sent(write_all(fd, answer_frame(a.result, a.code, a.result == Result::Ok && a.available)));
    }
    case Type::DisplayURL: {
        // The page gets what the one rule lets a page have; the desktop's opener what it
        // lets the desktop have. A URL without a scheme is resolved against the page.
        const urlrule::Verdict v = urlrule::judge_url(
            c.strings[0], options_.baseUrl, host ? urlrule::Receiver::WebPage : urlrule::Receiver::Desktop);
        trace("DisplayURL", v.url);
        if (!v.allowed) {
            trace(("DisplayURL refused (" + v.reason + ")").c_str(), v.url);
            return sent(write_all(fd, answer_frame(Result::Fail, -1, false)));
        }
        if (host) {
            if (waiting_.size() >= kMaxWaiting) return sent(write_all(fd, answer_frame(Result::Fail, -1, false)));
            const uint32_t number = ++lastCall_;
            return forwarded(fd, host->display_url(number, v.url, c.strings[1]), number, c.strings[2]);
        }
        const bool started = options_.run(opener_argv(v));
        return sent(write_all(fd, answer_frame(Result::Ok, 0, false)) &&
                    write_all(fd, result_frame(started, c.strings[2], started ? "" : "The page could not be shown.")));
    }
    case Type::PostURL: {
        const urlrule::Verdict v = urlrule::judge_url(c.strings[0], options_.baseUrl, urlrule::Receiver::WebPage);
        trace("PostURL", v.url);
        if (!host) return sent(write_all(fd, answer_frame(Result::NotImplemented, 0, false)));
        if (!v.allowed || (!c.strings[2].empty() && !data_file_allowed(c.strings[2])) ||
            waiting_.size() >= kMaxWaiting) {
            trace("PostURL refused", v.url);
            return sent(write_all(fd, answer_frame(Result::Fail, -1, false)));
        }
        const uint32_t number = ++lastCall_;
        return forwarded(fd, host->post_url(number, v.url, c.strings[1], c.strings[2], c.strings[3], c.strings[4]),
                         number, c.strings[5]);
    }
    default:
        return Next::Close;
    }
}

} // namespace tb::viewer::site
