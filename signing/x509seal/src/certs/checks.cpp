// Certificate chains and path validation over the trust routines (see checks.h).
#include "certs/checks.h"

#include <openssl/err.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "tamberly/debuglog.h"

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

namespace {

// Path validation outcomes kept for the next validation of the same certificate over the
// same stores: a form of many signatures by one signer has the signer's path validated
// once instead of once a signature (libcrypto's path validation verifies every issuer's
// signature and runs a large part of libcrypto's code each time). An outcome follows
// from the certificate, the certificates and revocation lists of every store in their
// order, and the time; it is kept with the span of time in which none of them begins or
// ends its validity (a list its update times), and is used only inside that span. None is
// kept or used with the lists named by URL (fetched, with times of their own), with the
// debug log on (a validation writes its findings there), or after a validation that
// could not be made.
struct KnownOutcome {
    std::string key;
    int64_t from = 0, until = 0;
    uint32_t status = 0;
};
constexpr size_t kOutcomesKept = 8;
std::mutex g_outcomesLock;
std::deque<KnownOutcome> g_outcomes; // the newest last

template <class Bytes> void add_bytes(std::string &key, char tag, const Bytes &bytes) {
    const uint64_t n = bytes.size();
    key += tag;
    key.append(reinterpret_cast<const char *>(&n), sizeof n);
    key.append(bytes.begin(), bytes.end());
}

// The key of the validation of `cert` over the list, and whether the time `now` lies in
// a span in which its outcome holds (given in [from, until)).
bool outcome_key(const StoreList &list, const Cert &cert, int64_t now, std::string &key, int64_t &from,
                 int64_t &until) {
    from = std::numeric_limits<int64_t>::min();
    until = std::numeric_limits<int64_t>::max();
    bool known = true;
    auto span = [&](const ASN1_TIME *begins, const ASN1_TIME *ends) {
        const std::optional<int64_t> b = begins ? x509::unix_time(begins) : std::nullopt;
        const std::optional<int64_t> e = ends ? x509::unix_time(ends) : std::optional<int64_t>(until);
        if (!b || !e) {
            known = false;
            return;
        }
        from = std::max(from, *b);
        until = std::min(until, *e);
    };
    add_bytes(key, 'C', cert->der);
    span(X509_get0_notBefore(cert->x509), X509_get0_notAfter(cert->x509));
    auto stores = [&](const std::vector<trust::StoreRef> &refs, char tag) {
        key += tag;
        for (const trust::StoreRef &s : refs) {
            if (!s) {
                key += '-';
                continue;
            }
            add_bytes(key, 'S', s->name);
            key += static_cast<char>(s->where);
            for (const x509::StoreEntry &e : s->certs) {
                add_bytes(key, 'c', e.cert.der());
                span(X509_get0_notBefore(e.cert.get()), X509_get0_notAfter(e.cert.get()));
            }
            for (const x509::Crl &c : s->crls) {
                add_bytes(key, 'r', c.der());
                span(X509_CRL_get0_lastUpdate(c.get()), X509_CRL_get0_nextUpdate(c.get()));
            }
        }
    };
    stores(list.trust.search, 'F');
    stores(list.trust.roots, 'R');
    return known && from <= now && now < until;
}

} // namespace

uint32_t verify_certificate(const StoreList &list, const Cert &cert, bool crlCheck, trust::ListPass *pass, bool own) {
    if (!cert) return kIssuerNotFound | kNotTrusted;
    std::string key;
    int64_t from = 0, until = 0;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const bool keep = !crlCheck && VQSGetLoggingLevel() < 1 && outcome_key(list, cert, now, key, from, until);
    if (keep) {
        std::lock_guard<std::mutex> hold(g_outcomesLock);
        for (const KnownOutcome &k : g_outcomes)
            if (k.key == key && k.from <= now && now < k.until) return k.status;
    }
    trust::VerifyOptions opts;
    opts.remote_crls = crlCheck;
    opts.pass = pass;
    opts.own = own;
    uint32_t status = 0;
    if (trust::verify_certificate(cert->handle, list.trust, opts, status) != 0) {
        ERR_clear_error();
        return kIssuerNotFound | kNotTrusted;
    }
    if (keep) {
        std::lock_guard<std::mutex> hold(g_outcomesLock);
        if (g_outcomes.size() >= kOutcomesKept) g_outcomes.pop_front();
        g_outcomes.push_back(KnownOutcome{std::move(key), from, until, status});
    }
    return status;
}

} // namespace tb::winseal
