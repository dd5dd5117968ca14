// Data on form nodes, forms and the process, the lookups by child numbers and in lists,
// and the by-reference literal read, end to end: the library's flat functions reach the
// core's through the procedure table, and the core's reach hand-made form nodes through
// the library's form-node functions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Parser_impl.h"
#include "VQSUserData.h"
#include "core_report.h"
#include "form_node_fake.h"
#include "forms/form_data.h"
#include "forms/literal_bridges.h"
#include "forms/write_statement.h"
#include "legacy_link_fixture.h"
#include "objects/object_system.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_varargs.h"

namespace {

using formnodefake::Node;
using formnodefake::Tree;

// The three fields the tests compare for a reported error. The defaulted equality lets a whole
// vector of records be matched at once, so a missing, additional or reordered record fails the
// test.
struct Rec {
    int32_t location, message, cause;
    bool operator==(const Rec &) const = default;
};
std::vector<Rec> g_records;
std::string g_lastExtra;
// Runs once per reported error while installed. The additional text arrives as a pointer, so it is
// copied into a string that can be read after the call, with null stored as empty. Clearing
// g_records does not reset g_lastExtra: it keeps the text of the latest record, even one from an
// earlier test.
void sink(const tb::core::ErrorRecordArgs &r) {
    g_records.push_back({r.location, r.message, r.cause});
    g_lastExtra = r.extra ? r.extra : "";
}

// Gives each test a fresh small form and an error sink that collects what the core reports. The
// records are global, so a test that checks them in stages clears them between stages.
class FormData : public tbtest::LegacyLink {
  protected:
    void SetUp() override {
        // If the base setup fails, this returns at once and the form is never built.
        ASSERT_NO_FATAL_FAILURE(LegacyLink::SetUp());
        g_records.clear();
        tb::core::set_error_sink(&sink);
        // A form: a top node with three pages; the third page has two items.
        form = tree.add(nullptr, "form");
        for (const char *p : {"P0", "P1", "P2"}) pages.push_back(tree.add(form, p));
        // Both items hang under the third page, which makes their paths 2,0 and 2,1. The first two
        // pages stay without children, and the lookup test relies on that.
        items.push_back(tree.add(pages[2], "I0", "first"));
        items.push_back(tree.add(pages[2], "I1", "second"));
    }
    void TearDown() override {
        tree.clear();
        // The sink goes before the base teardown, so what that teardown reports does not reach
        // g_records.
        tb::core::set_error_sink(nullptr);
        LegacyLink::TearDown();
    }
    Tree tree;
    Node *form = nullptr;
    std::vector<Node *> pages, items;
};

// ---- lookup by child numbers ----

TEST_F(FormData, ChildNumbersLeadFromTheStartNode) {
    // The numbers travel as ints and count as 16-bit values: 0x10002 is 2, 0x1FFFF is -1.
    struct Case {
        // The lookups run while this array is being initialised, before the loop. The check for no
        // records after the loop therefore covers all twelve calls. Each path ends at the first
        // number that narrows to -1: in 1, 0x1FFFF, 5 the second number has the low bits 0xFFFF,
        // so the 5 is not used and the answer is the second page.
        const char *what;
        void *found;
        Node *expected;
    } cases[] = {
        {"only the end", ZFLGetByNumber(form->obj(), -1), form},
        {"0", ZFLGetByNumber(form->obj(), 0, -1), pages[0]},
        {"2", ZFLGetByNumber(form->obj(), 2, -1), pages[2]},
        {"2, 0", ZFLGetByNumber(form->obj(), 2, 0, -1), items[0]},
        {"2, 1", ZFLGetByNumberW(form->obj(), 2, 1, -1), items[1]},
        {"below 0 stays on the first child", ZFLGetByNumber(form->obj(), -7, -1), pages[0]},
        {"narrowed to 2", ZFLGetByNumber(form->obj(), 0x10002, -1), pages[2]},
        {"narrowed to the end", ZFLGetByNumber(form->obj(), 1, 0x1FFFF, 5), pages[1]},
        {"no fourth page", ZFLGetByNumber(form->obj(), 3, -1), nullptr},
        {"no third item", ZFLGetByNumber(form->obj(), 2, 2, -1), nullptr},
        {"a page without items", ZFLGetByNumber(form->obj(), 0, 0, -1), nullptr},
        {"below a leaf", ZFLGetByNumber(form->obj(), 2, 0, 0, -1), nullptr},
    };
    for (const Case &c : cases) EXPECT_EQ(c.found, c.expected ? c.expected->obj() : nullptr) << c.what;
    EXPECT_TRUE(g_records.empty()) << "not finding a node is no error";
    // A missing start node, unlike a path that leads nowhere, is reported. Since nothing was
    // recorded before, the single record expected next must come from this call.
    EXPECT_EQ(ZFLGetByNumber(nullptr, 0, -1), nullptr);
    EXPECT_EQ(g_records, (std::vector<Rec>{{12010, 107, 0}}));
}

// ---- user data on nodes ----

TEST_F(FormData, UserDataIsKeptOnItsNode) {
    int a = 1, b = 2;
    EXPECT_EQ(ZFLGetUserData(items[0]->obj()), nullptr);
    ZFLSetUserData(items[0]->obj(), &a);
    ZFLSetUserData(items[1]->obj(), &b);
    EXPECT_EQ(ZFLGetUserData(items[0]->obj()), &a);
    EXPECT_EQ(ZFLGetUserData(items[1]->obj()), &b);
    // Storing again on the same node replaces the first pointer rather than adding a property,
    // which is why the size checked below is 1.
    ZFLSetUserData(items[0]->obj(), &b);
    EXPECT_EQ(ZFLGetUserData(items[0]->obj()), &b);
    EXPECT_TRUE(g_records.empty());
    // Kept as a typed value under the numeric property 12006 alone, held by the node only.
    ASSERT_EQ(items[0]->properties.size(), 1u);
    // Bound by reference to the node's own entry, so no reference to the value object is added and
    // the count of 1 read below is the node's alone.
    auto &[key, value] = *items[0]->properties.begin();
    EXPECT_EQ(key, std::make_pair(0u, 12006u));
    intptr_t raw = 0;
    ASSERT_EQ(VQUDGetRaw(value, &raw), 0);
    EXPECT_EQ(raw, reinterpret_cast<intptr_t>(&b));
    int32_t refs = 0;
    ASSERT_EQ(VQSObject_GetRefCount(value, &refs), 0);
    EXPECT_EQ(refs, 1);
    // Reading takes no reference away from the node.
    EXPECT_EQ(ZFLGetUserData(items[0]->obj()), &b);
    ASSERT_EQ(VQSObject_GetRefCount(value, &refs), 0);
    EXPECT_EQ(refs, 1);
}

// Location 12006 belongs to the read and 12007 to the store. Message 107 marks a missing argument,
// with cause 0; message 118 marks a failed inner call, with that call's status as the cause.
TEST_F(FormData, UserDataFailures) {
    int a = 1;
    EXPECT_EQ(ZFLGetUserData(nullptr), nullptr);
    ZFLSetUserData(nullptr, &a);
    EXPECT_EQ(g_records, (std::vector<Rec>{{12006, 107, 0}, {12007, 107, 0}}));
    g_records.clear();
    items[0]->propertyStatus = 3;
    // The read has no status to return, so null can mean either "never set" or "failed"; only the
    // record tells the two apart.
    EXPECT_EQ(ZFLGetUserData(items[0]->obj()), nullptr);
    ZFLSetUserData(items[0]->obj(), &a);
    // The property store answers -1 after its own record of the node's status.
    EXPECT_EQ(g_records, (std::vector<Rec>{{12006, 118, 3}, {12007, 118, -1}}));
}

// ---- data on forms ----

TEST_F(FormData, FormDataIsKeptOnTheTopNode) {
    int a = 1, b = 2;
    // Stored through an item two levels down and, on the next line, through a page. Both values
    // must climb to the top node, where the caller's key becomes the property number, as the
    // checks on 77 below show.
    EXPECT_EQ(ZFLSetFormData(items[1]->obj(), 77, &a), 0);
    EXPECT_EQ(ZFLSetFormData(pages[0]->obj(), 78, &b), 0);
    void *got = nullptr;
    EXPECT_EQ(ZFLGetFormData(pages[1]->obj(), 77, &got), 0) << "any node of the form reads it";
    EXPECT_EQ(got, &a);
    EXPECT_EQ(ZFLGetFormData(form->obj(), 78, &got), 0);
    EXPECT_EQ(got, &b);
    EXPECT_EQ(form->properties.count({0u, 77u}), 1u);
    EXPECT_TRUE(items[1]->properties.empty());
    EXPECT_TRUE(g_records.empty());
}

TEST_F(FormData, FormDataForAKeyThatHoldsNothing) {
    // Taken before the read, so that the comparison below shows an empty key leaves the error seed
    // as it was. The answer 150 is the only sign that nothing is stored.
    const int32_t seed = ZEGetErrorSeed();
    int other = 0;
    // Starts non-null, so the null seen afterwards proves that the call cleared it.
    void *got = &other;
    EXPECT_EQ(ZFLGetFormData(items[0]->obj(), 79, &got), 150);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(ZEGetErrorSeed(), seed);
    EXPECT_TRUE(g_records.empty());
}

TEST_F(FormData, FormDataFailures) {
    int a = 1;
    void *got = &a;
    // The calls run in order as the array is initialised and each must add exactly one record, so
    // record i belongs to case i. The size assertion guards that pairing, and the indexing, when a
    // case is added.
    struct Case {
        const char *what;
        int16_t status;
        Rec record;
    } cases[] = {
        {"set, no node", ZFLSetFormData(nullptr, 5, &a), {12024, 107, 0}},
        {"set, key 0", ZFLSetFormData(form->obj(), 0, &a), {12024, 107, 0}},
        {"get, no node", ZFLGetFormData(nullptr, 5, &got), {12025, 107, 0}},
        {"get, key 0", ZFLGetFormData(form->obj(), 0, &got), {12025, 107, 0}},
        {"get, no result place", ZFLGetFormData(form->obj(), 5, nullptr), {12025, 107, 0}},
    };
    ASSERT_EQ(g_records.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].status, -1) << cases[i].what;
        EXPECT_EQ(g_records[i], cases[i].record) << cases[i].what;
    }
    EXPECT_EQ(got, nullptr) << "the result is cleared first";
    // A node outside any form, and a form whose property store fails.
    Tree loose;
    // A node with no form above it fails with cause 0, whereas a failing property store gives the
    // set function cause -1.
    Node *orphan = loose.add(nullptr, "<no form>");
    g_records.clear();
    EXPECT_EQ(ZFLSetFormData(orphan->obj(), 5, &a), -1);
    form->propertyStatus = 9;
    EXPECT_EQ(ZFLSetFormData(items[0]->obj(), 5, &a), -1);
    // The read returns the store's own status, 9, while the set above turns the same failure into
    // -1. Callers cannot test both functions for the same value.
    EXPECT_EQ(ZFLGetFormData(items[0]->obj(), 5, &got), 9);
    EXPECT_EQ(g_records, (std::vector<Rec>{{12024, 118, 0}, {12024, 118, -1}, {12025, 118, 9}}));
}

// ---- process-wide data ----

TEST_F(FormData, TheAppVersionKeyKeepsItsOwnCopy) {
    char buffer[] = "6.5.0 build 12";
    ASSERT_EQ(ZFLSetGlobalData(12051, buffer), 0);
    // Overwrites the caller's buffer after the store. The new text is shorter than the 15 bytes of
    // the array, so it fits.
    std::strcpy(buffer, "changed");
    void *got = nullptr;
    ASSERT_EQ(ZFLGetGlobalData(12051, &got), 0);
    ASSERT_NE(got, static_cast<void *>(buffer));
    EXPECT_STREQ(static_cast<const char *>(got), "6.5.0 build 12");
    // Replacing and clearing free the previous copies (the leak checker sees the rest).
    ASSERT_EQ(ZFLSetGlobalData(12051, buffer), 0);
    // The pointer must be fetched again after each store, because the copy it pointed to is freed
    // when it is replaced.
    ASSERT_EQ(ZFLGetGlobalData(12051, &got), 0);
    EXPECT_STREQ(static_cast<const char *>(got), "changed");
    // Null empties the key, yet reading it then answers 0 with a null result, unlike the 111 that
    // a key with nothing under it gives in the next test.
    ASSERT_EQ(ZFLSetGlobalData(12051, nullptr), 0);
    ASSERT_EQ(ZFLGetGlobalData(12051, &got), 0);
    EXPECT_EQ(got, nullptr);
    EXPECT_TRUE(g_records.empty());
}

TEST_F(FormData, OtherKeysKeepThePointerGiven) {
    char buffer[] = "mine";
    ASSERT_EQ(ZFLSetGlobalData(52002, buffer), 0);
    void *got = nullptr;
    ASSERT_EQ(ZFLGetGlobalData(52002, &got), 0);
    EXPECT_EQ(got, static_cast<void *>(buffer));
    // Set to something non-null, so the null below can only come from the call.
    got = buffer;
    EXPECT_EQ(ZFLGetGlobalData(52003, &got), 111) << "nothing under the key";
    EXPECT_EQ(got, nullptr);
    EXPECT_TRUE(g_records.empty()) << "an absent key is an answer";
    // Key 0 is refused by both functions, and so is a missing result place. Location 12022 is the
    // store, 12023 the read.
    EXPECT_EQ(ZFLSetGlobalData(0, buffer), -1);
    EXPECT_EQ(ZFLGetGlobalData(0, &got), -1);
    EXPECT_EQ(ZFLGetGlobalData(52002, nullptr), -1);
    EXPECT_EQ(g_records, (std::vector<Rec>{{12022, 107, 0}, {12023, 107, 0}, {12023, 107, 0}}));
}

// Writers of the copied key race: each store frees the copy it replaced, so two unlocked
// writers could free one copy twice. Run under the sanitizers (ThreadSanitizer included).
TEST_F(FormData, WritersOfTheCopiedKeyTakeTurns) {
    // Both threads add to this count, hence the atomic.
    std::atomic<int> failures{0};
    auto writer = [&](const char *text) {
        for (int i = 0; i < 20000; ++i) {
            if (ZFLSetGlobalData(12051, const_cast<char *>(text)) != 0) ++failures;
            void *got = nullptr;
            // The pointer may be the other thread's copy and may already have been freed, so it is
            // only compared with null and never read. Null is itself a failure, because both
            // writers store only non-null text.
            if (ZFLGetGlobalData(12051, &got) != 0 || !got) ++failures;
        }
    };
    std::thread one(writer, "one"), two(writer, "two");
    one.join();
    two.join();
    EXPECT_EQ(failures.load(), 0);
    void *got = nullptr;
    // Both threads have ended, so no store can free the copy while its text is read here.
    ASSERT_EQ(ZFLGetGlobalData(12051, &got), 0);
    const std::string last = static_cast<const char *>(got);
    EXPECT_TRUE(last == "one" || last == "two") << last;
    EXPECT_EQ(ZFLSetGlobalData(12051, nullptr), 0);
}

// ---- literals in lists ----

TEST_F(FormData, LiteralInListSearchesLeavesAfterTheSkippedEntries) {
    // list: a, b, (c, (d), e), f, and a leaf without a literal.
    Tree t;
    Node *list = t.add(nullptr, "list");
    t.add(list, "", "a");
    t.add(list, "", "b");
    // Carries a literal that one case searches for and must not find: a node with children is only
    // a way to its leaves.
    Node *nested = t.add(list, "", "not searched: it has children");
    t.add(nested, "", "c");
    Node *deeper = t.add(nested, "");
    t.add(deeper, "", "d");
    t.add(nested, "", "e");
    t.add(list, "", "f");
    t.add(list, "")->hasLiteral = false;
    Node *empty = t.add(nullptr, "empty");
    struct Case {
        const char *literal;
        // Counts the direct entries of the list, not the leaves. The entries are a, b, the nested
        // node, f and the leaf without a literal, numbered 0 to 4. Skipping 2 starts at the nested
        // node, so d and e are found; skipping 3 passes over it whole, so c is missed and f is
        // found; skipping 4 misses f too. A negative count acts as 0.
        int32_t skip;
        int16_t expected;
    } cases[] = {
        {"a", 0, 0},  {"a", -3, 0}, {"a", 1, -1}, {"b", 1, 0},  {"c", 0, 0},  {"d", 2, 0},
        {"e", 2, 0},  {"c", 3, -1}, {"f", 3, 0},  {"f", 4, -1}, {"f", 99, -1}, {"A", 0, -1},
        {"", 0, -1},  {"not searched: it has children", 0, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZFLLiteralInList(list->obj(), c.literal, c.skip), c.expected) << c.literal << " skip " << c.skip;
    EXPECT_EQ(ZFLLiteralInListW(list->obj(), u"e", 0), 0) << "the wide form reads the same list";
    EXPECT_EQ(ZFLLiteralInList(empty->obj(), "a", 0), -1);
    // A null list answers -1 like a literal that is not there, and leaves no record.
    EXPECT_EQ(ZFLLiteralInList(nullptr, "a", 0), -1);
    EXPECT_TRUE(g_records.empty());
}

// ---- the by-reference literal read across string kinds ----

TEST_F(FormData, LiteralByReferenceClearsTheResultWhenNothingIsFound) {
    char sentinel[] = "stale";
    char *narrow = sentinel;
    EXPECT_EQ(tb::core::ZFLGetLiteralByRefAToWByProc(form->obj(), nullptr, "I1", 0, &narrow), 0);
    EXPECT_STREQ(narrow, "second");
    // Made stale again before the search that fails. The status is 0 whether or not the node is
    // found, so a null result is the only sign of a miss, and a result left untouched would look
    // like a hit.
    narrow = sentinel;
    EXPECT_EQ(tb::core::ZFLGetLiteralByRefAToWByProc(form->obj(), nullptr, "missing", 0, &narrow), 0);
    EXPECT_EQ(narrow, nullptr);
    TBWChar wsentinel[] = u"stale";
    TBWChar *wide = wsentinel;
    EXPECT_EQ(tb::core::ZFLGetLiteralByRefWToAByProc(form->obj(), nullptr, u"I0", 0, &wide), 0);
    // A string cannot be built from a null pointer, so a missing result is replaced by a text that
    // fails the comparison.
    EXPECT_EQ(std::u16string(wide ? wide : u"<null>"), u"first");
    wide = wsentinel;
    EXPECT_EQ(tb::core::ZFLGetLiteralByRefWToA(form->obj(), u"missing", 0, &wide), 0);
    EXPECT_EQ(wide, nullptr);
    EXPECT_TRUE(g_records.empty());
}

// ---- writing one statement through the form's parser ----

struct WriteCall {
    VQSObject node, pool, secondNode;
    int32_t firstCode, secondCode;
};
std::vector<WriteCall> g_writes;
int32_t g_writeStatus = 0;
// Stands in the parser's write slot. It notes its arguments and fills in 11 and 22, values the
// test looks for in its own variables, whatever status it then returns.
int32_t parser_write_option(VQSObject, VQSObject node, VQSObject pool, int32_t firstCode, int32_t secondCode,
                            VQSObject secondNode, int32_t *firstResult, int32_t *secondResult) {
    g_writes.push_back({node, pool, secondNode, firstCode, secondCode});
    if (firstResult) *firstResult = 11;
    if (secondResult) *secondResult = 22;
    return g_writeStatus;
}

TEST_F(FormData, StatementsAreWrittenByTheParserOfTheFormsType) {
    g_writes.clear();
    g_writeStatus = 0;
    // Non-zero, so the zeros checked after the refused write show that the results are cleared
    // even when no parser is found.
    int32_t first = 5, second = 6;
    VQSObject pool = pages[0]->obj(); // any object: the parser only receives it
    // Passes the same codes, second node and result places each time; only the node and the pool
    // vary between calls.
    auto write = [&](VQSObject node, VQSObject p) {
        return tb::core::ZFLWriteStatement(node, p, nullptr, 3, 4, nullptr, nullptr, items[1]->obj(), &first,
                                           &second, nullptr, nullptr);
    };
    // No parser for the form's type yet.
    EXPECT_EQ(write(items[0]->obj(), pool), -1);
    EXPECT_EQ(g_records, (std::vector<Rec>{{12159, 12502, 0}}));
    EXPECT_EQ(g_lastExtra, "application/vnd.xfdl");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    // A parser registered for the type, and one for another type.
    // The parser interface's class, with a write method of its own at its level.
    tb::core::TableBuffer own(Parser_Slot_ParserWriteOption + 1, 0x01010300u);
    own.set(Parser_Slot_ParserWriteOption, reinterpret_cast<VQSProc>(&parser_write_option));
    ASSERT_EQ(tb::core::register_class_tables(u"com.vexo.xfdl.Parser", 0x01010300u, 0x01000300u,
                                              tb::core::kGenericInterfaceClass, tb::core::kGenericInterfaceVersion,
                                              0x402, {nullptr, nullptr, own.epv()}, nullptr, 0),
              0);
    VQSObject parser = tb::core::VQSObject_AllocateObjectImpl(u"com.vexo.xfdl.Parser", 0x01000300u, 0, 0);
    ASSERT_NE(parser, nullptr);
    // The type is registered in parts: the two halves of "application/vnd.xfdl" after the word
    // MIME. This is what the node's type has to match.
    const char16_t *xfdl[] = {u"MIME", u"application", u"vnd.xfdl"};
    ASSERT_EQ(tb::core::VQXRegisterInterface(tb::core::VQXGetGlobalVQX(), parser, u"com.vexo.xfdl.Parser",
                                             0x01000300u, 0x01000300u, 1, 0, xfdl, 3, nullptr),
              0);
    // Gives up the test's own reference. The writes below still reach the parser, so the
    // registration keeps it alive.
    VQSObject_ReleaseRef(parser);
    g_records.clear();
    EXPECT_EQ(write(items[0]->obj(), pool), 0);
    ASSERT_EQ(g_writes.size(), 1u);
    EXPECT_EQ(g_writes[0].node, items[0]->obj());
    EXPECT_EQ(g_writes[0].pool, pool);
    EXPECT_EQ(g_writes[0].secondNode, items[1]->obj());
    EXPECT_EQ(g_writes[0].firstCode, 3);
    EXPECT_EQ(g_writes[0].secondCode, 4);
    EXPECT_EQ(first, 11);
    EXPECT_EQ(second, 22);
    EXPECT_TRUE(g_records.empty());
    // The type's parameters do not matter; another type finds no parser.
    items[0]->mimeType = "application/vnd.xfdl; content-encoding=\"base64-gzip\"";
    EXPECT_EQ(write(items[0]->obj(), pool), 0);
    items[0]->mimeType = "text/plain";
    EXPECT_EQ(write(items[0]->obj(), pool), -1);
    EXPECT_EQ(g_lastExtra, "text/plain");
    // A parser that fails: its failure is passed on.
    items[0]->mimeType = "application/vnd.xfdl";
    g_writeStatus = 9;
    g_records.clear();
    EXPECT_NE(write(items[0]->obj(), pool), 0);
    ASSERT_FALSE(g_records.empty());
    // Only the last record is checked, since others may come before the one that the write
    // function adds itself.
    EXPECT_EQ(g_records.back().location, 12159);
    EXPECT_EQ(g_records.back().message, 118);
    // The node and the pool are required.
    g_records.clear();
    EXPECT_EQ(write(nullptr, pool), -1);
    EXPECT_EQ(write(items[0]->obj(), nullptr), -1);
    EXPECT_EQ(g_records, (std::vector<Rec>{{12159, 107, 0}, {12159, 107, 0}}));
    // Three writes reached the parser: the plain one, the one whose type has parameters, and the
    // one that failed with 9. The text/plain call and the two with a null argument were turned
    // away before it.
    EXPECT_EQ(g_writes.size(), 3u);
}

} // namespace
