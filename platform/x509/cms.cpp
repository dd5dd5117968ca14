// Detached CMS SignedData, signed and verified in pieces; digests by name; MD2.
#include "platform/x509/x509.h"

#include "platform/ascii.h"

#include <algorithm>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace tb::x509 {

namespace {

Status fail(Error *err, Status s, const std::string &text) {
    if (err) {
        err->status = s;
        err->sys = 0;
        err->text = text;
    }
    return s;
}

std::string crypto_reason(const char *what) {
    unsigned long e = ERR_peek_last_error();
    std::string s = what;
    if (e) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        s += ": ";
        s += buf;
    }
    ERR_clear_error();
    return s;
}

std::string oid_text(const ASN1_OBJECT *obj) {
    char buf[128];
    int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Writes all `n` bytes into the BIO chain (in steps an int can count).
Status write_all(BIO *chain, const void *data, size_t n, Error *err) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        int step = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
        if (BIO_write(chain, p, step) != step)
            return fail(err, Status::crypto, crypto_reason("BIO_write"));
        p += step;
        n -= static_cast<size_t>(step);
    }
    return Status::ok;
}

} // namespace

const EVP_MD *digest_by_name(const std::string &name) {
    std::string n;
    for (char c : name)
        if (c != '-' && c != '_' && c != ' ')
            n += platform::lower(c);
    if (n == "sha256")
        return EVP_sha256();
    if (n == "sha384")
        return EVP_sha384();
    if (n == "sha512")
        return EVP_sha512();
    if (n == "sha224")
        return EVP_sha224();
    if (n == "sha1" || n == "sha")
        return EVP_sha1();
    if (n == "md5")
        return EVP_md5();
    return nullptr;
}

// --- MD2 (RFC 1319) -----------------------------------------------------------------------

namespace {

// The permutation of 0..255 built from the digits of pi (RFC 1319, section 3.2).
const uint8_t kPi[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243, 192, 199,
    115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,
    138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122, 169, 104,
    121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,
    53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,
    170, 198, 79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,
    100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,
    97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193,
    171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,
    80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20};

} // namespace

void Md2::reset() {
    std::memset(state_, 0, sizeof state_);
    std::memset(checksum_, 0, sizeof checksum_);
    std::memset(buf_, 0, sizeof buf_);
    used_ = 0;
}

void Md2::block(const uint8_t *b) {
    // Checksum (section 3.2, with the errata's L = C[j] ^ S[c ^ L] update).
    uint8_t l = checksum_[15];
    for (int j = 0; j < 16; ++j) {
        checksum_[j] ^= kPi[b[j] ^ l];
        l = checksum_[j];
    }
    for (int j = 0; j < 16; ++j) {
        state_[16 + j] = b[j];
        state_[32 + j] = static_cast<uint8_t>(state_[16 + j] ^ state_[j]);
    }
    uint8_t t = 0;
    for (int j = 0; j < 18; ++j) {
        for (int k = 0; k < 48; ++k) {
            state_[k] ^= kPi[t];
            t = state_[k];
        }
        t = static_cast<uint8_t>(t + j);
    }
}

void Md2::update(const void *data, size_t n) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        size_t take = std::min(n, 16 - used_);
        std::memcpy(buf_ + used_, p, take);
        used_ += take;
        p += take;
        n -= take;
        if (used_ == 16) {
            block(buf_);
            used_ = 0;
        }
    }
}

void Md2::finish(uint8_t out[16]) {
    uint8_t pad = static_cast<uint8_t>(16 - used_);
    uint8_t padding[16];
    std::memset(padding, pad, sizeof padding);
    update(padding, pad);
    uint8_t sum[16];
    std::memcpy(sum, checksum_, 16);
    block(sum);
    std::memcpy(out, state_, 16);
}

// --- Signing ------------------------------------------------------------------------------

CmsSigner::~CmsSigner() {
    if (chain_)
        BIO_free_all(chain_);
    CMS_ContentInfo_free(cms_);
}

Status CmsSigner::start(const Cert &signer, const Key &key, const std::vector<Cert> &extra, const EVP_MD *md,
                        Error *err) {
    if (cms_ || !signer || !key || !md)
        return fail(err, Status::invalid, "a signer, its key and a digest are needed");
    // New signatures are never made with digests that no longer resist collisions.
    if (EVP_MD_get_type(md) == NID_md5 || EVP_MD_get_type(md) == NID_sha1 || EVP_MD_get_type(md) == NID_md5_sha1)
        return fail(err, Status::invalid, "MD5 and SHA-1 are not used for new signatures");
    if (!key.matches(signer))
        return fail(err, Status::crypto, "the key does not belong to the certificate");
    STACK_OF(X509) *certs = sk_X509_new_null();
    if (!certs)
        return fail(err, Status::no_memory, "out of memory");
    for (const Cert &c : extra)
        if (c && !c.same_as(signer))
            sk_X509_push(certs, c.get());
    unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_NOATTR | CMS_PARTIAL;
    cms_ = CMS_sign(nullptr, nullptr, certs, nullptr, flags);
    sk_X509_free(certs);
    if (!cms_)
        return fail(err, Status::crypto, crypto_reason("CMS_sign"));
    // Issuer and serial number identify the signer (no CMS_USE_KEYID).
    if (!CMS_add1_signer(cms_, signer.get(), key.get(), md, flags)) {
        CMS_ContentInfo_free(cms_);
        cms_ = nullptr;
        return fail(err, Status::crypto, crypto_reason("CMS_add1_signer"));
    }
    chain_ = CMS_dataInit(cms_, nullptr);
    if (!chain_) {
        CMS_ContentInfo_free(cms_);
        cms_ = nullptr;
        return fail(err, Status::crypto, crypto_reason("CMS_dataInit"));
    }
    return Status::ok;
}

Status CmsSigner::update(const void *data, size_t n, Error *err) {
    if (!chain_)
        return fail(err, Status::invalid, "signing has not started");
    return write_all(chain_, data, n, err);
}

Status CmsSigner::finish(std::vector<uint8_t> &blob, Error *err) {
    if (!chain_)
        return fail(err, Status::invalid, "signing has not started");
    (void)BIO_flush(chain_);
    int ok = CMS_dataFinal(cms_, chain_);
    BIO_free_all(chain_);
    chain_ = nullptr;
    if (!ok)
        return fail(err, Status::crypto, crypto_reason("CMS_dataFinal"));
    int n = i2d_CMS_ContentInfo(cms_, nullptr);
    if (n <= 0)
        return fail(err, Status::crypto, crypto_reason("i2d_CMS_ContentInfo"));
    blob.resize(static_cast<size_t>(n));
    unsigned char *p = blob.data();
    i2d_CMS_ContentInfo(cms_, &p);
    CMS_ContentInfo_free(cms_);
    cms_ = nullptr;
    return Status::ok;
}

// --- Verification -------------------------------------------------------------------------

CmsVerifier::~CmsVerifier() {
    if (chain_)
        BIO_free_all(chain_);
    CMS_ContentInfo_free(cms_);
}

Status CmsVerifier::start(const uint8_t *blob, size_t n, const std::vector<Cert> &extra, Error *err) {
    if (cms_ || !blob || n == 0 || n > 0x7fffffff)
        return fail(err, Status::invalid, "no signature blob");
    const unsigned char *p = blob;
    cms_ = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(n));
    if (!cms_) {
        ERR_clear_error();
        BIO *b = BIO_new_mem_buf(blob, static_cast<int>(n));
        if (b) {
            cms_ = PEM_read_bio_CMS(b, nullptr, nullptr, nullptr);
            BIO_free(b);
        }
    }
    if (!cms_)
        return fail(err, Status::bad_data, crypto_reason("not a CMS signature"));
    if (OBJ_obj2nid(CMS_get0_type(cms_)) != NID_pkcs7_signed)
        return fail(err, Status::bad_data, "not SignedData");
    const ASN1_OCTET_STRING *const *content = CMS_get0_content(cms_);
    if (content && *content)
        return fail(err, Status::bad_data, "the signature carries its content (not detached)");
    STACK_OF(CMS_SignerInfo) *sis = CMS_get0_SignerInfos(cms_);
    if (sk_CMS_SignerInfo_num(sis) != 1)
        return fail(err, Status::bad_data, "not exactly one signer");
    CMS_SignerInfo *si = sk_CMS_SignerInfo_value(sis, 0);

    STACK_OF(X509) *inner = CMS_get1_certs(cms_);
    for (int i = 0; i < sk_X509_num(inner); ++i) {
        X509 *x = sk_X509_value(inner, i);
        X509_up_ref(x);
        certs_.push_back(Cert(x));
    }
    sk_X509_pop_free(inner, X509_free);
    for (const Cert &c : certs_)
        if (CMS_SignerInfo_cert_cmp(si, c.get()) == 0) {
            signer_ = c;
            break;
        }
    if (!signer_)
        for (const Cert &c : extra)
            if (c && CMS_SignerInfo_cert_cmp(si, c.get()) == 0) {
                signer_ = c;
                break;
            }
    ERR_clear_error();
    if (!signer_)
        return fail(err, Status::not_found, "the signer's certificate is not in the signature");
    CMS_SignerInfo_set1_signer_cert(si, signer_.get());

    X509_ALGOR *dig = nullptr, *sig = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &dig, &sig);
    const ASN1_OBJECT *obj = nullptr;
    if (dig) {
        X509_ALGOR_get0(&obj, nullptr, nullptr, dig);
        digest_oid_ = oid_text(obj);
        int nid = OBJ_obj2nid(obj);
        digest_name_ = nid != NID_undef ? OBJ_nid2sn(nid) : digest_oid_;
        digest_name_ = platform::lowered(digest_name_);
    }
    if (sig) {
        X509_ALGOR_get0(&obj, nullptr, nullptr, sig);
        signature_oid_ = oid_text(obj);
    }
    signed_attrs_ = CMS_signed_get_attr_count(si) > 0;

    if (digest_name_ == "md2") {
        // libcrypto has no MD2: the digest is computed here and the signature checked by
        // hand (below), so no digest chain is set up.
        md2_used_ = true;
        md2_.reset();
        return Status::ok;
    }
    BIO *sink = BIO_new(BIO_s_null());
    if (!sink)
        return fail(err, Status::no_memory, "out of memory");
    chain_ = CMS_dataInit(cms_, sink);
    if (!chain_) {
        BIO_free(sink);
        return fail(err, Status::crypto, crypto_reason("CMS_dataInit"));
    }
    return Status::ok;
}

Status CmsVerifier::update(const void *data, size_t n, Error *err) {
    if (md2_used_) {
        md2_.update(data, n);
        return Status::ok;
    }
    if (!chain_)
        return fail(err, Status::invalid, "verification has not started");
    return write_all(chain_, data, n, err);
}

namespace {

// RSA PKCS #1 v1.5 over an MD2 digest: the DigestInfo that the signature value must
// decrypt to.
bool verify_md2_rsa(EVP_PKEY *pub, const uint8_t digest[16], const ASN1_OCTET_STRING *sig) {
    static const uint8_t prefix[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                     0x86, 0xf7, 0x0d, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
    if (!pub || EVP_PKEY_get_base_id(pub) != EVP_PKEY_RSA || !sig)
        return false;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pub, nullptr);
    if (!ctx)
        return false;
    std::vector<uint8_t> out(static_cast<size_t>(EVP_PKEY_get_size(pub)));
    size_t outlen = out.size();
    bool ok = EVP_PKEY_verify_recover_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_verify_recover(ctx, out.data(), &outlen, ASN1_STRING_get0_data(sig),
                                      static_cast<size_t>(ASN1_STRING_length(sig))) == 1;
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    return ok && outlen == sizeof prefix + 16 && std::memcmp(out.data(), prefix, sizeof prefix) == 0 &&
           std::memcmp(out.data() + sizeof prefix, digest, 16) == 0;
}

} // namespace

Status CmsVerifier::finish(bool &matches, Error *err) {
    matches = false;
    if (!cms_)
        return fail(err, Status::invalid, "verification has not started");
    CMS_SignerInfo *si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms_), 0);
    if (md2_used_) {
        uint8_t d[16];
        md2_.finish(d);
        // Signed attributes over MD2 are not supported: such a blob does not verify.
        matches = !signed_attrs_ && verify_md2_rsa(X509_get0_pubkey(signer_.get()), d, CMS_SignerInfo_get0_signature(si));
        return Status::ok;
    }
    if (!chain_)
        return fail(err, Status::invalid, "verification has not started");
    (void)BIO_flush(chain_);
    int r = CMS_SignerInfo_verify_content(si, chain_);
    // With signed attributes the content check compares the messageDigest attribute; the
    // signature itself is over the attributes.
    if (r == 1 && signed_attrs_)
        r = CMS_SignerInfo_verify(si);
    ERR_clear_error();
    BIO_free_all(chain_);
    chain_ = nullptr;
    matches = r == 1;
    return Status::ok;
}

} // namespace tb::x509
