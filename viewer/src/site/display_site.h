// The viewer's display site: while the viewer shows its form inside a web page, the URL
// agent offers it every URL to show and every submission to post (docs/display_site.md).
// The site listens on <runtime folder>/displaysite/<viewer pid>, serves only callers of
// the viewer's own user, and hands the calls to the page's host when the host offers a
// site of its own. Without one it shows http, https and file URLs with the desktop's
// opener (xdg-open, run with an argument vector) and answers posts "not implemented", so
// the agent posts itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tb::viewer::site {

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

// ---- URLs ----
// The reference resolved against the base (RFC 3986 section 5.2, strict). An empty base
// leaves the reference as it is.
std::string resolve_url(const std::string &base, const std::string &reference);
// The scheme in lower case, "" when the URL has none.
std::string url_scheme(const std::string &url);
// The URL up to its query or fragment: what the debug log may show.
std::string without_query(const std::string &url);
// The local path of a file URL ("file:" with an empty or "localhost" authority): the
// percent escapes decoded by RFC 3986 ("+" stays "+"); nullopt for another host, a
// malformed escape or an escaped NUL.
std::optional<std::string> file_url_path(const std::string &url);

// ---- the site ----

// What a page's host offers when it has a display site of its own (the calls go to it
// unchanged; the data file of a post becomes the host's).
class HostSite {
  public:
    virtual ~HostSite() = default;
    virtual bool available() = 0;
    // Result and code of the call; `done` reports the outcome later (success, error text).
    virtual Result display_url(const std::string &url, const std::string &target) = 0;
    virtual Result post_url(const std::string &url, const std::string &target, const std::string &dataFile,
                            const std::string &contentType, const std::string &headers) = 0;
};

struct SiteOptions {
    std::string runtimeFolder; // platform::runtime_dir()
    std::string spoolFolder;   // the event channel's spool: the only place posted data is read from
    std::string baseUrl;       // the page's URL, against which relative URLs are resolved
    HostSite *host = nullptr;  // the page's host, when it offers a site
    // Runs the opener with the argument vector; true when it started. Default: posix_spawnp
    // of argv[0] on PATH.
    std::function<bool(const std::vector<std::string> &argv)> run;
    // Writes one line to the debug log (URLs reach it without their query). Default: none.
    std::function<void(const std::string &line)> trace;
};

class DisplaySite {
  public:
    static constexpr int kReadMs = 2000;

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
    const std::string &socket_path() const { return socketPath_; }
    // Accepts one waiting connection and serves it.
    void accept_one();
    // Serves one connected caller: its user must be the viewer's, then calls are answered
    // until it closes, breaks the frame rules or stays silent for kReadMs.
    void serve(int fd);

    // The opener's argument vector for a URL (already resolved), or empty when the URL
    // may not be shown: only http, https and local file URLs.
    static std::vector<std::string> opener_argv(const std::string &url);
    // Whether a data file may be handed on: a regular file (no link followed) directly in
    // the spool folder, owned by the viewer's user.
    bool data_file_allowed(const std::string &path) const;

  private:
    bool call(int fd, const Call &c);
    void trace(const char *what, const std::string &url) const;

    SiteOptions options_;
    int listenFd_ = -1;
    std::string socketPath_;
};

} // namespace tb::viewer::site
