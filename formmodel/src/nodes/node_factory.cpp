// The standard node factory: creates object-model nodes of one configured class and lets
// each parse the element it is given. Which factory serves which element is the object
// model manager's business; the factory looks at nothing but its class.
#include "NodeFactory_impl.h"
#include "OMNode.h"
#include "module/classes.h"
#include "nodes/class_support.h"
#include "support/report.h"
#include "tamberly/argsmap.h"
#include "tamberly/cp_string.h"

#define FM_SOURCE u"src/formmodel/StandardNodeFactory"

namespace tb::formmodel::nodes {
namespace {

constexpr const char16_t *kClass = u"com.Tamberly.formmodel.StandardNodeFactory";
constexpr int32_t kLocRegister = 3647;
constexpr int32_t kLocSetNodeClass = 3650;
constexpr int32_t kLocCreateNode = 3651;
constexpr int32_t kLocInScope = 6366;
constexpr int32_t kLocOutOfScope = 6367;
constexpr uint32_t kTypeString = 0x10000;
constexpr uint32_t kTypeUnsignedLong = 0x40000;

struct FactoryRecord {
    TBWChar *className; // owned, may be absent
    uint32_t classVersion;
};

int32_t g_dataToken = 0;
ClassGuard g_guard;

FactoryRecord *record_of(VQSObject object, int32_t location) {
    void *data = nullptr;
    int32_t st = VQSObject_GetDataByToken(object, g_dataToken, &data);
    if (st != 0 || !data) {
        FM_CALL(location, st != 0 ? st : -1);
        return nullptr;
    }
    return static_cast<FactoryRecord *>(data);
}

int32_t set_node_class(VQSObject object, const TBWChar *className, uint32_t classVersion) {
    if (!object) {
        FM_INVALID(kLocSetNodeClass);
        return -1;
    }
    FactoryRecord *rec = record_of(object, kLocSetNodeClass);
    if (!rec) return -1;
    if (int32_t st = cp_replaceW(&rec->className, className); st != 0) {
        FM_CALL(kLocSetNodeClass, st);
        return st;
    }
    rec->classVersion = classVersion;
    return 0;
}

int32_t create_node(VQSObject object, const TBWChar *, const TBWChar *, VQSObject element, VQSObject *node) {
    if (!object || !node) {
        FM_INVALID(kLocCreateNode);
        return -1;
    }
    *node = nullptr;
    FactoryRecord *rec = record_of(object, kLocCreateNode);
    if (!rec) return -1;
    VQSObject created = rec->className ? VQSObject_AllocateObjectW(rec->className, rec->classVersion, 0, 0) : nullptr;
    if (!created) {
        FM_CALL(kLocCreateNode, 0);
        return -1;
    }
    if (int32_t st = OMNode_Parse(created, element); st != 0) {
        FM_CALL(kLocCreateNode, st);
        release(created);
        return st;
    }
    *node = created;
    return 0;
}

int32_t in_scope(VQSObject object, uintptr_t, AMArgsMap *args) {
    FactoryRecord *rec = record_of(object, kLocInScope);
    if (!rec) return -1;
    if (!args) return 0;
    cp_clearW(&rec->className);
    rec->className = reinterpret_cast<TBWChar *>(AM_Get(args, u"className", kTypeString));
    rec->classVersion = static_cast<uint32_t>(AM_Get(args, u"classVersion", kTypeUnsignedLong));
    return 0;
}

int32_t out_of_scope(VQSObject object, uintptr_t) {
    FactoryRecord *rec = record_of(object, kLocOutOfScope);
    if (!rec) return -1;
    cp_clearW(&rec->className);
    return 0;
}

// Deletion frees the name too, so a factory that never went out of scope leaks nothing.
TBStatus on_destruction(VQSObject object) {
    void *data = nullptr;
    if (VQSObject_GetDataByToken(object, g_dataToken, &data) == 0 && data)
        cp_clearW(&static_cast<FactoryRecord *>(data)->className);
    return 0;
}

} // namespace
} // namespace tb::formmodel::nodes

using namespace tb::formmodel::nodes;

int32_t VQS_StandardNodeFactory_RegisterClass() {
    static Table<NodeFactory_SlotCount> table;
    table.set(NodeFactory_Slot_SetNodeClass, &set_node_class);
    table.set(NodeFactory_Slot_CreateNode, &create_node);
    ClassDefinition def{};
    def.name = kClass;
    def.interfaceName = u"com.Tamberly.formmodel.NodeFactory";
    def.location = kLocRegister;
    def.levelCount = 2;
    def.levels[1] = {table.epv(), nullptr};
    def.onDestruction = &on_destruction;
    def.inScope = &in_scope;
    def.outOfScope = &out_of_scope;
    def.dataSize = sizeof(FactoryRecord);
    def.dataToken = &g_dataToken;
    return register_class(def, g_guard);
}
