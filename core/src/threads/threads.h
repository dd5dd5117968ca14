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

#include <string>
#include <vector>

#include "VQSMutex_impl.h"
#include "VQSRunnable_impl.h"
#include "VQSSignalEvent_impl.h"
#include "VQSThread_impl.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr uint32_t kThreadClassVersion = VQSThread_VERSION; // all four classes
static_assert(VQSMutex_VERSION == kThreadClassVersion && VQSSignalEvent_VERSION == kThreadClassVersion &&
              VQSRunnable_VERSION == kThreadClassVersion);
inline constexpr uint32_t kObjectBaseVersion = 0x02011300u;
// The generic interface, base of the runnable and of the process manager.
inline constexpr const char16_t *kServiceBaseClass = u"" VQSRunnable_BASE_CLASS_NAME;
inline constexpr uint32_t kServiceBaseVersion = 0x01010300u;

inline constexpr const char16_t *kThreadClass = u"" VQSThread_CLASS_NAME;
inline constexpr const char16_t *kMutexClass = u"" VQSMutex_CLASS_NAME;
inline constexpr const char16_t *kSignalEventClass = u"" VQSSignalEvent_CLASS_NAME;
inline constexpr const char16_t *kRunnableClass = u"" VQSRunnable_CLASS_NAME;

// Inheritance level of each class's own method table.
inline constexpr int32_t kThreadLevel = VQSThread_LEVEL;
inline constexpr int32_t kMutexLevel = VQSMutex_LEVEL;
inline constexpr int32_t kSignalEventLevel = VQSSignalEvent_LEVEL;
inline constexpr int32_t kRunnableLevel = VQSRunnable_LEVEL; // VQSObject > GenericInterface > VQSRunnable

// Truth values.
inline constexpr int32_t kYes = 0;
inline constexpr int32_t kNo = -1;

// ---- slots, as the interfaces define them ----
enum ThreadSlot : int32_t {
    kThreadGetThreadInfo = VQSThread_Slot_GetThreadInfo,
    kThreadGetLocale = VQSThread_Slot_GetLocale,
    kThreadSetLocale = VQSThread_Slot_SetLocale,
    kThreadSlotCount = VQSThread_SlotCount
};
enum MutexSlot : int32_t {
    kMutexWaitForMutex = VQSMutex_Slot_WaitForMutex,
    kMutexWaitForMutexByThread = VQSMutex_Slot_WaitForMutexByThread,
    kMutexWaitFor2Mutexes = VQSMutex_Slot_WaitFor2Mutexes,
    kMutexWaitFor2MutexByThread = VQSMutex_Slot_WaitFor2MutexByThread,
    kMutexReleaseMutex = VQSMutex_Slot_ReleaseMutex,
    kMutexReleaseMutexByThread = VQSMutex_Slot_ReleaseMutexByThread,
    kMutexSlotCount = VQSMutex_SlotCount
};
enum SignalEventSlot : int32_t {
    kEventSignal = VQSSignalEvent_Slot_Signal,
    kEventIsSignaled = VQSSignalEvent_Slot_IsSignaled,
    kEventWaitForSignal = VQSSignalEvent_Slot_WaitForSignal,
    kEventReset = VQSSignalEvent_Slot_Reset,
    kEventSlotCount = VQSSignalEvent_SlotCount
};
enum RunnableSlot : int32_t {
    kRunnableRun = VQSRunnable_Slot_Run,
    kRunnableIsRunning = VQSRunnable_Slot_IsRunning,
    kRunnableSetRunning = VQSRunnable_Slot_SetRunning,
    kRunnableJoin = VQSRunnable_Slot_Join,
    kRunnableGetStartEvent = VQSRunnable_Slot_GetStartEvent,
    kRunnableGetEndEvent = VQSRunnable_Slot_GetEndEvent,
    kRunnableIsStarted = VQSRunnable_Slot_IsStarted,
    kRunnableStartRunning = VQSRunnable_Slot_StartRunning,
    kRunnableGetInitEvent = VQSRunnable_Slot_GetInitEvent,
    kRunnableGetTerminateEvent = VQSRunnable_Slot_GetTerminateEvent,
    kRunnableKillThread = VQSRunnable_Slot_KillThread,
    kRunnableSlotCount = VQSRunnable_SlotCount
};

// ---- exact slot prototypes ----
using ThreadGetThreadInfoProc = VQSThread_GetThreadInfo_SlotA;
using ThreadGetLocaleProc = VQSThread_GetLocale_SlotA;
using ThreadSetLocaleProc = VQSThread_SetLocale_SlotA;

using MutexWaitProc = VQSMutex_WaitForMutex_SlotA;
using MutexWaitByThreadProc = VQSMutex_WaitForMutexByThread_SlotA;
using MutexWait2Proc = VQSMutex_WaitFor2Mutexes_SlotA;
using MutexWait2ByThreadProc = VQSMutex_WaitFor2MutexByThread_SlotA;
using MutexReleaseProc = VQSMutex_ReleaseMutex_SlotA;
using MutexReleaseByThreadProc = VQSMutex_ReleaseMutexByThread_SlotA;

using EventSignalProc = VQSSignalEvent_Signal_SlotA;
using EventIsSignaledProc = VQSSignalEvent_IsSignaled_SlotA;
using EventWaitProc = VQSSignalEvent_WaitForSignal_SlotA;
using EventResetProc = VQSSignalEvent_Reset_SlotA;

using RunnableRunProc = VQSRunnable_Run_SlotA;
using RunnableGetFlagProc = VQSRunnable_IsRunning_SlotA;
using RunnableSetFlagProc = VQSRunnable_SetRunning_SlotA;
using RunnableJoinProc = VQSRunnable_Join_SlotA;
using RunnableGetEventProc = VQSRunnable_GetStartEvent_SlotA;
using RunnableActionProc = VQSRunnable_StartRunning_SlotA;

// The method names of a generated name map in slot order, for the object system's
// function map: names of slots at or past `limit` are left out (reached by slot only).
std::vector<std::u16string> method_names_in_slot_order(const TBMethodName *map, size_t count, int32_t limit);

// The slot of an object's own level, or null when the object is missing or its table
// lacks it.
VQSProc thread_class_slot(VQSObject object, int32_t level, int32_t slot);

// One class of this family: its own table at `level` (the levels below keep the base's
// tables, except an optional root table), its method-name map and its two lifecycle
// listeners. A failure is registered at `location` as a callee's failure and returned.
struct ThreadClassDefinition {
    const char16_t *name;
    uint32_t version;
    uint32_t minVersion;
    const char16_t *base;
    uint32_t baseVersion;
    int32_t level;
    const EPV *table; // the class's own table, a generated <Interface>_EPV
    const TBMethodName *names;
    size_t nameCount;
    int32_t nameLimit; // slots reached by name: those below it
    TBStatus (*onCreation)(VQSObject);
    TBStatus (*onDestruction)(VQSObject);
    const VQSProc *rootSlots; // VQS_ROOT_SLOT_COUNT entries, or null
    int32_t location;
};
int16_t register_thread_class(const ThreadClassDefinition &cls);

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
