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

#include "VQSProcessManager_impl.h"
#include "VQSProcess_impl.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr const char16_t *kProcessManagerClass = u"" VQSProcessManager_CLASS_NAME;
inline constexpr const char16_t *kProcessClass = u"" VQSProcess_CLASS_NAME;
inline constexpr uint32_t kProcessManagerVersion = VQSProcessManager_VERSION;
inline constexpr uint32_t kProcessManagerMinVersion = VQSProcessManager_MIN_VERSION;
inline constexpr uint32_t kProcessVersion = VQSProcess_VERSION;
inline constexpr int32_t kProcessManagerLevel = VQSProcessManager_LEVEL; // VQSObject > GenericInterface > manager
inline constexpr int32_t kProcessLevel = VQSProcess_LEVEL;

// Events.
inline constexpr int32_t kEventThreadKnown = 24115;
inline constexpr int32_t kEventThreadDetach = 24116;
inline constexpr int32_t kEventRunnableEnded = 24117;
inline constexpr int32_t kEventShutdown = 400;
inline constexpr int32_t kEventUnload = 401;
// Order of the error manager's listeners for 24115 and 24116 on the process manager.
inline constexpr int32_t kErrorManagerListenerOrder = -30000;

// Slots of the manager's and the process's own levels, as the interfaces define them.
enum ProcessManagerSlot : int32_t {
    kPmGetCurrentProcess = VQSProcessManager_Slot_GetCurrentProcess,
    kPmGetCurrentThread = VQSProcessManager_Slot_GetCurrentThread,
    kPmGetThreadByInfo = VQSProcessManager_Slot_GetThreadByInfo,
    kPmGetProcessByInfo = VQSProcessManager_Slot_GetProcessByInfo,
    kPmCreateThread = VQSProcessManager_Slot_CreateThread,
    kPmWaitForMultipleSignals = VQSProcessManager_Slot_WaitForMultipleSignals,
    kPmIsKnownThreadByInfo = VQSProcessManager_Slot_IsKnownThreadByInfo,
    kPmGetKnownThreadList = VQSProcessManager_Slot_GetKnownThreadList,
    kPmCreateSuspendedThread = VQSProcessManager_Slot_CreateSuspendedThread,
    kPmRegisterIdleCallback = VQSProcessManager_Slot_RegisterIdleCallback,
    kPmDeRegisterIdleCallback = VQSProcessManager_Slot_DeRegisterIdleCallback,
    kPmSlotCount = VQSProcessManager_SlotCount
};
enum ProcessSlot : int32_t {
    kProcessGetName = VQSProcess_Slot_GetName,
    kProcessGetProcessInfo = VQSProcess_Slot_GetProcessInfo,
    kProcessSlotCount = VQSProcess_SlotCount
};

using PmGetObjectProc = VQSProcessManager_GetCurrentThread_SlotA;
using PmGetByIdProc = VQSProcessManager_GetThreadByInfo_SlotA;
using PmCreateThreadProc = VQSProcessManager_CreateThread_SlotA;
using PmWaitForMultipleSignalsProc = VQSProcessManager_WaitForMultipleSignals_SlotA;
using PmGetKnownThreadListProc = VQSProcessManager_GetKnownThreadList_SlotA;
using PmRegisterIdleProc = VQSProcessManager_RegisterIdleCallback_SlotA;
using PmDeRegisterIdleProc = VQSProcessManager_DeRegisterIdleCallback_SlotA;
using ProcessGetNameProc = VQSProcess_GetName_SlotA;
using ProcessGetInfoProc = VQSProcess_GetProcessInfo_SlotA;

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
// The manager registered in the global interface registry under its class name; while
// the registry is not running (or holds none yet) the one made by process_manager_start.
// The manager with one reference for the caller; -1 after 107 when there is none.
int32_t process_manager_get(VQSObject *manager);
// As process_manager_get, but quiet: null without a record when there is no manager.
VQSObject process_manager_peek();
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
// Thread events go through the process manager's generic-interface listener lists
// (24115, 24116: a typed value holding the thread object as data), the runnable's
// (24117: no data) and the global interface registry's (400, 401). Listeners are
// "com.vexo.vqx.VQXListener" objects.
using ThreadEventProc = TBStatus (*)(VQSObject listener, VQSObject event);
// A new listener object with its own method table whose event method is `proc`; one
// reference for the caller, or null after a record at `location`.
VQSObject thread_event_listener(ThreadEventProc proc, int32_t location);
// The type and the object carried by an event (a typed value's object, or null); a
// counted object comes with a reference for the caller.
TBStatus thread_event_read(VQSObject event, uint32_t *type, VQSObject *object);

} // namespace tb::core
