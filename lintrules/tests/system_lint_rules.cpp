// The default lint rules in a started system (which loads the module from the staged
// system folder and adds its handlers to "DefaultZidadSet"): one table of option literals
// with the messages and severities they give, "mimetype" subtypes against Python's
// RFC 2045 token rule, reporting levels, computed options, the generic handler's names
// and a small form linted whole.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "LocalizationManager.h"
#include "VQXEvent.h"
#include "formnodes_fixture.h"
#include "module/entry.h"
#include "rules/common.h"
#include "tamberly/legacy_forms.h"

using namespace nctest;

namespace {

// Read flags: no compute system, no controlled options (the form stays as written).
constexpr uint32_t kPlainRead = 0x2 | 0x8 | kSkipIdentifierCheck;

// Builds small XFDL forms as text, lints them through FLTCheckForm and compares the reported
// messages and severities with expected ones. An item is wrapped in a one-page form, lint reads
// and checks that form, collect gathers the findings in the global g_findings, and on picks those
// of one node and turns their texts back into message ids. Because the findings pass through that
// global, it has to be emptied before a check and two checks must not overlap. Message texts and
// lint handlers come from the system that main has started before the tests run.
std::string form_with(const std::string &item, const std::string &version = "6.5") {
    // The version goes into both the namespace and the version element, so the two agree. The
    // default namespace and the xfdl prefix are bound to the same URI, so readonly and
    // xfdl:readonly name the same option. The sids L1, H1, D1 and LATER are targets for references
    // in the tests: the first three stand before the tested item, LATER behind it.
    const std::string ns = "http://www.tamberly.example/XFDL/" + version;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"" + ns + "\" xmlns:xfdl=\"" + ns + "\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"><version>" + version + "</version></global></globalpage>\n"
           "<page sid=\"PAGE1\">\n"
           "<label sid=\"L1\"><value>a</value></label>\n"
           "<help sid=\"H1\"><value>help text</value></help>\n"
           "<data sid=\"D1\"><mimetype>image/png</mimetype></data>\n" +
           item +
           "\n<field sid=\"LATER\"><value>z</value></field>\n"
           "</page>\n"
           "</XFDL>\n";
}

struct Finding {
    std::string reference, description;
    // The tests expect 0 for notes, 1 for invalid values and mostly 2 for a wrong structure, such
    // as a missing list or a wrong number of entries.
    int32_t severity;
};
// The callback's parameters hold no pointer of the caller's, so the findings have to travel
// through a global.
std::vector<Finding> g_findings;

// Copies both texts into strings at once, so a finding does not depend on how long the checker
// keeps its pointers. A null text becomes an empty string, because building a std::string from a
// null pointer is undefined.
int32_t collect(int32_t, const char *description, const char *reference, const char *, int32_t, int32_t,
                int32_t severity) {
    g_findings.push_back({reference ? reference : "", description ? description : "", severity});
    return 0;
}

// Runs one read and one check and returns a copy of the findings, so a result stays valid when a
// later call clears the global. With level 0 the findings of all three severities are expected.
std::vector<Finding> lint(const std::string &text, int32_t level = 0) {
    g_findings.clear();
    Form form;
    EXPECT_TRUE(read_form(text, form, kPlainRead));
    // A form that did not read has already failed the expectation above. The empty list returned
    // here looks like a form without findings, so that earlier failure is the one to look at.
    if (!form.node) return {};
    EXPECT_EQ(FLTCheckForm(form.node, 1, &collect, level), 0);
    return g_findings;
}

// Fetches the text of a message id from the same catalogue the rules report from, so the tests
// compare ids without spelling out any wording. The fetched string belongs to the caller and is
// freed once the narrow copy exists.
std::string message(int32_t id) {
    TBWChar *text = nullptr;
    LocalizationManager_GetStringW(nullptr, static_cast<uint32_t>(id), &text);
    std::string s = narrow(text);
    cp_freeW(text);
    return s;
}

using Expected = std::vector<std::pair<int32_t, int32_t>>; // message id, severity

// Formats pairs for failure output: {{6517, 1}, {6516, 0}} becomes "6517/1 6516/0 ". An empty list
// prints nothing.
std::string show(const Expected &e) {
    std::string s;
    for (const auto &[m, sev] : e) s += std::to_string(m) + "/" + std::to_string(sev) + " ";
    return s;
}

// The findings on one node, as message ids (by their texts) and severities.
Expected on(const std::vector<Finding> &findings, const std::string &reference, const std::vector<int32_t> &known) {
    Expected out;
    for (const Finding &f : findings) {
        // The reference must match in full: asking for PAGE1.X.size leaves out a finding on
        // PAGE1.X itself.
        if (f.reference != reference) continue;
        // A text that matches no known id stays -1 and is still listed, so an unexpected message
        // makes the comparison fail instead of disappearing.
        int32_t id = -1;
        // Messages that share a text (6590 and 6591) read as the first of them.
        for (int32_t k : known)
            if (id < 0 && message(k) == f.description) id = k;
        // Report order and duplicates are kept. Callers compare whole vectors, so a second finding
        // or a swapped order is a mismatch.
        out.push_back({id, f.severity});
    }
    return out;
}

// Joins list entries without escaping them: {"0", "0"} gives <ae>0</ae><ae>0</ae>, and a single
// empty string gives one empty entry, which is not the same as an empty list.
std::string ae(std::initializer_list<const char *> values) {
    std::string s;
    for (const char *v : values) s += std::string("<ae>") + v + "</ae>";
    return s;
}

// One row of the option table. The version comes last with a default, so a row names it only when
// it needs another form version.
struct Case {
    std::string item; // the item X with its option
    std::string option;
    Expected expected;
    std::string version = "6.5";
};

// Lists 91 ids: three single ones and the 88 from 6507 to 6594. Since the lookup takes the first
// match, their order decides which id stands for a shared text; 6590 has to come before 6591 for
// the expectations to hold.
std::vector<int32_t> all_messages() {
    std::vector<int32_t> ids = {856, 858, 1498};
    for (int32_t id = 6507; id <= 6594; ++id) ids.push_back(id);
    return ids;
}

// The content goes in as raw markup, so it can be plain text, a list from ae or nested elements.
// The fixed sid X is what the expected references beginning with PAGE1.X rely on.
std::string field(const std::string &option, const std::string &content) {
    return "<field sid=\"X\"><" + option + ">" + content + "</" + option + "></field>";
}

// Each row is linted in a form of its own, so rows cannot influence one another and new ones can
// be added anywhere in the table.
TEST(LintRules, OptionLiteralsGiveTheirMessagesAndSeverities) {
    // Some rows depend on where X stands in the form. The option next may name LATER, but an
    // itemlocation naming LATER gives 6558, and a sid that does not exist gives 6557 there. The
    // very long borderwidth gives 6571 like 300 does, not 6524 like "x": too many digits still
    // make a number, one that is out of range.
    const std::vector<Case> cases = {
        // colours
        {field("bgcolor", ae({"transparent"})), "bgcolor", {}},
        {field("bgcolor", ae({"notacolour"})), "bgcolor", {{6523, 1}}},
        {field("bgcolor", ae({""})), "bgcolor", {{6522, 1}}},
        {field("bgcolor", ae({"0", "0", "300"})), "bgcolor", {{6520, 1}}},
        {field("bgcolor", ae({"-1", "0", "0"})), "bgcolor", {{6520, 1}}},
        {field("bgcolor", ae({"0", "0"})), "bgcolor", {{6521, 2}}},
        {field("bgcolor", ae({"1", "2", "3", "4"})), "bgcolor", {{6521, 2}}},
        {field("fontcolor", "red"), "fontcolor", {{6519, 2}}},
        // coordinates and size
        {"<line sid=\"X\"><size>" + ae({"1", "2"}) + "</size></line>", "size", {}},
        {field("size", ae({"300", "10"})), "size", {{6573, 1}}},
        {field("size", ae({"x", "10"})), "size", {{6524, 1}}},
        {field("size", ae({"10"})), "size", {{6526, 2}}},
        // delay
        {"<action sid=\"X\"><delay>" + ae({"repeat", "-1"}) + "</delay></action>", "delay", {{6531, 1}}},
        {"<action sid=\"X\"><delay>" + ae({"once", "-1"}) + "</delay></action>", "delay", {}},
        {"<action sid=\"X\"><delay>" + ae({"twice", "5"}) + "</delay></action>", "delay", {{6529, 1}}},
        {"<action sid=\"X\"><delay>" + ae({"once", "40000"}) + "</delay></action>", "delay", {{6530, 1}}},
        {"<action sid=\"X\"><delay>" + ae({"once"}) + "</delay></action>", "delay", {{6526, 2}}},
        // edit state
        {field("editstate", "readwrite"), "editstate", {{6535, 0}}},
        {field("editstate", "readonly"), "editstate", {}},
        {field("editstate", ""), "editstate", {}},
        {field("editstate", "open"), "editstate", {{6534, 1}}},
        {field("editstate", ae({"readonly"})), "editstate", {{6533, 2}}},
        // font information
        {field("fontinfo", ae({"Arial", "7"})), "fontinfo", {}},
        {field("fontinfo", ae({"Arial", "3"})), "fontinfo", {{6537, 1}}},
        {field("fontinfo", ae({"Arial", "x"})), "fontinfo", {{6524, 1}}},
        {field("fontinfo", ae({"Arial"})), "fontinfo", {{6540, 2}}},
        {field("fontinfo", ae({"Arial", "10", "bold", "italic"})), "fontinfo", {}},
        {field("fontinfo", ae({"Arial", "10", "fancy"})), "fontinfo", {{6538, 1}}},
        {field("fontinfo", ae({"Arial", "10", "symbol"})), "fontinfo", {}},
        {field("fontinfo", ae({"Arial", "10", "symbol"})), "fontinfo", {{6538, 1}}, "5.0"},
        // names and references
        {"<check sid=\"X\"><group>g1</group></check>", "group", {}},
        {"<check sid=\"X\"><group></group></check>", "group", {{6547, 1}}},
        {"<check sid=\"X\"><group>a-b</group></check>", "group", {{6516, 1}}},
        {field("help", "H1"), "help", {}},
        {field("help", "L1"), "help", {{6551, 1}}},
        {field("help", "NOPE"), "help", {{6550, 1}}},
        {"<button sid=\"X\"><image>D1</image></button>", "image", {}},
        {"<button sid=\"X\"><image>L1</image></button>", "image", {{6553, 1}}},
        {"<button sid=\"X\"><image></image></button>", "image", {}},
        {field("next", "LATER"), "next", {}},
        {field("next", "NOPE"), "next", {{6550, 1}}},
        {field("next", ""), "next", {{6547, 1}}},
        // keywords
        {"<button sid=\"X\"><imagemode>scale</imagemode></button>", "imagemode", {}},
        {"<button sid=\"X\"><imagemode></imagemode></button>", "imagemode", {{856, 1}}},
        {field("justify", "left"), "justify", {}},
        {field("justify", "middle"), "justify", {{6564, 1}}},
        {field("scrollvert", "never"), "scrollvert", {{6569, 0}}},
        {field("scrollvert", "sideways"), "scrollvert", {{6568, 1}}},
        {field("scrollvert", ae({"never"})), "scrollvert", {{6533, 1}}},
        {field("active", "on"), "active", {}},
        {field("active", "yes"), "active", {{6575, 1}}},
        {"<button sid=\"X\"><transmit>filter</transmit></button>", "transmit", {{6583, 0}}},
        {"<button sid=\"X\"><transmit>all</transmit></button>", "transmit", {}},
        {"<button sid=\"X\"><transmit>some</transmit></button>", "transmit", {{6582, 1}}},
        {"<button sid=\"X\"><transmititems>" + ae({"keep"}) + "</transmititems></button>", "transmititems", {}},
        {"<button sid=\"X\"><transmititems>" + ae({"drop"}) + "</transmititems></button>", "transmititems",
         {{6584, 1}}},
        {"<button sid=\"X\"><transmititems>keep</transmititems></button>", "transmititems", {{6519, 2}}},
        // numbers
        {field("borderwidth", "5"), "borderwidth", {}},
        {field("borderwidth", "300"), "borderwidth", {{6571, 1}}},
        {field("borderwidth", "x"), "borderwidth", {{6524, 1}}},
        {field("borderwidth", "99999999999999999999999"), "borderwidth", {{6571, 1}}},
        {"<line sid=\"X\"><thickness>1</thickness></line>", "thickness", {{6577, 0}}},
        {"<line sid=\"X\"><thickness>256</thickness></line>", "thickness", {{6571, 1}}},
        {"<text sid=\"X\"><linespacing>0</linespacing></text>", "linespacing", {{1498, 0}}},
        {"<text sid=\"X\"><linespacing>2</linespacing></text>", "linespacing", {}},
        // formats of submissions
        {"<button sid=\"X\"><transmitformat>application/vnd.xfdl</transmitformat></button>", "transmitformat",
         {{6585, 0}}},
        {"<button sid=\"X\"><transmitformat>application/vnd.xfdl; content-encoding=\"base64-gzip\"</transmitformat>"
         "</button>",
         "transmitformat", {}},
        // A 6.0 form: a URL-encoded submission restates no default.
        {"<button sid=\"X\"><transmitformat>application/x-www-form-urlencoded</transmitformat></button>",
         "transmitformat", {}, "6.0"},
        {"<button sid=\"X\"><transmitformat>application/x-xfdl</transmitformat></button>", "transmitformat",
         {{6585, 0}}, "6.0"},
        {"<button sid=\"X\"><saveformat>application/vnd.xfdl</saveformat></button>", "saveformat", {{6592, 0}}},
        // formats
        {field("format", "<datatype>string</datatype>"), "format", {}},
        // The form types answer an unknown type with their general fault (not 2513): 6545.
        {field("format", "<datatype>bogus</datatype>"), "format", {{6545, 2}}},
        // types
        {"<button sid=\"X\"><type>submit</type></button>", "type", {}},
        {"<button sid=\"X\"><type>launch</type></button>", "type", {{6590, 1}}},
        {"<button sid=\"X\"><type>save</type></button>", "type", {}},
        // "save" is a button type but no action type (6591 reads as 6590: one text).
        {"<action sid=\"X\"><type>save</type></action>", "type", {{6590, 1}}},
        {"<action sid=\"X\"><type>submit</type></action>", "type", {}},
        // MIME types
        {"<data sid=\"X\"><mimetype>image/</mimetype></data>", "mimetype", {}},
        {"<data sid=\"X\"><mimetype>image</mimetype></data>", "mimetype", {{6594, 1}}},
        {"<data sid=\"X\"><mimetype>video/mp4</mimetype></data>", "mimetype", {{6594, 1}}},
        {"<data sid=\"X\"><mimetype></mimetype></data>", "mimetype", {{6547, 1}}},
        // item locations
        {field("itemlocation", "<ae>" + ae({"after", "L1"}) + "</ae>"), "itemlocation", {}},
        {field("itemlocation", "<ae>" + ae({"after", "LATER"}) + "</ae>"), "itemlocation", {{6558, 1}}},
        {field("itemlocation", "<ae>" + ae({"after", "NOPE"}) + "</ae>"), "itemlocation", {{6557, 1}}},
        {field("itemlocation", "<ae>" + ae({"after", "L1"}) + "</ae><ae>" + ae({"within", "L1"}) + "</ae>"),
         "itemlocation", {{6559, 1}}},
        {field("itemlocation", "<ae>" + ae({"absolute", "10", "20"}) + "</ae>"), "itemlocation", {}},
        {field("itemlocation", "<ae>" + ae({"absolute", "x", "20"}) + "</ae>"), "itemlocation", {{6524, 1}}},
        {field("itemlocation", "<ae>" + ae({"absolute", "10"}) + "</ae>"), "itemlocation", {{6562, 2}}},
        {field("itemlocation", "<ae>" + ae({"absolute", "10", "20", "30"}) + "</ae>"), "itemlocation",
         {{6562, 2}}},
        {field("itemlocation", "<ae>" + ae({"after", "L1", "H1"}) + "</ae>"), "itemlocation", {{6526, 2}}},
        {field("itemlocation", "<ae>" + ae({"sideways", "L1"}) + "</ae>"), "itemlocation", {{6556, 1}}},
        {field("itemlocation", "<ae>after</ae>"), "itemlocation", {{6555, 2}}},
        {field("itemlocation", "after"), "itemlocation", {{6519, 2}}},
        // computed values are not examined
        {"<field sid=\"X\"><editstate xfdl:compute=\"'open'\">open</editstate></field>", "editstate", {}},
        {"<field sid=\"X\"><size><ae>300</ae><ae xfdl:compute=\"'1'\">x</ae></size></field>", "size", {{6573, 1}}},
    };
    const std::vector<int32_t> known = all_messages();
    for (const Case &c : cases) {
        // All rows share one expectation, so the trace is what tells which item and version
        // failed.
        SCOPED_TRACE(c.item + " (version " + c.version + ")");
        const auto findings = lint(form_with(c.item, c.version));
        // The validity table's finding (6518) belongs to the generic handler, tested below.
        Expected got;
        // The option completes the reference, for example PAGE1.X.size. Findings on the item
        // itself or on its other options are not compared here.
        for (const auto &f : on(findings, "PAGE1.X." + c.option, known))
            if (f.first != 6518) got.push_back(f);
        EXPECT_EQ(got, c.expected) << "got " << show(got) << "want " << show(c.expected);
    }
}

// Python serves as a second, independent implementation of the token rule. Both sides judge the
// same list, and the answers are paired by position.
TEST(LintRules, MimeSubtypesFollowTheRfc2045TokenRule) {
    // Python's answer: a subtype is a token (RFC 2045: ASCII without space, controls and
    // tspecials); the empty subtype is allowed too.
    std::vector<std::string> subtypes = {"png", "x-icon", "svg+xml", "vnd.ms-excel", "", "a b", "a\tb", "a/b",
                                         "a;b", "a=b", "a\"b", "a(b", "a)b", "a<b", "a>b", "a@b", "a,b", "a:b",
                                         "a\\b", "a[b", "a]b", "a?b", "a{b", "a}b", "a~b", "a!b", "a#b", "a$b",
                                         "a%b", "a&b", "a'b", "a*b", "a^b", "a_b", "a`b", "a|b", "a\x7f" "b"};
    // Every subtype ends with a newline, so none may contain one. The empty subtype becomes an
    // empty line, which Python answers with ok because all() over nothing is true.
    std::string input;
    for (const auto &s : subtypes) input += s + "\n";
    // mkstemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char path[] = "/tmp/lintrules_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    // The script passes through two levels of escaping: the run of backslashes before the quote in
    // tspecials reaches Python as an escaped backslash followed by a quote, so both characters are
    // in the set. Cutting at the semicolon turns "a;b" into "a", which is ok, while "a=b" is bad.
    const std::string python = run_python(
        "import sys\n"
        "tspecials = set('()<>@,;:\\\\\"/[]?=')\n"
        "for line in open(sys.argv[1], encoding='latin-1').read().split('\\n')[:-1]:\n"
        "    line = line.split(';')[0]  # what follows ';' are parameters\n"
        "    ok = all(32 < ord(c) < 127 and c not in tspecials for c in line)\n"
        "    print('ok' if ok else 'bad')\n",
        path);
    std::remove(path);
    std::vector<std::string> answers;
    // Cuts the output at newlines: for "ok\nbad\n" the first newline is at 2 and gives ok, the
    // next search starts at 3 and gives bad, then find reports npos and the loop ends.
    for (size_t at = 0, nl; (nl = python.find('\n', at)) != std::string::npos; at = nl + 1)
        answers.push_back(python.substr(at, nl - at));
    // A missing or extra answer would shift the pairs and let the loop below read past the end, so
    // the test stops here.
    ASSERT_EQ(answers.size(), subtypes.size());
    const std::vector<int32_t> known = all_messages();
    for (size_t i = 0; i < subtypes.size(); ++i) {
        SCOPED_TRACE("subtype '" + subtypes[i] + "'");
        std::string escaped;
        // The less-than sign and the ampersand would break the XML if written raw; the tab and the
        // delete character go in as character references. Quotes and the greater-than sign may
        // stand as they are in element content.
        for (char ch : subtypes[i]) {
            if (ch == '<') escaped += "&lt;";
            else if (ch == '&') escaped += "&amp;";
            else if (ch == '\x7f') escaped += "&#127;";
            else if (ch == '\t') escaped += "&#9;";
            else escaped += ch;
        }
        const auto findings = lint(form_with("<data sid=\"X\"><mimetype>image/" + escaped + "</mimetype></data>"));
        const Expected got = on(findings, "PAGE1.X.mimetype", known);
        // Compares only whether there is a finding at all: any message on the option counts as a
        // rejection, whichever id it has.
        EXPECT_EQ(got.empty(), answers[i] == "ok") << show(got);
    }
}

TEST(LintRules, ReportingLevelsDropTheLowerSeverities) {
    // Three items with one editstate fault each, one per severity: X gives a note (0), Y an
    // invalid value (1) and Z a wrong structure (2).
    const std::string text = form_with(field("editstate", "readwrite") +
                                       "<field sid=\"Y\"><editstate>open</editstate></field>"
                                       "<field sid=\"Z\"><editstate>" + ae({"readonly"}) + "</editstate></field>");
    const std::vector<int32_t> known = all_messages();
    struct Level {
        int32_t level;
        // How many findings are expected on X, Y and Z at that level. Level 1 drops severity 0 and
        // level 2 drops 0 and 1, while level 3 is expected to report as much as level 0 and not to
        // silence everything.
        size_t notes, invalid, structure;
    } levels[] = {{0, 1, 1, 1}, {1, 0, 1, 1}, {2, 0, 0, 1}, {3, 1, 1, 1}};
    for (const Level &l : levels) {
        SCOPED_TRACE(l.level);
        const auto findings = lint(text, l.level);
        EXPECT_EQ(on(findings, "PAGE1.X.editstate", known).size(), l.notes);
        EXPECT_EQ(on(findings, "PAGE1.Y.editstate", known).size(), l.invalid);
        EXPECT_EQ(on(findings, "PAGE1.Z.editstate", known).size(), l.structure);
    }
}

TEST(LintRules, TheGenericHandlerChecksNamesOutsideTheVocabulary) {
    // Hides the outer Case inside this test. The rows carry a full reference, because some
    // findings lie on the item itself (PAGE1.X) and a foreign option keeps its prefix in the
    // reference (PAGE1.X.o:readonly).
    struct Case {
        std::string item, reference;
        Expected expected;
        std::string version = "6.5";
    } cases[] = {
        {"<widget sid=\"X\"/>", "PAGE1.X", {{6510, 0}}},
        {"<my_widget sid=\"X\"/>", "PAGE1.X", {}},
        {"<field sid=\"X\"><custom_thing>1</custom_thing></field>", "PAGE1.X.custom_thing", {}},
        // Names of XFDL's own namespace that XFDL does not have are invalid options; in
        // another namespace they are the namespace owner's and only get the naming note.
        {"<field sid=\"X\"><odd-name>1</odd-name></field>", "PAGE1.X.odd-name", {{6517, 1}, {6516, 0}}},
        {"<field sid=\"X\"><readonly>on</readonly></field>", "PAGE1.X.readonly", {{6517, 1}}},
        {"<field sid=\"X\"><readonly>on</readonly></field>", "PAGE1.X.readonly", {{6517, 1}}, "5.0"},
        {"<field sid=\"X\"><xfdl:readonly>on</xfdl:readonly></field>", "PAGE1.X.readonly", {{6517, 1}}},
        {"<field sid=\"X\"><o:readonly xmlns:o=\"urn:example:other\">on</o:readonly></field>",
         "PAGE1.X.o:readonly", {{6515, 0}, {6516, 0}}},
        {"<field sid=\"X\"><editstate>readonly</editstate></field>", "PAGE1.X.editstate", {}},
        {"<field sid=\"X\"><transmit>all</transmit></field>", "PAGE1.X.transmit", {{6518, 1}}},
        {"<field sid=\"X\"><value>1</value></field>", "PAGE1.X.value", {}},
    };
    const std::vector<int32_t> known = all_messages();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        const auto findings = lint(form_with(c.item, c.version));
        // Message 6518 is not filtered out here, unlike in the option table: the transmit option
        // on a field expects exactly that finding.
        const Expected got = on(findings, c.reference, known);
        // Lists the references of all findings, so a failure shows when a finding was reported
        // under another name than the expected one.
        std::string all;
        for (const Finding &f : findings) all += f.reference + " ";
        EXPECT_EQ(got, c.expected) << "got " << show(got) << "of " << all;
    }
}

// Every form of the tree that a program or a test reads (examples, fixtures, the bundles'
// forms) uses only options XFDL has: an invented option such as "readonly" is silently
// ignored by every reader, so the item it was meant for takes typing.
TEST(LintRules, TheFormsOfTheTreeUseOnlyOptionsXfdlHas) {
    namespace fs = std::filesystem;
    const std::string unknown = message(6517);
    // With an empty text the comparison below would hold for any finding that has a description,
    // and the test would prove nothing.
    ASSERT_FALSE(unknown.empty());
    size_t forms = 0;
    for (const char *folder : {"examples/forms", "viewer/tests/forms", "formnodes/tests/forms", "msgs/resources/forms",
                               "viewmsgs/resources/forms"}) {
        const fs::path dir = fs::path(TB_SOURCE_ROOT) / folder;
        // A folder that was moved or renamed stops the test here instead of quietly shrinking the
        // set of forms.
        ASSERT_TRUE(fs::is_directory(dir)) << dir;
        std::vector<fs::path> files;
        for (const fs::directory_entry &e : fs::directory_iterator(dir))
            if (e.path().extension() == ".xfdl") files.push_back(e.path());
        // Directory iteration has no defined order; sorting makes the runs and their failure
        // output repeatable.
        std::sort(files.begin(), files.end());
        for (const fs::path &file : files) {
            SCOPED_TRACE(file.string());
            std::ifstream in(file, std::ios::binary);
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration.
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // This loop does not use lint, which treats an unreadable form as a failure, so it has
            // to empty the shared list itself. Otherwise findings of the previous file would be
            // blamed on this one.
            g_findings.clear();
            Form form;
            if (!read_form(text, form, kPlainRead) || !form.node) continue; // fixtures that must not read
            ++forms;
            EXPECT_EQ(FLTCheckForm(form.node, 1, &collect, 0), 0);
            for (const Finding &f : g_findings) EXPECT_NE(f.description, unknown) << f.reference;
        }
    }
    // Unreadable forms are skipped without a failure, so this lower bound catches the case where
    // nearly all are skipped: at least 51 must have been read and checked.
    EXPECT_GT(forms, 50u);
}

TEST(LintRules, NumbersSaturate) {
    using tb::lintrules::number_value;
    EXPECT_EQ(number_value(u"255"), 255);
    EXPECT_EQ(number_value(u"-1"), -1);
    EXPECT_EQ(number_value(u"9223372036854775807"), INT64_MAX);
    // One above the largest 64-bit value is held at that value instead of wrapping round to a
    // negative number, which a range check could misjudge.
    EXPECT_EQ(number_value(u"9223372036854775808"), INT64_MAX);
    EXPECT_EQ(number_value(u"-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(number_value(u"-99999999999999999999999"), INT64_MIN);
    EXPECT_TRUE(tb::lintrules::is_number(u"-0"));
    // A number is an optional minus followed by at least one digit. An empty text, a lone minus, a
    // plus sign, a space, a fraction and an exponent are all refused.
    for (const char16_t *bad : {u"", u"-", u"1.5", u"+1", u" 1", u"1e3"}) EXPECT_FALSE(tb::lintrules::is_number(bad));
}

TEST(LintRules, ASmallFormHasTheExpectedFindings) {
    const std::string text = form_with("<field sid=\"X\"><editstate>readwrite</editstate><justify>middle</justify>"
                                       "<size>" + ae({"300", "1"}) + "</size></field>"
                                       "<line sid=\"B\"><thickness>1</thickness></line>");
    const auto findings = lint(text, 0);
    const std::vector<int32_t> known = all_messages();
    std::vector<std::string> seen;
    // Findings are taken from the whole form, not from one node, so an unexpected finding on the
    // surrounding items L1, H1, D1 or LATER would fail the test as well.
    for (const Finding &f : findings) {
        int32_t id = -1;
        for (int32_t k : known)
            if (id < 0 && message(k) == f.description) id = k;
        seen.push_back(f.reference + " " + std::to_string(id) + "/" + std::to_string(f.severity));
    }
    // The order counts too: findings come in document order, X before B, and within X in the order
    // its options are written.
    EXPECT_EQ(seen, (std::vector<std::string>{"PAGE1.X.editstate 6535/0", "PAGE1.X.justify 6564/1",
                                              "PAGE1.X.size 6573/1", "PAGE1.B.thickness 6577/0"}));
}

// Creates an event object of the given type. The caller owns the reference and must release it;
// the result is null when the allocation failed, so it has to be tested before use.
VQSObject event_of(uint32_t type) {
    VQSObject e = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXEvent", 0x01000300u, -1, 0);
    if (e) {
        EXPECT_EQ(VQXSetEventType(e, type), 0);
    }
    return e;
}

TEST(LintRules, TheListenerActsOnStartUpOnly) {
    VQSObject listener = VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", 0x01000300u, -1, 0);
    // This type stands for any event other than start-up: the listener has to answer it with 0 and
    // leave the rules as they are.
    VQSObject other = event_of(24002);
    ASSERT_NE(listener, nullptr);
    ASSERT_NE(other, nullptr);
    // The number of findings shows whether handlers were added: if the listener registered them a
    // second time, the same form could report more findings than before.
    const size_t before = lint(form_with(field("editstate", "open"))).size();
    EXPECT_EQ(tb::lintrules::lintrules_on_startup(listener, other), 0);
    EXPECT_EQ(lint(form_with(field("editstate", "open"))).size(), before);
    // Emptied first, so that the record found below must come from the call with the null listener
    // and not from an earlier step.
    clear_errors();
    EXPECT_EQ(tb::lintrules::lintrules_on_startup(nullptr, other), -1);
    EXPECT_NE(find_error(thread_errors(), 107, 6500), nullptr);
    VQSObject_ReleaseRef(other);
    VQSObject_ReleaseRef(listener);
}

} // namespace

// The test program has a main of its own because the started system must be registered as a global
// environment before the tests run. GoogleTest takes ownership of the environment object, so it is
// not deleted here.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
