// The XFDL 6 canonical writer over Xerces documents: golden bytes of the XFDL method URIs
// (their rules and their departures from W3C Canonical XML), the differences between the
// 6.0, 6.1 and 6.2 writers, transmit marks, the W3C identifiers against `xmllint --c14n`
// (libxml2) with Python's ElementTree.canonicalize as a second opinion, a part written
// alone against libxml2's canonical form of that document subset, ISO-8859-1 output
// and option decoding against Python, the errors 3584 and 3920, and the 8 KiB buffer.
#include <gtest/gtest.h>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "c14n/options.h"
#include "c14n/write_flags.h"
#include "c14n/xfdl6_writer.h"
#include "events/hub.h"
#include "parse_helpers.h"
#include "platform/utf.h"
#include "tamberly/tb_messages.h"
#include "tamberly/xfdl_namespace.h"
#include "xdom_fixture.h"

using namespace xdomtest;
using tb::xdom::c14n::Xfdl6Variant;
namespace c14n = tb::xdom::c14n;

namespace {

#define XFDL_URI(version) u"" TB_NAMESPACE_BASE_URI "/XFDL/C14N/application/vnd.xfdl/" version
const std::u16string k62 = XFDL_URI("6.2");
const std::u16string kW3C = c14n::kW3CC14N;
const std::u16string kW3CComments = c14n::kW3CC14NWithComments;

using Inherited = std::vector<std::pair<std::u16string, std::u16string>>;

bool append_sink(void *context, const uint8_t *bytes, size_t length) {
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), length);
    return true;
}

struct Result {
    int status;
    std::string bytes;
};

// The canonical bytes of the node that `pick` chooses in the parsed document (the document
// element when none).
Result canonical(const std::string &xml, const std::u16string &uri, Xfdl6Variant variant = Xfdl6Variant::k62,
                 uint32_t flags = 0, const Inherited &inherited = {},
                 x::DOMNode *(*pick)(x::DOMDocument *) = nullptr) {
    DocumentPtr doc(parse(xml));
    if (!doc || !doc->getDocumentElement()) return {-99, "(no document)"};
    x::DOMNode *node = pick ? pick(doc.get()) : doc->getDocumentElement();
    Result r{0, {}};
    r.status = c14n::write_xfdl6_to(variant, node, uri.c_str(), flags, inherited, &append_sink, &r.bytes);
    return r;
}

std::string run(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

std::string xmllint_c14n(const std::string &xml) {
    TempFile file(xml);
    return run("xmllint --nonet --c14n " + file.path.string() + " 2>/dev/null");
}

// Python's canonicalizer of the document, with or without comments.
std::string python_canonicalize(const std::string &xml, bool comments) {
    TempFile file(xml);
    TempFile script(std::string("import sys, xml.etree.ElementTree as ET\n"
                                "data = open(sys.argv[1], encoding='utf-8').read()\n"
                                "sys.stdout.buffer.write(ET.canonicalize(xml_data=data, with_comments=") +
                        (comments ? "True" : "False") + ").encode('utf-8'))\n",
                    ".py");
    return run("python3 " + script.path.string() + " " + file.path.string());
}

// The document without its comments (the corpus has "<!--" only at comments).
std::string strip_comments(const std::string &xml) {
    std::string out;
    size_t at = 0;
    for (size_t open; (open = xml.find("<!--", at)) != std::string::npos;) {
        out += xml.substr(at, open - at);
        at = xml.find("-->", open) + 3;
    }
    return out + xml.substr(at);
}

std::string printable(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char b[8];
            snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        }
    }
    return out;
}

// The object system and the error system running, so that error records are made.
class Xfdl6Writer : public svctest::ServiceTest {};

// ---- XFDL method URIs: golden bytes ----

struct Golden {
    const char *name;
    std::string xml;
    std::u16string uri;
    std::string expected;
};

// The bytes that signatures cover (writes with the signature flag).
TEST_F(Xfdl6Writer, GoldenBytesOfTheXfdlUri) {
    const Golden cases[] = {
        {"single element", "<a x=\"1\"/>", k62, "<a x=\"1\"></a>"},
        {"attribute order", "<e b=\"2\" xmlns:z=\"u\" a=\"1\" xmlns=\"d\"/>", k62,
         "<e xmlns=\"d\" xmlns:z=\"u\" a=\"1\" b=\"2\"></e>"},
        {"attributes by namespace then name", "<e xmlns:p=\"urn:b\" xmlns:q=\"urn:a\" z=\"1\" p:a=\"2\" q:b=\"3\"/>",
         k62, "<e xmlns:p=\"urn:b\" xmlns:q=\"urn:a\" z=\"1\" q:b=\"3\" p:a=\"2\"></e>"},
        {"trimmed value, tab escaped", "<a v=\"  x&#9;y  \"/>", k62, "<a v=\"x&#x9;y\"></a>"},
        {"trimming off", "<a v=\"  x&#9;y  \"/>", k62 + u"?trim_attr_values=off", "<a v=\"  x&#x9;y  \"></a>"},
        {"trimming", "<a v=\"&#13;&#10; x &#9;\" w=\"&#xA0;x&#xA0;\"/>", k62, "<a v=\"x\" w=\"\xC2\xA0x\xC2\xA0\"></a>"},
        {"format_computes on", "<a v=\"p&#10; q\"/>", k62 + u"?format_computes=on", "<a v=\"p&#xA;\nq\"></a>"},
        {"format_computes off", "<a v=\"p&#10; q\"/>", k62, "<a v=\"p&#xA; q\"></a>"},
        {"text escaped", "<a>a&lt;b &amp; c &gt; d \"q\"</a>", k62, "<a>a&lt;b &amp; c &gt; d \"q\"</a>"},
        {"character references pass", "<a x=\"&amp;#233;\">&amp;#x41;&amp;#;&amp;#x;&amp;#1a;</a>", k62,
         "<a x=\"&#233;\">&#x41;&#;&#x;&amp;#1a;</a>"},
        {"mixed content raw", "<a>x&amp;y<b/></a>", k62, "<a>x&y<b></b></a>"},
        {"carriage return and line feed", "<a v=\"a&#13;&#10;b\">&#13;&#10;</a>", k62,
         "<a v=\"a&#xD;&#xA;b\">&#xD;\n</a>"},
        {"attribute value escapes", "<a v=\"&lt;&gt;&amp;&quot;'\"/>", k62, "<a v=\"&lt;>&amp;&quot;'\"></a>"},
        {"ISO-8859-1", "<a>\xC3\xA9\xE2\x82\xAC</a>", k62 + u"?encoding=ISO-8859-1", "<a>\xE9&#x20AC;</a>"},
        {"supplementary character as two sequences", "<a>\xF0\x9F\x98\x80</a>", k62,
         "<a>\xED\xA0\xBD\xED\xB8\x80</a>"},
        {"compute kept", "<a compute=\"x\">v</a>", k62, "<a compute=\"x\">v</a>"},
        {"remove_cval", "<a><b compute=\"x\">v<c/></b></a>", k62 + u"?remove_cval=on",
         "<a><b compute=\"x\"></b></a>"},
        {"comments kept", "<!--c--><a><!--d--></a>", k62, "<!--c--><a><!--d--></a>"},
        {"write_comments off", "<!--c--><a><!--d--></a>", k62 + u"?write_comments=off", "<a></a>"},
        {"xml declaration", "<a/>", k62 + u"?write_xml_version=on", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a></a>"},
        {"xml declaration, encoding spelt as given", "<a>\xC3\xA9</a>",
         k62 + u"?write_xml_version=on&encoding=iso-8859-1",
         "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>\xE9</a>"},
        {"processing instructions", "<a><?t?><?u d e?></a>", k62, "<a><?t?><?u d e?></a>"},
        {"CDATA beside text", "<a>x<![CDATA[<y>&]]></a>", k62, "<a>x&lt;y&gt;&amp;</a>"},
        {"write_cdata", "<a>x<![CDATA[<y>&]]></a>", k62 + u"?write_cdata=on", "<a>x<![CDATA[<y>&]]></a>"},
        {"declaration repeated lower down left out", "<a xmlns:p=\"u\"><b xmlns:p=\"u\"/></a>", k62,
         "<a xmlns:p=\"u\"><b></b></a>"},
        {"declaration left out across a rebinding", "<a xmlns:p=\"u\"><b xmlns:p=\"v\"><c xmlns:p=\"u\"/></b></a>",
         k62, "<a xmlns:p=\"u\"><b xmlns:p=\"v\"><c></c></b></a>"},
        {"siblings do not share declarations", "<a><b xmlns:p=\"u\"/><c xmlns:p=\"u\"/></a>", k62,
         "<a><b xmlns:p=\"u\"></b><c xmlns:p=\"u\"></c></a>"},
        {"names beginning with xmlns sort first", "<a b=\"1\" xmlnsfoo=\"2\"/>", k62,
         "<a xmlnsfoo=\"2\" b=\"1\"></a>"},
        // Unsorted attributes come in the order of the DOM's attribute list, which Xerces-C
        // keeps by qualified name.
        {"sort_attributes off", "<a b=\"1\" xmlns=\"d\" xmlns:z=\"u\" a=\"2\"/>", k62 + u"?sort_attributes=off",
         "<a a=\"2\" b=\"1\" xmlns=\"d\" xmlns:z=\"u\"></a>"},
        {"options decoded", "<a><b compute=\"x\">v</b></a>", k62 + u"?remove%5Fcval=o%6E", "<a><b compute=\"x\"></b></a>"},
        {"option values are case-sensitive", "<a><b compute=\"x\">v</b></a>", k62 + u"?remove_cval=On",
         "<a><b compute=\"x\">v</b></a>"},
        {"a name runs to the next =", "<a><b compute=\"x\">v</b></a>", k62 + u"?x&remove_cval=on",
         "<a><b compute=\"x\">v</b></a>"},
        {"unknown options and a trailing piece ignored", "<a/>", k62 + u"?colour=red&write_flags=off&tail",
         "<a></a>"},
    };
    for (const Golden &c : cases) {
        Result r = canonical(c.xml, c.uri, Xfdl6Variant::k62, c14n::kForSignatureFlag);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(printable(r.bytes), printable(c.expected)) << c.name;
    }
}

// A save or a submission is well-formed XML: text beside elements is escaped like any
// other text, which the signature bytes leave as it stands.
TEST_F(Xfdl6Writer, WritesOtherThanSignaturesEscapeMixedContent) {
    for (Xfdl6Variant v : {Xfdl6Variant::k60, Xfdl6Variant::k61, Xfdl6Variant::k62}) {
        Result saved = canonical("<a>x&amp;y&lt;z<b/></a>", k62, v, 0);
        EXPECT_EQ(saved.status, 0);
        EXPECT_EQ(printable(saved.bytes), printable("<a>x&amp;y&lt;z<b></b></a>"));
        Result signed_ = canonical("<a>x&amp;y&lt;z<b/></a>", k62, v, c14n::kForSignatureFlag);
        EXPECT_EQ(printable(signed_.bytes), printable("<a>x&y<z<b></b></a>"));
    }
}

// Under the XFDL method URIs a signature's bytes escape a text that is its element's only
// kind of child and leave a text beside elements as it stands, before or after them, for
// every character that escaping changes; a save escapes both.
TEST_F(Xfdl6Writer, SignatureBytesEscapeTextAloneAndLeaveMixedContent) {
    struct Row {
        const char *ref;     // the character as the source writes it
        const char *raw;     // the character itself
        const char *escaped; // the character escaped as character data
    };
    const Row rows[] = {{"&amp;", "&", "&amp;"}, {"&lt;", "<", "&lt;"}, {"&gt;", ">", "&gt;"}, {"&#xD;", "\r", "&#xD;"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.ref);
        const std::string ref = r.ref, raw = r.raw, esc = r.escaped;
        for (Xfdl6Variant v : {Xfdl6Variant::k60, Xfdl6Variant::k61, Xfdl6Variant::k62}) {
            const struct {
                std::string xml, signature, save;
            } cases[] = {
                {"<a>x" + ref + "y</a>", "<a>x" + esc + "y</a>", "<a>x" + esc + "y</a>"},
                {"<a>x" + ref + "y<b/></a>", "<a>x" + raw + "y<b></b></a>", "<a>x" + esc + "y<b></b></a>"},
                {"<a><b/>x" + ref + "y</a>", "<a><b></b>x" + raw + "y</a>", "<a><b></b>x" + esc + "y</a>"},
                {"<a><b>x" + ref + "y</b> <c/></a>", "<a><b>x" + esc + "y</b> <c></c></a>",
                 "<a><b>x" + esc + "y</b> <c></c></a>"},
            };
            for (const auto &c : cases) {
                SCOPED_TRACE(c.xml);
                Result signed_ = canonical(c.xml, k62, v, c14n::kForSignatureFlag);
                EXPECT_EQ(signed_.status, 0);
                EXPECT_EQ(printable(signed_.bytes), printable(c.signature));
                Result saved = canonical(c.xml, k62, v, 0);
                EXPECT_EQ(printable(saved.bytes), printable(c.save));
            }
        }
    }
}

// The remove_cval write flag does what the option does.
TEST_F(Xfdl6Writer, RemoveCvalFlag) {
    Result r = canonical("<a compute=\"x\">v</a>", k62, Xfdl6Variant::k62, c14n::kRemoveCvalFlag);
    EXPECT_EQ(r.bytes, "<a compute=\"x\"></a>");
}

// A subtree written alone declares on its first element what it inherits, once.
TEST_F(Xfdl6Writer, InheritedDeclarationsOnTheFirstElement) {
    auto second = [](x::DOMDocument *d) -> x::DOMNode * { return d->getDocumentElement()->getFirstChild(); };
    const std::string xml = "<a xmlns:p=\"urn:p\" xmlns=\"urn:d\"><p:b z=\"1\"><p:c xmlns:p=\"urn:p\"/><d/></p:b></a>";
    Result r = canonical(xml, k62, Xfdl6Variant::k62, 0, {{u"p", u"urn:p"}, {u"", u"urn:d"}, {u"p", u"urn:p"}}, second);
    EXPECT_EQ(r.bytes, "<p:b xmlns=\"urn:d\" xmlns:p=\"urn:p\" z=\"1\"><p:c></p:c><d></d></p:b>");
    // 6.0 writes the start node directly, without inherited declarations.
    r = canonical(xml, XFDL_URI("6.0"), Xfdl6Variant::k60, 0, {{u"p", u"urn:p"}}, second);
    EXPECT_EQ(r.bytes, "<p:b z=\"1\"><p:c xmlns:p=\"urn:p\"></p:c><d></d></p:b>");
}

// Where the versions differ: declarations repeated, "ignore_filters", the W3C comments
// test. The attribute m and the text t are marked not to be transmitted.
TEST_F(Xfdl6Writer, VersionTable) {
    struct Row {
        const char *name;
        Xfdl6Variant variant;
        std::u16string uri;
        std::string expected;
    };
    const std::string xml = "<!--c--><a xmlns:p=\"u\"><b xmlns:p=\"u\" m=\"1\">t<c/><!--d--></b></a>";
    const std::u16string w3cWithOptions = kW3CComments + u"?encoding=UTF-8";
    const Row rows[] = {
        {"6.0 writes every declaration", Xfdl6Variant::k60, XFDL_URI("6.0"),
         "<!--c--><a xmlns:p=\"u\"><b xmlns:p=\"u\"><c></c><!--d--></b></a>"},
        {"6.1 leaves the repeat out", Xfdl6Variant::k61, XFDL_URI("6.1"),
         "<!--c--><a xmlns:p=\"u\"><b><c></c><!--d--></b></a>"},
        {"6.0 keeps marks despite ignore_filters", Xfdl6Variant::k60, XFDL_URI("6.0") u"?ignore_filters=on",
         "<!--c--><a xmlns:p=\"u\"><b xmlns:p=\"u\"><c></c><!--d--></b></a>"},
        {"6.1 ignore_filters", Xfdl6Variant::k61, XFDL_URI("6.1") u"?ignore_filters=on",
         "<!--c--><a xmlns:p=\"u\"><b m=\"1\">t<c></c><!--d--></b></a>"},
        {"6.2 ignore_filters", Xfdl6Variant::k62, k62 + u"?ignore_filters=on",
         "<!--c--><a xmlns:p=\"u\"><b m=\"1\">t<c></c><!--d--></b></a>"},
        {"6.0 needs the exact identifier for comments", Xfdl6Variant::k60, w3cWithOptions,
         "<a xmlns:p=\"u\"><b xmlns:p=\"u\"><c></c></b></a>"},
        {"6.0 exact identifier with comments", Xfdl6Variant::k60, kW3CComments,
         "<!--c--><a xmlns:p=\"u\"><b xmlns:p=\"u\"><c></c><!--d--></b></a>"},
        {"6.1 prefix test for comments", Xfdl6Variant::k61, w3cWithOptions,
         "<!--c--><a xmlns:p=\"u\"><b><c></c><!--d--></b></a>"},
    };
    for (const Row &row : rows) {
        DocumentPtr doc(parse(xml));
        auto *b = static_cast<x::DOMElement *>(doc->getDocumentElement()->getFirstChild());
        tb::xdom::set_xfdl_flags(b->getAttributeNode(u"m"), tb::xdom::XFDL_NO_TRANSMIT_FLAG);
        tb::xdom::set_xfdl_flags(b->getFirstChild(), tb::xdom::XFDL_NO_TRANSMIT_FLAG);
        std::string out;
        EXPECT_EQ(c14n::write_xfdl6_to(row.variant, doc->getDocumentElement(), row.uri.c_str(), 0, {}, &append_sink,
                                       &out),
                  0)
            << row.name;
        EXPECT_EQ(out, row.expected) << row.name;
    }
}

// Trimming removes exactly U+0009-U+000D and U+0020 (vertical tab and form feed included,
// so they never reach the output); other spaces stay.
TEST_F(Xfdl6Writer, TrimmingWhiteSpace) {
    DocumentPtr doc(parse("<a/>"));
    x::DOMElement *a = doc->getDocumentElement();
    a->setAttribute(u"v", u"\u000B\u000C\t\r\n x \u000B");
    a->setAttribute(u"w", u"\u00A0\u2003x\u3000\u0085");
    std::string out;
    ASSERT_EQ(c14n::write_xfdl6_to(Xfdl6Variant::k62, a, k62.c_str(), 0, {}, &append_sink, &out), 0);
    EXPECT_EQ(printable(out), printable("<a v=\"x\" w=\"\xC2\xA0\xE2\x80\x83x\xE3\x80\x80\xC2\x85\"></a>"));
}

// Transmit marks: marked elements, attributes and text are left out, white space beside
// them stays; "write_flags" shows the flags before every node and ignores the marks.
TEST_F(Xfdl6Writer, TransmitMarks) {
    using namespace tb::xdom;
    DocumentPtr doc(parse("<f><p a=\"1\" b=\"2\">\n <i>x</i>\n <j/>\n</p></f>"));
    x::DOMElement *p = static_cast<x::DOMElement *>(doc->getDocumentElement()->getFirstChild());
    x::DOMNode *i = p->getFirstChild()->getNextSibling();
    set_xfdl_flags(p->getAttributeNode(u"b"), XFDL_NO_TRANSMIT_FLAG);
    set_xfdl_flags(i, XFDL_NO_TRANSMIT_FLAG | XFDL_ITEM_FLAG);
    set_xfdl_flags(p, XFDL_PAGE_FLAG | XFDL_DEFAULT_NODE);
    std::string out;
    ASSERT_EQ(c14n::write_xfdl6_to(Xfdl6Variant::k62, doc.get(), k62.c_str(), 0, {}, &append_sink, &out), 0);
    EXPECT_EQ(out, "<f><p a=\"1\">\n \n <j></j>\n</p></f>");
    out.clear();
    ASSERT_EQ(c14n::write_xfdl6_to(Xfdl6Variant::k62, p, (k62 + u"?write_flags=on").c_str(), 0, {}, &append_sink,
                                   &out),
              0);
    EXPECT_EQ(out, "{XFDL_DEFAULT_NODE, XFDL_PAGE_FLAG}<p a=\"1\" b=\"2\">{}\n "
                   "{XFDL_NO_TRANSMIT_FLAG, XFDL_ITEM_FLAG}<i>{}x</i>{}\n {}<j></j>{}\n</p>");
}

// Transmit marks on thousands of nodes of one document (far more than the document's set
// of marked nodes first holds), some cleared again before the write: exactly the nodes
// still marked are left out.
TEST_F(Xfdl6Writer, TransmitMarksOnManyNodes) {
    using namespace tb::xdom;
    constexpr int kItems = 4000;
    std::string xml = "<f>";
    for (int k = 0; k < kItems; ++k) xml += "\n<i n=\"" + std::to_string(k) + "\" m=\"x\">t" + std::to_string(k) + "</i>";
    xml += "\n</f>";
    DocumentPtr doc(parse(xml));
    std::vector<x::DOMElement *> items;
    for (x::DOMNode *c = doc->getDocumentElement()->getFirstChild(); c; c = c->getNextSibling())
        if (c->getNodeType() == x::DOMNode::ELEMENT_NODE) items.push_back(static_cast<x::DOMElement *>(c));
    ASSERT_EQ(items.size(), static_cast<size_t>(kItems));
    // Item k: 0 as it is; 1 the element left out; 2 its attribute m; 3 its text; 4 the white
    // space before it; 5 marked whole and then cleared again.
    auto kind = [](int k) { return (k * 7 + k / 13) % 6; };
    for (int k = 0; k < kItems; ++k) {
        x::DOMElement *i = items[static_cast<size_t>(k)];
        switch (kind(k)) {
        case 1: set_xfdl_flags(i, XFDL_NO_TRANSMIT_FLAG | XFDL_ITEM_FLAG); break;
        case 2: set_xfdl_flags(i->getAttributeNode(u"m"), XFDL_NO_TRANSMIT_FLAG); break;
        case 3: set_xfdl_flags(i->getFirstChild(), XFDL_NO_TRANSMIT_FLAG); break;
        case 4: set_xfdl_flags(i->getPreviousSibling(), XFDL_NO_TRANSMIT_FLAG); break;
        case 5:
            set_xfdl_flags(i, XFDL_NO_TRANSMIT_FLAG);
            set_xfdl_flags(i->getAttributeNode(u"n"), XFDL_NO_TRANSMIT_FLAG);
            set_xfdl_flags(i->getFirstChild(), XFDL_NO_TRANSMIT_FLAG);
            break;
        default: break;
        }
    }
    for (int k = 0; k < kItems; ++k)
        if (kind(k) == 5) {
            x::DOMElement *i = items[static_cast<size_t>(k)];
            set_xfdl_flags(i, XFDL_ITEM_FLAG);
            set_xfdl_flags(i->getAttributeNode(u"n"), 0);
            set_xfdl_flags(i->getFirstChild(), 0);
        }
    std::string expected = "<f>";
    for (int k = 0; k < kItems; ++k) {
        const int c = kind(k);
        const std::string n = std::to_string(k);
        if (c != 4) expected += "\n";
        if (c == 1) continue;
        // Attributes in canonical order: m before n.
        expected += std::string("<i") + (c == 2 ? "" : " m=\"x\"") + " n=\"" + n + "\">" + (c == 3 ? "" : "t" + n) + "</i>";
    }
    expected += "\n</f>";
    std::string out;
    ASSERT_EQ(c14n::write_xfdl6_to(Xfdl6Variant::k62, doc.get(), k62.c_str(), 0, {}, &append_sink, &out), 0);
    EXPECT_EQ(out, expected);
}

// ---- errors ----

TEST_F(Xfdl6Writer, ControlCharactersAndEncodingsFail) {
    using namespace tb::xdom;
    struct Row {
        const char *name;
        void (*edit)(x::DOMDocument *);
    };
    const Row rows[] = {
        {"text", [](x::DOMDocument *d) { d->getDocumentElement()->setTextContent(u"a\u0007b"); }},
        {"comment", [](x::DOMDocument *d) { d->getDocumentElement()->appendChild(d->createComment(u"\u0001")); }},
        {"attribute", [](x::DOMDocument *d) { d->getDocumentElement()->setAttribute(u"v", u"\u001F"); }},
        {"processing instruction",
         [](x::DOMDocument *d) { d->getDocumentElement()->appendChild(d->createProcessingInstruction(u"t", u"\u0008")); }},
    };
    for (const Row &row : rows) {
        for (const std::u16string &uri : {k62, kW3CComments, k62 + u"?encoding=ISO-8859-1"}) {
            DocumentPtr doc(parse("<a/>"));
            row.edit(doc.get());
            Recorder recorder;
            std::string out;
            EXPECT_EQ(c14n::write_xfdl6_to(Xfdl6Variant::k62, doc.get(), uri.c_str(), 0, {}, &append_sink, &out), -1)
                << row.name;
            EXPECT_TRUE(Recorder::has(c14n::location(Xfdl6Variant::k62, c14n::Op::WriteString), 3584)) << row.name;
        }
    }
    // An unsupported encoding fails before anything is written, naming the value.
    for (const char16_t *encoding : {u"UTF-16", u"latin1", u"", u"UTF-8%20"}) {
        Recorder recorder;
        Result r = canonical("<a/>", k62 + u"?write_xml_version=on&encoding=" + encoding, Xfdl6Variant::k61);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.bytes, "");
        ASSERT_TRUE(Recorder::has(c14n::location(Xfdl6Variant::k61, c14n::Op::WriteDOM), 3920));
    }
    Recorder recorder;
    canonical("<a/>", k62 + u"?encoding=UTF%2D16");
    ASSERT_EQ(g_recorded.size(), 1u);
    EXPECT_EQ(g_recorded[0].extra, "UTF-16");
}

// The bytes reach the sink in blocks of at most 64 KiB; a sink that refuses them fails
// the write with 118.
// The writer's safety net: what no reader of XML takes, put into a tree past every check
// of the DOM's mutation layer (Xerces-C's own calls here), is refused as it is met with
// message 107 naming the node and the rule, under every method URI of a write that is not a
// signature's; a signature's bytes stay as they were. What XML takes beside each case is
// written, and libxml2 reads it.
TEST_F(Xfdl6Writer, WhatNoReaderTakesIsRefusedNamingTheNodeAndTheRule) {
    using namespace tb::xdom;
    static constexpr char16_t kXmlUri[] = u"http://www.w3.org/XML/1998/namespace";
    static constexpr char16_t kXmlnsUri[] = u"http://www.w3.org/2000/xmlns/";
    struct Row {
        const char *name;
        void (*edit)(x::DOMDocument *, x::DOMElement *);
        const char *words; // in the refusal's text; null: the tree is written
    };
    const Row rows[] = {
        {"a comment holding --", [](x::DOMDocument *d, x::DOMElement *e) { e->appendChild(d->createComment(u"a--b")); },
         "a comment in P.ITEM: it holds \"--\""},
        {"a comment ending in -", [](x::DOMDocument *d, x::DOMElement *e) { e->appendChild(d->createComment(u"a-")); },
         "a comment in P.ITEM: it ends in \"-\""},
        {"a comment with a lone -", [](x::DOMDocument *d, x::DOMElement *e) { e->appendChild(d->createComment(u"a-b")); },
         nullptr},
        {"a processing instruction xml",
         [](x::DOMDocument *d, x::DOMElement *e) { e->appendChild(d->createProcessingInstruction(u"xml", u"a")); },
         "the processing instruction <?xml> in P.ITEM: its target \"xml\" is reserved"},
        {"a processing instruction XmL",
         [](x::DOMDocument *d, x::DOMElement *e) { e->appendChild(d->createProcessingInstruction(u"XmL", u"a")); },
         "its target \"XmL\" is reserved"},
        {"a processing instruction xml-stylesheet",
         [](x::DOMDocument *d, x::DOMElement *e) { e->appendChild(d->createProcessingInstruction(u"xml-stylesheet", u"a")); },
         nullptr},
        {"a processing instruction whose data holds ?>",
         [](x::DOMDocument *d, x::DOMElement *e) { e->appendChild(d->createProcessingInstruction(u"tgt", u"a?>b")); },
         "the processing instruction <?tgt> in P.ITEM: its data holds \"?>\""},
        {"U+FFFE in a text", [](x::DOMDocument *, x::DOMElement *e) { e->setTextContent(u"a\uFFFEb"); },
         "the text in P.ITEM: it holds U+FFFE"},
        {"U+FFFF in an attribute", [](x::DOMDocument *, x::DOMElement *e) { e->setAttribute(u"note", u"a\uFFFF"); },
         "the attribute \"note\" of the element <field> in P.ITEM: it holds U+FFFF"},
        {"a lone high surrogate", [](x::DOMDocument *, x::DOMElement *e) {
             const char16_t text[] = {u'a', 0xD800, u'b', 0};
             e->setTextContent(text);
         },
         "it holds U+D800"},
        {"a lone low surrogate", [](x::DOMDocument *, x::DOMElement *e) {
             const char16_t text[] = {u'a', 0xDC00, 0};
             e->setAttribute(u"note", text);
         },
         "it holds U+DC00"},
        {"a surrogate pair", [](x::DOMDocument *, x::DOMElement *e) {
             const char16_t text[] = {u'a', 0xD83D, 0xDE00, 0};
             e->setTextContent(text);
         },
         nullptr},
        {"a control", [](x::DOMDocument *, x::DOMElement *e) { e->setTextContent(u"x\u0001y"); },
         "the text in P.ITEM: it holds U+0001"},
        {"a prefixed name without a namespace",
         [](x::DOMDocument *d, x::DOMElement *e) { e->appendChild(d->createElement(u"q:thing")); },
         "the element <q:thing> in P.ITEM: its name has a prefix but the element was made without a namespace"},
        // The reserved prefixes and namespaces of XML with namespaces, declared by the tree or
        // by the namespace fixup for a node's name.
        {"the prefix xml declared for another namespace",
         [](x::DOMDocument *, x::DOMElement *e) { e->setAttributeNS(kXmlnsUri, u"xmlns:xml", u"urn:q"); },
         "it binds the prefix xml, which is bound to http://www.w3.org/XML/1998/namespace alone"},
        {"the prefix xml declared for its own namespace",
         [](x::DOMDocument *, x::DOMElement *e) { e->setAttributeNS(kXmlnsUri, u"xmlns:xml", kXmlUri); }, nullptr},
        {"the prefix xmlns declared",
         [](x::DOMDocument *, x::DOMElement *e) { e->setAttributeNS(kXmlnsUri, u"xmlns:xmlns", kXmlnsUri); },
         "it declares the prefix xmlns"},
        {"the XML namespace declared for another prefix",
         [](x::DOMDocument *, x::DOMElement *e) { e->setAttributeNS(kXmlnsUri, u"xmlns:p", kXmlUri); },
         "which is bound to the prefix xml alone, to another prefix"},
        {"the namespace of declarations declared as the default",
         [](x::DOMDocument *, x::DOMElement *e) { e->setAttributeNS(kXmlnsUri, u"xmlns", kXmlnsUri); },
         "it declares http://www.w3.org/2000/xmlns/"},
        {"an element of the namespace of declarations",
         [](x::DOMDocument *d, x::DOMElement *e) { e->appendChild(d->createElementNS(kXmlnsUri, u"xmlns:thing")); },
         "it declares the prefix xmlns"},
        {"an element of the XML namespace without its prefix",
         [](x::DOMDocument *d, x::DOMElement *e) { e->appendChild(d->createElementNS(kXmlUri, u"thing")); },
         "the default namespace"},
    };
    const std::string xml = "<form><page sid=\"P\"><field sid=\"ITEM\"/></page></form>";
    for (const Row &row : rows) {
        for (const std::u16string &uri : {k62, kW3CComments, k62 + u"?encoding=ISO-8859-1"}) {
            SCOPED_TRACE(std::string(row.name) + " under " + tb::platform::utf16_to_utf8(uri));
            DocumentPtr doc(parse(xml));
            auto *item = static_cast<x::DOMElement *>(doc->getDocumentElement()->getFirstChild()->getFirstChild());
            row.edit(doc.get(), item);
            Recorder recorder;
            std::string out;
            const int status = c14n::write_xfdl6_to(Xfdl6Variant::k62, doc.get(), uri.c_str(), 0, {}, &append_sink, &out);
            if (!row.words) {
                ASSERT_EQ(status, 0);
                xmlDocPtr read = xmlReadMemory(out.data(), static_cast<int>(out.size()), "net.xml", nullptr,
                                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
                EXPECT_NE(read, nullptr) << "libxml2 refuses what was written:\n" << out;
                xmlFreeDoc(read);
                continue;
            }
            EXPECT_EQ(status, -1) << out;
            bool refused = false;
            for (const auto &r : g_recorded)
                refused = refused || (r.message == TB_MSG_INVALID_PARAMETERS &&
                                      r.location == c14n::location(Xfdl6Variant::k62, c14n::Op::WriteDOM) &&
                                      r.extra.find(row.words) != std::string::npos &&
                                      r.extra.find("so nothing is written") != std::string::npos);
            EXPECT_TRUE(refused) << "no refusal naming \"" << row.words << "\"; newest: "
                                 << (g_recorded.empty() ? std::string() : g_recorded.back().extra);
        }
        // A signature's bytes are what they were: the net is no part of them (a control
        // character is refused there as before, without the net's text).
        DocumentPtr doc(parse(xml));
        auto *item = static_cast<x::DOMElement *>(doc->getDocumentElement()->getFirstChild()->getFirstChild());
        row.edit(doc.get(), item);
        Recorder recorder;
        std::string out;
        const int status =
            c14n::write_xfdl6_to(Xfdl6Variant::k62, doc.get(), k62.c_str(), c14n::kForSignatureFlag, {}, &append_sink, &out);
        const bool control = std::string(row.name) == "a control";
        EXPECT_EQ(status, control ? -1 : 0) << row.name;
        for (const auto &r : g_recorded) EXPECT_EQ(r.extra.find("so nothing is written"), std::string::npos) << row.name;
    }
}

TEST_F(Xfdl6Writer, BlocksOfAtMost64KiB) {
    std::string xml = "<a>", expected = "<a>";
    for (int i = 0; i < 30000; ++i) {
        xml += "<b v=\"\xC3\xA9&amp;\">t&lt;</b>";
        expected += "<b v=\"\xC3\xA9&amp;\">t&lt;</b>";
    }
    xml += "</a>";
    expected += "</a>";
    DocumentPtr doc(parse(xml));
    struct Blocks {
        std::string all;
        std::vector<size_t> sizes;
    } blocks;
    auto sink = [](void *c, const uint8_t *b, size_t n) {
        auto *k = static_cast<Blocks *>(c);
        k->all.append(reinterpret_cast<const char *>(b), n);
        k->sizes.push_back(n);
        return true;
    };
    ASSERT_EQ(c14n::write_xfdl6_to(Xfdl6Variant::k62, doc.get(), k62.c_str(), 0, {}, sink, &blocks), 0);
    EXPECT_EQ(blocks.all, expected);
    ASSERT_GT(blocks.sizes.size(), 8u);
    for (size_t n : blocks.sizes) EXPECT_LE(n, 65536u);
    Recorder recorder;
    auto refuse = [](void *, const uint8_t *, size_t) {
        errno = ENOSPC;
        return false;
    };
    EXPECT_EQ(c14n::write_xfdl6_to(Xfdl6Variant::k62, doc.get(), k62.c_str(), 0, {}, refuse, nullptr), -1);
    ASSERT_FALSE(g_recorded.empty());
    EXPECT_EQ(g_recorded[0].location, c14n::location(Xfdl6Variant::k62, c14n::Op::WriteString));
    EXPECT_EQ(g_recorded[0].message, 118);
    EXPECT_EQ(g_recorded[0].kind, TB_ERRKIND_OS);
    EXPECT_EQ(g_recorded[0].cause, ENOSPC);
}

// Writers share nothing: two threads writing their own documents at once give the bytes
// each gives alone.
TEST_F(Xfdl6Writer, WritersRunAtOnceOnDifferentDocuments) {
    const std::string xml[2] = {"<a xmlns:p=\"urn:p\"><p:b x=\"1\">t&amp;</p:b><!--c--></a>",
                                "<z><y v=\" 2 \">\xC3\xA9<w/>u</y></z>"};
    const std::u16string uri[2] = {k62, kW3C + u"?encoding=ISO-8859-1"};
    std::string alone[2], together[2];
    for (int i = 0; i < 2; ++i) alone[i] = canonical(xml[i], uri[i]).bytes;
    DocumentPtr docs[2] = {DocumentPtr(parse(xml[0])), DocumentPtr(parse(xml[1]))};
    bool same[2] = {true, true};
    auto work = [&](int i) {
        for (int round = 0; round < 50; ++round) {
            std::string out;
            c14n::write_xfdl6_to(Xfdl6Variant::k62, docs[i].get(), uri[i].c_str(), 0, {}, &append_sink, &out);
            same[i] = same[i] && out == alone[i];
        }
    };
    std::thread first(work, 0), second(work, 1);
    first.join();
    second.join();
    EXPECT_TRUE(same[0]);
    EXPECT_TRUE(same[1]);
    EXPECT_NE(alone[0], alone[1]);
}

// ---- elements of no namespace under a default namespace ----

// Every element of a tree as "{namespace}name(children)": of the DOM, and of bytes as
// libxml2 reads them.
std::string dom_outline(const x::DOMNode *n) {
    std::string out = "{" + tb::platform::utf16_to_utf8(n->getNamespaceURI() ? n->getNamespaceURI() : u"") + "}" +
                      tb::platform::utf16_to_utf8(n->getLocalName() ? n->getLocalName() : n->getNodeName()) + "(";
    for (const x::DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling())
        if (c->getNodeType() == x::DOMNode::ELEMENT_NODE) out += dom_outline(c);
    return out + ")";
}
std::string libxml2_outline(const xmlNode *n) {
    std::string out = std::string("{") + (n->ns && n->ns->href ? reinterpret_cast<const char *>(n->ns->href) : "") +
                      "}" + reinterpret_cast<const char *>(n->name) + "(";
    for (const xmlNode *c = n->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) out += libxml2_outline(c);
    return out + ")";
}
std::string read_by_libxml2(const std::string &bytes) {
    xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "w.xml", nullptr, XML_PARSE_NONET);
    if (!doc) return "(libxml2 could not read the bytes)";
    std::string out = libxml2_outline(xmlDocGetRootElement(doc));
    xmlFreeDoc(doc);
    return out;
}

std::string written(x::DOMDocument *doc, const std::u16string &uri, Xfdl6Variant v, uint32_t flags) {
    std::string bytes;
    if (c14n::write_xfdl6_to(v, doc->getDocumentElement(), uri.c_str(), flags, {}, &append_sink, &bytes) != 0)
        return "(refused)";
    return bytes;
}

// An element of no namespace is written with xmlns="" wherever a default namespace stands
// above it in the output, by each writer, so that it reads back (libxml2 reading the bytes)
// in no namespace, while a tree read from a file gets not one byte more. The bytes a
// signature covers judge it by the tree's own declarations: the tree made in memory and
// the one read from its saved bytes give the same bytes, and a tree read from a file
// gives the bytes it always gave.
TEST_F(Xfdl6Writer, AnElementOfNoNamespaceIsUndeclaredUnderADefaultNamespace) {
    using Edit = void (*)(x::DOMDocument *);
    // The element of that local name (the first) in the document.
    static const auto named = [](x::DOMDocument *d, const char16_t *local) {
        return static_cast<x::DOMElement *>(d->getElementsByTagNameNS(u"*", local)->item(0));
    };
    struct Row {
        const char *name;
        std::string xml;
        Edit edit; // made in memory; null: the tree as read
        // The bytes of the 6.2 writer for a save, and for a signature (empty: not fixed).
        std::string saved, signedBytes;
    };
    const Row rows[] = {
        {"an element of no namespace below the default one",
         "<a xmlns=\"urn:d\"><b/></a>",
         [](x::DOMDocument *d) { named(d, u"b")->appendChild(d->createElementNS(nullptr, u"n")); },
         "<a xmlns=\"urn:d\"><b><n xmlns=\"\"></n></b></a>", "<a xmlns=\"urn:d\"><b><n xmlns=\"\"></n></b></a>"},
        {"one made without a namespace, with a child of none",
         "<a xmlns=\"urn:d\"><b/></a>",
         [](x::DOMDocument *d) {
             x::DOMElement *n = d->createElement(u"n");
             n->appendChild(d->createElementNS(nullptr, u"m"));
             named(d, u"b")->appendChild(n);
         },
         "<a xmlns=\"urn:d\"><b><n xmlns=\"\"><m></m></n></b></a>", ""},
        {"below a prefixed element under a default namespace",
         "<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\"/>",
         [](x::DOMDocument *d) { d->getDocumentElement()->appendChild(d->createElementNS(nullptr, u"n")); },
         "<p:a xmlns=\"urn:d\" xmlns:p=\"urn:p\"><n xmlns=\"\"></n></p:a>", ""},
        {"below a default namespace inside xmlns=\"\"",
         "<a xmlns=\"urn:d\"><b xmlns=\"\"><c xmlns=\"urn:e\"/></b></a>",
         [](x::DOMDocument *d) { named(d, u"c")->appendChild(d->createElementNS(nullptr, u"n")); },
         "<a xmlns=\"urn:d\"><b xmlns=\"\"><c xmlns=\"urn:e\"><n xmlns=\"\"></n></c></b></a>",
         // The XFDL rule leaves out a declaration equal to one above, in the saved file's
         // bytes as in these.
         "<a xmlns=\"urn:d\"><b xmlns=\"\"><c xmlns=\"urn:e\"><n></n></c></b></a>"},
        {"read: xmlns=\"\" where it stands", "<a xmlns=\"urn:d\"><b xmlns=\"\"><c/></b></a>", nullptr,
         "<a xmlns=\"urn:d\"><b xmlns=\"\"><c></c></b></a>", "<a xmlns=\"urn:d\"><b xmlns=\"\"><c></c></b></a>"},
        {"read: no default namespace at all", "<a><b/></a>", nullptr, "<a><b></b></a>", "<a><b></b></a>"},
        {"read: xmlns=\"\" again below a default namespace inside xmlns=\"\"",
         "<a xmlns=\"urn:d\"><b xmlns=\"\"><c xmlns=\"urn:e\"><n xmlns=\"\"/></c></b></a>", nullptr,
         "<a xmlns=\"urn:d\"><b xmlns=\"\"><c xmlns=\"urn:e\"><n xmlns=\"\"></n></c></b></a>",
         // What signatures over this tree were made with: the equal declaration left out.
         "<a xmlns=\"urn:d\"><b xmlns=\"\"><c xmlns=\"urn:e\"><n></n></c></b></a>"},
    };
    const struct {
        const char *what;
        Xfdl6Variant variant;
        std::u16string uri;
    } writers[] = {
        {"6.0", Xfdl6Variant::k60, XFDL_URI("6.0")},
        {"6.1", Xfdl6Variant::k61, XFDL_URI("6.1")},
        {"6.2", Xfdl6Variant::k62, k62},
        {"W3C", Xfdl6Variant::k62, kW3CComments},
    };
    for (const Row &row : rows) {
        for (const auto &w : writers) {
            SCOPED_TRACE(std::string(row.name) + ", writer " + w.what);
            DocumentPtr doc(parse(row.xml));
            ASSERT_TRUE(doc);
            if (row.edit) row.edit(doc.get());
            const std::string tree = dom_outline(doc->getDocumentElement());
            const std::string saved = written(doc.get(), w.uri, w.variant, 0);
            EXPECT_EQ(read_by_libxml2(saved), tree) << saved;
            if (w.variant == Xfdl6Variant::k62 && w.uri == k62) {
                EXPECT_EQ(saved, row.saved);
                if (!row.signedBytes.empty())
                    EXPECT_EQ(written(doc.get(), w.uri, w.variant, c14n::kForSignatureFlag), row.signedBytes);
            }
            // The signed bytes of the tree and of the tree its saved bytes read back to.
            DocumentPtr again(parse(saved));
            ASSERT_TRUE(again);
            EXPECT_EQ(written(again.get(), w.uri, w.variant, c14n::kForSignatureFlag),
                      written(doc.get(), w.uri, w.variant, c14n::kForSignatureFlag));
            // Read bytes are written as they are read.
            if (!row.edit) EXPECT_EQ(written(again.get(), w.uri, w.variant, 0), saved);
        }
    }
    // An element of no namespace that declares a default namespace on itself cannot be
    // written so that it reads back: refused, unless for a signature.
    DocumentPtr doc(parse("<a xmlns=\"urn:d\"/>"));
    ASSERT_TRUE(doc);
    x::DOMElement *n = doc->createElementNS(nullptr, u"n");
    n->setAttributeNS(u"http://www.w3.org/2000/xmlns/", u"xmlns", u"urn:q");
    doc->getDocumentElement()->appendChild(n);
    EXPECT_EQ(written(doc.get(), k62, Xfdl6Variant::k62, 0), "(refused)");
    EXPECT_EQ(written(doc.get(), k62, Xfdl6Variant::k62, c14n::kForSignatureFlag),
              "<a xmlns=\"urn:d\"><n xmlns=\"urn:q\"></n></a>");
}

// ---- W3C identifiers against libxml2 and Python ----

// Documents whose canonical form xmllint and Python both fix. `pythonAgrees` is false
// where Python's canonicalizer (which implements Canonical XML 2.0) differs by design:
// it drops namespace declarations made superfluous and does not write processing
// instructions outside the document element the same way.
struct CorpusDoc {
    const char *name;
    std::string xml;
    bool pythonAgrees;
};
const std::vector<CorpusDoc> &corpus() {
    static const std::vector<CorpusDoc> docs = {
        {"mixed content", "<r>a &amp; b &lt; c &gt; d<e/>tail &#13; x \"q\" 'a'<f>g</f>&amp;#65;</r>", true},
        {"CDATA", "<r>x<![CDATA[ <&> ]]>y<s><![CDATA[only]]></s></r>", true},
        {"character references", "<r a=\"&#x41;&#9;&#10;&#13;&quot;&lt;&gt;&amp;\">&#x41;&#233;&amp;#233;&#x20AC;</r>",
         true},
        {"rebinding", "<a xmlns:p=\"urn:u\"><b xmlns:p=\"urn:v\"><c xmlns:p=\"urn:u\" p:x=\"1\"/></b><p:d xmlns:p=\"urn:u\"/></a>",
         false},
        {"empty default namespace", "<a xmlns=\"urn:d\"><b xmlns=\"\"><c xmlns=\"\"/></b><e xmlns=\"urn:d\"/></a>", false},
        {"empty default namespace at the top", "<a xmlns=\"\"><b xmlns=\"\"/></a>", true},
        {"supplementary characters", "<r a=\"&#x1F600;\">\xF0\x9F\x98\x80 &#x10348; \xF4\x8F\xBF\xBF</r>", true},
        {"top-level comments and PIs", "<?pi one?><!--before--><r><?in x?><!--in--></r><!--after--><?pi2?>", false},
        {"attribute order", "<r xmlns:b=\"urn:b\" xmlns:a=\"urn:a\" b:x=\"1\" a:y=\"2\" z=\"3\" a:z=\"4\" xmlns=\"urn:c\"/>",
         true},
        {"white space and layout", "<r>\n  <a  x = ' 1 '  >  t  </a>\n\t<b/>\r\n</r>", true},
        {"entities", "<!DOCTYPE r [<!ENTITY e \"ent &#38;amp; <i>x</i>\">]><r>&e; and &e;</r>", true},
        {"xml attributes and the xml prefix", "<r xml:lang=\"en\" xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"><s xml:space=\"preserve\"/></r>",
         false},
        {"names beginning with xmlns", "<r b=\"1\" xmlnsfoo=\"2\" a=\"3\"/>", true},
        {"non-ASCII names and values", "<\xC3\xA9l \xC3\xA0=\"\xE2\x82\xAC\">\xE4\xB8\xAD</\xC3\xA9l>", true},
        {"untrimmed attributes", "<r a=\"  x  \" b=\"&#9;\"/>", true},
    };
    return docs;
}

TEST_F(Xfdl6Writer, W3CIdentifiersMatchXmllint) {
    for (const CorpusDoc &d : corpus()) {
        Result with = canonical(d.xml, kW3CComments);
        ASSERT_EQ(with.status, 0) << d.name;
        EXPECT_EQ(printable(with.bytes), printable(xmllint_c14n(d.xml))) << d.name << " with comments";
        // The plain identifier drops comments: the same as the document without them.
        Result plain = canonical(d.xml, kW3C);
        ASSERT_EQ(plain.status, 0) << d.name;
        EXPECT_EQ(printable(plain.bytes), printable(xmllint_c14n(strip_comments(d.xml)))) << d.name << " plain";
        // Options after the identifier keep it the identifier.
        EXPECT_EQ(canonical(d.xml, kW3C + u"?trim_attr_values=on&write_cdata=on&sort_attributes=off").bytes,
                  plain.bytes)
            << d.name;
        if (d.pythonAgrees) {
            EXPECT_EQ(printable(with.bytes), printable(python_canonicalize(d.xml, true))) << d.name << " (Python)";
            EXPECT_EQ(printable(plain.bytes), printable(python_canonicalize(d.xml, false))) << d.name << " (Python)";
        }
    }
}

// The system's options still apply under the W3C identifiers: comments off, remove_cval,
// transmit marks, ISO-8859-1.
TEST_F(Xfdl6Writer, W3CIdentifiersKeepTheSystemOptions) {
    EXPECT_EQ(canonical("<!--c--><a><!--d--></a>", kW3CComments + u"?write_comments=off").bytes, "<a></a>");
    EXPECT_EQ(canonical("<a compute=\"1\">v&amp;</a>", kW3C + u"?remove_cval=on").bytes, "<a compute=\"1\"></a>");
    EXPECT_EQ(canonical("<a compute=\"1\">v&amp;</a>", kW3C, Xfdl6Variant::k62, c14n::kRemoveCvalFlag).bytes,
              "<a compute=\"1\"></a>");
    EXPECT_EQ(canonical("<a>\xC3\xA9\xF0\x9F\x98\x80</a>", kW3C + u"?encoding=ISO-8859-1").bytes,
              "<a>\xE9&#x1F600;</a>");
    DocumentPtr doc(parse("<a x=\"1\" y=\"2\">t<b/>u</a>"));
    x::DOMElement *a = doc->getDocumentElement();
    tb::xdom::set_xfdl_flags(a->getAttributeNode(u"y"), tb::xdom::XFDL_NO_TRANSMIT_FLAG);
    tb::xdom::set_xfdl_flags(a->getFirstChild()->getNextSibling(), tb::xdom::XFDL_NO_TRANSMIT_FLAG);
    std::string out;
    ASSERT_EQ(c14n::write_xfdl6_to(Xfdl6Variant::k62, a, kW3C.c_str(), 0, {}, &append_sink, &out), 0);
    EXPECT_EQ(out, "<a x=\"1\">tu</a>");
    out.clear();
    ASSERT_EQ(c14n::write_xfdl6_to(Xfdl6Variant::k62, a, (kW3C + u"?ignore_filters=on").c_str(), 0, {}, &append_sink,
                                   &out),
              0);
    EXPECT_EQ(out, "<a x=\"1\" y=\"2\">t<b></b>u</a>");
}

// ---- ISO-8859-1 output and option decoding against Python ----

// Each line of `input` run through a Python expression `f(s)` (s a str), the results as
// lines of hexadecimal bytes.
std::vector<std::string> python_hex(const std::vector<std::string> &input, const std::string &function) {
    std::string joined;
    for (const std::string &s : input) joined += s + "\n";
    TempFile data(joined, ".txt");
    TempFile script("import sys, urllib.parse\n" + function +
                        "\nfor line in open(sys.argv[1], encoding='utf-8').read().split('\\n')[:-1]:\n"
                        "    print(f(line).hex())\n",
                    ".py");
    std::vector<std::string> out;
    std::istringstream lines(run("python3 " + script.path.string() + " " + data.path.string()));
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
}
std::string hex(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        char b[3];
        snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

TEST_F(Xfdl6Writer, Latin1OutputMatchesPython) {
    const std::vector<std::string> texts = {
        "plain ASCII", "caf\xC3\xA9 \xC3\xBF\xC2\xA0\xC2\x80", "\xE2\x82\xAC \xC5\x93 \xEF\xBF\xBD \xE4\xB8\xAD",
        "\xF0\x9F\x98\x80 and \xF0\x90\x8D\x88", "\xC3\x80\xC3\x81\xC3\x82 \xD0\x96",
    };
    // Under the XFDL URI a signature's bytes give every UTF-16 code unit above U+00FF its
    // own reference; under the W3C identifier, and in any other write (a save), a
    // character is one reference of its code point. Expected bytes computed by Python at
    // test time.
    const std::vector<std::string> perUnit = python_hex(
        texts, "def f(s):\n"
               "    out = b''\n"
               "    for c in s:\n"
               "        if ord(c) < 256: out += c.encode('latin-1')\n"
               "        else:\n"
               "            u = c.encode('utf-16-be')\n"
               "            for k in range(0, len(u), 2): out += ('&#x%04X;' % int.from_bytes(u[k:k+2], 'big')).encode()\n"
               "    return b'<a>' + out + b'</a>'");
    const std::vector<std::string> perCharacter = python_hex(
        texts, "def f(s):\n"
               "    return b'<a>' + b''.join(c.encode('latin-1') if ord(c) < 256 else ('&#x%04X;' % ord(c)).encode() "
               "for c in s) + b'</a>'");
    ASSERT_EQ(perUnit.size(), texts.size());
    ASSERT_EQ(perCharacter.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string xml = "<a>" + texts[i] + "</a>";
        EXPECT_EQ(hex(canonical(xml, k62 + u"?encoding=ISO-8859-1", Xfdl6Variant::k62, c14n::kForSignatureFlag).bytes),
                  perUnit[i])
            << texts[i];
        EXPECT_EQ(hex(canonical(xml, k62 + u"?encoding=ISO-8859-1").bytes), perCharacter[i]) << texts[i];
        EXPECT_EQ(hex(canonical(xml, kW3C + u"?encoding=Iso-8859-1").bytes), perCharacter[i]) << texts[i];
    }
}

TEST_F(Xfdl6Writer, OptionsDecodedLikeUnquote) {
    const std::vector<std::string> texts = {
        "on", "o%6E", "%7a%7A", "a+b", "%zz", "%4", "%", "100%", "%C3%A9", "%C3", "%E2%82", "%E2%82x",
        "\xC3\xA9%C3%A9", "%F0%9F%98%80", "%ED%A0%80", "%C0%AF", "%F4%90%80%80", "x%C3\xC3\xA9", "%FF%FE", "%2541",
    };
    // Expected: Python's urllib.parse.unquote at test time, as UTF-16 code units.
    const std::vector<std::string> expected =
        python_hex(texts, "def f(s):\n    return urllib.parse.unquote(s).encode('utf-16-be', 'surrogatepass')");
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        // The test's input as UTF-16.
        std::u16string in;
        for (size_t k = 0; k < texts[i].size();) {
            unsigned char c = static_cast<unsigned char>(texts[i][k]);
            if (c < 0x80) {
                in += c;
                ++k;
            } else { // two-byte sequences only in this table
                in += static_cast<char16_t>(((c & 0x1F) << 6) | (texts[i][k + 1] & 0x3F));
                k += 2;
            }
        }
        std::u16string out = c14n::url_decode(in);
        std::string units;
        for (char16_t u : out) {
            char b[5];
            snprintf(b, sizeof b, "%04x", static_cast<unsigned>(u));
            units += b;
        }
        EXPECT_EQ(units, expected[i]) << texts[i];
    }
}


// ---- a part written alone under the W3C identifiers, against libxml2 ----

// libxml2's canonical form of the document subset that C14N's own examples use for a
// subtree: the element carrying the attribute "apex", everything below it, its attributes
// and its namespace nodes (so the namespaces in scope and, by C14N 1.0's rule, the xml:
// attributes of its ancestors).
std::string libxml2_subtree(const std::string &xml, bool comments) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "subtree.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOENT);
    if (!doc) return "(libxml2 could not read the document)";
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    xmlXPathObjectPtr nodes = xmlXPathEvalExpression(
        BAD_CAST "(//. | //@* | //namespace::*)[ancestor-or-self::*[@apex]]", context);
    xmlChar *bytes = nullptr;
    int length = nodes ? xmlC14NDocDumpMemory(doc, nodes->nodesetval, XML_C14N_1_0, nullptr, comments ? 1 : 0, &bytes)
                       : -1;
    std::string out = length >= 0 ? std::string(reinterpret_cast<char *>(bytes), static_cast<size_t>(length))
                                   : "(libxml2 could not canonicalize the subset)";
    xmlFree(bytes);
    xmlXPathFreeObject(nodes);
    xmlXPathFreeContext(context);
    xmlFreeDoc(doc);
    return out;
}

x::DOMNode *apex(x::DOMDocument *doc) {
    x::DOMNodeList *all = doc->getElementsByTagName(u"*");
    for (XMLSize_t i = 0; i < all->getLength(); ++i)
        if (static_cast<x::DOMElement *>(all->item(i))->hasAttribute(u"apex")) return all->item(i);
    return nullptr;
}

TEST_F(Xfdl6Writer, W3CPartWrittenAloneMatchesLibxml2) {
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"namespaces and xml: attributes inherited",
         "<a xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" xml:lang=\"en\"><b xml:space=\"preserve\" z=\"1\">"
         "<c apex=\"1\" p:x=\"1\"><p:d/><!--n--></c></b></a>"},
        {"own xml: attribute and declaration win",
         "<a xmlns:p=\"urn:p\" xml:lang=\"en\"><b xmlns:p=\"urn:r\"><c apex=\"\" xml:lang=\"fr\" xmlns:p=\"urn:s\">"
         "<p:e xmlns:p=\"urn:s\"/></c></b></a>"},
        {"empty default namespace above",
         "<a xmlns=\"urn:d\"><b xmlns=\"\"><c apex=\"1\"><d xmlns=\"urn:d\"/></c></b></a>"},
        {"default namespace rebound inside",
         "<a xmlns=\"urn:d\"><c apex=\"1\"><d xmlns=\"\"><e xmlns=\"urn:d\"/></d></c></a>"},
        {"mixed content and CDATA",
         "<a xmlns:p=\"urn:p\"><p:c apex=\"1\">x &amp; y<![CDATA[<z>]]><?pi d?>&#13;</p:c></a>"},
    };
    for (const auto &[name, xml] : cases) {
        EXPECT_EQ(canonical(xml, kW3CComments, Xfdl6Variant::k62, 0, {}, &apex).bytes, libxml2_subtree(xml, true))
            << name;
        EXPECT_EQ(canonical(xml, kW3C, Xfdl6Variant::k62, 0, {}, &apex).bytes, libxml2_subtree(xml, false)) << name;
    }
}

} // namespace
