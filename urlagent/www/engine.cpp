// The HTTP layer's transfers: one libcurl multi handle driven through its socket
// interface, so that libcurl's sockets join the message loop's wait.
#include "www.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/x509/x509.h"
#include "urlagent/mail/smtp.h"

namespace tb::urlagent::www {

namespace {

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr long kMaxRedirects = 5;

void wipe(std::string &secret) {
    if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

} // namespace

struct Engine::Transfer {
    Engine *engine = nullptr;
    uint64_t id = 0;
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
    PostRequest req;
    ProgressFn progress;
    CredentialsFn credentials;
    DoneFn done;
    FILE *body = nullptr;
    int64_t bodySize = 0;
    int64_t bodyRead = 0;
    int answerFd = -1;
    std::string answerPath;
    int64_t answerBytes = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    int credentialAsks = 0;
    HeaderState header;
    Step step = Step::none;
    int64_t lastDone = -1;
    int64_t lastActivity = 0;

    ~Transfer() {
        if (req.credentials) wipe(req.credentials->password);
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
        if (body) std::fclose(body);
        drop_answer();
    }
    void drop_answer() {
        if (answerFd >= 0) ::close(answerFd);
        answerFd = -1;
        if (!answerPath.empty()) ::unlink(answerPath.c_str());
        answerPath.clear();
        answerBytes = 0;
    }
    void touch() { lastActivity = engine->clock_(); }
    void report(Step s, int64_t done, int64_t total) {
        if (s == step && done == lastDone) return;
        step = s;
        lastDone = done;
        touch();
        if (progress) progress(s, done, total);
    }
};

struct Callbacks {
    static int socket(CURL *, curl_socket_t s, int what, void *user, void *) {
        auto *e = static_cast<Engine *>(user);
        if (what == CURL_POLL_REMOVE) {
            e->sockets_.erase(s);
        } else {
            short ev = 0;
            if (what & CURL_POLL_IN) ev |= POLLIN;
            if (what & CURL_POLL_OUT) ev |= POLLOUT;
            e->sockets_[s] = ev;
        }
        return 0;
    }
    static int timer(CURLM *, long timeoutMs, void *user) {
        auto *e = static_cast<Engine *>(user);
        e->timerDue_ = timeoutMs < 0 ? -1 : steady_ms() + timeoutMs;
        return 0;
    }
    static size_t read(char *buf, size_t size, size_t n, void *user) {
        auto *t = static_cast<Engine::Transfer *>(user);
        const size_t got = std::fread(buf, 1, size * n, t->body);
        if (got == 0 && std::ferror(t->body)) return CURL_READFUNC_ABORT;
        t->bodyRead += static_cast<int64_t>(got);
        return got;
    }
    static int seek(void *user, curl_off_t offset, int origin) {
        auto *t = static_cast<Engine::Transfer *>(user);
        return ::fseeko(t->body, static_cast<off_t>(offset), origin) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
    }
    static size_t header(char *buf, size_t size, size_t n, void *user) {
        auto *t = static_cast<Engine::Transfer *>(user);
        read_header_line(std::string_view(buf, size * n), t->header);
        t->touch();
        return size * n;
    }
    static size_t write(char *buf, size_t size, size_t n, void *user) {
        auto *t = static_cast<Engine::Transfer *>(user);
        const size_t bytes = size * n;
        if (t->answerBytes + static_cast<int64_t>(bytes) > t->req.maxAnswer) {
            t->tooLarge = true;
            return 0;
        }
        if (t->answerFd < 0) {
            // A new file of our own naming: the server names neither it nor its suffix.
            std::string suffix(1, '.');
            suffix += answer_suffix(t->header.contentType);
            std::string name = t->req.answerFolder + "/answer_XXXXXX" + suffix;
            const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
            if (fd < 0) {
                t->writeFailed = true;
                return 0;
            }
            ::fchmod(fd, 0600);
            t->answerFd = fd;
            t->answerPath = name;
        }
        size_t off = 0;
        while (off < bytes) {
            const ssize_t w = ::write(t->answerFd, buf + off, bytes - off);
            if (w <= 0) {
                t->writeFailed = true;
                return 0;
            }
            off += static_cast<size_t>(w);
        }
        t->answerBytes += static_cast<int64_t>(bytes);
        return bytes;
    }
    static int xfer(void *user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
        auto *t = static_cast<Engine::Transfer *>(user);
        curl_off_t lookup = 0, connect = 0;
        curl_easy_getinfo(t->easy, CURLINFO_NAMELOOKUP_TIME_T, &lookup);
        curl_easy_getinfo(t->easy, CURLINFO_CONNECT_TIME_T, &connect);
        if (dlnow > 0)
            t->report(Step::reading, dlnow, dltotal > 0 ? dltotal : -1);
        else if (ulnow > 0 || connect > 0)
            t->report(Step::writing, ulnow, t->bodySize);
        else if (lookup > 0)
            t->report(Step::connecting, 0, -1);
        else
            t->report(Step::lookup, 0, -1);
        return 0;
    }
};

Engine::Engine(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(&steady_ms)), mail_(std::make_unique<mail::Sessions>()) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    if (multi_) {
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Callbacks::socket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Callbacks::timer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }
}

Engine::~Engine() {
    for (auto &[id, t] : transfers_) curl_multi_remove_handle(multi_, t->easy);
    transfers_.clear();
    if (multi_) curl_multi_cleanup(multi_);
}

namespace {

bool start_easy(CURLM *multi, Engine::Transfer &t) {
    t.bodyRead = 0;
    t.header = HeaderState{};
    if (::fseeko(t.body, 0, SEEK_SET) != 0) return false;
    return curl_multi_add_handle(multi, t.easy) == CURLM_OK;
}

void set_credentials(CURL *c, const Credentials &cr) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERNAME, cr.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, cr.password.c_str());
}

} // namespace

uint64_t Engine::post(const PostRequest &req, ProgressFn progress, CredentialsFn credentials, DoneFn done,
                      std::string *error) {
    auto fail = [&](const std::string &why) -> uint64_t {
        if (error) *error = why + ": " + redact(req.url);
        return 0;
    };
    if (req.url.size() > 7 && strncasecmp(req.url.c_str(), "mailto:", 7) == 0) {
        const uint64_t id = nextId_++;
        mail::Sessions::Progress stages;
        if (progress)
            stages = [progress](mail::Stage stage, int64_t sent, int64_t total) {
                switch (stage) {
                case mail::Stage::lookup: return progress(Step::lookup, 0, -1);
                case mail::Stage::connecting: return progress(Step::connecting, 0, -1);
                case mail::Stage::sending: return progress(Step::writing, sent, total);
                }
            };
        mailPosts_[id] = mail_->start(
            req.url, req.bodyFile,
            [this, id, done](const mail::Result &r) {
                mailPosts_.erase(id);
                Outcome o;
                o.ok = r.ok;
                o.httpStatus = r.code;
                o.bodySent = true;
                o.answerType = "application/vexo_nothing";
                if (!r.ok) {
                    o.errorName = r.text;
                    o.severity = Severity::fatal;
                }
                if (done) done(o);
            },
            std::move(stages));
        return id;
    }
    if (!multi_) return fail("libcurl could not start");
    if (!valid_media_type(req.contentType)) return fail("the content type is not a media type");
    auto t = std::make_unique<Transfer>();
    t->engine = this;
    t->req = req;
    t->progress = std::move(progress);
    t->credentials = std::move(credentials);
    t->done = std::move(done);
    t->body = std::fopen(req.bodyFile.c_str(), "rb");
    if (!t->body) return fail("the data to send could not be read");
    struct stat st {};
    if (::fstat(::fileno(t->body), &st) != 0) return fail("the data to send could not be read");
    t->bodySize = st.st_size;
    t->easy = curl_easy_init();
    if (!t->easy) return fail("libcurl could not start");
    CURL *c = t->easy;
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    tb::x509::apply_curl_policy(c, req.url, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->bodySize));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &Callbacks::read);
    curl_easy_setopt(c, CURLOPT_READDATA, t.get());
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &Callbacks::seek);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, t.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Callbacks::header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Callbacks::write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Callbacks::xfer);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, t.get());
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.maxAnswer));
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent().c_str());
    curl_easy_setopt(c, CURLOPT_EXPECT_100_TIMEOUT_MS, kExpectContinueWaitMs);
    // Compressed answers are decoded by libcurl: the answer file holds the content.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    const std::string type = "Content-Type: " + req.contentType;
    t->headers = curl_slist_append(t->headers, type.c_str());
    // "Expect:" with no value keeps libcurl from adding its own.
    t->headers = curl_slist_append(t->headers, t->bodySize >= kExpectContinueFrom ? "Expect: 100-continue" : "Expect:");
    if (!t->headers) return fail("out of memory");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, t->headers);
    if (req.credentials) set_credentials(c, *req.credentials);
    t->id = nextId_++;
    t->touch();
    if (!start_easy(multi_, *t)) return fail("libcurl could not start");
    const uint64_t id = t->id;
    transfers_.emplace(id, std::move(t));
    return id;
}

void Engine::cancel(uint64_t id) {
    if (auto m = mailPosts_.find(id); m != mailPosts_.end()) {
        mail_->cancel(m->second);
        mailPosts_.erase(m);
        return;
    }
    auto it = transfers_.find(id);
    if (it == transfers_.end()) return;
    curl_multi_remove_handle(multi_, it->second->easy);
    transfers_.erase(it);
}

void Engine::wait_set(std::vector<pollfd> &fds, int *timeoutMs) const {
    for (const auto &[fd, ev] : sockets_) fds.push_back(pollfd{fd, ev, 0});
    int wait = -1;
    if (timerDue_ >= 0) wait = static_cast<int>(std::max<int64_t>(0, timerDue_ - steady_ms()));
    if (!transfers_.empty() && (wait < 0 || wait > 1000)) wait = 1000; // the silence checks
    if (timeoutMs) *timeoutMs = wait;
    mail_->wait_set(fds, timeoutMs);
}

void Engine::on_ready(const std::vector<pollfd> &fds) {
    mail_->on_ready(fds);
    if (!multi_) return;
    int running = 0;
    for (const pollfd &p : fds) {
        if (!p.revents || !sockets_.count(p.fd)) continue;
        int mask = 0;
        if (p.revents & POLLIN) mask |= CURL_CSELECT_IN;
        if (p.revents & POLLOUT) mask |= CURL_CSELECT_OUT;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) mask |= CURL_CSELECT_ERR;
        curl_multi_socket_action(multi_, p.fd, mask, &running);
    }
    step();
}

void Engine::step() {
    if (!multi_) return;
    if (timerDue_ >= 0 && steady_ms() >= timerDue_) {
        timerDue_ = -1;
        int running = 0;
        curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    finish_done();
    check_silence();
}

bool Engine::busy() const { return !transfers_.empty() || mail_->busy(); }

void Engine::finish_done() {
    std::vector<std::pair<std::unique_ptr<Transfer>, Outcome>> ended;
    int left = 0;
    while (CURLMsg *m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        Transfer *raw = nullptr;
        for (auto &[id, t] : transfers_)
            if (t->easy == m->easy_handle) raw = t.get();
        if (!raw) continue;
        const CURLcode rc = m->data.result;
        curl_multi_remove_handle(multi_, raw->easy);
        Transfer &t = *raw;
        Outcome o;
        o.curlCode = rc;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &o.httpStatus);
        o.bodySent = t.bodyRead > 0;
        o.answerBytes = t.answerBytes > 0;
        o.lastStep = t.step;
        o.answerType = t.header.contentType;
        o.realm = t.header.realm;
        // A Basic challenge asks for credentials with the address that sent it (after a
        // redirect, not the one first asked for); an answer goes again to that address
        // alone, with the method that reached it (a 302 or 303 made a POST a GET).
        if (rc == CURLE_OK && o.httpStatus == 401 && t.header.basic && t.credentialAsks < kMaxCredentialAsks &&
            t.credentials) {
            ++t.credentialAsks;
            char *effective = nullptr, *method = nullptr;
            curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
            curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_METHOD, &method);
            const std::string asking = effective ? effective : t.req.url;
            const bool get = method && ::strcmp(method, "GET") == 0;
            if (std::optional<Credentials> cr = t.credentials(t.header.realm, asking)) {
                curl_easy_setopt(t.easy, CURLOPT_URL, asking.c_str());
                tb::x509::apply_curl_policy(t.easy, asking, kMaxRedirects);
                if (get) curl_easy_setopt(t.easy, CURLOPT_HTTPGET, 1L);
                set_credentials(t.easy, *cr); // libcurl keeps its own copy
                wipe(cr->password);
                t.drop_answer();
                t.touch();
                if (start_easy(multi_, t)) continue;
            }
        }
        if (rc == CURLE_OK && o.httpStatus >= 200 && o.httpStatus < 300) {
            o.ok = true;
            o.severity = Severity::information;
        } else if (rc == CURLE_OK) {
            o.errorName = status_name(o.httpStatus);
            o.severity = status_severity(o.httpStatus);
        } else if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
            o.errorName = error_name(CURLE_FILESIZE_EXCEEDED);
            o.severity = Severity::fatal;
        } else {
            o.errorName = error_name(rc);
            o.severity = Severity::fatal;
        }
        if (o.ok && t.answerFd >= 0) {
            ::close(t.answerFd);
            t.answerFd = -1;
            o.answerFile = t.answerPath;
            t.answerPath.clear(); // the caller's now
        }
        auto it = transfers_.find(t.id);
        ended.emplace_back(std::move(it->second), std::move(o));
        transfers_.erase(it);
    }
    // The callbacks may start or cancel transfers: they run after the table is settled.
    for (auto &[t, o] : ended)
        if (t->done) t->done(o);
}

void Engine::check_silence() {
    const int64_t now = clock_();
    std::vector<std::pair<std::unique_ptr<Transfer>, Outcome>> ended;
    for (auto it = transfers_.begin(); it != transfers_.end();) {
        Transfer &t = *it->second;
        if (now - t.lastActivity <= int64_t(silence_period(t.step)) * 1000) {
            ++it;
            continue;
        }
        curl_multi_remove_handle(multi_, t.easy);
        Outcome o;
        o.timedOut = true;
        o.curlCode = CURLE_OPERATION_TIMEDOUT;
        o.errorName = error_name(CURLE_OPERATION_TIMEDOUT);
        o.severity = Severity::fatal;
        o.lastStep = t.step;
        o.bodySent = t.bodyRead > 0;
        o.answerBytes = t.answerBytes > 0;
        ended.emplace_back(std::move(it->second), std::move(o));
        it = transfers_.erase(it);
    }
    for (auto &[t, o] : ended)
        if (t->done) t->done(o);
}

} // namespace tb::urlagent::www
