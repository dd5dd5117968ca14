// The data fragments container XFDL61DataFragments: the object-model node of a model's
// "datafragments" element, whose list "DataFragments" holds one fragment per
// "datafragment" child; Load and Save run over all of them in order.
#include "BindModel.h"
#include "Container.h"
#include "DataFragment.h"
#include "DataFragments_impl.h"
#include "Node.h"
#include "OMNode.h"
#include "OMNode_impl.h"
#include "OMUtils.h"
#include "PropertyMonitor.h"
#include "fragments/fragment_parts.h"
#include "module/classes.h"
#include "modulekit/classes.h"
#include "support/container_class.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_objects.h"

#include "support/node_factory.h"

#define BM_SOURCE u"src/bindmodel/fragments/XFDL61DataFragments"
#include "support/property_update.h"
#include "support/report.h"

namespace tb::bindmodel::fragments {
namespace {

using tb::modulekit::release;

constexpr int16_t kElementNode = 1;

tb::modulekit::ClassGuard g_guard;

// Parse: the standard binding, then the property monitor brings the list "DataFragments"
// in step with the element's "datafragment" children (XFDL 6.1 to 6.5), in document order.
int32_t parse(VQSObject object, VQSObject element) {
    constexpr int32_t loc = kLocContainerParse;
    if (!object) {
        BM_INVALID(loc);
        return -1;
    }
    VQSProc base = VQSObject_LookupClassFunctionW(object, u"OMNode_Parse", kStandardOMNode, kStandardVersion);
    if (!base) {
        BM_CALL(loc, -1);
        return -1;
    }
    int32_t st = OMNode_ParseByProc(object, base, VQS_KIND_WIDE, VQS_KIND_WIDE, element);
    if (st == 0) st = force_property_update(object, BM_SOURCE);
    if (st != 0) BM_CALL(loc, st);
    return st;
}

// Runs `operation` on every fragment of the list in order; the first failure ends the walk.
int32_t run_all(VQSObject object, int32_t (*operation)(VQSObject), int32_t loc) {
    VQSObject *list = nullptr;
    int32_t count = 0;
    int32_t st = Container_GetElementsByListNameW(object, kListName, &list, &count);
    if (st != 0) {
        BM_CALL(loc, st);
        return st;
    }
    for (int32_t i = 0; i < count && st == 0; ++i) {
        if (!list[i]) {
            BM_INVALID(loc);
            st = -1;
        } else if ((st = operation(list[i])) != 0) {
            BM_CALL(loc, st);
        }
    }
    if (list) VQSObject_ReleaseRefListW(list, count);
    return st;
}

int32_t load(VQSObject object) {
    constexpr int32_t loc = kLocContainerLoad;
    if (!object) {
        BM_INVALID(loc);
        return -1;
    }
    int32_t st = 0;
    if (memoria_disabled(loc, &st)) {
        ActualOnDebugStringfW(u"******** MEMORIA IS DISABLED ***********");
        return 0;
    }
    if (st != 0) return st;
    if ((st = run_all(object, &DataFragment_Load, loc)) != 0) return st;
    // The model shows what was filled: it is rebuilt whether or not anything was.
    VQSObject model = nullptr;
    st = OMNode_GetParent(object, &model);
    if (st == 0 && model) st = BindModel_HandleBindModelRebuild(model);
    release(model);
    if (st != 0) BM_CALL(loc, st);
    return st;
}

int32_t save(VQSObject object) {
    constexpr int32_t loc = kLocContainerSave;
    if (!object) {
        BM_INVALID(loc);
        return -1;
    }
    return run_all(object, &DataFragment_Save, loc);
}

} // namespace
} // namespace tb::bindmodel::fragments

namespace tb::bindmodel {

using namespace fragments;

int32_t register_fragments_class() {
    static tb::modulekit::Table<OMNode_SlotCount> omTable;
    static tb::modulekit::Table<DataFragments_SlotCount> own;
    omTable.set(OMNode_Slot_Parse, &fragments::parse);
    own.set(DataFragments_Slot_Load, &fragments::load);
    own.set(DataFragments_Slot_Save, &fragments::save);
    tb::modulekit::ClassDefinition def{};
    def.name = kFragmentsClass;
    def.version = kFragmentsVersion;
    def.interfaceName = u"com.Tamberly.bindmodel.DataFragments";
    def.location = kLocContainerRegister;
    return register_container_class(def, omTable.epv(), own.epv(), g_guard);
}

// The list property "DataFragments": the objects of the "datafragment" children, collected
// in the container list of that name.
int32_t register_list_property() {
    VQSPropertyTableEntry e{};
    e.name = kListName;
    e.className = e.propertyClassName = kFragmentsClass;
    e.classVersion = e.propertyClassVersion = kFragmentsVersion;
    e.nodeType = kElementNode;
    e.localNodeName = u"datafragment";
    e.namespaceURI = kXFDLBase;
    e.startVersion = kFirstXFDL;
    e.endVersion = kLastXFDL;
    e.contentType = 4; // a container list
    e.flags = 8;
    e.bindingKind = 3; // no storage of its own: the container's list
    return PropertyManager_BulkRegisterProperties(0x01000300u, &e, 1);
}

int32_t fragments_on_startup() {
    if (int32_t st = register_list_property(); st != 0) {
        BM_CALL(kLocContainerStartup, st);
        return st;
    }
    return register_node_factory(kFragmentsClass, kFragmentsVersion, u"datafragments", kXfdl61Version, kXfdl65Version, kLocContainerStartup);
}

} // namespace tb::bindmodel
