// The default engine and hashes: the five digests over OpenSSL (one call and random
// chunks) against Python's hashlib and `openssl dgst`, the engine's init data, hash
// registry and store locations, the digest chosen for new signatures, and the verifier
// chain: statuses combined (a stopping verifier's too), nothing accepted never reading as
// valid, a nested call on the same thread answered without verifiers, another thread
// verifying on its own, a missing signature refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "CertificateVerifier_impl.h"
#include "DefaultHash.h"
#include "DefaultSecurityEngine.h"
#include "DictionaryManager.h"
#include "Hash.h"
#include "SecurityEngine_impl.h"
#include "Store_impl.h"
#include "StringDictionary.h"
#include "modules/extension.h"
#include "security_fixture.h"
#include "startup/startup.h"

namespace {

using namespace sectest;

std::string hex(const uint8_t *p, int32_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int32_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

class EngineTest : public SecurityTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SecurityTest::SetUp());
        ASSERT_EQ(core::registry_notify(core::VQXGetGlobalVQX(), core::kEventSystemInitialised, nullptr), 0);
        engine.o = make(core::kDefaultEngineClass, core::kDefaultEngineVersion);
        ASSERT_NE(engine.o, nullptr);
        g_records.clear();
    }
    void TearDown() override {
        engine.reset();
        SecurityTest::TearDown();
    }
    VQSObject dictionary(std::initializer_list<std::pair<const char16_t *, const char16_t *>> items) {
        Obj dm;
        EXPECT_EQ(DictionaryManager_GetSingleton(dm.out()), 0);
        VQSObject d = nullptr;
        EXPECT_EQ(DictionaryManager_CreateW(dm.o, u"application/x-stringdictionary", &d), 0);
        for (auto &[k, v] : items) EXPECT_EQ(StringDictionary_SetStringItemW(d, k, v), 0);
        return d;
    }
    std::u16string data(const char16_t *key) {
        TBWChar *v = nullptr;
        EXPECT_EQ(SecurityEngine_GetDataW(engine.o, key, &v), 0);
        return take(v);
    }
    Obj engine;
};

TEST_F(EngineTest, DigestsMatchHashlibAndOpensslInOneCallAndInChunks) {
    // 1 MiB of seeded random bytes, written for Python and openssl to read.
    std::mt19937 rng(1215);
    std::string random(1 << 20, '\0');
    for (char &c : random) c = static_cast<char>(rng() & 0xFF);
    char path[] = "/tmp/tb_digest_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, random.data(), random.size()), static_cast<ssize_t>(random.size()));
    ::close(fd);
    const std::vector<std::string> inputs = {"", "abc", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                                             random};
    const char *algorithms[] = {"md5", "sha1", "sha256", "sha384", "sha512"};
    const char16_t *classes[] = {core::kDigestMD5Class, core::kDigestSHA1Class, core::kDigestSHA256Class,
                                 core::kDigestSHA384Class, core::kDigestSHA512Class};
    // Expected digests by Python's hashlib: one line per input, one word per algorithm.
    std::istringstream expected(python(
        "import hashlib,sys\n"
        "ins=[b\"\",b\"abc\",b\"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq\",open(\"" +
        std::string(path) +
        "\",\"rb\").read()]\n"
        "for d in ins: print(\" \".join(hashlib.new(a,d).hexdigest() for a in [\"md5\",\"sha1\",\"sha256\",\"sha384\",\"sha512\"]))"));
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string &in = inputs[i];
        const auto *bytes = reinterpret_cast<const uint8_t *>(in.data());
        for (size_t a = 0; a < 5; ++a) {
            SCOPED_TRACE(std::string(algorithms[a]) + " of input " + std::to_string(i));
            std::string want;
            expected >> want;
            Obj hash(make(classes[a], core::kDigestVersion));
            ASSERT_NE(hash.o, nullptr);
            uint8_t *digest = nullptr;
            int32_t n = 0;
            ASSERT_EQ(Hash_Hash(hash.o, bytes, static_cast<int32_t>(in.size()), &digest, &n), 0);
            EXPECT_EQ(hex(digest, n), want);
            zt_free(digest);
            // Random chunks, some empty.
            Obj context;
            ASSERT_EQ(Hash_HashStart(hash.o, context.out()), 0);
            size_t at = 0;
            while (at < in.size()) {
                const size_t chunk = std::min<size_t>(in.size() - at, rng() % 70000);
                ASSERT_EQ(Hash_HashNext(hash.o, context.o, bytes + at, static_cast<int32_t>(chunk)), 0);
                at += chunk;
            }
            ASSERT_EQ(Hash_HashEnd(hash.o, context.o, &digest, &n), 0);
            EXPECT_EQ(hex(digest, n), want);
            zt_free(digest);
            // A finished context gives no second digest.
            EXPECT_EQ(Hash_HashEnd(hash.o, context.o, &digest, &n), -1);
        }
    }
    // The 1 MiB SHA-256 as `openssl dgst` gives it.
    std::string line;
    {
        FILE *p = ::popen(("openssl dgst -sha256 -r " + std::string(path)).c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[256] = {};
        if (std::fgets(buf, sizeof buf, p)) line = buf;
        ::pclose(p);
    }
    Obj sha256(make(core::kDigestSHA256Class, core::kDigestVersion));
    uint8_t *digest = nullptr;
    int32_t n = 0;
    ASSERT_EQ(Hash_Hash(sha256.o, reinterpret_cast<const uint8_t *>(random.data()), static_cast<int32_t>(random.size()),
                        &digest, &n),
              0);
    EXPECT_EQ(line.substr(0, 64), hex(digest, n));
    zt_free(digest);
    ::unlink(path);
    // A context of another digest is refused.
    Obj md5(make(core::kDigestMD5Class, core::kDigestVersion)), context;
    ASSERT_EQ(Hash_HashStart(md5.o, context.out()), 0);
    EXPECT_EQ(Hash_HashNext(sha256.o, context.o, reinterpret_cast<const uint8_t *>("x"), 1), -1);
    // The plain default hash has no chunks of its own.
    Obj plain(make(core::kDefaultHashClass, core::kDefaultHashVersion));
    g_records.clear();
    EXPECT_EQ(Hash_Hash(plain.o, reinterpret_cast<const uint8_t *>("x"), 1, &digest, &n), -1);
    EXPECT_TRUE(mediatest::has_message(144));
}

TEST_F(EngineTest, InitDataHashesAndLocations) {
    EXPECT_EQ(data(u"hashalg"), u"sha1");
    Obj first(dictionary({{u"keep", u"1"}}));
    ASSERT_EQ(SecurityEngine_SetInitData(engine.o, first.o), 0);
    Obj second(dictionary({{u"hashalg", u"md5"}}));
    ASSERT_EQ(SecurityEngine_SetInitData(engine.o, second.o), 0);
    EXPECT_EQ(data(u"hashalg"), u"md5");
    EXPECT_EQ(data(u"keep"), u"1");
    EXPECT_EQ(data(u"absent"), u"<none>");

    TBWChar **list = reinterpret_cast<TBWChar **>(8);
    int32_t count = 7;
    EXPECT_EQ(SecurityEngine_GetHashAlgorithmsW(engine.o, &list, &count), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(SecurityEngine_GetDefaultStoreLocationListW(engine.o, &list, &count), 0);
    EXPECT_EQ(list, nullptr);

    ASSERT_EQ(DefaultSecurityEngine_RegisterHashAlgorithmW(engine.o, u"sha256", core::kDigestSHA256Class,
                                                           core::kDigestVersion),
              0);
    ASSERT_EQ(DefaultSecurityEngine_RegisterHashAlgorithmW(engine.o, u"sha256", core::kDigestMD5Class,
                                                           core::kDigestVersion),
              0);
    Obj hash;
    ASSERT_EQ(SecurityEngine_GetHashW(engine.o, u"sha256", hash.out()), 0);
    ASSERT_NE(hash.o, nullptr);
    EXPECT_EQ(core::VQSObject_IsInstanceOf(hash.o, core::kDigestSHA256Class), 0); // the first registration
    Obj owner;
    EXPECT_EQ(Hash_GetEngine(hash.o, owner.out()), 0);
    EXPECT_EQ(owner.o, engine.o);
    EXPECT_EQ(SecurityEngine_GetHashW(engine.o, u"SHA256", hash.out()), 0);
    EXPECT_EQ(hash.o, nullptr);

    const TBWChar *locations[] = {u"DefaultStore", u"Other"};
    ASSERT_EQ(DefaultSecurityEngine_SetDefaultStoreLocationListW(engine.o, locations, 2), 0);
    ASSERT_EQ(SecurityEngine_GetDefaultStoreLocationListW(engine.o, &list, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(take(list[0]), u"DefaultStore");
    EXPECT_EQ(take(list[1]), u"Other");
    zt_free(list);
    ASSERT_EQ(DefaultSecurityEngine_SetDefaultStoreLocationListW(engine.o, nullptr, 5), 0);
    ASSERT_EQ(SecurityEngine_GetDefaultStoreLocationListW(engine.o, &list, &count), 0);
    EXPECT_EQ(count, 0);

    // What only a derived engine knows.
    Obj store;
    g_records.clear();
    EXPECT_EQ(SecurityEngine_GetStoreW(engine.o, u"DefaultStore", store.out()), -1);
    EXPECT_TRUE(mediatest::has_message(144));
}

TEST_F(EngineTest, NewSignaturesUseAStrongDigest) {
    struct Case {
        const char16_t *asked; // null: no "hashalg"
        const char16_t *used;
    } cases[] = {{u"sha256", u"sha256"}, {u"sha384", u"sha384"}, {u"sha512", u"sha512"}, {u"sha1", u"sha256"},
                 {u"md5", u"sha256"},    {u"SHA512", u"sha256"}, {nullptr, u"sha256"}};
    for (const Case &c : cases) {
        Obj init(c.asked ? dictionary({{u"hashalg", c.asked}}) : dictionary({}));
        EXPECT_EQ(core::signing_digest_name(init.o), c.used);
    }
    EXPECT_EQ(core::signing_digest_name(nullptr), u"sha256");
}

// A verifier whose answers the test sets: the status per certificate (by position in the
// call order), an optional stop, a nested call into the engine, or a call from another
// thread.
struct VerifierPlan {
    std::vector<uint32_t> statuses; // by call, the last one repeats
    int stopAt = -1;                 // the call that sets the stop flag
    bool nested = false;             // call the engine again on this thread
    bool otherThread = false;        // call the engine again from another thread
};
VerifierPlan g_plan;
std::atomic<int> g_calls{0};
VQSObject g_engine = nullptr;
uint32_t g_nestedStatus = 0;
int32_t g_nestedCount = -1;
int g_otherThreadCalls = -1;

int32_t verify_certificate(VQSObject, VQSObject cert, uint32_t, uint32_t so_far, uint32_t *stop, uint32_t *status) {
    const int call = g_calls++;
    *status = so_far | g_plan.statuses[std::min<size_t>(static_cast<size_t>(call), g_plan.statuses.size() - 1)];
    *stop = call == g_plan.stopAt ? 1 : 0;
    if (call == 0 && g_plan.nested) {
        VQSObject *accepted = nullptr;
        uint32_t nestedStop = 0;
        DefaultSecurityEngine_PerformCertificateVerification(g_engine, &cert, 1, 0, 0, &nestedStop, &accepted,
                                                             &g_nestedCount, &g_nestedStatus);
        core::VQSObject_ReleaseRefList(accepted, g_nestedCount);
    }
    if (call == 0 && g_plan.otherThread) {
        const int before = g_calls.load();
        std::thread other([&] {
            uint32_t s = 0, st = 0;
            DefaultSecurityEngine_PerformCertificateVerification(g_engine, &cert, 1, 0, 0, &st, nullptr, nullptr, &s);
        });
        other.join();
        g_otherThreadCalls = g_calls.load() - before;
    }
    return 0;
}
int32_t verify_signature(VQSObject, VQSObject, uint32_t, uint32_t so_far, uint32_t *stop, uint32_t *status) {
    const int call = g_calls++;
    *status = so_far | g_plan.statuses[std::min<size_t>(static_cast<size_t>(call), g_plan.statuses.size() - 1)];
    *stop = call == g_plan.stopAt ? 1 : 0;
    return 0;
}

TEST_F(EngineTest, TheVerifierChainNeverTurnsAnUnfinishedCheckIntoValid) {
    Obj verifier(make(u"com.vexo.security.CertificateVerifier", 0x01010300u));
    ASSERT_EQ(CertificateVerifier_SetObjectProcW(verifier.o, reinterpret_cast<VQSProc>(&verify_certificate),
                                                 CertificateVerifier_ID_VerifyCertificate),
              0);
    ASSERT_EQ(CertificateVerifier_SetObjectProcW(verifier.o, reinterpret_cast<VQSProc>(&verify_signature),
                                                 CertificateVerifier_ID_VerifySignature),
              0);
    g_engine = engine.o;
    Obj c1(make(u"com.vexo.security.Certificate", 0x01020300u)), c2(make(u"com.vexo.security.Certificate", 0x01020300u));
    VQSObject certs[] = {c1.o, c2.o};
    struct Case {
        const char *what;
        bool withVerifier;
        VerifierPlan plan;
        int32_t count;
        uint32_t initial;
        int32_t acceptedCount;
        uint32_t combined, stop;
    } cases[] = {
        {"no verifier accepts what starts valid", false, {{0}}, 2, 0, 2, 0, 0},
        {"no verifier keeps the initial status", false, {{0}}, 2, 0x20, 0, 0x20, 0},
        {"a status on the second", true, {{0, 0x20}}, 2, 0, 1, 0x20, 0},
        {"a stop with status 0 accepts nothing and is not valid", true, {{0}, 0}, 2, 0, 0, 0x10000, 1},
        {"a stop's status is kept", true, {{0x40}, 0}, 2, 0, 0, 0x40, 1},
        {"nothing to verify is not valid", true, {{0}}, 0, 0, 0, 0x10000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.withVerifier) {
            ASSERT_EQ(SecurityManager_RegisterCertificateVerifier(manager.o, verifier.o), 0);
        }
        g_plan = c.plan;
        g_calls = 0;
        VQSObject *accepted = nullptr;
        int32_t acceptedCount = -1;
        uint32_t stop = 9, combined = 9;
        ASSERT_EQ(DefaultSecurityEngine_PerformCertificateVerification(engine.o, certs, c.count, 0, c.initial, &stop,
                                                                       &accepted, &acceptedCount, &combined),
                  0);
        EXPECT_EQ(acceptedCount, c.acceptedCount);
        EXPECT_EQ(accepted == nullptr, c.acceptedCount == 0);
        EXPECT_EQ(combined, c.combined);
        EXPECT_EQ(stop, c.stop);
        core::VQSObject_ReleaseRefList(accepted, acceptedCount);
        if (c.withVerifier) {
            ASSERT_EQ(SecurityManager_DeregisterCertificateVerifier(manager.o, verifier.o), 0);
        }
    }

    ASSERT_EQ(SecurityManager_RegisterCertificateVerifier(manager.o, verifier.o), 0);
    // A verifier calling back on its thread gets the nested answer: nothing accepted, not
    // valid, and no verifier runs again.
    g_plan = {{0}, -1, true, false};
    g_calls = 0;
    uint32_t stop = 0, combined = 0;
    VQSObject *accepted = nullptr;
    int32_t acceptedCount = 0;
    ASSERT_EQ(DefaultSecurityEngine_PerformCertificateVerification(engine.o, certs, 1, 0, 0, &stop, &accepted,
                                                                   &acceptedCount, &combined),
              0);
    EXPECT_EQ(g_calls.load(), 1);
    EXPECT_EQ(g_nestedCount, 0);
    EXPECT_EQ(g_nestedStatus, 0x10000u);
    EXPECT_EQ(acceptedCount, 1);
    core::VQSObject_ReleaseRefList(accepted, acceptedCount);
    // Another thread's verification of the same engine runs the verifiers itself.
    g_plan = {{0}, -1, false, true};
    g_calls = 0;
    ASSERT_EQ(DefaultSecurityEngine_PerformCertificateVerification(engine.o, certs, 1, 0, 0, &stop, nullptr, nullptr,
                                                                   &combined),
              0);
    EXPECT_EQ(g_otherThreadCalls, 1);

    // Signatures: the stopping verifier's status is kept; no signature is refused.
    Obj signature(make(u"com.vexo.security.Signature", 0x01020300u));
    g_plan = {{0x80}, 0, false, false};
    g_calls = 0;
    ASSERT_EQ(DefaultSecurityEngine_PerformSignatureVerification(engine.o, signature.o, 0, 0, &stop, &combined), 0);
    EXPECT_EQ(combined, 0x80u);
    EXPECT_EQ(stop, 1u);
    g_records.clear();
    EXPECT_EQ(DefaultSecurityEngine_PerformSignatureVerification(engine.o, nullptr, 0, 0, &stop, &combined), -1);
    // Refused by the C function before the engine is reached (the required arguments' table
    // reads its text).
    EXPECT_FALSE(has_record(105319, 107));
    ASSERT_EQ(SecurityManager_DeregisterCertificateVerifier(manager.o, verifier.o), 0);
}

// Stores by location: what each answers for a signer name (a status, or a certificate).
struct TestStore {
    uint32_t status = 0;
    bool holds = false;
};
std::map<std::u16string, TestStore> g_stores;
std::map<VQSObject, std::u16string> g_storeLocations;
std::vector<std::u16string> g_asked;

int32_t store_certificate(VQSObject store, const TBWChar *, uint32_t *status, VQSObject *certificate) {
    const TestStore &t = g_stores[g_storeLocations[store]];
    g_asked.push_back(g_storeLocations[store]);
    *status = t.status;
    *certificate = t.holds ? core::VQSObject_AllocateObjectImpl(u"com.vexo.security.Certificate", 0x01020300u, 0, 0)
                           : nullptr;
    return 0;
}
int32_t engine_store(VQSObject, const TBWChar *location, VQSObject *store) {
    *store = core::VQSObject_AllocateObjectImpl(u"com.vexo.security.Store", 0x01010300u, 0, 0);
    g_storeLocations[*store] = location;
    return Store_SetObjectProcW(*store, reinterpret_cast<VQSProc>(&store_certificate), Store_ID_GetCertificateEx);
}

TEST_F(EngineTest, CertificatesByNameAreSoughtInTheDefaultStoresInOrder) {
    ASSERT_EQ(SecurityEngine_SetObjectProcW(engine.o, reinterpret_cast<VQSProc>(&engine_store),
                                            SecurityEngine_ID_GetStore),
              0);
    const TBWChar *locations[] = {u"A", u"B", u"C"};
    ASSERT_EQ(DefaultSecurityEngine_SetDefaultStoreLocationListW(engine.o, locations, 3), 0);
    struct Case {
        const char *what;
        TestStore a, b, c;
        bool found;
        uint32_t code;
        size_t asked;
    } cases[] = {
        {"the second store holds it", {}, {0, true}, {0, true}, true, 0, 2},
        {"a status stops the search", {0x40, false}, {0, true}, {}, false, 0x40, 1},
        {"nobody holds it", {}, {}, {}, false, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_stores = {{u"A", c.a}, {u"B", c.b}, {u"C", c.c}};
        g_asked.clear();
        uint32_t code = 9;
        Obj certificate;
        ASSERT_EQ(SecurityEngine_GetCertificateByZTNameW(engine.o, u"Signer", &code, certificate.out()), 0);
        EXPECT_EQ(certificate.o != nullptr, c.found);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(g_asked.size(), c.asked);
    }
    g_storeLocations.clear();
}

} // namespace
