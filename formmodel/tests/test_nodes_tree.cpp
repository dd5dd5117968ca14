// The standard node factory, object-model node and container: binding to DOM nodes, named
// ordered lists, name lookup, and parents that never dangle.
#include <vector>

#include "Container.h"
#include "NodeFactory.h"
#include "OMNode.h"
#include "nodes_fixture.h"
#include "tamberly/argsmap.h"

using namespace nodestest;

namespace {

// Drives the node factory, the object-model node and the container through their C-style calls and
// compares statuses, returned objects and reference counts. Objects come from make with one
// reference that the test owns, so a higher count shows what a DOM node's user data or a container
// list holds. A parent link adds no reference, so several tests check that it is cleared in time.
// Some out pointers start as the address 1, so that a null read afterwards must have been written
// by the call.
constexpr const char16_t *kOMNode = u"com.Tamberly.formmodel.StandardOMNode";
constexpr const char16_t *kContainer = u"com.Tamberly.formmodel.StandardContainer";

// The caller owns the one reference returned and must release it. A failed allocation is recorded
// but does not stop the test, so null can come back.
VQSObject make(const char16_t *cls) {
    VQSObject o = VQSObject_AllocateObjectW(cls, kVersion, 0, 0);
    EXPECT_NE(o, nullptr);
    return o;
}

// Gives the reference from OMNode_GetParent back before returning, so the result is good for
// comparing addresses and keeps nothing alive.
VQSObject parent_of(VQSObject node) {
    VQSObject p = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(OMNode_GetParent(node, &p), 0);
    if (p) VQSObject_ReleaseRef(p);
    return p;
}

using Tree = NodesTest;

TEST_F(Tree, FactoryMakesItsClassForAnyElementAndFailsWithoutOne) {
    VQSObject bare = make(u"com.Tamberly.formmodel.StandardNodeFactory");
    VQSObject element = make_node(kXFDL, u"field");
    VQSObject node = reinterpret_cast<VQSObject>(1);
    // With no class set, creation fails and still overwrites the out pointer with null.
    EXPECT_EQ(NodeFactory_CreateNodeW(bare, kXFDL, u"field", element, &node), -1);
    EXPECT_EQ(node, nullptr);

    // Two SetNodeClass calls: the second class serves.
    ASSERT_EQ(NodeFactory_SetNodeClassW(bare, u"no.such.Class", kVersion), 0);
    // The call before this one named a class that does not exist and still returned 0, so a bad
    // name is not reported when it is set.
    ASSERT_EQ(NodeFactory_SetNodeClassW(bare, kContainer, kVersion), 0);
    // Neither the namespace nor "anything" matches the element, yet both rounds yield the
    // container class: the names do not steer the choice.
    for (const char16_t *local : {u"field", u"anything"}) {
        ASSERT_EQ(NodeFactory_CreateNodeW(bare, u"urn:other", local, element, &node), 0);
        EXPECT_EQ(VQSObject_IsInstanceOfW(node, kContainer), 0);
        VQSObject_ReleaseRef(node);
    }
    VQSObject_ReleaseRef(bare);

    // Construction arguments configure it as SetNodeClass does.
    AMArgsMap *args = AM_New(2);
    AM_Set(args, u"className", 0x10000, reinterpret_cast<intptr_t>(kOMNode));
    AM_Set(args, u"classVersion", 0x40000, kVersion);
    VQSObject made =
        VQSObject_AllocateObjectWithArgsW(u"com.Tamberly.formmodel.StandardNodeFactory", kVersion, 0, 0, args);
    ASSERT_NE(made, nullptr);
    // Null for both names is accepted too.
    ASSERT_EQ(NodeFactory_CreateNodeW(made, nullptr, nullptr, element, &node), 0);
    EXPECT_EQ(VQSObject_IsInstanceOfW(node, kOMNode), 0);
    VQSObject_ReleaseRef(node);
    VQSObject_ReleaseRef(made);
}

TEST_F(Tree, NodeBindsToItsDOMNodeUntilTheNodeIsDeleted) {
    VQSObject node = make(kOMNode);
    VQSObject element = make_node(kXFDL, u"field");
    ASSERT_EQ(OMNode_Parse(node, element), 0);
    VQSObject dom = nullptr;
    ASSERT_EQ(OMNode_GetDOMNode(node, &dom), 0);
    EXPECT_EQ(dom, element);
    // OMNode_GetDOMNode hands out a reference of its own, so each non-null result has to be
    // released.
    VQSObject_ReleaseRef(dom);
    EXPECT_EQ(refs(node), 2); // the DOM node's user data holds one

    // Operations other than deletion leave the binding.
    VQSObject handler = g_nodes[element].userData[u"StandardOMNode"].handler;
    ASSERT_NE(handler, nullptr);
    // These are the DOM Level 3 operation codes for clone, import, rename and adopt; 3, deletion,
    // is left out. The handler is called directly, with no real operation on the element behind
    // it.
    for (int16_t op : {1, 2, 4, 5}) EXPECT_EQ(UserDataHandler_HandleW(handler, op, u"k", node, element, element), 0);
    ASSERT_EQ(OMNode_GetDOMNode(node, &dom), 0);
    EXPECT_EQ(dom, element);
    VQSObject_ReleaseRef(dom);

    delete_node(element);
    // A node without a DOM node is no error: the status stays 0 and null is returned. The count
    // then falls from 2 to 1, because the deleted node's user data gave up its reference.
    ASSERT_EQ(OMNode_GetDOMNode(node, &dom), 0);
    EXPECT_EQ(dom, nullptr);
    EXPECT_EQ(refs(node), 1);

    // Parse with none unbinds and attaches nothing.
    VQSObject other = make_node(kXFDL, u"label");
    ASSERT_EQ(OMNode_Parse(node, other), 0);
    ASSERT_EQ(OMNode_Parse(node, nullptr), 0);
    ASSERT_EQ(OMNode_GetDOMNode(node, &dom), 0);
    EXPECT_EQ(dom, nullptr);
    // Both ends must let go: the form side answers null, and the DOM node's user data no longer
    // points at the object.
    EXPECT_EQ(g_nodes[other].userData[u"StandardOMNode"].data, nullptr);
    EXPECT_EQ(VQSObject_ReleaseRef(node), 0);
}

// A node parsed again lets its old DOM node go: deleting that node later must not cut the
// new binding.
TEST_F(Tree, ReparsedNodeIsNotUnboundByItsOldDOMNode) {
    VQSObject node = make(kOMNode);
    VQSObject first = make_node(kXFDL, u"a"), second = make_node(kXFDL, u"b");
    ASSERT_EQ(OMNode_Parse(node, first), 0);
    ASSERT_EQ(OMNode_Parse(node, second), 0);
    delete_node(first);
    VQSObject dom = nullptr;
    ASSERT_EQ(OMNode_GetDOMNode(node, &dom), 0);
    EXPECT_EQ(dom, second);
    VQSObject_ReleaseRef(dom);
    VQSObject_ReleaseRef(node);
}

TEST_F(Tree, ParentIsBorrowedAndClearable) {
    VQSObject child = make(kOMNode), parent = make(kOMNode);
    ASSERT_EQ(OMNode_SetParent(child, parent), 0);
    EXPECT_EQ(parent_of(child), parent);
    EXPECT_EQ(refs(parent), 1);
    // The child does not keep its parent alive, as the count of 1 above shows, so the link is
    // cleared before the parent is released.
    ASSERT_EQ(OMNode_SetParent(child, nullptr), 0);
    EXPECT_EQ(parent_of(child), nullptr);
    VQSObject_ReleaseRef(parent);
    VQSObject_ReleaseRef(child);
}

// Supplies one container and three loose nodes. The fixture keeps a reference to each node, so
// refs of an item is 1 plus the number of container entries that hold it.
class ContainerTest : public NodesTest {
  protected:
    void SetUp() override {
        // A fatal failure in the base SetUp only returns from that function; the wrapper makes
        // this one stop as well, before it allocates anything.
        ASSERT_NO_FATAL_FAILURE(NodesTest::SetUp());
        box = make(kContainer);
        for (int i = 0; i < 3; ++i) items.push_back(make(kOMNode));
    }
    void TearDown() override {
        // Null here means that the test has already ended the container itself. Otherwise the
        // container goes first, while its elements are still alive.
        if (box) VQSObject_ReleaseRef(box);
        for (VQSObject o : items) VQSObject_ReleaseRef(o);
        NodesTest::TearDown();
    }
    // Copies the pointers out before the array and its references are given back. The returned
    // pointers are borrowed and stay valid because the fixture or the container still holds the
    // elements.
    std::vector<VQSObject> list(const char16_t *name) {
        VQSObject *array = nullptr;
        int32_t count = -1;
        EXPECT_EQ(Container_GetElementsByListNameW(box, name, &array, &count), 0);
        std::vector<VQSObject> out(array, array + count);
        VQSObject_ReleaseRefListW(array, count);
        return out;
    }
    // Expects status 0 even for an unknown name; absence shows as null, not as an error.
    VQSObject by_name(const char16_t *l, const char16_t *n) {
        VQSObject e = reinterpret_cast<VQSObject>(1);
        EXPECT_EQ(Container_GetElementByNameW(box, l, n, &e), 0);
        if (e) VQSObject_ReleaseRef(e);
        return e;
    }
    // An index past the end is likewise status 0 with null, so only indexes for which the call
    // succeeds may be passed.
    VQSObject by_index(const char16_t *l, int32_t i) {
        VQSObject e = reinterpret_cast<VQSObject>(1);
        EXPECT_EQ(Container_GetElementByIndexW(box, l, i, &e), 0);
        if (e) VQSObject_ReleaseRef(e);
        return e;
    }
    VQSObject box = nullptr;
    std::vector<VQSObject> items;
};

TEST_F(ContainerTest, NamedOrderedListsWithNameLookup) {
    // Copies plain pointers; no references are taken, and items remains the owner.
    auto [a, b, c] = std::tuple(items[0], items[1], items[2]);
    EXPECT_TRUE(list(u"never").empty());
    ASSERT_EQ(Container_AddToContainerW(box, u"L", a, u"first"), 0);
    ASSERT_EQ(Container_AddToContainerW(box, u"L", b, u"second"), 0);
    ASSERT_EQ(Container_AddToContainerW(box, u"L", c, u"third"), 0);
    EXPECT_EQ(list(u"L"), (std::vector<VQSObject>{a, b, c}));
    EXPECT_EQ(parent_of(b), box);
    EXPECT_EQ(refs(a), 2);

    // Removing position 0: every other name still finds its own element and the old last
    // position is empty.
    ASSERT_EQ(Container_RemoveFromContainerW(box, u"L", a), 0);
    // The list went from [a, b, c] to [b, c], so "second" moved from position 1 to 0 and "third"
    // from 2 to 1. A name tied to its old position would give c for "second" and nothing for
    // "third".
    EXPECT_EQ(by_name(u"L", u"second"), b);
    EXPECT_EQ(by_name(u"L", u"third"), c);
    EXPECT_EQ(by_name(u"L", u"first"), nullptr);
    EXPECT_EQ(by_index(u"L", 1), c);
    EXPECT_EQ(by_index(u"L", 2), nullptr);
    EXPECT_EQ(refs(a), 1);

    ASSERT_EQ(Container_RemoveFromContainerByNameW(box, u"L", u"second"), 0);
    EXPECT_EQ(list(u"L"), (std::vector<VQSObject>{c}));
    EXPECT_EQ(by_name(u"L", u"third"), c);
    // Removing a name that is not there counts as success.
    EXPECT_EQ(Container_RemoveFromContainerByNameW(box, u"L", u"nothing"), 0);

    // Two elements under one name: the name finds the second, the first stays by index.
    ASSERT_EQ(Container_AddToContainerW(box, u"M", a, u"dup"), 0);
    ASSERT_EQ(Container_AddToContainerW(box, u"M", b, u"dup"), 0);
    EXPECT_EQ(by_name(u"M", u"dup"), b);
    EXPECT_EQ(by_index(u"M", 0), a);

    VQSObject e = reinterpret_cast<VQSObject>(1);
    // A negative index is refused with -1, unlike index 2 above, which was merely past the end.
    EXPECT_EQ(Container_GetElementByIndexW(box, u"M", -1, &e), -1);
    EXPECT_EQ(Container_AddContainerListenerW(box, u"M", nullptr), -1);
    EXPECT_EQ(Container_RemoveContainerListenerW(box, u"M", nullptr), -1);
}

TEST_F(ContainerTest, SameElementTwiceAndListReplacement) {
    auto [a, b, c] = std::tuple(items[0], items[1], items[2]);
    ASSERT_EQ(Container_AddToContainerW(box, u"L", a, u"x"), 0);
    ASSERT_EQ(Container_AddToContainerW(box, u"L", a, nullptr), 0);
    ASSERT_EQ(Container_AddToContainerW(box, u"L", b, nullptr), 0);
    // One reference from the fixture and one for each of the two entries.
    EXPECT_EQ(refs(a), 3);
    // Takes out one entry, not every entry of that element: [a, a, b] becomes [a, b].
    ASSERT_EQ(Container_RemoveFromContainerW(box, u"L", a), 0);
    EXPECT_EQ(list(u"L"), (std::vector<VQSObject>{a, b}));
    EXPECT_EQ(parent_of(a), box); // still held once

    // Replacement by a list of its own: no names any more.
    VQSObject fresh[] = {c, a};
    ASSERT_EQ(Container_SetElementsByListNameW(box, u"L", fresh, 2), 0);
    EXPECT_EQ(list(u"L"), (std::vector<VQSObject>{c, a}));
    EXPECT_EQ(by_name(u"L", u"x"), nullptr);
    // The old list's reference to b is gone, while a, present in both lists, is still held.
    EXPECT_EQ(refs(b), 1);
    EXPECT_EQ(Container_SetElementsByListNameW(box, u"none", nullptr, 0), 0);
    // A null array is accepted only with a count of 0; with 2 it is refused.
    EXPECT_EQ(Container_SetElementsByListNameW(box, u"L", nullptr, 2), -1);
    ASSERT_EQ(Container_SetElementsByListNameW(box, u"L", nullptr, 0), 0);
    EXPECT_TRUE(list(u"L").empty());
    EXPECT_EQ(refs(a), 1);
}

// An element that leaves the container for good, in any of the ways it can, no longer
// names the container as its parent; the container's end leaves no dangling parent behind.
TEST_F(ContainerTest, ParentsAreClearedWhenElementsLeave) {
    struct Case {
        const char *how;
        // A plain function pointer fits all four ways because the lambdas capture nothing; each
        // ignores the arguments it does not need. The statuses are dropped, since the parent and
        // the count afterwards decide the case.
        void (*leave)(VQSObject box, VQSObject element, VQSObject other);
    } cases[] = {
        {"removal", [](VQSObject box, VQSObject e, VQSObject) { Container_RemoveFromContainerW(box, u"L", e); }},
        {"removal by name",
         [](VQSObject box, VQSObject, VQSObject) { Container_RemoveFromContainerByNameW(box, u"L", u"n"); }},
        {"replacement",
         [](VQSObject box, VQSObject, VQSObject other) { Container_SetElementsByListNameW(box, u"L", &other, 1); }},
        {"list end", [](VQSObject box, VQSObject, VQSObject) { Container_SetElementsByListNameW(box, u"L", nullptr, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        VQSObject e = make(kOMNode), other = make(kOMNode);
        ASSERT_EQ(Container_AddToContainerW(box, u"L", e, u"n"), 0);
        ASSERT_EQ(parent_of(e), box);
        c.leave(box, e, other);
        EXPECT_EQ(parent_of(e), nullptr);
        EXPECT_EQ(refs(e), 1);
        // The replacement case leaves other in the list. Emptying it here lets the next case start
        // clean.
        Container_SetElementsByListNameW(box, u"L", nullptr, 0);
        VQSObject_ReleaseRef(e);
        VQSObject_ReleaseRef(other);
    }
    // An element held in another list of the container keeps its parent.
    VQSObject e = items[0];
    // Held in L and M, the element has two entries; taking it from L leaves the one in M, and with
    // it the parent.
    ASSERT_EQ(Container_AddToContainerW(box, u"L", e, nullptr), 0);
    ASSERT_EQ(Container_AddToContainerW(box, u"M", e, nullptr), 0);
    ASSERT_EQ(Container_RemoveFromContainerW(box, u"L", e), 0);
    EXPECT_EQ(parent_of(e), box);
    // The container ends while its element lives on.
    ASSERT_EQ(VQSObject_ReleaseRef(box), 0);
    // Keeps TearDown from releasing the container a second time.
    box = nullptr;
    EXPECT_EQ(parent_of(e), nullptr);
    EXPECT_EQ(refs(e), 1);
}

} // namespace
