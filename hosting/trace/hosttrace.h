// The hosting trace: the browser plug-in's own small diagnostic log, for a library that
// links none of the system's libraries and so cannot use the API library's debug log.
//
// Switched on by a marker file in the per-user log folder (tb::platform::log_dir()):
// "<program>.qvl", named after the executable that loaded the plug-in (the browser or
// test host), else "Tamberly.qvl". The decision is made once per process. Lines go to
// "<program>.log" in the same folder; "debug.qvl" / "debug.log" stand in when the
// program's name is unknown. The text after a name's last '.' is replaced by "qvl" /
// "log"; a name without '.' gets ".qvl" / ".log" appended, so marker and log never share
// one name.
//
// Line: local time "%Y%m%dT%H%M%S", '.', milliseconds, the local offset from UTC as a
// sign and hhmm (as `date +%z` prints it), a space, the kernel's thread id, a space, the
// message and "\n"; at most kMaxTraceLine bytes in all.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tb::hosting {

// Longest line written, prefix and line feed included; a longer message is cut.
constexpr size_t kMaxTraceLine = 32000;

// A URL as it may appear in a trace: without its query and fragment, which can carry
// session keys and form data.
std::string url_for_trace(std::string_view url);

} // namespace tb::hosting

// Writes one trace line when tracing is on. A format whose only '%' signs are "%%"
// pairs is written unchanged; any other is formatted by printf rules. Never fails
// visibly and leaves errno as it was.
extern "C" void HostDebugStringf(const char *format, ...) __attribute__((format(printf, 1, 2)));
