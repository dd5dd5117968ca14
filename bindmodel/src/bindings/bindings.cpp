// XFDL60Bindings: the `bindings` element of a form's data model, a container whose list
// "Bindings" holds the XFDL60Binding objects of its `bind` children in document order.
#include <string>

#include "Bindings_impl.h"
#include "Container.h"
#include "Node.h"
#include "OMNode_impl.h"
#include "OMUtils.h"
#include "PropertyManager.h"
#include "PropertyMonitor.h"
#include "bindings/binding.h"
#include "bindings/held.h"
#include "module/classes.h"
#include "modulekit/classes.h"
#include "support/container_class.h"
#include "support/inherited_parse.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/xfdl_namespace.h"

#include "support/node_factory.h"

#define BM_SOURCE u"src/bindmodel/bindings/XFDL60Bindings"
#include "support/property_update.h"
#include "support/report.h"

namespace tb::bindmodel::bindings {
namespace {

enum : int32_t {
    kLocRegister = 3661,
    kLocStartup = 3664,
    kLocParse = 3665,
    // Named when there is no monitor to update.
};

constexpr const char16_t *kBindingsList = u"Bindings";
constexpr int16_t kElementNode = 1;

modulekit::ClassGuard g_guard;

int32_t failed(int32_t location, int32_t status) {
    BM_CALL(location, status);
    return status != 0 ? status : -1;
}

// The container's Parse: the inherited object-model parse binds it to its element, then its
// property monitor brings the list "Bindings" in step with the element's `bind` children
// (a binding already listed for a child stays and reads its settings again).
int32_t parse(VQSObject container, VQSObject element) {
    if (!container) {
        BM_INVALID(kLocParse);
        return -1;
    }
    if (int32_t st = inherited_parse(container, kBindingsClass, kVersion, element); st != 0)
        return failed(kLocParse, st);
    if (int32_t st = force_property_update(container, BM_SOURCE); st != 0) return failed(kLocParse, st);
    return 0;
}

int32_t register_property() {
    VQSPropertyTableEntry e{};
    e.name = kBindingsList;
    e.className = kBindingsClass;
    e.classVersion = kVersion;
    e.propertyClassName = kBindingsClass;
    e.propertyClassVersion = kVersion;
    e.nodeType = kElementNode;
    e.localNodeName = u"bind";
    e.namespaceURI = u"" TB_NAMESPACE_BASE_URI "/XFDL/";
    e.startVersion = kFirstVersion;
    e.endVersion = kLastVersion;
    e.contentType = 4; // a list of child nodes, held in the container list of that name
    e.flags = 8;       // refreshed when the node is parsed
    e.bindingKind = 3; // the container
    return PropertyManager_BulkRegisterProperties(0x01000300u, &e, 1);
}

} // namespace
} // namespace tb::bindmodel::bindings

namespace tb::bindmodel {

using namespace bindings;

int32_t register_bindings_class() {
    static modulekit::Table<OMNode_SlotCount> omTable;
    static modulekit::Table<1> ownTable;
    omTable.set(OMNode_Slot_Parse, &parse);
    ownTable.slotCount = 0;
    ownTable.version = Bindings_VERSION;
    modulekit::ClassDefinition def{};
    def.name = kBindingsClass;
    def.version = kVersion;
    def.interfaceName = u"com.Tamberly.bindmodel.Bindings";
    def.interfaceVersion = Bindings_VERSION;
    def.location = kLocRegister;
    def.source = BM_SOURCE;
    return register_container_class(def, omTable.epv(), ownTable.epv(), g_guard);
}

int32_t bindings_on_startup() {
    if (int32_t st = register_property(); st != 0) return failed(kLocStartup, st);
    return register_node_factory(kBindingsClass, kVersion, u"bindings", kXfdl60Version, kXfdl65Version, kLocStartup);
}

} // namespace tb::bindmodel
