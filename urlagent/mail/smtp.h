// The agent's SMTP client (RFC 5321): a prepared message file handed to the configured
// relay as it stands, without STARTTLS or authentication. Non-blocking: the sessions
// join the program's message loop through wait_set() and on_ready().
//
// The dialogue: greeting 220, HELO 250, MAIL FROM 250, one RCPT TO per recipient (250 or
// 251), DATA 354, the message file, 250, QUIT. The mail counts as sent once the server
// accepted the data with 250; the answer to QUIT is not needed. Any other reply ends the
// session with the server's reply code and text.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tb::urlagent::mail {

// The process-wide relay ("host[:port]", port 25 by default) and sender address; null
// clears. The sender is returned as kept (null when unset).
void SMTP_setSMTPHost(const char *host);
void SMTP_setMailerAddress(const char *address);
const char *SMTP_getMailerAddress();
// The relay's host name as set ("" when unset or not a valid setting).
std::string SMTP_getSMTPHostName();

// RFC 5321 §4.5.3.1 limits.
inline constexpr size_t kMaxPath = 256;        // "<" address ">"
inline constexpr size_t kMaxCommandLine = 512; // with its CRLF
inline constexpr size_t kMaxDomain = 255;
// The longest reply line kept (longer ones are cut), the reply text kept, and the most
// lines one reply may have.
inline constexpr size_t kMaxReplyLine = 1024;
inline constexpr size_t kMaxReplyText = 512;
inline constexpr size_t kMaxReplyLines = 256;

// One reply (RFC 5321 §4.2.1): its code and the texts of its lines, joined by a space.
struct Reply {
    int code = 0;
    std::string text;
};

// Reads replies from the bytes a server sends, whatever way they are split into reads.
class ReplyReader {
  public:
    enum class Result { more, reply, bad };
    void add(std::string_view bytes);
    // The next complete reply; more when it has not all come; bad for a line that is
    // not a reply line, a code that changes within a reply, or too many lines.
    Result next(Reply *out);

  private:
    bool take_line(std::string *line);
    std::string buf_;
    bool cutting_ = false; // inside a line longer than kMaxReplyLine
    Reply partial_;
    size_t lines_ = 0;
};

// The recipients of a "mailto:" address (scheme letter case ignored): split at commas,
// white space dropped, empty pieces skipped. False when the scheme is missing, there is
// no recipient, or one is not a valid path (controls, "<", ">" or over the limit).
bool recipients_of(std::string_view address, std::vector<std::string> *out);
// Whether an address may stand in MAIL FROM or RCPT TO.
bool valid_mailbox(std::string_view address);

struct Result {
    bool ok = false; // the server accepted the data
    int code = 0;    // the last reply's code, 0 without one
    std::string text; // the last reply's text, or "Sending mail failed."
};

// What a session is doing, for its request's progress row: looking up the relay,
// connecting to it, sending the message (done and total bytes of the message file; done
// equals total once all of it has gone and the server's acceptance is awaited).
enum class Stage { lookup, connecting, sending };

class Sessions {
  public:
    using Done = std::function<void(const Result &)>;
    using Progress = std::function<void(Stage stage, int64_t done, int64_t total)>;
    Sessions();
    ~Sessions();
    Sessions(const Sessions &) = delete;
    Sessions &operator=(const Sessions &) = delete;
    // Starts sending the message file to the recipients of the "mailto:" address with
    // the relay and sender set now; returns its id (never 0). A session that cannot
    // start ends at the next pass with "Sending mail failed.". done runs in on_ready().
    // progress, when given, runs from start() and on_ready() while the session lasts.
    uint64_t start(const std::string &address, const std::string &messageFile, Done done, Progress progress = {});
    // Stops a session without its done callback.
    void cancel(uint64_t id);
    void wait_set(std::vector<pollfd> &fds, int *timeoutMs) const;
    void on_ready(const std::vector<pollfd> &fds);
    bool busy() const { return !sessions_.empty(); }

    struct Session;

  private:
    uint64_t nextId_ = 1;
    std::map<uint64_t, std::unique_ptr<Session>> sessions_;
};

} // namespace tb::urlagent::mail
