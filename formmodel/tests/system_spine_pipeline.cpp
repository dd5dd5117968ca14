// Reading forms with the system started: plain, base64-wrapped and nested forms read
// alike (checked against Python's reading of the plain form), the read events and the
// debug lines in their order, the read flags, failures that leave nothing behind, and
// the per-document record's lifetime (second set-up, header line, clone).
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "Event.h"
#include "EventListener.h"
#include "manager/manager_internal.h"
#include "spine_fixture.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/xfdl_namespace.h"

using namespace spinetest;

namespace {

std::string g_logDir;

// The lines of the program's debug log, messages only (the stamp cut off).
std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    DIR *d = opendir(g_logDir.c_str());
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() < 4 || name.substr(name.size() - 4) != ".log") continue;
        std::ifstream f(g_logDir + "/" + name);
        std::string line;
        while (std::getline(f, line)) {
            // "<stamp> <thread> <message>"
            size_t first = line.find(' ');
            size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
            if (second != std::string::npos) out.push_back(line.substr(second + 1));
        }
    }
    closedir(d);
    return out;
}

TBFormGlobals *record_of(VQSObject node) {
    Ref document;
    Node_GetOwnerDocument(node, document.out());
    void *record = nullptr;
    return FormModel_GetGlobals(document ? document.o : node, &record) == 0 ? static_cast<TBFormGlobals *>(record)
                                                                              : nullptr;
}

std::string global_option(VQSObject root, const char16_t *option) {
    Ref page, item;
    Element_GetElementBySIDW(root, u"global", page.out());
    if (page) Element_GetElementBySIDW(page, u"global", item.out());
    if (!item) return "<no global item>";
    TBWChar *value = nullptr;
    Element_GetXFDLByReferenceW(item, u"XFDL", option, 0, item, &value);
    return take(value);
}

// "page/item=value" of every field, in document order.
std::string fields_of(VQSObject root) {
    std::string out;
    VQSObject page = nullptr;
    Node_GetFirstChildByType(root, 1, &page);
    while (page) {
        TBWChar *pageSid = nullptr;
        Element_GetXFDLAttributeW(page, u"sid", &pageSid);
        std::string ps = take(pageSid);
        VQSObject item = nullptr;
        Node_GetFirstChildByType(page, 1, &item);
        while (item) {
            if (a(u"field") == [&] {
                    TBWChar *n = nullptr;
                    Node_GetLocalNameW(item, &n);
                    return take(n);
                }()) {
                TBWChar *sid = nullptr, *value = nullptr;
                Element_GetXFDLAttributeW(item, u"sid", &sid);
                Element_GetXFDLByReferenceW(item, u"XFDL", u"value", 0, item, &value);
                out += ps + "/" + take(sid) + "=" + take(value) + "\n";
            }
            VQSObject next = nullptr;
            Node_GetNextSiblingByType(item, 1, &next);
            VQSObject_ReleaseRef(item);
            item = next;
        }
        VQSObject next = nullptr;
        Node_GetNextSiblingByType(page, 1, &next);
        VQSObject_ReleaseRef(page);
        page = next;
    }
    return out;
}

class Pipeline : public ::testing::Test {
  protected:
    void SetUp() override {
        NEED_DOM();
        om.o = manager();
        ASSERT_NE(om.o, nullptr);
        if (!parser.o) {
            parser.o = add_parser(om, &role);
            listen_to_read_events(parser);
            translator.o = add_translator(om);
        }
        heard().clear();
        clear_errors();
    }
    static void TearDownTestSuite() {
        for (Ref *r : {&parser, &translator})
            if (r->o) {
                VQSObject_ReleaseRef(r->o);
                r->o = nullptr;
            }
    }
    int32_t read(const std::string &bytes, uint32_t flags, Ref &root, const char16_t *type = kFormType) {
        VQSObject pool = make_pool(bytes);
        EXPECT_NE(pool, nullptr);
        int32_t st = ObjectModelManager_ReadDOMFormW(om, pool, type, flags, root.out());
        // The caller's pool stays open and readable.
        EXPECT_GE(DPTell(pool), 0);
        DPClose(&pool);
        return st;
    }
    Ref om;
    static ParserRole role;
    static Ref parser, translator;
};
ParserRole Pipeline::role;
Ref Pipeline::parser;
Ref Pipeline::translator;

// Plain, once wrapped (Python's base64.encodebytes) and wrapped twice: the same fields as
// Python's xml.etree finds in the plain form, and the outermost header line kept.
TEST_F(Pipeline, PlainWrappedAndNestedFormsReadAlike) {
    const std::string form = make_form(3, 4);
    const std::string expected =
        python("import sys, xml.etree.ElementTree as E\n"
               "ns={\"x\":\"http://www.tamberly.example/XFDL/6.5\"}\n"
               "r=E.fromstring(sys.stdin.buffer.read())\n"
               "for p in r.findall(\"x:page\",ns):\n"
               "    for f in p.findall(\"x:field\",ns):\n"
               "        print(p.get(\"sid\")+\"/\"+f.get(\"sid\")+\"=\"+f.find(\"x:value\",ns).text)",
               form);
    ASSERT_FALSE(expected.empty());
    const std::string once = wrap_base64(form);
    std::string twice = wrap_base64(form, 2);
    // The outer layer names itself in its header line.
    twice.insert(twice.find("\r\n"), "; layer=outer ");
    struct Case {
        const char *name;
        std::string bytes;
        const char *header; // as the record keeps it
    } cases[] = {
        {"plain", form, nullptr},
        {"base64", once, "application/vnd.xfdl; content-encoding=base64"},
        {"nested", twice, "application/vnd.xfdl; content-encoding=base64; layer=outer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ref root;
        ASSERT_EQ(read(c.bytes, 0x2, root), 0);
        EXPECT_EQ(fields_of(root), expected);
        TBFormGlobals *g = record_of(root);
        ASSERT_NE(g, nullptr);
        if (c.header) {
            ASSERT_NE(g->headerLine, nullptr);
            EXPECT_EQ(a(g->headerLine), c.header) << "trailing white space and line end removed";
        } else {
            EXPECT_EQ(g->headerLine, nullptr);
            EXPECT_EQ(role.headerSeen, u"<none>");
        }
    }
}

TEST_F(Pipeline, EncodingsNestedTooDeeplyAreRefused) {
    Ref root;
    EXPECT_EQ(read(wrap_base64(make_form(1, 1), 5), 0x2, root), -1);
    EXPECT_EQ(root.o, nullptr);
    // Four layers still read.
    const std::string four = wrap_base64(make_form(1, 1), 4);
    Ref ok;
    EXPECT_EQ(read(four, 0x2, ok), 0);
}

TEST_F(Pipeline, DecodedBytesAreBounded) {
    const std::string form = make_form(20, 20);
    const std::string wrapped = wrap_base64(form);
    // The limit of this program's copy of the reader, which the test calls directly.
    auto read_here = [&](Ref &root) {
        VQSObject pool = make_pool(wrapped);
        int32_t st = VQS_ObjectModelManager_ReadDOMFormWithSchemas(om, pool, kFormType, 0x2, nullptr, root.out());
        DPClose(&pool);
        return st;
    };
    tb::formmodel::manager::set_decoded_byte_limit(form.size() - 1);
    Ref root;
    EXPECT_EQ(read_here(root), -1);
    EXPECT_EQ(root.o, nullptr);
    tb::formmodel::manager::set_decoded_byte_limit(form.size());
    Ref fits;
    EXPECT_EQ(read_here(fits), 0);
    tb::formmodel::manager::set_decoded_byte_limit(0);
}

// The events in their order, each after its debug line, between the set-up's own lines.
TEST_F(Pipeline, ReadEventsAndDebugLinesInOrder) {
    Ref root;
    ASSERT_EQ(read(make_form(1, 2), 0, root), 0);
    EXPECT_EQ(heard(), (std::vector<uint32_t>{3885, 3451, 3452}));
    std::vector<std::string> want = {
        "API: Reading document via DOM",
        "API: Creating all controlled options",
        "API: Setting the version number",
        "API: Registering change listeners",
        "API: Firing ReadForm_Before_Verify_Signatures event",
        "TEST: heard event 3885",
        "API: Verifying signatures",
        "API: Firing ReadForm_Before_Compute event",
        "TEST: heard event 3451",
        "API: Starting the compute system",
        "API: Firing ReadForm_After_Compute event",
        "TEST: heard event 3452",
    };
    std::vector<std::string> lines = log_lines();
    // The last read's lines: from the last "Reading document" on.
    auto start = std::find(lines.rbegin(), lines.rend(), want.front());
    ASSERT_NE(start, lines.rend()) << "the debug log is on for this program";
    std::vector<std::string> got;
    for (auto it = start.base() - 1; it != lines.end(); ++it)
        if (it->rfind("API: ", 0) == 0 || it->rfind("TEST: ", 0) == 0) got.push_back(*it);
    EXPECT_EQ(got, want);
}

// A hand-written 4.5 form (no namespace, form and page options under their elements, a
// formula as "cval" and "compute" children) reads: the read upgrades it into the 6.0 layout
// in its XFDL namespace, checks its identifiers and gives it its controlled options; the
// debug log names each step with the version. One with a repeated item sid is refused.
TEST_F(Pipeline, OlderFormsAreUpgradedOnReading) {
    const std::string older = "<?xml version=\"1.0\"?>\n<XFDL version=\"4.5.0\">\n"
                              "\t<vfd_date>2001-01-01</vfd_date>\n"
                              "\t<page sid=\"PAGE1\">\n"
                              "\t\t<bgcolor><ae>white</ae></bgcolor>\n"
                              "\t\t<field sid=\"NAME\">\n"
                              "\t\t\t<value content=\"compute\"><cval>Ann</cval><compute>\"A\" +. \"nn\"</compute></value>\n"
                              "\t\t</field>\n"
                              "\t\t<button sid=\"GO\"/>\n"
                              "\t</page>\n</XFDL>\n";
    Ref root;
    ASSERT_EQ(read(older, 0x2, root), 0);
    TBWChar *ns = nullptr;
    Node_GetNamespaceURIW(root, &ns);
    EXPECT_EQ(take(ns), std::string(TB_NAMESPACE_BASE_URI "/XFDL/4.5"));
    // Form options in the form global item, page options in the page's global item.
    Ref globalPage, formGlobal, page, pageGlobal, name;
    Element_GetElementBySIDW(root, u"global", globalPage.out());
    ASSERT_NE(globalPage.o, nullptr);
    Element_GetElementBySIDW(globalPage, u"global", formGlobal.out());
    ASSERT_NE(formGlobal.o, nullptr);
    Element_GetElementBySIDW(root, u"PAGE1", page.out());
    ASSERT_NE(page.o, nullptr);
    Element_GetElementBySIDW(page, u"global", pageGlobal.out());
    ASSERT_NE(pageGlobal.o, nullptr);
    Element_GetElementBySIDW(page, u"NAME", name.out());
    ASSERT_NE(name.o, nullptr);
    auto option = [](VQSObject item, const char16_t *option) {
        TBWChar *value = nullptr;
        Element_GetXFDLByReferenceW(item, u"XFDL", option, 0, item, &value);
        return take(value);
    };
    EXPECT_EQ(option(formGlobal, u"vfd_date"), "2001-01-01");
    EXPECT_EQ(option(formGlobal, u"version"), "4.5.0");
    EXPECT_EQ(option(formGlobal, u"pagefirst"), "PAGE1.global");
    EXPECT_EQ(option(pageGlobal, u"itemfirst"), "PAGE1.NAME");
    EXPECT_EQ(option(pageGlobal, u"itemlast"), "PAGE1.GO");
    EXPECT_EQ(option(name, u"focused"), "off");
    EXPECT_EQ(option(name, u"itemnext"), "PAGE1.GO");
    // The formula became the option's attribute, its current value the option's text.
    Ref value;
    Element_GetSingleByReferenceW(name, u"XFDL", u"value", 0, nullptr, value.out());
    ASSERT_NE(value.o, nullptr);
    TBWChar *compute = nullptr;
    Element_GetAttributeNSW(value, nullptr, u"compute", &compute);
    EXPECT_EQ(take(compute), "\"A\" +. \"nn\"");
    std::vector<std::string> lines = log_lines();
    for (const char *line : {"API: Adding namespaces to 04050300 version form",
                             "API: Adding globalpage and global items to 04050300 version form",
                             "API: Adding encoding attribute to mimedata to 04050300 version form",
                             "API: Moving computes from elements to attributes for 04050300 version form"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;

    std::string repeated = older;
    repeated.replace(repeated.find("sid=\"GO\""), 8, "sid=\"NAME\"");
    Ref refused;
    clear_errors();
    EXPECT_NE(read(repeated, 0x2, refused), 0);
    EXPECT_EQ(refused.o, nullptr);
    EXPECT_NE(find_error(thread_errors(), 12348), nullptr);
}

// The read flags that set-up acts on.
TEST_F(Pipeline, ReadFlags) {
    struct Case {
        const char *name;
        uint32_t flags;
        int32_t computeState;
        bool hasSystem;
        bool bit100000;
        bool startLine;
    } cases[] = {
        {"none", 0, TB_COMPUTE_RUNNING, true, false, true},
        {"0x2: no compute system", 0x2, TB_COMPUTE_OFF, false, false, false},
        {"0x8: no controlled options", 0x8, TB_COMPUTE_RUNNING, true, false, true},
        {"0x4000: XFDL flag 0x100000", 0x4000, TB_COMPUTE_RUNNING, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        heard().clear();
        size_t linesBefore = log_lines().size();
        Ref root;
        ASSERT_EQ(read(make_form(1, 1), c.flags, root), 0);
        EXPECT_EQ(role.flagsSeen, c.flags);
        TBFormGlobals *g = record_of(root);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->readFlags, c.flags);
        EXPECT_EQ(g->computeState, c.computeState);
        EXPECT_EQ(g->computeSystem != nullptr, c.hasSystem);
        Ref document;
        Node_GetOwnerDocument(root, document.out());
        uint32_t xfdlFlags = 0;
        ASSERT_EQ(Node_GetXFDLFlags(document, &xfdlFlags), 0);
        EXPECT_EQ((xfdlFlags & 0x100000u) != 0, c.bit100000);
        // The version option is written whatever the flags.
        EXPECT_EQ(global_option(root, u"version"), "6.5.0");
        // The form global item's state options are the controlled options' mark.
        if (c.flags & 0x8)
            EXPECT_EQ(global_option(root, u"activated"), "<null>");
        else
            EXPECT_NE(global_option(root, u"activated"), "<null>");
        // Events are sent with or without computes.
        EXPECT_EQ(heard(), (std::vector<uint32_t>{3885, 3451, 3452}));
        std::vector<std::string> lines = log_lines();
        bool started = std::find(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end(),
                                 "API: Starting the compute system") != lines.end();
        EXPECT_EQ(started, c.startLine);
    }
}

// The compute system of a running form (the compute module's): the switch between states
// sets its options; "active" can be read back ("in_startup" cannot: the compute system
// answers only "active" and "enabled").
TEST_F(Pipeline, ComputeStatesSwitchTheComputeSystem) {
    Ref root;
    ASSERT_EQ(read(make_form(1, 1), 0, root), 0);
    TBFormGlobals *g = record_of(root);
    ASSERT_NE(g, nullptr);
    Ref document;
    Node_GetOwnerDocument(root, document.out());
    auto option = [&](const char16_t *name) {
        using Get = int32_t (*)(VQSObject, const TBWChar *, TBWChar **);
        TBWChar *value = nullptr;
        reinterpret_cast<Get>(g->computeSystem->vepv->levels[1]->slots[9])(g->computeSystem, name, &value);
        return take(value);
    };
    EXPECT_EQ(option(u"active"), "on");
    // The DOM module reads the same record: the document's compute system is the record's.
    Ref seen;
    ASSERT_EQ(Document_GetComputeSystem(document, seen.out()), 0);
    EXPECT_EQ(seen.o, g->computeSystem);
    // A form without computes takes events 1 to 3 (nothing is ever due) and refuses others.
    using Event = int32_t (*)(VQSObject, int32_t, VQSObject);
    auto event = reinterpret_cast<Event>(g->computeSystem->vepv->levels[1]->slots[4]);
    for (int32_t type : {1, 2, 3}) EXPECT_EQ(event(g->computeSystem, type, root), 0) << type;
    EXPECT_EQ(event(g->computeSystem, 4, root), -1);
    struct Step {
        int32_t state;
        int32_t status;
        const char *active;
    } steps[] = {
        {TB_COMPUTE_SUSPENDED, 0, "off"},
        {TB_COMPUTE_RUNNING, 0, "on"}, // from 3: active again
        {TB_COMPUTE_STARTING, 0, "on"},
        {5, -1, "on"},                 // no such state: nothing changes
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.state);
        EXPECT_EQ(FormModel_SetComputeSystemState(document, g, s.state), s.status);
        EXPECT_EQ(g->computeState, s.status == 0 ? s.state : TB_COMPUTE_STARTING);
        EXPECT_EQ(option(u"active"), s.active);
    }
    EXPECT_EQ(FormModel_SetComputeSystemState(document, g, TB_COMPUTE_OFF), 0);
    EXPECT_EQ(g->computeSystem, nullptr);
    EXPECT_EQ(FormModel_SetComputeSystemState(document, g, TB_COMPUTE_RUNNING), 0);
    EXPECT_NE(g->computeSystem, nullptr) << "a new compute system";
    EXPECT_EQ(FormModel_SetComputeSystemState(nullptr, g, TB_COMPUTE_RUNNING), -1);
    void *none = reinterpret_cast<void *>(1);
    Ref plain;
    ASSERT_EQ(DOMImplementation_CreateDocumentW(Ref(implementation()), u"urn:x", u"x", nullptr, plain.out()), 0);
    EXPECT_EQ(FormModel_GetGlobals(plain, &none), -1) << "a document that is no form";
    EXPECT_EQ(none, nullptr);
}

// Failures leave the manager unlocked and free what the read opened.
TEST_F(Pipeline, FailuresReleaseTheLockAndThePools) {
    struct Case {
        const char *name;
        std::string bytes;
        const char16_t *type;
        int32_t message;
        const char16_t *extra; // the record's extra text
    } cases[] = {
        {"no parser for the type", "<x/>", u"text/x-unknown", 12502, u"text/x-unknown"},
        {"no parser for the decoded type",
         "text/x-inner; content-encoding=base64\r\nPHgvPg==\r\n", kFormType, 12502, u"text/x-inner"},
        {"no parser for the empty type", "<x/>", nullptr, 12502, u""},
        {"a parse that fails", "<x", kFormType, TB_MSG_CALL_FAILED, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear_errors();
        Ref root;
        EXPECT_EQ(read(c.bytes, 0x2, root, c.type), -1);
        EXPECT_EQ(root.o, nullptr);
        const std::vector<ErrorRec> records = thread_errors();
        const ErrorRec *r = find_error(records, c.message, 108622);
        ASSERT_NE(r, nullptr);
        if (c.extra) {
            EXPECT_EQ(r->text.substr(0, cp_strlenW(c.extra)), c.extra);
        }
        // The write lock is had at once: the read gave its read lock back.
        ASSERT_EQ(VQSObject_LockForWrite(om, 0), 0);
        EXPECT_EQ(VQSObject_ReleaseWriteLock(om), 0);
    }
}

// The record is made once per document, its header line trimmed; a clone gets a record
// of its own made by a new set-up.
TEST_F(Pipeline, RecordLifetime) {
    VQSObject pool = make_pool(make_form(1, 1));
    Ref builder(new_builder()), document;
    ASSERT_EQ(DOMBuilder_ParsePool(builder, pool, document.out()), 0);
    DPClose(&pool);
    TBWChar header[] = u"application/vnd.xfdl; content-encoding=base64 \t\r\n";
    ASSERT_EQ(FormModel_SetupGlobals(document, parser, 0x2, header), 0);
    EXPECT_EQ(a(header), "application/vnd.xfdl; content-encoding=base64") << "the caller's string is trimmed too";
    TBFormGlobals *first = record_of(document);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->parser, parser.o);
    EXPECT_EQ(first->computeState, TB_COMPUTE_OFF);
    EXPECT_EQ(a(first->headerLine), "application/vnd.xfdl; content-encoding=base64");
    // A second set-up keeps the first record.
    Ref other(new_builder());
    TBWChar otherHeader[] = u"other";
    ASSERT_EQ(FormModel_SetupGlobals(document, translator, 0x8, otherHeader), 0);
    EXPECT_EQ(record_of(document), first);
    EXPECT_EQ(first->parser, parser.o);
    EXPECT_EQ(first->readFlags, 0x2u);
    // The set-up of the whole form, twice: the record stays, listeners are registered once.
    Ref root;
    ASSERT_EQ(ObjectModelManager_SetupForm(document, parser, 0, nullptr, TB_COMPUTE_RUNNING, 7, root.out()), 0);
    ASSERT_EQ(ObjectModelManager_SetupForm(document, parser, 0, nullptr, TB_COMPUTE_RUNNING, 0, nullptr), 0);
    EXPECT_EQ(record_of(document), first);
    EXPECT_EQ(first->computeState, TB_COMPUTE_RUNNING);
    // A clone is set up with stages 6: the events again, its own record.
    heard().clear();
    Ref copy;
    ASSERT_EQ(Node_CloneNode(document, 0, copy.out()), 0);
    ASSERT_NE(copy.o, nullptr);
    TBFormGlobals *copied = record_of(copy);
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, first);
    EXPECT_EQ(copied->parser, parser.o);
    EXPECT_EQ(copied->readFlags, first->readFlags);
    EXPECT_EQ(a(copied->headerLine), a(first->headerLine));
    EXPECT_EQ(copied->computeState, first->computeState);
    EXPECT_EQ(heard(), (std::vector<uint32_t>{3885, 3451, 3452}));
}

// Signature items that hold a signature are listed in the record; a button naming a missing
// signature item gets an empty signer, one naming a present item or nothing is left alone.
TEST_F(Pipeline, SignaturesAreListed) {
    std::string form = std::string("<XFDL xmlns='") + kXfdl65Narrow +
                       "'><globalpage sid='global'><global sid='global'/></globalpage>"
                       "<page sid='P'><global sid='global'/>"
                       "<button sid='B1'><signature>S1</signature><signer>x</signer></button>"
                       "<button sid='B2'><signature>MISSING</signature><signer>x</signer></button>"
                       "<button sid='B3'><signature></signature><signer>x</signer></button>"
                       "<signature sid='S1'><mimedata>AAAA</mimedata></signature>"
                       "<signature sid='S2'><mimedata>AAAA</mimedata></signature></page></XFDL>";
    Ref root;
    ASSERT_EQ(read(form, 0x2, root), 0);
    TBFormGlobals *g = record_of(root);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->signatureCount, 2);
    EXPECT_GE(g->signatureCapacity, 8);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(g->signatures[i].reference, nullptr);
        EXPECT_EQ(g->signatures[i].approver, -1);
        // Verified, never valid: no signature engine can check them.
        EXPECT_NE(g->signatures[i].state, 0u);
        EXPECT_NE(g->signatures[i].state, 4u);
        EXPECT_NE(g->signatures[i].state, 16u);
    }
    // The read pass flag is set for the read's verification and cleared when it ends.
    EXPECT_EQ(g->signatureFlags & 0x1u, 0u);
    Ref page;
    Element_GetElementBySIDW(root, u"P", page.out());
    for (auto [sid, signer] : {std::pair{u"B1", "x"}, std::pair{u"B2", ""}, std::pair{u"B3", "x"}}) {
        Ref button;
        Element_GetElementBySIDW(page, sid, button.out());
        ASSERT_NE(button.o, nullptr);
        TBWChar *value = nullptr;
        Element_GetXFDLByReferenceW(button, u"XFDL", u"signer", 0, button, &value);
        std::string got = take(value);
        EXPECT_EQ(got == "<null>" ? "" : got, signer) << a(sid);
    }
}

// A program's listener of insertions registered from a read handler (event 3885) hears the
// whole-form pass of the controlled options as one registered on the read form hears it:
// every option and every piece of layout white space, in the same order. The form is read
// without the options (flag 0x8), so the pass that the program runs then makes them all.
std::vector<std::string> g_inserted;
VQSObject g_insertionListener = nullptr;

int32_t record_insertion(VQSObject, VQSObject event) {
    TBWChar *type = nullptr;
    Event_GetTypeW(event, &type);
    std::string line = take(type);
    Ref target, parent;
    Event_GetTargetNode(event, target.out());
    if (target) {
        TBWChar *name = nullptr;
        Node_GetNodeNameW(target, &name);
        line += " " + take(name);
        Node_GetParentNode(target, parent.out());
    }
    if (parent) {
        TBWChar *name = nullptr;
        Node_GetNodeNameW(parent, &name);
        line += "<" + take(name);
    }
    g_inserted.push_back(line);
    return 0;
}

int32_t listen_for_insertions(VQSObject document) {
    return Node_AddEventListenerW(document, nullptr, u"DOMNodeInserted", g_insertionListener, 0, 0);
}

int16_t listen_when_read(VQSObject, VQSObject event) {
    uint32_t type = 0;
    Ref data, document;
    if (VQXGetEventType(event, &type) != 0 || type != 3885) return -1;
    if (VQXGetEventData(event, data.out()) != 0 || !data) return -1;
    if (VQUDGetInterface(data, document.out()) != 0 || !document) return -1;
    return listen_for_insertions(document) == 0 ? 0 : -1;
}

int element_count(VQSObject node) {
    int n = 0;
    Ref child;
    Node_GetFirstChildByType(node, 1, child.out());
    while (child) {
        n += 1 + element_count(child);
        Ref next;
        Node_GetNextSiblingByType(child, 1, next.out());
        std::swap(child.o, next.o);
    }
    return n;
}

TEST_F(Pipeline, AListenerRegisteredAtReadHearsEveryOptionOfTheWholeFormPass) {
    Ref listener(VQSObject_AllocateObjectW(u"com.Tamberly.dom.events.EventListener", 0x01000300u, -1, 0));
    ASSERT_NE(listener.o, nullptr);
    ASSERT_EQ(EventListener_SetObjectProc(listener, reinterpret_cast<VQSProc>(&record_insertion), 118111), 0);
    g_insertionListener = listener;
    Ref readListener(VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", 0x01000300u, -1, 0));
    ASSERT_NE(readListener.o, nullptr);
    ASSERT_EQ(VQXListener_SetObjectProc(readListener, reinterpret_cast<VQSProc>(&listen_when_read), 658), 0);
    std::string form = make_form(3, 4);
    // A page in the layout of a written form, and one without items.
    form.insert(form.find("</XFDL>"), "\n   <page sid='LAID'>\n      <global sid='global'/>\n      <field sid='F'>\n"
                                      "         <value>v</value>\n      </field>\n   </page>\n"
                                      "<page sid='BARE'><global sid='global'/></page>");
    std::vector<std::string> heardBy[2];
    int added[2] = {0, 0};
    for (int fromRead : {0, 1}) {
        SCOPED_TRACE(fromRead ? "registered by the read handler" : "registered on the read form");
        if (fromRead) {
            ASSERT_EQ(GIRegisterListener(parser, readListener, 3885, 0), 0);
        }
        Ref root, document;
        const int32_t st = read(form, 0x2 | 0x8, root);
        if (fromRead) {
            EXPECT_EQ(GIDeregisterListener(parser, readListener, 3885), 0);
        }
        ASSERT_EQ(st, 0);
        ASSERT_EQ(Node_GetOwnerDocument(root, document.out()), 0);
        if (!fromRead) {
            ASSERT_EQ(listen_for_insertions(document), 0);
        }
        const int before = element_count(root);
        g_inserted.clear();
        ASSERT_EQ(Document_PerformWorkW(document, u"CreateControlledOptions", nullptr, 0, nullptr, nullptr), 0);
        added[fromRead] = element_count(root) - before;
        heardBy[fromRead] = g_inserted;
    }
    g_insertionListener = nullptr;
    // Each option comes with white space: more insertions than options, every option heard.
    EXPECT_GT(added[0], 6 * 12);
    EXPECT_EQ(added[1], added[0]);
    for (int i : {0, 1}) {
        int options = 0;
        for (const std::string &line : heardBy[i])
            if (line.find(" #text") == std::string::npos) ++options;
        EXPECT_EQ(options, added[i]) << i;
        EXPECT_GE(heardBy[i].size(), static_cast<size_t>(2 * added[i])) << i;
    }
    EXPECT_EQ(heardBy[1], heardBy[0]);
}

} // namespace

int main(int argc, char **argv) {
    // The debug log is switched on for this program in a folder of its own: the program
    // runs itself again with the folder named, so the log sees it when it loads.
    if (const char *dir = getenv("TB_SPINE_LOG_DIR")) {
        g_logDir = dir;
    } else {
        char made[] = "/tmp/spine_log_XXXXXX";
        if (mkdtemp(made)) {
            std::ofstream(std::string(made) + "/Tamberly.qvl").flush();
            setenv("TB_SPINE_LOG_DIR", made, 1);
            setenv("TAMBERLY_LOG_DIR", made, 1);
            execv("/proc/self/exe", argv);
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new StartedSystem);
    int result = RUN_ALL_TESTS();
    if (!g_logDir.empty()) std::system(("rm -rf '" + g_logDir + "'").c_str());
    return result;
}
