// The model element wrapper XFDL60BindModelElement: any DOM element asked for
// BindModelElement answers with a wrapper that behaves as the element in every DOM method
// (the delegate classes hand each call on to it) and adds GetBindModel, the data model of
// the element's document. The element keeps its wrapper as a plain pointer and deletes it
// when the element itself is deleted or goes into its class's pool.
#include <string_view>

#include "BindModelElement_impl.h"
#include "Node.h"
#include "module/classes.h"
#include "module/element.h"
#include "module/events.h"
#include "module/held.h"
#include "modulekit/classes.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_messages.h"

#define BM_SOURCE u"src/bindmodel/XFDL60BindModelElement"
#include "support/report.h"

namespace tb::bindmodel {
namespace {

constexpr uint32_t kVersion = 0x01000300u;
constexpr const char16_t *kInterface = u"com.Tamberly.bindmodel.BindModelElement";
constexpr const char16_t *kElementInterface = u"com.Tamberly.dom.Element";
constexpr const char16_t *kWrapperKey = u"com.Tamberly.bindmodel.XFDL60BindModelElement";
constexpr int32_t kLocRegister = 3499;
constexpr int32_t kLocConvert = 3871;
constexpr int32_t kLocCleanup = 3872;
constexpr int32_t kLocGetBindModel = 3502;
constexpr int32_t kLocOwnerDocument = 114444;
constexpr int32_t kLocAddRef = 756;
constexpr int32_t kLevels = 4;

tb::modulekit::ClassGuard g_guard;

// The wrapped element: the data word of the delegate levels (root, Node and Element).
VQSObject target_of(VQSObject wrapper) { return reinterpret_cast<VQSObject>(wrapper->levelWords[0]); }

void set_target(VQSObject wrapper, VQSObject element) {
    for (int32_t level = 0; level < kLevels - 1; ++level)
        wrapper->levelWords[level] = reinterpret_cast<uintptr_t>(element);
}

// The wrapper kept on the element, or null (with success) when it has none.
int32_t wrapper_of(VQSObject element, VQSObject *wrapper) {
    *wrapper = nullptr;
    void *data = nullptr;
    int32_t st = VQSObject_GetDataW(element, kWrapperKey, &data);
    if (st == TB_MSG_NO_LIST_ENTRY) return 0;
    if (st != 0) return st;
    *wrapper = static_cast<VQSObject>(data);
    return 0;
}

int32_t cleanup_on_pooling(VQSObject element, uintptr_t) { return VQS_XFDL60BindModelElement_Cleanup(element); }
TBStatus cleanup_on_delete(VQSObject element) { return VQS_XFDL60BindModelElement_Cleanup(element); }

// A new wrapper on the element: it holds one reference on the element while it is
// referenced, is kept as the element's named data and is deleted with the element's use.
int32_t new_wrapper(VQSObject element, VQSObject *out) {
    VQSObject wrapper = VQSObject_AllocateObjectW(kModelElementClass, kVersion, 0, 0);
    if (!wrapper) {
        BM_CALL(kLocConvert, 0);
        return -1;
    }
    if (int32_t st = VQSObject_AddRef(element); st != 0) {
        BM_CALL(kLocConvert, st);
        VQSObject_DeleteObjectW(wrapper);
        return st;
    }
    set_target(wrapper, element);
    // Element objects of the DOM wait in their class's pool between uses, and an object's
    // own listeners end with each use. The wrapper's entry on the element lasts the use
    // (it stays, empty, after a wrapper went) and goes at the pooling too: without it, this
    // use of the element has no listener of a wrapper yet, and the two are registered now.
    // Both clean the wrapper up: the delete listener when the element is freed, the
    // passivate listener when it goes into its pool (the pool drops the element's named
    // data, so the wrapper must go then, not only when the element is freed).
    void *had = nullptr;
    const bool listening = VQSObject_GetDataW(element, kWrapperKey, &had) == 0;
    int32_t st = 0;
    if (!listening) {
        st = VQSObject_RegisterDeleteListenerW(element, &cleanup_on_delete, 0, 0);
        if (st == 0) st = VQSObject_RegisterPassivateListenerW(element, &cleanup_on_pooling, 0, 0);
    }
    // A listener that could not be registered leaves no entry: the next wrapper of this use
    // registers both again (a cleanup that runs twice finds no wrapper the second time).
    if (st == 0) st = VQSObject_SetDataW(element, kWrapperKey, wrapper);
    if (st != 0) {
        BM_CALL(kLocConvert, st);
        // The wrapper's one reference goes, and with it the one it holds on the element.
        VQSObject_ReleaseRef(wrapper);
        VQSObject_DeleteObjectW(wrapper);
        return st;
    }
    *out = wrapper;
    return 0;
}

int32_t get_bind_model(VQSObject wrapper, VQSObject *model) {
    if (!wrapper || !model) {
        BM_INVALID(kLocGetBindModel);
        return -1;
    }
    *model = nullptr;
    VQSObject element = target_of(wrapper);
    if (!element) {
        BM_INVALID(kLocOwnerDocument);
        BM_CALL(kLocGetBindModel, -1);
        return -1;
    }
    Held document;
    if (int32_t st = Node_GetOwnerDocument(element, document.out()); st != 0) {
        BM_CALL(kLocGetBindModel, st);
        return st;
    }
    BindModelGlobals *globals = nullptr;
    if (document) {
        if (int32_t st = BindModel_GetGlobals(document.o, &globals); st != 0) {
            BM_CALL(kLocGetBindModel, st);
            return st;
        }
    }
    if (globals && globals->model) {
        if (int32_t st = VQSObject_AddRef(globals->model); st != 0) {
            BM_CALL(kLocGetBindModel, st);
            return st;
        }
        *model = globals->model;
    }
    return 0;
}

} // namespace
} // namespace tb::bindmodel

using namespace tb::bindmodel;

extern "C" {

TBStatus VQS_XFDL60BindModelElement_Convert(VQSObject object, const void *reachedBy, VQSObject *out, const void *) {
    if (!object || !reachedBy || !out) {
        BM_INVALID(kLocConvert);
        return -1;
    }
    *out = nullptr;
    if (std::u16string_view(static_cast<const char16_t *>(reachedBy)) == kElementInterface) {
        VQSObject wrapper = nullptr;
        if (int32_t st = wrapper_of(object, &wrapper); st != 0) {
            BM_CALL(kLocConvert, st);
            return static_cast<TBStatus>(st);
        }
        if (wrapper) {
            if (int32_t st = VQSObject_AddRef(wrapper); st != 0) {
                BM_CALL(kLocConvert, st);
                return static_cast<TBStatus>(st);
            }
            *out = wrapper;
            return 0;
        }
        return static_cast<TBStatus>(new_wrapper(object, out));
    }
    VQSObject element = target_of(object);
    if (!element) {
        BM_INVALID(kLocAddRef);
        BM_CALL(kLocConvert, -1);
        return -1;
    }
    if (int32_t st = VQSObject_AddRef(element); st != 0) {
        BM_CALL(kLocConvert, st);
        return static_cast<TBStatus>(st);
    }
    *out = element;
    return 0;
}

TBStatus VQS_XFDL60BindModelElement_Cleanup(VQSObject element) {
    if (!element) {
        BM_INVALID(kLocCleanup);
        return -1;
    }
    VQSObject wrapper = nullptr;
    if (int32_t st = wrapper_of(element, &wrapper); st != 0) {
        BM_CALL(kLocCleanup, st);
        return static_cast<TBStatus>(st);
    }
    if (!wrapper) return 0;
    VQSObject_SetDataW(element, kWrapperKey, nullptr);
    // The element is going: the wrapper must not hand its reference back to it.
    set_target(wrapper, nullptr);
    return VQSObject_DeleteObjectW(wrapper);
}

} // extern "C"

namespace tb::bindmodel {

int32_t register_model_element_class() {
    if (g_guard.done == 0) return 0;
    static tb::modulekit::Table<BindModelElement_SlotCount> table;
    table.set(BindModelElement_Slot_GetBindModel, &get_bind_model);
    // The second direction of the converter: a wrapper asked for the element interface.
    // Registering it again replaces the same entry.
    if (int32_t st = VQSObject_RegisterQueryableInterfaceW(kModelElementClass, kElementInterface,
                                                           &VQS_XFDL60BindModelElement_Convert);
        st != 0) {
        BM_CALL(kLocRegister, st);
        return st;
    }
    tb::modulekit::ClassDefinition def{};
    def.name = kModelElementClass;
    def.interfaceName = kInterface;
    def.location = kLocRegister;
    def.source = BM_SOURCE;
    def.levelCount = kLevels;
    def.levels[0] = {nullptr, u"com.vexo.delegate.VQSObject"};
    def.levels[1] = {nullptr, u"com.Tamberly.dom.delegate.DelegateNode"};
    def.levels[2] = {nullptr, u"com.Tamberly.dom.delegate.DelegateElement"};
    def.levels[3] = {table.epv(), nullptr};
    def.queryClass = kElementInterface;
    def.queryInterface = kInterface;
    def.queryProc = &VQS_XFDL60BindModelElement_Convert;
    return tb::modulekit::register_class(def, g_guard);
}

} // namespace tb::bindmodel
