// The upgrade of older forms to XFDL 6.x with the system started: the transformer's vote
// and election, compute texts in the 6.0 syntax, references and custom names in computes,
// whole hand-written 4.x and 5.x forms compared after the upgrade with their expected
// forms as Python's xml.etree reads them, the Windows-1252 mapping against Python's
// codec, and forms that are refused staying exactly as they were.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <string>
#include <vector>

#include "Attr.h"
#include "DOMBuilder.h"
#include "Document.h"
#include "Element.h"
#include "FormTransformer.h"
#include "NamedNodeMap.h"
#include "Node.h"
#include "ObjectModelManager.h"
#include "VQSUserData.h"
#include "VotingMember.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "system_dom.h"
#include "tamberly/xfdl_namespace.h"
#include "upgrade/upgrade.h"

using namespace nctest;
using namespace tb::nodecompat::upgrade;
using Obj = xdomtest::Ref;

namespace {

const std::string kBase = TB_NAMESPACE_BASE_URI;
const std::u16string kBaseW = u"" TB_NAMESPACE_BASE_URI;
constexpr const char16_t *kXmlns = u"http://www.w3.org/2000/xmlns/";

std::string u8(const std::u16string &s) { return tb::platform::utf16_to_utf8(s); }

// A DOM document parsed from bytes by the DOM's own builder (no form read pipeline, so
// an older form stays as it was written).
struct Doc {
    Obj document;
    Obj root;
};

bool parse(const std::string &bytes, Doc &doc) {
    Obj builder(xdomtest::new_builder());
    if (!builder) return false;
    VQSObject pool = make_pool(bytes);
    if (!pool) return false;
    int32_t st = DOMBuilder_ParsePool(builder, pool, doc.document.out());
    DPClose(&pool);
    return st == 0 && doc.document && Document_GetDocumentElement(doc.document, doc.root.out()) == 0 && doc.root;
}

std::string take(TBWChar *s) {
    std::string r = s ? narrow(s) : "<none>";
    cp_freeW(s);
    return r;
}

// Every node of the document with its type, name, namespace, value and attributes in
// their order, and the declared encodings: two dumps are equal only when the documents
// are.
void dump_all(VQSObject node, int depth, std::string &out) {
    uint16_t type = 0;
    Node_GetNodeType(node, &type);
    TBWChar *name = nullptr, *ns = nullptr, *value = nullptr;
    Node_GetNodeNameW(node, &name);
    Node_GetNamespaceURIW(node, &ns);
    Node_GetNodeValueW(node, &value);
    out += std::string(depth, ' ') + std::to_string(type) + " " + take(name) + " {" + take(ns) + "} [" + take(value) +
           "]\n";
    Obj attributes;
    if (type == 1 && Node_GetAttributes(node, attributes.out()) == 0 && attributes) {
        uint32_t n = 0;
        NamedNodeMap_GetLength(attributes, &n);
        for (uint32_t i = 0; i < n; ++i) {
            Obj a;
            NamedNodeMap_Item(attributes, i, a.out());
            if (a) dump_all(a, depth + 2, out);
        }
    }
    Obj child;
    Node_GetFirstChild(node, child.out());
    while (child) {
        dump_all(child, depth + 1, out);
        Obj next;
        Node_GetNextSibling(child, next.out());
        std::swap(child.o, next.o);
    }
}

std::string full_dump(const Doc &doc) {
    std::string out;
    dump_all(doc.document, 0, out);
    TBWChar *encoding = nullptr, *actual = nullptr;
    Document_GetEncodingW(doc.document, &encoding);
    Document_GetActualEncodingW(doc.document, &actual);
    return out + "encoding " + take(encoding) + " actual " + take(actual) + "\n";
}

// The elements as Python's xml.etree sees them: for each element its "{ns}local" name,
// its attributes sorted (namespace declarations are not attributes there) and its own
// text when that is more than white space.
void dump_tree(VQSObject element, int depth, std::string &out) {
    TBWChar *ns = nullptr, *local = nullptr;
    Node_GetNamespaceURIW(element, &ns);
    Node_GetLocalNameW(element, &local);
    std::string nsText = ns ? narrow(ns) : "";
    cp_freeW(ns);
    out += std::string(depth, ' ') + (nsText.empty() ? "" : "{" + nsText + "}") + take(local) + "\n";
    std::vector<std::string> attrs;
    Obj attributes;
    if (Node_GetAttributes(element, attributes.out()) == 0 && attributes) {
        uint32_t n = 0;
        NamedNodeMap_GetLength(attributes, &n);
        for (uint32_t i = 0; i < n; ++i) {
            Obj a;
            NamedNodeMap_Item(attributes, i, a.out());
            TBWChar *ans = nullptr, *alocal = nullptr, *avalue = nullptr;
            Node_GetNamespaceURIW(a, &ans);
            Node_GetLocalNameW(a, &alocal);
            Node_GetNodeValueW(a, &avalue);
            std::string ansText = ans ? narrow(ans) : "";
            cp_freeW(ans);
            if (ansText == "http://www.w3.org/2000/xmlns/") {
                cp_freeW(alocal);
                cp_freeW(avalue);
                continue;
            }
            attrs.push_back((ansText.empty() ? "" : "{" + ansText + "}") + take(alocal) + "=" + take(avalue));
        }
    }
    std::sort(attrs.begin(), attrs.end());
    for (const std::string &a : attrs) out += std::string(depth, ' ') + " @" + a + "\n";
    std::string text;
    Obj child;
    Node_GetFirstChild(element, child.out());
    while (child) {
        uint16_t type = 0;
        Node_GetNodeType(child, &type);
        if (type == 3 || type == 4) {
            TBWChar *v = nullptr;
            Node_GetNodeValueW(child, &v);
            text += take(v);
        } else if (type == 1) {
            dump_tree(child, depth + 1, out); // the element's own text follows its children
        }
        Obj next;
        Node_GetNextSibling(child, next.out());
        std::swap(child.o, next.o);
    }
    if (text.find_first_not_of(" \t\r\n") != std::string::npos) out += std::string(depth, ' ') + " #" + text + "\n";
}

std::string tree_dump(VQSObject root) {
    std::string out;
    dump_tree(root, 0, out);
    return out;
}

// The same dump of an XML text made by Python's xml.etree.
const char *kPythonTree = R"PY(
import sys, xml.etree.ElementTree as ET
root = ET.fromstring(open(sys.argv[1], 'rb').read())
out = []
def walk(e, d):
    out.append(' ' * d + e.tag)
    for k, v in sorted(e.attrib.items()):
        out.append(' ' * d + ' @' + k + '=' + v)
    text = (e.text or '') + ''.join(c.tail or '' for c in e)
    for c in e:
        walk(c, d + 1)
    if text.strip(' \t\r\n'):
        out.append(' ' * d + ' #' + text)
walk(root, 0)
sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8'))
)PY";

std::string python_tree(const std::string &xml) {
    char path[] = "/tmp/nctest_upgrade_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "<no file>";
    FILE *f = fdopen(fd, "wb");
    fwrite(xml.data(), 1, xml.size(), f);
    fclose(f);
    std::string out = run_python(kPythonTree, path);
    std::remove(path);
    return out;
}

VQSObject transformer_for(const std::u16string &uri) {
    Obj m(manager());
    VQSObject t = nullptr;
    if (m) ObjectModelManager_LookupTransformerW(m, uri.c_str(), &t);
    return t;
}

const std::u16string kUpgrade65 = kBaseW + u"/XFDL/Upgrade/6.5";

struct Outcome {
    int32_t status = -2;
    std::string log;
    bool sameRoot = false;
    std::vector<xdomtest::ErrorRec> errors;
};

Outcome translate(const Doc &doc, const std::u16string &uri) {
    Outcome o;
    Obj t(transformer_for(kUpgrade65));
    EXPECT_NE(t.o, nullptr);
    if (!t) return o;
    clear_errors();
    TBWChar *log = nullptr;
    Obj result;
    o.status = FormTransformer_TranslateFormW(t, doc.root, uri.c_str(), &log, result.out());
    o.errors = thread_errors();
    o.log = log ? narrow(log) : "<none>";
    cp_freeW(log);
    o.sameRoot = result.o == doc.root.o;
    return o;
}

std::string xmlns_value(VQSObject root, const char16_t *prefix) {
    Obj a;
    Element_GetAttributeNodeNSW(root, kXmlns, prefix, a.out());
    if (!a) return "<none>";
    TBWChar *v = nullptr;
    Attr_GetValueW(a, &v);
    return take(v);
}

// ---- election ----

TEST(UpgradeTransformer, VotesOnTheFiveUpgradeUris) {
    Obj t(transformer_for(kUpgrade65));
    ASSERT_NE(t.o, nullptr);
    Obj member;
    ASSERT_EQ(FormTransformer_GetVotingMember(t, member.out()), 0);
    ASSERT_NE(member.o, nullptr);
    const struct {
        std::u16string uri;
        int32_t score;
    } cases[] = {
        {kBaseW + u"/XFDL/Upgrade/6.0", 95},
        {kBaseW + u"/XFDL/Upgrade/6.1", 95},
        {kBaseW + u"/XFDL/Upgrade/6.2", 95},
        {kBaseW + u"/XFDL/Upgrade/6.4", 95},
        {kBaseW + u"/XFDL/Upgrade/6.5", 95},
        {kBaseW + u"/XFDL/Upgrade/6.5/more?option=1", 95}, // a longer text that begins with a row's URI
        {kBaseW + u"/xfdl/upgrade/6.5", 0},               // other letter case
        {kBaseW + u"/XFDL/Upgrade/6.3", 0},
        {kBaseW + u"/XFDL/Upgrade/6", 0},
        {kBaseW + u"/XFDL/C14N/application/vnd.xfdl/6.5", 0},
        {u"", 0},
    };
    for (const auto &c : cases) {
        Obj value(xdomtest::typed_string(c.uri.c_str()));
        VQSObject values[] = {value.o};
        int32_t score = -1;
        EXPECT_EQ(VMCastVoteW(member, 1, u"FormTransformer.vote", values, 1, &score), 0) << u8(c.uri);
        EXPECT_EQ(score, c.score) << u8(c.uri);
        // The object model elects this transformer exactly for the URIs it scores.
        Obj elected(transformer_for(c.uri));
        EXPECT_EQ(elected.o == t.o, c.score == 95) << u8(c.uri);
    }
    int32_t score = -1;
    EXPECT_EQ(VMCastVoteW(member, 1, u"FormTransformer.vote", nullptr, 0, &score), 0);
    EXPECT_EQ(score, 0);
}

// ---- compute texts ----

TEST(UpgradeComputeText, SyntaxOfSixOutsideStrings) {
    const struct {
        std::u16string in, out;
    } cases[] = {
        {u"a&&b", u"a and b"},
        {u"a && b", u"a and b"},
        {u"a||b&&c", u"a or b and c"},
        {u"\ta", u"    a"},         // three blanks and one more before a non-blank
        {u"\t a", u"    a"},         // three blanks; the blank that follows is kept
        {u"a\nb", u"a\n b"},
        {u"'x&&y' && \"u||v\"", u"'x&&y' and 'u||v'"}, // strings keep their characters
        {u"'tab\there'", u"'tab\there'"},
        {u"\"it's\"", u"'it\\'s'"},
        {u"\"say \\\"hi\\\"\"", u"'say \"hi\"'"},
        {u"\"a\\'b\"", u"'a\\'b'"},
        {u"\"a\\\\\" && 'b'", u"'a\\\\' and 'b'"},
        {u"'say \"hi\"' && x", u"'say \"hi\"' and x"}, // a double quote inside a single-quoted string
        {u"a /* && \"q */ && b", u"a /* && \"q */ and b"},
        {u"a // x && y\n&&b", u"a // x && y\n  and b"}, // "&&" first, then the line feed
    };
    for (const auto &c : cases) {
        std::u16string text = c.in;
        EXPECT_EQ(upgrade_compute_string(text), 0) << u8(c.in);
        EXPECT_EQ(u8(text), u8(c.out)) << u8(c.in);
    }
    for (std::u16string bad : {u"\"open", u"'a' + \"b", u"\"ends in \\"}) {
        std::u16string text = bad;
        EXPECT_EQ(upgrade_compute_string(text), -1) << u8(bad);
    }
}

TEST(UpgradeComputeText, ReplacementSpacing) {
    const struct {
        std::u16string text;
        size_t at, length;
        std::u16string replacement;
        bool exact;
        std::u16string out;
    } cases[] = {
        {u"a&&b", 1, 2, u"and", false, u"a and b"},
        {u"&&b", 0, 2, u"and", false, u"and b"},
        {u"a &&", 2, 2, u"and", false, u"a and "}, // the end of the text is no blank
        {u"a && b", 2, 2, u"and", false, u"a and b"},
        {u"x-gzip", 2, 4, u"base64-gzip", true, u"x-base64-gzip"},
    };
    for (const auto &c : cases) {
        std::u16string text = c.text;
        replace_string_at_location(text, c.at, c.length, c.replacement, c.exact);
        EXPECT_EQ(u8(text), u8(c.out)) << u8(c.text);
    }
}

// The mapping of the control range against Python's Windows-1252 codec: a byte the codec
// cannot decode is left as it is.
TEST(UpgradeCharMapping, MatchesPythonCodec) {
    const std::string expected = run_python(R"PY(
out = []
for b in range(0x80, 0xA0):
    try:
        out.append('%04X' % ord(bytes([b]).decode('cp1252')))
    except UnicodeDecodeError:
        out.append('%04X' % b)
print(' '.join(out))
)PY",
                                            "");
    std::string ours;
    for (char16_t u = 0x80; u < 0xA0; ++u) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(windows1252_unit(u)));
        ours += (ours.empty() ? "" : " ") + std::string(buf);
    }
    EXPECT_EQ(ours + "\n", expected);
    std::u16string plain = u"abc\u00e9\u00ff\u0100";
    EXPECT_FALSE(apply_char_mappings(plain));
    EXPECT_EQ(windows1252_unit(u'A'), u'A');
}

// ---- references and custom names in computes ----

std::string form5(const std::string &pageBody, const std::string &globalOptions = "") {
    return "<?xml version=\"1.0\"?>\n<XFDL xmlns=\"" + kBase +
           "/XFDL/5.0\">\n"
           "   <globalpage sid=\"global\">\n"
           "      <global sid=\"global\">\n"
           "         <version>5.0.0</version>" +
           globalOptions +
           "\n      </global>\n"
           "   </globalpage>\n"
           "   <page sid=\"PAGE1\">\n"
           "      <global sid=\"global\"><label>Page 1</label></global>\n" +
           pageBody + "\n   </page>\n</XFDL>\n";
}

TEST(UpgradeComputeReferences, RewritesAndChecks) {
    Doc doc;
    ASSERT_TRUE(parse(form5("      <field sid=\"NAME\"><value>Ada</value><region>n</region></field>\n"
                            "      <field sid=\"DAYS\"><value>1</value></field>"),
                      doc));
    Obj days(element_by_sid(doc.root, u"DAYS"));
    ASSERT_NE(days.o, nullptr);
    Obj context;
    ASSERT_EQ(Element_GetSingleElementByQualifiedNameW(days, u"value", days, -1, context.out()), 0);
    ASSERT_NE(context.o, nullptr);
    CustomNames names;
    names.add(u"region");
    const struct {
        std::u16string in;
        bool withNames;
        std::u16string out;
    } cases[] = {
        // References lose the blanks inside them; those around them stay.
        {u"NAME . value +  PAGE1 .NAME.value", false, u"NAME.value +  PAGE1.NAME.value"},
        // The words and, or between references are no references.
        {u"NAME.value == 'a' and DAYS.value == 'b' or x", false, u"NAME.value == 'a' and DAYS.value == 'b' or x"},
        // A conditional's then-branch is put between parentheses, once.
        {u"x == '1' ? 'a' : 'b'", false, u"x == '1' ? ('a') : 'b'"},
        {u"x == '1' ?'a' : 'b'", false, u"x == '1' ? ('a') : 'b'"},
        {u"x == '1' ? ('a') : 'b'", false, u"x == '1' ? ('a') : 'b'"},
        // Custom option names: references and the quoted option arguments of functions.
        {u"NAME.region +. PAGE1.NAME.region", true, u"NAME.custom:region +. PAGE1.NAME.custom:region"},
        {u"set('NAME.region', 'x')", true, u"set('NAME.custom:region', 'x')"},
        {u"set('x', 'NAME.region')", true, u"set('x', 'NAME.region')"},
        {u"formatString('x', 'NAME.region')", true, u"formatString('x', 'NAME.custom:region')"},
        {u"get('region')", true, u"get('custom:region')"},
        {u"get('region')", false, u"get('region')"},
        {u"NAME.value[region]", true, u"NAME.value[custom:region]"},
    };
    for (const auto &c : cases) {
        std::u16string text = c.in;
        EXPECT_EQ(update_custom_compute(context, text, c.withNames ? &names : nullptr), 0) << u8(c.in);
        EXPECT_EQ(u8(text), u8(c.out)) << u8(c.in);
    }
    // A number is no reference; unbalanced ")" and ":" have nothing to close.
    for (std::u16string bad : {u"NAME.value + 5", u"a)", u"'a') + (b", u"a : b", u"(x ? y : z) : w"}) {
        std::u16string text = bad;
        clear_errors();
        EXPECT_NE(update_custom_compute(context, text, &names), 0) << u8(bad);
        EXPECT_NE(find_error(thread_errors(), 118, kLocUpdateCustomCompute), nullptr) << u8(bad);
    }
}

// ---- whole forms ----

// A 5.0 form with every kind of change: computes in the old syntax, custom items, options
// and array elements, filters naming them, fonts, encodings and the control range.
std::string old_form() {
    return form5(
        "      <field sid=\"NAME\">\n"
        "         <value>Ada</value>\n"
        "         <region>north</region>\n"
        "         <fontinfo content=\"array\"><ae>SYMBOL</ae><ae>10</ae></fontinfo>\n"
        "      </field>\n"
        "      <field sid=\"DAYS\">\n"
        "         <value compute=\"PAGE1.NAME.region == &quot;it's&quot; &amp;&amp; NAME . value != 'a&amp;&amp;b'\">x</value>\n"
        "      </field>\n"
        "      <label sid=\"NOTE\"><value>Price \xC2\x80 5 \xC2\x81</value>"
        "<fontinfo><ae>CG Times</ae></fontinfo></label>\n"
        "      <tracker sid=\"T1\" compute=\"NAME.value\">\n"
        "         <region compute=\"NAME.value\">south</region>\n"
        "         <notes><extra>x</extra><ae>y</ae></notes>\n"
        "      </tracker>\n"
        "      <button sid=\"SEND\">\n"
        "         <transmititems><ae>keep</ae><ae>field</ae><ae>tracker</ae></transmititems>\n"
        "         <transmitoptions><ae>keep</ae><ae>region</ae><ae>value</ae></transmitoptions>\n"
        "         <signoptionrefs><ae>keep</ae><ae>NAME.region</ae></signoptionrefs>\n"
        "      </button>\n"
        "      <data sid=\"FILE\"><mimedata encoding=\"base64\">QUJD</mimedata></data>",
        "\n         <saveformat>application/x-xfdl;content-encoding=\"asc-gzip\"</saveformat>"
        "\n         <transmitformat>application/vnd.xfdl;content-encoding=\"base64-gzip\"</transmitformat>");
}

// What the upgrade to 6.5 makes of it (as xml.etree reads it), with the enclosure's new
// text.
std::string old_form_upgraded(const std::string &enclosure) {
    const std::string x = kBase + "/XFDL/5.0", x65 = kBase + "/XFDL/6.5", c = kBase + "/XFDL/Custom";
    return "<XFDL xmlns=\"" + x + "\" xmlns:custom=\"" + c + "\" xmlns:xfdl=\"" + x65 +
           "\" xmlns:n65=\"" + x65 +
           "\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\">\n"
           "  <version>6.5.0</version>\n"
           "  <saveformat>application/vnd.xfdl;content-encoding=\"base64-gzip\"</saveformat>\n"
           "  <transmitformat>application/vnd.xfdl;content-encoding=\"base64-gzip\"</transmitformat>\n"
           "</global></globalpage>\n"
           "<page sid=\"PAGE1\">\n"
           "  <global sid=\"global\"><label>Page 1</label></global>\n"
           "  <field sid=\"NAME\"><value>\xEF\x81\x81\xEF\x81\xA4\xEF\x81\xA1</value>"
           "<custom:region>north</custom:region>"
           "<fontinfo><ae>SYMBOL</ae><ae>10</ae><n65:ae>symbol</n65:ae></fontinfo></field>\n"
           "  <field sid=\"DAYS\"><value compute=\"PAGE1.NAME.custom:region == 'it\\'s' and NAME.value != "
           "'a&amp;&amp;b'\">x</value></field>\n"
           "  <label sid=\"NOTE\"><value>Price \xE2\x82\xAC 5 \xC2\x81</value>"
           "<fontinfo><ae>CG Times</ae><n65:ae>Central European (ISO)</n65:ae></fontinfo></label>\n"
           "  <custom:tracker xfdl:sid=\"T1\" xfdl:compute=\"NAME.value\">"
           "<custom:region xfdl:compute=\"NAME.value\">south</custom:region>"
           "<custom:notes><custom:extra>x</custom:extra><ae>y</ae></custom:notes></custom:tracker>\n"
           "  <button sid=\"SEND\">"
           "<transmititems><ae>keep</ae><ae>field</ae><ae>custom:tracker</ae></transmititems>"
           "<transmitoptions><ae>keep</ae><ae>custom:region</ae><ae>value</ae></transmitoptions>"
           "<signoptionrefs><ae>keep</ae><ae>NAME.custom:region</ae></signoptionrefs></button>\n"
           "  <data sid=\"FILE\"><mimedata encoding=\"base64-gzip\">" + enclosure + "</mimedata></data>\n"
           "</page></XFDL>\n";
}

TEST(UpgradeForm, FiveToSixFiveAsExpected) {
    Doc doc;
    ASSERT_TRUE(parse(old_form(), doc));
    Outcome o = translate(doc, kUpgrade65);
    ASSERT_EQ(o.status, 0) << o.log;
    EXPECT_TRUE(o.sameRoot);
    // The enclosure is compressed under its new encoding: Python's base64 and gzip give
    // back the bytes it held.
    Obj file(element_by_sid(doc.root, u"FILE"));
    Obj mimedata;
    ASSERT_EQ(Element_GetSingleElementByQualifiedNameW(file, u"mimedata", file, -1, mimedata.out()), 0);
    TBWChar *enclosureText = nullptr;
    ASSERT_EQ(Element_GetXFDLValueW(mimedata, &enclosureText), 0);
    const std::string enclosure = take(enclosureText);
    EXPECT_EQ(run_python("import sys, base64, gzip\nprint(gzip.decompress(base64.b64decode(sys.argv[1])).decode())",
                         "'" + enclosure + "'"),
              "ABC\n");
    EXPECT_EQ(tree_dump(doc.root), python_tree(old_form_upgraded(enclosure)));
    EXPECT_EQ(o.log, "\tUpgrading Form from 5.0.0 to 6.5.0"
                     "\n\t:Removed 'content=\"array\"' attribute."
                     "\n\t:Computes moved to attributes and upgraded.\n\t\t:3 Computes processed."
                     "\n\t:Upgraded Custom Items to custom namespace.\n\t\t:1 Custom Items processed."
                     "\n\t\t:3 Custom Options processed."
                     "\n\t:Upgraded Legacy Fonts to include charset."
                     "\n\t:Upgraded Legacy Encoding formats.");
    EXPECT_EQ(xmlns_value(doc.root, u"custom"), kBase + "/XFDL/Custom");
    EXPECT_EQ(xmlns_value(doc.root, u"designer"), kBase + "/Designer/6.1");
    TBWChar *encoding = nullptr;
    Document_GetEncodingW(doc.document, &encoding);
    EXPECT_EQ(take(encoding), "ISO-8859-1");
    // Re-indented with three blanks a level: the page's first item starts a line of six.
    Obj page(element_by_sid(doc.root, u"PAGE1"));
    Obj first;
    Node_GetFirstChild(page, first.out());
    TBWChar *lead = nullptr;
    Node_GetNodeValueW(first, &lead);
    EXPECT_EQ(take(lead), "\n      ");
}

// A 4.x form upgraded to 6.0: the full treatment, no designer declaration; a symbol font
// on an item without a value still gets its character set.
TEST(UpgradeForm, FourToSixZero) {
    const std::string x = kBase + "/XFDL/4.1";
    const std::string in = "<XFDL xmlns=\"" + x +
                           "\"><globalpage sid=\"global\"><global sid=\"global\"><version>4.1.0</version>"
                           "</global></globalpage><page sid=\"P\"><field sid=\"A\"><value>\xC2\x93q\xC2\x94</value>"
                           "<widget>w</widget></field><field sid=\"B\"><value compute=\"A.value&amp;&amp;'1'\"/>"
                           "</field><label sid=\"L\"><fontinfo><ae>Symbol</ae></fontinfo></label></page></XFDL>";
    Doc doc;
    ASSERT_TRUE(parse(in, doc));
    Outcome o = translate(doc, kBaseW + u"/XFDL/Upgrade/6.0");
    ASSERT_EQ(o.status, 0) << o.log;
    const std::string c = kBase + "/XFDL/Custom";
    const std::string expected = "<XFDL xmlns=\"" + x + "\" xmlns:custom=\"" + c + "\" xmlns:n65=\"" + kBase +
                                 "/XFDL/6.5\"><globalpage sid=\"global\"><global sid=\"global\"><version>6.0.0</version>"
                                 "</global></globalpage><page sid=\"P\"><field sid=\"A\"><value>\xE2\x80\x9Cq\xE2\x80\x9D"
                                 "</value><custom:widget>w</custom:widget></field><field sid=\"B\"><value "
                                 "compute=\"A.value and '1'\"/></field><label sid=\"L\"><fontinfo><ae>Symbol</ae>"
                                 "<n65:ae>symbol</n65:ae></fontinfo></label></page></XFDL>";
    EXPECT_EQ(tree_dump(doc.root), python_tree(expected));
    EXPECT_EQ(xmlns_value(doc.root, u"designer"), "<none>");
    EXPECT_EQ(o.log.substr(0, 35), "\tUpgrading Form from 4.1.0 to 6.0.0");
}

// Forms of 6.0 and later get only the version, the designer declaration from 6.1 on and
// the move of their elements from their own namespace to the target's; computes and
// custom names stay as they are.
TEST(UpgradeForm, SixXFormsMoveNamespace) {
    auto form = [](const std::string &ns, const std::string &designer, const std::string &version) {
        return "<XFDL xmlns=\"" + ns + "\" xmlns:xfdl=\"" + ns + "\" xmlns:custom=\"" + kBase + "/XFDL/Custom\"" +
               designer + "><globalpage sid=\"global\"><global sid=\"global\"><version>" + version +
               "</version></global></globalpage><page sid=\"P\"><field sid=\"A\"><value "
               "compute=\"B.value &amp;&amp; '1'\">1</value><custom:note>n</custom:note></field></page></XFDL>";
    };
    const std::string other = " xmlns:designer=\"urn:other\"";
    const struct {
        std::string from, designer, version;
        std::u16string target;
        std::string to, toVersion, log, designerAfter;
    } cases[] = {
        {"6.0", "", "6.0.0", u"/XFDL/Upgrade/6.5", "6.5", "6.5.0", "from 6.0.0 to 6.5.0", kBase + "/Designer/6.1"},
        {"6.0", "", "6.0.0", u"/XFDL/Upgrade/6.0", "6.0", "6.0.0", "from 6.0.0 to 6.0.0", "<none>"},
        {"6.1", other, "6.1.0", u"/XFDL/Upgrade/6.2", "6.2", "6.2.0", "from 6.1.0 to 6.2.0", kBase + "/Designer/6.1"},
        {"6.4", other, "6.4.0", u"/XFDL/Upgrade/6.4", "6.4", "6.4.0", "from 6.4.0 to 6.4.0", kBase + "/Designer/6.1"},
    };
    for (const auto &c : cases) {
        const std::string what = c.from + " to " + u8(c.target);
        Doc doc;
        ASSERT_TRUE(parse(form(kBase + "/XFDL/" + c.from, c.designer, c.version), doc)) << what;
        Outcome o = translate(doc, kBaseW + c.target);
        ASSERT_EQ(o.status, 0) << what;
        EXPECT_EQ(o.log, "\tUpgrading Form " + c.log + "\n\t:Upgraded to XFDL " + c.toVersion + " namespace.") << what;
        EXPECT_EQ(tree_dump(doc.root), python_tree(form(kBase + "/XFDL/" + c.to, "", c.toVersion))) << what;
        // The declarations of the form's own namespace now name the target's.
        EXPECT_EQ(xmlns_value(doc.root, u"xfdl"), kBase + "/XFDL/" + c.to) << what;
        EXPECT_EQ(xmlns_value(doc.root, u"designer"), c.designerAfter) << what;
    }
}

// Forms the upgrade refuses stay exactly as they were, and the caller gets no log and no
// node.
TEST(UpgradeForm, RefusedFormsStayUntouched) {
    const struct {
        const char *what;
        std::string form;
        std::u16string uri;
        int32_t message, location;
    } cases[] = {
        {"an unterminated double-quoted string",
         form5("<field sid=\"A\"><value compute=\"'x' + &quot;open\">1</value><extra>e</extra></field>"), kUpgrade65,
         118, kLocTranslateForm},
        {"a number where a reference stands",
         form5("<field sid=\"A\"><value compute=\"A.value + 5\">1</value><extra>e</extra></field>"), kUpgrade65, 118,
         kLocUpdateReference},
        {"an unbalanced parenthesis",
         form5("<field sid=\"A\"><value compute=\"A.value)\">1</value><extra>e</extra></field>"), kUpgrade65, 118,
         kLocUpdateCustomCompute},
        {"an unbalanced colon",
         form5("<field sid=\"A\"><value compute=\"A.value : 'b'\">1</value><extra>e</extra></field>"), kUpgrade65, 118,
         kLocUpdateCustomCompute},
        {"a target older than the form",
         "<XFDL xmlns=\"" + kBase + "/XFDL/6.5\"><globalpage sid=\"global\"><global sid=\"global\">"
         "<version>6.5.0</version></global></globalpage></XFDL>",
         kBaseW + u"/XFDL/Upgrade/6.0", 107, kLocTranslateForm},
        {"no global item to hold the version",
         "<XFDL xmlns=\"" + kBase + "/XFDL/5.0\"><page sid=\"P\"><field sid=\"A\"><value>1</value>"
         "<extra>e</extra></field></page></XFDL>",
         kUpgrade65, 118, kLocVersionNumber},
        {"no global item in a 6.0 form",
         "<XFDL xmlns=\"" + kBase + "/XFDL/6.0\"><page sid=\"P\"><field sid=\"A\"><value>1</value>"
         "</field></page></XFDL>",
         kUpgrade65, 118, kLocVersionNumber},
        {"a URI of no target", form5("<field sid=\"A\"><value>1</value></field>"), kBaseW + u"/XFDL/Upgrade/7.0", 107,
         kLocTranslateForm},
    };
    for (const auto &c : cases) {
        Doc doc;
        ASSERT_TRUE(parse(c.form, doc)) << c.what;
        const std::string before = full_dump(doc);
        Outcome o = translate(doc, c.uri);
        EXPECT_NE(o.status, 0) << c.what;
        EXPECT_EQ(o.log, "<none>") << c.what;
        EXPECT_FALSE(o.sameRoot) << c.what;
        EXPECT_NE(find_error(o.errors, c.message, c.location), nullptr) << c.what;
        EXPECT_EQ(full_dump(doc), before) << c.what;
    }
    // Missing arguments.
    Obj t(transformer_for(kUpgrade65));
    TBWChar *log = nullptr;
    Obj result;
    clear_errors();
    EXPECT_EQ(FormTransformer_TranslateFormW(t, nullptr, kUpgrade65.c_str(), &log, result.out()), -1);
    // Refused by the function, naming the document, before the transformer is reached.
    const auto errors = thread_errors();
    const ErrorRec *refused = find_error(errors, 107);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->text, u"FormTransformer_TranslateForm: the document (its second argument) is null");
    EXPECT_EQ(log, nullptr);
    EXPECT_EQ(result.o, nullptr);
}

// ---- older forms read through the form pipeline ----

// The calling thread's error records, message and text, for a failure's message.
std::string errors_text() {
    std::string out;
    for (const auto &r : thread_errors()) out += std::to_string(r.message) + " " + u8(r.text) + "\n";
    return out;
}

std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string local_name_of(VQSObject node) {
    TBWChar *name = nullptr;
    Node_GetLocalNameW(node, &name);
    return take(name);
}

// The DOM form as a line: the root's element children by name and identifier, and for
// each global page and page the names of its element children, "global" items with the
// names of their own children in brackets.
std::string shape_of(VQSObject root) {
    auto sid_of = [](VQSObject e) {
        TBWChar *sid = nullptr;
        Element_GetAttributeW(e, u"sid", &sid);
        return take(sid);
    };
    auto children = [](VQSObject parent, auto each) {
        Obj child;
        Node_GetFirstChildByType(parent, 1, child.out());
        while (child) {
            each(child.o);
            Obj next;
            Node_GetNextSiblingByType(child, 1, next.out());
            std::swap(child.o, next.o);
        }
    };
    std::string out;
    children(root, [&](VQSObject page) {
        out += local_name_of(page) + " " + sid_of(page) + ":";
        children(page, [&](VQSObject item) {
            out += " " + local_name_of(item);
            if (local_name_of(item) != "global") return;
            out += "[";
            children(item, [&](VQSObject option) { out += " " + local_name_of(option); });
            out += " ]";
        });
        out += "; ";
    });
    return out;
}

// The same through the form nodes of ZFLReadForm: for each page its items' identifiers.
std::string node_shape_of(VQSObject form) {
    std::string out;
    for (VQSObject page = ZFLGetChildren(form); page; page = ZFLGetNext(page)) {
        TBWChar *sid = nullptr;
        ZFLGetIdentifierW(page, &sid);
        out += take(sid) + ":";
        for (VQSObject item = ZFLGetChildren(page); item; item = ZFLGetNext(item)) {
            TBWChar *itemSid = nullptr;
            ZFLGetIdentifierW(item, &itemSid);
            out += " " + take(itemSid);
        }
        out += "; ";
    }
    return out;
}

// A form older than 6.0 written with its global page and the global item of each page (as
// the 5.0 example form is) reads through both entry points, with the identifier check, and
// keeps one global item per page; the same form with its page and form options loose gets
// its global items made, with the options in them.
TEST(UpgradeOnRead, OlderFormsKeepOneGlobalItemPerPage) {
    const std::string example = TB_EXAMPLE_FORMS "/leave-5.0.xfdl";
    const std::string written = file_text(example);
    ASSERT_NE(written.find("<page sid=\"PAGE1\">\n      <global sid=\"global\">"), std::string::npos);
    // The page's label loose in front of its first item.
    std::string loosePage = written;
    const std::string pageGlobal = "      <global sid=\"global\">\n         <label>Employee</label>\n      </global>\n";
    ASSERT_NE(loosePage.find(pageGlobal), std::string::npos);
    loosePage.replace(loosePage.find(pageGlobal), pageGlobal.size(), "      <label>Employee</label>\n");
    // And the form's options loose in front of the first page.
    std::string looseForm = loosePage;
    const size_t gpStart = looseForm.find("   <globalpage");
    const size_t gpEnd = looseForm.find("</globalpage>\n") + 14;
    ASSERT_NE(gpStart, std::string::npos);
    looseForm.replace(gpStart, gpEnd - gpStart,
                      "   <version>5.0.0</version>\n   <saveformat>application/x-xfdl;content-encoding=\"asc-gzip\""
                      "</saveformat>\n");
    const std::string shape = "globalpage global: global[ version saveformat ]; "
                              "page PAGE1: global[ label ] field field label; ";
    const std::string nodeShape = "global: global; PAGE1: global NAME DAYS SUMMARY; ";
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {{"as written", written}, {"page options loose", loosePage}, {"all options loose", looseForm}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Form form;
        clear_errors();
        // Read flag 0x8 leaves out the controlled options, which are not the point here.
        ASSERT_TRUE(read_form(c.bytes, form, 0x2 | 0x8)) << errors_text();
        EXPECT_EQ(shape_of(form.root), shape);
        VQSObject nodes = read_form_node(c.bytes, 0x8);
        ASSERT_NE(nodes, nullptr) << errors_text();
        EXPECT_EQ(node_shape_of(nodes), nodeShape);
        ZFLDestroy(nodes);
    }
    // The example file itself, by name.
    clear_errors();
    VQSObject byName = ZFLReadForm(example.c_str(), 0x8);
    ASSERT_NE(byName, nullptr) << errors_text();
    EXPECT_EQ(node_shape_of(byName), nodeShape);
    ZFLDestroy(byName);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
