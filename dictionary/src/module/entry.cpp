// The module entry of dictionary.vqx: C_ExtensionInit registers a listener for event 24003
// (system initialisation complete), which registers the module's eight classes and makes
// them creatable through the dictionary manager.
#include "VQX.h"
#include "VQXEvent.h"
#include "VQXListener.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "module/entry.h"
#include "support/common.h"
#include "support/register.h"
#include "tamberly/debuglog.h"
#include "tamberly/tb_export.h"
#include "tamberly/tb_version.h"

#define DI_SOURCE u"src/dictionary/dictionary_ext"

namespace tb::dictionary {

constexpr int32_t kLocExtensionInit = 507;
constexpr int32_t kLocStartup = 1439;
namespace {


int32_t (*const kRegistrations[])() = {
    register_filter_map_class,  register_xfdl_dictionary_class, register_xfdl_iterator_class,
    register_xml_dictionary_class, register_url_encoded_class,  register_template_class,
    register_edit_check_class,  register_mandatory_class,
};

} // namespace

// The listener: on event 24003 the classes in their order, stopping at the first failure.
int16_t dictionary_on_startup(VQSObject listener, VQSObject event) {
    if (!listener || !event) {
        DI_INVALID(kLocStartup);
        return -1;
    }
    uint32_t type = 0;
    if (int32_t st = VQXGetEventType(event, &type); st != 0) {
        DI_CALL(kLocStartup, st);
        return -1;
    }
    if (type != kEventStartupComplete) return 0;
    for (auto *step : kRegistrations) {
        if (int32_t st = step(); st != 0) {
            DI_CALL(kLocStartup, st);
            return -1;
        }
    }
    return 0;
}

} // namespace tb::dictionary

extern "C" TB_API int16_t C_ExtensionInit(VQSObject extension, VQSObject vqx) {
    VQSSetGlobalVQXW(vqx);
    ActualOnDebugStringf("dictionary.vqx version %s", TB_VERSION_TEXT);
    using namespace tb::dictionary;
    if (!extension || !vqx) {
        DI_INVALID(kLocExtensionInit);
        return -1;
    }
    VQSObject listener = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", kVersion1, -1, 0);
    if (!listener) {
        DI_CALL(kLocExtensionInit, -1);
        return -1;
    }
    int32_t st = VQXListener_SetObjectProcW(listener, reinterpret_cast<VQSProc>(&dictionary_on_startup),
                                            kHandleEventId);
    if (st == 0) st = VQXRegisterListener(vqx, listener, kEventStartupComplete, kListenerOrder);
    VQSObject_ReleaseRef(listener);
    if (st != 0) {
        DI_CALL(kLocExtensionInit, st);
        return -1;
    }
    return 0;
}
