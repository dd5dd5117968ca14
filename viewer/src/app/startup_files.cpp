// Files the viewer's start-up looks after.
#include "app/startup_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tb::viewer {
namespace {

// Unlike a bare mkdir, this accepts a folder that is already there, also through a symbolic link,
// and leaves its mode alone.
bool make_folder(const std::string &path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "Viewer M.N" with a non-zero decimal major and a decimal minor, nothing else.
bool parse_viewer_folder(const char *name, long *major, long *minor) {
    static const char kPrefix[] = "Viewer ";
    // sizeof counts the terminating NUL, so one is taken off to compare the seven characters of
    // the prefix.
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return false;
    const char *p = name + sizeof kPrefix - 1;
    const char *start = p;
    while (*p >= '0' && *p <= '9') ++p;
    // One to six digits, so strtol cannot overflow. "Viewer 6.5" gives 6 and 5, while "Viewer 6"
    // stops here for want of a dot. *major may already be set when the minor part fails, so
    // callers must use the values only on true.
    if (p == start || p - start > 6 || *p != '.') return false;
    *major = std::strtol(start, nullptr, 10);
    const char *m = ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == m || p - m > 6 || *p != 0) return false;
    *minor = std::strtol(m, nullptr, 10);
    return *major != 0;
}

// Copies without overwriting (O_EXCL), 0600.
bool copy_new_file(const std::string &from, const std::string &to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // With O_EXCL the open fails when the name exists, even as a dangling link, so an existing
    // file is never overwritten.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Zero from read is the end of the file; a negative count is an error.
            ok = n == 0;
            break;
        }
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    ::close(in);
    if (::close(out) != 0) ok = false;
    // A partial copy must not stay: copy_previous_preferences takes an existing target as done and
    // would not try again.
    if (!ok) ::unlink(to.c_str());
    return ok;
}

} // namespace

time_t boot_time() {
    // CLOCK_BOOTTIME also counts time spent suspended, so sleep does not move the computed boot
    // time.
    timespec up{};
    ::clock_gettime(CLOCK_BOOTTIME, &up);
    return ::time(nullptr) - up.tv_sec;
}

int delete_stale_temp_files(const std::string &folder, const std::string &pattern, time_t cutoff) {
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return -1;
    // On success the stream owns dirFd and closedir closes it, so closedir has to come after the
    // last use of the descriptor. Only the failure path closes it directly.
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return -1;
    }
    // Names are collected first, so that no entry is deleted while the folder is still being read.
    std::vector<std::string> names;
    while (dirent *e = ::readdir(dir)) {
        // With FNM_PERIOD a leading dot must be matched by a dot in the pattern, so "*" skips
        // hidden names.
        if (::fnmatch(pattern.c_str(), e->d_name, FNM_CASEFOLD | FNM_PERIOD) == 0) names.emplace_back(e->d_name);
    }
    const uid_t me = ::geteuid();
    int deleted = 0;
    for (const std::string &name : names) {
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // A link count above one means that the file has another name elsewhere, so it is left
        // alone.
        if (!S_ISREG(st.st_mode) || st.st_uid != me || st.st_nlink != 1) continue;
        // A file modified exactly at the cutoff stays.
        if (st.st_mtime >= cutoff) continue;
        if (::unlinkat(dirFd, name.c_str(), 0) == 0) ++deleted;
    }
    ::closedir(dir);
    return deleted;
}

std::string viewer_folder(const std::string &userFolder) {
    return userFolder + "/Viewer " + std::to_string(kViewerMajor) + "." + std::to_string(kViewerMinor);
}
std::string prefs_folder(const std::string &userFolder) { return viewer_folder(userFolder) + "/prefs"; }
std::string backup_form_path(const std::string &userFolder) {
    return viewer_folder(userFolder) + "/backup/Backup.xfd";
}

// Parents are made before children, and the first failure stops the chain. Folders made by then
// remain, which does no harm because a later call accepts them.
bool prepare_user_folders(const std::string &userFolder) {
    if (!make_folder(userFolder) || !make_folder(userFolder + "/SSCE514")) return false;
    const std::string v = viewer_folder(userFolder);
    return make_folder(v) && make_folder(v + "/archive") && make_folder(v + "/backup") && make_folder(v + "/prefs");
}

bool copy_previous_preferences(const std::string &userFolder) {
    const std::string target = prefs_folder(userFolder) + "/prefs.config";
    struct stat st;
    // lstat makes even a dangling link count as an existing target. Without a user folder there is
    // nothing to copy, which is a success.
    if (::lstat(target.c_str(), &st) == 0 || !is_folder(userFolder)) return true;
    DIR *dir = ::opendir(userFolder.c_str());
    if (!dir) return false;
    // Starts below every parsed version, so the first candidate wins.
    long bestMajor = -1, bestMinor = -1;
    std::string best;
    while (dirent *e = ::readdir(dir)) {
        long major = 0, minor = 0;
        if (!parse_viewer_folder(e->d_name, &major, &minor)) continue;
        if (major == kViewerMajor && minor == kViewerMinor) continue;
        const std::string candidate = userFolder + "/" + e->d_name + "/prefs/prefs.config";
        if (!is_file(candidate)) continue;
        // Compares numbers, major first: 5.10 beats 5.9, which a comparison of the names as text
        // would reverse.
        if (major > bestMajor || (major == bestMajor && minor > bestMinor)) {
            bestMajor = major;
            bestMinor = minor;
            best = candidate;
        }
    }
    ::closedir(dir);
    if (!best.empty()) copy_new_file(best, target);
    return true;
}

bool create_marker(const std::string &path) {
    // Neither O_EXCL nor O_TRUNC is set, so an existing marker is accepted and its contents stay.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The folders come first because the marker lies in one of them. The marker comes last, so that a
// run which failed earlier is tried again next time.
int run_once(const std::string &userFolder) {
    if (!prepare_user_folders(userFolder)) return -1;
    const std::string marker = prefs_folder(userFolder) + "/RunOnce";
    struct stat st;
    if (::lstat(marker.c_str(), &st) == 0) return 1;
    if (!copy_previous_preferences(userFolder)) return -1;
    return create_marker(marker) ? 0 : -1;
}

} // namespace tb::viewer
