// The standard property monitor: keeps an object-model node's variable-bound properties
// in step with the XML of its element. A node's monitor is made when the node is first
// asked for it; it reads each property from the element's child element or attribute that
// the property names, stores the value in the node's record and runs the property's update
// function when the value changed. A node tracker on the element refreshes the properties
// that follow the element's changes; the monitor ends with its node.
#define TB_SOURCE "src/vqx/StandardPropertyMonitor"

#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "Attr.h"
#include "Container.h"
#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "NodeList.h"
#include "NodeTracker.h"
#include "NodeTracker_impl.h"
#include "OMNode.h"
#include "OMUtils.h"
#include "PropertyAccess.h"
#include "PropertyMonitor.h"
#include "PropertyMonitor_impl.h"
#include "core_report.h"
#include "interfaces/support.h"
#include "objects/object_record.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "property/property.h"
#include "generic/generic_interface.h"
#include "tamberly/cp_string.h"
#include "tamberly/tb_messages.h"

namespace tb::core {

namespace {

constexpr int32_t kMonitorBase = 121600;
constexpr int32_t kLocForceUpdate = 4233;
constexpr int32_t kLocUpdateViaParsed = 5959;
constexpr int32_t kLocCreate = 4225;
constexpr int32_t kLocDestroy = 4226;
constexpr int32_t kLocConvert = 4227;
constexpr int32_t kLocInitialize = 4228;
constexpr int32_t kLocUpdateProperty = 4229;
constexpr int32_t kLocUpdateAll = 4230;
constexpr int32_t kLocOnAttrChange = 4231;
constexpr int32_t kLocOnChildChange = 4232;
constexpr int32_t kLocOnDetach = 6430;
constexpr int32_t kLocOnTextChange = 6431;
constexpr int32_t kLocNodeEnding = 6429;
constexpr int32_t kLocNoTarget = 109011;
constexpr int32_t kLocRegister = 4224;
// Methods named when the object they would be called on is missing.
constexpr int32_t kLocNoElement = 114444;
constexpr int32_t kLocNoDocument = 115113;
constexpr int32_t kLocNoMonitor = 121611;
constexpr const char16_t *kOMNodeInterface = u"com.Tamberly.formmodel.OMNode";
constexpr const char16_t *kStandardOMNodeClass = u"com.Tamberly.formmodel.StandardOMNode";
constexpr const char16_t *kContainerInterface = u"com.Tamberly.formmodel.Container";
// XML node types a property can be mirrored by.
constexpr int16_t kNodeElement = 1;
constexpr int16_t kNodeAttribute = 2;
// What the tracker tells: detach, attribute, text and child changes.
constexpr uint32_t kTrackedEvents = 0x1E;
// The tracker holds no reference on the monitor it calls back.
constexpr int32_t kUserDataNotCounted = -1;
// Yes/no words: 0 yes, -1 no.
constexpr int32_t kYes = 0;
constexpr int32_t kNo = -1;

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

// An object reference released at the end of its scope.
class Held {
  public:
    Held() = default;
    explicit Held(VQSObject o) : o_(o) {}
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() { reset(); }
    VQSObject *out() {
        reset();
        return &o_;
    }
    VQSObject get() const { return o_; }
    explicit operator bool() const { return o_ != nullptr; }
    VQSObject release() {
        VQSObject o = o_;
        o_ = nullptr;
        return o;
    }
    void reset(VQSObject o = nullptr) {
        if (o_) VQSObject_ReleaseRef(o_);
        o_ = o;
    }

  private:
    VQSObject o_ = nullptr;
};

// A wide string of the system's allocation, freed at the end of its scope.
class Text {
  public:
    Text() = default;
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    ~Text() { cp_freeW(t_); }
    TBWChar **out() {
        cp_freeW(t_);
        t_ = nullptr;
        return &t_;
    }
    TBWChar *get() const { return t_; }
    TBWChar *release() {
        TBWChar *t = t_;
        t_ = nullptr;
        return t;
    }
    void reset(TBWChar *t = nullptr) {
        cp_freeW(t_);
        t_ = t;
    }

  private:
    TBWChar *t_ = nullptr;
};

// Serialises the making of monitors, so that two threads asking one node for its monitor
// at once get one monitor.
std::recursive_mutex g_convert;

MonitorData *monitor_data(VQSObject monitor) { return object_record<MonitorData>(monitor, kStandardPropertyMonitorClass); }

VQSObject target_of(VQSObject monitor) { return reinterpret_cast<VQSObject>(monitor->levelWords[0]); }

int32_t failed(int32_t location, int32_t status) {
    TB_CORE_CALL(location, status);
    return status != 0 ? status : -1;
}

int32_t missing(int32_t callee, int32_t location) {
    TB_CORE_INVALID(callee);
    TB_CORE_CALL(location, -1);
    return -1;
}

TBStatus monitor_created(VQSObject object) {
    return TB_ATTACH_RECORD(MonitorData, object, kStandardPropertyMonitorClass, kLocCreate);
}

TBStatus monitor_destroyed(VQSObject object) {
    // A node that outlives its monitor must not keep naming it.
    void *node = nullptr;
    if (VQSObject_GetData(object, kOMNodeInterface, &node) == 0 && node) {
        void *held = nullptr;
        auto n = static_cast<VQSObject>(node);
        if (VQSObject_GetData(n, kStandardPropertyMonitorClass, &held) == 0 && held == object)
            VQSObject_SetData(n, kStandardPropertyMonitorClass, nullptr);
    }
    MonitorData *d = monitor_data(object);
    if (!d) return 0;
    // The tracker goes first: it names the monitor without holding it.
    if (d->tracker) VQSObject_ReleaseRef(d->tracker);
    d->tracker = nullptr;
    VQSObject_ReleaseRefList(d->properties, d->count);
    delete d;
    return TB_DETACH_RECORD(object, kStandardPropertyMonitorClass, kLocDestroy);
}

// Ends a monitor that was never handed out, with its hold on the node.
void discard(VQSObject monitor) {
    VQSObject node = target_of(monitor);
    monitor->levelWords[0] = 0;
    VQSObject_SetData(monitor, kOMNodeInterface, nullptr);
    VQSObject_DeleteObject(monitor);
    if (node) VQSObject_ReleaseRef(node);
}

// Delete listener of a node: its monitor ends with it, whatever the monitor's references.
TBStatus node_ending(VQSObject node) {
    void *held = nullptr;
    if (VQSObject_GetData(node, kStandardPropertyMonitorClass, &held) != 0 || !held) return 0;
    VQSObject_SetData(node, kStandardPropertyMonitorClass, nullptr);
    auto monitor = static_cast<VQSObject>(held);
    // The node is going: the monitor lets go of it without releasing it.
    monitor->levelWords[0] = 0;
    VQSObject_SetData(monitor, kOMNodeInterface, nullptr);
    TBStatus st = VQSObject_DeleteObject(monitor);
    if (st != 0) TB_CORE_CALL(kLocNodeEnding, st);
    return st;
}

// ---- the tracker's notifications ----

int32_t update_all(VQSObject monitor, int32_t location);

int32_t on_attr_change(VQSObject, VQSObject, int16_t, const TBWChar *, VQSObject monitor) {
    return update_all(monitor, kLocOnAttrChange);
}
int32_t on_child_change(VQSObject, VQSObject, VQSObject monitor) { return update_all(monitor, kLocOnChildChange); }
int32_t on_text_change(VQSObject, VQSObject, const TBWChar *, VQSObject monitor) {
    return update_all(monitor, kLocOnTextChange);
}
int32_t on_detach(VQSObject, VQSObject, VQSObject monitor) { return update_all(monitor, kLocOnDetach); }

static_assert(std::is_same_v<NodeTracker_OnAttrChange_SlotW, decltype(&on_attr_change)>);
static_assert(std::is_same_v<NodeTracker_OnChildChange_SlotW, decltype(&on_child_change)>);
static_assert(std::is_same_v<NodeTracker_OnTextChange_SlotW, decltype(&on_text_change)>);
static_assert(std::is_same_v<NodeTracker_OnDetach_SlotW, decltype(&on_detach)>);

// Binds a new monitor to its node: the node becomes its target (one reference), the
// node's complete property list is taken and a tracker set on the node's element.
int32_t initialize(VQSObject monitor, VQSObject node) {
    constexpr int32_t loc = kLocInitialize;
    if (!monitor || !node) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    if (TBStatus st = VQSObject_AddRef(node); st != 0) return failed(loc, st);
    monitor->levelWords[0] = reinterpret_cast<intptr_t>(node);

    char16_t *className = nullptr;
    uint32_t classVersion = 0;
    if (TBStatus st = VQSObject_GetClassAndVersionImpl(node, &className, &classVersion); st != 0)
        return failed(loc, st);
    VQSObject manager = property_manager();
    if (!manager) {
        std::free(className);
        return failed(loc, -1);
    }
    VQSObject *list = nullptr;
    int32_t count = 0;
    int32_t st = VQS_PropertyManager_GetPropertyList(manager, className, classVersion, &list, &count);
    std::free(className);
    VQSObject_ReleaseRef(manager);
    if (st != 0) return failed(loc, st);

    MonitorData *d = monitor_data(monitor);
    Held element, document, tracker;
    if (!d) st = -1;
    if (st == 0) st = OMNode_GetDOMNode(node, element.out());
    if (st == 0 && !element) st = missing(kLocNoElement, loc);
    if (st == 0) st = Node_GetOwnerDocument(element.get(), document.out());
    if (st == 0 && !document) st = missing(kLocNoDocument, loc);
    if (st == 0) st = Document_CreateNodeTracker(document.get(), tracker.out());
    if (st == 0 && !tracker) st = -1;
    document.reset();
    const std::pair<VQSProc, int32_t> notifications[] = {
        {reinterpret_cast<VQSProc>(&on_attr_change), NodeTracker_ID_OnAttrChange},
        {reinterpret_cast<VQSProc>(&on_child_change), NodeTracker_ID_OnChildChange},
        {reinterpret_cast<VQSProc>(&on_detach), NodeTracker_ID_OnDetach},
        {reinterpret_cast<VQSProc>(&on_text_change), NodeTracker_ID_OnTextChange},
    };
    for (const auto &[proc, id] : notifications)
        if (st == 0) st = NodeTracker_SetObjectProcW(tracker.get(), proc, id);
    if (st == 0)
        st = NodeTracker_InitW(tracker.get(), element.get(), nullptr, nullptr, 0, nullptr, kTrackedEvents, monitor,
                               kUserDataNotCounted);
    if (st != 0) {
        VQSObject_ReleaseRefList(list, count);
        return failed(loc, st);
    }
    d->tracker = tracker.release();
    d->properties = list;
    d->count = count;
    return 0;
}

TBStatus convert(VQSObject object, const void *className, VQSObject *out, const void *interfaceName) try {
    if (!object || !className || !out || !interfaceName) {
        TB_CORE_INVALID(kLocConvert);
        return -1;
    }
    *out = nullptr;
    std::u16string_view matched(static_cast<const char16_t *>(className));
    if (matched == kStandardOMNodeClass) {
        std::lock_guard<std::recursive_mutex> g(g_convert);
        void *held = nullptr;
        TBStatus st = VQSObject_GetData(object, kStandardPropertyMonitorClass, &held);
        if (st == 0 && held) {
            auto monitor = static_cast<VQSObject>(held);
            st = VQSObject_AddRef(monitor);
            if (st != 0) return static_cast<TBStatus>(failed(kLocConvert, st));
            *out = monitor;
            return 0;
        }
        if (st != 0 && st != kStatusNoEntry) return static_cast<TBStatus>(failed(kLocConvert, st));
        VQSObject monitor =
            VQSObject_AllocateObjectImpl(kStandardPropertyMonitorClass, kPropertyInterfaceVersion, 0, 0);
        if (!monitor) {
            TB_CORE_CALL(kLocConvert, kStatusNoEntry);
            return kStatusNoEntry;
        }
        int32_t made = initialize(monitor, object);
        if (made == 0) made = VQSObject_SetData(monitor, kOMNodeInterface, object);
        if (made == 0) made = VQSObject_RegisterDeleteListener(object, &node_ending, 0, 0);
        if (made == 0) made = VQSObject_SetData(object, kStandardPropertyMonitorClass, monitor);
        if (made != 0) {
            TB_CORE_CALL(kLocConvert, made);
            discard(monitor);
            return static_cast<TBStatus>(made);
        }
        *out = monitor;
        return 0;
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
TB_CORE_C_BOUNDARY(kLocConvert, -1)

// ---- reading one property ----

// The text of the value node (an element's XFDL value, an attribute's value; null without
// a node), with the property's flags and default applied. `keep` is set when an absent
// value leaves the stored one as it is.
int32_t property_text(const PropertyData *pd, VQSObject valueNode, Text &text, bool *keep) {
    constexpr int32_t loc = kLocUpdateProperty;
    *keep = false;
    if (valueNode) {
        int32_t st = pd->nodeType == kNodeAttribute ? Attr_GetValueW(valueNode, text.out())
                                                    : Element_GetXFDLValueW(valueNode, text.out());
        if (st != 0) return failed(loc, st);
    }
    if ((pd->flags & kPropEmptyIsAbsent) && text.get() && !*text.get()) text.reset();
    if (!text.get() && pd->defaultValue) {
        TBWChar *copy = cp_strdupW(pd->defaultValue);
        if (!copy) {
            TB_CORE_NO_MEMORY(loc);
            return -1;
        }
        text.reset(copy);
    }
    if (!text.get() && (pd->flags & kPropAbsentKeeps)) *keep = true;
    return 0;
}

// Runs the property's update function, if it has one, for the node and its value node.
int32_t run_update_function(VQSObject node, VQSObject property, const PropertyData *pd, VQSObject valueNode) {
    if (!pd->updateFunction) return 0;
    int16_t st = 0;
    if (pd->updateNarrow == -1) {
        std::string name = pd->name ? tb::platform::utf16_to_utf8(pd->name) : std::string();
        st = reinterpret_cast<PropertyUpdateProc>(pd->updateFunction)(node, pd->name ? name.c_str() : nullptr,
                                                                      property, valueNode);
    } else {
        st = reinterpret_cast<PropertyUpdateProcW>(pd->updateFunction)(node, pd->name, property, valueNode);
    }
    return st != 0 ? failed(kLocUpdateProperty, st) : 0;
}

int32_t update_string(VQSObject node, VQSObject property, const PropertyData *pd, unsigned char *record,
                      VQSObject valueNode) {
    Text text;
    bool keep = false;
    if (int32_t st = property_text(pd, valueNode, text, &keep); st != 0) return st;
    if (keep) return 0;
    auto **slot = reinterpret_cast<TBWChar **>(record + pd->variableOffset);
    const TBWChar *now = *slot;
    if ((!now && !text.get()) || (now && text.get() && cp_strcmpW(now, text.get()) == 0)) return 0;
    cp_freeW(*slot);
    *slot = text.release();
    return run_update_function(node, property, pd, valueNode);
}

int32_t update_boolean(VQSObject node, VQSObject property, const PropertyData *pd, unsigned char *record,
                       VQSObject valueNode) {
    Text text;
    bool keep = false;
    if (int32_t st = property_text(pd, valueNode, text, &keep); st != 0) return st;
    if (keep) return 0;
    const TBWChar *t = text.get();
    const int32_t word =
        t && (cp_stricmpW(t, u"on") == 0 || cp_stricmpW(t, u"true") == 0 || cp_stricmpW(t, u"yes") == 0) ? kYes
                                                                                                        : kNo;
    auto *slot = reinterpret_cast<int32_t *>(record + pd->variableOffset);
    if (*slot == word) return 0;
    *slot = word;
    return run_update_function(node, property, pd, valueNode);
}

// Has a child node's monitor read every property again.
int32_t force_child_update(VQSObject child) {
    Held monitor;
    if (int32_t st = VQSObject_QueryInterfaceW(child, kPropertyMonitorInterface, monitor.out()); st != 0)
        return failed(kLocUpdateProperty, st);
    if (!monitor) return missing(kLocNoMonitor, kLocUpdateProperty);
    if (int32_t st = PropertyMonitor_ForceUpdate(monitor.get()); st != 0) return failed(kLocUpdateProperty, st);
    return 0;
}

// Keeps the container list named after the property in step with the matching child
// elements: a child node already listed (the same DOM node) is parsed again, a new one gets
// an object-model node of its own, and listed nodes no child matches leave the list.
int32_t update_container(VQSObject node, const PropertyData *pd, const std::vector<VQSObject> &domNodes) {
    constexpr int32_t loc = kLocUpdateProperty;
    Held container;
    if (int32_t st = VQSObject_QueryInterfaceW(node, kContainerInterface, container.out()); st != 0)
        return failed(loc, st);
    if (!container) return failed(loc, -1);
    VQSObject *old = nullptr;
    int32_t oldCount = 0;
    if (int32_t st = Container_GetElementsByListNameW(container.get(), pd->name, &old, &oldCount); st != 0)
        return failed(loc, st);
    std::vector<VQSObject> unmatched(old, old + (old ? oldCount : 0));
    // The listed nodes before `first` are all matched already: children matched in the
    // list's order (a read's, a rebuild's) are found at once rather than after a pass over
    // every node matched before them.
    size_t first = 0;
    int32_t st = 0;
    for (VQSObject domNode : domNodes) {
        while (first < unmatched.size() && !unmatched[first]) ++first;
        size_t found = unmatched.size();
        for (size_t j = first; st == 0 && j < unmatched.size(); ++j) {
            if (!unmatched[j]) continue;
            Held element;
            st = OMNode_GetDOMNode(unmatched[j], element.out());
            int32_t equal = -1;
            if (st == 0 && element) st = VQSObject_Equals(element.get(), domNode, &equal);
            if (st == 0 && equal == 0) found = j;
            if (found != unmatched.size()) break;
        }
        if (st != 0) break;
        if (found != unmatched.size()) {
            st = OMNode_Parse(unmatched[found], domNode);
            if (st == 0) st = force_child_update(unmatched[found]);
            unmatched[found] = nullptr;
        } else {
            Held made;
            st = OMUtils_ParseNode(domNode, made.out());
            if (st != 0 || !made) continue; // a node that makes no object-model node is passed over
            Text id;
            if (pd->containerIdRef) {
                Held access;
                st = VQSObject_QueryInterfaceW(made.get(), kPropertyAccessInterface, access.out());
                if (st == 0 && access)
                    st = PropertyAccess_GetStringDataByPathW(access.get(), pd->containerIdRef, id.out());
            }
            if (st == 0) st = Container_AddToContainerW(container.get(), pd->name, made.get(), id.get());
            if (st == 0) st = force_child_update(made.get());
        }
        if (st != 0) break;
    }
    for (size_t j = 0; st == 0 && j < unmatched.size(); ++j)
        if (unmatched[j]) st = Container_RemoveFromContainerW(container.get(), pd->name, unmatched[j]);
    VQSObject_ReleaseRefList(old, oldCount);
    return st != 0 ? failed(loc, st) : 0;
}

int32_t update_property(VQSObject monitor, VQSObject property) {
    constexpr int32_t loc = kLocUpdateProperty;
    const PropertyData *pd = property ? property_data(property) : nullptr;
    if (!monitor || !pd) {
        TB_CORE_INVALID(loc);
        return -1;
    }
    VQSObject node = target_of(monitor);
    if (!node) return missing(kLocNoTarget, loc);
    if (pd->nodeType != kNodeElement && pd->nodeType != kNodeAttribute) return failed(loc, 0);

    // The value node: the element itself, or the matching child elements or attributes.
    Held element, valueNode, list;
    if (int32_t st = OMNode_GetDOMNode(node, element.out()); st != 0) return failed(loc, st);
    if (!element) return missing(kLocNoElement, loc);
    const bool self = pd->nodeType == kNodeElement && pd->localNodeName && std::u16string_view(pd->localNodeName) == u".";
    if (self) {
        valueNode.reset(element.release());
    } else {
        const int32_t searchAttributes = pd->nodeType == kNodeAttribute ? 0 : -1;
        int32_t st = Element_GetElementsByNSInfoW(element.get(), pd->namespaceURI, pd->startVersion, pd->endVersion,
                                                  pd->localNodeName, searchAttributes, list.out(), valueNode.out());
        if (st != 0) return failed(loc, st);
        element.reset();
    }

    // The binding and the content type must fit; a boolean matched by several nodes keeps
    // its value.
    const int32_t fits = property_monitor_check_binding(property, static_cast<bool>(list));
    if (fits < 0) return -1;
    if (fits > 0) return 0;

    unsigned char *record = nullptr;
    if (pd->bindingKind == kBindingVariable) {
        void *data = nullptr;
        if (!pd->propertyClassName || VQSObject_GetData(node, pd->propertyClassName, &data) != 0 || !data)
            return failed(loc, -1);
        record = static_cast<unsigned char *>(data);
    }
    switch (pd->contentType) {
    case kContentString: return update_string(node, property, pd, record, valueNode.get());
    case kContentBoolean: return update_boolean(node, property, pd, record, valueNode.get());
    default: break;
    }
    // A container: every matching child node in document order.
    std::vector<VQSObject> domNodes;
    std::vector<Held> items;
    if (list) {
        int32_t length = 0;
        if (int32_t st = NodeList_GetLength(list.get(), &length); st != 0) return failed(loc, st);
        items = std::vector<Held>(length > 0 ? static_cast<size_t>(length) : 0);
        for (int32_t i = 0; i < length; ++i) {
            if (int32_t st = NodeList_Item(list.get(), i, items[i].out()); st != 0) return failed(loc, st);
            if (items[i]) domNodes.push_back(items[i].get());
        }
    } else if (valueNode) {
        domNodes.push_back(valueNode.get());
    }
    return update_container(node, pd, domNodes);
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

int32_t update_all(VQSObject monitor, int32_t location) try {
    int32_t st = update_where(monitor, kPropOnNodeChange, kLocUpdateAll);
    if (st != 0) TB_CORE_CALL(location, st);
    return st;
}
TB_CORE_C_BOUNDARY(location, -1)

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
            if (pd->contentType == kContentBoolean) {
                TB_CORE_CALL(kLocUpdateProperty, 0);
                return 1; // a boolean mirrored by several nodes keeps its value
            }
            // A text property given by several nodes fails, saying which and why (the read of
            // a submission with two <instanceid> children failed with no reason).
            try {
                const std::string node = platform::utf16_to_utf8(pd->localNodeName ? pd->localNodeName : u"");
                const std::string text =
                    "a " + platform::utf16_to_utf8(pd->className ? pd->className : u"(no class)") +
                    " takes one " + (pd->nodeType == kNodeAttribute ? "attribute " + node : "<" + node + "> element") +
                    " (its " + platform::utf16_to_utf8(pd->name ? pd->name : u"") +
                    ", one text), but its element holds more than one";
                TB_CORE_ERROR(TB_ERRKIND_NEW, 0, kLocUpdateProperty, TB_MSG_CALL_FAILED, text.c_str());
            } catch (const std::bad_alloc &) {
                TB_CORE_NO_MEMORY(kLocUpdateProperty);
            }
            return -1;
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

int32_t VQS_StandardPropertyMonitor_ForceUpdate(VQSObject monitor) try {
    return update_where(monitor, 0, kLocForceUpdate);
}
TB_CORE_C_BOUNDARY(kLocForceUpdate, -1)

int32_t VQS_StandardPropertyMonitor_UpdateViaParsed(VQSObject monitor) try {
    return update_where(monitor, kPropOnParsed, kLocUpdateViaParsed);
}
TB_CORE_C_BOUNDARY(kLocUpdateViaParsed, -1)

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
