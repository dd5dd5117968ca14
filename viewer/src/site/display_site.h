// The viewer's display site: while the viewer shows its form inside a web page, the URL
// agent offers it every URL to show and every submission to post (docs/display_site.md).
// The site listens on <runtime folder>/displaysite/<viewer pid>, serves only callers of
// the viewer's own user, and hands the calls to the page's host when the host offers a
// site of its own. Without one it shows what the one rule on URLs (platform/urlrule)
// lets the desktop have, with the desktop's opener (xdg-open, run with an argument
// vector), and answers posts "not implemented", so the agent posts itself. The host's site is reached over the embedding connection
// (embedding/host_site.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/urlrule/url_rule.h"

namespace tb::viewer::site {

namespace urlrule = tb::urlrule;

// ---- the protocol's frames (the site's side) ----
inline constexpr uint32_t kMaxFrame = 65536;
enum class Type : uint8_t { IsAvailable = 1, DisplayURL = 2, PostURL = 3, Answer = 0x80, HandleResult = 0x81 };
enum class Result : uint8_t { Ok = 0, NotImplemented = 1, Fail = 2 };

struct Call {
    Type type = Type::IsAvailable;
    // DisplayURL {url, target, context}; PostURL {url, target, data file, content type,
    // headers, context}.
    std::vector<std::string> strings;
};

// A call payload (after the length); nullopt when it is not a well-formed call: another
// type, another field count, a string with NUL or past the end, bytes left over.
std::optional<Call> parse_call(const uint8_t *data, size_t size);
std::vector<uint8_t> answer_frame(Result result, int32_t code, bool available);
std::vector<uint8_t> result_frame(bool success, const std::string &context, const std::string &errorData);

// ---- URLs and files: the one rule on what leaves the programs (platform/urlrule) ----
using urlrule::DisplayKind;
using urlrule::display_kind;
using urlrule::file_url_path;
using urlrule::resolve_url;
using urlrule::url_scheme;
using urlrule::valid_suffix;
using urlrule::without_query;

// ---- the site ----

// The host's answer to a call it was handed.
struct HostAnswer {
    Result result = Result::Fail;
    int32_t code = -1;
    bool available = false;
};

// What a page's host offers when it has a display site of its own: the calls go to it
// unchanged (the data file of a post becomes the host's). Each call carries a number;
// after an OK answer to DisplayURL or PostURL the host reports the outcome later, through
// DisplaySite::host_result with that number.
class HostSite {
  public:
    virtual ~HostSite() = default;
    virtual HostAnswer is_available(uint32_t call) = 0;
    virtual HostAnswer display_url(uint32_t call, const std::string &url, const std::string &target) = 0;
    virtual HostAnswer post_url(uint32_t call, const std::string &url, const std::string &target,
                                const std::string &dataFile, const std::string &contentType,
                                const std::string &headers) = 0;
};

struct SiteOptions {
    std::string runtimeFolder; // platform::runtime_dir()
    std::string spoolFolder;   // the event channel's spool: the only place posted data is read from
    std::string baseUrl;       // the page's URL, against which relative URLs are resolved
    HostSite *host = nullptr;  // the page's host, when it offers a site (set_host changes it)
    // Runs the opener with the argument vector; true when it started. Default: posix_spawnp
    // of argv[0] on PATH.
    std::function<bool(const std::vector<std::string> &argv)> run;
    // Writes one line to the debug log (URLs reach it without their query). Default: none.
    std::function<void(const std::string &line)> trace;
};

class DisplaySite {
  public:
    static constexpr int kReadMs = 2000;
    // Callers waiting for a host's outcome: at most this many at once, each at most as
    // long as the agent waits for one.
    static constexpr size_t kMaxWaiting = 16;
    static constexpr int kOutcomeSeconds = 120;

    explicit DisplaySite(SiteOptions options);
    ~DisplaySite(); // stops listening
    DisplaySite(const DisplaySite &) = delete;
    DisplaySite &operator=(const DisplaySite &) = delete;

    // Listens on <runtime folder>/displaysite/<pid> (the folder made 0700 and checked, the
    // socket bound under a private name and renamed into place); false when it cannot.
    bool listen(long pid);
    void stop();
    int listen_fd() const { return listenFd_; }
    // The page's URL changes when the host loads another form.
    void set_base_url(const std::string &url) { options_.baseUrl = url; }
    // The host offers its own site (or, with null, no longer: callers still waiting for
    // its outcome are let go, which fails their requests).
    void set_host(HostSite *host);
    // The outcome of a call the host answered OK: sent to the caller waiting for it, whose
    // connection then ends. An unknown number is ignored.
    void host_result(uint32_t call, bool success, const std::string &errorData);
    size_t waiting() const { return waiting_.size(); }
    const std::string &socket_path() const { return socketPath_; }
    // Accepts one waiting connection and serves it.
    void accept_one();
    // Serves one connected caller: its user must be the viewer's, then calls are answered
    // until it closes, breaks the frame rules or stays silent for kReadMs. A call the host
    // took keeps the connection open for the host's outcome (the site owns it then).
    void serve(int fd);

    // The opener's argument vector for a URL from a caller, resolved against the page
    // when it has no scheme, or empty when the one rule does not let the desktop have it:
    // what the rule handed on and nothing else (an http or https URL as the URL Standard
    // serializes it, a local file by its resolved path).
    static std::vector<std::string> opener_argv(const std::string &url, const std::string &page = "");
    static std::vector<std::string> opener_argv(const urlrule::Verdict &verdict);
    // Whether a data file may be handed on: a regular file (no link followed) directly in
    // the spool folder, owned by the viewer's user, mode 0600.
    bool data_file_allowed(const std::string &path) const;

  private:
    enum class Next { Read, Close, Wait };
    Next call(int fd, const Call &c);
    Next forwarded(int fd, const HostAnswer &a, uint32_t number, const std::string &context);
    void expire_waiting();
    void trace(const char *what, const std::string &url) const;

    struct Waiting {
        int fd = -1;
        std::string context;
        int64_t since = 0; // monotonic seconds
    };

    SiteOptions options_;
    int listenFd_ = -1;
    std::string socketPath_;
    uint32_t lastCall_ = 0;
    std::map<uint32_t, Waiting> waiting_;
};

} // namespace tb::viewer::site
