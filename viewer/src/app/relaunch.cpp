// Starting a second viewer process and the error form's hand-off.
#include "app/relaunch.h"

#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/command_line.h"
#include "platform/children.h"

extern char **environ;

namespace tb::viewer {

// At most one word is chosen. Flags 0xE give "-prefs" alone, and parse_command_line turns that
// word back into all three flags.
std::vector<std::string> relaunch_arguments(const std::string &program, const std::string &path, int flags,
                                            const std::string &helpPath) {
    std::vector<std::string> argv{program};
    std::string document = path;
    if (flags & kDocPrefsForm) {
        argv.emplace_back("-prefs");
    } else if ((flags & kDocTemporary) && (flags & kDocTemporaryToo)) {
        argv.emplace_back("-t");
    } else if (flags & kDocErrorForm) {
        argv.emplace_back("-error");
    } else if (flags & kDocHelpForm) {
        document = helpPath;
    }
    if (!document.empty()) {
        // A document that looks like a word is passed after "--".
        if (document[0] == '-') argv.emplace_back("--");
        argv.push_back(document);
    }
    return argv;
}

pid_t relaunch(const std::string &program, const std::string &path, int flags, const std::string &helpPath) {
    // argv points into these strings, so args has to stay alive and unchanged until the spawn has
    // returned.
    std::vector<std::string> args = relaunch_arguments(program, path, flags, helpPath);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno. It is stored in errno only
    // after the unlink below, which could overwrite it.
    const int e = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (e != 0) {
        if ((flags & kDocTemporary) && !path.empty()) ::unlink(path.c_str());
        errno = e;
        return -1;
    }
    return pid;
}

void reap_in_background(pid_t pid) {
    if (pid > 0) platform::reap_when_ended(pid);
}

int watch_folder_of(const std::string &file) {
    const size_t slash = file.rfind('/');
    // "a.xfd" gives ".", "/a.xfd" gives "/", and "/tmp/a.xfd" gives "/tmp".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    // IN_NONBLOCK matters to wait_for_hand_off, whose draining loop reads until nothing is left
    // and would hang on a blocking descriptor.
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return -1;
    if (::inotify_add_watch(fd, folder.c_str(), IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {
// The longest single wait: the clock is read again after each, so an injected clock rules
// the end even when no event comes.
constexpr long long kPollSliceMs = 100;
} // namespace

HandOff wait_for_hand_off(int watchFd, const std::string &file, std::chrono::milliseconds limit,
                          const MonotonicClock &clock) {
    if (watchFd < 0) return HandOff::NotWatched;
    const auto end = clock() + limit;
    HandOff result = HandOff::TimedOut;
    for (;;) {
        struct stat st;
        // Events only wake the loop, since they may concern other files in the folder; this look
        // at the file decides. It comes before the clock, so a file already gone at the deadline
        // still counts as Taken.
        if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
            result = HandOff::Taken;
            break;
        }
        const auto now = clock();
        if (now >= end) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        pollfd p{watchFd, POLLIN, 0};
        // Keeps the wait between 1 and 100 ms: 250 left gives 100, 40 gives 40, and a rest rounded
        // down to 0 gives 1, so the loop does not spin.
        const int r = ::poll(&p, 1, static_cast<int>(left > kPollSliceMs ? kPollSliceMs : left < 1 ? 1 : left));
        if (r > 0) {
            alignas(inotify_event) char buffer[4096];
            // The events are thrown away, but they must be read, or poll would return at once
            // every time.
            while (::read(watchFd, buffer, sizeof buffer) > 0) {
            }
        }
    }
    ::close(watchFd);
    return result;
}

} // namespace tb::viewer
