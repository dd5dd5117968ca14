// The agent's own HTTP layer over libcurl: a file posted to an http or https address,
// driven by the program's message loop through one libcurl multi handle.
//
// What every transfer keeps to:
// - certificates and host names are always verified; the trust store is the system's, or
//   the file and folder that SSL_CERT_FILE and SSL_CERT_DIR name;
// - at most 5 redirects, http and https only, an https address never followed to http;
//   POST is kept only on 307 and 308 (others go on as GET); credentials are dropped when
//   the host or port changes;
// - a large request body (kExpectContinueFrom bytes or more) is announced with
//   "Expect: 100-continue" and waits at most kExpectContinueWaitMs for the server's
//   "100 Continue" (HTTP/1.0 servers and many CGI servers never send one); a smaller
//   body goes with the request at once. Only a transfer lost before any body byte went
//   out may be tried again;
// - the answer is written to a new 0600 file in the caller's 0700 folder, its suffix
//   taken from a fixed table by the answer's type (never from the server's names), and
//   bounded in size;
// - addresses in error texts and logs carry no user information.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tb::urlagent::mail {
class Sessions;
}

namespace tb::urlagent::www {

// The step a transfer last reported.
enum class Step { none, lookup, connecting, writing, reading, other };

// The severity of a transfer's error, in the order the error records use.
enum class Severity { information, warning, nonFatal, fatal };

struct Credentials {
    std::string user, password;
};

// What to post.
struct PostRequest {
    std::string url;          // http or https
    std::string bodyFile;     // the bytes posted, as they stand
    std::string contentType;  // the Content-Type sent (checked against the HTTP grammar)
    std::string answerFolder; // an existing 0700 folder that receives the answer file
    int64_t maxAnswer = int64_t(64) << 20;
    std::optional<Credentials> credentials; // known ones, sent with the first request
};

// How a transfer ended.
struct Outcome {
    bool ok = false;           // a 2xx answer was received whole
    int curlCode = 0;          // libcurl's result
    long httpStatus = 0;       // the last answer's status, 0 without one
    std::string errorName;     // empty when ok; else the library error's name
    Severity severity = Severity::information;
    bool bodySent = false;     // at least one request-body byte went out
    bool answerBytes = false;  // at least one answer-body byte came in
    bool timedOut = false;     // stopped by the silence timeout
    Step lastStep = Step::none;
    std::string answerType;    // the answer's media type, lower case, without parameters
    std::string answerFile;    // the 0600 answer file, empty when there was no body
    std::string realm;         // the realm of a Basic challenge
};

// Progress: the step, and the bytes done and expected of that direction (-1 unknown).
using ProgressFn = std::function<void(Step, int64_t done, int64_t total)>;
// Asked on a Basic 401 with the challenge's realm and the address that sent it (after
// redirects, the last one); nothing ends the asking. An answer sends the request again
// to that address, with the method that reached it, the credentials going to its scheme,
// host and port only. Asked at most kMaxCredentialAsks times per transfer.
using CredentialsFn = std::function<std::optional<Credentials>(const std::string &realm, const std::string &url)>;
constexpr int kMaxCredentialAsks = 3;
using DoneFn = std::function<void(const Outcome &)>;

// From this body size a post asks the server with "Expect: 100-continue" whether it wants
// the body before sending it (a server that refuses it early, with a redirect or a 401,
// is spared the upload); below it the wait would cost more than the bytes (libcurl's own
// threshold).
constexpr int64_t kExpectContinueFrom = int64_t(1) << 20;
// How long such a post waits for "100 Continue" before it sends the body anyway (libcurl's
// default).
constexpr long kExpectContinueWaitMs = 1000;

// Silence periods (seconds) by the step last reported: 15 before the first report.
int silence_period(Step last);
// The message of a silence timeout by the step last reported.
int32_t timeout_message(Step last);
// The error name of libcurl's result, e.g. "Data transfer interrupted".
std::string error_name(int curlCode);
// The reason text and severity of an HTTP status ("Created", information).
std::string status_name(long status);
Severity status_severity(long status);
// Whether an ended transfer may be posted again: interrupted before any body byte went
// out and before any answer came in. The unknown-scheme error never is.
bool may_retry(const Outcome &o);
constexpr int kMaxRetries = 6;

// The User-Agent sent: the program's name and version, then libcurl's.
std::string user_agent();

class Engine {
  public:
    using Clock = std::function<int64_t()>; // milliseconds; the steady clock unless set
    explicit Engine(Clock clock = {});
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // Starts a post; returns its id (never 0), or 0 with *error set (the reason, the
    // address redacted). The callbacks run inside step() and on_ready().
    // A "mailto:" address sends the body file, a complete mail message, to its
    // recipients through the SMTP relay (urlagent/mail): ok once the relay accepted it;
    // otherwise httpStatus is the relay's reply code and errorName its text.
    uint64_t post(const PostRequest &req, ProgressFn progress, CredentialsFn credentials, DoneFn done,
                  std::string *error);
    // Stops a post without its done callback; its answer file is removed.
    void cancel(uint64_t id);
    // The sockets libcurl waits on, appended to fds; the longest wait in ms (-1 none).
    void wait_set(std::vector<pollfd> &fds, int *timeoutMs) const;
    // Drives libcurl for the sockets that became ready (revents set), then its timers
    // and the silence timeouts; ends finished transfers.
    void on_ready(const std::vector<pollfd> &fds);
    // The idle pass: timers, silence timeouts and finished transfers.
    void step();
    bool busy() const;

    struct Transfer;

  private:
    void finish_done();
    void check_silence();
    Clock clock_;
    void *multi_ = nullptr;
    std::map<int, short> sockets_;
    int64_t timerDue_ = -1;
    uint64_t nextId_ = 1;
    std::map<uint64_t, std::unique_ptr<Transfer>> transfers_;
    std::unique_ptr<mail::Sessions> mail_;
    std::map<uint64_t, uint64_t> mailPosts_; // post id -> mail session id
    friend struct Callbacks;
};

// Helpers with no network, used by the engine and tested on their own.

// Whether a Content-Type value follows the media-type grammar of HTTP (type "/" subtype
// and parameters of tokens and quoted strings; no CR, LF or NUL).
bool valid_media_type(std::string_view v);
// The lower-case type/subtype of a Content-Type value, "" when it is not one.
std::string media_type_of(std::string_view v);
// One answer header line: the Content-Type's media type, or a Basic challenge's realm.
struct HeaderState {
    long status = 0;
    std::string contentType;
    bool basic = false;
    std::string realm;
};
void read_header_line(std::string_view line, HeaderState &h);
// The suffix the answer file gets: the table's suffix for types that are shown (HTML,
// text, PDF, images, forms), "bin" for every other one.
std::string answer_suffix(const std::string &mediaType);
// Whether an answer of this type may be opened in the browser.
bool opened_type(const std::string &mediaType);
// The suffix bindings: types, then the content encodings.
struct SuffixBinding {
    const char *suffix, *type;
    bool encoding;
};
const std::vector<SuffixBinding> &suffix_bindings();
// The type bound to a file suffix (letter case ignored), "" when none.
std::string type_of_suffix(std::string_view suffix);
// An address as logs and messages show it: without its query and fragment, and with its
// user information replaced by "***".
std::string redact(std::string_view url);

} // namespace tb::urlagent::www
