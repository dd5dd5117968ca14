// Objects shared between threads: reference counts of grouped objects while groups
// merge and split, and the default lock time-out of object locks.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "object_fixture.h"
#include "mutex/recursive_mutex.h"

using namespace tb::core;
using objtest::ObjectTest;
using objtest::register_class;
using objtest::Table;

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

// A member already live gets and gives back references without its group's lock (only a
// count's change from or to 0 moves the group's live count): while another thread holds
// that lock, the counts of a member in use still change, and come out exact. (Reading a
// form takes and gives back such references on every node it passes.)
TEST_F(ThreadedObjectTest, ALiveMembersCountChangesWithoutItsGroupsLock) {
    ASSERT_EQ(register_class(u"t.Live", {nullptr, nullptr}, VQS_CLASS_COUNTED), 0);
    ASSERT_EQ(VQSObject_RegisterClassDeleteListener(u"t.Live", 0x01000300u, &count_delete, 0), 0);
    VQSObject a = VQSObject_AllocateObjectImpl(u"t.Live", 0x01000300u, 0, 0);
    VQSObject b = VQSObject_AllocateObjectImpl(u"t.Live", 0x01000300u, 0, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(VQS_VQSObject_AddRelationship(a, b, 0), 0);
    RelationshipGroup *g = a->instance->group.load();
    ASSERT_NE(g, nullptr);
    const char *scaleText = std::getenv("TB_WAIT_SCALE");
    const int scale = scaleText && std::atoi(scaleText) > 0 ? std::atoi(scaleText) : 1;
    std::unique_lock<std::recursive_mutex> held(g->lock);
    auto changed = std::async(std::launch::async, [&] {
        int failures = 0;
        for (int i = 0; i < 100; ++i) failures += VQS_VQSObject_AddRef(a) != 0;
        for (int i = 0; i < 100; ++i) failures += VQS_VQSObject_ReleaseRef(a) != 0;
        return failures;
    });
    // On a lock the changes would wait until this thread lets go.
    const bool done = changed.wait_for(std::chrono::seconds(20 * scale)) == std::future_status::ready;
    held.unlock();
    EXPECT_TRUE(done) << "the counts of a live member waited for its group's lock";
    EXPECT_EQ(changed.get(), 0);
    int32_t count = 0;
    VQS_VQSObject_GetRefCount(a, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(g->live, 2);
    EXPECT_EQ(g_records.load(), 0);
    // The group still ends with its last live member, both members at once.
    VQS_VQSObject_ReleaseRef(a);
    EXPECT_EQ(g_deleted.load(), 0);
    VQS_VQSObject_ReleaseRef(b);
    EXPECT_EQ(g_deleted.load(), 2);
}

// A group of more members than there are group stripes ends while other threads keep
// asking its members for a reference as holders without one (VQSObject_AddRefIfLive, the
// reference given back at once): the members leave the group all at once, and a thread that
// found the group through a member just before must still hold it safely (the sanitizers
// see a use after the group's end). Every member ends once, into the pool (whose memory
// stays, so the askers may go on asking), and none is left in a group.
TEST_F(ThreadedObjectTest, ALargeGroupEndsWhileHoldersAskForReferences) {
    ASSERT_EQ(register_class(u"t.Big", {nullptr, nullptr}, VQS_CLASS_COUNTED | VQS_CLASS_POOLED), 0);
    static std::atomic<int> passivated{0};
    ASSERT_EQ(VQSObject_RegisterClassPassivateListenerImpl(u"t.Big", 0x01000300u,
                                                          +[](VQSObject, uintptr_t) -> int32_t {
                                                              ++passivated;
                                                              return 0;
                                                          },
                                                          0),
              0);
    constexpr int kMembers = 150; // more than the stripes
    constexpr int kRounds = 12;
    std::atomic<int> failures{0};
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        passivated = 0;
        std::vector<VQSObject> o(kMembers);
        for (auto &x : o) ASSERT_NE(x = VQSObject_AllocateObjectImpl(u"t.Big", 0x01000300u, 0, 0), nullptr);
        // A tree as the walk makes one: each member related to an earlier one.
        for (int i = 1; i < kMembers; ++i) ASSERT_EQ(VQS_VQSObject_AddRelationship(o[(i - 1) / 3], o[i], 0), 0);
        for (int i = 1; i < kMembers; ++i) VQS_VQSObject_ReleaseRef(o[i]); // kept by the group
        std::atomic<bool> stop{false};
        auto ask = [&](unsigned seed) {
            std::minstd_rand rng(seed);
            while (!stop.load()) {
                VQSObject x = o[rng() % kMembers];
                if (VQSObject_AddRefIfLive(x)) failures += VQS_VQSObject_ReleaseRef(x) != 0;
            }
        };
        std::thread a0(ask, 1u + round), a1(ask, 100u + round);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        VQS_VQSObject_ReleaseRef(o[0]); // the keeper's reference; an asker's may come last
        while (passivated.load() < kMembers) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop = true;
        a0.join();
        a1.join();
        EXPECT_EQ(passivated.load(), kMembers);
        for (VQSObject x : o) {
            EXPECT_EQ(x->instance->group.load(), nullptr);
            EXPECT_TRUE(x->instance->relations.empty());
            EXPECT_TRUE(object_flags(x) & VQS_OBJ_POOLED);
        }
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(g_records.load(), 0);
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

// The release of a write lock wakes the threads blocked on the lock. A waiter for the
// write lock and one for a read lock each block (seen in the lock's record) with a
// time-out far longer than the test may run; once the writer lets go, the waiter holds
// the lock (seen by another thread) long before its own time-out could have ended its
// wait. Without the wake-up the bound below, a tenth of the waiter's time-out, fails.
TEST_F(ThreadedObjectTest, WriteLockReleaseWakesABlockedWaiter) {
    constexpr int32_t kWaiterTimeout = 600000;       // ms: never reached when woken
    constexpr auto kWakeBound = std::chrono::seconds(60); // only a missing wake-up reaches it
    ASSERT_EQ(register_class(u"t.Wake", {nullptr, nullptr}, 0), 0);
    VQSObject o = VQSObject_AllocateObjectImpl(u"t.Wake", 0x01000300u, 0, 0);
    ASSERT_NE(o, nullptr);
    for (bool wantsWrite : {true, false}) {
        SCOPED_TRACE(wantsWrite ? "waiting to write" : "waiting to read");
        ASSERT_EQ(VQS_VQSObject_LockForWrite(o, 0), 0);
        ObjectLock *record = o->instance->lock.load();
        ASSERT_NE(record, nullptr);
        std::promise<TBStatus> result;
        std::future<TBStatus> got = result.get_future();
        std::atomic<bool> letGo{false};
        std::thread waiter([&] {
            TBStatus st = wantsWrite ? VQS_VQSObject_LockForWrite(o, kWaiterTimeout)
                                     : VQS_VQSObject_LockForRead(o, kWaiterTimeout);
            result.set_value(st);
            while (!letGo) std::this_thread::yield();
            if (st == 0) wantsWrite ? VQS_VQSObject_ReleaseWriteLock(o) : VQS_VQSObject_ReleaseReadLock(o);
        });
        auto blocked = [&] {
            std::lock_guard<std::mutex> hold(record->m);
            return record->waiting == 1;
        };
        while (!blocked() && got.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            std::this_thread::yield();
        EXPECT_TRUE(blocked()) << "the waiter did not block on the held lock";
        ASSERT_EQ(VQS_VQSObject_ReleaseWriteLock(o), 0);
        bool woken = got.wait_for(kWakeBound) == std::future_status::ready;
        EXPECT_TRUE(woken) << "the release did not wake the waiter";
        if (!woken) { // let the waiter go through another release, so the test can end
            VQS_VQSObject_LockForRead(o, 0);
            VQS_VQSObject_ReleaseReadLock(o);
        }
        EXPECT_EQ(got.get(), 0);
        EXPECT_TRUE(locked_by_other_thread(o));
        letGo = true;
        waiter.join();
        EXPECT_FALSE(locked_by_other_thread(o));
    }
    EXPECT_EQ(g_records.load(), 0);
    EXPECT_EQ(VQSObject_DeleteObject(o), 0);
}

// Relationship operations wait for the private mutexes no longer than the default lock
// time-out: another thread holds one of them, and each operation gives up with 1897
// (recorded as the failed wait) instead of waiting until it is let go.
TEST_F(ThreadedObjectTest, RelationshipOperationsGiveUpAfterTheDefaultLockTimeOut) {
    ASSERT_EQ(register_class(u"t.R", {nullptr, nullptr}, 0), 0);
    VQSObject a = VQSObject_AllocateObjectImpl(u"t.R", 0x01000300u, 0, 0);
    VQSObject b = VQSObject_AllocateObjectImpl(u"t.R", 0x01000300u, 0, 0);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(VQS_VQSObject_AddRelationship(a, b, 0), 0);
    int32_t saved = 0;
    ZUGetDefaultLockTimeout(&saved);
    ASSERT_EQ(ZUSetDefaultLockTimeout(30), 0);
    std::atomic<int> phase{0};
    std::thread holder([&] {
        b->instance->privateMutex.lock();
        phase = 1;
        // Long beside the time-out, short for the test; an operation that waits without
        // limit succeeds after this and fails the checks below.
        while (phase != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        b->instance->privateMutex.unlock();
    });
    while (phase != 1) std::this_thread::yield();
    // Lets the holder go after 1.5 s at the latest (when an operation waits without limit).
    std::atomic<bool> done{false};
    auto release = std::thread([&] {
        for (int ms = 0; ms < 1500 && !done; ms += 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        phase = 2;
    });
    VQSObject *list = nullptr;
    int32_t n = 0;
    struct Case {
        const char *what;
        std::function<int32_t()> op;
    } cases[] = {
        {"add", [&] { return VQS_VQSObject_AddRelationship(a, b, 0); }},
        {"remove", [&] { return VQS_VQSObject_RemoveRelationship(a, b); }},
        {"list", [&] { return VQS_VQSObject_ListRelationships(b, &list, &n); }},
    };
    for (auto &c : cases) {
        g_records = 0;
        EXPECT_EQ(c.op(), VQS_STATUS_LOCK_TIMEOUT) << c.what;
        EXPECT_EQ(g_records.load(), 1) << c.what;
    }
    EXPECT_NE(phase.load(), 2) << "the operations waited for the holder";
    done = true;
    release.join();
    holder.join();
    ZUSetDefaultLockTimeout(saved);
    // Nothing changed: a and b are related once.
    ASSERT_EQ(VQS_VQSObject_ListRelationships(a, &list, &n), 0);
    EXPECT_EQ(n, 1);
    std::free(list);
    EXPECT_EQ(VQS_VQSObject_RemoveRelationship(a, b), 0);
    EXPECT_EQ(VQSObject_DeleteObject(a), 0);
    EXPECT_EQ(VQSObject_DeleteObject(b), 0);
}

// Method look-up by name while another thread gives the classes their method-name maps:
// a reader sees no map or the whole map, never one half written (TSan).
class MethodMapStress : public ThreadedObjectTest {};

TEST_F(MethodMapStress, LookupByNameWhileMapsArePublished) {
    constexpr int kClasses = 40;
    std::vector<std::u16string> names;
    Table own(3);
    for (int i = 0; i < kClasses; ++i) {
        names.push_back(u"t.Map" + std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(1, char16_t(u'a' + i / 26)));
        ASSERT_EQ(register_class(names.back().c_str(), {nullptr, own.epv()}, 0), 0);
    }
    std::atomic<bool> written{false};
    std::atomic<int> found{0};
    std::thread reader([&] {
        for (int i = 0; i < kClasses; ++i) {
            for (;;) {
                const bool last_try = written.load();
                char16_t *decl = nullptr;
                uint32_t version = 0;
                if (VQSObject_FindClassMethod(names[i].c_str(), 0x01000300u, u"t_m2", &decl, &version) == 0) {
                    EXPECT_EQ(std::u16string(decl), names[i]);
                    std::free(decl);
                    ++found;
                    break;
                }
                if (last_try) break; // the map is complete and still says no: fails below
            }
        }
    });
    static const char16_t *const methods[] = {u"m0", u"m1", u"m2"};
    for (int i = 0; i < kClasses; ++i) {
        ASSERT_EQ(VQSObject_RegisterFunctionMap(names[i].c_str(), 0x01000300u, methods, 3), 0);
        std::this_thread::yield();
    }
    written = true;
    reader.join();
    EXPECT_EQ(found.load(), kClasses);
}

// Objects of a pooled class made and ended from several threads at once, starting with the
// class's first allocation (which gathers the hierarchy's listening levels): each thread
// makes objects by name and from its own pool token, writes named data, and ends them into
// the pool. No object is handed to two threads at once, data kept through pooling stays
// and data dropped at pooling is gone, and the pool's chains end every object once.
TEST_F(ThreadedObjectTest, PooledObjectsMadeAndEndedFromSeveralThreads) {
    ASSERT_EQ(register_class(u"t.Pooled", {nullptr, nullptr}, VQS_CLASS_POOLED), 0);
    ASSERT_EQ(VQSObject_RegisterClassDeleteListener(u"t.Pooled", 0x01000300u, &count_delete, 0), 0);
    ClassRecord *cls = nullptr;
    ASSERT_EQ(VQSObject_GetClassTokenImpl(u"t.Pooled", 0x01000300u, &cls), 0);
    constexpr int kThreads = 4, kRounds = 400;
    std::atomic<int> ready{0}, failures{0};
    std::vector<std::vector<VQSObject>> seen(kThreads);
    auto work = [&](int t) {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        const uintptr_t token = 0x1000 + static_cast<uintptr_t>(t);
        for (int round = 0; round < kRounds; ++round) {
            VQSObject o = round % 2 ? VQSObject_AllocateObjectImpl(u"t.Pooled", 0x01000300u, 0, 0)
                                    : VQSObject_AllocateObjectByTokenImpl(cls, 0, 0, token, nullptr);
            if (!o) {
                ++failures;
                continue;
            }
            seen[static_cast<size_t>(t)].push_back(o);
            void *dropped = reinterpret_cast<void *>(1);
            failures += VQSObject_GetData(o, u"dropped", &dropped) != kStatusNoEntry;
            failures += VQS_VQSObject_SetDataStruct(o, u"owner", 0, static_cast<intptr_t>(t + 1)) != 0;
            failures += VQSObject_SetData(o, u"dropped", reinterpret_cast<void *>(7)) != 0;
            std::this_thread::yield();
            intptr_t owner = 0;
            failures += VQS_VQSObject_GetDataStruct(o, u"owner", 0, &owner) != 0 || owner != t + 1;
            failures += VQSObject_DeleteObject(o) != 0; // into the pool, where another thread may take it
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
    for (auto &th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // An object made from a token goes back to that token's chain only.
    std::vector<VQSObject> all;
    for (auto &s : seen) all.insert(all.end(), s.begin(), s.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    VQSObject fromToken = VQSObject_AllocateObjectByTokenImpl(cls, 0, 0, 0x1000, nullptr);
    ASSERT_NE(fromToken, nullptr);
    EXPECT_TRUE(std::binary_search(all.begin(), all.end(), fromToken));
    intptr_t owner = 0;
    EXPECT_EQ(VQS_VQSObject_GetDataStruct(fromToken, u"owner", 0, &owner), 0);
    EXPECT_EQ(owner, 1); // only the first thread made objects from token 0x1000
    EXPECT_EQ(VQSObject_DeleteObject(fromToken), 0);
    g_deleted = 0;
    EXPECT_EQ(VQSObject_PurgeCache(), 0);
    EXPECT_EQ(g_deleted.load(), static_cast<int>(all.size()));
}
