// The module entry of rsaseal.vqx: the "Generic RSA" engine.
#include "VQX.h"
#include "VQXEvent.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "SecurityManager.h"
#include "rsaseal.h"
#include "sealkit/listen.h"
#include "support/support.h"
#include "tamberly/debuglog.h"
#include "tamberly/tb_export.h"
#include "tamberly/tb_version.h"

namespace tb::rsaseal {
namespace {
constexpr int32_t kLocInit = 13544;
constexpr int32_t kLocListener = 13545;
constexpr int32_t kLocEntry = 507;
constexpr int32_t kListenerOrder = 1000;
constexpr const char16_t *kSrc = kSrcModule;
} // namespace

// Stops at the first step that fails. The classes come before the listener because the listener's
// work allocates kFactoryClass, and the factory in turn creates engines of kEngineClass.
int32_t SERSAInit(VQSObject registry) {
    if (!registry) {
        RSA_INVALID(kSrc, kLocInit);
        return -1;
    }
    int32_t st = register_signature_class();
    if (st == 0) st = register_engine_class();
    if (st == 0) st = register_factory_class();
    if (st == 0)
        st = sealkit::listen_for_event(registry, reinterpret_cast<VQSProc>(&SERSA_ListenerOnStartup), kEventStarted,
                                       kListenerOrder);
    return st != 0 ? call_failed(kSrc, kLocInit, st) : 0;
}

int32_t register_factory_with_manager() {
    // The local reference is dropped when this function returns, so the factory lives on only
    // through the security manager.
    Ref factory(VQSObject_AllocateObjectW(kFactoryClass, kFactoryVersion, -1, 0));
    if (!factory) return call_failed(kSrc, kLocListener, -1);
    Ref manager;
    int32_t st = SecurityManager_GetSingleton(manager.out());
    // Success without a manager is turned into a failure, so the registration below is not tried
    // with a null manager.
    if (st == 0 && !manager) st = -1;
    if (st == 0) st = SecurityManager_RegisterSecurityEngineFactory(manager.get(), factory.get());
    return st != 0 ? call_failed(kSrc, kLocListener, st) : 0;
}

} // namespace tb::rsaseal

extern "C" int16_t SERSA_ListenerOnStartup(VQSObject listener, VQSObject event) {
    using namespace tb::rsaseal;
    if (!listener || !event) {
        RSA_INVALID(kSrc, kLocListener);
        return -1;
    }
    uint32_t type = 0;
    int32_t st = VQXGetEventType(event, &type);
    if (st != 0) return static_cast<int16_t>(call_failed(kSrc, kLocListener, st));
    // Other event types are ignored and reported as success.
    if (type != kEventStarted) return 0;
    return static_cast<int16_t>(register_factory_with_manager());
}

extern "C" TB_API int16_t C_ExtensionInit(VQSObject, VQSObject vqx) {
    using namespace tb::rsaseal;
    // Comes first, so that the global is set before SERSAInit registers classes and the listener.
    VQSSetGlobalVQXW(vqx);
    ActualOnDebugStringf("rsaseal.vqx version %s", TB_VERSION_TEXT);
    int32_t st = SERSAInit(vqx);
    if (st != 0) {
        RSA_CALL(kSrc, kLocEntry, st);
        // A failed registration is returned to the host as the result of loading the module.
        return static_cast<int16_t>(st);
    }
    return 0;
}
