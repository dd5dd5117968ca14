// The layout white space of written forms: removing and inserting with the indentation
// around a node, laying out a subtree, and the document flag that turns it all off.
#include "nodes_fixture.h"

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <vector>

#include "events/hub.h"
#include "forms/form_helpers.h"
#include "tamberly/xfdl_namespace.h"

namespace {

using namespace nodestest;

// A plain writer of elements and text (the layout is what these tests look at).
void write(const x::DOMNode *n, std::string &out) {
    switch (n->getNodeType()) {
    case x::DOMNode::TEXT_NODE:
        out += narrow(n->getNodeValue());
        break;
    case x::DOMNode::ELEMENT_NODE:
        out += "<" + narrow(n->getNodeName());
        if (!n->hasChildNodes()) {
            out += "/>";
            break;
        }
        out += ">";
        for (const x::DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling()) write(c, out);
        out += "</" + narrow(n->getNodeName()) + ">";
        break;
    default:
        break;
    }
}
std::string text_of(const x::DOMNode *n) {
    std::string s;
    write(n, s);
    return s;
}

const std::string k65 = std::string(" xmlns='") + TB_NAMESPACE_BASE_URI + "/XFDL/6.5'";
const std::string k50 = std::string(" xmlns='") + TB_NAMESPACE_BASE_URI + "/XFDL/5.0'";

class Layout : public NodesTest {};

TEST_F(Layout, IndentationByDepthAndVersion) {
    struct Case {
        int32_t depth;
        int32_t version;
        std::u16string expected;
    } cases[] = {
        {0, 0x06050300, u"\n"},
        {2, 0x06050300, u"\n      "},
        {2, 0x05000300, u"\n\t\t"},
        {1, 0, u"\n   "}, // an unknown version indents with spaces
        {3, 0x06000300, u"\n         "},
        {1, 0x05FF0300, u"\n\t"},
    };
    for (const Case &c : cases) EXPECT_EQ(tb::xdom::indentation(c.depth, c.version), c.expected) << c.depth;
}

// Removing a child takes the indentation before it, and when it was the first thing in
// its parent, the line break before the parent's end tag too.
TEST_F(Layout, RemoveChildWithWhiteSpace) {
    struct Case {
        const char *xml;
        int removeIndex; // the element child to remove
        bool layoutOff;
        const char *expected;
    } cases[] = {
        {"<r>\n   <b/>\n</r>", 0, false, "<r/>"},
        {"<r>\n   <a/>\n   <b/>\n</r>", 1, false, "<r>\n   <a/>\n</r>"},
        {"<r>\n   <a/>\n   <b/>\n</r>", 0, false, "<r>\n   <b/>\n</r>"},
        {"<r><a/><b/></r>", 1, false, "<r><a/></r>"},
        {"<r>\n   <a/>\n   <b/>\n</r>", 1, true, "<r>\n   <a/>\n   \n</r>"},
    };
    for (const Case &c : cases) {
        Ref doc = wrap_document(c.xml);
        if (c.layoutOff) tb::xdom::set_xfdl_flags(doc_of(doc), tb::xdom::XFDL_DOCUMENT_NO_WHITESPACE_FLAG);
        x::DOMElement *r = root_of(doc);
        x::DOMNode *child = r->getFirstChild();
        for (int i = -1; child; child = child->getNextSibling())
            if (child->getNodeType() == x::DOMNode::ELEMENT_NODE && ++i == c.removeIndex) break;
        Ref parent = wrap(r), old = wrap(child), removed;
        ASSERT_EQ(M(Node, RemoveChildWithWS, parent.get(), old.get(), removed.out()), 0) << c.xml;
        EXPECT_EQ(removed.get(), old.get());
        EXPECT_EQ(text_of(r), c.expected) << c.xml;
    }
}

TEST_F(Layout, InsertBeforeWithWhiteSpace) {
    struct Case {
        std::string xml;
        int refIndex; // child index of the reference node
        bool layoutOff;
        std::string expected;
    } cases[] = {
        // before an element that has its indentation: the new node gets its own after it
        {"<r" + k65 + ">\n   <a/>\n</r>", 1, false, "<r>\n   <n/>\n   <a/>\n</r>"},
        // before the closing white space: indentation, then the node
        {"<r" + k65 + ">\n   <a/>\n</r>", 2, false, "<r>\n   <a/>\n   <n/>\n</r>"},
        // a first element without indentation gets it on both sides
        {"<r" + k65 + "><a/></r>", 0, false, "<r>\n   <n/>\n   <a/></r>"},
        // older forms indent with tabs
        {"<r" + k50 + "><a/></r>", 0, false, "<r>\n\t<n/>\n\t<a/></r>"},
        {"<r" + k65 + "><a/></r>", 0, true, "<r><n/><a/></r>"},
    };
    for (const Case &c : cases) {
        Ref doc = wrap_document(c.xml);
        if (c.layoutOff) tb::xdom::set_xfdl_flags(doc_of(doc), tb::xdom::XFDL_DOCUMENT_NO_WHITESPACE_FLAG);
        x::DOMElement *r = root_of(doc);
        Ref parent = wrap(r), ref = wrap(r->getChildNodes()->item(c.refIndex)), n, inserted;
        ASSERT_EQ(M(Document, CreateElementNS, doc.get(), r->getNamespaceURI(), u"n", n.out()), 0);
        ASSERT_EQ(M(Node, InsertBeforeWithWS, parent.get(), n.get(), ref.get(), 0, inserted.out()), 0) << c.xml;
        EXPECT_EQ(inserted.get(), n.get());
        EXPECT_EQ(text_of(r), c.expected) << c.xml;
    }
}

TEST_F(Layout, InsertingTextWithWhiteSpaceIsRefused) {
    Ref doc = wrap_document("<r><a/></r>");
    x::DOMElement *r = root_of(doc);
    Ref parent = wrap(r), ref = wrap(r->getFirstChild()), t;
    ASSERT_EQ(M(Document, CreateTextNode, doc.get(), u"text", t.out()), 0);
    Recorder rec;
    EXPECT_EQ(M(Node, InsertBeforeWithWS, parent.get(), t.get(), ref.get(), 0, kNoOut), -1);
    bool causeMinusOne = false;
    for (const auto &x : g_recorded)
        if (x.location == 3408 && x.message == TB_MSG_CALL_FAILED && x.cause == -1) causeMinusOne = true;
    EXPECT_TRUE(causeMinusOne);
    EXPECT_EQ(text_of(r), "<r><a/></r>");
}

TEST_F(Layout, FormatChildNodesLaysOutASubtree) {
    struct Case {
        std::string xml;
        int32_t version;
        std::string expected;
    } cases[] = {
        {"<r" + k65 + "><a><b/></a><c/></r>", 0x06050300,
         "<r>\n   <a>\n      <b/>\n   </a>\n   <c/>\n</r>"},
        {"<r" + k50 + "><a><b/></a></r>", 0x05000300, "<r>\n\t<a>\n\t\t<b/>\n\t</a>\n</r>"},
        // existing white space is reset to the right indentation
        {"<r" + k65 + ">\n <a/>  \n</r>", 0x06050300, "<r>\n   <a/>\n</r>"},
    };
    for (const Case &c : cases) {
        Ref doc = wrap_document(c.xml);
        ASSERT_EQ(tb::xdom::VQS_XercesNode_FormatChildNodes(root_of(doc), 0, c.version, false), 0);
        EXPECT_EQ(text_of(root_of(doc)), c.expected) << c.xml;
    }
}

TEST_F(Layout, AppendChildWithWhiteSpaceLaysOutTheChild) {
    Ref doc = wrap_document("<r" + k65 + ">\n   <a/>\n</r>");
    Ref parent = wrap(root_of(doc)), n, inner, appended;
    ASSERT_EQ(M(Document, CreateElementNS, doc.get(), root_of(doc)->getNamespaceURI(), u"n", n.out()), 0);
    ASSERT_EQ(M(Document, CreateElementNS, doc.get(), root_of(doc)->getNamespaceURI(), u"i", inner.out()), 0);
    ASSERT_EQ(M(Node, AppendChild, n.get(), inner.get(), kNoOut), 0);
    ASSERT_EQ(M(Node, AppendChildWithWS, parent.get(), n.get(), 0, appended.out()), 0);
    EXPECT_EQ(appended.get(), n.get());
    EXPECT_EQ(text_of(root_of(doc)), "<r>\n   <a/>\n   <n>\n      <i/>\n   </n>\n</r>");
}

// The data of the texts among a node's children, in order.
std::vector<std::string> child_texts(const x::DOMNode *n) {
    std::vector<std::string> out;
    for (const x::DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling())
        if (c->getNodeType() == x::DOMNode::TEXT_NODE || c->getNodeType() == x::DOMNode::CDATA_SECTION_NODE)
            out.push_back(narrow(c->getNodeValue()));
    return out;
}

// Where white space is data (in an element that holds text, or under xml:space="preserve"),
// no layout method of the node interface (each one its definition names) and no layout of
// new content puts white space in or takes it out; between the elements of element-only
// content, and under an xml:space="default" inside "preserve", they lay out as before.
TEST_F(Layout, NoLayoutWhereWhiteSpaceIsData) {
    // The methods with layout that the node interface defines.
    std::set<std::string> methods;
    std::ifstream idl(TB_SOURCE_DIR "/idl/dom/Node.toml");
    ASSERT_TRUE(idl) << "the node interface's definition cannot be read";
    const std::regex named("^name = \"(\\w+WithWS)\"");
    for (std::string line; std::getline(idl, line);) {
        std::smatch m;
        if (std::regex_search(line, m, named)) methods.insert(m[1]);
    }
    ASSERT_FALSE(methods.empty());
    // Each one, with the layout of new content: the parent `r` of the child `a`. A new
    // child <n> holds two elements, so that its own layout shows.
    using Run = std::function<int32_t(VQSObject doc, x::DOMElement *r, x::DOMNode *a, x::DOMNode **fresh)>;
    auto made = [](VQSObject doc, x::DOMElement *r, Ref *n) {
        Ref inner, text;
        EXPECT_EQ(M(Document, CreateElementNS, doc, r->getNamespaceURI(), u"n", n->out()), 0);
        EXPECT_EQ(M(Document, CreateElementNS, doc, r->getNamespaceURI(), u"i", inner.out()), 0);
        EXPECT_EQ(M(Node, AppendChild, n->get(), inner.get(), kNoOut), 0);
        EXPECT_EQ(M(Document, CreateElementNS, doc, r->getNamespaceURI(), u"e", inner.out()), 0);
        EXPECT_EQ(M(Node, AppendChild, n->get(), inner.get(), kNoOut), 0);
    };
    const std::map<std::string, Run> runs = {
        {"AppendChildWithWS",
         [&](VQSObject doc, x::DOMElement *r, x::DOMNode *, x::DOMNode **fresh) {
             Ref parent = wrap(r), n;
             made(doc, r, &n);
             *fresh = node_of(n.get());
             return M(Node, AppendChildWithWS, parent.get(), n.get(), 0, kNoOut);
         }},
        {"InsertBeforeWithWS",
         [&](VQSObject doc, x::DOMElement *r, x::DOMNode *a, x::DOMNode **fresh) {
             Ref parent = wrap(r), ref = wrap(a), n;
             made(doc, r, &n);
             *fresh = node_of(n.get());
             return M(Node, InsertBeforeWithWS, parent.get(), n.get(), ref.get(), 0, kNoOut);
         }},
        {"RemoveChildWithWS",
         [&](VQSObject, x::DOMElement *r, x::DOMNode *a, x::DOMNode **) {
             Ref parent = wrap(r), old = wrap(a), removed;
             return M(Node, RemoveChildWithWS, parent.get(), old.get(), removed.out());
         }},
    };
    for (const std::string &m : methods) EXPECT_EQ(runs.count(m), 1u) << m << " has no case";
    const struct {
        const char *what;
        std::string xml;
        bool layout;
    } parents[] = {
        {"element-only content", "<r" + k65 + "><b/> <a/></r>", true},
        {"an element that holds text", "<r" + k65 + ">t<b/> <a/></r>", false},
        {"an element that holds a CDATA section", "<r" + k65 + "><![CDATA[ ]]><b/> <a/></r>", false},
        {"an element that holds a space other than XML's", "<r" + k65 + ">\u3000<b/> <a/></r>", false},
        {"xml:space=\"preserve\"", "<r" + k65 + " xml:space='preserve'><b/> <a/></r>", false},
        {"below xml:space=\"preserve\"", "<q" + k65 + " xml:space='preserve'><r><b/> <a/></r></q>", false},
        {"xml:space=\"default\" inside \"preserve\"",
         "<q" + k65 + " xml:space='preserve'><r xml:space='default'><b/> <a/></r></q>", true},
    };
    for (const auto &p : parents) {
        for (const auto &[method, run] : runs) {
            SCOPED_TRACE(std::string(method) + " in " + p.what);
            Ref doc = wrap_document(p.xml);
            x::DOMElement *r = root_of(doc);
            if (narrow(r->getLocalName()) == "q") r = static_cast<x::DOMElement *>(r->getFirstChild());
            x::DOMNode *a = r->getLastChild();
            const std::vector<std::string> before = child_texts(r);
            x::DOMNode *fresh = nullptr;
            ASSERT_EQ(run(doc.get(), r, a, &fresh), 0);
            const bool changed = child_texts(r) != before || (fresh && !child_texts(fresh).empty());
            EXPECT_EQ(changed, p.layout) << text_of(r);
        }
        // The layout of content already in place, as the work "FormatChildNodes" runs it.
        SCOPED_TRACE(std::string("FormatChildNodes in ") + p.what);
        Ref doc = wrap_document(p.xml);
        x::DOMElement *r = root_of(doc);
        if (narrow(r->getLocalName()) == "q") r = static_cast<x::DOMElement *>(r->getFirstChild());
        const std::vector<std::string> before = child_texts(r);
        ASSERT_EQ(tb::xdom::VQS_XercesNode_FormatChildNodes(r, 0, 0x06050300,
                                                           tb::xdom::Xerces_IsSpacePreserved(r->getParentNode())),
                  0);
        EXPECT_EQ(child_texts(r) != before, p.layout) << text_of(r);
    }
}

} // namespace
