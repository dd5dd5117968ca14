// The method tables of the error classes, as their interfaces define them, and the
// slot procedures that bridge the interfaces' shapes to the implementations: threads
// travel as thread objects of the process manager, unsigned types and times, 32-bit
// statuses. Also the getters the implementations do not otherwise need.
#define TB_SOURCE "src/zelk_err/VQSErrorSystem"

#include <new>
#include <string>
#include <vector>

#include "VQSErrorHandler_impl.h"
#include "VQSErrorManager_impl.h"
#include "VQSErrorSystem_impl.h"
#include "VQSError_impl.h"
#include "VQSEventErrorHandler_impl.h"
#include "VQSLogErrorHandler_impl.h"
#include "core_report.h"
#include "errors/err_internal.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"
#include "tamberly/tb_messages.h"
#include "threads/process_manager.h"
#include "mutex/recursive_mutex.h"
#include "threads/threads.h"

namespace tb::core {

using namespace err;

namespace {

int32_t invalid(int32_t loc) {
    TB_CORE_INVALID(loc);
    return -1;
}
int32_t call_failed(int32_t loc, int32_t status) {
    TB_CORE_CALL(loc, status);
    return status ? status : -1;
}

// An implementation returning a 16-bit status behind a slot of 32-bit status.
template <auto F> struct Wide;
template <class... A, int16_t (*F)(A...)> struct Wide<F> {
    static int32_t call(A... a) { return F(a...); }
};

// Copies objects, one reference each, into a new array (null and 0 for none).
int32_t hand_out(const std::vector<VQSObject> &items, VQSObject **out, int32_t *count, int32_t loc) {
    if (items.empty()) return 0;
    auto *arr = reinterpret_cast<VQSObject *>(cp_mallocA(static_cast<int32_t>(sizeof(VQSObject) * items.size())));
    if (!arr) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    for (size_t i = 0; i < items.size(); ++i) addref(arr[i] = items[i]);
    *out = arr;
    *count = static_cast<int32_t>(items.size());
    return 0;
}

} // namespace

// ---- threads between the error system and the process manager ----

ErrThread *err_thread_of(VQSObject thread) {
    auto info = reinterpret_cast<ThreadGetThreadInfoProc>(thread_class_slot(thread, kThreadLevel, kThreadGetThreadInfo));
    uint32_t id = 0;
    if (!info || info(thread, &id) != 0) return nullptr;
    if (ErrThread *t = err_thread_by_info(id)) return t;
    uint32_t own = 0;
    ZUGetCurrentThreadID(&own);
    if (id != own) return nullptr; // a thread the error system has never seen
    ErrThread *t = err_current_thread();
    err_thread_addref(t);
    return t;
}

VQSObject err_thread_object(const ErrThread *thread) {
    if (!thread) return nullptr;
    VQSObject pm = process_manager_peek();
    if (!pm) return nullptr;
    VQSObject out = nullptr;
    auto byInfo = reinterpret_cast<PmGetByIdProc>(thread_class_slot(pm, kProcessManagerLevel, kPmGetThreadByInfo));
    if (byInfo && byInfo(pm, err_thread_info(thread), &out) != 0) out = nullptr;
    VQSObject_ReleaseRef(pm);
    return out;
}

namespace {

// ---- records ----

int32_t rec_get_type(VQSObject rec, uint32_t *out) {
    return VQS_VQSError_GetErrorType(rec, reinterpret_cast<int32_t *>(out));
}
int32_t rec_get_time(VQSObject rec, uint32_t *out) {
    return VQS_VQSError_GetErrorTime(rec, reinterpret_cast<int32_t *>(out));
}
int32_t rec_get_thread(VQSObject rec, VQSObject *out) {
    if (out) *out = nullptr;
    ErrThread *t = nullptr;
    int16_t st = VQS_VQSError_GetErrorThread(rec, out ? &t : nullptr);
    if (st != 0) return st;
    *out = err_thread_object(t);
    err_thread_release(t);
    return 0;
}
int32_t rec_get_process(VQSObject rec, VQSObject *out) {
    if (out) *out = nullptr;
    auto *d = data_of<RecordData>(rec);
    if (!d || !out) return invalid(VQSError_BASE_ID + 10 + 3 * VQSError_Slot_GetErrorProcess);
    ReadLock lock(rec);
    if (lock.status() != 0) return call_failed(VQSError_BASE_ID + 10 + 3 * VQSError_Slot_GetErrorProcess, lock.status());
    addref(d->process);
    *out = d->process;
    return 0;
}
int32_t rec_set_data(VQSObject rec, int32_t line, uint32_t type, int32_t code, int32_t location, int32_t message,
                     const char *text, uint32_t time, const char *file, const char *stamp, VQSObject thread,
                     VQSObject process) {
    ErrThread *t = thread ? err_thread_of(thread) : nullptr;
    if (thread && !t) return invalid(VQSError_BASE_ID + 10 + 3 * VQSError_Slot_SetErrorData);
    int16_t st = VQS_VQSError_SetErrorData(rec, line, static_cast<int32_t>(type), code, location, message, text,
                                           static_cast<int32_t>(time), file, stamp, t, process);
    err_thread_release(t);
    return st;
}

// ---- systems ----

template <int16_t (*F)(VQSObject, ErrThread *), int32_t Slot> int32_t sys_thread(VQSObject sys, VQSObject thread) {
    ErrThread *t = err_thread_of(thread);
    if (!t) return invalid(VQSErrorSystem_BASE_ID + 10 + 3 * Slot);
    int16_t st = F(sys, t);
    err_thread_release(t);
    return st;
}
template <int16_t (*F)(VQSObject, ErrThread *, VQSObject), int32_t Slot>
int32_t sys_thread_other(VQSObject sys, VQSObject thread, VQSObject other) {
    ErrThread *t = err_thread_of(thread);
    if (!t) return invalid(VQSErrorSystem_BASE_ID + 10 + 3 * Slot);
    int16_t st = F(sys, t, other);
    err_thread_release(t);
    return st;
}
int32_t sys_is_active(VQSObject sys, VQSObject thread, int32_t *answer) {
    if (answer) *answer = -1;
    ErrThread *t = err_thread_of(thread);
    if (!t) {
        // A thread the error system has never seen is active nowhere.
        if (!answer || !thread) return invalid(VQSErrorSystem_BASE_ID + 10 + 3 * VQSErrorSystem_Slot_IsActiveThread);
        return 0;
    }
    int16_t st = VQS_VQSErrorSystem_IsActiveThread(sys, t, answer);
    err_thread_release(t);
    return st;
}
int32_t sys_attached_list(VQSObject sys, VQSObject **out, int32_t *count) {
    constexpr int32_t loc = VQSErrorSystem_BASE_ID + 10 + 3 * VQSErrorSystem_Slot_GetAttachedThreadList;
    if (out) *out = nullptr;
    if (count) *count = 0;
    auto *d = data_of<SystemData>(sys);
    if (!d || !out || !count) return invalid(loc);
    std::vector<ErrThread *> attached;
    {
        ReadLock lock(sys);
        if (lock.status() != 0) return call_failed(loc, lock.status());
        try {
            attached = d->attached;
        } catch (const std::bad_alloc &) {
            TB_CORE_NO_MEMORY(loc);
            return -1;
        }
        for (ErrThread *t : attached) err_thread_addref(t);
    }
    std::vector<VQSObject> objects;
    int32_t st = 0;
    try {
        for (ErrThread *t : attached)
            if (VQSObject o = err_thread_object(t)) objects.push_back(o);
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(loc);
        st = -1;
    }
    for (ErrThread *t : attached) err_thread_release(t);
    if (st == 0) st = hand_out(objects, out, count, loc);
    for (VQSObject o : objects) VQSObject_ReleaseRef(o);
    return st;
}

// ---- handlers ----

template <int32_t HandlerData::*Field, int32_t Slot> int32_t handler_get(VQSObject h, int32_t *out) {
    constexpr int32_t loc = VQSErrorHandler_BASE_ID + 10 + 3 * Slot;
    if (out) *out = 0;
    auto *d = data_of<HandlerData>(h);
    if (!d || !out) return invalid(loc);
    ReadLock lock(h);
    if (lock.status() != 0) return call_failed(loc, lock.status());
    *out = d->*Field;
    return 0;
}
int32_t handler_set_type(VQSObject h, uint32_t mask) {
    return VQS_VQSErrorHandler_SetMatchErrorType(h, static_cast<int32_t>(mask));
}
int32_t handler_get_type(VQSObject h, uint32_t *out) {
    return handler_get<&HandlerData::matchType, VQSErrorHandler_Slot_GetMatchErrorType>(
        h, reinterpret_cast<int32_t *>(out));
}
int32_t handler_is_matching(VQSObject h, uint32_t type, int32_t code, int32_t location, int32_t message,
                            const char *text, int32_t *answer) {
    return VQS_VQSErrorHandler_IsMatchingHandler(h, static_cast<int32_t>(type), code, location, message, text,
                                                 answer);
}
int32_t handler_root_notification(VQSObject h, VQSObject sys) {
    return VQS_VQSErrorHandler_RootNotification(h, reinterpret_cast<intptr_t>(sys));
}
int32_t event_handler_register(VQSObject h, VQSObject listener, int32_t number) {
    return VQS_VQSEventErrorHandler_RegisterListener(h, listener, number);
}
int32_t event_handler_list(VQSObject h, VQSObject **out, int32_t *count) {
    constexpr int32_t loc = VQSEventErrorHandler_BASE_ID + 10 + 3 * VQSEventErrorHandler_Slot_GetListenerList;
    if (out) *out = nullptr;
    if (count) *count = 0;
    auto *d = data_of<HandlerData>(h);
    if (!d || d->kind != HandlerKind::Event || !out || !count) return invalid(loc);
    ReadLock lock(h);
    if (lock.status() != 0) return call_failed(loc, lock.status());
    return hand_out(d->listeners, out, count, loc);
}

// ---- the manager ----

int32_t manager_by_thread(VQSObject m, VQSObject thread, VQSObject *out) {
    constexpr int32_t loc = VQSErrorManager_BASE_ID + 10 + 3 * VQSErrorManager_Slot_GetErrorSystemByThread;
    if (out) *out = nullptr;
    if (!thread || !out) return invalid(loc);
    ErrThread *t = err_thread_of(thread);
    if (!t) return 0; // never seen by the error system: served by no system
    int16_t st = VQS_VQSErrorManager_GetErrorSystemByThread(m, t, out);
    err_thread_release(t);
    return st;
}
int32_t manager_system_list(VQSObject m, VQSObject **out, int32_t *count) {
    constexpr int32_t loc = VQSErrorManager_BASE_ID + 10 + 3 * VQSErrorManager_Slot_GetErrorSystemList;
    if (out) *out = nullptr;
    if (count) *count = 0;
    auto *d = data_of<ManagerData>(m);
    if (!d || !out || !count) return invalid(loc);
    ReadLock lock(m);
    if (lock.status() != 0) return call_failed(loc, lock.status());
    return hand_out(d->systems, out, count, loc);
}
int32_t manager_register_helper(VQSObject m, int32_t line, uint32_t type, int32_t code, int32_t location,
                                int32_t message, const char *text, uint32_t time, const char *file,
                                const char *stamp, VQSObject thread, VQSObject process) {
    constexpr int32_t loc = VQSErrorManager_BASE_ID + 10 + 3 * VQSErrorManager_Slot_RegisterErrorHelper;
    if (!data_of<ManagerData>(m)) return invalid(loc);
    VQSObject rec = err_new_record();
    if (!rec) {
        TB_CORE_ERROR(TB_ERRKIND_CALL, 0, loc, TB_MSG_CALL_FAILED, nullptr);
        return -1;
    }
    int32_t st = rec_set_data(rec, line, type, code, location, message, text, time, file, stamp, thread, process);
    if (st == 0) st = VQS_VQSErrorManager_RegisterError(m, rec);
    VQSObject_ReleaseRef(rec);
    return st == 0 ? 0 : call_failed(loc, st);
}

// Registers a class with its own table as the last of `levels` levels (the others are
// the base's) and the generated method-name map of that level.
template <class Table>
int16_t register_error_class(const char *name, uint32_t version, uint32_t minVersion, const char16_t *base,
                             uint32_t baseVersion, int32_t level, Table &table, const TBMethodName *map,
                             size_t mapCount, int32_t slotCount, int32_t loc) {
    std::u16string cls(name, name + std::char_traits<char>::length(name));
    int16_t registered = -1;
    VQSObject_IsClassRegistered(cls.c_str(), version, &registered);
    if (registered == 0) return 0;
    std::vector<std::u16string> names;
    std::vector<const char16_t *> ptrs;
    try {
        names = method_names_in_slot_order(map, mapCount, slotCount);
        for (const auto &n : names) ptrs.push_back(n.c_str());
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(loc);
        return -1;
    }
    auto *own = reinterpret_cast<EPV *>(&table);
    TBStatus st;
    if (level == 1)
        st = register_class_tables(cls.c_str(), version, minVersion, base, baseVersion, VQS_CLASS_COUNTED,
                                   {nullptr, own}, ptrs.data(), static_cast<int32_t>(ptrs.size()));
    else
        st = register_class_tables(cls.c_str(), version, minVersion, base, baseVersion, VQS_CLASS_COUNTED,
                                   {nullptr, nullptr, own}, ptrs.data(), static_cast<int32_t>(ptrs.size()));
    if (st != 0) return static_cast<int16_t>(call_failed(loc, st));
    return 0;
}

#define TB_MAP(I) I##_MethodNames, sizeof I##_MethodNames / sizeof I##_MethodNames[0], I##_SlotCount

} // namespace

int16_t register_error_class_tables() {
    constexpr const char16_t *kRoot = u"com.vexo.VQSObject";
    constexpr uint32_t kRootV = 0x02011300u;

    VQSError_EPV rec{};
    VQSError_InitTable(reinterpret_cast<EPV *>(&rec), VQSError_VERSION);
    rec.GetErrorLine = &Wide<&VQS_VQSError_GetErrorLine>::call;
    rec.GetErrorType = &rec_get_type;
    rec.GetErrorCode = &Wide<&VQS_VQSError_GetErrorCode>::call;
    rec.GetErrorLocation = &Wide<&VQS_VQSError_GetErrorLocation>::call;
    rec.GetErrorMessage = &Wide<&VQS_VQSError_GetErrorMessage>::call;
    rec.GetErrorString = &Wide<&VQS_VQSError_GetErrorString>::call;
    rec.GetErrorTime = &rec_get_time;
    rec.GetErrorFile = &Wide<&VQS_VQSError_GetErrorFile>::call;
    rec.GetErrorFileTimestamp = &Wide<&VQS_VQSError_GetErrorFileTimestamp>::call;
    rec.GetErrorThread = &rec_get_thread;
    rec.GetErrorProcess = &rec_get_process;
    rec.SetErrorData = &rec_set_data;
    rec.GetSerializedErrors = &Wide<&VQS_VQSError_GetSerializedErrors>::call;
    rec.LoadSerializedErrors = &Wide<&VQS_VQSError_LoadSerializedErrors>::call;
    rec.GetErrorMessageString = &Wide<&VQS_VQSError_GetErrorMessageString>::call;
    rec.GetErrorLocationString = &Wide<&VQS_VQSError_GetErrorLocationString>::call;

    VQSErrorSystem_EPV sys{};
    VQSErrorSystem_InitTable(reinterpret_cast<EPV *>(&sys), VQSErrorSystem_VERSION);
    sys.GetErrorSeed = &Wide<&VQS_VQSErrorSystem_GetErrorSeed>::call;
    sys.RegisterError = &Wide<&VQS_VQSErrorSystem_RegisterError>::call;
    sys.SetStatus = &Wide<&VQS_VQSErrorSystem_SetStatus>::call;
    sys.GetStatus = &Wide<&VQS_VQSErrorSystem_GetStatus>::call;
    sys.GetLastError = &Wide<&VQS_VQSErrorSystem_GetLastError>::call;
    sys.GetErrorList = &Wide<&VQS_VQSErrorSystem_GetErrorList>::call;
    sys.GetErrorStack = &Wide<&VQS_VQSErrorSystem_GetErrorStack>::call;
    sys.AttachThread = &sys_thread<&VQS_VQSErrorSystem_AttachThread, VQSErrorSystem_Slot_AttachThread>;
    sys.DetachThread = &sys_thread<&VQS_VQSErrorSystem_DetachThread, VQSErrorSystem_Slot_DetachThread>;
    sys.SuspendThread = &sys_thread_other<&VQS_VQSErrorSystem_SuspendThread, VQSErrorSystem_Slot_SuspendThread>;
    sys.ResumeThread = &sys_thread_other<&VQS_VQSErrorSystem_ResumeThread, VQSErrorSystem_Slot_ResumeThread>;
    sys.GetAttachedThreadList = &sys_attached_list;
    sys.IsActiveThread = &sys_is_active;
    sys.ClearError = &Wide<&VQS_VQSErrorSystem_ClearError>::call;
    sys.IsError = &Wide<&VQS_VQSErrorSystem_IsError>::call;
    sys.RegisterErrorHandler = &Wide<&VQS_VQSErrorSystem_RegisterErrorHandler>::call;
    sys.DeregisterErrorHandler = &Wide<&VQS_VQSErrorSystem_DeregisterErrorHandler>::call;
    sys.GetErrorHandlerList = &Wide<&VQS_VQSErrorSystem_GetErrorHandlerList>::call;
    sys.GetID = &Wide<&VQS_VQSErrorSystem_GetID>::call;
    sys.GetSerializedErrors = &Wide<&VQS_VQSErrorSystem_GetSerializedErrors>::call;
    sys.LoadSerializedErrors = &Wide<&VQS_VQSErrorSystem_LoadSerializedErrors>::call;
    sys.RootNotification = &Wide<&VQS_VQSErrorSystem_RootNotification>::call;
    sys.GetHighestTypeError = &Wide<&VQS_VQSErrorSystem_GetHighestTypeError>::call;

    VQSErrorHandler_EPV h{};
    VQSErrorHandler_InitTable(reinterpret_cast<EPV *>(&h), VQSErrorHandler_VERSION);
    h.SetMatchErrorType = &handler_set_type;
    h.GetMatchErrorType = &handler_get_type;
    h.SetMatchErrorCode = &Wide<&VQS_VQSErrorHandler_SetMatchErrorCode>::call;
    h.GetMatchErrorCode = &handler_get<&HandlerData::matchCode, VQSErrorHandler_Slot_GetMatchErrorCode>;
    h.SetMatchErrorLocation = &Wide<&VQS_VQSErrorHandler_SetMatchErrorLocation>::call;
    h.GetMatchErrorLocation = &handler_get<&HandlerData::matchLocation, VQSErrorHandler_Slot_GetMatchErrorLocation>;
    h.SetMatchErrorMessage = &Wide<&VQS_VQSErrorHandler_SetMatchErrorMessage>::call;
    h.GetMatchErrorMessage = &handler_get<&HandlerData::matchMessage, VQSErrorHandler_Slot_GetMatchErrorMessage>;
    h.SetMatchErrorString = &Wide<&VQS_VQSErrorHandler_SetMatchErrorString>::call;
    h.GetMatchErrorString = &Wide<&VQS_VQSErrorHandler_GetMatchErrorString>::call;
    h.GetRegisteredErrorSystemList = &Wide<&VQS_VQSErrorHandler_GetRegisteredErrorSystemList>::call;
    h.AddRegisteredErrorSystem = &Wide<&VQS_VQSErrorHandler_AddRegisteredErrorSystem>::call;
    h.RemoveRegisteredErrorSystem = &Wide<&VQS_VQSErrorHandler_RemoveRegisteredErrorSystem>::call;
    h.SetStatus = &Wide<&VQS_VQSErrorHandler_SetStatus>::call;
    h.GetStatus = &Wide<&VQS_VQSErrorHandler_GetStatus>::call;
    h.IsMatchingHandler = &handler_is_matching;
    h.Perform = &Wide<&VQS_VQSErrorHandler_Perform>::call;
    h.RootNotification = &handler_root_notification;

    VQSEventErrorHandler_EPV eh{};
    VQSEventErrorHandler_InitTable(reinterpret_cast<EPV *>(&eh), VQSEventErrorHandler_VERSION);
    eh.RegisterListener = &event_handler_register;
    eh.DeregisterListener = &Wide<&VQS_VQSEventErrorHandler_DeregisterListener>::call;
    eh.GetListenerList = &event_handler_list;

    VQSLogErrorHandler_EPV lh{};
    VQSLogErrorHandler_InitTable(reinterpret_cast<EPV *>(&lh), VQSLogErrorHandler_VERSION);
    lh.SetLogFile = &Wide<&VQS_VQSLogErrorHandler_SetLogFile>::call;
    lh.GetLogFile = &Wide<&VQS_VQSLogErrorHandler_GetLogFile>::call;

    VQSErrorManager_EPV m{};
    VQSErrorManager_InitTable(reinterpret_cast<EPV *>(&m), VQSErrorManager_VERSION);
    m.AddPrefixIgnore = &Wide<&VQS_VQSErrorManager_AddPrefixIgnore>::call;
    m.RemovePrefixIgnore = &Wide<&VQS_VQSErrorManager_RemovePrefixIgnore>::call;
    m.ListPrefixIgnore = &Wide<&VQS_VQSErrorManager_ListPrefixIgnore>::call;
    m.RegisterErrorSystem = &Wide<&VQS_VQSErrorManager_RegisterErrorSystem>::call;
    m.DeregisterErrorSystem = &Wide<&VQS_VQSErrorManager_DeregisterErrorSystem>::call;
    m.GetErrorSystemList = &manager_system_list;
    m.GetCurrentErrorSystem = &Wide<&VQS_VQSErrorManager_GetCurrentErrorSystem>::call;
    m.GetErrorSystemByThread = &manager_by_thread;
    m.GetErrorSystemByID = &Wide<&VQS_VQSErrorManager_GetErrorSystemByID>::call;
    m.RegisterErrorHelper = &manager_register_helper;
    m.RegisterError = &Wide<&VQS_VQSErrorManager_RegisterError>::call;
    m.SetSystemStatus = &Wide<&VQS_VQSErrorManager_SetSystemStatus>::call;
    m.GetSystemStatus = &Wide<&VQS_VQSErrorManager_GetSystemStatus>::call;
    m.SetDefaultErrorHandler = &Wide<&VQS_VQSErrorManager_SetDefaultErrorHandler>::call;
    m.GetDefaultErrorHandler = &Wide<&VQS_VQSErrorManager_GetDefaultErrorHandler>::call;
    m.SetDefaultErrorSystem = &Wide<&VQS_VQSErrorManager_SetDefaultErrorSystem>::call;
    m.GetDefaultErrorSystem = &Wide<&VQS_VQSErrorManager_GetDefaultErrorSystem>::call;
    m.AttachCurrentThreadToDefaultErrorSystem = &Wide<&VQS_VQSErrorManager_AttachCurrentThreadToDefaultErrorSystem>::call;

    int16_t st = register_error_class(VQSError_CLASS_NAME, VQSError_VERSION, VQSError_MIN_VERSION, kRoot, kRootV,
                                      VQSError_LEVEL, rec, TB_MAP(VQSError), VQSError_BASE_ID + 1);
    if (st == 0)
        st = register_error_class(VQSErrorSystem_CLASS_NAME, VQSErrorSystem_VERSION, VQSErrorSystem_MIN_VERSION,
                                  kGenericInterfaceClass, kGenericInterfaceVersion, VQSErrorSystem_LEVEL, sys,
                                  TB_MAP(VQSErrorSystem), VQSErrorSystem_BASE_ID + 1);
    if (st == 0)
        st = register_error_class(VQSErrorHandler_CLASS_NAME, VQSErrorHandler_VERSION, VQSErrorHandler_MIN_VERSION,
                                  kRoot, kRootV, VQSErrorHandler_LEVEL, h, TB_MAP(VQSErrorHandler),
                                  VQSErrorHandler_BASE_ID + 1);
    if (st == 0)
        st = register_error_class(VQSEventErrorHandler_CLASS_NAME, VQSEventErrorHandler_VERSION,
                                  VQSEventErrorHandler_MIN_VERSION, kHandlerClass, VQSErrorHandler_VERSION,
                                  VQSEventErrorHandler_LEVEL, eh, TB_MAP(VQSEventErrorHandler),
                                  VQSEventErrorHandler_BASE_ID + 1);
    if (st == 0)
        st = register_error_class(VQSLogErrorHandler_CLASS_NAME, VQSLogErrorHandler_VERSION,
                                  VQSLogErrorHandler_MIN_VERSION, kHandlerClass, VQSErrorHandler_VERSION,
                                  VQSLogErrorHandler_LEVEL, lh, TB_MAP(VQSLogErrorHandler),
                                  VQSLogErrorHandler_BASE_ID + 1);
    if (st == 0)
        st = register_error_class(VQSErrorManager_CLASS_NAME, VQSErrorManager_VERSION, VQSErrorManager_MIN_VERSION,
                                  kGenericInterfaceClass, kGenericInterfaceVersion, VQSErrorManager_LEVEL, m,
                                  TB_MAP(VQSErrorManager), VQSErrorManager_BASE_ID + 1);
    return st;
}

} // namespace tb::core
