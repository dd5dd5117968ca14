// The error manager, the threads the error system knows, registration and the flat ZE
// functions, and the routes that bring every failure report of the system here.
#define TB_SOURCE "src/zelk_err/VQSErrorManager"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "core_report.h"
#include "platform/ascii.h"
#include "errors/err_internal.h"
#include "events/event.h"
#include "capiruntime/frame/seam.h"
#include "platform/thread_record.h"
#include "platform/utf.h"
#include "generic/generic_interface.h"
#include "objects/object_system.h"
#include "registry/registry.h"
#include "capiruntime/report.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/tb_messages.h"
#include "threads/process_manager.h"
#include "mutex/recursive_mutex.h"
#include "threads/threads.h"

// Weak: the core module cannot reach capilib's internal registrar setter (it is not
// exported), so there it is null and capilib keeps its own route; where the core is linked
// with capilib statically the reports come here.
namespace tb::capi {
__attribute__((weak)) void set_registrar(Registrar registrar);
}

namespace tb::core {

using namespace err;

std::atomic<int32_t> err_generation_cell{0};

namespace {

std::atomic<VQSObject> g_manager{nullptr};
std::atomic<int32_t> &g_generation = err_generation_cell;

// The one-entry lookup of GetCurrentErrorSystem: no reference held; cleared by every
// change that can move a thread between systems and by a system's deletion.
std::mutex g_cache_mutex;
VQSObject g_cache_system = nullptr;
uint32_t g_cache_thread = 0;

// Threads known by their information value (weak: a thread's holder owns it).
std::mutex g_threads_mutex;
std::unordered_map<uint32_t, ErrThread *> g_threads;

// Set while this thread is inside a registration: a nested one is dropped.
thread_local bool t_registering = false;

int16_t invalid(int32_t loc) {
    TB_CORE_INVALID(loc);
    return -1;
}
int16_t call_failed(int32_t loc, int32_t status) {
    TB_CORE_CALL(loc, status);
    return static_cast<int16_t>(status ? status : -1);
}

// The calling thread's ErrThread once its holder has it, as a plain pointer: a thread-local
// of a type without a destructor is read with one look-up of the module's thread storage,
// while the holder's are read through its initialization wrapper. Every value method a
// Java program calls reads the thread's error seed twice. Cleared as the holder ends.
thread_local ErrThread *t_current = nullptr;
// Set once the holder below has ended, in the thread's last destructors: a later call
// there (another thread-specific data destructor of the program's) finds no records of its
// own, and nothing reads the ended holder.
thread_local bool t_holder_ended = false;

// Whether the calling thread is the process's first: its thread-locals end as the process
// exits, before the display at the exit reads what the error systems still hold.
bool is_first_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

// Owns the calling thread's ErrThread; on thread exit its records end with it (as errno
// does: a server that runs each request on a thread of its own stays flat in memory and
// in the cost of each later record), and it is detached from its system. The first
// thread's records stay for the display at the process's exit. A ThreadRecord, not a C++
// thread-local: a program's thread-specific data destructors and exit handlers run after
// the thread-locals ended, and a holder first made there would never end; the first
// thread's holder serves its exit handlers and stays until the process ends.
struct ThreadHolder {
    ErrThread *thread = nullptr;
    ~ThreadHolder() {
        t_current = nullptr;
        t_holder_ended = true;
        if (!thread) return;
        if (!is_first_thread()) err_thread_records_end(thread);
        if (VQSObject m = err_manager()) {
            VQSObject sys = nullptr;
            VQS_VQSErrorManager_GetErrorSystemByThread(m, thread, &sys);
            if (sys) VQS_VQSErrorSystem_DetachThread(sys, thread);
            release(sys);
            release(m);
        }
        {
            std::lock_guard g(g_threads_mutex);
            auto it = g_threads.find(thread->info);
            if (it != g_threads.end() && it->second == thread) g_threads.erase(it);
        }
        err_thread_release(thread);
        thread = nullptr;
    }
};
using Holders = ::tb::platform::ThreadRecord<ThreadHolder>;

ManagerData *manager_data(VQSObject m) { return data_of<ManagerData>(m); }

} // namespace

// ======================= threads =======================

void err_thread_addref(ErrThread *t) {
    if (t) t->refs.fetch_add(1, std::memory_order_relaxed);
}
void err_thread_release(ErrThread *t) {
    if (t && t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete t;
}
uint32_t err_thread_info(const ErrThread *t) { return t ? t->info : 0; }

namespace {
// Attaches the calling thread to the default system once per manager. The mark is set
// first: the attachment asks the process manager for the thread, which may announce it
// (24115) and come back here.
void attach_implicitly(ErrThread *t) {
    int32_t gen = g_generation.load(std::memory_order_acquire);
    if (t->generation == gen) return;
    t->generation = gen;
    if (VQSObject m = err_manager()) {
        VQS_VQSErrorManager_AttachCurrentThreadToDefaultErrorSystem(m);
        release(m);
    }
}
} // namespace

int32_t err_manager_generation() { return g_generation.load(std::memory_order_acquire); }

ErrThread *err_current_thread() {
    if (ErrThread *known = t_current) {
        attach_implicitly(known);
        return known;
    }
    if (t_holder_ended) return nullptr;
    ThreadHolder *holder = Holders::get();
    if (!holder) return nullptr;
    ErrThread *t = holder->thread;
    if (!t) {
        t = new (std::nothrow) ErrThread;
        if (!t) return nullptr;
        ZUGetCurrentThreadID(&t->info);
        {
            std::lock_guard g(g_threads_mutex);
            try {
                g_threads[t->info] = t;
            } catch (const std::bad_alloc &) {
                delete t;
                return nullptr;
            }
        }
        holder->thread = t;
    }
    // The holder's pointer, so later calls answer what the holder would.
    t_current = t;
    // A thread the error system uses is attached to the default system: through the
    // process manager's announcement (24115) when the manager is listening, directly
    // otherwise.
    attach_implicitly(t);
    return t;
}

const ErrorSeedCells *err_thread_cells(ErrThread *t) {
    if (!t) return nullptr;
    attach_implicitly(t);
    return &t->cells;
}

ErrThread *err_thread_by_info(uint32_t info) {
    std::lock_guard g(g_threads_mutex);
    auto it = g_threads.find(info);
    if (it == g_threads.end()) return nullptr;
    err_thread_addref(it->second);
    return it->second;
}

void err_note_dropped() {
    const ThreadHolder *holder = Holders::find();
    ErrThread *t = holder ? holder->thread : nullptr;
    if (!t) return;
    t->cells.dropped.fetch_add(1, std::memory_order_relaxed);
    t->cells.dropFlag.store(0, std::memory_order_relaxed);
}

// ======================= the manager =======================

VQSObject err_manager() {
    // The singleton is only replaced at start-up and shutdown, on the starting thread.
    VQSObject m = g_manager.load(std::memory_order_acquire);
    addref(m);
    return m;
}

void err_invalidate_current_cache() {
    std::lock_guard g(g_cache_mutex);
    g_cache_system = nullptr;
    g_cache_thread = 0;
}

std::vector<std::string> err::manager_prefixes() {
    std::vector<std::string> out;
    VQSObject m = err_manager();
    if (auto *d = manager_data(m)) {
        ReadLock lock(m);
        try {
            if (lock.status() == 0) out = d->prefixes;
        } catch (const std::bad_alloc &) {
        }
    }
    release(m);
    return out;
}

int16_t VQS_VQSErrorManager_AddPrefixIgnore(VQSObject m, const char *pattern) {
    auto *d = manager_data(m);
    if (!d || !pattern) return invalid(102610);
    WriteLock lock(m);
    if (lock.status() != 0) return call_failed(102610, lock.status());
    try {
        d->prefixes.emplace_back(pattern);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(102610);
        return -1;
    }
    return 0;
}

int16_t VQS_VQSErrorManager_RemovePrefixIgnore(VQSObject m, const char *pattern) {
    auto *d = manager_data(m);
    if (!d || !pattern) return invalid(102613);
    WriteLock lock(m);
    if (lock.status() != 0) return call_failed(102613, lock.status());
    auto it = std::find(d->prefixes.begin(), d->prefixes.end(), pattern);
    if (it != d->prefixes.end()) d->prefixes.erase(it);
    return 0;
}

int16_t VQS_VQSErrorManager_ListPrefixIgnore(VQSObject m, char ***out, int32_t *count) {
    if (out) *out = nullptr;
    if (count) *count = 0;
    auto *d = manager_data(m);
    if (!d || !out || !count) return invalid(102616);
    ReadLock lock(m);
    if (lock.status() != 0) return call_failed(102616, lock.status());
    if (d->prefixes.empty()) return 0;
    int32_t n = static_cast<int32_t>(d->prefixes.size());
    auto **list = reinterpret_cast<char **>(cp_mallocA(n * static_cast<int32_t>(sizeof(char *))));
    if (!list) {
        TB_CORE_NO_MEMORY(102616);
        return -1;
    }
    for (int32_t i = 0; i < n; ++i) {
        if (!(list[i] = dup_text(d->prefixes[static_cast<size_t>(i)]))) {
            cp_freelistA(&list, i);
            TB_CORE_NO_MEMORY(102616);
            return -1;
        }
    }
    *out = list;
    *count = n;
    return 0;
}

int16_t VQS_VQSErrorManager_RegisterErrorSystem(VQSObject m, VQSObject sys) {
    auto *d = manager_data(m);
    if (!d || !data_of<SystemData>(sys)) return invalid(102619);
    WriteLock lock(m);
    if (lock.status() != 0) return call_failed(102619, lock.status());
    try {
        d->systems.push_back(sys);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(102619);
        return -1;
    }
    addref(sys);
    // Raised under the write lock; a failure leaves the system registered.
    if (TBStatus st = VQSNotifyListenersOfObject(m, sys, kEventSystemRegistered); st != 0)
        return call_failed(102619, st);
    return 0;
}

int16_t VQS_VQSErrorManager_DeregisterErrorSystem(VQSObject m, VQSObject sys) {
    auto *d = manager_data(m);
    if (!d || !sys) return invalid(102622);
    err_invalidate_current_cache();
    VQSObject gone = nullptr;
    {
        WriteLock lock(m);
        if (lock.status() != 0) return call_failed(102622, lock.status());
        auto it = std::find(d->systems.begin(), d->systems.end(), sys);
        if (it == d->systems.end()) return 0;
        if (TBStatus st = VQSNotifyListenersOfObject(m, sys, kEventSystemDeregistered); st != 0)
            TB_CORE_CALL(102622, st); // the system goes all the same
        it = std::find(d->systems.begin(), d->systems.end(), sys); // a listener may have changed the list
        if (it == d->systems.end()) return 0;
        gone = *it;
        d->systems.erase(it);
    }
    release(gone);
    return 0;
}

int16_t VQS_VQSErrorManager_GetErrorSystemByThread(VQSObject m, ErrThread *thread, VQSObject *out) {
    if (out) *out = nullptr;
    auto *d = manager_data(m);
    if (!d || !thread || !out) return invalid(102631);
    ReadLock lock(m);
    if (lock.status() != 0) return call_failed(102631, lock.status());
    int32_t answer = -1;
    if (d->defaultSystem &&
        VQS_VQSErrorSystem_IsActiveThread(d->defaultSystem, thread, &answer) == 0 && answer == 0) {
        addref(d->defaultSystem);
        *out = d->defaultSystem;
        return 0;
    }
    for (VQSObject s : d->systems) {
        if (VQS_VQSErrorSystem_IsActiveThread(s, thread, &answer) == 0 && answer == 0) {
            addref(s);
            *out = s;
            return 0;
        }
    }
    return 0;
}

int16_t VQS_VQSErrorManager_GetCurrentErrorSystem(VQSObject m, VQSObject *out) {
    if (out) *out = nullptr;
    if (!manager_data(m) || !out) return invalid(102628);
    uint32_t tid = 0;
    ZUGetCurrentThreadID(&tid);
    {
        std::lock_guard g(g_cache_mutex);
        if (g_cache_system && g_cache_thread == tid) {
            addref(g_cache_system);
            *out = g_cache_system;
            return 0;
        }
    }
    ErrThread *t = err_current_thread();
    if (!t) return call_failed(102628, -1);
    if (int16_t st = VQS_VQSErrorManager_GetErrorSystemByThread(m, t, out); st != 0)
        return call_failed(102628, st);
    std::lock_guard g(g_cache_mutex);
    g_cache_system = *out;
    g_cache_thread = tid;
    return 0;
}

int16_t VQS_VQSErrorManager_GetErrorSystemByID(VQSObject m, int32_t id, VQSObject *out) {
    if (out) *out = nullptr;
    auto *d = manager_data(m);
    if (!d || !out) return invalid(102634);
    ReadLock lock(m);
    if (lock.status() != 0) return call_failed(102634, lock.status());
    for (VQSObject s : d->systems) {
        int32_t sid = 0;
        VQS_VQSErrorSystem_GetID(s, &sid);
        if (sid == id) {
            addref(s);
            *out = s;
            return 0;
        }
    }
    return 0;
}

int16_t VQS_VQSErrorManager_RegisterError(VQSObject m, VQSObject rec) {
    int32_t status = -1;
    VQS_VQSErrorManager_GetSystemStatus(m, &status);
    if (status == -1) {
        err_note_dropped();
        return 0;
    }
    if (!rec) return invalid(102640);
    ErrThread *t = nullptr;
    VQS_VQSError_GetErrorThread(rec, &t);
    VQSObject sys = nullptr;
    if (t) VQS_VQSErrorManager_GetErrorSystemByThread(m, t, &sys);
    err_thread_release(t);
    if (!sys) {
        ActualDebugStringf("Unable to get error system for a thread, but already handling an error, "
                           "so can't log an error again");
        err_note_dropped();
        return 0;
    }
    int16_t st = VQS_VQSErrorSystem_RegisterError(sys, rec);
    release(sys);
    return st;
}

int16_t VQS_VQSErrorManager_SetSystemStatus(VQSObject m, int32_t status) {
    auto *d = manager_data(m);
    if (!d) return invalid(102643);
    WriteLock lock(m);
    if (lock.status() != 0) return call_failed(102643, lock.status());
    d->status = status;
    return 0;
}

int16_t VQS_VQSErrorManager_GetSystemStatus(VQSObject m, int32_t *out) {
    if (out) *out = -1;
    auto *d = manager_data(m);
    if (!d || !out) return invalid(102646);
    ReadLock lock(m);
    if (lock.status() != 0) return call_failed(102646, lock.status());
    *out = d->status;
    return 0;
}

namespace {
int16_t set_field(VQSObject m, VQSObject value, VQSObject ManagerData::*field, int32_t loc) {
    auto *d = manager_data(m);
    if (!d) return invalid(loc);
    VQSObject old;
    {
        WriteLock lock(m);
        if (lock.status() != 0) return call_failed(loc, lock.status());
        addref(value);
        old = d->*field;
        d->*field = value;
    }
    err_invalidate_current_cache();
    release(old);
    return 0;
}
int16_t get_field(VQSObject m, VQSObject *out, VQSObject ManagerData::*field, int32_t loc) {
    if (out) *out = nullptr;
    auto *d = manager_data(m);
    if (!d || !out) return invalid(loc);
    ReadLock lock(m);
    if (lock.status() != 0) return call_failed(loc, lock.status());
    addref(d->*field);
    *out = d->*field;
    return 0;
}
} // namespace

int16_t VQS_VQSErrorManager_SetDefaultErrorHandler(VQSObject m, VQSObject h) {
    return set_field(m, h, &ManagerData::defaultHandler, 102649);
}
int16_t VQS_VQSErrorManager_GetDefaultErrorHandler(VQSObject m, VQSObject *out) {
    return get_field(m, out, &ManagerData::defaultHandler, 102652);
}
int16_t VQS_VQSErrorManager_SetDefaultErrorSystem(VQSObject m, VQSObject s) {
    return set_field(m, s, &ManagerData::defaultSystem, 102655);
}
int16_t VQS_VQSErrorManager_GetDefaultErrorSystem(VQSObject m, VQSObject *out) {
    return get_field(m, out, &ManagerData::defaultSystem, 102658);
}

int16_t VQS_VQSErrorManager_AttachCurrentThreadToDefaultErrorSystem(VQSObject m) {
    VQSObject sys = nullptr;
    if (int16_t st = VQS_VQSErrorManager_GetDefaultErrorSystem(m, &sys); st != 0)
        return call_failed(102661, st);
    if (!sys) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, 102661, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    // The calling thread's object from the process manager: a thread it has not seen
    // before becomes known there (and is announced) first.
    if (VQSObject pm = process_manager_peek()) {
        VQSObject self = nullptr;
        auto current =
            reinterpret_cast<PmGetObjectProc>(thread_class_slot(pm, kProcessManagerLevel, kPmGetCurrentThread));
        if (current) current(pm, &self);
        if (self) release(self);
        release(pm);
    }
    ErrThread *t = err_current_thread();
    int16_t st = t ? VQS_VQSErrorSystem_AttachThread(sys, t) : static_cast<int16_t>(-1);
    release(sys);
    return st == 0 ? 0 : call_failed(102661, st);
}

// ======================= registration =======================

namespace {

void trace_failure(int step, const char *file, int32_t line, int32_t location, int32_t message,
                   int32_t code) {
    ActualDebugStringf("ZEVRegisterErrorEx (%d): %s %lu %lu %lu %lu", step, file ? file : "(NULL)",
                       static_cast<unsigned long>(line), static_cast<unsigned long>(location),
                       static_cast<unsigned long>(message), static_cast<unsigned long>(code));
}

// The common step of every registration; `text` is the finished extra text or null.
void register_one(const char *file, const char *stamp, int32_t line, int32_t type, int32_t code,
                  int32_t location, int32_t message, const char *text) {
    ActualOnDebugStringf("ZEVRegisterErrorEx: %s %lu %lu %lu %lu", file ? file : "(NULL)",
                         static_cast<unsigned long>(line), static_cast<unsigned long>(location),
                         static_cast<unsigned long>(message), static_cast<unsigned long>(code));
    ErrThread *t = err_current_thread();
    if (!t) return trace_failure(7, file, line, location, message, code);
    VQSObject m = err_manager();
    if (!m) {
        err_note_dropped();
        return trace_failure(13, file, line, location, message, code);
    }
    int16_t st = -1;
    if (VQSObject rec = err_new_record()) {
        st = VQS_VQSError_SetErrorData(rec, line, type, code, location, message, text,
                                       static_cast<int32_t>(std::time(nullptr)), file, stamp, t,
                                       nullptr);
        if (st == 0) st = VQS_VQSErrorManager_RegisterError(m, rec);
        release(rec);
    }
    if (st != 0) trace_failure(14, file, line, location, message, code);
    release(m);
}

// Runs `body` unless this thread is already registering (then the record is dropped).
template <class F> void guarded(const char *file, int32_t line, int32_t location, int32_t message,
                                int32_t code, F body) {
    if (t_registering) {
        ActualDebugStringf("ZEVRegisterErrorEx Already handling error: %s %lu %lu %lu %lu",
                           file ? file : "(NULL)", static_cast<unsigned long>(line),
                           static_cast<unsigned long>(location), static_cast<unsigned long>(message),
                           static_cast<unsigned long>(code));
        err_note_dropped();
        return;
    }
    t_registering = true;
    try {
        body();
    } catch (const std::bad_alloc &) {
        err_note_dropped();
        trace_failure(12, file, line, location, message, code);
    }
    t_registering = false;
}

} // namespace

void ZEVRegisterErrorEx(void *, const char *file, const char *stamp, int32_t line, int32_t type,
                        int32_t code, int32_t location, int32_t message, const char *format,
                        va_list args) {
    guarded(file, line, location, message, code, [&] {
        char *text = nullptr;
        if (format && !(text = cp_vsmprintfA(format, args))) {
            err_note_dropped();
            return trace_failure(11, file, line, location, message, code);
        }
        register_one(file, stamp, line, type, code, location, message, text);
        cp_freeA(text);
    });
}

void ZERegisterErrorEx(void *object, const char *file, const char *stamp, int32_t line,
                       int32_t type, int32_t code, int32_t location, int32_t message,
                       const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    ZEVRegisterErrorEx(object, file, stamp, line, type, code, location, message, format, ap);
    va_end(ap);
}

void ZEVRegisterErrorExW(void *, const char16_t *file, const char16_t *stamp, int32_t line,
                         int32_t type, int32_t code, int32_t location, int32_t message,
                         const char16_t *format, va_list args) {
    std::string f = file ? platform::utf16_to_utf8(file) : std::string();
    std::string s = stamp ? platform::utf16_to_utf8(stamp) : std::string();
    const char *fp = file ? f.c_str() : nullptr, *sp = stamp ? s.c_str() : nullptr;
    guarded(fp, line, location, message, code, [&] {
        std::string text;
        if (format) {
            TBWChar *w = cp_vsmprintfW(format, args);
            if (!w) {
                err_note_dropped();
                return trace_failure(9, fp, line, location, message, code);
            }
            text = platform::utf16_to_utf8(w);
            cp_freeW(w);
        }
        register_one(fp, sp, line, type, code, location, message, format ? text.c_str() : nullptr);
    });
}

void ZEVRegisterError(void *object, int32_t line, int32_t type, int32_t code, int32_t location,
                      int32_t message, const char *format, va_list args) {
    ZEVRegisterErrorEx(object, nullptr, nullptr, line, type, code, location, message, format, args);
}

void ZERegisterStrErrorEx(void *object, const char *file, const char *stamp, int32_t line,
                          int32_t type, int32_t code, int32_t location, int32_t message,
                          const char *string) {
    if (string)
        ZERegisterErrorEx(object, file, stamp, line, type, code, location, message, "%s", string);
    else
        ZERegisterErrorEx(object, file, stamp, line, type, code, location, message, nullptr);
}

void ZERegisterStrError(void *object, int32_t line, int32_t type, int32_t code, int32_t location,
                        int32_t message, const char *string) {
    ZERegisterStrErrorEx(object, nullptr, nullptr, line, type, code, location, message, string);
}

// ======================= flat queries =======================

int16_t ZEIsError() {
    ErrThread *t = err_current_thread();
    if (!t) return 0;
    return t->cells.is_error();
}

int32_t ZEGetErrorSeed() {
    ErrThread *t = err_current_thread();
    if (!t) {
        // A thread whose records have ended with it (see t_holder_ended) has no seed to give,
        // and nothing to record that in.
        if (!t_holder_ended) TB_CORE_CALL(3654, -1);
        return -1;
    }
    return t->cells.value();
}

VQSObject err::find_system(bool current, int32_t id, int32_t loc) {
    VQSObject m = err_manager();
    if (!m) {
        TB_CORE_INVALID(loc);
        return nullptr;
    }
    VQSObject sys = nullptr;
    int16_t st = current ? VQS_VQSErrorManager_GetCurrentErrorSystem(m, &sys)
                         : VQS_VQSErrorManager_GetErrorSystemByID(m, id, &sys);
    release(m);
    if (st != 0) TB_CORE_CALL(loc, st);
    else if (!sys) TB_CORE_INVALID(loc);
    return sys;
}

int16_t ZEIsErrorBySystem(int32_t id) {
    VQSObject sys = find_system(false, id, 1026);
    if (!sys) return 0;
    int32_t answer = 0;
    VQS_VQSErrorSystem_IsError(sys, &answer);
    release(sys);
    return static_cast<int16_t>(answer);
}

int32_t ZEGetErrorSeedBySystem(int32_t id) {
    VQSObject sys = find_system(false, id, 1075);
    if (!sys) return -1;
    int32_t seed = -1;
    VQS_VQSErrorSystem_GetErrorSeed(sys, &seed);
    release(sys);
    return seed;
}

namespace {
int16_t set_status(int32_t status, int32_t loc) {
    VQSObject m = err_manager();
    if (!m) return invalid(loc);
    int16_t st = VQS_VQSErrorManager_SetSystemStatus(m, status);
    release(m);
    return st == 0 ? 0 : call_failed(loc, st);
}

bool bare_pass_on(VQSObject rec) {
    int32_t type = 0, message = 0;
    VQS_VQSError_GetErrorType(rec, &type);
    VQS_VQSError_GetErrorMessage(rec, &message);
    return type == TB_ERRKIND_CALL && message == TB_MSG_CALL_FAILED;
}

// The text a failure passed on without a text of its own carries: walking back from the
// record at `index`, the texts of the records that passed it on with a text (a file's
// name), then the message and text of the failure found by the reporting function itself,
// joined by ": ". Empty when the chain holds no text.
std::string cause_text(const VQSObject *list, int32_t index) {
    const auto line = [](const std::string &text) { return tb::platform::one_line(text); };
    std::vector<std::string> parts;
    auto add = [&parts, &line](const std::string &part) {
        const std::string text = line(part);
        if (!text.empty()) parts.push_back(text);
    };
    for (int32_t i = index; i >= 0; --i) {
        int32_t type = 0;
        VQS_VQSError_GetErrorType(list[i], &type);
        if (type == 4096) continue;
        char *text = nullptr;
        VQS_VQSError_GetErrorString(list[i], &text);
        std::string own = text ? text : "";
        cp_freeA(text);
        if (bare_pass_on(list[i])) {
            add(own);
            continue;
        }
        char *what = nullptr;
        VQS_VQSError_GetErrorMessageString(list[i], &what);
        std::string cause = what ? what : "";
        cp_freeA(what);
        if (!own.empty()) cause = cause.empty() ? own : cause + " " + own;
        add(cause);
        break;
    }
    // A text that the failure's own text already holds (the file's name) is not repeated.
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i + 1 < parts.size() && parts.back().find(parts[i]) != std::string::npos) continue;
        if (!out.empty()) out += ": ";
        out += parts[i];
    }
    return out;
}

// The newest record of the system (of one thread's records when `only` is given), or of
// its newest record of a type.
int32_t retrieve(VQSObject sys, const ErrThread *only, int32_t wantType, int32_t *line, int32_t *type,
                 int32_t *code, int32_t *location, int32_t *message, char **string, int32_t *time,
                 uint32_t *info) {
    const auto list_of = [sys, only](VQSObject **list, int32_t *n) {
        if (only) err_thread_error_list(sys, only, list, n);
        else VQS_VQSErrorSystem_GetErrorList(sys, list, n);
    };
    VQSObject rec = nullptr;
    if (wantType) {
        VQSObject *list = nullptr;
        int32_t n = 0;
        list_of(&list, &n);
        for (int32_t i = n - 1; i >= 0 && !rec; --i) {
            int32_t t = 0;
            VQS_VQSError_GetErrorType(list[i], &t);
            if (t == wantType) addref(rec = list[i]);
        }
        if (list) VQSObject_ReleaseRefList(list, n);
        if (!rec) {
            *type = 0;
            return 0;
        }
    } else {
        if (only) err_thread_last_error(sys, only, &rec);
        else VQS_VQSErrorSystem_GetLastError(sys, &rec);
        if (!rec) return 0;
    }
    int32_t t = 0;
    VQS_VQSError_GetErrorType(rec, &t);
    if (line) VQS_VQSError_GetErrorLine(rec, line);
    if (type) *type = t;
    if (code) VQS_VQSError_GetErrorCode(rec, code);
    if (location) VQS_VQSError_GetErrorLocation(rec, location);
    if (message) VQS_VQSError_GetErrorMessage(rec, message);
    if (string) VQS_VQSError_GetErrorString(rec, string);
    // A failure passed on without a text of its own (every layer's "Internal function call
    // failed.") carries the text of the failure it passes on, so the caller learns why.
    if (string && !*string && bare_pass_on(rec)) {
        VQSObject *list = nullptr;
        int32_t n = 0;
        list_of(&list, &n);
        int32_t at = n - 1;
        while (at >= 0 && list[at] != rec) --at;
        if (at >= 0) {
            const std::string cause = cause_text(list, at);
            if (!cause.empty()) *string = dup_text(cause);
        }
        if (list) VQSObject_ReleaseRefList(list, n);
    }
    if (time) VQS_VQSError_GetErrorTime(rec, time);
    if (info) {
        ErrThread *th = nullptr;
        VQS_VQSError_GetErrorThread(rec, &th);
        *info = err_thread_info(th);
        err_thread_release(th);
    }
    release(rec);
    return t;
}
} // namespace

int16_t ZEEnableSystem(intptr_t) { return set_status(0, 1042); }
int16_t ZEDisableSystem(intptr_t) { return set_status(-1, 1043); }

int32_t ZERetrieveError(intptr_t, int32_t *line, int32_t *type, int32_t *code, int32_t *location,
                        int32_t *message, char **string) {
    VQSObject sys = find_system(true, 0, 1008);
    if (!sys) return -1;
    int32_t r = retrieve(sys, err_current_thread(), 0, line, type, code, location, message, string, nullptr,
                         nullptr);
    release(sys);
    return r;
}

int32_t ZERetrieveErrorBySystem(int32_t id, int32_t *line, int32_t *type, int32_t *code,
                                int32_t *location, int32_t *message, char **string,
                                int32_t *time, uint32_t *threadInfo) {
    VQSObject sys = find_system(false, id, 1029);
    if (!sys) return -1;
    int32_t r = retrieve(sys, nullptr, type ? *type : 0, line, type, code, location, message, string, time,
                         threadInfo);
    release(sys);
    return r;
}

// The calling thread's records only: another thread served by the same system keeps its own.
void ZEClearError(intptr_t) {
    ErrThread *t = err_current_thread();
    if (t) t->cells.dropFlag.store(-1, std::memory_order_relaxed);
    if (VQSObject sys = find_system(true, 0, 1016)) {
        if (t) err_thread_clear(sys, t);
        else VQS_VQSErrorSystem_ClearError(sys);
        release(sys);
    }
}

void ZEClearErrorBySystem(int32_t id) {
    if (VQSObject sys = find_system(false, id, 1028)) {
        VQS_VQSErrorSystem_ClearError(sys);
        release(sys);
    }
}

char *ZEGetErrorStack(intptr_t) {
    VQSObject sys = find_system(true, 0, 1024);
    char *text = nullptr;
    if (sys) {
        if (ErrThread *t = err_current_thread()) err_thread_error_stack(sys, t, &text);
        else VQS_VQSErrorSystem_GetErrorStack(sys, &text);
    }
    release(sys);
    return text;
}

char *ZEGetErrorStackBySystem(int32_t id) {
    VQSObject sys = find_system(false, id, 1027);
    char *text = nullptr;
    if (sys) VQS_VQSErrorSystem_GetErrorStack(sys, &text);
    release(sys);
    return text;
}

char *ZEConvertErrorToString(intptr_t, int32_t id) {
    VQSObject sys = find_system(false, id, 1015);
    if (!sys) return nullptr;
    VQSObject rec = nullptr;
    VQS_VQSErrorSystem_GetLastError(sys, &rec);
    release(sys);
    char *text = nullptr;
    if (rec) VQSErrorSystem_FormatError(rec, &text, nullptr);
    release(rec);
    return text;
}

int16_t ZECreateSystem(int32_t *id) {
    if (id) *id = 0;
    VQSObject m = err_manager();
    if (!id || !m) {
        release(m);
        return invalid(1030);
    }
    VQSObject sys = err_new_system();
    int16_t st = sys ? VQS_VQSErrorManager_RegisterErrorSystem(m, sys) : static_cast<int16_t>(-1);
    if (st == 0) VQS_VQSErrorSystem_GetID(sys, id);
    release(sys);
    release(m);
    return st == 0 ? 0 : call_failed(1030, st);
}

int16_t ZEDestroySystem(int32_t id) {
    VQSObject sys = find_system(false, id, 1031);
    if (!sys) return -1;
    // The system ends with its last reference and lets its handlers go then.
    VQSObject m = err_manager();
    int16_t st = VQS_VQSErrorManager_DeregisterErrorSystem(m, sys);
    release(m);
    release(sys);
    return st == 0 ? 0 : call_failed(1031, st);
}

namespace {
int16_t move_thread(int32_t id, uint32_t info, bool attach, int32_t loc) {
    ErrThread *t = err_thread_by_info(info);
    if (!t) return invalid(loc);
    VQSObject sys = find_system(false, id, loc);
    int16_t st = -1;
    if (sys)
        st = attach ? VQS_VQSErrorSystem_AttachThread(sys, t) : VQS_VQSErrorSystem_DetachThread(sys, t);
    release(sys);
    err_thread_release(t);
    return st == 0 ? 0 : call_failed(loc, st);
}
} // namespace

int16_t ZEAttachThreadToSystem(int32_t id, uint32_t info) { return move_thread(id, info, true, 1032); }
int16_t ZEDetachThreadFromSystem(int32_t id, uint32_t info) {
    return move_thread(id, info, false, 1088);
}

int16_t ZEGetSystemByThread(uint32_t info, int32_t *id) {
    if (id) *id = 0;
    ErrThread *t = err_thread_by_info(info);
    VQSObject m = err_manager();
    if (!id || !t || !m) {
        err_thread_release(t);
        release(m);
        return invalid(1083);
    }
    VQSObject sys = nullptr;
    int16_t st = VQS_VQSErrorManager_GetErrorSystemByThread(m, t, &sys);
    if (sys) VQS_VQSErrorSystem_GetID(sys, id);
    release(sys);
    release(m);
    err_thread_release(t);
    return st == 0 ? 0 : call_failed(1083, st);
}

int16_t ZEGetErrorSystemList(int32_t **ids, int16_t *count) {
    if (ids) *ids = nullptr;
    if (count) *count = 0;
    VQSObject m = err_manager();
    auto *d = manager_data(m);
    if (!ids || !count || !d) {
        release(m);
        return invalid(1039);
    }
    ReadLock lock(m);
    if (lock.status() != 0) {
        int16_t st = call_failed(1039, lock.status());
        lock.release();
        release(m);
        return st;
    }
    size_t n = d->systems.size();
    int16_t st = 0;
    if (n > 32767) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, 1039, TB_MSG_CALL_FAILED, nullptr);
        st = -1;
    } else if (n) {
        auto *arr = reinterpret_cast<int32_t *>(cp_mallocA(static_cast<int32_t>(n * sizeof(int32_t))));
        if (!arr) {
            TB_CORE_NO_MEMORY(1039);
            st = -1;
        } else {
            for (size_t i = 0; i < n; ++i) VQS_VQSErrorSystem_GetID(d->systems[i], &arr[i]);
            *ids = arr;
            *count = static_cast<int16_t>(n);
        }
    }
    lock.release();
    release(m);
    return st;
}

namespace {
template <class F> int16_t with_manager(int32_t loc, F f) {
    VQSObject m = err_manager();
    if (!m) return invalid(loc);
    int16_t st = f(m);
    release(m);
    return st == 0 ? 0 : call_failed(loc, st);
}
} // namespace

int16_t ZEAddPrefixIgnore(const char *p) {
    return with_manager(1080, [p](VQSObject m) { return VQS_VQSErrorManager_AddPrefixIgnore(m, p); });
}
int16_t ZERemovePrefixIgnore(const char *p) {
    return with_manager(1081, [p](VQSObject m) { return VQS_VQSErrorManager_RemovePrefixIgnore(m, p); });
}
int16_t ZEListPrefixIgnore(char ***list, int32_t *count) {
    return with_manager(1082, [=](VQSObject m) { return VQS_VQSErrorManager_ListPrefixIgnore(m, list, count); });
}

char *ZEGetLibVersion() {
    char *text = cp_smprintfA("sarvekError library v%lu", 46ul);
    if (!text) TB_CORE_NO_MEMORY(1017);
    return text;
}

// ======================= threads announced by the process manager =======================

namespace {

constexpr int32_t kLocThreadStatus = 1014;

// 24115: a thread became known. The thread attached is the calling thread, so only an
// announcement of the calling thread itself attaches (one made for another thread's id
// attaches nobody). 24116: a known thread is detaching: it leaves its system.
TBStatus on_thread_status_change(VQSObject, VQSObject event) {
    uint32_t type = 0;
    VQSObject thread = nullptr;
    TBStatus st = thread_event_read(event, &type, &thread);
    if (st != 0) {
        TB_CORE_CALL(kLocThreadStatus, st);
        return st;
    }
    uint32_t id = 0, own = 0;
    auto info = reinterpret_cast<ThreadGetThreadInfoProc>(thread_class_slot(thread, kThreadLevel, kThreadGetThreadInfo));
    bool known = info && info(thread, &id) == 0;
    ZUGetCurrentThreadID(&own);
    if (type == static_cast<uint32_t>(kEventThreadKnown) && known && id == own) {
        err_current_thread(); // attaches the calling thread once
    } else if (type == static_cast<uint32_t>(kEventThreadDetach) && known) {
        ErrThread *t = err_thread_by_info(id); // never made here: a thread being forgotten
        VQSObject m = t ? err_manager() : nullptr;
        VQSObject sys = nullptr;
        if (m) st = VQS_VQSErrorManager_GetErrorSystemByThread(m, t, &sys);
        if (st == 0 && sys) st = VQS_VQSErrorSystem_DetachThread(sys, t);
        if (st != 0) TB_CORE_CALL(kLocThreadStatus, st);
        release(sys);
        release(m);
        err_thread_release(t);
    }
    if (thread && is_counted(thread)) release(thread);
    return 0;
}

} // namespace

int16_t err_listen_to_process_manager() {
    VQSObject m = err_manager();
    auto *d = manager_data(m);
    VQSObject pm = d ? process_manager_peek() : nullptr;
    int16_t st = 0;
    if (pm) {
        WriteLock lock(m);
        if (lock.status() != 0) {
            st = call_failed(1089, lock.status());
        } else if (d->listenedManager != pm) {
            if (!d->threadListener) d->threadListener = thread_event_listener(&on_thread_status_change, 1089);
            TBStatus r = d->threadListener ? 0 : -1;
            if (r == 0) r = GIRegisterListener(pm, d->threadListener, kEventThreadDetach, kErrorManagerListenerOrder);
            if (r == 0) r = GIRegisterListener(pm, d->threadListener, kEventThreadKnown, kErrorManagerListenerOrder);
            if (r == 0) d->listenedManager = pm;
            else st = call_failed(1089, r);
        }
    }
    release(pm);
    release(m);
    return st;
}

// ======================= start-up, shutdown and routes =======================

namespace {

TBStatus manager_deleted(VQSObject m) {
    auto *d = manager_data(m);
    if (!d) return 0;
    err_invalidate_current_cache();
    if (d->threadListener) {
        // Off the process manager it listens on, if that one still runs.
        if (VQSObject pm = process_manager_peek()) {
            if (pm == d->listenedManager) {
                GIDeregisterListener(pm, d->threadListener, kEventThreadKnown);
                GIDeregisterListener(pm, d->threadListener, kEventThreadDetach);
            }
            release(pm);
        }
        release(d->threadListener);
        d->threadListener = d->listenedManager = nullptr;
    }
    std::vector<VQSObject> systems;
    systems.swap(d->systems);
    for (VQSObject s : systems) release(s); // each ends with its last reference, handlers too
    release(d->defaultHandler);
    release(d->defaultSystem);
    d->defaultHandler = d->defaultSystem = nullptr;
    return 0;
}

void route_core(const ErrorRecordArgs &r) {
    ZERegisterErrorEx(nullptr, r.source, r.date, r.line, r.kind, r.cause, r.location, r.message,
                      r.extra ? "%s" : nullptr, r.extra);
}
void route_capi(void *object, const char *source, const char *date, int32_t line, int32_t kind,
                int32_t cause, int32_t location, int32_t message, const char *extra) {
    ZERegisterErrorEx(object, source, date, line, kind, cause, location, message,
                      extra ? "%s" : nullptr, extra);
}
void route_frame(const char *source, int32_t line, int32_t kind, int32_t cause, int32_t location,
                 int32_t message, const char *extra) {
    ZERegisterErrorEx(nullptr, source, capi::kBuildStamp, line, kind, cause, location, message,
                      extra ? "%s" : nullptr, extra);
}
// The error routes, and the class registry's answer to which interface an object's table
// of a level belongs to.
const frame::Services kFrameServices{&ZEGetErrorSeed, &ZEIsError, &route_frame, nullptr, nullptr, nullptr,
                                     nullptr,         nullptr,    nullptr,      nullptr, nullptr,
                                     &object_has_interface};

} // namespace

int16_t register_error_classes() {
    // The system and the manager derive from the generic interface and send events.
    if (TBStatus st = register_registry_classes(); st != 0) return call_failed(102601, st);
    if (int16_t st = register_error_class_tables(); st != 0) return st;
    if (g_manager.load()) return 0;
    VQSObject m = make_object(kManagerClass, kManagerVersion, new (std::nothrow) ManagerData, 1089);
    if (!m) return -1;
    if (TBStatus st = VQSObject_RegisterDeleteListener(m, &manager_deleted, 0, 0); st != 0) {
        release(m);
        return call_failed(1089, st);
    }
    VQSObject sys = err_new_system();
    // The default system is also registered, so it can be found by its id.
    int16_t st = sys ? VQS_VQSErrorManager_SetDefaultErrorSystem(m, sys) : static_cast<int16_t>(-1);
    if (st == 0) st = VQS_VQSErrorManager_RegisterErrorSystem(m, sys);
    release(sys);
    if (st != 0) {
        release(m);
        return call_failed(1089, st);
    }
    g_manager.store(m, std::memory_order_release);
    g_generation.fetch_add(1, std::memory_order_acq_rel);
    // A process manager that is already running announces its threads to this manager.
    return err_listen_to_process_manager();
}

int16_t shutdown_error_classes() {
    VQSObject m = g_manager.exchange(nullptr, std::memory_order_acq_rel);
    err_invalidate_current_cache();
    release(m);
    return 0;
}

TBStatus publish_interface_check(VQSObject registry) {
    static const frame::InterfaceCheck kCheck{&object_has_interface, &object_of_earlier_start, objects_ended_flag()};
    return VQSObject_SetData(registry, frame::kInterfaceCheckEntry, const_cast<frame::InterfaceCheck *>(&kCheck));
}

void install_error_routes() {
    if (&capi::set_registrar) capi::set_registrar(&route_capi);
    set_error_sink(&route_core);
    frame::set_services(&kFrameServices);
}

void remove_error_routes() {
    if (&capi::set_registrar) capi::set_registrar(nullptr);
    set_error_sink(nullptr);
    frame::set_services(nullptr);
}

} // namespace tb::core
