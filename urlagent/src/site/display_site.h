// The agent's side of the display site: a viewer that shows its form inside a web page
// listens on <runtime folder>/displaysite/<its pid>; the agent offers it every display
// request and every submission of that viewer before it tries anything else. The
// protocol is in docs/display_site.md.
#pragma once

#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/framework.h"

namespace tb::urlagent {

// How long a site may take to answer a call, and to report the outcome of one it took.
inline constexpr int kSiteAnswerMs = 10000;
inline constexpr int64_t kSiteResultSeconds = 120;

// The folder the sites listen in.
std::string display_site_folder();

// Shows the URL through the requesting viewer's display site. Returns 0 or -1 (errors
// registered); *handled is 0 when the site took the URL (the request then waits for its
// outcome) and -1 when the caller goes on with its next way.
int16_t SarvekURLSendURLDisplaySite(SarvekInstance *inst, const std::string &url, int16_t *handled);
// Posts the data (from its start) of the given content type through the display site;
// results as above.
int16_t SarvekURLPostURLDisplaySite(SarvekInstance *inst, const std::string &url, VQSObject data,
                                    const char *contentType, int16_t *handled);

// The frame a request's target window gets: the launch data when set, else "_blank" for
// the actions "link" and "submit" and "_self" for the others.
std::string display_target(SarvekInstance *inst);

// The sites' part of the message loop: the connections waiting for an outcome.
void site_wait_set(std::vector<pollfd> &fds, int *timeoutMs);
void site_on_ready(const std::vector<pollfd> &fds);

} // namespace tb::urlagent
