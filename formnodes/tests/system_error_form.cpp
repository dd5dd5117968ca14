// The error form with the system started and no builder: the form is read from the
// bundles' resource through the form library, and the program name, the most severe
// error and the error stack are written into its items.
#include <string>

#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_util_system.h"

using namespace nctest;

namespace {

constexpr uint32_t kResourceGlobal = 1062;
constexpr uint32_t kItemReference = 0x20000;

// The value of an item found by a reference such as "*.ERROR_LABEL" ("(none)" without it).
std::string item_value(VQSObject form, const char *item) {
    VQSObject node = ZFLDereference(form, item, 0, kItemReference);
    if (!node) return "(none)";
    char *text = nullptr; // kept by the node
    if (ZFLGetLiteralByRef(node, "value", 0, &text) != 0) return "(unreadable)";
    return text ? text : "";
}

class ErrorFormFromBundles : public ::testing::Test {
  protected:
    int32_t system = 0;
    uint32_t me = 0;
    void SetUp() override {
        ASSERT_EQ(ZUGetCurrentThreadID(&me), 0);
        ASSERT_EQ(ZECreateSystem(&system), 0);
        ASSERT_EQ(ZEAttachThreadToSystem(system, me), 0);
    }
    void TearDown() override {
        ZEDetachThreadFromSystem(system, me);
        ZEDestroySystem(system);
    }
};

TEST_F(ErrorFormFromBundles, TheDefaultFormCarriesTheProgramTheErrorAndTheStack) {
    ZERegisterStrErrorEx(nullptr, "src/a", "now", 1, 8, 0, 52601, 107, "the serious one");
    ZERegisterStrErrorEx(nullptr, "src/b", "now", 2, 32, 5, 52602, 118, "newer but milder");
    intptr_t handle = 0;
    ASSERT_EQ(FEGetErrorFormBySystem(0, system, &handle), 0);
    auto form = reinterpret_cast<VQSObject>(handle);
    ASSERT_NE(form, nullptr);
    EXPECT_NE(item_value(form, "*.ERROR_LABEL").find("the serious one"), std::string::npos);
    char *size = nullptr; // kept by the node
    VQSObject label = ZFLDereference(form, "*.ERROR_LABEL", 0, kItemReference);
    ASSERT_NE(label, nullptr);
    ASSERT_EQ(ZFLGetLiteralByRef(label, "size[0]", 0, &size), 0);
    EXPECT_STREQ(size, "50");
    std::string history = item_value(form, "*.ERROR_HISTORY_FIELD");
    EXPECT_NE(history.find("the serious one"), std::string::npos);
    EXPECT_NE(history.find("newer but milder"), std::string::npos);
    EXPECT_EQ(ZFLDestroy(form), 0);
}

TEST_F(ErrorFormFromBundles, AResourceTheBundlesDoNotHoldIsReportedAs212) {
    ASSERT_EQ(ZGRegisterGlobal(nullptr, kResourceGlobal, 99999), 0);
    intptr_t form = 1;
    EXPECT_EQ(FEGetErrorFormBySystem(0, system, &form), 212);
    EXPECT_EQ(form, 0);
    ZGDeRegisterGlobal(nullptr, kResourceGlobal);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
