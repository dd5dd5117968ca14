// The rule on what leaves the programs for another program.
#include "platform/urlrule/url_rule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/ascii.h"

namespace tb::urlrule {
namespace {

using platform::lowered;
using platform::same_ignoring_case;

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The parts of a URI reference (RFC 3986 appendix B).
struct Parts {
    std::optional<std::string> scheme, authority, query, fragment;
    std::string path;
};

Parts split(const std::string &u) {
    Parts p;
    size_t at = 0;
    const size_t colon = u.find(':');
    if (colon != std::string::npos && colon > 0 && u.find_first_of("/?#") > colon) {
        bool ok = is_alpha(static_cast<unsigned char>(u[0]));
        for (size_t i = 1; i < colon && ok; ++i) {
            const unsigned char c = static_cast<unsigned char>(u[i]);
            ok = is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
        }
        if (ok) {
            p.scheme = u.substr(0, colon);
            at = colon + 1;
        }
    }
    if (u.compare(at, 2, "//") == 0) {
        const size_t end = u.find_first_of("/?#", at + 2);
        p.authority = u.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        at = end == std::string::npos ? u.size() : end;
    }
    const size_t pathEnd = u.find_first_of("?#", at);
    p.path = u.substr(at, pathEnd == std::string::npos ? std::string::npos : pathEnd - at);
    at = pathEnd == std::string::npos ? u.size() : pathEnd;
    if (at < u.size() && u[at] == '?') {
        const size_t hash = u.find('#', at);
        p.query = u.substr(at + 1, hash == std::string::npos ? std::string::npos : hash - at - 1);
        at = hash == std::string::npos ? u.size() : hash;
    }
    if (at < u.size() && u[at] == '#') p.fragment = u.substr(at + 1);
    return p;
}

// RFC 3986 5.2.4.
std::string remove_dot_segments(std::string in) {
    std::string out;
    while (!in.empty()) {
        if (in.compare(0, 3, "../") == 0) in.erase(0, 3);
        else if (in.compare(0, 2, "./") == 0) in.erase(0, 2);
        else if (in.compare(0, 3, "/./") == 0) in.erase(0, 2);
        else if (in == "/.") in = "/";
        else if (in.compare(0, 4, "/../") == 0 || in == "/..") {
            in = in.size() == 3 ? "/" : in.substr(3);
            const size_t last = out.rfind('/');
            out.erase(last == std::string::npos ? 0 : last);
        } else if (in == "." || in == "..") in.clear();
        else {
            const size_t next = in.find('/', in[0] == '/' ? 1 : 0);
            out += in.substr(0, next);
            in.erase(0, next == std::string::npos ? in.size() : next);
        }
    }
    return out;
}

std::string join(const Parts &p) {
    std::string s;
    if (p.scheme) s += *p.scheme + ":";
    if (p.authority) s += "//" + *p.authority;
    s += p.path;
    if (p.query) s += "?" + *p.query;
    if (p.fragment) s += "#" + *p.fragment;
    return s;
}

// The host of an authority: without the user information (up to the last "@") and the
// port (after the last ":" outside brackets).
std::string host_of(const std::string &authority) {
    const size_t at = authority.rfind('@');
    std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
    if (!host.empty() && host[0] == '[') return host.substr(0, host.find(']') + 1);
    const size_t colon = host.rfind(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

bool has_control(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// The suffix of the last segment of a path: after its last ".", "" when it has none (a
// name that starts with its only dot, or ends with a dot, has none).
std::string suffix_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

enum class Start { Plain, Script, Program, DesktopEntry, Unknown };

// What the start of a file says it is. A desktop entry's first group may follow blank and
// comment lines; when those fill the whole of what was read, the file cannot be told.
Start start_of(const std::string &bytes, bool more) {
    std::string_view s(bytes);
    if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
    if (s.substr(0, 2) == "#!") return Start::Script;
    if (s.substr(0, 4) == "\x7f" "ELF") return Start::Program;
    while (!s.empty()) {
        const size_t end = s.find('\n');
        if (end == std::string_view::npos && more) return Start::Unknown; // a line cut by the read
        std::string_view line = s.substr(0, end);
        s.remove_prefix(end == std::string_view::npos ? s.size() : end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r'))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        const bool entry = line.front() == '[' && (line.find("Desktop Entry") != std::string_view::npos ||
                                                   line.find("Desktop Action") != std::string_view::npos);
        return entry ? Start::DesktopEntry : Start::Plain;
    }
    return more ? Start::Unknown : Start::Plain;
}

Verdict refused(std::string url, const char *reason) {
    Verdict v;
    v.url = std::move(url);
    v.reason = reason;
    return v;
}

} // namespace

std::string clean_url(std::string_view input) {
    size_t b = 0, e = input.size();
    while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
    std::string out;
    out.reserve(e - b);
    for (size_t i = b; i < e; ++i)
        if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out += input[i];
    return out;
}

std::string resolve_url(const std::string &base, const std::string &reference) {
    if (base.empty()) return reference;
    const Parts r = split(reference);
    const Parts b = split(base);
    Parts t;
    if (r.scheme) {
        t = r;
        t.path = remove_dot_segments(r.path);
    } else {
        if (r.authority) {
            t.authority = r.authority;
            t.path = remove_dot_segments(r.path);
            t.query = r.query;
        } else {
            if (r.path.empty()) {
                t.path = b.path;
                t.query = r.query ? r.query : b.query;
            } else {
                if (r.path[0] == '/') {
                    t.path = remove_dot_segments(r.path);
                } else {
                    std::string merged;
                    if (b.authority && b.path.empty()) merged = "/" + r.path;
                    else {
                        const size_t last = b.path.rfind('/');
                        merged = (last == std::string::npos ? "" : b.path.substr(0, last + 1)) + r.path;
                    }
                    t.path = remove_dot_segments(merged);
                }
                t.query = r.query;
            }
            t.authority = b.authority;
        }
        t.scheme = b.scheme;
    }
    t.fragment = r.fragment;
    return join(t);
}

std::string url_scheme(const std::string &url) {
    const Parts p = split(url);
    return p.scheme ? lowered(*p.scheme) : "";
}

std::string without_query(const std::string &url) { return url.substr(0, url.find_first_of("?#")); }

std::optional<std::string> file_url_path(const std::string &url) {
    const Parts p = split(url);
    if (!p.scheme || !same_ignoring_case(*p.scheme, "file")) return std::nullopt;
    if (p.authority && !p.authority->empty() && !same_ignoring_case(*p.authority, "localhost")) return std::nullopt;
    if (p.path.empty() || p.path[0] != '/') return std::nullopt;
    std::string out;
    for (size_t i = 0; i < p.path.size(); ++i) {
        if (p.path[i] == '\0') return std::nullopt;
        if (p.path[i] != '%') {
            out += p.path[i];
            continue;
        }
        if (i + 2 >= p.path.size()) return std::nullopt;
        const int hi = hex_value(p.path[i + 1]), lo = hex_value(p.path[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        const char c = static_cast<char>(hi * 16 + lo);
        if (c == '\0') return std::nullopt;
        out += c;
        i += 2;
    }
    return out;
}

bool valid_suffix(const std::string &suffix) {
    if (suffix.empty() || suffix.size() > 10) return false;
    for (char c : suffix)
        if (!is_alpha(static_cast<unsigned char>(c)) && !is_digit(static_cast<unsigned char>(c))) return false;
    return true;
}

DisplayKind display_kind(const std::string &suffix) {
    if (!valid_suffix(suffix)) return DisplayKind::Refused;
    const std::string s = lowered(suffix);
    // What a desktop runs rather than shows.
    static const char *const kRuns[] = {"desktop", "sh",  "bash", "csh", "ksh", "zsh",  "fish", "exe", "com",
                                        "bat",     "cmd", "msi",  "bin", "run", "elf",  "so",   "out", "appimage",
                                        "jar",     "py",  "pl",   "rb",  "php", "js",   "vbs",  "ps1", "deb",
                                        "rpm",     "snap", "flatpakref", "lnk", "url", "command", "tool", "app"};
    for (const char *r : kRuns)
        if (s == r) return DisplayKind::Refused;
    static const char *const kOpens[] = {"txt", "text", "csv", "log", "png", "jpg", "jpeg", "gif", "bmp",
                                         "tif", "tiff", "webp", "pdf", "xfdl", "xfd", "frm"};
    for (const char *o : kOpens)
        if (s == o) return DisplayKind::Open;
    return DisplayKind::Ask;
}

bool local_file_allowed(const std::string &path, std::string *why) {
    auto no = [why](const char *reason) {
        if (why) *why = reason;
        return false;
    };
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return no("not an absolute path");
    // The opener follows links: the name given and the name of the file reached both count.
    char real[PATH_MAX];
    if (!::realpath(path.c_str(), real)) return no("the file does not exist");
    const std::string suffixes[] = {suffix_of(path), suffix_of(real)};
    bool noSuffix = false, onlyShows = true;
    for (const std::string &s : suffixes) {
        if (s.empty()) {
            noSuffix = true;
            onlyShows = false;
            continue;
        }
        const DisplayKind kind = display_kind(s);
        if (kind == DisplayKind::Refused) return no("the file's suffix names something that runs");
        if (kind != DisplayKind::Open) onlyShows = false;
    }
    // A FIFO, a device or a folder is refused by its type before it is opened (opening a
    // device may do something); the file opened must be the one judged.
    struct stat named {};
    if (::stat(real, &named) != 0 || !S_ISREG(named.st_mode)) return no("not a regular file");
    const int fd = ::open(real, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return no("the file cannot be read");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != named.st_dev || st.st_ino != named.st_ino) {
        ::close(fd);
        return no("not a regular file");
    }
    if (noSuffix && (st.st_mode & 0111) != 0) {
        ::close(fd);
        return no("a program: the file has no suffix and may be run");
    }
    if (onlyShows) {
        ::close(fd);
        return true;
    }
    // The desktop tells a file without a known suffix by its content: what runs is refused.
    std::string head(kSniffBytes, '\0');
    size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    head.resize(got);
    switch (start_of(head, static_cast<off_t>(got) < st.st_size)) {
    case Start::Plain: return true;
    case Start::Script: return no("a script");
    case Start::Program: return no("a program");
    case Start::DesktopEntry: return no("a desktop entry");
    case Start::Unknown: break;
    }
    return no("what the file is cannot be told from its start");
}

Verdict judge_url(std::string_view input, std::string_view page, Receiver receiver) {
    // An empty URL, as a relative one, names the page itself.
    std::string url = clean_url(input);
    if (has_control(url)) return refused(url, "a control character in the URL");
    if (url_scheme(url).empty()) {
        const std::string base = clean_url(page);
        if (base.empty() || url_scheme(base).empty() || has_control(base))
            return refused(url, "a relative URL without a page to resolve it against");
        url = resolve_url(base, url);
    }
    Parts p = split(url);
    const std::string scheme = p.scheme ? lowered(*p.scheme) : "";
    if (scheme == "http" || scheme == "https") {
        if (!p.authority || host_of(*p.authority).empty()) return refused(url, "a web URL without a host");
        p.scheme = scheme;
        Verdict v;
        v.allowed = true;
        v.url = join(p);
        return v;
    }
    if (scheme == "file" && receiver == Receiver::Desktop) {
        const std::optional<std::string> path = file_url_path(url);
        if (!path) return refused(url, "a file URL of another host or with a broken escape");
        std::string why;
        if (!local_file_allowed(*path, &why)) return refused(url, why.empty() ? "a file that is not shown" : why.c_str());
        p.scheme = scheme;
        Verdict v;
        v.allowed = true;
        v.url = join(p);
        v.path = *path;
        return v;
    }
    return refused(url, "a scheme that is not handed on");
}

} // namespace tb::urlrule
