// The group, datagroup, locale-cell, data-model, schema and signature-data functions of the
// "system" package, called through the package's evaluation procedure with stand-alone
// argument nodes and a node of a real form as the caller, the form read from the
// hand-written tests/forms/groups.xfdl. Expected group memberships are worked out from the
// same file by Python's xml.etree at test time; the form changed by createLocaleCells is
// written out and read back the same way.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LocalizationManager.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "loopback_listener.h"
#include "platform/utf.h"
#include "sysfunctions/package.h"
#include "tamberly/tb_messages.h"

using namespace nctest;

namespace {

constexpr uint32_t kGetGroupedItem = 524;
constexpr uint32_t kCountGroupedItems = 525;
constexpr uint32_t kCountDatagroupItems = 526;
constexpr uint32_t kCreateLocaleCells = 527;
constexpr uint32_t kBindmodelUpdate = 528;
constexpr uint32_t kSchemaValidate = 532;
constexpr uint32_t kBindmodelValidate = 533;
constexpr uint32_t kGetInstanceRef = 534;
constexpr uint32_t kGetDataByPath = 538;
constexpr int32_t kLocEvaluate = 13605;

const char *const kFunctionNames[] = {"getGroupedItem", "countGroupedItems", "countDatagroupItems",
                                      "createLocaleCells", "bindmodelUpdate", "schemaValidate",
                                      "bindmodelValidate", "getInstanceRef", "getDataByPath"};

// The marker for "an option without a value": U+00A0, U+00A2 … U+00BE, U+00BF, U+00BD … U+00A1.
std::u16string empty_marker() {
    std::u16string s;
    for (char16_t c = 0xA0; c <= 0xBE; c += 2) s += c;
    for (char16_t c = 0xBF; c >= 0xA1; c -= 2) s += c;
    return s;
}

std::string form_path() { return std::string(TB_TEST_FORMS) + "/groups.xfdl"; }

std::string file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::u16string wide(const std::string &s) { return tb::platform::utf8_to_utf16(s); }

// A stand-alone form node holding a literal (an argument or the result of a call).
VQSObject new_node(const std::u16string *literal) {
    VQSObject node = VQSObject_AllocateObjectW(u"com.vexo.xfdl.FCIFormNodeP", 0x01000300u, -1, 0);
    if (node && literal) ZFLSetLiteralW(node, literal->c_str());
    return node;
}

struct Outcome {
    int32_t status = 0;
    std::u16string result;
    bool hasResult = false;
};

// Calls a function of the package as the manager would: the form's top node, the calling
// node, one stand-alone node per argument and a result node.
Outcome call(uint32_t id, VQSObject form, VQSObject caller, const std::vector<std::u16string> &args) {
    const char *name = "";
    const uint32_t ids[] = {kGetGroupedItem,    kCountGroupedItems, kCountDatagroupItems,
                            kCreateLocaleCells, kBindmodelUpdate,   kSchemaValidate,
                            kBindmodelValidate, kGetInstanceRef,    kGetDataByPath};
    for (size_t i = 0; i < std::size(ids); ++i)
        if (ids[i] == id) name = kFunctionNames[i];
    std::vector<VQSObject> nodes;
    for (const std::u16string &a : args) nodes.push_back(new_node(&a));
    VQSObject result = new_node(nullptr);
    Outcome out;
    out.status = tb::nodecompat::sysfn::FCISimpleFunctions(
        nullptr, u"system", wide(name).c_str(), id, 0, 1, form, caller, nullptr, nullptr, nodes.data(),
        static_cast<int32_t>(nodes.size()), result);
    TBWChar *literal = nullptr;
    if (ZFLGetLiteralW(result, &literal) == 0 && literal) {
        out.result = literal;
        out.hasResult = true;
    }
    for (VQSObject n : nodes) VQSObject_ReleaseRef(n);
    VQSObject_ReleaseRef(result);
    return out;
}

// The child of `parent` whose identifier is `id`, or null.
VQSObject child(VQSObject parent, const std::u16string &id) {
    for (VQSObject c = ZFLGetChildren(parent); c; c = ZFLGetNext(c)) {
        TBWChar *name = nullptr;
        if (ZFLGetIdentifierW(c, &name) != 0) continue;
        const bool match = name && id == name;
        cp_freeW(name);
        if (match) return c;
    }
    return nullptr;
}

int count_children(VQSObject node) {
    int n = 0;
    for (VQSObject c = ZFLGetChildren(node); c; c = ZFLGetNext(c)) ++n;
    return n;
}

bool failed_with_118() { return find_error(thread_errors(), TB_MSG_CALL_FAILED, kLocEvaluate) != nullptr; }

class FciGroups : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(read_form(file_bytes(form_path()), form));
        page1 = child(form.node, u"PAGE1");
        ASSERT_NE(page1, nullptr);
        caller = child(page1, u"NAME");
        ASSERT_NE(caller, nullptr);
        clear_errors();
    }
    void TearDown() override { clear_errors(); }

    Form form;
    VQSObject page1 = nullptr;
    VQSObject caller = nullptr;
};

// Python's reading of the test form: for each query "page|group|option|literal" the sids of
// the radios and cells of that page in the group (named alone or qualified by the page)
// whose option is there (and, with a literal, holds it), in document order.
constexpr const char *kGroupScript = R"PY(
import sys, xml.etree.ElementTree as ET
NS = '{http://www.tamberly.example/XFDL/6.5}'
root = ET.parse(sys.argv[1]).getroot()
pages = {p.get('sid'): p for p in root.findall(NS + 'page')}
for query in sys.argv[2:]:
    page, group, option, literal = query.split('|')
    found = []
    for item in pages[page]:
        if item.tag not in (NS + 'radio', NS + 'cell'):
            continue
        g = item.find(NS + 'group')
        if g is None or g.text not in (group, page + '.' + group):
            continue
        if option:
            o = item.find(NS + option)
            if o is None:
                continue
            if literal and (o.text or '') != literal:
                continue
        found.append(item.get('sid'))
    print(','.join(found))
)PY";

std::vector<std::string> python_lines(const char *script, const std::string &args) {
    std::vector<std::string> lines;
    std::istringstream in(run_python(script, args));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> split(const std::string &s) {
    std::vector<std::string> parts;
    std::istringstream in(s);
    for (std::string p; std::getline(in, p, ',');) parts.push_back(p);
    return parts;
}

TEST_F(FciGroups, GroupedItemsMatchWhatPythonFindsInTheForm) {
    struct Case {
        const char *page, *group, *option, *literal;
    } cases[] = {
        {"PAGE1", "colour", "", ""},         {"PAGE1", "colour", "value", ""},
        {"PAGE1", "colour", "value", "on"},  {"PAGE1", "colour", "value", "off"},
        {"PAGE1", "colour", "value", "red"}, {"PAGE1", "sizes", "value", "L"},
        {"PAGE1", "nosuch", "", ""},         {"PAGE2", "colour", "value", "off"},
        {"PAGE2", "colour", "", ""},
    };
    std::string args = "'" + form_path() + "'";
    for (const Case &c : cases) args += std::string(" '") + c.page + "|" + c.group + "|" + c.option + "|" + c.literal + "'";
    std::vector<std::string> expected = python_lines(kGroupScript, args);
    ASSERT_EQ(expected.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(std::string(c.page) + " " + c.group + " " + c.option + " " + c.literal);
        std::vector<std::string> sids = split(expected[i]);
        const bool onPage1 = std::string(c.page) == "PAGE1";
        // Page 1 is the caller's own page; the other is named as the group's context.
        std::vector<std::u16string> args = {wide(c.group), wide(c.option), wide(c.literal),
                                            onPage1 ? u"" : wide(c.page), onPage1 ? u"" : u"page"};
        Outcome n = call(kCountGroupedItems, form.node, caller, args);
        EXPECT_EQ(n.status, 0);
        EXPECT_EQ(narrow(n.result.c_str()), std::to_string(sids.size()));
        Outcome first = call(kGetGroupedItem, form.node, caller, args);
        EXPECT_EQ(first.status, 0);
        EXPECT_EQ(narrow(first.result.c_str()), sids.empty() ? "" : std::string(c.page) + "." + sids[0]);
        args.push_back(u"page");
        Outcome scoped = call(kGetGroupedItem, form.node, caller, args);
        EXPECT_EQ(narrow(scoped.result.c_str()), sids.empty() ? "" : sids[0]);
    }
    EXPECT_FALSE(failed_with_118());
}

TEST_F(FciGroups, GroupContextAndReferenceTypes) {
    struct Case {
        std::vector<std::u16string> args;
        const char *expected;
    } cases[] = {
        // A context type other than "page" gives nothing; the type's case is ignored.
        {{u"colour", u"value", u"on", u"PAGE2", u"item"}, ""},
        {{u"colour", u"value", u"on", u"PAGE2", u"PaGe"}, "PAGE2.A"},
        // A group that names its page needs no context.
        {{u"PAGE2.colour", u"value", u"off"}, "PAGE2.B"},
        // Scopes: an item is less deep than an option, so "option" gives nothing.
        {{u"colour", u"value", u"on", u"", u"", u"form"}, "PAGE1.R2"},
        {{u"colour", u"value", u"on", u"", u"", u"PAGE"}, "R2"},
        {{u"colour", u"value", u"on", u"", u"", u"option"}, ""},
        {{u"colour", u"value", u"on", u"", u"", u"form", u"XFDL"}, "PAGE1.R2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.args[0].c_str()) + " " + narrow(c.args.back().c_str()));
        Outcome out = call(kGetGroupedItem, form.node, caller, c.args);
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(narrow(out.result.c_str()), c.expected);
    }
    Outcome wrongContext = call(kCountGroupedItems, form.node, caller, {u"colour", u"", u"", u"PAGE2", u"item"});
    EXPECT_EQ(wrongContext.status, 0);
    EXPECT_EQ(narrow(wrongContext.result.c_str()), "");
    EXPECT_FALSE(failed_with_118());

    Outcome badType = call(kGetGroupedItem, form.node, caller, {u"colour", u"", u"", u"", u"", u"widget"});
    EXPECT_NE(badType.status, 0);
    EXPECT_TRUE(failed_with_118());
}

TEST_F(FciGroups, TheEmptyMarkerMatchesAnOptionWithoutAValueOnlyInGetGroupedItem) {
    // R3's value is present but empty; R4 has none at all.
    Outcome first = call(kGetGroupedItem, form.node, caller, {u"colour", u"value", empty_marker()});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(narrow(first.result.c_str()), "PAGE1.R3");
    Outcome count = call(kCountGroupedItems, form.node, caller, {u"colour", u"value", empty_marker()});
    EXPECT_EQ(count.status, 0);
    EXPECT_EQ(narrow(count.result.c_str()), "0");
}

TEST_F(FciGroups, DatagroupItemsAreCounted) {
    const char *script = R"PY(
import sys, xml.etree.ElementTree as ET
NS = '{http://www.tamberly.example/XFDL/6.5}'
root = ET.parse(sys.argv[1]).getroot()
page = [p for p in root.findall(NS + 'page') if p.get('sid') == 'PAGE1'][0]
for name in sys.argv[2:]:
    print(sum(1 for d in page.findall(NS + 'data')
              if any(r.text == name for r in d.findall(NS + 'datagroup/' + NS + 'datagroupref'))))
)PY";
    const char *names[] = {"files", "other", "nosuch"};
    std::string args = "'" + form_path() + "'";
    for (const char *n : names) args += std::string(" ") + n;
    std::vector<std::string> expected = python_lines(script, args);
    ASSERT_EQ(expected.size(), std::size(names));
    for (size_t i = 0; i < std::size(names); ++i) {
        Outcome out = call(kCountDatagroupItems, form.node, caller, {wide(names[i])});
        EXPECT_EQ(out.status, 0) << names[i];
        EXPECT_EQ(narrow(out.result.c_str()), expected[i]) << names[i];
    }
}

TEST_F(FciGroups, LocaleCellsAreMadeOnceAndGrouped) {
    const int before = count_children(page1);
    Outcome none = call(kCreateLocaleCells, form.node, caller, {u""});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(narrow(none.result.c_str()), "0");
    EXPECT_EQ(count_children(page1), before);

    TBWChar **locales = nullptr;
    int32_t localeCount = 0;
    ASSERT_EQ(LocalizationManager_GetLocaleListW(&locales, &localeCount), 0);
    std::vector<std::string> names;
    for (int32_t i = 0; i < localeCount; ++i) names.push_back(narrow(locales[i]));
    if (locales) cp_freelistW(&locales, localeCount);
    ASSERT_FALSE(names.empty()) << "the installation lists no locale";

    Outcome made = call(kCreateLocaleCells, form.node, caller, {u"languages"});
    ASSERT_EQ(made.status, 0);
    EXPECT_EQ(narrow(made.result.c_str()), std::to_string(names.size()));
    const int after = count_children(page1);
    EXPECT_EQ(after, before + static_cast<int>(names.size()));
    Outcome again = call(kCreateLocaleCells, form.node, caller, {u"languages"});
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(narrow(again.result.c_str()), std::to_string(names.size()));
    EXPECT_EQ(count_children(page1), after);

    // Written out and read back: one cell per locale in the group, and the group counts them.
    char path[] = "/tmp/fci_groups_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(ZFLWriteFormW(form.node, wide(path).c_str(), nullptr, 0), 0);
    const char *script = R"PY(
import sys, xml.etree.ElementTree as ET
NS = '{http://www.tamberly.example/XFDL/6.5}'
root = ET.parse(sys.argv[1]).getroot()
page = [p for p in root.findall(NS + 'page') if p.get('sid') == 'PAGE1'][0]
cells = sorted(c.get('sid') for c in page.findall(NS + 'cell') if c.findtext(NS + 'group') == 'languages')
print(','.join(cells))
)PY";
    std::vector<std::string> lines = python_lines(script, std::string("'") + path + "'");
    std::remove(path);
    ASSERT_EQ(lines.size(), 1u);
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::string joined;
    for (const std::string &n : sorted) joined += (joined.empty() ? "" : ",") + n;
    EXPECT_EQ(lines[0], joined);
    Outcome counted = call(kCountGroupedItems, form.node, caller, {u"languages"});
    EXPECT_EQ(narrow(counted.result.c_str()), std::to_string(names.size()));
}

TEST_F(FciGroups, AFormWithoutADataModelGivesEmptyResults) {
    struct Case {
        uint32_t id;
        std::vector<std::u16string> args;
    } cases[] = {{kBindmodelUpdate, {}}, {kBindmodelValidate, {}}, {kGetInstanceRef, {u"INSTANCE"}},
                 {kGetInstanceRef, {u"INSTANCE", u"XFDL"}}};
    for (const Case &c : cases) {
        Outcome out = call(c.id, form.node, caller, c.args);
        EXPECT_EQ(out.status, 0) << c.id;
        EXPECT_EQ(narrow(out.result.c_str()), "") << c.id;
    }
    EXPECT_FALSE(failed_with_118());
    // Without a form the update has nothing to work on.
    Outcome formless = call(kBindmodelUpdate, nullptr, caller, {});
    EXPECT_NE(formless.status, 0);
    EXPECT_NE(find_error(thread_errors(), TB_MSG_INVALID_PARAMETERS, 106708), nullptr);
    EXPECT_TRUE(failed_with_118());
}

constexpr int32_t kLocSchemaTargetNamespace = 128813; // the schema manager naming a schema
constexpr int32_t kLocSchemaValidator = 6143;         // the element validating against schemas

bool has_location(const std::vector<ErrorRec> &records, int32_t location) {
    for (const ErrorRec &r : records)
        if (r.location == location) return true;
    return false;
}

// Schema locations a form names as a path, a file URL, an http URL (a listener on this
// machine) or a folder-relative name that climbs out of the folder: the schema manager
// resolves none of them, so the call fails before the validator runs and nothing is
// opened or fetched.
TEST_F(FciGroups, SchemaLocationsThatAFormNamesOutsideTheSchemaFolderNeverReachTheValidator) {
    Listener listener;
    ASSERT_GT(listener.port, 0);
    char path[] = "/tmp/fci_groups_schema_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string schema = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"/>";
    ASSERT_EQ(write(fd, schema.data(), schema.size()), static_cast<ssize_t>(schema.size()));
    close(fd);
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port) + "/schema.xsd";
    const std::u16string named[] = {wide(path), wide(std::string("file://") + path), wide(url),
                                    u"xsf:../../../../../../.." + wide(path)};
    for (const std::u16string &locations : named) {
        SCOPED_TRACE(narrow(locations.c_str()));
        clear_errors();
        Outcome out = call(kSchemaValidate, form.node, caller, {u"", u"form", u"XFDL", locations});
        EXPECT_NE(out.status, 0);
        EXPECT_EQ(narrow(out.result.c_str()), "");
        std::vector<ErrorRec> records = thread_errors();
        EXPECT_TRUE(has_location(records, kLocSchemaTargetNamespace));
        EXPECT_FALSE(has_location(records, kLocSchemaValidator));
        EXPECT_NE(find_error(records, TB_MSG_CALL_FAILED, kLocEvaluate), nullptr);
    }
    EXPECT_FALSE(listener.knocked()) << "validating made a connection";
    std::remove(path);
}

// The schemas named by an attribute of the validated node: the same filter applies.
TEST_F(FciGroups, SchemaLocationsInTheFormsOwnAttributeNeverReachOut) {
    Listener listener;
    ASSERT_GT(listener.port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port) + "/schema.xsd";
    std::string bytes = file_bytes(form_path());
    const std::string root = "<XFDL ";
    bytes.replace(bytes.find(root), root.size(),
                  "<XFDL xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"urn:a " + url +
                      " urn:b /etc/passwd\" ");
    Form named;
    ASSERT_TRUE(read_form(bytes, named));
    VQSObject nameItem = child(child(named.node, u"PAGE1"), u"NAME");
    ASSERT_NE(nameItem, nullptr);
    call(kSchemaValidate, named.node, nameItem,
         {u"", u"form", u"XFDL", u"", u"http://www.w3.org/2001/XMLSchema-instance", u"schemaLocation"});
    EXPECT_FALSE(listener.knocked()) << "validating made a connection";
}

TEST_F(FciGroups, SchemaValidateTakesItsNodeByType) {
    // "form" is compared exactly; the other types ignore case; an unknown type fails before
    // any lookup, and a node that is not there makes the validation refuse its arguments.
    struct Case {
        std::vector<std::u16string> args;
        bool reachesValidation;
    } cases[] = {
        {{u"", u"form", u"XFDL"}, true},
        {{u"PAGE1.NAME", u"ITEM", u"XFDL"}, true},
        {{u"PAGE1", u"page", u"XFDL"}, true},
        {{u"", u"Form", u"XFDL"}, false},
        {{u"", u"widget", u"XFDL"}, false},
        {{u"PAGE1.NOSUCH", u"item", u"XFDL"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.args[0].c_str()) + " " + narrow(c.args[1].c_str()));
        clear_errors();
        Outcome out = call(kSchemaValidate, form.node, caller, c.args);
        std::vector<ErrorRec> records = thread_errors();
        // A found node is written out and validated against no schema, which passes; the
        // other cases fail before the validator.
        EXPECT_FALSE(has_location(records, kLocSchemaValidator));
        EXPECT_EQ(out.status == 0, c.reachesValidation);
        if (out.status != 0) {
            EXPECT_NE(find_error(records, TB_MSG_CALL_FAILED, kLocEvaluate), nullptr);
        } else {
            EXPECT_TRUE(records.empty());
        }
    }
}

TEST_F(FciGroups, DataByPathGivesNoSignatureDatumAndNoEngineData) {
    struct Case {
        std::vector<std::u16string> args;
        bool fails;
    } cases[] = {
        {{u"signature", u"SIG1", u"SigningCert.Subject.CN"}, false},
        {{u"signature", u"NOSUCH", u"SigningCert.Subject.CN"}, false},
        {{u"engine", u"Generic RSA", u"Version"}, false},
        {{u"engine", u"", u""}, false},
        {{u"Signature", u"SIG1", u"SigningCert.Subject.CN"}, true},
        {{u"ENGINE", u"Generic RSA", u"Version"}, true},
        {{u"widget", u"", u""}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.args[0].c_str()) + " " + narrow(c.args[1].c_str()));
        clear_errors();
        Outcome out = call(kGetDataByPath, form.node, caller, c.args);
        EXPECT_EQ(out.status != 0, c.fails);
        EXPECT_EQ(failed_with_118(), c.fails);
        EXPECT_EQ(narrow(out.result.c_str()), "");
    }
}

// Computes of a form call the functions through the compute engine and the function-call
// manager, which hand over the form and the node whose compute makes the call.
TEST(FciGroupsComputed, ComputesOfAFormCallTheGroupFunctions) {
    std::string bytes = file_bytes(form_path());
    const std::string before = "<field sid=\"NAME\">";
    bytes.insert(bytes.find(before),
                 "<field sid=\"ON\"><value xfdl:compute=\"getGroupedItem('colour', 'value', 'on', '', '', "
                 "'page')\"></value></field>\n"
                 "<field sid=\"COUNT\"><value xfdl:compute=\"system.countGroupedItems('colour', 'value')\"></value>"
                 "</field>\n"
                 "<field sid=\"FILES\"><value xfdl:compute=\"countDatagroupItems('files')\"></value></field>\n"
                 "<field sid=\"SIG\"><value xfdl:compute=\"getDataByPath('engine', 'x', 'y') +. '.'\">"
                 "</value></field>\n");
    Form form;
    ASSERT_TRUE(read_form(bytes, form, kSkipIdentifierCheck));
    VQSObject page = child(form.node, u"PAGE1");
    ASSERT_NE(page, nullptr);
    auto value = [&](const char16_t *item) {
        VQSObject node = child(child(page, item), u"value");
        TBWChar *literal = nullptr;
        if (!node || ZFLGetLiteralW(node, &literal) != 0 || !literal) return std::string("<none>");
        return narrow(literal);
    };
    EXPECT_EQ(value(u"ON"), "R2");
    EXPECT_EQ(value(u"COUNT"), "4"); // R1, R2, R3 and R5 have a value option
    EXPECT_EQ(value(u"FILES"), "2");
    EXPECT_EQ(value(u"SIG"), ".");
    clear_errors();
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
