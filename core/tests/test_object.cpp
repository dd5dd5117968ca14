// Class registry, object lifecycle, locks, relationships, listeners, data and delegates.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "object_fixture.h"
#include "tamberly/vqs_data_tokens.h"

using namespace tb::core;
using objtest::ObjectTest;
using objtest::register_class;
using objtest::Table;

namespace {

std::vector<std::string> g_calls;
int g_deleted = 0;
TBStatus count_delete(VQSObject) {
    ++g_deleted;
    return 0;
}
TBStatus clone_proc(VQSObject, VQSObject *) { return 0; }

VQSObject make(const char16_t *name, int16_t mode = 0) {
    return VQSObject_AllocateObjectImpl(name, 0x01000300u, mode, 0);
}

// What a holder without a reference of its own got from the object while it was ended.
bool g_refWhileEnding = true;
int32_t g_countWhileEnding = -1;
TBStatus try_reference_while_ending(VQSObject o) {
    g_refWhileEnding = VQSObject_AddRefIfLive(o);
    VQS_VQSObject_GetRefCount(o, &g_countWhileEnding);
    return 0;
}

} // namespace

TEST_F(ObjectTest, VersionRangeLookupFindsExactThenHighestCompatible) {
    ASSERT_EQ(register_class(u"t.V", {nullptr, nullptr}, 0, kRootClassName, kRootVersion, 0x01020300u), 0);
    struct Case { uint32_t asked; uint32_t found; } cases[] = {
        {0x01000300u, 0x01020300u}, {0x01010300u, 0x01020300u}, {0x01020300u, 0x01020300u}, {0x01030300u, 0}};
    for (auto c : cases) {
        ClassRecord *r = nullptr;
        ASSERT_EQ(VQSObject_FindClass(u"t.V", c.asked, &r, -1), 0);
        EXPECT_EQ(r ? r->version : 0u, c.found) << std::hex << c.asked;
    }
    ASSERT_EQ(register_class(u"t.V", {nullptr, nullptr}, 0, kRootClassName, kRootVersion, 0x01030300u), 0);
    ClassRecord *r = nullptr;
    VQSObject_FindClass(u"t.V", 0x01010300u, &r, -1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->version, 0x01030300u);
    uint32_t highest = 0;
    EXPECT_EQ(VQSObject_LookupHighestClassVersion(u"t.V", &highest), 0);
    EXPECT_EQ(highest, 0x01030300u);
    EXPECT_EQ(VQSObject_LookupHighestClassVersion(u"t.None", &highest), kStatusNoEntry);
}

TEST_F(ObjectTest, RegisteringTheSameVersionTwiceFails) {
    Table root(VQS_ROOT_SLOT_COUNT, kRootVersion);
    EXPECT_EQ(register_class(kRootClassName, {root.epv()}, 0, nullptr, 0, kRootVersion), -1);
    EXPECT_TRUE(has_record(710, 118));
}

TEST_F(ObjectTest, MethodTablesMergeAcrossLevels) {
    Table own0(1, kRootVersion);
    own0.set(0, reinterpret_cast<VQSProc>(&clone_proc));
    Table own1(2);
    own1.set(1, reinterpret_cast<VQSProc>(&count_delete));
    ASSERT_EQ(register_class(u"t.M", {own0.epv(), own1.epv()}, 0), 0);
    VEPV *set = nullptr;
    ASSERT_EQ(VQSObject_LookupClassVEPV(u"t.M", 0x01000300u, &set), 0);
    ASSERT_EQ(set->levelCount, 2);
    EPV *root = set->levels[0];
    ASSERT_EQ(root->slotCount, VQS_ROOT_SLOT_COUNT);
    EXPECT_EQ(root->slots[0], reinterpret_cast<VQSProc>(&clone_proc));
    EXPECT_EQ(root->slots[VQS_ROOT_ADD_REF], reinterpret_cast<VQSProc>(&VQS_VQSObject_AddRef));
    EXPECT_EQ(root->slots[VQS_ROOT_PRE_FUNCTION], nullptr);
    EXPECT_EQ(root->version, kRootVersion);
    EXPECT_EQ(set->levels[1]->slots[1], reinterpret_cast<VQSProc>(&count_delete));
    EXPECT_STREQ(set->className, "t.M");
}

TEST_F(ObjectTest, MethodLookupByNameTriesTailsAfterUnderscores) {
    VQSObject any = reinterpret_cast<VQSObject>(&g_deleted); // only tested for null
    struct Case { const char16_t *name; VQSProc want; } cases[] = {
        {u"VQSObject_AddRef", reinterpret_cast<VQSProc>(&VQS_VQSObject_AddRef)},
        {u"VQS_VQSObject_AddRef", reinterpret_cast<VQSProc>(&VQS_VQSObject_AddRef)},
        {u"AddRef", nullptr}};
    for (auto c : cases)
        EXPECT_EQ(VQSObject_LookupClassFunction(any, c.name, kRootClassName, kRootVersion), c.want);
    EXPECT_EQ(VQSObject_LookupSuperClassFunction(any, u"VQSObject_AddRef", kRootClassName, kRootVersion), nullptr);
}

TEST_F(ObjectTest, UncountedObjectBecomesCountedAtFirstAddRef) {
    ASSERT_EQ(register_class(u"t.C", {nullptr, nullptr}, 0), 0);
    ASSERT_EQ(VQSObject_RegisterClassDeleteListener(u"t.C", 0x01000300u, &count_delete, 0), 0);
    g_deleted = 0;
    VQSObject o = make(u"t.C");
    ASSERT_NE(o, nullptr);
    int32_t count = 0;
    VQS_VQSObject_GetRefCount(o, &count);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(VQS_VQSObject_ReleaseRef(o), 0);
    EXPECT_EQ(g_deleted, 0);
    VQS_VQSObject_AddRef(o);
    VQS_VQSObject_GetRefCount(o, &count);
    EXPECT_EQ(count, 2);
    VQS_VQSObject_ReleaseRef(o);
    EXPECT_EQ(g_deleted, 0);
    VQS_VQSObject_ReleaseRef(o);
    EXPECT_EQ(g_deleted, 1);
}

TEST_F(ObjectTest, AllocationRejectsBadModeAndUnknownPrefix) {
    ASSERT_EQ(register_class(u"t.C", {nullptr, nullptr}, 2), 0);
    EXPECT_EQ(VQSObject_AllocateObjectImpl(u"t.C", 0x01000300u, 1, 0), nullptr);
    EXPECT_TRUE(has_record(4193, 107));
    EXPECT_EQ(VQSObject_AllocateObjectImpl(u"nope:t.C", 0x01000300u, 0, 0), nullptr);
    EXPECT_TRUE(has_record(4197, 150));
}

// Per-object changes must never reach the class's shared table, and deleting one
// object must not free kinds the shared table still uses.
TEST_F(ObjectTest, PerObjectProcGoesToPrivateCopyAndSharedKindsSurviveDeletion) {
    Table narrow1(1);
    narrow1.set(0, reinterpret_cast<VQSProc>(&count_delete));
    ASSERT_EQ(register_class(u"t.Mixed", {nullptr, narrow1.epv()}, 0), 0); // root wide, own narrow
    VQSObject a = make(u"t.Mixed"), b = make(u"t.Mixed");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(object_flags(a) & VQS_OBJ_PER_SLOT_KINDS);
    EXPECT_EQ(VQSObject_SetObjectProcW(a, reinterpret_cast<VQSProc>(&clone_proc), VQS_ID_CLONE), 0);
    EXPECT_NE(a->vepv, b->vepv);
    EXPECT_EQ(b->vepv->levels[0]->slots[0], nullptr);
    EXPECT_EQ(a->vepv->levels[0]->slots[0], reinterpret_cast<VQSProc>(&clone_proc));
    EXPECT_EQ(VQSObject_DeleteObject(a), 0);
    // The shared set's kinds are intact for the remaining object.
    EXPECT_EQ(VQSObject_IsMultibyte(b, 0, VQS_ROOT_ADD_REF), 0);
    EXPECT_EQ(VQSObject_IsMultibyte(b, 1, 0), -1);
    EXPECT_EQ(VQSObject_DeleteObject(b), 0);
    VQSObject c = make(u"t.Mixed");
    EXPECT_EQ(VQSObject_IsMultibyte(c, 1, 0), -1);
    VQSObject_DeleteObject(c);
}

TEST_F(ObjectTest, PooledObjectIsReusedWithCountOneAndNoData) {
    ASSERT_EQ(register_class(u"t.P", {nullptr, nullptr}, VQS_CLASS_POOLED), 0);
    VQSObject o = make(u"t.P");
    ASSERT_NE(o, nullptr);
    VQSObject value = make(u"t.P");
    ASSERT_EQ(VQSObject_SetProperty(o, u"p", value), 0);
    ASSERT_EQ(VQSObject_RegisterDeleteListener(o, &count_delete, 0, 0), 0);
    VQS_VQSObject_AddRef(o);
    ASSERT_EQ(VQSObject_DeleteObject(o), 0);
    EXPECT_TRUE(object_flags(o) & VQS_OBJ_POOLED);
    VQSObject again = make(u"t.P");
    EXPECT_EQ(again, o);
    EXPECT_EQ(o->instance->refCount.load(), 1);
    VQSObject got = nullptr;
    EXPECT_EQ(VQSObject_GetProperty(o, u"p", &got), kStatusNoEntry);
    // The earlier use's delete listener ended with that use.
    EXPECT_EQ(o->instance->listeners.bits.load(), 0);
    AMArgsMap *args = AM_New(1);
    VQSObject fresh = VQSObject_AllocateObjectWithArgsImpl(u"t.P", 0x01000300u, 0, 0, args);
    EXPECT_NE(fresh, o);
    g_deleted = 0;
    for (VQSObject x : {o, fresh, value}) {
        object_flags_clear(x, VQS_OBJ_POOLABLE);
        VQSObject_DeleteObject(x);
    }
    EXPECT_EQ(g_deleted, 0);
}

// A pooled object serves only a request for the same extra room: one made with 8 bytes
// more is not handed to a caller that asks for 64, nor for none.
TEST_F(ObjectTest, PooledObjectServesOnlyTheSameExtraRoom) {
    ASSERT_EQ(register_class(u"t.P", {nullptr, nullptr}, VQS_CLASS_POOLED), 0);
    VQSObject small = VQSObject_AllocateObjectWithArgsImpl(u"t.P", 0x01000300u, 0, 8, nullptr);
    ASSERT_NE(small, nullptr);
    ASSERT_EQ(VQSObject_DeleteObject(small), 0);
    ASSERT_TRUE(object_flags(small) & VQS_OBJ_POOLED);
    std::vector<VQSObject> made;
    for (int32_t extra : {64, 0}) {
        VQSObject o = VQSObject_AllocateObjectWithArgsImpl(u"t.P", 0x01000300u, 0, extra, nullptr);
        ASSERT_NE(o, nullptr);
        EXPECT_NE(o, small) << extra;
        EXPECT_EQ(o->instance->extraSize, extra);
        made.push_back(o);
    }
    VQSObject same = VQSObject_AllocateObjectWithArgsImpl(u"t.P", 0x01000300u, 0, 8, nullptr);
    EXPECT_EQ(same, small);
    made.push_back(same);
    for (VQSObject x : made) {
        object_flags_clear(x, VQS_OBJ_POOLABLE);
        VQSObject_DeleteObject(x);
    }
}

// The class's count of pooled objects follows its pool chains: an allocation reads it
// without the class's lock and locks only when there is an object to reuse, so every
// pooling, reuse, deletion of a pooled object and purge moves it with the chains.
TEST_F(ObjectTest, PooledCountFollowsThePoolThroughReuseDeletionAndPurge) {
    ASSERT_EQ(register_class(u"t.P", {nullptr, nullptr}, VQS_CLASS_POOLED), 0);
    VQSObject a = make(u"t.P"), b = make(u"t.P"), c = make(u"t.P");
    ASSERT_TRUE(a && b && c);
    ClassRecord *cls = a->instance->cls;
    EXPECT_EQ(cls->pooledObjects.load(), 0);
    for (VQSObject x : {a, b, c}) ASSERT_EQ(VQSObject_DeleteObject(x), 0);
    EXPECT_EQ(cls->pooledObjects.load(), 3);
    VQSObject reused = make(u"t.P"); // the last pooled comes first
    EXPECT_EQ(reused, c);
    EXPECT_EQ(cls->pooledObjects.load(), 2);
    object_flags_clear(b, VQS_OBJ_POOLABLE);
    ASSERT_EQ(VQSObject_DeleteObject(b), 0); // deleted from inside the pool
    EXPECT_EQ(cls->pooledObjects.load(), 1);
    EXPECT_EQ(VQSObject_PurgeCache(), 0); // ends `a`
    EXPECT_EQ(cls->pooledObjects.load(), 0);
    VQSObject fresh = make(u"t.P");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(cls->pooledObjects.load(), 0);
    ASSERT_EQ(VQSObject_DeleteObject(fresh), 0);
    EXPECT_EQ(cls->pooledObjects.load(), 1);
    EXPECT_EQ(make(u"t.P"), fresh); // a pooled object is still found after the purge
    EXPECT_EQ(cls->pooledObjects.load(), 0);
    for (VQSObject x : {reused, fresh}) {
        object_flags_clear(x, VQS_OBJ_POOLABLE);
        VQSObject_DeleteObject(x);
    }
}

namespace {
int g_freed = 0, g_classFreed = 0;
TBStatus note_freed(VQSObject) {
    ++g_freed;
    return 0;
}
TBStatus note_class_freed(VQSObject) {
    ++g_classFreed;
    return 0;
}
} // namespace

// Many objects of a pooled class that end at once (the wrappers of many forms whose nodes
// were kept past their end, let go together): the pool keeps its bound's worth, and every
// object beyond it is freed, its delete listeners run, as a purge frees it. The pooled ones'
// own listeners ended with their use: the purge runs the class's delete listener alone.
TEST_F(ObjectTest, APoolKeepsItsBoundAndFreesTheRest) {
    ASSERT_EQ(register_class(u"t.Many", {nullptr, nullptr}, VQS_CLASS_POOLED), 0);
    ASSERT_EQ(VQSObject_RegisterClassDeleteListener(u"t.Many", 0x01000300u, &note_class_freed, 0), 0);
    constexpr int kBeyond = 100;
    std::vector<VQSObject> all;
    for (int i = 0; i < kPooledObjectsMost + kBeyond; ++i) {
        VQSObject o = make(u"t.Many");
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(VQSObject_RegisterDeleteListener(o, &note_freed, 0, 0), 0);
        all.push_back(o);
    }
    ClassRecord *cls = all.front()->instance->cls;
    g_freed = g_classFreed = 0;
    for (VQSObject o : all) ASSERT_EQ(VQSObject_DeleteObject(o), 0);
    EXPECT_EQ(cls->pooledObjects.load(), kPooledObjectsMost);
    EXPECT_EQ(g_freed, kBeyond);
    EXPECT_EQ(g_classFreed, kBeyond);
    EXPECT_EQ(VQSObject_PurgeCache(), 0);
    EXPECT_EQ(g_classFreed, kPooledObjectsMost + kBeyond);
    EXPECT_EQ(g_freed, kBeyond);
}

// Pooling keeps the named data set to stay (in its order, with its values) and drops the
// rest, releasing the objects the dropped entries held; the reused object takes new data
// beside what it kept, and its end releases what it then holds.
TEST_F(ObjectTest, PoolingKeepsDataSetToStayAndReleasesWhatItDrops) {
    ASSERT_EQ(register_class(u"t.P", {nullptr, nullptr}, VQS_CLASS_POOLED), 0);
    ASSERT_EQ(register_class(u"t.Held", {nullptr, nullptr}, VQS_CLASS_COUNTED), 0);
    ASSERT_EQ(VQSObject_RegisterClassDeleteListener(u"t.Held", 0x01000300u, &count_delete, 0), 0);
    VQSObject o = make(u"t.P");
    ASSERT_NE(o, nullptr);
    VQSObject held[2] = {make(u"t.Held"), make(u"t.Held")};
    ASSERT_NE(held[0], nullptr);
    ASSERT_NE(held[1], nullptr);
    // Kept and dropped entries in turn: a kept one after a dropped one moves forward.
    ASSERT_EQ(VQSObject_SetProperty(o, u"first", held[0]), 0); // dropped, holds the object
    ASSERT_EQ(VQS_VQSObject_SetDataStruct(o, u"a", 0, 11), 0);
    ASSERT_EQ(VQSObject_SetData(o, u"b", reinterpret_cast<void *>(12)), 0); // dropped
    ASSERT_EQ(VQS_VQSObject_SetDataStruct(o, u"c", 0, 13), 0);
    ASSERT_EQ(VQSObject_SetProperty(o, u"second", held[1]), 0);
    for (VQSObject h : held) ASSERT_EQ(VQS_VQSObject_ReleaseRef(h), 0); // the entries hold them alone
    g_deleted = 0;
    ASSERT_EQ(VQSObject_DeleteObject(o), 0);
    EXPECT_EQ(g_deleted, 2); // both held objects released at pooling
    ASSERT_EQ(make(u"t.P"), o);
    struct Case { const char16_t *name; TBStatus status; intptr_t value; } cases[] = {
        {u"a", 0, 11}, {u"c", 0, 13}, {u"b", kStatusNoEntry, 0}, {u"first", kStatusNoEntry, 0},
        {u"second", kStatusNoEntry, 0}};
    for (const Case &c : cases) {
        intptr_t v = -1;
        EXPECT_EQ(VQS_VQSObject_GetDataStruct(o, c.name, 0, &v), c.status) << std::string(c.name, c.name + 1);
        EXPECT_EQ(v, c.value);
    }
    // Changing a kept entry finds it in place; a new entry joins.
    ASSERT_EQ(VQS_VQSObject_SetDataStruct(o, u"c", 0, 23), 0);
    VQSObject again = make(u"t.Held");
    ASSERT_EQ(VQSObject_SetProperty(o, u"third", again), 0);
    ASSERT_EQ(VQS_VQSObject_ReleaseRef(again), 0);
    intptr_t v = 0;
    EXPECT_EQ(VQS_VQSObject_GetDataStruct(o, u"c", 0, &v), 0);
    EXPECT_EQ(v, 23);
    g_deleted = 0;
    object_flags_clear(o, VQS_OBJ_POOLABLE);
    ASSERT_EQ(VQSObject_DeleteObject(o), 0);
    EXPECT_EQ(g_deleted, 1); // the third held object ends with the object's end
}

// An object whose installed procedures live in its own method tables is deleted, not
// pooled: the next object of the class must have the class's methods.
TEST_F(ObjectTest, PooledClassDeletesAnObjectWithItsOwnTables) {
    ASSERT_EQ(register_class(u"t.P", {nullptr, nullptr}, VQS_CLASS_POOLED), 0);
    ASSERT_EQ(VQSObject_RegisterClassDeleteListener(u"t.P", 0x01000300u, &count_delete, 0), 0);
    g_deleted = 0;
    VQSObject o = make(u"t.P");
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(VQSObject_SetObjectProcW(o, reinterpret_cast<VQSProc>(&clone_proc), VQS_ID_CLONE), 0);
    ASSERT_EQ(VQSObject_DeleteObject(o), 0);
    EXPECT_EQ(g_deleted, 1);
    VQSObject next = make(u"t.P");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->vepv->levels[0]->slots[VQS_ROOT_CLONE], nullptr);
    object_flags_clear(next, VQS_OBJ_POOLABLE);
    VQSObject_DeleteObject(next);
}

// A holder that keeps no reference (a list of error systems, say) takes one only while
// the object lives: once the count reached 0 and the object is being ended, it gets none
// and the count stays 0.
TEST_F(ObjectTest, AddRefIfLiveRefusesAnObjectWhoseCountReachedZero) {
    ASSERT_EQ(register_class(u"t.W", {nullptr, nullptr}, VQS_CLASS_COUNTED), 0);
    ASSERT_EQ(VQSObject_RegisterClassDeleteListener(u"t.W", 0x01000300u, &try_reference_while_ending, 0), 0);
    VQSObject o = make(u"t.W");
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(VQSObject_AddRefIfLive(o));
    int32_t count = 0;
    VQS_VQSObject_GetRefCount(o, &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(VQS_VQSObject_ReleaseRef(o), 0);
    g_refWhileEnding = true;
    g_countWhileEnding = -1;
    EXPECT_EQ(VQS_VQSObject_ReleaseRef(o), 0); // the last one: the object ends
    EXPECT_FALSE(g_refWhileEnding);
    EXPECT_EQ(g_countWhileEnding, 0);
    EXPECT_FALSE(VQSObject_AddRefIfLive(nullptr));
}

// A reference's steps take a short way for an untraced object in no group and the whole
// one otherwise: each way counts the same, and the object (with its group) ends exactly at
// its last reference's release.
TEST_F(ObjectTest, ReferenceStepsCountAndEndAlikeTracedOrNotInAGroupOrNot) {
    struct Case {
        const char16_t *cls;
        int32_t flags;
        bool grouped;
    } cases[] = {{u"t.Plain", VQS_CLASS_COUNTED, false},
                 {u"t.PlainTraced", VQS_CLASS_COUNTED | VQS_CLASS_REF_TRACE, false},
                 {u"t.Grouped", VQS_CLASS_COUNTED, true},
                 {u"t.GroupedTraced", VQS_CLASS_COUNTED | VQS_CLASS_REF_TRACE, true}};
    for (const Case &c : cases) {
        const std::string what(c.cls, c.cls + std::char_traits<char16_t>::length(c.cls));
        ASSERT_EQ(register_class(c.cls, {nullptr, nullptr}, c.flags), 0) << what;
        ASSERT_EQ(VQSObject_RegisterClassDeleteListener(c.cls, 0x01000300u, &count_delete, 0), 0) << what;
        g_deleted = 0;
        VQSObject o = make(c.cls);
        VQSObject partner = c.grouped ? make(c.cls) : nullptr;
        ASSERT_NE(o, nullptr) << what;
        if (c.grouped) {
            ASSERT_NE(partner, nullptr) << what;
            ASSERT_EQ(VQS_VQSObject_AddRelationship(o, partner, 0), 0) << what;
            ASSERT_NE(o->instance->group.load(), nullptr) << what;
        }
        EXPECT_EQ(VQS_VQSObject_AddRef(o), 0) << what;
        EXPECT_TRUE(VQSObject_AddRefIfLive(o)) << what;
        int32_t count = 0;
        VQS_VQSObject_GetRefCount(o, &count);
        EXPECT_EQ(count, 3) << what;
        EXPECT_EQ(VQS_VQSObject_ReleaseRef(o), 0) << what;
        EXPECT_EQ(VQS_VQSObject_ReleaseRef(o), 0) << what;
        VQS_VQSObject_GetRefCount(o, &count);
        EXPECT_EQ(count, 1) << what;
        // A member whose count reached 0 lives on while its group has a live member.
        if (partner) {
            EXPECT_EQ(VQS_VQSObject_ReleaseRef(partner), 0) << what;
        }
        EXPECT_EQ(g_deleted, 0) << what;
        EXPECT_EQ(VQS_VQSObject_ReleaseRef(o), 0) << what; // the last one: the object ends
        EXPECT_EQ(g_deleted, c.grouped ? 2 : 1) << what;
    }
}

TEST_F(ObjectTest, ListenersRunByPriorityAndAreRefusedOnceObjectsExist) {
    ASSERT_EQ(register_class(u"t.L", {nullptr, nullptr}, 0), 0);
    static std::vector<int> order;
    order.clear();
    auto p5 = +[](VQSObject) -> TBStatus { order.push_back(5); return 0; };
    auto p10 = +[](VQSObject) -> TBStatus { order.push_back(10); return 0; };
    VQSObject_RegisterClassStartupListener(u"t.L", 0x01000300u, p10, 10);
    VQSObject_RegisterClassStartupListener(u"t.L", 0x01000300u, p5, 5);
    VQSObject_RegisterClassDeleteListener(u"t.L", 0x01000300u, p10, 10);
    VQSObject_RegisterClassDeleteListener(u"t.L", 0x01000300u, p5, 5);
    VQSObject o = make(u"t.L");
    VQSObject_DeleteObject(o);
    EXPECT_EQ(order, (std::vector<int>{5, 10, 10, 5}));
    // The root class has objects too now (every class of the hierarchy is marked).
    EXPECT_EQ(VQSObject_RegisterClassDeleteListener(kRootClassName, kRootVersion, p5, 0), -1);
    EXPECT_TRUE(has_record(6134, 3359));
}

TEST_F(ObjectTest, FailingStartupListenerFailsAllocation) {
    ASSERT_EQ(register_class(u"t.F", {nullptr, nullptr}, 0), 0);
    VQSObject_RegisterClassStartupListener(u"t.F", 0x01000300u, +[](VQSObject) -> TBStatus { return 5; }, 0);
    EXPECT_EQ(make(u"t.F"), nullptr);
    bool found = false;
    for (auto &r : objtest::g_records) found |= r.location == 6125 && r.cause == 5;
    EXPECT_TRUE(found);
}

// An object's deletion tells its partners whatever relationships it went through: it is in
// a group exactly while it has a partner (the deletion asks its partners only then), and a
// partner's list, group and live count follow each deletion. A pooled object comes back
// with no partner and no group. Each case relates five objects by a history of additions
// (+) and removals (-), then deletes them one by one in the order given.
TEST_F(ObjectTest, DeletionTellsPartnersAfterAnyRelationshipHistory) {
    struct Step {
        bool add;
        int a, b;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::vector<int> deletions;
    };
    const std::vector<Case> cases = {
        {"never related", {}, {0, 1, 2, 3, 4}},
        {"a pair", {{true, 0, 1}}, {0, 1, 2, 3, 4}},
        {"a pair undone", {{true, 0, 1}, {false, 0, 1}}, {1, 0, 2, 3, 4}},
        {"a star, its hub first", {{true, 0, 1}, {true, 0, 2}, {true, 0, 3}, {true, 0, 4}}, {0, 1, 2, 3, 4}},
        {"a star, its hub last", {{true, 0, 1}, {true, 0, 2}, {true, 0, 3}, {true, 0, 4}}, {4, 3, 2, 1, 0}},
        {"a chain, its middle first", {{true, 0, 1}, {true, 1, 2}, {true, 2, 3}, {true, 3, 4}}, {2, 0, 4, 1, 3}},
        {"a ring split in two", {{true, 0, 1}, {true, 1, 2}, {true, 2, 3}, {true, 3, 4}, {true, 4, 0},
                                 {false, 1, 2}, {false, 4, 0}}, {0, 3, 1, 2, 4}},
        {"two groups merged, then a partner removed",
         {{true, 0, 1}, {true, 2, 3}, {true, 1, 2}, {false, 0, 1}, {true, 4, 3}}, {3, 1, 0, 4, 2}},
        {"related again after every removal",
         {{true, 0, 1}, {false, 0, 1}, {true, 1, 2}, {false, 2, 1}, {true, 2, 0}}, {0, 1, 2, 3, 4}},
    };
    auto listed = [](VQSObject o) {
        VQSObject *list = nullptr;
        int32_t n = -1;
        EXPECT_EQ(VQS_VQSObject_ListRelationships(o, &list, &n), 0);
        std::vector<VQSObject> out(list, list + (n > 0 ? n : 0));
        VQSObject_ReleaseRefList(list, n);
        std::sort(out.begin(), out.end());
        return out;
    };
    char16_t classLetter = u'a';
    for (int32_t classFlags : {int32_t{VQS_CLASS_COUNTED}, int32_t{VQS_CLASS_COUNTED | VQS_CLASS_POOLED}}) {
        const bool pooled = (classFlags & VQS_CLASS_POOLED) != 0;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pooled ? ", pooled" : ""));
            // A class of its own for each case, so no case finds another's pooled objects.
            const std::u16string cls = std::u16string(u"t.H") + classLetter++;
            ASSERT_EQ(register_class(cls.c_str(), {nullptr, nullptr}, classFlags), 0);
            ASSERT_EQ(VQSObject_RegisterClassDeleteListener(cls.c_str(), 0x01000300u, &count_delete, 0), 0);
            std::vector<VQSObject> o;
            for (int i = 0; i < 5; ++i) o.push_back(make(cls.c_str()));
            // Who relates to whom, as the steps leave it.
            std::vector<std::vector<VQSObject>> partners(5);
            for (const Step &s : c.steps) {
                if (s.add) {
                    ASSERT_EQ(VQS_VQSObject_AddRelationship(o[s.a], o[s.b], 0), 0);
                    partners[s.a].push_back(o[s.b]);
                    partners[s.b].push_back(o[s.a]);
                } else {
                    ASSERT_EQ(VQS_VQSObject_RemoveRelationship(o[s.a], o[s.b]), 0);
                    std::erase(partners[s.a], o[s.b]);
                    std::erase(partners[s.b], o[s.a]);
                }
            }
            std::vector<bool> gone(5, false);
            g_deleted = 0;
            for (int d : c.deletions) {
                for (int i = 0; i < 5; ++i) {
                    if (gone[i]) continue;
                    std::vector<VQSObject> expected = partners[i];
                    std::sort(expected.begin(), expected.end());
                    EXPECT_EQ(listed(o[i]), expected) << "object " << i << " before deleting " << d;
                    EXPECT_EQ(o[i]->instance->group.load() != nullptr, !expected.empty()) << "object " << i;
                }
                ASSERT_EQ(VQSObject_DeleteObject(o[d]), 0) << d;
                gone[d] = true;
                for (VQSObject p : partners[d]) std::erase(partners[std::find(o.begin(), o.end(), p) - o.begin()], o[d]);
                partners[d].clear();
                if (pooled) {
                    EXPECT_TRUE(object_flags(o[d]) & VQS_OBJ_POOLED);
                    EXPECT_TRUE(o[d]->instance->relations.empty());
                    EXPECT_EQ(o[d]->instance->group.load(), nullptr);
                }
            }
            EXPECT_EQ(g_deleted, pooled ? 0 : 5);
            if (pooled) {
                // Each comes back from the pool with no partner and no group, and ends.
                for (int i = 0; i < 5; ++i) {
                    VQSObject again = make(cls.c_str());
                    ASSERT_NE(std::find(o.begin(), o.end(), again), o.end());
                    EXPECT_TRUE(listed(again).empty());
                    EXPECT_EQ(again->instance->group.load(), nullptr);
                    object_flags_clear(again, VQS_OBJ_POOLABLE);
                    EXPECT_EQ(VQSObject_DeleteObject(again), 0);
                }
                EXPECT_EQ(g_deleted, 5);
            }
        }
    }
}

TEST_F(ObjectTest, RelationshipGroupsSplitAndDieTogether) {
    ASSERT_EQ(register_class(u"t.R", {nullptr, nullptr}, VQS_CLASS_COUNTED), 0);
    ASSERT_EQ(VQSObject_RegisterClassDeleteListener(u"t.R", 0x01000300u, &count_delete, 0), 0);
    VQSObject a = make(u"t.R"), b = make(u"t.R"), c = make(u"t.R"), d = make(u"t.R");
    // Ring a-b-c-d-a: removing a-b keeps one group; removing c-d splits it.
    VQS_VQSObject_AddRelationship(a, b, 0);
    VQS_VQSObject_AddRelationship(b, c, 0);
    VQS_VQSObject_AddRelationship(c, d, 0);
    VQS_VQSObject_AddRelationship(d, a, 0);
    EXPECT_EQ(a->instance->group.load()->live, 4);
    EXPECT_EQ(VQS_VQSObject_RemoveRelationship(a, b), 0);
    EXPECT_EQ(a->instance->group.load(), c->instance->group.load());
    EXPECT_EQ(VQS_VQSObject_RemoveRelationship(c, d), 0);
    EXPECT_EQ(a->instance->group.load(), d->instance->group.load());
    EXPECT_EQ(b->instance->group.load(), c->instance->group.load());
    EXPECT_NE(a->instance->group.load(), b->instance->group.load());
    EXPECT_EQ(a->instance->group.load()->live, 2);
    EXPECT_EQ(b->instance->group.load()->live, 2);
    // Group {a, d}: the members live until the last reference in the group goes.
    g_deleted = 0;
    VQS_VQSObject_ReleaseRef(a);
    EXPECT_EQ(g_deleted, 0);
    VQS_VQSObject_ReleaseRef(d);
    EXPECT_EQ(g_deleted, 2);
    // Deleting b tells c, which is left without relationships or group.
    EXPECT_EQ(VQSObject_DeleteObject(b), 0);
    EXPECT_TRUE(c->instance->relations.empty());
    EXPECT_EQ(c->instance->group.load(), nullptr);
    VQSObject *list = nullptr;
    int32_t n = -1;
    EXPECT_EQ(VQS_VQSObject_ListRelationships(c, &list, &n), 0);
    EXPECT_NE(list, nullptr);
    EXPECT_EQ(n, 0);
    VQSObject_ReleaseRefList(list, n);
    VQSObject_DeleteObject(c);
}

namespace {
std::vector<VQSObject> g_deletedInOrder;
TBStatus record_delete(VQSObject o) {
    g_deletedInOrder.push_back(o);
    return 0;
}
} // namespace

// A group's end passes over its members three times (their relationships, their groups,
// their deletion), each pass reading members ahead of the one it works on. A group far
// larger than those distances and than the group stripes keeps every member until its last
// reference goes, then deletes each exactly once, in the order they joined.
TEST_F(ObjectTest, ALargeGroupEndsEveryMemberOnceInTheOrderTheyJoined) {
    ASSERT_EQ(register_class(u"t.Big", {nullptr, nullptr}, VQS_CLASS_COUNTED), 0);
    ASSERT_EQ(VQSObject_RegisterClassDeleteListener(u"t.Big", 0x01000300u, &record_delete, 0), 0);
    constexpr int kMembers = 150;
    std::vector<VQSObject> made;
    for (int i = 0; i < kMembers; ++i) {
        made.push_back(make(u"t.Big"));
        ASSERT_NE(made.back(), nullptr);
        if (i > 0) {
            ASSERT_EQ(VQS_VQSObject_AddRelationship(made[i - 1], made[i], 0), 0);
        }
    }
    g_deletedInOrder.clear();
    for (int i = kMembers - 1; i > 0; --i) ASSERT_EQ(VQS_VQSObject_ReleaseRef(made[i]), 0);
    EXPECT_TRUE(g_deletedInOrder.empty());
    EXPECT_EQ(VQS_VQSObject_ReleaseRef(made[0]), 0);
    EXPECT_EQ(g_deletedInOrder, made);
}

static TBStatus forwarded_add_ref(VQSObject o) { return VQS_VQSObject_AddRef(o); }

// The question a module asks before it leaves out a reference taken only to hold an object
// across a relationship: yes only for a counted, untraced object whose reference and
// relationship methods are the object system's own.
TEST_F(ObjectTest, OwnCountsAndRelatingAnswersForTheSystemsOwnUntracedMethodsOnly) {
    ASSERT_EQ(register_class(u"t.Own", {nullptr, nullptr}, VQS_CLASS_COUNTED), 0);
    ASSERT_EQ(register_class(u"t.Uncounted", {nullptr, nullptr}, 0), 0);
    ASSERT_EQ(register_class(u"t.Traced", {nullptr, nullptr}, VQS_CLASS_COUNTED | VQS_CLASS_REF_TRACE), 0);
    struct Case {
        const char *name;
        const char16_t *cls;
        int32_t replacedSlot; // -1: none
        int32_t answer;
    };
    const Case cases[] = {
        {"own methods", u"t.Own", -1, 1},
        {"not counted", u"t.Uncounted", -1, 0},
        {"traced", u"t.Traced", -1, 0},
        {"AddRef replaced", u"t.Own", VQS_ROOT_ADD_REF, 0},
        {"ReleaseRef replaced", u"t.Own", VQS_ROOT_RELEASE_REF, 0},
        {"AddRelationship replaced", u"t.Own", VQS_ROOT_ADD_RELATIONSHIP, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VQSObject o = make(c.cls);
        ASSERT_NE(o, nullptr);
        if (c.replacedSlot >= 0) { // on the object alone, as a program installs it
            ASSERT_EQ(make_vepv_private(o), 0);
            o->vepv->levels[0]->slots[c.replacedSlot] = reinterpret_cast<VQSProc>(&forwarded_add_ref);
        }
        EXPECT_EQ(VQSObject_OwnCountsAndRelatingImpl(o), c.answer);
        VQSObject_DeleteObject(o);
    }
    EXPECT_EQ(VQSObject_OwnCountsAndRelatingImpl(nullptr), 0);
}

// What the module relies on when the answer is yes: a relationship made without the
// holder's reference leaves the counts and the group's live count as the reference taken
// before it and given back after it leaves them, for a holder with a count of its own and for
// one at 0 kept by its group, joining a group or making one.
TEST_F(ObjectTest, ARelationshipWithoutTheHoldersReferenceLeavesWhatOneWithItLeaves) {
    ASSERT_EQ(register_class(u"t.R", {nullptr, nullptr}, VQS_CLASS_COUNTED), 0);
    struct Case {
        const char *name;
        bool holderInGroup;
        bool holderCounted; // else its count is 0
    };
    const Case cases[] = {
        {"held, in a group", true, true},
        {"at 0, kept by its group", true, false},
        {"held, no group yet", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t counts[2][2] = {}, live[2] = {};
        for (int withRef = 0; withRef < 2; ++withRef) {
            VQSObject keeper = make(u"t.R"), holder = make(u"t.R"), made = make(u"t.R");
            if (c.holderInGroup) { ASSERT_EQ(VQS_VQSObject_AddRelationship(keeper, holder, 0), 0); }
            if (!c.holderCounted) VQS_VQSObject_ReleaseRef(holder);
            ASSERT_EQ(VQSObject_OwnCountsAndRelatingImpl(holder), 1);
            if (withRef) { ASSERT_EQ(VQS_VQSObject_AddRef(holder), 0); }
            ASSERT_EQ(VQS_VQSObject_AddRelationship(holder, made, 0), 0);
            if (withRef) { ASSERT_EQ(VQS_VQSObject_ReleaseRef(holder), 0); }
            VQS_VQSObject_GetRefCount(holder, &counts[withRef][0]);
            VQS_VQSObject_GetRefCount(made, &counts[withRef][1]);
            live[withRef] = holder->instance->group.load()->live;
            EXPECT_EQ(made->instance->group.load(), holder->instance->group.load());
            if (c.holderCounted) VQS_VQSObject_ReleaseRef(holder);
            VQS_VQSObject_ReleaseRef(made);
            VQS_VQSObject_ReleaseRef(keeper);
        }
        EXPECT_EQ(counts[0][0], counts[1][0]);
        EXPECT_EQ(counts[0][1], counts[1][1]);
        EXPECT_EQ(live[0], live[1]);
    }
}

TEST_F(ObjectTest, DuplicateRelationshipRemovedOnceStaysRelated) {
    ASSERT_EQ(register_class(u"t.R", {nullptr, nullptr}, VQS_CLASS_COUNTED), 0);
    VQSObject a = make(u"t.R"), b = make(u"t.R");
    VQS_VQSObject_AddRelationship(a, b, 0);
    VQS_VQSObject_AddRelationship(a, b, 0);
    VQS_VQSObject_RemoveRelationship(a, b);
    EXPECT_NE(a->instance->group.load(), nullptr);
    EXPECT_EQ(a->instance->group.load(), b->instance->group.load());
    VQSObject_DeleteObject(a);
    VQSObject_DeleteObject(b);
}

// The partner list keeps a lone partner in its own words and the others on the heap: every
// step across that border (the second partner added, removals back to one and to none,
// growth past the array's room) keeps the partners, their places in their partners' lists
// and their order as a vector of pairs does.
TEST(RelationListTest, KeepsThePartnersTheirPlacesAndTheirOrderAsAVectorDoes) {
    std::vector<VQSObject> pool(40);
    for (size_t i = 0; i < pool.size(); ++i) pool[i] = reinterpret_cast<VQSObject>(0x1000 + 16 * i);
    RelationList list;
    std::vector<std::pair<VQSObject, size_t>> model;
    auto same = [&](const char *step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(list.size(), model.size());
        EXPECT_EQ(list.empty(), model.empty());
        std::vector<VQSObject> partners;
        for (const auto &m : model) partners.push_back(m.first);
        EXPECT_TRUE(std::equal(list.begin(), list.end(), partners.begin(), partners.end()));
        EXPECT_TRUE(std::equal(list.rbegin(), list.rend(), partners.rbegin(), partners.rend()));
        for (size_t i = 0; i < model.size(); ++i) {
            EXPECT_EQ(list.partner(i), model[i].first) << i;
            EXPECT_EQ(list.partner_place(i), model[i].second) << i;
        }
        if (!model.empty()) {
            EXPECT_EQ(list.back(), model.back().first);
        }
        EXPECT_GE(list.capacity(), list.size());
    };
    // Each partner's place a number of its own, so that a place left behind shows.
    auto add = [&](size_t i) {
        list.push_back(pool[i], 1000 + i);
        model.emplace_back(pool[i], 1000 + i);
    };
    // A removal as the relationships make it: the last entry takes the removed one's place.
    auto remove = [&](size_t at) {
        const bool moved = at != model.size() - 1;
        model[at] = model.back();
        model.pop_back();
        EXPECT_EQ(list.erase_at(at), moved);
    };
    same("new");
    EXPECT_EQ(list.capacity(), 1u); // the first partner needs no array
    add(0);
    same("one");
    EXPECT_EQ(list.capacity(), 1u);
    for (size_t i = 1; i < 23; ++i) add(i);
    same("grown past several arrays");
    for (size_t at : {0u, 5u, 20u, 3u, 0u}) remove(at % model.size());
    same("removals");
    list.set_partner_place(2, 7), model[2].second = 7;
    same("a place changed");
    list.shrink_to_fit();
    EXPECT_EQ(list.capacity(), list.size());
    same("shrunk to an exact array");
    while (model.size() > 1) remove(model.size() / 2);
    same("back to one");
    list.shrink_to_fit();
    EXPECT_EQ(list.capacity(), 1u); // the lone partner moved back into the list's words
    same("one, in place");
    list.reserve(6);
    EXPECT_GE(list.capacity(), 6u);
    same("room made for more");
    for (size_t i = 30; i < 34; ++i) add(i);
    same("filled again");
    list.clear(), model.clear();
    same("cleared");
    list.shrink_to_fit();
    EXPECT_EQ(list.capacity(), 1u);
    add(39);
    same("one after the clear");
    remove(0);
    same("none");
}

// Every entry of every list names the place of the same relationship in its partner's list,
// through any history of additions (duplicates among them), removals from either side and
// deletions: a removal takes exactly that pair of entries out, the last entry of each list
// taking its place, so the partners keep the order a model of numbered relationships gives.
TEST_F(ObjectTest, EveryRelationshipKnowsItsPlaceInBothPartnersLists) {
    ASSERT_EQ(register_class(u"t.P", {nullptr, nullptr}, VQS_CLASS_COUNTED), 0);
    constexpr int kObjects = 9;
    std::vector<VQSObject> o;
    for (int i = 0; i < kObjects; ++i) o.push_back(make(u"t.P"));
    auto index_of = [&](VQSObject x) { return static_cast<int>(std::find(o.begin(), o.end(), x) - o.begin()); };
    // The model: each object's entries as (partner, relationship number).
    std::vector<std::vector<std::pair<int, int>>> model(kObjects);
    std::vector<bool> gone(kObjects, false);
    int next = 0;
    auto take_out = [&](int who, int number) {
        auto &v = model[who];
        auto it = std::find_if(v.begin(), v.end(), [&](const auto &e) { return e.second == number; });
        ASSERT_NE(it, v.end());
        *it = v.back();
        v.pop_back();
    };
    // The relationship a removal of (a, b) takes: the shorter list's first entry for the
    // partner (the first object's list on a tie) and the entry it names.
    auto removed = [&](int a, int b) {
        const int fewer = model[a].size() <= model[b].size() ? a : b, other = fewer == a ? b : a;
        const auto &v = model[fewer];
        const int number = std::find_if(v.begin(), v.end(), [&](const auto &e) { return e.first == other; })->second;
        take_out(a, number);
        take_out(b, number);
    };
    auto check = [&](const std::string &step) {
        SCOPED_TRACE(step);
        for (int i = 0; i < kObjects; ++i) {
            if (gone[i]) continue;
            const RelationList &list = o[i]->instance->relations;
            ASSERT_EQ(list.size(), model[i].size()) << "object " << i;
            for (size_t k = 0; k < list.size(); ++k) {
                EXPECT_EQ(index_of(list.partner(k)), model[i][k].first) << "object " << i << " entry " << k;
                const RelationList &theirs = list.partner(k)->instance->relations;
                ASSERT_LT(list.partner_place(k), theirs.size()) << "object " << i << " entry " << k;
                EXPECT_EQ(theirs.partner(list.partner_place(k)), o[i]) << "object " << i << " entry " << k;
                EXPECT_EQ(theirs.partner_place(list.partner_place(k)), k) << "object " << i << " entry " << k;
            }
        }
    };
    // A hub with many partners (its list on the heap, grown and shrunk), pairs related more
    // than once, and relationships among the partners; removals asked from either side.
    uint32_t seed = 12345;
    auto rnd = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int step = 0; step < 600; ++step) {
        const int a = rnd(5) == 0 ? 0 : 1 + static_cast<int>(rnd(kObjects - 1));
        int b = static_cast<int>(rnd(kObjects));
        if (a == b) b = (b + 1) % kObjects;
        const bool related = std::any_of(model[a].begin(), model[a].end(), [&](const auto &e) { return e.first == b; });
        if (!related || rnd(3) == 0) {
            ASSERT_EQ(VQS_VQSObject_AddRelationship(o[a], o[b], 0), 0);
            model[a].emplace_back(b, next);
            model[b].emplace_back(a, next);
            ++next;
        } else {
            ASSERT_EQ(VQS_VQSObject_RemoveRelationship(o[a], o[b]), 0);
            removed(a, b);
        }
        check("step " + std::to_string(step));
        if (HasFatalFailure() || HasFailure()) return;
    }
    // Deletions take every relationship of the deleted object out of its partners' lists.
    for (int d : {0, 4, 7}) {
        // Its partners from the last: each removal as above.
        while (!model[d].empty()) removed(d, model[d].back().first);
        ASSERT_EQ(VQSObject_DeleteObject(o[d]), 0);
        gone[d] = true;
        check("deleted " + std::to_string(d));
    }
    for (int i = 0; i < kObjects; ++i)
        if (!gone[i]) VQSObject_DeleteObject(o[i]);
}

// Through the object system: a hub related to many partners and each partner related to
// the hub alone list their partners in the order the relationships give, through removals
// that take the hub's list back to one partner and to none.
TEST_F(ObjectTest, RelationshipsListPartnersInOrderThroughGrowthAndRemoval) {
    ASSERT_EQ(register_class(u"t.R", {nullptr, nullptr}, VQS_CLASS_COUNTED), 0);
    ASSERT_EQ(VQSObject_RegisterClassDeleteListener(u"t.R", 0x01000300u, &count_delete, 0), 0);
    auto listed = [](VQSObject o) {
        VQSObject *list = nullptr;
        int32_t n = -1;
        EXPECT_EQ(VQS_VQSObject_ListRelationships(o, &list, &n), 0);
        std::vector<VQSObject> out(list, list + (n > 0 ? n : 0));
        VQSObject_ReleaseRefList(list, n);
        return out;
    };
    VQSObject hub = make(u"t.R");
    std::vector<VQSObject> partners, expected;
    for (int i = 0; i < 9; ++i) {
        VQSObject p = make(u"t.R");
        ASSERT_EQ(VQS_VQSObject_AddRelationship(hub, p, 0), 0);
        partners.push_back(p);
        expected.push_back(p);
        EXPECT_EQ(listed(hub), expected);
        EXPECT_EQ(listed(p), std::vector<VQSObject>{hub});
    }
    // Removing partner k puts the last one in its place, as before.
    for (size_t k : {2u, 0u, 5u, 1u, 3u, 0u, 1u, 0u, 0u}) {
        VQSObject gone = expected[k];
        ASSERT_EQ(VQS_VQSObject_RemoveRelationship(hub, gone), 0);
        expected[k] = expected.back();
        expected.pop_back();
        EXPECT_EQ(listed(hub), expected);
        EXPECT_TRUE(listed(gone).empty());
        EXPECT_EQ(gone->instance->group.load(), nullptr);
    }
    EXPECT_EQ(hub->instance->relations.capacity(), 1u); // its room given back
    // Related again from none, to one partner and then to two, in one group.
    ASSERT_EQ(VQS_VQSObject_AddRelationship(partners[4], hub, 0), 0);
    ASSERT_EQ(VQS_VQSObject_AddRelationship(partners[7], hub, 0), 0);
    EXPECT_EQ(listed(hub), (std::vector<VQSObject>{partners[4], partners[7]}));
    EXPECT_EQ(hub->instance->group.load(), partners[7]->instance->group.load());
    g_deleted = 0;
    VQS_VQSObject_ReleaseRef(partners[4]);
    VQS_VQSObject_ReleaseRef(partners[7]);
    EXPECT_EQ(g_deleted, 0);
    VQS_VQSObject_ReleaseRef(hub); // the group's last live member: all three end
    EXPECT_EQ(g_deleted, 3);
    for (VQSObject p : partners)
        if (p != partners[4] && p != partners[7]) VQS_VQSObject_ReleaseRef(p);
}

TEST_F(ObjectTest, LocksExcludeOtherThreadsAndHonourTimeOuts) {
    ASSERT_EQ(register_class(u"t.K", {nullptr, nullptr}, 0), 0);
    VQSObject o = make(u"t.K");
    ASSERT_EQ(VQS_VQSObject_LockForWrite(o, -1), 0);
    ASSERT_EQ(VQS_VQSObject_LockForWrite(o, -1), 0); // recursion
    ASSERT_EQ(VQS_VQSObject_LockForRead(o, -1), 0);  // the writer may read
    TBStatus other = 0;
    std::thread([&] { other = VQS_VQSObject_LockForRead(o, 0); }).join();
    EXPECT_EQ(other, VQS_STATUS_LOCK_TIMEOUT);
    EXPECT_TRUE(objtest::g_records.empty());
    VQS_VQSObject_ReleaseReadLock(o);
    VQS_VQSObject_ReleaseWriteLock(o);
    VQS_VQSObject_ReleaseWriteLock(o);
    // A reader in another thread: a writer here waits its time-out, deletion is refused.
    std::atomic<int> phase{0};
    std::thread reader([&] {
        VQS_VQSObject_LockForRead(o, -1);
        phase = 1;
        while (phase != 2) std::this_thread::yield();
        VQS_VQSObject_ReleaseReadLock(o);
        phase = 3;
    });
    while (phase != 1) std::this_thread::yield();
    EXPECT_EQ(VQS_VQSObject_LockForWrite(o, 20), VQS_STATUS_LOCK_TIMEOUT);
    EXPECT_EQ(VQSObject_DeleteObject(o), -1);
    EXPECT_TRUE(has_record(552, 118));
    phase = 2;
    reader.join();
    EXPECT_EQ(VQS_VQSObject_LockForWrite(o, 1000), 0);
    VQS_VQSObject_ReleaseWriteLock(o);
    EXPECT_EQ(VQS_VQSObject_ReleaseReadLock(o), -1);
    EXPECT_TRUE(has_record(768, 118));
    EXPECT_EQ(VQSObject_DeleteObject(o), 0);
}

TEST_F(ObjectTest, PropertiesHoldReferencesAndDataTokensLayOut) {
    ASSERT_EQ(register_class(u"t.D", {nullptr, nullptr}, 0), 0);
    ASSERT_EQ(register_class(u"t.E", {nullptr, nullptr, nullptr}, 0, u"t.D", 0x01000300u), 0);
    ClassRecord *d = nullptr, *e = nullptr;
    VQSObject_GetClassTokenImpl(u"t.D", 0x01000300u, &d);
    VQSObject_GetClassTokenImpl(u"t.E", 0x01000300u, &e);
    int32_t td = 0, te = 0;
    ASSERT_EQ(VQSObject_GetDataTokenImpl(d, u"dd", 8, 0, &td), 0);
    ASSERT_EQ(VQSObject_GetDataTokenImpl(e, u"ee", 16, 0, &te), 0);
    EXPECT_NE(td, te);
    VQSObject o = VQSObject_AllocateObjectImpl(u"t.E", 0x01000300u, 0, 128);
    void *pd = nullptr, *pe = nullptr;
    VQSObject_GetDataByTokenImpl(o, td, &pd);
    VQSObject_GetDataByTokenImpl(o, te, &pe);
    auto *extra = reinterpret_cast<unsigned char *>(&o->levelWords[3]);
    EXPECT_EQ(pe, extra + 128);      // the derived class's area first
    EXPECT_EQ(pd, extra + 128 + 16);
    EXPECT_EQ(VQSObject_GetDataTokenImpl(e, u"late", 4, 0, &te), -1);
    EXPECT_TRUE(has_record(4189, 6661));
    EXPECT_EQ(VQSObject_SetData(o, u"dd", nullptr), -1);
    EXPECT_TRUE(has_record(1712, 6662));

    VQSObject v = make(u"t.D"), w = make(u"t.D");
    VQS_VQSObject_AddRef(v); // counted, count 2
    ASSERT_EQ(VQSObject_SetProperty(o, u"p", v), 0);
    int32_t count = 0;
    VQS_VQSObject_GetRefCount(v, &count);
    EXPECT_EQ(count, 3);
    VQSObject got = nullptr;
    VQSObject_GetProperty(o, u"p", &got);
    EXPECT_EQ(got, v);
    VQS_VQSObject_ReleaseRef(got);
    VQSObject_SetProperty(o, u"p", w);
    VQS_VQSObject_GetRefCount(v, &count);
    EXPECT_EQ(count, 2);
    VQSObject_SetProxy(o, 3, &count);
    void *proxy = nullptr;
    EXPECT_EQ(VQSObject_GetData(o, u"3", &proxy), 0);
    EXPECT_EQ(proxy, &count);
    VQSObject_DeleteObject(o);
    VQSObject_DeleteObject(v);
    VQSObject_DeleteObject(w);
}

// A data token declared to answer by name while a level word is set (as a class declares
// the area that holds its record from the record's start to its end): the area is there
// and reached by the token all along, a look-up by the token's name finds it only while
// the word is not 0 and otherwise answers 150 like an object without data under the name,
// and setting data under the name stays refused. An odd extra area or token size leaves
// every area aligned to a word, where the token reaches it.
TEST_F(ObjectTest, ADataTokenMarkedByALevelWordAnswersByNameOnlyWhileTheWordIsSet) {
    ASSERT_EQ(register_class(u"t.W", {nullptr, nullptr}, 0), 0);
    ASSERT_EQ(register_class(u"t.X", {nullptr, nullptr, nullptr}, 0, u"t.W", 0x01000300u), 0);
    ClassRecord *w = nullptr, *x = nullptr;
    VQSObject_GetClassTokenImpl(u"t.W", 0x01000300u, &w);
    VQSObject_GetClassTokenImpl(u"t.X", 0x01000300u, &x);
    int32_t marked = 0, plain = 0;
    ASSERT_EQ(VQSObject_GetDataTokenImpl(w, u"t.W", 40, VQS_DATA_WHILE_LEVEL_WORD | 1, &marked), 0);
    ASSERT_EQ(VQSObject_GetDataTokenImpl(x, u"t.X", 3, 0, &plain), 0);
    for (int32_t extra : {0, 5}) {
        SCOPED_TRACE(extra);
        VQSObject o = VQSObject_AllocateObjectImpl(u"t.X", 0x01000300u, 0, extra);
        ASSERT_NE(o, nullptr);
        void *area = nullptr, *plainArea = nullptr;
        ASSERT_EQ(VQSObject_GetDataByTokenImpl(o, marked, &area), 0);
        ASSERT_EQ(VQSObject_GetDataByTokenImpl(o, plain, &plainArea), 0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(area) % sizeof(uintptr_t), 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(plainArea) % sizeof(uintptr_t), 0u);
        auto *start = reinterpret_cast<unsigned char *>(&o->levelWords[3]);
        EXPECT_GE(static_cast<unsigned char *>(plainArea), start + extra);
        EXPECT_GE(static_cast<unsigned char *>(area), static_cast<unsigned char *>(plainArea) + 3);
        EXPECT_LE(static_cast<unsigned char *>(area) + 40, reinterpret_cast<unsigned char *>(o->instance));
        void *got = &got;
        EXPECT_EQ(VQSObject_GetData(o, u"t.W", &got), 150);
        EXPECT_EQ(got, nullptr);
        o->levelWords[1] = reinterpret_cast<uintptr_t>(area); // the record starts
        EXPECT_EQ(VQSObject_GetData(o, u"t.W", &got), 0);
        EXPECT_EQ(got, area);
        EXPECT_EQ(VQSObject_SetData(o, u"t.W", nullptr), -1);
        EXPECT_TRUE(has_record(1712, 6662));
        o->levelWords[1] = 0; // ... and ends
        EXPECT_EQ(VQSObject_GetData(o, u"t.W", &got), 150);
        // A token without the mark answers whatever the words hold.
        EXPECT_EQ(VQSObject_GetData(o, u"t.X", &got), 0);
        EXPECT_EQ(got, plainArea);
        EXPECT_EQ(VQSObject_DeleteObject(o), 0);
    }
}

// Named entries are told apart by their whole names: names that share a long prefix,
// names of the same length that differ in their last character, a name that is a prefix
// of another and the empty name each keep their own value, through replacement and
// removal of their neighbours. An entry under the name of the object's own class (as a
// class keeps its record) shares the class record's name; every other name is copied.
TEST_F(ObjectTest, NamedEntriesAreFoundByTheirWholeName) {
    ASSERT_EQ(register_class(u"t.N", {nullptr, nullptr}, 0), 0);
    VQSObject o = make(u"t.N");
    ASSERT_NE(o, nullptr);
    const char16_t *const names[] = {
        u"com.Tamberly.dom.xerces.XercesNode",    u"com.Tamberly.dom.xerces.XercesNodf",
        u"com.Tamberly.dom.xerces.XercesElement", u"com.Tamberly.dom.xerces.XercesNod",
        u"com.Tamberly.dom.xerces.XercesNode2",   u"",
        u"t.N",                                   u"t.Nx",
        u"t.",
    };
    constexpr size_t kCount = sizeof names / sizeof names[0];
    int values[kCount] = {};
    for (size_t i = 0; i < kCount; ++i) ASSERT_EQ(VQSObject_SetData(o, names[i], &values[i]), 0) << i;
    for (size_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        void *got = nullptr;
        ASSERT_EQ(VQSObject_GetData(o, names[i], &got), 0);
        EXPECT_EQ(got, &values[i]);
    }
    size_t shared = 0;
    for (const DataEntry &e : o->instance->data) {
        if (!e.shared) continue;
        ++shared;
        EXPECT_EQ(e.name(), u"t.N");
        EXPECT_EQ(e.shared, &o->instance->cls->name);
    }
    EXPECT_EQ(shared, 1u);
    void *none = &values[0];
    EXPECT_EQ(VQSObject_GetData(o, u"com.Tamberly.dom.xerces.XercesNodg", &none), 150);
    EXPECT_EQ(none, nullptr);
    // Replacing one entry and clearing another leaves the rest as they were.
    int replaced = 0;
    ASSERT_EQ(VQSObject_SetData(o, names[1], &replaced), 0);
    ASSERT_EQ(VQSObject_SetData(o, names[0], nullptr), 0);
    for (size_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        void *got = &values[0];
        ASSERT_EQ(VQSObject_GetData(o, names[i], &got), 0);
        EXPECT_EQ(got, i == 0 ? nullptr : i == 1 ? static_cast<void *>(&replaced) : static_cast<void *>(&values[i]));
    }
    VQSObject_DeleteObject(o);
}

TEST_F(ObjectTest, NamesAreMeasuredWhereverTheyStartAndEnd) {
    // Every length up to three blocks of eight units, starting at every unit of a block,
    // with a unit of every bit pattern before and after the name.
    alignas(16) char16_t buffer[64];
    for (size_t start = 0; start < 8; ++start) {
        for (size_t length = 0; length <= 24; ++length) {
            SCOPED_TRACE(std::to_string(start) + " " + std::to_string(length));
            std::fill(std::begin(buffer), std::end(buffer), char16_t{0xFFFF});
            for (size_t i = 0; i < length; ++i) buffer[start + i] = static_cast<char16_t>(i % 2 ? 0x0100 : 0x0001);
            buffer[start + length] = 0;
            EXPECT_EQ(name_length(buffer + start), length);
        }
    }
    // A name set from one copy is found from another with other neighbours, and one unit
    // shorter or longer is another name.
    ASSERT_EQ(register_class(u"t.L", {nullptr, nullptr}, 0), 0);
    VQSObject o = make(u"t.L");
    ASSERT_NE(o, nullptr);
    const std::u16string name = u"DOMformNodeP_ZFLGetLiteral_return";
    int value = 0;
    std::copy(name.begin(), name.end(), buffer + 3);
    buffer[3 + name.size()] = 0;
    ASSERT_EQ(VQSObject_SetData(o, buffer + 3, &value), 0);
    std::copy(name.begin(), name.end(), buffer + 8);
    buffer[8 + name.size()] = 0;
    void *got = nullptr;
    EXPECT_EQ(VQSObject_GetData(o, buffer + 8, &got), 0);
    EXPECT_EQ(got, &value);
    buffer[8 + name.size() - 1] = 0;
    EXPECT_EQ(VQSObject_GetData(o, buffer + 8, &got), 150);
    buffer[8 + name.size() - 1] = name.back();
    buffer[8 + name.size()] = u'x';
    buffer[9 + name.size()] = 0;
    EXPECT_EQ(VQSObject_GetData(o, buffer + 8, &got), 150);
    VQSObject_DeleteObject(o);
}

TEST_F(ObjectTest, QueryInterfaceAnswersForTheHierarchyOnly) {
    ASSERT_EQ(register_class(u"t.Q", {nullptr, nullptr}, 0), 0);
    VQSObject o = make(u"t.Q");
    VQSObject out = nullptr;
    EXPECT_EQ(VQS_VQSObject_QueryInterface(o, kRootClassName, &out), 0);
    EXPECT_EQ(out, o);
    EXPECT_EQ(VQS_VQSObject_QueryInterface(o, u"t.Other", &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(VQSObject_IsInstanceOf(o, kRootClassName), 0);
    EXPECT_EQ(VQSObject_IsInstanceOf(o, u"t.Other"), -1);
    VQSObject_DeleteObject(o);
}

TEST_F(ObjectTest, DelegateForwardsToItsTarget) {
    ASSERT_EQ(VQS_DelegateVQSObject_RegisterClass(), 0);
    ClassExtendsEntry ext[2] = {{kDelegateClassName, kDelegateVersion, 0}, {u"", 0, 0}};
    std::vector<unsigned char> dd(sizeof(VQSClassDescriptor) + 2 * sizeof(EPV *));
    auto *desc = reinterpret_cast<VQSClassDescriptor *>(dd.data());
    desc->levelCount = 2;
    ASSERT_EQ(VQSObject_RegisterImplementation(u"t.W", 0x01000300u, kRootClassName, kRootVersion, 0x402, desc,
                                               ext, 2), 0);
    ASSERT_EQ(register_class(u"t.T", {nullptr, nullptr}, VQS_CLASS_COUNTED), 0);
    ASSERT_EQ(VQSObject_RegisterClassDeleteListener(u"t.T", 0x01000300u, &count_delete, 0), 0);
    VQSObject target = make(u"t.T");
    VQSObject wrapper = make(u"t.W");
    ASSERT_TRUE(target && wrapper);
    EXPECT_EQ(wrapper->vepv->levels[0]->slots[VQS_ROOT_GET_REF_COUNT],
              reinterpret_cast<VQSProc>(&VQS_VQSObject_GetRefCount));
    VQS_VQSObject_AddRef(target); // the wrapper's reference: count 2
    wrapper->levelWords[0] = reinterpret_cast<uintptr_t>(target);
    int32_t eq = -1;
    EXPECT_EQ(VQSObject_Equals(wrapper, target, &eq), 0);
    EXPECT_EQ(eq, 0);
    EXPECT_EQ(VQSObject_LockForWrite(wrapper, -1), 0);
    EXPECT_NE(target->instance->lock.load(), nullptr);
    EXPECT_EQ(wrapper->instance->lock.load(), nullptr);
    EXPECT_EQ(VQSObject_ReleaseWriteLock(wrapper), 0);
    g_deleted = 0;
    EXPECT_EQ(VQSObject_ReleaseRef(wrapper), 0); // to 0: the target loses one
    int32_t count = 0;
    VQS_VQSObject_GetRefCount(target, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(VQSObject_AddRef(wrapper), 0); // back to 1: the target gains one
    VQS_VQSObject_GetRefCount(target, &count);
    EXPECT_EQ(count, 2);
    VQSObject_DeleteObject(wrapper);
    VQSObject_DeleteObject(target);
}
