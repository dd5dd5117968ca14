// Object arguments of another interface and pointer arguments left null, in every position.
// The tables are written from the definitions and the installed headers as the table script
// reads them itself (gen_argument_tables.py), not from the generator that makes the checks.
//
// - Each object argument after the first whose parameter names an interface, given an object
//   of another interface while every other object argument is one of its own: refused with
//   message 107 and a text that names the function, the argument, the interface it needs and
//   the object's class, as the first argument is.
// - Each pointer argument of the functions of the form node, the DOM's nodes and lists, the
//   registry, the managers, the data pool and the singletons (each the object its
//   GetSingleton gives) that no definition marks as required, left null
//   alone: the null is allowed (the call ends as it ends with an empty value there: the same
//   message, or none) or refused with message 107 and a text that begins with the function's
//   name. Never a refusal without a text, nor a failure that the empty value does not have.
//
// Each row runs on objects made for it (a form read anew, its DOM nodes, a pool), so a call
// that changes them leaves the next row its own. The run is in a child process; each row's
// name goes to the standard error before its call, so a crash names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "argument_calls.h"
#include "argument_objects.h"
#include "argument_headers.inc"
#include "flat_argument_headers.inc"
#include "formnodes_fixture.h"
#include "DOMImplementationRegistry.h"
#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "OMUtils.h"
#include "platform/tests/in_child.h"
#include "VQX.h"
#include "tamberly/edit_check_functions.h"
#include "tamberly/xfdl_functions.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/tb_messages.h"

// Under the leak checker: the answers that the table's calls hand out (texts, lists, objects
// of every kind and owner) are left to the child's end, since the rows read only the records.
#if defined(__SANITIZE_ADDRESS__)
#define TB_ARGUMENT_KINDS_LEAKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define TB_ARGUMENT_KINDS_LEAKS 1
#endif
#endif
#ifdef TB_ARGUMENT_KINDS_LEAKS
#include <sanitizer/lsan_interface.h>
#endif

using namespace nctest;
using namespace argtest;

namespace {

using tb::testing::in_child;

struct TypedRow {
    Row row;
    const char *classes;   // "position=class;..." of every object argument, the function's own first
    const char *wanted;    // the interface the singled-out argument needs ("" in the null table)
    VQSObject (*self)();   // the object of a singleton interface whose functions take it
};

const TypedRow kInterfaceRows[] = {
#include "interface_arguments.inc"
};

const TypedRow kNullRowsDom[] = {
#include "null_arguments_dom.inc"
};
const TypedRow kNullRowsOm[] = {
#include "null_arguments_om.inc"
};
const TypedRow kNullRowsSecurity[] = {
#include "null_arguments_security.inc"
};
const TypedRow kNullRowsVqs[] = {
#include "null_arguments_vqs.inc"
};
const TypedRow kNullRowsXfdl[] = {
#include "null_arguments_xfdl.inc"
};

// Every list a function takes in beside its count, left null with a count of 1.
const TypedRow kNullListRows[] = {
#include "null_list_arguments.inc"
};

const TypedRow kHandObjectRows[] = {
#include "hand_object_arguments.inc"
};
const TypedRow kHandPointerRows[] = {
#include "hand_pointer_arguments.inc"
};
// The flat functions whose implementations reach an object's method tables, found in the
// core's sources (every function the object is handed on to), with the interface of the
// level they read.
const TypedRow kTableObjectRows[] = {
#include "table_object_arguments.inc"
};

// The in arguments whose header gives their null a meaning (and does not refuse it).
struct DocumentedNull {
    const char *function;
    size_t at;
};
const DocumentedNull kDocumentedNulls[] = {
#include "documented_nulls.inc"
};
bool documented_null(const char *function, size_t at) {
    for (const DocumentedNull &d : kDocumentedNulls)
        if (d.at == at && std::string(d.function) == function) return true;
    return false;
}

// Whether a text names a function other than `function` first ("<other>: ...").
bool names_another(const std::string &text, const std::string &function) {
    size_t i = 0;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
    return i > 0 && text.compare(i, 2, ": ") == 0 && text.compare(0, i, function) != 0;
}

std::string class_of(VQSObject object) {
    char *name = nullptr;
    uint32_t version = 0;
    if (VQSObject_GetObjectClass(object, &name, &version) != 0) return "";
    std::string s = name ? name : "";
    cp_freeA(name);
    return s;
}

// The objects of a row's positions; false when the function's own object is none the test makes.
bool place(const TypedRow &r, Objects &o, VQSObject (&at)[kPositions]) {
    for (VQSObject &x : at) x = nullptr;
    bool own = true;
    for (std::string s = r.classes; !s.empty();) {
        const size_t end = s.find(';');
        const std::string item = s.substr(0, end);
        s = end == std::string::npos ? "" : s.substr(end + 1);
        const size_t eq = item.find('=');
        const size_t j = std::stoul(item.substr(0, eq));
        VQSObject x = o.of(item.substr(eq + 1));
        // A node argument after the first is a node of its own (a text node outside the
        // tree), so that no call is refused for being given its own object twice.
        if (j > 0 && (short_class(item.substr(eq + 1)) == "dom.Node")) x = o.of("dom.Text");
        if (j == 0 && !x && r.self && (x = r.self())) o.counted.push_back(x);
        if (j == 0 && !x) own = false;
        if (j < kPositions) at[j] = x;
    }
    return own;
}

// What the calls of the tables hand out is not looked for by the leak checker.
struct AnswersKept {
#ifdef TB_ARGUMENT_KINDS_LEAKS
    AnswersKept() { __lsan_disable(); }
    ~AnswersKept() { __lsan_enable(); }
#endif
};

// The arguments of a row's call with its place set, the row named on the error stream first
// (a crash in the call is then seen to be the row's).
Given given_for(const TypedRow &r) {
    std::fprintf(stderr, "row %s %zu\n", r.row.function, r.row.at);
    Given g;
    g.at = r.row.at;
    return g;
}

// Runs body in a child with the system started, what the calls hand out kept from the leak
// checker, and ends the system after it; what body returns (its faults, then "done") is the
// child's answer.
std::string started_in_child(const std::function<std::string()> &body) {
    return in_child([&body] {
        // The rows make temporary files (the utilities' own makers among the calls): they
        // go to a folder of the child's, removed with it, not to the system's.
        const nctest::TempFolder temporary;
        setenv("TMPDIR", temporary.path.c_str(), 1);
        setenv("TAMBERLY_INI", TB_TEST_INI, 1);
        if (VQSInitialize("tb_argument_kinds", "6.5.0", "6.5") != 0) return std::string("start failed\n");
        [[maybe_unused]] const AnswersKept kept;
        const std::string said = body();
        ShutdownVQS();
        return said;
    });
}

// The newest record of a call: its message (0: none) and text.
struct Outcome {
    int32_t message = 0;
    std::string text;
};
Outcome run_call(const TypedRow &r, const Given &base, bool null) {
    Objects o;
    if (!o.make()) return {-2, "the row's objects could not be made"};
    VQSObject at[kPositions];
    if (!place(r, o, at)) return {-3, ""};
    Given g = base;
    g.byPosition = at;
    g.null = null;
    if (!null && !g.given) g.given = at[g.at];
    ZEClearError(0);
    r.row.call(g);
    const LastError e = last_error();
    return {e.message, e.text};
}

TEST(ArgumentKinds, EveryObjectArgumentOfAnotherInterfaceIsRefusedNamingTheInterfaceAndTheClass) {
    ASSERT_GT(sizeof kInterfaceRows / sizeof kInterfaceRows[0], 300u);
    const std::string t = started_in_child([] {
        std::string wrong;
        size_t reached = 0, reachedMain = 0;
        for (const TypedRow &r : kInterfaceRows) {
            std::fprintf(stderr, "row %s %zu\n", r.row.function, r.row.at);
            // The wrong object: a data pool, or where a pool is wanted a form node.
            Objects other;
            if (!other.make()) return std::string("objects failed\n");
            const bool wantsPool = short_class(r.wanted) == "io.DataPool";
            VQSObject wrongObject = wantsPool ? other.of("xfdl.formNodeP") : other.of("io.DataPool");
            Given g;
            g.at = r.row.at;
            g.list = r.row.list;
            g.given = wrongObject;
            const Outcome e = run_call(r, g, false);
            if (e.message == -3) continue; // the function's own object is none the test makes
            if (e.message == -2) return e.text + "\n";
            ++reached;
            const std::string text = std::string(r.row.text) + class_of(wrongObject);
            // A method the system's objects do not carry out answers its 144 whatever it is
            // given, and the registry knows no class of its argument's interface to tell by.
            if (e.message == TB_MSG_CALL_FAILED && e.text == "The function is currently unimplemented.") {
                --reached;
                continue;
            }
            if (e.message != TB_MSG_INVALID_PARAMETERS || e.text != text) {
                // Another object argument whose interface the test makes no object of, left
                // null and refused as required: the row is not reached.
                const std::string isNull = " is null";
                if (e.message == TB_MSG_INVALID_PARAMETERS && e.text.size() > isNull.size() &&
                    e.text.compare(e.text.size() - isNull.size(), isNull.size(), isNull) == 0) {
                    --reached;
                    continue;
                }
                wrong += std::string(r.row.function) + " argument " + std::to_string(r.row.at) + ": " +
                         std::to_string(e.message) + " \"" + e.text + "\", wanted \"" + text + "\"\n";
            }
            if (std::string(r.row.interface) == "Node" || std::string(r.row.interface) == "formNodeP") ++reachedMain;
        }
        if (reached < 150) wrong += "only " + std::to_string(reached) + " rows reached\n";
        if (reachedMain < 20) wrong += "only " + std::to_string(reachedMain) + " rows of the nodes reached\n";
        return wrong + "done\n";
    });
    EXPECT_EQ(t, "done\n");
}

// Every function of the tables, given the DOM registry as its own object (an object of one of
// the system's interfaces, whose table leaves a slot empty) while every other object argument
// is one of its own: refused with 107 naming the function, the interface it needs and the
// registry's class; never run on the registry's table, nor answered 749 with no text where
// the registry's slot is empty and the function's interface has no module loaded.
TEST(ArgumentKinds, EveryFunctionGivenTheDomRegistryAsItsObjectRefusesItNamingTheInterfaceAndTheClass) {
    const std::string t = started_in_child([] {
        VQSObject registry = nullptr;
        if (DOMImplementationRegistry_GetSingleton(&registry) != 0 || !registry) return std::string("no registry\n");
        const std::string end = ", but was given an object of the class " + class_of(registry);
        const std::span<const TypedRow> tables[] = {kInterfaceRows,    kNullRowsDom, kNullRowsOm,
                                                    kNullRowsSecurity, kNullRowsVqs, kNullRowsXfdl};
        std::set<std::string> seen;
        std::string wrong;
        size_t reached = 0;
        for (std::span<const TypedRow> table : tables) {
            for (const TypedRow &r : table) {
                const std::string classes = r.classes, iface = r.row.interface;
                // The functions whose first argument is an object of their own interface (not a
                // node a singleton converts, nor a list), but the registry's own functions and
                // those every object has.
                const std::string own = classes.substr(0, classes.find(';'));
                if (own.rfind("0=", 0) != 0 || own.size() < iface.size() + 1 ||
                    own.compare(own.size() - iface.size() - 1, std::string::npos, "." + iface) != 0 ||
                    iface == "DOMImplementationRegistry" || iface == "VQSObject" || iface == "GenericInterface")
                    continue;
                if (!seen.insert(r.row.function).second) continue;
                std::fprintf(stderr, "row %s given the registry\n", r.row.function);
                Objects o;
                if (!o.make()) return std::string("objects failed\n");
                VQSObject at[kPositions];
                place(r, o, at);
                at[0] = registry;
                Given g;
                g.at = 0;
                g.given = registry;
                g.byPosition = at;
                ZEClearError(0);
                r.row.call(g);
                const LastError e = last_error();
                const bool named = e.text.rfind(std::string(r.row.function) + ": ", 0) == 0 &&
                                   e.text.find("needs an object of the interface ") != std::string::npos &&
                                   e.text.size() > end.size() &&
                                   e.text.compare(e.text.size() - end.size(), end.size(), end) == 0;
                if (e.message == TB_MSG_INVALID_PARAMETERS && named) {
                    ++reached;
                    continue;
                }
                // Another object argument whose interface the test makes no object of, left
                // null and refused as required first: the row is not reached.
                const std::string isNull = " is null";
                if (e.message == TB_MSG_INVALID_PARAMETERS && e.text.size() > isNull.size() &&
                    e.text.compare(e.text.size() - isNull.size(), isNull.size(), isNull) == 0)
                    continue;
                wrong += std::string(r.row.function) + ": " + std::to_string(e.message) + " \"" + e.text + "\"\n";
            }
        }
        VQSObject_ReleaseRef(registry);
        if (reached < 300) wrong += "only " + std::to_string(reached) + " functions reached\n";
        return wrong + "done\n";
    });
    EXPECT_EQ(t, "done\n");
}

// Every list a function takes in beside its count, left null with a positive count while every
// other argument is live: its entries do not exist, so the call is refused with message 107
// and a text that names the function, the list and the count, never passed on to fail
// without one (a bare "Invalid Parameters." of the implementation, under a 118).
TEST(ArgumentKinds, EveryListLeftNullWithAPositiveCountIsRefusedNamingTheFunctionTheListAndTheCount) {
    ASSERT_GT(sizeof kNullListRows / sizeof kNullListRows[0], 50u);
    const std::string t = started_in_child([] {
        std::string wrong;
        size_t reached = 0;
        for (const TypedRow &r : kNullListRows) {
            Given g = given_for(r);
            g.list = true;
            const Outcome e = run_call(r, g, true);
            if (e.message == -3) continue; // the function's own object is none the test makes
            if (e.message == -2) return e.text + "\n";
            // Another argument the function cannot do without (a state record of the
            // program's own, which the test does not make) left null and refused first, by
            // name: the row is not reached.
            const std::string isNull = " is null";
            if (e.message == TB_MSG_INVALID_PARAMETERS && e.text.size() > isNull.size() &&
                e.text.compare(e.text.size() - isNull.size(), isNull.size(), isNull) == 0)
                continue;
            ++reached;
            if (e.message != TB_MSG_INVALID_PARAMETERS || e.text != r.row.text)
                wrong += std::string(r.row.function) + ": " + std::to_string(e.message) + " \"" + e.text +
                         "\", wanted \"" + r.row.text + "\"\n";
        }
        if (reached < 40) wrong += "only " + std::to_string(reached) + " rows reached\n";
        return wrong + "done\n";
    });
    EXPECT_EQ(t, "done\n");
}

// A row's verdict: the null is refused with the rule's text, or ends the call as the empty value does.
struct NullTable {
    const char *family;
    const TypedRow *rows;
    size_t count;
};
template <size_t N> constexpr NullTable table(const char *family, const TypedRow (&rows)[N]) {
    return {family, rows, N};
}
const NullTable kNullTables[] = {table("dom", kNullRowsDom), table("om", kNullRowsOm),
                                 table("security", kNullRowsSecurity), table("vqs", kNullRowsVqs),
                                 table("xfdl", kNullRowsXfdl)};

class NullArguments : public ::testing::TestWithParam<NullTable> {};

TEST_P(NullArguments, EveryPointerArgumentLeftNullIsAllowedOrRefusedWithItsText) {
    const NullTable tab = GetParam();
    ASSERT_GT(tab.count, 20u);
    const std::string t = started_in_child([tab] {
        std::string wrong;
        size_t reached = 0;
        // Every interface of the table has a row reached: one whose object the test cannot
        // make fails the test, it is not passed over.
        std::map<std::string, size_t> reachedOf;
        for (const TypedRow &r : std::span(tab.rows, tab.count)) {
            reachedOf.emplace(r.row.interface, 0);
            Given g = given_for(r);
            const Outcome given = run_call(r, g, false);
            if (given.message == -3) continue;
            if (given.message == -2) return given.text + "\n";
            ++reached;
            ++reachedOf[r.row.interface];
            const Outcome null = run_call(r, g, true);
            const std::string prefix = std::string(r.row.function) + ": ";
            const bool named = null.message == TB_MSG_INVALID_PARAMETERS && null.text.rfind(prefix, 0) == 0;
            // Refused with the rule's text, or allowed: it succeeds (a null that stands for
            // "none" or a default), or fails as the empty value there fails. Not a failure
            // where the empty value succeeds, nor a refusal without a text (a 107 that names no
            // function, or the 118 over it that reads "Invalid Parameters.").
            // An argument whose header says what its null does is never refused, and
            // succeeds null where it succeeds given.
            const bool refusedAsRequired = named && null.text.find(std::string("the ") + r.row.text + " (") ==
                                                        prefix.size() &&
                                           null.text.size() > 8 && null.text.substr(null.text.size() - 8) == " is null";
            if (documented_null(r.row.function, r.row.at) &&
                (refusedAsRequired || (given.message == 0 && null.message != 0))) {
                wrong += std::string(r.row.function) + " " + r.row.text + " (argument " + std::to_string(r.row.at) +
                         "), which its header says may be null, null: " + std::to_string(null.message) + " \"" +
                         null.text + "\"; given: " + std::to_string(given.message) + "\n";
                continue;
            }
            if (named || null.message == 0) continue;
            const bool bare = null.message == TB_MSG_INVALID_PARAMETERS ||
                              (null.text == "Invalid Parameters." && given.text != null.text);
            if (given.message != 0 && !bare) continue;
            wrong += std::string(r.row.function) + " " + r.row.text + " (argument " + std::to_string(r.row.at) +
                     ") null: " + std::to_string(null.message) + " \"" + null.text + "\"; given: " +
                     std::to_string(given.message) + "\n";
        }
        for (const auto &[interface, n] : reachedOf)
            if (n == 0) wrong += "no object of the interface " + interface + " was made\n";
        return wrong + "done\n";
    });
    EXPECT_EQ(t, "done\n");
}
INSTANTIATE_TEST_SUITE_P(EveryFamily, NullArguments, ::testing::ValuesIn(kNullTables),
                         [](const ::testing::TestParamInfo<NullTable> &i) { return std::string(i.param.family); });

// Every pointer argument of the flat functions (the legacy headers' and the hand-written
// headers'), read from the installed headers' prototypes: each left null alone, while every
// other argument is a harmless value of its type. The null is allowed, or refused with a text
// that begins with the function's name; never a refusal that says nothing (a bare "Invalid
// Parameters.", or a 118 passing one on).
const Row kFlatNullRows[] = {
#include "flat_null_arguments.inc"
};

TEST(ArgumentKinds, EveryPointerArgumentOfTheFlatFunctionsLeftNullIsRefusedWithItsTextOrAllowed) {
    ASSERT_GT(sizeof kFlatNullRows / sizeof kFlatNullRows[0], 1000u);
    const std::string t = started_in_child([] {
        // The list functions get a list of their own, made once for the rows.
        argtest::g_list = [] {
            static ZULList *list = ZULCreateW(0, nullptr);
            return list;
        };
        std::string wrong;
        for (const Row &r : kFlatNullRows) {
            std::fprintf(stderr, "row %s %zu\n", r.function, r.at);
            Given g;
            g.at = r.at;
            g.null = true;
            // Every number a size that makes the call do something (moves bytes, takes entries).
            g.number = 8;
            ZEClearError(0);
            r.call(g);
            int32_t type = 0, message = 0;
            char *text = nullptr;
            ZERetrieveError(0, nullptr, &type, nullptr, nullptr, &message, &text);
            const std::string said = text ? text : "";
            cp_freeA(text);
            const bool bare = (message == TB_MSG_INVALID_PARAMETERS && said.empty()) ||
                              (message == TB_MSG_CALL_FAILED && said == "Invalid Parameters.");
            // A refusal names the function called (in any of its forms), never a function it
            // handed the null on to.
            const std::string passed = "Invalid Parameters. ";
            const std::string refusal = said.rfind(passed, 0) == 0 ? said.substr(passed.size()) : said;
            const size_t colon = refusal.find(": ");
            const std::string named = colon == std::string::npos ? "" : refusal.substr(0, colon);
            const std::string called = r.function;
            const bool another = (message == TB_MSG_INVALID_PARAMETERS || message == TB_MSG_CALL_FAILED) &&
                                 names_another(refusal, called) && called.rfind(named, 0) != 0 &&
                                 named.rfind(called, 0) != 0;
            if (another)
                wrong += std::string(r.function) + " " + r.text + " (argument " + std::to_string(r.at) +
                         ") null: refused under another name: " + std::to_string(message) + " \"" + said + "\"\n";
            if (bare)
                wrong += std::string(r.function) + " " + r.text + " (argument " + std::to_string(r.at) +
                         ") null: " + std::to_string(message) + " \"" + said + "\"\n";
        }
        ZEClearError(0);
        return wrong + "done\n";
    });
    EXPECT_EQ(t, "done\n");
}

// The calls the last round named, each given an object of another kind in a later position
// (or a DOM element where a form node is needed first): each refuses it under its own name.
TEST(ArgumentKinds, TheNamedCallsRefuseAnObjectOfAnotherKindUnderTheirOwnName) {
    const std::string t = in_child([] {
        setenv("TAMBERLY_INI", TB_TEST_INI, 1);
        if (VQSInitialize("tb_argument_kinds", "6.5.0", "6.5") != 0) return std::string("start failed\n");
        std::string wrong;
        {
            Objects o;
            if (!o.make()) return std::string("objects failed\n");
            VQSObject item = o.of("xfdl.formNodeP"), element = o.of("dom.Element"), pool = o.of("io.DataPool");
            VQSObject page = ZFLDereference(o.root, "PAGE1", ZFL_CODE_NONE, ZFL_REFERENCE_PAGE), domPage = nullptr;
            if (!page || OMUtils_ConvertToNode(page, &domPage) != 0 || !domPage) return std::string("no page\n");
            o.counted.push_back(domPage);
            const std::string node = "com.vexo.xfdl.formNodeP", dom = "com.Tamberly.dom.Node";
            VQSObject out = nullptr;
            char *text = nullptr;
            const char *literal[1] = {"x"};
            const VQSObject nodes[1] = {element};
            const struct Case {
                const char *what;
                std::function<void()> call;
                std::string text; // the beginning of the refusal
            } cases[] = {
                {"an edit check's input by a DOM element", [&] { FTSetInputStringByNode(element, "x"); },
                 "FTSetInputStringByNode: the node (its first argument) needs an object of the interface " + node},
                {"a literal batch with a DOM element", [&] { ZFLSetLiterals(nodes, 1, literal, 1); },
                 "ZFLSetLiterals: the entry 0 of the nodes (its first argument) needs an object of the interface " +
                     node},
                {"a copy placed into a pool", [&] { ZFLDuplicate(item, pool, PLACE_LAST_CHILD, "X"); },
                 "ZFLDuplicate: the target (its second argument) needs an object of the interface " + node},
                {"a literal read relative to a pool",
                 [&] { ZFLGetLiteralByRefEx(o.root, nullptr, "PAGE1.NAME.value", 0, "UTF-8", pool, &text); },
                 "ZFLGetLiteralByRefEx: the namespaceNode (its sixth argument) needs an object of the interface " +
                     node},
                {"a form node appended to a DOM page", [&] { Node_AppendChild(domPage, item, &out); },
                 "Node_AppendChild: the newChild (its second argument) needs an object of the interface " + dom},
                {"a form node as the child to insert before", [&] { Node_InsertBefore(domPage, element, item, &out); },
                 "Node_InsertBefore: the refChild (its third argument) needs an object of the interface " + dom},
                {"a list test of a DOM element", [&] { ZFLLiteralInList(element, "x", 0); },
                 "ZFLLiteralInList: the node (its first argument) needs an object of the interface " + node},
                {"a validation given a reserved third text", [&] { Element_SchemaValidate(element, -1, "", "x", nullptr, &text); },
                 "Element_SchemaValidate: the thirdText (its fourth argument) is not null"},
                {"a validation given a reserved fourth text", [&] { Element_SchemaValidate(element, -1, "", nullptr, "x", &text); },
                 "Element_SchemaValidate: the fourthText (its fifth argument) is not null"},
                {"a walk without its traverser", [&] { ZFLTraverseFormNode(nullptr, item, nullptr); },
                 "ZFLTraverseFormNode: the object (its first argument) is null"},
            };
            for (const Case &c : cases) {
                ZEClearError(0);
                c.call();
                const LastError e = last_error();
                if (e.message != TB_MSG_INVALID_PARAMETERS || e.text.rfind(c.text, 0) != 0)
                    wrong += std::string(c.what) + ": " + std::to_string(e.message) + " \"" + e.text + "\"\n";
            }
            if (out || text) wrong += "a refused call handed something out\n";
        }
        ShutdownVQS();
        return wrong + "done\n";
    });
    EXPECT_EQ(t, "done\n");
}

// The literal setters given a text XML cannot carry (U+0007): each refuses it with its own
// 107 under its own name (never under the setter it reaches the node through, nor with a 118
// over its own refusal), naming the character, and the value stays as it was.
TEST(ArgumentKinds, TheLiteralSettersRefuseAControlCharacterUnderTheirOwnName) {
    const std::string t = in_child([] {
        setenv("TAMBERLY_INI", TB_TEST_INI, 1);
        if (VQSInitialize("tb_argument_kinds", "6.5.0", "6.5") != 0) return std::string("start failed\n");
        std::string wrong;
        {
            Objects o;
            if (!o.make()) return std::string("objects failed\n");
            VQSObject item = o.of("xfdl.formNodeP");
            VQSObject value = ZFLDereference(item, "value", ZFL_CODE_NONE, ZFL_REFERENCE_OPTION | ZFL_REFERENCE_CREATE);
            if (!value) return std::string("no value option\n");
            const char *bell[1] = {"a\x07" "b"};
            const char *utf8[1] = {"UTF-8"};
            const VQSObject nodes[1] = {value};
            const struct Case {
                const char *function;
                std::function<void()> call;
            } cases[] = {
                {"ZFLSetLiteralEx", [&] { ZFLSetLiteralEx(value, nullptr, bell[0]); }},
                {"ZFLSetLiteralEx", [&] { ZFLSetLiteralEx(value, "UTF-8", bell[0]); }},
                {"ZFLSetLiteralByRefEx", [&] { ZFLSetLiteralByRefEx(item, nullptr, "value", 0, nullptr, nullptr, bell[0]); }},
                {"ZFLSetLiteralByRefEx", [&] { ZFLSetLiteralByRefEx(item, nullptr, "value", 0, "UTF-8", nullptr, bell[0]); }},
                {"ZFLSetLiterals", [&] { ZFLSetLiterals(nodes, 1, bell, 1); }},
                {"ZFLSetLiteralsEx", [&] { ZFLSetLiteralsEx(nodes, 1, bell, 1, utf8, 1); }},
            };
            for (const Case &c : cases) {
                ZFLSetLiteral(value, "kept");
                ZEClearError(0);
                c.call();
                const LastError e = last_error();
                if (e.message != TB_MSG_INVALID_PARAMETERS || e.text.rfind(std::string(c.function) + ": ", 0) != 0 ||
                    e.text.find("U+0007") == std::string::npos)
                    wrong += std::string(c.function) + ": " + std::to_string(e.message) + " \"" + e.text + "\"\n";
                char *now = nullptr; // kept by the node
                ZFLGetLiteral(value, &now);
                if (!now || std::string(now) != "kept") wrong += std::string(c.function) + " changed the value\n";
            }
        }
        ShutdownVQS();
        return wrong + "done\n";
    });
    EXPECT_EQ(t, "done\n");
}

// The nulls the headers describe do what they say, and the count of a change list, refused
// when null, takes no change: the next call with a count still finds them.
TEST(ArgumentKinds, TheNullsTheHeadersDescribeDoWhatTheySay) {
    const std::string t = in_child([] {
        setenv("TAMBERLY_INI", TB_TEST_INI, 1);
        if (VQSInitialize("tb_argument_kinds", "6.5.0", "6.5") != 0) return std::string("start failed\n");
        std::string wrong;
        VQSObject root = read_form_node(sample_form());
        VQSObject item = root ? ZFLDereference(root, "PAGE1.NAME", ZFL_CODE_NONE, ZFL_REFERENCE_ITEM) : nullptr;
        VQSObject value = item ? ZFLDereference(item, "value", ZFL_CODE_NONE, ZFL_REFERENCE_OPTION) : nullptr;
        if (!value) return std::string("no value option\n");
        // The value's literal: "" for an empty value (a null text counts as empty).
        const auto literal = [&] {
            char *text = nullptr;
            if (ZFLGetLiteral(value, &text) != 0) return std::string("(failed)");
            return std::string(text ? text : "");
        };
        if (ZFLSetLiteral(value, nullptr) != 0 || literal() != "")
            wrong += "a null literal did not empty the value: \"" + literal() + "\"\n";
        if (ZFLSetLiteral(value, "Grace") != 0 || ZFLSetLiteralWithEncoding(value, 0, nullptr, 0) != 0 ||
            literal() != "")
            wrong += "no bytes did not empty the value: \"" + literal() + "\"\n";
        int32_t last = 7;
        if (ZFLGetLineNumbers(value, nullptr, &last) != 0 || last != 0) wrong += "a line number out left null failed\n";
        if (ZFLSetReadMIMEType(root, "application/vnd.xfdl") != 0 || ZFLSetReadMIMEType(root, nullptr) != 0)
            wrong += "a null MIME type was not taken\n";
        // A change, then a list asked for without its count: refused, and the change stays.
        if (ZFLSetLiteral(value, "Ada Lovelace") != 0) wrong += "the literal was not set\n";
        ZEClearError(0);
        if (ZFLGetChangeList(root, nullptr) != nullptr) wrong += "a change list without its count was answered\n";
        const LastError e = last_error();
        if (e.message != TB_MSG_INVALID_PARAMETERS || e.text != "ZFLGetChangeList: the count (its second argument) is null")
            wrong += "the change list's count: " + std::to_string(e.message) + " \"" + e.text + "\"\n";
        uint16_t count = 0;
        VQSObject *changes = ZFLGetChangeList(root, &count);
        if (!changes || count == 0) wrong += "the change was taken by the refused call\n";
        zt_free(changes);
        ZFLDestroy(root);
        ShutdownVQS();
        return wrong + "done\n";
    });
    EXPECT_EQ(t, "done\n");
}

} // namespace

namespace {

// The kinds of object the hand-written functions are given where they take another: every
// class their parameters need, and the form node, its DOM element and document and a pool.
std::vector<std::string> kinds_of(std::span<const TypedRow> rows) {
    std::vector<std::string> kinds = {"com.vexo.xfdl.formNodeP", "com.Tamberly.dom.Element",
                                      "com.Tamberly.dom.Document", "com.vexo.io.DataPool"};
    for (const TypedRow &r : rows)
        if (*r.wanted && std::find(kinds.begin(), kinds.end(), std::string(r.wanted)) == kinds.end())
            kinds.emplace_back(r.wanted);
    return kinds;
}

// Whether the object is one of the interface's (its class or a class built on it).
bool of_interface(VQSObject object, const char *interface) {
    VQSObject found = nullptr;
    const bool is = VQSObject_QueryInterface(object, interface, &found) == 0 && found;
    if (found) VQSObject_ReleaseRef(found);
    ZEClearError(0);
    return is;
}

// The words by which a refusal names the argument: "(its third argument)", or for the object
// of a data pool's function, which comes last, "(its last argument)".
bool names_argument(const std::string &text, const TypedRow &r) {
    const std::string said = r.row.text; // "<name> (its <place>)", as the plain function numbers it
    const std::string place = said.substr(said.find(" ("));
    return text.find(place) != std::string::npos ||
           (said.rfind("pool (", 0) == 0 && text.find(" (its last argument)") != std::string::npos);
}



} // namespace

// Every hand-written function that takes an object (every form of the definitions' hand-written
// methods, found in the installed headers), and every flat function whose implementation reaches
// an object's method tables (found in the core's sources), given an object of each other kind in
// each of those object positions while every other argument is live (each object of its own
// interface, each number a size that moves bytes): refused with message 107 and a text that
// begins with the function's name and names the argument and the interface it needs. None runs
// another object's method in the slot of its own.
TEST(ArgumentKinds, EveryHandWrittenFunctionRefusesAnObjectOfEachOtherKindNamingTheArgument) {
    ASSERT_GT(sizeof kHandObjectRows / sizeof kHandObjectRows[0], 150u);
    // The base64 coders of pools, the line bridges and the formatted writer, the form nodes'
    // literal bridges.
    ASSERT_GE(sizeof kTableObjectRows / sizeof kTableObjectRows[0], 30u);
    const std::string t = started_in_child([] {
        std::vector<TypedRow> rows(std::begin(kHandObjectRows), std::end(kHandObjectRows));
        rows.insert(rows.end(), std::begin(kTableObjectRows), std::end(kTableObjectRows));
        const std::vector<std::string> kinds = kinds_of(rows);
        std::string wrong;
        size_t reached = 0;
        std::map<std::string, size_t> reachedOf;
        for (const TypedRow &r : rows) {
            reachedOf.emplace(r.row.function, 0);
            if (std::string(r.wanted) == "?") {
                // Its implementation reads the object's tables, but no definition says whose.
                wrong += std::string(r.row.function) + " " + r.row.text +
                         ": reaches a method table of an interface no definition names\n";
                continue;
            }
            if (!*r.wanted) continue; // any object is taken there
            for (const std::string &kind : kinds) {
                Objects other;
                if (!other.make()) return std::string("objects failed\n");
                VQSObject given = other.of(kind);
                // A singleton's object is the one its GetSingleton gives.
                for (const TypedRow &s : rows)
                    if (!given && s.self && kind == s.wanted && (given = s.self())) other.counted.push_back(given);
                if (!given) return "no object of the class " + kind + " was made\n";
                if (of_interface(given, r.wanted)) continue;
                std::fprintf(stderr, "row %s %zu %s\n", r.row.function, r.row.at, kind.c_str());
                Given g;
                g.at = r.row.at;
                g.list = r.row.list;
                g.given = given;
                g.number = 8;
                const Outcome e = run_call(r, g, false);
                if (e.message == -3) continue; // the function's own object is none the test makes
                if (e.message == -2) return e.text + "\n";
                ++reached;
                ++reachedOf[r.row.function];
                // Every form names the plain function (its where).
                const std::string prefix = std::string(r.row.where) + ": ";
                const std::string needs = "needs an object of the interface ";
                const bool first = r.row.at == 0 && !r.row.list;
                const bool ok = e.message == TB_MSG_INVALID_PARAMETERS && e.text.rfind(prefix, 0) == 0 &&
                                e.text.find(needs) != std::string::npos &&
                                (names_argument(e.text, r) || (first && e.text.rfind(prefix + needs, 0) == 0));
                // A by-procedure form given no procedure refuses that first, naming itself.
                const bool noProcedure = e.message == TB_MSG_INVALID_PARAMETERS &&
                                         e.text == prefix + "the procedure to call is null";
                if (!ok && !noProcedure)
                    wrong += std::string(r.row.function) + " " + r.row.text + " given " + short_class(kind) + ": " +
                             std::to_string(e.message) + " \"" + e.text + "\"\n";
            }
        }
        for (const auto &[function, n] : reachedOf)
            if (n == 0) wrong += function + " was never reached: none of its objects was made\n";
        if (reached < 300) wrong += "only " + std::to_string(reached) + " calls reached\n";
        return wrong + "done\n";
    });
    EXPECT_EQ(t, "done\n");
}

// Every pointer argument of the hand-written functions' plain, wide and by-object forms, left
// null while every other argument is live (its objects of their own interfaces, each number a
// size that moves bytes): the call goes on as with an empty value there, or it is refused with
// message 107 and a text that begins with the function called and names the argument; never a
// refusal that says nothing, one that names another function, nor a 118 passed on over it.
TEST(ArgumentKinds, EveryPointerArgumentOfTheHandWrittenFunctionsLeftNullIsRefusedNamingTheFunctionAndArgument) {
    ASSERT_GT(sizeof kHandPointerRows / sizeof kHandPointerRows[0], 200u);
    const std::string t = started_in_child([] {
        std::string wrong;
        size_t reached = 0;
        for (const TypedRow &r : kHandPointerRows) {
            Given g = given_for(r);
            g.list = r.row.list;
            g.number = 8;
            // A function that ends the object it is given (DPClose, FTDestroy) is called only
            // with the null: the live call would end an object the row's objects end again.
            const std::string called = r.row.function;
            const bool ends = called.find("Close") != std::string::npos || called.find("Destroy") != std::string::npos;
            const Outcome given = ends ? Outcome{} : run_call(r, g, false);
            if (given.message == -3) continue;
            if (given.message == -2) return given.text + "\n";
            ++reached;
            const Outcome null = run_call(r, g, true);
            if (null.message == 0 || (null.message == given.message && null.text == given.text)) continue;
            const std::string function = r.row.where, prefix = function + ": ";
            // Refused naming the function and the argument (by its place, or in words where
            // the text gives no place).
            const bool named = null.message == TB_MSG_INVALID_PARAMETERS && null.text.rfind(prefix, 0) == 0 &&
                               (names_argument(null.text, r) || null.text.find("(its ") == std::string::npos);
            // Not refused: the call went on with an empty value there and failed as such a call
            // fails, with a text of what failed (never a bare one, one naming another function,
            // nor a 118 over a refusal of its own).
            // (A 118 passing on a bare 107 reads "Invalid Parameters.", one over a 107 with a
            // text reads that text after it.)
            const bool bare = null.text.empty() || null.text == "Invalid Parameters.";
            const bool wentOn = null.message != TB_MSG_INVALID_PARAMETERS && !bare &&
                                !names_another(null.text, function) && null.text.find(prefix) == std::string::npos;
            if (named || wentOn) continue;
            wrong += std::string(r.row.function) + " " + r.row.text + " null: " + std::to_string(null.message) +
                     " \"" + null.text + "\"; given: " + std::to_string(given.message) + " \"" + given.text + "\"\n";
        }
        if (reached < 150) wrong += "only " + std::to_string(reached) + " rows reached\n";
        return wrong + "done\n";
    });
    EXPECT_EQ(t, "done\n");
}
