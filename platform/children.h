// Children that a program starts and does not wait for in place (a second viewer, the URL
// agent, a desktop opener, a browser): each is waited for on a thread of its own, so that
// it is reaped the moment it ends and never stays a zombie until its parent ends.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>

namespace tb::platform {

// Waits for the child `pid` on a thread of its own. The flag turns true once the child
// has ended and been reaped; nothing else may wait for that pid afterwards (its number
// may already belong to another process). A pid of 0 or below gives a flag that is true.
std::shared_ptr<const std::atomic<bool>> reap_when_ended(pid_t pid);

} // namespace tb::platform
