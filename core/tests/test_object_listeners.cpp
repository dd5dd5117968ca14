// Per-object lifecycle listeners: activate, passivate, in scope and out of scope, in
// their order around the class listeners, with the static-arguments token.
#include <string>
#include <type_traits>
#include <vector>

#include "object_fixture.h"
#include "pooled_uses.h"

using namespace tb::core;
using objtest::ObjectTest;
using objtest::register_class;

namespace {

// Tag = event * 10 + position; event 1 activate, 2 passivate, 3 in scope, 4 out of
// scope; position 1 and 2 the instance listeners before the class (priority 1 and 2),
// 5 the class listener, 9 the instance listener after the class.
std::vector<int> g_log;
std::vector<uintptr_t> g_tokens;
std::vector<AMArgsMap *> g_args;
int g_failing = 0; // the tag that answers 7

template <int Tag> int32_t token_listener(VQSObject, uintptr_t token) {
    g_log.push_back(Tag);
    g_tokens.push_back(token);
    return Tag == g_failing ? 7 : 0;
}
template <int Tag> int32_t scope_listener(VQSObject, uintptr_t token, AMArgsMap *args) {
    g_args.push_back(args);
    return token_listener<Tag>(nullptr, token);
}

class ListenerTest : public ObjectTest {
  protected:
    ClassRecord *cls = nullptr;
    uintptr_t token = 0;

    void SetUp() override {
        ObjectTest::SetUp();
        g_log.clear();
        g_tokens.clear();
        g_args.clear();
        g_failing = 0;
        const char16_t *name = u"t.Pooled";
        ASSERT_EQ(register_class(name, {nullptr, nullptr}, VQS_CLASS_POOLED), 0);
        const uint32_t v = 0x01000300u;
        ASSERT_EQ(VQSObject_RegisterClassActivateListenerImpl(name, v, &token_listener<15>, 0), 0);
        ASSERT_EQ(VQSObject_RegisterClassPassivateListenerImpl(name, v, &token_listener<25>, 0), 0);
        ASSERT_EQ(VQSObject_RegisterClassInScopeListenerImpl(name, v, &scope_listener<35>, 0), 0);
        ASSERT_EQ(VQSObject_RegisterClassOutOfScopeListenerImpl(name, v, &token_listener<45>, 0), 0);
        ASSERT_EQ(VQSObject_GetClassTokenImpl(name, v, &cls), 0);
        ASSERT_EQ(VQSObject_GetStaticArgsTokenImpl(nullptr, &token), 0);
        ASSERT_NE(token, 0u);
    }

    VQSObject allocate() { return VQSObject_AllocateObjectByTokenImpl(cls, 0, 0, token, nullptr); }

    // Registers the instance listeners of every event on the object, the two before
    // listeners in the order that does not match their priorities.
    void listen(VQSObject o) {
        ASSERT_EQ(VQSObject_RegisterActivateListenerImpl(o, &token_listener<12>, 0, 2), 0);
        ASSERT_EQ(VQSObject_RegisterActivateListenerImpl(o, &token_listener<11>, 0, 1), 0);
        ASSERT_EQ(VQSObject_RegisterActivateListenerImpl(o, &token_listener<19>, 1, 0), 0);
        ASSERT_EQ(VQSObject_RegisterPassivateListenerImpl(o, &token_listener<22>, 0, 2), 0);
        ASSERT_EQ(VQSObject_RegisterPassivateListenerImpl(o, &token_listener<21>, 0, 1), 0);
        ASSERT_EQ(VQSObject_RegisterPassivateListenerImpl(o, &token_listener<29>, 1, 0), 0);
        ASSERT_EQ(VQSObject_RegisterInScopeListenerImpl(o, &scope_listener<32>, 0, 2), 0);
        ASSERT_EQ(VQSObject_RegisterInScopeListenerImpl(o, &scope_listener<31>, 0, 1), 0);
        ASSERT_EQ(VQSObject_RegisterInScopeListenerImpl(o, &scope_listener<39>, 1, 0), 0);
        ASSERT_EQ(VQSObject_RegisterOutOfScopeListenerImpl(o, &token_listener<42>, 0, 2), 0);
        ASSERT_EQ(VQSObject_RegisterOutOfScopeListenerImpl(o, &token_listener<41>, 0, 1), 0);
        ASSERT_EQ(VQSObject_RegisterOutOfScopeListenerImpl(o, &token_listener<49>, 1, 0), 0);
    }

    void end_for_good(VQSObject o) {
        object_flags_clear(o, VQS_OBJ_POOLABLE);
        EXPECT_EQ(VQSObject_DeleteObject(o), 0);
    }
};

} // namespace

// Pooling runs out of scope then passivate, reuse activate then in scope; each event
// runs the object's before listeners, the class's, then the object's after listeners,
// creation events by ascending priority and ending events by descending priority.
TEST_F(ListenerTest, InstanceListenersRunAroundTheClassListeners) {
    VQSObject o = allocate();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(g_log, (std::vector<int>{35})); // a new object: startup and in scope
    listen(o);
    g_log.clear();
    ASSERT_EQ(VQSObject_DeleteObject(o), 0);
    EXPECT_EQ(g_log, (std::vector<int>{42, 41, 45, 49, 22, 21, 25, 29}));
    ASSERT_TRUE(object_flags(o) & VQS_OBJ_POOLED);
    // The use's listeners ended with it; those of the next use are registered while the
    // object waits in the pool.
    EXPECT_EQ(own_listener_count(o), 0u);
    listen(o);
    g_log.clear();
    g_args.clear();
    ASSERT_EQ(allocate(), o);
    EXPECT_EQ(g_log, (std::vector<int>{11, 12, 15, 19, 31, 32, 35, 39}));
    for (uintptr_t t : g_tokens) EXPECT_EQ(t, token);
    EXPECT_EQ(g_args, (std::vector<AMArgsMap *>(4, nullptr)));
    EXPECT_TRUE(objtest::g_records.empty());
    end_for_good(o);
}

// The first failing listener stops its event, and the operation fails with a record
// of the listener's status under the runner's location. A reused object whose
// activation or in-scope event fails goes back into the pool the ordinary way.
TEST_F(ListenerTest, FailingInstanceListenerStopsTheEvent) {
    struct Case {
        int failing;
        int32_t location;
        bool failsDelete; // else the reuse fails
        std::vector<int> ran;
    } cases[] = {
        {41, 6127, true, {42, 41}},
        {29, 6127, true, {42, 41, 45, 49, 22, 21, 25, 29}},
        {12, 6126, false, {11, 12, 42, 41, 45, 49, 22, 21, 25, 29}},
        {39, 6426, false, {11, 12, 15, 19, 31, 32, 35, 39, 42, 41, 45, 49, 22, 21, 25, 29}},
    };
    for (const Case &c : cases) {
        VQSObject o = allocate();
        ASSERT_NE(o, nullptr);
        listen(o);
        objtest::g_records.clear();
        g_log.clear();
        g_failing = c.failing;
        if (c.failsDelete) {
            EXPECT_EQ(VQSObject_DeleteObject(o), -1) << c.failing;
            EXPECT_FALSE(object_flags(o) & VQS_OBJ_POOLED) << c.failing;
        } else {
            ASSERT_EQ(VQSObject_DeleteObject(o), 0);
            listen(o); // the next use's, registered while the object is pooled
            g_log.clear();
            EXPECT_EQ(allocate(), nullptr) << c.failing;
            EXPECT_TRUE(object_flags(o) & VQS_OBJ_POOLED) << c.failing;
        }
        EXPECT_EQ(g_log, c.ran) << c.failing;
        bool found = false;
        for (auto &r : objtest::g_records) found |= r.location == c.location && r.cause == 7 && r.kind == 32;
        EXPECT_TRUE(found) << c.failing;
        g_failing = 0;
        if (c.failsDelete) end_for_good(o);
        VQSObject_PurgeCache();
    }
}

TEST_F(ListenerTest, RegistrationNeedsObjectAndCallback) {
    VQSObject o = allocate();
    ASSERT_NE(o, nullptr);
    struct Case {
        TBStatus status;
        int32_t location;
    } cases[] = {
        {VQSObject_RegisterActivateListenerImpl(nullptr, &token_listener<11>, 0, 0), 6130},
        {VQSObject_RegisterPassivateListenerImpl(o, nullptr, 0, 0), 6131},
        {VQSObject_RegisterInScopeListenerImpl(nullptr, &scope_listener<31>, 1, 0), 6132},
        {VQSObject_RegisterOutOfScopeListenerImpl(o, nullptr, 1, 0), 6133},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.status, -1) << c.location;
        EXPECT_TRUE(has_record(c.location, 107)) << c.location;
    }
    end_for_good(o);
}

// The class listeners of a hierarchy whose levels listen to different events: each event
// runs the listeners of the levels that have one, root first for startup and the class
// first for an ending event, and skips the levels without; a class of the same hierarchy
// with fewer levels runs only its own levels' listeners.
TEST_F(ObjectTest, HierarchyListenersRunInLevelOrderSkippingLevelsThatDoNotListen) {
    ASSERT_EQ(register_class(u"t.H0", {nullptr, nullptr}, VQS_CLASS_POOLED), 0);
    ASSERT_EQ(register_class(u"t.H1", {nullptr, nullptr, nullptr}, VQS_CLASS_POOLED, u"t.H0", 0x01000300u), 0);
    ASSERT_EQ(register_class(u"t.H2", {nullptr, nullptr, nullptr, nullptr}, VQS_CLASS_POOLED, u"t.H1", 0x01000300u),
              0);
    ASSERT_EQ(register_class(u"t.H3", {nullptr, nullptr, nullptr, nullptr, nullptr}, VQS_CLASS_POOLED, u"t.H2",
                             0x01000300u),
              0);
    const uint32_t v = 0x01000300u;
    // Tag = event * 10 + level: 1 startup, 2 delete, 3 passivate, 4 out of scope.
    g_log.clear();
    auto startup = [](auto tag) {
        return +[](VQSObject) -> TBStatus {
            g_log.push_back(decltype(tag)::value);
            return 0;
        };
    };
    ASSERT_EQ(VQSObject_RegisterClassStartupListener(u"t.H1", v, startup(std::integral_constant<int, 11>{}), 0), 0);
    ASSERT_EQ(VQSObject_RegisterClassStartupListener(u"t.H3", v, startup(std::integral_constant<int, 13>{}), 0), 0);
    ASSERT_EQ(VQSObject_RegisterClassDeleteListener(u"t.H0", v, startup(std::integral_constant<int, 20>{}), 0), 0);
    ASSERT_EQ(VQSObject_RegisterClassDeleteListener(u"t.H2", v, startup(std::integral_constant<int, 22>{}), 0), 0);
    ASSERT_EQ(VQSObject_RegisterClassDeleteListener(u"t.H3", v, startup(std::integral_constant<int, 23>{}), 0), 0);
    ASSERT_EQ(VQSObject_RegisterClassPassivateListenerImpl(u"t.H1", v, &token_listener<31>, 0), 0);
    ASSERT_EQ(VQSObject_RegisterClassOutOfScopeListenerImpl(u"t.H0", v, &token_listener<40>, 0), 0);
    ASSERT_EQ(VQSObject_RegisterClassOutOfScopeListenerImpl(u"t.H3", v, &token_listener<43>, 0), 0);
    struct Case {
        const char16_t *name;
        std::vector<int> made, pooled, ended;
    } cases[] = {
        {u"t.H3", {11, 13}, {43, 40, 31}, {23, 22, 20}},
        {u"t.H2", {11}, {40, 31}, {22, 20}},
        {u"t.H0", {}, {40}, {20}},
    };
    for (const Case &c : cases) {
        g_log.clear();
        VQSObject o = VQSObject_AllocateObjectImpl(c.name, v, 0, 0);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(g_log, c.made);
        g_log.clear();
        ASSERT_EQ(VQSObject_DeleteObject(o), 0); // pooled: out of scope, then passivate
        EXPECT_EQ(g_log, c.pooled);
        ASSERT_TRUE(object_flags(o) & VQS_OBJ_POOLED);
        g_log.clear();
        object_flags_clear(o, VQS_OBJ_POOLABLE);
        ASSERT_EQ(VQSObject_DeleteObject(o), 0);
        EXPECT_EQ(g_log, c.ended);
    }
}

// A listener of an event that gives the object an after-listener of the same event: the
// added one runs in that event, after the class levels (a class listener adds it on the
// first in-scope event, an object's before-listener on the out-of-scope event).
TEST_F(ObjectTest, AfterListenerAddedDuringItsEventRunsInIt) {
    ASSERT_EQ(register_class(u"t.Adds", {nullptr, nullptr}, VQS_CLASS_POOLED), 0);
    const uint32_t v = 0x01000300u;
    g_log.clear();
    ASSERT_EQ(VQSObject_RegisterClassInScopeListenerImpl(
                  u"t.Adds", v,
                  +[](VQSObject o, uintptr_t token, AMArgsMap *args) -> int32_t {
                      scope_listener<35>(o, token, args);
                      return VQSObject_RegisterInScopeListenerImpl(o, &scope_listener<39>, 1, 0);
                  },
                  0),
              0);
    VQSObject o = VQSObject_AllocateObjectImpl(u"t.Adds", v, 0, 0);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(g_log, (std::vector<int>{35, 39}));
    ASSERT_EQ(VQSObject_RegisterOutOfScopeListenerImpl(
                  o,
                  +[](VQSObject obj, uintptr_t token) -> int32_t {
                      token_listener<41>(obj, token);
                      return VQSObject_RegisterOutOfScopeListenerImpl(obj, &token_listener<49>, 1, 0);
                  },
                  0, 0),
              0);
    g_log.clear();
    object_flags_clear(o, VQS_OBJ_POOLABLE);
    ASSERT_EQ(VQSObject_DeleteObject(o), 0);
    EXPECT_EQ(g_log, (std::vector<int>{41, 49}));
}

// A hierarchy deeper than a level word still runs every listening level, in the same
// order as one that fits: the chain t.D1 … t.D64 on the root, with startup and delete
// listeners at levels 1, 63 (the last a level word names) and 64 (past it).
TEST_F(ObjectTest, HierarchyDeeperThanALevelWordRunsEveryListeningLevel) {
    const uint32_t v = 0x01000300u;
    auto name = [](int level) {
        std::u16string n = u"t.D";
        for (char c : std::to_string(level)) n += static_cast<char16_t>(c);
        return n;
    };
    for (int level = 1; level <= 64; ++level) {
        const std::u16string base = level == 1 ? std::u16string(kRootClassName) : name(level - 1);
        ASSERT_EQ(register_class(name(level).c_str(), std::vector<EPV *>(static_cast<size_t>(level) + 1, nullptr), 0,
                                 base.c_str(), level == 1 ? kRootVersion : v),
                  0)
            << level;
    }
    g_log.clear();
    auto startup = [](auto tag) {
        return +[](VQSObject) -> TBStatus {
            g_log.push_back(decltype(tag)::value);
            return 0;
        };
    };
    ASSERT_EQ(VQSObject_RegisterClassStartupListener(name(1).c_str(), v, startup(std::integral_constant<int, 1>{}), 0), 0);
    ASSERT_EQ(VQSObject_RegisterClassStartupListener(name(63).c_str(), v, startup(std::integral_constant<int, 63>{}), 0),
              0);
    ASSERT_EQ(VQSObject_RegisterClassStartupListener(name(64).c_str(), v, startup(std::integral_constant<int, 64>{}), 0),
              0);
    ASSERT_EQ(VQSObject_RegisterClassDeleteListener(name(1).c_str(), v, startup(std::integral_constant<int, 101>{}), 0),
              0);
    ASSERT_EQ(VQSObject_RegisterClassDeleteListener(name(63).c_str(), v, startup(std::integral_constant<int, 163>{}), 0),
              0);
    ASSERT_EQ(VQSObject_RegisterClassDeleteListener(name(64).c_str(), v, startup(std::integral_constant<int, 164>{}), 0),
              0);
    struct Case {
        int level; // the class made: its hierarchy has level + 1 classes
        std::vector<int> made, ended;
    } cases[] = {
        {64, {1, 63, 64}, {164, 163, 101}},
        {63, {1, 63}, {163, 101}},
        {62, {1}, {101}},
    };
    for (const Case &c : cases) {
        g_log.clear();
        VQSObject o = VQSObject_AllocateObjectImpl(name(c.level).c_str(), v, 0, 0);
        ASSERT_NE(o, nullptr) << c.level;
        EXPECT_EQ(g_log, c.made) << c.level;
        g_log.clear();
        ASSERT_EQ(VQSObject_DeleteObject(o), 0) << c.level;
        EXPECT_EQ(g_log, c.ended) << c.level;
    }
}

namespace {
template <int Tag> TBStatus delete_listener(VQSObject) {
    g_log.push_back(Tag);
    return 0;
}
} // namespace

// A class that listens to none of the object events: the object's own listeners of each
// event still run, before the (silent) class levels, after them or both, and an object
// without any hears nothing. The events of such a class are answered without walking the
// lists, so the test of the object's own bits must see an after-listener alone too.
TEST_F(ObjectTest, ObjectsOwnListenersRunWhereNoClassListens) {
    ASSERT_EQ(register_class(u"t.Quiet", {nullptr, nullptr}, VQS_CLASS_POOLED), 0);
    const uint32_t v = 0x01000300u;
    struct Case {
        const char *name;
        bool before, after;
        std::vector<int> pooled, reused, ended;
    };
    const Case cases[] = {
        {"none", false, false, {}, {}, {}},
        {"before", true, false, {41, 21}, {11, 31}, {41, 51}},
        {"after", false, true, {49, 29}, {19, 39}, {49, 59}},
        {"both", true, true, {41, 49, 21, 29}, {11, 19, 31, 39}, {41, 49, 51, 59}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_log.clear();
        VQSObject o = VQSObject_AllocateObjectImpl(u"t.Quiet", v, 0, 0);
        ASSERT_NE(o, nullptr);
        EXPECT_TRUE(g_log.empty());
        const auto listen = [&] {
            if (c.before) {
                ASSERT_EQ(VQSObject_RegisterActivateListenerImpl(o, &token_listener<11>, 0, 0), 0);
                ASSERT_EQ(VQSObject_RegisterPassivateListenerImpl(o, &token_listener<21>, 0, 0), 0);
                ASSERT_EQ(VQSObject_RegisterInScopeListenerImpl(o, &scope_listener<31>, 0, 0), 0);
                ASSERT_EQ(VQSObject_RegisterOutOfScopeListenerImpl(o, &token_listener<41>, 0, 0), 0);
                ASSERT_EQ(VQSObject_RegisterDeleteListener(o, &delete_listener<51>, 0, 0), 0);
            }
            if (c.after) {
                ASSERT_EQ(VQSObject_RegisterActivateListenerImpl(o, &token_listener<19>, 1, 0), 0);
                ASSERT_EQ(VQSObject_RegisterPassivateListenerImpl(o, &token_listener<29>, 1, 0), 0);
                ASSERT_EQ(VQSObject_RegisterInScopeListenerImpl(o, &scope_listener<39>, 1, 0), 0);
                ASSERT_EQ(VQSObject_RegisterOutOfScopeListenerImpl(o, &token_listener<49>, 1, 0), 0);
                ASSERT_EQ(VQSObject_RegisterDeleteListener(o, &delete_listener<59>, 1, 0), 0);
            }
        };
        listen();
        ASSERT_EQ(VQSObject_DeleteObject(o), 0); // pooled: out of scope, then passivate
        ASSERT_TRUE(object_flags(o) & VQS_OBJ_POOLED);
        EXPECT_EQ(g_log, c.pooled);
        // The next use's listeners, registered while the object waits in the pool.
        listen();
        g_log.clear();
        ASSERT_EQ(VQSObject_AllocateObjectImpl(u"t.Quiet", v, 0, 0), o); // reused: activate, in scope
        EXPECT_EQ(g_log, c.reused);
        g_log.clear();
        object_flags_clear(o, VQS_OBJ_POOLABLE);
        ASSERT_EQ(VQSObject_DeleteObject(o), 0); // ended: out of scope, then delete
        EXPECT_EQ(g_log, c.ended);
    }
}

namespace {
int g_useEnds = 0;
int32_t count_use_end(VQSObject, uintptr_t) {
    ++g_useEnds;
    return 0;
}
int g_deletes = 0;
TBStatus count_delete(VQSObject) {
    ++g_deletes;
    return 0;
}
} // namespace

// An object of a pooled class serves many uses from its pool, each registering its own
// listeners (a wrapper's cleanup at the object's pooling and at its end): whichever pooled
// class of the registry it is of, its listener entries stay those of one use, and each
// pooling runs the use's listener once.
TEST_F(ListenerTest, APooledObjectsUsesLeaveOneUsesListeners) {
    ASSERT_EQ(register_class(u"t.PooledToo", {nullptr, nullptr}, VQS_CLASS_POOLED), 0);
    std::vector<ClassRecord *> pooled;
    for (ClassRecord *c : all_classes())
        if (c->flags.load() & VQS_CLASS_POOLED) pooled.push_back(c);
    ASSERT_GE(pooled.size(), 2u);
    for (ClassRecord *c : pooled) {
        const std::string name(c->name.begin(), c->name.end());
        VQSObject first = VQSObject_AllocateObjectByTokenImpl(c, 0, 0, token, nullptr);
        ASSERT_NE(first, nullptr) << name;
        const size_t own = own_listener_count(first);
        VQSObject o = first;
        for (int use = 0; use < 1000; ++use) {
            if (use > 0) {
                o = VQSObject_AllocateObjectByTokenImpl(c, 0, 0, token, nullptr);
                ASSERT_EQ(o, first) << name << ": the pool gave another object";
            }
            ASSERT_EQ(VQSObject_RegisterDeleteListener(o, &count_delete, 0, 0), 0);
            ASSERT_EQ(VQSObject_RegisterPassivateListenerImpl(o, &count_use_end, 0, 0), 0);
            EXPECT_EQ(own_listener_count(o), own + 2) << name << ", use " << use;
            g_useEnds = 0;
            ASSERT_EQ(VQSObject_DeleteObject(o), 0);
            ASSERT_TRUE(object_flags(o) & VQS_OBJ_POOLED) << name;
            EXPECT_EQ(g_useEnds, 1) << name << ", use " << use;
            if (HasFailure()) break;
        }
        VQSObject_PurgeCache();
    }
}

// Every pooled class of the registry, its objects made by the registry's own allocation and
// given back by their deletion: an object back in its pool keeps no listener of the use it
// served, a later use hears only its own, and 100,000 uses leave the heap as it was.
TEST_F(ListenerTest, APooledObjectKeepsNothingOfItsEarlierUses) {
    ASSERT_EQ(register_class(u"t.PooledQuiet", {nullptr, nullptr}, VQS_CLASS_POOLED), 0);
    size_t pooled = 0;
    for (ClassRecord *c : all_classes()) {
        if (!(c->flags.load() & VQS_CLASS_POOLED)) continue;
        ++pooled;
        pooleduses::check_uses(
            std::string(c->name.begin(), c->name.end()),
            [&] {
                // The fixture's class listeners log each event: the log keeps its room.
                g_log.clear();
                g_tokens.clear();
                g_args.clear();
                return VQSObject_AllocateObjectByTokenImpl(c, 0, 0, token, nullptr);
            },
            [](VQSObject o) { EXPECT_EQ(VQSObject_DeleteObject(o), 0); });
    }
    EXPECT_GE(pooled, 2u) << "the registry lists the pooled classes this test registered";
}

// A listener of one use, of each event, never runs in a later use of the same object: not
// at its taking from the pool, not at its end, not when it is freed.
TEST_F(ListenerTest, AListenerOfOneUseNeverRunsInALaterUse) {
    VQSObject o = allocate();
    ASSERT_NE(o, nullptr);
    listen(o);
    ASSERT_EQ(VQSObject_RegisterDeleteListener(o, &count_delete, 0, 0), 0);
    ASSERT_EQ(VQSObject_DeleteObject(o), 0);
    ASSERT_TRUE(object_flags(o) & VQS_OBJ_POOLED);
    g_log.clear();
    ASSERT_EQ(allocate(), o);
    EXPECT_EQ(g_log, (std::vector<int>{15, 35})) << "the later use's taking ran the earlier use's listeners";
    g_log.clear();
    ASSERT_EQ(VQSObject_DeleteObject(o), 0);
    EXPECT_EQ(g_log, (std::vector<int>{45, 25})) << "the later use's end ran the earlier use's listeners";
    g_log.clear();
    ASSERT_EQ(allocate(), o);
    g_deletes = 0;
    end_for_good(o);
    EXPECT_EQ(g_deletes, 0) << "the object's deletion ran an earlier use's delete listener";
}
