// Documents read through the DOM's C functions against independent tools: a canonical
// writer over the C functions compared with `xmllint --c14n` (inclusive canonical XML
// with comments) for a table of documents, and node counts, document type values and
// getElementsByTagNameNS order compared with Python's xml.dom.minidom.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "DocumentType.h"
#include "Document.h"
#include "Element.h"
#include "NamedNodeMap.h"
#include "NodeList.h"
#include "form_generator.h"
#include "system_dom.h"

using namespace xdomtest;

namespace {

// Checks a DOM reached through C functions by printing what it holds and comparing that text with
// the output of external programs. Two tests go through canonical(), which walks the top-level
// nodes and hands the root to the recursive canonical_element(); the third builds the four lines
// that a Python script prints. The tools run as child processes on temporary files, and empty
// output counts as their failure. The DOM needs the started system, so the environment is
// registered here during static initialisation, before the tests run; GoogleTest owns and deletes
// it.
[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new StartedSystem);

// Returns the command's standard output. A failed popen gives an empty string and the exit status
// is dropped, so callers must treat empty output as failure.
std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

// Error messages are discarded, so a missing tool or a rejected document shows up only as an empty
// result. The file object must outlive the run, hence the named local.
std::string xmllint_c14n(const std::string &bytes) {
    TempFile file(bytes);
    return run("xmllint --nonet --c14n " + file.path.string() + " 2>/dev/null");
}

// Adapts the string getters that share this signature. The text belongs to the caller, so it is
// copied before being freed; the getter's status is not examined.
std::string str(int32_t (*get)(VQSObject, TBWChar **), VQSObject node) {
    TBWChar *text = nullptr;
    get(node, &text);
    std::string s = a(text);
    cp_freeW(text);
    return s;
}

// Escapes by the canonical XML rules, which differ between attribute values and text: a quote is
// replaced only in attributes, `>` only in text. Working byte by byte is sound for UTF-8, since
// the bytes of multi-byte characters never equal these ASCII ones.
std::string escape(const std::string &in, bool attribute) {
    std::string out;
    for (char c : in) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += attribute ? ">" : "&gt;"; break;
        case '"': out += attribute ? "&quot;" : "\""; break;
        // A literal tab or newline in an attribute was already turned into a space by the parser,
        // so one found here came from a character reference: `&#9;` comes back as `&#x9;`.
        case '\t': out += attribute ? "&#x9;" : "\t"; break;
        case '\n': out += attribute ? "&#xA;" : "\n"; break;
        case '\r': out += "&#xD;"; break;
        default: out += c;
        }
    }
    return out;
}

// A failed call leaves 0, which matches none of the node types handled by the callers, so such a
// node is passed over.
uint16_t type_of(VQSObject node) {
    uint16_t t = 0;
    Node_GetNodeType(node, &t);
    return t;
}

// Inclusive canonical XML of an element: the namespace declarations that change what
// the output ancestors declared, sorted by prefix; the other attributes sorted by
// namespace URI and local name.
void canonical_element(VQSObject element, std::map<std::string, std::string> context, std::string &out) {
    // Declarations and other attributes are kept apart because they sort by different keys and
    // declarations are written first.
    std::vector<std::pair<std::string, std::string>> declarations;
    std::vector<std::pair<std::pair<std::string, std::string>, std::string>> attributes;
    each_attribute(element, [&](VQSObject attr) {
        std::string name = str(Node_GetNodeNameW, attr), value = str(Node_GetNodeValueW, attr);
        if (name == "xmlns" || name.rfind("xmlns:", 0) == 0) {
            // The prefix starts after the six characters of `xmlns:`, so `xmlns:p` gives `p`. The
            // default namespace uses the empty prefix, which also sorts it first.
            std::string prefix = name == "xmlns" ? "" : name.substr(6);
            auto it = context.find(prefix);
            // An undeclared prefix reads as the empty URI. Thus `xmlns=''` is dropped where no
            // default is in force, but written under an ancestor with `xmlns='urn:x'`, where it
            // changes something.
            std::string inherited = it == context.end() ? "" : it->second;
            if (inherited != value) declarations.push_back({prefix, value});
            // Must follow the comparison above, or no declaration would ever seem new. The map is
            // a by-value parameter, so the change reaches descendants but not siblings.
            context[prefix] = value;
        } else {
            // The sort key is the pair of URI and local name, with the finished text carried
            // along. In the first test document `p:z='1' z='2'` comes out as `z="2" p:z="1"`, the
            // empty URI sorting before `urn:q`.
            attributes.push_back({{str(Node_GetNamespaceURIW, attr), str(Node_GetLocalNameW, attr)},
                                  " " + name + "=\"" + escape(value, true) + "\""});
        }
    });
    std::sort(declarations.begin(), declarations.end());
    std::sort(attributes.begin(), attributes.end());
    std::string name = str(Node_GetNodeNameW, element);
    out += "<" + name;
    for (auto &[prefix, uri] : declarations)
        out += (prefix.empty() ? std::string(" xmlns") : " xmlns:" + prefix) + "=\"" + escape(uri, true) + "\"";
    for (auto &a : attributes) out += a.second;
    out += ">";
    each_child(element, [&](VQSObject child) {
        switch (type_of(child)) {
        case 1: canonical_element(child, context, out); break;
        case 3:
        // CDATA sections are written as escaped text and run together with their neighbours. The
        // CDATA test case therefore yields `&lt;x&gt; &amp; y]]&gt;` inside `r`.
        case 4: out += escape(str(Node_GetNodeValueW, child), false); break;
        case 7: {
            std::string data = str(Node_GetNodeValueW, child);
            // The space appears only when there is data, so `<?in?>` keeps its short form.
            out += "<?" + str(Node_GetNodeNameW, child) + (data.empty() ? "" : " " + data) + "?>";
            break;
        }
        case 8: out += "<!--" + str(Node_GetNodeValueW, child) + "-->"; break;
        default: break;
        }
    });
    // The end tag is written even for an element without children, as canonical XML has no
    // empty-element tags.
    out += "</" + name + ">";
}

// Nodes before the root are followed by a newline and nodes after it are preceded by one, so the
// result never ends in a newline of its own: `<?pi one?>`, newline, root, newline, `<!--c2-->`.
std::string canonical(VQSObject document) {
    std::string out;
    bool afterRoot = false;
    each_child(document, [&](VQSObject child) {
        uint16_t t = type_of(child);
        if (t != 1 && t != 7 && t != 8) return;  // white space and the document type are not output
        std::string node;
        // The root starts with an empty context, so its non-empty declarations are all written.
        if (t == 1) canonical_element(child, {}, node);
        if (t == 7) {
            std::string data = str(Node_GetNodeValueW, child);
            node = "<?" + str(Node_GetNodeNameW, child) + (data.empty() ? "" : " " + data) + "?>";
        }
        if (t == 8) node = "<!--" + str(Node_GetNodeValueW, child) + "-->";
        if (t == 1) {
            out += node;
            afterRoot = true;
        } else {
            out += afterRoot ? "\n" + node : node + "\n";
        }
    });
    return out;
}

// Gives one little-endian code unit per input byte, low byte first: `A` becomes 41 00. The input
// must be plain ASCII, because a multi-byte character would be split into several units.
std::string utf16le_with_bom(const std::string &ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

class Canonical : public BuilderTest {};

} // namespace

TEST_F(Canonical, ParsedDocumentsMatchXmllint) {
    struct Case {
        const char *name;
        // A std::string rather than a C string, because the UTF-16 case contains zero bytes.
        std::string bytes;
    } cases[] = {
        {"namespaces with redeclarations and xmlns=\"\"",
         "<a xmlns='urn:x' xmlns:p='urn:p'><b xmlns='urn:x' xmlns:p='urn:q' p:z='1' z='2'>"
         "<c xmlns=''><p:d xmlns:p='urn:q'/></c></b></a>"},
        {"character references", "<r a='&#x41;&#9;b'>&#x42;&#233;&#x1F600;&lt;&gt;&amp;&#13;</r>"},
        {"CDATA", "<r><![CDATA[<x> & ]]>y<![CDATA[]]]]><![CDATA[>]]></r>"},
        {"comments and PIs around the root", "<?pi one?>\n<!--c1-->\n<r><?in?></r>\n<!--c2-->\n<?pi2?>\n"},
        {"attribute normalisation", "<r b='q&quot;u' a='  x\n\ty  ' c=\"it's\"/>"},
        {"ISO-8859-1 with CRLF", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<r a='\xe9'>caf\xe9\r\nline</r>\r\n"},
        {"UTF-16 with BOM", utf16le_with_bom("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r x='1'>text</r>")},
        {"a generated form", generate_form(60)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected = xmllint_c14n(c.bytes);
        ASSERT_FALSE(expected.empty()) << "xmllint gave nothing";
        // A new Result for each case: out() hands over the raw pointer without releasing what it
        // held, so a reused one would leak the previous document.
        Result r;
        parse_with(builder, c.bytes, r);
        // An assertion that fails inside parse_with leaves only that function. The status then
        // still has its initial -2, and this line stops the test.
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(canonical(r.document), expected);
    }
}

TEST_F(Canonical, ATreeBuiltAndChangedThroughCMatchesXmllint) {
    Ref impl(implementation());
    Ref document;
    ASSERT_EQ(DOMImplementation_CreateDocumentW(impl, u"urn:form", u"f:form", nullptr, document.out()), 0);
    Ref root;
    ASSERT_EQ(Document_GetDocumentElement(document, root.out()), 0);
    // The writer finds declarations only as `xmlns` attributes, so `f` has to be declared on the
    // root explicitly.
    ASSERT_EQ(Element_SetAttributeNSW(root, u"http://www.w3.org/2000/xmlns/", u"xmlns:f", u"urn:form"), 0);
    Ref page, keep, drop, text, comment, added;
    ASSERT_EQ(Document_CreateElementNSW(document, u"urn:form", u"f:page", page.out()), 0);
    ASSERT_EQ(Element_SetAttributeNSW(page, nullptr, u"sid", u"PAGE1"), 0);
    ASSERT_EQ(Node_AppendChild(root, page, added.out()), 0);
    // Node_AppendChild hands back a reference through its last argument, so each call gets its own
    // Ref; sharing one would overwrite a reference still held.
    Ref a1, a2, a3, removed;
    ASSERT_EQ(Document_CreateElementNSW(document, u"urn:form", u"f:keep", keep.out()), 0);
    ASSERT_EQ(Document_CreateElementNSW(document, u"urn:form", u"f:drop", drop.out()), 0);
    ASSERT_EQ(Document_CreateTextNodeW(document, u"a < b & c", text.out()), 0);
    ASSERT_EQ(Document_CreateCommentW(document, u" note ", comment.out()), 0);
    ASSERT_EQ(Node_AppendChild(page, keep, a1.out()), 0);
    ASSERT_EQ(Node_AppendChild(page, drop, a2.out()), 0);
    ASSERT_EQ(Node_AppendChild(keep, text, a3.out()), 0);
    Ref a4;
    ASSERT_EQ(Node_AppendChild(page, comment, a4.out()), 0);
    // The changes: one element removed, an attribute replaced, one in another namespace.
    ASSERT_EQ(Node_RemoveChild(page, drop, removed.out()), 0);
    ASSERT_EQ(Element_SetAttributeNSW(page, nullptr, u"sid", u"PAGE2"), 0);
    ASSERT_EQ(Element_SetAttributeNSW(keep, u"urn:other", u"o:mark", u"\"x\""), 0);

    std::string expected = xmllint_c14n(
        "<f:form xmlns:f='urn:form'><f:page sid='PAGE2'><f:keep xmlns:o='urn:other' o:mark='&quot;x&quot;'>"
        "a &lt; b &amp; c</f:keep><!-- note --></f:page></f:form>");
    ASSERT_FALSE(expected.empty());
    // The namespace of o:mark has no declaration in the built tree; canonical form needs one.
    std::string ours = canonical(document);
    std::string::size_type at = ours.find("<f:keep");
    ASSERT_NE(at, std::string::npos);
    // 7 is the length of `<f:keep`, so the declaration lands right after the element name and
    // before ` o:mark`, where canonical order puts it.
    ours.insert(at + 7, " xmlns:o=\"urn:other\"");
    EXPECT_EQ(ours, expected);
}

TEST_F(Canonical, CountsDoctypeAndElementOrderMatchMinidom) {
    const std::string xml =
        "<!DOCTYPE r PUBLIC '-//Example//Form//EN' 'form.dtd' [<!ENTITY e 'entity text'>]>\n"
        "<r xmlns='urn:a' xmlns:b='urn:b'><!--c--><x n='1'>&e;</x><b:x n='2'/><y><x n='3'><![CDATA[d]]></x>"
        "<?p q?></y><b:y><x n='4'/></b:y></r>";
    TempFile file(xml);
    // Prints node counts below and including the root, then the document type's values, then two
    // element lists. The last falls back to the tag name because the `y` elements have no `n`.
    std::string script =
        "import sys, xml.dom.minidom as m\n"
        "d = m.parse(sys.argv[1])\n"
        "c = {1: 0, 2: 0, 3: 0, 4: 0, 7: 0, 8: 0}\n"
        "def walk(n):\n"
        "    c[n.nodeType] = c.get(n.nodeType, 0) + 1\n"
        "    if n.attributes:\n"
        "        c[2] += n.attributes.length\n"
        "    for k in n.childNodes: walk(k)\n"
        "walk(d.documentElement)\n"
        "t = d.doctype\n"
        "print(c[1], c[2], c[3], c[4], c[7], c[8])\n"
        "print(t.name, t.publicId, t.systemId)\n"
        "print(' '.join(e.getAttribute('n') for e in d.getElementsByTagNameNS('urn:a', 'x')))\n"
        "print(' '.join(e.getAttribute('n') or e.tagName for e in d.getElementsByTagNameNS('*', 'y')))\n";
    TempFile py(script, ".py");
    std::string expected = run("python3 " + py.path.string() + " " + file.path.string());
    ASSERT_FALSE(expected.empty());

    Result r;
    parse_with(builder, xml, r);
    ASSERT_EQ(r.status, 0);
    // The six types printed by the script start at zero, so an absent one still prints as 0.
    std::map<int, int> counts{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {7, 0}, {8, 0}};
    // A std::function, since the lambda has to call itself by name.
    std::function<void(VQSObject)> walk = [&](VQSObject n) {
        uint16_t t = type_of(n);
        counts[t]++;
        if (t == 1) {
            Ref map;
            Node_GetAttributes(n, map.out());
            uint32_t length = 0;
            if (map) NamedNodeMap_GetLength(map, &length);
            // Attributes are not children, so the walk would miss them. Here the two namespace
            // declarations on `r` and four `n` attributes make six.
            counts[2] += static_cast<int>(length);
        }
        each_child(n, walk);
    };
    Ref root;
    ASSERT_EQ(Document_GetDocumentElement(r.document, root.out()), 0);
    walk(root);
    Ref doctype;
    ASSERT_EQ(Document_GetDoctype(r.document, doctype.out()), 0);
    ASSERT_NE(doctype.o, nullptr);
    // Joins the `n` values in list order, so the comparison covers order as well as membership.
    // `urn:a`, `x` gives `1 3 4`, leaving out `b:x`; `*`, `y` gives `y b:y`.
    auto list_of = [&](const char16_t *ns, const char16_t *local, bool tagWhenNoN) {
        Ref list;
        Document_GetElementsByTagNameNSW(r.document, ns, local, list.out());
        int32_t length = 0;
        if (list) NodeList_GetLength(list, &length);
        std::string out;
        for (int32_t i = 0; i < length; ++i) {
            Ref e;
            NodeList_Item(list, i, e.out());
            TBWChar *n = nullptr;
            Element_GetAttributeW(e, u"n", &n);
            std::string value = a(n);
            cp_freeW(n);
            if (value.empty() && tagWhenNoN) value = str(Node_GetNodeNameW, e);
            out += (i ? " " : "") + value;
        }
        return out;
    };
    // Spaces and newlines must reproduce Python's print exactly, including the newline after the
    // last line.
    std::string ours = std::to_string(counts[1]) + " " + std::to_string(counts[2]) + " " + std::to_string(counts[3]) +
                       " " + std::to_string(counts[4]) + " " + std::to_string(counts[7]) + " " +
                       std::to_string(counts[8]) + "\n" + str(DocumentType_GetNameW, doctype) + " " +
                       str(DocumentType_GetPublicIdW, doctype) + " " + str(DocumentType_GetSystemIdW, doctype) +
                       "\n" + list_of(u"urn:a", u"x", false) + "\n" + list_of(u"*", u"y", true) + "\n";
    EXPECT_EQ(ours, expected);
}
