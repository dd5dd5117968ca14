// The old-layout canonical writer over Xerces-C documents: golden bytes of its layout
// (computes, arrays, unwrapped globals, the three text modes, attributes, mime data,
// comments), its options and flags, the transmit marks it honours, the characters it
// refuses, and the blocks it hands on.
#include <gtest/gtest.h>

#include <algorithm>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "c14n/output_blocks.h"
#include "c14n/write_flags.h"
#include "c14n/xfdl44_writer.h"
#include "events/hub.h"
#include "tamberly/xfdl_namespace.h"
#include "service_fixture.h"
#include "xdom_fixture.h"

using namespace xdomtest;
namespace c14n = tb::xdom::c14n;

namespace {

constexpr char kNs50[] = TB_NAMESPACE_BASE_URI "/XFDL/5.0";
constexpr char kNs45[] = TB_NAMESPACE_BASE_URI "/XFDL/4.5";
constexpr char kNs44[] = TB_NAMESPACE_BASE_URI "/XFDL/4.4";
constexpr char kNs51[] = TB_NAMESPACE_BASE_URI "/XFDL/5.1";
const std::u16string kUri = u"" TB_NAMESPACE_BASE_URI "/XFDL/C14N/application/vnd.xfdl/5.0";

// The lines joined by CR LF, the writer's line end on every platform.
std::string lines(std::initializer_list<const char *> parts) {
    std::string out;
    bool first = true;
    for (const char *p : parts) {
        if (!first) out += "\r\n";
        out += p;
        first = false;
    }
    return out;
}

struct Collected {
    std::string bytes;
    std::vector<size_t> blocks;
    bool refuse = false;
};

bool collect(void *context, const uint8_t *bytes, size_t length) {
    auto *c = static_cast<Collected *>(context);
    if (c->refuse) return false;
    c->bytes.append(reinterpret_cast<const char *>(bytes), length);
    c->blocks.push_back(length);
    return true;
}

// A form of the namespace with `body` inside its form element.
std::string form(const std::string &body, const char *ns = kNs50) {
    return std::string("<XFDL xmlns=\"") + ns + "\" xmlns:xfdl=\"" + ns + "\" version=\"5.0.0\">" + body + "</XFDL>";
}

struct Written {
    int32_t status;
    std::string bytes;
};

Written write(x::DOMNode *node, const std::u16string &uri, uint32_t flags = 0) {
    Collected c;
    int32_t st = c14n::write_xfdl44_to(node, uri.c_str(), flags, &collect, &c);
    return {st, c.bytes};
}

Written write_text(const std::string &xml, const std::u16string &uri = kUri, uint32_t flags = 0) {
    DocumentPtr doc(parse(xml));
    if (!doc || !doc->getDocumentElement()) return {-99, ""};
    return write(doc->getDocumentElement(), uri, flags);
}

struct LayoutCase {
    const char *name;
    std::string body; // inside the form element
    std::u16string options;
    uint32_t flags;
    std::string expected; // between "<XFDL version="5.0.0">" and "</XFDL>"
};

void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }

// The object system runs: the writer reads XFDL namespaces through the API library.
class Xfdl44Writer : public svctest::ServiceTest {};
class Layout : public svctest::ServiceTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(Layout, GivesTheOldBytes) {
    const LayoutCase &c = GetParam();
    Written w = write_text(form(c.body), kUri + c.options, c.flags);
    ASSERT_EQ(w.status, 0);
    EXPECT_EQ(w.bytes, "<XFDL version=\"5.0.0\">" + c.expected + "\r\n</XFDL>");
}

const char *const kPageStart = "\r\n\t<page sid=\"P\">";

INSTANTIATE_TEST_SUITE_P(
    Cases, Layout,
    ::testing::Values(
        // A compute at depth 2: content="compute" first, the current value, the compute.
        LayoutCase{"compute",
                   R"(<page sid="P"><global sid="global"><label compute="a+b" size="4">3</label></global></page>)",
                   u"", 0,
                   std::string(kPageStart) +
                       lines({"", "\t\t<label content=\"compute\" size=\"4\">", "\t\t\t<cval>3</cval>",
                              "\t\t\t<compute>", "\t\t\t\ta+b</compute>", "\t\t</label>", "\t</page>"})},
        // "remove_cval" on, by option or by the caller's flag: no <cval> line.
        LayoutCase{"compute without cval",
                   R"(<page sid="P"><global sid="global"><label compute="a+b">3</label></global></page>)",
                   u"?remove_cval=on", 0,
                   std::string(kPageStart) + lines({"", "\t\t<label content=\"compute\">", "\t\t\t<compute>",
                                                    "\t\t\t\ta+b</compute>", "\t\t</label>", "\t</page>"})},
        LayoutCase{"compute without cval by flag",
                   R"(<page sid="P"><global sid="global"><label compute="a+b">3</label></global></page>)", u"",
                   0x200,
                   std::string(kPageStart) + lines({"", "\t\t<label content=\"compute\">", "\t\t\t<compute>",
                                                    "\t\t\t\ta+b</compute>", "\t\t</label>", "\t</page>"})},
        // The option in the URI overrides the caller's flag.
        LayoutCase{"flag overridden",
                   R"(<page sid="P"><global sid="global"><label compute="a+b">3</label></global></page>)",
                   u"?remove_cval=off", 0x200,
                   std::string(kPageStart) +
                       lines({"", "\t\t<label content=\"compute\">", "\t\t\t<cval>3</cval>", "\t\t\t<compute>",
                              "\t\t\t\ta+b</compute>", "\t\t</label>", "\t</page>"})},
        // A compute's own layout of the old form is taken off before the text is laid out.
        LayoutCase{"compute layout dropped",
                   "<page sid=\"P\"><global sid=\"global\"><label compute=\"&#10;&#9;&#9;&#9;&#9;ab+c&#10;&#9;&#9;&#9;\">"
                   "3</label></global></page>",
                   u"", 0,
                   std::string(kPageStart) +
                       lines({"", "\t\t<label content=\"compute\">", "\t\t\t<cval>3</cval>", "\t\t\t<compute>",
                              "\t\t\t\tab+c", "\t\t\t</compute>", "\t\t</label>", "\t</page>"})},
        // Element children and no sid: an array; with a sid: not.
        LayoutCase{"array", R"(<page sid="P"><field sid="F"><size><w>1</w></size></field></page>)", u"", 0,
                   std::string(kPageStart) +
                       lines({"", "\t\t<field sid=\"F\">", "\t\t\t<size content=\"array\">", "\t\t\t\t<w>1</w>",
                              "\t\t\t</size>", "\t\t</field>", "\t</page>"})},
        // The global page and items are not written; their children stand one level up.
        LayoutCase{"globals unwrapped",
                   R"(<globalpage sid="global"><global sid="global"><formid><title>T</title></formid></global></globalpage>)",
                   u"", 0,
                   lines({"", "\t<formid content=\"array\">", "\t\t<title>T</title>", "\t</formid>"})},
        // Escaped mode: a character with bit 0x80 escapes it and every "<", "&", ">".
        LayoutCase{"escaped text", "<page sid=\"P\"><label>\xC3\xA9 a&lt;b&amp;c&gt;</label></page>", u"", 0,
                   std::string(kPageStart) + lines({"", "\t\t<label>&#xE9; a&lt;b&amp;c&gt;</label>", "\t</page>"})},
        // Only bit 0x80 counts: U+0100 passes as UTF-8, U+20AC is a reference.
        LayoutCase{"bit 0x80", "<page sid=\"P\"><label>\xC4\x80</label><v>\xE2\x82\xAC</v></page>", u"", 0,
                   std::string(kPageStart) + lines({"", "\t\t<label>\xC4\x80</label>", "\t\t<v>&#x20AC;</v>",
                                                    "\t</page>"})},
        LayoutCase{"cdata mode", R"(<page sid="P"><label>a&lt;b</label></page>)", u"", 0,
                   std::string(kPageStart) + lines({"", "\t\t<label><![CDATA[a<b]]></label>", "\t</page>"})},
        LayoutCase{"cdata end escapes", R"(<page sid="P"><label>x]]&gt;&amp;</label></page>)", u"", 0,
                   std::string(kPageStart) + lines({"", "\t\t<label>x]]&gt;&amp;</label>", "\t</page>"})},
        // A carriage return in element text is escaped; a line feed stays.
        LayoutCase{"carriage return", "<page sid=\"P\"><label>a&#13;b\nc</label></page>", u"", 0,
                   std::string(kPageStart) + lines({"", "\t\t<label>a&#x0D;b\nc</label>", "\t</page>"})},
        // Attribute values: not escaped in the bytes signatures cover, trimmed unless told
        // not to; XFDL "encoding" and declarations left out. Attributes come in the order
        // of the DOM's attribute map.
        LayoutCase{"attributes",
                   "<page sid=\"P\" encoding=\"x\" a=\"  &lt;&amp;\t\" xmlns:c=\"u\"><label>x</label></page>", u"",
                   c14n::kForSignatureFlag,
                   lines({"", "\t<page a=\"<&\" sid=\"P\">", "\t\t<label>x</label>", "\t</page>"})},
        // Any other write (a save) is well-formed XML: attribute values escaped.
        LayoutCase{"attributes of a save",
                   "<page sid=\"P\" a=\"&lt;&amp;&quot;x\"><label>x</label></page>", u"", 0,
                   lines({"", "\t<page a=\"&lt;&amp;&quot;x\" sid=\"P\">", "\t\t<label>x</label>", "\t</page>"})},
        LayoutCase{"attributes untrimmed", "<page sid=\"P\" a=\"  v \"><label>x</label></page>",
                   u"?trim_attr_values=off", 0,
                   lines({"", "\t<page a=\"  v \" sid=\"P\">", "\t\t<label>x</label>", "\t</page>"})},
        // An "encoding" outside the XFDL namespace stays.
        LayoutCase{"foreign encoding", "<page sid=\"P\" xmlns:o=\"urn:o\" o:encoding=\"b\"><label>x</label></page>",
                   u"", 0, lines({"", "\t<page encoding=\"b\" sid=\"P\">", "\t\t<label>x</label>", "\t</page>"})},
        // Mime data: 120 characters in lines of 50, 50 and 20, white space dropped.
        LayoutCase{"mime data",
                   "<page sid=\"P\"><data sid=\"D\"><mimedata>" + std::string(50, 'A') + "\n " + std::string(50, 'B') +
                       "\t\r\n" + std::string(20, 'C') + "\n</mimedata></data></page>",
                   u"", 0,
                   std::string(kPageStart) +
                       lines({"", "\t\t<data sid=\"D\">", "\t\t\t<mimedata>", ("\t\t\t    " + std::string(50, 'A')).c_str(),
                              ("\t\t\t    " + std::string(50, 'B')).c_str(), ("\t\t\t    " + std::string(20, 'C')).c_str(),
                              "\t\t\t</mimedata>", "\t\t</data>", "\t</page>"})},
        // Text between elements (mixed content) is dropped; a lone text child stays inline.
        LayoutCase{"mixed content", "<page sid=\"P\">\n  <label>x</label>\n  <e/>\n</page>", u"", 0,
                   std::string(kPageStart) + lines({"", "\t\t<label>x</label>", "\t\t<e></e>", "\t</page>"})},
        // Comments: on the line after an end tag, at their depth; none with the option off.
        LayoutCase{"comments", "<page sid=\"P\"><label>x</label><!--c\nd--><e/></page>", u"", 0,
                   std::string(kPageStart) + lines({"", "\t\t<label>x</label>", "", "\t\t<!--c", "d-->", "",
                                                    "\t\t<e></e>", "\t</page>"})},
        // A comment on the line of an element's content inside a global item: its depth
        // grows by one for the global item, and above 2 it is written at depth 0.
        LayoutCase{"comment in a global item",
                   "<page sid=\"P\"><global sid=\"global\"><label>x</label><!--c--></global></page>", u"", 0,
                   std::string(kPageStart) + lines({"", "\t\t<label>x</label>", "", "<!--c-->", "", "\t</page>"})},
        LayoutCase{"comments off", "<page sid=\"P\"><label>x</label><!--c--><e/></page>", u"?write_comments=off", 0,
                   std::string(kPageStart) + lines({"", "\t\t<label>x</label>", "\t\t<e></e>", "\t</page>"})},
        // CDATA sections: as escaped text, or kept with "write_cdata".
        LayoutCase{"cdata section", "<page sid=\"P\"><label><![CDATA[a<b]]></label></page>", u"", 0,
                   std::string(kPageStart) + lines({"", "\t\t<label><![CDATA[a<b]]></label>", "\t</page>"})},
        LayoutCase{"cdata kept", "<page sid=\"P\"><label><![CDATA[\xC3\xA9]]></label></page>", u"?write_cdata=on", 0,
                   std::string(kPageStart) + lines({"", "\t\t<label><![CDATA[\xC3\xA9]]></label>", "\t</page>"})},
        LayoutCase{"cdata escaped", "<page sid=\"P\"><label><![CDATA[\xC3\xA9]]></label></page>", u"", 0,
                   std::string(kPageStart) + lines({"", "\t\t<label>&#xE9;</label>", "\t</page>"})},
        // A processing instruction at its depth; empty data gives "<?target?>".
        LayoutCase{"processing instruction", "<page sid=\"P\"><label>x</label><?t d?><?u?></page>", u"", 0,
                   std::string(kPageStart) + lines({"", "\t\t<label>x</label>", "\t\t<?t d?>", "\t\t<?u?>", "\t</page>"})},
        // Options are URL-decoded as Python's urllib.parse.unquote decodes them: "%5F" is
        // "_", "+" stays "+" and a "%" without two hex digits stays as written. (An element
        // whose last child is a comment ends after an empty line.)
        LayoutCase{"decoded option", "<page sid=\"P\"><label>x</label><!--c--></page>", u"?write%5Fcomments=of%66", 0,
                   std::string(kPageStart) + lines({"", "\t\t<label>x</label>", "\t</page>"})},
        LayoutCase{"plus kept", "<page sid=\"P\"><label>x</label><!--c--></page>", u"?write_comments=of+f", 0,
                   std::string(kPageStart) + lines({"", "\t\t<label>x</label>", "", "\t\t<!--c-->", "", "\t</page>"})},
        LayoutCase{"bad escape kept", "<page sid=\"P\"><label>x</label><!--c--></page>", u"?write_comments=off%4", 0,
                   std::string(kPageStart) + lines({"", "\t\t<label>x</label>", "", "\t\t<!--c-->", "", "\t</page>"})}),
    [](const ::testing::TestParamInfo<LayoutCase> &i) {
        std::string n;
        for (const char *p = i.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

// A whole form read from the document: the declaration, the unwrapped globals, an item
// with a compute and an array.
TEST_F(Xfdl44Writer, WritesAWholeFormInTheOldLayout) {
    const std::string xml = form(
        R"(<globalpage sid="global"><global sid="global"><formid><title>T</title></formid></global></globalpage>)"
        R"(<page sid="PAGE1"><global sid="global"><label>P</label></global>)"
        R"(<field sid="F1"><value compute="a+b">3</value><size><width>10</width><height>1</height></size></field>)"
        R"(</page>)");
    Written w = write_text(xml, kUri + u"?write_xml_version=on&encoding=utf-8");
    ASSERT_EQ(w.status, 0);
    EXPECT_EQ(w.bytes, lines({"<?xml version=\"1.0\"?><XFDL version=\"5.0.0\">", "\t<formid content=\"array\">",
                              "\t\t<title>T</title>", "\t</formid>", "\t<page sid=\"PAGE1\">", "\t\t<label>P</label>",
                              "\t\t<field sid=\"F1\">", "\t\t\t<value content=\"compute\">", "\t\t\t\t<cval>3</cval>",
                              "\t\t\t\t<compute>", "\t\t\t\t\ta+b</compute>", "\t\t\t</value>",
                              "\t\t\t<size content=\"array\">", "\t\t\t\t<width>10</width>",
                              "\t\t\t\t<height>1</height>", "\t\t\t</size>", "\t\t</field>", "\t</page>", "</XFDL>"}));
}

// Nodes marked not to be transmitted are left out; a marked global of a 4.5 to 5.0 form
// is written, and inside it the controlled marks decide.
TEST_F(Xfdl44Writer, HonoursTheTransmitMarks) {
    using tb::xdom::get_xfdl_flags;
    using tb::xdom::set_xfdl_flags;
    struct Case {
        const char *ns;
        bool keptWritten, controlledWritten;
    };
    const Case cases[] = {
        {kNs45, true, false}, // a marked 4.5 global: written, its controlled child left out
        {kNs50, true, false},
        {kNs44, false, true}, // before 4.5 the transmit marks decide inside the global too
        {kNs51, false, false}, // from 5.1 the global is an ordinary child, left out
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ns);
        DocumentPtr doc(parse(form(R"(<page sid="P"><global sid="global"><kept>k</kept><ctl>c</ctl></global>)"
                                   R"(<field sid="F"><value>v</value></field><gone sid="G"><value>g</value></gone></page>)",
                                   c.ns)));
        x::DOMElement *page = static_cast<x::DOMElement *>(doc->getDocumentElement()->getFirstChild());
        x::DOMNode *global = page->getFirstChild();
        x::DOMNode *kept = global->getFirstChild(), *ctl = kept->getNextSibling();
        x::DOMNode *gone = page->getLastChild();
        set_xfdl_flags(global, get_xfdl_flags(global) | tb::xdom::XFDL_NO_TRANSMIT_FLAG);
        set_xfdl_flags(kept, get_xfdl_flags(kept) | tb::xdom::XFDL_NO_TRANSMIT_FLAG);
        set_xfdl_flags(ctl, get_xfdl_flags(ctl) | tb::xdom::XFDL_NO_TRANSMIT_CONTROLLED_FLAG);
        set_xfdl_flags(gone, get_xfdl_flags(gone) | tb::xdom::XFDL_NO_TRANSMIT_FLAG);
        Written w = write(doc->getDocumentElement(), kUri);
        ASSERT_EQ(w.status, 0);
        EXPECT_EQ(w.bytes.find("<kept>") != std::string::npos, c.keptWritten) << w.bytes;
        EXPECT_EQ(w.bytes.find("<ctl>") != std::string::npos, c.controlledWritten) << w.bytes;
        EXPECT_NE(w.bytes.find("<field sid=\"F\">"), std::string::npos);
        EXPECT_EQ(w.bytes.find("gone"), std::string::npos);
    }
}

// Failures: a control character in text, comment or name (3584) and an unsupported
// encoding with the declaration (3920); without the declaration the encoding is not
// looked at.
TEST_F(Xfdl44Writer, RefusesControlCharactersAndOtherEncodings) {
    enum Where { kNowhere, kText, kComment, kAttribute };
    struct Case {
        const char *name;
        Where control; // XML refuses U+0007 in a document, so the DOM puts it in
        std::u16string options;
        int32_t message; // 0: success
    };
    const Case cases[] = {
        {"control in text", kText, u"", 3584},
        {"control in comment", kComment, u"", 3584},
        {"control in attribute value", kAttribute, u"", 3584},
        {"latin-1 declared", kNowhere, u"?write_xml_version=on&encoding=ISO-8859-1", 3920},
        {"utf-16 declared", kNowhere, u"?write_xml_version=on&encoding=UTF-16", 3920},
        {"latin-1 undeclared", kNowhere, u"?encoding=ISO-8859-1", 0},
        {"utf-8 any case", kNowhere, u"?write_xml_version=on&encoding=uTf-8", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        DocumentPtr doc(parse(form("<page sid=\"P\"><label>a</label></page>")));
        auto *page = static_cast<x::DOMElement *>(doc->getDocumentElement()->getFirstChild());
        if (c.control == kText) page->getFirstChild()->getFirstChild()->setNodeValue(u"a\u0007");
        if (c.control == kComment) page->insertBefore(doc->createComment(u"\u0007"), page->getFirstChild());
        if (c.control == kAttribute) page->setAttribute(u"a", u"\u0007");
        Written w = write(doc->getDocumentElement(), kUri + c.options);
        if (c.message == 0) {
            EXPECT_EQ(w.status, 0);
            EXPECT_TRUE(g_recorded.empty());
            continue;
        }
        EXPECT_EQ(w.status, -1);
        ASSERT_EQ(g_recorded.size(), 1u);
        EXPECT_EQ(g_recorded[0].message, c.message);
        if (c.message == 3920) {
            EXPECT_EQ(g_recorded[0].extra, c.options.find(u"UTF-16") != std::u16string::npos ? "UTF-16" : "ISO-8859-1");
            EXPECT_EQ(w.bytes, ""); // nothing written
        }
    }
}

// The bytes reach the sink in blocks of at most 8192 bytes; a refusing sink fails the write.
TEST_F(Xfdl44Writer, HandsOnBlocksOfAtMost8192Bytes) {
    std::string body = "<page sid=\"P\">";
    for (int i = 0; i < 600; ++i) body += "<field sid=\"F" + std::to_string(i) + "\"><value>\xE2\x82\xAC\xC4\x80</value></field>";
    body += "</page>";
    DocumentPtr doc(parse(form(body)));
    Collected c;
    ASSERT_EQ(c14n::write_xfdl44_to(doc->getDocumentElement(), kUri.c_str(), 0, &collect, &c), 0);
    ASSERT_GT(c.blocks.size(), 2u);
    size_t total = 0;
    for (size_t b : c.blocks) {
        EXPECT_LE(b, 8192u);
        total += b;
    }
    EXPECT_EQ(total, c.bytes.size());
    EXPECT_EQ(c.bytes.substr(c.bytes.size() - 9), "\r\n</XFDL>");

    Recorder recorder;
    Collected refusing;
    refusing.refuse = true;
    EXPECT_EQ(c14n::write_xfdl44_to(doc->getDocumentElement(), kUri.c_str(), 0, &collect, &refusing), -1);
    EXPECT_FALSE(g_recorded.empty());
}

// A start node below the form element is written from depth 0; comments and text
// outside the form element keep their place.
// A write the layout must carry whole holds its bytes in buffers of its own until the end:
// the same bytes as a write that hands them on as it goes, in pieces of at most 8192, and
// the buffers it filled are kept for the next write (which gives the same bytes again).
TEST_F(Xfdl44Writer, ACarriedWriteGivesTheSameBytesAndKeepsItsBuffers) {
    std::string body = "<page sid=\"P\">";
    for (int i = 0; i < 4000; ++i) body += "<field sid=\"F" + std::to_string(i) + "\"><value>\xE2\x82\xAC v</value></field>";
    body += "</page>";
    DocumentPtr doc(parse(form(body)));
    const Written plain = write(doc->getDocumentElement(), kUri);
    ASSERT_EQ(plain.status, 0);
    ASSERT_GT(plain.bytes.size(), 3 * c14n::kOutputBlockBytes);
    for (int round = 0; round < 2; ++round) {
        Collected c;
        ASSERT_EQ(c14n::write_xfdl44_to(doc->getDocumentElement(), kUri.c_str(), c14n::kOldLayoutOnlyIfCarriedFlag,
                                        &collect, &c),
                  0);
        EXPECT_EQ(c.bytes, plain.bytes) << round;
        for (size_t b : c.blocks) EXPECT_LE(b, 8192u);
        EXPECT_GE(c14n::kept_output_blocks(),
                  std::min(c14n::kKeptOutputBlocksMost, plain.bytes.size() / c14n::kOutputBlockBytes + 1))
            << round;
    }
}

// A write that fits one buffer, carried or handed on as it goes, keeps that buffer for the
// next write: from an empty store, every such write leaves exactly the one buffer it took.
TEST_F(Xfdl44Writer, AOneBufferWriteKeepsTheBufferItTook) {
    DocumentPtr doc(parse(form(R"(<page sid="P"><field sid="F"><value>v</value></field></page>)")));
    for (uint32_t flags : {0u, c14n::kOldLayoutOnlyIfCarriedFlag}) {
        while (c14n::kept_output_blocks() > 0) c14n::take_output_block().reset();
        for (int round = 0; round < 4; ++round) {
            const Written w = write(doc->getDocumentElement(), kUri, flags);
            ASSERT_EQ(w.status, 0);
            ASSERT_LT(w.bytes.size(), 8192u);
            EXPECT_EQ(c14n::kept_output_blocks(), 1u) << "flags " << flags << " round " << round;
        }
    }
}

// The buffers are kept within the process's bound whichever thread wrote. This thread writes
// twice first, so that what it keeps is its own whatever the tests before it did; another
// thread's first write leaves its buffers to the process's store, where the next write of any
// thread finds them, and its end takes nothing from the process.
TEST_F(Xfdl44Writer, ThreadsKeepBuffersWithinTheProcesssBound) {
    std::string body = "<page sid=\"P\">";
    for (int i = 0; i < 4000; ++i) body += "<field sid=\"F" + std::to_string(i) + "\"><value>v</value></field>";
    body += "</page>";
    DocumentPtr doc(parse(form(body)));
    auto carried = [&]() {
        Collected c;
        return c14n::write_xfdl44_to(doc->getDocumentElement(), kUri.c_str(), c14n::kOldLayoutOnlyIfCarriedFlag,
                                     &collect, &c) == 0 &&
               c.bytes.size() > 2 * c14n::kOutputBlockBytes;
    };
    while (c14n::kept_output_blocks() > 0) c14n::take_output_block().reset();
    ASSERT_TRUE(carried());
    ASSERT_TRUE(carried());
    const size_t here = c14n::kept_output_blocks();
    ASSERT_GE(here, 2u);
    size_t before = 0, after = 0;
    bool wrote = false;
    std::thread other([&] {
        before = c14n::kept_output_blocks();
        wrote = carried();
        after = c14n::kept_output_blocks();
    });
    other.join();
    ASSERT_TRUE(wrote);
    EXPECT_EQ(before, here) << "a new thread finds what the process keeps";
    EXPECT_GT(after, here) << "its write leaves its buffers to the process";
    EXPECT_LE(after, c14n::kKeptOutputBlocksMost);
    EXPECT_EQ(c14n::kept_output_blocks(), after) << "its end keeps what the process holds";
    // Taken again: this thread's own first, then those of the ended thread, none new.
    std::vector<c14n::OutputBlock> all;
    for (size_t i = 0; i < after; ++i) all.push_back(c14n::take_output_block());
    EXPECT_EQ(c14n::kept_output_blocks(), 0u);
    c14n::give_back_output_blocks(all);
    EXPECT_EQ(c14n::kept_output_blocks(), after);
}

TEST_F(Xfdl44Writer, WritesFromTheStartNode) {
    DocumentPtr doc(parse(form(R"(<page sid="P"><field sid="F"><value>v</value></field></page>)")));
    x::DOMNode *field = doc->getDocumentElement()->getFirstChild()->getFirstChild();
    Written w = write(field, kUri);
    ASSERT_EQ(w.status, 0);
    EXPECT_EQ(w.bytes, lines({"<field sid=\"F\">", "\t<value>v</value>", "</field>"}));

    DocumentPtr withComment(parse("<!--top-->" + form(R"(<page sid="P"/>)")));
    w = write(withComment->getDocumentElement(), kUri);
    ASSERT_EQ(w.status, 0);
    EXPECT_EQ(w.bytes, lines({"<!--top--><XFDL version=\"5.0.0\">", "\t<page sid=\"P\"></page>", "</XFDL>"}));
}

TEST_F(Xfdl44Writer, RefusesMissingArguments) {
    Recorder recorder;
    Collected c;
    EXPECT_EQ(c14n::write_xfdl44_to(nullptr, kUri.c_str(), 0, &collect, &c), -1);
    EXPECT_EQ(c14n::write_xfdl44(nullptr, nullptr, kUri.c_str(), 0), -1);
    ASSERT_FALSE(g_recorded.empty());
    EXPECT_EQ(g_recorded.front().message, 107);
}

} // namespace
