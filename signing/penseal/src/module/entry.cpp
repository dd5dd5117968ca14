// The module entry of penseal.vqx: the RozUr handwritten-signature engine.
#include "VQX.h"
#include "VQXEvent.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "library/binding.h"
#include "modulekit/report.h"
#include "penseal.h"
#include "sealkit/listen.h"
#include "sealkit/report.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_export.h"
#include "tamberly/tb_version.h"

namespace tb::penseal {
namespace {
constexpr const char16_t *kSrc = u"src/digisign/penseal";
constexpr int32_t kLocEntry = 507;
constexpr int32_t kLocInit = 13575;
constexpr int32_t kLocListener = 13820;
constexpr int32_t kListenerOrder = 10000;

// Reports the status and passes it back, so callers can report and return in one statement.
int32_t failed(int32_t location, int32_t st) { return sealkit::failed(kSrc, __LINE__, location, st); }
} // namespace

// Only subscribes to the startup event; loading and registration happen in
// DSRozUr_ListenerOnStartup.
int32_t DSRozUrInit(VQSObject registry) {
    if (!registry) {
        VK_INVALID(kSrc, kLocInit);
        return -1;
    }
    // The library is looked for once the system has started (the configuration is read
    // then); without it the module stays inert: no engine named "RozUr".
    int32_t st = sealkit::listen_for_event(registry, reinterpret_cast<VQSProc>(&DSRozUr_ListenerOnStartup),
                                           kEventStarted, kListenerOrder);
    return st != 0 ? failed(kLocInit, st) : 0;
}

// The class must be registered first, because the engine object is then allocated by that class
// name.
int32_t register_rozur_engine() {
    int32_t st = register_rozur_class();
    if (st != 0) return failed(kLocListener, st);
    VQSObject engine = VQSObject_AllocateObjectW(kClass, kClassVersion, -1, 0);
    if (!engine) return failed(kLocListener, -1);
    // The engine name is the criterion the object is registered under.
    const TBWChar *criteria[] = {kEngineName};
    st = VQXRegisterInterfaceW(VQSGetGlobalVQXW(), engine, kInterface, kInterfaceVersion, 0x01000300u,
                               0x01000300u, 0, criteria, 1, nullptr);
    // Drops this function's own reference, also when the registration failed.
    VQSObject_ReleaseRef(engine);
    return st != 0 ? failed(kLocListener, st) : 0;
}

} // namespace tb::penseal

// Runs at system startup and joins the steps: read the configured name, bind the library, register
// the engine. Its order matters, as the engine's slots need the bound library.
extern "C" int16_t DSRozUr_ListenerOnStartup(VQSObject listener, VQSObject event) {
    using namespace tb::penseal;
    if (!listener || !event) {
        VK_INVALID(kSrc, kLocListener);
        return -1;
    }
    uint32_t type = 0;
    int32_t st = VQXGetEventType(event, &type);
    if (st != 0) return static_cast<int16_t>(failed(kLocListener, st));
    // Other event types are passed over without an error.
    if (type != kEventStarted) return 0;
    // No configured name or a failed load returns 0, so a missing library does not count as a
    // startup error.
    if (!bind_library(configured_library_name())) return 0;
    return static_cast<int16_t>(register_rozur_engine());
}

extern "C" TB_API int16_t C_ExtensionInit(VQSObject, VQSObject vqx) {
    using namespace tb::penseal;
    // Must come before the startup event, when register_rozur_engine reads this global to register
    // the engine.
    VQSSetGlobalVQXW(vqx);
    ActualOnDebugStringf("penseal.vqx version %s", TB_VERSION_TEXT);
    int32_t st = DSRozUrInit(vqx);
    if (st != 0) {
        VK_CALL(kSrc, kLocEntry, st);
        return static_cast<int16_t>(st);
    }
    return 0;
}
