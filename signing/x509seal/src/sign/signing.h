// Signing with a certificate of the engine: a detached PKCS #7 SignedData made by
// CMS_sign, streamed through CMS_dataInit and CMS_dataFinal.
#pragma once

#include <cstdint>
#include <string>

#include "tamberly/vqs_object.h"

namespace tb::winseal {

// The certificate's signing slots (SignMessageStart, SignMessageNext, SignMessageEnd).
int32_t sign_message_start(VQSObject certificate, VQSObject options, uint32_t *aborted, VQSObject *state);
int32_t sign_message_next(VQSObject certificate, VQSObject state, const uint8_t *data, int32_t length);
int32_t sign_message_end(VQSObject certificate, VQSObject state, uint32_t *aborted, uint8_t **blob,
                         int32_t *length);

// The digest a new signature uses: the engine's "hashalg" when it names SHA-256, SHA-384
// or SHA-512, else SHA-256. The older digests are never used for new signatures.
std::string signing_digest(const std::string &hashalg);

} // namespace tb::winseal
