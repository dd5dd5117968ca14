// The lint error ("com.vexo.zidad.ZidadError": one problem with its description, node,
// severity and offsets) and the two classes whose methods a working object replaces for
// itself: the handler ("ZidadHandler", Run) and the test handler ("ZidadTestHandler",
// TestIfSuggested). Their own methods only report that they are not implemented.
#define TB_SOURCE "src/lint/errors"

#include <iterator>
#include <new>

#include "OMUtils.h"
#include "ZidadError_impl.h"
#include "ZidadHandler_impl.h"
#include "ZidadTestHandler_impl.h"
#include "interfaces/support.h"
#include "lint/common.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"

namespace tb::core {
namespace {

using namespace lint;

static_assert(same_name(kZidadErrorClass, ZidadError_CLASS_NAME) && ZidadError_LEVEL == kOwnLevel);
static_assert(same_name(kZidadHandlerClass, ZidadHandler_CLASS_NAME) && ZidadHandler_LEVEL == kOwnLevel);
static_assert(same_name(kZidadTestHandlerClass, ZidadTestHandler_CLASS_NAME) && ZidadTestHandler_LEVEL == 1);

constexpr int32_t kErrorBase = ZidadError_BASE_ID;
constexpr int32_t kLocErrorCreate = 6403;
constexpr int32_t loc(int32_t slot) { return impl_location(kErrorBase, slot); }

// The error's record. The node is the form node the problem concerns. A form node of the
// object model is pooled and recycled once its DOM node ends, so the error holds the
// node's DOM node (or the node itself, when it is some other counted object) for as long
// as it names it.
struct ErrorRecord {
    Text description;
    VQSObject node = nullptr;
    VQSObject nodeHold = nullptr;
    uint32_t severity = 0xFFFFFFFFu;
    int32_t startOffset = -1;
    int32_t endOffset = -1;
};

ErrorRecord *error_of(VQSObject o) { return static_cast<ErrorRecord *>(record_of(o, kZidadErrorClass, kOwnLevel)); }

TBStatus VQS_ZidadError_OnCreation(VQSObject o) {
    return attach_record(o, new (std::nothrow) ErrorRecord, kLocErrorCreate);
}

TBStatus VQS_ZidadError_OnDestruction(VQSObject o) {
    if (auto r = detach_record<ErrorRecord>(o)) drop(r->nodeHold);
    return 0;
}

// What keeps the node alive while the error names it: a form node's DOM node (the form
// node belongs to it and ends with it; a reference on the pooled form node alone would
// keep it while its DOM node ended), else the node itself when it is counted.
constexpr const char16_t *kFormNodeInterface = u"com.vexo.xfdl.formNodeP";

TBStatus hold_for_node(VQSObject node, VQSObject *held) {
    *held = nullptr;
    if (VQSObject_IsInstanceOf(node, kFormNodeInterface) == 0) {
        VQSObject element = nullptr;
        if (int32_t st = OMUtils_ConvertToNode(node, &element); st != 0) {
            drop(element);
            return call_failed(loc(2), st);
        }
        if (element) { // the reference the conversion gave
            *held = element;
            return 0;
        }
    }
    if (is_counted(node)) {
        hold(node);
        *held = node;
    }
    return 0;
}

int16_t set_description(VQSObject o, const W *description) try {
    ErrorRecord *r = error_of(o);
    if (!r || !description) {
        TB_CORE_INVALID(loc(0));
        return -1;
    }
    Text copy{std::u16string(description)};
    return store_text(o, r->description, copy, loc(0));
}
TB_CORE_C_BOUNDARY(loc(0), -1)

int16_t get_description(VQSObject o, W **out) {
    if (out) *out = nullptr;
    ErrorRecord *r = error_of(o);
    if (!r || !out) {
        TB_CORE_INVALID(loc(1));
        return -1;
    }
    return copy_text_locked(o, r->description, out, loc(1));
}

int16_t set_node(VQSObject o, VQSObject node) {
    ErrorRecord *r = error_of(o);
    if (!r || !node) {
        TB_CORE_INVALID(loc(2));
        return -1;
    }
    VQSObject held = nullptr;
    if (TBStatus st = hold_for_node(node, &held); st != 0) return st;
    VQSObject old = nullptr;
    {
        Lock lock(o, Lock::Write, loc(2));
        if (lock.status() != 0) {
            drop(held);
            return lock.status();
        }
        old = r->nodeHold;
        r->node = node;
        r->nodeHold = held;
    }
    drop(old);
    return 0;
}

int16_t get_node(VQSObject o, VQSObject *out) {
    if (out) *out = nullptr;
    ErrorRecord *r = error_of(o);
    if (!r || !out) {
        TB_CORE_INVALID(loc(3));
        return -1;
    }
    Lock lock(o, Lock::Read, loc(3));
    if (lock.status() != 0) return lock.status();
    *out = r->node;
    return 0;
}

template <class T, T ErrorRecord::*Field, int32_t Slot> int16_t set_number(VQSObject o, T value) {
    ErrorRecord *r = error_of(o);
    if (!r) {
        TB_CORE_INVALID(loc(Slot));
        return -1;
    }
    Lock lock(o, Lock::Write, loc(Slot));
    if (lock.status() != 0) return lock.status();
    r->*Field = value;
    return 0;
}

template <class T, T ErrorRecord::*Field, int32_t Slot> int16_t get_number(VQSObject o, T *out) {
    if (out) *out = static_cast<T>(-1);
    ErrorRecord *r = error_of(o);
    if (!r || !out) {
        TB_CORE_INVALID(loc(Slot));
        return -1;
    }
    Lock lock(o, Lock::Read, loc(Slot));
    if (lock.status() != 0) return lock.status();
    *out = r->*Field;
    return 0;
}

// ---- handler and test handler: the class's own methods ----

// A working handler replaces a method for itself alone; the C functions' installers write
// into the object's own tables, so each object gets a copy of its class's tables when it
// is made (otherwise one handler's check would become every handler's).
template <int32_t Location> TBStatus own_tables(VQSObject o) {
    if (make_vepv_private(o) != 0) {
        TB_CORE_NO_MEMORY(Location);
        return -1;
    }
    return 0;
}

int16_t handler_run(VQSObject o, VQSObject, uint32_t, VQSObject, uint32_t, VQSObject **, int32_t *) {
    constexpr int32_t location = impl_location(ZidadHandler_BASE_ID, 0);
    if (!o) {
        TB_CORE_INVALID(location);
        return -1;
    }
    report_unimplemented(location);
    return -1;
}

int16_t test_if_suggested(VQSObject o, VQSObject, int32_t *suggested) {
    constexpr int32_t location = impl_location(ZidadTestHandler_BASE_ID, 0);
    if (suggested) *suggested = -1;
    if (!o) {
        TB_CORE_INVALID(location);
        return -1;
    }
    report_unimplemented(location);
    return -1;
}

} // namespace

TBStatus VQS_ZidadError_RegisterClass() {
    ZidadError_EPV t{};
    ZidadError_InitTable(as_epv(t), ZidadError_VERSION);
    t.SetDescription = wide_slot<ZidadError_SetDescription_SlotA, ZidadError_SetDescription_SlotW>(&set_description);
    t.GetDescription = wide_slot<ZidadError_GetDescription_SlotA, ZidadError_GetDescription_SlotW>(&get_description);
    t.SetNode = &set_node;
    t.GetNode = &get_node;
    t.SetSeverity = &set_number<uint32_t, &ErrorRecord::severity, 4>;
    t.GetSeverity = &get_number<uint32_t, &ErrorRecord::severity, 5>;
    t.SetStartOffset = &set_number<int32_t, &ErrorRecord::startOffset, 6>;
    t.GetStartOffset = &get_number<int32_t, &ErrorRecord::startOffset, 7>;
    t.SetEndOffset = &set_number<int32_t, &ErrorRecord::endOffset, 8>;
    t.GetEndOffset = &get_number<int32_t, &ErrorRecord::endOffset, 9>;
    return register_lint_class(kZidadErrorClass, as_epv(t), ZidadError_MethodNames,
                               static_cast<int32_t>(std::size(ZidadError_MethodNames)), &VQS_ZidadError_OnCreation,
                               &VQS_ZidadError_OnDestruction, kErrorBase + 1);
}

TBStatus VQS_ZidadHandler_RegisterClass() {
    ZidadHandler_EPV t{};
    ZidadHandler_InitTable(as_epv(t), ZidadHandler_VERSION);
    t.Run = &handler_run;
    return register_lint_class(kZidadHandlerClass, as_epv(t), ZidadHandler_MethodNames,
                               static_cast<int32_t>(std::size(ZidadHandler_MethodNames)),
                               &own_tables<ZidadHandler_BASE_ID + 1>, nullptr, ZidadHandler_BASE_ID + 1);
}

TBStatus VQS_ZidadTestHandler_RegisterClass() {
    if (class_registered(kZidadTestHandlerClass, kZidadVersion)) return 0;
    ZidadTestHandler_EPV t{};
    ZidadTestHandler_InitTable(as_epv(t), ZidadTestHandler_VERSION);
    t.TestIfSuggested = &test_if_suggested;
    TBStatus st = register_generated_class(kZidadTestHandlerClass, kZidadVersion, kZidadVersion, kRootClassName,
                                           kRootVersion, kIfaceClassFlags, {nullptr, as_epv(t)},
                                           ZidadTestHandler_MethodNames,
                                           static_cast<int32_t>(std::size(ZidadTestHandler_MethodNames)));
    if (st == 0)
        st = VQSObject_RegisterClassStartupListener(kZidadTestHandlerClass, kZidadVersion,
                                                    &own_tables<ZidadTestHandler_BASE_ID + 1>, 0);
    if (st != 0) TB_CORE_CALL(ZidadTestHandler_BASE_ID + 1, st);
    return st;
}

} // namespace tb::core
