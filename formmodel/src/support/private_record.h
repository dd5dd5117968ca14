// The private record a class keeps on each of its objects, in the object's data slot of
// the record's name: made by the class's creation listener, found by its procedures and
// taken back by its destruction listener.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "support/report.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace tb::formmodel {

// The object's record of `name`; null for a null object or one without the record.
template <class R> R *record_of(VQSObject object, const char16_t *name) {
    void *data = nullptr;
    if (!object || VQSObject_GetDataW(object, name, &data) != 0) return nullptr;
    return static_cast<R *>(data);
}

// Makes a new record and keeps it on the object: 0, -1 when out of memory or the status of
// the object system; a failure is recorded at `blame`. `made` receives the record.
template <class R> int32_t attach_record(VQSObject object, const char16_t *name, Blame blame, R **made = nullptr) {
    if (made) *made = nullptr;
    auto *rec = new (std::nothrow) R;
    if (!rec) {
        if (blame.source)
            report(blame.source, __LINE__, TB_ERRKIND_NEW, 0, blame.location, TB_MSG_OUT_OF_MEMORY);
        return -1;
    }
    if (int32_t st = VQSObject_SetDataW(object, name, rec); st != 0) {
        delete rec;
        if (blame.source) report(blame.source, __LINE__, TB_ERRKIND_CALL, st, blame.location, TB_MSG_CALL_FAILED);
        return st;
    }
    if (made) *made = rec;
    return 0;
}

// Takes the record off the object and hands it over (null when it has none).
template <class R> std::unique_ptr<R> detach_record(VQSObject object, const char16_t *name) {
    R *rec = record_of<R>(object, name);
    if (rec) VQSObject_SetDataW(object, name, nullptr);
    return std::unique_ptr<R>(rec);
}

} // namespace tb::formmodel
