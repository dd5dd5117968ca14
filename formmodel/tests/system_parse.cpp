// The standard form parser, the stream translators and the schema manager with the
// system started: votes, reads of plain and content-encoded forms compared with Python's
// canonical form, blank forms, schema verdicts compared with xmllint, the schema folder's
// rules, and a reader that fetches nothing from the network.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Config.h"
#include "ConfigManager.h"
#include "Element.h"
#include "NamedNodeMap.h"
#include "FormParser.h"
#include "ObjectModelManager.h"
#include "Schema.h"
#include "SchemaManager.h"
#include "VotingMember.h"
#include "parse_fixture.h"
#include "system_dom.h"
#include "tamberly/xfdl_namespace.h"

using namespace xdomtest;
using namespace parsetest;

namespace {

// The same namespace in two spellings, UTF-16 for the API calls and narrow for building XML text.
// A change to one must be made in the other, or the forms and the calls no longer agree.
const char16_t *const kNamespace = u"" TB_NAMESPACE_BASE_URI "/XFDL/6.5";
const char *const kNamespaceA = TB_NAMESPACE_BASE_URI "/XFDL/6.5";

// The system parts these tests stand on; a build that lacks one (the interface classes,
// the object model manager) fails what needs it.
bool class_registered(const char16_t *name) {
    VQSObject probe = VQSObject_AllocateObjectW(name, 0x01000300u, 0, 0);
    if (!probe) {
        // A failed probe is an answer and no error, so what it left behind is cleared and cannot
        // turn up in a later search of the thread's errors.
        clear_errors();
        return false;
    }
    VQSObject_ReleaseRef(probe);
    return true;
}
// Hands the caller a reference it must release, which is why the callers put the result straight
// into a Ref. Null means that the singleton could not be had, and the errors of that attempt are
// already cleared.
VQSObject manager() {
    VQSObject m = nullptr;
    if (ObjectModelManager_GetSingleton(&m) != 0) clear_errors();
    return m;
}
VQSObject schema_manager() {
    VQSObject m = nullptr;
    if (SchemaManager_GetSingleton(&m) != 0) clear_errors();
    return m;
}
// These checks are macros because a failed ASSERT returns from the function it stands in. Inside a
// helper function it would leave only the helper, and the test would run on without the part it
// needs.
#define NEED_PARSER()                                                                   \
    ASSERT_TRUE(class_registered(u"com.Tamberly.formmodel.StandardFormParser"))       \
        << "the form parser interface class is not registered"
#define NEED_MANAGER() ASSERT_TRUE(Ref(manager()).o != nullptr) << "the object model manager is not started"
#define NEED_SCHEMA_MANAGER() ASSERT_TRUE(Ref(schema_manager()).o != nullptr) << "the schema manager is not started"

// Works byte by byte. The bytes of a multi-byte UTF-8 character never equal one of the four ASCII
// characters, so accented text passes unchanged while "a & b" becomes "a &amp; b". The quote
// matters only in attribute values and does no harm in text.
std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Calls one of the string getters on a node and frees what it returned. A null string comes back
// as "", so an element without a namespace compares equal to the empty parentNs that written
// starts from.
std::string text_of(VQSObject node, int32_t (*get)(VQSObject, TBWChar **)) {
    TBWChar *s = nullptr;
    get(node, &s);
    std::string r = s ? a(s) : "";
    cp_freeW(s);
    return r;
}

// The element and its content written out from the DOM as XML text (elements, their
// attributes other than namespace declarations, a default namespace declared where it
// changes, and text), for Python to compare in canonical form.
std::string written(VQSObject element, const std::string &parentNs = "") {
    // The local name is used and any prefix dropped, since the namespace is carried by default
    // declarations instead. A child in its parent's namespace gets no declaration, and a child in
    // no namespace under a parent that has one gets xmlns="", which cancels the inherited default.
    const std::string name = text_of(element, Node_GetLocalNameW);
    const std::string ns = text_of(element, Node_GetNamespaceURIW);
    std::string out = "<" + name;
    if (ns != parentNs) out += " xmlns=\"" + escaped(ns) + "\"";
    Ref attributes;
    uint32_t count = 0;
    if (Node_GetAttributes(element, attributes.out()) == 0 && attributes.o)
        NamedNodeMap_GetLength(attributes, &count);
    for (uint32_t i = 0; i < count; ++i) {
        Ref attr;
        NamedNodeMap_Item(attributes, i, attr.out());
        // Declarations are also attributes in the DOM. Copying them would repeat the xmlns written
        // above, and an element with the same attribute twice is not well-formed.
        if (text_of(attr, Node_GetNamespaceURIW) == "http://www.w3.org/2000/xmlns/") continue;
        out += " " + text_of(attr, Node_GetNodeNameW) + "=\"" + escaped(text_of(attr, Node_GetNodeValueW)) + "\"";
    }
    out += ">";
    VQSObject child = nullptr;
    Node_GetFirstChild(element, &child);
    while (child) {
        uint16_t type = 0;
        Node_GetNodeType(child, &type);
        // Types 1, 3 and 4 are element, text and CDATA section. CDATA is written as escaped text,
        // which has the same canonical form. Comments are passed over, as Python's canonicalize
        // also drops them by default.
        if (type == 1) out += written(child, ns);
        else if (type == 3 || type == 4) out += escaped(text_of(child, Node_GetNodeValueW));
        // The sibling is fetched before the child is released, because the child is needed to find
        // it. Each round thus holds one reference, and a null next ends the loop.
        VQSObject next = nullptr;
        Node_GetNextSibling(child, &next);
        VQSObject_ReleaseRef(child);
        child = next;
    }
    return out + "</" + name + ">";
}

// A form that already holds the options its set-up keeps (so reading it changes nothing).
const char *const kForm =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<XFDL xmlns=\"" TB_NAMESPACE_BASE_URI "/XFDL/6.5\" xmlns:xfdl=\"" TB_NAMESPACE_BASE_URI "/XFDL/6.5\">\n"
    "   <globalpage sid=\"global\"><global sid=\"global\"><activated>off</activated><focused>off</focused>"
    "<dirtyflag>off</dirtyflag><printing>off</printing><pagefirst>PAGE1.global</pagefirst>"
    "<pagelast>PAGE1.global</pagelast><version>6.5.0</version></global></globalpage>\n"
    "   <page sid=\"PAGE1\"><global sid=\"global\"><activated>off</activated><focused>off</focused>"
    "<mouseover>off</mouseover><focuseditem></focuseditem><itemfirst>PAGE1.NAME</itemfirst>"
    "<itemlast>PAGE1.L1</itemlast><pagenext>PAGE1.global</pagenext><pageprevious>PAGE1.global</pageprevious>"
    "</global>\n"
    "      <field sid=\"NAME\"><value>J\xc3\xa9r\xc3\xb4me &amp; co</value><focused>off</focused>"
    "<mouseover>off</mouseover><itemnext>PAGE1.L1</itemnext><itemprevious>PAGE1.L1</itemprevious></field>\n"
    "      <label sid=\"L1\"><value>Name</value><mouseover>off</mouseover><itemnext>PAGE1.NAME</itemnext>"
    "<itemprevious>PAGE1.NAME</itemprevious></label>\n"
    "   </page>\n"
    "</XFDL>\n";

// Python's canonical form (C14N 2.0) of XML bytes (their declaration names their encoding).
std::string canonical(const std::string &xml, const fs::path &scratch) {
    // With strip_text the indentation between elements disappears, so the layout of a form does
    // not affect the comparison. Prefix declarations that no name uses, such as xmlns:xfdl in
    // kForm, are not written either, which lets written leave them out.
    std::string out;
    // A failed Python run is recorded here, so a test still fails when both of its canonical forms
    // come back empty and compare equal.
    EXPECT_TRUE(run_python("import sys, xml.etree.ElementTree as ET\n"
                           "out = ET.canonicalize(xml_data=sys.stdin.buffer.read(), strip_text=True)\n"
                           "sys.stdout.buffer.write(out.encode('utf-8'))\n",
                           xml, &out, scratch));
    return out;
}

// The form wrapped by Python: each header in turn, innermost first, with the bytes
// base64-encoded by base64.encodebytes.
std::string wrapped(const std::string &form, const std::vector<std::string> &headers, const fs::path &scratch) {
    // With no headers the program copies its input through, which gives the plain case. The
    // headers are pasted into a Python bytes literal, so they must hold no single quote, and a
    // backslash followed by n in a header becomes a real line break in the output.
    std::string program = "import sys, base64\ndata = sys.stdin.buffer.read()\n";
    // Each pass encodes the result of the pass before and puts its header on top. With two headers
    // the last one ends up as the first line, and a reader has to decode twice to reach the form.
    for (const std::string &h : headers)
        program += "data = b'" + h + "\\n' + base64.encodebytes(data)\n";
    program += "sys.stdout.buffer.write(data)\n";
    std::string out;
    EXPECT_TRUE(run_python(program, form, &out, scratch));
    return out;
}

// A listener on a free local port; `connections()` counts who knocked.
struct LocalListener {
    int fd = -1;
    int port = 0;
    // When a step fails, port stays 0, and the tests check for that before they use the listener.
    // Without the check, a listener that never listened would count no connections and the network
    // tests would pass for nothing.
    LocalListener() {
        // Non-blocking, so that accept in connections() returns at once when nobody is waiting. A
        // blocking socket would hang the tests in the very case they hope for.
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The address is zero-initialised, so bind gets port 0 and the system picks a free one.
        // Only getsockname can then tell which port that was.
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~LocalListener() {
        if (fd >= 0) close(fd);
    }
    // The kernel completes connections into the backlog before accept is called, so a visitor is
    // still counted after the parse has ended. Counting empties the queue, and a second call
    // reports only those who came since.
    int connections() {
        int n = 0;
        for (int c; (c = accept(fd, nullptr, nullptr)) >= 0; ++n) close(c);
        return n;
    }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// Gives each test its own parser and scratch folder. If a check in SetUp fails, gtest does not run
// the test body, so the tests may use parser without looking for null.
class ParserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        NEED_DOM();
        NEED_PARSER();
        parser.o = VQSObject_AllocateObjectW(u"com.Tamberly.formmodel.StandardFormParser", 0x01000300u, 0, 0);
        ASSERT_NE(parser.o, nullptr);
    }
    int32_t vote(const std::vector<const char16_t *> &criteria) {
        Ref member;
        EXPECT_EQ(FormParser_GetVotingMember(parser, member.out()), 0);
        std::vector<VQSObject> values;
        for (const char16_t *c : criteria) values.push_back(typed_string(c));
        // Starts at a value that no case expects, so a call that succeeds without setting the vote
        // shows up as a mismatch and is not taken for a vote of 0.
        int32_t v = -7;
        EXPECT_EQ(VMCastVoteW(member, 1, u"FormParser.vote", values.data(), static_cast<int32_t>(values.size()), &v),
                  0);
        // The member only borrows the criteria for the call. The references made above belong to
        // this function and are released once the vote is in.
        for (VQSObject o : values) VQSObject_ReleaseRef(o);
        return v;
    }
    Ref parser;
    ScratchDir scratch;
};

TEST_F(ParserTest, VotesForXfdlNamespacesAndFormTypes) {
    const std::u16string ns = kNamespace;
    const std::u16string twoDigits = u"" TB_NAMESPACE_BASE_URI "/XFDL/6.10";
    // A single criterion is weighed as a namespace: 6.5 earns 95, while 6.10 with its two-digit
    // minor number earns 0. Three criteria with the form type in the middle earn 90. The same type
    // with the third criterion left off earns 0, so the count matters as well as the content.
    struct Case {
        std::vector<const char16_t *> criteria;
        int32_t vote;
    } cases[] = {
        {{ns.c_str()}, 95},
        {{twoDigits.c_str()}, 0},
        {{u"urn:other"}, 0},
        {{u"", u"application/vnd.xfdl", u""}, 90},
        {{u"", u"text/plain", u""}, 0},
        {{u"", u"application/vnd.xfdl"}, 0},
        {{ns.c_str(), ns.c_str()}, 0},
        {{}, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(vote(c.criteria), c.vote) << c.criteria.size();
}

TEST_F(ParserTest, ReadsTheSameDocumentAsPythonAndGivesTheRootElement) {
    NEED_MANAGER();
    // Both entry points run on the same form. A null schema list must make the call with schemas
    // give the same tree as the plain one.
    for (bool withSchemaCall : {false, true}) {
        VQSObject pool = make_pool(kForm);
        Ref root;
        int32_t st = withSchemaCall
                         ? FormParser_ParseDOMFormWithSchemasW(parser, pool, nullptr, 0x2, nullptr, root.out())
                         : FormParser_ParseDOMFormW(parser, pool, nullptr, 0x2, root.out());
        // Closed before the tree is looked at, so the checks below also show that the DOM stands
        // without the data it was read from.
        DPClose(&pool);
        ASSERT_EQ(st, 0);
        ASSERT_NE(root.o, nullptr);
        uint16_t type = 0;
        Node_GetNodeType(root, &type);
        EXPECT_EQ(type, 1); // the root element, not the document
        EXPECT_EQ(canonical(written(root), scratch.path), canonical(kForm, scratch.path));
    }
}

TEST_F(ParserTest, BlankFormsCarryTheirNamespaceAndEncoding) {
    NEED_MANAGER();
    for (const char16_t *ns : {kNamespace, u"" TB_NAMESPACE_BASE_URI "/XFDL/7.0"}) {
        Ref root, document, first;
        ASSERT_EQ(FormParser_CreateDOMBlankFormW(parser, ns, root.out()), 0);
        ASSERT_NE(root.o, nullptr);
        EXPECT_EQ(take([&] { TBWChar *s = nullptr; Node_GetLocalNameW(root, &s); return s; }()), "XFDL");
        EXPECT_EQ(take([&] { TBWChar *s = nullptr; Node_GetNamespaceURIW(root, &s); return s; }()), a(ns));
        // Both declarations live in the xmlns namespace and are looked up by local name: "xmlns"
        // for the default declaration and "xfdl" for xmlns:xfdl. Both must name the namespace that
        // was asked for.
        for (const char16_t *attr : {u"xmlns", u"xfdl"}) {
            TBWChar *v = nullptr;
            Element_GetAttributeNSW(root, u"http://www.w3.org/2000/xmlns/", attr, &v);
            EXPECT_EQ(take(v), a(ns)) << a(attr);
        }
        ASSERT_EQ(Node_GetOwnerDocument(root, document.out()), 0);
        EXPECT_EQ(take([&] { TBWChar *s = nullptr; Document_GetEncodingW(document, &s); return s; }()), "ISO-8859-1");
        EXPECT_EQ(take([&] { TBWChar *s = nullptr; Document_GetActualEncodingW(document, &s); return s; }()),
                  "ISO-8859-1");
        // The document holds a line break as a text node in front of the root, so its first child
        // is not the XFDL element.
        EXPECT_EQ(top_level(document), (std::vector<std::string>{"3:#text", "1:XFDL"}));
        ASSERT_EQ(Node_GetFirstChild(document, first.out()), 0);
        EXPECT_EQ(take([&] { TBWChar *s = nullptr; Node_GetNodeValueW(first, &s); return s; }()), "\n");
    }
}

TEST_F(ParserTest, FetchesNoDtdEntityOrSchemaTheFormNames) {
    LocalListener listener;
    ASSERT_GT(listener.port, 0);
    // The form names four addresses on the listener: its DTD, an external entity that the page
    // really uses, and a schema location with and without a namespace. A reader that followed any
    // of them would have to connect.
    const std::string form = "<?xml version=\"1.0\"?>\n<!DOCTYPE XFDL SYSTEM \"" + listener.url("/form.dtd") +
                             "\" [<!ENTITY remote SYSTEM \"" + listener.url("/entity.txt") +
                             "\">]>\n<XFDL xmlns=\"" + kNamespaceA +
                             "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"" +
                             kNamespaceA + " " + listener.url("/form.xsd") +
                             "\" xsi:noNamespaceSchemaLocation=\"" + listener.url("/none.xsd") +
                             "\"><page>&remote;</page></XFDL>\n";
    for (uint32_t flags : {0x2u, 0x2u | 0x400u, 0x2u | 0x400u | 0x800u}) {
        VQSObject pool = make_pool(form);
        Ref root;
        // The status is ignored on purpose. The form may be read or refused, and only the absence
        // of connections counts.
        FormParser_ParseDOMFormW(parser, pool, nullptr, flags, root.out());
        DPClose(&pool);
        clear_errors();
        // Checked within the loop, because counting empties the queue and so ties a connection to
        // the flags that caused it.
        EXPECT_EQ(listener.connections(), 0) << std::hex << flags;
    }
}

TEST_F(ParserTest, ASchemaInsideAFormCannotServeItsOwnReading) {
    VQSObject pool = make_pool(kForm);
    Ref root;
    // Earlier errors are cleared so that the one found below must come from this call.
    clear_errors();
    // The flags hold 0x400 without 0x800, a pair with which ValidationAgainstTheCallersSchemas
    // reads even an invalid value. The refusal therefore points to the "#model" reference and not
    // to the content of the form.
    EXPECT_NE(FormParser_ParseDOMFormWithSchemasW(parser, pool, nullptr, 0x402, u"#model", root.out()), 0);
    DPClose(&pool);
    EXPECT_EQ(root.o, nullptr);
    EXPECT_NE(find_error(thread_errors(), 118, 3354), nullptr);
}

// ---- reading through the manager: plain and content-encoded forms ----

TEST(FormReading, EncodedFormsReadAsTheirPlainForm) {
    NEED_DOM();
    NEED_MANAGER();
    ScratchDir scratch;
    Ref m(manager());
    const std::string plain = canonical(kForm, scratch.path);
    struct Case {
        const char *what;
        std::vector<std::string> headers;
        bool reads;
    } cases[] = {
        {"plain", {}, true},
        {"base64", {"application/vnd.xfdl; content-encoding=\"base64\""}, true},
        {"capitalised parameter", {"application/vnd.xfdl; Content-Encoding=base64"}, true},
        {"further parameters kept", {"application/vnd.xfdl; charset=UTF-8; content-encoding=base64"}, true},
        {"nested",
         {"application/vnd.xfdl; content-encoding=base64", "application/vnd.xfdl; content-encoding=base64"},
         true},
        {"value in another case", {"application/vnd.xfdl; content-encoding=Base64"}, false},
        // A first line longer than any header line is no header: nothing decodes the form.
        {"header line too long",
         {"application/vnd.xfdl; comment=" + std::string(300, 'a') + "; content-encoding=base64"},
         false},
        {"an empty line first", {"\\napplication/vnd.xfdl; content-encoding=base64"}, false},
    };
    for (const Case &c : cases) {
        VQSObject pool = make_pool(wrapped(kForm, c.headers, scratch.path));
        Ref root;
        clear_errors();
        // Every case passes the same form type, so only the bytes themselves can tell the reader
        // whether there is something to decode.
        int32_t st = ObjectModelManager_ReadDOMFormW(m, pool, u"application/vnd.xfdl", 0x2, root.out());
        DPClose(&pool);
        if (!c.reads) {
            EXPECT_NE(st, 0) << c.what;
            continue;
        }
        ASSERT_EQ(st, 0) << c.what;
        EXPECT_EQ(canonical(written(root), scratch.path), plain) << c.what;
    }
}

// ---- the schema manager ----

class SchemaTest : public ::testing::Test {
  protected:
    // Points the schema manager at an empty folder of this test's own. The setting lives in the
    // configuration shared by the whole program, so TearDown has to put it back or the next user
    // would look in a scratch folder that is gone.
    void SetUp() override {
        NEED_DOM();
        NEED_SCHEMA_MANAGER();
        ASSERT_TRUE(class_registered(u"com.Tamberly.schema.StandardSchema"))
            << "the schema interface class is not registered";
        sm.o = schema_manager();
        folder = scratch.path / "schemas";
        fs::create_directories(folder);
        set_folder(folder.u16string());
    }
    void TearDown() override {
        // A null sm means that SetUp stopped before it changed the setting, so there is nothing to
        // restore.
        if (sm.o) set_folder(u"");
    }
    void set_folder(const std::u16string &value) {
        Ref configs, config;
        ASSERT_EQ(ConfigManager_GetSingleton(configs.out()), 0);
        ASSERT_EQ(ConfigManager_GetCurrentConfig(configs, config.out()), 0);
        ASSERT_EQ(Config_SetW(config, u"schemaFolder", value.c_str()), 0);
    }
    // The relative names of the valid file schemas, in order.
    std::vector<std::string> valid_names() {
        VQSObject *list = nullptr;
        int32_t count = 0;
        EXPECT_EQ(SchemaManager_GetValidSchemas(sm, nullptr, &list, &count), 0);
        std::vector<std::string> out;
        for (int32_t i = 0; i < count; ++i) {
            TBWChar *r = nullptr;
            Schema_GetReferenceW(list[i], &r);
            out.push_back(take(r));
        }
        // The list and the references in it belong to the caller and are released together, after
        // the names have been copied out.
        if (list) VQSObject_ReleaseRefListW(list, count);
        return out;
    }
    // xmllint's verdict on a schema: it compiles (exit 5 is a schema that does not).
    bool xmllint_accepts(const fs::path &schema) {
        // xmllint wants a document to go with the schema. This one seldom fits, so even a good
        // schema can end in a non-zero exit, which is why the verdict looks for 5 and not for 0.
        fs::path probe = scratch.path / "probe.xml";
        write_file(probe, "<probe/>");
        std::string cmd = "xmllint --noout --nonet --schema '" + schema.string() + "' '" + probe.string() +
                          "' >/dev/null 2>&1";
        int rc = std::system(cmd.c_str());
        // A missing xmllint makes the shell return 127, which would count as accepted here.
        // Callers must check have_tool first.
        return WEXITSTATUS(rc) != 5;
    }
    // Clears the errors first, so a caller that searches thread_errors() afterwards sees only this
    // call's. A schema without a target namespace gives "<null>" with status 0, which sets it
    // apart from a failed read.
    std::string target_namespace(const char16_t *reference, int32_t *status) {
        TBWChar *ns = nullptr;
        clear_errors();
        *status = SchemaManager_GetTargetNamespaceW(sm, reference, nullptr, &ns);
        return take(ns);
    }
    Ref sm;
    ScratchDir scratch;
    fs::path folder;
};

// The start tag is left open so that each test can add attributes before closing it with ">" or
// "/>".
const char *const kSchemaHead = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"";

TEST_F(SchemaTest, VerdictsAgreeWithXmllint) {
    ASSERT_TRUE(have_tool("xmllint")) << "xmllint is not installed";
    struct File {
        const char *name;
        std::string text;
    } files[] = {
        {"good.xsd", std::string(kSchemaHead) +
                         " targetNamespace=\"urn:good\"><xs:element name=\"a\" type=\"xs:string\"/></xs:schema>"},
        {"plain.xsd", std::string(kSchemaHead) + "><xs:element name=\"b\" type=\"xs:int\"/></xs:schema>"},
        {"unknown-type.xsd", std::string(kSchemaHead) + "><xs:element name=\"c\" type=\"xs:nosuch\"/></xs:schema>"},
        {"twice.xsd", std::string(kSchemaHead) + "><xs:element name=\"d\"/><xs:element name=\"d\"/></xs:schema>"},
        {"broken.xsd", std::string(kSchemaHead) + "><xs:element name=\"e\"></xs:schema>"},
        {"wrong-root.xsd", "<schema/>"},
        {"sub/part.xsd", std::string(kSchemaHead) + "><xs:simpleType name=\"code\"><xs:restriction "
                                                    "base=\"xs:string\"/></xs:simpleType></xs:schema>"},
        {"includes.xsd", std::string(kSchemaHead) + "><xs:include schemaLocation=\"sub/part.xsd\"/>"
                                                    "<xs:element name=\"f\" type=\"code\"/></xs:schema>"},
    };
    for (const File &f : files) write_file(folder / f.name, f.text);
    std::vector<std::string> expected;
    // The names stand in the order in which the manager lists them, subfolder paths included,
    // because the vectors are compared element by element. A new file must be added at its sorted
    // place.
    for (const char *name : {"broken.xsd", "good.xsd", "includes.xsd", "plain.xsd", "sub/part.xsd", "twice.xsd",
                             "unknown-type.xsd", "wrong-root.xsd"})
        if (xmllint_accepts(folder / name)) expected.push_back(std::string("xsf:") + name);
    EXPECT_EQ(valid_names(), expected);
    int32_t st = 0;
    EXPECT_EQ(target_namespace(u"xsf:good.xsd", &st), "urn:good");
    EXPECT_EQ(st, 0);
    EXPECT_EQ(target_namespace(u"xsf:plain.xsd", &st), "<null>");
    EXPECT_EQ(st, 0);
}

TEST_F(SchemaTest, AnUnchangedInvalidFileStaysInvalid) {
    const fs::path file = folder / "later.xsd";
    write_file(file, std::string(kSchemaHead) + "><xs:element name=\"x\" type=\"xs:nosuch\"/></xs:schema>");
    Ref schema;
    // Fetching a schema by name succeeds for an invalid file too. Only verification or the list of
    // valid schemas tells that it is bad.
    ASSERT_EQ(SchemaManager_GetSchemaByFilenameW(sm, u"xsf:later.xsd", nullptr, schema.out()), 0);
    ASSERT_NE(schema.o, nullptr);
    // Verification and listing take turns over the same untouched file, so a remembered verdict
    // must survive being asked for in both ways.
    for (int round = 0; round < 3; ++round) {
        TBWChar *text = nullptr;
        // Status 0 says only that the check could be made. The verdict is the text, which holds
        // the complaint when the schema is bad.
        ASSERT_EQ(Schema_VerifyW(schema, &text), 0);
        EXPECT_NE(take(text), "<null>") << "round " << round;
        EXPECT_TRUE(valid_names().empty()) << "round " << round;
    }
    // Mended on disk (another size): verified again, and valid.
    write_file(file, std::string(kSchemaHead) + "><xs:element name=\"x\" type=\"xs:int\"/></xs:schema>");
    // "xs:int" is three characters shorter than "xs:nosuch", so the change shows in the file's
    // size even when both writes fall on the same timestamp.
    EXPECT_EQ(valid_names(), (std::vector<std::string>{"xsf:later.xsd"}));
    // Deleted: the verdict names the missing file, and the listing forgets it.
    fs::remove(file);
    TBWChar *text = nullptr;
    ASSERT_EQ(Schema_VerifyW(schema, &text), 0);
    EXPECT_EQ(take(text), "The schema file " + file.string() + " does not exist.");
    EXPECT_TRUE(valid_names().empty());
}

TEST_F(SchemaTest, ReferencesStayInsideTheSchemaFolder) {
    write_file(folder / "x.xsd", std::string(kSchemaHead) + " targetNamespace=\"urn:x\"/>");
    write_file(folder / "sub" / "y.xsd", std::string(kSchemaHead) + " targetNamespace=\"urn:y\"/>");
    // The path of this folder begins with the same characters as the schema folder's, "schemas"
    // and "schemas-old". A containment check that compared bare string prefixes would let it
    // through.
    write_file(scratch.path / "schemas-old" / "x.xsd", std::string(kSchemaHead) + " targetNamespace=\"urn:old\"/>");
    write_file(scratch.path / "outside" / "z.xsd", std::string(kSchemaHead) + " targetNamespace=\"urn:z\"/>");
    // A path through this link looks as if it lies inside the folder but resolves to a place
    // outside it, so the check has to work on resolved paths.
    fs::create_directory_symlink(scratch.path / "outside", folder / "out");
    struct Case {
        const char16_t *reference;
        int32_t message; // 0: read
        const char *ns;
    } cases[] = {
        {u"xsf:x.xsd", 0, "urn:x"},
        {u"xsf:sub/../x.xsd", 0, "urn:x"},
        {u"xsf:sub/y.xsd", 0, "urn:y"},
        {u"xsf:../x.xsd", 6142, ""},
        {u"xsf:../schemas-old/x.xsd", 6142, ""},
        {u"xsf:out/z.xsd", 6142, ""},
        {u"xsf:/etc/passwd", 6142, ""},
    };
    // "sub/../x.xsd" must be read, so a reference is judged by where it ends up and not by whether
    // it contains "..". "../x.xsd" names no existing file and still has to give 6142, the message
    // for leaving the folder.
    for (const Case &c : cases) {
        int32_t st = 0;
        std::string ns = target_namespace(c.reference, &st);
        if (c.message == 0) {
            EXPECT_EQ(st, 0) << a(c.reference);
            EXPECT_EQ(ns, c.ns) << a(c.reference);
        } else {
            EXPECT_NE(st, 0) << a(c.reference);
            EXPECT_NE(find_error(thread_errors(), c.message), nullptr) << a(c.reference);
        }
    }
    // The listing keeps to the same rule: out/z.xsd, reachable only through the link, does not
    // appear.
    EXPECT_EQ(valid_names(), (std::vector<std::string>{"xsf:sub/y.xsd", "xsf:x.xsd"}));
}

TEST_F(SchemaTest, ListsSplitsAndFindsByNamespace) {
    // Written before a.xsd, so the order of creation cannot explain why the search below returns
    // a.xsd.
    write_file(folder / "b.xsd", std::string(kSchemaHead) + " targetNamespace=\"urn:same\"/>");
    write_file(folder / "a.xsd", std::string(kSchemaHead) + " targetNamespace=\"urn:same\"/>");
    write_file(folder / "c d.xsd", std::string(kSchemaHead) + " targetNamespace=\"urn:space\"/>");
    Ref found;
    ASSERT_EQ(SchemaManager_GetSchemaByTargetNSW(sm, u"urn:same", nullptr, found.out()), 0);
    TBWChar *r = nullptr;
    Schema_GetReferenceW(found, &r);
    EXPECT_EQ(take(r), "xsf:a.xsd"); // the first in listing order
    Ref none;
    // The only schema for this namespace has a space in its file name, and a space is what
    // separates references in a schema list. The search passes it over and reports no match as
    // status 0 with a null result.
    EXPECT_EQ(SchemaManager_GetSchemaByTargetNSW(sm, u"urn:space", nullptr, none.out()), 0);
    EXPECT_EQ(none.o, nullptr);
    EXPECT_EQ(SchemaManager_GetSchemaByFilenameW(sm, u"#model", nullptr, none.out()), 0);
    EXPECT_EQ(none.o, nullptr);
    TBWChar **parts = nullptr;
    int32_t count = 0;
    // Only spaces separate. Leading, trailing and repeated ones yield no empty parts, while the
    // tab stays inside its part, so the text gives two references and not three.
    ASSERT_EQ(SchemaManager_ParseSchemaListW(sm, u"  xsf:a.xsd   #m\txsf:b.xsd ", &parts, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(a(parts[0]), "xsf:a.xsd");
    EXPECT_EQ(a(parts[1]), "#m\txsf:b.xsd");
    cp_freelistW(&parts, count);
}

TEST_F(SchemaTest, AnEmptySettingMeansTheFolderBesideTheProgram) {
    set_folder(u"");
    // The file does exist in the scratch folder, so the failure below can only come from the
    // manager looking elsewhere.
    write_file(folder / "x.xsd", std::string(kSchemaHead) + "/>");
    // The scratch folder is no longer the schema folder.
    int32_t st = 0;
    target_namespace(u"xsf:x.xsd", &st);
    EXPECT_NE(st, 0);
}

TEST_F(SchemaTest, VerificationFetchesNothingFromTheNetwork) {
    LocalListener listener;
    ASSERT_GT(listener.port, 0);
    // The schema names a remote DTD, an import and an include. Listing verifies it and the
    // namespace lookup reads it, so both ways are tried before the connections are counted.
    write_file(folder / "remote.xsd",
               "<?xml version=\"1.0\"?>\n<!DOCTYPE xs:schema SYSTEM \"" + listener.url("/schema.dtd") + "\">\n" +
                   kSchemaHead + " targetNamespace=\"urn:r\"><xs:import namespace=\"urn:other\" schemaLocation=\"" +
                   listener.url("/other.xsd") + "\"/><xs:include schemaLocation=\"" + listener.url("/inc.xsd") +
                   "\"/></xs:schema>");
    valid_names();
    int32_t st = 0;
    target_namespace(u"xsf:remote.xsd", &st);
    clear_errors();
    EXPECT_EQ(listener.connections(), 0);
}

TEST_F(SchemaTest, ValidationAgainstTheCallersSchemas) {
    NEED_PARSER();
    // A form that reads is set up, which needs the manager; a refused one never gets there.
    const bool setUp = Ref(manager()).o != nullptr;
    write_file(folder / "form.xsd",
               std::string(kSchemaHead) + " targetNamespace=\"" + kNamespaceA + "\" elementFormDefault=\"qualified\">" +
                   "<xs:element name=\"XFDL\"><xs:complexType><xs:sequence>"
                                          "<xs:element name=\"n\" type=\"xs:int\"/></xs:sequence></xs:complexType>"
                                          "</xs:element></xs:schema>");
    Ref parser(VQSObject_AllocateObjectW(u"com.Tamberly.formmodel.StandardFormParser", 0x01000300u, 0, 0));
    // The forms hold no global page: every read skips the identifier check (0x20).
    struct Case {
        std::string form;
        // Validation needs 0x400 and 0x800 together. With both, "twelve" is refused where form.xsd
        // asks for an xs:int; with either one alone the same form reads.
        uint32_t flags;
        bool reads;
        bool withList = true;
    } cases[] = {
        {"<XFDL xmlns=\"" + std::string(kNamespaceA) + "\"><n>12</n></XFDL>", 0x20 | 0x2 | 0x400 | 0x800, true},
        {"<XFDL xmlns=\"" + std::string(kNamespaceA) + "\"><n>twelve</n></XFDL>", 0x20 | 0x2 | 0x400 | 0x800, false},
        {"<XFDL xmlns=\"" + std::string(kNamespaceA) + "\"><n>twelve</n></XFDL>", 0x20 | 0x2 | 0x400, true},
        {"<XFDL xmlns=\"" + std::string(kNamespaceA) + "\"><n>twelve</n></XFDL>", 0x20 | 0x2 | 0x800, true},
        // The form's own schema hint is never loaded: without the caller's list no schema
        // applies, so the invalid value goes unnoticed and the form reads.
        {"<XFDL xmlns=\"" + std::string(kNamespaceA) +
             "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"" +
             std::string(kNamespaceA) + " xsf:form.xsd\"><n>twelve</n></XFDL>",
         0x20 | 0x2 | 0x400 | 0x800, true, false},
    };
    for (const Case &c : cases) {
        if (c.reads && !setUp) continue;
        VQSObject pool = make_pool(c.form);
        Ref root;
        clear_errors();
        const TBWChar *schemas = c.withList ? u"xsf:form.xsd" : nullptr;
        int32_t st = FormParser_ParseDOMFormWithSchemasW(parser, pool, nullptr, c.flags, schemas, root.out());
        DPClose(&pool);
        EXPECT_EQ(st == 0, c.reads) << c.form << " " << std::hex << c.flags;
        if (!c.reads) {
            // The same error pair as for the "#model" reference, so these two numbers alone do not
            // tell an invalid form from a refused schema.
            EXPECT_NE(find_error(thread_errors(), 118, 3354), nullptr);
        }
    }
}

} // namespace

// The tests need their own main because the environment must be registered before RUN_ALL_TESTS,
// which sets it up ahead of the first test and tears it down after the last. gtest owns the
// environment object and deletes it.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new StartedSystem);
    return RUN_ALL_TESTS();
}
