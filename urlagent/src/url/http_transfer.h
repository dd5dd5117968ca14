// The agent's own network transfer: a request's data posted with the HTTP layer
// (urlagent/www), its progress in the request's status row, the answer returned to the
// viewer (a form, when the request asks for one) or shown like a link (the viewer's display
// site, else the user's browser program), errors registered by name, interrupted posts
// retried while that is safe.
#pragma once

#include <poll.h>

#include <string>
#include <vector>

#include "url/transfers.h"
#include "urlagent/www/www.h"

namespace tb::urlagent {

class HttpTransfers : public Transfers {
  public:
    HttpTransfers();
    ~HttpTransfers() override;
    int16_t perform_network(SarvekInstance *inst, const std::string &address, VQSObject data,
                            const char *contentType) override;
    // Shows the address in the user's browser through the launcher; 23158 when none
    // could be started.
    int16_t send_url_request(SarvekInstance *inst, const std::string &address) override;
    bool network_idle() override;
};

// The HTTP layer's engine while the network transfers are in use (null otherwise).
www::Engine *http_engine();

// The HTTP layer's part of the message loop: its sockets and longest wait, and the pass
// after the wait. Without the network transfers in use they add nothing.
void http_wait_set(std::vector<pollfd> &fds, int *timeoutMs);
void http_on_ready(const std::vector<pollfd> &fds);

// A network request's row in the status window, made when it is first needed.
void ensure_status_row(SarvekInstance *inst);
// The progress of a post in its request's row: looking up the host, connecting, sending
// (then waiting for the answer once all bytes of the body have gone) and receiving.
void show_post_progress(SarvekInstance *inst, const std::string &host, int64_t bodySize, www::Step step, int64_t done,
                        int64_t total);

// The request body file's suffix: the form suffix for form types, "htm" for URL-encoded
// data, "tmp" for everything else.
std::string body_suffix(const char *contentType);

} // namespace tb::urlagent
