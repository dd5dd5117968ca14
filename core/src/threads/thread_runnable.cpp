// The runnable: the body of a thread that the process manager starts. It carries a
// running flag, a started flag and four signal events (start, end, init, terminate)
// through which other threads follow and steer its thread. Run and KillThread have no
// body here: a derived class or an installed procedure supplies them.
#define TB_SOURCE "src/zelkutil/VQSRunnable"

#include <new>

#include "core_report.h"
#include "objects/object_system.h"
#include "threads.h"

namespace tb::core {

namespace {

constexpr int32_t kBase = 103000;
constexpr int32_t kLocRegister = kBase + 1;
constexpr int32_t kLocRun = kBase + 10;
constexpr int32_t kLocIsRunning = kBase + 13;
constexpr int32_t kLocSetRunning = kBase + 16;
constexpr int32_t kLocJoin = kBase + 19;
constexpr int32_t kLocGetStartEvent = kBase + 22;
constexpr int32_t kLocGetEndEvent = kBase + 25;
constexpr int32_t kLocIsStarted = kBase + 28;
constexpr int32_t kLocStartRunning = kBase + 31;
constexpr int32_t kLocGetInitEvent = kBase + 34;
constexpr int32_t kLocGetTerminateEvent = kBase + 37;
constexpr int32_t kLocKillThread = kBase + 40;
constexpr int32_t kLocOnCreation = 2122;

enum EventIndex { kStart, kEnd, kInit, kTerminate, kEventCount };

struct RunnableRecord {
    int32_t running = kNo;
    int32_t started = kNo;
    VQSObject events[kEventCount] = {};
};

RunnableRecord *record_of(VQSObject runnable) {
    return runnable ? reinterpret_cast<RunnableRecord *>(runnable->levelWords[kRunnableLevel]) : nullptr;
}

TBStatus on_creation(VQSObject runnable) {
    auto *r = new (std::nothrow) RunnableRecord;
    if (!r) {
        TB_CORE_NO_MEMORY(kLocOnCreation);
        return -1;
    }
    for (auto &e : r->events) {
        if (!(e = signal_event_create(kLocOnCreation))) {
            for (VQSObject made : r->events)
                if (made) VQSObject_ReleaseRef(made);
            delete r;
            return -1;
        }
    }
    runnable->levelWords[kRunnableLevel] = reinterpret_cast<uintptr_t>(r);
    return 0;
}

TBStatus on_destruction(VQSObject runnable) {
    RunnableRecord *r = record_of(runnable);
    if (!r) return 0;
    for (VQSObject e : r->events)
        if (e) VQSObject_ReleaseRef(e);
    delete r;
    runnable->levelWords[kRunnableLevel] = 0;
    return 0;
}

int32_t read_flag(VQSObject runnable, int32_t *out, int32_t RunnableRecord::*field, int32_t location) {
    RunnableRecord *r = record_of(runnable);
    if (!r || !out) {
        TB_CORE_INVALID(location);
        return -1;
    }
    *out = kNo;
    TBStatus st = VQS_VQSObject_LockForRead(runnable, VQS_TIMEOUT_DEFAULT);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return st;
    }
    int32_t value = r->*field;
    st = VQS_VQSObject_ReleaseReadLock(runnable);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return st;
    }
    *out = value;
    return 0;
}

int32_t write_flag(VQSObject runnable, int32_t value, int32_t RunnableRecord::*field, int32_t location) {
    RunnableRecord *r = record_of(runnable);
    if (!r || (value != kYes && value != kNo)) {
        TB_CORE_INVALID(location);
        return -1;
    }
    TBStatus st = VQS_VQSObject_LockForWrite(runnable, VQS_TIMEOUT_DEFAULT);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return st;
    }
    r->*field = value;
    st = VQS_VQSObject_ReleaseWriteLock(runnable);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return st;
    }
    return 0;
}

int32_t get_event(VQSObject runnable, VQSObject *out, EventIndex which, int32_t location) {
    RunnableRecord *r = record_of(runnable);
    if (!r || !out) {
        TB_CORE_INVALID(location);
        return -1;
    }
    *out = nullptr;
    TBStatus st = VQS_VQSObject_LockForRead(runnable, VQS_TIMEOUT_DEFAULT);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return st;
    }
    VQSObject event = r->events[which];
    st = VQSObject_AddRef(event);
    TBStatus unlock = VQS_VQSObject_ReleaseReadLock(runnable);
    if (st != 0 || unlock != 0) {
        if (st == 0) VQSObject_ReleaseRef(event);
        TB_CORE_CALL(location, st != 0 ? st : unlock);
        return st != 0 ? st : unlock;
    }
    *out = event;
    return 0;
}

int16_t g_registered = -1;

} // namespace

int32_t VQS_VQSRunnable_Run(VQSObject, const VQSObject *, int32_t) {
    TB_CORE_ERROR(8, 0, kLocRun, 144, nullptr);
    return -1;
}

int32_t VQS_VQSRunnable_KillThread(VQSObject) {
    TB_CORE_ERROR(8, 0, kLocKillThread, 144, nullptr);
    return -1;
}

int32_t VQS_VQSRunnable_IsRunning(VQSObject runnable, int32_t *running) {
    return read_flag(runnable, running, &RunnableRecord::running, kLocIsRunning);
}

int32_t VQS_VQSRunnable_SetRunning(VQSObject runnable, int32_t running) {
    return write_flag(runnable, running, &RunnableRecord::running, kLocSetRunning);
}

int32_t VQS_VQSRunnable_IsStarted(VQSObject runnable, int32_t *started) {
    return read_flag(runnable, started, &RunnableRecord::started, kLocIsStarted);
}

int32_t VQS_VQSRunnable_StartRunning(VQSObject runnable) {
    return write_flag(runnable, kYes, &RunnableRecord::started, kLocStartRunning);
}

int32_t VQS_VQSRunnable_GetStartEvent(VQSObject runnable, VQSObject *event) {
    return get_event(runnable, event, kStart, kLocGetStartEvent);
}
int32_t VQS_VQSRunnable_GetEndEvent(VQSObject runnable, VQSObject *event) {
    return get_event(runnable, event, kEnd, kLocGetEndEvent);
}
int32_t VQS_VQSRunnable_GetInitEvent(VQSObject runnable, VQSObject *event) {
    return get_event(runnable, event, kInit, kLocGetInitEvent);
}
int32_t VQS_VQSRunnable_GetTerminateEvent(VQSObject runnable, VQSObject *event) {
    return get_event(runnable, event, kTerminate, kLocGetTerminateEvent);
}

int32_t VQS_VQSRunnable_Join(VQSObject runnable, int32_t timeout, int32_t *ended) {
    if (!runnable || !ended) {
        TB_CORE_INVALID(kLocJoin);
        return -1;
    }
    *ended = kNo;
    auto getEnd = reinterpret_cast<RunnableGetEventProc>(
        thread_class_slot(runnable, kRunnableLevel, kRunnableGetEndEvent));
    if (!getEnd) {
        TB_CORE_INVALID(kLocJoin);
        return -1;
    }
    VQSObject end = nullptr;
    int32_t st = getEnd(runnable, &end);
    if (st != 0) {
        TB_CORE_CALL(kLocJoin, st);
        return st;
    }
    int32_t signaled = kNo;
    st = signal_event_wait(end, timeout, kNo, &signaled);
    VQSObject_ReleaseRef(end);
    if (st != 0) {
        TB_CORE_CALL(kLocJoin, st);
        return st;
    }
    *ended = signaled;
    return 0;
}

int16_t VQS_VQSRunnable_RegisterClass() {
    if (g_registered == 0) return 0;
    VQSRunnable_EPV table{};
    VQSRunnable_InitTable(reinterpret_cast<EPV *>(&table), VQSRunnable_VERSION);
    table.Run = &VQS_VQSRunnable_Run;
    table.IsRunning = &VQS_VQSRunnable_IsRunning;
    table.SetRunning = &VQS_VQSRunnable_SetRunning;
    table.Join = &VQS_VQSRunnable_Join;
    table.GetStartEvent = &VQS_VQSRunnable_GetStartEvent;
    table.GetEndEvent = &VQS_VQSRunnable_GetEndEvent;
    table.IsStarted = &VQS_VQSRunnable_IsStarted;
    table.StartRunning = &VQS_VQSRunnable_StartRunning;
    table.GetInitEvent = &VQS_VQSRunnable_GetInitEvent;
    table.GetTerminateEvent = &VQS_VQSRunnable_GetTerminateEvent;
    table.KillThread = &VQS_VQSRunnable_KillThread;
    ThreadClassDefinition cls{kRunnableClass, VQSRunnable_VERSION, VQSRunnable_MIN_VERSION, kServiceBaseClass, kServiceBaseVersion, kRunnableLevel,
                         reinterpret_cast<const EPV *>(&table), VQSRunnable_MethodNames,
                         sizeof VQSRunnable_MethodNames / sizeof VQSRunnable_MethodNames[0], VQSRunnable_SlotCount, &on_creation, &on_destruction, nullptr,
                         kLocRegister};
    int16_t st = register_thread_class(cls);
    if (st == 0) g_registered = 0;
    return st;
}

void reset_runnable_registration() { g_registered = -1; }

} // namespace tb::core
