// Replacing a file whole through a new file beside it (see replace_file.h).
#include "platform/replace_file.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// A FIFO and a character device are written into as a stream, as fopen writes them.
bool is_stream(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode); }

// What a file that no save writes is, for the refusal's text; null for a regular file, a
// FIFO and a character device.
const char *kind_of(mode_t mode) {
    if (S_ISREG(mode) || is_stream(mode)) return nullptr;
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "no regular file";
}

// A link's text that is no path: the kernel's own name of what a descriptor holds, as the
// links of /proc/<pid>/fd show it ("pipe:[1234]", "socket:[99]", "anon_inode:[eventfd]").
bool names_no_path(const std::string &text) {
    return !text.empty() && text[0] != '/' && (text.find(":[") != std::string::npos || text.rfind("anon_inode:", 0) == 0);
}

// The extended attributes' names of the file open on `fd` (none where the file system keeps
// none). False when they cannot be read.
bool attribute_names(int fd, std::vector<std::string> *names) {
    names->clear();
    std::vector<char> list;
    for (;;) {
        const ssize_t want = ::flistxattr(fd, nullptr, 0);
        if (want < 0) return errno == ENOTSUP;
        if (want == 0) return true;
        list.resize(static_cast<size_t>(want));
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<size_t>(got));
            break;
        }
        if (errno != ERANGE) return false; // ERANGE: an attribute was added meanwhile
    }
    for (size_t at = 0; at < list.size();) {
        const size_t end = std::find(list.begin() + static_cast<long>(at), list.end(), '\0') - list.begin();
        if (end > at) names->emplace_back(list.data() + at, end - at);
        at = end + 1;
    }
    return true;
}

// Whether the file open on `fd` holds the attribute `name` with exactly `value`.
bool same_value(int fd, const std::string &name, const std::vector<char> &value) {
    std::vector<char> mine(value.size() + 1);
    const ssize_t got = ::fgetxattr(fd, name.c_str(), mine.data(), mine.size());
    return got >= 0 && static_cast<size_t>(got) == value.size() && std::equal(value.begin(), value.end(), mine.begin());
}

std::string error_text(int err) {
    char buffer[256];
    return ::strerror_r(err, buffer, sizeof buffer);
}

// Whether `path` names a folder.
bool is_folder(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The last component of a path.
std::string base_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether a link stands among a process's descriptors (/proc/<pid>/fd/N, /proc/self/fd/N,
// which /dev/stdout and /dev/fd/N lead to): what it names is a file some process has open.
bool descriptor_link(const std::string &link) {
    const std::string folder = folder_of(link);
    return folder.rfind("/proc/", 0) == 0 && folder.size() > 9 && folder.compare(folder.size() - 3, 3, "/fd") == 0;
}

// `path` followed through its symbolic links; a name that does not exist ends the walk.
// *viaDescriptor tells whether the walk passed a link of a process's descriptors.
int follow_links(const std::string &path, std::string *out, bool *viaDescriptor) {
    *viaDescriptor = false;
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
        if (descriptor_link(at)) *viaDescriptor = true;
        // What the kernel's link names is reached only through the link itself.
        if (names_no_path(to)) {
            *out = at;
            return 0;
        }
        at = to[0] == '/' ? to : folder_of(at) + "/" + to;
    }
}

} // namespace

std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

namespace {

// The step a failure came from, as the words for it need to know.
// Write: a write into a stream, which keeps what was written; Unwritten: a write of the new
// content before it took the file's place, which leaves the file as it was.
enum class At { Folder, NewFile, Target, TargetAndFolder, Write, Unwritten, Commit, Unreachable };

// Why writing `path` failed with `err` at `step`, in words naming the file.
std::string describe(const std::string &path, At step, int err) {
    const std::string folder = folder_of(path);
    std::string why;
    // The system's own words follow where its error is the reason; where the reason is what
    // this save found (a folder that takes no new files, no free name), they would mislead.
    bool systemSays = true;
    bool leftAsItWas = step == At::Folder || step == At::NewFile || step == At::Target ||
                       step == At::TargetAndFolder || step == At::Unreachable || step == At::Unwritten;
    switch (err) {
    case EACCES:
    case EPERM:
        if (step == At::Folder) why = "its folder " + folder + " may not be opened";
        else if (step == At::NewFile) why = "its folder " + folder + " may not be written, so no file can be made there";
        else if (step == At::TargetAndFolder) why = "neither the file nor its folder " + folder + " may be written";
        else why = "the file may not be written";
        if (err == EPERM && step != At::Folder && step != At::NewFile)
            why += " (the system forbids changing it, as it does a file marked immutable or append-only)";
        break;
    case ENOSPC: why = "the disk is full: there is no room for the new content"; break;
    case EDQUOT: why = "the disk quota is used up: there is no room for the new content"; break;
    case EFBIG: why = "the content is larger than a file may be there"; break;
    case EROFS: why = "it is on a disk that is mounted read-only"; break;
    case ENOENT:
        if (step == At::Unreachable) {
            why = "it is reached only through a link that names no file a save can write";
            systemSays = false;
        } else if ((step == At::Folder || step == At::NewFile) && is_folder(folder)) {
            why = "its folder " + folder + " takes no new files (a save makes a new file there that then takes the "
                                           "file's place)";
            systemSays = false;
        } else if (step == At::Folder || step == At::NewFile) {
            why = "its folder " + folder + " does not exist";
        } else {
            why = "the file is no longer there";
        }
        break;
    case ENOTDIR: why = "a part of its path is no folder"; break;
    case ELOOP: why = "it is reached through more than 40 symbolic links, or through a loop of them"; break;
    case ENAMETOOLONG: why = "its name is too long"; break;
    case EIO: why = "the disk reported an error while it was written"; break;
    case EPIPE: why = "the program reading it stopped reading"; break;
    case ENXIO:
    case ENODEV: why = "the device is not there"; break;
    case EEXIST:
        why = "no free name for the new file could be found in its folder " + folder;
        systemSays = false;
        break;
    default: why = "it could not be written"; break;
    }
    std::string text = path + ": " + why + (systemSays ? " (" + error_text(err) + ")" : std::string());
    struct stat st {};
    if (leftAsItWas && ::lstat(path.c_str(), &st) == 0) text += "; it is left as it was";
    return text;
}

} // namespace

std::string why_not_written(const std::string &path, int err) { return describe(path, At::Target, err); }

int FileReplacement::fail(Step step, int err) {
    step_ = step;
    err_ = err;
    return err;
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

// The new file takes the extended attributes of the file it replaces (its access ACL is one,
// "system.posix_acl_access"; "security." ones where the process may set them), set through
// its descriptor, and loses what it has that the old file has not (an ACL given by the
// folder's default ACL). Set after the owner, whose change would clear a file capability.
// The old file is never opened (an open of a name in a folder other users may write could
// reach a file of their choosing): its attributes are read by its name under the folder's
// descriptor, without following a link, and it is checked to be the file found at open()
// before and after. Where any of it cannot be done (a "user." attribute of a file the
// process may not read, an attribute it may not set) the content is to be copied into the
// file itself at commit, which keeps them all.
void FileReplacement::keep_attributes() {
    // Without /proc (a system that mounts none) the name is read by its path.
    const std::string old = ::access("/proc/self/fd", X_OK) == 0
                                ? "/proc/self/fd/" + std::to_string(folder_) + "/" + replacedName_
                                : replaced_;
    auto same_file = [&] {
        struct stat st {};
        return ::fstatat(folder_, replacedName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device_ &&
               st.st_ino == inode_;
    };
    std::vector<std::string> had, has;
    std::vector<char> list, value;
    bool ok = same_file();
    for (ssize_t want; ok && (want = ::llistxattr(old.c_str(), nullptr, 0)) != 0;) {
        if (want < 0) {
            ok = errno == ENOTSUP;
            break;
        }
        list.resize(static_cast<size_t>(want));
        const ssize_t got = ::llistxattr(old.c_str(), list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<size_t>(got));
            break;
        }
        ok = errno == ERANGE; // an attribute was added meanwhile
    }
    for (size_t at = 0; ok && at < list.size();) {
        const size_t end = std::find(list.begin() + static_cast<long>(at), list.end(), '\0') - list.begin();
        if (end > at) had.emplace_back(list.data() + at, end - at);
        at = end + 1;
    }
    for (const std::string &name : had) {
        if (!ok) break;
        ssize_t got = -1;
        for (;;) {
            const ssize_t want = ::lgetxattr(old.c_str(), name.c_str(), nullptr, 0);
            if (want < 0) break;
            value.resize(static_cast<size_t>(want));
            got = want == 0 ? 0 : ::lgetxattr(old.c_str(), name.c_str(), value.data(), value.size());
            if (got >= 0 || errno != ERANGE) break;
        }
        if (got < 0) {
            if (errno == ENODATA) continue; // removed since it was listed
            ok = false;
            break;
        }
        // One the new file already holds alike (a security label the folder gives every file
        // alike) is not set again: setting it may take a privilege.
        value.resize(static_cast<size_t>(got));
        if (same_value(fd_, name, value)) continue;
        ok = ::fsetxattr(fd_, name.c_str(), value.data(), value.size(), 0) == 0;
    }
    if (ok && attribute_names(fd_, &has)) {
        for (const std::string &name : has)
            if (std::find(had.begin(), had.end(), name) == had.end() && ::fremovexattr(fd_, name.c_str()) != 0 &&
                errno != ENODATA)
                ok = false;
    } else {
        ok = false;
    }
    if (!ok || !same_file()) inPlace_ = true;
}

// A FIFO or a character device, opened for writing through the name as given, so that the
// kernel follows whatever links lead there (the links of /proc/self/fd name a pipe by a
// text that is no path). No O_TRUNC: if the name was meanwhile given to a regular file, the
// open changes nothing of it, and the file is refused.
// With `wait` false the open does not wait for a FIFO's reader: a FIFO no program reads is
// refused at once (ENXIO, noReader_), and the descriptor then writes as a blocking one.
int FileReplacement::open_stream(const std::string &target, bool wait) {
    replaced_ = target;
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (wait ? 0 : O_NONBLOCK));
    if (fd < 0) {
        const int err = err_or(EIO);
        struct stat st {};
        if (err == ENXIO && ::stat(target.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) noReader_ = true;
        return fail(Step::Stream, err);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !is_stream(st.st_mode)) {
        const int err = errno ? errno : EEXIST;
        ::close(fd);
        if (err == EEXIST) moved_ = true;
        return fail(Step::Stream, err);
    }
    if (!wait) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            const int err = err_or(EIO);
            ::close(fd);
            return fail(Step::Stream, err);
        }
    }
    fd_ = fd;
    stream_ = true;
    if (S_ISFIFO(st.st_mode)) hold_pipe_signal();
    return 0;
}

// A write into a pipe whose reader has gone raises SIGPIPE, whose default ends the process:
// the writes of a FIFO or a pipe are made with SIGPIPE blocked for this thread, and the write
// fails with EPIPE instead. Held from open() until the descriptor is closed (commit(),
// discard()), on the thread that opened it.
void FileReplacement::hold_pipe_signal() {
    sigset_t pipe, before, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (::pthread_sigmask(SIG_BLOCK, &pipe, &before) != 0) return;
    pipeWasBlocked_ = sigismember(&before, SIGPIPE) == 1;
    pipeWasPending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    pipeHeld_ = true;
}

// The signal a write of this replacement raised is taken from the thread (one that was
// pending before is left for the caller) and the thread's mask is as it was.
void FileReplacement::release_pipe_signal() {
    if (!pipeHeld_) return;
    pipeHeld_ = false;
    sigset_t pipe, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (!pipeWasPending_ && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const struct timespec now {};
        while (::sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    if (!pipeWasBlocked_) ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
}

// Whether the caller may write the file found at open(), asked of the kernel by its name
// under the folder's descriptor without following a link (the file is not opened): 0, or
// the errno that refuses it (EACCES, EPERM, EROFS); *folderToo tells a folder that may not be
// written either, for the same reason. Any other answer leaves the decision to the writing.
int FileReplacement::may_write(bool *folderToo) const {
    if (::faccessat(folder_, replacedName_.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0) return 0;
    const int err = errno;
    if (err != EACCES && err != EPERM && err != EROFS) return 0;
    if (err == EACCES && ::faccessat(folder_, ".", W_OK | X_OK, AT_EACCESS) != 0 && errno == EACCES)
        *folderToo = true;
    return err;
}

// No new file can be made beside the file: where the file itself may be written, the content
// is gathered in an anonymous file in memory and copied into the file at commit, as the
// in-place write of a file whose owner cannot be given; otherwise the save is refused,
// saying that neither may be written.
int FileReplacement::gather_in_memory(int folderErr) {
    const int probe =
        ::openat(folder_, replacedName_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (probe < 0) {
        const int err = err_or(EIO);
        close_all();
        // The file's own refusal, told with the folder's where both refuse for the same reason.
        return fail((err == EACCES || err == EPERM) && (folderErr == EACCES || folderErr == EPERM)
                        ? Step::TargetAndFolder
                        : Step::Target,
                    err);
    }
    ::close(probe);
    const int fd = ::memfd_create("tbsave", MFD_CLOEXEC);
    if (fd < 0) {
        const int err = err_or(EIO);
        close_all();
        return fail(Step::NewFile, folderErr ? folderErr : err);
    }
    fd_ = fd;
    inPlace_ = true;
    return 0;
}

int FileReplacement::open(const std::string &target, bool wait) {
    discard();
    taken_ = inPlace_ = moved_ = stream_ = noReader_ = false;
    delivered_ = 0;
    notRegular_ = nullptr;
    step_ = Step::None;
    err_ = 0;
    target_ = target;
    replaced_.clear();
    if (target.empty()) return fail(Step::Target, ENOENT);
    // What the kernel finds under the name, through every link: a FIFO or a device is
    // written as it is.
    struct stat seen {};
    const bool found = ::stat(target.c_str(), &seen) == 0;
    if (found && is_stream(seen.st_mode)) return open_stream(target, wait);
    bool viaDescriptor = false;
    if (int err = follow_links(target, &replaced_, &viaDescriptor); err != 0) return fail(Step::Folder, err);
    // A folder, a block device or a socket is refused by what the kernel finds. One reached
    // only through a link of /proc whose text names no path (/dev/stdout of a program whose
    // standard output is a socket) is named as the caller gave it.
    if (found && (notRegular_ = kind_of(seen.st_mode)) != nullptr) {
        struct stat end {};
        if (::lstat(replaced_.c_str(), &end) == 0 && S_ISLNK(end.st_mode)) replaced_ = target;
        return fail(Step::Target, S_ISDIR(seen.st_mode) ? EISDIR : EINVAL);
    }
    replacedName_ = base_of(replaced_);
    if (replacedName_.empty()) {
        notRegular_ = "a folder";
        return fail(Step::Target, EISDIR);
    }
    const std::string folder = folder_of(replaced_);
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return fail(Step::Folder, err_or(EIO));
    // A file that is there keeps its mode, given at commit (a read-only mode given at once
    // would not change the writing, but the file stays private until complete); a new one
    // is created with 0666 and the kernel applies the creation mask, as to any new file.
    struct stat old {};
    keepMode_ = ::fstatat(folder_, replacedName_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!keepMode_ && errno != ENOENT) {
        int err = err_or(EIO);
        close_all();
        return fail(Step::Folder, err);
    }
    // A folder, a block device or a socket is never replaced by a plain file.
    if (keepMode_ && (notRegular_ = kind_of(old.st_mode)) != nullptr) {
        close_all();
        return fail(Step::Target, S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
    }
    if (keepMode_ && is_stream(old.st_mode)) { // put there since the name was looked at
        close_all();
        return open_stream(target, wait);
    }
    // The links' texts lead to another file than the kernel's walk (a link of /proc to a
    // file that has no name any more): nothing there is the file to write.
    if (found && (!keepMode_ || old.st_dev != seen.st_dev || old.st_ino != seen.st_ino)) {
        close_all();
        return fail(Step::Unreachable, ENOENT);
    }
    // A file the caller may not write is not replaced, whatever its folder allows: a rename
    // over it asks only the folder. The kernel decides for the effective ids as it decides an
    // open for writing: by the mode, the ACL, an immutable flag, a read-only mount; root's
    // rights are root's. (An append-only file refuses the rename and the write in place.)
    if (keepMode_) {
        bool folderToo = false;
        if (int err = may_write(&folderToo); err != 0) {
            close_all();
            return fail(folderToo ? Step::TargetAndFolder : Step::Target, err);
        }
    }
    mode_ = keepMode_ ? (old.st_mode & 07777) : 0;
    device_ = old.st_dev;
    inode_ = old.st_ino;
    // A file reached through a descriptor's link (/dev/stdout of `prog > out`) is open in
    // some process, which goes on writing into that file: it is written in place, as fopen
    // writes it, never replaced by another file under its name.
    if (keepMode_ && viaDescriptor) return gather_in_memory(0);
    static const char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        unsigned char bytes[kRandomLetters];
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
            int err = err_or(EIO);
            close_all();
            return fail(Step::NewFile, err);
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
            if (keepMode_ && !inPlace_) keep_attributes();
            return 0;
        }
        if (errno != EEXIST) {
            // No new file beside the file, for the folder may not be written: a file that is
            // there is written in place where it may be written. (A folder that takes no new
            // files for another reason, such as /proc's, is not written into.)
            const int err = err_or(EIO);
            if (keepMode_ && (err == EACCES || err == EPERM)) return gather_in_memory(err);
            close_all();
            return fail(Step::NewFile, err);
        }
    }
    close_all();
    return fail(Step::NewFile, EEXIST);
}

int FileReplacement::write(const void *data, size_t length) {
    if (fd_ < 0) return EBADF;
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd_, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(Step::Write, n < 0 ? err_or(EIO) : EIO);
        delivered_ += static_cast<size_t>(n);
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

// The new content copied into the file it replaces, through a descriptor of that file
// opened without following a link and checked to be the file found at open(). Room for the
// whole content is reserved first, so that a full file system refuses before a byte of the
// file changes; the file is then written from its start, cut to the content's length and
// synced.
int FileReplacement::copy_in_place() {
    struct stat made {};
    if (::fstat(fd_, &made) != 0) return fail(Step::Commit, err_or(EIO));
    const off_t length = made.st_size;
    // O_NONBLOCK: a FIFO put under the name since open() must not hold the save.
    const int out = ::openat(folder_, replacedName_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (out < 0) {
        if (errno == ELOOP || errno == ENXIO) {
            moved_ = true;
            return fail(Step::Commit, EEXIST);
        }
        return fail(Step::Target, err_or(EIO));
    }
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
    return err ? fail(Step::Commit, err) : 0;
}

int FileReplacement::commit() {
    taken_ = moved_ = false;
    if (fd_ < 0) return EBADF;
    if (stream_) {
        // What was written is the reader's; only the close can still fail.
        const int err = ::close(fd_) != 0 ? err_or(EIO) : 0;
        fd_ = -1;
        close_all();
        return err ? fail(Step::Write, err) : 0;
    }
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
        return fail(Step::Commit, err);
    }
    if (::renameat(folder_, name_.c_str(), folder_, replacedName_.c_str()) != 0) {
        err = err_or(EIO);
        discard();
        return fail(Step::Commit, err);
    }
    static_cast<void>(::fsync(folder_));
    close_all();
    return 0;
}

std::string FileReplacement::explain(int err) const {
    const std::string &file = replaced_.empty() ? target_ : replaced_;
    if (notRegular_)
        return file + ": it is " + notRegular_ +
               ", not a regular file; a save replaces a regular file or writes into a FIFO or a character device, "
               "and leaves this one as it is";
    if (taken_)
        return file + ": the new file written beside it was replaced by another file before it took the "
                      "file's place; the file is left as it was";
    if (moved_)
        return file + ": another file took its name while the new content was written; neither is changed";
    if (noReader_) return file + ": no program is reading it (it is a FIFO); nothing was written into it";
    const At writing = stream_ ? At::Write : At::Unwritten;
    if (err != 0) return describe(file, writing, err);
    if (err_ == 0) return std::string();
    switch (step_) {
    case Step::Folder: return describe(file, At::Folder, err_);
    case Step::NewFile: return describe(file, At::NewFile, err_);
    case Step::Target: return describe(file, At::Target, err_);
    case Step::TargetAndFolder: return describe(file, At::TargetAndFolder, err_);
    case Step::Unreachable: return describe(file, At::Unreachable, err_);
    case Step::Commit: return describe(file, At::Commit, err_);
    case Step::Write:
    case Step::Stream:
    case Step::None: break;
    }
    return describe(file, step_ == Step::Stream ? At::Target : writing, err_);
}

void FileReplacement::discard() {
    if (fd_ >= 0 && !stream_ && !name_.empty() && still_ours()) ::unlinkat(folder_, name_.c_str(), 0);
    close_all();
}

void FileReplacement::close_all() {
    if (fd_ >= 0) ::close(fd_);
    release_pipe_signal();
    if (folder_ >= 0) ::close(folder_);
    fd_ = folder_ = -1;
    name_.clear();
    temporary_.clear();
}

} // namespace tb::platform
