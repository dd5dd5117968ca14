// Every C function of the web-service family, from one table generated from the
// definitions (wsdl_call_table.inc): a recording implementation is installed by the
// method's id through the installer of the form's string kind, the form is called with
// known values, and the row checks the table and slot the procedure landed in, the id the
// pre-function was asked with, what reached the implementation (in values unchanged, each
// out preset as the definitions say) and what the caller got back. By-procedure forms run
// on an object whose slots are empty: they call the procedure given.
#include <gtest/gtest.h>

#include "call_recorder.h"
#include "fake_frame.h"
#include "wsdl_call_table.inc"

namespace {

using namespace frametest;

constexpr uint32_t kVersion = 0x01000300u;

struct Object : FakeObject<3, 64> {
    explicit Object(int levels) : FakeObject(levels, kVersion) { fill(0, VQS_ROOT_PRE_FUNCTION, calltest::hook); }
    int filled() const {
        int n = 0;
        for (int l = 1; l < 3; ++l)
            for (VQSProc p : tables[l].slots) n += p != nullptr;
        return n;
    }
};

class WsdlCalls : public FrameTest {
protected:
    WsdlCalls() : FrameTest(kServicesOwnMarks) {}
};

TEST_F(WsdlCalls, EveryFormReachesItsSlotWithItsArguments) {
    for (const calltest::Row &row : calltest::kRows) {
        SCOPED_TRACE(row.name);
        Object o(row.level + 1);
        calltest::reset();
        g_records.clear();
        if (row.install) {
            ASSERT_EQ(row.install(o.get(), row.recorder, row.id), 0);
            EXPECT_EQ(o.tables[row.level].slots[row.slot], row.recorder);
            EXPECT_EQ(o.filled(), 1);
            // The wide installer marks the slot wide; the narrow one leaves a wholly
            // narrow object unmarked.
            EXPECT_EQ(o.mark(row.level, row.slot), row.wide ? 0 : 1);
        }
        EXPECT_EQ(row.call(o.get(), row.recorder), 0);
        EXPECT_EQ(calltest::g_calls, 1);
        EXPECT_EQ(calltest::g_object, o.get());
        EXPECT_EQ(calltest::g_hookId, row.id);
        EXPECT_EQ(calltest::g_args, row.expected);
        EXPECT_TRUE(g_records.empty());
        if (!row.install) {
            EXPECT_EQ(o.filled(), 0);
        }
    }
}

} // namespace
