// Replacing a file whole through a new file beside it (see replace_file.h).
#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tb::platform {
namespace {

// Symbolic links followed before a target counts as a loop, as the kernel's own bound.
constexpr int kMaxLinks = 40;
// Names tried for the new file before the folder counts as full of them.
constexpr int kNameAttempts = 100;
// The new file's name: a short prefix and random letters, whatever the target's name.
constexpr const char kTemporaryPrefix[] = ".tbsave-";
constexpr int kRandomLetters = 10;

int err_or(int fallback) { return errno ? errno : fallback; }

// The last component of a path.
std::string base_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `path` followed through its symbolic links; a name that does not exist ends the walk.
int follow_links(const std::string &path, std::string *out) {
    std::string at = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT) return err_or(EIO);
            *out = at;
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            *out = at;
            return 0;
        }
        if (hops == kMaxLinks) return ELOOP;
        std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n;
        while ((n = ::readlink(at.c_str(), link.data(), link.size())) >= 0 && static_cast<size_t>(n) == link.size())
            link.resize(link.size() * 2);
        if (n < 0) return err_or(EIO);
        if (n == 0) return ENOENT;
        std::string to(link.data(), static_cast<size_t>(n));
        at = to[0] == '/' ? to : folder_of(at) + "/" + to;
    }
}

} // namespace

std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

int FileReplacement::open(const std::string &target) {
    discard();
    taken_ = false;
    if (target.empty()) return ENOENT;
    if (int err = follow_links(target, &replaced_); err != 0) return err;
    replacedName_ = base_of(replaced_);
    if (replacedName_.empty()) return EISDIR;
    const std::string folder = folder_of(replaced_);
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return err_or(EIO);
    // A file that is there keeps its mode, given at commit (a read-only mode given at once
    // would not change the writing, but the file stays private until complete); a new one
    // is created with 0666 and the kernel applies the creation mask, as to any new file.
    struct stat old {};
    keepMode_ = ::fstatat(folder_, replacedName_.c_str(), &old, 0) == 0;
    mode_ = keepMode_ ? (old.st_mode & 07777) : 0;
    static const char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        unsigned char bytes[kRandomLetters];
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
            int err = err_or(EIO);
            close_all();
            return err;
        }
        std::string name = kTemporaryPrefix;
        for (unsigned char b : bytes) name += kLetters[b % 36];
        const int fd = ::openat(folder_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                keepMode_ ? 0600 : 0666);
        if (fd >= 0) {
            fd_ = fd;
            name_ = name;
            temporary_ = (folder == "/" ? std::string() : folder) + "/" + name;
            return 0;
        }
        if (errno != EEXIST) {
            int err = err_or(EIO);
            close_all();
            return err;
        }
    }
    close_all();
    return EEXIST;
}

int FileReplacement::write(const void *data, size_t length) {
    if (fd_ < 0) return EBADF;
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd_, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? err_or(EIO) : EIO;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

bool FileReplacement::still_ours() const {
    struct stat mine {}, named {};
    return fd_ >= 0 && ::fstat(fd_, &mine) == 0 &&
           ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && mine.st_dev == named.st_dev &&
           mine.st_ino == named.st_ino;
}

int FileReplacement::commit() {
    taken_ = false;
    if (fd_ < 0) return EBADF;
    int err = 0;
    if (keepMode_ && ::fchmod(fd_, mode_) != 0) err = err_or(EIO);
    if (err == 0 && ::fsync(fd_) != 0) err = err_or(EIO);
    if (err == 0 && !still_ours()) {
        // Another file stands under the new file's name: neither it nor the replaced file
        // is touched, and the created file (wherever its name now is) is not ours to find.
        taken_ = true;
        name_.clear();
        err = EEXIST;
    }
    if (err != 0) {
        discard();
        return err;
    }
    if (::renameat(folder_, name_.c_str(), folder_, replacedName_.c_str()) != 0) {
        err = err_or(EIO);
        discard();
        return err;
    }
    static_cast<void>(::fsync(folder_));
    close_all();
    return 0;
}

void FileReplacement::discard() {
    if (fd_ >= 0 && !name_.empty() && still_ours()) ::unlinkat(folder_, name_.c_str(), 0);
    close_all();
}

void FileReplacement::close_all() {
    if (fd_ >= 0) ::close(fd_);
    if (folder_ >= 0) ::close(folder_);
    fd_ = folder_ = -1;
    name_.clear();
    temporary_.clear();
}

} // namespace tb::platform
