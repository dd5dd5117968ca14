// The toolkit interface VOD and the escape service APIUtils as the start-up registers them.
#include <gtest/gtest.h>

#include <string>

#include "started_core_fixture.h"
#include "tamberly/cp_string.h"
#include "colour/colour.h"
#include "toolkit/toolkit.h"

namespace {

using namespace tb::core;
using Toolkit = startedtest::StartedCore;

TEST_F(Toolkit, VODMethods) {
    VQSObject vod = nullptr;
    int16_t match = -1;
    ASSERT_EQ(VQXLookupInterface(VQXGetGlobalVQX(), u"com.vexo.VOD", kVODVersion, 0, nullptr, 0, &match, &vod), 0);
    ASSERT_NE(vod, nullptr);
    // This installation has no message bundles: the colours come from the list their table
    // is built from, given as a colour file.
    ASSERT_EQ(ZURGBInit(TB_SOURCE_DIR "/msgs/resources/colours.txt"), 0);
    uint32_t colour = 7;
    EXPECT_EQ(VQS_VOD_FindRGB(vod, u"255\t128\t0", &colour), 0);
    EXPECT_EQ(colour, 0x00FF8000u);
    EXPECT_EQ(VQS_VOD_FindRGB(vod, u"Alice Blue", &colour), 0);
    EXPECT_EQ(colour, 0x00F0F8FFu);
    EXPECT_EQ(VQS_VOD_FindRGB(vod, u"no such colour", &colour), -1);
    EXPECT_EQ(colour, 0u);
    EXPECT_EQ(VQS_VOD_VQSInitialize(vod, nullptr, nullptr, nullptr), 0);
    VQSObject made = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(VQS_VOD_AllocateObject(vod, u"com.example.NoSuchClass", 0x01000300u, 0, 0, &made), -1);
    EXPECT_EQ(made, nullptr);
    TBWChar *name = nullptr;
    ASSERT_EQ(VQS_VOD_GetProgramName(vod, &name), 0);
    EXPECT_EQ(startedtest::a(name), "Viewer");
    cp_freeW(name);
    VQSObject registry = nullptr;
    ASSERT_EQ(VQS_VOD_GetGlobalVQX(vod, &registry), 0);
    EXPECT_EQ(registry, VQXGetGlobalVQX());
    EXPECT_EQ(VQS_VOD_GetProgramVersion(vod, nullptr), -1);
    VQS_VQSObject_ReleaseRef(vod);
    // A version above the class's finds nothing.
    VQSObject none = nullptr;
    VQXLookupInterface(VQXGetGlobalVQX(), u"com.vexo.VOD", 0x01050300u, 0, nullptr, 0, &match, &none);
    EXPECT_EQ(none, nullptr);
}

TEST_F(Toolkit, EscapesThroughTheSingleton) {
    VQSObject utils = singleton(u"com.vexo.APIUtils");
    ASSERT_NE(utils, nullptr);
    char *out = nullptr;
    ASSERT_EQ(VQS_APIUtils_AddEscapes(utils, "a<b&'", 3, &out), 0);
    EXPECT_STREQ(out, "a&lt;b&amp;&apos;");
    cp_freeA(out);
    ASSERT_EQ(VQS_APIUtils_RemoveEscapes(utils, "&#65;&#x42;", 3, &out), 0);
    EXPECT_STREQ(out, "AB");
    cp_freeA(out);
    EXPECT_EQ(VQS_APIUtils_AddEscapes(utils, "x", 9, &out), -1);
    EXPECT_EQ(VQS_APIUtils_AddEscapes(nullptr, "x", 3, &out), -1);
    VQS_VQSObject_ReleaseRef(utils);
}

} // namespace
