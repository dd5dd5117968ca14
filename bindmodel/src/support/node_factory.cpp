// Registration of the data-model classes' node factories.
#include "support/node_factory.h"

#include "NodeFactory.h"
#include "ObjectModelManager.h"
#include "VQX.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "modulekit/classes.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/xfdl_namespace.h"

#define BM_SOURCE u"src/bindmodel/support/node_factory"
#include "support/report.h"

namespace tb::bindmodel {

int32_t register_node_factory(const char16_t *className, uint32_t classVersion, const char16_t *localName,
                              uint32_t lowest, uint32_t highest, int32_t location) {
    constexpr uint32_t kStandardVersion = 0x01000300u;
    VQSObject manager = nullptr;
    int16_t match = 3;
    int32_t st = VQXLookupInterfaceW(VQSGetGlobalVQXW(), u"com.Tamberly.formmodel.ObjectModelManager",
                                     kStandardVersion, 0, nullptr, 0, &match, &manager);
    if (st != 0) {
        BM_CALL(location, st);
        return st;
    }
    if (!manager) return 0;
    VQSObject factory =
        VQSObject_AllocateObjectW(u"com.Tamberly.formmodel.StandardNodeFactory", kStandardVersion, 0, 0);
    if (!factory) {
        modulekit::release(manager);
        BM_CALL(location, 0);
        return -1;
    }
    st = NodeFactory_SetNodeClassW(factory, className, classVersion);
    if (st == 0)
        st = ObjectModelManager_RegisterNodeFactoryRangeW(manager, factory, u"" TB_NAMESPACE_BASE_URI "/XFDL/", lowest,
                                                          highest, localName);
    modulekit::release(manager);
    modulekit::release(factory);
    if (st != 0) BM_CALL(location, st);
    return st;
}

} // namespace tb::bindmodel
