// The UI manager singleton: holds the one registered option-dialogs object.
#define TB_SOURCE "src/ui/UIManager"

#include <iterator>

#include "UIManager_impl.h"
#include "interfaces/support.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "ui/ui.h"

namespace tb::core {
namespace {

static_assert(same_name(kUIManagerClass, UIManager_CLASS_NAME) && UIManager_LEVEL == 2);

constexpr int32_t kLocRegister = impl_location(UIManager_BASE_ID, UIManager_Slot_RegisterOptionDialogs);
constexpr int32_t kLocGet = impl_location(UIManager_BASE_ID, UIManager_Slot_GetOptionDialogs);
constexpr int32_t kLocDestruction = 6492;
constexpr int32_t kLocClass = UIManager_BASE_ID + 1;

struct UIManagerData {
    VQSObject dialogs; // one reference held when counted
};

int32_t g_token = 0;

UIManagerData *record(VQSObject manager, int32_t location) {
    void *data = nullptr;
    TBStatus st = VQSObject_GetDataByTokenImpl(manager, g_token, &data);
    if (st != 0 || !data) {
        TB_CORE_CALL(location, st ? st : -1);
        return nullptr;
    }
    return static_cast<UIManagerData *>(data);
}

TBStatus add_ref_if_counted(VQSObject o) { return o && is_counted(o) ? VQS_VQSObject_AddRef(o) : 0; }
TBStatus release_if_counted(VQSObject o) { return o && is_counted(o) ? VQS_VQSObject_ReleaseRef(o) : 0; }

TBStatus on_destruction(VQSObject manager) {
    UIManagerData *d = record(manager, kLocDestruction);
    if (!d) return -1;
    VQSObject held = d->dialogs;
    d->dialogs = nullptr;
    TBStatus st = release_if_counted(held);
    if (st != 0) TB_CORE_CALL(kLocDestruction, st);
    return st;
}

} // namespace

// The new object is referenced before the held one is released, so registering the
// object already held never lets it go in between.
int32_t VQS_UIManager_RegisterOptionDialogs(VQSObject manager, VQSObject dialogs) {
    if (!manager) {
        TB_CORE_INVALID(kLocRegister);
        return -1;
    }
    UIManagerData *d = record(manager, kLocRegister);
    if (!d) return -1;
    WriteLock lock(manager, kLocRegister);
    if (lock.status() != 0) return lock.status();
    TBStatus st = add_ref_if_counted(dialogs);
    if (st != 0) {
        TB_CORE_CALL(kLocRegister, st);
        return st;
    }
    st = release_if_counted(d->dialogs);
    if (st != 0) {
        TB_CORE_CALL(kLocRegister, st);
        release_if_counted(dialogs);
        return st;
    }
    d->dialogs = dialogs;
    return lock.release();
}

int32_t VQS_UIManager_GetOptionDialogs(VQSObject manager, VQSObject *out) {
    if (!manager || !out) {
        TB_CORE_INVALID(kLocGet);
        return -1;
    }
    *out = nullptr;
    UIManagerData *d = record(manager, kLocGet);
    if (!d) return -1;
    WriteLock lock(manager, kLocGet);
    if (lock.status() != 0) return lock.status();
    TBStatus st = add_ref_if_counted(d->dialogs);
    if (st != 0) {
        TB_CORE_CALL(kLocGet, st);
        return st;
    }
    VQSObject held = d->dialogs;
    st = lock.release();
    if (st != 0) {
        release_if_counted(held);
        return st;
    }
    *out = held;
    return 0;
}

TBStatus VQS_UIManager_RegisterClass() {
    if (class_registered(kUIManagerClass, kIfaceVersion)) return 0;
    UIManager_EPV t{};
    UIManager_InitTable(as_epv(t), UIManager_VERSION);
    t.RegisterOptionDialogs = &VQS_UIManager_RegisterOptionDialogs;
    t.GetOptionDialogs = &VQS_UIManager_GetOptionDialogs;
    TBStatus st = register_interface_class(kUIManagerClass, kGenericInterfaceClass, kGenericInterfaceVersion,
                                           {nullptr, nullptr, as_epv(t)}, UIManager_MethodNames,
                                           static_cast<int32_t>(std::size(UIManager_MethodNames)), kLocClass);
    if (st != 0) return st;
    ClassRecord *cls = nullptr;
    st = VQSObject_GetClassTokenImpl(kUIManagerClass, kIfaceVersion, &cls);
    if (st == 0) st = VQSObject_GetDataTokenImpl(cls, kUIManagerClass, sizeof(UIManagerData), 0, &g_token);
    if (st == 0) st = VQSObject_RegisterClassDeleteListener(kUIManagerClass, kIfaceVersion, &on_destruction, 0);
    if (st != 0) TB_CORE_CALL(kLocClass, st);
    return st;
}

TBStatus start_ui_manager(VQSObject vqx) { return start_service_singleton(vqx, kUIManagerClass, kLocClass); }

} // namespace tb::core
