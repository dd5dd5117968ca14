// The standard object-model node. The binding runs both ways: the node's record points to
// its DOM node (borrowed) and the DOM node keeps the object-model node as user data
// "StandardOMNode" with a handler that cuts the binding when the DOM node is deleted.
#include "nodes/om_node.h"

#include "Node.h"
#include "OMNode_impl.h"
#include "PropertyMonitor.h"
#include "UserDataHandler_impl.h"
#include "module/classes.h"
#include "nodes/class_support.h"
#include "support/report.h"
#include "tamberly/legacy_errors.h"

#define FM_SOURCE u"src/formmodel/StandardOMNode"

namespace tb::formmodel::nodes {
namespace {

constexpr int32_t kLocRegister = 3472;
constexpr int32_t kLocGetDOMNode = 3475;
constexpr int32_t kLocGetParent = 3476;
constexpr int32_t kLocSetParent = 3477;
constexpr int32_t kLocParse = 3652;
constexpr int32_t kLocCleanup = 6368;
constexpr int16_t kOperationDeleted = 3;
constexpr const char16_t *kUserDataKey = u"StandardOMNode";
constexpr const char16_t *kHandlerClass = u"com.Tamberly.dom.UserDataHandler";

int32_t g_dataToken = 0;
ClassGuard g_guard;

OMNodeRecord *record_of(VQSObject object, int32_t location) {
    void *data = nullptr;
    int32_t st = VQSObject_GetDataW(object, kStandardOMNodeClass, &data);
    if (st != 0 || !data) {
        FM_CALL(location, st != 0 ? st : -1);
        return nullptr;
    }
    return static_cast<OMNodeRecord *>(data);
}

// GetDOMNode and GetParent: one field read under the read lock, with a reference.
int32_t get_field(VQSObject object, VQSObject *out, VQSObject OMNodeRecord::*field, int32_t location) {
    if (!object || !out) {
        FM_INVALID(location);
        return -1;
    }
    *out = nullptr;
    OMNodeRecord *rec = record_of(object, location);
    if (!rec) return -1;
    if (int32_t st = lock_read(object); st != 0) {
        FM_CALL(location, st);
        return st;
    }
    VQSObject value = rec->*field;
    if (int32_t st = add_ref(value); st != 0) {
        unlock_read(object);
        FM_CALL(location, st);
        return st;
    }
    if (int32_t st = unlock_read(object); st != 0) {
        release(value);
        FM_CALL(location, st);
        return st;
    }
    *out = value;
    return 0;
}

int32_t get_dom_node(VQSObject object, VQSObject *node) {
    return get_field(object, node, &OMNodeRecord::domNode, kLocGetDOMNode);
}

int32_t get_parent(VQSObject object, VQSObject *parent) {
    return get_field(object, parent, &OMNodeRecord::parent, kLocGetParent);
}

int32_t set_parent(VQSObject object, VQSObject parent) {
    if (!object) {
        FM_INVALID(kLocSetParent);
        return -1;
    }
    OMNodeRecord *rec = record_of(object, kLocSetParent);
    if (!rec) return -1;
    if (int32_t st = lock_write(object); st != 0) {
        FM_CALL(kLocSetParent, st);
        return st;
    }
    rec->parent = parent;
    if (int32_t st = unlock_write(object); st != 0) {
        FM_CALL(kLocSetParent, st);
        return st;
    }
    return 0;
}

// The DOM node's handler: on deletion the binding is cut. The DOM's user-data store gives
// back the reference it holds on the object-model node when it lets the entry go, so the
// handler gives back nothing itself (a second release would end the node too early).
int32_t cleanup_deleted_node(VQSObject handler, int16_t operation, const TBWChar *, VQSObject data, VQSObject,
                             VQSObject) {
    if (!handler || !data || operation != kOperationDeleted) return 0;
    OMNodeRecord *rec = record_of(data, kLocCleanup);
    if (!rec) return -1;
    if (int32_t st = lock_write(data); st != 0) {
        FM_CALL(kLocCleanup, st);
        return st;
    }
    rec->domNode = nullptr;
    if (int32_t st = unlock_write(data); st != 0) {
        FM_CALL(kLocCleanup, st);
        return st;
    }
    return 0;
}

// Attaches the object-model node to the DOM node under "StandardOMNode" with a new handler.
int32_t attach(VQSObject object, VQSObject node) {
    VQSObject handler = VQSObject_AllocateObjectW(kHandlerClass, kClassVersion, -1, 0);
    if (!handler) {
        FM_CALL(kLocParse, 0);
        return -1;
    }
    int32_t st = UserDataHandler_SetObjectProcW(handler, reinterpret_cast<VQSProc>(&cleanup_deleted_node),
                                                UserDataHandler_ID_Handle);
    if (st == 0) st = Node_SetUserDataW(node, kUserDataKey, object, handler);
    release(handler);
    if (st != 0) FM_CALL(kLocParse, st);
    return st;
}

} // namespace

int32_t standard_parse(VQSObject object, VQSObject node) {
    if (!object) {
        FM_INVALID(kLocParse);
        return -1;
    }
    OMNodeRecord *rec = record_of(object, kLocParse);
    if (!rec) return -1;
    if (int32_t st = lock_write(object); st != 0) {
        FM_CALL(kLocParse, st);
        return st;
    }
    // A node bound before to another DOM node lets that node go first: its handler would
    // otherwise cut the new binding when the old node is deleted.
    VQSObject previous = rec->domNode;
    rec->domNode = node;
    int32_t st = 0;
    if (previous && previous != node) {
        st = Node_SetUserDataW(previous, kUserDataKey, nullptr, nullptr);
        if (st != 0) FM_CALL(kLocParse, st);
    }
    if (st == 0 && node) st = attach(object, node);
    if (int32_t u = unlock_write(object); u != 0 && st == 0) {
        FM_CALL(kLocParse, u);
        st = u;
    }
    if (st != 0) return st;
    // A monitor that the object system cannot make for the node leaves the properties as
    // they are: the binding stands and the classes that need values read them themselves.
    // The refusal is no failure of the parse; its records go when the thread held none
    // before, so that a caller judging by new records (a value result) sees success.
    const bool clean = ZEIsError() != 0;
    VQSObject monitor = nullptr;
    if (VQSObject_QueryInterfaceW(object, u"com.Tamberly.PropertyMonitor", &monitor) != 0 || !monitor) {
        if (clean) ZEClearError(0);
        return 0;
    }
    st = PropertyMonitor_UpdateViaParsed(monitor);
    release(monitor);
    if (st != 0) FM_CALL(kLocParse, st);
    return st;
}

int32_t clear_parent_if(VQSObject child, VQSObject parent) {
    if (!child || !parent) return 0;
    void *data = nullptr;
    if (VQSObject_GetDataW(child, kStandardOMNodeClass, &data) != 0 || !data) return 0;
    auto *rec = static_cast<OMNodeRecord *>(data);
    if (int32_t st = lock_write(child); st != 0) return st;
    if (rec->parent == parent) rec->parent = nullptr;
    return unlock_write(child);
}

} // namespace tb::formmodel::nodes

using namespace tb::formmodel::nodes;

int32_t VQS_StandardOMNode_RegisterClass() {
    static Table<OMNode_SlotCount> table;
    table.set(OMNode_Slot_GetDOMNode, &get_dom_node);
    table.set(OMNode_Slot_GetParent, &get_parent);
    table.set(OMNode_Slot_SetParent, &set_parent);
    table.set(OMNode_Slot_Parse, &standard_parse);
    ClassDefinition def{};
    def.name = kStandardOMNodeClass;
    def.interfaceName = kOMNodeInterface;
    def.location = kLocRegister;
    def.levelCount = 2;
    def.levels[1] = {table.epv(), nullptr};
    def.dataSize = sizeof(OMNodeRecord);
    def.dataToken = &g_dataToken;
    return register_class(def, g_guard);
}
