// The module entry of lintrules.vqx: C_ExtensionInit registers a listener for event 24003,
// which adds the default lint handlers to the set "DefaultZidadSet" of the lint manager
// (made by the lint framework's own listener, which runs before this one).
#include <atomic>

#include "VQX.h"
#include "VQXEvent.h"
#include "VQXListener.h"
#include "ZidadHandler.h"
#include "ZidadManager.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "module/entry.h"
#include "rules/handlers.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_export.h"
#include "tamberly/tb_version.h"

namespace tb::lintrules {
namespace {

constexpr int32_t kLocExtensionInit = 507;
constexpr int32_t kLocStartup = 6500;
constexpr int32_t kLocCreateHandlers = 6501;
constexpr uint32_t kEventStartupComplete = 24003;
constexpr int32_t kListenerOrder = 3000;
constexpr int32_t kHandleEventId = 658;
constexpr uint32_t kVersion = 0x01000300u;
constexpr uint32_t kRunType = 0;
// The constraint kinds handed to ZidadManager_AddHandlerW: kNameEquals goes with the option name
// of a table row, kEveryNode with a null constraint.
constexpr uint32_t kNameEquals = 0;
constexpr uint32_t kEveryNode = 2;

// Adds one handler with the procedure; the module's reference is given back.
int32_t add_handler(VQSObject manager, HandlerProc proc, uint32_t constraintType, const char16_t *constraint) {
    VQSObject handler = VQSObject_AllocateObjectW(u"com.vexo.zidad.ZidadHandler", kVersion, -1, 0);
    if (!handler) {
        LR_CALL(kLocCreateHandlers, -1);
        return -1;
    }
    // The procedure is set before the handler joins the set, so the set never receives a handler
    // without its Run procedure; a failure here skips the add.
    int32_t st = ZidadHandler_SetObjectProcW(handler, reinterpret_cast<VQSProc>(proc), kRunMethodId);
    if (st == 0) st = ZidadManager_AddHandlerW(manager, handler, kRunType, constraintType, constraint, kDefaultSet);
    // Released before st is tested, so success and failure both give back the reference from the
    // allocation.
    VQSObject_ReleaseRef(handler);
    if (st != 0) {
        LR_CALL(kLocCreateHandlers, st);
        return -1;
    }
    return 0;
}

} // namespace

int32_t create_default_handlers(VQSObject manager) {
    if (!manager) {
        LR_INVALID(kLocCreateHandlers);
        return -1;
    }
    int32_t count = 0;
    const HandlerRow *rows = handler_table(&count);
    // The first failure ends the loop and leaves out the generic handler too; handlers added
    // before it stay in the set, since nothing here removes them.
    for (int32_t i = 0; i < count; ++i)
        if (add_handler(manager, rows[i].proc, kNameEquals, rows[i].option) != 0) return -1;
    return add_handler(manager, &generic_handler, kEveryNode, nullptr);
}

int16_t lintrules_on_startup(VQSObject listener, VQSObject event) {
    if (!listener || !event) {
        LR_INVALID(kLocStartup);
        return -1;
    }
    uint32_t type = 0;
    if (int32_t st = VQXGetEventType(event, &type); st != 0) {
        LR_CALL(kLocStartup, st);
        return -1;
    }
    if (type != kEventStartupComplete) return 0;
    // The handlers are added once: a later event 24003 adds nothing again.
    static std::atomic<bool> added{false};
    if (added.load()) return 0;
    VQSObject manager = nullptr;
    int32_t st = ZidadManager_GetSingleton(&manager);
    // A success that yields no manager is turned into -1, so the registration below runs only with
    // a manager and the failure still reaches the record.
    if (st == 0 && !manager) st = -1;
    if (st == 0) st = create_default_handlers(manager);
    if (manager) VQSObject_ReleaseRef(manager);
    if (st != 0) {
        LR_CALL(kLocStartup, st);
        return -1;
    }
    // Set last, once every handler is in: a failed attempt leaves it false, so the next event
    // 24003 runs the registration again from the first row.
    added.store(true);
    return 0;
}

} // namespace tb::lintrules

extern "C" TB_API int16_t C_ExtensionInit(VQSObject extension, VQSObject vqx) {
    VQSSetGlobalVQXW(vqx);
    ActualOnDebugStringf("lintrules.vqx version %s", TB_VERSION_TEXT);
    using namespace tb::lintrules;
    if (!extension || !vqx) {
        LR_INVALID(kLocExtensionInit);
        return -1;
    }
    VQSObject listener = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", kVersion, -1, 0);
    if (!listener) {
        LR_CALL(kLocExtensionInit, -1);
        return -1;
    }
    // Procedure first, registration second: once registered, the listener can be called. The
    // registration names event 24003, and lintrules_on_startup checks the type again itself.
    int32_t st = VQXListener_SetObjectProcW(listener, reinterpret_cast<VQSProc>(&lintrules_on_startup), kHandleEventId);
    if (st == 0) st = VQXRegisterListener(vqx, listener, kEventStartupComplete, kListenerOrder);
    // The local reference goes back whether or not the registration succeeded; st is reported
    // afterwards.
    VQSObject_ReleaseRef(listener);
    if (st != 0) {
        LR_CALL(kLocExtensionInit, st);
        return -1;
    }
    return 0;
}
