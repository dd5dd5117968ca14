#include "places.h"

#include <cstdlib>
#include <limits.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tb::platform {

std::string env(const char *name) {
    const char *v = secure_getenv(name);
    return v ? std::string(v) : std::string();
}

namespace {
std::string home_dir() {
    std::string h = env("HOME");
    if (!h.empty()) return h;
    if (struct passwd *pw = getpwuid(getuid())) return pw->pw_dir;
    return "/tmp";
}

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
    return temp_dir() + "/tamberly-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

bool trusted_place(const struct stat &st, std::string *why) {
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

long current_thread_id() { return static_cast<long>(syscall(SYS_gettid)); }

} // namespace tb::platform
