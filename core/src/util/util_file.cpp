// Files, temporary names and key-value files of the core.
#define TB_SOURCE "src/zelkutil/zelkutil"

#include "util/util_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core_report.h"
#include "platform/places.h"
#include "platform/replace_file.h"
#include "tamberly/cp_string.h"
#include "util/globals.h"
#include "util/util_string.h"

namespace tb::core {

namespace {

constexpr int32_t kMsgCallFailed = 118;
constexpr int32_t kMsgCloseFailed = 113;
constexpr int32_t kMsgOpenFailed = 115;
constexpr int32_t kMsgWriteFailed = 121;
constexpr int32_t kMsgSeekFailed = 123;
constexpr int32_t kMsgDirFailed = 124;
constexpr int32_t kMsgStatFailed = 127;
constexpr int32_t kMsgInvalidFile = 128;
constexpr int32_t kMsgReadDenied = 129;
constexpr int32_t kMsgOsError = 1001;
constexpr size_t kPiece = 65000;

// Reports of the whole-file functions: type 32, code 0, the path as extra text.
void file_failure(int32_t loc, int32_t message, const char *path) { TB_CORE_ERROR(32, 0, loc, message, path); }

// A replacement that failed, in the replacement's words naming the file and why (its kind, a
// name taken by another file, a folder or a file that may not be written, a full disk);
// `err` is the errno of a write the caller made itself through the replacement's stream (0:
// the replacement's own failure). The errno is the cause.
void replacement_failure(const tb::platform::FileReplacement &file, int32_t loc, int32_t message, const char *path,
                         int err, bool callersWrite = false) {
    const std::string why = file.explain(callersWrite ? err : 0);
    TB_CORE_ERROR(32, err, loc, message, why.empty() ? path : why.c_str());
}

// A source file that could not be opened for reading, in words naming it and why.
void source_failure(int32_t loc, const char *path, int err) {
    const std::string why = std::string(path) + ": it could not be opened for reading (" + std::strerror(err) + ")";
    TB_CORE_ERROR(32, err, loc, kMsgOpenFailed, why.c_str());
}

bool copy_streams(FILE *in, FILE *out) {
    char buf[kPiece];
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, in);
        if (n == 0) return !std::ferror(in);
        if (std::fwrite(buf, 1, n, out) != n) return false;
    }
}

} // namespace

int32_t ZULoadFile(const char *path, char **buffer, int32_t *length, int32_t offset) {
    if (!path || !buffer || !length) {
        TB_CORE_INVALID(1805);
        return -1;
    }
    *buffer = nullptr;
    *length = 0;
    FILE *f = std::fopen(path, "rb");
    if (!f) {
        file_failure(1805, kMsgOpenFailed, path);
        return -1;
    }
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        file_failure(1805, kMsgSeekFailed, path);
        std::fclose(f);
        return -1;
    }
    if (offset >= 1) {
        size -= offset;
        if (size <= 0 || std::fseek(f, offset, SEEK_SET) != 0) {
            file_failure(1805, kMsgSeekFailed, path);
            std::fclose(f);
            return -1;
        }
    }
    if (size >= 0x7FFFFFFF) { // cannot be given back with a 32-bit length
        TB_CORE_ERROR(32, 0, 1805, 108, path);
        std::fclose(f);
        return -1;
    }
    char *data = static_cast<char *>(zt_malloc(size + 1));
    if (!data) {
        TB_CORE_NO_MEMORY(1805);
        std::fclose(f);
        return -1;
    }
    long got = 0;
    while (got < size) {
        size_t want = static_cast<size_t>(size - got) < kPiece ? static_cast<size_t>(size - got) : kPiece;
        size_t n = std::fread(data + got, 1, want, f);
        if (n == 0) break;
        got += static_cast<long>(n);
    }
    data[got] = 0;
    bool failed = false;
    if (got < size) {
        file_failure(1805, kMsgWriteFailed, path);
        failed = true;
    }
    if (std::fclose(f) != 0 && !failed) {
        file_failure(1805, kMsgCloseFailed, path);
        failed = true;
    }
    if (failed) {
        zt_free(data);
        return -1;
    }
    *buffer = data;
    *length = static_cast<int32_t>(got);
    return 0;
}

// The file is written through a new file beside it that replaces it once complete, keeping
// its owner, group, mode and attributes, or in place where it cannot (platform/replace_file.h):
// a failure leaves the file as it was; a FIFO or a character device is written as a stream,
// and a folder, a block device or a socket is refused.
int32_t ZUSaveFile(const char *path, const void *data, int32_t length, int32_t *written) {
    if (written) *written = 0;
    if (!path || (!data && length > 0) || length < 0) {
        TB_CORE_INVALID(1804);
        return -1;
    }
    tb::platform::FileReplacement file;
    if (int err = file.open(path); err != 0) {
        replacement_failure(file, 1804, kMsgOpenFailed, path, err);
        return -1;
    }
    const char *p = static_cast<const char *>(data);
    int32_t done = 0;
    while (done < length) {
        const size_t want = static_cast<size_t>(length - done) < kPiece ? static_cast<size_t>(length - done) : kPiece;
        if (int err = file.write(p + done, want); err != 0) {
            // Into a stream, what its reader's pipe took stays written.
            if (written && file.streamed()) *written = static_cast<int32_t>(file.delivered());
            replacement_failure(file, 1804, kMsgWriteFailed, path, err);
            file.discard();
            return -1;
        }
        done += static_cast<int32_t>(want);
    }
    if (int err = file.commit(); err != 0) {
        replacement_failure(file, 1804, kMsgCloseFailed, path, err);
        return -1;
    }
    if (written) *written = done;
    return 0;
}

// The destination is written as ZUSaveFile writes a file.
int32_t ZUCopyFileByName(const char *source, const char *destination) {
    if (!source || !destination) {
        TB_CORE_INVALID(1802);
        return -1;
    }
    FILE *in = std::fopen(source, "rb");
    if (!in) {
        source_failure(1802, source, errno ? errno : EIO);
        return -1;
    }
    tb::platform::FileReplacement file;
    FILE *out = nullptr;
    if (int err = file.open(destination); err != 0 || !(out = file.stream())) {
        replacement_failure(file, 1802, kMsgOpenFailed, destination, err ? err : errno, err == 0);
        std::fclose(in);
        return -1;
    }
    bool failed = false;
    errno = 0;
    if (!copy_streams(in, out)) {
        const int err = errno ? errno : EIO;
        if (std::ferror(in)) {
            const std::string why = std::string(source) + ": it could not be read (" + std::strerror(err) + ")";
            TB_CORE_ERROR(32, err, 1802, kMsgWriteFailed, why.c_str());
        } else {
            replacement_failure(file, 1802, kMsgWriteFailed, destination, err, true);
        }
        failed = true;
    }
    std::fclose(in);
    errno = 0;
    if (std::fclose(out) != 0 && !failed) {
        replacement_failure(file, 1802, kMsgCloseFailed, destination, errno ? errno : EIO, true);
        failed = true;
    }
    if (failed) return -1;
    if (int err = file.commit(); err != 0) {
        replacement_failure(file, 1802, kMsgCloseFailed, destination, err);
        return -1;
    }
    return 0;
}

int16_t ZUCopyFile(FILE *source, FILE *destination, int16_t closeFlag) {
    if (!source || !destination) {
        TB_CORE_INVALID(1801);
        return -1;
    }
    int16_t result = 0;
    for (int c; (c = std::fgetc(source)) != EOF;)
        if (std::fputc(c, destination) == EOF) {
            TB_CORE_ERROR(8, errno, 1801, kMsgWriteFailed, nullptr);
            result = -2;
            break;
        }
    if (closeFlag) {
        bool bad = std::fclose(source) != 0;
        bad = (std::fclose(destination) != 0) || bad;
        if (bad) {
            TB_CORE_ERROR(8, errno, 1801, kMsgCloseFailed, nullptr);
            if (result == 0) result = -3;
        }
    } else if (std::fflush(destination) != 0) {
        TB_CORE_ERROR(8, errno, 1801, 116, nullptr);
        if (result == 0) result = -3;
    }
    return result;
}

int32_t ZUMakeBackupFile(const char *path) {
    if (!path) {
        TB_CORE_INVALID(1803);
        return -1;
    }
    try {
        std::string backup(path);
        size_t slash = backup.rfind('/');
        size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
        size_t dot = backup.rfind('.');
        if (dot != std::string::npos && dot >= nameStart) backup.resize(dot);
        backup += ".bak";
        return ZUCopyFileByName(path, backup.c_str()) == 0 ? 1 : -1;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(1803);
        return -1;
    }
}

int32_t ZUUnlink(const char *path) {
    if (path) ::unlink(path);
    return 0;
}

int32_t ZUStat(const char *path, struct stat *status) {
    if (!path || !status) {
        TB_CORE_INVALID(1807);
        return -1;
    }
    return ::stat(path, status) == 0 ? 0 : -1;
}

int16_t ZUPathExists(const char *path) {
    struct stat sb;
    return path && ::stat(path, &sb) == 0 ? 0 : -1;
}

int16_t ZUIsDir(const char *path) {
    struct stat sb;
    return path && ::stat(path, &sb) == 0 && S_ISDIR(sb.st_mode) ? 0 : -1;
}

int16_t ZUSetFileDate(const char *path, int64_t time) {
    if (!path) {
        TB_CORE_INVALID(1878);
        return -1;
    }
    struct timeval times[2] = {};
    times[0].tv_sec = static_cast<time_t>(time);
    times[1].tv_sec = static_cast<time_t>(time);
    if (::utimes(path, times) != 0) {
        TB_CORE_ERROR(8, errno, 1878, kMsgCallFailed, path);
        return -1;
    }
    return 0;
}

int16_t ZUDiskFree(const char *path, uint64_t *freeBytes, uint32_t *bytesPerSector, char **driveText) {
    if (freeBytes) *freeBytes = 0;
    if (bytesPerSector) *bytesPerSector = 0;
    if (driveText) *driveText = nullptr;
    if (!path || !*path || !freeBytes) return -1;
    struct statvfs fs;
    if (::statvfs(path, &fs) != 0) return -1;
    uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    if (driveText) {
        *driveText = cp_strdupA("/");
        if (!*driveText) return -1;
    }
    // 64-bit product: free space beyond 4 GiB is reported as it is.
    *freeBytes = static_cast<uint64_t>(fs.f_bavail) * unit;
    if (bytesPerSector) *bytesPerSector = static_cast<uint32_t>(unit);
    return 0;
}

void ZUEraseFiles(const char *folder, const char *pattern, int32_t caseFlag) {
    if (!folder || !pattern) {
        TB_CORE_INVALID(1806);
        return;
    }
    DIR *dir = ::opendir(folder);
    if (!dir) {
        TB_CORE_ERROR(8, errno, 1806, kMsgDirFailed, folder);
        return;
    }
    std::vector<std::string> doomed;
    try {
        for (struct dirent *e; (e = ::readdir(dir)) != nullptr;) {
            int32_t m = caseFlag ? ZUCSMatchWildcards(pattern, e->d_name) : ZUCIMatchWildcards(pattern, e->d_name);
            if (m <= 0) continue;
            std::string full = std::string(folder) + "/" + e->d_name;
            if (full.size() >= 2048) continue;
            struct stat sb;
            if (::stat(full.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && (sb.st_mode & S_IWUSR))
                doomed.push_back(full);
        }
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(1806);
    }
    ::closedir(dir);
    for (const std::string &f : doomed) ::unlink(f.c_str());
}

namespace {

// The checks before opening: true when the path may be opened for the access wanted.
bool may_open(const char *path, bool reading, int32_t loc) {
    struct stat sb;
    if (reading) {
        if (::stat(path, &sb) != 0) {
            TB_CORE_ERROR(8, errno, loc, kMsgStatFailed, path);
            return false;
        }
        if (!S_ISREG(sb.st_mode)) {
            TB_CORE_ERROR(8, 0, loc, kMsgInvalidFile, path);
            return false;
        }
        if (!(sb.st_mode & S_IRUSR)) {
            TB_CORE_ERROR(8, 0, loc, kMsgReadDenied, path);
            return false;
        }
        return true;
    }
    const char *slash = std::strrchr(path, '/');
    if (!slash) return true;
    std::string folder = slash == path ? std::string("/") : std::string(path, slash);
    if (::stat(folder.c_str(), &sb) != 0) {
        TB_CORE_ERROR(8, errno, loc, kMsgStatFailed, path);
        return false;
    }
    if (!S_ISDIR(sb.st_mode)) {
        TB_CORE_ERROR(8, 0, loc, kMsgInvalidFile, path);
        return false;
    }
    return true;
}

} // namespace

FILE *ZUFopen(const char *path, const char *mode) {
    if (!path || !mode || (mode[0] != 'a' && mode[0] != 'r' && mode[0] != 'w')) {
        TB_CORE_INVALID(1844);
        return nullptr;
    }
    try {
        if (!may_open(path, mode[0] == 'r', 1844)) return nullptr;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(1844);
        return nullptr;
    }
    FILE *f = std::fopen(path, mode);
    if (!f) TB_CORE_ERROR(8, errno, 1844, kMsgOpenFailed, path);
    return f;
}

int32_t ZUopen(const char *path, int32_t flags, int32_t permission) {
    if (!path) {
        TB_CORE_INVALID(6932);
        return -1;
    }
    try {
        if (!may_open(path, (flags & O_ACCMODE) == O_RDONLY, 6932)) return -1;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(6932);
        return -1;
    }
    int fd = ::open(path, flags | O_CLOEXEC, static_cast<mode_t>(permission));
    if (fd < 0) TB_CORE_ERROR(8, errno, 6932, kMsgOpenFailed, path);
    return fd;
}

int32_t ZUFclose(FILE **stream) {
    if (!stream || !*stream) return -1;
    int r = std::fclose(*stream);
    if (r != 0) TB_CORE_ERROR(8, errno, 1843, kMsgCloseFailed, nullptr);
    *stream = nullptr;
    return r;
}

int32_t ZUclose(int32_t *descriptor) {
    if (!descriptor || *descriptor == -1) return -1;
    int r = ::close(*descriptor);
    if (r != 0) TB_CORE_ERROR(8, errno, 6931, kMsgCloseFailed, nullptr);
    *descriptor = -1;
    return r;
}

char *ZUCreateTempFileWithSuffix(void *, const char *suffix) {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    try {
        std::string folder;
        intptr_t value = 0;
        int16_t st = ZGLookUpGlobal(nullptr, ZG_TEMP_FOLDER, &value);
        if (st == 0 && value && *reinterpret_cast<const char *>(value))
            folder = reinterpret_cast<const char *>(value);
        else if (st == 0 || st == ZG_NO_GLOBAL || st == ZG_INVALID)
            folder = tb::platform::temp_dir();
        if (folder.empty()) {
            TB_CORE_ERROR(8, 0, 1857, kMsgCallFailed, nullptr);
            return nullptr;
        }
        if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        const std::string tail = std::string(".") + (suffix ? suffix : "");
        // The token's 14 characters come from the kernel's random source, so that a name
        // cannot be foreseen; O_EXCL makes the creation the test that the name is free.
        for (int attempt = 0; attempt < 100; ++attempt) {
            unsigned char bytes[14];
            if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
                TB_CORE_ERROR(64, errno, 1857, kMsgOsError, nullptr);
                return nullptr;
            }
            std::string name = folder + "/ZT_TMP_";
            for (unsigned char b : bytes) name += kDigits[b % 36];
            name += tail;
            int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                TB_CORE_ERROR(64, errno, 1857, kMsgOsError, name.c_str());
                return nullptr;
            }
            ::close(fd);
            char *r = cp_strdupA(name.c_str());
            if (!r) {
                ::unlink(name.c_str());
                TB_CORE_NO_MEMORY(1857);
            }
            return r;
        }
        TB_CORE_ERROR(8, EEXIST, 1857, kMsgCallFailed, folder.c_str());
        return nullptr;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(1857);
        return nullptr;
    }
}

char *ZUCreateTempFile(void *ignored) { return ZUCreateTempFileWithSuffix(ignored, "tmp"); }

namespace {

// Reads one "%s" or "%[...]" conversion into a new string. directive points just after '%'.
// Returns 1 stored, -1 end of input with nothing read, -2 memory, 0 unsupported form.
int32_t read_string(FILE *f, const char *directive, const char *end, char **out) {
    const char *p = directive;
    long width = 0;
    while (p < end && *p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    bool stop[256] = {};
    if (*p == 's' && p + 1 == end) {
        for (int c : {' ', '\r', '\n', '\t', '\f', '\v'}) stop[c] = true;
    } else if (*p == '[') {
        ++p;
        bool invert = *p == '^';
        if (invert) ++p;
        bool in[256] = {};
        int count = 0;
        const char *first = p;
        for (; p < end - 1 || (p == first && *p == ']'); ++p) {
            unsigned char a = static_cast<unsigned char>(*p);
            if (p[1] == '-' && p + 2 < end - 1) {
                unsigned char b = static_cast<unsigned char>(p[2]);
                for (int c = a; c <= b && count < 255; ++c, ++count) in[c] = true;
                p += 2;
            } else if (count < 255) {
                in[a] = true;
                ++count;
            }
        }
        for (int c = 0; c < 256; ++c) stop[c] = invert ? in[c] : !in[c];
    } else {
        return 0;
    }
    std::string text;
    try {
        for (;;) {
            if (width > 0 && static_cast<long>(text.size()) >= width) break;
            int c = std::fgetc(f);
            if (c == EOF) break;
            if (stop[c]) {
                std::ungetc(c, f);
                break;
            }
            text += static_cast<char>(c);
        }
    } catch (const std::bad_alloc &) {
        return -2;
    }
    if (text.empty() && std::feof(f)) return -1;
    *out = cp_strdupA(text.c_str());
    return *out ? 1 : -2;
}

// End of the conversion that starts at p ('%'): the closing ']' of a scan set, else the
// first conversion letter; null when there is none.
const char *conversion_end(const char *p) {
    const char *q = p + 1;
    if (*q == '*') ++q;
    while (*q >= '0' && *q <= '9') ++q;
    if (*q == '[') {
        ++q;
        if (*q == '^') ++q;
        if (*q == ']') ++q;
        return std::strchr(q, ']');
    }
    return std::strpbrk(p + 1, "duioxefgsc]");
}

} // namespace

int32_t ZUVFscanf(FILE *stream, const char *format, va_list args) {
    if (!stream || !format) return -4;
    va_list ap;
    va_copy(ap, args);
    int32_t stored = 0, last = 0;
    const char *p = format;
    while (*p) {
        if (std::isspace(static_cast<unsigned char>(*p))) {
            while (std::isspace(static_cast<unsigned char>(*p))) ++p;
            int c;
            while ((c = std::fgetc(stream)) != EOF && std::isspace(c)) {
            }
            if (c != EOF) std::ungetc(c, stream);
            continue;
        }
        if (*p != '%') {
            int c = std::fgetc(stream);
            if (c != static_cast<unsigned char>(*p)) {
                if (c != EOF) std::ungetc(c, stream);
                last = c == EOF ? -1 : 0;
                break;
            }
            ++p;
            continue;
        }
        const char *end = conversion_end(p);
        if (!end) {
            if (p[1] == '%') {
                int c = std::fgetc(stream);
                if (c != '%') {
                    if (c != EOF) std::ungetc(c, stream);
                    break;
                }
                p += 2;
                continue;
            }
            va_end(ap);
            return -4;
        }
        std::string conv(p, end + 1);
        int32_t r;
        if (p[1] == '*') {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            r = std::fscanf(stream, conv.c_str());
            p = end + 1;
            if (r == EOF) {
                last = -1;
                break;
            }
            continue;
        }
        if (*end == 's' || *end == ']') {
            char **var = va_arg(ap, char **);
            if (!var || *var) {
                last = -3;
                break;
            }
            r = read_string(stream, p + 1, end + 1, var);
        } else {
            r = std::fscanf(stream, conv.c_str(), va_arg(ap, void *));
#pragma GCC diagnostic pop
        }
        p = end + 1;
        if (r < 1) {
            last = r;
            break;
        }
        stored += r;
    }
    va_end(ap);
    if (last == -1 && stored == 0) return -1;
    if (last < -1) return last;
    return stored;
}

int32_t ZUFscanf(FILE *stream, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int32_t r = ZUVFscanf(stream, format, ap);
    va_end(ap);
    return r;
}

char *ZUReadConfig(FILE *stream, const char *key) {
    if (!stream || !key) {
        TB_CORE_INVALID(1854);
        return nullptr;
    }
    for (;;) {
        char *name = nullptr, *value = nullptr;
        int32_t r = ZUFscanf(stream, "%[^\t= \n\r]%*[\t= ]%[^\r\n]%*[\n\r]", &name, &value);
        bool found = false;
        if (r >= 2 && name && *name && name[0] != '#' && value && *value) {
            cp_strlwrA(name);
            found = cp_stricmpA(name, key) == 0;
        }
        cp_freeA(name);
        if (found) {
            ZUKillTrailingWhitespace(value);
            return value;
        }
        cp_freeA(value);
        if (r < 0 || std::feof(stream)) return nullptr;
        if (r < 2) { // a line the pattern could not take apart: skip the rest of it
            int c;
            while ((c = std::fgetc(stream)) != EOF && c != '\n') {
            }
            if (c == EOF) return nullptr;
        }
    }
}

char *ZUReadConfigByFileName(const char *path, const char *key) {
    if (!path || !key) {
        TB_CORE_INVALID(1854);
        return nullptr;
    }
    FILE *f = ZUFopen(path, "rt");
    if (!f) {
        TB_CORE_ERROR(8, errno, 1854, kMsgOpenFailed, path);
        return nullptr;
    }
    char *value = ZUReadConfig(f, key);
    std::fclose(f);
    return value;
}

} // namespace tb::core
