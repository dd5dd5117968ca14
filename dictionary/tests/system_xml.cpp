// The XML string dictionary: documents read and written byte for byte, values set with
// markup characters, carriage returns and characters outside Latin-1 and the Basic
// Multilingual Plane (checked with xmllint and Python's ElementTree), and the reader's
// edge cases as one table.
#include <string>
#include <vector>

#include "dict_fixture.h"

using namespace dicttest;

namespace {

int32_t read_xml(VQSObject d, const std::string &text) {
    Pool pool(make_pool(text));
    return ObjectDictionary_Read(d, pool.p);
}

std::string written(VQSObject d, int32_t *status = nullptr) {
    Pool out(out_pool());
    TBWChar *type = nullptr;
    int32_t st = ObjectDictionary_WriteW(d, out.p, &type);
    cp_freeW(type);
    if (status) *status = st;
    return st == 0 ? pool_bytes(out.p) : std::string();
}

const std::string kDocument = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<!-- an order -->\n"
                              "<order xmlns:x=\"urn:x\">\r\n"
                              "  <?app keep this?>\n"
                              "  <name id=\"name\" class='a \"q\" b'>Ann</name>\n"
                              "  <note title=\"id='no'\" id = 'note'>fragile\r\nglass</note>\n"
                              "  <x:qty id=\"qty\">3</x:qty>\n"
                              "  <empty id=\"empty\"></empty>\n"
                              "  <p data-id=\"d\" hid=\"h\">no entry</p>\n"
                              "  <![CDATA[ <b id=\"c\">text</b> ]]>\n"
                              "  <box id=\"box\"><i>child</i></box>\n"
                              "</order>\n";

TEST(XmlDictionary, ReadsAndWritesAnAsciiDocumentByteForByte) {
    Obj d(create(u"text/xml"));
    ASSERT_NE(d.o, nullptr);
    ASSERT_EQ(read_xml(d.o, kDocument), 0);
    EXPECT_EQ(written(d.o), kDocument);
    EXPECT_EQ(item(d.o, "name"), "Ann");
    EXPECT_EQ(item(d.o, "note"), "fragile\nglass");
    EXPECT_EQ(item(d.o, "qty"), "3");
    EXPECT_EQ(item(d.o, "empty"), "");
    for (const char *none : {"d", "h", "c", "box", "missing", "NAME"}) EXPECT_EQ(item(d.o, none), "<null>") << none;
}

TEST(XmlDictionary, SetValuesAreEscapedAndReadBackByXmlTools) {
    Obj d(create(u"text/xml"));
    ASSERT_EQ(read_xml(d.o, kDocument), 0);
    const std::string name = "a & b < c > d \" e";
    const std::string note = "line one\rline two";
    const std::string qty = "é € 😀";
    ASSERT_EQ(StringDictionary_SetStringItemW(d.o, u"name", u16(name).c_str()), 0);
    ASSERT_EQ(StringDictionary_SetStringItemW(d.o, u"note", u16(note).c_str()), 0);
    ASSERT_EQ(StringDictionary_SetStringItemW(d.o, u"qty", u16(qty).c_str()), 0);
    EXPECT_EQ(item(d.o, "name"), name);
    EXPECT_EQ(item(d.o, "note"), note);
    EXPECT_EQ(item(d.o, "qty"), qty);
    const std::string text = written(d.o);
    EXPECT_NE(text.find("<name id=\"name\" class='a \"q\" b'>a &amp; b &lt; c > d \" e</name>"), std::string::npos)
        << text;
    EXPECT_NE(text.find(">line one&#x000D;line two<"), std::string::npos) << text;
    EXPECT_NE(text.find(">\xC3\xA9 &#x20AC; &#x1F600;<"), std::string::npos) << text;
    // Everything else is as it was.
    EXPECT_NE(text.find("<!-- an order -->\n<order xmlns:x=\"urn:x\">\r\n  <?app keep this?>"), std::string::npos);

    char path[] = "/tmp/dicttest_xml_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    EXPECT_EQ(std::system(("xmllint --noout " + std::string(path)).c_str()), 0);
    std::remove(path);
    const std::string program =
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "for key in ('name', 'note', 'qty'):\n"
        "    e = root.find(\".//*[@id='%s']\" % key)\n"
        "    sys.stdout.buffer.write((key + '=' + e.text.replace('\\r', '<CR>') + '\\n').encode('utf-8'))\n";
    EXPECT_EQ(python_on(program, text), "name=" + name + "\nnote=line one<CR>line two\nqty=" + qty + "\n");
}

TEST(XmlDictionary, NonAsciiDocumentsKeepTheirBytes) {
    // UTF-8 text, and a byte that is no UTF-8 (read as its Latin-1 character).
    const std::string doc = "<r>caf\xC3\xA9 <v id=\"k\">\xE2\x82\xAC 5</v> \xFF <w id=\"\xC3\xA9t\xC3\xA9\">hot</w>"
                            "<z id=\"z\">\xF0\x9F\x98\x80</z></r>";
    Obj d(create(u"text/html"));
    ASSERT_EQ(read_xml(d.o, doc), 0);
    EXPECT_EQ(written(d.o), doc);
    EXPECT_EQ(item(d.o, "k"), "€ 5");
    EXPECT_EQ(item(d.o, "été"), "hot");
    EXPECT_EQ(item(d.o, "z"), "😀");
    ASSERT_EQ(StringDictionary_SetStringItemW(d.o, u"k", u"&#x1F600;&#65;"), 0);
    EXPECT_EQ(item(d.o, "k"), "😀A");
    const std::string text = written(d.o);
    EXPECT_EQ(text, "<r>caf\xC3\xA9 <v id=\"k\">&#x1F600;&#65;</v> \xFF <w id=\"\xC3\xA9t\xC3\xA9\">hot</w>"
                    "<z id=\"z\">\xF0\x9F\x98\x80</z></r>");
}

TEST(XmlDictionary, EdgeCases) {
    struct Case {
        const char *name;
        std::string document;
        int32_t readMessage; // 0: the read succeeds
        const char *key;
        const char *value;   // what GetStringItem gives ("<null>" for none)
    } cases[] = {
        {"escaped content", "<a><b id=\"k\">1 &amp; 2</b></a>", 0, "k", "1 & 2"},
        {"entities other than amp and lt stay", "<a><b id=\"k\">&gt;&quot;&#65;&#x42;&#x1f600;</b></a>", 0, "k",
         "&gt;&quot;AB😀"},
        {"a child element", "<a><b id=\"k\"><i>1</i></b></a>", 0, "k", "<null>"},
        {"id inside an attribute value", "<a><b title=\" id='k'\">1</b></a>", 0, "k", "<null>"},
        {"id inside another attribute name", "<a><b xid=\"k\">1</b></a>", 0, "k", "<null>"},
        {"id in text", "<a>id=\"k\" <b>1</b></a>", 0, "k", "<null>"},
        {"id after a quote without a blank", "<a><b x=\"1\"id=\"k\">1</b></a>", 0, "k", "<null>"},
        {"CDATA inside an entry", "<a><b id=\"k\"><![CDATA[x]]></b></a>", 0, "k", "<null>"},
        {"carriage returns", "<a><b id=\"k\">1\r\n2\r3</b></a>", 0, "k", "1\n2\n3"},
        {"same-named element inside", "<a><b id=\"k\">1</b><b>2</b></a>", 0, "k", "1"},
        {"a document ending in the key's first letter", "<a><b id=\"k\">1</b></a>i", 0, "k", "1"},
        {"duplicate ids", "<a><b id=\"k\">1</b><c id=\"k\">2</c></a>", 2298, "k", "1"},
        {"an entry without its end tag", "<a><b id=\"k\">1</a>", 2297, "k", "<null>"},
        {"an unclosed comment", "<a><!-- x </a>", 2297, "k", "<null>"},
        {"an empty document", "", 2291, "k", "<null>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Obj d(create(u"text/xml"));
        clear_errors();
        const int32_t st = read_xml(d.o, c.document);
        if (c.readMessage) {
            EXPECT_NE(st, 0);
            EXPECT_TRUE(has_message(c.readMessage));
        } else {
            ASSERT_EQ(st, 0);
            EXPECT_EQ(written(d.o), c.document);
        }
        EXPECT_EQ(item(d.o, c.key), c.value);
    }
}

TEST(XmlDictionary, LongProseBeforeAnEntryIsReadInOnePass) {
    // Prose with an apostrophe and the key's name over and over: each "id " asks whether the
    // text ends inside a start tag, which the reader answers without scanning back.
    std::string doc = "<p>don't ";
    for (int i = 0; i < 100000; ++i) doc += "id ";
    doc += "</p><q id=\"last\">end</q>";
    Obj d(create(u"text/xml"));
    ASSERT_EQ(read_xml(d.o, doc), 0);
    EXPECT_EQ(item(d.o, "last"), "end");
    EXPECT_EQ(written(d.o), doc);
}

TEST(XmlDictionary, ChangesAndKeysetTypes) {
    Obj d(create(u"text/xml"));
    uint32_t keyset = 9;
    ASSERT_EQ(ObjectDictionary_GetKeysetType(d.o, &keyset), 0);
    EXPECT_EQ(keyset, 1u);
    int32_t status = 0;
    clear_errors();
    written(d.o, &status);
    EXPECT_NE(status, 0);
    EXPECT_TRUE(has_message(2293));

    ASSERT_EQ(read_xml(d.o, "<a><b id=\"k\">1</b></a>"), 0);
    ASSERT_EQ(StringDictionary_SetStringItemW(d.o, u"k", u"x<y"), 0);
    EXPECT_EQ(written(d.o), "<a><b id=\"k\">x&lt;y</b></a>");
    clear_errors();
    EXPECT_NE(StringDictionary_SetStringItemW(d.o, u"other", u"1"), 0);
    EXPECT_TRUE(has_message(2292));
    EXPECT_EQ(written(d.o), "<a><b id=\"k\">x&lt;y</b></a>");

    ASSERT_EQ(ObjectDictionary_SetKeysetType(d.o, 0), 0);
    ASSERT_EQ(ObjectDictionary_GetKeysetType(d.o, &keyset), 0);
    EXPECT_EQ(keyset, 0u);
    clear_errors();
    EXPECT_NE(StringDictionary_SetStringItemW(d.o, u"k", u"2"), 0);
    EXPECT_TRUE(has_message(2299));
    clear_errors();
    EXPECT_NE(ObjectDictionary_SetKeysetType(d.o, 2), 0);
    EXPECT_TRUE(has_message(144));
    ASSERT_EQ(ObjectDictionary_SetKeysetType(d.o, 1), 0);
    ASSERT_EQ(StringDictionary_SetStringItemW(d.o, u"k", u"2"), 0);

    // A second read appends its pieces.
    ASSERT_EQ(read_xml(d.o, "<c id=\"j\">3</c>"), 0);
    EXPECT_EQ(written(d.o), "<a><b id=\"k\">2</b></a><c id=\"j\">3</c>");
    clear_errors();
    EXPECT_NE(ObjectDictionary_RemoveItemW(d.o, u"k"), 0);
    EXPECT_TRUE(has_message(144));
    int32_t exists = 0;
    EXPECT_NE(ObjectDictionary_ItemExistsW(d.o, u"k", &exists), 0);
    EXPECT_EQ(exists, -1);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
