// The module entry of sealstage.vqx: the default signing ceremony.
#include "VQX.h"
#include "ceremony/ceremony_class.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "modulekit/report.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_export.h"
#include "tamberly/tb_version.h"

namespace tb::sealstage {

// Registers the class, allocates one ceremony object and publishes it under the criterion,
// stopping with an error record at the first failure. `C_ExtensionInit` calls it after setting the
// global registry pointer. If publishing fails the object is deleted; if it succeeds, only the
// local reference is dropped.
int32_t SigningCeremonyInit(VQSObject registry) {
    constexpr int32_t kLocEntry = 507;
    if (!registry) {
        VK_INVALID(u"src/sealstage", kLocEntry);
        return -1;
    }
    int32_t st = register_ceremony_class();
    if (st != 0) {
        VK_CALL(u"src/sealstage", kLocEntry, st);
        return st;
    }
    VQSObject ceremony = VQSObject_AllocateObjectW(kCeremonyClass, kCeremonyVersion, -1, 0);
    if (!ceremony) {
        VK_CALL(u"src/sealstage", kLocEntry, -1);
        return -1;
    }
    const TBWChar *criteria[] = {kCriterion};
    st = VQXRegisterInterfaceW(registry, ceremony, kCeremonyClass, kCeremonyVersion, 0x01000300u, 1, 0, criteria, 1,
                               nullptr);
    if (st != 0) {
        VQSObject_DeleteObject(ceremony);
        VK_CALL(u"src/sealstage", kLocEntry, st);
        return st;
    }
    VQSObject_ReleaseRef(ceremony);
    return 0;
}

} // namespace tb::sealstage

extern "C" TB_API int16_t C_ExtensionInit(VQSObject, VQSObject vqx) {
    VQSSetGlobalVQXW(vqx);
    ActualOnDebugStringf("sealstage.vqx version %s", TB_VERSION_TEXT);
    // The status is reduced to 0 or -1 before narrowing: 65536 cast straight to 16 bits would read
    // as 0, a success.
    return static_cast<int16_t>(tb::sealstage::SigningCeremonyInit(vqx) != 0 ? -1 : 0);
}
