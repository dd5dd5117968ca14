// A node tracker and a tree walker reached through the C functions on a parsed form, with
// the system started: the tracker's notifications for changes made through the C
// functions, and the document's traversal companion walking the form.
#include "Document.h"
#include "DocumentTraversal.h"
#include "Element.h"
#include "NodeTracker.h"
#include "TreeWalker.h"
#include "system_dom.h"

#include <utility>

using namespace xdomtest;

namespace {

// Drives a node tracker and a tree walker over one small parsed form. The callbacks append short
// entries to g_log. The tracker test makes a change and then calls log(), which joins the entries
// and empties the list, so each expectation covers just what happened since the previous one.
// child_named finds the nodes to alter, and name_of turns a node into its local name for
// comparison.
[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new StartedSystem);

const char *kForm = "<XFDL xmlns='http://www.tamberly.example/XFDL/6.5'>"
                    "<page sid='PAGE1'><field sid='FIELD1'><value>hello</value></field>"
                    "<label sid='LABEL1'><value>x</value></label></page></XFDL>";

// The callbacks are handed over as bare function pointers and cannot carry state of their own, so
// they write to this list at namespace scope.
std::vector<std::string> g_log;

// The method ids the installers take for the four notifications the test installs.
constexpr int32_t kOnDetach = 121241, kOnAttrChange = 121244, kOnTextChange = 121247, kOnChildChange = 121250;

int32_t on_detach(VQSObject, VQSObject, VQSObject) {
    g_log.push_back("detach");
    return 0;
}
int32_t on_attr_change(VQSObject, VQSObject, int16_t change, const TBWChar *value, VQSObject) {
    g_log.push_back("attr:" + std::to_string(change) + ":" + (value ? a(value) : "<null>"));
    return 0;
}
int32_t on_text_change(VQSObject, VQSObject, const TBWChar *text, VQSObject) {
    g_log.push_back("text:" + (text ? a(text) : "<null>"));
    return 0;
}
int32_t on_child_change(VQSObject, VQSObject, VQSObject) {
    g_log.push_back("child");
    return 0;
}

// The name is allocated for the caller, so it is copied into r and then freed. A failed call or a
// null name gives "?", which matches none of the names looked for here.
std::string name_of(VQSObject node) {
    TBWChar *s = nullptr;
    if (Node_GetLocalNameW(node, &s) != 0 || !s) return "?";
    std::string r = a(s);
    cp_freeW(s);
    return r;
}

// The first element child named `name` (a new reference), or none.
VQSObject child_named(VQSObject parent, const char *name) {
    VQSObject c = nullptr;
    Node_GetFirstChild(parent, &c);
    // The next sibling is fetched before the current node is released. At the end just one
    // reference is held, the match, and it passes to the caller.
    while (c && name_of(c) != name) {
        VQSObject next = nullptr;
        Node_GetNextSibling(c, &next);
        VQSObject_ReleaseRef(c);
        c = next;
    }
    return c;
}

class SystemNodeTracker : public ParsedFormTest {
  protected:
    SystemNodeTracker() : ParsedFormTest(kForm) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ParsedFormTest::SetUp());
        // g_log outlives the fixture object, so entries from an earlier test would otherwise show
        // up in the first log() of this one.
        g_log.clear();
    }
    std::string log() {
        std::string s;
        for (const auto &e : g_log) s += (s.empty() ? "" : ",") + e;
        g_log.clear();
        return s;
    }
};

TEST_F(SystemNodeTracker, FollowsAFieldThroughChanges) {
    Ref page(child_named(root, "page"));
    Ref field(child_named(page, "field"));
    ASSERT_NE(field.o, nullptr);
    Ref tracker;
    ASSERT_EQ(Document_CreateNodeTracker(parsed.document, tracker.out()), 0);
    // The cast drops the parameter list, so the compiler cannot notice a callback paired with the
    // wrong id.
    const std::pair<VQSProc, int32_t> notifications[] = {
        {reinterpret_cast<VQSProc>(&on_detach), kOnDetach},
        {reinterpret_cast<VQSProc>(&on_attr_change), kOnAttrChange},
        {reinterpret_cast<VQSProc>(&on_text_change), kOnTextChange},
        {reinterpret_cast<VQSProc>(&on_child_change), kOnChildChange},
    };
    for (const auto &[proc, id] : notifications) ASSERT_EQ(NodeTracker_SetObjectProcW(tracker, proc, id), 0) << id;
    // As the standard property monitor asks: detach, attribute, value and child changes.
    ASSERT_EQ(NodeTracker_InitW(tracker, field, nullptr, nullptr, 0, nullptr, 0x1e, nullptr, -1), 0);
    Ref followed;
    ASSERT_EQ(NodeTracker_GetDOMNode(tracker, followed.out()), 0);
    EXPECT_EQ(name_of(followed), "field");

    ASSERT_EQ(Element_SetAttributeNSW(field, nullptr, u"mark", u"1"), 0);
    EXPECT_EQ(log(), "attr:2:1");
    Ref help, appended;
    ASSERT_EQ(Document_CreateElementW(parsed.document, u"help", help.out()), 0);
    ASSERT_EQ(Node_AppendChild(field, help, appended.out()), 0);
    // The log was last emptied before help was created, so the single entry also shows that
    // creating an element outside the tree reports nothing.
    EXPECT_EQ(log(), "child");
    // A change of another item says nothing.
    Ref label(child_named(page, "label"));
    ASSERT_EQ(Element_SetAttributeNSW(label, nullptr, u"mark", u"2"), 0);
    EXPECT_EQ(log(), "");

    Ref removed;
    ASSERT_EQ(Node_RemoveChild(page, field, removed.out()), 0);
    EXPECT_EQ(log(), "detach");
    // The tracker gives up its node on removal, not on destruction: field still holds the element,
    // yet the call succeeds and hands out null.
    Ref none;
    ASSERT_EQ(NodeTracker_GetDOMNode(tracker, none.out()), 0);
    EXPECT_EQ(none.o, nullptr);
}

TEST_F(SystemNodeTracker, TreeWalkerFromTheParsedDocument) {
    Ref traversal;
    ASSERT_EQ(VQSObject_QueryInterfaceW(parsed.document, u"com.Tamberly.dom.traversal.DocumentTraversal",
                                        traversal.out()),
              0);
    ASSERT_NE(traversal.o, nullptr);
    Ref walker;
    ASSERT_EQ(DocumentTraversal_CreateTreeWalker(traversal, root, 0x1u, nullptr, -1, walker.out()), 0);
    std::string names;
    // The bound stops a walker that never reaches its end. This form yields five nodes, so the
    // sixth call gives null and leaves the loop.
    for (int i = 0; i < 20; ++i) {
        Ref n;
        ASSERT_EQ(TreeWalker_NextNode(walker, n.out()), 0);
        if (!n.o) break;
        names += (names.empty() ? "" : ",") + name_of(n);
    }
    // Document order below the root: page, field and its value, then label and its value. Neither
    // the root nor the texts hello and x are returned.
    EXPECT_EQ(names, "page,field,value,label,value");
}

} // namespace
