// Processes and the process manager: the one place that knows the threads and
// processes of the running program.
//
// The manager gives each thread that asks one thread object (cached per thread) and
// announces each newly known thread with event 24115; it forgets a thread when the
// thread ends (event 24116, raised at thread exit for a known thread); it gives each
// process id one process object; it starts runnables on new threads with a start
// handshake (event 24117 when a body ends); it waits for several signal events at once;
// and it keeps runnables registered for idle processing.
//
// No thread is ever killed. At shutdown (event 400) the manager signals every running
// runnable's terminate event, waits a bounded time for the threads to end and detaches
// those that did not; at unload (event 401) it detaches what still runs. A thread whose
// start is not confirmed in time is abandoned: it is released from its handshake and
// ends without running its runnable.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr const char16_t *kProcessManagerClass = u"com.vexo.VQSProcessManager";
inline constexpr const char16_t *kProcessClass = u"com.vexo.VQSProcess";
inline constexpr uint32_t kProcessManagerVersion = 0x01010300u;
inline constexpr uint32_t kProcessManagerMinVersion = 0x01000300u;
inline constexpr uint32_t kProcessVersion = 0x01000300u;
inline constexpr int32_t kProcessManagerLevel = 2; // VQSObject > GenericInterface > manager
inline constexpr int32_t kProcessLevel = 1;

// Events.
inline constexpr int32_t kEventThreadKnown = 24115;
inline constexpr int32_t kEventThreadDetach = 24116;
inline constexpr int32_t kEventRunnableEnded = 24117;
inline constexpr int32_t kEventShutdown = 400;
inline constexpr int32_t kEventUnload = 401;

enum ProcessManagerSlot : int32_t {
    kPmGetCurrentProcess,
    kPmGetCurrentThread,
    kPmGetThreadByInfo,
    kPmGetProcessByInfo,
    kPmCreateThread,
    kPmWaitForMultipleSignals,
    kPmIsKnownThreadByInfo,
    kPmGetKnownThreadList,
    kPmCreateSuspendedThread,
    kPmRegisterIdleCallback,
    kPmDeRegisterIdleCallback,
    kPmSlotCount
};
enum ProcessSlot : int32_t { kProcessGetName, kProcessGetProcessInfo, kProcessSlotCount };

using PmGetObjectProc = int32_t (*)(VQSObject manager, VQSObject *out);
using PmGetByIdProc = int32_t (*)(VQSObject manager, uint32_t id, VQSObject *out);
using PmCreateThreadProc = int32_t (*)(VQSObject manager, VQSObject runnable, const VQSObject *objects, int32_t count,
                                       VQSObject *thread);
using PmWaitForMultipleSignalsProc = int32_t (*)(VQSObject manager, const VQSObject *events, int32_t count, int32_t reset,
                                                 int32_t waitAll, int32_t timeout, int32_t *signaled);
using PmGetKnownThreadListProc = int32_t (*)(VQSObject manager, VQSObject **threads, int32_t *count);
using PmRegisterIdleProc = int32_t (*)(VQSObject manager, VQSObject runnable, int32_t interval);
using PmDeRegisterIdleProc = int32_t (*)(VQSObject manager, VQSObject runnable);
using ProcessGetNameProc = int32_t (*)(VQSObject process, char **name);
using ProcessGetInfoProc = int32_t (*)(VQSObject process, uint32_t *processId);

// ---- the manager's methods ----
int32_t VQS_VQSProcessManager_GetCurrentProcess(VQSObject manager, VQSObject *process);
int32_t VQS_VQSProcessManager_GetCurrentThread(VQSObject manager, VQSObject *thread);
int32_t VQS_VQSProcessManager_GetThreadByInfo(VQSObject manager, uint32_t threadId, VQSObject *thread);
int32_t VQS_VQSProcessManager_GetProcessByInfo(VQSObject manager, uint32_t processId, VQSObject *process);
int32_t VQS_VQSProcessManager_CreateThread(VQSObject manager, VQSObject runnable, const VQSObject *objects,
                                           int32_t count, VQSObject *thread);
int32_t VQS_VQSProcessManager_WaitForMultipleSignals(VQSObject manager, const VQSObject *events, int32_t count,
                                                     int32_t reset, int32_t waitAll, int32_t timeout,
                                                     int32_t *signaled);
int32_t VQS_VQSProcessManager_IsKnownThreadByInfo(VQSObject manager, uint32_t threadId, VQSObject *thread);
int32_t VQS_VQSProcessManager_GetKnownThreadList(VQSObject manager, VQSObject **threads, int32_t *count);
int32_t VQS_VQSProcessManager_CreateSuspendedThread(VQSObject manager, VQSObject runnable, const VQSObject *objects,
                                                    int32_t count, VQSObject *thread);
int32_t VQS_VQSProcessManager_RegisterIdleCallback(VQSObject manager, VQSObject runnable, int32_t interval);
int32_t VQS_VQSProcessManager_DeRegisterIdleCallback(VQSObject manager, VQSObject runnable);

// ---- the process object's methods ----
int32_t VQS_VQSProcess_GetName(VQSObject process, char **name);
int32_t VQS_VQSProcess_GetProcessInfo(VQSObject process, uint32_t *processId);
// Replacement of the root ReleaseRef: when only the manager's table still holds the
// process after this release, the manager lets go of it.
TBStatus VQSProcess_ReleaseRef(VQSObject process);

int16_t VQS_VQSProcess_RegisterClass();
// Needs "com.vexo.GenericInterface" 0x01010300 to be registered first.
int16_t VQS_VQSProcessManager_RegisterClass();

// ---- the singleton ----
// Until the global interface registry holds the manager, the core keeps it here.
// The manager with one reference for the caller; -1 after 107 when there is none.
int32_t process_manager_get(VQSObject *manager);
// The calling thread's object (made known if it was not), one reference for the caller.
int32_t process_manager_current_thread(VQSObject *thread);

// ---- area life ----
// Registers the six classes of threads and processes (GenericInterface must be there).
int16_t register_thread_classes();
// Creates the manager singleton (after register_thread_classes).
int16_t process_manager_start();
// Drops the singleton: the manager lets go of everything it holds and detaches any
// thread still running; nothing is killed.
void process_manager_stop();
// Stops the manager and forgets the class registrations (core shutdown).
void shutdown_thread_classes();

// Bounds in milliseconds: how long CreateThread waits for a new thread to confirm its
// start (60000) and how long shutdown waits for runnables to end (15000). Tests shorten
// them; values below 0 restore the defaults.
void process_manager_set_bounds(int32_t startWait, int32_t shutdownWait);
// Threads started by CreateThread that have not yet ended (their exit notice included).
int32_t process_manager_live_threads();

// ---- events ----
// Listener lists of the manager, of runnables and (target null) of the global interface
// registry. The registry's lists run the lowest order first, an object's the highest
// first. They stand in for the generic-interface and registry listener lists: events of
// this area go through thread_events_notify only, so one function switches over.
using ThreadEventProc = void (*)(int32_t type, VQSObject source, VQSObject data, intptr_t user);
int16_t thread_events_register(VQSObject target, int32_t type, int32_t order, ThreadEventProc proc, intptr_t user);
// Removes the first matching registration; 150 without a record when there is none.
int16_t thread_events_deregister(VQSObject target, int32_t type, ThreadEventProc proc, intptr_t user);
void thread_events_notify(VQSObject target, int32_t type, VQSObject source, VQSObject data);
// Forgets every registration on the target (its end).
void thread_events_forget(VQSObject target);

} // namespace tb::core
