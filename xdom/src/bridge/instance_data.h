// Instance data of the module's classes: one zero-filled record per object, stored under
// the class name by the creation listener, read back by every method, freed by the
// deletion listener.
#pragma once

#include <cstdlib>
#include <type_traits>

#include "support/report.h"
#include "tamberly/legacy_objects.h"

namespace tb::xdom {

// The object system's answer for an object without data under a name.
inline constexpr int32_t kStatusNoData = 150;

// Allocates a zero-filled record and stores it on the object (creation listeners):
// 0, or -1 after 108 (no memory) or 118 (not stored; the record is freed).
template <class R>
TBStatus create_record(VQSObject object, const char16_t *className, int32_t location, R **made = nullptr) {
    static_assert(std::is_trivially_default_constructible_v<R> && std::is_trivially_destructible_v<R>,
                  "records are zero-filled blocks");
    void *record = std::calloc(1, sizeof(R));
    if (!record) {
        XDOM_NO_MEMORY(location);
        return -1;
    }
    int32_t st = VQSObject_SetDataW(object, className, record);
    if (st != 0) {
        std::free(record);
        XDOM_CALL(location, st);
        return -1;
    }
    if (made) *made = static_cast<R *>(record);
    return 0;
}

// The object's record; null after an error record (kind 32, message 118) when it has none.
template <class R> R *get_record(VQSObject object, const char16_t *className, int32_t location) {
    void *record = nullptr;
    int32_t st = object ? VQSObject_GetDataW(object, className, &record) : -1;
    if (st != 0 || !record) {
        XDOM_CALL(location, st);
        return nullptr;
    }
    return static_cast<R *>(record);
}

// The record for a deletion listener: null without an error when the object has none
// (status 150); the caller frees it with `std::free` after releasing what it owns.
template <class R> R *record_for_deletion(VQSObject object, const char16_t *className, int32_t location,
                                          TBStatus *status) {
    void *record = nullptr;
    int32_t st = VQSObject_GetDataW(object, className, &record);
    *status = 0;
    if (st == kStatusNoData) return nullptr;
    if (st != 0) {
        XDOM_CALL(location, st);
        *status = -1;
        return nullptr;
    }
    VQSObject_SetDataW(object, className, nullptr);
    return static_cast<R *>(record);
}

} // namespace tb::xdom
