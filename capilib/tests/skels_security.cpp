// The default classes of the eleven security interfaces that the core declares, generated
// by the declaration output from the family's definitions: their default bodies preset
// every out (fail-closed verification statuses, all-ones codes, true booleans) and report
// the method unimplemented under its implementation id; a null object or a null required
// out is refused with 107 and nothing is written. The registration of every class exists.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "security_skels.h"
#include "capiruntime/skel/skel_frame.h"

namespace {

struct Seen {
    std::u16string source;
    int32_t kind, cause, location, message;
};
std::vector<Seen> g_seen;
void sink(const char16_t *source, int32_t kind, int32_t cause, int32_t location, int32_t message) {
    g_seen.push_back({source ? source : u"", kind, cause, location, message});
}

class SecuritySkels : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen.clear();
        tb::skel::set_report_sink(sink);
    }
    void TearDown() override { tb::skel::set_report_sink(nullptr); }
    uint64_t dummy = 0;
    VQSObject object = reinterpret_cast<VQSObject>(&dummy);
};

TEST_F(SecuritySkels, DefaultBodiesPresetTheirOutsThenReportUnimplemented) {
    uint32_t code, status;
    int32_t flag, count;
    TBWChar *text;
    uint8_t *bytes;
    VQSObject obj;
    struct Case {
        const char *name;
        std::function<int32_t(VQSObject)> call;
        int32_t location;
        std::u16string source;
        std::function<bool()> presets;
    } cases[] = {
        {"Certificate.Verify", [&](VQSObject o) { return VQS_Certificate_Verify(o, &code, &status); }, 104661,
         u"gen_c/skels/Certificate_skel", [&] { return code == 0xFFFFFFFFu && status == 0x10000u; }},
        {"Certificate.GetBlob", [&](VQSObject o) { return VQS_Certificate_GetBlob(o, &code, &bytes, &count); }, 104619,
         u"gen_c/skels/Certificate_skel", [&] { return code == 0xFFFFFFFFu && !bytes && count == 0; }},
        {"Signature.GetStatus", [&](VQSObject o) { return VQS_Signature_GetStatus(o, &status); }, 104743,
         u"gen_c/skels/Signature_skel", [&] { return status == 0x10000u; }},
        {"Signature.GetDataByPath",
         [&](VQSObject o) { return VQS_Signature_GetDataByPath(o, u"Engine", -1, &flag, &text); }, 104740,
         u"gen_c/skels/Signature_skel", [&] { return flag == -1 && !text; }},
        {"CertificateVerifier.VerifySignature",
         [&](VQSObject o) { return VQS_CertificateVerifier_VerifySignature(o, nullptr, 0, 0, &code, &status); }, 104833,
         u"gen_c/skels/CertificateVerifier_skel", [&] { return code == 0xFFFFFFFFu && status == 0x10000u; }},
        {"CRL.VerifyRevocation", [&](VQSObject o) { return VQS_CRL_VerifyRevocation(o, nullptr, &code, &status); },
         120028, u"gen_c/skels/CRL_skel", [&] { return code == 0xFFFFFFFFu && status == 2; }},
        {"Hash.HashStart", [&](VQSObject o) { return VQS_Hash_HashStart(o, &obj); }, 104566, u"gen_c/skels/Hash_skel",
         [&] { return !obj; }},
        {"PacketCallback.PacketReceived",
         [&](VQSObject o) { return VQS_PacketCallback_PacketReceived(o, 1, 2, 3, 4, 5); }, 140113,
         u"gen_c/skels/PacketCallback_skel", [] { return true; }},
        {"SecurityEngine.GetHashAlgorithms",
         [&](VQSObject o) {
             TBWChar **list = reinterpret_cast<TBWChar **>(8);
             int32_t r = VQS_SecurityEngine_GetHashAlgorithms(o, &list, &count);
             return (o && list) ? -2 : r;
         },
         104431, u"gen_c/skels/SecurityEngine_skel", [&] { return count == 0; }},
        {"SecurityEngineFactory.GetStatus", [&](VQSObject o) { return VQS_SecurityEngineFactory_GetStatus(o, &status); },
         104925, u"gen_c/skels/SecurityEngineFactory_skel", [&] { return status == 0; }},
        {"Store.GetCertificateEx", [&](VQSObject o) { return VQS_Store_GetCertificateEx(o, u"n", &status, &obj); },
         104528, u"gen_c/skels/Store_skel", [&] { return status == 0xFFFFFFFFu && !obj; }},
        {"TabletCaptureData.GetImage",
         [&](VQSObject o) { return VQS_TabletCaptureData_GetImage(o, 1, 2, 3, 4, &bytes, &count); }, 140213,
         u"gen_c/skels/TabletCaptureData_skel", [&] { return !bytes && count == 0; }},
        {"TabletHardware.WindowsMessage",
         [&](VQSObject o) { return VQS_TabletHardware_WindowsMessage(o, nullptr, 1, 2, 3, 4, &flag); }, 140028,
         u"gen_c/skels/TabletHardware_skel", [&] { return flag == -1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        code = status = 7;
        flag = count = 7;
        text = reinterpret_cast<TBWChar *>(8);
        bytes = reinterpret_cast<uint8_t *>(8);
        obj = reinterpret_cast<VQSObject>(8);
        g_seen.clear();
        EXPECT_EQ(c.call(object), -1);
        EXPECT_TRUE(c.presets());
        ASSERT_EQ(g_seen.size(), 1u);
        EXPECT_EQ(g_seen[0].source, c.source);
        EXPECT_EQ(g_seen[0].location, c.location);
        EXPECT_EQ(g_seen[0].message, 144);
        EXPECT_EQ(g_seen[0].kind, 8);
        // A null object: 107 under the same id, nothing written.
        code = status = 7;
        g_seen.clear();
        EXPECT_EQ(c.call(nullptr), -1);
        ASSERT_EQ(g_seen.size(), 1u);
        EXPECT_EQ(g_seen[0].location, c.location);
        EXPECT_EQ(g_seen[0].message, 107);
    }
    // A null required out is refused before anything is written.
    code = 7;
    g_seen.clear();
    EXPECT_EQ(VQS_Certificate_Verify(object, &code, nullptr), -1);
    EXPECT_EQ(code, 7u);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].message, 107);
}

TEST_F(SecuritySkels, EveryClassHasItsRegistration) {
    int32_t (*const registrations[])(void) = {
        VQS_Certificate_RegisterClass,     VQS_CertificateVerifier_RegisterClass,
        VQS_CRL_RegisterClass,             VQS_Hash_RegisterClass,
        VQS_PacketCallback_RegisterClass,  VQS_SecurityEngine_RegisterClass,
        VQS_SecurityEngineFactory_RegisterClass, VQS_Signature_RegisterClass,
        VQS_Store_RegisterClass,           VQS_TabletCaptureData_RegisterClass,
        VQS_TabletHardware_RegisterClass,
    };
    for (auto r : registrations) EXPECT_NE(r, nullptr);
}

} // namespace
