// The module entry of padseal.vqx: the signature-pad engine's classes and its factory are
// registered at once, so the engine is there as soon as the module is loaded.
#include "VQX.h"
#include "engine/engine.h"
#include "engine/glue.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "modulekit/report.h"
#include "tamberly/debuglog.h"
#include "tamberly/tb_export.h"
#include "tamberly/tb_version.h"

extern "C" TB_API int16_t C_ExtensionInit(VQSObject, VQSObject vqx) {
    VQSSetGlobalVQXW(vqx);
    ActualOnDebugStringf("padseal.vqx version %s", TB_VERSION_TEXT);
    if (!vqx) {
        VK_INVALID(u"src/padseal/module/entry", tb::padseal::kLocExtensionInit);
        return -1;
    }
    try {
        return tb::padseal::register_engine() == 0 ? 0 : -1;
    } catch (...) {
        tb::padseal::report_exception(tb::padseal::kLocExtensionInit);
        return -1;
    }
}
