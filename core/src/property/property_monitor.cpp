// The standard property monitor: keeps an object-model node's variable-bound properties
// in step with the XML of its element. Reading the element needs the DOM's node tracker
// and object-model functions; until they exist a monitor cannot be made for a node, and
// an update that reaches the element answers "unimplemented" (144).
#define TB_SOURCE "src/vqx/StandardPropertyMonitor"

#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>

#include "PropertyMonitor_impl.h"
#include "core_report.h"
#include "ifaces/support.h"
#include "vqx/object_record.h"
#include "property/property.h"
#include "tamberly/tb_messages.h"
#include "vqx/generic.h"
#include "vqx/vqs_object_core.h"

namespace tb::core {

namespace {

constexpr int32_t kMonitorBase = 121600;
constexpr int32_t kLocForceUpdate = 4233;
constexpr int32_t kLocUpdateViaParsed = 5959;
constexpr int32_t kLocCreate = 4225;
constexpr int32_t kLocDestroy = 4226;
constexpr int32_t kLocConvert = 4227;
constexpr int32_t kLocUpdateProperty = 4229;
constexpr int32_t kLocNoTarget = 109011;
constexpr int32_t kLocRegister = 4224;
constexpr const char16_t *kOMNodeInterface = u"com.Tamberly.formmodel.OMNode";
constexpr const char16_t *kStandardOMNodeClass = u"com.Tamberly.formmodel.StandardOMNode";
// XML node types a property can be mirrored by.
constexpr int16_t kNodeElement = 1;
constexpr int16_t kNodeAttribute = 2;

static_assert(same_name(kPropertyMonitorInterface, PropertyMonitor_CLASS_NAME) &&
              kPropertyInterfaceVersion == PropertyMonitor_VERSION && kMonitorBase == PropertyMonitor_BASE_ID);
static_assert(std::is_same_v<PropertyMonitor_ForceUpdate_SlotW, decltype(&VQS_StandardPropertyMonitor_ForceUpdate)>);
static_assert(std::is_same_v<PropertyMonitor_UpdateViaParsed_SlotW,
                             decltype(&VQS_StandardPropertyMonitor_UpdateViaParsed)>);

// The monitor's record: the node tracker (one reference) and the complete property list
// of the node's class (one reference each).
struct MonitorData {
    VQSObject tracker = nullptr;
    VQSObject *properties = nullptr;
    int32_t count = 0;
};

MonitorData *monitor_data(VQSObject monitor) { return object_record<MonitorData>(monitor, kStandardPropertyMonitorClass); }

TBStatus monitor_created(VQSObject object) {
    return TB_ATTACH_RECORD(MonitorData, object, kStandardPropertyMonitorClass, kLocCreate);
}

TBStatus monitor_destroyed(VQSObject object) {
    MonitorData *d = monitor_data(object);
    if (!d) return 0;
    if (d->tracker) VQSObject_ReleaseRef(d->tracker);
    VQSObject_ReleaseRefList(d->properties, d->count);
    delete d;
    return TB_DETACH_RECORD(object, kStandardPropertyMonitorClass, kLocDestroy);
}

TBStatus convert(VQSObject object, const void *className, VQSObject *out, const void *interfaceName) {
    if (!object || !className || !out || !interfaceName) {
        TB_CORE_INVALID(kLocConvert);
        return -1;
    }
    *out = nullptr;
    std::u16string_view matched(static_cast<const char16_t *>(className));
    if (matched == kStandardOMNodeClass) {
        void *held = nullptr;
        if (VQSObject_GetData(object, kStandardPropertyMonitorClass, &held) == 0 && held) {
            auto monitor = static_cast<VQSObject>(held);
            TBStatus st = VQSObject_AddRef(monitor);
            if (st != 0) {
                TB_CORE_CALL(kLocConvert, st);
                return st;
            }
            *out = monitor;
            return 0;
        }
        // A new monitor watches the node's element through a DOM node tracker.
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocConvert, TB_MSG_UNIMPLEMENTED, nullptr);
        return -1;
    }
    if (matched == kStandardPropertyMonitorClass) {
        void *node = nullptr;
        if (VQSObject_GetData(object, kOMNodeInterface, &node) != 0 || !node) {
            TB_CORE_CALL(kLocConvert, 0);
            return -1;
        }
        TBStatus st = VQSObject_AddRef(static_cast<VQSObject>(node));
        if (st != 0) {
            TB_CORE_CALL(kLocConvert, st);
            return st;
        }
        *out = static_cast<VQSObject>(node);
        return 0;
    }
    TB_CORE_CALL(kLocConvert, 0);
    return -1;
}

int32_t update_property(VQSObject monitor, VQSObject property) {
    if (!monitor || !property) {
        TB_CORE_INVALID(kLocUpdateProperty);
        return -1;
    }
    if (!monitor->levelWords[0]) {
        TB_CORE_INVALID(kLocNoTarget);
        TB_CORE_CALL(kLocUpdateProperty, -1);
        return -1;
    }
    // The value node is found in the node's DOM element.
    TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocUpdateProperty, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

int32_t update_where(VQSObject monitor, uint32_t flagsWanted, int32_t location) {
    if (!monitor) {
        TB_CORE_INVALID(location);
        return -1;
    }
    MonitorData *d = monitor_data(monitor);
    if (!d) {
        TB_CORE_CALL(location, -1);
        return -1;
    }
    for (int32_t i = 0; i < d->count; ++i) {
        PropertyData *pd = property_data(d->properties[i]);
        if (flagsWanted && !(pd && (pd->flags & flagsWanted))) continue;
        int32_t st = update_property(monitor, d->properties[i]);
        if (st != 0) {
            TB_CORE_CALL(location, st);
            return st;
        }
    }
    return 0;
}

} // namespace

int32_t property_monitor_check_binding(VQSObject property, bool severalNodes) {
    const PropertyData *pd = property_data(property);
    if (!pd) {
        TB_CORE_INVALID(kLocUpdateProperty);
        return -1;
    }
    if (pd->nodeType != kNodeElement && pd->nodeType != kNodeAttribute) {
        TB_CORE_CALL(kLocUpdateProperty, 0);
        return -1;
    }
    if (pd->bindingKind != kBindingVariable && pd->bindingKind != kBindingNoStorage) {
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocUpdateProperty, TB_MSG_UNIMPLEMENTED, nullptr);
        return -1;
    }
    switch (pd->contentType) {
    case kContentString:
    case kContentBoolean:
        // A value that has nowhere to go fails, whatever its type.
        if (pd->bindingKind != kBindingVariable) {
            TB_CORE_CALL(kLocUpdateProperty, 0);
            return -1;
        }
        if (severalNodes) {
            TB_CORE_CALL(kLocUpdateProperty, 0);
            // A boolean mirrored by several nodes keeps its value; a string fails.
            return pd->contentType == kContentBoolean ? 1 : -1;
        }
        return 0;
    case kContentContainer:
        if (pd->bindingKind != kBindingNoStorage) {
            TB_CORE_CALL(kLocUpdateProperty, 0);
            return -1;
        }
        return 0;
    default:
        TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocUpdateProperty, TB_MSG_UNIMPLEMENTED, nullptr);
        return -1;
    }
}

int32_t VQS_StandardPropertyMonitor_ForceUpdate(VQSObject monitor) {
    return update_where(monitor, 0, kLocForceUpdate);
}

int32_t VQS_StandardPropertyMonitor_UpdateViaParsed(VQSObject monitor) {
    return update_where(monitor, kPropOnParsed, kLocUpdateViaParsed);
}

TBStatus register_property_monitor_class() {
    int16_t known = -1;
    VQSObject_IsClassRegistered(kStandardPropertyMonitorClass, kPropertyInterfaceVersion, &known);
    if (known == 0) return 0;
    PropertyMonitor_EPV own{};
    PropertyMonitor_InitTable(as_epv(own), PropertyMonitor_VERSION);
    own.ForceUpdate = &VQS_StandardPropertyMonitor_ForceUpdate;
    own.UpdateViaParsed = &VQS_StandardPropertyMonitor_UpdateViaParsed;
    // Registered once, as an implementation that extends the delegate class.
    if (class_registered(kStandardPropertyMonitorClass, kPropertyInterfaceVersion)) return 0;
    TBStatus st = register_implementation_class(kStandardPropertyMonitorClass, kPropertyMonitorInterface, as_epv(own),
                                                kLocRegister, kDelegateClassName, kDelegateVersion);
    if (st != 0) return st; // registered by the helper
    st = VQSObject_RegisterClassStartupListener(kStandardPropertyMonitorClass, kPropertyInterfaceVersion,
                                                &monitor_created, 0);
    if (st == 0)
        st = VQSObject_RegisterClassDeleteListener(kStandardPropertyMonitorClass, kPropertyInterfaceVersion,
                                                   &monitor_destroyed, 0);
    if (st == 0) st = VQSObject_RegisterQueryableInterfaceW(kStandardOMNodeClass, kPropertyMonitorInterface, &convert);
    if (st == 0)
        st = VQSObject_RegisterQueryableInterfaceW(kStandardPropertyMonitorClass, kOMNodeInterface, &convert);
    if (st != 0) TB_CORE_CALL(kLocRegister, st);
    return st;
}

} // namespace tb::core
