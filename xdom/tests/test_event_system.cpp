// The document's event system: delivery order over the path, namespace matching,
// removals during delivery, failing listeners, disabling, groups, and the form events
// made from the mutation events of each change.
#include "xdom_fixture.h"

#include <algorithm>
#include <functional>
#include <sstream>

#include "events/event_system.h"
#include "events/mutation.h"
#include "platform/utf.h"

namespace {

using namespace xdomtest;
using namespace tb::xdom;
namespace fe = form_event;
namespace mt = mutation_type;

std::string u8(const std::u16string &s) { return tb::platform::utf16_to_utf8(s); }
std::string name(const x::DOMNode *n) {
    if (!n) return "-";
    if (n->getNodeType() == x::DOMNode::DOCUMENT_NODE) return "#doc";
    return tb::platform::utf16_to_utf8(n->getNodeName());
}

using Lines = std::vector<std::string>;

// Records "label type target@current" and runs an optional action; gives `status`.
class Probe : public SystemListener {
  public:
    Probe(Lines &out, std::string label) : out_(out), label_(std::move(label)) {}
    TBStatus handle_event(SystemEvent &e) override {
        out_.push_back(label_ + " " + u8(e.type) + " " + name(e.target) + "@" + name(e.currentNode));
        if (action) action(e);
        return status;
    }
    std::function<void(SystemEvent &)> action;
    TBStatus status = 0;

  private:
    Lines &out_;
    std::string label_;
};

x::DOMNode *find(x::DOMNode *n, const std::u16string &nodeName) {
    if (n->getNodeType() == x::DOMNode::DOCUMENT_NODE && nodeName == u"#doc") return n;
    if (n->getNodeName() && nodeName == n->getNodeName()) return n;
    for (x::DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling())
        if (x::DOMNode *f = find(c, nodeName)) return f;
    return nullptr;
}

struct Fixture {
    explicit Fixture(const char *xml) : doc(parse(xml)), es(event_system_of(doc.get(), true)) {}
    x::DOMNode *at(const char16_t *n) { return find(doc.get(), n); }
    std::shared_ptr<Probe> listen(const char16_t *node, const char16_t *type, const std::string &label,
                                  int32_t priority = 0, const char16_t *ns = nullptr, int32_t group = 0) {
        auto p = std::make_shared<Probe>(lines, label);
        EXPECT_EQ(es->add_listener(at(node), ns, type, p, priority, group), 0);
        return p;
    }
    TBStatus fire(const char16_t *target, const char16_t *type, const char16_t *ns = nullptr) {
        SystemEvent e;
        e.type = type;
        if (ns) e.namespaceURI = std::u16string(ns);
        EXPECT_EQ(es->dispatch_event(at(target), e), 0);
        return es->dispatch_events();
    }
    DocumentPtr doc;
    DocumentEventSystem *es;
    Lines lines;
};

// ---- delivery order ----

struct Reg {
    const char16_t *node;
    int32_t priority;
    const char *label;
};
struct OrderCase {
    const char *what;
    std::vector<Reg> regs;
    std::vector<std::string> order;
};

TEST(EventSystem, DeliveryOrderOverThePath) {
    const OrderCase cases[] = {
        {"lower priority first across the path", {{u"#doc", 20, "doc20"}, {u"b", 10, "b10"}}, {"b10", "doc20"}},
        {"outermost ancestor first within a priority",
         {{u"b", 5, "b"}, {u"r", 5, "r"}, {u"a", 5, "a"}, {u"#doc", 5, "doc"}},
         {"doc", "r", "a", "b"}},
        {"among equals the later registration first", {{u"b", 1, "first"}, {u"b", 1, "second"}}, {"second", "first"}},
        {"priorities merge over nodes",
         {{u"a", 3, "a3"}, {u"b", 1, "b1"}, {u"r", 2, "r2"}, {u"r", 1, "r1"}, {u"a", -4, "a-4"}},
         {"a-4", "r1", "b1", "r2", "a3"}},
        {"registrations off the path are not called", {{u"c", 0, "c"}, {u"a", 0, "a"}}, {"a"}},
    };
    for (const OrderCase &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f("<r><a><b/></a><c/></r>");
        Lines calls;
        std::vector<std::shared_ptr<Probe>> keep;
        for (const Reg &r : c.regs) {
            auto p = f.listen(r.node, u"ping", r.label, r.priority);
            p->action = [&calls, label = std::string(r.label)](SystemEvent &) { calls.push_back(label); };
            keep.push_back(p);
        }
        EXPECT_EQ(f.fire(u"b", u"ping"), 0);
        EXPECT_EQ(calls, c.order);
    }
}

// Many registrations on one node, of mixed priorities and groups, some removed by group,
// by priority and one by one: the rest are called in the order of the rule (ascending
// priority, among equals the later first), as a list kept in that order gives it.
TEST(EventSystem, ManyRegistrationsKeepTheirOrderThroughRemovals) {
    Fixture f("<r><a><b/></a></r>");
    struct Kept {
        int32_t priority, group;
        std::string label;
        std::shared_ptr<Probe> probe;
    };
    std::vector<Kept> expected; // in delivery order
    Lines calls;
    for (int i = 0; i < 300; ++i) {
        const int32_t priority = (i * 7) % 5 - 2, group = 1 + i % 6;
        const std::string label = std::to_string(i);
        auto p = f.listen(u"a", u"ping", label, priority, nullptr, group);
        p->action = [&calls, label](SystemEvent &) { calls.push_back(label); };
        auto at = std::find_if(expected.begin(), expected.end(), [&](const Kept &k) { return k.priority >= priority; });
        expected.insert(at, Kept{priority, group, label, p});
    }
    auto order = [&] {
        Lines l;
        for (const Kept &k : expected) l.push_back(k.label);
        return l;
    };
    EXPECT_EQ(f.fire(u"b", u"ping"), 0);
    EXPECT_EQ(calls, order());
    // A group, a priority, a priority within a group, and single registrations by identity.
    const std::pair<int32_t, int32_t> removals[] = {{0, 3}, {1, 0}, {-2, 5}};
    for (const auto &removal : removals) {
        const int32_t priority = removal.first, group = removal.second;
        EXPECT_EQ(f.es->remove_listeners(f.at(u"a"), priority, group), 0);
        std::erase_if(expected, [&](const Kept &k) {
            return (group == 0 || k.group == group) && (priority == 0 || k.priority == priority);
        });
    }
    std::vector<Kept> kept;
    for (size_t i = 0; i < expected.size(); ++i) {
        const Kept &k = expected[i];
        if (i % 9 == 0) EXPECT_EQ(f.es->remove_listener(f.at(u"a"), nullptr, u"ping", k.probe.get(), k.priority, k.group), 0);
        else kept.push_back(k);
    }
    expected = kept;
    // Registrations added after the removals take their places among the rest.
    for (int i = 300; i < 320; ++i) {
        const int32_t priority = i % 3 - 1;
        const std::string label = std::to_string(i);
        auto p = f.listen(u"a", u"ping", label, priority, nullptr, 9);
        p->action = [&calls, label](SystemEvent &) { calls.push_back(label); };
        auto at = std::find_if(expected.begin(), expected.end(), [&](const Kept &k) { return k.priority >= priority; });
        expected.insert(at, Kept{priority, 9, label, p});
    }
    calls.clear();
    EXPECT_EQ(f.fire(u"b", u"ping"), 0);
    EXPECT_EQ(calls, order());
    EXPECT_EQ(f.es->registration_count(), expected.size());
}

// Registrations of one priority through removals that leave most of the list empty: the
// records kept are delivered in their order, removed one by one by identity after, and a
// list emptied takes new registrations as a new one.
TEST(EventSystem, AListEmptiedByRemovalsKeepsItsOrder) {
    Fixture f("<r><a><b/></a></r>");
    struct Kept {
        int32_t group;
        std::string label;
        std::shared_ptr<Probe> probe;
    };
    std::vector<Kept> expected; // in delivery order: the later first
    Lines calls;
    auto add = [&](int from, int to, int32_t groups) {
        for (int i = from; i < to; ++i) {
            const std::string label = std::to_string(i);
            auto p = f.listen(u"a", u"ping", label, 5, nullptr, 1 + i % groups);
            p->action = [&calls, label](SystemEvent &) { calls.push_back(label); };
            expected.insert(expected.begin(), Kept{1 + i % groups, label, p});
        }
    };
    auto delivered = [&] {
        calls.clear();
        EXPECT_EQ(f.fire(u"b", u"ping"), 0);
        Lines l;
        for (const Kept &k : expected) l.push_back(k.label);
        EXPECT_EQ(calls, l);
        EXPECT_EQ(f.es->registration_count(), expected.size());
    };
    add(0, 120, 4);
    const struct {
        const char *what;
        int32_t priority, group;
    } removals[] = {{"a group", 0, 1}, {"a group of the priority", 5, 2}, {"a third group", 0, 3}};
    for (const auto &r : removals) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(f.es->remove_listeners(f.at(u"a"), r.priority, r.group), 0);
        std::erase_if(expected, [&](const Kept &k) { return k.group == r.group; });
        delivered();
    }
    // The records left, removed one by one: one of the middle, the first and the last.
    for (size_t from : {size_t{10}, size_t{0}, size_t{~0u}}) {
        const size_t at = std::min(from, expected.size() - 1);
        const Kept k = expected[at];
        EXPECT_EQ(f.es->remove_listener(f.at(u"a"), nullptr, u"ping", k.probe.get(), 5, k.group), 0);
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
        delivered();
    }
    add(120, 130, 4);
    delivered();
    EXPECT_EQ(f.es->remove_listeners(f.at(u"a"), 5, 0), 0);
    expected.clear();
    delivered();
    add(130, 140, 2);
    delivered();
}

TEST(EventSystem, CurrentNodeIsTheRegistrationsNode) {
    Fixture f("<r><a><b/></a></r>");
    auto p = f.listen(u"r", u"ping", "r");
    EXPECT_EQ(f.fire(u"b", u"ping"), 0);
    EXPECT_EQ(f.lines, (Lines{"r ping b@r"}));
}

// ---- namespaces ----

TEST(EventSystem, NamespaceMatching) {
    const std::u16string xfdl = xfdl60_namespace();
    struct Case {
        const char *what;
        const char16_t *registered; // none: every namespace
        const char16_t *event;      // none: the event has no namespace
        bool heard;
    };
    const Case cases[] = {
        {"no namespace hears a namespaced event", nullptr, xfdl.c_str(), true},
        {"no namespace hears an event without one", nullptr, nullptr, true},
        {"equal namespaces", xfdl.c_str(), xfdl.c_str(), true},
        {"different namespaces", u"urn:other", xfdl.c_str(), false},
        {"a namespace does not hear an event without one", xfdl.c_str(), nullptr, false},
        {"the XML Events namespace hears an event without one", kXmlEventsNamespace, nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f("<r><a/></r>");
        auto p = f.listen(u"r", u"ping", "r", 0, c.registered);
        EXPECT_EQ(f.fire(u"a", u"ping", c.event), 0);
        EXPECT_EQ(f.lines.size(), c.heard ? 1u : 0u);
    }
}

// Mutation events reach registrations without namespace and in the XML Events namespace
// alike, and a namespaced first registration does not hide them from later ones.
TEST(EventSystem, MutationEventsAndNamespaces) {
    Fixture f("<r/>");
    auto xfdl = f.listen(u"r", mt::NodeInserted, "xfdl", 0, xfdl60_namespace().c_str());
    auto plain = f.listen(u"r", mt::NodeInserted, "plain");
    auto xmlev = f.listen(u"r", mt::NodeInserted, "xmlev", 0, kXmlEventsNamespace);
    mutate::append_child(f.at(u"r"), f.doc->createElement(u"n"));
    EXPECT_EQ(f.es->dispatch_events(), 0);
    EXPECT_EQ(f.lines, (Lines{"xmlev DOMNodeInserted n@r", "plain DOMNodeInserted n@r"}));
}

// ---- changes during delivery ----

TEST(EventSystem, ListenerRemovingItselfIsCalledNoMore) {
    Fixture f("<r><a/></r>");
    auto p = f.listen(u"r", u"ping", "self", 7, nullptr, 3);
    auto other = f.listen(u"r", u"ping", "other", 7);
    p->action = [&](SystemEvent &) { EXPECT_EQ(f.es->remove_listener(f.at(u"r"), nullptr, u"ping", p.get(), 7, 3), 0); };
    SystemEvent e;
    e.type = u"ping";
    ASSERT_EQ(f.es->dispatch_event(f.at(u"a"), e), 0);
    ASSERT_EQ(f.es->dispatch_event(f.at(u"a"), e), 0);
    EXPECT_EQ(f.es->dispatch_events(), 0);
    EXPECT_EQ(f.lines, (Lines{"other ping a@r", "self ping a@r", "other ping a@r"}));
    EXPECT_EQ(f.es->registration_count(), 1u);
}

// A node's wrapper cleaned up while a listener of the node runs: the registration stays
// alive until the call returns and is not called again.
TEST(EventSystem, NodeDeletedWhileItsListenerRuns) {
    Fixture f("<r><a/></r>");
    auto p = f.listen(u"a", u"ping", "a");
    std::weak_ptr<Probe> watch = p;
    p->action = [&](SystemEvent &) { f.es->node_deleted(f.at(u"a")); };
    p.reset(); // the registry holds the only reference now
    SystemEvent e;
    e.type = u"ping";
    ASSERT_EQ(f.es->dispatch_event(f.at(u"a"), e), 0);
    ASSERT_EQ(f.es->dispatch_event(f.at(u"a"), e), 0);
    EXPECT_EQ(f.es->dispatch_events(), 0);
    EXPECT_EQ(f.lines, (Lines{"a ping a@a"}));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(f.es->registration_count(), 0u);
}

TEST(EventSystem, FailingListenerDoesNotDropTheBatch) {
    Fixture f("<r><a/></r>");
    auto bad = f.listen(u"r", u"ping", "bad", 1);
    bad->status = 42;
    auto worse = f.listen(u"a", u"ping", "worse", 2);
    worse->status = 7;
    auto good = f.listen(u"a", u"ping", "good", 3);
    SystemEvent e;
    e.type = u"ping";
    ASSERT_EQ(f.es->dispatch_event(f.at(u"a"), e), 0);
    ASSERT_EQ(f.es->dispatch_event(f.at(u"a"), e), 0);
    EXPECT_EQ(f.es->dispatch_events(), 42);
    EXPECT_EQ(f.lines.size(), 6u);
}

TEST(EventSystem, RemoveListenersByPriorityAndGroup) {
    Fixture f("<r><a/></r>");
    const int32_t g = f.es->create_group();
    auto p1 = f.listen(u"r", u"ping", "p1g", 1, nullptr, g);
    auto p2 = f.listen(u"a", u"ping", "p2g", 2, nullptr, g);
    auto p3 = f.listen(u"a", u"ping", "p2", 2);
    EXPECT_EQ(f.es->remove_listeners(nullptr, 0, 0), -1);
    EXPECT_EQ(f.es->remove_listeners(f.at(u"a"), 0, g), 0);
    EXPECT_EQ(f.es->registration_count(), 2u);
    EXPECT_EQ(f.es->remove_listeners(nullptr, 2, 0), 0);
    EXPECT_EQ(f.fire(u"a", u"ping"), 0);
    EXPECT_EQ(f.lines, (Lines{"p1g ping a@r"}));
}

TEST(EventSystem, CreateGroupNumbers) {
    Fixture f("<r/>");
    EXPECT_EQ(f.es->create_group(), 1);
    EXPECT_EQ(f.es->create_group(), 2);
    EXPECT_EQ(f.es->create_group(), 3);
}

// ---- capture ----

TEST(EventSystem, CaptureFollowsTheCountsOfNodeCleanup) {
    Fixture f("<r/>");
    EXPECT_TRUE(f.es->captures(mt::NodeRemoved)); // always
    EXPECT_FALSE(f.es->captures(mt::AttrModified));
    auto p = f.listen(u"r", mt::AttrModified, "r");
    EXPECT_TRUE(f.es->captures(mt::AttrModified));
    EXPECT_EQ(f.es->remove_listener(f.at(u"r"), nullptr, mt::AttrModified, p.get(), 0, 0), 0);
    EXPECT_TRUE(f.es->captures(mt::AttrModified)); // removing never ends the capture
    auto q = f.listen(u"r", mt::AttrModified, "r");
    f.es->node_deleted(f.at(u"r"));
    EXPECT_TRUE(f.es->captures(mt::AttrModified)); // the removed registration still counts
    auto v = f.listen(u"r", fe::XFDLValueChanged, "v");
    EXPECT_TRUE(f.es->captures(mt::CharacterDataModified));
    f.es->node_deleted(f.at(u"r"));
    EXPECT_FALSE(f.es->captures(mt::CharacterDataModified));
    EXPECT_TRUE(f.es->captures(mt::NodeRemoved));
}

TEST(EventSystem, DisableAndEnable) {
    struct Case {
        const char *what;
        bool detachAll;
        Lines expected;
    };
    const Case cases[] = {
        {"removals still captured", false, {"r DOMNodeRemovedAfter a@r"}},
        {"nothing captured", true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f("<r><a/><b/></r>");
        auto rem = f.listen(u"r", fe::NodeRemovedAfter, "r");
        auto ins = f.listen(u"r", mt::NodeInserted, "r");
        f.es->disable(c.detachAll);
        EXPECT_TRUE(f.es->disabled());
        mutate::append_child(f.at(u"r"), f.doc->createElement(u"n"));
        mutate::remove_child(f.at(u"r"), f.at(u"a"));
        EXPECT_EQ(f.es->dispatch_events(), 0);
        EXPECT_EQ(f.lines, c.expected);
        f.lines.clear();
        f.es->enable();
        EXPECT_FALSE(f.es->disabled());
        mutate::append_child(f.at(u"r"), f.doc->createElement(u"m"));
        mutate::remove_child(f.at(u"r"), f.at(u"b"));
        EXPECT_EQ(f.es->dispatch_events(), 0);
        EXPECT_EQ(f.lines, (Lines{"r DOMNodeInserted m@r", "r DOMNodeRemovedAfter b@r"}));
    }
}

// An event reaches the registrations of its type in force when it is delivered, however
// they came and went before: added by a listener of an earlier event of the batch, removed
// (by the listener itself, by priority and group, with the node's cleanup) and added again.
TEST(EventSystem, DeliveryFollowsTheRegistrationsOfTheType) {
    struct Case {
        const char *what;
        std::function<void(Fixture &, std::vector<std::shared_ptr<Probe>> &)> arrange;
        Lines expected;
        size_t registrations;
    };
    auto queue = [](Fixture &f, const char16_t *type) {
        SystemEvent e;
        e.type = type;
        ASSERT_EQ(f.es->dispatch_event(f.at(u"a"), e), 0);
    };
    const Case cases[] = {
        {"added by an earlier listener of the batch",
         [&](Fixture &f, auto &keep) {
             auto first = f.listen(u"r", u"ping", "first");
             first->action = [&f, &keep](SystemEvent &) { keep.push_back(f.listen(u"r", u"pong", "late")); };
             keep.push_back(first);
             queue(f, u"ping");
             queue(f, u"pong");
         },
         {"first ping a@r", "late pong a@r"}, 2},
        {"the only registration removed, then another added",
         [&](Fixture &f, auto &keep) {
             auto p = f.listen(u"r", u"ping", "gone");
             EXPECT_EQ(f.es->remove_listener(f.at(u"r"), nullptr, u"ping", p.get(), 0, 0), 0);
             queue(f, u"ping");
             keep.push_back(f.listen(u"a", u"ping", "again"));
         },
         {"again ping a@a"}, 1},
        {"removed by priority, and with the node's cleanup",
         [&](Fixture &f, auto &keep) {
             keep.push_back(f.listen(u"r", u"ping", "prio", 5));
             keep.push_back(f.listen(u"a", u"ping", "node"));
             EXPECT_EQ(f.es->remove_listeners(nullptr, 5, 0), 0);
             f.es->node_deleted(f.at(u"a"));
             queue(f, u"ping");
         },
         {}, 0},
        {"removing itself while it runs",
         [&](Fixture &f, auto &keep) {
             auto p = f.listen(u"r", u"ping", "once");
             Probe *raw = p.get();
             p->action = [&f, raw](SystemEvent &) {
                 EXPECT_EQ(f.es->remove_listener(f.at(u"r"), nullptr, u"ping", raw, 0, 0), 0);
             };
             keep.push_back(p);
             queue(f, u"ping");
             queue(f, u"ping");
         },
         {"once ping a@r"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f("<r><a/></r>");
        std::vector<std::shared_ptr<Probe>> keep;
        c.arrange(f, keep);
        EXPECT_EQ(f.es->dispatch_events(), 0);
        EXPECT_EQ(f.lines, c.expected);
        EXPECT_EQ(f.es->registration_count(), c.registrations);
        // A registration made now hears the next event of the type.
        f.lines.clear();
        auto after = f.listen(u"r", u"ping", "after");
        queue(f, u"ping");
        EXPECT_EQ(f.es->dispatch_events(), 0);
        EXPECT_NE(std::find(f.lines.begin(), f.lines.end(), "after ping a@r"), f.lines.end());
    }
}

TEST(EventSystem, EmptyQueueAndUnheardEvents) {
    Fixture f("<r><a/></r>");
    EXPECT_EQ(f.es->dispatch_events(), 0);
    mutate::remove_child(f.at(u"r"), f.at(u"a"));
    EXPECT_EQ(f.es->dispatch_events(), 0);
    EXPECT_TRUE(f.lines.empty());
}

// ---- mutation and form events ----

const char16_t *const kHeard[] = {
    mt::NodeInserted, mt::NodeInsertedIntoDocument, mt::CharacterDataModified, mt::AttrModified,
    fe::ElementInserted, fe::ElementInsertedIntoDocument, fe::ElementRemoved, fe::ElementRemovedFromDocument,
    fe::NodeRemovedAfter, fe::NodeRemovedAfterFromDocument, fe::XFDLValueChanged,
};

struct ChangeCase {
    const char *what;
    const char *xml;
    std::function<void(Fixture &)> change;
    Lines expected;
};

TEST(EventSystem, FormEventsOfEachChange) {
    const ChangeCase cases[] = {
        {"insert an element", "<r/>",
         [](Fixture &f) { mutate::append_child(f.at(u"r"), f.doc->createElement(u"n")); },
         {"DOMNodeInserted n@#doc", "DOMElementInserted n@#doc", "DOMNodeInsertedIntoDocument n@#doc",
          "DOMElementInsertedIntoDocument n@#doc"}},
        // The removed element's descendants hear their own removal from the document: their
        // path ends at the removed element.
        {"remove an element with a child", "<r><x/>t<a><b/></a>u<y/></r>",
         [](Fixture &f) { mutate::remove_child(f.at(u"r"), f.at(u"a")); },
         {"DOMNodeRemovedAfter a@#doc prev=x next=y", "DOMElementRemoved a@#doc prev=x next=y",
          "DOMNodeRemovedAfterFromDocument a@#doc prev=x next=y",
          "DOMElementRemovedFromDocument a@#doc prev=x next=y"}},
        {"set the data of the only text child", "<r><v>old</v></r>",
         [](Fixture &f) { mutate::set_data(static_cast<x::DOMText *>(f.at(u"v")->getFirstChild()), u"new"); },
         {"DOMCharacterDataModified #text@#doc", "DOMXFDLValueChanged v@#doc"}},
        {"mixed content makes no value change", "<r><v>old<b/></v></r>",
         [](Fixture &f) { mutate::set_data(static_cast<x::DOMText *>(f.at(u"v")->getFirstChild()), u"new"); },
         {"DOMCharacterDataModified #text@#doc"}},
        {"attribute changes: addition, modification, removal", "<r/>",
         [](Fixture &f) {
             auto *r = static_cast<x::DOMElement *>(f.at(u"r"));
             mutate::set_attribute(r, u"k", u"1");
             mutate::set_attribute(r, u"k", u"2");
             mutate::remove_attribute(r, u"k");
         },
         {"DOMAttrModified r@#doc change=2", "DOMAttrModified r@#doc change=1", "DOMAttrModified r@#doc change=3"}},
    };
    for (const ChangeCase &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(c.xml);
        Lines got;
        std::vector<std::shared_ptr<Probe>> keep;
        for (const char16_t *t : kHeard) {
            auto p = std::make_shared<Probe>(f.lines, "");
            p->action = [&got](SystemEvent &e) {
                std::string line = u8(e.type) + " " + name(e.target) + "@" + name(e.currentNode);
                if (e.type == mt::AttrModified) line += " change=" + std::to_string(e.attrChange);
                if (e.after) line += " prev=" + name(e.prevSibling) + " next=" + name(e.nextSibling);
                got.push_back(line);
            };
            ASSERT_EQ(f.es->add_listener(f.doc.get(), nullptr, t, p, 0, 0), 0);
            keep.push_back(p);
        }
        c.change(f);
        EXPECT_EQ(f.es->dispatch_events(), 0);
        EXPECT_EQ(got, c.expected);
    }
}

// A form copy of an element's mutation event ("DOMElementInsertedIntoDocument" after
// "DOMNodeInsertedIntoDocument") is made only when a registration of its type is in force
// at its turn. Whenever that registration was made (before the change, or by a listener of
// an earlier event of the same batch), it hears every copy it heard when each copy was made
// with the batch, in the same place; the listeners of the mutation type and of the value
// change hear every event of theirs, in the same order, whether the copies are made or not.
TEST(EventSystem, FormCopiesHeardWhereverTheirRegistrationComesFrom) {
    struct Case {
        const char *what;
        const char *lateBy; // the label of the listener that registers "late"; "start": before the change; none: never
        Lines expected;
    };
    const Case cases[] = {
        {"nobody hears the copies", nullptr,
         {"ei n", "niid n", "niid c1", "niid #text", "vc c1", "niid c2"}},
        {"registered before the change", "start",
         {"ei n", "niid n", "late n", "niid c1", "late c1", "niid #text", "vc c1", "niid c2", "late c2"}},
        {"registered by a listener of an earlier event", "ei",
         {"ei n", "niid n", "late n", "niid c1", "late c1", "niid #text", "vc c1", "niid c2", "late c2"}},
        {"registered by the listener of the event copied", "niid",
         {"ei n", "niid n", "late n", "niid c1", "late c1", "niid #text", "vc c1", "niid c2", "late c2"}},
        {"registered by the value listener, after two copies' turns", "vc",
         {"ei n", "niid n", "niid c1", "niid #text", "vc c1", "niid c2", "late c2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f("<r/>");
        Lines got;
        std::vector<std::shared_ptr<Probe>> keep;
        std::function<void()> add_late;
        auto add = [&](const char *label, const char16_t *type) {
            auto p = std::make_shared<Probe>(f.lines, label);
            p->action = [&, label = std::string(label)](SystemEvent &e) {
                got.push_back(label + " " + name(e.target));
                if (c.lateBy && label == c.lateBy) add_late();
            };
            EXPECT_EQ(f.es->add_listener(f.doc.get(), nullptr, type, p, 0, 0), 0);
            keep.push_back(p);
        };
        bool lateMade = false; // "late" registers once
        add_late = [&] {
            if (lateMade) return;
            lateMade = true;
            auto p = std::make_shared<Probe>(f.lines, "late");
            p->action = [&](SystemEvent &e) { got.push_back("late " + name(e.target)); };
            EXPECT_EQ(f.es->add_listener(f.doc.get(), nullptr, fe::ElementInsertedIntoDocument, p, 0, 0), 0);
            keep.push_back(p);
        };
        add("ei", fe::ElementInserted);
        add("niid", mt::NodeInsertedIntoDocument);
        add("vc", fe::XFDLValueChanged);
        if (c.lateBy && std::string(c.lateBy) == "start") add_late();
        // n holding c1 (with a text) and c2, made apart from the document and put in whole.
        x::DOMElement *n = f.doc->createElement(u"n");
        x::DOMElement *c1 = f.doc->createElement(u"c1");
        c1->appendChild(f.doc->createTextNode(u"v"));
        n->appendChild(c1);
        n->appendChild(f.doc->createElement(u"c2"));
        mutate::append_child(f.at(u"r"), n);
        EXPECT_EQ(f.es->dispatch_events(), 0);
        EXPECT_EQ(got, c.expected);
    }
}

// Replacing the text of an element heard only for its value: one value change, after the
// mutation events of the change.
TEST(EventSystem, ReplacedTextMakesOneValueChange) {
    Fixture f("<r><v>old</v></r>");
    auto p = f.listen(u"r", fe::XFDLValueChanged, "r");
    mutate::set_text_content(f.at(u"v"), u"new");
    EXPECT_EQ(f.es->dispatch_events(), 0);
    EXPECT_EQ(f.lines, (Lines{"r DOMXFDLValueChanged v@r"}));
}

// A tree freed while events about it wait: the events targeting it are dropped and the
// others let go of its nodes, also during delivery.
TEST(EventSystem, FreedTreeLeavesNoEventBehind) {
    Fixture f("<r><x/><a><b/></a><y/></r>");
    auto rem = f.listen(u"r", fe::ElementRemoved, "r");
    x::DOMNode *a = f.at(u"a");
    mutate::remove_child(f.at(u"r"), a);
    mutate::remove_child(f.at(u"r"), f.at(u"y"));
    f.es->node_released(a);
    a->release();
    EXPECT_EQ(f.es->dispatch_events(), 0);
    EXPECT_EQ(f.lines, (Lines{"r DOMElementRemoved y@r"}));

    // During delivery: the first listener frees the removed element the later event names.
    f.lines.clear();
    x::DOMNode *xnode = f.at(u"x");
    auto after = f.listen(u"r", fe::NodeRemovedAfter, "after");
    after->action = [&](SystemEvent &) {
        f.es->node_released(xnode);
        xnode->release();
    };
    mutate::remove_child(f.at(u"r"), xnode);
    EXPECT_EQ(f.es->dispatch_events(), 0);
    EXPECT_EQ(f.lines, (Lines{"after DOMNodeRemovedAfter x@r"}));
}

// ---- the nodes a queued event keeps ----

// The nodes whose wrappers the event system asked for, while a test's maker is installed
// (it makes none: the events keep their nodes by address then, as without the object
// system).
std::vector<const x::DOMNode *> g_wrapperAsked;
VQSObject note_wrapper_asked(const x::DOMNode *node) {
    g_wrapperAsked.push_back(node);
    return nullptr;
}
struct WrapperMakerNoted {
    DocumentEventSystem::WrapperMaker before = DocumentEventSystem::wrapper_maker();
    WrapperMakerNoted() {
        g_wrapperAsked.clear();
        DocumentEventSystem::set_wrapper_maker(&note_wrapper_asked);
    }
    ~WrapperMakerNoted() { DocumentEventSystem::set_wrapper_maker(before); }
    bool asked(const x::DOMNode *node) const {
        return std::find(g_wrapperAsked.begin(), g_wrapperAsked.end(), node) != g_wrapperAsked.end();
    }
};

// A change of a text's data waits with the text kept by address, not with a wrapper made
// for it (which would stay with its tree for the tree's life; a copied page whose values a
// compute writes made one for every value): every function that changes a text's data in
// place. The change is heard as before, with the text as its target, and so is the value
// change of its element; the element's wrapper is still asked for (the value event keeps
// it), and so is the changed node's when it is no text of an element's content.
TEST(EventSystem, ATextsChangeWaitsWithoutAWrapperOfTheText) {
    using Change = std::function<x::DOMNode *(x::DOMNode *r)>;
    auto text_of = [](x::DOMNode *r, const char16_t *element) {
        return static_cast<x::DOMText *>(find(r, element)->getFirstChild());
    };
    struct Case {
        const char *what;
        Change change; // gives the node whose data it changed
        bool textOfElement;
    };
    const Case cases[] = {
        {"set_data",
         [&](x::DOMNode *r) {
             x::DOMText *t = text_of(r, u"v");
             mutate::set_data(t, u"new");
             return t;
         },
         true},
        {"set_node_value",
         [&](x::DOMNode *r) {
             x::DOMText *t = text_of(r, u"v");
             mutate::set_node_value(t, u"new");
             return t;
         },
         true},
        {"append_data",
         [&](x::DOMNode *r) {
             x::DOMText *t = text_of(r, u"v");
             mutate::append_data(t, u"er");
             return t;
         },
         true},
        {"insert_data",
         [&](x::DOMNode *r) {
             x::DOMText *t = text_of(r, u"v");
             mutate::insert_data(t, 1, u"ld-o");
             return t;
         },
         true},
        {"delete_data",
         [&](x::DOMNode *r) {
             x::DOMText *t = text_of(r, u"v");
             mutate::delete_data(t, 0, 1);
             return t;
         },
         true},
        {"replace_data",
         [&](x::DOMNode *r) {
             x::DOMText *t = text_of(r, u"v");
             mutate::replace_data(t, 0, 1, u"b");
             return t;
         },
         true},
        {"replace_whole_text",
         [&](x::DOMNode *r) {
             x::DOMText *t = text_of(r, u"v");
             mutate::replace_whole_text(t, u"new");
             return t;
         },
         true},
        {"split_text",
         [&](x::DOMNode *r) {
             x::DOMText *t = text_of(r, u"v");
             mutate::split_text(t, 1);
             return t;
         },
         true},
        {"a comment's data",
         [&](x::DOMNode *r) {
             auto *c = static_cast<x::DOMComment *>(find(r, u"v")->getNextSibling());
             mutate::set_data(c, u"other");
             return c;
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WrapperMakerNoted noted;
        Fixture f("<r><v>old</v><!--note--></r>");
        std::vector<const x::DOMNode *> targets;
        auto data = f.listen(u"r", mt::CharacterDataModified, "r");
        data->action = [&](SystemEvent &e) { targets.push_back(e.target); };
        auto value = f.listen(u"r", fe::XFDLValueChanged, "r");
        x::DOMNode *changed = c.change(f.at(u"r"));
        EXPECT_EQ(f.es->dispatch_events(), 0);
        ASSERT_FALSE(f.lines.empty());
        EXPECT_EQ(f.lines.front(), "r DOMCharacterDataModified " + name(changed) + "@r");
        ASSERT_FALSE(targets.empty());
        EXPECT_EQ(targets.front(), changed);
        if (c.textOfElement) {
            EXPECT_EQ(f.lines.back(), "r DOMXFDLValueChanged v@r");
            EXPECT_TRUE(noted.asked(f.at(u"v"))) << "the value event keeps its element";
        }
        EXPECT_EQ(noted.asked(changed), !c.textOfElement);
        EXPECT_FALSE(f.es->has_queued_events());
    }
}

// A text whose change waits, taken out of the document with its element by the listener of
// an earlier event and freed as the document's upkeep frees a tree nobody holds: the
// event system frees it after the batch, and the change is still heard with its target;
// a tree freed outright takes the waiting change with it.
TEST(EventSystem, ATextTakenOutWhileItsChangeWaitsIsSafe) {
    for (const bool deferred : {true, false}) {
        SCOPED_TRACE(deferred ? "freed after the batch" : "freed outright");
        WrapperMakerNoted noted;
        Fixture f("<r><u>first</u><w><v>old</v></w></r>");
        x::DOMNode *w = f.at(u"w");
        auto *t = static_cast<x::DOMText *>(f.at(u"v")->getFirstChild());
        auto trigger = f.listen(u"r", mt::CharacterDataModified, "r");
        // Taken out, the text's path ends at w.
        auto onW = f.listen(u"w", mt::CharacterDataModified, "w");
        bool done = false, waited = false;
        trigger->action = [&](SystemEvent &) {
            if (done) return;
            done = true;
            mutate::remove_child(f.at(u"r"), w);
            EXPECT_EQ(f.es->dispatch_events(), 0); // the removal's own events
            if (deferred && f.es->defer_release(w)) {
                waited = true;
                return;
            }
            // As the end of the tree's wrappers does: its registrations go, then the tree.
            f.es->node_deleted(w);
            f.es->node_released(w);
            w->release();
            // Xerces-C takes the freed nodes' memory for the next ones: a change left
            // naming the freed text would name one of these.
            for (int k = 0; k < 3; ++k) f.at(u"r")->appendChild(f.doc->createTextNode(u"z"));
        };
        mutate::set_data(static_cast<x::DOMText *>(f.at(u"u")->getFirstChild()), u"one");
        mutate::set_data(t, u"two");
        EXPECT_EQ(f.es->dispatch_events(), 0);
        EXPECT_EQ(waited, deferred);
        if (deferred)
            EXPECT_EQ(f.lines, (Lines{"r DOMCharacterDataModified #text@r", "w DOMCharacterDataModified #text@w"}));
        else
            EXPECT_EQ(f.lines, (Lines{"r DOMCharacterDataModified #text@r"}));
        EXPECT_FALSE(noted.asked(t));
        EXPECT_FALSE(f.es->has_queued_events());
    }
}

// ---- the arrivals of an inserted subtree ----

// A copy of a subtree put into the document: every node of it arrives, and the listeners of
// the arrivals, of their form copies and of the value changes they make hear them node by
// node in document order, each with its own target and the registration's node as the
// current one; other events queued beside the copy keep their places around its arrivals.
TEST(EventSystem, ArrivalsOfACopiedSubtreeReachEveryListenerInOrder) {
    // src: an element with a value, one with mixed children (no value change), one whose
    // value stands deeper, and a comment.
    const char *xml = "<r><v>old</v><src><a>1</a><m>x<i/></m><b><c>2</c></b><!--k--></src></r>";
    struct Reg {
        const char16_t *node; // "copy": the copy's root; "copy.b": its b
        const char16_t *type;
        const char *label;
    };
    struct Case {
        const char *what;
        std::vector<Reg> regs;
        std::function<void(Fixture &, x::DOMNode *copy)> change; // puts the copy in
        Lines expected;
    };
    auto append = [](Fixture &f, x::DOMNode *copy) { mutate::append_child(f.at(u"r"), copy); };
    const std::vector<Reg> all = {{u"#doc", mt::NodeInsertedIntoDocument, "niid"},
                                  {u"#doc", fe::ElementInsertedIntoDocument, "eiid"},
                                  {u"#doc", fe::XFDLValueChanged, "vc"}};
    const Lines everyArrival = {
        "niid src@#doc", "eiid src@#doc", "niid a@#doc",     "eiid a@#doc",     "niid #text@#doc",
        "vc a@#doc",     "niid m@#doc",   "eiid m@#doc",     "niid #text@#doc", "niid i@#doc",
        "eiid i@#doc",   "niid b@#doc",   "eiid b@#doc",     "niid c@#doc",     "eiid c@#doc",
        "niid #text@#doc", "vc c@#doc",   "niid #comment@#doc"};
    const Case cases[] = {
        {"arrivals, their form copies and value changes", all, append, everyArrival},
        {"value changes alone", {{u"#doc", fe::XFDLValueChanged, "vc"}}, append, {"vc a@#doc", "vc c@#doc"}},
        {"form copies alone", {{u"#doc", fe::ElementInsertedIntoDocument, "eiid"}}, append,
         {"eiid src@#doc", "eiid a@#doc", "eiid m@#doc", "eiid i@#doc", "eiid b@#doc", "eiid c@#doc"}},
        {"registrations inside the copy hear the arrivals below them",
         {{u"copy", mt::NodeInsertedIntoDocument, "root"}, {u"copy.b", fe::ElementInsertedIntoDocument, "b"}},
         append,
         {"root src@src", "root a@src", "root #text@src", "root m@src", "root #text@src", "root i@src", "root b@src",
          "b b@b", "root c@src", "b c@b", "root #text@src", "root #comment@src"}},
        {"a value watch open before the copy ends at its first arrival",
         {{u"#doc", fe::XFDLValueChanged, "vc"}, {u"#doc", mt::NodeInsertedIntoDocument, "niid"}},
         [](Fixture &f, x::DOMNode *copy) {
             mutate::set_data(static_cast<x::DOMText *>(f.at(u"v")->getFirstChild()), u"new");
             mutate::append_child(f.at(u"r"), copy);
         },
         {"vc v@#doc", "niid src@#doc", "niid a@#doc", "niid #text@#doc", "vc a@#doc", "niid m@#doc",
          "niid #text@#doc", "niid i@#doc", "niid b@#doc", "niid c@#doc", "niid #text@#doc", "vc c@#doc",
          "niid #comment@#doc"}},
        {"two copies in one batch, each after its own insertion",
         {{u"#doc", fe::ElementInserted, "ei"}, {u"#doc", mt::NodeInsertedIntoDocument, "niid"}},
         [](Fixture &f, x::DOMNode *copy) {
             mutate::append_child(f.at(u"r"), copy);
             mutate::append_child(f.at(u"v"), f.at(u"c")->cloneNode(true));
         },
         {"ei src@#doc", "niid src@#doc", "niid a@#doc", "niid #text@#doc", "niid m@#doc", "niid #text@#doc",
          "niid i@#doc", "niid b@#doc", "niid c@#doc", "niid #text@#doc", "niid #comment@#doc", "ei c@#doc",
          "niid c@#doc", "niid #text@#doc"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(xml);
        x::DOMNode *copy = f.at(u"src")->cloneNode(true);
        std::vector<std::shared_ptr<Probe>> keep;
        for (const Reg &r : c.regs) {
            const std::u16string node = r.node;
            x::DOMNode *at = node == u"copy" ? copy : node == u"copy.b" ? find(copy, u"b") : f.at(r.node);
            auto p = std::make_shared<Probe>(f.lines, r.label);
            ASSERT_EQ(f.es->add_listener(at, nullptr, r.type, p, 0, 0), 0);
            keep.push_back(p);
        }
        // Strip the labels' event type from the lines: "label target@current".
        c.change(f, copy);
        EXPECT_EQ(f.es->dispatch_events(), 0);
        Lines got;
        for (const std::string &line : f.lines) {
            const size_t first = line.find(' '), second = line.find(' ', first + 1);
            got.push_back(line.substr(0, first) + line.substr(second));
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_FALSE(f.es->has_queued_events());
    }
}

// A copy taken out of the document, or freed, while the events of its arrival wait: the
// events of a tree taken out still reach the registrations on it (their path now ends at the
// copy's root), and the event system frees the tree after the batch; a tree freed meanwhile
// takes its waiting events with it. A node kept by address and freed before its event is
// delivered fails here: the address sanitizer sees it, or the event names the node that
// Xerces-C made next in its memory.
TEST(EventSystem, ACopyTakenOutWhileItsArrivalsWaitIsSafe) {
    // Frees a tree taken out of the document as the document's own upkeep does: by the
    // event system after the batch when events still name it.
    auto discard = [](Fixture &f, x::DOMNode *tree) {
        if (f.es->defer_release(tree)) return true;
        f.es->node_released(tree);
        tree->release();
        return false;
    };
    enum class By { BeforeDelivery, InsertionListener, ValueListener };
    struct Case {
        const char *what;
        By by;                 // who takes the copy out (or frees a part of it)
        bool freeInner;        // free the copy's b (with c) instead of taking the copy out
        bool removalDelivered; // the copy's removal delivered before it is freed
        Lines expected;
    };
    const Lines rootHearsAll = {"root src@src", "root a@src", "root #text@src", "root b@src", "root c@src"};
    const Case cases[] = {
        {"taken out before the delivery", By::BeforeDelivery, false, false, rootHearsAll},
        {"taken out by the listener of its insertion", By::InsertionListener, false, false, rootHearsAll},
        {"taken out, its removal delivered, by the listener of its insertion", By::InsertionListener, false, true,
         rootHearsAll},
        // Nothing but the arrivals names the copy then.
        {"taken out, its removal delivered, by a listener of an earlier event", By::ValueListener, false, true,
         rootHearsAll},
        {"a part freed by the listener of its insertion", By::InsertionListener, true, false,
         {"root src@src", "doc src@#doc", "root a@src", "doc a@#doc", "root #text@src", "doc #text@#doc"}},
        {"a part freed by a listener of an earlier event", By::ValueListener, true, false,
         {"root src@src", "doc src@#doc", "root a@src", "doc a@#doc", "root #text@src", "doc #text@#doc"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f("<r><v>old</v><src><a>1</a><b><c/></b></src></r>");
        x::DOMNode *copy = f.at(u"src")->cloneNode(true);
        x::DOMNode *b = find(copy, u"b");
        Lines got;
        auto onCopy = std::make_shared<Probe>(f.lines, "root");
        onCopy->action = [&](SystemEvent &e) { got.push_back("root " + name(e.target) + "@" + name(e.currentNode)); };
        ASSERT_EQ(f.es->add_listener(copy, nullptr, mt::NodeInsertedIntoDocument, onCopy, 0, 0), 0);
        auto onDoc = f.listen(u"#doc", mt::NodeInsertedIntoDocument, "doc", 1);
        onDoc->action = [&](SystemEvent &e) { got.push_back("doc " + name(e.target) + "@" + name(e.currentNode)); };
        bool deferred = false, done = false;
        auto takeOut = [&] {
            if (done) return;
            done = true;
            if (c.freeInner) {
                mutate::remove_child(copy, b);
                f.es->node_released(b);
                b->release();
                // Xerces-C takes the freed nodes' memory for the next ones: an event left
                // naming them would name these, now in the document.
                for (int k = 0; k < 2; ++k) f.at(u"r")->appendChild(f.doc->createElementNS(nullptr, u"z"));
            } else {
                mutate::remove_child(f.at(u"r"), copy);
                // The removal's own events delivered first: only the arrivals name the copy.
                if (c.removalDelivered) {
                    EXPECT_EQ(f.es->dispatch_events(), 0);
                }
                deferred = discard(f, copy);
            }
        };
        std::shared_ptr<Probe> trigger;
        if (c.by == By::InsertionListener) trigger = f.listen(u"#doc", fe::ElementInserted, "ins");
        if (c.by == By::ValueListener) {
            trigger = f.listen(u"#doc", fe::XFDLValueChanged, "vc");
            mutate::set_data(static_cast<x::DOMText *>(f.at(u"v")->getFirstChild()), u"new");
        }
        if (trigger) trigger->action = [&](SystemEvent &) { takeOut(); };
        mutate::append_child(f.at(u"r"), copy);
        if (c.by == By::BeforeDelivery) takeOut();
        // The batch, and the one of the removal made by a listener.
        EXPECT_EQ(f.es->dispatch_events(), 0);
        EXPECT_EQ(f.es->dispatch_events(), 0);
        EXPECT_FALSE(f.es->has_queued_events());
        EXPECT_EQ(got, c.expected);
        EXPECT_TRUE(done);
        if (!c.freeInner) {
            EXPECT_TRUE(deferred);
        }
    }
}

// A listener that changes the document: the events of its change are delivered by the
// next dispatch, after the batch being delivered.
TEST(EventSystem, ListenerChangingTheDocument) {
    Fixture f("<r/>");
    auto p = f.listen(u"r", fe::ElementInserted, "r");
    p->action = [&](SystemEvent &e) {
        if (name(e.target) == "n") mutate::append_child(f.at(u"r"), f.doc->createElement(u"m"));
    };
    mutate::append_child(f.at(u"r"), f.doc->createElement(u"n"));
    EXPECT_EQ(f.es->dispatch_events(), 0);
    EXPECT_EQ(f.lines, (Lines{"r DOMElementInserted n@r"}));
    EXPECT_EQ(f.es->dispatch_events(), 0);
    EXPECT_EQ(f.lines, (Lines{"r DOMElementInserted n@r", "r DOMElementInserted m@r"}));
}

} // namespace
