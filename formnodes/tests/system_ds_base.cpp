// The interface of the older signing engines with the system started: an implementation
// that leaves methods out answers them with the declaration's defaults (presets, then 144,
// or success where the default draws no image), and DSGetSignatureImageByType hands every
// type but 8 to the implementation's own DSGetSignatureImage.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "DigitalSignature.h"
#include "DigitalSignature_impl.h"
#include "formnodes_fixture.h"
#include "modulekit/classes.h"

using namespace nctest;

namespace {

// The byte comes from malloc because the test that receives it hands it to std::free. The
// parameter list has to match what the DSSignMessage slot is called with: the function is stored
// through a cast to VQSProc, so the compiler no longer checks it.
int32_t sign_only(VQSObject, VQSObject, const uint8_t *, int32_t, const TBWChar *, const TBWChar *const *, int32_t,
                  const TBWChar *const *, int32_t, uint8_t **signature, int32_t *count) {
    *signature = static_cast<uint8_t *>(std::malloc(1));
    **signature = 0x42;
    *count = 1;
    return 0;
}

// The image of the drawing implementation: its width and height as two bytes.
int32_t draw(VQSObject, VQSObject, const uint8_t *, int32_t, int32_t width, int32_t height, const TBWChar *const *,
             int32_t, const TBWChar *const *, int32_t, uint8_t **image, int32_t *count) {
    *image = static_cast<uint8_t *>(std::malloc(2));
    (*image)[0] = static_cast<uint8_t>(width);
    (*image)[1] = static_cast<uint8_t>(height);
    *count = 2;
    return 0;
}

// Two implementations: one that only signs, one that only draws.
VQSObject make(const char16_t *name, int32_t slot, VQSProc proc) {
    uint32_t version = 0;
    // Each test builds its own Engines, so the same names come here repeatedly in one process. A
    // nonzero lookup means the class is not registered yet; later calls skip straight to the
    // allocation.
    if (VQSObject_LookupHighestClassVersionW(name, &version) != 0) {
        // The table lives as long as its class: one per class, for the program's life.
        static std::map<std::u16string, tb::modulekit::Table<DigitalSignature_SlotCount>> tables;
        // std::map leaves existing elements in place when another is inserted, so adding the
        // second engine's table does not move the first one.
        auto &table = tables[name];
        table.version = DigitalSignature_VERSION;
        // Only this one slot is filled. The tests depend on that: a call to any other slot has to
        // end in the declaration's default.
        table.slots[slot] = proc;
        tb::modulekit::ClassDefinition def{};
        def.name = name;
        def.interfaceName = u"com.vexo.security.DigitalSignature";
        def.interfaceVersion = DigitalSignature_VERSION;
        // Levels are indexed from 0, so the count is one more than the index of the last level,
        // which is the one filled below.
        def.levelCount = DigitalSignature_LEVEL + 1;
        def.levels[DigitalSignature_LEVEL] = {table.epv(), nullptr};
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns an object. After a failure the code still goes on to the
        // allocation.
        EXPECT_EQ(tb::modulekit::register_class_now(def), 0);
    }
    return VQSObject_AllocateObjectW(name, tb::modulekit::kClassVersion, 0, 0);
}

// Holds one reference to each engine for the length of a test. The destructor releases both, even
// when a failed ASSERT leaves the test early.
struct Engines {
    // Slot index and function belong together: the cast would let a function with the wrong
    // parameters into the slot without a compile error.
    VQSObject signer = make(u"test.SignOnlyEngine", DigitalSignature_Slot_DSSignMessage,
                            reinterpret_cast<VQSProc>(&sign_only));
    VQSObject drawer = make(u"test.DrawOnlyEngine", DigitalSignature_Slot_DSGetSignatureImage,
                            reinterpret_cast<VQSProc>(&draw));
    ~Engines() {
        VQSObject_ReleaseRef(signer);
        VQSObject_ReleaseRef(drawer);
    }
};

TEST(DigitalSignatureBase, TheInterfaceIsRegisteredWithItsVersions) {
    uint32_t version = 0;
    ASSERT_EQ(VQSObject_LookupHighestClassVersionW(u"com.vexo.security.DigitalSignature", &version), 0);
    // Compared with a literal, so a change to the header's version constant does not silently
    // change the expectation.
    EXPECT_EQ(version, 0x01020300u);
}

TEST(DigitalSignatureBase, AnOverriddenSlotIsTheImplementations) {
    Engines e;
    ASSERT_NE(e.signer, nullptr);
    uint8_t *sig = nullptr;
    int32_t n = 0;
    const uint8_t message[] = {1, 2};
    ASSERT_EQ(DSSignMessageW(e.signer, nullptr, message, 2, u"me", nullptr, 0, nullptr, 0, &sig, &n), 0);
    // Stops the test before sig[0] is read if no byte was delivered.
    ASSERT_EQ(n, 1);
    EXPECT_EQ(sig[0], 0x42);
    std::free(sig);
}

TEST(DigitalSignatureBase, DefaultImageIsSuccessWithoutAnImage) {
    Engines e;
    uint8_t *image = nullptr;
    // Starts at 7 so that the 0 expected below can only have been written by the call.
    int32_t n = 7;
    // Drops errors left on this thread earlier, so the empty check below speaks for this call
    // alone.
    clear_errors();
    EXPECT_EQ(DSGetSignatureImageW(e.signer, nullptr, nullptr, 0, 10, 10, nullptr, 0, nullptr, 0, &image, &n), 0);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(thread_errors().empty());
    // Two routes to the same answer: type 8 does not go through DSGetSignatureImage, while type 1
    // does and finds the default there, since the signer leaves that slot out.
    for (uint32_t type : {8u, 1u}) {
        SCOPED_TRACE(type);
        image = nullptr;
        n = 7;
        EXPECT_EQ(DSGetSignatureImageByTypeW(e.signer, nullptr, nullptr, 0, type, 10, 10, nullptr, 0, nullptr, 0,
                                             &image, &n),
                  0);
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(n, 0);
    }
}

TEST(DigitalSignatureBase, ImageByTypeAsksTheImplementationExceptForType8) {
    Engines e;
    uint8_t *image = nullptr;
    int32_t n = 0;
    // Type 0 reaches draw, which returns the bytes 40 and 30. Unequal sides reveal swapped
    // arguments, and both fit in the single byte draw keeps of each; a width of 256 would come
    // back as 0.
    ASSERT_EQ(DSGetSignatureImageByTypeW(e.drawer, nullptr, nullptr, 0, 0, 40, 30, nullptr, 0, nullptr, 0, &image,
                                         &n),
              0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(image[0], 40);
    EXPECT_EQ(image[1], 30);
    std::free(image);
    // The pointer was just freed, and the next check expects null, so it must be cleared first.
    image = nullptr;
    // The same engine and size with type 8: had draw been called, n would be 2 again instead of 0.
    ASSERT_EQ(DSGetSignatureImageByTypeW(e.drawer, nullptr, nullptr, 0, 8, 40, 30, nullptr, 0, nullptr, 0, &image,
                                         &n),
              0);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(n, 0);
}

// The defaults that report 144: each sets its outputs first, under its own id.
TEST(DigitalSignatureBase, DefaultsPresetTheirOutputsAndReport144) {
    Engines e;
    // The drawer fills only DSGetSignatureImage, so every call in the table below falls to a
    // default.
    VQSObject o = e.drawer;
    // 5 is neither 0 nor -1, the two values the numeric presets use, so an output left untouched
    // is noticed.
    int16_t exists = 5, result = 5;
    int32_t status = 5, count = 5, params = 5, type = 5;
    uint32_t flags = 5;
    TBWChar *text = nullptr, *name = nullptr, *desc = nullptr, *deflt = nullptr;
    TBWChar **list = nullptr, **allowed = nullptr;
    int32_t allowedCount = 5;
    uint8_t *bytes = nullptr;
    VQSObject info = nullptr;
    VQSObject *objects = nullptr;
    // One default: the call, the location its error must carry, and a check of the outputs. The
    // lambdas capture the locals by reference, so preset sees what call has just written and must
    // run after it.
    struct Case {
        const char *name;
        int32_t location;
        std::function<int16_t()> call;
        std::function<bool()> preset;
    };
    const Case cases[] = {
        {"DSGetSignerFullName", 100313,
         [&] { return DSGetSignerFullNameW(o, nullptr, u"x", nullptr, 0, nullptr, 0, &text); },
         [&] { return text == nullptr; }},
        {"DSVerifySignature", 100316,
         [&] { return DSVerifySignatureW(o, nullptr, nullptr, 0, u"x", nullptr, 0, nullptr, 0, nullptr, 0, &text, &status); },
         [&] { return text == nullptr && status == 0; }},
        {"DSSignerExists", 100319,
         [&] { return DSSignerExistsW(o, nullptr, u"x", nullptr, 0, nullptr, 0, &exists); },
         [&] { return exists == -1; }},
        {"DSGetIdentityList", 100322,
         [&] { return DSGetIdentityListW(o, nullptr, u"x", nullptr, 0, nullptr, 0, &list, &count); },
         [&] { return list == nullptr && count == 0; }},
        {"DSGetSignatureDemographics", 100325,
         [&] { return DSGetSignatureDemographicsW(o, nullptr, u"x", nullptr, 0, nullptr, 0, &text); },
         [&] { return text == nullptr; }},
        {"DSUpdateSigner", 100331,
         [&] { return DSUpdateSignerW(o, nullptr, u"x", nullptr, 0, nullptr, 0, &result, &text); },
         [&] { return result == -1 && text == nullptr; }},
        {"DSGetInfo", 100334, [&] { return DSGetInfoW(o, &name, &desc, &params, &flags); },
         [&] { return name == nullptr && desc == nullptr && params == 0 && flags == 0; }},
        {"DSGetParamInfo", 100337,
         [&] { return DSGetParamInfoW(o, 0, &name, &desc, &type, &allowed, &allowedCount, &deflt, &flags); },
         [&] {
             return name == nullptr && desc == nullptr && type == 0 && allowed == nullptr && allowedCount == 0 &&
                    deflt == nullptr && flags == 0;
         }},
        {"DSGetSigningEngine", 100340, [&] { return DSGetSigningEngineW(o, u"x", &text); },
         [&] { return text == nullptr; }},
        {"DSInstallCRL", 100343, [&] { static const uint8_t none[1] = {0}; return DSInstallCRL(o, none, 0); }, [] { return true; }},
        {"DSGetSignatureInfo", 100346, [&] { return DSGetSignatureInfo(o, nullptr, &info); },
         [&] { return info == nullptr; }},
        {"DSGetExtendedIdentityList", 100349,
         [&] { return DSGetExtendedIdentityListW(o, nullptr, u"x", nullptr, 0, nullptr, 0, &objects, &count); },
         [&] { return objects == nullptr && count == 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear_errors();
        // The return value is only -1; the 144 is found in the thread's error records, together
        // with the location.
        EXPECT_EQ(c.call(), -1);
        EXPECT_TRUE(c.preset());
        EXPECT_NE(find_error(thread_errors(), 144, c.location), nullptr);
        // Cases share these variables. DSGetIdentityList sets count to 0, and
        // DSGetExtendedIdentityList can show that it does so too only if count is back at 5.
        count = status = params = type = allowedCount = 5;
    }
    // The drawing implementation signs nothing either.
    int32_t n = 5;
    clear_errors();
    EXPECT_EQ(DSSignMessageW(o, nullptr, nullptr, 0, u"x", nullptr, 0, nullptr, 0, &bytes, &n), -1);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_NE(find_error(thread_errors(), 144, 100310), nullptr);
}

} // namespace

// The environment must be added before RUN_ALL_TESTS, which sets it up ahead of the first test and
// tears it down after the last. GoogleTest takes ownership of the pointer, so it is not deleted
// here.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
