// Listener lists for the events of threads and processes (24115, 24116, 24117, and the
// registry's 400 and 401). Listeners are called without the list lock held, so they
// may register, deregister and notify; a listener deregistered before its turn in a
// running notification is skipped.
#define TB_SOURCE "src/zelkutil/ProcessEvents"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "core_report.h"
#include "process_manager.h"

namespace tb::core {

namespace {

constexpr int32_t kLocRegister = 2066;

struct Listener {
    uint64_t id;
    VQSObject target;
    int32_t type;
    int32_t order;
    ThreadEventProc proc;
    intptr_t user;
};

std::mutex &list_mutex() {
    static std::mutex *m = new std::mutex; // outlives exit-time destructors of threads
    return *m;
}
std::vector<Listener> &listeners() {
    static auto *v = new std::vector<Listener>;
    return *v;
}
uint64_t g_nextId = 1;

bool still_registered(uint64_t id) {
    std::lock_guard<std::mutex> g(list_mutex());
    for (const Listener &l : listeners())
        if (l.id == id) return true;
    return false;
}

} // namespace

int16_t thread_events_register(VQSObject target, int32_t type, int32_t order, ThreadEventProc proc, intptr_t user) {
    if (!proc) {
        TB_CORE_INVALID(kLocRegister);
        return -1;
    }
    try {
        std::lock_guard<std::mutex> g(list_mutex());
        listeners().push_back(Listener{g_nextId++, target, type, order, proc, user});
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocRegister);
        return -1;
    }
    return 0;
}

int16_t thread_events_deregister(VQSObject target, int32_t type, ThreadEventProc proc, intptr_t user) {
    std::lock_guard<std::mutex> g(list_mutex());
    auto &v = listeners();
    auto it = std::find_if(v.begin(), v.end(), [&](const Listener &l) {
        return l.target == target && l.type == type && l.proc == proc && l.user == user;
    });
    if (it == v.end()) return 150;
    v.erase(it);
    return 0;
}

void thread_events_forget(VQSObject target) {
    std::lock_guard<std::mutex> g(list_mutex());
    auto &v = listeners();
    v.erase(std::remove_if(v.begin(), v.end(), [&](const Listener &l) { return l.target == target; }), v.end());
}

void thread_events_notify(VQSObject target, int32_t type, VQSObject source, VQSObject data) {
    std::vector<Listener> due;
    try {
        std::lock_guard<std::mutex> g(list_mutex());
        for (const Listener &l : listeners())
            if (l.target == target && l.type == type) due.push_back(l);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(kLocRegister);
        return;
    }
    // The registry runs the lowest order first, an object's list the highest first;
    // equal orders keep their registration order.
    std::stable_sort(due.begin(), due.end(), [target](const Listener &a, const Listener &b) {
        return target ? a.order > b.order : a.order < b.order;
    });
    for (const Listener &l : due)
        if (still_registered(l.id)) l.proc(type, source, data, l.user);
}

} // namespace tb::core
