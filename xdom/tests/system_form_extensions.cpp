// The form operations of elements and nodes reached through the C functions on a parsed
// form: XFDL types, reference texts and array positions, XFDL attributes and values,
// lookups by sid, by qualified name and by namespace version, simple references, active
// namespaces, value streams and the flags word.
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Attr.h"
#include "CharacterData.h"
#include "InputDataStream.h"
#include "Document.h"
#include "Element.h"
#include "NodeList.h"
#include "system_dom.h"
#include "tamberly/xfdl_namespace.h"

using namespace xdomtest;

namespace {

[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new StartedSystem);

constexpr const char16_t *kXfdl = u"http://www.tamberly.example/XFDL/6.5";

const char *kForm =
    "<XFDL xmlns='http://www.tamberly.example/XFDL/6.5' xmlns:o='urn:other'>"
    "<globalpage sid='global'><global sid='global'/></globalpage>"
    "<page sid='PAGE1'>"
    "<field sid='FIELD1'>"
    "<value encoding='plain'>hello</value>"
    "<itemlocation><ae>1</ae><x/><ae>2</ae></itemlocation>"
    "<format><ae>x</ae></format>"
    "<o:custom o:mark='m'>c</o:custom>"
    "</field>"
    "</page>"
    "<o:ext/>"
    "<stray sid='S'/>"
    "</XFDL>";

// A form whose page holds two items of one sid, as a form read without the check of names
// (read flag 0x20) may hold them: the DOM's parse judges no names.
const char *kFormWithTwoOfOneSid = "<XFDL xmlns='" TB_NAMESPACE_BASE_URI "/XFDL/6.5'>"
                                   "<globalpage sid='global'><global sid='global'/></globalpage>"
                                   "<page sid='PAGE1'><field sid='FIELD1'/><button sid='FIELD1'/></page>"
                                   "</XFDL>";

class FormExtensions : public ParsedFormTest {
  protected:
    FormExtensions() : ParsedFormTest(kForm) {}
};

TEST_F(FormExtensions, XFDLTypesOfAForm) {
    struct Case {
        std::initializer_list<int> path;
        uint32_t type;
    } cases[] = {
        {{}, 1},           // the form
        {{0}, 2},          // globalpage
        {{1}, 2},          // page
        {{1, 0}, 3},       // item with a sid below a page
        {{1, 0, 0}, 4},    // option
        {{1, 0, 1, 0}, 5}, // array element
        {{1, 0, 3}, 4},    // an option in another namespace
        {{2}, 6},          // another namespace directly below the form
        {{3}, 6},          // a sid directly below the form, not below a page
    };
    for (const Case &c : cases) {
        Ref e(at(c.path));
        ASSERT_NE(e.o, nullptr);
        uint32_t type = 0;
        ASSERT_EQ(Element_GetXFDLType(e, &type), 0);
        EXPECT_EQ(type, c.type) << "path size " << c.path.size();
    }
}

TEST_F(FormExtensions, AncestorByTypeIncludesTheElementAndStopsAtTheDocument) {
    Ref item(at({1, 0})), option(at({1, 0, 0})), found;
    ASSERT_EQ(Element_GetAncestorByType(item, 3, found.out()), 0);
    EXPECT_EQ(found.o, item.o);
    VQSObject_ReleaseRef(found.o);
    found.o = nullptr;
    ASSERT_EQ(Element_GetAncestorByType(option, 2, found.out()), 0);
    TBWChar *sid = nullptr;
    ASSERT_EQ(Element_GetXFDLAttributeW(found, u"sid", &sid), 0);
    EXPECT_EQ(take(sid), "PAGE1");
    Ref none;
    ASSERT_EQ(Element_GetAncestorByType(root, 3, none.out()), 0);
    EXPECT_EQ(none.o, nullptr);
}

// The ancestor found by type is the first element, from the element itself up, whose own
// XFDL type is that type: also after subtrees moved (a type cached before the move is
// still each node's answer), for an element new to the tree, and below the form's parts
// without an item. Each element is searched before its own chain is asked for types.
TEST_F(FormExtensions, AncestorByTypeAgreesWithEachAncestorsOwnType) {
    Ref page(at({1})), field(at({1, 0})), value(at({1, 0, 0})), itemloc(at({1, 0, 1})), ae(at({1, 0, 1, 0})),
        custom(at({1, 0, 3})), ext(at({2})), stray(at({3})), fresh, added, movedValue, movedField;
    ASSERT_EQ(Document_CreateElementNSW(parsed.document, kXfdl, u"extra", fresh.out()), 0);
    ASSERT_EQ(Node_AppendChild(itemloc, fresh, added.out()), 0);
    // The value moves below the page, the field below the foreign element under the form.
    ASSERT_EQ(Node_AppendChild(page, value, movedValue.out()), 0);
    ASSERT_EQ(Node_AppendChild(ext, field, movedField.out()), 0);

    // The answer the element's ancestors give one by one.
    auto by_own_types = [](VQSObject element, uint32_t type) -> VQSObject {
        VQSObject n = element;
        VQSObject_AddRef(n);
        for (;;) {
            uint16_t kind = 0;
            if (Node_GetNodeType(n, &kind) != 0 || kind != 1) break;
            uint32_t t = 0;
            if (Element_GetXFDLType(n, &t) != 0) break;
            if (t == type) return n;
            VQSObject parent = nullptr;
            if (Node_GetParentNode(n, &parent) != 0) break;
            VQSObject_ReleaseRef(n);
            n = parent;
            if (!n) return nullptr;
        }
        VQSObject_ReleaseRef(n);
        return nullptr;
    };
    const struct {
        const char *name;
        VQSObject element;
    } elements[] = {{"new element", fresh},   {"array element", ae}, {"moved value", value},
                    {"moved item", field},    {"foreign option", custom}, {"page", page},
                    {"foreign element", ext}, {"stray", stray},      {"form", root}};
    for (const auto &e : elements)
        for (uint32_t type = 1; type <= 6; ++type) {
            Ref found;
            ASSERT_EQ(Element_GetAncestorByType(e.element, type, found.out()), 0) << e.name << " " << type;
            Ref expected(by_own_types(e.element, type));
            EXPECT_EQ(found.o, expected.o) << e.name << " type " << type;
        }
    // What the moves leave: types settled again from the new places. The value below the
    // page is no option and has no item above it; the field below the foreign element is
    // no item, so neither its array element nor the new element has one.
    struct Case {
        VQSObject element;
        uint32_t type;
        VQSObject expected;
    } cases[] = {{value, 4, nullptr}, {value, 3, nullptr}, {value, 2, page},  {value, 1, root},
                 {ae, 3, nullptr},    {fresh, 3, nullptr}, {fresh, 6, fresh}, {field, 1, root}};
    for (const Case &c : cases) {
        Ref found;
        ASSERT_EQ(Element_GetAncestorByType(c.element, c.type, found.out()), 0);
        EXPECT_EQ(found.o, c.expected) << "type " << c.type;
    }
}

TEST_F(FormExtensions, ReferenceTexts) {
    Ref item(at({1, 0})), value(at({1, 0, 0})), ae0(at({1, 0, 1, 0})), ae1(at({1, 0, 1, 2})),
        lone(at({1, 0, 2, 0})), custom(at({1, 0, 3}));
    Ref encoding;
    ASSERT_EQ(Element_GetAttributeNodeW(value, u"encoding", encoding.out()), 0);
    struct Case {
        const char *name;
        VQSObject node, stop;
        const char *expected;
    } cases[] = {
        {"item", item, nullptr, "PAGE1.FIELD1"},
        {"option", value, nullptr, "PAGE1.FIELD1.value"},
        {"attribute of an option", encoding, nullptr, "PAGE1.FIELD1.value@encoding"},
        {"first of two array elements", ae0, nullptr, "PAGE1.FIELD1.itemlocation[0]"},
        {"second, with an element between", ae1, nullptr, "PAGE1.FIELD1.itemlocation[2]"},
        {"a lone array element", lone, nullptr, "PAGE1.FIELD1.format[ae]"},
        {"option in a declared namespace", custom, nullptr, "PAGE1.FIELD1.o:custom"},
        {"option below the stop node", value, item, "value"},
        {"attribute below the stop node", encoding, value, "@encoding"},
        {"the form", root, nullptr, "<null>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TBWChar *ref = nullptr;
        ASSERT_EQ(Node_GetReferenceW(c.node, nullptr, nullptr, c.stop, -1, &ref), 0);
        EXPECT_EQ(take(ref), c.expected);
    }
    TBWChar *ref = nullptr;
    EXPECT_EQ(Node_GetReferenceW(item, u"xpath", nullptr, nullptr, -1, &ref), -1);
    Ref text;
    ASSERT_EQ(Node_GetFirstChild(value, text.out()), 0);
    EXPECT_EQ(Node_GetReferenceW(text, nullptr, nullptr, nullptr, -1, &ref), -1);
    EXPECT_EQ(ref, nullptr);
}

TEST_F(FormExtensions, ReferenceDeclaresAMissingPrefixOnTheNamespaceNode) {
    Ref item(at({1, 0}));
    Ref option;
    ASSERT_EQ(Document_CreateElementNSW(parsed.document, u"urn:new", u"n", option.out()), 0);
    Ref added;
    ASSERT_EQ(Node_AppendChild(item, option, added.out()), 0);
    // Nothing declared with the no-declare flag: no prefix, so no reference (118).
    TBWChar *ref = nullptr;
    EXPECT_EQ(Node_GetReferenceW(option, nullptr, root, nullptr, -1, &ref), -1);
    EXPECT_EQ(ref, nullptr);
    ASSERT_EQ(Node_GetReferenceW(option, nullptr, root, nullptr, 0, &ref), 0);
    EXPECT_EQ(take(ref), "PAGE1.FIELD1.default:n");
    TBWChar *declared = nullptr;
    ASSERT_EQ(Element_GetAttributeNSW(root, u"http://www.w3.org/2000/xmlns/", u"default", &declared), 0);
    EXPECT_EQ(take(declared), "urn:new");
}

TEST_F(FormExtensions, XFDLAttributesAndValues) {
    Ref value(at({1, 0, 0})), item(at({1, 0}));
    int32_t present = 0;
    ASSERT_EQ(Element_HasXFDLAttributeW(value, u"encoding", &present), 0);
    EXPECT_EQ(present, 0);
    ASSERT_EQ(Element_HasXFDLAttributeW(value, u"missing", &present), 0);
    EXPECT_EQ(present, -1);
    TBWChar *s = nullptr;
    ASSERT_EQ(Element_GetXFDLValueW(value, &s), 0);
    EXPECT_EQ(take(s), "hello");
    ASSERT_EQ(Element_SetXFDLValueW(value, u"changed"), 0);
    ASSERT_EQ(Element_GetXFDLValueW(value, &s), 0);
    EXPECT_EQ(take(s), "changed");
    ASSERT_EQ(Element_SetXFDLAttributeW(item, u"sid", u"FIELD2"), 0);
    ASSERT_EQ(Element_SetXFDLAttributeW(value, u"new", u"v"), 0);
    ASSERT_EQ(Element_GetXFDLAttributeW(value, u"new", &s), 0);
    EXPECT_EQ(take(s), "v");
    ASSERT_EQ(Node_GetReferenceW(value, nullptr, nullptr, nullptr, -1, &s), 0);
    EXPECT_EQ(take(s), "PAGE1.FIELD2.value");
}

TEST_F(FormExtensions, LookupsBySidAndQualifiedName) {
    Ref page(at({1})), item(at({1, 0})), found;
    ASSERT_EQ(Element_GetElementBySIDW(page, u"FIELD1", found.out()), 0);
    EXPECT_EQ(found.o, item.o);
    Ref none;
    ASSERT_EQ(Element_GetElementBySIDW(page, u"NOPE", none.out()), 0);
    EXPECT_EQ(none.o, nullptr);
    // Two children with one sid, as a form read without the check of names holds them (or
    // as ZFLDuplicate places a copy without a new name): the later one.
    Result twice;
    parse_with(builder, kFormWithTwoOfOneSid, twice);
    ASSERT_EQ(twice.status, 0);
    Ref twiceRoot;
    ASSERT_EQ(Document_GetDocumentElement(twice.document, twiceRoot.out()), 0);
    Ref twicePage(element_at(twiceRoot, {1})), extra(element_at(twiceRoot, {1, 1}));
    ASSERT_NE(extra.o, nullptr);
    Ref later;
    ASSERT_EQ(Element_GetElementBySIDW(twicePage, u"FIELD1", later.out()), 0);
    EXPECT_EQ(later.o, extra.o);
    // A later child whose only "sid" lies in another namespace is no match, nor is one
    // whose sid merely starts with the value.
    Ref foreign, prefixed, added2, added3;
    ASSERT_EQ(Document_CreateElementNSW(twice.document, kXfdl, u"field", foreign.out()), 0);
    ASSERT_EQ(Element_SetAttributeNSW(foreign, u"urn:other", u"o:sid", u"FIELD1"), 0);
    ASSERT_EQ(Node_AppendChild(twicePage, foreign, added2.out()), 0);
    ASSERT_EQ(Document_CreateElementNSW(twice.document, kXfdl, u"field", prefixed.out()), 0);
    ASSERT_EQ(Element_SetAttributeNSW(prefixed, nullptr, u"sid", u"FIELD10"), 0);
    ASSERT_EQ(Node_AppendChild(twicePage, prefixed, added3.out()), 0);
    Ref still;
    ASSERT_EQ(Element_GetElementBySIDW(twicePage, u"FIELD1", still.out()), 0);
    EXPECT_EQ(still.o, extra.o);

    struct Case {
        const char16_t *name;
        int32_t count;
    } cases[] = {{u"value", 1}, {u"o:custom", 1}, {u"null:value", 0}, {u"undeclared:value", 0}, {u"custom", 0}};
    for (const Case &c : cases) {
        Ref list;
        ASSERT_EQ(Element_GetElementsByQualifiedNameW(item, c.name, root, list.out()), 0);
        int32_t n = -1;
        ASSERT_EQ(NodeList_GetLength(list, &n), 0);
        EXPECT_EQ(n, c.count) << a(c.name);
    }
    Ref itemloc(at({1, 0, 1})), first, last;
    ASSERT_EQ(Element_GetSingleElementByQualifiedNameW(itemloc, u"ae", root, -1, first.out()), 0);
    ASSERT_EQ(Element_GetSingleElementByQualifiedNameW(itemloc, u"ae", root, 1, last.out()), 0);
    EXPECT_NE(first.o, last.o);
    // The first and the last are the list's first and last of the same name.
    Ref all, listedFirst, listedLast;
    ASSERT_EQ(Element_GetElementsByQualifiedNameW(itemloc, u"ae", root, all.out()), 0);
    int32_t count = 0;
    ASSERT_EQ(NodeList_GetLength(all, &count), 0);
    ASSERT_GT(count, 1);
    ASSERT_EQ(NodeList_Item(all, 0, listedFirst.out()), 0);
    ASSERT_EQ(NodeList_Item(all, count - 1, listedLast.out()), 0);
    EXPECT_EQ(first.o, listedFirst.o);
    EXPECT_EQ(last.o, listedLast.o);
    Ref refused;
    EXPECT_EQ(Element_GetSingleElementByQualifiedNameW(itemloc, u"ae", root, 0, refused.out()), -1);
    EXPECT_EQ(refused.o, nullptr);
    // One match answers it in every mode; no match answers nothing, without a failure.
    for (int32_t mode : {-1, 0, 1}) {
        Ref only, none;
        ASSERT_EQ(Element_GetSingleElementByQualifiedNameW(item, u"o:custom", root, mode, only.out()), 0) << mode;
        EXPECT_NE(only.o, nullptr) << mode;
        ASSERT_EQ(Element_GetSingleElementByQualifiedNameW(item, u"custom", root, mode, none.out()), 0) << mode;
        EXPECT_EQ(none.o, nullptr) << mode;
    }
}

// Children whose names are one unit shorter or longer than the name asked, differ in case,
// or lie in another namespace, and a child made without namespace, which has no local name:
// each name finds exactly the children whose whole name and namespace are the ones asked.
TEST_F(FormExtensions, AChildByQualifiedNameIsFoundByItsWholeName) {
    Ref parent, added;
    ASSERT_EQ(Document_CreateElementNSW(parsed.document, kXfdl, u"field", parent.out()), 0);
    ASSERT_EQ(Node_AppendChild(root, parent, added.out()), 0);
    struct Child {
        const char16_t *ns, *name;
    } const children[] = {{kXfdl, u"valu"}, {nullptr, u"value"}, {kXfdl, u"values"}, {kXfdl, u"Value"},
                          {u"urn:other", u"value"}, {kXfdl, u"value"}, {kXfdl, u"v"}};
    std::vector<Ref> made(std::size(children));
    for (size_t i = 0; i < std::size(children); ++i) {
        const Child &c = children[i];
        if (c.ns)
            ASSERT_EQ(Document_CreateElementNSW(parsed.document, c.ns, c.name, made[i].out()), 0);
        else
            ASSERT_EQ(Document_CreateElementW(parsed.document, c.name, made[i].out()), 0);
        Ref appended;
        ASSERT_EQ(Node_AppendChild(parent, made[i], appended.out()), 0);
    }
    struct Case {
        const char16_t *name;
        int32_t count;
        int first; // the child found first, or -1
    } const cases[] = {{u"value", 1, 5}, {u"valu", 1, 0}, {u"values", 1, 2}, {u"Value", 1, 3}, {u"v", 1, 6},
                       {u"val", 0, -1}, {u"valuex", 0, -1}, {u"VALUE", 0, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(a(c.name));
        Ref list, first;
        ASSERT_EQ(Element_GetElementsByQualifiedNameW(parent, c.name, root, list.out()), 0);
        int32_t n = -1;
        ASSERT_EQ(NodeList_GetLength(list, &n), 0);
        EXPECT_EQ(n, c.count);
        ASSERT_EQ(Element_GetSingleElementByQualifiedNameW(parent, c.name, root, -1, first.out()), 0);
        EXPECT_EQ(first.o, c.first < 0 ? nullptr : made[static_cast<size_t>(c.first)].o);
    }
}

// A parent of many children, asked again and again (its look-ups then go through its index
// of children by name), answers in every mode what the list of every match gives, before and
// after children of each name come in first, in the middle and last and go.
TEST_F(FormExtensions, AChildOfManyByQualifiedNameAgreesWithTheListInEveryMode) {
    Ref parent, added;
    ASSERT_EQ(Document_CreateElementNSW(parsed.document, kXfdl, u"field", parent.out()), 0);
    ASSERT_EQ(Node_AppendChild(root, parent, added.out()), 0);
    struct Kind {
        const char16_t *ns, *name;
    } const kinds[] = {{kXfdl, u"value"}, {u"urn:other", u"o:value"}, {u"", u"value"}, {kXfdl, u"v"},
                       {kXfdl, u"label"}, {nullptr, u"value"}};
    auto make = [&](const Kind &k, Ref &out) {
        if (k.ns) ASSERT_EQ(Document_CreateElementNSW(parsed.document, k.ns, k.name, out.out()), 0);
        else ASSERT_EQ(Document_CreateElementW(parsed.document, k.name, out.out()), 0);
    };
    for (int i = 0; i < 60; ++i) {
        Ref child, appended;
        make(kinds[(i * 5) % 6], child);
        ASSERT_EQ(Node_AppendChild(parent, child, appended.out()), 0);
    }
    const char16_t *const names[] = {u"value", u"o:value", u"null:value", u"v", u"label", u"none"};
    auto expect_agree = [&](const char *when) {
        SCOPED_TRACE(when);
        for (int round = 0; round < 3; ++round)
            for (const char16_t *name : names) {
                SCOPED_TRACE(a(name));
                Ref list, first, last, only;
                ASSERT_EQ(Element_GetElementsByQualifiedNameW(parent, name, root, list.out()), 0);
                int32_t n = -1;
                ASSERT_EQ(NodeList_GetLength(list, &n), 0);
                Ref listedFirst, listedLast;
                if (n > 0) {
                    ASSERT_EQ(NodeList_Item(list, 0, listedFirst.out()), 0);
                    ASSERT_EQ(NodeList_Item(list, n - 1, listedLast.out()), 0);
                }
                ASSERT_EQ(Element_GetSingleElementByQualifiedNameW(parent, name, root, -1, first.out()), 0);
                ASSERT_EQ(Element_GetSingleElementByQualifiedNameW(parent, name, root, 1, last.out()), 0);
                EXPECT_EQ(first.o, listedFirst.o);
                EXPECT_EQ(last.o, listedLast.o);
                const int32_t st = Element_GetSingleElementByQualifiedNameW(parent, name, root, 0, only.out());
                EXPECT_EQ(st, n > 1 ? -1 : 0);
                EXPECT_EQ(only.o, n == 1 ? listedFirst.o : nullptr);
            }
    };
    expect_agree("as made");
    for (int step = 0; step < 6; ++step) {
        const Kind &k = kinds[step];
        Ref child, inserted, firstChild, removed, middle, spare, moved;
        make(k, child);
        ASSERT_EQ(Node_GetFirstChild(parent, firstChild.out()), 0);
        ASSERT_EQ(Node_InsertBefore(parent, child, firstChild, inserted.out()), 0);
        expect_agree("one put first");
        ASSERT_EQ(Node_RemoveChild(parent, firstChild, removed.out()), 0);
        expect_agree("the old first removed");
        make(kinds[(step + 1) % 6], spare);
        // The 30th child.
        ASSERT_EQ(Node_GetFirstChild(parent, middle.out()), 0);
        for (int i = 0; i < 30; ++i) {
            VQSObject next = nullptr;
            ASSERT_EQ(Node_GetNextSibling(middle, &next), 0);
            VQSObject_ReleaseRef(middle.o);
            middle.o = next;
        }
        ASSERT_EQ(Node_InsertBefore(parent, spare, middle, moved.out()), 0);
        expect_agree("one put in the middle");
        Ref again;
        ASSERT_EQ(Node_AppendChild(parent, middle, again.out()), 0);
        expect_agree("a middle one moved last");
    }
}

TEST_F(FormExtensions, AttributeByQualifiedNameAndNamespaceVersions) {
    Ref custom(at({1, 0, 3})), attr;
    ASSERT_EQ(Element_GetAttributeNodeByQualifiedNameW(custom, u"o:mark", root, attr.out()), 0);
    EXPECT_NE(attr.o, nullptr);
    Ref xmlAttr;
    ASSERT_EQ(Element_SetAttributeNSW(custom, u"http://www.w3.org/XML/1998/namespace", u"xml:lang", u"en"), 0);
    ASSERT_EQ(Element_GetAttributeNodeByQualifiedNameW(custom, u"xml:lang", custom, xmlAttr.out()), 0);
    EXPECT_NE(xmlAttr.o, nullptr);

    Ref item(at({1, 0})), list, first;
    // Children in an XFDL namespace of version 6.0 to 7.0 named "value": one, no list.
    ASSERT_EQ(Element_GetElementsByNSInfoW(item, u"http://www.tamberly.example/XFDL/", 0x06000300, 0x07000300,
                                           u"value", -1, list.out(), first.out()),
              0);
    EXPECT_NE(first.o, nullptr);
    EXPECT_EQ(list.o, nullptr);
    Ref list2, first2;
    ASSERT_EQ(Element_GetElementsByNSInfoW(item, u"http://www.tamberly.example/XFDL/", 0x06600300, 0x07000300,
                                           u"value", -1, list2.out(), first2.out()),
              0);
    EXPECT_EQ(first2.o, nullptr);
}

TEST_F(FormExtensions, SimpleReferences) {
    Ref value(at({1, 0, 0})), item(at({1, 0}));
    Ref self;
    ASSERT_EQ(Element_GetByReferenceW(value, u"xfdl", u"", 0, nullptr, self.out()), 0);
    int32_t n = 0;
    ASSERT_EQ(NodeList_GetLength(self, &n), 0);
    EXPECT_EQ(n, 1);
    TBWChar *s = nullptr;
    ASSERT_EQ(Element_GetXFDLByReferenceW(value, u"xfdl", u"value", 0, nullptr, &s), 0);
    EXPECT_EQ(take(s), "hello");
    ASSERT_EQ(Element_GetXFDLByReferenceW(value, u"xfdl", u"nothing", 0, nullptr, &s), 0);
    EXPECT_EQ(s, nullptr);
    // Setting creates the missing option as the item's last child.
    ASSERT_EQ(Element_SetXFDLByReferenceW(value, u"XFDL", u"label", 0, u"L", nullptr), 0);
    ASSERT_EQ(Element_GetXFDLByReferenceW(item, u"xfdl", u"label", 0, nullptr, &s), 0);
    EXPECT_EQ(take(s), "L");
    // Outside any item a simple reference is invalid.
    Ref list;
    EXPECT_EQ(Element_GetByReferenceW(root, u"xfdl", u"value", 0, nullptr, list.out()), -1);
}

TEST_F(FormExtensions, ActiveNamespacesNearestFirst) {
    // <o:custom> declares the default namespace again (not its own name's prefix, which it
    // may declare only for its own namespace): its own declaration comes first and hides
    // the root's.
    Ref custom(at({1, 0, 3}));
    ASSERT_EQ(Element_SetAttributeNSW(custom, u"http://www.w3.org/2000/xmlns/", u"xmlns", u"urn:inner"), 0);
    TBWChar **uris = nullptr, **prefixes = nullptr;
    int32_t nu = 0, np = 0;
    ASSERT_EQ(Node_GetActiveNamespacesW(custom, &uris, &nu, &prefixes, &np), 0);
    ASSERT_EQ(nu, np);
    std::vector<std::string> got;
    for (int32_t i = 0; i < nu; ++i) got.push_back(a(prefixes[i]) + "=" + a(uris[i]));
    EXPECT_EQ(got, (std::vector<std::string>{"xmlns=urn:inner", "o=urn:other"}));
    cp_freelistW(&uris, nu);
    cp_freelistW(&prefixes, np);
}

TEST_F(FormExtensions, FlagsTransmitAndUnimplemented) {
    Ref value(at({1, 0, 0}));
    int32_t ok = 0;
    ASSERT_EQ(Node_IsOKToTransmit(value, &ok), 0);
    EXPECT_EQ(ok, 0);
    uint32_t flags = 0;
    ASSERT_EQ(Node_GetXFDLFlags(value, &flags), 0);
    EXPECT_EQ(flags & 0xFC000000u, 0x10000000u); // the cached option type
    ASSERT_EQ(Node_SetXFDLFlags(value, flags | 1u), 0);
    ASSERT_EQ(Node_IsOKToTransmit(value, &ok), 0);
    EXPECT_EQ(ok, -1);
    int32_t in = 0;
    ASSERT_EQ(Node_IsInXFDLNamespace(value, &in), 0);
    EXPECT_EQ(in, 0);
    uint32_t version = 0;
    ASSERT_EQ(Node_GetXFDLVersion(value, &version), 0);
    EXPECT_EQ(version, 0x06050300u);
    clear_errors();
    EXPECT_EQ(Element_SetXFDLValueFromStream(value, nullptr), -1);
    EXPECT_NE(find_error(thread_errors(), TB_MSG_UNIMPLEMENTED, 6230), nullptr);
}

// A namespace that the namespace node gives no prefix (undeclared there, or declared only
// as the default namespace) cannot be written into a reference: 118, and no text.
TEST_F(FormExtensions, ReferenceWithoutAPrefixAtTheNamespaceNodeFails) {
    Ref item(at({1, 0}));
    Ref option, added, attrOption, added2;
    ASSERT_EQ(Document_CreateElementNSW(parsed.document, u"urn:dflt", u"opt", option.out()), 0);
    ASSERT_EQ(Node_AppendChild(item, option, added.out()), 0);
    ASSERT_EQ(Element_SetAttributeNSW(option, u"http://www.w3.org/2000/xmlns/", u"xmlns", u"urn:dflt"), 0);
    Ref value(at({1, 0, 0}));
    ASSERT_EQ(Element_SetAttributeNSW(value, u"urn:attr", u"a:mark", u"1"), 0);
    Ref mark;
    ASSERT_EQ(Element_GetAttributeNodeNSW(value, u"urn:attr", u"mark", mark.out()), 0);
    ASSERT_NE(mark.o, nullptr);
    struct Case {
        const char *name;
        VQSObject node, namespaceNode;
    } cases[] = {
        {"an option whose namespace is only the default one", option, option},
        {"an option whose namespace the root does not declare", option, root},
        {"an attribute whose namespace the root does not declare", mark, root},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear_errors();
        TBWChar *ref = reinterpret_cast<TBWChar *>(1);
        EXPECT_EQ(Node_GetReferenceW(c.node, nullptr, c.namespaceNode, nullptr, -1, &ref), -1);
        EXPECT_EQ(ref, nullptr);
        EXPECT_NE(find_error(thread_errors(), TB_MSG_CALL_FAILED, 3619), nullptr);
    }
}

// An option's value comes as a stream in the encoding "Unicode"; the encoded forms give no
// stream and an unknown encoding is refused.
TEST_F(FormExtensions, ValueStreamsByEncoding) {
    Ref lone(at({1, 0, 2, 0}));
    Ref stream;
    ASSERT_EQ(Element_GetXFDLValueStream(lone, stream.out()), 0);
    ASSERT_NE(stream.o, nullptr);
    TBWChar *encoding = nullptr;
    ASSERT_EQ(InputDataStream_GetEncodingW(stream, &encoding), 0);
    EXPECT_EQ(take(encoding), "Unicode");
    struct Case {
        const char16_t *encoding;
        int32_t result;
        bool stream;
    } cases[] = {{u"xml", 0, true}, {u"base64", 0, false}, {u"base64-gzip", 0, false},
                 {u"asc-gzip", 0, false}, {u"plain", -1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(a(c.encoding));
        ASSERT_EQ(Element_SetXFDLAttributeW(lone, u"encoding", c.encoding), 0);
        clear_errors();
        Ref s;
        EXPECT_EQ(Element_GetXFDLValueStream(lone, s.out()), c.result);
        EXPECT_EQ(s.o != nullptr, c.stream);
        if (c.result != 0) {
            EXPECT_NE(find_error(thread_errors(), TB_MSG_CALL_FAILED, 3621), nullptr);
        }
    }
}


// The child by sid, found as the search must find it: the last element child whose XFDL
// sid (no namespace or the XFDL one) has the value, read child by child (none: null).
VQSObject child_by_sid_read_out(VQSObject parent, const std::u16string &sid) {
    VQSObject found = nullptr;
    VQSObject c = nullptr;
    Node_GetFirstChild(parent, &c);
    while (c) {
        uint16_t type = 0;
        Node_GetNodeType(c, &type);
        TBWChar *value = nullptr;
        if (type == 1 && Element_GetXFDLAttributeW(c, u"sid", &value) == 0 && value && sid == value) {
            if (found) VQSObject_ReleaseRef(found);
            found = c;
            VQSObject_AddRef(found);
        }
        cp_freeW(value);
        VQSObject next = nullptr;
        Node_GetNextSibling(c, &next);
        VQSObject_ReleaseRef(c);
        c = next;
    }
    return found;
}

// Searches by sid follow every change of a page: after each change, every sid is searched
// three times (a parent searched again is answered from an index of its children) and each
// answer is compared with one read child by child. The form carries a flags word, so its
// document keeps a node table (where the index lives), as every form read does. Its page
// holds two items of the sid "B" as read, as a form read without the check of names (read
// flag 0x20) may hold them; the DOM's parse judges no names.
TEST_F(FormExtensions, SearchesBySidFollowEveryChangeOfThePage) {
    std::string text(kForm);
    const std::string pageEnd = "</field></page>";
    text.replace(text.find(pageEnd), pageEnd.size(), "</field><field sid='B'/><box sid='B'/></page>");
    Result read;
    parse_with(builder, text, read);
    ASSERT_EQ(read.status, 0);
    Ref form;
    ASSERT_EQ(Document_GetDocumentElement(read.document, form.out()), 0);
    Ref page(element_at(form, {1})), stray(element_at(form, {3}));
    ASSERT_EQ(Node_SetXFDLFlags(form, 0x10), 0);
    auto element = [&](const char16_t *name, const char16_t *sid) {
        VQSObject e = nullptr;
        EXPECT_EQ(Document_CreateElementNSW(read.document, kXfdl, name, &e), 0);
        if (e && sid) {
            EXPECT_EQ(Element_SetAttributeNSW(e, nullptr, u"sid", sid), 0);
        }
        return e;
    };
    auto append = [&](VQSObject parent, VQSObject child) {
        Ref added;
        EXPECT_EQ(Node_AppendChild(parent, child, added.out()), 0);
    };
    auto sid_text = [&](VQSObject item) {
        Ref attr, text;
        EXPECT_EQ(Element_GetAttributeNodeW(item, u"sid", attr.out()), 0);
        if (attr.o) {
            EXPECT_EQ(Node_GetFirstChild(attr, text.out()), 0);
        }
        return text.o ? (VQSObject_AddRef(text.o), text.o) : nullptr;
    };
    Ref itemA(element(u"field", u"A")), itemB(element_at(form, {1, 1})), itemC(element(u"button", u"C")),
        laterB(element_at(form, {1, 2}));
    Ref itemX(element(u"field", u"X")), itemY(element(u"field", u"Y")), fragment;
    ASSERT_EQ(Document_CreateDocumentFragment(read.document, fragment.out()), 0);
    struct Step {
        const char *name;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"the page as read", [] {}},
        {"two items appended", [&] { append(page, itemA); append(page, itemC); }},
        {"a value written", [&] {
             Ref field1(element_at(form, {1, 0, 0}));
             EXPECT_EQ(Element_SetXFDLValueW(field1, u"written"), 0);
         }},
        {"text and a comment among the items", [&] {
             Ref t, k;
             EXPECT_EQ(Document_CreateTextNodeW(read.document, u"\n", t.out()), 0);
             EXPECT_EQ(Document_CreateCommentW(read.document, u"note", k.out()), 0);
             append(page, t);
             append(page, k);
         }},
        {"a sid changed", [&] { EXPECT_EQ(Element_SetXFDLAttributeW(itemC, u"sid", u"D"), 0); }},
        {"a sid changed through its attribute's text", [&] {
             Ref t(sid_text(itemA));
             ASSERT_NE(t.o, nullptr);
             EXPECT_EQ(CharacterData_SetDataW(t, u"E"), 0);
         }},
        {"an item removed", [&] {
             Ref removed;
             EXPECT_EQ(Node_RemoveChild(page, laterB, removed.out()), 0);
         }},
        {"an item moved in from elsewhere in the form", [&] {
             Ref moved;
             EXPECT_EQ(Node_InsertBefore(page, stray, itemA, moved.out()), 0);
         }},
        {"an item replaced", [&] {
             Ref replaced;
             EXPECT_EQ(Node_ReplaceChild(page, itemX, itemB, replaced.out()), 0);
         }},
        {"items from a fragment", [&] {
             append(fragment, itemY);
             append(page, fragment);
         }},
        {"a sid attribute renamed away", [&] {
             Ref attr, renamed;
             EXPECT_EQ(Element_GetAttributeNodeW(itemX, u"sid", attr.out()), 0);
             EXPECT_EQ(Document_RenameNodeW(read.document, attr, nullptr, u"was", renamed.out()), 0);
         }},
        {"a sid removed", [&] { EXPECT_EQ(Element_RemoveAttributeW(itemY, u"sid"), 0); }},
        {"a sid in another namespace only", [&] {
             EXPECT_EQ(Element_SetAttributeNSW(itemY, u"urn:other", u"o:sid", u"Y"), 0);
         }},
    };
    const std::u16string sids[] = {u"PAGE1", u"FIELD1", u"A", u"B", u"C", u"D", u"E", u"S", u"X", u"Y", u"none"};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        s.change();
        for (const std::u16string &sid : sids) {
            Ref expected(child_by_sid_read_out(page, sid));
            for (int round = 0; round < 3; ++round) {
                Ref found;
                ASSERT_EQ(Element_GetElementBySIDW(page, sid.c_str(), found.out()), 0);
                EXPECT_EQ(found.o, expected.o) << a(sid.c_str()) << " round " << round;
            }
        }
    }
}

} // namespace
