// The upgrade of forms read into the DOM, run as the work "UpgradeForm" from C: a form
// older than XFDL 6.0 rewritten into the 6.0 layout (compared after xmllint's canonical
// form with the expected form), the version and namespace faults with their texts, and a
// failing upgrade that leaves the document exactly as it was.
#include <gtest/gtest.h>

#include <string>

#include "system_works.h"
#include "tamberly/xfdl_namespace.h"

using namespace workssys;

namespace {

constexpr uint32_t kSkipDuplicateCheck = 0x20;
constexpr uint32_t kAssumeVersion51 = 0x40;

std::string ns(const char *version) { return std::string(TB_NAMESPACE_BASE_URI "/XFDL/") + version; }

// A 5.1 form in the older layout: form options and page options straight under their
// elements, a formula as "cval" and "compute" children, binary data without encoding, an
// option value split by a CDATA section.
const char *kOlderForm = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                         "<XFDL version=\"5.1.0\">\n"
                         "\t<vfd_date>2001-01-01</vfd_date>\n"
                         "\t<bgcolor>\n\t\t<ae>white</ae>\n\t</bgcolor>\n"
                         "\t<page sid=\"PAGE1\">\n"
                         "\t\t<label>Page one</label>\n"
                         "\t\t<field sid=\"NAME\">\n"
                         "\t\t\t<value content=\"compute\"><cval>Smith</cval><compute>\"Sm\" +. \"ith\"</compute>"
                         "<note>dropped</note></value>\n"
                         "\t\t\t<mimedata>QUJD</mimedata>\n"
                         "\t\t</field>\n"
                         "\t\t<label sid=\"L\">\n\t\t\t<value>t<![CDATA[w]]>o</value>\n\t\t</label>\n"
                         "\t</page>\n"
                         "\t<page sid=\"PAGE2\">\n"
                         "\t\t<field sid=\"F\"/>\n"
                         "\t</page>\n"
                         "</XFDL>\n";

// The same form in the 6.0 layout, as the upgrade leaves it: moved options laid out at
// their new depth (tabs, as forms before 6.0 are indented), a page's leading white space
// in its new global item.
std::string older_form_upgraded() {
    const std::string n = ns("5.1");
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<XFDL xmlns=\"" + n + "\" xmlns:xfdl=\"" + n + "\" version=\"5.1.0\">\n"
           "\t<globalpage sid=\"global\">\n"
           "\t\t<global sid=\"global\">\n"
           "\t\t\t<vfd_date>2001-01-01</vfd_date>\n"
           "\t\t\t<bgcolor>\n\t\t\t\t<ae>white</ae>\n\t\t\t</bgcolor>\n"
           "\t\t</global>\n"
           "\t</globalpage>\n"
           "\t<page sid=\"PAGE1\">\n"
           "\t\t<global sid=\"global\">\n"
           "\t\t\t<label>Page one</label>\n"
           "\t\t</global>\n"
           "\t\t<field sid=\"NAME\">\n"
           "\t\t\t<value compute=\"&quot;Sm&quot; +. &quot;ith&quot;\" content=\"compute\">Smith</value>\n"
           "\t\t\t<mimedata encoding=\"base64\">QUJD</mimedata>\n"
           "\t\t</field>\n"
           "\t\t<label sid=\"L\">\n\t\t\t<value>two</value>\n\t\t</label>\n"
           "\t</page>\n"
           "\t<page sid=\"PAGE2\">\n"
           "\t\t<global sid=\"global\">\n\t\t</global>\n"
           "\t\t<field sid=\"F\"></field>\n"
           "\t</page>\n"
           "</XFDL>\n";
}

class Upgrade : public ::testing::Test {
  protected:
    void SetUp() override { NEED_DOM(); }
};

TEST_F(Upgrade, AnOlderFormTakesTheNewLayout) {
    Form f(kOlderForm);
    ASSERT_EQ(f.parsed.status, 0);
    Args flags;
    flags.ulong(kSkipDuplicateCheck);
    Ran r = run(f.document(), u"UpgradeForm", flags);
    ASSERT_EQ(r.status, 0);
    const std::string after = written(f.document());
    EXPECT_EQ(c14n(after), c14n(older_form_upgraded())) << after;
    EXPECT_NE(c14n(after), "<refused>");
}

// The written form with the white space between tags and at its end taken out.
std::string compact(const std::string &xml) {
    std::string out;
    for (size_t i = 0; i < xml.size(); ++i) {
        if (xml[i] == '>') {
            size_t j = i + 1;
            while (j < xml.size() && (xml[j] == ' ' || xml[j] == '\t' || xml[j] == '\n' || xml[j] == '\r')) ++j;
            if (j < xml.size() && xml[j] == '<') {
                out += '>';
                i = j - 1;
                continue;
            }
        }
        out += xml[i];
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\t')) out.pop_back();
    return out;
}

// An older form may already carry its global page and the global items of its pages; its
// loose options join those items, and the duplicate identifier check finds one global
// item per page. A page without a global item gets one, as before.
TEST_F(Upgrade, AnOlderFormWithGlobalItemsKeepsOneOfEach) {
    const char *form = "<?xml version=\"1.0\"?>\n<XFDL version=\"5.0.0\">\n"
                       "\t<vfd_date>2001</vfd_date>\n"
                       "\t<globalpage sid=\"global\">\n\t\t<global sid=\"global\">\n"
                       "\t\t\t<saveformat>x</saveformat>\n\t\t</global>\n\t</globalpage>\n"
                       "\t<bgcolor>blue</bgcolor>\n"
                       "\t<page sid=\"PAGE1\">\n"
                       "\t\t<bgcolor>white</bgcolor>\n"
                       "\t\t<global sid=\"global\">\n\t\t\t<label>Employee</label>\n\t\t</global>\n"
                       "\t\t<field sid=\"NAME\"/>\n"
                       "\t</page>\n"
                       "\t<page sid=\"PAGE2\">\n\t\t<label>Two</label>\n\t\t<field sid=\"F\"/>\n\t</page>\n"
                       "\t<page sid=\"PAGE3\">\n\t\t<global sid=\"global\"/>\n\t</page>\n"
                       "</XFDL>\n";
    const std::string n = ns("5.0");
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<XFDL version=\"5.0.0\" xmlns=\"" + n + "\" xmlns:xfdl=\"" + n + "\">"
        "<globalpage sid=\"global\"><global sid=\"global\">"
        "<vfd_date>2001</vfd_date><saveformat>x</saveformat><bgcolor>blue</bgcolor></global></globalpage>"
        "<page sid=\"PAGE1\"><global sid=\"global\"><bgcolor>white</bgcolor><label>Employee</label></global>"
        "<field sid=\"NAME\"></field></page>"
        "<page sid=\"PAGE2\"><global sid=\"global\"><label>Two</label></global><field sid=\"F\"></field></page>"
        "<page sid=\"PAGE3\"><global sid=\"global\"></global></page>"
        "</XFDL>";
    for (uint32_t flags : {0u, kSkipDuplicateCheck}) {
        SCOPED_TRACE(flags);
        Form f(form);
        ASSERT_EQ(f.parsed.status, 0);
        Args args;
        args.ulong(flags);
        Ran r = run(f.document(), u"UpgradeForm", args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(find_error(r.records, 12348), nullptr);
        EXPECT_EQ(compact(written(f.document())), expected);
    }
}

// Each fault fails the work, and the document stays as it was read, to the byte.
TEST_F(Upgrade, AFailedUpgradeLeavesTheDocumentAsItWas) {
    struct Case {
        const char *name;
        std::string text;
        uint32_t flags;
        int32_t message; // a record of this message, or 0
        std::string recordText;
    } cases[] = {
        {"no namespace and no version", "<XFDL><page sid=\"P\"/></XFDL>", 0, 3382, ""},
        {"an unknown version", "<XFDL version=\"9.9.9\"><page sid=\"P\"/></XFDL>", 0, 1001,
         "The form has a version number of 9.9.9 which is not recognized by the version 6.5.0 Build 38 API."},
        {"a version with a space after it", "<XFDL version=\"5.0.0 \"><page sid=\"P\"/></XFDL>", 0, 1001,
         "The form has a version number of 5.0.0  which is not recognized by the version 6.5.0 Build 38 API."},
        {"an unknown version of major and minor", "<XFDL version=\"5.3\"><page sid=\"P\"/></XFDL>", 0, 1001,
         "The form has a version number of 5.3 which is not recognized by the version 6.5.0 Build 38 API."},
        {"an unknown namespace", "<XFDL xmlns=\"" + ns("7.7") + "\"><page sid=\"P\"/></XFDL>", 0, 1001,
         "The form has a namespace of " + ns("7.7") + " which is not recognized by the version 6.5.0 Build 38 API."},
        // Fails after the namespace and the text steps rewrote the form.
        {"no page", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<XFDL version=\"5.0.0\">\n"
                    "\t<vfd_date>x<![CDATA[y]]></vfd_date>\n\t<item sid=\"A\"/>\n</XFDL>",
         kSkipDuplicateCheck, 0, ""},
        // Fails at the identifier check, after the whole layout was rewritten.
        {"duplicate items", std::string(kOlderForm).replace(std::string(kOlderForm).find("sid=\"L\""), 7,
                                                             "sid=\"NAME\""),
         0, 12348, "PAGE1.NAME"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Form f(c.text);
        ASSERT_EQ(f.parsed.status, 0);
        const std::string before = written(f.document());
        Args flags;
        flags.ulong(c.flags);
        Ran r = run(f.document(), u"UpgradeForm", flags);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(find_error(r.records, 118, 3464), nullptr);
        if (c.message) {
            const ErrorRec *e = find_error(r.records, c.message);
            ASSERT_NE(e, nullptr);
            if (!c.recordText.empty()) {
                EXPECT_EQ(a(e->text.c_str()), c.recordText);
            }
        }
        EXPECT_EQ(written(f.document()), before);
    }
}

// Forms of 6.0 and later are only checked; flag 0x40 reads a form without namespace or
// version as 5.1.
TEST_F(Upgrade, FlagsAndNewerForms) {
    const std::string newer = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"" + ns("6.5") +
                              "\">\n   <globalpage sid=\"global\">\n      <global sid=\"global\"/>\n   </globalpage>\n"
                              "   <page sid=\"P\">\n      <global sid=\"global\"/>\n      <field sid=\"F\"/>\n"
                              "   </page>\n</XFDL>\n";
    std::string duplicated = newer;
    duplicated.replace(duplicated.find("sid=\"F\""), 7, "sid=\"global\"");
    struct Case {
        const char *name;
        std::string text;
        uint32_t flags;
        int32_t status;
        bool changed;
    } cases[] = {
        {"6.5 form", newer, 0, 0, false},
        {"6.5 form with a duplicate, unchecked", duplicated, kSkipDuplicateCheck, 0, false},
        {"6.5 form with a duplicate", duplicated, 0, -1, false},
        {"taken as 5.1", "<XFDL><page sid=\"P\"><field sid=\"F\"/></page></XFDL>",
         kAssumeVersion51 | kSkipDuplicateCheck, 0, true},
        // Major and minor alone name the release x.y.0 of the table, as the version
        // listener takes them.
        {"version 5.1", "<XFDL version=\"5.1\"><page sid=\"P\"><field sid=\"F\"/></page></XFDL>",
         kSkipDuplicateCheck, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Form f(c.text);
        ASSERT_EQ(f.parsed.status, 0);
        const std::string before = written(f.document());
        Args flags;
        flags.ulong(c.flags);
        EXPECT_EQ(run(f.document(), u"UpgradeForm", flags).status != 0 ? -1 : 0, c.status);
        EXPECT_EQ(written(f.document()) != before, c.changed);
        if (c.changed) {
            EXPECT_NE(written(f.document()).find("xmlns=\"" + ns("5.1") + "\""), std::string::npos);
        }
    }
}

TEST_F(Upgrade, TwoArgumentsAreRefusedBeforeAnyChange) {
    Form f(kOlderForm);
    ASSERT_EQ(f.parsed.status, 0);
    const std::string before = written(f.document());
    Args two;
    two.ulong(kSkipDuplicateCheck).ulong(0);
    Ran r = run(f.document(), u"UpgradeForm", two);
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(find_error(r.records, 107, 3464), nullptr) << "a count the work does not take is refused";
    EXPECT_EQ(written(f.document()), before);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new StartedSystem);
    return RUN_ALL_TESTS();
}
