// The XFDL library's two literal batches end to end, from the API library's functions
// through the core's converting functions to a wide implementation: the plain batch
// converts with the system code page (UTF-8), the batch with character sets without any
// reads narrow literals as Latin-1, and a named character set decides where one is given.
// Expected texts come from Python's codecs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fake_object.h"
#include "XFDL_impl.h"
#include "legacy_link_fixture.h"
#include "python_codecs.h"
#include "tamberly/xfdl_functions.h"

namespace {

// "Grüße €𝄞" in UTF-8.
const char *kUtf8 = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac\xf0\x9d\x84\x9e";

// What Python makes of the UTF-8 bytes of kUtf8 in a codec, as UTF-16 code units.
std::u16string python_decode(const char *codec) {
    return pycodecs::utf16le(pycodecs::recode_hex(pycodecs::hex(kUtf8, std::strlen(kUtf8)), codec, "utf-16-le"));
}

std::vector<std::u16string> g_seen;
int32_t wideLiterals(VQSObject, const VQSObject *, int32_t n, const TBWChar *const *literals, int32_t) {
    g_seen.clear();
    for (int32_t i = 0; i < n; ++i) g_seen.emplace_back(literals[i] ? literals[i] : u"");
    return 0;
}
int32_t wideLiteralsEx(VQSObject o, const VQSObject *nodes, int32_t n, const TBWChar *const *literals, int32_t count,
                       const TBWChar *const *, int32_t) {
    return wideLiterals(o, nodes, n, literals, count);
}

// Root, the generic interface and a wide XFDL table of 32 slots.
struct WideLibrary : frametest::FakeObject<3, 32> {
    WideLibrary() : FakeObject(3, XFDL_VERSION, VQS_OBJ_ALL_WIDE) {
        fill(2, XFDL_Slot_ZFLSetLiterals, wideLiterals);
        fill(2, XFDL_Slot_ZFLSetLiteralsEx, wideLiteralsEx);
    }
};

class XfdlLiteralBatches : public tbtest::LegacyLink {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LegacyLink::SetUp());
        ASSERT_TRUE(tb::legacy::install_routes());
        g_seen.clear();
    }
    void TearDown() override {
        tb::legacy::remove_routes();
        LegacyLink::TearDown();
    }
};

TEST_F(XfdlLiteralBatches, NarrowLiteralsReachAWideImplementationByTheirBatchsRule) {
    WideLibrary lib;
    VQSObject nodes[1] = {lib.get()};
    const char *literals[1] = {kUtf8};
    const std::u16string utf8 = python_decode("utf-8");
    const std::u16string latin1 = python_decode("latin-1");
    ASSERT_EQ(utf8, u"Gr\u00fc\u00dfe \u20ac\U0001D11E");
    ASSERT_NE(utf8, latin1);

    ASSERT_EQ(ZFLSetLiteralsByObject(lib.get(), nodes, 1, literals, 1), 0);
    EXPECT_EQ(g_seen, (std::vector<std::u16string>{utf8}));

    ASSERT_EQ(ZFLSetLiteralsExByObject(lib.get(), nodes, 1, literals, 1, nullptr, 0), 0);
    EXPECT_EQ(g_seen, (std::vector<std::u16string>{latin1}));

    const char *named[1] = {"UTF-8"};
    ASSERT_EQ(ZFLSetLiteralsExByObject(lib.get(), nodes, 1, literals, 1, named, 1), 0);
    EXPECT_EQ(g_seen, (std::vector<std::u16string>{utf8}));

}

} // namespace
