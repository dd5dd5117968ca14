// The characters XML cannot carry, wherever a text comes into a form: a value, an
// attribute's value, a comment, a processing instruction's data, a new text, CDATA section,
// comment or processing instruction, an edit of a node's data that splits a surrogate
// pair, through the form nodes (narrow and wide) and the DOM, and a compute whose result
// holds one. XML 1.0 takes tab, line feed, carriage return, U+0020 to U+D7FF, U+E000 to
// U+FFFD and U+10000 to U+10FFFF; every other unit (a control, a lone surrogate, U+FFFE,
// U+FFFF) is refused with message 107 and a text naming the function, the node and the
// character, and the form is written byte for byte as before the call, and reads back.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Attr.h"
#include "CharacterData.h"
#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "OMUtils.h"
#include "ProcessingInstruction.h"
#include "Text.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/tb_messages.h"

using namespace nctest;

namespace {

// An XFDL 6.5 form whose field NAME holds a comment, a processing instruction, an
// attribute "note" and a value with a character beyond U+FFFF (U+1F600, a surrogate pair
// at units 3 and 4); DAYS' value has a compute; OUT's value is computed from SRC's, decoded.
std::string form_text() {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"") + kXfdl65 + "\" xmlns:xfdl=\"" +
           kXfdl65 +
           "\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n"
           "<page sid=\"PAGE1\"><global sid=\"global\"/>\n"
           "<field sid=\"NAME\" note=\"n\"><!--remark--><?tgt data?><value>Ada\xF0\x9F\x98\x80X</value></field>\n"
           "<field sid=\"DAYS\"><value xfdl:compute=\"'1' + '2'\">3</value></field>\n"
           "<field sid=\"SRC\"><value>a</value></field>\n"
           "<field sid=\"MIXED\"><value>ab<!--x-->cd</value></field>\n"
           "<field sid=\"OUT\"><value xfdl:compute=\"URLDecode(PAGE1.SRC.value)\">a</value></field>\n"
           "</page>\n</XFDL>\n";
}

std::string bytes_of(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

VQSObject node_at(VQSObject root, const char *ref, uint32_t kind) { return ZFLDereference(root, ref, ZFL_CODE_NONE, kind); }
VQSObject item(VQSObject root, const char *ref) { return node_at(root, ref, ZFL_REFERENCE_ITEM); }
VQSObject option(VQSObject root, const char *ref) { return node_at(root, ref, ZFL_REFERENCE_OPTION); }

// A counted DOM reference, released at the end.
struct Ref {
    VQSObject o = nullptr;
    Ref() = default;
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    ~Ref() {
        if (o) VQSObject_ReleaseRef(o);
    }
    VQSObject *out() { return &o; }
    operator VQSObject() const { return o; }
};

// The DOM element of a form node.
void dom_of(VQSObject formNode, Ref &r) {
    if (formNode) OMUtils_ConvertToNode(formNode, r.out());
}

// The first child of the field NAME of the kind given (a comment, a processing
// instruction), or the text of its value.
void child_of_name(VQSObject root, short kind, Ref &r) {
    Ref e, c;
    dom_of(item(root, "PAGE1.NAME"), e);
    if (kind == 3) {
        Ref v;
        dom_of(option(root, "PAGE1.NAME.value"), v);
        Node_GetFirstChild(v, r.out());
        return;
    }
    VQSObject at = nullptr;
    Node_GetFirstChild(e, &at);
    while (at) {
        uint16_t type = 0;
        Node_GetNodeType(at, &type);
        if (type == kind) {
            r.o = at;
            return;
        }
        VQSObject next = nullptr;
        Node_GetNextSibling(at, &next);
        VQSObject_ReleaseRef(at);
        at = next;
    }
}

void document_of(VQSObject root, Ref &r) {
    Ref e;
    dom_of(root, e);
    Node_GetOwnerDocument(e, r.out());
}

// The error stack as the library shows it.
std::string stack_text() {
    const char *stack = ZEGetErrorStack(0); // kept by the library
    return stack ? stack : "";
}

std::string newest_text() {
    int32_t message = 0;
    char *text = nullptr;
    ZERetrieveError(0, nullptr, nullptr, nullptr, nullptr, &message, &text);
    std::string out = message == TB_MSG_INVALID_PARAMETERS && text ? text : "";
    cp_freeA(text);
    return out;
}

const char16_t kLoneHigh[] = {u'a', 0xD800, u'b', 0};
const char16_t kLoneLow[] = {u'a', 0xDC00, 0};
const char16_t kFFFF[] = {u'a', 0xFFFF, u'b', 0};

struct Row {
    const char *what;
    const char *function; // the function the newest record names
    const char *node;     // words naming the node
    const char *unit;     // the character as the text shows it
    // Makes the change on the form read into `root`; true when the call answered success.
    std::function<bool(VQSObject root)> change;
};

const std::vector<Row> &rows() {
    static const std::vector<Row> table = {
        {"ZFLSetLiteral of U+FFFE", "ZFLSetLiteral", "PAGE1.NAME.value", "U+FFFE",
         [](VQSObject r) { return ZFLSetLiteral(option(r, "PAGE1.NAME.value"), "a\xef\xbf\xbe" "b") == 0; }},
        {"ZFLSetLiteral of U+FFFF", "ZFLSetLiteral", "PAGE1.NAME.value", "U+FFFF",
         [](VQSObject r) { return ZFLSetLiteral(option(r, "PAGE1.NAME.value"), "a\xef\xbf\xbf" "b") == 0; }},
        {"ZFLSetLiteral of U+0001", "ZFLSetLiteral", "PAGE1.NAME.value", "U+0001",
         [](VQSObject r) { return ZFLSetLiteral(option(r, "PAGE1.NAME.value"), "x\x01y") == 0; }},
        {"ZFLSetLiteral of U+FFFE on a computed value keeps its compute", "ZFLSetLiteral", "PAGE1.DAYS.value",
         "U+FFFE", [](VQSObject r) { return ZFLSetLiteral(option(r, "PAGE1.DAYS.value"), "\xef\xbf\xbe") == 0; }},
        {"ZFLSetLiteralW of a lone high surrogate", "ZFLSetLiteral", "PAGE1.NAME.value", "a lone surrogate U+D800",
         [](VQSObject r) { return ZFLSetLiteralW(option(r, "PAGE1.NAME.value"), kLoneHigh) == 0; }},
        {"ZFLSetLiteralExW of U+FFFF", "ZFLSetLiteralEx", "PAGE1.NAME.value", "U+FFFF",
         [](VQSObject r) { return ZFLSetLiteralExW(option(r, "PAGE1.NAME.value"), nullptr, kFFFF) == 0; }},
        {"ZFLSetAttributeW of a lone low surrogate", "ZFLSetAttribute", "attribute \"note\" of the element field (PAGE1.NAME)",
         "a lone surrogate U+DC00",
         [](VQSObject r) { return ZFLSetAttributeW(item(r, "PAGE1.NAME"), nullptr, u"note", kLoneLow) == 0; }},
        {"ZFLSetAttribute of a new attribute holding U+0002", "ZFLSetAttribute", "attribute \"other\"", "U+0002",
         [](VQSObject r) { return ZFLSetAttribute(item(r, "PAGE1.NAME"), nullptr, "other", "\x02") == 0; }},
        {"ZFLSetXFDLAttribute of U+0003", "ZFLSetXFDLAttribute", "PAGE1.NAME", "U+0003",
         [](VQSObject r) { return ZFLSetXFDLAttribute(item(r, "PAGE1.NAME"), "note", "\x03") == 0; }},
        {"Element_SetXFDLValueW of U+FFFE", "Element_SetXFDLValue", "PAGE1.NAME.value", "U+FFFE",
         [](VQSObject r) {
             Ref v;
             dom_of(option(r, "PAGE1.NAME.value"), v);
             return Element_SetXFDLValueW(v, u"\uFFFE") == 0;
         }},
        {"Attr_SetValue of a new attribute to U+0007", "Attr_SetValue", "the attribute \"extra\"", "U+0007",
         [](VQSObject r) {
             Ref d, a;
             document_of(r, d);
             return Document_CreateAttributeNS(d, nullptr, "extra", a.out()) == 0 && a && Attr_SetValue(a, "\x07") == 0;
         }},
        {"Element_SetAttributeNSW of a lone surrogate", "Element_SetAttributeNS", "attribute \"note\"",
         "a lone surrogate U+D800",
         [](VQSObject r) {
             Ref e;
             dom_of(item(r, "PAGE1.NAME"), e);
             return Element_SetAttributeNSW(e, nullptr, u"note", kLoneHigh) == 0;
         }},
        {"Attr_SetValueW of U+FFFF", "Attr_SetValue", "attribute \"note\"", "U+FFFF",
         [](VQSObject r) {
             Ref e, a;
             dom_of(item(r, "PAGE1.NAME"), e);
             return Element_GetAttributeNode(e, "note", a.out()) == 0 && a && Attr_SetValueW(a, kFFFF) == 0;
         }},
        {"Node_SetNodeValue of the value's text to U+001F", "Node_SetNodeValue", "the text of the element value",
         "U+001F",
         [](VQSObject r) {
             Ref t;
             child_of_name(r, 3, t);
             return t && Node_SetNodeValue(t, "\x1f") == 0;
         }},
        {"Node_SetTextContent of the field to U+FFFE", "Node_SetTextContent", "the text of the element field (PAGE1.NAME)",
         "U+FFFE",
         [](VQSObject r) {
             Ref e;
             dom_of(item(r, "PAGE1.NAME"), e);
             return Node_SetTextContentW(e, u"\uFFFE") == 0;
         }},
        {"CharacterData_SetData of the comment", "CharacterData_SetData", "a comment in the element field", "U+FFFF",
         [](VQSObject r) {
             Ref c;
             child_of_name(r, 8, c);
             return c && CharacterData_SetDataW(c, kFFFF) == 0;
         }},
        {"ProcessingInstruction_SetData", "ProcessingInstruction_SetData", "the processing instruction \"tgt\"",
         "U+FFFE",
         [](VQSObject r) {
             Ref p;
             child_of_name(r, 7, p);
             return p && ProcessingInstruction_SetDataW(p, u"a\uFFFE") == 0;
         }},
        {"CharacterData_AppendData of a lone surrogate", "CharacterData_AppendData", "the text of the element value",
         "a lone surrogate U+D800",
         [](VQSObject r) {
             Ref t;
             child_of_name(r, 3, t);
             const char16_t high[] = {0xD800, 0};
             return t && CharacterData_AppendDataW(t, high) == 0;
         }},
        {"CharacterData_InsertData between the halves of a pair", "CharacterData_InsertData",
         "the text of the element value", "lone surrogate",
         [](VQSObject r) {
             Ref t;
             child_of_name(r, 3, t);
             return t && CharacterData_InsertData(t, 4, "z") == 0;
         }},
        {"CharacterData_DeleteData of half a pair", "CharacterData_DeleteData", "the text of the element value",
         "a lone surrogate U+DE00",
         [](VQSObject r) {
             Ref t;
             child_of_name(r, 3, t);
             return t && CharacterData_DeleteData(t, 3, 1) == 0;
         }},
        {"CharacterData_ReplaceData of half a pair", "CharacterData_ReplaceData", "the text of the element value",
         "a lone surrogate U+D83D",
         [](VQSObject r) {
             Ref t;
             child_of_name(r, 3, t);
             return t && CharacterData_ReplaceData(t, 4, 1, "q") == 0;
         }},
        {"Text_SplitText between the halves of a pair", "Text_SplitText", "the text of the element value",
         "a lone surrogate U+D83D",
         [](VQSObject r) {
             Ref t, made;
             child_of_name(r, 3, t);
             return t && Text_SplitText(t, 4, made.out()) == 0;
         }},
        {"Text_ReplaceWholeText of U+FFFF", "Text_ReplaceWholeText", "the text of the element value", "U+FFFF",
         [](VQSObject r) {
             Ref t, made;
             child_of_name(r, 3, t);
             return t && Text_ReplaceWholeTextW(t, kFFFF, made.out()) == 0;
         }},
        {"Document_CreateTextNode", "Document_CreateTextNode", "a new text", "U+FFFE",
         [](VQSObject r) {
             Ref d, t;
             document_of(r, d);
             return Document_CreateTextNodeW(d, u"\uFFFE", t.out()) == 0;
         }},
        {"Document_CreateCDATASection", "Document_CreateCDATASection", "a new CDATA section", "U+0001",
         [](VQSObject r) {
             Ref d, t;
             document_of(r, d);
             return Document_CreateCDATASection(d, "\x01", t.out()) == 0;
         }},
        {"Document_CreateComment", "Document_CreateComment", "a new comment", "a lone surrogate U+DC00",
         [](VQSObject r) {
             Ref d, t;
             document_of(r, d);
             return Document_CreateCommentW(d, kLoneLow, t.out()) == 0;
         }},
        {"Document_CreateProcessingInstruction", "Document_CreateProcessingInstruction", "a new processing instruction",
         "U+FFFF",
         [](VQSObject r) {
             Ref d, t;
             document_of(r, d);
             return Document_CreateProcessingInstructionW(d, u"tgt", kFFFF, t.out()) == 0;
         }},
    };
    return table;
}

class Characters : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path.empty());
        source = folder.write("form.xfdl", form_text());
        before = (folder.path / "before.xfdl").string();
        after = (folder.path / "after.xfdl").string();
    }
    TempFolder folder;
    std::string source, before, after;
};

// Each path refuses the character with its text, and the form is written as before.
TEST_F(Characters, EveryPathRefusesACharacterXmlCannotCarryAndLeavesTheFormAsItWas) {
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.what);
        ReadForm form(source);
        ASSERT_NE(form.root, nullptr) << ZEGetErrorStack(0);
        ASSERT_EQ(ZFLWriteForm(form.root, before.c_str(), nullptr, 0), 0) << ZEGetErrorStack(0);
        ZEClearError(0);
        EXPECT_FALSE(row.change(form.root)) << "the change was let through";
        const std::string text = newest_text();
        EXPECT_EQ(text.rfind(std::string(row.function) + ": ", 0), 0u) << "newest: \"" << text << "\"\n"
                                                                          << ZEGetErrorStack(0);
        EXPECT_NE(text.find(row.node), std::string::npos) << text;
        EXPECT_NE(text.find(row.unit), std::string::npos) << text;
        EXPECT_NE(text.find("which XML cannot carry"), std::string::npos) << text;
        ZEClearError(0);
        ASSERT_EQ(ZFLWriteForm(form.root, after.c_str(), nullptr, 0), 0) << ZEGetErrorStack(0);
        EXPECT_EQ(bytes_of(after), bytes_of(before)) << "the written form changed";
        ReadForm again(after);
        EXPECT_NE(again.root, nullptr) << ZEGetErrorStack(0);
    }
}

// A name holding such a character is refused (by Xerces-C's check of XML names, and a
// rename, which Xerces-C does not judge, by the DOM's), and the form stays as it was.
TEST_F(Characters, ANameHoldingOneIsRefusedAndTheFormStaysAsItWas) {
    const struct {
        const char *what;
        std::function<bool(VQSObject)> change;
    } cases[] = {
        {"Document_CreateElementNS", [](VQSObject r) {
             Ref d, e, added, item_;
             document_of(r, d);
             dom_of(item(r, "PAGE1.NAME"), item_);
             return Document_CreateElementNSW(d, u"urn:q", u"a\uFFFE", e.out()) == 0 &&
                    Node_AppendChild(item_, e, added.out()) == 0;
         }},
        {"Element_SetAttributeNS", [](VQSObject r) {
             Ref e;
             dom_of(item(r, "PAGE1.NAME"), e);
             return Element_SetAttributeNSW(e, nullptr, u"b\uFFFF", u"1") == 0;
         }},
        {"Document_CreateProcessingInstruction", [](VQSObject r) {
             Ref d, p;
             document_of(r, d);
             const char16_t target[] = {u't', 0xD800, 0};
             return Document_CreateProcessingInstructionW(d, target, u"x", p.out()) == 0;
         }},
        {"Document_RenameNode", [](VQSObject r) {
             Ref d, v, renamed;
             document_of(r, d);
             dom_of(option(r, "PAGE1.NAME.value"), v);
             return Document_RenameNodeW(d, v, nullptr, u"v\u0001", renamed.out()) == 0;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ReadForm form(source);
        ASSERT_NE(form.root, nullptr);
        ASSERT_EQ(ZFLWriteForm(form.root, before.c_str(), nullptr, 0), 0) << ZEGetErrorStack(0);
        EXPECT_FALSE(c.change(form.root)) << "the name was let through";
        ZEClearError(0);
        ASSERT_EQ(ZFLWriteForm(form.root, after.c_str(), nullptr, 0), 0) << ZEGetErrorStack(0);
        EXPECT_EQ(bytes_of(after), bytes_of(before));
    }
}

// A value of several texts is read as before after a refused set: the refusal comes before
// the value's texts are sorted for the set.
TEST_F(Characters, AValueOfSeveralTextsReadsAsBeforeAfterARefusal) {
    ReadForm form(source);
    ASSERT_NE(form.root, nullptr);
    VQSObject v = option(form.root, "PAGE1.MIXED.value");
    char *got = nullptr;
    ASSERT_EQ(ZFLGetLiteral(v, &got), 0);
    const std::string before = got ? got : ""; // kept by the node
    EXPECT_NE(ZFLSetLiteral(v, "x\xef\xbf\xbf"), 0);
    ASSERT_EQ(ZFLGetLiteral(v, &got), 0);
    EXPECT_EQ(std::string(got ? got : ""), before);
    EXPECT_EQ(ZFLSetLiteral(v, "written"), 0) << ZEGetErrorStack(0);
    ASSERT_EQ(ZFLGetLiteral(v, &got), 0);
    EXPECT_STREQ(got, "written");
}

// What XML carries goes in: the characters at the edges of its ranges, a pair kept whole.
TEST_F(Characters, TheEdgesOfXmlsCharactersAreTakenAndReadBack) {
    ReadForm form(source);
    ASSERT_NE(form.root, nullptr);
    const char16_t edges[] = {u'\t', u'\n', u'\r', 0x20, 0xD7FF, 0xE000, 0xFFFD, 0xD800, 0xDC00, 0xDBFF, 0xDFFF, 0};
    ASSERT_EQ(ZFLSetLiteralW(option(form.root, "PAGE1.NAME.value"), edges), 0) << ZEGetErrorStack(0);
    Ref t, made;
    child_of_name(form.root, 3, t);
    // Between the two pairs, and a pair replaced by another.
    EXPECT_EQ(Text_SplitText(t, 9, made.out()), 0) << ZEGetErrorStack(0);
    const char16_t pair[] = {0xD83D, 0xDE00, 0};
    EXPECT_EQ(CharacterData_ReplaceDataW(t, 7, 2, pair), 0) << ZEGetErrorStack(0);
    ASSERT_EQ(ZFLWriteForm(form.root, after.c_str(), nullptr, 0), 0) << ZEGetErrorStack(0);
    ReadForm again(after);
    ASSERT_NE(again.root, nullptr) << ZEGetErrorStack(0);
}

// A compute whose result holds a character XML cannot carry fails as an evaluation error
// does: its value stays as it was, the record says why, and the form is written as XML.
TEST_F(Characters, AComputeWhoseResultHoldsOneFailsAndLeavesItsValue) {
    for (const char *encoded : {"x%EF%BF%BEy", "x%01y", "x%EF%BF%BFy"}) {
        SCOPED_TRACE(encoded);
        ReadForm form(source);
        ASSERT_NE(form.root, nullptr);
        // A writable decoded text is computed: the compute runs.
        ASSERT_EQ(ZFLSetLiteral(option(form.root, "PAGE1.SRC.value"), "b%20c"), 0) << ZEGetErrorStack(0);
        char *out = nullptr;
        ASSERT_EQ(ZFLGetLiteral(option(form.root, "PAGE1.OUT.value"), &out), 0);
        EXPECT_STREQ(out, "b c"); // kept by the node
        ZEClearError(0);
        ZFLSetLiteral(option(form.root, "PAGE1.SRC.value"), encoded);
        const std::string stack = stack_text();
        EXPECT_NE(stack.find("Element_SetXFDLValue: the text of the element value (PAGE1.OUT.value): the text holds U+"),
                  std::string::npos)
            << stack;
        ASSERT_EQ(ZFLGetLiteral(option(form.root, "PAGE1.OUT.value"), &out), 0);
        EXPECT_STREQ(out, "b c") << "the computed value changed";
        ZEClearError(0);
        ASSERT_EQ(ZFLWriteForm(form.root, after.c_str(), nullptr, 0), 0) << ZEGetErrorStack(0);
        // An XML parser of its own reads the file, and finds OUT's value as it was (a read
        // by ZFLReadForm runs the compute again, which fails as it did).
        const std::string found = run_python(
            "import sys, xml.etree.ElementTree as ET\n"
            "root = ET.parse(sys.argv[1]).getroot()\n"
            "for f in root.iter():\n"
            "    if f.get('sid') == 'OUT':\n"
            "        print([c.text for c in f if c.tag.endswith('}value')][0])\n",
            "'" + after + "'");
        EXPECT_EQ(found, "b c\n");
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
