// The one rule that decides what URL from a form, a page or a peer may leave the programs
// for another program: the desktop's opener (xdg-open) or the user's browser program, and
// the web page that hosts an embedded form. The URL agent's browser module, the viewer's
// display site and the browser plug-in all ask it; none keeps a list of its own.
//
// A URL is first cleaned as a browser cleans it (leading and trailing C0 controls and
// spaces removed, tabs and line breaks removed anywhere), then resolved against the page
// the form came from when it has no scheme, then judged by its scheme: http and https
// pass; a local file passes only for the desktop, and only when it is neither a program,
// a script nor a desktop entry; everything else is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tb::urlrule {

// ---- URLs (RFC 3986) ----

// The URL Standard's clean-up of an input: leading and trailing C0 controls and spaces
// removed, then every tab, line feed and carriage return removed wherever it stands.
std::string clean_url(std::string_view input);
// The reference resolved against the base (RFC 3986 section 5.2, strict). An empty base
// leaves the reference as it is.
std::string resolve_url(const std::string &base, const std::string &reference);
// The scheme in lower case, "" when the URL has none.
std::string url_scheme(const std::string &url);
// The URL up to its query or fragment: what a debug log may show.
std::string without_query(const std::string &url);
// The local path of a file URL ("file:" with an empty or "localhost" authority): the
// percent escapes decoded by RFC 3986 ("+" stays "+"); nullopt for another host, a
// malformed escape or an escaped NUL.
std::optional<std::string> file_url_path(const std::string &url);

// ---- local files ----

// How a suffix of a file to be shown is treated: what runs (desktop entries, programs,
// scripts) is never opened, what only shows (text, pictures, PDF, forms) opens at once,
// and anything else is asked for first where a person is there to ask.
enum class DisplayKind {
    Refused, // no valid suffix, or something that runs
    Open,
    Ask,
};
// A suffix is 1 to 10 ASCII letters and digits.
bool valid_suffix(const std::string &suffix);
DisplayKind display_kind(const std::string &suffix);

// The most of a file's start read to tell what it is.
inline constexpr size_t kSniffBytes = 4096;

// Whether a local file may be handed to the opener. Only a regular file (links followed)
// passes; refused are: a name (the one given, or the one a link leads to) whose suffix
// names something that runs or is no valid suffix; a file with no suffix whose execute
// bit is set; and, unless its suffix is one that only shows, a file whose start is a
// desktop entry, a script ("#!") or a program (ELF). `why` (may be null) says why not.
bool local_file_allowed(const std::string &path, std::string *why);

// ---- the rule ----

// Who receives the URL.
enum class Receiver {
    Desktop, // the desktop's opener or the user's browser program: http, https, safe local files
    WebPage, // the web page that hosts the form (a browser, through the plug-in): http, https
};

struct Verdict {
    bool allowed = false;
    std::string url;    // the cleaned URL, resolved against the page: the one to hand on
    std::string path;   // a local file's decoded path (for the Desktop), else ""
    std::string reason; // why it was refused (no query in it), else ""
};

// Judges a URL from a form, a page or a peer. `page` is the URL of the page the form came
// from ("" when there is none): a URL without a scheme (relative, or a bare host name) is
// resolved against it, and refused without one. What passes is an http or https URL with
// a host, with its scheme in lower case and no control character, or, for the Desktop, a
// local file that local_file_allowed lets through.
Verdict judge_url(std::string_view url, std::string_view page, Receiver receiver);

} // namespace tb::urlrule
