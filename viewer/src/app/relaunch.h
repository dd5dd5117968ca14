// Starting a second viewer process (preferences, help, an error form, a second form) and
// waiting for a relaunched viewer to take over the error form's file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/instrumented.h"

namespace tb::viewer {

// The argument vector of a relaunch: the program, then the first word that applies of
// flags 0x2 "-prefs", 0x4 with 0x8 "-t", 0x1 "-error"; flags 0x80 replace the path by the
// help form's path; then the path when there is one. Each is one argument: nothing passes
// through a shell.
std::vector<std::string> relaunch_arguments(const std::string &program, const std::string &path, int flags,
                                            const std::string &helpPath);

// Starts the program with those arguments (posix_spawn, the caller's environment and
// folder). On failure, a temporary file (flags 0x4) at the path is deleted. The child's
// process id, or -1 with errno.
pid_t relaunch(const std::string &program, const std::string &path, int flags, const std::string &helpPath);

// Waits for a started viewer on a thread of its own, so that one which ends is reaped at
// once instead of staying a zombie until this viewer ends. For a pid of a child that
// nobody else waits for.
void reap_in_background(pid_t pid);

// The clock of a wait, injectable so that tests need not wait.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The longest the error-form hand-off waits for the new viewer to delete the file: five
// seconds (longer only in a build instrumented by a sanitizer).
inline constexpr std::chrono::milliseconds kHandOffLimit{5000 * platform::kInstrumentedWaitScale};

enum class HandOff { Taken, TimedOut, NotWatched };

// Watches the file's folder (inotify, deletions and moves) and waits until the file is
// gone or `limit` has passed by `clock`. `watchFd` is an inotify descriptor already
// watching the folder (set up before the relaunch, so no deletion is missed), owned and
// closed by this call; -1 gives NotWatched.
HandOff wait_for_hand_off(int watchFd, const std::string &file, std::chrono::milliseconds limit,
                          const MonotonicClock &clock);

// An inotify descriptor watching the folder of `file` for deletions and moves, or -1.
int watch_folder_of(const std::string &file);

} // namespace tb::viewer
