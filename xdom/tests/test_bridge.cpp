// Node wrappers: one wrapper per node, the links to parent wrappers and detached roots,
// the typed conversion, the lifetime of wrappers against their document, and the
// reporting of Xerces-C's DOM exceptions.
#include "xdom_fixture.h"

#include "events/insert_remove.h"
#include "events/mutation.h"
#include "nodes/node_table.h"

namespace {

using namespace xdomtest;
using namespace tb::xdom;

class Wrappers : public WrapperTest {};

TEST_F(Wrappers, OneWrapperPerNodeAndEachConversionAddsOneReference) {
    DocumentPtr doc(parse("<a><b x='1'/></a>"));
    x::DOMNode *b = doc->getDocumentElement()->getFirstChild();
    VQSObject w1 = nullptr, w2 = nullptr;
    ASSERT_EQ(Xerces_ConvertToTamberly(b, &w1), 0);
    ASSERT_NE(w1, nullptr);
    int32_t before = refs(w1);
    ASSERT_EQ(Xerces_ConvertToTamberly(b, &w2), 0);
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(refs(w1), before + 1);
    x::DOMNode *back = nullptr;
    ASSERT_EQ(Xerces_ConvertToXerces(w1, &back), 0);
    EXPECT_EQ(back, b);
    VQSObject_ReleaseRef(w2);
    VQSObject_ReleaseRef(w1);
}

TEST_F(Wrappers, AnAttributeIsWrappedWithItsOwnerElementAndAncestors) {
    DocumentPtr doc(parse("<a><b x='1'/></a>"));
    auto *b = static_cast<x::DOMElement *>(doc->getDocumentElement()->getFirstChild());
    VQSObject attr = nullptr;
    ASSERT_EQ(Xerces_ConvertToTamberly(b->getAttributeNode(u"x"), &attr), 0);
    for (x::DOMNode *n : {static_cast<x::DOMNode *>(b), static_cast<x::DOMNode *>(doc->getDocumentElement()),
                          static_cast<x::DOMNode *>(doc.get())})
        EXPECT_NE(n->getUserData(kWrapperKey), nullptr);
    VQSObject bw = static_cast<VQSObject>(b->getUserData(kWrapperKey));
    EXPECT_EQ(rec(attr)->parent, bw);
    EXPECT_EQ(rec(attr)->detachedListener, nullptr);
    VQSObject_ReleaseRef(attr);
}

TEST_F(Wrappers, ADetachedSubtreeIsWrappedUpToItsRootWhichListensForInsertion) {
    DocumentPtr doc(parse("<a/>"));
    x::DOMElement *root = doc->createElement(u"r");
    x::DOMElement *child = doc->createElement(u"c");
    mutate::append_child(root, child);
    VQSObject cw = nullptr;
    ASSERT_EQ(Xerces_ConvertToTamberly(child, &cw), 0);
    VQSObject rw = static_cast<VQSObject>(root->getUserData(kWrapperKey));
    ASSERT_NE(rw, nullptr);
    EXPECT_EQ(rec(cw)->parent, rw);
    EXPECT_EQ(rec(rw)->parent, nullptr);
    EXPECT_NE(rec(rw)->detachedListener, nullptr);
    EXPECT_NE(rec(rw)->heldDocument, nullptr); // a detached subtree holds its document
    EXPECT_EQ(doc->getDocumentElement()->getUserData(kWrapperKey), nullptr);
    VQSObject_ReleaseRef(cw);
}

TEST_F(Wrappers, NoneConvertsToNone) {
    VQSObject w = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(Xerces_ConvertToTamberly(nullptr, &w), 0);
    EXPECT_EQ(w, nullptr);
    x::DOMNode *n = reinterpret_cast<x::DOMNode *>(1);
    EXPECT_EQ(Xerces_ConvertToXerces(nullptr, &n), 0);
    EXPECT_EQ(n, nullptr);
    Recorder r;
    EXPECT_EQ(Xerces_ConvertToTamberly(nullptr, nullptr), -1);
    EXPECT_TRUE(Recorder::has(2548, 107));
}

// The node's type is checked before the result is cast: a text wrapper is no element.
TEST_F(Wrappers, TypedConversionRefusesAnotherKindOfNode) {
    DocumentPtr doc(parse("<a>t<![CDATA[c]]></a>"));
    VQSObject text = nullptr, cdata = nullptr;
    ASSERT_EQ(Xerces_ConvertToTamberly(doc->getDocumentElement()->getFirstChild(), &text), 0);
    ASSERT_EQ(Xerces_ConvertToTamberly(doc->getDocumentElement()->getLastChild(), &cdata), 0);
    Recorder r;
    x::DOMElement *e = reinterpret_cast<x::DOMElement *>(1);
    EXPECT_EQ(Xerces_ConvertToXercesAs(text, &e, 4242), -1);
    EXPECT_EQ(e, nullptr);
    EXPECT_TRUE(Recorder::has(4242, 107));
    x::DOMText *t = nullptr;
    EXPECT_EQ(Xerces_ConvertToXercesAs(cdata, &t, 4242), 0); // a CDATA section is a text
    EXPECT_EQ(t, doc->getDocumentElement()->getLastChild());
    x::DOMCharacterData *cd = nullptr;
    EXPECT_EQ(Xerces_ConvertToXercesAs(text, &cd, 4242), 0);
    VQSObject_ReleaseRef(text);
    VQSObject_ReleaseRef(cdata);
}

// Removing a wrapped element and inserting it elsewhere relates its wrapper to the new
// parent's wrapper and forgets its remembered siblings.
TEST_F(Wrappers, MovedElementFollowsItsNewParent) {
    DocumentPtr doc(parse("<a><p1><x/><m/><y/></p1><p2/></a>"));
    x::DOMElement *a = doc->getDocumentElement();
    x::DOMNode *p1 = a->getFirstChild(), *p2 = a->getLastChild();
    x::DOMNode *m = p1->getFirstChild()->getNextSibling();
    VQSObject dw = nullptr;
    ASSERT_EQ(Xerces_ConvertToTamberly(doc.get(), &dw), 0);
    std::unique_ptr<InsertRemoveListener> listener(make_document_listener(doc.get()));
    VQSObject mw = nullptr, p2w = nullptr;
    ASSERT_EQ(Xerces_ConvertToTamberly(m, &mw), 0);
    ASSERT_EQ(Xerces_ConvertToTamberly(p2, &p2w), 0);

    mutate::remove_child(p1, m);
    EXPECT_EQ(rec(mw)->parent, nullptr);
    EXPECT_EQ(rec(mw)->oldPreviousSibling, p1->getFirstChild());
    EXPECT_EQ(rec(mw)->oldNextSibling, p1->getLastChild());
    EXPECT_NE(rec(mw)->detachedListener, nullptr);
    EXPECT_EQ(rec(mw)->heldDocument, dw);

    mutate::append_child(p2, m);
    EXPECT_EQ(rec(mw)->parent, p2w);
    EXPECT_EQ(rec(mw)->oldPreviousSibling, nullptr);
    EXPECT_EQ(rec(mw)->oldNextSibling, nullptr);
    EXPECT_EQ(rec(mw)->detachedListener, nullptr);
    EXPECT_EQ(rec(mw)->heldDocument, nullptr);

    listener->detach(doc.get());
    VQSObject_ReleaseRef(mw);
    VQSObject_ReleaseRef(p2w);
    VQSObject_ReleaseRef(dw);
}

// A wrapper that outlives its document reads as gone and cleans up without touching the
// released nodes.
TEST_F(Wrappers, WrapperOutlivingItsDocumentLetsGoSafely) {
    x::DOMDocument *doc = parse("<a><b/></a>");
    VQSObject bw = nullptr;
    ASSERT_EQ(Xerces_ConvertToTamberly(doc->getDocumentElement()->getFirstChild(), &bw), 0);
    doc->release();
    Recorder r;
    x::DOMNode *n = nullptr;
    EXPECT_EQ(Xerces_ConvertToXerces(bw, &n), -1);
    EXPECT_EQ(n, nullptr);
    VQSObject_ReleaseRef(bw);
}

TEST_F(Wrappers, ReleasingWrappersFirstUnlinksTheNodes) {
    DocumentPtr doc(parse("<a><b/></a>"));
    x::DOMNode *b = doc->getDocumentElement()->getFirstChild();
    VQSObject bw = nullptr;
    ASSERT_EQ(Xerces_ConvertToTamberly(b, &bw), 0);
    VQSObject_ReleaseRef(bw);
    // The whole group went with the last reference; the nodes no longer name it.
    EXPECT_EQ(b->getUserData(kWrapperKey), nullptr);
    EXPECT_EQ(doc->getUserData(kWrapperKey), nullptr);
}

// Xerces-C is terminated only after the last document wrapper is gone.
TEST(XercesLifetime, ShutdownWaitsForTheLastDocumentWrapper) {
    need_xerces();
    ASSERT_TRUE(xerces_running());
    document_wrapper_made();
    EXPECT_EQ(xerces_stop(0), 0);
    EXPECT_TRUE(xerces_running());
    document_wrapper_gone();
    EXPECT_FALSE(xerces_running());
    EXPECT_EQ(xerces_stop(0), 0); // a second shutdown event is harmless
    ASSERT_EQ(xerces_start(0), 0);
    EXPECT_TRUE(xerces_running());
}

// DOM exception codes 1 to 16 become messages 2867 to 2882; any other code 118.
TEST_F(Wrappers, DomExceptionsBecomeTheirMessages) {
    for (short code = 1; code <= 17; ++code) {
        Recorder r;
        Xerces_ReportDOMException(x::DOMException(code, 0, x::XMLPlatformUtils::fgMemoryManager));
        ASSERT_EQ(g_recorded.size(), 1u) << code;
        EXPECT_EQ(g_recorded[0].location, 3107);
        EXPECT_EQ(g_recorded[0].cause, code);
        EXPECT_EQ(g_recorded[0].message, code <= 16 ? 2866 + code : 118) << code;
    }
}

// A DOM exception thrown by Xerces-C inside a guarded body becomes the DOM message and
// the caller's 118; nothing crosses.
TEST_F(Wrappers, GuardTurnsThrowsIntoRecords) {
    DocumentPtr doc(parse("<a/>"));
    Recorder r;
    TBStatus st = guarded(777, [&]() -> TBStatus {
        mutate::append_child(doc->getDocumentElement(), doc.get()); // hierarchy error
        return 0;
    });
    EXPECT_EQ(st, -1);
    EXPECT_TRUE(Recorder::has(3107, 2869));
    EXPECT_TRUE(Recorder::has(777, 118));
    EXPECT_EQ(guarded(778, []() -> TBStatus { throw std::bad_alloc(); }), -1);
    EXPECT_TRUE(Recorder::has(778, 108));
    EXPECT_EQ(guarded(779, []() -> TBStatus { throw 5; }), -1);
    EXPECT_TRUE(Recorder::has(779, 118));
}

} // namespace

#include "events/document_listeners.h"
#include "forms/form_helpers.h"
#include "seams/seams.h"

namespace {

// Types by local name, for the type cache: "XFDL" 1, "page" 2, "field" 3, else 4.
TBStatus type_by_name(x::DOMElement *e, int32_t *type) {
    std::u16string n = e->getLocalName() ? e->getLocalName() : e->getNodeName();
    *type = n == u"XFDL" ? 1 : n == u"page" ? 2 : n == u"field" ? 3 : 4;
    return 0;
}

class DocumentListeners : public WrapperTest {
  protected:
    void TearDown() override {
        reset_services();
        WrapperTest::TearDown();
    }
};

// Renaming a page recomputes the cached types below it; switched off, the insertion
// listener leaves wrappers alone.
TEST_F(DocumentListeners, RenamedPageRecomputesTypesBelowIt) {
    Services s{};
    s.xfdlType = &type_by_name;
    install_services(s);
    DocumentPtr doc(parse("<XFDL><page><field/></page></XFDL>"));
    VQSObject dw = nullptr;
    ASSERT_EQ(Xerces_ConvertToTamberly(doc.get(), &dw), 0);
    ASSERT_EQ(Xerces_RegisterDocumentListeners(dw), 0);
    ASSERT_EQ(Xerces_RegisterDocumentListeners(dw), 0); // once only
    x::DOMNode *page = doc->getDocumentElement()->getFirstChild();
    ASSERT_EQ(Xerces_ClearXFDLTypeCache(doc->getDocumentElement(), false), 0);
    int32_t type = 0;
    Xerces_GetCachedXFDLType(page->getFirstChild(), &type);
    EXPECT_EQ(type, 3);
    x::DOMNode *renamed = mutate::rename_node(page, nullptr, u"field");
    Xerces_GetCachedXFDLType(renamed, &type);
    EXPECT_EQ(type, 3);

    // Adding a "sid" attribute recomputes the element's types too.
    set_xfdl_flags(renamed->getFirstChild(), 0);
    mutate::set_attribute(static_cast<x::DOMElement *>(renamed), u"sid", u"F1");
    Xerces_GetCachedXFDLType(renamed->getFirstChild(), &type);
    EXPECT_EQ(type, 3);
    VQSObject_ReleaseRef(dw);
}

TEST_F(DocumentListeners, SwitchedOffTheInsertionListenerIgnoresChanges) {
    DocumentPtr doc(parse("<a><b/><c/></a>"));
    VQSObject dw = nullptr, bw = nullptr;
    ASSERT_EQ(Xerces_ConvertToTamberly(doc.get(), &dw), 0);
    ASSERT_EQ(Xerces_RegisterDocumentListeners(dw), 0);
    x::DOMNode *b = doc->getDocumentElement()->getFirstChild();
    ASSERT_EQ(Xerces_ConvertToTamberly(b, &bw), 0);
    VQSObject aw = rec(bw)->parent;
    ASSERT_EQ(Xerces_DisableDocumentListeners(doc.get()), 0);
    mutate::remove_child(doc->getDocumentElement(), b);
    EXPECT_EQ(rec(bw)->parent, aw);
    mutate::append_child(doc->getDocumentElement(), b);
    ASSERT_EQ(Xerces_EnableDocumentListeners(doc.get()), 0);
    mutate::remove_child(doc->getDocumentElement(), b);
    EXPECT_EQ(rec(bw)->parent, nullptr);
    mutate::append_child(doc->getDocumentElement(), b);
    EXPECT_EQ(rec(bw)->parent, aw);
    VQSObject_ReleaseRef(bw);
    VQSObject_ReleaseRef(dw);
}

} // namespace

namespace {

std::vector<int> g_ops;
void note_op(VQSObject, int16_t operation, const x::DOMNode *, x::DOMNode *) { g_ops.push_back(operation); }

// The node classes hear of a wrapped node's renaming (4) and deletion (3); after the
// deletion the wrapper no longer names the node.
TEST_F(Wrappers, DeletedAndRenamedNodesAreToldToTheNodeClasses) {
    set_wrapper_data_proc(&note_op);
    g_ops.clear();
    x::DOMDocument *doc = parse("<a><b/></a>");
    VQSObject bw = nullptr;
    ASSERT_EQ(Xerces_ConvertToTamberly(doc->getDocumentElement()->getFirstChild(), &bw), 0);
    mutate::rename_node(doc->getDocumentElement()->getFirstChild(), nullptr, u"c");
    EXPECT_EQ(g_ops, (std::vector<int>{4}));
    doc->release();
    EXPECT_NE(std::find(g_ops.begin(), g_ops.end(), 3), g_ops.end());
    EXPECT_EQ(rec(bw)->node, nullptr);
    VQSObject_ReleaseRef(bw);
    set_wrapper_data_proc(nullptr);
}

} // namespace

namespace {

using namespace xdomtest;
using namespace tb::xdom;

class WrapperLinks : public WrapperTest {};

// A node a program releases through Xerces-C while its wrapper lives: the wrapper stops
// naming it, and the next node Xerces-C makes of that kind (in the released node's memory
// when the library reuses it) is given a wrapper of its own, never the old one; whether
// or not the document's node table was made before the wrapper (a form read makes it).
TEST_F(WrapperLinks, ANodeReleasedByXercesLosesItsWrapperAndItsMemoryFindsNoneOfIt) {
    for (bool tableFirst : {false, true}) {
        SCOPED_TRACE(tableFirst);
        DocumentPtr doc(parse("<a/>"));
        if (tableFirst) {
            ASSERT_NE(NodeTable::of_document(doc.get(), true), nullptr);
        }
        x::DOMElement *gone = doc->createElement(u"g");
        VQSObject old = nullptr;
        ASSERT_EQ(Xerces_ConvertToTamberly(gone, &old), 0);
        ASSERT_NE(old, nullptr);
        gone->release();
        EXPECT_EQ(rec(old)->node, nullptr);
        bool reused = false;
        std::vector<VQSObject> made;
        for (int i = 0; i < 8; ++i) {
            x::DOMElement *fresh = doc->createElement(u"f");
            reused = reused || fresh == gone;
            VQSObject w = nullptr;
            ASSERT_EQ(Xerces_ConvertToTamberly(fresh, &w), 0);
            EXPECT_NE(w, old);
            x::DOMNode *back = nullptr;
            ASSERT_EQ(Xerces_ConvertToXerces(w, &back), 0);
            EXPECT_EQ(back, fresh);
            made.push_back(w);
        }
        EXPECT_TRUE(reused); // the case this test is for: the library reused the memory
        for (VQSObject w : made) VQSObject_ReleaseRef(w);
        VQSObject_ReleaseRef(old);
    }
}

// A node's wrapper link stands beside the user data a program keeps on the node under a key
// of its own, whether the program's data came before the wrapper or after it, and a node
// wrapped again once its wrapper ended is linked to the new wrapper alone (the link is put
// whether or not the node carried user data before): each node names exactly its own
// wrapper, the program's data stays, and the program's handler hears a copy of the node once.
TEST_F(WrapperLinks, ALinkStandsBesideAProgramsOwnDataAndFollowsANewWrapper) {
    struct Heard : x::DOMUserDataHandler {
        int cloned = 0;
        void handle(DOMOperationType operation, const XMLCh *, void *, const x::DOMNode *, x::DOMNode *) override {
            if (operation == NODE_CLONED) ++cloned;
        }
    };
    for (bool programFirst : {false, true}) {
        SCOPED_TRACE(programFirst ? "the program's data first" : "the wrapper first");
        DocumentPtr doc(parse("<a><b/><c/></a>"));
        x::DOMNode *b = doc->getDocumentElement()->getFirstChild();
        x::DOMNode *c = b->getNextSibling();
        Heard heard;
        int mine = 1;
        if (programFirst) b->setUserData(u"mine", &mine, &heard);
        VQSObject bw = nullptr, cw = nullptr;
        ASSERT_EQ(Xerces_ConvertToTamberly(b, &bw), 0);
        ASSERT_EQ(Xerces_ConvertToTamberly(c, &cw), 0);
        if (!programFirst) b->setUserData(u"mine", &mine, &heard);
        EXPECT_EQ(b->getUserData(kWrapperKey), bw);
        EXPECT_EQ(b->getUserData(u"mine"), &mine);
        EXPECT_EQ(c->getUserData(kWrapperKey), cw);
        // The wrappers end (their tree's last references given back) and the nodes are
        // wrapped again: b still carries the program's data, c carries nothing.
        VQSObject_ReleaseRef(cw);
        VQSObject_ReleaseRef(bw);
        EXPECT_EQ(b->getUserData(kWrapperKey), nullptr);
        EXPECT_EQ(c->getUserData(kWrapperKey), nullptr);
        EXPECT_EQ(b->getUserData(u"mine"), &mine);
        for (x::DOMNode *n : {c, b}) {
            VQSObject again = nullptr;
            ASSERT_EQ(Xerces_ConvertToTamberly(n, &again), 0);
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(n->getUserData(kWrapperKey), again);
            x::DOMNode *back = nullptr;
            ASSERT_EQ(Xerces_ConvertToXerces(again, &back), 0);
            EXPECT_EQ(back, n);
            (n == b ? bw : cw) = again;
        }
        x::DOMNode *copy = b->cloneNode(false);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(heard.cloned, 1);
        EXPECT_EQ(copy->getUserData(u"mine"), nullptr);
        copy->release();
        EXPECT_EQ(b->getUserData(u"mine"), &mine);
        EXPECT_EQ(b->getUserData(kWrapperKey), bw);
        b->setUserData(u"mine", nullptr, nullptr);
        VQSObject_ReleaseRef(cw);
        VQSObject_ReleaseRef(bw);
    }
}

// A wrapped node cloned, imported into another document or adopted (taken out of its
// tree) through Xerces-C itself, with the documents' node tables made before the wrappers
// (as in a form read) and after them: each node is found again with exactly one wrapper
// that names it; the source keeps its own, a copy gets a new one, an adopted node keeps
// its wrapper.
TEST_F(WrapperLinks, CopiesAndAdoptedNodesFindTheRightWrapper) {
    enum class Op { Clone, Import, Adopt };
    for (int run = 0; run < 6; ++run) {
        const Op op = static_cast<Op>(run % 3);
        const bool tableFirst = run >= 3;
        SCOPED_TRACE(run);
        DocumentPtr doc(parse("<a><b><c/></b></a>"));
        DocumentPtr other(parse("<o/>"));
        if (tableFirst) {
            for (const x::DOMDocument *d : {doc.get(), other.get()}) ASSERT_NE(NodeTable::of_document(d, true), nullptr);
        }
        x::DOMNode *b = doc->getDocumentElement()->getFirstChild();
        VQSObject bw = nullptr, cw = nullptr;
        ASSERT_EQ(Xerces_ConvertToTamberly(b, &bw), 0);
        ASSERT_EQ(Xerces_ConvertToTamberly(b->getFirstChild(), &cw), 0);
        x::DOMNode *result = nullptr;
        switch (op) {
        case Op::Clone: result = b->cloneNode(true); break;
        case Op::Import: result = other->importNode(b, true); break;
        case Op::Adopt: result = mutate::adopt_node(doc.get(), b); break; // within its document
        }
        ASSERT_NE(result, nullptr);
        for (x::DOMNode *n : {result, result->getFirstChild()}) {
            VQSObject w = nullptr;
            ASSERT_EQ(Xerces_ConvertToTamberly(n, &w), 0);
            x::DOMNode *back = nullptr;
            ASSERT_EQ(Xerces_ConvertToXerces(w, &back), 0);
            EXPECT_EQ(back, n);
            if (op == Op::Adopt) EXPECT_EQ(w, n == result ? bw : cw);
            else EXPECT_TRUE(w != bw && w != cw);
            VQSObject_ReleaseRef(w);
        }
        if (op != Op::Adopt) {
            for (auto [n, w] : {std::pair{b, bw}, std::pair{b->getFirstChild(), cw}}) {
                VQSObject again = nullptr;
                ASSERT_EQ(Xerces_ConvertToTamberly(n, &again), 0);
                EXPECT_EQ(again, w);
                VQSObject_ReleaseRef(again);
            }
        }
        VQSObject_ReleaseRef(cw);
        VQSObject_ReleaseRef(bw);
        if (op == Op::Adopt) doc->getDocumentElement()->appendChild(result);
    }
}

} // namespace
