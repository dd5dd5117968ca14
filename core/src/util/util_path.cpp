// Paths, folders, processes and platform of the core.
#define TB_SOURCE "src/zelkutil/zelkutil"

#include "util/util_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core_report.h"
#include "platform/places.h"
#include "tamberly/cp_string.h"

namespace tb::core {

namespace {

constexpr int32_t kMsgCallFailed = 118;
constexpr int32_t kMsgNotFolder = 145;
constexpr int32_t kMsgOsError = 1001;
constexpr int32_t kMsgCwdFailed = 1855;

// Gives a new string, or null once the failed allocation is registered under loc, so callers can
// return the result as it is.
char *copy(const std::string &s, int32_t loc) {
    char *r = cp_strdupA(s.c_str());
    if (!r) TB_CORE_NO_MEMORY(loc);
    return r;
}

// The path with its trailing separators removed, one at a time.
std::string trimmed(const char *path) {
    // The root comes out empty here, unlike in remove_trailing. ZUExtrFileName recognises a path
    // of nothing but separators by that, and ZUGetFullPath, working in "/", builds "/x" and not
    // "//x" for the path "x".
    std::string s(path);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Works in place. The test n > 1 keeps the first character: "a//" becomes "a", "///" becomes "/"
// and an empty path stays empty.
template <class C> int16_t remove_trailing(C *path) {
    if (!path) {
        TB_CORE_INVALID(1890);
        return -1;
    }
    size_t n = 0;
    while (path[n]) ++n;
    while (n > 1 && path[n - 1] == '/') path[--n] = 0;
    return 0;
}

template <class C> int16_t convert_delimiter(C **path, const C *separator) {
    if (!path || !separator || !*separator) {
        TB_CORE_INVALID(1874);
        return -1;
    }
    C *s = *path;
    // A null string behind a valid pointer holds nothing to convert and counts as success.
    if (!s) return 0;
    // The order of this list decides which kind is converted, and the loop stops after the first
    // kind found. With '/' wanted, "a\b:c" becomes "a/b:c" and keeps its ':'.
    for (C from : {C('/'), C('\\'), C(':')}) {
        bool present = false;
        for (C *p = s; *p; ++p)
            if (*p == from) present = true;
        if (!present) continue;
        // If the kind found is already the wanted one, nothing is written but the search still
        // ends, so with '/' wanted "a/b\c" keeps its '\'.
        if (from != *separator)
            for (C *p = s; *p; ++p)
                if (*p == from) *p = *separator;
        break;
    }
    return 0;
}

// Registers the failure and gives -1, so a caller can report and leave in one return statement.
// Taking err by value keeps errno as it was at the call, before the reporting can change it.
int16_t os_failure(int32_t loc, int err, const char *extra) {
    TB_CORE_ERROR(64, err, loc, kMsgOsError, extra);
    return -1;
}

// Gives a copy of the folder, created with its parents when missing.
int16_t standard_folder(const std::string &folder, char **out) {
    // An empty name means that no location is known. It is caught here because ZUCreateAllDirs
    // would register it as a missing argument.
    if (folder.empty()) return -1;
    if (ZUCreateAllDirs(folder.c_str()) != 0) return -1;
    *out = cp_strdupA(folder.c_str());
    if (!*out) {
        TB_CORE_NO_MEMORY(1676);
        return -1;
    }
    return 0;
}

// A folder named by the environment variable wins; otherwise fallback is placed under HOME. With
// the variable empty and HOME "/home/u", the fallback "Desktop" gives "/home/u/Desktop". If both
// are empty, standard_folder refuses the empty name and the call fails.
int16_t home_folder(const char *variable, const char *fallback, char **out) {
    if (!out) {
        TB_CORE_INVALID(1676);
        return -1;
    }
    *out = nullptr;
    try {
        std::string folder = tb::platform::env(variable);
        if (folder.empty()) {
            std::string home = tb::platform::env("HOME");
            if (!home.empty()) folder = home + "/" + fallback;
        }
        if (standard_folder(folder, out) == 0) return 0;
        return os_failure(1676, errno, folder.c_str());
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(1676);
        return -1;
    }
}

} // namespace

char *ZUGetCWD() {
    std::vector<char> buf(255);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return copy(buf.data(), 1848);
        // ERANGE means that the buffer was too small for the path, so the loop retries with 255
        // bytes more; other errors end the call.
        if (errno != ERANGE) {
            TB_CORE_ERROR(8, errno, 1848, kMsgCwdFailed, nullptr);
            return nullptr;
        }
        try {
            buf.resize(buf.size() + 255);
        } catch (const std::bad_alloc &) {
            TB_CORE_NO_MEMORY(1848);
            return nullptr;
        }
    }
}

char *ZUGetFullPath(const char *path) {
    if (!path) {
        TB_CORE_INVALID(1849);
        return nullptr;
    }
    if (path[0] == '/') return copy(path, 1849);
    char *cwd = ZUGetCWD();
    if (!cwd) {
        TB_CORE_CALL(1849, -1);
        return nullptr;
    }
    try {
        // The copy in folder lets the string from ZUGetCWD be freed before the result is built.
        std::string folder = trimmed(cwd);
        cp_freeA(cwd);
        return copy(folder + "/" + path, 1849);
    } catch (const std::bad_alloc &) {
        cp_freeA(cwd);
        TB_CORE_NO_MEMORY(1849);
        return nullptr;
    }
}

// Splits the path at '/' and uses kept as a stack of the segments that survive. For
// "/a/./b/../c//" the "." and the empty segments are dropped, ".." takes "b" off again, and the
// result is "/a/c".
char *ZUGetCanonicalPath(const char *path) {
    if (!path) {
        TB_CORE_INVALID(6141);
        return nullptr;
    }
    try {
        const bool absolute = path[0] == '/';
        const size_t n = std::strlen(path);
        std::vector<std::string> kept;
        size_t i = 0;
        while (i < n) {
            size_t j = i;
            while (j < n && path[j] != '/') ++j;
            std::string seg(path + i, j - i);
            // Steps over the separator. After the last segment i may become n + 1, which still
            // ends the loop.
            i = j + 1;
            if (seg.empty() || seg == ".") continue;
            if (seg == "..") {
                // A kept ".." must not be cancelled by the next one: "../../x" has to stay two
                // levels up, where popping would turn it into "x". In an absolute path a ".." with
                // nothing left to pop is dropped.
                if (!kept.empty() && kept.back() != "..") kept.pop_back();
                else if (!absolute) kept.push_back(seg);
                continue;
            }
            kept.push_back(seg);
        }
        std::string out = absolute ? "/" : "";
        for (size_t k = 0; k < kept.size(); ++k) {
            if (k) out += '/';
            out += kept[k];
        }
        // Only a relative path can be empty here, such as "a/..", because an absolute one starts
        // out as "/".
        if (out.empty()) out.assign(1, '.');
        return copy(out, 6141);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(6141);
        return nullptr;
    }
}

char *ZUExtrFileName(const char *path) {
    if (!path) {
        TB_CORE_INVALID(1850);
        return nullptr;
    }
    try {
        std::string s = trimmed(path);
        // Null without a report: a path of separators has no last element, which is no failure.
        if (s.empty()) return nullptr;
        size_t slash = s.rfind('/');
        return copy(slash == std::string::npos ? s : s.substr(slash + 1), 1850);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(1850);
        return nullptr;
    }
}

char *ZUExtrDirName(const char *path) {
    if (!path) {
        TB_CORE_INVALID(1877);
        return nullptr;
    }
    try {
        std::string s = trimmed(path);
        size_t slash = s.rfind('/');
        // With the separator at index 0, as in "/a", the part before it would be empty, so the
        // root is given instead.
        if (slash == std::string::npos || slash == 0) return copy("/", 1877);
        return copy(s.substr(0, slash), 1877);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(1877);
        return nullptr;
    }
}

int16_t ZURemoveTrailingDelimiters(char *path) { return remove_trailing(path); }
int16_t ZURemoveTrailingDelimitersW(TBWChar *path) { return remove_trailing(path); }
int16_t ZUConvertFileDelimiter(char **path, const char *separator) { return convert_delimiter(path, separator); }
int16_t ZUConvertFileDelimiterW(TBWChar **path, const TBWChar *separator) {
    return convert_delimiter(path, separator);
}

int16_t ZUFixFileName(void *, char **name) {
    if (!name || !*name) {
        TB_CORE_INVALID(1858);
        return -1;
    }
    for (char *p = *name; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ' ') *p = '_';
    return 0;
}

int16_t ZUConvertConfigPathToFullPath(char **path, const char *base, char **out, int16_t *flag) {
    if (!path || !*path || !base || !out || !flag) {
        TB_CORE_INVALID(1875);
        return -1;
    }
    *out = cp_strdupA(*path);
    if (!*out) {
        TB_CORE_NO_MEMORY(1875);
        return -1;
    }
    *flag = -1;
    return 0;
}

// Handle of one listing, made by ZUOpendir and released by ZUClosedir. ZUReaddir hands out a
// pointer to name, so a name is overwritten by the next read and is gone once the handle is
// closed.
struct ZUDir {
    DIR *dir = nullptr;
    bool ended = false;
    char name[260] = {};
};

ZUDir *ZUOpendir(const char *folder) {
    if (!folder) {
        errno = EINVAL;
        return nullptr;
    }
    // An empty name lists the current folder.
    DIR *d = ::opendir(*folder ? folder : ".");
    if (!d) return nullptr;
    auto *h = new (std::nothrow) ZUDir;
    if (!h) {
        ::closedir(d);
        // Set after closedir, which may itself change errno.
        errno = ENOMEM;
        return nullptr;
    }
    h->dir = d;
    return h;
}

// Gives null at the end of the listing and marks the handle as ended. Later calls then give null
// with errno EBADF until ZURewinddir clears the mark.
const char *ZUReaddir(ZUDir *dir) {
    if (!dir) {
        TB_CORE_INVALID(1941);
        return nullptr;
    }
    if (dir->ended) {
        errno = EBADF;
        return nullptr;
    }
    // readdir gives null both at the end and on an error and leaves errno alone at the end.
    // Clearing it first lets the caller tell the two apart: 0 is the end.
    errno = 0;
    struct dirent *e = ::readdir(dir->dir);
    if (!e) {
        dir->ended = true;
        return nullptr;
    }
    std::strncpy(dir->name, e->d_name, sizeof dir->name - 1);
    // strncpy writes no terminator when the name fills the space it was given.
    dir->name[sizeof dir->name - 1] = 0;
    return dir->name;
}

void ZURewinddir(ZUDir *dir) {
    if (!dir) {
        TB_CORE_INVALID(1943);
        return;
    }
    ::rewinddir(dir->dir);
    dir->ended = false;
}

int16_t ZUClosedir(ZUDir *dir) {
    if (dir) {
        ::closedir(dir->dir);
        delete dir;
    }
    return 0;
}

// Creates a single level, so the parent must exist; ZUCreateAllDirs sees to that. A folder that is
// already there counts as success.
int16_t ZUCreateDir(const char *folder) {
    if (!folder || !*folder) {
        TB_CORE_INVALID(2079);
        return -1;
    }
    struct stat sb;
    // stat follows symbolic links, so a link to a folder passes as a folder.
    if (::stat(folder, &sb) == 0) {
        if (S_ISDIR(sb.st_mode)) return 0;
        TB_CORE_ERROR(8, 0, 2079, kMsgNotFolder, folder);
        return -1;
    }
    // EEXIST is accepted because another process may create the folder between the stat and this
    // call. The mode 0777 is reduced by the process's umask.
    if (::mkdir(folder, 0777) != 0 && errno != EEXIST) {
        TB_CORE_ERROR(32, errno, 2079, kMsgCallFailed, folder);
        return -1;
    }
    return 0;
}

int16_t ZUCreateAllDirs(const char *folder) {
    if (!folder || !*folder) {
        TB_CORE_INVALID(2080);
        return -1;
    }
    struct stat sb;
    if (::stat(folder, &sb) == 0) {
        if (S_ISDIR(sb.st_mode)) return 0;
        TB_CORE_ERROR(8, 0, 2080, kMsgNotFolder, folder);
        return -1;
    }
    try {
        std::string path(folder);
        // Walks the path from the top and creates each prefix before a separator. The search
        // starts at 1 to pass over the '/' of an absolute path, whose prefix would be empty.
        // "/a//b/c" gives "/a" and "/a//b" here, and the full path is created after the loop.
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            // The second of two adjacent separators would only repeat the folder just handled.
            if (path[slash - 1] == '/') continue;
            std::string prefix = path.substr(0, slash);
            int16_t st = ZUCreateDir(prefix.c_str());
            if (st != 0) {
                TB_CORE_CALL(2080, st);
                // Parents created up to this point stay in place.
                return st;
            }
        }
        int16_t st = ZUCreateDir(folder);
        if (st != 0) TB_CORE_CALL(2080, st);
        return st;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(2080);
        return -1;
    }
}

int16_t ZUGetUserFolder(char **folder) {
    if (!folder) {
        TB_CORE_INVALID(1676);
        return -1;
    }
    *folder = nullptr;
    try {
        std::string f = tb::platform::app_data_dir();
        if (standard_folder(f, folder) == 0) return 0;
        return os_failure(1676, errno, f.c_str());
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(1676);
        return -1;
    }
}

int16_t ZUGetAllUserFolder(char **folder) {
    if (!folder) {
        TB_CORE_INVALID(1676);
        return -1;
    }
    *folder = nullptr;
    try {
        std::string f = tb::platform::common_app_data_dir();
        if (standard_folder(f, folder) == 0) return 0;
        // Reached when the shared folder is unknown or cannot be created or copied; the user's own
        // folder then serves, and the result is still 0.
        f = tb::platform::app_data_dir();
        if (standard_folder(f, folder) == 0) return 0;
        return os_failure(1676, errno, f.c_str());
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(1676);
        return -1;
    }
}

int16_t ZUGetPersonalFolder(char **folder) { return home_folder("XDG_DOCUMENTS_DIR", "Documents", folder); }
int16_t ZUGetDesktopFolder(char **folder) { return home_folder("XDG_DESKTOP_DIR", "Desktop", folder); }

int16_t ZUGetPathOfProcess(int32_t processId, char **path) {
    if (!path) {
        TB_CORE_INVALID(1873);
        return -1;
    }
    *path = nullptr;
    try {
        std::string result;
        if (processId == 0) {
            result = tb::platform::program_path();
        } else {
            std::string link = "/proc/" + std::to_string(processId) + "/exe";
            std::vector<char> buf(512);
            for (;;) {
                ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
                if (n < 0) return os_failure(1873, errno, link.c_str());
                // readlink cuts a long path without an error, so a completely filled buffer may
                // hold only part of it. Just a result shorter than the buffer is accepted;
                // otherwise the buffer is doubled and the link read again.
                if (static_cast<size_t>(n) < buf.size()) {
                    // The length is passed along because readlink adds no terminator.
                    result.assign(buf.data(), static_cast<size_t>(n));
                    break;
                }
                buf.resize(buf.size() * 2);
            }
        }
        if (result.empty()) return os_failure(1873, ENOENT, nullptr);
        *path = copy(result, 1873);
        return *path ? 0 : -1;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(1873);
        return -1;
    }
}

int16_t ZUGetPathOfSelf(char **path) {
    if (!path) {
        TB_CORE_INVALID(1873);
        return -1;
    }
    *path = nullptr;
    static std::mutex lock;
    static std::string cached;
    // Held to the end of the function, so that both the first lookup and the copying of cached are
    // guarded. A failed lookup leaves cached empty, and the next call tries again.
    std::lock_guard<std::mutex> guard(lock);
    if (cached.empty()) {
        char *found = nullptr;
        int16_t st = ZUGetPathOfProcess(0, &found);
        if (st != 0) return st;
        try {
            cached = found;
        } catch (const std::bad_alloc &) {
            cp_freeA(found);
            TB_CORE_NO_MEMORY(1873);
            return -1;
        }
        cp_freeA(found);
    }
    *path = copy(cached, 1873);
    return *path ? 0 : -1;
}

int16_t ZUGetFolderPathOfSelf(char **path) {
    if (!path) {
        TB_CORE_INVALID(2081);
        return -1;
    }
    *path = nullptr;
    char *self = nullptr;
    int16_t st = ZUGetPathOfSelf(&self);
    if (st != 0) {
        TB_CORE_CALL(2081, st);
        return st;
    }
    *path = ZUExtrDirName(self);
    cp_freeA(self);
    return *path ? 0 : -1;
}

int16_t ZUInitToolHelp() { return 0; }

int16_t ZUGetPlatformInfo(ZUPlatformInfo **info) {
    if (!info) {
        TB_CORE_INVALID(1871);
        return -1;
    }
    *info = nullptr;
    struct utsname u;
    if (::uname(&u) != 0) return os_failure(1871, errno, nullptr);
    // Both stay 0 where the release text does not begin with numbers. A release such as "6.1.0-13"
    // gives 6 and 1; the rest is ignored.
    int major = 0, minor = 0;
    std::sscanf(u.release, "%d.%d", &major, &minor);
    bool x86 = false;
    for (const char *m : {"x86_64", "i386", "i486", "i586", "i686"})
        if (std::strcmp(u.machine, m) == 0) x86 = true;
    auto *rec = static_cast<ZUPlatformInfo *>(zt_cmalloc(sizeof(ZUPlatformInfo)));
    if (!rec) {
        TB_CORE_NO_MEMORY(1871);
        return -1;
    }
    char system[128], shortSystem[128];
    std::snprintf(system, sizeof system, "%s %d.%d", u.sysname, major, minor);
    std::snprintf(shortSystem, sizeof shortSystem, "%s%d.%d", u.sysname, major, minor);
    rec->processor = cp_strdupA(u.machine);
    rec->machine = cp_strdupA(x86 ? "IBMPC" : "Unknown");
    rec->system = cp_strdupA(system);
    rec->shortSystem = cp_strdupA(shortSystem);
    // All four fields are assigned before this test, so ZUFreePlatformInfo can release a record in
    // which some of the copies failed.
    if (!rec->processor || !rec->machine || !rec->system || !rec->shortSystem) {
        ZUFreePlatformInfo(&rec);
        TB_CORE_NO_MEMORY(1871);
        return -1;
    }
    *info = rec;
    return 0;
}

// The strings go before the record that holds them. The caller's pointer is set to null, which
// makes a second call do nothing.
void ZUFreePlatformInfo(ZUPlatformInfo **info) {
    if (!info || !*info) return;
    cp_freeA((*info)->processor);
    cp_freeA((*info)->machine);
    cp_freeA((*info)->system);
    cp_freeA((*info)->shortSystem);
    zt_free(*info);
    *info = nullptr;
}

void ZUFreePlatformInfoW(ZUPlatformInfoW **info) {
    if (!info || !*info) return;
    cp_freeW((*info)->processor);
    cp_freeW((*info)->machine);
    cp_freeW((*info)->system);
    cp_freeW((*info)->shortSystem);
    zt_free(*info);
    *info = nullptr;
}

} // namespace tb::core
