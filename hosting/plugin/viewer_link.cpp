// The plug-in's connection to one embedded viewer.
#include "hosting/plugin/viewer_link.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hosting/trace/hosttrace.h"

extern char **environ;

namespace tb::hosting {

namespace wire {

void put_u16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<uint8_t> &out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_string(std::vector<uint8_t> &out, const std::string &s) {
    put_u32(out, static_cast<uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

bool put_window_size(std::vector<uint8_t> &out, uint32_t width, uint32_t height) {
    if (width < 1 || width > kMaxWindowSide || height < 1 || height > kMaxWindowSide) return false;
    put_u32(out, width);
    put_u32(out, height);
    return true;
}

bool Reader::u16(uint16_t *v) {
    if (!ok_ || p_.size() - at_ < 2) return ok_ = false;
    *v = static_cast<uint16_t>(p_[at_] | (p_[at_ + 1] << 8));
    at_ += 2;
    return true;
}
bool Reader::u32(uint32_t *v) {
    if (!ok_ || p_.size() - at_ < 4) return ok_ = false;
    uint32_t x = 0;
    for (int i = 0; i < 4; ++i) x |= static_cast<uint32_t>(p_[at_ + i]) << (8 * i);
    *v = x;
    at_ += 4;
    return true;
}
bool Reader::i32(int32_t *v) {
    uint32_t x = 0;
    if (!u32(&x)) return false;
    *v = static_cast<int32_t>(x);
    return true;
}
bool Reader::string(std::string *s, uint32_t limit) {
    uint32_t n = 0;
    if (!u32(&n)) return false;
    if (n > limit || p_.size() - at_ < n) return ok_ = false;
    s->assign(reinterpret_cast<const char *>(p_.data() + at_), n);
    at_ += n;
    if (s->find('\0') != std::string::npos) return ok_ = false;
    return true;
}

} // namespace wire

bool read_viewer_request(const ViewerMessage &m, ViewerRequest *out) {
    wire::Reader r(m.payload);
    ViewerRequest q;
    q.type = m.type;
    switch (m.type) {
    case wire::kStatusText:
        r.string(&q.text);
        break;
    case wire::kSiteIsAvailable:
        r.u32(&q.call);
        break;
    case wire::kSiteDisplayURL:
        r.u32(&q.call) && r.string(&q.url) && r.string(&q.target);
        break;
    case wire::kSitePostURL:
        r.u32(&q.call) && r.string(&q.url) && r.string(&q.target) && r.string(&q.data_file) &&
            r.string(&q.content_type) && r.string(&q.headers);
        break;
    default:
        return false;
    }
    if (!r.done()) return false;
    *out = std::move(q);
    return true;
}

bool FrameSplitter::feed(const uint8_t *bytes, size_t length) {
    if (broken_) return false;
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + length);
    return true;
}

bool FrameSplitter::next(ViewerMessage *out) {
    if (broken_ || buffer_.size() - start_ < 4) return false;
    const uint8_t *h = buffer_.data() + start_;
    const uint32_t length = h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<uint32_t>(h[3]) << 24);
    if (length < 2 || length > wire::kMaxFrame) {
        broken_ = true;
        return false;
    }
    if (buffer_.size() - start_ - 4 < length) return false;
    out->type = static_cast<uint16_t>(h[4] | (h[5] << 8));
    out->payload.assign(h + 6, h + 4 + length);
    start_ += 4 + static_cast<size_t>(length);
    return true;
}

namespace {

bool write_all(int fd, const uint8_t *data, size_t size) {
    while (size) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The descriptor number the viewer is given: above the standard ones and any the spawn
// actions touch.
constexpr int kViewerFd = 3;

// The viewer's answers kept until someone waits for them.
constexpr size_t kMaxAnswers = 64;

} // namespace

ViewerLink::~ViewerLink() { close(0); }

bool ViewerLink::start(const std::string &program, Handler handler) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    // The child's end is moved to a high number first, so that dup2 onto kViewerFd always
    // makes a new descriptor without close-on-exec.
    const int high = fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    ::close(pair[1]);
    if (high < 0) {
        ::close(pair[0]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, high, kViewerFd);
    std::string arg0 = program, arg1 = "--embedding", arg2 = "--ipc-fd=" + std::to_string(kViewerFd);
    char *argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    pid_t pid = -1;
    const int e = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(high);
    if (e != 0) {
        ::close(pair[0]);
        errno = e;
        return false;
    }
    fd_ = pair[0];
    pid_ = pid;
    handler_ = std::move(handler);
    gone_ = false;
    reader_ = std::thread([this] { read_loop(); });
    return true;
}

bool ViewerLink::send(uint16_t type, const std::vector<uint8_t> &payload) {
    if (fd_ < 0) return false;
    std::vector<uint8_t> frame;
    wire::put_u32(frame, static_cast<uint32_t>(payload.size() + 2));
    wire::put_u16(frame, type);
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::lock_guard<std::mutex> guard(send_lock_);
    return write_all(fd_, frame.data(), frame.size());
}

void ViewerLink::read_loop() {
    FrameSplitter splitter;
    std::vector<uint8_t> buffer(65536);
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        splitter.feed(buffer.data(), static_cast<size_t>(n));
        ViewerMessage m;
        while (splitter.next(&m)) {
            if (m.type == wire::kResult || m.type == wire::kFormLoaded) {
                std::lock_guard<std::mutex> guard(lock_);
                // Answers nobody waits for (the window's changes, and every answer where
                // the owner takes them through the handler) are not kept without end.
                if (answers_.size() >= kMaxAnswers) answers_.pop_front();
                answers_.push_back(m);
                changed_.notify_all();
            }
            if (handler_) handler_(m);
        }
        if (splitter.broken()) {
            HostDebugStringf("The viewer sent a frame out of bounds: the session ends");
            break;
        }
    }
    gone_ = true;
    std::lock_guard<std::mutex> guard(lock_);
    changed_.notify_all();
}

bool ViewerLink::wait_result(uint16_t request, int seconds, int32_t *status) {
    std::unique_lock<std::mutex> hold(lock_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        while (!answers_.empty()) {
            ViewerMessage m = std::move(answers_.front());
            answers_.pop_front();
            if (m.type != wire::kResult) continue;
            wire::Reader r(m.payload);
            uint16_t type = 0;
            if (r.u16(&type) && r.i32(status) && r.done() && type == request) return true;
        }
        if (gone_ || changed_.wait_until(hold, until) == std::cv_status::timeout) return false;
    }
}

bool ViewerLink::wait_loaded(int seconds, int32_t *status) {
    std::unique_lock<std::mutex> hold(lock_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        while (!answers_.empty()) {
            ViewerMessage m = std::move(answers_.front());
            answers_.pop_front();
            if (m.type != wire::kFormLoaded) continue;
            wire::Reader r(m.payload);
            if (r.i32(status) && r.done()) return true;
        }
        if (gone_ || changed_.wait_until(hold, until) == std::cv_status::timeout) return false;
    }
}

void ViewerLink::close(int seconds) {
    if (pid_ <= 0 && fd_ < 0) return;
    if (fd_ >= 0) {
        send(wire::kClose, {});
        shutdown(fd_, SHUT_WR);
    }
    if (pid_ > 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        for (;;) {
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_ || (done < 0 && errno != EINTR)) break;
            if (std::chrono::steady_clock::now() >= until) {
                HostDebugStringf("The viewer %d did not end in time: stopped", static_cast<int>(pid_));
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            usleep(20000);
        }
        pid_ = -1;
    }
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

} // namespace tb::hosting
