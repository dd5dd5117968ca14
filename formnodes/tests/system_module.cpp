// The module started with the system: its classes are registered and the form node of a
// form's root element is an object of the module's form-node class.
#include "formnodes_fixture.h"

using namespace nctest;

namespace {

TEST(NodeCompatModule, TheFormNodeOfARootElementIsTheModulesClass) {
    Form form;
    ASSERT_TRUE(read_form(sample_form(), form));
    VQSObject root = form.node;
    uint32_t version = 0;
    EXPECT_EQ(VQSObject_LookupHighestClassVersionW(u"com.vexo.xfdl.DOMformNodeP", &version), 0);
    EXPECT_EQ(version, 0x01000300u);
    EXPECT_EQ(VQSObject_LookupHighestClassVersionW(u"com.vexo.xfdl.formNodeP", &version), 0);
    EXPECT_EQ(version, 0x01060300u);
    void *data = nullptr;
    ASSERT_EQ(VQSObject_GetDataW(root, u"com.vexo.xfdl.DOMformNodeP", &data), 0);
    ASSERT_NE(data, nullptr);
    EXPECT_NE(*static_cast<VQSObject *>(data), nullptr) << "the record begins with the wrapped element";
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
