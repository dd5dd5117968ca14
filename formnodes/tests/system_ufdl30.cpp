// The UFDL 3.0 canonicalizer with the system started: its election for its two method URIs,
// the exact text it writes for forms read through the object model (layout, wrapping,
// escapes, arrays, computes, comments, transmit marks), UTF-8 checked by Python's strict
// decoder, and the form writer choosing it for the UFDL content types.
#include <string>
#include <vector>


#include "Canonicalizer.h"
#include "Node.h"
#include "ObjectModelManager.h"
#include "encoders/ufdl30.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "tamberly/legacy_forms.h"

using namespace nctest;
namespace enc = tb::nodecompat::encoders;

namespace {

constexpr const char16_t *kUfdl30Class = u"UFDL30Canonicalizer";
constexpr const char *kBase = "http://www.tamberly.example";
// Read flags: no compute system, no controlled options (the form stays as written).
constexpr uint32_t kPlainRead = 0x2 | 0x8 | kSkipIdentifierCheck;
constexpr uint32_t kWriteRemoveCval = 0x200;

std::u16string wide(const std::string &s) { return tb::platform::utf8_to_utf16(s); }

std::u16string method_uri(const std::string &rest) { return wide(std::string(kBase) + "/XFDL/C14N/" + rest); }

// The text lines joined, each ended by CR LF.
std::string lines(const std::vector<std::string> &text) {
    std::string out;
    for (const std::string &l : text) out += l + "\r\n";
    return out;
}

std::string sp(int n) { return std::string(static_cast<size_t>(n), ' '); }

// A form of the given XFDL namespace version holding `body`.
std::string form(const std::string &body, const std::string &version = "6.5") {
    const std::string ns = std::string(kBase) + "/XFDL/" + version;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"" + ns + "\" xmlns:xfdl=\"" + ns + "\">" + body +
           "</XFDL>\n";
}

// The canonicalizer elected for a URI (a new reference), or null.
VQSObject elected(const std::u16string &uri) {
    VQSObject m = manager(), c = nullptr;
    if (m) ObjectModelManager_LookupCanonicalizerW(m, uri.c_str(), &c);
    if (m) VQSObject_ReleaseRef(m);
    return c;
}

bool is_ufdl30(VQSObject c) { return c && VQSObject_IsInstanceOfW(c, kUfdl30Class) == 0; }

struct Written {
    int32_t status = -1;
    std::string bytes;
    std::string type;
};

// WriteDOM of the elected canonicalizer into memory.
Written write_dom(VQSObject root, const std::u16string &uri, uint32_t flags = 0) {
    Written w;
    VQSObject c = elected(uri);
    EXPECT_TRUE(is_ufdl30(c));
    if (!c) return w;
    void *buffer = nullptr;
    VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
    TBWChar *type = nullptr;
    w.status = pool ? Canonicalizer_WriteDOMW(c, root, pool, uri.c_str(), u"text/plain", flags, &type) : -1;
    const int32_t length = pool ? DPTell(pool) : 0;
    if (pool) DPClose(&pool);
    if (buffer && length > 0) w.bytes.assign(static_cast<char *>(buffer), static_cast<size_t>(length));
    zt_free(buffer);
    w.type = narrow(type);
    cp_freeW(type);
    VQSObject_ReleaseRef(c);
    return w;
}

// Reads the form and writes it under the "application/vnd.ufdl" URI; the text, or the
// failure as the test's.
std::string ufdl_of(const std::string &xml, uint32_t flags = 0, const std::string &options = "") {
    Form f;
    if (!read_form(xml, f, kPlainRead)) {
        ADD_FAILURE() << "form not read";
        return {};
    }
    Written w = write_dom(f.root, method_uri("application/vnd.ufdl/6.5?" + options), flags);
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.type, "application/vexo_form");
    return w.bytes;
}

// An item page around options: one page "P" with the item.
std::string item_form(const std::string &item, const std::string &version = "6.5") {
    return form("<page sid=\"P\">" + item + "</page>", version);
}

// The text of a form with one page "P" and that item: the lines between the item header
// and the item's end, as written.
std::string item_text(const std::string &sid, const std::string &type, const std::vector<std::string> &options) {
    std::vector<std::string> all = {"version = \"6.5.0\";", "P = new page", "{", sp(5) + sid + " = new " + type,
                                    sp(5) + "{"};
    all.insert(all.end(), options.begin(), options.end());
    all.push_back(sp(5) + "}");
    all.push_back("}");
    return lines(all);
}

// ---- election ----

TEST(Ufdl30, ElectedForBothPrefixesWhateverFollowsThem) {
    struct Case {
        std::string rest;
        bool ours;
    } cases[] = {
        {"application/vnd.ufdl", true},
        {"application/vnd.ufdl/6.5?remove_cval=on&encoding=UTF-8&", true},
        {"application/vexo_form", true},
        {"application/vexo_form/3.0?triggeritem_reference=PAGE1.B&", true},
        {"application/vnd.ufdlx/6.5?", true}, // the prefix decides, whatever follows it
        {"application/VND.UFDL/6.5?", false},
        {"Application/vexo_form", false},
        {"application/vnd.ufd", false},
        {"application/vnd.xfdl/6.5?", false},
        {"application/x-www-form-urlencoded", false},
    };
    for (const Case &c : cases) {
        VQSObject got = elected(method_uri(c.rest));
        EXPECT_EQ(is_ufdl30(got), c.ours) << c.rest;
        if (got) VQSObject_ReleaseRef(got);
    }
}

// ---- layout ----

TEST(Ufdl30, TheTenLineForm) {
    const std::string xml = form("<page sid=\"PAGE1\"><global sid=\"global\"><label>First</label></global>"
                                 "<field sid=\"NAME\"><value>Ann</value><size><ae>20</ae><ae>1</ae></size></field>"
                                 "</page>");
    EXPECT_EQ(ufdl_of(xml), lines({"version = \"6.5.0\";", "PAGE1 = new page", "{", sp(5) + "label = \"First\";",
                                   sp(5) + "NAME = new field", sp(5) + "{", sp(10) + "value = \"Ann\";",
                                   sp(10) + "size = [\"20\", \"1\"];", sp(5) + "}", "}"}));
}

TEST(Ufdl30, FormGlobalsPagesAndWhiteSpaceBetweenElements) {
    // The global page's global item gives options at column 0 after the version line; the
    // white space of an indented form is not written; a second page follows the first.
    const std::string xml = form("\n   <globalpage sid=\"global\">\n      <global sid=\"global\">\n"
                                 "         <formid>\n            <title>Leave</title>\n         </formid>\n"
                                 "         <bgcolor>\n            <ae>red</ae>\n         </bgcolor>\n"
                                 "      </global>\n   </globalpage>\n"
                                 "   <page sid=\"A\">\n      <label sid=\"L\"><value>x</value></label>\n   </page>\n"
                                 "   <page sid=\"B\"></page>\n");
    // (Reading the form adds its "version" option to the global item; the read marks no
    // node, and this writer, run without a marking of its own, writes it.)
    EXPECT_EQ(ufdl_of(xml), lines({"version = \"6.5.0\";", "formid = [title=\"Leave\"];", "bgcolor = [\"red\"];",
                                   "version = \"6.5.0\";", "A = new page", "{", sp(5) + "L = new label", sp(5) + "{",
                                   sp(10) + "value = \"x\";", sp(5) + "}", "}", "B = new page", "{", "}"}));
}

TEST(Ufdl30, LongStringsWrapAtWhiteSpaceInQuotedPieces) {
    std::string words;
    for (int i = 0; i < 40; ++i) words += i ? " abcd" : "abcd";
    ASSERT_EQ(words.size(), 199u);
    auto run = [&](int from, int count, bool last) {
        std::string s;
        for (int i = from; i < from + count; ++i) s += "abcd" + std::string(last && i == from + count - 1 ? "" : " ");
        return s;
    };
    EXPECT_EQ(ufdl_of(item_form("<field sid=\"F\"><value>" + words + "</value></field>")),
              item_text("F", "field",
                        {sp(10) + "value = \"" + run(0, 11, false) + "\"", sp(15) + "\"" + run(11, 11, false) + "\"",
                         sp(15) + "\"" + run(22, 11, false) + "\"", sp(15) + "\"" + run(33, 7, true) + "\";"}));
}

TEST(Ufdl30, StringsWithoutWhiteSpaceBreakAtTheWidthButNeverInsideAnEscape) {
    // From column 18 a line holds 55 characters; the 56th starts an escape, which moves
    // whole to the next line. Each later line holds 57.
    const std::string a54(54, 'a');
    const std::string rest(100, 'b');
    EXPECT_EQ(ufdl_of(item_form("<field sid=\"F\"><value>" + a54 + "\xc3\xa9" + rest + "</value></field>")),
              item_text("F", "field",
                        {sp(10) + "value = \"" + a54 + "\"", sp(15) + "\"\\xE9" + rest.substr(0, 53) + "\"",
                         sp(15) + "\"" + rest.substr(53) + "\";"}));
}

TEST(Ufdl30, EscapesInQuotedStrings) {
    struct Case {
        std::string value; // as written in the XML
        std::string quoted;
    } cases[] = {
        {"a&#9;b&quot;c&#13;&#10;d\xc3\xa9", "\"a\\tb\\\"c\\nd\\xE9\""},
        {"&#13;x&#10;y&#13;", "\"\\nx\\ny\\n\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"&#127;\xc2\x80\xc2\xa0", "\"\\x7F\\x80\\xA0\""},
        {"~ and '", "\"~ and '\""},
        // Beyond Latin-1: UTF-8 inside the quotes.
        {"\xe2\x82\xac \xf0\x9f\x98\x80", "\"\xe2\x82\xac \xf0\x9f\x98\x80\""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ufdl_of(item_form("<field sid=\"F\"><value>" + c.value + "</value></field>")),
                  item_text("F", "field", {sp(10) + "value = " + c.quoted + ";"}))
            << c.value;
}

TEST(Ufdl30, EmptyOptionsAndMimeDataChunks) {
    std::string data;
    for (int i = 0; i < 130; ++i) data += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i % 64];
    // White space inside the data is dropped.
    std::string spread = data.substr(0, 40) + "\n  " + data.substr(40, 50) + "\t" + data.substr(90) + "\n";
    EXPECT_EQ(ufdl_of(item_form("<data sid=\"D\"><value></value><mimedata></mimedata>"
                                "<mimedata>" + spread + "</mimedata></data>")),
              item_text("D", "data",
                        {sp(10) + "value = \"\";", sp(10) + "mimedata = \" \";",
                         sp(10) + "mimedata = \"" + data.substr(0, 54) + "\"", sp(15) + "\"" + data.substr(54, 60) + "\"",
                         sp(15) + "\"" + data.substr(114) + " \";"}));
}

TEST(Ufdl30, ArraysOfArraysLineUpTheirMembers) {
    // The outer "[" at counter 20: later members start under the first member's "[".
    const std::string inner = "<ae><ae>1</ae><ae>2</ae></ae><ae><ae>3</ae></ae><ae><x>4</x></ae>";
    EXPECT_EQ(ufdl_of(item_form("<box sid=\"B\"><itemloc>" + inner + "</itemloc></box>")),
              item_text("B", "box",
                        {sp(10) + "itemloc = [[\"1\", \"2\"],", sp(21) + "[\"3\"],", sp(21) + "[x=\"4\"]];"}));
    // A name long enough to put the "[" at counter 37 or more: indented by the level plus 1.
    const std::string name(24, 'n');
    EXPECT_EQ(ufdl_of(item_form("<box sid=\"B\"><" + name + ">" + inner + "</" + name + "></box>")),
              item_text("B", "box",
                        {sp(10) + name + " = [[\"1\", \"2\"],", sp(11) + "[\"3\"],", sp(11) + "[x=\"4\"]];"}));
}

TEST(Ufdl30, ComputesWithAndWithoutTheirCurrentValues) {
    const std::string item = "<field sid=\"F\"><value xfdl:compute=\"'1' + '2'\">3</value>"
                             "<format><ae xfdl:compute=\"'a'\">a</ae><ae>b</ae></format></field>";
    const std::string withValues =
        item_text("F", "field", {sp(10) + "value<\"3\"> = '1' + '2';", sp(10) + "format = [<\"a\">='a', \"b\"];"});
    const std::string withoutValues =
        item_text("F", "field", {sp(10) + "value = '1' + '2';", sp(10) + "format = [='a', \"b\"];"});
    struct Case {
        uint32_t flags;
        std::string options;
        const std::string &expected;
    } cases[] = {
        {0, "", withValues},
        {kWriteRemoveCval, "", withoutValues},
        {0, "remove_cval=on&", withoutValues},
        {0, "remove_cval=ON&", withoutValues},
        {0, "remove%5Fcval=%6Fn&", withoutValues}, // names and values are URL-decoded
        {kWriteRemoveCval, "remove_cval=off&", withValues},
        {0, "remove_cval=on&remove_cval=no&", withValues}, // the later pair counts
    };
    for (const Case &c : cases)
        EXPECT_EQ(ufdl_of(form("<page sid=\"P\">" + item + "</page>"), c.flags, c.options), c.expected)
            << c.flags << " " << c.options;
}

TEST(Ufdl30, ComputesOfFormsBefore60PrintDoubleQuotedLiterals) {
    // Read with a plain read, the 5.0 form keeps its version; the upgrade on reading gives it
    // a form global item, on which reading sets the "version" option.
    Form f;
    ASSERT_TRUE(read_form(item_form("<field sid=\"F\"><value xfdl:compute=\"'1' + 'a&#127;'\">3</value></field>",
                                    "5.0"),
                          f, kPlainRead));
    Written w = write_dom(f.root, method_uri("application/vnd.ufdl/5.0?"));
    ASSERT_EQ(w.status, 0);
    EXPECT_EQ(w.bytes, lines({"version = \"5.0.0\";", "version = \"5.0.0\";", "P = new page", "{",
                              sp(5) + "F = new field", sp(5) + "{", sp(10) + "value<\"3\"> = \"1\" + \"a\\x7F\";",
                              sp(5) + "}", "}"}));
}

TEST(Ufdl30, CommentsSetOffByBlankLinesAndNeverEndedEarly) {
    const std::string xml =
        form("<!--top--><page sid=\"P\"><!--p1--><field sid=\"F\"><!--one--> <!--two */ x--><value>v</value>"
             "<!--\xc3\xa9--></field></page>");
    // A run of comments: a blank line before it, a line end after it, which with the line
    // end that begins the next piece makes a blank line after it too.
    EXPECT_EQ(ufdl_of(xml), lines({"version = \"6.5.0\";", "", "/*top*/", "", "P = new page", "{", "",
                                   sp(5) + "/*p1*/", "", sp(5) + "F = new field", sp(5) + "{", "", sp(10) + "/*one*/",
                                   sp(10) + "/*two * / x*/", "", sp(10) + "value = \"v\";", "",
                                   sp(10) + "/*\xc3\xa9*/", "", sp(5) + "}", "}"}));
}

TEST(Ufdl30, PagesAndItemsWithoutSidAreLeftOut) {
    const std::string xml = form("<page><field sid=\"X\"><value>x</value></field></page>"
                                 "<page sid=\"P\"><field><value>y</value></field>"
                                 "<field sid=\"F\"><value>z</value></field></page>");
    EXPECT_EQ(ufdl_of(xml), item_text("F", "field", {sp(10) + "value = \"z\";"}));
}

// Sets the flags word (by default the transmit mark 0x01) of the element with that sid, or
// on its child option of that name.
void mark(VQSObject root, const char16_t *sid, const char16_t *option = nullptr, uint32_t flags = 0x01) {
    VQSObject e = element_by_sid(root, sid);
    ASSERT_NE(e, nullptr);
    if (option) {
        VQSObject child = nullptr;
        Node_GetFirstChild(e, &child);
        while (child) {
            TBWChar *name = nullptr;
            Node_GetLocalNameW(child, &name);
            const bool match = name && std::u16string(name) == option;
            cp_freeW(name);
            if (match) break;
            VQSObject next = nullptr;
            Node_GetNextSibling(child, &next);
            VQSObject_ReleaseRef(child);
            child = next;
        }
        VQSObject_ReleaseRef(e);
        e = child;
        ASSERT_NE(e, nullptr);
    }
    EXPECT_EQ(Node_SetXFDLFlags(e, flags), 0);
    VQSObject_ReleaseRef(e);
}

TEST(Ufdl30, MarkedNodesAreLeftOutButArrayElementsAreNot) {
    Form f;
    ASSERT_TRUE(read_form(form("<globalpage sid=\"global\"><global sid=\"global\"><a>1</a><b>2</b></global>"
                               "</globalpage><page sid=\"P\"><field sid=\"F\"><value>v</value>"
                               "<size><ae>1</ae><ae>2</ae></size></field><field sid=\"G\"><value>w</value></field>"
                               "</page><page sid=\"Q\"></page>"),
                          f, kPlainRead));
    mark(f.root, u"G");
    mark(f.root, u"F", u"value");
    mark(f.root, u"Q");
    // The form's global item is left out, but in a 6.5 form each option counts by its own
    // mark: "a" is written; "b" carries only bit 0x02, which counts before 5.1 only.
    VQSObject page = element_by_sid(f.root, u"global");
    ASSERT_NE(page, nullptr);
    mark(page, u"global");
    mark(page, u"global", u"b", 0x02);
    VQSObject_ReleaseRef(page);
    Written w = write_dom(f.root, method_uri("application/vexo_form?"));
    ASSERT_EQ(w.status, 0);
    // The read's "version" option is unmarked until a marking clears the document: written.
    EXPECT_EQ(w.bytes, lines({"version = \"6.5.0\";", "a = \"1\";", "b = \"2\";", "version = \"6.5.0\";",
                              "P = new page", "{",
                              sp(5) + "F = new field", sp(5) + "{", sp(10) + "size = [\"1\", \"2\"];", sp(5) + "}",
                              "}"}));
}

TEST(Ufdl30, GlobalsOfFormsBefore51CountBit2WhenTheirItemIsLeftOut) {
    Form f;
    // A 5.0 form keeps its form options under the form element; reading moves them into the
    // global item of a new global page.
    ASSERT_TRUE(read_form(form("<a>1</a><b>2</b><c>3</c><page sid=\"P\"></page>", "5.0"), f, kPlainRead));
    // The global page carries sid "global"; its global item is the element below it.
    VQSObject page = element_by_sid(f.root, u"global");
    ASSERT_NE(page, nullptr);
    mark(page, u"global");
    // "a" is marked left out by bit 0x01 only: written; "b" has bit 0x02: left out.
    mark(page, u"global", u"a");
    mark(page, u"global", u"b", 0x02);
    VQSObject_ReleaseRef(page);
    Written w = write_dom(f.root, method_uri("application/vexo_form?"));
    ASSERT_EQ(w.status, 0);
    // The "version" option that reading added carries no flags: written.
    EXPECT_EQ(w.bytes, lines({"version = \"5.0.0\";", "a = \"1\";", "c = \"3\";", "version = \"5.0.0\";",
                              "P = new page", "{", "}"}));
}

// ---- characters ----

TEST(Ufdl30, OutputIsStrictUtf8WithPairsJoinedAndLoneHalvesKeptOut) {
    Form f;
    ASSERT_TRUE(read_form(form("<page sid=\"P\xc3\xa9\"><field sid=\"F\"><value>x</value>"
                               "<note>\xe2\x82\xac\xf0\x9f\x98\x80</note></field><!--\xe2\x82\xac--></page>"),
                          f, kPlainRead));
    // A lone high and a lone low surrogate never reach the tree, and so never the writer:
    // the value refuses them (message 107) and keeps what it held.
    VQSObject v = value_element(f.root, u"F");
    ASSERT_NE(v, nullptr);
    EXPECT_NE(Element_SetXFDLValueW(v, u"a\xD83D" u"b\xDE00" u"c"), 0);
    VQSObject_ReleaseRef(v);
    Written w = write_dom(f.root, method_uri("application/vnd.ufdl?"));
    ASSERT_EQ(w.status, 0);
    EXPECT_EQ(w.bytes, lines({"version = \"6.5.0\";", "P\xc3\xa9 = new page", "{", sp(5) + "F = new field",
                              sp(5) + "{", sp(10) + "value = \"x\";",
                              sp(10) + "note = \"\xe2\x82\xac\xf0\x9f\x98\x80\";", sp(5) + "}", "",
                              sp(5) + "/*\xe2\x82\xac*/", "", "}"}));
    // Python's strict decoder reads it and finds the characters written.
    std::string hex;
    for (unsigned char b : w.bytes) {
        static const char d[] = "0123456789abcdef";
        hex += d[b >> 4];
        hex += d[b & 15];
    }
    EXPECT_EQ(run_python("import sys\n"
                         "t = bytes.fromhex(sys.argv[1]).decode('utf-8', 'strict')\n"
                         "print(' '.join('%X' % ord(c) for c in t if ord(c) > 127))\n",
                         hex),
              "E9 20AC 1F600 20AC\n");
}

TEST(Ufdl30, EncodeAndBreakTables) {
    struct Enc {
        std::u16string in, out;
    } encodes[] = {
        {u"", u""},
        {u"\r\r\n\n", u"\\n\\n\\n"},
        {u"\x00FF\x0100", u"\\xFF\x0100"},
        {u"\xD83D\xDE00", u"\xD83D\xDE00"},
    };
    for (const Enc &e : encodes) EXPECT_EQ(enc::ufdl30_encode_string(e.in), e.out);

    struct Break {
        std::u16string s;
        int32_t width, expected;
    } breaks[] = {
        {u"", 10, -1},
        {u"abc", 3, 3},
        {u"abc", 0, 0},
        {u"abc def", 3, 4},            // the space at the width itself ends the piece
        {u"abcdef", 3, 3},
        {u" abcdef", 3, 3},            // a space at index 0 is no break
        {u"ab\\xE9cd", 3, 2},          // the escape would be split
        {u"ab\\xE9cd", 6, 6},          // it fits
        {u"a\\\\x", 2, 1},             // "\\" is one escape of two
        {u"a\\\\xyz", 3, 3},           // "x" after a complete escape is a letter
        {u"\\xE9abc", 2, 0},           // an escape at the start: nothing fits
        {u"ab\xD83D\xDE00z", 3, 2},    // nor is a surrogate pair split
        {u"ab\x3000xy", 3, 3},         // an ideographic space is white space
        {u"ab\x00A0xy", 3, 3},         // a no-break space is not (only raw, never escaped here)
    };
    for (const Break &b : breaks)
        EXPECT_EQ(enc::ufdl30_find_break(b.s, b.width), b.expected)
            << tb::platform::utf16_to_utf8(b.s) << " width " << b.width;
}

// ---- through the form writer ----

TEST(Ufdl30, TheFormWriterChoosesItForUfdlTypes) {
    Form f;
    ASSERT_TRUE(read_form(form("<page sid=\"P\"><field sid=\"F\"><value>v</value></field></page>"), f, kPlainRead));
    for (const char16_t *type : {u"application/vnd.ufdl", u"application/vexo_form"}) {
        void *buffer = nullptr;
        VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
        ASSERT_NE(pool, nullptr);
        // No transmit marking: the form as it stands.
        EXPECT_EQ(ZFLWriteDocumentPoolW(f.node, pool, nullptr, 0x80, type, nullptr), 0);
        const int32_t length = DPTell(pool);
        DPClose(&pool);
        const std::string bytes = buffer && length > 0 ? std::string(static_cast<char *>(buffer), length) : "";
        zt_free(buffer);
        EXPECT_NE(bytes.find(item_text("F", "field", {sp(10) + "value = \"v\";"})), std::string::npos) << bytes;
    }
}

// The node reached from `root` through the children with these identifiers, or null.
VQSObject node_at(VQSObject root, const std::vector<const char16_t *> &path) {
    VQSObject node = root;
    for (const char16_t *id : path) {
        VQSObject found = nullptr;
        for (VQSObject c = ZFLGetChildren(node); c && !found; c = ZFLGetNext(c)) {
            TBWChar *type = nullptr, *identifier = nullptr;
            ZFLGetInfoW(c, &type, nullptr, nullptr, &identifier);
            if (identifier && std::u16string(identifier) == id) found = c;
        }
        node = found;
        if (!node) return nullptr;
    }
    return node;
}

// A node of a form read as UFDL, written on its own (ZFLWriteOption): a page or an item as
// its statement and block from column 0, an option as its value alone; no version line,
// no line end before or after.
TEST(Ufdl30, NodesWrittenOnTheirOwnWriteThemselves) {
    Form f;
    ASSERT_TRUE(read_form(form("<page sid=\"P\"><field sid=\"F\"><value>Ann</value><size><ae>20</ae><ae>1</ae></size>"
                               "<format><ae xfdl:compute=\"'a'\">a</ae><ae>b</ae></format></field></page>"),
                          f, kPlainRead));
    ASSERT_EQ(ZFLSetReadMIMETypeW(f.node, u"application/vnd.ufdl"), 0);
    const std::vector<std::string> options = {"value = \"Ann\";", "size = [\"20\", \"1\"];",
                                              "format = [<\"a\">='a', \"b\"];"};
    std::string item = "F = new field\r\n{", page = "P = new page\r\n{\r\n" + sp(5) + "F = new field\r\n" + sp(5) + "{";
    for (const std::string &o : options) {
        item += "\r\n" + sp(5) + o;
        page += "\r\n" + sp(10) + o;
    }
    item += "\r\n}";
    page += "\r\n" + sp(5) + "}\r\n}";
    const struct {
        std::vector<const char16_t *> path;
        std::string text;
    } cases[] = {
        {{u"P", u"F", u"value"}, "\"Ann\""},
        {{u"P", u"F", u"size"}, "[\"20\", \"1\"]"},
        {{u"P", u"F", u"format"}, "[<\"a\">='a', \"b\"]"},
        {{u"P", u"F"}, item},
        {{u"P"}, page},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        VQSObject node = node_at(f.node, c.path);
        ASSERT_NE(node, nullptr);
        void *buffer = nullptr;
        VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
        ASSERT_NE(pool, nullptr);
        int32_t start = -1, end = -1;
        EXPECT_EQ(ZFLWriteOption(node, pool, 0, 0, nullptr, &start, &end), 0);
        EXPECT_EQ(start, 0);
        EXPECT_EQ(end, 0);
        const int32_t length = DPTell(pool);
        DPClose(&pool);
        const std::string bytes = buffer && length > 0 ? std::string(static_cast<char *>(buffer), length) : "";
        zt_free(buffer);
        EXPECT_EQ(bytes, c.text);
    }
    // The form's root still writes the whole form, version line first.
    EXPECT_EQ(ufdl_of(form("<page sid=\"P\"><field sid=\"F\"><value>Ann</value></field></page>")),
              item_text("F", "field", {sp(10) + "value = \"Ann\";"}));
}

TEST(Ufdl30, MissingArgumentsFail) {
    VQSObject c = elected(method_uri("application/vnd.ufdl"));
    ASSERT_TRUE(is_ufdl30(c));
    void *buffer = nullptr;
    VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
    TBWChar *type = nullptr;
    clear_errors();
    EXPECT_NE(Canonicalizer_WriteDOMW(c, nullptr, pool, u"", nullptr, 0, &type), 0);
    EXPECT_EQ(type, nullptr);
    // The node is refused by the function, naming it, before the writer is reached.
    const auto errors = thread_errors();
    const ErrorRec *refused = find_error(errors, 107);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->text, u"Canonicalizer_WriteDOM: the node (its second argument) is null");
    EXPECT_EQ(DPTell(pool), 0);
    DPClose(&pool);
    zt_free(buffer);
    VQSObject_ReleaseRef(c);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
