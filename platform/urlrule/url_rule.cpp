// The rule on what leaves the programs for another program.
#include "platform/urlrule/url_rule.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/ascii.h"
#include "platform/urlrule/url_parse.h"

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

// A file URL's path with its percent escapes decoded (a "%" without two hex digits stays as
// it is, as the URL Standard keeps it); nullopt when a segment decodes to a NUL.
std::optional<std::string> decoded_path(const WebUrl &u) {
    const std::string encoded = u.pathname();
    std::string out;
    for (size_t i = 0; i < encoded.size(); ++i) {
        int hi = -1, lo = -1;
        if (encoded[i] == '%' && i + 2 < encoded.size()) hi = hex_value(encoded[i + 1]), lo = hex_value(encoded[i + 2]);
        if (hi < 0 || lo < 0) {
            out += encoded[i];
            continue;
        }
        const char c = static_cast<char>(hi * 16 + lo);
        if (c == '\0') return std::nullopt;
        out += c;
        i += 2;
    }
    return out;
}

bool has_control(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// Whether a path holds a byte that the desktop's opener reads otherwise than as part of a
// name: xdg-open echoes the path through the shell's echo (backslash escapes: "\c" ends
// the path there, "\0NNN" is a byte) and reads it line by line (a line break starts
// another argument it may take for a URL); a control character is never a name's.
bool reinterpreted_by_opener(std::string_view path) {
    return path.find('\\') != std::string_view::npos || has_control(path);
}

// Whether a resolved path lies in the kernel's own trees: /proc (a process's environment,
// memory and open files), /sys and /dev. Nothing there is a document to show.
bool in_system_tree(std::string_view real) {
    for (std::string_view root : {"/proc", "/sys", "/dev"})
        if (real.substr(0, root.size()) == root && (real.size() == root.size() || real[root.size()] == '/'))
            return true;
    return false;
}

// Whether an open file lies on one of the kernel's file systems, wherever it is mounted.
bool on_system_filesystem(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEVPTS_SUPER_MAGIC: return true;
    default: return false;
    }
}

// Whether a path has a "." or ".." segment. A desktop opener removes them by text, where
// the system resolves them through symbolic links, so the two can reach different files.
bool has_dot_segment(std::string_view path) {
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = path.find('/', at);
        const std::string_view seg = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        if (seg == "." || seg == "..") return true;
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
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

enum class Start { Plain, Script, Program, DesktopEntry, JavaLaunch, Unknown };

// How far into a file the desktop looks for a Java Web Start file's "<jnlp" (its MIME
// database's magic).
constexpr size_t kJnlpMagicSpan = 256;

// What the start of a file says it is, as the desktop tells a file without a known suffix:
// a script, a program (ELF, or "MZ": a Windows program, which a desktop with wine runs), a
// Java Web Start file, a desktop entry. A desktop entry's first group may follow blank and
// comment lines; when those fill the whole of what was read, the file cannot be told.
Start start_of(const std::string &bytes, bool more) {
    std::string_view s(bytes);
    if (s.substr(0, 2) == "MZ") return Start::Program;
    if (s.substr(0, kJnlpMagicSpan + 5).find("<jnlp") != std::string_view::npos) return Start::JavaLaunch;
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

// The suffixes that only show, each with the MIME types the desktop's opener may take its
// content for (as `file --brief --mime-type` names them): a file of such a suffix is
// handed on only when its content is of one of them. Text is plain text; a form is XML
// or, compressed or without a declaration, plain text.
struct Promise {
    const char *suffix;
    const char *types; // separated by single spaces
};
constexpr Promise kPromises[] = {
    {"txt", "text/plain text/csv inode/x-empty"},
    {"text", "text/plain text/csv inode/x-empty"},
    {"csv", "text/plain text/csv inode/x-empty"},
    {"log", "text/plain text/csv inode/x-empty"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp image/x-ms-bmp"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"webp", "image/webp"},
    {"pdf", "application/pdf"},
    {"xfdl", "text/xml application/xml text/plain"},
    {"xfd", "text/xml application/xml text/plain"},
    {"frm", "text/xml application/xml text/plain"},
};

// The types a lower-case suffix that only shows promises; null for another suffix.
const char *promised_types(std::string_view suffix) {
    for (const Promise &p : kPromises)
        if (suffix == p.suffix) return p.types;
    return nullptr;
}

bool promises(const std::string &suffix, std::string_view type) {
    const char *types = promised_types(lowered(suffix));
    if (!types || type.empty()) return false;
    std::string_view list(types);
    while (!list.empty()) {
        const size_t space = list.find(' ');
        if (list.substr(0, space) == type) return true;
        list.remove_prefix(space == std::string_view::npos ? list.size() : space + 1);
    }
    return false;
}

// The types the desktop's opener starts a program for, or reads as a program to run, when
// it takes a file's content for them.
bool type_that_runs(std::string_view type) {
    static const std::string_view kRuns[] = {
        "application/x-executable",    "application/x-pie-executable", "application/x-sharedlib",
        "application/x-dosexec",       "application/vnd.microsoft.portable-executable",
        "application/x-ms-dos-executable", "application/x-mach-binary", "application/x-shellscript",
        "text/x-shellscript",          "text/x-msdos-batch",           "application/x-java-jnlp-file",
        "application/x-desktop",       "application/java-archive",     "application/x-java-applet"};
    for (std::string_view r : kRuns)
        if (type == r) return true;
    return type.substr(0, 14) == "text/x-script.";
}

// The MIME type of an open file's content as the desktop's opener tells it on a desktop
// without a type database program of its own (xdg-mime runs `file --brief --dereference
// --mime-type`, which is libmagic with its compiled database): "inode/x-empty" for an
// empty file; "" when libmagic cannot tell or cannot be loaded. Read from the start,
// whatever the descriptor's offset.
std::string content_type(int fd, off_t size) {
    if (size == 0) return "inode/x-empty";
    struct Cookie {
        magic_t m = nullptr;
        bool tried = false;
        ~Cookie() {
            if (m) magic_close(m);
        }
    };
    thread_local Cookie cookie;
    if (!cookie.tried) {
        cookie.tried = true;
        cookie.m = magic_open(MAGIC_MIME_TYPE);
        if (cookie.m && magic_load(cookie.m, nullptr) != 0) {
            magic_close(cookie.m);
            cookie.m = nullptr;
        }
    }
    if (!cookie.m || ::lseek(fd, 0, SEEK_SET) != 0) return "";
    const char *type = magic_descriptor(cookie.m, fd);
    return type ? std::string(type) : std::string();
}

Verdict refused(std::string url, const char *reason) {
    Verdict v;
    v.url = std::move(url);
    v.reason = reason;
    return v;
}

} // namespace

std::string resolve_url(const std::string &base, const std::string &reference) {
    if (base.empty()) return reference;
    const std::optional<WebUrl> b = parse_web_url(base, nullptr);
    const std::optional<WebUrl> r = parse_web_url(reference, b ? &*b : nullptr);
    return r ? r->href() : reference;
}

std::string url_scheme(const std::string &url) {
    const std::string s = clean_url(url);
    std::string scheme;
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == ':') return lowered(scheme);
        if (scheme.empty() ? !is_alpha(u) : !(is_alpha(u) || is_digit(u) || c == '+' || c == '-' || c == '.')) break;
        scheme += c;
    }
    return "";
}

std::string without_query(const std::string &url) { return url.substr(0, url.find_first_of("?#")); }

std::optional<std::string> file_url_path(const std::string &url) {
    const std::optional<WebUrl> u = parse_web_url(url, nullptr);
    if (!u || u->scheme != "file" || !u->host.empty()) return std::nullopt;
    return decoded_path(*u);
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
                                        "jar",     "jnlp", "py",  "pl",   "rb",  "php", "js",   "vbs",  "ps1", "deb",
                                        "rpm",     "snap", "flatpakref", "lnk", "url", "command", "tool", "app"};
    for (const char *r : kRuns)
        if (s == r) return DisplayKind::Refused;
    if (promised_types(s)) return DisplayKind::Open;
    return DisplayKind::Ask;
}

bool local_file_allowed(const std::string &path, std::string *why, std::string *resolved) {
    auto no = [why](const char *reason) {
        if (why) *why = reason;
        return false;
    };
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return no("not an absolute path");
    if (reinterpreted_by_opener(path)) return no("a backslash or control character in the file's path");
    if (has_dot_segment(path)) return no("a \".\" or \"..\" segment in the file's path");
    // The opener follows links: the name given and the name of the file reached both count,
    // and the opener is handed the file reached.
    char real[PATH_MAX];
    if (!::realpath(path.c_str(), real)) return no("the file does not exist");
    if (reinterpreted_by_opener(real)) return no("a backslash or control character in the file's path");
    if (in_system_tree(real)) return no("a file of the system's own trees (/proc, /sys, /dev)");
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
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != named.st_dev || st.st_ino != named.st_ino)
        return no("not a regular file");
    if (on_system_filesystem(fd)) return no("a file of the system's own trees (/proc, /sys, /dev)");
    if (noSuffix && (st.st_mode & 0111) != 0) return no("a program: the file has no suffix and may be run");
    auto yes = [&] {
        if (resolved) *resolved = real;
        return true;
    };
    // The opener picks the program by the file's content, not by its name: a name that
    // only shows is believed only when the content is of a type it promises.
    const std::string type = content_type(fd, st.st_size);
    if (type.empty()) return no("what the file is cannot be told from its content");
    if (onlyShows) {
        for (const std::string &s : suffixes)
            if (!promises(s, type)) return no("the file's content is not what its suffix says it is");
        return yes();
    }
    if (type_that_runs(type)) return no("the file's content is a program, a script or a desktop entry");
    // The desktop tells a file without a known suffix by its content: what runs is refused.
    std::string head(kSniffBytes, '\0');
    size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    head.resize(got);
    switch (start_of(head, static_cast<off_t>(got) < st.st_size)) {
    case Start::Plain: return yes();
    case Start::Script: return no("a script");
    case Start::Program: return no("a program");
    case Start::DesktopEntry: return no("a desktop entry");
    case Start::JavaLaunch: return no("a Java Web Start file");
    case Start::Unknown: break;
    }
    return no("what the file is cannot be told from its start");
}

Verdict judge_url(std::string_view input, std::string_view page, Receiver receiver) {
    // The URL is read as the URL Standard reads it, against the page when the page is a
    // URL: an empty URL, as a relative one, names the page itself.
    const std::string url = clean_url(input);
    // The Standard would percent-encode a control character inside a URL; none is handed on.
    if (has_control(url)) return refused(url, "a control character in the URL");
    std::optional<WebUrl> base;
    if (!page.empty()) base = parse_web_url(page, nullptr);
    std::string why;
    const std::optional<WebUrl> u = parse_web_url(url, base ? &*base : nullptr, &why);
    if (!u) return refused(url, why.c_str());
    if (u->scheme == "http" || u->scheme == "https") {
        // A web URL keeps a backslash in its query and fragment; the desktop's opener and
        // mail tools echo what they are handed through the shell, which reads it as an escape.
        if (receiver == Receiver::Desktop && u->href().find('\\') != std::string::npos)
            return refused(u->href(), "a backslash in the URL");
        Verdict v;
        v.allowed = true;
        v.url = u->href();
        return v;
    }
    if (u->scheme == "file" && receiver == Receiver::Desktop) {
        if (!u->host.empty()) return refused(u->href(), "a file URL of another host");
        const std::optional<std::string> path = decoded_path(*u);
        if (!path) return refused(u->href(), "a NUL in the file URL's path");
        std::string real;
        if (!local_file_allowed(*path, &why, &real))
            return refused(u->href(), why.empty() ? "a file that is not shown" : why.c_str());
        Verdict v;
        v.allowed = true;
        v.url = u->href();
        v.path = real;
        return v;
    }
    return refused(u->href(), "a scheme that is not handed on");
}

} // namespace tb::urlrule
