// The object-model utilities: conversions between DOM nodes, form nodes and object-model
// nodes, and the XFDL version of a namespace. The form node of a DOM node is kept as the
// node's user data "formNodeP"; the form node's record points back to the DOM node without
// a reference. The state that the conversions share (the user-data handler and the form
// node's class token) is made at start-up, before any form is read.
#include <atomic>
#include <cstddef>
#include <mutex>

#include "Document.h"
#include "Node.h"
#include "Node_impl.h"
#include "NodeFactory.h"
#include "OMUtils_impl.h"
#include "ObjectModelManager.h"
#include "UserDataHandler_impl.h"
#include "VQX.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "modulekit/classes.h"
#include "modulekit/dom_calls.h"
#include "module/classes.h"
#include "nodes/class_support.h"
#include "nodes/form_node.h"
#include "support/nodes_util.h"
#include "support/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_forms.h"

#define FM_SOURCE u"src/formmodel/OMUtils"

namespace tb::formmodel {
namespace {

using nodes::add_ref;
using nodes::kClassVersion;
using nodes::release;

constexpr const char16_t *kClass = u"com.Tamberly.formmodel.OMUtils";
constexpr const char16_t *kFormNodeKey = u"formNodeP";
constexpr int32_t kLocRegister = 108801;
constexpr int32_t kLocStartup = 2682;
constexpr int32_t kLocVersion = 108810;
constexpr int32_t kLocToFormNode = 108813;
constexpr int32_t kLocToNode = 108816;
constexpr int32_t kLocParseNode = 108819;
constexpr int16_t kOperationDeleted = 3;

// Shared by every conversion for the life of the process.
struct SharedState {
    std::atomic<bool> ready{false};
    std::mutex lock;
    VQSObject handler = nullptr;
    VQSClassToken formNodeClass = nullptr;
};
SharedState g_state;
nodes::ClassGuard g_guard;

FormNodeRecord *form_node_record(VQSObject formNode, int32_t location, int32_t *status) {
    void *data = nullptr;
    *status = VQSObject_GetDataW(formNode, kFormNodeClass, &data);
    if (*status != 0 || !data) {
        FM_CALL(location, *status);
        if (*status == 0) *status = -1;
        return nullptr;
    }
    return static_cast<FormNodeRecord *>(data);
}

// Where the record lies in a form node this file made (by the shared class token, no
// extra size): the class's instance data sits at the same offset from the object's start
// in every object made that way, so the offset found by name in the first one serves every
// later one (0: not known yet). Objects that callers hand in are looked up by name.
std::atomic<ptrdiff_t> g_madeRecordOffset{0};
std::atomic<const void *> g_madeRecordVepv{nullptr};

// The class that the offset belongs to ends with the object system.
void forget_made_record_offset() {
    g_madeRecordOffset.store(0, std::memory_order_relaxed);
    g_madeRecordVepv.store(nullptr, std::memory_order_relaxed);
}

FormNodeRecord *made_form_node_record(VQSObject formNode, int32_t location, int32_t *status) {
    if (ptrdiff_t offset = g_madeRecordOffset.load(std::memory_order_acquire);
        offset != 0 && formNode->vepv == g_madeRecordVepv.load(std::memory_order_relaxed)) {
        *status = 0;
        return reinterpret_cast<FormNodeRecord *>(reinterpret_cast<char *>(formNode) + offset);
    }
    FormNodeRecord *rec = form_node_record(formNode, location, status);
    if (rec) {
        g_madeRecordVepv.store(formNode->vepv, std::memory_order_relaxed);
        g_madeRecordOffset.store(reinterpret_cast<char *>(rec) - reinterpret_cast<char *>(formNode),
                                 std::memory_order_release);
    }
    return rec;
}

// The DOM node is being deleted: its form node forgets it and loses the reference the DOM
// node held. Other holders keep the form node alive; it then stands for no DOM node.
int32_t form_node_user_data_handler(VQSObject, int16_t operation, const TBWChar *, VQSObject data, VQSObject,
                                    VQSObject) {
    if (!data || operation != kOperationDeleted) return 0;
    int32_t st = 0;
    // Only form nodes this file made are stored with this handler.
    FormNodeRecord *rec = made_form_node_record(data, kLocToFormNode, &st);
    if (!rec) return st;
    rec->domNode = nullptr;
    return release(data);
}

// The object system ends the shared handler when it shuts down: a later start in the same
// process makes the shared state again instead of using what has gone.
TBStatus shared_handler_deleted(VQSObject handler) {
    if (g_state.handler == handler) {
        g_state.ready.store(false);
        g_state.handler = nullptr;
        g_state.formNodeClass = nullptr;
        forget_made_record_offset();
    }
    return 0;
}

// The shared handler lives as long as the utilities made at start-up: when the object
// system ends them at its shutdown, the handler goes too (its own delete listener then
// forgets the shared state).
TBStatus utils_deleted(VQSObject) {
    VQSObject handler = g_state.handler;
    if (handler) release(handler);
    return 0;
}

// The object system ended, with the shared handler and the class the token named (when
// the handler's own delete listener did not run, a reference kept it to the end): a later
// start makes the shared state again.
void forget_shared_state() {
    std::lock_guard<std::mutex> hold(g_state.lock);
    g_state.ready.store(false);
    g_state.handler = nullptr;
    g_state.formNodeClass = nullptr;
    forget_made_record_offset();
}

// Makes the shared handler and the class token once; a failure leaves nothing half made.
int32_t make_shared_state(int32_t location) {
    if (g_state.ready.load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> hold(g_state.lock);
    modulekit::on_object_system_end(&forget_shared_state);
    if (g_state.handler && g_state.formNodeClass) return 0;
    if (int32_t st = nodes::register_form_node_class(); st != 0) {
        FM_CALL(location, st);
        return st;
    }
    if (!g_state.formNodeClass) {
        VQSClassToken token = nullptr;
        int32_t st = VQSObject_GetClassTokenW(kFormNodeClass, kFormNodeVersion, &token);
        if (st != 0 || !token) {
            FM_CALL(location, st);
            return st != 0 ? st : -1;
        }
        g_state.formNodeClass = token;
    }
    if (!g_state.handler) {
        VQSObject handler = VQSObject_AllocateObjectW(u"com.Tamberly.dom.UserDataHandler", kClassVersion, -1, 0);
        if (!handler) {
            FM_CALL(location, 0);
            return -1;
        }
        int32_t st = UserDataHandler_SetObjectProcW(
            handler, reinterpret_cast<VQSProc>(&form_node_user_data_handler), UserDataHandler_ID_Handle);
        if (st == 0) st = VQSObject_RegisterDeleteListenerW(handler, &shared_handler_deleted, 0, 0);
        if (st != 0) {
            release(handler);
            FM_CALL(location, st);
            return st;
        }
        g_state.handler = handler;
    }
    g_state.ready.store(true, std::memory_order_release);
    return 0;
}

int32_t get_xfdl_version(VQSObject utils, const TBWChar *namespaceUri, int32_t *version) {
    if (!utils || !version) {
        FM_INVALID(kLocVersion);
        return -1;
    }
    *version = XFDLUtils_GetVersionNumberW(namespaceUri);
    return 0;
}

int32_t convert_to_form_node_p(VQSObject utils, VQSObject node, VQSObject *formNode) {
    if (!utils || !formNode) {
        FM_INVALID(kLocToFormNode);
        return -1;
    }
    return convert_to_form_node(node, formNode);
}

int32_t convert_to_node_m(VQSObject utils, VQSObject formNode, VQSObject *node) {
    if (!utils || !node) {
        FM_INVALID(kLocToNode);
        return -1;
    }
    return convert_to_node(formNode, node);
}

int32_t parse_node(VQSObject utils, VQSObject node, VQSObject *omNode) {
    if (!utils || !node || !omNode) {
        FM_INVALID(kLocParseNode);
        return -1;
    }
    *omNode = nullptr;
    TBWChar *uri = nullptr, *local = nullptr;
    VQSObject manager = nullptr, factory = nullptr;
    int32_t st = Node_GetNamespaceURIW(node, &uri);
    if (st == 0) st = Node_GetLocalNameW(node, &local);
    if (st == 0) st = ObjectModelManager_GetSingleton(&manager);
    if (st == 0 && !manager) st = -1;
    if (st == 0) st = ObjectModelManager_LookupNodeFactoryW(manager, uri, local, &factory);
    release(manager);
    if (st == 0 && factory) st = NodeFactory_CreateNodeW(factory, uri, local, node, omNode);
    release(factory);
    cp_freeW(uri);
    cp_freeW(local);
    if (st != 0) FM_CALL(kLocParseNode, st);
    return st;
}

} // namespace

int32_t convert_to_form_node(VQSObject node, VQSObject *formNode) {
    if (!formNode) {
        FM_INVALID(kLocToFormNode);
        return -1;
    }
    *formNode = nullptr;
    if (int32_t st = make_shared_state(kLocToFormNode); st != 0) return st;
    if (!node) return 0;
    VQSObject existing = nullptr;
    if (int32_t st = modulekit::dom::user_data(node, kFormNodeKey, &existing); st != 0) {
        FM_CALL(kLocToFormNode, st);
        return st;
    }
    // The DOM keeps the form node without a reference and gives it back without one.
    if (existing) {
        *formNode = existing;
        return 0;
    }
    VQSObject made = VQSObject_AllocateObjectByTokenW(g_state.formNodeClass, 0, 0, 0, nullptr);
    if (!made) {
        FM_CALL(kLocToFormNode, 0);
        return -1;
    }
    int32_t st = 0;
    FormNodeRecord *rec = made_form_node_record(made, kLocToFormNode, &st);
    if (!rec) {
        VQSObject_DeleteObjectW(made);
        return st;
    }
    rec->domNode = node;
    // The allocation's reference becomes the DOM node's.
    if (st = modulekit::dom::set_user_data(node, kFormNodeKey, made, g_state.handler); st != 0) {
        rec->domNode = nullptr;
        VQSObject_DeleteObjectW(made);
        FM_CALL(kLocToFormNode, st);
        return st;
    }
    *formNode = made;
    return 0;
}

int32_t convert_to_node(VQSObject formNode, VQSObject *node) {
    if (!formNode || !node) {
        FM_INVALID(kLocToNode);
        return -1;
    }
    *node = nullptr;
    int32_t st = 0;
    FormNodeRecord *rec = form_node_record(formNode, kLocToNode, &st);
    if (!rec) return st;
    if (rec->domNode) {
        if (st = add_ref(rec->domNode); st != 0) {
            FM_CALL(kLocToNode, st);
            return st;
        }
        *node = rec->domNode;
    }
    return 0;
}

namespace nodes {

void forget_classes_for_tests() {
    forget_class_guards_for_tests(); // the guards, and the shared state once it was made
    forget_shared_state();
}

} // namespace nodes
} // namespace tb::formmodel

using namespace tb::formmodel;

int32_t VQS_OMUtils_RegisterClass() {
    static nodes::Table<OMUtils_SlotCount> table;
    table.set(OMUtils_Slot_GetXFDLVersion, &get_xfdl_version);
    table.set(OMUtils_Slot_ConvertToFormNodeP, &convert_to_form_node_p);
    table.set(OMUtils_Slot_ConvertToNode, &convert_to_node_m);
    table.set(OMUtils_Slot_ParseNode, &parse_node);
    static const char16_t *const names[] = {u"GetXFDLVersion", u"ConvertToFormNodeP", u"ConvertToNode",
                                            u"ParseNode"};
    ClassDefinition def{};
    def.name = kClass;
    def.base = u"com.vexo.VQSObject";
    def.baseVersion = 0x02011300u;
    def.location = kLocRegister;
    def.source = FM_SOURCE;
    def.levelCount = 2;
    def.levels[1] = {table.epv(), nullptr};
    def.functionNames = names;
    def.functionCount = 4;
    return register_class(def, g_guard);
}

int32_t VQS_OMUtils_RunOnStartup() {
    if (int32_t st = make_shared_state(kLocStartup); st != 0) {
        FM_CALL(kLocStartup, st);
        return st;
    }
    VQSObject utils = VQSObject_AllocateObjectW(kClass, kClassVersion, 0, 0);
    if (!utils) {
        FM_CALL(kLocStartup, 0);
        return -1;
    }
    int32_t st = VQSObject_RegisterDeleteListenerW(utils, &utils_deleted, 0, 0);
    if (st == 0)
        st = VQXRegisterInterfaceW(VQSGetGlobalVQXW(), utils, kClass, kClassVersion, kClassVersion, kClassVersion, 0,
                                   nullptr, 0, nullptr);
    release(utils);
    if (st != 0) FM_CALL(kLocStartup, st);
    return st;
}
