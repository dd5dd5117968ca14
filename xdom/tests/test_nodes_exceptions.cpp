// DOM exceptions met by node methods: each becomes the DOM message of its code (2866 +
// the code of the DOM standard, as Python's xml.dom numbers them), then 118 at the
// method's location, and the method answers -1.
#include "nodes_fixture.h"

#include <map>

namespace {

using namespace nodestest;

// The exception codes as Python's xml.dom defines them.
std::map<std::string, int> python_dom_codes() {
    // Each printed line holds a name and its number, such as "INDEX_SIZE_ERR 1", so the expected
    // codes come from Python and not from a table kept here.
    std::string out = run_python(
        "import sys, xml.dom as d\n"
        "for n in dir(d):\n"
        "    if n.endswith('_ERR'): print(n, getattr(d, n))\n",
        "");
    std::map<std::string, int> codes;
    size_t pos = 0;
    while (pos < out.size()) {
        // If the last line has no newline, end is npos; the count passed to substr is then huge
        // and is cut off at the end of the string.
        size_t end = out.find('\n', pos);
        std::string line = out.substr(pos, end - pos);
        size_t sp = line.find(' ');
        // Splits at the first space: "NOT_FOUND_ERR 8" gives the key NOT_FOUND_ERR and the value
        // 8. A line without a space is skipped.
        if (sp != std::string::npos) codes[line.substr(0, sp)] = std::stoi(line.substr(sp + 1));
        // npos + 1 would wrap to 0 and start the loop over without end, so a missing newline moves
        // pos to the end instead.
        pos = end == std::string::npos ? out.size() : end + 1;
    }
    return codes;
}

class Exceptions : public NodesTest {};

TEST_F(Exceptions, EachDomExceptionBecomesItsMessageThen118) {
    std::map<std::string, int> codes = python_dom_codes();
    ASSERT_FALSE(codes.empty()) << "python3 with xml.dom is needed";
    // The cases share this tree, so each refused call has to leave it unchanged for the next.
    // "text" has 4 characters, which puts offset 99 out of range, and a already belongs to r, so d
    // cannot take it.
    Ref doc = wrap_document("<!DOCTYPE r [<!ENTITY e 'v'>]><r a='1'><c>text</c><d/></r>");
    Ref other = wrap_document("<o/>");
    x::DOMElement *r = root_of(doc);
    Ref root = wrap(r), c = wrap(r->getFirstChild()), d = wrap(r->getLastChild());
    Ref text = wrap(r->getFirstChild()->getFirstChild()), foreign = wrap(root_of(other));
    Ref attr = wrap(r->getAttributeNode(u"a"));
    Ref doctype = wrap(doc_of(doc)->getDoctype());
    struct Case {
        const char *name;   // the exception's name in xml.dom
        int32_t location;   // the method's location
        std::function<int32_t()> call;
    } cases[] = {
        {"INDEX_SIZE_ERR", 2791,
         [&] {
             Ref out;
             return M(Text, SplitText, text.get(), 99, out.out());
         }},
        {"HIERARCHY_REQUEST_ERR", 2429, [&] { return M(Node, AppendChild, c.get(), root.get(), kNoOut); }},
        {"WRONG_DOCUMENT_ERR", 2429, [&] { return M(Node, AppendChild, d.get(), foreign.get(), kNoOut); }},
        {"INVALID_CHARACTER_ERR", 2507,
         [&] {
             Ref out;
             return M(Document, CreateElement, doc.get(), u"1bad", out.out());
         }},
        {"NOT_FOUND_ERR", 2428, [&] { return M(Node, RemoveChild, c.get(), d.get(), kNoOut); }},
        {"INUSE_ATTRIBUTE_ERR", 2605, [&] { return M(Element, SetAttributeNodeNS, d.get(), attr.get(), kNoOut); }},
        {"NAMESPACE_ERR", 2522,
         [&] {
             Ref out;
             // A prefix with a null namespace is what raises the exception; the name p:e is well
             // formed.
             return M(Document, CreateElementNS, doc.get(), static_cast<const TBWChar *>(nullptr), u"p:e", out.out());
         }},
        {"NO_MODIFICATION_ALLOWED_ERR", 2629,
         [&] {
             Ref map, out;
             // The map has to be obtained first; the exception comes from changing it, as the
             // entities of a document type are read-only.
             EXPECT_EQ(M(DocumentType, GetEntities, doctype.get(), map.out()), 0);
             return M(NamedNodeMap, SetNamedItemNS, map.get(), attr.get(), out.out());
         }},
    };
    for (const Case &k : cases) {
        // Checked before the lookup because operator[] would insert a missing name with code 0 and
        // the test would then expect message 2866.
        ASSERT_EQ(codes.count(k.name), 1u) << k.name;
        int code = codes[k.name];
        Recorder rec;
        EXPECT_EQ(k.call(), -1) << k.name;
        // Two cases share location 2429, so this message tells them apart: HIERARCHY_REQUEST_ERR
        // is 3 and gives 2869, WRONG_DOCUMENT_ERR is 4 and gives 2870.
        EXPECT_TRUE(recorded(3107, 2866 + code)) << k.name << " should give message " << 2866 + code;
        EXPECT_TRUE(recorded(k.location, TB_MSG_CALL_FAILED)) << k.name;
    }
}

// A wrapper of the wrong kind is refused before it is used as that kind.
TEST_F(Exceptions, NodeKindIsCheckedBeforeUse) {
    Ref doc = wrap_document("<r a='1'>t<e/></r>");
    x::DOMElement *r = root_of(doc);
    Ref root = wrap(r), text = wrap(r->getFirstChild()), e = wrap(r->getLastChild());
    Recorder rec;
    // A text node, and below an element, stand where an attribute is expected.
    EXPECT_EQ(M(Element, RemoveAttributeNode, root.get(), text.get(), kNoOut), -1);
    EXPECT_TRUE(recorded(2599, TB_MSG_INVALID_PARAMETERS));
    EXPECT_EQ(M(Element, SetAttributeNodeNS, root.get(), e.get(), kNoOut), -1);
    EXPECT_TRUE(recorded(2605, TB_MSG_INVALID_PARAMETERS));
    // The refused calls must leave the attribute and both children in place.
    EXPECT_TRUE(r->hasAttribute(u"a"));
    EXPECT_EQ(r->getChildNodes()->getLength(), 2u);
}

} // namespace
