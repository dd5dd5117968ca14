// The forms library's profile on a synthetic singleton: 16-bit statuses counted by their
// low bits beside a 32-bit one, a method that finds the singleton on every call beside
// cached ones, and an object out destroyed when the text out after it fails to convert.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GenLib.h"
#include "GenLib_impl.h"
#include "capiruntime/frame/frame.h"
#include "lib_destroyer.h"
#include "tamberly/cp_string.h"

#include "../tests/fake_frame.h"

namespace {

using namespace frametest;

struct Lib : FakeObject<2, 16> { // room for every root slot
    int refs = 1;
    explicit Lib(uint16_t flags = 0) : FakeObject(2, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {3, GenLib_VERSION}}, flags) {}
};
// The header comes first, so the object's address is the header's.
Lib *self(VQSObject o) { return reinterpret_cast<Lib *>(o); }
int16_t addRef(VQSObject o) { return ++self(o)->refs, 0; }
int16_t releaseRef(VQSObject o) { return --self(o)->refs, 0; }

int32_t g_answer = 0;
VQSObject g_made = nullptr;
int32_t countA(VQSObject, int32_t, uint32_t *status) {
    *status = 0;
    return g_answer;
}
int32_t freshA(VQSObject, int32_t) { return g_answer; }
// Hands back a form and a line; the caller is wide, so the line converts.
int32_t readA(VQSObject, const char *, char **line, VQSObject *form) {
    if (line) {
        *line = cp_mallocA(4);
        std::memcpy(*line, "abc", 4);
    }
    *form = g_made;
    return g_answer;
}

// Registers an object with the fake registry for its scope.
struct Registered {
    explicit Registered(VQSObject o) { g_registered = o; }
    ~Registered() { g_registered = nullptr; }
    Registered(const Registered &) = delete;
    Registered &operator=(const Registered &) = delete;
};

class LibFrame : public FrameTest {
protected:
    LibFrame() : FrameTest(kServicesOwnMarks) {}
    void SetUp() override {
        FrameTest::SetUp();
        tb::frame::clear_singleton_caches();
        gentest::destroyed().clear();
        g_answer = 0;
    }
    void TearDown() override {
        g_registered = nullptr;
        tb::frame::clear_singleton_caches();
        FrameTest::TearDown();
    }
};

TEST_F(LibFrame, StatusesCountByTheirDeclaredWidth) {
    Lib lib;
    lib.fill(1, GenLib_Slot_Count, countA);
    lib.fill(1, GenLib_Slot_Fresh, freshA);
    Registered reg(lib.get());
    struct Case {
        int32_t answer;
        int16_t fresh;  // 16-bit status: the low half counts
        int32_t count;  // 32-bit status: every bit counts
    };
    const Case cases[] = {{0, 0, 0}, {0x10000, 0, -1}, {0x20001, -1, -1}, {-1, -1, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        g_answer = c.answer;
        g_records.clear();
        EXPECT_EQ(GenLib_Fresh(1), c.fresh);
        if (c.fresh) {
            EXPECT_EQ(g_records, (std::vector<Record>{{32, static_cast<int16_t>(c.answer), 900817, 118, ""}}));
        }
        g_records.clear();
        uint32_t status = 5;
        EXPECT_EQ(GenLib_Count(1, &status), c.count);
        if (c.count) {
            EXPECT_EQ(g_records, (std::vector<Record>{{32, c.answer, 900814, 118, ""}}));
        }
    }
}

TEST_F(LibFrame, ACachedMethodKeepsTheSingletonAPerCallOneFetchesItEachTime) {
    Lib lib(VQS_OBJ_COUNTED);
    lib.fill(0, VQS_ROOT_ADD_REF, addRef);
    lib.fill(0, VQS_ROOT_RELEASE_REF, releaseRef);
    lib.fill(1, GenLib_Slot_Count, countA);
    lib.fill(1, GenLib_Slot_Fresh, freshA);
    Registered reg(lib.get());
    uint32_t status = 0;
    ASSERT_EQ(GenLib_Count(1, &status), 0); // the first lookup
    int refs = lib.refs;
    // The cached form reads its pointer: no reference taken.
    ASSERT_EQ(GenLib_Count(1, &status), 0);
    EXPECT_EQ(lib.refs, refs);
    // The per-call form takes a reference through GetSingleton and gives it back.
    ASSERT_EQ(GenLib_Fresh(1), 0);
    ASSERT_EQ(GenLib_FreshByProc(VQSProc(freshA), -1, 0, 1), 0);
    EXPECT_EQ(lib.refs, refs);
    EXPECT_EQ(g_lookups, 1);
    // The singleton dies: the cached form looks it up again.
    g_listener(lib.get());
    ASSERT_EQ(GenLib_Count(1, &status), 0);
    EXPECT_EQ(g_lookups, 2);
}

TEST_F(LibFrame, AFormWhoseLineFailsToConvertIsDestroyed) {
    Lib lib; // narrow slots: the wide caller's line converts back
    lib.fill(1, GenLib_Slot_Read, readA);
    static Lib made; // outlives every call that hands it back
    g_made = made.get();
    struct Case {
        const char *name;
        int32_t answer;
        int fault;        // conversions before the failing one (-1: none fails)
        bool withLine;
        int16_t result;
        bool formKept;
        size_t destroyed;
    };
    const Case cases[] = {
        {"success", 0, -1, true, 0, true, 0},
        {"the line fails to convert", 0, 1, true, -1, false, 1},
        {"no line asked for", 0, -1, false, 0, true, 0},
        {"the implementation fails: the outs as it left them", 3, -1, true, -1, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_answer = c.answer;
        tb::frame::set_conversion_fault(c.fault);
        TBWChar *line = nullptr;
        VQSObject form = nullptr;
        EXPECT_EQ(GenLib_ReadWByObject(lib.get(), u"n", c.withLine ? &line : nullptr, &form), c.result);
        tb::frame::set_conversion_fault(-1);
        EXPECT_EQ(form, c.formKept ? made.get() : nullptr);
        EXPECT_EQ(gentest::destroyed().size(), c.destroyed);
        if (c.destroyed) {
            EXPECT_EQ(gentest::destroyed()[0], made.get());
            EXPECT_EQ(line, nullptr);
        }
        if (c.result == 0 && c.withLine) {
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(std::u16string(line), u"abc");
        }
        cp_freeW(line);
    }
}

} // namespace
