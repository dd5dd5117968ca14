// The signal event: a manual-reset flag that any thread sets, tests, waits for and
// clears. Once set it stays set, for every waiter, until it is reset.
#define TB_SOURCE "src/zelkutil/VQSSignalEvent"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "core_report.h"
#include "objects/object_system.h"
#include "threads.h"

namespace tb::core {

namespace {

constexpr int32_t kBase = 103450;
constexpr int32_t kLocRegister = kBase + 1;
constexpr int32_t kLocSignal = kBase + 10;
constexpr int32_t kLocIsSignaled = kBase + 13;
constexpr int32_t kLocWaitForSignal = kBase + 16;
constexpr int32_t kLocReset = kBase + 19;
constexpr int32_t kLocOnCreation = 2126;

struct SignalRecord {
    std::mutex m;
    std::condition_variable cv;
    bool set = false;
};

SignalRecord *record_of(VQSObject event) {
    return event ? reinterpret_cast<SignalRecord *>(event->levelWords[kSignalEventLevel]) : nullptr;
}

TBStatus on_creation(VQSObject event) {
    auto *r = new (std::nothrow) SignalRecord;
    if (!r) {
        TB_CORE_NO_MEMORY(kLocOnCreation);
        return -1;
    }
    event->levelWords[kSignalEventLevel] = reinterpret_cast<uintptr_t>(r);
    return 0;
}

TBStatus on_destruction(VQSObject event) {
    delete record_of(event);
    event->levelWords[kSignalEventLevel] = 0;
    return 0;
}

int16_t g_registered = -1;

} // namespace

int32_t VQS_VQSSignalEvent_Signal(VQSObject event) {
    SignalRecord *r = record_of(event);
    if (!r) {
        TB_CORE_INVALID(kLocSignal);
        return -1;
    }
    // Notified under the lock: a woken waiter may release the last reference to the
    // event as soon as it returns, so nothing here may touch the record after unlocking.
    std::lock_guard<std::mutex> g(r->m);
    r->set = true;
    r->cv.notify_all();
    return 0;
}

int32_t VQS_VQSSignalEvent_IsSignaled(VQSObject event, int32_t *signaled) {
    SignalRecord *r = record_of(event);
    if (!r || !signaled) {
        TB_CORE_INVALID(kLocIsSignaled);
        return -1;
    }
    std::lock_guard<std::mutex> g(r->m);
    *signaled = r->set ? kYes : kNo;
    return 0;
}

int32_t VQS_VQSSignalEvent_WaitForSignal(VQSObject event, int32_t timeout, int32_t reset, int32_t *signaled) {
    SignalRecord *r = record_of(event);
    if (!r || !signaled) {
        TB_CORE_INVALID(kLocWaitForSignal);
        return -1;
    }
    *signaled = kNo;
    std::unique_lock<std::mutex> lk(r->m);
    auto isSet = [r] { return r->set; };
    bool got;
    if (timeout == -1) {
        r->cv.wait(lk, isSet);
        got = true;
    } else if (timeout <= 0) {
        got = r->set;
    } else {
        got = r->cv.wait_for(lk, std::chrono::milliseconds(timeout), isSet);
    }
    if (got) {
        if (reset == kYes) r->set = false;
        *signaled = kYes;
    }
    return 0;
}

int32_t VQS_VQSSignalEvent_Reset(VQSObject event) {
    SignalRecord *r = record_of(event);
    if (!r) {
        TB_CORE_INVALID(kLocReset);
        return -1;
    }
    std::lock_guard<std::mutex> g(r->m);
    r->set = false;
    return 0;
}

int32_t signal_event_signal(VQSObject event) {
    auto proc = reinterpret_cast<EventSignalProc>(thread_class_slot(event, kSignalEventLevel, kEventSignal));
    if (!proc) {
        TB_CORE_INVALID(kLocSignal);
        return -1;
    }
    return proc(event);
}

int32_t signal_event_wait(VQSObject event, int32_t timeout, int32_t reset, int32_t *signaled) {
    auto proc = reinterpret_cast<EventWaitProc>(thread_class_slot(event, kSignalEventLevel, kEventWaitForSignal));
    if (!proc) {
        TB_CORE_INVALID(kLocWaitForSignal);
        return -1;
    }
    return proc(event, timeout, reset, signaled);
}

VQSObject signal_event_create(int32_t location) {
    VQSObject event = VQSObject_AllocateObjectImpl(kSignalEventClass, kThreadClassVersion, 0, 0);
    if (!event) TB_CORE_CALL(location, -1);
    return event;
}

int16_t VQS_VQSSignalEvent_RegisterClass() {
    if (g_registered == 0) return 0;
    VQSSignalEvent_EPV table{};
    VQSSignalEvent_InitTable(reinterpret_cast<EPV *>(&table), VQSSignalEvent_VERSION);
    table.Signal = &VQS_VQSSignalEvent_Signal;
    table.IsSignaled = &VQS_VQSSignalEvent_IsSignaled;
    table.WaitForSignal = &VQS_VQSSignalEvent_WaitForSignal;
    table.Reset = &VQS_VQSSignalEvent_Reset;
    ThreadClassDefinition cls{kSignalEventClass, VQSSignalEvent_VERSION, VQSSignalEvent_MIN_VERSION, kRootClassName, kObjectBaseVersion, kSignalEventLevel,
                         reinterpret_cast<const EPV *>(&table), VQSSignalEvent_MethodNames,
                         sizeof VQSSignalEvent_MethodNames / sizeof VQSSignalEvent_MethodNames[0], VQSSignalEvent_SlotCount, &on_creation, &on_destruction, nullptr,
                         kLocRegister};
    int16_t st = register_thread_class(cls);
    if (st == 0) g_registered = 0;
    return st;
}

void reset_signal_event_registration() { g_registered = -1; }

} // namespace tb::core
