// The module's own count calls (modulekit::add_ref, modulekit::release) against the API
// library's C functions (VQSObject_AddRef, VQSObject_ReleaseRef): the module calls an
// object's count slot without the library's frame, so for every shape of root table the two
// must call the same slot the same number of times, answer the same status and leave the
// same error record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "root_table_fake.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_messages.h"
#include "tamberly/vqs_object.h"

namespace {

using xdomtest::ErrorRec;

[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);

int g_calls = 0;
TBStatus counted(VQSObject) {
    ++g_calls;
    return 0;
}
TBStatus failing(VQSObject) {
    ++g_calls;
    return 7;
}

// The test's object with its count slots set to one procedure.
struct Fake : computetest::RootTableFake<VQS_ROOT_RELEASE_REF + 1> {
    Fake(uint32_t version, int32_t slotCount, VQSProc proc, bool tables = true, int32_t levels = 1)
        : RootTableFake(version, slotCount, tables, levels) {
        root.slots[VQS_ROOT_ADD_REF] = proc;
        root.slots[VQS_ROOT_RELEASE_REF] = proc;
    }
};

struct Outcome {
    int32_t status = -9;
    int calls = 0;
    std::vector<ErrorRec> records;
};

template <class Call> Outcome run(Call call) {
    xdomtest::clear_errors();
    g_calls = 0;
    Outcome o;
    o.status = call();
    o.calls = g_calls;
    o.records = xdomtest::thread_errors();
    return o;
}

void expect_same(const Outcome &module, const Outcome &frame, const char *what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(module.status, frame.status);
    EXPECT_EQ(module.calls, frame.calls);
    computetest::expect_same_records(module.records, frame.records);
}

// Every shape of root table the frame tells apart: a slot at or above the base version is
// called and its failure recorded; an older table, an empty slot, a table too short for the
// slot, an object without tables or without levels answer 0 without a call.
TEST(ModuleCounts, CallTheSlotAsTheLibrarysFunctionsDo) {
    const auto slot = [](TBStatus (*p)(VQSObject)) { return reinterpret_cast<VQSProc>(p); };
    struct Case {
        const char *name;
        uint32_t version;
        int32_t slotCount;
        VQSProc proc;
        bool tables;
        int32_t levels;
        int expectedCalls; // of each function, for AddRef and for ReleaseRef
        int expectedReleaseCalls;
        int32_t expectedStatus;
    } cases[] = {
        {"current table", 0x02011300u, VQS_ROOT_RELEASE_REF + 1, slot(&counted), true, 1, 1, 1, 0},
        {"base version", 0x02000300u, VQS_ROOT_RELEASE_REF + 1, slot(&counted), true, 1, 1, 1, 0},
        {"older table", 0x020002FFu, VQS_ROOT_RELEASE_REF + 1, slot(&counted), true, 1, 0, 0, 0},
        {"empty slots", 0x02011300u, VQS_ROOT_RELEASE_REF + 1, nullptr, true, 1, 0, 0, 0},
        {"table without ReleaseRef", 0x02011300u, VQS_ROOT_RELEASE_REF, slot(&counted), true, 1, 1, 0, 0},
        {"no tables", 0x02011300u, VQS_ROOT_RELEASE_REF + 1, slot(&counted), false, 1, 0, 0, 0},
        {"no levels", 0x02011300u, VQS_ROOT_RELEASE_REF + 1, slot(&counted), true, 0, 0, 0, 0},
        {"failing slot", 0x02011300u, VQS_ROOT_RELEASE_REF + 1, slot(&failing), true, 1, 1, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake f(c.version, c.slotCount, c.proc, c.tables, c.levels);
        const Outcome moduleAdd = run([&] { return tb::modulekit::add_ref(f.object); });
        const Outcome frameAdd = run([&] { return int32_t{VQSObject_AddRef(f.object)}; });
        expect_same(moduleAdd, frameAdd, "AddRef");
        EXPECT_EQ(moduleAdd.calls, c.expectedCalls);
        EXPECT_EQ(moduleAdd.status, c.expectedStatus);
        const Outcome moduleRelease = run([&] { return tb::modulekit::release(f.object); });
        const Outcome frameRelease = run([&] { return int32_t{VQSObject_ReleaseRef(f.object)}; });
        expect_same(moduleRelease, frameRelease, "ReleaseRef");
        EXPECT_EQ(moduleRelease.calls, c.expectedReleaseCalls);
        EXPECT_EQ(moduleRelease.status, c.expectedReleaseCalls ? c.expectedStatus : 0);
    }
    // The failure's record: the callee's status as the cause, at the method's id.
    Fake f(0x02011300u, VQS_ROOT_RELEASE_REF + 1, slot(&failing));
    const Outcome failed = run([&] { return tb::modulekit::release(f.object); });
    ASSERT_EQ(failed.records.size(), 1u);
    EXPECT_EQ(failed.records[0].kind, TB_ERRKIND_CALL);
    EXPECT_EQ(failed.records[0].cause, 7);
    EXPECT_EQ(failed.records[0].location, VQS_ID_RELEASE_REF);
    EXPECT_EQ(failed.records[0].message, TB_MSG_CALL_FAILED);
}

// A null object is no call and no record (the library's AddRef would record an invalid
// argument; the module's count calls never did).
TEST(ModuleCounts, IgnoreANullObject) {
    const Outcome add = run([] { return tb::modulekit::add_ref(nullptr); });
    const Outcome release = run([] { return tb::modulekit::release(nullptr); });
    EXPECT_EQ(add.status, 0);
    EXPECT_EQ(release.status, 0);
    EXPECT_TRUE(add.records.empty());
    EXPECT_TRUE(release.records.empty());
}

int g_ended = 0;
int16_t ended(VQSObject) {
    ++g_ended;
    return 0;
}

// On an object of the object system the counts move as the library's functions move them,
// and the last release ends the object (its delete listener hears it once).
TEST(ModuleCounts, MoveAnObjectsCountAndEndIt) {
    VQSObject o = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, 0, 0);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(VQSObject_RegisterDeleteListenerW(o, &ended, 0, 0), 0);
    g_ended = 0;
    int32_t count = 0;
    ASSERT_EQ(tb::modulekit::add_ref(o), 0);
    ASSERT_EQ(VQSObject_GetRefCount(o, &count), 0);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(tb::modulekit::release(o), 0);
    ASSERT_EQ(VQSObject_GetRefCount(o, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(g_ended, 0);
    ASSERT_EQ(tb::modulekit::release(o), 0);
    EXPECT_EQ(g_ended, 1);
}

} // namespace
