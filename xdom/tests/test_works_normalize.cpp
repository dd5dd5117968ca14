// Text normalisation over parsed documents: elements whose content is text only end with
// one text node; mixed content and single text nodes stay as they are.
#include <gtest/gtest.h>

#include <string>

#include "events/hub.h"
#include "works_fixture.h"

using namespace workstest;

namespace {

class Normalize : public NodesTest {};

// The tree below the node: an element as name[children], text as "text", CDATA as
// {text}, comments as <!text>.
std::string dump(const x::DOMNode *n) {
    std::string out;
    for (const x::DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling()) {
        switch (c->getNodeType()) {
        case x::DOMNode::ELEMENT_NODE: out += u8(c->getNodeName()) + "[" + dump(c) + "]"; break;
        case x::DOMNode::TEXT_NODE: out += "\"" + u8(c->getNodeValue()) + "\""; break;
        case x::DOMNode::CDATA_SECTION_NODE: out += "{" + u8(c->getNodeValue()) + "}"; break;
        case x::DOMNode::COMMENT_NODE: out += "<!" + u8(c->getNodeValue()) + ">"; break;
        default: out += "?"; break;
        }
    }
    return out;
}

// Counts the changes the document announces.
struct Changes final : tb::xdom::EventListener {
    int count = 0;
    void handleEvent(tb::xdom::Event &) override { ++count; }
};

TEST_F(Normalize, TextOnlyContentBecomesOneTextNode) {
    struct Case {
        const char *doc;
        const char *expected;
        int changes; // 0: nothing may change
    } cases[] = {
        {"<r><o>a<![CDATA[b]]>c</o></r>", "r[o[\"abc\"]]", 1},
        {"<r><o>a<!--x-->b</o></r>", "r[o[\"a\"<!x>\"b\"]]", 0},
        {"<r><o>a</o><p><![CDATA[only]]></p></r>", "r[o[\"a\"]p[{only}]]", 0},
        // Elements inside mixed content are normalised; the mixed element is not.
        {"<r><i><o>x<![CDATA[y]]></o>b<p>q</p></i></r>", "r[i[o[\"xy\"]\"b\"p[\"q\"]]]", 1},
        // A CDATA section first keeps the joined text.
        {"<r><o><![CDATA[a]]>b<![CDATA[c]]></o></r>", "r[o[{abc}]]", 1},
        {"<r><a><b><c>1<![CDATA[2]]></c></b></a><d>3<![CDATA[4]]>5</d></r>",
         "r[a[b[c[\"12\"]]]d[\"345\"]]", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.doc);
        Ref doc = wrap_document(c.doc);
        Changes heard;
        tb::xdom::EventHub::of(doc_of(doc), true)
            ->add(root_of(doc), nullptr, u"DOMSubtreeModified", &heard, false);
        Outcome o = run_work(doc, u"NormalizeTextNodes", Args{});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.results, nullptr);
        EXPECT_EQ(dump(doc_of(doc)), c.expected);
        if (c.changes == 0) {
            EXPECT_EQ(heard.count, 0);
        } else {
            EXPECT_GE(heard.count, c.changes);
        }
        tb::xdom::EventHub::of(doc_of(doc), true)
            ->remove(root_of(doc), nullptr, u"DOMSubtreeModified", &heard, false);
    }
}

TEST_F(Normalize, DuplicatingWantsResultPointers) {
    Ref doc = wrap_document("<r/>");
    Recorder rec;
    EXPECT_EQ(M(Document, PerformWork, doc.get(), u"DuplicateForm", static_cast<VQSObject *>(nullptr), 0,
                static_cast<VQSObject **>(nullptr), static_cast<int32_t *>(nullptr)),
              -1);
    EXPECT_TRUE(recorded(3464, TB_MSG_INVALID_PARAMETERS));
}

} // namespace
