// Signing with a certificate of the engine (see signing.h).
#define WS_SOURCE u"src/winseal/sign/signing"

#include "sign/signing.h"

#include <openssl/cms.h>

#include <cstring>
#include <new>

#include "Certificate.h"
#include "Certificate_impl.h"
#include "certs/checks.h"
#include "module/x509seal.h"

namespace tb::winseal {
namespace {

constexpr int32_t kLocStart = slot_location(Certificate_BASE_ID, Certificate_Slot_SignMessageStart);
constexpr int32_t kLocNext = slot_location(Certificate_BASE_ID, Certificate_Slot_SignMessageNext);
constexpr int32_t kLocEnd = slot_location(Certificate_BASE_ID, Certificate_Slot_SignMessageEnd);

// Holds one signature between start and end. Both free functions accept null, so the destructor
// also clears a state that sign_message_start gave up half built.
struct SignState {
    static constexpr uint32_t kTag = 0x57535331; // "WSS1"
    uint32_t tag = kTag;
    CMS_ContentInfo *cms = nullptr;
    BIO *chain = nullptr; // the digest BIOs over a null sink
    bool finished = false;
    ~SignState() {
        BIO_free_all(chain);
        CMS_ContentInfo_free(cms);
        tag = 0;
    }
};

} // namespace

// Hyphens and spaces are dropped and ASCII letters lowered before the comparison, so "SHA-384"
// becomes "sha384", a name EVP_get_digestbyname looks up. "SHA-1" becomes "sha1", matches nothing
// and gives "sha256", as an empty setting does.
std::string signing_digest(const std::string &hashalg) {
    std::string h;
    for (char c : hashalg)
        if (c != '-' && c != ' ') h += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (h == "sha384" || h == "sha512" || h == "sha256") return h;
    return "sha256";
}

// A cancelled password question is not an error here: the result is 0 with *aborted at 1 and
// *state null, so a caller has to look at *aborted before it uses the state.
int32_t sign_message_start(VQSObject o, VQSObject, uint32_t *aborted, VQSObject *state) {
    CertificateRecord *r = certificate_of(o);
    if (!r || !state) {
        WS_INVALID(kLocStart);
        return -1;
    }
    *state = nullptr;
    if (aborted) *aborted = 0;
    Cert cert;
    StoreListRef stores;
    {
        // Only the shared pointers are copied under the lock; the work below can wait for a
        // password and must not hold the object meanwhile.
        ReadLock lock(o);
        cert = r->cert;
        stores = r->stores;
    }
    if (!cert->has_key()) {
        WS_REPORT(kKindNew, 0, kLocStart, 1222, nullptr);
        return -1;
    }
    Obj engine;
    if (Certificate_GetEngine(o, engine.out()) != 0 || !engine.o) {
        WS_INVALID(kLocStart);
        return -1;
    }
    std::string digest = signing_digest(engine_data(engine.o, u"hashalg"));
    bool truncate = engine_data(engine.o, u"TruncateCertChain") == "yes";
    const EVP_MD *md = EVP_get_digestbyname(digest.c_str());
    if (!md) {
        WS_PLATFORM_FAILURE(kLocStart);
        return -1;
    }
    std::vector<Cert> chain = stores ? cert_chain(*stores, cert) : std::vector<Cert>{cert};

    bool cancelled = false;
    EVP_PKEY *key = load_private_key(*cert, &cancelled);
    if (!key) {
        if (cancelled) {
            if (aborted) *aborted = 1;
            return 0;
        }
        WS_REPORT(kKindNew, 0, kLocStart, 1222, nullptr);
        return -1;
    }
    auto *s = new (std::nothrow) SignState;
    if (!s) {
        EVP_PKEY_free(key);
        WS_NO_MEMORY(kLocStart);
        return -1;
    }
    // CMS_PARTIAL keeps CMS_sign from finalizing, so the signer can be added with its own digest
    // and the data can follow in pieces. CMS_NOATTR leaves out signed attributes, so the signature
    // covers the content's digest directly, and CMS_BINARY keeps line ends as they are.
    const unsigned int flags = CMS_DETACHED | CMS_BINARY | CMS_NOATTR | CMS_PARTIAL;
    s->cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
    bool ok = s->cms && CMS_add1_signer(s->cms, cert->x509, key, md, flags) != nullptr;
    // The key is no longer needed once the signer holds it; libcrypto wipes it when freed.
    EVP_PKEY_free(key);
    // Starts at 1 because CMS_add1_signer has already put the signer's own certificate in. The
    // first failure clears ok and ends the loop.
    for (size_t i = 1; ok && !truncate && i < chain.size(); ++i) ok = CMS_add1_cert(s->cms, chain[i]->x509) == 1;
    // Has to follow the signer: the digest BIOs are made from the digest algorithms the structure
    // lists at this moment.
    if (ok) s->chain = CMS_dataInit(s->cms, nullptr);
    if (!ok || !s->chain) {
        delete s;
        WS_PLATFORM_FAILURE(kLocStart);
        return -1;
    }
    // The state object owns s only once it was made; until then each failure path deletes s
    // itself.
    VQSObject made = state_object(s, &state_deleted<SignState>);
    if (!made) {
        delete s;
        WS_CALL(kLocStart, 0);
        return -1;
    }
    *state = made;
    return 0;
}

int32_t sign_message_next(VQSObject o, VQSObject state, const uint8_t *data, int32_t length) {
    SignState *s = state_of<SignState>(state);
    if (!certificate_of(o) || !s || length < 0 || (length > 0 && !data)) {
        WS_INVALID(kLocNext);
        return -1;
    }
    if (s->finished) {
        WS_INVALID(kLocNext);
        return -1;
    }
    // BIO_write may take less than it was offered, so the loop goes on with the rest. A length of
    // 0 writes nothing and succeeds, even with null data.
    while (length > 0) {
        int n = BIO_write(s->chain, data, length);
        if (n <= 0) {
            WS_PLATFORM_FAILURE(kLocNext);
            return -1;
        }
        data += n;
        length -= n;
    }
    return 0;
}

int32_t sign_message_end(VQSObject o, VQSObject state, uint32_t *aborted, uint8_t **blob, int32_t *length) {
    SignState *s = state_of<SignState>(state);
    if (!certificate_of(o) || !s || !blob || !length) {
        WS_INVALID(kLocEnd);
        return -1;
    }
    *blob = nullptr;
    *length = 0;
    if (aborted) *aborted = 0;
    if (s->finished) {
        WS_INVALID(kLocEnd);
        return -1;
    }
    // Set before the finalizing, so a state whose end failed cannot be fed or ended a second time
    // either.
    s->finished = true;
    if (CMS_dataFinal(s->cms, s->chain) != 1) {
        WS_PLATFORM_FAILURE(kLocEnd);
        return -1;
    }
    unsigned char *der = nullptr;
    int n = i2d_CMS_ContentInfo(s->cms, &der);
    if (n <= 0) {
        WS_PLATFORM_FAILURE(kLocEnd);
        return -1;
    }
    // The encoding lies in libcrypto's memory, which needs OPENSSL_free. The caller gets a copy
    // from zt_malloc instead and owns it.
    auto *out = static_cast<uint8_t *>(zt_malloc(n));
    if (!out) {
        OPENSSL_free(der);
        WS_NO_MEMORY(kLocEnd);
        return -1;
    }
    std::memcpy(out, der, static_cast<size_t>(n));
    OPENSSL_free(der);
    *blob = out;
    *length = n;
    return 0;
}

} // namespace tb::winseal
