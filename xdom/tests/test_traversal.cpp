// Traversal: walkers and iterators against a small model of W3C DOM Level 2 Traversal in
// Python, the walker that includes its root, the built-in XFDL filters, the lifetime of
// filter chains, and the C functions of document traversal.
#include "small_stack.h"
#include "nodes_fixture.h"

#include <pthread.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DocumentTraversal.h"
#include "DocumentTraversal_impl.h"
#include "NodeFilter_impl.h"
#include "NodeIterator_impl.h"
#include "TreeWalker_impl.h"
#include "XFDLNodeFilter_impl.h"
#include "forms/form_helpers.h"
#include "nodes/node_table.h"
#include "core_internals.h"
#include "module/registration.h"
#include "seams/seams.h"
#include "traversal/traversal.h"

namespace {

using namespace nodestest;
using namespace tb::xdom;

#define XNS "http://www.tamberly.example/XFDL/"

// The test's own filter: rejects elements named "r", skips elements named "s", accepts
// the rest; counts its calls.
int g_filterCalls = 0;
std::vector<std::u16string> g_filterSaw;
int32_t name_filter(VQSObject, VQSObject node, int16_t *verdict) {
    ++g_filterCalls;
    *verdict = -1;
    x::DOMNode *n = nullptr;
    if (Xerces_ConvertToXerces(node, &n) != 0 || !n) return -1;
    std::u16string name = n->getNodeName();
    g_filterSaw.push_back(name);
    *verdict = name == u"r" ? 2 : name == u"s" ? 3 : 1;
    return 0;
}
constexpr const char16_t *kNameFilterClass = u"test.traversal.NameFilter";

class Traversal : public NodesTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(NodesTest::SetUp());
        forget_traversal_classes_for_tests();
        ASSERT_NO_FATAL_FAILURE(declare_traversal_interfaces());
        ASSERT_NO_FATAL_FAILURE(register_traversal_classes(&VQS_XercesDocumentTraversal_RegisterClass));
        static NodeFilter_EPV own{};
        NodeFilter_InitTable(reinterpret_cast<EPV *>(&own), NodeFilter_VERSION);
        XDOM_SLOT(own, NodeFilter, AcceptNode, &name_filter);
        static ClassGuard guard;
        ASSERT_EQ(register_own_class(kNameFilterClass, u"com.Tamberly.dom.traversal.NodeFilter",
                                     reinterpret_cast<EPV *>(&own), guard),
                  0);
        g_filterCalls = 0;
    }
    void TearDown() override {
        reset_services();
        NodesTest::TearDown();
    }
    static Ref traversal_of(VQSObject document) {
        Ref t(VQSObject_AllocateObjectW(u"com.Tamberly.dom.traversal.xerces.XercesDocumentTraversal",
                                        kClassVersion, 0, 0));
        EXPECT_NE(t.get(), nullptr);
        EXPECT_EQ(XercesDocumentTraversal_SetDocument(t, document), 0);
        return t;
    }
    static Ref name_filter_object() {
        Ref f(VQSObject_AllocateObjectW(kNameFilterClass, kClassVersion, 0, 0));
        EXPECT_NE(f.get(), nullptr);
        return f;
    }
    static std::string name_of(VQSObject node) {
        x::DOMNode *n = node_of(node);
        return n ? narrow(n->getNodeName()) : "?";
    }
    // What the module's walker shows from `current` on (set only when it is not the root),
    // each node told by `describe`, joined by "|".
    template <class Describe>
    static std::string module_shows(VQSObject traversal, x::DOMNode *root, x::DOMNode *current, uint32_t show,
                                    Describe describe) {
        Ref from = wrap(root), w;
        EXPECT_EQ(M(DocumentTraversal, CreateTreeWalker, traversal, from.get(), show, nullptr, -1, w.out()), 0);
        if (current != root) {
            Ref at = wrap(current);
            EXPECT_EQ(M(TreeWalker, SetCurrentNode, w.get(), at.get()), 0);
        }
        std::string out;
        for (int guard = 0; guard < 100; ++guard) {
            Ref n;
            EXPECT_EQ(M(TreeWalker, NextNode, w.get(), n.out()), 0);
            if (!n.get()) break;
            out += (out.empty() ? "" : "|") + describe(node_of(n));
        }
        return out;
    }
    // What Xerces-C's own walker shows through the chain the bits select, over the node
    // kinds `whatToShow` names, from `current` on: the module's walker's answer.
    template <class Describe>
    static std::string library_shows(x::DOMDocument *xdoc, x::DOMNode *root, x::DOMNode *current,
                                     uint32_t whatToShow, uint32_t show, Describe describe) {
        x::DOMNodeFilter *chain = XercesDocumentTraversal_CreateXFDLNodeFilter(nullptr, show, nullptr);
        x::DOMTreeWalker *w = xdoc->createTreeWalker(root, whatToShow, chain, false);
        w->setCurrentNode(current);
        std::string out;
        for (x::DOMNode *n = w->nextNode(); n; n = w->nextNode()) out += (out.empty() ? "" : "|") + describe(n);
        w->release();
        delete chain;
        return out;
    }
    // The names that NextNode gives until it gives none, comma-separated.
    template <class SlotW> static std::string drain(VQSObject o, int32_t level, int32_t slot) {
        std::string names;
        for (int guard = 0; guard < 100; ++guard) {
            Ref n;
            if (call<SlotW>(level, slot, o, n.out()) != 0) return "error";
            if (!n.get()) break;
            names += (names.empty() ? "" : ",") + name_of(n);
        }
        return names;
    }
};

// The model: W3C DOM Level 2 Traversal over xml.dom.minidom, as Xerces-C reads it. A
// walker leaves out a rejected node with its subtree, also one of a type it does not
// show; an iterator reads reject as skip and skips a node it does not show.
const char *kModel = R"PY(
import sys, xml.dom.minidom as m
text, cases = sys.argv[1].split("|")
root = m.parseString(text).documentElement
for case in cases.split(";"):
    mask, use_filter, kind = case.split(":")
    mask, use_filter = int(mask), use_filter == "1"
    def judged(n):
        return 2 if n.nodeName == "r" else 3 if n.nodeName == "s" else 1
    def verdict(n):
        if not (mask >> (n.nodeType - 1)) & 1:
            # Xerces-C's walker still lets the filter reject a node it does not show.
            return 2 if use_filter and kind != "iterator" and judged(n) == 2 else 3
        return judged(n) if use_filter else 1
    out = []
    def walk(n):
        for c in n.childNodes:
            v = verdict(c)
            if v == 1: out.append(c.nodeName)
            if v != 2 or kind == "iterator": walk(c)
    if kind != "walker" and verdict(root) == 1: out.append(root.nodeName)
    walk(root)
    print(",".join(out))
)PY";

TEST_F(Traversal, WalkersAndIteratorsFollowTheTraversalModel) {
    const std::string text = "<a><r><b/>t1</r><s><c/><!--k-->t2</s><d><r><e/></r><s>t3</s></d></a>";
    Ref doc = wrap_document(text);
    Ref t = traversal_of(doc);
    Ref root = wrap(root_of(doc));
    Ref filter = name_filter_object();
    struct Case {
        uint32_t mask;
        bool useFilter;
        std::string kind;
    };
    std::vector<Case> cases;
    std::string arg = text + "|";
    for (uint32_t mask : {0xFFFFu, 0x1u, 0x4u, 0x5u, 0x80u, 0x0u})
        for (bool useFilter : {false, true})
            for (std::string kind : {"walker", "iterator", "included"}) {
                arg += (cases.empty() ? "" : ";") + std::to_string(mask) + ":" + (useFilter ? "1" : "0") + ":" + kind;
                cases.push_back({mask, useFilter, kind});
            }
    std::string model = run_python(kModel, arg);
    std::vector<std::string> expected;
    for (size_t p = 0, q; (q = model.find('\n', p)) != std::string::npos; p = q + 1) expected.push_back(model.substr(p, q - p));
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.kind + " mask " + std::to_string(c.mask) + (c.useFilter ? " filtered" : ""));
        Ref made;
        VQSObject f = c.useFilter ? filter.get() : nullptr;
        std::string got;
        if (c.kind == "iterator") {
            ASSERT_EQ(M(DocumentTraversal, CreateNodeIterator, t.get(), root.get(), c.mask, f, -1, made.out()), 0);
            got = drain<NodeIterator_NextNode_SlotW>(made, NodeIterator_LEVEL, NodeIterator_Slot_NextNode);
        } else if (c.kind == "walker") {
            ASSERT_EQ(M(DocumentTraversal, CreateTreeWalker, t.get(), root.get(), c.mask, f, -1, made.out()), 0);
            got = drain<TreeWalker_NextNode_SlotW>(made, TreeWalker_LEVEL, TreeWalker_Slot_NextNode);
        } else {
            ASSERT_EQ(M(DocumentTraversal, CreateIncludedTreeWalker, t.get(), root.get(), c.mask, f, -1, made.out()),
                      0);
            got = drain<TreeWalker_NextNode_SlotW>(made, TreeWalker_LEVEL, TreeWalker_Slot_NextNode);
        }
        EXPECT_EQ(got, expected[i]);
    }
}

// PreviousNode retraces NextNode: from the last node of a walk, it gives the same nodes in
// reverse order and ends at the root when the root passes. The previous sibling's deepest
// last descendant comes before the sibling itself (i before f, j inside skipped s), skipped
// nodes are entered from their last child and rejected ones passed over whole.
TEST_F(Traversal, WalkerPreviousNodeRetracesNextNode) {
    const std::string text = "<a><r><b/>t1</r><s><c/><!--k-->t2</s><d><r><e/></r><s>t3</s></d>"
                             "<f><g><h><i/></h></g><s><j/></s></f><k><s><r><l/></r></s></k>t4</a>";
    Ref doc = wrap_document(text);
    Ref t = traversal_of(doc);
    Ref root = wrap(root_of(doc));
    Ref filter = name_filter_object();
    std::vector<std::pair<uint32_t, bool>> cases;
    std::string arg = text + "|";
    for (uint32_t mask : {0xFFFFu, 0x1u, 0x4u, 0x5u, 0x80u, 0x0u})
        for (bool useFilter : {false, true}) {
            arg += (cases.empty() ? "" : ";") + std::to_string(mask) + ":" + (useFilter ? "1" : "0") + ":included";
            cases.emplace_back(mask, useFilter);
        }
    const std::string model = run_python(kModel, arg);
    std::vector<std::string> included;
    for (size_t p = 0, q; (q = model.find('\n', p)) != std::string::npos; p = q + 1)
        included.push_back(model.substr(p, q - p));
    ASSERT_EQ(included.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto [mask, useFilter] = cases[i];
        SCOPED_TRACE("mask " + std::to_string(mask) + (useFilter ? " filtered" : ""));
        // The walk in reverse, without the node the walk ends on.
        std::vector<std::string> names;
        for (size_t p = 0, q = 0; !included[i].empty() && q != std::string::npos; p = q + 1) {
            q = included[i].find(',', p);
            names.push_back(included[i].substr(p, q == std::string::npos ? q : q - p));
        }
        std::string expected;
        for (size_t k = names.size(); k-- > 1;) expected += (expected.empty() ? "" : ",") + names[k - 1];
        Ref w;
        ASSERT_EQ(M(DocumentTraversal, CreateTreeWalker, t.get(), root.get(), mask,
                    useFilter ? filter.get() : nullptr, -1, w.out()),
                  0);
        drain<TreeWalker_NextNode_SlotW>(w, TreeWalker_LEVEL, TreeWalker_Slot_NextNode);
        EXPECT_EQ(drain<TreeWalker_PreviousNode_SlotW>(w, TreeWalker_LEVEL, TreeWalker_Slot_PreviousNode), expected);
    }
}

TEST_F(Traversal, IncludedWalkerAnswersItsRootOnlyWhenItPasses) {
    Ref doc = wrap_document("<r><a/><s><b/></s></r>");
    Ref t = traversal_of(doc);
    Ref filter = name_filter_object();
    Ref root = wrap(root_of(doc));
    // The filter rejects the root "r": the first NextNode answers no node.
    Ref w;
    ASSERT_EQ(M(DocumentTraversal, CreateIncludedTreeWalker, t.get(), root.get(), 0x1u, filter.get(), -1, w.out()),
              0);
    Ref n;
    ASSERT_EQ(M(TreeWalker, NextNode, w.get(), n.out()), 0);
    EXPECT_EQ(n.get(), nullptr);
    // A root whose type is not shown, rejected by the filter: no node either.
    Ref w2;
    ASSERT_EQ(M(DocumentTraversal, CreateIncludedTreeWalker, t.get(), root.get(), 0x4u, filter.get(), -1, w2.out()),
              0);
    ASSERT_EQ(M(TreeWalker, NextNode, w2.get(), n.out()), 0);
    EXPECT_EQ(n.get(), nullptr);
    // The ordinary walker never answers its root; the including one does, once.
    Ref a = wrap(root_of(doc)->getFirstChild());
    Ref w3, w4;
    ASSERT_EQ(M(DocumentTraversal, CreateTreeWalker, t.get(), a.get(), 0xFFFFu, nullptr, -1, w3.out()), 0);
    ASSERT_EQ(M(DocumentTraversal, CreateIncludedTreeWalker, t.get(), a.get(), 0xFFFFu, nullptr, -1, w4.out()), 0);
    EXPECT_EQ(drain<TreeWalker_NextNode_SlotW>(w3, TreeWalker_LEVEL, TreeWalker_Slot_NextNode), "");
    EXPECT_EQ(drain<TreeWalker_NextNode_SlotW>(w4, TreeWalker_LEVEL, TreeWalker_Slot_NextNode), "a");
    Ref cur;
    ASSERT_EQ(M(TreeWalker, GetCurrentNode, w4.get(), cur.out()), 0);
    EXPECT_EQ(name_of(cur), "a");
}

TEST_F(Traversal, PropertiesOfIteratorsAndWalkers) {
    Ref doc = wrap_document("<a><b/></a>");
    Ref t = traversal_of(doc);
    Ref root = wrap(root_of(doc));
    for (int32_t expand : {0, -1}) {
        Ref w, it;
        ASSERT_EQ(M(DocumentTraversal, CreateTreeWalker, t.get(), root.get(), 0x1u | SHOW_XFDL_ITEMS, nullptr, expand,
                    w.out()),
                  0);
        ASSERT_EQ(M(DocumentTraversal, CreateNodeIterator, t.get(), root.get(), 0x5u, nullptr, expand, it.out()), 0);
        int32_t e = 7;
        ASSERT_EQ(M(TreeWalker, GetExpandEntityReferences, w.get(), &e), 0);
        EXPECT_EQ(e, expand);
        ASSERT_EQ(M(NodeIterator, GetExpandEntityReferences, it.get(), &e), 0);
        EXPECT_EQ(e, expand);
        uint32_t what = 0;
        ASSERT_EQ(M(TreeWalker, GetWhatToShow, w.get(), &what), 0);
        EXPECT_EQ(what, 0x1u); // the XFDL bits select filters and are not Xerces's
        ASSERT_EQ(M(NodeIterator, GetWhatToShow, it.get(), &what), 0);
        EXPECT_EQ(what, 0x5u);
        Ref r, f;
        ASSERT_EQ(M(TreeWalker, GetRoot, w.get(), r.out()), 0);
        EXPECT_EQ(r.get(), root.get());
        ASSERT_EQ(M(NodeIterator, GetFilter, it.get(), f.out()), 0);
        EXPECT_EQ(f.get(), nullptr);
        ASSERT_EQ(M(TreeWalker, GetFilter, w.get(), f.out()), 0);
        EXPECT_NE(f.get(), nullptr);
    }
    // Without a document the traversal refuses (118), its output none.
    Ref lone(VQSObject_AllocateObjectW(u"com.Tamberly.dom.traversal.xerces.XercesDocumentTraversal", kClassVersion,
                                       0, 0));
    Recorder rec;
    Ref out;
    EXPECT_EQ(M(DocumentTraversal, CreateTreeWalker, lone.get(), root.get(), 0x1u, nullptr, -1, out.out()), -1);
    EXPECT_EQ(out.get(), nullptr);
    EXPECT_TRUE(recorded(3184, 118));
}

// A filter object from GetFilter keeps the chain it presents: it still answers after the
// caller let go of the iterator that owns the chain.
TEST_F(Traversal, FilterObjectKeepsItsIteratorsChain) {
    Ref doc = wrap_document("<a><r/><s/><b/></a>");
    Ref t = traversal_of(doc);
    Ref root = wrap(root_of(doc));
    Ref filter = name_filter_object();
    Ref it, presented;
    ASSERT_EQ(M(DocumentTraversal, CreateNodeIterator, t.get(), root.get(), 0xFFFFu, filter.get(), -1, it.out()), 0);
    ASSERT_EQ(M(NodeIterator, GetFilter, it.get(), presented.out()), 0);
    ASSERT_NE(presented.get(), nullptr);
    it.reset();
    Ref r = wrap(root_of(doc)->getFirstChild());
    int16_t verdict = 0;
    ASSERT_EQ(M(NodeFilter, AcceptNode, presented.get(), r.get(), &verdict), 0);
    EXPECT_EQ(verdict, 2);
    presented.reset();
    // Nor does the caller's filter go before the chain that adapts it.
    Ref w;
    ASSERT_EQ(M(DocumentTraversal, CreateTreeWalker, t.get(), root.get(), 0xFFFFu, filter.get(), -1, w.out()), 0);
    EXPECT_EQ(refs(filter), 2);
    w.reset();
    EXPECT_EQ(refs(filter), 1);
}

TEST_F(Traversal, XFDLFilterClassRefusesUntilItsOwnerInstallsProcedures) {
    Ref f(VQSObject_AllocateObjectW(u"com.Tamberly.dom.traversal.xerces.XercesXFDLNodeFilter", kClassVersion, 0, 0));
    ASSERT_NE(f.get(), nullptr);
    Recorder rec;
    int16_t verdict = 5;
    EXPECT_EQ(M(NodeFilter, AcceptNode, f.get(), nullptr, &verdict), -1);
    EXPECT_EQ(verdict, -1);
    verdict = 5;
    EXPECT_EQ(M(XFDLNodeFilter, AcceptNodeWithData, f.get(), nullptr, 0, u"a", u"b", int16_t{1}, 2u, u"c", &verdict),
              -1);
    EXPECT_EQ(verdict, -1);
    EXPECT_TRUE(recorded(3223, 144));
    EXPECT_TRUE(recorded(3222, 144));
}

// Stand-in XFDL types by depth: form, page, item, option, then arguments.
TBStatus type_by_depth(x::DOMElement *e, int32_t *type) {
    int32_t depth = 0;
    for (x::DOMNode *p = e->getParentNode(); p && p->getNodeType() == x::DOMNode::ELEMENT_NODE;
         p = p->getParentNode())
        ++depth;
    *type = depth < 4 ? depth + 1 : 5;
    return 0;
}

TEST_F(Traversal, XFDLFilterBits) {
    Services s{};
    s.xfdlType = &type_by_depth;
    install_services(s);
    DocumentPtr doc(parse_local(
        "<XFDL xmlns='" XNS "6.5' xmlns:old='" XNS "3.0' xmlns:v62='" XNS "6.2' xmlns:v61='" XNS "6.1'>"
        "<page>"
        "<field><format/><value compute=\"'1'\"/><mimedata><a><b compute=\"'1'\"/></a></mimedata>"
        "<instances><a compute=\"'1'\"/></instances><t v62:transient='1'/><u v61:transient='1'/>"
        "<w content='compute'/><y old:content='compute'/><z content='other'/></field>"
        "<button><old:format/><format/></button>"
        "<signature/><data/><old:field><old:format/></old:field><old:button><old:format/></old:button>"
        "<label>t</label>"
        "</page></XFDL>"));
    ASSERT_NE(doc, nullptr);
    x::DOMElement *page = static_cast<x::DOMElement *>(doc->getDocumentElement()->getFirstChild());
    auto find = [&](std::initializer_list<int> path) -> x::DOMNode * {
        x::DOMNode *n = doc->getDocumentElement();
        for (int i : path) {
            n = n->getFirstChild();
            for (int k = 0; k < i && n; ++k) n = n->getNextSibling();
            if (!n) return nullptr;
        }
        return n;
    };
    x::DOMNode *field = find({0, 0}), *format = find({0, 0, 0}), *value = find({0, 0, 1});
    x::DOMNode *mimedata = find({0, 0, 2}), *mimeArg = find({0, 0, 2, 0, 0}), *instances = find({0, 0, 3});
    x::DOMNode *instArg = find({0, 0, 3, 0}), *t62 = find({0, 0, 4}), *u61 = find({0, 0, 5});
    x::DOMNode *w = find({0, 0, 6}), *y = find({0, 0, 7}), *z = find({0, 0, 8});
    x::DOMNode *button = find({0, 1}), *oldButtonFormat = find({0, 1, 0}), *buttonFormat = find({0, 1, 1});
    x::DOMNode *signature = find({0, 2}), *data = find({0, 3}), *oldFieldFormat = find({0, 4, 0});
    x::DOMNode *oldButton2Format = find({0, 5, 0}), *labelText = find({0, 6, 0});
    for (x::DOMNode *n : {field, format, value, mimedata, mimeArg, instances, instArg, t62, u61, w, y, z, button,
                          oldButtonFormat, buttonFormat, signature, data, oldFieldFormat, oldButton2Format, labelText})
        ASSERT_NE(n, nullptr);
    // A lock on the value option.
    ASSERT_NE(NodeTable::of(value, true), nullptr);
    NodeTable::of(value, true)->set_lock_first(value, 1);
    struct Row {
        uint32_t bits;
        x::DOMNode *node;
        int verdict;
    };
    const Row rows[] = {
        {SHOW_XFDL_ITEMS, field, 1},
        {SHOW_XFDL_ITEMS, page, 3},
        {SHOW_XFDL_ITEMS, format, 3},
        {SHOW_XFDL_ITEMS, labelText, 3},
        {SHOW_XFDL_DATA_ITEMS, data, 1},
        {SHOW_XFDL_DATA_ITEMS, field, 3},
        {SHOW_XFDL_SIGNATURES_AND_BUTTONS, signature, 1},
        {SHOW_XFDL_SIGNATURES_AND_BUTTONS, button, 1},
        {SHOW_XFDL_SIGNATURES_AND_BUTTONS, field, 2},
        {SHOW_XFDL_SIGNATURES_AND_BUTTONS, format, 2},
        {SHOW_XFDL_SIGNATURES_AND_BUTTONS, mimeArg, 2},
        {SHOW_XFDL_SIGNATURES_AND_BUTTONS, page, 3},
        {SHOW_XFDL_FORMATS, format, 1},
        {SHOW_XFDL_FORMATS, oldFieldFormat, 1},
        {SHOW_XFDL_FORMATS, buttonFormat, 1},
        {SHOW_XFDL_FORMATS, oldButtonFormat, 3}, // buttons have formats from 4.0
        {SHOW_XFDL_FORMATS, oldButton2Format, 3},
        {SHOW_XFDL_FORMATS, value, 3},
        {SHOW_XFDL_BINARY_OPTIONS, mimedata, 1},
        {SHOW_XFDL_BINARY_OPTIONS, format, 3},
        {SHOW_XFDL_PRE60_COMPUTES, w, 1},
        {SHOW_XFDL_PRE60_COMPUTES, y, 1},
        {SHOW_XFDL_PRE60_COMPUTES, z, 3},
        {SHOW_XFDL_PRE60_COMPUTES, labelText, 3},
        {SHOW_XFDL_COMPUTES, value, 1},
        {SHOW_XFDL_COMPUTES, format, 3},
        {SHOW_XFDL_COMPUTES, instances, 2},
        {SHOW_XFDL_COMPUTES, mimeArg, 2},
        {SHOW_XFDL_COMPUTES, instArg, 1}, // an option ends the walk up; only "mimedata" rejects
        {SHOW_XFDL_COMPUTES, labelText, 3},
        {SHOW_XFDL_COMPUTES | SHOW_XFDL_UNLOCKED, value, 3},
        {SHOW_XFDL_UNLOCKED, value, 3},
        {SHOW_XFDL_UNLOCKED, format, 1},
        {SHOW_XFDL_TRANSIENTS, t62, 1},
        {SHOW_XFDL_TRANSIENTS, u61, 3},
        {SHOW_XFDL_COMPUTES, t62, 3},
        {SHOW_XFDL_TRANSIENTS, value, 3},
        {SHOW_XFDL_ITEMS | SHOW_XFDL_SIGNATURES_AND_BUTTONS, field, 2},
        {SHOW_XFDL_ITEMS | SHOW_XFDL_SIGNATURES_AND_BUTTONS, button, 1},
        {SHOW_XFDL_ITEMS | SHOW_XFDL_SIGNATURES_AND_BUTTONS, page, 3},
        {0x1u, field, 0}, // no XFDL bit: no chain
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.bits) + " " + narrow(r.node->getNodeName()));
        x::DOMNodeFilter *f = XercesDocumentTraversal_CreateXFDLNodeFilter(nullptr, r.bits, nullptr);
        if (r.verdict == 0) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(static_cast<int>(f->acceptNode(r.node)), r.verdict);
        delete f;
    }
    // With the form's lock information, only the locks of signatures that count lock.
    const SignatureSet counting{1, 0x1u, nullptr};
    const SignatureSet other{2, 0x2u, nullptr};
    for (auto [set, verdict] : {std::pair{&counting, 3}, std::pair{&other, 1}}) {
        x::DOMNodeFilter *f =
            XercesDocumentTraversal_CreateXFDLNodeFilter(nullptr, SHOW_XFDL_COMPUTES | SHOW_XFDL_UNLOCKED, set);
        EXPECT_EQ(static_cast<int>(f->acceptNode(value)), verdict);
        delete f;
    }
}

// The signature-and-button filter rejects a field item, so no option of it is visited,
// even by an inner filter.
TEST_F(Traversal, RejectedItemHidesItsOptionsFromInnerFilters) {
    Services s{};
    s.xfdlType = &type_by_depth;
    install_services(s);
    Ref doc = wrap_document("<XFDL xmlns='" XNS "6.5'><page><field><value/></field><button><value/></button>"
                            "</page></XFDL>");
    Ref t = traversal_of(doc);
    Ref root = wrap(root_of(doc));
    Ref filter = name_filter_object();
    Ref w;
    ASSERT_EQ(M(DocumentTraversal, CreateTreeWalker, t.get(), root.get(), 0x1u | SHOW_XFDL_SIGNATURES_AND_BUTTONS,
                filter.get(), -1, w.out()),
              0);
    g_filterSaw.clear();
    EXPECT_EQ(drain<TreeWalker_NextNode_SlotW>(w, TreeWalker_LEVEL, TreeWalker_Slot_NextNode), "button");
    // Only the button reached the caller's filter: no option, no other item.
    for (const std::u16string &name : g_filterSaw) EXPECT_EQ(narrow(name), "button");
}

using xdomtest::on_small_stack;

// A walker with only the module's own filters finds the next node by a loop: tens of
// thousands of skipped nodes before the next one do not deepen the stack.
TEST_F(Traversal, WalkerPassesOverManySkippedNodesOnASmallStack) {
    std::string text = "<XFDL xmlns='" XNS "6.5'><page><field>";
    for (int i = 0; i < 60000; ++i) text += "<x><y/></x>";
    text += "<format/></field><field><value/><format/></field></page></XFDL>";
    Ref doc = wrap_document(text);
    Ref t = traversal_of(doc);
    Ref root = wrap(root_of(doc));
    Ref w, inc;
    ASSERT_EQ(M(DocumentTraversal, CreateTreeWalker, t.get(), root.get(), 0x1u | SHOW_XFDL_FORMATS, nullptr, -1,
                w.out()),
              0);
    ASSERT_EQ(M(DocumentTraversal, CreateIncludedTreeWalker, t.get(), root.get(), 0x1u | SHOW_XFDL_FORMATS, nullptr,
                -1, inc.out()),
              0);
    std::string walked, included;
    on_small_stack(512 * 1024, [&] {
        walked = drain<TreeWalker_NextNode_SlotW>(w, TreeWalker_LEVEL, TreeWalker_Slot_NextNode);
        included = drain<TreeWalker_NextNode_SlotW>(inc, TreeWalker_LEVEL, TreeWalker_Slot_NextNode);
    });
    EXPECT_EQ(walked, "format,format");
    EXPECT_EQ(included, "format,format");
}

// The walker's own search against known answers: a rejected item hides its options, a
// skipped page shows its items, the search stays inside the walker's root, and a
// filter that never rejects gives what an iterator gives.
TEST_F(Traversal, WalkerWithOnlyTheModulesFiltersKeepsTheTraversalRules) {
    Services s{};
    s.xfdlType = &type_by_depth;
    install_services(s);
    const std::string text = "<XFDL xmlns='" XNS "6.5'>"
                             "<page><field><value/><format/></field><button><value/><format/></button>"
                             "<signature><format/></signature></page>"
                             "<page><label><format/></label><button/><field><format/></field></page></XFDL>";
    Ref doc = wrap_document(text);
    Ref t = traversal_of(doc);
    x::DOMNode *form = root_of(doc);
    Ref root = wrap(form);
    Ref secondPage = wrap(form->getLastChild());
    struct Row {
        VQSObject from;
        uint32_t show;
        const char *kind;
        std::string expected;
    };
    const Row rows[] = {
        {root.get(), 0x1u | SHOW_XFDL_SIGNATURES_AND_BUTTONS, "walker", "button,signature,button"},
        {secondPage.get(), 0x1u | SHOW_XFDL_SIGNATURES_AND_BUTTONS, "walker", "button"},
        {root.get(), 0x1u | SHOW_XFDL_FORMATS, "walker", "format,format,format,format"},
        {root.get(), 0x1u | SHOW_XFDL_FORMATS, "iterator", "format,format,format,format"},
        {secondPage.get(), 0x1u | SHOW_XFDL_FORMATS, "walker", "format,format"},
        {secondPage.get(), 0x1u | SHOW_XFDL_ITEMS, "included", "label,button,field"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.kind) + " " + std::to_string(r.show) + " from " + name_of(r.from));
        Ref made;
        std::string got;
        if (std::string(r.kind) == "iterator") {
            ASSERT_EQ(M(DocumentTraversal, CreateNodeIterator, t.get(), r.from, r.show, nullptr, -1, made.out()), 0);
            got = drain<NodeIterator_NextNode_SlotW>(made, NodeIterator_LEVEL, NodeIterator_Slot_NextNode);
        } else if (std::string(r.kind) == "included") {
            ASSERT_EQ(M(DocumentTraversal, CreateIncludedTreeWalker, t.get(), r.from, r.show, nullptr, -1, made.out()),
                      0);
            got = drain<TreeWalker_NextNode_SlotW>(made, TreeWalker_LEVEL, TreeWalker_Slot_NextNode);
        } else {
            ASSERT_EQ(M(DocumentTraversal, CreateTreeWalker, t.get(), r.from, r.show, nullptr, -1, made.out()), 0);
            got = drain<TreeWalker_NextNode_SlotW>(made, TreeWalker_LEVEL, TreeWalker_Slot_NextNode);
        }
        EXPECT_EQ(got, r.expected);
    }
}

// The compute walk's own search (elements shown, the compute filter alone, no filter of
// the caller's), which asks the compute filter directly with the document's node table at
// hand, shows what Xerces-C's own search shows through the same chain: from each top, for
// each set of bits, while the elements' types are first cached (the first walk) and after.
// Computes on items, options, nested arguments and foreign elements; data models'
// instances and binary options' arguments (the top inside one as well) passed over with
// their subtrees, a foreign "instances" not; transients of each version; attributes of
// foreign namespaces; texts, comments and instructions between the elements.
TEST_F(Traversal, ComputeWalkShowsWhatTheLibrarysSearchShows) {
    Ref doc = wrap_document(
        "<XFDL xmlns='" XNS "6.5' xmlns:xfdl='" XNS "6.5' xmlns:o='urn:other' xmlns:v61='" XNS "6.1' "
        "xmlns:v62='" XNS "6.2'>"
        "<globalpage sid='global'><global sid='global'><xformsmodels compute='m'><instances compute='i'>"
        "<data compute='d'/></instances><o:instances compute='oi'><o:data xfdl:compute='od'/></o:instances>"
        "</xformsmodels></global></globalpage>"
        "<page sid='P' compute='p'>text<!-- c --><?pi x?><field sid='F' compute='f'><value compute='v'>x</value>"
        "<format transient='on'><datatype compute='t'/><constraints><length compute='l'><min compute='n'>1</min>"
        "<instances compute='ni'><a compute='na'/></instances><o:x compute='ox'/></length></constraints></format>"
        "<o:note compute='o'/><o:deep><o:deeper xfdl:compute='dd' o:compute='nd'/></o:deep></field>"
        "<data sid='D'><mimedata compute='md'><part compute='pa'><sub compute='su'/>t</part></mimedata>"
        "<filename compute='fn'/></data>"
        "<o:x sid='O' xfdl:compute='x'/><field sid='G' o:compute='g' transient='on'/>"
        "<field sid='T' v61:transient='on'/><field sid='U' v62:transient='on' v61:compute='u'/>"
        "<field sid='H' compute=''/><field sid='E'><value>e</value></field></page></XFDL>");
    Ref t = traversal_of(doc);
    x::DOMDocument *xdoc = doc_of(doc);
    // The first element of that name (and sid) in document order.
    auto find = [&](const char16_t *name, const char16_t *sid = nullptr) -> x::DOMNode * {
        x::DOMTreeWalker *w = xdoc->createTreeWalker(xdoc, x::DOMNodeFilter::SHOW_ELEMENT, nullptr, false);
        x::DOMNode *found = nullptr;
        for (x::DOMNode *n = w->nextNode(); n && !found; n = w->nextNode())
            if (std::u16string_view(n->getLocalName()) == name &&
                (!sid || std::u16string_view(static_cast<x::DOMElement *>(n)->getAttribute(u"sid")) == sid))
                found = n;
        w->release();
        return found;
    };
    auto describe = [](const x::DOMNode *n) {
        std::string sid = narrow(static_cast<const x::DOMElement *>(n)->getAttribute(u"sid"));
        return narrow(n->getLocalName()) + (sid.empty() ? "" : ":" + sid);
    };
    // Xerces-C's own search from `top` through the chain the bits select, and the module's.
    auto library = [&](x::DOMNode *top, uint32_t show) {
        return library_shows(xdoc, top, top, x::DOMNodeFilter::SHOW_ELEMENT, show, describe);
    };
    auto module = [&](x::DOMNode *top, uint32_t show) { return module_shows(t.get(), top, top, show, describe); };
    x::DOMNode *tops[] = {root_of(doc),         find(u"page", u"P"), find(u"field", u"F"), find(u"mimedata"),
                          find(u"part"),        find(u"instances"),  find(u"length"),      find(u"xformsmodels"),
                          find(u"deep")};
    const uint32_t shows[] = {0x1u | SHOW_XFDL_COMPUTES | SHOW_XFDL_UNLOCKED | SHOW_XFDL_TRANSIENTS,
                              0x1u | SHOW_XFDL_COMPUTES | SHOW_XFDL_UNLOCKED, 0x1u | SHOW_XFDL_COMPUTES,
                              0x1u | SHOW_XFDL_TRANSIENTS, 0x1u | SHOW_XFDL_COMPUTES | SHOW_XFDL_TRANSIENTS};
    x::DOMNode *field = find(u"field", u"F");
    int32_t type = 7;
    ASSERT_EQ(Xerces_GetCachedXFDLType(field, &type), 0);
    EXPECT_EQ(type, 0); // the first walk finds the types uncached
    for (int pass = 0; pass < 2; ++pass)
        for (x::DOMNode *top : tops)
            for (uint32_t show : shows) {
                ASSERT_NE(top, nullptr);
                SCOPED_TRACE(::testing::Message() << "pass " << pass << ", show " << std::hex << show << ", top "
                                                  << describe(top));
                EXPECT_EQ(module(top, show), library(top, show));
            }
    ASSERT_EQ(Xerces_GetCachedXFDLType(field, &type), 0);
    EXPECT_EQ(type, 3); // the second walk read them from the node table
    // The whole form, as the compute pass sees it (local names: "data" is the foreign
    // instances' child, "deeper" the foreign element with a prefixed XFDL compute).
    EXPECT_EQ(module(root_of(doc), shows[0]),
              "xformsmodels|data|page:P|field:F|value|format|datatype|length|min|deeper|mimedata|filename|x:O|"
              "field:G|field:U|field:H");
}

// The format records' walk (elements and the format filter alone, whose search asks the
// filter's own test of elements only) shows what Xerces-C's own search shows through the
// same chain, from every top: the XFDL "format" options of the items that have formats,
// not a foreign or nested "format", not one under a box, not the format-named texts,
// comments and instructions.
TEST_F(Traversal, FormatWalkShowsWhatTheLibrarysSearchShows) {
    Ref doc = wrap_document(
        "<XFDL xmlns='" XNS "6.5' xmlns:o='urn:other'>"
        "<page sid='P'>text<!-- format --><?format x?><field sid='F'><value>x</value><format>"
        "<datatype>string</datatype><format>nested</format></format><o:format>o</o:format></field>"
        "<box sid='B'><format>b</format></box><label sid='L'><format>l</format></label>"
        "<button sid='U'><o:x><format>deep</format></o:x><format>u</format></button>"
        "<popup sid='O'><format>p</format></popup><combobox sid='C'><format>c</format></combobox>"
        "<list sid='S'><format>s</format></list></page></XFDL>");
    Ref t = traversal_of(doc);
    x::DOMDocument *xdoc = doc_of(doc);
    auto describe = [](const x::DOMNode *n) {
        const x::DOMNode *parent = n->getParentNode();
        std::string sid = parent && parent->getNodeType() == x::DOMNode::ELEMENT_NODE
                              ? narrow(static_cast<const x::DOMElement *>(parent)->getAttribute(u"sid"))
                              : std::string();
        return narrow(n->getLocalName()) + (sid.empty() ? "" : " of " + sid);
    };
    const uint32_t show = 0x1u | SHOW_XFDL_FORMATS;
    std::vector<x::DOMNode *> tops;
    x::DOMTreeWalker *all = xdoc->createTreeWalker(xdoc, x::DOMNodeFilter::SHOW_ALL, nullptr, false);
    for (x::DOMNode *n = all->nextNode(); n; n = all->nextNode()) tops.push_back(n);
    all->release();
    for (x::DOMNode *top : tops) {
        SCOPED_TRACE(::testing::Message() << "top " << narrow(top->getNodeName()));
        EXPECT_EQ(module_shows(t.get(), top, top, show, describe),
                  library_shows(xdoc, top, top, x::DOMNodeFilter::SHOW_ELEMENT, show, describe));
    }
    EXPECT_EQ(module_shows(t.get(), root_of(doc), root_of(doc), show, describe),
              "format of F|format of L|format of U|format of O|format of C|format of S");
}

// The module's own search (no filter of the caller's) reads the links between nodes where
// Xerces-C keeps them, each node's type once: it shows what Xerces-C's own search shows
// through the same chain, over every kind of node a form holds (elements, texts, CDATA
// sections, comments, instructions, the document itself), from every node of the document
// as the current node, with roots of each kind, for the unlocked filter (which shows every
// node of the types shown) and for the compute filter alone (elements only).
TEST_F(Traversal, OwnSearchStepsAsTheLibrarysSearchOverEveryKindOfNode) {
    Ref doc = wrap_document("<?top x?><!-- before --><XFDL xmlns='" XNS "6.5'>a<page sid='P' compute='p'>"
                            "<![CDATA[c<d>]]><!-- in --><?pi y?><field compute='f'>t<value>v</value></field>"
                            "<![CDATA[e]]></page>tail<page><field><value compute='x'/></field>"
                            "<!-- last --></page><?end z?></XFDL><!-- after -->");
    Ref t = traversal_of(doc);
    x::DOMDocument *xdoc = doc_of(doc);
    // Every node of the document, in document order (the document first).
    std::vector<x::DOMNode *> all;
    {
        x::DOMTreeWalker *w = xdoc->createTreeWalker(xdoc, x::DOMNodeFilter::SHOW_ALL, nullptr, false);
        for (x::DOMNode *n = w->getCurrentNode(); n; n = w->nextNode()) all.push_back(n);
        w->release();
    }
    // The kinds the document holds: element, text, CDATA section, instruction, comment, document.
    for (short kind : {1, 3, 4, 7, 8, 9})
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [kind](x::DOMNode *n) { return n->getNodeType() == kind; }))
            << "no node of type " << kind;
    auto describe = [](const x::DOMNode *n) {
        return std::to_string(n->getNodeType()) + ":" + narrow(n->getNodeName()) + ":" +
               narrow(n->getNodeValue() ? n->getNodeValue() : u"");
    };
    // Xerces-C's own search through the chain the bits select, from `current`, and the module's.
    auto library = [&](x::DOMNode *root, x::DOMNode *current, uint32_t show) {
        return library_shows(xdoc, root, current, show & ~kShowXFDLMask, show, describe);
    };
    auto module = [&](x::DOMNode *root, x::DOMNode *current, uint32_t show) {
        return module_shows(t.get(), root, current, show, describe);
    };
    x::DOMNode *form = root_of(doc);
    x::DOMNode *roots[] = {xdoc, form, form->getFirstChild()->getNextSibling(), form->getFirstChild()};
    const uint32_t shows[] = {0xFFFFu | SHOW_XFDL_UNLOCKED, 0x1u | SHOW_XFDL_UNLOCKED, 0x4u | 0x8u | SHOW_XFDL_UNLOCKED,
                              0x80u | 0x40u | SHOW_XFDL_UNLOCKED, 0x1u | SHOW_XFDL_COMPUTES};
    int compared = 0;
    for (x::DOMNode *root : roots)
        for (x::DOMNode *current : all) {
            bool inside = false;
            for (x::DOMNode *up = current; up && !inside; up = up->getParentNode()) inside = up == root;
            if (!inside) continue;
            for (uint32_t show : shows) {
                SCOPED_TRACE(::testing::Message() << "show " << std::hex << show << ", root " << describe(root)
                                                  << ", current " << describe(current));
                EXPECT_EQ(module(root, current, show), library(root, current, show));
                ++compared;
            }
        }
    EXPECT_GT(compared, 100);
    // From the document, every node after it in document order.
    const std::string everything = module(xdoc, xdoc, shows[0]);
    EXPECT_EQ(std::count(everything.begin(), everything.end(), '|') + 2, static_cast<std::ptrdiff_t>(all.size()));
}

// A walker's methods find its record by the object's TreeWalker level word, set from the
// record's creation to its end; the record stays under the class name for everyone else.
// A program that takes the named entry away no longer stops the walker's methods (they
// answered 118 before): the one case that differs (docs/decisions.md).
TEST_F(Traversal, AWalkersMethodsFindItsRecordByItsLevelWord) {
    constexpr const char16_t *kWalker = u"com.Tamberly.dom.traversal.xerces.XercesTreeWalker";
    Ref doc = wrap_document("<a><b/><c><d/></c></a>");
    Ref t = traversal_of(doc);
    Ref root = wrap(root_of(doc));
    for (uint32_t show : {0x1u, 0x1u | SHOW_XFDL_COMPUTES, 0x1u | SHOW_XFDL_UNLOCKED}) {
        SCOPED_TRACE(show);
        Ref w;
        ASSERT_EQ(M(DocumentTraversal, CreateTreeWalker, t.get(), root.get(), show, nullptr, -1, w.out()), 0);
        void *named = nullptr;
        ASSERT_EQ(VQSObject_GetDataW(w, kWalker, &named), 0);
        ASSERT_NE(named, nullptr);
        EXPECT_EQ(reinterpret_cast<void *>(w.get()->levelWords[TreeWalker_LEVEL]), named);
        ASSERT_EQ(VQSObject_SetDataW(w, kWalker, nullptr), 0);
        Ref first, current;
        Recorder rec;
        EXPECT_EQ(M(TreeWalker, NextNode, w.get(), first.out()), 0);
        EXPECT_EQ(M(TreeWalker, GetCurrentNode, w.get(), current.out()), 0);
        EXPECT_TRUE(g_recorded.empty());
        if (show == (0x1u | SHOW_XFDL_COMPUTES)) {
            EXPECT_EQ(first.get(), nullptr); // no computes: the walker stays at its root
            EXPECT_EQ(name_of(current), "a");
        } else {
            EXPECT_EQ(name_of(first), "b");
            EXPECT_EQ(name_of(current), "b");
        }
        // The named entry back, so that the walker's end finds what it frees.
        ASSERT_EQ(VQSObject_SetDataW(w, kWalker, named), 0);
        EXPECT_EQ(drain<TreeWalker_NextNode_SlotW>(w, TreeWalker_LEVEL, TreeWalker_Slot_NextNode),
                  show == (0x1u | SHOW_XFDL_COMPUTES) ? "" : first.get() ? "c,d" : "b,c,d");
    }
}

// Through the C functions, as a C program walks a form.
TEST_F(Traversal, CFunctionsCreateWalkersAndIterators) {
    Ref doc = wrap_document("<a><b><c/></b><d/></a>");
    Ref t = traversal_of(doc);
    Ref root = wrap(root_of(doc));
    Ref w, it, inc;
    ASSERT_EQ(DocumentTraversal_CreateTreeWalker(t, root, 0x1u, nullptr, -1, w.out()), 0);
    ASSERT_EQ(DocumentTraversal_CreateNodeIterator(t, root, 0x1u, nullptr, -1, it.out()), 0);
    ASSERT_EQ(DocumentTraversal_CreateIncludedTreeWalker(t, root, 0x1u, nullptr, -1, inc.out()), 0);
    EXPECT_EQ(drain<TreeWalker_NextNode_SlotW>(w, TreeWalker_LEVEL, TreeWalker_Slot_NextNode), "b,c,d");
    EXPECT_EQ(drain<NodeIterator_NextNode_SlotW>(it, NodeIterator_LEVEL, NodeIterator_Slot_NextNode), "a,b,c,d");
    EXPECT_EQ(drain<TreeWalker_NextNode_SlotW>(inc, TreeWalker_LEVEL, TreeWalker_Slot_NextNode), "a,b,c,d");
    // Null object: the frame refuses.
    Ref none;
    EXPECT_NE(DocumentTraversal_CreateTreeWalker(nullptr, root, 0x1u, nullptr, -1, none.out()), 0);
    EXPECT_EQ(none.get(), nullptr);
}

} // namespace
