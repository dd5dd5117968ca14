// The module entry of oldseal.vqx: the adapter for older signing engines.
#include "DefaultSecurityEngineFactory.h"
#include "DigitalSignature.h"
#include "SecurityManager.h"
#include "VQSUserData.h"
#include "VQX.h"
#include "VQXEvent.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "oldseal.h"
#include "sealkit/listen.h"
#include "support/support.h"
#include "tamberly/debuglog.h"
#include "tamberly/tb_export.h"
#include "tamberly/tb_version.h"

namespace tb::oldseal {
namespace {
constexpr int32_t kLocEntry = 507;
constexpr int32_t kLocListener = 13487;
constexpr int32_t kListenerOrder = 65000;
constexpr const char16_t *kSrc = kSrcModule;
} // namespace

// The steps run in a chain: the first nonzero status skips the rest and is the one reported. The
// listener comes last because its events allocate a factory of a class registered here.
int32_t SEDSSupportInit(VQSObject registry) {
    if (!registry) {
        VK_INVALID(kSrc, kLocEntry);
        return -1;
    }
    int32_t st = register_certificate_class();
    if (st == 0) st = register_store_class();
    if (st == 0) st = register_signature_class();
    if (st == 0) st = register_engine_class();
    if (st == 0) st = register_factory_class();
    if (st == 0)
        st = sealkit::listen_for_registration(registry, reinterpret_cast<VQSProc>(&OldSeal_Listener), kOldInterface,
                                              kListenerOrder);
    return st != 0 ? call_failed(kSrc, kLocEntry, st) : 0;
}

// Fills the factory completely (name, engine class, info, parameters, old engine) before the
// manager gets it, so a failure on the way leaves nothing registered and the Ref drops the
// half-made factory.
int32_t adapt_old_engine(VQSObject old) {
    if (!old) {
        VK_INVALID(kSrc, kLocListener);
        return -1;
    }
    WText name;
    int32_t st;
    {
        // The inner block ends the OldCall right after the call, so the "Finished" line is written
        // before a failure is reported.
        OldCall call("DSGetSigningEngine");
        st = DSGetSigningEngineW(old, nullptr, name.out());
    }
    if (st != 0) return call_failed(kSrc, kLocListener, st);
    // An engine without a name is skipped, not failed: no factory exists yet and the listener
    // returns 0.
    if (name.empty()) return 0;
    Ref factory(VQSObject_AllocateObjectW(kFactoryClass, kFactoryVersion, -1, 0));
    if (!factory) return call_failed(kSrc, kLocListener, -1);
    if ((st = DefaultSecurityEngineFactory_SetNameW(factory.get(), name.get())) == 0)
        st = DefaultSecurityEngineFactory_SetSecurityEngineClassW(factory.get(), kEngineClass, kEngineVersion);
    if (st != 0) return call_failed(kSrc, kLocListener, st);
    WText description;
    int32_t count = 0;
    uint32_t flags = 0;
    {
        OldCall call("DSGetInfo");
        st = DSGetInfoW(old, nullptr, description.out(), &count, &flags);
    }
    if (st != 0) return call_failed(kSrc, kLocListener, st);
    // Only bit 0 of the flags counts: flags 1 or 3 set status 3, flags 0 or 2 set status 2.
    if ((st = DefaultSecurityEngineFactory_SetInfoW(factory.get(), 1, description.get())) == 0)
        st = DefaultSecurityEngineFactory_SetStatus(factory.get(), (flags & 1u) ? 3u : 2u);
    if (st != 0) return call_failed(kSrc, kLocListener, st);
    // The texts and the value list are declared inside the loop so that each parameter starts with
    // empty holders. A count of 0 skips the loop and gives a factory without parameters.
    for (int32_t i = 0; i < count; ++i) {
        WText pname, pdescription, pdefault;
        WList values;
        int32_t type = 0;
        uint32_t kind = 0;
        {
            OldCall call("DSGetParamInfo");
            st = DSGetParamInfoW(old, i, pname.out(), pdescription.out(), &type, &values.items, &values.count,
                                 pdefault.out(), &kind);
        }
        if (st != 0) return call_failed(kSrc, kLocListener, st);
        // The parameter name is passed twice, and the kind goes in both mapped and as received:
        // kind 4 arrives as 3 and as 4.
        st = DefaultSecurityEngineFactory_SetParamInfoW(factory.get(), i, pname.get(), pname.get(),
                                                        pdescription.get(), mapped_param_kind(kind), values.items,
                                                        values.count, pdefault.get(), kind);
        if (st != 0) return call_failed(kSrc, kLocListener, st);
    }
    // The -1 lets the engine's object flags decide whether a reference is taken. bind_old_engine
    // reports its own failures, so the status is returned without a second report.
    if ((st = bind_old_engine(factory.get(), old, -1, nullptr, kLocListener, kSrc)) != 0) return st;
    Ref manager;
    // Success without a manager is turned into -1, so that the registration below is skipped and
    // the case is reported.
    if ((st = SecurityManager_GetSingleton(manager.out())) == 0 && !manager) st = -1;
    if (st == 0) st = SecurityManager_RegisterSecurityEngineFactory(manager.get(), factory.get());
    return st != 0 ? call_failed(kSrc, kLocListener, st) : 0;
}

} // namespace tb::oldseal

extern "C" int16_t OldSeal_Listener(VQSObject listener, VQSObject event) {
    using namespace tb::oldseal;
    if (!listener || !event) {
        VK_INVALID(kSrc, kLocListener);
        return -1;
    }
    uint32_t type = 0;
    int32_t st = VQXGetEventType(event, &type);
    if (st != 0) return static_cast<int16_t>(call_failed(kSrc, kLocListener, st));
    // Other events are none of the adapter's business and count as handled with 0.
    if (type != kEventRegistration) return 0;
    Ref data;
    if ((st = VQXGetEventData(event, data.out())) != 0 || !data) return static_cast<int16_t>(call_failed(kSrc, kLocListener, st));
    VQSObject old = nullptr;
    if ((st = VQUDGetInterface(data.get(), &old)) != 0 || !old)
        return static_cast<int16_t>(call_failed(kSrc, kLocListener, st));
    st = adapt_old_engine(old);
    // Gives back the reference that came with the interface, whatever the result; the factory
    // holds one of its own from bind_old_engine. An engine that is not counted must not be
    // released.
    if (__atomic_load_n(&old->flags, __ATOMIC_RELAXED) & VQS_OBJ_COUNTED) VQSObject_ReleaseRef(old);
    return static_cast<int16_t>(st);
}

extern "C" TB_API int16_t C_ExtensionInit(VQSObject, VQSObject vqx) {
    using namespace tb::oldseal;
    VQSSetGlobalVQXW(vqx);
    ActualOnDebugStringf("oldseal.vqx version %s", TB_VERSION_TEXT);
    // The same object serves as the global VQX and as the registry to listen on. Every nonzero
    // status is reduced to -1 for the loader.
    int32_t st = SEDSSupportInit(vqx);
    return st != 0 ? -1 : 0;
}
