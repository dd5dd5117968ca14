// The abstract interface classes that the core declares for implementations elsewhere:
// compute, compute engine, compute notifier, option dialogs, property access, property
// monitor, reference and window wrapper. Every slot holds a stub that reports that the
// method is not implemented; implementations register as implementations of these
// classes and replace the slots they provide.
#define TB_SOURCE "src/ifaces/abstract"

#include <string>
#include <vector>

#include "ComputeEngine_impl.h"
#include "ComputeNotifier_impl.h"
#include "Compute_impl.h"
#include "OptionDialogs_impl.h"
#include "PropertyAccess_impl.h"
#include "PropertyMonitor_impl.h"
#include "Reference_impl.h"
#include "WindowWrapper_impl.h"
#include "interfaces/support.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"

namespace tb::core {

void report_invalid_arguments(int32_t location) { TB_CORE_INVALID(location); }
void report_unimplemented(int32_t location) {
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, location, TB_MSG_UNIMPLEMENTED, nullptr);
}

bool class_registered(const char16_t *name, uint32_t version) {
    int16_t answer = -1;
    return VQSObject_IsClassRegistered(name, version, &answer) == 0 && answer == 0;
}

TBStatus register_interface_class(const char16_t *name, const char16_t *baseName, uint32_t baseVersion,
                                  std::initializer_list<EPV *> levels, const ::TBMethodName *map,
                                  int32_t mapCount, int32_t location, int32_t flags) {
    if (class_registered(name, kIfaceVersion)) return 0;
    TBStatus st = register_generated_class(name, kIfaceVersion, kIfaceVersion, baseName, baseVersion, flags, levels,
                                           map, mapCount);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        return st;
    }
    return 0;
}

TBStatus register_implementation_class(const char16_t *name, const char16_t *interfaceName, EPV *own,
                                       int32_t location, const char16_t *extendsName, uint32_t extendsVersion) {
    if (class_registered(name, kIfaceVersion)) return 0;
    TBStatus st = -1;
    try {
        std::vector<unsigned char> d(sizeof(VQSClassDescriptor) + 2 * sizeof(EPV *));
        auto *desc = reinterpret_cast<VQSClassDescriptor *>(d.data());
        desc->levelCount = 2;
        desc->levels[0] = nullptr;
        desc->levels[1] = own;
        const ClassExtendsEntry extends[2] = {{extendsName, extendsVersion, 0}, {u"", 0, 0}};
        st = VQSObject_RegisterImplementation(name, kIfaceVersion, interfaceName, kIfaceVersion, kIfaceClassFlags,
                                              desc, extends, 2);
    } catch (const std::bad_alloc &) {
        st = -1;
    }
    if (st != 0) TB_CORE_CALL(location, st);
    return st;
}

TBStatus start_service_singleton(VQSObject vqx, const char16_t *className, int32_t location) {
    VQSObject obj = VQSObject_AllocateObjectImpl(className, kIfaceVersion, 0, 0);
    if (!obj) {
        TB_CORE_CALL(location, -1);
        return -1;
    }
    TBStatus st = VQXRegisterInterface(vqx, obj, className, kIfaceVersion, kIfaceVersion, kIfaceVersion, 0, nullptr,
                                       0, nullptr);
    if (st != 0) TB_CORE_CALL(location, st);
    VQS_VQSObject_ReleaseRef(obj);
    return st;
}

WriteLock::WriteLock(VQSObject object, int32_t location)
    : object_(object), location_(location), status_(VQS_VQSObject_LockForWrite(object, default_lock_timeout())),
      held_(status_ == 0) {
    if (status_ != 0) TB_CORE_CALL(location, status_);
}
WriteLock::~WriteLock() { release(); }
TBStatus WriteLock::release() {
    if (!held_) return 0;
    held_ = false;
    TBStatus st = VQS_VQSObject_ReleaseWriteLock(object_);
    if (st != 0) TB_CORE_CALL(location_, st);
    return st;
}

ReadLock::ReadLock(VQSObject object, int32_t location)
    : object_(object), location_(location), status_(VQS_VQSObject_LockForRead(object, default_lock_timeout())),
      held_(status_ == 0) {
    if (status_ != 0) TB_CORE_CALL(location, status_);
}
ReadLock::~ReadLock() { release(); }
TBStatus ReadLock::release() {
    if (!held_) return 0;
    held_ = false;
    TBStatus st = VQS_VQSObject_ReleaseReadLock(object_);
    if (st != 0) TB_CORE_CALL(location_, st);
    return st;
}

namespace {

using W = char16_t;

template <size_t N> constexpr int32_t count_of(const ::TBMethodName (&)[N]) { return static_cast<int32_t>(N); }

// Registers an abstract class whose base is the root object (its own level is 1).
TBStatus register_abstract(const char16_t *name, EPV *own, const ::TBMethodName *map, int32_t mapCount,
                           int32_t baseId) {
    return register_interface_class(name, kRootClassName, kRootVersion, {nullptr, own}, map, mapCount, baseId + 1);
}

// ---- com.Tamberly.compute.Compute ----
constexpr const char16_t *kComputeClass = u"com.Tamberly.compute.Compute";
static_assert(same_name(kComputeClass, Compute_CLASS_NAME) && Compute_LEVEL == 1);
constexpr int32_t cl(int32_t slot) { return impl_location(Compute_BASE_ID, slot); }

// ---- com.Tamberly.xmlutils.Reference ----
constexpr const char16_t *kReferenceClass = u"com.Tamberly.xmlutils.Reference";
static_assert(same_name(kReferenceClass, Reference_CLASS_NAME) && Reference_LEVEL == 1);
constexpr int32_t rl(int32_t slot) { return impl_location(Reference_BASE_ID, slot); }

} // namespace

TBStatus VQS_Compute_RegisterClass() {
    Compute_EPV t{};
    Compute_InitTable(as_epv(t), Compute_VERSION);
    t.GetComputeSystem = [](VQSObject o, VQSObject *out) -> int32_t { return refuse_unimplemented(cl(0), o, out); };
    t.SetComputeSystem = [](VQSObject o, VQSObject) -> int32_t { return refuse_unimplemented(cl(1), o); };
    t.GetContextNode = [](VQSObject o, VQSObject *out) -> int32_t { return refuse_unimplemented(cl(2), o, out); };
    t.SetContextNode = [](VQSObject o, VQSObject) -> int32_t { return refuse_unimplemented(cl(3), o); };
    t.GetResultNode = [](VQSObject o, VQSObject *out) -> int32_t { return refuse_unimplemented(cl(4), o, out); };
    t.SetResultNode = [](VQSObject o, VQSObject) -> int32_t { return refuse_unimplemented(cl(5), o); };
    t.GetNotifier = [](VQSObject o, VQSObject *out) -> int32_t { return refuse_unimplemented(cl(6), o, out); };
    t.SetNotifier = [](VQSObject o, VQSObject) -> int32_t { return refuse_unimplemented(cl(7), o); };
    t.GetComputeString = wide_slot<Compute_GetComputeString_SlotA, Compute_GetComputeString_SlotW>(
        +[](VQSObject o, W **out) -> int32_t { return refuse_unimplemented(cl(8), o, out); });
    t.Execute = [](VQSObject o) -> int32_t { return refuse_unimplemented(cl(9), o); };
    // Every out-parameter is optional; the boolean answers -1 (false).
    t.BuildReferences = [](VQSObject o, VQSObject *last, VQSObject *earlier, VQSObject **notifiers,
                           int32_t *count, int32_t *dangling) -> int32_t {
        TBStatus st = refuse_unimplemented_optional(cl(10), o, last, earlier, notifiers, count);
        if (o && dangling) *dangling = -1;
        return st;
    };
    t.GetUnformattedComputeString =
        wide_slot<Compute_GetUnformattedComputeString_SlotA, Compute_GetUnformattedComputeString_SlotW>(
            +[](VQSObject o, uint32_t, W **out) -> int32_t { return refuse_unimplemented(cl(11), o, out); });
    return register_abstract(kComputeClass, as_epv(t), Compute_MethodNames, count_of(Compute_MethodNames),
                             Compute_BASE_ID);
}

TBStatus VQS_ComputeEngine_RegisterClass() {
    constexpr const char16_t *name = u"com.Tamberly.compute.ComputeEngine";
    static_assert(same_name(name, ComputeEngine_CLASS_NAME) && ComputeEngine_LEVEL == 1);
    ComputeEngine_EPV t{};
    ComputeEngine_InitTable(as_epv(t), ComputeEngine_VERSION);
    t.GetName = wide_slot<ComputeEngine_GetName_SlotA, ComputeEngine_GetName_SlotW>(+[](VQSObject o, W **out) -> int32_t {
        return refuse_unimplemented(impl_location(ComputeEngine_BASE_ID, 0), o, out);
    });
    t.Parse = wide_slot<ComputeEngine_Parse_SlotA, ComputeEngine_Parse_SlotW>(
        +[](VQSObject o, const W *, VQSObject, VQSObject, VQSObject, VQSObject *out) -> int32_t {
            return refuse_unimplemented(impl_location(ComputeEngine_BASE_ID, 1), o, out);
        });
    return register_abstract(name, as_epv(t), ComputeEngine_MethodNames, count_of(ComputeEngine_MethodNames),
                             ComputeEngine_BASE_ID);
}

TBStatus VQS_ComputeNotifier_RegisterClass() {
    constexpr const char16_t *name = u"com.Tamberly.compute.ComputeNotifier";
    static_assert(same_name(name, ComputeNotifier_CLASS_NAME) && ComputeNotifier_LEVEL == 1);
    ComputeNotifier_EPV t{};
    ComputeNotifier_InitTable(as_epv(t), ComputeNotifier_VERSION);
    t.Notify = wide_slot<ComputeNotifier_Notify_SlotA, ComputeNotifier_Notify_SlotW>(
        +[](VQSObject o, VQSObject, const W *) -> int32_t {
            return refuse_unimplemented(impl_location(ComputeNotifier_BASE_ID, 0), o);
        });
    return register_abstract(name, as_epv(t), ComputeNotifier_MethodNames, count_of(ComputeNotifier_MethodNames),
                             ComputeNotifier_BASE_ID);
}

TBStatus VQS_OptionDialogs_RegisterClass() {
    constexpr const char16_t *name = u"com.Tamberly.UI.OptionDialogs";
    static_assert(same_name(name, OptionDialogs_CLASS_NAME) && OptionDialogs_LEVEL == 1);
    OptionDialogs_EPV t{};
    OptionDialogs_InitTable(as_epv(t), OptionDialogs_VERSION);
    t.ShowOptionDialog = wide_slot<OptionDialogs_ShowOptionDialog_SlotA, OptionDialogs_ShowOptionDialog_SlotW>(
        +[](VQSObject o, VQSObject, const W *, const W *, uint32_t, uint32_t, const W *const *, int32_t, const W *,
            int32_t *choice) -> int32_t {
            return refuse_unimplemented(impl_location(OptionDialogs_BASE_ID, 0), o, choice);
        });
    return register_abstract(name, as_epv(t), OptionDialogs_MethodNames, count_of(OptionDialogs_MethodNames),
                             OptionDialogs_BASE_ID);
}

TBStatus VQS_PropertyAccess_RegisterClass() {
    constexpr const char16_t *name = u"com.Tamberly.PropertyAccess";
    static_assert(same_name(name, PropertyAccess_CLASS_NAME) && PropertyAccess_LEVEL == 1);
    constexpr int32_t B = PropertyAccess_BASE_ID;
    PropertyAccess_EPV t{};
    PropertyAccess_InitTable(as_epv(t), PropertyAccess_VERSION);
    t.GetStringDataByPath = wide_slot<PropertyAccess_GetStringDataByPath_SlotA, PropertyAccess_GetStringDataByPath_SlotW>(
        +[](VQSObject o, const W *, W **out) -> int32_t { return refuse_unimplemented(impl_location(B, 0), o, out); });
    t.GetDataByPath = wide_slot<PropertyAccess_GetDataByPath_SlotA, PropertyAccess_GetDataByPath_SlotW>(
        +[](VQSObject o, const W *, VQSObject *out) -> int32_t {
            return refuse_unimplemented(impl_location(B, 1), o, out);
        });
    t.SetStringDataByPath = wide_slot<PropertyAccess_SetStringDataByPath_SlotA, PropertyAccess_SetStringDataByPath_SlotW>(
        +[](VQSObject o, const W *, const W *) -> int32_t { return refuse_unimplemented(impl_location(B, 2), o); });
    t.SetDataByPath = wide_slot<PropertyAccess_SetDataByPath_SlotA, PropertyAccess_SetDataByPath_SlotW>(
        +[](VQSObject o, const W *, VQSObject) -> int32_t { return refuse_unimplemented(impl_location(B, 3), o); });
    return register_abstract(name, as_epv(t), PropertyAccess_MethodNames, count_of(PropertyAccess_MethodNames), B);
}

TBStatus VQS_PropertyMonitor_RegisterClass() {
    constexpr const char16_t *name = u"com.Tamberly.PropertyMonitor";
    static_assert(same_name(name, PropertyMonitor_CLASS_NAME) && PropertyMonitor_LEVEL == 1);
    constexpr int32_t B = PropertyMonitor_BASE_ID;
    PropertyMonitor_EPV t{};
    PropertyMonitor_InitTable(as_epv(t), PropertyMonitor_VERSION);
    t.ForceUpdate = [](VQSObject o) -> int32_t { return refuse_unimplemented(impl_location(B, 0), o); };
    t.UpdateViaParsed = [](VQSObject o) -> int32_t { return refuse_unimplemented(impl_location(B, 1), o); };
    return register_abstract(name, as_epv(t), PropertyMonitor_MethodNames, count_of(PropertyMonitor_MethodNames), B);
}

TBStatus VQS_Reference_RegisterClass() {
    Reference_EPV t{};
    Reference_InitTable(as_epv(t), Reference_VERSION);
    t.GetReferenceString = wide_slot<Reference_GetReferenceString_SlotA, Reference_GetReferenceString_SlotW>(
        +[](VQSObject o, W **out) -> int32_t { return refuse_unimplemented(rl(0), o, out); });
    t.SetReferenceString = wide_slot<Reference_SetReferenceString_SlotA, Reference_SetReferenceString_SlotW>(
        +[](VQSObject o, const W *) -> int32_t { return refuse_unimplemented(rl(1), o); });
    t.GetContextNode = [](VQSObject o, VQSObject *out) -> int32_t { return refuse_unimplemented(rl(2), o, out); };
    t.SetContextNode = [](VQSObject o, VQSObject) -> int32_t { return refuse_unimplemented(rl(3), o); };
    t.GetNSNode = [](VQSObject o, VQSObject *out) -> int32_t { return refuse_unimplemented(rl(4), o, out); };
    t.SetNSNode = [](VQSObject o, VQSObject) -> int32_t { return refuse_unimplemented(rl(5), o); };
    t.Resolve = [](VQSObject o, VQSObject *out) -> int32_t { return refuse_unimplemented(rl(6), o, out); };
    t.SingleResolve = [](VQSObject o, VQSObject *out) -> int32_t { return refuse_unimplemented(rl(7), o, out); };
    // Every out-parameter is optional; the boolean answers -1 (false).
    t.BuildReferences = [](VQSObject o, VQSObject *last, VQSObject *earlier, VQSObject *passed,
                           int32_t *dangling) -> int32_t {
        TBStatus st = refuse_unimplemented_optional(rl(8), o, last, earlier, passed);
        if (o && dangling) *dangling = -1;
        return st;
    };
    t.Validate = [](VQSObject o) -> int32_t { return refuse_unimplemented(rl(9), o); };
    return register_abstract(kReferenceClass, as_epv(t), Reference_MethodNames, count_of(Reference_MethodNames),
                             Reference_BASE_ID);
}

// An interface without methods: its map holds one empty name.
TBStatus VQS_WindowWrapper_RegisterClass() {
    constexpr const char16_t *name = u"com.Tamberly.UI.WindowWrapper";
    static_assert(same_name(name, WindowWrapper_CLASS_NAME) && WindowWrapper_LEVEL == 1);
    if (class_registered(name, kIfaceVersion)) return 0;
    WindowWrapper_EPV t{};
    WindowWrapper_InitTable(as_epv(t), WindowWrapper_VERSION);
    const char16_t *const names[] = {u""};
    TBStatus st = register_class_tables(name, kIfaceVersion, kIfaceVersion, kRootClassName, kRootVersion,
                                        kIfaceClassFlags, {nullptr, as_epv(t)}, names, 1);
    if (st != 0) {
        TB_CORE_CALL(WindowWrapper_BASE_ID + 1, st);
        return st;
    }
    return 0;
}

} // namespace tb::core
