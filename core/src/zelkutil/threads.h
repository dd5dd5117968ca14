// Threads and synchronisation objects of the core: the thread object (one known
// operating-system thread and its locale), the recursive mutex object, the signal event
// and the runnable (the body of a thread that the process manager starts).
//
// Conventions of every method: the result is a status (0 success, -1 when the method
// itself found the failure, otherwise the failing callee's code); truth values are 0 for
// yes and -1 for no; an out-parameter is set first (0, null or -1) and overwritten only
// on success; time-outs are milliseconds with -1 no limit and 0 no wait (unlike the core
// mutex, whose -1 is the default lock time-out).
//
// Methods call each other through the objects' method tables, so a derived class's
// replacement is honoured. Each class keeps its private data in the header word of its
// own inheritance level.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr uint32_t kThreadClassVersion = 0x01000300u;
inline constexpr uint32_t kObjectBaseVersion = 0x02011300u;
// The generic interface, base of the runnable and of the process manager.
inline constexpr const char16_t *kServiceBaseClass = u"com.vexo.GenericInterface";
inline constexpr uint32_t kServiceBaseVersion = 0x01010300u;

inline constexpr const char16_t *kThreadClass = u"com.vexo.VQSThread";
inline constexpr const char16_t *kMutexClass = u"com.vexo.VQSMutex";
inline constexpr const char16_t *kSignalEventClass = u"com.vexo.VQSSignalEvent";
inline constexpr const char16_t *kRunnableClass = u"com.vexo.VQSRunnable";

// Inheritance level of each class's own method table.
inline constexpr int32_t kThreadLevel = 1;
inline constexpr int32_t kMutexLevel = 1;
inline constexpr int32_t kSignalEventLevel = 1;
inline constexpr int32_t kRunnableLevel = 2; // VQSObject > GenericInterface > VQSRunnable

// Truth values.
inline constexpr int32_t kYes = 0;
inline constexpr int32_t kNo = -1;

// ---- slots ----
enum ThreadSlot : int32_t { kThreadGetThreadInfo, kThreadGetLocale, kThreadSetLocale, kThreadSlotCount };
enum MutexSlot : int32_t {
    kMutexWaitForMutex,
    kMutexWaitForMutexByThread,
    kMutexWaitFor2Mutexes,
    kMutexWaitFor2MutexByThread,
    kMutexReleaseMutex,
    kMutexReleaseMutexByThread,
    kMutexSlotCount
};
enum SignalEventSlot : int32_t { kEventSignal, kEventIsSignaled, kEventWaitForSignal, kEventReset, kEventSlotCount };
enum RunnableSlot : int32_t {
    kRunnableRun,
    kRunnableIsRunning,
    kRunnableSetRunning,
    kRunnableJoin,
    kRunnableGetStartEvent,
    kRunnableGetEndEvent,
    kRunnableIsStarted,
    kRunnableStartRunning,
    kRunnableGetInitEvent,
    kRunnableGetTerminateEvent,
    kRunnableKillThread,
    kRunnableSlotCount
};

// ---- exact slot prototypes ----
using ThreadGetThreadInfoProc = int32_t (*)(VQSObject thread, uint32_t *threadId);
using ThreadGetLocaleProc = int32_t (*)(VQSObject thread, char **locale);
using ThreadSetLocaleProc = int32_t (*)(VQSObject thread, const char *locale);

using MutexWaitProc = int32_t (*)(VQSObject mutex, int32_t timeout, int32_t *acquired);
using MutexWaitByThreadProc = int32_t (*)(VQSObject mutex, VQSObject thread, int32_t timeout,
                                          int32_t *acquired);
using MutexWait2Proc = int32_t (*)(VQSObject mutex, VQSObject other, int32_t timeout, int32_t *acquired);
using MutexWait2ByThreadProc = int32_t (*)(VQSObject mutex, VQSObject other, VQSObject thread,
                                           int32_t timeout, int32_t *acquired);
using MutexReleaseProc = int32_t (*)(VQSObject mutex);
using MutexReleaseByThreadProc = int32_t (*)(VQSObject mutex, VQSObject thread);

using EventSignalProc = int32_t (*)(VQSObject event);
using EventIsSignaledProc = int32_t (*)(VQSObject event, int32_t *signaled);
using EventWaitProc = int32_t (*)(VQSObject event, int32_t timeout, int32_t reset, int32_t *signaled);
using EventResetProc = int32_t (*)(VQSObject event);

using RunnableRunProc = int32_t (*)(VQSObject runnable, const VQSObject *objects, int32_t count);
using RunnableGetFlagProc = int32_t (*)(VQSObject runnable, int32_t *value);
using RunnableSetFlagProc = int32_t (*)(VQSObject runnable, int32_t value);
using RunnableJoinProc = int32_t (*)(VQSObject runnable, int32_t timeout, int32_t *ended);
using RunnableGetEventProc = int32_t (*)(VQSObject runnable, VQSObject *event);
using RunnableActionProc = int32_t (*)(VQSObject runnable);

// The slot of an object's own level, or null when the object is missing or its table
// lacks it.
VQSProc thread_class_slot(VQSObject object, int32_t level, int32_t slot);

// One class of this family: its own table at `level` (the levels below keep the base's
// tables, except an optional root table), its method-name map and its two lifecycle
// listeners. A failure is registered at `location` as a callee's failure and returned.
struct ThreadClassSpec {
    const char16_t *name;
    uint32_t version;
    uint32_t minVersion;
    const char16_t *base;
    uint32_t baseVersion;
    int32_t level;
    const VQSProc *slots;
    int32_t slotCount;
    const char16_t *const *methodNames;
    int32_t methodNameCount;
    TBStatus (*onCreation)(VQSObject);
    TBStatus (*onDestruction)(VQSObject);
    const VQSProc *rootSlots; // VQS_ROOT_SLOT_COUNT entries, or null
    int32_t location;
};
int16_t register_thread_class(const ThreadClassSpec &spec);

// ---- implementations (the slots of the class tables) ----
int32_t VQS_VQSThread_GetThreadInfo(VQSObject thread, uint32_t *threadId);
int32_t VQS_VQSThread_GetLocale(VQSObject thread, char **locale);
int32_t VQS_VQSThread_SetLocale(VQSObject thread, const char *locale);
// Stores the operating-system id in a new thread object (process manager only).
int32_t thread_object_set_id(VQSObject thread, uint32_t threadId);

int32_t VQS_VQSMutex_WaitForMutex(VQSObject mutex, int32_t timeout, int32_t *acquired);
int32_t VQS_VQSMutex_WaitForMutexByThread(VQSObject mutex, VQSObject thread, int32_t timeout,
                                          int32_t *acquired);
int32_t VQS_VQSMutex_WaitFor2Mutexes(VQSObject mutex, VQSObject other, int32_t timeout, int32_t *acquired);
int32_t VQS_VQSMutex_WaitFor2MutexByThread(VQSObject mutex, VQSObject other, VQSObject thread,
                                           int32_t timeout, int32_t *acquired);
int32_t VQS_VQSMutex_ReleaseMutex(VQSObject mutex);
int32_t VQS_VQSMutex_ReleaseMutexByThread(VQSObject mutex, VQSObject thread);

int32_t VQS_VQSSignalEvent_Signal(VQSObject event);
int32_t VQS_VQSSignalEvent_IsSignaled(VQSObject event, int32_t *signaled);
int32_t VQS_VQSSignalEvent_WaitForSignal(VQSObject event, int32_t timeout, int32_t reset, int32_t *signaled);
int32_t VQS_VQSSignalEvent_Reset(VQSObject event);

int32_t VQS_VQSRunnable_Run(VQSObject runnable, const VQSObject *objects, int32_t count);
int32_t VQS_VQSRunnable_IsRunning(VQSObject runnable, int32_t *running);
int32_t VQS_VQSRunnable_SetRunning(VQSObject runnable, int32_t running);
int32_t VQS_VQSRunnable_Join(VQSObject runnable, int32_t timeout, int32_t *ended);
int32_t VQS_VQSRunnable_GetStartEvent(VQSObject runnable, VQSObject *event);
int32_t VQS_VQSRunnable_GetEndEvent(VQSObject runnable, VQSObject *event);
int32_t VQS_VQSRunnable_IsStarted(VQSObject runnable, int32_t *started);
int32_t VQS_VQSRunnable_StartRunning(VQSObject runnable);
int32_t VQS_VQSRunnable_GetInitEvent(VQSObject runnable, VQSObject *event);
int32_t VQS_VQSRunnable_GetTerminateEvent(VQSObject runnable, VQSObject *event);
int32_t VQS_VQSRunnable_KillThread(VQSObject runnable);

// ---- calls through an object's method table (the derived class's slot) ----
int32_t signal_event_signal(VQSObject event);
int32_t signal_event_wait(VQSObject event, int32_t timeout, int32_t reset, int32_t *signaled);
// A new signal event (not signalled), or null after registering the failure at `location`.
VQSObject signal_event_create(int32_t location);

// ---- registration (once per process; a second call does nothing) ----
int16_t VQS_VQSThread_RegisterClass();
int16_t VQS_VQSMutex_RegisterClass();
int16_t VQS_VQSSignalEvent_RegisterClass();
// Needs "com.vexo.GenericInterface" 0x01010300 to be registered first.
int16_t VQS_VQSRunnable_RegisterClass();

} // namespace tb::core
