// The verifying half of the signature layer: verification of one signature through a
// verify pool, approval of an earlier lock-off signature by a later one, the signer in the
// button, the signature image, the HMAC checks and removal.
//
// A signature reads valid (0, 4 or 16) only when its engine verified the bytes that fully
// determine the signed content: a verification that fails part-way records "not yet
// verified" (32) and forgets the state; signed content that two documents could share
// (see the signed-bytes check) rates unverifiable; a "signer" that is not the signing
// certificate's legacy name rates invalid.
#pragma once

#include <cstdint>

#include "tamberly/form_globals.h"
#include "tamberly/vqs_object.h"

namespace tb::nodecompat::digisign {

// Flags of verify_and_lock.
inline constexpr uint32_t kVerifyReport = 0x1;   // report the verify-status messages as errors
inline constexpr uint32_t kVerifyLock = 0x2;     // activate the signature's locks
inline constexpr uint32_t kVerifyImage = 0x4;    // render the signature image afterwards
inline constexpr uint32_t kVerifyNoApproval = 0x8; // no approvals, no re-checks of dependants
inline constexpr uint32_t kVerifyAfresh = 0x10;  // ignore a known state
inline constexpr uint32_t kVerifyForget = 0x20;  // clear SIG_STATE_KNOWN at the end

// Location ids.
inline constexpr int32_t kLocVerifyAndLock = 1258;
inline constexpr int32_t kLocUpdateSignatureImage = 13591;
inline constexpr int32_t kLocValidateExisting = 12089;

// One row of the verify-status table: a status-word mask, its message and whether the
// message is only an output (never reported as an error).
struct VerifyStatusRow {
    uint32_t mask;
    int16_t message;
    bool quiet;
};
// The rows in the order they are walked.
extern const VerifyStatusRow kVerifyStatusTable[27];

// The first message of the table for `status` (0 when none).
int16_t message_for_status(uint32_t status);

// Verifies the signature of `item` (a signature item of `form`): see the header comment.
// `message` is required; every other output is optional. The engine, the signature and
// the verification data are counted references the caller releases.
int32_t verify_and_lock(VQSObject form, VQSObject item, uint32_t flags, uint32_t *state, int16_t *message,
                        VQSObject verifyData, VQSObject *engine, VQSObject *signature, uint32_t *indicator);

// Re-verifies the broken lock-off signatures that the signature at `index` covers.
int32_t validate_existing_signatures(TBFormGlobals *table, int32_t index, VQSObject form, VQSObject item);

// Writes `signer` (or "INVALID" for state 1) into the "signer" of the item's button.
int32_t update_signer_in_button(VQSObject item, const char16_t *signer, uint32_t state);

// Renders the signature's image into the data item its "signatureimage" names.
int32_t update_signature_image(VQSObject item);

// The form-node operations (their method ids are the report locations).
int32_t verify_signature(VQSObject form, VQSObject item, int16_t report, int16_t *message, int32_t location);
int32_t verify_signature_and_lock(VQSObject form, VQSObject item, int16_t report, int16_t lock, uint32_t *state,
                                  int16_t *message, int32_t location);
int32_t verify_all_signatures_and_lock(VQSObject node, int16_t report, int16_t lock, int16_t *summary,
                                       int32_t location);
int32_t validate_hmac_with_secret(VQSObject item, const char16_t *secret, VQSObject certificate,
                                  uint32_t *indicator, int16_t *message, int32_t location);
int32_t validate_hmac_with_hashed_secret(VQSObject item, const uint8_t *hashed, int32_t length,
                                         VQSObject certificate, uint32_t *indicator, int16_t *message,
                                         int32_t location);
int32_t delete_signature(VQSObject form, VQSObject item, int32_t location);

} // namespace tb::nodecompat::digisign
