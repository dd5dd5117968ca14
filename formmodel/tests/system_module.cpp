// The module comes up with the system: loaded from the system folder, its classes
// registered and its start-up steps run on event 24003.
#include <gtest/gtest.h>

#include "started_system.h"
#include "tamberly/legacy_forms.h"

using namespace xdomtest;

TEST(FormModelModule, LoadsWithTheSystemAndInstallsItsProcedures) {
    void *record = reinterpret_cast<void *>(1);
    // Procedure 757 answers through the module: a missing node is refused by the module's
    // own procedure (an empty procedure slot would fail without it), the result cleared.
    clear_errors();
    EXPECT_EQ(FormModel_GetCheckRec(nullptr, &record), -1);
    EXPECT_EQ(record, nullptr);
    EXPECT_NE(find_error(thread_errors(), 107, 4180), nullptr);
}

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new StartedSystem);
    return RUN_ALL_TESTS();
}
