// The plug-in map.
#include "app/plugin_map.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace tb::viewer {
namespace {

// A folder of the effective user without group or other bits, created 0700 when missing.
bool private_folder(const std::string &path) {
    // EEXIST says only that something has this name, so the checks below decide whether it will
    // do.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    // lstat does not follow a symbolic link, so a link in the folder's place fails S_ISDIR. Mode
    // 0700 passes; 0750 leaves 050 under the mask and fails.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// Writes beside the target and renames over it, so a reader finds the old text or the new one,
// never half of it.
bool write_private(const std::string &path, const std::string &text) {
    const std::string tmp = path + ".new";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// A file that cannot be opened gives "", which register_with_map treats as a different boot and
// page_of returns as no page.
std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

std::string plugin_map_folder(const std::string &runtimeFolder) {
    return runtimeFolder + "/viewer/pluginmap";
}

bool register_with_map(const std::string &runtimeFolder, long pid, const std::string &url, time_t bootTime) {
    // Parents come first, because mkdir creates only the last part of a path.
    for (const std::string &f : {runtimeFolder, runtimeFolder + "/viewer",
                                 plugin_map_folder(runtimeFolder)})
        if (!private_folder(f)) return false;
    const std::string folder = plugin_map_folder(runtimeFolder);
    // Integer division drops the seconds: 1000 / 60 * 60 is 960.
    const std::string boot = std::to_string(bootTime / 60 * 60);
    if (read_text(folder + "/.last-restart") != boot) {
        if (DIR *dir = ::opendir(folder.c_str())) {
            const int fd = ::dirfd(dir);
            while (dirent *e = ::readdir(dir))
                if (e->d_name[0] != '.') ::unlinkat(fd, e->d_name, 0);
            ::closedir(dir);
        }
        // Written after the clearing, so a run that stops in between leaves the old mark and the
        // next one clears again.
        if (!write_private(folder + "/.last-restart", boot)) return false;
    }
    // Without a '?', find returns npos and substr keeps the whole URL.
    return write_private(folder + "/" + std::to_string(pid), url.substr(0, url.find('?')));
}

std::string page_of(const std::string &runtimeFolder, long pid) {
    return read_text(plugin_map_folder(runtimeFolder) + "/" + std::to_string(pid));
}

void unregister_from_map(const std::string &runtimeFolder, long pid) {
    ::unlink((plugin_map_folder(runtimeFolder) + "/" + std::to_string(pid)).c_str());
}

} // namespace tb::viewer
