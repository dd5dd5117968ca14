// The classes derived from XercesNode: elements, documents, attributes and character
// data, document types and their maps, and the collections of children and attributes.
#include "nodes_fixture.h"

#include "VQSUserData.h"
#include "events/hub.h"
#include "nodes/node_table.h"
#include "support/xml_text.h"
#include "tamberly/xfdl_namespace.h"

namespace {

using namespace nodestest;

class Elements : public NodesTest {};

TEST_F(Elements, AttributesByNameAndNamespace) {
    Ref doc = wrap_document("<r xmlns:p='urn:p' a='1' p:b='2'/>");
    Ref r = wrap(root_of(doc));
    TBWChar *s = nullptr;
    ASSERT_EQ(M(Element, GetAttribute, r.get(), u"a", &s), 0);
    EXPECT_EQ(take(s), u"1");
    // A null namespace finds an attribute without namespace.
    ASSERT_EQ(M(Element, GetAttributeNS, r.get(), static_cast<const TBWChar *>(nullptr), u"a", &s), 0);
    EXPECT_EQ(take(s), u"1");
    ASSERT_EQ(M(Element, GetAttributeNS, r.get(), u"urn:p", u"b", &s), 0);
    EXPECT_EQ(take(s), u"2");
    int32_t b = 7;
    ASSERT_EQ(M(Element, HasAttribute, r.get(), u"a", &b), 0);
    EXPECT_EQ(b, 0);
    ASSERT_EQ(M(Element, HasAttribute, r.get(), u"z", &b), 0);
    EXPECT_EQ(b, -1);
    ASSERT_EQ(M(Element, HasAttributeNS, r.get(), u"urn:p", u"b", &b), 0);
    EXPECT_EQ(b, 0);
    ASSERT_EQ(M(Element, GetTagName, r.get(), &s), 0);
    EXPECT_EQ(take(s), u"r");
}

TEST_F(Elements, RemovingAnAbsentAttributeSucceeds) {
    Ref doc = wrap_document("<r a='1'/>");
    Ref r = wrap(root_of(doc));
    EXPECT_EQ(M(Element, RemoveAttribute, r.get(), u"none"), 0);
    EXPECT_EQ(M(Element, RemoveAttributeNS, r.get(), u"urn:x", u"none"), 0);
    EXPECT_EQ(M(Element, RemoveAttribute, r.get(), u"a"), 0);
    EXPECT_FALSE(root_of(doc)->hasAttribute(u"a"));
}

TEST_F(Elements, DeclaredButUnimplementedMethodsRefuse) {
    Ref doc = wrap_document("<r a='1'/>");
    Ref r = wrap(root_of(doc));
    Recorder rec;
    EXPECT_EQ(M(Element, SetAttribute, r.get(), u"a", u"2"), -1);
    EXPECT_TRUE(recorded(2595, TB_MSG_UNIMPLEMENTED));
    TBWChar *s = nullptr;
    ASSERT_EQ(M(Element, GetAttribute, r.get(), u"a", &s), 0);
    EXPECT_EQ(take(s), u"1");
    Ref list;
    EXPECT_EQ(M(Element, GetElementsByTagName, r.get(), u"x", list.out()), -1);
    EXPECT_TRUE(recorded(2600, TB_MSG_UNIMPLEMENTED));
    for (bool empty : {EMPTY_SLOT(Element, GetSchemaTypeInfo, r.get()), EMPTY_SLOT(Element, SetIdAttribute, r.get()),
                       EMPTY_SLOT(Element, SetIdAttributeNS, r.get()), EMPTY_SLOT(Element, SetIdAttributeNode, r.get())})
        EXPECT_TRUE(empty);
}

// An existing attribute keeps its own prefix; only its value changes.
TEST_F(Elements, SetAttributeNSKeepsTheExistingPrefix) {
    Ref doc = wrap_document("<r xmlns:p='urn:p' xmlns:q='urn:p' p:b='1'/>");
    Ref r = wrap(root_of(doc));
    ASSERT_EQ(M(Element, SetAttributeNS, r.get(), u"urn:p", u"q:b", u"2"), 0);
    x::DOMAttr *a = root_of(doc)->getAttributeNodeNS(u"urn:p", u"b");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(narrow(a->getName()), "p:b");
    EXPECT_EQ(narrow(a->getValue()), "2");
    ASSERT_EQ(M(Element, SetAttributeNS, r.get(), u"urn:n", u"n:c", u"3"), 0);
    EXPECT_EQ(narrow(root_of(doc)->getAttributeNS(u"urn:n", u"c")), "3");
}

TEST_F(Elements, AttributeNodesWithoutOutParameter) {
    Ref doc = wrap_document("<r a='1'/>");
    Ref r = wrap(root_of(doc)), attr, made;
    ASSERT_EQ(M(Element, GetAttributeNode, r.get(), u"a", attr.out()), 0);
    ASSERT_EQ(M(Element, RemoveAttributeNode, r.get(), attr.get(), kNoOut), 0);
    EXPECT_FALSE(root_of(doc)->hasAttribute(u"a"));
    ASSERT_EQ(M(Document, CreateAttributeNS, doc.get(), u"urn:x", u"x:b", made.out()), 0);
    ASSERT_EQ(M(Element, SetAttributeNodeNS, r.get(), made.get(), kNoOut), 0);
    EXPECT_TRUE(root_of(doc)->hasAttributeNS(u"urn:x", u"b"));
}

// The list follows the tree: a matching element inserted later is in it.
TEST_F(Elements, ElementsByTagNameNSIsLive) {
    Ref doc = wrap_document("<r xmlns='urn:a'><e/><f><e/></f></r>");
    Ref r = wrap(root_of(doc)), list;
    ASSERT_EQ(M(Element, GetElementsByTagNameNS, r.get(), u"urn:a", u"e", list.out()), 0);
    int32_t n = 0;
    ASSERT_EQ(M(NodeList, GetLength, list.get(), &n), 0);
    EXPECT_EQ(n, 2);
    Ref e;
    ASSERT_EQ(M(Document, CreateElementNS, doc.get(), u"urn:a", u"e", e.out()), 0);
    ASSERT_EQ(M(Node, AppendChild, r.get(), e.get(), kNoOut), 0);
    ASSERT_EQ(M(NodeList, GetLength, list.get(), &n), 0);
    EXPECT_EQ(n, 3);
    Ref item;
    ASSERT_EQ(M(NodeList, Item, list.get(), -1, item.out()), 0);
    EXPECT_EQ(item.get(), nullptr); // outside the list: no node
    ASSERT_EQ(M(NodeList, Item, list.get(), 2, item.out()), 0);
    EXPECT_EQ(item.get(), e.get());
    EXPECT_EQ(M(NodeList, SetRefCountingState, list.get(), 0), 0);
}

class Collections : public NodesTest {};

TEST_F(Collections, AttributeMaps) {
    Ref doc = wrap_document("<r><e/><f a='1' b='2'/></r>");
    Ref e = wrap(root_of(doc)->getFirstChild()), f = wrap(root_of(doc)->getLastChild());
    Ref map, map2, item;
    ASSERT_EQ(M(Node, GetAttributes, e.get(), map.out()), 0);
    uint32_t n = 9;
    ASSERT_EQ(M(NamedNodeMap, GetLength, map.get(), &n), 0);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(M(NamedNodeMap, Item, map.get(), 0u, item.out()), 0);
    EXPECT_EQ(item.get(), nullptr);
    // Two calls: two map objects over the same attributes.
    ASSERT_EQ(M(Node, GetAttributes, f.get(), map.out()), 0);
    ASSERT_EQ(M(Node, GetAttributes, f.get(), map2.out()), 0);
    EXPECT_NE(map.get(), map2.get());
    ASSERT_EQ(M(NamedNodeMap, GetLength, map2.get(), &n), 0);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(M(NamedNodeMap, GetNamedItem, map.get(), u"b", item.out()), 0);
    EXPECT_EQ(narrow(node_of(item)->getNodeValue()), "2");
    Recorder rec;
    Ref out;
    EXPECT_EQ(M(NamedNodeMap, SetNamedItem, map.get(), item.get(), out.out()), -1);
    EXPECT_TRUE(recorded(2624, TB_MSG_UNIMPLEMENTED));
    EXPECT_EQ(M(NamedNodeMap, RemoveNamedItem, map.get(), u"b", out.out()), -1);
    EXPECT_TRUE(recorded(2625, TB_MSG_UNIMPLEMENTED));
    // Removing an attribute the map does not hold: not found.
    EXPECT_EQ(M(NamedNodeMap, RemoveNamedItemNS, map.get(), static_cast<const TBWChar *>(nullptr), u"z", out.out()), -1);
    EXPECT_TRUE(recorded(3107, 2866 + 8));
    ASSERT_EQ(M(NamedNodeMap, RemoveNamedItemNS, map.get(), static_cast<const TBWChar *>(nullptr), u"a", out.out()), 0);
    EXPECT_NE(out.get(), nullptr);
    EXPECT_FALSE(root_of(doc)->getLastChild()->getAttributes()->getNamedItem(u"a"));
    ASSERT_EQ(M(NamedNodeMap, SetNamedItemNS, map2.get(), out.get(), item.out()), 0);
    EXPECT_TRUE(static_cast<x::DOMElement *>(root_of(doc)->getLastChild())->hasAttribute(u"a"));
}

TEST_F(Collections, ChildListFollowsAppends) {
    Ref doc = wrap_document("<r><a/></r>");
    Ref r = wrap(root_of(doc)), list, n;
    ASSERT_EQ(M(Node, GetChildNodes, r.get(), list.out()), 0);
    ASSERT_EQ(M(Document, CreateComment, doc.get(), u"c", n.out()), 0);
    ASSERT_EQ(M(Node, AppendChild, r.get(), n.get(), kNoOut), 0);
    int32_t len = 0;
    ASSERT_EQ(M(NodeList, GetLength, list.get(), &len), 0);
    EXPECT_EQ(len, 2);
}

class CharacterData : public NodesTest {};

TEST_F(CharacterData, TextOperations) {
    Ref doc = wrap_document("<r>abc<e/> \t\n<!--note--></r>");
    x::DOMElement *r = root_of(doc);
    Ref t = wrap(r->getFirstChild()), ws = wrap(r->getFirstChild()->getNextSibling()->getNextSibling());
    Ref comment = wrap(r->getLastChild()), empty;
    ASSERT_EQ(M(Document, CreateTextNode, doc.get(), u"", empty.out()), 0);
    int32_t len = 9;
    ASSERT_EQ(M(CharacterData, GetLength, empty.get(), &len), 0);
    EXPECT_EQ(len, 0);
    TBWChar *s = nullptr;
    ASSERT_EQ(M(CharacterData, SubstringData, t.get(), 1, 2, &s), 0);
    EXPECT_EQ(take(s), u"bc");
    ASSERT_EQ(M(CharacterData, AppendData, t.get(), u"d"), 0);
    ASSERT_EQ(M(CharacterData, InsertData, t.get(), 0, u"<"), 0);
    ASSERT_EQ(M(CharacterData, ReplaceData, t.get(), 1, 1, u"A"), 0);
    ASSERT_EQ(M(CharacterData, DeleteData, t.get(), 4, 1), 0);
    ASSERT_EQ(M(CharacterData, GetData, t.get(), &s), 0);
    EXPECT_EQ(take(s), u"<Abc");
    // A comment answers through the CharacterData table it inherits.
    ASSERT_EQ(M(CharacterData, GetData, comment.get(), &s), 0);
    EXPECT_EQ(take(s), u"note");
    int32_t b = 7;
    ASSERT_EQ(M(Text, IsWhitespaceInElementContent, ws.get(), &b), 0);
    EXPECT_EQ(b, 0);
    ASSERT_EQ(M(Text, IsWhitespaceInElementContent, t.get(), &b), 0);
    EXPECT_EQ(b, -1);
    ASSERT_EQ(M(Text, IsIgnorableWhitespace, ws.get(), &b), 0);
    EXPECT_EQ(b, 0);
    Ref second;
    ASSERT_EQ(M(Text, SplitText, t.get(), 2, second.out()), 0);
    EXPECT_EQ(narrow(node_of(second)->getNodeValue()), "bc");
    ASSERT_EQ(M(Text, GetWholeText, t.get(), &s), 0);
    EXPECT_EQ(take(s), u"<Abc");
    Ref whole;
    ASSERT_EQ(M(Text, ReplaceWholeText, second.get(), u"xyz", whole.out()), 0);
    EXPECT_EQ(whole.get(), second.get());
    EXPECT_EQ(narrow(r->getFirstChild()->getNodeValue()), "xyz");
    EXPECT_EQ(r->getFirstChild()->getNextSibling()->getNodeType(), x::DOMNode::ELEMENT_NODE);
}

TEST_F(CharacterData, AttributesAndInstructions) {
    Ref doc = wrap_document("<r a='1'><?go now?></r>");
    Ref a = wrap(root_of(doc)->getAttributeNode(u"a")), pi = wrap(root_of(doc)->getFirstChild());
    TBWChar *s = nullptr;
    ASSERT_EQ(M(Attr, GetName, a.get(), &s), 0);
    EXPECT_EQ(take(s), u"a");
    int32_t b = 7;
    ASSERT_EQ(M(Attr, GetSpecified, a.get(), &b), 0);
    EXPECT_EQ(b, 0);
    ASSERT_EQ(M(Attr, SetValue, a.get(), u"2"), 0);
    ASSERT_EQ(M(Attr, GetValue, a.get(), &s), 0);
    EXPECT_EQ(take(s), u"2");
    Ref owner;
    ASSERT_EQ(M(Attr, GetOwnerElement, a.get(), owner.out()), 0);
    EXPECT_EQ(node_of(owner), root_of(doc));
    ASSERT_EQ(M(Node, IsAttached, a.get(), &b), 0);
    EXPECT_EQ(b, 0);
    EXPECT_TRUE(EMPTY_SLOT(Attr, IsId, a.get()));
    EXPECT_TRUE(EMPTY_SLOT(Attr, GetSchemaTypeInfo, a.get()));
    // An attribute without element takes its value silently and is not attached.
    Ref loose;
    ASSERT_EQ(M(Document, CreateAttributeNS, doc.get(), static_cast<const TBWChar *>(nullptr), u"l", loose.out()), 0);
    ASSERT_EQ(M(Attr, SetValue, loose.get(), u"v"), 0);
    ASSERT_EQ(M(Node, IsAttached, loose.get(), &b), 0);
    EXPECT_EQ(b, -1);
    ASSERT_EQ(M(ProcessingInstruction, GetTarget, pi.get(), &s), 0);
    EXPECT_EQ(take(s), u"go");
    ASSERT_EQ(M(ProcessingInstruction, SetData, pi.get(), u"later"), 0);
    ASSERT_EQ(M(ProcessingInstruction, GetData, pi.get(), &s), 0);
    EXPECT_EQ(take(s), u"later");
}

class Documents : public NodesTest {};

TEST_F(Documents, PropertiesAndCreation) {
    Ref doc = wrap_document("<?xml version='1.0' encoding='UTF-8'?><r/>");
    int32_t b = 7;
    ASSERT_EQ(M(Document, GetStandalone, doc.get(), &b), 0);
    EXPECT_EQ(b, -1);
    ASSERT_EQ(M(Document, SetStandalone, doc.get(), 0), 0);
    ASSERT_EQ(M(Document, GetStandalone, doc.get(), &b), 0);
    EXPECT_EQ(b, 0);
    TBWChar *s = nullptr;
    ASSERT_EQ(M(Document, GetVersion, doc.get(), &s), 0);
    EXPECT_EQ(take(s), u"1.0");
    ASSERT_EQ(M(Document, SetEncoding, doc.get(), u"ISO-8859-1"), 0);
    ASSERT_EQ(M(Document, GetEncoding, doc.get(), &s), 0);
    EXPECT_EQ(take(s), u"ISO-8859-1");
    ASSERT_EQ(M(Document, SetDocumentURI, doc.get(), u"file:///f.xfd"), 0);
    ASSERT_EQ(M(Document, GetDocumentURI, doc.get(), &s), 0);
    EXPECT_EQ(take(s), u"file:///f.xfd");
    Ref out;
    Recorder rec;
    EXPECT_EQ(M(Document, CreateAttribute, doc.get(), u"a", out.out()), -1);
    EXPECT_TRUE(recorded(2518, TB_MSG_UNIMPLEMENTED));
    EXPECT_EQ(M(Document, GetConfig, doc.get(), out.out()), -1);
    EXPECT_TRUE(recorded(3982, TB_MSG_UNIMPLEMENTED));
    ASSERT_EQ(M(Document, CreateDocumentFragment, doc.get(), out.out()), 0);
    uint16_t type = 0;
    ASSERT_EQ(M(Node, GetNodeType, out.get(), &type), 0);
    EXPECT_EQ(type, 11);
}

TEST_F(Documents, ImportAdoptAndRename) {
    Ref doc = wrap_document("<r/>");
    Ref other = wrap_document("<o><a><b/></a></o>");
    Ref a = wrap(root_of(other)->getFirstChild()), imported, adopted, renamed;
    ASSERT_EQ(M(Document, ImportNode, doc.get(), a.get(), 0, imported.out()), 0);
    EXPECT_TRUE(node_of(imported)->hasChildNodes());
    ASSERT_EQ(M(Document, ImportNode, doc.get(), a.get(), -1, imported.out()), 0);
    EXPECT_FALSE(node_of(imported)->hasChildNodes());
    // Adoption gives the source node itself, taken from its place.
    Ref b = wrap(root_of(other)->getFirstChild()->getFirstChild());
    ASSERT_EQ(M(Document, AdoptNode, other.get(), b.get(), adopted.out()), 0);
    EXPECT_EQ(adopted.get(), b.get());
    EXPECT_EQ(node_of(b)->getParentNode(), nullptr);
    EXPECT_FALSE(node_of(a)->hasChildNodes());
    // A node of another document cannot be adopted: none, and it stays where it is.
    ASSERT_EQ(M(Document, AdoptNode, doc.get(), a.get(), adopted.out()), 0);
    EXPECT_EQ(adopted.get(), nullptr);
    EXPECT_EQ(node_of(a)->getParentNode(), root_of(other));
    Ref r = wrap(root_of(doc));
    ASSERT_EQ(M(Document, RenameNode, doc.get(), r.get(), u"urn:n", u"n:root", renamed.out()), 0);
    EXPECT_EQ(narrow(doc_of(doc)->getDocumentElement()->getNodeName()), "n:root");
}

TEST_F(Documents, PerformWork) {
    Ref doc = wrap_document("<r>t<a/></r>");
    VQSObject *results = nullptr;
    int32_t count = 5;
    EXPECT_EQ(M(Document, PerformWork, doc.get(), u"NoSuchWork", static_cast<VQSObject *>(nullptr), 0, &results,
                &count),
              0);
    EXPECT_EQ(results, nullptr);
    Recorder rec;
    // A work given a count of arguments it does not take: a refused argument (107).
    EXPECT_NE(M(Document, PerformWork, doc.get(), u"UpgradeForm", static_cast<VQSObject *>(nullptr), 0, &results,
                &count),
              0);
    EXPECT_TRUE(recorded(3464, TB_MSG_INVALID_PARAMETERS));
    // Duplicating a form gives its copy only through results: without them it is refused.
    g_recorded.clear();
    EXPECT_EQ(M(Document, PerformWork, doc.get(), u"DuplicateForm", static_cast<VQSObject *>(nullptr), 0,
                static_cast<VQSObject **>(nullptr), static_cast<int32_t *>(nullptr)),
              -1);
    EXPECT_TRUE(recorded(3464, TB_MSG_INVALID_PARAMETERS));
    // FormatChildNodes wants an element: a text node is refused (118).
    Ref text = wrap(root_of(doc)->getFirstChild()), v1, v2;
    v1 = Ref(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300, -1, 0));
    v2 = Ref(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300, -1, 0));
    ASSERT_NE(v1.get(), nullptr);
    ASSERT_EQ(VQUDSetInterface(v1, text), 0);
    ASSERT_EQ(VQUDSetUnsignedLong(v2, 0x06050300u), 0);
    VQSObject params[] = {v1.get(), v2.get()};
    g_recorded.clear();
    EXPECT_EQ(M(Document, PerformWork, doc.get(), u"FormatChildNodes", params, 2, &results, &count), -1);
    EXPECT_TRUE(recorded(3464, TB_MSG_CALL_FAILED));
}

TEST_F(Documents, ValidationErrorsAreCopiedWithReferences) {
    Ref doc = wrap_document("<r><a/><b/></r>");
    VQSObject *errors = nullptr;
    int32_t count = 9;
    ASSERT_EQ(M(Document, GetValidationErrors, doc.get(), &errors, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_NE(errors, nullptr); // an empty block the caller frees
    cp_freeW(errors);
    Ref a = wrap(root_of(doc)->getFirstChild()), b = wrap(root_of(doc)->getLastChild());
    int32_t ra = refs(a);
    VQSObject given[] = {a.get(), b.get()};
    ASSERT_EQ(M(Document, SetValidationErrors, doc.get(), given, 2), 0);
    EXPECT_EQ(refs(a), ra + 1);
    ASSERT_EQ(M(Document, GetValidationErrors, doc.get(), &errors, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(errors[1], b.get());
    VQSObject_ReleaseRefListW(errors, count);
    // A null entry fails and leaves the kept list whole.
    VQSObject broken[] = {a.get(), nullptr};
    EXPECT_EQ(M(Document, SetValidationErrors, doc.get(), broken, 2), -1);
    EXPECT_EQ(refs(a), ra + 1);
    ASSERT_EQ(M(Document, GetValidationErrors, doc.get(), &errors, &count), 0);
    EXPECT_EQ(count, 2);
    VQSObject_ReleaseRefListW(errors, count);
    ASSERT_EQ(M(Document, SetValidationErrors, doc.get(), static_cast<VQSObject *>(nullptr), 0), 0);
    EXPECT_EQ(refs(a), ra);
}

class DocumentTypes : public NodesTest {};

TEST_F(DocumentTypes, NamesIdentifiersAndMaps) {
    Ref doc = wrap_document("<!DOCTYPE r [<!ENTITY e 'v'><!NOTATION n SYSTEM 'urn:n'>]><r/>");
    Ref dt;
    ASSERT_EQ(M(Document, GetDoctype, doc.get(), dt.out()), 0);
    TBWChar *s = nullptr;
    ASSERT_EQ(M(DocumentType, GetName, dt.get(), &s), 0);
    EXPECT_EQ(take(s), u"r");
    ASSERT_EQ(M(DocumentType, GetPublicId, dt.get(), &s), 0);
    EXPECT_EQ(take(s), u"<null>");
    Ref entities, notations, entity, notation;
    ASSERT_EQ(M(DocumentType, GetEntities, dt.get(), entities.out()), 0);
    ASSERT_EQ(M(NamedNodeMap, GetNamedItem, entities.get(), u"e", entity.out()), 0);
    ASSERT_NE(entity.get(), nullptr);
    ASSERT_EQ(M(Entity, GetSystemId, entity.get(), &s), 0);
    EXPECT_EQ(take(s), u"<null>");
    EXPECT_TRUE(EMPTY_SLOT(Entity, GetVersion, entity.get()));
    ASSERT_EQ(M(DocumentType, GetNotations, dt.get(), notations.out()), 0);
    ASSERT_EQ(M(NamedNodeMap, GetNamedItem, notations.get(), u"n", notation.out()), 0);
    ASSERT_EQ(M(Notation, GetSystemId, notation.get(), &s), 0);
    EXPECT_EQ(take(s), u"urn:n");
}

// A wrapper's record is kept in its XercesNode level word from its creation to its end:
// the word and the named record agree for every kind of wrapper while it lives, a wrapper
// that ends into the pool keeps no word, a pooled wrapper made again for another node gets
// its new record, and a wrapper whose document was released reads as gone through its
// methods.
class Records : public NodesTest {
  protected:
    static void *named_record(VQSObject o) {
        void *d = nullptr;
        return VQSObject_GetDataW(o, tb::xdom::kNodeClass, &d) == 0 ? d : nullptr;
    }
};

TEST_F(Records, TheLevelWordFollowsTheRecordThroughPoolingAndTheDocumentsEnd) {
    Ref doc = wrap_document("<r><a/>t<!--c--><b x='1'/></r>");
    x::DOMElement *root = root_of(doc.get());
    auto *b = static_cast<x::DOMElement *>(root->getLastChild());
    const std::vector<x::DOMNode *> nodes = {doc_of(doc.get()), root, root->getFirstChild(),
                                             root->getFirstChild()->getNextSibling(), b->getPreviousSibling(), b,
                                             b->getAttributeNode(u"x")};
    for (x::DOMNode *n : nodes) {
        Ref w = wrap(n);
        ASSERT_NE(w.get(), nullptr);
        ASSERT_NE(tb::xdom::wrapper_record(w.get()), nullptr);
        EXPECT_EQ(tb::xdom::wrapper_record(w.get()), named_record(w.get()));
        EXPECT_EQ(tb::xdom::wrapper_record(w.get())->node, n);
        EXPECT_EQ(tb::xdom::nodes::self(w.get(), 0), n);
    }

    // A detached element's wrapper ends with its last reference and goes into the pool.
    VQSObject first = nullptr;
    {
        Ref e = wrap(doc_of(doc.get())->createElement(u"e"));
        first = e.get();
        EXPECT_EQ(tb::xdom::wrapper_record(first), named_record(first));
    }
    ASSERT_TRUE(first->flags & VQS_OBJ_POOLED);
    EXPECT_EQ(tb::xdom::wrapper_record(first), nullptr);
    EXPECT_EQ(named_record(first), nullptr);
    // The next element wrapper made takes a fresh record, whichever object it is.
    x::DOMElement *f = doc_of(doc.get())->createElement(u"f");
    Ref again = wrap(f);
    ASSERT_NE(tb::xdom::wrapper_record(again.get()), nullptr);
    EXPECT_EQ(tb::xdom::wrapper_record(again.get()), named_record(again.get()));
    EXPECT_EQ(tb::xdom::nodes::self<x::DOMElement>(again.get(), 0), f);
    TBWChar *s = nullptr;
    ASSERT_EQ(M(Element, GetTagName, again.get(), &s), 0);
    EXPECT_EQ(take(s), u"f");
    // A node of another kind is refused through the full path, with its records.
    {
        Recorder r;
        EXPECT_EQ(tb::xdom::nodes::self<x::DOMText>(again.get(), 4242), nullptr);
        EXPECT_TRUE(recorded(4242, 107));
    }

    // A wrapper that outlives its document reads as gone.
    x::DOMDocument *other = parse_local("<o><p/></o>");
    ASSERT_NE(other, nullptr);
    Ref p = wrap(other->getDocumentElement()->getFirstChild());
    other->release();
    Recorder r;
    EXPECT_EQ(tb::xdom::nodes::self(p.get(), 4243), nullptr);
    EXPECT_TRUE(recorded(4243, 118));
    EXPECT_NE(M(Element, GetTagName, p.get(), &s), 0);
}

// A node wrapper's record lies in the wrapper's own block, in its class's area under the
// XercesNode class name: making a wrapper sets no named entry (setting data under the
// name is refused, as for any class's area) and the name answers with the record while it
// lives; once it has ended (the wrapper passivated into the pool, or deleted, as a delete
// listener after the class's hears) the name answers as for no data; a pooled wrapper
// made again starts a zero-filled record; a pooled wrapper deleted ends nothing twice;
// and the document's end ends every wrapper's record once, its document's count with it.
TEST_F(Records, LiveInTheWrappersOwnBlockThroughMakeEndPoolReuseDeletionAndTheDocumentsEnd) {
    auto in_block = [](VQSObject o, const void *rec) {
        const auto *at = static_cast<const char *>(rec);
        return at > reinterpret_cast<const char *>(o) && at < reinterpret_cast<const char *>(o->instance);
    };
    auto status_by_name = [](VQSObject o) {
        void *d = &d;
        int32_t st = VQSObject_GetDataW(o, tb::xdom::kNodeClass, &d);
        if (st != 0) {
            EXPECT_EQ(d, nullptr);
        }
        return st;
    };
    const int64_t documentsBefore = tb::xdom::live_document_wrappers();
    static int32_t documentEnds = 0;
    static int32_t nameAtDocumentEnd = -1;
    documentEnds = 0;
    nameAtDocumentEnd = -1;
    {
        Ref doc = wrap_document("<r><a/><b/></r>");
        EXPECT_EQ(tb::xdom::live_document_wrappers(), documentsBefore + 1);
        x::DOMElement *root = root_of(doc.get());
        for (x::DOMNode *n : {static_cast<x::DOMNode *>(doc_of(doc.get())), static_cast<x::DOMNode *>(root),
                              root->getFirstChild(), root->getFirstChild()->getNextSibling()}) {
            Ref w = wrap(n);
            tb::xdom::NodeRecord *rec = tb::xdom::wrapper_record(w.get());
            ASSERT_NE(rec, nullptr);
            EXPECT_TRUE(in_block(w.get(), rec));
            EXPECT_EQ(rec->node, n);
            EXPECT_EQ(named_record(w.get()), rec);
            intptr_t entry = 0;
            EXPECT_EQ(tb::core::VQS_VQSObject_GetDataStruct(w.get(), tb::xdom::kNodeClass, 0, &entry), 150);
            EXPECT_EQ(VQSObject_SetDataW(w.get(), tb::xdom::kNodeClass, nullptr), -1);
            EXPECT_EQ(named_record(w.get()), rec);
            EXPECT_EQ(tb::xdom::wrapper_record(w.get()), rec);
        }

        // A detached element's wrapper ends into the pool with its last reference.
        VQSObject first = nullptr;
        {
            Ref e = wrap(doc_of(doc.get())->createElement(u"e"));
            first = e.get();
            tb::xdom::NodeRecord *rec = tb::xdom::wrapper_record(first);
            ASSERT_NE(rec, nullptr);
            EXPECT_TRUE(in_block(first, rec));
            rec->oldNextSibling = root; // state a node class keeps, gone with the record
        }
        ASSERT_TRUE(first->flags & VQS_OBJ_POOLED);
        EXPECT_EQ(tb::xdom::wrapper_record(first), nullptr);
        EXPECT_EQ(tb::xdom::find_node_record(first), nullptr);
        EXPECT_EQ(status_by_name(first), 150);
        // The pool's last wrapper serves the next element, with a fresh record.
        x::DOMElement *f = doc_of(doc.get())->createElement(u"f");
        {
            Ref again = wrap(f);
            ASSERT_EQ(again.get(), first);
            tb::xdom::NodeRecord *rec = tb::xdom::wrapper_record(first);
            ASSERT_NE(rec, nullptr);
            EXPECT_TRUE(in_block(first, rec));
            EXPECT_EQ(rec->node, f);
            EXPECT_EQ(rec->oldNextSibling, nullptr);
            EXPECT_EQ(named_record(first), rec);
            EXPECT_EQ(tb::xdom::nodes::self<x::DOMElement>(first, 0), f);
        }
        // Deleted from the pool, it has no record left to end.
        ASSERT_TRUE(first->flags & VQS_OBJ_POOLED);
        EXPECT_EQ(tb::core::VQSObject_PurgeCache(), 0);

        // At the document's end the document wrapper's record ends before a delete
        // listener after the class's hears of it.
        ASSERT_EQ(VQSObject_RegisterDeleteListener(
                      doc.get(),
                      [](VQSObject o) -> TBStatus {
                          ++documentEnds;
                          void *d = nullptr;
                          nameAtDocumentEnd = VQSObject_GetDataW(o, tb::xdom::kNodeClass, &d);
                          return 0;
                      },
                      1, 0),
                  0);
        Ref held = wrap(root->getLastChild());
        tb::xdom::NodeRecord *heldRecord = tb::xdom::wrapper_record(held.get());
        ASSERT_NE(heldRecord, nullptr);
        EXPECT_TRUE(in_block(held.get(), heldRecord));
    }
    // The tree's wrappers ended with their last references, the document's once.
    EXPECT_EQ(documentEnds, 1);
    EXPECT_EQ(nameAtDocumentEnd, 150);
    EXPECT_EQ(tb::xdom::live_document_wrappers(), documentsBefore);
}

// Whether an element lies in an XFDL namespace is kept in its node-table record once its
// type is settled or the test first asks; the fact stays exact when the element, or the
// element above it, is renamed into another namespace and back, and an imported or cloned
// copy (a new node) answers from its own namespace.
class NamespaceFacts : public NodesTest {
  protected:
    // The test's answer, after the element's type was asked (which settles its record).
    static bool in_xfdl(VQSObject element) {
        uint32_t type = 0;
        EXPECT_EQ(M(Element, GetXFDLType, element, &type), 0);
        int32_t answer = 7;
        EXPECT_EQ(M(Node, IsInXFDLNamespace, element, &answer), 0);
        EXPECT_TRUE(answer == 0 || answer == -1) << answer;
        return answer == 0;
    }
    // The fact the element's record holds: 1, 0, or -1 when none is kept.
    static int kept(VQSObject element) {
        const x::DOMNode *n = node_of(element);
        const tb::xdom::NodeTable *t = tb::xdom::NodeTable::of(n, false);
        return t ? tb::xdom::namespace_fact(t->word(n)) : -1;
    }
};

TEST_F(NamespaceFacts, StayExactThroughRenamesImportsAndClones) {
    constexpr char16_t kXfdl[] = u"" TB_NAMESPACE_BASE_URI "/XFDL/7.5";
    Ref doc = wrap_document("<XFDL xmlns='" TB_NAMESPACE_BASE_URI "/XFDL/7.5'><page sid='P'><field sid='F'>"
                            "<value>v</value><c:note xmlns:c='urn:c'>n</c:note></field></page></XFDL>");
    x::DOMElement *fieldNode = static_cast<x::DOMElement *>(root_of(doc)->getFirstChild()->getFirstChild());
    Ref field = wrap(fieldNode);
    Ref value = wrap(fieldNode->getFirstChild());
    Ref note = wrap(fieldNode->getLastChild());
    const Ref *elements[] = {&field, &value, &note};

    struct Step {
        const char *what;
        VQSObject element;      // renamed (null: nothing renamed)
        const char16_t *ns;
        const char16_t *name;
        bool expected[3];       // field, value, note
    };
    const Step steps[] = {
        {"as read", nullptr, nullptr, nullptr, {true, true, false}},
        {"value into another namespace", value.get(), u"urn:c", u"c:value", {true, false, false}},
        {"note into the XFDL namespace", note.get(), kXfdl, u"note", {true, false, true}},
        {"value back", value.get(), kXfdl, u"value", {true, true, true}},
        {"the field above them out of it", field.get(), u"urn:f", u"f:field", {false, true, true}},
        {"the field back", field.get(), kXfdl, u"field", {true, true, true}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        if (step.element) {
            Ref renamed;
            ASSERT_EQ(M(Document, RenameNode, doc.get(), step.element, step.ns, step.name, renamed.out()), 0);
            ASSERT_EQ(renamed.get(), step.element);
        }
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            VQSObject e = elements[i]->get();
            const bool compared = tb::xdom::is_xfdl(node_of(e)->getNamespaceURI());
            ASSERT_EQ(compared, step.expected[i]);
            EXPECT_EQ(in_xfdl(e), step.expected[i]);
            EXPECT_EQ(kept(e), step.expected[i] ? 1 : 0) << "the fact is kept once the type is settled";
            EXPECT_EQ(in_xfdl(e), step.expected[i]);
        }
    }

    // Copies into another document (placed, so that their types settle) and in this one.
    Ref other = wrap_document("<XFDL xmlns='" TB_NAMESPACE_BASE_URI "/XFDL/7.5'><page sid='Q'><field sid='G'/>"
                              "</page></XFDL>");
    Ref holder = wrap(root_of(other)->getFirstChild()->getFirstChild());
    ASSERT_EQ(M(Document, RenameNode, doc.get(), note.get(), u"urn:c", u"c:note", Ref().out()), 0);
    struct Copy {
        const char *what;
        VQSObject source;
        bool import;
        bool expected;
    };
    const Copy copies[] = {
        {"imported value", value.get(), true, true},
        {"imported note", note.get(), true, false},
        {"cloned value", value.get(), false, true},
        {"cloned note", note.get(), false, false},
    };
    for (const Copy &c : copies) {
        SCOPED_TRACE(c.what);
        Ref copy, placed;
        if (c.import) ASSERT_EQ(M(Document, ImportNode, other.get(), c.source, 0, copy.out()), 0);
        else ASSERT_EQ(M(Node, CloneNode, c.source, 0, copy.out()), 0);
        // A copy is a new node: its wrapper may have settled its type, from its own name.
        const int before = kept(copy.get());
        EXPECT_TRUE(before == -1 || before == (c.expected ? 1 : 0)) << before;
        ASSERT_EQ(M(Node, AppendChild, c.import ? holder.get() : field.get(), copy.get(), placed.out()), 0);
        EXPECT_EQ(in_xfdl(copy.get()), c.expected);
        EXPECT_EQ(kept(copy.get()), c.expected ? 1 : 0);
        EXPECT_EQ(in_xfdl(c.source), c.expected);
    }
}

} // namespace
