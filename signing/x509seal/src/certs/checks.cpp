// Certificate chains and path validation over the trust routines (see checks.h).
#include "certs/checks.h"

#include <openssl/err.h>

namespace tb::winseal {
namespace {

// The store list's record of a certificate the trust routines returned (a new record when
// no store holds it).
Cert record_for(const StoreList &list, const x509::Cert &c) {
    if (!c) return nullptr;
    std::vector<uint8_t> der = c.der();
    std::string bytes(der.begin(), der.end());
    for (const Cert &have : list.search())
        if (have->der == bytes) return have;
    X509 *x = c.get();
    return cert_of(x);
}

} // namespace

bool self_issued(X509 *x) { return X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)) == 0; }

bool is_root(const StoreList &list, const CertCtx &cert) {
    for (const Cert &r : list.root)
        if (r->der == cert.der) return true;
    return false;
}

bool own_certificate(const StoreList &list, const CertCtx &cert) {
    for (const Cert &m : list.my)
        if (m->has_key() && m->der == cert.der) return true;
    return false;
}

Cert find_issuer(const StoreList &list, const CertCtx &cert) {
    x509::Cert issuer;
    int32_t root = -1, trusted = -1;
    if (trust::find_issuer(cert.handle, list.trust, issuer, root, trusted) != 0) {
        ERR_clear_error();
        return nullptr;
    }
    return record_for(list, issuer);
}

std::vector<Cert> cert_chain(const StoreList &list, const Cert &cert) {
    std::vector<Cert> out;
    if (!cert) return out;
    std::vector<x509::Cert> chain;
    int32_t root = -1, trusted = -1;
    if (trust::get_cert_chain(cert->handle, list.trust, chain, root, trusted) != 0 || chain.empty()) {
        out.push_back(cert);
        return out;
    }
    out.push_back(cert);
    for (size_t i = 1; i < chain.size() && static_cast<int>(out.size()) < kMaxChainDepth; ++i)
        if (Cert c = record_for(list, chain[i])) out.push_back(c);
    return out;
}

uint32_t verify_certificate(const StoreList &list, const Cert &cert, bool crlCheck) {
    if (!cert) return kIssuerNotFound | kNotTrusted;
    trust::VerifyOptions opts;
    opts.remote_crls = crlCheck;
    uint32_t status = 0;
    if (trust::verify_certificate(cert->handle, list.trust, opts, status) != 0) {
        ERR_clear_error();
        return kIssuerNotFound | kNotTrusted;
    }
    return status;
}

} // namespace tb::winseal
