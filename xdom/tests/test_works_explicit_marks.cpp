// Explicit transmit marks over Xerces-C documents: including, excluding and resetting
// nodes one by one, and settling the elements around them. Each case shows the tree with
// the marks it carries afterwards: "x" the no-transmit mark, "e" the explicit mark, "_" a
// white-space text node.
#include "xdom_fixture.h"

#include "events/hub.h"
#include "events/mutation.h"
#include "nodes/node_table.h"
#include "platform/utf.h"
#include "works/filters.h"

namespace {

using namespace xdomtest;
using namespace tb::xdom;
using namespace tb::xdom::works;

constexpr int32_t kInclude = 1, kExclude = 2, kReset = 3, kSettle = 4;

x::DOMElement *named(x::DOMNode *n, const std::u16string &name) {
    if (n->getNodeType() == x::DOMNode::ELEMENT_NODE && name == n->getNodeName()) return static_cast<x::DOMElement *>(n);
    for (x::DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling())
        if (x::DOMElement *e = named(c, name)) return e;
    return nullptr;
}

std::string marks(const x::DOMNode *n) {
    const uint32_t f = get_xfdl_flags(n);
    std::string s;
    if (f & XFDL_NO_TRANSMIT_FLAG) s += "x";
    if (f & XFDL_EXPLICITLY_MARKED_FLAG) s += "e";
    return s.empty() ? s : ":" + s;
}

// The tree below the document element, with the marks of every node.
std::string shown(const x::DOMNode *n) {
    std::string s;
    if (n->getNodeType() == x::DOMNode::ELEMENT_NODE) {
        s = tb::platform::utf16_to_utf8(n->getNodeName()) + marks(n);
        x::DOMNamedNodeMap *attrs = n->getAttributes();
        for (XMLSize_t i = 0; i < attrs->getLength(); ++i)
            s += " @" + tb::platform::utf16_to_utf8(attrs->item(i)->getNodeName()) + marks(attrs->item(i));
        if (n->hasChildNodes()) {
            s += "(";
            for (const x::DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling())
                s += (c == n->getFirstChild() ? "" : " ") + shown(c);
            s += ")";
        }
        return s;
    }
    std::string text = tb::platform::utf16_to_utf8(n->getNodeValue());
    bool white = text.find_first_not_of(" \n\t\r") == std::string::npos;
    return (white ? "_" : text) + marks(n);
}

struct Op {
    const char16_t *element;
    int32_t kind;
    bool recursive;
};

struct Case {
    const char *what;
    std::vector<Op> ops;
    std::string after;
};

class ExplicitMarks : public svctest::ServiceTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
        need_xerces();
    }

    // The tree of `doc` shown with its marks after `ops`, in order; each names an element,
    // or else an attribute of `a`.
    static std::string marked(const std::string &doc, const std::vector<Op> &ops) {
        DocumentPtr d(parse(doc));
        for (const Op &op : ops) {
            x::DOMNode *target = named(d->getDocumentElement(), op.element);
            if (!target)
                if (x::DOMElement *a = named(d->getDocumentElement(), u"a")) target = a->getAttributeNode(op.element);
            if (!target) {
                ADD_FAILURE() << "no node " << tb::platform::utf16_to_utf8(op.element);
                return "(no node)";
            }
            mark_explicitly(target, op.kind, op.recursive);
        }
        return shown(d->getDocumentElement());
    }
};

TEST_F(ExplicitMarks, IncludeExcludeResetAndSettle) {
    const std::string doc = "<r>\n <a k='1'>\n  <b>1</b>\n  <c>2</c>\n </a>\n <d/>\n</r>";
    const Case cases[] = {
        {"including without recursion excludes everything below",
         {{u"a", kInclude, false}},
         "r(_:e a:e @k:e(_:xe b:xe(1:xe) _:xe c:xe(2:xe) _:xe) _ d _)"},
        {"... except what was included explicitly before",
         {{u"c", kInclude, true}, {u"a", kInclude, false}},
         "r(_:e a:e @k:e(_:xe b:xe(1:xe) _:e c:e(2:e) _:xe) _ d _)"},
        {"including recursively includes everything below, and the white space before",
         {{u"a", kInclude, true}},
         "r(_:e a:e @k:e(_:e b:e(1:e) _:e c:e(2:e) _:e) _ d _)"},
        {"excluding marks the node, below it and the white space before",
         {{u"a", kExclude, true}},
         "r(_:xe a:xe @k:xe(_:xe b:xe(1:xe) _:xe c:xe(2:xe) _:xe) _ d _)"},
        {"excluding an explicitly included node leaves it included (the white space before goes)",
         {{u"b", kInclude, true}, {u"b", kExclude, true}},
         "r(_ a @k(_:xe b:e(1:e) _ c(2) _) _ d _)"},
        {"resetting it first makes the exclusion work",
         {{u"b", kInclude, true}, {u"b", kReset, true}, {u"b", kExclude, true}},
         "r(_ a @k(_:xe b:xe(1:xe) _ c(2) _) _ d _)"},
        {"a reset without recursion excludes below the node and leaves white space",
         {{u"a", kInclude, true}, {u"a", kReset, false}},
         "r(_:e a @k(_:e b:e(1:e) _:e c:e(2:e) _:e) _ d _)"},
        {"settling an element whose content is all excluded marks it and the white space around",
         {{u"a", kReset, true}, {u"b", kExclude, true}, {u"c", kExclude, true}, {u"k", kExclude, true},
          {u"a", kSettle, true}},
         "r(_:x a:x @k:xe(_:xe b:xe(1:xe) _:xe c:xe(2:xe) _:x) _ d _)"},
        {"an attribute that is not excluded keeps the element",
         {{u"b", kExclude, true}, {u"c", kExclude, true}, {u"a", kSettle, true}},
         "r(_ a @k(_:xe b:xe(1:xe) _:xe c:xe(2:xe) _:x) _ d _)"},
        {"settling an included node opens the path to the document element",
         {{u"r", kExclude, true}, {u"b", kInclude, true}, {u"b", kSettle, true}},
         "r:e(_:e a:e @k:xe(_:e b:e(1:e) _:xe c:xe(2:xe) _:e) _:xe d:xe _:e)"},
        {"other kinds do nothing", {{u"a", 5, true}, {u"a", 0, true}}, "r(_ a @k(_ b(1) _ c(2) _) _ d _)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(marked(doc, c.ops), c.after);
    }
}

// Where white space is data (under xml:space="preserve", in an element that holds text),
// only the element is marked, never the white space beside it; an xml:space further up
// (and a "default" inside it that ends it) is found from the settling's walk as from the
// node. Each case marks by the same table as above.
TEST_F(ExplicitMarks, WhiteSpaceThatIsDataIsNeverMarked) {
    struct Data {
        const char *what;
        std::string doc;
        std::vector<Op> ops;
        std::string after;
    };
    const Data cases[] = {
        {"excluding under xml:space='preserve'", "<r xml:space='preserve'>\n <a>\n  <b>1</b>\n  <c>2</c>\n </a>\n</r>",
         {{u"b", kExclude, true}}, "r @xml:space(_ a(_ b:xe(1:xe) _ c(2) _) _)"},
        {"excluding in an element that holds text", "<r>\n <a>note\n  <b>1</b>\n  <c>2</c>\n </a>\n</r>",
         {{u"b", kExclude, true}}, "r(_ a(note\n   b:xe(1:xe) _ c(2) _) _)"},
        // The white space a settled element leaves behind is layout only where it is.
        {"settling in an element that holds text", "<r>\n <a><b>1</b></a>note\n</r>",
         {{u"b", kExclude, true}, {u"r", kSettle, true}}, "r(_ a:x(b:xe(1:xe)) note\n)"},
        {"settling below a preserved grandparent", "<r xml:space='preserve'>\n <q>\n  <a><b>1</b></a>\n </q>\n</r>",
         {{u"b", kExclude, true}, {u"r", kSettle, true}}, "r @xml:space(_ q(_ a:x(b:xe(1:xe)) _) _)"},
        {"settling below a default inside a preserved element",
         "<r xml:space='preserve'>\n <q xml:space='default'>\n  <a><b>1</b></a>\n </q>\n</r>",
         {{u"b", kExclude, true}, {u"r", kSettle, true}}, "r @xml:space(_ q @xml:space(_:x a:x(b:xe(1:xe)) _:x) _)"},
        {"settling from below a preserved element", "<r xml:space='preserve'>\n <q>\n  <a><b>1</b></a>\n </q>\n</r>",
         {{u"b", kExclude, true}, {u"q", kSettle, true}}, "r @xml:space(_ q(_ a:x(b:xe(1:xe)) _) _)"},
    };
    for (const Data &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(marked(c.doc, c.ops), c.after);
    }
}

// Whether white space beside a child is layout is remembered between marks while the tree
// stands still (a data model marks its bound nodes one run at a time): a text that comes
// into the parent, or goes, between two marks is seen by the second.
TEST_F(ExplicitMarks, AChangeOfTheParentBetweenMarksIsSeen) {
    DocumentPtr d(parse("<r>\n <a>\n  <b>1</b>\n  <c>2</c>\n  <e>3</e>\n </a>\n</r>"));
    // The document's table counts the changes made through the mutation facade.
    ASSERT_NE(NodeTable::of_document(d.get(), true), nullptr);
    x::DOMElement *a = named(d->getDocumentElement(), u"a");
    mark_explicitly(named(a, u"b"), kExclude, true);
    EXPECT_EQ(shown(a), "a(_:xe b:xe(1:xe) _ c(2) _ e(3) _)");
    x::DOMNode *note = mutate::append_child(a, mutate::create_text(d.get(), u"note", a));
    mark_explicitly(named(a, u"c"), kExclude, true);
    EXPECT_EQ(shown(a), "a(_:xe b:xe(1:xe) _ c:xe(2:xe) _ e(3) _ note)");
    mutate::remove_child(a, note);
    mark_explicitly(named(a, u"e"), kExclude, true);
    EXPECT_EQ(shown(a), "a(_:xe b:xe(1:xe) _ c:xe(2:xe) _:xe e:xe(3:xe) _)");
}

} // namespace
