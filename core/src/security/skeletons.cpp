// The default classes of the security interfaces, generated from their definitions. The
// core registers them while it starts, before any class that derives from them.
#include <iterator>

#include "security/security.h"
#include "security_skels.h"

namespace tb::core {

TBStatus register_security_interface_classes() {
    int32_t (*const registrations[])(void) = {
        VQS_Certificate_RegisterClass,     VQS_CertificateVerifier_RegisterClass,
        VQS_CRL_RegisterClass,             VQS_Hash_RegisterClass,
        VQS_PacketCallback_RegisterClass,  VQS_SecurityEngine_RegisterClass,
        VQS_SecurityEngineFactory_RegisterClass, VQS_Signature_RegisterClass,
        VQS_Store_RegisterClass,           VQS_TabletCaptureData_RegisterClass,
        VQS_TabletHardware_RegisterClass,
    };
    for (auto registration : registrations) {
        const int32_t st = registration();
        if (st != 0) return static_cast<TBStatus>(st);
    }
    return 0;
}

} // namespace tb::core
