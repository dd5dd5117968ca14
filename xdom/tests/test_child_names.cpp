// The index of a parent's element children by name (NodeTable::child_named, made on the
// second look-up that walked many children) answers as a walk child by child does, after
// every function of the mutation facade (read from its header, the one place where the
// module changes a tree) applied to a parent of many children: the first, the last and the
// count of each name, in document order, whatever was inserted where, removed, moved,
// replaced or renamed.
#include "facade_cases.h"
#include "xdom_fixture.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "events/mutation.h"
#include "forms/name_rule.h"
#include "nodes/node_table.h"
#include "tamberly/xfdl_namespace.h"

namespace {

using namespace xdomtest;
using namespace tb::xdom;

// Checks the name look-up of one indexed parent against a plain walk over its siblings. A row of
// kCases starts from a freshly parsed form, whose data element is indexed by index, altered by the
// row's change and compared by expect_agrees, then indexed again and altered a second time. The
// walk reads the tree directly and so serves as the reference, while the answers under test come
// from the form's NodeTable. The order matters: expect_agrees compares nothing while the parent
// has no index, so index has to succeed first. The same rows also supply the function names for
// the coverage test at the end.
#define XFDL_NS TB_NAMESPACE_BASE_URI "/XFDL/6.5"

// 40 children of the instance: f0..f39, a few names twice, one of another namespace, with
// texts and a comment between them.
std::string instance_form() {
    std::string kids;
    for (int i = 0; i < 40; ++i) {
        // The remainder makes f0 to f9 occur twice and f10 to f29 once: i = 3 and i = 33 both give
        // f3, so its first and last differ.
        kids += "<f" + std::to_string(i % 30) + ">v</f" + std::to_string(i % 30) + ">";
        // A space follows i = 0, 7, 14, 21, 28 and 35, so a position among all children is not a
        // position among the elements.
        if (i % 7 == 0) kids += " ";
        // This f3 shares only its local name with the others, so an index that ignored the
        // namespace would count three f3 instead of two. It brings the element children to 41 and
        // stands at element position 21.
        if (i == 20) kids += "<!--c--><o:f3 xmlns:o='urn:other'/>";
    }
    // The empty default namespace on data takes the f elements out of the XFDL namespace, which is
    // why they are looked up with an empty namespace.
    return "<XFDL xmlns='" XFDL_NS "'><globalpage sid='global'><global sid='global'>"
           "<data xmlns=''>" + kids + "</data></global></globalpage></XFDL>";
}

struct Form {
    // Owns the tree; data points into it and must not be used once doc is gone.
    DocumentPtr doc;
    x::DOMElement *data = nullptr;
    NodeTable *table = nullptr;
    // Counts from 0 and skips texts and comments, since i is lowered only when the node is an
    // element. Up to 20 the position equals the number in the name; after the foreign f3 at 21 it
    // is one ahead, so child(30) is f29 and child(31) is the second f0. Gives null past the last
    // element.
    x::DOMElement *child(int i) const { // the i-th element child
        for (x::DOMNode *n = data->getFirstChild(); n; n = n->getNextSibling())
            if (n->getNodeType() == x::DOMNode::ELEMENT_NODE && i-- == 0) return static_cast<x::DOMElement *>(n);
        return nullptr;
    }
    // The new element has no namespace and no parent yet; the row's change puts it in.
    x::DOMElement *made(const char16_t *name) const { return doc->createElementNS(nullptr, name); }
};

Form make_form() {
    Form f;
    f.doc.reset(parse(instance_form()));
    f.data = static_cast<x::DOMElement *>(f.doc->getElementsByTagNameNS(u"*", u"data")->item(0));
    f.table = NodeTable::of(f.data, true);
    return f;
}

struct Name {
    std::u16string ns, local;
};
// Covers names present twice (f0, f3, f9), once (f29 and the foreign f3), only after some changes
// (n and both g), and never (absent), where the index must answer null and zero as the walk does.
const Name kNames[] = {{u"", u"f0"}, {u"", u"f3"}, {u"", u"f9"}, {u"", u"f29"}, {u"urn:other", u"f3"},
                       {u"", u"n"}, {u"", u"g"},  {u"urn:other", u"g"}, {u"", u"absent"}};

// The walk: the first, the last and the count of the element children of the name.
NodeTable::ChildNames::Named walked(const x::DOMNode *parent, const Name &name) {
    // Relies on a new Named holding null pointers and a zero count, which is also the answer for a
    // name that is not found.
    NodeTable::ChildNames::Named r;
    for (const x::DOMNode *c = parent->getFirstChild(); c; c = c->getNextSibling()) {
        if (c->getNodeType() != x::DOMNode::ELEMENT_NODE) continue;
        // Xerces returns null for a missing namespace, and a null local name for an element made
        // without namespace support. Both are read as empty, because a string view must not be
        // built from null.
        const XMLCh *ns = c->getNamespaceURI(), *local = c->getLocalName();
        if (std::u16string_view(ns ? ns : u"") != name.ns || std::u16string_view(local ? local : u"") != name.local)
            continue;
        if (!r.first) r.first = c;
        r.last = c;
        ++r.count;
    }
    return r;
}

// Indexes the parent as the look-ups do (two walks), and answers whether it is indexed.
bool index(const Form &f) {
    NodeTable::ChildNames::Named named;
    // An index that survived a change is kept and not built anew, so the comparison that follows
    // still tests that same index.
    if (f.table->child_named(f.data, u"", u"f0", named)) return true;
    f.table->note_children_walked(f.data);
    f.table->note_children_walked(f.data);
    // The result tells whether the table can answer from an index, not whether an f0 exists: it is
    // required to be true even after the set_text_content row, which leaves no f0.
    return f.table->child_named(f.data, u"", u"f0", named);
}

// Every name asked through the index, when it has one, answers as the walk.
void expect_agrees(const Form &f) {
    for (const Name &name : kNames) {
        NodeTable::ChildNames::Named named;
        // False means there is no index, as after a change that dropped it, and then there is
        // nothing to compare. An index left in place but out of date does answer, and fails below.
        if (!f.table->child_named(f.data, name.ns, name.local, named)) continue;
        const auto w = walked(f.data, name);
        const std::string which(name.local.begin(), name.local.end());
        // Compares node addresses, so another child of the same name in the right place of the
        // count would still fail.
        EXPECT_EQ(named.first, w.first) << which;
        EXPECT_EQ(named.last, w.last) << which;
        EXPECT_EQ(named.count, w.count) << which;
    }
}

struct Case {
    // Must be spelled as the facade declares it, because the coverage test matches on this text.
    // It names the function the row stands for, though the change may call others as well.
    const char *function;
    const char *name;
    // Runs twice on the same form, so it must also work on the tree its first run left. The
    // delete_data row, for example, empties the text "v" and then deletes at offset 0 of an empty
    // text.
    std::function<void(Form &)> change;
};

// Positions passed to child refer to the form as it is when the change runs, so in a second run
// they may name other elements than in the first.
const Case kCases[] = {
    {"insert_before", "a child inserted first", [](Form &f) { mutate::insert_before(f.data, f.made(u"f9"), f.data->getFirstChild()); }},
    {"insert_before", "children inserted again and again at one place (numbers given anew)",
     [](Form &f) {
         // Each new element goes before the one just inserted, so the run grows backwards from f5.
         // After 80 steps there are 40 new n and 40 new f3: the first n is the one made at i = 79,
         // the last the one made at i = 1, and f3 counts 42.
         x::DOMNode *at = f.child(5);
         for (int i = 0; i < 80; ++i) at = mutate::insert_before(f.data, f.made(i % 2 ? u"n" : u"f3"), at);
     }},
    {"append_child", "a child appended", [](Form &f) { mutate::append_child(f.data, f.made(u"f0")); }},
    {"append_child", "a child moved within its parent to the end", [](Form &f) { mutate::append_child(f.data, f.child(0)); }},
    {"insert_before", "the last of a name moved first", [](Form &f) { mutate::insert_before(f.data, f.child(39), f.child(0)); }},
    {"append_child", "a fragment's children", [](Form &f) {
         // Filled through Xerces directly, since the fragment is not the indexed parent. The
         // facade call then moves both children at once, giving one n and a third f3, now the
         // last.
         x::DOMDocumentFragment *frag = f.doc->createDocumentFragment();
         frag->appendChild(f.made(u"n"));
         frag->appendChild(f.made(u"f3"));
         mutate::append_child(f.data, frag);
     }},
    {"check_insert_before", "an insertion judged only", [](Form &f) { mutate::check_insert_before(f.data, f.made(u"n"), nullptr); }},
    {"remove_child", "the first of a name removed", [](Form &f) { mutate::remove_child(f.data, f.child(3)); }},
    {"remove_child", "the last child removed", [](Form &f) { mutate::remove_child(f.data, f.data->getLastChild()); }},
    {"replace_child", "a child replaced by one of another name", [](Form &f) { mutate::replace_child(f.data, f.made(u"g"), f.child(0)); }},
    {"replace_child", "a child replaced by a sibling", [](Form &f) { mutate::replace_child(f.data, f.child(30), f.child(9)); }},
    {"insert_new_unheard", "a new child without events", [](Form &f) { mutate::insert_new_unheard(f.data, f.made(u"f0"), f.child(2)); }},
    {"insert_made_unheard", "a child made in the run", [](Form &f) { mutate::insert_made_unheard(f.table, f.data, f.made(u"f29"), f.child(1)); }},
    {"adopt_node", "a child adopted away", [](Form &f) { mutate::adopt_node(f.doc.get(), f.child(3)); }},
    {"rename_node", "a child renamed", [](Form &f) { mutate::rename_node(f.child(0), nullptr, u"f3"); }},
    {"rename_node", "a child moved into another namespace", [](Form &f) { mutate::rename_node(f.child(9), u"urn:other", u"o:g"); }},
    {"set_text_content", "every child replaced by a text", [](Form &f) { mutate::set_text_content(f.data, u"gone"); }},
    {"flatten_for_release", "a child readied for its release", [](Form &f) { mutate::flatten_for_release(mutate::remove_child(f.data, f.child(4))); }},
    {"normalize", "the texts joined", [](Form &f) { mutate::normalize(f.data); }},
    {"split_text", "a text split", [](Form &f) { mutate::split_text(static_cast<x::DOMText *>(f.child(0)->getFirstChild()), 0); }},
    {"replace_whole_text", "a text replaced", [](Form &f) { mutate::replace_whole_text(static_cast<x::DOMText *>(f.child(0)->getFirstChild()), u"x"); }},
    {"set_data", "a text set", [](Form &f) { mutate::set_data(static_cast<x::DOMText *>(f.child(0)->getFirstChild()), u"x"); }},
    {"append_data", "a text appended to", [](Form &f) { mutate::append_data(static_cast<x::DOMText *>(f.child(0)->getFirstChild()), u"x"); }},
    {"insert_data", "a text inserted into", [](Form &f) { mutate::insert_data(static_cast<x::DOMText *>(f.child(0)->getFirstChild()), 0, u"x"); }},
    {"delete_data", "a text deleted from", [](Form &f) { mutate::delete_data(static_cast<x::DOMText *>(f.child(0)->getFirstChild()), 0, 1); }},
    {"replace_data", "a text replaced in part", [](Form &f) { mutate::replace_data(static_cast<x::DOMText *>(f.child(0)->getFirstChild()), 0, 1, u"x"); }},
    {"set_node_value", "a text's node value", [](Form &f) { mutate::set_node_value(f.child(0)->getFirstChild(), u"x"); }},
    {"set_pi_data", "a processing instruction's data", [](Form &f) {
         // The instruction becomes a child of data but is no element, so no count may change.
         auto *pi = mutate::create_processing_instruction(f.doc.get(), u"t", u"d");
         mutate::append_child(f.data, pi);
         mutate::set_pi_data(pi, u"e");
     }},
    {"set_attribute", "an attribute of a child", [](Form &f) { mutate::set_attribute(f.child(1), u"a", u"b"); }},
    {"set_attribute_ns", "an attribute of a namespace", [](Form &f) { mutate::set_attribute_ns(f.child(1), u"urn:other", u"o:a", u"b"); }},
    {"remove_attribute", "an attribute removed", [](Form &f) {
         mutate::set_attribute(f.child(1), u"a", u"b");
         mutate::remove_attribute(f.child(1), u"a");
     }},
    {"remove_attribute_ns", "an attribute of a namespace removed", [](Form &f) {
         // Set by the qualified name o:a, but removed by the namespace and the local name a.
         mutate::set_attribute_ns(f.child(1), u"urn:other", u"o:a", u"b");
         mutate::remove_attribute_ns(f.child(1), u"urn:other", u"a");
     }},
    {"set_attribute_node", "an attribute node put in", [](Form &f) { mutate::set_attribute_node(f.child(1), f.doc->createAttribute(u"a")); }},
    {"set_attribute_node_ns", "an attribute node of a namespace", [](Form &f) { mutate::set_attribute_node_ns(f.child(1), f.doc->createAttributeNS(u"urn:other", u"o:a")); }},
    {"remove_attribute_node", "an attribute node taken off", [](Form &f) {
         // Puts the attribute there first, so that getAttributeNode has a node to return.
         mutate::set_attribute(f.child(1), u"a", u"b");
         mutate::remove_attribute_node(f.child(1), f.child(1)->getAttributeNode(u"a"));
     }},
    {"set_attr_value", "an attribute's value", [](Form &f) {
         mutate::set_attribute(f.child(1), u"a", u"b");
         mutate::set_attr_value(f.child(1)->getAttributeNode(u"a"), u"c");
     }},
    {"create_element", "an element made and appended", [](Form &f) { mutate::append_child(f.data, mutate::create_element(f.doc.get(), u"g")); }},
    {"create_element_ns", "an element of a namespace made and put first",
     [](Form &f) { mutate::insert_before(f.data, mutate::create_element_ns(f.doc.get(), u"urn:other", u"o:g"), f.data->getFirstChild()); }},
    {"create_attribute_ns", "an attribute made", [](Form &f) { mutate::create_attribute_ns(f.doc.get(), nullptr, u"a"); }},
    {"check_element_name", "a name judged", [](Form &) { mutate::check_element_name(nullptr, u"g"); }},
    {"create_text", "a text made and put between children", [](Form &f) { mutate::insert_before(f.data, mutate::create_text(f.doc.get(), u"t", f.data), f.child(2)); }},
    {"create_cdata", "a CDATA section put between children", [](Form &f) { mutate::insert_before(f.data, mutate::create_cdata(f.doc.get(), u"t"), f.child(2)); }},
    {"create_comment", "a comment put between children", [](Form &f) { mutate::insert_before(f.data, mutate::create_comment(f.doc.get(), u"t"), f.child(2)); }},
    {"create_processing_instruction", "a processing instruction put between children",
     [](Form &f) { mutate::insert_before(f.data, mutate::create_processing_instruction(f.doc.get(), u"t", u"d"), f.child(2)); }},
};

class ChildNames : public svctest::ServiceTest {};

TEST_F(ChildNames, AgreeWithAWalkAfterEveryChange) {
    // A fresh form for each row keeps one change from affecting the next. A failed ASSERT_TRUE
    // ends the whole test, whereas a failed comparison lets the remaining rows run.
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(c.function) + ": " + c.name);
        Form f = make_form();
        ASSERT_TRUE(index(f));
        expect_agrees(f);
        // Lives to the end of the iteration, so both runs of the change happen while it exists.
        names::Suspended unchecked;
        c.change(f);
        // Catches a function that neither updates nor drops the index: the stale entries would
        // differ from the walk here.
        expect_agrees(f);
        // Indexed again where the change dropped the index: the new one agrees too.
        ASSERT_TRUE(index(f));
        expect_agrees(f);
        // And a second change of each kind after the first.
        c.change(f);
        // This time the change meets an index that was kept or built on an already altered tree.
        expect_agrees(f);
    }
}

// A parent walked once, or walked through few children, gets no index.
TEST_F(ChildNames, MadeOnlyOnTheSecondWalk) {
    Form f = make_form();
    NodeTable::ChildNames::Named named;
    f.table->note_children_walked(f.data);
    // One noted walk must not be enough; the next one tips it, which is why index notes two.
    EXPECT_FALSE(f.table->child_named(f.data, u"", u"f0", named));
    f.table->note_children_walked(f.data);
    EXPECT_TRUE(f.table->child_named(f.data, u"", u"f0", named));
    // The two are the f0 made at i = 0 and at i = 30.
    EXPECT_EQ(named.count, 2u);
}

// Every function the facade declares has its rows.
TEST(ChildNamesCases, CoverEveryFunctionOfTheMutationFacade) {
    // A plain TEST under its own suite name, as it needs no form and GoogleTest does not allow
    // TEST and TEST_F in one suite.
    std::set<std::string> covered;
    // The set folds the several rows of one function into a single name.
    for (const Case &c : kCases) covered.insert(c.function);
    // Works on names alone, so a function added to the facade needs a row in kCases that carries
    // its name.
    xdomtest::expect_every_facade_function_covered(covered);
}

} // namespace
