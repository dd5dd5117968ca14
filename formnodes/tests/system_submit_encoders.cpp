// The submission canonicalizers with the system started: the votes on method URIs, the
// URL-encoded body checked byte for byte against Python's urllib and read back with
// parse_qsl and html.unescape, and the multipart body read back with Python's email
// parser (names, values, enclosures, the form part, hostile names and values).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "Canonicalizer.h"
#include "MIMEManager.h"
#include "VQSUserData.h"
#include "VotingMember.h"
#include "encoders/html.h"
#include "encoders/rfc1867.h"
#include "literals_fixture.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/xfdl_namespace.h"

using namespace nctest;
namespace fs = std::filesystem;
namespace enc = tb::nodecompat::encoders;

namespace {

constexpr const char16_t *kHtmlClass = u"com.Tamberly.parsers.html.HTMLCanonicalizer";
constexpr const char16_t *kMultipartClass = u"com.Tamberly.parsers.rfc1867.RFC1867Canonicalizer";
// The empty u"" literal in front makes the macro's text part of one UTF-16 literal by
// concatenation, so TB_NAMESPACE_BASE_URI has to expand to a string literal; a variable would not
// compile here.
const std::u16string kBase = u"" TB_NAMESPACE_BASE_URI;
// Both paths are compared with case by the votes, so their spelling matters. They hold neither
// version nor options; write_as adds "/6.5?" and the options after them.
const std::u16string kUrlEncodedPath = u"/XFDL/C14N/application/x-www-form-urlencoded";
const std::u16string kMultipartPath = u"/XFDL/C14N/multipart/form-data";
// Read flags: no compute system, no controlled options (the form stays as written).
constexpr uint32_t kPlainRead = 0x2 | 0x8 | kSkipIdentifierCheck;

std::u16string wide(const std::string &s) { return tb::platform::utf8_to_utf16(s); }
std::string utf8(const std::u16string &s) { return tb::platform::utf16_to_utf8(s); }

// A private folder for the files of one test, removed with the object.
struct Folder {
    fs::path path;
    // mkdtemp writes the final name into its argument, so the template has to be a writable array.
    // If it fails, path stays empty and the files of the test cannot be placed where they belong.
    Folder() {
        char tmpl[] = "/tmp/tb_nc_submit_XXXXXX";
        if (::mkdtemp(tmpl)) path = tmpl;
    }
    ~Folder() {
        // The overload that takes an error code is used because a destructor must not throw; a
        // folder that cannot be removed is left behind without failing the test.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string write(const std::string &name, const std::string &bytes) const {
        fs::path p = path / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement. A
        // program that opens the returned path therefore finds the whole file. Binary mode keeps
        // CR LF and zero bytes as given.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
};

// Python's output for `program` run over a file holding `input` (its path is argv[1]).
std::string python_over(const std::string &program, const std::string &input) {
    // The folder has to live until Python is done with the file. The return value is computed
    // before the destructor runs, so the file is still there while the program reads it.
    Folder folder;
    return run_python(program, "'" + folder.write("input", input) + "'");
}

std::vector<std::string> lines_of(const std::string &text) {
    // A final line end adds no empty entry, but an empty line in between is kept: "a\n\nb\n" gives
    // "a", "" and "b". Callers that compare counts or positions rely on this.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A form of XFDL 6.5 with the given pages (the elements inside the root).
std::string form_of(const std::string &pages) {
    // The same URI is bound as the default namespace and to the prefix xfdl, so the plain element
    // names used in the tests are XFDL elements. An empty `pages` gives a root with no page at
    // all.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"") + kXfdl65 + "\" xmlns:xfdl=\"" +
           kXfdl65 + "\">\n" + pages + "</XFDL>\n";
}

// Leaves the element at `reference` out of the transmission, as the transmit marking does.
void exclude(const Form &form, const char16_t *reference) {
    // The reference names a page ("PAGE2"), an item ("PAGE1.NAME") or an option
    // ("PAGE1.CITY.label"). The bit is added to the flags already there, so other marks on the
    // element survive. A failed ASSERT here leaves only this helper; the calling test goes on.
    VQSObject element = element_at(form, reference);
    ASSERT_NE(element, nullptr) << utf8(reference);
    uint32_t flags = 0;
    ASSERT_EQ(Node_GetXFDLFlags(element, &flags), 0);
    ASSERT_EQ(Node_SetXFDLFlags(element, flags | 0x01), 0);
    VQSObject_ReleaseRef(element);
}

// The canonicalizer the object model elects for `uri` (a reference the caller releases).
VQSObject elected(const std::u16string &uri) {
    // The result starts as null and a failed lookup is only reported, since ASSERT cannot be used
    // in a function that returns a value. Callers have to check for null before they use the
    // object.
    VQSObject m = manager();
    VQSObject c = nullptr;
    EXPECT_EQ(ObjectModelManager_LookupCanonicalizerW(m, uri.c_str(), &c), 0);
    VQSObject_ReleaseRef(m);
    return c;
}

// The C function answers 0 for yes, which is turned into a bool here. A null object is never an
// instance, so a failed election shows up as false.
bool is_a(VQSObject object, const char16_t *className) {
    return object && VQSObject_IsInstanceOfW(object, className) == 0;
}

// One write straight through a canonicalizer's WriteDOM.
struct Written {
    // Starts as a failure, so a Written that no write has filled cannot pass for a good one. Tests
    // check it before they look at the bytes or the type.
    int32_t status = -1;
    std::string bytes;
    std::string type; // the content type handed back ("<none>" when none)
};

// Writes into a memory pool and copies the outcome into a Written, so that callers have nothing to
// free. The length must be asked before DPClose, which ends the pool, while the buffer is read
// after it and then freed. Buffer and content type come from different allocators and go back
// through zt_free and cp_freeW respectively.
Written write_dom(VQSObject canonicalizer, VQSObject root, const std::u16string &uri, uint32_t flags,
                  const char16_t *mime) {
    Written w;
    void *buffer = nullptr;
    VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
    TBWChar *type = nullptr;
    w.status = pool ? Canonicalizer_WriteDOMW(canonicalizer, root, pool, uri.c_str(), mime, flags, &type) : -1;
    const int32_t length = pool ? DPTell(pool) : 0;
    if (pool) DPClose(&pool);
    // Copied by length and not as a C string, because a body may hold zero bytes.
    if (buffer && length > 0) w.bytes.assign(static_cast<char *>(buffer), static_cast<size_t>(length));
    zt_free(buffer);
    w.type = type ? utf8(type) : "<none>";
    cp_freeW(type);
    return w;
}

// A write of `form` by the canonicalizer elected for `path` (after the namespace base)
// followed by the version and options the form writer adds.
Written write_as(const Form &form, const std::u16string &path, uint32_t flags, const char16_t *mime,
                 const std::u16string &options = u"encoding=UTF-8&") {
    // For the multipart path this gives the base followed by
    // "/XFDL/C14N/multipart/form-data/6.5?encoding=UTF-8&". The same URI serves twice: its prefix
    // elects the canonicalizer, and its options, such as triggeritem_reference, reach the write.
    const std::u16string uri = kBase + path + u"/6.5?" + options;
    VQSObject c = elected(uri);
    EXPECT_NE(c, nullptr);
    // Without a canonicalizer the default Written goes back with status -1, so the caller's check
    // of the status stops the test before an empty body is compared.
    Written w = c ? write_dom(c, form.root, uri, flags, mime) : Written{};
    if (c) VQSObject_ReleaseRef(c);
    return w;
}

// ---- votes ----

int32_t score(VQSObject canonicalizer, VQSObject request, int32_t *status) {
    // Asks one canonicalizer directly for its vote, without the election. The request goes in as
    // an array of one value, and the outcome of the call comes back through `status`, apart from
    // the score, because a score of 0 is a valid answer and not an error.
    VQSObject member = nullptr;
    EXPECT_EQ(Canonicalizer_GetVotingMember(canonicalizer, &member), 0);
    // A value that no case expects: if the vote returned without writing a score, -7 would be seen
    // instead of being mistaken for 0.
    int32_t s = -7;
    *status = member ? VMCastVoteW(member, 1, u"Canonicalizer.vote", &request, 1, &s) : -1;
    if (member) VQSObject_ReleaseRef(member);
    return s;
}

// The vote takes its arguments as typed objects, so the URI has to be wrapped. The caller releases
// the object. EXPECT with a null check stands in for ASSERT, which needs a void function.
VQSObject typed_string(const std::u16string &text) {
    VQSObject value = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0);
    EXPECT_NE(value, nullptr);
    if (value) {
        EXPECT_EQ(VQUDSetStringW(value, text.c_str()), 0);
    }
    return value;
}

TEST(SubmitVotes, PrefixesScore95WhateverFollowsAndOtherCaseNothing) {
    VQSObject html = elected(kBase + kUrlEncodedPath);
    VQSObject multipart = elected(kBase + kMultipartPath);
    // The classes are checked first, since the expected columns below are tied to them: a swapped
    // pair would otherwise show only as a row of confusing scores.
    ASSERT_TRUE(is_a(html, kHtmlClass));
    ASSERT_TRUE(is_a(multipart, kMultipartClass));
    struct Case {
        std::u16string uri;
        int32_t html, multipart;
    } cases[] = {
        {kBase + kUrlEncodedPath, 95, 0},
        {kBase + kUrlEncodedPath + u"/6.5?format_computes=on&encoding=UTF-8&triggeritem_reference=PAGE1.B&", 95, 0},
        {kBase + kUrlEncodedPath + u"?encoding=UTF-8&", 95, 0},
        {kBase + u"/XFDL/C14N/application/X-WWW-Form-Urlencoded/6.5?", 0, 0},
        {kBase + kMultipartPath + u"/6.5?encoding=UTF-8&", 0, 95},
        {kBase + u"/XFDL/C14N/Multipart/Form-Data/6.5?", 0, 0},
        {kBase + u"/XFDL/C14N/multipart/form", 0, 0}, // shorter than the prefix
        {u"http://elsewhere.example/XFDL/C14N/multipart/form-data/6.5?", 0, 0},
        {kBase + u"/XFDL/C14N/application/vnd.xfdl/6.5?", 0, 0},
        {u"", 0, 0},
    };
    // Each URI is put to both voters. The path followed directly by "?encoding=UTF-8&", with no
    // version, still scores 95 for its own class, while the same path in mixed case scores 0. The
    // status must be 0 in both situations, as a refusal to take a URI is still a successful vote.
    for (const Case &c : cases) {
        VQSObject request = typed_string(c.uri);
        int32_t st = -1;
        EXPECT_EQ(score(html, request, &st), c.html) << utf8(c.uri);
        EXPECT_EQ(st, 0);
        EXPECT_EQ(score(multipart, request, &st), c.multipart) << utf8(c.uri);
        EXPECT_EQ(st, 0);
        VQSObject_ReleaseRef(request);
    }
    // The election over every registered canonicalizer gives the same objects each time:
    // one of each class was registered at start-up.
    VQSObject again = elected(kBase + kUrlEncodedPath + u"/6.5?encoding=UTF-8&");
    // `html` is still held at this point, so an equal address means the same object and not a new
    // one that happens to sit in freed memory.
    EXPECT_EQ(again, html);
    VQSObject_ReleaseRef(again);
    again = elected(kBase + kMultipartPath + u"?");
    EXPECT_EQ(again, multipart);
    VQSObject_ReleaseRef(again);
    VQSObject_ReleaseRef(html);
    VQSObject_ReleaseRef(multipart);
}

TEST(SubmitVotes, ARequestThatIsNoStringFailsTheVote) {
    VQSObject html = elected(kBase + kUrlEncodedPath);
    ASSERT_NE(html, nullptr);
    VQSObject request = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0);
    ASSERT_NE(request, nullptr);
    // The request has the right class but holds the number 7 instead of a string, so it is the
    // type of the value that the vote has to reject.
    ASSERT_EQ(VQUDSetUnsignedLong(request, 7), 0);
    clear_errors();
    // Set to success beforehand, so that the nonzero status checked below can only come from the
    // call. The score is expected to be 0 here and not the -7 that score() starts with, so a
    // failing vote still writes its result.
    int32_t st = 0;
    EXPECT_EQ(score(html, request, &st), 0);
    EXPECT_NE(st, 0);
    EXPECT_NE(find_error(thread_errors(), 118, 3114), nullptr);
    clear_errors();
    VQSObject_ReleaseRef(request);
    VQSObject_ReleaseRef(html);
}

// ---- the URL encoder ----

// Python's encoding of each text (given as UTF-16 code units): characters above U+00FF
// first become "&#N;" (a lone surrogate as U+FFFD), then quote_plus with the safe set
// "$-_.!*'()," in Latin-1; Python keeps "~", which the form encoder writes "%7E".
const char *kPyUrlEncode = R"(
import sys, urllib.parse
for line in open(sys.argv[1]).read().split():
    s = bytes.fromhex(line).decode("utf-16-le", "surrogatepass")
    t = "".join(c if ord(c) <= 0xFF else "&#%d;" % (0xFFFD if 0xD800 <= ord(c) <= 0xDFFF else ord(c)) for c in s)
    print(urllib.parse.quote_plus(t, safe="$-_.!*'(),", encoding="latin-1").replace("~", "%7E"))
)";

// Gives the code units low byte first, as the "utf-16-le" decoder in Python expects: U+20AC
// becomes AC 20. Hex carries spaces, line breaks and lone surrogates through a text file with one
// text per line; written raw they would split the lines or be invalid UTF-8.
std::string utf16le_hex(const std::u16string &s) {
    std::string bytes;
    for (char16_t c : s) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return pycodecs::hex(bytes);
}

TEST(SubmitUrlEncoding, MatchesPythonsQuotePlusWithTheFormsSafeSet) {
    std::u16string everyLatin1;
    // Runs over the 255 characters from U+0001 to U+00FF. The counter has 16 bits, so it passes
    // 0xFF and the loop ends; an 8-bit one would wrap to 0 and never stop.
    for (char16_t c = 1; c <= 0xFF; ++c) everyLatin1 += c;
    const std::vector<std::u16string> texts = {
        u"Ada Lovelace & co",
        everyLatin1,
        u"caf\u00e9 ~ *'()!$,-_. +%=&#;",
        u"\u20ac 5",                          // above Latin-1
        u"clef \U0001D11E.",                  // a surrogate pair: one code point
        std::u16string(u"lone ") + char16_t(0xD800) + u"x" + char16_t(0xDC00), // halves alone
        u"\u0100\uFFFF",
    };
    std::string input;
    for (const std::u16string &t : texts) input += utf16le_hex(t) + "\n";
    const std::vector<std::string> expected = lines_of(python_over(kPyUrlEncode, input));
    // The Python program splits its input at white space, so an empty text would vanish and shift
    // the later results. The sizes are compared first, and with ASSERT, because the loop below
    // indexes both lists.
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(enc::url_encode(texts[i]), expected[i]) << i;
    // The Part's own examples.
    EXPECT_EQ(enc::url_encode(u"\u00e9"), "%E9");
    EXPECT_EQ(enc::url_encode(u"a b&c"), "a+b%26c");
    EXPECT_EQ(enc::url_encode(u"~*'"), "%7E*'");
}

// ---- URL-encoded forms ----

// The pairs of a body as Python reads them: parse_qsl in Latin-1, then html.unescape;
// each pair as "name=value" in UTF-8 hex.
const char *kPyPairs = R"(
import sys, urllib.parse, html
body = open(sys.argv[1], "rb").read().decode("ascii")
for n, v in urllib.parse.parse_qsl(body, keep_blank_values=True, encoding="latin-1"):
    print(html.unescape(n).encode("utf-8").hex(), html.unescape(v).encode("utf-8").hex())
)";

// Python decodes the body as ASCII, so any unescaped byte above 0x7F makes it fail there. A body
// of just "&" holds no pair and gives an empty list.
std::vector<std::pair<std::string, std::string>> pairs_of(const std::string &body) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string &line : lines_of(python_over(kPyPairs, body))) {
        // Hex has no spaces, so the first one always parts name from value. An empty value leaves
        // nothing after the space and decodes to an empty string.
        const size_t space = line.find(' ');
        out.emplace_back(pycodecs::unhex(line.substr(0, space)), pycodecs::unhex(line.substr(space + 1)));
    }
    return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Each case states the body twice, as exact bytes and as the pairs that a reader gets out of it.
// The bytes fix the order, the escapes and the page prefix; the pairs show that a standard parser
// recovers the original text. The excluded cells in the popup case show that a cell need not be
// transmitted itself for its value to be used.
TEST(SubmitUrlEncoded, FormsGiveTheirTransmittedPairs) {
    struct Case {
        const char *what;
        std::string pages;
        std::vector<const char16_t *> excluded;
        std::string bytes; // exact body
        Pairs pairs;
    } cases[] = {
        {"one page, two fields; a left-out option and an empty value give nothing",
         "<page sid=\"PAGE1\">"
         "<field sid=\"NAME\"><value>Ada Lovelace &amp; co</value></field>"
         "<field sid=\"NOTE\"><value>\u00e9~*'</value></field>"
         "<field sid=\"CITY\"><label>City</label><value></value></field>"
         "</page>",
         {u"PAGE1.CITY.label"},
         "NAME=Ada+Lovelace+%26+co&NOTE=%E9%7E*'",
         {{"NAME", "Ada Lovelace & co"}, {"NOTE", "\u00e9~*'"}}},
        {"two pages: page sid, '-', item sid; a page whose items are all left out still counts",
         "<page sid=\"PAGE1\"><field sid=\"NAME\"><value>Ada</value></field></page>"
         "<page sid=\"PAGE2\"><field sid=\"CITY\"><value>Z\u00fcrich</value></field></page>"
         "<page sid=\"PAGE3\"><field sid=\"GONE\"><value>x</value></field></page>",
         {u"PAGE3.GONE"},
         "PAGE1-NAME=Ada&PAGE2-CITY=Z%FCrich",
         {{"PAGE1-NAME", "Ada"}, {"PAGE2-CITY", "Z\u00fcrich"}}},
        {"a left-out page does not count",
         "<page sid=\"PAGE1\"><field sid=\"NAME\"><value>Ada</value></field></page>"
         "<page sid=\"PAGE2\"><field sid=\"CITY\"><value>Bern</value></field></page>",
         {u"PAGE2"},
         "NAME=Ada",
         {{"NAME", "Ada"}}},
        {"a radio group gives one pair: the group, the sid of the radio that is on",
         "<page sid=\"PAGE1\">"
         "<radio sid=\"R1\"><value>off</value><group>COLOR</group></radio>"
         "<radio sid=\"R2\"><value>on</value><group>COLOR</group></radio>"
         "<radio sid=\"R3\"><value>off</value><group>COLOR</group></radio>"
         "</page>",
         {},
         "COLOR=R2",
         {{"COLOR", "R2"}}},
        {"popups and lists give the value of the cell they name",
         "<page sid=\"PAGE1\">"
         "<cell sid=\"C1\"><value>Red</value></cell>"
         "<cell sid=\"C2\"><value>Green &amp; Blue</value></cell>"
         "<popup sid=\"P\"><value>C2</value></popup>"
         "<list sid=\"L\"><value>C1</value></list>"
         "</page>",
         {u"PAGE1.C1", u"PAGE1.C2"},
         "P=Green+%26+Blue&L=Red",
         {{"P", "Green & Blue"}, {"L", "Red"}}},
        {"characters beyond Latin-1 travel as character references",
         "<page sid=\"PAGE1\"><field sid=\"T\"><value>\u20ac \U0001D11E \u00ff</value></field></page>",
         {},
         "T=%26%238364%3B+%26%23119070%3B+%FF",
         {{"T", "\u20ac \U0001D11E \u00ff"}}},
        {"nothing to transmit gives the single byte '&'",
         "<page sid=\"PAGE1\"><field sid=\"NAME\"><value>Ada</value></field></page>",
         {u"PAGE1.NAME"},
         "&",
         {}},
        {"a form without pages gives '&' too", "", {}, "&", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Form form;
        ASSERT_TRUE(read_form(form_of(c.pages), form, kPlainRead));
        // The marks have to be set before the write. Flag 0x80 then makes them stand as they are,
        // so each case decides by itself what is transmitted.
        for (const char16_t *ref : c.excluded) exclude(form, ref);
        const Written w = write_as(form, kUrlEncodedPath, 0x80, nullptr);
        ASSERT_EQ(w.status, 0);
        EXPECT_EQ(w.bytes, c.bytes);
        // The pairs are compared as a list, so order counts as well. For the character references,
        // "%26%238364%3B" is first read as "&#8364;" and html.unescape then makes the euro sign of
        // it.
        EXPECT_EQ(pairs_of(w.bytes), c.pairs);
        // No content type was passed in, so this is the one that the canonicalizer names by
        // itself.
        EXPECT_EQ(w.type, "application/x-www-form-urlencoded");
    }
}

TEST(SubmitUrlEncoded, TheFormWriterElectsItAndTheContentTypeIsEchoed) {
    Form form;
    ASSERT_TRUE(read_form(form_of("<page sid=\"PAGE1\"><field sid=\"NAME\"><value>Ada</value></field></page>"), form,
                          kPlainRead));
    // The second type carries a parameter with quotes. It must come back character for character,
    // and the body must be the same for both types.
    const char16_t *types[] = {u"application/x-www-form-urlencoded",
                               u"application/x-www-form-urlencoded; charset=\"ISO-8859-1\""};
    for (const char16_t *type : types) {
        void *buffer = nullptr;
        VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
        ASSERT_NE(pool, nullptr);
        TBWChar *written = nullptr;
        // No transmit marking: the form is sent as it stands.
        EXPECT_EQ(ZFLWriteDocumentPoolW(form.node, pool, nullptr, 0x80, type, &written), 0);
        const int32_t length = DPTell(pool);
        DPClose(&pool);
        // The length is clamped because DPTell returns a signed number, and a negative one would
        // turn into a huge size in the string's constructor.
        EXPECT_EQ(std::string(static_cast<char *>(buffer), length > 0 ? length : 0), "NAME=Ada");
        zt_free(buffer);
        EXPECT_EQ(utf8(written ? written : u"<none>"), utf8(type));
        cp_freeW(written);
    }
}

TEST(SubmitUrlEncoded, MissingArgumentsAreRefused) {
    VQSObject html = elected(kBase + kUrlEncodedPath);
    ASSERT_NE(html, nullptr);
    clear_errors();
    const Written w = write_dom(html, nullptr, kBase + kUrlEncodedPath, 0, nullptr);
    // write_dom also answers -1 when it cannot open a pool, so the status alone does not prove
    // that the null node was refused. The recorded error below does.
    EXPECT_EQ(w.status, -1);
    EXPECT_EQ(w.type, "<none>");
    // The node is refused by the function, naming it, before the encoder is reached.
    const auto errors = thread_errors();
    const ErrorRec *refused = find_error(errors, 107);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->text, u"Canonicalizer_WriteDOM: the node (its second argument) is null");
    clear_errors();
    VQSObject_ReleaseRef(html);
}

// ---- multipart ----

struct PartSeen {
    // An empty string stands for something absent: no filename parameter, or no content-type
    // header on the part. The payload is what is left after the transfer encoding has been undone,
    // so for an enclosure it holds the file's own bytes.
    std::string name, filename, type, payload;
    // Compares all four fields, which lets whole vectors of parts be compared in one EXPECT_EQ.
    bool operator==(const PartSeen &) const = default;
};

// The test framework uses this to print parts when a comparison fails. The payload is shown in hex
// since it may be binary or hold line breaks.
std::ostream &operator<<(std::ostream &o, const PartSeen &p) {
    return o << "{" << p.name << " | " << p.filename << " | " << p.type << " | " << pycodecs::hex(p.payload) << "}";
}

// The parts of a body as Python's email parser reads it, given the content type handed
// back; the parser must find no defect, no preamble and nothing after the closing line,
// and no part may carry a header that form text smuggled in ("X-Evil").
const char *kPyParts = R"(
import sys, email.policy
from email.parser import BytesParser
ctype, body = open(sys.argv[1], "rb").read().split(b"\n", 1)
msg = BytesParser(policy=email.policy.HTTP).parsebytes(b"Content-Type: " + ctype + b"\r\n\r\n" + body)
assert msg.is_multipart() and not msg.defects and not msg.preamble and not msg.epilogue
for p in msg.iter_parts():
    assert not p.defects and "X-Evil" not in p
    name = p.get_param("name", header="content-disposition") or ""
    fn = p.get_filename() or ""
    ct = p.get_content_type() if "content-type" in p else ""
    print(name.encode().hex(), fn.encode().hex(), ct.encode().hex(), p.get_payload(decode=True).hex())
)";

std::vector<PartSeen> parts_of(const Written &w) {
    std::vector<PartSeen> out;
    // The content type goes on the first line and the body after it; the Python program splits
    // only once, so line breaks inside the body are untouched. The type is needed because it alone
    // tells the parser the boundary.
    for (const std::string &line : lines_of(python_over(kPyParts, w.type + "\n" + w.bytes))) {
        // Fields are parted by single spaces, so neighbouring spaces mean empty fields: "41   42"
        // is the name "A", no file name, no type and the payload "B". The added space ends the
        // last field too, even when the payload is empty.
        std::istringstream in(line + " ");
        std::string f[4];
        for (std::string &s : f) std::getline(in, s, ' ');
        out.push_back({pycodecs::unhex(f[0]), pycodecs::unhex(f[1]), pycodecs::unhex(f[2]), pycodecs::unhex(f[3])});
    }
    return out;
}

// Order and repeated names are lost in the set, so this suits tests that ask only which parts were
// sent.
std::set<std::string> names_of(const std::vector<PartSeen> &parts) {
    std::set<std::string> names;
    for (const PartSeen &p : parts) names.insert(p.name);
    return names;
}

// The boundary of a content type written by the canonicalizer.
std::string boundary_of(const std::string &type) {
    // With position 0 as the limit, rfind tests for a prefix without searching further. Everything
    // behind the key counts as the boundary. Another type gives an empty string, which the
    // callers' checks on size or position then catch.
    const std::string key = "multipart/form-data; boundary=";
    return type.rfind(key, 0) == 0 ? type.substr(key.size()) : std::string();
}

TEST(SubmitMultipart, FieldPartsCarryNamesAndValuesExactly) {
    // The line ends in the values are written as character references, because an XML parser turns
    // a literal CR or CR LF into a single LF. The value of TRAP has lines shaped like a delimiter
    // and like a closing, yet has to arrive in one piece. EMPTY has no counterpart in the expected
    // list, since an empty value gives no part.
    struct Case {
        const char *what;
        std::string pages;
        std::vector<PartSeen> parts;
        std::vector<const char16_t *> excluded;
    } cases[] = {
        {"one page: values keep their own line ends; a value holding a delimiter stays one value",
         "<page sid=\"PAGE1\">"
         "<field sid=\"NAME\"><value>Ada \u00e9</value></field>"
         "<field sid=\"CRLF\"><value>line1&#13;&#10;</value></field>"
         "<field sid=\"LF\"><value>x&#10;</value></field>"
         "<field sid=\"CR\"><value>y&#13;</value></field>"
         "<field sid=\"TRAP\"><value>a&#13;&#10;--RFC1867-VQCE-boundary-&#13;&#10;--&#13;&#10;b</value></field>"
         "<field sid=\"EMPTY\"><value></value></field>"
         "</page>",
         {{"NAME", "", "", "Ada \u00e9"},
          {"CRLF", "", "", "line1\r\n"},
          {"LF", "", "", "x\n"},
          {"CR", "", "", "y\r"},
          {"TRAP", "", "", "a\r\n--RFC1867-VQCE-boundary-\r\n--\r\nb"}},
         {}},
        {"two pages: page identifier, '-', item identifier",
         "<page sid=\"PAGE1\"><field sid=\"A\"><value>1</value></field></page>"
         "<page sid=\"PAGE2\"><field sid=\"B\"><value>2</value></field></page>",
         {{"PAGE1-A", "", "", "1"}, {"PAGE2-B", "", "", "2"}},
         {}},
        {"a radio group is named by its group and valued by the radio that is on",
         "<page sid=\"PAGE1\">"
         "<radio sid=\"R1\"><value>off</value><group>COLOR</group></radio>"
         "<radio sid=\"R2\"><value>on</value><group>COLOR</group></radio>"
         "</page>",
         {{"COLOR", "", "", "R2"}},
         {}},
        {"popups give the value of the cell they name",
         "<page sid=\"PAGE1\"><cell sid=\"C1\"><value>Red</value></cell>"
         "<popup sid=\"P\"><value>C1</value></popup></page>",
         {{"P", "", "", "Red"}},
         {u"PAGE1.C1"}},
        {"hostile names stay one parameter and add no header",
         "<page sid=\"PAGE1\">"
         "<radio sid=\"R1\"><value>on</value><group>a\"; filename=\"evil.exe</group></radio>"
         "<radio sid=\"R2\"><value>on</value><group>b&#13;&#10;content-type: text/html</group></radio>"
         "</page>",
         {{"a%22; filename=%22evil.exe", "", "", "R1"}, {"b%0D%0Acontent-type: text/html", "", "", "R2"}},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Form form;
        ASSERT_TRUE(read_form(form_of(c.pages), form, kPlainRead));
        for (const char16_t *ref : c.excluded) exclude(form, ref);
        const Written w = write_as(form, kMultipartPath, 0x80, nullptr);
        ASSERT_EQ(w.status, 0);
        // In the case with hostile names the quote becomes %22, so the would-be filename parameter
        // stays inside the name and the part's file name is empty. CR LF becomes %0D%0A, so the
        // second group cannot begin a header line and the type stays empty.
        EXPECT_EQ(parts_of(w), c.parts);
    }
}

TEST(SubmitMultipart, NothingToSendGivesOnlyTheClosingLine) {
    Form form;
    ASSERT_TRUE(read_form(form_of("<page sid=\"PAGE1\"><field sid=\"A\"><value>1</value></field></page>"), form,
                          kPlainRead));
    // Leaving out the page leaves out everything on it, so no part is written.
    exclude(form, u"PAGE1");
    const Written w = write_as(form, kMultipartPath, 0x80, nullptr);
    ASSERT_EQ(w.status, 0);
    const std::string boundary = boundary_of(w.type);
    // Even an empty submission needs its closing line, which is why the body is not empty. Both
    // sides use the boundary from the content type, so this also ties the announced boundary to
    // the one in the body.
    EXPECT_EQ(w.bytes, "--" + boundary + "--\r\n");
}

TEST(SubmitMultipart, BoundariesAreRandomAndAnnouncedWithTheBody) {
    Form form;
    ASSERT_TRUE(read_form(form_of("<page sid=\"PAGE1\"><field sid=\"A\"><value>1</value></field></page>"), form,
                          kPlainRead));
    const Written first = write_as(form, kMultipartPath, 0x80, nullptr);
    const Written second = write_as(form, kMultipartPath, 0x80, nullptr);
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(second.status, 0);
    for (const Written *w : {&first, &second}) {
        const std::string boundary = boundary_of(w->type);
        // The random tail has 32 hex digits, which is 16 bytes at two digits each. This is an
        // ASSERT because the checks after it cut the body by the boundary's size.
        ASSERT_EQ(boundary.size(), enc::kBoundaryPrefix.size() + 32) << w->type;
        EXPECT_EQ(boundary.rfind(enc::kBoundaryPrefix, 0), 0u);
        EXPECT_EQ(boundary.find_first_not_of("0123456789ABCDEF", enc::kBoundaryPrefix.size()), std::string::npos);
        EXPECT_EQ(w->bytes.rfind("--" + boundary + "\r\n", 0), 0u);
        // The closing line is 6 characters longer than the boundary: two dashes before it, two
        // after it, and CR LF.
        EXPECT_EQ(w->bytes.substr(w->bytes.size() - boundary.size() - 6), "--" + boundary + "--\r\n");
    }
    // Two writes in the same second differ.
    EXPECT_NE(boundary_of(first.type), boundary_of(second.type));
}

// A random source that gives the bytes of `script` in turn (zeros after them).
std::vector<uint8_t> &script() {
    // The random source is passed as a plain function pointer and cannot carry state, so its bytes
    // live in a static. They outlast a single draw, and each use has to set or clear them first.
    static std::vector<uint8_t> bytes;
    return bytes;
}
int32_t scripted_random(uint8_t *out, size_t count) {
    // Takes bytes from the front one at a time, so successive draws go on where the last one
    // ended. Running out is not an error: the rest is filled with zeros and the result is still 0.
    for (size_t i = 0; i < count; ++i) {
        if (script().empty()) {
            out[i] = 0;
        } else {
            out[i] = script().front();
            script().erase(script().begin());
        }
    }
    return 0;
}
// Reports failure through its result and leaves the buffer unwritten, so the caller must not use
// what is in it.
int32_t failing_random(uint8_t *, size_t) { return -1; }

TEST(SubmitMultipart, ABoundaryThatOccursInAPartIsDrawnAgain) {
    const std::string first = std::string(enc::kBoundaryPrefix) + std::string(32, '1');
    const std::string second = std::string(enc::kBoundaryPrefix) + "22222222222222222222222222222222";
    // The script holds two draws of 16 bytes. The 0x11 bytes give thirty-two "1" digits, a
    // boundary that stands in the middle of the second part, so it is dropped; the 0x22 bytes then
    // give the one that is kept. If a draw took another number of bytes, the two would no longer
    // line up with the expected texts.
    script() = std::vector<uint8_t>(16, 0x11);
    script().insert(script().end(), 16, 0x22);
    std::string boundary;
    ASSERT_EQ(enc::choose_boundary({"value", "a " + first + " b"}, &scripted_random, &boundary), 0);
    EXPECT_EQ(boundary, second);
    // Without such a part the first draw stands.
    script() = std::vector<uint8_t>(16, 0x11);
    ASSERT_EQ(enc::choose_boundary({"value"}, &scripted_random, &boundary), 0);
    EXPECT_EQ(boundary, first);
    // A source that keeps drawing a boundary that occurs, or no data at all, fails.
    script().clear();
    // With an empty script each draw gives zeros, so the boundary is the same every time and
    // always occurs in the part. The call has to give up after a limited number of draws instead
    // of looping for ever.
    const std::string zeros = std::string(enc::kBoundaryPrefix) + std::string(32, '0');
    EXPECT_EQ(enc::choose_boundary({zeros}, &scripted_random, &boundary), -1);
    // There are no parts that could clash here, so the failure can only come from the random
    // source.
    EXPECT_EQ(enc::choose_boundary({}, &failing_random, &boundary), -1);
}

TEST(SubmitMultipart, DispositionValuesAndFileNames) {
    struct Escape {
        std::string in, out;
    } escapes[] = {
        {"plain name", "plain name"},
        {"a\"b", "a%22b"},
        {"x\r\ny", "x%0D%0Ay"},
        {"caf\xc3\xa9;=%", "caf\xc3\xa9;=%"},
    };
    // Only the quote, CR and LF are replaced in these cases. The UTF-8 bytes of the accented
    // letter and the characters ";", "=" and "%" pass through unchanged.
    for (const Escape &e : escapes) EXPECT_EQ(enc::escape_disposition_value(e.in), e.out) << e.in;
    struct Name {
        std::u16string path, name;
    } names[] = {
        {u"report.bin", u"report.bin"}, {u"C:\\dir\\sub/report.bin", u"report.bin"},
        {u"/tmp/dir/", u"dir"},         {u"a\\b\\", u"b"},
        {u"//", u""},                   {u"", u""},
    };
    // Both kinds of slash separate, whatever the platform, and a path may mix them. Separators at
    // the end are dropped first, so "/tmp/dir/" gives "dir"; a path of nothing but separators has
    // no name and gives an empty one.
    for (const Name &n : names) EXPECT_EQ(utf8(enc::file_name_of(n.path)), utf8(n.name)) << utf8(n.path);
}

TEST(SubmitMultipart, Base64LinesDecodeWithPython) {
    // The sizes lie around one full line: 57 bytes fill exactly 76 characters, 56 fill the same 76
    // with padding, and 58 need a second line of 4 characters. Sizes 1, 2 and 3 cover the ways a
    // group of three can end.
    for (size_t size : {1u, 2u, 3u, 56u, 57u, 58u, 1000u}) {
        std::string bytes;
        // The factor 37 is odd, so 256 successive values of i reach every byte value once, zero
        // included.
        for (size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 37 + 11) % 256);
        std::string text;
        ASSERT_EQ(enc::base64_lines(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int32_t>(size),
                                    &text),
                  0);
        // Lines of 76 characters ended by CR LF; the last one may be shorter and has no end.
        for (size_t at = 0; at < text.size(); at += 78) {
            const size_t end = text.find("\r\n", at);
            if (end == std::string::npos) {
                EXPECT_LE(text.size() - at, 76u);
                EXPECT_EQ(text.find('\n', at), std::string::npos);
                break;
            }
            EXPECT_EQ(end - at, 76u);
        }
        // Python's decoder skips line breaks by default, so this proves the data but says nothing
        // about the line lengths; the loop above is needed for those.
        const std::string decoded = python_bytes("import sys, base64\n"
                                                 "sys.stdout.write(base64.b64decode(open(sys.argv[1], \"rb\").read()).hex())",
                                                 text);
        EXPECT_EQ(pycodecs::hex(decoded), pycodecs::hex(bytes)) << size;
    }
}

// A form whose global item asks for `format` as its "transmitformat", with a field and an
// enclosure item.
std::string form_asking(const std::string &format) {
    // The format is put into the XML as it stands, so it must not hold "<" or "&". The mimedata is
    // empty; a test that wants a real enclosure has to enclose a file in DATA1 first.
    return form_of("<globalpage sid=\"global\"><global sid=\"global\"><transmitformat>" + format +
                   "</transmitformat></global></globalpage>"
                   "<page sid=\"PAGE1\"><field sid=\"NAME\"><value>Ada</value></field>"
                   "<data sid=\"DATA1\"><mimedata></mimedata></data></page>");
}

TEST(SubmitMultipart, EnclosuresTravelAsBase64WithTheirFileNames) {
    struct Case {
        std::u16string filename; // the "filename" option as the form holds it
        std::string sent;        // the file name parameter as Python reads it
        std::u16string mimetype; // the "mimetype" option
        std::string type;        // the part's content type as Python reads it ("": none)
    } cases[] = {
        {u"report.bin", "report.bin", u"application/octet-stream", "application/octet-stream"},
        {u"C:\\dir\\sub/report.bin", "report.bin", u"image/png", "image/png"},
        {u"q\"uote\r\nX-Evil: 1.bin", "q%22uote%0D%0AX-Evil: 1.bin", u"application/octet-stream",
         "application/octet-stream"},
        // A type that would add a header line is not sent.
        {u"a.bin", "a.bin", u"text/plain\r\nX-Evil: 1", ""},
    };
    Folder folder;
    std::string bytes;
    // A fixed pattern with bytes that are not text, so a body that altered line ends or stopped at
    // a zero byte would not give it back.
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 31 + i / 7) % 256);
    const std::string source = folder.write("report.bin", bytes);
    for (const Case &c : cases) {
        SCOPED_TRACE(utf8(c.filename));
        Form form;
        ASSERT_TRUE(read_form(form_asking("multipart/form-data; send-enclosures=on"), form, kPlainRead));
        VQSObject data = node_at(form, u"PAGE1.DATA1");
        ASSERT_NE(data, nullptr);
        // Returns the node it was given when it succeeds. The file goes in under one fixed name
        // and type, and the two options are overwritten afterwards, so the differences between the
        // cases come from the options alone and not from the enclosed file.
        ASSERT_EQ(ZFLEncloseFileW(data, wide(source).c_str(), u"application/octet-stream", nullptr, nullptr), data);
        VQSObject filename = element_at(form, u"PAGE1.DATA1.filename");
        ASSERT_NE(filename, nullptr);
        ASSERT_EQ(Element_SetXFDLValueW(filename, c.filename.c_str()), 0);
        VQSObject_ReleaseRef(filename);
        VQSObject mimetype = element_at(form, u"PAGE1.DATA1.mimetype");
        ASSERT_NE(mimetype, nullptr);
        ASSERT_EQ(Element_SetXFDLValueW(mimetype, c.mimetype.c_str()), 0);
        VQSObject_ReleaseRef(mimetype);
        // For a transmission, so that the form's format option is read.
        const Written w = write_as(form, kMultipartPath, 0x02, nullptr);
        ASSERT_EQ(w.status, 0);
        bool found = false;
        for (const PartSeen &p : parts_of(w)) {
            // Parts without a file name, such as one for a plain field, are passed over. `found`
            // makes the test fail if no enclosure was sent at all, in which case the loop would
            // check nothing.
            if (p.filename.empty()) continue;
            found = true;
            EXPECT_EQ(p.name, "DATA1");
            EXPECT_EQ(p.filename, c.sent);
            EXPECT_EQ(p.type, c.type);
            // A plain comparison of the bytes, so a failure does not print two binary strings of
            // 5000 bytes.
            EXPECT_TRUE(p.payload == bytes);
        }
        EXPECT_TRUE(found);
        // The body's base64 is the file's, as Python writes it (line breaks aside).
        const std::string b64 = python_bytes("import sys, base64\n"
                                             "sys.stdout.write(base64.b64encode(open(sys.argv[1], \"rb\").read()).hex())",
                                             bytes);
        std::string joined = w.bytes;
        // Takes out every line end in the whole body, headers included, which joins the base64
        // into one run that can be searched. The search starts at the front each time, so a pair
        // that forms only through an erasure is removed too.
        for (size_t at; (at = joined.find("\r\n")) != std::string::npos;) joined.erase(at, 2);
        EXPECT_NE(joined.find(b64), std::string::npos);
    }
}

TEST(SubmitMultipart, TheFormPartCarriesTheWholeForm) {
    Form form;
    ASSERT_TRUE(read_form(form_asking("multipart/form-data; send-form=only"), form, kPlainRead));
    const Written w = write_as(form, kMultipartPath, 0x02, nullptr);
    ASSERT_EQ(w.status, 0);
    const std::vector<PartSeen> parts = parts_of(w);
    // The format says "send-form=only", so the field and the data item must give no parts of their
    // own. The ASSERT also guards the indexing below.
    ASSERT_EQ(parts.size(), 1u);
    VQSObject mime = nullptr;
    ASSERT_EQ(MIMEManager_GetSingleton(&mime), 0);
    TBWChar *suffix = nullptr;
    // The expected ending is asked from the MIME manager instead of being spelled out, so the test
    // follows whatever suffix is registered for the type.
    EXPECT_EQ(MIMEManager_FindSuffixW(mime, u"application/vnd.xfdl", &suffix), 0);
    VQSObject_ReleaseRef(mime);
    EXPECT_EQ(parts[0].name, "form");
    EXPECT_EQ(parts[0].filename, "form." + utf8(suffix ? suffix : u""));
    cp_freeW(suffix);
    EXPECT_EQ(parts[0].type, "application/vnd.xfdl");
    // The form as the form writer writes it on its own.
    void *buffer = nullptr;
    VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
    ASSERT_NE(pool, nullptr);
    // Flags 0 mark neither a transmission nor a save, so the form's own "transmitformat" is not
    // followed here and the plain form comes out. With 0x02 the writer would choose the multipart
    // encoding again.
    EXPECT_EQ(ZFLWriteDocumentPoolW(form.node, pool, nullptr, 0, u"application/vnd.xfdl", nullptr), 0);
    const int32_t length = DPTell(pool);
    DPClose(&pool);
    // The payload must equal the separate write byte for byte, so being carried in a part changes
    // nothing in the form's text.
    EXPECT_EQ(parts[0].payload, std::string(static_cast<char *>(buffer), length > 0 ? length : 0));
    zt_free(buffer);
    EXPECT_NE(parts[0].payload.find("<field sid=\"NAME\">"), std::string::npos);
}

// A form read with the content encoding "gzip" goes as "asc-gzip": text in a part.
TEST(SubmitMultipart, AGzipFormIsAnnouncedAndSentAsAscGzip) {
    Form form;
    ASSERT_TRUE(read_form(form_asking("multipart/form-data; send-form=only"), form, kPlainRead));
    // The encoding is set as if the form had been read with it; the write takes it from there, as
    // no type is passed to it.
    ASSERT_EQ(ZFLSetReadMIMETypeW(form.node, u"application/vnd.xfdl; content-encoding=\"gzip\""), 0);
    const Written w = write_as(form, kMultipartPath, 0x02, nullptr);
    ASSERT_EQ(w.status, 0);
    const std::vector<PartSeen> parts = parts_of(w);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].type, "application/vnd.xfdl");
    // Looked up in the raw bytes because PartSeen holds only the bare type: Python's
    // get_content_type drops parameters such as the content encoding.
    const std::string announced = "content-type: application/vnd.xfdl; content-encoding=\"asc-gzip\"\r\n";
    EXPECT_NE(w.bytes.find(announced), std::string::npos);
    // The form writer puts the type on a line of its own before the encoded form.
    const std::string &payload = parts[0].payload;
    // Splits the payload at its first LF, which is not part of either half. What follows it is the
    // encoded form and has to decode by itself, without the type line.
    const size_t line = payload.find('\n');
    ASSERT_NE(line, std::string::npos);
    EXPECT_EQ(payload.substr(0, line), "application/vnd.xfdl; content-encoding=\"asc-gzip\"");
    const std::string form_text = py_decode("asc-gzip", payload.substr(line + 1));
    EXPECT_NE(form_text.find("<field sid=\"NAME\">"), std::string::npos);
}

TEST(SubmitMultipart, WriteFlagsDecideWhetherTheFormatOptionIsRead) {
    struct Case {
        uint32_t flags;
        std::set<std::string> names;
    } cases[] = {
        {0x80 | 0x02, {"NAME"}}, // the marks stand and the format option is not read
        {0, {"NAME"}},           // neither a transmission nor a save
        {0x04, {"NAME"}},        // a save: the form has no "saveformat"
        {0x02, {"form"}},        // a transmission: "send-form=only"
    };
    // The format says "send-form=only", so the names show whether it was read: {"form"} if it was,
    // {"NAME"} if not. Leaving out the global item and DATA1 makes NAME the only item that can
    // give a part of its own.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        Form form;
        ASSERT_TRUE(read_form(form_asking("multipart/form-data; send-form=only"), form, kPlainRead));
        exclude(form, u"global");
        exclude(form, u"PAGE1.DATA1");
        const Written w = write_as(form, kMultipartPath, c.flags, nullptr);
        ASSERT_EQ(w.status, 0);
        EXPECT_EQ(names_of(parts_of(w)), c.names);
    }
}

// The format option is the trigger item's own, else its page global's, else the form
// global's; the trigger comes from the method URI's "triggeritem_reference".
TEST(SubmitMultipart, TheTriggerItemChoosesWhereTheFormatIsRead) {
    // Each of the three places holds a format with a different outcome: the form global gives only
    // NAME, the page global only the form, and the button OWN both. The set of part names thus
    // tells which one was read. PLAIN has no format of its own, which sends the search on to its
    // page.
    const std::string form = form_of(
        "<globalpage sid=\"global\"><global sid=\"global\">"
        "<transmitformat>multipart/form-data</transmitformat></global></globalpage>"
        "<page sid=\"PAGE1\"><global sid=\"global\">"
        "<transmitformat>multipart/form-data; send-form=only</transmitformat></global>"
        "<field sid=\"NAME\"><value>Ada</value></field>"
        "<button sid=\"OWN\"><type>submit</type>"
        "<transmitformat>multipart/form-data; send-form=on</transmitformat></button>"
        "<button sid=\"PLAIN\"><type>submit</type></button></page>");
    struct Case {
        std::u16string options;
        std::set<std::string> names;
    } cases[] = {
        {u"encoding=UTF-8&", {"NAME"}},                                     // the form global's
        {u"encoding=UTF-8&triggeritem_reference=PAGE1.OWN&", {"NAME", "form"}}, // the trigger's own
        {u"encoding=UTF-8&triggeritem_reference=PAGE1.PLAIN&", {"form"}},  // its page global's
        {u"encoding=UTF-8&triggeritem_reference=PAGE1.NOWHERE&", {"NAME"}}, // no such item
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(utf8(c.options));
        Form f;
        // The form is read anew for each case, so marks left by one transmission cannot change the
        // next.
        ASSERT_TRUE(read_form(form, f, kPlainRead));
        // A reference to an item that does not exist does not fail the write; the form global's
        // format is used, as if no trigger had been named.
        const Written w = write_as(f, kMultipartPath, 0x02, nullptr, c.options);
        ASSERT_EQ(w.status, 0);
        EXPECT_EQ(names_of(parts_of(w)), c.names);
        // Drops whatever this case recorded, so the next one starts with an empty error list.
        clear_errors();
    }
}

TEST(SubmitMultipart, TheFormatOptionIsSetBackAfterTheMarking) {
    Form form;
    ASSERT_TRUE(read_form(form_asking("multipart/form-data; send-enclosures=on"), form, kPlainRead));
    const Written w = write_as(form, kMultipartPath, 0x02, nullptr);
    ASSERT_EQ(w.status, 0);
    VQSObject option = element_at(form, u"global.global.transmitformat");
    ASSERT_NE(option, nullptr);
    // The whole text is compared, parameters included. If the write left a changed option behind,
    // the form in memory would differ from the one that was read, and a second transmission would
    // follow other settings.
    EXPECT_EQ(value_of(option), "multipart/form-data; send-enclosures=on");
    VQSObject_ReleaseRef(option);
}

// ---- a submission through the form writer, with the form's own transmit marking ----

// The sample form asking for `format` as its "transmitformat": a label, two fields (one
// computed) and a button on its page, a title in its form global.
std::string sample_asking(const std::string &format) {
    std::string f = sample_form();
    // A replacement of length 0 is an insertion, so the option lands just in front of "<formid>".
    // The sample form has to contain that tag, since replace throws when find gives npos.
    f.replace(f.find("<formid>"), 0, "<transmitformat>" + format + "</transmitformat>");
    return f;
}

TEST(SubmitThroughTheWriter, ASubmissionSendsTheValuesTheMarkingKeeps) {
    for (const std::string format : {"application/x-www-form-urlencoded", "multipart/form-data"}) {
        SCOPED_TRACE(format);
        Form form;
        ASSERT_TRUE(read_form(sample_asking(format), form, kPlainRead));
        void *buffer = nullptr;
        VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
        ASSERT_NE(pool, nullptr);
        TBWChar *type = nullptr;
        // A transmission: the form's "transmitformat" chooses the encoding.
        EXPECT_EQ(ZFLWriteDocumentPoolW(form.node, pool, nullptr, 0x02, nullptr, &type), 0);
        const int32_t length = DPTell(pool);
        DPClose(&pool);
        // This goes through the form writer and not through write_dom, so the Written is filled by
        // hand in order to use parts_of on it.
        Written w;
        w.status = 0;
        w.bytes.assign(static_cast<char *>(buffer), length > 0 ? length : 0);
        w.type = utf8(type ? type : u"");
        zt_free(buffer);
        cp_freeW(type);
        if (format == "multipart/form-data") {
            // The label, the button and the title give nothing, and the computed field is sent
            // with the value that the form holds. The extra parentheses keep the commas of the
            // list from being read as macro arguments.
            EXPECT_EQ(parts_of(w), (std::vector<PartSeen>{{"NAME", "", "", "Ada"}, {"DAYS", "", "", "3"}}));
        } else {
            EXPECT_EQ(w.bytes, "NAME=Ada&DAYS=3");
            EXPECT_EQ(w.type, format);
        }
    }
}

// The canonicalizers are shared objects: writes of different forms on two threads at once
// give what each gives alone.
TEST(SubmitThroughTheWriter, WritesOfDifferentFormsOnTwoThreadsDoNotMeet) {
    // One form has a single page and the other has two, so their names differ in the page prefix.
    // If one write saw the other's state, a name such as "PAGE1-NAME" or a bare "A" could appear.
    const std::string pages[2] = {
        "<page sid=\"PAGE1\"><field sid=\"NAME\"><value>Ada</value></field>"
        "<radio sid=\"R\"><value>on</value><group>G</group></radio></page>",
        "<page sid=\"PAGE1\"><field sid=\"A\"><value>1</value></field></page>"
        "<page sid=\"PAGE2\"><field sid=\"B\"><value>2 &amp; 3</value></field></page>",
    };
    const std::string expected[2] = {"NAME=Ada&G=R", "PAGE1-A=1&PAGE2-B=2+%26+3"};
    Form forms[2];
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(read_form(form_of(pages[i]), forms[i], kPlainRead));
    std::string seen[2];
    // Each thread works on its own form and writes only its own entry of `seen`, so no lock is
    // needed. The first mismatch is kept as text with its round and ends that run; the texts are
    // compared after the join.
    auto run = [&](int i) {
        for (int round = 0; round < 20; ++round) {
            const Written url = write_as(forms[i], kUrlEncodedPath, 0x80, nullptr);
            const Written multipart = write_as(forms[i], kMultipartPath, 0x80, nullptr);
            // The boundary has to stand right behind the two dashes that open the body, at
            // position 2. An empty boundary, from an unexpected content type, would be found at 0
            // and count as a failure.
            if (url.status != 0 || multipart.status != 0 || url.bytes != expected[i] ||
                multipart.bytes.find(boundary_of(multipart.type)) != 2) {
                seen[i] = "round " + std::to_string(round) + ": " + url.bytes;
                return;
            }
        }
        seen[i] = expected[i];
    };
    std::thread other(run, 1);
    run(0);
    // Has to come before `seen` is read: the join makes the other thread's result visible here,
    // and a std::thread destroyed while still joinable would end the program.
    other.join();
    EXPECT_EQ(seen[0], expected[0]);
    EXPECT_EQ(seen[1], expected[1]);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    // The started system is registered before this call, because the framework sets its
    // environments up ahead of the first test and takes them down after the last. It also owns and
    // deletes the object, so nothing is freed here.
    return RUN_ALL_TESTS();
}
