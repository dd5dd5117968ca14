// What the URL module adds to the message loop's wait: the HTTP layer's sockets and timer,
// the display-site connections waiting for an outcome, the started browser programs.
#pragma once

#include <poll.h>

#include <vector>

namespace tb::urlagent {

// Adds the descriptors and lowers *timeoutMs (-1: no limit) to the nearest due time.
void url_wait_set(std::vector<pollfd> &fds, int *timeoutMs);
// The pass after the wait.
void url_on_ready(const std::vector<pollfd> &fds);

} // namespace tb::urlagent
