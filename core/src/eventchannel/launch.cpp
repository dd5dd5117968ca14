// Starting the peer programs of the external event channel.
#define TB_SOURCE "src/zec/zec_launch"

#include "eventchannel/launch.h"

#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "eventchannel/transport.h"
#include "platform/children.h"

// Looks a name up in a fixed table, spawns the matching program from a given folder and tells
// whether that child has ended. The entry from find_program goes to start_program, which fills a
// StartedChild for child_ended to query. On an error, start_failure turns the same folder, entry
// and code into a message. The hook is the only mutable state kept between calls.
extern char **environ;

namespace tb::core::zec {
namespace {

// The programs that a send may start when nobody answers under their identifier.
constexpr Program kPrograms[] = {
    {"urlagent", "urlagent", false},
    {"lumaview", "lumaview", true},
    {"ZELK_CLI", "ZELK_CLI", true},
};

std::atomic<void (*)()> g_onChildEnded{nullptr};

} // namespace

const Program *find_program(const char *name) {
    if (!valid_identifier(name)) return nullptr;
    for (const Program &p : kPrograms)
        if (::strcasecmp(p.identifier, name) == 0) return &p;
    return nullptr;
}

int start_program(const std::string &folder, const Program &program, StartedChild *child) {
    *child = StartedChild{};
    if (folder.empty() || folder[0] != '/') return ENOENT;
    std::string path = folder;
    // Both "/opt/app" and "/opt/app/" give "/opt/app/lumaview".
    if (path.back() != '/') path += '/';
    path += program.file;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) return EACCES;
    char restart[] = "-R-";
    // Without the restart argument, argv[1] is null and already ends the list.
    char *argv[3] = {path.data(), program.restartArgument ? restart : nullptr, nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error number directly, so errno is not consulted here.
    const int e = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
    if (e != 0) return e;
    child->pid = pid;
    child->ended = platform::reap_when_ended(pid);
    return 0;
}

std::string start_failure(const std::string &folder, const Program &program, int error) {
    const std::string what = std::string("the program \"") + program.file + "\" ";
    // The folder is tested before the code, because start_program answers ENOENT for an empty or
    // relative folder too.
    if (folder.empty()) return what + "was not found: no application folder is set";
    if (folder[0] != '/')
        return what + "was not found: the application folder \"" + folder + "\" is not an absolute path";
    if (error == ENOENT || error == ENOTDIR) return what + "was not found in the application folder " + folder;
    std::string path = folder;
    if (path.back() != '/') path += '/';
    path += program.file;
    if (error == EACCES) return what + "cannot be started: " + path + " is not an executable file";
    return what + "could not be started from " + path + ": " + std::strerror(error);
}

void set_on_child_ended(void (*hook)()) { g_onChildEnded.store(hook); }

bool child_ended(const StartedChild &child) {
    // A null flag counts as ended, so a default StartedChild never reads as running.
    const bool ended = !child.ended || child.ended->load();
    if (void (*hook)() = g_onChildEnded.load(); ended && hook) hook();
    return ended;
}

} // namespace tb::core::zec
