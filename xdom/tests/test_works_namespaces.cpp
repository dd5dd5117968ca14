// The namespace works: moving elements into a namespace, and the namespaces a subtree uses
// without declaring them, over parsed documents through the document's PerformWork.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "events/hub.h"
#include "works_fixture.h"

using namespace workstest;

namespace {

class NamespaceWorks : public NodesTest {};

// Every element in document order as "qualified name{namespace}", each followed by its
// namespace declarations as "@name=value".
std::u16string describe(const x::DOMNode *n) {
    std::u16string out;
    for (const x::DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling()) {
        if (c->getNodeType() != x::DOMNode::ELEMENT_NODE) continue;
        out += std::u16string(c->getNodeName()) + u"{" + (c->getNamespaceURI() ? c->getNamespaceURI() : u"") + u"}";
        const x::DOMNamedNodeMap *attrs = c->getAttributes();
        for (XMLSize_t i = 0; i < attrs->getLength(); ++i) {
            std::u16string name(attrs->item(i)->getNodeName());
            if (name == u"xmlns" || name.rfind(u"xmlns:", 0) == 0)
                out += u" @" + name + u"=" + attrs->item(i)->getNodeValue();
        }
        out += u" ";
        out += describe(c);
    }
    return out;
}

TEST_F(NamespaceWorks, AddNamespacesMovesElementsByTheirNamespace) {
    struct Case {
        const char *doc;
        std::function<void(Args &)> args;
        const char16_t *expected;
    } cases[] = {
        // Only a new URI: elements without namespace move; others and all declarations stay.
        {"<r><a/><p:b xmlns:p='urn:p'><c/></p:b></r>", [](Args &a) { a.str(u"urn:n"); },
         u"r{urn:n} a{urn:n} p:b{urn:p} @xmlns:p=urn:p c{urn:n} "},
        // An old URI with declarations rewritten: prefixed elements of the old namespace lose
        // their prefixes, the old declarations name the new URI; an element without
        // namespace moves too, and its undeclaration (not the old URI) with it: a declaration
        // of the default namespace on an element whose name has no prefix names its name's.
        {"<x:r xmlns:x='urn:old' xmlns='urn:old'><x:a/><b/><c xmlns='urn:o2'><d xmlns=''/></c></x:r>",
         [](Args &a) { a.str(u"urn:new").str(u"urn:old").boolean(false); },
         u"r{urn:new} @xmlns=urn:new @xmlns:x=urn:new a{urn:new} b{urn:new} c{urn:o2} @xmlns=urn:o2 "
         u"d{urn:new} @xmlns=urn:new "},
        // With declarations left alone, a moved element's own default declaration moves all
        // the same; the others stay.
        {"<x:r xmlns:x='urn:old'><x:a/><b xmlns=''/></x:r>", [](Args &a) { a.str(u"urn:new").str(u"urn:old").boolean(true); },
         u"r{urn:new} @xmlns:x=urn:old a{urn:new} b{urn:new} @xmlns=urn:new "},
        // The same with declarations left alone (the default of the third argument).
        {"<x:r xmlns:x='urn:old'><x:a/><b/></x:r>", [](Args &a) { a.str(u"urn:new").str(u"urn:old"); },
         u"r{urn:new} @xmlns:x=urn:old a{urn:new} b{urn:new} "},
        {"<x:r xmlns:x='urn:old'><x:a/></x:r>", [](Args &a) { a.str(u"urn:new").str(u"urn:old").boolean(true); },
         u"r{urn:new} @xmlns:x=urn:old a{urn:new} "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.doc);
        Ref doc = wrap_document(c.doc);
        Args args;
        c.args(args);
        Outcome o = run_work(doc, u"AddNamespaces", args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.results, nullptr);
        EXPECT_EQ(u8(describe(doc_of(doc))), u8(c.expected));
    }
}

// A move whose rewritten declaration would bind the prefix of one of the element's own
// attributes to another namespace than the attribute's is refused, and nothing changes; the
// same move where the prefix is used by no attribute, or where declarations are left
// alone, is made.
TEST_F(NamespaceWorks, AddNamespacesRefusesAMoveThatLeavesAnElementDisagreeingWithItsDeclarations) {
    struct Case {
        const char *doc;
        bool leaveDeclarations;
        bool refused;
        const char16_t *expected; // the elements afterwards
        const char16_t *attribute; // the namespace of attribute p:a of the first element afterwards
    } cases[] = {
        {"<r xmlns:p='urn:old' p:a='1'><b/></r>", false, true, u"r{} @xmlns:p=urn:old b{} ", u"urn:old"},
        {"<r><s xmlns:p='urn:old' p:a='1'/></r>", false, true, u"r{} s{} @xmlns:p=urn:old ", nullptr},
        {"<r xmlns:p='urn:old' q:a='1' xmlns:q='urn:q'><b/></r>", false, false,
         u"r{urn:new} @xmlns:p=urn:new @xmlns:q=urn:q b{urn:new} ", nullptr},
        {"<r xmlns:p='urn:old' p:a='1'><b/></r>", true, false, u"r{urn:new} @xmlns:p=urn:old b{urn:new} ", u"urn:old"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.doc);
        Ref doc = wrap_document(c.doc);
        Args args;
        args.str(u"urn:new").str(u"urn:old").boolean(c.leaveDeclarations);
        Outcome o = run_work(doc, u"AddNamespaces", args);
        if (c.refused) EXPECT_NE(o.status, 0);
        else EXPECT_EQ(o.status, 0);
        EXPECT_EQ(u8(describe(doc_of(doc))), u8(c.expected));
        if (c.attribute) {
            const auto *root = static_cast<const x::DOMElement *>(doc_of(doc)->getFirstChild());
            const x::DOMAttr *a = root->getAttributeNodeNS(c.attribute, u"a");
            EXPECT_NE(a, nullptr);
        }
    }
}

TEST_F(NamespaceWorks, AddNamespacesWithoutItsArgumentFails) {
    Ref doc = wrap_document("<r><a/></r>");
    Recorder rec;
    // A count the work does not take is a refused argument.
    EXPECT_EQ(run_work(doc, u"AddNamespaces", Args{}).status, -1);
    EXPECT_TRUE(recorded(3464, TB_MSG_INVALID_PARAMETERS));
    Args empty;
    empty.empty();
    g_recorded.clear();
    EXPECT_EQ(run_work(doc, u"AddNamespaces", empty).status, -1);
    EXPECT_TRUE(recorded(3550, TB_MSG_CALL_FAILED));
    EXPECT_EQ(u8(describe(doc_of(doc))), "r{} a{} ");
}

TEST_F(NamespaceWorks, VisibleNamespacesOfASubtree) {
    using tb::xdom::XFDL_NO_TRANSMIT_FLAG;
    struct Case {
        const char *doc;
        std::vector<const char16_t *> marked; // ids of elements marked no-transmit
        const char16_t *markedAttr;           // an attribute (namespace urn:q) of the start element marked
        std::vector<std::u16string> expected;
    } cases[] = {
        // The default namespace declared above the subtree.
        {"<r xmlns='urn:d'><s id='s'><a/><b/></s></r>", {}, nullptr, {u"urn:d"}},
        // Every namespace declared inside: nothing.
        {"<r xmlns='urn:d'><s id='s' xmlns='urn:d' xmlns:p='urn:p'><p:a p:x='1'/></s></r>", {}, nullptr, {}},
        // A prefix used by an element and an attribute is named once.
        {"<r xmlns:p='urn:p'><p:s id='s' p:x='1'><p:a/></p:s></r>", {}, nullptr, {u"urn:p"}},
        // Sibling subtrees do not see each other's uses: the list is a multiset.
        {"<r xmlns='urn:d' xmlns:p='urn:p'><s id='s'><p:a/><p:b/></s></r>", {}, nullptr,
         {u"urn:d", u"urn:p", u"urn:p"}},
        // A declaration inside one sibling does not reach the next.
        {"<r xmlns:p='urn:p'><s id='s'><a xmlns:p='urn:p'><p:c/></a><p:b/></s></r>", {}, nullptr, {u"<none>", u"urn:p"}},
        // A marked element is skipped with everything below it.
        {"<r xmlns:p='urn:p'><s id='s'><p:a id='a'><p:c/></p:a></s></r>", {u"a"}, nullptr, {}},
        {"<r xmlns='urn:d'><s id='s'/></r>", {u"s"}, nullptr, {}},
        // A marked attribute still makes its prefix visible.
        {"<r xmlns:q='urn:q'><s id='s' q:x='1'/></r>", {}, u"x", {u"urn:q"}},
        // An element without namespace uses nothing.
        {"<r><s id='s'><a/></s></r>", {}, nullptr, {}},
        // A prefixed declaration counts as a use of the name "xmlns", which stands for the
        // default namespace: none is in force here, so the value holds no string.
        {"<r><s id='s' xmlns:p='urn:p'><p:a/></s></r>", {}, nullptr, {u"<none>"}},
        {"<r xmlns='urn:d'><s id='s' xmlns:p='urn:p'><p:a/></s></r>", {}, nullptr, {u"urn:d"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.doc);
        Ref doc = wrap_document(c.doc);
        x::DOMElement *start = by_id(doc_of(doc), u"s");
        ASSERT_NE(start, nullptr);
        for (const char16_t *id : c.marked) tb::xdom::set_xfdl_flags(by_id(doc_of(doc), id), XFDL_NO_TRANSMIT_FLAG);
        if (c.markedAttr) tb::xdom::set_xfdl_flags(start->getAttributeNodeNS(u"urn:q", c.markedAttr), XFDL_NO_TRANSMIT_FLAG);
        Ref node = wrap(start);
        Args args;
        args.node(node);
        Outcome o = run_work(doc, u"CalculateInheritedVisibleNamespaces", args);
        ASSERT_EQ(o.status, 0);
        std::vector<std::u16string> got;
        for (int32_t i = 0; i < o.count; ++i) got.push_back(o.string_at(i));
        std::vector<std::string> g8, e8;
        for (auto &s : got) g8.push_back(u8(s));
        for (auto &s : c.expected) e8.push_back(u8(s));
        EXPECT_EQ(g8, e8);
        if (c.expected.empty()) {
            EXPECT_EQ(o.results, nullptr);
        }
    }
}

TEST_F(NamespaceWorks, VisibleNamespacesWantsExactlyOneNode) {
    Ref doc = wrap_document("<r xmlns='urn:d'><s/></r>");
    Ref root = wrap(root_of(doc));
    Recorder rec;
    Args two;
    two.node(root).node(root);
    EXPECT_EQ(run_work(doc, u"CalculateInheritedVisibleNamespaces", two).status, -1);
    EXPECT_TRUE(recorded(3464, TB_MSG_INVALID_PARAMETERS));
    Args none;
    none.node(nullptr);
    g_recorded.clear();
    EXPECT_EQ(run_work(doc, u"CalculateInheritedVisibleNamespaces", none).status, -1);
    EXPECT_TRUE(recorded(3551, TB_MSG_INVALID_PARAMETERS));
}

} // namespace
