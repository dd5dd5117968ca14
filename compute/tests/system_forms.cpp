// Computes of real forms with the whole system started: forms of versions 6.5 and 5.0 read
// with computes, their values before and after edits; the switches of the compute state
// with the module's compute system; deletions and creations of items that computes read;
// references inside noDeps, forLoop and toggle.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <unistd.h>
#include <thread>
#include <vector>

#include "Config.h"
#include "ConfigManager.h"
#include "Document.h"
#include "Element.h"
#include "Event.h"
#include "EventListener.h"
#include "GenericInterface.h"
#include "Node.h"
#include "ObjectModelManager.h"
#include "UserDataHandler.h"
#include "VQSUserData.h"
#include "VQXEvent.h"
#include "VQXListener.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "compute_test_support.h"
#include "formnodes_fixture.h"
#include "system_dom.h"
#include "tamberly/form_globals.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/xfdl_namespace.h"

using namespace nctest;
using computetest::set_setting;
using xdomtest::Ref;

namespace {

[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new StartedSystem);

// An order form of the version's namespace whose computes join texts (so that what they
// give shows which values they read): TOTAL = QTY "x" PRICE, TAX = "(" TOTAL ")",
// GRAND = TOTAL TAX, and the fields of `extra`.
std::string order_form(const std::string &version, const std::string &extra = "") {
    const std::string ns = "http://www.tamberly.example/XFDL/" + version;
    // Forms before 6.0 have no global page or global items: reading adds them.
    const bool older = version < "6";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"" + ns + "\" xmlns:xfdl=\"" + ns + "\">\n"
           + (older ? "" : "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n") +
           "<page sid=\"PAGE1\">" + (older ? "" : "<global sid=\"global\"/>") + "\n"
           "<field sid=\"QTY\"><value>2</value></field>\n"
           "<field sid=\"PRICE\"><value>10</value></field>\n"
           "<field sid=\"TOTAL\"><value xfdl:compute=\"QTY.value +. 'x' +. PRICE.value\"></value></field>\n"
           "<field sid=\"TAX\"><value xfdl:compute=\"'(' +. TOTAL.value +. ')'\"></value></field>\n"
           "<field sid=\"GRAND\"><value xfdl:compute=\"TOTAL.value +. TAX.value\"></value></field>\n" +
           extra + "</page>\n</XFDL>\n";
}

using Values = std::vector<std::string>;

Values totals(VQSObject root) {
    return {value_of(root, u"TOTAL"), value_of(root, u"TAX"), value_of(root, u"GRAND")};
}

// What TOTAL, TAX and GRAND give for a total.
Values from_total(const std::string &total) { return {total, "(" + total + ")", total + "(" + total + ")"}; }

// Reads `bytes` with its computes off, then switches them on as a program does that asks
// which computes fail: the switch runs every compute once and gives its status (1 when the
// read itself failed), the records of the computes that failed on the thread.
int32_t switch_computes_on(const std::string &bytes, Form &form) {
    if (!read_form(bytes, form, 0x2)) return 1;
    return ZFLSetActiveForComputationalSystem(form.node, ZFL_YES);
}

// ---- reading and editing ----

TEST(FormComputes, RunWhenTheFormIsReadAndFollowEveryEdit) {
    for (const char *version : {"6.5", "5.0"}) {
        SCOPED_TRACE(version);
        Form form;
        ASSERT_TRUE(read_form(order_form(version), form, 0));
        EXPECT_EQ(totals(form.root), from_total("2x10"));
        ASSERT_EQ(set_value(form.root, u"QTY", u"3"), 0);
        EXPECT_EQ(totals(form.root), from_total("3x10"));
        ASSERT_EQ(set_value(form.root, u"PRICE", u"20"), 0);
        EXPECT_EQ(totals(form.root), from_total("3x20"));
        // A value written into a computed field stands until what it reads changes.
        ASSERT_EQ(set_value(form.root, u"TOTAL", u"100"), 0);
        EXPECT_EQ(totals(form.root), from_total("100"));
        ASSERT_EQ(set_value(form.root, u"QTY", u"1"), 0);
        EXPECT_EQ(totals(form.root), from_total("1x20"));
    }
}

// A form whose compute loops to 2147483647 (which kept the read busy for hours) ends its
// read once the loop has run as often as "maxComputeLoopIterations" allows (here 1,000; by
// default 1,000,000): the looping compute fails and keeps the value the form holds, and the
// form reads with its other computes run. Switching the computes on reports the failure with
// the record that names the limit. A loop of exactly the limit reads without it.
TEST(FormComputes, AReadWhoseLoopRunsPastTheLimitEndsWithTheRefusal) {
    auto looping_to = [](const char *to) {
        return order_form("6.5", std::string("<field sid=\"N\"><value>0</value></field>\n"
                                             "<field sid=\"L\"><value xfdl:compute=\"forLoop('N.value', '1', '") +
                                     to + "', 'x')\"></value></field>\n");
    };
    ASSERT_NO_FATAL_FAILURE(set_setting(u"maxComputeLoopIterations", u"1000"));
    xdomtest::clear_errors();
    {
        Form atLimit;
        EXPECT_TRUE(read_form(looping_to("1000"), atLimit, 0));
        EXPECT_EQ(xdomtest::find_error(xdomtest::thread_errors(), TB_MSG_OS_ERROR, 3930), nullptr);
    }
    xdomtest::clear_errors();
    {
        Form form;
        ASSERT_TRUE(read_form(looping_to("2147483647"), form, 0));
        EXPECT_EQ(value_of(form.root, u"L"), "") << "the failing compute keeps the value the form holds";
        EXPECT_EQ(value_of(form.root, u"GRAND"), "2x10(2x10)") << "the other computes run";
        EXPECT_TRUE(xdomtest::thread_errors().empty()) << "the read leaves no record";
    }
    Form form;
    EXPECT_EQ(switch_computes_on(looping_to("2147483647"), form), -1);
    const auto errors = xdomtest::thread_errors();
    const xdomtest::ErrorRec *refusal = xdomtest::find_error(errors, TB_MSG_OS_ERROR, 3930);
    ASSERT_NE(refusal, nullptr);
    EXPECT_NE(refusal->text.find(u"more than 1000 times (the loop iteration limit, maxComputeLoopIterations)"),
              std::u16string::npos);
    ASSERT_NO_FATAL_FAILURE(set_setting(u"maxComputeLoopIterations", u""));
    xdomtest::clear_errors();
}

// The loops of one pass of a form's computes share a budget, "maxFormLoopIterations" (here
// 5,000; by default 1,000,000), beside the bound on each evaluation: 50 fields each looping
// 1,000 times stay under the bound on one evaluation and read without it (the same form with
// loops to 999,999 kept a read busy for minutes), and are refused once the pass has spent the
// budget: the computes past it fail and keep their values, and the form reads all the same;
// switching the computes on reports the failure with a record naming the form's limit. A
// pass that spends the whole budget succeeds; one more iteration is refused. So is a loop whose writes re-run another compute with a
// loop of its own, each re-run under the bound on one evaluation. The pass after an edit has
// a budget of its own.
TEST(FormComputes, TheLoopsOfAPassShareTheFormsBudget) {
    // `fields` computes that read E and loop `to` times, the last one `lastTo` times if given.
    auto many_loops = [](int fields, const char *to, const char *lastTo = nullptr) {
        std::string extra = "<field sid=\"N\"><value>0</value></field>\n<field sid=\"E\"><value>e</value></field>\n";
        for (int i = 1; i <= fields; ++i)
            extra += "<field sid=\"L" + std::to_string(i) + "\"><value xfdl:compute=\"E.value +. forLoop('N.value', '1', '" +
                     (i == fields && lastTo ? lastTo : to) + "', 'x')\"></value></field>\n";
        return order_form("6.5", extra);
    };
    // R's loop writes M; each write re-runs S, which reads M and loops 100 times.
    const std::string rerun = order_form(
        "6.5", "<field sid=\"M\"><value>0</value></field>\n<field sid=\"K\"><value>0</value></field>\n"
               "<field sid=\"R\"><value xfdl:compute=\"forLoop('M.value', '1', '100', 'x')\"></value></field>\n"
               "<field sid=\"S\"><value xfdl:compute=\"M.value +. forLoop('K.value', '1', '100', 'y')\"></value></field>\n");
    // Each run of a compute spends one too: the pass runs the order form's three computes and
    // the loops' fields once each.
    ASSERT_NO_FATAL_FAILURE(set_setting(u"maxFormLoopIterations", u"5008"));
    struct Case {
        const char *name;
        std::string form;
        bool refused;
    } const cases[] = {
        {"4 loops of 1,000", many_loops(4, "1000"), false},
        {"5 loops of 1,000 and 8 runs: the whole budget", many_loops(5, "1000"), false},
        {"4 loops of 1,000 and one of 1,001: one past the budget", many_loops(5, "1000", "1001"), true},
        {"50 loops of 1,000", many_loops(50, "1000"), true},
        {"50 loops of 999,999", many_loops(50, "999999"), true},
        {"a loop whose writes re-run a loop", rerun, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        xdomtest::clear_errors();
        {
            Form opened;
            EXPECT_TRUE(read_form(c.form, opened, 0)) << "a form stopped by its budget reads";
            // The pass ends with its budget: the computes it did not reach keep their values.
            if (!c.refused) EXPECT_EQ(value_of(opened.root, u"GRAND"), "2x10(2x10)");
        }
        Form form;
        EXPECT_EQ(switch_computes_on(c.form, form), c.refused ? -1 : 0);
        const auto errors = xdomtest::thread_errors();
        const xdomtest::ErrorRec *refusal = xdomtest::find_error(errors, TB_MSG_OS_ERROR, 3930);
        ASSERT_EQ(refusal != nullptr, c.refused);
        if (refusal) {
            EXPECT_EQ(tb::platform::utf16_to_utf8(refusal->text.c_str()),
                      "The computes of the form run their loops and one another more than 5008 times (the form's "
                      "loop iteration limit, maxFormLoopIterations).");
        }
    }
    {
        // 4,000 iterations read; each edit of E runs the four loops again in a pass of its own.
        Form form;
        ASSERT_TRUE(read_form(many_loops(4, "1000"), form, 0));
        for (const char16_t *e : {u"a", u"b", u"c"}) {
            EXPECT_EQ(set_value(form.root, u"E", e), 0);
            EXPECT_EQ(value_of(form.root, u"L4").substr(0, 1), tb::platform::utf16_to_utf8(e));
        }
    }
    ASSERT_NO_FATAL_FAILURE(set_setting(u"maxFormLoopIterations", u""));
    xdomtest::clear_errors();
}

// A compute that writes a shorter value gives the form's count of computed text back what
// it no longer holds: a field that switches between a 524,288-character text and a short
// one, ten times, stays within a bound of 2,000,000 that the long texts written in all
// (5.2 million, beside the 1 million that the doublings hold) would pass.
TEST(FormComputes, AShorterComputedValueGivesItsCharactersBack) {
    std::string extra = "<field sid=\"S\"><value>short</value></field>\n<field sid=\"D0\"><value>x</value></field>\n";
    for (int i = 1; i <= 19; ++i) {
        const std::string before = "D" + std::to_string(i - 1) + ".value";
        extra += "<field sid=\"D" + std::to_string(i) + "\"><value xfdl:compute=\"" + before + " +. " + before +
                 "\"></value></field>\n";
    }
    extra += "<field sid=\"X\"><value xfdl:compute=\"(S.value == 'long') ? D19.value : 'short'\"></value></field>\n";
    ASSERT_NO_FATAL_FAILURE(set_setting(u"maxFormComputedText", u"2000000"));
    xdomtest::clear_errors();
    {
        Form form;
        ASSERT_TRUE(read_form(order_form("6.5", extra), form, 0));
        for (int i = 0; i < 10; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(set_value(form.root, u"S", u"long"), 0);
            ASSERT_EQ(value_of(form.root, u"X").size(), 524288u);
            ASSERT_EQ(set_value(form.root, u"S", u"short"), 0);
            ASSERT_EQ(value_of(form.root, u"X"), "short");
        }
    }
    EXPECT_EQ(xdomtest::find_error(xdomtest::thread_errors(), TB_MSG_OS_ERROR, 3260), nullptr);
    ASSERT_NO_FATAL_FAILURE(set_setting(u"maxFormComputedText", u""));
    xdomtest::clear_errors();
}

// The values that the computes of one form write hold together at most the setting
// "maxFormComputedText" (here 2,000,000 characters; by default 32 Mi): 17 fields that double
// a text to 131,072 characters and 13 fields that copy it hold 1,966,078 and read; 30 copies
// would hold 4.2 million, each value far below the bound on one text, and the write past the
// bound is refused with a record that names the limit: the copy past it keeps its value and
// the form reads, as with any failing compute; switching the computes on reports the record.
// The same form of 22 doublings and 300 copies took 2.5 GB.
TEST(FormComputes, TheComputedValuesOfAFormAreBoundedTogether) {
    auto set_limit = [](const char16_t *value) { set_setting(u"maxFormComputedText", value); };
    auto hostile = [](int copies) {
        std::string extra = "<field sid=\"D0\"><value>x</value></field>\n";
        for (int i = 1; i <= 17; ++i) {
            const std::string before = "D" + std::to_string(i - 1) + ".value";
            extra += "<field sid=\"D" + std::to_string(i) + "\"><value xfdl:compute=\"" + before + " +. " + before +
                     "\"></value></field>\n";
        }
        for (int i = 1; i <= copies; ++i)
            extra += "<field sid=\"C" + std::to_string(i) + "\"><value xfdl:compute=\"D17.value\"></value></field>\n";
        return order_form("6.5", extra);
    };
    ASSERT_NO_FATAL_FAILURE(set_limit(u"2000000"));
    {
        Form form;
        ASSERT_TRUE(read_form(hostile(13), form, 0));
        for (const char16_t *sid : {u"D17", u"C1", u"C13"}) EXPECT_EQ(value_of(form.root, sid).size(), 131072u);
    }
    xdomtest::clear_errors();
    {
        Form opened;
        ASSERT_TRUE(read_form(hostile(30), opened, 0));
        int full = 0, kept = 0;
        for (int i = 1; i <= 30; ++i) {
            const std::string v = value_of(opened.root, (u"C" + tb::platform::utf8_to_utf16(std::to_string(i))).c_str());
            full += v.size() == 131072u;
            kept += v.empty();
        }
        EXPECT_GE(full, 13);
        EXPECT_EQ(full + kept, 30) << "a copy past the bound keeps its value";
        EXPECT_GT(kept, 0);
    }
    Form form;
    EXPECT_EQ(switch_computes_on(hostile(30), form), -1);
    const auto errors = xdomtest::thread_errors();
    const xdomtest::ErrorRec *refusal = xdomtest::find_error(errors, TB_MSG_OS_ERROR, 3260);
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->kind, TB_ERRKIND_NEW);
    EXPECT_EQ(tb::platform::utf16_to_utf8(refusal->text.c_str()),
              "The computed values of the form would hold more than 2000000 characters (the computed text limit, "
              "maxFormComputedText).");
    ASSERT_NO_FATAL_FAILURE(set_limit(u""));
    xdomtest::clear_errors();
}

TEST(FormComputes, AFormReadWithComputesOffKeepsItsValues) {
    Form form;
    ASSERT_TRUE(read_form(order_form("6.5"), form, 0x2));
    EXPECT_EQ(totals(form.root), (Values{"", "", ""}));
    ASSERT_EQ(set_value(form.root, u"QTY", u"3"), 0);
    EXPECT_EQ(totals(form.root), (Values{"", "", ""}));
}

// Through the form nodes of the read form, as a program sees them.
TEST(FormComputes, ThroughTheFormNodes) {
    Form form;
    ASSERT_TRUE(read_form(order_form("6.5"), form, 0));
    VQSObject root = form.node;
    auto literal = [&](const char *sid) -> std::string {
        for (VQSObject page = ZFLGetChildren(root); page; page = ZFLGetNext(page))
            for (VQSObject item = ZFLGetChildren(page); item; item = ZFLGetNext(item)) {
                TBWChar *id = nullptr;
                ZFLGetIdentifierW(item, &id);
                const bool match = narrow(id) == sid;
                cp_freeW(id);
                if (!match) continue;
                TBWChar *value = nullptr; // kept by the node
                return ZFLGetLiteralByRefW(item, u"value", 0, &value) == 0 ? narrow(value) : "<failed>";
            }
        return "<none>";
    };
    EXPECT_EQ(literal("GRAND"), "2x10(2x10)");
    for (VQSObject page = ZFLGetChildren(root); page; page = ZFLGetNext(page))
        for (VQSObject item = ZFLGetChildren(page); item; item = ZFLGetNext(item)) {
            TBWChar *id = nullptr;
            ZFLGetIdentifierW(item, &id);
            if (narrow(id) == "QTY") {
                EXPECT_EQ(ZFLSetLiteralByRefW(item, u"value", 0, u"5"), 0);
            }
            cp_freeW(id);
        }
    EXPECT_EQ(literal("TOTAL"), "5x10");
    EXPECT_EQ(literal("GRAND"), "5x10(5x10)");
}

// The computes ask a value's form node for its item's check record (the value's type before
// it is read, the result's format before it is written), and the form node is the value
// element's user data "formNodeP", which a program reads through the DOM: after a read with
// computes every value a compute read or wrote has its form node there, the very one the
// object model's conversion answers; a value no compute touched, and every value of a form
// read with computes off, has none yet. A read that answered the record without the form
// node would leave the entry empty.
TEST(FormComputes, TheValuesTheComputesTouchedHaveTheirFormNodes) {
    const std::string note = "<field sid=\"NOTE\"><value>untouched</value></field>\n";
    struct Case {
        const char *what;
        uint32_t flags;
        bool computed; // the values the computes touch have a form node
    };
    for (const Case &c : {Case{"computes on", 0, true}, Case{"computes off", 0x2, false}}) {
        SCOPED_TRACE(c.what);
        Form form;
        ASSERT_TRUE(read_form(order_form("6.5", note), form, c.flags));
        for (const char16_t *sid : {u"QTY", u"PRICE", u"TOTAL", u"TAX", u"GRAND", u"NOTE"}) {
            SCOPED_TRACE(narrow(sid));
            Ref value(value_element(form.root, sid));
            ASSERT_TRUE(value);
            VQSObject entry = nullptr; // the DOM keeps it without a reference for the caller
            ASSERT_EQ(Node_GetUserDataW(value, u"formNodeP", &entry), 0);
            const bool touched = c.computed && std::u16string(sid) != u"NOTE";
            if (!touched) {
                EXPECT_EQ(entry, nullptr);
                continue;
            }
            ASSERT_NE(entry, nullptr);
            VQSObject converted = nullptr;
            ASSERT_EQ(OMUtils_ConvertToFormNodeP(value, &converted), 0);
            EXPECT_EQ(converted, entry);
        }
    }
}

// ---- the first values heard by a program, and by the form model alone ----

// A program's listener on the document, registered by a handler of the read's event
// before the computes (3451): what it hears, one line an event (its type, the target's
// name and the target's text or value).
std::vector<std::string> g_heard;
std::vector<std::pair<const char16_t *, const char16_t *>> g_listenFor; // namespace, type
VQSObject g_programListener = nullptr;

int32_t record_event(VQSObject, VQSObject event) {
    TBWChar *type = nullptr, *name = nullptr, *text = nullptr;
    Event_GetTypeW(event, &type);
    std::string line = narrow(type);
    Ref target;
    Event_GetTargetNode(event, target.out());
    if (target) {
        Node_GetNodeNameW(target, &name);
        uint16_t kind = 0;
        Node_GetNodeType(target, &kind);
        if (kind == 1) Element_GetXFDLValueW(target, &text);
        else Node_GetNodeValueW(target, &text);
        line += " " + narrow(name) + " '" + narrow(text) + "'";
    }
    cp_freeW(type);
    cp_freeW(name);
    cp_freeW(text);
    g_heard.push_back(line);
    return 0;
}

int16_t listen_before_computes(VQSObject, VQSObject event) {
    uint32_t type = 0;
    Ref data, document;
    if (VQXGetEventType(event, &type) != 0 || type != 3451) return -1;
    if (VQXGetEventData(event, data.out()) != 0 || !data) return -1;
    if (VQUDGetInterface(data, document.out()) != 0 || !document) return -1;
    for (const auto &[ns, t] : g_listenFor)
        if (Node_AddEventListenerW(document, ns, t, g_programListener, 0, 0) != 0) return -1;
    return 0;
}

// Reads the form with the program's listener registered before the computes run (none
// when `listenFor` is empty).
bool read_heard(const std::string &text, Form &form,
                std::vector<std::pair<const char16_t *, const char16_t *>> listenFor) {
    g_heard.clear();
    if (listenFor.empty()) return read_form(text, form, 0);
    g_listenFor = std::move(listenFor);
    Ref listener(VQSObject_AllocateObjectW(u"com.Tamberly.dom.events.EventListener", 0x01000300u, -1, 0));
    Ref readListener(VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", 0x01000300u, -1, 0));
    Ref om(manager());
    VQSObject *parsers = nullptr;
    int32_t count = 0;
    bool ok = listener && readListener && om &&
              EventListener_SetObjectProc(listener, reinterpret_cast<VQSProc>(&record_event), 118111) == 0 &&
              VQXListener_SetObjectProc(readListener, reinterpret_cast<VQSProc>(&listen_before_computes), 658) == 0 &&
              ObjectModelManager_GetFormParserList(om, &parsers, &count) == 0 && count > 0;
    g_programListener = listener;
    for (int32_t i = 0; ok && i < count; ++i) ok = GIRegisterListener(parsers[i], readListener, 3451, 0) == 0;
    ok = ok && read_form(text, form, 0);
    for (int32_t i = 0; i < count; ++i) GIDeregisterListener(parsers[i], readListener, 3451);
    if (parsers) VQSObject_ReleaseRefListW(parsers, count);
    return ok;
}

const char16_t *const kXfdl60 = u"" TB_NAMESPACE_BASE_URI "/XFDL/6.0";

// A listener of the program, registered before the computes run, hears each compute's
// first value as it always did: the new text's insertion, then the value's change, in the
// order the computes run, whichever of the two it listens for.
TEST(FirstValues, AProgramsListenerHearsEveryEventOfTheComputesFirstValues) {
    const std::vector<std::string> inserted = {"DOMNodeInserted #text '2x10'", "DOMNodeInserted #text '(2x10)'",
                                               "DOMNodeInserted #text '2x10(2x10)'"};
    const std::vector<std::string> changed = {"DOMXFDLValueChanged value '2x10'",
                                              "DOMXFDLValueChanged value '(2x10)'",
                                              "DOMXFDLValueChanged value '2x10(2x10)'"};
    std::vector<std::string> both;
    for (size_t i = 0; i < inserted.size(); ++i) {
        both.push_back(inserted[i]);
        both.push_back(changed[i]);
    }
    struct Case {
        const char *name;
        std::vector<std::pair<const char16_t *, const char16_t *>> listenFor;
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"insertions", {{nullptr, u"DOMNodeInserted"}}, inserted},
        {"value changes", {{kXfdl60, u"DOMXFDLValueChanged"}}, changed},
        {"both", {{nullptr, u"DOMNodeInserted"}, {kXfdl60, u"DOMXFDLValueChanged"}}, both},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Form form;
        ASSERT_TRUE(read_heard(order_form("6.5"), form, c.listenFor));
        EXPECT_EQ(g_heard, c.heard);
        EXPECT_EQ(totals(form.root), from_total("2x10"));
        // An edit is heard the same way (the text's data changes; no insertion).
        g_heard.clear();
        ASSERT_EQ(set_value(form.root, u"QTY", u"3"), 0);
        EXPECT_EQ(totals(form.root), from_total("3x10"));
        if (c.heard == inserted) {
            EXPECT_TRUE(g_heard.empty());
        } else {
            EXPECT_EQ(g_heard.front(), "DOMXFDLValueChanged value '3'");
            EXPECT_EQ(g_heard.size(), 4u);
        }
    }
    g_programListener = nullptr;
}

// What the form model keeps of the values: each field's value, the document's change list
// (the changed options in order) and the signatures' states.
std::vector<std::string> model_state(VQSObject root) {
    std::vector<std::string> out;
    for (const char16_t *sid : {u"QTY", u"PRICE", u"TOTAL", u"TAX", u"GRAND", u"NOTE"})
        out.push_back(value_of(root, sid));
    Ref document, list;
    Node_GetOwnerDocument(root, document.out());
    Node_GetUserDataW(document, u"0-20", list.out());
    VQSObject *items = nullptr;
    int32_t count = 0;
    if (list && VQUDGetObjectList(list, &items, &count) == 0) {
        for (int32_t i = 0; i < count; ++i) {
            Ref item;
            Node_GetParentNode(items[i], item.out());
            TBWChar *sid = nullptr, *name = nullptr;
            if (item) Element_GetAttributeW(item, u"sid", &sid);
            Node_GetNodeNameW(items[i], &name);
            out.push_back("listed " + narrow(sid) + "." + narrow(name));
            cp_freeW(sid);
            cp_freeW(name);
        }
        VQSObject_ReleaseRefListW(items, count);
    } else {
        out.push_back("no change list");
    }
    void *raw = nullptr;
    if (FormModel_GetGlobals(document, &raw) == 0 && raw) {
        auto *g = static_cast<TBFormGlobals *>(raw);
        out.push_back("signatures " + std::to_string(g->signatureCount));
        for (int32_t i = 0; i < g->signatureCount; ++i)
            out.push_back("signature " + narrow(g->signatures[i].reference) + " state " +
                          std::to_string(g->signatures[i].state));
    }
    return out;
}

// With nothing but the form model listening, a value reaches the model without an event:
// the values, the change list and the signatures' states are those of the same read and
// edits heard by a program's listener (which takes the events' way), after the read and
// after each edit; in a form whose computes run, and in one whose signature locks them.
TEST(FirstValues, TheModelKeepsTheSameStateWithoutAProgramsListener) {
    const std::string note = "<field sid=\"NOTE\"><value xfdl:compute=\"GRAND.value +. '!'\"></value></field>\n";
    const std::string signature = "<button sid=\"SIGN\"><type>signature</type><signature>SIG</signature></button>\n"
                                  "<signature sid=\"SIG\"><mimedata>AAAA</mimedata></signature>\n";
    for (bool signed_ : {false, true}) {
        SCOPED_TRACE(signed_ ? "signed" : "computes running");
        std::vector<std::string> states[2];
        for (int heard : {0, 1}) {
            SCOPED_TRACE(heard ? "a program listens" : "the model alone");
            Form form;
            ASSERT_TRUE(read_heard(order_form("6.5", note + (signed_ ? signature : "")), form,
                                   heard ? std::vector<std::pair<const char16_t *, const char16_t *>>{
                                               {nullptr, u"DOMSubtreeModified"}}
                                         : std::vector<std::pair<const char16_t *, const char16_t *>>{}));
            states[heard] = model_state(form.root);
            for (const char16_t *sid : {u"QTY", u"PRICE", u"TOTAL"}) {
                ASSERT_EQ(set_value(form.root, sid, u"5"), 0);
                for (const std::string &line : model_state(form.root)) states[heard].push_back(line);
            }
            // The edited field's value written again unchanged, and emptied.
            ASSERT_EQ(set_value(form.root, u"QTY", u"5"), 0);
            ASSERT_EQ(set_value(form.root, u"QTY", u""), 0);
            for (const std::string &line : model_state(form.root)) states[heard].push_back(line);
            if (heard) { EXPECT_FALSE(g_heard.empty()); }
        }
        g_programListener = nullptr;
        EXPECT_EQ(states[0], states[1]);
        const auto has = [&](const std::string &line) {
            return std::find(states[0].begin(), states[0].end(), line) != states[0].end();
        };
        EXPECT_TRUE(has("listed QTY.value"));
        EXPECT_TRUE(has("listed TOTAL.value"));
        EXPECT_EQ(has("signatures 1"), signed_);
        // The signature's state depends on the signing engines installed; without them it
        // also locks the computes.
        if (!signed_) { EXPECT_TRUE(has("5x5(5x5)!")); }
    }
}

// A listener of any one type of a value's own events takes the values the events' way: a
// new text's insertion (and its arrival in the document) when the computes write their
// first values, its subtree's change then and at an edit, the text's new data at an edit.
// It hears them, and the form model keeps the same values and change list as with no
// program listening.
TEST(FirstValues, AListenerOfEachTypeOfAValuesOwnEventsHearsIt) {
    struct Case {
        const char16_t *type;
        bool heardAtRead;
        bool heardAtEdit;
    } cases[] = {
        {u"DOMNodeInserted", true, false},
        {u"DOMNodeInsertedIntoDocument", true, false},
        {u"DOMSubtreeModified", true, true},
        {u"DOMCharacterDataModified", false, true},
    };
    std::vector<std::string> alone;
    {
        Form form;
        ASSERT_TRUE(read_heard(order_form("6.5"), form, {}));
        alone = model_state(form.root);
        ASSERT_EQ(set_value(form.root, u"QTY", u"3"), 0);
        for (const std::string &line : model_state(form.root)) alone.push_back(line);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.type));
        Form form;
        ASSERT_TRUE(read_heard(order_form("6.5"), form, {{nullptr, c.type}}));
        EXPECT_EQ(!g_heard.empty(), c.heardAtRead);
        for (const std::string &line : g_heard) EXPECT_EQ(line.rfind(narrow(c.type) + " ", 0), 0u) << line;
        std::vector<std::string> state = model_state(form.root);
        g_heard.clear();
        ASSERT_EQ(set_value(form.root, u"QTY", u"3"), 0);
        EXPECT_EQ(!g_heard.empty(), c.heardAtEdit);
        for (const std::string &line : model_state(form.root)) state.push_back(line);
        EXPECT_EQ(state, alone);
        EXPECT_EQ(totals(form.root), from_total("3x10"));
    }
    g_programListener = nullptr;
}

// ---- references that cause no run, and toggles ----

TEST(FormComputes, ReferencesInsideNoDepsAndForLoopNeverCauseARun) {
    const std::string extra =
        "<field sid=\"N\"><value>0</value></field>\n"
        "<field sid=\"QUIET\"><value xfdl:compute=\"noDeps(QTY.value) +. PRICE.value\"></value></field>\n"
        "<field sid=\"LOOP\"><value xfdl:compute=\"forLoop('N.value', '1', '2', QTY.value) +. PRICE.value\">"
        "</value></field>\n"
        "<field sid=\"FLIP\"><value xfdl:compute=\"toggle(QTY.value) +. PRICE.value\"></value></field>\n";
    Form form;
    ASSERT_TRUE(read_form(order_form("6.5", extra), form, 0));
    EXPECT_EQ(value_of(form.root, u"QUIET"), "210");
    // Each marked by hand: a run writes over the mark.
    for (const char16_t *sid : {u"QUIET", u"LOOP", u"FLIP"}) ASSERT_EQ(set_value(form.root, sid, u"mark"), 0);
    ASSERT_EQ(set_value(form.root, u"QTY", u"3"), 0);
    EXPECT_EQ(value_of(form.root, u"QUIET"), "mark");
    EXPECT_EQ(value_of(form.root, u"LOOP"), "mark");
    EXPECT_NE(value_of(form.root, u"FLIP"), "mark") << "a toggle's value is watched";
    ASSERT_EQ(set_value(form.root, u"PRICE", u"20"), 0);
    EXPECT_EQ(value_of(form.root, u"QUIET"), "320");
    EXPECT_NE(value_of(form.root, u"LOOP"), "mark");
}

// ---- deletion and creation ----

TEST(FormComputes, DeletedItemsTakeTheirComputesAndTheirReadersFollow) {
    Form form;
    ASSERT_TRUE(read_form(order_form("6.5"), form, 0));
    VQSObject page = element_by_sid(form.root, u"PAGE1");
    VQSObject total = element_by_sid(form.root, u"TOTAL");
    ASSERT_TRUE(page && total);
    clear_errors();
    VQSObject removed = nullptr;
    ASSERT_EQ(Node_RemoveChild(page, total, &removed), 0);
    if (removed) VQSObject_ReleaseRef(removed);
    VQSObject_ReleaseRef(total);
    // TAX and GRAND read a total that is gone; editing what TOTAL read runs nothing more.
    const Values after = {value_of(form.root, u"TAX"), value_of(form.root, u"GRAND")};
    EXPECT_EQ(set_value(form.root, u"QTY", u"7"), 0);
    EXPECT_EQ((Values{value_of(form.root, u"TAX"), value_of(form.root, u"GRAND")}), after);
    EXPECT_EQ(value_of(form.root, u"TOTAL"), "<none>");
    // The computes left still run.
    ASSERT_EQ(set_value(form.root, u"TAX", u"5"), 0);
    EXPECT_NE(value_of(form.root, u"GRAND"), after[1]);
    VQSObject_ReleaseRef(page);
}

TEST(FormComputes, AComputeWaitingForAMissingItemRunsWhenTheItemArrives) {
    const std::string extra = "<field sid=\"LATER\"><value xfdl:compute=\"NEW.value +. '1'\"></value></field>\n";
    Form form;
    ASSERT_TRUE(read_form(order_form("6.5", extra), form, 0));
    const std::string before = value_of(form.root, u"LATER");
    // A new item NEW with the value 5, made through the DOM.
    Ref document;
    ASSERT_EQ(Node_GetOwnerDocument(form.root, document.out()), 0);
    const char16_t *ns = u"http://www.tamberly.example/XFDL/6.5";
    Ref field, value, text, page;
    ASSERT_EQ(Document_CreateElementNSW(document, ns, u"field", field.out()), 0);
    ASSERT_EQ(Element_SetAttributeNSW(field, nullptr, u"sid", u"NEW"), 0);
    ASSERT_EQ(Document_CreateElementNSW(document, ns, u"value", value.out()), 0);
    ASSERT_EQ(Document_CreateTextNodeW(document, u"5", text.out()), 0);
    Ref a1, a2, a3;
    ASSERT_EQ(Node_AppendChild(value, text, a1.out()), 0);
    ASSERT_EQ(Node_AppendChild(field, value, a2.out()), 0);
    page.o = element_by_sid(form.root, u"PAGE1");
    ASSERT_NE(page.o, nullptr);
    ASSERT_EQ(Node_AppendChild(page, field, a3.out()), 0);
    EXPECT_EQ(value_of(form.root, u"LATER"), "51") << "was " << before;
    // And it follows the new item from now on.
    ASSERT_EQ(set_value(form.root, u"NEW", u"9"), 0);
    EXPECT_EQ(value_of(form.root, u"LATER"), "91");
}

// ---- the compute state of a document ----

TEST(ComputeStates, SwitchTheDocumentsComputeSystem) {
    Form form;
    ASSERT_TRUE(read_form(order_form("6.5"), form, 0));
    Ref document;
    ASSERT_EQ(Node_GetOwnerDocument(form.root, document.out()), 0);
    void *raw = nullptr;
    ASSERT_EQ(FormModel_GetGlobals(document, &raw), 0);
    auto *g = static_cast<TBFormGlobals *>(raw);
    ASSERT_EQ(g->computeState, TB_COMPUTE_RUNNING);
    ASSERT_NE(g->computeSystem, nullptr);
    auto mark = [&] { ASSERT_EQ(set_value(form.root, u"TOTAL", u"x"), 0); };

    // Running to running: nothing is evaluated.
    mark();
    ASSERT_EQ(FormModel_SetComputeSystemState(document, g, TB_COMPUTE_RUNNING), 0);
    EXPECT_EQ(value_of(form.root, u"TOTAL"), "x");
    // Suspended: edits schedule and wait; running again runs what waited, without an
    // evaluation of everything.
    ASSERT_EQ(FormModel_SetComputeSystemState(document, g, TB_COMPUTE_SUSPENDED), 0);
    ASSERT_EQ(set_value(form.root, u"QTY", u"4"), 0);
    EXPECT_EQ(value_of(form.root, u"TOTAL"), "x");
    ASSERT_EQ(FormModel_SetComputeSystemState(document, g, TB_COMPUTE_RUNNING), 0);
    EXPECT_EQ(totals(form.root), from_total("4x10"));
    mark();
    ASSERT_EQ(FormModel_SetComputeSystemState(document, g, TB_COMPUTE_SUSPENDED), 0);
    ASSERT_EQ(FormModel_SetComputeSystemState(document, g, TB_COMPUTE_RUNNING), 0);
    EXPECT_EQ(value_of(form.root, u"TOTAL"), "x") << "nothing waited";
    // Starting to running evaluates every compute.
    ASSERT_EQ(FormModel_SetComputeSystemState(document, g, TB_COMPUTE_STARTING), 0);
    ASSERT_EQ(FormModel_SetComputeSystemState(document, g, TB_COMPUTE_RUNNING), 0);
    EXPECT_EQ(value_of(form.root, u"TOTAL"), "4x10");
    // No such state: nothing changes.
    VQSObject system = g->computeSystem;
    clear_errors();
    EXPECT_NE(FormModel_SetComputeSystemState(document, g, 5), 0);
    EXPECT_EQ(g->computeState, TB_COMPUTE_RUNNING);
    EXPECT_EQ(g->computeSystem, system);
    // Off, then running: a new compute system built from the document, every compute run.
    ASSERT_EQ(FormModel_SetComputeSystemState(document, g, TB_COMPUTE_OFF), 0);
    EXPECT_EQ(g->computeSystem, nullptr);
    mark();
    ASSERT_EQ(set_value(form.root, u"QTY", u"1"), 0);
    EXPECT_EQ(value_of(form.root, u"TOTAL"), "x");
    ASSERT_EQ(FormModel_SetComputeSystemState(document, g, TB_COMPUTE_RUNNING), 0);
    ASSERT_NE(g->computeSystem, nullptr);
    EXPECT_EQ(totals(form.root), from_total("1x10"));
    ASSERT_EQ(set_value(form.root, u"PRICE", u"3"), 0);
    EXPECT_EQ(totals(form.root), from_total("1x3"));
}

// Two documents read and edited on two threads at once, each with its own compute system
// (run under ThreadSanitizer too).
TEST(FormComputes, TwoDocumentsOnTwoThreads) {
    auto work = [](int id, std::string *failure) {
        Form form;
        if (!read_form(order_form("6.5"), form, 0)) {
            *failure = "read";
            return;
        }
        for (int i = 0; i < 50; ++i) {
            const std::string q = std::to_string(id * 1000 + i);
            std::u16string wide(q.begin(), q.end());
            if (set_value(form.root, u"QTY", wide.c_str()) != 0 || totals(form.root) != from_total(q + "x10")) {
                *failure = "edit " + q + ": " + value_of(form.root, u"GRAND");
                return;
            }
        }
    };
    std::string failures[2];
    std::thread one(work, 1, &failures[0]), two(work, 2, &failures[1]);
    one.join();
    two.join();
    EXPECT_EQ(failures[0], "");
    EXPECT_EQ(failures[1], "");
}

// A malformed compute makes the read fail with the parser's error, and the system lives on.
TEST(FormComputes, AMalformedComputeIsReportedWhenTheFormIsRead) {
    std::string bad = order_form("6.5");
    const std::string good = "QTY.value +. 'x' +. PRICE.value";
    bad.replace(bad.find(good), good.size(), "QTY.value +. * PRICE.value");
    Form form;
    clear_errors();
    EXPECT_FALSE(read_form(bad, form, 0));
    bool parseError = false;
    for (const ErrorRec &r : thread_errors()) parseError = parseError || r.location == 3263;
    EXPECT_TRUE(parseError) << "the engine's Parse reports the malformed compute";
    clear_errors();
    Form read;
    ASSERT_TRUE(read_form(order_form("6.5"), read, 0));
    EXPECT_EQ(value_of(read.root, u"GRAND"), "2x10(2x10)");
}

// The nodes a read keeps for its computes' first runs (with a count each, and a node held
// keeps its document) go when a malformed compute stops the read before the computes run:
// the document of the failed read still ends. A handler of the document's user data, hung
// by a handler of the read's event before the computes, hears the document's end.
std::atomic<int32_t> g_documentEnds{0};

int32_t note_document_end(VQSObject, int16_t operation, const TBWChar *, VQSObject, VQSObject, VQSObject) {
    if (operation == 3) ++g_documentEnds;
    return 0;
}

VQSObject g_endHandler = nullptr;

int16_t hang_end_probe(VQSObject, VQSObject event) {
    uint32_t type = 0;
    Ref data, document;
    if (VQXGetEventType(event, &type) != 0 || type != 3451) return -1;
    if (VQXGetEventData(event, data.out()) != 0 || !data) return -1;
    if (VQUDGetInterface(data, document.out()) != 0 || !document) return -1;
    Ref probe(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0));
    return probe && Node_SetUserDataW(document, u"endProbe", probe, g_endHandler) == 0 ? 0 : -1;
}

// For the length of a test: `onRead` hears the read's event before the computes (3451) of
// every form parser, and the document's end probe counts ends into g_documentEnds.
struct ReadEndWatch {
    Ref handler{VQSObject_AllocateObjectW(u"com.Tamberly.dom.UserDataHandler", 0x01000300u, -1, 0)};
    Ref readListener{VQSObject_AllocateObjectW(u"com.vexo.vqx.VQXListener", 0x01000300u, -1, 0)};
    VQSObject *parsers = nullptr;
    int32_t count = 0;

    // Fails the test (and registers nothing) when a step fails.
    void start(int16_t (*onRead)(VQSObject, VQSObject)) {
        Ref om(manager());
        ASSERT_TRUE(handler && readListener && om);
        ASSERT_EQ(UserDataHandler_SetObjectProcW(handler, reinterpret_cast<VQSProc>(&note_document_end), 115811), 0);
        ASSERT_EQ(VQXListener_SetObjectProc(readListener, reinterpret_cast<VQSProc>(onRead), 658), 0);
        g_endHandler = handler;
        ASSERT_EQ(ObjectModelManager_GetFormParserList(om, &parsers, &count), 0);
        for (int32_t i = 0; i < count; ++i) EXPECT_EQ(GIRegisterListener(parsers[i], readListener, 3451, 0), 0);
        g_documentEnds = 0;
    }
    ~ReadEndWatch() {
        for (int32_t i = 0; i < count; ++i) GIDeregisterListener(parsers[i], readListener, 3451);
        if (parsers) VQSObject_ReleaseRefListW(parsers, count);
        g_endHandler = nullptr;
    }
};

TEST(FormComputes, AFormWhoseLastComputeIsMalformedStillEnds) {
    std::string bad = order_form("6.5");
    const std::string last = "TOTAL.value +. TAX.value";
    bad.replace(bad.find(last), last.size(), "TOTAL.value +. * TAX.value");
    ReadEndWatch watch;
    ASSERT_NO_FATAL_FAILURE(watch.start(&hang_end_probe));
    {
        Form form;
        EXPECT_FALSE(read_form(bad, form, 0));
        clear_errors();
    }
    EXPECT_EQ(g_documentEnds.load(), 1) << "the failed read's document ended";
    // A form read whole ends with its last reference, as always.
    {
        Form form;
        ASSERT_TRUE(read_form(order_form("6.5"), form, 0));
        EXPECT_EQ(value_of(form.root, u"GRAND"), "2x10(2x10)");
    }
    EXPECT_EQ(g_documentEnds.load(), 2);
}

// A read stopped after a compute was made and before the computes run, for a reason other
// than a compute that cannot be made, lets go of the nodes kept for the first runs too. A
// handler of the read's event before the computes hangs the end probe, writes a compute
// into GRAND (the model makes it at once, in the computes' start: its references keep the
// nodes they found) and stops the read. The failed read's document ends with the read.
std::atomic<int32_t> g_stoppedReads{0};

int16_t write_compute_and_stop(VQSObject listener, VQSObject event) {
    if (hang_end_probe(listener, event) != 0) return -1;
    Ref data, document, root;
    if (VQXGetEventData(event, data.out()) != 0 || VQUDGetInterface(data, document.out()) != 0 || !document)
        return -1;
    if (Document_GetDocumentElement(document, root.out()) != 0 || !root) return -1;
    Ref value(value_element(root, u"GRAND"));
    if (!value || Element_SetXFDLAttributeW(value, u"compute", u"TAX.value +. TOTAL.value") != 0) return -1;
    ++g_stoppedReads;
    return -1; // the read stops here
}

TEST(FormComputes, AReadStoppedAfterAComputeWasMadeStillEnds) {
    {
        ReadEndWatch watch;
        ASSERT_NO_FATAL_FAILURE(watch.start(&write_compute_and_stop));
        g_stoppedReads = 0;
        {
            Form form;
            EXPECT_FALSE(read_form(order_form("6.5"), form, 0));
            EXPECT_EQ(form.root, nullptr);
            clear_errors();
        }
        EXPECT_EQ(g_stoppedReads.load(), 1) << "the handler wrote the compute and stopped the read";
        EXPECT_EQ(g_documentEnds.load(), 1) << "the stopped read's document ended";
    }
    // The next read, with the watch gone, runs its computes as always.
    Form form;
    ASSERT_TRUE(read_form(order_form("6.5"), form, 0));
    EXPECT_EQ(totals(form.root), from_total("2x10"));
}

// A compute whose text holds a character whose code is one of the parser's own token
// numbers (U+0101 is STRING's) is a syntax error like any other stray character: the read
// of a 5.0 form through the form service fails with the parser's message and the system
// lives on.
TEST(FormComputes, AStrayCharacterInAComputeIsASyntaxError) {
    const std::string good = "QTY.value +. 'x' +. PRICE.value";
    for (const char *version : {"5.0", "6.5"}) {
        for (const char *compute : {"b+\xC4\x81", "\xC4\x82(x)", "'a' +. \xC4\x80"}) {
            SCOPED_TRACE(std::string(version) + " " + compute);
            std::string text = order_form(version);
            text.replace(text.find(good), good.size(), compute);
            char path[] = "/tmp/compute_forms_XXXXXX";
            const int fd = mkstemp(path);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            close(fd);
            std::u16string wide;
            for (const char *p = path; *p; ++p) wide += static_cast<char16_t>(*p);
            clear_errors();
            VQSObject root = ZFLReadFormW(wide.c_str(), 0);
            unlink(path);
            EXPECT_EQ(root, nullptr);
            if (root) ZFLDestroy(root);
            const std::vector<ErrorRec> errors = thread_errors();
            EXPECT_NE(find_error(errors, 3308, 3263), nullptr) << "the engine's Parse reports the syntax error";
        }
    }
    clear_errors();
    Form read;
    ASSERT_TRUE(read_form(order_form("5.0"), read, 0));
    EXPECT_EQ(value_of(read.root, u"GRAND"), "2x10(2x10)");
}

} // namespace
