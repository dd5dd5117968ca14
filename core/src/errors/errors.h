// The core's error system: error records, per-thread error systems, error handlers,
// the error manager and the flat ZE functions built on them.
//
// Every failure of the system ends here as one error record on the error system of the
// calling thread. A thread carries an error seed (the registration counter of its system
// plus the records dropped on its behalf) and an error flag (0 while an error is present),
// so value-returning calls can tell failure from a value without taking any lock.
//
// Objects: records ("com.vexo.error.VQSError"), systems ("com.vexo.error.VQSErrorSystem"),
// handlers ("com.vexo.error.VQSErrorHandler" and its event and log variants) and the
// manager ("com.vexo.error.VQSErrorManager") are objects of the object system; their
// private data hangs off the object's word for the class's own level. Methods are the
// functions below, each taking its object first.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb {
struct ErrorSeedCells; // internal/java_frame_seam.h
}

namespace tb::core {

// ---- threads as the error system sees them ----
// One per OS thread, made on first use and attached to the default error system then;
// forgotten (and detached) when the thread ends. Reference counted.
struct ErrThread;
ErrThread *err_current_thread();                // no reference for the caller
ErrThread *err_thread_by_info(uint32_t info);   // one reference for the caller, or null
void err_thread_addref(ErrThread *thread);
void err_thread_release(ErrThread *thread);
uint32_t err_thread_info(const ErrThread *thread);
// The seed cells of the calling thread's ErrThread `thread` (the caller's own, as
// err_current_thread answered it), the thread attached to the default system first as
// err_current_thread would (once per manager); null for null.
const ErrorSeedCells *err_thread_cells(ErrThread *thread);
// The error system's thread for a thread object of the process manager (one reference
// for the caller), or null for a thread the error system has never seen.
ErrThread *err_thread_of(VQSObject thread);
// The process manager's object for a thread (one reference), or null without a manager.
VQSObject err_thread_object(const ErrThread *thread);

// ---- registration, start-up and routes ----
int16_t register_error_classes();   // classes, the manager singleton, the default system
int16_t shutdown_error_classes();   // drops the manager and everything it holds
// Publishes the class registry's interface check as named data of the registry, where
// the API library's frame finds it (capiruntime/frame/seam.h).
TBStatus publish_interface_check(VQSObject registry);
void install_error_routes();        // capilib reports, the core seam and the frame services
void remove_error_routes();
// The six error classes with the method tables their interfaces define (once each).
int16_t register_error_class_tables();
// The error manager listens on the process manager for threads that become known (24115:
// attached to the default system) and threads that detach (24116: detached from their
// system), each with order -30000. The process manager calls this when it starts; the
// manager's creation calls it too, for a process manager that was there first.
int16_t err_listen_to_process_manager();
// Events of the error area.
inline constexpr uint32_t kEventHandlerRegistered = 24111;
inline constexpr uint32_t kEventHandlerDeregistered = 24112;
inline constexpr uint32_t kEventSystemRegistered = 24113;
inline constexpr uint32_t kEventSystemDeregistered = 24114;

// ---- error records ----
VQSObject err_new_record();  // a new empty record, one reference
int16_t VQS_VQSError_SetErrorData(VQSObject rec, int32_t line, int32_t type, int32_t code,
                                  int32_t location, int32_t message, const char *string,
                                  int32_t time, const char *file, const char *stamp,
                                  ErrThread *thread, VQSObject process);
int16_t VQS_VQSError_GetErrorLine(VQSObject rec, int32_t *out);
int16_t VQS_VQSError_GetErrorType(VQSObject rec, int32_t *out);
int16_t VQS_VQSError_GetErrorCode(VQSObject rec, int32_t *out);
int16_t VQS_VQSError_GetErrorLocation(VQSObject rec, int32_t *out);
int16_t VQS_VQSError_GetErrorMessage(VQSObject rec, int32_t *out);
int16_t VQS_VQSError_GetErrorString(VQSObject rec, char **out);
int16_t VQS_VQSError_GetErrorTime(VQSObject rec, int32_t *out);
int16_t VQS_VQSError_GetErrorFile(VQSObject rec, char **out);
int16_t VQS_VQSError_GetErrorFileTimestamp(VQSObject rec, char **out);
int16_t VQS_VQSError_GetErrorThread(VQSObject rec, ErrThread **out);
int16_t VQS_VQSError_GetSerializedErrors(VQSObject rec, char **out);
int16_t VQS_VQSError_LoadSerializedErrors(VQSObject rec, const char *text);
int16_t VQS_VQSError_GetErrorMessageString(VQSObject rec, char **out);
int16_t VQS_VQSError_GetErrorLocationString(VQSObject rec, char **out);

// ---- error systems ----
VQSObject err_new_system();  // a new system with a fresh id, one reference
int16_t VQS_VQSErrorSystem_GetErrorSeed(VQSObject sys, int32_t *out);
int16_t VQS_VQSErrorSystem_RegisterError(VQSObject sys, VQSObject rec);
int16_t VQS_VQSErrorSystem_SetStatus(VQSObject sys, int32_t status);
int16_t VQS_VQSErrorSystem_GetStatus(VQSObject sys, int32_t *out);
int16_t VQS_VQSErrorSystem_GetLastError(VQSObject sys, VQSObject *out);
int16_t VQS_VQSErrorSystem_GetErrorList(VQSObject sys, VQSObject **out, int32_t *count);
int16_t VQS_VQSErrorSystem_GetErrorStack(VQSObject sys, char **out);
int16_t VQS_VQSErrorSystem_AttachThread(VQSObject sys, ErrThread *thread);
int16_t VQS_VQSErrorSystem_DetachThread(VQSObject sys, ErrThread *thread);
int16_t VQS_VQSErrorSystem_SuspendThread(VQSObject sys, ErrThread *thread, VQSObject other);
int16_t VQS_VQSErrorSystem_ResumeThread(VQSObject sys, ErrThread *thread, VQSObject other);
int16_t VQS_VQSErrorSystem_IsActiveThread(VQSObject sys, ErrThread *thread, int32_t *answer);
int16_t VQS_VQSErrorSystem_ClearError(VQSObject sys);
int16_t VQS_VQSErrorSystem_IsError(VQSObject sys, int32_t *answer);
int16_t VQS_VQSErrorSystem_RegisterErrorHandler(VQSObject sys, VQSObject handler);
int16_t VQS_VQSErrorSystem_DeregisterErrorHandler(VQSObject sys, VQSObject handler);
int16_t VQS_VQSErrorSystem_GetErrorHandlerList(VQSObject sys, VQSObject **out, int32_t *count);
int16_t VQS_VQSErrorSystem_GetID(VQSObject sys, int32_t *out);
int16_t VQS_VQSErrorSystem_GetSerializedErrors(VQSObject sys, char **out);
int16_t VQS_VQSErrorSystem_LoadSerializedErrors(VQSObject sys, const char *text);
int16_t VQS_VQSErrorSystem_RootNotification(VQSObject sys);
int16_t VQS_VQSErrorSystem_GetHighestTypeError(VQSObject sys, VQSObject *out);
int16_t VQS_VQSErrorSystem_Clone(VQSObject sys, VQSObject *out);
// One thread's records of a system, which the flat functions of the calling thread work
// on: a system may serve several threads, and each reads and clears only what it
// registered itself (a record made without a thread is every thread's). Clearing
// removes the thread's records and lowers its error flag; the last error, list and
// stack are the thread's newest record, its records oldest first, and their text (null
// when it has none).
int16_t err_thread_clear(VQSObject sys, ErrThread *thread);
int16_t err_thread_last_error(VQSObject sys, const ErrThread *thread, VQSObject *out);
int16_t err_thread_error_list(VQSObject sys, const ErrThread *thread, VQSObject **out, int32_t *count);
int16_t err_thread_error_stack(VQSObject sys, const ErrThread *thread, char **out);
// One record as text; `context` (may be null) is the stack's first time, 0 before it.
int16_t VQSErrorSystem_FormatError(VQSObject rec, char **out, int32_t *context);

// ---- error handlers ----
// Perform of a handler made by a component: (handler, system, record) → status.
using ErrPerformProc = int16_t (*)(VQSObject handler, VQSObject sys, VQSObject rec);
// How the event handler reaches one listener with event 24110 (source: the handler,
// data: the system). Installed by the event layer; none: every listener call fails.
using ErrEventDispatch = int16_t (*)(VQSObject listener, int32_t type, VQSObject source,
                                     VQSObject data);
void set_error_event_dispatch(ErrEventDispatch dispatch);

VQSObject err_new_handler(ErrPerformProc perform);  // base handler; null perform: unimplemented
VQSObject err_new_event_handler();
VQSObject err_new_log_handler();
int16_t VQS_VQSErrorHandler_SetMatchErrorType(VQSObject h, int32_t v);
int16_t VQS_VQSErrorHandler_SetMatchErrorCode(VQSObject h, int32_t v);
int16_t VQS_VQSErrorHandler_SetMatchErrorLocation(VQSObject h, int32_t v);
int16_t VQS_VQSErrorHandler_SetMatchErrorMessage(VQSObject h, int32_t v);
int16_t VQS_VQSErrorHandler_SetMatchErrorString(VQSObject h, const char *pattern);
int16_t VQS_VQSErrorHandler_GetMatchErrorString(VQSObject h, char **out);
int16_t VQS_VQSErrorHandler_SetStatus(VQSObject h, int32_t v);
int16_t VQS_VQSErrorHandler_GetStatus(VQSObject h, int32_t *out);
int16_t VQS_VQSErrorHandler_IsMatchingHandler(VQSObject h, int32_t type, int32_t code,
                                              int32_t location, int32_t message,
                                              const char *text, int32_t *answer);
int16_t VQS_VQSErrorHandler_Perform(VQSObject h, VQSObject sys, VQSObject rec);
int16_t VQS_VQSErrorHandler_RootNotification(VQSObject h, intptr_t value);
int16_t VQS_VQSErrorHandler_AddRegisteredErrorSystem(VQSObject h, VQSObject sys);
int16_t VQS_VQSErrorHandler_RemoveRegisteredErrorSystem(VQSObject h, VQSObject sys);
int16_t VQS_VQSErrorHandler_GetRegisteredErrorSystemList(VQSObject h, VQSObject **out,
                                                         int32_t *count);
int16_t VQS_VQSEventErrorHandler_RegisterListener(VQSObject h, VQSObject listener, intptr_t unused);
int16_t VQS_VQSEventErrorHandler_DeregisterListener(VQSObject h, VQSObject listener);
int16_t VQS_VQSLogErrorHandler_SetLogFile(VQSObject h, const char *path);
int16_t VQS_VQSLogErrorHandler_GetLogFile(VQSObject h, char **out);

// ---- the error manager ----
VQSObject err_manager();  // the singleton with one reference for the caller, or null
int16_t VQS_VQSErrorManager_AddPrefixIgnore(VQSObject m, const char *pattern);
int16_t VQS_VQSErrorManager_RemovePrefixIgnore(VQSObject m, const char *pattern);
int16_t VQS_VQSErrorManager_ListPrefixIgnore(VQSObject m, char ***out, int32_t *count);
int16_t VQS_VQSErrorManager_RegisterErrorSystem(VQSObject m, VQSObject sys);
int16_t VQS_VQSErrorManager_DeregisterErrorSystem(VQSObject m, VQSObject sys);
int16_t VQS_VQSErrorManager_GetCurrentErrorSystem(VQSObject m, VQSObject *out);
int16_t VQS_VQSErrorManager_GetErrorSystemByThread(VQSObject m, ErrThread *thread, VQSObject *out);
int16_t VQS_VQSErrorManager_GetErrorSystemByID(VQSObject m, int32_t id, VQSObject *out);
int16_t VQS_VQSErrorManager_RegisterError(VQSObject m, VQSObject rec);
int16_t VQS_VQSErrorManager_SetSystemStatus(VQSObject m, int32_t status);
int16_t VQS_VQSErrorManager_GetSystemStatus(VQSObject m, int32_t *out);
int16_t VQS_VQSErrorManager_SetDefaultErrorHandler(VQSObject m, VQSObject handler);
int16_t VQS_VQSErrorManager_GetDefaultErrorHandler(VQSObject m, VQSObject *out);
int16_t VQS_VQSErrorManager_SetDefaultErrorSystem(VQSObject m, VQSObject sys);
int16_t VQS_VQSErrorManager_GetDefaultErrorSystem(VQSObject m, VQSObject *out);
int16_t VQS_VQSErrorManager_AttachCurrentThreadToDefaultErrorSystem(VQSObject m);
// Forgets the manager's one-entry lookup of the calling thread's system.
void err_invalidate_current_cache();
// Counts the managers made in this process: objects of the error area kept across a
// shutdown belong to an older count and are not touched again.
int32_t err_manager_generation();

// ---- flat functions ----
void ZEVRegisterErrorEx(void *object, const char *file, const char *stamp, int32_t line,
                        int32_t type, int32_t code, int32_t location, int32_t message,
                        const char *format, va_list args);
void ZERegisterErrorEx(void *object, const char *file, const char *stamp, int32_t line,
                       int32_t type, int32_t code, int32_t location, int32_t message,
                       const char *format, ...);
void ZEVRegisterErrorExW(void *object, const char16_t *file, const char16_t *stamp, int32_t line,
                         int32_t type, int32_t code, int32_t location, int32_t message,
                         const char16_t *format, va_list args);
void ZEVRegisterError(void *object, int32_t line, int32_t type, int32_t code, int32_t location,
                      int32_t message, const char *format, va_list args);
void ZERegisterStrErrorEx(void *object, const char *file, const char *stamp, int32_t line,
                          int32_t type, int32_t code, int32_t location, int32_t message,
                          const char *string);
void ZERegisterStrError(void *object, int32_t line, int32_t type, int32_t code, int32_t location,
                        int32_t message, const char *string);
int16_t ZEIsError();
int32_t ZEGetErrorSeed();
int16_t ZEIsErrorBySystem(int32_t id);
int32_t ZEGetErrorSeedBySystem(int32_t id);
int16_t ZEEnableSystem(intptr_t reserved);
int16_t ZEDisableSystem(intptr_t reserved);
int32_t ZERetrieveError(intptr_t reserved, int32_t *line, int32_t *type, int32_t *code,
                        int32_t *location, int32_t *message, char **string);
int32_t ZERetrieveErrorBySystem(int32_t id, int32_t *line, int32_t *type, int32_t *code,
                                int32_t *location, int32_t *message, char **string,
                                int32_t *time, uint32_t *threadInfo);
void ZEClearError(intptr_t reserved);
void ZEClearErrorBySystem(int32_t id);
char *ZEGetErrorStack(intptr_t reserved);
char *ZEGetErrorStackBySystem(int32_t id);
char *ZEConvertErrorToString(intptr_t reserved, int32_t id);
int16_t ZECreateSystem(int32_t *id);
int16_t ZEDestroySystem(int32_t id);
int16_t ZEAttachThreadToSystem(int32_t id, uint32_t threadInfo);
int16_t ZEDetachThreadFromSystem(int32_t id, uint32_t threadInfo);
int16_t ZEGetSystemByThread(uint32_t threadInfo, int32_t *id);
int16_t ZEGetErrorSystemList(int32_t **ids, int16_t *count);
int16_t ZEAddPrefixIgnore(const char *pattern);
int16_t ZERemovePrefixIgnore(const char *pattern);
int16_t ZEListPrefixIgnore(char ***list, int32_t *count);
char *ZEGetLibVersion();

} // namespace tb::core
