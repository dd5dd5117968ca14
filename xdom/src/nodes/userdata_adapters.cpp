// User-data handler adapters and the class XercesUserDataHandler.
#define XDOM_SOURCE "xdom/nodes/userdata_adapters"
#include "nodes/userdata_adapters.h"

#include <cstdlib>

#include "UserDataHandler_impl.h"
#include "bridge/bridge.h"
#include "bridge/guarded.h"
#include "bridge/instance_data.h"
#include "module/registration.h"
#include "nodes/node_common.h"
#include "support/report.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

enum : int32_t {
    kLocRegister = 2631,
    kLocCreation = 2632,
    kLocDestruction = 2633,
    kLocHandle = 2635,
};

struct HandlerRecord {
    DOMUserDataHandler *handler; // not owned
};

ClassGuard g_guard;

// The wrapper of a node for a notification (none for none); false after an error record.
bool wrapper_for(const DOMNode *node, VQSObject *out) {
    *out = nullptr;
    if (!node) return true;
    if (Xerces_ConvertToTamberly(node, out) != 0) {
        XDOM_CALL(kLocXercesSide, 0);
        return false;
    }
    return true;
}

int32_t handle(VQSObject o, int16_t operation, const TBWChar *key, VQSObject data, VQSObject source,
               VQSObject destination) {
    if (!o) {
        XDOM_INVALID(kLocHandle);
        return -1;
    }
    auto *r = get_record<HandlerRecord>(o, kUserDataHandlerClass, kLocHandle);
    if (!r) return -1;
    if (!r->handler) {
        // An instance that presents no handler has nothing to call.
        XDOM_CALL(kLocHandle, 0);
        return -1;
    }
    DOMNode *src = nullptr, *dst = nullptr;
    if ((source && nodes::unwrap(source, &src, kLocHandle) != 0) ||
        (destination && nodes::unwrap(destination, &dst, kLocHandle) != 0))
        return -1;
    return guarded(kLocHandle, [&]() -> TBStatus {
        r->handler->handle(static_cast<DOMUserDataHandler::DOMOperationType>(operation), key, data, src, dst);
        return 0;
    });
}

TBStatus on_creation(VQSObject o) { return create_record<HandlerRecord>(o, kUserDataHandlerClass, kLocCreation); }
TBStatus on_destruction(VQSObject o) {
    TBStatus st = 0;
    std::free(record_for_deletion<HandlerRecord>(o, kUserDataHandlerClass, kLocDestruction, &st));
    return st;
}

} // namespace

UserDataHandlerAdapter::~UserDataHandlerAdapter() { nodes::release(handler_); }

void UserDataHandlerAdapter::handle(DOMOperationType operation, const XMLCh *key, void *data, const DOMNode *source,
                                    DOMNode *destination) {
    try {
        VQSObject src = nullptr, dst = nullptr;
        if (!wrapper_for(source, &src)) return;
        if (!wrapper_for(destination, &dst)) {
            nodes::release(src);
            return;
        }
        auto proc = nodes::own_slot<UserDataHandler_Handle_SlotW>(handler_, UserDataHandler_LEVEL,
                                                                  UserDataHandler_Slot_Handle);
        // The adapted handler's answer is not looked at: Xerces-C cannot take it.
        if (proc) proc(handler_, static_cast<int16_t>(operation), key, static_cast<VQSObject>(data), src, dst);
        nodes::release(dst);
        nodes::release(src);
    } catch (...) {
        XDOM_CALL(kLocXercesSide, 0);
    }
}

void FreeUserDataHandler::handle(DOMOperationType operation, const XMLCh *, void *data, const DOMNode *, DOMNode *) {
    if (operation == NODE_DELETED) release_(data);
}

TBStatus Xerces_ConvertUserDataHandlerToXerces(VQSObject handler, UserDataHandlerAdapter **out) {
    if (!out) {
        XDOM_INVALID(kLocXercesSide);
        return -1;
    }
    *out = nullptr;
    if (!handler) return 0;
    TBStatus st = nodes::add_ref(handler);
    if (st != 0) {
        XDOM_CALL(kLocXercesSide, st);
        return st;
    }
    *out = new (std::nothrow) UserDataHandlerAdapter(handler);
    if (!*out) {
        nodes::release(handler);
        XDOM_NO_MEMORY(kLocXercesSide);
        return -1;
    }
    return 0;
}

TBStatus XercesUserDataHandler_SetHandler(VQSObject object, DOMUserDataHandler *handler) {
    if (!object) {
        XDOM_INVALID(kLocHandle);
        return -1;
    }
    auto *r = get_record<HandlerRecord>(object, kUserDataHandlerClass, kLocHandle);
    if (!r) return -1;
    r->handler = handler;
    return 0;
}

TBStatus VQS_XercesUserDataHandler_RegisterClass() {
    static UserDataHandler_EPV t{};
    UserDataHandler_InitTable(reinterpret_cast<EPV *>(&t), UserDataHandler_VERSION);
    XDOM_SLOT(t, UserDataHandler, Handle, &handle);
    return register_one_level_class(kUserDataHandlerClass, u"com.Tamberly.dom.UserDataHandler",
                                    reinterpret_cast<EPV *>(&t), kLocRegister, &on_creation, &on_destruction, g_guard);
}

void forget_user_data_handler_class_for_tests() { g_guard = ClassGuard{}; }

} // namespace tb::xdom
