// The interface registry: lookups by version range and criteria, criteria handlers and
// interface listeners competing with registrations, registration listeners, properties
// and the bookkeeping of registrations.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core_report.h"
#include "events/event.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "registry_fixture.h"
#include "values/typed_value.h"

using namespace tb::core;
using namespace vqxtest;

namespace {

// What handlers and interface listeners answer.
struct Answer {
    VQSObject object = nullptr;
    uint32_t version = 0;
    uint32_t score = 0;
    int16_t match = 3;
};
Answer g_answer;  // interface listeners
Answer g_judged;  // criteria handlers (score and match only)
std::vector<VQSObject> g_heard; // objects announced by event 24007

TBStatus match_proc(VQSObject, VQSObject, uint32_t, uint32_t, const char16_t *const *, int32_t, uint32_t *score,
                    int16_t *match) {
    *score = g_judged.score;
    *match = g_judged.match;
    return 0;
}
TBStatus ask_proc(VQSObject, const char16_t *, uint32_t, uint32_t, const char16_t *const *, int32_t, VQSObject *obj,
                  uint32_t *version, uint32_t *score, int16_t *match) {
    *obj = g_answer.object;
    *version = g_answer.version;
    *score = g_answer.score;
    *match = g_answer.match;
    return 0;
}
TBStatus heard_proc(VQSObject, VQSObject event) {
    VQSObject ud = nullptr, obj = nullptr;
    uint32_t type = 0;
    VQXGetEventType(event, &type);
    EXPECT_EQ(type, kEventRegistered);
    VQXGetEventData(event, &ud);
    VQUDGetInterface(ud, &obj);
    g_heard.push_back(obj);
    if (obj && is_counted(obj)) VQS_VQSObject_ReleaseRef(obj);
    VQS_VQSObject_ReleaseRef(ud);
    return 0;
}

class RegistryTest : public VqxTest {
  protected:
    void SetUp() override {
        g_answer = Answer{};
        g_judged = Answer{};
        g_heard.clear();
        VqxTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(VQXInitialize(), 0);
        vqx = VQXGetGlobalVQX();
        ASSERT_NE(vqx, nullptr);
        // Two interface classes, the second derived from the first.
        ASSERT_EQ(register_class_tables(u"t.Base", 0x01000300u, 0x01000300u, kGenericInterfaceClass,
                                        kGenericInterfaceVersion, 0, {nullptr, nullptr}, nullptr, 0), 0);
        ASSERT_EQ(register_class_tables(u"t.Derived", 0x01000300u, 0x01000300u, u"t.Base", 0x01000300u, 0,
                                        {nullptr, nullptr, nullptr}, nullptr, 0), 0);
    }
    // A counted implementation object; the test keeps one reference.
    static VQSObject impl() { return new_typed_value(); }
    static VQSObject with_proc(const char16_t *cls, VQSProc proc) {
        VQSObject o = VQSObject_AllocateObjectImpl(cls, 0x01000300u, 0, 0);
        EXPECT_EQ(make_vepv_private(o), 0);
        o->vepv->levels[2]->slots[0] = proc;
        VQSObject_SetFunctionMultibyte(o, 2, 0, 0);
        return o;
    }
    // Counts the references of an object allocated uncounted: its creator's becomes the one.
    static void counted(VQSObject o) {
        ASSERT_EQ(VQS_VQSObject_AddRef(o), 0);
        ASSERT_EQ(VQS_VQSObject_ReleaseRef(o), 0);
    }
    static int32_t refs(VQSObject o) {
        int32_t n = 0;
        VQS_VQSObject_GetRefCount(o, &n);
        return n;
    }
    VQSObject lookup(const char16_t *name, uint32_t version, std::vector<const char16_t *> criteria,
                     int16_t *match) {
        VQSObject out = nullptr;
        EXPECT_EQ(VQXLookupInterface(vqx, name, version, 0, criteria.empty() ? nullptr : criteria.data(),
                                     static_cast<int32_t>(criteria.size()), match, &out), 0);
        if (out && is_counted(out)) VQS_VQSObject_ReleaseRef(out);
        return out;
    }
    VQSObject vqx = nullptr;
};

} // namespace

TEST(Wildcards, MatchTheWholeText) {
    struct Case { const char16_t *pattern, *text; bool match; } cases[] = {
        {u"abc", u"abc", true},   {u"abc", u"abcd", false}, {u"a*", u"abcd", true},  {u"*", u"", true},
        {u"a?c", u"abc", true},   {u"a?c", u"ac", false},   {u"*b*d", u"abcd", true}, {u"*x", u"abcd", false},
        {u"A*", u"abc", false},   {u"a\\*", u"a*", true},   {u"a\\*", u"ab", false},  {u"a\\?c", u"abc", false},
        {u"**c", u"abc", true},   {u"", u"", true},         {u"", u"a", false},       {u"a*b*c", u"aXbYbZc", true},
    };
    for (auto &c : cases) EXPECT_EQ(match_wildcards(c.pattern, c.text), c.match);
}

TEST_F(RegistryTest, LookupPrefersHigherVersionThenImplementationVersionThenTheEarlier) {
    VQSObject a = impl(), b = impl(), c = impl(), d = impl();
    // name, object, version, minimum, implementation version
    ASSERT_EQ(VQXRegisterInterface(vqx, a, u"t.Base", 0x01020300u, 0x01000300u, 1, 0, nullptr, 0, nullptr), 0);
    ASSERT_EQ(VQXRegisterInterface(vqx, b, u"t.Base", 0x01020300u, 0x01000300u, 5, 0, nullptr, 0, nullptr), 0);
    ASSERT_EQ(VQXRegisterInterface(vqx, c, u"t.Base", 0x01020300u, 0x01000300u, 5, 0, nullptr, 0, nullptr), 0);
    ASSERT_EQ(VQXRegisterInterface(vqx, d, u"t.Base", 0x02000300u, 0x02000300u, 0, 0, nullptr, 0, nullptr), 0);
    struct Case { uint32_t version; VQSObject want; int16_t match; } cases[] = {
        {0x01010300u, b, kMatchFull}, {0x02000300u, d, kMatchFull}, {0x00090300u, nullptr, kMatchNone},
        {0x03000300u, nullptr, kMatchNone}};
    for (auto &cs : cases) {
        int16_t match = 0;
        EXPECT_EQ(lookup(u"t.Base", cs.version, {}, &match), cs.want) << std::hex << cs.version;
        EXPECT_EQ(match, cs.match);
    }
    int16_t match = 0;
    EXPECT_EQ(lookup(u"t.Unknown", 0x01000300u, {}, &match), nullptr);
    EXPECT_EQ(match, kMatchNone);
    VQSObject out = nullptr;
    EXPECT_EQ(VQXLookupInterface(vqx, u"t.Base", 0, 0, nullptr, 0, &match, &out), -1);
    EXPECT_TRUE(has_record(100622, 107));
    for (VQSObject o : {a, b, c, d}) VQS_VQSObject_ReleaseRef(o);
}

TEST_F(RegistryTest, CriteriaMatchPositionByPositionAsWildcards) {
    VQSObject withCriteria = impl(), without = impl();
    const char16_t *crit[] = {u"a", u"b"};
    ASSERT_EQ(VQXRegisterInterface(vqx, withCriteria, u"t.Base", 0x01000300u, 0x01000300u, 0, 0, crit, 2, nullptr), 0);
    ASSERT_EQ(VQXRegisterInterface(vqx, without, u"t.Base", 0x01000300u, 0x01000300u, 0, 0, nullptr, 0, nullptr), 0);
    struct Case { std::vector<const char16_t *> criteria; VQSObject want; } cases[] = {
        {{u"a", u"*"}, withCriteria}, {{u"?", u"b"}, withCriteria}, {{u"a"}, nullptr},
        {{u"a", u"b", u"c"}, nullptr}, {{u"a", u"c"}, nullptr}, {{}, withCriteria}};
    for (auto &c : cases) {
        int16_t match = 0;
        EXPECT_EQ(lookup(u"t.Base", 0x01000300u, c.criteria, &match), c.want) << c.criteria.size();
    }
    const char16_t *nullCrit[] = {u"a", nullptr};
    VQSObject e = impl();
    EXPECT_EQ(VQXRegisterInterface(vqx, e, u"t.Base", 0x01000300u, 0x01000300u, 0, 0, nullCrit, 2, nullptr), -1);
    EXPECT_TRUE(has_record(100610, kMsgNullCriterion));
    EXPECT_EQ(refs(e), 1); // the abandoned registration let go of it
    for (VQSObject o : {withCriteria, without, e}) VQS_VQSObject_ReleaseRef(o);
}

TEST_F(RegistryTest, HandlerAndListenerAnswersCompeteByKindVersionAndScore) {
    VQSObject judged = impl(), offered = impl();
    VQSObject handler = with_proc(kCriteriaHandlerClass, reinterpret_cast<VQSProc>(&match_proc));
    ASSERT_EQ(VQXRegisterInterface(vqx, judged, u"t.Base", 0x01000300u, 0x01000300u, 0, 0, nullptr, 0, handler), 0);
    VQSObject asker = with_proc(kInterfaceListenerClass, reinterpret_cast<VQSProc>(&ask_proc));
    ASSERT_EQ(VQXRegisterInterfaceListener(vqx, u"t.Base", 0, asker), 0);
    struct Case {
        const char *what;
        Answer handler, listener;
        VQSObject want;
        int16_t match;
    } cases[] = {
        {"handler partial alone", {nullptr, 0, 0, kMatchPartial}, {}, judged, kMatchPartial},
        {"full of a listener beats partial", {nullptr, 0, 50, kMatchPartial}, {offered, 0x01000300u, 0, kMatchFull},
         offered, kMatchFull},
        {"higher version wins", {nullptr, 0, 50, kMatchFull}, {offered, 0x01050300u, 0, kMatchFull}, offered, kMatchFull},
        {"equal version, higher score", {nullptr, 0, 3, kMatchFull}, {offered, 0x01000300u, 9, kMatchFull}, offered,
         kMatchFull},
        {"tie keeps the registration", {nullptr, 0, 9, kMatchFull}, {offered, 0x01000300u, 9, kMatchFull}, judged,
         kMatchFull},
        {"listener answer below the asked version", {nullptr, 0, 0, kMatchNone}, {offered, 0x00050300u, 99, kMatchFull},
         nullptr, kMatchNone},
        {"no match at all", {nullptr, 0, 0, 0}, {offered, 0x01000300u, 0, 0}, nullptr, kMatchNone},
    };
    for (auto &c : cases) {
        g_judged = c.handler;
        g_answer = c.listener;
        int16_t match = 0;
        EXPECT_EQ(lookup(u"t.Base", 0x01000300u, {u"x"}, &match), c.want) << c.what;
        EXPECT_EQ(match, c.match) << c.what;
    }
    VQS_VQSObject_ReleaseRef(judged);
    VQS_VQSObject_ReleaseRef(offered);
    // An uncounted interface listener stays its owner's.
    ASSERT_EQ(VQXDeregisterInterfaceListener(vqx, u"t.Base", asker), 0);
    VQSObject_DeleteObject(asker);
}

// An object holds one registration: a second one is refused and the first still works.
// A class or interface name is also found under the other company prefix ("com.Tamberly."
// for "com.vexo." and back): allocation, class queries, instance tests and interface
// lookups. A name registered under both prefixes finds its own; other names find nothing.
TEST_F(RegistryTest, NamesAreFoundUnderEitherCompanyPrefix) {
    const uint32_t v = 0x01000300u;
    const char16_t *registered[] = {u"com.vexo.t.Old", u"com.Tamberly.t.New", u"com.vexo.t.Both",
                                    u"com.Tamberly.t.Both"};
    std::vector<VQSObject> impls;
    for (const char16_t *name : registered) {
        ASSERT_EQ(register_class_tables(name, v, v, kRootClassName, kRootVersion, VQS_CLASS_COUNTED, {nullptr},
                                        nullptr, 0), 0);
        impls.push_back(impl());
        ASSERT_EQ(VQXRegisterInterface(vqx, impls.back(), name, v, v, 0, 0, nullptr, 0, nullptr), 0);
    }
    struct Case {
        const char16_t *asked;
        int found; // index into `registered`, -1 none
    } cases[] = {
        {u"com.vexo.t.Old", 0},      {u"com.Tamberly.t.Old", 0}, {u"com.Tamberly.t.New", 1},
        {u"com.vexo.t.New", 1},      {u"com.vexo.t.Both", 2},    {u"com.Tamberly.t.Both", 3},
        {u"org.vexo.t.Old", -1},     {u"com.vexo.", -1},         {u"com.Tamberly.t.Missing", -1},
        {u"t.com.vexo.t.Old", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(tb::platform::utf16_to_utf8(c.asked));
        int16_t isRegistered = 0;
        EXPECT_EQ(VQSObject_IsClassRegistered(c.asked, v, &isRegistered), 0);
        EXPECT_EQ(isRegistered, c.found >= 0 ? 0 : -1);
        uint32_t highest = 0;
        EXPECT_EQ(VQSObject_LookupHighestClassVersion(c.asked, &highest), c.found >= 0 ? 0 : kStatusNoEntry);
        int16_t match = 0;
        EXPECT_EQ(lookup(c.asked, v, {}, &match), c.found >= 0 ? impls[static_cast<size_t>(c.found)] : nullptr);

        VQSObject o = VQSObject_AllocateObjectImpl(c.asked, v, 0, 0);
        if (c.found < 0) {
            EXPECT_EQ(o, nullptr);
            continue;
        }
        ASSERT_NE(o, nullptr);
        char16_t *name = nullptr;
        uint32_t version = 0;
        ASSERT_EQ(VQSObject_GetClassAndVersionImpl(o, &name, &version), 0);
        EXPECT_EQ(std::u16string(name), registered[c.found]);
        std::free(name);
        EXPECT_EQ(VQSObject_IsInstanceOf(o, c.asked), 0);
        VQSObject same = nullptr;
        EXPECT_EQ(VQS_VQSObject_QueryInterface(o, c.asked, &same), 0);
        EXPECT_EQ(same, o);
        if (same) VQS_VQSObject_ReleaseRef(same);
        VQS_VQSObject_ReleaseRef(o);
    }
    for (VQSObject o : impls) VQS_VQSObject_ReleaseRef(o);
}

TEST_F(RegistryTest, RegisteringAnObjectTwiceIsRefused) {
    VQSObject a = impl();
    ASSERT_EQ(VQXRegisterInterface(vqx, a, u"t.Base", 0x01000300u, 0x01000300u, 0, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(VQXRegisterInterface(vqx, a, u"t.Derived", 0x01000300u, 0x01000300u, 0, 0, nullptr, 0, nullptr), -1);
    EXPECT_EQ(refs(a), 2);
    int16_t match = 0;
    EXPECT_EQ(lookup(u"t.Base", 0x01000300u, {}, &match), a);
    EXPECT_EQ(VQXDeregisterInterface(vqx, a), 0);
    EXPECT_EQ(refs(a), 1);
    EXPECT_EQ(VQXDeregisterInterface(vqx, a), -1);
    ASSERT_TRUE(has_record(100613, kMsgInvalidRef));
    EXPECT_STREQ(g_records.back().extra,
                 "VQXDeregisterInterface: the object (its second argument) is not registered: it was never registered, "
                 "or its registration has ended (deregistered already)");
    // A field getter names itself.
    uint32_t version = 0;
    EXPECT_EQ(VQXGetInterfaceVersion(vqx, a, &version), -1);
    ASSERT_NE(g_records.back().extra, nullptr);
    EXPECT_EQ(std::string(g_records.back().extra).rfind("VQXGetInterfaceVersion: the object (its second argument) is "
                                                        "not registered", 0),
              0u);
    VQS_VQSObject_ReleaseRef(a);
}

// A replaced criteria handler that somebody else still holds is released, not deleted.
TEST_F(RegistryTest, ReplacedCriteriaHandlerIsReleased) {
    VQSObject a = impl();
    VQSObject first = with_proc(kCriteriaHandlerClass, reinterpret_cast<VQSProc>(&match_proc));
    VQSObject_RegisterDeleteListener(first, &count_delete, 0, 0);
    counted(first); // the test's reference; the registration takes its own
    ASSERT_EQ(VQXRegisterInterface(vqx, a, u"t.Base", 0x01000300u, 0x01000300u, 0, 0, nullptr, 0, first), 0);
    VQSObject second = with_proc(kCriteriaHandlerClass, reinterpret_cast<VQSProc>(&match_proc));
    ASSERT_EQ(VQXSetInterfaceCriteriaHandler(vqx, a, second), 0);
    EXPECT_EQ(g_deleted, 0);
    EXPECT_EQ(refs(first), 1);
    VQSObject got = nullptr;
    ASSERT_EQ(VQXGetInterfaceCriteriaHandler(vqx, a, &got), 0);
    EXPECT_EQ(got, second);
    VQS_VQSObject_ReleaseRef(first);
    EXPECT_EQ(g_deleted, 1);
    VQS_VQSObject_ReleaseRef(a);
}

// A counted criteria handler given to two registrations is held by each with a reference
// of its own: ending one leaves the other judging with it, and the handler ends with the
// last reference, the caller's released after both registrations ended.
TEST_F(RegistryTest, ACountedCriteriaHandlerIsHeldByEachRegistrationGivenIt) {
    VQSObject a = impl(), b = impl();
    VQSObject handler = with_proc(kCriteriaHandlerClass, reinterpret_cast<VQSProc>(&match_proc));
    VQSObject_RegisterDeleteListener(handler, &count_delete, 0, 0);
    counted(handler); // the caller's reference
    ASSERT_EQ(VQXRegisterInterface(vqx, a, u"t.Base", 0x01000300u, 0x01000300u, 0, 0, nullptr, 0, handler), 0);
    ASSERT_EQ(VQXRegisterInterface(vqx, b, u"t.Derived", 0x01000300u, 0x01000300u, 0, 0, nullptr, 0, handler), 0);
    EXPECT_EQ(refs(handler), 3);
    ASSERT_EQ(VQXDeregisterInterface(vqx, a), 0);
    EXPECT_EQ(refs(handler), 2);
    EXPECT_EQ(g_deleted, 0);
    g_judged = {nullptr, 0, 4, kMatchFull};
    int16_t match = 0;
    EXPECT_EQ(lookup(u"t.Derived", 0x01000300u, {u"x"}, &match), b) << "the other registration still judges";
    EXPECT_EQ(match, kMatchFull);
    ASSERT_EQ(VQXDeregisterInterface(vqx, b), 0);
    EXPECT_EQ(refs(handler), 1);
    EXPECT_EQ(g_deleted, 0);
    EXPECT_EQ(VQS_VQSObject_ReleaseRef(handler), 0);
    EXPECT_EQ(g_deleted, 1);
    VQS_VQSObject_ReleaseRef(a);
    VQS_VQSObject_ReleaseRef(b);
    EXPECT_TRUE(g_records.empty());
}

// A registration refused for a null criterion leaves the object and the handler as they
// were given: the references it took go back, and what is not counted stays the
// caller's, alive.
TEST_F(RegistryTest, ARefusedRegistrationLeavesWhatItWasGiven) {
    const char16_t *const criteria[] = {u"a", nullptr};
    for (bool isCounted : {false, true}) {
        SCOPED_TRACE(isCounted ? "counted" : "not counted");
        g_deleted = 0;
        g_records.clear();
        VQSObject obj = VQSObject_AllocateObjectImpl(u"t.Base", 0x01000300u, 0, 0);
        VQSObject handler = with_proc(kCriteriaHandlerClass, reinterpret_cast<VQSProc>(&match_proc));
        VQSObject_RegisterDeleteListener(obj, &count_delete, 0, 0);
        VQSObject_RegisterDeleteListener(handler, &count_delete, 0, 0);
        if (isCounted) {
            RegistryTest::counted(obj);
            RegistryTest::counted(handler);
        }
        EXPECT_EQ(VQXRegisterInterface(vqx, obj, u"t.Base", 0x01000300u, 0x01000300u, 0, 0, criteria, 2, handler), -1);
        EXPECT_TRUE(has_record(100610, kMsgNullCriterion));
        EXPECT_EQ(g_deleted, 0);
        // The caller's reference is all that is left (an uncounted one now counts it).
        EXPECT_EQ(refs(obj), 1);
        EXPECT_EQ(refs(handler), 1);
        // Still the caller's: it may register the object again, then end both itself.
        ASSERT_EQ(VQXRegisterInterface(vqx, obj, u"t.Base", 0x01000300u, 0x01000300u, 0, 0, nullptr, 0, nullptr), 0);
        ASSERT_EQ(VQXDeregisterInterface(vqx, obj), 0);
        EXPECT_EQ(g_deleted, 0);
        EXPECT_EQ(VQS_VQSObject_ReleaseRef(obj), 0);
        if (isCounted) EXPECT_EQ(VQS_VQSObject_ReleaseRef(handler), 0);
        else EXPECT_EQ(VQSObject_DeleteObject(handler), 0);
        EXPECT_EQ(g_deleted, 2);
    }
}

// Each refused argument of VQXRegisterInterface is named in the record's text.
TEST_F(RegistryTest, RegisterInterfaceNamesTheArgumentItRefuses) {
    VQSObject obj = impl();
    const char16_t *const criteria[] = {u"a"};
    struct Case {
        VQSObject registry, object;
        const char16_t *name;
        uint32_t version, minVersion;
        const char16_t *const *criteria;
        int32_t count;
        const char *text;
    };
    const Case cases[] = {
        {nullptr, obj, u"t.Base", 1, 1, nullptr, 0, "VQXRegisterInterface: the registry (its first argument) is null"},
        {vqx, nullptr, u"t.Base", 1, 1, nullptr, 0, "VQXRegisterInterface: the object (its second argument) is null"},
        {vqx, obj, nullptr, 1, 1, nullptr, 0,
         "VQXRegisterInterface: the interface name (its third argument) is null"},
        {vqx, obj, u"t.Base", 0, 1, nullptr, 0, "VQXRegisterInterface: the version (its fourth argument) is 0"},
        {vqx, obj, u"t.Base", 1, 0, nullptr, 0,
         "VQXRegisterInterface: the lowest version (its fifth argument) is 0"},
        {vqx, obj, u"t.Base", 1, 1, nullptr, 1,
         "VQXRegisterInterface: the criteria (its eighth argument) are null, but their count (its ninth argument) "
         "is above 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        g_records.clear();
        EXPECT_EQ(VQXRegisterInterface(c.registry, c.object, c.name, c.version, c.minVersion, 0, 0, c.criteria,
                                       c.count, nullptr),
                  -1);
        ASSERT_EQ(g_records.size(), 1u);
        EXPECT_EQ(g_records[0].location, 100610);
        EXPECT_EQ(g_records[0].message, 107);
        EXPECT_STREQ(g_records[0].extra ? g_records[0].extra : "", c.text);
    }
    // Nothing of them was kept: the object registers once all is given.
    EXPECT_EQ(refs(obj), 1);
    ASSERT_EQ(VQXRegisterInterface(vqx, obj, u"t.Base", 1, 1, 0, 0, criteria, 1, nullptr), 0);
    ASSERT_EQ(VQXDeregisterInterface(vqx, obj), 0);
    VQS_VQSObject_ReleaseRef(obj);
}

TEST_F(RegistryTest, RegistrationListenersHearDerivedNamesAfterTheirOwn) {
    VQSObject onBase = with_proc(kListenerClass, reinterpret_cast<VQSProc>(&heard_proc));
    int16_t answer = 0;
    EXPECT_EQ(VQXIsListenerForRegistration(vqx, u"t.Derived", &answer), 0);
    EXPECT_EQ(answer, -1);
    ASSERT_EQ(VQXRegisterListenerForRegistration(vqx, onBase, u"t.Base", 0), 0);
    ASSERT_EQ(VQXRegisterListenerForRegistration(vqx, onBase, u"t.Base", 5), 0); // again: order only
    EXPECT_EQ(refs(onBase), 2);
    EXPECT_EQ(VQXIsListenerForRegistration(vqx, u"t.Derived", &answer), 0);
    EXPECT_EQ(answer, 0);
    VQSObject a = impl();
    ASSERT_EQ(VQXRegisterInterface(vqx, a, u"t.Derived", 0x01000300u, 0x01000300u, 0, 0, nullptr, 0, nullptr), 0);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0], a);
    EXPECT_EQ(refs(a), 2); // the caller's and the registration's: the announcement kept none
    // A name that is no class (a program's own service): the registration stands and
    // answers 0; its own name's listeners hear of it, and it has no base names to tell.
    VQSObject b = impl();
    ASSERT_EQ(VQXRegisterListenerForRegistration(vqx, onBase, u"t.NoClass", 0), 0);
    g_heard.clear();
    EXPECT_EQ(VQXRegisterInterface(vqx, b, u"t.NoClass", 0x01000300u, 0x01000300u, 0, 0, nullptr, 0, nullptr), 0);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0], b);
    EXPECT_EQ(VQXIsListenerForRegistration(vqx, u"t.NoClass", &answer), 0);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(VQXIsListenerForRegistration(vqx, u"t.NoClassAtAll", &answer), 0);
    EXPECT_EQ(answer, -1);
    ASSERT_EQ(VQXDeregisterListenerForRegistration(vqx, onBase, u"t.NoClass"), 0);
    int16_t match = 0;
    EXPECT_EQ(lookup(u"t.NoClass", 0x01000300u, {}, &match), b);
    ASSERT_EQ(VQXDeregisterInterface(vqx, b), 0);
    ASSERT_EQ(VQXDeregisterListenerForRegistration(vqx, onBase, u"t.Base"), 0);
    EXPECT_EQ(refs(onBase), 1);
    for (VQSObject o : {onBase, a, b}) VQS_VQSObject_ReleaseRef(o);
}

TBStatus refusing_proc(VQSObject, VQSObject) { return -1; }

// A handler that, asked about g_actor, deregisters g_target from inside its call.
VQSObject g_actor = nullptr, g_target = nullptr;
TBStatus g_inner = 0;
TBStatus ending_match_proc(VQSObject, VQSObject candidate, uint32_t, uint32_t, const char16_t *const *, int32_t,
                           uint32_t *score, int16_t *match) {
    *score = 1;
    *match = kMatchFull;
    if (candidate == g_actor && g_target) {
        g_inner = VQXDeregisterInterface(VQXGetGlobalVQX(), g_target);
        g_target = nullptr;
    }
    return 0;
}

// A criteria handler may end any registration of the interface it is asked about from
// inside its call, the one it is asked about, one the look-up met already or one it has yet
// to meet: the look-up answers with none of them, reads no freed registration, and the
// registration is gone once it returns; each handler and object ends when the test lets go.
TEST_F(RegistryTest, AHandlerMayEndAnyRegistrationFromInsideItsCall) {
    constexpr int kCount = 3;
    for (int actor = 0; actor < kCount; ++actor) {
        for (int target = 0; target < kCount; ++target) {
            SCOPED_TRACE("the handler of registration " + std::to_string(actor) + " ends registration " +
                         std::to_string(target));
            VQSObject objects[kCount], handlers[kCount];
            for (int i = 0; i < kCount; ++i) {
                objects[i] = impl();
                handlers[i] = with_proc(kCriteriaHandlerClass, reinterpret_cast<VQSProc>(&ending_match_proc));
                // Uncounted handlers, given up by the test at once: the registrations hold them.
                ASSERT_EQ(VQXRegisterInterface(vqx, objects[i], u"t.Base", 0x01000300u, 0x01000300u, 0, 0, nullptr,
                                               0, handlers[i]),
                          0);
                ASSERT_EQ(VQS_VQSObject_ReleaseRef(handlers[i]), 0);
            }
            g_actor = objects[actor];
            g_target = objects[target];
            g_inner = -2;
            VQSObject found = nullptr;
            int16_t match = 0;
            const char16_t *const criteria[] = {u"x"};
            ASSERT_EQ(VQXLookupInterface(vqx, u"t.Base", 0x01000300u, 0, criteria, 1, &match, &found), 0);
            EXPECT_EQ(g_inner, 0);
            EXPECT_NE(found, objects[target]) << "the look-up answered with the registration ended in its call";
            EXPECT_NE(found, nullptr);
            if (found) VQS_VQSObject_ReleaseRef(found);
            EXPECT_EQ(refs(objects[target]), 1) << "the registry still holds the ended registration's object";
            EXPECT_EQ(VQXDeregisterInterface(vqx, objects[target]), -1); // gone
            for (int i = 0; i < kCount; ++i) {
                if (i != target) EXPECT_EQ(VQXDeregisterInterface(vqx, objects[i]), 0);
                EXPECT_EQ(refs(objects[i]), 1);
                VQS_VQSObject_ReleaseRef(objects[i]);
            }
            g_actor = nullptr;
        }
    }
}

// Interface listeners that remove a listener of their list (themselves, one asked before
// them or one yet to be asked) from inside a look-up's call.
VQSObject g_listeners[3];
VQSObject g_remover, g_removed;
const char16_t *g_removed_from; // the list: a name, or null for the global listeners
TBStatus g_removal = -2;
std::vector<int> g_asked;
TBStatus removing_ask_proc(VQSObject listener, const char16_t *, uint32_t, uint32_t, const char16_t *const *, int32_t,
                           VQSObject *obj, uint32_t *version, uint32_t *score, int16_t *match) {
    *obj = nullptr;
    *version = 0;
    *score = 0;
    *match = 3;
    for (int i = 0; i < 3; ++i)
        if (listener == g_listeners[i]) g_asked.push_back(i);
    if (listener == g_remover) {
        g_remover = nullptr;
        g_removal = VQXDeregisterInterfaceListener(VQXGetGlobalVQX(), g_removed_from, g_removed);
    }
    return 0;
}

// A look-up still answers with the registration that stands when a listener removes itself
// or another listener of its list inside its call, for the listeners of the name and for the
// global ones: every listener still listed at its turn is asked, none removed before its
// turn, and a removed listener ends once the test lets go of it too.
TEST_F(RegistryTest, AListenerRemovedInsideALookUpIsNotAskedAndTheLookUpStillAnswers) {
    for (const char16_t *list : {static_cast<const char16_t *>(u"t.Base"), static_cast<const char16_t *>(nullptr)}) {
        for (int remover = 0; remover < 3; ++remover) {
            for (int removed = 0; removed < 3; ++removed) {
                SCOPED_TRACE(std::string(list ? "the name's" : "the global") + " listener " + std::to_string(remover) +
                             " removes listener " + std::to_string(removed));
                VQSObject object = impl();
                ASSERT_EQ(VQXRegisterInterface(vqx, object, u"t.Base", 0x01000300u, 0x01000300u, 0, 0, nullptr, 0,
                                               nullptr),
                          0);
                g_deleted = 0;
                for (VQSObject &l : g_listeners) {
                    l = with_proc(u"com.vexo.vqx.VQXInterfaceListener", reinterpret_cast<VQSProc>(&removing_ask_proc));
                    counted(l);
                    VQSObject_RegisterDeleteListener(l, &count_delete, 0, 0);
                    ASSERT_EQ(VQXRegisterInterfaceListener(vqx, list, 0, l), 0);
                }
                g_remover = g_listeners[remover];
                g_removed = g_listeners[removed];
                g_removed_from = list;
                g_removal = -2;
                g_asked.clear();
                int16_t match = 0;
                EXPECT_EQ(lookup(u"t.Base", 0x01000300u, {}, &match), object);
                EXPECT_EQ(match, kMatchFull);
                EXPECT_EQ(g_removal, 0);
                std::vector<int> wanted;
                for (int i = 0; i < 3; ++i)
                    if (i != removed || removed <= remover) wanted.push_back(i);
                EXPECT_EQ(g_asked, wanted);
                VQSObject *left = nullptr;
                int32_t count = 0;
                ASSERT_EQ(VQXGetInterfaceListeners(vqx, list, &left, &count), 0);
                EXPECT_EQ(count, 2);
                for (int32_t i = 0; i < count; ++i) {
                    EXPECT_NE(left[i], g_removed);
                    VQS_VQSObject_ReleaseRef(left[i]);
                }
                std::free(left);
                VQS_VQSObject_ReleaseRef(g_removed);
                EXPECT_EQ(g_deleted, 1) << "the removed listener did not end once the test let it go";
                for (VQSObject l : g_listeners) {
                    if (l == g_removed) continue;
                    EXPECT_EQ(VQXDeregisterInterfaceListener(vqx, list, l), 0);
                    VQS_VQSObject_ReleaseRef(l);
                }
                EXPECT_EQ(g_deleted, 3);
                EXPECT_EQ(VQXDeregisterInterface(vqx, object), 0);
                VQS_VQSObject_ReleaseRef(object);
            }
        }
    }
}

// A registration answers 0 and stands, or answers -1 and is not there: one that a listener
// of registrations fails is withdrawn, with a record that says so, and the registry holds
// nothing of it any longer.
TEST_F(RegistryTest, ARegistrationAListenerFailsIsWithdrawn) {
    VQSObject refuser = with_proc(kListenerClass, reinterpret_cast<VQSProc>(&refusing_proc));
    ASSERT_EQ(VQXRegisterListenerForRegistration(vqx, refuser, u"t.Base", 0), 0);
    VQSObject a = impl();
    g_records.clear();
    EXPECT_EQ(VQXRegisterInterface(vqx, a, u"t.Base", 0x01000300u, 0x01000300u, 0, 0, nullptr, 0, nullptr), -1);
    ASSERT_FALSE(g_records.empty());
    const std::string text = g_records.back().extra ? g_records.back().extra : "";
    EXPECT_NE(text.find("VQXRegisterInterface: a listener of registrations under \"t.Base\" failed"), std::string::npos)
        << text;
    EXPECT_NE(text.find("the registration is withdrawn"), std::string::npos) << text;
    int16_t match = 0;
    EXPECT_EQ(lookup(u"t.Base", 0x01000300u, {}, &match), nullptr);
    EXPECT_EQ(refs(a), 1);
    EXPECT_EQ(VQXDeregisterInterface(vqx, a), -1); // not registered
    ASSERT_EQ(VQXDeregisterListenerForRegistration(vqx, refuser, u"t.Base"), 0);
    for (VQSObject o : {refuser, a}) VQS_VQSObject_ReleaseRef(o);
}

TEST_F(RegistryTest, RenamedRegistrationStaysFiledUnderItsFirstName) {
    VQSObject a = impl();
    ASSERT_EQ(VQXRegisterInterface(vqx, a, u"t.Base", 0x01000300u, 0x01000300u, 0, 0, nullptr, 0, nullptr), 0);
    ASSERT_EQ(VQXSetInterfaceName(vqx, a, u"t.Other"), 0);
    char16_t *name = nullptr;
    ASSERT_EQ(VQXGetInterfaceName(vqx, a, &name), 0);
    EXPECT_EQ(std::u16string(name), u"t.Other");
    std::free(name);
    int16_t match = 0;
    EXPECT_EQ(lookup(u"t.Base", 0x01000300u, {}, &match), a);
    EXPECT_EQ(VQXDeregisterInterface(vqx, a), 150);
    EXPECT_EQ(lookup(u"t.Base", 0x01000300u, {}, &match), a);
    VQS_VQSObject_ReleaseRef(a);
}

TEST_F(RegistryTest, PropertiesNamesInstancesAndSeed) {
    VQSObject a = impl(), b = impl();
    ASSERT_EQ(VQXRegisterInterface(vqx, a, u"t.Base", 0x01020300u, 0x01000300u, 0, 0, nullptr, 0, nullptr), 0);
    ASSERT_EQ(VQXRegisterInterface(vqx, b, u"t.Base", 0x01000300u, 0x01000300u, 0, 0, nullptr, 0, nullptr), 0);
    VQSObject value = new_typed_value();
    VQUDSetLong(value, 42);
    VQSObject lock = nullptr;
    ASSERT_EQ(VQXSetInterfaceProperty(vqx, a, u"k", 0, value, &lock), 0);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(VQXReleaseProperty(lock), 0);
    ASSERT_EQ(VQXSetInterfaceProperty(vqx, a, u"k", 0, value, nullptr), 0); // the same value again
    EXPECT_EQ(refs(value), 2);
    VQSObject got = nullptr;
    ASSERT_EQ(VQXGetInterfaceProperty(vqx, a, u"k", 0, &got, nullptr), 0);
    EXPECT_EQ(got, value);
    VQS_VQSObject_ReleaseRef(got);
    EXPECT_EQ(VQXGetInterfaceProperty(vqx, a, nullptr, 7, &got, nullptr), 150);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(VQXGetInterfaceProperty(vqx, a, u"k", 7, &got, nullptr), -1); // two keys
    VQS_VQSObject_ReleaseRef(value);

    VQSObject *objects = nullptr;
    int32_t count = 0;
    ASSERT_EQ(VQXGetInterfaceInstances(vqx, u"t.Base", 0x01010300u, &objects, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(objects[0], a);
    VQSObject_ReleaseRefList(objects, count);
    ASSERT_EQ(VQXGetInterfaceInstances(vqx, u"t.Base", 0, &objects, &count), 0);
    EXPECT_EQ(count, 2);
    VQSObject_ReleaseRefList(objects, count);

    VQSObject asker = with_proc(kInterfaceListenerClass, reinterpret_cast<VQSProc>(&ask_proc));
    ASSERT_EQ(VQXRegisterInterfaceListener(vqx, u"t.OnlyListened", 0, asker), 0);
    char16_t **names = nullptr;
    ASSERT_EQ(VQXGetInterfaceNameList(vqx, &names, &count), 0);
    std::vector<std::u16string> got_names(names, names + count);
    for (int32_t i = 0; i < count; ++i) std::free(names[i]);
    std::free(names);
    // Entries made by registrations (the announcement walks the base classes too) and by
    // listener operations, in the order they were made.
    EXPECT_EQ(got_names, (std::vector<std::u16string>{u"com.vexo.vqx.VQX", u"com.vexo.VQSObject", u"t.Base",
                                                      u"com.vexo.GenericInterface", u"t.OnlyListened"}));
    ASSERT_EQ(VQXDeregisterInterfaceListener(vqx, u"t.OnlyListened", asker), 0);
    VQSObject_DeleteObject(asker);
    int32_t seed = 0;
    EXPECT_EQ(VQXGetRegisteredInterfaceInstanceChangeSeed(vqx, &seed), 0);
    EXPECT_EQ(seed, -1);
    VQS_VQSObject_ReleaseRef(a);
    VQS_VQSObject_ReleaseRef(b);
}

// A lookup and an instance listing race a thread that registers, deregisters and lets go
// of objects: the caller's reference is taken while the registration still holds the
// object, so nothing is touched after it was freed (ASan, TSan).
class RegistryLookupStress : public RegistryTest {};

TEST_F(RegistryLookupStress, LookupRacesDeregistrationAndRelease) {
    constexpr int kRounds = 400;
    std::atomic<bool> done{false};
    std::atomic<int> found{0};
    auto reader = [&](bool instances) {
        while (!done.load()) {
            if (instances) {
                VQSObject *objects = nullptr;
                int32_t count = 0;
                ASSERT_EQ(VQXGetInterfaceInstances(vqx, u"t.Base", 0, &objects, &count), 0);
                for (int32_t i = 0; i < count; ++i) {
                    EXPECT_GE(refs(objects[i]), 1);
                    VQS_VQSObject_ReleaseRef(objects[i]);
                }
                std::free(objects);
                continue;
            }
            int16_t match = 0;
            VQSObject out = nullptr;
            ASSERT_EQ(VQXLookupInterface(vqx, u"t.Base", 0x01000300u, 0, nullptr, 0, &match, &out), 0);
            if (!out) continue;
            ++found;
            EXPECT_EQ(match, kMatchFull);
            EXPECT_GE(refs(out), 1) << "the caller holds the object";
            VQS_VQSObject_ReleaseRef(out);
        }
    };
    std::thread lookups(reader, false), listings(reader, true);
    for (int i = 0; i < kRounds; ++i) {
        VQSObject o = impl();
        ASSERT_EQ(VQXRegisterInterface(vqx, o, u"t.Base", 0x01000300u, 0x01000300u, 1, 0, nullptr, 0, nullptr), 0);
        VQS_VQSObject_ReleaseRef(o);  // the registry's reference is the last one
        ASSERT_EQ(VQXDeregisterInterface(vqx, o), 0);
    }
    done = true;
    lookups.join();
    listings.join();
    EXPECT_TRUE(g_records.empty());
}

TEST_F(RegistryTest, DeregisteringARenamedRegistrationLeavesItFiledUnderItsFirstName) {
    // The new name has an entry of its own that does not file the registration: the
    // registration stays (freeing it would leave the first name's entry dangling).
    VQSObject a = impl(), b = impl();
    ASSERT_EQ(VQXRegisterInterface(vqx, a, u"t.Base", 0x01000300u, 0x01000300u, 1, 0, nullptr, 0, nullptr), 0);
    ASSERT_EQ(VQXRegisterInterface(vqx, b, u"t.Derived", 0x01000300u, 0x01000300u, 1, 0, nullptr, 0, nullptr), 0);
    ASSERT_EQ(VQXSetInterfaceName(vqx, a, u"t.Derived"), 0);
    EXPECT_EQ(VQXDeregisterInterface(vqx, a), ZUL_NO_ENTRY);
    int16_t match = 0;
    EXPECT_EQ(lookup(u"t.Base", 0x01000300u, {}, &match), a) << "still found under its first name";
    VQS_VQSObject_ReleaseRef(a);
    VQS_VQSObject_ReleaseRef(b);
}
