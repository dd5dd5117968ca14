// The debug log. Support staff switch it on for one program by creating a switch file
// in the per-user log folder; each line is stamped with the local time, the standard-
// time offset and the thread id and appended to the program's log file there.
//
// Places: the log folder is tb::platform::log_dir(). It is created 0700 when missing
// and refused when it is a symlink or not the user's own; files in it are opened
// relative to the opened folder and never through a symlink, and a log file is
// created 0600.
//
// Names (the program name is the executable's file name without its folder):
//   switch file   the name with the text after its last '.' replaced by "qvl";
//                 "debug.qvl" without a name; "Tamberly.qvl" tried second
//   log file      likewise with "log"; "debug.log" without a name
//   dump bases    "signmessage-<name cut at its last '.'>" / "document-<...>",
//                 "signmessage-debug" / "document-debug" without a name
// Program names here usually have no extension; replacing "the text after the last
// '.'" would then leave the switch file and the log file with one and the same name,
// so a name without '.' gets ".qvl" / ".log" appended instead.
//
// Line: "%Y%m%dT%H%M%S" local time, '.', milliseconds, the sign and hhmm of the
// standard-time offset ('-' at or west of UTC), a space, the thread id, a space, the
// message and "\n". The file is opened, appended to and closed for every line under
// one lock, so it can be read or removed while the program runs.
//
// There is no system debugger to send lines to; with TAMBERLY_DEBUG_STDERR=1 each
// line is also written to stderr.
//
// The writers never fail and never change errno.
#include "tamberly/debuglog.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "debuglog/debuglog_internal.h"
#include "platform/places.h"
#include "platform/utf.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"

namespace tb::capi {

namespace {

constexpr int kLevelOff = 0;
constexpr int kLevelOn = 1;
constexpr int kLevelSignMessage = 1000;

std::once_flag g_switch_once;
std::atomic<int> g_level{kLevelOff}; // set once inside g_switch_once

std::once_flag g_names_once;
struct Names {
    std::string switch_file;
    std::string log_file;
    std::string sign_dump_base;
    std::string document_dump_base;
} g_names;

// Serialises the appending of lines and the numbering of dumps. Constant-initialised,
// so it exists before any thread can write a first line.
std::mutex g_lock;
uint32_t g_sign_dumps = 0;
uint32_t g_document_dumps = 0;

// "name.ext" -> "name.<ext>"; a name without '.' gets ".<ext>" appended.
std::string with_extension(const std::string &name, const char *ext) {
    size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name + "." : name.substr(0, dot + 1)) + ext;
}

std::string cut_at_last_dot(const std::string &name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

const Names &names() {
    std::call_once(g_names_once, [] {
        const std::string program = platform::program_name();
        if (program.empty()) {
            g_names.switch_file = "debug.qvl";
            g_names.log_file = "debug.log";
            g_names.sign_dump_base = "signmessage-debug";
            g_names.document_dump_base = "document-debug";
        } else {
            g_names.switch_file = with_extension(program, "qvl");
            g_names.log_file = with_extension(program, "log");
            g_names.sign_dump_base = "signmessage-" + cut_at_last_dot(program);
            g_names.document_dump_base = "document-" + cut_at_last_dot(program);
        }
    });
    return g_names;
}

// Creates the missing folders of a path, each 0700.
void make_folders(const std::string &path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') {
            std::string part = path.substr(0, at);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
        }
    }
}

// The log folder opened as a directory descriptor, or -1 when it is missing (and not
// to be created), a symlink, not a folder or not the user's own.
int open_log_folder(bool create) {
    const std::string dir = platform::log_dir();
    if (dir.empty()) return -1;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(dir.c_str(), flags);
    if (fd < 0 && errno == ENOENT && create) {
        make_folders(dir);
        fd = open(dir.c_str(), flags);
    }
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

// Opens a regular file of the log folder; never through a symlink, never blocking on
// a FIFO or a device.
int open_in_log_folder(const std::string &name, int flags, bool create_folder) {
    int dir = open_log_folder(create_folder);
    if (dir < 0) return -1;
    int fd = openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    close(dir);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Level of a switch file that opened: 1000 when it begins with "signmessage".
int level_of_switch(int fd) {
    char head[32];
    size_t got = 0;
    while (got < sizeof head) {
        ssize_t n = read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got >= 11 && std::memcmp(head, "signmessage", 11) == 0 ? kLevelSignMessage : kLevelOn;
}

void examine_switch() {
    std::call_once(g_switch_once, [] {
        int fd = open_in_log_folder(names().switch_file, O_RDONLY, false);
        if (fd < 0) fd = open_in_log_folder("Tamberly.qvl", O_RDONLY, false);
        if (fd < 0) return;
        g_level.store(level_of_switch(fd));
        close(fd);
    });
}

bool logging_on() {
    examine_switch();
    return g_level.load() != kLevelOff;
}

void write_all(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string line_prefix() {
    tzset();
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    char stamp[32] = "";
    if (localtime_r(&now.tv_sec, &local)) std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &local);
    // `timezone` is the standard-time offset in seconds west of UTC.
    const long west = ::timezone;
    const long offset = west < 0 ? -west : west;
    char prefix[96];
    std::snprintf(prefix, sizeof prefix, "%s.%.3d%c%.2ld%.2ld %ld ", stamp,
                  static_cast<int>(now.tv_nsec / 1000000), west >= 0 ? '-' : '+', offset / 3600,
                  (offset % 3600) / 60, platform::current_thread_id());
    return prefix;
}

void emit(std::string line) {
    line.push_back('\n');
    {
        std::lock_guard<std::mutex> guard(g_lock);
        int fd = open_in_log_folder(names().log_file, O_WRONLY | O_APPEND | O_CREAT, true);
        if (fd >= 0) {
            write_all(fd, line);
            close(fd);
        }
    }
    if (platform::env("TAMBERLY_DEBUG_STDERR") == "1") write_all(STDERR_FILENO, line);
}

// Formats and writes one line; std::bad_alloc never leaves a writer.
void write_narrow(const char *format, va_list args) {
    if (!format) return;
    try {
        std::string line = line_prefix();
        if (char *message = cp_vsmprintfA(format, args)) {
            line += message;
            cp_freeA(message);
        } else {
            line += format; // a format the engine refuses is still worth seeing
        }
        emit(std::move(line));
    } catch (...) {
    }
}

void write_wide(const TBWChar *format, va_list args) {
    if (!format) return;
    try {
        std::string line = line_prefix();
        const TBWChar *text = format;
        TBWChar *message = cp_vsmprintfW(format, args);
        if (message) text = message;
        size_t n = 0;
        while (text[n]) ++n;
        line += platform::utf16_to_utf8(std::u16string_view(text, n));
        cp_freeW(message);
        emit(std::move(line));
    } catch (...) {
    }
}

std::string next_dump_path(const std::string &base, uint32_t &counter) {
    uint32_t number;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        number = ++counter;
    }
    return platform::log_dir() + "/" + base + "-" + std::to_string(number) + ".xml";
}

} // namespace

int debug_log_level() {
    examine_switch();
    return g_level.load();
}

std::string next_sign_message_dump_path() { return next_dump_path(names().sign_dump_base, g_sign_dumps); }

std::string next_document_dump_path() {
    return next_dump_path(names().document_dump_base, g_document_dumps);
}

int create_in_log_folder(const std::string &name) {
    return open_in_log_folder(name, O_WRONLY | O_CREAT | O_EXCL, true);
}

} // namespace tb::capi

using tb::capi::logging_on;
using tb::capi::write_narrow;
using tb::capi::write_wide;
using tb::capi::ErrnoKeeper;

extern "C" {

void ActualVDebugStringf(const char *format, va_list args) {
    ErrnoKeeper keep;
    write_narrow(format, args);
}

void ActualVDebugStringfW(const TBWChar *format, va_list args) {
    ErrnoKeeper keep;
    write_wide(format, args);
}

void ActualVOnDebugStringf(const char *format, va_list args) {
    ErrnoKeeper keep;
    if (logging_on()) write_narrow(format, args);
}

void ActualVOnDebugStringfW(const TBWChar *format, va_list args) {
    ErrnoKeeper keep;
    if (logging_on()) write_wide(format, args);
}

void DebugStringf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    ActualVDebugStringf(format, args);
    va_end(args);
}

void ActualDebugStringf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    ActualVDebugStringf(format, args);
    va_end(args);
}

void ActualDebugStringfW(const TBWChar *format, ...) {
    va_list args;
    va_start(args, format);
    ActualVDebugStringfW(format, args);
    va_end(args);
}

void ActualOnDebugStringf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    ActualVOnDebugStringf(format, args);
    va_end(args);
}

void ActualOnDebugStringfW(const TBWChar *format, ...) {
    va_list args;
    va_start(args, format);
    ActualVOnDebugStringfW(format, args);
    va_end(args);
}

int VQSGetLoggingLevel(void) {
    // Reads the state without examining the switch: the library examines it while it
    // is being loaded. Before that (or with no switch file) the level is 0.
    return tb::capi::g_level.load();
}

} // extern "C"
