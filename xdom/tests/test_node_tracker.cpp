// Node trackers through their C functions on parsed forms: the notifications each change
// gives, the passage between tracking and waiting with a stand-in reference, a base node
// that is also the tracked node, a second Init, deletion withdrawing every registration;
// and the document's traversal companion driving a tree walker through C.
#include "nodes_fixture.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "DocumentTraversal.h"
#include "DocumentTraversal_impl.h"
#include "EventListener_impl.h"
#include "Event_impl.h"
#include "MutationEvent_impl.h"
#include "NodeFilter_impl.h"
#include "NodeIterator_impl.h"
#include "NodeTracker.h"
#include "NodeTracker_impl.h"
#include "Reference_impl.h"
#include "TreeWalker_impl.h"
#include "XFDLNodeFilter_impl.h"
#include "events/event_objects.h"
#include "events/event_system.h"
#include "events/mutation.h"
#include "forms/form_helpers.h"
#include "core_internals.h"
#include "module/registration.h"
#include "tracker/node_tracker.h"
#include "traversal/traversal.h"

namespace {

using namespace nodestest;
using namespace tb::xdom;
namespace mutate = tb::xdom::mutate;

// ---- the owner's notifications: each call is written to the log ----

std::vector<std::string> g_log;
VQSObject g_releaseOnDetach = nullptr;

std::string name_of(const x::DOMNode *n) { return n ? narrow(n->getNodeName()) : "none"; }

int32_t on_attach(VQSObject tracker, VQSObject, VQSObject) {
    Ref n;
    NodeTracker_GetDOMNode(tracker, n.out());
    x::DOMNode *x = nullptr;
    if (n.get()) Xerces_ConvertToXerces(n, &x);
    g_log.push_back("attach:" + name_of(x));
    return 0;
}
int32_t on_detach(VQSObject tracker, VQSObject, VQSObject) {
    g_log.push_back("detach");
    // An owner that lets go of its tracker from the notification.
    if (g_releaseOnDetach == tracker) {
        g_releaseOnDetach = nullptr;
        VQSObject_ReleaseRef(tracker);
    }
    return 0;
}
int32_t on_attr_change(VQSObject, VQSObject, int16_t change, const TBWChar *value, VQSObject) {
    g_log.push_back("attr:" + std::to_string(change) + ":" + narrow(value ? value : u"<null>"));
    return 0;
}
int32_t on_text_change(VQSObject, VQSObject, const TBWChar *text, VQSObject) {
    g_log.push_back("text:" + narrow(text ? text : u"<null>"));
    return 0;
}
int32_t on_child_change(VQSObject, VQSObject, VQSObject) {
    g_log.push_back("child");
    return 0;
}

std::string joined() {
    std::string s;
    for (const auto &e : g_log) s += (s.empty() ? "" : ",") + e;
    g_log.clear();
    return s;
}

// ---- a stand-in reference: resolves to the first element of its name in the document;
// its path list is the elements named by `g_pathTag` (no list while that is empty) ----

constexpr const char16_t *kStandInReference = u"test.tracker.StandInReference";
std::map<VQSObject, std::u16string> g_referenceNames;
x::DOMDocument *g_document = nullptr;
std::u16string g_pathTag;
int g_referencesMade = 0;

x::DOMElement *first_named(const std::u16string &name) {
    if (!g_document) return nullptr;
    x::DOMNodeList *l = g_document->getElementsByTagName(name.c_str());
    return l && l->getLength() ? static_cast<x::DOMElement *>(l->item(0)) : nullptr;
}

int32_t standin_single_resolve(VQSObject o, VQSObject *out) {
    *out = nullptr;
    x::DOMElement *e = first_named(g_referenceNames[o]);
    return e ? Xerces_ConvertToTamberly(e, out) : 0;
}
int32_t standin_build_references(VQSObject, VQSObject *last, VQSObject *, VQSObject *, int32_t *dangling) {
    *last = nullptr;
    if (dangling) *dangling = -1;
    if (g_pathTag.empty()) return 0;
    return Xerces_ConvertNodeListToTamberly(g_document->getElementsByTagName(g_pathTag.c_str()), last);
}
TBStatus standin_make(const char16_t *, const char16_t *reference, VQSObject, VQSObject, VQSObject *out) {
    *out = VQSObject_AllocateObjectW(kStandInReference, kClassVersion, 0, 0);
    if (!*out) return -1;
    g_referenceNames[*out] = reference;
    ++g_referencesMade;
    return 0;
}

class NodeTrackerTest : public NodesTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(NodesTest::SetUp());
        forget_tracker_classes_for_tests();
        forget_traversal_classes_for_tests();
        forget_document_companion_for_tests();
        ASSERT_EQ(DECLARE_INTERFACE(NodeTracker, u"com.Tamberly.dom.NodeTracker"), 0);
        ASSERT_EQ(DECLARE_INTERFACE(EventListener, u"com.Tamberly.dom.events.EventListener"), 0);
        ASSERT_EQ(DECLARE_INTERFACE(Reference, u"com.Tamberly.xmlutils.Reference"), 0);
        ASSERT_NO_FATAL_FAILURE(declare_traversal_interfaces());
        ASSERT_EQ(VQS_XercesNodeTracker_RegisterClass(), 0);
        ASSERT_EQ(VQS_XercesNodeTrackerListener_RegisterClass(), 0);
        ASSERT_NO_FATAL_FAILURE(register_traversal_classes(&VQS_XercesDocumentTraversal_RegisterWithDocument));

        static Reference_EPV standin{};
        Reference_InitTable(reinterpret_cast<EPV *>(&standin), Reference_VERSION);
        XDOM_SLOT(standin, Reference, SingleResolve, &standin_single_resolve);
        XDOM_SLOT(standin, Reference, BuildReferences, &standin_build_references);
        static ClassGuard guard;
        ASSERT_EQ(register_own_class(kStandInReference, u"com.Tamberly.xmlutils.Reference",
                                     reinterpret_cast<EPV *>(&standin), guard),
                  0);
        set_tracker_reference_maker(&standin_make);
        g_log.clear();
        g_referenceNames.clear();
        g_pathTag.clear();
        g_referencesMade = 0;
        g_releaseOnDetach = nullptr;
    }
    void TearDown() override {
        set_tracker_reference_maker(nullptr);
        g_document = nullptr;
        NodesTest::TearDown();
    }

    // A new tracker of the document with the owner's five notifications installed.
    static Ref tracker_of(VQSObject document, bool install = true) {
        Ref t;
        EXPECT_EQ(M(Document, CreateNodeTracker, document, t.out()), 0);
        if (install && t.get()) {
            const std::pair<VQSProc, int32_t> notifications[] = {
                {reinterpret_cast<VQSProc>(&on_attach), NodeTracker_ID_OnAttach},
                {reinterpret_cast<VQSProc>(&on_detach), NodeTracker_ID_OnDetach},
                {reinterpret_cast<VQSProc>(&on_attr_change), NodeTracker_ID_OnAttrChange},
                {reinterpret_cast<VQSProc>(&on_text_change), NodeTracker_ID_OnTextChange},
                {reinterpret_cast<VQSProc>(&on_child_change), NodeTracker_ID_OnChildChange},
            };
            for (const auto &[proc, id] : notifications) EXPECT_EQ(NodeTracker_SetObjectProcW(t, proc, id), 0) << id;
        }
        return t;
    }
    static x::DOMElement *element(const char16_t *name) {
        x::DOMElement *e = first_named(name);
        EXPECT_NE(e, nullptr) << narrow(name);
        return e;
    }
    // The events of the changes made so far, delivered.
    static TBStatus deliver() { return Xerces_FireQueuedEvents(g_document); }
    static std::string tracked(VQSObject tracker) {
        Ref n;
        EXPECT_EQ(NodeTracker_GetDOMNode(tracker, n.out()), 0);
        return n.get() ? name_of(node_of(n)) : "none";
    }
    // Takes a node out of its parent. Its wrapper is held over the removal, as the queued
    // events of the event system hold their targets', and given back by the caller.
    static Ref take_out(x::DOMNode *parent, x::DOMNode *child) {
        Ref held = wrap(child);
        mutate::remove_child(parent, child);
        return held;
    }
    static size_t registrations() { return event_system_of(g_document, false)->registration_count(); }
    Ref open(const std::string &text) {
        Ref doc = wrap_document(text);
        g_document = doc_of(doc);
        return doc;
    }
};

const char *kForm = "<form><page><field><value>1</value><label>a<b/></label></field><other/></page></form>";

// One change of the form and the notifications it gives to a tracker of `field` asking
// for attribute (4), value (8) and child (16) changes.
struct ChangeCase {
    const char *what;
    std::function<void()> change;
    const char *log;
};

TEST_F(NodeTrackerTest, NotificationsOfEachChange) {
    const std::vector<ChangeCase> cases = {
        {"attribute added", [] { mutate::set_attribute(element(u"field"), u"sid", u"F1"); }, "attr:2:F1"},
        {"attribute changed", [] { mutate::set_attribute(element(u"field"), u"sid", u"F2"); }, "attr:1:F2"},
        {"attribute removed", [] { mutate::remove_attribute(element(u"field"), u"sid"); }, "attr:3:"},
        // A text node directly under the tracked node is not a change below it; an
        // element is, and so is text two levels down.
        {"text child inserted",
         [] { mutate::append_child(element(u"field"), g_document->createTextNode(u" ")); },
         ""},
        {"element child inserted",
         [] { mutate::append_child(element(u"field"), g_document->createElement(u"help")); },
         "child"},
        {"deep text changed",
         [] {
             mutate::set_data(static_cast<x::DOMCharacterData *>(element(u"label")->getFirstChild()), u"z");
         },
         "child"},
        {"attribute below changed", [] { mutate::set_attribute(element(u"label"), u"k", u"v"); }, "child"},
        {"element below removed", [] { mutate::remove_child(element(u"label"), element(u"b")); }, "child"},
        {"sibling changed", [] { mutate::set_attribute(element(u"other"), u"k", u"v"); }, ""},
    };
    Ref doc = open(kForm);
    Ref field = wrap(element(u"field"));
    Ref t = tracker_of(doc);
    ASSERT_EQ(NodeTracker_InitW(t, field, nullptr, nullptr, 0, nullptr, 0x1c, nullptr, -1), 0);
    EXPECT_EQ(tracked(t), "field");
    for (const ChangeCase &c : cases) {
        c.change();
        EXPECT_EQ(deliver(), 0) << c.what;
        EXPECT_EQ(joined(), c.log) << c.what;
    }
}

TEST_F(NodeTrackerTest, ValueChangesOfTheTrackedOption) {
    Ref doc = open(kForm);
    Ref value = wrap(element(u"value"));
    Ref t = tracker_of(doc);
    ASSERT_EQ(NodeTracker_InitW(t, value, nullptr, nullptr, 0, nullptr, 0x08, nullptr, -1), 0);
    mutate::set_data(static_cast<x::DOMCharacterData *>(element(u"value")->getFirstChild()), u"42");
    EXPECT_EQ(deliver(), 0);
    EXPECT_EQ(joined(), "text:42");
    // A change elsewhere says nothing.
    mutate::set_data(static_cast<x::DOMCharacterData *>(element(u"label")->getFirstChild()), u"q");
    EXPECT_EQ(deliver(), 0);
    EXPECT_EQ(joined(), "");
}

TEST_F(NodeTrackerTest, TrackingAndWaitingWithAReference) {
    struct Case {
        const char16_t *pathTag; // the reference's path list; empty: no list
        const char *waitsUnder;
    };
    for (const Case &c : {Case{u"", "form"}, Case{u"page", "page"}}) {
        SCOPED_TRACE(narrow(c.pathTag));
        Ref doc = open(kForm);
        g_pathTag = c.pathTag;
        Ref page = wrap(element(u"page"));
        Ref t = tracker_of(doc);
        ASSERT_EQ(NodeTracker_InitW(t, page, u"XFDL", u"field", 0x70000, nullptr, 0x03, nullptr, -1), 0);
        EXPECT_EQ(tracked(t), "field");
        size_t tracking = registrations();

        // The tracked node leaves: detach, and the tracker waits under the insertion point.
        Ref old = take_out(element(u"page"), element(u"field"));
        EXPECT_EQ(deliver(), 0);
        EXPECT_EQ(joined(), "detach");
        EXPECT_EQ(tracked(t), "none");

        // A node the reference does not name: nothing.
        mutate::append_child(element(u"page"), g_document->createElement(u"check"));
        EXPECT_EQ(deliver(), 0);
        EXPECT_EQ(joined(), "");

        // A node the reference names, under the insertion point: attach.
        x::DOMElement *again = g_document->createElement(u"field");
        mutate::append_child(c.waitsUnder == std::string("page") ? element(u"page") : g_document->getDocumentElement(),
                             again);
        EXPECT_EQ(deliver(), 0);
        EXPECT_EQ(joined(), "attach:field");
        EXPECT_EQ(tracked(t), "field");
        EXPECT_EQ(registrations(), tracking);
        node_of(old)->release();
    }
}

TEST_F(NodeTrackerTest, InsertionPointLeavingMovesToTheDocumentElement) {
    Ref doc = open("<form><page><other/></page></form>");
    g_pathTag = u"page";
    Ref form = wrap(g_document->getDocumentElement());
    Ref t = tracker_of(doc);
    // Resolved from the document element, which stays; the awaited field is missing, so
    // the tracker waits under the page.
    ASSERT_EQ(NodeTracker_InitW(t, form, u"XFDL", u"field", 0, nullptr, 0x01, nullptr, -1), 0);
    EXPECT_EQ(tracked(t), "none");
    Ref gone = take_out(g_document->getDocumentElement(), element(u"page"));
    EXPECT_EQ(deliver(), 0);
    // Now a field anywhere under the document element attaches.
    mutate::append_child(g_document->getDocumentElement(), g_document->createElement(u"field"));
    EXPECT_EQ(deliver(), 0);
    EXPECT_EQ(joined(), "attach:field");
    node_of(gone)->release();
}

TEST_F(NodeTrackerTest, BaseNodeThatIsAlsoTrackedIsLetGoOf) {
    Ref doc = open(kForm);
    Ref t = tracker_of(doc);
    size_t before = registrations();
    {
        Ref field = wrap(element(u"field"));
        ASSERT_EQ(NodeTracker_InitW(t, field, nullptr, nullptr, 0, nullptr, 0x1e, nullptr, -1), 0);
    }
    Ref gone = take_out(element(u"page"), element(u"field"));
    EXPECT_EQ(deliver(), 0);
    EXPECT_EQ(joined(), "detach");
    // Neither field names the node that left, and none of its registrations stays.
    Ref base;
    EXPECT_EQ(NodeTracker_GetBaseNode(t, base.out()), 0);
    EXPECT_EQ(base.get(), nullptr);
    EXPECT_EQ(tracked(t), "none");
    EXPECT_EQ(node_tracker_registration_count(t), 0);
    EXPECT_EQ(registrations(), before);
    // The node is freed; later changes of the document reach nothing of the tracker.
    node_of(gone)->release();
    mutate::set_attribute(element(u"page"), u"k", u"v");
    mutate::append_child(element(u"page"), g_document->createElement(u"field"));
    EXPECT_EQ(deliver(), 0);
    EXPECT_EQ(joined(), "");
}

TEST_F(NodeTrackerTest, BaseNodeThatIsTheInsertionPointIsLetGoOf) {
    Ref doc = open("<form><page><other/></page></form>");
    g_pathTag = u"page";
    size_t before = registrations();
    Ref t = tracker_of(doc);
    {
        Ref page = wrap(element(u"page"));
        ASSERT_EQ(NodeTracker_InitW(t, page, u"XFDL", u"field", 0, nullptr, 0x03, nullptr, -1), 0);
    }
    EXPECT_EQ(tracked(t), "none");
    Ref gone = take_out(g_document->getDocumentElement(), element(u"page"));
    EXPECT_EQ(deliver(), 0);
    EXPECT_EQ(node_tracker_registration_count(t), 0);
    EXPECT_EQ(registrations(), before);
    node_of(gone)->release();
    mutate::append_child(g_document->getDocumentElement(), g_document->createElement(u"field"));
    EXPECT_EQ(deliver(), 0);
    EXPECT_EQ(joined(), "");
    EXPECT_EQ(tracked(t), "none");
}

TEST_F(NodeTrackerTest, InitOnceAndGetters) {
    Ref doc = open(kForm);
    Ref field = wrap(element(u"field"));
    Ref page = wrap(element(u"page"));
    Ref t = tracker_of(doc);
    Ref data = wrap(element(u"other")); // any counted object serves as user data
    int32_t before = refs(data);
    ASSERT_EQ(NodeTracker_InitW(t, page, u"XFDL", u"field", 0x70000, nullptr, 0x09, data, 0), 0);
    EXPECT_EQ(refs(data), before + 1); // held: the flag is true
    EXPECT_EQ(NodeTracker_InitW(t, field, nullptr, nullptr, 0, nullptr, 0x1f, nullptr, -1), -1);

    TBWChar *s = nullptr;
    EXPECT_EQ(NodeTracker_GetRefSchemeW(t, &s), 0);
    EXPECT_EQ(take(s), u"XFDL");
    EXPECT_EQ(NodeTracker_GetReferenceW(t, &s), 0);
    EXPECT_EQ(take(s), u"field");
    uint32_t u = 0;
    EXPECT_EQ(NodeTracker_GetReferenceType(t, &u), 0);
    EXPECT_EQ(u, 0x70000u);
    EXPECT_EQ(NodeTracker_GetInterestedEvents(t, &u), 0);
    EXPECT_EQ(u, 0x09u);
    int32_t flag = 1;
    EXPECT_EQ(NodeTracker_GetUserDataRefCountFlag(t, &flag), 0);
    EXPECT_EQ(flag, 0);
    Ref base, got;
    EXPECT_EQ(NodeTracker_GetBaseNode(t, base.out()), 0);
    EXPECT_EQ(node_of(base), element(u"page"));
    EXPECT_EQ(NodeTracker_GetUserData(t, got.out()), 0);
    EXPECT_EQ(got.get(), data.get());
    EXPECT_EQ(g_referencesMade, 1);
    got.reset();
    t.reset();
    EXPECT_EQ(refs(data), before); // given back with the tracker
}

TEST_F(NodeTrackerTest, DeletionWithdrawsEveryRegistration) {
    Ref doc = open(kForm);
    size_t before = registrations();
    for (uint32_t events : {0x00u, 0x1fu}) {
        Ref t = tracker_of(doc);
        Ref page = wrap(element(u"page"));
        ASSERT_EQ(NodeTracker_InitW(t, page, u"XFDL", u"field", 0, nullptr, events, nullptr, -1), 0);
        EXPECT_GT(registrations(), before);
        t.reset();
        EXPECT_EQ(registrations(), before) << events;
    }
    // A tracker that its owner lets go of from a notification: the delivery goes on
    // without it.
    Ref page = wrap(element(u"page"));
    VQSObject t = nullptr;
    ASSERT_EQ(M(Document, CreateNodeTracker, doc, &t), 0);
    ASSERT_EQ(NodeTracker_SetObjectProcW(t, reinterpret_cast<VQSProc>(&on_detach), NodeTracker_ID_OnDetach), 0);
    ASSERT_EQ(NodeTracker_InitW(t, page, u"XFDL", u"field", 0, nullptr, 0x02, nullptr, -1), 0);
    g_releaseOnDetach = t;
    Ref gone = take_out(element(u"page"), element(u"field"));
    EXPECT_EQ(deliver(), 0);
    EXPECT_EQ(joined(), "detach");
    EXPECT_EQ(g_releaseOnDetach, nullptr);
    EXPECT_EQ(registrations(), before);
    node_of(gone)->release();
}

// A tracker does not keep its document alive: its owners hang off the document (the
// bindings of the document's data model). Once the document is gone the tracker follows
// nothing and ends without touching what went with the document.
TEST_F(NodeTrackerTest, TrackerOutlivesItsDocument) {
    Ref t;
    {
        Ref doc = open(kForm);
        t = tracker_of(doc);
        Ref page = wrap(element(u"page"));
        const int32_t before = refs(doc);
        ASSERT_EQ(NodeTracker_InitW(t, page, u"XFDL", u"field", 0, nullptr, 0x1f, nullptr, -1), 0);
        EXPECT_EQ(refs(doc), before);
        EXPECT_EQ(tracked(t), "field");
    }
    g_document = nullptr;
    Ref none, base;
    EXPECT_EQ(NodeTracker_GetDOMNode(t, none.out()), 0);
    EXPECT_EQ(none.get(), nullptr);
    EXPECT_EQ(NodeTracker_GetBaseNode(t, base.out()), 0);
    EXPECT_EQ(base.get(), nullptr);
    t.reset();
}

TEST_F(NodeTrackerTest, NotificationsTheOwnerDidNotInstallFail) {
    Ref doc = open(kForm);
    Ref page = wrap(element(u"page"));
    Ref t = tracker_of(doc, false);
    Recorder rec;
    ASSERT_EQ(NodeTracker_InitW(t, page, u"XFDL", u"field", 0, nullptr, 0x01, nullptr, -1), 0);
    Ref gone = take_out(element(u"page"), element(u"field"));
    EXPECT_EQ(deliver(), 0);
    mutate::append_child(element(u"page"), node_of(gone));
    EXPECT_NE(deliver(), 0);
    EXPECT_TRUE(recorded(3629, 144));
    // The tracker is consistent all the same: it follows the field again.
    EXPECT_EQ(tracked(t), "field");
    // Through its C function too.
    EXPECT_EQ(NodeTracker_OnChildChange(t, nullptr, nullptr), -1);
    EXPECT_TRUE(recorded(3633, 144));
}

TEST_F(NodeTrackerTest, ReferenceWithoutComputeManagerRefusesInit) {
    set_tracker_reference_maker(nullptr);
    Ref doc = open(kForm);
    Ref page = wrap(element(u"page"));
    Ref t = tracker_of(doc);
    size_t before = registrations();
    EXPECT_EQ(NodeTracker_InitW(t, page, u"XFDL", u"field", 0, nullptr, 0x1f, nullptr, -1), -1);
    EXPECT_EQ(registrations(), before);
    // Nothing was kept: the tracker can still be set up.
    set_tracker_reference_maker(&standin_make);
    EXPECT_EQ(NodeTracker_InitW(t, page, u"XFDL", u"field", 0, nullptr, 0x1f, nullptr, -1), 0);
    EXPECT_EQ(tracked(t), "field");
}

// An event object handed to a tracker's listener object reaches the tracker as the event
// it presents: target, type, new value and change code.
TEST_F(NodeTrackerTest, ListenerObjectHandsEventObjectsToItsTracker) {
    // The event interfaces at their own versions, as the DOM interface module declares them.
    static Event_EPV ev{};
    static MutationEvent_EPV mev{};
    Event_InitTable(reinterpret_cast<EPV *>(&ev), Event_VERSION);
    MutationEvent_InitTable(reinterpret_cast<EPV *>(&mev), MutationEvent_VERSION);
    struct Iface {
        const char16_t *name;
        uint32_t version, minVersion;
        const char16_t *base;
        uint32_t baseVersion;
        EPV *table;
    };
    const Iface ifaces[] = {
        {u"com.Tamberly.dom.events.Event", Event_VERSION, Event_MIN_VERSION, u"com.vexo.VQSObject",
         VQS_ROOT_VERSION, reinterpret_cast<EPV *>(&ev)},
        {u"com.Tamberly.dom.events.MutationEvent", MutationEvent_VERSION, MutationEvent_MIN_VERSION,
         u"com.Tamberly.dom.events.Event", Event_VERSION, reinterpret_cast<EPV *>(&mev)},
    };
    int32_t level = 1;
    for (const Iface &f : ifaces) {
        std::vector<unsigned char> d(sizeof(VQSClassDescriptor) + sizeof(EPV *) * static_cast<size_t>(level + 1));
        auto *desc = reinterpret_cast<VQSClassDescriptor *>(d.data());
        desc->levelCount = level + 1;
        desc->levels[level] = f.table;
        ASSERT_EQ(VQSObject_RegisterClassW(f.name, f.version, f.minVersion, f.base, f.baseVersion, 0x402, desc), 0);
        ++level;
    }
    ASSERT_EQ(VQS_XercesMutationEvent_RegisterClass(), 0);

    Ref doc = open(kForm);
    Ref field = wrap(element(u"field"));
    Ref t = tracker_of(doc);
    ASSERT_EQ(NodeTracker_InitW(t, field, nullptr, nullptr, 0, nullptr, 0x1c, nullptr, -1), 0);
    Ref listener(VQSObject_AllocateObjectW(kNodeTrackerListenerClass, kClassVersion, 0, 0));
    ASSERT_NE(listener.get(), nullptr);
    ASSERT_EQ(XercesNodeTrackerListener_Init(listener.get(), t.get()), 0);

    Ref event(VQSObject_AllocateObjectW(kMutationEventClass, kClassVersion, 0, 0));
    ASSERT_NE(event.get(), nullptr);
    ASSERT_EQ(M(MutationEvent, InitMutationEventNS, event.get(), nullptr, u"DOMAttrModified", -1, -1, VQSObject{},
                nullptr, u"F9", u"sid", uint16_t{2}),
              0);
    ASSERT_EQ(event_set_target_node(event.get(), field.get()), 0);
    EXPECT_EQ(M(EventListener, HandleEvent, listener.get(), event.get()), 0);
    EXPECT_EQ(joined(), "attr:2:F9");
    // An object that is not an event of the module reaches nothing.
    EXPECT_EQ(M(EventListener, HandleEvent, listener.get(), field.get()), -1);
    EXPECT_EQ(joined(), "");
}

TEST_F(NodeTrackerTest, DocumentGivesItsTraversalCompanion) {
    Ref doc = open("<a><b><c/></b><d/></a>");
    Ref t1, t2;
    ASSERT_EQ(VQSObject_QueryInterfaceW(doc, u"com.Tamberly.dom.traversal.DocumentTraversal", t1.out()), 0);
    ASSERT_NE(t1.get(), nullptr);
    int32_t once = refs(t1);
    ASSERT_EQ(VQSObject_QueryInterfaceW(doc, u"com.Tamberly.dom.traversal.DocumentTraversal", t2.out()), 0);
    EXPECT_EQ(t1.get(), t2.get());
    EXPECT_EQ(refs(t1), once + 1);
    t2.reset();
    Ref root = wrap(root_of(doc));
    Ref w;
    ASSERT_EQ(DocumentTraversal_CreateTreeWalker(t1, root, 0x1u, nullptr, -1, w.out()), 0);
    std::string names;
    for (int i = 0; i < 10; ++i) {
        Ref n;
        ASSERT_EQ(M(TreeWalker, NextNode, w, n.out()), 0);
        if (!n.get()) break;
        names += name_of(node_of(n));
    }
    EXPECT_EQ(names, "bcd");
    // Other interfaces still answer as before.
    Ref self;
    EXPECT_EQ(VQSObject_QueryInterfaceW(doc, u"com.Tamberly.dom.xerces.XercesDocument", self.out()), 0);
    EXPECT_EQ(self.get(), doc.get());
}

} // namespace
