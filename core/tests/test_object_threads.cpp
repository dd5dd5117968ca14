// Objects shared between threads: reference counts of grouped objects while groups
// merge and split, and the default lock time-out of object locks.
#include <atomic>
#include <random>
#include <thread>
#include <utility>

#include "object_fixture.h"
#include "zelkutil/zumutex.h"

using namespace tb::core;
using objtest::ObjectTest;
using objtest::register_class;

namespace {

std::atomic<int> g_records{0};
void counting_sink(const ErrorRecordArgs &) { ++g_records; }

std::atomic<int> g_deleted{0};
TBStatus count_delete(VQSObject) {
    ++g_deleted;
    return 0;
}

class ThreadedObjectTest : public ObjectTest {
  protected:
    void SetUp() override {
        ObjectTest::SetUp();
        g_records = 0;
        g_deleted = 0;
        set_error_sink(&counting_sink); // the fixture's sink is not for several threads
    }
};

} // namespace

// Two threads keep joining and separating overlapping sets of objects, so that groups
// are created, merged (one of them freed), split and dissolved, while two other
// threads add and drop references on the same objects. Every count must come out
// exact, no group may be used after it was freed, and the final group must end as one.
TEST_F(ThreadedObjectTest, CountsStayExactWhileGroupsMergeAndSplit) {
    ASSERT_EQ(register_class(u"t.S", {nullptr, nullptr}, VQS_CLASS_COUNTED), 0);
    ASSERT_EQ(VQSObject_RegisterClassDeleteListener(u"t.S", 0x01000300u, &count_delete, 0), 0);
    constexpr int kObjects = 8;
    VQSObject o[kObjects];
    for (auto &x : o) ASSERT_NE(x = VQSObject_AllocateObjectImpl(u"t.S", 0x01000300u, 0, 0), nullptr);
    // Each thread owns its edges: (0,1) and (2,3) make two groups that (1,2) merges;
    // (3,4) merges both threads' groups.
    const std::vector<std::pair<int, int>> edges[2] = {{{0, 1}, {2, 3}, {1, 2}}, {{4, 5}, {6, 7}, {5, 6}, {3, 4}}};
    constexpr int kRounds = 1500;
    std::atomic<int> running{2};
    std::atomic<int> failures{0};
    auto mutate = [&](int t) {
        for (int round = 0; round < kRounds; ++round) {
            for (auto [a, b] : edges[t])
                if (VQS_VQSObject_AddRelationship(o[a], o[b], 0) != 0) ++failures;
            if (round + 1 == kRounds) break; // the last round leaves every edge
            // Alternate the order of removal, so that some removals split a group.
            if (round % 2)
                for (auto it = edges[t].rbegin(); it != edges[t].rend(); ++it)
                    failures += VQS_VQSObject_RemoveRelationship(o[it->first], o[it->second]) != 0;
            else
                for (auto [a, b] : edges[t]) failures += VQS_VQSObject_RemoveRelationship(o[b], o[a]) != 0;
        }
        --running;
    };
    auto count = [&](unsigned seed) {
        std::minstd_rand rng(seed);
        while (running > 0) {
            VQSObject x = o[rng() % kObjects];
            failures += VQS_VQSObject_AddRef(x) != 0;
            failures += VQS_VQSObject_ReleaseRef(x) != 0;
        }
    };
    std::thread m0(mutate, 0), m1(mutate, 1), c0(count, 1u), c1(count, 2u);
    m0.join();
    m1.join();
    c0.join();
    c1.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(g_records.load(), 0);

    RelationshipGroup *g = o[0]->instance->group.load();
    ASSERT_NE(g, nullptr);
    for (auto &x : o) {
        EXPECT_EQ(x->instance->group.load(), g);
        int32_t n = 0;
        VQS_VQSObject_GetRefCount(x, &n);
        EXPECT_EQ(n, 1);
    }
    EXPECT_EQ(g->live, kObjects);
    EXPECT_EQ(g->members.size(), static_cast<size_t>(kObjects));
    // The group ends when its last referenced member is released, all members at once.
    for (int i = 0; i < kObjects - 1; ++i) VQS_VQSObject_ReleaseRef(o[i]);
    EXPECT_EQ(g_deleted.load(), 0);
    VQS_VQSObject_ReleaseRef(o[kObjects - 1]);
    EXPECT_EQ(g_deleted.load(), kObjects);
}

// A wait with time-out code -1 lasts the core's default lock time-out, which the
// mutex library's setting decides.
TEST_F(ThreadedObjectTest, DefaultTimeOutFollowsTheCoreSetting) {
    ASSERT_EQ(register_class(u"t.K", {nullptr, nullptr}, 0), 0);
    VQSObject o = VQSObject_AllocateObjectImpl(u"t.K", 0x01000300u, 0, 0);
    ASSERT_NE(o, nullptr);
    std::atomic<int> phase{0};
    std::thread writer([&] {
        VQS_VQSObject_LockForWrite(o, VQS_TIMEOUT_DEFAULT);
        phase = 1;
        while (phase != 2) std::this_thread::yield();
        VQS_VQSObject_ReleaseWriteLock(o);
    });
    while (phase != 1) std::this_thread::yield();
    int32_t saved = 0;
    ZUGetDefaultLockTimeout(&saved);
    EXPECT_EQ(saved, ZU_DEFAULT_LOCK_TIMEOUT);
    ASSERT_EQ(ZUSetDefaultLockTimeout(20), 0);
    EXPECT_EQ(VQS_VQSObject_LockForWrite(o, VQS_TIMEOUT_DEFAULT), VQS_STATUS_LOCK_TIMEOUT);
    EXPECT_EQ(VQS_VQSObject_LockForRead(o, VQS_TIMEOUT_DEFAULT), VQS_STATUS_LOCK_TIMEOUT);
    ASSERT_EQ(ZUSetDefaultLockTimeout(0), 0); // a default of 0 does not wait at all
    EXPECT_EQ(VQS_VQSObject_LockForRead(o, VQS_TIMEOUT_DEFAULT), VQS_STATUS_LOCK_TIMEOUT);
    ZUSetDefaultLockTimeout(saved);
    EXPECT_EQ(g_records.load(), 0);
    phase = 2;
    writer.join();
    EXPECT_EQ(VQS_VQSObject_LockForRead(o, VQS_TIMEOUT_DEFAULT), 0);
    VQS_VQSObject_ReleaseReadLock(o);
    EXPECT_EQ(VQSObject_DeleteObject(o), 0);
}
