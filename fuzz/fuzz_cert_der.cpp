// The certificate engine's readers of DER from outside: certificates, revocation lists
// and detached signatures as libcrypto decodes them, then our own walkers over the same
// bytes (validity and update times, INTEGER contents, the PolicyConstraints decoder behind
// the extension data paths).
//
// Input: one byte choosing what the rest is (0 a certificate, 1 a revocation list, 2 one
// time element, 3 an INTEGER from its length field, 4 a signature blob whose data is the
// input's first 64 bytes).
//
// Seeds (corpus/cert_der): besides times and an INTEGER, real DER made once with the
// openssl command and throw-away keys that were not kept: certificates (an EC root with
// path-length, policy, policy-constraint and inhibit-any-policy extensions, an EC leaf
// with alternative names, distribution points and key identifiers, an RSA leaf valid past
// 2050), revocation lists (scoped by an issuing distribution point, numbered, empty, a
// delta list) and signatures (detached CMS with and without attributes and certificates,
// RSA with SHA-1, two signers, attached content, PKCS #7 from smime, and one whose signed
// data is the first 64 bytes of its own seed, so that the digest comparison matches).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/x509/x509.h"
#include "trust/trust.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

const char *const kCertificatePaths[] = {
    "KeyUsage", "KeyUsage:All", "KeyUsage:DigitalSignature", "BasicConstraints", "BasicConstraints:pathLength",
    "Policies", "Policies:0", "PolicyConstraints:requireExplicitPolicy", "PolicyConstraints:inhibitPolicyMapping",
    "InhibitAnyPolicy", "SubjectAlternateName:RFC822Name", "SubjectAlternateName:URI", "Extension:0:Critical",
    "Extension:1:OID", "Extension:2", "2.5.29.14"};

const char *const kCrlPaths[] = {"CRLNumber", "DeltaCRLIndicator", "IssuingDistributionPoint", "2.5.29.35"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::winseal::trust;
    namespace x509 = tb::x509;
    tb::fuzz::Input in(data, size);
    const uint8_t kind = in.byte() % 5;
    const std::string raw = in.rest();
    const auto *p = reinterpret_cast<const uint8_t *>(raw.data());
    const size_t n = raw.size();

    switch (kind) {
    case 0: {
        size_t left = 0;
        if (const uint8_t *v = find_cert_validity(p, n, left)) {
            require(v >= p && v + left <= p + n);
            FileTime t = 0;
            size_t used = parse_time(v, left, t);
            require(used <= left);
        }
        x509::Cert c = x509::Cert::from_der(p, n);
        if (!c)
            break;
        std::optional<FileTime> nb, na;
        read_certificate_validity(c, nb, na);
        for (const char *path : kCertificatePaths) {
            PathAnswer a;
            certificate_extension_path(c, path, false, a);
            certificate_extension_path(c, path, true, a);
        }
        (void)x509::name_text(c.subject());
        (void)x509::crl_distribution_urls(c);
        break;
    }
    case 1: {
        size_t left = 0;
        if (const uint8_t *v = find_crl_update_times(p, n, left))
            require(v >= p && v + left <= p + n);
        x509::Crl c = x509::Crl::from_der(p, n);
        if (!c)
            break;
        std::optional<FileTime> tu, nu;
        read_crl_update_times(c, tu, nu);
        for (const char *path : kCrlPaths) {
            PathAnswer a;
            crl_extension_path(c, path, false, a);
        }
        CrlRecord r = make_crl_record(c);
        int32_t same = 0;
        int order = 0;
        compare_crls(r, r, same, order);
        require(same == 0 && order == 0);
        break;
    }
    case 2: {
        FileTime t = 0;
        size_t used = parse_time(p, n, t);
        require(used <= n);
        if (used)
            require(time_to_string(t).size() >= 19);
        break;
    }
    case 3: {
        const uint8_t *content = nullptr;
        size_t len = 0;
        if (get_integer_content(p, n, content, len))
            require(len >= 1 && content >= p && content + len <= p + n);
        long v = 0;
        require(get_integer_value(p, n, v) <= n);
        break;
    }
    default: {
        x509::CmsVerifier v;
        if (v.start(p, n, {}, nullptr) != x509::Status::ok)
            break;
        v.update(data, size < 64 ? size : 64, nullptr);
        bool matches = false;
        v.finish(matches, nullptr);
        break;
    }
    }
    return 0;
}
