/*
 * Works out folder and file paths from the environment, checks files inside a given folder, and
 * numbers threads. The path functions cache nothing: each call reads the environment again through
 * env, takes a non-empty override first and otherwise falls back to a system source or fixed
 * default. The two file checks share folder_of, which hands them an open folder descriptor to work
 * under. Only the thread number is kept between calls, and a process-wide fork count tells when it
 * is stale.
 */
#include "places.h"

#include <atomic>
#include <cstdlib>
#include <pthread.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tb::platform {

std::string env(const char *name) {
    const char *v = secure_getenv(name);
    // Unset and set-but-empty both come back as an empty string, so callers treat an empty
    // variable as absent.
    return v ? std::string(v) : std::string();
}

namespace {
std::string home_dir() {
    std::string h = env("HOME");
    if (!h.empty()) return h;
    if (struct passwd *pw = getpwuid(getuid())) return pw->pw_dir;
    return "/tmp";
}

// The size test keeps the root: "/var//" becomes "/var", while "/" and an empty text stay as they
// are.
std::string strip_slash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}
} // namespace

std::string program_path() {
    std::string over = env("TAMBERLY_PROGRAM_PATH");
    if (!over.empty()) return over;
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    // readlink writes no terminating zero, so the length has to come from its result.
    return std::string(buf, static_cast<size_t>(n));
}

std::string program_name() {
    std::string p = program_path();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string program_dir() {
    std::string p = program_path();
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    // A program at "/prog" has its slash at 0, where the cut would leave an empty text;
    // "/opt/x/prog" gives "/opt/x".
    return slash == 0 ? "/" : p.substr(0, slash);
}

std::string windows_dir() {
    std::string over = env("TAMBERLY_WINDOWS_DIR");
    return over.empty() ? std::string("/etc/tamberly") : strip_slash(over);
}

std::string log_dir() {
    std::string over = env("TAMBERLY_LOG_DIR");
    if (!over.empty()) return strip_slash(over);
    std::string state = env("XDG_STATE_HOME");
    // A relative XDG value is ignored like an empty one, so the result does not depend on the
    // working directory.
    if (state.empty() || state[0] != '/') state = home_dir() + "/.local/state";
    return strip_slash(state) + "/tamberly";
}

std::string app_data_dir() {
    std::string over = env("TAMBERLY_APPDATA_DIR");
    if (!over.empty()) return strip_slash(over);
    std::string data = env("XDG_DATA_HOME");
    if (data.empty() || data[0] != '/') data = home_dir() + "/.local/share";
    return strip_slash(data);
}

std::string common_app_data_dir() {
    std::string over = env("TAMBERLY_COMMON_APPDATA_DIR");
    return over.empty() ? std::string("/var/lib") : strip_slash(over);
}

std::string temp_dir() {
    std::string t = env("TMPDIR");
    return t.empty() ? std::string("/tmp") : strip_slash(t);
}

std::string runtime_dir() {
    std::string r = env("XDG_RUNTIME_DIR");
    if (!r.empty() && r[0] == '/') return strip_slash(r) + "/tamberly";
    // The effective user id keeps users apart in a shared temporary folder: id 1000 with neither
    // variable set gives "/tmp/tamberly-1000".
    return temp_dir() + "/tamberly-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

namespace {

// The folder opened when the path's folder part is it (same device and inode), with the
// path's last part; -1 otherwise.
int folder_of(const std::string &folder, const std::string &path, std::string *name) {
    if (folder.empty() || path.empty()) return -1;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return -1;
    *name = path.substr(slash + 1);
    // A trailing slash leaves no name, and the dot names would mean the folder itself or its
    // parent.
    if (name->empty() || *name == "." || *name == "..") return -1;
    const std::string part = slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat a {}, b {};
    // Comparing device and inode accepts other spellings of the same folder, such as "/a/./b" for
    // "/a/b". On success the caller owns the descriptor and must close it.
    if (::fstat(fd, &a) != 0 || ::stat(part.c_str(), &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool regular_at(int fd, const std::string &name) {
    struct stat st {};
    return ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

} // namespace

bool file_directly_in(const std::string &folder, const std::string &path) {
    std::string name;
    const int fd = folder_of(folder, path, &name);
    if (fd < 0) return false;
    const bool r = regular_at(fd, name);
    ::close(fd);
    return r;
}

bool remove_file_directly_in(const std::string &folder, const std::string &path) {
    std::string name;
    const int fd = folder_of(folder, path, &name);
    if (fd < 0) return false;
    const bool r = regular_at(fd, name) && ::unlinkat(fd, name.c_str(), 0) == 0;
    ::close(fd);
    return r;
}

bool trusted_place(const struct stat &st, std::string *why) {
    // Mode 0664 fails here and 0644 passes; on success *why is left untouched.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        if (why) *why = "it can be written by other users";
        return false;
    }
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        if (why) *why = "it belongs to another user";
        return false;
    }
    return true;
}

namespace {
// Bumped in the child of every fork(): the one thread there has a number of its own, so a
// number kept from before the fork is asked for again.
std::atomic<unsigned> g_forks{0};
void forked_child() { g_forks.fetch_add(1, std::memory_order_relaxed); }
} // namespace

// A thread's number never changes while it lives, and every lock and error record asks for
// it: each thread asks the kernel once (and again after a fork) and keeps the answer.
long current_thread_id() {
    // The static initializer registers the handler once per process; a forked child inherits it.
    static const int watching = pthread_atfork(nullptr, nullptr, forked_child);
    (void)watching;
    // This start value differs from the initial fork count of 0, so a thread's first call asks the
    // kernel.
    thread_local unsigned generation = ~0u;
    thread_local long id = 0;
    const unsigned forks = g_forks.load(std::memory_order_relaxed);
    // In a forked child the count has moved from 0 to 1 while the copied generation is still 0, so
    // the number is fetched again; the parent's count does not change.
    if (generation != forks) {
        id = static_cast<long>(syscall(SYS_gettid));
        generation = forks;
    }
    return id;
}

} // namespace tb::platform
