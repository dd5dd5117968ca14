// Form helpers over Xerces-C trees: layout white space when appending, white-space text,
// option values, controlled options, transient nodes and signature locks.
#include "xdom_fixture.h"

#include <functional>

#include "events/hub.h"
#include "events/mutation.h"
#include "forms/form_helpers.h"
#include "forms/option_node.h"
#include "nodes/node_table.h"
#include "platform/utf.h"
#include "seams/seams.h"
#include "tamberly/cp_string.h"

namespace {

using namespace xdomtest;
using namespace tb::xdom;

// The children of a node as text: text as it stands, elements as "<name/>".
std::string children(const x::DOMNode *n) {
    std::string s;
    for (const x::DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling()) {
        if (c->getNodeType() == x::DOMNode::ELEMENT_NODE)
            s += "<" + tb::platform::utf16_to_utf8(c->getNodeName()) + "/>";
        else
            s += tb::platform::utf16_to_utf8(c->getNodeValue());
    }
    return s;
}

class FormHelpers : public svctest::ServiceTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
        need_xerces();
    }
    void TearDown() override {
        reset_services();
        ServiceTest::TearDown();
    }
};

#define NS5 "http://www.tamberly.example/XFDL/5.0"
#define NS65 "http://www.tamberly.example/XFDL/6.5"

// Appending with layout white space: the form, the path of the parent (child indexes of
// elements from the root element; empty: the document), and the parent's children after.
struct Layout {
    const char *what;
    const char *xml;
    std::vector<int> path;
    bool noWhitespace;
    const char *after;
};

const Layout kLayouts[] = {
    {"XFDL 5.0: tabs", "<XFDL xmlns='" NS5 "'><page/></XFDL>", {0}, false, "\n\t\t<field/>\n\t"},
    {"XFDL 6.5: three spaces a level", "<XFDL xmlns='" NS65 "'><page/></XFDL>", {0}, false,
     "\n      <field/>\n   "},
    {"no XFDL namespace: spaces", "<a><b/></a>", {0}, false, "\n      <field/>\n   "},
    {"closing white space stays last", "<XFDL xmlns='" NS5 "'><page><a/>\n\t</page></XFDL>", {0}, false,
     "<a/>\n\t\t<field/>\n\t"},
    {"last child an element", "<XFDL xmlns='" NS5 "'><page><a/></page></XFDL>", {0}, false,
     "<a/>\n\t\t<field/>\n\t"},
    {"last child text that is not white space: plain append", "<XFDL xmlns='" NS5 "'><page>x</page></XFDL>", {0},
     false, "x<field/>"},
    {"root element's children at depth 1", "<XFDL xmlns='" NS65 "'/>", {}, false, "\n   <field/>\n"},
    {"document without white space: plain append", "<XFDL xmlns='" NS5 "'><page/></XFDL>", {0}, true,
     "<field/>"},
};

TEST_F(FormHelpers, AppendWithLayoutWhiteSpace) {
    for (const Layout &c : kLayouts) {
        SCOPED_TRACE(c.what);
        DocumentPtr doc(parse(c.xml));
        x::DOMNode *parent = doc->getDocumentElement();
        for (int i : c.path) {
            parent = parent->getFirstChild();
            for (int k = 0; k < i; ++k) parent = parent->getNextSibling();
        }
        if (c.noWhitespace) set_xfdl_flags(doc.get(), XFDL_DOCUMENT_NO_WHITESPACE_FLAG);
        x::DOMElement *child = doc->createElementNS(parent->getNamespaceURI(), u"field");
        x::DOMNode *out = nullptr;
        ASSERT_EQ(VQS_XercesNode_AppendChildWithWS(parent, child, true, &out), 0);
        EXPECT_EQ(out, child);
        EXPECT_EQ(children(parent), c.after);
    }
}

TEST_F(FormHelpers, AppendRefusesTextAndMissingArguments) {
    DocumentPtr doc(parse("<a/>"));
    Recorder r;
    EXPECT_EQ(VQS_XercesNode_AppendChildWithWS(doc->getDocumentElement(), doc->createTextNode(u"t"), true, nullptr),
              -1);
    EXPECT_TRUE(Recorder::has(3407, 118));
    EXPECT_EQ(VQS_XercesNode_AppendChildWithWS(nullptr, doc->createTextNode(u"t"), true, nullptr), -1);
    EXPECT_TRUE(Recorder::has(3407, 107));
    EXPECT_EQ(children(doc->getDocumentElement()), "");
}

// Whether an element holds text, read from its children as they stand: a CDATA section, or
// a text with a character other than the four of XML's white space.
bool holds_text_now(const x::DOMNode *e) {
    for (const x::DOMNode *c = e->getFirstChild(); c; c = c->getNextSibling()) {
        if (c->getNodeType() == x::DOMNode::CDATA_SECTION_NODE) return true;
        if (c->getNodeType() != x::DOMNode::TEXT_NODE) continue;
        for (const XMLCh *p = c->getNodeValue(); *p; ++p)
            if (*p != u' ' && *p != u'\t' && *p != u'\n' && *p != u'\r') return true;
    }
    return false;
}

// An element of many children keeps the count of those that hold text, which every change
// of the tree through the mutation facade follows: after each change of the table (a
// text coming, going, moved, its text changed to hold text or to cease to, a CDATA section,
// the text of a fragment, the element's content replaced), the answer is the one its
// children give as they stand, asked once before the change and once after.
TEST_F(FormHelpers, HoldsTextFollowsEveryChangeOfAnElementOfManyChildren) {
    using Change = std::function<void(x::DOMDocument *, x::DOMElement *, x::DOMElement *)>;
    auto kid = [](x::DOMElement *e, int i) {
        x::DOMNode *c = e->getFirstChild();
        while (i-- > 0 && c) c = c->getNextSibling();
        return c;
    };
    // The element holds 40 children: elements, each after layout white space (even
    // indexes white space, odd ones elements). `other` is a second such element.
    struct Case {
        const char *what;
        Change change;
    } cases[] = {
        {"a text appended", [](auto *d, auto *e, auto *) { mutate::append_child(e, d->createTextNode(u"x")); }},
        {"white space appended", [](auto *d, auto *e, auto *) { mutate::append_child(e, d->createTextNode(u" \n")); }},
        {"a text inserted first", [&](auto *d, auto *e, auto *) { mutate::insert_before(e, d->createTextNode(u"x"), kid(e, 0)); }},
        {"a CDATA section appended", [](auto *d, auto *e, auto *) { mutate::append_child(e, d->createCDATASection(u" ")); }},
        {"white space made text", [&](auto *, auto *e, auto *) { mutate::set_node_value(kid(e, 4), u"  word "); }},
        {"white space given text", [&](auto *, auto *e, auto *) {
             mutate::append_data(static_cast<x::DOMCharacterData *>(kid(e, 4)), u"w");
         }},
        {"white space given text inside", [&](auto *, auto *e, auto *) {
             mutate::insert_data(static_cast<x::DOMCharacterData *>(kid(e, 4)), 1, u"w");
         }},
        {"white space replaced by text", [&](auto *, auto *e, auto *) {
             mutate::replace_data(static_cast<x::DOMCharacterData *>(kid(e, 4)), 0, 1, u"w");
         }},
        {"an element's content set", [](auto *, auto *e, auto *) { mutate::set_text_content(e, u"all text"); }},
        {"an element's content set to white space", [](auto *, auto *e, auto *) { mutate::set_text_content(e, u" "); }},
        {"a fragment of text and an element", [](auto *d, auto *e, auto *) {
             x::DOMDocumentFragment *f = d->createDocumentFragment();
             mutate::append_child(f, d->createElement(u"k"));
             mutate::append_child(f, d->createTextNode(u"t"));
             mutate::append_child(e, f);
         }},
        {"a new text put in unheard", [](auto *d, auto *e, auto *) { mutate::insert_new_unheard(e, d->createTextNode(u"t"), nullptr); }},
        {"a new text put in unheard with the table at hand", [](auto *d, auto *e, auto *) {
             mutate::insert_made_unheard(NodeTable::of(e, false), e, d->createTextNode(u"t"), nullptr);
         }},
        {"an element replaced by text", [&](auto *d, auto *e, auto *) { mutate::replace_child(e, d->createTextNode(u"t"), kid(e, 5)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string xml = "<r>";
        for (const char *name : {"a", "b"}) {
            xml += std::string("<") + name + ">";
            for (int i = 0; i < 20; ++i) xml += "\n   <i/>";
            xml += std::string("\n</") + name + ">";
        }
        xml += "</r>";
        DocumentPtr doc(parse(xml));
        auto *a = static_cast<x::DOMElement *>(doc->getDocumentElement()->getFirstChild());
        auto *b = static_cast<x::DOMElement *>(a->getNextSibling());
        ASSERT_FALSE(Xerces_HoldsText(a));
        ASSERT_FALSE(Xerces_HoldsText(b));
        uint32_t kept = 0;
        ASSERT_TRUE(NodeTable::of(a, false) && NodeTable::of(a, false)->text_count(a, kept)) << "no count kept";
        c.change(doc.get(), a, b);
        EXPECT_EQ(Xerces_HoldsText(a), holds_text_now(a));
        EXPECT_EQ(Xerces_HoldsText(b), holds_text_now(b));
    }
}

// And back: a text of the element taken away, moved to another element, split, joined,
// its text made white space again, after the element was found to hold it.
TEST_F(FormHelpers, HoldsTextFollowsTheTextOfAnElementOfManyChildrenGoing) {
    using Change = std::function<void(x::DOMDocument *, x::DOMElement *, x::DOMElement *, x::DOMNode *)>;
    struct Case {
        const char *what;
        Change change;
    } cases[] = {
        {"the text removed", [](auto *, auto *e, auto *, auto *t) { mutate::remove_child(e, t); }},
        {"the text moved to the other element", [](auto *, auto *, auto *o, auto *t) { mutate::append_child(o, t); }},
        {"the text made white space", [](auto *, auto *, auto *, auto *t) { mutate::set_node_value(t, u" \t"); }},
        {"the text deleted", [](auto *, auto *, auto *, auto *t) {
             mutate::delete_data(static_cast<x::DOMCharacterData *>(t), 0, 1);
         }},
        {"the text split", [](auto *, auto *, auto *, auto *t) { mutate::split_text(static_cast<x::DOMText *>(t), 0); }},
        {"the whole text replaced by white space", [](auto *, auto *, auto *, auto *t) {
             mutate::replace_whole_text(static_cast<x::DOMText *>(t), u" ");
         }},
        {"the whole text taken away", [](auto *, auto *, auto *, auto *t) {
             mutate::replace_whole_text(static_cast<x::DOMText *>(t), u"");
         }},
        {"the text replaced by an element", [](auto *d, auto *e, auto *, auto *t) {
             mutate::replace_child(e, d->createElement(u"k"), t);
         }},
        {"the element's texts joined", [](auto *, auto *e, auto *, auto *) { mutate::normalize(e); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string xml = "<r><a>";
        for (int i = 0; i < 20; ++i) xml += "\n   <i/>";
        xml += "\n</a><b>";
        for (int i = 0; i < 20; ++i) xml += "\n   <i/>";
        xml += "\n</b></r>";
        DocumentPtr doc(parse(xml));
        auto *a = static_cast<x::DOMElement *>(doc->getDocumentElement()->getFirstChild());
        auto *b = static_cast<x::DOMElement *>(a->getNextSibling());
        ASSERT_FALSE(Xerces_HoldsText(a));
        ASSERT_FALSE(Xerces_HoldsText(b));
        x::DOMNode *t = mutate::append_child(a, doc->createTextNode(u"w"));
        ASSERT_TRUE(Xerces_HoldsText(a));
        c.change(doc.get(), a, b, t);
        EXPECT_EQ(Xerces_HoldsText(a), holds_text_now(a));
        EXPECT_EQ(Xerces_HoldsText(b), holds_text_now(b));
    }
}

// White-space text: characters below 128 as XML has them, above by the fixed table.
struct Space {
    const char16_t *text;
    bool hasElementSibling;
    int32_t whitespace; // Xerces_IsWhitespaceText
    int32_t ignorable;  // Xerces_IsIgnorableWhitespaceNode
};
const Space kSpaces[] = {
    {u" \t\r\n", true, 0, 0},
    {u" \t\r\n", false, 0, -1},
    {u"\u2003\u3000\u2028", true, 0, 0},
    {u"\u1680\u205F\u200A", true, 0, 0},
    {u" \u00A0 ", true, -1, -1},  // no-break space is content
    {u"\u2007", true, -1, -1},    // figure space: no-break
    {u"\u202F", true, -1, -1},    // narrow no-break space
    {u"\u0085", true, -1, -1},    // next line: not layout space
    {u"\u200B", true, -1, -1},    // zero width space: not white space
    {u"\x0B\x0C", true, 0, 0},
    {u" x ", true, -1, -1},
};

TEST_F(FormHelpers, WhiteSpaceTextByFixedTable) {
    for (const Space &c : kSpaces) {
        SCOPED_TRACE(tb::platform::utf16_to_utf8(c.text));
        DocumentPtr doc(parse("<a/>"));
        x::DOMElement *a = doc->getDocumentElement();
        x::DOMText *t = doc->createTextNode(c.text);
        a->appendChild(t); // a tree built for the test, without listeners
        if (c.hasElementSibling) a->appendChild(doc->createElement(u"b"));
        EXPECT_EQ(Xerces_IsWhitespaceText(t), c.whitespace);
        EXPECT_EQ(Xerces_IsIgnorableWhitespaceNode(t), c.ignorable);
    }
}

// Option values: reading stops at the first element child; setting keeps the first text.
TEST_F(FormHelpers, OptionValues) {
    DocumentPtr doc(parse("<o>a<e/>b</o>"));
    x::DOMElement *o = doc->getDocumentElement();
    char16_t *v = reinterpret_cast<char16_t *>(1);
    ASSERT_EQ(Xerces_GetXFDLValue(o, &v), 0);
    EXPECT_EQ(v, nullptr); // an element child: no value, even with text before it
    ASSERT_EQ(Xerces_SetXFDLValue(o, u"abc"), 0);
    EXPECT_EQ(children(o), "abc<e/>");

    DocumentPtr doc2(parse("<o>x</o>"));
    o = doc2->getDocumentElement();
    ASSERT_EQ(Xerces_SetXFDLValue(o, u""), 0);
    EXPECT_EQ(o->getFirstChild(), nullptr);
    ASSERT_EQ(Xerces_GetXFDLValue(o, &v), 0);
    EXPECT_EQ(v, nullptr);
    ASSERT_EQ(Xerces_SetXFDLValue(o, u"new"), 0);
    ASSERT_EQ(Xerces_GetXFDLValue(o, &v), 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::u16string(v), u"new");
    cp_freeW(v);

    DocumentPtr doc3(parse("<o>a<![CDATA[b]]>c</o>"));
    o = doc3->getDocumentElement();
    ASSERT_EQ(Xerces_GetXFDLValue(o, &v), 0);
    EXPECT_EQ(std::u16string(v), u"abc");
    cp_freeW(v);
    ASSERT_EQ(Xerces_SetXFDLValue(o, u"z"), 0);
    EXPECT_EQ(children(o), "z");
}

int g_typeCalls = 0;
TBStatus option_type(x::DOMElement *, int32_t *type) {
    ++g_typeCalls;
    *type = 4;
    return 0;
}

// An "activated" option in an XFDL namespace is controlled; the second answer comes from
// the flags without computing the type again.
TEST_F(FormHelpers, ControlledOptionAnsweredFromFlagsTheSecondTime) {
    Services s{};
    s.xfdlType = &option_type;
    install_services(s);
    g_typeCalls = 0;
    DocumentPtr doc(parse("<XFDL xmlns='" NS65 "'><activated/><value/></XFDL>"));
    x::DOMNode *activated = doc->getDocumentElement()->getFirstChild();
    x::DOMNode *value = activated->getNextSibling();
    int32_t out = 1;
    ASSERT_EQ(Xerces_IsControlled(activated, &out), 0);
    EXPECT_EQ(out, 0);
    ASSERT_EQ(Xerces_IsControlled(activated, &out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(g_typeCalls, 1);
    ASSERT_EQ(Xerces_IsControlled(value, &out), 0);
    EXPECT_EQ(out, -1);
    Xerces_ClearControlledFlags(doc->getDocumentElement(), false);
    EXPECT_EQ(get_xfdl_flags(activated) & (XFDL_CONTROLLED_FLAG | XFDL_CONTROLLED_COMPUTED_FLAG), 0u);
}

TEST_F(FormHelpers, NamespaceAndVersionInForce) {
    DocumentPtr doc(parse("<a xmlns:x='" NS5 "'><x:b><c k='1'/></x:b></a>"));
    auto *c = static_cast<x::DOMElement *>(doc->getDocumentElement()->getFirstChild()->getFirstChild());
    EXPECT_EQ(std::u16string(Xerces_FindXFDLNamespace(c->getAttributeNode(u"k"))), u"" NS5);
    EXPECT_EQ(Xerces_FindXFDLVersion(c), 0x05000300);
    EXPECT_EQ(Xerces_FindXFDLNamespace(doc->getDocumentElement()), nullptr);
    EXPECT_EQ(Xerces_FindXFDLVersion(doc->getDocumentElement()), 0);
}

TEST_F(FormHelpers, TransientNodes) {
    DocumentPtr doc(parse("<r xmlns='" NS65 "'><a transient='on'/><b transient='on'>t</b>"
                          "<c transient='on'><x/></c><d transient='off'/></r>"));
    DocumentPtr old(parse("<r xmlns='http://www.tamberly.example/XFDL/6.0'><a transient='on'/></r>"));
    auto is = [](const x::DOMNode *n) {
        int32_t out = 1;
        EXPECT_EQ(Xerces_IsTransient(n, &out), 0);
        return out;
    };
    x::DOMNode *a = doc->getDocumentElement()->getFirstChild();
    EXPECT_EQ(is(a), 0);
    EXPECT_EQ(is(a->getNextSibling()), 0);
    EXPECT_EQ(is(a->getNextSibling()->getNextSibling()), -1);
    EXPECT_EQ(is(doc->getDocumentElement()->getLastChild()), -1);
    EXPECT_EQ(is(old->getDocumentElement()->getFirstChild()), -1); // before XFDL 6.2
}

// A node locked by signature 40 only.
TEST_F(FormHelpers, SignatureLockBeyondTheFirstWord) {
    DocumentPtr doc(parse("<a/>"));
    x::DOMElement *a = doc->getDocumentElement();
    NodeTable *table = NodeTable::of(a, true);
    ASSERT_NE(table, nullptr);
    auto *block = reinterpret_cast<uint32_t *>(cp_malloc(2 * sizeof(uint32_t)));
    block[0] = 1;
    block[1] = 1u << 8; // signature 40
    table->set_lock_extra(a, block);
    const uint32_t counting[] = {1, 0xFFFFFFFFu};
    SignatureSet set{64, 0xFFFFFFFFu, counting};
    EXPECT_EQ(Xerces_IsSignatureLocked(set, a, 40, false, true), 0);
    EXPECT_EQ(Xerces_IsSignatureLocked(set, a, 40, false, false), -1);
    EXPECT_EQ(Xerces_IsSignatureLocked(set, a, -1, false, false), 0);
    SignatureSet small{32, 0xFFFFFFFFu, nullptr}; // only word 0 is tested
    EXPECT_EQ(Xerces_IsSignatureLocked(small, a, -1, false, false), -1);
    ASSERT_EQ(Xerces_ClearSignatureMask(a, false), 0);
    EXPECT_EQ(lock_set_of(a).extra, nullptr);
    EXPECT_EQ(Xerces_IsSignatureLocked(set, a, -1, true, false), -1);
}

// One signature's own bit, asked for in sets of every shape, answers as the rule that takes
// the words in turn answers: word w of the node kept to the signature's bit, stopping at
// the first word the set lacks, and with the form's counting words unless all count.
TEST_F(FormHelpers, ASignaturesOwnBitAnswersAsTheWordsTakenInTurn) {
    DocumentPtr doc(parse("<a/>"));
    x::DOMElement *a = doc->getDocumentElement();
    const uint32_t first = 1u << 3; // signature 3
    NodeTable *table = NodeTable::of(a, true);
    ASSERT_NE(table, nullptr);
    table->set_lock_first(a, first);
    auto *block = reinterpret_cast<uint32_t *>(cp_malloc(3 * sizeof(uint32_t)));
    block[0] = 2;
    block[1] = 1u << 8; // signature 40
    block[2] = 1u << 1; // signature 65
    table->set_lock_extra(a, block);
    const uint32_t node[] = {first, block[1], block[2]};
    const uint32_t all[] = {2, 0xFFFFFFFFu, 0xFFFFFFFFu};
    const uint32_t shorter[] = {1, 0xFFFFFFFFu};
    const uint32_t masked[] = {2, 0, 0xFFFFFFFFu};
    struct Set {
        const char *name;
        SignatureSet set;
    } sets[] = {
        {"70, all words", {70, 0xFFFFFFFFu, all}},
        {"70, word 0 not counted", {70, 0, all}},
        {"70, the set lacks word 2", {70, 0xFFFFFFFFu, shorter}},
        {"70, no further words", {70, 0xFFFFFFFFu, nullptr}},
        {"70, word 1 not counted", {70, 0xFFFFFFFFu, masked}},
        {"32", {32, 0xFFFFFFFFu, nullptr}},
        {"40", {40, 0xFFFFFFFFu, shorter}},
    };
    // The rule, word by word.
    auto rule = [&](const SignatureSet &set, int32_t index, bool allSignatures) {
        const int32_t words = set.count <= 32 ? 1 : set.count / 32 + 1;
        for (int32_t w = 0; w < words; ++w) {
            if (w > 0 && (!set.extra || static_cast<int32_t>(set.extra[0]) < w)) break;
            uint32_t locks = node[w] & (index / 32 == w ? 1u << (index % 32) : 0u);
            if (!allSignatures) locks &= w == 0 ? set.mask : set.extra[w];
            if (locks) return 0;
        }
        return -1;
    };
    int locked = 0;
    for (const Set &s : sets)
        for (int32_t index : {3, 4, 40, 41, 65, 66, 100})
            for (bool allSignatures : {true, false}) {
                SCOPED_TRACE(std::string(s.name) + ", signature " + std::to_string(index) +
                             (allSignatures ? ", all" : ", counted"));
                const int32_t expected = rule(s.set, index, allSignatures);
                EXPECT_EQ(Xerces_IsSignatureLocked(s.set, a, index, allSignatures, true), expected);
                locked += expected == 0;
            }
    EXPECT_EQ(locked, 28); // signatures 3, 40 and 65 where their words are read and counted
    ASSERT_EQ(Xerces_ClearSignatureMask(a, false), 0); // gives the further words' block back
}

TEST_F(FormHelpers, EmptyEventQueuesDispatchWithSuccess) {
    DocumentPtr doc(parse("<a><b/></a>"));
    Recorder r;
    EXPECT_EQ(Xerces_FireQueuedEvents(doc->getDocumentElement()), -1); // no event system yet
    EXPECT_TRUE(Recorder::has(6225, 118));
    ASSERT_EQ(event_system_init(doc.get()), 0);
    EXPECT_EQ(Xerces_FireQueuedEvents(doc->getDocumentElement()->getFirstChild()), 0);
    EXPECT_EQ(Xerces_FireQueuedUserDataEvents(doc.get()), 0);
}

TEST_F(FormHelpers, OptionNodeInTheFormsNamespace) {
    DocumentPtr doc(parse("<XFDL xmlns='" NS65 "'><page/></XFDL>"));
    auto *page = static_cast<x::DOMElement *>(doc->getDocumentElement()->getFirstChild());
    x::DOMElement *made = nullptr;
    ASSERT_EQ(XFDLReference_CreateOptionNode(page, nullptr, u"value", false, &made), 0);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::u16string(made->getNamespaceURI()), u"" NS65);
    EXPECT_EQ(std::u16string(made->getNodeName()), u"value");
    EXPECT_EQ(made->getParentNode(), page);
    EXPECT_EQ(children(page), "\n      <value/>\n   ");
}

} // namespace
