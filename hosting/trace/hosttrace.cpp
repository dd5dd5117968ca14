// The hosting trace log: marker files, names, line prefix and the appending of lines.
#include "hosting/trace/hosttrace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/places.h"

namespace tb::hosting {

namespace {

// What is decided once per process: whether tracing is on, and the log file's name. All
// of it is constant-initialised (no constructor, no destructor): the plug-in's load and
// unload lines are written from its library's constructor and destructor, which may run
// before or after this file's dynamic initialisation and destruction.
std::once_flag g_decided;
bool g_enabled = false;
char g_log_name[NAME_MAX + 1] = "";

// Serialises the appending of lines, so lines of several threads never interleave.
std::mutex g_write_lock;

// "name.ext" -> "name.<ext>"; a name without '.' gets ".<ext>" appended.
std::string with_extension(const std::string &name, const char *ext) {
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name + "." : name.substr(0, dot + 1)) + ext;
}

// Whether a folder or file of the log is the user's alone: the user's own and writable by
// nobody else. Otherwise another user could switch the trace on or read what it writes.
bool users_own(const struct stat &st) {
    std::string why;
    return st.st_uid == geteuid() && platform::trusted_place(st, &why);
}

// The log folder as a directory descriptor, or -1 when it is missing, a symlink or not the
// user's alone.
int open_log_folder() {
    const std::string dir = platform::log_dir();
    if (dir.empty()) return -1;
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !users_own(st)) {
        close(fd);
        return -1;
    }
    return fd;
}

// A regular file of the log folder that is the user's alone; never through a symlink,
// never blocking on a FIFO.
int open_in_log_folder(const std::string &name, int flags) {
    const int dir = open_log_folder();
    if (dir < 0) return -1;
    const int fd = openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    close(dir);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !users_own(st)) {
        close(fd);
        return -1;
    }
    return fd;
}

void decide() {
    const std::string program = platform::program_name();
    const std::string marker = program.empty() ? std::string("debug.qvl") : with_extension(program, "qvl");
    int fd = open_in_log_folder(marker, O_RDONLY);
    if (fd < 0) fd = open_in_log_folder("Tamberly.qvl", O_RDONLY);
    if (fd < 0) return;
    close(fd);
    const std::string log = program.empty() ? std::string("debug.log") : with_extension(program, "log");
    if (log.size() >= sizeof g_log_name) return; // no file system takes a longer name
    std::memcpy(g_log_name, log.c_str(), log.size() + 1);
    g_enabled = true;
}

// "%Y%m%dT%H%M%S.mmm+hhmm tid " for now.
std::string line_prefix() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    char stamp[32] = "";
    long east = 0;
    if (localtime_r(&now.tv_sec, &local)) {
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &local);
        east = local.tm_gmtoff;
    }
    const long offset = east < 0 ? -east : east;
    char prefix[96];
    std::snprintf(prefix, sizeof prefix, "%s.%.3d%c%.2d%.2d %ld ", stamp, static_cast<int>(now.tv_nsec / 1000000),
                  east < 0 ? '-' : '+', static_cast<int>(offset / 3600), static_cast<int>((offset % 3600) / 60),
                  platform::current_thread_id());
    return prefix;
}

// Whether the format holds a '%' that does not start a "%%" pair.
bool needs_formatting(const char *format) {
    for (const char *p = format; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] != '%') return true;
        ++p;
    }
    return false;
}

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
void cut_to(std::string &text, size_t limit) {
    if (text.size() <= limit) return;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

void write_all(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void write_line(const char *format, va_list args) {
    std::string line = line_prefix();
    const size_t room = kMaxTraceLine - 1 - line.size(); // one byte for the line feed
    if (needs_formatting(format)) {
        // One byte beyond the room, so that cut_to sees whether the cut splits a sequence.
        std::string message(room + 2, '\0');
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(message.data(), message.size(), format, copy);
        va_end(copy);
        if (n < 0) {
            message = format; // a format the C library refuses is still worth seeing
        } else {
            message.resize(static_cast<size_t>(n) < room + 1 ? static_cast<size_t>(n) : room + 1);
        }
        cut_to(message, room);
        line += message;
    } else {
        std::string message(format);
        cut_to(message, room);
        line += message;
    }
    line.push_back('\n');
    std::lock_guard<std::mutex> guard(g_write_lock);
    const int fd = open_in_log_folder(g_log_name, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) return; // a log that cannot be opened is skipped
    write_all(fd, line);
    close(fd);
}

} // namespace

std::string url_for_trace(std::string_view url) {
    const size_t cut = url.find_first_of("?#");
    return std::string(url.substr(0, cut));
}

} // namespace tb::hosting

extern "C" void HostDebugStringf(const char *format, ...) {
    const int saved = errno;
    try {
        std::call_once(tb::hosting::g_decided, tb::hosting::decide);
        if (tb::hosting::g_enabled && format) {
            va_list args;
            va_start(args, format);
            tb::hosting::write_line(format, args);
            va_end(args);
        }
    } catch (...) {
        // Out of memory: the line is lost, the caller is not disturbed.
    }
    errno = saved;
}
