// The plug-in's connection to one embedded viewer.
#include "hosting/plugin/viewer_link.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hosting/trace/hosttrace.h"

// Frames messages as a little-endian length, a type and a payload, and carries them to and from
// one spawned viewer process over a socket pair. A sender writes what the socket takes at once and
// leaves the rest queued for io_loop, which also reads replies through FrameSplitter, stores the
// answers and calls the handler. One mutex guards the outgoing queue and another the answers,
// while the first recorded end reason decides how a session is reported. Waiting for answers works
// between start and close, and close joins the thread before the descriptors go.
extern char **environ;

namespace tb::hosting {

namespace wire {

// Low byte first, whatever the machine's own order: 300 (0x012C) goes out as 2C 01.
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
// The byte count goes first and no terminator follows: "ab" becomes 02 00 00 00 61 62. An empty
// string is four zero bytes.
void put_string(std::vector<uint8_t> &out, const std::string &s) {
    put_u32(out, static_cast<uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

bool put_window_size(std::vector<uint8_t> &out, uint32_t width, uint32_t height) {
    // Both sides are checked before the first write, so a refused size leaves no half payload in
    // out.
    if (width < 1 || width > kMaxWindowSide || height < 1 || height > kMaxWindowSide) return false;
    put_u32(out, width);
    put_u32(out, height);
    return true;
}

bool Reader::u16(uint16_t *v) {
    // at_ never passes the payload's size, so the unsigned subtraction cannot wrap. Clearing ok_
    // makes the failure stick for the reads after it.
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
    // The 32 bits are taken unsigned and then reinterpreted, so FF FF FF FF reads as -1.
    if (!u32(&x)) return false;
    *v = static_cast<int32_t>(x);
    return true;
}
bool Reader::string(std::string *s, uint32_t limit) {
    uint32_t n = 0;
    if (!u32(&n)) return false;
    // The announced length is compared with the limit and the bytes left before anything is
    // copied, so a huge count costs no allocation.
    if (n > limit || p_.size() - at_ < n) return ok_ = false;
    s->assign(reinterpret_cast<const char *>(p_.data() + at_), n);
    at_ += n;
    // An embedded NUL is refused because a C-style reader of the string would see a shorter text
    // than the one received. The string has already been assigned by then, so its content counts
    // only when the result is true.
    if (s->find('\0') != std::string::npos) return ok_ = false;
    return true;
}

} // namespace wire

bool read_viewer_request(const ViewerMessage &m, ViewerRequest *out) {
    wire::Reader r(m.payload);
    ViewerRequest q;
    q.type = m.type;
    // The results of the reads are not looked at here: a failed read sticks in the Reader, and
    // done() below reports it together with leftover bytes.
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
    // The fields were read into a local request, so *out keeps its old value when the message is
    // refused.
    if (!r.done()) return false;
    *out = std::move(q);
    return true;
}

bool FrameSplitter::feed(const uint8_t *bytes, size_t length) {
    if (broken_) return false;
    // Space is reclaimed once the consumed bytes reach the end of the buffer; until then start_
    // just moves forward, which spares shifting the remaining bytes after each frame.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + length);
    return true;
}

bool FrameSplitter::next(ViewerMessage *out) {
    // Fewer than four bytes cannot hold the length yet. False here means "feed more", unless
    // broken() says otherwise.
    if (broken_ || buffer_.size() - start_ < 4) return false;
    const uint8_t *h = buffer_.data() + start_;
    const uint32_t length = h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<uint32_t>(h[3]) << 24);
    // The length counts the two type bytes but not its own four. A length of 6 therefore means 4
    // bytes of payload and 10 bytes consumed in all.
    if (length < 2 || length > wire::kMaxFrame) {
        broken_ = true;
        return false;
    }
    // The frame is incomplete: start_ stays put, so the same header is read again after the next
    // feed.
    if (buffer_.size() - start_ - 4 < length) return false;
    out->type = static_cast<uint16_t>(h[4] | (h[5] << 8));
    out->payload.assign(h + 6, h + 4 + length);
    start_ += 4 + static_cast<size_t>(length);
    return true;
}

namespace {

// The descriptor number the viewer is given: above the standard ones and any the spawn
// actions touch.
constexpr int kViewerFd = 3;

// The viewer's answers kept until someone waits for them.
constexpr size_t kMaxAnswers = 64;

// Frames of which only the latest matters.
bool replaces_its_kind(uint16_t type) {
    // A resize in progress can produce many of these, and an older one still waiting has no use
    // once a newer one exists.
    return type == wire::kSetContainerWindow || type == wire::kSetContainerSize;
}

std::vector<uint8_t> frame_of(uint16_t type, const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> frame;
    frame.reserve(payload.size() + 6);
    // An 8-byte payload gives a length field of 10 and a frame of 14 bytes, matching what
    // FrameSplitter::next expects in the other direction.
    wire::put_u32(frame, static_cast<uint32_t>(payload.size() + 2));
    wire::put_u16(frame, type);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

} // namespace

// With no time allowed, a viewer that is still running after Close is queued is killed at the
// first check. An owner that wants an orderly end calls close with a longer time first.
ViewerLink::~ViewerLink() { close(0); }

bool ViewerLink::start(const std::string &program, Handler handler) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    // The child's end is moved to a high number first, so that dup2 onto kViewerFd always
    // makes a new descriptor without close-on-exec.
    const int high = fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    ::close(pair[1]);
    // Non-blocking, so that neither a wake-up on a full counter nor a read of an empty one can
    // hold up a thread.
    const int wake = high < 0 ? -1 : eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (high < 0 || wake < 0) {
        // Saved first, because the close calls below may overwrite errno before the caller reads
        // it.
        const int e = errno;
        if (high >= 0) ::close(high);
        ::close(pair[0]);
        errno = e;
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, high, kViewerFd);
    std::string arg0 = program, arg1 = "--embedding", arg2 = "--ipc-fd=" + std::to_string(kViewerFd);
    char *argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, so it is put into errno by
    // hand below.
    const int e = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(high);
    if (e != 0) {
        ::close(pair[0]);
        ::close(wake);
        errno = e;
        return false;
    }
    fd_ = pair[0];
    wake_fd_ = wake;
    pid_ = pid;
    // The viewer's own end is watched too: a program it started may hold its end of the
    // socket open after it, and the socket alone would not tell.
    pid_fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pid_fd_ >= 0) fcntl(pid_fd_, F_SETFD, FD_CLOEXEC);
    // The descriptors, handler and flags are set before the thread is created, since io_loop reads
    // them from its first turn.
    handler_ = std::move(handler);
    gone_ = false;
    stop_ = false;
    end_ = End::None;
    thread_ = std::thread([this] { io_loop(); });
    return true;
}

void ViewerLink::wake() {
    const uint64_t one = 1;
    if (wake_fd_ >= 0 && ::write(wake_fd_, &one, sizeof one) < 0) {
        // The counter is full: the thread has a wake-up waiting already.
    }
}

void ViewerLink::end_locked(End why) {
    End none = End::None;
    // Only the change from None succeeds, so the first reason stands and later ones are ignored.
    // The caller holds out_lock_.
    if (end_.compare_exchange_strong(none, why)) wake();
}

int ViewerLink::flush_locked() {
    while (!out_.empty()) {
        Outgoing &o = out_.front();
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it a SIGPIPE could end the
        // host process.
        const ssize_t n = ::send(fd_, o.bytes.data() + o.sent, o.bytes.size() - o.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        if (n <= 0) return n < 0 ? errno : EPIPE;
        // Any progress restarts the stall clock, so a slow viewer that keeps reading is not ended.
        waiting_since_ = std::chrono::steady_clock::now();
        o.sent += static_cast<size_t>(n);
        if (o.sent < o.bytes.size()) continue;
        // The frame's full size is released only when its last byte has gone; until then a partly
        // sent frame counts whole against the limit.
        queued_ -= o.bytes.size();
        out_.pop_front();
    }
    return 0;
}

bool ViewerLink::send(uint16_t type, const std::vector<uint8_t> &payload) {
    if (fd_ < 0) return false;
    std::vector<uint8_t> frame = frame_of(type, payload);
    std::lock_guard<std::mutex> guard(out_lock_);
    if (end_ != End::None || closing_) return false;
    if (replaces_its_kind(type)) {
        // One not yet begun gives way; the newest goes last, after what came before it.
        for (auto it = out_.begin(); it != out_.end();) {
            // A frame with bytes already sent must stay, since removing it would leave the viewer
            // in the middle of a frame and garble what follows.
            if (it->type == type && it->sent == 0) {
                queued_ -= it->bytes.size();
                it = out_.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (queued_ + frame.size() > kMaxQueuedBytes) {
        HostDebugStringf("More than %zu bytes wait for the viewer: the session ends", kMaxQueuedBytes);
        end_locked(End::Stalled);
        return false;
    }
    // The clock starts only when the queue was empty. Adding a frame behind one that is stuck must
    // not give the viewer more time.
    if (out_.empty()) waiting_since_ = std::chrono::steady_clock::now();
    queued_ += frame.size();
    out_.push_back(Outgoing{type, std::move(frame), 0});
    // Set after Close is queued, so Close itself passes the check above and later sends are
    // refused.
    if (type == wire::kClose) closing_ = true;
    if (const int e = flush_locked(); e != 0) {
        HostDebugStringf("The viewer's connection failed (%d): the session ends", e);
        end_locked(End::Closed);
        return false;
    }
    // The thread may be in poll without asking for POLLOUT, or may have to shut the write side
    // after Close; waking it makes it look again.
    if (!out_.empty() || closing_) wake();
    return true;
}

void ViewerLink::io_loop() {
    FrameSplitter splitter;
    std::vector<uint8_t> buffer(65536);
    const auto limit = std::chrono::seconds(kHostWaitSeconds);
    // Takes what the viewer sent, without waiting: one read, or with `all` the reads until
    // nothing is left (at most kMaxQueuedBytes: whoever else holds the socket may go on
    // writing). End::None while the session lasts, otherwise why it ended.
    auto take = [&](bool all) -> End {
        // With `all` the bound is 4194304 / 65536 = 64 reads; otherwise one read, after which the
        // main loop returns to its other duties.
        for (size_t reads = all ? kMaxQueuedBytes / buffer.size() : 1; reads > 0; --reads) {
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return End::None;
            if (n <= 0) return End::Closed;
            splitter.feed(buffer.data(), static_cast<size_t>(n));
            ViewerMessage m;
            while (splitter.next(&m)) {
                if (m.type == wire::kResult || m.type == wire::kFormLoaded) {
                    std::lock_guard<std::mutex> guard(lock_);
                    // Answers nobody waits for (the window's changes, and every answer
                    // where the owner takes them through the handler) are not kept
                    // without end.
                    if (answers_.size() >= kMaxAnswers) answers_.pop_front();
                    answers_.push_back(m);
                    changed_.notify_all();
                }
                // Called with neither mutex held, so the handler can call send. It must not call
                // close, which would make this thread join itself.
                if (handler_) handler_(m);
            }
            // Checked after the inner loop, so complete frames ahead of the bad one have still
            // been delivered.
            if (splitter.broken()) {
                HostDebugStringf("The viewer sent a frame out of bounds: the session ends");
                return End::Broken;
            }
        }
        return End::None;
    };
    End why = End::Closed;
    for (;;) {
        int timeout = -1;
        bool want_out = false;
        {
            std::lock_guard<std::mutex> guard(out_lock_);
            if (const int e = end_ == End::None ? flush_locked() : 0; e != 0) end_locked(End::Closed);
            if (!out_.empty() && end_ == End::None) {
                const auto left = waiting_since_ + limit - std::chrono::steady_clock::now();
                if (left <= std::chrono::steady_clock::duration::zero()) {
                    HostDebugStringf("The viewer took nothing sent to it within %d s: the session ends",
                                     kHostWaitSeconds);
                    end_locked(End::Stalled);
                } else {
                    // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and
                    // make the loop spin until the limit passes.
                    timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
                    want_out = true;
                }
            } else if (closing_ && !write_shut_ && end_ == End::None) {
                // Close went: the viewer reads the end of the stream after it.
                shutdown(fd_, SHUT_WR);
                write_shut_ = true;
            }
            if (end_ != End::None) {
                why = end_;
                break;
            }
        }
        if (stop_) break;
        pollfd fds[3] = {{fd_, static_cast<short>(POLLIN | (want_out ? POLLOUT : 0)), 0},
                         {wake_fd_, POLLIN, 0},
                         {pid_fd_, POLLIN, 0}};
        const int ready = poll(fds, pid_fd_ >= 0 ? 3 : 2, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        // Reading resets the eventfd's counter; left unread, it would make every later poll return
        // at once.
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            if (::read(wake_fd_, &count, sizeof count) < 0) {
                // Nothing was waiting after all.
            }
        }
        if (pid_fd_ >= 0 && (fds[2].revents & POLLIN)) {
            // The viewer's process ended: what it sent before it is still taken; then the
            // session ends, whoever else holds the socket.
            const End last = take(true);
            HostDebugStringf("The viewer's process ended: the session ends");
            why = last == End::Broken ? End::Broken : End::Closed;
            break;
        }
        // Hang-up and error are passed on to recv, which tells whether data is left or the stream
        // has ended. POLLOUT alone goes back to the flush at the top.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (const End end = take(false); end != End::None) {
            why = end;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> guard(out_lock_);
        // A reason recorded earlier by send wins over the local one, hence the re-read of end_ on
        // the next line.
        end_locked(why);
        why = end_;
        out_.clear();
        queued_ = 0;
    }
    // The viewer sees the end of the connection too.
    shutdown(fd_, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set under lock_, so a waiter cannot miss it between testing gone_ and going to sleep.
        gone_ = true;
        changed_.notify_all();
    }
    // The last message the handler gets, also after the owner's own close. Stalled, for example,
    // arrives as the payload 02 00 00 00.
    if (handler_) {
        ViewerMessage ended;
        ended.type = wire::kLinkEnded;
        wire::put_u32(ended.payload, static_cast<uint32_t>(why));
        handler_(ended);
    }
}

bool ViewerLink::wait_result(uint16_t request, int seconds, int32_t *status) {
    std::unique_lock<std::mutex> hold(lock_);
    // One deadline for the whole wait: unrelated answers that wake the thread do not extend it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        while (!answers_.empty()) {
            ViewerMessage m = std::move(answers_.front());
            answers_.pop_front();
            // Answers ahead of the wanted one are discarded, including a FormLoaded. For a load,
            // wait for the Result first and then call wait_loaded.
            if (m.type != wire::kResult) continue;
            wire::Reader r(m.payload);
            uint16_t type = 0;
            // status is written before the request type is compared, so its value means something
            // only when true is returned.
            if (r.u16(&type) && r.i32(status) && r.done() && type == request) return true;
        }
        // gone_ is tested after the queue has been emptied, so an answer that arrived just before
        // the session ended is still found.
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
            // Results left in the queue are dropped here, so a wait_result for one of them must
            // come before this call.
            if (m.type != wire::kFormLoaded) continue;
            wire::Reader r(m.payload);
            if (r.i32(status) && r.done()) return true;
        }
        if (gone_ || changed_.wait_until(hold, until) == std::cv_status::timeout) return false;
    }
}

void ViewerLink::close(int seconds) {
    if (pid_ <= 0 && fd_ < 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    if (fd_ >= 0) send(wire::kClose, {});
    if (pid_ > 0) {
        int status = 0;
        for (;;) {
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            // Leaves the loop when the child is reaped, or when waitpid fails for another reason
            // than a signal, as when there is no such child to wait for.
            if (done == pid_ || (done < 0 && errno != EINTR)) break;
            // A viewer that stopped reading has had its time already.
            if (end_ == End::Stalled || std::chrono::steady_clock::now() >= until) {
                HostDebugStringf("The viewer %d did not end in time: stopped", static_cast<int>(pid_));
                kill(pid_, SIGKILL);
                while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            usleep(20000);
        }
        // The number may be given to another process once the child is reaped, so it is forgotten
        // at once.
        pid_ = -1;
    }
    // stop_ is set before the shutdown and the wake-up, so the thread finds it when poll returns.
    stop_ = true;
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    wake();
    // Joined before the descriptors are closed; otherwise the thread could poll or read a number
    // that has since been reused for something else.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (pid_fd_ >= 0) ::close(pid_fd_);
    fd_ = -1;
    wake_fd_ = -1;
    pid_fd_ = -1;
}

} // namespace tb::hosting
