// The user's web browser: which program shows a URL (the preference
// "overrideDefaultPathToBrowser", else xdg-open), the page a viewer shows (from the
// viewer's plug-in map), and showing a URL: the viewer's display site first, then the
// browser program, started with a fixed argument vector and waited for in the message
// loop through a pidfd. One request talks to the browser at a time; the others wait in
// a list and are resumed in turn.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/framework.h"

namespace tb::urlagent {

// How long a started browser program may take before the request is given up.
inline constexpr int64_t kBrowserSilenceSeconds = 120;
// Bundle id of the preference key "overrideDefaultPathToBrowser".
inline constexpr uint32_t kPrefBrowserPath = 8110;

// The browser chosen for a request.
struct BrowserChoice {
    std::string program;   // a path, or "xdg-open" (searched in PATH); empty: none
    pid_t pid = 0;         // a running browser process: never known here
    int32_t windowId = -1; // the window showing the request's page: never known here (a new one)
    int16_t readiness = -1; // -1: go on with the choice as it is
};

// Turns an "open" command line into a program path, in place: a leading quoted path
// loses its quotes and whatever follows; else a path holding "~" ends at its first space;
// else everything after ".exe" goes; surrounding white space is removed.
void clean_open_command(std::string &command);
// The choice: the cleaned preference when it names an executable file, else xdg-open.
BrowserChoice choose_browser();
// The URL of the page that the request's viewer shows, "" when its plug-in map has none.
// The map is cleared when the machine was started again since it was last read.
std::string page_url_of_viewer(SarvekInstance *inst);
// The map's folder: <runtime folder>/viewer/pluginmap.
std::string plugin_map_folder();

// Shows the URL for the request: display site, else the browser program. 0 with the
// request waiting, or with it answered; -1 with an error registered.
int16_t SarvekURLSendURLRequest(SarvekInstance *inst, const std::string &url);
// Posting through a browser: there is no such way on Linux; *handled is always -1 and
// the caller posts by itself.
int16_t SarvekURLBrowserUpload(SarvekInstance *inst, int16_t *handled);

// The browser's part of the message loop: the started programs' pidfds.
void browser_wait_set(std::vector<pollfd> &fds, int *timeoutMs);
void browser_on_ready(const std::vector<pollfd> &fds);

} // namespace tb::urlagent
