// Replacing a file whole through a new file beside it (see replace_file.h).
#include "platform/replace_file.h"

#include <fcntl.h>
#include <linux/falloc.h>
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

// Bytes copied at a time from the new file into a file written in place.
constexpr size_t kCopyBytes = 1 << 16;

// What a file that is no regular file is, for the refusal's text; null for a regular file.
const char *kind_of(mode_t mode) {
    if (S_ISREG(mode)) return nullptr;
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "no regular file";
}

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

// The new file takes the owner and group of the file it replaces; where the process may not
// give it them (only a privileged process gives a file to another user, and a user gives it
// only a group of their own), or where the file has other names, the content is to be
// copied into the file itself at commit.
void FileReplacement::keep_owner(const struct stat &old) {
    struct stat made {};
    if (::fstat(fd_, &made) != 0) {
        inPlace_ = true;
        return;
    }
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && ::fchown(fd_, old.st_uid, old.st_gid) != 0)
        inPlace_ = true;
    if (old.st_nlink > 1) inPlace_ = true;
}

int FileReplacement::open(const std::string &target) {
    discard();
    taken_ = inPlace_ = moved_ = false;
    notRegular_ = nullptr;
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
    keepMode_ = ::fstatat(folder_, replacedName_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!keepMode_ && errno != ENOENT) {
        int err = err_or(EIO);
        close_all();
        return err;
    }
    // A folder, a device or a FIFO is never replaced by a plain file.
    if (keepMode_ && (notRegular_ = kind_of(old.st_mode)) != nullptr) {
        close_all();
        return S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
    }
    mode_ = keepMode_ ? (old.st_mode & 07777) : 0;
    device_ = old.st_dev;
    inode_ = old.st_ino;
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
            if (keepMode_) keep_owner(old);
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

FILE *FileReplacement::stream() {
    if (fd_ < 0) {
        errno = EBADF;
        return nullptr;
    }
    const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    FILE *f = ::fdopen(copy, "wb");
    if (!f) ::close(copy);
    return f;
}

bool FileReplacement::still_ours() const {
    struct stat mine {}, named {};
    return fd_ >= 0 && ::fstat(fd_, &mine) == 0 &&
           ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && mine.st_dev == named.st_dev &&
           mine.st_ino == named.st_ino;
}

// The new file's content copied into the file it replaces, through a descriptor of that
// file opened without following a link and checked to be the file found at open(). Room
// for the whole content is reserved first, so that a full file system refuses before a
// byte of the file changes; the file is then written from its start, cut to the content's
// length and synced.
int FileReplacement::copy_in_place() {
    struct stat made {};
    if (::fstat(fd_, &made) != 0) return err_or(EIO);
    const off_t length = made.st_size;
    // O_NONBLOCK: a FIFO put under the name since open() must not hold the save.
    const int out = ::openat(folder_, replacedName_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (out < 0) return errno == ELOOP || errno == ENXIO ? (moved_ = true, EEXIST) : err_or(EIO);
    struct stat st {};
    int err = 0;
    if (::fstat(out, &st) != 0) err = err_or(EIO);
    else if (!S_ISREG(st.st_mode) || st.st_dev != device_ || st.st_ino != inode_) {
        moved_ = true;
        err = EEXIST;
    }
    if (err == 0 && length > 0 && ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, length) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS)
        err = err_or(EIO);
    std::vector<char> chunk;
    if (err == 0 && length > 0) chunk.resize(kCopyBytes);
    for (off_t at = 0; err == 0 && at < length;) {
        const ssize_t n = ::pread(fd_, chunk.data(), chunk.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? err_or(EIO) : EIO;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(out, chunk.data() + done, static_cast<size_t>(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                err = w < 0 ? err_or(EIO) : EIO;
                break;
            }
            done += w;
        }
        at += n;
    }
    if (err == 0 && ::ftruncate(out, length) != 0) err = err_or(EIO);
    if (err == 0 && ::fsync(out) != 0) err = err_or(EIO);
    if (::close(out) != 0 && err == 0) err = err_or(EIO);
    return err;
}

int FileReplacement::commit() {
    taken_ = moved_ = false;
    if (fd_ < 0) return EBADF;
    if (inPlace_) {
        const int err = copy_in_place();
        discard();
        return err;
    }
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

std::string FileReplacement::explain() const {
    if (notRegular_)
        return replaced_ + ": it is " + notRegular_ +
               ", not a regular file; a save replaces a regular file only and leaves this one as it is";
    if (taken_)
        return replaced_ + ": the new file written beside it was replaced by another file before it took the "
                           "file's place; the file is left as it was";
    if (moved_)
        return replaced_ + ": another file took its name while the new content was written; neither is changed";
    return std::string();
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
