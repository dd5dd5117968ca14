// The object model manager with the system started: the XFDL version table and blank
// forms by version, choices by vote, node factories exact and by version range, the
// read lock taken again by a reader while a registration waits, and the parser list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "NodeFactory.h"
#include "manager/manager_internal.h"
#include "spine_fixture.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_util_system.h"
#include "tamberly/xfdl_namespace.h"

using namespace spinetest;
namespace mgr = tb::formmodel::manager;

namespace {

class Manager : public ::testing::Test {
  protected:
    void SetUp() override {
        NEED_DOM();
        om.o = manager();
        ASSERT_NE(om.o, nullptr);
        clear_errors();
    }
    Ref om;
};

// Every row maps to the namespace its number names, and the namespace strings are the
// system's base URI: checked against the version conversion of the API library.
TEST_F(Manager, VersionTableRowsNameTheirNamespaces) {
    int32_t count = 0;
    const mgr::VersionRow *rows = mgr::version_table(&count);
    ASSERT_EQ(count, 33);
    EXPECT_EQ(rows[0].number, 0x06050300u);
    EXPECT_EQ(rows[32].number, 0x01000300u);
    for (int32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_LT(rows[i].number, rows[i - 1].number) << "descending";
        }
        TBWChar *text = nullptr;
        ASSERT_EQ(ZUConvertVersionNumberToStringW(rows[i].number, &text), 0);
        std::string dotted = a(text); // "major.minor.patch"
        cp_freeW(text);
        std::string majorMinor = dotted.substr(0, dotted.rfind('.'));
        EXPECT_EQ(a(rows[i].ns), std::string(TB_NAMESPACE_BASE_URI) + "/XFDL/" + majorMinor);
    }
    uint32_t number = 0;
    ASSERT_EQ(ZUConvertVersionStringToNumberW(u"4.4.3", &number), 0);
    EXPECT_EQ(number, 0x04043300u);
    EXPECT_EQ(a(mgr::namespace_of_version(number)), std::string(TB_NAMESPACE_BASE_URI) + "/XFDL/4.4");
    EXPECT_EQ(mgr::namespace_of_version(0x06030300u), nullptr);
}

TEST_F(Manager, BlankFormsByVersion) {
    ParserRole role;
    Ref parser(add_parser(om, &role));
    struct Case {
        const char16_t *version;
        int32_t status;
        const char *ns; // of the blank form's root
    } cases[] = {
        {u"4.4.3", 0, "/XFDL/4.4"}, {u"4.4.2", 0, "/XFDL/4.4"}, {u"6.5.0", 0, "/XFDL/6.5"},
        {u"1.0.0", 0, "/XFDL/1.0"}, {u"6.3.0", -1, nullptr},    {u"6.5", -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(a(c.version));
        clear_errors();
        Ref root;
        EXPECT_EQ(ObjectModelManager_CreateBlankDOMFormWithVersionW(om, c.version, root.out()), c.status);
        if (c.status == 0) {
            ASSERT_NE(root.o, nullptr);
            TBWChar *ns = nullptr;
            Node_GetNamespaceURIW(root, &ns);
            EXPECT_EQ(take(ns), std::string(TB_NAMESPACE_BASE_URI) + c.ns);
            // A blank form gets its record and its version option.
            Ref document;
            Node_GetOwnerDocument(root, document.out());
            void *record = nullptr;
            ASSERT_EQ(FormModel_GetGlobals(document, &record), 0);
            EXPECT_EQ(static_cast<TBFormGlobals *>(record)->computeState, TB_COMPUTE_RUNNING);
        } else {
            EXPECT_EQ(root.o, nullptr);
            const std::vector<ErrorRec> records = thread_errors();
            const ErrorRec *r = find_error(records, TB_MSG_CALL_FAILED, 108631);
            ASSERT_NE(r, nullptr);
            EXPECT_NE(r->text.find(c.version), std::u16string::npos) << "the version string names the failure";
        }
    }
}

// The vote table: who wins the blank form of a namespace and the read of a content type.
TEST_F(Manager, VotesChooseTheFirstOfTheHighestScores) {
    // Blank forms: scores of parsers registered in this order (after those of earlier
    // tests, which vote 95 for XFDL namespaces: a foreign namespace keeps them out).
    struct Case {
        const char *name;
        std::vector<int32_t> scores;
        int winner; // index, -1 none
    } cases[] = {
        {"equal scores: the first registered", {40, 40}, 0},
        {"a strictly higher later score", {40, 60, 60}, 1},
        {"nobody above 0", {0, -5}, -1},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string type = u"application/x-vote-" + std::u16string(1, static_cast<char16_t>(u'a' + round++));
        std::vector<ParserRole> role(c.scores.size());
        std::vector<Ref> parsers(c.scores.size());
        for (size_t i = 0; i < c.scores.size(); ++i) {
            role[i].acceptType = type;
            role[i].readScore = c.scores[i];
            role[i].failParse = true; // the parse shows who won
            parsers[i].o = add_parser(om, &role[i]);
        }
        clear_errors();
        Ref pool(make_pool("<x/>"));
        Ref root;
        EXPECT_EQ(ObjectModelManager_ReadDOMFormW(om, pool, type.c_str(), 0, root.out()), -1);
        for (size_t i = 0; i < c.scores.size(); ++i) EXPECT_EQ(role[i].parses, static_cast<int>(i) == c.winner ? 1 : 0);
        if (c.winner < 0) {
            // No parser: 12502 with the content type.
            const std::vector<ErrorRec> records = thread_errors();
            const ErrorRec *r = find_error(records, 12502, 108622);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->text.find(type), 0u);
        }
        DPClose(pool.out());
    }
}

TEST_F(Manager, NoParserForANamespaceNamesIt) {
    Ref root;
    EXPECT_EQ(ObjectModelManager_CreateBlankDOMFormW(om, u"urn:not-a-form", root.out()), -1);
    const std::vector<ErrorRec> records = thread_errors();
    const ErrorRec *r = find_error(records, 12502, 108634);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->text.find(u"urn:not-a-form"), std::u16string::npos);
}

// ---- node factories ----

VQSObject new_factory() {
    static bool registered = false;
    if (!registered) {
        static const VQSProc slots[] = {nullptr, nullptr};
        EXPECT_EQ(register_own_table(u"tb.test.SpineFactory", u"com.vexo.VQSObject", 0x02011300u, 1, slots), 0);
        registered = true;
    }
    return VQSObject_AllocateObjectW(u"tb.test.SpineFactory", 0x01000300u, 0, 0);
}

std::string ns_of(const char *version) { return std::string(TB_NAMESPACE_BASE_URI) + "/XFDL/" + version; }
std::u16string w(const std::string &s) { return std::u16string(s.begin(), s.end()); }

TEST_F(Manager, NodeFactoriesExactBeforeRanges) {
    Ref exact(new_factory()), r61(new_factory()), r61b(new_factory()), r63(new_factory()), replaced(new_factory());
    const std::u16string prefix = w(std::string(TB_NAMESPACE_BASE_URI) + "/XFDL/");
    // Ranges of the element "rangetest": 6.1-6.5 (twice, equal minimums) and 6.3-6.5.
    ASSERT_EQ(ObjectModelManager_RegisterNodeFactoryRangeW(om, r61, prefix.c_str(), 0x06010300u, 0x06050300u,
                                                           u"rangetest"),
              0);
    ASSERT_EQ(ObjectModelManager_RegisterNodeFactoryRangeW(om, r61b, prefix.c_str(), 0x06010300u, 0x06050300u,
                                                           u"rangetest"),
              0);
    ASSERT_EQ(ObjectModelManager_RegisterNodeFactoryRangeW(om, r63, prefix.c_str(), 0x06030300u, 0x06050300u,
                                                           u"rangetest"),
              0);
    // An exact registration, replaced by a second one for the same pair.
    ASSERT_EQ(ObjectModelManager_RegisterNodeFactoryW(om, replaced, w(ns_of("6.2")).c_str(), u"rangetest"), 0);
    ASSERT_EQ(ObjectModelManager_RegisterNodeFactoryW(om, exact, w(ns_of("6.2")).c_str(), u"rangetest"), 0);
    struct Case {
        std::string ns;
        const char16_t *local;
        VQSObject want;
    } cases[] = {
        {ns_of("6.2"), u"rangetest", exact},      // exact before any range
        {ns_of("6.5"), u"rangetest", r63},        // highest minimum first
        {ns_of("6.3"), u"rangetest", r63},
        {ns_of("6.1"), u"rangetest", r61},        // equal minimums: the first registered
        {ns_of("6.0"), u"rangetest", nullptr},    // below every range
        {ns_of("7.0"), u"rangetest", nullptr},    // above
        {ns_of("x"), u"rangetest", nullptr},      // no version after the prefix
        {ns_of(""), u"rangetest", nullptr},
        {"urn:other", u"rangetest", nullptr},     // not the prefix
        {ns_of("6.2"), u"otherelement", nullptr}, // another element
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ns);
        Ref found;
        EXPECT_EQ(ObjectModelManager_LookupNodeFactoryW(om, w(c.ns).c_str(), c.local, found.out()), 0);
        EXPECT_EQ(found.o, c.want);
    }
    // The replaced factory was given back by the manager: only this test holds it.
    int32_t refs = 0;
    reinterpret_cast<VQSGetRefCountProc>(replaced.o->vepv->levels[0]->slots[VQS_ROOT_GET_REF_COUNT])(replaced, &refs);
    EXPECT_EQ(refs, 1);
}

// A reader holding the read lock takes it again (a node-factory lookup during a read)
// while a registration waits for the write lock: no deadlock, and the registration
// completes once the reader is done.
TEST_F(Manager, LookupReentersTheReadLockWhileARegistrationWaits) {
    Ref factory(new_factory());
    ASSERT_EQ(VQSObject_LockForRead(om, VQS_TIMEOUT_INFINITE), 0);
    std::atomic<bool> registered{false};
    std::thread writer([&] {
        EXPECT_EQ(ObjectModelManager_RegisterNodeFactoryW(om, factory, u"urn:lock", u"locktest"), 0);
        registered = true;
    });
    // Give the writer time to start waiting; it cannot finish while the read lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(registered.load());
    Ref found;
    EXPECT_EQ(ObjectModelManager_LookupNodeFactoryW(om, u"urn:lock", u"locktest", found.out()), 0);
    EXPECT_EQ(found.o, nullptr);
    EXPECT_EQ(VQSObject_ReleaseReadLock(om), 0);
    writer.join();
    EXPECT_TRUE(registered.load());
    Ref after;
    EXPECT_EQ(ObjectModelManager_LookupNodeFactoryW(om, u"urn:lock", u"locktest", after.out()), 0);
    EXPECT_EQ(after.o, factory.o);
}

TEST_F(Manager, ParserListInRegistrationOrder) {
    VQSObject *list = nullptr;
    int32_t before = 0;
    ASSERT_EQ(ObjectModelManager_GetFormParserList(om, &list, &before), 0);
    VQSObject_ReleaseRefListW(list, before);
    ParserRole a1, a2;
    Ref p1(add_parser(om, &a1)), p2(add_parser(om, &a2));
    int32_t count = 0;
    ASSERT_EQ(ObjectModelManager_GetFormParserList(om, &list, &count), 0);
    ASSERT_EQ(count, before + 2);
    EXPECT_EQ(list[count - 2], p1.o);
    EXPECT_EQ(list[count - 1], p2.o);
    EXPECT_EQ(VQSObject_ReleaseRefListW(list, count), 0);
}

// Moving a subtree between namespaces: only elements of the "from" namespace move, also
// below an element of another namespace; prefixes are dropped.
TEST_F(Manager, RecursiveAddNSMovesOnlyTheFromNamespace) {
    Ref builder(new_builder()), document;
    VQSObject pool = make_pool("<f:a xmlns:f='urn:from'><b xmlns='urn:other'><f:c/><d/></b><f:e/></f:a>");
    ASSERT_EQ(DOMBuilder_ParsePool(builder, pool, document.out()), 0);
    DPClose(&pool);
    Ref root;
    ASSERT_EQ(Document_GetDocumentElement(document, root.out()), 0);
    ASSERT_EQ(ObjectModelManager_RecursiveAddNS(root, u"urn:from", u"urn:to"), 0);
    struct Case {
        std::initializer_list<int> path;
        const char *ns, *name;
    } cases[] = {
        {{}, "urn:to", "a"}, {{0}, "urn:other", "b"}, {{0, 0}, "urn:to", "c"},
        {{0, 1}, "urn:other", "d"}, {{1}, "urn:to", "e"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ref e(element_at(root, c.path));
        ASSERT_NE(e.o, nullptr);
        TBWChar *ns = nullptr, *name = nullptr;
        Node_GetNamespaceURIW(e, &ns);
        Node_GetNodeNameW(e, &name);
        EXPECT_EQ(take(ns), c.ns);
        EXPECT_EQ(take(name), c.name);
    }
}

TEST_F(Manager, MissingArgumentsAreRefused) {
    Ref out;
    EXPECT_EQ(ObjectModelManager_LookupNodeFactoryW(om, u"urn:x", u"x", nullptr), -1);
    EXPECT_EQ(ObjectModelManager_RegisterNodeFactoryW(om, nullptr, u"urn:x", u"x"), -1);
    EXPECT_EQ(ObjectModelManager_ReadDOMFormW(om, nullptr, kFormType, 0, nullptr), -1);
    VQSObject none = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(ObjectModelManager_ReadDOMFormW(om, nullptr, kFormType, 0, &none), -1) << "no pool";
    // A required argument left null is refused before anything is written.
    EXPECT_EQ(none, reinterpret_cast<VQSObject>(1));
    EXPECT_EQ(ObjectModelManager_CreateBlankDOMFormW(om, kXfdl65, nullptr), -1);
    EXPECT_NE(find_error(thread_errors(), TB_MSG_INVALID_PARAMETERS), nullptr);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new StartedSystem);
    return RUN_ALL_TESTS();
}
