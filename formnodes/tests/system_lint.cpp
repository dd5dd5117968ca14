// Form lint over forms read by the whole system: the order in which the runner offers
// pages, items and options to its sets in the three phases (against a walk of the same
// text by Python's xml.etree), and FLTCheckForm's reports: references, the display texts
// of items and options in UFDL and XFDL, the 255-byte cut, and the callback's answers.
#include <string>
#include <vector>

#include "OMUtils.h"
#include "ZidadError.h"
#include "ZidadHandler.h"
#include "ZidadManager.h"
#include "ZidadRule.h"
#include "ZidadRunner.h"
#include "ZidadSet.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "tamberly/legacy_forms.h"

using namespace nctest;

namespace {

constexpr int32_t kHandlerRunId = 106261;
constexpr const char16_t *kHandlerClass = u"com.vexo.zidad.ZidadHandler";
constexpr const char16_t *kRunnerClass = u"com.vexo.zidad.ZidadRunner";
constexpr uint32_t kLintVersion = 0x01000300u;
// Read flags: no compute system, no controlled options (the form stays as written).
constexpr uint32_t kPlainRead = 0x2 | 0x8 | kSkipIdentifierCheck;

struct Obj {
    VQSObject o = nullptr;
    Obj() = default;
    explicit Obj(VQSObject object) : o(object) {}
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    ~Obj() {
        if (o) VQSObject_ReleaseRef(o);
    }
    VQSObject *out() { return &o; }
};

VQSObject make(const char16_t *cls) {
    return VQSObject_AllocateObjectW(cls, kLintVersion, 0, 0);
}

VQSObject lint_manager() {
    VQSObject m = nullptr;
    ZidadManager_GetSingleton(&m);
    return m;
}

std::string reference_of(VQSObject node) {
    TBWChar *r = nullptr;
    if (ZFLGetReferenceW(node, &r) != 0) return "<failed>";
    std::string s = narrow(r);
    cp_freeW(r);
    return s;
}

// ---- handlers that record what they were offered ----

std::vector<std::string> g_walk;
VQSObject g_dictionary = nullptr;
template <char Phase>
int16_t record(VQSObject, VQSObject node, uint32_t level, VQSObject dictionary, uint32_t version, VQSObject **,
               int32_t *) {
    // Every call of a run sees the run's one dictionary, the caller's level and the form's
    // version.
    if (g_walk.empty()) g_dictionary = dictionary;
    if (!dictionary || dictionary != g_dictionary || level != 5 || version != 0x06050300u) return 99;
    g_walk.push_back(reference_of(node) + " " + Phase);
    return 0;
}

// Adds one error on the node: its description is the node's reference, its severity 3.
int16_t report(VQSObject, VQSObject node, uint32_t, VQSObject, uint32_t, VQSObject **errors, int32_t *count) {
    Obj manager(lint_manager());
    const std::u16string description = u"problem at " + tb::platform::utf8_to_utf16(reference_of(node));
    return ZidadManager_AddErrorToListW(manager.o, description.c_str(), node, 3, 0, 0, errors, count);
}

// Adds one error that names no node.
int16_t report_without_node(VQSObject, VQSObject, uint32_t, VQSObject, uint32_t, VQSObject **errors,
                            int32_t *count) {
    Obj manager(lint_manager());
    return ZidadManager_AddErrorToListW(manager.o, nullptr, nullptr, 4, 0, 0, errors, count);
}

VQSObject handler(VQSProc run) {
    VQSObject h = make(kHandlerClass);
    if (h) {
        EXPECT_EQ(ZidadHandler_SetObjectProcW(h, run, kHandlerRunId), 0);
    }
    return h;
}

// Adds a check to a set (created on first use).
void add_check(const char16_t *set, VQSProc run, uint32_t runType, uint32_t constraintType,
               const char16_t *constraint) {
    Obj manager(lint_manager()), h(handler(run));
    ASSERT_NE(manager.o, nullptr);
    ASSERT_EQ(ZidadManager_AddHandlerW(manager.o, h.o, runType, constraintType, constraint, set), 0);
}

// Takes the set of that name out of the manager, so that each test starts without it.
void forget_set(const char16_t *name) {
    Obj manager(lint_manager()), set;
    if (!manager.o || ZidadManager_GetSetW(manager.o, name, set.out()) != 0) return;
    ZidadManager_RemoveSet(manager.o, set.o);
}

// A 6.5 form: its global page with the version, two pages; PAGE1 holds a label, two
// fields (one with a format whose arguments are not offered) and an item without options.
std::string lint_form(const std::string &encoding = "UTF-8", const std::string &name = "Ada") {
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n<XFDL xmlns=\"" + std::string(kXfdl65) +
           "\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"><version>6.5</version></global></globalpage>\n"
           "<page sid=\"PAGE1\">\n"
           "<label sid=\"TITLE\"><value>Leave</value></label>\n"
           "<field sid=\"NAME\"><value>" + name + "</value><format><datatype>string</datatype></format></field>\n"
           "<spacer sid=\"GAP\"/>\n"
           "<field sid=\"DAYS\"><value>3</value></field>\n"
           "</page>\n"
           "<page sid=\"PAGE2\"><field sid=\"X\"><value>x</value></field></page>\n"
           "</XFDL>\n";
}

// The expected offers, by Python: each page, item and option in document order, phase 0
// on entering, phase 1 after the children once for each phase-1 rule that matches (the
// reference by the wildcard pattern "PAGE1.*", the name "field"), else phase 2.
const char *const kExpectedWalk = R"PY(
import sys, fnmatch, xml.etree.ElementTree as ET
root = ET.fromstring(open(sys.argv[1], 'rb').read())
local = lambda e: e.tag.split('}')[-1]
def visit(node, ref, name, children):
    print(ref, 0)
    for c in children: c()
    matched = int(fnmatch.fnmatchcase(ref, 'PAGE1.*')) + int(name == 'field')
    for _ in range(matched): print(ref, 1)
    if not matched: print(ref, 2)
def option(item_ref, o):
    ref = item_ref + '.' + local(o)
    return lambda: visit(o, ref, local(o), [])
def item(page_ref, i):
    ref = page_ref + '.' + i.get('sid')
    return lambda: visit(i, ref, local(i), [option(ref, o) for o in i])
for p in root:
    ref = p.get('sid')
    visit(p, ref, local(p), [item(ref, i) for i in p])
)PY";

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

class LintTest : public ::testing::Test {
  protected:
    void TearDown() override {
        forget_set(u"DefaultZidadSet");
        forget_set(u"Walk");
    }
};

TEST_F(LintTest, TheRunnerOffersEveryNodeInDocumentOrderAndPhase) {
    const std::string text = lint_form();
    Form form;
    ASSERT_TRUE(read_form(text, form, kPlainRead));
    add_check(u"Walk", reinterpret_cast<VQSProc>(&record<'0'>), 0, 2, nullptr);
    add_check(u"Walk", reinterpret_cast<VQSProc>(&record<'1'>), 1, 1, u"PAGE1.*");
    add_check(u"Walk", reinterpret_cast<VQSProc>(&record<'1'>), 1, 0, u"field");
    add_check(u"Walk", reinterpret_cast<VQSProc>(&record<'2'>), 2, 2, nullptr);
    // A rule of run type 1 with constraint type 2 never runs, one of run type 3 neither.
    add_check(u"Walk", reinterpret_cast<VQSProc>(&record<'X'>), 1, 2, nullptr);
    add_check(u"Walk", reinterpret_cast<VQSProc>(&record<'Y'>), 3, 2, nullptr);
    Obj manager(lint_manager()), set, runner(make(kRunnerClass));
    ASSERT_EQ(ZidadManager_GetSetW(manager.o, u"Walk", set.out()), 0);
    ASSERT_EQ(ZidadRunner_AddSet(runner.o, set.o), 0);

    char path[] = "/tmp/lint_form_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    const std::vector<std::string> expected = lines_of(run_python(kExpectedWalk, path));
    std::remove(path);
    ASSERT_FALSE(expected.empty());

    g_walk.clear();
    VQSObject *errors = reinterpret_cast<VQSObject *>(1);
    int32_t count = -1;
    ASSERT_EQ(ZidadRunner_Run(runner.o, form.node, 5, nullptr, &errors, &count), 0);
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(g_walk, expected);

    // A runner without sets walks nothing and finds nothing.
    Obj empty(make(kRunnerClass));
    ASSERT_EQ(ZidadRunner_Run(empty.o, form.node, 0, nullptr, &errors, &count), 0);
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(count, 0);
}

// A form's reader writes its version into "global.global.version"; a form whose version
// option is then emptied or removed cannot be checked.
TEST_F(LintTest, AFormWithoutItsVersionCannotBeChecked) {
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "removed" : "emptied");
        Form form;
        ASSERT_TRUE(read_form(lint_form(), form, kPlainRead));
        VQSObject version = ZFLDereferenceW(form.node, u"global.global.version", 0, 0x10000);
        ASSERT_NE(version, nullptr);
        ASSERT_EQ(remove ? ZFLDestroy(version) : ZFLSetLiteralW(version, u""), 0);
        Obj runner(make(kRunnerClass));
        VQSObject *errors = nullptr;
        int32_t count = 0;
        clear_errors();
        EXPECT_EQ(ZidadRunner_Run(runner.o, form.node, 0, nullptr, &errors, &count), -1);
        EXPECT_NE(find_error(thread_errors(), 118, 106322), nullptr);
        EXPECT_EQ(FLTCheckForm(form.node, 0, [](int32_t, const char *, const char *, const char *, int32_t, int32_t,
                                                 int32_t) { return 0; },
                               0),
                  -1);
    }
}

// ---- FLTCheckForm ----

struct Call {
    int32_t value;
    std::string description, reference, display;
    bool hasDescription, hasDisplay;
    int32_t reserved, length, severity;
};
std::vector<Call> g_calls;
int32_t g_answer = 0;

int32_t collect(int32_t value, const char *description, const char *reference, const char *display, int32_t reserved,
                int32_t length, int32_t severity) {
    g_calls.push_back({value, description ? description : "", reference ? reference : "<null>",
                       display ? display : "", description != nullptr, display != nullptr, reserved, length,
                       severity});
    return g_answer;
}

std::vector<Call> check(VQSObject form, int16_t expected = 0) {
    g_calls.clear();
    EXPECT_EQ(FLTCheckForm(form, 41, &collect, 0), expected);
    return g_calls;
}

// The option as the form writer writes it, decoded from the form's encoding to UTF-8.
std::string written_option(VQSObject option) {
    void *buffer = nullptr;
    VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
    EXPECT_EQ(ZFLWriteOption(option, pool, 0, 0, nullptr, nullptr, nullptr), 0);
    const int32_t length = DPTell(pool);
    DPClose(&pool);
    std::string bytes(static_cast<char *>(buffer), static_cast<size_t>(length));
    zt_free(buffer);
    return bytes;
}

VQSObject node_at(VQSObject root, std::initializer_list<const char16_t *> path) {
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

TEST_F(LintTest, FormsWithoutProblemsAreCheckedWithoutCalls) {
    Form form;
    ASSERT_TRUE(read_form(lint_form(), form, kPlainRead));
    forget_set(u"DefaultZidadSet");
    EXPECT_TRUE(check(form.node).empty());
    // The check made the default set, empty.
    Obj manager(lint_manager());
    VQSObject *sets = nullptr;
    int32_t count = 0;
    ASSERT_EQ(ZidadManager_GetSetList(manager.o, &sets, &count), 0);
    bool found = false;
    for (int32_t i = 0; i < count; ++i) {
        TBWChar *name = nullptr;
        ZidadSet_GetNameW(sets[i], &name);
        found = found || (name && std::u16string(name) == u"DefaultZidadSet");
        cp_freeW(name);
    }
    VQSObject_ReleaseRefList(sets, count);
    EXPECT_TRUE(found);
}

// Items and options in the syntax the form was read as: XFDL or UFDL.
TEST_F(LintTest, ProblemsAreShownInTheFormsSyntax) {
    add_check(u"DefaultZidadSet", reinterpret_cast<VQSProc>(&report), 0, 0, u"field");
    add_check(u"DefaultZidadSet", reinterpret_cast<VQSProc>(&report), 1, 1, u"PAGE2.X.value");
    Form form;
    ASSERT_TRUE(read_form(lint_form(), form, kPlainRead));
    VQSObject option = node_at(form.node, {u"PAGE2", u"X", u"value"});
    ASSERT_NE(option, nullptr);
    struct Case {
        const char16_t *mime;
        const char *name, *days, *x;
        bool ufdl;
    } cases[] = {
        {u"application/vnd.xfdl", "<field sid=\"NAME\">\n\t...\n</field>", "<field sid=\"DAYS\">\n\t...\n</field>",
         "<field sid=\"X\">\n\t...\n</field>", false},
        {u"application/vnd.ufdl", "NAME = new field", "DAYS = new field", "X = new field", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.mime));
        ASSERT_EQ(ZFLSetReadMIMETypeW(form.node, c.mime), 0);
        const std::string source = written_option(option);
        const std::vector<Call> calls = check(form.node);
        ASSERT_EQ(calls.size(), 4u);
        // A UFDL option is written as its value alone; the check puts its name before it
        // and ";" after it, so the display is the option's UFDL statement.
        const std::string optionText = c.ufdl ? "value = \"x\";" : source;
        struct Want {
            const char *reference, *display;
        } want[] = {{"PAGE1.NAME", c.name}, {"PAGE1.DAYS", c.days}, {"PAGE2.X", c.x},
                    {"PAGE2.X.value", optionText.c_str()}};
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].value, 41);
            EXPECT_EQ(calls[i].reference, want[i].reference);
            EXPECT_EQ(calls[i].description, std::string("problem at ") + want[i].reference);
            EXPECT_EQ(calls[i].display, want[i].display);
            EXPECT_EQ(calls[i].length, static_cast<int32_t>(calls[i].display.size()));
            EXPECT_EQ(calls[i].reserved, 0);
            EXPECT_EQ(calls[i].severity, 3);
        }
        if (!c.ufdl) {
            EXPECT_EQ(source.rfind("<value", 0), 0u) << source;
        } else {
            EXPECT_EQ(source, "\"x\"");
        }
    }
}

// A form read as a type that is neither UFDL nor XFDL shows its items as XFDL.
TEST_F(LintTest, ItemsOfOtherFormTypesShowAsXFDL) {
    add_check(u"DefaultZidadSet", reinterpret_cast<VQSProc>(&report), 0, 1, u"PAGE2.X");
    Form form;
    ASSERT_TRUE(read_form(lint_form(), form, kPlainRead));
    ASSERT_EQ(ZFLSetReadMIMETypeW(form.node, u"text/plain"), 0);
    const std::vector<Call> calls = check(form.node);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].reference, "PAGE2.X");
    EXPECT_EQ(calls[0].display, "<field sid=\"X\">\n\t...\n</field>");
    EXPECT_EQ(calls[0].length, static_cast<int32_t>(calls[0].display.size()));
}

// The callback's answer ends the check: 2, -10 and -11 come back as they are, any other
// non-zero value as -1.
TEST_F(LintTest, TheCallbacksAnswerEndsTheCheck) {
    add_check(u"DefaultZidadSet", reinterpret_cast<VQSProc>(&report), 0, 0, u"field");
    Form form;
    ASSERT_TRUE(read_form(lint_form(), form, kPlainRead));
    struct Case {
        int32_t answer;
        int16_t result;
        size_t calls;
    } cases[] = {{0, 0, 3}, {2, 2, 1}, {-10, -10, 1}, {-11, -11, 1}, {1, -1, 1}, {-1, -1, 1}, {3, -1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        g_answer = c.answer;
        EXPECT_EQ(check(form.node, c.result).size(), c.calls);
    }
    g_answer = 0;
}

// The display text is at most 255 bytes of UTF-8: 255 pass whole, 256 keep 251 bytes and
// " ...", and a cut never splits a character. A form in ISO-8859-1 shows its text as UTF-8.
TEST_F(LintTest, LongDisplayTextsAreCutAtWholeCharacters) {
    add_check(u"DefaultZidadSet", reinterpret_cast<VQSProc>(&report), 0, 0, u"value");
    auto display_for = [](const std::string &value, const std::string &encoding = "UTF-8") {
        Form form;
        EXPECT_TRUE(read_form(lint_form(encoding, value), form, kPlainRead));
        std::vector<Call> calls = check(form.node);
        for (const Call &c : calls)
            if (c.reference == "PAGE1.NAME.value") return c;
        ADD_FAILURE() << "no report for the name";
        return Call{};
    };
    // The text around a value: the option as written with the value "a".
    const std::string base = display_for("a").display;
    const size_t at = base.find(">a<");
    ASSERT_NE(at, std::string::npos) << base;
    auto whole = [&](const std::string &value) { return base.substr(0, at + 1) + value + base.substr(at + 2); };
    const size_t frame = base.size() - 1;
    ASSERT_LT(frame, 200u);
    struct Case {
        const char *name;
        std::string value;
        std::string display;
    } cases[] = {
        {"255 bytes", std::string(255 - frame, 'a'), whole(std::string(255 - frame, 'a'))},
        {"256 bytes", std::string(256 - frame, 'a'), whole(std::string(256 - frame, 'a')).substr(0, 251) + " ..."},
        // "\u00e9" (two bytes) at bytes 250 and 251: it stays out whole.
        {"a character across the cut", std::string(250 - at - 1, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9",
         whole(std::string(250 - at - 1, 'a')).substr(0, 250) + " ..."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Call call = display_for(c.value);
        EXPECT_EQ(call.display, c.display);
        EXPECT_EQ(call.length, static_cast<int32_t>(c.display.size()));
    }
    // The same value in a form written in ISO-8859-1 shows as UTF-8.
    const Call latin = display_for("caf\xE9", "ISO-8859-1");
    EXPECT_NE(latin.display.find("caf\xC3\xA9"), std::string::npos) << latin.display;
}

// A form node is not counted and is recycled when its DOM node ends: an error holds the
// DOM node while it names the form node.
TEST_F(LintTest, AnErrorHoldsItsNodesElement) {
    Form form;
    ASSERT_TRUE(read_form(lint_form(), form, kPlainRead));
    VQSObject node = node_at(form.node, {u"PAGE1", u"NAME"});
    ASSERT_NE(node, nullptr);
    Obj element, manager(lint_manager());
    ASSERT_EQ(OMUtils_ConvertToNode(node, element.out()), 0);
    auto count_of = [](VQSObject o) {
        int32_t n = -1;
        VQSObject_GetRefCount(o, &n);
        return n;
    };
    const int32_t before = count_of(element.o);
    VQSObject *errors = nullptr;
    int32_t count = 0;
    ASSERT_EQ(ZidadManager_AddErrorToListW(manager.o, u"d", node, 1, 0, 0, &errors, &count), 0);
    EXPECT_EQ(count_of(element.o), before + 1);
    VQSObject named = nullptr;
    ASSERT_EQ(ZidadError_GetNode(errors[0], &named), 0);
    EXPECT_EQ(named, node);
    VQSObject_ReleaseRefList(errors, count);
    EXPECT_EQ(count_of(element.o), before);
}

// An error that names no node has no reference part and no display text.
TEST_F(LintTest, ErrorsWithoutANodeAreReportedBare) {
    add_check(u"DefaultZidadSet", reinterpret_cast<VQSProc>(&report_without_node), 0, 1, u"PAGE2");
    Form form;
    ASSERT_TRUE(read_form(lint_form(), form, kPlainRead));
    const std::vector<Call> calls = check(form.node);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].hasDescription);
    EXPECT_EQ(calls[0].reference, "");
    EXPECT_FALSE(calls[0].hasDisplay);
    EXPECT_EQ(calls[0].length, 0);
    EXPECT_EQ(calls[0].severity, 4);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
