// The installers of the web-service family, one table: an id of the interface's own
// methods fills its slot at the interface's level (the second block's too), every other
// id travels to the base's installer (of the installer's own kind under ws31a, the wide
// one from both under ws31b) and from there to the root's, which changes nothing for it.
#include <gtest/gtest.h>

#include <vector>

#include "WSDLBinding.h"
#include "WSDLBindingOperation.h"
#include "WSDLDefinition.h"
#include "WSDLFactory.h"
#include "WSDLInput.h"
#include "WSDLManager.h"
#include "WSIFMessage.h"
#include "fake_frame.h"

namespace {

using namespace frametest;

struct Object : FakeObject<3, 64> {
    explicit Object(int levels, uint16_t flags = 0) : FakeObject(levels, 0x01000300u, flags) {}
    int filled() const {
        int n = 0;
        for (int l = 1; l < 3; ++l)
            for (VQSProc p : tables[l].slots) n += p != nullptr;
        return n;
    }
};

int32_t anyProc() { return 0; }

using Install = int32_t (*)(VQSObject, VQSProc, int32_t);

class WsdlInstallers : public FrameTest {};

TEST_F(WsdlInstallers, IdsFindTheirSlotsOrTravelUpTheChain) {
    struct Case {
        const char *name;
        Install install;
        int levels;
        int32_t id;
        int level, slot;  // level -1: the root's installer was asked
        int32_t rootWide; // the kind the root's installer was asked in
        std::vector<Mark> marks;
    } cases[] = {
        {"binding: SetQName", WSDLBinding_SetObjectProc, 2, 124811, 1, 0, 0, {{1, 0, -1}}},
        {"binding: the id after SetQName's", WSDLBinding_SetObjectProc, 2, 124812, -1, 0, 0, {}},
        {"binding: the dispatcher's id", WSDLBinding_SetObjectProcW, 2, 124800, -1, 0, 1, {}},
        {"binding operation: GetExtensibilityElements", WSDLBindingOperation_SetObjectProc, 2, 125153, 1, 14, 0,
         {{1, 14, -1}}},
        {"binding operation: an implementation id", WSDLBindingOperation_SetObjectProc, 2, 125152, -1, 0, 0, {}},
        {"binding operation: a third id", WSDLBindingOperation_SetObjectProc, 2, 125112, -1, 0, 0, {}},
        {"binding operation: past the last method", WSDLBindingOperation_SetObjectProc, 2, 125156, -1, 0, 0, {}},
        {"definition: slot 29", WSDLDefinition_SetObjectProcW, 2, 125398, 1, 29, 0, {{1, 29, 0}}},
        {"definition: slot 30, the second block", WSDLDefinition_SetObjectProc, 2, 127402, 1, 30, 0, {{1, 30, -1}}},
        {"definition: slot 52", WSDLDefinition_SetObjectProcW, 2, 127468, 1, 52, 0, {{1, 52, 0}}},
        {"definition: an implementation id of the second block", WSDLDefinition_SetObjectProc, 2, 127413, -1, 0, 0,
         {}},
        {"factory: NewWSDLWriter at level 2", WSDLFactory_SetObjectProcW, 3, 127320, 2, 3, 0, {{2, 3, 0}}},
        {"factory, narrow: past its methods, to the narrow base", WSDLFactory_SetObjectProc, 3, 127323, -1, 0, 0, {}},
        {"factory, wide: past its methods, to the wide base", WSDLFactory_SetObjectProcW, 3, 127323, -1, 0, 1, {}},
        {"factory, narrow: the generic interface's listener", WSDLFactory_SetObjectProc, 3, 100114, 1, 1, 0,
         {{1, 1, -1}}},
        {"input, narrow: the implementation id, to the wide base", WSDLInput_SetObjectProc, 2, 125610, -1, 0, 1, {}},
        {"manager, narrow: the generic interface's listener through the wide base", WSDLManager_SetObjectProc, 3,
         100114, 1, 1, 0, {{1, 1, 0}}},
        {"manager: ProcessForm", WSDLManager_SetObjectProc, 3, 130411, 2, 0, 0, {{2, 0, -1}}},
        {"message: slot 30, the second block", WSIFMessage_SetObjectProc, 2, 130502, 1, 30, 0, {{1, 30, -1}}},
        {"message: slot 33", WSIFMessage_SetObjectProcW, 2, 130511, 1, 33, 0, {{1, 33, 0}}},
        {"message: the second block's implementation id", WSIFMessage_SetObjectProc, 2, 130501, -1, 0, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Object o(c.levels, VQS_OBJ_PER_SLOT_KINDS);
        EXPECT_EQ(c.install(o.get(), VQSProc(anyProc), c.id), 0);
        EXPECT_TRUE(g_records.empty());
        EXPECT_EQ(g_marks, c.marks);
        if (c.level < 0) {
            EXPECT_EQ(g_rootCalls, (std::vector<RootCall>{{c.id, c.rootWide}}));
            EXPECT_EQ(o.filled(), 0);
            continue;
        }
        EXPECT_TRUE(g_rootCalls.empty());
        EXPECT_EQ(o.tables[c.level].slots[c.slot], VQSProc(anyProc));
        EXPECT_EQ(o.filled(), 1);
    }
}

// A null object or the id 0 is refused under the installer's own id (a singleton's at
// B+4 and B+5); a wholly narrow object's slot is recorded by the wide installer only; a
// null procedure empties the slot, after which the plain form answers 749 and the
// by-procedure form still calls its procedure; a failing base is recorded and returned.
TEST_F(WsdlInstallers, RefusalsMarksAndFailures) {
    Object o(3);
    EXPECT_EQ(WSDLBinding_SetObjectProc(o.get(), VQSProc(anyProc), 0), -1);
    EXPECT_EQ(WSDLBinding_SetObjectProcW(nullptr, VQSProc(anyProc), 124811), -1);
    EXPECT_EQ(WSDLFactory_SetObjectProc(nullptr, VQSProc(anyProc), 127311), -1);
    EXPECT_EQ(WSDLManager_SetObjectProcW(o.get(), VQSProc(anyProc), 0), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 124802, 107, ""}, {8, 0, 124803, 107, ""},
                                              {8, 0, 127304, 107, ""}, {8, 0, 130405, 107, ""}}));
    SetUp();
    Object narrow(2);
    ASSERT_EQ(WSDLBinding_SetObjectProc(narrow.get(), VQSProc(anyProc), 124847), 0);
    EXPECT_TRUE(g_marks.empty());
    ASSERT_EQ(WSDLBinding_SetObjectProcW(narrow.get(), nullptr, 124847), 0);
    EXPECT_EQ(g_marks, (std::vector<Mark>{{1, 12, 0}}));
    EXPECT_EQ(narrow.tables[1].slots[12], nullptr);
    int32_t undefined = 5;
    EXPECT_EQ(WSDLBinding_IsUndefined(narrow.get(), &undefined), -1);
    EXPECT_EQ(undefined, -1);
    SetUp();
    g_rootStatus = -5;
    EXPECT_EQ(WSDLManager_SetObjectProc(o.get(), VQSProc(anyProc), 130412), -5);
    EXPECT_EQ(g_records, (std::vector<Record>{{32, -5, 100103, 118, ""}, {32, -5, 130404, 118, ""}}));
}

} // namespace
