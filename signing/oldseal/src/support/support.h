// What the adapter's classes share: counted references that release themselves, the
// object locks, wide texts and lists from the one heap, and the error records of the
// module's source units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modulekit/report.h"
#include "sealkit/refs.h"
#include "sealkit/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace tb::oldseal {

using W = char16_t;

inline constexpr const char16_t *kSrcModule = u"src/signengines/ds_support/oldseal";
inline constexpr const char16_t *kSrcFactory = u"src/signengines/ds_support/SEDSSupportSecurityEngineFactory";
inline constexpr const char16_t *kSrcEngine = u"src/signengines/ds_support/SEDSSupportSecurityEngine";
inline constexpr const char16_t *kSrcStore = u"src/signengines/ds_support/SEDSSupportStore";
inline constexpr const char16_t *kSrcCertificate = u"src/signengines/ds_support/SEDSSupportCertificate";
inline constexpr const char16_t *kSrcSignature = u"src/signengines/ds_support/SEDSSupportSignature";
inline constexpr const char16_t *kSrcUtils = u"src/signengines/ds_support/SEDSSupportUtils";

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

// Writes "Calling <name>" before and "Finished <name>" after each call of the old engine.
class OldCall {
  public:
    explicit OldCall(const char *name);
    ~OldCall();
    OldCall(const OldCall &) = delete;
    OldCall &operator=(const OldCall &) = delete;

  private:
    const char *name_;
};

} // namespace tb::oldseal

