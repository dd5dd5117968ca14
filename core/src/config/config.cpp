// A configuration: preference values loaded from "prefs.config" files, their sources,
// the files it follows on disk, its change listeners; and the bare listener interface.
#define TB_SOURCE "src/config/config"

#include "config/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ConfigChangeListener.h"
#include "ConfigChangeListener_impl.h"
#include "Config_impl.h"
#include "config/config_forms.h"
#include "config/config_internal.h"
#include "config/config_text.h"
#include "config/config_values.h"
#include "core_report.h"
#include "objects/object_system.h"
#include "platform/places.h"
#include "platform/replace_file.h"
#include "platform/utf.h"
#include "generic/generic_interface.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "util/util_file.h"
#include "util/util_path.h"

namespace tb::core {
namespace {

using config::ValueTable;

constexpr int32_t kBase = Config_BASE_ID;
constexpr int32_t kLocRegister = kBase + 1;
constexpr int32_t kLocUpdateFiles = impl_location(kBase, Config_Slot_UpdateFiles);
constexpr int32_t kLocLoadFile = impl_location(kBase, Config_Slot_LoadFile);
constexpr int32_t kLocLoadProduct = impl_location(kBase, Config_Slot_LoadProductConfig);
constexpr int32_t kLocGet = impl_location(kBase, Config_Slot_Get);
constexpr int32_t kLocSet = impl_location(kBase, Config_Slot_Set);
constexpr int32_t kLocList = impl_location(kBase, Config_Slot_List);
constexpr int32_t kLocAppend = impl_location(kBase, Config_Slot_Append);
constexpr int32_t kLocRemove = impl_location(kBase, Config_Slot_Remove);
constexpr int32_t kLocGetSeed = impl_location(kBase, Config_Slot_GetSeed);
constexpr int32_t kLocPopulateForm = impl_location(kBase, Config_Slot_PopulateForm);
constexpr int32_t kLocPopulateConfig = impl_location(kBase, Config_Slot_PopulateConfig);
constexpr int32_t kLocStripPref = impl_location(kBase, Config_Slot_StripPref);
constexpr int32_t kLocAddListener = impl_location(kBase, Config_Slot_AddConfigChangeListener);
constexpr int32_t kLocRemoveListener = impl_location(kBase, Config_Slot_RemoveConfigChangeListener);
constexpr int32_t kLocOnCreation = 1673;
constexpr int32_t kLocOnDestruction = 1670;
constexpr int32_t kLocListenerRegister = ConfigChangeListener_BASE_ID + 1;
constexpr int32_t kLocConfigChanged = impl_location(ConfigChangeListener_BASE_ID, 0);

constexpr int32_t kMsgFileMissing = 133; // "The file does not exist."

constexpr const char16_t *kConfigClass = u"" Config_CLASS_NAME;
constexpr const char16_t *kListenerClass = u"" ConfigChangeListener_CLASS_NAME;
static_assert(same_name(kConfigClass, Config_CLASS_NAME));
static_assert(same_name(kListenerClass, ConfigChangeListener_CLASS_NAME));
// Counted objects whose methods take wide strings.
constexpr int32_t kClassFlags = VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED;

// A file the configuration follows: reloaded when its modification time changes.
struct TrackedFile {
    std::string path;
    timespec written{};   // modification time when last read or written
    time_t lastCheck = 0; // second of the last freshness check
};

struct ConfigRecord {
    std::shared_mutex lock; // guards everything below
    ValueTable *values = nullptr;
    ValueTable *sources = nullptr;
    std::vector<TrackedFile> files; // newest first
    uint32_t seed = 0;
    std::vector<VQSObject> listeners; // each holds a reference
};

ConfigRecord *record_of(VQSObject config) {
    if (!config || !config->vepv || config->vepv->levelCount <= Config_LEVEL) return nullptr;
    return reinterpret_cast<ConfigRecord *>(config->levelWords[Config_LEVEL]);
}

bool same_time(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::u16string wide(std::string_view s) { return platform::utf8_to_utf16(s); }
std::string narrow(std::u16string_view s) { return platform::utf16_to_utf8(s); }

// A new wide copy for an out-parameter: false without memory.
bool copy_out(std::u16string_view s, TBWChar **out) {
    *out = cp_mallocW(static_cast<int32_t>(s.size() + 1));
    if (!*out) return false;
    std::memcpy(*out, s.data(), s.size() * sizeof(TBWChar));
    (*out)[s.size()] = 0;
    return true;
}

std::u16string value_or_empty(const ValueTable &t, std::u16string_view key) {
    std::u16string v;
    config::values_get(t, key, &v);
    return v;
}

// ---- the file that a key belongs to ----

// Whether the path lies inside the folder (a whole folder prefix, not any substring).
bool path_in(std::string_view path, std::string folder) {
    if (folder.empty()) return false;
    if (folder.back() != '/') folder.push_back('/');
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder;
}

bool in_all_users(std::string_view path) { return path_in(path, config_all_users_base()); }

// ---- loading ----

// Reads the whole file. 0, or the C library's errno.
int read_file(const std::string &path, std::string *text) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return errno ? errno : -1;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
    int err = std::ferror(f) ? (errno ? errno : -1) : 0;
    std::fclose(f);
    return err;
}

int32_t load_file_wlocked(ConfigRecord &r, const std::string &path, bool track) {
    ActualOnDebugStringf("Loading config file at |%s|", path.c_str());
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        TB_CORE_ERROR(TB_ERRKIND_CALL, 0, kLocLoadFile, kMsgFileMissing, path.c_str());
        return -1;
    }
    bool remembered = track && !in_all_users(path);
    TrackedFile *tracked = nullptr;
    bool wasTracked = false;
    if (remembered) {
        for (TrackedFile &f : r.files)
            if (f.path == path) tracked = &f;
        wasTracked = tracked != nullptr;
        if (wasTracked && same_time(tracked->written, st.st_mtim)) return 0;
        if (!wasTracked) {
            r.files.insert(r.files.begin(), TrackedFile{path, st.st_mtim, std::time(nullptr)});
            tracked = &r.files.front();
        }
    }
    std::string text;
    int err = read_file(path, &text);
    if (err != 0) {
        if (remembered && !wasTracked) r.files.erase(r.files.begin());
        TB_CORE_ERROR(TB_ERRKIND_CALL, err, kLocLoadFile, TB_MSG_CALL_FAILED, path.c_str());
        return -1;
    }
    std::u16string source = wide(path);
    for (const auto &[key, value] : config::read_entries(text)) {
        std::u16string k = wide(key);
        if (config::values_set(*r.values, k, wide(value)) != 0 ||
            (track && config::values_set(*r.sources, k, source) != 0)) {
            TB_CORE_NO_MEMORY(kLocLoadFile);
            return -1;
        }
        ++r.seed;
    }
    if (tracked) tracked->written = st.st_mtim;
    return 0;
}

// Reloads every followed file whose modification time changed, each at most once a
// second. A file that cannot be had any more ends the check quietly.
void refresh_wlocked(ConfigRecord &r) {
    time_t now = std::time(nullptr);
    for (size_t i = 0; i < r.files.size(); ++i) {
        if (r.files[i].lastCheck >= now) continue;
        std::string path = r.files[i].path;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return;
        if (!same_time(st.st_mtim, r.files[i].written) && load_file_wlocked(r, path, true) != 0) return;
        r.files[i].lastCheck = now; // loading a followed file never adds a record
    }
}

bool refresh_due(ConfigRecord &r) {
    std::shared_lock<std::shared_mutex> g(r.lock);
    time_t now = std::time(nullptr);
    for (const TrackedFile &f : r.files)
        if (f.lastCheck < now) return true;
    return false;
}

// Runs read under the read lock, after a freshness check under the write lock when one
// is due.
template <class Read> auto read_fresh(ConfigRecord &r, Read read) {
    if (refresh_due(r)) {
        std::unique_lock<std::shared_mutex> g(r.lock);
        refresh_wlocked(r);
        return read();
    }
    std::shared_lock<std::shared_mutex> g(r.lock);
    return read();
}

// ---- changing ----

// A change to tell the listeners about once the lock is let go.
struct Change {
    bool changed = false;
    std::u16string key, oldValue, newValue;
    std::vector<VQSObject> listeners; // each with a reference of its own
};

// Stores the value (empty for none). 0, or 108 (registered at loc).
int32_t store_wlocked(ConfigRecord &r, std::u16string_view key, std::u16string_view value, Change &change,
                      int32_t loc) {
    std::u16string old = value_or_empty(*r.values, key);
    if (old == value) return 0;
    if (config::values_set(*r.values, key, value) != 0) {
        TB_CORE_NO_MEMORY(loc);
        return 108;
    }
    ++r.seed;
    std::u16string source;
    if (!config::values_get(*r.sources, key, &source) || in_all_users(narrow(source))) {
        if (config::values_set(*r.sources, key, kNoMappedConfigFile) != 0) {
            TB_CORE_NO_MEMORY(loc);
            return 108;
        }
    }
    change.changed = true;
    change.key.assign(key);
    change.oldValue.swap(old);
    change.newValue.assign(value);
    change.listeners = r.listeners;
    for (VQSObject l : change.listeners) VQS_VQSObject_AddRef(l);
    return 0;
}

// Tells each listener in order; the first failure ends it and is returned.
int32_t notify(Change &change, int32_t loc) {
    int32_t result = 0;
    if (change.changed) {
        const TBWChar *oldValue = change.oldValue.empty() ? nullptr : change.oldValue.c_str();
        const TBWChar *newValue = change.newValue.empty() ? nullptr : change.newValue.c_str();
        for (VQSObject l : change.listeners) {
            int32_t st = ConfigChangeListener_configChangedW(l, change.key.c_str(), oldValue, newValue);
            if (st != 0) {
                TB_CORE_CALL(loc, st);
                result = st;
                break;
            }
        }
    }
    for (VQSObject l : change.listeners) VQS_VQSObject_ReleaseRef(l);
    change.listeners.clear();
    return result;
}

// ---- writing back ----

// Writes the text to a new file beside the path and renames it over the path, keeping
// the old file's permissions; a path that is a symbolic link keeps it and replaces the file
// it names (platform/replace_file.h). 0, or errno with an error record at `location` in the
// replacement's words naming the file and why.
int replace_file(const std::string &path, const std::string &text, int32_t location) {
    tb::platform::FileReplacement file;
    int err = file.open(path);
    if (err == 0) err = file.write(text.data(), text.size());
    if (err == 0) err = file.commit();
    if (err != 0) {
        const std::string why = file.explain();
        TB_CORE_ERROR(file.own_finding() ? TB_ERRKIND_NEW : TB_ERRKIND_CALL, err, location, TB_MSG_CALL_FAILED,
                      why.empty() ? path.c_str() : why.c_str());
    }
    return err;
}

// The file's lines as the grammar reads them, each replaced entry line written anew:
// replace(key, line value, &new value) decides. Blank lines are dropped and leading
// white space removed. *replaced tells whether any line was replaced.
template <class Replace>
std::string rewrite_text(std::string_view text, Replace replace, bool *replaced) {
    std::string out;
    config::for_each_line(text, [&](std::string_view line) {
        line = config::strip_leading(line);
        if (line.empty()) return;
        config::ParsedLine p = config::parse_line(line);
        std::string value;
        if (p.kind == config::LineKind::Entry && replace(p.key, p.value, &value)) {
            out.append(p.key).append("=").append(value);
            *replaced = true;
        } else {
            out.append(line);
        }
        out.push_back('\n');
    });
    return out;
}

bool update_written(TrackedFile &f) {
    struct stat st;
    if (::stat(f.path.c_str(), &st) != 0) return false;
    f.written = st.st_mtim;
    f.lastCheck = std::time(nullptr);
    return true;
}

TrackedFile *find_tracked(ConfigRecord &r, const std::string &path) {
    for (TrackedFile &f : r.files)
        if (f.path == path) return &f;
    return nullptr;
}

bool unmapped_source(const ConfigRecord &r, std::u16string_view key) {
    std::u16string source;
    return !config::values_get(*r.sources, key, &source) || source == kNoMappedConfigFile;
}

int32_t update_files_wlocked(ConfigRecord &r) {
    refresh_wlocked(r);
    // Followed files: values that changed since they were read.
    for (TrackedFile &f : r.files) {
        std::string text;
        if (read_file(f.path, &text) != 0) continue; // gone from disk: nothing to rewrite
        std::u16string source = wide(f.path);
        bool replaced = false;
        std::string out = rewrite_text(
            text,
            [&](std::string_view key, std::string_view lineValue, std::string *value) {
                std::u16string k = wide(key), src, current;
                if (!config::values_get(*r.sources, k, &src) || src != source) return false;
                if (!config::values_get(*r.values, k, &current)) return false;
                *value = narrow(current);
                return *value != lineValue;
            },
            &replaced);
        if (!replaced) continue;
        if (replace_file(f.path, out, kLocUpdateFiles) != 0) return -1;
        if (!update_written(f)) {
            TB_CORE_ERROR(TB_ERRKIND_CALL, 0, kLocUpdateFiles, kMsgFileMissing, f.path.c_str());
            return -1;
        }
    }
    // The running program's user file takes the values that belong to no file.
    std::string folder = config_program_user_folder();
    if (folder.empty()) return 0;
    if (ZUIsDir(folder.c_str()) != 0 && ZUCreateAllDirs(folder.c_str()) != 0) {
        TB_CORE_CALL(kLocUpdateFiles, -1);
        return -1;
    }
    std::string userFile = folder + "/" + config::kPrefsFileName;
    std::u16string userSource = wide(userFile);
    std::string text;
    bool exists = ZUPathExists(userFile.c_str()) == 0;
    if (exists && read_file(userFile, &text) != 0) {
        TB_CORE_ERROR(TB_ERRKIND_CALL, errno, kLocUpdateFiles, TB_MSG_CALL_FAILED, userFile.c_str());
        return -1;
    }
    std::vector<std::u16string> claimed;
    bool replaced = false;
    std::string out = exists ? rewrite_text(
                                   text,
                                   [&](std::string_view key, std::string_view, std::string *value) {
                                       std::u16string k = wide(key), current;
                                       if (!unmapped_source(r, k) || !config::values_get(*r.values, k, &current))
                                           return false;
                                       *value = narrow(current);
                                       claimed.push_back(k);
                                       return true;
                                   },
                                   &replaced)
                             : std::string(config::kGeneratedHeader);
    for (const std::u16string &k : claimed)
        if (config::values_set(*r.sources, k, userSource) != 0) {
            TB_CORE_NO_MEMORY(kLocUpdateFiles);
            return -1;
        }
    // New keys, each on a line of its own, in the order they were first stored.
    bool appended = false;
    std::vector<std::u16string> added;
    config::values_walk(*r.values, [&](std::u16string_view key, std::u16string_view value) {
        if (!unmapped_source(r, key)) return true;
        if (!out.empty() && out.back() != '\n') out.push_back('\n');
        out.append(narrow(key)).append("=").append(narrow(value));
        added.emplace_back(key);
        appended = true;
        return true;
    });
    for (const std::u16string &k : added)
        if (config::values_set(*r.sources, k, userSource) != 0) {
            TB_CORE_NO_MEMORY(kLocUpdateFiles);
            return -1;
        }
    if (exists && !replaced && !appended) {
        if (!find_tracked(r, userFile)) {
            struct stat st;
            if (::stat(userFile.c_str(), &st) == 0)
                r.files.insert(r.files.begin(), TrackedFile{userFile, st.st_mtim, std::time(nullptr)});
        }
        return 0;
    }
    if (replace_file(userFile, out, kLocUpdateFiles) != 0) return -1;
    TrackedFile *f = find_tracked(r, userFile);
    if (!f) {
        r.files.insert(r.files.begin(), TrackedFile{userFile, {}, 0});
        f = &r.files.front();
    }
    if (!update_written(*f)) {
        TB_CORE_ERROR(TB_ERRKIND_CALL, 0, kLocUpdateFiles, kMsgFileMissing, userFile.c_str());
        return -1;
    }
    return 0;
}

// ---- creation and deletion ----

TBStatus on_creation(VQSObject config) {
    auto *r = new (std::nothrow) ConfigRecord;
    if (r) {
        r->values = config::values_create();
        r->sources = config::values_create();
    }
    if (!r || !r->values || !r->sources) {
        // A table that could not be made registered its own failure.
        if (r) {
            config::values_destroy(r->values);
            config::values_destroy(r->sources);
        } else {
            TB_CORE_NO_MEMORY(kLocOnCreation);
        }
        delete r;
        return -1;
    }
    r->seed = static_cast<uint32_t>(std::time(nullptr));
    config->levelWords[Config_LEVEL] = reinterpret_cast<uintptr_t>(r);
    return 0;
}

TBStatus on_destruction(VQSObject config) {
    ConfigRecord *r = record_of(config);
    if (!r) return 0;
    config->levelWords[Config_LEVEL] = 0;
    for (VQSObject l : r->listeners) VQS_VQSObject_ReleaseRef(l);
    config::values_destroy(r->values);
    config::values_destroy(r->sources);
    delete r;
    (void)kLocOnDestruction;
    return 0;
}

// The record of a configuration, or null after a 107 at loc.
ConfigRecord *checked(VQSObject config, int32_t loc) {
    ConfigRecord *r = record_of(config);
    if (!r) TB_CORE_INVALID(loc);
    return r;
}

} // namespace

// ---- the methods ----

int32_t VQS_Config_UpdateFiles(VQSObject config) try {
    ConfigRecord *r = checked(config, kLocUpdateFiles);
    if (!r) return -1;
    std::unique_lock<std::shared_mutex> g(r->lock);
    return update_files_wlocked(*r);
} TB_CORE_C_BOUNDARY(kLocUpdateFiles, -1)

int32_t VQS_Config_LoadFile(VQSObject config, const TBWChar *path, int32_t remember) try {
    ConfigRecord *r = record_of(config);
    if (!r || !path) {
        TB_CORE_INVALID(kLocLoadFile);
        return -1;
    }
    std::string p = narrow(path);
    std::unique_lock<std::shared_mutex> g(r->lock);
    return load_file_wlocked(*r, p, remember == 0);
} TB_CORE_C_BOUNDARY(kLocLoadFile, -1)

int32_t VQS_Config_LoadProductConfig(VQSObject config, const TBWChar *product, const TBWChar *version) try {
    if (!record_of(config) || !product || !version) {
        TB_CORE_INVALID(kLocLoadProduct);
        return -1;
    }
    std::string name = narrow(product), text = config::version_text(narrow(version));
    std::string allUsers = config_all_users_base(), user = platform::app_data_dir();
    std::string allFolder = allUsers.empty() ? std::string() : config::prefs_folder(allUsers, name, text);
    std::string userFolder = user.empty() ? std::string() : config::prefs_folder(user, name, text);
    ActualOnDebugStringf("The all users prefs dir is |%s|", allFolder.empty() ? "(NULL)" : allFolder.c_str());
    ActualOnDebugStringf("The current prefs dir is |%s|", userFolder.empty() ? "(NULL)" : userFolder.c_str());
    for (const std::string &folder : {allFolder, userFolder}) {
        if (folder.empty() || ZUIsDir(folder.c_str()) != 0) continue;
        std::string file = folder + "/" + config::kPrefsFileName;
        if (ZUPathExists(file.c_str()) != 0) continue;
        std::u16string w = wide(file);
        int32_t st = VQS_Config_LoadFile(config, w.c_str(), 0);
        if (st != 0) {
            TB_CORE_CALL(kLocLoadProduct, st);
            return st;
        }
    }
    return 0;
} TB_CORE_C_BOUNDARY(kLocLoadProduct, -1)

int32_t VQS_Config_Get(VQSObject config, const TBWChar *key, TBWChar **value) try {
    ConfigRecord *r = record_of(config);
    if (!r || !key || !value) {
        TB_CORE_INVALID(kLocGet);
        return -1;
    }
    *value = nullptr;
    std::u16string v = read_fresh(*r, [&] { return value_or_empty(*r->values, key); });
    if (!v.empty() && !copy_out(v, value)) {
        TB_CORE_NO_MEMORY(kLocGet);
        return -1;
    }
    return 0;
} TB_CORE_C_BOUNDARY(kLocGet, -1)

int32_t VQS_Config_Set(VQSObject config, const TBWChar *key, const TBWChar *value) try {
    ConfigRecord *r = record_of(config);
    if (!r || !key) {
        TB_CORE_INVALID(kLocSet);
        return -1;
    }
    Change change;
    {
        std::unique_lock<std::shared_mutex> g(r->lock);
        refresh_wlocked(*r);
        int32_t st = store_wlocked(*r, key, value ? std::u16string_view(value) : std::u16string_view(), change, kLocSet);
        if (st != 0) return -1;
    }
    return notify(change, kLocSet);
} TB_CORE_C_BOUNDARY(kLocSet, -1)

int32_t VQS_Config_List(VQSObject config, const TBWChar *key, TBWChar ***items, int32_t *count) try {
    ConfigRecord *r = record_of(config);
    if (!r || !key || !items || !count) {
        TB_CORE_INVALID(kLocList);
        return -1;
    }
    *items = nullptr;
    *count = 0;
    std::u16string v = read_fresh(*r, [&] { return value_or_empty(*r->values, key); });
    if (v.empty()) return 0;
    std::vector<std::u16string_view> parts = config::split_list(v);
    auto **array = static_cast<TBWChar **>(std::calloc(parts.size(), sizeof(TBWChar *)));
    if (!array) {
        TB_CORE_NO_MEMORY(kLocList);
        return -1;
    }
    int32_t n = static_cast<int32_t>(parts.size());
    for (int32_t i = 0; i < n; ++i)
        if (!copy_out(parts[static_cast<size_t>(i)], &array[i])) {
            cp_freelistW(&array, i);
            TB_CORE_NO_MEMORY(kLocList);
            return -1;
        }
    *items = array;
    *count = n;
    return 0;
} TB_CORE_C_BOUNDARY(kLocList, -1)

int32_t VQS_Config_Append(VQSObject config, const TBWChar *key, const TBWChar *item) try {
    ConfigRecord *r = record_of(config);
    if (!r || !key || !item) {
        TB_CORE_INVALID(kLocAppend);
        return -1;
    }
    Change change;
    {
        std::unique_lock<std::shared_mutex> g(r->lock);
        refresh_wlocked(*r);
        std::u16string current = value_or_empty(*r->values, key);
        if (!current.empty() && config::list_has(current, item)) return 0;
        std::u16string next = current.empty() ? std::u16string(item) : current + u"," + item;
        if (store_wlocked(*r, key, next, change, kLocAppend) != 0) return -1;
    }
    return notify(change, kLocAppend);
} TB_CORE_C_BOUNDARY(kLocAppend, -1)

int32_t VQS_Config_Remove(VQSObject config, const TBWChar *key, const TBWChar *item) try {
    ConfigRecord *r = record_of(config);
    if (!r || !key || !item) {
        TB_CORE_INVALID(kLocRemove);
        return -1;
    }
    Change change;
    {
        std::unique_lock<std::shared_mutex> g(r->lock);
        refresh_wlocked(*r);
        std::u16string current = value_or_empty(*r->values, key);
        if (current.empty()) return 0;
        if (store_wlocked(*r, key, config::list_without(current, item), change, kLocRemove) != 0) return -1;
        ++r->seed;
    }
    return notify(change, kLocRemove);
} TB_CORE_C_BOUNDARY(kLocRemove, -1)

int32_t VQS_Config_GetSeed(VQSObject config, int32_t *seed) {
    ConfigRecord *r = record_of(config);
    if (!r || !seed) {
        TB_CORE_INVALID(kLocGetSeed);
        return -1;
    }
    std::shared_lock<std::shared_mutex> g(r->lock);
    *seed = static_cast<int32_t>(r->seed);
    return 0;
}

int32_t VQS_Config_PopulateForm(VQSObject config, VQSObject form, VQSObject map) try {
    ConfigRecord *r = record_of(config);
    if (!r || !form || !map) {
        TB_CORE_INVALID(kLocPopulateForm);
        return -1;
    }
    // The values are read under the read lock; the form is the caller's.
    std::shared_lock<std::shared_mutex> g(r->lock);
    return config::populate_form(*r->values, form, map, kLocPopulateForm);
} TB_CORE_C_BOUNDARY(kLocPopulateForm, -1)

int32_t VQS_Config_PopulateConfig(VQSObject config, VQSObject form, VQSObject map) try {
    if (!record_of(config) || !form || !map) {
        TB_CORE_INVALID(kLocPopulateConfig);
        return -1;
    }
    // Each value is stored as Set stores it, so the listeners hear of every change.
    return config::collect_form(form, map, kLocPopulateConfig, [&](const char16_t *key, const char16_t *value) {
        int32_t st = VQS_Config_Set(config, key, value);
        if (st != 0) TB_CORE_CALL(kLocPopulateConfig, st);
        return st;
    });
} TB_CORE_C_BOUNDARY(kLocPopulateConfig, -1)

int32_t VQS_Config_StripPref(VQSObject config, const TBWChar *reference, TBWChar **key) try {
    if (!config || !reference || !key) {
        TB_CORE_INVALID(kLocStripPref);
        return -1;
    }
    *key = nullptr;
    std::u16string k;
    if (config::strip_pref(reference, &k) && !copy_out(k, key)) {
        TB_CORE_NO_MEMORY(kLocStripPref);
        return -1;
    }
    return 0;
} TB_CORE_C_BOUNDARY(kLocStripPref, -1)

int32_t VQS_Config_AddConfigChangeListener(VQSObject config, VQSObject listener) try {
    ConfigRecord *r = record_of(config);
    if (!r || !listener) {
        TB_CORE_INVALID(kLocAddListener);
        return -1;
    }
    std::unique_lock<std::shared_mutex> g(r->lock);
    r->listeners.reserve(r->listeners.size() + 1);
    TBStatus st = VQS_VQSObject_AddRef(listener);
    if (st != 0) {
        TB_CORE_CALL(kLocAddListener, st);
        return st;
    }
    r->listeners.push_back(listener);
    return 0;
} TB_CORE_C_BOUNDARY(kLocAddListener, -1)

int32_t VQS_Config_RemoveConfigChangeListener(VQSObject config, VQSObject listener) {
    ConfigRecord *r = record_of(config);
    if (!r || !listener) {
        TB_CORE_INVALID(kLocRemoveListener);
        return -1;
    }
    {
        std::unique_lock<std::shared_mutex> g(r->lock);
        auto it = std::find(r->listeners.begin(), r->listeners.end(), listener);
        if (it == r->listeners.end()) return 0;
        *it = r->listeners.back();
        r->listeners.pop_back();
    }
    VQS_VQSObject_ReleaseRef(listener);
    return 0;
}

int32_t VQS_ConfigChangeListener_configChanged(VQSObject listener, const TBWChar *, const TBWChar *,
                                               const TBWChar *) {
    if (!listener) {
        TB_CORE_INVALID(kLocConfigChanged);
        return -1;
    }
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocConfigChanged, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

VQSObject new_config() { return VQSObject_AllocateObjectImpl(kConfigClass, Config_VERSION, 0, 0); }

TBStatus register_config_classes() try {
    int16_t known = -1;
    if (VQSObject_IsClassRegistered(kConfigClass, Config_VERSION, &known) != 0 || known != 0) {
        Config_EPV own{};
        Config_InitTable(as_epv(own), Config_VERSION);
        own.UpdateFiles = &VQS_Config_UpdateFiles;
        own.LoadFile = wide_slot<Config_LoadFile_SlotA, Config_LoadFile_SlotW>(&VQS_Config_LoadFile);
        own.LoadProductConfig =
            wide_slot<Config_LoadProductConfig_SlotA, Config_LoadProductConfig_SlotW>(&VQS_Config_LoadProductConfig);
        own.Get = wide_slot<Config_Get_SlotA, Config_Get_SlotW>(&VQS_Config_Get);
        own.Set = wide_slot<Config_Set_SlotA, Config_Set_SlotW>(&VQS_Config_Set);
        own.List = wide_slot<Config_List_SlotA, Config_List_SlotW>(&VQS_Config_List);
        own.Append = wide_slot<Config_Append_SlotA, Config_Append_SlotW>(&VQS_Config_Append);
        own.Remove = wide_slot<Config_Remove_SlotA, Config_Remove_SlotW>(&VQS_Config_Remove);
        own.GetSeed = &VQS_Config_GetSeed;
        own.PopulateForm = &VQS_Config_PopulateForm;
        own.PopulateConfig = &VQS_Config_PopulateConfig;
        own.StripPref = wide_slot<Config_StripPref_SlotA, Config_StripPref_SlotW>(&VQS_Config_StripPref);
        own.AddConfigChangeListener = &VQS_Config_AddConfigChangeListener;
        own.RemoveConfigChangeListener = &VQS_Config_RemoveConfigChangeListener;
        TBStatus st = register_generated_class(kConfigClass, Config_VERSION, Config_MIN_VERSION, kRootClassName,
                                               kRootVersion, kClassFlags, {nullptr, as_epv(own)}, Config_MethodNames,
                                               static_cast<int32_t>(std::size(Config_MethodNames)));
        if (st == 0) st = VQSObject_RegisterClassStartupListener(kConfigClass, Config_VERSION, &on_creation, 0);
        if (st == 0) st = VQSObject_RegisterClassDeleteListener(kConfigClass, Config_VERSION, &on_destruction, 0);
        if (st != 0) {
            TB_CORE_CALL(kLocRegister, st);
            return st;
        }
    }
    TBStatus st = register_config_manager_class();
    if (st != 0) return st;
    known = -1;
    if (VQSObject_IsClassRegistered(kListenerClass, ConfigChangeListener_VERSION, &known) == 0 && known == 0) return 0;
    ConfigChangeListener_EPV listener{};
    ConfigChangeListener_InitTable(as_epv(listener), ConfigChangeListener_VERSION);
    listener.configChanged =
        wide_slot<ConfigChangeListener_configChanged_SlotA, ConfigChangeListener_configChanged_SlotW>(
            &VQS_ConfigChangeListener_configChanged);
    st = register_generated_class(kListenerClass, ConfigChangeListener_VERSION, ConfigChangeListener_MIN_VERSION,
                                  kRootClassName, kRootVersion, kClassFlags, {nullptr, as_epv(listener)},
                                  ConfigChangeListener_MethodNames,
                                  static_cast<int32_t>(std::size(ConfigChangeListener_MethodNames)));
    if (st != 0) {
        TB_CORE_CALL(kLocListenerRegister, st);
        return st;
    }
    return 0;
} TB_CORE_C_BOUNDARY(kLocRegister, -1)

} // namespace tb::core
