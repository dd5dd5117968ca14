// What the URL module adds to the message loop's wait.
#include "url/loop_wait.h"

#include "browser/browser.h"
#include "site/display_site.h"
#include "url/http_transfer.h"

namespace tb::urlagent {

void url_wait_set(std::vector<pollfd> &fds, int *timeoutMs) {
    http_wait_set(fds, timeoutMs);
    site_wait_set(fds, timeoutMs);
    browser_wait_set(fds, timeoutMs);
}

void url_on_ready(const std::vector<pollfd> &fds) {
    http_on_ready(fds);
    site_on_ready(fds);
    browser_on_ready(fds);
}

} // namespace tb::urlagent
