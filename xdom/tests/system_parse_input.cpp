// Reading documents on the Xerces-C side: the pool input and its progress, the builder's
// top-level white space, well-formedness and validity errors (judged against xmllint),
// and untrusted input that must neither read files, reach hosts nor expand without bound.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "parse_helpers.h"
#include "tamberly/xfdl_namespace.h"
#include "parse/parse_support.h"
#include "parse/pool_input.h"
#include "started_system.h"
#include "parse/tamberly_builder.h"

using namespace xdomtest;
using namespace tb::xdom;
using xercesc::DOMDocument;

// Under AddressSanitizer this program unwinds allocation stacks in full: one of its forms
// makes Xerces-C (built without frame pointers) lose memory that a suppression names by a
// frame inside Xerces-C, which only the full unwinder sees. The environment's options
// still come after this default.
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

namespace {

class XercesEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { xercesc::XMLPlatformUtils::Initialize(); }
    void TearDown() override { xercesc::XMLPlatformUtils::Terminate(); }
};
[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new StartedSystem);
[[maybe_unused]] auto *const g_xerces = ::testing::AddGlobalTestEnvironment(new XercesEnvironment);

// One parse of `bytes` from a data pool with a fresh builder.
struct Parsed {
    ParseOutcome outcome;
    std::vector<ErrorRec> records;
    ~Parsed() {
        if (outcome.document) outcome.document->release();
    }
};

std::unique_ptr<Parsed> parse_bytes(TamberlyDOMBuilder &builder, const std::string &bytes) {
    auto parsed = std::make_unique<Parsed>();
    clear_errors();
    VQSObject pool = make_pool(bytes);
    EXPECT_NE(pool, nullptr);
    {
        auto input = make_pool_input(pool, false);
        parsed->outcome = run_parse(builder, *input, nullptr, kLocParsePool);
    }
    parsed->records = thread_errors();
    DPClose(&pool);
    return parsed;
}

std::unique_ptr<Parsed> parse_bytes(const std::string &bytes, bool validate = false) {
    TamberlyDOMBuilder builder;
    if (validate) builder.getDomConfig()->setParameter(xercesc::XMLUni::fgDOMValidate, true);
    return parse_bytes(builder, bytes);
}

std::string text_of(const DOMDocument *document) {
    return document && document->getDocumentElement() ? utf8(document->getDocumentElement()->getTextContent()) : "";
}

} // namespace

// ---- top-level white space ----

TEST(BuilderWhiteSpace, KeptInPlaceAroundTopLevelNodes) {
    struct Case {
        const char *name, *xml, *outline;
    } cases[] = {
        {"comment, break, empty root, break", "<!--c-->\n<r/>\n", "C T:| E:r T:|"},
        {"root only", "<r/>", "E:r"},
        {"after the declaration", "<?xml version='1.0'?>\n<r/>", "T:| E:r"},
        {"several breaks in a row", "<r/>\n\n  \n", "E:r T:||  |"},
        {"around a PI after the root", "<r>x</r>\n<?p d?>\n", "E:r T:| P T:|"},
        {"document type counted as a child", "<!DOCTYPE r>\n<r/>\n", "D T:| E:r T:|"},
        {"before and after the document type", "<?xml version='1.0'?>\n<!DOCTYPE r [<!ELEMENT r EMPTY>]>\n<!--c-->\n<r/>",
         "T:| D T:| C T:| E:r"},
        {"content white space stays inside", "<r> <a/> </r>", "E:r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto p = parse_bytes(c.xml);
        ASSERT_EQ(p->outcome.status, 0);
        ASSERT_NE(p->outcome.document, nullptr);
        EXPECT_EQ(outline(p->outcome.document), c.outline);
    }
}

TEST(BuilderWhiteSpace, ReusedBuilderStartsAfresh) {
    TamberlyDOMBuilder builder;
    auto first = parse_bytes(builder, "<!--a-->\n\n<r/>\n");
    ASSERT_EQ(first->outcome.status, 0);
    EXPECT_EQ(outline(first->outcome.document), "C T:|| E:r T:|");
    auto second = parse_bytes(builder, "<s/>");
    ASSERT_EQ(second->outcome.status, 0);
    EXPECT_EQ(outline(second->outcome.document), "E:s");
    // A failed parse leaves nothing behind for the next one either.
    auto failed = parse_bytes(builder, "\n<!--x-->\n<t>");
    EXPECT_EQ(failed->outcome.status, -1);
    auto third = parse_bytes(builder, "<u/>");
    EXPECT_EQ(outline(third->outcome.document), "E:u");
}

// ---- well-formedness and validity ----

TEST(BuilderErrors, MalformedInputFailsWithTheParsersText) {
    const char *cases[] = {
        "<r>",                       // unclosed root
        "<r></s>",                   // mismatched end tag
        "<r a='1' a='2'/>",          // duplicate attribute
        "<r>&undeclared;</r>",       // undeclared entity without a DTD
        "<r/><s/>",                  // two roots
        "",                          // no root at all
        "<r>\x01</r>",               // a character XML does not allow
        "<?xml version='1.0' encoding='nonsense-enc'?><r/>",
    };
    for (const char *xml : cases) {
        SCOPED_TRACE(xml);
        ASSERT_NE(xmllint(xml), 0) << "xmllint accepts it";
        auto p = parse_bytes(xml);
        EXPECT_EQ(p->outcome.status, -1);
        EXPECT_EQ(p->outcome.document, nullptr);
        const ErrorRec *r = find_error(p->records, TB_MSG_OS_ERROR, kLocParsePool);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->kind, TB_ERRKIND_NEW);
        EXPECT_EQ(r->text.rfind(u"\nFatal Error at line ", 0), 0u) << utf8(r->text.c_str());
        EXPECT_NE(r->text.find(u"line "), std::u16string::npos);
        EXPECT_NE(r->text.find(u"\n Message: "), std::u16string::npos);
    }
}

TEST(BuilderErrors, WellFormedInputThatXmllintAcceptsParses) {
    const char *cases[] = {
        "<r/>",
        "<?xml version='1.0' encoding='ISO-8859-1'?><r>\xe9</r>",
        "<r xmlns='urn:a' xmlns:b='urn:b'><b:c xmlns=''/></r>",
        "<r><![CDATA[<x>]]>&#x41;&amp;</r>",
    };
    for (const char *xml : cases) {
        SCOPED_TRACE(xml);
        ASSERT_EQ(xmllint(xml), 0);
        auto p = parse_bytes(xml);
        EXPECT_EQ(p->outcome.status, 0);
        EXPECT_NE(p->outcome.document, nullptr);
        EXPECT_TRUE(p->outcome.errors.empty());
    }
}

TEST(BuilderErrors, ValidityErrorsBecomeErrorCopiesAndTheParseGoesOn) {
    const std::string xml =
        "<!DOCTYPE r [<!ELEMENT r (a)><!ELEMENT a EMPTY><!ATTLIST a n CDATA #REQUIRED>]>\n"
        "<r><a/><b/></r>";
    ASSERT_EQ(xmllint(xml), 0);
    ASSERT_NE(xmllint(xml, "--valid"), 0);
    auto p = parse_bytes(xml, true);
    ASSERT_EQ(p->outcome.status, 0);
    ASSERT_NE(p->outcome.document, nullptr);
    ASSERT_GE(p->outcome.errors.size(), 2u);
    for (const auto &e : p->outcome.errors) {
        EXPECT_EQ(e->severity(), kSeverityError);
        EXPECT_EQ(std::u16string_view(e->getDomain()), std::u16string_view(xercesc::XMLUni::fgValidityDomain));
        ASSERT_NE(e->getLocation(), nullptr);
        EXPECT_EQ(e->getLocation()->getLineNumber(), 2u);
        EXPECT_GT(std::char_traits<char16_t>::length(e->getMessage()), 0u);
    }
    // The same document without validation has no errors.
    auto plain = parse_bytes(xml, false);
    EXPECT_TRUE(plain->outcome.errors.empty());
}

TEST(BuilderErrors, SeveritiesMapToTheSystemsScale) {
    EXPECT_EQ(severity_from_xerces(xercesc::DOMError::DOM_SEVERITY_WARNING), 0);
    EXPECT_EQ(severity_from_xerces(xercesc::DOMError::DOM_SEVERITY_ERROR), 1);
    EXPECT_EQ(severity_from_xerces(xercesc::DOMError::DOM_SEVERITY_FATAL_ERROR), 2);
}

// ---- untrusted input ----

TEST(BuilderHostileInput, InternalSubsetEntitiesStayReadable) {
    auto p = parse_bytes("<!DOCTYPE r [<!ENTITY e 'hello'><!ENTITY f '&e; &e;'>]><r>&f;</r>");
    ASSERT_EQ(p->outcome.status, 0);
    EXPECT_EQ(text_of(p->outcome.document), "hello hello");
}

TEST(BuilderHostileInput, FileEntitiesAreNeverRead) {
    TempFile secret("TOP-SECRET-CONTENT", ".txt");
    std::string hostname;
    std::getline(std::ifstream("/etc/hostname"), hostname);
    const std::string uris[] = {"file://" + secret.path.string(), secret.path.string(), "file:///etc/hostname",
                                "/etc/hostname"};
    for (const std::string &uri : uris) {
        SCOPED_TRACE(uri);
        for (bool validate : {false, true}) {
            auto p = parse_bytes("<!DOCTYPE r [<!ENTITY x SYSTEM '" + uri + "'>]><r>[&x;]</r>", validate);
            ASSERT_EQ(p->outcome.status, 0);
            std::string text = text_of(p->outcome.document);
            EXPECT_EQ(text, "[]");
            EXPECT_EQ(text.find("TOP-SECRET"), std::string::npos);
        }
    }
    if (!hostname.empty()) {
        auto p = parse_bytes("<!DOCTYPE r [<!ENTITY x SYSTEM 'file:///etc/hostname'>]><r a='&x;'>&x;</r>");
        std::string all = p->outcome.document ? text_of(p->outcome.document) : "";
        EXPECT_EQ(all.find(hostname), std::string::npos);
    }
}

TEST(BuilderHostileInput, ExternalDTDIsNotLoaded) {
    TempFile dtd("<!ENTITY leak 'LEAKED-FROM-DTD'><!ATTLIST r d CDATA 'DEFAULT-FROM-DTD'>", ".dtd");
    for (bool validate : {false, true}) {
        SCOPED_TRACE(validate);
        auto p = parse_bytes("<!DOCTYPE r SYSTEM 'file://" + dtd.path.string() + "'><r/>", validate);
        ASSERT_EQ(p->outcome.status, 0);
        const xercesc::DOMElement *root = p->outcome.document->getDocumentElement();
        EXPECT_FALSE(root->hasAttribute(u"d"));
        // An entity declared only there stays unknown.
        auto q = parse_bytes("<!DOCTYPE r SYSTEM 'file://" + dtd.path.string() + "'><r>&leak;</r>", validate);
        if (q->outcome.document) {
            EXPECT_EQ(text_of(q->outcome.document).find("LEAKED"), std::string::npos);
        }
    }
}

TEST(BuilderHostileInput, NoConnectionToAListeningSocket) {
    int server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(server, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(server, 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
    const std::string docs[] = {
        "<!DOCTYPE r [<!ENTITY x SYSTEM '" + url + "'>]><r>&x;</r>",
        "<!DOCTYPE r SYSTEM '" + url + "'><r/>",
        "<!DOCTYPE r PUBLIC '-//X//Y' '" + url + "'><r/>",
        "<r xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xsi:noNamespaceSchemaLocation='" + url + "'/>",
    };
    for (const std::string &xml : docs) {
        SCOPED_TRACE(xml);
        for (bool validate : {false, true}) {
            TamberlyDOMBuilder builder;
            if (validate) {
                builder.getDomConfig()->setParameter(xercesc::XMLUni::fgDOMValidate, true);
                builder.getDomConfig()->setParameter(xercesc::XMLUni::fgXercesSchema, true);
            }
            auto p = parse_bytes(builder, xml);
            pollfd pfd{server, POLLIN, 0};
            EXPECT_EQ(poll(&pfd, 1, 0), 0) << "the parser connected";
        }
    }
    close(server);
}

TEST(BuilderHostileInput, NestedExpansionFailsQuickly) {
    std::string xml = "<!DOCTYPE r [<!ENTITY a0 'laugh'>";
    for (int i = 1; i <= 10; ++i) {
        xml += "<!ENTITY a" + std::to_string(i) + " '";
        for (int j = 0; j < 10; ++j) xml += "&a" + std::to_string(i - 1) + ";";
        xml += "'>";
    }
    xml += "]><r>&a10;</r>";
    // Without the limit this expands a billion times; ctest's time-out is the bound.
    auto p = parse_bytes(xml);
    EXPECT_EQ(p->outcome.status, -1);
    EXPECT_EQ(p->outcome.document, nullptr);
    EXPECT_NE(find_error(p->records, TB_MSG_OS_ERROR, kLocParsePool), nullptr);
}

// ---- read limits: expanded text and nesting depth ----

namespace {

using xdomtest::ScopedEnv;

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string nested(int depth, const std::string &inner = "") {
    return repeat("<a>", depth) + inner + repeat("</a>", depth);
}

// The limit refusal of the last parse, or null.
const ErrorRec *limit_refusal(const Parsed &p, const char16_t *limitName) {
    for (const ErrorRec &r : p.records)
        if (r.message == TB_MSG_OS_ERROR && r.location == kLocParsePool && r.text.find(limitName) != std::u16string::npos)
            return &r;
    return nullptr;
}

} // namespace

// One internal entity of 100,000 characters used 9,000 times in a 128 KB form stays under
// the number of expansions allowed but would expand to 900 million characters; the same
// in an attribute value, in an attribute default of the document type, nested, and in
// parameter entities. Each is refused with the limit's name once the text passes the bytes
// read by 1 MiB, so the work done is bounded by the limit, not by the expansion. Nested
// and empty expansions in the document type (which Xerces-C does not count) stop at the
// count of 10,000 expansions.
TEST(ReadLimits, ExpandedTextIsBoundedWhereverEntitiesExpand) {
    const std::string big = "<!ENTITY e '" + std::string(100000, 'x') + "'>";
    const std::string refs = repeat("&e;", 9000);
    std::string laughs = "<!ENTITY a0 'laugh'>";
    for (int i = 1; i <= 10; ++i)
        laughs += "<!ENTITY a" + std::to_string(i) + " '" + repeat("&a" + std::to_string(i - 1) + ";", 10) + "'>";
    const std::string empties = "<!ENTITY z ''><!ENTITY b '" + repeat("&z;", 1000) + "'>";
    const char16_t *text = u"expanded text limit", *count = u"entity expansion count limit";
    struct Case {
        const char *name;
        std::string xml;
        const char16_t *limit;
        const char16_t *value;
    } const cases[] = {
        {"content", "<!DOCTYPE XFDL [" + big + "]><XFDL><page sid='P'><field sid='F'><value>" + refs +
                        "</value></field></page></XFDL>", text, u"1048576 characters"},
        {"attribute", "<!DOCTYPE r [" + big + "]><r a='" + refs + "'/>", text, u"1048576 characters"},
        {"attribute default", "<!DOCTYPE r [" + big + "<!ATTLIST r a CDATA '" + refs + "'>]><r/>", text,
         u"1048576 characters"},
        {"parameter entities", "<!DOCTYPE r [<!ENTITY % c '<!--" + std::string(100000, 'c') + "-->'>" +
                                   repeat("%c;", 9000) + "]><r/>", text, u"1048576 characters"},
        {"nested in a default", "<!DOCTYPE r [" + laughs + "<!ATTLIST r a CDATA '&a10;'>]><r/>", count,
         u"10000 times"},
        {"empty in a default", "<!DOCTYPE r [" + empties + "<!ATTLIST r a CDATA '" + repeat("&b;", 1000) + "'>]><r/>",
         count, u"10000 times"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TamberlyDOMBuilder builder;
        auto p = parse_bytes(builder, c.xml);
        EXPECT_EQ(p->outcome.status, -1);
        EXPECT_EQ(p->outcome.document, nullptr);
        const ErrorRec *r = limit_refusal(*p, c.limit);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->kind, TB_ERRKIND_NEW);
        EXPECT_NE(r->text.find(c.value), std::u16string::npos) << utf8(r->text.c_str());
        // The builder reads the next document as usual.
        auto next = parse_bytes(builder, "<r>ok</r>");
        ASSERT_EQ(next->outcome.status, 0);
        EXPECT_EQ(text_of(next->outcome.document), "ok");
    }
}

// Expansion within the limits reads in full; the limits are settings.
TEST(ReadLimits, ExpansionUpToTheLimitsIsReadAndTheLimitsAreSettings) {
    const std::string xml = "<!DOCTYPE r [<!ENTITY e '" + std::string(1000, 'y') + "'>]><r a='&e;&e;'>" +
                            repeat("&e;", 900) + "</r>";
    auto p = parse_bytes(xml);
    ASSERT_EQ(p->outcome.status, 0);
    EXPECT_EQ(text_of(p->outcome.document).size(), 900000u);
    {
        ScopedEnv env("TAMBERLY_XML_EXPANSION_LIMIT", "100000");
        auto q = parse_bytes(xml);
        EXPECT_EQ(q->outcome.status, -1);
        const ErrorRec *r = limit_refusal(*q, u"expanded text limit");
        ASSERT_NE(r, nullptr);
        EXPECT_NE(r->text.find(u"100000 characters"), std::u16string::npos);
    }
    // The count of expansions is a setting too: the 902 expansions read in full above are
    // refused under a count of 500.
    ScopedEnv env("TAMBERLY_XML_EXPANSION_COUNT_LIMIT", "500");
    auto q = parse_bytes(xml);
    EXPECT_EQ(q->outcome.status, -1);
    const ErrorRec *r = limit_refusal(*q, u"entity expansion count limit");
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->text.find(u"500 times"), std::u16string::npos);
}

// Elements nest at most 256 levels (a setting); deeper documents are refused with the
// limit's name before anything walks them, however deep they are.
TEST(ReadLimits, NestingDepthIsBounded) {
    auto ok = parse_bytes(nested(256, "deep"));
    ASSERT_EQ(ok->outcome.status, 0);
    EXPECT_EQ(text_of(ok->outcome.document), "deep");
    auto empty = parse_bytes(repeat("<a>", 255) + "<a/>" + repeat("</a>", 255));
    EXPECT_EQ(empty->outcome.status, 0);

    const std::string signedForm =
        "<XFDL xmlns='" TB_NAMESPACE_BASE_URI "/XFDL/6.5' xmlns:dsig='http://www.w3.org/2000/09/xmldsig#'>"
        "<page sid='P'><button sid='B'><signature>S</signature></button><signature sid='S'><mimedata>" +
        nested(80000) + "</mimedata></signature></page></XFDL>";
    for (const std::string &xml : {nested(257), repeat("<a>", 256) + "<a/>" + repeat("</a>", 256), signedForm}) {
        TamberlyDOMBuilder builder;
        auto p = parse_bytes(builder, xml);
        EXPECT_EQ(p->outcome.status, -1);
        EXPECT_EQ(p->outcome.document, nullptr);
        const ErrorRec *r = limit_refusal(*p, u"nesting depth limit");
        ASSERT_NE(r, nullptr);
        EXPECT_NE(r->text.find(u"256 levels"), std::u16string::npos) << utf8(r->text.c_str());
        auto next = parse_bytes(builder, "<r>ok</r>");
        EXPECT_EQ(next->outcome.status, 0);
    }
    ScopedEnv env("TAMBERLY_XML_DEPTH_LIMIT", "10");
    EXPECT_EQ(parse_bytes(nested(10))->outcome.status, 0);
    auto p = parse_bytes(nested(11));
    EXPECT_EQ(p->outcome.status, -1);
    const ErrorRec *r = limit_refusal(*p, u"nesting depth limit");
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->text.find(u"10 levels"), std::u16string::npos);
}

// One element carries at most 1,000 attributes and a document declares at most 1,000
// namespaces (distinct pairs of prefix and name), both settings; past them the document is
// refused with the limit's name before the DOM holds the element. Within them every shape
// reads: declarations repeated on many elements count once. Beyond them the DOM build
// costs the square of the count (100,000 attributes on one element took a minute). A start
// tag is counted in the document's bytes before the parser scans it.
TEST(ReadLimits, AttributesOfAnElementAndNamespacesOfADocumentAreBounded) {
    auto attributes = [](int n, const std::string &prefix = "a") {
        std::string xml = "<r";
        for (int i = 0; i < n; ++i) xml += " " + prefix + std::to_string(i) + "='v'";
        return xml + "/>";
    };
    // n sibling elements, each declaring a namespace: its own (prefix and name) or a shared one.
    auto declared = [](int n, bool distinctPrefix, bool distinctName) {
        std::string xml = "<r>";
        for (int i = 0; i < n; ++i) {
            const std::string p = distinctPrefix ? "p" + std::to_string(i) : "p";
            xml += "<" + p + ":e xmlns:" + p + "='urn:" + (distinctName ? std::to_string(i) : "x") + "'/>";
        }
        return xml + "</r>";
    };
    auto defaults = [](int n) {
        std::string xml = "<r>";
        for (int i = 0; i < n; ++i) xml += "<e xmlns='urn:" + std::to_string(i) + "'/>";
        return xml + "</r>";
    };
    // One start tag declaring n prefixes and giving an attribute in each.
    auto crowded = [](int n) {
        std::string xml = "<r";
        for (int i = 0; i < n; ++i) xml += " xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(i) + "'";
        for (int i = 0; i < n; ++i) xml += " p" + std::to_string(i) + ":a='v'";
        return xml + "/>";
    };
    const std::string eq5000 = repeat("a=b ", 5000);
    // The same ASCII text in UTF-16LE with its byte order mark: the bytes are not counted,
    // the builder's count at each start tag still holds.
    auto utf16 = [](const std::string &ascii) {
        std::string bytes = "\xFF\xFE";
        for (char c : ascii) bytes += std::string{c, '\0'};
        return bytes;
    };
    // 999 namespaces on one element beside the default one on the root: 1,000 in all.
    std::string oneElement = "<r xmlns='urn:r'><e";
    for (int i = 0; i < 999; ++i) oneElement += " xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(i) + "'";
    oneElement += "/></r>";
    const char16_t *attrLimit = u"attribute count limit", *nsLimit = u"namespace count limit";
    struct Case {
        const char *name;
        std::string xml;
        const char16_t *limit; // null: the document reads
    } const cases[] = {
        {"1,000 attributes", attributes(1000), nullptr},
        {"1,001 attributes", attributes(1001), attrLimit},
        {"200,000 attributes", attributes(200000), attrLimit},
        {"1,001 namespace declarations on one element", attributes(1001, "xmlns:p"), attrLimit},
        {"1,000 namespaces", declared(1000, true, true), nullptr},
        {"1,000 namespaces on one element and the root", oneElement, nullptr},
        {"one declaration repeated 5,000 times", declared(5000, false, false), nullptr},
        {"1,001 namespaces", declared(1001, true, true), nsLimit},
        {"1,001 prefixes of one name", declared(1001, true, false), nsLimit},
        {"1,001 names of one prefix", declared(1001, false, true), nsLimit},
        {"1,001 default namespaces", defaults(1001), nsLimit},
        {"100,000 namespaces", declared(100000, true, true), nsLimit},
        // Counted in the bytes before the parser resolves the prefixes (that took minutes).
        {"20,000 declarations and 20,000 prefixed attributes on one start tag", crowded(20000), attrLimit},
        // '=' outside start tags, or inside their values, counts for nothing.
        {"5,000 '=' in text, a comment, a CDATA section and a processing instruction",
         "<r>" + eq5000 + "<!--" + eq5000 + "--><![CDATA[<x " + eq5000 + "]]><?pi " + eq5000 + "?>" + attributes(1000) +
             "</r>", nullptr},
        {"5,000 '=' and '>' inside attribute values",
         "<r a='" + repeat("=>", 5000) + "' b=\"" + repeat("'=>", 2000) + "\"/>", nullptr},
        {"1,000 '=' inside one attribute value", "<r a='" + repeat("=", 1000) + "' b=\"" + repeat("=", 1000) + "\"/>",
         nullptr},
        {"UTF-16: 1,000 attributes after 5,000 '=' in text", utf16("<r>" + eq5000 + attributes(1000) + "</r>"), nullptr},
        {"UTF-16: 1,001 attributes", utf16(attributes(1001)), attrLimit},
        {"a document type whose subset holds '=', '>', ']' and quotes",
         "<?xml version='1.0' encoding='UTF-8'?><!DOCTYPE r [<!-- ]> '" + eq5000 +
             " --><!ENTITY e 'a]>\"=b'><?pi ]>" + eq5000 + "?><!ATTLIST s x CDATA \"]>'=\">]><r>&e;" + attributes(1000) +
             "</r>", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TamberlyDOMBuilder builder;
        auto p = parse_bytes(builder, c.xml);
        if (!c.limit) {
            EXPECT_EQ(p->outcome.status, 0);
            EXPECT_NE(p->outcome.document, nullptr);
            continue;
        }
        EXPECT_EQ(p->outcome.status, -1);
        EXPECT_EQ(p->outcome.document, nullptr);
        const ErrorRec *r = limit_refusal(*p, c.limit);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->kind, TB_ERRKIND_NEW);
        EXPECT_NE(r->text.find(u"1000 "), std::u16string::npos) << utf8(r->text.c_str());
        auto next = parse_bytes(builder, "<r>ok</r>");
        ASSERT_EQ(next->outcome.status, 0);
        EXPECT_EQ(text_of(next->outcome.document), "ok");
    }
    // Both are settings.
    {
        ScopedEnv env("TAMBERLY_XML_ATTRIBUTE_LIMIT", "10");
        EXPECT_EQ(parse_bytes(attributes(10))->outcome.status, 0);
        auto p = parse_bytes(attributes(11));
        EXPECT_EQ(p->outcome.status, -1);
        const ErrorRec *r = limit_refusal(*p, attrLimit);
        ASSERT_NE(r, nullptr);
        EXPECT_NE(r->text.find(u"10 attributes"), std::u16string::npos);
    }
    ScopedEnv env("TAMBERLY_XML_NAMESPACE_LIMIT", "5000");
    EXPECT_EQ(parse_bytes(declared(5000, true, true))->outcome.status, 0);
    auto p = parse_bytes(defaults(5001));
    EXPECT_EQ(p->outcome.status, -1);
    const ErrorRec *r = limit_refusal(*p, nsLimit);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->text.find(u"5000 namespaces"), std::u16string::npos);
}

// A malformed content model with a parameter-entity reference is refused with the
// parser's text. (Xerces-C 3.2 loses its own nodes of such a model: see .ci/lsan.supp.)
TEST(ReadLimits, MalformedContentModelIsRefused) {
    for (bool validate : {false, true}) {
        auto p = parse_bytes("<!DOCTYPE a [<!ELEMENT e (b%*>]><a/>", validate);
        EXPECT_EQ(p->outcome.status, -1);
        EXPECT_EQ(p->outcome.document, nullptr);
        const ErrorRec *r = find_error(p->records, TB_MSG_OS_ERROR, kLocParsePool);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->text.rfind(u"\nFatal Error at line ", 0), 0u) << utf8(r->text.c_str());
    }
}

// ---- the pool input ----

namespace {

struct ProgressLog {
    std::vector<std::string> calls;
};
ProgressLog *g_progress = nullptr;

class ProgressCapture {
  public:
    ProgressCapture() {
        g_progress = &log;
        ParseServices s = parse_services();
        s.progress_start = [](int32_t units) { g_progress->calls.push_back("start " + std::to_string(units)); return int32_t(0); };
        s.progress_update = [](int32_t units) { g_progress->calls.push_back("update " + std::to_string(units)); return int32_t(0); };
        s.progress_end = []() { g_progress->calls.push_back("end"); return int32_t(0); };
        previous = set_parse_services(s);
    }
    ~ProgressCapture() {
        set_parse_services(previous);
        g_progress = nullptr;
    }
    ProgressLog log;

  private:
    ParseServices previous;
};

} // namespace

TEST(PoolInput, ProgressInTwentyStepsOverTheSize) {
    struct Case {
        size_t size, block;
        std::vector<std::string> calls;
    } cases[] = {
        {0, 100, {"start 20", "end"}},
        {1000, 100, {"start 20", "update 2", "update 2", "update 2", "update 2", "update 2", "update 2", "update 2",
                     "update 2", "update 2", "update 2", "end"}},
        {39, 100, {"start 39", "update 39", "end"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        ProgressCapture capture;
        VQSObject pool = make_pool(std::string(c.size, 'x'));
        ASSERT_NE(pool, nullptr);
        {
            PoolBinInputStream stream(pool, true);
            std::vector<XMLByte> buffer(c.block);
            size_t total = 0;
            while (size_t n = stream.readBytes(buffer.data(), buffer.size())) total += n;
            EXPECT_EQ(total, c.size);
            EXPECT_EQ(stream.curPos(), c.size);
            EXPECT_EQ(stream.getContentType(), nullptr);
        }
        EXPECT_EQ(capture.log.calls, c.calls);
        DPClose(&pool);
    }
}

TEST(PoolInput, StreamDeletedEarlyEndsItsLevelOnce) {
    ProgressCapture capture;
    VQSObject pool = make_pool(std::string(400, 'x'));
    {
        PoolBinInputStream stream(pool, true);
        XMLByte buffer[10];
        EXPECT_EQ(stream.readBytes(buffer, sizeof buffer), 10u);
    }
    EXPECT_EQ(capture.log.calls, (std::vector<std::string>{"start 20", "end"}));
    DPClose(&pool);
}

TEST(PoolInput, WithoutProgressNothingIsReported) {
    ProgressCapture capture;
    VQSObject pool = make_pool("<r/>");
    {
        PoolBinInputStream stream(pool, false);
        XMLByte buffer[16];
        EXPECT_EQ(stream.readBytes(buffer, sizeof buffer), 4u);
        EXPECT_EQ(stream.readBytes(buffer, sizeof buffer), 0u);
    }
    EXPECT_TRUE(capture.log.calls.empty());
    DPClose(&pool);
}

TEST(PoolInput, PoolEncodingOverridesNothingWhenUnset) {
    VQSObject pool = make_pool("<r/>");
    PoolInputSource source(pool, u"sys-id");
    EXPECT_TRUE(source.valid());
    EXPECT_EQ(source.getEncoding(), nullptr);
    EXPECT_EQ(std::u16string_view(source.getSystemId()), u"sys-id");
    EXPECT_EQ(source.getPublicId(), nullptr);
    DPClose(&pool);
}

TEST(PoolInput, MissingPoolGivesNoStream) {
    PoolInputSource source(nullptr);
    EXPECT_FALSE(source.valid());
    EXPECT_EQ(source.makeStream(), nullptr);
    clear_errors();
    PoolBinInputStream stream(nullptr, false);
    XMLByte buffer[4];
    EXPECT_EQ(stream.readBytes(buffer, sizeof buffer), 0u);
    auto records = thread_errors();
    EXPECT_NE(find_error(records, TB_MSG_INVALID_PARAMETERS, kLocDPReadAvailableIntoBuffer), nullptr);
    EXPECT_NE(find_error(records, TB_MSG_CALL_FAILED, kLocPoolStreamRead), nullptr);
}
