// Per-object records that a class keeps under its class name with VQSObject_SetData:
// made when an object of the class starts, found by its methods, forgotten when it ends.
#pragma once

#include <cerrno>
#include <new>

#include "core_report.h"
#include "objects/object_system.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

// The record kept under `className`, or null (no object, or none kept).
template <class T> T *object_record(VQSObject object, const char16_t *className) {
    void *d = nullptr;
    if (!object || VQSObject_GetData(object, className, &d) != 0) return nullptr;
    return static_cast<T *>(d);
}

// Makes a new T and keeps it under `className`. A failure is registered at `location`
// under the caller's source unit and line (use TB_ATTACH_RECORD).
template <class T>
TBStatus attach_object_record(VQSObject object, const char16_t *className, const char *source, int32_t line,
                              int32_t location) {
    auto *d = new (std::nothrow) T;
    if (!d) {
        register_error(source, line, TB_ERRKIND_NEW, errno, location, TB_MSG_OUT_OF_MEMORY, nullptr);
        return -1;
    }
    TBStatus st = VQSObject_SetData(object, className, d);
    if (st != 0) {
        delete d;
        register_error(source, line, TB_ERRKIND_CALL, st, location, TB_MSG_CALL_FAILED, nullptr);
        return st;
    }
    return 0;
}

// Forgets the record kept under `className` once the caller has deleted it.
inline TBStatus detach_object_record(VQSObject object, const char16_t *className, const char *source,
                                     int32_t line, int32_t location) {
    TBStatus st = VQSObject_SetData(object, className, nullptr);
    if (st != 0) register_error(source, line, TB_ERRKIND_CALL, st, location, TB_MSG_CALL_FAILED, nullptr);
    return st;
}

} // namespace tb::core

#define TB_ATTACH_RECORD(T, object, className, loc) \
    ::tb::core::attach_object_record<T>((object), (className), TB_SOURCE, __LINE__, (loc))
#define TB_DETACH_RECORD(object, className, loc) \
    ::tb::core::detach_object_record((object), (className), TB_SOURCE, __LINE__, (loc))
