// Transmit marking over Xerces-C form documents: the filter record read from a trigger
// (modes, resolved references, formats, version switches, the order of its sets), the
// marks a run leaves, shown as the form a writer that skips marked nodes would write, and
// a plain run's clearing left to the canonical writer's walk.
#include "xdom_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "c14n/xfdl6_writer.h"
#include "events/hub.h"
#include "events/mutation.h"
#include "forms/form_helpers.h"
#include "nodes/node_table.h"
#include "platform/utf.h"
#include "seams/seams.h"
#include "tamberly/xfdl_namespace.h"
#include "works/filters.h"

namespace {

using namespace xdomtest;
using namespace tb::xdom;
using namespace tb::xdom::works;

// These are macros and not constants because they are spliced into neighbouring string literals:
// narrow ones in the forms below, and a char16_t one in the deferred-run test, where a leading u""
// gives its prefix to the whole joined literal.
#define NS65 TB_NAMESPACE_BASE_URI "/XFDL/6.5"
#define NS50 TB_NAMESPACE_BASE_URI "/XFDL/5.0"
#define NS44 TB_NAMESPACE_BASE_URI "/XFDL/4.4"
#define CUSTOM TB_XFDL_CUSTOM_NAMESPACE

// The major and minor number sit in the two high bytes, as in 0x06050300 for 6.5 and 0x04040300
// for 4.4, so versions compare as plain numbers. The version handed to a run is independent of the
// form's own namespace: several tests mark a form in the 6.5 namespace as 6.1 or 5.0 to see the
// older rules at work.
constexpr uint32_t kV65 = 0x06050300u, kV62 = 0x06020300u, kV61 = 0x06010300u, kV50 = 0x05000300u,
                   kV44 = 0x04040300u;

// Forms and expected results are written as UTF-8 text while the DOM holds UTF-16, so u converts
// on the way in and a on the way out. The namespaces further down use both as well.
std::u16string u(const std::string &s) { return tb::platform::utf8_to_utf16(s); }
std::string a(const std::u16string &s) { return tb::platform::utf16_to_utf8(s); }

// Holds one parsed form at a time and judges a marking run from outside: load parses the form,
// mark builds the request and runs it, and written walks the tree and shows what the marks leave.
// Element pointers from sid, find and child belong to the tree in doc_ and dangle after the next
// load. Tests that need a deferred run or a second document beside this one build their
// MarkRequest themselves.
class Marking : public svctest::ServiceTest {
  protected:
    // A fatal assertion in the base SetUp merely returns from that function, so without this
    // wrapper the rest of the set-up would go on over a half-prepared fixture.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
        need_xerces();
    }
    // The document goes first, while the services and the base fixture's set-up are still in
    // place, since releasing a form also touches what is kept beside its nodes.
    void TearDown() override {
        doc_.reset();
        reset_services();
        ServiceTest::TearDown();
    }

    // The new text is parsed before the old document is released, because the argument is
    // evaluated before reset runs. Nodes of the old form, and a table pointer fetched for it, must
    // be looked up again after this call.
    x::DOMDocument *load(const std::string &text) {
        doc_.reset(parse(text));
        return doc_.get();
    }

    // The element whose "sid" attribute has that value (document order), or none.
    x::DOMElement *sid(const std::string &value) const { return find(doc_->getDocumentElement(), u(value)); }
    // Walks depth first, with a node tested before its children, so the outermost element wins
    // when several carry the value: asking for "global" in filter_form gives the globalpage
    // element, not the global item inside it. Null means that no element below n, or n itself, has
    // the value.
    static x::DOMElement *find(x::DOMNode *n, const std::u16string &value) {
        if (n->getNodeType() == x::DOMNode::ELEMENT_NODE) {
            auto *e = static_cast<x::DOMElement *>(n);
            const XMLCh *s = e->getAttribute(u"sid");
            if (s && value == s) return e;
        }
        for (x::DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling())
            if (x::DOMElement *f = find(c, value)) return f;
        return nullptr;
    }
    // The first child element of that local name.
    static x::DOMElement *child(x::DOMNode *n, const std::u16string &local) {
        // Looks at direct children and compares the local name without the namespace, so a
        // custom:value standing before the XFDL value would be found first.
        for (x::DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling())
            if (c->getNodeType() == x::DOMNode::ELEMENT_NODE && local == c->getLocalName())
                return static_cast<x::DOMElement *>(c);
        return nullptr;
    }

    // A null trigger sid gives a run without a trigger, in which there are no filters to read and
    // no page to take a format from. The status is handed back unjudged, since some tests expect a
    // run to fail. Leave to defer is not given here, so a run asked through this helper does its
    // work before it returns.
    TBStatus mark(const char *triggerSid, uint32_t flags, uint32_t version, const char16_t *format = nullptr) {
        MarkRequest r;
        r.trigger = triggerSid ? sid(triggerSid) : nullptr;
        r.flags = flags;
        r.version = version;
        // The flag and the text are set together because having a format is itself part of the
        // request: a run with no mode bits but a format walks the form instead of just clearing
        // it, as the test of a document that is no form shows.
        if (format) {
            r.hasFormat = true;
            r.format = format;
        }
        return mark_transmit(doc_.get(), r);
    }

    // The document as a writer that leaves out marked nodes writes it (namespace
    // declarations not shown).
    std::string written() const {
        std::string s;
        // Starts at the document element and goes on through its siblings, so a comment behind the
        // root would be shown, while what stands before the root is not.
        for (x::DOMNode *n = doc_->getDocumentElement(); n; n = n->getNextSibling()) write(n, s);
        return s;
    }
    static void write(const x::DOMNode *n, std::string &s) {
        // A marked node hides its whole subtree, whatever marks its descendants carry. Marks below
        // a left-out node therefore can't be seen in the written text, and the tests that care
        // about them read the flags directly. The container bit is not looked at: a container
        // shows up as an element whose other children are missing.
        if (get_xfdl_flags(n) & XFDL_NO_TRANSMIT_FLAG) return;
        switch (n->getNodeType()) {
        case x::DOMNode::ELEMENT_NODE: {
            s += "<" + a(n->getNodeName());
            x::DOMNamedNodeMap *attrs = n->getAttributes();
            for (XMLSize_t i = 0; i < attrs->getLength(); ++i) {
                x::DOMNode *at = attrs->item(i);
                std::u16string name = at->getNodeName();
                // Skips "xmlns" itself and names that begin with "xmlns:"; rfind with position 0
                // can match at the very start alone, which makes it a prefix test.
                if (name == u"xmlns" || name.rfind(u"xmlns:", 0) == 0) continue;
                // Attributes carry marks of their own, so an element can be kept and still lose an
                // attribute.
                if (get_xfdl_flags(at) & XFDL_NO_TRANSMIT_FLAG) continue;
                s += " " + a(name) + "=\"" + a(at->getNodeValue()) + "\"";
            }
            s += ">";
            for (x::DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling()) write(c, s);
            s += "</" + a(n->getNodeName()) + ">";
            break;
        }
        // Text goes out as it is, without escaping, so the result is meant for comparison and is
        // not XML once a value holds a markup character.
        case x::DOMNode::TEXT_NODE:
        case x::DOMNode::CDATA_SECTION_NODE: s += a(n->getNodeValue()); break;
        case x::DOMNode::COMMENT_NODE: s += "<!--" + a(n->getNodeValue()) + "-->"; break;
        // Processing instructions and the other node types leave no trace in the text. The tests
        // of shared runs, which place such nodes around the signatures, compare marks_of instead.
        default: break;
        }
    }

    // Owns the form under test; the tests reach its nodes through plain pointers.
    DocumentPtr doc_;
};

// ---- the filter record ----

// A trigger button FIELD2 on page PAGE1 holding filter options, read for a run.
std::string filter_form(const std::string &options, const std::string &version = "6.5") {
    const std::string ns = TB_NAMESPACE_BASE_URI "/XFDL/" + version;
    // The page and the item supply the missing parts of references, PAGE1 and FIELD2. Formats
    // stand at two levels with different values, so that a result tells where it was found, and
    // saveformat stands in the form's global item alone. The prefix o is bound to a foreign
    // namespace for the case of an option that merely looks like a filter.
    return "<XFDL xmlns='" + ns + "' xmlns:custom='" CUSTOM "' xmlns:o='urn:other'>"
           "<globalpage sid='global'><global sid='global'><transmitformat>text/plain</transmitformat>"
           "<saveformat>application/vnd.xfdl</saveformat></global></globalpage>"
           "<page sid='PAGE1'><global sid='global'><transmitformat>page/format</transmitformat></global>"
           "<button sid='FIELD2'>" + options + "</button></page></XFDL>";
}

// A set written as text: its values joined with " | ", with the namespaces shortened
// (the 6.5 namespace to "X", the custom one to "C").
std::string shown(const StringSet &set) {
    std::string s;
    // The values are joined in the order the set holds them, so comparing the text also checks the
    // sorting.
    for (const std::u16string &v : set) {
        std::string t = a(v);
        const std::pair<std::string, std::string> shortened[] = {{NS65, "X"}, {CUSTOM, "C"}};
        for (const auto &[from, to] : shortened) {
            // The search goes on behind the text just put in, so a replacement is not scanned
            // again. A value such as the 6.5 namespace followed by "#field" becomes "X#field", and
            // a namespace outside the table stays written in full.
            for (size_t at = t.find(from); at != std::string::npos; at = t.find(from, at + to.size()))
                t.replace(at, from.size(), to);
        }
        if (!s.empty()) s += " | ";
        s += t;
    }
    return s;
}

// One row of the filter table. The filter is named by a pointer to member, so the same loop can
// look at different filters of the record. A null pointer stands for the data groups, which have
// two sets instead of one; for such a row present and omit are not read.
struct FilterCase {
    const char *what;
    std::string options; // children of the trigger
    uint32_t flags, version;
    // Which filter to look at and what it should hold.
    const Filter FilterInfo::*filter;
    bool present, omit;
    std::string set;
};

TEST_F(Marking, FilterOptionsAreReadIntoModesAndResolvedSets) {
    // References are completed from the left with the trigger's own names, up to page.item.option.
    // For the trigger FIELD2 on PAGE1, "value" as an option reference becomes PAGE1.FIELD2.value
    // and "F9.custom:opt" becomes PAGE1.F9.custom:opt, with each part carrying its namespace
    // before "#". The expected text is in set order, not in the order of the form: PAGE1.FIELD1
    // comes before PAGE2.FIELD1 although the form names PAGE2 first.
    const FilterCase cases[] = {
        {"a mode alone: a present keep filter with nothing in it", "<transmititems><f>keep</f></transmititems>",
         kMarkTransmit, kV65, &FilterInfo::items, true, false, ""},
        {"an omit filter with nothing in it", "<transmititems><f>omit</f></transmititems>", kMarkTransmit, kV65,
         &FilterInfo::items, true, true, ""},
        {"'omit' is matched exactly: Omit makes a keep filter",
         "<transmititems><f>Omit</f><t>field</t></transmititems>", kMarkTransmit, kV65, &FilterInfo::items, true,
         false, "X#field"},
        {"a first value that is no text value makes a keep filter",
         "<transmititems><f><g/></f><t>field</t></transmititems>", kMarkTransmit, kV65, &FilterInfo::items, true,
         false, "X#field"},
        {"empty values are skipped, prefixes bound at the value",
         "<transmitoptions><f>omit</f><t></t><t>custom:mine</t><t>value</t></transmitoptions>", kMarkTransmit,
         kV65, &FilterInfo::options, true, true, "X#value | C#mine"},
        {"an option reference gets the trigger's page and item",
         "<transmitoptionrefs><f>keep</f><r>value</r></transmitoptionrefs>", kMarkTransmit, kV65,
         &FilterInfo::optionRefs, true, false, "X#PAGE1.X#FIELD2.X#value"},
        {"an option reference of item and option gets the page",
         "<transmitoptionrefs><f>keep</f><r>F9.custom:opt</r></transmitoptionrefs>", kMarkTransmit, kV65,
         &FilterInfo::optionRefs, true, false, "X#PAGE1.X#F9.C#opt"},
        {"an item reference naming its page keeps it; one naming the item gets the trigger's page",
         "<transmititemrefs><f>keep</f><r>PAGE2.FIELD1</r><r>FIELD1</r></transmititemrefs>", kMarkTransmit, kV65,
         &FilterInfo::itemRefs, true, false, "X#PAGE1.X#FIELD1 | X#PAGE2.X#FIELD1"},
        {"a prefix bound nowhere gives (null) before #",
         "<transmititemrefs><f>keep</f><r>nowhere:FIELD1</r></transmititemrefs>", kMarkTransmit, kV65,
         &FilterInfo::itemRefs, true, false, "X#PAGE1.(null)#FIELD1"},
        {"the namespace in scope at the value, not at the trigger",
         "<transmitpagerefs xmlns:p='urn:p'><f>keep</f><r xmlns:p='urn:q'>p:PAGE9</r></transmitpagerefs>",
         kMarkTransmit, kV65, &FilterInfo::pageRefs, true, false, "urn:q#PAGE9"},
        {"namespaces stay as written", "<transmitnamespaces><f>keep</f><n>urn:b</n><n>urn:a</n></transmitnamespaces>",
         kMarkTransmit, kV65, &FilterInfo::namespaces, true, false, "urn:a | urn:b"},
        {"a filter option read twice: the later one holds",
         "<transmititems><f>keep</f><t>field</t></transmititems><transmititems><f>omit</f><t>label</t></transmititems>",
         kMarkTransmit, kV65, &FilterInfo::items, true, true, "X#label"},
        {"a filter option outside the XFDL namespace is no filter",
         "<o:transmititems><f>keep</f><t>field</t></o:transmititems>", kMarkTransmit, kV65, &FilterInfo::items, false,
         false, ""},
        {"transmit filters are not read for a signature",
         "<transmititems><f>keep</f><t>field</t></transmititems>", kMarkSignature, kV65, &FilterInfo::items, false,
         false, ""},
        {"the signature takes precedence over the transmit bit",
         "<signitems><f>omit</f><t>field</t></signitems><transmititems><f>keep</f></transmititems>",
         kMarkSignature | kMarkTransmit, kV65, &FilterInfo::items, true, true, "X#field"},
        {"a save reads no filters", "<transmititems><f>keep</f></transmititems>", kMarkSave, kV65,
         &FilterInfo::items, false, false, ""},
        {"6.1 signatures ignore signnamespaces",
         "<signnamespaces><f>keep</f><n>urn:a</n></signnamespaces>", kMarkSignature, kV61, &FilterInfo::namespaces,
         false, false, ""},
        {"6.2 signatures read signnamespaces", "<signnamespaces><f>keep</f><n>urn:a</n></signnamespaces>",
         kMarkSignature, kV62, &FilterInfo::namespaces, true, false, "urn:a"},
        {"6.1 signatures ignore signarrayrefs",
         "<signarrayrefs><f>keep</f><r>PAGE1.F1.value[0]</r></signarrayrefs>", kMarkSignature, kV61,
         &FilterInfo::arrayRefs, false, false, ""},
        {"array references: the option reference, not qualified",
         "<signarrayrefs><f>omit</f><r>PAGE1.F1.itemlocation[2][custom:x]</r><r>PAGE1.F1.bgcolor[0]</r>"
         "</signarrayrefs>",
         kMarkSignature, kV65, &FilterInfo::arrayRefs, true, true, "X#PAGE1.X#F1.X#bgcolor | X#PAGE1.X#F1.X#itemlocation"},
        {"data groups unqualified", "<transmitdatagroups><f>keep</f><g>d1</g><g>PAGE3.d2</g></transmitdatagroups>",
         kMarkTransmit, kV65, nullptr, true, false, "unqualified: X#PAGE3.X#d2 | X#d1"},
    };
    for (const FilterCase &c : cases) {
        SCOPED_TRACE(c.what);
        load(filter_form(c.options));
        FilterInfo info;
        // Reads the filter record without running the marking, so these rows test the reading
        // alone. The record is a new one for each row.
        ASSERT_EQ(build_filter_info(sid("FIELD2"), doc_->getDocumentElement(), c.flags, c.version, &info), 0);
        if (!c.filter) {
            EXPECT_TRUE(info.dataGroups.present);
            EXPECT_EQ("unqualified: " + shown(info.dataGroupsUnqualified), c.set);
            // The expected text belongs to the single data group row. There "d1" is qualified with
            // the trigger's page and "PAGE3.d2" keeps its own. The two sets also sort differently:
            // unqualified, "PAGE3" comes before "d1" because capitals sort before small letters;
            // qualified, both begin with a page and PAGE1 comes first.
            EXPECT_EQ(shown(info.dataGroupsQualified), "X#PAGE1.X#d1 | X#PAGE3.X#d2");
            continue;
        }
        const Filter &f = info.*c.filter;
        EXPECT_EQ(f.present, c.present);
        EXPECT_EQ(f.omit, c.omit);
        EXPECT_EQ(shown(f.set), c.set);
    }
}

TEST_F(Marking, ArrayReferencesCarryTheirIndexPathsInSetOrder) {
    // The options are written in the order z, a, m and must come back as a, m, z, each with its
    // own path. The path is not part of the sort key or of the set's value; it travels beside it.
    load(filter_form("<signarrayrefs><f>keep</f><r>PAGE1.F1.z[2][custom:x]</r><r>PAGE1.F1.a[0]</r>"
                     "<r>PAGE1.F1.m[12345678901][]</r></signarrayrefs>"));
    FilterInfo info;
    ASSERT_EQ(build_filter_info(sid("FIELD2"), doc_->getDocumentElement(), kMarkSignature, kV65, &info), 0);
    ASSERT_EQ(info.arrays.size(), 3u);
    auto path = [](const ArrayReference &r) {
        std::string s;
        // A step is either a position or a qualified name, and isPosition tells which of the two
        // members counts.
        for (const ArrayStep &st : r.path)
            s += st.isPosition ? "[" + std::to_string(st.position) + "]" : "[" + a(st.name) + "]";
        return s;
    };
    EXPECT_EQ(path(info.arrays[0]), "[0]");
    // An over-long position saturates; an empty step is a name.
    EXPECT_EQ(path(info.arrays[1]), "[4294967295][" NS65 "#]");
    EXPECT_EQ(path(info.arrays[2]), "[2][" CUSTOM "#x]");
    // The path list runs parallel to the sorted set, so an index found in one is good for the
    // other. Sorting or removing in one list without the other would hand an option the path of
    // its neighbour.
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(info.arrays[k].option, info.arrayRefs.set[k]);
}

// The nearest format wins: the trigger's own option, then the global item of the trigger's page,
// then the form's global item. A run without a trigger has no page, so it skips "page/format" and
// gets "text/plain". A save looks for saveformat and passes over the transmitformat of the
// trigger. Without the transmit or save bit nothing is looked up and the text stays empty.
TEST_F(Marking, FormatsComeFromTheTriggerThenThePageThenTheForm) {
    struct Case {
        const char *what;
        std::string options;
        uint32_t flags;
        bool withTrigger;
        bool has;
        std::string format;
    } cases[] = {
        {"the trigger's own", "<transmitformat>application/x-www-form-urlencoded</transmitformat>", kMarkTransmit,
         true, true, "application/x-www-form-urlencoded"},
        {"the page's global item", "", kMarkTransmit, true, true, "page/format"},
        {"without a trigger only the form's global item", "", kMarkTransmit, false, true, "text/plain"},
        {"a save reads saveformat", "<transmitformat>x</transmitformat>", kMarkSave, false, true,
         "application/vnd.xfdl"},
        {"a signature reads no format", "<transmitformat>x</transmitformat>", kMarkSignature, true, false, ""},
        {"no mode, no format", "<transmitformat>x</transmitformat>", 0, true, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load(filter_form(c.options));
        FilterInfo info;
        ASSERT_EQ(build_filter_info(c.withTrigger ? sid("FIELD2") : nullptr, doc_->getDocumentElement(), c.flags,
                                    kV65, &info),
                  0);
        EXPECT_EQ(info.hasFormat, c.has);
        EXPECT_EQ(a(info.format), c.format);
        // The filters are options of the trigger, so without one there is nothing to read, even
        // though the button in the form may hold some.
        if (!c.withTrigger) {
            EXPECT_FALSE(info.items.present);
        }
    }
}

// Of two signatureimage options the first one holds, unlike a filter option given twice, where the
// later one does. The bare "IMG" is completed with the signature's page, so it can be compared
// with an item's full reference.
TEST_F(Marking, ASignatureImageIsResolvedAsAnItemReferenceOfTheSignaturesPage) {
    load("<XFDL xmlns='" NS65 "'><page sid='P'><signature sid='S'><signatureimage>IMG</signatureimage>"
         "<signatureimage>OTHER</signatureimage></signature><button sid='B'><signatureimage>IMG</signatureimage>"
         "</button></page></XFDL>");
    // One record serves all three calls on purpose: the later ones have to take back what the
    // first one set, or the image of S would leak into the run for B.
    FilterInfo info;
    ASSERT_EQ(build_filter_info(sid("S"), doc_->getDocumentElement(), kMarkSignature, kV65, &info), 0);
    EXPECT_TRUE(info.hasSignatureImage);
    EXPECT_EQ(a(info.signatureImage), NS65 "#P." NS65 "#IMG");
    // Only a signature item has an image, and only in a signature run.
    ASSERT_EQ(build_filter_info(sid("B"), doc_->getDocumentElement(), kMarkSignature, kV65, &info), 0);
    // B has the same option with the same text, so the difference lies in the item's element
    // alone. The next call turns it round: the item is the signature again, but the run is a
    // transmit.
    EXPECT_FALSE(info.hasSignatureImage);
    ASSERT_EQ(build_filter_info(sid("S"), doc_->getDocumentElement(), kMarkTransmit, kV65, &info), 0);
    EXPECT_FALSE(info.hasSignatureImage);
}

// The longest reference has three parts, page, item and option. A fourth part fails the reading as
// a whole with a recorded message, and the filter stays absent instead of being kept with the bad
// value skipped.
TEST_F(Marking, AValueWithMoreThanThreePartsIsRefused) {
    load(filter_form("<transmititemrefs><f>omit</f><r>A.B.C.D</r></transmititemrefs>"));
    Recorder recorder;
    FilterInfo info;
    EXPECT_EQ(build_filter_info(sid("FIELD2"), doc_->getDocumentElement(), kMarkTransmit, kV65, &info), -1);
    EXPECT_FALSE(info.itemRefs.present);
    EXPECT_TRUE(Recorder::has(221020, TB_MSG_CALL_FAILED));
}

// The sets are ordered by UTF-16 code unit, as Python orders the UTF-16 big-endian
// encodings (computed by python3 at test time): supplementary characters (surrogates,
// D800-DFFF) sort before U+E000-U+FFFF although their code points are higher.
TEST_F(Marking, SetsAreSortedByUtf16CodeUnitAsPythonSortsThem) {
    // The values are chosen to tell the orders apart. U+1F600 is D83D DE00 in UTF-16, so by code
    // unit it sorts before U+E000 and U+FF5E, while by code point it would be last. "z" and "za"
    // check that a prefix comes before the longer value, and "Z" that case is not folded.
    const std::vector<std::string> values = {"\xef\xbd\x9e" /* U+FF5E */, "\xf0\x9f\x98\x80" /* U+1F600 */,
                                             "z", "Z", "\xc3\xa9" /* U+00E9 */, "\xee\x80\x80" /* U+E000 */,
                                             "za", "a"};
    std::string options = "<transmitnamespaces><f>keep</f>";
    for (const std::string &v : values) options += "<n>" + v + "</n>";
    load(filter_form(options + "</transmitnamespaces>"));
    FilterInfo info;
    ASSERT_EQ(build_filter_info(sid("FIELD2"), doc_->getDocumentElement(), kMarkTransmit, kV65, &info), 0);

    // Each value is written as a list of byte numbers, which keeps the script plain ASCII: neither
    // quoting nor the encoding Python assumes for its source can change a value. The output is hex
    // for the same reason, so the locale of the child process plays no part.
    std::string script = "import sys\nvals=[";
    for (const std::string &v : values) {
        script += "bytes([";
        // The unsigned type matters where char is signed: a byte such as 0xEF would otherwise be
        // printed as a negative number, which Python refuses in bytes().
        for (unsigned char ch : v) script += std::to_string(ch) + ",";
        script += "]).decode('utf-8'),";
    }
    script += "]\nfor v in sorted(vals, key=lambda s: s.encode('utf-16-be')):\n"
              "    sys.stdout.write(v.encode('utf-8').hex()+'\\n')\n";
    // mkstemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal. The name it leaves here is the one run and removed below.
    char path[] = "/tmp/tb_works_sort_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    close(fd);
    FILE *p = popen((std::string("python3 ") + path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    // The pipe has been read to its end first, so the child can't be stuck on a full pipe while
    // this waits for it. A result other than 0 means that python3 is missing or the script failed,
    // and then the comparison would be worth nothing.
    const int rc = pclose(p);
    // The file is removed before the exit status is asserted, because a failing ASSERT_EQ leaves
    // the function at once.
    unlink(path);
    ASSERT_EQ(rc, 0);

    std::string ours;
    for (const std::u16string &v : info.namespaces.set) {
        static const char *hex = "0123456789abcdef";
        // Built like Python's bytes.hex(): two lower-case digits a byte and one line a value. With
        // an unsigned byte, ch >> 4 stays within 0 to 15 and is a valid index into the digits.
        for (unsigned char ch : a(v)) {
            ours += hex[ch >> 4];
            ours += hex[ch & 15];
        }
        ours += "\n";
    }
    EXPECT_EQ(ours, out);
    // Looks up each member, also those whose place differs between code unit and code point order.
    // "zz" would stand right behind "za" and is not in the set.
    for (const std::u16string &v : info.namespaces.set) EXPECT_TRUE(set_contains(info.namespaces.set, v));
    EXPECT_FALSE(set_contains(info.namespaces.set, u"zz"));
}

// ---- marking ----

struct MarkCase {
    const char *what;
    std::string form;
    // The sid of the item that starts the run, looked up in the row's own form.
    const char *trigger;
    uint32_t flags, version;
    // Compared with written(), so namespace declarations don't appear here and attributes are in
    // double quotes.
    std::string written;
};

// A run over each form; what a writer that skips marked nodes writes afterwards.
TEST_F(Marking, RunsLeaveOutWhatTheirFiltersAndRulesSay) {
    // Opens the root element with the prefixes the rows need; each row that uses it closes the
    // element itself.
    const std::string x = "<XFDL xmlns='" NS65 "' xmlns:custom='" CUSTOM "'>";
    // In the second and third rows the root holds the global page at index 0 and PAGE1 at index 1.
    // PAGE1 has no field, so it is left out when PAGE2 and PAGE3 are both kept, but stays as an
    // empty element when PAGE2 is the one page left. In the array rows positions count from 0:
    // bgcolor[1] hits g and not r. A name hits the first element so called: itemlocation[x] takes
    // the x holding 1 and leaves the x holding 3.
    const MarkCase cases[] = {
        {"a keep filter of fields: pages without fields are left out",
         x + "<globalpage sid='global'><global sid='global'/></globalpage>"
             "<page sid='PAGE1'><field sid='F1'><value>a</value></field>"
             "<button sid='B'><transmititems><f>keep</f><t>field</t></transmititems></button></page>"
             "<page sid='PAGE2'><label sid='L2'><value>l</value></label></page>"
             "<page sid='PAGE3'><field sid='F3'><value>c</value></field></page></XFDL>",
         "B", kMarkTransmit, kV65,
         "<XFDL><page sid=\"PAGE1\"><field sid=\"F1\"><value>a</value></field></page>"
         "<page sid=\"PAGE3\"><field sid=\"F3\"><value>c</value></field></page></XFDL>"},
        {"the page at index 1 is kept empty when only one page is kept",
         x + "<globalpage sid='global'><global sid='global'/></globalpage>"
             "<page sid='PAGE1'><button sid='B'><transmititems><f>keep</f><t>field</t></transmititems></button>"
             "</page><page sid='PAGE2'><field sid='F2'><value>b</value></field></page></XFDL>",
         "B", kMarkTransmit, kV65,
         "<XFDL><page sid=\"PAGE1\"></page><page sid=\"PAGE2\"><field sid=\"F2\"><value>b</value></field></page>"
         "</XFDL>"},
        {"the page at index 1 is left out when two pages are kept",
         x + "<globalpage sid='global'><global sid='global'/></globalpage>"
             "<page sid='PAGE1'><button sid='B'><transmititems><f>keep</f><t>field</t></transmititems></button>"
             "</page><page sid='PAGE2'><field sid='F2'><value>b</value></field></page>"
             "<page sid='PAGE3'><field sid='F3'/></page></XFDL>",
         "B", kMarkTransmit, kV65,
         "<XFDL><page sid=\"PAGE2\"><field sid=\"F2\"><value>b</value></field></page>"
         "<page sid=\"PAGE3\"><field sid=\"F3\"></field></page></XFDL>"},
        {"an item left out by an omit filter stays as the container of an option kept by reference",
         x + "<page sid='PAGE1'><field sid='F1'><value>a</value><size>3</size></field>"
             "<button sid='B'><transmititems><f>omit</f><t>field</t></transmititems>"
             "<transmitoptionrefs><f>keep</f><r>F1.value</r></transmitoptionrefs></button></page></XFDL>",
         "B", kMarkTransmit, kV65,
         "<XFDL><page sid=\"PAGE1\"><field sid=\"F1\"><value>a</value></field><button sid=\"B\"></button></page>"
         "</XFDL>"},
        {"item references: found decides, the rest by the tentative answer",
         x + "<page sid='PAGE1'><field sid='F1'><value>a</value></field><field sid='F2'><value>b</value></field>"
             "<button sid='B'><transmititemrefs><f>omit</f><r>F1</r></transmititemrefs></button></page></XFDL>",
         "B", kMarkTransmit, kV65,
         "<XFDL><page sid=\"PAGE1\"><field sid=\"F2\"><value>b</value></field><button sid=\"B\"><transmititemrefs>"
         "<f>omit</f><r>F1</r></transmititemrefs></button></page></XFDL>"},
        {"'Omit' is a keep filter",
         x + "<page sid='PAGE1'><field sid='F1'><value>a</value></field><label sid='L1'><value>l</value></label>"
             "<button sid='B'><transmititems><f>Omit</f><t>field</t></transmititems></button></page></XFDL>",
         "B", kMarkTransmit, kV65,
         "<XFDL><page sid=\"PAGE1\"><field sid=\"F1\"><value>a</value></field></page></XFDL>"},
        {"a page reference filter", 
         x + "<page sid='PAGE1'><button sid='B'><transmitpagerefs><f>omit</f><r>PAGE2</r></transmitpagerefs>"
             "</button></page><page sid='PAGE2'><field sid='F2'/></page><page sid='PAGE3'><field sid='F3'/></page>"
             "</XFDL>",
         "B", kMarkTransmit, kV65,
         "<XFDL><page sid=\"PAGE1\"><button sid=\"B\"><transmitpagerefs><f>omit</f><r>PAGE2</r></transmitpagerefs>"
         "</button></page><page sid=\"PAGE3\"><field sid=\"F3\"></field></page></XFDL>"},
        {"a signature keeps its own item but not its mimedata, nor any excludedmetadata, nor its image's data",
         x + "<page sid='PAGE1'><field sid='F1'><value>a</value><excludedmetadata>m</excludedmetadata></field>"
             "<data sid='IMG'><mimedata>QQ</mimedata><mimetype>image/png</mimetype><filename>i.png</filename></data>"
             "<data sid='D2'><mimedata>RR</mimedata></data>"
             "<signature sid='S'><signer>me</signer><mimedata>ZZ</mimedata><signatureimage>IMG</signatureimage>"
             "<excludedmetadata>n</excludedmetadata>"
             "<signitems><f>keep</f><t>field</t><t>data</t></signitems></signature></page></XFDL>",
         "S", kMarkSignature, kV65,
         "<XFDL><page sid=\"PAGE1\"><field sid=\"F1\"><value>a</value></field>"
         "<data sid=\"IMG\"><filename>i.png</filename></data><data sid=\"D2\"><mimedata>RR</mimedata></data>"
         "<signature sid=\"S\"><signer>me</signer><signatureimage>IMG</signatureimage>"
         "<signitems><f>keep</f><t>field</t><t>data</t></signitems></signature></page></XFDL>"},
        {"only the XFDL excludedmetadata is left out of a signature, of any XFDL version",
         "<XFDL xmlns='" NS65 "' xmlns:custom='" CUSTOM "' xmlns:x6='" TB_NAMESPACE_BASE_URI "/XFDL/6.0'>"
         "<page sid='PAGE1'><field sid='F1'><value>a</value><excludedmetadata>m</excludedmetadata>"
         "<custom:excludedmetadata>c</custom:excludedmetadata><x6:excludedmetadata>o</x6:excludedmetadata>"
         "</field><signature sid='S'><signer>me</signer></signature></page></XFDL>",
         "S", kMarkSignature, kV65,
         "<XFDL><page sid=\"PAGE1\"><field sid=\"F1\"><value>a</value>"
         "<custom:excludedmetadata>c</custom:excludedmetadata></field>"
         "<signature sid=\"S\"><signer>me</signer></signature></page></XFDL>"},
        {"signnamespaces of a 6.2 signature leave out other namespaces",
         x + "<page sid='PAGE1'><field sid='F1'><value>a</value><custom:note>n</custom:note></field>"
             "<custom:block><custom:part>p</custom:part></custom:block>"
             "<signature sid='S'><signnamespaces><f>keep</f><n>" NS65 "</n></signnamespaces></signature></page>"
             "</XFDL>",
         "S", kMarkSignature, kV62,
         "<XFDL><page sid=\"PAGE1\"><field sid=\"F1\"><value>a</value></field>"
         "<signature sid=\"S\"><signnamespaces><f>keep</f><n>" NS65 "</n></signnamespaces></signature></page>"
         "</XFDL>"},
        {"a 6.1 signature ignores signnamespaces",
         x + "<page sid='PAGE1'><field sid='F1'><value>a</value><custom:note>n</custom:note></field>"
             "<signature sid='S'><signnamespaces><f>keep</f><n>" NS65 "</n></signnamespaces></signature></page>"
             "</XFDL>",
         "S", kMarkSignature, kV61,
         "<XFDL><page sid=\"PAGE1\"><field sid=\"F1\"><value>a</value><custom:note>n</custom:note></field>"
         "<signature sid=\"S\"><signnamespaces><f>keep</f><n>" NS65 "</n></signnamespaces></signature></page>"
         "</XFDL>"},
        {"array references by position and by name (the first of its name only)",
         x + "<page sid='PAGE1'><field sid='F1'><itemlocation><x>1</x><y>2</y><x>3</x></itemlocation>"
             "<bgcolor><r>1</r><g>2</g></bgcolor></field>"
             "<signature sid='S'><signarrayrefs><f>omit</f><r>PAGE1.F1.itemlocation[x]</r>"
             "<r>PAGE1.F1.bgcolor[1]</r></signarrayrefs></signature></page></XFDL>",
         "S", kMarkSignature, kV65,
         "<XFDL><page sid=\"PAGE1\"><field sid=\"F1\"><itemlocation><y>2</y><x>3</x></itemlocation>"
         "<bgcolor><r>1</r></bgcolor></field><signature sid=\"S\"><signarrayrefs><f>omit</f>"
         "<r>PAGE1.F1.itemlocation[x]</r><r>PAGE1.F1.bgcolor[1]</r></signarrayrefs></signature></page></XFDL>"},
        {"a keep array reference keeps its element, and the option around it as a container",
         x + "<page sid='PAGE1'><field sid='F1'><itemlocation><x>1</x><y>2</y></itemlocation></field>"
             "<signature sid='S'><signoptions><f>keep</f><o>signer</o></signoptions>"
             "<signarrayrefs><f>keep</f><r>PAGE1.F1.itemlocation[1]</r></signarrayrefs><signer>s</signer>"
             "</signature></page></XFDL>",
         "S", kMarkSignature, kV65,
         // The signature's own options are kept, but their array elements answer to the
         // keep array filter, which names none of them.
         "<XFDL><page sid=\"PAGE1\"><field sid=\"F1\"><itemlocation><y>2</y></itemlocation></field>"
         "<signature sid=\"S\"><signoptions></signoptions><signarrayrefs></signarrayrefs><signer>s</signer>"
         "</signature></page></XFDL>"},
    };
    for (const MarkCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row parses its form anew, so neither marks nor a remembered run of the row before
        // can help or hide a result.
        load(c.form);
        ASSERT_EQ(mark(c.trigger, c.flags, c.version), 0);
        EXPECT_EQ(written(), c.written);
    }
}

TEST_F(Marking, ContainersCarryTheContainerBitAndKeepTheirSid) {
    // The two filters pull in different directions: fields are omitted as items, yet F1.value is
    // kept by reference. F1 can't be marked, or its value would go with it, so it becomes a
    // container and its other option, size, is marked one by one.
    load("<XFDL xmlns='" NS65 "'><page sid='PAGE1'><field sid='F1'><value>a</value><size>3</size></field>"
         "<button sid='B'><transmititems><f>omit</f><t>field</t></transmititems>"
         "<transmitoptionrefs><f>keep</f><r>F1.value</r></transmitoptionrefs></button></page></XFDL>");
    ASSERT_EQ(mark("B", kMarkTransmit, kV65), 0);
    x::DOMElement *f1 = sid("F1");
    // Both bits are masked and compared with the container bit alone, which checks in one step
    // that the container bit is set and the no-transmit bit is clear.
    EXPECT_EQ(get_xfdl_flags(f1) & (XFDL_NO_TRANSMIT_FLAG | XFDL_CONTAINER_ONLY_FLAG), XFDL_CONTAINER_ONLY_FLAG);
    // Without its sid the container would be written as an item with no name, and the kept value
    // could not be told to belong to F1.
    EXPECT_EQ(get_xfdl_flags(f1->getAttributeNode(u"sid")) & XFDL_NO_TRANSMIT_FLAG, 0u);
    EXPECT_NE(get_xfdl_flags(child(f1, u"size")) & XFDL_NO_TRANSMIT_FLAG, 0u);
    // The next run starts from cleared marks and container bits.
    ASSERT_EQ(mark(nullptr, 0, kV65), 0);
    EXPECT_EQ(get_xfdl_flags(f1) & (XFDL_NO_TRANSMIT_FLAG | XFDL_CONTAINER_ONLY_FLAG), 0u);
    EXPECT_EQ(get_xfdl_flags(child(f1, u"size")) & XFDL_NO_TRANSMIT_FLAG, 0u);
}

// White space and comments around left-out nodes, 6.0 and later.
TEST_F(Marking, WhiteSpaceAroundLeftOutNodesGoesWithThem) {
    // The white space of this literal is test data: the expected text depends on each line break
    // and indent. The page at index 1 is PAGE2 here, because there is no global page and the white
    // space between the pages is not counted.
    load("<XFDL xmlns='" NS65 "'>\n"
         "   <page sid='PAGE1'>\n"
         "      <field sid='F1'>\n"
         "         <value>a</value>\n"
         "      </field>\n"
         "      <!-- the button -->\n"
         "      <button sid='B'>\n"
         "         <transmititemrefs><f>omit</f><r>F1</r><r>PAGE2.F2</r><r>PAGE3.F3</r></transmititemrefs>\n"
         "      </button>\n"
         "   </page>\n"
         "   <page sid='PAGE2'>\n"
         "      <field sid='F2'>\n"
         "         <value>b</value>\n"
         "      </field>\n"
         "   </page>\n"
         "   <page sid='PAGE3'>\n"
         "      <!-- only F3 -->\n"
         "      <field sid='F3'>\n"
         "         <value>c</value>\n"
         "      </field>\n"
         "   </page>\n"
         "</XFDL>");
    ASSERT_EQ(mark("B", kMarkTransmit, kV65), 0);
    // F1: the white space before it goes. F2: the only item of the deferred page, kept
    // empty (one page kept): the white space before its closing tag goes too. PAGE3 is
    // left out whole with the white space before it, and the comment before F3 with F3.
    EXPECT_EQ(written(), "<XFDL>\n"
                         "   <page sid=\"PAGE1\">\n"
                         "      <!-- the button -->\n"
                         "      <button sid=\"B\">\n"
                         "         <transmititemrefs><f>omit</f><r>F1</r><r>PAGE2.F2</r><r>PAGE3.F3</r>"
                         "</transmititemrefs>\n"
                         "      </button>\n"
                         "   </page>\n"
                         "   <page sid=\"PAGE2\"></page>\n"
                         "</XFDL>");
}

// Before 6.0: the text inside a left-out node up to its first element, and after it up to
// the next element, goes with it.
TEST_F(Marking, OlderFormsLeaveOutTheTextAfterALeftOutNode) {
    load("<XFDL xmlns='" NS50 "'>\n"
         "\t<page sid='PAGE1'>\n"
         "\t\t<field sid='F1'>\n"
         "\t\t\t<value>a</value>\n"
         "\t\t</field>\n"
         "\t\t<button sid='B'><transmititemrefs><f>omit</f><r>F1</r></transmititemrefs></button>\n"
         "\t</page>\n"
         "</XFDL>");
    // The line break and two tabs before F1 stay and those behind it go, which still leaves one
    // such run of white space in front of the button. Under the 6.0 rules it is the white space
    // before a left-out node that goes. The written text would look alike for F1; the flag read at
    // the end tells the older rule by the text inside F1.
    ASSERT_EQ(mark("B", kMarkTransmit, kV50), 0);
    EXPECT_EQ(written(), "<XFDL>\n"
                         "\t<page sid=\"PAGE1\">\n"
                         "\t\t<button sid=\"B\"><transmititemrefs><f>omit</f><r>F1</r></transmititemrefs></button>\n"
                         "\t</page>\n"
                         "</XFDL>");
    // The text inside F1 before its first element is marked as well.
    EXPECT_NE(get_xfdl_flags(sid("F1")->getFirstChild()) & XFDL_NO_TRANSMIT_FLAG, 0u);
}

// Keeping fields leaves PAGE1 with nothing, since it holds just a label. Marked as 4.4, PAGE1 is
// written as an empty element all the same, while PAGE3, as empty as PAGE1, goes. Marked as 6.5,
// both go.
TEST_F(Marking, BeforeFourFiveTheFirstPageIsAlwaysKept) {
    const std::string form = "<XFDL xmlns='" NS44 "'><page sid='PAGE1'><label sid='L1'><value>l</value></label>"
                             "</page><page sid='PAGE2'><field sid='F2'><value>f</value></field>"
                             "<button sid='B'><transmititems><f>keep</f><t>field</t></transmititems></button>"
                             "</page><page sid='PAGE3'><label sid='L3'/></page></XFDL>";
    load(form);
    ASSERT_EQ(mark("B", kMarkTransmit, kV44), 0);
    EXPECT_EQ(written(), "<XFDL><page sid=\"PAGE1\"></page><page sid=\"PAGE2\"><field sid=\"F2\">"
                         "<value>f</value></field></page></XFDL>");
    // The form is parsed again for the second version. Its namespace is still that of 4.4, so the
    // difference between the two results comes from the version in the request.
    load(form);
    ASSERT_EQ(mark("B", kMarkTransmit, kV65), 0);
    EXPECT_EQ(written(), "<XFDL><page sid=\"PAGE2\"><field sid=\"F2\"><value>f</value></field></page></XFDL>");
}

// Groups of cells: a group's page component must name the current page, compared whole.
TEST_F(Marking, GroupsNameTheirPageWhole) {
    // The filter keeps PAGE1.g. A bare "g" on an item of PAGE1 becomes PAGE1.g and is found; the
    // same "g" on PAGE2 becomes PAGE2.g and is not. A group that names a page other than the
    // item's own is an error, not a miss. "PAGE10.g" on PAGE1 checks that the page names are
    // compared to their ends, as a comparison over the length of "PAGE1" would take them for
    // equal.
    struct Case {
        const char *what;
        const char *item;   // element name of the item on its page
        const char *page;   // its page
        const char *group;  // its group
        uint32_t version;
        int expect;         // 1 kept, 0 left out, -1 the run fails
    } cases[] = {
        {"a group of the page", "cell", "PAGE1", "g", kV65, 1},
        {"a group naming its page", "cell", "PAGE1", "PAGE1.g", kV65, 1},
        {"the same group name on another page", "cell", "PAGE2", "g", kV65, 0},
        {"a group naming another page fails the run", "cell", "PAGE2", "PAGE1.g", kV65, -1},
        {"a page whose sid only begins like the current one is another page", "cell", "PAGE1", "PAGE10.g", kV65, -1},
        {"from 6.2 an item that is no cell is not affected", "field", "PAGE1", "g", kV65, 1},
        {"below 6.2 an item that is no cell counts as not found", "field", "PAGE1", "g", kV61, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The item under test is put on one of the two pages, while the button stays on PAGE1, so
        // the filter's text resolves the same way in each row.
        const std::string item = std::string("<") + c.item + " sid='C'><group>" + c.group + "</group></" + c.item + ">";
        const std::string page1 = std::string("<page sid='PAGE1'>") + (std::string(c.page) == "PAGE1" ? item : "") +
                                  "<button sid='B'><transmitgroups><f>keep</f><g>PAGE1.g</g></transmitgroups>"
                                  "</button></page>";
        const std::string page2 =
            std::string("<page sid='PAGE2'>") + (std::string(c.page) == "PAGE2" ? item : "") + "</page>";
        load("<XFDL xmlns='" NS65 "'>" + page1 + page2 + "</XFDL>");
        Recorder recorder;
        TBStatus st = mark("B", kMarkTransmit, c.version);
        // A failed run is judged by its status and its recorded message. The marks it may have
        // left behind are not looked at, hence the jump to the next row.
        if (c.expect < 0) {
            EXPECT_EQ(st, -1);
            EXPECT_TRUE(Recorder::has(221032, TB_MSG_CALL_FAILED));
            continue;
        }
        ASSERT_EQ(st, 0);
        // Turns the flag into kept or left out before comparing, so that other flags on the item
        // don't matter.
        EXPECT_EQ((get_xfdl_flags(sid("C")) & XFDL_NO_TRANSMIT_FLAG) == 0, c.expect == 1);
    }
}

// One listed group that matches is enough: "x" and "d1" against the filter d1 keeps the item. The
// form's namespace is 6.5 in each row, and the version passed to the run alone switches the rule
// for items without a group.
TEST_F(Marking, DataGroupsOfDataItems) {
    struct Case {
        const char *what;
        const char *item;
        const char *groups; // children of "datagroup"
        uint32_t version;
        bool kept;
    } cases[] = {
        {"any listed data group", "data", "<d>x</d><d>d1</d>", kV65, true},
        {"none listed", "data", "<d>x</d>", kV65, false},
        {"from 6.2 a data item without data groups is not affected", "data", "", kV65, true},
        {"below 6.2 it counts as not found", "data", "", kV61, false},
        {"an item that is no data item is not affected from 6.2", "field", "<d>d1</d>", kV65, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An empty groups string still writes a datagroup element, just one without children, and
        // that counts as having no data groups.
        load(std::string("<XFDL xmlns='" NS65 "'><page sid='PAGE1'><") + c.item + " sid='D'><datagroup>" + c.groups +
             "</datagroup></" + c.item + "><button sid='B'><transmitdatagroups><f>keep</f><g>d1</g>"
             "</transmitdatagroups></button></page></XFDL>");
        ASSERT_EQ(mark("B", kMarkTransmit, c.version), 0);
        EXPECT_EQ((get_xfdl_flags(sid("D")) & XFDL_NO_TRANSMIT_FLAG) == 0, c.kept);
    }
}

// A run without a mode and without a format only clears: every mark goes except those of
// default nodes and controlled options, and the container bits go.
TEST_F(Marking, ARunWithoutModeOnlyClears) {
    const std::string form = "<XFDL xmlns='" NS65 "'><page sid='PAGE1'><field sid='F1'><value>a</value>"
                             "<focused>off</focused><size>1</size></field></page></XFDL>";
    // The same starting flags are run twice, once plain and once asking to leave the controlled
    // options in, so the two expected results differ for the focused option alone.
    for (uint32_t flags : {0u, uint32_t{kMarkKeepControlled}}) {
        SCOPED_TRACE(flags);
        load(form);
        x::DOMElement *f1 = sid("F1");
        x::DOMElement *value = child(f1, u"value"), *focused = child(f1, u"focused"), *size = child(f1, u"size");
        // Three nodes start in three states: value carries a stale mark and container bit that
        // must both go, size is a default node, and F1 carries the controlled bit although it is
        // no controlled option. The focused option is given no flags here, so what it shows
        // afterwards comes from the run.
        set_xfdl_flags(value, XFDL_NO_TRANSMIT_FLAG | XFDL_CONTAINER_ONLY_FLAG);
        set_xfdl_flags(size, XFDL_DEFAULT_NODE);
        set_xfdl_flags(f1, XFDL_NO_TRANSMIT_FLAG | XFDL_NO_TRANSMIT_CONTROLLED_FLAG);
        ASSERT_EQ(mark(nullptr, flags, kV65), 0);
        EXPECT_EQ(get_xfdl_flags(value) & (XFDL_NO_TRANSMIT_FLAG | XFDL_CONTAINER_ONLY_FLAG), 0u);
        // Just the default bit was set on size, yet the no-transmit mark is expected: the run puts
        // the mark on default nodes as well as sparing it.
        EXPECT_EQ(get_xfdl_flags(size) & XFDL_NO_TRANSMIT_FLAG, XFDL_NO_TRANSMIT_FLAG);
        // Bit 0x2 is left as it was on a node that is not controlled.
        EXPECT_EQ(get_xfdl_flags(f1) & (XFDL_NO_TRANSMIT_FLAG | XFDL_NO_TRANSMIT_CONTROLLED_FLAG),
                  uint32_t{XFDL_NO_TRANSMIT_CONTROLLED_FLAG});
        const uint32_t controlledMarks = XFDL_NO_TRANSMIT_FLAG | XFDL_NO_TRANSMIT_CONTROLLED_FLAG;
        // With no flags the run sets both bits on focused, so a writer leaves the option out. With
        // kMarkKeepControlled both are clear and the option is written.
        EXPECT_EQ(get_xfdl_flags(focused) & controlledMarks, flags == 0 ? controlledMarks : 0u);
    }
}

// Clearing needs no form structure, so a run without a mode works on any XML document. Transmit,
// save and signature runs have pages and items to decide on, so they are refused when the root is
// not an XFDL form.
TEST_F(Marking, ADocumentThatIsNoFormIsOnlyCleared) {
    load("<a><b sid='x'/></a>");
    x::DOMNode *b = doc_->getDocumentElement()->getFirstChild();
    set_xfdl_flags(b, XFDL_NO_TRANSMIT_FLAG);
    ASSERT_EQ(mark(nullptr, 0, kV65), 0);
    EXPECT_EQ(get_xfdl_flags(b) & XFDL_NO_TRANSMIT_FLAG, 0u);
    Recorder recorder;
    for (uint32_t flags : {uint32_t{kMarkTransmit}, uint32_t{kMarkSave}, uint32_t{kMarkSignature}}) {
        EXPECT_EQ(mark(nullptr, flags, kV65), -1);
        EXPECT_TRUE(Recorder::has(221030, TB_MSG_CALL_FAILED));
    }
    // A format alone asks for a walk as well.
    EXPECT_EQ(mark(nullptr, 0, kV65, u"text/plain"), -1);
}

// Before 4.5.0 items are visited twice: the first visit decides, the second marks as if
// the item were kept.
TEST_F(Marking, OlderItemsAreDecidedByAFirstVisit) {
    // Keeping fields and buttons leaves out L1. Omitting the option size takes effect inside F1,
    // which is kept, and is decided on the second visit. The older page rule plays no part here,
    // as PAGE1 has kept items anyway.
    load("<XFDL xmlns='" NS44 "'><page sid='PAGE1'><label sid='L1'><value>l</value></label>"
         "<field sid='F1'><value>a</value><size>3</size></field>"
         "<button sid='B'><transmititems><f>keep</f><t>field</t><t>button</t></transmititems>"
         "<transmitoptions><f>omit</f><o>size</o></transmitoptions></button></page></XFDL>");
    ASSERT_EQ(mark("B", kMarkTransmit, kV44), 0);
    EXPECT_EQ(written(), "<XFDL><page sid=\"PAGE1\"><field sid=\"F1\"><value>a</value></field>"
                         "<button sid=\"B\"><transmititems><f>keep</f><t>field</t><t>button</t></transmititems>"
                         "<transmitoptions><f>omit</f><o>size</o></transmitoptions></button></page></XFDL>");
    // The label's value was visited as if the label were kept: it carries no mark of its own.
    EXPECT_EQ(get_xfdl_flags(child(sid("L1"), u"value")) & XFDL_NO_TRANSMIT_FLAG, 0u);
    // The mark on the label itself is enough to leave it out. written() stops at the label and
    // can't show the state of its value, so both flags are read directly.
    EXPECT_NE(get_xfdl_flags(sid("L1")) & XFDL_NO_TRANSMIT_FLAG, 0u);
}

} // namespace

// ---- a run asked again ----

namespace marking_again {

// A form whose text is changed through the mutation facade between two runs of the same
// request: the second run marks again (every node cleared and decided) only when the
// change may alter the marks.
const std::string kForm = "<XFDL xmlns='" NS65 "'><page sid='PAGE1'>"
                          "<field sid='F1'><value>a</value><focused>off</focused></field>"
                          "<check sid='C1'><value>on</value></check>"
                          "<field sid='F2'><value>b</value><group>G</group></field>"
                          "<button sid='B1'><transmititemrefs><ae>keep</ae><ae>PAGE1.F1</ae></transmititemrefs>"
                          "<activated>off</activated></button>"
                          "<button sid='B2'><type>signature</type><signer>Ada Lovelace</signer></button></page></XFDL>";

} // namespace marking_again

TEST_F(Marking, TextTheMarkingDoesNotReadLeavesTheLastRunStanding) {
    using namespace marking_again;
    // Each row changes one text and says whether the next run has to mark again. The rule behind
    // the last column is whether a marking run reads that text to decide something: it reads
    // filters, groups and the value of a check box, but not a typed value, a state option or a
    // signer's name.
    const struct {
        const char *what;
        const char *sid;        // the item whose option changes
        const char16_t *option; // the option (its first text node's data is set)
        const char16_t *path;   // or, for a filter, the second array element of this option
        bool marksAgain;
    } cases[] = {
        {"a typed value", "F1", u"value", nullptr, false},
        {"the viewer's focused", "F1", u"focused", nullptr, false},
        {"the trigger's activated", "B1", u"activated", nullptr, false},
        {"a signature button's signer (a verification writes it)", "B2", u"signer", nullptr, false},
        {"a check box's value (a URL-encoded run reads it)", "C1", u"value", nullptr, true},
        {"a group", "F2", u"group", nullptr, true},
        {"the trigger's filter", "B1", u"transmititemrefs", u"ae", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        load(kForm);
        ASSERT_EQ(mark("B1", kMarkTransmit, kV65), 0);
        NodeTable *table = NodeTable::of_document(doc_.get(), false);
        ASSERT_NE(table, nullptr);
        // A remembered count to compare with later: nodes_marked grows while a run decides nodes,
        // so an unchanged count means that the run left the marks as they were.
        const uint64_t once = table->nodes_marked();
        ASSERT_GT(once, 20u);
        // The same request with no change in between. This has to hold first, or a count that
        // grows further down could not be put down to the change of text.
        ASSERT_EQ(mark("B1", kMarkTransmit, kV65), 0);
        EXPECT_EQ(table->nodes_marked(), once) << "nothing changed";
        x::DOMElement *holder = child(sid(c.sid), c.option);
        ASSERT_NE(holder, nullptr);
        if (c.path) {
            // The first array element of a filter holds its mode, "keep", and the second holds the
            // reference. The row wants the reference changed, so the holder moves on to the next
            // sibling.
            holder = static_cast<x::DOMElement *>(child(holder, c.path)->getNextSibling());
            ASSERT_NE(holder, nullptr);
        }
        auto *text = static_cast<x::DOMCharacterData *>(holder->getFirstChild());
        ASSERT_EQ(text->getNodeType(), x::DOMNode::TEXT_NODE);
        // The change goes through the facade, since that is the path whose effect on a later run
        // is tested. For the filter row the reference now names F2 in place of F1, so the old
        // marks would be wrong.
        mutate::set_data(text, c.path ? u"PAGE1.F2" : u"off");
        ASSERT_EQ(mark("B1", kMarkTransmit, kV65), 0);
        // Tells that a run marked again, not what it marked; the next test compares the marks
        // themselves.
        EXPECT_EQ(table->nodes_marked() > once, c.marksAgain);
    }
}

TEST_F(Marking, MarksLeftStandingAreTheMarksOfAFreshRun) {
    using namespace marking_again;
    // The same changes, then the marks compared with those of a run over the same text parsed
    // anew: a typed value, an option's text removed and put back, a new text in an empty
    // option.
    const std::string emptied = "<XFDL xmlns='" NS65 "'><page sid='PAGE1'>"
                                "<field sid='F1'><value>typed</value><focused></focused></field>"
                                "<check sid='C1'><value>on</value></check>"
                                "<field sid='F2'><value>b</value><group>G</group></field>"
                                "<button sid='B1'><transmititemrefs><ae>keep</ae><ae>PAGE1.F1</ae></transmititemrefs>"
                                "<activated>on</activated></button>"
                                "<button sid='B2'><type>signature</type><signer>INVALID</signer></button></page></XFDL>";
    // The reference comes first: a form that already holds the final texts is marked from scratch
    // and its result kept as a string, because the next load releases the tree.
    load(emptied);
    ASSERT_EQ(mark("B1", kMarkTransmit, kV65), 0);
    const std::string fresh = written();
    load(kForm);
    ASSERT_EQ(mark("B1", kMarkTransmit, kV65), 0);
    NodeTable *table = NodeTable::of_document(doc_.get(), false);
    const uint64_t once = table->nodes_marked();
    x::DOMElement *f1 = sid("F1"), *b1 = sid("B1");
    // From here the edits bring kForm to the same texts as the reference: the value becomes
    // "typed", focused loses its text, activated loses "off" and gets "on" as a new node, and the
    // signer is rewritten. They cover changed data, a removed text and an added one.
    mutate::set_data(static_cast<x::DOMCharacterData *>(child(f1, u"value")->getFirstChild()), u"typed");
    x::DOMElement *focused = child(f1, u"focused");
    mutate::remove_child(focused, focused->getFirstChild());
    x::DOMElement *activated = child(b1, u"activated");
    mutate::remove_child(activated, activated->getFirstChild());
    mutate::append_child(activated, doc_->createTextNode(u"on"));
    mutate::set_data(static_cast<x::DOMCharacterData *>(child(sid("B2"), u"signer")->getFirstChild()), u"INVALID");
    ASSERT_EQ(mark("B1", kMarkTransmit, kV65), 0);
    // An equal count shows that no node was marked again, and the next line that this was right:
    // the marks left standing write the same form as a run from scratch.
    EXPECT_EQ(table->nodes_marked(), once);
    EXPECT_EQ(written(), fresh);
    // Below 6.0 a left-out option's text carries marks of its own: a text that came marks again.
    ASSERT_EQ(mark("B1", kMarkTransmit, kV50), 0);
    // Taken after the first run as 5.0, which is a different request from the 6.5 run before it,
    // so the comparison below is between two runs of the same version.
    const uint64_t old = table->nodes_marked();
    mutate::append_child(focused, doc_->createTextNode(u"on"));
    ASSERT_EQ(mark("B1", kMarkTransmit, kV50), 0);
    // The 6.5 run above let a new text in activated pass without marking again. The same kind of
    // edit under the rules before 6.0 has to count, or the new text would be left without its
    // mark.
    EXPECT_GT(table->nodes_marked(), old);
}

// The sink handed to the canonical writer: context is the std::string to fill, and each piece is
// appended, so the output may come in as many pieces as the writer likes.
bool append_bytes(void *context, const uint8_t *bytes, size_t length) {
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), length);
    return true;
}

// A run that only clears, asked with leave to wait, is owed until the canonical writer's
// walk of the whole document does it: the marks before the write are the old ones, those
// after it and the bytes written are a whole run's, and each node is cleared once. A write
// of a part of the document runs the owed clearing whole first.
TEST_F(Marking, APlainRunLeftToTheWriteIsDoneByItsWalk) {
    // The form mixes what the writer's walk has to clear on its way: controlled options with white
    // space before and after them, comments inside an item and behind the root, and an attribute
    // in the XFDL namespace whose declaration stands on the label itself.
    const std::string form = "<XFDL xmlns='" NS65 "'>\n <page sid='PAGE1'>\n  <!--n-->\n  <field sid='F1'>"
                             "<value>a</value>\n   <focused>off</focused>\n   <size>1</size><!--s--></field>\n"
                             "  <field sid='F2'><activated>on</activated>\n   <mouseover>off</mouseover></field>\n"
                             "  <label sid='L1' xfdl:x='1' xmlns:xfdl='" NS65 "'><value>l</value></label>\n"
                             " </page>\n</XFDL>\n<!--end-->";
    const std::u16string method = u"" TB_NAMESPACE_BASE_URI "/XFDL/C14N/application/vnd.xfdl/6.5";
    // Puts old marks on two nodes, so that a clearing that was skipped or came too late shows:
    // without the run, both the value of F1 and the whole label would be missing from the output.
    auto stale = [this] {
        set_xfdl_flags(child(sid("F1"), u"value"), XFDL_NO_TRANSMIT_FLAG | XFDL_CONTAINER_ONLY_FLAG);
        set_xfdl_flags(sid("L1"), XFDL_NO_TRANSMIT_FLAG);
    };
    // The start node decides what kind of write this is: the document element makes it a write of
    // the whole form, an item a write of a part.
    auto write = [this, &method](x::DOMNode *start, std::string *out) {
        return c14n::write_xfdl6_to(c14n::Xfdl6Variant::k62, start, method.c_str(), 0, {}, &append_bytes, out);
    };
    // A whole run, then the write.
    load(form);
    stale();
    // Table objects serve later documents and keep counting: the runs are told by differences.
    const uint64_t first = NodeTable::of_document(doc_.get(), true)->nodes_marked();
    ASSERT_EQ(mark(nullptr, 0, kV65), 0);
    const std::string marks = written();
    // The number of nodes one whole clearing decides. It is the yardstick for the deferred run,
    // which must reach the same number by way of the writer.
    const uint64_t nodes = NodeTable::of_document(doc_.get(), false)->nodes_marked() - first;
    std::string bytes;
    ASSERT_EQ(write(doc_->getDocumentElement(), &bytes), 0);
    // The controlled option is left out and the label is back, so both effects of the run, setting
    // marks and clearing stale ones, have reached the bytes.
    EXPECT_EQ(bytes.find("focused"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("L1"), std::string::npos) << bytes;

    load(form);
    stale();
    NodeTable *table = NodeTable::of_document(doc_.get(), true);
    const uint64_t before = table->nodes_marked();
    MarkRequest plain;
    plain.version = kV65;
    // Leave to wait is given in the request. mark_transmit may then return 0 with nothing cleared
    // yet, and whoever reads the flags before a write still sees the old ones.
    plain.mayDefer = true;
    ASSERT_EQ(mark_transmit(doc_.get(), plain), 0);
    // The owed run is recorded in the node table. Together with the unchanged count below, this
    // tells that it was put off and not done at once.
    ASSERT_NE(table->deferred_marking(), nullptr);
    EXPECT_EQ(table->nodes_marked(), before);
    EXPECT_NE(get_xfdl_flags(sid("L1")) & XFDL_NO_TRANSMIT_FLAG, 0u) << "the old mark stands until the write";
    std::string folded;
    ASSERT_EQ(write(doc_->getDocumentElement(), &folded), 0);
    EXPECT_EQ(table->deferred_marking(), nullptr);
    // Equality rules out both mistakes at once: a smaller number would mean nodes the walk passed
    // by, a larger one nodes cleared twice.
    EXPECT_EQ(table->nodes_marked() - before, nodes);
    EXPECT_EQ(folded, bytes);
    EXPECT_EQ(written(), marks);
    // The run is recorded: the same request again changes nothing.
    ASSERT_EQ(mark_transmit(doc_.get(), plain), 0);
    // Once the walk is finished the run counts as done like any other. Without that record the
    // same request would be owed again, and each save of an unchanged form would clear it anew.
    EXPECT_EQ(table->deferred_marking(), nullptr);
    EXPECT_EQ(table->nodes_marked() - before, nodes);

    // A write of one item: the owed clearing is run whole before it.
    load(form);
    stale();
    // Fetched again because load has put another document in place, and the table belongs to the
    // document.
    table = NodeTable::of_document(doc_.get(), true);
    ASSERT_EQ(mark_transmit(doc_.get(), plain), 0);
    std::string item;
    ASSERT_EQ(write(sid("L1"), &item), 0);
    EXPECT_EQ(table->deferred_marking(), nullptr);
    // The marks of the whole form are compared, though just L1 was written. The stale mark on F1's
    // value lies outside the written part, so it shows whether the clearing covered the rest too.
    EXPECT_EQ(written(), marks);
    EXPECT_NE(item.find("L1"), std::string::npos) << item;
    // A run asked meanwhile takes the owed one's place; a settled document owes nothing.
    load(form);
    stale();
    table = NodeTable::of_document(doc_.get(), true);
    ASSERT_EQ(mark_transmit(doc_.get(), plain), 0);
    ASSERT_EQ(settle_transmit_marks(doc_.get()), 0);
    EXPECT_EQ(table->deferred_marking(), nullptr);
    EXPECT_EQ(written(), marks);
    // With nothing owed, settling succeeds and does nothing, so it can be asked for without
    // checking first.
    EXPECT_EQ(settle_transmit_marks(doc_.get()), 0);
}

TEST_F(Marking, AnotherTriggerWithTheSameFiltersFindsItsMarks) {
    // Two pages of the same shape: N1 and N2 have no filters, while K1 and K2 have filters with
    // the same text.
    load("<XFDL xmlns='" NS65 "'><page sid='PAGE1'><field sid='F1'><value>a</value></field>"
         "<button sid='N1'><type>pagedone</type></button>"
         "<button sid='K1'><transmititemrefs><ae>keep</ae><ae>F1</ae></transmititemrefs></button></page>"
         "<page sid='PAGE2'><field sid='F1'><value>b</value></field>"
         "<button sid='N2'><type>pagedone</type></button>"
         "<button sid='K2'><transmititemrefs><ae>keep</ae><ae>F1</ae></transmititemrefs></button></page></XFDL>");
    NodeTable *table = NodeTable::of_document(doc_.get(), true);
    ASSERT_EQ(mark("N1", kMarkTransmit, kV65), 0);
    const std::string byN1 = written();
    uint64_t before = table->nodes_marked();
    ASSERT_EQ(mark("N2", kMarkTransmit, kV65), 0);
    EXPECT_EQ(table->nodes_marked(), before) << "neither flip button has filters";
    EXPECT_EQ(written(), byN1);
    // Back to the first trigger: the marks serve in both directions, as the run's result does not
    // depend on which of the two buttons asked.
    ASSERT_EQ(mark("N1", kMarkTransmit, kV65), 0);
    EXPECT_EQ(table->nodes_marked(), before);
    // The same filter text names another page's field from each trigger's page.
    ASSERT_EQ(mark("K1", kMarkTransmit, kV65), 0);
    before = table->nodes_marked();
    ASSERT_EQ(mark("K2", kMarkTransmit, kV65), 0);
    // What is compared is the resolved filter, not its text: "F1" means PAGE1.F1 for K1 and
    // PAGE2.F1 for K2, so the marks of the one are wrong for the other.
    EXPECT_GT(table->nodes_marked(), before);
    // A signature's run depends on its trigger itself.
    ASSERT_EQ(mark("N1", kMarkSignature, kV65), 0);
    before = table->nodes_marked();
    ASSERT_EQ(mark("N2", kMarkSignature, kV65), 0);
    // A signature run keeps the triggering item itself, so two triggers without filters still
    // differ, and the marks of N1 can't stand for N2.
    EXPECT_GT(table->nodes_marked(), before);
}

// ---- signature runs sharing their marks ----

namespace shared_marks {

// The marking bits of every node in document order (elements, their attributes with their
// text, then their children), one line a node.
std::string marks_of(const x::DOMNode *root) {
    // Other flags are masked out, because two documents with equal marks may differ in flags that
    // have nothing to do with a run.
    constexpr uint32_t bits = XFDL_NO_TRANSMIT_FLAG | XFDL_NO_TRANSMIT_CONTROLLED_FLAG | XFDL_CONTAINER_ONLY_FLAG;
    std::string s;
    std::vector<const x::DOMNode *> stack{root};
    while (!stack.empty()) {
        const x::DOMNode *n = stack.back();
        stack.pop_back();
        s += a(n->getNodeName()) + " " + std::to_string(get_xfdl_flags(n) & bits) + "\n";
        std::vector<const x::DOMNode *> next;
        if (const x::DOMNamedNodeMap *attrs = n->getAttributes())
            for (XMLSize_t i = 0; i < attrs->getLength(); ++i) next.push_back(attrs->item(i));
        for (const x::DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling()) next.push_back(c);
        // The children are pushed in reverse, so that the first one is on top of the stack and is
        // taken next. This gives document order, with an element's attributes before its children,
        // and two equal trees yield equal text.
        stack.insert(stack.end(), next.rbegin(), next.rend());
    }
    return s;
}

// marks_of writes one line a node, so this is the number of nodes in the document, attributes and
// their texts included.
size_t lines(const std::string &s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// A signature item of the filters given.
std::string sig(const std::string &sid, const std::string &filters = "<signitems><f>omit</f><t>signature</t></signitems>") {
    // The default filter omits signature items, so a run leaves out the other signatures and keeps
    // its own. The line break and indent in front belong to the item's layout, and mimedata is
    // there because a signature leaves out its own.
    return "\n      <signature sid='" + sid + "'><signer>me</signer><mimedata>ZZ</mimedata>" + filters + "</signature>";
}

// The root element stays open here; each form of the test below adds its pages and the closing
// tag.
const std::string kHead = "<?xml version='1.0'?>\n<XFDL xmlns='" NS65 "' xmlns:custom='" CUSTOM "'>\n"
                          "   <globalpage sid='global'><global sid='global'><formid><title>t</title></formid>"
                          "</global></globalpage>\n";

} // namespace shared_marks

// A signature run after another of the same filters takes the marks of one run of the
// filters without a trigger and decides its own item's few nodes again: its marks are
// those of the run alone over the form read anew, whatever ran before (the signatures of
// the same and of other filters, on pages kept and left out, covering each other, with
// comments, processing instructions and layout white space around them), and it marks
// only its item's nodes where the sharing holds.
TEST_F(Marking, SignatureRunsOfTheSameFiltersMarkAsEachRunAlone) {
    using namespace shared_marks;
    const std::string field = "\n      <field sid='F1'><value>a</value><custom:note>n</custom:note></field>";
    const struct {
        const char *what;
        std::string form;
        uint32_t version;
        // The triggers come back after others have run, so a mark left over from a run in between,
        // or one cleared too freely, would show in the comparison.
        std::vector<const char *> order; // the triggers, run one after the other
        // False where the shared marks can't serve: a page that stands or falls with the signature
        // on it, group filters that are read against the trigger, and the layout rules before 6.0.
        // The marks must be right there too; just the saving is not expected.
        bool shares;                     // the third run marks its item's nodes only
    } cases[] = {
        {"the same filters, with a comment, a processing instruction and white space around them",
         kHead + "   <page sid='PAGE1'>\n      <global sid='global'><label>P</label></global>" + field +
             "\n      <!-- before S1 -->" + sig("S1") + "\n      <field sid='F2'><value>b</value></field>" +
             sig("S2") + "\n      <?pi x?>" + sig("S3") + "\n   </page>\n</XFDL>\n",
         kV65, {"S1", "S2", "S3", "S1", "S3", "S2", "S2"}, true},
        {"signatures on a page the filters leave out and on a kept one",
         kHead + "   <page sid='PAGE1'>" + field + sig("S1") + sig("S2") + "\n   </page>\n   <page sid='PAGE2'>" +
             sig("S3") + sig("S4") + "\n   </page>\n</XFDL>\n",
         kV65, {"S1", "S2", "S1", "S3", "S2", "S4", "S1", "S3"}, true},
        {"different filters in turn",
         kHead + "   <page sid='PAGE1'>" + field + sig("S1") +
             sig("S2", "<signitems><f>keep</f><t>field</t><t>signature</t></signitems>") +
             sig("S3", "<signitems><f>omit</f><t>signature</t></signitems>"
                       "<signoptionrefs><f>omit</f><r>PAGE1.F1.value</r></signoptionrefs>") +
             sig("S4") + "\n   </page>\n</XFDL>\n",
         kV65, {"S1", "S4", "S1", "S2", "S1", "S3", "S4", "S1"}, true},
        {"a signature covering the others",
         kHead + "   <page sid='PAGE1'>" + field + sig("S1") +
             sig("S2", "<signitems><f>omit</f><t>field</t></signitems>") + sig("S3") +
             "\n   </page>\n</XFDL>\n",
         kV65, {"S1", "S3", "S1", "S2", "S3", "S1", "S2"}, true},
        {"signature images: each its own or one shared",
         kHead + "   <page sid='PAGE1'>" + field +
             "\n      <data sid='IMG1'><mimedata>QQ</mimedata><mimetype>image/png</mimetype></data>"
             "\n      <data sid='IMG2'><mimedata>RR</mimedata><mimetype>image/png</mimetype></data>" +
             sig("S1", "<signitems><f>omit</f><t>signature</t></signitems><signatureimage>IMG1</signatureimage>") +
             sig("S2", "<signitems><f>omit</f><t>signature</t></signitems><signatureimage>IMG2</signatureimage>") +
             sig("S3", "<signitems><f>omit</f><t>signature</t></signitems><signatureimage>IMG1</signatureimage>") +
             "\n   </page>\n</XFDL>\n",
         kV65, {"S1", "S3", "S1", "S2", "S3", "S1"}, true},
        {"a page whose only kept item is a signature",
         kHead + "   <page sid='PAGE1'>" + sig("S1") + sig("S2") + "\n   </page>\n   <page sid='PAGE2'>" + field +
             sig("S3") + "\n   </page>\n</XFDL>\n",
         kV65, {"S1", "S2", "S1", "S3", "S2", "S3"}, false},
        {"group filters, read against the trigger",
         kHead + "   <page sid='PAGE1'>\n      <cell sid='C1'><value>c</value><group>G</group></cell>" + field +
             sig("S1", "<signgroups><f>omit</f><g>G</g></signgroups>") +
             sig("S2", "<signgroups><f>omit</f><g>G</g></signgroups>") + "\n   </page>\n</XFDL>\n",
         kV65, {"S1", "S2", "S1", "S2"}, false},
        {"the layout rules before 6.0",
         kHead + "   <page sid='PAGE1'>" + field + sig("S1") + sig("S2") + sig("S3") + "\n   </page>\n</XFDL>\n",
         kV50, {"S1", "S2", "S3", "S1"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // One document goes through all runs of the row, and its history is what the test is
        // about. It must not be loaded again between the runs.
        load(c.form);
        NodeTable *table = NodeTable::of_document(doc_.get(), true);
        ASSERT_NE(table, nullptr);
        for (size_t i = 0; i < c.order.size(); ++i) {
            SCOPED_TRACE(std::string("run ") + std::to_string(i) + " of " + c.order[i]);
            const uint64_t before = table->nodes_marked();
            ASSERT_EQ(mark(c.order[i], kMarkSignature, c.version), 0);
            const uint64_t counted = table->nodes_marked() - before;
            const std::string marks = marks_of(doc_.get());
            // The comparison document is parsed for each run and held apart from doc_, since load
            // would release the form whose history is being tested.
            DocumentPtr alone(parse(c.form));
            ASSERT_NE(alone, nullptr);
            MarkRequest r;
            // The trigger has to be looked up in the second document: a node of the first would
            // not belong to the tree being marked.
            r.trigger = find(alone->getDocumentElement(), u(c.order[i]));
            ASSERT_NE(r.trigger, nullptr);
            r.flags = kMarkSignature;
            r.version = c.version;
            ASSERT_EQ(mark_transmit(alone.get(), r), 0);
            // Starts at the document node, so what stands before and behind the root element is
            // compared too.
            EXPECT_EQ(marks, marks_of(alone.get()));
            // The third run is the first that can be cheap in each sharing row, once the first two
            // have left marks to share. It must then decide fewer than a quarter of the nodes: in
            // a form of 80 nodes, 19 counts as sharing and 20 as marking again.
            if (i == 2) {
                EXPECT_EQ(counted < lines(marks) / 4, c.shares) << counted << " of " << lines(marks);
            }
        }
    }
}
