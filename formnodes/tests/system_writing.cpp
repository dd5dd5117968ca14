// Writing forms: the write options and method URIs a canonicalizer receives, the bytes the
// writer produces (checked with Python and xmllint), saves that fail without costing the
// saved file, stacked content encodings, strings in the document's encoding, transmit
// marks and duplicates.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "Document.h"
#include "GenericInterface.h"
#include "Node.h"
#include "ObjectModelManager.h"
#include "VQSUserData.h"
#include "VQXEvent.h"
#include "VQXListener.h"
#include "VotingMember.h"
#include "formNodeP.h"
#include "formnode/write_options.h"
#include "formnodes_fixture.h"
#include "modulekit/classes.h"
#include "tamberly/legacy_forms.h"

using namespace nctest;
namespace fs = std::filesystem;
namespace nc = tb::nodecompat;

namespace {

std::u16string wide(const std::string &s) { return tb::platform::utf8_to_utf16(s); }

// Runs a Python program with the given arguments (through the fixture's runner).
std::string python(const std::string &program, const std::vector<std::string> &args = {}) {
    // Each argument gets a leading space and single quotes, so {"a", "b"} becomes " 'a' 'b'".
    // Nothing escapes a quote inside an argument; the callers pass hex text or paths in a
    // temporary folder, which hold none.
    std::string quoted;
    for (const std::string &a : args) quoted += " '" + a + "'";
    return run_python(program, quoted);
}

// Two lower-case digits for each byte, which lets any bytes travel as a command-line argument. The
// loop variable is unsigned: 0xe9 gives 14 and 9, hence "e9", where a negative char would index
// outside the digits.
std::string hex_of(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char b : bytes) {
        h += digits[b >> 4];
        h += digits[b & 15];
    }
    return h;
}

// Binary mode keeps the bytes as they are in the file. A file that cannot be opened gives an empty
// string, so a comparison with expected text fails rather than the read.
std::string slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A fresh folder for one test's files, removed afterwards.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the chosen name over the X's in place, so this has to be a writable array
        // and not a pointer to a literal. If it fails, the path stays empty.
        char name[] = "/tmp/nc_writing_XXXXXX";
        path = ::mkdtemp(name) ? fs::path(name) : fs::path();
    }
    ~TempDir() {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do while a test is being left.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Names only, without the folder and in no set order, so a comparison with a list is reliable
    // for a single expected entry. Hidden files are listed too, so a leftover temporary file would
    // show.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
        return names;
    }
};

// ---- the write options and method URIs ----

TEST(WriteOptions, StringsForEachFlagAreExact) {
    // Without flag 0x20 the expected string starts with these four options. With it, only
    // write_xml_version comes before the encoding: off for the two versions starting with 0x06 and
    // on for 0x05010000.
    const std::u16string longBase =
        u"format_computes=on&trim_attr_values=off&add_whitespace=on&write_xml_version=on&";
    // The order is part of what is compared: encoding, then what 0x100, 0x200 and 0x400 add, then
    // the trigger item last, each option closed by "&". A null encoding gives the same string as
    // "UTF-8". In the last case "&" becomes %26 and "=" becomes %3D, so splitting at "&" still
    // finds one trigger value.
    struct Case {
        uint32_t flags;
        uint32_t version;
        const char16_t *encoding;
        const char16_t *trigger;
        std::u16string expected;
    } cases[] = {
        {0, 0x06050000u, u"UTF-8", nullptr, longBase + u"encoding=UTF-8&"},
        {0, 0x06050000u, nullptr, nullptr, longBase + u"encoding=UTF-8&"},
        {0x20, 0x06050000u, u"UTF-8", nullptr, u"write_xml_version=off&encoding=UTF-8&"},
        {0x20, 0x06000300u, u"UTF-8", nullptr, u"write_xml_version=off&encoding=UTF-8&"},
        {0x20, 0x05010000u, u"ISO-8859-1", nullptr, u"write_xml_version=on&encoding=ISO-8859-1&"},
        {0x20 | 0x200, 0x06050000u, u"UTF-8", nullptr, u"write_xml_version=off&encoding=UTF-8&remove_cval=on&"},
        {0x100 | 0x200 | 0x400, 0x06050000u, u"UTF-8", u"PAGE1.SUBMIT",
         longBase + u"encoding=UTF-8&write_controlled=on&remove_cval=on&write_comments=off&"
                    u"triggeritem_reference=PAGE1.SUBMIT&"},
        // A value that would add an option of its own stays one value.
        {0, 0x06050000u, u"UTF-8", u"PAGE1.A&remove_cval=on",
         longBase + u"encoding=UTF-8&triggeritem_reference=PAGE1.A%26remove_cval%3Don&"},
    };
    // Both sides are turned into UTF-8 so that a mismatch prints as readable text; the flags tell
    // which row failed.
    for (const Case &c : cases)
        EXPECT_EQ(tb::platform::utf16_to_utf8(nc::build_write_options(c.flags, c.version, c.encoding, c.trigger)),
                  tb::platform::utf16_to_utf8(c.expected))
            << "flags " << c.flags;
}

// The top byte of the version is the major number and the next byte the minor one, both written in
// decimal: 0x06050000 gives 6.5 and 0x0A0B0300 gives 10.11, its 0x0300 leaving no trace. The "?"
// stays even when the options are empty.
TEST(WriteOptions, MethodURIsNameTypeSubtypeAndVersion) {
    const std::u16string options = u"write_xml_version=off&encoding=UTF-8&";
    EXPECT_EQ(nc::versioned_method_uri(u"application", u"vnd.xfdl", 0x06050000u, options),
              u"http://www.tamberly.example/XFDL/C14N/application/vnd.xfdl/6.5?write_xml_version=off&encoding=UTF-8&");
    EXPECT_EQ(nc::versioned_method_uri(u"application", u"vnd.xfdl", 0x0A0B0300u, u""),
              u"http://www.tamberly.example/XFDL/C14N/application/vnd.xfdl/10.11?");
    EXPECT_EQ(nc::unversioned_method_uri(u"application", u"x-xfdl", options),
              u"http://www.tamberly.example/XFDL/C14N/application/x-xfdl?write_xml_version=off&encoding=UTF-8&");
}

TEST(WriteOptions, EscapingMatchesPythonsQuoteAndParsingUndoesIt) {
    // The values mix the separators of an option string, a space, a plus, a percent sign, a
    // two-byte character and one that needs a surrogate pair in UTF-16.
    const std::vector<std::string> values = {"UTF-8", "PAGE1.A&remove_cval=on", "a b+c%d", "caf\xc3\xa9",
                                             "\xf0\x9d\x84\x9e", "x/y?z#w"};
    std::vector<std::string> hexes;
    for (const std::string &v : values) hexes.push_back(hex_of(v));
    // The values go over as hex, so that neither quoting nor the encoding of the command line can
    // alter them. Python's quote leaves "/" alone by default; the safe argument takes that
    // exception away, so "x/y?z#w" becomes "x%2Fy%3Fz%23w".
    const std::string quoted = python("import sys, urllib.parse\n"
                                      "for h in sys.argv[1:]:\n"
                                      "    print(urllib.parse.quote(bytes.fromhex(h), safe='-._~'))\n",
                                      hexes);
    std::istringstream lines(quoted);
    // Python prints one line for each value in the order of the arguments, so reading a line per
    // round keeps the pairs together. Should it print nothing, expected stays empty and the
    // comparison fails.
    for (const std::string &v : values) {
        std::string expected;
        std::getline(lines, expected);
        const std::u16string escaped = nc::escape_option_value(wide(v));
        EXPECT_EQ(tb::platform::utf16_to_utf8(escaped), expected) << v;
        // The second option shows that the escaped value ends where it should: an unescaped "&" in
        // it would give more than two pairs. The trailing "&" must not add an empty pair either.
        auto pairs = nc::parse_write_options(u"name=" + escaped + u"&other=1&");
        ASSERT_EQ(pairs.size(), 2u);
        EXPECT_EQ(tb::platform::utf16_to_utf8(pairs[0].second), v);
        EXPECT_EQ(pairs[1].first, u"other");
    }
}

// ---- writing through the form-node methods ----

// The writer asks the form for its top node, version, read type and format options
// through other methods of the class; without them there is nothing to write with.
bool writer_prerequisites(const Form &form) {
    clear_errors();
    // A null top node and a version of 0 both count as no answer.
    return ZFLGetTopNode(form.node) != nullptr && ZFLGetFormVersion(form.node) != 0;
}

// This is a macro because ASSERT_TRUE returns from the function it stands in. Inside a helper it
// would leave only the helper, and the test would go on writing.
#define REQUIRE_WRITER(form)                                                                        \
    ASSERT_TRUE(writer_prerequisites(form)) << "the form's top node and version are not answered by the form nodes"

// A canonicalizer that records what the writer hands it and writes a fixed text; it takes
// part in votes only while a test switches it on.
struct Captured {
    bool active = false;
    bool onlyUnversioned = false;     // vote only for method URIs without a version
    std::string text = "<XFDL/>\n"; // what the canonicalizer writes
    // These hold the arguments of the latest write. Each call overwrites them, so a test has to
    // read them before it writes again.
    std::u16string uri, mime;
    uint32_t flags = 0;
    int calls = 0;
};
// One record shared by the vote, the write and the tests. The two callbacks are plain functions
// that are handed nothing belonging to the running test, so they find it here.
Captured &captured() {
    static Captured c;
    return c;
}

// Staying out of an election means returning 0 with a score of 0; it is not reported as an error.
// Only requests of exactly one object are looked at, the one that carries the method URI.
int16_t capture_vote(VQSObject, uint32_t, const TBWChar *, const VQSObject *request, int32_t count, int32_t *score) {
    *score = 0;
    if (!captured().active || count != 1) return 0;
    TBWChar *key = nullptr;
    // The string is owned here and freed below, so it is first copied into uri; a null one counts
    // as empty and gets no vote.
    VQUDGetStringW(request[0], &key);
    const std::u16string uri = key ? key : u"";
    // The version is the last path segment and the options start at "?". So ".../vnd.xfdl/6.5?..."
    // counts as versioned and ".../x-example-form?..." does not. Only 6.5 is recognised, the
    // version in the URIs these tests expect.
    const bool versioned = uri.find(u"/6.5?") != std::u16string::npos;
    // Above the 96 of the system's XFDL canonicalizers, so that the test's one is elected.
    if (uri.find(u"/XFDL/C14N/") != std::u16string::npos && !(captured().onlyUnversioned && versioned)) *score = 97;
    cp_freeW(key);
    return 0;
}

// Makes the voting member that stands for this canonicalizer in an election: capture_vote gives
// the score, and self is what gets elected if the score wins. The caller receives the new member.
int32_t capture_member(VQSObject self, VQSObject *member) {
    *member = VQSObject_AllocateObjectW(u"com.vexo.util.VotingMember", 0x01010300u, -1, 0);
    if (!*member) return -1;
    VotingMember_SetObjectProcW(*member, reinterpret_cast<VQSProc>(&capture_vote), 2040);
    return VMSetElectableObject(*member, self);
}

// Records what it was handed and writes the configured text without looking at the node. A test
// that uses it therefore learns about the request and the handling around it, not about how a form
// is turned into bytes.
int32_t capture_write(VQSObject, VQSObject, VQSObject pool, const TBWChar *uri, const TBWChar *mime, uint32_t flags,
                      TBWChar **written) {
    Captured &c = captured();
    c.uri = uri ? uri : u"";
    c.mime = mime ? mime : u"";
    c.flags = flags;
    ++c.calls;
    DPWrite(c.text.data(), 1, static_cast<int32_t>(c.text.size()), pool);
    // The caller may pass null for written; otherwise it gets a copy of the media type, separate
    // from the argument.
    if (written) *written = cp_strdupW(mime);
    return 0;
}

// Registers the canonicalizer once for the whole process. It is not taken out again, so
// Captured::active has to keep it silent in the other tests. Being a void function, it can use the
// ASSERT macros, which a constructor such as Capturing's cannot.
void install_capturing_canonicalizer() {
    static bool done = false;
    if (done) return;
    // Set before the work, so a failed registration is reported once and not tried again by each
    // later test.
    done = true;
    // Static because the registered class goes on being called through this table after the
    // function has returned. Slot 0 takes the function that makes the voting member and slot 1 the
    // one that writes.
    static tb::modulekit::Table<2> table;
    table.version = 0x01000300u;
    table.set(0, &capture_member);
    table.set(1, &capture_write);
    tb::modulekit::ClassDefinition def{};
    def.name = u"tb.test.CapturingCanonicalizer";
    def.interfaceName = u"com.Tamberly.formmodel.Canonicalizer";
    def.interfaceVersion = 0x01000300u;
    def.levelCount = 2;
    // Only level 1, the interface's own, gets a table; level 0 keeps the zeros that the braces of
    // def put there.
    def.levels[1] = {table.epv(), nullptr};
    ASSERT_EQ(tb::modulekit::register_class_now(def), 0);
    VQSObject c = VQSObject_AllocateObjectW(u"tb.test.CapturingCanonicalizer", 0x01000300u, -1, 0);
    ASSERT_NE(c, nullptr);
    VQSObject m = manager();
    ASSERT_EQ(ObjectModelManager_RegisterCanonicalizer(m, c), 0);
    // Only the local references are given up. Later tests still reach the canonicalizer through
    // the manager's registration.
    VQSObject_ReleaseRef(m);
    VQSObject_ReleaseRef(c);
}

// Switches the canonicalizer on for one scope. The constructor first resets the whole record, so
// settings such as text or onlyUnversioned must be made after it. Once the scope ends, writes go
// to the system's canonicalizers again.
struct Capturing {
    Capturing() {
        install_capturing_canonicalizer();
        captured() = Captured{};
        captured().active = true;
    }
    ~Capturing() { captured().active = false; }
};

// The bytes of a write into memory (empty on failure, with `status` set).
std::string write_to_memory(VQSObject node, const char16_t *mime, uint32_t flags, int32_t *status,
                            VQSObject trigger = nullptr) {
    // The memory behind the pool is handed over through buffer, read after the pool is closed, and
    // freed here whether or not the write succeeded.
    void *buffer = nullptr;
    VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
    *status = pool ? ZFLWriteDocumentPoolW(node, pool, trigger, flags, mime, nullptr) : -1;
    // The position is the number of bytes written, and has to be taken while the pool is still
    // open. Without a pool the length is 0 and the status -1.
    const int32_t length = pool ? DPTell(pool) : 0;
    if (pool) DPClose(&pool);
    std::string bytes = buffer && length > 0 ? std::string(static_cast<char *>(buffer), length) : std::string();
    zt_free(buffer);
    return bytes;
}

// A replace of length 0 is an insertion, so extraGlobal lands right before the formid. Both
// searched texts must occur in the sample form, since replace throws when find gives npos. The
// value goes in as it is, so specials in it must already be escaped.
std::string form_with(const std::string &extraGlobal, const std::string &fieldValue = "Ada") {
    std::string f = sample_form();
    f.replace(f.find("<formid>"), 0, extraGlobal);
    f.replace(f.find(">Ada<"), 5, ">" + fieldValue + "<");
    return f;
}

// Read flags: no compute system, no controlled options (the form stays as written).
constexpr uint32_t kPlainRead = 0x2 | 0x8 | kSkipIdentifierCheck;

TEST(Writing, CanonicalizerGetsTheMethodURIAndOptionsByteForByte) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    REQUIRE_WRITER(form);
    Capturing capture;
    int32_t st = 0;
    std::string bytes = write_to_memory(form.node, u"application/vnd.xfdl", 0, &st);
    ASSERT_EQ(st, 0);
    // Getting the fixed text back shows that the test's canonicalizer won the election, so the URI
    // and flags below belong to this write.
    EXPECT_EQ(bytes, "<XFDL/>\n");
    EXPECT_EQ(tb::platform::utf16_to_utf8(captured().uri),
              "http://www.tamberly.example/XFDL/C14N/application/vnd.xfdl/6.5?format_computes=on&"
              "trim_attr_values=off&add_whitespace=on&write_xml_version=on&encoding=UTF-8&");
    EXPECT_EQ(captured().flags, 0u);
    // For a signature: the short options.
    bytes = write_to_memory(form.node, u"application/vnd.xfdl", 0x20, &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(tb::platform::utf16_to_utf8(captured().uri),
              "http://www.tamberly.example/XFDL/C14N/application/vnd.xfdl/6.5?write_xml_version=off&encoding=UTF-8&");
    // The flag has two effects: it picks the short option string and is also passed on unchanged
    // to the canonicalizer.
    EXPECT_EQ(captured().flags, 0x20u);
}

TEST(Writing, TheUnversionedMethodURIServesWhenNoCanonicalizerTakesTheVersion) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    REQUIRE_WRITER(form);
    Capturing capture;
    // This has to follow the guard above, whose constructor resets the setting. From here on the
    // versioned URI gets a score of 0 from the test's canonicalizer and the unversioned one gets
    // 97.
    captured().onlyUnversioned = true;
    int32_t st = 0;
    // A media type whose versions no canonicalizer of the system takes (the system's
    // XFDL canonicalizers take every version of the XFDL media types).
    write_to_memory(form.node, u"application/x-example-form", 0x20, &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(tb::platform::utf16_to_utf8(captured().uri),
              "http://www.tamberly.example/XFDL/C14N/application/x-example-form?write_xml_version=off&encoding=UTF-8&");
}

TEST(Writing, ASaveMustWriteFiveBytes) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    REQUIRE_WRITER(form);
    Capturing capture;
    // The limit lies between the two texts: four bytes fail with -1 and error 6992, five succeed
    // without that error.
    struct Case {
        std::string text;
        int32_t status;
    } cases[] = {{"1234", -1}, {"12345", 0}};
    for (const Case &c : cases) {
        captured().text = c.text;
        // Without this the 6992 recorded for "1234" would still be found when "12345" is looked
        // at.
        clear_errors();
        int32_t st = 0;
        write_to_memory(form.node, u"application/vnd.xfdl", 0x4, &st);
        EXPECT_EQ(st, c.status) << c.text;
        EXPECT_EQ(find_error(thread_errors(), 6992) != nullptr, c.status != 0) << c.text;
    }
}

TEST(Writing, OneNodeIsWrittenAloneWithTheEncodingOption) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form, kPlainRead));
    REQUIRE_WRITER(form);
    // The field is a reference that the test releases at the end. The form node converted from it
    // is used without a release, as are the other converted form nodes in these tests.
    VQSObject field = element_by_sid(form.root, u"NAME"), node = nullptr;
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(OMUtils_ConvertToFormNodeP(field, &node), 0);
    {
        // The inner scope ends the capture before the second write, which is meant for the real
        // canonicalizer.
        Capturing capture;
        void *buffer = nullptr;
        VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
        // Starting at -1 makes the zeros expected below prove that the call filled both in.
        int32_t start = -1, end = -1;
        // Neither 7 nor 9 shows up afterwards: the flags handed on are 0, and the URI has the
        // encoding as its only option, without the closing "&" that the strings of
        // build_write_options have.
        EXPECT_EQ(ZFLWriteOption(node, pool, 7, 9, nullptr, &start, &end), 0);
        DPClose(&pool);
        zt_free(buffer);
        EXPECT_EQ(start, 0);
        EXPECT_EQ(end, 0);
        EXPECT_EQ(tb::platform::utf16_to_utf8(captured().uri),
                  "http://www.tamberly.example/XFDL/C14N/application/vnd.xfdl/6.5?encoding=UTF-8");
        EXPECT_EQ(captured().flags, 0u);
    }
    // Through the form's canonicalizer (XFDL 6.5): the element alone with the namespace
    // declarations it inherits, no XML declaration.
    void *buffer = nullptr;
    VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
    ASSERT_EQ(ZFLWriteOption(node, pool, 0, 0, nullptr, nullptr, nullptr), 0);
    // As in write_to_memory, the length is taken before the close and the bytes are read after it.
    const int32_t length = DPTell(pool);
    DPClose(&pool);
    EXPECT_EQ(std::string(static_cast<char *>(buffer), length),
              "<field xmlns=\"http://www.tamberly.example/XFDL/6.5\" xmlns:xfdl=\"http://www.tamberly.example/XFDL/6.5\" "
              "sid=\"NAME\"><value>Ada</value></field>");
    zt_free(buffer);
    VQSObject_ReleaseRef(field);
}

// The listeners' list is static because their callback is handed no pointer to the test. It keeps
// growing until a test clears it.
std::vector<uint32_t> &write_events() {
    static std::vector<uint32_t> events;
    return events;
}

int16_t record_write_event(VQSObject, VQSObject event) {
    uint32_t type = 0;
    VQXGetEventType(event, &type);
    write_events().push_back(type);
    return 0;
}

TEST(Writing, ListenersOfTheTopNodeHearBeforeAndAfterAWrite) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form, kPlainRead));
    REQUIRE_WRITER(form);
    VQSObject top = ZFLGetTopNode(form.node);
    // One listener for each event type, all adding to the same list, so the list also shows the
    // order in which the events came.
    for (uint32_t type : {24103u, 24104u, 24105u}) {
        VQSObject listener = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", 0x01000300u, -1, 0);
        ASSERT_NE(listener, nullptr);
        VQXListener_SetObjectProc(listener, reinterpret_cast<VQSProc>(&record_write_event), 658);
        ASSERT_EQ(GIRegisterListener(top, listener, type, 0), 0);
        VQSObject_ReleaseRef(listener);
    }
    struct Case {
        const char16_t *mime;
        std::vector<uint32_t> events;
    } cases[] = {
        {u"application/vnd.xfdl", {24103, 24105}},
        // A failure after the notice before the write: the failure is told.
        {u"application/vnd.xfdl; content-encoding=no-such-coding", {24103, 24104}},
    };
    for (const Case &c : cases) {
        write_events().clear();
        int32_t st = 0;
        write_to_memory(form.node, c.mime, 0, &st);
        // The status has to agree with the last event: 24105 ends a write that succeeded, 24104
        // one that failed.
        EXPECT_EQ(st == 0, c.events.back() == 24105);
        EXPECT_EQ(write_events(), c.events);
    }
}

TEST(Writing, FormsRoundTripThroughTheWriter) {
    // Specials, "]]>", non-ASCII and a character outside the BMP in values and attributes;
    // a foreign element with a prefixed namespace; a compute.
    const std::string value = "a &amp; b &lt;c&gt; ]]&gt; caf\xc3\xa9 \xf0\x9d\x84\x9e \"q\" 'a'";
    // The foreign element has a namespace that no other part of the form uses, so the writer must
    // carry its declaration along. Its attribute holds an escaped "&" and an escaped quote, which
    // have to be escaped again on the way out.
    std::string f = form_with("<custom:note xmlns:custom=\"urn:example:custom\" custom:kind=\"x&amp;y&quot;z\">"
                              "kept</custom:note>",
                              value);
    // The form names its version, as a read would add it: a run-time (controlled) option,
    // which the save's transmit marking leaves out, so the written form is the one without it.
    const std::string withoutVersion = f;
    f.replace(f.find("</formid>"), 9, "</formid><version>6.5.0</version>");
    Form form;
    ASSERT_TRUE(read_form(f, form, kPlainRead));
    REQUIRE_WRITER(form);
    TempDir dir;
    const fs::path out = dir.path / "written.xfdl";
    ASSERT_EQ(ZFLWriteFormW(form.node, wide(out.string()).c_str(), nullptr, 0), 0);
    // The text can only come from the version option: the namespace URI ends in "6.5" without a
    // further ".0".
    EXPECT_EQ(slurp(out).find("6.5.0"), std::string::npos);
    const fs::path in = dir.path / "original.xfdl";
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // Python opens the file.
    std::ofstream(in, std::ios::binary) << withoutVersion;
    EXPECT_EQ(std::system(("xmllint --noout " + out.string()).c_str()), 0) << slurp(out);
    // ElementTree replaces prefixes by their namespace URIs and keeps attributes in a dictionary,
    // so a different prefix, attribute order or quote style does not count as a difference. Text
    // has to match exactly; only the whitespace around the text after an element is ignored, so
    // that added line breaks pass.
    const std::string same = python(R"(import sys, xml.etree.ElementTree as ET
def walk(a, b):
    if a.tag != b.tag or a.attrib != b.attrib or (a.text or '') != (b.text or '') or (a.tail or '').strip() != (b.tail or '').strip():
        return False
    return len(a) == len(b) and all(walk(x, y) for x, y in zip(a, b))
print('same' if walk(ET.parse(sys.argv[1]).getroot(), ET.parse(sys.argv[2]).getroot()) else 'different')
)",
                                    {in.string(), out.string()});
    EXPECT_EQ(same, "same\n") << slurp(out);
    // The reader has to accept the writer's output too, not just outside tools.
    Form again;
    EXPECT_TRUE(read_form(slurp(out), again, kPlainRead));
}

TEST(Writing, AFailedSaveKeepsTheOldFileAndLeavesNoOther) {
    Form form;
    ASSERT_TRUE(read_form(form_with("<saveformat>application/vnd.xfdl; content-encoding=no-such-coding</saveformat>"),
                          form));
    REQUIRE_WRITER(form);
    TempDir dir;
    const fs::path target = dir.path / "saved.xfdl";
    const std::u16string path = wide(target.string());
    std::ofstream(target, std::ios::binary) << "the saved form";
    // The unknown encoding named by the form's save format, and by the caller's type.
    const std::function<int32_t()> saves[] = {
        [&] { return int32_t(ZFLWriteFormW(form.node, path.c_str(), nullptr, 0x4)); },
        [&] {
            // After a failed write no media type may be handed back, so there is nothing to free.
            TBWChar *written = nullptr;
            int32_t st = ZFLWriteDocumentW(form.node, path.c_str(), nullptr, 0,
                                           u"application/vnd.xfdl; content-encoding=no-such-coding", &written);
            EXPECT_EQ(written, nullptr);
            return st;
        },
    };
    for (const auto &save : saves) {
        clear_errors();
        EXPECT_EQ(save(), -1);
        EXPECT_NE(find_error(thread_errors(), 12486), nullptr) << "no filter for the unknown content encoding";
        EXPECT_EQ(slurp(target), "the saved form");
        // The folder is listed as well as the file read, because an unfinished file left beside
        // the target would not change the target's bytes.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"saved.xfdl"});
    }
    // A save that works replaces the file, and again nothing else is left.
    clear_errors();
    // The same form is saved here with flags 0 and succeeds, although its save format still names
    // the unknown encoding. So it is the 0x4 of the first failing save that brings the save format
    // in.
    ASSERT_EQ(ZFLWriteFormW(form.node, wide(target.string()).c_str(), nullptr, 0), 0);
    EXPECT_NE(slurp(target).find("<XFDL"), std::string::npos);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"saved.xfdl"});
}

// A save replaces the file with one of the same permissions, whatever the process's mask;
// a new file gets what the mask leaves of 0666.
TEST(Writing, ASavedFormKeepsTheModeOfTheFileItReplaces) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    REQUIRE_WRITER(form);
    TempDir dir;
    // The process's mask, given back when the test ends however it ends.
    struct Mask {
        // umask sets the new mask and returns the former one in a single call, so the initialiser
        // both installs m and keeps what the destructor puts back. The later change to 022 does
        // not touch old.
        mode_t old;
        explicit Mask(mode_t m) : old(::umask(m)) {}
        ~Mask() { ::umask(old); }
    } maskGuard(077);
    // Under the mask 077 a file created with 0666 comes out as 0600. None of these three modes can
    // arise that way, so finding them afterwards means they were taken from the replaced file.
    for (mode_t mode : {mode_t(0644), mode_t(0640), mode_t(0604)}) {
        // The trace prints the mode in decimal, so 0644 appears as 420.
        SCOPED_TRACE(mode);
        const fs::path target = dir.path / "saved.xfdl";
        std::ofstream(target, std::ios::binary) << "the saved form";
        // chmod is not subject to the mask, whereas the stream above created the file under it;
        // the mode has to be set explicitly.
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        clear_errors();
        ASSERT_EQ(ZFLWriteFormW(form.node, wide(target.string()).c_str(), nullptr, 0), 0);
        EXPECT_NE(slurp(target).find("<XFDL"), std::string::npos);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        // The mask of 07777 drops the file type bits that stat reports in the same field.
        EXPECT_EQ(st.st_mode & 07777, mode);
        fs::remove(target);
    }
    const fs::path fresh = dir.path / "new.xfdl";
    ::umask(022);
    // No file exists under this name, so the mask alone decides: 0666 without the bits of 022
    // leaves 0644.
    ASSERT_EQ(ZFLWriteFormW(form.node, wide(fresh.string()).c_str(), nullptr, 0), 0);
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(Writing, StackedEncodingsCloseOutermostFirstAfterTheHeaderLine) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    REQUIRE_WRITER(form);
    int32_t st = 0;
    // The plain write is the reference for both encoded comparisons below, so all three use the
    // same form and leave it unchanged.
    const std::string plain = write_to_memory(form.node, u"application/vnd.xfdl", 0, &st);
    ASSERT_EQ(st, 0);
    const char16_t *type = u"application/vnd.xfdl; content-encoding=base64; content-encoding=base64";
    const std::string encoded = write_to_memory(form.node, type, 0, &st);
    ASSERT_EQ(st, 0);
    // The encoded output starts with its own media type as one line of plain text; the base64 text
    // begins only after the newline.
    const std::string header = tb::platform::utf16_to_utf8(type) + "\n";
    ASSERT_EQ(encoded.compare(0, header.size(), header), 0) << encoded.substr(0, 120);
    // Base64 works on groups of three bytes, so each layer may hold an incomplete group until it
    // is closed. If either layer lost its tail, the bytes decoded twice would differ from the
    // plain ones. b64decode skips line breaks, so how the text is wrapped does not matter.
    const std::string decoded = python("import sys, base64\n"
                                       "b = bytes.fromhex(sys.argv[1])\n"
                                       "sys.stdout.write(base64.b64decode(base64.b64decode(b)).hex())\n",
                                       {hex_of(encoded.substr(header.size()))});
    EXPECT_EQ(decoded, hex_of(plain));
    // Without filters: the same type, written plain and without the line.
    std::string unfiltered = write_to_memory(form.node, type, 0x40, &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(unfiltered, plain);
}

TEST(Writing, AStringIsDecodedByTheDocumentsEncoding) {
    std::string latin = sample_form();
    // The declaration and the byte below have to change together: 0xe9 is "é" in ISO-8859-1, but
    // before "<" it is not valid UTF-8. Finding U+00E9 in the string thus shows that the declared
    // encoding was used to decode it.
    latin.replace(latin.find("UTF-8"), 5, "ISO-8859-1");
    latin.replace(latin.find(">Ada<"), 5, ">Ad\xe9<");
    Form form;
    ASSERT_TRUE(read_form(latin, form));
    REQUIRE_WRITER(form);
    TBWChar *text = nullptr;
    ASSERT_EQ(ZFLWriteFormToStringW(form.node, &text, nullptr, 0), 0);
    ASSERT_NE(text, nullptr);
    const std::u16string s = text;
    cp_freeW(text);
    EXPECT_NE(s.find(u"encoding=\"ISO-8859-1\""), std::u16string::npos);
    EXPECT_NE(s.find(u">Ad\u00e9<"), std::u16string::npos);
}

TEST(Writing, MarkingClearsTheTransmitMarks) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    REQUIRE_WRITER(form);
    VQSObject document = nullptr, field = nullptr;
    ASSERT_EQ(Node_GetOwnerDocument(form.root, &document), 0);
    field = element_by_sid(form.root, u"NAME");
    ASSERT_NE(field, nullptr);
    // The mark is set by hand so that the marking call below has something to clear.
    ASSERT_EQ(Node_SetXFDLFlags(field, 0x1), 0);
    EXPECT_EQ(ZFLMarkTransmitFlagsExW(form.node, nullptr, 0x2, nullptr), 0);
    // Starting with all eight bits set keeps the last check from passing if the flags were never
    // filled in.
    uint32_t flags = 0xFF;
    EXPECT_EQ(Node_GetXFDLFlags(field, &flags), 0);
    EXPECT_EQ(flags & 0x1, 0u);
    VQSObject_ReleaseRef(field);
    VQSObject_ReleaseRef(document);
}

// A write marks the form only where it changed since the last marking: a form changed
// between two writes writes what a form read afresh and changed the same way writes with
// its first (whole) marking. Each case changes both forms; the writes run in turn with and
// without the signature marking, and a write after no change writes the same again.
TEST(Writing, AChangedFormWritesWhatAFreshMarkingWrites) {
    const char16_t *xfdl = u"http://www.tamberly.example/XFDL/6.5";
    // Run-time options that every marking leaves out, on the form and on an item.
    std::string f = sample_form();
    // The counts are the lengths of the texts replaced, 9 for "</formid>" and 18 for
    // "<value>Ada</value>". The second version option goes inside the NAME item, so removing that
    // item also removes something a marking left out.
    f.replace(f.find("</formid>"), 9, "</formid><version>6.5.0</version>");
    f.replace(f.find("<value>Ada</value>"), 18, "<value>Ada</value><version>6.5.0</version>");
    // changesBytes tells whether a write with flags 0 after the change must differ from the one
    // before it.
    struct Case {
        const char *name;
        std::function<void(VQSObject root)> change;
        bool changesBytes = true;
    };
    // Inserts a new field at the end of the page; gives the field (a reference).
    auto insertField = [xfdl](VQSObject root) -> VQSObject {
        VQSObject page = element_by_sid(root, u"PAGE1"), document = nullptr, field = nullptr, value = nullptr,
                  text = nullptr, out = nullptr;
        Node_GetOwnerDocument(root, &document);
        Document_CreateElementNSW(document, xfdl, u"field", &field);
        Element_SetAttributeW(field, u"sid", u"ADDED");
        Document_CreateElementNSW(document, xfdl, u"value", &value);
        Document_CreateTextNodeW(document, u"new", &text);
        Node_AppendChild(value, text, &out);
        VQSObject_ReleaseRef(out);
        Node_AppendChild(field, value, &out);
        VQSObject_ReleaseRef(out);
        EXPECT_EQ(Node_AppendChild(page, field, &out), 0);
        for (VQSObject o : {out, text, value, document, page}) VQSObject_ReleaseRef(o);
        return field;
    };
    auto insert = [insertField](VQSObject root) { VQSObject_ReleaseRef(insertField(root)); };
    auto remove = [](const char16_t *sid) {
        // The returned function keeps only the pointer to the sid, which stays valid because the
        // callers pass string literals.
        return [sid](VQSObject root) {
            VQSObject item = element_by_sid(root, sid), parent = nullptr, removed = nullptr;
            Node_GetParentNode(item, &parent);
            EXPECT_EQ(Node_RemoveChild(parent, item, &removed), 0);
            for (VQSObject o : {removed, parent, item}) VQSObject_ReleaseRef(o);
        };
    };
    const Case cases[] = {
        {"nothing", [](VQSObject) {}, false},
        {"value set", [](VQSObject root) { EXPECT_EQ(set_value(root, u"NAME", u"Grace"), 0); }},
        {"item inserted", insert},
        {"item removed", remove(u"DAYS")},
        {"item with a left-out option removed", remove(u"NAME")},
        {"flags set", [](VQSObject root) {
             VQSObject item = element_by_sid(root, u"TITLE");
             // A flag is not part of the form's text: the marking before the next write clears it,
             // so the bytes are expected to stay the same.
             EXPECT_EQ(Node_SetXFDLFlags(item, 0x1), 0);
             VQSObject_ReleaseRef(item);
         }, false},
        {"inserted, then removed", [&](VQSObject root) {
             VQSObject field = insertField(root), parent = nullptr, removed = nullptr;
             Node_GetParentNode(field, &parent);
             EXPECT_EQ(Node_RemoveChild(parent, field, &removed), 0);
             for (VQSObject o : {removed, parent, field}) VQSObject_ReleaseRef(o);
         }, false},
    };
    // The same form written in turn with and without the signature marking, and again.
    const uint32_t writeFlags[] = {0, 0x20, 0, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Form written;
        ASSERT_TRUE(read_form(f, written, kPlainRead));
        REQUIRE_WRITER(written);
        int32_t st = 0;
        // This first write must come before the change: it marks the whole form, and only then can
        // the later writes depend on finding the changed places.
        const std::string before = write_to_memory(written.node, u"application/vnd.xfdl", 0, &st);
        ASSERT_EQ(st, 0);
        EXPECT_EQ(before.find("6.5.0"), std::string::npos) << before;
        c.change(written.root);
        for (uint32_t flags : writeFlags) {
            SCOPED_TRACE(flags);
            const std::string again = write_to_memory(written.node, u"application/vnd.xfdl", flags, &st);
            ASSERT_EQ(st, 0);
            // Read anew for every flag, so that the write it is compared with is always that
            // form's first one. The change is applied to it each time, while the other form was
            // changed once before the loop.
            Form fresh;
            ASSERT_TRUE(read_form(f, fresh, kPlainRead));
            c.change(fresh.root);
            const std::string first = write_to_memory(fresh.node, u"application/vnd.xfdl", flags, &st);
            ASSERT_EQ(st, 0);
            EXPECT_EQ(again, first);
            // The write before the change used flags 0, so only writes with flags 0 can be
            // compared with it.
            if (flags == 0) {
                EXPECT_EQ(again == before, !c.changesBytes);
            }
        }
    }
}

TEST(Writing, DuplicatePlacesARenamedCopy) {
    Form form, other;
    ASSERT_TRUE(read_form(sample_form(), form));
    ASSERT_TRUE(read_form(sample_form(), other));
    REQUIRE_WRITER(form);
    VQSObject field = nullptr, page = nullptr;
    field = element_by_sid(form.root, u"NAME");
    page = element_by_sid(other.root, u"PAGE1");
    ASSERT_NE(field, nullptr);
    ASSERT_NE(page, nullptr);
    VQSObject fieldNode = nullptr, pageNode = nullptr;
    ASSERT_EQ(OMUtils_ConvertToFormNodeP(field, &fieldNode), 0);
    ASSERT_EQ(OMUtils_ConvertToFormNodeP(page, &pageNode), 0);
    // Placement 2 puts the copy beside the target and 1 inside it, so the last member is read in
    // two ways: for the field the expected parent is the field's own parent, for the page it is
    // the page itself.
    struct Case {
        VQSObject target;
        int16_t placement;
        const char16_t *name;
        VQSObject expectedParentOf;
    } cases[] = {
        {fieldNode, 2, u"NAME2", field}, // after the field, same form: cloned
        {pageNode, 1, u"NAME3", page},  // last child of another form's page: imported
    };
    for (const Case &c : cases) {
        VQSObject copy = ZFLDuplicateW(fieldNode, c.target, c.placement, c.name);
        ASSERT_NE(copy, nullptr);
        VQSObject element = nullptr, parent = nullptr;
        ASSERT_EQ(OMUtils_ConvertToNode(copy, &element), 0);
        TBWChar *sid = nullptr;
        ASSERT_EQ(Element_GetXFDLAttributeW(element, u"sid", &sid), 0);
        EXPECT_EQ(narrow(sid), narrow(c.name));
        cp_freeW(sid);
        ASSERT_EQ(Node_GetParentNode(element, &parent), 0);
        VQSObject expected = nullptr;
        // Both branches have to end with a reference that can be released below.
        // Node_GetParentNode gives one; the page is only borrowed from the table, so it needs an
        // AddRef.
        if (c.expectedParentOf == field) Node_GetParentNode(field, &expected);
        else expected = c.expectedParentOf, VQSObject_AddRef(expected);
        // The comparison answers through this variable, with 0 for equal. The start value of -1
        // keeps a call that gives no answer from looking like a match.
        int32_t same = -1;
        VQSObject_Equals(parent, expected, &same);
        EXPECT_EQ(same, 0);
        VQSObject_ReleaseRef(expected);
        VQSObject_ReleaseRef(parent);
        VQSObject_ReleaseRef(element);
    }
    VQSObject_ReleaseRef(field);
    VQSObject_ReleaseRef(page);
}

// The element of a form node (a new reference).
VQSObject element_of_node(VQSObject node) {
    VQSObject element = nullptr;
    OMUtils_ConvertToNode(node, &element);
    return element;
}

std::string attribute(VQSObject element, const char16_t *name) {
    TBWChar *value = nullptr;
    Element_GetAttributeW(element, name, &value);
    std::string r = narrow(value);
    cp_freeW(value);
    return r;
}

TEST(Writing, DuplicatesKeepTheMeaningOfTheirNames) {
    // The prefix "c" means one namespace at the source and another at the destination.
    auto with_c = [](const std::string &uri) {
        std::string f = sample_form();
        f.replace(f.find(" xmlns:xfdl="), 0, " xmlns:c=\"" + uri + "\"");
        f.replace(f.find("<value>Ada</value>"), 0, "<c:note>x</c:note>");
        return f;
    };
    Form source, destination;
    ASSERT_TRUE(read_form(with_c("urn:source"), source, kPlainRead));
    ASSERT_TRUE(read_form(with_c("urn:destination"), destination, kPlainRead));
    REQUIRE_WRITER(source);
    VQSObject field = element_by_sid(source.root, u"NAME"), page = element_by_sid(destination.root, u"PAGE1");
    VQSObject fieldNode = nullptr, pageNode = nullptr;
    ASSERT_EQ(OMUtils_ConvertToFormNodeP(field, &fieldNode), 0);
    ASSERT_EQ(OMUtils_ConvertToFormNodeP(page, &pageNode), 0);
    VQSObject copy = ZFLDuplicateW(fieldNode, pageNode, 1, u"MOVED");
    ASSERT_NE(copy, nullptr);
    VQSObject copyElement = element_of_node(copy);
    // In the destination "c" is bound to urn:destination. Without a declaration of its own the
    // copied c:note would silently move into that namespace.
    EXPECT_EQ(attribute(copyElement, u"xmlns:c"), "urn:source");
    EXPECT_EQ(attribute(copyElement, u"xmlns"), "") << "the default namespace means the same at both places";
    VQSObject_ReleaseRef(copyElement);

    // An option renamed to a prefixed name whose prefix is bound to the default namespace
    // takes the local part alone.
    VQSObject value = ZFLGetChildren(fieldNode);
    while (value) {
        VQSObject e = element_of_node(value);
        TBWChar *local = nullptr;
        Node_GetLocalNameW(e, &local);
        const bool isValue = narrow(local) == "value";
        cp_freeW(local);
        VQSObject_ReleaseRef(e);
        if (isValue) break;
        value = ZFLGetNext(value);
    }
    ASSERT_NE(value, nullptr);
    // Source and target are the same node here: the copy becomes its own sibling under the new
    // name.
    VQSObject renamed = ZFLDuplicateW(value, value, 2, u"xfdl:label");
    ASSERT_NE(renamed, nullptr);
    VQSObject renamedElement = element_of_node(renamed);
    TBWChar *qname = nullptr, *ns = nullptr;
    Node_GetNodeNameW(renamedElement, &qname);
    Node_GetNamespaceURIW(renamedElement, &ns);
    // "xfdl" is bound to the same URI as the default namespace, so "xfdl:label" and "label" name
    // the same element and the prefix can go. The namespace below has to stay the 6.5 one.
    EXPECT_EQ(narrow(qname), "label");
    EXPECT_EQ(narrow(ns), kXfdl65);
    cp_freeW(qname);
    cp_freeW(ns);
    VQSObject_ReleaseRef(renamedElement);
    VQSObject_ReleaseRef(field);
    VQSObject_ReleaseRef(page);
}

TEST(Writing, DuplicatesStandingAloneAreFormsOfTheirOwn) {
    VQSObject root = read_form_node(sample_form());
    ASSERT_NE(root, nullptr);
    // The probe only borrows the root so that writer_prerequisites can be used. The pointer is
    // taken back before the probe goes out of scope, because this test destroys the root itself.
    Form probe;
    probe.node = root;
    const bool answered = writer_prerequisites(probe);
    probe.node = nullptr;
    // The assertion below leaves the test at once when it fails, so the root has to be destroyed
    // before it.
    if (!answered) ZFLDestroy(root);
    ASSERT_TRUE(answered) << "the form's top node and version are not answered by the form nodes";
    // The whole form: a deep copy in a new document, written as the original is.
    VQSObject copy = ZFLDuplicateW(root, nullptr, 0, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, root);
    TBWChar *original = nullptr, *copied = nullptr;
    ASSERT_EQ(ZFLWriteFormToStringW(root, &original, nullptr, 0), 0);
    ASSERT_EQ(ZFLWriteFormToStringW(copy, &copied, nullptr, 0), 0);
    EXPECT_EQ(narrow(copied), narrow(original));
    cp_freeW(original);
    cp_freeW(copied);
    // An item: the root element of a new 6.5 form document.
    VQSObject rootElement = nullptr;
    ASSERT_EQ(OMUtils_ConvertToNode(root, &rootElement), 0);
    VQSObject field = element_by_sid(rootElement, u"NAME"), fieldNode = nullptr;
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(OMUtils_ConvertToFormNodeP(field, &fieldNode), 0);
    VQSObject alone = ZFLDuplicateW(fieldNode, nullptr, 4, u"ALONE");
    ASSERT_NE(alone, nullptr);
    VQSObject aloneElement = nullptr, document = nullptr, documentElement = nullptr;
    ASSERT_EQ(OMUtils_ConvertToNode(alone, &aloneElement), 0);
    ASSERT_EQ(Node_GetOwnerDocument(aloneElement, &document), 0);
    ASSERT_EQ(Document_GetDocumentElement(document, &documentElement), 0);
    int32_t same = -1;
    // The copy has to be the document element itself, not an item wrapped in some other root.
    VQSObject_Equals(documentElement, aloneElement, &same);
    EXPECT_EQ(same, 0);
    TBWChar *ns = nullptr;
    Node_GetNamespaceURIW(aloneElement, &ns);
    EXPECT_EQ(narrow(ns), kXfdl65);
    cp_freeW(ns);
    // The references to elements and documents are released before the forms they belong to are
    // destroyed. The two copies have documents of their own, so each needs its own ZFLDestroy
    // beside the original's.
    for (VQSObject o : {documentElement, document, aloneElement, field, rootElement}) VQSObject_ReleaseRef(o);
    ZFLDestroy(alone);
    ZFLDestroy(copy);
    ZFLDestroy(root);
}

} // namespace

// The environment has to be added before the tests run, since googletest calls its set-up ahead of
// the first one. Googletest also takes ownership of the object, so nothing here deletes it.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
