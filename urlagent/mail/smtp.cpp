// The agent's SMTP client.
#include "urlagent/mail/smtp.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "urlagent/mail/message.h"

namespace tb::urlagent::mail {

namespace {

// Runs mail sessions from one poll loop, each a state machine that sends one SMTP command and
// waits for its reply. Sessions::start() resolves the relay and begins connecting; on each later
// pass wait_set() gives the sockets and the sleep limit, then on_ready() takes the events and
// checks deadlines. Received bytes pass through ReplyReader to on_reply(), which queues the next
// command in out or opens the body state, where refill() streams the message file. A session that
// ends is marked finished; on_ready() then removes it and calls done. Relay and sender are
// process-wide and read at start, so later changes leave running sessions alone.
constexpr const char *kFailed = "Sending mail failed.";
// How long the server may stay silent (RFC 5321 §4.5.3.2: five minutes for most
// replies, ten after the data).
constexpr int64_t kReplyWaitMs = 5 * 60 * 1000;
constexpr int64_t kDataEndWaitMs = 10 * 60 * 1000;
// The answer to QUIT is awaited briefly; the mail is sent either way.
constexpr int64_t kQuitWaitMs = 10 * 1000;

// Held in a function so that it is constructed on first use, even from another static object's
// constructor. No value means unset, and begin() fails without it.
std::optional<std::string> &host_setting() {
    static std::optional<std::string> v;
    return v;
}
std::optional<std::string> &sender_setting() {
    static std::optional<std::string> v;
    return v;
}

int64_t now_ms() {
    // The steady clock keeps deadlines right when the wall clock is set forward or back.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool ctl(unsigned char c) { return c < 32 || c == 127; }

// "host", "host:port", "[v6]" or "[v6]:port"; false for anything else.
bool split_host(const std::string &setting, std::string *host, std::string *port) {
    // The 8 bytes above the host limit are what the longest form adds: two brackets, a colon and
    // five port digits.
    if (setting.empty() || setting.size() > kMaxDomain + 8) return false;
    for (unsigned char c : setting)
        if (ctl(c) || c == ' ') return false;
    std::string h = setting, p = "25";
    // "[::1]:2525" leaves rest ":2525" and gives host "::1", port "2525"; "[::1]" leaves rest
    // empty and keeps port 25; "[::1]x" is refused.
    if (h[0] == '[') {
        const size_t close = h.find(']');
        if (close == std::string::npos) return false;
        const std::string rest = h.substr(close + 1);
        h = h.substr(1, close - 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            p = rest.substr(1);
        }
    } else if (const size_t colon = h.rfind(':'); colon != std::string::npos) {
        if (h.find(':') != colon) return false; // a bare IPv6 address needs its brackets
        p = h.substr(colon + 1);
        h = h.substr(0, colon);
    }
    // Refuses "host:" and "[]" for their empty half. Five digits at most also keep the number
    // within a long, so "99999" is parsed and then refused by the range.
    if (h.empty() || h.size() > kMaxDomain || p.empty() || p.size() > 5) return false;
    for (char c : p)
        if (c < '0' || c > '9') return false;
    const long n = std::strtol(p.c_str(), nullptr, 10);
    if (n < 1 || n > 65535) return false;
    *host = h;
    *port = p;
    return true;
}

// The name goes into the HELO line unquoted, so anything but ASCII letters, digits, "-" and "."
// makes it "UNKNOWN": "my_pc" does. The size passed leaves the last zero byte of buf alone, so the
// name ends even when it is cut.
std::string helo_name() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "UNKNOWN";
    for (const char *p = buf; *p; ++p)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '-' ||
              *p == '.'))
            return "UNKNOWN";
    return buf;
}

} // namespace

void SMTP_setSMTPHost(const char *host) {
    host_setting() = host ? std::optional<std::string>(host) : std::nullopt;
}
void SMTP_setMailerAddress(const char *address) {
    sender_setting() = address ? std::optional<std::string>(address) : std::nullopt;
}
// The pointer belongs to the setting and holds until the next SMTP_setMailerAddress(); a caller
// that needs it longer copies it, as begin() does.
const char *SMTP_getMailerAddress() { return sender_setting() ? sender_setting()->c_str() : nullptr; }
std::string SMTP_getSMTPHostName() {
    std::string host, port;
    if (!host_setting() || !split_host(*host_setting(), &host, &port)) return "";
    return host;
}

// ---- replies ----

void ReplyReader::add(std::string_view bytes) { buf_.append(bytes.data(), bytes.size()); }

// Takes one line out of buf_ without its line end; false leaves an unfinished line there for the
// next add(). A bare LF ends a line too.
bool ReplyReader::take_line(std::string *line) {
    for (;;) {
        const size_t lf = buf_.find('\n');
        if (cutting_) {
            // The rest of a cut line is dropped up to its end.
            if (lf == std::string::npos) {
                buf_.clear();
                return false;
            }
            buf_.erase(0, lf + 1);
            cutting_ = false;
            continue;
        }
        if (lf == std::string::npos) {
            // A line without an end is handed over once 1024 bytes have come, so a server that
            // sends no LF cannot make buf_ grow for ever. cutting_ then makes the next pass drop
            // the rest up to the LF, which would otherwise be read as a new reply line.
            if (buf_.size() < kMaxReplyLine) return false;
            *line = buf_.substr(0, kMaxReplyLine);
            buf_.clear();
            cutting_ = true;
            return true;
        }
        *line = buf_.substr(0, std::min(lf, kMaxReplyLine));
        if (lf < kMaxReplyLine && !line->empty() && line->back() == '\r') line->pop_back();
        buf_.erase(0, lf + 1);
        return true;
    }
}

// Joins lines into partial_, which survives between calls, so a reply split over several reads
// goes on where it stopped. "250-a" then "250 b" gives code 250 and text "a b".
ReplyReader::Result ReplyReader::next(Reply *out) {
    std::string line;
    while (take_line(&line)) {
        // RFC 5321 §4.2: three digits, then "-" on every line but the last, then text.
        if (line.size() < 3 || line[0] < '2' || line[0] > '5' || line[1] < '0' || line[1] > '5' || line[2] < '0' ||
            line[2] > '9' || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
            return Result::bad;
        const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        // On a reply's first line partial_ has no code yet, hence the test of lines_.
        if (lines_ > 0 && code != partial_.code) return Result::bad;
        if (++lines_ > kMaxReplyLines) return Result::bad;
        partial_.code = code;
        std::string text = line.size() > 4 ? line.substr(4) : "";
        // Control characters become blanks so that the text shown to the user stays on one line.
        for (char &c : text)
            if (ctl(static_cast<unsigned char>(c))) c = ' ';
        if (!text.empty() && partial_.text.size() < kMaxReplyText) {
            if (!partial_.text.empty()) partial_.text += ' ';
            partial_.text += text;
            // Lines past the text limit are still checked and counted; just their text is dropped.
            if (partial_.text.size() > kMaxReplyText) partial_.text.resize(kMaxReplyText);
        }
        // A bare "250" ends a reply as "250 " does; "-" in fourth place means more lines follow.
        if (line.size() == 3 || line[3] == ' ') {
            *out = std::move(partial_);
            partial_ = Reply{};
            lines_ = 0;
            return Result::reply;
        }
    }
    return Result::more;
}

// Two bytes are set aside for the angle brackets, so 254 is the longest address accepted. Refusing
// controls and brackets keeps an address from ending its command early. An empty address passes
// and makes "MAIL FROM:<>"; recipients_of() drops empty pieces before it asks.
bool valid_mailbox(std::string_view address) {
    if (address.size() + 2 > kMaxPath) return false;
    for (unsigned char c : address)
        if (ctl(c) || c == '<' || c == '>' || c == ' ') return false;
    return true;
}

// "mailto:a@x, ,b@y" gives "a@x" and "b@y". Nothing is percent-decoded, and a "?subject=" part
// makes the whole list fail, since plain_address() refuses "?". Repeated addresses are kept. On
// false, out may hold the pieces taken so far, so it is not to be used.
bool recipients_of(std::string_view address, std::vector<std::string> *out) {
    out->clear();
    if (address.size() < 7 || strncasecmp(address.data(), "mailto:", 7) != 0) return false;
    std::string_view rest = address.substr(7);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        std::string_view piece = rest.substr(0, comma);
        std::string r;
        for (char c : piece)
            if (c != ' ' && c != '\t') r += c;
        if (!r.empty()) {
            if (!valid_mailbox(r) || !plain_address(r)) return false;
            out->push_back(std::move(r));
        }
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return !out->empty();
}

// ---- sessions ----

struct Sessions::Session {
    // From greeting on, a state mostly names what is awaited: helo means HELO is queued or sent
    // and its reply is due. body is the exception, where the file goes out and no reply is
    // expected.
    enum class State { failing, connecting, greeting, helo, mail, rcpt, data, body, dataEnd, quit };
    State state = State::failing;
    int fd = -1;
    // addrs owns the list from getaddrinfo(); tried points into it and is null until the first
    // attempt.
    addrinfo *addrs = nullptr, *tried = nullptr;
    std::vector<std::string> recipients;
    size_t nextRcpt = 0;
    std::string sender;
    FILE *body = nullptr;
    std::string out;
    size_t outAt = 0;
    ReplyReader reader;
    Result result;
    int64_t deadline = 0;
    Done done;
    Progress progress;
    // bodySize is the file's size at the start. bodyReported begins at -1 so that a first count of
    // 0 is reported too.
    int64_t bodySize = 0, bodySent = 0, bodyReported = -1;
    bool finished = false;

    ~Session() {
        if (fd >= 0) ::close(fd);
        if (addrs) ::freeaddrinfo(addrs);
        if (body) std::fclose(body);
    }

    // A failure keeps the last reply's code and text when there are both. A bare "554" keeps its
    // code but gets the general text, so the user never sees an empty reason.
    void finish(bool ok) {
        result.ok = ok;
        if (!ok && (result.code == 0 || result.text.empty())) result.text = kFailed;
        finished = true;
    }
    void fail() { finish(false); }
    void fail_with(const Reply &r) {
        result.code = r.code;
        result.text = r.text;
        finish(false);
    }

    // Queues a command; on_event() writes it when the socket takes it. The deadline runs from the
    // queuing, so it covers the sending as well as the reply.
    void send(const std::string &line, State next, int64_t wait = kReplyWaitMs) {
        out += line;
        state = next;
        deadline = now_ms() + wait;
    }

    // The next address to connect to; false when none is left.
    bool connect_next() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        // Goes on after the address tried last, so each one gets a single attempt. EINPROGRESS is
        // the usual answer of a non-blocking connect; its outcome comes later in on_event().
        for (tried = tried ? tried->ai_next : addrs; tried; tried = tried->ai_next) {
            fd = ::socket(tried->ai_family, tried->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, tried->ai_protocol);
            if (fd < 0) continue;
            if (::connect(fd, tried->ai_addr, tried->ai_addrlen) == 0 || errno == EINPROGRESS) {
                state = State::connecting;
                deadline = now_ms() + kReplyWaitMs;
                if (progress) progress(Stage::connecting, 0, -1);
                return true;
            }
            ::close(fd);
            fd = -1;
        }
        return false;
    }

    void begin(const std::string &address, const std::string &file) {
        const std::optional<std::string> &hostSetting = host_setting();
        std::string host, port;
        const char *from = SMTP_getMailerAddress();
        // Every setting and recipient is checked before a file or socket is opened. A failure here
        // just marks the session, and on_ready() reports it.
        if (!hostSetting || !split_host(*hostSetting, &host, &port) || !from || !valid_mailbox(from) ||
            !recipients_of(address, &recipients))
            return fail();
        sender = from;
        body = std::fopen(file.c_str(), "rb");
        if (!body) return fail();
        struct stat st {};
        if (::fstat(::fileno(body), &st) == 0) bodySize = st.st_size;
        if (progress) progress(Stage::lookup, 0, -1);
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;
        if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &addrs) != 0) {
            addrs = nullptr;
            return fail();
        }
        if (!connect_next()) fail();
    }

    // A complete reply in the current state.
    void on_reply(const Reply &r) {
        // Recorded before the code is judged, so that a connection lost later can still report the
        // last thing the server said.
        result.code = r.code;
        result.text = r.text;
        switch (state) {
        case State::greeting:
            if (r.code != 220) return fail_with(r);
            return send("HELO " + helo_name() + "\r\n", State::helo);
        case State::helo:
            if (r.code != 250) return fail_with(r);
            return send("MAIL FROM:<" + sender + ">\r\n", State::mail);
        case State::mail:
            if (r.code != 250) return fail_with(r);
            // recipients_of() fails on an empty list, so the first index exists here.
            return send("RCPT TO:<" + recipients[nextRcpt++] + ">\r\n", State::rcpt);
        case State::rcpt:
            // One refused recipient ends the session before DATA, so none of the others gets the
            // mail.
            if (r.code != 250 && r.code != 251) return fail_with(r);
            if (nextRcpt < recipients.size())
                return send("RCPT TO:<" + recipients[nextRcpt++] + ">\r\n", State::rcpt);
            return send("DATA\r\n", State::data);
        case State::data:
            if (r.code != 354) return fail_with(r);
            // Nothing is queued here: events() asks for POLLOUT in the body state, and that event
            // makes refill() read the first block.
            state = State::body;
            deadline = now_ms() + kReplyWaitMs;
            return;
        case State::dataEnd:
            if (r.code != 250) return fail_with(r);
            // Delivered: the rest is courtesy.
            result.ok = true;
            return send("QUIT\r\n", State::quit, kQuitWaitMs);
        case State::quit:
            return finish(true);
        default:
            return fail_with(r);
        }
    }

    // Fills the output from the message file while the data is being sent.
    void refill() {
        // Reads a new block once the last has gone out whole, so at most 64 KB of the file is in
        // memory.
        if (state != State::body || outAt < out.size()) return;
        out.clear();
        outAt = 0;
        char buf[65536];
        const size_t n = std::fread(buf, 1, sizeof buf, body);
        if (n > 0) {
            out.assign(buf, n);
            // Renewed with each block, so the limit applies to a stalled transfer and not to the
            // whole of a large message.
            deadline = now_ms() + kReplyWaitMs;
        } else if (std::ferror(body)) {
            fail();
        } else {
            // The file ends with the end-of-data line.
            state = State::dataEnd;
            deadline = now_ms() + kDataEndWaitMs;
        }
    }

    void on_event(short revents) {
        if (state == State::connecting) {
            if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return;
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            // A refused or unreachable address shows up here; the session fails once the list is
            // used up.
            if (err != 0) {
                if (!connect_next()) fail();
                return;
            }
            state = State::greeting;
            deadline = now_ms() + kReplyWaitMs;
            return;
        }
        if (revents & POLLOUT) {
            refill();
            while (!finished && outAt < out.size()) {
                // MSG_NOSIGNAL turns a write to a closed connection into an error; without it
                // SIGPIPE would by default end the process.
                const ssize_t n = ::send(fd, out.data() + outAt, out.size() - outAt, MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
                    return state == State::quit ? finish(true) : fail();
                }
                outAt += static_cast<size_t>(n);
                if (state == State::body) bodySent += n;
                if (outAt == out.size()) {
                    out.clear();
                    outAt = 0;
                    // Refilling inside the loop keeps sending until the socket is full, and at the
                    // end of the file moves the state to dataEnd.
                    refill();
                }
            }
        }
        if (finished) return;
        // The message's bytes as they go; all of them once the data has ended.
        if ((state == State::body || state == State::dataEnd) && progress) {
            // The total stands in for the count at dataEnd, and the count is capped by it before,
            // so done reaches total exactly even if the file's size changed after the start.
            const int64_t sent = state == State::dataEnd ? bodySize : std::min(bodySent, bodySize);
            if (sent != bodyReported) {
                bodyReported = sent;
                progress(Stage::sending, sent, bodySize);
            }
        }
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                // The server went away: after the data was accepted that is the end.
                return state == State::quit ? finish(true) : fail();
            }
            if (n > 0) {
                reader.add(std::string_view(buf, static_cast<size_t>(n)));
                Reply r;
                for (;;) {
                    // One read may hold several replies. With "220 a" and "220 b" together, the
                    // first queues HELO and the second then finds it unsent and fails the session
                    // as out of turn.
                    const ReplyReader::Result got = reader.next(&r);
                    if (got == ReplyReader::Result::more) break;
                    if (got == ReplyReader::Result::bad) {
                        if (state == State::quit) return finish(true);
                        // Clearing the code makes finish() use the general text; otherwise an
                        // earlier reply such as "250 OK" would stand as the reason.
                        result.code = 0;
                        return fail();
                    }
                    // A reply during the data, or before a command was sent, is out of turn.
                    if (state == State::body || outAt < out.size()) return fail_with(r);
                    on_reply(r);
                    if (finished) return;
                }
            }
        }
    }

    // POLLOUT ends a connect. Later it is asked for just while there is something to write, since
    // an idle socket is nearly always writable and poll would return at once. POLLIN stays on
    // during the data to catch an early refusal or a close.
    short events() const {
        if (state == State::connecting) return POLLOUT;
        short ev = POLLIN;
        if (outAt < out.size() || state == State::body) ev |= POLLOUT;
        return ev;
    }
};

Sessions::Sessions() = default;
Sessions::~Sessions() = default;

// The callbacks are set before begin() because it already calls progress, which can thus run
// before the caller has the id. A session that failed in begin() is stored as well, so done comes
// from on_ready() and not from inside this call.
uint64_t Sessions::start(const std::string &address, const std::string &messageFile, Done done, Progress progress) {
    auto s = std::make_unique<Session>();
    s->done = std::move(done);
    s->progress = std::move(progress);
    s->begin(address, messageFile);
    const uint64_t id = nextId_++;
    sessions_.emplace(id, std::move(s));
    return id;
}

// Destroying the session closes its socket and file and frees its address list. An unknown or
// ended id does nothing.
void Sessions::cancel(uint64_t id) { sessions_.erase(id); }

// Adds to fds and lowers *timeoutMs, where a negative value means no limit yet. A finished session
// asks for 0 so that its done runs without delay; others ask for their time left, at most a
// second.
void Sessions::wait_set(std::vector<pollfd> &fds, int *timeoutMs) const {
    int wait = timeoutMs ? *timeoutMs : -1;
    const int64_t now = now_ms();
    for (const auto &[id, s] : sessions_) {
        int due = 0;
        if (!s->finished && s->fd >= 0) {
            fds.push_back(pollfd{s->fd, s->events(), 0});
            due = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(s->deadline - now, 1000)));
        }
        if (wait < 0 || due < wait) wait = due;
    }
    if (timeoutMs) *timeoutMs = wait;
}

// fds may hold other descriptors of the program; those that match no session are passed over. It
// must also run when no socket is ready, since deadlines are checked and failed starts reported
// here. progress runs while the map is being walked, so it must not cancel a session; done may.
void Sessions::on_ready(const std::vector<pollfd> &fds) {
    for (const pollfd &p : fds) {
        if (!p.revents) continue;
        for (auto &[id, s] : sessions_)
            if (s->fd == p.fd && !s->finished) s->on_event(p.revents);
    }
    const int64_t now = now_ms();
    std::vector<uint64_t> ended;
    for (auto &[id, s] : sessions_) {
        if (!s->finished && now > s->deadline) {
            if (s->state == Session::State::quit) s->finish(true);
            else s->fail();
        }
        if (s->finished) ended.push_back(id);
    }
    // done may start or cancel sessions: each is taken out of the map first.
    for (uint64_t id : ended) {
        auto it = sessions_.find(id);
        // An earlier done in this loop may have cancelled this session, in which case its own done
        // is not called.
        if (it == sessions_.end()) continue;
        // The local pointer keeps the session, and the done function being run, alive until the
        // callback returns.
        std::unique_ptr<Session> s = std::move(it->second);
        sessions_.erase(it);
        if (s->fd >= 0) {
            ::close(s->fd);
            s->fd = -1;
        }
        if (s->done) s->done(s->result);
    }
}

} // namespace tb::urlagent::mail
