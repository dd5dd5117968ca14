// The core's recursive mutex, built on a std::mutex guard and a condition variable.
//
// The record keeps its owner thread explicitly: ownership changes only under the guard,
// so exactly one thread owns the mutex at a time, a wait that gives up never becomes an
// owner, and a release by any thread but the owner is refused. Every wait computes one
// deadline on the steady clock and sleeps until then at most, however often it wakes.
#define TB_SOURCE "src/zelkutil/zumutex"

#include "mutex/recursive_mutex.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core_report.h"
#include "platform/places.h"
#include "tamberly/debuglog.h"

namespace tb::core {

struct ZUMutex {
    std::mutex guard;
    std::condition_variable released;
    std::thread::id owner;  // default-constructed: nobody owns it
    int32_t recursion = 0;  // how many times the owner holds it
    int32_t sleepers = 0;   // threads waiting for a release
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kLocCreate = 1893;
constexpr int32_t kLocRemove = 1894;
constexpr int32_t kLocWait = 1895;
constexpr int32_t kLocRelease = 1896;
constexpr int32_t kLocWait2 = 1898;
constexpr int32_t kLocWaitN = 2131;
constexpr int32_t kLocGetDefault = 1984;
constexpr int32_t kLocSetThreadSafe = 2092;
constexpr int32_t kLocGetThreadSafe = 2093;
constexpr int32_t kLocStartMonitor = 1982;
constexpr int32_t kLocGetThreadId = 1892;

std::atomic<int32_t> g_default_timeout{ZU_DEFAULT_LOCK_TIMEOUT};
std::atomic<int16_t> g_thread_safe{ZU_THREADSAFE_ON};

// Free pool of released records, newest last. Records live until the process ends, so
// the pool itself is never torn down (exit-time destructors would orphan them).
std::mutex g_pool_lock;
std::vector<ZUMutex *> &g_pool = *new std::vector<ZUMutex *>;

// Monitor list: null stands for "all mutexes". The flag spares the common path the lock.
std::mutex g_monitor_lock;
std::vector<const ZUMutex *> g_monitored;
std::atomic<bool> g_monitoring{false};

bool monitored(const ZUMutex *m) {
    if (!g_monitoring.load(std::memory_order_relaxed)) return false;
    std::lock_guard<std::mutex> lock(g_monitor_lock);
    return std::any_of(g_monitored.begin(), g_monitored.end(),
                       [m](const ZUMutex *e) { return e == nullptr || e == m; });
}

template <typename... Args>
void debug_line(const char *format, Args... args) {
    ActualDebugStringf(format, args...);
}

template <typename... Args>
void debug_line_if_on(const char *format, Args... args) {
    ActualOnDebugStringf(format, args...);
}

void log_line(const char *format, const ZUMutex *m) {
    debug_line(format, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(m)));
}

// When a wait must end: now (no wait), never, or at one fixed point of the steady clock.
struct Deadline {
    bool no_wait = false;
    bool unlimited = false;
    Clock::time_point at{};
};

Deadline deadline_for(int32_t timeout) {
    Deadline d;
    if (timeout == ZU_TIMEOUT_DEFAULT) timeout = g_default_timeout.load(std::memory_order_relaxed);
    if (timeout == ZU_TIMEOUT_INFINITE) {
        d.unlimited = true;
    } else if (timeout <= 0) {
        // 0, or a default time-out set to a meaningless negative value: do not wait.
        d.no_wait = true;
    } else {
        d.at = Clock::now() + std::chrono::milliseconds(timeout);
    }
    return d;
}

bool locking_off() { return g_thread_safe.load(std::memory_order_relaxed) == ZU_THREADSAFE_OFF; }

// Acquires m for the calling thread before the deadline: 0 or 1897.
int16_t acquire(ZUMutex *m, const Deadline &d, bool log) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m->guard);
    if (m->owner == std::thread::id()) {
        m->owner = self;
        m->recursion = 1;
        if (log) log_line("Gained ownership of mutex %08lx", m);
        return ZU_OK;
    }
    if (m->owner == self) {
        ++m->recursion;
        if (log) log_line("Gained ownership recursively of mutex %08lx", m);
        return ZU_OK;
    }
    if (d.no_wait) {
        if (log) log_line("Time out (no wait time) of mutex %08lx", m);
        return ZU_TIMED_OUT;
    }
    auto is_free = [m] { return m->owner == std::thread::id(); };
    ++m->sleepers;
    bool got = true;
    if (d.unlimited) {
        m->released.wait(lock, is_free);
    } else {
        got = m->released.wait_until(lock, d.at, is_free);
    }
    --m->sleepers;
    if (!got) {
        if (log) log_line("Time out of mutex %08lx", m);
        return ZU_TIMED_OUT;
    }
    m->owner = self;
    m->recursion = 1;
    if (log) log_line("Gained ownership (after delay) of mutex %08lx", m);
    return ZU_OK;
}

// Releases one level of ownership: 0, or -1 when the caller does not own m.
int16_t release(ZUMutex *m, bool log) {
    std::unique_lock<std::mutex> lock(m->guard);
    if (m->owner != std::this_thread::get_id()) return ZU_FAILED;
    if (--m->recursion > 0) {
        if (log) log_line("Releasing ownership (recursively) on mutex %08lx", m);
        return ZU_OK;
    }
    m->recursion = 0;
    m->owner = std::thread::id();
    const bool wake = m->sleepers > 0;
    if (log) log_line("Releasing ownership on mutex %08lx", m);
    lock.unlock();
    if (wake) m->released.notify_one();
    return ZU_OK;
}

// Takes all of set, or none of them. Blocks only on one mutex while holding nothing
// else; having it, tries the rest without waiting and backs off on the first busy one,
// which is then the one to block on. Returns 0 or 1897.
int16_t acquire_all(ZUMutex *const *set, int32_t count, int32_t timeout) {
    const Deadline d = deadline_for(timeout);
    const Deadline now_only{true, false, {}};
    int32_t block_on = -1;  // the mutex to wait for before the next try, -1 none
    for (;;) {
        if (block_on >= 0) {
            if (acquire(set[block_on], d, monitored(set[block_on])) != ZU_OK) return ZU_TIMED_OUT;
        }
        int32_t busy = -1;
        int32_t taken = 0;  // set[0..taken) held, besides block_on
        for (; taken < count; ++taken) {
            if (taken == block_on) continue;
            if (acquire(set[taken], now_only, monitored(set[taken])) != ZU_OK) {
                busy = taken;
                break;
            }
        }
        if (busy < 0) return ZU_OK;
        for (int32_t i = 0; i < taken; ++i) {
            if (i != block_on) release(set[i], monitored(set[i]));
        }
        if (block_on >= 0) release(set[block_on], monitored(set[block_on]));
        if (d.no_wait) return ZU_TIMED_OUT;
        if (!d.unlimited && Clock::now() >= d.at) return ZU_TIMED_OUT;
        block_on = busy;
        std::this_thread::yield();
    }
}

} // namespace

int16_t ZUCreateMutex(ZUMutex **mutex) {
    if (mutex == nullptr) {
        TB_CORE_INVALID(kLocCreate);
        return ZU_FAILED;
    }
    {
        std::lock_guard<std::mutex> lock(g_pool_lock);
        if (!g_pool.empty()) {
            *mutex = g_pool.back();
            g_pool.pop_back();
            return ZU_OK;
        }
    }
    ZUMutex *m = new (std::nothrow) ZUMutex;
    if (m == nullptr) {
        errno = ENOMEM;
        TB_CORE_NO_MEMORY(kLocCreate);
        return ZU_FAILED;
    }
    if (g_monitoring.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> lock(g_monitor_lock);
        if (std::find(g_monitored.begin(), g_monitored.end(), nullptr) != g_monitored.end())
            log_line("Creating mutex %08lx", m);
    }
    *mutex = m;
    return ZU_OK;
}

int16_t ZURemoveMutex(ZUMutex **mutex) {
    if (mutex == nullptr || *mutex == nullptr) {
        TB_CORE_INVALID(kLocRemove);
        return ZU_FAILED;
    }
    ZUMutex *m = *mutex;
    if (monitored(m)) log_line("Removing mutex %08lx", m);
    {
        std::lock_guard<std::mutex> lock(m->guard);
        m->owner = std::thread::id();
        m->recursion = 0;
    }
    try {
        std::lock_guard<std::mutex> lock(g_pool_lock);
        g_pool.push_back(m);
    } catch (const std::bad_alloc &) {
        TB_CORE_ERROR(8, ENOMEM, kLocRemove, 118, nullptr);
        return ZU_FAILED;
    }
    *mutex = nullptr;
    return ZU_OK;
}

int16_t ZUWaitForMutex(ZUMutex *mutex, int32_t timeout) {
    if (locking_off()) return ZU_OK;
    if (mutex == nullptr) {
        TB_CORE_INVALID(kLocWait);
        return ZU_FAILED;
    }
    const bool log = monitored(mutex);
    if (log && timeout != ZU_TIMEOUT_NO_WAIT) {
        debug_line("Beginning wait (%d milliseconds) for mutex %08lx",
                           timeout == ZU_TIMEOUT_DEFAULT ? g_default_timeout.load() : timeout,
                           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(mutex)));
    }
    return acquire(mutex, deadline_for(timeout), log);
}

int16_t ZUReleaseMutex(ZUMutex *mutex) {
    if (locking_off()) return ZU_OK;
    if (mutex == nullptr) {
        TB_CORE_INVALID(kLocRelease);
        return ZU_FAILED;
    }
    if (release(mutex, monitored(mutex)) != ZU_OK) {
        TB_CORE_ERROR(8, 0, kLocRelease, 118, "release by a thread that does not own the mutex");
        return ZU_FAILED;
    }
    return ZU_OK;
}

int16_t ZUWaitFor2Mutexes(ZUMutex *first, ZUMutex *second, int32_t timeout) {
    if (locking_off()) return ZU_OK;
    if (first == nullptr || second == nullptr) {
        TB_CORE_INVALID(kLocWait2);
        return ZU_FAILED;
    }
    ZUMutex *const set[2] = {first, second};
    return acquire_all(set, 2, timeout);
}

int16_t ZUWaitForNMutexes(ZUMutex **mutexes, int32_t count, int32_t timeout) {
    if (locking_off()) return ZU_OK;
    if (count < 0 || (count > 0 && mutexes == nullptr)) {
        TB_CORE_INVALID(kLocWaitN);
        return ZU_FAILED;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (mutexes[i] == nullptr) {
            TB_CORE_INVALID(kLocWaitN);
            return ZU_FAILED;
        }
    }
    if (count == 0) return ZU_OK;
    return acquire_all(mutexes, count, timeout);
}

int16_t ZUSetDefaultLockTimeout(int32_t milliseconds) {
    g_default_timeout.store(milliseconds, std::memory_order_relaxed);
    return ZU_OK;
}

int16_t ZUGetDefaultLockTimeout(int32_t *milliseconds) {
    if (milliseconds == nullptr) {
        TB_CORE_INVALID(kLocGetDefault);
        return ZU_FAILED;
    }
    *milliseconds = g_default_timeout.load(std::memory_order_relaxed);
    return ZU_OK;
}

int16_t ZUSetThreadSafeFlag(int16_t flag) {
    if (flag != ZU_THREADSAFE_ON && flag != ZU_THREADSAFE_OFF) {
        TB_CORE_INVALID(kLocSetThreadSafe);
        return ZU_FAILED;
    }
    if (flag == ZU_THREADSAFE_OFF) {
        static const char kStars[] =
            "**********************************************************************";
        debug_line_if_on("%s", kStars);
        debug_line_if_on("WARNING! WARNING! Thread safety has been turned OFF! WARNING! WARNING!");
        debug_line_if_on("%s", kStars);
    }
    g_thread_safe.store(flag, std::memory_order_relaxed);
    return ZU_OK;
}

int16_t ZUGetThreadSafeFlag(int16_t *flag) {
    if (flag == nullptr) {
        TB_CORE_INVALID(kLocGetThreadSafe);
        return ZU_FAILED;
    }
    *flag = g_thread_safe.load(std::memory_order_relaxed);
    return ZU_OK;
}

int16_t ZUStartMonitoringMutex(ZUMutex *mutex) {
    try {
        std::lock_guard<std::mutex> lock(g_monitor_lock);
        g_monitored.push_back(mutex);
        g_monitoring.store(true, std::memory_order_relaxed);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        TB_CORE_NO_MEMORY(kLocStartMonitor);
        return ZU_FAILED;
    }
    if (mutex == nullptr)
        debug_line("Beginning monitoring of all mutexes");
    else
        log_line("Beginning monitoring of mutex %08lx", mutex);
    return ZU_OK;
}

int16_t ZUStopMonitoringMutex(ZUMutex *mutex) {
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(g_monitor_lock);
        auto it = std::find(g_monitored.begin(), g_monitored.end(), mutex);
        if (it != g_monitored.end()) {
            g_monitored.erase(it);
            found = true;
        }
        g_monitoring.store(!g_monitored.empty(), std::memory_order_relaxed);
    }
    if (found) {
        if (mutex == nullptr)
            debug_line("Stopping monitoring all mutexes");
        else
            log_line("Stopping monitoring mutex %08lx", mutex);
    }
    return ZU_OK;
}

int16_t ZUGetCurrentThreadID(uint32_t *threadId) {
    if (threadId == nullptr) {
        TB_CORE_INVALID(kLocGetThreadId);
        return ZU_FAILED;
    }
    *threadId = static_cast<uint32_t>(tb::platform::current_thread_id());
    return ZU_OK;
}

int16_t ZUCompareThreadIDs(uint32_t first, uint32_t second) { return first == second ? 0 : -1; }

int16_t ZUSleep(int32_t milliseconds) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return ZU_OK;
}

} // namespace tb::core
