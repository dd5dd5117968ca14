// Listener objects and event reading for the events of threads and processes (24115,
// 24116, 24117, and the registry's 400 and 401).
#define TB_SOURCE "src/zelkutil/ProcessEvents"

#include "core_report.h"
#include "events/event.h"
#include "objects/object_system.h"
#include "process_manager.h"
#include "generic/generic_interface.h"
#include "values/typed_value.h"

namespace tb::core {

VQSObject thread_event_listener(ThreadEventProc proc, int32_t location) {
    if (!proc) {
        TB_CORE_INVALID(location);
        return nullptr;
    }
    // Allocation mode -1: the listener gets method tables of its own, so installing the
    // event method changes no other listener.
    VQSObject listener = VQSObject_AllocateObjectImpl(kListenerClass, kCallbackVersion, -1, 0);
    if (!listener) {
        TB_CORE_CALL(location, -1);
        return nullptr;
    }
    TBStatus st = -1;
    if (listener->vepv && listener->vepv->levelCount > kCallbackLevel &&
        listener->vepv->levels[kCallbackLevel] && listener->vepv->levels[kCallbackLevel]->slotCount > 0) {
        st = make_vepv_private(listener);
        if (st == 0) {
            __atomic_store_n(&listener->vepv->levels[kCallbackLevel]->slots[0], reinterpret_cast<VQSProc>(proc),
                             __ATOMIC_RELEASE);
            st = VQSObject_SetFunctionMultibyte(listener, kCallbackLevel, 0, VQS_KIND_WIDE);
        }
    }
    if (st != 0) {
        TB_CORE_CALL(location, st);
        VQSObject_ReleaseRef(listener);
        return nullptr;
    }
    return listener;
}

TBStatus thread_event_read(VQSObject event, uint32_t *type, VQSObject *object) {
    *type = 0;
    *object = nullptr;
    TBStatus st = VQXGetEventType(event, type);
    if (st != 0) return st;
    VQSObject ud = nullptr;
    st = VQXGetEventData(event, &ud);
    if (st != 0 || !ud) return st;
    int32_t kind = kUDEmpty;
    st = VQUDGetType(ud, &kind);
    if (st == 0 && kind == kUDInterface) st = VQUDGetInterface(ud, object);
    if (is_counted(ud)) VQSObject_ReleaseRef(ud);
    return st;
}

} // namespace tb::core
