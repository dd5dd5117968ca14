// The host's own display site over the embedding connection.
#include "embedding/host_site.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tb::viewer::embed {

bool send_frame(int fd, Type type, const std::vector<uint8_t> &payload) {
    const std::vector<uint8_t> bytes = encode(type, payload);
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would by default end the process.
        const ssize_t w = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

HostSiteLink::HostSiteLink(int fd, Decoder &decoder, std::function<void()> held)
    : fd_(fd), decoder_(decoder), onHeld_(std::move(held)) {}

site::HostAnswer HostSiteLink::is_available(uint32_t call) {
    SiteCall c;
    c.call = call;
    return this->call(Type::SiteIsAvailable, c);
}

site::HostAnswer HostSiteLink::display_url(uint32_t call, const std::string &url, const std::string &target) {
    SiteCall c;
    c.call = call;
    c.url = url;
    c.target = target;
    return this->call(Type::SiteDisplayURL, c);
}

site::HostAnswer HostSiteLink::post_url(uint32_t call, const std::string &url, const std::string &target,
                                        const std::string &dataFile, const std::string &contentType,
                                        const std::string &headers) {
    SiteCall c;
    c.call = call;
    c.url = url;
    c.target = target;
    c.dataFile = dataFile;
    c.contentType = contentType;
    c.headers = headers;
    return this->call(Type::SitePostURL, c);
}

std::deque<Frame> HostSiteLink::take_held() {
    // The swap empties held_ before the caller handles a frame, so a call made during that
    // handling collects into a fresh list, not the one being walked.
    std::deque<Frame> out;
    out.swap(held_);
    return out;
}

// Sends the request, then alternates between taking decoded frames and reading the socket until
// the matching answer, the deadline or the end of the connection. Once ended_ is set, later calls
// fail at once, without sending and without running onHeld_.
site::HostAnswer HostSiteLink::call(Type type, const SiteCall &c) {
    const site::HostAnswer failed{site::Result::Fail, -1, false};
    if (ended_) return failed;
    // Whatever the call read beyond its answer (kept frames, or frames still in the
    // decoder, which the socket's readiness no longer announces) is the reader's to handle.
    struct Notify {
        HostSiteLink &link;
        // Runs on each return below, after the answer is built but before the caller receives it.
        ~Notify() {
            if (link.onHeld_) link.onHeld_();
        }
    } notify{*this};
    if (!send_frame(fd_, type, make_site_call(type, c))) {
        ended_ = true; // the host is gone
        return failed;
    }
    // The deadline is fixed once, so unrelated frames and interrupted polls cannot stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
    for (;;) {
        Frame f;
        while (decoder_.next(&f)) {
            if (f.type == Type::SiteAnswer) {
                SiteAnswer a;
                if (read_site_answer(f.payload, &a) && a.call == c.call)
                    return site::HostAnswer{static_cast<site::Result>(a.result), a.code, a.available};
                continue; // an answer to a call that gave up, or unreadable: dropped
            }
            held_.push_back(std::move(f));
        }
        // Looked at after the loop because the decoder can hand out a good frame and turn bad in
        // the same step; the good frames before the break are already in held_.
        if (decoder_.state() != Decoder::State::Ok) {
            ended_ = true;
            return failed;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // A timeout leaves ended_ false, so the connection stays in use. Less than one millisecond
        // left truncates to 0 and ends here too, which keeps a negative timeout, an endless wait,
        // away from poll.
        if (left <= 0) return failed;
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return failed;
        uint8_t buffer[65536];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero bytes from read means the host closed its end.
        if (n <= 0) {
            ended_ = true;
            return failed;
        }
        decoder_.feed(buffer, static_cast<size_t>(n));
    }
}

bool HostSiteLink::take_site_frame(const Frame &f, site::DisplaySite *site) {
    if (f.type == Type::SiteAnswer) return true;
    if (f.type != Type::SiteResult) return false;
    SiteOutcome o;
    // An unreadable outcome or a null site still counts as handled, so the reader does not try the
    // frame elsewhere.
    if (read_site_outcome(f.payload, &o) && site) site->host_result(o.call, o.success, o.errorData);
    return true;
}

} // namespace tb::viewer::embed
