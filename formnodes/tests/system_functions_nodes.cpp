// The form-node functions of the "system" package, called as the function-call manager
// calls them: stand-alone argument nodes, a node of a real form as the caller and the form's
// top node. Results are read back through the form-node functions and, for the written
// form, with Python's xml.etree. A node locked by a signature is refused by every function
// that changes the form.
#include "literals_fixture.h"

#include <fstream>
#include <sstream>
#include <vector>

#include <xercesc/dom/DOM.hpp>

#include "formmodel/owned.h"
#include "signature_lock.h"
#include "sysfunctions/call.h"
#include "sysfunctions/package.h"
#include "tamberly/form_globals.h"
#include "tamberly/legacy_forms.h"

using namespace nctest;
namespace sys = tb::nodecompat::sysfn;

namespace {

using Ref = tb::formmodel::OwnedRef;

// The whole file goes into one string. A file that cannot be opened raises no failure here: the
// stream stays empty and the caller gets "".
std::string form_text() {
    std::ifstream in(std::string(TB_TEST_FORMS) + "/fci_nodes.xfdl");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string literal(VQSObject node) {
    if (!node) return "<none>";
    TBWChar *text = nullptr; // kept by the node
    if (ZFLGetLiteralW(node, &text) != 0) return "<failed>";
    return text ? narrow(text) : "";
}

// The literal at a dotted path from the form's root ("<none>" when there is no such node).
std::string at(const Form &form, const char16_t *path) { return literal(node_at(form, path)); }

// One call of a function: the arguments as stand-alone nodes, the result in another.
struct Outcome {
    // What the function returned. 0 does not mean that something was written: a refused or
    // impossible write can return 0 and say "0" in the result.
    int16_t status = 0;
    std::string result;
};

// Holds what stays the same from one call to the next, so that several calls can act as one caller
// in one form. The handles are borrowed; nothing here releases them.
struct Caller {
    VQSObject form = nullptr;   // top node
    VQSObject caller = nullptr; // the node whose compute calls
    uintptr_t key = 1;
    // Passed by address to each call, so what the package stores here is still there at the next
    // call. toggle keeps its remembered value this way: reason 5 fills it and reason 2 sets it
    // back to null.
    VQSObject instance = nullptr;

    // Reason 1 evaluates the function. The toggle test also passes 5 to begin an instance and 2 to
    // end it.
    Outcome call(uint32_t id, const char16_t *name, const std::vector<std::u16string> &args,
                 int16_t reason = 1) {
        // Plain handles and not Ref objects, because the function takes a contiguous array of
        // VQSObject through nodes.data(). That is why they are released by hand after the call.
        std::vector<VQSObject> nodes;
        for (const std::u16string &a : args) {
            VQSObject n = VQSObject_AllocateObjectW(u"com.vexo.xfdl.FCIFormNodeP", 0x01000300u, -1, 0);
            EXPECT_NE(n, nullptr);
            EXPECT_EQ(ZFLSetLiteralW(n, a.c_str()), 0);
            nodes.push_back(n);
        }
        Ref result(VQSObject_AllocateObjectW(u"com.vexo.xfdl.FCIFormNodeP", 0x01000300u, -1, 0));
        // Starts as null on each call, unlike instance, so no function tested here can depend on
        // data left by an earlier call.
        VQSObject functionData = nullptr;
        Outcome out;
        out.status = sys::FCISimpleFunctions(nullptr, u"system", name, id, static_cast<intptr_t>(key), reason, form,
                                             caller, &functionData, &instance, nodes.data(),
                                             static_cast<int32_t>(nodes.size()), result);
        // The text belongs to the result node, which Ref releases on return, so it is copied into
        // a std::string first.
        out.result = literal(result);
        for (VQSObject n : nodes) VQSObject_ReleaseRef(n);
        return out;
    }
};

// Function ids of the package.
enum : uint32_t {
    // The id selects the function and the name travels beside it, so the two must agree in each
    // call. A wrong id would run another function under the expected name.
    kSet = 301, kToggle = 302, kIsValidFormat = 306, kFormatString = 307, kGet = 312, kCheckValidFormats = 313,
    kDuplicate = 515, kGenerateUniqueName = 516, kDestroy = 517, kGetReference = 518, kGetAttr = 529,
    kSetAttr = 530, kGetPosition = 531, kFor = 535, kCountChildren = 536
};

// Reads the form anew for each object. Tests that write build one per table row, so a row never
// sees the changes of the row before. The default caller is the option PAGE1.global.label with the
// text "Page 1"; the expectations for empty references and empty types rest on it.
struct FormCase {
    Form form;
    Caller c;
    explicit FormCase(const char16_t *callerPath = u"PAGE1.global.label") {
        // Checks in a constructor have to be the non-fatal EXPECT kind, since gtest's ASSERT
        // macros return from the function. After a failure here the test body still runs.
        EXPECT_TRUE(read_form(form_text(), form));
        c.form = form.node;
        c.caller = node_at(form, callerPath);
        EXPECT_NE(c.caller, nullptr);
    }
};

// The records accumulate per thread, so call clear_errors() before the call under test; otherwise
// an older record 118 would satisfy the check. The list is held in a local because the result of
// find_error points into it.
bool reported(int32_t message) {
    std::vector<ErrorRec> errors = thread_errors();
    return find_error(errors, message, 13605) != nullptr;
}

// Locks just the element at the path, so an item and its value need one call each. element_at
// hands over a reference, which is released here. The ASSERT leaves only this helper: the calling
// test goes on.
void lock(const Form &form, const char16_t *path) {
    VQSObject element = element_at(form, path);
    ASSERT_NE(element, nullptr);
    lock_by_first_signature(element);
    VQSObject_ReleaseRef(element);
}

// ---- whether a node may be written ----

// An item answers for its "value" option; any other node for its own element.
TEST(SystemFormNodes, FormNodesAnswerWhetherASignatureLetsThemBeWritten) {
    struct Case {
        const char16_t *locked; // element given the lock, or null
        const char16_t *asked;
        // 0 means writable and -1 locked. The rows with PAGE1.LOCKED show the difference: a lock
        // on its value makes the item answer -1, a lock on the item element alone leaves it at 0.
        int32_t answer;
    } cases[] = {
        {nullptr, u"PAGE1.LOCKED", 0},
        {nullptr, u"PAGE1.LOCKED.value", 0},
        {u"PAGE1.LOCKED.value", u"PAGE1.LOCKED.value", -1},
        {u"PAGE1.LOCKED.value", u"PAGE1.LOCKED", -1},
        {u"PAGE1.LOCKED.value", u"PAGE1.NAME", 0},
        {u"PAGE1.LOCKED", u"PAGE1.LOCKED", 0},
        {u"PAGE1", u"PAGE1", -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(narrow(k.locked ? k.locked : u"-") + " / " + narrow(k.asked));
        FormCase f;
        if (k.locked) lock(f.form, k.locked);
        // 99 is neither of the two answers, so a call that returns 0 without storing one is
        // noticed.
        int32_t answer = 99;
        EXPECT_EQ(ZFLIsWriteable(node_at(f.form, k.asked), 0, &answer), 0);
        EXPECT_EQ(answer, k.answer);
    }
    // For a null node the call itself fails with -1; the answer is not looked at.
    int32_t answer = 99;
    clear_errors();
    EXPECT_EQ(ZFLIsWriteable(nullptr, 0, &answer), -1);
    clear_errors();
}

// ---- set and get ----

TEST(SystemFormNodes, SetWritesOptionsAndGetReadsThem) {
    // The third argument is the reference type. Left out, empty or "OPTION" in capitals, set still
    // writes to the reference; "item" and "beside" fail the call. For get an empty type means the
    // calling node, so the reference "whatever" is ignored and "Page 1" comes back. set creates
    // the missing option "extra", while get on "nothing" returns "" and creates no node.
    struct Case {
        uint32_t id;
        const char16_t *name;
        std::vector<std::u16string> args;
        int16_t status;
        const char *result;
        const char16_t *readBack; // path whose literal is checked afterwards
        const char *expected;
    } cases[] = {
        {kSet, u"set", {u"PAGE1.NAME.value", u"Bob"}, 0, "1", u"PAGE1.NAME.value", "Bob"},
        {kSet, u"set", {u"PAGE1.NAME.value", u"Eve", u""}, 0, "1", u"PAGE1.NAME.value", "Eve"},
        {kSet, u"set", {u"PAGE1.NAME.value", u"Kim", u"OPTION", u"XFDL"}, 0, "1", u"PAGE1.NAME.value", "Kim"},
        {kSet, u"set", {u"", u"x"}, 0, "0", u"PAGE1.NAME.value", "Ada"},
        {kSet, u"set", {u"PAGE1.NAME.extra", u"new"}, 0, "1", u"PAGE1.NAME.extra", "new"},
        {kSet, u"set", {u"PAGE1.MISSING", u"x", u"item"}, -1, "", u"PAGE1.MISSING", "<none>"},
        {kSet, u"set", {u"PAGE1.NAME.value", u"x", u"beside"}, -1, "", u"PAGE1.NAME.value", "Ada"},
        {kGet, u"get", {u"PAGE1.NAME.value"}, 0, "Ada", u"PAGE1.NAME.value", "Ada"},
        {kGet, u"get", {u"PAGE1.TITLE.value", u"option", u"XFDL"}, 0, "Title", u"PAGE1.TITLE.value", "Title"},
        {kGet, u"get", {u"whatever", u""}, 0, "Page 1", u"PAGE1.global.label", "Page 1"},
        {kGet, u"get", {u"PAGE1.NAME.nothing"}, 0, "", u"PAGE1.NAME.nothing", "<none>"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(narrow(k.name) + " " + narrow(k.args[0].c_str()));
        FormCase f;
        clear_errors();
        Outcome o = f.c.call(k.id, k.name, k.args);
        EXPECT_EQ(o.status, k.status);
        // A call that fails with -1 is judged by its error record 118 and not by its result.
        if (k.status == 0) {
            EXPECT_EQ(o.result, k.result);
        } else {
            EXPECT_TRUE(reported(118));
        }
        // Checked for failed calls too: after the refused type "beside" the option must still read
        // "Ada".
        EXPECT_EQ(at(f.form, k.readBack), k.expected);
        clear_errors();
    }
}

// Calls the package directly, because Caller::call always supplies a result node. The write must
// happen although there is nowhere to store the "1".
TEST(SystemFormNodes, ANullResultNodeStillLetsSetWrite) {
    FormCase f;
    VQSObject arg[2];
    for (int i = 0; i < 2; ++i) arg[i] = VQSObject_AllocateObjectW(u"com.vexo.xfdl.FCIFormNodeP", 0x01000300u, -1, 0);
    ZFLSetLiteralW(arg[0], u"PAGE1.NAME.value");
    ZFLSetLiteralW(arg[1], u"Zed");
    VQSObject data = nullptr, inst = nullptr;
    EXPECT_EQ(sys::FCISimpleFunctions(nullptr, u"system", u"set", kSet, 1, 1, f.form.node, f.c.caller, &data, &inst,
                                      arg, 2, nullptr),
              0);
    EXPECT_EQ(at(f.form, u"PAGE1.NAME.value"), "Zed");
    for (VQSObject a : arg) VQSObject_ReleaseRef(a);
}

// ---- toggle ----

TEST(SystemFormNodes, ToggleRemembersTheValueOfItsCallerAcrossEvaluations) {
    // One form and one Caller serve the whole test, since the remembered value lives in
    // f.c.instance.
    FormCase f;
    struct Step {
        std::vector<std::u16string> args;
        const char *result;
    };
    // The instance begins with the value "a".
    ASSERT_EQ(f.c.call(kToggle, u"toggle", {u"a"}, 5).status, 0);
    // Fatal, because the steps below compare with the "a" stored in this instance.
    ASSERT_NE(f.c.instance, nullptr);
    // The order matters: each row is compared with the first argument of the row before. Three
    // arguments ask for one particular change, so "d", "c", "d" gives "1" after "c" was recorded.
    // "e", "c", "e" gives "0" because "d" was recorded, yet "e" is stored, and therefore the last
    // row finds no change.
    const Step steps[] = {
        {{u"a"}, "0"},             // unchanged
        {{u"b"}, "1"},             // changed
        {{u"b"}, "0"},             // seen already
        {{u"c", u"b"}, "0"},       // two arguments: always "0", still recorded
        {{u"d", u"c", u"d"}, "1"}, // from "c" to "d"
        {{u"e", u"c", u"e"}, "0"}, // previous is "d", not "c"
        {{u"e"}, "0"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(narrow(s.args[0].c_str()));
        Outcome o = f.c.call(kToggle, u"toggle", s.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.result, s.result);
    }
    // Reason 2 ends the instance, and the package must clear the handle through the address it was
    // given, so that the Caller is not left with a stale one.
    EXPECT_EQ(f.c.call(kToggle, u"toggle", {u"e"}, 2).status, 0);
    EXPECT_EQ(f.c.instance, nullptr);
}

// ---- formats ----

TEST(SystemFormNodes, FormatsCheckAndPresentTextsWithoutCreatingTheFormat) {
    // Text that does not satisfy the format is "0" for isValidFormat, while formatString hands it
    // back unchanged: "abc" stays "abc". Where the format option is missing, as on PAGE1.NAME,
    // both return an empty result with status 0.
    struct Case {
        uint32_t id;
        const char16_t *name, *text, *format;
        const char *result;
    } cases[] = {
        {kIsValidFormat, u"isValidFormat", u"abc", u"PAGE1.AGE.format", "0"},
        {kIsValidFormat, u"isValidFormat", u"42", u"PAGE1.AGE.format", "1"},
        {kFormatString, u"formatString", u"abc", u"PAGE1.AGE.format", "abc"},
        {kFormatString, u"formatString", u"1234", u"PAGE1.COUNT.format", "1,234"},
        {kIsValidFormat, u"isValidFormat", u"1", u"PAGE1.NAME.format", ""},
        {kFormatString, u"formatString", u"1", u"PAGE1.NAME.format", ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(narrow(k.name) + " " + narrow(k.text));
        FormCase f;
        Outcome o = f.c.call(k.id, k.name, {k.text, k.format});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.result, k.result);
        EXPECT_EQ(at(f.form, u"PAGE1.NAME.format"), "<none>") << "a check never adds a format";
    }
}

TEST(SystemFormNodes, CheckValidFormatsCountsAndListsTheFailingItems) {
    FormCase f;
    // Without an argument the function just counts. The "1" is PAGE1.AGE, which the second call
    // below names.
    Outcome o = f.c.call(kCheckValidFormats, u"checkValidFormats", {});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.result, "1");
    // Earlier content of the result option goes.
    ASSERT_EQ(f.c.call(kSet, u"set", {u"PAGE1.RESULT.value[5]", u"old"}).result, "1");
    o = f.c.call(kCheckValidFormats, u"checkValidFormats", {u"PAGE1.RESULT.value"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.result, "1");
    VQSObject result = node_at(f.form, u"PAGE1.RESULT.value");
    ASSERT_NE(result, nullptr);
    // Exactly one child shows that the "old" entry stored earlier under value[5] is gone and not
    // merely joined by the new one.
    EXPECT_EQ(ZFLCountChildren(result), 1);
    EXPECT_EQ(literal(ZFLGetChildren(result)), "PAGE1.AGE");
    // Without a form the call fails.
    f.c.form = nullptr;
    // Drops earlier records so that the 118 found below can only come from the call without a
    // form.
    clear_errors();
    EXPECT_EQ(f.c.call(kCheckValidFormats, u"checkValidFormats", {}).status, -1);
    EXPECT_TRUE(reported(118));
    clear_errors();
}

// ---- copying, naming and destroying ----

TEST(SystemFormNodes, DuplicatePlacesTheCopyWhereTheLocationSays) {
    // The location is matched without regard to case, and a space may replace the underscore:
    // "AFTER SIBLING" works like "after_sibling". The unknown word "beside" fails the call and
    // leaves no copy.
    struct Case {
        const char16_t *location;
        int16_t status;
        const char *result;
    } cases[] = {
        {u"after_sibling", 0, "PAGE1.COPY"},
        {u"AFTER SIBLING", 0, "PAGE1.COPY"},
        {u"before_sibling", 0, "PAGE1.COPY"},
        {u"beside", -1, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(narrow(k.location));
        FormCase f;
        clear_errors();
        Outcome o = f.c.call(kDuplicate, u"duplicate",
                             {u"PAGE1.NAME", u"item", u"PAGE1.TITLE", u"item", k.location, u"COPY"});
        EXPECT_EQ(o.status, k.status);
        if (k.status != 0) {
            EXPECT_TRUE(reported(118));
            EXPECT_EQ(at(f.form, u"PAGE1.COPY.value"), "<none>");
            continue;
        }
        EXPECT_EQ(o.result, k.result);
        EXPECT_EQ(at(f.form, u"PAGE1.COPY.value"), "Ada");
        // The copy sits beside the destination.
        Outcome title = f.c.call(kGetPosition, u"getPosition", {u"PAGE1.TITLE", u"item"});
        Outcome copy = f.c.call(kGetPosition, u"getPosition", {u"PAGE1.COPY", u"item"});
        // Both positions are read after the copy was made. TITLE starts at 5: a copy after it gets
        // 6, a difference of 1; a copy before it takes 5 and moves TITLE to 6, a difference of -1.
        const int delta = std::stoi(copy.result) - std::stoi(title.result);
        // "beside" begins with 'b' as well, but that row has already left through the continue
        // above.
        EXPECT_EQ(delta, k.location[0] == u'b' ? -1 : 1);
    }
    // A missing source node gives an empty result. The copy's name is left out here, so five
    // arguments are accepted.
    FormCase f;
    EXPECT_EQ(f.c.call(kDuplicate, u"duplicate", {u"PAGE1.NONE", u"item", u"PAGE1.TITLE", u"item", u"after_sibling"})
                  .result,
              "");
    clear_errors();
}

TEST(SystemFormNodes, GenerateUniqueNameGivesANameNotYetUsed) {
    FormCase f;
    Outcome o = f.c.call(kGenerateUniqueName, u"generateUniqueName", {u"PAGE1", u"page", u"NAME"});
    ASSERT_EQ(o.status, 0);
    // rfind with position 0 matches only at the start, which makes this a prefix test: the
    // generated name must extend the given base.
    ASSERT_EQ(o.result.rfind("NAME", 0), 0u) << o.result;
    // PAGE1.NAME exists in the form, so the bare base would not be unique.
    EXPECT_NE(o.result, "NAME");
    std::u16string path = u"PAGE1." + tb::platform::utf8_to_utf16(o.result);
    EXPECT_EQ(at(f.form, path.c_str()), "<none>");
    // Without the parent page PAGE9 there is nothing to be unique in, and the result is empty.
    EXPECT_EQ(f.c.call(kGenerateUniqueName, u"generateUniqueName", {u"PAGE9", u"page", u"X"}).result, "");
    clear_errors();
}

TEST(SystemFormNodes, DestroyRemovesTheNodeAndAMissingOneIsNoError) {
    FormCase f;
    clear_errors();
    Outcome o = f.c.call(kDestroy, u"destroy", {u"PAGE1.TITLE", u"item"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.result, "");
    EXPECT_EQ(at(f.form, u"PAGE1.TITLE.value"), "<none>");
    // Destroying the same item again must succeed quietly. The check for an empty error list
    // covers both calls, since the records were last cleared before the first.
    o = f.c.call(kDestroy, u"destroy", {u"PAGE1.TITLE", u"item"});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(thread_errors().empty());
    EXPECT_EQ(f.c.call(kDestroy, u"destroy", {u"", u"form"}).status, -1) << "the form is no type of destroy";
    clear_errors();
}

// ---- locating ----

TEST(SystemFormNodes, GetReferenceClimbsToTheLevelAsked) {
    // The arguments are reference, reference type and the level wanted. With the first two empty
    // the climb starts at the caller, PAGE1.global.label: "page" gives PAGE1, "item" gives
    // PAGE1.global. It goes upwards only, so asking an item for its option gives "" with status 0,
    // as does a missing node. An unknown level such as "beside" fails with -1.
    struct Case {
        std::vector<std::u16string> args;
        int16_t status;
        const char *result;
    } cases[] = {
        {{u"", u"", u"page"}, 0, "PAGE1"},
        {{u"", u"", u"item"}, 0, "PAGE1.global"},
        {{u"", u"", u"option"}, 0, "PAGE1.global.label"},
        {{u"", u"", u"array"}, 0, "PAGE1.global.label"},
        {{u"PAGE1.NAME", u"item", u"option"}, 0, ""},
        {{u"PAGE1.NAME", u"item", u"page"}, 0, "PAGE1"},
        {{u"PAGE1.NONE", u"item", u"page"}, 0, ""},
        {{u"", u"", u"beside"}, -1, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(narrow(k.args[0].c_str()) + "/" + narrow(k.args[2].c_str()));
        FormCase f;
        Outcome o = f.c.call(kGetReference, u"getReference", k.args);
        EXPECT_EQ(o.status, k.status);
        if (k.status == 0) {
            EXPECT_EQ(o.result, k.result);
        }
        clear_errors();
    }
}

TEST(SystemFormNodes, AttributesAreReadAndWrittenInTheirNamespaces) {
    // "null:note" and "custom:note" sit on the same item under the same local name but hold
    // different values, so a lookup that ignored the prefix would fail one of the two rows.
    struct Case {
        const char16_t *name;
        const char *value;
    } cases[] = {
        {u"null:note", "plain"},
        {u"custom:note", "custom"},
        {u"mark", "xfdl"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(narrow(k.name));
        FormCase f;
        Outcome o = f.c.call(kGetAttr, u"getAttr", {u"PAGE1.NAME", u"item", k.name});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.result, k.value);
        o = f.c.call(kSetAttr, u"setAttr", {u"PAGE1.NAME", u"item", k.name, u"changed"});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.result, "1");
        // Reads the attribute back under the same prefixed name, which shows that setAttr replaced
        // the value that getAttr sees.
        EXPECT_EQ(f.c.call(kGetAttr, u"getAttr", {u"PAGE1.NAME", u"item", k.name}).result, "changed");
    }
    // The calling node itself with an empty type.
    FormCase f;
    EXPECT_EQ(f.c.call(kSetAttr, u"setAttr", {u"", u"", u"null:seen", u"yes"}).result, "1");
    // With an empty type the reference does not count: "x" names no node, yet this reads the
    // attribute that the line above wrote on the caller. Both calls therefore need the same
    // FormCase.
    EXPECT_EQ(f.c.call(kGetAttr, u"getAttr", {u"x", u"", u"null:seen"}).result, "yes");
    EXPECT_EQ(f.c.call(kGetAttr, u"getAttr", {u"PAGE1.NONE", u"item", u"mark"}).result, "");
}

TEST(SystemFormNodes, GetPositionCountsFromZeroAmongTheParentsChildren) {
    struct Case {
        const char16_t *ref, *type;
        const char *result;
    } cases[] = {
        {u"PAGE1.global", u"item", "0"},
        {u"PAGE1.NAME", u"item", "1"},
        {u"PAGE1.TITLE", u"item", "5"},
        // Reading put NAME's four controlled options before its one option.
        {u"PAGE1.NAME.value", u"option", "4"},
        {u"PAGE1.NONE", u"item", ""},
    };
    // One form is enough for the whole table because the rows only ask for positions and write
    // nothing.
    FormCase f;
    for (const Case &k : cases) {
        SCOPED_TRACE(narrow(k.ref));
        Outcome o = f.c.call(kGetPosition, u"getPosition", {k.ref, k.type});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.result, k.result);
    }
}

// ---- loops and counts ----

TEST(SystemFormNodes, ForWritesEachIndexAndLeavesTheLast) {
    // Both ends are included: 1 to 3 leaves "3". A range that runs backwards, 3 to 1, is no error:
    // the result is "1" and the option keeps "start". A bound that is not a number gives "0". The
    // last row ends at the largest int32_t, so the loop has to stop without counting past it,
    // which would overflow.
    struct Case {
        const char16_t *first, *last;
        const char *result, *value;
    } cases[] = {
        {u"1", u"3", "1", "3"},
        {u"3", u"1", "1", "start"},
        {u"a", u"3", "0", "start"},
        {u"2147483646", u"2147483647", "1", "2147483647"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(narrow(k.first));
        FormCase f;
        Outcome o = f.c.call(kFor, u"for", {u"PAGE1.LOOP.value", k.first, k.last});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.result, k.result);
        EXPECT_EQ(at(f.form, u"PAGE1.LOOP.value"), k.value);
    }
    FormCase f;
    // An empty reference names no option to write to, so the loop reports "0".
    EXPECT_EQ(f.c.call(kFor, u"for", {u"", u"1", u"2"}).result, "0");
}

TEST(SystemFormNodes, CountChildrenCountsAndCreatesAMissingOption) {
    struct Case {
        std::vector<std::u16string> args;
        const char *result;
    } cases[] = {
        {{u"PAGE1", u"page"}, "9"},
        // The item's two options and the four that reading the form adds to every field
        // (focused, mouseover, itemnext, itemprevious).
        {{u"PAGE1.COUNT", u"item"}, "6"},
        {{u"PAGE1.COUNT.format", u""}, "2"},
        {{u"PAGE1.NAME.fresh"}, "0"},
        {{u""}, "0"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(narrow(k.args[0].c_str()));
        FormCase f;
        Outcome o = f.c.call(kCountChildren, u"countChildren", k.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.result, k.result);
    }
    FormCase f;
    f.c.call(kCountChildren, u"countChildren", {u"PAGE1.NAME.fresh"});
    EXPECT_EQ(at(f.form, u"PAGE1.NAME.fresh"), "");
}

// ---- signature locks ----

TEST(SystemFormNodes, EveryChangingFunctionRefusesALockedTarget) {
    // A refusal is not a failed call: the status stays 0. set, for and setAttr say "0", while
    // destroy, duplicate and checkValidFormats give an empty result. The two duplicate rows cover
    // a copy placed inside the locked item and one placed beside its locked value.
    struct Case {
        uint32_t id;
        const char16_t *name;
        std::vector<std::u16string> args;
        const char *result;
    } cases[] = {
        {kSet, u"set", {u"PAGE1.LOCKED.value", u"forged"}, "0"},
        {kFor, u"for", {u"PAGE1.LOCKED.value", u"1", u"2"}, "0"},
        {kSetAttr, u"setAttr", {u"PAGE1.LOCKED.value", u"option", u"null:x", u"1"}, "0"},
        {kSetAttr, u"setAttr", {u"PAGE1.LOCKED", u"item", u"null:x", u"1"}, "0"},
        {kDestroy, u"destroy", {u"PAGE1.LOCKED", u"item"}, ""},
        {kDestroy, u"destroy", {u"PAGE1.LOCKED.value", u"option"}, ""},
        {kDuplicate, u"duplicate", {u"PAGE1.NAME.value", u"option", u"PAGE1.LOCKED", u"item", u"append_child", u"extra"}, ""},
        {kDuplicate, u"duplicate", {u"PAGE1.NAME", u"item", u"PAGE1.LOCKED.value", u"option", u"after_sibling", u""}, ""},
        {kCheckValidFormats, u"checkValidFormats", {u"PAGE1.LOCKED.value"}, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(narrow(k.name) + " " + narrow(k.args[0].c_str()));
        FormCase f;
        lock(f.form, u"PAGE1.LOCKED");
        // The value gets its own lock because an item whose element alone is locked still counts
        // as writable.
        lock(f.form, u"PAGE1.LOCKED.value");
        // Taken after the locks and before the call, so the comparison below notices an option
        // that duplicate added or destroy removed.
        const int16_t options = ZFLCountChildren(node_at(f.form, u"PAGE1.LOCKED"));
        clear_errors();
        Outcome o = f.c.call(k.id, k.name, k.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.result, k.result);
        EXPECT_EQ(at(f.form, u"PAGE1.LOCKED.value"), "signed");
        EXPECT_EQ(ZFLCountChildren(node_at(f.form, u"PAGE1.LOCKED")), options);
        EXPECT_EQ(f.c.call(kGetAttr, u"getAttr", {u"PAGE1.LOCKED.value", u"option", u"null:x"}).result, "");
        clear_errors();
    }
    // The same calls on an unlocked form change it.
    FormCase f;
    // The counterpart to the first row: the same target accepts set when no lock is present, so
    // there the "0" comes from the lock and not from the arguments.
    EXPECT_EQ(f.c.call(kSet, u"set", {u"PAGE1.LOCKED.value", u"free"}).result, "1");
    EXPECT_EQ(at(f.form, u"PAGE1.LOCKED.value"), "free");
}

// ---- the written form, read by Python ----

TEST(SystemFormNodes, TheChangedFormAsPythonReadsIt) {
    // The order of the calls shapes the expected text: NAME receives "Grace" before it is
    // duplicated, so NAME2 carries "Grace" too. The steps are fatal, since a form that missed one
    // of them could not match the output below.
    FormCase f;
    ASSERT_EQ(f.c.call(kSet, u"set", {u"PAGE1.NAME.value", u"Grace"}).result, "1");
    ASSERT_EQ(f.c.call(kSetAttr, u"setAttr", {u"PAGE1.NAME", u"item", u"null:note", u"set"}).result, "1");
    ASSERT_EQ(f.c.call(kDestroy, u"destroy", {u"PAGE1.TITLE", u"item"}).status, 0);
    ASSERT_EQ(f.c.call(kFor, u"for", {u"PAGE1.LOOP.value", u"1", u"4"}).result, "1");
    ASSERT_EQ(f.c.call(kDuplicate, u"duplicate", {u"PAGE1.NAME", u"item", u"PAGE1.LOOP", u"item", u"after_sibling",
                                                  u"NAME2"})
                  .result,
              "PAGE1.NAME2");
    char path[] = "/tmp/fci_nodes_XXXXXX";
    // mkstemp creates the file and replaces the X characters in path with its real name. The
    // descriptor is closed at once because ZFLWriteForm opens the file by name.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(ZFLWriteForm(f.form.node, path, nullptr, 0), 0);
    // Python's xml.etree answers independently what the written form holds.
    const std::string program =
        "import sys, xml.etree.ElementTree as ET\n"
        "ns = '{http://www.tamberly.example/XFDL/6.5}'\n"
        "page = [p for p in ET.parse(sys.argv[1]).getroot() if p.get('sid') == 'PAGE1'][0]\n"
        "items = {i.get('sid'): i for i in page}\n"
        "print(' '.join(i.get('sid') for i in page))\n"
        "print(items['NAME'].find(ns + 'value').text, items['NAME'].get('note'))\n"
        "print(items['LOOP'].find(ns + 'value').text, items['NAME2'].find(ns + 'value').text)\n";
    std::string out = run_python(program, path);
    // The file has to exist until Python has read it; it is removed before the comparison, so a
    // mismatch does not leave it behind.
    std::remove(path);
    // The first line is the page's items in document order: TITLE is gone and NAME2 follows LOOP
    // directly. Then come the value and note of NAME, and last the final index of the loop, 4,
    // with the copied value.
    EXPECT_EQ(out, "global NAME AGE COUNT LOOP NAME2 RESULT LOCKED SIG\nGrace set\n4 Grace\n");
}

} // namespace

// The environment has to be registered before RUN_ALL_TESTS, which sets it up ahead of the first
// test. gtest takes ownership of the object, so it must not be deleted here.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
