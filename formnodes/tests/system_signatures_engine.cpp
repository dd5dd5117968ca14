// The tests' signing engine through the security C functions: the manager elects it for
// its signformat, it lists its certificates, signs (the blob is the SHA-256 digest of the
// signed bytes, checked with Python's hashlib), verifies, records its init data, and
// answers with the status words a test forces.
#include <gtest/gtest.h>

#include "Certificate.h"
#include "DictionaryManager.h"
#include "SecurityEngine.h"
#include "SecurityManager.h"
#include "Signature.h"
#include "Store.h"
#include "StringDictionary.h"
#include "formnodes_fixture.h"
#include "support/test_engine.h"

namespace {

using namespace nctest;

// Owns one reference and gives it back at scope end, also when a failed ASSERT leaves the test
// early. Null is skipped. Don't copy a Held, since both copies would release the same reference.
struct Held {
    VQSObject o = nullptr;
    ~Held() {
        if (o) VQSObject_ReleaseRef(o);
    }
};

// Builds a string dictionary naming the wanted engine and lets the manager choose from it. The
// caller owns the returned reference, so the tests put it straight into a Held. The result is null
// if the dictionary can't be created or no engine is handed back.
VQSObject engine_for(const char16_t *engineName) {
    Held manager;
    SecurityManager_GetSingleton(&manager.o);
    Held dm, dict;
    DictionaryManager_GetSingleton(&dm.o);
    if (!dm.o || DictionaryManager_CreateW(dm.o, u"application/x-stringdictionary", &dict.o) != 0 || !dict.o)
        return nullptr;
    VQSObject d = dict.o;
    StringDictionary_SetStringItemW(d, u"engine", engineName);
    // This extra entry is there to be read back: the first test finds it in last_init_data() after
    // the engine was elected.
    StringDictionary_SetStringItemW(d, u"custom", u"42");
    VQSObject engine = nullptr;
    SecurityManager_DetermineSecurityEngine(manager.o, d, 2, &engine);
    return engine;
}

// Writes the high four bits first, in lowercase like Python's hexdigest: 0xAF gives digits[10] and
// digits[15], so "af".
std::string hex(const std::vector<uint8_t> &bytes) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

class TestEngine : public ::testing::Test {
  protected:
    // Adds a second certificate to the default configuration; ForcedStatusWords relies on there
    // being exactly two.
    void SetUp() override {
        sigtest::TestEngineConfig c;
        sigtest::TestCertificate second;
        second.commonName = u"Grace Hopper";
        second.email = u"";
        c.certificates.push_back(second);
        ASSERT_EQ(sigtest::install(c), 0);
    }
    void TearDown() override { sigtest::uninstall(); }
};

TEST_F(TestEngine, IsElectedListsSignsAndVerifies) {
    Held engine;
    engine.o = engine_for(u"TestEngine");
    ASSERT_NE(engine.o, nullptr);

    Held cert;
    // Starts nonzero so that the zero expected below proves the call wrote it.
    uint32_t code = 7;
    ASSERT_EQ(SecurityEngine_GetCertificateByZTNameW(engine.o, u"TestEngine: Ada Lovelace, ada@example.org", &code,
                                                     &cert.o),
              0);
    EXPECT_EQ(code, 0u);
    ASSERT_NE(cert.o, nullptr);
    EXPECT_EQ(sigtest::last_init_data()[u"custom"], u"42");

    const std::string message = "<signed bytes/>";
    Held state;
    ASSERT_EQ(Certificate_SignMessageStart(cert.o, nullptr, &code, &state.o), 0);
    ASSERT_EQ(code, 0u);
    // The 15 bytes go in as two pieces, 5 and then 10, so the digest matches only if the state
    // carries over between calls.
    ASSERT_EQ(Certificate_SignMessageNext(cert.o, state.o, reinterpret_cast<const uint8_t *>(message.data()), 5), 0);
    ASSERT_EQ(Certificate_SignMessageNext(cert.o, state.o, reinterpret_cast<const uint8_t *>(message.data()) + 5,
                                          static_cast<int32_t>(message.size() - 5)),
              0);
    uint8_t *blob = nullptr;
    int32_t length = 0;
    ASSERT_EQ(Certificate_SignMessageEnd(cert.o, state.o, &code, &blob, &length), 0);
    ASSERT_EQ(length, 32);
    // The blob is copied before it is freed, because the verification loop below still needs the
    // signature.
    std::vector<uint8_t> signature(blob, blob + length);
    zt_free(blob);
    // The expected digest comes from Python's hashlib.
    EXPECT_EQ(hex(signature),
              run_python("import hashlib,sys; print(hashlib.sha256(sys.argv[1].encode()).hexdigest(), end='')",
                         "'" + message + "'"));

    // The second case appends one space. Every call still returns 0 for it; the mismatch shows
    // only in the verdict, which becomes 1.
    for (const auto &[text, status] : std::vector<std::pair<std::string, uint32_t>>{{message, 0u}, {message + " ", 1u}}) {
        Held sig;
        ASSERT_EQ(SecurityEngine_GetSignatureFromBlob(engine.o, signature.data(), 32, &sig.o), 0);
        Held context;
        ASSERT_EQ(Signature_VerifyStart(sig.o, &code, &context.o), 0);
        ASSERT_EQ(Signature_VerifyNext(sig.o, context.o, reinterpret_cast<const uint8_t *>(text.data()),
                                       static_cast<int32_t>(text.size())),
                  0);
        // Starts at a value that neither case expects, so an unwritten verdict fails.
        uint32_t verdict = 99;
        ASSERT_EQ(Signature_VerifyEnd(sig.o, context.o, &code, &verdict), 0);
        EXPECT_EQ(verdict, status) << text;
        Held signer;
        ASSERT_EQ(Signature_GetSigningCert(sig.o, &signer.o), 0);
        EXPECT_NE(signer.o, nullptr);
    }
}

TEST_F(TestEngine, ForcedStatusWords) {
    // Works on a copy of the installed configuration, which keeps both certificates; changes take
    // effect only through configure().
    sigtest::TestEngineConfig c = sigtest::configuration();
    c.storeWord = 0x40;
    c.certificates[0].signStartWord = 0x8;
    c.verifyWord = 0x20000;
    sigtest::configure(c);
    Held engine;
    engine.o = engine_for(u"TestEngine");
    ASSERT_NE(engine.o, nullptr);
    Held store;
    ASSERT_EQ(SecurityEngine_GetStoreW(engine.o, u"TestStore", &store.o), 0);
    VQSObject *list = nullptr;
    // Starts nonzero so that the later check for 0 shows the count was really written.
    int32_t count = 5;
    uint32_t word = 0;
    ASSERT_EQ(Store_GetFilteredCertificates(store.o, 0, nullptr, &word, &list, &count), 0);
    EXPECT_EQ(word, 0x40u);
    EXPECT_EQ(count, 0);

    // Only the store's word is cleared; the other two forced words stay. The store object obtained
    // earlier is reused and follows the new configuration.
    c.storeWord = 0;
    sigtest::configure(c);
    ASSERT_EQ(Store_GetFilteredCertificates(store.o, 0, nullptr, &word, &list, &count), 0);
    ASSERT_EQ(count, 2);
    uint32_t code = 0;
    Held state;
    // A forced start word arrives in code while the call itself returns 0, and no state is
    // created.
    ASSERT_EQ(Certificate_SignMessageStart(list[0], nullptr, &code, &state.o), 0);
    EXPECT_EQ(code, 0x8u);
    EXPECT_EQ(state.o, nullptr);
    // Must follow the last use of list[0], as it gives up the list's references.
    VQSObject_ReleaseRefList(list, count);

    uint8_t digest[32] = {};
    Held sig;
    ASSERT_EQ(SecurityEngine_GetSignatureFromBlob(engine.o, digest, 32, &sig.o), 0);
    uint32_t verdict = 0;
    ASSERT_EQ(Signature_Verify(sig.o, nullptr, 0, &code, &verdict), 0);
    // Masks out the forced bit, so a verdict with further bits, such as 0x20001, passes too.
    EXPECT_EQ(verdict & 0x20000u, 0x20000u);
}

} // namespace

// GoogleTest takes ownership of the environment and sets it up before the first test, so the
// system is running when the fixture installs the engine.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
