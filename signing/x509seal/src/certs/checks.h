// Certificate chains and their verification over the engine's stores, through the trust
// routines (signing/x509seal/src/trust/trust.h). The status word's bits:
//   0x8 issuer not found, 0x10 an issuer's signature failed, 0x20 revoked,
//   0x40 the signer's certificate is outside its validity (0x400 a certificate deeper in
//   the chain), 0x80 the chain does not end at a ROOT certificate, 0x20000 a weak
//   digest (added by signature checks), 0x40000 an issuer that is no CA, 0x80000 a leaf
//   whose key usage allows neither digitalSignature nor nonRepudiation, 0x100000 an issuer
//   without keyCertSign, 0x02000000 a path length exceeded, 0x04000000 an unknown
//   critical extension.
#pragma once

#include <cstdint>
#include <vector>

#include "store/certstore.h"

namespace tb::winseal {

inline constexpr uint32_t kIssuerNotFound = 0x8;
inline constexpr uint32_t kIssuerSigFailed = 0x10;
inline constexpr uint32_t kRevoked = 0x20;
inline constexpr uint32_t kExpired = 0x40;
inline constexpr uint32_t kNotTrusted = 0x80;
inline constexpr uint32_t kIssuerExpired = 0x400;
inline constexpr uint32_t kNotVerified = 0x10000;
inline constexpr uint32_t kWeakDigest = 0x20000;
inline constexpr uint32_t kNotCA = 0x40000;
inline constexpr uint32_t kLeafUsage = 0x80000;
inline constexpr uint32_t kNoCertSign = 0x100000;
inline constexpr uint32_t kPathLength = 0x02000000;
inline constexpr uint32_t kUnknownCritical = 0x04000000;

// The deepest chain the issuer walk follows.
inline constexpr int kMaxChainDepth = 8;

bool self_issued(X509 *x);

// Whether the certificate is byte-equal to one of the list's ROOT certificates.
bool is_root(const StoreList &list, const CertCtx &cert);

// The issuer of the certificate among the stores (a self-issued certificate has none).
Cert find_issuer(const StoreList &list, const CertCtx &cert);

// The certificate, then its issuers as far as they are found: at most kMaxChainDepth
// certificates, never one twice.
std::vector<Cert> cert_chain(const StoreList &list, const Cert &cert);

// The findings of a path validation of `cert` with the ROOT certificates as the only
// anchors and the stores' revocation lists; with `crlCheck` also the lists the
// certificates name by URL, asked for once in `pass` (none: a pass of this verification
// alone), of an anchored chain or, when `own` (the caller trusts cert as the user's own
// certificate without an anchor), of any chain.
uint32_t verify_certificate(const StoreList &list, const Cert &cert, bool crlCheck, trust::ListPass *pass = nullptr,
                            bool own = false);

// Whether a byte-equal copy of the certificate with a private key is in "MY".
bool own_certificate(const StoreList &list, const CertCtx &cert);

} // namespace tb::winseal
