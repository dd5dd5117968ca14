// The module started with the system: the data-model interfaces are registered, and an
// object of a default class answers every method as unimplemented.
#include "nodecompat_fixture.h"

#include "BindModel.h"
#include "Binding.h"

using namespace nctest;

namespace {

TEST(BindModelModule, InterfacesAreRegisteredWithTheirVersions) {
    struct Case {
        const char16_t *name;
        uint32_t version;
    } const cases[] = {
        {u"com.Tamberly.bindmodel.BindModel", 0x01010300u},
        {u"com.Tamberly.bindmodel.DataFragment", 0x01010300u},
        {u"com.Tamberly.bindmodel.Binding", 0x01000300u},
        {u"com.Tamberly.bindmodel.BindModelElement", 0x01000300u},
    };
    for (const Case &c : cases) {
        uint32_t version = 0;
        EXPECT_EQ(VQSObject_LookupHighestClassVersionW(c.name, &version), 0);
        EXPECT_EQ(version, c.version);
    }
}

TEST(BindModelModule, DefaultClassReportsUnimplementedAndLeavesNo) {
    VQSObject binding = VQSObject_AllocateObjectW(u"com.Tamberly.bindmodel.Binding", 0x01000300u, -1, 0);
    ASSERT_NE(binding, nullptr);
    xdomtest::clear_errors();
    int32_t enabled = 0;
    EXPECT_NE(Binding_IsEnabled(binding, &enabled), 0);
    EXPECT_EQ(enabled, -1);
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 144, 120600 + 10 + 3 * 7), nullptr);
    VQSObject_ReleaseRef(binding);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
