// The mutation facade and the event hub: the mutation events of each kind of change in
// the order of W3C DOM Level 2 Events (1.6.4), their phases, and the flags word.
#include "xdom_fixture.h"

#include <sstream>

#include "events/hub.h"
#include "events/mutation.h"
#include "platform/utf.h"

namespace {

using namespace xdomtest;
using namespace tb::xdom;

std::string name(const x::DOMNode *n) {
    if (!n) return "-";
    if (n->getNodeType() == x::DOMNode::DOCUMENT_NODE) return "#doc";
    return tb::platform::utf16_to_utf8(n->getNodeName());
}
std::string u8(const std::u16string &s) { return tb::platform::utf16_to_utf8(s); }

// Records every event it hears as "type phase target@current", plus the mutation details
// when `details` is set.
class Log : public EventListener {
  public:
    explicit Log(bool details = false) : details_(details) {}
    void handleEvent(Event &e) override {
        std::ostringstream s;
        s << u8(e.type) << ' ' << e.phase << ' ' << name(e.target) << '@' << name(e.currentTarget);
        if (details_)
            s << " related=" << name(e.relatedNode) << " prev=" << u8(e.prevValue) << " new=" << u8(e.newValue)
              << " attr=" << u8(e.attrName) << " change=" << e.attrChange;
        lines.push_back(s.str());
        if (stopAt == e.currentTarget) e.stopPropagation();
    }
    std::vector<std::string> lines;
    const x::DOMNode *stopAt = nullptr;

  private:
    bool details_;
};

const char16_t *const kAllTypes[] = {
    mutation_type::SubtreeModified,      mutation_type::NodeInserted,
    mutation_type::NodeRemoved,          mutation_type::NodeRemovedFromDocument,
    mutation_type::NodeInsertedIntoDocument, mutation_type::AttrModified,
    mutation_type::CharacterDataModified, mutation_type::ElementNameChanged,
    mutation_type::AttributeNameChanged,
};

// Listens on the document for all nine types in the bubbling phase (and at the target).
void listen_all(x::DOMDocument *doc, Log &log, bool capture = false) {
    EventHub *hub = EventHub::of(doc, true);
    for (const char16_t *t : kAllTypes) hub->add(doc, nullptr, t, &log, capture);
}

using Lines = std::vector<std::string>;

// Each kind of change, heard by a bubbling listener on the document: the events and
// their order. The DOMNodeInsertedIntoDocument and DOMNodeRemovedFromDocument events do
// not bubble and so reach the document's listener only when it is their target.
struct Case {
    const char *what;
    const char *xml;
    void (*change)(x::DOMDocument *);
    Lines expected;
};

x::DOMElement *root(x::DOMDocument *d) { return d->getDocumentElement(); }
x::DOMElement *first(x::DOMDocument *d) { return static_cast<x::DOMElement *>(root(d)->getFirstChild()); }

const Case kCases[] = {
    {"append a new element", "<r/>",
     [](x::DOMDocument *d) { mutate::append_child(root(d), d->createElement(u"n")); },
     {"DOMNodeInserted 3 n@#doc", "DOMSubtreeModified 3 r@#doc"}},
    {"remove an element", "<r><a><b/></a></r>", [](x::DOMDocument *d) { mutate::remove_child(root(d), first(d)); },
     {"DOMNodeRemoved 3 a@#doc", "DOMSubtreeModified 3 r@#doc"}},
    {"move an element within the document", "<r><a/><b/></r>",
     [](x::DOMDocument *d) { mutate::append_child(root(d), first(d)); },
     {"DOMNodeRemoved 3 a@#doc", "DOMSubtreeModified 3 r@#doc", "DOMNodeInserted 3 a@#doc",
      "DOMSubtreeModified 3 r@#doc"}},
    {"replace a child", "<r><a/></r>",
     [](x::DOMDocument *d) { mutate::replace_child(root(d), d->createElement(u"n"), first(d)); },
     {"DOMNodeRemoved 3 a@#doc", "DOMSubtreeModified 3 r@#doc", "DOMNodeInserted 3 n@#doc",
      "DOMSubtreeModified 3 r@#doc"}},
    {"insert a fragment: each child on its own", "<r/>",
     [](x::DOMDocument *d) {
         x::DOMDocumentFragment *f = d->createDocumentFragment();
         mutate::append_child(f, d->createElement(u"f1"));
         mutate::append_child(f, d->createElement(u"f2"));
         mutate::append_child(root(d), f);
     },
     {"DOMNodeInserted 3 f1@#doc", "DOMSubtreeModified 3 r@#doc", "DOMNodeInserted 3 f2@#doc",
      "DOMSubtreeModified 3 r@#doc"}},
    {"add an attribute", "<r/>", [](x::DOMDocument *d) { mutate::set_attribute(root(d), u"k", u"v"); },
     {"DOMAttrModified 3 r@#doc", "DOMSubtreeModified 3 r@#doc"}},
    {"change an attribute: one event", "<r k='1'/>", [](x::DOMDocument *d) { mutate::set_attribute(root(d), u"k", u"2"); },
     {"DOMAttrModified 3 r@#doc", "DOMSubtreeModified 3 r@#doc"}},
    {"remove an attribute", "<r k='1'/>", [](x::DOMDocument *d) { mutate::remove_attribute(root(d), u"k"); },
     {"DOMAttrModified 3 r@#doc", "DOMSubtreeModified 3 r@#doc"}},
    {"remove a missing attribute: nothing", "<r/>", [](x::DOMDocument *d) { mutate::remove_attribute(root(d), u"k"); },
     {}},
    {"set text data", "<r>a</r>",
     [](x::DOMDocument *d) { mutate::set_data(static_cast<x::DOMText *>(root(d)->getFirstChild()), u"b"); },
     {"DOMCharacterDataModified 3 #text@#doc", "DOMSubtreeModified 3 #text@#doc"}},
    {"split a text", "<r>abcd</r>",
     [](x::DOMDocument *d) { mutate::split_text(static_cast<x::DOMText *>(root(d)->getFirstChild()), 2); },
     {"DOMCharacterDataModified 3 #text@#doc", "DOMSubtreeModified 3 #text@#doc", "DOMNodeInserted 3 #text@#doc",
      "DOMSubtreeModified 3 r@#doc"}},
    {"rename an element", "<r><a/></r>",
     [](x::DOMDocument *d) { mutate::rename_node(first(d), nullptr, u"z"); },
     {"DOMElementNameChanged 3 z@#doc", "DOMSubtreeModified 3 z@#doc"}},
    {"text content replaces the children", "<r><a/>t</r>",
     [](x::DOMDocument *d) { mutate::set_text_content(root(d), u"x"); },
     {"DOMNodeRemoved 3 a@#doc", "DOMSubtreeModified 3 r@#doc", "DOMNodeRemoved 3 #text@#doc",
      "DOMSubtreeModified 3 r@#doc", "DOMNodeInserted 3 #text@#doc", "DOMSubtreeModified 3 r@#doc"}},
    {"a refused insertion changes nothing and raises nothing", "<r><a/></r>",
     [](x::DOMDocument *d) {
         try {
             mutate::append_child(first(d), root(d));
         } catch (const x::DOMException &) {
         }
     },
     {}},
};

TEST(MutationFacade, EventSequencesOfEachChange) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        DocumentPtr doc(parse(c.xml));
        Log log;
        listen_all(doc.get(), log);
        c.change(doc.get());
        EXPECT_EQ(log.lines, c.expected);
    }
}

// The non-bubbling events reach listeners on the node and each descendant, when the
// tree is part of the document.
TEST(MutationFacade, IntoAndFromDocumentReachEveryNodeOfTheSubtree) {
    DocumentPtr doc(parse("<r/>"));
    x::DOMElement *a = doc->createElement(u"a");
    x::DOMElement *b = doc->createElement(u"b");
    mutate::append_child(a, b);
    Log log;
    EventHub *hub = EventHub::of(doc.get(), true);
    for (x::DOMNode *n : {static_cast<x::DOMNode *>(a), static_cast<x::DOMNode *>(b)}) {
        hub->add(n, nullptr, mutation_type::NodeInsertedIntoDocument, &log, false);
        hub->add(n, nullptr, mutation_type::NodeRemovedFromDocument, &log, false);
    }
    mutate::append_child(doc->getDocumentElement(), a);
    EXPECT_EQ(log.lines, (Lines{"DOMNodeInsertedIntoDocument 2 a@a", "DOMNodeInsertedIntoDocument 2 b@b"}));
    log.lines.clear();
    mutate::remove_child(doc->getDocumentElement(), a);
    EXPECT_EQ(log.lines, (Lines{"DOMNodeRemovedFromDocument 2 a@a", "DOMNodeRemovedFromDocument 2 b@b"}));
    log.lines.clear();
    // Out of the document, moving within the detached tree raises neither.
    mutate::remove_child(a, b);
    mutate::append_child(a, b);
    EXPECT_TRUE(log.lines.empty());
}

// Capture on the ancestors from the root down, then the target, then bubbling upwards;
// a capturing listener is not called for events at its own node.
TEST(MutationFacade, PhasesInOrder) {
    DocumentPtr doc(parse("<r><a/></r>"));
    x::DOMElement *r = doc->getDocumentElement();
    x::DOMNode *a = r->getFirstChild();
    Log log;
    EventHub *hub = EventHub::of(doc.get(), true);
    for (x::DOMNode *n : {static_cast<x::DOMNode *>(doc.get()), static_cast<x::DOMNode *>(r), a}) {
        hub->add(n, nullptr, mutation_type::NodeRemoved, &log, true);
        hub->add(n, nullptr, mutation_type::NodeRemoved, &log, false);
    }
    mutate::remove_child(r, a);
    EXPECT_EQ(log.lines, (Lines{"DOMNodeRemoved 1 a@#doc", "DOMNodeRemoved 1 a@r", "DOMNodeRemoved 2 a@a",
                                "DOMNodeRemoved 3 a@r", "DOMNodeRemoved 3 a@#doc"}));
}

TEST(MutationFacade, StopPropagationEndsTheDispatchAfterTheCurrentNode) {
    DocumentPtr doc(parse("<r><a/></r>"));
    x::DOMElement *r = doc->getDocumentElement();
    Log log;
    log.stopAt = r;
    EventHub *hub = EventHub::of(doc.get(), true);
    hub->add(doc.get(), nullptr, mutation_type::NodeRemoved, &log, false);
    hub->add(r, nullptr, mutation_type::NodeRemoved, &log, false);
    mutate::remove_child(r, r->getFirstChild());
    EXPECT_EQ(log.lines, (Lines{"DOMNodeRemoved 3 a@r"}));
}

// The details of the attribute and character-data events.
TEST(MutationFacade, AttributeAndDataDetails) {
    DocumentPtr doc(parse("<r k='1'>ab</r>"));
    x::DOMElement *r = doc->getDocumentElement();
    Log log(true);
    EventHub::of(doc.get(), true)->add(doc.get(), nullptr, mutation_type::AttrModified, &log, false);
    EventHub::of(doc.get(), true)->add(doc.get(), nullptr, mutation_type::CharacterDataModified, &log, false);
    mutate::set_attribute(r, u"k", u"2");
    mutate::set_attribute(r, u"j", u"3");
    mutate::set_attr_value(r->getAttributeNode(u"j"), u"4");
    mutate::remove_attribute(r, u"k");
    mutate::append_data(static_cast<x::DOMText *>(r->getFirstChild()), u"c");
    EXPECT_EQ(log.lines,
              (Lines{"DOMAttrModified 3 r@#doc related=k prev=1 new=2 attr=k change=1",
                     "DOMAttrModified 3 r@#doc related=j prev= new=3 attr=j change=2",
                     "DOMAttrModified 3 r@#doc related=j prev=3 new=4 attr=j change=1",
                     "DOMAttrModified 3 r@#doc related=k prev=2 new= attr=k change=3",
                     "DOMCharacterDataModified 3 #text@#doc related=- prev=ab new=abc attr= change=0"}));
}

// Listeners in a namespace hear only events of that namespace; ones without hear all.
TEST(MutationFacade, NamespacedListenersAndRemovalDuringDispatch) {
    DocumentPtr doc(parse("<r/>"));
    Log any, xml, other;
    EventHub *hub = EventHub::of(doc.get(), true);
    hub->add(doc.get(), nullptr, mutation_type::NodeInserted, &any, false);
    hub->add(doc.get(), kXmlEventsNamespace, mutation_type::NodeInserted, &xml, false, hub->create_group());
    hub->add(doc.get(), u"urn:other", mutation_type::NodeInserted, &other, false);
    mutate::append_child(doc->getDocumentElement(), doc->createElement(u"n"));
    EXPECT_EQ(any.lines.size(), 1u);
    EXPECT_EQ(xml.lines.size(), 1u);
    EXPECT_TRUE(other.lines.empty());

    // A listener that removes another during the dispatch: the removed one is not called.
    struct Remover : EventListener {
        EventHub *hub;
        x::DOMNode *node;
        EventListener *victim;
        void handleEvent(Event &) override { hub->remove(node, nullptr, mutation_type::NodeInserted, victim, false); }
    } remover;
    Log victim;
    remover.hub = hub;
    remover.node = doc.get();
    remover.victim = &victim;
    hub->add(doc.get(), nullptr, mutation_type::NodeInserted, &remover, false);
    hub->add(doc.get(), nullptr, mutation_type::NodeInserted, &victim, false);
    mutate::append_child(doc->getDocumentElement(), doc->createElement(u"m"));
    EXPECT_TRUE(victim.lines.empty());
}

// An insertion's two events share the parent's ancestors, unless a listener of the first
// moves the parent: the second then travels along the parent's new ancestors.
TEST(MutationFacade, SubtreeModifiedFollowsAParentMovedByAnInsertionListener) {
    for (bool move : {false, true}) {
        SCOPED_TRACE(move ? "parent moved" : "parent stays");
        DocumentPtr doc(parse("<r><p><a/></p><q/></r>"));
        x::DOMElement *r = doc->getDocumentElement();
        x::DOMNode *p = r->getFirstChild(), *a = p->getFirstChild(), *q = r->getLastChild();
        struct Mover : EventListener {
            x::DOMNode *what = nullptr, *to = nullptr;
            void handleEvent(Event &) override {
                x::DOMNode *once = what;
                what = nullptr;
                if (once) mutate::append_child(to, once);
            }
        } mover;
        if (move) {
            mover.what = p;
            mover.to = q;
        }
        Log log;
        EventHub *hub = EventHub::of(doc.get(), true);
        hub->add(p, nullptr, mutation_type::NodeInserted, &mover, false);
        for (x::DOMNode *n : {static_cast<x::DOMNode *>(doc.get()), static_cast<x::DOMNode *>(r), p, q})
            hub->add(n, nullptr, mutation_type::SubtreeModified, &log, false);
        mutate::insert_before(p, doc->createElement(u"b"), a);
        // Moved: first the move's own events (p leaves r, p joins q), then the insertion's.
        const Lines stays{"DOMSubtreeModified 2 p@p", "DOMSubtreeModified 3 p@r", "DOMSubtreeModified 3 p@#doc"};
        const Lines moved{"DOMSubtreeModified 2 r@r", "DOMSubtreeModified 3 r@#doc", "DOMSubtreeModified 2 q@q",
                          "DOMSubtreeModified 3 q@r", "DOMSubtreeModified 3 q@#doc", "DOMSubtreeModified 2 p@p",
                          "DOMSubtreeModified 3 p@q", "DOMSubtreeModified 3 p@r",    "DOMSubtreeModified 3 p@#doc"};
        EXPECT_EQ(log.lines, move ? moved : stays);
    }
}

// A listener that throws does not stop the change or the other listeners.
TEST(MutationFacade, AThrowingListenerIsContained) {
    DocumentPtr doc(parse("<r/>"));
    struct Thrower : EventListener {
        void handleEvent(Event &) override { throw std::runtime_error("listener"); }
    } thrower;
    Log log;
    EventHub *hub = EventHub::of(doc.get(), true);
    hub->add(doc->getDocumentElement(), nullptr, mutation_type::NodeInserted, &thrower, true);
    hub->add(doc.get(), nullptr, mutation_type::NodeInserted, &log, false);
    Recorder r;
    mutate::append_child(doc->getDocumentElement(), doc->createElement(u"n"));
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(doc->getDocumentElement()->getFirstChild()->getNodeName(), std::u16string(u"n"));
    EXPECT_TRUE(Recorder::has(99, 118));
}

TEST(FlagsWord, ReadsBackUnchangedAndStartsAtZero) {
    DocumentPtr doc(parse("<r a='1'>t</r>"));
    x::DOMElement *r = doc->getDocumentElement();
    EXPECT_EQ(get_xfdl_flags(r), 0u);
    for (uint32_t v : {0x1u, 0x80000000u | 0x8u | 0x4u, 0xFFFFFFFFu, 0u}) {
        set_xfdl_flags(r, v);
        EXPECT_EQ(get_xfdl_flags(r), v);
    }
    set_xfdl_flags(r->getAttributeNode(u"a"), 0x1000);
    set_xfdl_flags(doc.get(), XFDL_DOCUMENT_NO_WHITESPACE_FLAG);
    EXPECT_EQ(get_xfdl_flags(r->getAttributeNode(u"a")), 0x1000u);
    EXPECT_EQ(get_xfdl_flags(doc.get()), static_cast<uint32_t>(XFDL_DOCUMENT_NO_WHITESPACE_FLAG));
    EXPECT_EQ(get_xfdl_flags(r->getFirstChild()), 0u);
    EXPECT_EQ(get_xfdl_flags(nullptr), 0u);
}

} // namespace

namespace {

// Adopting a node of the same document takes it from its place (with the removal
// events); a node of another document is left where it is.
TEST(MutationFacade, AdoptTakesTheNodeOrLeavesAForeignOneAlone) {
    DocumentPtr doc(parse("<r><a/></r>"));
    DocumentPtr other(parse("<o><b/></o>"));
    Log log;
    listen_all(doc.get(), log);
    x::DOMNode *a = doc->getDocumentElement()->getFirstChild();
    EXPECT_EQ(mutate::adopt_node(doc.get(), a), a);
    EXPECT_EQ(a->getParentNode(), nullptr);
    EXPECT_EQ(log.lines, (Lines{"DOMNodeRemoved 3 a@#doc", "DOMSubtreeModified 3 r@#doc"}));
    x::DOMNode *b = other->getDocumentElement()->getFirstChild();
    EXPECT_EQ(mutate::adopt_node(doc.get(), b), nullptr);
    EXPECT_EQ(b->getParentNode(), other->getDocumentElement());
}

// An insertion that would make a node its own ancestor is refused before anything
// changes, whether the node is a leaf or has children, and however deep the parent lies.
TEST(MutationFacade, ANodeNeverBecomesItsOwnAncestor) {
    struct Case {
        const char *what;
        const char *child;  // path of child indices from the root element ("" is the root)
        const char *parent;
    } cases[] = {
        {"a leaf into itself", "000", "000"},
        {"an element with children into itself", "0", "0"},
        {"the root into its child", "", "0"},
        {"an element into its deepest descendant", "0", "000"},
        {"a text into itself", "010", "010"},
    };
    auto at = [](x::DOMNode *n, const char *path) {
        for (const char *p = path; *p; ++p) {
            n = n->getFirstChild();
            for (int i = *p - '0'; i > 0 && n; --i) n = n->getNextSibling();
        }
        return n;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DocumentPtr doc(parse("<r><a><b><c/></b><d>t</d></a></r>"));
        x::DOMNode *root = doc->getDocumentElement();
        x::DOMNode *child = at(root, c.child), *parent = at(root, c.parent);
        ASSERT_NE(child, nullptr);
        ASSERT_NE(parent, nullptr);
        x::DOMNode *formerParent = child->getParentNode();
        Log log;
        listen_all(doc.get(), log);
        short code = 0;
        try {
            mutate::append_child(parent, child);
        } catch (const x::DOMException &e) {
            code = e.code;
        }
        EXPECT_EQ(code, x::DOMException::HIERARCHY_REQUEST_ERR);
        EXPECT_EQ(child->getParentNode(), formerParent);
        EXPECT_TRUE(log.lines.empty());
    }
}

// The release's flattening takes a document apart only when some node lies deeper than 256
// levels below its document element (the element at 0, its children at 1): elements,
// texts and comments count, wherever among the siblings the deep chain hangs. A flattened
// document keeps every node, each a child of the document element.
TEST(MutationFacade, ReleaseFlattensOnlyTreesDeeperThan256Levels) {
    struct Case {
        const char *name;
        int elements;   // the chain's elements below the document element (the last at this depth)
        char leaf;      // below the chain's last element: 'e' an element, 't' a text, 'c' a comment, '-' none
        bool shallowFirst; // a shallow sibling with texts and comments before the chain
        bool flattened;
    } cases[] = {
        {"elements to 256", 256, '-', false, false},
        {"elements to 257", 257, '-', false, true},
        {"elements to 255, a text at 256", 255, 't', false, false},
        {"elements to 256, a text at 257", 256, 't', false, true},
        {"elements to 256, a comment at 257", 256, 'c', false, true},
        {"elements to 256, an element at 257", 256, 'e', false, true},
        {"after a shallow sibling, elements to 256", 256, '-', true, false},
        {"after a shallow sibling, elements to 256 and a text", 256, 't', true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "<r>";
        if (c.shallowFirst) text += "<s>a<!--b--><t>c</t>d</s>x";
        for (int i = 0; i < c.elements; ++i) text += "<e>";
        if (c.leaf == 'e') text += "<leaf/>";
        if (c.leaf == 't') text += "leaf";
        if (c.leaf == 'c') text += "<!--leaf-->";
        for (int i = 0; i < c.elements; ++i) text += "</e>";
        text += "</r>";
        DocumentPtr doc(parse(text));
        ASSERT_TRUE(doc);
        x::DOMElement *root = doc->getDocumentElement();
        size_t nodes = 0;
        for (x::DOMNode *n = root->getFirstChild(); n;) {
            ++nodes;
            if (x::DOMNode *f = n->getFirstChild()) {
                n = f;
                continue;
            }
            while (n != root && !n->getNextSibling()) n = n->getParentNode();
            n = n == root ? nullptr : n->getNextSibling();
        }
        const size_t childrenBefore = root->getChildNodes()->getLength();
        mutate::flatten_for_release(doc.get());
        const size_t children = root->getChildNodes()->getLength();
        if (c.flattened) {
            EXPECT_EQ(children, nodes);
            for (x::DOMNode *n = root->getFirstChild(); n; n = n->getNextSibling()) EXPECT_EQ(n->getFirstChild(), nullptr);
        } else {
            EXPECT_EQ(children, childrenBefore);
        }
    }
}

} // namespace
