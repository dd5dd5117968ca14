// The index of a parent's children by sid (NodeTable::child_by_sid) follows every change of a
// name or of which children a parent holds, and only those. Every function of the mutation
// facade (read from its header, the one place where the module changes a tree) is applied
// in each way it can change a name or a parent's children, and every parent's look-ups
// then answer as a search child by child does; the indexes of the parents a change leaves
// alone stand, and a value written (text in an option, an attribute other than a name)
// keeps every index. The index follows each change child by child, so the rows include
// children that share a sid (as a form read without the check of names holds them, or a
// copy that kept its source's name): the look-up answers the last of them, whichever goes.
#include "facade_cases.h"
#include "xdom_fixture.h"

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "events/mutation.h"
#include "forms/form_helpers.h"
#include "forms/name_rule.h"
#include "nodes/node_table.h"
#include "tamberly/xfdl_namespace.h"

namespace {

using namespace xdomtest;
using namespace tb::xdom;

#define XFDL_NS TB_NAMESPACE_BASE_URI "/XFDL/6.5"
const char16_t kXfdl[] = u"" XFDL_NS;

const std::string kForm = "<XFDL xmlns='" XFDL_NS "' xmlns:o='urn:other'>"
                          "<page sid='P'><global sid='global'/>"
                          "<field sid='A'><value>typed</value></field>"
                          "<field sid='B'><value></value></field>"
                          "<?note a?><field sid='E'/><field sid='E'/><field sid='E'/></page>"
                          "<page sid='Q'><field sid='C'/><field sid='D' o:sid='A'/></page>"
                          "</XFDL>";

// The parents whose look-ups are compared, as bits of a case's reach.
enum Parent : unsigned { kDoc = 1, kRoot = 2, kP = 4, kQ = 8, kA = 16, kFragment = 32, kAll = 63 };

struct Form {
    DocumentPtr doc;
    x::DOMElement *root = nullptr, *p = nullptr, *q = nullptr, *a = nullptr, *b = nullptr, *c = nullptr,
                  *d = nullptr;
    x::DOMElement *e1 = nullptr, *e2 = nullptr; // the first and the last of the three items of page P named "E"
    x::DOMDocumentFragment *fragment = nullptr;
    NodeTable *table = nullptr;

    x::DOMElement *element(x::DOMNode *parent, const char16_t *name) const {
        for (x::DOMNode *n = parent->getFirstChild(); n; n = n->getNextSibling())
            if (n->getNodeType() == x::DOMNode::ELEMENT_NODE) {
                auto *e = static_cast<x::DOMElement *>(n);
                if (std::u16string_view(e->getLocalName()) == name || std::u16string_view(e->getAttribute(u"sid")) == name)
                    return e;
            }
        return nullptr;
    }
    // A new item of the form, in no tree, with the sid.
    x::DOMElement *item(const char16_t *sid) const {
        x::DOMElement *e = doc->createElementNS(kXfdl, u"field");
        e->setAttribute(u"sid", sid); // a node of no tree: nothing indexes it yet
        return e;
    }
    x::DOMText *sid_text(x::DOMElement *e) const {
        return static_cast<x::DOMText *>(e->getAttributeNode(u"sid")->getFirstChild());
    }
    x::DOMElement *value_of(x::DOMElement *e) const { return element(e, u"value"); }
    x::DOMText *value_text(x::DOMElement *e) const { return static_cast<x::DOMText *>(value_of(e)->getFirstChild()); }

    std::vector<std::pair<unsigned, const x::DOMNode *>> parents() const {
        return {{kDoc, doc.get()}, {kRoot, root}, {kP, p}, {kQ, q}, {kA, a}, {kFragment, fragment}};
    }
};

Form make_form() {
    Form f;
    f.doc.reset(parse(kForm));
    f.root = f.doc->getDocumentElement();
    f.p = f.element(f.root, u"P");
    f.q = f.element(f.root, u"Q");
    f.a = f.element(f.p, u"A");
    f.b = f.element(f.p, u"B");
    f.c = f.element(f.q, u"C");
    f.d = f.element(f.q, u"D");
    f.e1 = f.element(f.p, u"E");
    f.e2 = static_cast<x::DOMElement *>(f.p->getLastChild());
    f.fragment = f.doc->createDocumentFragment();
    f.fragment->appendChild(f.item(u"F")); // built before any index
    f.table = NodeTable::of(f.root, true);
    return f;
}

// The XFDL sid of an element child, or null.
const XMLCh *sid_of(const x::DOMNode *n) {
    if (n->getNodeType() != x::DOMNode::ELEMENT_NODE) return nullptr;
    x::DOMAttr *at = nullptr;
    if (XercesNode_HasXFDLAttribute(n, u"sid", &at) != 0 || !at) return nullptr;
    return at->getValue();
}

// The child as a search child by child finds it: the last with the sid.
const x::DOMNode *searched(const x::DOMNode *parent, std::u16string_view sid) {
    const x::DOMNode *found = nullptr;
    for (const x::DOMNode *n = parent->getFirstChild(); n; n = n->getNextSibling())
        if (const XMLCh *s = sid_of(n); s && sid == s) found = n;
    return found;
}

// Whether a child other than `self` carries the sid, as a search child by child finds.
bool searched_other(const x::DOMNode *parent, std::u16string_view sid, const x::DOMNode *self) {
    for (const x::DOMNode *n = parent->getFirstChild(); n; n = n->getNextSibling())
        if (const XMLCh *s = sid_of(n); n != self && s && sid == s) return true;
    return false;
}

// The index the table keeps is made by this builder, which counts what it makes.
std::map<const x::DOMNode *, int> g_builds;
bool build_index(const x::DOMNode *parent, NodeTable::SidIndex &index) {
    ++g_builds[parent];
    for (const x::DOMNode *n = parent->getFirstChild(); n; n = n->getNextSibling()) index.add(n);
    return true;
}
// A child carries the sid the search takes of it.
bool carries(const x::DOMNode *n, std::u16string_view sid) {
    const XMLCh *s = sid_of(n);
    return s && sid == s;
}

std::string text_of(std::u16string_view s) { return std::string(s.begin(), s.end()); }

const std::u16string kSids[] = {u"A", u"B", u"C", u"D", u"E", u"F", u"N", u"X", u"Z", u"AZ", u"global", u"", u"none"};

// Each parent looked up by every sid as a caller looks up (the table's answer when it gives
// one, else the caller's own search) until the table answers: every answer is the search's.
// Answers whether the table answered each parent's first look-up. The test of a name
// coming in is asked too, beside each look-up.
std::map<unsigned, bool> look_up_all(const Form &f) {
    std::map<unsigned, bool> firstAnswered;
    for (const auto &[bit, parent] : f.parents()) {
        bool first = true;
        for (const std::u16string &sid : kSids) {
            bool answered = false;
            for (int round = 0; round < 3 && !answered; ++round) {
                const x::DOMNode *found = nullptr;
                answered = f.table->child_by_sid(parent, sid, &build_index, &carries, found);
                if (first) firstAnswered[bit] = answered;
                first = false;
                if (answered) {
                    EXPECT_EQ(found, searched(parent, sid)) << "parent " << bit << " sid " << text_of(sid);
                }
            }
            EXPECT_TRUE(answered) << "parent " << bit;
            // The test of a name coming in (the rule of names') answers as the search does:
            // whether a child other than the one coming in carries the sid.
            const x::DOMNode *holder = searched(parent, sid);
            EXPECT_EQ(f.table->sid_taken(parent, sid, nullptr, nullptr, &carries), holder != nullptr)
                << "parent " << bit << " sid " << text_of(sid);
            if (holder)
                EXPECT_EQ(f.table->sid_taken(parent, sid, holder, nullptr, &carries), searched_other(parent, sid, holder))
                    << "parent " << bit << " sid " << text_of(sid);
        }
    }
    return firstAnswered;
}

struct Case {
    const char *function; // the facade's function the change goes through
    const char *name;
    std::function<void(Form &)> change;
    unsigned reach; // the parents whose children or their names the change may change
};

const Case kCases[] = {
    // Which children a parent holds.
    {"insert_before", "an item inserted", [](Form &f) { mutate::insert_before(f.p, f.item(u"N"), f.a); }, kP},
    {"append_child", "a later child with a sid already there (a fragment's children are named by no rule)",
     [](Form &f) { mutate::append_child(f.fragment, f.item(u"F")); }, kFragment},
    {"insert_before", "an earlier child with a sid already there",
     [](Form &f) { mutate::insert_before(f.fragment, f.item(u"F"), f.fragment->getFirstChild()); }, kFragment},
    {"append_child", "a fourth item of one sid after the three: the look-up answers it, not the one before",
     [](Form &f) {
         // Names that the rule would refuse, as a form read without the check of names holds them.
         names::Suspended unchecked;
         mutate::append_child(f.p, f.item(u"E"));
     },
     kP},
    {"set_attribute", "an item given the sid of the three after them",
     [](Form &f) {
         names::Suspended unchecked;
         mutate::append_child(f.p, f.item(u"N"));
         mutate::set_attribute(static_cast<x::DOMElement *>(f.p->getLastChild()), u"sid", u"E");
     },
     kP},
    {"check_insert_before", "an insertion judged and refused: nothing changes",
     [](Form &f) {
         EXPECT_THROW(mutate::check_insert_before(f.p, f.item(u"A"), nullptr), names::Refused);
         mutate::check_insert_before(f.p, f.item(u"Y"), f.a);
     },
     0},
    {"remove_child", "the last of three items of one sid removed", [](Form &f) { mutate::remove_child(f.p, f.e2); },
     kP},
    {"remove_child", "the first of three items of one sid removed", [](Form &f) { mutate::remove_child(f.p, f.e1); },
     kP},
    {"replace_child", "the last of three items of one sid replaced",
     [](Form &f) { mutate::replace_child(f.p, f.item(u"X"), f.e2); }, kP},
    {"set_attribute", "the last of three items of one sid renamed",
     [](Form &f) { mutate::set_attribute(f.e2, u"sid", u"Z"); }, kP},
    {"remove_attribute", "the last of three items of one sid loses it",
     [](Form &f) { mutate::remove_attribute(f.e2, u"sid"); }, kP},
    {"insert_before", "the later of two children of one sid moved before the earlier",
     [](Form &f) {
         mutate::append_child(f.fragment, f.item(u"F"));
         x::DOMNode *later = f.fragment->getLastChild();
         mutate::insert_before(f.fragment, later, f.fragment->getFirstChild());
     },
     kFragment},
    {"set_attribute_ns", "a second sid of another namespace with a value another child has",
     [](Form &f) { mutate::set_attribute_ns(f.c, u"urn:other", u"o:sid", u"D"); }, kQ},
    {"append_child", "an item moved from another page", [](Form &f) { mutate::append_child(f.p, f.c); }, kP | kQ},
    {"append_child", "items from a fragment", [](Form &f) { mutate::append_child(f.p, f.fragment); }, kP | kFragment},
    {"replace_child", "an item replaced", [](Form &f) { mutate::replace_child(f.p, f.item(u"X"), f.b); }, kP},
    {"remove_child", "an item removed", [](Form &f) { mutate::remove_child(f.p, f.a); }, kP},
    {"insert_new_unheard", "a new item put in without events",
     [](Form &f) { mutate::insert_new_unheard(f.p, f.item(u"N"), nullptr); }, kP},
    {"insert_made_unheard", "an item made in the run put in",
     [](Form &f) { mutate::insert_made_unheard(f.table, f.p, f.item(u"N"), f.a); }, kP},
    {"adopt_node", "an item taken from its page", [](Form &f) { mutate::adopt_node(f.doc.get(), f.a); }, kP},
    {"set_text_content", "a page's items replaced by text", [](Form &f) { mutate::set_text_content(f.q, u"gone"); },
     kQ},
    {"flatten_for_release", "a page taken out and readied for its release",
     [](Form &f) { mutate::flatten_for_release(mutate::remove_child(f.root, f.q)); }, kRoot},
    // The name of a child.
    {"set_attribute", "a sid set", [](Form &f) { mutate::set_attribute(f.a, u"sid", u"Z"); }, kP},
    {"set_attribute_ns", "a sid set without a namespace",
     [](Form &f) { mutate::set_attribute_ns(f.a, nullptr, u"sid", u"Z"); }, kP},
    {"set_attribute_ns", "a sid of another namespace set",
     [](Form &f) { mutate::set_attribute_ns(f.d, u"urn:other", u"o:sid", u"C"); }, kQ},
    {"remove_attribute", "a sid removed", [](Form &f) { mutate::remove_attribute(f.a, u"sid"); }, kP},
    {"remove_attribute_ns", "a sid removed by its namespace",
     [](Form &f) { mutate::remove_attribute_ns(f.a, nullptr, u"sid"); }, kP},
    {"set_attribute_node", "a sid attribute put in",
     [](Form &f) {
         x::DOMAttr *at = f.doc->createAttribute(u"sid");
         at->setValue(u"Z"); // an attribute of no element yet
         mutate::set_attribute_node(f.a, at);
     },
     kP},
    {"set_attribute_node_ns", "a sid attribute put in by its namespace",
     [](Form &f) {
         x::DOMAttr *at = f.doc->createAttributeNS(nullptr, u"sid");
         at->setValue(u"Z");
         mutate::set_attribute_node_ns(f.b, at);
     },
     kP},
    {"remove_attribute_node", "a sid attribute taken off",
     [](Form &f) { mutate::remove_attribute_node(f.a, f.a->getAttributeNode(u"sid")); }, kP},
    {"set_attr_value", "a sid attribute's value", [](Form &f) { mutate::set_attr_value(f.a->getAttributeNode(u"sid"), u"Z"); },
     kP},
    {"set_node_value", "a sid attribute's node value",
     [](Form &f) { mutate::set_node_value(f.a->getAttributeNode(u"sid"), u"Z"); }, kP},
    {"set_text_content", "a sid attribute's text content",
     [](Form &f) { mutate::set_text_content(f.a->getAttributeNode(u"sid"), u"Z"); }, kP},
    {"set_data", "a sid's text", [](Form &f) { mutate::set_data(f.sid_text(f.a), u"Z"); }, kAll},
    {"append_data", "a sid's text appended to", [](Form &f) { mutate::append_data(f.sid_text(f.a), u"Z"); }, kAll},
    {"insert_data", "a sid's text inserted into", [](Form &f) { mutate::insert_data(f.sid_text(f.a), 0, u"Z"); }, kAll},
    {"delete_data", "a sid's text deleted (after a unit added: an empty sid is refused)",
     [](Form &f) {
         mutate::append_data(f.sid_text(f.a), u"Z");
         mutate::delete_data(f.sid_text(f.a), 0, 1);
     },
     kAll},
    {"replace_data", "a sid's text replaced", [](Form &f) { mutate::replace_data(f.sid_text(f.a), 0, 1, u"Z"); },
     kAll},
    {"split_text", "a sid's text split", [](Form &f) { mutate::split_text(f.sid_text(f.b), 0); }, kAll},
    {"replace_whole_text", "a sid's text replaced whole",
     [](Form &f) { mutate::replace_whole_text(f.sid_text(f.a), u"Z"); }, kAll},
    {"replace_whole_text", "a value's text replaced whole",
     [](Form &f) { mutate::replace_whole_text(f.value_text(f.a), u"x"); }, 0},
    {"normalize", "a sid's split text joined again",
     [](Form &f) {
         mutate::split_text(f.sid_text(f.b), 0);
         mutate::normalize(f.b->getAttributeNode(u"sid"));
     },
     kAll},
    {"rename_node", "a sid attribute renamed away",
     [](Form &f) { mutate::rename_node(f.a->getAttributeNode(u"sid"), nullptr, u"was"); }, kAll},
    {"rename_node", "an item renamed into another namespace",
     [](Form &f) { mutate::rename_node(f.a, u"urn:other", u"o:field"); }, kAll},
    // A value written, and other changes that leave every name and the items of every page.
    {"set_data", "a value typed", [](Form &f) { mutate::set_data(f.value_text(f.a), u"typed x"); }, 0},
    {"append_data", "a value typed on", [](Form &f) { mutate::append_data(f.value_text(f.a), u"x"); }, 0},
    {"insert_data", "a value typed into", [](Form &f) { mutate::insert_data(f.value_text(f.a), 1, u"x"); }, 0},
    {"delete_data", "a value's characters deleted", [](Form &f) { mutate::delete_data(f.value_text(f.a), 1, 2); }, 0},
    {"replace_data", "a value's characters replaced",
     [](Form &f) { mutate::replace_data(f.value_text(f.a), 1, 2, u"x"); }, 0},
    {"set_node_value", "a value's node value", [](Form &f) { mutate::set_node_value(f.value_text(f.a), u"x"); }, 0},
    {"set_text_content", "a value's text content", [](Form &f) { mutate::set_text_content(f.value_of(f.a), u"x"); }, 0},
    {"split_text", "a value's text split and joined again",
     [](Form &f) {
         mutate::split_text(f.value_text(f.a), 2);
         mutate::normalize(f.value_of(f.a));
     },
     0},
    {"set_data", "a value written by the form helper",
     [](Form &f) { EXPECT_EQ(Xerces_SetXFDLValue(f.value_of(f.a), u"typed x"), 0); }, 0},
    {"append_child", "a first value written into an empty option",
     [](Form &f) { EXPECT_EQ(Xerces_SetXFDLValue(f.value_of(f.b), u"first"), 0); }, 0},
    {"remove_child", "a value emptied", [](Form &f) { EXPECT_EQ(Xerces_SetXFDLValue(f.value_of(f.a), u""), 0); }, 0},
    {"insert_made_unheard", "a value's text made in the run put in",
     [](Form &f) { mutate::insert_made_unheard(f.table, f.value_of(f.b), f.doc->createTextNode(u"v"), nullptr); }, 0},
    {"set_attribute", "an attribute other than a sid set and removed",
     [](Form &f) {
         mutate::set_attribute(f.a, u"transient", u"on");
         mutate::set_attribute(f.p, u"label", u"x");
         mutate::remove_attribute(f.a, u"transient");
     },
     0},
    {"set_pi_data", "a processing instruction among the items", [](Form &f) {
         for (x::DOMNode *n = f.p->getFirstChild(); n; n = n->getNextSibling())
             if (n->getNodeType() == x::DOMNode::PROCESSING_INSTRUCTION_NODE)
                 mutate::set_pi_data(static_cast<x::DOMProcessingInstruction *>(n), u"b");
     },
     0},
    {"append_child", "a comment among the items", [](Form &f) { mutate::append_child(f.p, f.doc->createComment(u"c")); },
     0},
    {"create_text", "a new text put in an option",
     [](Form &f) { mutate::append_child(f.value_of(f.b), mutate::create_text(f.doc.get(), u"v", f.value_of(f.b))); }, 0},
    {"create_cdata", "a new CDATA section put in an option",
     [](Form &f) { mutate::append_child(f.value_of(f.b), mutate::create_cdata(f.doc.get(), u"v")); }, 0},
    {"create_comment", "a new comment among the items",
     [](Form &f) { mutate::append_child(f.p, mutate::create_comment(f.doc.get(), u"c")); }, 0},
    {"create_processing_instruction", "a new processing instruction among the items",
     [](Form &f) { mutate::append_child(f.p, mutate::create_processing_instruction(f.doc.get(), u"t", u"d")); }, 0},
    {"create_element_ns", "a new option made, in no tree", [](Form &f) { mutate::create_element_ns(f.doc.get(), kXfdl, u"label"); },
     0},
    {"create_element", "a new element of no namespace made, in no tree",
     [](Form &f) { mutate::create_element(f.doc.get(), u"label"); }, 0},
    {"create_attribute_ns", "a new attribute made, on no element",
     [](Form &f) { mutate::create_attribute_ns(f.doc.get(), nullptr, u"label"); }, 0},
    {"check_element_name", "a new document's root judged", [](Form &) { mutate::check_element_name(kXfdl, u"XFDL"); }, 0},
    {"append_child", "an option added to an item: only the item's own children",
     [](Form &f) { mutate::append_child(f.a, f.doc->createElementNS(kXfdl, u"label")); }, kA},
    {"insert_new_unheard", "an option put in without events: only the item's own children",
     [](Form &f) { mutate::insert_new_unheard(f.a, f.doc->createElementNS(kXfdl, u"format"), nullptr); }, kA},
};

class SidIndex : public svctest::ServiceTest {};

TEST_F(SidIndex, FollowsEveryChangeOfNamesAndChildrenAndNoOther) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(c.function) + ": " + c.name);
        Form f = make_form();
        // Each parent searched twice, so that each has its index.
        look_up_all(f);
        look_up_all(f);
        const auto before = g_builds;
        c.change(f);
        const auto answered = look_up_all(f);
        for (const auto &[bit, parent] : f.parents()) {
            if (c.reach & bit) continue;
            EXPECT_TRUE(answered.at(bit)) << "the index of parent " << bit << " was dropped";
            EXPECT_EQ(g_builds[parent], before.count(parent) ? before.at(parent) : 0)
                << "the index of parent " << bit << " was made again";
        }
    }
}

// Every function the facade declares has its rows: a function added to it, which may change
// names or children, is not left out.
TEST(SidIndexCases, CoverEveryFunctionOfTheMutationFacade) {
    std::set<std::string> covered;
    for (const Case &c : kCases) covered.insert(c.function);
    xdomtest::expect_every_facade_function_covered(covered);
}

} // namespace
