// The rule on what leaves the programs for another program.
#include "platform/urlrule/url_rule.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unordered_map>
#include <vector>

#include "platform/ascii.h"
#include "platform/thread_record.h"
#include "platform/urlrule/mime_data.h"
#include "platform/urlrule/url_parse.h"

namespace tb::urlrule {
namespace {

using namespace std::string_view_literals;
using platform::lowered;
using platform::ThreadRecord;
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

// Runs the function on each word of a list separated by `sep`; stops at the first word for
// which it returns true, and says whether there was one.
template <typename F> bool any_word(std::string_view list, char sep, F &&f) {
    while (!list.empty()) {
        const size_t at = list.find(sep);
        if (f(list.substr(0, at))) return true;
        list.remove_prefix(at == std::string_view::npos ? list.size() : at + 1);
    }
    return false;
}

// What a desktop runs, installs or follows rather than shows, kind by kind: the suffixes it
// is known by, the MIME types its content is told as (libmagic's names, which the desktop's
// opener reads from `file`, and the shared MIME database's, which the desktops' own openers
// read), and the starts that tell it where libmagic names no type. The suffix rule and the
// content rule read this one table, so a kind that is refused by its name is refused by
// its content under any other name.
struct Runs {
    const char *what;           // in the reason: "the file's content is <what>"
    std::string_view suffixes;  // lower case, separated by single spaces
    // Separated by single spaces; every type the shared MIME database derives from one
    // of them (its subclasses, under any alias) is refused too. A type ending in "*"
    // stands for every type it begins.
    std::string_view types;
    // Matched alone: a container this kind's content is told as when nothing more can be
    // said, whose subclasses are other programs' documents (a Word file is an OLE storage).
    std::string_view only = {};
    std::string_view starts = {}; // the file's first bytes (after a UTF-8 byte order mark), "|" between
    std::string_view groups = {}; // words in a key file's first group ("[Desktop Entry]"), "|" between
    std::string_view near = {};   // begun within the first kNearSpan bytes, "|" between
};

// How far into a file the desktop's MIME database looks for the markers of `near` (its
// magic for a Java Web Start file's "<jnlp").
constexpr size_t kNearSpan = 256;

// What runs is every type of the installed shared MIME database whose usual handler runs
// code, installs software or adds a software source; a kind's suffixes are every suffix
// the database gives its types (a name of that suffix reaches the same handler). The
// types judged harmless are written down in docs/decisions.md with their reasons.
constexpr Runs kRuns[] = {
    {"a desktop entry", "desktop kdelnk theme", "application/x-desktop", {}, {}, "Desktop Entry|Desktop Action"},
    {"a script",
     "sh bash csh ksh zsh fish command tool shar py py3 py3x pyi pyx wsgi sage pyc pyo pl pm al perl pod t rb mab "
     "php php3 php4 php5 phps js jsm mjs es awk lua tcl tk vbs ps1",
     "application/x-shellscript text/x-shellscript application/x-csh application/x-shar text/x-python text/x-python3 "
     "application/x-python-bytecode application/x-bytecode.python application/x-perl application/x-ruby "
     "text/x-ruby application/x-php text/x-php application/ecmascript application/x-awk text/x-awk text/x-lua "
     "text/tcl text/x-tcl text/vbscript text/x-script.*",
     // JSON, the one subclass of JavaScript, is data.
     "application/javascript", "#!"},
    {"a program", "bin run elf so out appimage app",
     "application/x-executable application/x-pie-executable application/x-sharedlib application/x-mach-binary "
     "application/vnd.appimage application/x-iso9660-appimage",
     {}, "\x7f" "ELF"},
    {"a Windows program", "exe com",
     "application/x-dosexec application/vnd.microsoft.portable-executable application/x-ms-dos-executable "
     "application/x-msdownload application/x-ms-ne-executable",
     {}, "MZ"},
    {"a DOS batch file", "bat cmd", "text/x-msdos-batch application/x-bat"},
    {"a Windows installer", "msi", "application/x-msi", "application/x-ole-storage"},
    {"a Windows shortcut", "lnk", "application/x-ms-shortcut"},
    {"an Internet shortcut", "url", "application/x-mswinurl", {}, {}, "InternetShortcut"},
    {"a Windows registry file", "reg", "text/x-ms-regedit", {}, "REGEDIT|Windows Registry Editor"},
    {"a Java program", "jar class",
     "application/x-java-archive application/java-archive application/x-java-applet application/x-java"},
    {"an Android package", "apk", "application/vnd.android.package-archive"},
    {"a Java Web Start file", "jnlp", "application/x-java-jnlp-file", {}, {}, {}, "<jnlp"},
    {"a Debian package", "deb udeb", "application/vnd.debian.binary-package"},
    {"an RPM package", "rpm spm", "application/x-rpm application/x-source-rpm"},
    // A snap is a SquashFS image, and so is an AppImage's file system.
    {"a snap package", "snap sqsh", "application/vnd.snap application/vnd.squashfs", {}, "hsqs|sqsh"},
    // A Flatpak key file is told by its group near the start, as the database's magic
    // finds it (after a line of text too), and as the first group after comment lines.
    {"a Flatpak reference", "flatpakref", "application/vnd.flatpak.ref", {}, {}, "Flatpak Ref", "[Flatpak Ref]"},
    {"a Flatpak repository file", "flatpakrepo", "application/vnd.flatpak.repo", {}, {}, "Flatpak Repo",
     "[Flatpak Repo]"},
    {"a Flatpak bundle", "flatpak xdgapp", "application/vnd.flatpak application/vnd.xdgapp", {},
     "flatpak\0\1\0\x89\xe5|xdg-app\0\1\0\x89\xe5"sv},
    // Programs in a page description language: their viewers hand them to an interpreter
    // (Ghostscript) whose safe mode has been escaped time and again. A DVI file's handler
    // gives its PostScript specials to the same interpreter. Their compressed forms are
    // told by their globs ("*.ps.gz") and shown through the same viewers.
    {"a PostScript program", "ps eps epsf epsi",
     "application/postscript image/x-eps application/x-gzpostscript application/x-bzpostscript image/x-gzeps "
     "image/x-bzeps",
     {}, "%!|\x04%!|\xc5\xd0\xd3\xc6"},
    {"a DVI file", "dvi", "application/x-dvi application/x-gzdvi application/x-bzdvi", {}, "\xf7\x02"},
    // Told by their names alone: their content is a ZIP archive to libmagic and to the
    // database's magic, which opens in an archive program under any other name.
    {"a browser extension", "xpi", "application/x-xpinstall"},
    {"an office suite extension", "oxt", "application/vnd.openofficeorg.extension"},
};

// The kind a lower-case suffix names; null for a suffix of nothing that runs.
const Runs *runs_by_suffix(std::string_view suffix) {
    for (const Runs &r : kRuns)
        if (any_word(r.suffixes, ' ', [&](std::string_view s) { return s == suffix; })) return &r;
    return nullptr;
}

// The most of one file of the shared MIME database that is read, the most aliases and
// subclasses kept over every data folder, and the most types a walk up the subclasses
// visits and parents it looks at: the installed files are some ten kilobytes (some 400
// aliases and 600 subclasses) and a chain a few types long.
constexpr size_t kMimeFileBytes = 1 << 20;
constexpr size_t kMimePairs = 16384;
constexpr size_t kMimeWalk = 256;
constexpr size_t kMimeWalkParents = 4096;

// The shared MIME database, as the desktop reads it: from the user's data folder and every
// folder of the data search path (/usr/share always among them). Read once; a type may
// have several parents. Of its magic and its globs, only the rules of types of a kind that
// runs are kept.
struct MimeTree {
    std::unordered_map<std::string, std::string> canonical; // alias -> the type it names
    std::unordered_multimap<std::string, std::string> parents;
    MimeMagic magic; // tagged by the kind's place in kRuns
    MimeGlobs globs;

    std::string_view name(std::string_view type) const {
        const auto it = canonical.find(std::string(type));
        return it == canonical.end() ? type : std::string_view(it->second);
    }
};

// A database file's bytes, to its bound.
std::string read_bounded(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(kMimeFileBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// The lines of a database file as pairs of words; a longer file is read to its bound, and
// no more pairs than `left` are taken (it counts down over every folder).
template <typename F> void read_pairs(const std::string &path, size_t &left, F &&take) {
    any_word(read_bounded(path), '\n', [&](std::string_view line) {
        if (left == 0) return true;
        const size_t space = line.find(' ');
        if (space != std::string_view::npos && space > 0 && space + 1 < line.size()) {
            take(std::string(line.substr(0, space)), std::string(platform::trim(line.substr(space + 1))));
            --left;
        }
        return false;
    });
}

bool same_type(const MimeTree &tree, std::string_view a, std::string_view b) {
    return a == b || tree.name(a) == tree.name(b);
}

bool names_type(const MimeTree &tree, std::string_view list, std::string_view type) {
    return any_word(list, ' ', [&](std::string_view t) {
        if (!t.empty() && t.back() == '*') return type.substr(0, t.size() - 1) == t.substr(0, t.size() - 1);
        return same_type(tree, t, type);
    });
}

// The kind a content type is of: the type itself, or a type it is a subclass of (walked
// through the shared MIME database, under every alias), is one of a kind's types. A
// container matched alone ends the walk: what derives from it is judged as itself; with
// `alone`, the type itself is of the kind whose container it is.
const Runs *runs_in_tree(const MimeTree &tree, std::string_view type, bool alone) {
    if (alone)
        for (const Runs &r : kRuns)
            if (names_type(tree, r.only, type)) return &r;
    std::vector<std::string> seen{std::string(type)};
    size_t looked = 0; // parents looked at, over the whole walk
    for (size_t at = 0; at < seen.size() && at < kMimeWalk; ++at) {
        const std::string node = seen[at];
        for (const Runs &r : kRuns)
            if (names_type(tree, r.types, node)) return &r;
        if (at > 0 && std::any_of(std::begin(kRuns), std::end(kRuns),
                                  [&](const Runs &r) { return names_type(tree, r.only, node); }))
            continue;
        for (const std::string_view name : {std::string_view(node), tree.name(node)}) {
            const auto [b, e] = tree.parents.equal_range(std::string(name));
            for (auto it = b; it != e && looked < kMimeWalkParents && seen.size() < kMimeWalk; ++it, ++looked)
                if (std::find(seen.begin(), seen.end(), it->second) == seen.end()) seen.push_back(it->second);
        }
    }
    return nullptr;
}

const MimeTree &mime_tree() {
    static const MimeTree tree = [] {
        MimeTree t;
        std::vector<std::string> folders;
        const char *home = std::getenv("XDG_DATA_HOME");
        const char *user = std::getenv("HOME");
        if (home && *home == '/') folders.emplace_back(home);
        else if (user && *user == '/') folders.push_back(std::string(user) + "/.local/share");
        const char *dirs = std::getenv("XDG_DATA_DIRS");
        any_word(dirs && *dirs ? dirs : "/usr/local/share:/usr/share", ':', [&](std::string_view d) {
            if (!d.empty() && d.front() == '/') folders.emplace_back(d);
            return false;
        });
        folders.emplace_back("/usr/share");
        // Every bound is a total over the folders, read from the installed database's on,
        // so that its own entries are always kept (and, for an alias given twice, win).
        std::reverse(folders.begin(), folders.end());
        // A folder named twice (the search path holds /usr/share too, by default) is read
        // once: its entries would be kept twice and cost every match twice.
        for (std::string &f : folders)
            while (f.size() > 1 && f.back() == '/') f.pop_back();
        std::vector<std::string> once;
        for (std::string &f : folders)
            if (std::find(once.begin(), once.end(), f) == once.end()) once.push_back(std::move(f));
        folders = std::move(once);
        size_t aliases = kMimePairs, subclasses = kMimePairs;
        for (const std::string &f : folders) {
            read_pairs(f + "/mime/aliases", aliases, [&](std::string a, std::string c) { t.canonical.emplace(a, c); });
            read_pairs(f + "/mime/subclasses", subclasses,
                       [&](std::string c, std::string p) { t.parents.emplace(c, p); });
        }
        // The magic and the globs are judged once every folder's types and subclasses are
        // known; each type is looked up once.
        std::unordered_map<std::string, int> tags;
        const MimeTypeTag tag = [&t, &tags](std::string_view type) {
            const auto [it, added] = tags.emplace(std::string(type), -1);
            if (added)
                if (const Runs *r = runs_in_tree(t, type, false)) it->second = static_cast<int>(r - std::begin(kRuns));
            return it->second;
        };
        for (const std::string &f : folders) {
            t.magic.read(read_bounded(f + "/mime/magic"), tag);
            std::string globs = read_bounded(f + "/mime/globs2");
            if (globs.empty()) globs = read_bounded(f + "/mime/globs");
            t.globs.read(globs, tag);
        }
        return t;
    }();
    return tree;
}

const Runs *runs_by_type(std::string_view type) { return runs_in_tree(mime_tree(), type, true); }

// The kind whose type the shared MIME database's magic tells in a file's start, as the
// desktops' own openers (GIO, Qt) tell it where libmagic sees only text or data; null for
// none.
const Runs *runs_by_magic(std::string_view bytes) {
    const int at = mime_tree().magic.match(bytes);
    return at < 0 ? nullptr : &kRuns[at];
}

// The kind whose type a glob of the shared MIME database gives a file's name (its last
// segment), as the desktops' own openers tell a file by its name: a suffix ("*.py"), a
// whole name ("SConstruct") or any other pattern ("SConscript.*", "*.so.[0-9]*"); null for
// none.
const Runs *runs_by_glob(std::string_view path) {
    const size_t slash = path.rfind('/');
    const int at = mime_tree().globs.match(slash == std::string_view::npos ? path : path.substr(slash + 1));
    return at < 0 ? nullptr : &kRuns[at];
}

// What the start of a file says it is, as the desktop tells a file by its content: a kind
// of the table by its first bytes, its first group or a marker near its start, else plain
// content, or nothing yet when what was read holds no line but blank and comment lines
// and the file goes on. A key file's first group may follow blank and comment lines. A
// first line longer than what was read (a minified page, JSON, SVG or XML document) says
// what it is by its start as a short one does: only a group whose name could still be one
// of the table's is not told yet.
struct StartSays {
    const Runs *runs = nullptr;
    bool told = true;
};

// The longest group name of the table, with its brackets.
constexpr size_t longest_group() {
    size_t most = 0;
    for (const Runs &r : kRuns) {
        std::string_view g = r.groups;
        while (!g.empty()) {
            const size_t bar = g.find('|');
            most = std::max(most, std::min(bar, g.size()) + 2);
            g.remove_prefix(bar == std::string_view::npos ? g.size() : bar + 1);
        }
    }
    return most;
}

StartSays start_of(const std::string &bytes, bool more) {
    std::string_view s(bytes);
    for (const Runs &r : kRuns)
        if (any_word(r.near, '|', [&](std::string_view m) {
                return s.substr(0, kNearSpan + m.size()).find(m) != std::string_view::npos;
            }))
            return {&r};
    std::string_view text = s;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    for (const Runs &r : kRuns)
        if (any_word(r.starts, '|', [&](std::string_view m) {
                return s.substr(0, m.size()) == m || text.substr(0, m.size()) == m;
            }))
            return {&r};
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const bool cut = end == std::string_view::npos && more; // a line cut by the read
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r'))
            line.remove_prefix(1);
        // A blank or comment line may go on past the read, and a group follow it.
        if (line.empty() || line.front() == '#') {
            if (cut) return {nullptr, false};
            continue;
        }
        if (line.front() == '[') {
            for (const Runs &r : kRuns)
                if (any_word(r.groups, '|', [&](std::string_view g) { return line.find(g) != std::string_view::npos; }))
                    return {&r};
            // A key file's group is named from its "[" to its "]": one whose start shows
            // none of the table's names is none of them, however long its line.
            if (cut && line.size() < longest_group()) return {nullptr, false};
        }
        return {};
    }
    return {nullptr, !more};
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
    // The thread's own, a ThreadRecord: it serves in the thread's last destructors too.
    Cookie *kept = ThreadRecord<Cookie>::get();
    if (!kept) return "";
    Cookie &cookie = *kept;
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

bool name_runs(std::string_view name) { return runs_by_glob(name) != nullptr; }

DisplayKind display_kind(const std::string &suffix) {
    if (!valid_suffix(suffix)) return DisplayKind::Refused;
    const std::string s = lowered(suffix);
    // The table's suffixes, and any the installed database's globs give a kind that runs.
    if (runs_by_suffix(s) || runs_by_glob("." + s)) return DisplayKind::Refused;
    if (promised_types(s)) return DisplayKind::Open;
    return DisplayKind::Ask;
}

bool local_file_allowed(const std::string &path, std::string *why, std::string *resolved) {
    auto no = [why](std::string_view reason) {
        if (why) *why = reason;
        return false;
    };
    auto its_content_is = [&](const Runs &r) { return no(std::string("the file's content is ") + r.what); };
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
    // The desktops' own openers tell a file by the database's globs as well, which are not
    // all suffixes: a whole name ("SConstruct") or a pattern ("SConscript.*").
    for (const std::string &name : {path, std::string(real)})
        if (const Runs *r = runs_by_glob(name)) return no(std::string("the file's name is that of ") + r->what);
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
    // The opener picks the program by the file's content, not by its name: a name that
    // only shows is believed only when the content is of a type it promises, and content
    // of a kind that runs is refused under any name.
    const std::string type = content_type(fd, st.st_size);
    if (type.empty()) return no("what the file is cannot be told from its content");
    if (onlyShows) {
        for (const std::string &s : suffixes)
            if (!promises(s, type)) return no("the file's content is not what its suffix says it is");
    } else if (const Runs *r = runs_by_type(type)) {
        return its_content_is(*r);
    }
    // A desktop's own opener tells a file by its start where it takes the start for more
    // than its name says (a desktop entry named .txt is a desktop entry to it).
    std::string head(kSniffBytes, '\0');
    size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    head.resize(got);
    const StartSays start = start_of(head, static_cast<off_t>(got) < st.st_size);
    if (start.runs) return its_content_is(*start.runs);
    // The desktops' own openers tell a file by the shared MIME database's magic too, which
    // knows starts libmagic takes for text or data (a Perl script by its "use strict").
    if (const Runs *r = runs_by_magic(head)) return its_content_is(*r);
    if (start.told || onlyShows) {
        if (resolved) *resolved = real;
        return true;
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
