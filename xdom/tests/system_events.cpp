// The event model reached through the C functions on a parsed form: listeners written in
// C (objects with their own method tables) registered on nodes and on the document's event
// system, the mutation and form events of each change in their documented order, the
// priority order of delivery, events dispatched by a client, the event objects' answers,
// and the name-filter frame of listeners.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CharacterData.h"
#include "Document.h"
#include "DocumentEvent.h"
#include "Element.h"
#include "Event.h"
#include "EventListener.h"
#include "EventSystem.h"
#include "EventTarget.h"
#include "system_dom.h"

using namespace xdomtest;

// The client written in C (events_c_client.c).
extern "C" int events_c_client_run(VQSObject document, char *log, size_t size);

namespace {

[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new StartedSystem);

constexpr const char16_t *kXfdl = u"http://www.tamberly.example/XFDL/6.5";
constexpr const char16_t *kXfdl60 = u"http://www.tamberly.example/XFDL/6.0";
constexpr const char16_t *kListenerClass = u"com.Tamberly.dom.events.EventListener";
constexpr uint32_t kListenerVersion = 0x01000300u;
constexpr int32_t kHandleEventId = 118111;
constexpr int32_t kGetNameFilterId = 118114;

const char *kForm = "<XFDL xmlns='http://www.tamberly.example/XFDL/6.5'>"
                    "<page sid='PAGE1'>"
                    "<field sid='FIELD1'>"
                    "<value>hello</value>"
                    "<itemlocation><ae>1</ae><x><y/></x><ae>2</ae></itemlocation>"
                    "</field>"
                    "</page>"
                    "</XFDL>";

std::string node_name(VQSObject node) {
    if (!node) return "-";
    TBWChar *name = nullptr;
    Node_GetNodeNameW(node, &name);
    return take(name);
}

// A method of an event level that has no C functions here, called through its table.
template <class Slot> Slot slot_of(VQSObject o, int level, int slot) {
    return reinterpret_cast<Slot>(o->vepv->levels[level]->slots[slot]);
}
using GetNodeSlot = int32_t (*)(VQSObject, VQSObject *);
using GetAttrChangeSlot = int32_t (*)(VQSObject, uint16_t *);

// ---- listeners written in C ----

struct Probe {
    std::string label;
    std::vector<std::string> *log;
    bool detail = false;     // add the namespace, bubbling answer and attribute change
    bool siblings = false;   // add the element siblings of a removal event
    VQSObject lastEvent = nullptr;
    std::function<void(VQSObject)> action;
    int32_t status = 0; // what the listener answers
};
std::map<VQSObject, Probe *> g_probes;

int32_t handle_event(VQSObject listener, VQSObject event) {
    auto it = g_probes.find(listener);
    if (it == g_probes.end()) return 1;
    Probe &p = *it->second;
    p.lastEvent = event;
    TBWChar *type = nullptr;
    Event_GetTypeW(event, &type);
    std::string line = p.label + " " + take(type);
    VQSObject target = nullptr, current = nullptr;
    Event_GetTargetNode(event, &target);
    Event_GetCurrentNode(event, &current);
    line += " " + node_name(target) + "@" + node_name(current);
    if (target) VQSObject_ReleaseRef(target);
    if (current) VQSObject_ReleaseRef(current);
    if (p.detail) {
        TBWChar *ns = nullptr;
        Event_GetNamespaceURIW(event, &ns);
        int32_t bubbles = 0;
        Event_GetBubbles(event, &bubbles);
        line += " ns=" + take(ns) + " bubbles=" + std::to_string(bubbles);
    }
    if (p.siblings) {
        VQSObject prev = nullptr, next = nullptr;
        slot_of<GetNodeSlot>(event, 3, 1)(event, &prev);
        slot_of<GetNodeSlot>(event, 3, 2)(event, &next);
        line += " between " + node_name(prev) + "," + node_name(next);
        if (prev) VQSObject_ReleaseRef(prev);
        if (next) VQSObject_ReleaseRef(next);
    }
    p.log->push_back(line);
    if (p.action) p.action(event);
    return p.status;
}

// A listener object of the DOM's listener class with its own method table (allocation
// copy flag -1), so installing its procedure rewires no other listener.
struct Listener {
    Ref object;
    Probe probe;
    Listener(std::vector<std::string> &log, std::string label) {
        object.o = VQSObject_AllocateObjectW(kListenerClass, kListenerVersion, -1, 0);
        probe.label = std::move(label);
        probe.log = &log;
        if (object.o) {
            EventListener_SetObjectProcW(object, reinterpret_cast<VQSProc>(&handle_event), kHandleEventId);
            g_probes[object.o] = &probe;
        }
    }
    ~Listener() { g_probes.erase(object.o); }
};

class Events : public ParsedFormTest {
  protected:
    Events() : ParsedFormTest(kForm) {}
    // Registers `l` on `node` for each type, through the node's own method.
    void listen(VQSObject node, Listener &l, std::initializer_list<const char16_t *> types, int32_t priority = 0,
                const char16_t *ns = nullptr) {
        for (const char16_t *t : types) ASSERT_EQ(Node_AddEventListenerW(node, ns, t, l.object, priority, 0), 0);
    }
    std::vector<std::string> log;
};

// ---- the documented order of mutation and form events ----

TEST_F(Events, EachChangeThroughCDeliversItsMutationAndFormEventsInOrder) {
    Listener doc(log, "doc");
    listen(parsed.document, doc,
           {u"DOMNodeInserted", u"DOMNodeInsertedIntoDocument", u"DOMElementInserted",
            u"DOMElementInsertedIntoDocument", u"DOMNodeRemovedAfter", u"DOMElementRemoved",
            u"DOMNodeRemovedAfterFromDocument", u"DOMElementRemovedFromDocument", u"DOMCharacterDataModified",
            u"DOMXFDLValueChanged", u"DOMAttrModified"});
    Ref itemlocation(at({0, 0, 1})), x(at({0, 0, 1, 1})), value(at({0, 0, 0})), text;
    ASSERT_EQ(Node_GetFirstChild(value, text.out()), 0);

    struct Step {
        const char *name;
        std::function<void()> change;
        std::vector<std::string> expected;
    } steps[] = {
        {"remove an element with a child",
         [&] {
             Ref removed;
             ASSERT_EQ(Node_RemoveChild(itemlocation, x, removed.out()), 0);
         },
         // The path of a removed node runs through the parent it had; y's former parent x
         // is detached, so the document hears only of x.
         {"doc DOMNodeRemovedAfter x@#document", "doc DOMElementRemoved x@#document",
          "doc DOMNodeRemovedAfterFromDocument x@#document", "doc DOMElementRemovedFromDocument x@#document"}},
        {"insert it again",
         [&] {
             Ref appended;
             ASSERT_EQ(Node_AppendChild(itemlocation, x, appended.out()), 0);
         },
         {"doc DOMNodeInserted x@#document", "doc DOMElementInserted x@#document",
          "doc DOMNodeInsertedIntoDocument x@#document", "doc DOMElementInsertedIntoDocument x@#document",
          "doc DOMNodeInsertedIntoDocument y@#document", "doc DOMElementInsertedIntoDocument y@#document"}},
        {"change the only text of an option",
         [&] { ASSERT_EQ(CharacterData_SetDataW(text, u"bye"), 0); },
         {"doc DOMCharacterDataModified #text@#document", "doc DOMXFDLValueChanged value@#document"}},
        {"add, change and remove an attribute",
         [&] {
             ASSERT_EQ(Element_SetAttributeNSW(value, nullptr, u"encoding", u"plain"), 0);
             ASSERT_EQ(Element_SetAttributeNSW(value, nullptr, u"encoding", u"base64"), 0);
             ASSERT_EQ(Element_RemoveAttributeNSW(value, nullptr, u"encoding"), 0);
         },
         {"doc DOMAttrModified value@#document", "doc DOMAttrModified value@#document",
          "doc DOMAttrModified value@#document"}},
    };
    for (Step &s : steps) {
        SCOPED_TRACE(s.name);
        log.clear();
        s.change();
        EXPECT_EQ(log, s.expected);
    }
}

// The same through a client written in C, with the narrow functions and a listener
// procedure of its own.
TEST_F(Events, AClientInCHearsTheEventsOfItsChangesInOrder) {
    char buffer[4096];
    ASSERT_EQ(events_c_client_run(parsed.document, buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), "-- remove\n"
                                   "DOMNodeRemovedAfter x@#document\n"
                                   "DOMElementRemoved x@#document\n"
                                   "-- append\n"
                                   "DOMNodeInserted x@#document\n"
                                   "DOMElementInserted x@#document\n"
                                   "-- text\n"
                                   "DOMCharacterDataModified #text@#document\n"
                                   "DOMXFDLValueChanged value@#document\n"
                                   "-- attribute\n"
                                   "DOMAttrModified value@#document\n");
}

TEST_F(Events, RemovalEventsCarryTheNearestElementSiblingsAndTheFormNamespace) {
    Listener doc(log, "doc");
    doc.probe.detail = true;
    doc.probe.siblings = true;
    listen(parsed.document, doc, {u"DOMElementRemoved"});
    Ref itemlocation(at({0, 0, 1})), x(at({0, 0, 1, 1})), removed;
    ASSERT_EQ(Node_RemoveChild(itemlocation, x, removed.out()), 0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "doc DOMElementRemoved x@#document ns=http://www.tamberly.example/XFDL/6.0 bubbles=-1"
                      " between ae,ae");
}

TEST_F(Events, AttributeChangesReportAdditionModificationAndRemoval) {
    Listener doc(log, "doc");
    std::vector<uint16_t> changes;
    doc.probe.detail = true;
    doc.probe.action = [&](VQSObject e) {
        uint16_t change = 0;
        ASSERT_EQ(slot_of<GetAttrChangeSlot>(e, 2, 4)(e, &change), 0);
        changes.push_back(change);
    };
    listen(parsed.document, doc, {u"DOMAttrModified"});
    Ref value(at({0, 0, 0}));
    ASSERT_EQ(Element_SetAttributeNSW(value, nullptr, u"encoding", u"plain"), 0);
    ASSERT_EQ(Element_SetAttributeNSW(value, nullptr, u"encoding", u"base64"), 0);
    ASSERT_EQ(Element_RemoveAttributeNSW(value, nullptr, u"encoding"), 0);
    // W3C DOM Level 2 Events: ADDITION 2, MODIFICATION 1, REMOVAL 3; one event per change.
    EXPECT_EQ(changes, (std::vector<uint16_t>{2, 1, 3}));
    // Mutation events read as the empty namespace and never bubble.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "doc DOMAttrModified value@#document ns= bubbles=-1");
}

TEST_F(Events, NamespacedRegistrationsHearOnlyTheirNamespace) {
    Listener plain(log, "plain"), form(log, "form"), other(log, "other");
    listen(parsed.document, plain, {u"DOMXFDLValueChanged", u"DOMCharacterDataModified"});
    listen(parsed.document, form, {u"DOMXFDLValueChanged", u"DOMCharacterDataModified"}, 0, kXfdl60);
    listen(parsed.document, other, {u"DOMXFDLValueChanged"}, 0, kXfdl);
    Ref value(at({0, 0, 0})), text;
    ASSERT_EQ(Node_GetFirstChild(value, text.out()), 0);
    ASSERT_EQ(CharacterData_SetDataW(text, u"bye"), 0);
    // Registrations of one priority on one node: the later one first.
    EXPECT_EQ(log, (std::vector<std::string>{"plain DOMCharacterDataModified #text@#document",
                                             "form DOMXFDLValueChanged value@#document",
                                             "plain DOMXFDLValueChanged value@#document"}));
}

// ---- delivery order and dispatching ----

TEST_F(Events, PrioritiesAcrossThePathThenOutermostFirstThenLaterFirst) {
    Listener d20(log, "doc20"), d10(log, "doc10"), f10(log, "field10"), f10b(log, "field10b"), v5(log, "value5");
    Ref field(at({0, 0})), value(at({0, 0, 0}));
    listen(parsed.document, d20, {u"ping"}, 20);
    listen(field, f10, {u"ping"}, 10);
    listen(parsed.document, d10, {u"ping"}, 10);
    listen(field, f10b, {u"ping"}, 10);
    listen(value, v5, {u"ping"}, 5);
    int32_t out = 7;
    ASSERT_EQ(Node_DispatchEventHelperW(value, nullptr, u"ping", -1, -1, &out), 0);
    EXPECT_EQ(out, 0);
    // Delivered before the call returned.
    EXPECT_EQ(log, (std::vector<std::string>{"value5 ping value@value", "doc10 ping value@#document",
                                             "field10b ping value@field", "field10 ping value@field",
                                             "doc20 ping value@#document"}));
}

TEST_F(Events, TheEventSystemOfTheDocumentQueuesAClientsEventUntilDispatch) {
    Ref es, field(at({0, 0}));
    ASSERT_EQ(Document_GetEventSystem(parsed.document, es.out()), 0);
    ASSERT_NE(es.o, nullptr);
    Listener l(log, "l");
    ASSERT_EQ(EventSystem_AddEventListenerNSW(es, parsed.document, nullptr, u"DOMNodeInserted", l.object, 3, 0), 0);

    // A mutation event from the document's factory, initialised and dispatched by the client.
    Ref factory, event;
    ASSERT_EQ(VQSObject_QueryInterfaceW(parsed.document, u"com.Tamberly.dom.events.DocumentEvent", factory.out()),
              0);
    ASSERT_NE(factory.o, nullptr);
    ASSERT_EQ(DocumentEvent_CreateEventW(factory, u"MutationEvent", event.out()), 0);
    ASSERT_EQ(Event_InitEventNSW(event, nullptr, u"DOMNodeInserted", -1, -1), 0);
    ASSERT_EQ(EventSystem_DispatchEvent(es, field, event), 0);
    EXPECT_TRUE(log.empty());
    ASSERT_EQ(EventSystem_DispatchQueuedEvents(es), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"l DOMNodeInserted field@#document"}));
    EXPECT_EQ(l.probe.lastEvent, event.o); // the client's own object

    // The factory answers for the document; other kinds are not made.
    Ref back, none;
    ASSERT_EQ(VQSObject_QueryInterfaceW(factory, u"com.Tamberly.dom.Node", back.out()), 0);
    EXPECT_EQ(back.o, parsed.document.o);
    EXPECT_EQ(DocumentEvent_CreateEventW(factory, u"UIEvent", none.out()), -1);
    EXPECT_EQ(none.o, nullptr);
    // CanDispatch has no procedure of the class: the call fails and the answer stays false.
    int32_t can = 0;
    EXPECT_EQ(DocumentEvent_CanDispatchW(factory, nullptr, u"x", &can), -1);
    EXPECT_EQ(can, -1);

    // Refusals: an object that is not an event of the module, and a removal of every
    // registration that names neither priority nor group.
    struct Refusal {
        const char *name;
        std::function<int32_t()> call;
        int32_t location;
    } refusals[] = {
        // A node given as the event is of another interface: the C function refuses it (at its
        // own id), naming the event argument.
        {"dispatch a node as an event", [&] { return EventSystem_DispatchEvent(es, field, field); }, 127526},
        {"remove with priority 0 and group 0", [&] { return EventSystem_RemoveEventListeners(es, nullptr, 0, 0); },
         6026},
    };
    for (const Refusal &r : refusals) {
        clear_errors();
        EXPECT_EQ(r.call(), -1) << r.name;
        EXPECT_NE(find_error(thread_errors(), TB_MSG_INVALID_PARAMETERS, r.location), nullptr) << r.name;
    }

    // Groups number 1, 2, 3 ... per event system.
    int32_t g1 = 0, g2 = 0;
    ASSERT_EQ(EventSystem_CreateGroup(es, &g1), 0);
    ASSERT_EQ(EventSystem_CreateGroup(es, &g2), 0);
    EXPECT_EQ(g2, g1 + 1);
    EXPECT_GE(g1, 1);
    // Removing the registration: the next event is not heard.
    ASSERT_EQ(EventSystem_RemoveEventListenerNSW(es, parsed.document, nullptr, u"DOMNodeInserted", l.object, 3, 0),
              0);
    log.clear();
    ASSERT_EQ(EventSystem_DispatchEvent(es, field, event), 0);
    ASSERT_EQ(EventSystem_DispatchQueuedEvents(es), 0);
    EXPECT_TRUE(log.empty());
}

TEST_F(Events, EventObjectsAnswerTheirOwnQuestions) {
    Ref factory, event, field(at({0, 0}));
    ASSERT_EQ(VQSObject_QueryInterfaceW(parsed.document, u"com.Tamberly.dom.events.DocumentEvent", factory.out()),
              0);
    ASSERT_EQ(DocumentEvent_CreateEventW(factory, u"MutationEvents", event.out()), 0);
    // A bubbling event is refused and the event left as it was.
    clear_errors();
    EXPECT_EQ(Event_InitEventW(event, u"a", 0, -1), -1);
    EXPECT_NE(find_error(thread_errors(), TB_MSG_INVALID_PARAMETERS, 3014), nullptr);
    ASSERT_EQ(Event_InitEventNSW(event, u"urn:n", u"a", -1, 0), 0);
    ASSERT_EQ(Event_InitEventW(event, u"b", -1, 0), 0);
    struct Case {
        const char *name;
        std::string got, expected;
    };
    TBWChar *type = nullptr, *ns = nullptr;
    ASSERT_EQ(Event_GetTypeW(event, &type), 0);
    ASSERT_EQ(Event_GetNamespaceURIW(event, &ns), 0);
    int32_t same = 1, other = 1, bubbles = 1, cancelable = 1;
    ASSERT_EQ(Event_CheckTypeW(event, u"b", &same), 0);
    ASSERT_EQ(Event_CheckTypeW(event, u"B", &other), 0);
    ASSERT_EQ(Event_GetBubbles(event, &bubbles), 0);
    ASSERT_EQ(Event_GetCancelable(event, &cancelable), 0);
    uint16_t phase = 9;
    ASSERT_EQ(Event_GetEventPhase(event, &phase), 0);
    int64_t stamp = 5;
    ASSERT_EQ(Event_GetTimeStamp(event, &stamp), 0);
    Case cases[] = {
        {"type", take(type), "b"},
        {"InitEvent drops the namespace: empty, never none", take(ns), ""},
        {"same type", std::to_string(same), "0"},
        {"case counts", std::to_string(other), "-1"},
        {"never bubbles", std::to_string(bubbles), "-1"},
        {"cancelable", std::to_string(cancelable), "0"},
        {"phase", std::to_string(phase), "0"},
        {"time stamp", std::to_string(stamp), "0"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
    // GetTarget succeeds with none; the target node of an event never queued is missing.
    Ref target, node;
    EXPECT_EQ(Event_GetTarget(event, target.out()), 0);
    EXPECT_EQ(target.o, nullptr);
    EXPECT_EQ(Event_GetTargetNode(event, node.out()), -1);
    // The methods of the flow fail as unimplemented; the empty slots answer 749.
    clear_errors();
    EXPECT_EQ(Event_StopPropagation(event), -1);
    EXPECT_NE(find_error(thread_errors(), TB_MSG_UNIMPLEMENTED, 3012), nullptr);
    int32_t custom = 0;
    EXPECT_EQ(Event_IsCustom(event, &custom), -1);
    EXPECT_EQ(custom, -1);
    // A node asked for the EventTarget interface gives a companion that gives the node back.
    Ref companion, back;
    ASSERT_EQ(VQSObject_QueryInterfaceW(field, u"com.Tamberly.dom.events.EventTarget", companion.out()), 0);
    ASSERT_NE(companion.o, nullptr);
    ASSERT_EQ(VQSObject_QueryInterfaceW(companion, u"com.Tamberly.dom.Node", back.out()), 0);
    EXPECT_EQ(back.o, field.o);
    int32_t triggers = 0;
    EXPECT_EQ(EventTarget_WillTriggerNSW(companion, nullptr, u"x", &triggers), -1);
    EXPECT_EQ(triggers, -1);
}

// A clone of a mutation-after event has its own references to the same nodes: changing
// the clone's siblings leaves those of the cloned event alone. Plain events do not clone.
TEST_F(Events, MutationEventsCloneWithTheirOwnReferences) {
    Listener doc(log, "doc");
    Ref clone, original, plainClone, field(at({0, 0})), value(at({0, 0, 0}));
    doc.probe.action = [&](VQSObject e) {
        ASSERT_EQ(VQSObject_CloneW(e, clone.out()), 0);
        VQSObject_AddRef(e);
        original.o = e;
    };
    listen(parsed.document, doc, {u"DOMElementRemoved"});
    Ref page(at({0})), removed;
    ASSERT_EQ(Node_RemoveChild(page, field, removed.out()), 0);
    ASSERT_NE(clone.o, nullptr);
    TBWChar *type = nullptr;
    ASSERT_EQ(Event_GetTypeW(clone, &type), 0);
    EXPECT_EQ(take(type), "DOMElementRemoved");
    using InitAfter = int32_t (*)(VQSObject, const TBWChar *, const TBWChar *, VQSObject, VQSObject, VQSObject);
    ASSERT_EQ(slot_of<InitAfter>(clone, 3, 4)(clone, nullptr, u"again", page, value, nullptr), 0);
    Ref prev;
    ASSERT_EQ(slot_of<GetNodeSlot>(clone, 3, 1)(clone, prev.out()), 0);
    EXPECT_EQ(prev.o, value.o);
    Ref originalPrev;
    ASSERT_EQ(slot_of<GetNodeSlot>(original, 3, 1)(original, originalPrev.out()), 0);
    EXPECT_EQ(originalPrev.o, nullptr); // field had no element sibling
    // A plain event has no clone method.
    Ref plain;
    VQSObject custom = VQSObject_AllocateObjectW(u"com.Tamberly.dom.events.xerces.XercesEvent", 0x01000300u, 0, 0);
    ASSERT_NE(custom, nullptr);
    plain.o = custom;
    EXPECT_NE(VQSObject_CloneW(plain, plainClone.out()), 0);
    EXPECT_EQ(plainClone.o, nullptr);
}

// ---- listeners during delivery ----

TEST_F(Events, AListenerRemovingItselfIsCalledNoMoreAndAFailureDoesNotDropTheBatch) {
    Listener once(log, "once"), after(log, "after");
    Ref es, value(at({0, 0, 0})), text;
    ASSERT_EQ(Document_GetEventSystem(parsed.document, es.out()), 0);
    ASSERT_EQ(Node_GetFirstChild(value, text.out()), 0);
    once.probe.action = [&](VQSObject) {
        EXPECT_EQ(Node_RemoveEventListenerW(parsed.document, nullptr, u"DOMCharacterDataModified", once.object, 0, 0),
                  0);
    };
    once.probe.status = 7; // and fails
    listen(parsed.document, after, {u"DOMCharacterDataModified"}, 1);
    listen(parsed.document, once, {u"DOMCharacterDataModified"});
    // The change is made; the failure of the listener is reported after the rest of the
    // batch was delivered.
    EXPECT_EQ(CharacterData_SetDataW(text, u"one"), -1);
    ASSERT_EQ(CharacterData_SetDataW(text, u"two"), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"once DOMCharacterDataModified #text@#document",
                                             "after DOMCharacterDataModified #text@#document",
                                             "after DOMCharacterDataModified #text@#document"}));
}

// A listener that frees a node cannot leave a later event of the batch pointing at freed
// memory: the queued events hold their nodes' wrappers, so the later event is still
// delivered, with its target.
TEST_F(Events, QueuedEventsKeepTheirNodesWhileAListenerFreesThem) {
    Listener trigger(log, "trigger"), onx(log, "onx");
    Ref itemlocation(at({0, 0, 1})), x(at({0, 0, 1, 1})), removed;
    trigger.probe.action = [&](VQSObject) {
        // Take y out of the detached x and drop every reference to it.
        VQSObject y = nullptr, gone = nullptr;
        ASSERT_EQ(Node_GetFirstChild(x, &y), 0);
        ASSERT_EQ(Node_RemoveChild(x, y, &gone), 0);
        VQSObject_ReleaseRef(gone);
        VQSObject_ReleaseRef(y);
    };
    listen(parsed.document, trigger, {u"DOMNodeRemovedAfter"});
    // The removal events of x's subtree reach x through the former parents.
    listen(x, onx, {u"DOMNodeRemovedAfterFromDocument"});
    ASSERT_EQ(Node_RemoveChild(itemlocation, x, removed.out()), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"trigger DOMNodeRemovedAfter x@#document",
                                             "onx DOMNodeRemovedAfterFromDocument x@x",
                                             "onx DOMNodeRemovedAfterFromDocument y@x"}));
}

// ---- the name filter of listeners ----

int32_t failing_filter(VQSObject, TBWChar **ns, TBWChar **name) {
    if (ns) *ns = cp_strdupW(u"urn:n");
    if (name) *name = cp_strdupW(u"n");
    return 5;
}

TEST_F(Events, GetNameFilterFailuresLeaveBothOutsNull) {
    Ref l(VQSObject_AllocateObjectW(kListenerClass, kListenerVersion, -1, 0));
    ASSERT_NE(l.o, nullptr);
    ASSERT_EQ(EventListener_SetObjectProcW(l, reinterpret_cast<VQSProc>(&failing_filter), kGetNameFilterId), 0);
    TBWChar *wns = reinterpret_cast<TBWChar *>(1), *wname = reinterpret_cast<TBWChar *>(1);
    EXPECT_EQ(EventListener_GetNameFilterW(l, &wns, &wname), -1);
    EXPECT_EQ(wns, nullptr);
    EXPECT_EQ(wname, nullptr);
    char *ns = reinterpret_cast<char *>(1), *name = reinterpret_cast<char *>(1);
    EXPECT_EQ(EventListener_GetNameFilter(l, &ns, &name), -1); // converted: the temporaries go too
    EXPECT_EQ(ns, nullptr);
    EXPECT_EQ(name, nullptr);
}

TEST_F(Events, GetNameFilterGivesWhatWasAskedFor) {
    Ref l(VQSObject_AllocateObjectW(kListenerClass, kListenerVersion, -1, 0));
    ASSERT_NE(l.o, nullptr);
    TBWChar *ns = nullptr, *name = nullptr;
    ASSERT_EQ(EventListener_GetNameFilterW(l, &ns, &name), 0);
    EXPECT_EQ(ns, nullptr); // never set
    EXPECT_EQ(name, nullptr);
    ASSERT_EQ(EventListener_SetNameFilterW(l, u"urn:n", u"local"), 0);
    ASSERT_EQ(EventListener_GetNameFilterW(l, nullptr, &name), 0);
    EXPECT_EQ(take(name), "local");
    char *narrow = nullptr;
    ASSERT_EQ(EventListener_GetNameFilter(l, &narrow, nullptr), 0);
    EXPECT_STREQ(narrow, "urn:n");
    cp_freeA(narrow);
}

} // namespace
