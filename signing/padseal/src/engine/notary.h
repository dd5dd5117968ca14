// Server notarizations of signature-pad signatures: signatures of the "Generic RSA" engine
// over the record's infoDigest followed by its hmac, kept in the form under
// "excludedmetadata[servernotarizations]", one child each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tablet/info.h"
#include "tamberly/vqs_object.h"

namespace tb::padseal {

inline constexpr int32_t kLocNotarizationInfo = 11750;
inline constexpr int32_t kLocVerifyNotarizations = 11751;
inline constexpr int32_t kLocCreateNotarization = 11752;
inline constexpr int32_t kLocRecordNotarization = 11753;
inline constexpr int32_t kLocSetHashAlgorithm = 11781;

// The chain-trust bits of a notarization's status (untrusted root, missing issuer,
// expired, revoked): a notarization with only these decides nothing.
inline constexpr uint32_t kTrustOnly = 0x8184E8;

// The form node the engine carries (a new reference), null without one.
VQSObject form_node_of(VQSObject engine);
// The number of notarizations in the form (0 for none or no form).
int32_t notarization_count(VQSObject node);

// Makes the engine of the object (an engine, or a store's, certificate's or signature's)
// use the hash algorithm ("sha1" when none is named).
int32_t set_hash_algorithm(VQSObject object, const char16_t *name);

// Verifies the form's notarizations over `notarized`: the first with status 0 accepts
// (status 0, its subject and information kept), the first with a status beyond the
// chain-trust bits rejects (that status with 0x400000); with none decisive the status
// stays 0x20000 (verified, not authenticated). Each verified notarization is recorded with
// the signature. A notarization that cannot be opened or verified fails (11751).
int32_t verify_notarizations(VQSObject engine, VQSObject signature, VQSObject node, const Bytes &notarized,
                             uint32_t *status, std::u16string *subject, std::u16string *information);

// Signs `notarized` with the verifier's certificate and stores the signature as the next
// notarization; a certificate that does not sign adds none.
int32_t create_notarization(VQSObject certificate, VQSObject node, const Bytes &notarized, int32_t index);

} // namespace tb::padseal
