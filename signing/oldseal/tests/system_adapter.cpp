// The adapter in a started system with an older engine made by the test: the factory it
// registers, the engine's store of identities, certificates that sign through the old
// engine and signatures that it verifies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Certificate.h"
#include "VQSUserData.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "tamberly/formnode_functions.h"
#include "DefaultSecurityEngineFactory.h"
#include "DistinguishedName.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory.h"
#include "SecurityManager.h"
#include "Signature.h"
#include "Store.h"
#include "StringDictionary.h"
#include "fake_old_engine.h"
#include "oldseal.h"
#include "started_system.h"

namespace {

// The tests drive the adapter through the public security calls while a fake old engine stands
// behind it, with its answers set in the shared, locked state of fakeold. The fixture registers
// that engine once, and for each test fetches its factory and resets the identities and signer
// update. A test then goes from factory to engine, from there to a store with certificates or to a
// signature made from a blob, and compares the results with what the fake produces. Obj holds one
// reference and releases it at scope end; being uncopyable, it can't release the same one twice,
// and out() expects an empty holder because it drops nothing.
struct Obj {
    VQSObject p = nullptr;
    Obj() = default;
    explicit Obj(VQSObject o) : p(o) {}
    ~Obj() {
        if (p) VQSObject_ReleaseRef(p);
    }
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    VQSObject *out() { return &p; }
    void reset() {
        if (p) VQSObject_ReleaseRef(p);
        p = nullptr;
    }
};

// Copies the text and frees the original, so the caller must not use s afterwards. A null gives an
// empty string, which makes null and empty look the same to the comparisons.
std::u16string take(TBWChar *s) {
    std::u16string r = s ? std::u16string(s) : std::u16string();
    cp_freeW(s);
    return r;
}

// The registered factory of that name, with a reference; null when there is none.
VQSObject factory_named(const std::u16string &name) {
    Obj manager;
    if (SecurityManager_GetSingleton(manager.out()) != 0) return nullptr;
    VQSObject *list = nullptr;
    int32_t count = 0;
    // The status isn't looked at: if the call writes nothing, the count stays 0 and the search
    // ends with null.
    SecurityManager_GetSecurityEngineFactories(manager.p, &list, &count);
    VQSObject found = nullptr;
    for (int32_t i = 0; i < count && !found; ++i) {
        TBWChar *n = nullptr;
        SecurityEngineFactory_GetNameW(list[i], &n);
        if (take(n) == name) {
            found = list[i];
            // The match needs a reference of its own, since the list's references are given up
            // below.
            VQSObject_AddRef(found);
        }
    }
    VQSObject_ReleaseRefList(list, count);
    return found;
}

// The fixture's helpers return raw references that the caller owns; the tests wrap them in Obj or
// release them by hand.
class Adapter : public ::testing::Test {
  protected:
    // One old engine for the whole program, registered once under "FakeOld".
    static void SetUpTestSuite() {
        // The name is set before the registration because the adapter decides during it whether to
        // make a factory, as the test of the nameless engine shows.
        fakeold::state().name = u"FakeOld";
        old = fakeold::register_old_engine(u"FakeOld");
    }
    void SetUp() override {
        ASSERT_NE(old, nullptr);
        factory.p = factory_named(u"FakeOld");
        ASSERT_NE(factory.p, nullptr) << "the adapter registers a factory for the old engine";
        // The lock is held to the end of SetUp. The resets keep a refused or replaced signer of
        // one test from reaching the next; the engine's name isn't among them, so a test that
        // changes it has to put it back.
        std::lock_guard<std::mutex> g(fakeold::state().lock);
        fakeold::state().identities = {u"Ann Smith, ann@example.org", u"Bob"};
        fakeold::state().updateResult = 0;
        fakeold::state().updatedSigner.clear();
    }
    // Returns a new engine whose reference goes to the caller. The check is an EXPECT since ASSERT
    // can't be used in a function that returns a value. The SignatureType item is looked for again
    // in the signing test, on the old engine's side.
    VQSObject make_engine() {
        Obj data(VQSObject_AllocateObjectW(u"com.vexo.StringDictionary", 0x01010300u, -1, 0));
        StringDictionary_SetStringItemW(data.p, u"SignatureType", u"Sign");
        VQSObject e = nullptr;
        EXPECT_EQ(SecurityEngineFactory_CreateSecurityEngine(factory.p, data.p, &e), 0);
        return e;
    }
    // The caller gets one reference for each certificate and must release them all, including
    // those it has no use for.
    std::vector<VQSObject> certificates(VQSObject engine) {
        Obj store;
        EXPECT_EQ(SecurityEngine_GetStoreW(engine, u"DefaultStore", store.out()), 0);
        uint32_t handled = 0;
        VQSObject *list = nullptr;
        int32_t count = 0;
        EXPECT_EQ(Store_GetCertificatesEx(store.p, 0, &handled, &list, &count), 0);
        std::vector<VQSObject> out(list, list + count);
        // Just the array is freed here; the references in it live on in the returned vector.
        std::free(list);
        return out;
    }
    static VQSObject old;
    // Fetched anew for each test, as the framework builds a fixture object per test, while the old
    // engine is shared.
    Obj factory;
};
VQSObject Adapter::old = nullptr;

TEST_F(Adapter, TheFactoryTakesTheOldEnginesNameDescriptionStatusAndParameters) {
    uint32_t status = 0;
    ASSERT_EQ(SecurityEngineFactory_GetStatus(factory.p, &status), 0);
    EXPECT_EQ(status, 3u) << "flags bit 0 set";
    TBWChar *info = nullptr;
    ASSERT_EQ(SecurityEngineFactory_GetInfoW(factory.p, 1, &info), 0);
    EXPECT_EQ(take(info), u"An engine of the tests");
    // The label is expected to equal the name. In the mapping that test_signer.cpp checks, a kind
    // of 3 comes from an old kind 4, and 0 from 1 or from a number outside one to four.
    struct Row {
        const char16_t *name;
        uint32_t kind, flags;
    } rows[] = {{u"Alpha", 0, 1}, {u"Beta", 3, 4}, {u"Gamma", 0, 0}};
    for (int32_t i = 0; i < 3; ++i) {
        TBWChar *name = nullptr, *label = nullptr, *description = nullptr, *def = nullptr, **values = nullptr;
        int32_t valueCount = 0;
        // No row expects 99, so a call that leaves either value unwritten fails the test.
        uint32_t kind = 99, flags = 99;
        ASSERT_EQ(SecurityEngineFactory_GetParamInfoW(factory.p, i, &name, &label, &description, &kind, &values,
                                                      &valueCount, &def, &flags),
                  0);
        EXPECT_EQ(take(name), rows[i].name);
        EXPECT_EQ(take(label), rows[i].name);
        // Description and default are taken just to free them; their contents are not compared.
        take(description);
        take(def);
        EXPECT_EQ(kind, rows[i].kind);
        EXPECT_EQ(flags, rows[i].flags);
    }
}

TEST_F(Adapter, AnOldEngineWithoutANameGetsNoFactory) {
    {
        // The lock covers the assignment alone, so the registration below runs with the mutex
        // free. The name stays empty for that one call and is restored right after it, before the
        // other tests need it.
        std::lock_guard<std::mutex> g(fakeold::state().lock);
        fakeold::state().name = u"";
    }
    Obj nameless(fakeold::register_old_engine(u"Nameless"));
    {
        std::lock_guard<std::mutex> g(fakeold::state().lock);
        fakeold::state().name = u"FakeOld";
    }
    // Registering the old engine itself still succeeds; what is missing is the adapter's factory.
    ASSERT_NE(nameless.p, nullptr);
    // Since take turns null into an empty string, this search would find a factory with an empty
    // name as well as one without a name.
    Obj none(factory_named(u""));
    EXPECT_EQ(none.p, nullptr);
}

TEST_F(Adapter, TheStoreListsTheIdentitiesAsCertificatesWithTheirNames) {
    Obj engine(make_engine());
    // The test takes 0 as the answer for "is an instance".
    ASSERT_TRUE(VQSObject_IsInstanceOfW(engine.p, tb::oldseal::kEngineClass) == 0);
    TBWChar **locations = nullptr;
    int32_t count = 0;
    ASSERT_EQ(SecurityEngine_GetDefaultStoreLocationListW(engine.p, &locations, &count), 0);
    ASSERT_EQ(count, 1);
    // take frees the one text, then the array that held it is freed on its own.
    EXPECT_EQ(take(locations[0]), u"DefaultStore");
    cp_freeW(locations);

    std::vector<VQSObject> certs = certificates(engine.p);
    ASSERT_EQ(certs.size(), 2u);
    struct Expect {
        const char16_t *common, *address, *full;
    } expect[] = {{u"Ann Smith", u"ann@example.org", u"Full Ann Smith, ann@example.org"}, {u"Bob", u"", u"Full Bob"}};
    for (size_t i = 0; i < certs.size(); ++i) {
        uint32_t code = 0, status = 0;
        ASSERT_EQ(Certificate_GetStatus(certs[i], &code, &status), 0);
        // Bit 0 marks an identity of the user; the certificate taken from a signature is expected
        // to have status 0 instead.
        EXPECT_EQ(status & 1u, 1u);
        Obj name;
        ASSERT_EQ(Certificate_GetDistinguishedName(certs[i], 0, &code, name.out()), 0);
        ASSERT_NE(name.p, nullptr);
        TBWChar *v = nullptr;
        DistinguishedName_GetW(name.p, 2, 0, &v);
        EXPECT_EQ(take(v), expect[i].common);
        DistinguishedName_GetW(name.p, 3, 0, &v);
        EXPECT_EQ(take(v), expect[i].address);
        DistinguishedName_GetW(name.p, 1, 0, &v);
        EXPECT_EQ(take(v), expect[i].full);
        VQSObject_ReleaseRef(certs[i]);
    }
}

TEST_F(Adapter, CertificatesSignThroughTheOldEngineAndSignaturesVerifyThere) {
    Obj engine(make_engine());
    std::vector<VQSObject> certs = certificates(engine.p);
    ASSERT_FALSE(certs.empty());
    Obj cert(certs[0]);
    // The first certificate already belongs to cert, so the loop starts at 1 to avoid releasing it
    // twice.
    for (size_t i = 1; i < certs.size(); ++i) VQSObject_ReleaseRef(certs[i]);

    const std::string data = "the signed bytes";
    uint8_t *blob = nullptr;
    int32_t blobLength = 0;
    // Starts at 7 so that the 0 expected below must have been written by the call.
    uint32_t code = 7;
    ASSERT_EQ(Certificate_SignMessage(cert.p, reinterpret_cast<const uint8_t *>(data.data()),
                                      static_cast<int32_t>(data.size()), nullptr, &code, &blob, &blobLength),
              0);
    EXPECT_EQ(code, 0u);
    // The blob is copied by its length, as bytes without a terminator, before it is freed.
    std::string signedBlob(reinterpret_cast<char *>(blob), static_cast<size_t>(blobLength));
    cp_freeW(blob);
    // The fake builds a blob as "signed:", the signer, a colon and the data, which lets the test
    // read from it who signed what.
    EXPECT_EQ(signedBlob, "signed:Ann Smith, ann@example.org:" + data);
    {
        std::lock_guard<std::mutex> g(fakeold::state().lock);
        EXPECT_NE(fakeold::state().lastNames.find(u"SignatureType"), std::u16string::npos)
            << "the engine's init data reach the old engine";
    }

    // The scratch form has no signer, so the old engine verifies against an empty signer:
    // a blob signed by "" for the data verifies, the other one does not.
    struct Case {
        // The second case fails because its blob names Ann Smith, the third because the data have
        // one byte more than the blob was made for.
        std::string blob, data;
        uint32_t status;
    } cases[] = {{"signed::" + data, data, 0}, {signedBlob, data, 0x1}, {"signed::" + data, data + "!", 0x1}};
    for (const Case &c : cases) {
        Obj sig;
        ASSERT_EQ(SecurityEngine_GetSignatureFromBlob(engine.p, reinterpret_cast<const uint8_t *>(c.blob.data()),
                                                      static_cast<int32_t>(c.blob.size()), sig.out()),
                  0);
        Obj none;
        // A missing signer is no error: the call succeeds and gives null.
        EXPECT_EQ(Signature_GetSigningCert(sig.p, none.out()), 0);
        EXPECT_EQ(none.p, nullptr) << "no signer on the form: no signing certificate";
        Obj state;
        ASSERT_EQ(Signature_VerifyStart(sig.p, nullptr, state.out()), 0);
        // Feeding the data in two pieces checks that they are joined before the old engine sees
        // them. The 16 bytes go as 8 and 8, the 17 of the last case as 8 and 9.
        size_t half = c.data.size() / 2;
        ASSERT_EQ(Signature_VerifyNext(sig.p, state.p, reinterpret_cast<const uint8_t *>(c.data.data()),
                                       static_cast<int32_t>(half)),
                  0);
        ASSERT_EQ(Signature_VerifyNext(sig.p, state.p, reinterpret_cast<const uint8_t *>(c.data.data()) + half,
                                       static_cast<int32_t>(c.data.size() - half)),
                  0);
        uint32_t status = 0xFFu;
        ASSERT_EQ(Signature_VerifyEnd(sig.p, state.p, nullptr, &status), 0);
        EXPECT_EQ(status, c.status);
        // Read after VerifyEnd, and expected for the failing cases too.
        TBWChar *info = nullptr;
        Signature_GetInfoW(sig.p, 1, &info);
        EXPECT_EQ(take(info), u"Demographics: checked");
    }
}

TEST_F(Adapter, AnUnconfirmedSignerSignsNothing) {
    Obj engine(make_engine());
    std::vector<VQSObject> certs = certificates(engine.p);
    ASSERT_FALSE(certs.empty());
    Obj cert(certs[0]);
    for (size_t i = 1; i < certs.size(); ++i) VQSObject_ReleaseRef(certs[i]);
    {
        std::lock_guard<std::mutex> g(fakeold::state().lock);
        // Set after the certificates are listed, so it is the signing step that meets the refusal.
        fakeold::state().updateResult = 10;
    }
    uint8_t *blob = nullptr;
    int32_t blobLength = 0;
    uint32_t code = 0;
    const uint8_t data[] = "x";
    // The refusal is not a failed call: the result is 0, while code becomes 1 and no blob is
    // given. The length 1 leaves out the terminator of "x".
    ASSERT_EQ(Certificate_SignMessage(cert.p, data, 1, nullptr, &code, &blob, &blobLength), 0);
    EXPECT_EQ(code, 1u);
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(blobLength, 0);
}

TEST_F(Adapter, AnUpdatedSignerIsTheOneThatSigns) {
    Obj engine(make_engine());
    std::vector<VQSObject> certs = certificates(engine.p);
    ASSERT_EQ(certs.size(), 2u);
    // Bob's certificate is the one under test; the other is released at once.
    Obj cert(certs[1]);
    VQSObject_ReleaseRef(certs[0]);
    {
        std::lock_guard<std::mutex> g(fakeold::state().lock);
        fakeold::state().updatedSigner = u"Robert Roe, rob@example.org";
    }
    uint8_t *blob = nullptr;
    int32_t blobLength = 0;
    uint32_t code = 0;
    const uint8_t data[] = "x";
    ASSERT_EQ(Certificate_SignMessage(cert.p, data, 1, nullptr, &code, &blob, &blobLength), 0);
    std::string got(reinterpret_cast<char *>(blob), static_cast<size_t>(blobLength));
    cp_freeW(blob);
    // Bob's certificate was used, yet the blob names the signer that the update returned.
    EXPECT_EQ(got, "signed:Robert Roe, rob@example.org:x");
}

TEST_F(Adapter, AFormsSignerBecomesTheSignaturesCertificate) {
    // The engine works for a signature item whose signer and full name the form gives.
    VQSObject root = nullptr;
    ASSERT_EQ(ZFLCreateFormW(u"6.5.0", u"page1", &root), 0);
    // The page is taken as the second child of the form's root.
    VQSObject page = ZFLGetNext(ZFLGetChildren(root));
    VQSObject item = ZFLCreateW(page, 1, u"signature", nullptr, nullptr, u"sig");
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(ZFLSetLiteralByRefW(item, u"signer", 0, u"Carl Dee, carl@example.org"), 0);
    ASSERT_EQ(ZFLSetLiteralByRefW(item, u"fullname", 0, u"Carl D. Dee"), 0);
    Obj engine(make_engine());
    // The engine takes objects as data, so the form item, a plain pointer, travels inside a
    // VQSUserData. It is set before the signature is made from the blob.
    Obj holder(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0));
    ASSERT_EQ(VQUDSetInterface(holder.p, item), 0);
    ASSERT_EQ(SecurityEngine_SetObjectDataW(engine.p, u"formNodeP", holder.p), 0);

    const std::string blob = "signed:Carl Dee, carl@example.org:data";
    Obj sig;
    ASSERT_EQ(SecurityEngine_GetSignatureFromBlob(engine.p, reinterpret_cast<const uint8_t *>(blob.data()),
                                                  static_cast<int32_t>(blob.size()), sig.out()),
              0);
    Obj cert;
    ASSERT_EQ(Signature_GetSigningCert(sig.p, cert.out()), 0);
    ASSERT_NE(cert.p, nullptr);
    uint32_t code = 0, status = 7;
    ASSERT_EQ(Certificate_GetStatus(cert.p, &code, &status), 0);
    EXPECT_EQ(status, 0u) << "a signature's certificate is no identity of the user";
    Obj name;
    ASSERT_EQ(Certificate_GetDistinguishedName(cert.p, 0, &code, name.out()), 0);
    ASSERT_NE(name.p, nullptr);
    // Component 1 comes from the item's fullname, here without the "Full " that the store's
    // certificates have; 2 and 3 come from splitting its signer.
    for (auto [component, expected] : {std::pair<uint32_t, const char16_t *>{1, u"Carl D. Dee"},
                                       {2, u"Carl Dee"},
                                       {3, u"carl@example.org"}}) {
        TBWChar *v = nullptr;
        DistinguishedName_GetW(name.p, component, 0, &v);
        EXPECT_EQ(take(v), expected);
    }
    // The old engine verifies against the form's signer.
    uint32_t verdict = 9;
    const std::string data = "data";
    // The one-call form of the verification, with the 4 bytes of "data"; verdict starts at 9 so
    // that the 0 has to be written.
    ASSERT_EQ(Signature_Verify(sig.p, reinterpret_cast<const uint8_t *>(data.data()), 4, nullptr, &verdict), 0);
    EXPECT_EQ(verdict, 0u);
    // The objects go before the form their signature item is in.
    name.reset();
    cert.reset();
    sig.reset();
    ZFLDestroy(root);
}

TEST_F(Adapter, ACertificateIsFoundByItsIdentity) {
    Obj engine(make_engine());
    Obj store;
    ASSERT_EQ(SecurityEngine_GetStoreW(engine.p, u"DefaultStore", store.out()), 0);
    // The whole identity is compared, so "Ann Smith" alone does not find the one with the address.
    // Not finding it still returns 0, with a null certificate.
    for (auto [name, found] : {std::pair<const char16_t *, bool>{u"Bob", true}, {u"Ann Smith", false}}) {
        uint32_t handled = 0;
        Obj cert;
        ASSERT_EQ(Store_GetCertificateExW(store.p, name, &handled, cert.out()), 0);
        EXPECT_EQ(cert.p != nullptr, found);
    }
}

TEST_F(Adapter, DataPathsOfCertificatesAreNoneAndUnknownKindsFail) {
    TBWChar **names = nullptr, **texts = nullptr;
    // Both counts start at 5, which shows that the call itself sets them to 0.
    int32_t n = 5, t = 5;
    ASSERT_EQ(SecurityEngineFactory_GetDataPathInfoW(factory.p, 1, &names, &n, &texts, &t), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(t, 0);
    // Cleared first, so that error 494 can only stem from the call below.
    xdomtest::clear_errors();
    EXPECT_NE(SecurityEngineFactory_GetDataPathInfoW(factory.p, 4, &names, &n, &texts, &t), 0);
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 494), nullptr);
}

} // namespace

// The environment starts the system before a suite's SetUpTestSuite runs, so the old engine is
// registered in a started system. The framework owns and deletes the environment object.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
