// The globals table and the string tables (see globals.h).
#define TB_SOURCE "src/zelkglbl/zelkglbl"
#include "util/globals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <utility>
#include <atomic>
#include <vector>

#include "core_report.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"

namespace tb::core {

namespace {

constexpr int32_t kLocUserTable = 104;
constexpr int32_t kLocGetLibVersion = 143;
constexpr int32_t kLocLoadResource = 146;
constexpr int32_t kLocReleaseResource = 147;
constexpr int32_t kMsgBadConfigEntry = 138; // "The config entry has an invalid format."
constexpr int32_t kMsgLibVersion = 244;     // "sarvekGlobal library v%lu"
constexpr unsigned long kLibVersion = 23;

struct UserRange {
    ZGUserLookupProc function;
    uint32_t lowest;
    uint32_t highest;
};

struct StaticTable {
    const ZGStaticEntry *entries;
    int32_t count;
};

struct ZGStore {
    std::vector<UserRange> user;
    std::vector<StaticTable> statics;
    std::vector<std::pair<uint32_t, std::string>> file;
    std::vector<std::pair<uint32_t, intptr_t>> globals;
    int32_t startFlag = -1;
};

// Guards g_store and everything in it. Lookup functions run outside it.
std::shared_mutex &store_lock() {
    static auto *lock = new std::shared_mutex; // lives to the end of the process
    return *lock;
}
ZGStore *g_store = nullptr;

char *dup_narrow(const char *s) {
    size_t n = std::strlen(s) + 1;
    auto *copy = static_cast<char *>(zt_malloc(static_cast<ptrdiff_t>(n)));
    if (copy) std::memcpy(copy, s, n);
    return copy;
}

// The C library's decimal reading (leading blanks, a sign, digits), kept to 32 bits.
uint32_t to_id(const char *s) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    uint32_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) v = v * 10 + static_cast<uint32_t>(*s - '0');
    return negative ? 0u - v : v;
}

// An optional "-" and one or more ASCII digits, nothing else.
bool is_numeric(const std::string &s) {
    size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

std::vector<std::string> split_commas(const char *text) {
    std::vector<std::string> items(1);
    for (const char *p = text; *p; ++p) {
        if (*p == ',')
            items.emplace_back();
        else
            items.back().push_back(*p);
    }
    return items;
}

// Takes one file-table line: "name<TAB>id<TAB>text"; comments, lines without two tabs
// and lines whose id reads as 0 give nothing.
void take_line(const std::string &line, std::vector<std::pair<uint32_t, std::string>> &out) {
    if (line.empty() || line[0] == '#') return;
    size_t first = line.find('\t');
    if (first == std::string::npos) return;
    size_t second = line.find('\t', first + 1);
    if (second == std::string::npos) return;
    uint32_t id = to_id(line.substr(first + 1, second - first - 1).c_str());
    if (id == 0) return;
    out.emplace_back(id, line.substr(second + 1));
}

// Reads a whole file table. Only a regular file is read (a named pipe or a device could
// block or never end); a line longer than the limit is skipped whole. A last line without
// a line end is taken like the others.
int16_t read_file_table(const char *path, std::vector<std::pair<uint32_t, std::string>> &out) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return ZG_BAD_FILE_TABLE;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ZG_BAD_FILE_TABLE;
    }
    FILE *f = ::fdopen(fd, "r");
    if (!f) {
        ::close(fd);
        return ZG_BAD_FILE_TABLE;
    }
    std::string line;
    bool overlong = false;
    for (int c; (c = std::getc(f)) != EOF;) {
        if (c == '\r' || c == '\n') {
            if (!overlong) take_line(line, out);
            line.clear();
            overlong = false;
        } else if (!overlong) {
            if (line.size() >= static_cast<size_t>(ZG_MAX_FILE_LINE)) {
                overlong = true;
                line.clear();
            } else {
                line.push_back(static_cast<char>(c));
            }
        }
    }
    if (!overlong) take_line(line, out);
    std::fclose(f);
    return 0;
}

const UserRange *next_range(const ZGStore &store, size_t &i, uint32_t id) {
    for (; i < store.user.size(); ++i) {
        const UserRange &r = store.user[i];
        if (r.function && r.lowest <= id && id <= r.highest) return &r;
    }
    return nullptr;
}

} // namespace

// ---- life cycle ----

namespace {
std::atomic<void (*)()> g_start_hook{nullptr};
}

void ZGSetStartHook(void (*hook)()) { g_start_hook.store(hook); }

int16_t ZGInitialize() {
    // Before the table exists: the start hook arms the shutdown at process end, so that a
    // table left live at exit is shut down while the core's static objects still exist.
    if (void (*hook)() = g_start_hook.load()) hook();
    std::unique_lock lock(store_lock());
    if (g_store) return 0;
    g_store = new (std::nothrow) ZGStore;
    return g_store ? 0 : ZG_NO_MEMORY;
}

int16_t ZGResetGlobals() {
    std::unique_lock lock(store_lock());
    if (!g_store) return ZG_INVALID;
    g_store->startFlag = 0;
    return 0;
}

int16_t ZGShutdown() {
    ZGStore *store;
    {
        std::unique_lock lock(store_lock());
        store = g_store;
        g_store = nullptr; // detached first: from here on every operation answers 107
    }
    delete store; // static tables, lookup functions and global values stay their owners'
    return 0;
}

int16_t ZGIsInitialized() {
    std::shared_lock lock(store_lock());
    return g_store ? 0 : -1;
}

// ---- globals ----

int16_t ZGRegisterGlobal(void *, uint32_t id, intptr_t value) {
    std::unique_lock lock(store_lock());
    if (!g_store || id == 0) return ZG_INVALID;
    for (auto &g : g_store->globals) {
        if (g.first == id) {
            g.second = value;
            return 0;
        }
    }
    try {
        g_store->globals.emplace_back(id, value);
    } catch (const std::bad_alloc &) {
        return ZG_NO_MEMORY;
    }
    return 0;
}

int16_t ZGLookUpGlobal(void *, uint32_t id, intptr_t *value) {
    std::shared_lock lock(store_lock());
    if (!g_store || id == 0 || !value) return ZG_INVALID;
    for (const auto &g : g_store->globals) {
        if (g.first == id) {
            *value = g.second;
            return 0;
        }
    }
    *value = 0;
    return ZG_NO_GLOBAL;
}

int16_t ZGDeRegisterGlobal(void *, uint32_t id) {
    std::unique_lock lock(store_lock());
    if (!g_store || id == 0) return ZG_INVALID;
    auto &globals = g_store->globals;
    for (size_t i = 0; i < globals.size(); ++i) {
        if (globals[i].first == id) {
            globals[i] = globals.back(); // the last pair fills the gap
            globals.pop_back();
            return 0;
        }
    }
    return ZG_NO_GLOBAL;
}

int16_t ZGIsValidGlobal(void *, uint32_t id) {
    std::shared_lock lock(store_lock());
    if (!g_store || id == 0) return ZG_INVALID;
    for (const auto &g : g_store->globals)
        if (g.first == id) return 0;
    return -1;
}

// ---- string tables ----

int16_t ZGRegisterStaticTable(void *, const ZGStaticEntry *table, int32_t entryCount) {
    std::unique_lock lock(store_lock());
    if (!g_store || !table || entryCount < 1) return ZG_INVALID;
    try {
        g_store->statics.push_back({table, entryCount});
    } catch (const std::bad_alloc &) {
        return ZG_NO_MEMORY;
    }
    return 0;
}

int16_t ZGRegisterFileTable(void *, const char *path) {
    if (!path || ZGIsInitialized() != 0) return ZG_INVALID;
    try {
        std::vector<std::pair<uint32_t, std::string>> entries;
        if (int16_t st = read_file_table(path, entries)) return st;
        std::unique_lock lock(store_lock());
        if (!g_store) return ZG_INVALID;
        auto &file = g_store->file;
        file.reserve(file.size() + entries.size());
        for (auto &e : entries) file.push_back(std::move(e)); // room reserved: no throw
    } catch (const std::bad_alloc &) {
        return ZG_NO_MEMORY;
    }
    return 0;
}

int16_t ZGRegisterUserTable(void *, const char *ranges, ZGUserLookupProc function) {
    if (!ranges || !function || ZGIsInitialized() != 0) {
        TB_CORE_INVALID(kLocUserTable);
        return ZG_INVALID;
    }
    try {
        std::vector<UserRange> add;
        for (const std::string &item : split_commas(ranges)) {
            UserRange r{function, 0, 0};
            size_t dash = item.find('-', 1); // a leading "-" is the first number's sign
            if (is_numeric(item)) {
                r.lowest = r.highest = to_id(item.c_str());
            } else if (dash != std::string::npos) {
                r.lowest = to_id(item.substr(0, dash).c_str());
                r.highest = to_id(item.c_str() + dash + 1);
                if (r.lowest > r.highest) std::swap(r.lowest, r.highest);
            } else {
                TB_CORE_ERROR(2, 0, kLocUserTable, kMsgBadConfigEntry, item.c_str());
                r.function = nullptr; // kept as a range that answers no id
            }
            add.push_back(r);
        }
        std::unique_lock lock(store_lock());
        if (!g_store) {
            TB_CORE_INVALID(kLocUserTable);
            return ZG_INVALID;
        }
        g_store->user.insert(g_store->user.end(), add.begin(), add.end());
    } catch (const std::bad_alloc &) {
        TB_CORE_CALL(kLocUserTable, ZG_NO_MEMORY);
        return ZG_NO_MEMORY;
    }
    return 0;
}

int16_t ZGLookUpString(void *, uint32_t id, char **string) {
    if (!string || id == 0) return ZG_INVALID;
    *string = nullptr;
    // 1. The lookup functions whose range holds the id, in registration order; each is
    //    called with the lock released, so it may use the store itself.
    for (size_t i = 0;; ++i) {
        ZGUserLookupProc function;
        void *store;
        {
            std::shared_lock lock(store_lock());
            if (!g_store) return ZG_INVALID;
            const UserRange *r = next_range(*g_store, i, id);
            if (!r) break;
            function = r->function;
            store = g_store;
        }
        char *found = nullptr;
        if (function(store, id, &found) == 0 && found) {
            *string = found;
            return 0;
        }
    }
    // 2. The static tables, 3. the file table, each in registration order.
    std::shared_lock lock(store_lock());
    if (!g_store) return ZG_INVALID;
    const char *found = nullptr;
    for (const StaticTable &t : g_store->statics) {
        for (int32_t k = 0; k < t.count && !found; ++k)
            if (t.entries[k].id == id && t.entries[k].string) found = t.entries[k].string;
        if (found) break;
    }
    if (!found) {
        for (const auto &e : g_store->file) {
            if (e.first == id) {
                found = e.second.c_str();
                break;
            }
        }
    }
    if (!found) return ZG_NO_STRING;
    *string = dup_narrow(found);
    return *string ? 0 : ZG_NO_MEMORY;
}

// ---- resources ----

int16_t ZGLoadResource(void *, const char *, int32_t, void **data, intptr_t *handle) {
    if (!data || !handle || ZGIsInitialized() != 0) {
        TB_CORE_INVALID(kLocLoadResource);
        return -1;
    }
    *data = nullptr;
    return 0;
}

int16_t ZGReleaseResource(void *, void **data, intptr_t *handle) {
    if (!data || !handle || ZGIsInitialized() != 0) {
        TB_CORE_INVALID(kLocReleaseResource);
        return -1;
    }
    *data = nullptr;
    *handle = 0;
    return 0;
}

char *ZGGetLibVersion() {
    char *text = cp_csmprintfA(kMsgLibVersion, kLibVersion);
    if (!text) TB_CORE_NO_MEMORY(kLocGetLibVersion);
    return text;
}

} // namespace tb::core
