// The localization manager: locale bundles registered by name, locale resolution (the
// requested name, its parents, the default locale, the "en_US" chain, the calling
// thread's locale) and the walk that asks the bundles in that order.
//
// Lock order: the manager's object lock, then the bundles' (bundle methods run under the
// manager's read lock). The calling thread's locale is read before the manager's lock is
// taken, and the thread class tells the manager of a new locale after releasing the
// thread's lock, so the manager and a thread object are never locked in both orders.
#define TB_SOURCE "src/locale/LocalizationManager"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "DateFormatter.h"
#include "LocaleBundle.h"
#include "LocalizationManager_impl.h"
#include "core_report.h"
#include "locale/locale.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"
#include "tamberly/tb_messages.h"
#include "threads/process_manager.h"
#include "threads/threads.h"

namespace tb::core {

namespace {

constexpr int32_t kBase = LocalizationManager_BASE_ID;
constexpr int32_t kLevel = LocalizationManager_LEVEL;
constexpr int32_t kLocRegister = kBase + 1;
constexpr int32_t loc_of(int32_t slot) { return kBase + 10 + 3 * slot; }
constexpr int32_t kLocOnCreation = 168;
constexpr int32_t kLocGetLocaleData = 170;
constexpr int32_t kLocNotify = 171;
constexpr int32_t kLocWalk = 183;
// The message id of the display name of "en_US", recorded when the manager is made.
constexpr uint32_t kEnUsFriendlyName = 3894;
// The built-in last-resort locale, and the status of a missing locale datum.
constexpr const char *kLastResort = "en_US";
constexpr int32_t kStatusNotFound = 150;

static_assert(LocalizationManager_SlotCount == 21);

struct LocaleEntry {
    LocaleEntry *parent = nullptr;
    std::vector<VQSObject> bundles; // registration order; one reference each
};

struct ManagerData {
    std::map<std::string, std::unique_ptr<LocaleEntry>> locales;
    std::map<std::string, uint32_t> localeData;
    // -1 until some thread's locale can differ from the default (then 0 for good); read
    // without the lock by lookups that decide whether to ask the thread.
    std::atomic<int32_t> allThreadsDefault{-1};
    int32_t threadChoseDefault = -1;
    std::string defaultName = kLastResort;
    LocaleEntry *defaultEntry = nullptr;
    LocaleEntry *lastResortEntry = nullptr;
};

ManagerData *data_of(VQSObject manager) {
    return manager ? reinterpret_cast<ManagerData *>(manager->levelWords[kLevel]) : nullptr;
}

// Relinks every entry to the entry of its name cut at the last "_", when registered.
void rebuild_parents_wlocked(ManagerData &d) {
    for (auto &[name, entry] : d.locales) {
        entry->parent = nullptr;
        size_t cut = name.rfind('_');
        if (cut == std::string::npos) continue;
        auto it = d.locales.find(name.substr(0, cut));
        if (it != d.locales.end()) entry->parent = it->second.get();
    }
}

LocaleEntry *entry_made_wlocked(ManagerData &d, const std::string &name) {
    auto it = d.locales.find(name);
    if (it != d.locales.end()) return it->second.get();
    LocaleEntry *e = d.locales.emplace(name, std::make_unique<LocaleEntry>()).first->second.get();
    rebuild_parents_wlocked(d);
    return e;
}

TBStatus on_creation(VQSObject manager) {
    try {
        auto d = std::make_unique<ManagerData>();
        LocaleEntry *e = entry_made_wlocked(*d, kLastResort);
        d->defaultEntry = d->lastResortEntry = e;
        d->localeData[std::string(kLastResort) + "FriendlyName"] = kEnUsFriendlyName;
        manager->levelWords[kLevel] = reinterpret_cast<uintptr_t>(d.release());
        return 0;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocOnCreation);
        return -1;
    }
}

TBStatus on_destruction(VQSObject manager) {
    ManagerData *d = data_of(manager);
    if (!d) return 0;
    for (auto &[name, entry] : d->locales)
        for (VQSObject bundle : entry->bundles) VQS_VQSObject_ReleaseRef(bundle);
    delete d;
    manager->levelWords[kLevel] = 0;
    return 0;
}

// ---- locks ----

class ReadLock {
  public:
    ReadLock(VQSObject o, int32_t loc) : object_(o), loc_(loc) {
        status_ = VQS_VQSObject_LockForRead(o, VQS_TIMEOUT_INFINITE);
        if (status_ != 0) TB_CORE_CALL(loc, status_);
    }
    TBStatus status() const { return status_; }
    // Releases the lock; a failure is registered and returned.
    TBStatus release() {
        if (status_ != 0 || released_) return 0;
        released_ = true;
        TBStatus st = VQS_VQSObject_ReleaseReadLock(object_);
        if (st != 0) TB_CORE_CALL(loc_, st);
        return st;
    }
    ~ReadLock() { release(); }

  private:
    VQSObject object_;
    int32_t loc_;
    TBStatus status_;
    bool released_ = false;
};

class WriteLock {
  public:
    WriteLock(VQSObject o, int32_t loc) : object_(o) {
        status_ = VQS_VQSObject_LockForWrite(o, VQS_TIMEOUT_INFINITE);
        if (status_ != 0) TB_CORE_CALL(loc, status_);
    }
    TBStatus status() const { return status_; }
    ~WriteLock() {
        if (status_ == 0) VQS_VQSObject_ReleaseWriteLock(object_);
    }

  private:
    VQSObject object_;
    TBStatus status_;
};

// ---- resolution and the walk ----

// The name a lookup asks for: the given one, or with none the calling thread's locale
// once threads may differ from the default (read before the manager's lock is taken).
// 0, or the status of a failing thread query (registered under the resolution's id).
int32_t requested_name(ManagerData &d, const char *locale, std::string &name, bool &haveName) {
    haveName = false;
    if (locale) {
        name = locale;
        haveName = true;
        return 0;
    }
    if (d.allThreadsDefault.load(std::memory_order_acquire) == -1) return 0;
    VQSObject thread = nullptr;
    int32_t st = process_manager_current_thread(&thread);
    if (st != 0 || !thread) {
        TB_CORE_ERROR(TB_ERRKIND_CALL, st, kLocGetLocaleData, TB_MSG_INVALID_PARAMETERS, nullptr);
        return st != 0 ? st : -1;
    }
    char *chosen = nullptr;
    st = VQS_VQSThread_GetLocale(thread, &chosen);
    VQS_VQSObject_ReleaseRef(thread);
    if (st != 0) {
        TB_CORE_CALL(kLocGetLocaleData, st);
        return st;
    }
    if (chosen) {
        name = chosen;
        haveName = true;
        cp_freeA(chosen);
    }
    return 0;
}

// The start entry of a name (under the manager's lock) and whether the last-resort chain
// is asked after it.
LocaleEntry *start_entry_locked(ManagerData &d, bool haveName, const std::string &name, bool &fallback) {
    LocaleEntry *start;
    if (!haveName || name == d.defaultName) {
        start = d.defaultEntry;
    } else if (auto it = d.locales.find(name); it != d.locales.end()) {
        start = it->second.get();
    } else if (size_t cut = name.rfind('_'); cut != std::string::npos) {
        auto parent = d.locales.find(name.substr(0, cut));
        start = parent != d.locales.end() ? parent->second.get() : d.defaultEntry;
    } else {
        start = nullptr; // an unknown language: only the last-resort chain is asked
    }
    fallback = !(start == d.lastResortEntry || start == d.lastResortEntry->parent);
    return start;
}

// Asks the bundles of the start chain, then (when the start is no part of it) of the
// last-resort chain, each entry's newest bundle first, until `visit` reports an answer.
// visit(bundle, found) gives a status; a failure ends the walk.
template <class Visit> int32_t walk_locked(ManagerData &d, bool haveName, const std::string &name, Visit visit) {
    bool fallback = false;
    LocaleEntry *start = start_entry_locked(d, haveName, name, fallback);
    bool found = false;
    for (int pass = 0; pass < 2; ++pass) {
        for (LocaleEntry *e = pass == 0 ? start : d.lastResortEntry; e; e = e->parent) {
            for (size_t i = e->bundles.size(); i-- > 0;) {
                int32_t st = visit(e->bundles[i], found);
                if (st != 0) {
                    TB_CORE_CALL(kLocWalk, st);
                    return st;
                }
                if (found) return 0;
            }
        }
        if (!fallback) break;
    }
    return 0;
}

// A lookup: checks the manager, resolves the name, walks under the read lock. `undo`
// gives back what was obtained when releasing the lock fails.
template <class Visit, class Undo>
int32_t lookup(VQSObject manager, const char *locale, int32_t loc, Visit visit, Undo undo) {
    ManagerData *d = data_of(manager);
    std::string name;
    bool haveName = false;
    int32_t st = requested_name(*d, locale, name, haveName);
    if (st != 0) return st;
    ReadLock lock(manager, loc);
    if (lock.status() != 0) return lock.status();
    st = walk_locked(*d, haveName, name, visit);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        return st;
    }
    st = lock.release();
    if (st != 0) undo();
    return st;
}

bool invalid(VQSObject manager, bool outsGiven, int32_t loc) {
    if (manager && data_of(manager) && outsGiven) return false;
    TB_CORE_INVALID(loc);
    return true;
}

char *copy_or_fail(const std::string &s, int32_t loc) {
    char *c = cp_strdupA(s.c_str());
    if (!c) TB_CORE_NO_MEMORY(loc);
    return c;
}

// ---- the slots ----

int32_t register_locale(VQSObject manager, const char *locale, VQSObject bundle) {
    constexpr int32_t loc = loc_of(0);
    if (invalid(manager, locale && bundle, loc)) return -1;
    WriteLock lock(manager, loc);
    if (lock.status() != 0) return lock.status();
    ManagerData &d = *data_of(manager);
    try {
        LocaleEntry *e = entry_made_wlocked(d, locale);
        e->bundles.reserve(e->bundles.size() + 1);
        TBStatus st = VQS_VQSObject_AddRef(bundle);
        if (st != 0) {
            TB_CORE_CALL(loc, st);
            return st;
        }
        e->bundles.push_back(bundle);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    return 0;
}

int32_t get_locale_list(VQSObject manager, char ***locales, int32_t *count) {
    constexpr int32_t loc = loc_of(1);
    if (locales) *locales = nullptr;
    if (count) *count = 0;
    if (invalid(manager, locales && count, loc)) return -1;
    ReadLock lock(manager, loc);
    if (lock.status() != 0) return lock.status();
    ManagerData &d = *data_of(manager);
    std::vector<char *> names;
    try {
        for (const auto &[name, entry] : d.locales) {
            // A bare language is left out when a name of that language with a region is there.
            if (name.find('_') == std::string::npos) {
                auto next = d.locales.lower_bound(name + "_");
                if (next != d.locales.end() && next->first.compare(0, name.size() + 1, name + "_") == 0) continue;
            }
            names.push_back(const_cast<char *>(name.c_str()));
        }
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    char **list = nullptr;
    int32_t n = 0;
    if (!names.empty() && cp_strduplistA(names.data(), static_cast<int32_t>(names.size()), &list, &n) != 0) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    TBStatus st = lock.release();
    if (st != 0) {
        cp_freelistA(&list, n);
        return st;
    }
    *locales = list;
    *count = n;
    return 0;
}

int32_t get_default_locale(VQSObject manager, char **locale) {
    constexpr int32_t loc = loc_of(2);
    if (locale) *locale = nullptr;
    if (invalid(manager, locale, loc)) return -1;
    ReadLock lock(manager, loc);
    if (lock.status() != 0) return lock.status();
    char *copy = copy_or_fail(data_of(manager)->defaultName, loc);
    if (!copy) return -1;
    TBStatus st = lock.release();
    if (st != 0) {
        cp_freeA(copy);
        return st;
    }
    *locale = copy;
    return 0;
}

int32_t set_default_locale(VQSObject manager, const char *locale) {
    constexpr int32_t loc = loc_of(3);
    if (invalid(manager, locale, loc)) return -1;
    WriteLock lock(manager, loc);
    if (lock.status() != 0) return lock.status();
    ManagerData &d = *data_of(manager);
    if (d.defaultName == locale) return 0;
    try {
        LocaleEntry *e = entry_made_wlocked(d, locale);
        d.defaultName = locale;
        d.defaultEntry = e;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    if (d.threadChoseDefault == 0) d.allThreadsDefault.store(0, std::memory_order_release);
    return 0;
}

// Text lookups: GetString and GetSymbolString.
template <class Call> int32_t text_lookup(VQSObject manager, const char *locale, char **text, int32_t loc, Call call) {
    if (text) *text = nullptr;
    if (invalid(manager, text, loc)) return -1;
    return lookup(
        manager, locale, loc,
        [&](VQSObject bundle, bool &found) {
            int32_t st = call(bundle, text);
            found = st == 0 && *text;
            return st;
        },
        [&] {
            cp_freeA(*text);
            *text = nullptr;
        });
}

int32_t get_string(VQSObject manager, const char *locale, uint32_t id, char **text) {
    return text_lookup(manager, locale, text, loc_of(4),
                       [id](VQSObject b, char **t) { return LocaleBundle_GetString(b, id, t); });
}

int32_t get_symbol_string(VQSObject manager, const char *locale, uint32_t kind, char **text) {
    return text_lookup(manager, locale, text, loc_of(12),
                       [kind](VQSObject b, char **t) { return LocaleBundle_GetSymbolString(b, kind, t); });
}

// Object lookups: calendars and formatters.
template <class Call> int32_t object_lookup(VQSObject manager, const char *locale, VQSObject *out, int32_t loc, Call call) {
    if (out) *out = nullptr;
    if (invalid(manager, out, loc)) return -1;
    return lookup(
        manager, locale, loc,
        [&](VQSObject bundle, bool &found) {
            int32_t st = call(bundle, out);
            found = st == 0 && *out;
            return st;
        },
        [&] {
            if (*out) VQS_VQSObject_ReleaseRef(*out);
            *out = nullptr;
        });
}

int32_t get_calendar(VQSObject manager, const char *locale, int64_t /*time: not used*/, VQSObject *calendar) {
    return object_lookup(manager, locale, calendar, loc_of(5), &LocaleBundle_GetCalendar);
}

int32_t date_formatter_of_type(VQSObject manager, const char *locale, VQSObject *formatter, int32_t slot, int32_t type) {
    const int32_t loc = loc_of(slot);
    int32_t st = object_lookup(manager, locale, formatter, loc, &LocaleBundle_GetDateFormatter);
    if (st != 0 || !*formatter) return st;
    st = DateFormatter_SetType(*formatter, type);
    if (st != 0) {
        TB_CORE_CALL(loc, st);
        VQS_VQSObject_ReleaseRef(*formatter);
        *formatter = nullptr;
    }
    return st;
}

int32_t get_date_formatter(VQSObject m, const char *locale, VQSObject *f) { return date_formatter_of_type(m, locale, f, 6, 1); }
int32_t get_date_and_time_formatter(VQSObject m, const char *locale, VQSObject *f) {
    return date_formatter_of_type(m, locale, f, 7, 3);
}
int32_t get_time_formatter(VQSObject m, const char *locale, VQSObject *f) { return date_formatter_of_type(m, locale, f, 8, 2); }
int32_t get_number_formatter(VQSObject m, const char *locale, VQSObject *f) {
    return object_lookup(m, locale, f, loc_of(9), &LocaleBundle_GetNumberFormatter);
}
int32_t get_message_formatter(VQSObject m, const char *locale, VQSObject *f) {
    return object_lookup(m, locale, f, loc_of(10), &LocaleBundle_GetMessageFormatter);
}

int32_t get_symbol_list(VQSObject manager, const char *locale, uint32_t kind, char ***symbols, int32_t *count) {
    constexpr int32_t loc = loc_of(11);
    if (symbols) *symbols = nullptr;
    if (count) *count = 0;
    if (invalid(manager, symbols && count, loc)) return -1;
    return lookup(
        manager, locale, loc,
        [&](VQSObject bundle, bool &found) {
            int32_t st = LocaleBundle_GetSymbolList(bundle, kind, symbols, count);
            found = st == 0 && *symbols;
            return st;
        },
        [&] {
            cp_freelistA(symbols, *count);
            *count = 0;
        });
}

int32_t get_resource_handle(VQSObject manager, const char *locale, uint32_t id, uint32_t type, uint32_t *handle) {
    constexpr int32_t loc = loc_of(13);
    if (handle) *handle = 0;
    if (invalid(manager, handle, loc)) return -1;
    return lookup(
        manager, locale, loc,
        [&](VQSObject bundle, bool &found) {
            int32_t st = LocaleBundle_GetResourceHandle(bundle, id, type, handle);
            found = st == 0 && *handle;
            return st;
        },
        [&] { *handle = 0; });
}

int32_t get_resource(VQSObject manager, const char *locale, uint32_t id, uint32_t type, uint8_t **data, int32_t *size) {
    constexpr int32_t loc = loc_of(14);
    if (data) *data = nullptr;
    if (size) *size = 0;
    if (invalid(manager, data && size, loc)) return -1;
    return lookup(
        manager, locale, loc,
        [&](VQSObject bundle, bool &found) {
            int32_t st = LocaleBundle_GetResource(bundle, id, type, data, size);
            found = st == 0 && *data;
            return st;
        },
        [&] {
            zt_free(*data);
            *data = nullptr;
            *size = 0;
        });
}

using ClassProc = int32_t (*)(VQSObject, char, int32_t *, int32_t *);

int32_t char_class(VQSObject manager, const char *locale, char c, int32_t *answer, int32_t slot, ClassProc call) {
    const int32_t loc = loc_of(slot);
    if (answer) *answer = -1;
    if (invalid(manager, answer, loc)) return -1;
    return lookup(
        manager, locale, loc,
        [&](VQSObject bundle, bool &found) {
            int32_t handled = -1;
            int32_t st = call(bundle, c, &handled, answer);
            found = st == 0 && handled == 0;
            return st;
        },
        [] {});
}

int32_t is_digit(VQSObject m, const char *l, char c, int32_t *a) { return char_class(m, l, c, a, 15, &LocaleBundle_IsDigit); }
int32_t is_letter(VQSObject m, const char *l, char c, int32_t *a) { return char_class(m, l, c, a, 16, &LocaleBundle_IsLetter); }
int32_t is_letter_or_digit(VQSObject m, const char *l, char c, int32_t *a) {
    return char_class(m, l, c, a, 17, &LocaleBundle_IsLetterOrDigit);
}
int32_t is_whitespace(VQSObject m, const char *l, char c, int32_t *a) {
    return char_class(m, l, c, a, 18, &LocaleBundle_IsWhitespace);
}

int32_t register_locale_data(VQSObject manager, const char *locale, const char *key, uint32_t value) {
    constexpr int32_t loc = loc_of(19);
    if (invalid(manager, locale && key, loc)) return -1;
    WriteLock lock(manager, loc);
    if (lock.status() != 0) return lock.status();
    try {
        data_of(manager)->localeData[std::string(locale) + key] = value;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    return 0;
}

int32_t get_locale_data_by_key(VQSObject manager, const char *locale, const char *key, uint32_t *value) {
    constexpr int32_t loc = loc_of(20);
    if (value) *value = 0;
    if (invalid(manager, locale && key && value, loc)) return -1;
    WriteLock lock(manager, loc);
    if (lock.status() != 0) return lock.status();
    try {
        const auto &table = data_of(manager)->localeData;
        auto it = table.find(std::string(locale) + key);
        if (it == table.end()) {
            TB_CORE_CALL(loc, kStatusNotFound);
            return kStatusNotFound;
        }
        *value = it->second;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    return 0;
}

int16_t g_registered = -1;

} // namespace

int32_t VQS_LocalizationManager_NotifyLocaleChange(VQSObject manager, const char *locale) {
    if (!manager || !data_of(manager) || !locale) {
        TB_CORE_INVALID(kLocNotify);
        return -1;
    }
    WriteLock lock(manager, kLocNotify);
    if (lock.status() != 0) return lock.status();
    ManagerData &d = *data_of(manager);
    if (d.allThreadsDefault.load(std::memory_order_relaxed) != -1) return 0;
    if (d.defaultName == locale) d.threadChoseDefault = 0;
    else d.allThreadsDefault.store(0, std::memory_order_release);
    return 0;
}

VQSObject localization_manager() {
    VQSObject vqx = VQXGetGlobalVQX();
    if (!vqx) return nullptr;
    int16_t match = 0;
    VQSObject found = nullptr;
    if (VQXLookupInterface(vqx, kLocalizationManagerClass, kLocaleVersion, 0, nullptr, 0, &match, &found) != 0)
        return nullptr;
    return found;
}

int16_t VQS_LocalizationManager_RegisterClass() {
    if (g_registered == 0) return 0;
    LocalizationManager_EPV table{};
    LocalizationManager_InitTable(reinterpret_cast<EPV *>(&table), LocalizationManager_VERSION);
    table.RegisterLocale = &register_locale;
    table.GetLocaleList = &get_locale_list;
    table.GetDefaultLocale = &get_default_locale;
    table.SetDefaultLocale = &set_default_locale;
    table.GetString = &get_string;
    table.GetCalendar = &get_calendar;
    table.GetDateFormatter = &get_date_formatter;
    table.GetDateAndTimeFormatter = &get_date_and_time_formatter;
    table.GetTimeFormatter = &get_time_formatter;
    table.GetNumberFormatter = &get_number_formatter;
    table.GetMessageFormatter = &get_message_formatter;
    table.GetSymbolList = &get_symbol_list;
    table.GetSymbolString = &get_symbol_string;
    table.GetResourceHandle = &get_resource_handle;
    table.GetResource = &get_resource;
    table.IsDigit = &is_digit;
    table.IsLetter = &is_letter;
    table.IsLetterOrDigit = &is_letter_or_digit;
    table.IsWhitespace = &is_whitespace;
    table.RegisterLocaleData = &register_locale_data;
    table.GetLocaleDataByKey = &get_locale_data_by_key;
    ThreadClassDefinition cls{kLocalizationManagerClass,
                        LocalizationManager_VERSION,
                        LocalizationManager_MIN_VERSION,
                        kGenericInterfaceClass,
                        kGenericInterfaceVersion,
                        kLevel,
                        reinterpret_cast<const EPV *>(&table),
                        LocalizationManager_MethodNames,
                        sizeof LocalizationManager_MethodNames / sizeof LocalizationManager_MethodNames[0],
                        LocalizationManager_SlotCount,
                        &on_creation,
                        &on_destruction,
                        nullptr,
                        kLocRegister};
    int16_t st = register_thread_class(cls);
    if (st == 0) g_registered = 0;
    return st;
}

void reset_localization_manager_class() { g_registered = -1; }

} // namespace tb::core
