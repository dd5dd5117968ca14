// The mutex object: a recursive lock over the core mutex record, with waits on one or
// on two mutexes. Ownership belongs to the calling operating-system thread, as the core
// mutex records it; the thread object only names the caller. A time-out of -1 waits
// without limit (the core mutex's -2); the core's default lock time-out is never used.
#define TB_SOURCE "src/zelkutil/VQSMutex"

#include <new>
#include <string_view>

#include "core_report.h"
#include "objects/object_system.h"
#include "process_manager.h"
#include "mutex/recursive_mutex.h"
#include "threads.h"

namespace tb::core {

namespace {

constexpr int32_t kBase = 103400;
constexpr int32_t kLocRegister = kBase + 1;
constexpr int32_t kLocWaitForMutex = kBase + 10;
constexpr int32_t kLocWaitForMutexByThread = kBase + 13;
constexpr int32_t kLocWaitFor2Mutexes = kBase + 16;
constexpr int32_t kLocWaitFor2MutexByThread = kBase + 19;
constexpr int32_t kLocReleaseMutex = kBase + 22;
constexpr int32_t kLocReleaseMutexByThread = kBase + 25;
constexpr int32_t kLocOnCreation = 2124;
constexpr int32_t kLocOnDestruction = 2125;

ZUMutex **cell_of(VQSObject mutex) {
    return mutex ? reinterpret_cast<ZUMutex **>(mutex->levelWords[kMutexLevel]) : nullptr;
}

TBStatus on_creation(VQSObject mutex) {
    auto **cell = new (std::nothrow) ZUMutex *(nullptr);
    if (!cell) {
        TB_CORE_NO_MEMORY(kLocOnCreation);
        return -1;
    }
    int16_t st = ZUCreateMutex(cell);
    if (st != 0) {
        delete cell;
        TB_CORE_CALL(kLocOnCreation, st);
        return st;
    }
    mutex->levelWords[kMutexLevel] = reinterpret_cast<uintptr_t>(cell);
    return 0;
}

TBStatus on_destruction(VQSObject mutex) {
    ZUMutex **cell = cell_of(mutex);
    if (!cell) return 0;
    int16_t st = ZURemoveMutex(cell);
    if (st != 0) {
        // The record could not be given back: keep the cell rather than lose track.
        TB_CORE_CALL(kLocOnDestruction, st);
        return 0;
    }
    delete cell;
    mutex->levelWords[kMutexLevel] = 0;
    return 0;
}

// -1 (no limit) becomes the core mutex's own "no limit".
int32_t core_timeout(int32_t timeout) { return timeout == -1 ? ZU_TIMEOUT_INFINITE : timeout; }

// 0 acquired, 1897 timed out (both status 0), anything else registered and returned.
int32_t finish_wait(int16_t st, int32_t *acquired, int32_t location) {
    if (st == 0) {
        *acquired = kYes;
        return 0;
    }
    if (st == ZU_TIMED_OUT) return 0;
    TB_CORE_CALL(location, st);
    return st;
}

bool is_mutex_class(VQSObject object) {
    return object && object->instance && object->instance->cls &&
           std::u16string_view(object->instance->cls->name) == kMutexClass;
}

// Runs `call` with the calling thread's object, which is released afterwards.
template <typename Call> int32_t with_current_thread(int32_t location, Call call) {
    VQSObject thread = nullptr;
    int32_t st = process_manager_current_thread(&thread);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return st;
    }
    int32_t result = call(thread);
    VQSObject_ReleaseRef(thread);
    return result;
}

int16_t g_registered = -1;

} // namespace

int32_t VQS_VQSMutex_WaitForMutex(VQSObject mutex, int32_t timeout, int32_t *acquired) {
    if (!mutex || !acquired) {
        TB_CORE_INVALID(kLocWaitForMutex);
        return -1;
    }
    *acquired = kNo;
    auto proc = reinterpret_cast<MutexWaitByThreadProc>(
        thread_class_slot(mutex, kMutexLevel, kMutexWaitForMutexByThread));
    if (!proc) {
        TB_CORE_INVALID(kLocWaitForMutex);
        return -1;
    }
    return with_current_thread(kLocWaitForMutex, [&](VQSObject thread) {
        int32_t st = proc(mutex, thread, timeout, acquired);
        if (st != 0) TB_CORE_CALL(kLocWaitForMutex, st);
        return st;
    });
}

int32_t VQS_VQSMutex_WaitForMutexByThread(VQSObject mutex, VQSObject thread, int32_t timeout, int32_t *acquired) {
    ZUMutex **cell = cell_of(mutex);
    if (!cell || !thread || !acquired) {
        TB_CORE_INVALID(kLocWaitForMutexByThread);
        return -1;
    }
    *acquired = kNo;
    return finish_wait(ZUWaitForMutex(*cell, core_timeout(timeout)), acquired, kLocWaitForMutexByThread);
}

int32_t VQS_VQSMutex_WaitFor2Mutexes(VQSObject mutex, VQSObject other, int32_t timeout, int32_t *acquired) {
    if (!mutex || !other || !acquired) {
        TB_CORE_INVALID(kLocWaitFor2Mutexes);
        return -1;
    }
    *acquired = kNo;
    auto proc = reinterpret_cast<MutexWait2ByThreadProc>(
        thread_class_slot(mutex, kMutexLevel, kMutexWaitFor2MutexByThread));
    if (!proc) {
        TB_CORE_INVALID(kLocWaitFor2Mutexes);
        return -1;
    }
    return with_current_thread(kLocWaitFor2Mutexes, [&](VQSObject thread) {
        int32_t st = proc(mutex, other, thread, timeout, acquired);
        if (st != 0) TB_CORE_CALL(kLocWaitFor2Mutexes, st);
        return st;
    });
}

int32_t VQS_VQSMutex_WaitFor2MutexByThread(VQSObject mutex, VQSObject other, VQSObject thread, int32_t timeout,
                                           int32_t *acquired) {
    ZUMutex **cell = cell_of(mutex);
    if (!cell || !other || !thread || !acquired) {
        TB_CORE_INVALID(kLocWaitFor2MutexByThread);
        return -1;
    }
    *acquired = kNo;
    if (!is_mutex_class(other) || !cell_of(other)) {
        TB_CORE_ERROR(8, 0, kLocWaitFor2MutexByThread, 118, nullptr);
        return -1;
    }
    return finish_wait(ZUWaitFor2Mutexes(*cell, *cell_of(other), core_timeout(timeout)), acquired,
                       kLocWaitFor2MutexByThread);
}

int32_t VQS_VQSMutex_ReleaseMutex(VQSObject mutex) {
    if (!mutex) {
        TB_CORE_INVALID(kLocReleaseMutex);
        return -1;
    }
    auto proc = reinterpret_cast<MutexReleaseByThreadProc>(
        thread_class_slot(mutex, kMutexLevel, kMutexReleaseMutexByThread));
    if (!proc) {
        TB_CORE_INVALID(kLocReleaseMutex);
        return -1;
    }
    return with_current_thread(kLocReleaseMutex, [&](VQSObject thread) {
        int32_t st = proc(mutex, thread);
        if (st != 0) TB_CORE_CALL(kLocReleaseMutex, st);
        return st;
    });
}

int32_t VQS_VQSMutex_ReleaseMutexByThread(VQSObject mutex, VQSObject /*thread: not consulted*/) {
    ZUMutex **cell = cell_of(mutex);
    if (!cell) {
        TB_CORE_INVALID(kLocReleaseMutexByThread);
        return -1;
    }
    int16_t st = ZUReleaseMutex(*cell);
    if (st != 0) {
        TB_CORE_CALL(kLocReleaseMutexByThread, st);
        return -1;
    }
    return 0;
}

int16_t VQS_VQSMutex_RegisterClass() {
    if (g_registered == 0) return 0;
    VQSMutex_EPV table{};
    VQSMutex_InitTable(reinterpret_cast<EPV *>(&table), VQSMutex_VERSION);
    table.WaitForMutex = &VQS_VQSMutex_WaitForMutex;
    table.WaitForMutexByThread = &VQS_VQSMutex_WaitForMutexByThread;
    table.WaitFor2Mutexes = &VQS_VQSMutex_WaitFor2Mutexes;
    table.WaitFor2MutexByThread = &VQS_VQSMutex_WaitFor2MutexByThread;
    table.ReleaseMutex = &VQS_VQSMutex_ReleaseMutex;
    table.ReleaseMutexByThread = &VQS_VQSMutex_ReleaseMutexByThread;
    ThreadClassDefinition cls{kMutexClass, VQSMutex_VERSION, VQSMutex_MIN_VERSION, kRootClassName, kObjectBaseVersion, kMutexLevel,
                         reinterpret_cast<const EPV *>(&table), VQSMutex_MethodNames,
                         sizeof VQSMutex_MethodNames / sizeof VQSMutex_MethodNames[0], VQSMutex_SlotCount, &on_creation, &on_destruction, nullptr,
                         kLocRegister};
    int16_t st = register_thread_class(cls);
    if (st == 0) g_registered = 0;
    return st;
}

void reset_mutex_registration() { g_registered = -1; }

} // namespace tb::core
