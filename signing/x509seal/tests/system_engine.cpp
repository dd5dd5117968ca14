// The "CryptoAPI" engine through the security C functions: the factory and its data
// paths, hashes against Python's hashlib and RFC 1319, stores by kind, signing whose
// blobs `openssl cms -verify` accepts, blobs of `openssl cms -sign` verified here, the
// own-certificate rule, information texts, certificate data against `openssl x509`,
// names, and revocation lists installed and applied.
#include <sys/stat.h>

#include <openssl/crypto.h>

#include "CRL.h"
#include "DSOMFilter.h"
#include "DSOMFilter_impl.h"
#include "CertificateVerifier.h"
#include "CertificateVerifier_impl.h"
#include "Hash.h"
#include "SecurityEngineFactory.h"
#include "platform/utf.h"
#include "tamberly/tb_messages.h"
#include "platform/x509/x509.h"
#include "winseal_fixture.h"

namespace {

using namespace wstest;

// Two lowercase digits a byte, high half first, so the bytes da 39 give "da39". A count of zero
// gives an empty string without touching the pointer.
std::string hex(const uint8_t *p, int32_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (int32_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// The name goes unquoted into the openssl command lines below, so it must hold no spaces or shell
// characters. Tests share this folder and some of its file names (two of them write odata.bin), so
// a test writes its own input just before using it.
std::string work(const std::string &name) { return places().work + "/" + name; }

// Walks the factories of the security manager and keeps the first one named "CryptoAPI". The
// result holds a null object when there is none, which the callers check with ASSERT_NE before
// they use it.
Ref factory() {
    Ref manager;
    EXPECT_EQ(SecurityManager_GetSingleton(manager.out()), 0);
    VQSObject *list = nullptr;
    int32_t n = 0;
    EXPECT_EQ(SecurityManager_GetSecurityEngineFactories(manager.o, &list, &n), 0);
    Ref found;
    for (int32_t i = 0; i < n; ++i) {
        TBWChar *name = nullptr;
        SecurityEngineFactory_GetNameW(list[i], &name);
        // The loop runs on after a match so that the name of each factory is taken; the test on
        // found.o keeps the first match from being overwritten and its reference from being lost.
        if (take(name) == u"CryptoAPI" && !found.o) {
            // Releasing the list below gives up the references it holds, so the factory that is
            // returned needs one of its own.
            VQSObject_AddRef(list[i]);
            found.o = list[i];
        }
    }
    if (list) VQSObject_ReleaseRefList(list, n);
    return found;
}

// Gives the paths the factory reports for one selector value, in the factory's order, which the
// tests rely on when they look at the end of the list. Paths and texts come as two parallel arrays
// that must be equally long.
std::vector<std::u16string> data_paths(VQSObject f, uint32_t which) {
    TBWChar **paths = nullptr, **texts = nullptr;
    int32_t np = 0, nt = 0;
    EXPECT_EQ(SecurityEngineFactory_GetDataPathInfoW(f, which, &paths, &np, &texts, &nt), 0);
    EXPECT_EQ(np, nt);
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < np; ++i) out.push_back(take(paths[i]));
    // The texts aren't compared with anything, only freed. The strings go one by one before the
    // two arrays that point to them.
    for (int32_t i = 0; i < nt; ++i) cp_freeW(texts[i]);
    zt_free(paths);
    zt_free(texts);
    return out;
}

TEST(CryptoAPIFactory, IsRegisteredWithItsParameters) {
    Ref f = factory();
    ASSERT_NE(f.o, nullptr);
    TBWChar *info = nullptr;
    ASSERT_EQ(SecurityEngineFactory_GetInfoW(f.o, 1, &info), 0);
    EXPECT_EQ(take(info), u"Uses the certificates and libraries associated with Internet Explorer");
    uint32_t status = 0;
    EXPECT_EQ(SecurityEngineFactory_GetStatus(f.o, &status), 0);
    EXPECT_EQ(status, 1u);
    // One expected answer of SecurityEngineFactory_GetParamInfoW. The position in the table is the
    // parameter index passed to the call, so the rows must stay in the factory's order.
    struct Param {
        std::u16string name, label, def;
        uint32_t kind, flags;
        std::vector<std::u16string> choices;
    };
    const Param expected[] = {
        {u"csp", u"Service Provider", u"Microsoft Base Cryptographic Provider v1.0", 0, 2, {}},
        {u"csptype", u"Service Provider Type", u"rsa_full", 2, 6, {u"rsa_full", u"rsa_sig", u"dss", u"dss_dh", u"fortezza"}},
        // New signatures never use SHA-1 or MD5, so only the digests they may use are offered.
        {u"hashalg", u"Hash Algorithm", u"sha256", 1, 2, {u"sha256", u"sha384", u"sha512"}},
    };
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        TBWChar *name = nullptr, *label = nullptr, *desc = nullptr, *def = nullptr, **choices = nullptr;
        int32_t nc = 0;
        uint32_t kind = 0, flags = 0;
        ASSERT_EQ(SecurityEngineFactory_GetParamInfoW(f.o, i, &name, &label, &desc, &kind, &choices, &nc, &def, &flags),
                  0);
        EXPECT_EQ(take(name), expected[i].name);
        EXPECT_EQ(take(label), expected[i].label);
        // The description is the one string whose wording isn't checked; it is still taken like
        // the other strings the call hands out.
        take(desc);
        EXPECT_EQ(take(def), expected[i].def);
        EXPECT_EQ(kind, expected[i].kind);
        EXPECT_EQ(flags, expected[i].flags);
        // The choices are compared as a whole, so their order and number count too. For "csp" the
        // expected list is empty, which means a count of 0.
        std::vector<std::u16string> got;
        for (int32_t k = 0; k < nc; ++k) got.push_back(take(choices[k]));
        zt_free(choices);
        EXPECT_EQ(got, expected[i].choices);
    }
}

// The engine's own paths come after whatever else the list holds, so the test counts back from the
// end and leaves the length of the front part open.
TEST(CryptoAPIFactory, DataPathInfoAppendsTheEnginePaths) {
    Ref f = factory();
    ASSERT_NE(f.o, nullptr);
    // Compares whole strings: a list with "KeyUsage" in it doesn't count as having "KeyUsage:
    // All".
    auto has = [](const std::vector<std::u16string> &v, const std::u16string &s) {
        for (auto &x : v)
            if (x == s) return true;
        return false;
    };
    std::vector<std::u16string> all = data_paths(f.o, 1);
    // size() is unsigned, so the subtraction below would wrap round on a shorter list; the
    // assertion ends the test first. With 20 paths, for example, index 2 has to be
    // "BasicConstraints" and index 19 "InhibitAnyPolicy".
    ASSERT_GE(all.size(), 18u);
    EXPECT_EQ(all[all.size() - 18], u"BasicConstraints");
    EXPECT_EQ(all.back(), u"InhibitAnyPolicy");
    // This selector ends in two engine paths, "KeyUsage" and "Policies", without the "KeyUsage:
    // All" form; the selectors 0x10001 and 2 are checked for absent paths only.
    std::vector<std::u16string> valid = data_paths(f.o, 0x20001);
    ASSERT_GE(valid.size(), 2u);
    EXPECT_EQ(valid[valid.size() - 2], u"KeyUsage");
    EXPECT_EQ(valid.back(), u"Policies");
    EXPECT_FALSE(has(valid, u"KeyUsage: All"));
    EXPECT_FALSE(has(data_paths(f.o, 0x10001), u"KeyUsage: All"));
    EXPECT_FALSE(has(data_paths(f.o, 2), u"PhysicalCRLCount"));
    std::vector<std::u16string> crl = data_paths(f.o, 4);
    ASSERT_GE(crl.size(), 4u);
    EXPECT_EQ(crl[crl.size() - 4], u"PhysicalCRLCount");
    EXPECT_EQ(crl.back(), u"IssuingDistributionPoint: 0");
}

// Hashes a message given in pieces, with one HashNext call for each piece, and returns the digest
// in hex. An empty list of pieces makes no HashNext call at all and so gives the digest of the
// empty message.
std::string digest(VQSObject e, const std::u16string &alg, const std::vector<std::string> &pieces) {
    Ref hash, state;
    EXPECT_EQ(SecurityEngine_GetHashW(e, alg.c_str(), hash.out()), 0);
    // An algorithm the engine doesn't know isn't an error: the call above still has to return 0,
    // but hands out no object. The "sha256" case of the next test expects this "none".
    if (!hash.o) return "none";
    EXPECT_EQ(Hash_HashStart(hash.o, state.out()), 0);
    for (const std::string &p : pieces)
        EXPECT_EQ(Hash_HashNext(hash.o, state.o, reinterpret_cast<const uint8_t *>(p.data()),
                                static_cast<int32_t>(p.size())),
                  0);
    uint8_t *d = nullptr;
    int32_t n = 0;
    EXPECT_EQ(Hash_HashEnd(hash.o, state.o, &d, &n), 0);
    std::string out = hex(d, n);
    zt_free(d);
    return out;
}

TEST(CryptoAPIEngine, HashesAreThoseOfThePublishedAlgorithms) {
    Ref e = engine();
    TBWChar **names = nullptr;
    int32_t n = 0;
    ASSERT_EQ(SecurityEngine_GetHashAlgorithmsW(e.o, &names, &n), 0);
    std::vector<std::u16string> got;
    for (int32_t i = 0; i < n; ++i) got.push_back(take(names[i]));
    zt_free(names);
    // Order counts here. SHA-256 isn't offered as a hash object, although the signing tests below
    // show the engine signing with it.
    EXPECT_EQ(got, (std::vector<std::u16string>{u"sha1", u"md5", u"md2"}));
    std::string big(1000, '\0');
    // The cast keeps the low byte, as "&255" does in the Python line below: i = 36 gives 255 and i
    // = 37 gives 262, kept as 6. Both formulas must change together, or the digests no longer
    // belong to the same bytes.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
    // SHA-1 and MD5 computed by Python's hashlib at test time.
    std::string py = sh("python3 -c \"import hashlib; b=bytes((i*7+3)&255 for i in range(1000)); "
                        "print(hashlib.sha1(b).hexdigest(), hashlib.md5(b).hexdigest(), "
                        "hashlib.sha1(b'abc').hexdigest(), hashlib.md5(b'abc').hexdigest())\"");
    std::istringstream words(py);
    std::string sha1Big, md5Big, sha1Abc, md5Abc;
    words >> sha1Big >> md5Big >> sha1Abc >> md5Abc;
    // The words are read in the order Python prints them, so a last word that isn't empty shows
    // that the other three arrived too. Without this check a missing python3 would show up as four
    // wrong digests.
    ASSERT_FALSE(md5Abc.empty());
    struct Case {
        std::u16string alg;
        std::vector<std::string> pieces;
        std::string expected;
    };
    // Splitting a message must not change its digest. The cut at 333 bytes falls inside a 64-byte
    // block (5 * 64 = 320, 13 left over), so the state has to carry a partly filled block from one
    // call to the next.
    const Case cases[] = {
        {u"sha1", {big.substr(0, 333), big.substr(333)}, sha1Big},
        {u"md5", {big}, md5Big},
        {u"sha1", {"a", "bc"}, sha1Abc},
        {u"md5", {"abc"}, md5Abc},
        // RFC 1319's test suite.
        {u"md2", {}, "8350e5a3e24c153df2275c9f80692773"},
        {u"md2", {"a", "bc"}, "da853b0d3f88d99b30283a69e6ded6bb"},
        {u"md2", {"message digest"}, "ab4f496bfb2a530b219ff33031fe06b0"},
        {u"md2",
         {"12345678901234567890123456789012345678901234567890123456789012345678901234567890"},
         "d5976f79d83d3a0dc9806c3c66f3efd8"},
        {u"sha256", {"abc"}, "none"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(utf8(c.alg));
        EXPECT_EQ(digest(e.o, c.alg, c.pieces), c.expected);
    }
}

TEST(CryptoAPIEngine, HashNextAfterHashEndFails) {
    Ref e = engine();
    Ref hash, state;
    ASSERT_EQ(SecurityEngine_GetHashW(e.o, u"sha1", hash.out()), 0);
    ASSERT_EQ(Hash_HashStart(hash.o, state.out()), 0);
    uint8_t *d1 = nullptr, *d2 = nullptr;
    int32_t n1 = 0, n2 = 0;
    // No HashNext came before, so this is the digest of the empty message, the well-known da39...
    // value expected below for SHA-1.
    ASSERT_EQ(Hash_HashEnd(hash.o, state.o, &d1, &n1), 0);
    // Old messages are cleared first so that the 1226 looked for below can only come from the
    // refused HashNext.
    xdomtest::clear_errors();
    EXPECT_EQ(Hash_HashNext(hash.o, state.o, reinterpret_cast<const uint8_t *>("x"), 1), -1);
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 1226), nullptr);
    // Another HashEnd gives the digest again.
    ASSERT_EQ(Hash_HashEnd(hash.o, state.o, &d2, &n2), 0);
    // Equal digests also show that the refused byte "x" left the finished state as it was. The two
    // results are separate buffers and are freed one by one.
    EXPECT_EQ(hex(d1, n1), hex(d2, n2));
    EXPECT_EQ(hex(d1, n1), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    zt_free(d1);
    zt_free(d2);
}

// The location is compared exactly, upper and lower case included: "defaultstore" is refused while
// "DefaultStore" and a null pointer are taken. "MY" is refused too, although a store folder has
// that name.
TEST(CryptoAPIEngine, OnlyTheDefaultStoreLocationIsSupported) {
    Ref e = engine();
    struct Case {
        const TBWChar *location;
        int32_t result;
    };
    const Case cases[] = {{nullptr, 0}, {u"DefaultStore", 0}, {u"MY", -1}, {u"defaultstore", -1}};
    for (const Case &c : cases) {
        Ref store;
        xdomtest::clear_errors();
        EXPECT_EQ(SecurityEngine_GetStoreW(e.o, c.location, store.out()), c.result);
        // The object and the return value must agree: a refused location leaves the out parameter
        // null.
        EXPECT_EQ(store.o != nullptr, c.result == 0);
        if (c.result != 0) {
            EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 1221), nullptr);
        }
    }
}

TEST(CryptoAPIStore, ListsCertificatesByKind) {
    Ref e = engine();
    using L = std::vector<std::u16string>;
    struct Case {
        uint32_t kind;
        L names;
    };
    // MY holds enc.p12 (keyEncipherment only: dropped), leaf.p12, own.p12 (self-issued:
    // not a signing certificate of kind 0; untrusted: dropped from kind 1), revoked.p12
    // (no revocation checks without "DoCRLCheck").
    const Case cases[] = {
        {0, {u"Test Signer", u"Test Revoked"}},
        {1, {u"Test Signer", u"Test Revoked"}},
        {2, {u"Test Intermediate"}},
        {3, {u"Test Root"}},
        {7, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        // The whole list is compared, so the order of the certificates counts as well as which
        // ones are there.
        EXPECT_EQ(listed(e.o, c.kind), c.names);
    }
}

// A filter that rejects "Test Revoked", or stops the listing at the first certificate.
bool g_filterStops = false;
// The return value only says that the call worked; the decision goes out through the two pointers.
// A verdict of -1 drops the certificate and 0 keeps it, while a non-zero stop ends the listing
// whatever the verdict says.
int32_t accept(VQSObject, VQSObject item, uint32_t *stop, int32_t *verdict) {
    *stop = g_filterStops ? 1 : 0;
    *verdict = common_name(item) == u"Test Revoked" ? -1 : 0;
    return 0;
}

TEST(CryptoAPIStore, AFilterChoosesOrStops) {
    Ref e = engine();
    Ref store;
    ASSERT_EQ(SecurityEngine_GetStoreW(e.o, nullptr, store.out()), 0);
    Ref filter(VQSObject_AllocateObjectW(u"com.vexo.security.DSOMFilter", 0x01000300u, -1, 0));
    ASSERT_NE(filter.o, nullptr);
    // The plain C function becomes the Accept procedure of this one filter object. Its parameters
    // must match what the engine passes, since the cast to VQSProc hides a mismatch from the
    // compiler.
    ASSERT_EQ(DSOMFilter_SetObjectProcW(filter.o, reinterpret_cast<VQSProc>(&accept), DSOMFilter_ID_Accept), 0);
    struct Case {
        bool stops;
        uint32_t aborted;
        std::vector<std::u16string> names;
    };
    // Without a stop, kind 0 offers "Test Signer" and "Test Revoked" and the filter drops the
    // second. With a stop at the first certificate, nothing comes back, not even "Test Signer",
    // whose verdict was 0.
    const Case cases[] = {{false, 0, {u"Test Signer"}}, {true, 1, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stops);
        // A function pointer can't carry captured values, so the case reaches the filter through
        // this global. It has to be set before the listing below calls the filter.
        g_filterStops = c.stops;
        VQSObject *list = nullptr;
        int32_t n = 0;
        // No case expects 9, so an out parameter the call forgets to write fails the comparison.
        // Other tests here use the same starting value for that reason.
        uint32_t aborted = 9;
        ASSERT_EQ(Store_GetFilteredCertificates(store.o, 0, filter.o, &aborted, &list, &n), 0);
        EXPECT_EQ(aborted, c.aborted);
        std::vector<std::u16string> names;
        for (int32_t i = 0; i < n; ++i) names.push_back(common_name(list[i]));
        if (list) VQSObject_ReleaseRefList(list, n);
        EXPECT_EQ(names, c.names);
    }
}

TEST(CryptoAPICertificate, StatusFlags) {
    Ref e = engine();
    struct Case {
        uint32_t kind;
        std::u16string name;
        uint32_t flags;
    };
    // The flags are compared as a whole word, so an additional bit fails the test as much as a
    // missing one. The root's 0x6 is the two bits 0x2 and 0x4, without the signer's 0x1.
    const Case cases[] = {{0, u"Test Signer", 0x1}, {3, u"Test Root", 0x6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(utf8(c.name));
        Ref cert = certificate(e.o, c.kind, c.name);
        ASSERT_NE(cert.o, nullptr);
        uint32_t aborted = 9, flags = 0;
        EXPECT_EQ(Certificate_GetStatus(cert.o, &aborted, &flags), 0);
        EXPECT_EQ(aborted, 0u);
        EXPECT_EQ(flags, c.flags);
    }
}

// The functions whose header says no engine carries them out answer -1 with message 144 on
// the engine's own certificate and signature, and hand nothing out; the ones the header
// names instead (Certificate_SignMessage, Signature_Verify) sign and verify.
TEST(CryptoAPICertificate, TheFunctionsNoEngineCarriesOutAnswer144) {
    Ref e = engine();
    Ref cert = certificate(e.o, 0, u"Test Signer");
    ASSERT_NE(cert.o, nullptr);
    const std::string data = "<form>the signed bytes</form>\n";
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    const auto length = static_cast<int32_t>(data.size());
    // Looks for the message and then clears the list, so that each refused call has to raise its
    // own and can't pass on the one left by the call before.
    auto refused = [](const char *name) {
        SCOPED_TRACE(name);
        EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), TB_MSG_UNIMPLEMENTED), nullptr);
        xdomtest::clear_errors();
    };
    xdomtest::clear_errors();
    uint32_t code = 0;
    uint8_t *blob = nullptr;
    int32_t n = 0;
    EXPECT_EQ(Certificate_HashAndSignMessage(cert.o, "sha256", bytes, length, nullptr, &code, &blob, &n), -1);
    EXPECT_EQ(blob, nullptr);
    refused("Certificate_HashAndSignMessage");
    EXPECT_EQ(Certificate_Delete(cert.o), -1);
    refused("Certificate_Delete");
    // Signing after the refused calls shows that they did no harm to the certificate object, and
    // gives the blob that the signature half of the test needs.
    const std::string signedBlob = sign(cert.o, data);
    ASSERT_FALSE(signedBlob.empty());
    Ref sig = signature(e.o, signedBlob);
    ASSERT_NE(sig.o, nullptr);
    uint32_t status = 0;
    EXPECT_EQ(Signature_HashAndVerifyMessage(sig.o, "sha256", bytes, length, &code, &status), -1);
    refused("Signature_HashAndVerifyMessage");
    EXPECT_EQ(verify(e.o, signedBlob, data), 0u);
    // The certificate is still in its store.
    Ref again = certificate(e.o, 0, u"Test Signer");
    EXPECT_NE(again.o, nullptr);
}

TEST(CryptoAPISigning, OpensslAcceptsTheBlobAndAChangedByteIsCaught) {
    Ref e = engine();
    Ref cert = certificate(e.o, 0, u"Test Signer");
    ASSERT_NE(cert.o, nullptr);
    std::string data = "<form>the signed bytes</form>\n";
    std::string blob = sign(cert.o, data);
    ASSERT_FALSE(blob.empty());
    write_file(work("blob.der"), blob);
    write_file(work("data.bin"), data);
    int st = -1;
    // The signature is detached, so the data is passed with -content, and -binary keeps its line
    // ends unchanged. Only the root is given as trusted: the intermediate has to come out of the
    // blob. "-purpose any" lifts the S/MIME purpose check that the command makes by default.
    sh("openssl cms -verify -binary -inform DER -in " + work("blob.der") + " -content " + work("data.bin") +
           " -CAfile " + work("root.pem") + " -purpose any -out /dev/null 2>&1",
       &st);
    EXPECT_EQ(st, 0);
    std::string printed = sh("openssl cms -cmsout -print -inform DER -in " + work("blob.der"));
    EXPECT_NE(printed.find("sha256"), std::string::npos);
    // The blob must not carry the data itself. With no signed attributes either, checked next, the
    // signature value covers the digest of the content directly.
    EXPECT_NE(printed.find("eContent: <ABSENT>"), std::string::npos);
    EXPECT_NE(printed.find("signedAttrs:\n          <ABSENT>"), std::string::npos) << printed;
    EXPECT_EQ(verify(e.o, blob, data), 0u);
    std::string changed = data;
    // Flips the lowest bit of the "r" in "<form>", which becomes "s": the length stays the same
    // and only the digest can tell.
    changed[3] ^= 1;
    // Only bit 0x1 is looked at, so the test doesn't depend on which other bits the engine sets
    // along with it.
    EXPECT_EQ(verify(e.o, blob, changed) & 0x1u, 0x1u);
    // Empty content signs and verifies too.
    std::string empty = sign(cert.o, "");
    EXPECT_EQ(verify(e.o, empty, ""), 0u);
}

TEST(CryptoAPISigning, TruncateCertChainPutsOnlyTheSigner) {
    struct Case {
        const char16_t *value;
        size_t certs;
    };
    // The value is compared exactly: "Yes" with a capital counts as not set. The full count of 3
    // is the signer, the intermediate and the root.
    const Case cases[] = {{u"yes", 1}, {u"Yes", 3}, {nullptr, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? utf8(c.value) : "absent");
        Ref e = c.value ? engine({{u"TruncateCertChain", c.value}}) : engine();
        Ref cert = certificate(e.o, 0, u"Test Signer");
        ASSERT_NE(cert.o, nullptr);
        write_file(work("trunc.der"), sign(cert.o, "x"));
        std::string certs = sh("openssl pkcs7 -inform DER -in " + work("trunc.der") + " -print_certs -noout");
        size_t count = 0;
        // The openssl output has one "subject=" for each certificate in the blob, so counting them
        // counts the certificates. Searching on from at + 1 steps past the match just counted.
        for (size_t at = certs.find("subject="); at != std::string::npos; at = certs.find("subject=", at + 1)) ++count;
        EXPECT_EQ(count, c.certs);
    }
}

TEST(CryptoAPISigning, NewSignaturesUseSha256OrStronger) {
    struct Case {
        const char16_t *hashalg;
        const char *digest;
    };
    // Weak or unusable requests don't fail, they fall back to sha256, as a missing parameter does.
    // "SHA-512" shows that case and hyphen in the name don't matter.
    const Case cases[] = {{u"sha1", "sha256"},     {u"md5", "sha256"},     {u"md5md5", "sha256"},
                          {u"sha384", "sha384"},   {u"SHA-512", "sha512"}, {nullptr, "sha256"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hashalg ? utf8(c.hashalg) : "absent");
        Ref e = c.hashalg ? engine({{u"hashalg", c.hashalg}}) : engine();
        Ref cert = certificate(e.o, 0, u"Test Signer");
        ASSERT_NE(cert.o, nullptr);
        std::string blob = sign(cert.o, "digest");
        write_file(work("digest.der"), blob);
        std::string printed = sh("openssl cms -cmsout -print -inform DER -in " + work("digest.der"));
        // The search begins at the signer's own "digestAlgorithm:" entry. The colon matters: the
        // set near the top of the blob is printed as "digestAlgorithms:" and must not match.
        size_t at = printed.find("digestAlgorithm:");
        ASSERT_NE(at, std::string::npos);
        EXPECT_NE(printed.find(std::string("algorithm: ") + c.digest, at), std::string::npos);
        EXPECT_EQ(verify(e.o, blob, "digest"), 0u);
    }
}

// A verifier that takes every decision over (stops the chain with status 0).
int32_t deciding_certificate(VQSObject, VQSObject, uint32_t, uint32_t, uint32_t *stop, uint32_t *status) {
    *stop = 1;
    *status = 0;
    return 0;
}
// Gives the same answer as the function above, for the step that judges the signature value. Both
// procedures are needed so that the verifier tries to take over the whole verification, not the
// chain alone.
int32_t deciding_signature(VQSObject, VQSObject, uint32_t, uint32_t, uint32_t *stop, uint32_t *status) {
    *stop = 1;
    *status = 0;
    return 0;
}

TEST(CryptoAPISignature, AVerifierCannotHideAChangedValue) {
    Ref e = engine();
    Ref cert = certificate(e.o, 0, u"Test Signer");
    ASSERT_NE(cert.o, nullptr);
    std::string blob = sign(cert.o, "decided");
    Ref manager;
    ASSERT_EQ(SecurityManager_GetSingleton(manager.out()), 0);
    Ref verifier(VQSObject_AllocateObjectW(u"com.vexo.security.CertificateVerifier", 0x01010300u, -1, 0));
    ASSERT_NE(verifier.o, nullptr);
    ASSERT_EQ(CertificateVerifier_SetObjectProcW(verifier.o, reinterpret_cast<VQSProc>(&deciding_certificate),
                                                 CertificateVerifier_ID_VerifyCertificate),
              0);
    ASSERT_EQ(CertificateVerifier_SetObjectProcW(verifier.o, reinterpret_cast<VQSProc>(&deciding_signature),
                                                 CertificateVerifier_ID_VerifySignature),
              0);
    // The manager is a singleton, so from here on the verifier acts on verifications in the whole
    // program. The test takes it out again at its end so that later tests meet the engine's own
    // verdicts.
    ASSERT_EQ(SecurityManager_RegisterCertificateVerifier(manager.o, verifier.o), 0);
    struct Case {
        std::string data;
        uint32_t status;
    };
    // The verifier answers 0 in both cases. For the signed text the result is 0x10000 alone; for
    // "Decided", with one letter changed, bit 0x1 is added, so the engine's own check of the value
    // gets through despite the verifier.
    const Case cases[] = {{"decided", 0x10000}, {"Decided", 0x10001}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data);
        // Each case gets a new signature object, so the stored status read below can't be left
        // over from the case before.
        Ref sig = signature(e.o, blob);
        Ref state;
        uint32_t handled = 0, status = 0, stored = 0;
        ASSERT_EQ(Signature_VerifyStart(sig.o, &handled, state.out()), 0);
        ASSERT_EQ(Signature_VerifyNext(sig.o, state.o, reinterpret_cast<const uint8_t *>(c.data.data()),
                                       static_cast<int32_t>(c.data.size())),
                  0);
        ASSERT_EQ(Signature_VerifyEnd(sig.o, state.o, &handled, &status), 0);
        EXPECT_NE(handled, 0u);
        EXPECT_EQ(status, c.status);
        // The stored word, from which the security manager takes the signature's state.
        EXPECT_EQ(Signature_GetStatus(sig.o, &stored), 0);
        EXPECT_EQ(stored, c.status);
    }
    EXPECT_EQ(SecurityManager_DeregisterCertificateVerifier(manager.o, verifier.o), 0);
}

TEST(CryptoAPISignature, BlobsOfOpensslVerifyHere) {
    Ref e = engine();
    std::string data = "bytes signed by openssl\n";
    write_file(work("odata.bin"), data);
    struct Case {
        const char *options;
        uint32_t status;
    };
    // The statuses are compared exactly, so a SHA-1 blob must come out without the 0x20000 that
    // the MD5 blobs get. "-noattr" signs the content digest directly; without it the signature
    // covers attributes that contain the digest, and both forms have to be read.
    const Case cases[] = {
        {"-md sha256", 0},
        {"-md sha256 -noattr", 0},
        {"-md sha1", 0},
        // MD5 signatures are read, flagged as weak.
        {"-md md5", 0x20000},
        {"-md md5 -noattr", 0x20000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        int st = -1;
        // The blob carries the signer and, through -certfile, the intermediate. The root isn't put
        // in, so the engine has to find it in its stores to reach status 0.
        sh("openssl cms -sign -binary " + std::string(c.options) + " -in " + work("odata.bin") + " -signer " +
               work("leaf.pem") + " -inkey " + work("leaf.key") + " -certfile " + work("inter.pem") +
               " -outform DER -out " + work("oblob.der") + " 2>&1",
           &st);
        ASSERT_EQ(st, 0);
        std::string blob = read_file(work("oblob.der"));
        EXPECT_EQ(verify(e.o, blob, data), c.status);
        // One added byte must break the value. Only bit 0x1 is tested, because the MD5 cases may
        // keep their 0x20000 beside it.
        EXPECT_EQ(verify(e.o, blob, data + "!") & 0x1u, 0x1u);
    }
}

TEST(CryptoAPISignature, OwnCertificateRuleNeedsTheSameCertificateWithItsKey) {
    Ref e = engine();
    std::string data = "own";
    write_file(work("own.bin"), data);
    struct Case {
        const char *name;
        uint32_t status;
    };
    // own.pem is in MY with its key; twin.pem has the same name and another key.
    const Case cases[] = {{"own", 0}, {"twin", 0x80}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int st = -1;
        // No -certfile here, so the blob holds just the one certificate. The two cases differ only
        // in the certificate and key used, and so any difference in the status comes from those.
        sh("openssl cms -sign -binary -noattr -md sha256 -in " + work("own.bin") + " -signer " + work(c.name) +
               ".pem -inkey " + work(c.name) + ".key -outform DER -out " + work("own.der") + " 2>&1",
           &st);
        ASSERT_EQ(st, 0);
        EXPECT_EQ(verify(e.o, read_file(work("own.der")), data), c.status);
    }
}

TEST(CryptoAPISignature, BlobsThatAreNoSignaturesAreRefused) {
    Ref e = engine();
    write_file(work("odata.bin"), "bytes");
    int st = -1;
    sh("openssl cms -sign -binary -nocerts -in " + work("odata.bin") + " -signer " + work("leaf.pem") + " -inkey " +
           work("leaf.key") + " -outform DER -out " + work("nocert.der") + " 2>&1",
       &st);
    ASSERT_EQ(st, 0);
    sh("openssl cms -data_create -in " + work("odata.bin") + " -outform DER -out " + work("data.der") + " 2>&1", &st);
    ASSERT_EQ(st, 0);
    struct Case {
        std::string blob;
        int32_t message;
    };
    // The first blob is signed data with its certificate left out by -nocerts, which has a message
    // of its own, 1224. The other two aren't signed data at all: one is a well-formed CMS object
    // of plain data, the other doesn't parse.
    const Case cases[] = {{read_file(work("nocert.der")), 1224}, {read_file(work("data.der")), 1223}, {"junk", 1223}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Ref sig;
        xdomtest::clear_errors();
        EXPECT_EQ(SecurityEngine_GetSignatureFromBlob(e.o, reinterpret_cast<const uint8_t *>(c.blob.data()),
                                                      static_cast<int32_t>(c.blob.size()), sig.out()),
                  -1);
        EXPECT_EQ(sig.o, nullptr);
        EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), c.message), nullptr);
    }
}

// Cuts an information text at its blank lines: "A", a blank line and "B" give {"A", "B"}. An empty
// text gives one empty entry, and a separator at the end would give an empty last one, so the
// comparisons notice both.
std::vector<std::u16string> lines(const std::u16string &text) {
    std::vector<std::u16string> out;
    size_t at = 0;
    for (;;) {
        size_t next = text.find(u"\r\n\r\n", at);
        out.push_back(text.substr(at, next == std::u16string::npos ? std::u16string::npos : next - at));
        if (next == std::u16string::npos) return out;
        at = next + 4;
    }
}

// The provider line names what does the work on this system: the OpenSSL library (as it
// names itself) and the folder of the user's certificate stores, never a Windows provider.
std::u16string provider_line(const std::u16string &type) {
    // Cutting at the last slash turns the folder of the "MY" store into the folder above it. The
    // type text is added as it stands, so a caller passes the leading space and the brackets with
    // it.
    const std::string stores = tb::x509::store_folder(tb::x509::Location::current_user, "MY");
    return u"CSP:   " + tb::platform::utf8_to_utf16(OpenSSL_version(OPENSSL_VERSION)) + u", store " +
           tb::platform::utf8_to_utf16(stores.substr(0, stores.rfind('/'))) + type;
}

TEST(CryptoAPISignature, InformationTextReflectsTheLastVerification) {
    // Of the two names in "verifier" only KTRV47 appears in the expected text, without the spaces
    // around it; "Other" is left out.
    Ref e = engine({{u"csptype", u"rsa_full"}, {u"verifier", u" KTRV47 , Other"}});
    Ref cert = certificate(e.o, 0, u"Test Signer");
    ASSERT_NE(cert.o, nullptr);
    std::string blob = sign(cert.o, "text");
    Ref sig = signature(e.o, blob);
    ASSERT_NE(sig.o, nullptr);
    TBWChar *info = nullptr;
    ASSERT_EQ(Signature_GetInfoW(sig.o, 1, &info), 0);
    using L = std::vector<std::u16string>;
    const L head = {provider_line(u" (csptype=rsa_full)"), u"Hash Algorithm:   sha256",
                    u"Additional Verifiers:   KTRV47", u"Certificate Information:"};
    const L chain = {u"Test Signer, Test Unit, Second Name", u"Test Intermediate", u"Test Root"};
    L expected = head;
    // The status line belongs between the heading and the chain. After a verification that
    // succeeds it disappears and nothing takes its place, which is why the later texts are just
    // the head and the chain.
    expected.push_back(u"The signature has not yet been verified.");
    expected.insert(expected.end(), chain.begin(), chain.end());
    EXPECT_EQ(lines(take(info)), expected);
    uint32_t code = 0, status = 9;
    // Verifying changes the signature object, and the next GetInfoW reads the outcome from it. The
    // calls must therefore stay in this order: text, verify, text.
    ASSERT_EQ(Signature_Verify(sig.o, reinterpret_cast<const uint8_t *>("text"), 4, &code, &status), 0);
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(Signature_GetInfoW(sig.o, 1, &info), 0);
    expected = head;
    expected.insert(expected.end(), chain.begin(), chain.end());
    EXPECT_EQ(lines(take(info)), expected);
    // A value that no longer fits shows no status line.
    ASSERT_EQ(Signature_Verify(sig.o, reinterpret_cast<const uint8_t *>("texT"), 4, &code, &status), 0);
    EXPECT_EQ(status & 1u, 1u);
    ASSERT_EQ(Signature_GetInfoW(sig.o, 1, &info), 0);
    EXPECT_EQ(lines(take(info)), expected);
    xdomtest::clear_errors();
    // Kind 1 is the one asked for above; kind 2 is refused with message 118 even though the
    // signature object is in order.
    EXPECT_EQ(Signature_GetInfoW(sig.o, 2, &info), -1);
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 118), nullptr);
}

TEST(CryptoAPISignature, InformationTextOfAnExpiredSigner) {
    // The engine has "csptype" = "rsa_full" and no "csp"; the signer's certificate expired
    // in 1950; the text names the blob's digest.
    Ref e = engine({{u"csptype", u"rsa_full"}});
    std::string data = "expired";
    write_file(work("edata.bin"), data);
    int st = -1;
    sh("openssl cms -sign -binary -noattr -md sha256 -in " + work("edata.bin") + " -signer " + work("expired.pem") +
           " -inkey " + work("expired.key") + " -certfile " + work("inter.pem") + " -outform DER -out " +
           work("eblob.der") + " 2>&1",
       &st);
    ASSERT_EQ(st, 0);
    Ref sig = signature(e.o, read_file(work("eblob.der")));
    ASSERT_NE(sig.o, nullptr);
    uint32_t code = 0, status = 0;
    ASSERT_EQ(Signature_Verify(sig.o, reinterpret_cast<const uint8_t *>(data.data()),
                               static_cast<int32_t>(data.size()), &code, &status),
              0);
    // Exactly 0x40: bit 0x1 is clear, so the value fits the data and the expiry is the sole
    // complaint. The text below says the same in words.
    EXPECT_EQ(status, 0x40u);
    TBWChar *text = nullptr;
    ASSERT_EQ(Signature_GetInfoW(sig.o, 1, &text), 0);
    // There is no "Additional Verifiers" entry this time, as the engine was made without the
    // "verifier" parameter.
    EXPECT_EQ(lines(take(text)),
              (std::vector<std::u16string>{provider_line(u" (csptype=rsa_full)"),
                                           u"Hash Algorithm:   sha256", u"Certificate Information:",
                                           u"Message digest validates, but signer certificate is EXPIRED.",
                                           u"Test Expired, Test Unit", u"Test Intermediate", u"Test Root"}));
}

// Helpers that return a value check with EXPECT, because the ASSERT macros of GoogleTest can only
// be used in functions returning void.
std::u16string info(VQSObject cert, uint32_t kind) {
    TBWChar *t = nullptr;
    EXPECT_EQ(Certificate_GetInfoW(cert, kind, &t), 0);
    return take(t);
}

// With valueOnly at 0 the text has the form "name=value", with 1 just the value. A path that leads
// nowhere isn't a failure: the call still returns 0 and the text is empty, which is what the empty
// values in the tests below mean.
std::u16string path(VQSObject cert, const std::u16string &p, int32_t valueOnly = 0) {
    TBWChar *t = nullptr;
    int32_t flag = 0;
    EXPECT_EQ(Certificate_GetDataByPathW(cert, p.c_str(), valueOnly, &flag, &t), 0);
    return take(t);
}

TEST(CryptoAPICertificate, InformationAndPathsMatchOpenssl) {
    Ref e = engine();
    Ref cert = certificate(e.o, 0, u"Test Signer");
    ASSERT_NE(cert.o, nullptr);
    // The dates as `openssl x509` prints them, put in the engine's form by Python.
    std::string dates = sh("openssl x509 -noout -startdate -enddate -in " + work("leaf.pem") +
                           " | python3 -c \"import sys,datetime\nfor l in sys.stdin:\n"
                           " v=l.strip().split('=',1)[1]\n"
                           " print(datetime.datetime.strptime(v,'%b %d %H:%M:%S %Y %Z').strftime('%Y-%m-%d "
                           "%H:%M:%S'))\"");
    std::istringstream d(dates);
    std::string begin1, begin2, end1, end2;
    // Python prints two lines of the form "date time", and reading by words splits them into four.
    // Each pair is joined again with a space in the table below.
    d >> begin1 >> begin2 >> end1 >> end2;
    struct Case {
        uint32_t kind;
        std::u16string text;
    };
    // Kind 5, the public key, is missing from the table because its expected value is worked out
    // separately below.
    const Case cases[] = {
        {0, u"3"},
        {1, u16(begin1 + " " + begin2)},
        {2, u16(end1 + " " + end2)},
        {3, u"00FF"},
        {4, u"sha256RSA"},
        {6, u"Test Signer"},
        {7, u""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(info(cert.o, c.kind), c.text);
    }
    // The public key: the bit string's bytes as `openssl asn1parse` shows the key's DER.
    std::u16string key = info(cert.o, 5);
    // The last 270 bytes are the RSA key inside the key's DER, for a 2048-bit modulus and the
    // exponent 65537: 4 bytes of sequence header, 261 of modulus and 5 of exponent. A test key of
    // another size needs another number here.
    std::string pubkey = sh("openssl x509 -in " + work("leaf.pem") +
                            " -noout -pubkey | openssl pkey -pubin -outform DER | python3 -c \"import sys; "
                            "b=sys.stdin.buffer.read(); print(b[-270:].hex().upper())\"");
    // Drops the newline that print adds. If the output is empty, npos + 1 is 0 and the erase does
    // nothing.
    pubkey.erase(pubkey.find_last_not_of("\n") + 1);
    EXPECT_EQ(utf8(key), pubkey);

    struct PathCase {
        std::u16string path;
        int32_t valueOnly;
        std::u16string value;
    };
    // "KeyUsage: All" shows the nine usage bits in the order of the standard, so 110000000 is the
    // first two, DigitalSignature and NonRepudiation. Spaces in a name don't matter, an extension
    // can also be named by its OID, and indexes count from 0: "Policies: 1" is the second policy,
    // and 2 is past the end.
    const PathCase paths[] = {
        {u"KeyUsage", 0, u"KeyUsage=DigitalSignature, NonRepudiation"},
        {u"Key Usage : All", 0, u"KeyUsage=110000000"},
        {u"KeyUsage: NonRepudiation", 1, u"1"},
        {u"KeyUsage: CRLSign", 0, u"CRLSign=0"},
        {u"KeyUsage: Foo", 0, u""},
        {u"BasicConstraints", 0, u"fCA=0"},
        {u"BasicConstraints: pathLength", 0, u""},
        {u"Policies", 0, u"Policies=1.2.3.4, 1.2.3.5"},
        {u"Policies: 1", 0, u"Policies[1]=1.2.3.5"},
        {u"Policies: 2", 0, u""},
        {u"2.5.29.15: Critical", 0, u"Critical=1"},
        {u"2.5.29.19: Critical", 1, u"0"},
        {u"KeyUsage: OID", 0, u"OID=2.5.29.15"},
        {u"InhibitAnyPolicy", 0, u""},
    };
    for (const PathCase &p : paths) {
        SCOPED_TRACE(utf8(p.path));
        EXPECT_EQ(path(cert.o, p.path, p.valueOnly), p.value);
    }
}

TEST(CryptoAPIName, PartsOfTheSubject) {
    Ref e = engine();
    Ref cert = certificate(e.o, 0, u"Test Signer");
    ASSERT_NE(cert.o, nullptr);
    Ref dn;
    uint32_t code = 0;
    ASSERT_EQ(Certificate_GetDistinguishedName(cert.o, 0, &code, dn.out()), 0);
    struct Case {
        uint32_t type;
        int32_t index;
        std::u16string text;
    };
    // The subject has two common names with the unit between them. Type 2 counts only the common
    // names, so index 1 is "Second Name" and index 2 is past the end. A part that the subject
    // lacks, or a second whole name (type 0, index 1), gives an empty text with return value 0.
    const Case cases[] = {
        {0, 0, u"CN=Test Signer, OU=Test Unit, CN=Second Name"},
        {1, 0, u"Test Signer, Test Unit, Second Name"},
        {0, 1, u""},
        {2, 0, u"Test Signer"},
        {2, 1, u"Second Name"},
        {2, 2, u""},
        {6, 0, u"Test Unit"},
        {5, 0, u""},
        {10, 0, u""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.index));
        TBWChar *t = nullptr;
        EXPECT_EQ(DistinguishedName_GetW(dn.o, c.type, c.index, &t), 0);
        EXPECT_EQ(take(t), c.text);
    }
    Ref issuer;
    // Selector 1 gives the issuer's name as written in this certificate, where 0 above gave the
    // subject's.
    ASSERT_EQ(Certificate_GetDistinguishedName(cert.o, 1, &code, issuer.out()), 0);
    TBWChar *t = nullptr;
    EXPECT_EQ(DistinguishedName_GetW(issuer.o, 2, 0, &t), 0);
    EXPECT_EQ(take(t), u"Test Intermediate");
    xdomtest::clear_errors();
    // A name taken from a certificate can be read but not changed.
    EXPECT_EQ(DistinguishedName_SetW(dn.o, 2, 0, u"x"), -1);
    EXPECT_NE(xdomtest::find_error(xdomtest::thread_errors(), 144), nullptr);
    Ref up;
    // Unlike the name read above, this is the issuer's certificate itself, so it has to be found
    // before its common name can be compared.
    ASSERT_EQ(Certificate_GetIssuer(cert.o, &code, up.out()), 0);
    ASSERT_NE(up.o, nullptr);
    EXPECT_EQ(common_name(up.o), u"Test Intermediate");
}

std::string crl_folder() { return places().appdata + "/tamberly/certificates/CA"; }

// Asks openssl for the number of the installed list, so the engine's own reading of it isn't
// involved. Without an "=" in the output, as when no list is installed, the result is -1.
long installed_number() {
    std::string out = sh("for f in " + crl_folder() + "/*.crl; do openssl crl -inform DER -in \"$f\" -noout "
                                                      "-crlnumber; done");
    size_t eq = out.find('=');
    // The number is printed in hex, and base 16 takes it with or without a leading 0x: FF gives
    // 255. strtol stops at the line end, so only the first list counts if there are several.
    return eq == std::string::npos ? -1 : std::strtol(out.c_str() + eq + 1, nullptr, 16);
}

TEST(CryptoAPIRevocation, ListsInstallAndRevoke) {
    // The lists installed here are removed again, however the test ends: the other tests
    // list the revoked leaf.
    struct RemoveInstalled {
        // Clearing at the start matters as much as at the end: a list 255 left by an interrupted
        // run would stay in place of list 5 and fail the first step.
        RemoveInstalled() { sh("rm -f " + crl_folder() + "/*.crl"); }
        ~RemoveInstalled() { sh("rm -f " + crl_folder() + "/*.crl"); }
    } removeInstalled;
    Ref e = engine({{u"DoCRLCheck", u"yes"}});
    Ref store;
    ASSERT_EQ(SecurityEngine_GetStoreW(e.o, nullptr, store.out()), 0);
    std::string crl5 = read_file(work("crl5.der")), crl255 = read_file(work("crl255.der"));
    auto install = [&](const std::string &b) {
        return Store_InstallCRL(store.o, reinterpret_cast<const uint8_t *>(b.data()), static_cast<int32_t>(b.size()));
    };
    struct Step {
        const std::string *bytes;
        long number;
    };
    // The newer list stays when an older one follows; the same list twice succeeds.
    const Step steps[] = {{&crl5, 5}, {&crl255, 255}, {&crl255, 255}, {&crl5, 255}};
    // Installing an older list is reported as success even though nothing is replaced: the fourth
    // step returns 0 and the number stays 255. Each step builds on the one before, so the order of
    // the table matters.
    for (const Step &s : steps) {
        EXPECT_EQ(install(*s.bytes), 0);
        EXPECT_EQ(installed_number(), s.number);
    }
    // This works as a check that there is one file: with two, the text would hold two paths with a
    // newline between them and the stat below would fail.
    std::string file = sh("ls " + crl_folder() + "/*.crl");
    file.erase(file.find_last_not_of("\n") + 1);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask leaves the permission bits alone. The list must be readable and writable by its
    // owner and closed to others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Bytes that aren't a list are refused, and the checks below still find list 255 in force.
    EXPECT_EQ(install("not a list"), -1);

    // The revoked leaf is no longer listed: the stores' lists always count, at once through
    // the store object that installed the list as through one fetched afresh.
    EXPECT_EQ(listed_in(store.o, 0), (std::vector<std::u16string>{u"Test Signer"}));
    EXPECT_EQ(listed(e.o, 0), (std::vector<std::u16string>{u"Test Signer"}));
    Ref leaf = certificate(e.o, 0, u"Test Signer");
    ASSERT_NE(leaf.o, nullptr);
    // A signature by the revoked certificate verifies with the revocation bit.
    std::string data = "revoked";
    write_file(work("rdata.bin"), data);
    int rc = -1;
    sh("openssl cms -sign -binary -noattr -in " + work("rdata.bin") + " -signer " + work("revoked.pem") + " -inkey " +
           work("revoked.key") + " -certfile " + work("inter.pem") + " -outform DER -out " + work("rblob.der") +
           " 2>&1",
       &rc);
    ASSERT_EQ(rc, 0);
    std::string rblob = read_file(work("rblob.der"));
    EXPECT_EQ(verify(e.o, rblob, data), 0x20u);
    // An engine made without "DoCRLCheck" reports the same 0x20, so the parameter isn't what makes
    // an installed list count.
    Ref plain = engine();
    EXPECT_EQ(verify(plain.o, rblob, data), 0x20u);
    // The store no longer lists the revoked certificate, so it is taken out of the signature made
    // with it.
    Ref rsig = signature(e.o, rblob);
    Ref revoked;
    ASSERT_EQ(Signature_GetSigningCert(rsig.o, revoked.out()), 0);
    ASSERT_NE(revoked.o, nullptr);

    struct Checked {
        VQSObject cert;
        uint32_t status;
    };
    // Both certificates go through the same call, so the 0x20 must come from the revocation and
    // not from the chain they share.
    for (const Checked &c : {Checked{leaf.o, 0}, Checked{revoked.o, 0x20}}) {
        uint32_t handled = 9, status = 9;
        EXPECT_EQ(Certificate_Verify(c.cert, &handled, &status), 0);
        EXPECT_EQ(handled, 0u);
        EXPECT_EQ(status, c.status);
    }
    Ref list;
    uint32_t code = 0;
    ASSERT_EQ(Certificate_GetCRL(leaf.o, &code, list.out()), 0);
    ASSERT_NE(list.o, nullptr);
    struct PathCase {
        std::u16string path;
        std::u16string value;
    };
    // Four installs have left one list, hence the count of 1. Its number 255 shows as 00FF,
    // because DER puts a zero byte before a value whose top bit is set. "CRLNumber: 0" is the
    // first list by index; index 5 is past the end and gives an empty text, not an error.
    const PathCase paths[] = {{u"PhysicalCRLCount", u"PhysicalCRLCount=1"},
                              {u"PhysicalCRLCount: 0", u""},
                              {u"CRLNumber: 0", u"CRLNumber=00FF"},
                              {u"CRLNumber: 5", u""},
                              {u"Version", u"Version=2"}};
    for (const PathCase &p : paths) {
        SCOPED_TRACE(utf8(p.path));
        TBWChar *t = nullptr;
        int32_t flag = 0;
        EXPECT_EQ(CRL_GetDataByPathW(list.o, p.path.c_str(), 0, &flag, &t), 0);
        EXPECT_EQ(take(t), p.value);
    }
    struct Verdict {
        VQSObject cert;
        uint32_t verdict;
    };
    Ref root = certificate(e.o, 3, u"Test Root");
    // The list fetched for the good leaf also covers the revoked one and tells them apart with 0
    // and 1. The root wasn't issued by the leaf's issuer, so the list can't speak for it, and it
    // gets 3 instead of a plain "not revoked".
    const Verdict verdicts[] = {{leaf.o, 0}, {revoked.o, 1}, {root.o, 3}};
    for (const Verdict &v : verdicts) {
        uint32_t verdict = 9;
        EXPECT_EQ(CRL_VerifyRevocation(list.o, v.cert, &code, &verdict), 0);
        EXPECT_EQ(verdict, v.verdict);
    }
}

} // namespace

// The environment has to be registered before RUN_ALL_TESTS, which sets it up ahead of the first
// test and tears it down after the last. GoogleTest takes ownership of the object, so it must not
// be deleted here.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new wstest::EngineSystem);
    return RUN_ALL_TESTS();
}
