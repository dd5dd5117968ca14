// Node objects over a Xerces-C tree: walking and changing it, comparing positions, user
// data, and the lifetime of a document behind its wrappers.
#include "nodes_fixture.h"

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace nodestest;

class Nodes : public NodesTest {};

// The W3C node types of each kind of child.
TEST_F(Nodes, NodeTypesOfEachKind) {
    Ref doc = wrap_document("<?xml version='1.0'?><!--c--><?pi d?><r a='1'>t<![CDATA[x]]><e/>&amp;</r>");
    struct Case {
        x::DOMNode *node;
        uint16_t type;
    } cases[] = {
        {doc_of(doc), 9},
        {doc_of(doc)->getFirstChild(), 8},
        {doc_of(doc)->getFirstChild()->getNextSibling(), 7},
        {root_of(doc), 1},
        {root_of(doc)->getAttributeNode(u"a"), 2},
        {root_of(doc)->getFirstChild(), 3},
        {root_of(doc)->getFirstChild()->getNextSibling(), 4},
    };
    for (const Case &c : cases) {
        Ref w = wrap(c.node);
        uint16_t type = 0;
        ASSERT_EQ(M(Node, GetNodeType, w.get(), &type), 0);
        EXPECT_EQ(type, c.type);
    }
}

TEST_F(Nodes, WalksNamesValuesAndChildren) {
    Ref doc = wrap_document("<r a='1'><x>t</x><y/></r>");
    Ref root;
    ASSERT_EQ(M(Node, GetFirstChild, doc.get(), root.out()), 0);
    TBWChar *s = nullptr;
    ASSERT_EQ(M(Node, GetNodeName, root.get(), &s), 0);
    EXPECT_EQ(take(s), u"r");
    ASSERT_EQ(M(Node, GetNodeValue, root.get(), &s), 0);
    EXPECT_EQ(take(s), u"<null>"); // an element has no value: none, and success
    Ref x1, y, parent, none;
    ASSERT_EQ(M(Node, GetFirstChild, root.get(), x1.out()), 0);
    ASSERT_EQ(M(Node, GetNextSibling, x1.get(), y.out()), 0);
    ASSERT_EQ(M(Node, GetParentNode, y.get(), parent.out()), 0);
    EXPECT_EQ(parent.get(), root.get());
    ASSERT_EQ(M(Node, GetNextSibling, y.get(), none.out()), 0);
    EXPECT_EQ(none.get(), nullptr);
    int32_t b = 0;
    ASSERT_EQ(M(Node, HasChildNodes, y.get(), &b), 0);
    EXPECT_EQ(b, -1);
    ASSERT_EQ(M(Node, HasAttributes, root.get(), &b), 0);
    EXPECT_EQ(b, 0);
    Ref owner;
    ASSERT_EQ(M(Node, GetOwnerDocument, doc.get(), owner.out()), 0);
    EXPECT_EQ(owner.get(), nullptr); // a document has no owner document
    ASSERT_EQ(M(Node, GetOwnerDocument, y.get(), owner.out()), 0);
    EXPECT_EQ(owner.get(), doc.get());
}

TEST_F(Nodes, InsertBeforeWithoutReferenceChildIsRefused) {
    Ref doc = wrap_document("<r><a/></r>");
    Ref root = wrap(root_of(doc));
    Ref n;
    ASSERT_EQ(M(Document, CreateElement, doc.get(), u"n", n.out()), 0);
    Recorder rec;
    Ref out;
    EXPECT_EQ(M(Node, InsertBefore, root.get(), n.get(), VQSObject{}, out.out()), -1);
    EXPECT_TRUE(recorded(2426, TB_MSG_INVALID_PARAMETERS));
    EXPECT_EQ(root_of(doc)->getChildNodes()->getLength(), 1u);
    // Appending is AppendChild's work; InsertBefore places before a child.
    ASSERT_EQ(M(Node, AppendChild, root.get(), n.get(), out.out()), 0);
    EXPECT_EQ(out.get(), n.get());
    Ref m, a = wrap(root_of(doc)->getFirstChild());
    ASSERT_EQ(M(Document, CreateElement, doc.get(), u"m", m.out()), 0);
    ASSERT_EQ(M(Node, InsertBefore, root.get(), m.get(), a.get(), kNoOut), 0);
    EXPECT_EQ(narrow(root_of(doc)->getFirstChild()->getNodeName()), "m");
}

TEST_F(Nodes, CloneNodeDeepWhenTheBooleanIsTrue) {
    Ref doc = wrap_document("<r><a><b/></a></r>");
    Ref a = wrap(root_of(doc)->getFirstChild());
    struct Case {
        int32_t deep;
        bool children;
    } cases[] = {{0, true}, {-1, false}, {5, false}};
    for (const Case &c : cases) {
        Ref clone;
        ASSERT_EQ(M(Node, CloneNode, a.get(), c.deep, clone.out()), 0);
        EXPECT_EQ(node_of(clone)->hasChildNodes(), c.children) << c.deep;
    }
}

TEST_F(Nodes, NamespaceQuestions) {
    Ref doc = wrap_document("<r xmlns='urn:d' xmlns:p='urn:p'><p:e/></r>");
    Ref e = wrap(root_of(doc)->getFirstChild());
    int32_t b = 7;
    ASSERT_EQ(M(Node, IsDefaultNamespace, e.get(), static_cast<const TBWChar *>(nullptr), &b), 0);
    EXPECT_EQ(b, -1); // a null URI is never the default
    ASSERT_EQ(M(Node, IsDefaultNamespace, e.get(), u"urn:d", &b), 0);
    EXPECT_EQ(b, 0);
    TBWChar *s = nullptr;
    ASSERT_EQ(M(Node, LookupPrefix, e.get(), u"urn:p", &s), 0);
    EXPECT_EQ(take(s), u"p");
    ASSERT_EQ(M(Node, LookupNamespaceURI, e.get(), u"p", &s), 0);
    EXPECT_EQ(take(s), u"urn:p");
    ASSERT_EQ(M(Node, GetLocalName, e.get(), &s), 0);
    EXPECT_EQ(take(s), u"e");
    ASSERT_EQ(M(Node, SetPrefix, e.get(), u"q"), 0);
    ASSERT_EQ(M(Node, GetNodeName, e.get(), &s), 0);
    EXPECT_EQ(take(s), u"q:e");
    ASSERT_EQ(M(Node, CheckNamespaceURI, e.get(), u"urn:p", &b), 0);
    EXPECT_EQ(b, 0);
    ASSERT_EQ(M(Node, CheckLocalName, e.get(), u"f", &b), 0);
    EXPECT_EQ(b, -1);
}

// DOM Level 3 document positions.
enum : uint16_t {
    DISCONNECTED = 0x01,
    PRECEDING = 0x02,
    FOLLOWING = 0x04,
    CONTAINS = 0x08,
    CONTAINED_BY = 0x10,
    IMPLEMENTATION_SPECIFIC = 0x20
};

TEST_F(Nodes, CompareDocumentPositionGivesDomLevel3Positions) {
    Ref doc = wrap_document("<r><a><b/></a><c/></r>");
    x::DOMElement *r = root_of(doc);
    x::DOMNode *a = r->getFirstChild(), *b = a->getFirstChild(), *c = a->getNextSibling();
    x::DOMNode *loose = doc_of(doc)->createElement(u"loose");
    struct Case {
        const char *what;
        x::DOMNode *self, *other;
        uint16_t expected;
    } cases[] = {
        {"itself", a, a, 0},
        {"its ancestor", b, r, PRECEDING | CONTAINS},
        {"its descendant", r, b, FOLLOWING | CONTAINED_BY},
        {"a later sibling", a, c, FOLLOWING},
        {"an earlier sibling", c, a, PRECEDING},
        {"a node of another tree", a, loose, DISCONNECTED},
    };
    for (const Case &k : cases) {
        Ref s = wrap(k.self), o = wrap(k.other);
        uint16_t pos = 0xFFFF;
        ASSERT_EQ(M(Node, CompareDocumentPosition, s.get(), o.get(), &pos), 0) << k.what;
        EXPECT_EQ(pos, k.expected) << k.what;
    }
    EXPECT_EQ(tb::xdom::nodes::document_position(x::DOMNode::DOCUMENT_POSITION_IMPLEMENTATION_SPECIFIC |
                                                 x::DOMNode::DOCUMENT_POSITION_FOLLOWING),
              IMPLEMENTATION_SPECIFIC);
}

// Without the other node there is no position: 107, not a silent answer.
TEST_F(Nodes, CompareDocumentPositionWithoutOtherNodeIsInvalid) {
    Ref doc = wrap_document("<r/>");
    Ref r = wrap(root_of(doc));
    Recorder rec;
    uint16_t pos = 9;
    EXPECT_EQ(M(Node, CompareDocumentPosition, r.get(), VQSObject{}, &pos), -1);
    EXPECT_EQ(pos, 0);
    EXPECT_TRUE(recorded(3988, TB_MSG_INVALID_PARAMETERS));
}

TEST_F(Nodes, SiblingsAndChildrenByType) {
    Ref doc = wrap_document("<r>t<!--c--><a/>u<b/></r>");
    Ref t = wrap(root_of(doc)->getFirstChild()), r = wrap(root_of(doc));
    Ref found;
    ASSERT_EQ(M(Node, GetNextSiblingByType, t.get(), int16_t{1}, found.out()), 0);
    EXPECT_EQ(narrow(node_of(found)->getNodeName()), "a");
    ASSERT_EQ(M(Node, GetFirstChildByType, r.get(), int16_t{8}, found.out()), 0);
    EXPECT_EQ(node_of(found)->getNodeType(), x::DOMNode::COMMENT_NODE);
    Ref b = wrap(root_of(doc)->getLastChild());
    ASSERT_EQ(M(Node, GetPreviousSiblingByType, b.get(), int16_t{3}, found.out()), 0);
    EXPECT_EQ(narrow(node_of(found)->getNodeValue()), "u");
    ASSERT_EQ(M(Node, GetPreviousSiblingByType, t.get(), int16_t{1}, found.out()), 0);
    EXPECT_EQ(found.get(), nullptr);
}

TEST_F(Nodes, AttachedAndFormerSiblings) {
    Ref doc = wrap_document("<r><a/><b/><c/></r>");
    int32_t attached = 0;
    ASSERT_EQ(M(Node, IsAttached, doc.get(), &attached), 0);
    EXPECT_EQ(attached, -1); // a document is never attached
    Ref r = wrap(root_of(doc)), b = wrap(root_of(doc)->getFirstChild()->getNextSibling());
    Ref prev;
    ASSERT_EQ(M(Node, GetOldPreviousSibling, b.get(), prev.out()), 0);
    EXPECT_EQ(narrow(node_of(prev)->getNodeName()), "a"); // attached: the current sibling
    Ref attr = wrap(root_of(doc)->getOwnerDocument()->createAttribute(u"x"));
    ASSERT_EQ(M(Node, IsAttached, attr.get(), &attached), 0);
    EXPECT_EQ(attached, -1); // an attribute answers through its owner element
    ASSERT_EQ(M(Node, RemoveChild, r.get(), b.get(), kNoOut), 0);
    ASSERT_EQ(M(Node, IsAttached, b.get(), &attached), 0);
    EXPECT_EQ(attached, -1);
    // Removed: the siblings it had when it was removed.
    Ref next;
    ASSERT_EQ(M(Node, GetOldPreviousSibling, b.get(), prev.out()), 0);
    ASSERT_NE(prev.get(), nullptr);
    EXPECT_EQ(narrow(node_of(prev)->getNodeName()), "a");
    ASSERT_EQ(M(Node, GetOldNextSibling, b.get(), next.out()), 0);
    ASSERT_NE(next.get(), nullptr);
    EXPECT_EQ(narrow(node_of(next)->getNodeName()), "c");
}

TEST_F(Nodes, GetFeatureIsNotImplemented) {
    Ref doc = wrap_document("<r/>");
    Recorder rec;
    Ref f;
    EXPECT_EQ(M(Node, GetFeature, doc.get(), u"Core", u"3.0", f.out()), -1);
    EXPECT_TRUE(recorded(3990, TB_MSG_UNIMPLEMENTED));
    EXPECT_TRUE(EMPTY_SLOT(Node, SetLocalName, doc.get()));
}

// ---- user data ----

TEST_F(Nodes, UserDataUnderOrdinaryKeys) {
    Ref doc = wrap_document("<r><a/><b/></r>");
    Ref a = wrap(root_of(doc)->getFirstChild()), data = wrap(root_of(doc)->getLastChild());
    Ref got;
    ASSERT_EQ(M(Node, GetUserData, a.get(), u"unknown", got.out()), 0);
    EXPECT_EQ(got.get(), nullptr);
    int32_t before = refs(data);
    ASSERT_EQ(M(Node, SetUserData, a.get(), u"k", data.get(), VQSObject{}), 0);
    EXPECT_EQ(refs(data), before + 1); // the store holds one reference
    ASSERT_EQ(M(Node, SetUserData, a.get(), u"k", data.get(), VQSObject{}), 0);
    EXPECT_EQ(refs(data), before + 1); // the same data again changes nothing
    ASSERT_EQ(M(Node, GetUserData, a.get(), u"k", got.out()), 0);
    EXPECT_EQ(got.get(), data.get());
    got.reset();
    ASSERT_EQ(M(Node, SetUserData, a.get(), u"k", VQSObject{}, VQSObject{}), 0);
    EXPECT_EQ(refs(data), before);
}

TEST_F(Nodes, FormNodeIsKeptWithoutReference) {
    Ref doc = wrap_document("<r><a/><b/></r>");
    Ref a = wrap(root_of(doc)->getFirstChild()), data = wrap(root_of(doc)->getLastChild());
    int32_t before = refs(data);
    ASSERT_EQ(M(Node, SetUserData, a.get(), u"formNodeP", data.get(), VQSObject{}), 0);
    EXPECT_EQ(refs(data), before);
    VQSObject got = nullptr;
    ASSERT_EQ(M(Node, GetUserData, a.get(), u"formNodeP", &got), 0);
    EXPECT_EQ(got, data.get());
    EXPECT_EQ(refs(data), before); // given as it is, without a reference
}

// A replaced transient value gives back the reference the node held on it, and the last
// one is given back when the document goes.
TEST_F(Nodes, ReplacedTransientValueIsReleased) {
    Ref other = wrap_document("<o><v1/><v2/></o>");
    Ref v1 = wrap(root_of(other)->getFirstChild()), v2 = wrap(root_of(other)->getLastChild());
    int32_t r1 = refs(v1), r2 = refs(v2);
    {
        Ref doc = wrap_document("<r><a/></r>");
        Ref a = wrap(root_of(doc)->getFirstChild());
        ASSERT_EQ(M(Node, SetUserData, a.get(), u"TransientValue", v1.get(), VQSObject{}), 0);
        EXPECT_EQ(refs(v1), r1 + 1);
        ASSERT_EQ(M(Node, SetUserData, a.get(), u"TransientValue", v1.get(), VQSObject{}), 0);
        EXPECT_EQ(refs(v1), r1 + 1); // the value already stored: nothing changes
        ASSERT_EQ(M(Node, SetUserData, a.get(), u"TransientValue", v2.get(), VQSObject{}), 0);
        EXPECT_EQ(refs(v1), r1);
        EXPECT_EQ(refs(v2), r2 + 1);
        Ref got;
        ASSERT_EQ(M(Node, GetUserData, a.get(), u"TransientValue", got.out()), 0);
        EXPECT_EQ(got.get(), v2.get());
    }
    EXPECT_EQ(refs(v2), r2);
}

// A handler object of the tests: counts the operations it is told of.
int16_t g_lastOperation = 0;
int32_t g_handled = 0;
int32_t counting_handle(VQSObject, int16_t operation, const TBWChar *key, VQSObject, VQSObject, VQSObject) {
    if (cp_strcmpW(key, u"k") == 0) {
        g_lastOperation = operation;
        ++g_handled;
    }
    return 0;
}

TEST_F(Nodes, HandlersOfUserDataHearOfTheNodesDeletion) {
    static UserDataHandler_EPV table{};
    tb::xdom::ClassGuard guard;
    Ref handler = handler_of_class(u"test.CountingUserDataHandler", table, &counting_handle, guard);
    ASSERT_NE(handler.get(), nullptr);
    g_handled = 0;
    Ref doc = wrap_document("<r/>");
    {
        // The root of a detached subtree releases its node when it goes: its handlers hear.
        Ref loose;
        ASSERT_EQ(M(Document, CreateElement, doc.get(), u"loose", loose.out()), 0);
        ASSERT_EQ(M(Node, SetUserData, loose.get(), u"k", doc.get(), handler.get()), 0);
    }
    EXPECT_EQ(g_handled, 1);
    EXPECT_EQ(g_lastOperation, 3);

    // Cloning is told for every key, not only the transient value's.
    Ref root = wrap(root_of(doc));
    ASSERT_EQ(M(Node, SetUserData, root.get(), u"k", doc.get(), handler.get()), 0);
    g_handled = 0;
    Ref clone;
    ASSERT_EQ(M(Node, CloneNode, root.get(), tb::xdom::nodes::kTrue, clone.out()), 0);
    EXPECT_EQ(g_handled, 1);
    EXPECT_EQ(g_lastOperation, 1);
    ASSERT_EQ(M(Node, SetUserData, root.get(), u"k", nullptr, nullptr), 0);
}

// A handler object of the tests that counts the deletions it is told of, per key.
std::map<std::u16string, int32_t> g_deletedByKey;
int32_t key_counting_handle(VQSObject, int16_t operation, const TBWChar *key, VQSObject, VQSObject, VQSObject) {
    if (operation == 3 && key) ++g_deletedByKey[std::u16string(key)];
    return 0;
}

// The form-node entry ("formNodeP") hears of its node's end exactly once, whichever way the
// node ends: a detached subtree released by its wrapper, a document released with its
// nodes (the wrappers ending after their nodes) — alongside the ordinary keys' handlers.
// An entry whose form node was cleared hears nothing.
TEST_F(Nodes, FormNodeEntryHearsOfTheNodesEndOnce) {
    static UserDataHandler_EPV table{};
    tb::xdom::ClassGuard guard;
    Ref handler = handler_of_class(u"test.KeyCountingUserDataHandler", table, &key_counting_handle, guard);
    ASSERT_NE(handler.get(), nullptr);
    Ref stand = wrap_document("<s/>"); // stands for the form nodes: kept without a reference
    g_deletedByKey.clear();
    {
        Ref doc = wrap_document("<r><a/><b/><c/></r>");
        {
            Ref loose;
            ASSERT_EQ(M(Document, CreateElement, doc.get(), u"loose", loose.out()), 0);
            ASSERT_EQ(M(Node, SetUserData, loose.get(), u"formNodeP", stand.get(), handler.get()), 0);
        }
        EXPECT_EQ(g_deletedByKey[u"formNodeP"], 1);
        Ref a = wrap(root_of(doc)->getFirstChild());
        Ref b = wrap(root_of(doc)->getFirstChild()->getNextSibling());
        Ref c = wrap(root_of(doc)->getLastChild());
        ASSERT_EQ(M(Node, SetUserData, a.get(), u"formNodeP", stand.get(), handler.get()), 0);
        ASSERT_EQ(M(Node, SetUserData, a.get(), u"k", stand.get(), handler.get()), 0);
        ASSERT_EQ(M(Node, SetUserData, b.get(), u"formNodeP", stand.get(), handler.get()), 0);
        ASSERT_EQ(M(Node, SetUserData, c.get(), u"formNodeP", stand.get(), handler.get()), 0);
        ASSERT_EQ(M(Node, SetUserData, c.get(), u"formNodeP", VQSObject{}, handler.get()), 0);
        VQSObject got = stand.get();
        ASSERT_EQ(M(Node, GetUserData, c.get(), u"formNodeP", &got), 0);
        EXPECT_EQ(got, nullptr);
        ASSERT_EQ(M(Node, GetUserData, b.get(), u"formNodeP", &got), 0);
        EXPECT_EQ(got, stand.get());
        // The library finds each wrapper under its own key, as it would after its own call.
        EXPECT_EQ(root_of(doc)->getFirstChild()->getUserData(u"TamberlyNode"), a.get());
        EXPECT_EQ(g_deletedByKey[u"formNodeP"], 1);
    }
    EXPECT_EQ(g_deletedByKey[u"formNodeP"], 3);
    EXPECT_EQ(g_deletedByKey[u"k"], 1);
    EXPECT_EQ(g_deletedByKey.size(), 2u);
}

// A handler object of the tests that notes each key it is told of, in order, per operation.
std::map<int16_t, std::vector<std::u16string>> g_toldKeys;
int32_t key_noting_handle(VQSObject, int16_t operation, const TBWChar *key, VQSObject, VQSObject, VQSObject) {
    g_toldKeys[operation].push_back(key ? std::u16string(key) : u"<null>");
    return 0;
}

// A wrapper's store of ordinary keys, whatever the sequence of writes: each key reads back
// its last data, the store holds one reference on each stored datum, a datum replaced or
// cleared is given back, and at the node's end each key stored with a handler is told once.
// The order of the keys told is the order the store always had: that of a hash table of the
// keys with the standard hash, filled in the order the keys first came (a wrapper's first
// key is kept apart from the table until a second comes).
TEST_F(Nodes, UserDataStoreKeepsEachKeysLastDataAndTellsTheHandlersInItsOrder) {
    static UserDataHandler_EPV table{};
    tb::xdom::ClassGuard guard;
    Ref handler = handler_of_class(u"test.KeyNotingUserDataHandler", table, &key_noting_handle, guard);
    ASSERT_NE(handler.get(), nullptr);
    Ref pool = wrap_document("<p><d0/><d1/><d2/></p>");
    Ref data[3] = {wrap(root_of(pool)->getFirstChild()), wrap(root_of(pool)->getFirstChild()->getNextSibling()),
                   wrap(root_of(pool)->getLastChild())};
    int32_t base[3];
    for (int i = 0; i < 3; ++i) base[i] = refs(data[i]);

    struct Write {
        const char16_t *key;
        int datum; // index into `data`; -1 for none
        bool handled;
    };
    const char16_t *watchKey = u"com.Tamberly.formmodel.Listed.7f0012345678";
    struct Case {
        const char *name;
        std::vector<Write> writes;
    } cases[] = {
        {"one key", {{watchKey, 0, true}}},
        {"one key without a handler", {{u"k", 1, false}}},
        {"one key replaced", {{u"k", 0, true}, {u"k", 1, true}}},
        {"one key cleared", {{u"k", 0, true}, {u"k", -1, false}}},
        {"one key first stored empty", {{u"k", -1, true}, {u"k", 2, true}}},
        {"a key that is a prefix of the first", {{u"key", 0, true}, {u"ke", 1, true}}},
        {"a key the first is a prefix of", {{u"ke", 0, true}, {u"key", 1, true}}},
        {"two keys", {{watchKey, 0, true}, {u"k", 1, true}}},
        {"three keys, as a formatted item's", {{u"0-3", 0, true}, {u"0-2", 1, true}, {watchKey, 2, true}}},
        {"four keys", {{u"d", 0, true}, {u"c", 1, true}, {u"b", 2, true}, {u"a", 0, true}}},
        {"five keys", {{u"e", 0, true}, {u"d", 1, true}, {u"c", 2, false}, {u"b", 0, true}, {u"a", 1, true}}},
        {"the first key replaced after a second came", {{u"a", 0, true}, {u"b", 1, true}, {u"a", 2, true}}},
        {"many keys",
         {{u"one", 0, true},
          {u"two", 1, false},
          {u"three", 2, true},
          {u"four", 0, true},
          {u"five", 1, true},
          {u"six", 2, true},
          {u"seven", 0, true},
          {u"two", 2, true},
          {u"eight", -1, true}}},
    };
    Ref doc = wrap_document("<r/>");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_toldKeys.clear();
        std::unordered_map<std::u16string, int> expected; // key → datum, filled as the store was
        std::map<std::u16string, bool> handled;
        {
            Ref loose;
            ASSERT_EQ(M(Document, CreateElement, doc.get(), u"loose", loose.out()), 0);
            for (const Write &w : c.writes) {
                VQSObject datum = w.datum < 0 ? nullptr : data[w.datum].get();
                ASSERT_EQ(M(Node, SetUserData, loose.get(), w.key, datum, w.handled ? handler.get() : VQSObject{}), 0);
                expected[w.key] = w.datum;
                handled[w.key] = w.handled;
            }
            int32_t held[3] = {0, 0, 0};
            for (const auto &[key, datum] : expected) {
                Ref got;
                ASSERT_EQ(M(Node, GetUserData, loose.get(), key.c_str(), got.out()), 0);
                EXPECT_EQ(got.get(), datum < 0 ? nullptr : data[datum].get());
                if (datum >= 0) ++held[datum];
            }
            Ref missing;
            ASSERT_EQ(M(Node, GetUserData, loose.get(), u"absent", missing.out()), 0);
            EXPECT_EQ(missing.get(), nullptr);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(refs(data[i]), base[i] + held[i]);
        }
        std::vector<std::u16string> order;
        for (const auto &kv : expected)
            if (handled[kv.first]) order.push_back(kv.first);
        EXPECT_EQ(g_toldKeys.size(), order.empty() ? 0u : 1u); // the deletion alone
        EXPECT_EQ(g_toldKeys[3], order);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(refs(data[i]), base[i]);
    }
}

// Every wrapper of a document ends with it, and the Xerces-C document is released once
// whichever wrapper goes last.
TEST_F(Nodes, DocumentIsReleasedWithItsWrappers) {
    int64_t before = tb::xdom::live_document_wrappers();
    {
        Ref doc = wrap_document("<r><a x='1'>t</a></r>");
        Ref a = wrap(root_of(doc)->getFirstChild());
        Ref attr = wrap(root_of(doc)->getFirstChild()->getAttributes()->item(0));
        Ref t = wrap(root_of(doc)->getFirstChild()->getFirstChild());
        doc.reset();
        EXPECT_EQ(tb::xdom::live_document_wrappers(), before + 1);
    }
    EXPECT_EQ(tb::xdom::live_document_wrappers(), before);
}

} // namespace
