// The XML side of form nodes (names, namespaces, attributes) and their references and
// computes: finding nodes by reference and code, building reference strings, and the
// compute attribute and the form's compute system.
#include <algorithm>
#include <functional>
#include <vector>

#include "Node.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "tamberly/form_globals.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/tb_messages.h"
#include "tamberly/legacy_forms.h"

using namespace nctest;

namespace {

// Bound to the prefix custom in reference_form. The expected values compare against this narrow
// text, while the wide calls spell the same URI out again, so a change here must be made in both.
constexpr const char *kCustom = "urn:example:custom";

// A page with an item whose options mix XFDL and foreign ones, an item with XFDL options
// only, and an item carrying attributes of several kinds.
std::string reference_form(const std::string &version = "6.5") {
    // One URI is bound twice at the root, as the default namespace and to the prefix xfdl. So
    // value (no prefix) and xfdl:mark lie in the same namespace, and the lists of namespaces in
    // scope show the URI under two names.
    std::string ns = "http://www.tamberly.example/XFDL/" + version;
    // Forms before 6.0 have no global page or global items: reading adds them.
    const bool older = version < "6";
    // The version is compared as text, character by character: "5.0" and "4.4" sort before "6" and
    // get no globals, while "6.5" sorts after it and gets them. That holds as long as the major
    // version has one digit.
    return "<?xml version=\"1.0\"?>\n"
           "<XFDL xmlns=\"" + ns + "\" xmlns:xfdl=\"" + ns + "\" xmlns:custom=\"" + kCustom + "\">\n" +
           (older ? "" : "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n") +
           "<page sid=\"PAGE1\">\n" + (older ? "" : "<global sid=\"global\"/>\n") +
           "<field sid=\"NAME\"><value xfdl:compute=\"'A' + 'b'\">Ab</value><custom:note>n</custom:note>"
           "<custom:other>o</custom:other></field>\n"
           "<field sid=\"PLAIN\"><value>p</value><size><ae>10</ae><ae>1</ae></size></field>\n"
           "<label sid=\"ATTRS\" xfdl:mark=\"m\" custom:flag=\"f\" plain=\"p\"><value>l</value></label>\n"
           "</page>\n"
           "</XFDL>\n";
}

std::string text_of(TBWChar *owned) {
    std::string s = owned ? narrow(owned) : "<none>";
    cp_freeW(owned);
    return s;
}

std::string identifier(VQSObject node) {
    TBWChar *id = nullptr;
    if (ZFLGetIdentifierW(node, &id) != 0) return "<failed>";
    return text_of(id);
}

// Walks the siblings in document order and returns the first match. A null parent is allowed and
// gives null, which lets at() carry on past a step that was not found.
VQSObject child(VQSObject parent, const std::string &id) {
    for (VQSObject c = parent ? ZFLGetChildren(parent) : nullptr; c; c = ZFLGetNext(c))
        if (identifier(c) == id) return c;
    return nullptr;
}

// Once a step is missing the node stays null through the rest of the path, so a test can look up
// several nodes and assert on them together. An empty path gives the root itself.
VQSObject at(VQSObject root, std::initializer_list<std::string> path) {
    VQSObject node = root;
    for (const std::string &id : path) node = child(node, id);
    return node;
}

std::vector<std::string> texts(TBWChar **list, int32_t count) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < count; ++i) out.push_back(list[i] ? narrow(list[i]) : "<none>");
    cp_freelistW(&list, count);
    return out;
}

// Looks up a keyword whose code the tests know, to tell a missing keyword table from a wrong
// search. The records are cleared on both outcomes, so a failed lookup is not taken for an error
// of the call tested next.
bool keyword_codes_available() {
    bool ok = ZFLFindCodeByNameW(u"value", 0x10000) == 0x4036;
    clear_errors();
    return ok;
}

// ---- references ----

// Simple references name a child of the node's item; dotted and indexed references are
// resolved by the compute module's reference scheme.
TEST(NodeCompatReferences, ReferencesFromEachKindOfNode) {
    Form form;
    ASSERT_TRUE(read_form(reference_form(), form));
    // The expected nodes are found by walking children and comparing identifiers, not through a
    // reference, so the lookup under test is not checked against itself.
    VQSObject page = at(form.node, {"PAGE1"}), item = at(form.node, {"PAGE1", "NAME"});
    VQSObject value = at(form.node, {"PAGE1", "NAME", "value"}), note = at(form.node, {"PAGE1", "NAME", "custom:note"});
    VQSObject plainValue = at(form.node, {"PAGE1", "PLAIN", "value"}), size = at(form.node, {"PAGE1", "PLAIN", "size"});
    ASSERT_TRUE(page && item && value && note && plainValue && size);
    // The two ae elements are taken by position. Indexes in references count from 0, so size[1] is
    // the second one, the element holding 1, and not the first one holding 10.
    VQSObject firstAe = ZFLGetChildren(size);
    VQSObject secondAe = firstAe ? ZFLGetNext(firstAe) : nullptr;
    ASSERT_TRUE(firstAe && secondAe);
    // The error column separates two kinds of null result. A well-formed reference to something
    // that is not there, such as PAGE9.NAME.value, gives null and no record; one that cannot be
    // resolved from its node, such as PLAIN..value, gives null and leaves a record.
    struct Case {
        const char *what;
        VQSObject from;
        const char16_t *reference;
        VQSObject expected;
        bool error;
    } cases[] = {
        {"item, option", item, u"value", value, false},
        {"item, prefixed option", item, u"custom:note", note, false},
        {"item, no reference", item, nullptr, item, false},
        {"option, its sibling", value, u"custom:note", note, false},
        {"item, missing option", item, u"missing", nullptr, false},
        {"page, outside any item", page, u"value", nullptr, true},
        {"form, dotted reference", form.node, u"PAGE1.NAME.value", value, false},
        {"page, item and option", page, u"PLAIN.value", plainValue, false},
        {"item, another item's option", item, u"PLAIN.value", plainValue, false},
        {"item, array element", item, u"PLAIN.size[1]", secondAe, false},
        {"array element, its sibling", firstAe, u"..[1]", secondAe, false},
        {"item, array element beyond the last", item, u"PLAIN.size[2]", nullptr, false},
        {"form, missing page", form.node, u"PAGE9.NAME.value", nullptr, false},
        {"form, two identifiers", form.node, u"NAME.value", nullptr, true},
        {"item, malformed", item, u"PLAIN..value", nullptr, true},
    };
    // The records are cleared before each call, because the check only asks whether there are any:
    // one left by an earlier case would count against this one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_errors();
        EXPECT_EQ(ZFLDereferenceW(c.from, c.reference, 0, 0x10000), c.expected);
        EXPECT_EQ(!thread_errors().empty(), c.error);
    }
}

// The flags word's kind picks the reference type; its low bit asks for the missing option
// to be made.
TEST(NodeCompatReferences, DereferenceFlags) {
    Form form;
    ASSERT_TRUE(read_form(reference_form(), form));
    VQSObject item = at(form.node, {"PAGE1", "PLAIN"});
    ASSERT_NE(item, nullptr);
    // The order of the rows matters. The find-only row must come before the row that makes the
    // option, since "made" stays on the item from then on. The last row runs when the option
    // already exists and still finds nothing, because its kind looks for an item. A row with a bad
    // kind must not create the option either, even with the low bit set, or the find-only row
    // would find it.
    struct Case {
        uint32_t flags;
        bool found, error;
    } cases[] = {
        {0x00000000, false, true},  // no kind
        {0x000A0000, false, true},  // no such kind
        {0xFFFF0001, false, true},
        {0x00010000, false, false}, // find only
        {0x00010001, true, false},  // find, making the option
        {0x00020000, false, false}, // an item reference: no item "made" on the page
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        clear_errors();
        VQSObject found = ZFLDereferenceW(item, u"made", 0, c.flags);
        EXPECT_EQ(found != nullptr, c.found);
        EXPECT_EQ(!thread_errors().empty(), c.error);
        // Message 118 is expected for a bad kind only; a name that is merely not found leaves no
        // record at all.
        if (c.error) {
            EXPECT_NE(find_error(thread_errors(), 118), nullptr);
        }
        // The new option has to be a real child of the item, and a second lookup without the low
        // bit has to return the same node, which shows that the option was added once and kept.
        if (found) {
            EXPECT_EQ(identifier(found), "made");
            EXPECT_EQ(ZFLGetParent(found), item);
            EXPECT_EQ(ZFLDereferenceW(item, u"made", 0, 0x10000), found) << "the option stays";
        }
    }
}

TEST(NodeCompatReferences, CodesNarrowWhatAReferenceNames) {
    Form form;
    ASSERT_TRUE(read_form(reference_form(), form));
    VQSObject name = at(form.node, {"PAGE1", "NAME"}), plain = at(form.node, {"PAGE1", "PLAIN"});
    ASSERT_TRUE(name && plain);
    // 0x7FFF: the item's first option outside the XFDL namespaces.
    clear_errors();
    // NAME holds value, custom:note and custom:other in that order. The search skips value, which
    // is XFDL, and stops at custom:note, so the later foreign option is not reached.
    EXPECT_EQ(ZFLDereferenceW(name, nullptr, 0x7FFF, 0x10000), at(form.node, {"PAGE1", "NAME", "custom:note"}));
    // PLAIN has XFDL options only. Finding no foreign one is an ordinary miss: null, and no
    // record.
    EXPECT_EQ(ZFLDereferenceW(plain, nullptr, 0x7FFF, 0x10000), nullptr);
    EXPECT_TRUE(thread_errors().empty());
    // Codes no search serves.
    struct Case {
        int16_t code;
        uint32_t flags;
    } unserved[] = {{0x7FFF, 0x00050000}, {0x3FFF, 0x00010000}, {0x3FFF, 0x00050000}};
    // The first row shows that a code is served only together with a fitting kind: 0x7FFF worked
    // above with 0x10000 and is refused here with 0x50000. Message 144 tells such a refusal from a
    // plain miss, which also returns null.
    for (const Case &c : unserved) {
        SCOPED_TRACE(c.code);
        clear_errors();
        EXPECT_EQ(ZFLDereferenceW(name, nullptr, c.code, c.flags), nullptr);
        EXPECT_NE(find_error(thread_errors(), 144), nullptr);
    }
    // Checked before the keyword rows so that a missing table stops the test with its own message,
    // and not with a wrong node further down.
    ASSERT_TRUE(keyword_codes_available()) << "the form service's keyword codes are not there";
    // A code without a reference string names the option of the code's keyword.
    clear_errors();
    // The reference is null, so the code alone names the option, looked up on the node passed in:
    // NAME's value and not PLAIN's.
    EXPECT_EQ(ZFLDereferenceW(name, nullptr, 0x4036, 0x10000), at(form.node, {"PAGE1", "NAME", "value"}));
    EXPECT_TRUE(thread_errors().empty());
    // With a reference string the code's keyword becomes its last identifier: "PLAIN" and
    // the code of "value" name PLAIN's value.
    EXPECT_EQ(ZFLDereferenceW(name, u"PLAIN", 0x4036, 0x10000), at(form.node, {"PAGE1", "PLAIN", "value"}));
    EXPECT_TRUE(thread_errors().empty());
}

// A reference string joins the identifiers from the page down to the node with dots. A foreign
// option keeps its prefix, and an array element is written as an index on its parent, so the
// second ae under size becomes PAGE1.PLAIN.size[1].
TEST(NodeCompatReferences, ReferenceStringsOfNodes) {
    Form form;
    ASSERT_TRUE(read_form(reference_form(), form));
    VQSObject size = at(form.node, {"PAGE1", "PLAIN", "size"});
    ASSERT_NE(size, nullptr);
    struct Case {
        VQSObject node;
        std::string expected;
    } cases[] = {
        {at(form.node, {"PAGE1"}), "PAGE1"},
        {at(form.node, {"PAGE1", "NAME"}), "PAGE1.NAME"},
        {at(form.node, {"PAGE1", "NAME", "value"}), "PAGE1.NAME.value"},
        {at(form.node, {"PAGE1", "NAME", "custom:note"}), "PAGE1.NAME.custom:note"},
        {ZFLGetNext(ZFLGetChildren(size)), "PAGE1.PLAIN.size[1]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        ASSERT_NE(c.node, nullptr);
        TBWChar *reference = nullptr;
        ASSERT_EQ(ZFLGetReferenceW(c.node, &reference), 0);
        EXPECT_EQ(text_of(reference), c.expected);
    }
    // The page passed as the starting node is itself left out of the result: PAGE1.NAME.value
    // becomes NAME.value.
    TBWChar *relative = nullptr;
    ASSERT_EQ(ZFLGetReferenceExW(at(form.node, {"PAGE1", "NAME", "value"}), nullptr, nullptr,
                                 at(form.node, {"PAGE1"}), -1, &relative),
              0);
    EXPECT_EQ(text_of(relative), "NAME.value") << "from the page on";
}

// ---- computes ----

TEST(NodeCompatReferences, ComputesLiveInTheComputeAttribute) {
    Form form;
    ASSERT_TRUE(read_form(reference_form(), form));
    VQSObject value = at(form.node, {"PAGE1", "NAME", "value"}), plain = at(form.node, {"PAGE1", "PLAIN", "value"});
    ASSERT_TRUE(value && plain);
    TBWChar *compute = nullptr;
    // The getter hands over a string that the caller frees, which text_of does. That is why the
    // same variable can be passed again to the next call.
    ASSERT_EQ(ZFLGetComputationW(value, &compute), 0);
    EXPECT_EQ(text_of(compute), "'A' + 'b'");
    ASSERT_EQ(ZFLGetFormattedComputationW(value, &compute), 0);
    EXPECT_EQ(text_of(compute), "'A' + 'b'");

    // The compute is set through one method and read back as the plain attribute compute in the
    // form's namespace, which shows that there is one place of storage. The formula and the
    // formatted setters below are read back through the same getter for the same reason.
    ASSERT_EQ(ZFLSetComputationW(plain, u"1 + 1"), 0);
    TBWChar *attribute = nullptr;
    ASSERT_EQ(ZFLGetAttributeW(plain, u"http://www.tamberly.example/XFDL/6.5", u"compute", &attribute), 0);
    EXPECT_EQ(text_of(attribute), "1 + 1") << "an XFDL attribute";
    ASSERT_EQ(ZFLSetFormulaW(plain, u"2 + 2"), 0);
    ASSERT_EQ(ZFLGetComputationW(plain, &compute), 0);
    EXPECT_EQ(text_of(compute), "2 + 2");
    // An empty string and null are different requests. The empty string leaves an attribute with
    // an empty text, and null, a few lines below, takes the attribute away.
    ASSERT_EQ(ZFLSetFormattedComputationW(plain, u""), 0);
    ASSERT_EQ(ZFLGetComputationW(plain, &compute), 0);
    EXPECT_EQ(text_of(compute), "") << "an empty compute is an empty attribute";
    ASSERT_EQ(ZFLSetComputationW(plain, nullptr), 0);
    ASSERT_EQ(ZFLGetComputationW(plain, &compute), 0);
    // The pointer itself is checked, since an empty compute would come back as a string that is
    // not null.
    EXPECT_EQ(compute, nullptr);

    // The rows run in order on one node, which starts with the compute 'A' + 'b' from the form.
    // The first row sets that same compute with the literal Ab2, and Ab2 must stay although the
    // compute would give Ab. The third row removes the compute, and the fourth passes null when
    // there is none left to remove.
    struct Case {
        const char *what;
        const char16_t *compute, *literal;
        std::string expectedCompute, expectedLiteral;
    } cases[] = {
        {"same compute", u"'A' + 'b'", u"Ab2", "'A' + 'b'", "Ab2"},
        {"new compute", u"'x'", u"x", "'x'", "x"},
        {"no compute", nullptr, u"free", "<none>", "free"},
        {"none again", nullptr, u"free2", "<none>", "free2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ZFLSetComputationAndLiteralW(value, c.compute, c.literal), 0);
        TBWChar *literal = nullptr;
        // One call gives both texts, each freed by text_of; results that are not wanted are passed
        // as null.
        ASSERT_EQ(ZFLGetInfoExW(value, nullptr, &literal, &compute, nullptr, nullptr), 0);
        EXPECT_EQ(text_of(compute), c.expectedCompute);
        EXPECT_EQ(text_of(literal), c.expectedLiteral);
    }
}

// A compute that the compute system refuses leaves the node as it was: the old compute
// stays, and the value goes on following its inputs.
TEST(NodeCompatReferences, ARefusedComputeLeavesTheOldOneRunning) {
    const std::string ns = "http://www.tamberly.example/XFDL/6.5";
    VQSObject root = read_form_node(
        "<?xml version=\"1.0\"?>\n<XFDL xmlns=\"" + ns + "\" xmlns:xfdl=\"" + ns + "\">\n"
        "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n"
        "<page sid=\"PAGE1\"><global sid=\"global\"/>\n"
        "<field sid=\"DAYS\"><value>2</value></field>\n"
        "<field sid=\"TOTAL\"><value xfdl:compute=\"DAYS.value * '10'\">20</value></field>\n"
        "</page>\n</XFDL>\n",
        0);
    // This form is held as a bare root node, so the test itself destroys it at its end.
    ASSERT_NE(root, nullptr);
    VQSObject a = ZFLDereference(root, "PAGE1.DAYS.value", 0, ZFL_REFERENCE_OPTION);
    VQSObject b = ZFLDereference(root, "PAGE1.TOTAL.value", 0, ZFL_REFERENCE_OPTION);
    ASSERT_TRUE(a && b);
    auto literal = [](VQSObject node) { // the node keeps the text
        TBWChar *text = nullptr;
        return ZFLGetLiteralW(node, &text) == 0 && text ? narrow(text) : std::string("<failed>");
    };
    // Unlike the literal above, the compute's text belongs to the caller, so it goes through
    // text_of, which frees it.
    auto compute = [](VQSObject node) {
        TBWChar *text = nullptr;
        return ZFLGetComputationW(node, &text) == 0 ? text_of(text) : std::string("<failed>");
    };
    // Shows that the compute runs before anything is refused: with DAYS at 5, TOTAL turns from the
    // 20 in the source to 5 * 10 = 50. Without this step a compute that never ran could not be
    // told from one that the refusal stopped.
    ASSERT_EQ(ZFLSetLiteral(a, "5"), 0);
    ASSERT_EQ(literal(b), "50");
    // Each row has its own next input, so its result cannot be left over from the row before: 7
    // gives 70, then 9 gives 90. The second row also offers the literal 99, which differs from 90,
    // so a literal kept from the refused call would show.
    const struct Case {
        const char *what;
        std::function<int32_t()> set;
        const char16_t *next;
        std::string expected;
    } cases[] = {
        {"ZFLSetComputation", [b] { return int32_t{ZFLSetComputation(b, "1 +* )")}; }, u"7", "70"},
        {"ZFLSetComputationAndLiteral", [b] { return ZFLSetComputationAndLiteral(b, "1 +* )", "99"); }, u"9", "90"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_errors();
        EXPECT_EQ(c.set(), -1);
        char *text = nullptr;
        int32_t message = 0;
        // The record is read before the errors are cleared. Only its presence is checked, and its
        // text is freed here because the caller owns it.
        ZERetrieveError(0, nullptr, nullptr, nullptr, nullptr, &message, &text);
        EXPECT_NE(message, 0) << "the refusal is recorded";
        cp_freeA(text);
        clear_errors();
        EXPECT_EQ(compute(b), "DAYS.value * '10'");
        // Having the old compute text back is not enough, as the attribute could be restored while
        // the running compute is gone. Changing the input and reading TOTAL again tests the
        // running one.
        ASSERT_EQ(ZFLSetLiteralW(a, c.next), 0);
        EXPECT_EQ(literal(b), c.expected) << "the old compute still runs";
    }
    ZFLDestroy(root);
}

TEST(NodeCompatReferences, TheComputeSystemSwitch) {
    Form form;
    ASSERT_TRUE(read_form(reference_form(), form));
    // The document comes with a reference of its own, which the test releases on its last line.
    VQSObject document = nullptr;
    ASSERT_EQ(Node_GetOwnerDocument(form.root, &document), 0);
    void *record = nullptr;
    ASSERT_EQ(FormModel_GetGlobals(document, &record), 0);
    auto *globals = static_cast<TBFormGlobals *>(record);
    VQSObject item = at(form.node, {"PAGE1", "NAME"});
    // Neither 0 nor -1, the two answers expected below, so a getter that returns 0 without writing
    // its result is caught.
    int16_t active = 7;
    // The state the form was read with decides what can be checked. With the compute system off,
    // the switch reports success but changes nothing, and the getter answers -1.
    if (globals->computeState == TB_COMPUTE_OFF) {
        EXPECT_EQ(ZFLSetActiveForComputationalSystem(item, -1), 0);
        EXPECT_EQ(globals->computeState, TB_COMPUTE_OFF) << "a form without compute system keeps none";
        EXPECT_EQ(ZFLGetActiveForComputationalSystem(item, &active), 0);
        EXPECT_EQ(active, -1);
    } else {
        // The values run against what the name suggests: -1 suspends the computes and 0 sets them
        // going again. Zero stands for yes here, as it does in the result of ZFLIsXFDL.
        EXPECT_EQ(ZFLSetActiveForComputationalSystem(item, -1), 0);
        EXPECT_EQ(globals->computeState, TB_COMPUTE_SUSPENDED);
        EXPECT_EQ(ZFLGetActiveForComputationalSystem(item, &active), 0);
        EXPECT_EQ(active, -1);
        EXPECT_EQ(ZFLSetActiveForComputationalSystem(item, 0), 0);
        EXPECT_EQ(ZFLGetActiveForComputationalSystem(item, &active), 0);
        EXPECT_EQ(active, 0);
    }
    EXPECT_EQ(ZFLIsControlled(at(form.node, {"PAGE1", "NAME", "value"})), -1);
    VQSObject_ReleaseRef(document);
}

// ---- namespaces and attributes ----

TEST(NodeCompatNamespaces, NamesVersionsAndNamespacesInScope) {
    // The expected numbers carry the major version in the highest byte and the minor version in
    // the next one: 6.5 begins 06 05 and 5.0 begins 05 00.
    struct Case {
        const char *version;
        uint32_t number;
    } cases[] = {{"6.5", 0x06050300u}, {"5.0", 0x05000300u},
                 {"4.4", 0x04043300u}}; // the newest of the numbers the 4.4 namespace stands for
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        Form form;
        ASSERT_TRUE(read_form(reference_form(c.version), form));
        VQSObject value = at(form.node, {"PAGE1", "NAME", "value"}), note = at(form.node, {"PAGE1", "NAME", "custom:note"});
        ASSERT_TRUE(value && note);
        uint32_t version = 0;
        EXPECT_EQ(ZFLGetVersion(value, &version), 0);
        EXPECT_EQ(version, c.number);
        // The result is 0 for a node in the XFDL namespace and -1 for any other, so it must not be
        // tested as a C++ truth value. The 7 is neither and shows whether the call wrote anything.
        int32_t isXfdl = 7;
        EXPECT_EQ(ZFLIsXFDL(value, &isXfdl), 0);
        EXPECT_EQ(isXfdl, 0);
        EXPECT_EQ(ZFLIsXFDL(note, &isXfdl), 0);
        EXPECT_EQ(isXfdl, -1);
        TBWChar *text = nullptr;
        ASSERT_EQ(ZFLGetLocalNameW(note, &text), 0);
        EXPECT_EQ(text_of(text), "note");
        ASSERT_EQ(ZFLGetPrefixW(note, &text), 0);
        EXPECT_EQ(text_of(text), "custom");
        // The element's namespace is bound to the prefix xfdl as well, but the answer is the
        // prefix written in the element's own name, which has none.
        ASSERT_EQ(ZFLGetPrefixW(value, &text), 0);
        EXPECT_EQ(text_of(text), "<none>");
        ASSERT_EQ(ZFLGetNamespaceURIW(note, &text), 0);
        EXPECT_EQ(text_of(text), kCustom);
    }

    Form form;
    ASSERT_TRUE(read_form(reference_form(), form));
    VQSObject value = at(form.node, {"PAGE1", "NAME", "value"});
    TBWChar **uris = nullptr, **prefixes = nullptr;
    int32_t uriCount = 0, prefixCount = 0;
    // The two lists run in parallel: entry i of the prefixes belongs to entry i of the URIs. This
    // is why the counts are compared before the pairs are built.
    ASSERT_EQ(ZFLGetActiveNamespaceURIsW(value, &uris, &uriCount, &prefixes, &prefixCount), 0);
    ASSERT_EQ(uriCount, prefixCount);
    std::vector<std::string> u = texts(uris, uriCount), p = texts(prefixes, prefixCount);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t i = 0; i < u.size(); ++i) pairs.emplace_back(p[i], u[i]);
    // Sorted because the test does not fix the order of the lists. The default namespace is listed
    // under the name xmlns, so the XFDL URI appears twice and the three declarations give three
    // pairs.
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                         {"custom", kCustom}, {"xfdl", kXfdl65}, {"xmlns", kXfdl65}}));
    // The count starts at a wrong value so that the 3 expected below has to come from the call.
    // Leaving out the prefix list and its count together is accepted.
    uriCount = 5;
    EXPECT_EQ(ZFLGetActiveNamespaceURIsW(value, &uris, &uriCount, nullptr, nullptr), 0) << "one pair only";
    EXPECT_EQ(texts(uris, uriCount).size(), 3u);

    TBWChar *text = nullptr;
    ASSERT_EQ(ZFLGetPrefixFromNamespaceURIW(value, u"urn:example:custom", &text), 0);
    EXPECT_EQ(text_of(text), "custom");
    ASSERT_EQ(ZFLGetNamespaceURIFromPrefixW(value, u"xfdl", &text), 0);
    EXPECT_EQ(text_of(text), kXfdl65);
}

TEST(NodeCompatNamespaces, DeclaringAndRemovingNamespaces) {
    Form form;
    ASSERT_TRUE(read_form(reference_form(), form));
    VQSObject item = at(form.node, {"PAGE1", "PLAIN"});
    TBWChar *text = nullptr;
    // Declared on the item and looked up first there, then on its child: a lookup by prefix also
    // searches the ancestors of the node it is given.
    ASSERT_EQ(ZFLAddNamespaceW(item, u"urn:example:added", u"added"), 0);
    ASSERT_EQ(ZFLGetNamespaceURIFromPrefixW(item, u"added", &text), 0);
    EXPECT_EQ(text_of(text), "urn:example:added");
    ASSERT_EQ(ZFLGetNamespaceURIFromPrefixW(at(form.node, {"PAGE1", "PLAIN", "value"}), u"added", &text), 0);
    EXPECT_EQ(text_of(text), "urn:example:added") << "in scope below the item";
    ASSERT_EQ(ZFLRemoveNamespaceW(item, u"added", nullptr), 0);
    // A prefix that nothing declares is no failure: the call returns 0 and gives a null text.
    ASSERT_EQ(ZFLGetNamespaceURIFromPrefixW(item, u"added", &text), 0);
    EXPECT_EQ(text, nullptr);

    // Without a prefix: the default namespace's declaration, which on an item (whose name
    // has no prefix) declares the item's own namespace; another is refused.
    const char16_t *xmlns = u"http://www.w3.org/2000/xmlns/";
    // The refused call must leave no trace. The declaration would show as an attribute xmlns on
    // the item, and the lookup sees the node's own attributes only: it gives null here although
    // the root declares a default namespace.
    EXPECT_NE(ZFLAddNamespaceW(item, u"urn:example:default", nullptr), 0);
    ASSERT_EQ(ZFLGetAttributeW(item, xmlns, u"xmlns", &text), 0);
    EXPECT_EQ(text, nullptr);
    ZEClearError(0);
    ASSERT_EQ(ZFLAddNamespaceW(item, u"http://www.tamberly.example/XFDL/6.5", nullptr), 0);
    ASSERT_EQ(ZFLGetAttributeW(item, xmlns, u"xmlns", &text), 0);
    EXPECT_EQ(text_of(text), "http://www.tamberly.example/XFDL/6.5");
    // A null prefix means the default declaration here too, as it does when adding one. Only the
    // item's own attribute goes; the root's declaration still covers the item.
    ASSERT_EQ(ZFLRemoveNamespaceW(item, nullptr, nullptr), 0);
    ASSERT_EQ(ZFLGetAttributeW(item, xmlns, u"xmlns", &text), 0);
    EXPECT_EQ(text, nullptr);
}

TEST(NodeCompatNamespaces, AttributeLookupsTreatTheOwnNamespaceAsUnqualified) {
    Form form;
    ASSERT_TRUE(read_form(reference_form(), form));
    VQSObject attrs = at(form.node, {"PAGE1", "ATTRS"});
    ASSERT_NE(attrs, nullptr);
    const char16_t *xfdl = u"http://www.tamberly.example/XFDL/6.5";
    // An unqualified attribute and one in the element's own namespace stand for each other in both
    // directions: plain is found when asked for in the XFDL namespace, and xfdl:mark when asked
    // for with no namespace. A foreign attribute is found only under its own URI.
    struct Case {
        const char *what;
        const char16_t *ns, *local;
        std::string expected;
    } cases[] = {
        {"unqualified, asked in the own namespace", xfdl, u"plain", "p"},
        {"unqualified, asked in another namespace", u"urn:example:custom", u"plain", "<none>"},
        {"own namespace, asked without namespace", nullptr, u"mark", "m"},
        {"own namespace, asked in it", xfdl, u"mark", "m"},
        {"foreign", u"urn:example:custom", u"flag", "f"},
        {"foreign, asked without namespace", nullptr, u"flag", "<none>"},
        {"sid", nullptr, u"sid", "ATTRS"},
        {"absent", nullptr, u"absent", "<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TBWChar *value = nullptr;
        // A missing attribute also returns 0, with a null value, so the absence is seen in the
        // text and not in the return code.
        ASSERT_EQ(ZFLGetAttributeW(attrs, c.ns, c.local, &value), 0);
        EXPECT_EQ(text_of(value), c.expected);
    }
}

TEST(NodeCompatNamespaces, SettingAndRemovingAttributes) {
    Form form;
    ASSERT_TRUE(read_form(reference_form(), form));
    VQSObject attrs = at(form.node, {"PAGE1", "ATTRS"});
    ASSERT_NE(attrs, nullptr);
    const char16_t *xfdl = u"http://www.tamberly.example/XFDL/6.5";
    // The setter takes a URI and no prefix, so the namespace needs a prefix already bound at the
    // node. The root binds custom and xfdl, which is why these calls succeed and the one with the
    // undeclared URI does not.
    ASSERT_EQ(ZFLSetAttributeW(attrs, u"urn:example:custom", u"added", u"1"), 0);
    ASSERT_EQ(ZFLSetAttributeW(attrs, xfdl, u"own", u"2"), 0);
    ASSERT_EQ(ZFLSetAttributeW(attrs, nullptr, u"bare", u"3"), 0);
    ASSERT_EQ(ZFLSetAttributeW(attrs, nullptr, u"plain", u"4"), 0) << "an existing attribute takes the value";
    clear_errors();
    EXPECT_EQ(ZFLSetAttributeW(attrs, u"urn:example:undeclared", u"x", u"5"), -1);
    // Refused with its reason: no prefix is bound to the namespace at the node.
    const std::vector<ErrorRec> records = thread_errors();
    // The result points into records, so the list is kept in a variable that outlives the checks
    // on it.
    const ErrorRec *refused = find_error(records, TB_MSG_INVALID_PARAMETERS);
    ASSERT_NE(refused, nullptr);
    // A search backwards from position 0 can match only at the start, so this checks how the text
    // begins and leaves open what follows.
    EXPECT_EQ(narrow(refused->text.c_str()).rfind("ZFLSetAttribute: no prefix is bound to the namespace "
                                                  "urn:example:undeclared", 0),
              0u)
        << narrow(refused->text.c_str());

    TBWChar **uris = nullptr, **names = nullptr;
    int32_t uriCount = 0, nameCount = 0;
    ASSERT_EQ(ZFLGetAttributeListW(attrs, &uris, &uriCount, &names, &nameCount), 0);
    std::vector<std::string> u = texts(uris, uriCount), n = texts(names, nameCount);
    ASSERT_EQ(u.size(), n.size());
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t i = 0; i < u.size(); ++i) pairs.emplace_back(n[i], u[i]);
    std::sort(pairs.begin(), pairs.end());
    // The name comes first in each pair. The attribute plain is listed once, as setting it changed
    // the existing one, and bare keeps no namespace even though lookups treat it as an XFDL
    // attribute.
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"added", kCustom},
                                                                       {"bare", "<none>"},
                                                                       {"flag", kCustom},
                                                                       {"mark", kXfdl65},
                                                                       {"own", kXfdl65},
                                                                       {"plain", "<none>"},
                                                                       {"sid", "<none>"}}))
        << "the undeclared namespace left nothing behind";
    TBWChar *value = nullptr;
    ASSERT_EQ(ZFLGetAttributeW(attrs, nullptr, u"plain", &value), 0);
    EXPECT_EQ(text_of(value), "4");
    // All four addresses may be missing together here, whereas the methods in the last test refuse
    // a missing result address.
    EXPECT_EQ(ZFLGetAttributeListW(attrs, nullptr, nullptr, nullptr, nullptr), 0);

    // Removal follows the same rule as lookup: plain has no namespace but is removed when named in
    // the element's own one. Removing an attribute that is not there, on the next line, succeeds
    // too.
    ASSERT_EQ(ZFLRemoveAttributeW(attrs, xfdl, u"plain"), 0) << "the unqualified one stands for it";
    ASSERT_EQ(ZFLRemoveAttributeW(attrs, nullptr, u"absent"), 0);
    ASSERT_EQ(ZFLGetAttributeW(attrs, nullptr, u"plain", &value), 0);
    EXPECT_EQ(value, nullptr);
}

TEST(NodeCompatNamespaces, XFDLAttributes) {
    // The form is read anew for each version, because the loop body removes attributes. Versions
    // before 6 also take the path where the source has no globals.
    for (const char *version : {"6.5", "5.0", "4.4", "1.0"}) {
        SCOPED_TRACE(version);
        Form form;
        ASSERT_TRUE(read_form(reference_form(version), form));
        VQSObject attrs = at(form.node, {"PAGE1", "ATTRS"});
        ASSERT_NE(attrs, nullptr);
        TBWChar **names = nullptr;
        int32_t count = 0;
        ASSERT_EQ(ZFLGetXFDLAttributeListW(attrs, &names, &count), 0);
        std::vector<std::string> listed = texts(names, count);
        std::sort(listed.begin(), listed.end());
        // The names come without their prefix, so xfdl:mark is listed as mark. The fourth
        // attribute, custom:flag, is foreign and left out.
        EXPECT_EQ(listed, (std::vector<std::string>{"mark", "plain", "sid"}))
            << "unqualified attributes of an XFDL element are XFDL attributes";
        ASSERT_EQ(ZFLSetXFDLAttributeW(attrs, u"mark", u"m2"), 0);
        TBWChar *value = nullptr;
        ASSERT_EQ(ZFLGetXFDLAttributeW(attrs, u"mark", &value), 0);
        EXPECT_EQ(text_of(value), "m2");
        ASSERT_EQ(ZFLRemoveXFDLAttributeW(attrs, u"mark"), 0);
        // The sid is removed like any other attribute. Afterwards only plain is listed, and a
        // lookup of sid gives null with a return of 0.
        ASSERT_EQ(ZFLRemoveXFDLAttributeW(attrs, u"sid"), 0);
        ASSERT_EQ(ZFLGetXFDLAttributeListW(attrs, &names, &count), 0);
        EXPECT_EQ(texts(names, count), std::vector<std::string>{"plain"});
        ASSERT_EQ(ZFLGetXFDLAttributeW(attrs, u"sid", &value), 0);
        EXPECT_EQ(value, nullptr) << "the sid is gone whatever the form's version";
    }
    // Only foreign attributes: none and 0.
    Form form;
    ASSERT_TRUE(read_form(reference_form(), form));
    VQSObject note = at(form.node, {"PAGE1", "NAME", "custom:note"});
    ASSERT_EQ(ZFLSetAttributeW(note, u"urn:example:custom", u"a", u"1"), 0);
    // Both results start with values that the call has to overwrite. The address is only a pointer
    // that is not null and is never read through; a call that found nothing and left its results
    // alone would fail the two checks below.
    TBWChar **names = reinterpret_cast<TBWChar **>(&form);
    int32_t count = 9;
    ASSERT_EQ(ZFLGetXFDLAttributeListW(note, &names, &count), 0);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(count, 0);
}

// Every method with a result address refuses a missing one (message 107) rather than
// write through it.
TEST(NodeCompatNamespaces, MissingResultAddressesAreRefused) {
    Form form;
    ASSERT_TRUE(read_form(reference_form(), form));
    VQSObject value = at(form.node, {"PAGE1", "NAME", "value"});
    ASSERT_NE(value, nullptr);
    // The calls are wrapped so that methods with different return types and parameters fit one
    // table, each returning int32_t for the comparison with -1. Apart from the missing address the
    // arguments name nodes and attributes of the form, so the refusal can be put down to the
    // address.
    struct Case {
        const char *what;
        std::function<int32_t()> call;
    } cases[] = {
        {"ZFLGetNodeType", [&] { return int32_t(ZFLGetNodeType(value, nullptr)); }},
        {"ZFLGetType", [&] { return ZFLGetTypeW(value, nullptr); }},
        {"ZFLGetIdentifier", [&] { return ZFLGetIdentifierW(value, nullptr); }},
        {"ZFLGetLocalName", [&] { return ZFLGetLocalNameW(value, nullptr); }},
        {"ZFLGetPrefixFromNamespaceURI", [&] { return ZFLGetPrefixFromNamespaceURIW(value, u"urn:x", nullptr); }},
        {"ZFLIsXFDL", [&] { return ZFLIsXFDL(value, nullptr); }},
        {"ZFLGetVersion", [&] { return ZFLGetVersion(value, nullptr); }},
        {"ZFLGetXFDLAttribute", [&] { return ZFLGetXFDLAttributeW(value, u"compute", nullptr); }},
        {"ZFLGetAttribute", [&] { return ZFLGetAttributeW(value, nullptr, u"compute", nullptr); }},
        {"ZFLGetComputation", [&] { return ZFLGetComputationW(value, nullptr); }},
        {"ZFLGetReference", [&] { return int32_t(ZFLGetReferenceW(value, nullptr)); }},
        {"ZFLGetActiveForComputationalSystem", [&] { return int32_t(ZFLGetActiveForComputationalSystem(value, nullptr)); }},
        {"ZFLCreateCell", [&] { return ZFLCreateCellW(at(form.node, {"PAGE1"}), u"C", u"g", nullptr); }},
    };
    // The records are cleared before each call, so message 107 has to come from the method named
    // in the row and not from the one before it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_errors();
        EXPECT_EQ(c.call(), -1);
        EXPECT_NE(find_error(thread_errors(), 107), nullptr);
    }
}

} // namespace

// GoogleTest takes ownership of the environment, sets it up before the first test and tears it
// down after the last. It must be added before the run starts, since the tests read forms as soon
// as they begin.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
