// Reaping started children on threads of their own.
#include "platform/children.h"

#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace tb::platform {

std::shared_ptr<const std::atomic<bool>> reap_when_ended(pid_t pid) {
    auto ended = std::make_shared<std::atomic<bool>>(pid <= 0);
    if (pid <= 0) return ended;
    try {
        std::thread([pid, ended] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            ended->store(true);
        }).detach();
    } catch (const std::system_error &) {
        // No thread to be had: one look now; a child still running stays unreaped.
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) ended->store(true);
    }
    return ended;
}

} // namespace tb::platform
