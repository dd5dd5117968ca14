// What the Generic RSA classes share: counted references that release themselves, the
// object locks, wide texts and lists from the one heap, and the error records of the
// module's source units.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "modulekit/report.h"
#include "sealkit/refs.h"
#include "sealkit/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace tb::rsaseal {

using W = char16_t;

inline constexpr const char16_t *kSrcModule = u"src/signengines/rsa/rsaseal_ext";
inline constexpr const char16_t *kSrcFactory = u"src/signengines/rsa/SERSASecurityEngineFactory";
inline constexpr const char16_t *kSrcEngine = u"src/signengines/rsa/SERSASecurityEngine";
inline constexpr const char16_t *kSrcSignature = u"src/signengines/rsa/SERSASignature";

// The references, heap texts and lists of the engine kit; the locks wait for the
// object system's default time-out.
using sealkit::dup_wide;
using sealkit::list_out;
using sealkit::Ref;
using sealkit::WList;
using sealkit::WText;

class Lock : public sealkit::Lock {
  public:
    Lock(VQSObject o, Mode m) : sealkit::Lock(o, m, VQS_TIMEOUT_DEFAULT) {}
};

// A callee failure passed on: kind 32, message 118; the status to return.
inline int32_t call_failed(const char16_t *src, int32_t location, int32_t status) {
    return sealkit::failed(src, __LINE__, location, status);
}

// Each class keeps a record of its own in every object's data, under the class's token:
// a pointer to an `R` made when the object is created and deleted when it goes.
template <class R> R *record_at(VQSObject o, int32_t token) {
    void *data = nullptr;
    if (!o || VQSObject_GetDataByToken(o, token, &data) != 0 || !data) return nullptr;
    return *static_cast<R **>(data);
}

// Makes the object's record; 0, or the status after an error record at `location`.
template <class R> int16_t make_record(VQSObject o, int32_t token, const char16_t *src, int32_t location) {
    void *data = nullptr;
    if (VQSObject_GetDataByToken(o, token, &data) != 0 || !data)
        return static_cast<int16_t>(call_failed(src, location, -1));
    auto *r = new (std::nothrow) R;
    if (!r) {
        VK_NO_MEMORY(src, location);
        return -1;
    }
    *static_cast<R **>(data) = r;
    return 0;
}

// Takes the object's record out of its data for the caller to end (null when none).
template <class R> std::unique_ptr<R> take_record(VQSObject o, int32_t token) {
    void *data = nullptr;
    if (VQSObject_GetDataByToken(o, token, &data) != 0 || !data) return nullptr;
    auto *r = *static_cast<R **>(data);
    *static_cast<R **>(data) = nullptr;
    return std::unique_ptr<R>(r);
}

// The item `key` of the engine's init data (empty when absent).
std::u16string init_item(VQSObject engine, const char16_t *key);

} // namespace tb::rsaseal

#define RSA_INVALID(src, loc) VK_INVALID(src, loc)
#define RSA_NO_MEMORY(src, loc) VK_NO_MEMORY(src, loc)
#define RSA_CALL(src, loc, cause) VK_CALL(src, loc, cause)
