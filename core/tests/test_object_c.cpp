// The API library's base object C functions: argument checks, the pre-function veto,
// root-table versions, empty slots, the by-procedure forms, the string kinds of
// QueryInterface and the error records they leave.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "object_fixture.h"
#include "capiruntime/report.h"
#include "tamberly/vqs_object.h"

using namespace tb::core;

namespace {

struct Record {
    int32_t kind, cause, location, message;
    bool operator==(const Record &) const = default;
};
std::vector<Record> g_records;
void registrar(void *, const char *, const char *, int32_t, int32_t kind, int32_t cause, int32_t location,
               int32_t message, const char *) {
    g_records.push_back({kind, cause, location, message});
}

// What the fake slots saw.
struct Seen {
    int calls = 0;
    VQSObject object = nullptr;
    int32_t methodId = 0;
    const void *name = nullptr;
    std::string narrow;
    std::u16string wide;
    TBStatus veto = 0;   // what the pre-function hook answers
    TBStatus result = 0; // what the other 16-bit slots answer
    int32_t result32 = 0; // what the 32-bit slots answer
} g_seen;

TBStatus pre_function(VQSObject object, int32_t id) {
    ++g_seen.calls;
    g_seen.object = object;
    g_seen.methodId = id;
    return g_seen.veto;
}
TBStatus query_narrow(VQSObject object, const void *name, VQSObject *out) {
    ++g_seen.calls;
    g_seen.name = name;
    g_seen.narrow = name ? static_cast<const char *>(name) : "(null)";
    *out = object;
    return g_seen.result;
}
TBStatus query_wide(VQSObject object, const void *name, VQSObject *out) {
    ++g_seen.calls;
    g_seen.name = name;
    g_seen.wide = name ? static_cast<const char16_t *>(name) : u"(null)";
    *out = object;
    return g_seen.result;
}
TBStatus ref_proc(VQSObject) {
    ++g_seen.calls;
    return g_seen.result;
}
TBStatus lock_proc(VQSObject, int32_t) {
    ++g_seen.calls;
    return g_seen.result;
}
int32_t count_proc(VQSObject, int32_t *count) {
    ++g_seen.calls;
    *count = 42;
    return g_seen.result32;
}
int32_t equals_proc(VQSObject, VQSObject, int32_t *result) {
    ++g_seen.calls;
    *result = 0;
    return g_seen.result32;
}
int32_t add_rel_proc(VQSObject, VQSObject, int32_t) {
    ++g_seen.calls;
    return g_seen.result32;
}
int32_t remove_rel_proc(VQSObject, VQSObject) {
    ++g_seen.calls;
    return g_seen.result32;
}
int32_t list_rel_proc(VQSObject, VQSObject **, int32_t *) {
    ++g_seen.calls;
    return g_seen.result32;
}

template <class F> VQSProc P(F *f) { return reinterpret_cast<VQSProc>(f); }

// An object as the C functions see it: a header whose set has one root table of the
// given version, every slot filled with the recording procedures above except those
// cleared. Only the header, the set and the flags are read by the C functions.
struct Fake {
    std::vector<unsigned char> table, set, header;
    Fake(uint32_t version, uint16_t flags = 0, bool wideQuery = false)
        : table(sizeof(EPV) + sizeof(VQSProc) * VQS_ROOT_SLOT_COUNT), set(sizeof(VEPV) + sizeof(EPV *)),
          header(sizeof(VQSObjectHeader) + sizeof(uintptr_t)) {
        EPV *t = epv();
        t->slotCount = VQS_ROOT_SLOT_COUNT;
        t->version = version;
        VQSProc slots[VQS_ROOT_SLOT_COUNT] = {
            nullptr,          wideQuery ? P(&query_wide) : P(&query_narrow),
            P(&ref_proc),     P(&ref_proc),
            P(&lock_proc),    P(&lock_proc),
            P(&ref_proc),     P(&ref_proc),
            P(&pre_function), P(&count_proc),
            P(&equals_proc),  P(&add_rel_proc),
            P(&remove_rel_proc), P(&list_rel_proc)};
        std::memcpy(t->slots, slots, sizeof slots);
        auto *v = reinterpret_cast<VEPV *>(set.data());
        v->levelCount = 1;
        v->levels[0] = t;
        object()->vepv = v;
        object()->flags = flags;
    }
    EPV *epv() { return reinterpret_cast<EPV *>(table.data()); }
    VQSObject object() { return reinterpret_cast<VQSObject>(header.data()); }
    Fake &clear(int slot) {
        epv()->slots[slot] = nullptr;
        return *this;
    }
};

class ObjectCTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_records.clear();
        g_seen = Seen{};
        tb::capi::set_registrar(&registrar);
        tb::capi::set_stub_unbound(0);
    }
    void TearDown() override {
        tb::capi::set_stub_unbound(-1);
        tb::capi::set_registrar(nullptr);
    }
};

constexpr Record invalid(int32_t loc) { return {8, 0, loc, 107}; }
constexpr Record failed(int32_t loc, int32_t cause) { return {32, cause, loc, 118}; }
constexpr Record too_old(int32_t loc) { return {8, 0, loc, 749}; }

struct Case {
    const char *what;
    std::function<int32_t()> call;
    int32_t result;
    std::vector<Record> records;
    int calls; // calls that reached a slot or procedure
};

void run_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        g_records.clear();
        g_seen.calls = 0;
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_EQ(g_records, c.records) << c.what;
        EXPECT_EQ(g_seen.calls, c.calls) << c.what;
    }
}

} // namespace

TEST_F(ObjectCTest, MissingObjectOrProcedureIsRejected) {
    Fake f(VQS_ROOT_VERSION);
    VQSObject o = f.object(), out = nullptr;
    VQSProc proc = P(&ref_proc);
    int32_t n = 0;
    VQSObject *list = nullptr;
    run_cases({
        {"AddRef", [&] { return VQSObject_AddRef(nullptr); }, -1, {invalid(756)}, 0},
        {"ReleaseRef", [&] { return VQSObject_ReleaseRef(nullptr); }, 0, {}, 0},
        {"ReleaseRefByProc", [&] { return VQSObject_ReleaseRefByProc(nullptr, proc, -1, -1); }, -1, {invalid(757)}, 0},
        {"LockForWrite", [&] { return VQSObject_LockForWrite(nullptr, 0); }, -1, {invalid(761)}, 0},
        {"LockForRead", [&] { return VQSObject_LockForRead(nullptr, 0); }, -1, {invalid(762)}, 0},
        {"ReleaseWriteLock", [&] { return VQSObject_ReleaseWriteLock(nullptr); }, -1, {invalid(763)}, 0},
        {"ReleaseReadLock", [&] { return VQSObject_ReleaseReadLock(nullptr); }, -1, {invalid(764)}, 0},
        {"PreFunction", [&] { return VQSObject_PreFunction(nullptr, 1); }, -1, {invalid(774)}, 0},
        {"GetRefCount", [&] { return VQSObject_GetRefCount(nullptr, &n); }, -1, {invalid(840)}, 0},
        {"Equals", [&] { return VQSObject_Equals(nullptr, o, &n); }, -1, {invalid(842)}, 0},
        {"AddRelationship", [&] { return VQSObject_AddRelationship(nullptr, o, 0); }, -1, {invalid(6088)}, 0},
        {"RemoveRelationship", [&] { return VQSObject_RemoveRelationship(nullptr, o); }, -1, {invalid(6089)}, 0},
        {"ListRelationships", [&] { return VQSObject_ListRelationships(nullptr, &list, &n); }, -1, {invalid(6090)}, 0},
        {"QueryInterface out", [&] { return VQSObject_QueryInterface(o, "x", nullptr); }, -1, {invalid(755)}, 0},
        {"QueryInterfaceW out", [&] { return VQSObject_QueryInterfaceW(o, u"x", nullptr); }, -1, {invalid(755)}, 0},
        {"QueryInterfaceByProc out",
         [&] { return VQSObject_QueryInterfaceByProc(o, P(&query_narrow), -1, -1, "x", nullptr); }, -1,
         {invalid(755)}, 0},
        {"QueryInterface object", [&] { return VQSObject_QueryInterface(nullptr, "x", &out); }, -1, {invalid(755)}, 0},
        {"QueryInterfaceByProc proc", [&] { return VQSObject_QueryInterfaceByProc(o, nullptr, -1, -1, "x", &out); },
         -1, {invalid(755)}, 0},
        {"AddRefByProc", [&] { return VQSObject_AddRefByProc(o, nullptr, -1, -1); }, -1, {invalid(756)}, 0},
        {"LockForWriteByProc", [&] { return VQSObject_LockForWriteByProc(o, nullptr, -1, -1, 0); }, -1,
         {invalid(761)}, 0},
        {"LockForReadByProc", [&] { return VQSObject_LockForReadByProc(o, nullptr, -1, -1, 0); }, -1,
         {invalid(762)}, 0},
        {"ReleaseWriteLockByProc", [&] { return VQSObject_ReleaseWriteLockByProc(o, nullptr, -1, -1); }, -1,
         {invalid(763)}, 0},
        {"ReleaseReadLockByProc", [&] { return VQSObject_ReleaseReadLockByProc(o, nullptr, -1, -1); }, -1,
         {invalid(764)}, 0},
        {"PreFunctionByProc", [&] { return VQSObject_PreFunctionByProc(o, nullptr, -1, -1, 1); }, -1,
         {invalid(774)}, 0},
        {"GetRefCountByProc", [&] { return VQSObject_GetRefCountByProc(o, nullptr, -1, -1, &n); }, -1,
         {invalid(840)}, 0},
        // These four call nothing, whatever they are given.
        {"EqualsByProc", [&] { return VQSObject_EqualsByProc(o, P(&equals_proc), -1, -1, o, &n); }, -1,
         {invalid(842)}, 0},
        {"AddRelationshipByProc", [&] { return VQSObject_AddRelationshipByProc(o, P(&add_rel_proc), -1, -1, o, 0); },
         -1, {invalid(6088)}, 0},
        {"RemoveRelationshipByProc",
         [&] { return VQSObject_RemoveRelationshipByProc(o, P(&remove_rel_proc), -1, -1, o); }, -1,
         {invalid(6089)}, 0},
        {"ListRelationshipsByProc",
         [&] { return VQSObject_ListRelationshipsByProc(o, P(&list_rel_proc), -1, -1, &list, &n); }, -1,
         {invalid(6090)}, 0},
    });
    EXPECT_EQ(out, nullptr);
}

// Only QueryInterface consults the hook, from root-table version 2.0.0 on; a veto keeps
// the slot from being called and is recorded with the hook's status, sign-extended.
TEST_F(ObjectCTest, PreFunctionVetoesQueryInterfaceOnly) {
    for (TBStatus veto : {TBStatus(5), TBStatus(-3)}) {
        Fake f(0x02000300u);
        VQSObject o = f.object();
        VQSObject out = o;
        g_seen.veto = veto;
        run_cases({
            {"narrow", [&] { return VQSObject_QueryInterface(o, "x", &out); }, -1, {failed(755, veto)}, 1},
            {"wide", [&] { return VQSObject_QueryInterfaceW(o, u"x", &out); }, -1, {failed(755, veto)}, 1},
            {"by proc", [&] { return VQSObject_QueryInterfaceByProc(o, P(&query_narrow), -1, -1, "x", &out); },
             -1, {failed(755, veto)}, 1},
            {"AddRef", [&] { return VQSObject_AddRef(o); }, 0, {}, 1},
        });
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(g_seen.methodId, VQS_ID_QUERY_INTERFACE);
        EXPECT_EQ(g_seen.object, o);
    }
    // Below 2.0.0 the hook is not asked (and the query itself needs 2.0.0-pre).
    Fake old(0x02000200u);
    g_seen.veto = 5;
    VQSObject out = nullptr;
    run_cases({{"old table", [&] { return VQSObject_QueryInterface(old.object(), "x", &out); }, 0, {}, 1}});
    EXPECT_EQ(out, old.object());
}

TEST_F(ObjectCTest, TooOldRootTableSkipsOrFails) {
    int32_t n = 7;
    VQSObject *list = nullptr;
    Fake pre(0x01FF0300u), v200(0x02000300u), v210(0x02010300u);
    VQSObject out = nullptr;
    run_cases({
        {"query below 2.0.0-pre", [&] { return VQSObject_QueryInterface(pre.object(), "x", &out); }, 0, {}, 0},
        {"AddRef", [&] { return VQSObject_AddRef(pre.object()); }, 0, {}, 0},
        {"ReleaseRef", [&] { return VQSObject_ReleaseRef(pre.object()); }, 0, {}, 0},
        {"PreFunction", [&] { return VQSObject_PreFunction(pre.object(), 1); }, 0, {}, 0},
        {"LockForWrite", [&] { return VQSObject_LockForWrite(pre.object(), 0); }, -1, {too_old(761)}, 0},
        {"LockForRead", [&] { return VQSObject_LockForRead(pre.object(), 0); }, -1, {too_old(762)}, 0},
        {"ReleaseWriteLock", [&] { return VQSObject_ReleaseWriteLock(pre.object()); }, -1, {too_old(763)}, 0},
        {"ReleaseReadLock", [&] { return VQSObject_ReleaseReadLock(pre.object()); }, -1, {too_old(764)}, 0},
        {"LockForReadByProc", [&] { return VQSObject_LockForReadByProc(pre.object(), P(&lock_proc), -1, -1, 0); },
         -1, {too_old(762)}, 0},
        {"GetRefCount at 2.0.0", [&] { return VQSObject_GetRefCount(v200.object(), &n); }, 0, {}, 0},
        {"GetRefCount at 2.1.0", [&] { return VQSObject_GetRefCount(v210.object(), &n); }, 0, {}, 1},
        {"Equals at 2.1.0", [&] { return VQSObject_Equals(v210.object(), nullptr, &n); }, 0, {}, 0},
        {"AddRelationship at 2.1.0", [&] { return VQSObject_AddRelationship(v210.object(), nullptr, 0); }, 0, {}, 0},
        {"ListRelationships at 2.1.0", [&] { return VQSObject_ListRelationships(v210.object(), &list, &n); }, 0,
         {}, 0},
        {"LockForWrite at 2.0.0", [&] { return VQSObject_LockForWrite(v200.object(), 0); }, 0, {}, 1},
    });
    EXPECT_EQ(n, 42); // only GetRefCount at 2.1.0 wrote it; the skipped Equals left it
}

TEST_F(ObjectCTest, EmptySlotsOfQueryAndPreFunctionAnswerZero) {
    Fake f(VQS_ROOT_VERSION);
    f.clear(VQS_ROOT_QUERY_INTERFACE).clear(VQS_ROOT_PRE_FUNCTION);
    VQSObject o = f.object(), out = o;
    run_cases({
        {"QueryInterface", [&] { return VQSObject_QueryInterface(o, "x", &out); }, 0, {}, 0},
        {"PreFunction", [&] { return VQSObject_PreFunction(o, 9); }, 0, {}, 0},
        // The given hook runs only in place of a hook the object has.
        {"PreFunctionByProc", [&] { return VQSObject_PreFunctionByProc(o, P(&pre_function), -1, -1, 9); }, 0, {}, 0},
    });
    EXPECT_EQ(out, nullptr);
    Fake hooked(VQS_ROOT_VERSION);
    run_cases({{"PreFunctionByProc with a hook",
                [&] { return VQSObject_PreFunctionByProc(hooked.object(), P(&pre_function), 3, 9, 9); }, 0, {}, 1}});
    EXPECT_EQ(g_seen.methodId, 9);
}

// A failing implementation: the 16-bit functions answer -1, the 32-bit ones the
// implementation's own code; both record it as the cause.
TEST_F(ObjectCTest, FailingImplementationsAreRecorded) {
    Fake f(VQS_ROOT_VERSION), hooked(VQS_ROOT_VERSION);
    f.clear(VQS_ROOT_PRE_FUNCTION);
    VQSObject o = f.object(), out = nullptr;
    VQSObject *list = nullptr;
    int32_t n = 0;
    g_seen.veto = 150;
    g_seen.result = 150;
    g_seen.result32 = 1234;
    run_cases({
        {"QueryInterface", [&] { return VQSObject_QueryInterface(o, "x", &out); }, -1, {failed(755, 150)}, 1},
        {"AddRef", [&] { return VQSObject_AddRef(o); }, -1, {failed(756, 150)}, 1},
        {"ReleaseRefByProc", [&] { return VQSObject_ReleaseRefByProc(o, P(&ref_proc), 0, 0); }, -1,
         {failed(757, 150)}, 1},
        {"LockForWrite", [&] { return VQSObject_LockForWrite(o, 5); }, -1, {failed(761, 150)}, 1},
        {"ReleaseReadLock", [&] { return VQSObject_ReleaseReadLock(o); }, -1, {failed(764, 150)}, 1},
        {"PreFunction", [&] { return VQSObject_PreFunction(hooked.object(), 1); }, -1, {failed(774, 150)}, 1},
        {"GetRefCount", [&] { return VQSObject_GetRefCount(o, &n); }, 1234, {failed(840, 1234)}, 1},
        {"Equals", [&] { return VQSObject_Equals(o, o, &n); }, 1234, {failed(842, 1234)}, 1},
        {"AddRelationship", [&] { return VQSObject_AddRelationship(o, o, 0); }, 1234, {failed(6088, 1234)}, 1},
        {"RemoveRelationship", [&] { return VQSObject_RemoveRelationship(o, o); }, 1234, {failed(6089, 1234)}, 1},
        {"ListRelationships", [&] { return VQSObject_ListRelationships(o, &list, &n); }, 1234,
         {failed(6090, 1234)}, 1},
    });
}

// The forms without strings ignore the kind flags; the query's by-procedure form
// converts by them and refuses a flag that is neither kind (107), calling nothing.
TEST_F(ObjectCTest, ByProcFormsAndKindFlags) {
    Fake f(VQS_ROOT_VERSION);
    f.clear(VQS_ROOT_PRE_FUNCTION);
    VQSObject o = f.object(), out = o;
    int32_t n = 0;
    run_cases({
        {"AddRefByProc 5/7", [&] { return VQSObject_AddRefByProc(o, P(&ref_proc), 5, 7); }, 0, {}, 1},
        {"LockForWriteByProc 5/7", [&] { return VQSObject_LockForWriteByProc(o, P(&lock_proc), 5, 7, 0); }, 0, {}, 1},
        {"GetRefCountByProc", [&] { return VQSObject_GetRefCountByProc(o, P(&count_proc), 9, 9, &n); }, 0, {}, 1},
        {"QueryInterfaceByProc caller 5",
         [&] { return VQSObject_QueryInterfaceByProc(o, P(&query_narrow), 5, -1, "x", &out); }, -1,
         {invalid(755)}, 0},
        {"QueryInterfaceByProc proc 1",
         [&] { return VQSObject_QueryInterfaceByProc(o, P(&query_narrow), -1, 1, "x", &out); }, -1,
         {invalid(755)}, 0},
    });
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 42);

    const char narrowName[] = "com.vexo.Q";
    const char16_t wideName[] = u"com.vexo.Q";
    g_records.clear();
    // Equal kinds pass the caller's string itself.
    ASSERT_EQ(VQSObject_QueryInterfaceByProc(o, P(&query_narrow), -1, -1, narrowName, &out), 0);
    EXPECT_EQ(g_seen.name, narrowName);
    ASSERT_EQ(VQSObject_QueryInterfaceByProc(o, P(&query_wide), 0, 0, wideName, &out), 0);
    EXPECT_EQ(g_seen.name, wideName);
    // Different kinds convert into a temporary copy.
    ASSERT_EQ(VQSObject_QueryInterfaceByProc(o, P(&query_wide), -1, 0, narrowName, &out), 0);
    EXPECT_NE(g_seen.name, static_cast<const void *>(narrowName));
    EXPECT_EQ(g_seen.wide, wideName);
    ASSERT_EQ(VQSObject_QueryInterfaceByProc(o, P(&query_narrow), 0, -1, wideName, &out), 0);
    EXPECT_NE(g_seen.name, static_cast<const void *>(wideName));
    EXPECT_EQ(g_seen.narrow, narrowName);
    EXPECT_EQ(out, o);
    EXPECT_TRUE(g_records.empty());
}

// The plain query converts the name to the kind of the object's QueryInterface slot:
// wide with flag 0x0004, per the slot's kind with flag 0x0020, narrow otherwise.
TEST_F(ObjectCTest, QueryInterfaceConvertsTheNameToTheSlotsKind) {
    const char narrowName[] = "com.vexo.Q\xC3\xA9"; // non-ASCII survives both ways
    const char16_t wideName[] = u"com.vexo.Q\u00E9";
    int32_t kinds[VQS_ROOT_SLOT_COUNT] = {};
    int32_t *kindCell = kinds;
    struct Case {
        const char *what;
        uint16_t flags;
        int32_t slotKind; // kind recorded for the slot (flag 0x0020 only); -2 none
    } cases[] = {
        {"narrow object", 0, -2},
        {"wide object", VQS_OBJ_ALL_WIDE, -2},
        {"per-slot wide", VQS_OBJ_PER_SLOT_KINDS, VQS_KIND_WIDE},
        {"per-slot narrow", VQS_OBJ_PER_SLOT_KINDS, VQS_KIND_NARROW},
    };
    for (const Case &c : cases) {
        bool wide = (c.flags & VQS_OBJ_ALL_WIDE) || c.slotKind == VQS_KIND_WIDE;
        Fake f(VQS_ROOT_VERSION, c.flags, wide);
        f.clear(VQS_ROOT_PRE_FUNCTION);
        if (c.slotKind != -2) {
            kinds[VQS_ROOT_QUERY_INTERFACE] = c.slotKind;
            f.epv()->kindHolder = &kindCell;
        }
        VQSObject out = nullptr;
        for (bool callerWide : {false, true}) {
            g_seen = Seen{};
            const void *given = callerWide ? static_cast<const void *>(wideName) : narrowName;
            TBStatus st = callerWide ? VQSObject_QueryInterfaceW(f.object(), wideName, &out)
                                     : VQSObject_QueryInterface(f.object(), narrowName, &out);
            EXPECT_EQ(st, 0) << c.what;
            EXPECT_EQ(out, f.object()) << c.what;
            EXPECT_EQ(g_seen.name == given, callerWide == wide) << c.what << " caller wide " << callerWide;
            if (wide) {
                EXPECT_EQ(g_seen.wide, wideName) << c.what;
            } else {
                EXPECT_EQ(g_seen.narrow, narrowName) << c.what;
            }
        }
        // A null name converts to null and is passed on.
        g_seen = Seen{};
        EXPECT_EQ(VQSObject_QueryInterface(f.object(), nullptr, &out), 0) << c.what;
        EXPECT_EQ(g_seen.calls, 1) << c.what;
        EXPECT_EQ(g_seen.name, nullptr) << c.what;
    }
    EXPECT_TRUE(g_records.empty());
}

// Through the root implementations of the core.
class ObjectCCoreTest : public objtest::ObjectTest {
  protected:
    void SetUp() override {
        ObjectTest::SetUp();
        g_records.clear();
        tb::capi::set_registrar(&registrar);
        tb::capi::set_stub_unbound(0);
    }
    void TearDown() override {
        tb::capi::set_stub_unbound(-1);
        tb::capi::set_registrar(nullptr);
        ObjectTest::TearDown();
    }
};

TEST_F(ObjectCCoreTest, RootImplementationsThroughTheCFunctions) {
    ASSERT_EQ(objtest::register_class(u"t.C", {nullptr, nullptr}, 0), 0);
    VQSObject o = VQSObject_AllocateObjectImpl(u"t.C", 0x01000300u, 0, 0);
    ASSERT_NE(o, nullptr);
    int32_t n = 0;
    EXPECT_EQ(VQSObject_GetRefCount(o, &n), 0);
    EXPECT_EQ(n, -1); // not counted yet
    VQSObject out = nullptr;
    EXPECT_EQ(VQSObject_QueryInterface(o, "com.vexo.VQSObject", &out), 0);
    EXPECT_EQ(out, o);
    VQSObject_GetRefCount(o, &n);
    EXPECT_EQ(n, -1); // an uncounted object gets no reference from the query
    EXPECT_EQ(VQSObject_QueryInterfaceW(o, u"t.C", &out), 0);
    EXPECT_EQ(out, o);
    EXPECT_EQ(VQSObject_QueryInterface(o, "t.Other", &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(VQSObject_AddRef(o), 0);
    EXPECT_EQ(VQSObject_QueryInterface(o, "t.C", &out), 0);
    VQSObject_GetRefCount(o, &n);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(VQSObject_ReleaseRef(o), 0);
    int32_t eq = 5;
    EXPECT_EQ(VQSObject_Equals(o, o, &eq), 0);
    EXPECT_EQ(eq, 0);
    EXPECT_TRUE(g_records.empty());

    // A write lock held elsewhere: the lock's time-out is recorded as the cause.
    std::atomic<int> phase{0};
    std::thread writer([&] {
        VQSObject_LockForWrite(o, -1);
        phase = 1;
        while (phase != 2) std::this_thread::yield();
        VQSObject_ReleaseWriteLock(o);
    });
    while (phase != 1) std::this_thread::yield();
    EXPECT_EQ(VQSObject_LockForWrite(o, 0), -1);
    EXPECT_EQ(VQSObject_LockForRead(o, 10), -1);
    phase = 2;
    writer.join();
    EXPECT_EQ(g_records, (std::vector<Record>{failed(761, VQS_STATUS_LOCK_TIMEOUT), failed(762, VQS_STATUS_LOCK_TIMEOUT)}));
    EXPECT_TRUE(objtest::g_records.empty()); // the core records nothing for a time-out
    // A release without a lock: the core's record, then the C function's.
    g_records.clear();
    EXPECT_EQ(VQSObject_ReleaseReadLock(o), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{failed(764, -1)}));
    EXPECT_TRUE(has_record(768, 118));
    VQSObject_ReleaseRef(o);
    VQSObject_ReleaseRef(o);
}
