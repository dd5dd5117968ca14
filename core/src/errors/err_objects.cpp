// Error records, error systems and error handlers.
#define TB_SOURCE "src/zelk_err/VQSErrorSystem"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <type_traits>
#include <unordered_map>

#include "LocalizationManager.h"
#include "core_report.h"
#include "errors/err_internal.h"
#include "events/event.h"
#include "locale/locale.h"
#include "platform/ascii.h"
#include "platform/wildcard.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/tb_messages.h"
#include "util/globals.h"

namespace tb::core {
namespace err {

namespace {

// Ids start at 1 and count up, so 0 is free to mean "no system": GetID presets its result to 0,
// and the suspend and resume messages print 0 when the other system has no data.
std::atomic<int32_t> g_next_system_id{1};
// Null until a dispatch is set. While it is null, perform_event creates the event itself and calls
// the listener's event method.
std::atomic<ErrEventDispatch> g_dispatch{nullptr};

// Deletes the data that make_object stored in the object's last level word. It runs as a deletion
// listener, and make_object also calls it directly when that listener could not be registered.
TBStatus free_data(VQSObject o) {
    if (!o || !o->vepv || o->vepv->levelCount < 1) return 0;
    auto &word = o->levelWords[o->vepv->levelCount - 1];
    delete reinterpret_cast<Data *>(word);
    // Zeroed so that a second run on the same object deletes null, which does nothing.
    word = 0;
    return 0;
}

// Reports a bad argument under the caller's location number and gives back -1, so a function can
// check and leave in one statement.
int16_t invalid(int32_t loc) {
    TB_CORE_INVALID(loc);
    return -1;
}

// Reports the failed call and passes its status on, narrowed to 16 bits. A status of 0 turns into
// -1, so a caller that saw a failure without a number does not return success: 5 stays 5, 0
// becomes -1.
int16_t call_failed(int32_t loc, int32_t status) {
    TB_CORE_CALL(loc, status);
    return static_cast<int16_t>(status ? status : -1);
}


// Formats into a 512-byte buffer first and allocates only for longer text. A result of 511
// characters still fits with its terminator; one of 512 goes to the second pass, which uses a
// string of 513 bytes.
std::string printf_text(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    char buf[512];
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    // A negative count is a formatting error, and the text is then empty.
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    std::string s(static_cast<size_t>(n) + 1, '\0');
    // The first vsnprintf used up the argument list, so it has to be started again before the
    // second pass reads it.
    va_start(ap, format);
    std::vsnprintf(s.data(), s.size(), format, ap);
    va_end(ap);
    // Cuts off the extra byte that was there for vsnprintf's terminator; otherwise the string
    // would carry a zero byte at its end into every text it is appended to.
    s.resize(static_cast<size_t>(n));
    return s;
}

// The text of an id in the default locale when a bundle holds it.
bool bundle_text(int32_t id, std::string *out) {
    VQSObject manager = localization_manager();
    if (!manager) return false;
    char *text = nullptr;
    int32_t st = LocalizationManager_GetStringByObject(manager, nullptr, static_cast<uint32_t>(id), &text);
    // The manager's reference is given back before the result is looked at, so each way out below
    // has only the text left to free.
    VQS_VQSObject_ReleaseRef(manager);
    if (st != 0 || !text) {
        cp_freeA(text);
        return false;
    }
    // The assignment may run out of memory. The C text is freed first and the exception goes on to
    // the caller; FormatError, for one, turns it into a -1.
    try {
        *out = text;
    } catch (...) {
        cp_freeA(text);
        throw;
    }
    cp_freeA(text);
    return true;
}

// A message and a location read as their texts in the default locale (the message
// bundles hold both); an id that no bundle holds reads as its number.
std::string message_text(int32_t message) {
    // Empty on purpose: with_os_text then returns the operating system's own text alone, without a
    // leading space.
    if (message == TB_MSG_OS_ERROR) return {};
    std::string s;
    if (bundle_text(message, &s)) return s;
    // The id goes through uint32_t so that a negative one prints as its 32-bit pattern: -1 reads
    // "Message=4294967295", whatever the width of long.
    return printf_text("Message=%lu", static_cast<unsigned long>(static_cast<uint32_t>(message)));
}
std::string location_text(int32_t location) {
    std::string s;
    if (bundle_text(location, &s)) return s;
    return printf_text("Location=%lu", static_cast<unsigned long>(static_cast<uint32_t>(location)));
}
std::string os_text(int32_t code) {
    char buf[256];
    // Starts empty so that a call that writes nothing is seen as "no text" below.
    buf[0] = 0;
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    // The GNU form returns the text, which need not be in buf, so the returned pointer is what
    // counts. The POSIX form in the other branch returns a status and fills buf.
    const char *t = strerror_r(code, buf, sizeof buf);
#else
    const char *t = strerror_r(code, buf, sizeof buf) == 0 ? buf : nullptr;
#endif
    if (!t || !*t) return "Unrecognized Operating System error";
    return t;
}
// Adds the operating system's text for records of the OS kind with a non-zero code and returns
// every other message unchanged. A message "Open failed" with a code whose text is "No such file
// or directory" gives "Open failed No such file or directory".
std::string with_os_text(std::string msg, int32_t type, int32_t code) {
    if (type != TB_ERRKIND_OS || code == 0) return msg;
    std::string sys = os_text(code);
    return msg.empty() ? sys : msg + " " + sys;
}

// Whose a record is: the thread that registered it. A record made without a thread (none
// could be had) is every thread's.
bool owned_by(VQSObject rec, const ErrThread *t) {
    auto *r = data_of<RecordData>(rec);
    return r && (!r->thread || r->thread == t);
}
// Records of type 4096 are kept in a system's list but do not count as its error: they do not
// become the last error, do not raise a thread's flag and do not show in the stack text.
bool shown(VQSObject rec) {
    auto *r = data_of<RecordData>(rec);
    return r && r->type != 4096;
}
// The thread's newest record that is not of type 4096, or null (under the system's lock).
VQSObject newest_of(const SystemData *d, const ErrThread *t) {
    // Shortcut for the usual case. The type needs no test here, because a record of type 4096 is
    // not put into `last` in the first place.
    if (d->last && owned_by(d->last, t)) return d->last;
    // The list runs from oldest to newest, so the search goes backwards and stops at the first
    // hit.
    for (auto i = d->list.rbegin(); i != d->list.rend(); ++i)
        if (owned_by(*i, t) && shown(*i)) return *i;
    return nullptr;
}

// Brings a thread's cells in line with this system: flag 0 when it has an error for the thread and
// -1 when not, and the seed from the counter. Needed whenever a thread becomes active here, since
// RegisterError leaves the cells of inactive threads alone. The caller holds the system's write
// lock.
void set_thread_fields(SystemData *d, ErrThread *t) {
    t->cells.flag.store(newest_of(d, t) ? 0 : -1, std::memory_order_relaxed);
    t->cells.seed.store(d->counter, std::memory_order_relaxed);
}

// Hands a list to the caller as an array from cp_mallocA, which the caller then owns. With `refs`
// each item gets a new reference; without it the references that the list already holds pass to
// the array, so the caller of this function must not release them after success.
template <class T> int16_t copy_out(const std::vector<T> &items, T **out, int32_t *count,
                                    int32_t loc, bool refs) {
    // An empty list is a success without an array. The output stays as the caller preset it, null
    // with a count of 0.
    if (items.empty()) return 0;
    auto *arr = reinterpret_cast<T *>(cp_mallocA(static_cast<int32_t>(sizeof(T) * items.size())));
    if (!arr) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        arr[i] = items[i];
        if (refs) {
            // Chosen at compile time, because objects and threads count their references through
            // different functions.
            if constexpr (std::is_same_v<T, VQSObject>) addref(arr[i]);
            else err_thread_addref(arr[i]);
        }
    }
    *out = arr;
    *count = static_cast<int32_t>(items.size());
    return 0;
}

} // namespace

// Gives back the two references that SetErrorData took. A record may thus hold the last reference
// to its thread or process, so releasing a record can end those too.
RecordData::~RecordData() {
    if (thread) err_thread_release(thread);
    release(process);
}

// Wraps the data in a new object and owns the data from the moment of the call: each failure path
// frees it, so a caller must not touch its pointer after a null result. Null data is accepted and
// reported as lack of memory, which lets callers pass the result of a nothrow new straight in.
VQSObject make_object(const char16_t *cls, uint32_t version, Data *data, int32_t loc) {
    if (!data) {
        TB_CORE_NO_MEMORY(loc);
        return nullptr;
    }
    VQSObject o = VQSObject_AllocateObjectImpl(cls, version, 0, 0);
    if (!o) {
        delete data;
        TB_CORE_CALL(loc, -1);
        return nullptr;
    }
    // The data goes into the word of the object's last level, the place free_data looks in. With a
    // levelCount of 3 that is word 2.
    o->levelWords[o->vepv->levelCount - 1] = reinterpret_cast<uintptr_t>(data);
    if (TBStatus st = VQSObject_RegisterDeleteListener(o, &free_data, 1, 0); st != 0) {
        // No listener is in place to free the data when the object goes, so it is freed by hand
        // before the release.
        free_data(o);
        release(o);
        TB_CORE_CALL(loc, st);
        return nullptr;
    }
    return o;
}

// Copies a text, terminator included, into memory from cp_mallocA for handing out; it is freed
// with cp_freeA. Null means no memory, and reporting that is left to the caller, who knows the
// location number.
char *dup_text(const std::string &s) {
    char *p = cp_mallocA(static_cast<int32_t>(s.size() + 1));
    if (!p) return nullptr;
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Matches under the default rules, whereas match_prefix_ci asks for a prefix match and compares
// letters without regard to case.
bool match_wildcards(const char *p, const char *t) {
    return tb::platform::wildcard_match(p, t, tb::platform::WildcardRules(), tb::platform::SameCharacter()) !=
           tb::platform::kNoWildcardMatch;
}

// Returns how many characters at the start of the text the pattern covers, or -1 for no match. 0
// is therefore a match, and callers must test for >= 0. FormatError adds the result to its file
// pointer, so a result of 5 drops the first 5 characters of the path.
int32_t match_prefix_ci(const char *pattern, const char *text) {
    if (!pattern || !text) return -1;
    tb::platform::WildcardRules rules;
    rules.prefix = true;
    using tb::platform::lower;
    const size_t n =
        tb::platform::wildcard_match(pattern, text, rules, [](char a, char b) { return lower(a) == lower(b); });
    // A length that does not fit the int32_t result counts as no match.
    return n == tb::platform::kNoWildcardMatch || n > INT32_MAX ? -1 : static_cast<int32_t>(n);
}

} // namespace err

using namespace err;

// ======================= error records =======================

VQSObject err_new_record() {
    return make_object(kRecordClass, kRecordVersion, new (std::nothrow) RecordData, 1095);
}

// Replaces all of a record's contents in one go under its write lock. Null texts are stored as ""
// with their has-flag false, so that the getters can tell "not given" from "given but empty". The
// record takes its own references to the thread and the process; the caller keeps its own.
int16_t VQS_VQSError_SetErrorData(VQSObject rec, int32_t line, int32_t type, int32_t code,
                                  int32_t location, int32_t message, const char *string,
                                  int32_t time, const char *file, const char *stamp,
                                  ErrThread *thread, VQSObject process) {
    auto *d = data_of<RecordData>(rec);
    if (!d) return invalid(102373);
    WriteLock lock(rec);
    if (lock.status() != 0) return call_failed(102373, lock.status());
    try {
        d->line = line, d->type = type, d->code = code, d->location = location;
        d->message = message, d->time = time;
        d->hasString = string != nullptr, d->string = string ? string : "";
        d->hasFile = file != nullptr, d->file = file ? file : "";
        d->hasStamp = stamp != nullptr, d->stamp = stamp ? stamp : "";
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(102373);
        return -1;
    }
    // The new reference is taken before the old one is dropped. Were it the other way round,
    // setting the same thread again could end it in between. The process below follows the same
    // order.
    if (thread) err_thread_addref(thread);
    if (d->thread) err_thread_release(d->thread);
    d->thread = thread;
    addref(process);
    release(d->process);
    d->process = process;
    return 0;
}

// The result is zeroed before any check, so a caller that ignores the status reads 0 after a
// failure. RegisterError relies on this when it collects type, code, location and message.
#define TB_RECORD_GETTER(Name, field, loc)                       \
    int16_t VQS_VQSError_##Name(VQSObject rec, int32_t *out) {  \
        if (out) *out = 0;                                       \
        auto *d = data_of<RecordData>(rec);                      \
        if (!d || !out) return invalid(loc);                     \
        ReadLock lock(rec);                                      \
        if (lock.status() != 0) return call_failed(loc, lock.status()); \
        *out = d->field;                                         \
        return 0;                                                \
    }
TB_RECORD_GETTER(GetErrorLine, line, 102340)
TB_RECORD_GETTER(GetErrorType, type, 102343)
TB_RECORD_GETTER(GetErrorCode, code, 102346)
TB_RECORD_GETTER(GetErrorLocation, location, 102349)
TB_RECORD_GETTER(GetErrorMessage, message, 102352)
TB_RECORD_GETTER(GetErrorTime, time, 102358)
#undef TB_RECORD_GETTER

namespace {
// Shared body of the three text getters; the member pointers pick the text and its has-flag. A
// text that was not given is a success with null, an empty one that was given is a success with
// "".
int16_t record_text(VQSObject rec, char **out, int32_t loc, std::string RecordData::*field,
                    bool RecordData::*has) {
    if (out) *out = nullptr;
    auto *d = data_of<RecordData>(rec);
    if (!d || !out) return invalid(loc);
    ReadLock lock(rec);
    if (lock.status() != 0) return call_failed(loc, lock.status());
    if (!(d->*has)) return 0;
    if (!(*out = dup_text(d->*field))) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    return 0;
}
} // namespace

int16_t VQS_VQSError_GetErrorString(VQSObject rec, char **out) {
    return record_text(rec, out, 102355, &RecordData::string, &RecordData::hasString);
}
int16_t VQS_VQSError_GetErrorFile(VQSObject rec, char **out) {
    return record_text(rec, out, 102361, &RecordData::file, &RecordData::hasFile);
}
int16_t VQS_VQSError_GetErrorFileTimestamp(VQSObject rec, char **out) {
    return record_text(rec, out, 102364, &RecordData::stamp, &RecordData::hasStamp);
}

// The caller receives a reference of its own and gives it back with err_thread_release. A record
// without a thread yields null and success.
int16_t VQS_VQSError_GetErrorThread(VQSObject rec, ErrThread **out) {
    if (out) *out = nullptr;
    auto *d = data_of<RecordData>(rec);
    if (!d || !out) return invalid(102367);
    ReadLock lock(rec);
    if (lock.status() != 0) return call_failed(102367, lock.status());
    // Taken under the read lock, so that a SetErrorData in another thread cannot drop the record's
    // reference between the read and this line.
    if (d->thread) err_thread_addref(d->thread);
    *out = d->thread;
    return 0;
}

int16_t VQS_VQSError_GetSerializedErrors(VQSObject rec, char **out) {
    if (out) *out = nullptr;
    if (!data_of<RecordData>(rec) || !out) return invalid(102376);
    if (!(*out = dup_text(""))) {
        TB_CORE_NO_MEMORY(102376);
        return -1;
    }
    return 0;
}

int16_t VQS_VQSError_LoadSerializedErrors(VQSObject rec, const char *) {
    if (!data_of<RecordData>(rec)) return invalid(102379);
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, 102379, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

// Builds the text anew from the message id on each call, and adds the operating system's text for
// OS errors. The free string stored with the record is not part of it; GetErrorString returns that
// one.
int16_t VQS_VQSError_GetErrorMessageString(VQSObject rec, char **out) {
    if (out) *out = nullptr;
    auto *d = data_of<RecordData>(rec);
    if (!d || !out) return invalid(102382);
    ReadLock lock(rec);
    if (lock.status() != 0) return call_failed(102382, lock.status());
    if (!(*out = dup_text(with_os_text(message_text(d->message), d->type, d->code)))) {
        TB_CORE_NO_MEMORY(102382);
        return -1;
    }
    return 0;
}

// Looks the location up in the message bundles on each call and falls back to "Location=" and its
// number, for example "Location=102385".
int16_t VQS_VQSError_GetErrorLocationString(VQSObject rec, char **out) {
    if (out) *out = nullptr;
    auto *d = data_of<RecordData>(rec);
    if (!d || !out) return invalid(102385);
    ReadLock lock(rec);
    if (lock.status() != 0) return call_failed(102385, lock.status());
    if (!(*out = dup_text(location_text(d->location)))) {
        TB_CORE_NO_MEMORY(102385);
        return -1;
    }
    return 0;
}

// ======================= error systems =======================

namespace {

// Every live error system by its id, without references (weak): a system enters as it is
// made and leaves as its deletion begins, so that a thread's end finds each system that holds
// its records, whether the manager knows it or not (a copy, a system a program keeps to
// itself). Nothing but the table and a weak reference's count is touched under its lock, so
// it may be taken under any other lock (a system's deletion takes it in its listener).
struct LiveSystems {
    std::mutex lock;
    std::unordered_map<int32_t, VQSObject> byId;
};
// Never destroyed: a thread may end while the process's static objects are being destroyed.
LiveSystems &live_systems() {
    static LiveSystems *live = new LiveSystems;
    return *live;
}

// The live system of the id, with one reference for the caller; null when there is none, its
// deletion has begun (its records end with it) or it is an object of an earlier start.
VQSObject live_system(int32_t id) {
    LiveSystems &live = live_systems();
    std::lock_guard g(live.lock);
    auto it = live.byId.find(id);
    if (it == live.byId.end()) return nullptr;
    VQSObject sys = it->second;
    if (object_of_earlier_start(sys)) {
        // Its memory is kept but never read again: the entry goes.
        live.byId.erase(it);
        return nullptr;
    }
    // The entry leaves only under the lock, in the system's deletion listener, so the object
    // is still there to be asked; a count already at 0 means the deletion has begun.
    return VQSObject_AddRefIfLive(sys) ? sys : nullptr;
}

} // namespace

// Counts table entries, not usable systems: one left from an earlier start is included until
// live_system meets it and removes it.
size_t err_live_systems() {
    LiveSystems &live = live_systems();
    std::lock_guard g(live.lock);
    return live.byId.size();
}

namespace {

// The deletion listener: the system leaves the table of live systems; threads suspended on
// its behalf go back to their previous system; then the data (and every reference it
// holds) goes.
TBStatus system_deleted(VQSObject sys) {
    // The data is still there at this point, and the steps below depend on it: the resume messages
    // and the handlers' removal both read the system's id from it.
    auto *d = data_of<SystemData>(sys);
    if (!d) return 0;
    {
        LiveSystems &live = live_systems();
        std::lock_guard g(live.lock);
        // The pointer is compared as well as the id. A system whose entry was refused because the
        // id was taken also ends up here, and it must not remove the entry of the other system.
        if (auto it = live.byId.find(d->id); it != live.byId.end() && it->second == sys) live.byId.erase(it);
    }
    err_invalidate_current_cache();
    std::vector<Suspension> susp;
    // Moved out first, so the system no longer lists these suspensions while the other systems are
    // being called.
    susp.swap(d->suspended);
    for (auto &s : susp) {
        VQS_VQSErrorSystem_ResumeThread(s.previous, s.thread, sys);
        // Each suspension holds one reference to the thread and one to the previous system. They
        // are dropped after the resume, which needs both.
        err_thread_release(s.thread);
        release(s.previous);
    }
    // `last` has a reference of its own besides the one the list holds, so a record that is in
    // both is released twice.
    release(d->last);
    d->last = nullptr;
    for (VQSObject r : d->list) release(r);
    d->list.clear();
    // The attached and active lists also count separately: a thread that is in both has two
    // references to give back.
    for (ErrThread *t : d->attached) err_thread_release(t);
    for (ErrThread *t : d->active) err_thread_release(t);
    d->attached.clear(), d->active.clear();
    std::vector<VQSObject> handlers;
    handlers.swap(d->handlers);
    for (VQSObject h : handlers) {
        // Handlers keep a plain pointer to the system, so it must be taken off their lists before
        // the system's memory goes. The handler is released afterwards, since this may be its last
        // reference.
        VQS_VQSErrorHandler_RemoveRegisteredErrorSystem(h, sys);
        release(h);
    }
    return 0;
}

// Returns a position instead of a yes or no because `attached` and `attachCounts` run in parallel:
// the same index finds a thread's count. -1 means not found.
long find_thread(const std::vector<ErrThread *> &v, ErrThread *t) {
    auto it = std::find(v.begin(), v.end(), t);
    return it == v.end() ? -1 : static_cast<long>(it - v.begin());
}

} // namespace

// Creates a system in a fixed order: object, id, deletion listener, table entry. Each failure
// releases the object, and the listeners registered so far clean up what exists by then. The
// caller gets the only reference, as the table holds none.
VQSObject err_new_system() {
    auto *d = new (std::nothrow) SystemData;
    VQSObject o = make_object(kSystemClass, kSystemVersion, d, 1091);
    if (!o) return nullptr;
    d->id = g_next_system_id.fetch_add(1);
    // Registered in addition to free_data, which make_object has already put in place. A failure
    // here therefore needs just a release for the data to go.
    if (TBStatus st = VQSObject_RegisterDeleteListener(o, &system_deleted, 0, 0); st != 0) {
        release(o);
        TB_CORE_CALL(1091, st);
        return nullptr;
    }
    // Entered once the listener that takes it out is in place.
    bool entered = false;
    {
        LiveSystems &live = live_systems();
        std::lock_guard g(live.lock);
        try {
            // False when the id is already in the table. That is treated like lack of memory: a
            // system that cannot be found by its id must not be handed out.
            entered = live.byId.emplace(d->id, o).second;
        } catch (const std::bad_alloc &) {
        }
    }
    if (!entered) {
        release(o); // outside the table's lock: the deletion listener takes it
        TB_CORE_NO_MEMORY(1091);
        return nullptr;
    }
    return o;
}

// The counter grows by one with each record registered, those of type 4096 included, and
// ClearError does not reset it. Two equal seeds therefore mean that nothing was registered in
// between.
int16_t VQS_VQSErrorSystem_GetErrorSeed(VQSObject sys, int32_t *out) {
    if (out) *out = -1;
    auto *d = data_of<SystemData>(sys);
    if (!d || !out) return invalid(102520);
    ReadLock lock(sys);
    if (lock.status() != 0) return call_failed(102520, lock.status());
    *out = d->counter;
    return 0;
}

// Files a record and runs the handlers for it. The list takes one reference and `last` another,
// the owner's cells are updated, then each matching handler performs, or the manager's default
// handler when none matches. The write lock is held all the way through, handlers included. The
// result is that of the handlers, not of the filing: the record stays even when a handler fails.
int16_t VQS_VQSErrorSystem_RegisterError(VQSObject sys, VQSObject rec) {
    auto *d = data_of<SystemData>(sys);
    auto *r = data_of<RecordData>(rec);
    if (!d || !r) return invalid(102523);
    WriteLock lock(sys);
    if (lock.status() != 0) return call_failed(102523, lock.status());
    // A system with a non-zero status takes no records. The loss is noted, yet the caller sees
    // success.
    if (d->status != 0) {
        err_note_dropped();
        return 0;
    }
    // -1 means idle. Since the write lock is held, another value can only have been set further up
    // in this same thread: a handler caused an error of its own. Filing that one would call the
    // handlers again without end, so it is dropped.
    if (d->registering != -1) {
        ActualDebugStringf("Recursive error detected");
        err_note_dropped();
        return 0;
    }
    d->registering = 0;
    // Puts the mark back on every way out, including the early return below and an exception. If
    // it stayed at 0, the system would drop every later record.
    struct Reset {
        SystemData *d;
        ~Reset() { d->registering = -1; }
    } reset{d};
    int32_t type = 0, code = 0, location = 0, message = 0;
    VQS_VQSError_GetErrorType(rec, &type);
    err_invalidate_current_cache();
    // Room is made before anything changes, so the push_back further down cannot fail after the
    // counter and the cells have moved. The capacity goes 8, 16, 32 and so on.
    try {
        // Grown geometrically: an exact reservation would copy the whole list on every record.
        if (d->list.size() == d->list.capacity()) d->list.reserve(d->list.empty() ? 8 : d->list.size() * 2);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(102523);
        return -1;
    }
    ++d->counter;
    // The record is its thread's: only that thread's seed and flag move, so another thread
    // attached here neither sees an error it did not have nor a seed that changed without
    // one. A record without a thread is every active thread's.
    ErrThread *owner = r->thread;
    // When the owner is not active here, no cells are written at all. It may be suspended in
    // favour of another system whose state its cells now show; set_thread_fields catches up once
    // it is attached or resumed here.
    const bool ownerActive = owner && find_thread(d->active, owner) >= 0;
    const auto each_owner = [&](auto f) {
        if (ownerActive) f(owner);
        else if (!owner)
            for (ErrThread *t : d->active) f(t);
    };
    each_owner([&](ErrThread *t) { t->cells.seed.store(d->counter, std::memory_order_relaxed); });
    // The cached stack text no longer covers the whole list. GetErrorStack rebuilds it at the next
    // call.
    d->stack.clear(), d->stackValid = false;
    if (type != 4096) {
        // Referenced before the old one is released, so registering the record that is already the
        // last error does not end it.
        addref(rec);
        release(d->last);
        d->last = rec;
        each_owner([](ErrThread *t) { t->cells.flag.store(0, std::memory_order_relaxed); });
    }
    addref(rec);
    d->list.push_back(rec);
    // Leaves the system's id with the thread, which is how err_thread_records_end later finds the
    // records to remove. Records without a thread leave no such note.
    if (owner) err_thread_note_system(owner, d->id);
    VQS_VQSError_GetErrorCode(rec, &code);
    VQS_VQSError_GetErrorLocation(rec, &location);
    VQS_VQSError_GetErrorMessage(rec, &message);
    // Stays null when the record has no string; IsMatchingHandler then skips its pattern test.
    char *text = nullptr;
    VQS_VQSError_GetErrorString(rec, &text);
    bool found = false;
    int16_t result = 0;
    std::vector<VQSObject> handlers = d->handlers; // a handler may deregister itself
    // These references keep every handler of the copy alive until the loop is over, even if one of
    // them takes another off the system's list.
    for (VQSObject h : handlers) addref(h);
    for (VQSObject h : handlers) {
        int32_t answer = -1;
        // A match is the answer 0, not a true value. A handler whose test fails with an error
        // counts as not matching.
        if (VQS_VQSErrorHandler_IsMatchingHandler(h, type, code, location, message, text, &answer) == 0 &&
            answer == 0) {
            found = true;
            int16_t st = VQS_VQSErrorHandler_Perform(h, sys, rec);
            if (st != 0) {
                // The first handler that fails ends the round: later ones are not asked, and its
                // status becomes the result. `found` is already set, so the default handler does
                // not step in.
                result = st;
                break;
            }
        }
    }
    for (VQSObject h : handlers) release(h);
    if (!found) {
        VQSObject def = nullptr;
        if (VQSObject m = err_manager()) {
            VQS_VQSErrorManager_GetDefaultErrorHandler(m, &def);
            release(m);
        }
        if (def) {
            result = VQS_VQSErrorHandler_Perform(def, sys, rec);
            release(def);
        }
    }
    cp_freeA(text);
    return result;
}

// 0 lets RegisterError take records. With any other value it drops them and still returns 0.
int16_t VQS_VQSErrorSystem_SetStatus(VQSObject sys, int32_t status) {
    auto *d = data_of<SystemData>(sys);
    if (!d) return invalid(102526);
    WriteLock lock(sys);
    if (lock.status() != 0) return call_failed(102526, lock.status());
    d->status = status;
    return 0;
}

int16_t VQS_VQSErrorSystem_GetStatus(VQSObject sys, int32_t *out) {
    if (out) *out = -1;
    auto *d = data_of<SystemData>(sys);
    if (!d || !out) return invalid(102529);
    ReadLock lock(sys);
    if (lock.status() != 0) return call_failed(102529, lock.status());
    *out = d->status;
    return 0;
}

// Gives the last error of the whole system, whichever thread it came from, with a reference for
// the caller. err_thread_last_error narrows it to one thread.
int16_t VQS_VQSErrorSystem_GetLastError(VQSObject sys, VQSObject *out) {
    if (out) *out = nullptr;
    auto *d = data_of<SystemData>(sys);
    if (!d || !out) return invalid(102532);
    ReadLock lock(sys);
    if (lock.status() != 0) return call_failed(102532, lock.status());
    addref(d->last);
    *out = d->last;
    return 0;
}

// Returns all records, oldest first and including type 4096, each with a reference that the caller
// has to release along with freeing the array. The read lock keeps the records in place until
// those references are taken.
int16_t VQS_VQSErrorSystem_GetErrorList(VQSObject sys, VQSObject **out, int32_t *count) {
    if (out) *out = nullptr;
    if (count) *count = 0;
    auto *d = data_of<SystemData>(sys);
    if (!d || !out || !count) return invalid(102535);
    ReadLock lock(sys);
    if (lock.status() != 0) return call_failed(102535, lock.status());
    return copy_out(d->list, out, count, 102535, true);
}

namespace {
// The stack text of the records of a list (of one thread's when `only` is given), oldest
// first, records of type 4096 left out.
int16_t stack_text(const std::vector<VQSObject> &list, const ErrThread *only, std::string *out) {
    std::string text;
    // Shared by all records of one stack. FormatError stores the first record's time in it and
    // prints later times as a distance from that: times 100, 100 and 103 give no mark, no mark and
    // " +3".
    int32_t context = 0;
    try {
        for (VQSObject rec : list) {
            if (!shown(rec) || (only && !owned_by(rec, only))) continue;
            char *one = nullptr;
            if (int16_t st = VQSErrorSystem_FormatError(rec, &one, &context); st != 0)
                return call_failed(102538, st);
            text += one;
            text += "\r\n";
            cp_freeA(one);
        }
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(102538);
        return -1;
    }
    // The result is handed over only once every record was formatted; after a failure the caller's
    // string is as it was.
    out->swap(text);
    return 0;
}
} // namespace

// Returns the text of all threads' records, cached in the system until a record is added or
// removed. A stack without any shown record is a success with null, not an empty string.
int16_t VQS_VQSErrorSystem_GetErrorStack(VQSObject sys, char **out) {
    if (out) *out = nullptr;
    auto *d = data_of<SystemData>(sys);
    if (!d || !out) return invalid(102538);
    {
        ReadLock lock(sys);
        if (lock.status() != 0) return call_failed(102538, lock.status());
        // Validity has a flag of its own because an empty text is a valid cache too: without it, a
        // system with nothing to show would take the write lock on every call.
        if (d->stackValid) {
            if (d->stack.empty()) return 0;
            if (!(*out = dup_text(d->stack))) {
                TB_CORE_NO_MEMORY(102538);
                return -1;
            }
            return 0;
        }
    }
    // Not cached: give up the read lock before taking the write lock (a reader that waits
    // for the write lock while holding a read lock would wait on itself and on every other
    // such reader), then look again, since another thread may have built it meanwhile.
    WriteLock lock(sys);
    if (lock.status() != 0) return call_failed(102538, lock.status());
    if (!d->stackValid) {
        std::string text;
        if (int16_t st = stack_text(d->list, nullptr, &text); st != 0) return st;
        d->stack.swap(text);
        d->stackValid = true;
    }
    if (d->stack.empty()) return 0;
    if (!(*out = dup_text(d->stack))) {
        TB_CORE_NO_MEMORY(102538);
        return -1;
    }
    return 0;
}

// Makes the system the thread's current one. Attaches nest and are counted. If the thread is
// active in another system, it is suspended there, and a Suspension remembers which attach did it,
// so that the matching DetachThread can bring the other system back.
int16_t VQS_VQSErrorSystem_AttachThread(VQSObject sys, ErrThread *thread) {
    auto *d = data_of<SystemData>(sys);
    if (!d || !thread) return invalid(102541);
    {
        ReadLock lock(sys);
        if (lock.status() != 0) return call_failed(102541, lock.status());
        // Already current here: this is a nested attach, so the count goes up and there is no
        // other system to suspend.
        if (find_thread(d->active, thread) >= 0) {
            // An active thread has to be in `attached` as well, since its count is kept there. If
            // it is not, the lists disagree and the call is refused.
            long i = find_thread(d->attached, thread);
            if (i < 0) {
                TB_CORE_ERROR(TB_ERRKIND_NEW, 0, 102541, TB_MSG_CALL_FAILED, nullptr);
                return -1;
            }
            ++d->attachCounts[static_cast<size_t>(i)];
            return 0;
        }
    }
    ActualOnDebugStringf("Attaching thread %08lx to error system %08lx",
                         static_cast<unsigned long>(thread->info),
                         static_cast<unsigned long>(d->id));
    err_invalidate_current_cache();
    VQSObject previous = nullptr;
    if (VQSObject m = err_manager()) {
        VQS_VQSErrorManager_GetErrorSystemByThread(m, thread, &previous);
        release(m);
    }
    // The system cannot suspend a thread on its own behalf; the lookup's reference is simply given
    // back.
    if (previous == sys) {
        release(previous);
        previous = nullptr;
    }
    WriteLock lock(sys);
    if (lock.status() != 0) {
        release(previous);
        return call_failed(102541, lock.status());
    }
    // Room for one more in all four lists before anything is changed. The other system is about to
    // suspend the thread, and a failed push_back after that would leave the thread active in
    // neither.
    try {
        d->suspended.reserve(d->suspended.size() + 1);
        d->attached.reserve(d->attached.size() + 1);
        d->attachCounts.reserve(d->attachCounts.size() + 1);
        d->active.reserve(d->active.size() + 1);
    } catch (const std::bad_alloc &) {
        release(previous);
        TB_CORE_NO_MEMORY(102541);
        return -1;
    }
    long i = find_thread(d->attached, thread);
    if (previous) {
        if (int16_t st = VQS_VQSErrorSystem_SuspendThread(previous, thread, sys); st != 0) {
            release(previous);
            return call_failed(102541, st);
        }
        err_thread_addref(thread);
        // The level is the count this attach is about to produce. A thread attached here twice
        // already gets level 3, and the detach that finds the count at 3 will undo this
        // suspension. The reference to the previous system passes from the local variable into the
        // entry.
        d->suspended.push_back({thread, i >= 0 ? d->attachCounts[static_cast<size_t>(i)] + 1 : 1, previous});
    }
    if (i >= 0) {
        ++d->attachCounts[static_cast<size_t>(i)];
    } else {
        err_thread_addref(thread);
        // `attached` and `attachCounts` must grow and shrink together, since a thread and its
        // count are matched by position.
        d->attached.push_back(thread);
        d->attachCounts.push_back(1);
    }
    if (find_thread(d->active, thread) < 0) {
        err_thread_addref(thread);
        d->active.push_back(thread);
        // The cells may still show the state of the previous system, so they are set from this one
        // as the thread becomes active.
        set_thread_fields(d, thread);
    }
    return 0;
}

// Undoes one attach. `level` is the count before this call, which is the number AttachThread wrote
// into the Suspension: with a count of 3 the level is 3, 2 remain, and the entry of level 3, if
// there is one, is resumed and removed.
int16_t VQS_VQSErrorSystem_DetachThread(VQSObject sys, ErrThread *thread) {
    auto *d = data_of<SystemData>(sys);
    if (!d || !thread) return invalid(102544);
    err_invalidate_current_cache();
    WriteLock lock(sys);
    if (lock.status() != 0) return call_failed(102544, lock.status());
    int32_t level;
    long i = find_thread(d->attached, thread);
    if (i < 0) {
        ActualDebugStringf("Detaching thread %08lx from error system %08lx: THREAD NOT FOUND",
                           static_cast<unsigned long>(thread->info), static_cast<unsigned long>(d->id));
        // Levels in the list start at 1, so -1 matches no suspension. The thread is still taken
        // off the active list below, and the call succeeds.
        level = -1;
    } else if (d->attachCounts[static_cast<size_t>(i)] == 1) {
        ActualOnDebugStringf("Detaching thread %08lx from error system %08lx",
                             static_cast<unsigned long>(thread->info), static_cast<unsigned long>(d->id));
        d->attached.erase(d->attached.begin() + i);
        d->attachCounts.erase(d->attachCounts.begin() + i);
        err_thread_release(thread);
        level = 1;
    } else {
        level = d->attachCounts[static_cast<size_t>(i)]--;
    }
    for (size_t k = 0; k < d->suspended.size(); ++k) {
        // A copy, because the erase destroys the element while its thread and previous system are
        // still needed.
        Suspension s = d->suspended[k];
        if (s.thread != thread || s.level != level) continue;
        d->suspended.erase(d->suspended.begin() + static_cast<long>(k));
        VQS_VQSErrorSystem_ResumeThread(s.previous, thread, sys);
        err_thread_release(s.thread);
        release(s.previous);
        break;
    }
    // Covers the last attach, level 1, and a thread that was not attached, -1. In both cases
    // nothing is left that would justify an active entry.
    if (level <= 1) {
        long a = find_thread(d->active, thread);
        if (a >= 0) {
            d->active.erase(d->active.begin() + a);
            err_thread_release(thread);
        }
    }
    return 0;
}

// Takes the thread off the active list but leaves it in `attached` with its count, which is what
// ResumeThread checks for. A thread that is not active is no failure. The other system is used for
// the message alone.
int16_t VQS_VQSErrorSystem_SuspendThread(VQSObject sys, ErrThread *thread, VQSObject other) {
    auto *d = data_of<SystemData>(sys);
    if (!d || !thread) return invalid(102547);
    auto *o = data_of<SystemData>(other);
    ActualOnDebugStringf("Suspending thread %08lx from error system %08lx on error system %08lx behalf",
                         static_cast<unsigned long>(thread->info), static_cast<unsigned long>(d->id),
                         static_cast<unsigned long>(o ? o->id : 0));
    err_invalidate_current_cache();
    WriteLock lock(sys);
    if (lock.status() != 0) return call_failed(102547, lock.status());
    long a = find_thread(d->active, thread);
    if (a >= 0) {
        d->active.erase(d->active.begin() + a);
        err_thread_release(thread);
    }
    return 0;
}

// Makes a thread active again after the system that displaced it let go. It must still be attached
// here: a thread that has been detached in the meantime is refused with an error.
int16_t VQS_VQSErrorSystem_ResumeThread(VQSObject sys, ErrThread *thread, VQSObject other) {
    auto *d = data_of<SystemData>(sys);
    if (!d || !thread) return invalid(102550);
    auto *o = data_of<SystemData>(other);
    ActualOnDebugStringf("Resuming thread %08lx in error system %08lx on error system %08lx behalf",
                         static_cast<unsigned long>(thread->info), static_cast<unsigned long>(d->id),
                         static_cast<unsigned long>(o ? o->id : 0));
    err_invalidate_current_cache();
    WriteLock lock(sys);
    if (lock.status() != 0) return call_failed(102550, lock.status());
    if (find_thread(d->attached, thread) < 0) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, 102550, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    if (find_thread(d->active, thread) < 0) {
        try {
            // The reference is taken after the push, so a failed push leaves nothing to give back.
            d->active.push_back(thread);
        } catch (const std::bad_alloc &) {
            TB_CORE_NO_MEMORY(102550);
            return -1;
        }
        err_thread_addref(thread);
    }
    // Done even when the thread was already active, because the other system has been writing to
    // the thread's cells in the meantime.
    set_thread_fields(d, thread);
    return 0;
}

// As with the other questions in this interface, 0 means yes and -1 means no. The answer is preset
// to -1, so a failed call reads as no.
int16_t VQS_VQSErrorSystem_IsActiveThread(VQSObject sys, ErrThread *thread, int32_t *answer) {
    if (answer) *answer = -1;
    auto *d = data_of<SystemData>(sys);
    if (!d || !thread || !answer) return invalid(102556);
    ReadLock lock(sys);
    if (lock.status() != 0) return call_failed(102556, lock.status());
    *answer = find_thread(d->active, thread) >= 0 ? 0 : -1;
    return 0;
}

// Removes the records of all threads, whereas err_thread_clear removes those of one. The counter
// goes on from where it was, so a seed read earlier does not come round again.
int16_t VQS_VQSErrorSystem_ClearError(VQSObject sys) {
    auto *d = data_of<SystemData>(sys);
    if (!d) return invalid(102559);
    WriteLock lock(sys);
    if (lock.status() != 0) return call_failed(102559, lock.status());
    if (d->last) {
        err_invalidate_current_cache();
        release(d->last);
        d->last = nullptr;
    }
    // Reaches the active threads only. A suspended thread's cells belong to the system it is
    // active in, and they are set afresh when it is resumed.
    for (ErrThread *t : d->active) {
        t->cells.flag.store(-1, std::memory_order_relaxed);
        t->cells.dropFlag.store(-1, std::memory_order_relaxed);
    }
    for (VQSObject r : d->list) release(r);
    d->list.clear();
    d->stack.clear(), d->stackValid = false;
    return 0;
}

namespace {
// Takes the records that `gone` picks out of the system's list (its write lock held), in
// place, into `out`; the system's last error becomes the newest record left. False when
// no room could be had (nothing changed).
template <class Pick> bool take_records(SystemData *d, Pick gone, std::vector<VQSObject> *out) {
    // The records are counted first so that the room can be had before the list is touched; from
    // then on nothing can fail halfway.
    size_t n = 0;
    for (VQSObject r : d->list) n += gone(r) ? 1 : 0;
    // Nothing to take: the list, the last error and the cached stack all stay as they are.
    if (n == 0) return true;
    try {
        out->reserve(n);
    } catch (const std::bad_alloc &) {
        return false;
    }
    size_t keep = 0;
    // Closes the gaps in one pass and keeps the order. From A, B, C with B picked, B goes to
    // `out`, C moves to position 1 and the size becomes 2. The list's references to the picked
    // records pass to `out`, and the caller has to release them.
    for (VQSObject r : d->list) {
        if (gone(r)) out->push_back(r);
        else d->list[keep++] = r;
    }
    d->list.resize(keep);
    if (d->last && gone(d->last)) {
        release(d->last);
        d->last = nullptr;
        // Looks from the newest record backwards and stops at the first that is not of type 4096.
        // With none left, `last` stays null and the system reports no error.
        for (auto i = d->list.rbegin(); i != d->list.rend() && !d->last; ++i)
            if (shown(*i)) addref(d->last = *i);
    }
    d->stack.clear(), d->stackValid = false;
    return true;
}
} // namespace

// Clears the error state as one thread sees it: its own records and those without a thread, which
// owned_by gives to everybody. Records of other threads stay, as do their cells.
int16_t err_thread_clear(VQSObject sys, ErrThread *thread) {
    auto *d = data_of<SystemData>(sys);
    if (!d || !thread) return invalid(102559);
    WriteLock lock(sys);
    if (lock.status() != 0) return call_failed(102559, lock.status());
    err_invalidate_current_cache();
    std::vector<VQSObject> gone;
    if (!take_records(d, [thread](VQSObject r) { return owned_by(r, thread); }, &gone)) {
        TB_CORE_NO_MEMORY(102559);
        return -1;
    }
    thread->cells.flag.store(-1, std::memory_order_relaxed);
    thread->cells.dropFlag.store(-1, std::memory_order_relaxed);
    // The records are released outside the lock, because the end of a record also releases its
    // thread and its process, and that may run further code.
    lock.release();
    for (VQSObject r : gone) release(r);
    return 0;
}

// Notes a system once per thread. Ids are kept instead of pointers, so a system that has ended in
// the meantime is simply not found by live_system; a pointer would be left dangling.
void err_thread_note_system(ErrThread *t, int32_t id) {
    std::lock_guard g(t->heldLock);
    if (std::find(t->held.begin(), t->held.end(), id) != t->held.end()) return;
    try {
        t->held.push_back(id);
    } catch (const std::bad_alloc &) {
        // Its records there then stay until the system ends or is cleared.
    }
}

// Called for a thread that ends: removes its records from every live system it is noted in. This
// also breaks a circle, since each of those records holds a reference to the thread.
void err_thread_records_end(ErrThread *t) {
    if (!t) return;
    // Taken until no id is left: a copy made of a system while the thread ends notes itself
    // under the system's lock, so by the time its records left that system the copy's id is
    // among the thread's again.
    for (;;) {
        std::vector<int32_t> ids;
        {
            // The ids are swapped out and this lock is dropped before any system is locked.
            // RegisterError takes the two the other way round, the system first and then the
            // thread's list, so holding both here could make two threads wait for each other.
            std::lock_guard g(t->heldLock);
            ids.swap(t->held);
        }
        if (ids.empty()) return;
        for (int32_t id : ids) {
            // Every live system, registered with the manager or not; one that is gone or
            // going takes the records with it.
            VQSObject sys = live_system(id);
            auto *d = data_of<SystemData>(sys);
            // Also covers a null system, meaning an id whose system has ended.
            if (!d) {
                release(sys);
                continue;
            }
            std::vector<VQSObject> gone;
            {
                WriteLock lock(sys);
                if (lock.status() == 0) {
                    err_invalidate_current_cache();
                    // Only the thread's own: a record made without a thread stays every thread's.
                    take_records(d, [t](VQSObject r) {
                        auto *rd = data_of<RecordData>(r);
                        return rd && rd->thread == t;
                    }, &gone);
                }
            }
            for (VQSObject r : gone) release(r);
            release(sys); // outside every lock: it may be the last reference
        }
    }
}

int16_t err_thread_last_error(VQSObject sys, const ErrThread *thread, VQSObject *out) {
    if (out) *out = nullptr;
    auto *d = data_of<SystemData>(sys);
    if (!d || !out) return invalid(102532);
    ReadLock lock(sys);
    if (lock.status() != 0) return call_failed(102532, lock.status());
    // The newest record that is the thread's own or has no thread, with a reference for the
    // caller; null when there is none.
    addref(*out = newest_of(d, thread));
    return 0;
}

int16_t err_thread_error_list(VQSObject sys, const ErrThread *thread, VQSObject **out, int32_t *count) {
    if (out) *out = nullptr;
    if (count) *count = 0;
    auto *d = data_of<SystemData>(sys);
    if (!d || !out || !count) return invalid(102535);
    ReadLock lock(sys);
    if (lock.status() != 0) return call_failed(102535, lock.status());
    // Holds plain pointers without references. They are good as long as the read lock is held, so
    // copy_out has to take its references before this function returns.
    std::vector<VQSObject> own;
    try {
        for (VQSObject r : d->list)
            if (owned_by(r, thread)) own.push_back(r);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(102535);
        return -1;
    }
    return copy_out(own, out, count, 102535, true);
}

// Builds the text on each call, since the system's cached stack covers all threads. Here, too, no
// shown record means success with null.
int16_t err_thread_error_stack(VQSObject sys, const ErrThread *thread, char **out) {
    if (out) *out = nullptr;
    auto *d = data_of<SystemData>(sys);
    if (!d || !out) return invalid(102538);
    std::string text;
    {
        ReadLock lock(sys);
        if (lock.status() != 0) return call_failed(102538, lock.status());
        if (int16_t st = stack_text(d->list, thread, &text); st != 0) return st;
    }
    if (text.empty()) return 0;
    if (!(*out = dup_text(text))) {
        TB_CORE_NO_MEMORY(102538);
        return -1;
    }
    return 0;
}

// Answers 0 when the system has a last error and -1 when not, looking at all threads together.
// Records of type 4096 do not make it answer yes.
int16_t VQS_VQSErrorSystem_IsError(VQSObject sys, int32_t *answer) {
    if (answer) *answer = -1;
    auto *d = data_of<SystemData>(sys);
    if (!d || !answer) return invalid(102562);
    ReadLock lock(sys);
    if (lock.status() != 0) return call_failed(102562, lock.status());
    *answer = d->last ? 0 : -1;
    return 0;
}

// Adds the handler at the end of the list, so handlers are asked in the order of their
// registration. The system holds a reference to the handler; the handler notes the system without
// one, which avoids a circle that would keep both alive.
int16_t VQS_VQSErrorSystem_RegisterErrorHandler(VQSObject sys, VQSObject handler) {
    auto *d = data_of<SystemData>(sys);
    if (!d || !data_of<HandlerData>(handler)) return invalid(102565);
    WriteLock lock(sys);
    if (lock.status() != 0) return call_failed(102565, lock.status());
    // Room first: once the handler has noted the system, adding it to the list must not fail, or
    // the two sides would disagree.
    try {
        d->handlers.reserve(d->handlers.size() + 1);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(102565);
        return -1;
    }
    if (int16_t st = VQS_VQSErrorHandler_AddRegisteredErrorSystem(handler, sys); st != 0)
        return call_failed(102565, st);
    addref(handler);
    d->handlers.push_back(handler);
    // Raised under the write lock: its listeners run inside it.
    if (TBStatus st = VQSNotifyListenersOfObject(sys, handler, kEventHandlerRegistered); st != 0)
        return call_failed(102565, st); // the handler stays registered
    return 0;
}

// Listeners are told while the handler is still on the list; then it goes from the system's list
// and the system from the handler's. A handler that is not registered is a success without any
// notice.
int16_t VQS_VQSErrorSystem_DeregisterErrorHandler(VQSObject sys, VQSObject handler) {
    auto *d = data_of<SystemData>(sys);
    if (!d || !handler) return invalid(102568);
    WriteLock lock(sys);
    if (lock.status() != 0) return call_failed(102568, lock.status());
    auto it = std::find(d->handlers.begin(), d->handlers.end(), handler);
    if (it == d->handlers.end()) return 0;
    if (TBStatus st = VQSNotifyListenersOfObject(sys, handler, kEventHandlerDeregistered); st != 0)
        TB_CORE_CALL(102568, st); // the handler goes all the same
    it = std::find(d->handlers.begin(), d->handlers.end(), handler); // a listener may have changed the list
    if (it == d->handlers.end()) return 0;
    d->handlers.erase(it);
    VQS_VQSErrorHandler_RemoveRegisteredErrorSystem(handler, sys);
    // Last of all, since this may be the handler's final reference and the call before still needs
    // it.
    release(handler);
    return 0;
}

int16_t VQS_VQSErrorSystem_GetErrorHandlerList(VQSObject sys, VQSObject **out, int32_t *count) {
    if (out) *out = nullptr;
    if (count) *count = 0;
    auto *d = data_of<SystemData>(sys);
    if (!d || !out || !count) return invalid(102571);
    WriteLock lock(sys);
    if (lock.status() != 0) return call_failed(102571, lock.status());
    return copy_out(d->handlers, out, count, 102571, true);
}

// Works without a lock, so the handler functions can ask for the id while the system is locked or
// already being deleted.
int16_t VQS_VQSErrorSystem_GetID(VQSObject sys, int32_t *out) {
    if (out) *out = 0;
    auto *d = data_of<SystemData>(sys);
    if (!d || !out) return invalid(102574);
    *out = d->id; // fixed at creation
    return 0;
}

int16_t VQS_VQSErrorSystem_GetSerializedErrors(VQSObject sys, char **out) {
    if (out) *out = nullptr;
    auto *d = data_of<SystemData>(sys);
    if (!d || !out) return invalid(102577);
    ReadLock lock(sys);
    if (lock.status() != 0) return call_failed(102577, lock.status());
    std::string text;
    for (size_t i = 0; i < d->list.size(); ++i) {
        char *one = nullptr;
        if (int16_t st = VQS_VQSError_GetSerializedErrors(d->list[i], &one); st != 0)
            return call_failed(102577, st);
        // The bar stands between records, not after each: three records give two bars, and an
        // empty list gives an empty text.
        if (i) text += '|';
        text += one;
        cp_freeA(one);
    }
    if (!(*out = dup_text(text))) {
        TB_CORE_NO_MEMORY(102577);
        return -1;
    }
    return 0;
}

int16_t VQS_VQSErrorSystem_LoadSerializedErrors(VQSObject sys, const char *text) {
    auto *d = data_of<SystemData>(sys);
    if (!d || !text) return invalid(102580);
    WriteLock lock(sys);
    if (lock.status() != 0) return call_failed(102580, lock.status());
    // Load every piece into a new record first; the system changes only when all loaded,
    // so a text that cannot be loaded leaves the errors it held untouched.
    std::vector<VQSObject> loaded;
    auto drop = [&] {
        for (VQSObject r : loaded) release(r);
    };
    const char *p = text;
    for (;;) {
        // Cuts the text at each bar, so there is always one piece more than there are bars: "a|b"
        // gives two, and an empty text still gives one empty piece.
        const char *bar = std::strchr(p, '|');
        std::string piece(p, bar ? static_cast<size_t>(bar - p) : std::strlen(p));
        VQSObject rec = err_new_record();
        if (!rec) {
            drop();
            return call_failed(102580, -1);
        }
        if (int16_t st = VQS_VQSError_LoadSerializedErrors(rec, piece.c_str()); st != 0) {
            release(rec);
            drop();
            return st;
        }
        loaded.push_back(rec);
        if (!bar) break;
        p = bar + 1;
    }
    VQS_VQSErrorSystem_ClearError(sys);
    err_invalidate_current_cache();
    for (VQSObject rec : loaded) {
        int32_t type = 0;
        VQS_VQSError_GetErrorType(rec, &type);
        ++d->counter;
        if (type != 4096) {
            addref(rec);
            release(d->last);
            d->last = rec;
        }
        d->list.push_back(rec);
    }
    for (ErrThread *t : d->active) set_thread_fields(d, t);
    return 0;
}

// Passes the notice to the handlers from a referenced copy of the list, after the read lock is
// gone, so a handler may change the system's list while it runs.
int16_t VQS_VQSErrorSystem_RootNotification(VQSObject sys) {
    auto *d = data_of<SystemData>(sys);
    if (!d) return invalid(102583);
    std::vector<VQSObject> handlers;
    {
        ReadLock lock(sys);
        if (lock.status() != 0) return call_failed(102583, lock.status());
        handlers = d->handlers;
        for (VQSObject h : handlers) addref(h);
    }
    int16_t result = 0;
    for (VQSObject h : handlers) {
        // After the first failure no further handler is called, but the loop goes on, because each
        // handler in the copy still has a reference to give back.
        if (result == 0) {
            if (int16_t st = VQS_VQSErrorHandler_RootNotification(h, reinterpret_cast<intptr_t>(sys)); st != 0)
                result = call_failed(102583, st);
        }
        release(h);
    }
    return result;
}

int16_t VQS_VQSErrorSystem_GetHighestTypeError(VQSObject sys, VQSObject *out) {
    if (out) *out = nullptr;
    auto *d = data_of<SystemData>(sys);
    if (!d || !out) return invalid(102586);
    // Highest first; the types are not ordered by their number. Type 16 gets rank 6, 8 gets 5, 64
    // gets 4, 32 gets 3, 4 gets 2 and 2 gets 1. Any other type gets 0 and is never chosen.
    static constexpr int32_t kOrder[] = {16, 8, 64, 32, 4, 2};
    auto rank = [](int32_t type) {
        for (int i = 0; i < 6; ++i)
            if (kOrder[i] == type) return 6 - i;
        return 0;
    };
    ReadLock lock(sys);
    if (lock.status() != 0) return call_failed(102586, lock.status());
    VQSObject best = nullptr;
    int bestRank = 0;
    for (VQSObject rec : d->list) {
        int32_t type = 0;
        VQS_VQSError_GetErrorType(rec, &type);
        // Strictly greater, so the oldest record of the highest type wins: for types 4, 16, 16 it
        // is the second record.
        if (rank(type) > bestRank) best = rec, bestRank = rank(type);
    }
    addref(best);
    *out = best;
    return 0;
}

// Copies the errors, counter, last error, cached stack and status. Threads, suspensions and
// handlers are not taken over, so the copy starts with nobody attached. The records themselves are
// shared, not duplicated: changing one shows in both systems.
int16_t VQS_VQSErrorSystem_Clone(VQSObject sys, VQSObject *out) {
    if (out) *out = nullptr;
    auto *d = data_of<SystemData>(sys);
    if (!d || !out) return invalid(3870);
    VQSObject copy = err_new_system(); // a fresh id: two systems never share one
    if (!copy) return call_failed(3870, -1);
    auto *c = data_of<SystemData>(copy);
    WriteLock lock(sys);
    if (lock.status() != 0) {
        release(copy);
        return call_failed(3870, lock.status());
    }
    try {
        c->list = d->list;
        c->stack = d->stack;
    } catch (const std::bad_alloc &) {
        // The pointers were copied but their references not yet taken. The list must be empty
        // before the release, or the copy's deletion would release records it does not own.
        c->list.clear();
        release(copy);
        TB_CORE_NO_MEMORY(3870);
        return -1;
    }
    for (VQSObject r : c->list) {
        addref(r);
        // Notes the copy with each record's thread, so that the thread's end removes its records
        // from the copy as well.
        if (auto *rd = data_of<RecordData>(r); rd && rd->thread) err_thread_note_system(rd->thread, c->id);
    }
    c->counter = d->counter;
    c->last = d->last;
    addref(c->last);
    c->stackValid = d->stackValid;
    c->registering = -1;
    c->status = d->status;
    *out = copy;
    return 0;
}

int16_t VQSErrorSystem_FormatError(VQSObject rec, char **out, int32_t *context) {
    if (out) *out = nullptr;
    intptr_t nameValue = 0;
    int16_t st = ZGLookUpGlobal(nullptr, 1002, &nameValue);
    // Status 111 is let through as well; as long as no value was set, the program name is then
    // empty.
    if (st != 0 && st != 111) return -1;
    const char *program = nameValue ? reinterpret_cast<const char *>(nameValue) : "";
    auto *d = data_of<RecordData>(rec);
    if (!d || !out) {
        TB_CORE_INVALID(102359);
        return -1;
    }
    try {
        ReadLock lock(rec);
        if (lock.status() != 0) return -1;
        time_t t = d->time;
        struct tm tmv {};
        char tbuf[64] = "";
        if (localtime_r(&t, &tmv) && asctime_r(&tmv, tbuf)) {
            size_t n = std::strlen(tbuf);
            // asctime_r ends its text with a line break, which would split the header line in two.
            if (n && tbuf[n - 1] == '\n') tbuf[n - 1] = 0;
        }
        std::string msg = with_os_text(message_text(d->message), d->type, d->code);
        const char *file = d->file.c_str();
        // Shortens the path by the first prefix that matches, in the manager's order. Later
        // prefixes are not tried, even if they would match more.
        for (const std::string &pattern : manager_prefixes()) {
            int32_t n = match_prefix_ci(pattern.c_str(), file);
            if (n >= 0) {
                file += n;
                break;
            }
        }
        uint32_t info = d->thread ? d->thread->info : 0;
        bool passOn = d->type == TB_ERRKIND_CALL && d->message == TB_MSG_CALL_FAILED;
        // A pass-on record that opens a stack (a failure found below the system, such as a
        // library's error code, has no record under it) says what it is, as every other
        // record does: a stack never starts with a line without text.
        const bool opens = passOn && context && *context == 0;
        std::string text;
        if (!passOn || opens) {
            text = printf_text("%s %hu %s : ", tbuf, static_cast<unsigned short>(0), program);
            text += printf_text("%s %s%s", msg.c_str(), d->string.c_str(), "\r\n");
        } else {
            // A pass-on record belongs to the record before it, so it gets no header of its own,
            // just a line break before its location.
            text = "\r\n";
        }
        text += printf_text("\tat %s(%s:%ld %s):%ld:%ld", location_text(d->location).c_str(), file,
                            static_cast<long>(d->line), d->stamp.c_str(), static_cast<long>(info),
                            static_cast<long>(d->type));
        if (context) {
            // The first record with a time sets the base and prints no distance itself.
            if (*context == 0) *context = d->time;
            else if (*context != d->time)
                text += printf_text(" +%ld", static_cast<long>(d->time - *context));
        }
        // The header line carries the string for other records. A pass-on record without a header
        // would lose it, so it follows the location.
        if (passOn && !opens && d->hasString) text += " " + d->string;
        // Type 64 prints its code in hexadecimal, other types in decimal: a code of 255 reads " ->
        // FF" or " -> 255". The cast to uint32_t keeps a negative code at eight digits, so -1
        // reads " -> FFFFFFFF".
        if (d->code != 0)
            text += d->type == 64 ? printf_text(" -> %lX", static_cast<unsigned long>(static_cast<uint32_t>(d->code)))
                                  : printf_text(" -> %ld", static_cast<long>(d->code));
        if (!(*out = dup_text(text))) return -1;
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

// ======================= error handlers =======================

void set_error_event_dispatch(ErrEventDispatch dispatch) { g_dispatch.store(dispatch); }

namespace {
// Data that could not be allocated is passed on as null; make_object reports it under the given
// location.
VQSObject new_handler(const char16_t *cls, HandlerKind kind, ErrPerformProc perform, int32_t loc) {
    auto *d = new (std::nothrow) HandlerData;
    if (d) d->kind = kind, d->perform = perform;
    return make_object(cls, kHandlerVersion, d, loc);
}

TBStatus handler_deleted(VQSObject h) {
    if (auto *d = data_of<HandlerData>(h)) {
        d->systems.clear(); // none left: every system holds its handlers
        for (VQSObject l : d->listeners) release(l);
        d->listeners.clear();
    }
    return 0;
}

// Adds the listener that releases a handler's event listeners. Null passes through, so it can wrap
// a failed creation directly; if the registration fails, the handler is released and the caller
// gets null.
VQSObject with_delete(VQSObject h) {
    if (h && VQSObject_RegisterDeleteListener(h, &handler_deleted, 0, 0) != 0) {
        release(h);
        return nullptr;
    }
    return h;
}

// Shared frame of the setters: check the handler, take its write lock, let `f` change the data.
// `f` runs with the lock held and not at all when a check fails.
template <class F> int16_t handler_set(VQSObject h, int32_t loc, F f) {
    auto *d = data_of<HandlerData>(h);
    if (!d) return invalid(loc);
    WriteLock lock(h);
    if (lock.status() != 0) return call_failed(loc, lock.status());
    f(*d);
    return 0;
}

// Tells the listeners in the order of their registration and stops at the first that returns
// non-zero; those after it hear nothing. Perform calls it with the handler's read lock held.
int16_t perform_event(VQSObject h, HandlerData *d, VQSObject sys) {
    // Read once, so all listeners of one round are reached the same way even if the dispatch is
    // replaced meanwhile.
    ErrEventDispatch dispatch = g_dispatch.load();
    for (VQSObject l : d->listeners) {
        int16_t st;
        if (dispatch) {
            st = dispatch(l, 24110, h, sys);
        } else {
            // An event of type 24110 with the handler as source and the system as data,
            // handed to the listener's installed event method.
            VQSObject event = VQSCreateEvent(h, sys, 24110);
            st = event ? static_cast<int16_t>(call_handle_event(l, event, 1007)) : static_cast<int16_t>(-1);
            if (event) release(event);
        }
        if (st != 0) return call_failed(1007, st);
    }
    return 0;
}

int16_t perform_log(HandlerData *d, VQSObject rec) {
    // Opened in append mode for each record and closed again, so a new path from SetLogFile takes
    // effect with the next record. Without a path there is no file, which is a failure.
    FILE *f = d->hasLogFile ? std::fopen(d->logFile.c_str(), "a") : nullptr;
    if (!f) {
        TB_CORE_ERROR(TB_ERRKIND_CALL, 0, 1099, TB_MSG_CALL_FAILED, nullptr);
        return -1; // the record was not logged: say so
    }
    char *text = nullptr;
    // With no context the text carries no time distance, and a pass-on record gets its short form
    // without a header.
    if (int16_t st = VQSErrorSystem_FormatError(rec, &text, nullptr); st != 0) {
        std::fclose(f);
        return call_failed(1099, st);
    }
    size_t n = std::strlen(text);
    // One item of n bytes: the result is 1 only if all of it was taken. For n = 0 fwrite returns
    // 0, which is no failure.
    bool written = std::fwrite(text, n, 1, f) == 1 || n == 0;
    cp_freeA(text);
    // fclose flushes the buffer, so a full disk may show up only here. Its result therefore counts
    // as much as that of the write.
    bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        TB_CORE_ERROR(TB_ERRKIND_CALL, 0, 1099, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    return 0;
}
} // namespace

// A base handler acts through the given procedure. If it is null, Perform reports the handler as
// unimplemented and returns -1.
VQSObject err_new_handler(ErrPerformProc perform) {
    return with_delete(new_handler(kHandlerClass, HandlerKind::Base, perform, 1093));
}
VQSObject err_new_event_handler() {
    return with_delete(new_handler(kEventHandlerClass, HandlerKind::Event, nullptr, 1005));
}
VQSObject err_new_log_handler() {
    return with_delete(new_handler(kLogHandlerClass, HandlerKind::Log, nullptr, 1097));
}

// The value is a bit mask: 24 matches types 8 and 16. 0 matches every type except 4096, which a
// handler has to ask for with that bit.
int16_t VQS_VQSErrorHandler_SetMatchErrorType(VQSObject h, int32_t v) {
    return handler_set(h, 102410, [v](HandlerData &d) { d.matchType = v; });
}
// 0 is the wildcard here and for location and message, so a handler cannot be limited to records
// whose code is 0.
int16_t VQS_VQSErrorHandler_SetMatchErrorCode(VQSObject h, int32_t v) {
    return handler_set(h, 102416, [v](HandlerData &d) { d.matchCode = v; });
}
int16_t VQS_VQSErrorHandler_SetMatchErrorLocation(VQSObject h, int32_t v) {
    return handler_set(h, 102422, [v](HandlerData &d) { d.matchLocation = v; });
}
int16_t VQS_VQSErrorHandler_SetMatchErrorMessage(VQSObject h, int32_t v) {
    return handler_set(h, 102428, [v](HandlerData &d) { d.matchMessage = v; });
}
int16_t VQS_VQSErrorHandler_SetStatus(VQSObject h, int32_t v) {
    return handler_set(h, 102449, [v](HandlerData &d) { d.status = v; });
}
int16_t VQS_VQSErrorHandler_SetMatchErrorString(VQSObject h, const char *pattern) {
    try {
        // Copied before the lock is taken, so running out of memory leaves the old pattern in
        // force. After the swap the old text is freed outside the lock.
        std::string copy = pattern ? pattern : "";
        return handler_set(h, 102434, [&](HandlerData &d) {
            d.matchString.swap(copy);
            d.hasMatchString = pattern != nullptr;
        });
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(102434);
        return -1;
    }
}

int16_t VQS_VQSErrorHandler_GetMatchErrorString(VQSObject h, char **out) {
    if (out) *out = nullptr;
    auto *d = data_of<HandlerData>(h);
    if (!d || !out) return invalid(102437);
    ReadLock lock(h);
    if (lock.status() != 0) return call_failed(102437, lock.status());
    if (d->hasMatchString && !(*out = dup_text(d->matchString))) {
        TB_CORE_NO_MEMORY(102437);
        return -1;
    }
    return 0;
}

int16_t VQS_VQSErrorHandler_GetStatus(VQSObject h, int32_t *out) {
    if (out) *out = -1;
    auto *d = data_of<HandlerData>(h);
    if (!d || !out) return invalid(102452);
    ReadLock lock(h);
    if (lock.status() != 0) return call_failed(102452, lock.status());
    *out = d->status;
    return 0;
}

// Answers 0 for a match and -1 otherwise; the return value only says whether the question could be
// asked. RegisterError checks both.
int16_t VQS_VQSErrorHandler_IsMatchingHandler(VQSObject h, int32_t type, int32_t code,
                                              int32_t location, int32_t message,
                                              const char *text, int32_t *answer) {
    if (answer) *answer = -1;
    auto *d = data_of<HandlerData>(h);
    if (!d || !answer) return invalid(102455);
    ReadLock lock(h);
    if (lock.status() != 0) return call_failed(102455, lock.status());
    // All tests must pass, and a status other than 0 switches the handler off. A record without a
    // string passes the pattern test, so a pattern alone does not keep such records away.
    bool match = d->status == 0 &&
                 (d->matchType == 0 ? type != 4096 : (type & d->matchType) != 0) &&
                 (d->matchCode == 0 || d->matchCode == code) &&
                 (d->matchLocation == 0 || d->matchLocation == location) &&
                 (d->matchMessage == 0 || d->matchMessage == message) &&
                 (!text || !d->hasMatchString || match_wildcards(d->matchString.c_str(), text));
    if (match) *answer = 0;
    return 0;
}

// Carries out the handler's action according to its kind. The handler's read lock is held
// meanwhile, so no other thread can change its listeners or its log path during the run.
int16_t VQS_VQSErrorHandler_Perform(VQSObject h, VQSObject sys, VQSObject rec) {
    auto *d = data_of<HandlerData>(h);
    if (!d) return invalid(102458);
    ReadLock lock(h);
    if (lock.status() != 0) return call_failed(102458, lock.status());
    switch (d->kind) {
    case HandlerKind::Event: return perform_event(h, d, sys);
    case HandlerKind::Log: return perform_log(d, rec);
    case HandlerKind::Base: break;
    }
    if (d->perform) return d->perform(h, sys, rec);
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, 102458, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

int16_t VQS_VQSErrorHandler_RootNotification(VQSObject h, intptr_t) {
    return data_of<HandlerData>(h) ? 0 : invalid(102461);
}

int16_t VQS_VQSErrorHandler_AddRegisteredErrorSystem(VQSObject h, VQSObject sys) {
    auto *d = data_of<HandlerData>(h);
    int32_t id = 0;
    if (!data_of<SystemData>(sys)) return invalid(102575);
    if (!d) return invalid(102443);
    VQS_VQSErrorSystem_GetID(sys, &id);
    WriteLock lock(h);
    if (lock.status() != 0) return call_failed(102443, lock.status());
    // No reference: the system holds the handler, and its end takes it off this list.
    for (auto &e : d->systems) {
        // One entry per system id. Registering again refreshes the pointer and adds nothing, so
        // one removal is enough.
        if (e.first != id) continue;
        e.second = sys;
        return 0;
    }
    try {
        d->systems.emplace_back(id, sys);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(102443);
        return -1;
    }
    return 0;
}

// Finds the system by its id, which is why a system calls this while its data still exists. A
// system that is not on the list is no failure.
int16_t VQS_VQSErrorHandler_RemoveRegisteredErrorSystem(VQSObject h, VQSObject sys) {
    auto *d = data_of<HandlerData>(h);
    int32_t id = 0;
    if (!data_of<SystemData>(sys)) return invalid(102575);
    if (!d) return invalid(102446);
    VQS_VQSErrorSystem_GetID(sys, &id);
    WriteLock lock(h);
    if (lock.status() != 0) return call_failed(102446, lock.status());
    for (size_t i = 0; i < d->systems.size(); ++i) {
        if (d->systems[i].first != id) continue;
        d->systems.erase(d->systems.begin() + static_cast<long>(i));
        break;
    }
    return 0;
}

int16_t VQS_VQSErrorHandler_GetRegisteredErrorSystemList(VQSObject h, VQSObject **out,
                                                         int32_t *count) {
    if (out) *out = nullptr;
    if (count) *count = 0;
    auto *d = data_of<HandlerData>(h);
    if (!d || !out || !count) return invalid(102440);
    // The list holds no references: a reference is taken here, under the handler's lock,
    // which a system's end needs to take itself off the list. A system whose end has
    // begun but not yet reached this list gets none and is left out.
    std::vector<VQSObject> v;
    {
        WriteLock lock(h);
        if (lock.status() != 0) return call_failed(102440, lock.status());
        try {
            v.reserve(d->systems.size());
        } catch (const std::bad_alloc &) {
            TB_CORE_NO_MEMORY(102440);
            return -1;
        }
        for (auto &e : d->systems)
            if (VQSObject_AddRefIfLive(e.second)) v.push_back(e.second);
    }
    // Outside the lock: a release may end a system, which then takes the handler's lock.
    int16_t st = copy_out(v, out, count, 102440, false);
    // copy_out was told not to take references, so on success those taken above now belong to the
    // caller's array. On failure nobody else has them, and they are released here.
    if (st != 0)
        for (VQSObject sys : v) release(sys);
    return st;
}

// Adds a listener and takes a reference to it. Entries are not compared, so a listener registered
// twice is told twice and has to be deregistered twice.
int16_t VQS_VQSEventErrorHandler_RegisterListener(VQSObject h, VQSObject listener, intptr_t) {
    auto *d = data_of<HandlerData>(h);
    if (!d || d->kind != HandlerKind::Event || !listener) return invalid(102500);
    WriteLock lock(h);
    if (lock.status() != 0) return call_failed(102500, lock.status());
    try {
        d->listeners.push_back(listener);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(102500);
        return -1;
    }
    addref(listener);
    return 0;
}

int16_t VQS_VQSEventErrorHandler_DeregisterListener(VQSObject h, VQSObject listener) {
    auto *d = data_of<HandlerData>(h);
    if (!d || d->kind != HandlerKind::Event) return invalid(102503);
    WriteLock lock(h);
    if (lock.status() != 0) return call_failed(102503, lock.status());
    auto it = std::find(d->listeners.begin(), d->listeners.end(), listener);
    if (it == d->listeners.end()) return 0;
    d->listeners.erase(it);
    // The lock goes first, because the release may end the listener, and its deletion should not
    // run while the handler is locked.
    lock.release();
    release(listener);
    return 0;
}

// Only stores the path; the file is opened when a record is logged, so a path that cannot be
// opened shows up there. Null takes the path away, and logging then fails until a new one is set.
int16_t VQS_VQSLogErrorHandler_SetLogFile(VQSObject h, const char *path) {
    auto *d = data_of<HandlerData>(h);
    if (!d || d->kind != HandlerKind::Log) return invalid(102480);
    try {
        std::string copy = path ? path : "";
        WriteLock lock(h);
        if (lock.status() != 0) return call_failed(102480, lock.status());
        d->logFile.swap(copy);
        d->hasLogFile = path != nullptr;
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(102480);
        return -1;
    }
    return 0;
}

int16_t VQS_VQSLogErrorHandler_GetLogFile(VQSObject h, char **out) {
    if (out) *out = nullptr;
    auto *d = data_of<HandlerData>(h);
    if (!d || d->kind != HandlerKind::Log || !out) return invalid(102483);
    ReadLock lock(h);
    if (lock.status() != 0) return call_failed(102483, lock.status());
    // Without a path the result is null and success, which differs from an empty path that was
    // set.
    if (d->hasLogFile && !(*out = dup_text(d->logFile))) {
        TB_CORE_NO_MEMORY(102483);
        return -1;
    }
    return 0;
}

} // namespace tb::core
