// The plug-in's objects: the plug-in object (factory) that NSGetFactory makes, one
// instance per embedded form with its stream listener, and the working object behind each
// instance that downloads the form, starts the viewer on it and serves the viewer's
// requests to show and post URLs through the browser.
#pragma once

#include <cstdint>
#include <string>

#include "hosting/plugin/interfaces.h"

namespace tb::hosting {

// Status texts of the plug-in (14600-14613); nullptr for another id.
const char *status_text(int id);

// The three form types and the viewer that shows them: the installation's viewer, found
// beside the plug-in's file (../bin/lumaview), or TAMBERLY_PLUGIN_VIEWER. Empty for another
// type.
std::string viewer_for_type(const char *mime_type);

// The MIME description a host reads: type:extension:description, separated by ';'.
const char *mime_description();

// Writes a failure to the trace: the text, the code and, for an operating-system code,
// its text.
void plug_result(const char *text, Result code);

// Whether `path` may be posted for the viewer: a regular file of this user, mode 0600,
// directly in the event channel's spool folder, reached without following a link.
bool postable_file(const std::string &path);
// The URL to hand the browser for a URL of the viewer's, or "" when the one rule on URLs
// (platform/urlrule) does not let a page have it: http and https URLs, and URLs without a
// scheme resolved against `page` (the URL of the form's download), after the URL
// Standard's clean-up.
std::string url_for_page(const std::string &url, const std::string &page);

// The largest download taken by default (the largest form the embedding protocol carries
// whole), and the setting that changes it: TAMBERLY_PLUGIN_MAX_DOWNLOAD, a count of bytes
// from 1 up.
inline constexpr uint64_t kDefaultMaxDownload = 64ull << 20;
// The cap in force: the setting when it is a whole number of bytes from 1 up, else the
// default.
uint64_t max_download();

} // namespace tb::hosting
