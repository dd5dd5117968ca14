// The classes XercesNodeTracker and XercesNodeTrackerListener.
//
// States of an initialised tracker: tracking (a tracked node carrying the tracker's
// registrations) or waiting (no tracked node; an insertion point under which the node is
// awaited, carrying two registrations, or nothing when none could be chosen). Removal of
// the tracked node moves it to waiting; insertion, under the insertion point, of a node
// that the reference now resolves to moves it back.
#define XDOM_SOURCE "xdom/tracker/node_tracker"
#include "tracker/node_tracker.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <tuple>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "EventListener_impl.h"
#include "NodeList_impl.h"
#include "NodeTracker_impl.h"
#include "Reference_impl.h"
#include "XFDLReference_impl.h"
#include "bridge/bridge.h"
#include "events/event_objects.h"
#include "seams/seams.h"
#include "bridge/guarded.h"
#include "bridge/instance_data.h"
#include "forms/form_helpers.h"
#include "module/registration.h"
#include "nodes/node_common.h"
#include "support/report.h"
#include "tamberly/cp_string.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

using nodes::kFalse;
using nodes::kTrue;

enum : int32_t {
    kLocRegister = 3620,
    kLocCreation = 3621,
    kLocDestruction = 3622,
    kLocGetDOMNode = 3623,
    kLocGetBaseNode = 3624,
    kLocGetRefScheme = 3625,
    kLocGetReference = 3626,
    kLocGetInterestedEvents = 3627,
    kLocInit = 3628,
    kLocOnAttach = 3629,
    kLocOnDetach = 3630,
    kLocOnAttrChange = 3631,
    kLocOnTextChange = 3632,
    kLocOnChildChange = 3633,
    kLocGetUserData = 3634,
    kLocHandleEvent = 3635,
    kLocGetReferenceType = 3636,
    kLocGetUserDataRefCountFlag = 3637,
    kLocListenerRegister = 6358,
    kLocListenerCreation = 6359,
    kLocListenerDestruction = 6360,
    kLocListenerHandleEvent = 6362,
    kLocListenerInit = 6365,
    // Callees named where their object is missing.
    kLocSingleResolve = 117132,
    kLocBuildReferences = 117135,
    kLocNodeListItem = 114611,
};

constexpr const char16_t *kEventListenerClass = u"com.Tamberly.dom.events.EventListener";
constexpr const char16_t *kXFDLReferenceInterface = u"com.Tamberly.xmlutils.XFDLReference";
// The reference-type bit that asks a resolution for the value node; cleared while the
// tracker re-resolves, since the awaited node is the option itself.
constexpr uint32_t kReferenceTypeValue = 0x1;

// The compute references of the module's seam: the system's compute manager unless a
// test or another area installed its own.
TBStatus seam_reference(const char16_t *scheme, const char16_t *reference, VQSObject context, VQSObject nsNode,
                        VQSObject *out) {
    return reference_engine().create(scheme, reference, context, nsNode, out);
}

// The event object the event classes make for a delivered event (a new reference).
TBStatus event_classes_object(SystemEvent &event, VQSObject *out) {
    VQSObject o = nullptr;
    TBStatus st = event_object_for(event, event.currentNode ? event.currentNode : event.target, &o);
    if (st != 0 || !o) return st != 0 ? st : -1;
    if ((st = VQSObject_AddRef(o)) != 0) return st;
    *out = o;
    return 0;
}

ReferenceMaker g_referenceMaker = &seam_reference;
EventObjectMaker g_eventObjectMaker = &event_classes_object;

// The roles of a tracker's listeners, in the order they are released.
enum Role : int32_t { kInserted, kAttr, kCharData, kNodeInserted, kRemoved, kChildAttr, kValue, kRoleCount };

struct TrackerState;

// One listener of a tracker. It names the tracker object (not referenced: the tracker
// owns it) until the tracker goes; a registration that outlives its tracker for a
// moment (its call running) then does nothing.
class TrackerListener final : public SystemListener {
  public:
    TrackerListener(VQSObject tracker, Role role) : tracker_(tracker), role_(role) {}
    TBStatus handle_event(SystemEvent &event) override;
    void forget() { tracker_ = nullptr; }
    Role role() const { return role_; }

  private:
    VQSObject tracker_;
    Role role_;
};

struct TrackerState {
    bool initialised = false;
    int32_t listenerGroup = 0;
    DOMNode *baseNode = nullptr;
    std::optional<std::u16string> refScheme, reference;
    uint32_t referenceType = 0;
    DOMNode *nsNode = nullptr;
    uint32_t interestedEvents = 0;
    VQSObject userData = nullptr;
    int32_t userDataRefCountFlag = kFalse;
    bool userDataHeld = false;
    std::array<std::shared_ptr<TrackerListener>, kRoleCount> listeners;
    // The document's life, held weakly: a tracker is owned by objects that hang off its own
    // document (a binding of the document's data model), so a reference on the document
    // would keep the document, and with it the tracker's owner, alive for ever. Once the
    // document is gone its event system is gone too, and so are the tracked nodes.
    DocumentLife *life = nullptr;
    DocumentEventSystem *events = nullptr;
    DOMNode *trackedNode = nullptr;
    DOMNode *insertionPoint = nullptr;
    VQSObject referenceObject = nullptr; // referenced
    std::vector<const DOMNode *> watchedNodes;
    // The tracker's registrations by node, type and role, with how many of its roles
    // asked for each: one node can be the base, namespace and tracked node at once, and
    // is then registered once and withdrawn when the last role lets go of it.
    std::map<std::tuple<const DOMNode *, std::u16string, int32_t>, int32_t> inForce;
};

// Instance data: one pointer to the state.
struct TrackerRecord {
    TrackerState *state;
};
struct ListenerRecord {
    VQSObject tracker; // not referenced
};

ClassGuard g_trackerGuard, g_listenerGuard;

TrackerState *state_of(VQSObject tracker, int32_t location) {
    auto *r = get_record<TrackerRecord>(tracker, kNodeTrackerClass, location);
    if (!r || !r->state) {
        if (r) XDOM_CALL(location, 0);
        return nullptr;
    }
    return r->state;
}

// The Xerces node a delivered event targets (none when it was dropped).
DOMNode *target_of(const SystemEvent &event) { return event.dropped ? nullptr : event.target; }

bool attached(const DOMNode *n) {
    if (!n) return false;
    const DOMNode *doc = n->getOwnerDocument();
    for (const DOMNode *p = n; p; p = p->getNodeType() == DOMNode::ATTRIBUTE_NODE
                                         ? static_cast<const DOMAttr *>(p)->getOwnerElement()
                                         : p->getParentNode())
        if (p == doc) return true;
    return false;
}

DOMNode *document_element_of(const DOMNode *n) {
    if (!n) return nullptr;
    DOMDocument *d = n->getNodeType() == DOMNode::DOCUMENT_NODE
                         ? static_cast<DOMDocument *>(const_cast<DOMNode *>(n))
                         : n->getOwnerDocument();
    return d ? d->getDocumentElement() : nullptr;
}

// ---- registrations ----

TBStatus add(TrackerState &s, DOMNode *node, const char16_t *ns, const char16_t *type, Role role) {
    if (!node || !s.events) return 0;
    int32_t &count = s.inForce[{node, type, role}];
    if (count == 0) {
        TBStatus st = s.events->add_listener(node, ns, type, s.listeners[role], kTrackerPriority, s.listenerGroup);
        if (st != 0) {
            s.inForce.erase({node, type, role});
            return st;
        }
    }
    ++count;
    s.watchedNodes.push_back(node);
    return 0;
}

void remove(TrackerState &s, const DOMNode *node, const char16_t *ns, const char16_t *type, Role role) {
    if (!node || !s.events) return;
    auto found = s.inForce.find({node, type, role});
    if (found == s.inForce.end()) return;
    if (--found->second == 0) {
        s.inForce.erase(found);
        s.events->remove_listener(node, ns, type, s.listeners[role].get(), kTrackerPriority, s.listenerGroup);
    }
    auto it = std::find(s.watchedNodes.begin(), s.watchedNodes.end(), node);
    if (it != s.watchedNodes.end()) {
        *it = s.watchedNodes.back();
        s.watchedNodes.pop_back();
    }
}

const char16_t *xfdl() { return xfdl60_namespace().c_str(); }

// The registrations on a tracked node, in the order they are made and withdrawn.
struct Registration {
    uint32_t flag; // 0: always
    bool xfdlNamespace;
    const char16_t *type;
    Role role;
};
const Registration kTrackedRegistrations[] = {
    {0, true, form_event::NodeRemovedAfterFromDocument, kRemoved},
    {0, true, form_event::NodeRemovedAfter, kRemoved},
    {kTrackAttrChange, false, mutation_type::AttrModified, kAttr},
    {kTrackTextChange, true, form_event::XFDLValueChanged, kValue},
    {kTrackChildChange, false, mutation_type::CharacterDataModified, kCharData},
    {kTrackChildChange, false, mutation_type::NodeInserted, kNodeInserted},
    {kTrackChildChange, false, mutation_type::AttrModified, kChildAttr},
};

bool wanted(const TrackerState &s, const Registration &r) { return r.flag == 0 || (s.interestedEvents & r.flag); }

TBStatus register_tracked(TrackerState &s, DOMNode *node) {
    for (const Registration &r : kTrackedRegistrations)
        if (wanted(s, r)) {
            TBStatus st = add(s, node, r.xfdlNamespace ? xfdl() : nullptr, r.type, r.role);
            if (st != 0) return st;
        }
    return 0;
}

void unregister_tracked(TrackerState &s, const DOMNode *node) {
    for (const Registration &r : kTrackedRegistrations)
        if (wanted(s, r)) remove(s, node, r.xfdlNamespace ? xfdl() : nullptr, r.type, r.role);
}

TBStatus register_insertion_point(TrackerState &s, DOMNode *node) {
    s.insertionPoint = node;
    if (!node) return 0;
    TBStatus st = add(s, node, nullptr, mutation_type::NodeInsertedIntoDocument, kInserted);
    if (st == 0) st = add(s, node, xfdl(), form_event::NodeRemovedAfterFromDocument, kRemoved);
    return st;
}

void unregister_insertion_point(TrackerState &s) {
    if (!s.insertionPoint) return;
    remove(s, s.insertionPoint, nullptr, mutation_type::NodeInsertedIntoDocument, kInserted);
    remove(s, s.insertionPoint, xfdl(), form_event::NodeRemovedAfterFromDocument, kRemoved);
    s.insertionPoint = nullptr;
}

// ---- the reference object ----

// The reference object as an XFDLReference (a new reference), or none.
VQSObject as_xfdl_reference(VQSObject reference) {
    VQSObject x = nullptr;
    if (!reference || VQSObject_QueryInterfaceW(reference, kXFDLReferenceInterface, &x) != 0) return nullptr;
    return x;
}

// Resolves the reference to one node: 0 and the Xerces node (none allowed), or a status.
TBStatus single_resolve(VQSObject reference, DOMNode **out, int32_t location) {
    *out = nullptr;
    auto resolve = nodes::own_slot<Reference_SingleResolve_SlotW>(reference, Reference_LEVEL,
                                                                  Reference_Slot_SingleResolve);
    if (!resolve) {
        XDOM_INVALID(kLocSingleResolve);
        XDOM_CALL(location, -1);
        return -1;
    }
    VQSObject node = nullptr;
    TBStatus st = resolve(reference, &node);
    if (st != 0) {
        XDOM_CALL(location, st);
        return st;
    }
    if (!node) return 0;
    st = wrapped_node(node, out);
    // The tracker keeps the Xerces node only; the resolution's reference goes at once.
    VQSObject_ReleaseRef(node);
    if (st != 0) {
        *out = nullptr;
        XDOM_CALL(location, st);
    }
    return st;
}

// The nodes of the reference's path that exist, nearest to the target last: 0 with
// `haveList` telling whether the reference gave a list, or a status.
TBStatus path_nodes(VQSObject reference, std::vector<DOMNode *> &out, bool &haveList, int32_t location) {
    out.clear();
    haveList = false;
    auto build = nodes::own_slot<Reference_BuildReferences_SlotW>(reference, Reference_LEVEL,
                                                                  Reference_Slot_BuildReferences);
    if (!build) {
        XDOM_INVALID(kLocBuildReferences);
        XDOM_CALL(location, -1);
        return -1;
    }
    VQSObject list = nullptr;
    int32_t dangling = kFalse;
    TBStatus st = build(reference, &list, nullptr, nullptr, &dangling);
    if (st != 0) {
        XDOM_CALL(location, st);
        return st;
    }
    if (!list) return 0;
    haveList = true;
    auto length = nodes::own_slot<NodeList_GetLength_SlotW>(list, NodeList_LEVEL, NodeList_Slot_GetLength);
    auto item = nodes::own_slot<NodeList_Item_SlotW>(list, NodeList_LEVEL, NodeList_Slot_Item);
    int32_t count = 0;
    if (!length || !item) {
        XDOM_INVALID(kLocNodeListItem);
        st = -1;
    } else {
        st = length(list, &count);
    }
    for (int32_t i = 0; st == 0 && i < count; ++i) {
        VQSObject n = nullptr;
        st = item(list, i, &n);
        if (st != 0 || !n) continue;
        DOMNode *x = nullptr;
        if (wrapped_node(n, &x) == 0 && x) out.push_back(x);
        VQSObject_ReleaseRef(n);
    }
    VQSObject_ReleaseRef(list);
    if (st != 0) XDOM_CALL(location, st);
    return st;
}

// The insertion point for a missing tracked node: the nearest existing node of the
// reference's path that is in the document and is not `leaving`; the document element
// without a path list or without a reference.
TBStatus choose_insertion_point(TrackerState &s, const DOMNode *leaving, const DOMNode *anyNode, DOMNode **out,
                                int32_t location) {
    *out = nullptr;
    bool haveList = false;
    std::vector<DOMNode *> path;
    if (s.referenceObject) {
        TBStatus st = path_nodes(s.referenceObject, path, haveList, location);
        if (st != 0) return st;
    }
    if (!haveList) {
        *out = document_element_of(anyNode);
        return 0;
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        if (*it != leaving && attached(*it)) {
            *out = *it;
            break;
        }
    return 0;
}

// ---- notifications ----

VQSObject event_object(SystemEvent &event) {
    VQSObject o = nullptr;
    if (g_eventObjectMaker && g_eventObjectMaker(event, &o) != 0) o = nullptr;
    return o;
}

template <class SlotW, class... A>
TBStatus notify(VQSObject tracker, int32_t slot, int32_t missingLocation, SystemEvent &event, A... args) {
    auto proc = nodes::own_slot<SlotW>(tracker, NodeTracker_LEVEL, slot);
    if (!proc) {
        XDOM_INVALID(missingLocation);
        XDOM_CALL(kLocHandleEvent, -1);
        return -1;
    }
    TrackerState *s = state_of(tracker, kLocHandleEvent);
    if (!s) return -1;
    VQSObject e = event_object(event);
    TBStatus st = proc(tracker, e, args..., s->userData);
    if (e) VQSObject_ReleaseRef(e);
    if (st != 0) XDOM_CALL(kLocHandleEvent, st);
    return st;
}

TBStatus notify_simple(VQSObject tracker, int32_t slot, SystemEvent &event) {
    return notify<NodeTracker_OnAttach_SlotW>(tracker, slot, NodeTracker_ID_OnAttach + (slot - 9) * 3, event);
}

// Whether a change under `parent` (of node `target`) is below the tracked node: an
// element or other non-text child of the tracked node itself, or anything deeper.
bool below(const DOMNode *tracked, const DOMNode *parent, const DOMNode *target) {
    if (!tracked || !parent) return false;
    if (parent == tracked) {
        auto t = target ? target->getNodeType() : 0;
        return t != DOMNode::TEXT_NODE && t != DOMNode::CDATA_SECTION_NODE;
    }
    for (const DOMNode *p = parent->getParentNode(); p; p = p->getParentNode())
        if (p == tracked) return true;
    return false;
}

// ---- the event handler's steps ----

TBStatus reresolve(VQSObject tracker, TrackerState &s, SystemEvent &event, DOMNode *target) {
    VQSObject xref = as_xfdl_reference(s.referenceObject);
    uint32_t type = 0;
    bool restore = false;
    if (xref) {
        auto get = nodes::own_slot<XFDLReference_GetReferenceType_SlotW>(xref, XFDLReference_LEVEL,
                                                                         XFDLReference_Slot_GetReferenceType);
        auto set = nodes::own_slot<XFDLReference_SetReferenceType_SlotW>(xref, XFDLReference_LEVEL,
                                                                         XFDLReference_Slot_SetReferenceType);
        if (get && set && get(xref, &type) == 0 && (type & kReferenceTypeValue)) {
            restore = set(xref, type & ~kReferenceTypeValue) == 0;
        }
    }
    DOMNode *found = nullptr;
    TBStatus st = single_resolve(s.referenceObject, &found, kLocHandleEvent);
    if (restore) {
        auto set = nodes::own_slot<XFDLReference_SetReferenceType_SlotW>(xref, XFDLReference_LEVEL,
                                                                         XFDLReference_Slot_SetReferenceType);
        set(xref, type);
    }
    if (xref) VQSObject_ReleaseRef(xref);
    if (st != 0) return st;
    // Only the inserted node itself is taken: a node found elsewhere would carry none of
    // the tracker's registrations, and its removal would go unnoticed.
    if (!found || found != target) return 0;
    unregister_insertion_point(s);
    s.trackedNode = found;
    st = register_tracked(s, found);
    if (st != 0) {
        XDOM_CALL(kLocHandleEvent, st);
        return st;
    }
    if (s.interestedEvents & kTrackAttach)
        return notify_simple(tracker, NodeTracker_Slot_OnAttach, event);
    return 0;
}

// The tracked node left the document: its registrations go, and the tracker waits under
// a new insertion point (none when `waitFor` is false: nothing could re-attach it).
TBStatus detach_tracked(VQSObject tracker, TrackerState &s, SystemEvent &event, bool waitFor) {
    DOMNode *leaving = s.trackedNode;
    unregister_tracked(s, leaving);
    s.trackedNode = nullptr;
    TBStatus first = 0;
    if (waitFor) {
        DOMNode *point = nullptr;
        first = choose_insertion_point(s, leaving, leaving, &point, kLocHandleEvent);
        if (first == 0) {
            first = register_insertion_point(s, point);
            if (first != 0) XDOM_CALL(kLocHandleEvent, first);
        }
    }
    // The owner hears of it once the tracker is consistent again, so that a failing
    // notification leaves no registration on a node that has left the document.
    if (s.interestedEvents & kTrackDetach) {
        TBStatus st = notify_simple(tracker, NodeTracker_Slot_OnDetach, event);
        if (first == 0) first = st;
    }
    return first;
}

TBStatus removal(VQSObject tracker, TrackerState &s, SystemEvent &event, DOMNode *t) {
    if (t == s.nsNode || t == s.baseNode) {
        bool wasTracked = t == s.trackedNode;
        if (t == s.nsNode) {
            remove(s, s.nsNode, xfdl(), form_event::NodeRemovedAfterFromDocument, kRemoved);
            s.nsNode = nullptr;
        }
        if (t == s.baseNode) {
            remove(s, s.baseNode, xfdl(), form_event::NodeRemovedAfterFromDocument, kRemoved);
            s.baseNode = nullptr;
        }
        if (s.referenceObject) {
            VQSObject_ReleaseRef(s.referenceObject);
            s.referenceObject = nullptr;
        }
        // The node that left may also be the insertion point or the tracked node: it is
        // let go of as such too, and with no reference left nothing can re-attach it.
        if (t == s.insertionPoint) unregister_insertion_point(s);
        if (wasTracked) return detach_tracked(tracker, s, event, false);
        return 0;
    }
    if (t == s.insertionPoint) {
        DOMNode *docElement = document_element_of(t);
        unregister_insertion_point(s);
        TBStatus st = register_insertion_point(s, docElement == t ? nullptr : docElement);
        if (st != 0) XDOM_CALL(kLocHandleEvent, st);
        return st;
    }
    if (t == s.trackedNode) return detach_tracked(tracker, s, event, true);
    return 0;
}

TBStatus attr_change(VQSObject tracker, TrackerState &s, SystemEvent &event) {
    auto proc = nodes::own_slot<NodeTracker_OnAttrChange_SlotW>(tracker, NodeTracker_LEVEL,
                                                                NodeTracker_Slot_OnAttrChange);
    if (!proc) {
        XDOM_INVALID(NodeTracker_ID_OnAttrChange);
        XDOM_CALL(kLocHandleEvent, -1);
        return -1;
    }
    VQSObject e = event_object(event);
    TBStatus st = proc(tracker, e, static_cast<int16_t>(event.attrChange), event.newValue.c_str(), s.userData);
    if (e) VQSObject_ReleaseRef(e);
    if (st != 0) XDOM_CALL(kLocHandleEvent, st);
    return st;
}

TBStatus text_change(VQSObject tracker, TrackerState &s, SystemEvent &event) {
    char16_t *value = nullptr;
    TBStatus st = Xerces_GetXFDLValue(s.trackedNode, &value);
    if (st != 0) {
        XDOM_CALL(kLocHandleEvent, st);
        return st;
    }
    auto proc = nodes::own_slot<NodeTracker_OnTextChange_SlotW>(tracker, NodeTracker_LEVEL,
                                                                NodeTracker_Slot_OnTextChange);
    if (!proc) {
        cp_freeW(value);
        XDOM_INVALID(NodeTracker_ID_OnTextChange);
        XDOM_CALL(kLocHandleEvent, -1);
        return -1;
    }
    VQSObject e = event_object(event);
    st = proc(tracker, e, value, s.userData);
    if (e) VQSObject_ReleaseRef(e);
    cp_freeW(value);
    if (st != 0) XDOM_CALL(kLocHandleEvent, st);
    return st;
}

TBStatus handle(VQSObject tracker, TrackerState &s, SystemEvent &event, Role role) {
    DOMNode *t = target_of(event);
    if (!t) return 0;
    const std::u16string &type = event.type;
    const bool childChanges = (s.interestedEvents & kTrackChildChange) && s.trackedNode;
    if (type == mutation_type::NodeInsertedIntoDocument) return s.referenceObject ? reresolve(tracker, s, event, t) : 0;
    if (type == form_event::NodeRemovedAfterFromDocument) return removal(tracker, s, event, t);
    if (type == mutation_type::AttrModified) {
        // Each listener answers for its own side, so that with both flags a change is
        // told once: the attribute listener for the tracked node's own attributes, the
        // child-attribute listener for those of nodes below it.
        const bool ownSide = role == kAttr || role == kRoleCount;
        const bool childSide = role == kChildAttr || role == kRoleCount;
        if (ownSide && t == s.trackedNode && (s.interestedEvents & kTrackAttrChange))
            return attr_change(tracker, s, event);
        if (childSide && childChanges && t != s.trackedNode && below(s.trackedNode, t->getParentNode(), t))
            return notify_simple(tracker, NodeTracker_Slot_OnChildChange, event);
        return 0;
    }
    if (type == form_event::NodeRemovedAfter) {
        if (childChanges && below(s.trackedNode, event.parent, t))
            return notify_simple(tracker, NodeTracker_Slot_OnChildChange, event);
        return 0;
    }
    if (type == mutation_type::NodeInserted || type == mutation_type::CharacterDataModified) {
        if (childChanges && t->getNodeType() != DOMNode::ATTRIBUTE_NODE && below(s.trackedNode, t->getParentNode(), t))
            return notify_simple(tracker, NodeTracker_Slot_OnChildChange, event);
        return 0;
    }
    if (type == form_event::XFDLValueChanged && t == s.trackedNode && (s.interestedEvents & kTrackTextChange))
        return text_change(tracker, s, event);
    return 0;
}

TBStatus handle_from(VQSObject tracker, SystemEvent &event, Role role) {
    if (!tracker) {
        XDOM_INVALID(kLocHandleEvent);
        return -1;
    }
    // The owner may let go of the tracker from a notification: it stays until the
    // handler is done with it.
    bool held = nodes::add_ref(tracker) == 0 && nodes::is_counted(tracker);
    TBStatus st = guarded(kLocHandleEvent, [&]() -> TBStatus {
        TrackerState *s = state_of(tracker, kLocHandleEvent);
        if (!s) return -1;
        if (!s->initialised) return 0;
        return handle(tracker, *s, event, role);
    });
    if (held) VQSObject_ReleaseRef(tracker);
    return st;
}

TBStatus TrackerListener::handle_event(SystemEvent &event) {
    if (!tracker_) return 0;
    return handle_from(tracker_, event, role_);
}

// ---- creation and deletion ----

TBStatus tracker_on_creation(VQSObject o) {
    if (create_record<TrackerRecord>(o, kNodeTrackerClass, kLocCreation) != 0) return -1;
    auto *r = get_record<TrackerRecord>(o, kNodeTrackerClass, kLocCreation);
    if (!r) return -1;
    auto *s = new (std::nothrow) TrackerState;
    if (!s) {
        XDOM_NO_MEMORY(kLocCreation);
        return -1;
    }
    r->state = s;
    return 0;
}

TBStatus tracker_on_destruction(VQSObject o) {
    TBStatus st = 0;
    TrackerRecord *r = record_for_deletion<TrackerRecord>(o, kNodeTrackerClass, kLocDestruction, &st);
    if (!r) return st;
    TrackerState *s = r->state;
    std::free(r);
    if (!s) return st;
    // Every registration goes: a listener whose call is running finishes it and is
    // called no more, and none of them names this tracker any longer.
    if (s->events && document_alive(s->life)) {
        std::vector<const DOMNode *> nodes = s->watchedNodes;
        std::sort(nodes.begin(), nodes.end());
        nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
        for (const DOMNode *n : nodes) s->events->remove_listeners(n, kTrackerPriority, s->listenerGroup);
    }
    for (auto &l : s->listeners)
        if (l) l->forget();
    if (s->referenceObject) VQSObject_ReleaseRef(s->referenceObject);
    if (s->userDataHeld) nodes::release(s->userData);
    drop_document_life(s->life);
    delete s;
    return st;
}

// ---- methods ----

TrackerState *checked(VQSObject o, const void *out, int32_t location) {
    if (!o || !out) {
        XDOM_INVALID(location);
        return nullptr;
    }
    return state_of(o, location);
}

int32_t node_result(VQSObject o, VQSObject *out, int32_t location, DOMNode *TrackerState::*field) {
    if (out) *out = nullptr;
    TrackerState *s = checked(o, out, location);
    if (!s) return -1;
    // The nodes of a document that is gone are gone with it.
    if (!document_alive(s->life)) return 0;
    return guarded(location, [&]() -> TBStatus { return nodes::wrap(s->*field, out, location); });
}

int32_t get_dom_node(VQSObject o, VQSObject *out) {
    return node_result(o, out, kLocGetDOMNode, &TrackerState::trackedNode);
}
int32_t get_base_node(VQSObject o, VQSObject *out) {
    return node_result(o, out, kLocGetBaseNode, &TrackerState::baseNode);
}

int32_t string_result(VQSObject o, TBWChar **out, int32_t location,
                      std::optional<std::u16string> TrackerState::*field) {
    if (out) *out = nullptr;
    TrackerState *s = checked(o, out, location);
    if (!s) return -1;
    const auto &v = s->*field;
    if (!v) return 0;
    return nodes::copy_string(v->c_str(), out, location) ? 0 : -1;
}

int32_t get_ref_scheme(VQSObject o, TBWChar **out) {
    return string_result(o, out, kLocGetRefScheme, &TrackerState::refScheme);
}
int32_t get_reference(VQSObject o, TBWChar **out) {
    return string_result(o, out, kLocGetReference, &TrackerState::reference);
}

int32_t get_reference_type(VQSObject o, uint32_t *out) {
    if (out) *out = 0;
    TrackerState *s = checked(o, out, kLocGetReferenceType);
    if (!s) return -1;
    *out = s->referenceType;
    return 0;
}

int32_t get_interested_events(VQSObject o, uint32_t *out) {
    if (out) *out = 0;
    TrackerState *s = checked(o, out, kLocGetInterestedEvents);
    if (!s) return -1;
    *out = s->interestedEvents;
    return 0;
}

int32_t get_user_data(VQSObject o, VQSObject *out) {
    if (out) *out = nullptr;
    TrackerState *s = checked(o, out, kLocGetUserData);
    if (!s) return -1;
    TBStatus st = nodes::add_ref(s->userData);
    if (st != 0) {
        XDOM_CALL(kLocGetUserData, st);
        return st;
    }
    *out = s->userData;
    return 0;
}

int32_t get_user_data_ref_count_flag(VQSObject o, int32_t *out) {
    if (out) *out = kFalse;
    TrackerState *s = checked(o, out, kLocGetUserDataRefCountFlag);
    if (!s) return -1;
    *out = s->userDataRefCountFlag;
    return 0;
}

// Undoes a half-made Init, so the tracker can be initialised again.
void undo_init(TrackerState &s) {
    if (s.events && document_alive(s.life))
        for (const DOMNode *n : s.watchedNodes) s.events->remove_listeners(n, kTrackerPriority, s.listenerGroup);
    s.watchedNodes.clear();
    for (auto &l : s.listeners) {
        if (l) l->forget();
        l.reset();
    }
    if (s.referenceObject) VQSObject_ReleaseRef(s.referenceObject);
    if (s.userDataHeld) nodes::release(s.userData);
    drop_document_life(s.life);
    s = TrackerState{};
}

TBStatus init_steps(VQSObject o, TrackerState &s, VQSObject baseNode, const TBWChar *scheme,
                    const TBWChar *reference, uint32_t referenceType, VQSObject nsNode, uint32_t events,
                    VQSObject userData, int32_t countFlag) {
    DOMNode *base = nullptr;
    TBStatus st = nodes::unwrap(baseNode, &base, kLocInit);
    if (st != 0) return st;
    DOMNode *ns = nullptr;
    if (nsNode && (st = nodes::unwrap(nsNode, &ns, kLocInit)) != 0) return st;
    s.baseNode = base;
    if (scheme) s.refScheme = std::u16string(scheme);
    if (reference) s.reference = std::u16string(reference);
    s.nsNode = ns;
    if (countFlag == kTrue && nodes::is_counted(userData)) {
        if ((st = nodes::add_ref(userData)) != 0) {
            XDOM_CALL(kLocInit, st);
            return st;
        }
        s.userDataHeld = true;
    }
    s.userData = userData;
    s.referenceType = referenceType;
    s.interestedEvents = events;
    s.userDataRefCountFlag = countFlag;

    // The document's event system, which lives as long as the document.
    DOMDocument *doc = nodes::document_of(base);
    s.events = doc ? event_system_of(doc, false) : nullptr;
    if (!s.events) {
        XDOM_INVALID(127529);
        XDOM_CALL(kLocInit, -1);
        return -1;
    }
    s.life = hold_document_life(doc);
    s.listenerGroup = s.events->create_group();

    DOMNode *found = base;
    if (reference) {
        if (!g_referenceMaker) {
            XDOM_CALL(kLocInit, 0);
            return -1;
        }
        st = g_referenceMaker(scheme, reference, baseNode, nsNode ? nsNode : baseNode, &s.referenceObject);
        if (st != 0 || !s.referenceObject) {
            XDOM_CALL(kLocInit, st);
            return st != 0 ? st : -1;
        }
        if (VQSObject xref = as_xfdl_reference(s.referenceObject)) {
            auto set = nodes::own_slot<XFDLReference_SetReferenceType_SlotW>(xref, XFDLReference_LEVEL,
                                                                             XFDLReference_Slot_SetReferenceType);
            st = set ? set(xref, referenceType) : -1;
            VQSObject_ReleaseRef(xref);
            if (st != 0) {
                XDOM_CALL(kLocInit, st);
                return st;
            }
        }
        if ((st = single_resolve(s.referenceObject, &found, kLocInit)) != 0) return st;
        // A node that is not in the document is not followed: it is awaited.
        if (found && !attached(found)) found = nullptr;
    }
    DOMNode *point = nullptr;
    if (!found && (st = choose_insertion_point(s, nullptr, base, &point, kLocInit)) != 0) return st;

    for (int32_t role = 0; role < kRoleCount; ++role) {
        s.listeners[role] = std::make_shared<TrackerListener>(o, static_cast<Role>(role));
    }
    st = add(s, ns, xfdl(), form_event::NodeRemovedAfterFromDocument, kRemoved);
    if (st == 0) st = add(s, base, xfdl(), form_event::NodeRemovedAfterFromDocument, kRemoved);
    if (st == 0) {
        if (found) {
            s.trackedNode = found;
            st = register_tracked(s, found);
        } else {
            st = register_insertion_point(s, point);
        }
    }
    if (st != 0) XDOM_CALL(kLocInit, st);
    return st;
}

int32_t init(VQSObject o, VQSObject baseNode, const TBWChar *scheme, const TBWChar *reference,
             uint32_t referenceType, VQSObject nsNode, uint32_t events, VQSObject userData, int32_t countFlag) {
    if (!o || !baseNode) {
        XDOM_INVALID(kLocInit);
        return -1;
    }
    TrackerState *s = state_of(o, kLocInit);
    if (!s) return -1;
    if (s->initialised) {
        // A tracker is set up once.
        XDOM_CALL(kLocInit, 0);
        return -1;
    }
    TBStatus st = guarded(kLocInit, [&]() -> TBStatus {
        return init_steps(o, *s, baseNode, scheme, reference, referenceType, nsNode, events, userData, countFlag);
    });
    if (st != 0) {
        guarded(kLocInit, [&]() -> TBStatus {
            undo_init(*s);
            return 0;
        });
        return st;
    }
    s->initialised = true;
    return 0;
}

// The five notifications the owner installs; the class's own only refuse.
template <int32_t Loc> int32_t unimplemented(VQSObject o) {
    if (!o) {
        XDOM_INVALID(Loc);
        return -1;
    }
    if (!state_of(o, Loc)) return -1;
    XDOM_UNIMPLEMENTED(Loc);
    return -1;
}
int32_t on_attach(VQSObject o, VQSObject, VQSObject) { return unimplemented<kLocOnAttach>(o); }
int32_t on_detach(VQSObject o, VQSObject, VQSObject) { return unimplemented<kLocOnDetach>(o); }
int32_t on_attr_change(VQSObject o, VQSObject, int16_t, const TBWChar *, VQSObject) {
    return unimplemented<kLocOnAttrChange>(o);
}
int32_t on_text_change(VQSObject o, VQSObject, const TBWChar *, VQSObject) {
    return unimplemented<kLocOnTextChange>(o);
}
int32_t on_child_change(VQSObject o, VQSObject, VQSObject) { return unimplemented<kLocOnChildChange>(o); }

// ---- the listener class ----

TBStatus listener_on_creation(VQSObject o) {
    return create_record<ListenerRecord>(o, kNodeTrackerListenerClass, kLocListenerCreation);
}
TBStatus listener_on_destruction(VQSObject o) {
    TBStatus st = 0;
    std::free(record_for_deletion<ListenerRecord>(o, kNodeTrackerListenerClass, kLocListenerDestruction, &st));
    return st;
}

// The event behind an event object of the module: a copy of what the object holds, with
// the Xerces nodes of its target, related node, former parent and siblings (the object
// keeps their wrappers, and with them the nodes, alive while the listener runs).
TBStatus event_classes_reader(VQSObject eventObject, SystemEvent &e) {
    EventData *d = event_data(eventObject);
    if (!d || !d->type) return -1;
    auto node = [](const HeldObject &h) {
        DOMNode *n = nullptr;
        if (h && wrapped_node(h.get(), &n) != 0) n = nullptr;
        return n;
    };
    e.type = *d->type;
    e.namespaceURI = d->namespaceURI;
    e.target = node(d->target);
    e.currentNode = node(d->current);
    e.relatedNode = node(d->related);
    e.parent = node(d->parent);
    e.prevSibling = node(d->prevSibling);
    e.nextSibling = node(d->nextSibling);
    e.after = e.parent != nullptr;
    e.prevValue = d->prevValue.value_or(u"");
    e.newValue = d->newValue.value_or(u"");
    e.attrName = d->attrName.value_or(u"");
    e.attrChange = d->attrChange;
    // The owner's notifications receive the very object the listener was given.
    if (VQSObject_AddRef(eventObject) == 0) e.object = HeldObject::adopt(eventObject);
    return e.target ? 0 : -1;
}

EventReader g_eventReader = &event_classes_reader;

// Hands an event object to the tracker the listener serves.
int32_t listener_handle_event(VQSObject o, VQSObject eventObject) {
    if (!o || !eventObject) {
        XDOM_INVALID(kLocListenerHandleEvent);
        return -1;
    }
    auto *r = get_record<ListenerRecord>(o, kNodeTrackerListenerClass, kLocListenerHandleEvent);
    if (!r) return -1;
    SystemEvent event;
    if (!r->tracker || !g_eventReader || g_eventReader(eventObject, event) != 0) {
        XDOM_CALL(kLocListenerHandleEvent, -1);
        return -1;
    }
    TBStatus st = handle_from(r->tracker, event, kRoleCount);
    if (st != 0) XDOM_CALL(kLocListenerHandleEvent, st);
    return st;
}

} // namespace

void set_tracker_reference_maker(ReferenceMaker maker) { g_referenceMaker = maker ? maker : &seam_reference; }
void set_tracker_event_object_maker(EventObjectMaker maker) { g_eventObjectMaker = maker; }
void set_tracker_event_reader(EventReader reader) { g_eventReader = reader; }

TBStatus XercesNodeTrackerListener_Init(VQSObject listener, VQSObject tracker) {
    if (!listener) {
        XDOM_INVALID(kLocListenerInit);
        return -1;
    }
    auto *r = get_record<ListenerRecord>(listener, kNodeTrackerListenerClass, kLocListenerInit);
    if (!r) return -1;
    r->tracker = tracker;
    return 0;
}

TBStatus VQS_XercesNodeTracker_HandleEvent(VQSObject tracker, SystemEvent &event) {
    return handle_from(tracker, event, kRoleCount);
}

int32_t node_tracker_registration_count(VQSObject tracker) {
    void *data = nullptr;
    if (!tracker || VQSObject_GetDataW(tracker, kNodeTrackerClass, &data) != 0 || !data) return -1;
    TrackerState *s = static_cast<TrackerRecord *>(data)->state;
    return s ? static_cast<int32_t>(s->watchedNodes.size()) : -1;
}

TBStatus VQS_XercesNodeTracker_RegisterClass() {
    static NodeTracker_EPV t{};
    NodeTracker_InitTable(reinterpret_cast<EPV *>(&t), NodeTracker_VERSION);
    XDOM_SLOT(t, NodeTracker, GetDOMNode, &get_dom_node);
    XDOM_SLOT(t, NodeTracker, GetBaseNode, &get_base_node);
    XDOM_SLOT(t, NodeTracker, GetRefScheme, &get_ref_scheme);
    XDOM_SLOT(t, NodeTracker, GetReference, &get_reference);
    XDOM_SLOT(t, NodeTracker, GetReferenceType, &get_reference_type);
    XDOM_SLOT(t, NodeTracker, GetInterestedEvents, &get_interested_events);
    XDOM_SLOT(t, NodeTracker, GetUserData, &get_user_data);
    XDOM_SLOT(t, NodeTracker, GetUserDataRefCountFlag, &get_user_data_ref_count_flag);
    XDOM_SLOT(t, NodeTracker, Init, &init);
    XDOM_SLOT(t, NodeTracker, OnAttach, &on_attach);
    XDOM_SLOT(t, NodeTracker, OnDetach, &on_detach);
    XDOM_SLOT(t, NodeTracker, OnAttrChange, &on_attr_change);
    XDOM_SLOT(t, NodeTracker, OnTextChange, &on_text_change);
    XDOM_SLOT(t, NodeTracker, OnChildChange, &on_child_change);
    return register_one_level_class(kNodeTrackerClass, u"com.Tamberly.dom.NodeTracker", reinterpret_cast<EPV *>(&t),
                                    kLocRegister, &tracker_on_creation, &tracker_on_destruction, g_trackerGuard);
}

TBStatus VQS_XercesNodeTrackerListener_RegisterClass() {
    static EventListener_EPV t{};
    EventListener_InitTable(reinterpret_cast<EPV *>(&t), EventListener_VERSION);
    XDOM_SLOT(t, EventListener, HandleEvent, &listener_handle_event);
    // GetNameFilter and SetNameFilter come from the system's own listener class.
    ClassDefinition def{};
    def.name = kNodeTrackerListenerClass;
    def.interfaceName = kEventListenerClass;
    def.interfaceVersion = kInterfaceVersion;
    def.flags = kClassFlags;
    def.location = kLocListenerRegister;
    def.levelCount = 2;
    def.levels[0] = {nullptr, nullptr};
    def.levels[1] = {reinterpret_cast<EPV *>(&t), kEventListenerClass};
    def.onCreation = &listener_on_creation;
    def.onDestruction = &listener_on_destruction;
    return register_class(def, g_listenerGuard);
}

void forget_tracker_classes_for_tests() {
    g_trackerGuard = ClassGuard{};
    g_listenerGuard = ClassGuard{};
}

} // namespace tb::xdom
