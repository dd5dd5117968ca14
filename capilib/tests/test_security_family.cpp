// The security family's C functions over hand-built objects: the installers' chains
// through the real bases, the later methods' fallbacks, the fail-closed presets of the
// verification outputs, the text conversions against Python's codecs, the list outs and
// their counts, the 16-bit statuses of the digital-signature functions, the by-procedure
// forms' flags and the security manager's singleton.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CRL.h"
#include "CRLChecker.h"
#include "Certificate.h"
#include "CertificateVerifier.h"
#include "DSCryptoAPI.h"
#include "DSDevorAzev.h"
#include "DSOMFilter.h"
#include "DSRozUr.h"
#include "DataPathFilter.h"
#include "DefaultCertificate.h"
#include "DefaultHash.h"
#include "DefaultSecurityEngine.h"
#include "DefaultSecurityEngineFactory.h"
#include "DefaultSignature.h"
#include "DefaultStore.h"
#include "DigitalSignature.h"
#include "DistinguishedName.h"
#include "Hash.h"
#include "PacketCallback.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory.h"
#include "SecurityManager.h"
#include "Signature.h"
#include "SigningCeremony.h"
#include "Store.h"
#include "TabletCaptureData.h"
#include "TabletHardware.h"
#include "fake_frame.h"
#include "capiruntime/frame/frame.h"
#include "python_codecs.h"
#include "tamberly/cp_string.h"

namespace {

// A list's bytes, none of them: a revocation list's bytes are required, so the calls that
// reach the older tables and the kind flags give these.
const uint8_t kNoBytes[1] = {0};


using namespace frametest;

constexpr uint32_t kOld = 0x01000300u;  // the first version of every table
constexpr uint32_t kNew = 0x01FF0300u;  // newer than every method's version
constexpr uint32_t kOnes = 0xFFFFFFFFu;
constexpr uint32_t kNotVerified = 0x10000u;

// Up to four levels (root, GenericInterface or a base, the interface, an engine-specific
// level) of twenty slots each.
struct Object : FakeObject<4, 20> {
    Object(int levels, uint32_t version, uint16_t flags = 0) : FakeObject(levels, version, flags) {}
    int filled() const {
        int n = 0;
        for (int l = 1; l < 4; ++l)
            for (VQSProc p : tables[l].slots) n += p != nullptr;
        return n;
    }
};

int g_calls = 0;
int32_t anyProc() {
    ++g_calls;
    return 0;
}

class SecurityFamily : public FrameTest {
protected:
    SecurityFamily() : FrameTest(kServicesOwnMarks) {}
    void SetUp() override {
        FrameTest::SetUp();
        g_calls = 0;
    }
    void TearDown() override {
        tb::frame::clear_singleton_caches();
        FrameTest::TearDown();
    }
};

// Every installer as one type: its 16- or 32-bit status widened with its sign.
using Install = int32_t (*)(VQSObject, VQSProc, int32_t);
template <auto F> int32_t inst(VQSObject o, VQSProc p, int32_t id) { return F(o, p, id); }

// ---- installers and their chains ----

// An installer fills its own slots (the narrow one marks a per-slot object's slot narrow,
// the wide one wide); any other id travels up the chain of the bases' wide installers to
// the level that knows it (marked wide there), or to the root's installer, wide.
TEST_F(SecurityFamily, InstallersHandForeignIdsUpTheirChains) {
    struct Case {
        const char *name;
        Install install;
        int levels;
        int32_t id;
        int level, slot, mark; // level -1: the root's installer was asked
    } cases[] = {
        {"default certificate: Certificate's GetInfo", inst<DefaultCertificate_SetObjectProc>, 3, 104617, 1, 2, 0},
        {"default certificate: its own SetInfo", inst<DefaultCertificate_SetObjectProc>, 3, 111417, 2, 2, -1},
        {"default engine: between two ids", inst<DefaultSecurityEngine_SetObjectProc>, 3, 105312, -1, 0, 0},
        {"default engine: SecurityEngine's SetInitData", inst<DefaultSecurityEngine_SetObjectProcW>, 3, 104411, 1, 0, 0},
        {"default hash: Hash's Hash", inst<DefaultHash_SetObjectProc>, 3, 104564, 1, 1, 0},
        {"default hash: between Hash's ids", inst<DefaultHash_SetObjectProc>, 3, 104562, -1, 0, 0},
        {"digital signature: SignMessage", inst<DigitalSignature_SetObjectProc>, 3, 100311, 2, 0, -1},
        {"digital signature: between two ids", inst<DigitalSignature_SetObjectProc>, 3, 100312, -1, 0, 0},
        {"digital signature: below its ids", inst<DigitalSignature_SetObjectProc>, 3, 100310, -1, 0, 0},
        {"RozUr: SignMessage, through the wide installer", inst<DSRozUr_SetObjectProc>, 4, 100311, 2, 0, 0},
        {"CryptoAPI: GenericInterface's listener", inst<DSCryptoAPI_SetObjectProc>, 4, 100114, 1, 1, 0},
        {"data-path filter: DSOMFilter's Accept", inst<DataPathFilter_SetObjectProc>, 3, 104881, 1, 0, 0},
        {"data-path filter: its own SetExpression", inst<DataPathFilter_SetObjectProcW>, 3, 106917, 2, 2, 0},
        {"default store: its SetEngine", inst<DefaultStore_SetObjectProc>, 3, 104541, 2, 0, -1},
        {"default store: Store's GetCertificates", inst<DefaultStore_SetObjectProc>, 3, 104514, 1, 1, 0},
        {"default store: an implementation id", inst<DefaultStore_SetObjectProc>, 3, 104510, -1, 0, 0},
        {"manager: GenericInterface's listener", inst<SecurityManager_SetObjectProc>, 3, 100114, 1, 1, 0},
        {"manager: GetSignatureState", inst<SecurityManager_SetObjectProc>, 3, 104347, 2, 12, -1},
        {"ceremony: between two ids", inst<SigningCeremony_SetObjectProc>, 3, 102812, -1, 0, 0},
        {"ceremony: SCGetCertificate", inst<SigningCeremony_SetObjectProcW>, 3, 102832, 2, 7, 0},
        {"default factory: the factory's GetStatus", inst<DefaultSecurityEngineFactory_SetObjectProc>, 3, 104926, 1, 5, 0},
        {"default factory: between two ids", inst<DefaultSecurityEngineFactory_SetObjectProcW>, 3, 104962, -1, 0, 0},
        {"default signature: Signature's GetInfo", inst<DefaultSignature_SetObjectProc>, 3, 104714, 1, 1, 0},
        {"pad callback: PacketReceived", inst<PacketCallback_SetObjectProcW>, 2, 140114, 1, 1, 0},
        {"capture data: GetImage", inst<TabletCaptureData_SetObjectProc>, 2, 140214, 1, 1, -1},
        {"tablet: WindowsMessage", inst<TabletHardware_SetObjectProcW>, 2, 140029, 1, 6, 0},
        {"verifier: between two ids", inst<CertificateVerifier_SetObjectProc>, 2, 104832, -1, 0, 0},
        {"revocation list: the root's clone", inst<CRL_SetObjectProc>, 2, 722, -1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Object o(c.levels, kNew, VQS_OBJ_PER_SLOT_KINDS);
        g_records.clear();
        g_rootCalls.clear();
        EXPECT_EQ(c.install(o.get(), VQSProc(anyProc), c.id), 0);
        EXPECT_TRUE(g_records.empty());
        if (c.level < 0) {
            EXPECT_EQ(g_rootCalls, (std::vector<RootCall>{{c.id, 1}}));
            EXPECT_EQ(o.filled(), 0);
            continue;
        }
        EXPECT_TRUE(g_rootCalls.empty());
        EXPECT_EQ(o.tables[c.level].slots[c.slot], VQSProc(anyProc));
        EXPECT_EQ(o.filled(), 1);
        EXPECT_EQ(o.mark(c.level, c.slot), c.mark);
    }
}

// The default store's installers keep only SetEngine's id: every other one goes to the
// store's wide installer, which fills its seven slots and hands the rest to the root.
TEST_F(SecurityFamily, DefaultStoreHandsEveryOtherIdOn) {
    for (int32_t id = 104495; id <= 104600; ++id) {
        SCOPED_TRACE(id);
        Object o(3, kNew, VQS_OBJ_PER_SLOT_KINDS);
        g_rootCalls.clear();
        ASSERT_EQ(DefaultStore_SetObjectProc(o.get(), VQSProc(anyProc), id), 0);
        const bool own = id == 104541;
        const bool store = id >= 104511 && id <= 104529 && (id - 104511) % 3 == 0;
        EXPECT_EQ(o.tables[2].slots[0] != nullptr, own);
        EXPECT_EQ(o.filled(), own || store ? 1 : 0);
        EXPECT_EQ(g_rootCalls.size(), own || store ? 0u : 1u);
        if (store) {
            EXPECT_EQ(o.mark(1, (id - 104511) / 3), 0);
        }
    }
}

// A failure at the end of a chain is recorded by every installer it passes, each under
// its own id with the callee's status as cause, and returned; a null object or an id of
// 0 is refused at once (0xFFFF from the 16-bit installers).
TEST_F(SecurityFamily, InstallerFailuresTravelBackDownTheChain) {
    Object o(4, kNew);
    g_rootStatus = -5;
    EXPECT_EQ(DefaultCertificate_SetObjectProc(o.get(), VQSProc(anyProc), 104612), -5);
    EXPECT_EQ(g_records, (std::vector<Record>{{32, -5, 104603, 118, ""}, {32, -5, 111402, 118, ""}}));
    g_records.clear();
    EXPECT_EQ(DSRozUr_SetObjectProc(o.get(), VQSProc(anyProc), 100312), -5);
    EXPECT_EQ(g_records, (std::vector<Record>{
                             {32, -5, 100103, 118, ""}, {32, -5, 100303, 118, ""}, {32, -5, 103762, 118, ""}}));
    g_rootStatus = 0;
    g_records.clear();
    g_rootCalls.clear();
    EXPECT_EQ(DSRozUr_SetObjectProc(nullptr, VQSProc(anyProc), 100311), int16_t(-1));
    EXPECT_EQ(DSDevorAzev_SetObjectProcW(o.get(), VQSProc(anyProc), 0), int16_t(-1));
    EXPECT_EQ(DefaultStore_SetObjectProcW(nullptr, VQSProc(anyProc), 104541), -1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 103762, 107, ""}, {8, 0, 113913, 107, ""}, {8, 0, 104533, 107, ""}}));
    EXPECT_TRUE(g_rootCalls.empty());
    EXPECT_EQ(o.filled(), 0);
}

// A null procedure empties the slot: the method then answers 749.
TEST_F(SecurityFamily, ANullProcedureEmptiesTheSlot) {
    Object o(4, kNew);
    o.fill(2, 1, anyProc);
    ASSERT_EQ(DSDevorAzev_SetObjectProcW(o.get(), nullptr, 100314), 0);
    EXPECT_EQ(o.tables[2].slots[1], nullptr);
    char *name = nullptr;
    EXPECT_EQ(DSGetSignerFullName(o.get(), nullptr, "id", nullptr, 0, nullptr, 0, &name), int16_t(-1));
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 100314, 749, ""}}));
    EXPECT_EQ(g_calls, 0);
}

// ---- the later methods ----

// What every out of the fallback cases starts as (never a preset value).
struct Outs {
    uint32_t code = 7, status = 7, u = 7, flags = 7;
    int32_t flag = 7, n = 7, n2 = 7;
    int16_t n16 = 7;
    char *s = reinterpret_cast<char *>(8), *s2 = reinterpret_cast<char *>(8), *s3 = reinterpret_cast<char *>(8),
         *s4 = reinterpret_cast<char *>(8);
    char **list = reinterpret_cast<char **>(8), **list2 = reinterpret_cast<char **>(8);
    VQSObject obj = reinterpret_cast<VQSObject>(8);
    VQSObject *objs = reinterpret_cast<VQSObject *>(8);
    uint8_t *bytes = reinterpret_cast<uint8_t *>(8);
};

struct Later {
    const char *name;
    int levels, level, slot;
    int32_t id;
    std::function<int32_t(VQSObject, Outs &)> call;
    int32_t result;       // 0: the fallback; -1 with `recorded`: 749; -1 alone: silent
    bool recorded;
    std::function<bool(const Outs &)> outs;
};

// The later methods of the family, their fallbacks and what their outs then hold.
std::vector<Later> later_methods() {
    return {
        {"Certificate GetDataByPath", 2, 1, 16, 104659,
         [](VQSObject o, Outs &x) { return Certificate_GetDataByPath(o, "Subject: CN", -1, &x.flag, &x.s); }, 0, false,
         [](const Outs &x) { return x.flag == -1 && !x.s; }},
        {"Certificate Verify", 2, 1, 17, 104662, [](VQSObject o, Outs &x) { return Certificate_Verify(o, &x.code, &x.status); },
         0, false, [](const Outs &x) { return x.code == kOnes && x.status == kNotVerified; }},
        {"Certificate GetCRL", 2, 1, 18, 104665, [](VQSObject o, Outs &x) { return Certificate_GetCRL(o, &x.code, &x.obj); },
         0, false, [](const Outs &x) { return x.code == kOnes && !x.obj; }},
        {"CertificateVerifier GetParamInfo", 2, 1, 2, 104837,
         [](VQSObject o, Outs &x) {
             return CertificateVerifier_GetParamInfo(o, 0, &x.s, &x.s2, &x.s3, &x.u, &x.list, &x.n, &x.s4, &x.flags);
         },
         0, false,
         [](const Outs &x) {
             return !x.s && !x.s2 && !x.s3 && !x.s4 && x.u == kOnes && !x.list && x.n == 0 && x.flags == 0;
         }},
        {"CertificateVerifier GetParamCount", 2, 1, 3, 104840,
         [](VQSObject o, Outs &x) { return CertificateVerifier_GetParamCount(o, &x.n); }, 0, false,
         [](const Outs &x) { return x.n == 0; }},
        {"DefaultSecurityEngine PerformCertificateVerification", 3, 2, 2, 105317,
         [](VQSObject o, Outs &x) {
             return DefaultSecurityEngine_PerformCertificateVerification(o, nullptr, 0, 1, 0, &x.code, &x.objs, &x.n,
                                                                         &x.status);
         },
         0, false, [](const Outs &x) { return x.code == kOnes && !x.objs && x.n == 0 && x.status == kNotVerified; }},
        {"DefaultSecurityEngine PerformSignatureVerification", 3, 2, 3, 105320,
         [](VQSObject o, Outs &x) {
             return DefaultSecurityEngine_PerformSignatureVerification(o, o, 1, 0, &x.code, &x.status);
         },
         0, false, [](const Outs &x) { return x.code == kOnes && x.status == kNotVerified; }},
        {"DSInstallCRL", 3, 2, 11, 100344, [](VQSObject o, Outs &) { return int32_t(DSInstallCRL(o, kNoBytes, 0)); }, -1,
         true, [](const Outs &) { return true; }},
        {"DSGetSignatureInfo", 3, 2, 12, 100347,
         [](VQSObject o, Outs &x) { return int32_t(DSGetSignatureInfo(o, nullptr, &x.obj)); }, 0, false,
         [](const Outs &x) { return !x.obj; }},
        {"DSGetExtendedIdentityList", 3, 2, 13, 100350,
         [](VQSObject o, Outs &x) {
             return int32_t(DSGetExtendedIdentityList(o, nullptr, nullptr, nullptr, 0, nullptr, 0, &x.objs, &x.n));
         },
         0, false, [](const Outs &x) { return !x.objs && x.n == 0; }},
        {"DSGetSignatureImageByType", 3, 2, 14, 100353,
         [](VQSObject o, Outs &x) {
             return int32_t(
                 DSGetSignatureImageByType(o, nullptr, nullptr, 0, 8, 0, 0, nullptr, 0, nullptr, 0, &x.bytes, &x.n));
         },
         0, false, [](const Outs &x) { return !x.bytes && x.n == 0; }},
        {"DistinguishedName GetDataByPath", 2, 1, 2, 104867,
         [](VQSObject o, Outs &x) { return DistinguishedName_GetDataByPath(o, "CN", 0, &x.flag, &x.s); }, 0, false,
         [](const Outs &x) { return x.flag == -1 && !x.s; }},
        {"SecurityEngine GetDataByPath", 2, 1, 13, 104450,
         [](VQSObject o, Outs &x) { return SecurityEngine_GetDataByPath(o, "Name", -1, &x.flag, &x.s); }, 0, false,
         [](const Outs &x) { return x.flag == -1 && !x.s; }},
        {"SecurityEngineFactory GetDataPathInfo", 2, 1, 8, 104935,
         [](VQSObject o, Outs &x) {
             return SecurityEngineFactory_GetDataPathInfo(o, 1, &x.list, &x.n, &x.list2, &x.n2);
         },
         0, false, [](const Outs &x) { return !x.list && x.n == 0 && !x.list2 && x.n2 == 0; }},
        {"SecurityEngineFactory ValidateInitData", 2, 1, 9, 104938,
         [](VQSObject o, Outs &x) { return SecurityEngineFactory_ValidateInitData(o, nullptr, &x.s); }, 0, false,
         [](const Outs &x) { return !x.s; }},
        {"SecurityEngineFactory GetImageByType", 2, 1, 10, 104941,
         [](VQSObject o, Outs &x) { return SecurityEngineFactory_GetImageByType(o, 8, 1, 1, &x.s, &x.bytes, &x.n); }, 0,
         false, [](const Outs &x) { return !x.s && !x.bytes && x.n == 0; }},
        {"SecurityManager GetSignatureState", 3, 2, 12, 104347,
         [](VQSObject o, Outs &x) { return SecurityManager_GetSignatureState(o, o, &x.u); }, 0, false,
         [](const Outs &x) { return x.u == 2; }},
        {"SecurityManager RegisterCertificateVerifier", 3, 2, 13, 104350,
         [](VQSObject o, Outs &) { return SecurityManager_RegisterCertificateVerifier(o, o); }, 0, false,
         [](const Outs &) { return true; }},
        {"SecurityManager DeregisterCertificateVerifier", 3, 2, 14, 104353,
         [](VQSObject o, Outs &) { return SecurityManager_DeregisterCertificateVerifier(o, o); }, 0, false,
         [](const Outs &) { return true; }},
        {"SecurityManager GetCertificateVerifiers", 3, 2, 15, 104356,
         [](VQSObject o, Outs &x) { return SecurityManager_GetCertificateVerifiers(o, &x.objs, &x.n); }, 0, false,
         [](const Outs &x) { return !x.objs && x.n == 0; }},
        {"Signature GetDataByPath", 2, 1, 10, 104741,
         [](VQSObject o, Outs &x) { return Signature_GetDataByPath(o, "Engine: Name", 0, &x.flag, &x.s); }, 0, false,
         [](const Outs &x) { return x.flag == -1 && !x.s; }},
        {"Signature GetStatus", 2, 1, 11, 104744, [](VQSObject o, Outs &x) { return Signature_GetStatus(o, &x.status); },
         0, false, [](const Outs &x) { return x.status == kOnes; }},
        {"Signature VerifyWithData", 2, 1, 12, 104747,
         [](VQSObject o, Outs &x) { return Signature_VerifyWithData(o, nullptr, 0, nullptr, &x.code, &x.status); }, 0,
         false, [](const Outs &x) { return x.code == kOnes && x.status == kOnes; }},
        {"Signature VerifyStartWithData", 2, 1, 13, 104750,
         [](VQSObject o, Outs &x) { return Signature_VerifyStartWithData(o, nullptr, &x.code, &x.obj); }, 0, false,
         [](const Outs &x) { return x.code == kOnes && !x.obj; }},
        {"Signature GetImageByType", 2, 1, 14, 104753,
         [](VQSObject o, Outs &x) { return Signature_GetImageByType(o, 1, 0, 0, &x.s, &x.u, &x.bytes, &x.n); }, 0, false,
         [](const Outs &x) { return !x.s && x.u == kOnes && !x.bytes && x.n == 0; }},
        {"Signature GetApprovingSignature", 2, 1, 15, 104756,
         [](VQSObject o, Outs &x) { return Signature_GetApprovingSignature(o, &x.obj); }, 0, false,
         [](const Outs &x) { return !x.obj; }},
        {"Signature SetApprovingSignature", 2, 1, 16, 104759,
         [](VQSObject o, Outs &) { return Signature_SetApprovingSignature(o, nullptr); }, -1, false,
         [](const Outs &) { return true; }},
        {"SCGetCertificate", 3, 2, 7, 102832,
         [](VQSObject o, Outs &x) { return SCGetCertificate(o, 0, nullptr, "filter", &x.obj); }, 0, false,
         [](const Outs &x) { return !x.obj; }},
        {"DefaultSignature SetStatus", 3, 2, 4, 105373,
         [](VQSObject o, Outs &) { return DefaultSignature_SetStatus(o, 4); }, -1, true,
         [](const Outs &) { return true; }},
        {"Store GetFilteredCertificates", 2, 1, 4, 104523,
         [](VQSObject o, Outs &x) { return Store_GetFilteredCertificates(o, 0, nullptr, &x.status, &x.objs, &x.n); }, 0,
         false, [](const Outs &x) { return x.status == kOnes && !x.objs && x.n == 0; }},
        {"Store GetCertificatesEx", 2, 1, 5, 104526,
         [](VQSObject o, Outs &x) { return Store_GetCertificatesEx(o, 0, &x.status, &x.objs, &x.n); }, 0, false,
         [](const Outs &x) { return x.status == kOnes && !x.objs && x.n == 0; }},
        {"Store GetCertificateEx", 2, 1, 6, 104529,
         [](VQSObject o, Outs &x) { return Store_GetCertificateEx(o, "name", &x.status, &x.obj); }, 0, false,
         [](const Outs &x) { return x.status == kOnes && !x.obj; }},
    };
}

// On a table older than the method, or with the method's slot empty, a later method calls
// nothing: it succeeds with its fallback values and records nothing; SetApprovingSignature
// fails without a record; DefaultSignature's SetStatus and DSInstallCRL record 749.
TEST_F(SecurityFamily, LaterMethodsFallBackOnOldTablesAndEmptySlots) {
    const std::vector<Later> cases = later_methods();
    EXPECT_EQ(cases.size(), 32u); // the 29 later methods and the store's three
    for (const Later &c : cases) {
        for (bool old : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (old ? ", old table" : ", empty slot"));
            Object o(c.levels, old ? kOld : kNew);
            for (int l = 1; l < c.levels; ++l)
                for (VQSProc &p : o.tables[l].slots) p = VQSProc(anyProc);
            if (!old) o.fill(c.level, c.slot, nullptr);
            Outs x;
            g_records.clear();
            g_calls = 0;
            EXPECT_EQ(c.call(o.get(), x), c.result);
            EXPECT_EQ(g_calls, 0);
            EXPECT_TRUE(c.outs(x));
            if (c.recorded) {
                EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, c.id, 749, ""}}));
            } else {
                EXPECT_TRUE(g_records.empty());
            }
        }
    }
}

// An object whose table set lacks the interface's level is no object of the interface: the
// forms, whatever the method's fallback, and the installers refuse it (107) as they refuse
// an object of another interface; nothing is read past its set.
TEST_F(SecurityFamily, AnObjectWithoutTheLevelIsRefused) {
    Object o(2, kNew);
    uint32_t status = 7;
    EXPECT_EQ(DefaultCertificate_SetInfo(o.get(), 0, "x"), -1);
    EXPECT_EQ(SecurityManager_GetSignatureState(o.get(), o.get(), &status), -1);
    EXPECT_EQ(status, 2u);
    EXPECT_EQ(DSRozUr_SetObjectProc(o.get(), VQSProc(anyProc), 100311), int16_t(-1));
    Object root(1, kNew);
    EXPECT_EQ(Signature_GetStatus(root.get(), &status), -1);
    EXPECT_EQ(status, kNotVerified);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 111417, 107, ""},
                                              {8, 0, 104347, 107, ""},
                                              {8, 0, 100303, 107, ""},
                                              {32, -1, 103762, 118, ""},
                                              {8, 0, 104744, 107, ""}}));
    EXPECT_EQ(g_calls, 0);
}

// By-procedure forms test the version alone: an old table takes the fallback (or 749)
// without calling the procedure; a new one calls it, slot filled or not.
TEST_F(SecurityFamily, ByProcedureFormsTestTheVersionOnly) {
    Object old(3, kOld);
    Object empty(3, kNew);
    uint32_t status = 7, code = 7;
    EXPECT_EQ(Signature_GetStatusByProc(old.get(), VQSProc(anyProc), -1, -1, &status), 0);
    EXPECT_EQ(status, kOnes);
    EXPECT_EQ(Certificate_VerifyByProc(old.get(), VQSProc(anyProc), 0, 0, &code, &status), 0);
    EXPECT_EQ(status, kNotVerified);
    EXPECT_EQ(DSInstallCRLByProc(old.get(), VQSProc(anyProc), -1, -1, kNoBytes, 0), int16_t(-1));
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 100344, 749, ""}}));
    EXPECT_EQ(Signature_GetStatusByProc(empty.get(), VQSProc(anyProc), -1, -1, &status), 0);
    EXPECT_EQ(DSInstallCRLByProc(empty.get(), VQSProc(anyProc), 0, -1, kNoBytes, 0), 0);
    EXPECT_EQ(g_calls, 2);
}

// A kind flag other than -1 or 0 is refused with 107 and the failure value, before
// anything is called: the caller's flag of a method without text, either flag of one with.
TEST_F(SecurityFamily, ByProcedureKindFlagsOutsideTheirValuesAreRefused) {
    Object o(3, kNew);
    VQSObject engine = nullptr;
    struct Case {
        const char *name;
        std::function<int32_t()> call;
        int32_t location;
    } cases[] = {
        {"hash, caller 1", [&] { return Hash_GetEngineByProc(o.get(), VQSProc(anyProc), 1, -1, &engine); }, 104561},
        {"crl install, caller 2", [&] { return int32_t(DSInstallCRLByProc(o.get(), VQSProc(anyProc), 2, 0, kNoBytes, 0)); },
         100344},
        {"set info, procedure 1",
         [&] { return DefaultCertificate_SetInfoByProc(o.get(), VQSProc(anyProc), -1, 1, 0, "x"); }, 111417},
        {"packet, caller -2",
         [&] { return PacketCallback_PacketReceivedByProc(o.get(), VQSProc(anyProc), -2, -1, 1, 2, 3, 4, 5); }, 140114},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_records.clear();
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, c.location, 107, ""}}));
    }
    EXPECT_EQ(g_calls, 0);
    // A method without text ignores the procedure's flag.
    EXPECT_EQ(Hash_GetEngineByProc(o.get(), VQSProc(anyProc), 0, 5, &engine), 0);
    EXPECT_EQ(g_calls, 1);
}

// ---- fail-closed presets ----

int16_t veto(VQSObject, int32_t) { return 5; }

// A vetoed call leaves every verification output saying "not verified" (0x10000), every
// revocation verdict and signature state "could not be checked" (2), codes and the
// booleans preset all ones at all ones.
TEST_F(SecurityFamily, VerificationOutputsStartFailClosed) {
    Object o(3, kNew);
    o.tables[0].version = tb::frame::kHookVersion;
    o.fill(0, VQS_ROOT_PRE_FUNCTION, veto);
    uint32_t code, status;
    int32_t text32, flag;
    int16_t b16;
    char *text;
    struct Case {
        const char *name;
        int32_t location;
        std::function<int32_t()> call;
        std::function<bool()> preset;
    } cases[] = {
        {"Signature Verify", 104723, [&] { return Signature_Verify(o.get(), nullptr, 0, &code, &status); },
         [&] { return code == kOnes && status == kNotVerified; }},
        {"Signature HashAndVerifyMessage", 104726,
         [&] { return Signature_HashAndVerifyMessage(o.get(), "sha1", nullptr, 0, &code, &status); },
         [&] { return code == kOnes && status == kNotVerified; }},
        {"Signature VerifyEnd", 104735, [&] { return Signature_VerifyEnd(o.get(), o.get(), &code, &status); },
         [&] { return code == kOnes && status == kNotVerified; }},
        {"Signature GetStatus", 104744, [&] { return Signature_GetStatus(o.get(), &status); },
         [&] { return status == kNotVerified; }},
        {"Signature VerifyWithData", 104747,
         [&] { return Signature_VerifyWithData(o.get(), nullptr, 0, nullptr, &code, &status); },
         [&] { return code == kOnes && status == kNotVerified; }},
        {"Certificate GetStatus", 104623, [&] { return Certificate_GetStatus(o.get(), &code, &status); },
         [&] { return code == kOnes && status == kNotVerified; }},
        {"Certificate Verify", 104662, [&] { return Certificate_Verify(o.get(), &code, &status); },
         [&] { return code == kOnes && status == kNotVerified; }},
        {"engine certificate verification", 105317,
         [&] {
             return DefaultSecurityEngine_PerformCertificateVerification(o.get(), nullptr, 0, 0, 0, &code, nullptr,
                                                                         nullptr, &status);
         },
         [&] { return code == kOnes && status == kNotVerified; }},
        {"engine signature verification", 105320,
         [&] { return DefaultSecurityEngine_PerformSignatureVerification(o.get(), o.get(), 0, 0, &code, &status); },
         [&] { return code == kOnes && status == kNotVerified; }},
        {"verifier certificate", 104831,
         [&] { return CertificateVerifier_VerifyCertificate(o.get(), nullptr, 0, 0, &code, &status); },
         [&] { return code == kOnes && status == kNotVerified; }},
        {"verifier signature", 104834,
         [&] { return CertificateVerifier_VerifySignature(o.get(), nullptr, 0, 0, &code, &status); },
         [&] { return code == kOnes && status == kNotVerified; }},
        {"DSVerifySignature", 100317,
         [&] {
             return int32_t(DSVerifySignature(o.get(), nullptr, nullptr, 0, "id", nullptr, 0, nullptr, 0, nullptr, 0,
                                              &text, &text32));
         },
         [&] { return !text && text32 == int32_t(kNotVerified); }},
        {"CRL VerifyRevocation", 120029, [&] { return CRL_VerifyRevocation(o.get(), o.get(), &code, &status); },
         [&] { return code == kOnes && status == 2; }},
        {"CRLChecker VerifyCertificate", 104811,
         [&] { return CRLChecker_VerifyCertificate(o.get(), nullptr, &status); }, [&] { return status == 2; }},
        {"SecurityManager GetSignatureState", 104347,
         [&] { return SecurityManager_GetSignatureState(o.get(), o.get(), &status); }, [&] { return status == 2; }},
        {"DSSignerExists", 100320,
         [&] { return int32_t(DSSignerExists(o.get(), nullptr, "id", nullptr, 0, nullptr, 0, &b16)); },
         [&] { return b16 == -1; }},
        {"SCExecute", 102811,
         [&] { return SCExecute(o.get(), 0, nullptr, nullptr, nullptr, 0, 0, 0, &flag); }, [&] { return flag == -1; }},
        {"Certificate GetDataByPath", 104659,
         [&] { return Certificate_GetDataByPath(o.get(), "EndDate", -1, &flag, &text); },
         [&] { return flag == -1 && !text; }},
        {"DSOMFilter Accept", 104881, [&] { return DSOMFilter_Accept(o.get(), nullptr, &code, &flag); },
         [&] { return code == kOnes && flag == -1; }},
        {"TabletHardware WindowsMessage", 140029,
         [&] { return TabletHardware_WindowsMessage(o.get(), nullptr, 1, 2, 3, 4, &flag); },
         [&] { return flag == -1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        code = status = 0;
        text32 = flag = 0;
        b16 = 0;
        text = reinterpret_cast<char *>(8);
        g_records.clear();
        EXPECT_EQ(c.call(), -1);
        EXPECT_TRUE(c.preset());
        EXPECT_EQ(g_records, (std::vector<Record>{{32, 5, c.location, 118, ""}}));
    }
    EXPECT_EQ(g_calls, 0);
}

// ---- text conversions ----

std::u16string g_seenW;
std::string g_seenA;
bool g_nullSeen = false;
int32_t setInfoW(VQSObject, uint32_t, const TBWChar *info) {
    ++g_calls;
    g_seenW = info ? info : u"";
    g_nullSeen = !info;
    return 0;
}
int32_t getInfoW(VQSObject, uint32_t, TBWChar **info) {
    ++g_calls;
    *info = cp_mallocW(static_cast<int32_t>(g_seenW.size() + 1));
    std::memcpy(*info, g_seenW.c_str(), (g_seenW.size() + 1) * sizeof(char16_t));
    return 0;
}
int32_t setExpressionA(VQSObject, const char *path, uint32_t, const char *value) {
    ++g_calls;
    g_seenA = std::string(path ? path : "") + "|" + (value ? value : "");
    return 0;
}

std::string utf16_hex(const std::u16string &w) { return pycodecs::hex(w.data(), w.size() * sizeof(char16_t)); }

// Narrow texts reach a wide implementation as the UTF-16 that Python's codecs make of
// them, its texts come back as Python's UTF-8, and wide texts reach a narrow one as
// UTF-8 (expected values computed by python3 at test time). An empty text stays an empty
// text; a byte that starts no UTF-8 sequence becomes U+FFFD, as Python's "replace"
// handler makes it: the system code page never fails on it.
TEST_F(SecurityFamily, TextsConvertAsPythonsCodecsDo) {
    struct Case {
        const char *name;
        std::string utf8;
    } cases[] = {
        {"Zürich", "Z\xC3\xBCrich"},
        {"a surrogate pair", "clef \xF0\x9D\x84\x9E"},
        {"empty", ""},
        {"a lone byte", "\xE9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wideHex = pycodecs::recode_hex(pycodecs::hex(c.utf8), "utf-8", "utf-16-le", "replace");
        Object wide(3, kNew, VQS_OBJ_ALL_WIDE);
        wide.fill(2, 2, setInfoW);
        wide.fill(1, 2, getInfoW);
        g_seenW = u"<unset>";
        ASSERT_EQ(DefaultCertificate_SetInfo(wide.get(), 6, c.utf8.c_str()), 0);
        EXPECT_FALSE(g_nullSeen);
        EXPECT_EQ(utf16_hex(g_seenW), wideHex);
        // The wide text back to a narrow caller: Python's UTF-8 of it.
        char *back = nullptr;
        ASSERT_EQ(Certificate_GetInfo(wide.get(), 6, &back), 0);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(pycodecs::hex(std::string(back)), pycodecs::recode_hex(wideHex, "utf-16-le", "utf-8"));
        cp_freeA(back);
        // A wide caller of a narrow implementation: both strings converted.
        const std::u16string w = pycodecs::utf16le(wideHex);
        Object narrow(3, kNew);
        narrow.fill(2, 2, setExpressionA);
        ASSERT_EQ(DataPathFilter_SetExpressionW(narrow.get(), w.c_str(), 0, w.c_str()), 0);
        const std::string utf8 = pycodecs::unhex(pycodecs::recode_hex(wideHex, "utf-16-le", "utf-8"));
        EXPECT_EQ(g_seenA, utf8 + "|" + utf8);
    }
    EXPECT_TRUE(g_records.empty());
    // A null text reaches the implementation as null.
    Object wide(3, kNew, VQS_OBJ_ALL_WIDE);
    wide.fill(2, 2, setInfoW);
    ASSERT_EQ(DefaultCertificate_SetInfo(wide.get(), 6, nullptr), 0);
    EXPECT_TRUE(g_nullSeen);
}

int32_t tabletNameA(VQSObject, char **name) {
    ++g_calls;
    const char text[] = "Pad \xC3\xA9";
    *name = cp_mallocA(sizeof text);
    std::memcpy(*name, text, sizeof text);
    return 0;
}

// The tablet's name is a text result: a wide caller of a narrow tablet receives a wide
// copy (and the tablet's narrow text is freed), in the wide and the by-procedure forms;
// a caller of the tablet's own kind receives the tablet's text.
TEST_F(SecurityFamily, TabletNameComesBackInTheCallersKind) {
    Object o(2, kNew);
    o.fill(1, 0, tabletNameA);
    TBWChar *wide = nullptr;
    ASSERT_EQ(TabletHardware_GetNameW(o.get(), &wide), 0);
    EXPECT_EQ(std::u16string(wide), u"Pad \u00e9");
    cp_freeW(wide);
    char *byProc = nullptr;
    ASSERT_EQ(TabletHardware_GetNameByProc(o.get(), VQSProc(tabletNameA), 0, -1, &byProc), 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<TBWChar *>(byProc)), u"Pad \u00e9");
    cp_freeW(byProc);
    char *narrow = nullptr;
    ASSERT_EQ(TabletHardware_GetName(o.get(), &narrow), 0);
    EXPECT_STREQ(narrow, "Pad \xC3\xA9");
    cp_freeA(narrow);
    EXPECT_EQ(g_calls, 3);
    EXPECT_TRUE(g_records.empty());
}

// A converter that fails records its own error, then the function 118 with its status;
// when the second of two texts fails, the first is freed and nothing is called.
TEST_F(SecurityFamily, AFailingConversionCallsNothing) {
    Object wide(3, kNew, VQS_OBJ_ALL_WIDE);
    wide.fill(2, 2, setInfoW);
    tb::frame::set_conversion_fault(0);
    EXPECT_EQ(DefaultCertificate_SetInfo(wide.get(), 0, "Z\xC3\xBCrich"), -1);
    tb::frame::set_conversion_fault(1);
    EXPECT_EQ(DataPathFilter_SetExpression(wide.get(), "Subject: CN", 2, "A*"), -1);
    tb::frame::set_conversion_fault(-1);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 1677, 1678, ""},
                                              {32, -1, 111417, 118, ""},
                                              {8, 0, 1677, 1678, ""},
                                              {32, -1, 106917, 118, ""}}));
    EXPECT_EQ(g_calls, 0);
}

// ---- list outs ----

bool g_arrayNull = false;
int32_t hashAlgorithmsW(VQSObject, TBWChar ***list, int32_t *count) {
    ++g_calls;
    g_arrayNull = !list;
    if (!list) {
        *count = 0;
        return 0;
    }
    *list = reinterpret_cast<TBWChar **>(cp_malloc(2 * sizeof(TBWChar *)));
    (*list)[0] = cp_mallocW(4);
    std::memcpy((*list)[0], u"md5", 4 * sizeof(char16_t));
    (*list)[1] = cp_mallocW(5);
    std::memcpy((*list)[1], u"sha1", 5 * sizeof(char16_t));
    *count = 2;
    return 0;
}
int32_t identityListW(VQSObject, VQSObject, const TBWChar *, const TBWChar *const *, int32_t, const TBWChar *const *,
                      int32_t, TBWChar ***list, int32_t *count) {
    return hashAlgorithmsW(nullptr, list, count);
}
int32_t pathInfoW(VQSObject, uint32_t, TBWChar ***paths, int32_t *pathsCount, TBWChar ***texts, int32_t *textsCount) {
    ++g_calls;
    g_arrayNull = !paths && !texts;
    if (paths) hashAlgorithmsW(nullptr, paths, pathsCount);
    if (texts) *textsCount = 0;
    return 0;
}
int32_t paramInfoW(VQSObject, int32_t, TBWChar **name, TBWChar **display, TBWChar **description, uint32_t *,
                   TBWChar ***allowed, int32_t *allowedCount, TBWChar **defaultValue, uint32_t *) {
    ++g_calls;
    g_arrayNull = !name && !display && !description && !allowed && !allowedCount && !defaultValue;
    return 0;
}
int32_t identityW(VQSObject, uintptr_t, VQSObject, const TBWChar *, TBWChar **identity) {
    ++g_calls;
    g_arrayNull = !identity;
    return 0;
}

// A plain list out comes back converted with its count; without its count address it is
// refused (107) before the call; a null list address reaches the implementation as null.
// Optional lists are refused only when asked for without their count; every optional out
// left null reaches the implementation as null, in every form; a plain out string left
// null does too.
TEST_F(SecurityFamily, ListOutsAndTheirCounts) {
    Object o(3, kNew, VQS_OBJ_ALL_WIDE);
    o.fill(1, 7, hashAlgorithmsW);
    o.fill(2, 4, identityListW);
    o.fill(1, 8, pathInfoW);
    o.fill(1, 2, paramInfoW);
    o.fill(2, 5, identityW);
    char **list = nullptr;
    int32_t count = -1;
    ASSERT_EQ(SecurityEngine_GetHashAlgorithms(o.get(), &list, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[0], "md5");
    EXPECT_STREQ(list[1], "sha1");
    cp_freelistA(&list, count);
    ASSERT_EQ(int32_t(DSGetIdentityList(o.get(), nullptr, nullptr, nullptr, 0, nullptr, 0, &list, &count)), 0);
    EXPECT_EQ(count, 2);
    cp_freelistA(&list, count);
    EXPECT_EQ(g_calls, 2);

    EXPECT_EQ(SecurityEngine_GetHashAlgorithms(o.get(), &list, nullptr), -1);
    EXPECT_EQ(int32_t(DSGetIdentityList(o.get(), nullptr, nullptr, nullptr, 0, nullptr, 0, &list, nullptr)), -1);
    EXPECT_EQ(SecurityEngineFactory_GetDataPathInfo(o.get(), 0, &list, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 104432, 107, ""}, {8, 0, 100323, 107, ""}, {8, 0, 104935, 107, ""}}));
    g_records.clear();

    EXPECT_EQ(SecurityEngine_GetHashAlgorithms(o.get(), nullptr, &count), 0);
    EXPECT_TRUE(g_arrayNull);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(SecurityEngineFactory_GetDataPathInfo(o.get(), 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(g_arrayNull);
    for (int form = 0; form < 3; ++form) {
        SCOPED_TRACE(form);
        g_arrayNull = false;
        int32_t r = form == 0 ? CertificateVerifier_GetParamInfo(o.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                 nullptr, nullptr, nullptr)
                    : form == 1 ? CertificateVerifier_GetParamInfoW(o.get(), 0, nullptr, nullptr, nullptr, nullptr,
                                                                    nullptr, nullptr, nullptr, nullptr)
                                : CertificateVerifier_GetParamInfoByProc(o.get(), VQSProc(paramInfoW), -1, 0, 0, nullptr,
                                                                         nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                         nullptr, nullptr);
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(g_arrayNull);
    }
    g_arrayNull = false;
    EXPECT_EQ(SCGetIdentity(o.get(), 0, nullptr, "filter", nullptr), 0);
    EXPECT_TRUE(g_arrayNull);
    EXPECT_TRUE(g_records.empty());
}

// ---- the 16-bit digital-signature functions ----

int32_t g_answer = 0;
int32_t installCrl(VQSObject, const uint8_t *, int32_t) {
    ++g_calls;
    return g_answer;
}

// An implementation's status counts by its low 16 bits: 0x10000 succeeds, 0x1FFFF fails
// with cause -1 and the function answers 0xFFFF.
TEST_F(SecurityFamily, DigitalSignatureStatusesCountTheirLow16Bits) {
    Object o(3, kNew);
    o.fill(2, 11, installCrl);
    const uint8_t crl[] = {1, 2, 3};
    struct Case {
        int32_t answer;
        int16_t result;
        std::vector<Record> records;
    } cases[] = {
        {0, 0, {}},
        {0x10000, 0, {}},
        {0x1FFFF, -1, {{32, -1, 100344, 118, ""}}},
        {5, -1, {{32, 5, 100344, 118, ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        g_records.clear();
        g_answer = c.answer;
        EXPECT_EQ(DSInstallCRL(o.get(), crl, 3), c.result);
        EXPECT_EQ(DSInstallCRLByProc(o.get(), VQSProc(installCrl), -1, -1, crl, 3), c.result);
        std::vector<Record> twice = c.records;
        twice.insert(twice.end(), c.records.begin(), c.records.end());
        EXPECT_EQ(g_records, twice);
    }
}

// ---- the security manager's singleton ----

int16_t addRef(VQSObject) {
    ++g_calls;
    return 0;
}
int16_t releaseRef(VQSObject) {
    --g_calls;
    return 0;
}

// 550 with the interface's name before an implementation is registered; then the same
// object on every lookup, a reference added each time without asking the registry again;
// after the object's deletion the registry is asked again. Two threads that look it up
// together find the one object and register one listener.
TEST_F(SecurityFamily, SecurityManagerSingleton) {
    VQSObject found = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(SecurityManager_GetSingleton(&found), -1);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(g_records, (std::vector<Record>{{8, 0, 104302, 550, "com.vexo.security.SecurityManager"}}));
    EXPECT_EQ(SecurityManager_GetSingleton(nullptr), -1);

    Object manager(3, kNew, VQS_OBJ_COUNTED);
    manager.fill(0, VQS_ROOT_ADD_REF, addRef);
    manager.fill(0, VQS_ROOT_RELEASE_REF, releaseRef);
    g_registered = manager.get();
    g_foundStatus = 0;
    g_lookups = 0;
    VQSObject a = nullptr, b = nullptr;
    std::thread t1([&] { EXPECT_EQ(SecurityManager_GetSingleton(&a), 0); });
    std::thread t2([&] { EXPECT_EQ(SecurityManager_GetSingleton(&b), 0); });
    t1.join();
    t2.join();
    EXPECT_EQ(a, manager.get());
    EXPECT_EQ(b, manager.get());
    EXPECT_EQ(g_lookups, 1);
    EXPECT_EQ(g_listeners, 1);
    EXPECT_EQ(g_calls, 1); // the second thread's reference
    ASSERT_NE(g_listener, nullptr);
    g_listener(manager.get());
    ASSERT_EQ(SecurityManager_GetSingleton(&a), 0);
    EXPECT_EQ(g_lookups, 2);
    g_registered = nullptr;
}

} // namespace
