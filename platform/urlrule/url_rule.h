// The one rule that decides what URL from a form, a page or a peer may leave the programs
// for another program: the desktop's opener (xdg-open) or the user's browser program, and
// the web page that hosts an embedded form. The URL agent's browser module, the viewer's
// display site and the browser plug-in all ask it; none keeps a list of its own.
//
// A URL is read as the URL Standard (WHATWG) reads it, against the page the form came from
// (url_parse.h): cleaned as a browser cleans it, its host, port and path parsed, and what
// the Standard refuses is refused. It is then judged by its scheme: http and https pass,
// handed on as the Standard serializes them (to the desktop only without a backslash); a
// local file passes only for the desktop, and only when neither its name nor its content
// is of a kind that runs (a program, a script, a desktop entry, an installer, a package, a
// software source, an extension, a shortcut), its content is what a suffix that only
// shows promises, and its path holds nothing the desktop's opener reads otherwise; the
// opener is then handed the file's resolved path. Everything else is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/urlrule/mime_data.h"
#include "platform/urlrule/url_parse.h"

namespace tb::urlrule {

// ---- URLs (the URL Standard; clean_url and the parser in url_parse.h) ----

// The reference resolved against the base by the URL Standard and serialized. An empty
// base, or a result that is no http, https or file URL (or that the Standard refuses),
// leaves the reference as it is.
std::string resolve_url(const std::string &base, const std::string &reference);
// The scheme a browser reads (after the clean-up), in lower case; "" when it reads none.
std::string url_scheme(const std::string &url);
// The URL up to its query or fragment: what a debug log may show.
std::string without_query(const std::string &url);
// The local path of a file URL as the Standard parses it (an empty or "localhost" host,
// dot segments removed): its percent escapes decoded ("+" stays "+", a "%" without two hex
// digits stays as it is); nullopt for another host, no file URL, or an escaped NUL.
std::optional<std::string> file_url_path(const std::string &url);

// ---- local files ----

// How a suffix of a file to be shown is treated: what runs (desktop entries, programs,
// scripts, installers, packages, shortcuts; the table of what runs) is never opened, what only shows (text, pictures, PDF, forms) opens at once,
// and anything else is asked for first where a person is there to ask.
enum class DisplayKind {
    Refused, // no valid suffix, or something that runs
    Open,
    Ask,
};
// A suffix is 1 to 10 ASCII letters and digits.
bool valid_suffix(const std::string &suffix);
DisplayKind display_kind(const std::string &suffix);
// Whether the shared MIME database's globs give a file of this name (its last segment: a
// suffix, a whole name such as "SConstruct", a pattern such as "*.so.[0-9]*") a type that runs.
bool name_runs(std::string_view name);

// Whether a local file may be handed to the opener. Only a regular file (links followed)
// passes; refused are: a path (the one given, or the one a link leads to) holding a
// backslash or a control character, which the opener reads as escapes or as the start of
// another argument; a path with a "." or ".." segment; a file under /proc, /sys or /dev
// (after resolution) or on another of the kernel's file systems; a name (the one given, or
// the one a link leads to) whose suffix names something that runs or is no valid suffix, or
// that a glob of the shared MIME database gives a type of a kind that runs (a whole name,
// "SConscript.*", "*.ps.gz"); a file with no suffix whose execute bit is set. The opener picks the program by the file's
// content, which is told as it tells it (libmagic, read from the file opened here): a
// suffix that only shows passes only for content of a type it promises (plain text for
// txt, that picture's type for png or jpg, PDF for pdf, XML or plain text for forms);
// another file is refused when its content is of a kind that runs, by its type (or a type
// the shared MIME database makes it a subclass of); and any file is refused when its start
// is that of a kind that runs (ELF, "MZ", "#!", a desktop entry's group, "<jnlp", ...), or
// when the shared MIME database's magic, by which the desktops' own openers tell a file,
// tells in its start a type of a kind that runs. A first line longer than the start read
// is judged by what the start shows, as a short one is.
// One table names what runs, by suffix, content type and start, so that what is refused
// by its name is refused by its content under any other. `why` (may be null) says why
// not; `resolved` (may be null) receives the path with every link resolved: the one to
// hand on.
bool local_file_allowed(const std::string &path, std::string *why, std::string *resolved = nullptr);

// ---- the rule ----

// Who receives the URL.
enum class Receiver {
    Desktop, // the desktop's opener or the user's browser program: http, https, safe local files
    WebPage, // the web page that hosts the form (a browser, through the plug-in): http, https
};

struct Verdict {
    bool allowed = false;
    std::string url;    // the URL as the Standard serializes it (refused: as far as it was read)
    std::string path;   // a local file's resolved path (for the Desktop), else ""
    std::string reason; // why it was refused (no query in it), else ""
    // What the receiving program is handed, and nothing else: a local file's resolved path
    // (the file that was judged), else the serialized URL.
    const std::string &handed() const { return path.empty() ? url : path; }
};

// Judges a URL from a form, a page or a peer. `page` is the URL of the page the form came
// from ("" when there is none): a URL without a scheme (relative, or a bare host name) is
// resolved against it, and refused without one. What passes is an http or https URL that
// the URL Standard parses and that holds no control character (for the Desktop, no
// backslash either: its tools echo what they are handed through the shell), or, for the
// Desktop, a local file URL whose file local_file_allowed lets through.
Verdict judge_url(std::string_view url, std::string_view page, Receiver receiver);

} // namespace tb::urlrule
