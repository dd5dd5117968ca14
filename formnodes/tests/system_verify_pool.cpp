// The verify pool with the system started: blocks reach a recording verifier in order and
// in the sizes the buffer rule gives; a failed hand-on ends the pool's verification; the
// methods a write-only pool does not offer report 144.
#include <cstring>
#include <functional>
#include <vector>

#include "DataPool.h"
#include "Signature_impl.h"
#include "formnodes_fixture.h"
#include "modulekit/classes.h"
#include "tamberly/argsmap.h"
#include "tamberly/legacy_forms.h"

using namespace nctest;

namespace {

// 1 048 576 bytes. The sizes checked below follow one rule: once the buffered bytes plus the
// incoming bytes reach this number, the buffer goes to the verifier as one block and the incoming
// write follows as a block of its own.
constexpr int32_t kBuffer = 0x100000;

// What the recording verifier saw: each VerifyNext block and the context it came with.
struct Seen {
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<VQSObject> contexts;
    // While set, record_next fails before it records, so a refused block leaves no trace in blocks
    // or contexts.
    bool failNext = false;
};
// Global because the slot holds a plain function with nowhere to carry test data. Every Pool made
// resets it, so two Pools alive at once would mix their records.
Seen g_seen;

int32_t record_next(VQSObject, VQSObject context, const uint8_t *data, int32_t count) {
    if (g_seen.failNext) return 13;
    // The bytes are copied, so the tests can still compare them after the pool has been closed.
    g_seen.blocks.emplace_back(data, data + count);
    g_seen.contexts.push_back(context);
    return 0;
}

// A signature class whose VerifyNext only records: the pool's only partner.
void register_recorder() {
    // Each Pool calls this, but the class is registered once per process. A failed ASSERT returns
    // before done is set, so the next call tries again; it does not stop the caller.
    static bool done = false;
    if (done) return;
    // Static, so the table outlives this call, unlike the local def that refers to it.
    static tb::modulekit::Table<Signature_SlotCount> table;
    table.version = Signature_VERSION;
    table.set(Signature_Slot_VerifyNext, static_cast<Signature_VerifyNext_SlotW>(&record_next));
    tb::modulekit::ClassDefinition def{};
    def.name = u"test.RecordingSignature";
    def.interfaceName = u"com.vexo.security.Signature";
    def.interfaceVersion = Signature_VERSION;
    // Levels are indexed from 0, so an entry at index Signature_LEVEL needs a count one higher.
    // The entries below it keep the zeros from def{}.
    def.levelCount = Signature_LEVEL + 1;
    def.levels[Signature_LEVEL] = {table.epv(), nullptr};
    ASSERT_EQ(tb::modulekit::register_class_now(def), 0);
    done = true;
}

VQSObject new_recorder() {
    return VQSObject_AllocateObjectW(u"test.RecordingSignature", tb::modulekit::kClassVersion, 0, 0);
}

// A pool over a recording signature and a state object (the pool keeps its own
// references; the fixture lets go of its own).
struct Pool {
    VQSObject signature = nullptr, state = nullptr, pool = nullptr;
    Pool() {
        register_recorder();
        // Drops the blocks of the previous test and clears failNext, which that test may have left
        // set.
        g_seen = Seen{};
        signature = new_recorder();
        // The state is only compared by identity and never called, so a second recorder serves as
        // well as any other object.
        state = new_recorder();
        AMArgsMap *args = AM_New(2);
        AM_Set(args, u"signature", AM_CLASS_OBJECT, reinterpret_cast<intptr_t>(signature));
        AM_Set(args, u"state", AM_CLASS_OBJECT, reinterpret_cast<intptr_t>(state));
        pool = VQSObject_AllocateObjectWithArgsW(u"com.vexo.ui.VerifyPool", 0x01000300u, 0, 0, args);
        if (!pool) AM_Destroy(args); // a made object took the map
    }
    ~Pool() {
        // A successful close has already set pool to null. After a failed close, or none, the
        // handle is still held and is released here.
        if (pool) VQSObject_ReleaseRef(pool);
        VQSObject_ReleaseRef(signature);
        VQSObject_ReleaseRef(state);
    }
    // Closes the pool (on success it is gone).
    int16_t close() { return DPClose(&pool); }
};

std::vector<size_t> sizes() {
    std::vector<size_t> out;
    for (const auto &b : g_seen.blocks) out.push_back(b.size());
    return out;
}

// Byte i is seed + 7i modulo 256: seed 1 gives 1, 8, 15, and at i = 37 the sum 260 wraps to 4. As
// 7 is odd, the values repeat only after 256 bytes, so swapped or slightly shifted data shows up
// in a comparison.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

TEST(VerifyPool, BuffersUpToOneByteBelowTheBufferThenHandsBothOnInOrder) {
    Pool p;
    ASSERT_NE(p.pool, nullptr);
    std::vector<uint8_t> first = pattern(kBuffer - 1, 1);
    EXPECT_EQ(DPWrite(first.data(), 1, kBuffer - 1, p.pool), kBuffer - 1);
    EXPECT_TRUE(g_seen.blocks.empty()) << "1 048 575 bytes stay in the buffer";
    uint8_t one = 0x5A;
    // 1 048 575 + 1 reaches kBuffer, so this byte does not join the buffer: the full block leaves
    // first and the byte follows alone.
    EXPECT_EQ(DPWrite(&one, 1, 1, p.pool), 1);
    // ASSERT rather than EXPECT, because the lines below index blocks[0] and blocks[1].
    ASSERT_EQ(sizes(), (std::vector<size_t>{size_t(kBuffer - 1), 1}));
    EXPECT_EQ(g_seen.blocks[0], first);
    EXPECT_EQ(g_seen.blocks[1], std::vector<uint8_t>{0x5A});
    EXPECT_EQ(g_seen.contexts[0], p.state) << "the verification state goes with every block";
    EXPECT_EQ(p.close(), 0);
    EXPECT_EQ(p.pool, nullptr);
    EXPECT_EQ(g_seen.blocks.size(), 2u) << "nothing was left to hand on";
}

TEST(VerifyPool, OneLargeWriteToAnEmptyPoolMakesAnEmptyBlockThenTheWrite) {
    Pool p;
    std::vector<uint8_t> big = pattern(2000000, 3);
    // The result counts items, not bytes: 2000 items of 1000 bytes each return 2000.
    EXPECT_EQ(DPWrite(big.data(), 1000, 2000, p.pool), 2000);
    // 0 + 2 000 000 passes the limit, so the buffer is handed on first although it holds nothing.
    // A verifier must therefore accept a block of length 0.
    ASSERT_EQ(sizes(), (std::vector<size_t>{0, 2000000}));
    EXPECT_EQ(g_seen.blocks[1], big);
    EXPECT_EQ(p.close(), 0);
}

TEST(VerifyPool, CloseHandsOnTheRestAndAnEmptyPoolNothing) {
    {
        Pool p;
        // Unlike a large write, a close skips an empty buffer, so no block of length 0 appears
        // here.
        EXPECT_EQ(p.close(), 0);
        EXPECT_TRUE(g_seen.blocks.empty());
    }
    {
        Pool p;
        // The return value is the argument unchanged, while only its low byte is stored: 0x141
        // comes back as 0x141 and arrives as 0x41.
        EXPECT_EQ(DPPutc(0x141, p.pool), 0x141);
        EXPECT_EQ(DPWrite("bc", 1, 2, p.pool), 2);
        EXPECT_TRUE(g_seen.blocks.empty());
        EXPECT_EQ(p.close(), 0);
        ASSERT_EQ(g_seen.blocks.size(), 1u);
        EXPECT_EQ(g_seen.blocks[0], (std::vector<uint8_t>{0x41, 'b', 'c'}));
    }
}

TEST(VerifyPool, BigWriteAndCopiesFromAnotherPoolArriveWhole) {
    Pool p;
    std::vector<uint8_t> bytes = pattern(100000, 9); // four chunks of at most 32 700 bytes
    // Success is 0 here, not a count as with DPWrite.
    EXPECT_EQ(DPBigWrite(bytes.data(), static_cast<int32_t>(bytes.size()), p.pool), 0);
    void *view = bytes.data();
    VQSObject source = DPOpenMemW(&view, 5000, u"rb");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(DPCopyBytes(p.pool, source, 5000), 0);
    DPClose(&source);
    EXPECT_EQ(p.close(), 0);
    // 100 000 + 5000 bytes stay below kBuffer, so neither the chunks nor the copy cause a hand-on
    // and the close delivers a single block.
    ASSERT_EQ(g_seen.blocks.size(), 1u);
    std::vector<uint8_t> want = bytes;
    want.insert(want.end(), bytes.begin(), bytes.begin() + 5000);
    EXPECT_EQ(g_seen.blocks[0], want);
}

TEST(VerifyPool, CopyingMoreThanTheSourceHoldsFails) {
    Pool p;
    uint8_t bytes[10] = {1, 2, 3};
    void *view = bytes;
    VQSObject source = DPOpenMemW(&view, 10, u"rb");
    ASSERT_NE(source, nullptr);
    clear_errors();
    // One byte more than the 10 the source holds.
    EXPECT_EQ(DPCopyBytes(p.pool, source, 11), -1);
    EXPECT_NE(find_error(thread_errors(), 118), nullptr);
    DPClose(&source);
}

TEST(VerifyPool, AFailedHandOnEndsTheVerificationAndNothingIsResent) {
    Pool p;
    EXPECT_EQ(DPWrite("0123456789", 1, 10, p.pool), 10);
    g_seen.failNext = true;
    std::vector<uint8_t> big = pattern(kBuffer, 5);
    clear_errors();
    // A failed write reports no items written (the C function hands the failure on as 0).
    EXPECT_LE(DPWrite(big.data(), 1, kBuffer, p.pool), 0);
    EXPECT_NE(find_error(thread_errors(), 118), nullptr);
    // The recorder would accept blocks again from here on, so the empty list at the end shows that
    // the pool itself has stopped, not that the verifier refused.
    g_seen.failNext = false;
    // The verification is over: later writes and the close hand on nothing.
    EXPECT_LE(DPWrite("x", 1, 1, p.pool), 0);
    EXPECT_LE(DPWrite(big.data(), 1, kBuffer, p.pool), 0);
    EXPECT_EQ(p.close(), -1);
    EXPECT_NE(p.pool, nullptr) << "a failed close leaves the pool to its owner";
    EXPECT_TRUE(g_seen.blocks.empty());
}

TEST(VerifyPool, APoolWithoutASignatureRefusesToHandOn) {
    register_recorder();
    VQSObject pool = VQSObject_AllocateObjectWithArgsW(u"com.vexo.ui.VerifyPool", 0x01000300u, 0, 0, nullptr);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(DPWrite("abc", 1, 3, pool), 3) << "buffered: no verifier asked yet";
    clear_errors();
    // The close is the first step here that needs a signature, so the lack of one surfaces only
    // now, as message 107.
    EXPECT_EQ(DPClose(&pool), -1);
    EXPECT_NE(find_error(thread_errors(), 107), nullptr);
    ASSERT_NE(pool, nullptr);
    // The failed close left the reference with the test, and there is no Pool fixture here to
    // release it.
    VQSObject_ReleaseRef(pool);
}

TEST(VerifyPool, AccessModeOptionsAndFlush) {
    Pool p;
    TBWChar *mode = nullptr;
    ASSERT_EQ(DPGetAccessModeW(p.pool, &mode), 0);
    EXPECT_EQ(std::u16string(mode), u"wb");
    cp_freeW(mode);
    // Starts as a non-null marker, so the null check below proves that the call wrote to it. An
    // unknown option is a success with a null value, not an error.
    TBWChar *value = reinterpret_cast<TBWChar *>(1);
    EXPECT_EQ(DPGetOptionW(p.pool, u"anything", &value), 0);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(DPSetOptionW(p.pool, u"anything", u"x"), 0);
    EXPECT_EQ(DPWrite("ab", 1, 2, p.pool), 2);
    EXPECT_EQ(DPFlush(p.pool), 0);
    EXPECT_TRUE(g_seen.blocks.empty()) << "a flush does not hand the buffer on";
}

// Every method a write-only pool does not offer: message 144 under the method's own
// implementation id, and the method's failure value.
TEST(VerifyPool, UnofferedMethodsReport144) {
    Pool p;
    VQSObject pool = p.pool;
    char line[8];
    uint8_t *avail = nullptr;
    int32_t count = 0;
    TBWChar *text = nullptr;
    struct Case {
        const char *name;
        // The implementation id looked up together with message 144, which ties the report to this
        // very method.
        int32_t location;
        // Wraps results of different types as one int64_t. The lambdas capture the locals above by
        // reference, so they must run within this test.
        std::function<int64_t()> call;
        // Not the same for all: DPRead, DPTell and DPGets give 0 (for DPGets, a null pointer
        // mapped to 0), the others -1.
        int64_t failure;
    };
    const Case cases[] = {
        {"DPRead", 105055, [&] { return DPRead(line, 1, 1, pool); }, 0},
        {"DPTell", 105061, [&] { return DPTell(pool); }, 0},
        {"DPSeek", 105064, [&] { return DPSeek(pool, 0, 0); }, -1},
        {"DPEof", 105067, [&] { return DPEof(pool); }, -1},
        {"DPGetc", 105073, [&] { return DPGetc(pool); }, -1},
        {"DPUnGetc", 105079, [&] { return DPUnGetc('a', pool); }, -1},
        {"DPGets", 105082, [&] { return DPGets(line, 8, pool) ? 1 : 0; }, 0},
        {"DPBigRead", 105091, [&] { return DPBigRead(line, 1, pool); }, -1},
        {"DPChangeAccessMode", 105106, [&] { return DPChangeAccessModeW(pool, u"rb"); }, -1},
        {"DPToString", 105109, [&] { return DPToStringW(pool, &count, &text); }, -1},
        {"DPMark", 105115, [&] { return DPMark(pool, 10); }, -1},
        {"DPReset", 105118, [&] { return DPReset(pool); }, -1},
        {"DPReadAvailable", 105121, [&] { return DPReadAvailable(pool, &avail, &count); }, -1},
        {"DPReadAvailableIntoBuffer", 105124,
         [&] { return DPReadAvailableIntoBuffer(pool, reinterpret_cast<uint8_t *>(line), 8, &count); }, -1},
        {"DPSetEncoding", 105127, [&] { return DPSetEncodingW(pool, u"UTF-8"); }, -1},
        {"DPGetEncoding", 105130, [&] { return DPGetEncodingW(pool, &text); }, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that a report left by an earlier one cannot satisfy the
        // search.
        clear_errors();
        EXPECT_EQ(c.call(), c.failure);
        EXPECT_NE(find_error(thread_errors(), 144, c.location), nullptr);
    }
    // The refused calls handed out no string or buffer, so there is nothing to free.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(avail, nullptr);
}

} // namespace

// The environment must be added before RUN_ALL_TESTS, which sets it up ahead of the first test;
// googletest owns the object and deletes it.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
