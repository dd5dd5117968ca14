// The viewer's desktop registration.
#include "registration/xdg_registration.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/ascii.h"

// Registers the viewer as the desktop's handler for its form files, undoes that registration, and
// prepares the machine-wide trust point folders. Registering writes a desktop entry, a MIME
// package and default lines in mimeapps.list, then rebuilds the MIME database when needed; the
// text of each file is built by a function of its own that touches no disk. Files are rewritten
// only when their content differs, so registering again changes nothing. Unregistering removes the
// two files only if they carry the owner marker, and only those default lines that name this
// viewer alone. A failure stops the work and leaves the earlier steps in place.
extern char **environ;

namespace tb::viewer {
namespace {

using platform::trim;

// Marks the files this program wrote, so that unregistering removes nothing else.
constexpr const char *kOwnerKey = "X-Tamberly-Owner=lumaview";
// The same marker as an XML comment, for the MIME package. Unregistering searches for these exact
// texts, so changing either one would leave files written earlier behind.
constexpr const char *kOwnerComment = "<!-- X-Tamberly-Owner=lumaview -->";

// Leaves the output untouched when the file cannot be opened, so a caller that starts with an
// empty string may treat a missing file as an empty one.
bool read_file(const std::string &path, std::string *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *out = s.str();
    return true;
}

// Creates each level in turn: "/a/b" makes "/a", then "/a/b". Only new folders get mode 0700;
// existing ones keep theirs.
bool make_folders(const std::string &path) {
    std::string at;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        at = path.substr(0, pos);
        if (at.empty()) continue;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    // EEXIST also comes back when a plain file has the name, so the end result is checked here. A
    // link to a folder is accepted.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes through a temporary file and a rename, only when the content differs.
bool write_file(const std::string &path, const std::string &text, bool *changed) {
    std::string old;
    // An equal file is left alone, and the false in changed lets register_viewer skip the database
    // rebuild.
    if (read_file(path, &old) && old == text) {
        *changed = false;
        return true;
    }
    // Placed beside the target because a rename replaces a file in one step only within the same
    // file system. The process id keeps two running instances off each other's file.
    const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so the loop goes on from what was done.
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    // Closing comes first in the test so the descriptor is released after a short write too; some
    // file systems report a write error only at close.
    const bool ok = ::close(fd) == 0 && done == text.size();
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    *changed = true;
    return true;
}

// Runs update-mime-database on the folder (an argument array: no shell).
bool refresh_mime_database(const std::string &mimeFolder) {
    // posix_spawnp finds the program through PATH, and the array must end in null.
    const char *argv[] = {"update-mime-database", mimeFolder.c_str(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "update-mime-database", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return false;
    int status = 0;
    // A signal can interrupt the wait, which is then simply repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A final newline adds no empty line: "a\nb" and "a\nb\n" both give two lines.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Ends every line with a newline, the last one too, so text that lacked one gains it. The mimeapps
// functions return the original text when they change nothing, which avoids a needless rewrite.
std::string join_lines(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
}

bool is_section(const std::string &line) {
    const std::string_view t = trim(line);
    return !t.empty() && t.front() == '[' && t.back() == ']';
}

// The key of a "key=value" line, or "".
std::string key_of(const std::string &line, std::string *value) {
    const size_t eq = line.find('=');
    // Finding '=' first also guarantees that the line is not empty when its first character is
    // read.
    if (eq == std::string::npos || line[0] == '#') return "";
    *value = trim(std::string_view(line).substr(eq + 1));
    return std::string(trim(std::string_view(line).substr(0, eq)));
}

const std::string kDefaults = "[Default Applications]";

} // namespace

// HOME is needed only for a variable that is unset or relative. On false, dataHome may already be
// set, so the places must not be used.
bool xdg_places(XdgPlaces *out) {
    const char *home = ::secure_getenv("HOME");
    const char *data = ::secure_getenv("XDG_DATA_HOME");
    const char *config = ::secure_getenv("XDG_CONFIG_HOME");
    // The XDG rule: a relative path in these variables is invalid and ignored.
    if (data && data[0] == '/') out->dataHome = data;
    else if (home && home[0] == '/') out->dataHome = std::string(home) + "/.local/share";
    else return false;
    if (config && config[0] == '/') out->configHome = config;
    else if (home && home[0] == '/') out->configHome = std::string(home) + "/.config";
    else return false;
    return true;
}

std::string desktop_exec_value(const std::string &program) {
    // Inside double quotes, ", `, $ and \ take a backslash; then the whole value escapes
    // its backslashes once more as a desktop entry string; % is doubled as a field code.
    std::string quoted = "\"";
    // For example "/a$b" becomes "/a\$b" in this pass and "/a\\$b" in the next, while "100%"
    // becomes "100%%". One backslash in the path ends up as four.
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += "\"";
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    // The field code for the opened file stays outside the quotes, where launchers expand it.
    return value + " %f";
}

std::string desktop_entry_text(const std::string &program) {
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Tamberly Viewer\n";
    text += "GenericName=Form Viewer\n";
    text += "Comment=Open, fill in, save and print XFDL forms\n";
    text += "Exec=" + desktop_exec_value(program) + "\n";
    text += "Terminal=false\n";
    text += "MimeType=" + std::string(kFormMimeType) + ";" + kFormMimeAlias + ";\n";
    text += "Categories=Office;\n";
    // Sits in the [Desktop Entry] group like the lines above; the X- prefix is what the format
    // sets aside for extensions.
    text += std::string(kOwnerKey) + "\n";
    return text;
}

std::string mime_package_text() {
    std::string text;
    text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Must follow the XML declaration, which has to be the first thing in the document.
    text += std::string(kOwnerComment) + "\n";
    text += "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    text += "  <mime-type type=\"" + std::string(kFormMimeType) + "\">\n";
    text += "    <comment>XFDL Document</comment>\n";
    text += "    <alias type=\"" + std::string(kFormMimeAlias) + "\"/>\n";
    text += "    <glob pattern=\"*.xfdl\"/>\n";
    text += "    <glob pattern=\"*.xfd\"/>\n";
    text += "    <glob pattern=\"*.frm\"/>\n";
    text += "  </mime-type>\n";
    text += "</mime-info>\n";
    return text;
}

std::string mimeapps_with_default(const std::string &text, const std::vector<std::string> &types,
                                  const std::string &desktopFile) {
    std::vector<std::string> lines = split_lines(text);
    // A section index equal to the line count means that the section was not found.
    size_t section = lines.size(), end = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (trim(lines[i]) == kDefaults) {
            section = i;
            end = lines.size();
            for (size_t j = i + 1; j < lines.size(); ++j)
                if (is_section(lines[j])) {
                    end = j;
                    break;
                }
            break;
        }
    }
    std::vector<std::string> missing;
    for (const std::string &type : types) {
        bool has = false;
        if (section < lines.size())
            for (size_t i = section + 1; i < end; ++i) {
                std::string value;
                // Any program already set for the type counts, so a default the user chose is
                // kept. A key with an empty value counts as missing.
                if (key_of(lines[i], &value) == type && !value.empty()) has = true;
            }
        if (!has) missing.push_back(type + "=" + desktopFile + ";");
    }
    if (missing.empty()) return text;
    if (section == lines.size()) {
        // Sets the new section off from what precedes it, unless a blank line is already there.
        if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back("");
        lines.push_back(kDefaults);
        lines.insert(lines.end(), missing.begin(), missing.end());
    } else {
        // After the section's last non-blank line.
        size_t at = end;
        while (at > section + 1 && trim(lines[at - 1]).empty()) --at;
        // With the header at 0, one entry at 1, a blank line at 2 and the next section at 3, the
        // new lines go in at 2, so the blank line still separates the sections. In an empty
        // section they follow the header.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), missing.begin(), missing.end());
    }
    return join_lines(lines);
}

std::string mimeapps_without_default(const std::string &text, const std::vector<std::string> &types,
                                     const std::string &desktopFile) {
    std::vector<std::string> lines = split_lines(text), kept;
    bool inDefaults = false, changed = false;
    for (const std::string &line : lines) {
        // Updated at each header, so every section with this title is searched, not just the
        // first. The same type under another section is left alone.
        if (is_section(line)) inDefaults = trim(line) == kDefaults;
        std::string value;
        // Outside the section the key stays empty and matches no type.
        const std::string key = inDefaults ? key_of(line, &value) : "";
        bool ours = false;
        for (const std::string &type : types)
            if (key == type && (value == desktopFile || value == desktopFile + ";")) ours = true;
        if (ours) {
            changed = true;
            continue;
        }
        kept.push_back(line);
    }
    // Unchanged text goes back as it came, so the caller sees it as equal and writes nothing.
    return changed ? join_lines(kept) : text;
}

// Can be repeated at will: steps already done are recognised by their content. The folders must
// come first, since write_file does not create them.
bool register_viewer(const XdgPlaces &places, const std::string &program, std::string *error) {
    const std::string apps = places.dataHome + "/applications";
    const std::string packages = places.dataHome + "/mime/packages";
    if (!make_folders(apps) || !make_folders(packages) || !make_folders(places.configHome)) {
        *error = "cannot create the user's XDG folders";
        return false;
    }
    bool changed = false, mimeChanged = false;
    if (!write_file(apps + "/" + kDesktopFileName, desktop_entry_text(program), &changed)) {
        *error = "cannot write the desktop entry";
        return false;
    }
    if (!write_file(packages + "/" + kMimePackageName, mime_package_text(), &mimeChanged)) {
        *error = "cannot write the MIME package";
        return false;
    }
    const std::string listPath = places.configHome + "/mimeapps.list";
    std::string list;
    // The result is ignored because a missing mimeapps.list is taken as empty and then created.
    read_file(listPath, &list);
    const std::string updated = mimeapps_with_default(list, {kFormMimeType, kFormMimeAlias}, kDesktopFileName);
    if (updated != list && !write_file(listPath, updated, &changed)) {
        *error = "cannot write mimeapps.list";
        return false;
    }
    struct stat st;
    // A missing cache forces a rebuild even when the package is unchanged, for instance after the
    // cache was deleted.
    const bool haveCache = ::stat((places.dataHome + "/mime/mime.cache").c_str(), &st) == 0;
    if ((mimeChanged || !haveCache) && !refresh_mime_database(places.dataHome + "/mime")) {
        *error = "update-mime-database failed";
        return false;
    }
    return true;
}

// Files that are missing or lack the marker are passed over without an error, so calling this on
// an unregistered system succeeds.
bool unregister_viewer(const XdgPlaces &places, std::string *error) {
    std::string text;
    const std::string desktop = places.dataHome + "/applications/" + kDesktopFileName;
    if (read_file(desktop, &text) && text.find(kOwnerKey) != std::string::npos) ::unlink(desktop.c_str());
    const std::string package = places.dataHome + "/mime/packages/" + kMimePackageName;
    bool mimeChanged = false;
    if (read_file(package, &text) && text.find(kOwnerComment) != std::string::npos) {
        ::unlink(package.c_str());
        mimeChanged = true;
    }
    const std::string listPath = places.configHome + "/mimeapps.list";
    std::string list;
    if (read_file(listPath, &list)) {
        const std::string updated =
            mimeapps_without_default(list, {kFormMimeType, kFormMimeAlias}, kDesktopFileName);
        bool changed = false;
        if (updated != list && !write_file(listPath, updated, &changed)) {
            *error = "cannot write mimeapps.list";
            return false;
        }
    }
    // Runs after the package is removed so that the rebuilt database no longer holds its types.
    if (mimeChanged && !refresh_mime_database(places.dataHome + "/mime")) {
        *error = "update-mime-database failed";
        return false;
    }
    return true;
}

// Returns the full path of the inner folder, or an empty string on failure. Only the two named
// levels are created; the given folder must already exist.
std::string prepare_trust_points(const std::string &allUsersFolder, std::string *error) {
    std::string path = allUsersFolder;
    for (const char *part : {"Tamberly", "KTRV47TrustPoints"}) {
        path += "/";
        path += part;
        // Readable by every user whatever the umask: the trust points are the machine's.
        if (::mkdir(path.c_str(), 0755) == 0 && ::chmod(path.c_str(), 0755) == 0) continue;
        struct stat st;
        // An existing folder is accepted with the permissions it has. errno is tested before stat
        // is called, as stat may overwrite it.
        if (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // When something other than a folder holds the name, the message says "Not a directory"
        // instead of the less helpful "File exists".
        const int e = errno == EEXIST ? ENOTDIR : errno;
        if (error) *error = "could not create " + path + ": " + std::strerror(e);
        return "";
    }
    return path;
}

} // namespace tb::viewer
