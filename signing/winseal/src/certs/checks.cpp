// Certificate chains and path validation (see checks.h).
#include "certs/checks.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "tamberly/debuglog.h"

namespace tb::winseal {
namespace {

// Finds issuers and chains among the certificates of a StoreList and runs OpenSSL's path
// validation, turning its errors into a mask of finding bits. verify_certificate attaches a
// Findings object to the OpenSSL context; record_error, called back for each problem, translates
// it with bits_of, adds the bits there and lets the validation go on. cert_chain is a separate
// walk that repeats find_issuer from the certificate upwards and judges nothing. Certificates are
// compared by their DER bytes throughout.
struct Findings {
    uint32_t bits = 0;
};

// Slot under which a context carries its Findings; -1 until the first validation registers it with
// OpenSSL.
int g_findingsIndex = -1;

// Maps an OpenSSL error to finding bits; 0 means that the error has no bit and is only logged by
// record_error.
uint32_t bits_of(int error, int depth) {
    switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        // Without the issuer the path can't reach a root either, so both bits are set.
        return kIssuerNotFound | kNotTrusted;
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
        return kIssuerNotFound;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return kNotTrusted;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        return kIssuerSigFailed;
    case X509_V_ERR_CERT_REVOKED:
        return kRevoked;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        // Depth 0 is the checked certificate itself and higher depths are its issuers: an expired
        // intermediate at depth 1 gives kIssuerExpired.
        return depth == 0 ? kExpired : kIssuerExpired;
    case X509_V_ERR_INVALID_CA:
        return kNotCA;
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
        return kNoCertSign;
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        return kPathLength;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
        return kUnknownCritical;
    default:
        return 0;
    }
}

int record_error(int ok, X509_STORE_CTX *ctx) {
    // OpenSSL also calls back with ok set when a certificate passed; there is nothing to record
    // then.
    if (ok) return 1;
    int error = X509_STORE_CTX_get_error(ctx);
    int depth = X509_STORE_CTX_get_error_depth(ctx);
    auto *f = static_cast<Findings *>(X509_STORE_CTX_get_ex_data(ctx, g_findingsIndex));
    uint32_t bits = bits_of(error, depth);
    if (bits == 0) {
        // A revocation list that is missing, unreadable or not signed by its issuer tells
        // nothing: logged, never taken as "not revoked" or as a finding.
        ActualOnDebugStringf("winseal: certificate check at depth %d: %s", depth,
                             X509_verify_cert_error_string(error));
    }
    // Bits are added, not replaced, since one validation can call back several times: an expired
    // certificate that is also self-signed and not a root ends with kExpired | kNotTrusted.
    if (f) f->bits |= bits;
    return 1; // go on: every finding is recorded
}

bool same(const CertCtx &a, const CertCtx &b) { return a.der == b.der; }

} // namespace

// Compares the names only and checks no signature.
bool self_issued(X509 *x) { return X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)) == 0; }

// Membership in the root list decides, not whether the certificate is self-signed.
bool is_root(const StoreList &list, const CertCtx &cert) {
    for (const Cert &r : list.root)
        if (same(*r, cert)) return true;
    return false;
}

// A matching entry in the "my" list counts only if it has a private key.
bool own_certificate(const StoreList &list, const CertCtx &cert) {
    for (const Cert &m : list.my)
        if (m->has_key() && same(*m, cert)) return true;
    return false;
}

// Prefers a certificate whose name matches and whose key verifies the signature. If two
// authorities share a name after a key change, the one with the right key wins even when it comes
// second. Null means self-issued or no name match.
Cert find_issuer(const StoreList &list, const CertCtx &cert) {
    if (self_issued(cert.x509)) return nullptr;
    Cert byName;
    for (const Cert &c : list.search()) {
        if (same(*c, cert)) continue;
        if (X509_NAME_cmp(X509_get_subject_name(c->x509), X509_get_issuer_name(cert.x509)) != 0) continue;
        EVP_PKEY *key = X509_get0_pubkey(c->x509);
        if (key && X509_verify(cert.x509, key) == 1) {
            ERR_clear_error();
            return c;
        }
        // A failed X509_verify leaves entries in OpenSSL's error queue, where later code could
        // take them for its own.
        ERR_clear_error();
        // The first match by name is kept as a fallback, so a chain can still show an issuer whose
        // signature doesn't verify.
        if (!byName) byName = c;
    }
    return byName;
}

// Lists the certificate first, then its issuers upwards. A null certificate gives an empty chain.
std::vector<Cert> cert_chain(const StoreList &list, const Cert &cert) {
    std::vector<Cert> chain;
    if (!cert) return chain;
    chain.push_back(cert);
    while (static_cast<int>(chain.size()) < kMaxChainDepth) {
        Cert issuer = find_issuer(list, *chain.back());
        if (!issuer) break;
        // Authorities that certify each other would make the walk circle: with A issued by B and B
        // by A, the chain stops at A, B.
        bool seen = false;
        for (const Cert &c : chain)
            if (same(*c, *issuer)) seen = true;
        if (seen) break;
        chain.push_back(issuer);
    }
    return chain;
}

// Returns 0 when nothing was found. With crlCheck the list's revocation lists are consulted as
// well.
uint32_t verify_certificate(const StoreList &list, const Cert &cert, bool crlCheck) {
    if (!cert) return kIssuerNotFound | kNotTrusted;
    if (g_findingsIndex < 0) {
        static const int index = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        g_findingsIndex = index;
    }
    Findings findings;
    X509_STORE *store = X509_STORE_new();
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    STACK_OF(X509) *untrusted = sk_X509_new_null();
    STACK_OF(X509_CRL) *crls = sk_X509_CRL_new_null();
    uint32_t bits = 0;
    if (!store || !ctx || !untrusted || !crls) {
        bits = kIssuerNotFound | kNotTrusted;
    } else {
        for (const Cert &r : list.root) X509_STORE_add_cert(store, r->x509);
        // These only help to build the path and give no trust; roots are left out because they are
        // already in the store as anchors.
        for (const Cert &c : list.search())
            if (!is_root(list, *c)) sk_X509_push(untrusted, c->x509);
        // Must precede X509_STORE_CTX_init, which copies the callback from the store into the
        // context.
        X509_STORE_set_verify_cb(store, &record_error);
        if (X509_STORE_CTX_init(ctx, store, cert->x509, untrusted) != 1) {
            bits = kIssuerNotFound | kNotTrusted;
        } else {
            // Must follow the init call, which sets up the context's extra data afresh.
            X509_STORE_CTX_set_ex_data(ctx, g_findingsIndex, &findings);
            X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx);
            X509_VERIFY_PARAM_set_depth(param, kMaxChainDepth - 1);
            unsigned long flags = X509_V_FLAG_X509_STRICT & 0; // the default checks
            if (crlCheck) {
                for (const CrlRef &c : list.crls) sk_X509_CRL_push(crls, c->crl);
                X509_STORE_CTX_set0_crls(ctx, crls);
                // The first flag checks the end certificate only; the second extends the check to
                // the whole path and has no effect alone.
                flags |= X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
            }
            X509_VERIFY_PARAM_set_flags(param, flags);
            X509_verify_cert(ctx);
            bits = findings.bits;
            // An end entity's key must be meant for signatures when its usage is stated
            // (an authority's key usage is checked as an issuer's).
            uint32_t usage = X509_get_key_usage(cert->x509);
            // X509_check_ca gives 0 for a certificate that is no authority, and UINT32_MAX means
            // that no key usage is stated. A usage of key encipherment alone sets kLeafUsage;
            // digital signature or non-repudiation passes.
            if (X509_check_ca(cert->x509) == 0 && usage != UINT32_MAX &&
                (usage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) == 0)
                bits |= kLeafUsage;
        }
    }
    ERR_clear_error();
    // The context goes first because it refers to the store and both stacks. The free functions
    // accept null, so a failed allocation takes the same way out.
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    // Frees the stack alone; the certificates pushed into it still belong to the StoreList, and
    // the same holds for the revocation lists below.
    sk_X509_free(untrusted);
    sk_X509_CRL_free(crls);
    return bits;
}

} // namespace tb::winseal
