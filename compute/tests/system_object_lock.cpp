// The compute module's scoped object lock against the API library's lock functions
// (VQSObject_LockForWrite / LockForRead and their releases): the module calls the root
// table's lock slots without the library's frames, so for every shape of root table the two
// must call the same slots the same number of times with the same time-out, answer the same
// status and leave the same error records; on an object of the object system the lock is
// the object's own, which another thread waits for.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "object_lock.h"
#include "root_table_fake.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_messages.h"
#include "tamberly/vqs_object.h"

namespace {

using tb::compute::ScopedObjectLock;
using xdomtest::ErrorRec;

[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);

int g_locks = 0;
int g_releases = 0;
int32_t g_timeout = 0;
TBStatus lock_ok(VQSObject, int32_t timeout) {
    ++g_locks;
    g_timeout = timeout;
    return 0;
}
TBStatus lock_failing(VQSObject, int32_t timeout) {
    ++g_locks;
    g_timeout = timeout;
    return 7;
}
TBStatus release_ok(VQSObject) {
    ++g_releases;
    return 0;
}
TBStatus release_failing(VQSObject) {
    ++g_releases;
    return 9;
}

constexpr int32_t kRootSlots = VQS_ROOT_RELEASE_READ_LOCK + 1;

// The test's object with its lock slots set to the given procedures.
struct Fake : computetest::RootTableFake<kRootSlots> {
    Fake(uint32_t version, int32_t slotCount, VQSProc lock, VQSProc release, bool tables, int32_t levels)
        : RootTableFake(version, slotCount, tables, levels) {
        root.slots[VQS_ROOT_LOCK_FOR_WRITE] = lock;
        root.slots[VQS_ROOT_LOCK_FOR_READ] = lock;
        root.slots[VQS_ROOT_RELEASE_WRITE_LOCK] = release;
        root.slots[VQS_ROOT_RELEASE_READ_LOCK] = release;
    }
};

struct Outcome {
    int32_t status = -9;
    int locks = 0;
    int releases = 0;
    int32_t timeout = 0;
    std::vector<ErrorRec> records;
};

template <class Call> Outcome run(Call call) {
    xdomtest::clear_errors();
    g_locks = g_releases = 0;
    g_timeout = 0;
    Outcome o;
    o.status = call();
    o.locks = g_locks;
    o.releases = g_releases;
    o.timeout = g_timeout;
    o.records = xdomtest::thread_errors();
    return o;
}

void expect_same(const Outcome &module, const Outcome &library, const char *what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(module.status, library.status);
    EXPECT_EQ(module.locks, library.locks);
    EXPECT_EQ(module.releases, library.releases);
    EXPECT_EQ(module.timeout, library.timeout);
    computetest::expect_same_records(module.records, library.records);
}

int32_t module_scope(VQSObject o, bool write) {
    ScopedObjectLock lock(o, write);
    return lock.status();
}

int32_t library_scope(VQSObject o, bool write) {
    const int32_t st = write ? VQSObject_LockForWrite(o, VQS_TIMEOUT_INFINITE) : VQSObject_LockForRead(o, VQS_TIMEOUT_INFINITE);
    if (st != 0) return st;
    if (write) VQSObject_ReleaseWriteLock(o);
    else VQSObject_ReleaseReadLock(o);
    return st;
}

// Every shape of root table the library's functions tell apart: slots at or above the base
// version are called (the lock with the unlimited wait) and their failures recorded; an
// older table, or an object without tables or levels, fails with 749; an empty slot or a
// table too short for it answers 0 without a call.
TEST(ComputeObjectLock, TakesAndGivesBackTheLockAsTheLibrarysFunctionsDo) {
    const auto lock = [](TBStatus (*p)(VQSObject, int32_t)) { return reinterpret_cast<VQSProc>(p); };
    const auto release = [](TBStatus (*p)(VQSObject)) { return reinterpret_cast<VQSProc>(p); };
    struct Case {
        const char *name;
        uint32_t version;
        int32_t slotCount;
        VQSProc lock;
        VQSProc release;
        bool tables;
        int32_t levels;
        int32_t expectedStatus;
        int expectedLocks;
        int expectedReleases;
        size_t expectedRecords;
    } cases[] = {
        {"current table", 0x02011300u, kRootSlots, lock(&lock_ok), release(&release_ok), true, 1, 0, 1, 1, 0},
        {"base version", 0x02000300u, kRootSlots, lock(&lock_ok), release(&release_ok), true, 1, 0, 1, 1, 0},
        {"older table", 0x020002FFu, kRootSlots, lock(&lock_ok), release(&release_ok), true, 1, -1, 0, 0, 1},
        {"empty slots", 0x02011300u, kRootSlots, nullptr, nullptr, true, 1, 0, 0, 0, 0},
        {"table without the releases", 0x02011300u, VQS_ROOT_RELEASE_WRITE_LOCK, lock(&lock_ok),
         release(&release_ok), true, 1, 0, 1, 0, 0},
        {"table without the locks", 0x02011300u, VQS_ROOT_LOCK_FOR_WRITE, lock(&lock_ok), release(&release_ok),
         true, 1, 0, 0, 0, 0},
        {"no tables", 0x02011300u, kRootSlots, lock(&lock_ok), release(&release_ok), false, 1, -1, 0, 0, 1},
        {"no levels", 0x02011300u, kRootSlots, lock(&lock_ok), release(&release_ok), true, 0, -1, 0, 0, 1},
        {"failing lock", 0x02011300u, kRootSlots, lock(&lock_failing), release(&release_ok), true, 1, -1, 1, 0, 1},
        {"failing release", 0x02011300u, kRootSlots, lock(&lock_ok), release(&release_failing), true, 1, 0, 1, 1,
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool write : {true, false}) {
            SCOPED_TRACE(write ? "write" : "read");
            Fake f(c.version, c.slotCount, c.lock, c.release, c.tables, c.levels);
            const Outcome module = run([&] { return module_scope(f.object, write); });
            const Outcome library = run([&] { return library_scope(f.object, write); });
            expect_same(module, library, "scope");
            EXPECT_EQ(module.status, c.expectedStatus);
            EXPECT_EQ(module.locks, c.expectedLocks);
            EXPECT_EQ(module.releases, c.expectedReleases);
            EXPECT_EQ(module.records.size(), c.expectedRecords);
            if (c.expectedLocks) {
                EXPECT_EQ(module.timeout, VQS_TIMEOUT_INFINITE);
            }
        }
    }
    // The failures' records: the callee's status as the cause, at the method's id; an older
    // table's record is the library's own 749.
    struct Record {
        const char *name;
        uint32_t version;
        VQSProc lock;
        VQSProc release;
        bool write;
        int32_t cause;
        int32_t location;
        int32_t message;
    } records[] = {
        {"write lock", 0x02011300u, lock(&lock_failing), release(&release_ok), true, 7, VQS_ID_LOCK_FOR_WRITE,
         TB_MSG_CALL_FAILED},
        {"read lock", 0x02011300u, lock(&lock_failing), release(&release_ok), false, 7, VQS_ID_LOCK_FOR_READ,
         TB_MSG_CALL_FAILED},
        {"write release", 0x02011300u, lock(&lock_ok), release(&release_failing), true, 9, VQS_ID_RELEASE_WRITE_LOCK,
         TB_MSG_CALL_FAILED},
        {"read release", 0x02011300u, lock(&lock_ok), release(&release_failing), false, 9, VQS_ID_RELEASE_READ_LOCK,
         TB_MSG_CALL_FAILED},
        {"older table", 0x020002FFu, lock(&lock_ok), release(&release_ok), true, 0, VQS_ID_LOCK_FOR_WRITE, 749},
    };
    for (const Record &r : records) {
        SCOPED_TRACE(r.name);
        Fake f(r.version, kRootSlots, r.lock, r.release, true, 1);
        const Outcome o = run([&] { return module_scope(f.object, r.write); });
        ASSERT_EQ(o.records.size(), 1u);
        EXPECT_EQ(o.records[0].cause, r.cause);
        EXPECT_EQ(o.records[0].location, r.location);
        EXPECT_EQ(o.records[0].message, r.message);
    }
}

// A null object goes to the library's function, which records an invalid argument.
TEST(ComputeObjectLock, ANullObjectIsRecordedAsTheLibraryRecordsIt) {
    for (bool write : {true, false}) {
        const Outcome module = run([&] { return module_scope(nullptr, write); });
        const Outcome library = run([&] { return library_scope(nullptr, write); });
        expect_same(module, library, write ? "write" : "read");
        EXPECT_EQ(module.status, -1);
        EXPECT_EQ(module.records.size(), 1u);
    }
}

// On an object of the object system the scope holds the object's own write lock: another
// thread's write lock waits until the scope ends.
TEST(ComputeObjectLock, HoldsTheObjectsOwnLock) {
    VQSObject o = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0);
    ASSERT_NE(o, nullptr);
    std::atomic<bool> released{false};
    std::atomic<bool> otherHad{false};
    std::atomic<bool> otherSawReleased{false};
    std::thread other;
    {
        ScopedObjectLock lock(o, true);
        ASSERT_EQ(lock.status(), 0);
        other = std::thread([&] {
            if (VQSObject_LockForWrite(o, VQS_TIMEOUT_INFINITE) != 0) return;
            otherSawReleased = released.load();
            otherHad = true;
            VQSObject_ReleaseWriteLock(o);
        });
        // The other thread cannot have it while the scope holds it.
        EXPECT_EQ(VQSObject_LockForWrite(o, 0), 0); // the holder may take it again
        VQSObject_ReleaseWriteLock(o);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(otherHad.load());
        released = true;
    }
    other.join();
    EXPECT_TRUE(otherHad.load());
    EXPECT_TRUE(otherSawReleased.load());
    ASSERT_EQ(VQSObject_ReleaseRef(o), 0);
}

} // namespace
