// The debug log. Support staff switch it on for one program by creating a switch file
// in the per-user log folder; each line is stamped with the local time, the standard-
// time offset and the thread id and appended to the program's log file there.
//
// Places: the log folder is tb::platform::log_dir(). It is created 0700 when missing
// and refused when it is a symlink, not the user's own or writable by the group or
// others; files in it are opened relative to the opened folder and never through a
// symlink, an existing switch or log file is used only when it is the user's own and
// writable by nobody else, and a log file is created 0600. The first refusal of a
// process is told in one line on stderr.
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
// The names, the switch file's level and the time zone are worked out once, while the
// library is being loaded (before other threads use it); the lines take the time with
// localtime_r and its offset from tm_gmtoff, touching no process-wide time-zone state.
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

// What the library works out while it is being loaded: the file names, the level of
// the switch file and the time zone. `g_loaded` is set last, under `g_load_lock`.
std::mutex g_load_lock;
std::atomic<bool> g_loaded{false};
std::atomic<int> g_level{kLevelOff};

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

Names names_of_program() {
    const std::string program = platform::program_name();
    if (program.empty()) return {"debug.qvl", "debug.log", "signmessage-debug", "document-debug"};
    return {with_extension(program, "qvl"), with_extension(program, "log"), "signmessage-" + cut_at_last_dot(program),
            "document-" + cut_at_last_dot(program)};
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

// Whether a folder or file of the log is the user's alone: the user's own, and one that
// no other user can change (the check the binder and the stores make of their places).
// Otherwise another user could switch the log on, or read or fill what it writes.
bool users_own(const struct stat &st, std::string *why) {
    if (st.st_uid != geteuid()) {
        *why = "it belongs to another user";
        return false;
    }
    return platform::trusted_place(st, why);
}

// Says once per process, on stderr, why the log leaves a folder or file alone: the log
// itself cannot tell, and a log that stays silent would look like one switched off.
std::atomic<bool> g_refusal_told{false};

void tell_refusal(const std::string &path, const std::string &why) {
    if (g_refusal_told.exchange(true)) return;
    const std::string text = "Tamberly debug log: " + path + " is not used: " + why + "\n";
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

// The log folder opened as a directory descriptor, or -1 when it is missing (and not
// to be created), a symlink, not a folder or not the user's alone.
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
    std::string why = "it is not a folder";
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !users_own(st, &why)) {
        close(fd);
        tell_refusal(dir, why);
        return -1;
    }
    return fd;
}

// Opens a regular file of the log folder that is the user's alone; never through a
// symlink, never blocking on a FIFO or a device.
int open_in_log_folder(const std::string &name, int flags, bool create_folder) {
    int dir = open_log_folder(create_folder);
    if (dir < 0) return -1;
    int fd = openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    close(dir);
    if (fd < 0) return -1;
    struct stat st;
    std::string why = "it is not a regular file";
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !users_own(st, &why)) {
        close(fd);
        tell_refusal(platform::log_dir() + "/" + name, why);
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

// Level of the program's switch file, else of "Tamberly.qvl"; off when neither opens.
int examine_switch(const std::string &switchFile) {
    int fd = open_in_log_folder(switchFile, O_RDONLY, false);
    if (fd < 0) fd = open_in_log_folder("Tamberly.qvl", O_RDONLY, false);
    if (fd < 0) return kLevelOff;
    const int level = level_of_switch(fd);
    close(fd);
    return level;
}

void load_locked() {
    // The time zone is read here, once: the line writers then only call localtime_r,
    // which neither reads the environment again nor writes process-wide state.
    tzset();
    g_refusal_told.store(false);
    g_names = names_of_program();
    g_level.store(examine_switch(g_names.switch_file));
    {
        std::lock_guard<std::mutex> guard(g_lock); // lock order: g_load_lock, then g_lock
        g_sign_dumps = 0;
        g_document_dumps = 0;
    }
    g_loaded.store(true, std::memory_order_release);
}

// Loads the log's state unless the library's load did already (it always has, except
// for a writer that runs in another part's static initialisation before it).
void ensure_loaded() {
    if (g_loaded.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(g_load_lock);
    if (!g_loaded.load(std::memory_order_relaxed)) load_locked();
}

const Names &names() {
    ensure_loaded();
    return g_names;
}

bool logging_on() {
    ensure_loaded();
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

// The standard-time offset east of UTC, in seconds, at the moment `now` whose local time
// is `local`: its own offset outside daylight saving; during it, the offset of a moment
// about half a year (or a quarter) away that is in standard time, or one hour less when
// there is none.
long standard_offset_east(time_t now, const struct tm &local) {
    if (local.tm_isdst <= 0) return local.tm_gmtoff;
    constexpr time_t kDay = 86400;
    for (time_t away : {182 * kDay, -182 * kDay, 91 * kDay, -91 * kDay}) {
        const time_t then = now + away;
        struct tm other;
        if (localtime_r(&then, &other) && other.tm_isdst == 0) return other.tm_gmtoff;
    }
    return local.tm_gmtoff - 3600;
}

std::string line_prefix() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    char stamp[32] = "";
    long east = 0;
    if (localtime_r(&now.tv_sec, &local)) {
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &local);
        east = standard_offset_east(now.tv_sec, local);
    }
    const long offset = east < 0 ? -east : east;
    char prefix[96];
    std::snprintf(prefix, sizeof prefix, "%s.%.3d%c%.2ld%.2ld %ld ", stamp,
                  static_cast<int>(now.tv_nsec / 1000000), east <= 0 ? '-' : '+', offset / 3600,
                  (offset % 3600) / 60, platform::current_thread_id());
    return prefix;
}

void emit(std::string line) {
    line.push_back('\n');
    const std::string &logFile = names().log_file; // before g_lock: see load_locked
    {
        std::lock_guard<std::mutex> guard(g_lock);
        int fd = open_in_log_folder(logFile, O_WRONLY | O_APPEND | O_CREAT, true);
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

// `base` is one of the names, worked out before g_lock is taken (see load_locked).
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
    ensure_loaded();
    return g_level.load();
}

void load_debug_log() {
    std::lock_guard<std::mutex> guard(g_load_lock);
    load_locked();
}

std::string next_sign_message_dump_path() { return next_dump_path(names().sign_dump_base, g_sign_dumps); }

std::string next_document_dump_path() {
    return next_dump_path(names().document_dump_base, g_document_dumps);
}

int create_in_log_folder(const std::string &name) {
    return open_in_log_folder(name, O_WRONLY | O_CREAT | O_EXCL, true);
}

namespace {

// The library examines the switch while it is being loaded, so that VQSGetLoggingLevel
// answers the switch file's level from the start. Defined after every other state of
// this file, so that it runs after their initialisation.
struct LoadWithTheLibrary {
    LoadWithTheLibrary() { load_debug_log(); }
} g_load_with_the_library;

} // namespace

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
    // Reads the state without examining the switch: the library examined it while it
    // was being loaded.
    return tb::capi::g_level.load();
}

} // extern "C"
