// Walking a form in the legacy model, asking what its nodes are, renaming and retyping
// them, and the small structures the form node builds (unique names, tabbed lists,
// coordinates, cells).
#include <vector>

#include "Element_impl.h"
#include "Node_impl.h"
#include "OMUtils.h"
#include "OMUtils_impl.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "formNodeP_impl.h"
#include "formnodes_fixture.h"
#include "tamberly/tb_messages.h"
#include "tamberly/xfdl_functions.h"

using namespace nctest;

namespace {

// A form whose XFDL namespace is bound to the prefix "xfdl" and is not the default one;
// its page mixes items with elements of another namespace, and an option holds nested
// arguments.
std::string prefixed_form() {
    return std::string("<?xml version=\"1.0\"?>\n"
                       "<xfdl:XFDL xmlns:xfdl=\"") + kXfdl65 + "\" xmlns:custom=\"urn:example:custom\">\n"
           "<xfdl:page sid=\"PAGE1\">\n"
           "<xfdl:field sid=\"A\"><xfdl:value>a</xfdl:value><custom:extra>x</custom:extra></xfdl:field>\n"
           "<custom:note>between</custom:note>\n"
           "<custom:thing xfdl:sid=\"T\"><xfdl:value>t</xfdl:value></custom:thing>\n"
           "<xfdl:list sid=\"L\"><xfdl:group><xfdl:ae>one</xfdl:ae><xfdl:ae><xfdl:inner>deep</xfdl:inner></xfdl:ae>"
           "</xfdl:group></xfdl:list>\n"
           "<custom:note>last</custom:note>\n"
           "</xfdl:page>\n"
           "</xfdl:XFDL>\n";
}

// A 5.0 form with its global page.
std::string form50() {
    return "<?xml version=\"1.0\"?>\n"
           "<XFDL xmlns=\"http://www.tamberly.example/XFDL/5.0\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n"
           "<page sid=\"PAGE1\"><field sid=\"F\"><value>v</value></field></page>\n"
           "</XFDL>\n";
}

std::string text_of(TBWChar *owned) {
    std::string s = narrow(owned);
    cp_freeW(owned);
    return s;
}

std::string identifier(VQSObject node) {
    TBWChar *id = nullptr;
    if (ZFLGetIdentifierW(node, &id) != 0) return "<failed>";
    return id ? text_of(id) : "<none>";
}

std::string type_of(VQSObject node) {
    TBWChar *type = nullptr;
    if (ZFLGetTypeW(node, &type) != 0) return "<failed>";
    return type ? text_of(type) : "<none>";
}

// The child of `parent` whose identifier is `id` (the legacy walk), or null.
VQSObject child(VQSObject parent, const std::string &id) {
    for (VQSObject c = ZFLGetChildren(parent); c; c = ZFLGetNext(c))
        if (identifier(c) == id) return c;
    return nullptr;
}

// The node at a path of identifiers from `root`.
VQSObject at(VQSObject root, std::initializer_list<std::string> path) {
    VQSObject node = root;
    for (const std::string &id : path) {
        node = node ? child(node, id) : nullptr;
    }
    return node;
}

std::vector<std::string> walk_ids(VQSObject first) {
    std::vector<std::string> ids;
    for (VQSObject c = first; c; c = ZFLGetNext(c)) ids.push_back(identifier(c));
    return ids;
}

// The literal methods live in another part of the class; the tests that read literals
// through them fail when those are not there.
bool literals_available(VQSObject option) {
    clear_errors();
    TBWChar *probe = nullptr;
    bool ok = ZFLGetLiteralExW(option, nullptr, &probe) == 0 || !find_error(thread_errors(), 144);
    cp_freeW(probe);
    clear_errors();
    return ok;
}

// The keyword codes come from the form service; without it the tests that need them
// fail.
bool keyword_codes_available() {
    bool ok = ZFLFindCodeByNameW(u"field", 0x20000) == 0x2007 && ZFLFindCodeByNameW(u"value", 0x10000) == 0x4036;
    clear_errors();
    return ok;
}

// The legacy walk shows pages, items, options and arguments, passing over elements of
// other kinds, while the child count counts every element.
TEST(NodeCompatNavigation, TheWalkPassesOverOtherElements) {
    Form form;
    ASSERT_TRUE(read_form(prefixed_form(), form));
    VQSObject page = ZFLGetChildren(form.node);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(identifier(page), "PAGE1");
    EXPECT_EQ(walk_ids(ZFLGetChildren(page)), (std::vector<std::string>{"A", "T", "L"}));
    EXPECT_EQ(ZFLCountChildren(page), 5) << "the two notes count too";

    VQSObject a = at(form.node, {"PAGE1", "A"}), t = at(form.node, {"PAGE1", "T"}), l = at(form.node, {"PAGE1", "L"});
    ASSERT_TRUE(a && t && l);
    EXPECT_EQ(ZFLGetPrevious(t), a) << "the note between them is passed over";
    EXPECT_EQ(ZFLGetPrevious(a), nullptr);
    EXPECT_EQ(ZFLGetLast(a), l) << "the trailing note is passed over";
    EXPECT_EQ(ZFLGetLast(l), l);
    EXPECT_EQ(ZFLGetParent(a), page);
    EXPECT_EQ(ZFLGetParent(page), form.node);
    EXPECT_EQ(ZFLGetTopNode(at(form.node, {"PAGE1", "L", "group"})), form.node);

    clear_errors();
    EXPECT_EQ(ZFLGetParent(form.node), nullptr);
    EXPECT_TRUE(thread_errors().empty()) << "the form has no parent, which is no failure";
}

TEST(NodeCompatNavigation, KindsDepthsAndInformationOfEachKindOfNode) {
    Form form;
    ASSERT_TRUE(read_form(prefixed_form(), form));
    VQSObject group = at(form.node, {"PAGE1", "L", "group"});
    ASSERT_NE(group, nullptr);
    VQSObject firstArg = ZFLGetChildren(group);
    ASSERT_NE(firstArg, nullptr);
    VQSObject secondArg = ZFLGetNext(firstArg);
    ASSERT_NE(secondArg, nullptr);
    VQSObject inner = ZFLGetChildren(secondArg);
    ASSERT_NE(inner, nullptr);
    struct Case {
        const char *what;
        VQSObject node;
        uint32_t kind;
        int16_t depth;
        std::string type, identifier;
    } cases[] = {
        {"form", form.node, 1, 0, "<none>", "<none>"},
        {"page", at(form.node, {"PAGE1"}), 2, 1, "page", "PAGE1"},
        {"item", at(form.node, {"PAGE1", "A"}), 3, 2, "field", "A"},
        {"foreign item", at(form.node, {"PAGE1", "T"}), 3, 2, "custom:thing", "T"},
        {"option", at(form.node, {"PAGE1", "A", "value"}), 4, 3, "<none>", "value"},
        {"foreign option", at(form.node, {"PAGE1", "A", "custom:extra"}), 4, 3, "<none>", "custom:extra"},
        {"argument", firstArg, 5, 4, "<none>", "<none>"},
        {"nested argument", inner, 5, 5, "<none>", "inner"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.node, nullptr);
        uint32_t kind = 0;
        EXPECT_EQ(ZFLGetNodeType(c.node, &kind), 0);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(ZFLGetDepth(c.node), c.depth);
        EXPECT_EQ(type_of(c.node), c.type);
        EXPECT_EQ(identifier(c.node), c.identifier);
    }

    TBWChar *type = nullptr, *literal = nullptr, *compute = nullptr, *id = nullptr;
    ASSERT_EQ(ZFLGetInfoExW(at(form.node, {"PAGE1", "A", "value"}), &type, &literal, &compute, &id, nullptr), 0);
    EXPECT_EQ(type, nullptr);
    EXPECT_EQ(text_of(literal), "a");
    EXPECT_EQ(compute, nullptr);
    EXPECT_EQ(text_of(id), "value");
}

TEST(NodeCompatNavigation, TheGlobalPageIsTypedGlobalBeforeVersion6) {
    struct Case {
        const char *what;
        std::string bytes;
        std::string type;
    } cases[] = {{"5.0", form50(), "global"}, {"6.5", sample_form(), "globalpage"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Form form;
        ASSERT_TRUE(read_form(c.bytes, form));
        VQSObject globalPage = ZFLGetChildren(form.node);
        ASSERT_NE(globalPage, nullptr);
        EXPECT_EQ(type_of(globalPage), c.type);
        EXPECT_EQ(identifier(globalPage), "global");
    }
}

TEST(NodeCompatNavigation, KeptInformationStringsStayUntilTheValueChanges) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    VQSObject days = at(form.node, {"PAGE1", "DAYS", "value"});
    ASSERT_NE(days, nullptr);
    TBWChar *compute1 = nullptr, *id1 = nullptr, *compute2 = nullptr, *id2 = nullptr;
    ASSERT_EQ(ZFLGetInfoW(days, nullptr, nullptr, &compute1, &id1), 0);
    EXPECT_EQ(narrow(compute1), "'1' + '2'");
    EXPECT_EQ(narrow(id1), "value");
    ASSERT_EQ(ZFLGetInfoW(days, nullptr, nullptr, &compute2, &id2), 0);
    EXPECT_EQ(compute1, compute2) << "an unchanged value gives the same pointer";
    EXPECT_EQ(id1, id2);
    ASSERT_EQ(ZFLSetIdentifierW(days, u"custom:v"), -1) << "the prefix is bound nowhere in this form";
    ASSERT_EQ(ZFLSetIdentifierW(days, u"amount"), 0);
    ASSERT_EQ(ZFLGetInfoW(days, nullptr, nullptr, nullptr, &id2), 0);
    EXPECT_EQ(narrow(id2), "amount");
}

TEST(NodeCompatNavigation, RenamingOptionsAndItemsKeepsTheirNamespaces) {
    Form form;
    ASSERT_TRUE(read_form(prefixed_form(), form));
    VQSObject value = at(form.node, {"PAGE1", "A", "value"});
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(ZFLSetIdentifierW(value, u"amount"), 0);
    EXPECT_EQ(identifier(value), "amount");
    TBWChar *prefix = nullptr, *ns = nullptr;
    ASSERT_EQ(ZFLGetPrefixW(value, &prefix), 0);
    EXPECT_EQ(text_of(prefix), "xfdl") << "the XFDL namespace is not the default one here";
    ASSERT_EQ(ZFLGetNamespaceURIW(value, &ns), 0);
    EXPECT_EQ(text_of(ns), kXfdl65);

    VQSObject extra = at(form.node, {"PAGE1", "A", "custom:extra"});
    ASSERT_NE(extra, nullptr);
    ASSERT_EQ(ZFLSetIdentifierW(extra, u"custom:renamed"), 0);
    EXPECT_EQ(identifier(extra), "custom:renamed");
    // This form has no default namespace: a prefix bound nowhere must not rename the
    // option into no namespace.
    EXPECT_EQ(ZFLSetIdentifierW(extra, u"unbound:x"), -1);
    EXPECT_EQ(identifier(extra), "custom:renamed");

    // The form and the pages and items: the form ignores it, the others take a new sid.
    EXPECT_EQ(ZFLSetIdentifierW(form.node, u"ignored"), 0);
    EXPECT_EQ(identifier(form.node), "<none>");
    VQSObject item = at(form.node, {"PAGE1", "A"});
    ASSERT_EQ(ZFLSetIdentifierW(item, u"B"), 0);
    EXPECT_EQ(identifier(item), "B");
    EXPECT_EQ(type_of(item), "field");
}

TEST(NodeCompatNavigation, OnlyItemsCanBeRetyped) {
    Form form;
    ASSERT_TRUE(read_form(prefixed_form(), form));
    clear_errors();
    EXPECT_EQ(ZFLSetTypeW(at(form.node, {"PAGE1", "A", "value"}), u"label"), -1);
    EXPECT_NE(find_error(thread_errors(), 118, 2136), nullptr);
    EXPECT_EQ(ZFLSetTypeW(at(form.node, {"PAGE1"}), u"label"), -1);
}

// The reference code is kept once read; renames and retypes clear it, so that it follows
// the node's new name.
TEST(NodeCompatNavigation, ReferenceCodesFollowRenamesAndRetypes) {
    Form form;
    ASSERT_TRUE(read_form(prefixed_form(), form));
    VQSObject thing = at(form.node, {"PAGE1", "T"});
    VQSObject extra = at(form.node, {"PAGE1", "A", "custom:extra"});
    VQSObject argument = ZFLGetChildren(at(form.node, {"PAGE1", "L", "group"}));
    ASSERT_TRUE(thing && extra && argument);
    EXPECT_EQ(ZFLGetRefCode(thing), 0x3FFF) << "an item type outside the XFDL namespaces";
    EXPECT_EQ(ZFLGetRefCode(extra), 0x7FFF) << "an option outside the XFDL namespaces";
    EXPECT_EQ(ZFLGetRefCode(argument), 0x7FFF);
    ASSERT_TRUE(keyword_codes_available()) << "the form service's keyword codes are not there";

    VQSObject item = at(form.node, {"PAGE1", "A"}), value = at(form.node, {"PAGE1", "A", "value"});
    EXPECT_EQ(ZFLGetRefCode(item), 0x2007);
    EXPECT_EQ(ZFLGetRefCode(value), 0x4036);

    int16_t label = ZFLFindCodeByNameW(u"label", 0x20000);
    ASSERT_EQ(ZFLSetTypeW(item, u"label"), 0);
    EXPECT_EQ(ZFLGetRefCode(item), label);
    EXPECT_EQ(type_of(item), "label");
    TBWChar *prefix = nullptr;
    ASSERT_EQ(ZFLGetPrefixW(item, &prefix), 0);
    EXPECT_EQ(text_of(prefix), "xfdl") << "the element became xfdl:label";

    ASSERT_EQ(ZFLSetRefCode(item, 0x2007), 0);
    EXPECT_EQ(type_of(item), "field");
    EXPECT_EQ(ZFLGetRefCode(item), 0x2007);

    ASSERT_EQ(ZFLSetIdentifierW(value, u"custom:extra2"), 0);
    EXPECT_EQ(ZFLGetRefCode(value), 0x7FFF) << "the option left the XFDL namespace";
    ASSERT_EQ(ZFLSetIdentifierW(extra, u"value"), 0);
    EXPECT_EQ(ZFLGetRefCode(extra), 0x4036) << "the option joined the XFDL namespace as value";

    ASSERT_EQ(ZFLSetTypeW(thing, u"field"), 0);
    EXPECT_EQ(ZFLGetRefCode(thing), 0x2007);

    // Names in an XFDL namespace that the tables do not know.
    ASSERT_EQ(ZFLSetIdentifierW(extra, u"nosuchoption"), 0);
    EXPECT_EQ(ZFLGetRefCode(extra), 0x7FFF);
    ASSERT_EQ(ZFLSetTypeW(thing, u"nosuchitem"), 0);
    EXPECT_EQ(ZFLGetRefCode(thing), 0x3FFF);
}

TEST(NodeCompatNavigation, UniqueNamesCountPastTheTakenOnes) {
    // An item with options opt1 .. opt33000 (the counter runs past 32767) and a page with
    // items ITEM1 .. ITEM3000 (each search takes one walk of the children).
    std::string options, items;
    for (int i = 1; i <= 33000; ++i) options += "<opt" + std::to_string(i) + "/>";
    for (int i = 1; i <= 3000; ++i) items += "<field sid=\"ITEM" + std::to_string(i) + "\"/>";
    std::string bytes = std::string("<XFDL xmlns=\"") + kXfdl65 + "\"><page sid=\"PAGE1\">"
                        "<field sid=\"FIELD1\"/><field sid=\"FIELD2\"/><field sid=\"MANY\">" + options +
                        "</field></page><page sid=\"PAGE2\">" + items + "</page></XFDL>";
    Form form;
    ASSERT_TRUE(read_form(bytes, form));
    VQSObject page = at(form.node, {"PAGE1"}), many = at(form.node, {"PAGE1", "MANY"});
    VQSObject page2 = ZFLGetNext(page);
    ASSERT_TRUE(page && many && page2);
    struct Case {
        const char *what;
        VQSObject node;
        const char16_t *prefix;
        std::string expected;
    } cases[] = {
        {"page with FIELD1 and FIELD2", page, u"FIELD", "FIELD3"},
        {"page, unused prefix", page, u"OTHER", "OTHER1"},
        {"form", form.node, u"PAGE", "PAGE3"},
        {"page with 3000 items", page2, u"ITEM", "ITEM3001"},
        {"item with 33000 options", many, u"opt", "opt33001"},
        {"Latin-1 letters, digits and colons", many, u"\u00e9t\u00e9_2:x", "\xc3\xa9t\xc3\xa9_2:x1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TBWChar *name = ZFLGenerateUniqueNameW(c.node, c.prefix);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(text_of(name), c.expected);
    }
    for (const char16_t *bad : {u"1abc", u"", u"a b", u"x-y", u"\u0100"}) {
        clear_errors();
        EXPECT_EQ(ZFLGenerateUniqueNameW(page, bad), nullptr);
        EXPECT_NE(find_error(thread_errors(), 12308, 2147), nullptr);
    }
}

TEST(NodeCompatNavigation, CellsAreBuiltOnPagesOnly) {
    Form form;
    ASSERT_TRUE(read_form(prefixed_form(), form));
    VQSObject page = at(form.node, {"PAGE1"});
    VQSObject cell = nullptr;
    ASSERT_EQ(ZFLCreateCellW(page, u"CELL1", u"choices", &cell), 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell, at(form.node, {"PAGE1", "CELL1"}));
    EXPECT_EQ(type_of(cell), "cell");
    TBWChar *prefix = nullptr;
    ASSERT_EQ(ZFLGetPrefixW(cell, &prefix), 0);
    EXPECT_EQ(text_of(prefix), "xfdl");
    VQSObject group = ZFLGetChildren(cell);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(identifier(group), "group");
    TBWChar *literal = nullptr;
    ASSERT_EQ(ZFLGetInfoExW(group, nullptr, &literal, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(text_of(literal), "choices");

    clear_errors();
    VQSObject none = nullptr;
    EXPECT_EQ(ZFLCreateCellW(at(form.node, {"PAGE1", "A"}), u"CELL2", u"g", &none), -1);
    EXPECT_EQ(none, nullptr);
    EXPECT_NE(find_error(thread_errors(), 107, 101444), nullptr);
}

TEST(NodeCompatNavigation, WhatTheDomDoesNotKeep) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    int32_t first = 7, last = 7;
    EXPECT_EQ(ZFLGetLineNumbers(form.node, &first, &last), 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
    clear_errors();
    EXPECT_EQ(ZFLNodeDebugW(form.node, 1), nullptr);
    EXPECT_NE(find_error(thread_errors(), 144, 2149), nullptr);
}

// Literals of a run of siblings joined by tabs; needs the literal methods.
TEST(NodeCompatNavigation, TabbedListsJoinTheLiteralsOfTheFollowingSiblings) {
    std::string bytes = std::string("<XFDL xmlns=\"") + kXfdl65 + "\"><page sid=\"P\"><list sid=\"L\"><group>"
                        "<ae>a</ae><ae>b</ae><ae>c</ae></group></list></page></XFDL>";
    Form form;
    ASSERT_TRUE(read_form(bytes, form));
    VQSObject first = ZFLGetChildren(at(form.node, {"P", "L", "group"}));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(literals_available(first)) << "the literal methods are not there";
    TBWChar *list = ZFLBuildTabbedListW(first);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(text_of(list), "a\tb\tc");
    list = ZFLBuildTabbedListW(ZFLGetNext(ZFLGetNext(first)));
    EXPECT_EQ(text_of(list), "c");
}

// Coordinates in thousandths of the box, kept inside it, written as the arguments "[0]"
// and "[1]" of the option "coordinates" (references resolved by the compute module's
// reference scheme, which creates the array elements).
TEST(NodeCompatNavigation, CoordinatesAreThousandthsOfTheBox) {
    struct Case {
        int16_t x, y, left, top, width, height;
        const char *first, *second; // null: nothing written
    } cases[] = {
        {150, 60, 100, 50, 200, 40, "250", "250"},
        {50, 100, 100, 50, 200, 40, "0", "1000"},   // left of the box, below it
        {150, 60, 100, 50, 0, 40, nullptr, nullptr}, // no width: nothing
        {32767, 32767, -32768, -32768, 32767, 32767, "1000", "1000"},
    };
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    ASSERT_TRUE(literals_available(at(form.node, {"PAGE1", "NAME", "value"}))) << "the literal methods are not there";
    const char *items[] = {"TITLE", "NAME", "DAYS", "SUBMIT"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(items[i]);
        VQSObject item = at(form.node, {"PAGE1", items[i]});
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(ZFLSetCoordinates(item, c.x, c.y, c.left, c.top, c.width, c.height), 0);
        VQSObject option = ZFLDereferenceW(item, u"coordinates", 0, 0x10000);
        ASSERT_NE(option, nullptr) << "the option is made even when nothing is written";
        VQSObject x = ZFLGetChildren(option);
        if (!c.first) {
            EXPECT_EQ(x, nullptr);
            continue;
        }
        ASSERT_NE(x, nullptr);
        TBWChar *a = nullptr, *b = nullptr;
        ASSERT_EQ(ZFLGetLiteralExW(x, nullptr, &a), 0);
        ASSERT_EQ(ZFLGetLiteralExW(ZFLGetNext(x), nullptr, &b), 0);
        EXPECT_EQ(text_of(a), c.first);
        EXPECT_EQ(text_of(b), c.second);
    }
}

} // namespace

// Asking a node for its identifier asks its element's methods as the element's table holds
// them, and the node's own ZFLGetInfoEx as the node's table holds it: methods replaced on
// the objects answer, a pre-function hook hears of every method, and a failing method is
// recorded as its C function records it (the same kind, cause, location and message). The
// element's form node is found through the user data its table answers with.
namespace {

std::vector<int32_t> g_hooked;

int32_t shown_local_name(VQSObject, TBWChar **out) {
    *out = cp_strdupW(u"shown");
    return 0;
}
int32_t outside_xfdl(VQSObject, int32_t *out) {
    *out = -1;
    return 0;
}
int32_t failing_type(VQSObject, uint32_t *) { return 77; }
int32_t replaced_info(VQSObject, TBWChar **, TBWChar **, TBWChar **, TBWChar **identifier, const TBWChar *) {
    if (identifier) *identifier = cp_strdupW(u"replaced");
    return 0;
}
Node_GetUserData_SlotW g_getUserData = nullptr;
int32_t g_userDataAsked = 0;
int32_t counting_get_user_data(VQSObject node, const TBWChar *key, VQSObject *data) {
    ++g_userDataAsked;
    return g_getUserData(node, key, data);
}
int16_t listening_hook(VQSObject, int32_t methodId) {
    g_hooked.push_back(methodId);
    return 0;
}

bool same_record(const ErrorRec &a, const ErrorRec &b) {
    return a.kind == b.kind && a.cause == b.cause && a.location == b.location && a.message == b.message;
}

} // namespace

TEST(NodeCompatNavigation, IdentifiersAskTheMethodsTheObjectsHold) {
    Form form;
    ASSERT_TRUE(read_form(prefixed_form(), form));
    VQSObject element = value_element(form.root, u"A");
    ASSERT_NE(element, nullptr);
    VQSObject node = nullptr;
    ASSERT_EQ(OMUtils_ConvertToFormNodeP(element, &node), 0);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(identifier(node), "value");

    struct Case {
        const char *what;
        VQSObject object;
        int32_t (*install)(VQSObject, VQSProc, int32_t);
        int32_t level, slot, id;
        VQSProc replacement;
        std::string expected;
    };
    auto nodeInstall = [](VQSObject o, VQSProc p, int32_t id) { return int32_t{formNodeP_SetObjectProcW(o, p, id)}; };
    const Case cases[] = {
        {"the local name", element, Node_SetObjectProcW, Node_LEVEL, Node_Slot_GetLocalName, Node_ID_GetLocalName,
         reinterpret_cast<VQSProc>(&shown_local_name), "shown"},
        {"the namespace test", element, Node_SetObjectProcW, Node_LEVEL, Node_Slot_IsInXFDLNamespace,
         Node_ID_IsInXFDLNamespace, reinterpret_cast<VQSProc>(&outside_xfdl), "xfdl:value"},
        {"the node's information", node, nodeInstall, formNodeP_LEVEL, formNodeP_Slot_ZFLGetInfoEx,
         formNodeP_ID_ZFLGetInfoEx, reinterpret_cast<VQSProc>(&replaced_info), "replaced"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VQSProc original = c.object->vepv->levels[c.level]->slots[c.slot];
        ASSERT_EQ(c.install(c.object, c.replacement, c.id), 0);
        EXPECT_EQ(identifier(node), c.expected);
        ASSERT_EQ(c.install(c.object, original, c.id), 0);
        EXPECT_EQ(identifier(node), "value");
    }

    // A failing kind: the records of the C function's own failure come first.
    VQSProc originalType = element->vepv->levels[Element_LEVEL]->slots[Element_Slot_GetXFDLType];
    ASSERT_EQ(Element_SetObjectProcW(element, reinterpret_cast<VQSProc>(&failing_type), Element_ID_GetXFDLType), 0);
    clear_errors();
    uint32_t kind = 0;
    EXPECT_NE(Element_GetXFDLType(element, &kind), 0);
    const std::vector<ErrorRec> ofFunction = thread_errors();
    clear_errors();
    EXPECT_EQ(identifier(node), "<failed>");
    const std::vector<ErrorRec> ofIdentifier = thread_errors();
    clear_errors();
    ASSERT_EQ(ofFunction.size(), 1u);
    ASSERT_GT(ofIdentifier.size(), 1u);
    EXPECT_TRUE(same_record(ofIdentifier[0], ofFunction[0]))
        << ofIdentifier[0].kind << " " << ofIdentifier[0].cause << " " << ofIdentifier[0].location << " "
        << ofIdentifier[0].message;
    EXPECT_EQ(ofFunction[0].cause, 77);
    EXPECT_EQ(ofFunction[0].location, Element_ID_GetXFDLType);
    ASSERT_EQ(Element_SetObjectProcW(element, originalType, Element_ID_GetXFDLType), 0);

    // A pre-function hook on the element hears what it hears when the element's C functions
    // are called. The replacements above gave the element tables of its own (no other
    // element shares them), where the hook is set as a class sets it.
    VQSObject other = element_by_sid(form.root, u"A");
    ASSERT_NE(other, nullptr);
    ASSERT_NE(element->vepv, other->vepv);
    VQSObject_ReleaseRef(other);
    EPV *root = element->vepv->levels[0];
    ASSERT_GE(root->version, 0x02000300u) << "a table that old is never asked for its hook";
    ASSERT_GT(root->slotCount, VQS_ROOT_PRE_FUNCTION);
    ASSERT_EQ(root->slots[VQS_ROOT_PRE_FUNCTION], nullptr);
    root->slots[VQS_ROOT_PRE_FUNCTION] = reinterpret_cast<VQSProc>(&listening_hook);
    g_hooked.clear();
    TBWChar *local = nullptr;
    int32_t inXfdl = 0;
    EXPECT_EQ(Element_GetXFDLType(element, &kind), 0);
    EXPECT_EQ(Node_GetLocalNameW(element, &local), 0);
    EXPECT_EQ(Node_IsInXFDLNamespace(element, &inXfdl), 0);
    cp_freeW(local);
    const std::vector<int32_t> ofFunctions = g_hooked;
    EXPECT_EQ(ofFunctions, (std::vector<int32_t>{Element_ID_GetXFDLType, Node_ID_GetLocalName, Node_ID_IsInXFDLNamespace}));
    g_hooked.clear();
    EXPECT_EQ(identifier(node), "value");
    EXPECT_EQ(g_hooked, ofFunctions);
    root->slots[VQS_ROOT_PRE_FUNCTION] = nullptr;

    // The object model finds the element's form node through the user data the element's
    // table answers with.
    g_getUserData = reinterpret_cast<Node_GetUserData_SlotW>(element->vepv->levels[Node_LEVEL]->slots[Node_Slot_GetUserData]);
    ASSERT_EQ(Node_SetObjectProcW(element, reinterpret_cast<VQSProc>(&counting_get_user_data), Node_ID_GetUserData), 0);
    g_userDataAsked = 0;
    VQSObject again = nullptr;
    ASSERT_EQ(OMUtils_ConvertToFormNodeP(element, &again), 0);
    EXPECT_EQ(again, node);
    EXPECT_EQ(g_userDataAsked, 1);
    ASSERT_EQ(Node_SetObjectProcW(element, reinterpret_cast<VQSProc>(g_getUserData), Node_ID_GetUserData), 0);
    VQSObject_ReleaseRef(element);
}

// The walk finds an element's form node through the object-model utilities' conversion as
// the utilities singleton's table holds it: a conversion replaced on the singleton answers,
// a failing one is recorded as OMUtils_ConvertToFormNodeP records it, and a pre-function
// hook on the singleton hears every conversion.
namespace {

OMUtils_ConvertToFormNodeP_SlotW g_convert = nullptr;
int32_t g_converted = 0;
int32_t counting_convert(VQSObject utils, VQSObject node, VQSObject *formNode) {
    ++g_converted;
    return g_convert(utils, node, formNode);
}
int32_t failing_convert(VQSObject, VQSObject, VQSObject *) { return 77; }
std::vector<int32_t> g_utilsHooked;
int16_t utils_hook(VQSObject, int32_t methodId) {
    g_utilsHooked.push_back(methodId);
    return 0;
}

} // namespace

TEST(NodeCompatNavigation, TheWalkAsksTheUtilitiesSingletonsConversion) {
    Form form;
    ASSERT_TRUE(read_form(prefixed_form(), form));
    VQSObject page = ZFLGetChildren(form.node);
    ASSERT_NE(page, nullptr);
    VQSObject utils = nullptr;
    ASSERT_EQ(OMUtils_GetSingleton(&utils), 0);
    ASSERT_NE(utils, nullptr);
    const VQSProc original = utils->vepv->levels[OMUtils_LEVEL]->slots[OMUtils_Slot_ConvertToFormNodeP];
    g_convert = reinterpret_cast<OMUtils_ConvertToFormNodeP_SlotW>(original);

    // Replaced: the walk's next sibling and first child are converted by the replacement.
    ASSERT_EQ(OMUtils_SetObjectProcW(utils, reinterpret_cast<VQSProc>(&counting_convert),
                                     OMUtils_ID_ConvertToFormNodeP),
              0);
    g_converted = 0;
    VQSObject item = ZFLGetChildren(page);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(g_converted, 1);
    EXPECT_NE(ZFLGetNext(item), nullptr);
    EXPECT_EQ(g_converted, 2);

    // Failing: the records of the C function's own failure come first.
    ASSERT_EQ(OMUtils_SetObjectProcW(utils, reinterpret_cast<VQSProc>(&failing_convert),
                                     OMUtils_ID_ConvertToFormNodeP),
              0);
    clear_errors();
    VQSObject none = reinterpret_cast<VQSObject>(&g_converted);
    EXPECT_NE(OMUtils_ConvertToFormNodeP(item, &none), 0);
    EXPECT_EQ(none, nullptr);
    const std::vector<ErrorRec> ofFunction = thread_errors();
    clear_errors();
    EXPECT_EQ(ZFLGetChildren(page), nullptr);
    const std::vector<ErrorRec> ofWalk = thread_errors();
    clear_errors();
    ASSERT_EQ(ofFunction.size(), 1u);
    ASSERT_GE(ofWalk.size(), 1u);
    EXPECT_TRUE(same_record(ofWalk[0], ofFunction[0]));
    EXPECT_EQ(ofFunction[0].cause, 77);
    EXPECT_EQ(ofFunction[0].location, OMUtils_ID_ConvertToFormNodeP);
    ASSERT_EQ(OMUtils_SetObjectProcW(utils, original, OMUtils_ID_ConvertToFormNodeP), 0);

    // A pre-function hook on the singleton's own table hears the walk's conversions.
    EPV *root = utils->vepv->levels[0];
    ASSERT_GT(root->slotCount, VQS_ROOT_PRE_FUNCTION);
    ASSERT_EQ(root->slots[VQS_ROOT_PRE_FUNCTION], nullptr);
    root->slots[VQS_ROOT_PRE_FUNCTION] = reinterpret_cast<VQSProc>(&utils_hook);
    g_utilsHooked.clear();
    EXPECT_EQ(ZFLGetChildren(page), item);
    EXPECT_EQ(g_utilsHooked, std::vector<int32_t>{OMUtils_ID_ConvertToFormNodeP});
    root->slots[VQS_ROOT_PRE_FUNCTION] = nullptr;
    g_utilsHooked.clear();
    EXPECT_EQ(ZFLGetChildren(page), item);
    EXPECT_TRUE(g_utilsHooked.empty());
    VQSObject_ReleaseRef(utils);
}

// The walk's first child and next sibling ask the element's methods as the element's table
// holds them and count the objects as their reference methods count them, whether the DOM
// module's one-call step or the methods themselves take the step: a next sibling or first
// child replaced on the element answers, a pre-function hook on the element hears the
// method, and an element reached whose reference methods are replaced hears the reference
// the method's answer holds taken and given back.
namespace {

Node_GetNextSiblingByType_SlotW g_nextBefore = nullptr;
Node_GetFirstChildByType_SlotW g_firstBefore = nullptr;
int32_t g_stepsHeard = 0;
int32_t counting_next(VQSObject node, int16_t type, VQSObject *out) {
    ++g_stepsHeard;
    return g_nextBefore(node, type, out);
}
int32_t counting_first(VQSObject node, int16_t type, VQSObject *out) {
    ++g_stepsHeard;
    return g_firstBefore(node, type, out);
}
std::vector<int32_t> g_stepHooked;
int16_t step_hook(VQSObject, int32_t methodId) {
    g_stepHooked.push_back(methodId);
    return 0;
}
struct HeardRefs {
    static inline VQSRefProc addBefore = nullptr, releaseBefore = nullptr;
    static inline int adds = 0, releases = 0;
    static TBStatus add(VQSObject o) { return ++adds, addBefore(o); }
    static TBStatus release(VQSObject o) { return ++releases, releaseBefore(o); }
};

// The element object of a form node (a reference).
VQSObject element_object(VQSObject formNode) {
    VQSObject element = nullptr;
    return OMUtils_ConvertToNode(formNode, &element) == 0 ? element : nullptr;
}

// Gives `object` method tables of its own (installing its own clone method does), which a
// program then fills.
EPV *own_tables(VQSObject object, int32_t level) {
    if (VQSObject_SetObjectProcW(object, object->vepv->levels[0]->slots[VQS_ROOT_CLONE], VQS_ID_CLONE) != 0)
        return nullptr;
    return object->vepv->levels[level];
}

} // namespace

TEST(NodeCompatNavigation, TheWalksStepsAskTheMethodsAndReferencesTheElementsHold) {
    Form form;
    ASSERT_TRUE(read_form(prefixed_form(), form));
    VQSObject page = ZFLGetChildren(form.node);
    ASSERT_NE(page, nullptr);
    // Every step taken once, so that every element reached has its object and its form node.
    ASSERT_EQ(walk_ids(ZFLGetChildren(page)), (std::vector<std::string>{"A", "T", "L"}));
    ASSERT_EQ(identifier(ZFLGetNext(ZFLGetChildren(page))), "T");

    enum class What { Next, First, Hook, References };
    struct Case {
        const char *name;
        What what;
    };
    const Case cases[] = {
        {"the next sibling replaced on the element", What::Next},
        {"the first child replaced on the page's element", What::First},
        {"a pre-function hook on the element", What::Hook},
        {"the reference methods replaced on the element reached", What::References},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case: the form read again, its nodes walked once.
        Form again;
        ASSERT_TRUE(read_form(prefixed_form(), again));
        VQSObject p = ZFLGetChildren(again.node);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(walk_ids(ZFLGetChildren(p)), (std::vector<std::string>{"A", "T", "L"}));
        // A, then T (a note of another namespace passed over between them), then L (nothing
        // between T and L: the step from T reaches L's element at once).
        VQSObject first = ZFLGetChildren(p), second = first ? ZFLGetNext(first) : nullptr;
        VQSObject third = second ? ZFLGetNext(second) : nullptr;
        ASSERT_TRUE(first && second && third);
        VQSObject pageElement = element_object(p), secondElement = element_object(second),
                  thirdElement = element_object(third);
        ASSERT_TRUE(pageElement && secondElement && thirdElement);
        int32_t countBefore = 0, countAfter = 0;
        ASSERT_EQ(VQSObject_GetRefCount(thirdElement, &countBefore), 0);
        g_stepsHeard = 0;
        g_stepHooked.clear();
        HeardRefs::adds = HeardRefs::releases = 0;
        switch (c.what) {
        case What::Next:
            g_nextBefore = reinterpret_cast<Node_GetNextSiblingByType_SlotW>(
                secondElement->vepv->levels[Node_LEVEL]->slots[Node_Slot_GetNextSiblingByType]);
            ASSERT_EQ(Node_SetObjectProcW(secondElement, reinterpret_cast<VQSProc>(&counting_next),
                                          Node_ID_GetNextSiblingByType),
                      0);
            EXPECT_EQ(ZFLGetNext(second), third);
            EXPECT_EQ(g_stepsHeard, 1);
            break;
        case What::First:
            g_firstBefore = reinterpret_cast<Node_GetFirstChildByType_SlotW>(
                pageElement->vepv->levels[Node_LEVEL]->slots[Node_Slot_GetFirstChildByType]);
            ASSERT_EQ(Node_SetObjectProcW(pageElement, reinterpret_cast<VQSProc>(&counting_first),
                                          Node_ID_GetFirstChildByType),
                      0);
            EXPECT_EQ(ZFLGetChildren(p), first);
            EXPECT_EQ(g_stepsHeard, 1);
            break;
        case What::Hook: {
            EPV *root = own_tables(secondElement, 0);
            ASSERT_NE(root, nullptr);
            ASSERT_GT(root->slotCount, VQS_ROOT_PRE_FUNCTION);
            root->slots[VQS_ROOT_PRE_FUNCTION] = reinterpret_cast<VQSProc>(&step_hook);
            EXPECT_EQ(ZFLGetNext(second), third);
            root->slots[VQS_ROOT_PRE_FUNCTION] = nullptr;
            EXPECT_EQ(g_stepHooked, std::vector<int32_t>{Node_ID_GetNextSiblingByType});
            break;
        }
        case What::References: {
            EPV *root = own_tables(thirdElement, 0);
            ASSERT_NE(root, nullptr);
            HeardRefs::addBefore = reinterpret_cast<VQSRefProc>(root->slots[VQS_ROOT_ADD_REF]);
            HeardRefs::releaseBefore = reinterpret_cast<VQSRefProc>(root->slots[VQS_ROOT_RELEASE_REF]);
            root->slots[VQS_ROOT_ADD_REF] = reinterpret_cast<VQSProc>(&HeardRefs::add);
            root->slots[VQS_ROOT_RELEASE_REF] = reinterpret_cast<VQSProc>(&HeardRefs::release);
            EXPECT_EQ(ZFLGetNext(second), third);
            EXPECT_EQ(HeardRefs::adds, 1);
            EXPECT_EQ(HeardRefs::releases, 1);
            root->slots[VQS_ROOT_ADD_REF] = reinterpret_cast<VQSProc>(HeardRefs::addBefore);
            root->slots[VQS_ROOT_RELEASE_REF] = reinterpret_cast<VQSProc>(HeardRefs::releaseBefore);
            break;
        }
        }
        // The element reached keeps its object, its count and its form node.
        ASSERT_EQ(VQSObject_GetRefCount(thirdElement, &countAfter), 0);
        EXPECT_EQ(countAfter, countBefore);
        VQSObject formNode = nullptr;
        ASSERT_EQ(OMUtils_ConvertToFormNodeP(thirdElement, &formNode), 0);
        EXPECT_EQ(formNode, third);
        for (VQSObject e : {pageElement, secondElement, thirdElement}) VQSObject_ReleaseRef(e);
    }
}

// A walk makes each element's object before its form node, in the order of the elements, and
// an object for every element it passes over, as the methods make them: class listeners hear
// the same objects made in the same order. An element whose object a program holds is reached
// with that object and keeps its count; its form node is the one the object model gives.
namespace {

bool g_recordMade = false;
std::string g_made;
TBStatus element_made(VQSObject) {
    if (g_recordMade) g_made += 'E';
    return 0;
}
TBStatus form_node_made(VQSObject) {
    if (g_recordMade) g_made += 'F';
    return 0;
}
int32_t element_activated(VQSObject o, uintptr_t) { return element_made(o); }
int32_t form_node_activated(VQSObject o, uintptr_t) { return form_node_made(o); }

// A class's listeners are fixed once it has objects: they are registered as the system has
// started, before any test reads a form; they record only while a test asks them to.
bool g_madeListened = false;
struct MadeObjectsListened : ::testing::Environment {
    void SetUp() override {
        constexpr uint32_t kVersion = 0x01000300u;
        const char16_t *elementClass = u"com.Tamberly.dom.xerces.XercesElement";
        const char16_t *formNodeClass = u"com.vexo.xfdl.DOMformNodeP";
        g_madeListened = VQSObject_RegisterClassStartupListenerW(elementClass, kVersion, &element_made, 0) == 0 &&
                         VQSObject_RegisterClassActivateListenerW(elementClass, kVersion, &element_activated, 0) == 0 &&
                         VQSObject_RegisterClassStartupListenerW(formNodeClass, kVersion, &form_node_made, 0) == 0 &&
                         VQSObject_RegisterClassActivateListenerW(formNodeClass, kVersion, &form_node_activated, 0) == 0;
    }
};

} // namespace

TEST(NodeCompatNavigation, AWalkMakesTheObjectsTheMethodsMakeInTheirOrder) {
    ASSERT_TRUE(g_madeListened) << "the class listeners are registered before any object of the classes is made";
    // A first walk anywhere in the process: the step is known from here on.
    {
        Form warm;
        ASSERT_TRUE(read_form(prefixed_form(), warm));
        ASSERT_EQ(walk_ids(ZFLGetChildren(ZFLGetChildren(warm.node))), (std::vector<std::string>{"A", "T", "L"}));
    }
    Form form;
    ASSERT_TRUE(read_form(prefixed_form(), form));
    VQSObject page = ZFLGetChildren(form.node);
    ASSERT_NE(page, nullptr);
    g_made.clear();
    g_recordMade = true;
    VQSObject a = ZFLGetChildren(page);
    const std::string ofFirst = g_made;
    VQSObject t = a ? ZFLGetNext(a) : nullptr;
    VQSObject l = t ? ZFLGetNext(t) : nullptr;
    VQSObject none = l ? ZFLGetNext(l) : reinterpret_cast<VQSObject>(&g_made);
    g_recordMade = false;
    ASSERT_TRUE(a && t && l);
    EXPECT_EQ(none, nullptr);
    // A's object and form node; the note's object, T's object and form node; L's; the last
    // note's object.
    EXPECT_EQ(ofFirst, "EF");
    EXPECT_EQ(g_made, "EFEEFEFE");

    // Walked again: nothing is made, and an object a program holds keeps its count.
    VQSObject held = element_object(t);
    ASSERT_NE(held, nullptr);
    int32_t before = 0, after = 0;
    ASSERT_EQ(VQSObject_GetRefCount(held, &before), 0);
    g_made.clear();
    g_recordMade = true;
    EXPECT_EQ(ZFLGetChildren(page), a);
    EXPECT_EQ(ZFLGetNext(a), t);
    EXPECT_EQ(ZFLGetNext(t), l);
    g_recordMade = false;
    EXPECT_EQ(g_made, "");
    ASSERT_EQ(VQSObject_GetRefCount(held, &after), 0);
    EXPECT_EQ(after, before);
    VQSObject formNode = nullptr;
    ASSERT_EQ(OMUtils_ConvertToFormNodeP(held, &formNode), 0);
    EXPECT_EQ(formNode, t);
    VQSObject_ReleaseRef(held);
}

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    ::testing::AddGlobalTestEnvironment(new MadeObjectsListened);
    return RUN_ALL_TESTS();
}
