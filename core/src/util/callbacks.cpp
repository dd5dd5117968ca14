// The process-wide callback list and idle processing (see callbacks.h).
#define TB_SOURCE "src/zelkutil/muclbk"
#include "util/callbacks.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "core_report.h"
#include "tamberly/cp_string.h"

namespace tb::core {

namespace {

constexpr int32_t kLocRegister = 1862;
constexpr int32_t kLocDeRegister = 1863;
constexpr int32_t kLocGetInfo = 1864;
constexpr int32_t kLocGetCallbacks = 1869;
constexpr int32_t kLocNewNode = 1870;
constexpr int32_t kMsgNoSuchCallback = 1866; // "non-exist callback ID"

enum : int16_t { kIdle = 0, kRunning = 1, kRemoveAfterRun = 2 };

struct ZUCallbackRecord {
    int32_t type;
    ZUCallbackProc function;
    int32_t id;
    intptr_t userData;
    int32_t interval;
    int64_t lastRun; // microseconds on the callback clock
    ZUCallbackRecord *prev;
    ZUCallbackRecord *next;
    int16_t state;
};

struct CallbackList {
    std::mutex lock;
    ZUCallbackRecord *head = nullptr;
    std::unordered_map<int32_t, ZUCallbackRecord *> byId;
    int32_t nextId = 1;
};

CallbackList &list() {
    static CallbackList *l = new CallbackList; // lives to the end of the process
    return *l;
}

std::atomic<int16_t> g_idleRequest{-1};

int64_t monotonic_micros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::atomic<CallbackClock> g_clock{monotonic_micros};

int64_t now() { return g_clock.load(std::memory_order_acquire)(); }

// Due when the clock is strictly past the last run plus the interval.
bool time_reached(const ZUCallbackRecord &r, int64_t at) {
    return at > r.lastRun + static_cast<int64_t>(r.interval) * 1000;
}

// Unlinks and frees one record; the caller holds the lock.
void delete_node(CallbackList &l, ZUCallbackRecord *r) {
    if (r->prev) r->prev->next = r->next;
    else l.head = r->next;
    if (r->next) r->next->prev = r->prev;
    l.byId.erase(r->id);
    zt_free(r);
}

ZUCallbackRecord *find(CallbackList &l, int32_t id) {
    auto it = l.byId.find(id);
    return it == l.byId.end() ? nullptr : it->second;
}

} // namespace

int16_t ZUCallbackTimeReached(int32_t id) {
    const int64_t at = now();
    CallbackList &l = list();
    std::lock_guard<std::mutex> guard(l.lock);
    const ZUCallbackRecord *r = find(l, id);
    return r && time_reached(*r, at) ? 0 : -1;
}

int16_t ZURegisterCallback(int32_t type, ZUCallbackProc function, int32_t *id, intptr_t userData,
                           int32_t interval) {
    if (!function) {
        TB_CORE_INVALID(kLocRegister);
        return -1;
    }
    auto *r = static_cast<ZUCallbackRecord *>(zt_cmalloc(sizeof(ZUCallbackRecord)));
    if (!r) {
        TB_CORE_NO_MEMORY(kLocNewNode);
        TB_CORE_NO_MEMORY(kLocRegister);
        return -1;
    }
    r->type = type;
    r->function = function;
    r->userData = userData;
    r->interval = interval;
    r->state = kIdle;
    CallbackList &l = list();
    int32_t newId;
    {
        std::lock_guard<std::mutex> guard(l.lock);
        try {
            l.byId.reserve(l.byId.size() + 1);
        } catch (const std::bad_alloc &) {
            zt_free(r);
            TB_CORE_ERROR(8, ENOMEM, kLocRegister, 108, nullptr);
            return -1;
        }
        newId = r->id = l.nextId++;
        l.byId.emplace(r->id, r); // room reserved above: cannot throw
        r->lastRun = now();
        r->next = l.head;
        if (l.head) l.head->prev = r;
        l.head = r;
    }
    // Once linked the record may be run and freed by another thread's idle pass.
    if (id) *id = newId;
    ZUNeedIdle();
    return 0;
}

int16_t ZUDeRegisterCallback(int32_t id) {
    CallbackList &l = list();
    std::lock_guard<std::mutex> guard(l.lock);
    ZUCallbackRecord *r = find(l, id);
    if (!r) {
        TB_CORE_ERROR(8, 0, kLocDeRegister, kMsgNoSuchCallback, nullptr);
        return -1;
    }
    if (r->state == kRunning || r->state == kRemoveAfterRun)
        r->state = kRemoveAfterRun;
    else
        delete_node(l, r);
    return 0;
}

int16_t ZUGetCallbackInfo(int32_t id, int32_t *type, ZUCallbackProc *function, intptr_t *userData,
                          int32_t *interval) {
    if (!type || !function || !userData || !interval) {
        TB_CORE_INVALID(kLocGetInfo);
        return -1;
    }
    CallbackList &l = list();
    std::lock_guard<std::mutex> guard(l.lock);
    if (ZUCallbackRecord *r = find(l, id)) {
        *type = r->type;
        *function = r->function;
        *userData = r->userData;
        *interval = r->interval;
    }
    return 0;
}

int16_t ZUCallCallback(int32_t id, intptr_t argument1, intptr_t argument2) {
    ZUCallbackProc function;
    intptr_t userData;
    {
        CallbackList &l = list();
        std::lock_guard<std::mutex> guard(l.lock);
        ZUCallbackRecord *r = find(l, id);
        if (!r) return -1;
        r->lastRun = now();
        function = r->function;
        userData = r->userData;
    }
    // Called on copies, outside the lock: the function may deregister its own callback.
    function(id, argument1, argument2, userData);
    return 0;
}

int16_t ZUGetCallbacks(int32_t type, int32_t **ids, int32_t *count) {
    if (!ids || !count) {
        TB_CORE_INVALID(kLocGetCallbacks);
        return -1;
    }
    *ids = nullptr;
    *count = 0;
    CallbackList &l = list();
    std::lock_guard<std::mutex> guard(l.lock);
    int32_t n = 0;
    for (ZUCallbackRecord *r = l.head; r; r = r->next)
        if (r->type == type && r->state != kRemoveAfterRun) ++n;
    if (n == 0) return 0;
    auto *out = static_cast<int32_t *>(zt_malloc(static_cast<ptrdiff_t>(n) * static_cast<ptrdiff_t>(sizeof(int32_t))));
    if (!out) {
        TB_CORE_ERROR(8, errno, kLocGetCallbacks, 108, nullptr);
        return -1;
    }
    int32_t i = 0;
    for (ZUCallbackRecord *r = l.head; r; r = r->next)
        if (r->type == type && r->state != kRemoveAfterRun) out[i++] = r->id;
    *ids = out;
    *count = n;
    return 0;
}

void ZUDestroyCallbacks() {
    CallbackList &l = list();
    std::lock_guard<std::mutex> guard(l.lock);
    ZUCallbackRecord *r = l.head;
    while (r) {
        ZUCallbackRecord *next = r->next;
        // A record whose function is running stays until the pass that runs it is done.
        if (r->state == kRunning || r->state == kRemoveAfterRun)
            r->state = kRemoveAfterRun;
        else
            delete_node(l, r);
        r = next;
    }
}

// The pass works from the ids of the idle callbacks present when it starts, newest
// first, and looks each one up again before running it. So it never follows a pointer
// to a record that a callback function (or another thread) removed meanwhile, and
// registrations made during the pass wait for the next one.
int16_t ZUIdle() {
    g_idleRequest.store(-1, std::memory_order_release);
    CallbackList &l = list();
    std::vector<int32_t> pending;
    {
        std::lock_guard<std::mutex> guard(l.lock);
        try {
            for (ZUCallbackRecord *r = l.head; r; r = r->next)
                if (r->type == ZU_IDLE_CALLBACK) pending.push_back(r->id);
        } catch (const std::bad_alloc &) {
            TB_CORE_ERROR(8, ENOMEM, 0, 108, nullptr);
            return -1;
        }
    }
    for (int32_t id : pending) {
        ZUCallbackProc function;
        intptr_t userData;
        bool once;
        {
            std::lock_guard<std::mutex> guard(l.lock);
            ZUCallbackRecord *r = find(l, id);
            // Gone, or being run by a pass on another thread.
            if (!r || r->state != kIdle) continue;
            function = r->function;
            userData = r->userData;
            once = r->interval == ZU_IDLE_ONCE;
            if (once) {
                delete_node(l, r); // a one-time callback is removed before it runs
            } else {
                int64_t at = now();
                if (r->interval != ZU_IDLE_EVERY_PASS && !time_reached(*r, at)) continue;
                r->lastRun = at;
                r->state = kRunning;
            }
        }
        function(id, 0, 0, userData);
        if (once) continue;
        std::lock_guard<std::mutex> guard(l.lock);
        if (ZUCallbackRecord *r = find(l, id)) {
            if (r->state == kRemoveAfterRun)
                delete_node(l, r);
            else
                r->state = kIdle;
        }
    }
    return 0;
}

void ZUNeedIdle() { g_idleRequest.store(0, std::memory_order_release); }

int16_t ZUIsIdleNeeded() { return g_idleRequest.load(std::memory_order_acquire); }

void set_callback_clock(CallbackClock clock) {
    g_clock.store(clock ? clock : monotonic_micros, std::memory_order_release);
}

} // namespace tb::core
